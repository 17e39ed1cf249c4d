// Cross-checks of the description reader and writer against libxml2.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "stdlib/description_text.h"
#include "support/description_support.h"

#if KOT_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

// Null becomes an empty string, as libxml2 can hand back null for an attribute written as a="".
std::string Utf8(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// libxml2 keeps the prefix apart from the local name. Joining them again lets "xml:lang" be
// compared as one name.
std::string QualifiedName(const xmlChar* name, xmlNs* ns) {
    return ns && ns->prefix ? Utf8(ns->prefix) + ":" + Utf8(name) : Utf8(name);
}

// The same dump as DumpTree gives, made from a libxml2 element with the reader's rule for
// text applied: a run collects characters above 32, keeps spaces and tabs only after one,
// and drops other control characters (line breaks and the indentation after them). The
// rule's flag lives for the whole content of an element.
class LibxmlDumper {
  public:
    // out_ is not cleared here, so a second call on the same object would return both dumps. The
    // tests use a fresh dumper for each document.
    std::string Dump(xmlNode* element) {
        DumpElement(element, 0);
        return out_;
    }

  private:
    void Line(int depth, const std::string& text) {
        out_.append(size_t(depth) * 2, ' ');
        out_ += text + "\n";
    }

    void DumpElement(xmlNode* element, int depth) {
        std::map<std::u16string, std::string> attributes;  // sorted by UTF-16 units, as ours
        // libxml2 takes namespace declarations out of the attribute list. They go back in as plain
        // attributes, so that they sort among the others.
        for (xmlNs* ns = element->nsDef; ns; ns = ns->next) {
            std::string name = ns->prefix ? "xmlns:" + Utf8(ns->prefix) : "xmlns";
            attributes[FromUtf8(name)] = Utf8(ns->href);
        }
        for (xmlAttr* a = element->properties; a; a = a->next) {
            // The last argument asks for entity references to be replaced by their text. The
            // returned string is a copy that the caller must release with xmlFree.
            xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
            attributes[FromUtf8(QualifiedName(a->name, a->ns))] = Utf8(value);
            xmlFree(value);
        }
        std::string line = "[" + ShownText(QualifiedName(element->name, element->ns)) + "]";
        for (const auto& [name, value] : attributes)
            line += " " + ShownText(ToUtf8(name.data(), name.size())) + "=\"" + ShownText(value) + "\"";
        Line(depth, line);

        std::string run;
        // Set outside the loop, so a child element does not reset it: in "x <b/> y" the second run
        // is " y" with its space. A line break does reset it, so "x", a break, two spaces and "y"
        // give "xy".
        bool keep = false;
        // White space alone leaves the run empty and so makes no line. The keep flag is left as it
        // is.
        auto flush = [&] {
            if (!run.empty()) Line(depth + 1, "[] {" + ShownText(run) + "}");
            run.clear();
        };
        for (xmlNode* child = element->children; child; child = child->next) {
            // Both kinds feed the same run with no flush between them, so plain text followed by a
            // CDATA section comes out as one line.
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                for (char c : Utf8(child->content)) {
                    // Without the cast, the bytes of a character outside ASCII would be negative
                    // where char is signed, and would be dropped as control characters.
                    if (uint8_t(c) > 32) {
                        run += c;
                        keep = true;
                    } else if (c == ' ' || c == '\t') {
                        if (keep) run += c;
                    } else {
                        keep = false;
                    }
                }
            } else if (child->type == XML_ELEMENT_NODE) {
                flush();
                DumpElement(child, depth + 1);
            } else if (child->type == XML_COMMENT_NODE) {
                flush();
                Line(depth + 1, "[!--] {--" + ShownText(Utf8(child->content)) + "-->}");
            } else {
                // Other nodes, such as processing instructions, give no line of their own but
                // still split the text around them into two runs.
                flush();
            }
        }
        // Text after the last child has no later node to flush it.
        flush();
    }

    std::string out_;
};

// Gives null when the bytes are not well-formed. The caller owns the document and frees it with
// xmlFreeDoc. XML_PARSE_NONET keeps the parser from fetching anything over the network.
xmlDoc* Parse(const std::string& bytes) {
    return xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "description.xml", nullptr, XML_PARSE_NONET);
}

// Random trees whose text holds no tab or line break, so that libxml2's text, with the
// writer's indentation removed, is the text itself.
class XmlTreeMaker {
  public:
    explicit XmlTreeMaker(uint32_t seed) : random_(seed) {}

    // At depth 0 the text and comment branches are closed and the loop stops after one child,
    // which gives the single document element. Elements made at depth 4 stay empty, which ends the
    // recursion.
    void Fill(EDescription& node, int depth) {
        int children = 1 + Pick(4);
        // Two neighbouring texts would be two nodes here but one run in LibxmlDumper, so a text is
        // not followed directly by another. Such a pick becomes an element instead.
        bool lastWasText = false;
        for (int i = 0; i < children; i++) {
            EDescription* child = new EDescription();
            int kind = Pick(10);
            if (depth > 0 && kind < 3 && !lastWasText) {
                // Not at the ends with a space, where the reader's rule trims.
                child->SetContent((u"t" + Text(Pick(12), u" <>&\"'漢字かなｶﾅabc;=") + u"e").c_str());
                lastWasText = true;
            } else if (depth > 0 && kind == 3) {
                // The content carries the "--" and "-->" that LibxmlDumper puts around a comment's
                // text. The alphabet has no hyphen, since XML forbids "--" inside a comment.
                child->SetTag(u"!--");
                child->SetContent((u"-- " + Text(Pick(8), u"abc 漢字") + u" -->").c_str());
                lastWasText = false;
            } else {
                static const char16_t* const names[] = {u"a", u"page", u"x-y.z", u"項目", u"ﾃｷｽﾄ", u"b_2"};
                child->SetTag(names[Pick(6)]);
                static const char16_t* const attributes[] = {u"id", u"ID", u"v", u"名前", u"a.b-c"};
                // Values may hold line breaks and tabs, unlike the text. A parser turns raw ones
                // into spaces, so the dumps match only if the writer puts them out as character
                // references.
                int count = Pick(4);
                for (int a = 0; a < count; a++) {
                    child->SetAttrString(attributes[Pick(5)], Text(Pick(10), u" <>&\"'\r\n\t漢字ｶﾅabc").c_str());
                }
                if (depth < 4) Fill(*child, depth + 1);
                lastWasText = false;
            }
            node.AddContent(child);
            if (depth == 0) break;  // one document element
        }
    }

  private:
    // Gives 0 to n - 1; n must be above zero.
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    // Picks single UTF-16 units, so an alphabet must not hold characters that need a surrogate
    // pair.
    std::u16string Text(int length, const char16_t* alphabet) {
        std::u16string chars(alphabet), out;
        for (int i = 0; i < length; i++) out += chars[Pick(static_cast<int>(chars.size()))];
        return out;
    }
    std::mt19937 random_;
};

TEST(DescriptionXml, WriterOutputParsesTheSameInLibxml2) {
    for (uint32_t seed = 1; seed <= 80; seed++) {
        EDescription tree;
        XmlTreeMaker(seed).Fill(tree, 0);
        ASSERT_EQ(tree.GetContentCount(), 1);
        std::string bytes = WriteBytes(tree, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_UTF8);
        xmlDoc* doc = Parse(bytes);
        ASSERT_NE(doc, nullptr) << bytes;
        // The expected side is the tree as built, not one read back, so the reader has no part in
        // this test.
        EXPECT_EQ(LibxmlDumper().Dump(xmlDocGetRootElement(doc)), DumpTree(*tree.GetContentAt(0))) << bytes;
        xmlFreeDoc(doc);
    }
}

// Real documents of Debian packages, where present on the machine.
TEST(DescriptionXml, RealDocumentsReadAsLibxml2ReadsThem) {
    const char* const paths[] = {
        "/usr/share/mime/packages/freedesktop.org.xml",  // shared-mime-info
        "/etc/fonts/fonts.conf",                         // fontconfig-config
        "/usr/share/X11/xkb/rules/evdev.xml",            // xkb-data
    };
    int compared = 0;
    for (const char* path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string bytes = buffer.str();
        xmlDoc* doc = Parse(bytes);
        ASSERT_NE(doc, nullptr) << path;
        xmlNode* rootElement = xmlDocGetRootElement(doc);

        RecordingDescription root;
        // libxml2 goes by the encoding the document declares, or UTF-8 without one. For UTF-8 text
        // outside ASCII, the dumps agree only if the reader does so too, despite the Shift_JIS
        // argument.
        EXPECT_EQ(ReadBytes(root, bytes, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS), 0) << path;
        EXPECT_TRUE(root.errors.empty()) << path << " " << (root.errors.empty() ? "" : root.errors[0]);
        // Only the document element: the reader keeps no document type declaration.
        std::u16string name = FromUtf8(Utf8(rootElement->name));
        EDescription* ours = root.GetContentTag(0, name.c_str());
        ASSERT_NE(ours, nullptr) << path;
        std::string expected = LibxmlDumper().Dump(rootElement);
        std::string got = DumpTree(*ours);
        EXPECT_EQ(got.size(), expected.size()) << path;
        // Compared as a bool so that a failure does not print both whole dumps.
        EXPECT_TRUE(got == expected) << path;
        if (got != expected) {
            size_t at = 0;
            while (at < got.size() && at < expected.size() && got[at] == expected[at]) at++;
            // Shows up to 400 bytes, starting 200 before the first difference: one at 1000 shows
            // 800 to 1199. The test on at keeps the subtraction from wrapping below zero.
            ADD_FAILURE() << path << " differs at " << at << ":\nours:    " << got.substr(at > 200 ? at - 200 : 0, 400)
                          << "\nlibxml2: " << expected.substr(at > 200 ? at - 200 : 0, 400);
        }
        xmlFreeDoc(doc);
        compared++;
    }
    if (compared == 0) GTEST_SKIP() << "no real XML documents on this machine";
}

}  // namespace

#else
TEST(DescriptionXml, NeedsLibxml2) { GTEST_SKIP() << "built without libxml2"; }
#endif
