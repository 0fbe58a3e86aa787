// The default English message set that kzbuild puts into every setup: it
// reads cleanly, maps the English language ids, and has a text for every id
// of the error table and every id the runtime looks up directly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "messages/portable/error_table.h"
#include "messages/portable/localized_strings.h"
#include "runtime_data/runtime_data.h"

namespace {

// Reads the builder's English module file whole, byte for byte. EXPECT is used rather than ASSERT
// because gtest's fatal assertions only work in functions returning void; when the file is missing
// the string comes back empty and the test goes on to fail at later checks.
std::string ReadEnglishModule() {
    const std::string path = std::string(KZ_TEST_DATA_DIR) + "/../../builder/data/messages_en.xml";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class EnglishMessageSet : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the document is loaded, and undone in TearDown by restoring
        // m_previousReader, which the fixture captured when it was built, before this call.
        InstallModuleLanguageReader();
        m_module = ReadEnglishModule();
        // The module is wrapped in the smallest runtime-data document around a LanguageModules
        // element, the same place the builder pastes it, so Load reads it as it would in a real
        // setup.
        const std::string text =
            "<KZBootstrapperRTData MainScript=\"main.lua\"><LanguageModules>" + m_module +
            "</LanguageModules></KZBootstrapperRTData>";
        ASSERT_TRUE(m_document.Parse(text));
        CXMLDataSerializer serializer(m_document);
        ASSERT_TRUE(m_data.Load(serializer));
        // Copied out before the serializer goes out of scope, so the first test can check that
        // loading reported nothing.
        m_errors = serializer.Errors();
        // Every loaded module is handed to the store, which is what SelectLanguage and GetString
        // search in the tests below.
        for (CModuleLanguage* module : m_data.m_LanguageModules) m_store.AddModule(module);
    }
    void TearDown() override {
        // Empties the module list that SetUp filled, then puts back the reader that was in place
        // before SetUp, so the next test starts from the same global state.
        m_data.m_LanguageModules.RemoveAll();
        SetLanguageModuleReader(m_previousReader);
    }

    // Taken before the store installs its reader, and put back afterwards.
    const CLanguageModuleReader* m_previousReader = GetLanguageModuleReader();
    std::string m_module;
    CXMLDocument m_document;
    CBootstrapRuntimeData m_data;
    std::vector<std::string> m_errors;
    // Built with nullptr and filled only through AddModule in SetUp.
    CLocalizedStrings m_store{nullptr};
};

}  // namespace

TEST_F(EnglishMessageSet, IsOneModuleThatReadsWithoutComplaint) {
    // The builder pastes the file into LanguageModules as it is.
    EXPECT_EQ(m_module.rfind("<LanguageModule>", 0), 0u);
    // The first error is printed only when there is one, since indexing an empty vector is
    // undefined.
    EXPECT_TRUE(m_errors.empty()) << (m_errors.empty() ? "" : m_errors[0]);
    ASSERT_EQ(m_data.m_LanguageModules.GetCount(), 1u);
    const CModuleLanguage& module = *m_data.m_LanguageModules.GetHead();
    // This is the default id, the one the store falls back to when the selected language has no
    // entry in the map.
    EXPECT_EQ(module.GetDefaultLangId(), "1033");
    ASSERT_EQ(module.GetMessageSets().size(), 1u);
    EXPECT_EQ(module.GetMessageSets()[0]->GetId(), "English-US");
}

TEST_F(EnglishMessageSet, MapsTheEnglishLanguagesToTheOneSet) {
    ASSERT_EQ(m_data.m_LanguageModules.GetCount(), 1u);
    const CModuleLanguage& module = *m_data.m_LanguageModules.GetHead();
    // Each of these ids must be present and must name the single set; ASSERT stops at the first
    // missing id, and streaming lang labels which one failed.
    for (int lang : {1033, 2057, 3081, 4105, 5129, 6153, 7177, 8201, 9225, 10249, 11273, 12297, 13321}) {
        auto it = module.GetLanguageMap().find(std::to_string(lang));
        ASSERT_NE(it, module.GetLanguageMap().end()) << lang;
        EXPECT_EQ(it->second, "English-US") << lang;
    }
    // Any other language falls back to the default, English.
    m_store.SelectLanguage(1031);
    EXPECT_EQ(m_store.GetString("MSG_SUCCESS"), "Success");
}

TEST_F(EnglishMessageSet, HasATextForEveryIdTheRuntimeUses) {
    m_store.SelectLanguage(1033);
    // A lookup that comes back equal to its id is counted as missing, so two checks are needed:
    // one for an id echoed back, one for an empty text. Both the error table and the separately
    // listed direct ids are covered.
    for (size_t i = 0; i < kErrorTableCount; ++i) {
        const std::string text = m_store.GetString(kErrorTable[i].id);
        EXPECT_NE(text, kErrorTable[i].id);
        EXPECT_FALSE(text.empty()) << kErrorTable[i].id;
    }
    for (size_t i = 0; i < kDirectMessageIdCount; ++i) {
        const std::string text = m_store.GetString(kDirectMessageIds[i]);
        EXPECT_NE(text, kDirectMessageIds[i]);
        EXPECT_FALSE(text.empty()) << kDirectMessageIds[i];
    }
}

// Each text must match character for character, punctuation and spacing included, since these
// texts are shown as they are.
TEST_F(EnglishMessageSet, KnownTextsAreWordedExactly) {
    m_store.SelectLanguage(1033);
    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"MSG_SUCCESS", "Success"},
        {"ERR_UNKNOWN", "Unknown error."},
        {"ERR_USER_ABORTED_OPERATION", "Operation aborted by user."},
        {"ERR_UNKNOWN_ERROR", "An unknown error occurred."},
        {"ERR_SDLG_SHOWING", "Could not show status dialog."},
        {"ERR_SDLG_SETTING_POSITION", "Could not set the progress meter's position on the status dialog."},
        {"ERR_SDLG_GETTING_POSITION", "Could not get the position of the progress meter."},
        {"ERR_SHL_DESCRIPTION_TOO_LONG", "Error, the shortcut description is longer then 250 characters."},
        {"ERR_DLG_SILENT_MODE", "Dialogs cannot be displayed during a silent install."},
        {"ERR_APP_WND_HANDLE", "Error, could not get the application's window handle."},
        {"ERR_STR_INVALID_INDEX",
         "An invalid index has been specified. Indices must be greater than or equal to -1."},
        {"ERR_STR_LONG_PATH", "The specified path is longer than MAX_PATH,or 260 characters."},
        {"ERR_MSI_MSINOTINSTALLED", "Failed to load MSI.DLL. Windows Installer is not installed."},
        {"ERR_MSI_INSTALL_USEREXIT", "The user has cancelled the installation."},
        {"ERR_CRYPTO_INVALID_BASE64_STRING", "String does not contain valid base-64 encoded data."},
        {"ERR_XML_INVALID_ATTRIBUTE_NAME", "Invalid attribute name. (Attribute names cannot contain spaces.)"},
        {"MSG_COPYING", "Copying"},
        {"MSG_INSTALLING", "Installing"},
        {"MSG_DELETING", "Deleting"},
        {"MSG_SEARCHING", "Searching"},
        {"MSG_NOTICE", "Notice"},
        {"MSG_INSTALL_ALWAYS_ASK_OVERWRITE_MSG",
         "The application would like to install a file, however a file with the same name already exists on your "
         "system."},
        {"MSG_INSTALL_DO_YOU_WANT_OVERWRITE", "Do you want to overwrite the following file?"},
        {"MSG_INSTALL_FILE_OLDER_MSG",
         "The application would like to install a file, however a NEWER file with the same name already exists on "
         "your system."},
        {"MSG_DOWNLOADING", "Downloading"},
        {"MSG_SAVING", "Saving"},
        {"MSG_FROM", "from"},
        {"MSG_ESTIMATED_TIME_LEFT", "Estimated time left"},
        {"MSG_KB_PER_SEC", "KB/Sec"},
        {"MSG_SIZE_BYTES", "bytes"},
        {"MSG_SIZE_KILOBYTES", "KB"},
        {"MSG_SIZE_MEGABYTES", "MB"},
        {"MSG_READING", "Reading"},
        {"MSG_QUERYING_INTERNET", "Querying Internet"},
        {"MSG_INITIALIZING", "Initializing..."},
        {"MSG_STATUS_HANDLE_CREATED", "Creating handle."},
        {"MSG_STATUS_HANDLE_CLOSING", "Closing handle."},
    };
    for (const auto& c : cases) EXPECT_EQ(m_store.GetString(c.id), c.text) << c.id;
}

TEST_F(EnglishMessageSet, FormatTextsHaveOnlyTheirOwnConversions) {
    m_store.SelectLanguage(1033);
    // The decoding failure is formatted with the decoder's result; every
    // other text is shown as it is and must not look like a format.
    for (const auto& entry : m_store.GetStrings()) {
        // Counts every '%' by searching again from one past the last hit, so "%%" counts as two;
        // for example "Error %d." gives 1 and "100%%" gives 2.
        size_t conversions = 0;
        for (size_t at = entry.second.find('%'); at != std::string::npos; at = entry.second.find('%', at + 1))
            ++conversions;
        // Only this id may carry a conversion, exactly one and of the form %d; a '%' in any other
        // text fails the test.
        if (entry.first == "ERR_LZMA_DECODING") {
            EXPECT_EQ(conversions, 1u);
            EXPECT_NE(entry.second.find("%d"), std::string::npos);
        } else {
            EXPECT_EQ(conversions, 0u) << entry.first;
        }
    }
}
