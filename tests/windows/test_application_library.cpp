// The Application and StatusDlg tables run in the test process: scripts call
// the actions through a runtime object, against a window that records the
// status-window messages it receives, against the real status window, and
// without any window.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include "lua.h"
}

#include "app/kz_bootstrap_runtime_dlg.h"
#include "app/resource.h"
#include "app/status_window_messages.h"
#include "support/modal_status_window.h"
#include "support/process_driver.h"
#include "support/script_host.h"
#include "support/test_files.h"

namespace {

using kztest::LuaQuote;
using kztest::ReadFile;
using kztest::ScratchFolder;
using kztest::ScriptHost;
using kztest::WindowText;

// Matches the stamp put in front of each stamped log line: a bracketed group of two digits, slash,
// two digits, slash, four digits, a space and three colon-separated two-digit fields, then one
// space. Because the checks use std::regex_match, the whole log must be made of stamped or raw
// pieces in the exact order given.
const std::string kStamp = R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )";

// A top-level window on the test thread that records every message in the
// status-window range, with the text of the text-carrying ones, and answers
// GetMeterPos and IsCancelled with fixed values.
class RecorderWindow {
public:
    // One status-window message as it arrived. For the three text-carrying messages the characters
    // are copied into text while the window procedure runs, so later checks do not read through
    // the sender's pointer.
    struct Message {
        // The message number, somewhere from WM_KZ_GET_METER_POS to WM_KZ_SET_SIZE.
        UINT message;
        // Compared only for messages that carry no text; for text messages it holds a pointer.
        WPARAM wParam;
        // Always compared, including for the text messages.
        LPARAM lParam;
        // Empty unless the message is one of the three text messages.
        std::string text;
    };

    // Registers the class and creates the window with this object as the creation parameter, so
    // Proc can find the object from WM_NCCREATE onwards.
    RecorderWindow() {
        WNDCLASSA wc{};
        // The static Proc serves every window of the class and finds its object through
        // GWLP_USERDATA.
        wc.lpfnWndProc = &RecorderWindow::Proc;
        // The class and the window both use the module handle of the test program.
        wc.hInstance = ::GetModuleHandleA(nullptr);
        // The same class name is passed to CreateWindowA below.
        wc.lpszClassName = "KZTestRecorder";
        ::RegisterClassA(&wc);  // fails harmlessly when already registered
        // No WS_VISIBLE flag, so the window is never shown. It belongs to the calling thread, so
        // messages posted to it wait in that thread's queue until something on the thread
        // dispatches them, which the Sleep checks rely on.
        m_hwnd = ::CreateWindowA("KZTestRecorder", "recorder", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                 wc.hInstance, this);
    }
    // The window is destroyed with the object. GetWndHandleRefusesAWindowThatIsGone uses this to
    // get a handle that no longer names a window.
    ~RecorderWindow() {
        // m_hwnd is null only if CreateWindowA failed.
        if (m_hwnd) ::DestroyWindow(m_hwnd);
    }
    // Copying is deleted because the window's user data holds this object's address; a copy would
    // not receive any messages.
    RecorderWindow(const RecorderWindow&) = delete;
    RecorderWindow& operator=(const RecorderWindow&) = delete;

    // The handle given to ScriptHost as the status window.
    HWND Hwnd() const { return m_hwnd; }

    // Status-range messages in the order they arrived. Each case of SendTheirStatusWindowMessages
    // expects exactly one.
    std::vector<Message> messages;
    std::vector<UINT> others;  // messages outside the status-window range
    // Returned for WM_KZ_GET_METER_POS. A test sets a value other than the default, so a match
    // shows the number came from the window.
    LRESULT meterPos = 42;
    // Returned for WM_KZ_IS_CANCELLED. ReturnTheWindowsAnswers shows that 1 reaches the script as
    // true and 0 as false.
    LRESULT cancelled = 1;

private:
    // Saves the object pointer on WM_NCCREATE and reads it back for every message. Any message
    // that arrives before that finds self null and goes only to DefWindowProcA.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            // The lpParam given to CreateWindowA comes back here as lpCreateParams.
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        // Zero until WM_NCCREATE has stored the pointer, so self is null for the earliest
        // messages.
        auto* self = reinterpret_cast<RecorderWindow*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        // Every number from WM_KZ_GET_METER_POS to WM_KZ_SET_SIZE counts as a status message.
        // Those messages are answered here and never reach DefWindowProcA.
        if (self && message >= WM_KZ_GET_METER_POS && message <= WM_KZ_SET_SIZE) {
            // The text starts empty and is filled only for the messages that carry a string in
            // wParam.
            Message m{message, wParam, lParam, std::string()};
            // SetMessage, SetStatusText and SetTitle pass a char pointer in wParam. For these
            // messages the comparison uses the text instead of the raw wParam.
            if (message == WM_KZ_SET_MESSAGE || message == WM_KZ_SET_STATUS_TEXT || message == WM_KZ_SET_TITLE) {
                // Copies up to the terminating zero while the sender is still waiting for the send
                // to return.
                m.text = reinterpret_cast<const char*>(wParam);
            }
            // The message is recorded before the answer is chosen, so queries also appear in
            // messages.
            self->messages.push_back(m);
            // The query answers go back to the script action as the send's result.
            if (message == WM_KZ_GET_METER_POS) return self->meterPos;
            // Every other status message gets 0 from the line below.
            if (message == WM_KZ_IS_CANCELLED) return self->cancelled;
            return 0;
        }
        // Numbers at or above WM_APP that fall outside the status range go to others. The Sleep
        // check posts WM_APP + 1 and WM_APP + 2 and reads them back here.
        if (self && message >= WM_APP) self->others.push_back(message);
        // Creation and all non-status messages get default handling, so WM_NCCREATE and WM_CREATE
        // let the window be created.
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    }

    HWND m_hwnd = nullptr;
};

// ---------------------------------------------------------------------------
// The messages each action sends

struct SentCase {
    // A single script statement, run between SetLastError(77) and GetLastError.
    const char* call;
    // The one message the statement must send.
    UINT message;
    // The expected wParam; ignored for the three text messages.
    WPARAM wParam;
    // The expected lParam, always compared.
    LPARAM lParam;
    const char* text;  // the text carried, for text messages
};

// Each action sends one message to the status window and resets the last error. The table also
// pins down how the actions convert their arguments.
TEST(ApplicationActions, SendTheirStatusWindowMessages) {
    // Conversions shown by the table. Numbers are truncated toward zero: 57.9 gives 57, and -3.9
    // gives -3 stored as a WPARAM. A digit string such as '5' becomes 5. A number passed as text
    // becomes its text: 12.5 gives "12.5". Booleans become 1 or 0. EnableTextChange puts its first
    // flag in wParam and packs the second and third into the low and high words of lParam: (true,
    // false, true) gives 1 and MAKELPARAM(0, 1). SetSize fills in 336 and 115 for missing sizes
    // and clamps negative sizes to 0.
    const SentCase cases[] = {
        {"Application.Hide()", WM_KZ_HIDE, 0, 0, ""},
        {"StatusDlg.Hide()", WM_KZ_HIDE, 0, 0, ""},
        {"Application.Show()", WM_KZ_SHOW, 0, 0, ""},
        {"StatusDlg.Show()", WM_KZ_SHOW, 0, 0, ""},
        {"Application.SetCancelled(true)", WM_KZ_SET_CANCELLED, 1, 0, ""},
        {"StatusDlg.SetCancelled(false)", WM_KZ_SET_CANCELLED, 0, 0, ""},
        {"Application.SetMessage('Copying files')", WM_KZ_SET_MESSAGE, 0, 0, "Copying files"},
        {"StatusDlg.SetMessage(12.5)", WM_KZ_SET_MESSAGE, 0, 0, "12.5"},
        {"Application.SetMeterPos(57.9)", WM_KZ_SET_METER_POS, 57, 0, ""},
        {"StatusDlg.SetMeterPos(-3.9)", WM_KZ_SET_METER_POS, static_cast<WPARAM>(-3), 0, ""},
        {"Application.SetMeterRange(10, 2000.5)", WM_KZ_SET_METER_RANGE, 10, 2000, ""},
        {"StatusDlg.SetMeterRange('5', 9)", WM_KZ_SET_METER_RANGE, 5, 9, ""},
        {"Application.SetStatusText('file 1 of 3')", WM_KZ_SET_STATUS_TEXT, 0, 0, "file 1 of 3"},
        {"StatusDlg.SetStatusText('')", WM_KZ_SET_STATUS_TEXT, 0, 0, ""},
        {"Application.SetTitle('My Setup')", WM_KZ_SET_TITLE, 0, 0, "My Setup"},
        {"StatusDlg.SetTitle('Other Setup')", WM_KZ_SET_TITLE, 0, 0, "Other Setup"},
        {"Application.ShowCancelButton(false)", WM_KZ_SHOW_CANCEL_BUTTON, 0, 0, ""},
        {"StatusDlg.ShowCancelButton(true)", WM_KZ_SHOW_CANCEL_BUTTON, 1, 0, ""},
        {"Application.ShowProgressMeter(true)", WM_KZ_SHOW_PROGRESS_METER, 1, 0, ""},
        {"StatusDlg.ShowProgressMeter(false)", WM_KZ_SHOW_PROGRESS_METER, 0, 0, ""},
        {"Application.EnableTextChange(false, true, false)", WM_KZ_ENABLE_TEXT_CHANGE, 0, MAKELPARAM(1, 0), ""},
        {"Application.EnableTextChange(true, false, true)", WM_KZ_ENABLE_TEXT_CHANGE, 1, MAKELPARAM(0, 1), ""},
        {"Application.EnableTextChange(true, true, true)", WM_KZ_ENABLE_TEXT_CHANGE, 1, MAKELPARAM(1, 1), ""},
        // SetSize: 336 x 115 for what is absent or nil, 0 for what is below 0
        {"Application.SetSize()", WM_KZ_SET_SIZE, 336, 115, ""},
        {"Application.SetSize(nil, nil)", WM_KZ_SET_SIZE, 336, 115, ""},
        {"Application.SetSize(500.9)", WM_KZ_SET_SIZE, 500, 115, ""},
        {"Application.SetSize(nil, 240)", WM_KZ_SET_SIZE, 336, 240, ""},
        {"Application.SetSize(-20, -1)", WM_KZ_SET_SIZE, 0, 0, ""},
        {"Application.SetSize(640, 480)", WM_KZ_SET_SIZE, 640, 480, ""},
    };
    // Each case gets a new window and host, so messages holds only that case's traffic.
    for (const SentCase& c : cases) {
        // A new window each time also means the previous case's messages cannot be counted.
        RecorderWindow recorder;
        // The host is bound to the recorder's handle as its status window.
        ScriptHost host(recorder.Hwnd());
        // The last error is set to 77 first, so a final 0 shows that the action itself reset it.
        ASSERT_EQ(0, host.Run(std::string("Application.SetLastError(77)\n") + c.call +
                              "\nlastError = Application.GetLastError()\n"))
            << c.call;
        // Queries made while running the script would show up here as extra messages.
        ASSERT_EQ(1u, recorder.messages.size()) << c.call;
        // Safe to index because the line above asserted exactly one message.
        const RecorderWindow::Message& m = recorder.messages[0];
        // The message number must match the case.
        EXPECT_EQ(c.message, m.message) << c.call;
        // For the text messages wParam is a pointer, so the carried text is compared instead.
        if (c.message == WM_KZ_SET_MESSAGE || c.message == WM_KZ_SET_STATUS_TEXT || c.message == WM_KZ_SET_TITLE) {
            EXPECT_EQ(c.text, m.text) << c.call;
        } else {
            // For every message except the three text messages, wParam holds the converted
            // argument.
            EXPECT_EQ(c.wParam, m.wParam) << c.call;
        }
        // Shows that SetMeterRange puts its second value in lParam and EnableTextChange packs its
        // flags there.
        EXPECT_EQ(c.lParam, m.lParam) << c.call;
        // Each case ends with a last error of 0 even though it started at 77.
        EXPECT_EQ(0, host.Number("lastError")) << c.call << ": the action resets the last error and ends with 0";
    }
}

// The query actions return what the window answers, and GetWndHandle returns the status window's
// handle as a number.
TEST(ApplicationActions, ReturnTheWindowsAnswers) {
    // The window's answers are set before the script runs.
    RecorderWindow recorder;
    // A value other than the default 42, so a match shows where the number came from.
    recorder.meterPos = 640;
    // A non-zero answer, which the script should read as true.
    recorder.cancelled = 1;
    // The host sends the queries to the recorder.
    ScriptHost host(recorder.Hwnd());
    // GetMeterPos is reached through both tables, and each query sends its own message.
    ASSERT_EQ(0, host.Run("a = Application.GetMeterPos()\n"
                          "b = StatusDlg.GetMeterPos()\n"
                          "c = Application.IsCancelled()\n"
                          "handle = Application.GetWndHandle()\n"
                          "lastError = Application.GetLastError()\n"));
    // The answer comes back as a plain number.
    EXPECT_EQ(640, host.Number("a"));
    // The StatusDlg table gets the same answer.
    EXPECT_EQ(640, host.Number("b"));
    // The non-zero answer 1 reaches the script as true.
    EXPECT_TRUE(host.Bool("c"));
    // The handle's bits as an unsigned integer, then turned into a Lua number.
    EXPECT_EQ(static_cast<double>(reinterpret_cast<uintptr_t>(recorder.Hwnd())), host.Number("handle"));
    // The queries also leave a last error of 0.
    EXPECT_EQ(0, host.Number("lastError"));

    // The same window, now answering 0.
    recorder.cancelled = 0;
    // The same host runs a second chunk; the globals from the first chunk are still there.
    ASSERT_EQ(0, host.Run("c = StatusDlg.IsCancelled()\nkind = type(c)\n"));
    // The script gets a real boolean, not the raw number 0.
    EXPECT_EQ("boolean", host.String("kind"));
    // An answer of 0 reads as false.
    EXPECT_FALSE(host.Bool("c"));
}

// A handle whose window has been destroyed makes GetWndHandle fail instead of returning a stale
// number.
TEST(ApplicationActions, GetWndHandleRefusesAWindowThatIsGone) {
    // Keeps the handle after the window that owned it is gone.
    HWND gone = nullptr;
    {
        // The recorder's destructor destroys the window at the closing brace below.
        RecorderWindow recorder;
        // The handle is copied out before the window is destroyed.
        gone = recorder.Hwnd();
    }
    // The host gets a handle that no longer names a window.
    ScriptHost host(gone);
    // No script error happens; the failure is reported only through the last error.
    ASSERT_EQ(0, host.Run("handle = Application.GetWndHandle()\nlastError = Application.GetLastError()\n"));
    // -1 is returned instead of the stale handle.
    EXPECT_EQ(-1, host.Number("handle"));
    // The same code as the case with no window at all in WithoutAStatusWindowSetTheirCodes.
    EXPECT_EQ(2803, host.Number("lastError"));
}

// ---------------------------------------------------------------------------
// Without a status window

struct NoWindowCase {
    const char* call;       // sets `result` where the action has one
    // The last error expected after the call.
    int lastError;
    const char* result;     // tostring(result)
};

// With no window, each action either sets its own code (and logs it) or finishes with 0.
// GetMeterPos and GetWndHandle return -1, and IsCancelled returns false.
TEST(ApplicationActions, WithoutAStatusWindowSetTheirCodes) {
    // The codes are exactly as the table lists them. Cancel, button, meter visibility,
    // text-change, size, Minimize and Restore end with 0.
    const NoWindowCase cases[] = {
        {"result = Application.GetMeterPos()", 1407, "-1"},
        {"result = StatusDlg.GetMeterPos()", 1407, "-1"},
        {"Application.Hide()", 1401, "nil"},
        {"result = Application.IsCancelled()", 0, "false"},
        {"Application.SetCancelled(true)", 0, "nil"},
        {"Application.SetMessage('x')", 1405, "nil"},
        {"Application.SetMeterPos(3)", 1404, "nil"},
        {"Application.SetMeterRange(0, 10)", 1403, "nil"},
        {"Application.SetStatusText('x')", 1402, "nil"},
        {"Application.SetTitle('x')", 1406, "nil"},
        {"StatusDlg.SetTitle('x')", 1406, "nil"},
        {"Application.Show()", 1400, "nil"},
        {"Application.ShowCancelButton(true)", 0, "nil"},
        {"Application.ShowProgressMeter(false)", 0, "nil"},
        {"Application.EnableTextChange(true, true, true)", 0, "nil"},
        {"Application.SetSize()", 0, "nil"},
        {"Application.Minimize()", 0, "nil"},
        {"Application.Restore()", 0, "nil"},
        {"result = Application.GetWndHandle()", 2803, "-1"},
    };
    // Each case gets a new folder, log and host, so the log holds only that case's lines.
    for (const NoWindowCase& c : cases) {
        // The scratch folder and the log inside it are removed when the case ends.
        ScratchFolder dir;
        // Built without a window handle, so every action works without a status window.
        ScriptHost host;
        // Error codes are logged only when a log file is open.
        ASSERT_TRUE(host.OpenLog(dir / "setup.log"));
        // SetLastError(0) writes no line, so any error line comes from the action. tostring turns
        // a nil result into "nil". The final 'end' line marks the end and leaves the file
        // readable.
        ASSERT_EQ(0, host.Run(std::string("Application.SetLastError(0)\n") + c.call +
                              "\nlastError = Application.GetLastError()\nresult = tostring(result)\n"
                              "Application.WriteToLogFile('end\\r\\n')\n"))
            << c.call;
        // Each action's code is compared with the table.
        EXPECT_EQ(c.lastError, host.Number("lastError")) << c.call;
        // The result is compared in its tostring form.
        EXPECT_EQ(c.result, host.String("result")) << c.call;
        // every non-zero code leaves its line in the setup log
        const std::string log = ReadFile(dir / "setup.log");
        // A non-zero code gives exactly one error line naming test.lua, followed by two spaces and
        // the code in parentheses, then the 'end' line.
        if (c.lastError != 0) {
            // Four parts in sequence: a stamp, the error line, a stamp, and the 'end' line.
            EXPECT_TRUE(std::regex_match(log, std::regex(kStamp + "Error\t\tScript: test\\.lua,  \\(" +
                                                         std::to_string(c.lastError) + "\\)\r\n" + kStamp +
                                                         "end\r\n")))
                << c.call << "\n" << log;
        } else {
            // A code of 0 writes nothing, so the log holds only the stamped 'end' line.
            EXPECT_TRUE(std::regex_match(log, std::regex(kStamp + "end\r\n"))) << c.call << "\n" << log;
        }
    }
}

// ---------------------------------------------------------------------------
// Argument checks

TEST(ApplicationActions, WrongArgumentsAreScriptErrors) {
    // Each call is one or more arguments given to pcall, paired with the error text it must raise.
    struct Case {
        // Written as "function, arguments", so pcall calls the function with the arguments after
        // it.
        const char* call;
        // The text that follows the script name and line number.
        const char* message;
    } cases[] = {
        {"Application.SetMessage", "1 arguments required."},
        {"Application.SetMessage, {}", "Argument 1 must be of type string."},
        {"StatusDlg.SetTitle, nil", "Argument 1 must be of type string."},
        {"Application.SetStatusText, true", "Argument 1 must be of type string."},
        {"Application.SetMeterPos", "1 arguments required."},
        {"Application.SetMeterRange, 1", "2 arguments required."},
        {"Application.SetCancelled", "1 arguments required."},
        {"Application.SetCancelled, nil", "Argument 1 must be of type boolean."},
        {"StatusDlg.ShowCancelButton, 'yes'", "Argument 1 must be of type boolean."},
        {"Application.ShowProgressMeter, 1", "Argument 1 must be of type boolean."},
        {"Application.EnableTextChange, true, true", "3 arguments required."},
        {"Application.EnableTextChange, true, 1, true", "Argument 2 must be of type boolean."},
        {"Application.EnableTextChange, true, true, 'no'", "Argument 3 must be of type boolean."},
        {"Application.Sleep", "1 arguments required."},
        {"Application.RunScriptFile", "1 arguments required."},
        {"Application.RunScriptFile, {}", "Argument 1 must be of type string."},
        {"Application.LoadScript, false", "Argument 1 must be of type string."},
        {"Application.GetLocalizedString", "1 arguments required."},
        {"Application.SetLanguage", "1 arguments required."},
        {"Application.EnableLog", "1 arguments required."},
        {"Application.EnableLog, 1", "Argument 1 must be of type boolean."},
        {"Application.WriteToLogFile", "1 arguments required."},
        {"Application.WriteToLogFile, nil", "Argument 1 must be of type string."},
    };
    // Each case uses its own window, so a message sent by mistake is charged to that case.
    for (const auto& c : cases) {
        // A new recorder each time.
        RecorderWindow recorder;
        // The host sends to the recorder, so any message sent before the check failed is visible.
        ScriptHost host(recorder.Hwnd());
        ASSERT_EQ(0, host.Run(std::string("\nok, message = pcall(") + c.call + ")\n")) << c.call;
        // pcall returns false because the action raised an error.
        EXPECT_FALSE(host.Bool("ok")) << c.call;
        // The message is the script name and line followed by the count or type text, such as "2
        // arguments required." for SetMeterRange with only one argument.
        EXPECT_EQ(std::string("test.lua, Line 2: ") + c.message, host.String("message")) << c.call;
        // The checks happen before anything is sent.
        EXPECT_TRUE(recorder.messages.empty()) << c.call << ": nothing is sent after a wrong argument";
    }
}

// SetLastError and SetSize accept calls with no arguments.
TEST(ApplicationActions, OptionalArgumentsNeedNoCount) {
    // The window lets SetSize send its message.
    RecorderWindow recorder;
    // SetSize sends its default size to the recorder.
    ScriptHost host(recorder.Hwnd());
    // SetLastError and SetSize check no count; Exit is tested elsewhere
    ASSERT_EQ(0, host.Run("Application.SetLastError(5)\nApplication.SetLastError()\n"
                          "a = Application.GetLastError()\nApplication.SetSize()\n"));
    // SetLastError() with no argument sets the code to 0, replacing the 5.
    EXPECT_EQ(0, host.Number("a"));
}

// ---------------------------------------------------------------------------
// Run control

TEST(ApplicationExit, SetsTheExitCodeAndEndsEveryLaterLine) {
    // The argument text, the exit code stored before the call, and the exit code expected after
    // it.
    struct Case {
        // Pasted inside Application.Exit( ); an empty string means no argument.
        const char* argument;
        // Stored in g_nStoredExitCode before the run.
        int before;
        // The value g_nStoredExitCode must hold after the call.
        int expected;
    } cases[] = {
        {"2.9", 0, 2},     {"-2.9", 0, -2},  {"5", 0, 5},           {"'7'", 0, 7},
        {"", 9, 9},        {"nil", 9, 9},    {"'seven'", 9, 9},     {"{}", 9, 9},
        {"0", 9, 0},
    };
    // Each case gets a new host, because Exit leaves its host refusing every later chunk.
    for (const auto& c : cases) {
        // A new host for each case.
        ScriptHost host;
        // The exit code is a global shared by every test, so it is set before each case.
        g_nStoredExitCode = c.before;
        const int result = host.Run(std::string("before = true\nApplication.Exit(") + c.argument + ")\nafter = true\n");
        // Exit makes Run return 0 with no error report.
        EXPECT_EQ(0, result) << c.argument << ": ends without a report";
        // Compared with the table's expected code.
        EXPECT_EQ(c.expected, g_nStoredExitCode) << c.argument;
        // The first line ran before Exit.
        EXPECT_TRUE(host.Bool("before"));
        // No line after Exit runs.
        EXPECT_TRUE(host.IsNil("after")) << c.argument;
        // The host remembers that an exit was asked for.
        EXPECT_TRUE(host.Runtime().m_bExitRequested);
        // every later script ends at its first line
        EXPECT_EQ(0, host.Run("later = true\n"));
        // The first line of the later chunk did not run.
        EXPECT_TRUE(host.IsNil("later")) << c.argument;
    }
    // The shared exit code is reset so later tests start from 0.
    g_nStoredExitCode = 0;
}

// pcall does not swallow Exit: the call inside it still ends the whole chunk.
TEST(ApplicationExit, InsideAProtectedCallStillEndsTheScript) {
    // A log is opened to check that no error line is written.
    ScratchFolder dir;
    // A new host with the exit flag not yet set.
    ScriptHost host;
    // Opening the log must succeed.
    ASSERT_TRUE(host.OpenLog(dir / "setup.log"));
    // Exit is called inside leave, and leave is called through pcall.
    ASSERT_EQ(0, host.Run("local function leave() Application.Exit(5) end\n"
                          "local ok, message = pcall(leave)\n"
                          "caught = message\n"
                          "after = true\n"));
    // The exit code was still stored.
    EXPECT_EQ(5, g_nStoredExitCode);
    // Even the line right after the pcall does not run.
    EXPECT_TRUE(host.IsNil("caught")) << "the line after the protected call is not run";
    // Later lines stay unrun too.
    EXPECT_TRUE(host.IsNil("after"));
    // The pending log text is flushed to the file before it is read.
    host.Runtime().m_SetupLog.Flush();
    // The log must not contain "(-1)"; the expected-message text treats that as the script-error
    // line.
    EXPECT_EQ(std::string::npos, ReadFile(dir / "setup.log").find("(-1)")) << "no script error is reported";

    // a loop that keeps catching the exit ends at its next turn
    ScriptHost loop;
    // The while loop would never end on its own; Exit is what ends it.
    ASSERT_EQ(0, loop.Run("n = 0\nwhile true do n = n + 1 pcall(Application.Exit, 6) end\n"));
    // n is 1, so the loop stopped before its second increment.
    EXPECT_EQ(1, loop.Number("n"));
    // The argument given through pcall is stored as the exit code.
    EXPECT_EQ(6, g_nStoredExitCode);
    // The shared global is reset again.
    g_nStoredExitCode = 0;
}

// ExitScript ends only the chunk that is running. It does not set the exit flag, touch the exit
// code or change the last error.
TEST(ApplicationExitScript, EndsOnlyTheRunningChunk) {
    // A new host for this test.
    ScriptHost host;
    // The last error is set to 77 first, to show that ExitScript leaves it alone.
    ASSERT_EQ(0, host.Run("Application.SetLastError(77)\nbefore = true\nApplication.ExitScript()\nafter = true\n"));
    EXPECT_TRUE(host.Bool("before"));
    EXPECT_TRUE(host.IsNil("after"));
    // The exit flag stays clear, unlike after Exit.
    EXPECT_FALSE(host.Runtime().m_bExitRequested);
    // The exit code keeps its reset value.
    EXPECT_EQ(0, g_nStoredExitCode);
    // the next chunk runs, and the last error was not touched
    ASSERT_EQ(0, host.Run("later = true\nlastError = Application.GetLastError()\n"));
    // The later chunk ran.
    EXPECT_TRUE(host.Bool("later"));
    // 77 survived both ExitScript and the start of a new chunk.
    EXPECT_EQ(77, host.Number("lastError"));
}

// ---------------------------------------------------------------------------
// Sleep

TEST(ApplicationSleep, DispatchesWaitingMessagesButDropsMouseInput) {
    // The window belongs to this thread, so posts to it wait in the queue that Sleep pumps.
    RecorderWindow recorder;
    // No status window is needed; Sleep works on the thread's own queue.
    ScriptHost host;
    ::PostMessageA(recorder.Hwnd(), WM_APP + 1, 0, 0);
    ::PostMessageA(recorder.Hwnd(), WM_MOUSEMOVE, 0, 0);
    ::PostMessageA(recorder.Hwnd(), WM_LBUTTONDOWN, 0, 0);
    ::PostMessageA(recorder.Hwnd(), WM_LBUTTONUP, 0, 0);
    ::PostMessageA(recorder.Hwnd(), WM_APP + 2, 0, 0);
    // Taken just before the run, to measure how long Sleep waited.
    const DWORD start = ::timeGetTime();
    // Sleep also resets the last error, which was set to 3.
    ASSERT_EQ(0, host.Run("Application.SetLastError(3)\nApplication.Sleep(30)\nlastError = Application.GetLastError()\n"));
    // The elapsed time must be greater than 30, not just equal to it.
    EXPECT_GT(::timeGetTime() - start, 30u) << "waits more than the time asked for";
    // The 3 set before Sleep was reset.
    EXPECT_EQ(0, host.Number("lastError"));
    // Only the two WM_APP messages were dispatched, in the order they were posted. The mouse
    // messages never reached the window procedure.
    EXPECT_EQ((std::vector<UINT>{WM_APP + 1, WM_APP + 2}), recorder.others);
    // Used to look for anything left in the queue.
    MSG msg;
    // An empty queue shows the mouse messages were taken off it without being dispatched.
    EXPECT_FALSE(::PeekMessageA(&msg, recorder.Hwnd(), 0, 0, PM_REMOVE)) << "the mouse messages were taken and dropped";
}

// Zero, negative and non-numeric waits return at once without a script error, and a WM_QUIT
// already waiting is left in the queue.
TEST(ApplicationSleep, ShortAndNegativeWaitsReturnAndKeepAQuitRequest) {
    // No window; the check is on the thread's queue.
    ScriptHost host;
    ::PostQuitMessage(3);
    // 'x' shows that a non-numeric wait is accepted without an error.
    ASSERT_EQ(0, host.Run("Application.Sleep(0)\nApplication.Sleep(-100)\nApplication.Sleep('x')\ndone = true\n"));
    // The last line ran.
    EXPECT_TRUE(host.Bool("done"));
    // the quit request is still there for the message loop that waits for it
    MSG msg;
    // The quit message must still be in the queue after the three calls to Sleep.
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // The message found is the quit request.
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
    // It still carries the exit code 3 given to PostQuitMessage.
    EXPECT_EQ(3u, msg.wParam);
}

// ---------------------------------------------------------------------------
// Script files from disk

TEST(ApplicationRunScriptFile, ReportsOnlyThroughTheLastError) {
    // All the script files for the cases below go in this folder.
    ScratchFolder dir;
    // Adds one to a global each time it runs, so repeat runs can be counted.
    kztest::WriteFile(dir / "good.lua", "fromFile = (fromFile or 0) + 1\n");
    kztest::WriteFile(dir / "broken.lua", "partly = true\nlocal t = nil\nt.x = 1\n");
    // Cannot be compiled.
    kztest::WriteFile(dir / "syntax.lua", "local = 1\n");
    // Ends itself with ExitScript halfway through.
    kztest::WriteFile(dir / "leaves.lua", "early = true\nApplication.ExitScript()\nlate = true\n");
    // Each case has an optional setup line, the file to run and the expected last error.
    struct Case {
        // Run before the call, for example to remove or replace dofile.
        const char* setup;
        // The file to run.
        std::string file;
        // The code the action leaves behind.
        int lastError;
    } cases[] = {
        {"", dir / "good.lua", 0},
        {"", dir / "missing.lua", 1000},
        {"", dir / "broken.lua", 2901},
        {"", dir / "syntax.lua", 2901},
        {"", dir / "leaves.lua", 0},
        {"dofile = nil", dir / "good.lua", 2900},
        {"dofile = 'not a function'", dir / "good.lua", 2900},
    };
    // Each case gets its own host, but all cases write to the same log path in the same folder.
    for (const Case& c : cases) {
        ScriptHost host;
        // Opened again for each case on the same path.
        ASSERT_TRUE(host.OpenLog(dir / "setup.log"));
        // The caller keeps going, whether the file was run, was missing, failed to run or could
        // not be run.
        ASSERT_EQ(0, host.Run(std::string(c.setup) + "\nApplication.RunScriptFile(" + LuaQuote(c.file) +
                              ")\nlastError = Application.GetLastError()\nafter = true\n"))
            << c.file;
        // A missing file gives 1000, a runtime or syntax error gives 2901, and a dofile that is
        // nil or not a function gives 2900. A file that ends itself with ExitScript gives 0.
        EXPECT_EQ(c.lastError, host.Number("lastError")) << c.file << " " << c.setup;
        // The line after the call always runs.
        EXPECT_TRUE(host.Bool("after")) << "the caller goes on";
        // Flushed so the file on disk can be searched.
        host.Runtime().m_SetupLog.Flush();
        // Errors inside the file show up only as the last error, never as a logged script error.
        EXPECT_EQ(std::string::npos, ReadFile(dir / "setup.log").find("(-1)"))
            << c.file << ": errors inside the file are not reported";
    }
    // A single host runs good.lua twice, then broken.lua, then leaves.lua.
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Application.RunScriptFile(" + LuaQuote(dir / "good.lua") + ")\nApplication.RunScriptFile(" +
                          LuaQuote(dir / "good.lua") + ")\nApplication.RunScriptFile(" + LuaQuote(dir / "broken.lua") +
                          ")\nApplication.RunScriptFile(" + LuaQuote(dir / "leaves.lua") + ")\n"));
    // The counter reaches 2, so the second call ran the file again.
    EXPECT_EQ(2, host.Number("fromFile")) << "dofile runs the file every time";
    // broken.lua ran up to its failing line.
    EXPECT_TRUE(host.Bool("partly"));
    // leaves.lua ran up to its ExitScript.
    EXPECT_TRUE(host.Bool("early"));
    // ExitScript ended only leaves.lua.
    EXPECT_TRUE(host.IsNil("late"));
    // Running nested files leaves the host's current script name as the name of the outer chunk.
    EXPECT_EQ("test.lua", host.Runtime().m_strCurrentScriptName) << "the current script name is kept";
}

// LoadScript checks that the file exists and then calls the script's global require with the path.
// What require does decides the outcome.
TEST(ApplicationLoadScript, CallsTheScriptsRequireWithThePath) {
    // Folder for the module file.
    ScratchFolder dir;
    // The file that exists.
    const std::string file = dir / "module.lua";
    // A module file with only a comment in it.
    kztest::WriteFile(file, "-- a module\n");
    // Each case gives the require to install, the path to load and the expected last error.
    struct Case {
        // Lua source that is assigned to the global require.
        const char* require;
        // The path handed to LoadScript.
        std::string file;
        // The code the action leaves behind.
        int lastError;
    } cases[] = {
        {"function(path) seen = path end", file, 0},
        {"function(path) seen = path; error('no such module') end", file, 2901},
        {"function(path) seen = path end", dir / "missing.lua", 1000},
        {"nil", file, 2900},
        {"42", file, 2900},
    };
    // Each case gets its own host.
    for (const Case& c : cases) {
        ScriptHost host;
        // require is replaced before LoadScript runs.
        ASSERT_EQ(0, host.Run(std::string("require = ") + c.require + "\nApplication.LoadScript(" + LuaQuote(c.file) +
                              ")\nlastError = Application.GetLastError()\n"))
            << c.require;
        // A require that raises an error gives 2901. A missing file gives 1000 before require is
        // called. A require that is not a function gives 2900.
        EXPECT_EQ(c.lastError, host.Number("lastError")) << c.require << " " << c.file;
        // In the 0 and 2901 cases require was called with the exact path LoadScript received.
        if (c.lastError == 0 || c.lastError == 2901) {
            // The path seen by require must match the path given.
            EXPECT_EQ(c.file, host.String("seen"));
        }
        // For a missing file, the existence check comes first.
        if (c.lastError == 1000) {
            // require was never called.
            EXPECT_TRUE(host.IsNil("seen")) << "a missing file is not handed to require";
        }
    }
}

// With the engine's own require, a second LoadScript of the same file does not run it again.
// RunScriptFile runs it anyway.
TEST(ApplicationLoadScript, TheEnginesRequireRunsAFileOnce) {
    // Folder for the two module files.
    ScratchFolder dir;
    // A module that counts how many times it runs.
    const std::string file = dir / "module.lua";
    // A module that fails partway through.
    const std::string broken = dir / "broken.module.lua";
    // Adds one to loads each time it runs.
    kztest::WriteFile(file, "loads = (loads or 0) + 1\n");
    kztest::WriteFile(broken, "brokenRuns = (brokenRuns or 0) + 1\nlocal t = nil\nt.x = 1\n");
    // A new host with the engine's own require.
    ScriptHost host;
    // Loads the file twice, then runs it through RunScriptFile, then loads the broken module.
    ASSERT_EQ(0, host.Run("Application.LoadScript(" + LuaQuote(file) + ")\n"
                          "first = Application.GetLastError()\n"
                          "Application.LoadScript(" + LuaQuote(file) + ")\n"
                          "second = Application.GetLastError()\n"
                          "afterLoads = loads\n"
                          "Application.RunScriptFile(" + LuaQuote(file) + ")\n"
                          "Application.LoadScript(" + LuaQuote(broken) + ")\n"
                          "failed = Application.GetLastError()\n"));
    // The first load succeeds.
    EXPECT_EQ(0, host.Number("first"));
    // The second load also reports 0.
    EXPECT_EQ(0, host.Number("second"));
    // Still 1 after the second LoadScript.
    EXPECT_EQ(1, host.Number("afterLoads")) << "a file already loaded is not run again";
    // The RunScriptFile call added the second run.
    EXPECT_EQ(2, host.Number("loads")) << "dofile runs it regardless";
    // An error inside the module gives 2901.
    EXPECT_EQ(2901, host.Number("failed"));
    // The broken module ran once, up to its failing line.
    EXPECT_EQ(1, host.Number("brokenRuns"));
}

// ---------------------------------------------------------------------------
// Last error and setup log

TEST(ApplicationLastError, NonZeroCodesAreLoggedWithTheScriptLocation) {
    // Folder for the log.
    ScratchFolder dir;
    // The log file.
    const std::string path = dir / "setup.log";
    // A new host for this test.
    ScriptHost host;
    // Opening the log must succeed.
    ASSERT_TRUE(host.OpenLog(path));
    // The second argument to Run sets the script name that error lines show. 0 writes nothing, 2.7
    // is truncated to 2, -5 is logged, and ResetLastError writes nothing.
    ASSERT_EQ(0, host.Run("Application.SetLastError(0)\n"
                          "zero = Application.GetLastError()\n"
                          "Application.SetLastError(1000)\n"
                          "a = Application.GetLastError()\n"
                          "b = Application.GetLastError()\n"
                          "Application.SetLastError(2.7)\n"
                          "c = Application.GetLastError()\n"
                          "Application.SetLastError(-5)\n"
                          "Application.ResetLastError()\n"
                          "d = Application.GetLastError()\n"
                          "Application.WriteToLogFile('end\\r\\n')\n",
                          "bootstrapper_main.lua"));
    // 0 can be set and read back.
    EXPECT_EQ(0, host.Number("zero"));
    // 1000 reads back.
    EXPECT_EQ(1000, host.Number("a"));
    // GetLastError does not clear the code.
    EXPECT_EQ(1000, host.Number("b")) << "reading does not reset it";
    // 2.7 was truncated to 2.
    EXPECT_EQ(2, host.Number("c"));
    // ResetLastError set the code to 0.
    EXPECT_EQ(0, host.Number("d"));
    // The whole log is read at once.
    const std::string log = ReadFile(path);
    // Exactly three error lines (1000, 2 and -5) in the order they were set, each naming
    // bootstrapper_main.lua, then the 'end' line.
    EXPECT_TRUE(std::regex_match(log, std::regex(kStamp + "Error\t\tScript: bootstrapper_main\\.lua,  \\(1000\\)\r\n" +
                                                 kStamp + "Error\t\tScript: bootstrapper_main\\.lua,  \\(2\\)\r\n" +
                                                 kStamp + "Error\t\tScript: bootstrapper_main\\.lua,  \\(-5\\)\r\n" +
                                                 kStamp + "end\r\n")))
        << log;
}

// Actions report their codes by calling the functions that Application.SetLastError and
// ResetLastError hold at that moment.
TEST(ApplicationLastError, ActionsReportThroughTheScriptVisibleFunctions) {
    // what the script put in place of Application.SetLastError and
    // ResetLastError receives (or, when nothing is there, loses) every report
    const std::string recorder =
        "seen = ''\nlocal real = Application.SetLastError\n"
        "Application.SetLastError = function(code) seen = seen .. code .. ',' real(code) end\n";
    // A setup line, an action, the last error expected after it, the codes the wrapper saw, and
    // whether the code was logged.
    struct Case {
        // Changes or removes the reporting functions before the action runs.
        std::string setup;
        // The action to run. The host has no window, so Hide, SetTitle, Show and SetMessage all
        // fail with their codes.
        const char* call;
        // The code GetLastError returns afterwards.
        int lastError;
        // The codes the recorder wrapper wrote, each followed by a comma.
        const char* seen;
        bool logged;  // the action's code has its line in the setup log
    } cases[] = {
        {"Application.SetLastError = nil", "Application.Hide()", 0, "", false},
        {"Application.SetLastError = 'not a function'", "Application.SetTitle('x')", 0, "", false},
        {"Application.SetLastError = nil Application.ResetLastError = nil", "Application.Hide()", 5, "", false},
        {"Application.SetLastError = function() error('refused') end", "Application.Show()", 0, "", false},
        {recorder, "Application.Hide()", 1401, "1401,", true},
        {recorder, "Application.SetMessage('x')", 1405, "1405,", true},
        {recorder, "Application.ShowCancelButton(true)", 0, "0,", false},
        {recorder, "Application.RunScriptFile('C:\\no such folder\\x.lua')", 1000, "1000,", true},
    };
    // Each case gets its own folder and log.
    for (const Case& c : cases) {
        // The folder and its log are removed after each case.
        ScratchFolder dir;
        // A new host with no window.
        ScriptHost host;
        // Opening the log must succeed.
        ASSERT_TRUE(host.OpenLog(dir / "setup.log"));
        // Every case starts from a logged 5. With SetLastError missing, the action still resets to
        // 0 through ResetLastError. With both missing, the 5 stays. A SetLastError that raises an
        // error is ignored.
        ASSERT_EQ(0, host.Run("Application.SetLastError(5)\n" + c.setup + "\n" + c.call +
                              "\nlastError = Application.GetLastError()\nafter = true\n"))
            << c.setup << " / " << c.call;
        // A missing or failing reporting function never becomes a script error.
        EXPECT_TRUE(host.Bool("after")) << c.setup << " / " << c.call << ": no script error";
        // Compared with the table's expected code.
        EXPECT_EQ(c.lastError, host.Number("lastError")) << c.setup << " / " << c.call;
        // The wrapper saw the failure code alone, or 0 for ShowCancelButton. A reset does not go
        // through SetLastError.
        EXPECT_EQ(c.seen, host.String("seen")) << c.setup << " / " << c.call;
        // Flushed before the log is read.
        host.Runtime().m_SetupLog.Flush();
        // The log is read after the flush.
        const std::string log = ReadFile(dir / "setup.log");
        // The starting SetLastError(5) is always logged.
        EXPECT_NE(std::string::npos, log.find("(5)\r\n")) << log;
        // Only codes other than 0 and the starting 5 are checked for a log line.
        if (c.lastError != 0 && c.lastError != 5) {
            // A code is logged only when it reached the real SetLastError.
            EXPECT_EQ(c.logged, log.find("(" + std::to_string(c.lastError) + ")\r\n") != std::string::npos)
                << c.setup << " / " << c.call << "\n" << log;
        }
        // A broken reporting function never leads to a "(-1)" line.
        EXPECT_EQ(std::string::npos, log.find("(-1)")) << c.setup << " / " << c.call << "\n" << log;
    }
}

// Once trace mode has been on, error lines add the number and trimmed text of the last traced
// line. That location stays after tracing is turned off.
TEST(ApplicationLastError, CarriesTheLastTracedLineOnceTraceModeWasOn) {
    // Folder for the log.
    ScratchFolder dir;
    // The log file.
    const std::string path = dir / "setup.log";
    // A new host for this test.
    ScriptHost host;
    // Opening the log must succeed.
    ASSERT_TRUE(host.OpenLog(path));
    ASSERT_EQ(0, host.Run("Debug.SetTraceMode(true)\r\n"
                          "  Application.SetLastError(1027)  \r\n"
                          "Debug.SetTraceMode(false)\r\n"
                          "Application.SetLastError(1028)\r\n"
                          "Application.WriteToLogFile('end\\r\\n')\r\n"));
    // The log is read after the run.
    const std::string log = ReadFile(path);
    EXPECT_NE(std::string::npos, log.find("Error\t\tScript: test.lua, [2]: Application.SetLastError(1027) (1027)\r\n"))
        << log;
    // tracing is off again: the location stays the line traced last
    EXPECT_NE(std::string::npos, log.find("Error\t\tScript: test.lua, [3]: Debug.SetTraceMode(false) (1028)\r\n"))
        << log;
}

// A stamped write resets the last error and is flushed before the action returns. An explicit
// false writes the text raw, and EnableLog(false) stops both writes and error lines.
TEST(ApplicationLog, WriteToLogFileAndEnableLog) {
    // Folder for the log.
    ScratchFolder dir;
    // The log file.
    const std::string path = dir / "setup.log";
    // A new host for this test.
    ScriptHost host;
    // Opening the log must succeed.
    ASSERT_TRUE(host.OpenLog(path));
    // The 9 gets logged, and then WriteToLogFile resets the last error.
    ASSERT_EQ(0, host.Run("Application.SetLastError(9)\n"
                          "Application.WriteToLogFile('Notice\\tstamped\\r\\n')\n"
                          "a = Application.GetLastError()\n"));
    // The write left a last error of 0.
    EXPECT_EQ(0, host.Number("a"));
    // flushed at once: the file holds the line when the action returns
    EXPECT_TRUE(std::regex_match(ReadFile(path), std::regex(kStamp + "Error\t\tScript: test\\.lua,  \\(9\\)\r\n" +
                                                            kStamp + "Notice\tstamped\r\n")))
        << ReadFile(path);

    // false writes raw text with no stamp and no added line break, while 0 and true both give
    // stamped lines. A number argument is written as its text.
    ASSERT_EQ(0, host.Run("Application.WriteToLogFile('raw|', false)\n"
                          "Application.WriteToLogFile('zero\\r\\n', 0)\n"
                          "Application.WriteToLogFile('true\\r\\n', true)\n"
                          "Application.WriteToLogFile(42)\n"));
    // The whole log after the second run.
    const std::string text = ReadFile(path);
    // 'raw|' is followed directly by the stamp of the next line, and '42' ends the file with no
    // line break.
    EXPECT_TRUE(std::regex_match(text, std::regex("[\\s\\S]*\r\nraw\\|" + kStamp + "zero\r\n" + kStamp + "true\r\n" + kStamp +
                                                  "42")))
        << text;

    // While the log is disabled, neither writes nor the 1000 error line reach the file.
    ASSERT_EQ(0, host.Run("Application.EnableLog(false)\n"
                          "Application.WriteToLogFile('hidden\\r\\n')\n"
                          "Application.WriteToLogFile('hidden raw', false)\n"
                          "Application.SetLastError(1000)\n"
                          "Application.EnableLog(true)\n"
                          "Application.WriteToLogFile('back\\r\\n')\n"));
    // The whole log after the third run.
    const std::string after = ReadFile(path);
    // Neither write made while the log was off appears.
    EXPECT_EQ(std::string::npos, after.find("hidden"));
    // The error set while the log was off was not logged.
    EXPECT_EQ(std::string::npos, after.find("(1000)"));
    // 'back' follows '42' directly, so nothing was written in between.
    EXPECT_TRUE(std::regex_match(after, std::regex("[\\s\\S]*42" + kStamp + "back\r\n"))) << after;
}

// Without an open log, writes and error codes leave nothing pending, but the last error is still
// kept.
TEST(ApplicationLog, WithoutALogNothingIsWritten) {
    // No log is opened.
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Application.WriteToLogFile('Notice\\tx\\r\\n')\n"
                          "Application.WriteToLogFile('raw', false)\n"
                          "Application.SetLastError(1000)\n"
                          "a = Application.GetLastError()\n"));
    // The code was stored even though nothing was logged.
    EXPECT_EQ(1000, host.Number("a"));
    // Nothing was collected while the log was off.
    EXPECT_EQ("", host.Runtime().m_SetupLog.GetPending());
    // a log enabled by the script without a file only collects lines
    ASSERT_EQ(0, host.Run("Application.EnableLog(true)\nApplication.WriteToLogFile('kept\\r\\n')\n"));
    // The line waits as pending text.
    EXPECT_NE(std::string::npos, host.Runtime().m_SetupLog.GetPending().find("kept\r\n"));
}

// ---------------------------------------------------------------------------
// Language

TEST(ApplicationLanguage, SetLanguageTakesTheLow16BitsOfTheTruncatedNumber) {
    // The argument is truncated, then cut to its low 16 bits. For example 66569 = 65536 + 1033
    // gives 1033, and -1 gives 65535. A numeric string converts, while a non-numeric string or a
    // table gives 0.
    struct Case {
        // The argument text pasted into the call.
        const char* argument;
        // The id GetLanguage must return.
        double expected;
    } cases[] = {
        {"1033", 1033}, {"1033.9", 1033}, {"66569", 1033}, {"-1", 65535},
        {"'1049'", 1049}, {"'not a number'", 0}, {"{}", 0},
    };
    // Each case gets its own host.
    for (const auto& c : cases) {
        ScriptHost host;
        // The last error starts at 4, to show that SetLanguage resets it.
        ASSERT_EQ(0, host.Run(std::string("Application.SetLastError(4)\nApplication.SetLanguage(") + c.argument +
                              ")\nlastError = Application.GetLastError()\nid = Application.GetLanguage()\n"))
            << c.argument;
        // The id comes back through GetLanguage.
        EXPECT_EQ(c.expected, host.Number("id")) << c.argument;
        // SetLanguage never leaves an error, even for a table argument.
        EXPECT_EQ(0, host.Number("lastError")) << c.argument;
    }
}

// Setting the same language again keeps a changed _tblErrorMessages entry. A different language
// rebuilds the table.
TEST(ApplicationLanguage, SwitchingRebuildsTheErrorTableOnlyOnChange) {
    // A new host with no language modules.
    ScriptHost host;
    // Entry 1027 is edited between the two calls with 1033, then 1031 rebuilds the table.
    ASSERT_EQ(0, host.Run("Application.SetLanguage(1033)\n"
                          "first = _tblErrorMessages[1027]\n"
                          "_tblErrorMessages[1027] = 'changed'\n"
                          "Application.SetLanguage(1033)\n"
                          "same = _tblErrorMessages[1027]\n"
                          "Application.SetLanguage(1031)\n"
                          "other = _tblErrorMessages[1027]\n"
                          "text = Application.GetLocalizedString('MSG_CONFIRM')\n"
                          "number = Application.GetLocalizedString(12)\n"));
    // no language modules: every text is its id
    EXPECT_EQ("ERR_USER_ABORTED_OPERATION", host.String("first"));
    // Entry 1027 still holds the edit.
    EXPECT_EQ("changed", host.String("same")) << "the same language rebuilds nothing";
    // The rebuild for 1031 restored the id text.
    EXPECT_EQ("ERR_USER_ABORTED_OPERATION", host.String("other"));
    // An unknown string id comes back as itself.
    EXPECT_EQ("MSG_CONFIRM", host.String("text"));
    // A number id comes back as its text.
    EXPECT_EQ("12", host.String("number"));
}

// ---------------------------------------------------------------------------
// The real status window, driven from a script

class RealStatusWindowTest : public ::testing::Test {
protected:
    // Starts a real status window through ModalStatusWindow and binds a host to it. The exit code
    // is reset because some actions and other tests change that global.
    void SetUp() override {
        g_nStoredExitCode = 0;
        // Owns the status window for the whole test.
        m_run = std::make_unique<kztest::ModalStatusWindow>();
        // The window the host will drive.
        m_window = m_run->Window();
        // Must also be non-null for the setup to go on.
        m_box = m_run->MarkerBox();
        // A failed ASSERT here stops the setup before a host is made for a null window.
        ASSERT_TRUE(m_window != nullptr);
        ASSERT_TRUE(m_box != nullptr);
        // Scripts in this fixture send their messages to the real window.
        m_host = std::make_unique<ScriptHost>(m_window);
    }
    // The host, which holds the window's handle, is released before m_run, which owns the window.
    void TearDown() override {
        // The host goes first.
        m_host.reset();
        // Then the status window.
        m_run.reset();
        // The shared exit code is reset for the next test.
        g_nStoredExitCode = 0;
    }
    // Text of the child control with the given id in the status window.
    std::string Item(int id) { return WindowText(::GetDlgItem(m_window, id)); }

    // Owns the status window and keeps it alive until TearDown.
    std::unique_ptr<kztest::ModalStatusWindow> m_run;
    // The real status window.
    HWND m_window = nullptr;
    // The handle from MarkerBox.
    HWND m_box = nullptr;
    // Made in SetUp, after the window handles have been checked.
    std::unique_ptr<ScriptHost> m_host;
};

// The text and meter actions change the real controls. EnableTextChange's flags cover message,
// status and title, in that order.
TEST_F(RealStatusWindowTest, TextsMeterAndVisibility) {
    // Uses both tables against the same window.
    ASSERT_EQ(0, m_host->Run("Application.SetTitle('My Product Setup')\n"
                             "StatusDlg.SetMessage('Extracting files')\n"
                             "Application.SetStatusText('setup.msi')\n"
                             "StatusDlg.SetMeterRange(0, 1000)\n"
                             "Application.SetMeterPos(500)\n"
                             "pos = StatusDlg.GetMeterPos()\n"
                             "Application.ShowCancelButton(false)\n"
                             "StatusDlg.ShowProgressMeter(false)\n"
                             "lastError = Application.GetLastError()\n"));
    // SetTitle became the window caption.
    EXPECT_EQ("My Product Setup", WindowText(m_window));
    // The message control shows the SetMessage text.
    EXPECT_EQ("Extracting files", Item(IDC_MESSAGE));
    // The status control shows the SetStatusText text.
    EXPECT_EQ("setup.msi", Item(IDC_STATUS));
    // The meter kept the position inside the range 0 to 1000.
    EXPECT_EQ(500, m_host->Number("pos"));
    // ShowCancelButton(false) hid the Cancel button.
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m_window, IDCANCEL)));
    // ShowProgressMeter(false) hid the meter.
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m_window, IDC_METER)));
    // No action left an error.
    EXPECT_EQ(0, m_host->Number("lastError"));

    // Only status text may change between the two EnableTextChange calls.
    ASSERT_EQ(0, m_host->Run("Application.EnableTextChange(false, true, false)\n"
                             "Application.SetMessage('ignored')\n"
                             "Application.SetStatusText('status changes')\n"
                             "StatusDlg.SetTitle('ignored')\n"
                             "Application.EnableTextChange(true, true, true)\n"
                             "Application.Hide()\n"));
    // The title kept its earlier text.
    EXPECT_EQ("My Product Setup", WindowText(m_window));
    // The message kept its earlier text.
    EXPECT_EQ("Extracting files", Item(IDC_MESSAGE));
    // Only the status text changed.
    EXPECT_EQ("status changes", Item(IDC_STATUS));
    // Hide made the whole window invisible.
    EXPECT_FALSE(::IsWindowVisible(m_window));
    // Show brings the window back.
    ASSERT_EQ(0, m_host->Run("StatusDlg.Show()\nhandle = Application.GetWndHandle()\n"));
    // The window is visible again.
    EXPECT_TRUE(::IsWindowVisible(m_window));
    // GetWndHandle returns the real window's handle as a number.
    EXPECT_EQ(static_cast<double>(reinterpret_cast<uintptr_t>(m_window)), m_host->Number("handle"));
}

// The cancel flag is stored by the window and read back through both tables. SetSize moves the
// window's outer size.
TEST_F(RealStatusWindowTest, CancelFlagAndSize) {
    // The flag starts clear, is set, then is cleared.
    ASSERT_EQ(0, m_host->Run("a = Application.IsCancelled()\n"
                             "Application.SetCancelled(true)\n"
                             "b = StatusDlg.IsCancelled()\n"
                             "StatusDlg.SetCancelled(false)\n"
                             "c = Application.IsCancelled()\n"
                             "Application.SetSize()\n"));
    // Clear at the start.
    EXPECT_FALSE(m_host->Bool("a"));
    // SetCancelled(true) was seen through the StatusDlg table.
    EXPECT_TRUE(m_host->Bool("b"));
    // SetCancelled(false) cleared it.
    EXPECT_FALSE(m_host->Bool("c"));
    // the default request is below the window's minimum, which it keeps
    RECT rc;
    ::GetWindowRect(m_window, &rc);
    // 336 wide plus two dialog frames. Because the default request is the minimum, the window
    // keeps that size.
    EXPECT_EQ(2 * ::GetSystemMetrics(SM_CXDLGFRAME) + 336, rc.right - rc.left);
    // 115 high plus the caption and two dialog frames.
    EXPECT_EQ(::GetSystemMetrics(SM_CYCAPTION) + 2 * ::GetSystemMetrics(SM_CYDLGFRAME) + 115, rc.bottom - rc.top);

    // A size above the minimum is taken as the outer window size.
    ASSERT_EQ(0, m_host->Run("Application.SetSize(600, 300)\n"));
    ::GetWindowRect(m_window, &rc);
    // Exactly 600 wide.
    EXPECT_EQ(600, rc.right - rc.left);
    // Exactly 300 high.
    EXPECT_EQ(300, rc.bottom - rc.top);
}

// Minimize and Restore act on the real window.
TEST_F(RealStatusWindowTest, MinimizeAndRestore) {
    // the fatal box disables its owner; a running script's window is enabled
    ::EnableWindow(m_window, TRUE);
    // Minimize makes the window iconic.
    ASSERT_EQ(0, m_host->Run("Application.Minimize()\n"));
    // Iconic after Minimize.
    EXPECT_TRUE(::IsIconic(m_window));
    // Restore returns it from the iconic state.
    ASSERT_EQ(0, m_host->Run("Application.Restore()\n"));
    // No longer iconic.
    EXPECT_FALSE(::IsIconic(m_window));
}

}  // namespace
