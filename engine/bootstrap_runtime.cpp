#include "engine/bootstrap_runtime.h"

#include <vector>

int g_nStoredExitCode = 0;
CBootstrapRuntime* g_pCurrentRuntime = nullptr;

CBootstrapRuntime::CBootstrapRuntime(HWND statusWindow, const std::string& logPath)
    : m_hStatusWindow(statusWindow), m_strLogPath(logPath) {
    g_pCurrentRuntime = this;
}

CBootstrapRuntime::~CBootstrapRuntime() {
    if (g_pCurrentRuntime == this) g_pCurrentRuntime = nullptr;
}

std::string CBootstrapRuntime::GetFileVersionText(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return std::string();
    std::vector<char> data(size);
    if (!::GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return std::string();
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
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
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    m_strExecutablePath.assign(path, n);
    size_t slash = m_strExecutablePath.rfind('\\');
    m_strSourceFolder = slash == std::string::npos ? m_strExecutablePath : m_strExecutablePath.substr(0, slash);
}

void CBootstrapRuntime::InitLog() {
    if (m_strLogPath.empty()) return;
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

bool CBootstrapRuntime::AskCancel() {
    // Without a script state nobody can object: the request stands.
    return true;
}

int CBootstrapRuntime::LoadAndRun() {
    SetPaths();
    InitLog();
    // The payload reader is not part of this build yet: no runtime data can
    // be found behind the image.
    ReportFatal("Failed to find data marker.");
    return 1;
}
