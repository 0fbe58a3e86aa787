/*
 * Reads the runtime data document and loads the whole payload. CXMLDataSerializer wraps a
 * CXMLDocument cursor (a main position and a child position) and records warnings tagged with the
 * current element path. CBootstrapRuntimeData::Load uses it to fill owning lists from the root's
 * ArchiveFiles, Constants and LanguageModules sections. Language modules are created, read and
 * freed through a process-wide CLanguageModuleReader, which must be set before Load.
 * LoadRuntimeDataImage runs the start-up steps in order (marker, length, decode, archive base,
 * parse, load) and stops at the first failing one.
 */
#include "runtime_data/runtime_data.h"

#include <cstdlib>
#include <memory>

// --- CXMLDataSerializer ------------------------------------------------------

bool CXMLDataSerializer::FindRequiredElement(const std::string& name) {
    // Only this finder is used for the root; a miss leaves a warning and makes Load fail.
    if (m_document.FindElement(name)) return true;
    AddWarning("Failed to find element: \"" + name + "\"");
    return false;
}

bool CXMLDataSerializer::EnsureChildElement(const std::string& name) {
    const int child = m_document.GetChildPos();
    // Accepts the child the cursor already stands on, so a preceding FindChildElement of the same
    // name is not skipped past; only otherwise is the name searched for.
    if (child != 0 && m_document.GetElementName(child) == name) return true;
    if (m_document.FindChildElement(name)) return true;
    AddWarning("Failed to locate child element: " + name);
    return false;
}

bool CXMLDataSerializer::EnterElement() {
    if (m_document.EnterElement()) return true;
    AddWarning("Failed to go into element");
    return false;
}

bool CXMLDataSerializer::LeaveElement() {
    if (m_document.LeaveElement()) return true;
    AddWarning("Failed to go outof element");
    return false;
}

std::string CXMLDataSerializer::GetText(const std::string& name) const {
    const int main = m_document.GetMainPos();
    // Position 0 means there is no current element, giving an empty text, which numeric readers
    // turn into 0.
    return main ? m_document.GetAttribute(main, name) : std::string();
}

std::string CXMLDataSerializer::GetChildText(const std::string& name) const {
    const int child = m_document.GetChildPos();
    return child ? m_document.GetAttribute(child, name) : std::string();
}

uint32_t CXMLDataSerializer::GetChildUInt32(const std::string& name) const {
    // Unsigned 32-bit decimal with the C library's rules: leading blanks and
    // a sign are accepted, conversion stops at the first other character, no
    // digits give 0, a magnitude that does not fit gives the largest value,
    // and a negative number is taken modulo 2^32.
    const std::string text = GetChildText(name);
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Example: "  -5" gives 4294967291, and "4294967296" gives 4294967295; so does "-4294967296",
    // because the limit check happens before the sign is applied.
    if (*p < '0' || *p > '9') return 0;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after every digit, so value stays at most UINT32_MAX before the next multiply,
        // and value*10+9 always fits in 64 bits.
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

int64_t CXMLDataSerializer::GetChildInt64(const std::string& name) const {
    const std::string text = GetChildText(name);
    // Follows strtoll: text without digits gives 0, and out-of-range values clamp to the long long
    // limits.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int64_t>(value);
}

std::string CXMLDataSerializer::CurrentPath() const {
    const int main = m_document.GetMainPos();
    return main ? m_document.GetElementPath(main) : std::string();
}

void CXMLDataSerializer::AddWarning(const std::string& text) {
    // Gives, for example, "WARNING: (path) - text"; with no current element the parentheses are
    // empty.
    m_warnings.push_back("WARNING: (" + CurrentPath() + ") - " + text);
}

void CXMLDataSerializer::AddError(const std::string& text) {
    m_errors.push_back("ERROR: (" + CurrentPath() + ") - " + text);
}

// --- Language module reader ----------------------------------------------------

namespace {

const CLanguageModuleReader* g_languageModuleReader = nullptr;

// Modules are freed by the reader that created them; the list's records are
// not a complete type here.
void DestroyLanguageModule(CModuleLanguage* module) {
    // Uses the reader that is current when the list frees the module, and does nothing when there
    // is no reader or it has no destroy function.
    if (g_languageModuleReader && g_languageModuleReader->destroy) g_languageModuleReader->destroy(module);
}

}  // namespace

void SetLanguageModuleReader(const CLanguageModuleReader* reader) { g_languageModuleReader = reader; }

const CLanguageModuleReader* GetLanguageModuleReader() { return g_languageModuleReader; }

// --- CBootstrapRuntimeData -------------------------------------------------------

CBootstrapRuntimeData::CBootstrapRuntimeData() : m_LanguageModules(&DestroyLanguageModule) {}

CBootstrapRuntimeData::~CBootstrapRuntimeData() = default;

// Each section is optional and is searched from the root's first child, so section order in the
// document does not matter. Failures inside a section only add warnings, because the results of
// EnterElement and LeaveElement are not checked. Records read so far are kept.
bool CBootstrapRuntimeData::Load(CXMLDataSerializer& serializer) {
    CXMLDocument& doc = serializer.Document();
    if (!serializer.FindRequiredElement("KZBootstrapperRTData")) return false;
    m_strMainScript = serializer.GetText("MainScript");

    // Clearing first makes a second Load replace the records instead of appending to them.
    m_ArchiveFiles.RemoveAll();
    doc.ResetChildPosition();
    if (doc.FindChildElement("ArchiveFiles")) {
        serializer.EnterElement();
        while (doc.FindChildElement("File")) {
            // The unique_ptr frees the record if reading throws; AddTail frees it itself if
            // storing fails, so release() does not leak.
            std::unique_ptr<CBootstrapArchiveFileData> record(new CBootstrapArchiveFileData);
            serializer.EnsureChildElement("File");
            record->Id = serializer.GetChildText("Id");
            // A missing or non-numeric attribute reads as 0, replacing the default of 1.
            record->Comp = serializer.GetChildUInt32("Comp");
            record->Offset = static_cast<uint64_t>(serializer.GetChildInt64("Offset"));
            record->Length = static_cast<uint64_t>(serializer.GetChildInt64("Length"));
            m_ArchiveFiles.AddTail(record.release());
        }
        serializer.LeaveElement();
    }

    m_Constants.RemoveAll();
    doc.ResetChildPosition();
    if (doc.FindChildElement("Constants")) {
        serializer.EnterElement();
        while (doc.FindChildElement("Constant")) {
            std::unique_ptr<CBootstrapArchiveVarData> record(new CBootstrapArchiveVarData);
            serializer.EnsureChildElement("Constant");
            record->Variable = serializer.GetChildText("Variable");
            record->Value = serializer.GetChildText("Value");
            m_Constants.AddTail(record.release());
        }
        serializer.LeaveElement();
    }

    m_LanguageModules.RemoveAll();
    doc.ResetChildPosition();
    const CLanguageModuleReader* reader = g_languageModuleReader;
    if (doc.FindChildElement("LanguageModules")) {
        serializer.EnterElement();
        // Modules are read only when the reader has both create and read; otherwise the section is
        // entered and left with no modules added.
        if (reader && reader->create && reader->read) {
            while (doc.FindChildElement("LanguageModule")) {
                // Every module receives the same m_ModuleTexts; a null result stops module
                // reading.
                CModuleLanguage* module = reader->create(m_ModuleTexts);
                if (!module) break;
                if (!reader->read(module, serializer)) {
                    // A failing module ends module reading; the ones before it stay.
                    if (reader->destroy) reader->destroy(module);
                    break;
                }
                m_LanguageModules.AddTail(module);
            }
        }
        serializer.LeaveElement();
    }
    return true;
}

// Searches linearly in document order, so with duplicate Ids the first record wins.
const CBootstrapArchiveFileData* CBootstrapRuntimeData::FindArchiveFile(const std::string& id) const {
    for (const CBootstrapArchiveFileData* record : m_ArchiveFiles)
        if (record->Id == id) return record;
    return nullptr;
}

// A constant with Variable "A" and Value "1" adds "A = 1 \r\n".
std::string CBootstrapRuntimeData::BuildConstantsScript() const {
    std::string script;
    for (const CBootstrapArchiveVarData* constant : m_Constants) {
        script += constant->Variable;
        script += " = ";
        script += constant->Value;
        script += " \r\n";
    }
    return script;
}

// --- Loading the payload -------------------------------------------------------

const char* LoadRuntimeDataImage(const std::string& exePath, ILzmaMessageSink* messages, CRuntimeDataImage& image) {
    if (!FindDataMarker(exePath, image.markerOffset)) return kTextFailedToFindDataMarker;
    if (!ReadXmlLength(exePath, image.markerOffset, image.xmlLength)) return kTextFailedToFindXmlSize;

    std::string text;
    {
        // Status window 0 means the memory decoding makes no progress calls; messages still
        // receives the decoder's message boxes.
        CLzmaFileDecoder decoder(exePath, 0, messages);
        // Limits the decoder to the document's stored length, so decoding never reads into the
        // archive data that follows it.
        decoder.SetStreamLength(image.xmlLength);
        // The document stream starts kDataHeaderSize bytes past the marker.
        if (!decoder.DecompressToText(image.markerOffset + kDataHeaderSize, text)) return kTextFailedToReadXml;
    }
    // The document decoded, but a length field that reaches past the end of
    // the file leaves no archive area where it says: the field is damaged.
    if (!LocateArchiveBase(exePath, image.markerOffset, image.xmlLength, image.archiveBase))
        return kTextFailedToFindXmlSize;
    // The decoded text is moved into the document, not copied.
    if (!image.document.Parse(std::move(text))) return kTextFailedToSetXmlDoc;
    CXMLDataSerializer serializer(image.document);
    // Load fails only when the root element is missing; other problems become warnings in this
    // serializer, which is discarded on return.
    if (!image.data.Load(serializer)) return kTextFailedToLoadXml;
    return nullptr;
}
