// The application object: start-up (common controls, the log option, the
// modal status window) and the process exit code.
#pragma once

#include <string>
#include <vector>

class CKZBootstrapRuntimeApp {
public:
    CKZBootstrapRuntimeApp() = default;
    virtual ~CKZBootstrapRuntimeApp() = default;

    // Runs the whole bootstrap; always false, so no message loop of the
    // application's own follows.
    virtual bool InitInstance();
    // The process exit code: the application's own exit value when it is not
    // zero, otherwise the stored exit code.
    virtual int ExitInstance();

    // The framework's exit value (from a WM_QUIT the run may have left behind).
    int m_nFrameworkExitCode = 0;
};

// Looks for an argument that begins with prefix (any case) among the process
// arguments, argument 0 included. With exactMatch the argument must be exactly
// the prefix and is returned whole; otherwise the argument (case kept) is
// returned, or only the part behind the prefix with valueOnly. The first
// non-empty result wins; no match gives "".
std::string GetCommandLineOption(const std::string& prefix, bool exactMatch, bool valueOnly);
std::string GetCommandLineOption(const std::vector<std::string>& args, const std::string& prefix, bool exactMatch,
                                 bool valueOnly);

// The log path of the command line: "-log:" first, then "/LOG:".
std::string GetLogPathOption(const std::vector<std::string>& args);
std::vector<std::string> GetProcessArguments();

// Restricts the DLL search path to System32 for every later load by bare name,
// so that a DLL planted beside setup.exe (a Downloads folder) is never loaded.
void MakeDllLoadingSafe();
