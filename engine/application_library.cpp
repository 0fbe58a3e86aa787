// The Application library: run control (exit codes, ending scripts, sleeping,
// running script files from disk), the last error, the status window, the
// language and the setup log. The StatusDlg table offers the status-window
// actions under a second name.
#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "app/status_window_messages.h"
#include "engine/action_helpers.h"
#include "engine/action_libraries.h"
#include "engine/bootstrap_runtime.h"
#include "engine/script_text.h"
#include "messages/portable/error_table.h"
#include "messages/portable/localized_strings.h"

namespace {


// The default size SetSize asks for when a dimension is not given.
const int kDefaultWidth = 336;
const int kDefaultHeight = 115;

// Gives the current runtime's status window, or null when no runtime is current. The handle is not
// checked here to be a live window; only GetWndHandle does that with IsWindow. With no runtime,
// every status-window action behaves as if there were no window.
HWND StatusWindow() {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    return runtime ? runtime->m_hStatusWindow : nullptr;
}

// Sends one status-window operation. Without a window nothing is sent and the
// last error becomes noWindowCode (0 where the action reports nothing).
// Returns whether the message was sent; the window's answer goes to *answer.
bool SendToStatusWindow(lua_State* L, UINT message, WPARAM wParam, LPARAM lParam, int noWindowCode,
                        LRESULT* answer = nullptr) {
    HWND window = StatusWindow();
    if (!window) {
        SetLastErrorViaScript(L, noWindowCode);
        return false;
    }
    // SendMessageA returns only after the window has handled the message, so a text pointer passed
    // in wParam only has to stay valid for this call.
    const LRESULT result = ::SendMessageA(window, message, wParam, lParam);
    if (answer) *answer = result;
    // A successful send clears the last error even though each caller already reset it. The
    // window's answer never changes the error code.
    SetLastErrorViaScript(L, 0);
    return true;
}

// The status-window operations that carry one text.
int SendText(lua_State* L, UINT message, int noWindowCode) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    // The text is held in a local std::string so that the buffer whose address goes into wParam
    // lives until SendToStatusWindow has returned.
    const std::string text = GetStringArg(L, 1);
    SendToStatusWindow(L, message, reinterpret_cast<WPARAM>(text.c_str()), 0, noWindowCode);
    return 0;
}

// The status-window operations that carry one boolean flag.
int SendFlag(lua_State* L, UINT message) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const bool flag = GetBooleanArg(L, 1);
    // The no-window code is 0, so a flag action with no status window reports no error.
    SendToStatusWindow(L, message, flag ? 1 : 0, 0, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Run control

int Application_Exit(lua_State* L) {
    ResetLastErrorViaScript(L);
    // The exit code is stored only when the first argument is a number (lua_isnumber also accepts
    // numeric strings). A missing or non-numeric argument keeps whatever code was stored before.
    if (lua_gettop(L) >= 1 && lua_isnumber(L, 1)) g_nStoredExitCode = GetIntegerArg(L, 1);
    if (CBootstrapRuntime* runtime = g_pCurrentRuntime) {
        // The line hook ends every chunk that is still running at its next line.
        runtime->m_bExitRequested = true;
        // Raises an error whose message is the kNoReport marker. RunFileThrough and the archive
        // progress callback treat that message as a normal end, not a failure. lua_error does not
        // return.
        lua_pushstring(L, CLUAEngine::kNoReport);
        return lua_error(L);
    }
    // Without a runtime nothing is interrupted: the code is only recorded and the call returns
    // normally.
    SetLastErrorViaScript(L, 0);
    return 0;
}

int Application_ExitScript(lua_State* L) {
    // Raises the same marker as Exit but leaves m_bExitRequested and the stored exit code alone.
    // It therefore unwinds only to the nearest protected call, such as the lua_pcall in
    // RunFileThrough.
    lua_pushstring(L, CLUAEngine::kNoReport);
    return lua_error(L);
}

int ShowStatusWindow(lua_State* L, int command) {
    ResetLastErrorViaScript(L);
    // A missing window is not an error here: the last error ends at 0 either way.
    if (HWND window = StatusWindow()) ::ShowWindow(window, command);
    SetLastErrorViaScript(L, 0);
    return 0;
}

int Application_Minimize(lua_State* L) { return ShowStatusWindow(L, SW_MINIMIZE); }

int Application_Restore(lua_State* L) { return ShowStatusWindow(L, SW_RESTORE); }

int Application_Sleep(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    // The wait is in milliseconds, matching timeGetTime. Because the loop is a do-while, a zero or
    // negative wait still pumps the queue once.
    const int64_t wait = GetIntegerArg(L, 1);
    const DWORD start = ::timeGetTime();
    bool quit = false;
    int quitCode = 0;
    // Busy on purpose: the window stays responsive and the wait ends in the
    // first poll after the time has passed.
    do {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Mouse moves and left-button clicks are taken off the queue and dropped without
            // dispatch. Clicks made during the sleep are lost rather than handled afterwards.
            if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONUP) {
                continue;
            }
            // WM_QUIT only ends the current drain. The outer loop keeps polling until the time is
            // up, and then the quit is posted again.
            if (msg.message == WM_QUIT) {
                // handed back to the message loop that waits for it
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    } while (static_cast<int64_t>(::timeGetTime() - start) <= wait);
    if (quit) ::PostQuitMessage(quitCode);
    SetLastErrorViaScript(L, 0);
    return 0;
}

int Application_GetWndHandle(lua_State* L) {
    ResetLastErrorViaScript(L);
    HWND window = StatusWindow();
    if (window && ::IsWindow(window)) {
        // The handle's integer value is pushed as a Lua number. When no live window exists, -1 is
        // pushed and the last error is set to ERR_APP_WND_HANDLE.
        lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(window)));
        SetLastErrorViaScript(L, 0);
    } else {
        lua_pushnumber(L, -1);
        SetLastErrorViaScript(L, KZError::ERR_APP_WND_HANDLE);
    }
    return 1;
}

// Runs a file from disk through the script's own dofile or require. Errors
// inside the file are not shown; only the last error tells the script.
int RunFileThrough(lua_State* L, const char* loader) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const std::string path = GetStringArg(L, 1);
    int code = 0;
    // This only checks that something exists at the path; a folder path also gets past it.
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        code = KZError::ERR_SPECIFIED_FILE_NOT_FOUND;
    } else {
        // The loader is looked up as a global at call time, so a script that replaced dofile or
        // require changes what runs here. A non-function gives ERR_FCN_INTERNAL_ERROR.
        lua_getglobal(L, loader);
        if (lua_type(L, -1) != LUA_TFUNCTION) {
            lua_pop(L, 1);
            code = KZError::ERR_FCN_INTERNAL_ERROR;
        } else {
            lua_pushlstring(L, path.data(), path.size());
            // The call asks for no results and has no message handler. On failure only the error
            // value is left on the stack; it is popped once it has been classified.
            const int status = lua_pcall(L, 1, 0, 0);
            if (status != 0) {
                const char* message = lua_tostring(L, -1);
                // a file that ends itself with ExitScript (or Exit) has not failed
                const bool ended = message && std::string(message) == CLUAEngine::kNoReport;
                lua_pop(L, 1);
                // LUA_ERRMEM maps to the memory-allocation code. Every other failing status maps
                // to the runtime-error code.
                if (!ended) code = status == LUA_ERRMEM ? KZError::ERR_FCN_MEMORY_ALLOCATION_ERROR : KZError::ERR_FCN_RUNTIME_ERROR;
            }
        }
    }
    SetLastErrorViaScript(L, code);
    return 0;
}

int Application_RunScriptFile(lua_State* L) { return RunFileThrough(L, "dofile"); }

// Makes the same existence and loader checks but hands the full path to the global require. What a
// repeated load of one path does is up to that function.
int Application_LoadScript(lua_State* L) { return RunFileThrough(L, "require"); }

// ---------------------------------------------------------------------------
// Last error

int Application_GetLastError(lua_State* L) {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    // Gives 0 when no runtime is current.
    lua_pushnumber(L, runtime ? runtime->m_Engine.m_nLastError : 0);
    return 1;
}

int Application_SetLastError(lua_State* L) {
    // The code is read before the runtime check, and no reset is done first, since this is the
    // setter itself. A code of 0 is stored and then returns without logging or tracing.
    const int code = GetIntegerArg(L, 1);
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    if (!runtime) return 0;
    runtime->m_Engine.m_nLastError = code;
    if (code == 0) return 0;

    // The log entry names the current script and the last traced line that the runtime keeps.
    if (runtime->m_SetupLog.IsEnabled()) {
        const std::string location =
            "Script: " + runtime->m_strCurrentScriptName + ", " + runtime->m_strLastTracedLine;
        runtime->m_SetupLog.WriteLine(CSetupLog::FormatEntry(LogError, location, code), false);
    }
    // In trace mode, the message text is looked up in the global _tblErrorMessages, keyed by the
    // number. A missing table or entry leaves the text empty, giving for example TRACE: LastError
    // = 5 ("").
    if (IsTraceMode(L)) {
        std::string text;
        lua_getglobal(L, "_tblErrorMessages");
        if (lua_istable(L, -1)) {
            lua_pushnumber(L, code);
            lua_gettable(L, -2);
            if (!lua_isnil(L, -1)) text = ScriptToString(L, -1);
            lua_pop(L, 1);
        }
        // Pops whatever lua_getglobal pushed, table or not, so the stack is balanced on both
        // paths.
        lua_pop(L, 1);
        char head[64];
        std::snprintf(head, sizeof head, "TRACE: LastError = %d (\"", code);
        TracePrint(L, head + text + "\")\r\n");
    }
    return 0;
}

int Application_ResetLastError(lua_State*) {
    // Clears the field directly, with no logging or tracing. Without a runtime it does nothing.
    if (CBootstrapRuntime* runtime = g_pCurrentRuntime) runtime->m_Engine.m_nLastError = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Status window

int Application_GetMeterPos(lua_State* L) {
    ResetLastErrorViaScript(L);
    // The -1 survives when there is no window, because the answer pointer is written only after a
    // send. The window's LRESULT is narrowed to int before it is pushed.
    LRESULT position = -1;
    SendToStatusWindow(L, WM_KZ_GET_METER_POS, 0, 0, KZError::ERR_SDLG_GETTING_POSITION, &position);
    lua_pushnumber(L, static_cast<lua_Number>(static_cast<int>(position)));
    return 1;
}

int Application_Hide(lua_State* L) {
    ResetLastErrorViaScript(L);
    SendToStatusWindow(L, WM_KZ_HIDE, 0, 0, KZError::ERR_SDLG_HIDING);
    return 0;
}

int Application_IsCancelled(lua_State* L) {
    ResetLastErrorViaScript(L);
    LRESULT cancelled = 0;
    // The no-window code is 0: without a window the answer is "not cancelled" and no error is
    // reported.
    SendToStatusWindow(L, WM_KZ_IS_CANCELLED, 0, 0, 0, &cancelled);
    lua_pushboolean(L, cancelled != 0);
    return 1;
}

int Application_SetCancelled(lua_State* L) { return SendFlag(L, WM_KZ_SET_CANCELLED); }

int Application_SetMessage(lua_State* L) { return SendText(L, WM_KZ_SET_MESSAGE, KZError::ERR_SDLG_SETTING_MESSAGE_TEXT); }

int Application_SetMeterPos(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const int position = GetIntegerArg(L, 1);
    SendToStatusWindow(L, WM_KZ_SET_METER_POS, static_cast<WPARAM>(position), 0, KZError::ERR_SDLG_SETTING_POSITION);
    return 0;
}

int Application_SetMeterRange(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 2);
    const int low = GetIntegerArg(L, 1);
    const int high = GetIntegerArg(L, 2);
    // The low end travels in wParam and the high end in lParam.
    SendToStatusWindow(L, WM_KZ_SET_METER_RANGE, static_cast<WPARAM>(low), static_cast<LPARAM>(high),
                       KZError::ERR_SDLG_SETTING_RANGE);
    return 0;
}

int Application_SetStatusText(lua_State* L) { return SendText(L, WM_KZ_SET_STATUS_TEXT, KZError::ERR_SDLG_SETTING_STATUS_TEXT); }

int Application_SetTitle(lua_State* L) { return SendText(L, WM_KZ_SET_TITLE, KZError::ERR_SDLG_SETTING_TITLE); }

int Application_Show(lua_State* L) {
    ResetLastErrorViaScript(L);
    SendToStatusWindow(L, WM_KZ_SHOW, 0, 0, KZError::ERR_SDLG_SHOWING);
    return 0;
}

int Application_ShowCancelButton(lua_State* L) { return SendFlag(L, WM_KZ_SHOW_CANCEL_BUTTON); }

int Application_ShowProgressMeter(lua_State* L) { return SendFlag(L, WM_KZ_SHOW_PROGRESS_METER); }

int Application_EnableTextChange(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 3);
    const bool message = GetBooleanArg(L, 1);
    const bool status = GetBooleanArg(L, 2);
    const bool title = GetBooleanArg(L, 3);
    // The message flag goes in wParam. The status flag goes in the low word of lParam and the
    // title flag in the high word, through MAKELPARAM.
    SendToStatusWindow(L, WM_KZ_ENABLE_TEXT_CHANGE, message ? 1 : 0, MAKELPARAM(status ? 1 : 0, title ? 1 : 0), 0);
    return 0;
}

// A size argument: the default when absent or nil, never below 0.
int SizeArg(lua_State* L, int i, int fallback) {
    // A missing or nil argument takes the default and a negative one is clamped to 0. For example,
    // SetSize(nil, -5) sends 336 by 0.
    if (lua_gettop(L) < i || lua_isnil(L, i)) return fallback;
    const int value = GetIntegerArg(L, i);
    return value < 0 ? 0 : value;
}

int Application_SetSize(lua_State* L) {
    ResetLastErrorViaScript(L);
    const int width = SizeArg(L, 1, kDefaultWidth);
    const int height = SizeArg(L, 2, kDefaultHeight);
    // Uses a no-window code of 0, so resizing with no status window is not an error.
    SendToStatusWindow(L, WM_KZ_SET_SIZE, static_cast<WPARAM>(width), static_cast<LPARAM>(height), 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Language and log

CLocalizedStrings* LanguageStore() {
    CBootstrapRuntime* runtime = g_pCurrentRuntime;
    // Null when no runtime is current, or when the runtime's constructor found no Lua state and
    // made no store.
    return runtime ? runtime->m_pLanguageStore.get() : nullptr;
}

int Application_GetLanguage(lua_State* L) {
    ResetLastErrorViaScript(L);
    CLocalizedStrings* store = LanguageStore();
    // Gives 0 when there is no language store.
    lua_pushnumber(L, store ? store->GetLanguageId() : 0);
    SetLastErrorViaScript(L, 0);
    return 1;
}

int Application_GetLocalizedString(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const std::string id = GetStringArg(L, 1);
    CLocalizedStrings* store = LanguageStore();
    // Without a store the id itself is returned, just as CBootstrapRuntime::GetLocalizedString
    // does.
    const std::string text = store ? store->GetString(id) : id;
    lua_pushlstring(L, text.data(), text.size());
    SetLastErrorViaScript(L, 0);
    return 1;
}

int Application_SetLanguage(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    // truncated toward zero, then its low 16 bits (66569 is 1033 again)
    const double number = std::trunc(lua_tonumber(L, 1));
    // NaN and infinities give 0, and so does a non-number argument, since lua_tonumber yields 0
    // for it. fmod keeps the sign, so -1 stays -1 and masking turns it into 65535; 66569 leaves
    // 1033.
    const unsigned id =
        std::isfinite(number) ? static_cast<unsigned>(static_cast<int64_t>(std::fmod(number, 65536.0)) & 0xFFFF) : 0;
    CLocalizedStrings* store = LanguageStore();
    if (store) store->SetLanguage(static_cast<uint16_t>(id));
    SetLastErrorViaScript(L, 0);
    return 0;
}

int Application_EnableLog(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const bool enable = GetBooleanArg(L, 1);
    if (CBootstrapRuntime* runtime = g_pCurrentRuntime) runtime->m_SetupLog.SetEnabled(enable);
    SetLastErrorViaScript(L, 0);
    return 0;
}

int Application_WriteToLogFile(lua_State* L) {
    ResetLastErrorViaScript(L);
    CheckArgCount(L, 1);
    const std::string text = GetStringArg(L, 1);
    // Raw mode is chosen only when the second argument is exactly false. Absent, nil, true or
    // non-boolean values all take the WriteLine path.
    const bool raw = lua_gettop(L) >= 2 && lua_isboolean(L, 2) && !lua_toboolean(L, 2);
    if (CBootstrapRuntime* runtime = g_pCurrentRuntime) {
        CSetupLog& log = runtime->m_SetupLog;
        if (!raw) {
            log.WriteLine(text, true);
        } else if (log.IsEnabled()) {
            // Raw text is written only while the log is enabled, and it is flushed at once.
            log.AppendRaw(text);
            log.Flush();
        }
    }
    SetLastErrorViaScript(L, 0);
    return 0;
}

// Registered as the Application table. The closing null pair is where luaL_openlib stops reading.
const luaL_Reg kApplicationFunctions[] = {
    {"Exit", Application_Exit},
    {"ExitScript", Application_ExitScript},
    {"Minimize", Application_Minimize},
    {"Restore", Application_Restore},
    {"Sleep", Application_Sleep},
    {"GetWndHandle", Application_GetWndHandle},
    {"RunScriptFile", Application_RunScriptFile},
    {"LoadScript", Application_LoadScript},
    {"GetLastError", Application_GetLastError},
    {"SetLastError", Application_SetLastError},
    {"ResetLastError", Application_ResetLastError},
    {"GetMeterPos", Application_GetMeterPos},
    {"Hide", Application_Hide},
    {"IsCancelled", Application_IsCancelled},
    {"SetCancelled", Application_SetCancelled},
    {"SetMessage", Application_SetMessage},
    {"SetMeterPos", Application_SetMeterPos},
    {"SetMeterRange", Application_SetMeterRange},
    {"SetStatusText", Application_SetStatusText},
    {"SetTitle", Application_SetTitle},
    {"Show", Application_Show},
    {"ShowCancelButton", Application_ShowCancelButton},
    {"ShowProgressMeter", Application_ShowProgressMeter},
    {"SetSize", Application_SetSize},
    {"GetLanguage", Application_GetLanguage},
    {"GetLocalizedString", Application_GetLocalizedString},
    {"SetLanguage", Application_SetLanguage},
    {"EnableLog", Application_EnableLog},
    {"WriteToLogFile", Application_WriteToLogFile},
    {"EnableTextChange", Application_EnableTextChange},
    {nullptr, nullptr},
};

// A subset that points at the same functions, so StatusDlg calls behave and set the last error
// exactly like their Application namesakes. SetSize and EnableTextChange are only on Application.
const luaL_Reg kStatusDlgFunctions[] = {
    {"GetMeterPos", Application_GetMeterPos},
    {"Hide", Application_Hide},
    {"SetMessage", Application_SetMessage},
    {"SetMeterPos", Application_SetMeterPos},
    {"SetMeterRange", Application_SetMeterRange},
    {"SetStatusText", Application_SetStatusText},
    {"SetTitle", Application_SetTitle},
    {"ShowCancelButton", Application_ShowCancelButton},
    {"IsCancelled", Application_IsCancelled},
    {"SetCancelled", Application_SetCancelled},
    {"Show", Application_Show},
    {"ShowProgressMeter", Application_ShowProgressMeter},
    {nullptr, nullptr},
};

}  // namespace

void OpenApplicationLibrary(lua_State* L) {
    luaL_openlib(L, "Application", kApplicationFunctions, 0);
    // luaL_openlib leaves the library table on the stack. The first is popped so that the
    // StatusDlg table is left on top, as the other openers leave theirs.
    lua_pop(L, 1);
    luaL_openlib(L, "StatusDlg", kStatusDlgFunctions, 0);
}
