/*
 * Wraps one bootstrap runtime so tests can run script text in their own process and read Lua
 * globals back. Each reader pushes the named global, converts it only when it has the expected
 * type, and pops it again. This leaves the Lua stack as it was found.
 */
#include "support/script_host.h"

extern "C" {
#include "lua.h"
}

namespace kztest {

ScriptHost::ScriptHost(HWND statusWindow) : m_runtime(statusWindow, std::string()) {
    // Reset for each host so a value left by an earlier host does not carry into this one's
    // scripts.
    g_nStoredExitCode = 0;
    lua_State* L = m_runtime.GetLuaState();
    lua_pushboolean(L, 1);
    lua_setglobal(L, "_SilentInstall");
}

ScriptHost::~ScriptHost() = default;

bool ScriptHost::OpenLog(const std::string& path) {
    if (!m_runtime.m_SetupLog.Open(path, true)) return false;
    m_runtime.m_SetupLog.SetEnabled(true);
    return true;
}

// Unlike LuaString, CR and LF become \r and \n escapes, so a multi-line text stays one literal:
// a"b followed by CR LF yields "a\"b\r\n".
std::string LuaQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

int ScriptHost::Run(const std::string& text, const std::string& name) { return m_runtime.RunScriptText(text, name); }

std::string ScriptHost::String(const char* name) {
    lua_getglobal(L(), name);
    std::string value;
    if (lua_type(L(), -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L(), -1, &length);
        value.assign(text, length);
    }
    lua_pop(L(), 1);
    return value;
}

double ScriptHost::Number(const char* name) {
    lua_getglobal(L(), name);
    // Only real numbers count; a string such as "5" gives 0.
    double value = lua_type(L(), -1) == LUA_TNUMBER ? lua_tonumber(L(), -1) : 0;
    lua_pop(L(), 1);
    return value;
}

bool ScriptHost::Bool(const char* name) {
    lua_getglobal(L(), name);
    // Only booleans count, so the number 1 or any string reads as false.
    bool value = lua_type(L(), -1) == LUA_TBOOLEAN && lua_toboolean(L(), -1);
    lua_pop(L(), 1);
    return value;
}

bool ScriptHost::IsNil(const char* name) {
    lua_getglobal(L(), name);
    // An undefined global reads as nil as well.
    bool nil = lua_isnil(L(), -1);
    lua_pop(L(), 1);
    return nil;
}

}  // namespace kztest
