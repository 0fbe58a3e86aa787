/*
 * Keeps a buffered setup log. While the log is enabled, WriteLine and WriteEntry timestamp text
 * and add it to a pending string. Flush opens the file named at Open, appends the pending text at
 * its end and closes the file again. Open only checks that the file can be created or opened, so
 * no handle is kept between calls; the destructor flushes what is left.
 */
#include "messages/setup_log.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "actions/files/kz_folder.h"
#include "engine/win_handles.h"

namespace {

std::string FormatPrintf(const char* format, const std::string& text, int code) {
    // Measures first with a null buffer, then formats into a buffer one byte longer for the
    // terminator and cuts the terminator off. A format without %d ignores code, and a negative
    // result gives an empty string.
    int needed = std::snprintf(nullptr, 0, format, text.c_str(), code);
    if (needed <= 0) return std::string();
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, text.c_str(), code);
    out.resize(static_cast<size_t>(needed));
    return out;
}

std::string Timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm* local = std::localtime(&now);
    // localtime can return null; the line then starts with "[] ".
    if (!local) return std::string();
    char buffer[64];
    // strftime returns 0 when the text does not fit, giving an empty timestamp.
    size_t n = std::strftime(buffer, sizeof buffer, "%m/%d/%Y %H:%M:%S", local);
    return std::string(buffer, n);
}

}  // namespace

CSetupLog::~CSetupLog() { Flush(); }

std::string CSetupLog::FormatEntry(int kind, const std::string& message, int code) {
    switch (kind) {
        case LogSuccess: return FormatPrintf("Success\t%s\r\n", message, code);
        case LogError: return FormatPrintf("Error\t\t%s (%d)\r\n", message, code);
        case LogWarning: return FormatPrintf("Warning\t%s (%d)\r\n", message, code);
        case LogSkipped: return FormatPrintf("Skipped\t%s\r\n", message, code);
        case LogNotice: return FormatPrintf("Notice\t%s\r\n", message, code);
        default: return std::string();
    }
}

bool CSetupLog::Open(const std::string& path, bool truncate) {
    m_strPath = path;
    m_bFileReady = false;
    if (path.empty()) return false;

    // Only backslashes count as separators; for example, C:\logs\setup.log creates C:\logs\.
    size_t slash = path.rfind('\\');
    if (slash != std::string::npos) {
        // a failure here shows up as a failure to create the file below
        CKZFolder::CreateFolderTree(path.substr(0, slash + 1));
    }

    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // The handle is only a probe and closes at the end of Open. With truncate, an existing log is
    // emptied.
    kz::UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    m_bFileReady = file.IsValid();
    return m_bFileReady;
}

void CSetupLog::WriteLine(const std::string& text, bool flush) {
    if (!m_bEnabled) return;
    m_strPending += "[" + Timestamp() + "] " + text;
    if (flush) Flush();
}

void CSetupLog::WriteEntry(int kind, const std::string& message, int code, bool flush) {
    if (!m_bEnabled) return;
    WriteLine(FormatEntry(kind, message, code), flush);
}

// Ignores m_bEnabled, so text added while the log is disabled still reaches the file at the next
// flush when the file is ready.
void CSetupLog::AppendRaw(const std::string& text) { m_strPending += text; }

bool CSetupLog::Flush() {
    // When Open failed or was never called, the text stays pending and true is returned, so the
    // buffer keeps growing.
    if (!m_bFileReady || m_strPending.empty()) return true;

    // With OPEN_EXISTING, a log deleted since Open is not recreated; Flush returns false and keeps
    // the buffer.
    kz::UniqueHandle file(::CreateFileA(m_strPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;

    ::SetFilePointer(file.Get(), 0, nullptr, FILE_END);
    // Write in pieces of at most 1 MiB; on a failed write (disk full) the text
    // that did not reach the file stays pending for the next flush.
    size_t written = 0;
    bool ok = true;
    while (written < m_strPending.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(m_strPending.size() - written, 1u << 20));
        DWORD done = 0;
        // A write that reports zero bytes also stops the loop, so no progress cannot mean an
        // endless loop.
        if (!::WriteFile(file.Get(), m_strPending.data() + written, chunk, &done, nullptr) || done == 0) {
            ok = false;
            break;
        }
        written += done;
    }
    ::FlushFileBuffers(file.Get());
    // Only the written prefix is removed. For example, 3 MiB pending with the third 1 MiB chunk
    // failing leaves 1 MiB pending.
    m_strPending.erase(0, written);
    return ok;
}
