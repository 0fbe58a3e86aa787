// The script engine: one Lua state with the standard libraries (no debug
// library), every action library, and the line hook that tracks the current
// line, ends scripts after Application.Exit and drives trace output.
#pragma once

#include <string>

struct lua_State;

class CLUAEngine {
public:
    CLUAEngine();
    virtual ~CLUAEngine();
    CLUAEngine(const CLUAEngine&) = delete;
    CLUAEngine& operator=(const CLUAEngine&) = delete;

    // Shows ("Error" box unless _SilentInstall is true) and logs one script
    // error; messages made by Lua itself ("[string ...]:N: msg") are turned
    // into "name, Line N: msg".
    virtual void ReportScriptError(const std::string& text);

    // Loads and runs one chunk. 999 without a current runtime; 0 on success
    // or when the script ended with "__NOREPORT__"; otherwise the Lua 5.0
    // status of the failed load or call (1 run-time, 3 syntax, 4 memory,
    // 5 error handler).
    int ExecuteChunk(const std::string& chunk);

    lua_State* GetState() const { return m_pLuaState; }

    lua_State* m_pLuaState = nullptr;
    int m_nCurrentLine = 0;
    int m_nLastError = 0;

    // The text the engine uses to end scripts silently.
    static constexpr const char* kNoReport = "__NOREPORT__";
};

// Lua 5.1's status numbers as Lua 5.0 reported them.
int ToLua50Status(int lua51Status);
