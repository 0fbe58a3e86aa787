// The Debug table and the debug window, in the test process: scripts show,
// print to and clear the window, switch tracing, and the test reads the text
// box back through WM_GETTEXT and resizes the window as a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/dialog.h"
#include "app/resource.h"
#include "engine/debug_window.h"
#include "support/process_driver.h"
#include "support/script_host.h"

namespace {

using kztest::ScriptHost;
using kztest::WindowText;

// Called with false, this yields null until a script has run Debug.ShowWindow, as the first test
// checks.
HWND DebugWindow(ScriptHost& host) {
    CDebugWindow* window = host.Runtime().GetDebugWindow(false);
    return window ? window->GetSafeHwnd() : nullptr;
}

// Without a window this returns "<no window>", so a text comparison fails visibly instead of
// matching an empty string.
std::string TextBox(ScriptHost& host) {
    HWND window = DebugWindow(host);
    return window ? WindowText(::GetDlgItem(window, IDC_DEBUG_TEXT)) : std::string("<no window>");
}

// Print, Clear and ShowWindow(false) must leave no window behind. The first ShowWindow() creates a
// visible, topmost, resizable window with no owner, a small icon, a Close button with id IDOK and
// a multiline text box.
TEST(DebugWindow, IsCreatedByShowWindowOnly) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.Print('lost\\r\\n')\nDebug.Clear()\nDebug.ShowWindow(false)\n"));
    EXPECT_EQ(nullptr, DebugWindow(host)) << "printing, clearing and hiding create nothing";

    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\n"));
    HWND window = DebugWindow(host);
    ASSERT_TRUE(window != nullptr);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ("Debug", WindowText(window));
    EXPECT_EQ("", TextBox(host)) << "what was printed before the window existed is lost";
    EXPECT_TRUE(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(::GetWindowLongA(window, GWL_STYLE) & WS_THICKFRAME);
    EXPECT_EQ(nullptr, ::GetWindow(window, GW_OWNER)) << "a window of its own, not owned by the status window";
    EXPECT_TRUE(::SendMessageA(window, WM_GETICON, ICON_SMALL, 0) != 0);
    HWND close = ::GetDlgItem(window, IDOK);
    ASSERT_TRUE(close != nullptr);
    EXPECT_EQ("Close", WindowText(close));
    EXPECT_TRUE(::GetWindowLongA(::GetDlgItem(window, IDC_DEBUG_TEXT), GWL_STYLE) & ES_MULTILINE);

    // later calls show and hide the same window
    ASSERT_EQ(0, host.Run("Debug.ShowWindow(false)\n"));
    EXPECT_FALSE(::IsWindowVisible(window));
    ASSERT_EQ(0, host.Run("Debug.ShowWindow(0)\n"));
    // 0 counts as true in Lua, so ShowWindow(0) shows the window again. It is the same HWND as
    // before.
    EXPECT_TRUE(::IsWindowVisible(window)) << "a non-boolean argument counts as true";
    EXPECT_EQ(window, DebugWindow(host));
}

TEST(DebugWindow, PrintAppendsClearEmpties) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.ShowWindow(true)\n"
                          "Debug.Print('one')\n"
                          "Debug.Print(' two\\r\\n')\n"
                          "Debug.Print(3)\n"
                          "Debug.Print(nil)\n"
                          "Debug.Print()\n"
                          "Debug.Print(true)\n"
                          "Debug.Print(setmetatable({}, {__tostring = function() return '<obj>' end}))\n"
                          "lastError = Application.GetLastError()\n"));
    // Print adds no separator or newline. nil and no argument print nothing, numbers and booleans
    // are converted, and a __tostring metamethod is used.
    EXPECT_EQ("one two\r\n3true<obj>", TextBox(host));
    ASSERT_EQ(0, host.Run("Debug.Clear()\n"));
    EXPECT_EQ("", TextBox(host));

    // printing into the hidden window keeps the text for the next showing
    ASSERT_EQ(0, host.Run("Debug.ShowWindow(false)\nDebug.Print('while hidden\\r\\n')\n"));
    EXPECT_FALSE(::IsWindowVisible(DebugWindow(host)));
    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\n"));
    EXPECT_EQ("while hidden\r\n", TextBox(host));
}

TEST(DebugWindow, PrintShowsWhatTostringShows) {
    // every kind of value, each printed alone and compared with the script's
    // own conversion of the same value
    const char* values[] = {
        "'text'", "0", "-0", "12.5", "1e300 * 10", "-(1e300 * 10)", "2^53", "1/3", "true", "false",
        "{}", "print", "function() end", "coroutine.create(function() end)", "io.stdout",
        "setmetatable({}, {__tostring = function() return 'shown' end})",
    };
    // Each value gets a fresh host, so the text box holds only that value. The comparison is with
    // the script's own tostring, so values whose text carries an address still match.
    for (const char* value : values) {
        ScriptHost host;
        ASSERT_EQ(0, host.Run(std::string("Debug.ShowWindow()\nlocal v = ") + value +
                              "\nDebug.Print(v)\nexpected = tostring(v)\n"))
            << value;
        EXPECT_EQ(host.String("expected"), TextBox(host)) << value;
    }
}

TEST(DebugWindow, HoldsMoreThanTheDefaultTextLimit) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\n"
                          "local line = string.rep('x', 99) .. '\\r\\n'\n"
                          "for i = 1, 400 do Debug.Print(line) end\n"));
    // 400 lines of 99 'x' plus CRLF make 400 × 101 = 40400 characters, all still held by the text
    // box.
    EXPECT_EQ(400u * 101u, static_cast<size_t>(::GetWindowTextLengthA(::GetDlgItem(DebugWindow(host), IDC_DEBUG_TEXT))));
}

TEST(DebugWindow, CloseEnterAndEscapeOnlyHide) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\nDebug.Print('kept')\n"));
    HWND window = DebugWindow(host);
    ASSERT_TRUE(window != nullptr);
    // The window is shown again before each command. IDOK goes through a real button click, and
    // IDCANCEL is sent as a WM_COMMAND. Each must leave the window existing but hidden.
    for (int command : {IDOK, IDCANCEL}) {
        ::ShowWindow(window, SW_SHOW);
        if (command == IDOK) {
            kztest::ClickButton(window, IDOK);
        } else {
            ::SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        EXPECT_TRUE(::IsWindow(window)) << command;
        EXPECT_FALSE(::IsWindowVisible(window)) << command;
    }
    EXPECT_EQ("kept", TextBox(host));
}

TEST(DebugWindow, EnterAndEscapeKeysInTheTextBoxHide) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\nDebug.Print('kept')\n"));
    HWND window = DebugWindow(host);
    ASSERT_TRUE(window != nullptr);
    HWND text = ::GetDlgItem(window, IDC_DEBUG_TEXT);
    // Escape and Enter are posted to the text box as a keydown, char and keyup sequence. The loop
    // pumps up to 50 times until the window hides.
    for (WPARAM key : {static_cast<WPARAM>(VK_ESCAPE), static_cast<WPARAM>(VK_RETURN)}) {
        ::ShowWindow(window, SW_SHOW);
        ::SetFocus(text);
        ::PostMessageA(text, WM_KEYDOWN, key, 1);
        ::PostMessageA(text, WM_CHAR, key, 1);
        ::PostMessageA(text, WM_KEYUP, key, 0xC0000001);
        // the keys reach the window through the runtime's own message pump
        for (int i = 0; i < 50 && ::IsWindowVisible(window); ++i) PumpWaitingMessages();
        EXPECT_TRUE(::IsWindow(window)) << key;
        EXPECT_FALSE(::IsWindowVisible(window)) << key;
    }
    EXPECT_EQ("kept", TextBox(host)) << "the keys change no text";
}

// The host is scoped to the braces, so its runtime is destroyed before the final check. The window
// must be gone with it.
TEST(DebugWindow, IsDestroyedWithTheRuntime) {
    HWND window = nullptr;
    {
        ScriptHost host;
        ASSERT_EQ(0, host.Run("Debug.ShowWindow()\n"));
        window = DebugWindow(host);
        ASSERT_TRUE(window != nullptr);
    }
    EXPECT_FALSE(::IsWindow(window));
}

TEST(DebugWindow, LayoutFollowsTheSizeAndKeepsTheMinimum) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\n"));
    HWND window = DebugWindow(host);
    ASSERT_TRUE(window != nullptr);
    HWND text = ::GetDlgItem(window, IDC_DEBUG_TEXT);
    HWND close = ::GetDlgItem(window, IDOK);
    // Maps a child's screen rectangle into the debug window's client coordinates, so the margins
    // can be compared directly.
    auto child = [window](HWND item) {
        RECT rc;
        ::GetWindowRect(item, &rc);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rc), 2);
        return rc;
    };
    auto client = [window] {
        RECT rc;
        ::GetClientRect(window, &rc);
        return rc;
    };
    // The margins and gap are measured once at the start. Each size below must keep them.
    const RECT client0 = client(), text0 = child(text), close0 = child(close);
    const int rightMargin = client0.right - text0.right;
    const int gap = close0.top - text0.bottom;
    const int bottomMargin = client0.bottom - close0.bottom;
    ASSERT_GT(gap, 0);

    RECT outer;
    ::GetWindowRect(window, &outer);
    // Both sizes are set from the original outer size: 120 pixels larger, then 60 smaller. The
    // text box keeps its left and top and stretches. The Close button keeps its left edge and
    // width and moves down with the bottom edge.
    for (int grow : {120, -60}) {
        ::SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + grow, outer.bottom - outer.top + grow,
                       SWP_NOMOVE | SWP_NOZORDER);
        const RECT c = client(), t = child(text), b = child(close);
        EXPECT_EQ(text0.left, t.left) << grow;
        EXPECT_EQ(text0.top, t.top) << grow;
        EXPECT_EQ(rightMargin, c.right - t.right) << grow;
        EXPECT_EQ(gap, b.top - t.bottom) << grow;
        EXPECT_EQ(bottomMargin, c.bottom - b.bottom) << grow;
        EXPECT_EQ(close0.left, b.left) << grow << ": the Close button keeps its horizontal place";
        EXPECT_EQ(close0.right - close0.left, b.right - b.left) << grow;
    }

    // never smaller than 150 by 250 pixels
    ::SetWindowPos(window, nullptr, 0, 0, 60, 80, SWP_NOMOVE | SWP_NOZORDER);
    RECT small;
    ::GetWindowRect(window, &small);
    // Asking for 60 by 80 is clamped up to the minimum track size, which WM_GETMINMAXINFO reports
    // as 150 by 250.
    EXPECT_EQ(CDebugWindow::kMinTrackWidth, small.right - small.left);
    EXPECT_EQ(CDebugWindow::kMinTrackHeight, small.bottom - small.top);
    MINMAXINFO info{};
    ::SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(150, info.ptMinTrackSize.x);
    EXPECT_EQ(250, info.ptMinTrackSize.y);
    // at the minimum the text box shrinks but never gets a negative size
    const RECT t = child(text);
    EXPECT_GE(t.right - t.left, 0);
    EXPECT_GE(t.bottom - t.top, 0);

    // minimizing leaves the layout alone
    const RECT beforeMinimize = child(close);
    ::ShowWindow(window, SW_MINIMIZE);
    ::ShowWindow(window, SW_RESTORE);
    // Minimizing and restoring must not move the Close button, which means a minimize-time size is
    // not applied to the layout.
    EXPECT_EQ(beforeMinimize.top, child(close).top);
}

// Each case first sets the opposite state, so a call that changed nothing would fail. No argument,
// 0 and '' turn tracing on, while false and nil turn it off. GetTraceMode always returns a
// boolean, and a fresh host starts with tracing off.
TEST(DebugTrace, SwitchFollowsTheScriptsTruthValues) {
    struct Case {
        const char* call;
        bool expected;
    } cases[] = {
        {"Debug.SetTraceMode()", true},       {"Debug.SetTraceMode(true)", true},
        {"Debug.SetTraceMode(0)", true},      {"Debug.SetTraceMode('')", true},
        {"Debug.SetTraceMode(false)", false}, {"Debug.SetTraceMode(nil)", false},
    };
    for (const auto& c : cases) {
        ScriptHost host;
        // start from the opposite state
        ASSERT_EQ(0, host.Run(std::string("Debug.SetTraceMode(") + (c.expected ? "false" : "true") + ")\n" + c.call +
                              "\nmode = Debug.GetTraceMode()\nkind = type(mode)\nDebug.SetTraceMode(false)\n"))
            << c.call;
        EXPECT_EQ(c.expected, host.Bool("mode")) << c.call;
        EXPECT_EQ("boolean", host.String("kind"));
    }
    ScriptHost fresh;
    ASSERT_EQ(0, fresh.Run("mode = Debug.GetTraceMode()\n"));
    EXPECT_FALSE(fresh.Bool("mode")) << "tracing starts off";
}

TEST(DebugTrace, EveryLineAndLocationGoesToTheTextBox) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\r\n"
                          "Debug.SetTraceMode(true)\r\n"
                          "local a = 1\r\n"
                          "\r\n"
                          "   local b = a + 1   \r\n"
                          "Debug.SetTraceMode(false)\r\n"
                          "local c = 3\r\n",
                          "bootstrapper_main.lua"));
    EXPECT_EQ("*** LOCATION: bootstrapper_main.lua\r\n"
              "[3]: local a = 1\r\n"
              "[5]: local b = a + 1\r\n"
              "[6]: Debug.SetTraceMode(false)\r\n",
              TextBox(host));
    // a chunk that starts while tracing is on begins with an empty line and
    // announces its location again
    ASSERT_EQ(0, host.Run("Debug.Clear()\r\nDebug.SetTraceMode()\r\n", "first.lua"));
    ASSERT_EQ(0, host.Run("x = 1\r\nDebug.SetTraceMode(false)\r\n", "second.lua"));
    EXPECT_EQ("\r\n*** LOCATION: second.lua\r\n[1]: x = 1\r\n[2]: Debug.SetTraceMode(false)\r\n", TextBox(host));
}

// Debug.Clear empties the box first. With tracing on, each nonzero SetLastError adds a TRACE line
// quoting _tblErrorMessages[code]. A code with no entry, or a _tblErrorMessages that is not a
// table, quotes an empty string. 0 adds no TRACE line.
TEST(DebugTrace, NonZeroLastErrorsPrintATraceLine) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Debug.ShowWindow()\r\n"
                          "_tblErrorMessages = {[1027] = 'Operation aborted by user.'}\r\n"
                          "Debug.SetTraceMode(true)\r\n"
                          "Debug.Clear()\r\n"
                          "Application.SetLastError(1027)\r\n"
                          "Application.SetLastError(0)\r\n"
                          "Application.SetLastError(4242)\r\n"
                          "_tblErrorMessages = 'not a table'\r\n"
                          "Application.SetLastError(1027)\r\n"
                          "Debug.SetTraceMode(false)\r\n"));
    const std::string text = TextBox(host);
    EXPECT_NE(std::string::npos, text.find("[5]: Application.SetLastError(1027)\r\n"
                                           "TRACE: LastError = 1027 (\"Operation aborted by user.\")\r\n"
                                           "[6]: Application.SetLastError(0)\r\n"
                                           "[7]: Application.SetLastError(4242)\r\n"
                                           "TRACE: LastError = 4242 (\"\")\r\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("[9]: Application.SetLastError(1027)\r\nTRACE: LastError = 1027 (\"\")\r\n"))
        << text;
}

TEST(DebugContext, EventContextAndSyntaxErrorString) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("context = Debug.GetEventContext()\n"
                          "local function where(...) return Debug.GetSyntaxErrorString(unpack(arg)) end\n"
                          "\n"
                          "plain = where()\n"
                          "given = where('Bad value.')\n"
                          "number = where(12)\n",
                          "Screen > On Start.lua"));
    EXPECT_EQ("Screen > On Start.lua", host.String("context"));
    EXPECT_EQ("On Start.lua, Line 2: Unknown error.", host.String("plain"))
        << "the line is the current line: the function's own line";
    EXPECT_EQ("On Start.lua, Line 2: Bad value.", host.String("given"));
    EXPECT_EQ("On Start.lua, Line 2: 12", host.String("number"));

    ASSERT_EQ(0, host.Run("\n\ntop = Debug.GetSyntaxErrorString('x')\n", "a>b>cd.lua"));
    EXPECT_EQ("d.lua, Line 3: x", host.String("top")) << "the part after the last '>' and the character after it";
    ASSERT_EQ(0, host.Run("name = Debug.GetSyntaxErrorString()\n", "main.lua"));
    EXPECT_EQ("main.lua, Line 1: Unknown error.", host.String("name"));
}

// The last error set to 55 before the calls must still be 55 after every Debug function has run.
TEST(DebugLibrary, LeavesTheLastErrorAlone) {
    ScriptHost host;
    ASSERT_EQ(0, host.Run("Application.SetLastError(55)\n"
                          "Debug.ShowWindow()\nDebug.Print('x')\nDebug.Clear()\nDebug.GetEventContext()\n"
                          "Debug.SetTraceMode(false)\nDebug.GetTraceMode()\nDebug.GetSyntaxErrorString()\n"
                          "Debug.ShowWindow(false)\n"
                          "lastError = Application.GetLastError()\n"));
    EXPECT_EQ(55, host.Number("lastError"));
}

}  // namespace
