#include "features/email/mail_text.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

TEST(HtmlMailText, ReadsTheBodyAsAPersonWould)
{
    static const struct {
        const char* html;
        const char* want;
    } rows[] = {
        // The head (title, style rules with braces) is no text.
        { "<html><head><title>Subject</title><style>td{color:red}</style></head>"
          "<body><p>Hello  there,\n you.</p><p>Second.</p></body></html>",
          "Hello there, you.\r\n\r\nSecond." },
        // Rows on their own lines, cells two blanks apart, a <br> a line end.
        { "<table><tr><td>From</td><td>Ann</td></tr><tr><th>Length</th><td>0:12</td></tr></table>"
          "Line one<br>line two<br><br>after a gap",
          "From  Ann\r\nLength  0:12\r\n\r\nLine one\r\nline two\r\n\r\nafter a gap" },
        // A link shows its address unless the text already is it.
        { "<a href=\"https://pbx.example.com/x?a=1&amp;b=2\">Open</a> or "
          "<a href=\"https://pbx.example.com\">https://pbx.example.com</a>, "
          "<a href=\"mailto:jo@example.com\">jo@example.com</a> <a href=\"#top\">top</a>",
          "Open <https://pbx.example.com/x?a=1&b=2> or https://pbx.example.com, jo@example.com top" },
        // Entities, named and numeric, become characters; unknown ones stay.
        { "caf&#233; &amp; &lt;tea&gt; &#x20AC;5&nbsp;now &bogus; &#0; a&b",
          "caf\xc3\xa9 & <tea> \xe2\x82\xac" "5 now &bogus; &#0; a&b" },
        // Images by their alt text, lists with a dash, comments dropped.
        { "<img src=\"cid:logo.png\" alt='Logo'><ul><li>one</li><li>two</li></ul><!-- <p>x</p> -->end",
          "Logo\r\n- one\r\n- two\r\nend" },
        // Scripts never reach the text; an open tag at the end ends it.
        { "<script>alert('<p>')</script>kept<b", "kept" },
        { "", "" },
        { "<p></p><div></div>", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.html);
        EXPECT_EQ(to_std(html_mail_text(str_from_cstr(r.html))), r.want);
    }
}
