// KZBootstrapRuntime.exe started as a user starts it. Without a payload the
// run ends at the "Failed to find data marker." box with exit code 1; every
// box is answered through its OK button.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process_driver.h"
#include "support/test_files.h"

namespace {

using kztest::BoxInfo;
using kztest::ReadFile;
using kztest::RunningProcess;
using kztest::ScratchFolder;

// Matches the bracketed timestamp that starts each log line: two digits, a slash, two digits, a
// slash, four digits, a blank, then hh:mm:ss, the closing bracket and one blank.
const std::string kStamp = R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )";

// ended is false when the wait ran out before the process stopped; boxes holds the boxes in the
// order they were collected.
struct RunResult {
    bool ended = false;
    DWORD exitCode = 0;
    std::vector<BoxInfo> boxes;
};

// Waits up to 60 s, and the true argument has every box answered while its caption and text are
// collected. A failed Start is only a nonfatal EXPECT, because ASSERT cannot be used in a function
// that returns a value, so callers still get a RunResult and check ended.
RunResult RunRuntime(const std::vector<std::string>& args, const std::string& workingDir = std::string()) {
    RunResult result;
    RunningProcess process;
    EXPECT_TRUE(process.Start(kztest::BuildFile("KZBootstrapRuntime.exe"), args, workingDir));
    result.ended = process.WaitForExit(60000, true, &result.boxes);
    // Read even when the wait timed out, so callers must check ended before trusting it.
    result.exitCode = process.ExitCode();
    return result;
}

// Puts a backslash before each ECMAScript metacharacter ("$&" in the replacement is the whole
// match), so "C:\b\x.exe" becomes "C:\\b\\x\.exe" and a path matches literally inside a larger
// pattern.
std::string RegexEscape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

TEST(RuntimeExe, WithoutPayloadShowsTheMarkerBoxAndEndsWithOne) {
    RunResult run = RunRuntime({});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(1u, run.exitCode);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Failed to find data marker.", run.boxes[0].text);
    EXPECT_EQ("KZBootstrapRuntime", run.boxes[0].caption);
}

// Runs in an empty scratch folder so that any *.log found there can only come from this run; the
// find handle is closed only if something matched.
TEST(RuntimeExe, NoLogOptionWritesNoLog) {
    ScratchFolder dir;
    RunResult run = RunRuntime({"/q"}, dir.Path());
    ASSERT_TRUE(run.ended);
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((dir / "*.log").c_str(), &data);
    EXPECT_EQ(INVALID_HANDLE_VALUE, find);
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
}

// Both parent folders are missing, so the run must create them. regex_match anchors the whole
// text: exactly three CRLF lines, namely the start line with the full exe path, a version of four
// dotted numbers, and the error line with two tabs and "(0)".
TEST(RuntimeExe, LogInAMissingFolderGetsTheStartLines) {
    ScratchFolder dir;
    const std::string log = dir / "new folder\\deeper\\Setup Log.txt";
    RunResult run = RunRuntime({"-log:" + log});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(1u, run.exitCode);
    const std::string text = ReadFile(log);
    const std::string exe = kztest::BuildFile("KZBootstrapRuntime.exe");
    const std::regex expected(kStamp + "Success\tBootstrap started: " + RegexEscape(exe) + "\r\n" + kStamp +
                              R"(Success\tBootstrap engine version: \d+\.\d+\.\d+\.\d+)" "\r\n" + kStamp +
                              "Error\t\tFailed to find data marker\\. \\(0\\)\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// The option name in mixed case and a path containing a blank, passed as one argument.
TEST(RuntimeExe, SlashLogFormInMixedCaseWithBlanks) {
    ScratchFolder dir;
    const std::string log = dir / "Mixed Case.LOG";
    RunResult run = RunRuntime({"/Log:" + log});
    ASSERT_TRUE(run.ended);
    EXPECT_NE(std::string::npos, ReadFile(log).find("Bootstrap started: "));
}

// "-log:" with nothing after it must not end the search: the later dash path is created and the
// earlier slash path is not.
TEST(RuntimeExe, BarePrefixIsPassedOverAndDashFormWins) {
    ScratchFolder dir;
    RunResult run = RunRuntime({"/LOG:" + (dir / "slash.log"), "-log:", "-log:" + (dir / "dash.log")});
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(kztest::FileExists(dir / "dash.log"));
    EXPECT_FALSE(kztest::FileExists(dir / "slash.log"));
}

// The old log is read-only and has text; afterwards that text is gone and a "[" timestamp is at
// offset 0, so the file was emptied rather than appended to.
TEST(RuntimeExe, SecondRunReplacesTheLog) {
    ScratchFolder dir;
    const std::string log = dir / "setup.log";
    ASSERT_TRUE(kztest::WriteFile(log, "a line of an earlier run\r\n"));
    ASSERT_TRUE(::SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_READONLY));
    RunResult run = RunRuntime({"-log:" + log});
    ASSERT_TRUE(run.ended);
    const std::string text = ReadFile(log);
    EXPECT_EQ(std::string::npos, text.find("earlier run"));
    EXPECT_EQ(0u, text.find("["));
}

// The log failure gets its own box first, and the run still goes on to the marker box and exit
// code 1.
TEST(RuntimeExe, UnusableLogPathShowsTheLogBoxAndGoesOn) {
    ScratchFolder dir;
    // the folder itself cannot be opened as a file
    RunResult run = RunRuntime({"-log:" + dir.Path()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(1u, run.exitCode);
    ASSERT_EQ(2u, run.boxes.size());
    EXPECT_EQ("Failed to initialize log file.", run.boxes[0].text);
    EXPECT_EQ("Failed to find data marker.", run.boxes[1].text);
}

// Drives the process directly instead of through RunRuntime so that the box is not answered
// automatically and the owner window can be inspected while the box is up; control 1001 holds the
// message text.
TEST(RuntimeExe, StatusWindowIsUpWhileTheBoxIsShown) {
    RunningProcess process;
    ASSERT_TRUE(process.Start(kztest::BuildFile("KZBootstrapRuntime.exe"), {}));
    HWND window = process.WaitForWindow("#32770", "Setup", 30000);
    ASSERT_TRUE(window != nullptr);
    EXPECT_EQ("Preparing setup...", kztest::WindowText(::GetDlgItem(window, 1001)));
    HWND box = process.WaitForBox(30000);
    ASSERT_TRUE(box != nullptr);
    EXPECT_EQ(window, ::GetWindow(box, GW_OWNER));
    EXPECT_TRUE(process.IsRunning());
    kztest::ClickButton(box, IDOK);
    // False here means the box is not answered again; the OK click above is what lets the process
    // end.
    ASSERT_TRUE(process.WaitForExit(30000, false));
    EXPECT_EQ(1u, process.ExitCode());
}

// The names of the DLLs a PE32 image imports.
std::vector<std::string> ImportedDlls(const std::string& image) {
    std::vector<std::string> names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    // Maps an RVA to a file offset through the section whose range [VirtualAddress, VirtualAddress
    // + SizeOfRawData) holds it; e.g. RVA 0x2010 in a section at 0x2000 with raw data at 0x600
    // gives 0x610. Returns 0 when no section holds it.
    auto toOffset = [&](DWORD rva) -> size_t {
        for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const auto& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        return 0;
    };
    size_t offset = toOffset(dir.VirtualAddress);
    // An offset of 0 means the import directory was not found in any section, so the list stays
    // empty.
    if (!offset) return names;
    // The descriptor array ends with an entry whose Name is 0; each Name is the RVA of a
    // NUL-terminated DLL name.
    for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + offset); desc->Name; ++desc) {
        names.emplace_back(image.data() + toOffset(desc->Name));
    }
    return names;
}

TEST(RuntimeExe, IsA32BitGuiProgramWithoutMingwDlls) {
    const std::string image = ReadFile(kztest::BuildFile("KZBootstrapRuntime.exe"));
    // The size check keeps the read at 0x3C, where the offset of the "PE\0\0" signature is stored,
    // inside the image.
    ASSERT_GT(image.size(), 0x100u);
    const uint32_t pe = *reinterpret_cast<const uint32_t*>(image.data() + 0x3C);
    ASSERT_EQ(0, image.compare(pe, 4, std::string("PE\0\0", 4)));
    EXPECT_EQ(0x14C, *reinterpret_cast<const uint16_t*>(image.data() + pe + 4)) << "i386";
    EXPECT_EQ(0x10B, *reinterpret_cast<const uint16_t*>(image.data() + pe + 24)) << "PE32";
    // The signature is 4 bytes and the file header 20, so the optional header starts at pe + 24,
    // and Subsystem sits 68 bytes into the 32-bit optional header.
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, *reinterpret_cast<const uint16_t*>(image.data() + pe + 24 + 68));
    const std::vector<std::string> dlls = ImportedDlls(image);
    EXPECT_FALSE(dlls.empty());
    for (std::string dll : dlls) {
        // Compares a lower-cased copy, so a name such as "LIBGCC_S_DW2-1.DLL" is still caught.
        for (char& c : dll) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(dll.find("libstdc++") == std::string::npos && dll.find("libgcc") == std::string::npos &&
                    dll.find("libwinpthread") == std::string::npos)
            << "imports " << dll;
    }
    // The image must stay below 1,500,000 bytes.
    EXPECT_LT(image.size(), 1500000u);
}

}  // namespace
