// The caching rule, HTTP dates (against python3's email.utils), entity tag
// lists and byte ranges.
#include "web/server/http_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dates.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

str S(const std::string& text) { return from_std(text); }

TEST(HttpCache, OnlyNamesWithAContentHashAreKeptForAYear)
{
    // The rows sit on both sides of each condition: length 7 against 8, letters with and without a
    // digit, and the hash as file name part, extension or folder.
    static const struct {
        const char* name;
        bool hashed;
    } rows[] = {
        { "app/app.3f9a1c2e.js", true },     { "index-B7xK9q2d.css", true },
        { "js/chunk-7XK2QF9A.js", true },    { "a.0123456789abcdef0123.woff2", true },
        { "jquery.min.js", false },          { "index.htm", false },
        { "app/abcdefgh.js", false },        // no separator before it: a plain name
        { "app.abcdefgh.js", false },        // no digit: a word
        { "app.3f9a1c2.js", false },         // seven characters
        { "lib.3f9a1c2e", false },           // the hash is the extension
        { "3f9a1c2e.d/app.js", false },      // in a folder's name only
        { "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cache_name_has_hash(str_from_cstr(r.name)), r.hashed);
        EXPECT_EQ(cache_rule_for(str_from_cstr(r.name), false), r.hashed ? CACHE_IMMUTABLE : CACHE_REVALIDATE);
        // Run for the hashed names too, which shows that the session outranks the name.
        EXPECT_EQ(cache_rule_for(str_from_cstr(r.name), true), CACHE_NO_STORE);
    }
    EXPECT_STREQ(cache_control_line(CACHE_IMMUTABLE), "Cache-Control: public, max-age=31536000, immutable\r\n");
    EXPECT_STREQ(cache_control_line(CACHE_REVALIDATE), "Cache-Control: no-cache\r\n");
}

TEST(HttpCache, DatesOfEveryFormReadAsPythonReadsThem)
{
    // The three forms of RFC 9110 5.6.7, our stored stamp, and texts that
    // are no date.
    static const char* const texts[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
        "Tue, 29 Dec 2026 23:29:40 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", "Mon, 29 Feb 2028 12:00:00 GMT",
        "Wednesday, 31-Dec-69 23:59:59 GMT",
    };
    // Python is the reference, so the expected seconds are not written by hand. The text lands
    // inside a Python string in a shell command, so a new one must hold no quotes.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string out = run_checked(std::string("python3 -c \"import email.utils,calendar;"
                                                  "print(calendar.timegm(email.utils.parsedate('") +
                                      text + "')))\"");
        // The skip ends the whole test, so without python3 the round trips and the bad texts below
        // are not checked either.
        if (out.empty())
            GTEST_SKIP() << "python3 is missing";
        // For "31-Dec-69" both sides give -1 for different reasons: Python counts one second
        // before 1970, while parse_http_date reads the year as 1969 and refuses it.
        EXPECT_EQ(parse_http_date(str_from_cstr(text)), std::stoll(out));
    }
    EXPECT_EQ(parse_http_date(S("Dec, 29 2026 23:29:40 GMT")), parse_http_date(S("Tue, 29 Dec 2026 23:29:40 GMT")));
    // What we stamp, we read back.
    EXPECT_EQ(parse_http_date(format_http_date_numeric(1798587780)), 1798587780);
    // 1798587780 is 20816 days and 85380 seconds, 23:43:00 on 29 Dec 2026. Both writers must keep
    // the seconds for the value to come back unchanged.
    EXPECT_EQ(parse_http_date(format_http_date(1798587780)), 1798587780);
    // Each text breaks one rule or more. "Foo" passes as a word of letters but leaves the month at
    // 0, "10:00" lacks the seconds, "20266" has a digit too many, and 1969 is a proper date that
    // the parser refuses as too early.
    for (const char* bad : { "", "yesterday", "Tue, 29 Dec 2026", "29 Dec 2026 25:00:00 GMT", "Tue, 32 Dec 2026 10:00:00 GMT",
                             "Tue, 29 Dec 1969 10:00:00 GMT", "Tue, 29 Foo 2026 10:00:00 GMT", "1798587780",
                             "Tue, 29 Dec 2026 10:00 GMT", "Tue, 29 Dec 20266 10:00:00 GMT" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_http_date(str_from_cstr(bad)), -1);
    }
}

TEST(HttpCache, ConditionalRequests)
{
    str etag = S("\"0011223344556677\"");
    // This is the same second as in most of the date rows, so the limit is tested exactly:
    // 23:29:40 gives a 304, while 23:29:39 is one second too old.
    int64_t modified = parse_http_date(S("Tue, 29 Dec 2026 23:29:40 GMT"));
    static const struct {
        const char* headers;
        bool not_modified;
    } rows[] = {
        { "GET / HTTP/1.1\r\nIf-None-Match: \"0011223344556677\"\r\n", true },
        { "GET / HTTP/1.1\r\nIf-None-Match: W/\"0011223344556677\"\r\n", true },          // weak comparison
        { "GET / HTTP/1.1\r\nIf-None-Match: \"0011223344556677-gzip\"\r\n", true },       // another coding of it
        { "GET / HTTP/1.1\r\nIf-None-Match: \"aa\", \"0011223344556677\"\r\n", true },
        { "GET / HTTP/1.1\r\nIf-None-Match: *\r\n", true },
        { "GET / HTTP/1.1\r\nIf-None-Match: \"ffff\"\r\n", false },
        // RFC 9110 13.2.2: If-None-Match decides alone when present.
        { "GET / HTTP/1.1\r\nIf-None-Match: \"ffff\"\r\nIf-Modified-Since: Tue, 29 Dec 2026 23:29:40 GMT\r\n", false },
        { "GET / HTTP/1.1\r\nIf-Modified-Since: Tue, 29 Dec 2026 23:29:40 GMT\r\n", true },
        { "GET / HTTP/1.1\r\nIf-Modified-Since: Dec, 29 2026 23:29:40 GMT\r\n", true },    // the old stamp echoed
        { "GET / HTTP/1.1\r\nIf-Modified-Since: Wed, 30 Dec 2026 00:00:00 GMT\r\n", true },
        { "GET / HTTP/1.1\r\nIf-Modified-Since: Tue, 29 Dec 2026 23:29:39 GMT\r\n", false },
        { "GET / HTTP/1.1\r\nIf-Modified-Since: garbage\r\n", false },
        { "GET / HTTP/1.1\r\n", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.headers);
        // The request line stays in front of the headers in all rows, so the lookup must cope with
        // a first line that is no header.
        EXPECT_EQ(request_is_not_modified(str_from_cstr(r.headers), etag, modified), r.not_modified);
    }
    // Without a known time only the ETag can match.
    EXPECT_FALSE(request_is_not_modified(S("GET / HTTP/1.1\r\nIf-Modified-Since: Tue, 29 Dec 2026 23:29:40 GMT\r\n"),
                                         etag, -1));
    EXPECT_EQ(to_std(etag_for_coding(etag, S("gzip"))), "\"0011223344556677-gzip\"");
    // An uncompressed answer must keep its tag unchanged.
    EXPECT_EQ(to_std(etag_for_coding(etag, str())), to_std(etag));
}

TEST(HttpCache, ContentEtagsTellVersionsApart)
{
    // 100000 is 3125 blocks of 32 bytes, so this content goes through the lanes alone and leaves
    // nothing for the byte loop.
    str a = S(std::string(100000, 'a'));
    // The changed last byte falls into the last word of the last block, so this shows that the
    // fourth lane reaches the result.
    str b = S(std::string(99999, 'a') + "b");
    // One byte past the last full block: the difference lies in the length and the byte loop.
    str c = S(std::string(100001, 'a'));
    // A second buffer with equal bytes: the tag depends on the content and not on where it is
    // stored.
    EXPECT_EQ(to_std(content_etag(a)), to_std(content_etag(S(std::string(100000, 'a')))));
    EXPECT_NE(to_std(content_etag(a)), to_std(content_etag(b)));
    EXPECT_NE(to_std(content_etag(a)), to_std(content_etag(c)));
    // Shorter than a block, so the byte loop alone has to tell them apart.
    EXPECT_NE(to_std(content_etag(S("x"))), to_std(content_etag(S("y"))));
    EXPECT_EQ(string_length(content_etag(str())), 18);
    EXPECT_EQ(to_std(builtin_etag(S("1a2b3c4d"), a)), "\"1a2b3c4d\"");
    // An empty version tag falls back to the digest instead of giving a tag of two bare quotes,
    // which all such files would share.
    EXPECT_EQ(to_std(builtin_etag(str(), a)), to_std(content_etag(a)));
}

TEST(HttpCache, ByteRanges)
{
    str etag = S("\"e1\"");
    str modified = S("Tue, 29 Dec 2026 23:29:40 GMT");
    static const struct {
        const char* range;
        int64_t total;
        range_result want;
        // Used in RANGE_PART rows; the zeros in the others are fillers that the checks below
        // replace with -1.
        int64_t first, last;
    } rows[] = {
        { "bytes=0-9", 100, RANGE_PART, 0, 9 },
        { "bytes=90-", 100, RANGE_PART, 90, 99 },
        { "bytes=-10", 100, RANGE_PART, 90, 99 },      // the last ten, RFC 9110 14.1.2
        { "bytes=-500", 100, RANGE_PART, 0, 99 },
        { "bytes=50-5000", 100, RANGE_PART, 50, 99 },
        { "BYTES=1-1", 100, RANGE_PART, 1, 1 },
        { "bytes=100-", 100, RANGE_UNSATISFIABLE, 0, 0 },
        { "bytes=-0", 100, RANGE_UNSATISFIABLE, 0, 0 },
        { "bytes=0-", 0, RANGE_UNSATISFIABLE, 0, 0 },
        { "bytes=0-9,20-29", 100, RANGE_WHOLE, 0, 0 },  // several: the whole answer
        { "bytes=9-0", 100, RANGE_WHOLE, 0, 0 },
        { "bytes=a-9", 100, RANGE_WHOLE, 0, 0 },
        { "bytes=-", 100, RANGE_WHOLE, 0, 0 },
        { "items=0-9", 100, RANGE_WHOLE, 0, 0 },
        { "bytes=99999999999999999999-", 100, RANGE_WHOLE, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.range);
        std::string headers = std::string("GET / HTTP/1.1\r\nRange: ") + r.range + "\r\n";
        // -1 is no position the function can give, so any write to them in a whole or
        // unsatisfiable case shows up.
        int64_t first = -1, last = -1;
        EXPECT_EQ(request_byte_range_of(S(headers), r.total, etag, modified, first, last), r.want);
        // Only a part moves them: a caller keeps its whole-file bounds.
        EXPECT_EQ(first, r.want == RANGE_PART ? r.first : -1);
        EXPECT_EQ(last, r.want == RANGE_PART ? r.last : -1);
    }
    int64_t first = 0, last = 0;
    // Without a Range header there is nothing to cut, and the result is the same as for one that
    // cannot be read.
    EXPECT_EQ(request_byte_range_of(S("GET / HTTP/1.1\r\n"), 100, etag, modified, first, last), RANGE_WHOLE);
    // If-Range: the range holds only for the same version (strong match).
    EXPECT_EQ(request_byte_range_of(S("GET / HTTP/1.1\r\nRange: bytes=0-9\r\nIf-Range: \"e1\"\r\n"), 100, etag,
                                    modified, first, last), RANGE_PART);
    EXPECT_EQ(request_byte_range_of(S("GET / HTTP/1.1\r\nRange: bytes=0-9\r\nIf-Range: \"e2\"\r\n"), 100, etag,
                                    modified, first, last), RANGE_WHOLE);
    // The tag would match in If-None-Match, where W/ is dropped; here the prefix alone is enough
    // to refuse the part.
    EXPECT_EQ(request_byte_range_of(S("GET / HTTP/1.1\r\nRange: bytes=0-9\r\nIf-Range: W/\"e1\"\r\n"), 100, etag,
                                    modified, first, last), RANGE_WHOLE);
    EXPECT_EQ(request_byte_range_of(S("GET / HTTP/1.1\r\nRange: bytes=0-9\r\nIf-Range: Tue, 29 Dec 2026 23:29:40 GMT\r\n"),
                                    100, etag, modified, first, last), RANGE_PART);
    // With another date the client's copy may be of another version, and joining a part to it
    // would mix the two, so the whole file is sent.
    EXPECT_EQ(request_byte_range_of(S("GET / HTTP/1.1\r\nRange: bytes=0-9\r\nIf-Range: Mon, 28 Dec 2026 23:29:40 GMT\r\n"),
                                    100, etag, modified, first, last), RANGE_WHOLE);
}

} // namespace
