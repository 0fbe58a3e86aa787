// The debug window of the Debug library: a resizable, always-on-top,
// modeless dialog with one multi-line text box that trace output and
// Debug.Print append to. It is created on first use and afterwards only
// hidden and shown; it keeps its text until the runtime ends.
#pragma once

#include <windows.h>

#include <string>

#include "app/dialog.h"

class CDebugWindow : public CDialog {
public:
    // Creates the window (hidden) from its template, with the desktop as
    // parent, topmost and with the application icon. IsCreated() tells
    // whether that worked.
    CDebugWindow();
    ~CDebugWindow() override;

    bool IsCreated() const { return m_hWnd != nullptr; }

    void ShowWindow(bool show);
    // Appends the text at the end of the text box (no line end is added).
    void Print(const std::string& text);
    void Clear();
    // The text box's whole text.
    std::string GetText() const;
    HWND GetTextBox() const { return m_wndText; }

    // The smallest outer size the window can be given, in pixels.
    static constexpr int kMinTrackWidth = 150;
    static constexpr int kMinTrackHeight = 250;

protected:
    BOOL OnInitDialog() override;
    // Close, Enter and Escape hide the window; it is never destroyed by them.
    void OnOK() override;
    void OnCancel() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void LayOut(int clientWidth, int clientHeight);
    RECT ChildRect(HWND child) const;

    HWND m_wndText = nullptr;
    HWND m_wndClose = nullptr;
    // Measured when the window opens: the text box's margins, the gap between
    // it and the Close button, and the button's distance from the bottom.
    int m_nTextLeft = 0;
    int m_nTextTop = 0;
    int m_nTextRightMargin = 0;
    int m_nTextToButtonGap = 0;
    int m_nButtonBottomMargin = 0;
    bool m_bLayoutMeasured = false;
};
