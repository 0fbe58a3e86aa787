// Language modules: reading them from the runtime data document (with their
// error texts), external message files, language selection with fallbacks,
// lookups, and the script table _tblErrorMessages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "messages/portable/error_table.h"
#include "messages/portable/localized_strings.h"
#include "runtime_data/runtime_data.h"

namespace {

// KZ_TEST_DATA_DIR comes from the build and names the folder holding the fixture files.
std::string LanguageData() { return std::string(KZ_TEST_DATA_DIR) + "/language"; }

// "$DATA" stands for the fixture folder in markup and expected texts.
std::string WithData(std::string text) {
    const std::string data = LanguageData();
    // The search resumes after the inserted text, so a data path that itself contains "$DATA" is
    // not expanded again; for example "$DATA/a.xml" becomes the fixture folder followed by
    // "/a.xml".
    for (size_t at = text.find("$DATA"); at != std::string::npos; at = text.find("$DATA", at + data.size()))
        text.replace(at, 5, data);
    return text;
}

// Installs the module reader of the language store for as long as it lives.
class CModuleReaderScope {
public:
    // Saves whichever reader is in place, even null, installs the language store's reader, and the
    // destructor puts the saved one back.
    CModuleReaderScope() : m_previous(GetLanguageModuleReader()) { InstallModuleLanguageReader(); }
    ~CModuleReaderScope() { SetLanguageModuleReader(m_previous); }
    CModuleReaderScope(const CModuleReaderScope&) = delete;
    CModuleReaderScope& operator=(const CModuleReaderScope&) = delete;

private:
    const CLanguageModuleReader* m_previous;
};

// A runtime data document with the given LanguageModule elements, loaded.
// The reader scope is declared first so that it outlives the modules.
struct CLoadedModules {
    CModuleReaderScope reader;
    CXMLDocument document;
    // Load fills m_LanguageModules here; the modules are read while reader is installed.
    CBootstrapRuntimeData data;
    std::vector<std::string> errors;
    // Stays false when the markup does not parse, since Load is then never called.
    bool loaded = false;

    size_t Count() const { return data.m_LanguageModules.GetCount(); }
    // GetAt gives a pointer that is dereferenced, so i must be below Count().
    const CModuleLanguage& Module(size_t i) const { return *data.m_LanguageModules.GetAt(i); }
};

// The result is heap-allocated because CLoadedModules cannot be copied or moved: the deleted copy
// of CModuleReaderScope leaves it with no implicit move either.
std::unique_ptr<CLoadedModules> LoadModules(const std::string& modules, const std::string& after = std::string()) {
    auto loaded = std::make_unique<CLoadedModules>();
    // The root carries MainScript so the rest of the document is valid; $DATA is replaced in
    // modules but not in after.
    const std::string text = "<KZBootstrapperRTData MainScript=\"main.lua\"><LanguageModules>" + WithData(modules) +
                             "</LanguageModules>" + after + "</KZBootstrapperRTData>";
    // On malformed markup the test is failed but the object still comes back, with loaded false
    // and no errors.
    if (!loaded->document.Parse(text)) {
        ADD_FAILURE() << "test document is not well-formed";
        return loaded;
    }
    CXMLDataSerializer serializer(loaded->document);
    loaded->loaded = loaded->data.Load(serializer);
    // Errors are copied after Load, so they also hold those of elements that were skipped while
    // Load itself succeeded.
    loaded->errors = serializer.Errors();
    return loaded;
}

// The texts of error entries, without their "ERROR: (path) - " head.
std::vector<std::string> ErrorTexts(const std::vector<std::string>& errors) {
    std::vector<std::string> texts;
    for (const std::string& e : errors) {
        // Example: "ERROR: (/A/B) - Language ID not found or empty." gives "Language ID not found
        // or empty."; an entry without ") - " is kept whole.
        const size_t at = e.find(") - ");
        texts.push_back(at == std::string::npos ? e : e.substr(at + 4));
    }
    return texts;
}

std::vector<std::string> SetIds(const CModuleLanguage& module) {
    std::vector<std::string> ids;
    // Ids come in the order GetMessageSets gives; the "sets keep document order" case expects that
    // to be document order.
    for (const auto& set : module.GetMessageSets()) ids.push_back(set->GetId());
    return ids;
}

// A map with one language, 1033, which is also the default and uses the set "en".
const char kMapEn[] = R"(<LanguageMap DefaultLangId="1033"><Language Id="1033" MessagesRef="en"/></LanguageMap>)";

}  // namespace

// --- Reading modules -----------------------------------------------------------

TEST(LanguageModuleReading, RulesAndErrorTexts) {
    struct Case {
        const char* name;
        std::string markup;  // the LanguageModule element
        bool ok;
        std::vector<std::string> errors;
        // A module is kept only when ok is true; the set ids are checked only then.
        std::vector<std::string> sets;  // message sets of a module that was read
    };
    const std::string map = kMapEn;
    const std::string en = R"(<Messages Id="en"><String Id="A">a</String></Messages>)";
    // Follows any failure inside the "en" set: the failed set is not kept, so the map then names a
    // set that does not exist and the whole module fails.
    const std::string unknownEn =
        "Language '1033' uses a message ref 'en' that does not correspond to a messages element.";
    // Errors in a set that no language uses, or in a duplicate or unnamed set, are reported but
    // the module is still kept; an error that leaves a mapped language without its set drops the
    // module.
    const std::vector<Case> cases = {
        {"minimal", "<LanguageModule>" + map + en + "</LanguageModule>", true, {}, {"en"}},
        {"no language map",
         "<LanguageModule>" + en + "</LanguageModule>",
         false,
         {"Default language ID '' not found in language map."},
         {}},
        {"default id missing",
         R"(<LanguageModule><LanguageMap><Language Id="1033" MessagesRef="en"/></LanguageMap>)" + en +
             "</LanguageModule>",
         false,
         {"LanguageMap Default ID not found or empty."},
         {}},
        {"default id empty",
         R"(<LanguageModule><LanguageMap DefaultLangId=""><Language Id="1033" MessagesRef="en"/></LanguageMap>)" + en +
             "</LanguageModule>",
         false,
         {"LanguageMap Default ID not found or empty."},
         {}},
        {"language id missing",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language MessagesRef="en"/></LanguageMap>)" + en +
             "</LanguageModule>",
         false,
         {"Language ID not found or empty."},
         {}},
        {"language id empty",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language Id="" MessagesRef="en"/></LanguageMap>)" +
             en + "</LanguageModule>",
         false,
         {"Language ID not found or empty."},
         {}},
        {"messages ref missing",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language Id="1033"/></LanguageMap>)" + en +
             "</LanguageModule>",
         false,
         {"Language MessageRef not found or empty."},
         {}},
        {"messages ref empty",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language Id="1033" MessagesRef=""/></LanguageMap>)" +
             en + "</LanguageModule>",
         false,
         {"Language MessageRef not found or empty."},
         {}},
        {"default not among the languages",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language Id="2057" MessagesRef="en"/></LanguageMap>)" +
             en + "</LanguageModule>",
         false,
         {"Default language ID '1033' not found in language map."},
         {}},
        {"default written differently from its language",
         R"(<LanguageModule><LanguageMap DefaultLangId="01033"><Language Id="1033" MessagesRef="en"/></LanguageMap>)" +
             en + "</LanguageModule>",
         false,
         {"Default language ID '01033' not found in language map."},
         {}},
        {"language names a missing set",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language Id="1033" MessagesRef="de"/></LanguageMap>)" +
             en + "</LanguageModule>",
         false,
         {"Language '1033' uses a message ref 'de' that does not correspond to a messages element."},
         {}},
        {"message set ids are case-sensitive",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language Id="1033" MessagesRef="EN"/></LanguageMap>)" +
             en + "</LanguageModule>",
         false,
         {"Language '1033' uses a message ref 'EN' that does not correspond to a messages element."},
         {}},
        {"duplicate messages id is skipped",
         "<LanguageModule>" + map + en + R"(<Messages Id="en"><String Id="A">second</String></Messages>)" +
             "</LanguageModule>",
         true,
         {"Duplicate Message Id found"},
         {"en"}},
        {"messages without id",
         "<LanguageModule>" + map + en + R"(<Messages><String Id="B">b</String></Messages>)" + "</LanguageModule>",
         true,
         {"Message ID not found or empty."},
         {"en"}},
        {"messages with empty id",
         "<LanguageModule>" + map + R"(<Messages Id=""/>)" + en + "</LanguageModule>",
         true,
         {"Message ID not found or empty."},
         {"en"}},
        {"string without id fails its set",
         "<LanguageModule>" + map + R"(<Messages Id="en"><String Id="A">a</String><String>b</String></Messages>)" +
             "</LanguageModule>",
         false,
         {"String ID not found or empty.", unknownEn},
         {}},
        {"string with empty id in a set no language uses",
         "<LanguageModule>" + map + en + R"(<Messages Id="spare"><String Id="">b</String></Messages>)" +
             "</LanguageModule>",
         true,
         {"String ID not found or empty."},
         {"en"}},
        {"message file without a name",
         "<LanguageModule>" + map + R"(<Messages Id="en"><MessageFileRef/></Messages>)" + "</LanguageModule>",
         false,
         {"MessageFile Filename attribute not found or empty.", unknownEn},
         {}},
        {"message file missing",
         "<LanguageModule>" + map + R"(<Messages Id="en"><MessageFileRef Filename="$DATA/missing.xml"/></Messages>)" +
             "</LanguageModule>",
         false,
         {"MessageFile Filename ($DATA/missing.xml) File not found.", unknownEn},
         {}},
        {"message file with another root",
         "<LanguageModule>" + map +
             R"(<Messages Id="en"><MessageFileRef Filename="$DATA/wrong_root.xml"/></Messages>)" + "</LanguageModule>",
         false,
         {"MessageFile Filename ($DATA/wrong_root.xml) Error loading messages from file.", unknownEn},
         {}},
        {"message file not well-formed",
         "<LanguageModule>" + map +
             R"(<Messages Id="en"><MessageFileRef Filename="$DATA/ill_formed.xml"/></Messages>)" + "</LanguageModule>",
         false,
         {"MessageFile Filename ($DATA/ill_formed.xml) Error loading messages from file.", unknownEn},
         {}},
        {"message file with a string without id",
         "<LanguageModule>" + map +
             R"(<Messages Id="en"><MessageFileRef Filename="$DATA/string_without_id.xml"/></Messages>)" +
             "</LanguageModule>",
         false,
         {"MessageFile Filename ($DATA/string_without_id.xml) Error loading messages from file.", unknownEn},
         {}},
        {"message file that is a folder",
         "<LanguageModule>" + map + R"(<Messages Id="en"><MessageFileRef Filename="$DATA"/></Messages>)" +
             "</LanguageModule>",
         false,
         {"MessageFile Filename ($DATA) Error loading messages from file.", unknownEn},
         {}},
        {"the first failing message file ends the set",
         "<LanguageModule>" + map +
             R"(<Messages Id="en"><MessageFileRef Filename="$DATA/missing.xml"/><MessageFileRef/></Messages>)" +
             "</LanguageModule>",
         false,
         {"MessageFile Filename ($DATA/missing.xml) File not found.", unknownEn},
         {}},
        {"a failing set that no language uses",
         "<LanguageModule>" + map + en +
             R"(<Messages Id="spare"><MessageFileRef Filename="$DATA/missing.xml"/></Messages>)" + "</LanguageModule>",
         true,
         {"MessageFile Filename ($DATA/missing.xml) File not found."},
         {"en"}},
        {"message files that load",
         "<LanguageModule>" + map +
             R"(<Messages Id="en"><MessageFileRef Filename="$DATA/strings_a.xml"/><MessageFileRef Filename="$DATA/strings_b.xml"/></Messages>)" +
             "</LanguageModule>",
         true,
         {},
         {"en"}},
        {"sets keep document order",
         R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language Id="1033" MessagesRef="en"/><Language Id="1031" MessagesRef="de"/></LanguageMap>)"
         R"(<Messages Id="de"/><Messages Id="en"/><Messages Id="fr"/></LanguageModule>)",
         true,
         {},
         {"de", "en", "fr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = LoadModules(c.markup);
        // Load succeeds in every case: a bad module is reported and dropped, not a failure of the
        // document.
        ASSERT_TRUE(loaded->loaded);
        std::vector<std::string> expected;
        // Expected texts get $DATA expanded as well, since file names from the markup are echoed
        // into the errors.
        for (const std::string& e : c.errors) expected.push_back(WithData(e));
        EXPECT_EQ(ErrorTexts(loaded->errors), expected);
        // ok decides between exactly one kept module and none.
        ASSERT_EQ(loaded->Count(), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_EQ(SetIds(loaded->Module(0)), c.sets);
        }
    }
}

TEST(LanguageModuleReading, ErrorsCarryThePathOfTheElementBeingRead) {
    // The path names LanguageMap, the element being read when the error arose, not the Language
    // element that lacks the id.
    auto loaded = LoadModules(R"(<LanguageModule><LanguageMap DefaultLangId="1033"><Language MessagesRef="en"/></LanguageMap></LanguageModule>)");
    ASSERT_EQ(loaded->errors.size(), 1u);
    EXPECT_EQ(loaded->errors[0],
              "ERROR: (/KZBootstrapperRTData/LanguageModules/LanguageModule/LanguageMap) - Language ID not found or "
              "empty.");

    // A duplicate set is reported with the path of the module that holds it.
    loaded = LoadModules(std::string("<LanguageModule>") + kMapEn +
                         R"(<Messages Id="en"/><Messages Id="en"/></LanguageModule>)");
    ASSERT_EQ(loaded->errors.size(), 1u);
    EXPECT_EQ(loaded->errors[0],
              "ERROR: (/KZBootstrapperRTData/LanguageModules/LanguageModule) - Duplicate Message Id found");
}

TEST(LanguageModuleReading, MapAndStrings) {
    auto loaded = LoadModules(
        R"(<LanguageModule>
             <LanguageMap DefaultLangId="1033">
               <Language Id="1033" MessagesRef="en"/>
               <Language Id="2057" MessagesRef="en"/>
               <Language Id="2057" MessagesRef="gb"/>
             </LanguageMap>
             <Messages Id="en">
               <MessageFileRef Filename="$DATA/strings_a.xml"/>
               <MessageFileRef Filename="$DATA/strings_b.xml"/>
               <String Id="MSG_FILE_ONLY">inline replaces the file</String>
               <String Id="MSG_TWICE">first</String>
               <String Id="MSG_TWICE">second</String>
               <String Id="MSG_ESCAPED">&lt;b&gt; &amp; &quot;quoted&quot;</String>
               <String Id="MSG_EMPTY"></String>
               <String Id="msg_twice">lower case is another id</String>
             </Messages>
             <Messages Id="gb"><String Id="MSG_COLOUR">colour</String></Messages>
           </LanguageModule>)");
    ASSERT_EQ(loaded->Count(), 1u);
    EXPECT_TRUE(loaded->errors.empty());
    const CModuleLanguage& module = loaded->Module(0);
    // 2057 appears twice; the map keeps the later entry, so it points at "gb" and not "en".
    EXPECT_EQ(module.GetDefaultLangId(), "1033");
    const std::map<std::string, std::string> map = {{"1033", "en"}, {"2057", "gb"}};
    EXPECT_EQ(module.GetLanguageMap(), map);

    const CMessageSet* en = module.FindMessageSetById("en");
    ASSERT_NE(en, nullptr);
    // Strings merge in order, file A, file B, then the inline strings, and a later string replaces
    // an earlier one with the same id; ids are case-sensitive and entities are decoded.
    const std::map<std::string, std::string> strings = {
        {"MSG_FILE_ONLY", "inline replaces the file"},
        {"MSG_SHARED", "File B text"},  // the later file replaces the earlier
        {"MSG_FILE_B", "From file B"},
        {"ERR_SDLG_SHOWING", "Status window could not be shown (file A)."},
        {"MSG_TWICE", "second"},
        {"MSG_ESCAPED", "<b> & \"quoted\""},
        {"MSG_EMPTY", ""},
        {"msg_twice", "lower case is another id"},
    };
    EXPECT_EQ(en->GetStrings(), strings);
}

TEST(LanguageModuleReading, RelativeMessageFileIsFoundFromTheCurrentFolder) {
    // Changes the working folder for the length of the test and goes back in its destructor; if
    // the current folder cannot be read, previous stays empty and no return is made.
    struct CCurrentFolder {
        std::string previous;
        explicit CCurrentFolder(const std::string& folder) {
            char buffer[4096];
#ifdef _WIN32
            if (_getcwd(buffer, sizeof buffer)) previous = buffer;
            EXPECT_EQ(_chdir(folder.c_str()), 0);
#else
            if (getcwd(buffer, sizeof buffer)) previous = buffer;
            EXPECT_EQ(chdir(folder.c_str()), 0);
#endif
        }
        ~CCurrentFolder() {
#ifdef _WIN32
            if (!previous.empty()) (void)_chdir(previous.c_str());
#else
            if (!previous.empty()) (void)!chdir(previous.c_str());
#endif
        }
    } folder(LanguageData());
    // The bare file name strings_b.xml is opened from the working folder set above.
    auto loaded = LoadModules(std::string("<LanguageModule>") + kMapEn +
                              R"(<Messages Id="en"><MessageFileRef Filename="strings_b.xml"/></Messages></LanguageModule>)");
    ASSERT_EQ(loaded->Count(), 1u);
    EXPECT_TRUE(loaded->errors.empty());
    const CMessageSet* en = loaded->Module(0).FindMessageSetById("en");
    ASSERT_NE(en, nullptr);
    // ASSERT_NE guards the dereference on the next line.
    ASSERT_NE(en->Find("MSG_FILE_B"), nullptr);
    EXPECT_EQ(*en->Find("MSG_FILE_B"), "From file B");
}

TEST(LanguageModuleReading, AFailedModuleEndsModuleReadingButNotTheDocument) {
    // A module whose "en" set reads a file and an inline string, with a second set "other" that no
    // language uses.
    const std::string good = std::string("<LanguageModule>") + kMapEn +
                             R"(<Messages Id="en"><MessageFileRef Filename="$DATA/strings_a.xml"/>)"
                             R"(<String Id="M">x</String></Messages><Messages Id="other"/></LanguageModule>)";
    // An empty LanguageMap has no default id, so this module fails.
    const std::string bad = R"(<LanguageModule><LanguageMap/></LanguageModule>)";
    // Order good, good, bad, good: the two before the bad one are kept and the one after is not
    // read, giving a count of 2.
    auto loaded = LoadModules(good + good + bad + good);
    ASSERT_TRUE(loaded->loaded);
    EXPECT_EQ(loaded->Count(), 2u);
    EXPECT_EQ(ErrorTexts(loaded->errors), std::vector<std::string>{"LanguageMap Default ID not found or empty."});
    // Attributes of the root are still read after module reading stopped.
    EXPECT_EQ(loaded->data.m_strMainScript, "main.lua");
    for (size_t i = 0; i < loaded->Count(); ++i) EXPECT_EQ(SetIds(loaded->Module(i)), (std::vector<std::string>{"en", "other"}));
}

TEST(LanguageModuleReading, AnEmptyListReadsNoModule) {
    // An empty LanguageModules element is read without error and gives no module.
    auto loaded = LoadModules("");
    ASSERT_TRUE(loaded->loaded);
    EXPECT_EQ(loaded->Count(), 0u);
    EXPECT_TRUE(loaded->errors.empty());
}

// --- Selection and lookups ---------------------------------------------------------

namespace {

// Two modules: the first maps 2057 to "gb" and defaults to 1033 ("us"); its
// "01031" and "0x407" entries are never matched by a number. The second
// defaults to 1031 and maps 1033 as well.
const char kTwoModules[] = R"(
<LanguageModule>
  <LanguageMap DefaultLangId="1033">
    <Language Id="1033" MessagesRef="us"/>
    <Language Id="2057" MessagesRef="gb"/>
    <Language Id="01031" MessagesRef="de"/>
    <Language Id="0x407" MessagesRef="de"/>
  </LanguageMap>
  <Messages Id="us">
    <String Id="MSG_SUCCESS">Success</String>
    <String Id="ERR_SDLG_SHOWING">Could not show status dialog.</String>
    <String Id="MSG_COLOR">color</String>
    <String Id="MSG_OK">OK (first module)</String>
    <String Id="MSG_CONFIRM">Confirm</String>
  </Messages>
  <Messages Id="gb">
    <String Id="MSG_SUCCESS">Success (GB)</String>
    <String Id="MSG_COLOR">colour</String>
    <String Id="MSG_OK">OK (first module, GB)</String>
  </Messages>
  <Messages Id="de">
    <String Id="MSG_SUCCESS">Erfolg</String>
  </Messages>
</LanguageModule>
<LanguageModule>
  <LanguageMap DefaultLangId="1031">
    <Language Id="1031" MessagesRef="de"/>
    <Language Id="1033" MessagesRef="en"/>
  </LanguageMap>
  <Messages Id="en"><String Id="MSG_OK">OK (second module)</String></Messages>
  <Messages Id="de"><String Id="MSG_OK">OK (zweites Modul)</String></Messages>
</LanguageModule>)";

// Both modules must load without errors; the object is returned even when they do not, so later
// checks report what differs.
std::unique_ptr<CLoadedModules> LoadTwoModules() {
    auto loaded = LoadModules(kTwoModules);
    EXPECT_EQ(loaded->Count(), 2u);
    EXPECT_TRUE(loaded->errors.empty());
    return loaded;
}

void AddModules(CLocalizedStrings& store, const CLoadedModules& loaded) {
    // Modules are added in document order; lookups prefer the later module, as the selection test
    // shows.
    for (CModuleLanguage* module : loaded.data.m_LanguageModules) store.AddModule(module);
}

}  // namespace

TEST(LanguageSelection, MappedLanguagesAndPerModuleFallbacks) {
    auto loaded = LoadTwoModules();
    // No Lua state is given, so no script table is built.
    CLocalizedStrings store(nullptr);
    AddModules(store, *loaded);
    const struct {
        uint16_t lang;
        const char* id;
        const char* text;
    } cases[] = {
        {1033, "MSG_COLOR", "color"},
        {1033, "MSG_OK", "OK (second module)"},  // the later module wins
        {2057, "MSG_COLOR", "colour"},
        {2057, "MSG_SUCCESS", "Success (GB)"},
        {2057, "MSG_OK", "OK (zweites Modul)"},  // second module: 2057 unmapped, its default 1031
        {2057, "ERR_SDLG_SHOWING", "ERR_SDLG_SHOWING"},  // the gb set has no such string
        {1031, "MSG_SUCCESS", "Success"},  // "01031" and "0x407" never match: default 1033
        {1031, "MSG_OK", "OK (zweites Modul)"},
        {1049, "MSG_COLOR", "color"},
        {1049, "MSG_OK", "OK (zweites Modul)"},
        {0, "MSG_SUCCESS", "Success"},
        {65535, "MSG_COLOR", "color"},
    };
    for (const auto& c : cases) {
        store.SelectLanguage(c.lang);
        // The store reports the requested id even when no module maps it, as with 1049, 0 and
        // 65535.
        EXPECT_EQ(store.GetLanguageId(), c.lang);
        EXPECT_EQ(store.GetString(c.id), c.text) << c.lang << " " << c.id;
    }
}

TEST(LanguageSelection, LookupsAreExactAndFallBackToTheId) {
    auto loaded = LoadTwoModules();
    CLocalizedStrings store(nullptr);
    EXPECT_EQ(store.GetLanguageId(), 0);
    EXPECT_EQ(store.GetString("MSG_CONFIRM"), "MSG_CONFIRM");  // nothing selected yet
    AddModules(store, *loaded);
    EXPECT_EQ(store.GetString("MSG_CONFIRM"), "MSG_CONFIRM");  // modules count from the next selection
    store.SelectLanguage(1033);
    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"MSG_CONFIRM", "Confirm"},
        {"msg_confirm", "msg_confirm"},
        {"MSG_CONFIRM ", "MSG_CONFIRM "},
        {"", ""},
        {"MSG_UNKNOWN", "MSG_UNKNOWN"},
    };
    // Matching is exact: other case, a trailing space or an empty id all come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(store.GetString(c.id), c.text) << c.id;
}

TEST(LanguageSelection, SwitchingReplacesEveryText) {
    auto loaded = LoadTwoModules();
    CLocalizedStrings store(nullptr);
    AddModules(store, *loaded);
    store.SelectLanguage(1033);
    EXPECT_EQ(store.GetString("MSG_CONFIRM"), "Confirm");
    // SetLanguage returns true when it changes the language and false when that language is
    // already selected, as the next call shows.
    EXPECT_TRUE(store.SetLanguage(2057));
    EXPECT_EQ(store.GetString("MSG_CONFIRM"), "MSG_CONFIRM");  // not in the gb set: no text left over
    EXPECT_FALSE(store.SetLanguage(2057));
    EXPECT_EQ(store.GetLanguageId(), 2057);

    // After the modules are removed, a new selection leaves no strings at all.
    store.RemoveAllModules();
    store.SelectLanguage(1033);
    EXPECT_TRUE(store.GetStrings().empty());
    EXPECT_EQ(store.GetString("MSG_CONFIRM"), "MSG_CONFIRM");
}

// --- _tblErrorMessages ---------------------------------------------------------------

namespace {

struct CLuaState {
    // The default member initializer runs before the constructor body, so L exists when
    // luaL_openlibs opens the standard libraries.
    lua_State* L = luaL_newstate();
    CLuaState() { luaL_openlibs(L); }
    ~CLuaState() { lua_close(L); }
    CLuaState(const CLuaState&) = delete;
    CLuaState& operator=(const CLuaState&) = delete;

    // Runs a chunk and returns its first result as text ("nil" for nil);
    // an error comes back as "error: ...".
    std::string Eval(const std::string& chunk) {
        // The top is saved so that lua_settop at the end drops the result, the error message or
        // the tostring values on every path.
        const int top = lua_gettop(L);
        std::string out;
        // A load error and a runtime error caught by lua_pcall both leave a message at the top of
        // the stack.
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "test") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            out = std::string("error: ") + lua_tostring(L, -1);
        } else if (lua_isnil(L, -1)) {
            out = "nil";
        } else {
            // The global tostring is called on a copy of the result, so numbers and booleans come
            // back as text such as "327" or "true".
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, -2);
            lua_call(L, 1, 1);
            out = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return out;
    }
};

}  // namespace

TEST(ErrorMessageTable, HoldsTheTextOfEveryCodeInTheCurrentLanguage) {
    auto loaded = LoadTwoModules();
    CLuaState lua;
    CLocalizedStrings store(lua.L);
    AddModules(store, *loaded);
    EXPECT_EQ(lua.Eval("return _tblErrorMessages"), "nil");  // built by the first selection
    store.SelectLanguage(1033);
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[0]"), "Success");
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[1400]"), "Could not show status dialog.");
    // Neither selected set has text for 1027, so its entry is the id.
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[1027]"), "ERR_USER_ABORTED_OPERATION");
    // Codes that are not in the error table get no entry.
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[1010]"), "nil");
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[123]"), "nil");
    // pairs counts every key, so the table holds exactly one entry per row and nothing else.
    EXPECT_EQ(lua.Eval("local n = 0 for k, v in pairs(_tblErrorMessages) do n = n + 1 end return n"), "327");
    for (size_t i = 0; i < kErrorTableCount; ++i) {
        // Each entry must equal what GetString gives for the row's id in the selected language.
        EXPECT_EQ(lua.Eval("return _tblErrorMessages[" + std::to_string(kErrorTable[i].code) + "]"),
                  store.GetString(kErrorTable[i].id));
    }

    // A set without ERR_SDLG_SHOWING shows the id itself after the switch.
    store.SetLanguage(2057);
    // The switch rewrites every code, so an entry with no text in "gb" falls back to the id and
    // none of the 1033 texts remains.
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[0]"), "Success (GB)");
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[1400]"), "ERR_SDLG_SHOWING");
}

TEST(ErrorMessageTable, WithoutModulesEveryCodeShowsItsId) {
    CModuleReaderScope reader;  // the store installs its reader
    // The Lua state is created after the reader scope and so is closed before the reader is
    // restored.
    CLuaState lua;
    CLocalizedStrings store(lua.L);
    store.SelectLanguage(1033);
    for (size_t i = 0; i < kErrorTableCount; ++i) {
        EXPECT_EQ(lua.Eval("return _tblErrorMessages[" + std::to_string(kErrorTable[i].code) + "]"), kErrorTable[i].id);
    }
}

TEST(ErrorMessageTable, RebuildKeepsTheTableAndWhatScriptsAdded) {
    auto loaded = LoadTwoModules();
    CLuaState lua;
    CLocalizedStrings store(lua.L);
    AddModules(store, *loaded);
    store.SelectLanguage(1033);
    // A script keeps a reference to the table, adds its own keys and overwrites a code.
    ASSERT_EQ(lua.Eval("held = _tblErrorMessages; held.mine = 'kept'; held[5] = 'five'; held[0] = 'changed' "
                       "return held[0]"),
              "changed");

    // The same language again: nothing is rebuilt.
    EXPECT_FALSE(store.SetLanguage(1033));
    EXPECT_EQ(lua.Eval("return _tblErrorMessages[0]"), "changed");

    store.SetLanguage(2057);
    // rawequal compares identity without metamethods: the rebuild fills the same table in place.
    EXPECT_EQ(lua.Eval("return rawequal(held, _tblErrorMessages)"), "true");
    EXPECT_EQ(lua.Eval("return held[0]"), "Success (GB)");
    // Keys that are no code, and numbers the error table lacks, are left as the script set them.
    EXPECT_EQ(lua.Eval("return held.mine .. held[5]"), "keptfive");
}

TEST(ErrorMessageTable, AReplacedGlobalIsFilledOrRecreated) {
    auto loaded = LoadTwoModules();
    CLuaState lua;
    CLocalizedStrings store(lua.L);
    AddModules(store, *loaded);
    store.SelectLanguage(1033);

    // Another table put in its place is filled in its place.
    lua.Eval("old = _tblErrorMessages; _tblErrorMessages = { own = 1 }");
    // The table the script put in the global is the one filled, while the earlier table keeps the
    // 1033 texts.
    store.SetLanguage(2057);
    EXPECT_EQ(lua.Eval("return _tblErrorMessages.own .. ' ' .. _tblErrorMessages[0]"), "1 Success (GB)");
    EXPECT_EQ(lua.Eval("return old[0]"), "Success");

    // A value that is no table is replaced by a fresh table.
    for (const char* value : {"42", "'text'", "false", "nil"}) {
        SCOPED_TRACE(value);
        lua.Eval(std::string("_tblErrorMessages = ") + value);
        // Alternates between 1033 and 2057 each round, so each round is a real switch; the "nil"
        // round removes the global altogether.
        store.SelectLanguage(store.GetLanguageId() == 1033 ? 2057 : 1033);
        EXPECT_EQ(lua.Eval("return type(_tblErrorMessages)"), "table");
        EXPECT_EQ(lua.Eval("return _tblErrorMessages[0] ~= nil"), "true");
    }
}

TEST(ErrorMessageTable, ScriptMetatablesCannotStopTheBuild) {
    auto loaded = LoadTwoModules();
    CLuaState lua;
    CLocalizedStrings store(lua.L);
    AddModules(store, *loaded);
    // A strict-globals guard and a read-only proxy table.
    ASSERT_EQ(lua.Eval("setmetatable(_G, { __index = function(t, k) error('undeclared ' .. k) end,"
                       "  __newindex = function(t, k) error('no new globals') end }) return 1"),
              "1");
    store.SelectLanguage(1033);
    // rawget reads the table without touching the guard on _G.
    EXPECT_EQ(lua.Eval("return rawget(_G, '_tblErrorMessages')[0]"), "Success");
    // Puts in a table whose __newindex errors on every new key; the next build still fills it.
    lua.Eval("rawset(_G, '_tblErrorMessages', setmetatable({}, { __newindex = function() error('read-only') end }))");
    store.SelectLanguage(2057);
    EXPECT_EQ(lua.Eval("return rawget(_G, '_tblErrorMessages')[0]"), "Success (GB)");
}

TEST(ErrorMessageTable, LeavesTheCallersStackAsItWas) {
    auto loaded = LoadTwoModules();
    CLuaState lua;
    CLocalizedStrings store(lua.L);
    AddModules(store, *loaded);
    // Two values are left on the stack before the build, to check that it restores the stack
    // height and contents.
    lua_pushstring(lua.L, "below");
    lua_pushnumber(lua.L, 7);
    store.SelectLanguage(1033);
    ASSERT_EQ(lua_gettop(lua.L), 2);
    EXPECT_STREQ(lua_tostring(lua.L, 1), "below");
    EXPECT_EQ(lua_tonumber(lua.L, 2), 7);
    // Clears the stack before the state is closed.
    lua_settop(lua.L, 0);
}

TEST(ErrorMessageTable, BuildsFromInsideAScriptCall) {
    // Application.SetLanguage switches the language while a script runs.
    auto loaded = LoadTwoModules();
    CLuaState lua;
    CLocalizedStrings store(lua.L);
    AddModules(store, *loaded);
    store.SelectLanguage(1033);
    // A light userdata upvalue carries the store's address into the C function.
    lua_pushlightuserdata(lua.L, &store);
    lua_pushcclosure(
        lua.L,
        [](lua_State* L) -> int {
            auto* s = static_cast<CLocalizedStrings*>(lua_touserdata(L, lua_upvalueindex(1)));
            // The language comes from the first argument, converted to a number and then cast to
            // uint16_t.
            s->SetLanguage(static_cast<uint16_t>(lua_tonumber(L, 1)));
            lua_pushstring(L, "after");
            return 1;
        },
        1);
    lua_setglobal(lua.L, "SwitchTo");
    // The local a set before the call and the value returned after it both survive, so the build
    // inside a running script leaves its stack intact.
    EXPECT_EQ(lua.Eval("local a, b = 'x', SwitchTo(2057) return a .. ' ' .. b .. ' ' .. _tblErrorMessages[0]"),
              "x after Success (GB)");
}

TEST(ErrorMessageTable, NoScriptStateNoTable) {
    CModuleReaderScope reader;
    // With no Lua state, building the table and selecting a language change nothing visible, and
    // with no modules the id itself is returned.
    CLocalizedStrings store(nullptr);
    store.BuildErrorMessageTable();
    store.SelectLanguage(1033);
    EXPECT_EQ(store.GetString("MSG_SUCCESS"), "MSG_SUCCESS");
}

TEST(LanguageStore, CreatingTheStoreInstallsTheModuleReader) {
    CModuleReaderScope restore;
    // The reader is cleared first, so only the store's constructor can install one; the scope
    // restores the earlier reader afterwards.
    SetLanguageModuleReader(nullptr);
    CLocalizedStrings store(nullptr);
    // Compares addresses: the installed reader must be the very object GetModuleLanguageReader
    // returns.
    EXPECT_EQ(GetLanguageModuleReader(), &GetModuleLanguageReader());
}
