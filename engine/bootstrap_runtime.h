// The runtime object: everything one run of the bootstrapper owns (paths,
// status window handle, flags, setup log, later the script engine and the
// runtime data), and the start-up sequence that loads the payload and runs
// the main script.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include <memory>

#include "engine/lua_engine.h"
#include "engine/win_handles.h"
#include "messages/setup_log.h"

class CDebugWindow;
struct CRuntimeDataImage;
class CBootstrapRuntimeData;
class CLocalizedStrings;

// The process exit code as scripts and start-up set it; 0 at start.
extern int g_nStoredExitCode;

class CBootstrapRuntime;
// The one runtime object of the process, or null before it exists and after it
// is gone. Actions reach the runtime through it.
extern CBootstrapRuntime* g_pCurrentRuntime;

class CBootstrapRuntime {
public:
    CBootstrapRuntime(HWND statusWindow, const std::string& logPath);
    virtual ~CBootstrapRuntime();
    CBootstrapRuntime(const CBootstrapRuntime&) = delete;
    CBootstrapRuntime& operator=(const CBootstrapRuntime&) = delete;

    // The start-up sequence: 0 when the main script was started (whatever
    // became of it), 1 when loading failed.
    int LoadAndRun();

    // Message box with the text (owned by the status window), then an Error
    // entry with code 0 in the setup log when it is enabled.
    void ReportFatal(const std::string& text);

    // Runs one script text under a name ("--@@name" line in front); 0
    // without running anything when the text is empty.
    int RunScriptText(const std::string& text, const std::string& name);
    // The constants of the runtime data as the script "_constants.xml".
    void RunConstants();
    // _SystemFolder, _WindowsFolder, _TempFolder, _SourceFolder, ...
    void PublishGlobals();
    // _CommandLineArgs: 1 = the program path as typed, 2 = the first argument...
    void PublishCommandLine();
    // The language store's text for a message id, or the id itself.
    std::string GetLocalizedString(const std::string& id) const;
    // The localized text of an LZMA decoder status, with the detail filled in.
    std::string GetStatusMessage(uint32_t status, int32_t detail) const;

    // What the Cancel button makes of the cancel flag: the script's
    // OnCancelButtonPressed decides when there is one, otherwise true.
    bool AskCancel();
    lua_State* GetLuaState() const { return m_Engine.m_pLuaState; }

    // The debug window, created on first use (Debug library).
    CDebugWindow* GetDebugWindow(bool create);
    // The loaded records, or null before loading.
    const CBootstrapRuntimeData* GetRuntimeData() const;

    // The caption of the runtime's own message boxes.
    static const char* GetAppName() { return "KZBootstrapRuntime"; }
    // "%d.%d.%d.%d" of a file's fixed version, empty without version info.
    static std::string GetFileVersionText(const std::string& path);

    // Fields, in the order the run uses them.
    std::string m_strExecutablePath;
    std::string m_strSourceFolder;
    uint64_t m_nArchiveBase = 0;
    HWND m_hStatusWindow = nullptr;
    std::string m_strLogPath;
    std::string m_strCurrentScriptName;
    std::string m_strLastTracedLocation;
    std::string m_strLastTracedLine;
    int m_nScriptDepth = 0;
    bool m_bExitRequested = false;
    bool m_bCancelled = false;
    int m_nLastHttpStatus = 0;
    int m_nLastNetworkError = 0;
    CLUAEngine m_Engine;
    CSetupLog m_SetupLog;
    kz::UniqueModule m_hMsiLibrary;
    // The loaded payload: document, records, marker and archive offsets.
    std::unique_ptr<CRuntimeDataImage> m_pRuntimeData;
    std::unique_ptr<CLocalizedStrings> m_pLanguageStore;
    std::unique_ptr<CDebugWindow> m_pDebugWindow;

private:
    void SetPaths();
    void InitLog();
};
