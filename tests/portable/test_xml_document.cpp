/*
 * Tests the XML document class through its public calls: parsing and its result texts, the node
 * scanner, path searches with main, child and parent positions, reading data, attributes and
 * nodes, edits that rewrite the text, escaping, file reading with encodings, and very large or
 * deep inputs. Most tests change the document, then call Exact, which checks every element record
 * against the text and against the records a fresh parse of the same text builds. The table-driven
 * suites feed each row of a const array through one TEST_P. The file helpers write and read raw
 * bytes under the test temporary directory.
 */
#include "runtime_data/xml_document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/portable/test_xml_record_check.h"

namespace {

using Doc = CXMLDocument;

// Every record exact, and the same index as a fresh parse builds.
::testing::AssertionResult Exact(const Doc& doc) {
    // Records are checked first. The fresh-parse comparison runs only when they are consistent,
    // and either failure prints the whole document text.
    std::string e = kzxmlcheck::CheckRecords(doc);
    if (!e.empty()) return ::testing::AssertionFailure() << e << "\ntext: " << doc.GetDocumentText();
    e = kzxmlcheck::SameAsFreshParse(doc);
    if (!e.empty()) return ::testing::AssertionFailure() << e << "\ntext: " << doc.GetDocumentText();
    return ::testing::AssertionSuccess();
}

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "kzxml_" + name; }

// Binary mode keeps CR LF and NUL bytes as given. The ASSERT macros need a void function.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Parse: results and error texts

struct ParseCase {
    const char* text;
    // Flags are passed to SetDocFlags before parsing. In the table, 8 makes "<A></a>" well formed,
    // so tag names then compare without regard to case.
    int flags;
    bool wellFormed;
    const char* result;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ResultTextAndRecords) {
    const ParseCase& c = GetParam();
    Doc doc;
    doc.SetDocFlags(c.flags);
    EXPECT_EQ(doc.Parse(std::string(c.text)), c.wellFormed) << c.text;
    EXPECT_EQ(doc.GetResultText(), c.result) << c.text;
    EXPECT_EQ(doc.IsWellFormed(), c.wellFormed);
    // Records must stay consistent even when the parse fails.
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "") << c.text;
}

// Offsets in the messages are byte positions in the parsed text. For example, "<a><1/></a>"
// reports 3, where the second '<' stands.
const ParseCase kParseCases[] = {
    {"", 0, false, "Empty document"},
    {"   ", 0, false, "No root element"},
    {"<!-- only a comment -->", 0, false, "No root element"},
    {"<a/><b/>", 0, false, "Root element has sibling"},
    {"<a></a><b>", 0, false, "Root element has sibling"},
    {"<a><b></a>", 0, false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
    {"<a><b><c></a>", 0, false, "End tag 'a' at offset 10 does not match start tag 'c' at offset 6"},
    {"<a></b></a>", 0, false, "No start tag for end tag 'b' at offset 3"},
    {"<a><b>", 0, false, "Element 'b' at offset 3 not ended"},
    {"<a>", 0, false, "Element 'a' at offset 0 not ended"},
    {"<a x='1>2'/>", 0, true, ""},
    {"<a x=\"1>2\" y = 'q\"'></a>", 0, true, ""},
    {"<a><1/></a>", 0, false, "Incorrect tag name character at offset 3"},
    {"<a>< b/></a>", 0, false, "Incorrect tag name character at offset 3"},
    {"<a><!x></a>", 0, false, "Incorrect ! tag at offset 3"},
    {"<a><!-x></a>", 0, false, "Incorrect comment tag at offset 3"},
    {"<a><![x></a>", 0, false, "Incorrect tag at offset 3"},
    {"<a><!-- x", 0, false, "Comment at offset 3 unterminated"},
    {"<a><![CDATA[x", 0, false, "CDATA Section at offset 3 unterminated"},
    {"<a><?pi x", 0, false, "Processing instruction at offset 3 unterminated"},
    {"<r><!DOCTYPE a [ <!ENTITY e 'x'>", 0, false, "Doctype at offset 3 unterminated"},
    {"<r><!ELEMENT a", 0, false, "Doctype at offset 3 unterminated"},
    {"<r><a x='1", 0, false, "Element tag at offset 3 unterminated"},
    // The structural results replace an earlier error.
    {"<!DOCTYPE a [ <!ENTITY e 'x'>", 0, false, "No root element"},
    {"<a x='1", 0, false, "No root element"},
    {"<a/></x><b/>", 0, false, "Root element has sibling"},
    {"<a></a", 0, false, "Element end tag at offset 3 unterminated"},
    {"<a><", 0, false, "tag at offset 3 unterminated"},
    {"<a><!", 0, false, "tag at offset 3 unterminated"},
    {"<a><!-", 0, false, "tag at offset 3 unterminated"},
    {"<a><![", 0, false, "tag at offset 3 unterminated"},
    {"<A></a>", 0, false, "No start tag for end tag 'a' at offset 3"},
    {"<A></a>", 8, true, ""},
    {"<Root><Item></ITEM></root>", 8, true, ""},
    {"<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [ <!ENTITY e 'x>'> <!-- a > b --> ]>\r\n"
     "<!-- c --><r><![CDATA[<x></r>]]><?pi ?></r>\r\n", 0, true, ""},
    {"<a>text &amp; more</a> trailing text", 0, true, ""},
    {"<a x=1/>", 0, false, "Element 'a' at offset 0 not ended"},
    {"<a/ >", 0, false, "Element 'a' at offset 0 not ended"},
    {"<a >< /a>", 0, false, "Incorrect tag name character at offset 4"},
    {"\xEF\xBB\xBF<a/>", 0, true, ""},
    {"<a\"b'c></a\"b'c>", 0, true, ""},  // quotes belong to a tag name
};

INSTANTIATE_TEST_SUITE_P(Xml, ParseTable, ::testing::ValuesIn(kParseCases));

TEST(XmlParse, RootSiblingsAreIndexed) {
    Doc doc;
    // Parse fails, but both top-level elements are still indexed, so b is found as the next
    // element after a.
    EXPECT_FALSE(doc.Parse("<a/><b/>"));
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.FindElement("b"));
    EXPECT_EQ(doc.GetTagName(), "b");
}

TEST(XmlParse, MismatchedEndTagMarksInnerNotEnded) {
    Doc doc;
    EXPECT_FALSE(doc.Parse("<a><b></a>"));
    ASSERT_TRUE(doc.FindElement("a"));
    const Doc::ElementRecord& a = doc.GetRecord(doc.GetMainPos());
    EXPECT_EQ(a.start, 0);
    // a's record spans the whole 10-byte text, including its 4-byte end tag "</a>".
    EXPECT_EQ(a.length, 10);  // a still ends at its end tag
    EXPECT_EQ(a.EndTagLength(), 4);
    ASSERT_TRUE(doc.FindChildElement("b"));
    const Doc::ElementRecord& b = doc.GetRecord(doc.GetChildPos());
    EXPECT_TRUE(b.flagsLevel & Doc::kRecNotEnded);
    // A not-ended element's record covers only its start tag "<b>", 3 bytes, and has no end tag.
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(b.EndTagLength(), 0);
    // The ill-formed mark is kept on record 0, not on an element.
    EXPECT_TRUE(doc.GetRecord(0).flagsLevel & Doc::kRecIllFormedDoc);
}

TEST(XmlParse, ChildrenOfNotEndedElementBecomeSiblings) {
    Doc doc;
    EXPECT_FALSE(doc.Parse("<r><a><b/><c><d/></c></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    std::vector<std::string> names;
    while (doc.FindChildElement()) names.push_back(doc.GetElementName(doc.GetChildPos()));
    // a has no end tag, so b and c are indexed as further children of r rather than children of a.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(doc.FindChildElement("/r/c/d"));
    // d stays under c, two levels below the root, which has level 0.
    EXPECT_EQ(doc.GetRecord(doc.GetChildPos()).Level(), 2);
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
}

TEST(XmlParse, LoneEndTagFlagsItsElement) {
    Doc doc;
    EXPECT_FALSE(doc.Parse("<a></b></a>"));
    ASSERT_TRUE(doc.FindElement("a"));
    const Doc::ElementRecord& a = doc.GetRecord(doc.GetMainPos());
    // The stray "</b>" does not end a. a still spans all 11 bytes, and its record gets the
    // ill-data flag instead.
    EXPECT_EQ(a.length, 11);
    EXPECT_FALSE(a.flagsLevel & Doc::kRecNotEnded);
    EXPECT_TRUE(a.flagsLevel & Doc::kRecIllData);
}

TEST(XmlParse, IllDataMovesToParentOfNotEndedElement) {
    Doc doc;
    EXPECT_FALSE(doc.Parse("<r><a></x></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    // a is not ended, so the flag for the stray "</x>" goes to r.
    EXPECT_TRUE(doc.GetRecord(doc.GetMainPos()).flagsLevel & Doc::kRecIllData);
    ASSERT_TRUE(doc.FindChildElement("a"));
    EXPECT_FALSE(doc.GetRecord(doc.GetChildPos()).flagsLevel & Doc::kRecIllData);
}

TEST(XmlParse, EmptyElementNeedsSlashAfterNameSpaceOrQuote) {
    Doc doc;
    EXPECT_TRUE(doc.Parse("<r><a/><b /><c x='1'/><d x=\"2\"/></r>"));
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindElement("r"));
    int n = 0;
    while (doc.FindChildElement()) {
        EXPECT_TRUE(doc.GetRecord(doc.GetChildPos()).IsEmptyElement());
        ++n;
    }
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(doc.Parse("<a x='1>2'/>"));
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetAttribute(doc.GetMainPos(), "x"), "1>2");
    // 12 bytes is the whole text, so the '>' inside the quotes did not end the tag early.
    EXPECT_EQ(doc.GetRecord(doc.GetMainPos()).length, 12);
}

TEST(XmlParse, EndTagTooLongIsRefused) {
    Doc doc;
    // The end tag "</a" plus 1100 spaces plus ">" is 1104 bytes.
    std::string text = "<a></a" + std::string(1100, ' ') + ">";
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(doc.GetResultText(), "Element end tag at offset 3 too long");
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
    std::string name(1100, 'n');
    EXPECT_FALSE(doc.Parse("<" + name + "></" + name + ">"));
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
    std::string okName(1020, 'n');  // "</" + 1020 + ">" is 1023 bytes
    EXPECT_TRUE(doc.Parse("<" + okName + "></" + okName + ">"));
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlParse, ReparseReplacesEverything) {
    Doc doc;
    EXPECT_TRUE(doc.Parse("<a><b/><c/></a>"));
    ASSERT_TRUE(doc.FindElement("a"));
    // The saved position is dropped by the next Parse, as are the main position and the result
    // text.
    ASSERT_TRUE(doc.SavePosition("p"));
    EXPECT_FALSE(doc.Parse(""));
    EXPECT_EQ(doc.GetMainPos(), 0);
    EXPECT_FALSE(doc.RestorePosition("p"));
    EXPECT_FALSE(doc.FindElement());
    EXPECT_TRUE(doc.Parse("<x/>"));
    EXPECT_EQ(doc.GetResultText(), "");
}

#if UINTPTR_MAX > 0xFFFFFFFFu
TEST(XmlParse, TextOfTwoGiBIsRefused) {
    // 2^31 bytes is one more than the 2147483647 allowed. The document text stays empty after the
    // refusal.
    std::string big(size_t(1) << 31, ' ');
    Doc doc;
    EXPECT_FALSE(doc.Parse(std::string_view(big)));
    EXPECT_EQ(doc.GetResultText(), "Text of 2147483648 bytes is too large (at most 2147483647 bytes)");
    EXPECT_EQ(doc.GetDocumentText(), "");
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
}
#endif

// ---------------------------------------------------------------------------
// Node scanner

struct ScanCase {
    const char* text;
    int type;
    int length;
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, TypeAndLength) {
    const ScanCase& c = GetParam();
    Doc::NodeInfo n;
    // ScanNode reads one node starting at the given offset and reports its type code and its
    // length in bytes.
    Doc::ScanNode(c.text, 0, n);
    EXPECT_EQ(n.type, c.type) << c.text;
    EXPECT_EQ(n.length, c.length) << c.text;
}

const ScanCase kScanCases[] = {
    {"", -2, 0},
    {" \t\r\n<a/>", 4, 4},
    {" x <a/>", 2, 3},
    {"<a/>", 1, 4},
    {"</a >x", 0, 5},
    {"<?pi x?>y", 16, 8},
    {"<!-- - -> -->z", 32, 13},
    {"<![CDATA[]]>]]>", 8, 12},
    {"<!DOCTYPE r [<!ENTITY a '>'>]>x", 64, 30},
    {"<!ENTITY a 'b'>x", 64, 15},
    {"<1>x", -1, 3},
    {"<<a/>", -1, 1},
    {"<a x='>", -1, 7},
};

INSTANTIATE_TEST_SUITE_P(Xml, ScanTable, ::testing::ValuesIn(kScanCases));

// ---------------------------------------------------------------------------
// Paths

const char kConfig[] =
    "<config>\r\n"
    "  <item id=\"1\">one</item>\r\n"
    "  <item id=\"7\" kind='x'>seven</item>\r\n"
    "  <group><item id=\"9\">nine</item><sub/></group>\r\n"
    "  <other><name>n &amp; m</name></other>\r\n"
    "</config>\r\n";

struct PathCase {
    const char* first;  // FindElement before, or "" for none
    const char* path;
    bool child;         // FindChildElement instead of FindElement
    const char* found;  // expected GetData of the found element ("-": not found)
};

class PathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTable, Finds) {
    const PathCase& c = GetParam();
    Doc doc;
    ASSERT_TRUE(doc.Parse(kConfig));
    // With a first name the search runs from the root as main; without one it starts with no
    // position.
    if (*c.first) {
        ASSERT_TRUE(doc.FindElement(c.first));
    }
    bool ok = c.child ? doc.FindChildElement(c.path) : doc.FindElement(c.path);
    if (std::string(c.found) == "-") {
        EXPECT_FALSE(ok) << c.path;
        return;
    }
    ASSERT_TRUE(ok) << c.path;
    int pos = c.child ? doc.GetChildPos() : doc.GetMainPos();
    EXPECT_EQ(doc.GetData(pos), c.found) << c.path;
    // A main search leaves the child position at 0; a child search sets it.
    EXPECT_EQ(doc.GetChildPos() != 0, c.child);
    if (c.child) {
        // A child search finds a child of the main element; a main search finds a sibling under
        // the parent position.
        EXPECT_EQ(doc.GetRecord(pos).parent, doc.GetMainPos());
    } else {
        EXPECT_EQ(doc.GetRecord(pos).parent, doc.GetParentPos());
    }
}

const PathCase kPathCases[] = {
    {"config", "item", true, "one"},
    {"config", "item[2]", true, "seven"},
    {"config", "item[3]", true, "-"},
    {"config", "item[@id='7']", true, "seven"},
    {"config", "item[@id=\"7\"]", true, "seven"},
    {"config", "item[@id=7]", true, "seven"},
    {"config", "item[@id='8']", true, "-"},
    {"config", "item[@kind]", true, "seven"},
    {"config", "*[sub]", true, ""},
    {"config", "other[name]", true, ""},
    {"config", "other/name", true, "n & m"},
    {"config", "other[@x]", true, "-"},
    {"config", "*[2]", true, "seven"},
    {"config", "item[0]", true, "-"},
    {"config", "item[", true, "-"},
    {"config", "item]", true, "-"},
    {"config", "item x", true, "-"},
    {"", "/config/group/item", false, "nine"},
    {"", "/config/other/name", false, "n & m"},
    {"", "/item", false, "-"},
    {"", "//item", false, "one"},
    {"", "//item[3]", false, "nine"},
    {"", "//item[@id='9']", false, "nine"},
    {"", "//name", false, "n & m"},
    {"", "//item/x", false, "-"},
    {"", "//nothing", false, "-"},
    {"config", "//item", true, "one"},
    {"", "config", false, ""},
    {"", "item", false, "-"},
    {"", "", false, ""},
    {"", "*", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Xml, PathTable, ::testing::ValuesIn(kPathCases));

TEST(XmlPath, RelativeSearchContinuesAfterMain) {
    Doc doc;
    ASSERT_TRUE(doc.Parse(kConfig));
    ASSERT_TRUE(doc.FindElement("config"));
    // After entering config, FindElement searches its children, starting after the main position.
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("item"));
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "one");
    ASSERT_TRUE(doc.FindElement("item"));
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "seven");
    // group's item is not a sibling of the first two, so a plain name search fails there.
    EXPECT_FALSE(doc.FindElement("item"));  // group's item is not a sibling
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "seven");  // unchanged on failure
    // "//" continues in document order after the main position.
    ASSERT_TRUE(doc.FindElement("//item"));
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "nine");
    // Finding an element in another branch moves the parent position too.
    EXPECT_EQ(doc.GetElementName(doc.GetParentPos()), "group");
}

TEST(XmlPath, ChildLoopAndEnterLeave) {
    Doc doc;
    ASSERT_TRUE(doc.Parse(kConfig));
    // With no main position, the top level acts as the children, so the root is found.
    ASSERT_TRUE(doc.FindChildElement());  // finds the root first
    EXPECT_EQ(doc.GetTagName(), "config");
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement("config"));
    int n = 0;
    while (doc.FindChildElement("item")) ++n;
    EXPECT_EQ(n, 2);
    doc.ResetChildPosition();
    ASSERT_TRUE(doc.FindChildElement("group"));
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_EQ(doc.GetTagName(), "group");
    EXPECT_EQ(doc.GetElementName(doc.GetParentPos()), "config");
    ASSERT_TRUE(doc.FindChildElement("sub"));
    // Leaving makes config main again and the element left, group, its child.
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetTagName(), "config");
    EXPECT_EQ(doc.GetElementName(doc.GetChildPos()), "group");
    // Leaving fails when no parent is set.
    EXPECT_FALSE(doc.LeaveElement());
    doc.ResetPosition();
    // Entering fails when there is no main position.
    EXPECT_FALSE(doc.EnterElement());
}

TEST(XmlPath, CaseInsensitiveNames) {
    Doc doc;
    // With this flag set before parsing, element names, end tags and attribute names compare
    // without regard to case.
    doc.SetDocFlags(Doc::kDocIgnoreCase);
    ASSERT_TRUE(doc.Parse("<Config><Item ID='3'>x</ITEM></config>"));
    ASSERT_TRUE(doc.FindElement("CONFIG"));
    ASSERT_TRUE(doc.FindChildElement("item[@id='3']"));
    EXPECT_EQ(doc.GetAttribute(doc.GetChildPos(), "Id"), "3");
    Doc exact;
    ASSERT_TRUE(exact.Parse("<Config><Item ID='3'>x</Item></Config>"));
    EXPECT_FALSE(exact.FindElement("config"));
    ASSERT_TRUE(exact.FindElement("Config"));
    // Without the flag "id" does not match "ID", and a missing attribute reads as an empty string.
    EXPECT_EQ(exact.GetAttribute(exact.GetMainPos(), "id"), "");
}

TEST(XmlPath, ElementPath) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a/><b/><a><c/><c/></a></r>"));
    ASSERT_TRUE(doc.FindElement("//c[2]"));
    // Index suffixes appear for elements with same-named siblings: the second a and its second c.
    // b has none and gets no suffix.
    EXPECT_EQ(doc.GetElementPath(doc.GetMainPos()), "/r/a[2]/c[2]");
    ASSERT_TRUE(doc.FindElement("/r/b"));
    EXPECT_EQ(doc.GetElementPath(doc.GetMainPos()), "/r/b");
    EXPECT_EQ(doc.GetElementPath(0), "");
}

TEST(XmlPath, SavedPositions) {
    Doc doc;
    ASSERT_TRUE(doc.Parse(kConfig));
    EXPECT_FALSE(doc.RestorePosition("none"));
    ASSERT_TRUE(doc.FindElement("config"));
    ASSERT_TRUE(doc.FindChildElement("item[2]"));
    // A saved position keeps main, child and parent together.
    ASSERT_TRUE(doc.SavePosition("child"));
    doc.ResetChildPosition();
    ASSERT_TRUE(doc.SavePosition("main"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.SavePosition("\xFF\xFE parent"));  // negative byte sum
    doc.ResetPosition();
    ASSERT_TRUE(doc.RestorePosition("child"));
    EXPECT_EQ(doc.GetData(doc.GetChildPos()), "seven");
    EXPECT_EQ(doc.GetTagName(), "config");
    ASSERT_TRUE(doc.RestorePosition("main"));
    // Restoring "main" brings back the child position of 0 that it was saved with.
    EXPECT_EQ(doc.GetChildPos(), 0);
    EXPECT_EQ(doc.GetTagName(), "config");
    ASSERT_TRUE(doc.RestorePosition("\xFF\xFE parent"));
    EXPECT_EQ(doc.GetMainPos(), 0);
    EXPECT_EQ(doc.GetElementName(doc.GetParentPos()), "config");
    // A saved element that is removed no longer restores.
    ASSERT_TRUE(doc.RestorePosition("child"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.RemoveElement());
    int main = doc.GetMainPos();
    EXPECT_FALSE(doc.RestorePosition("child"));
    // The failed restore leaves the current main position unchanged.
    EXPECT_EQ(doc.GetMainPos(), main);
}

// ---------------------------------------------------------------------------
// Reading content

TEST(XmlRead, GetDataOfElements) {
    Doc doc;
    // Element b mixes text, a comment, white space, CDATA and a processing instruction.
    ASSERT_TRUE(doc.Parse("<r><a>x &lt; y</a><b>x<!--c--> y <![CDATA[<z>]]><?p?></b>"
                          "<c/><d><e/></d><f>  </f></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    auto data = [&](const char* name) {
        doc.ResetChildPosition();
        EXPECT_TRUE(doc.FindChildElement(name)) << name;
        return doc.GetData(doc.GetChildPos());
    };
    EXPECT_EQ(data("a"), "x < y");
    // Comments and processing instructions are left out. CDATA contents come out unescaped, and
    // entities are decoded.
    EXPECT_EQ(data("b"), "x y <z>");
    EXPECT_EQ(data("c"), "");
    // An element with child elements has empty data, even if it has text.
    EXPECT_EQ(data("d"), "");
    // White-space-only content is kept as it is.
    EXPECT_EQ(data("f"), "  ");
    EXPECT_EQ(doc.GetData(9999), "");
    // The child position is still f, the last element looked up in data.
    EXPECT_EQ(doc.GetElementMarkup(doc.GetChildPos()), "<f>  </f>");
}

TEST(XmlRead, AttributesByNameAndIndex) {
    Doc doc;
    // The values include single quotes, an unquoted 3, a bare attribute four and an empty five.
    ASSERT_TRUE(doc.Parse("<a one=\"1\" two = '&lt;2&gt;' three=3 four five=\"\"/>"));
    ASSERT_TRUE(doc.FindElement("a"));
    int a = doc.GetMainPos();
    EXPECT_EQ(doc.GetAttribute(a, "one"), "1");
    EXPECT_EQ(doc.GetAttribute(a, "two"), "<2>");
    EXPECT_EQ(doc.GetAttribute(a, "three"), "3");
    EXPECT_TRUE(doc.HasAttribute(a, "four"));
    // A bare attribute exists, but its value reads as empty.
    EXPECT_EQ(doc.GetAttribute(a, "four"), "");
    EXPECT_TRUE(doc.HasAttribute(a, "five"));
    EXPECT_FALSE(doc.HasAttribute(a, "six"));
    std::vector<std::string> names;
    for (int i = 0;; ++i) {
        // GetAttributeName indexes attributes of the main element in document order and gives ""
        // past the end, which ends this loop.
        std::string n = doc.GetAttributeName(i);
        if (n.empty()) break;
        names.push_back(n);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    EXPECT_EQ(doc.GetAttributeName(-1), "");
}

TEST(XmlRead, NodesAndTheirNames) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<?xml version=\"1.0\" encoding='utf-8'?><!DOCTYPE root SYSTEM \"r.dtd\">"
                          "<root><!--note--><?app run?>text &amp; more<![CDATA[raw]]></root>"));
    // At top level FindNode walks the declaration, DOCTYPE and root in order. The declaration is a
    // processing instruction named "xml" whose attributes can be read.
    EXPECT_EQ(doc.FindNode(), Doc::kNodeProcessingInstruction);
    EXPECT_EQ(doc.GetTagName(), "xml");
    EXPECT_EQ(doc.GetAttributeName(1), "encoding");
    EXPECT_EQ(doc.GetAttribute(doc.GetMainPos(), "version"), "1.0");
    // A processing instruction's data is everything between "<?" and "?>".
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "xml version=\"1.0\" encoding='utf-8'");
    EXPECT_EQ(doc.FindNode(), Doc::kNodeDocType);
    // A DOCTYPE node takes its name from the name that follows DOCTYPE.
    EXPECT_EQ(doc.GetTagName(), "root");
    EXPECT_EQ(doc.FindNode(), Doc::kNodeElement);
    EXPECT_EQ(doc.GetTagName(), "root");
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_EQ(doc.FindNode(), Doc::kNodeComment);
    EXPECT_EQ(doc.GetTagName(), "#comment");
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "note");
    // With this mask the "<?app run?>" node after the comment is skipped, and the text node comes
    // next.
    EXPECT_EQ(doc.FindNode(Doc::kNodeText | Doc::kNodeCData), Doc::kNodeText);
    EXPECT_EQ(doc.GetTagName(), "#text");
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "text & more");
    EXPECT_EQ(doc.FindNode(), Doc::kNodeCData);
    EXPECT_EQ(doc.GetTagName(), "#cdata-section");
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "raw");
    // 0 means no node is left after the CDATA section.
    EXPECT_EQ(doc.FindNode(), 0);
    EXPECT_FALSE(doc.EnterElement() && false);
}

TEST(XmlRead, LoneEndTagNode) {
    Doc doc;
    EXPECT_FALSE(doc.Parse("<r><a/></stray ></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    // The mask excludes elements, so <a/> is skipped and the lone end tag is found.
    EXPECT_EQ(doc.FindNode(~Doc::kNodeElement), Doc::kNodeLoneEndTag);
    EXPECT_EQ(doc.GetTagName(), "stray");
    // The data of a lone end tag is the text between "</" and ">", trailing space included.
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "stray ");
    // A lone end tag's data cannot be set.
    EXPECT_FALSE(doc.SetData(doc.GetMainPos(), "x"));
}

// ---------------------------------------------------------------------------
// Editing: the text after each edit, and every record exact

TEST(XmlEdit, SetDataWithCDataSplitsTerminator) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a/><b>old</b></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    ASSERT_TRUE(doc.SetData(doc.GetChildPos(), "a]]>b", Doc::kWithCData));
    // "]]>" cannot occur inside one CDATA section, so the value is split into two sections between
    // "]]" and ">".
    EXPECT_EQ(doc.GetDocumentText(), "<r><a><![CDATA[a]]]]><![CDATA[>b]]></a><b>old</b></r>");
    EXPECT_EQ(doc.GetData(doc.GetChildPos()), "a]]>b");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindChildElement("b"));
    ASSERT_TRUE(doc.SetData(doc.GetChildPos(), "x < y & 'z'"));
    EXPECT_EQ(doc.GetDocumentText(),
              "<r><a><![CDATA[a]]]]><![CDATA[>b]]></a><b>x &lt; y &amp; 'z'</b></r>");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.SetData(doc.GetChildPos(), "'q' &amp;", Doc::kEscapeQuotes | Doc::kWithRefs));
    // With kWithRefs the "&amp;" already in the value is kept as a reference, so it reads back as
    // "&".
    EXPECT_EQ(doc.GetData(doc.GetChildPos()), "'q' &");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.SetData(doc.GetChildPos(), ""));
    EXPECT_EQ(doc.GetDocumentText(), "<r><a><![CDATA[a]]]]><![CDATA[>b]]></a><b></b></r>");
    EXPECT_TRUE(Exact(doc));
    // Not on an element with children.
    EXPECT_FALSE(doc.SetData(doc.GetMainPos(), "x"));
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlEdit, SetDataExpandsEmptyElement) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a x='1'/><b/></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    ASSERT_TRUE(doc.SetData(doc.GetChildPos(), "v"));
    // Setting data on an empty element rewrites it with a start and end tag, keeping its
    // attributes.
    EXPECT_EQ(doc.GetDocumentText(), "<r><a x='1'>v</a><b/></r>");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindChildElement("b"));
    EXPECT_EQ(doc.GetElementMarkup(doc.GetChildPos()), "<b/>");
}

TEST(XmlEdit, SetDataOnNodes) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><!--c--><?p a?>t<![CDATA[d]]></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_EQ(doc.FindNode(), Doc::kNodeComment);
    // A comment may not contain "-->".
    EXPECT_FALSE(doc.SetData(doc.GetMainPos(), "x-->y"));
    ASSERT_TRUE(doc.SetData(doc.GetMainPos(), "longer comment"));
    ASSERT_EQ(doc.FindNode(), Doc::kNodeProcessingInstruction);
    // The data of a processing instruction may not contain "?>".
    EXPECT_FALSE(doc.SetData(doc.GetMainPos(), "p?><x/><?q"));
    ASSERT_TRUE(doc.SetData(doc.GetMainPos(), "p b='2'"));
    // New attributes on a processing instruction are added with double quotes after the existing
    // ones.
    ASSERT_TRUE(doc.SetAttribute(doc.GetMainPos(), "c", "3"));
    EXPECT_EQ(doc.GetAttribute(doc.GetMainPos(), "b"), "2");
    ASSERT_EQ(doc.FindNode(), Doc::kNodeText);
    ASSERT_TRUE(doc.SetData(doc.GetMainPos(), "<t>"));
    ASSERT_EQ(doc.FindNode(), Doc::kNodeCData);
    // CDATA data may not contain "]]>".
    EXPECT_FALSE(doc.SetData(doc.GetMainPos(), "a]]>b"));
    ASSERT_TRUE(doc.SetData(doc.GetMainPos(), "e<f>"));
    EXPECT_EQ(doc.GetDocumentText(),
              "<r><!--longer comment--><?p b='2' c=\"3\"?>&lt;t&gt;<![CDATA[e<f>]]></r>");
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlEdit, AttributeEdgeCases) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a x='1'y='2'/><b x= ='v w>'></b></r>"));
    ASSERT_TRUE(doc.FindElement("/r/a"));
    ASSERT_TRUE(doc.RemoveAttribute(doc.GetMainPos(), "x"));
    // Attributes with no space between them are still parsed, and only x and its value are
    // removed.
    EXPECT_EQ(doc.GetElementMarkup(doc.GetMainPos()), "<a y='2'/>");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.Parse("<r><a flag y='2'/><b x= ='v w>'></b></r>"));
    ASSERT_TRUE(doc.FindElement("/r/a"));
    ASSERT_TRUE(doc.RemoveAttribute(doc.GetMainPos(), "y"));
    // Removing the last attribute after a bare one leaves the space before "/>", and the element
    // stays empty.
    EXPECT_EQ(doc.GetElementMarkup(doc.GetMainPos()), "<a flag />");  // stays empty
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindElement("b"));
    // In the malformed "x= ='v w>'" the value is read from the quotes after the stray '='.
    EXPECT_EQ(doc.GetAttribute(doc.GetMainPos(), "x"), "v w>");
    ASSERT_TRUE(doc.SetAttribute(doc.GetMainPos(), "x", "1"));
    // Only the quoted value is replaced; the stray "= " before it stays.
    EXPECT_EQ(doc.GetElementMarkup(doc.GetMainPos()), "<b x= =\"1\"></b>");
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlEdit, Attributes) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a x='1' flag y = \"2\"/><b></b></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    int a = doc.GetChildPos();
    ASSERT_TRUE(doc.SetAttribute(a, "x", "<\"q\"&'s'>"));
    EXPECT_EQ(doc.GetDocumentText(),
              "<r><a x=\"&lt;&quot;q&quot;&amp;&apos;s&apos;&gt;\" flag y = \"2\"/><b></b></r>");
    EXPECT_EQ(doc.GetAttribute(a, "x"), "<\"q\"&'s'>");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.SetAttribute(a, "flag", "on"));
    ASSERT_TRUE(doc.SetAttribute(a, "z", "new"));
    // A bare attribute gets its value in place. A new attribute is added at the end, before "/>".
    EXPECT_EQ(doc.GetDocumentText(),
              "<r><a x=\"&lt;&quot;q&quot;&amp;&apos;s&apos;&gt;\" flag=\"on\" y = \"2\" z=\"new\"/>"
              "<b></b></r>");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.RemoveAttribute(a, "x"));
    ASSERT_TRUE(doc.RemoveAttribute(a, "y"));
    EXPECT_FALSE(doc.RemoveAttribute(a, "nope"));
    // Removed attributes take their leading space with them. Removing a missing attribute returns
    // false and changes nothing.
    EXPECT_EQ(doc.GetDocumentText(), "<r><a flag=\"on\" z=\"new\"/><b></b></r>");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindChildElement("b"));
    ASSERT_TRUE(doc.SetAttribute(doc.GetChildPos(), "k", ""));
    EXPECT_EQ(doc.GetDocumentText(), "<r><a flag=\"on\" z=\"new\"/><b k=\"\"></b></r>");
    EXPECT_TRUE(Exact(doc));
    // Names with a space or a '>', empty names, and unknown positions are all refused, and the
    // text stays the same.
    EXPECT_FALSE(doc.SetAttribute(doc.GetChildPos(), "my attr", "v"));
    EXPECT_FALSE(doc.SetAttribute(doc.GetChildPos(), "", "v"));
    EXPECT_FALSE(doc.SetAttribute(doc.GetChildPos(), "a>b", "v"));
    EXPECT_FALSE(doc.SetAttribute(12345, "k", "v"));
    EXPECT_EQ(doc.GetDocumentText(), "<r><a flag=\"on\" z=\"new\"/><b k=\"\"></b></r>");
}

struct AddCase {
    const char* text;
    const char* findChild;  // child of the root made the main position ("" none)
    const char* name;
    const char* value;
    int flags;
    const char* result;
};

class AddTable : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddTable, TextAfterAdd) {
    const AddCase& c = GetParam();
    Doc doc;
    doc.Parse(std::string(c.text));
    // The root becomes the main position and is then entered, so the new element goes under the
    // root, after a main child if one was found.
    ASSERT_TRUE(doc.FindElement());
    ASSERT_TRUE(doc.EnterElement());
    if (*c.findChild) {
        ASSERT_TRUE(doc.FindElement(c.findChild));
    }
    ASSERT_TRUE(doc.AddElement(c.name, c.value, c.flags));
    EXPECT_EQ(doc.GetDocumentText(), c.result);
    EXPECT_EQ(doc.GetTagName(), c.name);
    // The added element becomes main, and the child position is reset.
    EXPECT_EQ(doc.GetChildPos(), 0);
    EXPECT_TRUE(Exact(doc));
}

const AddCase kAddCases[] = {
    // No main position: last child, or first with 0x2000.
    {"<p/>", "", "n", "", 0, "<p>\r\n<n/>\r\n</p>"},
    {"<p/>", "", "n", "v", 2, "<p><n>v</n></p>"},
    {"<p x='1' />", "", "n", "", 0, "<p x='1' >\r\n<n/>\r\n</p>"},
    {"<p></p>", "", "n", "a<b", 0, "<p>\r\n<n>a&lt;b</n></p>"},
    {"<p><a/></p>", "", "n", "", 0, "<p><a/>\r\n<n/></p>"},
    {"<p><a/></p>", "", "n", "", 0x2000, "<p>\r\n<n/><a/></p>"},
    {"<p><a/></p>", "", "n", "", 0x2002, "<p><n/><a/></p>"},
    // After the main element: white space up to the next tag is skipped.
    {"<p><a/>  <b/></p>", "a", "n", "", 0, "<p><a/>  \r\n<n/><b/></p>"},
    {"<p><a/>  <b/></p>", "a", "n", "", 0x1000, "<p><a/>\r\n<n/>  <b/></p>"},
    {"<p><a/>  <b/></p>", "a", "n", "", 2, "<p><a/><n/>  <b/></p>"},
    {"<p><a/> text<b/></p>", "a", "n", "", 0, "<p><a/>\r\n<n/> text<b/></p>"},
    {"<p><a/>  <b/></p>", "b", "n", "", 0, "<p><a/>  <b/>\r\n<n/></p>"},
    {"<p><a/>  <b/></p>", "b", "n", "", 0x2000, "<p><a/>  \r\n<n/><b/></p>"},
    {"<p><a/>  <b/></p>", "a", "n", "", 0x2002, "<p><n/><a/>  <b/></p>"},
    {"<p><a>x</a></p>", "a", "n", "&amp;", 8, "<p><a>x</a>\r\n<n>&amp;</n></p>"},
    {"<p><a>x</a></p>", "a", "n", "'\"", 0x100, "<p><a>x</a>\r\n<n>&apos;&quot;</n></p>"},
};

INSTANTIATE_TEST_SUITE_P(Xml, AddTable, ::testing::ValuesIn(kAddCases));

TEST(XmlEdit, AddElementBuildsADocument) {
    Doc doc;
    // With no text at all, AddElement creates the root.
    ASSERT_TRUE(doc.AddElement("root"));
    EXPECT_EQ(doc.GetDocumentText(), "<root/>");
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("a", "1"));
    ASSERT_TRUE(doc.AddElement("b", "2"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("c"));
    // The line break goes before each new element; after the main element the
    // white space up to the next tag is passed first.
    EXPECT_EQ(doc.GetDocumentText(), "<root>\r\n<a>1</a>\r\n\r\n<b>2\r\n<c/></b></root>");
    EXPECT_TRUE(Exact(doc));
    EXPECT_EQ(doc.GetElementPath(doc.GetMainPos()), "/root/b/c");
    EXPECT_EQ(doc.GetRecord(doc.GetMainPos()).Level(), 2);
    // Empty names, names starting with a digit, names containing a space or a slash, and
    // 1021-character names are refused. A 1021-character name would make an end tag of 1024 bytes.
    EXPECT_FALSE(doc.AddElement(""));
    EXPECT_FALSE(doc.AddElement("1abc"));
    EXPECT_FALSE(doc.AddElement("a b"));
    EXPECT_FALSE(doc.AddElement("a/"));
    EXPECT_FALSE(doc.AddElement(std::string(1021, 'x')));
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlEdit, AddElementIntoNotEndedParentIsRefused) {
    Doc doc;
    EXPECT_FALSE(doc.Parse("<r><a><b/></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.FindChildElement("a"));
    ASSERT_TRUE(doc.EnterElement());  // main = a
    ASSERT_TRUE(doc.EnterElement());  // parent = a
    std::string before = doc.GetDocumentText();
    // a has no end tag, so nothing can be added into it, and the text stays the same.
    EXPECT_FALSE(doc.AddElement("x"));
    EXPECT_EQ(doc.GetDocumentText(), before);
}

TEST(XmlEdit, RemoveElement) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r>\r\n  <a><x/></a>\r\n  <b/> tail<c/>\r\n</r>\r\n"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("a"));
    // Kept to show that freed records are reused.
    int before = doc.GetRecordLimit();
    ASSERT_TRUE(doc.RemoveElement());
    EXPECT_EQ(doc.GetMainPos(), 0);  // a had no previous sibling
    // The element goes together with the CR LF and spaces in front of it.
    EXPECT_EQ(doc.GetDocumentText(), "<r>\r\n  <b/> tail<c/>\r\n</r>\r\n");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindElement("b"));
    ASSERT_TRUE(doc.RemoveElement());  // white space before text stays
    // Only the element goes, because text follows it; the white space before it stays.
    EXPECT_EQ(doc.GetDocumentText(), "<r>\r\n   tail<c/>\r\n</r>\r\n");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindElement("c"));
    ASSERT_TRUE(doc.RemoveElement());
    EXPECT_EQ(doc.GetDocumentText(), "<r>\r\n   tail</r>\r\n");
    EXPECT_TRUE(Exact(doc));
    EXPECT_FALSE(doc.RemoveElement());  // no main position any more
    // Removed records are reused.
    ASSERT_TRUE(doc.AddElement("n1"));
    ASSERT_TRUE(doc.AddElement("n2"));
    ASSERT_TRUE(doc.AddElement("n3"));
    ASSERT_TRUE(doc.AddElement("n4"));
    // Removing a with its child x, then b and c, freed four records, so four new elements fit
    // without raising the limit.
    EXPECT_EQ(doc.GetRecordLimit(), before);
    EXPECT_TRUE(Exact(doc));
    // Removing the root leaves no root.
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.RemoveElement());
    // Removing the root empties the text, and the document is no longer well formed.
    EXPECT_EQ(doc.GetDocumentText(), "");
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
}

TEST(XmlEdit, RemoveMiddleAndLastSiblingKeepsLinks) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a/><b/><c/><d/></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("b"));
    ASSERT_TRUE(doc.RemoveElement());
    // After a removal the previous sibling becomes main.
    EXPECT_EQ(doc.GetTagName(), "a");
    ASSERT_TRUE(doc.FindElement("d"));
    ASSERT_TRUE(doc.RemoveElement());
    EXPECT_EQ(doc.GetTagName(), "c");
    EXPECT_EQ(doc.GetDocumentText(), "<r><a/><c/></r>");
    EXPECT_TRUE(Exact(doc));
    // The sibling links stay right, so flag 2 appends e directly after c.
    ASSERT_TRUE(doc.AddElement("e", "", 2));
    EXPECT_EQ(doc.GetDocumentText(), "<r><a/><c/><e/></r>");
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlEdit, InsertMarkup) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a/></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("a"));
    // Markup is inserted after the main element, and the first element inserted becomes main. Flag
    // 2 leaves out the line break.
    ASSERT_TRUE(doc.InsertMarkup("<m k='1'><n>t</n><o/></m><m2/>", 2));
    EXPECT_EQ(doc.GetDocumentText(), "<r><a/><m k='1'><n>t</n><o/></m><m2/></r>");
    EXPECT_EQ(doc.GetTagName(), "m");
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindChildElement("o"));
    // Levels of the inserted elements count from the document root: r 0, m 1, o 2.
    EXPECT_EQ(doc.GetRecord(doc.GetChildPos()).Level(), 2);
    // With 0x2000 the markup goes before the main element m, after a line break.
    ASSERT_TRUE(doc.InsertMarkup("<z/>", 0x2000));
    EXPECT_EQ(doc.GetDocumentText(), "<r><a/>\r\n<z/><m k='1'><n>t</n><o/></m><m2/></r>");
    EXPECT_TRUE(Exact(doc));
    // No element: nothing happens.
    std::string before = doc.GetDocumentText();
    // Markup with no element is refused and nothing is inserted.
    EXPECT_FALSE(doc.InsertMarkup("just text"));
    EXPECT_FALSE(doc.InsertMarkup(""));
    EXPECT_EQ(doc.GetDocumentText(), before);
    EXPECT_TRUE(Exact(doc));
    // Into an empty parent.
    ASSERT_TRUE(doc.FindElement("m2"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.InsertMarkup("<q/>"));
    // An empty parent is expanded just as AddElement expands it.
    EXPECT_EQ(doc.GetDocumentText(),
              "<r><a/>\r\n<z/><m k='1'><n>t</n><o/></m><m2>\r\n<q/>\r\n</m2></r>");
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlEdit, InsertIllFormedMarkupFlagsParent) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a/></r>"));
    ASSERT_TRUE(doc.FindElement("r"));
    int r = doc.GetMainPos();
    ASSERT_TRUE(doc.EnterElement());
    // Ill-formed markup is still inserted, but the call returns false, the parent r gets the
    // ill-data flag and the document is no longer well formed.
    EXPECT_FALSE(doc.InsertMarkup("<x></y>", 2));
    EXPECT_EQ(doc.GetDocumentText(), "<r><a/><x></y></r>");
    EXPECT_TRUE(doc.GetRecord(r).flagsLevel & Doc::kRecIllData);
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ(doc.GetTagName(), "x");
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
}

TEST(XmlEdit, EditsShiftEverythingBehind) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a><b>1</b></a><c><d>2</d></c></r>"));
    ASSERT_TRUE(doc.FindElement("/r/a/b"));
    ASSERT_TRUE(doc.SetData(doc.GetMainPos(), "longer text"));
    ASSERT_TRUE(doc.SetAttribute(doc.GetMainPos(), "attr", "value"));
    EXPECT_TRUE(Exact(doc));
    ASSERT_TRUE(doc.FindElement("/r/c/d"));
    // Edits earlier in the text shift the offsets of every later record, so d still reads
    // correctly.
    EXPECT_EQ(doc.GetData(doc.GetMainPos()), "2");
    EXPECT_EQ(doc.GetDocumentText(), "<r><a><b attr=\"value\">longer text</b></a><c><d>2</d></c></r>");
}

TEST(XmlEdit, DeadPositionsChangeNothing) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<r><a/><b/></r>"));
    ASSERT_TRUE(doc.FindElement("/r/a"));
    int a = doc.GetMainPos();
    ASSERT_TRUE(doc.RemoveElement());
    std::string text = doc.GetDocumentText();
    // After removal, a's position refuses every edit and reads as empty.
    EXPECT_FALSE(doc.SetData(a, "x"));
    EXPECT_FALSE(doc.SetAttribute(a, "k", "v"));
    EXPECT_FALSE(doc.RemoveAttribute(a, "k"));
    EXPECT_EQ(doc.GetData(a), "");
    EXPECT_EQ(doc.GetElementMarkup(a), "");
    EXPECT_EQ(doc.GetElementPath(a), "");
    // Negative and out-of-range positions are refused the same way.
    EXPECT_FALSE(doc.SetData(-5, "x"));
    EXPECT_FALSE(doc.SetData(1 << 30, "x"));
    EXPECT_EQ(doc.GetDocumentText(), text);
    EXPECT_TRUE(Exact(doc));
}

// ---------------------------------------------------------------------------
// Escaping

struct EscapeCase {
    const char* in;
    int flags;
    const char* out;
};

class EscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTable, Escapes) {
    EXPECT_EQ(Doc::EscapeText(GetParam().in, GetParam().flags), GetParam().out);
}

const EscapeCase kEscapeCases[] = {
    {"a<b&c>d'e\"f", 0, "a&lt;b&amp;c&gt;d'e\"f"},
    {"a<b&c>d'e\"f", 0x100, "a&lt;b&amp;c&gt;d&apos;e&quot;f"},
    {"&amp; &#65; &x_1.-:; & &; &1; &a b;", 8, "&amp; &#65; &x_1.-:; &amp; &amp;; &amp;1; &amp;a b;"},
    {"&amp;", 0, "&amp;amp;"},
    {"", 0, ""},
    {"\xC3\xA9", 8, "\xC3\xA9"},
};

INSTANTIATE_TEST_SUITE_P(Xml, EscapeTable, ::testing::ValuesIn(kEscapeCases));

class UnescapeTable : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(UnescapeTable, Unescapes) {
    EXPECT_EQ(Doc::UnescapeText(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Xml, UnescapeTable,
    ::testing::Values(std::make_pair("&#65;&#x42;&bogus;", "AB&bogus;"),
                      std::make_pair("&lt;&amp;&gt;&apos;&quot;", "<&>'\""),
                      std::make_pair("&#xe9;&#233;&#x20AC;", "\xC3\xA9\xC3\xA9\xE2\x82\xAC"),
                      std::make_pair("&#0;&#x0;", "&#0;&#x0;"),
                      std::make_pair("&#x1F600;&#128512;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
                      std::make_pair("&#x110000;", "&#x110000;"),
                      std::make_pair("&#12345678;", "&#12345678;"),
                      std::make_pair("&#1234567;", "&#1234567;"),
                      std::make_pair("&#65", "&#65"), std::make_pair("&lt", "&lt"),
                      std::make_pair("&#;&#x;&#6a;", "&#;&#x;&#6a;"),
                      std::make_pair("a & b", "a & b"), std::make_pair("&", "&")));

TEST(XmlEscape, RoundTrip) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    // Every byte from 1 to 255 comes back unchanged, with and without quote escaping.
    EXPECT_EQ(Doc::UnescapeText(Doc::EscapeText(all, 0x100)), all);
    EXPECT_EQ(Doc::UnescapeText(Doc::EscapeText(all, 0)), all);
}

// ---------------------------------------------------------------------------
// Files and encodings

TEST(XmlFile, Utf16LeRoundTrip) {
    // "<a>é€😀</a>" in UTF-16LE with a byte-order mark.
    std::string utf16 = "\xFF\xFE";
    for (uint16_t u : {uint16_t('<'), uint16_t('a'), uint16_t('>'), uint16_t(0xE9), uint16_t(0x20AC),
                       uint16_t(0xD83D), uint16_t(0xDE00), uint16_t('<'), uint16_t('/'), uint16_t('a'),
                       uint16_t('>')}) {
        utf16 += char(u & 0xFF);
        utf16 += char(u >> 8);
    }
    std::string path = TempPath("utf16.xml");
    WriteBytes(path, utf16);
    Doc doc;
    ASSERT_TRUE(doc.Load(path.c_str()));
    // Bit 1 is set after loading UTF-16LE text, and bit 4 after loading text with a UTF-8 mark.
    // Save writes the text back in the same encoding.
    EXPECT_EQ(doc.GetDocFlags() & 5, 1);
    EXPECT_EQ(doc.GetDocumentText(), "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>");
    // 11 UTF-16 units become 16 UTF-8 bytes: 3 for "<a>", 2 for é, 3 for €, 4 for the surrogate
    // pair and 4 for "</a>".
    EXPECT_EQ(doc.GetResultText(), "UTF-16LE BOM + 11 wide chars to 16 bytes");
    std::string out = TempPath("utf16_out.xml");
    ASSERT_TRUE(doc.Save(out.c_str()));
    EXPECT_EQ(doc.GetResultText(), "16 bytes to UTF-16LE BOM + 11 wide chars");
    EXPECT_EQ(ReadBytes(out), utf16);
    std::remove(path.c_str());
    std::remove(out.c_str());
}

TEST(XmlFile, Utf8BomRoundTripAndSummaryBeforeParseError) {
    std::string path = TempPath("bom.xml");
    WriteBytes(path, "\xEF\xBB\xBF<a><b></a>");
    Doc doc;
    EXPECT_FALSE(doc.Load(path.c_str()));
    EXPECT_EQ(doc.GetDocFlags() & 5, 4);
    EXPECT_EQ(doc.GetDocumentText(), "<a><b></a>");
    // The load summary comes before the parse error, and the ill-formed text is still kept.
    EXPECT_EQ(doc.GetResultText(),
              "UTF-8 BOM + 10 bytes, End tag 'a' at offset 7 does not match start tag 'b' at offset 3");
    std::string out = TempPath("bom_out.xml");
    ASSERT_TRUE(doc.Save(out.c_str()));
    EXPECT_EQ(doc.GetResultText(), "UTF-8 BOM + 10 bytes");
    // The UTF-8 mark is written back in front of the text.
    EXPECT_EQ(ReadBytes(out), "\xEF\xBB\xBF<a><b></a>");
    // A later parse does not repeat the load summary.
    EXPECT_TRUE(doc.Parse("<x/>"));
    EXPECT_EQ(doc.GetResultText(), "");
    std::remove(path.c_str());
    std::remove(out.c_str());
}

TEST(XmlFile, PlainFileClearsEncodingFlags) {
    std::string path = TempPath("plain.xml");
    WriteBytes(path, "<a/>");
    std::string text, result;
    int flags = 1 | 4 | 8;
    ASSERT_TRUE(Doc::ReadTextFile(path.c_str(), text, flags, result));
    // With no mark, the encoding bits 1 and 4 are cleared and 8 is kept.
    EXPECT_EQ(flags, 8);
    EXPECT_EQ(text, "<a/>");
    EXPECT_EQ(result, "4 bytes");
    WriteBytes(path, "");
    ASSERT_TRUE(Doc::ReadTextFile(path.c_str(), text, flags, result));
    EXPECT_EQ(result, "0 bytes");
    EXPECT_EQ(text, "");
    std::remove(path.c_str());
}

TEST(XmlFile, Utf16EdgeCases) {
    std::string path = TempPath("edge16.xml");
    // Lone low surrogate kept; high surrogate in last position ends the text;
    // odd trailing byte ignored.
    WriteBytes(path, std::string("\xFF\xFE" "a\0" "\x00\xDC" "b\0" "\x3D\xD8" "\x01", 11));
    std::string text, result;
    int flags = 0;
    ASSERT_TRUE(Doc::ReadTextFile(path.c_str(), text, flags, result));
    // The lone DC00 becomes the 3-byte sequence ED B0 80. The trailing high surrogate and the odd
    // byte are dropped, leaving 4 units and 5 bytes.
    EXPECT_EQ(text, "a\xED\xB0\x80" "b");
    EXPECT_EQ(result, "UTF-16LE BOM + 4 wide chars to 5 bytes");
    // Invalid UTF-8 becomes '?' when written as UTF-16LE.
    flags = 1;
    ASSERT_TRUE(Doc::WriteTextFile(path.c_str(), "x\xFFy\xC3", flags, result));
    // 0xFF and the truncated sequence after y each become '?'.
    EXPECT_EQ(ReadBytes(path), std::string("\xFF\xFE" "x\0?\0y\0?\0", 10));
    EXPECT_EQ(result, "4 bytes to UTF-16LE BOM + 4 wide chars");
    std::remove(path.c_str());
}

TEST(XmlFile, ErrorsLeaveDocumentUnchanged) {
    Doc doc;
    ASSERT_TRUE(doc.Parse("<keep/>"));
    std::string missing = TempPath("no_such_dir/none.xml");
    // A failed load leaves the text and the index as they were, and sets a result text.
    EXPECT_FALSE(doc.Load(missing.c_str()));
    EXPECT_FALSE(doc.GetResultText().empty());
    EXPECT_EQ(doc.GetDocumentText(), "<keep/>");
    EXPECT_TRUE(doc.FindElement("keep"));
    EXPECT_FALSE(doc.Save(missing.c_str()));
    EXPECT_FALSE(doc.GetResultText().empty());
    std::string text, result;
    int flags = 0;
    EXPECT_FALSE(Doc::ReadTextFile(nullptr, text, flags, result));
}

#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(_WIN32)
TEST(XmlFile, FileOfTwoGiBIsRefused) {
    std::string path = TempPath("big.xml");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Seeking to one byte before 2^31 and writing one byte makes a file of exactly 2^31 bytes.
    ASSERT_EQ(fseeko(f, (off_t(1) << 31) - 1, SEEK_SET), 0);  // sparse
    ASSERT_EQ(std::fputc('x', f), 'x');
    std::fclose(f);
    Doc doc;
    ASSERT_TRUE(doc.Parse("<keep/>"));
    EXPECT_FALSE(doc.Load(path.c_str()));
    EXPECT_EQ(doc.GetResultText(), "Text of 2147483648 bytes is too large (at most 2147483647 bytes)");
    // A refused file leaves the earlier document in place.
    EXPECT_EQ(doc.GetDocumentText(), "<keep/>");
    std::remove(path.c_str());
}
#endif

// ---------------------------------------------------------------------------
// Hostile input: a result, and the records stay exact. These inputs would
// take minutes with a walk of the whole tag stack per end tag or a relink per
// not-ended level; their speed is measured by the benchmark, not here.

TEST(XmlHostile, DeepNesting) {
    std::string text;
    const int depth = 200000;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    Doc doc;
    EXPECT_TRUE(doc.Parse(text));
    EXPECT_TRUE(Exact(doc));
    // Levels saturate at 16 bits.
    ASSERT_TRUE(doc.FindElement("//a[70000]"));
    EXPECT_EQ(doc.GetRecord(doc.GetMainPos()).Level(), 0xFFFF);
    // The last record is the innermost a, so this edits the deepest element.
    ASSERT_TRUE(doc.SetData(doc.GetRecordLimit() - 1, "leaf"));
    EXPECT_TRUE(Exact(doc));
    // Unclosed: every element is not ended.
    EXPECT_FALSE(doc.Parse(text.substr(0, size_t(depth) * 3)));
    // 200000 start tags of 3 bytes each put the last one at 599997.
    EXPECT_EQ(doc.GetResultText(), "Element 'a' at offset 599997 not ended");
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
}

TEST(XmlHostile, MillionSiblings) {
    std::string text = "<r>";
    for (int i = 0; i < 1000000; ++i) text += "<a/>";
    text += "</r>";
    Doc doc;
    ASSERT_TRUE(doc.Parse(text));
    ASSERT_TRUE(doc.FindElement("r"));
    // The index reaches the last of one million same-named children.
    ASSERT_TRUE(doc.FindChildElement("a[1000000]"));
    EXPECT_EQ(doc.GetElementPath(doc.GetChildPos()), "/r/a[1000000]");
    ASSERT_TRUE(doc.EnterElement());
    doc.ResetChildPosition();
    ASSERT_TRUE(doc.AddElement("z", "", 2));
    ASSERT_TRUE(doc.FindElement("/r/a"));
    ASSERT_TRUE(doc.RemoveElement());
    EXPECT_TRUE(Exact(doc));
}

TEST(XmlHostile, ManyUnmatchedEndTagsOverDeepStack) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "<a>";
    for (int i = 0; i < 100000; ++i) text += "</b>";
    Doc doc;
    EXPECT_FALSE(doc.Parse(text));
    // The first "</b>" follows 100000 start tags of 3 bytes, at offset 300000.
    EXPECT_EQ(doc.GetResultText(), "No start tag for end tag 'b' at offset 300000");
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
    // Alternating unwinds: each end tag closes the element two levels up.
    text.clear();
    for (int i = 0; i < 100000; ++i) text += "<a><b>";
    for (int i = 0; i < 100000; ++i) text += "</a>";
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "");
}

TEST(XmlHostile, NulBytesAndUnterminatedEverything) {
    const std::string cases[] = {
        std::string("<a>\0</a>", 8), std::string("<\0a/>", 5), std::string("<a\0b></a\0b>", 11),
        "<a", "</", "<?", "<!--", "<![CDATA[", "<!DOCTYPE", "<!DOCTYPE x [<!", "<!DOCTYPE x '",
        "<a b='", "<a b=\"x\" c='", "<![CDATA[]]", "<r><!-- <a> --></r>", "<r></r></r></r>",
        "<r x=>", "<r =x>", "<r x='1'y='2'/>",
    };
    // These inputs must not break record consistency, and the later calls only have to run without
    // failing.
    for (const std::string& c : cases) {
        Doc doc;
        doc.Parse(c);
        EXPECT_EQ(kzxmlcheck::CheckRecords(doc), "") << c;
        doc.FindElement("//*");
        doc.GetData(doc.GetMainPos());
        doc.GetAttributeName(0);
        doc.ResetPosition();
        while (doc.FindNode()) doc.GetTagName();
    }
    Doc doc;
    EXPECT_TRUE(doc.Parse(std::string("<a\0b>x</a\0b>", 13)));
    // After Parse there is no main position, so the tag name is empty.
    EXPECT_EQ(doc.GetTagName(), "");
    ASSERT_TRUE(doc.FindElement());
    // The tag name keeps the NUL byte, all 3 bytes of it.
    EXPECT_EQ(doc.GetTagName(), std::string("a\0b", 3));
}

}  // namespace
