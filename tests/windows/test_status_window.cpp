// The status window driven through its operations, as actions drive it. The
// window runs modally on its own thread exactly as in setup.exe; without a
// payload its run stops at the "Failed to find data marker." box, and while
// that box is up the window answers its messages. The test closes the box
// through its OK button at the end.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "app/kz_bootstrap_runtime_dlg.h"
#include "app/resource.h"
#include "app/status_window_messages.h"
#include "support/modal_status_window.h"
#include "support/process_driver.h"

namespace {

using kztest::ClassName;
using kztest::WindowText;

// Each test gets a fresh modal run; by the time SetUp returns, the marker box is already up. SetUp
// resets g_nStoredExitCode so that a value set by one test cannot reach the next, and the ASSERTs
// stop a test whose window or box never appeared. TearDown destroys the run object before the next
// test starts.
class StatusWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_nStoredExitCode = 0;
        m_run = std::make_unique<kztest::ModalStatusWindow>();
        m_window = m_run->Window();
        m_box = m_run->MarkerBox();
        ASSERT_TRUE(m_window != nullptr) << "status window did not appear";
        ASSERT_TRUE(m_box != nullptr) << "data marker box did not appear";
    }
    void TearDown() override { m_run.reset(); }

    // SendMessageA blocks until the window's own thread has handled the message, so results can be
    // read synchronously even though the window runs on another thread.
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageA(m_window, message, wParam, lParam);
    }
    // Returns screen coordinates, so comparing rects before and after a resize also shows whether
    // a control moved.
    RECT ChildRect(int id) {
        RECT rc;
        ::GetWindowRect(::GetDlgItem(m_window, id), &rc);
        return rc;
    }

    std::unique_ptr<kztest::ModalStatusWindow> m_run;
    HWND m_window = nullptr;
    HWND m_box = nullptr;
};

// Starting state: title, message, empty status, position 0 in the range 0..100, a visible Cancel
// button, a box owned by the window, and the About item on the system menu.
TEST_F(StatusWindowTest, StartsWithItsTemplateState) {
    EXPECT_EQ("Setup", WindowText(m_window));
    EXPECT_EQ("Preparing setup...", WindowText(::GetDlgItem(m_window, IDC_MESSAGE)));
    EXPECT_EQ("", WindowText(::GetDlgItem(m_window, IDC_STATUS)));
    EXPECT_EQ(0, Send(WM_KZ_GET_METER_POS));
    PBRANGE range{};
    ::SendMessageA(::GetDlgItem(m_window, IDC_METER), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(0, range.iLow);
    EXPECT_EQ(100, range.iHigh);
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(m_window, IDCANCEL)));
    EXPECT_EQ(m_window, ::GetWindow(m_box, GW_OWNER)) << "the fatal box is owned by the status window";
    // the About item is on the system menu
    HMENU menu = ::GetSystemMenu(m_window, FALSE);
    char text[128] = {0};
    EXPECT_GT(::GetMenuStringA(menu, IDM_ABOUTBOX, text, sizeof text, MF_BYCOMMAND), 0);
    EXPECT_STREQ("&About KZBootstrapRuntime...", text);
}

// The high bound goes in lParam. 200000 does not fit in 16 bits, so reading back 150000 shows the
// range is kept as 32 bits.
TEST_F(StatusWindowTest, MeterRangeAndPosition) {
    Send(WM_KZ_SET_METER_RANGE, 0, 1000);
    Send(WM_KZ_SET_METER_POS, 500);
    EXPECT_EQ(500, Send(WM_KZ_GET_METER_POS));
    PBRANGE range{};
    ::SendMessageA(::GetDlgItem(m_window, IDC_METER), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(1000, range.iHigh);
    // a 32-bit range
    Send(WM_KZ_SET_METER_RANGE, 0, 200000);
    Send(WM_KZ_SET_METER_POS, 150000);
    EXPECT_EQ(150000, Send(WM_KZ_GET_METER_POS));
}

// wParam gates the message; in lParam, the low word gates the status text and the high word gates
// the title. A gated-off set returns 0 and leaves its text unchanged.
TEST_F(StatusWindowTest, TextChangeFlagsGateEachText) {
    Send(WM_KZ_SET_MESSAGE, reinterpret_cast<WPARAM>("Copying files"));
    Send(WM_KZ_SET_STATUS_TEXT, reinterpret_cast<WPARAM>("file 1 of 3"));
    Send(WM_KZ_SET_TITLE, reinterpret_cast<WPARAM>("My Product Setup"));
    EXPECT_EQ("Copying files", WindowText(::GetDlgItem(m_window, IDC_MESSAGE)));
    EXPECT_EQ("file 1 of 3", WindowText(::GetDlgItem(m_window, IDC_STATUS)));
    EXPECT_EQ("My Product Setup", WindowText(m_window));

    // message off, status on, title off
    Send(WM_KZ_ENABLE_TEXT_CHANGE, 0, MAKELPARAM(1, 0));
    EXPECT_EQ(0, Send(WM_KZ_SET_MESSAGE, reinterpret_cast<WPARAM>("ignored")));
    Send(WM_KZ_SET_STATUS_TEXT, reinterpret_cast<WPARAM>("file 2 of 3"));
    Send(WM_KZ_SET_TITLE, reinterpret_cast<WPARAM>("ignored"));
    EXPECT_EQ("Copying files", WindowText(::GetDlgItem(m_window, IDC_MESSAGE)));
    EXPECT_EQ("file 2 of 3", WindowText(::GetDlgItem(m_window, IDC_STATUS)));
    EXPECT_EQ("My Product Setup", WindowText(m_window));

    // message on, status off, title on
    Send(WM_KZ_ENABLE_TEXT_CHANGE, 1, MAKELPARAM(0, 1));
    Send(WM_KZ_SET_MESSAGE, reinterpret_cast<WPARAM>("Done"));
    Send(WM_KZ_SET_STATUS_TEXT, reinterpret_cast<WPARAM>("ignored"));
    Send(WM_KZ_SET_TITLE, reinterpret_cast<WPARAM>("Finished"));
    EXPECT_EQ("Done", WindowText(::GetDlgItem(m_window, IDC_MESSAGE)));
    EXPECT_EQ("file 2 of 3", WindowText(::GetDlgItem(m_window, IDC_STATUS)));
    EXPECT_EQ("Finished", WindowText(m_window));
}

// Each show or hide operation returns 1 if the item was visible before and 0 if it was hidden, so
// repeating an operation returns its new state.
TEST_F(StatusWindowTest, VisibilityOperationsReturnThePreviousState) {
    EXPECT_EQ(1, Send(WM_KZ_HIDE));
    EXPECT_FALSE(::IsWindowVisible(m_window));
    EXPECT_EQ(0, Send(WM_KZ_HIDE));
    EXPECT_EQ(0, Send(WM_KZ_SHOW));
    EXPECT_TRUE(::IsWindowVisible(m_window));
    EXPECT_EQ(1, Send(WM_KZ_SHOW));

    EXPECT_EQ(1, Send(WM_KZ_SHOW_CANCEL_BUTTON, 0));
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m_window, IDCANCEL)));
    EXPECT_EQ(0, Send(WM_KZ_SHOW_CANCEL_BUTTON, 0));
    EXPECT_EQ(0, Send(WM_KZ_SHOW_CANCEL_BUTTON, 1));
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(m_window, IDCANCEL)));

    EXPECT_EQ(1, Send(WM_KZ_SHOW_PROGRESS_METER, 0));
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m_window, IDC_METER)));
    EXPECT_EQ(0, Send(WM_KZ_SHOW_PROGRESS_METER, 1));
}

// SET_SIZE 0,0 is raised to the minimum: width 2 × dialog frame + 336, height caption + 2 × dialog
// frame + 115. Growing by 100×40 widens the message only; the status text grows both ways; the
// meter widens and moves down; Cancel moves right and down at the same width. The top-left corner
// stays.
TEST_F(StatusWindowTest, SetSizeKeepsTheMinimumAndLaysOutTheControls) {
    const int minWidth = 2 * ::GetSystemMetrics(SM_CXDLGFRAME) + 336;
    const int minHeight = ::GetSystemMetrics(SM_CYCAPTION) + 2 * ::GetSystemMetrics(SM_CYDLGFRAME) + 115;

    Send(WM_KZ_SET_SIZE, 0, 0);
    RECT window;
    ::GetWindowRect(m_window, &window);
    EXPECT_EQ(minWidth, window.right - window.left);
    EXPECT_EQ(minHeight, window.bottom - window.top);

    const RECT message0 = ChildRect(IDC_MESSAGE), status0 = ChildRect(IDC_STATUS);
    const RECT meter0 = ChildRect(IDC_METER), cancel0 = ChildRect(IDCANCEL);
    const int dx = 100, dy = 40;
    Send(WM_KZ_SET_SIZE, minWidth + dx, minHeight + dy);
    RECT after;
    ::GetWindowRect(m_window, &after);
    EXPECT_EQ(window.left, after.left) << "the top-left corner stays";
    EXPECT_EQ(window.top, after.top);
    EXPECT_EQ(minWidth + dx, after.right - after.left);
    EXPECT_EQ(minHeight + dy, after.bottom - after.top);

    const RECT message1 = ChildRect(IDC_MESSAGE), status1 = ChildRect(IDC_STATUS);
    const RECT meter1 = ChildRect(IDC_METER), cancel1 = ChildRect(IDCANCEL);
    auto width = [](const RECT& r) { return r.right - r.left; };
    auto height = [](const RECT& r) { return r.bottom - r.top; };
    EXPECT_EQ(width(message0) + dx, width(message1));
    EXPECT_EQ(height(message0), height(message1));
    EXPECT_EQ(width(status0) + dx, width(status1));
    EXPECT_EQ(height(status0) + dy, height(status1));
    EXPECT_EQ(width(meter0) + dx, width(meter1));
    EXPECT_EQ(meter0.top + dy, meter1.top);
    EXPECT_EQ(cancel0.left + dx, cancel1.left);
    EXPECT_EQ(cancel0.top + dy, cancel1.top);
    EXPECT_EQ(width(cancel0), width(cancel1));

    // wider than the screen is applied unchanged
    const int huge = ::GetSystemMetrics(SM_CXSCREEN) + 500;
    Send(WM_KZ_SET_SIZE, huge, minHeight);
    ::GetWindowRect(m_window, &after);
    EXPECT_EQ(huge, after.right - after.left);
}

// Clicking Cancel only sets the flag; SET_CANCELLED can clear it and set it again.
TEST_F(StatusWindowTest, CancelButtonSetsTheFlagAndKeepsTheWindow) {
    EXPECT_EQ(0, Send(WM_KZ_IS_CANCELLED));
    kztest::ClickButton(m_window, IDCANCEL);
    EXPECT_EQ(1, Send(WM_KZ_IS_CANCELLED));
    EXPECT_TRUE(::IsWindowVisible(m_window)) << "Cancel never closes the window";
    Send(WM_KZ_SET_CANCELLED, 0);
    EXPECT_EQ(0, Send(WM_KZ_IS_CANCELLED));
    Send(WM_KZ_SET_CANCELLED, 1);
    EXPECT_EQ(1, Send(WM_KZ_IS_CANCELLED));
}

TEST_F(StatusWindowTest, CloseBoxBehavesLikeCancel) {
    // While a script runs the window is enabled; here the fatal box has
    // disabled its owner, and a disabled window ignores its close box.
    ::EnableWindow(m_window, TRUE);
    ::PostMessageA(m_window, WM_SYSCOMMAND, SC_CLOSE, 0);
    // IsCancelled processes the waiting close request before it answers
    EXPECT_EQ(1, Send(WM_KZ_IS_CANCELLED));
    // The close request was turned into the cancel flag, and the window was neither destroyed nor
    // hidden.
    EXPECT_TRUE(::IsWindow(m_window));
    EXPECT_TRUE(::IsWindowVisible(m_window));
}

// Answering the marker box ends the modal run with IDOK and stores exit code 1 when none was set.
TEST_F(StatusWindowTest, EndsWithExitCodeOneWhenTheRunFails) {
    kztest::ClickButton(m_box, IDOK);
    ASSERT_TRUE(m_run->Finish());
    EXPECT_EQ(IDOK, m_run->Result());
    EXPECT_EQ(1, g_nStoredExitCode);
}

// An exit code stored before the failure is kept rather than replaced by 1.
TEST_F(StatusWindowTest, KeepsAnExitCodeSetBefore) {
    g_nStoredExitCode = 7;
    kztest::ClickButton(m_box, IDOK);
    ASSERT_TRUE(m_run->Finish());
    EXPECT_EQ(7, g_nStoredExitCode);
}

// Polls the process's windows up to 500 times, 10 ms apart (about 5 s), for the About title, then
// clicks OK and waits the same time for the box to be destroyed.
TEST_F(StatusWindowTest, AboutBoxFromTheSystemMenu) {
    ::PostMessageA(m_window, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    for (int i = 0; i < 500 && !about; ++i) {
        for (HWND hwnd : kztest::ProcessWindows(::GetCurrentProcessId())) {
            if (WindowText(hwnd) == "About KZBootstrapRuntime") about = hwnd;
        }
        ::Sleep(10);
    }
    ASSERT_TRUE(about != nullptr);
    kztest::ClickButton(about, IDOK);
    for (int i = 0; i < 500 && ::IsWindow(about); ++i) ::Sleep(10);
    EXPECT_FALSE(::IsWindow(about));
}

}  // namespace
