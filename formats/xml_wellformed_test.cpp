// The strict document check, held to python3's expat reader on a table of
// documents that settings and row files get wrong in practice.
#include "formats/xml_wellformed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

// One document with the verdict that both parsers must give. The line is held against our checker
// alone, since the python3 run yields only yes or no.
struct check_case {
    const char* name;
    // Holds its own length, so the row of 64 NUL bytes reaches both parsers whole.
    std::string text;
    bool ok;
    int line; // of the error, 0 when ok
};

const check_case cases[] = {
    { "settings", "<?xml version=\"1.0\"?>\n<pbx-config>\n<a>1</a>\n</pbx-config>\n", true, 0 },
    { "bom and comments", "\xef\xbb\xbf<!-- x --><r a='1' b=\"&amp;\"><![CDATA[<&>]]><e/></r>\n<!-- y -->", true, 0 },
    { "entities", "<r>&lt;&#65;&#x41;&quot;&apos;&gt;</r>", true, 0 },
    { "doctype", "<!DOCTYPE r [ <!ENTITY x \"y\"> ]>\n<r/>", true, 0 },
    { "missing >", "<pbx-config>\n<a>1</a\n<b>2</b>\n</pbx-config>", false, 2 },
    { "missing > of a start tag", "<pbx-config>\n<a\n1</a>\n</pbx-config>", false, 3 },
    { "cut short", "<pbx-config>\n<a>1</a>\n<b>2</b>\n", false, 4 },
    { "unescaped &", "<r>\n<a>x & y</a>\n</r>", false, 2 },
    { "unknown entity", "<r>&nbsp;</r>", false, 1 },
    { "wrong closing tag", "<r>\n<a>1</b>\n</r>", false, 2 },
    { "empty", "", false, 1 },
    { "blanks only", " \n \n", false, 3 },
    { "NUL bytes", std::string(64, '\0'), false, 1 },
    { "garbage", "hello world", false, 1 },
    { "two roots", "<a/>\n<b/>", false, 2 },
    { "text after the root", "<a/>\nx", false, 2 },
    { "unquoted attribute", "<a b=1/>", false, 1 },
    { "open comment", "<a><!-- </a>", false, 1 },
    { "< in attribute", "<a b=\"<\"/>", false, 1 },
    { "> in text", "<a>></a>", true, 0 },
};

// Goes through a temporary file, so that no quotes or NUL bytes of the document have to pass the
// shell. Without a working python3 the rows marked ok fail.
bool expat_accepts(const std::string& text)
{
    char path[] = "/tmp/xml_check_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the buffered bytes, which must be on file before python3 opens it.
    fclose(f);
    bool ok = run_ok(std::string("python3 -c 'import sys, xml.dom.minidom; "
                                 "xml.dom.minidom.parse(sys.argv[1])' ") + path + " 2>/dev/null");
    unlink(path);
    return ok;
}

TEST(XmlCheck, TableAgreesWithExpatAndNamesTheLine)
{
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_check_error err;
        bool ok = xml_check_document(from_std(c.text), err);
        EXPECT_EQ(ok, c.ok) << err.reason;
        EXPECT_EQ(expat_accepts(c.text), c.ok);
        if (!c.ok) {
            EXPECT_EQ(err.line, c.line);
            EXPECT_GE(err.column, 1);
            EXPECT_STRNE(err.reason, "");
        }
    }
}

TEST(XmlCheck, ColumnCountsBytesFromOne)
{
    xml_check_error err;
    ASSERT_FALSE(xml_check_document(from_std("<r>\n  <a>x & y</a>\n</r>"), err));
    EXPECT_EQ(err.line, 2);
    EXPECT_EQ(err.column, 8);
}

// The prolog and its CRLF are skipped before the name is taken.
TEST(XmlCheck, RootName)
{
    EXPECT_EQ(to_std(xml_root_name(from_std("<?xml version=\"1.0\"?>\r\n<row><a>b</a></row>"))), "row");
    EXPECT_EQ(to_std(xml_root_name(from_std("garbage"))), "");
}

} // namespace
