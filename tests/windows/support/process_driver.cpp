/*
 * Drives windows from outside their message loop: a process's top-level windows are enumerated,
 * filtered by class and text, and answered by sending BM_CLICK to their buttons. RunningProcess
 * owns one child's handles from Start until destruction. Its waits poll these window helpers every
 * 20 ms and check that the process is still alive, so a child that has ended stops a wait early
 * instead of running out the timeout.
 */
#include "support/process_driver.h"

#include <cstdio>
#include <vector>

namespace kztest {

namespace {

struct EnumContext {
    DWORD processId;
    std::vector<HWND>* out;
};

// EnumWindows callback; returning TRUE keeps the enumeration going, and only visible windows of
// the wanted process are kept, so hidden dialogs never count as boxes.
BOOL CALLBACK CollectWindows(HWND hwnd, LPARAM lParam) {
    auto* ctx = reinterpret_cast<EnumContext*>(lParam);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid == ctx->processId && ::IsWindowVisible(hwnd)) ctx->out->push_back(hwnd);
    return TRUE;
}

}  // namespace

std::vector<HWND> ProcessWindows(DWORD processId) {
    std::vector<HWND> windows;
    EnumContext ctx{processId, &windows};
    ::EnumWindows(&CollectWindows, reinterpret_cast<LPARAM>(&ctx));
    return windows;
}

std::string WindowText(HWND hwnd) {
    // WM_GETTEXT's size counts the terminating null, so longer texts come back cut to 4095
    // characters; the zero fill gives an empty string when nothing is copied.
    char buffer[4096] = {0};
    // WM_GETTEXT works across processes for the standard controls.
    ::SendMessageA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

std::string ClassName(HWND hwnd) {
    char buffer[256] = {0};
    ::GetClassNameA(hwnd, buffer, sizeof buffer);
    return buffer;
}

HWND FindBox(DWORD processId, HWND exclude) {
    for (HWND hwnd : ProcessWindows(processId)) {
        // The standard dialog class also covers message boxes, so both kinds pass this test.
        if (hwnd == exclude || ClassName(hwnd) != "#32770") continue;
        if (::GetDlgItem(hwnd, 1000) != nullptr) continue;  // the status window
        if (WindowText(hwnd) == "Debug") continue;           // the debug window is no box
        // With several boxes open, the caller gets whichever EnumWindows reports first.
        return hwnd;
    }
    return nullptr;
}

BoxInfo DescribeBox(HWND box) {
    BoxInfo info;
    info.hwnd = box;
    info.caption = WindowText(box);
    HWND text = ::GetDlgItem(box, 0xFFFF);  // a message box keeps its text in static 0xFFFF
    // A dialog without that static leaves text empty.
    if (text) info.text = WindowText(text);
    return info;
}

bool ClickButton(HWND dialog, int id) {
    if (id == 0) {
        LRESULT def = ::SendMessageA(dialog, DM_GETDEFID, 0, 0);
        // DM_GETDEFID puts DC_HASDEFID in the high word only when a default exists; for example, a
        // return of 0x534B0002 selects id 2, IDCANCEL.
        id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        // The reported default may be missing from the dialog, so OK and then Cancel are tried; if
        // neither exists the lookup below fails and false is returned.
        if (!::GetDlgItem(dialog, id)) id = ::GetDlgItem(dialog, IDOK) ? IDOK : IDCANCEL;
    }
    HWND button = ::GetDlgItem(dialog, id);
    if (!button) return false;
    ::SendMessageA(button, BM_CLICK, 0, 0);
    return true;
}

bool SaveScreenRect(const RECT& rect, const std::string& path) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    // The screen rectangle is copied into a bitmap, which is selected out again before GetDIBits,
    // because GetDIBits needs a bitmap that is not selected into a DC.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A positive height asks for bottom-up rows, the order a BMP file stores, so the pixels can be
    // written just as GetDIBits returns them.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes, rounded up to 16.
    const int stride = ((width * 3 + 3) / 4) * 4;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * height);
    ::GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly, since a 24-bit image has no palette.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&header, sizeof header, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    std::fclose(out);
    return true;
}

std::string QuoteArgument(const std::string& arg) {
    // Arguments without space, tab or quote pass unchanged; an empty one still gets quotes so it
    // is not lost.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes only escape when they precede a quote, so those are doubled plus one for the
        // quote itself: a\"b becomes "a\\\"b".
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string ThisProgramFolder() {
    char path[MAX_PATH] = {0};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    // Without any backslash, rfind gives npos, and npos + 1 wraps to 0, giving an empty string.
    return folder.substr(0, folder.rfind('\\') + 1);
}

RunningProcess::~RunningProcess() {
    // The process is killed before its handles are closed, so a test that never waits leaves no
    // child behind.
    if (IsRunning()) Kill();
    if (m_pi.hProcess) ::CloseHandle(m_pi.hProcess);
    if (m_pi.hThread) ::CloseHandle(m_pi.hThread);
}

bool RunningProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingDir) {
    std::string commandLine = QuoteArgument(program);
    for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // CreateProcessA may write into the command-line buffer, so it gets a writable copy.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    // Because program is passed as the application name, it is not searched for on the path; the
    // quoted copy at the front of the command line becomes the child's first argument.
    return ::CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            workingDir.empty() ? nullptr : workingDir.c_str(), &si, &m_pi) != FALSE;
}

bool RunningProcess::IsRunning() const {
    // A zero timeout only samples the state: WAIT_TIMEOUT means the process has not ended.
    return m_pi.hProcess && ::WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

void RunningProcess::Kill() {
    if (m_pi.hProcess) {
        ::TerminateProcess(m_pi.hProcess, 0xDEAD);
        ::WaitForSingleObject(m_pi.hProcess, 5000);
    }
}

HWND RunningProcess::WaitForBox(DWORD timeoutMs, HWND exclude) {
    const DWORD start = ::GetTickCount();
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps.
    while (::GetTickCount() - start < timeoutMs) {
        HWND box = FindBox(m_pi.dwProcessId, exclude);
        if (box) {
            ::Sleep(50);  // let the box finish initialising
            return box;
        }
        // Checked after the search, so a box shown just before the process ended is still
        // returned.
        if (!IsRunning()) return nullptr;
        ::Sleep(20);
    }
    return nullptr;
}

HWND RunningProcess::WaitForWindow(const std::string& className, const std::string& caption, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < timeoutMs) {
        for (HWND hwnd : ProcessWindows(m_pi.dwProcessId)) {
            if ((className.empty() || ClassName(hwnd) == className) &&
                (caption.empty() || WindowText(hwnd) == caption)) {
                return hwnd;
            }
        }
        if (!IsRunning()) return nullptr;
        ::Sleep(20);
    }
    return nullptr;
}

bool RunningProcess::WaitForExit(DWORD timeoutMs, bool answerBoxes, std::vector<BoxInfo>* boxes) {
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < timeoutMs) {
        // The 20 ms wait doubles as the polling delay, and an exit is noticed before any box
        // search.
        if (::WaitForSingleObject(m_pi.hProcess, 20) == WAIT_OBJECT_0) return true;
        if (answerBoxes) {
            HWND box = FindBox(m_pi.dwProcessId);
            if (box) {
                ::Sleep(50);
                BoxInfo info = DescribeBox(box);
                if (boxes) boxes->push_back(info);
                ClickButton(box);
                // wait for this box to go before looking for the next one
                for (int i = 0; i < 250 && ::IsWindow(box) && ::IsWindowVisible(box); ++i) ::Sleep(20);
            }
        }
    }
    // On timeout the child is killed so it cannot outlive the test.
    Kill();
    return false;
}

DWORD RunningProcess::ExitCode() const {
    DWORD code = 0;
    // While the process runs this yields STILL_ACTIVE; with no process 0 is returned.
    if (m_pi.hProcess) ::GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
}

}  // namespace kztest
