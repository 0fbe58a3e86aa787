// CXMLDocument: the runtime's only XML reader and writer.
//
// The document is one 8-bit (UTF-8) text plus an index of element positions
// into that text. Parsing records where each element starts and how long it
// is; navigation walks those records; every edit rewrites a byte range of the
// text and shifts the recorded offsets of everything behind it, so the index
// stays exact without ever building a tree of strings.
//
// Portable C++17: no platform headers. Offsets are 32-bit, so a text of
// 2 GiB or more is refused.
#ifndef KZ_RUNTIME_DATA_XML_DOCUMENT_H
#define KZ_RUNTIME_DATA_XML_DOCUMENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CXMLDocument {
public:
    // Document flags.
    enum : int {
        kDocUtf16LE = 1,      // the file was UTF-16LE (written back as such)
        kDocUtf8Bom = 4,      // the file had a UTF-8 byte-order mark
        kDocIgnoreCase = 8,   // tag and attribute names compare without case
    };

    // Flags of SetData, AddElement, InsertMarkup and EscapeText.
    enum : int {
        kWithCData = 1,            // SetData: write a CDATA section
        kWithNoLines = 2,          // AddElement/InsertMarkup: no "\r\n"
        kWithRefs = 8,             // EscapeText: keep existing references
        kEscapeQuotes = 0x100,     // EscapeText: escape ' and " too
        kNoWhitespaceSkip = 0x1000,// AddElement/InsertMarkup: do not move past
                                   // white space after the main element
        kInsertBefore = 0x2000,    // AddElement/InsertMarkup: before, not after
    };

    // Node types returned by ScanNode and held as the current node type.
    enum : int {
        kNodeEndTag = 0,
        kNodeElement = 1,
        kNodeText = 2,
        kNodeWhitespace = 4,
        kNodeCData = 8,
        kNodeProcessingInstruction = 16,
        kNodeComment = 32,
        kNodeDocType = 64,
        kNodeLoneEndTag = 128,
        kNodeIllFormed = -1,
        kNodeEndOfDocument = -2,
    };

    // Bits of ElementRecord::flagsLevel (the low 16 bits are the level).
    enum : uint32_t {
        kLevelMask = 0xFFFFu,
        kRecDeleted = 0x20000u,      // record is on the deleted list
        kRecFirstChild = 0x80000u,   // first child of its parent
        kRecNotEnded = 0x100000u,    // start tag without matching end tag
        kRecIllData = 0x200000u,     // ill-formed content lies directly inside
        kRecIllFormedDoc = 0x800000u // record 0 only: the document is ill-formed
    };

    // Largest text (and largest start tag / end tag) the index can describe.
    static constexpr int64_t kMaxTextLength = 0x7FFFFFFF;
    static constexpr int kMaxStartTagLength = 0x3FFFFF;  // 22 bits
    static constexpr int kMaxEndTagLength = 0x3FF;       // 10 bits

    // One element record: eight 32-bit words.
    struct ElementRecord {
        int32_t start;        // offset of the element's '<'
        int32_t length;       // through the end of its end tag (or start tag)
        uint32_t tagLengths;  // low 22 bits start tag, high 10 bits end tag
        uint32_t flagsLevel;  // low 16 bits level, high bits kRec* flags
        int32_t parent;
        int32_t firstChild;
        int32_t nextSibling;
        int32_t prevSibling;  // first child: index of the last child

        int StartTagLength() const { return int(tagLengths & 0x3FFFFFu); }
        int EndTagLength() const { return int(tagLengths >> 22); }
        int Level() const { return int(flagsLevel & kLevelMask); }
        uint32_t Flags() const { return flagsLevel & ~kLevelMask; }
        bool IsEmptyElement() const {
            return EndTagLength() == 0 && !(flagsLevel & kRecNotEnded);
        }
    };
    static_assert(sizeof(ElementRecord) == 32, "eight 32-bit words");

    // What the node scanner found.
    struct NodeInfo {
        int type = kNodeEndOfDocument;
        int offset = 0;
        int length = 0;
        int nameLength = 0;   // element and end tags: bytes of the tag name
        bool emptyElement = false;
        // For type -1: format with one %s (the label) and one %d (offset).
        const char* errorFormat = nullptr;
        const char* errorLabel = nullptr;
    };

    CXMLDocument();
    ~CXMLDocument();
    CXMLDocument(const CXMLDocument&) = delete;
    CXMLDocument& operator=(const CXMLDocument&) = delete;

    // --- Whole document ---------------------------------------------------
    // Replaces the document and rebuilds all records; true when well-formed.
    bool Parse(std::string_view text);
    bool Parse(std::string&& text);
    bool Parse(const char* text) { return Parse(std::string_view(text ? text : "")); }
    bool Parse(const std::string& text) { return Parse(std::string_view(text)); }
    // ReadTextFile then Parse; the file's encoding flags are kept for Save.
    // A file that cannot be read leaves the document unchanged.
    bool Load(const char* path);
    // WriteTextFile of the document text with the document's flags.
    bool Save(const char* path);
    static bool ReadTextFile(const char* path, std::string& text, int& docFlags,
                             std::string& result);
    static bool WriteTextFile(const char* path, std::string_view text,
                              int& docFlags, std::string& result);

    const std::string& GetDocumentText() const { return m_text; }
    const std::string& GetResultText() const { return m_result; }
    int GetDocFlags() const { return m_docFlags; }
    void SetDocFlags(int flags) { m_docFlags = flags; }
    // Records exist, record 0 is not ill-formed, a root exists, no sibling.
    bool IsWellFormed() const;

    // --- Cursor -----------------------------------------------------------
    int GetParentPos() const { return m_parent; }
    int GetMainPos() const { return m_main; }
    int GetChildPos() const { return m_child; }
    int GetNodeType() const { return m_nodeType; }
    int GetNodeOffset() const { return m_nodeOffset; }
    int GetNodeLength() const { return m_nodeLength; }

    bool FindElement(std::string_view path = {});
    bool FindChildElement(std::string_view path = {});
    // Moves to the next node among the parent's content whose type is in
    // typeMask (an element counts as type 1); returns its type, 0 if none.
    int FindNode(int typeMask = -1);
    bool EnterElement();
    bool LeaveElement();
    void ResetPosition();
    void ResetChildPosition() { m_child = 0; }

    // Name of the main element, or of the current node.
    std::string GetTagName() const;
    // Name of the element at pos ("" when pos is not an element).
    std::string GetElementName(int pos) const;

    // pos is an element index; when pos is the main position and the cursor
    // stands on a node, the node is meant.
    std::string GetData(int pos) const;
    bool SetData(int pos, std::string_view text, int flags = 0);
    std::string GetAttribute(int pos, std::string_view name) const;
    bool HasAttribute(int pos, std::string_view name) const;
    std::string GetAttributeName(int n) const;
    bool SetAttribute(int pos, std::string_view name, std::string_view value);
    bool RemoveAttribute(int pos, std::string_view name);

    bool AddElement(std::string_view name, std::string_view value = {},
                    int flags = 0);
    bool RemoveElement();
    std::string GetElementMarkup(int pos) const;
    bool InsertMarkup(std::string_view markup, int flags = 0);
    std::string GetElementPath(int pos) const;

    bool SavePosition(std::string_view name);
    bool RestorePosition(std::string_view name);

    static std::string EscapeText(std::string_view text, int flags = 0);
    static std::string UnescapeText(std::string_view text);

    // Classifies the node at offset (see NodeInfo). With classifyText false,
    // text runs are reported as type 2 without looking at their bytes.
    static void ScanNode(std::string_view text, int offset, NodeInfo& out,
                         bool classifyText = true);

    // --- Record access (read-only; for checks and tools) ------------------
    // Indices below this bound have been used; a live one is not deleted.
    int GetRecordLimit() const { return m_nextFree; }
    bool IsLivePos(int pos) const;
    const ElementRecord& GetRecord(int pos) const { return Rec(pos); }

private:
    struct TagStackEntry;
    struct NameIndex;
    struct SavedPos;
    struct ParseState;
    struct Insertion;

    ElementRecord& Rec(int i) { return m_segments[size_t(i) >> 16][i & 0xFFFF]; }
    const ElementRecord& Rec(int i) const {
        return m_segments[size_t(i) >> 16][i & 0xFFFF];
    }
    void ReserveRecords(int count);
    int AllocRecord();
    void FreeSubtree(int pos);
    void ResetRecords(int reserve);

    bool ParseText();
    int ParseElements(const char* text, int length, int base, int vparent,
                      int baseLevel, std::string& error, bool& illFormed);
    void UnwindTo(ParseState& st, size_t keep, int matched);
    void FixLevels(int vparent, int baseLevel);

    bool NamesEqual(const char* a, size_t alen, const char* b, size_t blen) const;
    std::string_view NameAt(int offset) const;  // tag name starting at offset
    int ContentStart(int pos) const;
    int ContentEnd(int pos) const;

    int FindPath(int scope, int after, std::string_view path) const;
    bool MatchCondition(int pos, std::string_view cond) const;

    bool LocateAttribute(int pos, std::string_view name, int& nameOff,
                         int& valueOff, int& valueLen, int& wsOff) const;
    bool TagBody(int pos, int& bodyStart, int& bodyEnd) const;
    bool NodeIsCurrent(int pos) const { return pos == m_main && m_nodeType != 0; }

    bool ReplaceText(int offset, int oldLength, std::string_view replacement,
                     int encl);
    void Adjust(int encl, int editEnd, int shift);
    void ShiftSubtree(int top, int shift);
    void LinkChain(int first, int last, int parent, int rel, bool before);
    void Unlink(int pos);
    int SkipWhitespaceToTag(int offset) const;
    bool PrepareInsertion(int flags, Insertion& ins) const;
    bool ApplyInsertion(const Insertion& ins, std::string_view markup,
                        int flags, int& markupStart);
    void ClearNode() { m_nodeType = 0; m_nodeOffset = 0; m_nodeLength = 0; }

    std::string m_text;
    std::string m_result;
    bool m_resultIsLoadSummary = false;
    int m_parent = 0;
    int m_main = 0;
    int m_child = 0;
    int m_nextFree = 1;
    int m_firstDeleted = 0;
    int m_nodeType = 0;
    int m_nodeOffset = 0;
    int m_nodeLength = 0;
    int m_docFlags = 0;
    std::unique_ptr<std::vector<SavedPos>[]> m_savedPositions;  // 7 buckets
    std::vector<std::unique_ptr<ElementRecord[]>> m_segments;
    int m_allocated = 0;
};

#endif  // KZ_RUNTIME_DATA_XML_DOCUMENT_H
