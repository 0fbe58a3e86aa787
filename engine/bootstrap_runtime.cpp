/*
 * Keeps one current runtime in g_pCurrentRuntime, which the action libraries use to reach the
 * status window, log, language store, engine and archive data. LoadAndRun sets the executable
 * paths and opens the setup log, then loads the runtime data image from the executable and hands
 * its language modules to the language store. It then finds the main script, runs the constants
 * script and publishes folder, source and command-line globals into Lua. Finally it reads the main
 * script text with a status-window progress callback and executes it through RunScriptText. Fatal
 * failures go to ReportFatal, which shows a message box and logs when the log is enabled.
 */
#include "engine/bootstrap_runtime.h"

#include <vector>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "app/status_window_messages.h"
#include "runtime_data/runtime_data.h"
#include "engine/debug_window.h"
#include "messages/portable/localized_strings.h"

// The code Application.Exit stores; 0 unless a script sets it.
int g_nStoredExitCode = 0;
// The most recently constructed runtime, or null once that runtime is destroyed.
CBootstrapRuntime* g_pCurrentRuntime = nullptr;

namespace {

// The decoder's message boxes, owned by the status window.
class CStatusWindowMessages : public ILzmaMessageSink {
public:
    explicit CStatusWindowMessages(HWND owner) : m_owner(owner) {}
    void ShowMessage(const char* text) override {
        ::MessageBoxA(m_owner, text, CBootstrapRuntime::GetAppName(), MB_OK);
    }

private:
    HWND m_owner;
};

// Moves the status window's meter while the main script is read; a decoder
// failure is shown and logged and stops the read.
bool MainScriptProgress(uint64_t done, uint64_t total, uint32_t status, int32_t detail, void*) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    if (!runtime) return true;
    if (status != 0) {
        runtime->ReportFatal(runtime->GetStatusMessage(status, detail));
        return false;
    }
    // No meter update is made for a total of 0 or UINT64_MAX. Otherwise the position is a
    // percentage: 50 of 200 gives 25.
    if (runtime->m_hStatusWindow && total != 0 && total != UINT64_MAX) {
        ::SendMessageA(runtime->m_hStatusWindow, WM_KZ_SET_METER_POS, static_cast<WPARAM>(done * 100 / total), 0);
    }
    return true;
}

// For example, "C:\Temp\" gives "C:\Temp" and "C:\" gives "C:".
std::string WithoutTrailingBackslashes(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

void SetGlobalString(lua_State* L, const char* name, const std::string& value) {
    lua_pushstring(L, name);
    lua_pushlstring(L, value.data(), value.size());
    // Storing under LUA_GLOBALSINDEX makes the value a Lua global.
    lua_settable(L, LUA_GLOBALSINDEX);
}

}  // namespace

CBootstrapRuntime::CBootstrapRuntime(HWND statusWindow, const std::string& logPath)
    : m_hStatusWindow(statusWindow), m_strLogPath(logPath) {
    // The language store exists only when the engine has a Lua state. Code that uses
    // m_pLanguageStore checks it for null.
    if (m_Engine.m_pLuaState) m_pLanguageStore = std::make_unique<CLocalizedStrings>(m_Engine.m_pLuaState);
    // A newer runtime replaces any earlier one as current.
    g_pCurrentRuntime = this;
}

CBootstrapRuntime::~CBootstrapRuntime() {
    // msi.dll first, then the debug window, the language store, the setup log
    // (flushed) and finally the Lua state.
    m_hMsiLibrary.Reset();
    m_pDebugWindow.reset();
    m_pLanguageStore.reset();
    m_SetupLog.Flush();
    m_pRuntimeData.reset();
    // Cleared only while it still points here, so destroying an older runtime does not clear a
    // newer current one.
    if (g_pCurrentRuntime == this) g_pCurrentRuntime = nullptr;
}

CDebugWindow* CBootstrapRuntime::GetDebugWindow(bool create) {
    // Created lazily, and only when create is true; otherwise this may give null.
    if (!m_pDebugWindow && create) m_pDebugWindow = std::make_unique<CDebugWindow>();
    return m_pDebugWindow.get();
}

const CBootstrapRuntimeData* CBootstrapRuntime::GetRuntimeData() const {
    return m_pRuntimeData ? &m_pRuntimeData->data : nullptr;
}

std::string CBootstrapRuntime::GetFileVersionText(const std::string& path) {
    DWORD ignored = 0;
    // A size of 0 means no version resource could be read, and the answer is an empty string.
    DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return std::string();
    std::vector<char> data(size);
    if (!::GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return std::string();
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The root block "\\" holds the VS_FIXEDFILEINFO. A missing or too-short block gives an empty
    // string.
    if (!::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return std::string();
    }
    char text[64];
    wsprintfA(text, "%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
              HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    return text;
}

void CBootstrapRuntime::SetPaths() {
    char path[MAX_PATH + 1] = {0};
    // The returned count excludes the terminator, and the string is built from exactly that count.
    // The source folder is everything before the last backslash: "C:\Setup\run.exe" gives
    // "C:\Setup". With no backslash it is the whole path.
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    m_strExecutablePath.assign(path, n);
    size_t slash = m_strExecutablePath.rfind('\\');
    m_strSourceFolder = slash == std::string::npos ? m_strExecutablePath : m_strExecutablePath.substr(0, slash);
}

void CBootstrapRuntime::InitLog() {
    // With no log path the log stays disabled, unless a script enables it later through EnableLog.
    if (m_strLogPath.empty()) return;
    // If the log cannot be opened, a box is shown, the log stays disabled and the run continues.
    if (!m_SetupLog.Open(m_strLogPath, true)) {
        ::MessageBoxA(m_hStatusWindow, "Failed to initialize log file.", GetAppName(), MB_OK);
        return;
    }
    m_SetupLog.SetEnabled(true);
    m_SetupLog.WriteLine(CSetupLog::FormatEntry(LogSuccess, "Bootstrap started: " + m_strExecutablePath, 0), false);
    m_SetupLog.WriteEntry(LogSuccess, "Bootstrap engine version: " + GetFileVersionText(m_strExecutablePath), 0,
                          false);
    m_SetupLog.Flush();
}

void CBootstrapRuntime::ReportFatal(const std::string& text) {
    ::MessageBoxA(m_hStatusWindow, text.c_str(), GetAppName(), MB_OK);
    if (m_SetupLog.IsEnabled()) {
        m_SetupLog.WriteLine(CSetupLog::FormatEntry(LogError, text, 0), false);
    }
}

std::string CBootstrapRuntime::GetLocalizedString(const std::string& id) const {
    return m_pLanguageStore ? m_pLanguageStore->GetString(id) : id;
}

std::string CBootstrapRuntime::GetStatusMessage(uint32_t status, int32_t detail) const {
    const char* id = LzmaStatusMessageId(status);
    // A status with no message id, or an empty one, falls back to ERR_UNKNOWN. Only the first "%d"
    // is replaced: "Error %d" with detail 5 gives "Error 5".
    std::string text = GetLocalizedString(id && *id ? id : "ERR_UNKNOWN");
    // The text comes from the payload: only a "%d" is filled in, nothing in it
    // is ever used as a format.
    size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(detail));
    return text;
}

bool CBootstrapRuntime::AskCancel() {
    lua_State* L = m_Engine.m_pLuaState;
    // Cancelling is the default: with no Lua state, no OnCancelButtonPressed function, a failing
    // handler or a non-boolean answer, the answer is true. Only a false return keeps going.
    if (!L) return true;
    lua_getglobal(L, "OnCancelButtonPressed");
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return true;
    }
    if (lua_pcall(L, 0, 1, 0) != 0) {
        lua_pop(L, 1);  // the handler's error counts as "cancel"
        return true;
    }
    bool cancel = lua_isboolean(L, -1) ? lua_toboolean(L, -1) != 0 : true;
    lua_pop(L, 1);
    return cancel;
}

int CBootstrapRuntime::RunScriptText(const std::string& text, const std::string& name) {
    // Empty text answers 0 without running anything or changing the current script name.
    if (text.empty()) return 0;
    m_strCurrentScriptName = name;
    return m_Engine.ExecuteChunk("--@@" + name + "\r\n" + text);
}

void CBootstrapRuntime::RunConstants() {
    if (const CBootstrapRuntimeData* data = GetRuntimeData()) {
        // In LoadAndRun this runs before PublishGlobals, so the constants script cannot see
        // _SourceFolder and the other published globals.
        RunScriptText(data->BuildConstantsScript(), "_constants.xml");
    }
}

void CBootstrapRuntime::PublishGlobals() {
    lua_State* L = m_Engine.m_pLuaState;
    if (!L) return;
    char buffer[MAX_PATH + 1] = {0};
    ::GetSystemDirectoryA(buffer, MAX_PATH);
    SetGlobalString(L, "_SystemFolder", WithoutTrailingBackslashes(buffer));
    ::GetWindowsDirectoryA(buffer, MAX_PATH);
    SetGlobalString(L, "_WindowsFolder", WithoutTrailingBackslashes(buffer));
    ::GetTempPathA(MAX_PATH, buffer);
    // GetTempPathA gives a trailing backslash, which is stripped like the others.
    SetGlobalString(L, "_TempFolder", WithoutTrailingBackslashes(buffer));
    SetGlobalString(L, "_SourceFolder", m_strSourceFolder);
    SetGlobalString(L, "_KZ_ProductID", "VIVEDOVUZUD20");
    SetGlobalString(L, "_SourceFilename", m_strExecutablePath);
    // the drive as the path splitter gives it: "C:" for a drive path, empty otherwise
    std::string drive;
    // A UNC or relative executable path gives an empty _SourceDrive.
    if (m_strExecutablePath.size() >= 2 && m_strExecutablePath[1] == ':') drive = m_strExecutablePath.substr(0, 2);
    SetGlobalString(L, "_SourceDrive", drive);
}

void CBootstrapRuntime::PublishCommandLine() {
    lua_State* L = m_Engine.m_pLuaState;
    if (!L) return;
    lua_pushstring(L, "_CommandLineArgs");
    lua_newtable(L);
    // Indices start at 1, so argv[0] lands at index 1. A null entry becomes an empty string.
    for (int i = 0; i < __argc; ++i) {
        lua_pushnumber(L, i + 1);
        lua_pushstring(L, __argv[i] ? __argv[i] : "");
        lua_settable(L, -3);
    }
    lua_settable(L, LUA_GLOBALSINDEX);
}

int CBootstrapRuntime::LoadAndRun() {
    // The paths must come first, because the log's opening line and the image load both use the
    // executable path.
    SetPaths();
    InitLog();

    // marker, document length, document stream, parse, load
    auto image = std::make_unique<CRuntimeDataImage>();
    CStatusWindowMessages messages(m_hStatusWindow);
    // A non-null answer is the failure text. The image is kept only on success.
    if (const char* failure = LoadRuntimeDataImage(m_strExecutablePath, &messages, *image)) {
        ReportFatal(failure);
        return 1;
    }
    m_pRuntimeData = std::move(image);
    CBootstrapRuntimeData& data = m_pRuntimeData->data;

    if (m_pLanguageStore) {
        for (CModuleLanguage* module : data.m_LanguageModules) m_pLanguageStore->AddModule(module);
        const uint16_t system = ::GetSystemDefaultLangID();
        // The system default language is selected only when the store's current language differs
        // from it.
        if (m_pLanguageStore->GetLanguageId() != system) m_pLanguageStore->SelectLanguage(system);
    }

    m_nArchiveBase = m_pRuntimeData->archiveBase;
    const CBootstrapArchiveFileData* mainScript = data.FindArchiveFile(data.m_strMainScript);
    // A missing main script ends the run with 1 before the constants or any globals are set up.
    if (!mainScript) {
        ReportFatal(GetLocalizedString("ERR_FIND_MAIN_SCRIPT_FILE"));
        return 1;
    }
    RunConstants();
    PublishGlobals();
    PublishCommandLine();

    std::string text;
    CArchiveReadOptions options;
    options.callback = &MainScriptProgress;
    options.exitRequested = &m_bExitRequested;
    options.statusWindow = reinterpret_cast<uintptr_t>(m_hStatusWindow);
    // The exit-request flag lets a pending exit stop the read, and any nonzero read result is
    // fatal.
    if (ReadArchiveFileText(m_strExecutablePath, m_nArchiveBase, mainScript->Location(), options, text) != 0) {
        ReportFatal(GetLocalizedString("ERR_READ_MAIN_SCRIPT_FILE"));
        return 1;
    }
    // The script's own result is ignored: once the main script has been read, LoadAndRun answers 0
    // whatever the script did.
    RunScriptText(text, data.m_strMainScript);
    return 0;
}
