// The Archive library in setup files built by kzbuild: listing, extracting
// stored and compressed files (into folders that do not exist yet), progress
// callbacks, running and loading archive scripts.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/setup_runner.h"

namespace {

using kztest::BuildSetup;
using kztest::LuaString;
using kztest::ReadFile;
using kztest::RunSetup;
using kztest::ScratchFolder;
using kztest::SetupProject;
using kztest::SetupRun;

// Bytes that do not compress well and that contain NUL bytes.
std::string Payload(size_t size, unsigned seed) {
    // A linear congruential generator seeded by seed, so the same call rebuilds the same bytes for
    // comparison, as at the p3.bin check. Every seventh byte, starting at index 0, is zero. The
    // others take the low byte of x >> 16.
    std::string bytes(size, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((i % 7 == 0) ? 0 : (x >> 16));
    }
    return bytes;
}

// gtest makes a new fixture for each TEST_F, so every test gets a fresh ScratchFolder and project.
class ArchiveLibraryTest : public ::testing::Test {
protected:
    // Runs main.lua; the script writes its results with Out(...) to out.txt.
    SetupRun Run(const std::string& script) {
        const std::string out = m_dir / "out.txt";
        // The prologue opens out.txt and defines Out, which reads its arguments from the Lua 5.0
        // arg table. Out writes each value through tostring followed by ';' and flushes each time,
        // so the results written before a later failure still reach m_out. The epilogue closes the
        // file.
        m_project.files["main.lua"] =
            "local outFile = io.open(" + LuaString(out) + ", 'w')\r\n"
            "function Out(...) for i = 1, arg.n do outFile:write(tostring(arg[i]), ';') end outFile:flush() end\r\n" +
            script + "\r\noutFile:close()\r\n";
        // A failed build is recorded but does not stop the run. m_out is read in any case.
        const std::string exe = BuildSetup(m_dir, m_project);
        EXPECT_FALSE(exe.empty());
        SetupRun run = RunSetup(exe, m_dir);
        EXPECT_TRUE(run.ended);
        m_out = ReadFile(out);
        return run;
    }
    // Keeps only the texts of boxes captioned "Error", in the order the run recorded them.
    std::vector<std::string> ErrorBoxes(const SetupRun& run) {
        std::vector<std::string> texts;
        for (const auto& box : run.boxes) {
            if (box.caption == "Error") texts.push_back(box.text);
        }
        return texts;
    }

    ScratchFolder m_dir;
    SetupProject m_project;
    std::string m_out;
};

// The first two values are the file count, 3 (both data files plus main.lua), and last error 0.
// The loop uses Lua 5.0's "for i, id in table" form.
TEST_F(ArchiveLibraryTest, ListsTheFilesInDocumentOrder) {
    m_project.files["b.dat"] = "b";
    m_project.files["a.dat"] = "a";
    Run("local files = Archive.GetArchiveFiles()\r\n"
        "Out(table.getn(files), Application.GetLastError())\r\n"
        "for i, id in files do Out(id) end");
    // kzbuild keeps the project's order; the project lists its files by Id
    EXPECT_EQ("3;0;a.dat;b.dat;main.lua;", m_out);
}

// One file is stored and one compressed, the compressed one mostly a long run of 'x'. Both go to
// new\deeper, two folders that do not exist yet. Each extraction must return true with error 0 and
// give back the exact bytes.
TEST_F(ArchiveLibraryTest, ExtractsStoredAndCompressedFilesIntoAMissingFolderTree) {
    const std::string stored = Payload(20000, 1);
    const std::string packed = std::string(50000, 'x') + Payload(3000, 2);
    m_project.files["stored.bin"] = stored;
    m_project.compression["stored.bin"] = "no";
    m_project.files["packed.bin"] = packed;
    m_project.compression["packed.bin"] = "yes";
    const std::string target = m_dir / "new\\deeper";
    Run("Out(Archive.ExtractFile('stored.bin', " + LuaString(target + "\\stored.bin") + "), Application.GetLastError())\r\n"
        "Out(Archive.ExtractFile('packed.bin', " + LuaString(target + "\\packed.bin") + "), Application.GetLastError())");
    EXPECT_EQ("true;0;true;0;", m_out);
    EXPECT_EQ(stored, ReadFile(target + "\\stored.bin"));
    EXPECT_EQ(packed, ReadFile(target + "\\packed.bin"));
}

// The results show the codes: an unknown id gives 3701, a folder that cannot be created (a plain
// file named blocker is in the way) gives 3700, and RunScriptFile with an unknown id also gives
// 3701. A failed extraction leaves no x.bin behind.
TEST_F(ArchiveLibraryTest, UnknownIdAndUncreatableFolderFail) {
    ASSERT_TRUE(kztest::WriteFile(m_dir / "blocker", "a file where a folder should be"));
    Run("Out(Archive.ExtractFile('nothere', " + LuaString(m_dir / "x.bin") + "), Application.GetLastError())\r\n"
        "Out(Archive.ExtractFile('main.lua', " + LuaString(m_dir / "blocker\\sub\\x.bin") +
        "), Application.GetLastError())\r\n"
        "Out(Archive.RunScriptFile('nothere'), Application.GetLastError())");
    EXPECT_EQ("false;3701;false;3700;false;3701;", m_out);
    EXPECT_FALSE(kztest::FileExists(m_dir / "x.bin"));
}

TEST_F(ArchiveLibraryTest, ScriptCallbackSeesProgressAndDecidesWhetherToGoOn) {
    m_project.files["stored.bin"] = Payload(30000, 3);
    m_project.compression["stored.bin"] = "no";
    m_project.files["packed.bin"] = Payload(100000, 4);
    m_project.compression["packed.bin"] = "yes";
    Run("local calls, last = 0, 0\r\n"
        "local function count(done, total, status, detail) calls = calls + 1; last = done end\r\n"
        "Out(Archive.ExtractFile('stored.bin', " + LuaString(m_dir / "s1.bin") + ", count), Application.GetLastError(), calls > 2, last)\r\n"
        "calls = 0\r\n"
        "Out(Archive.ExtractFile('packed.bin', " + LuaString(m_dir / "p1.bin") + ", count), Application.GetLastError(), calls > 2, last)\r\n"
        "Out(Archive.ExtractFile('stored.bin', " + LuaString(m_dir / "s2.bin") + ", function() return false end), Application.GetLastError())\r\n"
        "Out(Archive.ExtractFile('packed.bin', " + LuaString(m_dir / "p2.bin") + ", function() return false end), Application.GetLastError())\r\n"
        "Out(Archive.ExtractFile('packed.bin', " + LuaString(m_dir / "p3.bin") + ", function() return 0 end), Application.GetLastError())");
    EXPECT_EQ("true;0;true;30000;true;0;true;100000;false;1027;false;1027;true;0;", m_out);
    EXPECT_EQ(Payload(100000, 4), ReadFile(m_dir / "p3.bin"));
}

// packed.bin has no compression entry here. An error inside the callback ends the extraction with
// false and 1028, and exactly one Error box shows the callback's message.
TEST_F(ArchiveLibraryTest, CallbackErrorIsReportedAndFailsWith1028) {
    m_project.files["packed.bin"] = Payload(5000, 5);
    SetupRun run = Run("Out(Archive.ExtractFile('packed.bin', " + LuaString(m_dir / "p.bin") +
                       ", function() error('callback broke') end), Application.GetLastError())");
    EXPECT_EQ("false;1028;", m_out);
    ASSERT_EQ(1u, ErrorBoxes(run).size());
    EXPECT_NE(std::string::npos, ErrorBoxes(run)[0].find("callback broke")) << ErrorBoxes(run)[0];
}

TEST_F(ArchiveLibraryTest, RunScriptFileReportsTheEnginesResult) {
    m_project.files["ok.lua"] = "RanOk = true\r\n";
    m_project.files["exits.lua"] = "Application.ExitScript()\r\nRanPastExit = true\r\n";
    m_project.files["broken.lua"] = "local x = = 1\r\n";
    m_project.files["fails.lua"] = "\r\nerror('at run time')\r\n";
    SetupRun run = Run("Out(Archive.RunScriptFile('ok.lua'), Application.GetLastError(), RanOk)\r\n"
                       "Out(Archive.RunScriptFile('exits.lua'), Application.GetLastError(), RanPastExit)\r\n"
                       "Out(Archive.RunScriptFile('broken.lua'), Application.GetLastError())\r\n"
                       "Out(Archive.RunScriptFile('fails.lua'), Application.GetLastError())");
    // Lua 5.0's status numbers: 3 for a syntax error, 1 (not 5.1's 2) at run time
    EXPECT_EQ("true;0;true;true;0;nil;false;3;false;1;", m_out);
    ASSERT_EQ(2u, ErrorBoxes(run).size());
    EXPECT_EQ(0u, ErrorBoxes(run)[0].find("broken.lua, Line 1: ")) << ErrorBoxes(run)[0];
    EXPECT_EQ("fails.lua, Line 2: at run time", ErrorBoxes(run)[1]);
}

// LoadScript compiles without running, so Loaded stays nil. A syntax error returns false with 2901
// and opens no Error box. With the global loadstring removed, the same call fails with 2900, so
// LoadScript depends on that global.
TEST_F(ArchiveLibraryTest, LoadScriptCompilesWithoutRunning) {
    m_project.files["lib.lua"] = "Loaded = true\r\n";
    m_project.files["broken.lua"] = "local x = = 1\r\n";
    SetupRun run = Run("Out(Archive.LoadScript('lib.lua'), Application.GetLastError(), Loaded)\r\n"
                       "Out(Archive.LoadScript('broken.lua'), Application.GetLastError())\r\n"
                       "loadstring = nil\r\n"
                       "Out(Archive.LoadScript('lib.lua'), Application.GetLastError())");
    EXPECT_EQ("true;0;nil;false;2901;false;2900;", m_out);
    EXPECT_TRUE(ErrorBoxes(run).empty());
}

}  // namespace
