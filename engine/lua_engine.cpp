/*
 * Builds the Lua state the runtime's scripts run in: the standard libraries opened in order,
 * require replaced by a Lua 5.0-style loader, the action libraries, then a line hook. ExecuteChunk
 * loads each script text, using the whole text as its chunk name, and runs it with counts kept in
 * the current runtime. On every line, the hook records the line number, turns Application.Exit
 * into a silent "__NOREPORT__" error, and prints trace output when tracing is on. Failed loads and
 * calls go to ReportScriptError and come back as Lua 5.0 status numbers.
 */
#include "engine/lua_engine.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "engine/action_helpers.h"
#include "engine/action_libraries.h"
#include "engine/bootstrap_runtime.h"

namespace {

// The action libraries in the order the engine registers them.
void (*const kActionLibraries[])(lua_State*) = {
    OpenDebugLibrary,
    OpenApplicationLibrary,
    OpenArchiveLibrary,
};

// Lua 5.1 wants each luaopen function called through Lua, with the library name as its one
// argument, not called directly from C.
void OpenStandardLibrary(lua_State* L, lua_CFunction open, const char* name) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

// Splits only at CRLF, so a lone LF stays inside a line. The piece after the last CRLF is always
// added, e.g. "a\r\nb\r\n" gives "a", "b", "".
std::vector<std::string> SplitLines(const char* text) {
    std::vector<std::string> lines;
    const char* start = text;
    for (;;) {
        const char* end = std::strstr(start, "\r\n");
        if (!end) {
            lines.emplace_back(start);
            break;
        }
        lines.emplace_back(start, static_cast<size_t>(end - start));
        start = end + 2;
    }
    return lines;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

void LineHook(lua_State* L, lua_Debug* ar) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    if (ar->event != LUA_HOOKLINE || !runtime) return;
    if (runtime->m_bExitRequested) {
        // Raised from inside the hook, this unwinds the running script; ExecuteChunk recognizes
        // the text and returns 0 without a message.
        lua_pushstring(L, CLUAEngine::kNoReport);
        lua_error(L);
    }
    runtime->m_Engine.m_nCurrentLine = ar->currentline - 1;
    if (!IsTraceMode(L)) return;

    if (!lua_getinfo(L, "lnuS", ar) || !ar->source) return;
    const std::vector<std::string> lines = SplitLines(ar->source);
    const int current = runtime->m_Engine.m_nCurrentLine;
    const std::string lineText =
        current >= 0 && static_cast<size_t>(current) < lines.size() ? Trim(lines[static_cast<size_t>(current)]) : "";
    std::string name = "Unknown";
    // A header of just "--@@" with no name keeps "Unknown".
    if (!lines.empty() && lines[0].size() > 4 && lines[0].compare(0, 4, "--@@") == 0) name = lines[0].substr(4);

    // The location line is printed only when the script name changes; ExecuteChunk clears the last
    // location so each chunk starts with one.
    if (name != runtime->m_strLastTracedLocation) {
        runtime->m_strLastTracedLocation = name;
        TracePrint(L, "*** LOCATION: " + name + "\r\n");
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%d]: ", current);
    const std::string traced = prefix + lineText;
    TracePrint(L, traced + "\r\n");
    // Only set while tracing is on, yet ReportScriptError puts it into every logged error.
    runtime->m_strLastTracedLine = traced;
}

// require as Lua 5.0 had it: the name is put into each template of LUA_PATH
// (the global, else the environment variable, else "?;?.lua") as it is, with
// no dots turned into folders, so a script can require a file by its path;
// loaded names are remembered in _LOADED.
int Require50(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // Leaves only the name, so _LOADED ends up at index 2 on both paths below.
    lua_settop(L, 1);
    lua_getglobal(L, "_LOADED");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "_LOADED");
    }
    lua_getfield(L, 2, name);
    // Any truthy cached value counts as loaded and is returned as it is.
    if (lua_toboolean(L, -1)) return 1;  // already loaded
    lua_pop(L, 1);

    std::string path;
    lua_getglobal(L, "LUA_PATH");
    // A LUA_PATH global that is empty or not a string falls through to the environment variable.
    if (lua_isstring(L, -1)) path = lua_tostring(L, -1);
    lua_pop(L, 1);
    if (path.empty()) {
        const char* env = std::getenv("LUA_PATH");
        path = env && *env ? env : "?;?.lua";
    }

    size_t start = 0;
    // Goes one past the end so the last segment is read. Empty segments from ";;" or a trailing
    // ";" are skipped. E.g. "?;?.lua" with name "x\\y" tries "x\\y", then "x\\y.lua".
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start);
        start = end + 1;
        if (candidate.empty()) continue;
        // The search resumes after the inserted name, so a '?' inside the name itself is not
        // replaced again.
        for (size_t at = candidate.find('?'); at != std::string::npos; at = candidate.find('?', at + std::strlen(name))) {
            candidate.replace(at, 1, name);
        }
        // The first template whose file opens for reading wins; a compile error in it is raised at
        // once, and later templates are not tried.
        FILE* probe = std::fopen(candidate.c_str(), "r");
        if (!probe) continue;
        std::fclose(probe);
        if (luaL_loadfile(L, candidate.c_str()) != 0) return lua_error(L);
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        // A module that returns nothing is stored as true, so the next require of the same name
        // finds it cached.
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_pushboolean(L, 1);
        }
        lua_pushvalue(L, -1);
        lua_setfield(L, 2, name);
        return 1;
    }
    return luaL_error(L, "could not load package `%s' from path `%s'", name, path.c_str());
}

bool IsSilentInstall(lua_State* L) {
    lua_getglobal(L, "_SilentInstall");
    // Only the boolean true silences message boxes; a string "true" does not.
    bool silent = lua_isboolean(L, -1) && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return silent;
}

}  // namespace

int ToLua50Status(int lua51Status) {
    // 5.1 numbers the run-time error 2 (5.0's "file" error); 5.0 said 1.
    return lua51Status == LUA_ERRRUN ? 1 : lua51Status;
}

CLUAEngine::CLUAEngine() {
    m_pLuaState = luaL_newstate();
    if (!m_pLuaState) return;
    lua_State* L = m_pLuaState;
    OpenStandardLibrary(L, luaopen_base, "");
    OpenStandardLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenStandardLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    OpenStandardLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenStandardLibrary(L, luaopen_io, LUA_IOLIBNAME);
    OpenStandardLibrary(L, luaopen_os, LUA_OSLIBNAME);
    OpenStandardLibrary(L, luaopen_package, LUA_LOADLIBNAME);
    // Registered after the package library so this loader replaces the require that library
    // defines.
    lua_register(L, "require", Require50);
    lua_settop(L, 0);
    // Each library may leave its table on the stack, so the stack is emptied after every one.
    for (auto open : kActionLibraries) {
        open(L);
        lua_settop(L, 0);
    }
    lua_settop(L, 0);
    // Set last, once all libraries are open; it fires on every Lua line of every chunk run in this
    // state.
    lua_sethook(L, LineHook, LUA_MASKLINE, 0);
}

CLUAEngine::~CLUAEngine() {
    if (m_pLuaState) lua_close(m_pLuaState);
    m_pLuaState = nullptr;
}

int CLUAEngine::ExecuteChunk(const std::string& chunk) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    if (!runtime || !m_pLuaState) return 999;
    lua_State* L = m_pLuaState;
    ++runtime->m_nScriptDepth;
    // A blank line separates the trace of consecutive chunks.
    if (IsTraceMode(L)) TracePrint(L, "\r\n");
    runtime->m_strLastTracedLocation.clear();

    int result = 0;
    // The chunk text doubles as its chunk name; the hook reads lines from it, and Lua's own error
    // messages start with "[string ...]:N:".
    int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), chunk.c_str());
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        ReportScriptError(message ? message : "");
        lua_pop(L, 1);
        result = ToLua50Status(status);
    } else {
        status = lua_pcall(L, 0, 0, 0);
        if (status != 0) {
            const char* raw = lua_tostring(L, -1);
            const std::string message = raw ? raw : "";
            lua_pop(L, 1);
            // The text raised by the line hook after Application.Exit: the script ended on
            // request, so no report and status 0.
            if (message == kNoReport) {
                result = 0;
            } else {
                ReportScriptError(message);
                result = ToLua50Status(status);
            }
        }
    }
    --runtime->m_nScriptDepth;
    return result;
}

void CLUAEngine::ReportScriptError(const std::string& original) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    if (!runtime) return;
    std::string text = original;
    if (text.size() > 2 && text[0] == '[') {
        std::string name = runtime->m_strCurrentScriptName;
        size_t arrow = name.find('>');
        if (arrow != std::string::npos) name = arrow + 2 <= name.size() ? name.substr(arrow + 2) : std::string();
        if (runtime->m_strCurrentScriptName.empty()) name = "Unknown";

        size_t bracket = text.find(']');
        // bracket + 2 skips "]:", leaving "N: message"; atoi reads N from the part before the next
        // colon.
        std::string rest = bracket != std::string::npos && bracket + 2 <= text.size() ? text.substr(bracket + 2)
                                                                                      : std::string();
        size_t colon = rest.find(':');
        const int line = std::atoi(rest.substr(0, colon).c_str());
        std::string message = colon == std::string::npos ? std::string() : rest.substr(colon);
        size_t start = message.find_first_not_of(": ");
        message = start == std::string::npos ? std::string() : message.substr(start);

        char head[64];
        std::snprintf(head, sizeof head, ", Line %d: ", line - 1);
        text = name + head + message;
    }
    if (!m_pLuaState || !IsSilentInstall(m_pLuaState)) {
        ::MessageBoxA(runtime->m_hStatusWindow, text.c_str(), "Error", MB_OK | MB_ICONEXCLAMATION);
    }
    // The log entry is written whenever the log is enabled, even when _SilentInstall suppressed
    // the message box.
    if (runtime->m_SetupLog.IsEnabled()) {
        const std::string entry =
            "Script: " + runtime->m_strCurrentScriptName + ", " + runtime->m_strLastTracedLine + " (" + text + ")";
        runtime->m_SetupLog.WriteEntry(LogError, entry, -1, false);
    }
}
