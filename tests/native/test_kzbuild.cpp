// kzbuild end to end: build setup files from projects, read them back with
// the runtime's code, inspect and extract them, and refuse bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../portable/test_container_support.h"
#include "runtime_data/runtime_data.h"

#ifndef KZ_KZBUILD
#error "KZ_KZBUILD must name the kzbuild binary"
#endif

using kztest::CScratchDir;
using kztest::MixedData;
using kztest::ReadBytes;
using kztest::WriteBytes;

namespace {

// Outcome of one kzbuild run. exitCode stays -1 when popen fails, and also when the process does
// not end with a normal exit.
struct CRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Wraps a string in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'. Spaces and every other character pass through
// literally.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Builds one shell command from the quoted binary path and quoted arguments, runs it through
// popen, and gathers everything it prints into output.
CRun RunKzbuild(const std::vector<std::string>& args) {
    std::string command = Quote(KZ_KZBUILD);
    for (const std::string& a : args) command += " " + Quote(a);
    // Folding stderr into stdout lets the tests search error messages in output. Reading stdin
    // from /dev/null keeps the tool from ever waiting on input.
    command += " 2>&1 </dev/null";
    CRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
    // pclose waits for the process and returns its wait status. A process killed by a signal has
    // no exit status, so exitCode becomes -1.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The smallest file the builder takes for a runtime stub: an MZ header whose
// e_lfanew points at a PE signature.
std::vector<uint8_t> FakeStub(size_t size) {
    std::vector<uint8_t> stub(size, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    // e_lfanew at 0x3C holds 0x40, placing the PE signature at 0x40. Only the low byte is written
    // because the other three bytes are already zero. size must exceed 0x41 for these writes.
    stub[0x3C] = 0x40;
    stub[0x40] = 'P';
    stub[0x41] = 'E';
    // From 0x80 on, each byte is i*7 truncated to a byte. Comparing the start of a setup against a
    // fresh stub then catches shifted or changed bytes, not just runs of zeros.
    for (size_t i = 0x80; i < size; ++i) stub[i] = uint8_t(i * 7);
    return stub;
}

void WriteText(const std::string& path, const std::string& text) {
    // Binary mode keeps \r\n exactly as given. The temporary stream is destroyed at the end of the
    // statement, which flushes and closes the file before the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the file's bytes as a string, NUL bytes included, so callers can compare whole contents.
std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// Each test gets a fresh scratch directory holding a stub, two scripts, binary data, random noise
// and an empty file, ready to be listed in a project.
class Kzbuild : public ::testing::Test {
protected:
    void SetUp() override {
        // At 100000 bytes the stub ends before offset 300000. The first test expects the builder
        // to pad it so the marker lands at that offset.
        WriteBytes(dir.File("stub.exe"), FakeStub(100000));
        WriteText(dir.File("main.lua"), "Archive.RunScriptFile(\"lib.lua\")\r\nApplication.Exit(3)\r\n");
        // 20000 identical dashes compress far better than 5%, so lib.lua, with Compression set to
        // yes, ends up with Comp 1.
        WriteText(dir.File("lib.lua"), std::string(20000, '-') + "\r\n");
        std::vector<uint8_t> binary = MixedData(200000, 3);
        // A NUL early in data.bin means the byte-exact extract check shows the tool copies past
        // NUL bytes.
        binary[10] = 0;
        WriteBytes(dir.File("data.bin"), binary);
        std::vector<uint8_t> noise(150000);
        uint32_t x = 12345;
        // Linear congruential generator; each byte is bits 23 to 30 of the state. The bytes have
        // little redundancy, so noise under the default setting is stored, while the same bytes
        // under packed noise, forced to yes, are compressed anyway.
        for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 23);
        WriteBytes(dir.File("noise.bin"), noise);
        WriteText(dir.File("empty.txt"), "");
    }

    // Writes project.xml with the given body inside a KZBuildProject root naming stub.exe and
    // output setup.exe, and returns its path for use as the tool's argument. Passing an empty
    // rootAttributes drops MainScript, as the NoMainScript case relies on.
    std::string Project(const std::string& body, const std::string& rootAttributes = "MainScript=\"main.lua\"") {
        const std::string path = dir.File("project.xml");
        WriteText(path, "<KZBuildProject " + rootAttributes + " Stub=\"stub.exe\" Output=\"setup.exe\">\r\n" + body +
                            "</KZBuildProject>\r\n");
        return path;
    }

    // Six archive files cover the default, yes and no compression settings plus an empty file.
    // noise.bin backs both noise and packed noise, so one source may serve several Ids.
    std::string FullProject() {
        return Project(
            "<ArchiveFiles>"
            "<File Id=\"main.lua\" Source=\"main.lua\"/>"
            "<File Id=\"lib.lua\" Source=\"lib.lua\" Compression=\"yes\"/>"
            "<File Id=\"data\" Source=\"data.bin\" Compression=\"no\"/>"
            "<File Id=\"noise\" Source=\"noise.bin\"/>"
            "<File Id=\"packed noise\" Source=\"noise.bin\" Compression=\"yes\"/>"
            "<File Id=\"empty\" Source=\"empty.txt\" Compression=\"yes\"/>"
            "</ArchiveFiles>");
    }

    CScratchDir dir;
};

}  // namespace

TEST_F(Kzbuild, BuildsASetupThatTheRuntimeCodeReadsBack) {
    const CRun build = RunKzbuild({FullProject()});
    ASSERT_EQ(build.exitCode, 0) << build.output;
    CRuntimeDataImage image;
    // A null return means the runtime loaded the setup. Any other result fails the assertion.
    ASSERT_EQ(LoadRuntimeDataImage(dir.File("setup.exe"), nullptr, image), nullptr);
    EXPECT_EQ(image.markerOffset, 300000u);  // the stub is padded up to the window
    EXPECT_EQ(image.data.m_strMainScript, "main.lua");
    struct Expected {
        const char* id;
        uint32_t comp;
    } expected[] = {{"main.lua", 0},  // too small to gain 5%
                    {"lib.lua", 1},     {"data", 0},  {"noise", 0}, {"packed noise", 1},
                    {"empty", 0}};  // an empty file is always stored
    ASSERT_EQ(image.data.m_ArchiveFiles.GetCount(), 6u);
    uint64_t offset = 0;
    // Walks the entries in project order. Each Offset must equal the sum of the earlier Lengths,
    // so main.lua starts at 0 and lib.lua starts at main.lua's Length.
    for (size_t i = 0; i < 6; ++i) {
        const CBootstrapArchiveFileData* f = image.data.m_ArchiveFiles.GetAt(i);
        EXPECT_EQ(f->Id, expected[i].id);
        EXPECT_EQ(f->Comp, expected[i].comp) << f->Id;
        EXPECT_EQ(f->Offset, offset) << "files lie end to end";
        offset += f->Length;
    }
    // The archive area runs to the very end of the setup: its size is archiveBase plus the summed
    // lengths.
    EXPECT_EQ(ReadBytes(dir.File("setup.exe")).size(), image.archiveBase + offset);

    std::string text;
    // Reads lib.lua (Comp 1) through the runtime's text reader, which must decode the stream back
    // to the exact 20000 dashes plus CRLF.
    ASSERT_EQ(ReadArchiveFileText(dir.File("setup.exe"), image.archiveBase,
                                  image.data.FindArchiveFile("lib.lua")->Location(), CArchiveReadOptions(), text),
              0);
    EXPECT_EQ(text, ReadText(dir.File("lib.lua")));
    // With no Constants element the standard set is included, and it holds more than 100 entries.
    EXPECT_EQ(image.data.m_Constants.GetCount() > 100, true);
}

TEST_F(Kzbuild, InspectAndExtractGiveBackEveryFile) {
    ASSERT_EQ(RunKzbuild({FullProject()}).exitCode, 0);
    const CRun inspect = RunKzbuild({"inspect", dir.File("setup.exe")});
    ASSERT_EQ(inspect.exitCode, 0) << inspect.output;
    // Each substring must appear in the inspect listing. The Id list, the compressed and stored
    // labels, and one default language module reporting language 1033 are all checked.
    for (const char* needle : {"Main script: main.lua", "Archive files: 6", "lib.lua", "compressed", "stored",
                               "packed noise", "Constants: ", "Language modules: 1",
                               "default language 1033, 17 language ids, 1 message sets"})
        EXPECT_NE(inspect.output.find(needle), std::string::npos) << needle << "\n" << inspect.output;

    // Archive Id and source file pairs. Each extract must match its source byte for byte: packed
    // noise decompresses to noise.bin, and empty yields an empty file.
    const std::pair<const char*, const char*> files[] = {{"main.lua", "main.lua"}, {"lib.lua", "lib.lua"},
                                                          {"data", "data.bin"},     {"noise", "noise.bin"},
                                                          {"packed noise", "noise.bin"}, {"empty", "empty.txt"}};
    for (const auto& f : files) {
        const std::string out = dir.File("out.bin");
        const CRun extract = RunKzbuild({"extract", dir.File("setup.exe"), f.first, out});
        ASSERT_EQ(extract.exitCode, 0) << f.first << ": " << extract.output;
        EXPECT_EQ(ReadBytes(out), ReadBytes(dir.File(f.second))) << f.first;
    }
    // Id lookup is case-sensitive, so MAIN.LUA finds nothing, and the message quotes the Id as
    // given.
    const CRun missing = RunKzbuild({"extract", dir.File("setup.exe"), "MAIN.LUA", dir.File("x")});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.output.find("no archive file 'MAIN.LUA'"), std::string::npos) << missing.output;
}

TEST_F(Kzbuild, ExtractFromACutSetupRefusesFilesThatAreNotWhole) {
    ASSERT_EQ(RunKzbuild({FullProject()}).exitCode, 0);
    uint64_t cutAt = 0;
    {
        CRuntimeDataImage image;
        ASSERT_EQ(LoadRuntimeDataImage(dir.File("setup.exe"), nullptr, image), nullptr);
        const CBootstrapArchiveFileData* noise = image.data.FindArchiveFile("noise");
        ASSERT_NE(noise, nullptr);
        cutAt = image.archiveBase + noise->Offset + 1000;  // inside "noise", the stored file after "data"
    }
    std::vector<uint8_t> setup = ReadBytes(dir.File("setup.exe"));
    ASSERT_GT(setup.size(), cutAt);
    // Cutting here leaves data whole, keeps 1000 bytes of noise, and drops packed noise entirely,
    // since it lies after noise.
    setup.resize(static_cast<size_t>(cutAt));
    WriteBytes(dir.File("cut.exe"), setup);

    struct Case {
        const char* id;
        const char* source;  // expected contents when whole, else null
        const char* complaint;
    } cases[] = {
        {"data", "data.bin", nullptr},
        {"noise", nullptr, "is cut short: the setup file holds 1000 of its 150000 bytes"},
        {"packed noise", nullptr, "cannot extract 'packed noise'"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.File("out.bin");
        const CRun extract = RunKzbuild({"extract", dir.File("cut.exe"), c.id, out});
        // A whole file must extract exactly. A file the cut reaches must fail with its complaint;
        // for noise, the message names the counts, 1000 of 150000.
        if (c.source) {
            ASSERT_EQ(extract.exitCode, 0) << c.id << ": " << extract.output;
            EXPECT_EQ(ReadBytes(out), ReadBytes(dir.File(c.source))) << c.id;
        } else {
            EXPECT_NE(extract.exitCode, 0) << c.id;
            EXPECT_NE(extract.output.find(c.complaint), std::string::npos) << c.id << ": " << extract.output;
        }
    }
}

TEST_F(Kzbuild, IsReproducible) {
    const std::string project = FullProject();
    // One worker versus four: the output bytes must not depend on the thread count.
    ASSERT_EQ(RunKzbuild({project, "-o", dir.File("a.exe"), "-j", "1"}).exitCode, 0);
    ASSERT_EQ(RunKzbuild({project, "-o", dir.File("b.exe"), "-j", "4"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir.File("a.exe")), ReadBytes(dir.File("b.exe")));
}

TEST_F(Kzbuild, PlacesTheMarkerRightBehindALargeStub) {
    // 456789 is past offset 300000, so no padding is expected and the marker must follow the stub
    // directly.
    WriteBytes(dir.File("stub.exe"), FakeStub(456789));
    ASSERT_EQ(RunKzbuild({Project("<ArchiveFiles><File Id=\"main.lua\" Source=\"main.lua\"/></ArchiveFiles>")}).exitCode,
              0);
    CRuntimeDataImage image;
    ASSERT_EQ(LoadRuntimeDataImage(dir.File("setup.exe"), nullptr, image), nullptr);
    EXPECT_EQ(image.markerOffset, 456789u);
    const std::vector<uint8_t> setup = ReadBytes(dir.File("setup.exe"));
    const std::vector<uint8_t> stub = FakeStub(456789);
    // The setup must begin with the stub's bytes unchanged.
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), setup.begin()));
}

TEST_F(Kzbuild, ConstantsExtendOrReplaceTheStandardSet) {
    struct Case {
        const char* constants;
        size_t minCount, maxCount;
        const char* mbOk;     // value of MB_OK, "" when absent
        bool hasProduct;
    } cases[] = {
        {"", 100, 1000, "0", false},
        {"<Constants><Constant Variable=\"MB_OK\" Value=\"100\"/>"
         "<Constant Variable=\"PRODUCT\" Value=\"&quot;Example &amp; Co&quot;\"/></Constants>",
         100, 1000, "100", true},
        {"<Constants Standard=\"no\"><Constant Variable=\"PRODUCT\" Value=\"'x'\"/></Constants>", 1, 1, "", true},
    };
    for (const Case& c : cases) {
        // Each case rewrites project.xml and setup.exe. After the loop, project.xml holds the
        // third case.
        ASSERT_EQ(RunKzbuild({Project(std::string("<ArchiveFiles><File Id=\"main.lua\" Source=\"main.lua\"/>"
                                               "</ArchiveFiles>") +
                                   c.constants)})
                      .exitCode,
                  0)
            << c.constants;
        CRuntimeDataImage image;
        ASSERT_EQ(LoadRuntimeDataImage(dir.File("setup.exe"), nullptr, image), nullptr);
        const auto& list = image.data.m_Constants;
        EXPECT_GE(list.GetCount(), c.minCount);
        EXPECT_LE(list.GetCount(), c.maxCount);
        std::string mbOk;
        bool hasProduct = false;
        size_t mbOkIndex = 0, index = 0;
        // Records MB_OK's value and position and whether PRODUCT is present. When MB_OK is absent,
        // mbOkIndex stays 0, so the index check also holds for the third case.
        for (const CBootstrapArchiveVarData* v : list) {
            if (v->Variable == "MB_OK") {
                mbOk = v->Value;
                mbOkIndex = index;
            }
            if (v->Variable == "PRODUCT") hasProduct = true;
            ++index;
        }
        EXPECT_EQ(mbOk, c.mbOk) << c.constants;
        EXPECT_EQ(mbOkIndex, 0u) << "a replaced constant keeps its place";
        EXPECT_EQ(hasProduct, c.hasProduct);
    }
    // Confirms that the project written last was the Standard="no" case.
    EXPECT_NE(ReadText(dir.File("project.xml")).find("Standard=\"no\""), std::string::npos);
}

TEST_F(Kzbuild, CarriesLanguageModulesInlineAndFromFiles) {
    WriteText(dir.File("german.xml"),
              "<LanguageModule><LanguageMap DefaultLangId=\"1031\"><Language Id=\"1031\" MessagesRef=\"de\"/>"
              "</LanguageMap><Messages Id=\"de\"><String Id=\"MSG_OK\">OK</String></Messages></LanguageModule>");
    // Standard="no" drops the default module, leaving the file-based German module and the inline
    // one, so inspect reports 2.
    ASSERT_EQ(RunKzbuild({Project("<ArchiveFiles><File Id=\"main.lua\" Source=\"main.lua\"/></ArchiveFiles>"
                               "<LanguageModules Standard=\"no\"><LanguageModule Source=\"german.xml\"/>"
                               "<LanguageModule><LanguageMap DefaultLangId=\"1033\"/></LanguageModule>"
                               "</LanguageModules>")})
                  .exitCode,
              0);
    const CRun inspect = RunKzbuild({"inspect", dir.File("setup.exe")});
    EXPECT_NE(inspect.output.find("Language modules: 2"), std::string::npos) << inspect.output;
    // The German module from german.xml must report language 1031, one language id, one message
    // set and one string.
    EXPECT_NE(inspect.output.find("default language 1031, 1 language ids, 1 message sets, 1 strings"),
              std::string::npos)
        << inspect.output;
}

TEST_F(Kzbuild, RefusesBadInputNamingTheProblem) {
    // 5000 'M' bytes start with MM rather than MZ.
    WriteBytes(dir.File("notpe.exe"), std::vector<uint8_t>(5000, 'M'));
    // This stub ends 15 bytes before 300000 + 1280000, too close for a 16-byte marker to fit
    // behind it before that bound, and the tool rejects it as too large.
    WriteBytes(dir.File("huge.exe"), FakeStub(300000 + 1280000 - 15));
    // A good build to built.exe, reused below as a stub that already holds a marker.
    ASSERT_EQ(RunKzbuild({Project("<ArchiveFiles><File Id=\"main.lua\" Source=\"main.lua\"/></ArchiveFiles>"),
                       "-o", dir.File("built.exe")})
                  .exitCode,
              0);
    const std::string one = "<ArchiveFiles><File Id=\"main.lua\" Source=\"main.lua\"/></ArchiveFiles>";
    // Each case supplies its own body, root attributes, extra arguments appended after the project
    // path, and an expected message fragment. MainScriptDiffersInCase shows that main script
    // matching is case-sensitive.
    struct Case {
        const char* name;
        std::string body;
        std::string root;
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {"MissingSource", "<ArchiveFiles><File Id=\"main.lua\" Source=\"nope.lua\"/></ArchiveFiles>",
         "MainScript=\"main.lua\"", {}, "source file"},
        {"DuplicateId",
         "<ArchiveFiles><File Id=\"main.lua\" Source=\"main.lua\"/><File Id=\"main.lua\" Source=\"lib.lua\"/>"
         "</ArchiveFiles>",
         "MainScript=\"main.lua\"", {}, "duplicate archive file Id 'main.lua'"},
        {"MainScriptNotAmongTheFiles", one, "MainScript=\"start.lua\"", {},
         "main script 'start.lua' is not among the archive files"},
        {"MainScriptDiffersInCase", one, "MainScript=\"Main.lua\"", {}, "main script 'Main.lua'"},
        {"NoMainScript", one, "", {}, "no main script"},
        {"NoFiles", "", "MainScript=\"main.lua\"", {}, "no archive files"},
        {"StubNotPe", one, "MainScript=\"main.lua\"", {"--stub", dir.File("notpe.exe")}, "not a Windows executable"},
        {"StubTooLarge", one, "MainScript=\"main.lua\"", {"--stub", dir.File("huge.exe")}, "too large"},
        {"StubAlreadyBuilt", one, "MainScript=\"main.lua\"", {"--stub", dir.File("built.exe")},
         "already carries a data marker"},
        {"MissingStub", one, "MainScript=\"main.lua\"", {"--stub", dir.File("nostub.exe")}, "nostub.exe"},
        {"BadCompression", "<ArchiveFiles><File Id=\"main.lua\" Source=\"main.lua\" Compression=\"maybe\"/>"
                           "</ArchiveFiles>",
         "MainScript=\"main.lua\"", {}, "Compression must be yes, no or auto"},
        {"BadConstantName", one + "<Constants><Constant Variable=\"1st\" Value=\"1\"/></Constants>",
         "MainScript=\"main.lua\"", {}, "constant '1st'"},
        {"ConstantNamedLikeAKeyword", one + "<Constants><Constant Variable=\"end\" Value=\"1\"/></Constants>",
         "MainScript=\"main.lua\"", {}, "constant 'end' is not a valid script name"},
        {"BadDictionary", one, "MainScript=\"main.lua\"", {"--max-dictionary", "12"}, "--max-dictionary"},
        {"SourceIsAFolder", "<ArchiveFiles><File Id=\"main.lua\" Source=\".\"/></ArchiveFiles>",
         "MainScript=\"main.lua\"", {}, "is a folder"},
    };
    for (const Case& c : cases) {
        // setup.exe is reset before each case. A refused build must leave it exactly as it was.
        WriteText(dir.File("setup.exe"), "previous build");
        std::vector<std::string> args = {Project(c.body, c.root)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CRun run = RunKzbuild(args);
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
        EXPECT_EQ(ReadText(dir.File("setup.exe")), "previous build") << c.name << ": the old output must stay";
    }
    // Nothing but the inputs and outputs remains: no temporary files.
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("")))
        EXPECT_EQ(entry.path().string().find("kzbuild-tmp"), std::string::npos) << entry.path();

    // A script passed as the project is not XML, and the error must name the file. A missing
    // project must also be named.
    const CRun notXml = RunKzbuild({dir.File("main.lua")});
    EXPECT_NE(notXml.exitCode, 0);
    EXPECT_NE(notXml.output.find("main.lua"), std::string::npos);
    const CRun noProject = RunKzbuild({dir.File("missing.xml")});
    EXPECT_NE(noProject.exitCode, 0);
    EXPECT_NE(noProject.output.find("missing.xml"), std::string::npos);
}

TEST_F(Kzbuild, InspectRefusesFilesWithoutAPayload) {
    // A bare stub has no data marker, so inspect must fail with the runtime's marker message.
    const CRun run = RunKzbuild({"inspect", dir.File("stub.exe")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("Failed to find data marker."), std::string::npos) << run.output;
}

TEST_F(Kzbuild, HelpAndUsage) {
    // --help exits 0 and shows the inspect usage. No arguments, or an unknown option, must fail.
    const CRun help = RunKzbuild({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("kzbuild inspect SETUP.exe"), std::string::npos);
    EXPECT_NE(RunKzbuild({}).exitCode, 0);
    EXPECT_NE(RunKzbuild({"--frobnicate"}).exitCode, 0);
}
