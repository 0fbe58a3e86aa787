// Whole runs of setup.exe files built from test scripts: the engine loads the
// payload, runs the constants and the main script, reports script errors in
// an "Error" box and the setup log, and ends with the script's exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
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

// Collects the texts of the boxes whose caption equals the given one, in the order the run
// recorded them. An empty vector means no box with that caption was shown.
std::vector<std::string> BoxTexts(const SetupRun& run, const std::string& caption = "Error") {
    std::vector<std::string> texts;
    for (const auto& box : run.boxes) {
        if (box.caption == caption) texts.push_back(box.text);
    }
    return texts;
}

// Builds setup.exe in the scratch folder and runs it with the extra command-line args. If the
// build fails, it records a non-fatal failure and returns a default SetupRun without running
// anything, so the caller's own assertions fail on that empty result. A run that did not end is
// recorded as a failure, but the run is still returned.
SetupRun BuildAndRun(const ScratchFolder& dir, const SetupProject& project, const std::vector<std::string>& args = {}) {
    const std::string exe = BuildSetup(dir, project);
    EXPECT_FALSE(exe.empty());
    // Returning here keeps an empty path from being passed to RunSetup.
    if (exe.empty()) return SetupRun();
    SetupRun run = RunSetup(exe, dir, args);
    EXPECT_TRUE(run.ended) << "setup did not end";
    return run;
}

// The script fails on its first line. The box names the script and the line, and the log wraps the
// same text as "Script: main.lua,  (...) (-1)". The exit code stays 0 even though the script
// failed.
TEST(EngineRun, RuntimeErrorOnLineOneNamesTheScriptAndLine) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "local t = nil; t.field = 1\r\nprint('not reached')\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_EQ(0u, run.exitCode) << "a script error does not change the exit code";
    // ASSERT stops the test before BoxTexts(run)[0] is read from an empty vector.
    ASSERT_EQ(1u, BoxTexts(run).size());
    EXPECT_EQ("main.lua, Line 1: attempt to index local 't' (a nil value)", BoxTexts(run)[0]);
    EXPECT_NE(std::string::npos,
              run.log.find("Error\t\tScript: main.lua,  (main.lua, Line 1: attempt to index local 't' (a nil value)) (-1)\r\n"))
        << run.log;
}

TEST(EngineRun, SyntaxErrorReportsTheScriptsOwnLine) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "local a = 1\r\nlocal b = 2\r\nlocal c = = 3\r\n";
    SetupRun run = BuildAndRun(dir, project);
    ASSERT_EQ(1u, BoxTexts(run).size());
    // A find result of 0 means the expected prefix opens the text.
    EXPECT_EQ(0u, BoxTexts(run)[0].find("main.lua, Line 3: ")) << BoxTexts(run)[0];
}

TEST(EngineRun, ArgumentErrorsUseTheResourceTexts) {
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"\r\nArchive.ExtractFile('only one')\r\n", "main.lua, Line 2: 2 arguments required."},
        {"Archive.ExtractFile({}, 'x')\r\n", "main.lua, Line 1: Argument 1 must be of type string."},
        {"local ok = Archive.RunScriptFile(true)\r\n", "main.lua, Line 1: Argument 1 must be of type string."},
    };
    // Each case gets its own scratch folder and build, so output from one case cannot leak into
    // the next.
    for (const Case& c : cases) {
        ScratchFolder dir;
        SetupProject project;
        project.files["main.lua"] = c.script;
        SetupRun run = BuildAndRun(dir, project);
        ASSERT_EQ(1u, BoxTexts(run).size()) << c.script;
        EXPECT_EQ(c.expected, BoxTexts(run)[0]) << c.script;
    }
}

// Setting _SilentInstall before the error hides the Error box. The setup log still gets the error
// line, matched here only by its tail.
TEST(EngineRun, SilentInstallSuppressesTheBoxButNotTheLogLine) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "_SilentInstall = true\r\nerror('stop here')\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_TRUE(BoxTexts(run).empty());
    EXPECT_NE(std::string::npos, run.log.find("main.lua, Line 2: stop here) (-1)")) << run.log;
}

TEST(EngineRun, CurrentScriptNameIsNotRestoredAfterANestedScript) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "Archive.RunScriptFile('_global_functions.lua')\r\n\r\nerror('after the nested script')\r\n";
    project.files["_global_functions.lua"] = "function Helper() return 1 end\r\n";
    SetupRun run = BuildAndRun(dir, project);
    ASSERT_EQ(1u, BoxTexts(run).size());
    EXPECT_EQ("_global_functions.lua, Line 3: after the nested script", BoxTexts(run)[0]);
}

// Constants, engine globals and the command line all reach main.lua. ANSWER is defined as "BASE +
// 2", and the expected 42 requires BASE (40) to be set before ANSWER is evaluated as a Lua
// expression. GREETING's value is a quoted Lua literal and comes out as plain text.
TEST(EngineRun, GlobalsConstantsAndCommandLineReachTheScript) {
    ScratchFolder dir;
    const std::string out = dir / "globals.txt";
    SetupProject project;
    project.constants = {{"GREETING", "\"hello & welcome\""}, {"BASE", "40"}, {"ANSWER", "BASE + 2"}};
    project.files["main.lua"] =
        "local f = io.open(" + LuaString(out) + ", 'w')\r\n"
        "f:write(GREETING, '|', ANSWER, '|', MB_OK, '|', _KZ_ProductID, '|', _SourceFolder, '|', _SourceFilename,\r\n"
        "        '|', _SourceDrive, '|', table.getn(_CommandLineArgs), '|', _CommandLineArgs[3], '|',\r\n"
        "        string.sub(_TempFolder, -1), '|', type(_SystemFolder), '|', type(_WindowsFolder))\r\n"
        "f:close()\r\n";
    // "/Second Arg" is one argument containing a space. The script expects
    // table.getn(_CommandLineArgs) to be 3, with this argument as entry 3.
    SetupRun run = BuildAndRun(dir, project, {"/Second Arg"});
    EXPECT_TRUE(BoxTexts(run).empty());
    // _SourceFilename is expected to be the full path of setup.exe inside the scratch folder.
    const std::string exe = dir / "setup.exe";
    // The fields in order are: GREETING, 40 + 2, MB_OK as 0, the product id, the source folder,
    // the full exe path, the drive as the folder path's first two characters, the argument count 3
    // and the third argument. The _TempFolder character that follows is checked separately.
    const std::string expected = "hello & welcome|42|0|VIVEDOVUZUD20|" + dir.Path() + "|" + exe + "|" +
                                 dir.Path().substr(0, 2) + "|3|/Second Arg|";
    const std::string text = ReadFile(out);
    EXPECT_EQ(0u, text.find(expected)) << text;
    // string.sub(_TempFolder, -1) wrote only the last character of _TempFolder, directly after the
    // expected prefix. ASSERT_GT makes sure that index exists before it is read.
    ASSERT_GT(text.size(), expected.size());
    EXPECT_NE('\\', text[expected.size()]) << "no trailing backslash on _TempFolder";
    // _SystemFolder and _WindowsFolder are only required to be strings; their values are not
    // checked.
    EXPECT_NE(std::string::npos, text.find("|string|string"));
}

// A constant whose value "= 1" cannot be evaluated produces one Error box starting
// "_constants.xml, Line ". The main script still runs and writes "ran" afterwards.
TEST(EngineRun, ConstantsErrorIsReportedAndTheMainScriptStillRuns) {
    ScratchFolder dir;
    const std::string out = dir / "ran.txt";
    SetupProject project;
    project.constants = {{"BROKEN", "= 1"}};
    project.files["main.lua"] = "local f = io.open(" + LuaString(out) + ", 'w') f:write('ran') f:close()\r\n";
    SetupRun run = BuildAndRun(dir, project);
    ASSERT_EQ(1u, BoxTexts(run).size());
    EXPECT_EQ(0u, BoxTexts(run)[0].find("_constants.xml, Line ")) << BoxTexts(run)[0];
    EXPECT_EQ("ran", ReadFile(out));
}

// Lua 5.0 idioms must work: a for loop over a table without pairs, arg.n for varargs, table.getn,
// math.mod and nested [[ ]] strings. The expected values are s = 1*3 + 2*4 = 11, count(1, 2, 3) =
// 3, table.getn(t) = 2 and math.mod(9, 4) = 1.
TEST(EngineRun, Lua50ScriptsRunUnchanged) {
    ScratchFolder dir;
    const std::string out = dir / "lua50.txt";
    SetupProject project;
    project.files["main.lua"] =
        "local t = {3, 4}; local s = 0\r\n"
        "for i, v in t do s = s + i * v end\r\n"
        "local function count(...) return arg.n end\r\n"
        "local f = io.open(" + LuaString(out) + ", 'w')\r\n"
        "f:write(s, ',', count(1, 2, 3), ',', table.getn(t), ',', math.mod(9, 4), ',', [[x [[y]] z]])\r\n"
        "f:close()\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_TRUE(BoxTexts(run).empty());
    EXPECT_EQ("11,3,2,1,x [[y]] z", ReadFile(out));
}

// The payload is written directly. Its only file Id, "Main.lua", differs in case from MainScript
// "main.lua", so the main script is not found. The run exits with 1, the single box shows the bare
// id ERR_FIND_MAIN_SCRIPT_FILE, and the log line ends in "(0)".
TEST(EngineRun, MissingMainScriptShowsTheIdWithoutLanguageModules) {
    ScratchFolder dir;
    const std::string exe = kztest::WriteRawSetup(
        dir, "<KZBootstrapperRTData MainScript=\"main.lua\"><ArchiveFiles>"
             "<File Id=\"Main.lua\" Comp=\"0\" Offset=\"0\" Length=\"5\"/></ArchiveFiles></KZBootstrapperRTData>",
        "x = 1");
    SetupRun run = RunSetup(exe, dir);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(1u, run.exitCode);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("ERR_FIND_MAIN_SCRIPT_FILE", run.boxes[0].text);
    EXPECT_NE(std::string::npos, run.log.find("Error\t\tERR_FIND_MAIN_SCRIPT_FILE (0)\r\n"));
}

// The stored file's Length covers the script, a NUL and an error() call, yet only the text before
// the NUL runs. The file gets written, no box appears and the exit code is 0.
TEST(EngineRun, StoredMainScriptIsReadUpToItsFirstNul) {
    ScratchFolder dir;
    const std::string out = dir / "stored.txt";
    const std::string script = "local f = io.open(" + LuaString(out) + ", 'w') f:write('stored') f:close()\r\n";
    // The explicit length 23 (one NUL plus 22 characters) is needed because building the string
    // from a plain char pointer would stop at the NUL.
    const std::string archive = script + std::string("\0error('after the NUL')", 23);
    const std::string exe = kztest::WriteRawSetup(
        dir, "<KZBootstrapperRTData MainScript=\"main.lua\"><ArchiveFiles><File Id=\"main.lua\" Comp=\"0\" Offset=\"0\" "
             "Length=\"" + std::to_string(archive.size()) + "\"/></ArchiveFiles></KZBootstrapperRTData>",
        archive);
    SetupRun run = RunSetup(exe, dir);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ("stored", ReadFile(out));
}

// These documents either fail to parse (the "<unclosed>" element is never closed) or have a root
// other than KZBootstrapperRTData. Each run ends with exit code 1 and a single box holding the
// fatal text, which is also logged as "Error\t\t<text> (0)".
TEST(EngineRun, BrokenDocumentsEndWithTheirFatalText) {
    struct Case {
        const char* document;
        const char* expected;
    } cases[] = {
        {"<KZBootstrapperRTData><unclosed></KZBootstrapperRTData>", "Failed to set xml doc."},
        {"<SomethingElse MainScript=\"main.lua\"/>", "Failed to load XML."},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        // The archive is empty because these runs stop before any file is read.
        SetupRun run = RunSetup(kztest::WriteRawSetup(dir, c.document, ""), dir);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(1u, run.exitCode);
        ASSERT_EQ(1u, run.boxes.size()) << c.document;
        EXPECT_EQ(c.expected, run.boxes[0].text);
        EXPECT_NE(std::string::npos, run.log.find(std::string("Error\t\t") + c.expected + " (0)\r\n"));
    }
}

// Loading the same path twice runs the file once. After the first load GetLastError is 0, Count
// ends at 1, and _LOADED holds true under the full path as given.
TEST(EngineRun, LoadScriptRequiresAFileByItsPathOnce) {
    ScratchFolder dir;
    const std::string lib = dir / "lib.v2.lua";  // dots in the name stay dots
    const std::string out = dir / "out.txt";
    ASSERT_TRUE(kztest::WriteFile(lib, "Count = (Count or 0) + 1\r\n"));
    SetupProject project;
    project.files["main.lua"] =
        "Application.LoadScript(" + LuaString(lib) + ")\r\n"
        "local first = Application.GetLastError()\r\n"
        "Application.LoadScript(" + LuaString(lib) + ")\r\n"
        "local f = io.open(" + LuaString(out) + ", 'w')\r\n"
        "f:write(first, ';', Count, ';', tostring(_LOADED[" + LuaString(lib) + "]))\r\n"
        "f:close()\r\n";
    SetupRun run = BuildAndRun(dir, project);
    EXPECT_TRUE(BoxTexts(run).empty());
    EXPECT_EQ("0;1;true", ReadFile(out));
}

// Overwriting bytes of the document stream produces three boxes in this order: the decoder's own
// text, "Failed to extract compressed file." and "Failed to read xml.". The run exits with 1 and
// logs the last text.
TEST(EngineRun, DamagedDocumentStreamShowsTheDecoderBoxesThenFailedToReadXml) {
    struct Case {
        const char* name;
        size_t offset;  // from the start of the document stream
        char value;
        const char* decoderText;
    } cases[] = {
        {"properties byte 225", 0, static_cast<char>(225), "Failed to read decode properties."},
        {"damaged coded data", 20, static_cast<char>(0xFF), "Failed to decompress file to memory."},
    };
    const std::string document =
        "<KZBootstrapperRTData MainScript=\"main.lua\"><ArchiveFiles><File Id=\"main.lua\" Comp=\"0\" Offset=\"0\" "
        "Length=\"5\"/></ArchiveFiles></KZBootstrapperRTData>";
    for (const Case& c : cases) {
        ScratchFolder dir;
        const std::string exe = kztest::WriteRawSetup(dir, document, "x = 1");
        std::string image = ReadFile(exe);
        // the marker lies right behind the stub (padded to 300,000 bytes), the stream 24 bytes later
        const size_t stub = std::max<size_t>(ReadFile(kztest::BuildFile("KZBootstrapRuntime.exe")).size(), 300000);
        // For example, a 250,000-byte runtime is padded to 300,000 bytes, which puts the stream at
        // offset 300,024.
        const size_t stream = stub + 24;
        // The guarantee of 30 bytes covers the furthest write, bytes 20 to 27 of the stream in the
        // second case.
        ASSERT_GE(image.size(), stream + 30);
        // Offset 0 changes only that one byte. Any other offset overwrites eight consecutive
        // bytes, so the second case sets stream bytes 20 to 27 to 0xFF.
        for (size_t i = 0; i < (c.offset == 0 ? 1u : 8u); ++i) image[stream + c.offset + i] = c.value;
        ASSERT_TRUE(kztest::WriteFile(exe, image));
        SetupRun run = RunSetup(exe, dir);
        ASSERT_TRUE(run.ended) << c.name;
        EXPECT_EQ(1u, run.exitCode) << c.name;
        std::vector<std::string> texts;
        for (const auto& box : run.boxes) texts.push_back(box.text);
        const std::vector<std::string> expected = {c.decoderText, "Failed to extract compressed file.",
                                                   "Failed to read xml."};
        EXPECT_EQ(expected, texts) << c.name;
        EXPECT_NE(std::string::npos, run.log.find("Error\t\tFailed to read xml. (0)\r\n")) << c.name;
    }
}

}  // namespace
