// The Debug library: the debug window (show, print, clear), the trace switch
// that the engine's line hook and Application.SetLastError consult, and the
// script's current location. None of these actions touches the last error or
// raises an argument error.
#include <windows.h>

#include <cstdio>
#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "engine/action_libraries.h"
#include "engine/bootstrap_runtime.h"
#include "engine/debug_window.h"
#include "engine/script_text.h"

namespace {

// The trace switch lives in the script state's registry under this key, so it
// starts false with every new state and ends with it.
const char kTraceModeKey = 0;

bool GetTraceMode(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kTraceModeKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool on = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return on;
}

void SetTraceMode(lua_State* L, bool on) {
    lua_pushlightuserdata(L, const_cast<char*>(&kTraceModeKey));
    lua_pushboolean(L, on ? 1 : 0);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The debug window when it exists; never creates it.
CDebugWindow* ExistingWindow() {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    return runtime ? runtime->GetDebugWindow(false) : nullptr;
}

int Debug_ShowWindow(lua_State* L) {
    const bool show = !(lua_gettop(L) >= 1 && lua_isboolean(L, 1) && !lua_toboolean(L, 1));
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    if (!runtime) return 0;
    if (!show) {
        if (CDebugWindow* window = runtime->GetDebugWindow(false)) window->ShowWindow(false);
        return 0;
    }
    CDebugWindow* window = runtime->GetDebugWindow(true);
    if (window && !window->IsCreated()) {
        // creation failed: no window, and the next call tries again
        runtime->m_pDebugWindow.reset();
        window = nullptr;
    }
    if (window) window->ShowWindow(true);
    return 0;
}

int Debug_Print(lua_State* L) {
    if (lua_gettop(L) < 1 || lua_isnil(L, 1)) return 0;
    CDebugWindow* window = ExistingWindow();
    if (!window) return 0;
    window->Print(ScriptToString(L, 1));
    return 0;
}

int Debug_Clear(lua_State*) {
    if (CDebugWindow* window = ExistingWindow()) window->Clear();
    return 0;
}

int Debug_GetEventContext(lua_State* L) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    const std::string name = runtime ? runtime->m_strCurrentScriptName : std::string();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int Debug_SetTraceMode(lua_State* L) {
    SetTraceMode(L, lua_gettop(L) < 1 || lua_toboolean(L, 1) != 0);
    return 0;
}

int Debug_GetTraceMode(lua_State* L) {
    lua_pushboolean(L, GetTraceMode(L) ? 1 : 0);
    return 1;
}

int Debug_GetSyntaxErrorString(lua_State* L) {
    std::string message = "Unknown error.";
    if (lua_gettop(L) >= 1 && lua_isstring(L, 1)) {
        size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        message.assign(text, length);
    }
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) {
        lua_pushstring(L, "");
        return 1;
    }
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    std::string name = runtime ? runtime->m_strCurrentScriptName : std::string();
    const size_t arrow = name.rfind('>');
    if (arrow != std::string::npos) name = arrow + 2 <= name.size() ? name.substr(arrow + 2) : std::string();
    char line[32];
    std::snprintf(line, sizeof line, ", Line %d: ", runtime ? runtime->m_Engine.m_nCurrentLine : 0);
    const std::string text = name + line + message;
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

const luaL_Reg kDebugFunctions[] = {
    {"ShowWindow", Debug_ShowWindow},
    {"Print", Debug_Print},
    {"Clear", Debug_Clear},
    {"GetEventContext", Debug_GetEventContext},
    {"SetTraceMode", Debug_SetTraceMode},
    {"GetTraceMode", Debug_GetTraceMode},
    {"GetSyntaxErrorString", Debug_GetSyntaxErrorString},
    {nullptr, nullptr},
};

}  // namespace

void OpenDebugLibrary(lua_State* L) { luaL_openlib(L, "Debug", kDebugFunctions, 0); }
