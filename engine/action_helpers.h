// What every action shares: argument checks that raise script errors, the
// last error reported through the script-visible Application functions, and
// the two trace hooks into the Debug library.
#pragma once

#include <string>

struct lua_State;

// Raises "%d arguments required." (string 103) unless at least n arguments
// were passed.
void CheckArgCount(lua_State* L, int n);
// A string or a number (converted in place); anything else raises
// "Argument %d must be of type %s." (string 102) with "string".
std::string GetStringArg(lua_State* L, int i);
// A Lua boolean only; anything else raises string 102 with "boolean".
bool GetBooleanArg(lua_State* L, int i);
// A Lua table only; anything else raises string 102 with "table".
void CheckTableArg(lua_State* L, int i);
// Numbers where an integer is needed: lua_tonumber truncated toward zero to
// a signed 32-bit integer (nil, a missing argument or a non-number give 0).
int GetIntegerArg(lua_State* L, int i);

// Raises "%s, Line %d: %s" with the current script name and line. Never returns.
[[noreturn]] void RaiseScriptError(lua_State* L, const std::string& message);

// Calls Application.SetLastError(code) / Application.ResetLastError() in
// protected mode, so scripts that replace them see every report.
void SetLastErrorViaScript(lua_State* L, int code);
void ResetLastErrorViaScript(lua_State* L);

// Debug.GetTraceMode() as a truth value (false when missing or failing).
bool IsTraceMode(lua_State* L);
// Debug.Print(text); a missing function or a failure is ignored.
void TracePrint(lua_State* L, const std::string& text);

// Error code of a ShellExecute-style result (2 -> 1000, ..., other -> 9999).
int ShellResultToErrorCode(int result);

// Text of a string resource of the runtime (102, 103, ...).
std::string LoadResourceString(unsigned id);
