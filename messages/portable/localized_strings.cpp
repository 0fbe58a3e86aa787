/*
 * Reads language modules from the runtime data document and serves their strings by language.
 * CModuleLanguage::Read enters a LanguageModule element and reads its LanguageMap, which maps
 * language id text to a Messages Id and names a default id. It then reads each Messages element
 * into a CMessageSet, taking strings from referenced message files before the element's own String
 * children, and finally checks that every mapped Messages Id was loaded. CLocalizedStrings holds
 * modules it does not own; SelectLanguage merges each module's set for the language into one map,
 * with later modules overwriting earlier keys, and then rewrites the Lua global _tblErrorMessages
 * from the error table. The anonymous create, read and destroy functions form the reader that
 * InstallModuleLanguageReader registers.
 */
#include "messages/portable/localized_strings.h"

#include <sys/stat.h>

#include <initializer_list>
#include <utility>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "messages/portable/error_table.h"
#include "runtime_data/runtime_data.h"
#include "runtime_data/xml_document.h"

namespace {

// Replaces each "%s" of format, in order, with the next argument.
std::string FormatText(const char* format, std::initializer_list<const std::string*> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = format; *p; ++p) {
        // A "%s" with no argument left is copied as is, and extra arguments are ignored. For
        // example, "a %s b %s" with one argument "1" gives "a 1 b %s".
        if (p[0] == '%' && p[1] == 's' && next != args.end()) {
            out += **next++;
            // This skips the 's'; the loop's own increment then moves past it.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

bool PathExists(const std::string& path) {
    struct stat info;
    // Any stat failure, not only a missing file, counts as not existing.
    return ::stat(path.c_str(), &info) == 0;
}

// Leaves the element the reader entered, whatever way the reading ends.
class CEnteredElement {
public:
    // Records whether EnterElement succeeded, so the destructor leaves only an element that was
    // really entered. The early returns in the readers below rely on this to put the cursor back.
    explicit CEnteredElement(CXMLDataSerializer& serializer) : m_serializer(serializer) {
        m_entered = serializer.EnterElement();
    }
    ~CEnteredElement() {
        if (m_entered) m_serializer.LeaveElement();
    }
    CEnteredElement(const CEnteredElement&) = delete;
    CEnteredElement& operator=(const CEnteredElement&) = delete;
    bool Entered() const { return m_entered; }

private:
    CXMLDataSerializer& m_serializer;
    bool m_entered = false;
};

// Reads the String children of the serializer's main element into set.
bool ReadStrings(CXMLDataSerializer& serializer, CMessageSet& set) {
    CXMLDocument& doc = serializer.Document();
    // Scans from the first child, so the strings are found wherever an earlier scan left the
    // cursor.
    doc.ResetChildPosition();
    while (doc.FindChildElement("String")) {
        std::string id = serializer.GetChildText("Id");
        // One String without an Id aborts the whole set; strings read before it stay in set.
        if (id.empty()) {
            serializer.AddError(KZLanguageText::kStringIdMissing);
            return false;
        }
        // The value is the String element's own text. A repeated Id overwrites the earlier text,
        // so the last String wins, and an inline String overrides the same Id loaded from a
        // message file.
        set.m_Strings[std::move(id)] = doc.GetData(doc.GetChildPos());
    }
    return true;
}

// Reads the strings of an external message file into set. Errors go to the
// reader of the runtime data; the file's own complaints are not reported
// one by one.
bool LoadMessageFile(CXMLDataSerializer& serializer, const std::string& filename, CMessageSet& set) {
    if (filename.empty()) {
        serializer.AddError(KZLanguageText::kFilenameMissing);
        return false;
    }
    // Existence is checked first, so a missing file gets its own error instead of the generic load
    // error.
    if (!PathExists(filename)) {
        serializer.AddError(FormatText(KZLanguageText::kFileNotFound, {&filename}));
        return false;
    }
    CXMLDocument file;
    bool ok = file.Load(filename.c_str()) && file.FindElement("MessageFile");
    if (ok) {
        // A separate serializer over the file's own document, so the cursor in the runtime data
        // document is not moved.
        CXMLDataSerializer fileReader(file);
        ok = ReadStrings(fileReader, set);
    }
    if (!ok) serializer.AddError(FormatText(KZLanguageText::kFileLoadError, {&filename}));
    return ok;
}

// Reads one Messages element (the serializer's child) into set.
bool ReadMessageSet(CXMLDataSerializer& serializer, CMessageSet& set) {
    CXMLDocument& doc = serializer.Document();
    CEnteredElement messages(serializer);
    if (!messages.Entered()) return false;
    // Clears the set, so it starts empty even when it is reused.
    set.m_Strings.clear();
    doc.ResetChildPosition();
    // Message files load in document order before the inline strings, so a later file overrides an
    // earlier one and inline strings override all files. The first file that fails aborts the
    // whole set.
    while (doc.FindChildElement("MessageFileRef")) {
        if (!LoadMessageFile(serializer, serializer.GetChildText("Filename"), set)) return false;
    }
    // ReadStrings resets the child position itself, so it rescans the Messages element from its
    // start after the MessageFileRef loop.
    return ReadStrings(serializer, set);
}

CModuleLanguage* CreateModule(const std::vector<std::string>& texts) { return new CModuleLanguage(texts); }

bool ReadModule(CModuleLanguage* module, CXMLDataSerializer& serializer) {
    return module && module->Read(serializer);
}

void DestroyModule(CModuleLanguage* module) { delete module; }

// This is the create, read and destroy triple handed to the runtime data loader. ReadModule treats
// a null module as a failed read.
const CLanguageModuleReader kModuleLanguageReader = {&CreateModule, &ReadModule, &DestroyModule};

}  // namespace

// --- CMessageSet -----------------------------------------------------------

const std::string* CMessageSet::Find(const std::string& id) const {
    auto it = m_Strings.find(id);
    return it == m_Strings.end() ? nullptr : &it->second;
}

// --- CModuleLanguage -------------------------------------------------------

CModuleLanguage::CModuleLanguage(const std::vector<std::string>& texts) : m_Texts(texts) {}

CModuleLanguage::~CModuleLanguage() = default;

bool CModuleLanguage::Read(CXMLDataSerializer& serializer) {
    CXMLDocument& doc = serializer.Document();
    // With a child position of 0, Read fails at once and adds no error.
    if (doc.GetChildPos() == 0) return false;
    CEnteredElement module(serializer);
    if (!module.Entered()) return false;

    // Clearing first keeps a second Read from mixing with the results of an earlier one.
    m_LanguageMap.clear();
    m_strDefaultLangId.clear();
    m_MessageSets.clear();

    // Without a LanguageMap the module has no default language and fails
    // validation below.
    doc.ResetChildPosition();
    // A missing LanguageMap is not an error at this point; only a malformed one stops reading.
    if (doc.FindChildElement("LanguageMap") && !ReadLanguageMap(serializer)) return false;
    doc.ResetChildPosition();
    // The result is ignored: a dropped set matters only if the language map refers to it, and
    // Validate checks that.
    ReadMessages(serializer);
    return Validate(serializer);
}

bool CModuleLanguage::ReadLanguageMap(CXMLDataSerializer& serializer) {
    CXMLDocument& doc = serializer.Document();
    // DefaultLangId is read from the LanguageMap element under the cursor, before that element is
    // entered.
    m_strDefaultLangId = serializer.GetChildText("DefaultLangId");
    if (m_strDefaultLangId.empty()) {
        serializer.AddError(KZLanguageText::kDefaultIdMissing);
        return false;
    }
    m_LanguageMap.clear();
    CEnteredElement map(serializer);
    if (!map.Entered()) return false;
    bool defaultSeen = false;
    while (doc.FindChildElement("Language")) {
        std::string id = serializer.GetChildText("Id");
        if (id.empty()) {
            serializer.AddError(KZLanguageText::kLanguageIdMissing);
            return false;
        }
        std::string ref = serializer.GetChildText("MessagesRef");
        if (ref.empty()) {
            serializer.AddError(KZLanguageText::kMessagesRefMissing);
            return false;
        }
        // For duplicate Language Ids the last MessagesRef wins.
        if (id == m_strDefaultLangId) defaultSeen = true;
        m_LanguageMap[std::move(id)] = std::move(ref);
    }
    // The default must be one of the listed Language Ids. For example, DefaultLangId 1033 with
    // Languages 1031 and 1036 fails here.
    if (!defaultSeen) {
        serializer.AddError(FormatText(KZLanguageText::kDefaultNotInMap, {&m_strDefaultLangId}));
        return false;
    }
    return true;
}

// A Messages element that fails is dropped with its error; the module as a
// whole is judged by Validate (a language whose set was dropped fails it).
bool CModuleLanguage::ReadMessages(CXMLDataSerializer& serializer) {
    CXMLDocument& doc = serializer.Document();
    bool allRead = true;
    while (doc.FindChildElement("Messages")) {
        std::string id = serializer.GetChildText("Id");
        // The duplicate check runs before a set is created, so the first Messages element with a
        // given Id is kept and later ones are dropped with an error.
        if (!id.empty() && FindMessageSetById(id)) {
            serializer.AddError(KZLanguageText::kDuplicateMessageId);
            allRead = false;
            continue;
        }
        if (id.empty()) {
            serializer.AddError(KZLanguageText::kMessageIdMissing);
            allRead = false;
            continue;
        }
        std::unique_ptr<CMessageSet> set(new CMessageSet(std::move(id)));
        // A set that fails is freed by unique_ptr, and its errors are already on serializer.
        if (ReadMessageSet(serializer, *set)) {
            m_MessageSets.push_back(std::move(set));
        } else {
            allRead = false;
        }
    }
    return allRead;
}

bool CModuleLanguage::Validate(CXMLDataSerializer& serializer) {
    // Stops at the first language whose MessagesRef names no loaded set; this includes a set that
    // ReadMessages dropped.
    for (const auto& entry : m_LanguageMap) {
        if (!FindMessageSetById(entry.second)) {
            serializer.AddError(FormatText(KZLanguageText::kUnknownMessagesRef, {&entry.first, &entry.second}));
            return false;
        }
    }
    if (m_LanguageMap.find(m_strDefaultLangId) == m_LanguageMap.end()) {
        serializer.AddError(FormatText(KZLanguageText::kDefaultNotInMap, {&m_strDefaultLangId}));
        return false;
    }
    return true;
}

const CMessageSet* CModuleLanguage::FindMessageSet(uint16_t langId) const {
    // Map keys are the decimal text of the id, so 1033 looks up "1033". A key written another way
    // in the document, such as "01033", never matches.
    auto it = m_LanguageMap.find(std::to_string(langId));
    // An unknown language falls back to the default language's set.
    if (it == m_LanguageMap.end()) it = m_LanguageMap.find(m_strDefaultLangId);
    if (it == m_LanguageMap.end()) return nullptr;
    return FindMessageSetById(it->second);
}

const CMessageSet* CModuleLanguage::FindMessageSetById(const std::string& id) const {
    for (const auto& set : m_MessageSets)
        if (set->GetId() == id) return set.get();
    return nullptr;
}

const CLanguageModuleReader& GetModuleLanguageReader() { return kModuleLanguageReader; }

void InstallModuleLanguageReader() { SetLanguageModuleReader(&kModuleLanguageReader); }

// --- CLocalizedStrings -----------------------------------------------------

namespace {

// What the protected table build needs; only plain pointers, since a script
// error unwinds through the builder without running destructors.
struct SErrorTextList {
    // The texts need not end in NUL, because lengths gives their sizes. Both arrays have
    // kErrorTableCount entries and belong to BuildErrorMessageTable.
    const char* const* texts;
    const size_t* lengths;
};

int BuildErrorMessageTableProtected(lua_State* L) {
    // lua_cpcall passes its pointer as light userdata at stack index 1.
    const SErrorTextList* list = static_cast<const SErrorTextList*>(lua_touserdata(L, 1));
    for (size_t i = 0; i < kErrorTableCount; ++i) {
        // Each row cuts the stack back to the userdata and looks up the global again, so the table
        // is found or created the same way on every pass.
        lua_settop(L, 1);
        lua_pushstring(L, "_tblErrorMessages");
        lua_rawget(L, LUA_GLOBALSINDEX);
        // A global that is not a table, whether nil or a value a script assigned, is replaced by a
        // new empty table.
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushstring(L, "_tblErrorMessages");
            lua_pushvalue(L, -2);
            lua_rawset(L, LUA_GLOBALSINDEX);
        }
        // Keys are the numeric codes. A row whose code repeats an earlier row's code overwrites
        // that row's text.
        lua_pushnumber(L, kErrorTable[i].code);
        lua_pushlstring(L, list->texts[i], list->lengths[i]);
        lua_rawset(L, -3);
    }
    lua_settop(L, 0);
    return 0;
}

}  // namespace

// Installing here means a document loaded after the store exists is read with this file's module
// reader.
CLocalizedStrings::CLocalizedStrings(lua_State* L) : m_pLuaState(L) { InstallModuleLanguageReader(); }

CLocalizedStrings::~CLocalizedStrings() = default;

void CLocalizedStrings::AddModule(const CModuleLanguage* module) {
    // Null modules are ignored; the same module added twice is kept and merged twice.
    if (module) m_Modules.push_back(module);
}

void CLocalizedStrings::RemoveAllModules() { m_Modules.clear(); }

void CLocalizedStrings::SelectLanguage(uint16_t langId) {
    m_nLanguageId = langId;
    // The old strings are discarded first, so an id the new language lacks disappears and
    // GetString then returns the id.
    m_Strings.clear();
    for (const CModuleLanguage* module : m_Modules) {
        const CMessageSet* set = module->FindMessageSet(langId);
        // A module with no set for this language and no default set adds nothing.
        if (!set) continue;
        for (const auto& entry : set->GetStrings()) m_Strings[entry.first] = entry.second;
    }
    // The table is rebuilt on every call, even when the id is unchanged.
    BuildErrorMessageTable();
}

bool CLocalizedStrings::SetLanguage(uint16_t langId) {
    // An equal id returns false without reloading, so modules added since the last load are not
    // picked up until another id is set or SelectLanguage is called.
    if (langId == m_nLanguageId) return false;
    SelectLanguage(langId);
    return true;
}

std::string CLocalizedStrings::GetString(const std::string& id) const {
    auto it = m_Strings.find(id);
    return it == m_Strings.end() ? id : it->second;
}

void CLocalizedStrings::BuildErrorMessageTable() {
    lua_State* L = m_pLuaState;
    if (!L) return;
    std::vector<const char*> texts(kErrorTableCount);
    std::vector<size_t> lengths(kErrorTableCount);
    for (size_t i = 0; i < kErrorTableCount; ++i) {
        // Each row's id is looked up as a string id; when it is missing, the id itself is used,
        // just as GetString does.
        auto it = m_Strings.find(kErrorTable[i].id);
        if (it != m_Strings.end()) {
            // These pointers into m_Strings stay valid because the map is not modified before the
            // protected build finishes.
            texts[i] = it->second.data();
            lengths[i] = it->second.size();
        } else {
            texts[i] = kErrorTable[i].id;
            lengths[i] = std::char_traits<char>::length(kErrorTable[i].id);
        }
    }
    SErrorTextList list = {texts.data(), lengths.data()};
    // Protected, so that running out of memory here cannot end the process;
    // the caller's stack is left as it was.
    const int top = lua_gettop(L);
    // Rows set before a failure stay in the global table.
    if (lua_cpcall(L, &BuildErrorMessageTableProtected, &list) != 0) lua_settop(L, top);
}
