// Test support: starts a Windows program, watches its windows, answers its
// message boxes through their buttons and reads its full 32-bit exit code.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace kztest {

struct BoxInfo {
    HWND hwnd = nullptr;
    std::string caption;
    std::string text;  // the message text of a message box
};

// Top-level visible windows of a process.
std::vector<HWND> ProcessWindows(DWORD processId);
std::string WindowText(HWND hwnd);
std::string ClassName(HWND hwnd);
// A message box or other dialog of the process that is not the status window
// (it has no control 1000): the first one found, or null.
HWND FindBox(DWORD processId, HWND exclude = nullptr);
BoxInfo DescribeBox(HWND box);
// Clicks the button with the id (BM_CLICK), or the box's default button when
// id is 0.
bool ClickButton(HWND dialog, int id = 0);

// Writes a 24-bit BMP of a screen rectangle.
bool SaveScreenRect(const RECT& rect, const std::string& path);

class RunningProcess {
public:
    RunningProcess() = default;
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    // Starts program with a command line made of the quoted arguments.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& workingDir = std::string());
    // Waits up to timeoutMs for a box; null on timeout or when the process ended.
    HWND WaitForBox(DWORD timeoutMs, HWND exclude = nullptr);
    // Waits for a top-level window whose class and caption match (empty = any).
    HWND WaitForWindow(const std::string& className, const std::string& caption, DWORD timeoutMs);
    // Waits for the end; answers every box with its default button when
    // answerBoxes, recording them. Kills the process after timeoutMs and
    // returns false then.
    bool WaitForExit(DWORD timeoutMs, bool answerBoxes, std::vector<BoxInfo>* boxes = nullptr);
    DWORD ExitCode() const;
    DWORD Id() const { return m_pi.dwProcessId; }
    bool IsRunning() const;
    void Kill();

private:
    PROCESS_INFORMATION m_pi{};
};

std::string QuoteArgument(const std::string& arg);
// Folder of the running test program (build folder), with trailing backslash.
std::string ThisProgramFolder();

}  // namespace kztest
