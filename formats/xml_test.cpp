// Tests of the XML reader, the escaping and the builder. Random well-formed
// documents are read by python3's xml.etree as well and both readings of
// names, attributes and leaf texts must agree.
#include "formats/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/test_util.h"

namespace {

using std::string;

// The tests lean on strings keeping their full length in both directions: several rows hold NUL
// bytes and must come back whole.
str S(const string& s) { return from_std(s); }

// Attribute entries joined with "|" for compact table rows.
string joined_attributes(const xml_node& node)
{
    string out;
    // The separator goes in front of every entry but the first. The reader drops empty pieces, so
    // "" in a table row means that no attribute was stored.
    for (size_t k = 0; k < node.attributes.size(); k++)
        out += (k == 0 ? "" : "|") + to_std(node.attributes[k]);
    return out;
}


} // namespace

// --- escaping -------------------------------------------------------------------

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters)
{
    // The row of control bytes passes its length, 7, because a plain literal would end at its
    // leading NUL and the row would compare two empty strings.
    static const struct {
        std::string in;
        std::string want;
    } rows[] = {
        { "", "" },
        { "plain", "plain" },
        { "a'b\"c&d<e>f", "a&apos;b&quot;c&amp;d&lt;e&gt;f" },
        { "&amp;", "&amp;amp;" },   // escaping twice escapes twice
        { "<<>>", "&lt;&lt;&gt;&gt;" },
        { "&", "&amp;" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { std::string("\0\t\r\n\x01\x7f\xff", 7), std::string("\0\t\r\n\x01\x7f\xff", 7) },
        { "x < 1 & y > 2", "x &lt; 1 &amp; y &gt; 2" },
    };
    for (const auto& r : rows) {
        // The checks share one line for all rows, so the trace puts the failing row's input into
        // the message.
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(xml_escape(from_std(r.in))), r.want);
    }
}

// --- parsing ------------------------------------------------------------------

TEST(XmlParse, ReadsNameAttributesAndRawText)
{
    // In document mode this splits into the tokens "<?xml version="1.0"?>", "<!-- note -->" and
    // the root. The first two give no name, so xml_parse goes on to the third. In element mode the
    // parser stops at the "?" behind the first "<" and leaves the node empty.
    const string doc = "<?xml version=\"1.0\"?>\n<!-- note -->\n<root a=\"1\">x</root>\n";
    // Attributes are cut at blanks outside double quotes, so "a = "1"" gives the three pieces a, =
    // and "1". A piece is stored only once a blank, "/" or ">" ends it: "<a b c" keeps b and drops
    // c. In "<a k="x>1</a>" the quote never closes, so the tag never ends and there is neither
    // attribute nor text. In "<a/" the step over "/>" would pass the end of the input and is
    // pulled back to it.
    static const struct {
        string in;
        int mode;
        string name;
        string attributes;
        string text;
    } rows[] = {
        { doc, XML_DOCUMENT, "root", "a=\"1\"", "x" },
        { doc, XML_ELEMENT, "", "", "" },
        { "<a/>", XML_ELEMENT, "a", "", "" },
        { "<a></a>", XML_ELEMENT, "a", "", "" },
        { " \r\n\t<a b=\"1\" c=\"x y\">t</a>  ", XML_ELEMENT, "a", "b=\"1\"|c=\"x y\"", "t" },
        { "<a\tk=\"1\"\n/>", XML_ELEMENT, "a", "k=\"1\"", "" },
        { "<a k=\"v>w\">x</a>", XML_ELEMENT, "a", "k=\"v>w\"", "x" },
        { "<e a = \"1\">", XML_ELEMENT, "e", "a|=|\"1\"", "" },
        { "<e t='a b'>", XML_ELEMENT, "e", "t='a|b'", "" },
        { "<e a=\"1\" a=\"2\"/>", XML_ELEMENT, "e", "a=\"1\"|a=\"2\"", "" },
        { "<soapenv:Body x.y-z_1=\"2\">v</soapenv:Body>", XML_ELEMENT, "soapenv:Body",
          "x.y-z_1=\"2\"", "v" },
        { "<a#b>c</a>", XML_ELEMENT, "a", "#b", "c" },
        { "< a >x</a>", XML_ELEMENT, "a", "", "x" },
        { "<a><![CDATA[x]]></a>", XML_ELEMENT, "a", "", "<![CDATA[x]]>" },
        { "<a>x<b>1</b></a>", XML_ELEMENT, "a", "", "x<b>1</b>" },
        { "<a>&lt;&#60;</a>", XML_ELEMENT, "a", "", "&lt;&#60;" },
        // The content ends at the last "<"; closing names are never compared.
        { "<a>1</b>", XML_ELEMENT, "a", "", "1" },
        { "<a>1</a><b>", XML_ELEMENT, "a", "", "1</a>" },
        { "<a>1</a>tail", XML_ELEMENT, "a", "", "1" },
        // Cut-off input.
        { "<a>x", XML_ELEMENT, "a", "", "" },
        { "<a b=\"1", XML_ELEMENT, "a", "", "" },
        { "<a b c", XML_ELEMENT, "a", "b", "" },
        { "<a/", XML_ELEMENT, "a", "", "" },
        { "<a k=\"x>1</a>", XML_ELEMENT, "a", "", "" },
        { "<", XML_ELEMENT, "", "", "" },
        { "", XML_ELEMENT, "", "", "" },
        { "", XML_DOCUMENT, "", "", "" },
        { "   ", XML_DOCUMENT, "", "", "" },
        { "text only", XML_DOCUMENT, "", "", "" },
        { "<!-- only a comment -->", XML_DOCUMENT, "", "", "" },
        { "<?xml?><a/>", XML_ELEMENT, "", "", "" },
        { "<?xml?><a/>", XML_DOCUMENT, "a", "", "" },
        { "<!DOCTYPE r><r>x</r>", XML_DOCUMENT, "", "", "" },
        { "<>x</>", XML_ELEMENT, "", "", "x" },
        // A nameless element in front of the root leaves nothing behind.
        { "<>junk</x> <root/>", XML_DOCUMENT, "root", "", "" },
        { "<r>1</r><s>2</s>", XML_DOCUMENT, "r", "", "1" },
        { "<r>\n  <c>1</c>\n</r>", XML_DOCUMENT, "r", "", "\n  <c>1</c>\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in + " mode " + std::to_string(r.mode));
        xml_node node;
        node.indent = true; // everything left over must be cleared
        node.ends_with_child = true;
        node.attributes.push_back(S("old=\"1\""));
        node.text = S("old");
        xml_parse(node, S(r.in), r.mode);
        EXPECT_EQ(to_std(node.name), r.name);
        EXPECT_EQ(joined_attributes(node), r.attributes);
        EXPECT_EQ(to_std(xml_text(node)), r.text);
        EXPECT_FALSE(node.indent);
        EXPECT_FALSE(node.ends_with_child);
    }
}

// Takes a parsed node through copy, self-assignment and destroy. The source is destroyed before
// the last check, so the copy must not depend on the source node staying filled.
TEST(XmlParse, NodeMembersCopyAndRelease)
{
    xml_node a;
    xml_parse(a, S("<a k=\"1\">t</a>"), XML_ELEMENT);
    // Parsing leaves both flags false, so the flag is set by hand; otherwise a copy that forgot it
    // would still pass.
    a.indent = true;
    xml_node b;
    xml_node_copy(b, a);
    // Source and target have the same address here, and xml_node_assign then returns without
    // copying any field.
    xml_node_assign(b, b);
    EXPECT_EQ(to_std(b.name), "a");
    EXPECT_EQ(joined_attributes(b), "k=\"1\"");
    EXPECT_EQ(to_std(b.text), "t");
    EXPECT_TRUE(b.indent);
    xml_node_destroy(a);
    EXPECT_TRUE(string_is_empty(a.name));
    EXPECT_TRUE(a.attributes.empty());
    EXPECT_TRUE(string_is_empty(a.text));
    EXPECT_EQ(to_std(b.text), "t"); // the copy keeps its own view
}

// Checks where the depth count first returns to zero at a ">", which is where a token ends, and
// that the two token functions agree whenever there is such a place.
TEST(XmlToken, SplitsOffTopLevelItems)
{
    // In "<a>x -> y</a>" the depth is 1 inside a, and "->" lowers it to 0 as the end of a comment
    // would, so the token stops there. In the CDATA row "<a" and "<!" raise it to 2, "]>" lowers
    // nothing and "</" brings it to 1, so no item completes. The ">" in "a>b" meets depth 0 and
    // ends a token without any tag.
    static const struct {
        string buffer;
        string token;
        string rest;
        // False where no ">" is met at depth zero; only then may the two functions give different
        // results.
        bool completes;
    } rows[] = {
        { "<a>1</a><b/>", "<a>1</a>", "<b/>", true },
        { "<b/>", "<b/>", "", true },
        { "<a>1", "<a>1", "", false },
        { "<a>x -> y</a>", "<a>x ->", " y</a>", true },
        { "<a><![CDATA[x]]></a>", "<a><![CDATA[x]]></a>", "", false },
        { "\n  <b>2</b>\n  <c/>", "\n  <b>2</b>", "\n  <c/>", true },
        { "<?xml version=\"1.0\"?><r/>", "<?xml version=\"1.0\"?>", "<r/>", true },
        { "<!-- c --><r/>", "<!-- c -->", "<r/>", true },
        { "<a><b/><c></c></a>tail", "<a><b/><c></c></a>", "tail", true },
        { "<a k=\"x>y\">1</a>", "<a k=\"x>y\">1</a>", "", true },
        { "a>b", "a>", "b", true },
        { "plain text", "plain text", "", false },
        { "</a>", "</a>", "", false },
        { "", "", "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.buffer);
        str buffer = S(r.buffer);
        EXPECT_EQ(to_std(xml_next_token(buffer)), r.token);
        EXPECT_EQ(to_std(buffer), r.rest);

        str pieces = S(r.buffer);
        // On an incomplete item this function must leave the buffer as it was, so that a caller
        // can append more bytes and try again, whereas xml_next_token hands out the remainder and
        // empties it.
        str got = xml_next_token_complete(pieces);
        if (r.completes) {
            EXPECT_EQ(to_std(got), r.token);
            EXPECT_EQ(to_std(pieces), r.rest);
        } else {
            EXPECT_EQ(to_std(got), "");
            EXPECT_EQ(to_std(pieces), r.buffer);
        }
    }
}

// Covers the splitter that compares tags as strings instead of counting depth, so nested elements
// of the same name end at the first closing tag.
TEST(XmlElement, EndsAtTheFirstClosingTagEqualToTheOpeningTag)
{
    // The closing tag is collected without its "/" and compared with the opening tag: "</x>"
    // becomes "<x>", 3 bytes, and can't equal the 9 bytes of "<x a="1">". For the same reason
    // "</a/>" still matches "<a>", while "</a >" becomes "<a >" and does not. With a first byte
    // other than "<" both strings are empty and equal at once, so that byte is returned alone.
    // Where nothing matches, the rest is "" too because the buffer is emptied.
    static const struct {
        string buffer;
        string element;
        string rest;
    } rows[] = {
        { "<x>v</x><y/>", "<x>v</x>", "<y/>" },
        { "<x a=\"1\">v</x>", "", "" },   // an opening tag with attributes never matches
        { " <x/>", " ", "<x/>" },
        { "x", "x", "" },
        { "<a/>", "", "" },
        { "<a><a>1</a></a>", "<a><a>1</a>", "</a>" }, // no nesting count
        { "<a>1</b></a>rest", "<a>1</b></a>", "rest" },
        { "<ab>1</a></ab>", "<ab>1</a></ab>", "" },
        { "<a>1</a/>", "<a>1</a/>", "" },
        { "<a>1</a >", "", "" },
        { "</a>", "", "" },
        { "<a>1</", "", "" },
        { "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.buffer);
        str buffer = S(r.buffer);
        EXPECT_EQ(to_std(xml_next_element(buffer)), r.element);
        EXPECT_EQ(to_std(buffer), r.rest);
    }
}

// Checks that decoding never looks again at its own output and that names are matched byte for
// byte, so "&AMP;" stays as it is.
TEST(XmlUnescape, DecodesTheNamedEntitiesInOnePass)
{
    // "&amp;amp;" becomes "&amp;" because the scan goes on behind the replaced entity. In "&&lt;"
    // the first "&" matches nothing and is stepped over by one byte, so the second can still start
    // an entity. "&aquot" is one byte shorter than the 7 needed and stays as written.
    static const struct {
        string in;
        string want;
    } rows[] = {
        { "&#60;&lt;&amp;amp;", "&#60;<&amp;" },
        { "no entities", "no entities" },
        { "&apos;&quot;&amp;&lt;&gt;&aquot;", "'\"&<>\"" },
        { "&#x3C;&AMP;&nbsp;", "&#x3C;&AMP;&nbsp;" },
        { "&amp", "&amp" },
        { "&lt", "&lt" },
        { "&aquot", "&aquot" },
        { "a&", "a&" },
        { "&&lt;", "&<" },
        { "x&gt;y&lt;", "x>y<" },
        { string("\0&lt;\xff", 6), string("\0<\xff", 3) },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(xml_unescape(S(r.in))), r.want);
    }
    // The node stores the raw content; decoding happens on each call and does not change what
    // xml_text returns afterwards.
    xml_node node;
    xml_parse(node, S("<a>1 &lt; 2</a>"), XML_ELEMENT);
    EXPECT_EQ(to_std(xml_text_unescaped(node)), "1 < 2");
    EXPECT_EQ(to_std(xml_text(node)), "1 &lt; 2");
}

TEST(XmlAttribute, FindsTheFirstEntryOfTheNameAndUnquotesIt)
{
    // Entries as the reader stores them, fed in directly.
    static const struct {
        // One stored piece as it stands in the attribute list, quotes included. For "a="" the
        // value is a single quote that is both first and last byte; it counts as quoted and gives
        // "", without asking for a substring of length -1. In "a="x=y"" only the first run of "="
        // separates, so the one inside the value stays.
        string entry;
        string name;
        string want;
    } rows[] = {
        { "a=\"1\"", "a", "1" },
        { "a='1'", "a", "1" },
        { "a=\"x &amp; y\"", "a", "x & y" },
        { "a='&lt;&#60;'", "a", "<&#60;" },
        { "a=plain&amp;", "a", "plain&amp;" },   // unquoted: as written
        { "a='1\"", "a", "'1\"" },               // mismatched quotes: as written
        { "a=\"\"", "a", "" },
        { "a=\"", "a", "" },
        { "a='", "a", "" },
        { "a", "a", "" },
        { "a=", "a", "" },
        { "=a=\"2\"", "a", "2" },
        { "a==\"3\"", "a", "3" },
        { "a=\"x=y\"", "a", "x=y" },
        { "a\nb=\"4\"", "a", "4" },
        { "b=\"1\"", "a", "" },
        { "A=\"1\"", "a", "" },
        { "ns:a=\"5\"", "ns:a", "5" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        // The node needs no name or text, since the lookup reads only the attribute list.
        xml_node node;
        node.attributes.push_back(S(r.entry));
        EXPECT_EQ(to_std(xml_attribute(node, S(r.name))), r.want);
    }

    // These rows go through the parser, so its splitting shows in the result. "a = "1"" leaves an
    // entry "a" without a value, which gives "". "t='a b'" is stored as "t='a" and "b'", and the
    // first has no closing quote, so it is returned as written. With a repeated name the first
    // entry wins, unlike children, where the last one does.
    static const struct {
        string element;
        string name;
        string want;
    } parsed[] = {
        { "<e a = \"1\">", "a", "" },
        { "<e t='a b'>", "t", "'a" },
        { "<e a=\"1\" a=\"2\"/>", "a", "1" },
        { "<e a=\"1\" b=\"x y\"/>", "b", "x y" },
        { "<e a=\"1\"/>", "c", "" },
    };
    for (const auto& r : parsed) {
        SCOPED_TRACE(r.element);
        xml_node node;
        xml_parse(node, S(r.element), XML_ELEMENT);
        EXPECT_EQ(to_std(xml_attribute(node, S(r.name))), r.want);
    }
}

namespace {

// Runs the accessor of the family and arity that fit names.size().
void child_lookup(bool unescaped, const xml_node& node, const std::vector<str>& names,
                  std::vector<str>& outs)
{
    // This helper shares its name with a static function in xml_parse.cpp; they do not clash
    // because both have internal linkage.
    const std::vector<str>& n = names;
    std::vector<str>& o = outs;
    // Both lists need the same number of entries, from one to five. The default branch takes every
    // other size as five, so an empty list would be indexed out of range and a sixth name would be
    // ignored.
    switch (names.size()) {
    case 1:
        if (unescaped)
            xml_child_unescaped1(node, n[0], o[0]);
        else
            xml_child_text1(node, n[0], o[0]);
        break;
    case 2:
        if (unescaped)
            xml_child_unescaped2(node, n[0], o[0], n[1], o[1]);
        else
            xml_child_text2(node, n[0], o[0], n[1], o[1]);
        break;
    case 3:
        if (unescaped)
            xml_child_unescaped3(node, n[0], o[0], n[1], o[1], n[2], o[2]);
        else
            xml_child_text3(node, n[0], o[0], n[1], o[1], n[2], o[2]);
        break;
    case 4:
        if (unescaped)
            xml_child_unescaped4(node, n[0], o[0], n[1], o[1], n[2], o[2], n[3], o[3]);
        else
            xml_child_text4(node, n[0], o[0], n[1], o[1], n[2], o[2], n[3], o[3]);
        break;
    default:
        if (unescaped)
            xml_child_unescaped5(node, n[0], o[0], n[1], o[1], n[2], o[2], n[3], o[3],
                                 n[4], o[4]);
        else
            xml_child_text5(node, n[0], o[0], n[1], o[1], n[2], o[2], n[3], o[3], n[4],
                            o[4]);
        break;
    }
}

} // namespace

// Runs each row through the raw and the decoding family, which share one lookup and may differ
// only in whether entities are decoded.
TEST(XmlChild, ReadsDirectChildrenByName)
{
    // Marks an output that was never written. An empty string could not do that, since a child
    // such as "<z/>" rightly delivers "".
    const string keep = "KEEP";
    static const struct {
        string element;
        // The three lists run in parallel: names[k] is expected to leave raw[k] or decoded[k] in
        // its output. For the names b and b the first one takes the child and the search stops, so
        // the second output keeps its value. A name found only inside a child, like c within b, is
        // not a direct child and is not reported.
        std::vector<string> names;
        std::vector<string> raw;
        std::vector<string> decoded;
    } rows[] = {
        { "<a><b>1</b><b>2</b></a>", { "b" }, { "2" }, { "2" } },   // the last one wins
        { "<a>x<b>1</b></a>", { "b" }, { "KEEP" }, { "KEEP" } },     // token "x<b>1</b>" has no name
        { "<a><b>1</b></a>", { "b", "b" }, { "1", "KEEP" }, { "1", "KEEP" } },
        { "<a><b><c>1</c></b></a>", { "c", "b" }, { "KEEP", "<c>1</c>" },
          { "KEEP", "<c>1</c>" } },
        { "<r><n>x &amp; y</n><m>2</m><z/></r>", { "n", "m", "z", "q" },
          { "x &amp; y", "2", "", "KEEP" }, { "x & y", "2", "", "KEEP" } },
        { "<a>\n  <!-- c -->\n  <?pi x?>\n  <b>1</b>\n  <c k=\"v\">&lt;2</c>\n</a>",
          { "c", "b" }, { "&lt;2", "1" }, { "<2", "1" } },
        { "<a><p>1</p><q>2</q><r>3</r><s>4</s><t>&apos;5</t></a>",
          { "t", "s", "r", "q", "p" }, { "&apos;5", "4", "3", "2", "1" },
          { "'5", "4", "3", "2", "1" } },
        { "<a><B>1</B></a>", { "b" }, { "KEEP" }, { "KEEP" } },
        { "<a/>", { "a" }, { "KEEP" }, { "KEEP" } },
    };
    for (const auto& r : rows) {
        for (bool unescaped : { false, true }) {
            SCOPED_TRACE(r.element + (unescaped ? " decoded" : " raw"));
            xml_node node;
            xml_parse(node, S(r.element), XML_ELEMENT);
            std::vector<str> names;
            std::vector<str> outs;
            for (const auto& n : r.names) {
                names.push_back(S(n));
                outs.push_back(S(keep));
            }
            child_lookup(unescaped, node, names, outs);
            const std::vector<string>& want = unescaped ? r.decoded : r.raw;
            // The bound is the expected list, so a row whose list is shorter than its names would
            // leave the remaining outputs unchecked.
            for (size_t k = 0; k < want.size(); k++)
                EXPECT_EQ(to_std(outs[k]), want[k]) << "name " << r.names[k];
        }
    }
}

// --- writing ------------------------------------------------------------------

namespace {

// The root r with a child a ("1 < 2") and an empty child b with k="v".
xml_node example_root(bool indent)
{
    xml_node root;
    // This has to come before the name is set, because it clears the name along with everything
    // else.
    xml_node_init_indent(root, indent);
    root.name = S("r");
    xml_node a;
    xml_node_init(a, S("a"), S("1 < 2"));
    // The child is turned into text here and now; later changes to a would not reach root.
    xml_add_child(root, a);
    xml_node b;
    xml_node_init(b, S("b"), empty_str);
    // The attribute must be set before b is added, because adding b writes it out at once.
    xml_set_attribute(b, S("k"), S("v"));
    xml_add_child(root, b);
    return root;
}

} // namespace

// Writes the same tree with both indent settings, with and without the head line, so each option
// is seen to work independently of the other.
TEST(XmlWrite, WritesTheExampleIndentedAndFlat)
{
    const string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    // The line break and two blanks in front of each child are added by xml_add_child. The last
    // CRLF comes from xml_write_document, which adds it only when the node is indented and a child
    // was the last thing added.
    const string indented = "<r>\r\n  <a>1 &lt; 2</a>\r\n  <b k=\"v\"/>\r\n</r>";
    EXPECT_EQ(to_std(xml_write_document(example_root(true), true)), head + indented);
    EXPECT_EQ(to_std(xml_write_document(example_root(true), false)), indented);
    EXPECT_EQ(to_std(xml_write_document(example_root(false), false)),
              "<r><a>1 &lt; 2</a><b k=\"v\"/></r>");
    EXPECT_EQ(to_std(xml_write_document(example_root(false), true)),
              head + "<r><a>1 &lt; 2</a><b k=\"v\"/></r>");
}

TEST(XmlWrite, QuotesAttributeValues)
{
    // Expected results are whole elements, so the quotes around the value and the blank in front
    // of the name are checked too.
    static const struct {
        string value;
        string want;
    } rows[] = {
        { "v", "<n name=\"v\"/>" },
        // Escaped even without a double quote: XML readers refuse a raw "<".
        { "x<y", "<n name=\"x&lt;y\"/>" },
        { "a'b&c>", "<n name=\"a&apos;b&amp;c&gt;\"/>" },
        { "say \"hi\" & go", "<n name=\"say &quot;hi&quot; &amp; go\"/>" },
        { "", "<n name=\"\"/>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        xml_node n;
        xml_node_init(n, S("n"), empty_str);
        xml_set_attribute(n, S("name"), S(r.value));
        EXPECT_EQ(to_std(xml_write_document(n, false)), r.want);
    }
    // Setting a name again appends a second entry and leaves the first in its place. The output is
    // then not well-formed XML, and this reader's xml_attribute would still return the first
    // value, "1".
    xml_node twice;
    xml_node_init(twice, S("n"), empty_str);
    xml_set_attribute(twice, S("a"), S("1"));
    xml_set_attribute(twice, S("b"), S("2"));
    xml_set_attribute(twice, S("a"), S("3"));
    EXPECT_EQ(to_std(xml_write_document(twice, false)), "<n a=\"1\" b=\"2\" a=\"3\"/>");
}

TEST(XmlWrite, HandlesEmptyNamesTextsAndNesting)
{
    const string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    xml_node n;
    // Whether an element is written as "<n/>" depends on its text alone, so an empty text and no
    // text look the same.
    xml_node_init(n, S("n"), empty_str);
    EXPECT_EQ(to_std(xml_write_document(n, false)), "<n/>");
    EXPECT_EQ(to_std(xml_write_document(n, true)), head + "<n/>");

    xml_node t;
    xml_node_init(t, S("t"), S("a&b"));
    EXPECT_EQ(to_std(xml_write_document(t, false)), "<t>a&amp;b</t>");

    // A node without a name writes as nothing, children and head included.
    xml_node nameless;
    xml_node_init_indent(nameless, true);
    xml_add_child(nameless, n);
    xml_set_attribute(nameless, S("k"), S("v"));
    EXPECT_EQ(to_std(xml_write_document(nameless, true)), "");
    xml_node outer;
    xml_node_init(outer, S("o"), empty_str);
    // The child serialises to "", so nothing is appended and outer still counts as empty, although
    // its ends_with_child flag is now true.
    xml_add_child(outer, nameless);
    EXPECT_EQ(to_std(xml_write_document(outer, false)), "<o/>");

    // Text after a child: the end tag follows the text directly.
    xml_node r;
    xml_node_init_indent(r, true);
    r.name = S("r");
    xml_add_child(r, n);
    EXPECT_TRUE(r.ends_with_child);
    // Adding text resets the flag, and without the flag no line break is written before the end
    // tag, even though the node is indented.
    xml_add_text(r, S("x<"));
    EXPECT_FALSE(r.ends_with_child);
    EXPECT_EQ(to_std(xml_write_document(r, false)), "<r>\r\n  <n/>x&lt;</r>");

    // Every level of nesting adds two blanks, to multi-line text as well.
    xml_node inner;
    xml_node_init_indent(inner, true);
    inner.name = S("c");
    xml_node leaf;
    // The text mixes all three line endings. xml_add_child takes CRLF, LF and CR each as one break
    // and writes all of them as CRLF plus two blanks.
    xml_node_init(leaf, S("d"), S("l1\r\nl2\nl3\rl4"));
    xml_add_child(inner, leaf);
    xml_node top;
    xml_node_init_indent(top, true);
    top.name = S("t");
    // inner's own text already has its lines two blanks in, and this call indents each line of the
    // whole element again, so d and its continuation lines end up four blanks in.
    xml_add_child(top, inner);
    EXPECT_EQ(to_std(xml_write_document(top, false)),
              "<t>\r\n  <c>\r\n    <d>l1\r\n    l2\r\n    l3\r\n    l4</d>\r\n  </c>\r\n</t>");

    // A flat parent takes an indented child unchanged.
    xml_node flat;
    xml_node_init_indent(flat, false);
    flat.name = S("f");
    xml_add_child(flat, inner);
    EXPECT_EQ(to_std(xml_write_document(flat, false)),
              "<f><c>\r\n  <d>l1\r\n  l2\r\n  l3\r\n  l4</d>\r\n</c></f>");

    // The builder may be handed its own field.
    xml_node self;
    xml_node_init(self, S("s"), S("<"));
    // The node's text is already "&lt;" and gets escaped once more to "&amp;lt;". It works because
    // xml_node_init makes the escaped copy before it overwrites any field.
    xml_node_init(self, self.name, self.text);
    EXPECT_EQ(to_std(xml_write_document(self, false)), "<s>&amp;lt;</s>");
}

// What the builder writes the reader gives back: names, attributes and texts.
TEST(XmlWrite, ReadsBackWhatItWrote)
{
    // The last two hold "->", "/>" and "?>", which would end a token early if written raw;
    // escaping turns their ">" into "&gt;". None contains a line break, because indenting would
    // add blanks to the following lines and the text would not come back unchanged.
    static const char* const texts[] = {
        "plain", "a'b\"c&d<e>f", "&amp;", "caf\xc3\xa9", " blanks ", "x -> y", "a/>b?>c",
    };
    for (bool indent : { false, true }) {
        xml_node root;
        xml_node_init_indent(root, indent);
        root.name = S("row");
        xml_set_attribute(root, S("id"), S("say \"hi\" & <go>"));
        for (size_t k = 0; k < sizeof(texts) / sizeof(texts[0]); k++) {
            xml_node c;
            // Each child gets a name of its own, c0 to c6, because with a repeated name the lookup
            // would deliver only the last one.
            xml_node_init(c, S("c" + std::to_string(k)), S(texts[k]));
            xml_add_child(root, c);
        }
        str written = xml_write_document(root, true);
        SCOPED_TRACE(to_std(written));
        xml_node back;
        // Document mode is needed here, as the text begins with the head line and element mode
        // would stop there.
        xml_parse(back, written, XML_DOCUMENT);
        EXPECT_EQ(to_std(back.name), "row");
        EXPECT_EQ(to_std(xml_attribute(back, S("id"))), "say \"hi\" & <go>");
        for (size_t k = 0; k < sizeof(texts) / sizeof(texts[0]); k++) {
            // A value that occurs in no text, so a child that is not found shows up in the
            // comparison.
            str out = S("missing");
            xml_child_unescaped1(back, S("c" + std::to_string(k)), out);
            EXPECT_EQ(to_std(out), texts[k]);
        }
    }
}

// --- hostile input ----------------------------------------------------------------

namespace {

// Every entry point on one input; the results must hang together.
void read_everything(const string& input)
{
    // A failing ASSERT returns from this function only, which is why it returns void; the caller
    // then goes on with its next input.
    str text = S(input);
    for (int mode : { 0, 1, 7 }) { // 7: no such mode, read as one element
        xml_node node;
        xml_parse(node, text, mode);
        for (char c : to_std(node.name))
            ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) || strchr("-.:_", c) != nullptr);
        // The content is cut out of the input and never rewritten, so it must occur there byte for
        // byte. An empty content passes too, since an empty string is found anywhere.
        ASSERT_NE(input.find(to_std(node.text)), string::npos);
        for (const str& a : node.attributes) {
            ASSERT_FALSE(string_is_empty(a));
            (void)xml_attribute(node, field(a, 0, '='));
        }
        // The values are not checked; these calls only have to get through odd content without
        // crashing or hanging.
        str out1 = S("k"), out2 = S("k");
        xml_child_unescaped2(node, S("a"), out1, S("b"), out2);
        (void)xml_text_unescaped(node);
    }

    // Tokens are never empty and add up to the input.
    str buffer = text;
    string joined;
    int tokens = 0;
    while (!string_is_empty(buffer)) {
        str token = xml_next_token(buffer);
        ASSERT_FALSE(string_is_empty(token));
        joined += to_std(token);
        tokens++;
        // Each token takes at least one byte, so there can't be more tokens than bytes. The bound
        // turns a loop that makes no progress into a failure instead of a hang.
        ASSERT_LE(tokens, static_cast<int>(input.size()));
    }
    ASSERT_EQ(joined, input);

    str pieces = text;
    str first = xml_next_token_complete(pieces);
    // An empty result means that no item was complete, and then the buffer must be untouched.
    if (string_is_empty(first))
        ASSERT_EQ(to_std(pieces), input);
    else
        ASSERT_EQ(to_std(first) + to_std(pieces), input);

    str elements = text;
    str element = xml_next_element(elements);
    // Unlike the token functions, this one empties the buffer when it finds no element, so only a
    // found element can be joined with the rest to give the input again.
    if (!string_is_empty(element))
        ASSERT_EQ(to_std(element) + to_std(elements), input);
    else
        ASSERT_TRUE(string_is_empty(elements));

    // Every entity of 4 to 7 bytes becomes a single byte and everything else is kept, so the
    // result can't grow.
    ASSERT_LE(string_length(xml_unescape(text)), string_length(text));
}

} // namespace

// Uses inputs long enough for a step that rescans its input to show up as a very slow test, then
// short random ones for odd combinations of markup.
TEST(XmlHostile, OddInputGivesPlainResults)
{
    // The long runs stress different paths: "<" only raises the depth and ends as one token, while
    // each ">" is met at depth zero and makes a token of one byte. The string with NULs has 7
    // written bytes; the length 8 includes the literal's terminator.
    std::vector<string> inputs = {
        string(100000, '<'),
        string(100000, '>'),
        string(100000, '"'),
        string(100000, '&'),
        string("<a") + string(100000, ' ') + ">",
        "<a k=\"" + string(100000, 'x'),
        string(100000, '/'),
        string("\0<\0a\0>\0", 8),
        "<a" + string(50000, '=') + ">",
    };
    // Opening tags only, so the depth climbs to 100000 and nothing completes.
    string deep;
    for (int k = 0; k < 100000; k++)
        deep += "<a>";
    inputs.push_back(deep);
    // Balanced this time: the depth rises to 20000 and comes back to zero only at the very last
    // tag.
    string nested;
    for (int k = 0; k < 20000; k++)
        nested += "<a x=\"" + std::to_string(k % 10) + "\">";
    for (int k = 0; k < 20000; k++)
        nested += "</a>";
    inputs.push_back(nested);
    // Every comment is a token of its own, so document mode has to pass 50000 of them, and then a
    // long run of blanks, before it reaches the root.
    string many;
    for (int k = 0; k < 50000; k++)
        many += "<!-- c --> ";
    inputs.push_back(many + string(100000, ' ') + "<r>1</r>");
    string attrs = "<a";
    for (int k = 0; k < 50000; k++)
        attrs += " k=\"1\"";
    inputs.push_back(attrs + ">x</a>");

    for (const auto& in : inputs) {
        SCOPED_TRACE(in.substr(0, 40));
        read_everything(in);
    }

    // Random bytes from the alphabet that the rules care about.
    std::mt19937 rng(3102);
    const string alphabet = "<>/?!-\"'= \t\r\na&;:b[]";
    for (int round = 0; round < 3000; round++) {
        string in;
        // Lengths run from 0 to 39, the empty input included.
        int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; k++)
            in += alphabet[rng() % alphabet.size()];
        SCOPED_TRACE(in);
        read_everything(in);
    }

    // Deep nesting is only text to the reader: the first level comes out.
    xml_node node;
    // The open tags never close, so the whole text is read as the root.
    xml_parse(node, S("<r>" + deep + "<b>1</b></r>"), XML_DOCUMENT);
    EXPECT_EQ(to_std(node.name), "r");
    // The content keeps all of deep plus "<b>1</b>", which is 8 bytes; only the outer "<r>" and
    // the last "</r>" are taken off. The length comes from the offsets, with no need to build a
    // std::string.
    EXPECT_EQ(node.text.end - node.text.start, static_cast<int>(deep.size()) + 8);
    xml_parse(node, S("<r>" + nested + "</r>"), XML_ELEMENT);
    EXPECT_EQ(to_std(node.name), "r");
    str out;
    xml_child_text1(node, S("a"), out);
    // The child a loses its own opening tag, "<a x="0">" with 9 bytes, and its closing tag with 4,
    // together 13.
    EXPECT_EQ(out.end - out.start, static_cast<int>(nested.size()) - 13);
}

// --- against python3 ------------------------------------------------------------

namespace {

// Reads one document per line in hex, since the documents contain line breaks themselves, and
// writes one line of hex for each. An element becomes "depth|tag|attributes|text", parents before
// children. Attribute values and texts are hex inside as well, so they can't contain the
// separators. The text of an element with children is left out, because blanks between children
// are not compared.
const char python_reference[] = R"(import sys
import xml.etree.ElementTree as ET

def walk(e, depth, out):
    attrs = ','.join(k + '=' + v.encode('utf-8').hex() for k, v in sorted(e.attrib.items()))
    kids = list(e)
    text = '' if kids else (e.text or '')
    out.append('%d|%s|%s|%s' % (depth, e.tag, attrs, text.encode('utf-8').hex()))
    for k in kids:
        walk(k, depth + 1, out)

with open(sys.argv[1]) as src, open(sys.argv[2], 'w') as dst:
    for line in src:
        out = []
        walk(ET.fromstring(bytes.fromhex(line.strip())), 0, out)
        dst.write(';'.join(out).encode('utf-8').hex() + '\n')
)";

// python3's reading of each document; empty when python3 could not run.
std::vector<string> python_readings(const std::vector<string>& documents)
{
    {
        // Both streams live in this inner block so that they are flushed and closed before python3
        // opens the files.
        std::ofstream script("xml_reference.py", std::ios::binary);
        script << python_reference;
        std::ofstream in("xml_in.txt", std::ios::binary);
        for (const auto& d : documents)
            in << to_hex(d) << '\n';
    }
    // Removes what an earlier run may have left, so old results can't be taken for those of this
    // run.
    std::remove("xml_out.txt");
    std::vector<string> results;
    if (std::system("python3 xml_reference.py xml_in.txt xml_out.txt") != 0)
        return results;
    std::ifstream out("xml_out.txt", std::ios::binary);
    string line;
    while (std::getline(out, line))
        results.push_back(from_hex(line));
    return results;
}

// The same description from our reader: the children are the named tokens
// of the content, and only an element without children has a text.
void describe(const xml_node& node, int depth, std::vector<string>& out)
{
    std::vector<string> attributes;
    for (const str& a : node.attributes) {
        // Every attribute is looked up again by its name, so xml_attribute itself is tested. That
        // is sound only while names are unique within an element, because the lookup returns the
        // first match.
        str name = field(a, 0, '=');
        attributes.push_back(to_std(name) + "=" + to_hex(to_std(xml_attribute(node, name))));
    }
    // python3 sorts by name, whereas here whole "name=hex" strings are sorted. The orders agree
    // because no attribute name in these documents is the beginning of another in the same
    // element; "a" next to "a-b" would break this, as "-" sorts before "=".
    std::sort(attributes.begin(), attributes.end());
    string joined;
    for (size_t k = 0; k < attributes.size(); k++)
        joined += (k == 0 ? "" : ",") + attributes[k];

    std::vector<xml_node> children;
    str rest = xml_text(node);
    while (!string_is_empty(rest)) {
        xml_node child;
        // Element mode is enough since each token holds at most one top-level item; blanks,
        // comments and processing instructions leave the name empty and are skipped.
        xml_parse(child, xml_next_token(rest), XML_ELEMENT);
        if (!string_is_empty(child.name))
            children.push_back(child);
    }
    string text = children.empty() ? to_std(xml_text_unescaped(node)) : "";
    out.push_back(std::to_string(depth) + "|" + to_std(node.name) + "|" + joined + "|" +
                  to_hex(text));
    // This helper recurses although the reader does not, so the nesting of the test documents has
    // to stay moderate; the deepest has 300 levels.
    for (const auto& c : children)
        describe(c, depth + 1, out);
}

string our_reading(const string& document)
{
    xml_node root;
    xml_parse(root, S(document), XML_DOCUMENT);
    std::vector<string> parts;
    describe(root, 0, parts);
    string out;
    for (size_t k = 0; k < parts.size(); k++)
        out += (k == 0 ? "" : ";") + parts[k];
    return out;
}

// Well-formed documents inside what both readers agree on: no mixed content,
// no CDATA or numeric references, no blanks around "=", no double quote
// inside single-quoted values, no blanks or "/" in them, and ">" in character data
// never behind "-", "/" or "?".
struct document_maker {
    std::mt19937 rng;
    // The fixed seed makes a failure repeatable with the same build. Calls joined by "+" in one
    // expression may run in either order, so another compiler can produce other documents from the
    // same seed.
    explicit document_maker(unsigned seed) : rng(seed) {}

    // Gives 0 to n - 1; n must be positive. The literal counts passed below have to match the
    // lengths of their tables.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    string name()
    {
        static const char* const names[] = { "a", "row", "Body", "x_1", "item.list", "n-2",
                                             "_u", "Settings", "tz", "v" };
        return names[pick(10)];
    }

    string text()
    {
        // ">" occurs raw only inside "x>y", so it always follows an x and can't look like the end
        // of a tag or comment. There is no CR, because XML parsers turn it into LF while this
        // reader keeps it. "&amp;lt;" would show a decoder that decodes twice.
        static const char* const pieces[] = {
            "a", "Z", "9", " ", "\t", "\n", "\xc3\xa9", "\xe2\x82\xac", "&amp;", "&lt;",
            "&gt;", "&quot;", "&apos;", "\"", "'", "x>y", "-", "/", "?", "=", "!", "&amp;lt;",
        };
        string out;
        int n = pick(8);
        for (int k = 0; k < n; k++)
            out += pieces[pick(22)];
        return out;
    }

    string attribute_value(bool single)
    {
        // The last three only inside double quotes.
        static const char* const pieces[] = { "a", "7", "&amp;", "&lt;", "&gt;", "&apos;",
                                              "=", "-", "\xc3\xa9", "/", " ", "'", "\"" };
        string out;
        int n = pick(6);
        for (int k = 0; k < n; k++) {
            // With single quotes only the first nine pieces are used, without "/", the blank and
            // both quote characters, because this reader protects blanks and "/" only inside
            // double quotes.
            string p = pieces[pick(single ? 9 : 13)];
            // A raw double quote would end the value, so it goes in as an entity.
            if (p == "\"")
                p = "&quot;";
            out += p;
        }
        return out;
    }

    // Filler between children that both readings must ignore: blanks, a comment or a processing
    // instruction. Plain text is left out, as it would make mixed content.
    string gap()
    {
        static const char* const gaps[] = { "", "\n", "\n  ", " ", "\t",
                                            "<!-- note -->", "<?pi data?>" };
        return gaps[pick(7)];
    }

    string element(int depth)
    {
        string n = name();
        string out = "<" + n;
        static const char* const keys[] = { "id", "k", "name", "x.y", "a-b", "_z" };
        int count = pick(4);
        // Repeated attribute names are skipped because XML forbids them and python3 would reject
        // the whole document.
        std::vector<int> used;
        for (int k = 0; k < count; k++) {
            int key = pick(6);
            if (std::find(used.begin(), used.end(), key) != used.end())
                continue;
            used.push_back(key);
            bool single = pick(3) == 0;
            string q = single ? "'" : "\"";
            out += (pick(2) ? " " : "\n\t") + string(keys[key]) + "=" + q +
                   attribute_value(single) + q;
        }
        if (pick(4) == 0)
            out += " ";
        // 0 is an empty element, 1 has text only and 2 has children. From depth 6 on only the
        // first two are possible, which ends the recursion.
        int kind = depth > 5 ? pick(2) : pick(3);
        if (kind == 0)
            return out + (pick(2) ? "/>" : "></" + n + ">");
        if (kind == 1)
            return out + ">" + text() + "</" + n + ">";
        out += ">";
        int children = 1 + pick(4);
        for (int k = 0; k < children; k++)
            out += gap() + element(depth + 1);
        return out + gap() + "</" + n + ">";
    }

    string document()
    {
        string out;
        if (pick(2))
            out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        if (pick(3) == 0)
            out += "<!-- head -->\n";
        out += element(0);
        // A comment behind the root must change nothing, since document mode stops at the first
        // element with a name.
        if (pick(3) == 0)
            out += "\n<!-- tail -->";
        return out + (pick(2) ? "\n" : "");
    }
};

} // namespace

// Builds one list of fixed, random and deeply nested documents, lets python3 read them all in a
// single run and compares the descriptions one by one.
TEST(XmlPython, WellFormedDocumentsReadAsEtreeReadsThem)
{
    std::vector<string> documents = {
        "<root a=\"1\">x</root>",
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<root a=\"1\">x</root>\n",
        "<a><b>1</b><b>2</b></a>",
        "<a k='v' l=\"w x\"><c/><d></d></a>",
        "<a>1 &lt; 2 &amp;amp; &quot;q&quot;</a>",
        "<r>\n  <e id=\"&lt;&amp;&gt;\">caf\xc3\xa9</e>\n  <e id='&apos;'/>\n</r>",
    };
    document_maker maker(3102);
    for (int k = 0; k < 400; k++)
        documents.push_back(maker.document());
    // 300 levels, with an attribute on every second one. That stays well below python3's default
    // recursion limit of 1000, which the reference script needs as it walks the tree recursively.
    string deep;
    for (int k = 0; k < 300; k++)
        deep += "<d" + string(k % 2 ? " k=\"1\"" : "") + ">";
    deep += "leaf";
    for (int k = 0; k < 300; k++)
        deep += "</d>";
    documents.push_back(deep);

    std::vector<string> want = python_readings(documents);
    // This has to be an ASSERT: when python3 could not run, the list is empty and the loop below
    // would read past its end.
    ASSERT_EQ(want.size(), documents.size()) << "python3 reference did not run";
    for (size_t k = 0; k < documents.size(); k++) {
        SCOPED_TRACE(documents[k].substr(0, 300));
        EXPECT_EQ(our_reading(documents[k]), want[k]);
    }
}
