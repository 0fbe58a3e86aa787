// The Archive library: the files carried in the program's own archive area,
// by their Id: list them, extract one to disk, run one as a script.
#include <windows.h>

#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "actions/files/kz_folder.h"
#include "app/status_window_messages.h"
#include "engine/action_helpers.h"
#include "engine/action_libraries.h"
#include "engine/bootstrap_runtime.h"
#include "messages/portable/error_table.h"
#include "runtime_data/runtime_data.h"

namespace {


// Passed through the decoder's void* context to ExtractProgress. result holds the reason a
// callback stopped the extraction; Archive_ExtractFile uses it only when the extractor itself
// returned 0.
struct ExtractionContext {
    lua_State* L = nullptr;
    bool scriptCallback = false;
    int result = 0;
};

// Null when no runtime is current, when no runtime data is loaded, or when no archive file has
// this Id.
const CBootstrapArchiveFileData* FindRecord(const std::string& id) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    const CBootstrapRuntimeData* data = runtime ? runtime->GetRuntimeData() : nullptr;
    return data ? data->FindArchiveFile(id) : nullptr;
}

bool ScriptProgress(ExtractionContext& ctx, uint64_t done, uint64_t total, uint32_t status, int32_t detail) {
    lua_State* L = ctx.L;
    // The script callback is read from the stack top on every progress call and is never stored.
    // Anything other than a function there stops the extraction with
    // ERR_CALL_BACK_FUNCTION_NOT_FOUND.
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        ctx.result = KZError::ERR_CALL_BACK_FUNCTION_NOT_FOUND;
        return false;
    }
    // A copy is pushed for lua_pcall to consume, so the original stays on top for the next
    // progress call.
    lua_pushvalue(L, -1);
    lua_pushnumber(L, static_cast<lua_Number>(done));
    lua_pushnumber(L, static_cast<lua_Number>(total));
    lua_pushnumber(L, status);
    lua_pushnumber(L, detail);
    // Called with (done, total, status, detail) and one result. Any error stops the extraction;
    // only errors other than the kNoReport marker are reported through the engine.
    if (lua_pcall(L, 4, 1, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        const std::string text = message ? message : "";
        lua_pop(L, 1);
        if (text != CLUAEngine::kNoReport && g_pCurrentRuntime) {
            g_pCurrentRuntime->m_Engine.ReportScriptError(text);
        }
        ctx.result = KZError::ERR_CALL_BACK_FUNCTION_GENERATED_ERROR;
        return false;
    }
    // Only an explicit false return aborts; nil, true or any other value lets extraction go on.
    const bool stop = lua_isboolean(L, -1) && !lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (stop) {
        ctx.result = KZError::ERR_USER_ABORTED_OPERATION;
        return false;
    }
    return true;
}

bool WindowProgress(ExtractionContext& ctx, uint64_t done, uint64_t total, uint32_t status, int32_t detail) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    // With no status window, progress is ignored and extraction continues, even when a decoder
    // failure status arrives.
    if (!runtime || !runtime->m_hStatusWindow) return true;
    HWND window = runtime->m_hStatusWindow;
    // A failure status is shown and logged, and extraction stops. ctx.result is left alone, so the
    // extractor's own return code decides the outcome.
    if (status != 0) {
        runtime->ReportFatal(runtime->GetStatusMessage(status, detail));
        return false;
    }
    // A call with done and total both 0 starts the display: the extracting message, a 0 to 100
    // range and position 0.
    if (done == 0 && total == 0) {
        const std::string text = runtime->GetLocalizedString("MSG_EXTRACTING");
        ::SendMessageA(window, WM_KZ_SET_MESSAGE, reinterpret_cast<WPARAM>(text.c_str()), 0);
        ::SendMessageA(window, WM_KZ_SET_METER_RANGE, 0, 100);
        ::SendMessageA(window, WM_KZ_SET_METER_POS, 0, 0);
    } else if (total != 0) {
        ::SendMessageA(window, WM_KZ_SET_METER_POS, static_cast<WPARAM>(done * 100 / total), 0);
    }
    // Cancellation is polled after every progress update, and a cancel becomes
    // ERR_USER_ABORTED_OPERATION.
    if (::SendMessageA(window, WM_KZ_IS_CANCELLED, 0, 0) != 0) {
        ctx.result = KZError::ERR_USER_ABORTED_OPERATION;
        return false;
    }
    return true;
}

bool ExtractProgress(uint64_t done, uint64_t total, uint32_t status, int32_t detail, void* context) {
    auto& ctx = *static_cast<ExtractionContext*>(context);
    return ctx.scriptCallback ? ScriptProgress(ctx, done, total, status, detail)
                              : WindowProgress(ctx, done, total, status, detail);
}

// Reads an archive file into text; 0, 3701, 3702 or 3703.
int ReadScriptFile(const std::string& id, std::string& text) {
    // A missing Id gives ERR_ARCHIVE_FIND_FILE. The runtime must be current, as both callers check
    // before calling. The read gets no progress callback, only the exit-request flag.
    const CBootstrapArchiveFileData* record = FindRecord(id);
    if (!record) return KZError::ERR_ARCHIVE_FIND_FILE;
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    CArchiveReadOptions options;
    options.exitRequested = &runtime->m_bExitRequested;
    return ReadArchiveFileText(runtime->m_strExecutablePath, runtime->m_nArchiveBase, record->Location(), options,
                               text);
}

// The folder part of a path ("C:\a\b\" of "C:\a\b\c.txt"), as the path
// splitter's drive and folder give it.
std::string FolderOf(const std::string& path) {
    // For example, "C:\a\b\c.txt" gives "C:\a\b\", "C:c.txt" gives "C:" and "c.txt" gives an empty
    // string.
    size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return std::string();
}

int Extract(const std::string& id, const std::string& destination, ExtractionContext& ctx) {
    const std::string folder = FolderOf(destination);
    // The folder tree is created unless the folder part is empty or a bare drive. This happens
    // before the Id is looked up, so an unknown Id can still leave new folders behind.
    if (!folder.empty() && !(folder.size() == 2 && folder[1] == ':') && !CKZFolder::CreateFolderTree(folder)) {
        return KZError::ERR_ARCHIVE_CREATE_DEST_FOLDER;
    }
    const CBootstrapArchiveFileData* record = FindRecord(id);
    if (!record) return KZError::ERR_ARCHIVE_FIND_FILE;
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    CArchiveReadOptions options;
    options.callback = &ExtractProgress;
    options.context = &ctx;
    options.exitRequested = &runtime->m_bExitRequested;
    options.statusWindow = reinterpret_cast<uintptr_t>(runtime->m_hStatusWindow);
    // Records with Comp 0 are copied as stored; any other value goes through the LZMA decoder.
    if (record->Comp == 0) {
        bool cancelled = false;
        return CopyStoredArchiveFile(runtime->m_strExecutablePath, runtime->m_nArchiveBase, record->Location(),
                                     destination, options, cancelled);
    }
    CLzmaFileDecoder decoder(runtime->m_strExecutablePath, options.statusWindow);
    decoder.SetStreamLength(record->Length);
    // Record offsets are relative to the archive base inside the executable.
    const uint64_t offset = runtime->m_nArchiveBase + record->Offset;
    // A false result becomes ERR_ARCHIVE_EXTRACT_COMPRESSED even when a callback caused the stop,
    // and Archive_ExtractFile then keeps that code rather than ctx.result.
    return decoder.DecodeToFile(offset, destination, &ExtractProgress, &ctx) ? 0 : KZError::ERR_ARCHIVE_EXTRACT_COMPRESSED;
}

int Archive_GetArchiveFiles(lua_State* L) {
    ResetLastErrorViaScript(L);
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    const CBootstrapRuntimeData* data = runtime ? runtime->GetRuntimeData() : nullptr;
    int n = 0;
    if (data) {
        for (const CBootstrapArchiveFileData* record : data->m_ArchiveFiles) {
            // The table is created on the first record only, so an archive with no files answers
            // nil rather than an empty table.
            if (n == 0) lua_newtable(L);
            lua_pushnumber(L, ++n);
            lua_pushstring(L, record->Id.c_str());
            lua_settable(L, -3);
        }
    }
    // the table stays on top while the last error is set
    SetLastErrorViaScript(L, 0);
    if (n == 0) lua_pushnil(L);
    return 1;
}

int Archive_ExtractFile(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 2);
    const std::string id = GetStringArg(L, 1);
    const std::string destination = GetStringArg(L, 2);
    ExtractionContext ctx;
    ctx.L = L;
    ctx.scriptCallback = lua_type(L, 3) == LUA_TFUNCTION;
    // A nonzero code from the extractor wins. The callback's recorded result counts only when the
    // extractor returned 0.
    int code = g_pCurrentRuntime ? Extract(id, destination, ctx) : KZError::ERR_ARCHIVE_FIND_FILE;
    if (code == 0) code = ctx.result;
    SetLastErrorViaScript(L, code);
    lua_pushboolean(L, code == 0);
    return 1;
}

int Archive_RunScriptFile(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const std::string id = GetStringArg(L, 1);
    std::string text;
    int code = g_pCurrentRuntime ? ReadScriptFile(id, text) : KZError::ERR_ARCHIVE_FIND_FILE;
    // RunScriptText answers 0 for empty text, so an empty archive file counts as success.
    // Otherwise the runtime's current script name becomes the Id.
    if (code == 0) code = g_pCurrentRuntime->RunScriptText(text, id);
    SetLastErrorViaScript(L, code);
    lua_pushboolean(L, code == 0);
    return 1;
}

int Archive_LoadScript(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const std::string id = GetStringArg(L, 1);
    std::string text;
    int code = g_pCurrentRuntime ? ReadScriptFile(id, text) : KZError::ERR_ARCHIVE_FIND_FILE;
    if (code == 0) {
        // loadstring is called asking for one result, so whatever it returns sits on top for the
        // nil check and is popped below in every branch that made the call.
        lua_getglobal(L, "loadstring");
        if (lua_type(L, -1) != LUA_TFUNCTION) {
            lua_pop(L, 1);
            code = KZError::ERR_FCN_INTERNAL_ERROR;
        } else {
            lua_pushlstring(L, text.data(), text.size());
            int status = lua_pcall(L, 1, 1, 0);
            if (status == LUA_ERRMEM) code = KZError::ERR_FCN_MEMORY_ALLOCATION_ERROR;
            else if (status != 0) code = KZError::ERR_FCN_RUNTIME_ERROR;
            // loadstring answers a syntax error with nil and a message, not
            // with an error: that is a failed load too
            else if (lua_isnil(L, -1)) code = KZError::ERR_FCN_RUNTIME_ERROR;
            lua_pop(L, 1);
        }
    }
    SetLastErrorViaScript(L, code);
    lua_pushboolean(L, code == 0);
    return 1;
}

const luaL_Reg kArchiveFunctions[] = {
    {"GetArchiveFiles", Archive_GetArchiveFiles},
    {"ExtractFile", Archive_ExtractFile},
    {"RunScriptFile", Archive_RunScriptFile},
    {"LoadScript", Archive_LoadScript},
    {nullptr, nullptr},
};

}  // namespace

// luaL_openlib leaves the Archive table on the stack.
void OpenArchiveLibrary(lua_State* L) { luaL_openlib(L, "Archive", kArchiveFunctions, 0); }
