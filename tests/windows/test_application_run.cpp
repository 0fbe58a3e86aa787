// Whole runs of setup.exe files built by kzbuild whose scripts use the
// Application, StatusDlg and Debug tables: exit codes, nested scripts, the
// setup log, the status window, the language, and the debug window's trace
// read back from the running program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/resource.h"
#include "support/process_driver.h"
#include "support/script_host.h"
#include "support/setup_runner.h"

namespace {

using kztest::BuildSetup;
using kztest::LuaQuote;
using kztest::ReadFile;
using kztest::RunSetup;
using kztest::RunningProcess;
using kztest::ScratchFolder;
using kztest::SetupProject;
using kztest::SetupRun;
using kztest::WindowText;

// A Lua statement that writes text to a file.
std::string WriteTo(const std::string& path, const std::string& luaExpression) {
    // Wraps the write in a do ... end block so the local f never reaches the surrounding script.
    // Only the path is quoted; luaExpression is pasted in as Lua source, so a literal has to carry
    // its own quotes, as in "'reached'". Mode 'wb' keeps the bytes exactly as written, which the
    // exact ReadFile comparisons depend on.
    return "do local f = io.open(" + LuaQuote(path) + ", 'wb') f:write(" + luaExpression + ") f:close() end";
}

// Records a failure when kzbuild produced no exe, and also when the setup did not end, so each
// caller only checks the run's results.
SetupRun BuildAndRun(const ScratchFolder& dir, const SetupProject& project) {
    const std::string exe = BuildSetup(dir, project);
    EXPECT_FALSE(exe.empty());
    // Without an exe nothing is started, and an empty SetupRun comes back, so the caller's
    // expectations fail instead of running a missing file.
    if (exe.empty()) return SetupRun();
    SetupRun run = RunSetup(exe, dir);
    EXPECT_TRUE(run.ended) << "setup did not end";
    return run;
}

// A setup started by the test, which drives it itself: for scripts that keep
// a window open (the debug window) until the test has looked at it.
class DrivenSetup {
public:
    // m_dir is kept as a reference, so the caller's ScratchFolder must outlive this object. The
    // process gets -log: pointing at setup.log in that folder, which is where Log() reads from,
    // and the folder is also its working directory. Start is only tried when the build gave an
    // exe; otherwise m_started stays false.
    DrivenSetup(const ScratchFolder& dir, const SetupProject& project) : m_dir(dir) {
        m_exe = BuildSetup(dir, project);
        if (!m_exe.empty()) m_started = m_process.Start(m_exe, {"-log:" + (dir / "setup.log")}, dir.Path());
    }
    // Tests ASSERT on this before touching the process, because nothing was started when the build
    // or Start failed.
    bool Started() const { return m_started; }
    RunningProcess& Process() { return m_process; }
    // The process's top-level dialog with this caption, or null.
    HWND WaitForDialog(const std::string& caption) { return m_process.WaitForWindow("#32770", caption, 60000); }
    // Clicks OK on the box and waits for the end (the process is killed
    // after the wait, so nothing outlives the test).
    bool FinishWith(HWND box) {
        // A null box is passed over, so the wait still runs and still ends the process.
        if (box) kztest::ClickButton(box, IDOK);
        return m_process.WaitForExit(60000, false);
    }
    // The tests read this only after FinishWith, once the process has ended and finished writing
    // its log.
    std::string Log() const { return ReadFile(m_dir / "setup.log"); }

private:
    const ScratchFolder& m_dir;
    std::string m_exe;
    RunningProcess m_process;
    // Becomes true only when Start succeeds in the constructor.
    bool m_started = false;
};

// Each case gets its own folder and build. The expected codes show how Exit's argument is turned
// into a process exit code: 2.9 is cut to 2, the string '12' becomes 12, and -1 becomes the
// unsigned 0xFFFFFFFF. No argument, or a string that is not a number, gives 0.
TEST(ApplicationRun, ExitCodes) {
    struct Case {
        const char* script;
        unsigned long exitCode;
    } cases[] = {
        {"Application.Exit(2.9)", 2},
        {"Application.Exit(5)", 5},
        {"Application.Exit('12')", 12},
        {"Application.Exit(-1)", 0xFFFFFFFFul},
        {"Application.Exit()", 0},
        {"Application.Exit('none')", 0},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const std::string after = dir / "after.txt";
        SetupProject project;
        // The WriteTo line after the Exit is a probe: if after.txt exists, the script kept running
        // past Exit.
        project.files["main.lua"] = std::string(c.script) + "\r\n" + WriteTo(after, "'reached'") + "\r\n";
        SetupRun run = BuildAndRun(dir, project);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.script;
        EXPECT_TRUE(run.boxes.empty()) << c.script;
        EXPECT_FALSE(kztest::FileExists(after)) << c.script << ": nothing after the exit runs";
        // Script errors in the log end in "(-1)", as the DebugRun trace test shows, so finding
        // none means Exit raised no script error.
        EXPECT_EQ(std::string::npos, run.log.find("(-1)")) << c.script << ": no script error\n" << run.log;
    }
}

// pcall does not stop Application.Exit. The exit ends the nested script and the main script that
// ran it, and the process still returns 5.
TEST(ApplicationRun, ExitInsideProtectedCallOfANestedScriptEndsEveryScript) {
    ScratchFolder dir;
    const std::string innerAfter = dir / "inner-after.txt";
    const std::string mainAfter = dir / "main-after.txt";
    SetupProject project;
    // The main script runs inner.lua through Archive.RunScriptFile and then writes main-after.txt.
    // That file must stay missing.
    project.files["main.lua"] = "Archive.RunScriptFile('inner.lua')\r\n" + WriteTo(mainAfter, "'main went on'") + "\r\n";
    // Exit is called from inside a pcall-protected function, so a Lua error used as the exit would
    // be caught here and inner-after.txt would appear.
    project.files["inner.lua"] = "local function leave() Application.Exit(5) end\r\n"
                                 "local ok = pcall(leave)\r\n" +
                                 WriteTo(innerAfter, "'inner went on'") + "\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_EQ(5u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_FALSE(kztest::FileExists(innerAfter));
    EXPECT_FALSE(kztest::FileExists(mainAfter));
}

// ExitScript stops only inner.lua, after innerBefore is set and before innerAfter is.
// RunScriptFile still returns true with last error 0, and main.lua goes on to write
// "true,0,true,nil".
TEST(ApplicationRun, ExitScriptEndsOnlyTheNestedScript) {
    ScratchFolder dir;
    const std::string out = dir / "out.txt";
    SetupProject project;
    project.files["main.lua"] = "local ok = Archive.RunScriptFile('inner.lua')\r\n"
                                "local code = Application.GetLastError()\r\n" +
                                WriteTo(out, "tostring(ok) .. ',' .. code .. ',' .. tostring(innerBefore) .. ',' .. "
                                             "tostring(innerAfter)") +
                                "\r\n";
    project.files["inner.lua"] = "innerBefore = true\r\nApplication.ExitScript()\r\ninnerAfter = true\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ("true,0,true,nil", ReadFile(out));
}

// SetLastError(0) logs nothing, and a nonzero code logs an Error line naming the script. An
// unknown Archive id sets 3701, as the archive tests show, and that is logged the same way.
// WriteToLogFile with one argument adds a bracketed prefix and the tab-separated text, while
// passing false writes the text raw.
TEST(ApplicationRun, NonZeroLastErrorsWriteErrorLines) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "Application.SetLastError(0)\r\n"
                                "Application.SetLastError(1000)\r\n"
                                "Archive.ExtractFile('no such id', _TempFolder .. '\\\\x.bin')\r\n"
                                "Application.WriteToLogFile('Notice\\tdone\\r\\n')\r\n"
                                "Application.WriteToLogFile('raw line', false)\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_EQ(0u, run.exitCode);
    // The trailing "\r\n[" checks that the error line ends right after the code and that the next
    // entry starts a new bracketed line.
    const std::string expected = "] Error\t\tScript: main.lua,  (1000)\r\n[";
    EXPECT_NE(std::string::npos, run.log.find(expected)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("] Error\t\tScript: main.lua,  (3701)\r\n[")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("] Notice\tdone\r\nraw line")) << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("(0)")) << "SetLastError(0) writes nothing\n" << run.log;
}

// The script sets the title, message, status text, meter and Cancel button, writes the window
// handle and meter position to handle.txt, and then raises error('hold'). The Error box this opens
// keeps the process alive while the test inspects the status window.
TEST(ApplicationRun, StatusWindowFollowsTheScript) {
    ScratchFolder dir;
    const std::string out = dir / "handle.txt";
    SetupProject project;
    project.files["main.lua"] = "Application.SetTitle('Demo Product Setup')\r\n"
                                "StatusDlg.SetMessage('Installing the demo')\r\n"
                                "StatusDlg.SetStatusText('step 2 of 3')\r\n"
                                "Application.SetMeterRange(0, 1000)\r\n"
                                "StatusDlg.SetMeterPos(250)\r\n"
                                "Application.ShowCancelButton(false)\r\n" +
                                WriteTo(out, "string.format('%d|%d', Application.GetWndHandle(), "
                                             "Application.GetMeterPos())") +
                                "\r\nerror('hold')\r\n";
    DrivenSetup setup(dir, project);
    ASSERT_TRUE(setup.Started());
    // The Error box is waited for first because it appears only after every earlier line has run,
    // so handle.txt and the status controls are already set.
    HWND box = setup.WaitForDialog("Error");
    ASSERT_TRUE(box != nullptr);
    // The status window is found by the caption the script gave it with Application.SetTitle.
    HWND status = setup.WaitForDialog("Demo Product Setup");
    EXPECT_TRUE(status != nullptr);
    if (status) {
        EXPECT_EQ("Installing the demo", WindowText(::GetDlgItem(status, IDC_MESSAGE)));
        EXPECT_EQ("step 2 of 3", WindowText(::GetDlgItem(status, IDC_STATUS)));
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(status, IDCANCEL)));
        // The handle was written with %d, so it must match the HWND read as an integer. The meter
        // reads 250 after SetMeterRange(0, 1000) and SetMeterPos(250).
        EXPECT_EQ(std::to_string(reinterpret_cast<uintptr_t>(status)) + "|250", ReadFile(out));
    }
    // Clicking OK on the error box lets the script finish so the process can exit.
    EXPECT_TRUE(setup.FinishWith(box));
}

TEST(ApplicationRun, SleepKeepsTheCancelButtonWorking) {
    ScratchFolder dir;
    const std::string ready = dir / "ready.txt";
    const std::string out = dir / "out.txt";
    SetupProject project;
    // Only the dispatching inside Sleep can run the Cancel handler here.
    project.files["main.lua"] = "pressed = false\r\n"
                                "function OnCancelButtonPressed() pressed = true return false end\r\n" +
                                WriteTo(ready, "'sleeping'") +
                                "\r\n"
                                "local n = 0\r\n"
                                "while not pressed and n < 1000 do Application.Sleep(10) n = n + 1 end\r\n" +
                                WriteTo(out, "tostring(pressed) .. ',' .. tostring(Application.IsCancelled())") +
                                "\r\n";
    DrivenSetup setup(dir, project);
    ASSERT_TRUE(setup.Started());
    // Polls up to 3000 times 10 ms for ready.txt and stops early if the setup has already exited.
    // ready.txt is written just before the script starts sleeping.
    for (int i = 0; i < 3000 && !kztest::FileExists(ready) && setup.Process().IsRunning(); ++i) ::Sleep(10);
    ASSERT_TRUE(kztest::FileExists(ready));
    HWND status = nullptr;
    // The status window is whichever window of the process has a meter control. If several match,
    // the last one found wins.
    for (HWND hwnd : kztest::ProcessWindows(setup.Process().Id())) {
        if (::GetDlgItem(hwnd, IDC_METER)) status = hwnd;
    }
    // The click is posted rather than sent, so it waits in the setup's queue. Only the dispatching
    // inside Application.Sleep can deliver it to the Cancel handler while the loop runs.
    ASSERT_TRUE(status != nullptr);
    ::PostMessageA(status, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(status, IDCANCEL)));
    EXPECT_TRUE(setup.Process().WaitForExit(60000, true));
    // The handler sets pressed, which ends the sleep loop. It also answers false, which leaves
    // IsCancelled false.
    EXPECT_EQ("true,false", ReadFile(out)) << "the handler ran during the sleep and answered false";
}

// Only an explicit false answer keeps the cancel flag clear. Returning true, returning nothing,
// returning 0 (which Lua counts as true), raising an error, a non-function value and having no
// handler at all each set it.
TEST(ApplicationRun, CancelHandlerAnswerBecomesTheCancelFlag) {
    struct Case {
        const char* handler;  // Lua source defining OnCancelButtonPressed, or ""
        const char* expected;
    } cases[] = {
        {"function OnCancelButtonPressed() asked = true return false end", "false"},
        {"function OnCancelButtonPressed() asked = true return true end", "true"},
        {"function OnCancelButtonPressed() asked = true end", "true"},
        {"function OnCancelButtonPressed() asked = true return 0 end", "true"},
        {"function OnCancelButtonPressed() asked = true error('no') end", "true"},
        {"OnCancelButtonPressed = 'not a function'", "true"},
        {"", "true"},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        const std::string ready = dir / "ready.txt";
        const std::string out = dir / "out.txt";
        SetupProject project;
        // The wait loop ends once the handler has run (asked), or once the flag is set (the only
        // way out when no handler sets asked), or after 1000 sleeps of 10 ms.
        project.files["main.lua"] = std::string(c.handler) + "\r\n" + WriteTo(ready, "'waiting'") +
                                    "\r\n"
                                    "local n = 0\r\n"
                                    "while not asked and not Application.IsCancelled() and n < 1000 do\r\n"
                                    "  Application.Sleep(10) n = n + 1\r\n"
                                    "end\r\n" +
                                    WriteTo(out, "tostring(Application.IsCancelled())") + "\r\n";
        DrivenSetup setup(dir, project);
        ASSERT_TRUE(setup.Started());
        for (int i = 0; i < 3000 && !kztest::FileExists(ready) && setup.Process().IsRunning(); ++i) ::Sleep(10);
        ASSERT_TRUE(kztest::FileExists(ready)) << c.handler;
        HWND status = nullptr;
        for (HWND hwnd : kztest::ProcessWindows(setup.Process().Id())) {
            if (::GetDlgItem(hwnd, IDC_METER)) status = hwnd;
        }
        ASSERT_TRUE(status != nullptr);
        // ClickButton is used here instead of a posted message. The sleeping loop still has to
        // dispatch the click before the handler can run.
        kztest::ClickButton(status, IDCANCEL);
        EXPECT_TRUE(setup.Process().WaitForExit(60000, true)) << c.handler;
        EXPECT_EQ(c.expected, ReadFile(out)) << c.handler;
        // The status window is checked only after the process exit, since it closes only when the
        // script ends.
        EXPECT_TRUE(::IsWindow(status) == FALSE) << "the window closed only when the script ended";
    }
}

// 1031 picks the German messages, and 1033.9 is cut to 1033. The unmapped 1049 is still reported
// by GetLanguage, but its text comes from the default. An id that differs only in case is not
// found, and the lookup then returns the id itself.
TEST(ApplicationRun, LanguageFromTheDocument) {
    ScratchFolder dir;
    const std::string out = dir / "out.txt";
    SetupProject project;
    project.languageModules =
        "<LanguageModule><LanguageMap DefaultLangId=\"1033\">"
        "<Language Id=\"1033\" MessagesRef=\"en\"/><Language Id=\"1031\" MessagesRef=\"de\"/></LanguageMap>"
        "<Messages Id=\"en\"><String Id=\"MSG_TEST_HELLO\">Hello</String></Messages>"
        "<Messages Id=\"de\"><String Id=\"MSG_TEST_HELLO\">Hallo</String></Messages>"
        "</LanguageModule>";
    project.files["main.lua"] =
        "local texts = {}\r\n"
        "Application.SetLanguage(1031)\r\n"
        "table.insert(texts, Application.GetLanguage() .. '=' .. Application.GetLocalizedString('MSG_TEST_HELLO'))\r\n"
        "Application.SetLanguage(1033.9)\r\n"
        "table.insert(texts, Application.GetLanguage() .. '=' .. Application.GetLocalizedString('MSG_TEST_HELLO'))\r\n"
        "Application.SetLanguage(1049)\r\n"
        "table.insert(texts, Application.GetLanguage() .. '=' .. Application.GetLocalizedString('MSG_TEST_HELLO'))\r\n"
        "table.insert(texts, Application.GetLocalizedString('msg_test_hello'))\r\n" +
        WriteTo(out, "table.concat(texts, '|')") + "\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_TRUE(run.boxes.empty());
    // 1049 is not mapped: the module's default language gives the text
    EXPECT_EQ("1031=Hallo|1033=Hello|1049=Hello|msg_test_hello", ReadFile(out));
}

TEST(DebugRun, TraceLinesCanBeReadFromTheDebugWindow) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "Debug.ShowWindow()\r\n"
                                "Debug.SetTraceMode(true)\r\n"
                                "local a = 1\r\n"
                                "Archive.RunScriptFile('helper.lua')\r\n"
                                "  error('hold')\r\n";
    project.files["helper.lua"] = "x = 2\r\n";
    DrivenSetup setup(dir, project);
    ASSERT_TRUE(setup.Started());
    HWND box = setup.WaitForDialog("Error");
    ASSERT_TRUE(box != nullptr);
    // the current script name is the nested one's, as for every error after it
    EXPECT_EQ("helper.lua, Line 5: hold", kztest::DescribeBox(box).text);
    // This is the window Debug.ShowWindow opened. It stays up together with the Error box until
    // FinishWith.
    HWND debug = setup.WaitForDialog("Debug");
    ASSERT_TRUE(debug != nullptr);
    EXPECT_EQ("*** LOCATION: main.lua\r\n"
              "[3]: local a = 1\r\n"
              "[4]: Archive.RunScriptFile('helper.lua')\r\n"
              "\r\n"
              "*** LOCATION: helper.lua\r\n"
              "[1]: x = 2\r\n"
              "*** LOCATION: main.lua\r\n"
              "[5]: error('hold')\r\n",
              WindowText(::GetDlgItem(debug, IDC_DEBUG_TEXT)));
    EXPECT_TRUE(setup.FinishWith(box));
    // The log's error line holds the traced source line, the message and the -1 code, all under
    // the nested script's name.
    EXPECT_NE(std::string::npos, setup.Log().find("Error\t\tScript: helper.lua, [5]: error('hold') "
                                                  "(helper.lua, Line 5: hold) (-1)\r\n"))
        << setup.Log();
}

TEST(DebugRun, PrintBeforeTheWindowIsLostAndHiddenPrintingIsKept) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "Debug.Print('lost\\r\\n')\r\n"
                                "Debug.ShowWindow(false)\r\n"
                                "Debug.Print('still lost\\r\\n')\r\n"
                                "Debug.ShowWindow()\r\n"
                                "Debug.ShowWindow(false)\r\n"
                                "Debug.Print('kept ' .. Debug.GetEventContext() .. '\\r\\n')\r\n"
                                "Debug.ShowWindow(true)\r\n"
                                "error(Debug.GetSyntaxErrorString('held'))\r\n";
    DrivenSetup setup(dir, project);
    ASSERT_TRUE(setup.Started());
    HWND box = setup.WaitForDialog("Error");
    ASSERT_TRUE(box != nullptr);
    EXPECT_EQ("main.lua, Line 8: main.lua, Line 8: held", kztest::DescribeBox(box).text);
    HWND debug = setup.WaitForDialog("Debug");
    ASSERT_TRUE(debug != nullptr);
    EXPECT_EQ("kept main.lua\r\n", WindowText(::GetDlgItem(debug, IDC_DEBUG_TEXT)));
    EXPECT_TRUE(setup.FinishWith(box));
}

}  // namespace
