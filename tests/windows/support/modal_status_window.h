// Test support: the real status window, run modally on a thread of its own
// exactly as setup.exe runs it. Without a payload its run stops at the
// "Failed to find data marker." box, and while that box is up the window
// answers its messages, so tests can drive it. Finish() (also run by the
// destructor) answers every box until the run ends, so no test waits on an
// open window.
#pragma once

#include <windows.h>

#include <atomic>
#include <thread>

namespace kztest {

class ModalStatusWindow {
public:
    // Starts the window and waits up to 20 s for it and for the marker box.
    ModalStatusWindow();
    ~ModalStatusWindow();
    ModalStatusWindow(const ModalStatusWindow&) = delete;
    ModalStatusWindow& operator=(const ModalStatusWindow&) = delete;

    HWND Window() const { return m_window; }
    HWND MarkerBox() const { return m_box; }
    // True when the run ended and the thread was joined; answers any box the
    // window's thread shows meanwhile, for at most 30 s.
    bool Finish();
    // What the modal loop returned (valid after Finish).
    INT_PTR Result() const { return m_result; }

private:
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    INT_PTR m_result = 0;
    HWND m_window = nullptr;
    HWND m_box = nullptr;
};

}  // namespace kztest
