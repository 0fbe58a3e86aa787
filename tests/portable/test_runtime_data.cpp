// The runtime data document: Load, the reader's conversions and warnings,
// and loading the whole payload of a setup file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_data/lzma_encoder.h"
#include "runtime_data/runtime_data.h"
#include "test_container_support.h"

using kztest::CScratchDir;
using kztest::WriteBytes;

namespace {

// Parses the text, builds a serializer over the parsed document and runs Load through it, keeping
// all three so a test can read the data, the document and the serializer's warnings afterwards.
struct CLoaded {
    CXMLDocument doc;
    CBootstrapRuntimeData data;
    std::unique_ptr<CXMLDataSerializer> serializer;
    bool ok = false;

    explicit CLoaded(const std::string& text) {
        // The parse result is not checked, so a test sees a broken document only through ok or the
        // data.
        doc.Parse(text);
        serializer.reset(new CXMLDataSerializer(doc));
        ok = data.Load(*serializer);
    }
};

std::vector<std::string> Ids(const CBootstrapRuntimeData& data) {
    std::vector<std::string> ids;
    // Ids are collected in list order, which the tests compare against document order.
    for (const CBootstrapArchiveFileData* f : data.m_ArchiveFiles) ids.push_back(f->Id);
    return ids;
}

}  // namespace

TEST(RuntimeDataLoad, ReadsFilesInDocumentOrder) {
    CLoaded l(
        "<KZBootstrapperRTData MainScript=\"bootstrapper_main.lua\">\r\n"
        " <ArchiveFiles>\r\n"
        "  <File Id=\"bootstrapper_main.lua\" Comp=\"1\" Offset=\"0\" Length=\"120\"/>\r\n"
        "  <File Id=\"_global_functions.lua\" Comp=\"1\" Offset=\"120\" Length=\"80\"/>\r\n"
        "  <File Id=\"mainsetup\" Comp=\"0\" Offset=\"200\" Length=\"5000000000\"/>\r\n"
        " </ArchiveFiles>\r\n"
        "</KZBootstrapperRTData>");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.data.m_strMainScript, "bootstrapper_main.lua");
    EXPECT_EQ(Ids(l.data), (std::vector<std::string>{"bootstrapper_main.lua", "_global_functions.lua", "mainsetup"}));
    const CBootstrapArchiveFileData* setup = l.data.FindArchiveFile("mainsetup");
    ASSERT_NE(setup, nullptr);
    // "Comp=\"0\"" gives 0, and Length 5000000000 only survives because it is held in more than 32
    // bits.
    EXPECT_EQ(setup->Comp, 0u);
    EXPECT_EQ(setup->Offset, 200u);
    EXPECT_EQ(setup->Length, 5000000000ull);
    // The document has no attribute for this flag, so the test expects Load to leave it true.
    EXPECT_TRUE(l.data.m_bTruncateLog);
    // An empty warning list shows that every File read all four attributes without complaint.
    EXPECT_TRUE(l.serializer->Warnings().empty());
}

TEST(RuntimeDataLoad, CompAttribute) {
    // Each case puts one attribute text into a single File element and expects the Comp value read
    // from it.
    struct Case {
        const char* attribute;
        uint32_t comp;
    } cases[] = {
        {"", 0},              // missing: stored
        {"Comp=\"0\"", 0},
        {"Comp=\"1\"", 1},
        {"Comp=\"2\"", 2},    // any other value: compressed
        {"Comp=\"yes\"", 0},  // not a number: 0
        {"Comp=\" 7x\"", 7},
        {"Comp=\"-1\"", 0xFFFFFFFFu},
        {"Comp=\"99999999999\"", 0xFFFFFFFFu},
    };
    // Comp=" 7x" gives 7, so leading spaces are skipped and reading stops at the first non-digit.
    // The value 99999999999 gives 0xFFFFFFFF, not the 1215752191 that wrapping modulo 2^32 would
    // give.
    for (const Case& c : cases) {
        CLoaded l(std::string("<KZBootstrapperRTData><ArchiveFiles><File Id=\"a\" ") + c.attribute +
                  "/></ArchiveFiles></KZBootstrapperRTData>");
        ASSERT_TRUE(l.ok);
        ASSERT_EQ(l.data.m_ArchiveFiles.GetCount(), 1u);
        EXPECT_EQ(l.data.m_ArchiveFiles.GetHead()->Comp, c.comp) << c.attribute;
    }
}

TEST(RuntimeDataLoad, FindsTheFirstOfEqualIdsAndComparesCaseSensitively) {
    CLoaded l(
        "<KZBootstrapperRTData MainScript=\"Main.lua\"><ArchiveFiles>"
        "<File Id=\"main.lua\" Comp=\"1\" Offset=\"0\" Length=\"1\"/>"
        "<File Id=\"main.lua\" Comp=\"0\" Offset=\"1\" Length=\"2\"/>"
        "</ArchiveFiles></KZBootstrapperRTData>");
    ASSERT_TRUE(l.ok);
    // With two Files of the same Id, FindArchiveFile returns the first one: Offset 0, Comp 1.
    const CBootstrapArchiveFileData* first = l.data.FindArchiveFile("main.lua");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Offset, 0u);
    EXPECT_EQ(first->Comp, 1u);
    // MainScript is "Main.lua" and the only Id is "main.lua", so this lookup finds nothing.
    EXPECT_EQ(l.data.FindArchiveFile(l.data.m_strMainScript), nullptr);
    EXPECT_EQ(l.data.FindArchiveFile("MAIN.LUA"), nullptr);
}

TEST(RuntimeDataLoad, ConstantsBecomeOneScriptText) {
    CLoaded l(
        "<KZBootstrapperRTData MainScript=\"m\">"
        "<Constants>"
        "<Constant Variable=\"MB_OK\" Value=\"0\"/>"
        "<Constant Variable=\"TITLE\" Value=\"&quot;My &amp; Co&quot;\"/>"
        "<Constant Variable=\"NEXT\" Value=\"MB_OK + 1\"/>"
        "</Constants>"
        "<ArchiveFiles><File Id=\"m\" Comp=\"0\" Offset=\"0\" Length=\"0\"/></ArchiveFiles>"
        "</KZBootstrapperRTData>");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.data.m_Constants.GetCount(), 3u);
    // The &quot; and &amp; references are decoded when the Value is read.
    EXPECT_EQ(l.data.m_Constants.GetAt(1)->Value, "\"My & Co\"");
    // Each Constant becomes "Variable = Value " followed by CR LF, in document order, and the
    // Value text goes in unchanged.
    EXPECT_EQ(l.data.BuildConstantsScript(), "MB_OK = 0 \r\nTITLE = \"My & Co\" \r\nNEXT = MB_OK + 1 \r\n");
    EXPECT_EQ(Ids(l.data), std::vector<std::string>{"m"});  // lists are found in any order
}

TEST(RuntimeDataLoad, OnlyAMissingRootFails) {
    CLoaded missingRoot("<Other MainScript=\"m\"/>");
    EXPECT_FALSE(missingRoot.ok);
    // Only the missing root fails Load, and it leaves exactly this one warning, with an empty
    // element path in the parentheses.
    ASSERT_EQ(missingRoot.serializer->Warnings().size(), 1u);
    EXPECT_EQ(missingRoot.serializer->Warnings()[0], "WARNING: () - Failed to find element: \"KZBootstrapperRTData\"");

    // A root with no attributes or children still loads, with every field at its empty default.
    CLoaded bare("<KZBootstrapperRTData/>");
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.data.m_strMainScript, "");
    EXPECT_TRUE(bare.data.m_ArchiveFiles.IsEmpty());
    EXPECT_TRUE(bare.data.m_Constants.IsEmpty());
    EXPECT_EQ(bare.data.BuildConstantsScript(), "");
    EXPECT_TRUE(bare.data.m_LanguageModules.IsEmpty());

    CLoaded emptyAttributes("<KZBootstrapperRTData><ArchiveFiles><File/></ArchiveFiles>"
                            "<Constants><Constant/></Constants></KZBootstrapperRTData>");
    ASSERT_TRUE(emptyAttributes.ok);
    const CBootstrapArchiveFileData* f = emptyAttributes.data.m_ArchiveFiles.GetHead();
    EXPECT_EQ(f->Id, "");
    EXPECT_EQ(f->Comp, 0u);
    EXPECT_EQ(f->Offset, 0u);
    EXPECT_EQ(f->Length, 0u);
    // An empty Constant still gives a line: empty name, " = ", empty value, a space and CR LF.
    EXPECT_EQ(emptyAttributes.data.BuildConstantsScript(), " =  \r\n");
}

TEST(RuntimeDataLoad, ReloadingReplacesTheLists) {
    CXMLDocument doc;
    CBootstrapRuntimeData data;
    doc.Parse(std::string_view("<KZBootstrapperRTData><ArchiveFiles><File Id=\"a\"/><File Id=\"b\"/></ArchiveFiles></KZBootstrapperRTData>"));
    CXMLDataSerializer first(doc);
    ASSERT_TRUE(data.Load(first));
    // Parsing again into the same document and loading with a new serializer replaces the earlier
    // Files a and b rather than adding to them.
    doc.Parse(std::string_view("<KZBootstrapperRTData><ArchiveFiles><File Id=\"c\"/></ArchiveFiles></KZBootstrapperRTData>"));
    CXMLDataSerializer second(doc);
    ASSERT_TRUE(data.Load(second));
    EXPECT_EQ(Ids(data), std::vector<std::string>{"c"});
}

// --- Language modules through the reader hook --------------------------------------

namespace {

// Stands in for the language store's module class.
struct CFakeModule {
    // Filled by FakeRead from the LanguageModule's Name attribute.
    std::string name;
    // Counts fake modules created but not yet destroyed, so a test can tell whether the data freed
    // them.
    static int s_live;
};
int CFakeModule::s_live = 0;

CModuleLanguage* FakeCreate(const std::vector<std::string>&) {
    ++CFakeModule::s_live;
    // The data stores this pointer as a CModuleLanguage*, and FakeRead, FakeDestroy and
    // ModuleNames cast it back.
    return reinterpret_cast<CModuleLanguage*>(new CFakeModule);
}
bool FakeRead(CModuleLanguage* module, CXMLDataSerializer& serializer) {
    CFakeModule* m = reinterpret_cast<CFakeModule*>(module);
    m->name = serializer.GetChildText("Name");
    // Returning false for the name "bad" is the failure that
    // AFailingModuleEndsReadingAndKeepsTheOnesBefore relies on.
    return m->name != "bad";
}
void FakeDestroy(CModuleLanguage* module) {
    --CFakeModule::s_live;
    delete reinterpret_cast<CFakeModule*>(module);
}
// The create, read and destroy hooks in the order the CLanguageModuleReader initializer takes
// them.
const CLanguageModuleReader kFakeReader = {&FakeCreate, &FakeRead, &FakeDestroy};

// Installs the reader for the length of one test and removes it on exit, so a later test starts
// with no reader again.
struct CReaderScope {
    explicit CReaderScope(const CLanguageModuleReader* reader) { SetLanguageModuleReader(reader); }
    ~CReaderScope() { SetLanguageModuleReader(nullptr); }
};

std::vector<std::string> ModuleNames(const CBootstrapRuntimeData& data) {
    std::vector<std::string> names;
    for (CModuleLanguage* m : data.m_LanguageModules) names.push_back(reinterpret_cast<CFakeModule*>(m)->name);
    return names;
}

// The middle module fails FakeRead, and the Constants come after the modules so a test can check
// that reading goes on past them.
const char kThreeModules[] =
    "<KZBootstrapperRTData><LanguageModules>"
    "<LanguageModule Name=\"one\"/><LanguageModule Name=\"bad\"/><LanguageModule Name=\"three\"/>"
    "</LanguageModules><Constants><Constant Variable=\"X\" Value=\"1\"/></Constants></KZBootstrapperRTData>";

}  // namespace

TEST(RuntimeDataLanguages, WithoutAReaderNoModuleIsRead) {
    CLoaded l(kThreeModules);
    ASSERT_TRUE(l.ok);
    // Without a reader the modules are not read, but the Constant after them is.
    EXPECT_TRUE(l.data.m_LanguageModules.IsEmpty());
    EXPECT_EQ(l.data.m_Constants.GetCount(), 1u);
}

TEST(RuntimeDataLanguages, AFailingModuleEndsReadingAndKeepsTheOnesBefore) {
    CReaderScope scope(&kFakeReader);
    {
        CLoaded l(kThreeModules);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(ModuleNames(l.data), std::vector<std::string>{"one"});
        // FakeCreate ran for "one" and "bad", so a count of 1 means the failing module was
        // destroyed and "three" was never created.
        EXPECT_EQ(CFakeModule::s_live, 1);
        // The rest of the document is still read.
        EXPECT_EQ(l.data.m_Constants.GetCount(), 1u);
    }
    EXPECT_EQ(CFakeModule::s_live, 0);  // the data's destruction freed the module
}

TEST(RuntimeDataLanguages, AllModulesAreReadInOrder) {
    CReaderScope scope(&kFakeReader);
    CLoaded l("<KZBootstrapperRTData><LanguageModules><LanguageModule Name=\"a\"/>"
              "<LanguageModule Name=\"b\"/></LanguageModules></KZBootstrapperRTData>");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(ModuleNames(l.data), (std::vector<std::string>{"a", "b"}));
}

// --- The reader ----------------------------------------------------------------

TEST(XMLDataSerializer, ReportsWarningsWithTheElementPath) {
    CXMLDocument doc;
    ASSERT_TRUE(doc.Parse(std::string_view("<root><a/><a x=\"1\"/></root>")));
    CXMLDataSerializer s(doc);
    ASSERT_TRUE(s.FindRequiredElement("root"));
    // EnsureChildElement fails here because root has no child "missing", and it records the first
    // warning below.
    EXPECT_FALSE(s.EnsureChildElement("missing"));
    // These calls move the document's own child position to the second a, the one with x="1".
    ASSERT_TRUE(doc.FindChildElement("a"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    EXPECT_TRUE(s.EnsureChildElement("a"));  // already the child: no search
    EXPECT_EQ(s.GetChildText("x"), "1");
    EXPECT_EQ(s.GetChildInt64("x"), 1);
    EXPECT_EQ(s.GetChildInt64("none"), 0);
    // The second a becomes the main position, so GetText reads its attribute and AddError reports
    // its path.
    EXPECT_TRUE(s.EnterElement());
    // The document has no Constants and no LanguageModules, so Load completes both lists empty,
    // giving the three-item id list and no warnings.
    EXPECT_EQ(s.GetText("x"), "1");
    s.AddError("bad thing");
    ASSERT_EQ(s.Warnings().size(), 1u);
    EXPECT_EQ(s.Warnings()[0], "WARNING: (/root) - Failed to locate child element: missing");
    ASSERT_EQ(s.Errors().size(), 1u);
    // The error path indexes the element as a[2] because root has two children named a.
    EXPECT_EQ(s.Errors()[0], "ERROR: (/root/a[2]) - bad thing");
}

// --- The payload of a setup file ------------------------------------------------

namespace {

// Builds a setup file by hand: stub bytes, marker at markerAt, length,
// document stream, archive bytes.
std::vector<uint8_t> MakeSetupFile(const std::string& document, const std::vector<uint8_t>& archive,
                           size_t markerAt = 300000) {
    // Filler bytes standing for the executable stub in front of the marker.
    std::vector<uint8_t> file(markerAt, 'S');
    uint8_t marker[kDataMarkerSize];
    BuildDataMarker(marker);
    file.insert(file.end(), marker, marker + kDataMarkerSize);
    std::vector<uint8_t> stream;
    EXPECT_TRUE(LzmaEncodeBuffer(reinterpret_cast<const uint8_t*>(document.data()), document.size(),
                                 CLzmaEncodeOptions(), stream));
    // The compressed stream length is written as 8 bytes, least significant first. The marker is
    // 16 bytes, as the offsets below use, so the stream starts 24 bytes past the marker.
    for (int i = 0; i < 8; ++i) file.push_back(uint8_t(uint64_t(stream.size()) >> (8 * i)));
    file.insert(file.end(), stream.begin(), stream.end());
    // Archive bytes follow the stream directly; file Offsets count from here.
    file.insert(file.end(), archive.begin(), archive.end());
    return file;
}

// One stored file of 19 bytes at archive offset 0, which is exactly the length of the script text
// in LoadsAndReadsTheMainScript.
const char kDocument[] =
    "<KZBootstrapperRTData MainScript=\"main.lua\"><ArchiveFiles>"
    "<File Id=\"main.lua\" Comp=\"0\" Offset=\"0\" Length=\"19\"/>"
    "</ArchiveFiles></KZBootstrapperRTData>";

// Collects each message the loader shows, so a case can check how many appeared and in what order.
struct CMessages : ILzmaMessageSink {
    std::vector<std::string> shown;
    void ShowMessage(const char* text) override { shown.push_back(text); }
};

}  // namespace

TEST(RuntimeDataImage, LoadsAndReadsTheMainScript) {
    CScratchDir dir;
    const std::string script = "Application.Exit(3)";
    WriteBytes(dir.File("setup.exe"), MakeSetupFile(kDocument, std::vector<uint8_t>(script.begin(), script.end())));
    CRuntimeDataImage image;
    ASSERT_EQ(LoadRuntimeDataImage(dir.File("setup.exe"), nullptr, image), nullptr);
    // The marker was placed at 300000, right after the filler.
    EXPECT_EQ(image.markerOffset, 300000u);
    // 24 bytes of marker and length come before the stream, and the archive follows the xmlLength
    // bytes of the stream.
    EXPECT_EQ(image.archiveBase, 300000u + 24u + image.xmlLength);
    const CBootstrapArchiveFileData* main = image.data.FindArchiveFile(image.data.m_strMainScript);
    ASSERT_NE(main, nullptr);
    std::string text;
    ASSERT_EQ(ReadArchiveFileText(dir.File("setup.exe"), image.archiveBase, main->Location(), CArchiveReadOptions(),
                                  text),
              0);
    EXPECT_EQ(text, script);
}

TEST(RuntimeDataImage, EachBrokenStepGivesItsFatalText) {
    const std::vector<uint8_t> good = MakeSetupFile(kDocument, {'x'});
    std::vector<uint8_t> lengthTooLong = good;
    // The fourth length byte set to 0x7F makes the length at least 0x7F000000 bytes, far beyond
    // the file.
    lengthTooLong[300000 + 16 + 3] = 0x7F;
    std::vector<uint8_t> lengthAllFF = good;
    // All eight length bytes at 0xFF give the largest unsigned 64-bit length.
    for (int i = 0; i < 8; ++i) lengthAllFF[300000 + 16 + i] = 0xFF;
    std::vector<uint8_t> damagedStream = good;
    damagedStream[300000 + 24] = 225;  // properties byte
    std::string withNul = kDocument;
    // Index 20 is inside the root's tag name, so the document text no longer parses.
    withNul[20] = '\0';
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* fatal;
        size_t messages;
        const char* firstMessage;
    } cases[] = {
        {"NoMarker", std::vector<uint8_t>(400000, 'S'), "Failed to find data marker.", 0, ""},
        {"MarkerBeforeTheWindow", MakeSetupFile(kDocument, {}, 299999), "Failed to find data marker.", 0, ""},
        {"CutInsideTheLength", std::vector<uint8_t>(good.begin(), good.begin() + 300000 + 20),
         "Failed to find xml size.", 0, ""},
        // A file cut short inside the document: the document cannot be decoded.
        {"CutInsideTheDocument", std::vector<uint8_t>(good.begin(), good.begin() + 300000 + 40),
         "Failed to read xml.", 2, "Failed to decompress file to memory."},
        {"CutInsideTheDocumentHeader", std::vector<uint8_t>(good.begin(), good.begin() + 300000 + 24 + 8),
         "Failed to read xml.", 2, "Failed to read uncompressed size."},
        // The document decodes, but the length claims more than the file holds.
        {"LengthBeyondTheFile", lengthTooLong, "Failed to find xml size.", 0, ""},
        {"LengthAllFF", lengthAllFF, "Failed to find xml size.", 0, ""},
        {"BadPropertiesByte", damagedStream, "Failed to read xml.", 2, "Failed to read decode properties."},
        {"NulInsideTheDocument", MakeSetupFile(withNul, {}), "Failed to set xml doc.", 0, ""},
        {"NotXml", MakeSetupFile("<a><b></a>", {}), "Failed to set xml doc.", 0, ""},
        {"WrongRoot", MakeSetupFile("<Other/>", {}), "Failed to load XML.", 0, ""},
    };
    // Every case writes to the same path, replacing the file before each load.
    CScratchDir dir;
    for (const Case& c : cases) {
        WriteBytes(dir.File("setup.exe"), c.file);
        CMessages messages;
        CRuntimeDataImage image;
        const char* fatal = LoadRuntimeDataImage(dir.File("setup.exe"), &messages, image);
        ASSERT_NE(fatal, nullptr) << c.name;
        EXPECT_STREQ(fatal, c.fatal) << c.name;
        ASSERT_EQ(messages.shown.size(), c.messages) << c.name;
        // Only the decoding failures show messages: the decoder's own text first, then a general
        // extraction failure.
        if (c.messages == 2) {
            EXPECT_EQ(messages.shown[0], c.firstMessage) << c.name;
            EXPECT_EQ(messages.shown[1], "Failed to extract compressed file.") << c.name;
        }
    }
    CRuntimeDataImage image;
    // A missing file gives the same fatal text as a file without a marker.
    EXPECT_STREQ(LoadRuntimeDataImage(dir.File("missing.exe"), nullptr, image), "Failed to find data marker.");
}

TEST(RuntimeDataImage, ADocumentWithATrailingNulStillLoads) {
    CScratchDir dir;
    std::string doc = kDocument;
    doc.push_back('\0');
    doc += "garbage";
    WriteBytes(dir.File("setup.exe"), MakeSetupFile(doc, {}));
    CRuntimeDataImage image;
    // Text after a NUL that follows the complete document does not stop the load, unlike the NUL
    // inside the markup in NulInsideTheDocument.
    EXPECT_EQ(LoadRuntimeDataImage(dir.File("setup.exe"), nullptr, image), nullptr);
}
