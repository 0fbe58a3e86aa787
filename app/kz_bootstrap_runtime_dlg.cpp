/*
 * Drives the status window of the bootstrap. OnInitDialog hands the window handle to the owned
 * runtime and posts WM_KZ_START, so LoadAndRun starts only once the modal loop is running, and the
 * whole run then executes inside that one handler. Operations on the window arrive as WM_KZ_*
 * messages that OnMessage dispatches. WM_KZ_IS_CANCELLED pumps the queue, and that pumping is what
 * lets Cancel clicks reach OnCancel during the run. When LoadAndRun returns, OnStart records a
 * non-zero result and closes the dialog.
 */
#include "app/kz_bootstrap_runtime_dlg.h"

#include <commctrl.h>

#include <algorithm>

#include "app/resource.h"
#include "app/status_window_messages.h"

CAboutDlg::CAboutDlg(HWND parent) : CDialog(IDD_ABOUTBOX, parent) {}

// The runtime starts without a status window; OnInitDialog supplies the handle once the dialog
// exists.
CKZBootstrapRuntimeDlg::CKZBootstrapRuntimeDlg(const std::string& logPath, HWND parent)
    : CDialog(IDD_KZBOOTSTRAPRUNTIME_DIALOG, parent),
      m_hIcon(::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_Runtime(nullptr, logPath) {}

CKZBootstrapRuntimeDlg::~CKZBootstrapRuntimeDlg() = default;

BOOL CKZBootstrapRuntimeDlg::OnInitDialog() {
    m_wndMeter = GetDlgItem(IDC_METER);
    m_wndMessage = GetDlgItem(IDC_MESSAGE);
    m_wndCancel = GetDlgItem(IDCANCEL);
    m_wndStatus = GetDlgItem(IDC_STATUS);

    char about[256] = {0};
    if (::LoadStringA(::GetModuleHandleA(nullptr), IDS_ABOUTBOX, about, sizeof about) > 0 && about[0]) {
        HMENU menu = ::GetSystemMenu(m_hWnd, FALSE);
        if (menu) {
            ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // Set before WM_KZ_START is handled, since the run starts only from that posted message.
    m_Runtime.m_hStatusWindow = m_hWnd;
    ::PostMessageA(m_hWnd, WM_KZ_START, 0, 0);
    ::SendMessageA(m_wndMeter, PBM_SETRANGE32, 0, 100);
    return TRUE;
}

void CKZBootstrapRuntimeDlg::OnStart() {
    int result = m_Runtime.LoadAndRun();
    // Only the first non-zero result is kept; a code stored earlier is not overwritten.
    if (result != 0 && g_nStoredExitCode == 0) g_nStoredExitCode = result;
    // From here on OnOK is allowed to end the dialog.
    m_bClosing = true;
    EndDialog(IDOK);
}

void CKZBootstrapRuntimeDlg::OnOK() {
    // Enter must not end the run: only the end of the bootstrap closes the window.
    if (m_bClosing) CDialog::OnOK();
}

void CKZBootstrapRuntimeDlg::OnCancel() {
    // Cancel, Escape and the close box never close the window; they ask the
    // script and record its answer.
    m_Runtime.m_bCancelled = m_Runtime.AskCancel();
}

LRESULT CKZBootstrapRuntimeDlg::OnIsCancelled() {
    // Pumping first lets a Cancel click waiting in the queue reach OnCancel before the flag is
    // read.
    PumpWaitingMessages();
    return m_Runtime.m_bCancelled ? 1 : 0;
}

// Shows or hides a window (the dialog or one of its controls); the answer
// is its previous visibility.
LRESULT CKZBootstrapRuntimeDlg::ShowItem(HWND item, bool show) {
    return ::ShowWindow(item, show ? SW_SHOW : SW_HIDE) ? 1 : 0;
}

void CKZBootstrapRuntimeDlg::SetSize(UINT width, UINT height) {
    // The minimum is a 336 by 115 area plus frame and caption. For example, with a dialog frame of
    // 3 pixels the width floor is 342.
    const UINT minWidth = 2 * ::GetSystemMetrics(SM_CXDLGFRAME) + 336;
    const UINT minHeight = ::GetSystemMetrics(SM_CYCAPTION) + 2 * ::GetSystemMetrics(SM_CYDLGFRAME) + 115;
    width = std::max(width, minWidth);
    height = std::max(height, minHeight);

    RECT window;
    ::GetWindowRect(m_hWnd, &window);
    // dx and dy are the growth of the whole window, negative when shrinking. For example, going
    // from 400 to 500 pixels wide gives dx = 100.
    const int dx = static_cast<int>(width) - (window.right - window.left);
    const int dy = static_cast<int>(height) - (window.bottom - window.top);

    // Child rectangles are taken before the dialog is resized and are converted from screen to
    // dialog client coordinates, which SetWindowPos expects for child windows.
    auto childRect = [this](HWND child) {
        RECT rc;
        ::GetWindowRect(child, &rc);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rc), 2);
        return rc;
    };
    const RECT message = childRect(m_wndMessage);
    const RECT status = childRect(m_wndStatus);
    const RECT meter = childRect(m_wndMeter);
    const RECT cancel = childRect(m_wndCancel);

    // The message line only widens, and the status text takes both the width and the height
    // change. The meter widens and moves down. Cancel keeps its size and moves right and down, so
    // it stays in its corner.
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    ::SetWindowPos(m_hWnd, nullptr, window.left, window.top, static_cast<int>(width), static_cast<int>(height), flags);
    ::SetWindowPos(m_wndMessage, nullptr, message.left, message.top, message.right - message.left + dx,
                   message.bottom - message.top, flags);
    ::SetWindowPos(m_wndStatus, nullptr, status.left, status.top, status.right - status.left + dx,
                   status.bottom - status.top + dy, flags);
    ::SetWindowPos(m_wndMeter, nullptr, meter.left, meter.top + dy, meter.right - meter.left + dx,
                   meter.bottom - meter.top, flags);
    ::SetWindowPos(m_wndCancel, nullptr, cancel.left + dx, cancel.top + dy, cancel.right - cancel.left,
                   cancel.bottom - cancel.top, flags);
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CKZBootstrapRuntimeDlg::OnPaintIconic() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    // The +1 rounds the centring offset up. For example, a 33-pixel client and a 32-pixel icon put
    // the icon at x = 1.
    const int cx = ::GetSystemMetrics(SM_CXICON);
    const int cy = ::GetSystemMetrics(SM_CYICON);
    ::DrawIcon(dc, (rc.right - rc.left - cx + 1) / 2, (rc.bottom - rc.top - cy + 1) / 2, m_hIcon);
    ::EndPaint(m_hWnd, &ps);
}

LRESULT CKZBootstrapRuntimeDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    // Every case is answered here unless it sets handled back to false, which hands the message to
    // default dialog processing.
    handled = true;
    switch (message) {
        case WM_KZ_START:
            OnStart();
            return 0;
        case WM_KZ_GET_METER_POS:
            return ::SendMessageA(m_wndMeter, PBM_GETPOS, 0, 0);
        case WM_KZ_HIDE:
            return ShowItem(m_hWnd, false);
        case WM_KZ_IS_CANCELLED:
            return OnIsCancelled();
        case WM_KZ_SET_CANCELLED:
            m_Runtime.m_bCancelled = wParam != 0;
            return 0;
        case WM_KZ_SET_MESSAGE:
            // A null text pointer is ignored, and so is any change turned off by
            // WM_KZ_ENABLE_TEXT_CHANGE.
            if (m_bMessageChangeAllowed && wParam) ::SetWindowTextA(m_wndMessage, reinterpret_cast<const char*>(wParam));
            return 0;
        case WM_KZ_SET_METER_POS:
            ::SendMessageA(m_wndMeter, PBM_SETPOS, wParam, 0);
            return 0;
        case WM_KZ_SET_METER_RANGE:
            ::SendMessageA(m_wndMeter, PBM_SETRANGE32, wParam, lParam);
            return 0;
        case WM_KZ_SET_STATUS_TEXT:
            if (m_bStatusChangeAllowed && wParam) ::SetWindowTextA(m_wndStatus, reinterpret_cast<const char*>(wParam));
            return 0;
        case WM_KZ_SET_TITLE:
            if (m_bTitleChangeAllowed && wParam) ::SetWindowTextA(m_hWnd, reinterpret_cast<const char*>(wParam));
            return 0;
        case WM_KZ_SHOW:
            return ShowItem(m_hWnd, true);
        case WM_KZ_SHOW_CANCEL_BUTTON:
            return ShowItem(m_wndCancel, wParam != 0);
        case WM_KZ_SHOW_PROGRESS_METER:
            return ShowItem(m_wndMeter, wParam != 0);
        case WM_KZ_ENABLE_TEXT_CHANGE:
            m_bMessageChangeAllowed = wParam != 0;
            // lParam packs two flags. For example, MAKELPARAM(1, 0) allows status changes and
            // blocks title changes.
            m_bStatusChangeAllowed = LOWORD(lParam) != 0;
            m_bTitleChangeAllowed = HIWORD(lParam) != 0;
            return 0;
        case WM_KZ_SET_SIZE:
            SetSize(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a system command's wParam, so they are masked
            // off before comparing.
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                CAboutDlg about(m_hWnd);
                about.DoModal();
                return 0;
            }
            handled = false;
            return 0;
        case WM_PAINT:
            // Only the minimized window is painted here, to draw the icon in its middle; a normal
            // window keeps default painting.
            if (::IsIconic(m_hWnd)) {
                OnPaintIconic();
                return 0;
            }
            handled = false;
            return 0;
        case WM_QUERYDRAGICON:
            // DialogProc returns this message's result directly, so the icon handle reaches the
            // system unchanged.
            return reinterpret_cast<LRESULT>(m_hIcon);
        default:
            handled = false;
            return 0;
    }
}
