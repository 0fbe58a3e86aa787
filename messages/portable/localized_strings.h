// Language modules and the localized-string store.
//
// A language module (CModuleLanguage) is one LanguageModule element of the
// runtime data document: a map from Windows language ids to message sets and
// a default language. A message set (CMessageSet) is one Messages element:
// string ids and their texts, optionally read from external message files.
//
// The store (CLocalizedStrings) merges, for the current language, the
// matching message set of every module into one table of strings, answers
// lookups by string id (the id itself when there is no text), and keeps the
// script table _tblErrorMessages (error code -> text) in step with it.
//
// How the pieces are wired:
//
//   * Reading. CBootstrapRuntimeData::Load reads language modules through
//     the process-wide CLanguageModuleReader (runtime_data/runtime_data.h).
//     InstallModuleLanguageReader() installs the reader of this file; the
//     CLocalizedStrings constructor calls it, so a runtime that creates its
//     store before loading the document reads its modules. Tools and tests
//     that load documents without a store call it themselves.
//     For each LanguageModule element Load does:
//         CModuleLanguage* m = reader.create(data.m_ModuleTexts);
//         bool ok = reader.read(m, serializer);  // m->Read(serializer)
//         ok ? append m : reader.destroy(m) and stop reading modules
//     with the serializer's child position on the LanguageModule element.
//     Read() enters the element, reads it, and leaves it again, so the
//     cursor is back on that element when it returns (success or not).
//     Reading errors go to serializer.AddError with the texts below.
//
//   * Start-up. The runtime creates the store with its Lua state, adds the
//     runtime data's modules (AddModule, document order; the runtime data
//     keeps owning them and must outlive the store's use of them), then
//         if (store.GetLanguageId() != GetSystemDefaultLangID())
//             store.SelectLanguage(GetSystemDefaultLangID());
//     which loads the strings and builds _tblErrorMessages.
//
//   * Scripts. Application.GetLanguage -> GetLanguageId();
//     Application.SetLanguage(n) -> SetLanguage(low 16 bits of n truncated);
//     Application.GetLocalizedString(id) -> GetString(id).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
class CXMLDataSerializer;
struct CLanguageModuleReader;

// Texts of the reading errors, as passed to CXMLDataSerializer::AddError.
namespace KZLanguageText {
constexpr const char* kDefaultIdMissing = "LanguageMap Default ID not found or empty.";
constexpr const char* kLanguageIdMissing = "Language ID not found or empty.";
constexpr const char* kMessagesRefMissing = "Language MessageRef not found or empty.";
constexpr const char* kDefaultNotInMap = "Default language ID '%s' not found in language map.";
constexpr const char* kDuplicateMessageId = "Duplicate Message Id found";
constexpr const char* kMessageIdMissing = "Message ID not found or empty.";
constexpr const char* kStringIdMissing = "String ID not found or empty.";
constexpr const char* kUnknownMessagesRef =
    "Language '%s' uses a message ref '%s' that does not correspond to a messages element.";
constexpr const char* kFilenameMissing = "MessageFile Filename attribute not found or empty.";
constexpr const char* kFileNotFound = "MessageFile Filename (%s) File not found.";
constexpr const char* kFileLoadError = "MessageFile Filename (%s) Error loading messages from file.";
}  // namespace KZLanguageText

// One Messages element: string id -> text (case-sensitive ids).
class CMessageSet {
public:
    explicit CMessageSet(std::string id = std::string()) : m_strId(std::move(id)) {}
    virtual ~CMessageSet() = default;

    const std::string& GetId() const { return m_strId; }
    const std::map<std::string, std::string>& GetStrings() const { return m_Strings; }
    // The text of a string id, or null.
    const std::string* Find(const std::string& id) const;

    std::map<std::string, std::string> m_Strings;
    std::string m_strId;
};

// One LanguageModule element.
class CModuleLanguage {
public:
    // texts: the list the runtime data hands to every module it creates.
    explicit CModuleLanguage(const std::vector<std::string>& texts = {});
    virtual ~CModuleLanguage();
    CModuleLanguage(const CModuleLanguage&) = delete;
    CModuleLanguage& operator=(const CModuleLanguage&) = delete;

    // Reads the LanguageModule element at the serializer's child position
    // (see the top of this file). False when the module failed: it must then
    // not be used. Errors are added to the serializer's error list.
    bool Read(CXMLDataSerializer& serializer);

    // The message set for a language: the set its id maps to, else the set
    // of the default language; null when the module has none.
    const CMessageSet* FindMessageSet(uint16_t langId) const;
    // The first set with this Id (case-sensitive), or null.
    const CMessageSet* FindMessageSetById(const std::string& id) const;

    const std::map<std::string, std::string>& GetLanguageMap() const { return m_LanguageMap; }
    const std::string& GetDefaultLangId() const { return m_strDefaultLangId; }
    const std::vector<std::unique_ptr<CMessageSet>>& GetMessageSets() const { return m_MessageSets; }
    // The texts given at creation (kept with the module; nothing reads them).
    const std::vector<std::string>& GetTexts() const { return m_Texts; }

private:
    bool ReadLanguageMap(CXMLDataSerializer& serializer);
    bool ReadMessages(CXMLDataSerializer& serializer);
    bool Validate(CXMLDataSerializer& serializer);

    std::map<std::string, std::string> m_LanguageMap;  // language id text -> Messages Id
    std::string m_strDefaultLangId;
    std::vector<std::unique_ptr<CMessageSet>> m_MessageSets;  // document order
    std::vector<std::string> m_Texts;
};

// The reader CBootstrapRuntimeData::Load uses for language modules.
const CLanguageModuleReader& GetModuleLanguageReader();
// Makes it the process-wide reader (SetLanguageModuleReader).
void InstallModuleLanguageReader();

// The localized-string store of one engine.
class CLocalizedStrings {
public:
    // L: the engine's Lua state, used for _tblErrorMessages (may be null:
    // then no table is kept). Starts with no strings and language 0.
    explicit CLocalizedStrings(lua_State* L);
    virtual ~CLocalizedStrings();
    CLocalizedStrings(const CLocalizedStrings&) = delete;
    CLocalizedStrings& operator=(const CLocalizedStrings&) = delete;

    // Appends a module (not owned; it must outlive the store or be removed
    // with RemoveAllModules before it goes). Takes effect at the next
    // SelectLanguage.
    void AddModule(const CModuleLanguage* module);
    void RemoveAllModules();
    size_t GetModuleCount() const { return m_Modules.size(); }

    // Makes langId current, reloads the strings from every module (later
    // modules override earlier ones) and rebuilds _tblErrorMessages.
    void SelectLanguage(uint16_t langId);
    // SelectLanguage only when langId differs from the current id; true
    // when it switched.
    bool SetLanguage(uint16_t langId);
    uint16_t GetLanguageId() const { return m_nLanguageId; }

    // The current text of a string id, or the id itself when there is none.
    std::string GetString(const std::string& id) const;
    const std::map<std::string, std::string>& GetStrings() const { return m_Strings; }

    // Sets _tblErrorMessages[code] = GetString(id) for every row of the
    // error table, creating the global table when it is not a table. An
    // existing table is reused and keys a script added survive. Nothing
    // happens without a Lua state.
    void BuildErrorMessageTable();

private:
    std::map<std::string, std::string> m_Strings;
    std::vector<const CModuleLanguage*> m_Modules;
    lua_State* m_pLuaState;
    uint16_t m_nLanguageId = 0;
};
