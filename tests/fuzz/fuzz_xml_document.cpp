// libFuzzer target: parses arbitrary bytes, then navigates and edits with
// the rest of the input, checking after every step that each record is
// exact and, while the document has only seen edits that keep it
// well-formed, that the index equals the one a fresh parse builds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime_data/xml_document.h"
#include "tests/portable/test_xml_record_check.h"

namespace {

// Runs the record check first and compares with a fresh parse only when that passes, so the first
// failure found is the one reported. It aborts with the step number and the document text so
// libFuzzer keeps the input as a crash.
void Check(const CXMLDocument& doc, bool compareWithFresh, int step) {
    std::string e = kzxmlcheck::CheckRecords(doc);
    if (e.empty() && compareWithFresh) e = kzxmlcheck::SameAsFreshParse(doc);
    if (!e.empty()) {
        std::fprintf(stderr, "record check failed after step %d: %s\ntext: [%s]\n", step,
                     e.c_str(), doc.GetDocumentText().c_str());
        std::abort();
    }
    // The cursor always names live records.
    if ((doc.GetMainPos() && !doc.IsLivePos(doc.GetMainPos())) ||
        (doc.GetChildPos() && !doc.IsLivePos(doc.GetChildPos())) ||
        (doc.GetParentPos() && !doc.IsLivePos(doc.GetParentPos()))) {
        std::fprintf(stderr, "cursor names a dead record after step %d\n", step);
        std::abort();
    }
}

// The fixed names give the path and edit calls tags that can already exist in the text. "A"
// differs from "a" only in case, which matters when kDocIgnoreCase was set. SomeName picks by
// index 0 to 7, one per entry.
const char* const kNames[] = {"a", "b", "item", "r", "*", "", "A", "x:y"};

std::string SomeName(FuzzedDataProvider& in) {
    // Half the time a fixed name, otherwise up to 12 arbitrary bytes.
    if (in.ConsumeBool()) return kNames[in.ConsumeIntegralInRange<size_t>(0, 7)];
    return in.ConsumeRandomLengthString(12);
}

std::string SomePath(FuzzedDataProvider& in) {
    // Cases 0 to 4 build well-shaped paths, for example "//item", "/a/b", "r[2]", "a[@b='x']" or
    // "a[b]". Case 5 feeds raw bytes to the path parser.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return "//" + SomeName(in);
    case 1: return "/" + SomeName(in) + "/" + SomeName(in);
    case 2: return SomeName(in) + "[" + std::to_string(in.ConsumeIntegralInRange(0, 4)) + "]";
    case 3: return SomeName(in) + "[@" + SomeName(in) + "='" + SomeName(in) + "']";
    case 4: return SomeName(in) + "[" + SomeName(in) + "]";
    default: return in.ConsumeRandomLengthString(24);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    CXMLDocument doc;
    // The case flag must be set before Parse so that name comparisons during the parse already use
    // it.
    if (in.ConsumeBool()) doc.SetDocFlags(CXMLDocument::kDocIgnoreCase);
    std::string text = in.ConsumeRandomLengthString(4096);
    doc.Parse(text);
    // A fresh parse of the same text always builds the same index.
    Check(doc, true, 0);
    // Only text that parsed well-formed is compared with fresh parses later, since ill-formed text
    // may be recovered differently.
    bool oracle = doc.IsWellFormed();

    // At most 32 steps, and the loop stops early once the input is used up.
    for (int step = 1; step <= 32 && in.remaining_bytes() > 0; ++step) {
        // This snapshot lets the insertion case tell whether a failed InsertMarkup still changed
        // the text.
        const std::string before = doc.GetDocumentText();
        // Keeps only the bits defined by the SetData, AddElement, InsertMarkup and EscapeText flag
        // enum.
        int flags = in.ConsumeIntegral<int>() & (1 | 2 | 8 | 0x100 | 0x1000 | 0x2000);
        int pos = in.ConsumeBool() ? doc.GetMainPos() : doc.GetChildPos();
        // One time in sixteen pos is an arbitrary integer, which can be negative, out of range or
        // a deleted record.
        if (in.ConsumeIntegralInRange(0, 15) == 0) pos = in.ConsumeIntegral<int>();
        // Op 24 has no case of its own and lands in the default branch with op 13.
        int op = in.ConsumeIntegralInRange(0, 24);
        // KZ_XML_FUZZ_TRACE=1 prints every step of a reproducer.
        static const bool trace = std::getenv("KZ_XML_FUZZ_TRACE") != nullptr;
        if (trace)
            std::fprintf(stderr, "step %d op %d pos %d flags %#x cursor %d/%d/%d node %d\n", step, op,
                         pos, flags, doc.GetParentPos(), doc.GetMainPos(), doc.GetChildPos(),
                         doc.GetNodeType());
        switch (op) {
        case 0: doc.FindElement(SomePath(in)); break;
        case 1: doc.FindChildElement(SomePath(in)); break;
        case 2: doc.EnterElement(); break;
        case 3: doc.LeaveElement(); break;
        case 4: doc.ResetPosition(); break;
        case 5: doc.FindNode(in.ConsumeIntegral<int>()); break;
        case 6: doc.GetTagName(); doc.GetData(pos); doc.GetElementPath(pos); break;
        case 7: doc.GetAttribute(pos, SomeName(in)); doc.GetAttributeName(in.ConsumeIntegralInRange(0, 4)); break;
        case 8: doc.SetData(pos, in.ConsumeRandomLengthString(32), flags); break;
        case 9: doc.SetAttribute(pos, SomeName(in), in.ConsumeRandomLengthString(16)); break;
        case 10: doc.RemoveAttribute(pos, SomeName(in)); break;
        case 11: doc.AddElement(SomeName(in), in.ConsumeRandomLengthString(16), flags); break;
        case 12: doc.RemoveElement(); break;
        case 13:
        default: {
            // Op 13 inserts up to 64 raw bytes; other ops inserting here use an empty element such
            // as "<item/>".
            std::string markup = op == 13 ? in.ConsumeRandomLengthString(64)
                                          : "<" + SomeName(in) + "/>";
            bool ok = doc.InsertMarkup(markup, flags);
            // An ill-formed fragment is written all the same; the document
            // is then ill-formed and a fresh parse may recover differently.
            if (!ok && doc.GetDocumentText() != before) oracle = false;
           
            break;
        }
        case 14: doc.GetElementMarkup(pos); break;
        case 15: doc.SavePosition(SomeName(in)); break;
        case 16: doc.RestorePosition(SomeName(in)); break;
        case 17: {
            std::string s = in.ConsumeRandomLengthString(32);
            // Only kEscapeQuotes is passed, because kWithRefs keeps existing references, so input
            // such as "&amp;" would not come back unchanged.
            std::string u = CXMLDocument::UnescapeText(CXMLDocument::EscapeText(s, flags & 0x100));
            if (u != s) {
                std::fprintf(stderr, "escape round trip failed\n");
                std::abort();
            }
            // The full flag set is run only to check that it does not crash.
            CXMLDocument::EscapeText(s, flags);
            break;
        }
        case 18: doc.ResetChildPosition(); break;
        case 19: doc.FindElement(); break;
        case 20: doc.FindChildElement(); break;
        case 21: {
            // Re-parse the edited text: the index is rebuilt from scratch.
            doc.Parse(std::string(doc.GetDocumentText()));
            oracle = doc.IsWellFormed();
            break;
        }
        // With the main position, SetData acts on the current node when the cursor stands on one.
        case 22: doc.SetData(doc.GetMainPos(), in.ConsumeRandomLengthString(16), flags); break;
        // Forces kWithNoLines and an empty value.
        case 23: doc.AddElement(SomeName(in), {}, flags | 2); break;
        }
        if (trace) {
            std::string t;
            // Bytes outside printable ASCII are shown as \xNN, so each trace line stays readable.
            for (unsigned char c : doc.GetDocumentText()) {
                if (c >= 0x20 && c < 0x7F) t += char(c);
                else { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); t += b; }
            }
            std::fprintf(stderr, "  text now: [%s] wf=%d oracle=%d\n", t.c_str(), int(doc.IsWellFormed()), int(oracle));
        }
        Check(doc, oracle, step);
    }
    return 0;
}
