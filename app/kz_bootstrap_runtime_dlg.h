// The status window: caption, message line, status line, progress meter and
// Cancel button. It owns the runtime object, and the whole run happens inside
// its start message handler.
#pragma once

#include <windows.h>

#include <string>

#include "app/dialog.h"
#include "engine/bootstrap_runtime.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(HWND parent);
};

class CKZBootstrapRuntimeDlg : public CDialog {
public:
    explicit CKZBootstrapRuntimeDlg(const std::string& logPath, HWND parent = nullptr);
    ~CKZBootstrapRuntimeDlg() override;

    CBootstrapRuntime& GetRuntime() { return m_Runtime; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void OnStart();
    LRESULT OnIsCancelled();
    LRESULT ShowItem(HWND item, bool show);
    void SetSize(UINT width, UINT height);
    void OnPaintIconic();

    HICON m_hIcon;
    CBootstrapRuntime m_Runtime;
    HWND m_wndMeter = nullptr;
    HWND m_wndMessage = nullptr;
    HWND m_wndCancel = nullptr;
    HWND m_wndStatus = nullptr;
    bool m_bMessageChangeAllowed = true;
    bool m_bStatusChangeAllowed = true;
    bool m_bTitleChangeAllowed = true;
    bool m_bClosing = false;
};
