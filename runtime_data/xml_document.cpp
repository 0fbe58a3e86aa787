/*
 * Parses an XML text into a flat array of element records that point into the kept text by offset
 * and length, and edits that text in place while keeping those offsets right. Parse and Load fill
 * the records through ParseElements, which matches start and end tags with a tag stack and repairs
 * mismatched or unclosed tags by unwinding them into siblings. A cursor of three record indexes
 * (parent, main, child), plus an optional current non-element node given by type, offset and
 * length, drives finding, reading and writing. Every edit goes through ReplaceText, whose Adjust
 * step moves the starts and lengths of the records the edit affects. Freed records are reused
 * through a list threaded through nextSibling, saved positions keep record indexes by name, and
 * files are read and written as plain bytes, UTF-8 with a BOM, or UTF-16LE with a BOM.
 */
#include "runtime_data/xml_document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace {

// Records live in segments of this many. While fewer are needed, the single first segment is
// reallocated and copied on growth. Past this size, whole segments are appended and earlier ones
// stay where they are.
constexpr int kSegmentSize = 65536;

// Only the four XML white-space bytes count, with no locale, so no byte at or above 0x80 is ever
// space.
inline bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// First byte of an element name: A-Z, '_', ':', anything from 'a' up (which
// includes every byte >= 0x80).
inline bool IsNameStart(unsigned char c) {
    // Digits, '-', '.', '!', '?' and '/' fail this test, which is what lets ScanNode send "<!",
    // "<?" and "</" to their own branches instead of the start-tag scanner.
    return (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 'a';
}

// A tag name (start or end tag) ends at white space, '/', '>' or '='.
inline bool IsTagNameEnd(unsigned char c) {
    return IsSpace(c) || c == '/' || c == '>' || c == '=';
}

// Byte classes inside an element tag: 0 ordinary, 1 white space, 2 '=',
// 3 a quote, 4 '>'; 5 also ends a tag name ('/').
struct TagClasses {
    uint8_t c[256];
    // c() value-initialises every entry to 0, so only the listed bytes get a class. Being
    // constexpr, kTag is built at compile time.
    constexpr TagClasses() : c() {
        c[uint8_t(' ')] = c[uint8_t('\t')] = c[uint8_t('\n')] = c[uint8_t('\r')] = 1;
        c[uint8_t('=')] = 2;
        c[uint8_t('"')] = c[uint8_t('\'')] = 3;
        c[uint8_t('>')] = 4;
        c[uint8_t('/')] = 5;
    }
};
constexpr TagClasses kTag;

// Scans the element start tag at offset (d[offset] == '<', a name-start
// byte after it). Returns the offset just past its '>', or -1 when the text
// ends first; nameLength and empty describe the tag.
inline int ScanStartTag(const char* d, int len, int offset, int& nameLength, bool& empty) {
    int i = offset + 1;
    // The name ends at white space, '=', '>' or '/' (a quote belongs to it).
    for (; i < len; ++i) {
        uint8_t k = kTag.c[(unsigned char)d[i]];
        if (k != 0 && k != 3) break;
    }
    // The name runs from offset+1 up to i. For example, "<ab c>" at offset 0 stops at i=3, giving
    // a nameLength of 2.
    nameLength = i - offset - 1;
    // afterEquals is true when the last byte that was not white space is '='. Only then does a
    // quote open a value whose bytes are skipped whole, so a '>' or '/' inside a quoted value does
    // not end the tag.
    bool afterEquals = false;
    for (;;) {
        // Ordinary bytes clear afterEquals, so in "a=b'c'" the quote after b is not taken as the
        // start of a value.
        while (i < len && kTag.c[(unsigned char)d[i]] == 0) {
            afterEquals = false;
            ++i;
        }
        // Running out of text before the closing '>' gives -1, as does an unclosed quoted value
        // further down. Callers treat -1 as an unterminated tag.
        if (i >= len) return -1;
        unsigned char b = (unsigned char)d[i];
        switch (kTag.c[b]) {
        case 4: {
            int end = i + 1;
            empty = false;
            // A tag is empty when '/' stands right before '>' and the byte before that '/' is
            // white space, a quote, or the last byte of the name. For "<a/>" at 0: end=4,
            // before=1=offset+nameLength, so it is empty. For "<a x=y/>" the '/' follows the
            // ordinary byte 'y' and belongs to the unquoted value, so the tag is not empty. The
            // check end-offset>=3 keeps before at or after offset.
            if (d[i - 1] == '/' && end - offset >= 3) {
                int before = end - 3;
                unsigned char p = (unsigned char)d[before];
                empty = kTag.c[p] == 1 || kTag.c[p] == 3 || before == offset + nameLength;
            }
            return end;
        }
        case 2:
            afterEquals = true;
            break;
        case 3:
            if (afterEquals) {
                // The search looks for the same quote byte over the rest of the text. i lands on
                // the closing quote, and the ++i at the bottom of the loop steps past it.
                const void* q = std::memchr(d + i + 1, b, size_t(len - i - 1));
                if (!q) return -1;
                i = int(static_cast<const char*>(q) - d);
                afterEquals = false;
            }
            break;
        case 5:
            afterEquals = false;
            break;
        default:  // white space keeps afterEquals
            break;
        }
        ++i;
    }
}

// A name in a search path ends at one of " =/[]".
inline bool IsPathNameEnd(unsigned char c) {
    return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']';
}

// ASCII letters only; bytes at or above 0x80 are returned unchanged, so names in other scripts
// compare exactly even when case is ignored.
inline unsigned char FoldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Formats a message with "%s" and "%d" taken in order from the arguments.
// Names may hold any byte (even NUL), so no printf.
struct FmtArg {
    std::string_view s;
    long long d;
    // The implicit constructors let one braced list mix strings and integers. Integer kinds fill
    // d, string kinds fill s, and the other member stays empty or zero.
    FmtArg(std::string_view v) : s(v), d(0) {}
    FmtArg(const char* v) : s(v), d(0) {}
    FmtArg(int v) : s(), d(v) {}
    FmtArg(long long v) : s(), d(v) {}
};

// Each "%s" or "%d" takes the next argument in order, whatever kind it holds. An integer given to
// "%s" prints nothing. A placeholder left over after the arguments run out, and any other '%'
// sequence, is copied literally. For example, Format("%s at offset %d", {"Comment", 12}) gives
// "Comment at offset 12".
std::string Format(const char* fmt, std::initializer_list<FmtArg> args) {
    std::string out;
    auto it = args.begin();
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && it != args.end()) {
            if (p[1] == 's')
                out.append(it->s.data(), it->s.size());
            else
                out += std::to_string(it->d);
            ++it;
            // This skips the conversion letter; the loop's own ++p then moves past it.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The size is passed as long long, so a length beyond the int range still prints exactly.
std::string TooLargeText(long long size) {
    return Format("Text of %d bytes is too large (at most 2147483647 bytes)",
                  {size});
}

// Standard UTF-8 chosen by range. For example, 0xE9 takes the two-byte branch: 0xC0|3 gives 0xC3,
// and 0x80|0x29 gives 0xA9. Surrogate values are encoded as three bytes like any other value below
// 0x10000.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        // The mask keeps the lead byte within 0xF0-0xF7 even when cp has more than 21 significant
        // bits.
        out += char(0xF0 | ((cp >> 18) & 0x07));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A value without its enclosing quotes.
std::string_view ValueInQuotes(std::string_view raw) {
    // A leading quote without a matching final quote, as with a value cut off at the end of the
    // tag body, loses only the opening quote. A lone quote byte gives an empty view.
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
        if (raw.size() >= 2 && raw.back() == raw[0]) return raw.substr(1, raw.size() - 2);
        return raw.substr(1);
    }
    return raw;
}

// Finds needle in [from, end) of text; returns its offset or -1.
int FindFrom(std::string_view text, int from, std::string_view needle) {
    // A negative from, or one past the end of the text, gives -1 before it can be cast to an
    // out-of-range size_t.
    if (from < 0 || size_t(from) > text.size()) return -1;
    size_t r = text.find(needle, size_t(from));
    // Texts are capped at kMaxTextLength by Parse and ReplaceText, so any found offset fits in an
    // int.
    return r == std::string_view::npos ? -1 : int(r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Private helper types

struct CXMLDocument::TagStackEntry {
    // record is the open element's index. nameOffset is relative to the buffer ParseElements
    // scans, which for InsertMarkup is the fragment rather than m_text. This is why names are read
    // through ParseState::text and base is not added.
    int record;
    int nameOffset;  // in the text being parsed
    int nameLength;
};

// Counts the names on the tag stack, so that an end tag that matches no open
// element is known at once instead of by a walk of the whole stack. It is
// only built once an end tag fails to match the top of the stack, so a
// well-formed parse never pays for it.
struct CXMLDocument::NameIndex {
    // Hash and Eq must fold together. With kDocIgnoreCase, "A" and "a" must land in the same
    // bucket as well as compare equal, or a lookup would miss an open element.
    struct Hash {
        bool fold;
        size_t operator()(std::string_view s) const {
            uint64_t h = 1469598103934665603ull;
            for (unsigned char c : s) {
                h ^= fold ? FoldCase(c) : c;
                h *= 1099511628211ull;
            }
            // The final xor brings high bits down into the low bits that pick the bucket.
            return size_t(h ^ (h >> 29));
        }
    };
    struct Eq {
        bool fold;
        bool operator()(std::string_view a, std::string_view b) const {
            if (a.size() != b.size()) return false;
            if (!fold) return a == b;
            for (size_t i = 0; i < a.size(); ++i)
                if (FoldCase(a[i]) != FoldCase(b[i])) return false;
            return true;
        }
    };
    explicit NameIndex(bool fold) : counts(64, Hash{fold}, Eq{fold}) {}
    // Keys are views into the parsed text, valid while that text is unchanged during the parse.
    // Counts drop to zero rather than being erased, which is why a lookup also checks for a count
    // above zero.
    std::unordered_map<std::string_view, int, Hash, Eq> counts;
};

struct CXMLDocument::SavedPos {
    std::string name;
    int pos;
    // kind tells RestorePosition which cursor slot pos refills, and so how the other two slots are
    // derived from the record's parents.
    int kind;  // 2 child, 1 main, 0 parent only
};

// State shared by ParseElements and UnwindTo. base turns buffer offsets into document offsets.
// vparent is the record that parsed top-level elements hang under (0 for the document, a temporary
// record for a fragment). baseLevel is their depth, and cur is the element that new children
// attach to. error and illFormed point at the caller's outputs. unwound asks for a level repair
// after the loop.
struct CXMLDocument::ParseState {
    const char* text;
    int length;
    int base;
    int vparent;
    int baseLevel;
    int cur;
    std::vector<TagStackEntry> stack;
    std::unique_ptr<NameIndex> names;
    std::string* error;
    bool* illFormed;
    bool unwound = false;

    std::string_view NameOf(const TagStackEntry& e) const {
        return std::string_view(text + e.nameOffset, size_t(e.nameLength));
    }
    // Only the first error of a parse is kept, so the message points at the earliest problem
    // rather than its consequences.
    void SetError(std::string msg) {
        if (error->empty()) *error = std::move(msg);
    }
};

// Where AddElement / InsertMarkup write.
struct CXMLDocument::Insertion {
    // rel 0 means no existing child of parent is the anchor, so new content goes last, or first
    // when before is set.
    int parent = 0;
    int rel = 0;           // element the new one goes after (or before)
    bool before = false;
    bool openParent = false;  // parent is "<p/>": it is opened
    int offset = 0;        // insertion offset (openParent: offset of "/>")
    // The depth given to the new top-level elements: the parent's level plus one, or 0 under the
    // document, clamped to kLevelMask.
    int level = 0;
};

// ---------------------------------------------------------------------------
// Construction and record storage

CXMLDocument::CXMLDocument() { ResetRecords(8); }

CXMLDocument::~CXMLDocument() = default;

// For example, asking for 100 records with 8 allocated builds one array of 100 and copies the used
// records into it. Asking for 200000 first grows the first segment to 65536, then appends segments
// until ceil(200000/65536)=4 exist, leaving m_allocated at 262144.
void CXMLDocument::ReserveRecords(int count) {
    if (count <= m_allocated) return;
    if (count <= kSegmentSize) {
        // Grow the single first segment.
        std::unique_ptr<ElementRecord[]> seg(new ElementRecord[size_t(count)]);
        // Only indexes below m_nextFree have ever been handed out, free-list slots included, so
        // only those are copied.
        if (!m_segments.empty() && m_nextFree > 0)
            std::memcpy(seg.get(), m_segments[0].get(),
                        sizeof(ElementRecord) * size_t(m_nextFree));
        if (m_segments.empty())
            m_segments.push_back(std::move(seg));
        else
            m_segments[0] = std::move(seg);
        m_allocated = count;
        return;
    }
    if (m_allocated < kSegmentSize) ReserveRecords(kSegmentSize);
    size_t needed = (size_t(count) + kSegmentSize - 1) / kSegmentSize;
    // Extra room makes the vector of segment pointers reallocate rarely. Moving the unique_ptrs
    // never moves the records themselves.
    if (m_segments.capacity() < needed) m_segments.reserve(needed * 2 + 4);
    while (m_segments.size() < needed) {
        m_segments.emplace_back(new ElementRecord[kSegmentSize]);
        m_allocated += kSegmentSize;
    }
}

// Saved positions are dropped because they hold indexes into the old records. Index 0 is the
// document record and doubles as "none" in every link field, which is why the first real element
// is given index 1.
void CXMLDocument::ResetRecords(int reserve) {
    m_savedPositions.reset();
    m_parent = m_main = m_child = 0;
    ClearNode();
    m_nextFree = 1;
    m_firstDeleted = 0;
    ReserveRecords(reserve);
    Rec(0) = ElementRecord{};
}

// Freed records are reused last-freed-first through the chain kept in nextSibling. Otherwise a new
// index is appended, growing the storage by half again, capped at the int maximum. For example, 8
// allocated and m_nextFree=8 grows to 12. Every caller assigns flagsLevel afterwards, which clears
// kRecDeleted on a reused record.
int CXMLDocument::AllocRecord() {
    int i;
    if (m_firstDeleted) {
        i = m_firstDeleted;
        m_firstDeleted = Rec(i).nextSibling;
    } else {
        if (m_nextFree >= m_allocated) {
            int64_t grow = int64_t(m_allocated) + m_allocated / 2;
            if (grow > 0x7FFFFFFF) grow = 0x7FFFFFFF;
            // This guarantees growth when the half-again step adds nothing, e.g. with 1 allocated,
            // 1 + 1/2 = 1.
            if (grow <= m_nextFree) grow = int64_t(m_nextFree) + 1;
            ReserveRecords(int(grow));
        }
        i = m_nextFree++;
    }
    return i;
}

// All indexes are collected in a pre-order walk before any is freed, because freeing zeroes the
// firstChild and nextSibling links the walk follows. The walk never leaves pos, so pos's own
// siblings are untouched. Unlinking pos from its parent is the caller's job.
void CXMLDocument::FreeSubtree(int pos) {
    std::vector<int> all;
    int e = pos;
    for (;;) {
        all.push_back(e);
        if (Rec(e).firstChild) {
            e = Rec(e).firstChild;
            continue;
        }
        while (e != pos && !Rec(e).nextSibling) e = Rec(e).parent;
        if (e == pos) break;
        e = Rec(e).nextSibling;
    }
    // Each record is zeroed, marked deleted, and pushed onto the free list through nextSibling.
    for (int i : all) {
        ElementRecord& r = Rec(i);
        r = ElementRecord{};
        r.flagsLevel = kRecDeleted;
        r.nextSibling = m_firstDeleted;
        m_firstDeleted = i;
    }
}

// 0 is the document and never counts here. Indexes at or beyond m_nextFree were never handed out,
// and freed records carry kRecDeleted, so a saved index to a record freed since fails this test.
bool CXMLDocument::IsLivePos(int pos) const {
    return pos > 0 && pos < m_nextFree && !(Rec(pos).flagsLevel & kRecDeleted);
}

// ---------------------------------------------------------------------------
// Node scanner

void CXMLDocument::ScanNode(std::string_view doc, int offset, NodeInfo& n,
                            bool classifyText) {
    // classifyText decides whether text made only of white space is reported as kNodeWhitespace.
    // The parser passes false because it skips all text anyway.
    const char* d = doc.data();
    const int len = int(doc.size());
    n = NodeInfo{};
    n.offset = offset;
    // FindNode and GetData pass a view cut at the end of a region, so this also marks the end of
    // that region, not only of the text.
    if (offset >= len) {
        n.type = kNodeEndOfDocument;
        return;
    }
    if (d[offset] != '<') {
        const void* lt = std::memchr(d + offset, '<', size_t(len - offset));
        int end = lt ? int(static_cast<const char*>(lt) - d) : len;
        n.length = end - offset;
        n.type = kNodeText;
        // The length covers everything up to the next '<' or the end of the view, so a text node
        // is always at least one byte.
        if (classifyText) {
            n.type = kNodeWhitespace;
            for (int i = offset; i < end; ++i)
                if (!IsSpace((unsigned char)d[i])) {
                    n.type = kNodeText;
                    break;
                }
        }
        return;
    }

    // label names the construct in an "unterminated" message. incorrect, once set, reports an
    // unrecognised construct that runs up to the next '>' or '<'.
    const char* label = "tag";
    const char* incorrect = nullptr;
    int end = -1;  // offset just past the node, -1 while unterminated
    int i = offset + 1;
    unsigned char c = i < len ? (unsigned char)d[i] : 0;
    if (i >= len) {
        // "<" at the very end
    } else if (IsNameStart(c)) {
        label = "Element tag";
        n.type = kNodeElement;
        end = ScanStartTag(d, len, offset, n.nameLength, n.emptyElement);
        // A tag beyond the length limit is reported as ill-formed with its full length, so the
        // caller resumes right after it instead of inside it.
        if (end > 0 && end - offset > kMaxStartTagLength) {
            n.type = kNodeIllFormed;
            n.length = end - offset;
            n.errorFormat = "%s at offset %d too long";
            n.errorLabel = "Element tag";
            return;
        }
    } else if (c == '/') {
        label = "Element end tag";
        n.type = kNodeEndTag;
        i = offset + 2;
        while (i < len && !IsTagNameEnd((unsigned char)d[i])) ++i;
        n.nameLength = i - offset - 2;
        // Anything between the name and '>' is skipped without checks, so "</a x>" has a
        // nameLength of 1.
        const void* gt = i < len ? std::memchr(d + i, '>', size_t(len - i)) : nullptr;
        if (gt) end = int(static_cast<const char*>(gt) - d) + 1;
        if (end > 0 && end - offset > kMaxEndTagLength) {
            n.type = kNodeIllFormed;
            n.length = end - offset;
            n.errorFormat = "%s at offset %d too long";
            n.errorLabel = "Element end tag";
            return;
        }
    } else if (c == '?') {
        label = "Processing instruction";
        n.type = kNodeProcessingInstruction;
        // The search starts past "<?", so the '?' of the opener cannot pair with a following '>';
        // "<?>" alone is unterminated.
        int q = FindFrom(doc, offset + 2, "?>");
        if (q >= 0) end = q + 2;
    } else if (c == '!') {
        int j = offset + 2;
        unsigned char c2 = j < len ? (unsigned char)d[j] : 0;
        if (j >= len) {
            // "<!" at the end: still undecided, labelled "tag"
        } else if (c2 == '-') {
            if (j + 1 >= len) {
                // "<!-" at the end
            } else if (d[j + 1] != '-') {
                incorrect = "comment tag";
            } else {
                label = "Comment";
                n.type = kNodeComment;
                // The search starts past "<!--", so "<!-->" does not close itself, while "<!---->"
                // does, with q=4 and end=7.
                int q = FindFrom(doc, offset + 4, "-->");
                if (q >= 0) end = q + 3;
            }
        } else if (c2 == '[') {
            if (j + 1 >= len) {
                // "<![" at the end
            } else if (d[j + 1] != 'C') {
                incorrect = "tag";
            } else {
                label = "CDATA Section";
                n.type = kNodeCData;
                // Only the 'C' after "<![" is checked. The search for "]]>" starts 9 bytes in,
                // past the length of "<![CDATA[", clamped to the text length.
                int from = offset + 9 < len ? offset + 9 : len;
                int q = FindFrom(doc, from, "]]>");
                if (q >= 0) end = q + 3;
            }
        } else if (c2 == 'D') {
            label = "Doctype";
            n.type = kNodeDocType;
            // Runs to the first '>' outside quotes and outside any nested
            // "<!...>" declaration (an internal subset).
            int depth = 0;
            int k = j;
            while (k < len) {
                unsigned char b = (unsigned char)d[k];
                if (b == '"' || b == '\'') {
                    const void* q = std::memchr(d + k + 1, b, size_t(len - k - 1));
                    // An unclosed quote leaves end at -1, so the doctype is reported as
                    // unterminated; the same happens below for an unclosed comment.
                    if (!q) break;
                    k = int(static_cast<const char*>(q) - d) + 1;
                    continue;
                }
                // For example, in "<!DOCTYPE a [<!ENTITY b 'c'>]>", "<!ENTITY" raises depth to 1,
                // the quoted 'c' is jumped over, and the next '>' lowers depth to 0. The final '>'
                // then ends the node. Comments inside are skipped whole, so a '>' in them is not
                // counted.
                if (b == '<' && k + 1 < len && d[k + 1] == '!') {
                    if (k + 3 < len && d[k + 2] == '-' && d[k + 3] == '-') {
                        int q = FindFrom(doc, k + 4, "-->");
                        if (q < 0) break;
                        k = q + 3;
                        continue;
                    }
                    ++depth;
                    k += 2;
                    continue;
                }
                if (b == '>') {
                    if (depth == 0) {
                        end = k + 1;
                        break;
                    }
                    --depth;
                }
                ++k;
            }
        } else if (c2 == 'E' || c2 == 'A' || c2 == 'N') {
            label = "Doctype";
            n.type = kNodeDocType;
            const void* gt = std::memchr(d + j, '>', size_t(len - j));
            if (gt) end = int(static_cast<const char*>(gt) - d) + 1;
        } else {
            incorrect = "! tag";
        }
    } else {
        incorrect = "tag name character";
    }

    if (incorrect) {
        // The ill-formed node runs to the next '>' (included) or to the next
        // '<' (not included).
        int k = offset + 1;
        while (k < len && d[k] != '>' && d[k] != '<') ++k;
        // The '>' is part of the ill-formed node, but a '<' is left to start the next node.
        if (k < len && d[k] == '>') ++k;
        n.type = kNodeIllFormed;
        n.length = k - offset;
        n.errorFormat = "Incorrect %s at offset %d";
        n.errorLabel = incorrect;
        return;
    }
    // An unterminated node runs to the end of the view, so the next scan reports the end of the
    // document.
    if (end < 0) {
        n.type = kNodeIllFormed;
        n.length = len - offset;
        n.errorFormat = "%s at offset %d unterminated";
        n.errorLabel = label;
        return;
    }
    n.length = end - offset;
}

// ---------------------------------------------------------------------------
// Parsing

bool CXMLDocument::NamesEqual(const char* a, size_t alen, const char* b,
                              size_t blen) const {
    // Lengths are compared first. Without kDocIgnoreCase the bytes must match exactly; with it,
    // only ASCII letters are folded.
    if (alen != blen) return false;
    if (!(m_docFlags & kDocIgnoreCase)) return std::memcmp(a, b, alen) == 0;
    for (size_t i = 0; i < alen; ++i)
        if (FoldCase((unsigned char)a[i]) != FoldCase((unsigned char)b[i]))
            return false;
    return true;
}

bool CXMLDocument::Parse(std::string_view text) {
    // Too large a text leaves an empty document with fresh records, so IsWellFormed is false.
    // Clearing the load-summary flag stops a stale load summary from being prefixed later.
    if (int64_t(text.size()) > kMaxTextLength) {
        m_text.clear();
        ResetRecords(8);
        m_result = TooLargeText((long long)text.size());
        m_resultIsLoadSummary = false;
        return false;
    }
    m_text.assign(text.data(), text.size());
    return ParseText();
}

bool CXMLDocument::Parse(std::string&& text) {
    if (int64_t(text.size()) > kMaxTextLength) {
        long long size = (long long)text.size();
        // The moved-in string is cleared too, so the caller does not keep an oversized buffer.
        text.clear();
        m_text.clear();
        ResetRecords(8);
        m_result = TooLargeText(size);
        m_resultIsLoadSummary = false;
        return false;
    }
    m_text = std::move(text);
    return ParseText();
}

bool CXMLDocument::ParseText() {
    const int len = int(m_text.size());
    // About one element per 64 bytes is assumed; AllocRecord grows the storage if the text holds
    // more.
    ResetRecords(len / 64 + 8);
    std::string summary;
    // After Load, m_result holds the read summary. Any parse error is appended after ", ", e.g.
    // "UTF-8 BOM + 120 bytes, No root element".
    if (m_resultIsLoadSummary) summary = std::move(m_result);
    m_resultIsLoadSummary = false;
    m_result.clear();

    std::string error;
    if (len == 0) {
        error = "Empty document";
    } else {
        bool illFormed = false;
        int root = ParseElements(m_text.data(), len, 0, 0, 0, error, illFormed);
        // The document record spans the whole text. Adjust keeps this length current through later
        // edits.
        Rec(0).length = len;
        if (illFormed) Rec(0).flagsLevel |= kRecIllFormedDoc;
        if (!root) {
            error = "No root element";
        } else if (Rec(root).nextSibling && !(Rec(root).flagsLevel & kRecNotEnded)) {
            // (A root that is not ended has its former content as siblings;
            // the not-ended error describes that document better.)
            error = "Root element has sibling";
        }
    }
    if (!summary.empty() && !error.empty())
        m_result = summary + ", " + error;
    else
        m_result = summary.empty() ? error : summary;
    // The parse result is the same well-formedness test that callers can repeat later.
    return IsWellFormed();
}

// True only for a non-empty text, with no ill-formed flag on the document record, and exactly one
// top-level element. Both the parser and InsertMarkup set that flag.
bool CXMLDocument::IsWellFormed() const {
    if (m_text.empty()) return false;
    const ElementRecord& doc = Rec(0);
    if (doc.flagsLevel & kRecIllFormedDoc) return false;
    return doc.firstChild && !Rec(doc.firstChild).nextSibling;
}

int CXMLDocument::ParseElements(const char* text, int length, int base,
                                int vparent, int baseLevel, std::string& error,
                                bool& illFormed) {
    // Returns vparent's first child after the parse, or 0 when no element was found. Text between
    // tags is skipped with memchr, and stored offsets are base plus the position in the buffer.
    ParseState st;
    st.text = text;
    st.length = length;
    st.base = base;
    st.vparent = vparent;
    st.baseLevel = baseLevel;
    st.cur = vparent;
    st.error = &error;
    st.illFormed = &illFormed;
    // Read once, because the lazily built name index must fold the same way NamesEqual does.
    const bool fold = (m_docFlags & kDocIgnoreCase) != 0;
    const std::string_view view(text, size_t(length));
    NodeInfo node;

    int pos = 0;
    for (;;) {
        if (pos < length && text[pos] != '<') {
            const void* lt = std::memchr(text + pos, '<', size_t(length - pos));
            pos = lt ? int(static_cast<const char*>(lt) - text) : length;
            continue;
        }
        // Start tags are the common case: scan them without the general
        // node scanner.
        int tagEnd = -1;
        // Start tags take a fast path through ScanStartTag. An unterminated or over-long tag falls
        // back to ScanNode, which resets node and reports the tag as ill-formed.
        if (pos + 1 < length && IsNameStart((unsigned char)text[pos + 1]))
            tagEnd = ScanStartTag(text, length, pos, node.nameLength, node.emptyElement);
        if (tagEnd > 0 && tagEnd - pos <= kMaxStartTagLength) {
            node.type = kNodeElement;
            node.length = tagEnd - pos;
        } else {
            ScanNode(view, pos, node, false);
        }
        if (node.type == kNodeElement) {
            int idx = AllocRecord();
            ElementRecord& r = Rec(idx);
            ElementRecord& p = Rec(st.cur);
            size_t depth = st.stack.size();
            // The depth is the open-tag count plus baseLevel, clamped to kLevelMask because the
            // level shares flagsLevel with the flag bits.
            uint32_t level = uint32_t(baseLevel) + uint32_t(depth);
            if (level > kLevelMask) level = kLevelMask;
            r.start = base + pos;
            r.length = node.length;
            // For now only the start tag length is stored. The end tag length is packed in above
            // bit 22 once the end tag is matched, and an empty element keeps just its start tag.
            r.tagLengths = uint32_t(node.length);
            r.parent = st.cur;
            r.firstChild = 0;
            r.nextSibling = 0;
            // Siblings form a ring through prevSibling: the first child's prevSibling is the last
            // child. Appending therefore links after that last child and repoints the first child,
            // with no walk. The first child carries kRecFirstChild so walkers know where the ring
            // wraps, and a lone child points to itself.
            if (p.firstChild) {
                ElementRecord& first = Rec(p.firstChild);
                int last = first.prevSibling;
                Rec(last).nextSibling = idx;
                r.prevSibling = last;
                first.prevSibling = idx;
                r.flagsLevel = level;
            } else {
                p.firstChild = idx;
                r.prevSibling = idx;
                r.flagsLevel = level | kRecFirstChild;
            }
            // Empty elements are never pushed, so their end tag is never looked for and cur stays
            // on the parent.
            if (!node.emptyElement) {
                st.stack.push_back(TagStackEntry{idx, pos + 1, node.nameLength});
                if (st.names) ++st.names->counts[st.NameOf(st.stack.back())];
                st.cur = idx;
            }
        } else if (node.type == kNodeEndTag) {
            const char* name = text + pos + 2;
            size_t nameLen = size_t(node.nameLength);
            // size_t(-1) marks "no open element has this name".
            size_t match = size_t(-1);
            if (!st.stack.empty()) {
                const TagStackEntry& top = st.stack.back();
                if (NamesEqual(name, nameLen, text + top.nameOffset,
                               size_t(top.nameLength))) {
                    match = st.stack.size() - 1;
                } else {
                    // The name index is built only the first time the top fails to match. From
                    // then on, every push and pop keeps its counts current.
                    if (!st.names) {
                        st.names.reset(new NameIndex(fold));
                        for (const TagStackEntry& e : st.stack)
                            ++st.names->counts[st.NameOf(e)];
                    }
                    auto it = st.names->counts.find(std::string_view(name, nameLen));
                    if (it != st.names->counts.end() && it->second > 0) {
                        // The walk starts at the second entry from the top, since the top has
                        // already failed. For example, with a, b, c open and "</a>": c fails,
                        // counts[a]=1, b does not match, and a matches at k=0. UnwindTo then
                        // flattens b and c.
                        for (size_t k = st.stack.size() - 1; k-- > 0;) {
                            const TagStackEntry& e = st.stack[k];
                            if (NamesEqual(name, nameLen, text + e.nameOffset,
                                           size_t(e.nameLength))) {
                                match = k;
                                break;
                            }
                        }
                    }
                }
            }
            // An end tag that matches no open element is dropped. Only the current element is
            // marked as holding ill data.
            if (match == size_t(-1)) {
                illFormed = true;
                Rec(st.cur).flagsLevel |= kRecIllData;
                st.SetError(Format("No start tag for end tag '%s' at offset %d",
                                   {std::string_view(name, nameLen), base + pos}));
            } else {
                if (match + 1 < st.stack.size()) {
                    const TagStackEntry& inner = st.stack.back();
                    st.SetError(Format(
                        "End tag '%s' at offset %d does not match start tag "
                        "'%s' at offset %d",
                        {std::string_view(name, nameLen), base + pos + 1,
                         st.NameOf(inner), Rec(inner.record).start}));
                    UnwindTo(st, match + 1, st.stack[match].record);
                }
                // The matched element is now on top, because any inner unmatched elements were
                // removed by UnwindTo.
                int idx = st.stack.back().record;
                ElementRecord& r = Rec(idx);
                // The length runs from the start tag through this end tag. The start tag length
                // stays in the low bits, and the end tag length is added above bit 22.
                r.length = base + pos + node.length - r.start;
                r.tagLengths = uint32_t(r.StartTagLength()) |
                               (uint32_t(node.length) << 22);
                if (st.names) --st.names->counts[st.NameOf(st.stack.back())];
                st.stack.pop_back();
                st.cur = r.parent;
            }
        } else if (node.type == kNodeIllFormed) {
            illFormed = true;
            Rec(st.cur).flagsLevel |= kRecIllData;
            if (error.empty())
                error = Format(node.errorFormat, {node.errorLabel, base + pos});
        } else if (node.type == kNodeEndOfDocument) {
            // At the end of the text, every element still open is unwound into siblings under
            // vparent. The stack then empties, and the loop stops.
            if (!st.stack.empty()) {
                const TagStackEntry& inner = st.stack.back();
                st.SetError(Format("Element '%s' at offset %d not ended",
                                   {st.NameOf(inner), Rec(inner.record).start}));
                UnwindTo(st, 0, vparent);
            }
            break;
        }
        // Every scanned node is at least one byte long, so the loop always advances.
        pos += node.length;
    }
    // Unwinding moves subtrees up a level without fixing their levels, so one walk after the loop
    // repairs them all.
    if (st.unwound) FixLevels(vparent, baseLevel);
    return Rec(vparent).firstChild;
}

// Every element on the stack from index keep up is not ended: it keeps only
// its start tag, and the children of all of them become following siblings
// under `matched` (the element whose end tag was found, or the virtual
// parent at the end of the text). Done in one pass so that each element is
// relinked at most once.
void CXMLDocument::UnwindTo(ParseState& st, size_t keep, int matched) {
    *st.illFormed = true;
    // Set here so that ParseElements knows to run FixLevels once at the end.
    st.unwound = true;
    // Ill data found inside an unwound element moves to matched, because the unwound element no
    // longer holds any content.
    bool illData = false;
    int tail = 0;
    // Each stack entry above keep is the last child of the entry below it, and stack[keep] is the
    // last child of matched. Chaining each element to its former children therefore extends
    // matched's sibling list in document order.
    for (size_t k = keep; k < st.stack.size(); ++k) {
        int e = st.stack[k].record;
        ElementRecord& r = Rec(e);
        if (r.flagsLevel & kRecIllData) {
            illData = true;
            r.flagsLevel &= ~kRecIllData;
        }
        r.flagsLevel |= kRecNotEnded;
        // A not-ended element is treated as a bare start tag: its length and packed tag lengths
        // shrink to the start tag alone.
        r.length = r.StartTagLength();
        r.tagLengths = uint32_t(r.StartTagLength());
        int fc = r.firstChild;
        r.firstChild = 0;
        tail = e;
        // The former first child now follows e, so it loses kRecFirstChild. Only direct children
        // are reparented; deeper descendants keep their parents.
        if (fc) {
            ElementRecord& f = Rec(fc);
            f.prevSibling = e;
            f.flagsLevel &= ~kRecFirstChild;
            r.nextSibling = fc;
            for (int c = fc; c; c = Rec(c).nextSibling) {
                Rec(c).parent = matched;
                tail = c;
            }
        } else {
            r.nextSibling = 0;
        }
        if (st.names) --st.names->counts[st.NameOf(st.stack[k])];
    }
    // The last element of the flattened chain is now the last child.
    Rec(Rec(matched).firstChild).prevSibling = tail;
    if (illData) Rec(matched).flagsLevel |= kRecIllData;
    // The stack is cut back to keep, so matched is on top for the pop in ParseElements. At the end
    // of the text the stack becomes empty.
    st.stack.resize(keep);
    st.cur = matched;
}

// After unwinding, levels of moved subtrees are recomputed in one walk.
void CXMLDocument::FixLevels(int vparent, int baseLevel) {
    // A pre-order walk, so each parent's level is already corrected before its children read it.
    int e = Rec(vparent).firstChild;
    while (e) {
        ElementRecord& r = Rec(e);
        uint32_t level = (r.parent == vparent)
                             ? uint32_t(baseLevel)
                             : uint32_t(Rec(r.parent).Level()) + 1;
        if (level > kLevelMask) level = kLevelMask;
        r.flagsLevel = (r.flagsLevel & ~kLevelMask) | level;
        if (r.firstChild) {
            e = r.firstChild;
            continue;
        }
        while (e && e != vparent && !Rec(e).nextSibling) e = Rec(e).parent;
        // Climbing stops at vparent, so the walk never leaves the parsed elements.
        if (!e || e == vparent) break;
        e = Rec(e).nextSibling;
    }
}

// ---------------------------------------------------------------------------
// Names, content ranges

std::string_view CXMLDocument::NameAt(int offset) const {
    // Callers pass the offset just after '<'. The name ends where a tag name ends, or at the end
    // of the text.
    const int len = int(m_text.size());
    int i = offset;
    while (i < len && !IsTagNameEnd((unsigned char)m_text[size_t(i)])) ++i;
    return std::string_view(m_text.data() + offset, size_t(i - offset));
}

int CXMLDocument::ContentStart(int pos) const {
    // Position 0 stands for the document, whose content is the whole text.
    if (!pos) return 0;
    const ElementRecord& r = Rec(pos);
    return r.start + r.StartTagLength();
}

int CXMLDocument::ContentEnd(int pos) const {
    if (!pos) return int(m_text.size());
    const ElementRecord& r = Rec(pos);
    // Empty and not-ended elements have no content. Their empty range sits right after the start
    // tag, which is where SetData and insertion write.
    if (r.IsEmptyElement() || (r.flagsLevel & kRecNotEnded))
        return r.start + r.StartTagLength();
    return r.start + r.length - r.EndTagLength();
}

std::string CXMLDocument::GetElementName(int pos) const {
    // Freed or out-of-range positions give an empty name rather than reading a stale record.
    if (!IsLivePos(pos)) return std::string();
    return std::string(NameAt(Rec(pos).start + 1));
}

std::string CXMLDocument::GetTagName() const {
    // On a non-element node, the name depends on the node's kind. run stops at white space, at
    // '>', and optionally at '[' so a doctype's internal subset is excluded.
    if (m_nodeType) {
        const char* d = m_text.data();
        int off = m_nodeOffset;
        int end = m_nodeOffset + m_nodeLength;
        auto run = [&](int from, bool stopAtBracket) {
            int i = from;
            while (i < end) {
                unsigned char c = (unsigned char)d[i];
                if (IsSpace(c) || c == '>' || (stopAtBracket && c == '[')) break;
                ++i;
            }
            return i;
        };
        switch (m_nodeType) {
        case kNodeText:
        case kNodeWhitespace:
            return "#text";
        case kNodeCData:
            return "#cdata-section";
        case kNodeComment:
            return "#comment";
        case kNodeProcessingInstruction: {
            // The target of a processing instruction ends at white space or at "?>", so "<?xml
            // version='1'?>" gives "xml".
            int i = off + 2;
            while (i < end && !IsSpace((unsigned char)d[i]) &&
                   !(d[i] == '?' && i + 1 < end && d[i + 1] == '>'))
                ++i;
            return std::string(d + off + 2, size_t(i - off - 2));
        }
        case kNodeLoneEndTag: {
            int i = run(off + 2, false);
            return std::string(d + off + 2, size_t(i - off - 2));
        }
        case kNodeDocType: {
            // For example, "<!DOCTYPE html [...]>" skips the keyword "DOCTYPE" and the white space
            // after it, then returns "html".
            int i = run(off + 2, true);  // the keyword
            while (i < end && IsSpace((unsigned char)d[i])) ++i;
            int j = run(i, true);
            return std::string(d + i, size_t(j - i));
        }
        default:
            return std::string();
        }
    }
    return GetElementName(m_main);
}

// ---------------------------------------------------------------------------
// Cursor

void CXMLDocument::ResetPosition() {
    // Clearing all three slots puts the cursor before the root, so the next FindElement starts
    // from the document's first element.
    m_parent = m_main = m_child = 0;
    ClearNode();
}

bool CXMLDocument::EnterElement() {
    // Refused while on a non-element node. The child becomes main and may be 0, in which case the
    // next search starts at the first child.
    if (!m_main || m_nodeType) return false;
    m_parent = m_main;
    m_main = m_child;
    m_child = 0;
    return true;
}

bool CXMLDocument::LeaveElement() {
    // The old main becomes child, so re-entering keeps the position, and the new parent is read
    // from the record.
    if (!m_parent) return false;
    m_child = m_main;
    m_main = m_parent;
    m_parent = Rec(m_main).parent;
    ClearNode();
    return true;
}

bool CXMLDocument::FindElement(std::string_view path) {
    // The search covers the siblings after main under parent, or parent's children when main is 0.
    if (m_text.empty()) return false;
    int found = FindPath(m_parent, m_main, path);
    if (!found) return false;
    m_main = found;
    m_parent = Rec(found).parent;
    m_child = 0;
    ClearNode();
    return true;
}

bool CXMLDocument::FindChildElement(std::string_view path) {
    if (m_text.empty()) return false;
    // With no main yet, FindElement() is called first to pick one, then the search runs over
    // main's children after child.
    if (!m_main && !FindElement()) return false;
    int found = FindPath(m_main, m_child, path);
    if (!found) return false;
    m_child = found;
    m_main = Rec(found).parent;
    m_parent = Rec(m_main).parent;
    ClearNode();
    return true;
}

namespace {

struct PathStep {
    std::string_view name;  // empty or "*": any element
    std::string_view cond;  // inside the brackets, empty if none
    bool hasCond = false;
};

// Reads one step at path[i]; advances i past it. False when malformed.
bool ReadStep(std::string_view path, size_t& i, PathStep& step) {
    // The name stops at " =/[]". Inside brackets, a quoted ']' does not close the condition. For
    // example, "item[@id='a]b']/x" gives the name item and the condition @id='a]b', and leaves i
    // on '/'.
    size_t s = i;
    while (i < path.size() && !IsPathNameEnd((unsigned char)path[i])) ++i;
    step.name = path.substr(s, i - s);
    step.hasCond = false;
    if (i < path.size() && path[i] == '[') {
        size_t c = ++i;
        // Find the closing ']' outside quotes.
        char quote = 0;
        while (i < path.size()) {
            char ch = path[i];
            if (quote) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == ']') {
                break;
            }
            ++i;
        }
        // An unclosed '[' makes the whole step malformed.
        if (i >= path.size()) return false;
        step.cond = path.substr(c, i - c);
        step.hasCond = true;
        ++i;
    }
    // A step must end the path or be followed by '/'. So "a b" or "a]" is malformed, and FindPath
    // returns 0.
    return i >= path.size() || path[i] == '/';
}

}  // namespace

bool CXMLDocument::MatchCondition(int pos, std::string_view cond) const {
    // Forms handled here: "@name" tests presence, "@name=value" compares values, and any other
    // condition asks for a child element of that name. Positional conditions never reach this
    // method.
    if (cond.empty()) return false;
    if (cond[0] == '@') {
        std::string_view rest = cond.substr(1);
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return HasAttribute(pos, rest);
        std::string_view name = rest.substr(0, eq);
        std::string_view value = rest.substr(eq + 1);
        // Matching quotes around the wanted value are dropped, so @x='1' and @x=1 ask for the same
        // value.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
            value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        int nameOff, valueOff, valueLen, wsOff;
        if (!LocateAttribute(pos, name, nameOff, valueOff, valueLen, wsOff))
            return false;
        std::string_view raw =
            ValueInQuotes(std::string_view(m_text.data() + valueOff, size_t(valueLen)));
        // Values are compared raw unless either side holds '&'; then both are unescaped. For
        // example, x="a&amp;b" matches @x='a&b'.
        if (raw.find('&') == std::string_view::npos && value.find('&') == std::string_view::npos)
            return raw == value;
        return UnescapeText(raw) == UnescapeText(value);
    }
    // [child]: has a child element of that name.
    for (int c = Rec(pos).firstChild; c; c = Rec(c).nextSibling) {
        // Child names are compared with NamesEqual, so kDocIgnoreCase applies to child conditions
        // too.
        std::string_view n = NameAt(Rec(c).start + 1);
        if (NamesEqual(n.data(), n.size(), cond.data(), cond.size())) return true;
    }
    return false;
}

int CXMLDocument::FindPath(int scope, int after, std::string_view path) const {
    // A stale scope or after index makes the search fail instead of walking freed records.
    if (scope && !IsLivePos(scope)) return 0;
    if (after && !IsLivePos(after)) return 0;

    const char* text = m_text.data();
    const size_t textLen = m_text.size();
    // The name is compared in place in the text, and the byte after it must end a tag name. So the
    // step "ab" does not match "<abc>".
    auto matches = [&](int e, const PathStep& step) {
        if (step.name.empty() || step.name == "*") return true;
        // Compare in place: the name, then a byte that ends a tag name.
        size_t at = size_t(Rec(e).start) + 1;
        size_t n = step.name.size();
        if (at + n > textLen) return false;
        if (!NamesEqual(text + at, n, step.name.data(), n)) return false;
        return at + n == textLen || IsTagNameEnd((unsigned char)text[at + n]);
    };
    // Returns the index n of a positional condition, 0 if the condition is
    // of another kind, -1 if malformed.
    auto position = [](const PathStep& step) -> long long {
        // Only digits that start with 1-9 make a positional condition, so [0] or [x] is treated as
        // another kind. Digits followed by other bytes, as in "1a", are malformed.
        if (!step.hasCond || step.cond.empty()) return 0;
        unsigned char c0 = (unsigned char)step.cond[0];
        if (c0 < '1' || c0 > '9') return 0;
        long long n = 0;
        for (char ch : step.cond) {
            if (ch < '0' || ch > '9') return -1;
            // Accumulation stops growing past 2^40, so a long digit run cannot overflow; it simply
            // matches nothing.
            if (n < (1ll << 40)) n = n * 10 + (ch - '0');
        }
        return n;
    };
    // A positional condition does not filter; it is applied by counting matches in the callers'
    // want.
    auto satisfies = [&](int e, const PathStep& step) {
        if (!matches(e, step)) return false;
        if (step.hasCond && !position(step)) return MatchCondition(e, step.cond);
        return true;
    };

    size_t i = 0;
    // "//" allows only one step. The first match is taken in document order, starting just after
    // after, so after's own descendants come first, or from scope's first child.
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        // Descendants in document order after the current position.
        i = 2;
        PathStep step;
        // A trailing "/..." after the step is rejected rather than ignored.
        if (!ReadStep(path, i, step) || i < path.size()) return 0;
        long long n = position(step);
        if (n < 0) return 0;
        long long want = n ? n : 1;
        // The pre-order successor never climbs out of scope. With scope 0, climbing ends at the
        // document and yields 0.
        auto nextInOrder = [&](int e, bool descend) {
            if (descend && Rec(e).firstChild) return int(Rec(e).firstChild);
            while (e && e != scope && !Rec(e).nextSibling) e = Rec(e).parent;
            if (!e || e == scope) return 0;
            return int(Rec(e).nextSibling);
        };
        int e = after ? nextInOrder(after, true) : int(Rec(scope).firstChild);
        while (e) {
            if (satisfies(e, step) && --want == 0) return e;
            e = nextInOrder(e, true);
        }
        return 0;
    }

    int start;
    // A single leading '/' starts at the root, regardless of scope and after.
    if (!path.empty() && path[0] == '/') {
        i = 1;
        start = Rec(0).firstChild;
    } else {
        // A relative path begins among the siblings after after, or among scope's children.
        start = after ? Rec(after).nextSibling : Rec(scope).firstChild;
    }
    for (;;) {
        PathStep step;
        if (!ReadStep(path, i, step)) return 0;
        long long n = position(step);
        if (n < 0) return 0;
        long long want = n ? n : 1;
        int found = 0;
        for (int e = start; e; e = Rec(e).nextSibling) {
            if (satisfies(e, step) && --want == 0) {
                found = e;
                break;
            }
        }
        // Each step keeps only its first match and does not backtrack. For "a/b[2]", if the first
        // a lacks a second b, the result is 0 even when a later a has one.
        if (!found) return 0;
        if (i >= path.size()) return found;
        ++i;  // the '/'
        // The next step searches the children of this step's match.
        start = Rec(found).firstChild;
    }
}

int CXMLDocument::FindNode(int typeMask) {
    if (m_text.empty()) return 0;
    if (m_parent && !IsLivePos(m_parent)) return 0;
    // The walk is bounded by the end of the parent's content, or by the text end for the document.
    const int regionEnd = ContentEnd(m_parent);
    int pos;
    int nextChild;
    int lastElem = m_main;
    // The walk resumes after the current node, after main's whole element, or from the start of
    // the parent's content. nextChild is the next element record expected in the text.
    if (m_nodeType) {
        pos = m_nodeOffset + m_nodeLength;
        nextChild = m_main ? Rec(m_main).nextSibling : Rec(m_parent).firstChild;
    } else if (m_main) {
        pos = Rec(m_main).start + Rec(m_main).length;
        nextChild = Rec(m_main).nextSibling;
    } else {
        pos = ContentStart(m_parent);
        nextChild = Rec(m_parent).firstChild;
    }
    NodeInfo n;
    // Cutting the view at the region end stops a scan from running past the parent's end tag.
    const std::string_view view(m_text.data(), size_t(regionEnd));
    while (pos < regionEnd) {
        ScanNode(view, pos, n, true);
        if (n.type == kNodeEndOfDocument) break;
        // Elements are recognised by their record start and skipped whole by record length, so
        // their insides are never rescanned.
        if (nextChild && Rec(nextChild).start == pos) {
            if (typeMask & kNodeElement) {
                m_main = nextChild;
                m_child = 0;
                ClearNode();
                return kNodeElement;
            }
            lastElem = nextChild;
            pos = Rec(nextChild).start + Rec(nextChild).length;
            nextChild = Rec(nextChild).nextSibling;
            continue;
        }
        int type = n.type;
        if (nextChild && Rec(nextChild).start > pos &&
            Rec(nextChild).start < pos + n.length) {
            // Only text written by an ill-formed fragment gets here: a node
            // that would run over an element is not a node, and is skipped.
            n.length = Rec(nextChild).start - pos;
            type = kNodeIllFormed;
        }
        // End tags that closed elements lie inside those elements' spans and are skipped with
        // them. So any end tag seen here is one the parser ignored.
        if (type == kNodeEndTag) type = kNodeLoneEndTag;
        // Element kinds are excluded, because elements are reported only through records. On a
        // match, main becomes the last element passed, so the next call resumes from this node.
        if (type > 0 && type != kNodeElement && (typeMask & type)) {
            m_main = lastElem;
            m_child = 0;
            m_nodeType = type;
            m_nodeOffset = pos;
            m_nodeLength = n.length;
            return type;
        }
        // The one-byte minimum guarantees progress even on a zero-length scan.
        pos += n.length > 0 ? n.length : 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reading values

std::string CXMLDocument::GetData(int pos) const {
    if (NodeIsCurrent(pos)) {
        std::string_view node(m_text.data() + m_nodeOffset, size_t(m_nodeLength));
        // The current node's delimiters are stripped by count; e.g. "<!--x-->" drops 4 and 3
        // bytes, giving "x". A node shorter than both delimiters gives an empty string.
        auto strip = [&](size_t head, size_t tail) {
            if (node.size() < head + tail) return std::string();
            return std::string(node.substr(head, node.size() - head - tail));
        };
        switch (m_nodeType) {
        case kNodeComment: return strip(4, 3);
        case kNodeProcessingInstruction: return strip(2, 2);
        case kNodeCData: return strip(9, 3);
        case kNodeLoneEndTag: return strip(2, 1);
        case kNodeText:
        case kNodeWhitespace: return UnescapeText(node);
        default: return std::string(node);
        }
    }
    if (!IsLivePos(pos)) return std::string();
    const ElementRecord& r = Rec(pos);
    // Only elements with no child elements have data. Empty and not-ended elements give an empty
    // string.
    if (r.firstChild || r.IsEmptyElement() || (r.flagsLevel & kRecNotEnded))
        return std::string();
    int cs = ContentStart(pos);
    int ce = ContentEnd(pos);
    std::string_view content(m_text.data() + cs, size_t(ce - cs));
    // Content without '<' is unescaped in one step.
    if (content.find('<') == std::string_view::npos) return UnescapeText(content);
    // Otherwise text nodes are unescaped and CDATA sections are copied raw, 12 being the 9 bytes
    // of the opener plus the 3 of "]]>". Comments and processing instructions are dropped.
    std::string out;
    NodeInfo n;
    const std::string_view view(m_text.data(), size_t(ce));
    for (int p = cs; p < ce;) {
        ScanNode(view, p, n, true);
        if (n.type == kNodeEndOfDocument) break;
        if (n.type == kNodeText)
            out += UnescapeText(view.substr(size_t(p), size_t(n.length)));
        else if (n.type == kNodeCData && n.length >= 12)
            out.append(view.substr(size_t(p) + 9, size_t(n.length) - 12));
        p += n.length > 0 ? n.length : 1;
    }
    return out;
}

std::string CXMLDocument::GetElementMarkup(int pos) const {
    if (!IsLivePos(pos)) return std::string();
    const ElementRecord& r = Rec(pos);
    // The span covers the start tag through the end tag, or only the start tag for a not-ended
    // element.
    return m_text.substr(size_t(r.start), size_t(r.length));
}

std::string CXMLDocument::GetElementPath(int pos) const {
    if (!IsLivePos(pos)) return std::string();
    std::vector<std::string> parts;
    for (int e = pos; e; e = Rec(e).parent) {
        std::string_view name = NameAt(Rec(e).start + 1);
        int n = 1;
        // Earlier siblings with the same name are counted by walking prevSibling. The walk stops
        // at the first child before following its wrap-around link to the last child.
        for (int s = e; !(Rec(s).flagsLevel & kRecFirstChild);) {
            s = Rec(s).prevSibling;
            std::string_view sn = NameAt(Rec(s).start + 1);
            if (NamesEqual(sn.data(), sn.size(), name.data(), name.size())) ++n;
        }
        std::string part = "/";
        part.append(name.data(), name.size());
        // An index is written only from 2 up, since FindPath takes the first match both with [1]
        // and with no index. For example, the second of two b children under a root r gives
        // "/r/b[2]".
        if (n >= 2) part += "[" + std::to_string(n) + "]";
        parts.push_back(std::move(part));
    }
    std::string out;
    for (size_t k = parts.size(); k-- > 0;) out += parts[k];
    return out;
}

// ---------------------------------------------------------------------------
// Attributes

// The attribute area of the element at pos, or of the current processing
// instruction when pos is the main position and the cursor is on one.
bool CXMLDocument::TagBody(int pos, int& bodyStart, int& bodyEnd) const {
    const char* d = m_text.data();
    if (NodeIsCurrent(pos)) {
        // For a processing instruction, the body lies between its target and the closing "?>".
        // Four bytes is the minimum for "<?" plus "?>".
        if (m_nodeType != kNodeProcessingInstruction || m_nodeLength < 4) return false;
        int end = m_nodeOffset + m_nodeLength - 2;
        int i = m_nodeOffset + 2;
        while (i < end && !IsSpace((unsigned char)d[i])) ++i;
        bodyStart = i;
        bodyEnd = end;
        return true;
    }
    if (!IsLivePos(pos)) return false;
    const ElementRecord& r = Rec(pos);
    // For example, "<a x='1'/>" at offset 0 gives bodyStart=2 and bodyEnd=10-2=8, which is "
    // x='1'".
    bodyStart = r.start + 1 + int(NameAt(r.start + 1).size());
    bodyEnd = r.start + r.StartTagLength() - (r.IsEmptyElement() ? 2 : 1);
    // The clamp keeps the range from being reversed when the name reaches the tag's end, as in
    // "<a>" or a name that swallowed a '/'.
    if (bodyEnd < bodyStart) bodyEnd = bodyStart;
    return true;
}

namespace {

struct AttrSpan {
    int wsOff;     // start of the white space before the name
    int nameOff;
    int nameLen;
    int valueOff;  // value including its quotes; -1 when there is no '='
    int valueLen;
};

// Reads the next attribute of [i, end); advances i.
bool NextAttribute(const char* d, int& i, int end, AttrSpan& a) {
    for (;;) {
        // wsOff marks where the white space before the name starts, so that removal can take it
        // along with the attribute.
        a.wsOff = i;
        while (i < end && IsSpace((unsigned char)d[i])) ++i;
        if (i >= end) return false;
        a.nameOff = i;
        while (i < end && !IsSpace((unsigned char)d[i]) && d[i] != '=') ++i;
        a.nameLen = i - a.nameOff;
        // A value may be separated from its name by white space around '='.
        int k = i;
        while (k < end && IsSpace((unsigned char)d[k])) ++k;
        a.valueOff = -1;
        a.valueLen = 0;
        if (k < end && d[k] == '=') {
            // As in the tag scanner, a quote opens a value when the last byte
            // before it that is not white space is '='.
            while (k < end && (d[k] == '=' || IsSpace((unsigned char)d[k]))) ++k;
            a.valueOff = k;
            if (k < end && (d[k] == '"' || d[k] == '\'')) {
                const void* q = std::memchr(d + k + 1, d[k], size_t(end - k - 1));
                // An unclosed quote runs the value to the end of the body.
                k = q ? int(static_cast<const char*>(q) - d) + 1 : end;
            } else {
                while (k < end && !IsSpace((unsigned char)d[k])) ++k;
            }
            a.valueLen = k - a.valueOff;
            i = k;
        }
        if (a.nameLen > 0) return true;
        if (i == a.nameOff) ++i;  // stray '=' without a name: skip it
    }
}

}  // namespace

bool CXMLDocument::LocateAttribute(int pos, std::string_view name, int& nameOff,
                                   int& valueOff, int& valueLen, int& wsOff) const {
    int i, end;
    if (name.empty() || !TagBody(pos, i, end)) return false;
    AttrSpan a;
    const char* d = m_text.data();
    while (NextAttribute(d, i, end, a)) {
        if (NamesEqual(d + a.nameOff, size_t(a.nameLen), name.data(), name.size())) {
            nameOff = a.nameOff;
            // A valueless attribute reports valueOff just after its name, with length 0.
            // SetAttribute uses this to insert "=" there.
            valueOff = a.valueOff < 0 ? a.nameOff + a.nameLen : a.valueOff;
            valueLen = a.valueLen;
            wsOff = a.wsOff;
            return true;
        }
    }
    return false;
}

bool CXMLDocument::HasAttribute(int pos, std::string_view name) const {
    int n, v, l, w;
    return LocateAttribute(pos, name, n, v, l, w);
}

std::string CXMLDocument::GetAttribute(int pos, std::string_view name) const {
    int nameOff, valueOff, valueLen, wsOff;
    if (!LocateAttribute(pos, name, nameOff, valueOff, valueLen, wsOff))
        return std::string();
    return UnescapeText(
        ValueInQuotes(std::string_view(m_text.data() + valueOff, size_t(valueLen))));
}

std::string CXMLDocument::GetAttributeName(int n) const {
    int i, end;
    // Counts attributes of main, or of the current processing instruction, from 0. An out-of-range
    // n gives an empty string.
    if (n < 0 || !TagBody(m_main, i, end)) return std::string();
    AttrSpan a;
    for (int k = 0; NextAttribute(m_text.data(), i, end, a); ++k)
        if (k == n) return m_text.substr(size_t(a.nameOff), size_t(a.nameLen));
    return std::string();
}

namespace {

bool IsValidAttributeName(std::string_view name) {
    if (name.empty()) return false;
    // The rejected bytes are the ones the attribute and tag scanners treat as delimiters, so a
    // written name reads back as a single name.
    for (unsigned char c : name)
        if (IsSpace(c) || std::strchr("=<>/\"'&?", c) || c == 0) return false;
    return true;
}

bool IsValidElementName(std::string_view name) {
    if (name.empty() || !IsNameStart((unsigned char)name[0])) return false;
    // The end tag written later is "</" + name + ">", three bytes longer than the name, and must
    // fit the end tag limit.
    if (name.size() + 3 > size_t(CXMLDocument::kMaxEndTagLength)) return false;
    for (unsigned char c : name)
        if (IsSpace(c) || std::strchr("/>=<&\"'", c) || c == 0) return false;
    return true;
}

}  // namespace

bool CXMLDocument::SetAttribute(int pos, std::string_view name, std::string_view value) {
    if (!IsValidAttributeName(name)) return false;
    bool onNode = NodeIsCurrent(pos);
    int bodyStart, bodyEnd;
    if (!TagBody(pos, bodyStart, bodyEnd)) return false;
    // New values are always written in double quotes, with both quote kinds escaped, so the value
    // cannot end its own quotes.
    std::string quoted = "\"" + EscapeText(value, kEscapeQuotes) + "\"";
    int nameOff, valueOff, valueLen, wsOff;
    int editOff, editLen;
    std::string repl;
    if (LocateAttribute(pos, name, nameOff, valueOff, valueLen, wsOff)) {
        // Replace the old value with its quotes; an attribute written without
        // '=' gets one.
        editOff = valueOff;
        editLen = valueLen;
        // A valueless attribute has valueOff just after its name and length 0, so the quoted value
        // needs an "=" before it.
        bool bare = valueLen == 0 && valueOff == nameOff + int(name.size());
        repl = bare ? "=" + quoted : quoted;
    } else {
        // A new attribute is appended at bodyEnd, which sits before "/>" in an empty element. So
        // "<a/>" becomes "<a x=\"1\"/>".
        editOff = bodyEnd;
        editLen = 0;
        repl = " ";
        repl.append(name.data(), name.size());
        repl += "=" + quoted;
    }
    int shift = int(repl.size()) - editLen;
    if (onNode) {
        // On a processing instruction, only the node's own length is checked against the text
        // limit.
        if (int64_t(m_nodeLength) + shift > kMaxTextLength) return false;
        if (!ReplaceText(editOff, editLen, repl, m_parent)) return false;
        m_nodeLength += shift;
        return true;
    }
    ElementRecord& r = Rec(pos);
    if (int64_t(r.StartTagLength()) + shift > kMaxStartTagLength) return false;
    if (!ReplaceText(editOff, editLen, repl, pos)) return false;
    ElementRecord& r2 = Rec(pos);
    // The start tag length grows by shift, and the end tag length is kept above bit 22.
    r2.tagLengths = uint32_t(r2.StartTagLength() + shift) |
                    (uint32_t(r2.EndTagLength()) << 22);
    return true;
}

bool CXMLDocument::RemoveAttribute(int pos, std::string_view name) {
    bool onNode = NodeIsCurrent(pos);
    int nameOff, valueOff, valueLen, wsOff;
    if (!LocateAttribute(pos, name, nameOff, valueOff, valueLen, wsOff)) return false;
    // The edit spans from the white space before the name to the end of the value.
    int end = valueOff + valueLen;
    // Keep one space when the next attribute follows directly, so that it
    // does not join what stands before ("<a x='1'y='2'>"), and before the
    // "/>" of an empty element unless a quote or the tag name stands there.
    int bodyStart, bodyEnd;
    // The result is not checked because LocateAttribute has just found the same body.
    TagBody(pos, bodyStart, bodyEnd);
    std::string_view repl;
    // For example, removing x from "<a x='1'y='2'>" replaces [2,8) with a single space, giving "<a
    // y='2'>". An attribute with no white space before it is removed with nothing kept.
    if (wsOff < nameOff) {
        if (end < bodyEnd) {
            if (!IsSpace((unsigned char)m_text[size_t(end)])) repl = " ";
        } else if (!onNode && Rec(pos).IsEmptyElement()) {
            char before = m_text[size_t(wsOff - 1)];
            if (wsOff != bodyStart && before != '"' && before != '\'') repl = " ";
        }
    }
    // shift is negative, the removed length less any kept space.
    int shift = int(repl.size()) - (end - wsOff);
    if (onNode) {
        if (!ReplaceText(wsOff, end - wsOff, repl, m_parent)) return false;
        m_nodeLength += shift;
        return true;
    }
    if (!ReplaceText(wsOff, end - wsOff, repl, pos)) return false;
    ElementRecord& r = Rec(pos);
    r.tagLengths = uint32_t(r.StartTagLength() + shift) |
                   (uint32_t(r.EndTagLength()) << 22);
    return true;
}

// ---------------------------------------------------------------------------
// Editing machinery

// Replaces [offset, offset+oldLength) of the text; encl is the innermost
// element that encloses the edit (0 = the document).
bool CXMLDocument::ReplaceText(int offset, int oldLength,
                               std::string_view replacement, int encl) {
    // The size is checked before anything changes, so a false return leaves the text and records
    // untouched.
    int64_t newSize = int64_t(m_text.size()) - oldLength + int64_t(replacement.size());
    if (newSize > kMaxTextLength) return false;
    m_text.replace(size_t(offset), size_t(oldLength), replacement.data(),
                   replacement.size());
    // A replacement of equal length moves no offsets, so Adjust is skipped.
    int shift = int(replacement.size()) - oldLength;
    if (shift) Adjust(encl, offset + oldLength, shift);
    return true;
}

// Adds shift to the length of encl and its ancestors (and of the document
// record) and to the start of every element that begins at or after editEnd.
void CXMLDocument::Adjust(int encl, int editEnd, int shift) {
    // For example, inserting 5 bytes inside b in "<r><a/><b>..</b><c/></r>": b and r grow by 5, c
    // moves by 5 as b's next sibling, and a, which lies before the edit, is untouched.
    for (int p = encl; p; p = Rec(p).parent) Rec(p).length += shift;
    Rec(0).length += shift;  // the document record (encl may be 0 itself)
    // The current node moves only when it lies at or after the edit end.
    if (m_nodeType && m_nodeOffset >= editEnd) m_nodeOffset += shift;
    auto shiftFrom = [&](int e) {
        for (; e; e = Rec(e).nextSibling) ShiftSubtree(e, shift);
    };
    // Children of encl before the edit keep their starts; the first child starting at or after
    // editEnd and every later sibling shift.
    int c = Rec(encl).firstChild;
    while (c && Rec(c).start < editEnd) c = Rec(c).nextSibling;
    shiftFrom(c);
    // Every later sibling of encl and of each ancestor lies after the edit, so whole subtrees
    // shift.
    for (int p = encl; p; p = Rec(p).parent) shiftFrom(Rec(p).nextSibling);
}

void CXMLDocument::ShiftSubtree(int top, int shift) {
    // A pre-order walk over top and its descendants only; top's own siblings are shifted by the
    // caller.
    int e = top;
    for (;;) {
        Rec(e).start += shift;
        if (Rec(e).firstChild) {
            e = Rec(e).firstChild;
            continue;
        }
        while (e != top && !Rec(e).nextSibling) e = Rec(e).parent;
        if (e == top) break;
        e = Rec(e).nextSibling;
    }
}

// Links the sibling chain first..last (already linked through nextSibling)
// under parent: after rel, before rel, or (rel 0) last / first child.
void CXMLDocument::LinkChain(int first, int last, int parent, int rel, bool before) {
    // Every element of the chain takes the new parent and loses kRecFirstChild; the flag is set
    // again below only where it belongs.
    for (int e = first;; e = Rec(e).nextSibling) {
        Rec(e).parent = parent;
        Rec(e).flagsLevel &= ~kRecFirstChild;
        if (e == last) break;
    }
    ElementRecord& p = Rec(parent);
    // An empty parent takes the chain as its whole ring: first points back to last, and last ends
    // the list.
    if (!p.firstChild) {
        p.firstChild = first;
        Rec(first).prevSibling = last;
        Rec(first).flagsLevel |= kRecFirstChild;
        Rec(last).nextSibling = 0;
        return;
    }
    // With no anchor, the chain goes after the last child (found through the ring) or before the
    // first child.
    if (!rel) {
        rel = before ? int(p.firstChild) : int(Rec(p.firstChild).prevSibling);
    }
    // Inserting before the first child makes the chain's first element the new first child. It
    // inherits the ring link to the last child.
    if (before && (Rec(rel).flagsLevel & kRecFirstChild)) {
        // New first children.
        Rec(first).prevSibling = Rec(rel).prevSibling;  // the last child
        Rec(first).flagsLevel |= kRecFirstChild;
        Rec(rel).flagsLevel &= ~kRecFirstChild;
        Rec(rel).prevSibling = last;
        Rec(last).nextSibling = rel;
        Rec(parent).firstChild = first;
        return;
    }
    // Inserting before any other element is the same as inserting after the element before it.
    if (before) rel = Rec(rel).prevSibling;
    int next = Rec(rel).nextSibling;
    Rec(rel).nextSibling = first;
    Rec(first).prevSibling = rel;
    Rec(last).nextSibling = next;
    // When the chain ends the list, the first child's wrap-around link must point to its new last
    // element.
    if (next)
        Rec(next).prevSibling = last;
    else
        Rec(Rec(parent).firstChild).prevSibling = last;
}

void CXMLDocument::Unlink(int pos) {
    ElementRecord& r = Rec(pos);
    ElementRecord& p = Rec(r.parent);
    int next = r.nextSibling;
    // Removing the first child promotes the next one, which inherits the flag and the link to the
    // last child.
    if (r.flagsLevel & kRecFirstChild) {
        p.firstChild = next;
        if (next) {
            Rec(next).prevSibling = r.prevSibling;
            Rec(next).flagsLevel |= kRecFirstChild;
        }
    } else {
        // When the removed element was last, the first child's wrap-around link moves back to
        // prev.
        int prev = r.prevSibling;
        Rec(prev).nextSibling = next;
        if (next)
            Rec(next).prevSibling = prev;
        else
            Rec(p.firstChild).prevSibling = prev;
    }
    // Only nextSibling is cleared, so FreeSubtree does not walk into former siblings. The other
    // links are zeroed when the record is freed.
    r.nextSibling = 0;
}

int CXMLDocument::SkipWhitespaceToTag(int offset) const {
    const int len = int(m_text.size());
    int i = offset;
    while (i < len && IsSpace((unsigned char)m_text[size_t(i)])) ++i;
    // White space is skipped only when a tag or the end of the text follows, so text content is
    // never taken. For example, after an element followed by "\r\n  <x/>", the offset moves to
    // '<'.
    return (i == len || m_text[size_t(i)] == '<') ? i : offset;
}

bool CXMLDocument::PrepareInsertion(int flags, Insertion& ins) const {
    ins.parent = m_parent;
    ins.before = (flags & kInsertBefore) != 0;
    // A freed parent, or one that is not ended and so encloses no content, refuses the insertion.
    if (ins.parent && !IsLivePos(ins.parent)) return false;
    if (ins.parent && (Rec(ins.parent).flagsLevel & kRecNotEnded)) return false;
    // main is used as the anchor only while it is a live child of this parent.
    ins.rel = (m_main && IsLivePos(m_main) && Rec(m_main).parent == ins.parent) ? m_main : 0;
    uint32_t level = ins.parent ? uint32_t(Rec(ins.parent).Level()) + 1 : 0;
    ins.level = int(level > kLevelMask ? kLevelMask : level);
    if (ins.rel) {
        const ElementRecord& r = Rec(ins.rel);
        ins.offset = ins.before ? r.start : r.start + r.length;
        // Going past the white space after the anchor makes the new line-separated markup land
        // just before the next tag.
        if (!ins.before && !(flags & (kWithNoLines | kNoWhitespaceSkip)))
            ins.offset = SkipWhitespaceToTag(ins.offset);
        return true;
    }
    if (ins.parent && Rec(ins.parent).IsEmptyElement()) {
        const ElementRecord& p = Rec(ins.parent);
        // Opening "<p/>" writes an end tag "</p>", which must fit the end tag limit.
        if (NameAt(p.start + 1).size() + 3 > size_t(kMaxEndTagLength)) return false;
        ins.openParent = true;
        ins.offset = p.start + p.length - 2;  // the "/>"
        return true;
    }
    // With no anchor, the markup goes at the start or end of the parent's content, or of the whole
    // text.
    ins.offset = ins.before ? ContentStart(ins.parent) : ContentEnd(ins.parent);
    return true;
}

// Writes markup at the insertion; markupStart receives its offset.
bool CXMLDocument::ApplyInsertion(const Insertion& ins, std::string_view markup,
                                  int flags, int& markupStart) {
    const bool lines = !(flags & kWithNoLines);
    const char* nl = lines ? "\r\n" : "";
    std::string text;
    // For example, opening "<p/>" with "<x/>" and lines gives "<p>\r\n<x/>\r\n</p>". The start tag
    // shrinks from 4 to 3 bytes, and an end tag of 4 is recorded.
    if (ins.openParent) {
        ElementRecord& p = Rec(ins.parent);
        std::string_view pname = NameAt(p.start + 1);
        text = std::string(">") + nl;
        markupStart = ins.offset + int(text.size());
        text.append(markup.data(), markup.size());
        text += nl;
        text += "</";
        text.append(pname.data(), pname.size());
        text += ">";
        int oldStartTag = p.StartTagLength();
        int endTag = int(pname.size()) + 3;
        if (!ReplaceText(ins.offset, 2, text, ins.parent)) return false;
        ElementRecord& p2 = Rec(ins.parent);
        p2.tagLengths = uint32_t(oldStartTag - 1) | (uint32_t(endTag) << 22);
        return true;
    }
    // No line break is written before markup that becomes the first thing in an empty text.
    bool atTextStart = ins.parent == 0 && m_text.empty();
    if (!atTextStart) text = nl;
    markupStart = ins.offset + int(text.size());
    text.append(markup.data(), markup.size());
    return ReplaceText(ins.offset, 0, text, ins.parent);
}

bool CXMLDocument::AddElement(std::string_view name, std::string_view value, int flags) {
    if (!IsValidElementName(name)) return false;
    Insertion ins;
    if (!PrepareInsertion(flags, ins)) return false;
    std::string markup = "<";
    markup.append(name.data(), name.size());
    int startTag, endTag;
    // An empty value writes "<name/>". Otherwise the value is escaped between start and end tags.
    if (value.empty()) {
        markup += "/>";
        startTag = int(markup.size());
        endTag = 0;
    } else {
        markup += ">";
        startTag = int(markup.size());
        markup += EscapeText(value, flags & (kWithRefs | kEscapeQuotes));
        markup += "</";
        markup.append(name.data(), name.size());
        markup += ">";
        endTag = int(name.size()) + 3;
    }
    // The 16 bytes of slack cover the line breaks and tags ApplyInsertion may add.
    if (int64_t(m_text.size()) + int64_t(markup.size()) + 16 > kMaxTextLength) return false;
    int markupStart;
    if (!ApplyInsertion(ins, markup, flags, markupStart)) return false;
    // The record is allocated after the text edit, so Adjust, which runs inside that edit, never
    // sees it.
    int idx = AllocRecord();
    ElementRecord& r = Rec(idx);
    r.start = markupStart;
    r.length = int(markup.size());
    r.tagLengths = uint32_t(startTag) | (uint32_t(endTag) << 22);
    r.flagsLevel = uint32_t(ins.level);
    r.parent = ins.parent;
    r.firstChild = 0;
    r.nextSibling = 0;
    r.prevSibling = idx;
    LinkChain(idx, idx, ins.parent, ins.rel, ins.before);
    m_main = idx;
    m_child = 0;
    ClearNode();
    return true;
}

bool CXMLDocument::InsertMarkup(std::string_view markup, int flags) {
    if (int64_t(m_text.size()) + int64_t(markup.size()) + 16 > kMaxTextLength) return false;
    Insertion ins;
    if (!PrepareInsertion(flags, ins)) return false;
    // Parse the fragment under a temporary record, with offsets as they will
    // be once it is written.
    const bool lines = !(flags & kWithNoLines);
    // prefix must equal what ApplyInsertion writes before the markup: ">\r\n" (3) or ">" (1) when
    // opening the parent, "\r\n" (2) otherwise, and 0 at the start of an empty text or without
    // lines. Only then do the parsed offsets match their final places.
    int prefix = ins.openParent ? (lines ? 3 : 1)
                                : ((ins.parent == 0 && m_text.empty()) || !lines ? 0 : 2);
    int base = ins.offset + prefix;
    // A temporary record acts as the virtual parent, so the fragment's top-level elements form a
    // ring that LinkChain can move.
    int temp = AllocRecord();
    Rec(temp) = ElementRecord{};
    Rec(temp).flagsLevel = uint32_t(ins.level);
    std::string error;
    bool illFormed = false;
    int first = ParseElements(markup.data(), int(markup.size()), base, temp,
                              ins.level, error, illFormed);
    // Nothing parsed means temp has no children, so freeing it releases only temp.
    if (!first) {
        FreeSubtree(temp);
        return false;
    }
    int last = Rec(first).prevSibling;
    // Text-level problems at the fragment's top were marked on temp, and are carried over to the
    // real parent below.
    bool illData = (Rec(temp).flagsLevel & kRecIllData) != 0;
    // Detach the fragment from the temporary record before the edit, so that
    // Adjust does not see it.
    Rec(temp).firstChild = 0;
    FreeSubtree(temp);
    int markupStart;
    if (!ApplyInsertion(ins, markup, flags, markupStart)) {
        // Cannot happen after the size check; release the fragment anyway.
        for (int e = first; e;) {
            int next = (e == last) ? 0 : int(Rec(e).nextSibling);
            Rec(e).parent = 0;
            Rec(e).nextSibling = 0;
            FreeSubtree(e);
            e = next;
        }
        return false;
    }
    // Levels were already assigned during the fragment parse from ins.level, so only the links are
    // set here.
    LinkChain(first, last, ins.parent, ins.rel, ins.before);
    if (illFormed || illData) {
        Rec(ins.parent).flagsLevel |= kRecIllData;
        Rec(0).flagsLevel |= kRecIllFormedDoc;
    }
    m_main = first;
    m_child = 0;
    ClearNode();
    // An ill-formed fragment is still inserted and flags the document, but the call reports false.
    return !illFormed;
}

bool CXMLDocument::RemoveElement() {
    int e = m_main;
    if (!IsLivePos(e)) return false;
    const ElementRecord& r = Rec(e);
    int start = r.start;
    // White space after the element is removed with it, up to the next tag.
    int end = SkipWhitespaceToTag(r.start + r.length);
    int parent = r.parent;
    // main moves to the previous sibling, or to 0 when the removed element was first. A following
    // FindElement then continues with what came after it.
    int prev = (r.flagsLevel & kRecFirstChild) ? 0 : int(r.prevSibling);
    // Unlinking and freeing come before the text edit, so Adjust does not walk the removed
    // records.
    Unlink(e);
    FreeSubtree(e);
    ClearNode();
    ReplaceText(start, end - start, {}, parent);
    m_main = prev;
    m_child = 0;
    return true;
}

bool CXMLDocument::SetData(int pos, std::string_view text, int flags) {
    // The current node is rebuilt with its delimiters. It must scan back as exactly one node of
    // the same kind, or nothing changes. For example, a comment text holding "-->" would end
    // early, and is refused by the length check.
    if (NodeIsCurrent(pos)) {
        std::string node;
        switch (m_nodeType) {
        case kNodeProcessingInstruction:
            node = "<?" + std::string(text) + "?>";
            break;
        case kNodeComment:
            node = "<!--" + std::string(text) + "-->";
            break;
        case kNodeCData:
            if (text.find("]]>") != std::string_view::npos) return false;
            node = "<![CDATA[" + std::string(text) + "]]>";
            break;
        case kNodeText:
        case kNodeWhitespace:
            // Text is escaped, so a '<' in it cannot start a new node. Empty text gives an empty
            // node, which is refused below.
            node = EscapeText(text, flags & (kWithRefs | kEscapeQuotes));
            break;
        case kNodeDocType:
            // A doctype is written as given and must itself scan as one complete doctype.
            node = std::string(text);
            break;
        default:
            return false;
        }
        // The new node must read back as exactly one node of the same kind.
        NodeInfo n;
        ScanNode(node, 0, n, true);
        bool textKind = m_nodeType == kNodeText || m_nodeType == kNodeWhitespace;
        bool sameKind = textKind ? (n.type == kNodeText || n.type == kNodeWhitespace)
                                 : n.type == m_nodeType;
        if (node.empty() || !sameKind || n.length != int(node.size())) return false;
        int oldLen = m_nodeLength;
        int off = m_nodeOffset;
        if (!ReplaceText(off, oldLen, node, m_parent)) return false;
        m_nodeOffset = off;
        m_nodeLength = int(node.size());
        // A text node may become a white-space node or the reverse, so the scanned type is kept.
        m_nodeType = n.type;
        return true;
    }
    if (!IsLivePos(pos)) return false;
    const ElementRecord& r = Rec(pos);
    // Elements with child elements, or not ended, are refused, since their content is not a single
    // text.
    if (r.firstChild || (r.flagsLevel & kRecNotEnded)) return false;
    std::string content;
    if (flags & kWithCData) {
        content = "<![CDATA[";
        size_t from = 0;
        for (;;) {
            size_t k = text.find("]]>", from);
            if (k == std::string_view::npos) break;
            content.append(text.data() + from, k - from);
            // "]]>" cannot appear inside a section, so the section is closed and reopened around
            // it. For example, "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>", which GetData
            // reads back as "a]]" followed by ">b".
            content += "]]]]><![CDATA[>";
            from = k + 3;
        }
        content.append(text.data() + from, text.size() - from);
        content += "]]>";
    } else {
        content = EscapeText(text, flags & (kWithRefs | kEscapeQuotes));
    }
    // An empty element is opened: its "/>" is replaced by ">", the content, and a new end tag. The
    // start tag loses its '/' byte.
    if (r.IsEmptyElement()) {
        std::string_view name = NameAt(r.start + 1);
        if (name.size() + 3 > size_t(kMaxEndTagLength)) return false;
        std::string repl = ">" + content + "</" + std::string(name) + ">";
        int startTag = r.StartTagLength() - 1;
        int endTag = int(name.size()) + 3;
        if (!ReplaceText(r.start + r.length - 2, 2, repl, pos)) return false;
        ElementRecord& r2 = Rec(pos);
        r2.tagLengths = uint32_t(startTag) | (uint32_t(endTag) << 22);
    } else {
        int cs = ContentStart(pos);
        int ce = ContentEnd(pos);
        if (!ReplaceText(cs, ce - cs, content, pos)) return false;
    }
    // The content was replaced whole, so any ill data it held is gone.
    Rec(pos).flagsLevel &= ~kRecIllData;
    return true;
}

// ---------------------------------------------------------------------------
// Saved positions

bool CXMLDocument::SavePosition(std::string_view name) {
    // Names are spread over 7 buckets by the sum of their bytes as signed values. The double
    // modulo keeps the bucket non-negative when bytes at or above 0x80 make the sum negative. For
    // example, "ab" sums to 195, giving bucket 6.
    if (!m_savedPositions) m_savedPositions.reset(new std::vector<SavedPos>[7]);
    int sum = 0;
    for (char c : name) sum += static_cast<signed char>(c);
    int bucket = ((sum % 7) + 7) % 7;
    SavedPos entry;
    entry.name = std::string(name);
    // The deepest set slot is stored, and kind records which one it was.
    if (m_child) {
        entry.pos = m_child;
        entry.kind = 2;
    } else if (m_main) {
        entry.pos = m_main;
        entry.kind = 1;
    } else {
        entry.pos = m_parent;
        entry.kind = 0;
    }
    std::vector<SavedPos>& list = m_savedPositions[size_t(bucket)];
    // Saving a name again overwrites its entry instead of adding a duplicate.
    for (SavedPos& s : list)
        if (s.name == name) {
            s = std::move(entry);
            return true;
        }
    list.push_back(std::move(entry));
    return true;
}

bool CXMLDocument::RestorePosition(std::string_view name) {
    if (!m_savedPositions) return false;
    int sum = 0;
    for (char c : name) sum += static_cast<signed char>(c);
    int bucket = ((sum % 7) + 7) % 7;
    for (const SavedPos& s : m_savedPositions[size_t(bucket)]) {
        if (s.name != name) continue;
        // A record freed since the save fails the restore.
        if (s.pos && !IsLivePos(s.pos)) return false;
        if (s.kind == 2) {
            m_child = s.pos;
            m_main = Rec(s.pos).parent;
            m_parent = Rec(m_main).parent;
        } else if (s.kind == 1) {
            m_child = 0;
            m_main = s.pos;
            m_parent = Rec(s.pos).parent;
        } else {
            m_child = 0;
            m_main = 0;
            // A kind-0 entry with pos 0 restores the position before the root.
            m_parent = s.pos;
        }
        ClearNode();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Escaping

std::string CXMLDocument::EscapeText(std::string_view text, int flags) {
    std::string out;
    // The reserve guesses a little growth for escapes.
    out.reserve(text.size() + 7 + text.size() / 10);
    const bool quotes = (flags & kEscapeQuotes) != 0;
    const bool refs = (flags & kWithRefs) != 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': {
            // With kWithRefs, a reference already present, such as "&lt;" or "&#x41;", is copied
            // as is instead of becoming "&amp;lt;". It needs a name-start byte after '&', then
            // name bytes, then ';'.
            if (refs && i + 1 < n) {
                unsigned char f = (unsigned char)text[i + 1];
                bool starts = (f >= 'A' && f <= 'Z') || (f >= 'a' && f <= 'z') ||
                              f == '#' || f == '_' || f == ':' || f >= 0x80;
                if (starts) {
                    size_t k = i + 2;
                    while (k < n) {
                        unsigned char b = (unsigned char)text[k];
                        bool ok = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                  (b >= '0' && b <= '9') || b == '_' || b == ':' ||
                                  b == '-' || b == '.' || b >= 0x80;
                        if (!ok) break;
                        ++k;
                    }
                    if (k < n && text[k] == ';') {
                        out.append(text.data() + i, k + 1 - i);
                        i = k;
                        break;
                    }
                }
            }
            // Any '&' not kept as a reference is escaped, so "a&b" becomes "a&amp;b".
            out += "&amp;";
            break;
        }
        // Quotes are escaped only when asked for, as attribute values need.
        case '\'':
            if (quotes) out += "&apos;"; else out += c;
            break;
        case '"':
            if (quotes) out += "&quot;"; else out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string CXMLDocument::UnescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* d = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Runs without '&' are copied in one step.
        const void* amp = std::memchr(d + i, '&', n - i);
        size_t a = amp ? size_t(static_cast<const char*>(amp) - d) : n;
        out.append(d + i, a - i);
        if (a >= n) break;
        i = a;
        std::string_view rest = text.substr(i);
        // Only these five named entities are decoded; any other name keeps its '&' literally.
        struct { const char* ent; char ch; } named[] = {
            {"&lt;", '<'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
        bool done = false;
        for (const auto& e : named) {
            size_t el = std::strlen(e.ent);
            if (rest.size() >= el && rest.compare(0, el, e.ent) == 0) {
                out += e.ch;
                i += el;
                done = true;
                break;
            }
        }
        if (done) continue;
        // Numeric references take 1-7 characters between "&#" and ';', decimal or with a lowercase
        // 'x' for hex. For example, "&#x1F600;" gives the four UTF-8 bytes of that code point.
        if (rest.size() >= 3 && rest[1] == '#') {
            // At most 7 characters between "&#" and ';'.
            size_t semi = rest.substr(0, 10).find(';', 2);
            if (semi != std::string_view::npos && semi - 2 <= 7 && semi > 2) {
                std::string_view num = rest.substr(2, semi - 2);
                bool hex = num[0] == 'x';
                if (hex) num = num.substr(1);
                uint32_t cp = 0;
                bool ok = !num.empty();
                for (char ch : num) {
                    int v;
                    if (ch >= '0' && ch <= '9') v = ch - '0';
                    else if (hex && ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
                    else if (hex && ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
                    else { ok = false; break; }
                    cp = cp * (hex ? 16 : 10) + uint32_t(v);
                }
                // Every code point from 1 to 0x10FFFF, so that a reference
                // beyond the 16-bit range does not come back as "&amp;#x...;"
                // when the value is written again.
                if (ok && cp != 0 && cp <= 0x10FFFF) {
                    // i moves past the ';'.
                    AppendUtf8(out, cp);
                    i += semi + 1;
                    continue;
                }
            }
        }
        // A '&' that starts nothing decodable is copied, and scanning resumes right after it.
        out += '&';
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Files

namespace {

struct FileCloser {
    // The deleter closes the file on every early return. WriteTextFile releases it to check fclose
    // itself.
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string LastErrorText() {
    // Reads errno from the failing C call; errno is cleared before fopen, so the text describes
    // that call's failure.
    const char* msg = std::strerror(errno);
    return msg ? std::string(msg) : std::string("Unknown error");
}

int64_t FileSize(std::FILE* f) {
#ifdef _WIN32
    // 64-bit seek and tell let files beyond the 32-bit range be measured. The position is then
    // rewound for reading.
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
    int64_t size = _ftelli64(f);
    if (_fseeki64(f, 0, SEEK_SET) != 0) return -1;
#else
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    int64_t size = int64_t(ftello(f));
    if (fseeko(f, 0, SEEK_SET) != 0) return -1;
#endif
    return size;
}

// UTF-16LE code units to UTF-8. A high surrogate takes the unit after it
// without checking it; a high surrogate in the last position ends the text.
void Utf16ToUtf8(const unsigned char* p, size_t units, std::string& out) {
    // The loop reads two bytes per unit, low byte first. A trailing odd byte is left out of the
    // unit count by the caller.
    out.reserve(units * 3 / 2 + 8);
    for (size_t k = 0; k < units; ++k) {
        uint32_t u = uint32_t(p[2 * k]) | (uint32_t(p[2 * k + 1]) << 8);
        // For example, D83D DE00 combines to 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00) {
            if (k + 1 >= units) break;
            uint32_t v = uint32_t(p[2 * k + 2]) | (uint32_t(p[2 * k + 3]) << 8);
            uint32_t cp = 0x10000u + ((u - 0xD800u) << 10) + v - 0xDC00u;
            AppendUtf8(out, cp);
            ++k;
        } else {
            AppendUtf8(out, u);
        }
    }
}

// UTF-8 to UTF-16LE bytes; an invalid sequence becomes '?'. Encoded
// surrogates (as a lone surrogate read from UTF-16 becomes) are kept.
size_t Utf8ToUtf16(std::string_view s, std::string& out) {
    out.reserve(s.size() * 2);
    size_t units = 0;
    auto put = [&](uint32_t u) {
        out += char(u & 0xFF);
        out += char(u >> 8);
        ++units;
    };
    const unsigned char* d = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = d[i];
        if (c < 0x80) {
            put(c);
            ++i;
            continue;
        }
        int extra;
        uint32_t cp, min;
        // Lead bytes C0, C1 and above F4 are rejected at once, and min then rejects overlong
        // forms, e.g. E0 80 80 for a value below 0x800.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; min = 0x10000; }
        else { put('?'); ++i; continue; }
        // A sequence cut off by the end of the text becomes '?', and decoding resumes at the next
        // byte.
        if (i + size_t(extra) >= n) { put('?'); ++i; continue; }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char b = d[i + size_t(k)];
            if ((b & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF) { put('?'); ++i; continue; }
        // Values beyond 16 bits are split into a surrogate pair. For example, 0x1F600 gives D83D
        // then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += size_t(extra) + 1;
    }
    return units;
}

}  // namespace

bool CXMLDocument::ReadTextFile(const char* path, std::string& text, int& docFlags,
                                std::string& result) {
    errno = 0;
    // A null path skips fopen, so that case fails like an unopenable file.
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) {
        result = LastErrorText();
        return false;
    }
    int64_t size = FileSize(f.get());
    if (size < 0) {
        result = LastErrorText();
        return false;
    }
    // The size is checked before the buffer is allocated, so an oversized file is never read.
    if (size > kMaxTextLength) {
        result = TooLargeText((long long)size);
        return false;
    }
    std::string raw(size_t(size), '\0');
    if (size > 0 && std::fread(&raw[0], 1, size_t(size), f.get()) != size_t(size)) {
        result = LastErrorText();
        return false;
    }
    // A UTF-16LE BOM means the rest is converted to UTF-8 and the flags record it, so Save writes
    // the same encoding back.
    if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFF && (unsigned char)raw[1] == 0xFE) {
        size_t units = (raw.size() - 2) / 2;
        std::string utf8;
        Utf16ToUtf8(reinterpret_cast<const unsigned char*>(raw.data()) + 2, units, utf8);
        // Each unit can become up to three bytes, so a file under the limit can exceed it after
        // conversion.
        if (int64_t(utf8.size()) > kMaxTextLength) {
            result = TooLargeText((long long)utf8.size());
            return false;
        }
        // The two encoding flags are kept exclusive, so WriteTextFile picks exactly one form.
        docFlags = (docFlags | kDocUtf16LE) & ~kDocUtf8Bom;
        result = Format("%s%d wide chars to %d bytes",
                        {"UTF-16LE BOM + ", (long long)units, (long long)utf8.size()});
        text = std::move(utf8);
        return true;
    }
    // A UTF-8 BOM is removed from the text but remembered in the flags, so Save writes it back.
    if (raw.size() >= 3 && (unsigned char)raw[0] == 0xEF &&
        (unsigned char)raw[1] == 0xBB && (unsigned char)raw[2] == 0xBF) {
        docFlags = (docFlags | kDocUtf8Bom) & ~kDocUtf16LE;
        raw.erase(0, 3);
        result = Format("%s%d bytes", {"UTF-8 BOM + ", (long long)raw.size()});
        text = std::move(raw);
        return true;
    }
    // Without a BOM, the bytes are kept unchanged and both flags are cleared.
    docFlags &= ~(kDocUtf16LE | kDocUtf8Bom);
    result = Format("%s%d bytes", {"", (long long)raw.size()});
    text = std::move(raw);
    return true;
}

bool CXMLDocument::WriteTextFile(const char* path, std::string_view text, int& docFlags,
                                 std::string& result) {
    errno = 0;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) {
        result = LastErrorText();
        return false;
    }
    std::string summary;
    std::string bytes;
    std::string_view data = text;
    // UTF-16LE output is built whole in memory, BOM first, then written in one call.
    if (docFlags & kDocUtf16LE) {
        bytes = "\xFF\xFE";
        size_t units = Utf8ToUtf16(text, bytes);
        data = bytes;
        summary = Format("%d bytes to %s%d wide chars",
                         {(long long)text.size(), "UTF-16LE BOM + ", (long long)units});
    } else if (docFlags & kDocUtf8Bom) {
        // The UTF-8 BOM is written on its own before the text.
        if (std::fwrite("\xEF\xBB\xBF", 1, 3, f.get()) != 3) {
            result = LastErrorText();
            return false;
        }
        summary = Format("%s%d bytes", {"UTF-8 BOM + ", (long long)text.size()});
    } else {
        summary = Format("%s%d bytes", {"", (long long)text.size()});
    }
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) {
        result = LastErrorText();
        return false;
    }
    // Closing explicitly lets a failed flush at close be reported. release stops the deleter from
    // closing the file a second time.
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0) {
        result = LastErrorText();
        return false;
    }
    result = summary;
    return true;
}

bool CXMLDocument::Load(const char* path) {
    std::string text;
    // The flags are copied so that a failed read leaves m_docFlags unchanged.
    int flags = m_docFlags;
    std::string result;
    if (!ReadTextFile(path, text, flags, result)) {
        m_result = result;
        m_resultIsLoadSummary = false;
        return false;
    }
    m_docFlags = flags;
    m_result = std::move(result);
    // Marking the result as a load summary makes ParseText keep it in front of any parse error.
    m_resultIsLoadSummary = true;
    return Parse(std::move(text));
}

bool CXMLDocument::Save(const char* path) {
    // m_result is replaced by the write summary or the error text, never prefixed to a later parse
    // error.
    m_resultIsLoadSummary = false;
    return WriteTextFile(path, m_text, m_docFlags, m_result);
}
