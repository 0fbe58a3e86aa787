/*
 * Runs the status dialog modally on its own thread while the constructing thread polls this
 * process's visible dialogs every 20 ms. It picks out the status window by its meter control and
 * the marker box by its message text. Finish clicks OK on every other box until the thread reports
 * the run ended, then joins it.
 */
#include "support/modal_status_window.h"

#include <cstdio>

#include "app/kz_bootstrap_runtime_dlg.h"
#include "app/resource.h"
#include "support/process_driver.h"

namespace kztest {

ModalStatusWindow::ModalStatusWindow() {
    m_thread = std::thread([this] {
        CKZBootstrapRuntimeDlg dialog("");
        m_result = dialog.DoModal();
        m_done = true;
    });
    const DWORD start = ::GetTickCount();
    // The loop stops only once the marker box is seen, so m_window may also be set by then.
    while (!m_box && ::GetTickCount() - start < 20000) {
        for (HWND hwnd : ProcessWindows(::GetCurrentProcessId())) {
            if (ClassName(hwnd) != "#32770") continue;
            if (::GetDlgItem(hwnd, IDC_METER)) m_window = hwnd;
            else if (DescribeBox(hwnd).text == "Failed to find data marker.") m_box = hwnd;
        }
        ::Sleep(20);
    }
}

ModalStatusWindow::~ModalStatusWindow() { Finish(); }

bool ModalStatusWindow::Finish() {
    // Already joined or detached: reports the last known end state without waiting again.
    if (!m_thread.joinable()) return m_done;
    const DWORD start = ::GetTickCount();
    while (!m_done && ::GetTickCount() - start < 30000) {
        if (HWND box = FindBox(::GetCurrentProcessId(), m_window)) ClickButton(box, IDOK);
        ::Sleep(20);
    }
    if (!m_done) {
        // Given up: ending the test program ends the thread.
        std::fprintf(stderr, "the status window's run did not end\n");
        m_thread.detach();
        return false;
    }
    m_thread.join();
    return true;
}

}  // namespace kztest
