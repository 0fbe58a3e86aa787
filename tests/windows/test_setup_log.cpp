// The setup log: entry formats, buffering, flushing by reopening the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

#include "actions/files/kz_folder.h"
#include "engine/win_handles.h"
#include "messages/setup_log.h"
#include "support/test_files.h"

namespace {

using kztest::ReadFile;
using kztest::ScratchFolder;

// Same timestamp pattern as the runtime test: dd/dd/dddd dd:dd:dd in brackets, then one blank.
const std::string kStamp = R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )";

// Error and Warning append " (code)", while Success, Skipped and Notice drop the code; Error takes
// two tabs and the others one. The kinds 5 and -1 give an empty string.
TEST(SetupLogEntry, FormatsEachKind) {
    struct Case {
        int kind;
        const char* expected;
    } cases[] = {
        {LogSuccess, "Success\tdone\r\n"},
        {LogError, "Error\t\tdone (1027)\r\n"},
        {LogWarning, "Warning\tdone (-1)\r\n"},
        {LogSkipped, "Skipped\tdone\r\n"},
        {LogNotice, "Notice\tdone\r\n"},
        {5, ""},
        {-1, ""},
    };
    for (const Case& c : cases) {
        // Warnings get -1 so the case shows a negative code printed with its sign; all the others
        // use 1027.
        const int code = c.kind == LogWarning ? -1 : 1027;
        EXPECT_EQ(c.expected, CSetupLog::FormatEntry(c.kind, "done", code)) << "kind " << c.kind;
    }
}

// The message is copied as data, not used as a format string, so "%s" and "%d" survive and no
// arguments are read.
TEST(SetupLogEntry, MessageWithPercentSignsIsNotReformatted) {
    EXPECT_EQ("Error\t\t100% %s %d (5)\r\n", CSetupLog::FormatEntry(LogError, "100% %s %d", 5));
}

// WriteEntry with flush false only queues text, so the file stays empty until WriteLine flushes.
// Both lines get a timestamp, including the one passed in already formatted. AppendRaw neither
// stamps nor flushes, and its text lands right after the previous CRLF.
TEST(SetupLog, WritesTimestampedLinesOnlyAtAFlush) {
    ScratchFolder dir;
    const std::string path = dir / "setup.log";
    {
        CSetupLog log;
        ASSERT_TRUE(log.Open(path, true));
        log.SetEnabled(true);
        log.WriteEntry(LogError, "Script: main.lua, [12]: x()", 1027, false);
        EXPECT_EQ("", ReadFile(path)) << "nothing reaches the file before a flush";
        log.WriteLine("Notice\tfrom the script\r\n", true);
        const std::string text = ReadFile(path);
        EXPECT_TRUE(std::regex_match(text, std::regex(kStamp + "Error\t\tScript: main.lua, \\[12\\]: x\\(\\) \\(1027\\)\r\n" +
                                                      kStamp + "Notice\tfrom the script\r\n")))
            << text;
        log.AppendRaw("raw text");
    }
    // the destructor flushes what is pending
    EXPECT_NE(std::string::npos, ReadFile(path).find("\r\nraw text"));
}

// SetEnabled(true) is never called, so both writes are dropped even though they ask for a flush,
// and nothing is pending.
TEST(SetupLog, DisabledLogAcceptsNothing) {
    ScratchFolder dir;
    const std::string path = dir / "setup.log";
    CSetupLog log;
    ASSERT_TRUE(log.Open(path, true));
    log.WriteLine("Notice\tignored\r\n", true);
    log.WriteEntry(LogError, "ignored", 1, true);
    EXPECT_EQ("", log.GetPending());
    EXPECT_EQ("", ReadFile(path));
}

// Share mode 0 keeps the log from reopening the file, so Flush fails and the text stays pending;
// the later line is added after it. Once the UniqueHandle goes out of scope, Flush writes both
// lines in order and clears the pending text.
TEST(SetupLog, PendingTextSurvivesALockedFileAndIsWrittenLater) {
    ScratchFolder dir;
    const std::string path = dir / "setup.log";
    CSetupLog log;
    ASSERT_TRUE(log.Open(path, true));
    log.SetEnabled(true);
    {
        // another program holds the file without sharing
        kz::UniqueHandle lock(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(lock.IsValid());
        log.WriteLine("Notice\tfirst\r\n", false);
        EXPECT_FALSE(log.Flush());
        log.WriteLine("Notice\tsecond\r\n", true);
        EXPECT_NE(std::string::npos, log.GetPending().find("first"));
        EXPECT_NE(std::string::npos, log.GetPending().find("second"));
    }
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ("", log.GetPending());
    const std::string text = ReadFile(path);
    EXPECT_LT(text.find("first"), text.find("second"));
}

// Each flush writes at the current end of the file, so a line appended from outside between two
// flushes ends up between "one" and "two" rather than being overwritten.
TEST(SetupLog, FlushAppendsToWhatOthersWroteMeanwhile) {
    ScratchFolder dir;
    const std::string path = dir / "setup.log";
    CSetupLog log;
    ASSERT_TRUE(log.Open(path, true));
    log.SetEnabled(true);
    log.WriteLine("Notice\tone\r\n", true);
    {
        FILE* f = std::fopen(path.c_str(), "ab");
        std::fputs("outside\r\n", f);
        std::fclose(f);
    }
    log.WriteLine("Notice\ttwo\r\n", true);
    const std::string text = ReadFile(path);
    EXPECT_LT(text.find("one"), text.find("outside"));
    EXPECT_LT(text.find("outside"), text.find("two"));
}

// Opening with truncate clears the read-only attribute and empties the file.
TEST(SetupLog, ReadOnlyFileIsMadeWritableAndEmptied) {
    ScratchFolder dir;
    const std::string path = dir / "setup.log";
    ASSERT_TRUE(kztest::WriteFile(path, "old run\r\n"));
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    CSetupLog log;
    ASSERT_TRUE(log.Open(path, true));
    EXPECT_EQ("", ReadFile(path));
    EXPECT_FALSE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
}

// With truncate false the old text is kept and the first new entry begins right after it with "[".
TEST(SetupLog, OpenWithoutTruncateKeepsTheContents) {
    ScratchFolder dir;
    const std::string path = dir / "setup.log";
    ASSERT_TRUE(kztest::WriteFile(path, "kept\r\n"));
    CSetupLog log;
    ASSERT_TRUE(log.Open(path, false));
    log.SetEnabled(true);
    log.WriteLine("Notice\tnew\r\n", true);
    EXPECT_EQ(0u, ReadFile(path).find("kept\r\n["));
}

TEST(SetupLog, CreatesMissingFolders) {
    ScratchFolder dir;
    const std::string path = dir / "a\\b\\c\\setup.log";
    CSetupLog log;
    EXPECT_TRUE(log.Open(path, true));
    EXPECT_TRUE(kztest::FileExists(path));
}

// A failed Open leaves IsFileReady false, but an enabled log still queues text in memory.
TEST(SetupLog, OpenFailureLeavesTheLogClosed) {
    ScratchFolder dir;
    CSetupLog log;
    // a folder cannot be opened as the log file
    EXPECT_FALSE(log.Open(dir.Path(), true));
    EXPECT_FALSE(log.IsFileReady());
    log.SetEnabled(true);  // what a script enabling a log that never opened does
    log.WriteLine("Notice\tkept in memory\r\n", true);
    EXPECT_NE(std::string::npos, log.GetPending().find("kept in memory"));
}

// Accepts forward slashes and a trailing separator, succeeds when the folder already exists, and
// must not change the process's current folder.
TEST(FolderTree, CreatesEveryMissingLevelAndKeepsTheCurrentFolder) {
    ScratchFolder dir;
    char before[MAX_PATH];
    ::GetCurrentDirectoryA(MAX_PATH, before);
    struct Case {
        std::string path;
        std::string check;
    } cases[] = {
        {dir / "one\\two\\three", dir / "one\\two\\three"},
        {dir / "slash/mixed\\path\\", dir / "slash\\mixed\\path"},
        {dir / "one", dir / "one"},  // already there
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(CKZFolder::CreateFolderTree(c.path)) << c.path;
        EXPECT_TRUE(CKZFolder::Exists(c.check)) << c.check;
    }
    char after[MAX_PATH];
    ::GetCurrentDirectoryA(MAX_PATH, after);
    EXPECT_STREQ(before, after);
}

// Fails when a path component is a regular file, and for an empty path.
TEST(FolderTree, FailsWhenAFileBlocksThePath) {
    ScratchFolder dir;
    ASSERT_TRUE(kztest::WriteFile(dir / "file", "x"));
    EXPECT_FALSE(CKZFolder::CreateFolderTree(dir / "file\\sub"));
    EXPECT_FALSE(CKZFolder::CreateFolderTree(""));
}

}  // namespace
