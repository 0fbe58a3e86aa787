// The operations of the status window: private messages sent to its handle.
// Texts travel as pointers to zero-terminated strings that stay valid for the
// duration of the (synchronous) send.
#pragma once

#include <windows.h>

enum StatusWindowMessage : UINT {
    WM_KZ_START = WM_USER + 10,              // runs the bootstrap; posted once by the window itself
    WM_KZ_GET_METER_POS = WM_USER + 11,      // -> meter position
    WM_KZ_HIDE = WM_USER + 12,               // -> previous visibility
    WM_KZ_IS_CANCELLED = WM_USER + 13,       // pumps waiting messages, -> cancel flag
    WM_KZ_SET_CANCELLED = WM_USER + 14,      // wParam = flag
    WM_KZ_SET_MESSAGE = WM_USER + 15,        // wParam = const char*
    WM_KZ_SET_METER_POS = WM_USER + 16,      // wParam = position
    WM_KZ_SET_METER_RANGE = WM_USER + 17,    // wParam = low, lParam = high
    WM_KZ_SET_STATUS_TEXT = WM_USER + 18,    // wParam = const char*
    WM_KZ_SET_TITLE = WM_USER + 19,          // wParam = const char*
    WM_KZ_SHOW = WM_USER + 20,               // -> previous visibility
    WM_KZ_SHOW_CANCEL_BUTTON = WM_USER + 21, // wParam = show flag, -> previous visibility
    WM_KZ_SHOW_PROGRESS_METER = WM_USER + 22,// wParam = show flag, -> previous visibility
    WM_KZ_ENABLE_TEXT_CHANGE = WM_USER + 23, // wParam = message flag, lParam = status (low word) | title (high word)
    WM_KZ_SET_SIZE = WM_USER + 24,           // wParam = width, lParam = height (pixels)
};
