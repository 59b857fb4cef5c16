// XML text escaping.
#include "formats/xml.h"

#include <gtest/gtest.h>
#include <string>
#include "core/test_util.h"

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters)
{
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
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(xml_escape(from_std(r.in))), r.want);
    }
}
