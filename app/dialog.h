// A small dialog class over plain Win32: a dialog template shown modally
// (DoModal) or modelessly (Create), with its messages routed to virtual
// member functions of the object.
#pragma once

#include <windows.h>

class CDialog {
public:
    CDialog(UINT templateId, HWND parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog modally; returns what EndDialog was given, or -1 when the
    // dialog could not be created.
    virtual INT_PTR DoModal();
    // Creates the dialog modelessly; the object owns the window from then on.
    bool Create(HWND parent);

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void EndDialog(INT_PTR result);

protected:
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // Any message the dialog receives. Set handled to true and return the
    // message result to answer it; leave handled false for default handling.
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

    HWND m_hWnd = nullptr;
    HWND m_hParent = nullptr;
    UINT m_nTemplateId;
    bool m_bModal = false;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

// Dispatches every message that is waiting in the thread's queue (dialog
// keyboard handling included). Returns false, after posting WM_QUIT again,
// when a quit message was found.
bool PumpWaitingMessages();
