/*
 * Helpers shared by the actions bound into Lua. Argument readers raise script errors that name the
 * current script and line, and Application and Debug script functions are called in protected
 * mode. They also map ShellExecute-style results to error codes and load the runtime's string
 * resources. Every error goes through RaiseScriptError, which takes the script name and line from
 * g_pCurrentRuntime. The Debug hooks leave the Lua stack as they found it, whether the function is
 * missing, succeeds or fails.
 */
#include "engine/action_helpers.h"

#include <windows.h>

#include <cmath>
#include <cstdio>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "app/resource.h"
#include "engine/bootstrap_runtime.h"

namespace {

// The resource string is the printf format: the number comes first, then the optional text. For
// example, IDS_ARG_TYPE with 2 and "table" gives "Argument 2 must be of type table." The result is
// capped at 511 characters.
std::string FormatResource(unsigned id, int number, const char* text = nullptr) {
    const std::string format = LoadResourceString(id);
    char buffer[512];
    if (text) std::snprintf(buffer, sizeof buffer, format.c_str(), number, text);
    else std::snprintf(buffer, sizeof buffer, format.c_str(), number);
    return buffer;
}

[[noreturn]] void RaiseTypeError(lua_State* L, int i, const char* type) {
    RaiseScriptError(L, FormatResource(IDS_ARG_TYPE, i, type));
}

// Pushes Table.Field (the table is not checked: a missing table raises the
// usual Lua error in the calling action). Leaves only the field on the stack.
void PushLibraryField(lua_State* L, const char* table, const char* field) {
    // Stack steps: the table is pushed, then the key, which is replaced by the field's value;
    // removing the table at -2 leaves only the value.
    lua_pushstring(L, table);
    lua_gettable(L, LUA_GLOBALSINDEX);
    lua_pushstring(L, field);
    lua_gettable(L, -2);
    lua_remove(L, -2);
}

}  // namespace

std::string LoadResourceString(unsigned id) {
    char buffer[512] = {0};
    // LoadStringA returns the number of characters copied, or 0 when the string is missing, which
    // gives an empty string.
    int n = ::LoadStringA(::GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void CheckArgCount(lua_State* L, int n) {
    if (lua_gettop(L) < n) RaiseScriptError(L, FormatResource(IDS_ARG_COUNT, n));
}

std::string GetStringArg(lua_State* L, int i) {
    size_t length = 0;
    // lua_isstring also accepts numbers, and lua_tolstring then turns that number into a string in
    // its stack slot.
    const char* text = lua_isstring(L, i) ? lua_tolstring(L, i, &length) : nullptr;
    if (!text) RaiseTypeError(L, i, "string");
    return std::string(text, length);
}

bool GetBooleanArg(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TBOOLEAN) RaiseTypeError(L, i, "boolean");
    return lua_toboolean(L, i) != 0;
}

void CheckTableArg(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TTABLE) RaiseTypeError(L, i, "table");
}

int GetIntegerArg(lua_State* L, int i) {
    // lua_tonumber gives 0 for anything that is not a number. Truncation is toward zero: 3.9 gives
    // 3 and -3.9 gives -3. Values past the int range are clamped, so 3e10 gives 2147483647.
    const double value = std::trunc(lua_tonumber(L, i));
    // NaN is the only value that is not equal to itself.
    if (!(value == value)) return 0;  // NaN
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return static_cast<int>(-2147483647 - 1);
    return static_cast<int>(value);
}

void RaiseScriptError(lua_State* L, const std::string& message) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    const std::string name = runtime ? runtime->m_strCurrentScriptName : std::string();
    const int line = runtime ? runtime->m_Engine.m_nCurrentLine : 0;
    char head[64];
    std::snprintf(head, sizeof head, ", Line %d: ", line);
    const std::string text = name + head + message;
    lua_pushlstring(L, text.data(), text.size());
    lua_error(L);
    // lua_error does not return; this keeps the compiler's [[noreturn]] check quiet
    std::abort();
}

void SetLastErrorViaScript(lua_State* L, int code) {
    PushLibraryField(L, "Application", "SetLastError");
    // If the field is not a function, it is popped. If the call fails, its error message is
    // popped. Either way the stack is balanced and the action goes on.
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushnumber(L, code);
        if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
    }
}

void ResetLastErrorViaScript(lua_State* L) {
    PushLibraryField(L, "Application", "ResetLastError");
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        if (lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
    }
}

namespace {

// Pushes Debug.<field> when it is a function and returns true; otherwise
// leaves the stack as it was. The trace hooks run before every line, so a
// script that removed or replaced the Debug table must not make them raise.
bool PushDebugFunction(lua_State* L, const char* field) {
    lua_pushstring(L, "Debug");
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushstring(L, field);
    lua_gettable(L, -2);
    lua_remove(L, -2);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

}  // namespace

bool IsTraceMode(lua_State* L) {
    if (!PushDebugFunction(L, "GetTraceMode")) return false;
    // A failed call leaves its error message on the stack; it is popped and tracing counts as off.
    if (lua_pcall(L, 0, 1, 0) != 0) {
        lua_pop(L, 1);
        return false;
    }
    bool on = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return on;
}

void TracePrint(lua_State* L, const std::string& text) {
    if (!PushDebugFunction(L, "Print")) return;
    lua_pushlstring(L, text.data(), text.size());
    if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
}

// Any result not listed here maps to 9999.
int ShellResultToErrorCode(int result) {
    switch (result) {
        case 2: return 1000;
        case 3: return 1002;
        case 5: return 1004;
        case 8: return 1012;
        case 11: return 1003;
        case 26: return 1014;
        case 27: return 1005;
        case 28: return 1008;
        case 29: return 1007;
        case 30: return 1006;
        case 31: return 1011;
        case 32: return 1009;
        default: return 9999;
    }
}
