// Record invariants of CXMLDocument, shared by the unit tests and the fuzzer.
//
// CheckRecords walks every live record and checks that it describes the
// text exactly (positions, tags, links, levels, flags). SameAsFreshParse
// parses the current text again and compares the two indexes element by
// element: after any sequence of edits on a well-formed document the edited
// index must be the one a parse of the edited text builds.
#ifndef KZ_TESTS_PORTABLE_TEST_XML_RECORD_CHECK_H
#define KZ_TESTS_PORTABLE_TEST_XML_RECORD_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "runtime_data/xml_document.h"

namespace kzxmlcheck {

using Rec = CXMLDocument::ElementRecord;

inline std::string Fail(const std::string& what, int pos) {
    return what + " (record " + std::to_string(pos) + ")";
}

// Returns "" when every live record is exact, else what is wrong.
inline std::string CheckRecords(const CXMLDocument& doc) {
    const std::string& text = doc.GetDocumentText();
    const int len = int(text.size());
    const int limit = doc.GetRecordLimit();
    const Rec& r0 = doc.GetRecord(0);
    if (r0.length != len) return Fail("document record length != text length", 0);
    if (r0.parent != 0) return Fail("document record has a parent", 0);

    // Walks the tree depth-first with an explicit stack instead of recursion, so very deep
    // documents cannot overflow the call stack. The document record starts at depth -1, which
    // gives top-level elements level 0.
    int visited = 0;
    struct Frame { int pos; int depth; };
    std::vector<Frame> stack;
    stack.push_back(Frame{0, -1});
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        const Rec& p = doc.GetRecord(f.pos);
        // Children of the document may lie anywhere in the text. Children of an element must lie
        // between the end of its start tag and the start of its end tag.
        int cs = 0, ce = len;
        if (f.pos) {
            cs = p.start + p.StartTagLength();
            ce = p.start + p.length - p.EndTagLength();
        }
        int first = p.firstChild;
        int prev = 0;
        int prevEnd = cs;
        // Position 0 is the document record, which cannot be anyone's sibling, so a zero
        // nextSibling ends the list.
        for (int c = first; c; c = doc.GetRecord(c).nextSibling) {
            if (!doc.IsLivePos(c)) return Fail("linked record is not live", c);
            // Each live record can be reached at most once, so reaching the record limit means
            // some link loops back.
            if (++visited >= limit) return Fail("more records linked than exist (cycle?)", c);
            const Rec& r = doc.GetRecord(c);
            if (r.parent != f.pos) return Fail("parent link wrong", c);
            bool isFirst = (r.flagsLevel & CXMLDocument::kRecFirstChild) != 0;
            if (isFirst != (c == first)) return Fail("first-child flag wrong", c);
            // The first child's prevSibling is not a left neighbour: it points to the last child,
            // which is checked after the loop.
            if (c != first && r.prevSibling != prev) return Fail("previous-sibling link wrong", c);
            if (r.start < prevEnd) return Fail("starts before the end of the previous sibling or parent's start tag", c);
            // The sum is widened to 64 bits so that a corrupt start plus length cannot overflow
            // int and slip past the bound.
            if (r.length < 2 || int64_t(r.start) + r.length > ce)
                return Fail("extends past its parent's content", c);
            if (text[size_t(r.start)] != '<') return Fail("does not start at '<'", c);
            unsigned char n0 = (unsigned char)text[size_t(r.start) + 1];
            // Accepts ASCII letters, '_', ':' and any byte from 'a' upward, which also covers
            // every byte of 0x80 or above.
            if (!((n0 >= 'A' && n0 <= 'Z') || n0 == '_' || n0 == ':' || n0 >= 'a'))
                return Fail("no element name", c);
            int stl = r.StartTagLength(), etl = r.EndTagLength();
            // Three characters is the shortest possible start tag, as in "<a>".
            if (stl < 3 || stl > r.length) return Fail("start tag length wrong", c);
            if (text[size_t(r.start + stl - 1)] != '>') return Fail("start tag does not end with '>'", c);
            bool notEnded = (r.flagsLevel & CXMLDocument::kRecNotEnded) != 0;
            if (etl) {
                if (notEnded) return Fail("not-ended element with an end tag", c);
                if (stl + etl > r.length) return Fail("tags overlap", c);
                int e = r.start + r.length - etl;
                if (text.compare(size_t(e), 2, "</") != 0 || text[size_t(r.start + r.length - 1)] != '>')
                    return Fail("end tag not where recorded", c);
            } else {
                // An element without an end tag is exactly its start tag. It must either end in
                // "/>" or carry the not-ended flag that a parse sets for an unclosed element.
                if (r.length != stl) return Fail("element without end tag longer than its start tag", c);
                if (r.firstChild) return Fail("element without end tag has children", c);
                if (!notEnded && text[size_t(r.start + stl - 2)] != '/')
                    return Fail("empty element without '/>'", c);
            }
            int depth = f.depth + 1;
            // Levels saturate at 0xFFFF, so an element at depth 70000 must report 65535.
            int want = depth > 0xFFFF ? 0xFFFF : depth;
            if (r.Level() != want) return Fail("level wrong", c);
            prev = c;
            prevEnd = r.start + r.length;
            // Only elements with children are pushed, so leaves never cost a stack frame.
            if (r.firstChild) stack.push_back(Frame{c, depth});
        }
        if (first && doc.GetRecord(first).prevSibling != prev)
            return Fail("first child does not point to the last child", first);
    }
    // Counts every live slot except the document record. Any surplus over the linked count means
    // live records are orphaned from the tree.
    int live = 0;
    for (int i = 1; i < limit; ++i)
        if (doc.IsLivePos(i)) ++live;
    if (live != visited) return "live records not linked into the tree: " +
                                std::to_string(live - visited);
    return std::string();
}

// Holds the fields of a record that must match a fresh parse. Positions in the record table are
// left out, since an edited document may place records in other slots.
struct Entry {
    int32_t start, length;
    uint32_t tags, flags;
    bool operator==(const Entry& o) const {
        return start == o.start && length == o.length && tags == o.tags && flags == o.flags;
    }
};

// Records in document order.
inline std::vector<Entry> Flatten(const CXMLDocument& doc) {
    std::vector<Entry> out;
    int e = doc.GetRecord(0).firstChild;
    while (e) {
        const Rec& r = doc.GetRecord(e);
        out.push_back(Entry{r.start, r.length, r.tagLengths,
                            r.flagsLevel & ~CXMLDocument::kRecDeleted});
        // Pre-order traversal without a stack. It descends to the first child if there is one.
        // Otherwise it climbs parents until one has a next sibling. Climbing past a top-level
        // element reaches 0, which ends the walk.
        if (r.firstChild) {
            e = r.firstChild;
            continue;
        }
        while (e && !doc.GetRecord(e).nextSibling) e = doc.GetRecord(e).parent;
        if (e) e = doc.GetRecord(e).nextSibling;
    }
    return out;
}

// Returns "" when a fresh parse of the text builds the same index.
inline std::string SameAsFreshParse(const CXMLDocument& doc) {
    CXMLDocument fresh;
    // The flags are copied so that the fresh parse runs under the same document options as the
    // edited one.
    fresh.SetDocFlags(doc.GetDocFlags());
    fresh.Parse(doc.GetDocumentText());
    std::vector<Entry> a = Flatten(doc), b = Flatten(fresh);
    if (a.size() != b.size())
        return "element count " + std::to_string(a.size()) + " vs fresh " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return "element " + std::to_string(i) + " differs: start " + std::to_string(a[i].start) +
                   "/" + std::to_string(b[i].start) + " length " + std::to_string(a[i].length) + "/" +
                   std::to_string(b[i].length) + " tags " + std::to_string(a[i].tags) + "/" +
                   std::to_string(b[i].tags) + " flags " + std::to_string(a[i].flags) + "/" +
                   std::to_string(b[i].flags);
    // Only the ill-formed bit of the document record is compared, because other bits of record 0
    // are not checked here.
    uint32_t f1 = doc.GetRecord(0).flagsLevel & CXMLDocument::kRecIllFormedDoc;
    uint32_t f2 = fresh.GetRecord(0).flagsLevel & CXMLDocument::kRecIllFormedDoc;
    if (f1 != f2) return "document ill-formed flag differs";
    return std::string();
}

}  // namespace kzxmlcheck

#endif  // KZ_TESTS_PORTABLE_TEST_XML_RECORD_CHECK_H
