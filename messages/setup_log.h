// The setup log: an optional text file with timestamped, typed entries.
// Lines are collected in a pending buffer and reach the file only at a flush,
// which reopens the file, appends the buffer and closes it again, so other
// programs can read the log while setup runs.
#pragma once

#include <string>

enum LogEntryKind {
    LogSuccess = 0,
    LogError = 1,
    LogWarning = 2,
    LogSkipped = 3,
    LogNotice = 4,
};

class CSetupLog {
public:
    CSetupLog() = default;
    virtual ~CSetupLog();
    CSetupLog(const CSetupLog&) = delete;
    CSetupLog& operator=(const CSetupLog&) = delete;

    // Stores the path, creates its folder, makes an existing read-only file
    // writable and creates (truncate) or opens the file. The result is also
    // the new "file ready" state; the caller sets "enabled" from it.
    bool Open(const std::string& path, bool truncate);

    // Timestamps the text ("[%m/%d/%Y %H:%M:%S] text") and appends it to the
    // pending buffer; flushes when asked. Does nothing while disabled.
    void WriteLine(const std::string& text, bool flush);

    // Formats an entry of the given kind and writes it as a line.
    void WriteEntry(int kind, const std::string& message, int code, bool flush);

    // Appends text without timestamp and without checks.
    void AppendRaw(const std::string& text);

    // Writes the pending buffer to the end of the file. True when there was
    // nothing to write or the write succeeded; false keeps the buffer.
    bool Flush();

    // The entry body without timestamp ("Error\t\t%s (%d)\r\n" and so on);
    // empty for an unknown kind.
    static std::string FormatEntry(int kind, const std::string& message, int code);

    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool enabled) { m_bEnabled = enabled; }
    bool IsFileReady() const { return m_bFileReady; }
    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetPending() const { return m_strPending; }

private:
    bool m_bEnabled = false;
    bool m_bFileReady = false;
    std::string m_strPath;
    std::string m_strPending;
};
