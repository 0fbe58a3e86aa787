// The runtime data document: the records it becomes (archive files,
// constants, main script name, language modules), the reader that walks it
// (CXMLDataSerializer), and loading the whole payload from the program's own
// file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime_data/container.h"
#include "runtime_data/typed_ptr_list.h"
#include "runtime_data/xml_document.h"

class CModuleLanguage;

// Base of the runtime's records: virtual destructor and run-time class name.
class CKZObject {
public:
    virtual ~CKZObject() = default;
    virtual const char* GetRuntimeClassName() const = 0;
};

// One File entry of the document.
class CBootstrapArchiveFileData : public CKZObject {
public:
    const char* GetRuntimeClassName() const override { return "CBootstrapArchiveFileData"; }
    CArchiveFileLocation Location() const { return {Comp, Offset, Length}; }

    std::string Id;
    uint32_t Comp = 1;  // always overwritten by the value read
    uint64_t Offset = 0;
    uint64_t Length = 0;
};

// One Constant entry of the document.
class CBootstrapArchiveVarData : public CKZObject {
public:
    const char* GetRuntimeClassName() const override { return "CBootstrapArchiveVarData"; }

    std::string Variable;
    std::string Value;
};

// Walks a CXMLDocument and collects the reader's complaints.
class CXMLDataSerializer {
public:
    explicit CXMLDataSerializer(CXMLDocument& document) : m_document(document) {}
    virtual ~CXMLDataSerializer() = default;

    CXMLDocument& Document() { return m_document; }

    bool FindRequiredElement(const std::string& name);
    bool EnsureChildElement(const std::string& name);
    bool EnterElement();
    bool LeaveElement();
    std::string GetText(const std::string& name) const;
    std::string GetChildText(const std::string& name) const;
    uint32_t GetChildUInt32(const std::string& name) const;
    int64_t GetChildInt64(const std::string& name) const;
    void AddWarning(const std::string& text);
    void AddError(const std::string& text);

    const std::vector<std::string>& Warnings() const { return m_warnings; }
    const std::vector<std::string>& Errors() const { return m_errors; }

private:
    std::string CurrentPath() const;

    CXMLDocument& m_document;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_errors;
    std::map<std::string, std::string> m_values;  // kept for the reader's users; unused here
};

// How language modules are created, read and freed. The language store's
// side supplies it; without one, loading reads no language modules.
// read() is called with the serializer's child position on a LanguageModule
// element and must leave the cursor at that level; false fails the module.
struct CLanguageModuleReader {
    CModuleLanguage* (*create)(const std::vector<std::string>& texts);
    bool (*read)(CModuleLanguage* module, CXMLDataSerializer& serializer);
    void (*destroy)(CModuleLanguage* module);
};
// Process-wide; null (the default) reads no modules. The reader must stay
// valid while modules it created exist.
void SetLanguageModuleReader(const CLanguageModuleReader* reader);
const CLanguageModuleReader* GetLanguageModuleReader();

class CBootstrapRuntimeData {
public:
    CBootstrapRuntimeData();
    ~CBootstrapRuntimeData();
    CBootstrapRuntimeData(const CBootstrapRuntimeData&) = delete;
    CBootstrapRuntimeData& operator=(const CBootstrapRuntimeData&) = delete;

    // Reads the document; false only when the root element is missing.
    bool Load(CXMLDataSerializer& serializer);

    // The first archive record whose Id equals id exactly, or null.
    const CBootstrapArchiveFileData* FindArchiveFile(const std::string& id) const;

    // The constants as one script text: "Variable = Value \r\n" per constant,
    // in document order (empty without constants).
    std::string BuildConstantsScript() const;

    CKZTypedPtrList<CObList, CBootstrapArchiveFileData*> m_ArchiveFiles;
    CKZTypedPtrList<CObList, CBootstrapArchiveVarData*> m_Constants;
    std::string m_strMainScript;
    bool m_bTruncateLog = true;
    CKZTypedPtrList<CPtrList, CModuleLanguage*> m_LanguageModules;
    std::vector<std::string> m_ModuleTexts;  // handed to every language module
};

// The payload of a setup file, loaded the way start-up loads it: marker,
// document length, document stream, parse, Load.
struct CRuntimeDataImage {
    uint64_t markerOffset = 0;
    uint64_t xmlLength = 0;
    uint64_t archiveBase = 0;
    CXMLDocument document;
    CBootstrapRuntimeData data;
};

// Loads the payload of exePath into image. Returns null on success, else the
// fatal text of the step that failed ("Failed to find data marker.",
// "Failed to find xml size.", "Failed to read xml.", "Failed to set xml
// doc.", "Failed to load XML."). messages receives the decoder's message
// boxes while the document is decoded (may be null).
const char* LoadRuntimeDataImage(const std::string& exePath, ILzmaMessageSink* messages, CRuntimeDataImage& image);
