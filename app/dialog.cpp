/*
 * Connects a dialog template to a CDialog object. The object pointer travels as the creation
 * parameter, is stored in DWLP_USER on WM_INITDIALOG, and is read back by DialogProc for every
 * later message, which then goes to OnOK, OnCancel or OnMessage. The link is cleared on
 * WM_NCDESTROY and by the destructor, so messages after either find no object and get default
 * handling. PumpWaitingMessages drains the queue while long work runs inside a handler.
 */
#include "app/dialog.h"

namespace {

// Dialogs open centred over their owner, or over the work area when they
// have none (our templates leave them at 0,0).
void CenterDialog(HWND hwnd) {
    RECT rc;
    ::GetWindowRect(hwnd, &rc);
    HWND owner = ::GetWindow(hwnd, GW_OWNER);
    RECT area;
    // A hidden or minimized owner gives no useful rectangle, so the work area is used instead.
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &area);
    } else {
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    }
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    const int x = area.left + ((area.right - area.left) - width) / 2;
    const int y = area.top + ((area.bottom - area.top) - height) / 2;
    ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

CDialog::CDialog(UINT templateId, HWND parent) : m_hParent(parent), m_nTemplateId(templateId) {}

CDialog::~CDialog() {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        // DWLP_USER is cleared before destroying, so the WM_NCDESTROY this causes cannot reach the
        // object that is being destroyed.
        HWND hwnd = m_hWnd;
        ::SetWindowLongPtrA(hwnd, DWLP_USER, 0);
        m_hWnd = nullptr;
        if (!m_bModal) ::DestroyWindow(hwnd);
    }
}

INT_PTR CDialog::DoModal() {
    m_bModal = true;
    INT_PTR result = ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nTemplateId), m_hParent,
                                       &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // The window no longer exists once DialogBoxParamA returns.
    m_hWnd = nullptr;
    return result;
}

bool CDialog::Create(HWND parent) {
    m_bModal = false;
    m_hParent = parent;
    HWND hwnd = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nTemplateId), parent,
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // m_hWnd has already been set by WM_INITDIALOG inside CreateDialogParamA.
    return hwnd != nullptr;
}

void CDialog::EndDialog(INT_PTR result) {
    if (!m_hWnd) return;
    if (m_bModal) {
        ::EndDialog(m_hWnd, result);
    } else {
        ::DestroyWindow(m_hWnd);
    }
}

LRESULT CDialog::OnMessage(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
        CenterDialog(hwnd);
        return self->OnInitDialog();
    }
    // Messages sent before WM_INITDIALOG find no object and get default handling.
    self = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
    if (!self) return FALSE;

    // Escape and the close box arrive as IDCANCEL with a zero notification code, which is
    // BN_CLICKED, so they reach OnCancel too.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) {
            self->OnOK();
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            self->OnCancel();
            return TRUE;
        }
    }
    if (message == WM_NCDESTROY) {
        self->m_hWnd = nullptr;
        ::SetWindowLongPtrA(hwnd, DWLP_USER, 0);
        return FALSE;
    }

    bool handled = false;
    LRESULT result = self->OnMessage(message, wParam, lParam, handled);
    if (!handled) return FALSE;
    // These messages take their result as the dialog procedure's return value; every other handled
    // message must put its result in DWLP_MSGRESULT and return TRUE.
    switch (message) {
        // these return their result directly from the dialog procedure
        case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC: case WM_COMPAREITEM:
        case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_QUERYDRAGICON:
            return static_cast<INT_PTR>(result);
        default:
            ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
    }
}

bool PumpWaitingMessages() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is posted again so the enclosing modal or main loop also sees it and ends.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        char className[16] = {0};
        // #32770 is the system dialog class; IsDialogMessageA gives such windows their Tab, Enter
        // and Escape handling.
        if (root && ::GetClassNameA(root, className, sizeof className) && lstrcmpA(className, "#32770") == 0 &&
            ::IsDialogMessageA(root, &msg)) {
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return true;
}
