/*
 * Parses command-line options, restricts the DLL search path and runs the bootstrap. InitInstance
 * shows the status dialog modally, and that dialog performs the whole run. Afterwards InitInstance
 * takes the exit code of any WM_QUIT left in the queue. ExitInstance prefers that code and
 * otherwise returns g_nStoredExitCode.
 */
#include "app/kz_bootstrap_runtime_app.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "app/kz_bootstrap_runtime_dlg.h"
#include "engine/bootstrap_runtime.h"

namespace {

// Only ASCII letters change case.
std::string ToLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::vector<std::string> GetProcessArguments() {
    std::vector<std::string> args;
    for (int i = 0; i < __argc; ++i) args.emplace_back(__argv[i] ? __argv[i] : "");
    return args;
}

std::string GetCommandLineOption(const std::vector<std::string>& args, const std::string& prefix, bool exactMatch,
                                 bool valueOnly) {
    const std::string lowerPrefix = ToLower(prefix);
    std::string result;
    for (const std::string& arg : args) {
        // An empty value, such as a bare "-log:", leaves result empty, so the search goes on to
        // later arguments.
        if (!result.empty()) break;
        const std::string lowerArg = ToLower(arg);
        // An argument shorter than the prefix compares unequal, so it never matches.
        if (lowerArg.compare(0, lowerPrefix.size(), lowerPrefix) != 0) continue;
        if (exactMatch) {
            // The argument keeps its own casing. For example, prefix "/q" matches "/Q" but not
            // "/quiet".
            if (arg.size() == prefix.size()) result = arg;
        } else {
            result = valueOnly ? arg.substr(prefix.size()) : arg;
        }
    }
    return result;
}

std::string GetCommandLineOption(const std::string& prefix, bool exactMatch, bool valueOnly) {
    return GetCommandLineOption(GetProcessArguments(), prefix, exactMatch, valueOnly);
}

std::string GetLogPathOption(const std::vector<std::string>& args) {
    std::string path = GetCommandLineOption(args, "-log:", false, true);
    // "-log:" wins even when "/LOG:" appears earlier in the arguments.
    if (path.empty()) path = GetCommandLineOption(args, "/LOG:", false, true);
    return path;
}

void MakeDllLoadingSafe() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    // Looked up at run time, so the program still starts where kernel32 has no such export.
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        // Systems without the function: at least take the current folder out
        // of the search path.
        ::SetDllDirectoryA("");
    }
}

bool CKZBootstrapRuntimeApp::InitInstance() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = 8;
    controls.dwICC = 0xFF;
    ::InitCommonControlsEx(&controls);

    const std::string logPath = GetLogPathOption(GetProcessArguments());

    {
        CKZBootstrapRuntimeDlg dialog(logPath);
        dialog.DoModal();
    }

    MSG msg;
    // A WM_QUIT reposted by PumpWaitingMessages during the run is picked up here, after the dialog
    // has been destroyed.
    if (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        m_nFrameworkExitCode = static_cast<int>(msg.wParam);
    }
    return false;
}

int CKZBootstrapRuntimeApp::ExitInstance() {
    return m_nFrameworkExitCode != 0 ? m_nFrameworkExitCode : g_nStoredExitCode;
}
