// Runtime data documents with arbitrary language modules: reading them, then
// selecting languages and building _tblErrorMessages on a script state.
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "messages/portable/localized_strings.h"
#include "runtime_data/runtime_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Message files would make the run read whatever path the input names.
    if (text.find("MessageFileRef") != std::string::npos) return 0;

    InstallModuleLanguageReader();
    CXMLDocument document;
    if (!document.Parse(text)) return 0;
    CBootstrapRuntimeData runtimeData;
    CXMLDataSerializer serializer(document);
    if (!runtimeData.Load(serializer)) return 0;

    lua_State* L = luaL_newstate();
    if (!L) return 0;
    {
        CLocalizedStrings store(L);
        for (CModuleLanguage* module : runtimeData.m_LanguageModules) store.AddModule(module);
        for (uint16_t lang : {uint16_t(1033), uint16_t(2057), uint16_t(0), uint16_t(65535)}) {
            store.SelectLanguage(lang);
            (void)store.GetString("MSG_SUCCESS");
        }
        if (lua_gettop(L) != 0) __builtin_trap();
    }
    lua_close(L);
    return 0;
}
