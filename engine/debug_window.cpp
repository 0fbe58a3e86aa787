/*
 * Runs the Debug library's window as a modeless dialog built from the IDD_DEBUG_WINDOW template.
 * OnInitDialog measures, once, where the text box and Close button sit in the template. Every
 * later WM_SIZE uses those margins to lay both controls out again. Print, Clear and GetText work
 * straight on the text box, and Close, Enter and Escape only hide the window, so its text survives
 * between showings.
 */
#include "engine/debug_window.h"

#include <algorithm>
#include <vector>

#include "app/resource.h"

CDebugWindow::CDebugWindow() : CDialog(IDD_DEBUG_WINDOW) {
    // When Create fails, the topmost style and the icon are skipped and the object is left without
    // a window.
    if (!Create(::GetDesktopWindow())) return;
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // a shared icon from the program's resources: nothing to free
    HICON icon = ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
    if (icon) ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

// The base class destroys the window.
CDebugWindow::~CDebugWindow() = default;

// If either control is missing from the template, m_bLayoutMeasured stays false and resizing never
// moves the controls.
BOOL CDebugWindow::OnInitDialog() {
    m_wndText = GetDlgItem(IDC_DEBUG_TEXT);
    m_wndClose = GetDlgItem(IDOK);
    if (m_wndText && m_wndClose) {
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        const RECT text = ChildRect(m_wndText);
        const RECT close = ChildRect(m_wndClose);
        m_nTextLeft = text.left;
        m_nTextTop = text.top;
        // The margins are relative to the client area, e.g. client right 300 and text right 290
        // give a right margin of 10 that is kept at any width.
        m_nTextRightMargin = client.right - text.right;
        m_nTextToButtonGap = close.top - text.bottom;
        m_nButtonBottomMargin = client.bottom - close.bottom;
        m_bLayoutMeasured = true;
    }
    return TRUE;
}

void CDebugWindow::OnOK() { ShowWindow(false); }

void CDebugWindow::OnCancel() { ShowWindow(false); }

// GetWindowRect gives screen coordinates; mapping its two corner points into this window turns
// them into client coordinates that SetWindowPos expects for a child.
RECT CDebugWindow::ChildRect(HWND child) const {
    RECT rc;
    ::GetWindowRect(child, &rc);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The button keeps its left edge and size and stays m_nButtonBottomMargin above the bottom. The
// text box fills the rest, e.g. height 400, margin 10 and button 24 give buttonTop 366; with gap 8
// and top 10 the text box is 348 high.
void CDebugWindow::LayOut(int clientWidth, int clientHeight) {
    if (!m_bLayoutMeasured) return;
    const RECT close = ChildRect(m_wndClose);
    const int buttonHeight = close.bottom - close.top;
    const int buttonTop = clientHeight - m_nButtonBottomMargin - buttonHeight;
    ::SetWindowPos(m_wndClose, nullptr, close.left, buttonTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Clamped at 0 so a client area smaller than the margins never yields a negative size.
    const int textWidth = std::max(0, clientWidth - m_nTextRightMargin - m_nTextLeft);
    const int textHeight = std::max(0, buttonTop - m_nTextToButtonGap - m_nTextTop);
    ::SetWindowPos(m_wndText, nullptr, m_nTextLeft, m_nTextTop, textWidth, textHeight,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

LRESULT CDebugWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    switch (message) {
        case WM_SIZE:
            // Minimizing reports a 0 by 0 client, which would shrink the text box to nothing, so
            // that case keeps the old layout.
            if (wParam != SIZE_MINIMIZED) LayOut(LOWORD(lParam), HIWORD(lParam));
            handled = true;
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = kMinTrackWidth;
            info->ptMinTrackSize.y = kMinTrackHeight;
            handled = true;
            return 0;
        }
        default:
            handled = false;
            return 0;
    }
}

void CDebugWindow::ShowWindow(bool show) {
    if (m_hWnd) ::ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE);
}

void CDebugWindow::Print(const std::string& text) {
    if (!m_wndText || text.empty()) return;
    // no length limit: the trace of a long run must not be cut off
    ::SendMessageA(m_wndText, EM_SETLIMITTEXT, 0, 0);
    // Putting an empty selection at the end and replacing it appends the text without touching
    // what is there, and scrolling the caret keeps the newest output in view.
    const LRESULT length = ::SendMessageA(m_wndText, WM_GETTEXTLENGTH, 0, 0);
    ::SendMessageA(m_wndText, EM_SETSEL, static_cast<WPARAM>(length), length);
    ::SendMessageA(m_wndText, EM_SCROLLCARET, 0, 0);
    ::SendMessageA(m_wndText, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void CDebugWindow::Clear() {
    if (m_wndText) ::SetWindowTextA(m_wndText, "");
}

std::string CDebugWindow::GetText() const {
    if (!m_wndText) return std::string();
    const LRESULT length = ::SendMessageA(m_wndText, WM_GETTEXTLENGTH, 0, 0);
    // One extra byte for the terminating zero that WM_GETTEXT writes; the count it returns leaves
    // that zero out.
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    const LRESULT copied =
        ::SendMessageA(m_wndText, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    return std::string(buffer.data(), static_cast<size_t>(std::max<LRESULT>(0, copied)));
}
