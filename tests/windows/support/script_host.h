// Test support: a runtime object in the test process that runs script texts
// as the engine runs them (name marker line, line hook, error reports), with
// error boxes switched off so that a failing script can never block the test.
#pragma once

#include <windows.h>

#include <string>

#include "engine/bootstrap_runtime.h"

namespace kztest {

// Lua source of a string literal with the text (paths, lines with CR LF).
std::string LuaQuote(const std::string& text);

class ScriptHost {
public:
    // statusWindow: the window the Application library drives (null: none).
    explicit ScriptHost(HWND statusWindow = nullptr);
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Opens and enables the setup log at path, as start-up does with "-log:".
    bool OpenLog(const std::string& path);

    // RunScriptText under the name; the engine's result.
    int Run(const std::string& text, const std::string& name = "test.lua");

    // Globals after a run ("" / 0 / false when not of that type).
    std::string String(const char* name);
    double Number(const char* name);
    bool Bool(const char* name);
    bool IsNil(const char* name);

    lua_State* L() const { return m_runtime.GetLuaState(); }
    CBootstrapRuntime& Runtime() { return m_runtime; }

private:
    CBootstrapRuntime m_runtime;
};

}  // namespace kztest
