// multipart/form-data bodies: good ones, cut and malformed ones, binary
// file parts, "[]" lists, and the 400 for a body without its end.
#include <gtest/gtest.h>

#include <random>

#include "runtime/log_test_util.h"
#include "store/table_search.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

// Builds one part for the boundary "B": the delimiter line, a Content-Disposition header with the
// given text put in as is, the blank line, the content and a last CR LF. The closing "--B--" is
// left to the caller, so a test can leave it out or damage it.
std::string part(const std::string& disposition, const std::string& content)
{
    return "--B\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
}

// Copies the form in the map's key order, so the rows below must list their expected fields in
// that order too.
fields parsed(const std::map<str, str>& form)
{
    fields out;
    for (const auto& [k, v] : form)
        out.emplace_back(to_std(k), to_std(v));
    return out;
}

class Multipart : public pages_test::PagesTest {};

TEST_F(Multipart, PartsBecomeFields)
{
    // The explicit length keeps the NULs; without it the string would end at the first byte. The
    // literal spells 11 bytes and the 12th is its own terminator, so the value begins and ends
    // with NUL.
    const std::string binary("\0\0 \x01\r\n\tend\t", 12);
    static const struct {
        const char* what;
        std::string body;
        multipart_result result;
        fields form;
    } rows[] = {
        { "two fields", part("name=\"a\"", "1") + part("name=b", "two words") + "--B--\r\n", MULTIPART_OK,
          { { "a", "1" }, { "b", "two words" } } },
        { "typed values lose blanks and tabs only", part("name=\"a\"", "  x\r\ny\t") + "--B--", MULTIPART_OK,
          { { "a", "x\r\ny" } } },
        { "a file keeps every byte", part("name=\"f\"; filename=\"a.bin\"", binary) + "--B--", MULTIPART_OK,
          { { "f", binary } } },
        { "an empty file", part("name=\"f\"; filename=\"\"", "") + "--B--", MULTIPART_OK, { { "f", "" } } },
        { "list fields", part("name=\"v[]\"", "x") + part("name=\"v[]\"", "y") + "--B--", MULTIPART_OK,
          { { "v", " x y" } } },
        { "later value wins", part("name=a", "1") + part("name=a", "2") + "--B--", MULTIPART_OK, { { "a", "2" } } },
        { "header names without case", "--B\r\ncontent-DISPOSITION: form-data; NAME=\"n\"\r\n\r\nv\r\n--B--",
          MULTIPART_OK, { { "n", "v" } } },
        { "preamble and epilogue", "ignored\r\n" + part("name=a", "1") + "--B--\r\nafter", MULTIPART_OK,
          { { "a", "1" } } },
        { "one-byte line ends", "--B\nContent-Disposition: form-data; name=a\n\nv\r\n--B--", MULTIPART_OK,
          { { "a", "v" } } },
        { "a part without headers", "--B\r\nno separator\r\n--B--", MULTIPART_OK, { { "", "" } } },
        { "a part without a name", part("filename=x", "v") + "--B--", MULTIPART_OK, { { "", "v" } } },
        { "only the end", "\r\n--B--", MULTIPART_OK, {} },
        { "no closing delimiter", part("name=a", "1"), MULTIPART_NO_END, {} },
        { "closing delimiter without its dashes", part("name=a", "1") + "--B\r\n", MULTIPART_NO_END, {} },
        { "another boundary", part("name=a", "1") + "--C--", MULTIPART_NO_END, {} },
        { "empty body", "", MULTIPART_NO_END, {} },
    };
    // Each row starts with an empty form. That gives the "no closing delimiter" row its meaning:
    // its part a=1 is whole, yet no field may come out once the end is missing.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::map<str, str> form;
        EXPECT_EQ(parse_multipart_body(from_std(r.body), str_from_cstr("B"), form, domain), r.result);
        EXPECT_EQ(parsed(form), r.form);
    }
}

TEST_F(Multipart, LogsTrimmedValuesAndAMissingEnd)
{
    // One form serves all three calls, since only the log lines are checked here.
    std::map<str, str> form;
    parse_multipart_body(from_std(part("name=\"note\"", "  hi\t") + "--B--"), str_from_cstr("B"), form, domain);
    // The logged value is the one before trimming, with both blanks and the tab.
    EXPECT_EQ(count_logged("Removing whitespace in \"  hi\t\" (field name note)"), 1);
    parse_multipart_body(from_std(part("name=\"note\"", "1")), str_from_cstr("B"), form, domain);
    EXPECT_EQ(count_logged("multipart/form-data: Could not find end B in body"), 1);
    // With an empty boundary the body's "----" is not taken as an end, and the message shows
    // nothing between its two blanks.
    parse_multipart_body(from_std(part("name=\"note\"", "1") + "----"), str(), form, domain);
    EXPECT_EQ(count_logged("multipart/form-data: Could not find end  in body"), 1);
}

// Every cut of a body, and bytes flipped anywhere in it, give a result and
// never read past the body (the sanitizer build checks the reads).
TEST_F(Multipart, CutAndDamagedBodiesAreSafe)
{
    // The file part holds a NUL and a blank line of its own, so the bytes that end a header block
    // also occur inside content.
    std::string body = "pre\r\n" + part("name=\"a\"", " 1 ") + part("name=\"f\"; filename=\"x\"", std::string("\0\r\n\r\n", 5)) +
                       part("name=\"l[]\"", "x") + "--B--\r\n";
    // Runs up to and including the full size, so the uncut body is tried as well. A cut that loses
    // only the last CR LF still has its "--B--", which is why an empty form is asked for only with
    // MULTIPART_NO_END.
    for (size_t n = 0; n <= body.size(); n++) {
        std::map<str, str> form;
        multipart_result r = parse_multipart_body(from_std(body.substr(0, n)), str_from_cstr("B"), form, domain);
        if (r == MULTIPART_NO_END) {
            EXPECT_TRUE(form.empty()) << n;
        }
    }
    // The fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; round++) {
        std::string damaged = body;
        // Replaces up to three bytes, as a position may be drawn twice. The literal holds 10
        // characters, its NUL included, and the remainder by 10 reaches each of them but not the
        // terminator.
        for (int k = 0; k < 3; k++)
            damaged[random() % damaged.size()] = static_cast<char>("\r\n-B;=\"\0 x"[random() % 10]);
        std::map<str, str> form;
        parse_multipart_body(from_std(damaged), str_from_cstr("B"), form, domain);
    }
}

TEST_F(Multipart, TheBodysValueReplacesTheQuerysAndPosts)
{
    connection& c = poster(SESSION_ADMIN, { { "a", "query" } });
    // The part a=body meets the query's a, while savemoh, name and type make up a post that must
    // leave a row in mohs.
    parse_multipart_form(c, str_from_cstr("page.htm"),
                         from_std(part("name=a", "body") + part("name=savemoh", "1") + part("name=name", "held") +
                                  part("name=type", "tone") + "--B--"),
                         str_from_cstr("B"));
    EXPECT_EQ(to_std(c.variables[str_from_cstr("a")]), "body");
    // The row exists only if the body's fields were acted on as a post and not merely stored as
    // variables.
    EXPECT_NE(find_row(mohs, mohs_name.name, str_from_cstr("held")), 0);
    std::vector<rest_test::rest_reply> a = replies(c);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 404);  // the page: no such file here
}

TEST_F(Multipart, ABodyWithoutItsEndIsABadRequest)
{
    connection& c = poster(SESSION_ADMIN, { { "a", "query" } });
    parse_multipart_form(c, str_from_cstr("page.htm"), from_std(part("name=setloc", "1")), str_from_cstr("B"));
    // The refused body leaves the query's value in place.
    EXPECT_EQ(to_std(c.variables[str_from_cstr("a")]), "query");
    std::vector<rest_test::rest_reply> a = replies(c);
    // Exactly one reply: the 400 stands alone and no page follows it.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 400);
    EXPECT_EQ(a[0].reason, "Bad Request");
}

} // namespace
