// Static files and template pages answered on loopback connections of the
// web fixture (replies read back by python3's http.client through
// testdata/http_replies.py where whole answers matter), the MIME table,
// the query decoder against python3's urllib.parse.parse_qsl, and the
// cross-domain check. store_install() comes first, since the file layer
// reads "webpages" through the store's hooks.
#include "web/server/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/dates.h"
#include "core/file_layer.h"
#include "web/server/http_cache.h"
#include "web/server/http_reply.h"
#include "store/store_install.h"
#include "store/table_search.h"
#include "web/server/translations.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;
using web_test::put_file;

str S(const std::string& text) { return from_std(text); }

std::string header_of(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n\r\n") + 4);
}

std::string body_of(const std::string& reply)
{
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

TEST(MimeTypes, TheEndingChoosesExactly)
{
    // The last rows are the edges: "js" is shorter than ".js", a name that is nothing but an
    // ending matches, and an empty name gets the default type.
    static const struct {
        const char* name;
        const char* want;
    } rows[] = {
        { "img/a.gif", "image/gif" },        { "a.jpg", "image/jpeg" },       { "a.png", "image/png" },
        { "a.tif", "image/tiff" },           { "a.bmp", "image/bmp" },        { "favicon.ico", "image/x-icon" },
        { "css/site.css", "text/css" },      { "a.wav", "audio/wav" },        { "a.svg", "image/svg+xml" },
        { "js/pbx.js", "application/javascript" },
        { "a.PNG", "application/octet-stream" },    // case-sensitive
        { "a.json", "application/json" },           { "a.jpeg", "image/jpeg" },
        { "app/index.htm", "text/html" },           { "app/index.html", "text/html" },
        { "app/app.3f9a1c2e.mjs", "application/javascript" }, { "fonts/a.woff2", "font/woff2" },
        { "a.tar", "application/octet-stream" },    // not in the table
        { "a.JS", "application/octet-stream" },
        { "js", "application/octet-stream" },
        { ".js", "application/javascript" },
        { "", "application/octet-stream" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(mime_type_of(str_from_cstr(r.name))), r.want);
    }
}

TEST(UrlDecode, AgreesWithParseQslOnPlainPairsAndDiffersWhereIntended)
{
    // Plain rows must equal python3's answer and the others must differ from it, so a listed
    // difference that disappears fails too.
    struct row {
        const char* query;
        bool plain;          // python3's parse_qsl (last value wins) gives the same map
        const char* want;    // our map as "name=value;" in key order
    };
    const row rows[] = {
        { "a=1&b=2", true, "a=1;b=2;" },
        { "name=John+Smith&city=New%20York", true, "city=New York;name=John Smith;" },
        { "x=%41%42%43&y=%c3%a4", true, "x=ABC;y=\xc3\xa4;" },
        { "empty=&z=last", true, "empty=;z=last;" },
        { "a=1&a=2", true, "a=2;" },
        { "q=%26%3D%3F", true, "q=&=?;" },             // encoded separators never split
        { "a=b%4", true, "a=b%4;" },                  // a '%' one character from the end stays
        { "a%3Db=c", true, "a=b=c;" },                // an encoded '=' inside a name stays in it
        // The intended differences:
        { "v=x%zzy", false, "v=x y;" },               // non-hex digits count 32 each: one blank
        { "x[]=1&x[]=2", false, "x= 1 2;" },          // "[]" collects, each value after a blank
        { "A=1&a=2", false, "a=2;" },                 // names fold to lower case
        { "a=b=c", false, "b=c;" },                   // '=' makes what came before it the name
        { "flag&a=1", false, "a=1;" },                // a part without '=' is dropped
        { "a=1?b=2", false, "a=1;b=2;" },             // '?' ends a pair too
        { "a=+x+", false, "a=x;" },                   // values are trimmed
    };
    // One query per line, in the order of the rows: the answers come back the same way and are
    // matched by position, so a query in the table must not contain a line break.
    std::ofstream queries("queries.txt", std::ios::binary);
    for (const auto& r : rows)
        queries << r.query << "\n";
    queries.close();
    // latin-1 maps bytes to characters one to one, so "%c3%a4" comes back as the same two bytes
    // that url_decode writes. The [:-1] drops the empty piece behind the last newline; dict keeps
    // the last of repeated names, and sorted gives the key order our map is printed in.
    std::string python = run_checked(
        "/usr/bin/python3 -c 'import sys, urllib.parse\n"
        "for q in open(\"queries.txt\", encoding=\"latin-1\").read().split(\"\\n\")[:-1]:\n"
        "    d = dict(urllib.parse.parse_qsl(q, keep_blank_values=True, encoding=\"latin-1\"))\n"
        "    sys.stdout.buffer.write(\"\".join(k + \"=\" + d[k] + \";\" for k in sorted(d)).encode(\"latin-1\") + b\"\\n\")'");
    ASSERT_FALSE(python.empty()) << "python3 not available";
    std::vector<std::string> theirs = lines_of(python);
    ASSERT_EQ(theirs.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < theirs.size(); i++) {
        const row& r = rows[i];
        SCOPED_TRACE(r.query);
        std::map<str, str> map;
        url_decode(str_from_cstr(r.query), map);
        std::string ours;
        for (const auto& [name, value] : map)
            ours += to_std(name) + "=" + to_std(value) + ";";
        EXPECT_EQ(ours, r.want);
        if (r.plain)
            EXPECT_EQ(ours, theirs[i]);
        else
            EXPECT_NE(ours, theirs[i]);
    }
    // Other names already in the map stay.
    std::map<str, str> map;
    // url_decode adds to the map it is given and does not clear it, so two calls can gather their
    // parameters in one map.
    map[str_from_cstr("kept")] = str_from_cstr("1");
    url_decode(str_from_cstr("new=2"), map);
    EXPECT_EQ(map.size(), 2u);
}

class StaticFiles : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        store_install();   // the file layer reads "webpages" through the store's hooks
        clear_translations();
        // Saved before set_admin_dir replaces it, because TearDown puts this value back.
        saved_admin_dir = admin_dir;
        set_admin_dir(S("pages"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("plain"));
        // The two translations cover {lng title} and the [[item]] of hello.htm. Its [[lost]] has
        // none and so renders as nothing.
        set_translation(S("g"), S("title"), S("en"), S("Welcome"));
        set_translation(S("hello"), S("item"), S("en"), S("An item"));
        put_file("pages/hello.htm", "<!DOCTYPE html><h1>{lng title}</h1>[[item]][[lost]]");
        put_file("pages/feed.xml", "<t>{lng title}</t>");
        put_file("pages/notes.txt", "{lng title}");
        put_file("pages/NOTES.TXT", "{lng title}");
        // 3000 bytes of a text type lie over the 256-byte limit for compression, but serve does
        // not set accept_encoding, so the plain bytes are expected back.
        put_file("pages/css/site.css", std::string(3000, 'x'));
    }
    // admin_dir is a global of the process; left as it is, a later test would look for its pages
    // in this fixture's directory.
    void TearDown() override
    {
        clear_translations();
        admin_dir = saved_admin_dir;
        WebTest::TearDown();
    }
    // serve_file on a fresh connection; what the client got.
    std::string serve(const std::string& path, const std::string& headers = "", const std::string& since = "",
                      const char* session_id = nullptr, int status = 200)
    {
        int fd = -1;
        connection& c = connect_pair(false, &fd);
        c.request_host = S("pbx.example");
        // The conditional headers are read from this block; since is also passed to serve_file as
        // its third argument, which it does not read.
        c.request_headers = S("GET /" + path + " HTTP/1.1\r\nHost: pbx.example\r\n" + headers +
                              (since.empty() ? "" : "If-Modified-Since: " + since + "\r\n"));
        // Headers that start with HEAD are a whole block with its own request line and replace the
        // GET.
        if (headers.rfind("HEAD", 0) == 0)
            c.request_headers = S(headers);
        if (session_id != nullptr)
            bind_http_session(c, S(session_id));
        // Set before the rendering: render_template leaves a status such as 403 standing, which
        // gives the refusal test its answers without a page that refuses.
        c.status = status;
        // Domain 0 makes serve_file take the domain from the session or, without one, from the
        // Host set above.
        serve_file(c, S(path), S(since), 0, 0);
        last_status = c.status;
        return drain_client(fd);
    }
    // Returns the entry in http_session_map, not the local s, so what a test writes through the
    // reference is there when serve binds the id. An existing entry with that id is replaced.
    http_session& session(const char* id)
    {
        http_session s;
        s.level = SESSION_DOMAIN;
        s.variables[S("domain")] = str_from_int(domain);
        http_session_map[S(id)] = s;
        return http_session_map[S(id)];
    }
    str saved_admin_dir;
    int last_status = 0;
};

TEST_F(StaticFiles, TemplatePagesRenderWithTheirTypes)
{
    static const struct {
        const char* path;
        const char* type;
        const char* body;
    } rows[] = {
        { "hello.htm", "Content-Type: text/html\r\n", "<!DOCTYPE html><h1>Welcome</h1>An item" },
        { "feed.xml", "Content-Type: text/xml\r\n", "<t>Welcome</t>" },
        { "notes.txt", "Content-Type: text/plain\r\n", "Welcome" },
        { "NOTES.TXT", "Content-Type: application/octet-stream\r\n", "{lng title}" },   // not a template
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        std::string reply = serve(r.path);
        EXPECT_EQ(reply.substr(0, 16), "HTTP/1.1 200 Ok\r");
        EXPECT_NE(header_of(reply).find(r.type), std::string::npos) << reply;
        EXPECT_EQ(body_of(reply), r.body);
    }
    // HEAD: the header of the GET answer, no body.
    std::string head = serve("hello.htm", "HEAD /hello.htm HTTP/1.1\r\nHost: pbx.example\r\n");
    // 38 is 15 bytes of doctype, 16 of heading and 7 of "An item"; [[lost]] adds nothing.
    EXPECT_NE(head.find("Content-Length: 38\r\n"), std::string::npos) << head;
    EXPECT_EQ(body_of(head), "");
}

TEST_F(StaticFiles, AMissingFileShowsTheSessionErrorOnce)
{
    session("missingsession00000a").variables[S("err_web")] = S("The upload failed");
    std::string first = serve("gone.htm", "", "", "missingsession00000a");
    EXPECT_EQ(first.substr(0, 22), "HTTP/1.1 404 Not Found");
    EXPECT_NE(first.find("<h1>File gone.htm not found.</h1>"), std::string::npos) << first;
    EXPECT_NE(first.find("<b>The upload failed</b>"), std::string::npos);
    // The first miss emptied err_web, so the same request now has nothing to show between the
    // tags.
    std::string second = serve("gone.htm", "", "", "missingsession00000a");
    EXPECT_NE(second.find("<b></b>"), std::string::npos) << second;
    bool logged = false;
    // Matched as a prefix because the client's port, which ends the line, differs from run to run.
    for (const std::string& line : logged_lines())
        logged = logged || line.rfind("Web Server: File gone.htm not found (127.0.0.1:", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(StaticFiles, ARefusedRenderingAnswersByItsStatus)
{
    // hello.htm exists, so the three answers come from the status alone: 403 has its own page, 500
    // ends in the 404 branch, and 413 goes the same way but keeps its status.
    std::string refused = serve("hello.htm", "", "", nullptr, 403);
    EXPECT_EQ(refused.substr(0, 31), "HTTP/1.1 403 Permission Denied\r");
    EXPECT_NE(refused.find("Please log in with the appropriate permissions"), std::string::npos);
    EXPECT_EQ(last_status, 200);   // the next request on the connection starts afresh
    std::string other = serve("hello.htm", "", "", nullptr, 500);
    EXPECT_NE(other.find("<h1>File hello.htm not found</h1>"), std::string::npos) << other;
    std::string oversized = serve("hello.htm", "", "", nullptr, 413);
    EXPECT_EQ(last_status, 413);   // final
}

TEST_F(StaticFiles, EditModeListsThePageItemsAsJson)
{
    http_session& s = session("editsession0000000aa");
    s.variables[S("editmode")] = S("true");
    s.variables[S("lang")] = S("en");
    serve("hello.htm", "", "", "editsession0000000aa");
    std::string list = to_std(session_variable(http_session_map[S("editsession0000000aa")], S("itemlist")));
    // The temporary stream closes at the end of the statement, so the list is on disk before
    // python3 reads it. json.load fails on bad quoting, which proves the %j output; an item
    // without a translation must still be listed, with empty content.
    std::ofstream("itemlist.json") << list;
    EXPECT_EQ(run_checked("python3 -c 'import json; print([(i[\"item\"], i[\"file\"], i[\"content\"]) "
                          "for i in json.load(open(\"itemlist.json\"))])'"),
              "[('item', 'hello', 'An item'), ('lost', 'hello', '')]\n");
}

// The search starts with \r\n, so a name cannot match in the middle of a line. The step of
// name.size() + 4 passes that line end and the ": ", which is 18 bytes for Content-Length.
// "(none)" tells a missing header from an empty one.
std::string header_value(const std::string& reply, const std::string& name)
{
    std::string header = header_of(reply);
    size_t at = header.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "(none)";
    at += name.size() + 4;
    return header.substr(at, header.find("\r\n", at) - at);
}

TEST_F(StaticFiles, FilesCarryValidatorsAndRevalidateTo304)
{
    std::string reply = serve("css/site.css");
    EXPECT_EQ(reply.substr(0, 16), "HTTP/1.1 200 Ok\r");
    EXPECT_EQ(header_value(reply, "Content-Type"), "text/css");
    EXPECT_EQ(header_value(reply, "Content-Length"), "3000");
    EXPECT_EQ(header_value(reply, "Cache-Control"), "no-cache");
    EXPECT_EQ(header_value(reply, "Accept-Ranges"), "bytes");
    EXPECT_EQ(body_of(reply), std::string(3000, 'x'));
    std::string stamp = header_value(reply, "Last-Modified");
    std::string etag = header_value(reply, "ETag");
    ASSERT_NE(etag, "(none)");
    // The file's modification time as python3's email.utils writes an HTTP date.
    EXPECT_EQ(run_checked("python3 -c 'import os, email.utils; "
                          "print(email.utils.formatdate(int(os.path.getmtime(\"pages/css/site.css\")), usegmt=True))'"),
              stamp + "\n");
    // The stored stamp's form of the same time ("Dec, 29 2026 ..."), which
    // older answers carried and browsers echo.
    std::string old_form = to_std(format_http_date_numeric(parse_http_date(S(stamp))));
    // A browser copy one second older than the file is stale, while a time an hour past it is
    // current: the header asks for changes since that time, so the two need not be equal.
    std::string older = to_std(format_http_date(parse_http_date(S(stamp)) - 1));
    std::string later = to_std(format_http_date(parse_http_date(S(stamp)) + 3600));
    static const struct {
        const char* what;
        // The values are known at run time, after the first answer, so the static table holds a
        // kind and the loop turns it into text.
        int kind;   // 0 stamp, 1 old form, 2 a second older, 3 an hour later, 4 the etag, 5 another etag
        const char* header;
        bool not_modified;
    } rows[] = {
        { "its own Last-Modified", 0, "If-Modified-Since", true },
        { "the old stamp form", 1, "If-Modified-Since", true },
        { "a second older", 2, "If-Modified-Since", false },
        { "later than the file", 3, "If-Modified-Since", true },
        { "its ETag", 4, "If-None-Match", true },
        { "another ETag", 5, "If-None-Match", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::string value = r.kind == 0 ? stamp : r.kind == 1 ? old_form : r.kind == 2 ? older
                          : r.kind == 3 ? later : r.kind == 4 ? etag : "\"other\"";
        std::string cached = serve("css/site.css", std::string(r.header) + ": " + value + "\r\n");
        if (!r.not_modified) {
            EXPECT_EQ(cached.substr(0, 16), "HTTP/1.1 200 Ok\r");
            continue;
        }
        // The status line takes 25 bytes and its end 2, so 30 reach into the next line and also
        // fix Date as the first header.
        EXPECT_EQ(cached.substr(0, 30), "HTTP/1.1 304 Not Modified\r\nDat");
        EXPECT_EQ(header_value(cached, "ETag"), etag);
        EXPECT_EQ(header_value(cached, "Cache-Control"), "no-cache");
        EXPECT_EQ(header_value(cached, "Content-Length"), "(none)");
        EXPECT_EQ(body_of(cached), "");
    }
    // HEAD: the Content-Length of the GET, no body.
    std::string head = serve("css/site.css", "HEAD /css/site.css HTTP/1.1\r\nHost: pbx.example\r\n");
    EXPECT_EQ(header_value(head, "Content-Length"), "3000");
    EXPECT_EQ(body_of(head), "");
}

TEST_F(StaticFiles, OneRangeIsServedAsPartialContent)
{
    std::string content;
    // The letters change from byte to byte, so a range that starts one byte off fails the
    // comparison; a file of equal bytes would hide it.
    for (int i = 0; i < 5000; i++)
        content += static_cast<char>('a' + i % 26);
    // On disk, so send_disk_file answers it from the descriptor. The table copy below goes through
    // find_file and send_file_content, and the same rows must hold for both.
    put_file("pages/sounds/greeting.wav", content);
    // A file of the table, served from memory, answers the same way.
    int row = create_row(webpages, false);
    set(webpages, row, webpages_name, S("img/logo.png"), false, false);
    set(webpages, row, webpages_content, S(content), false, false);
    set(webpages, row, webpages_timestamp, S("Dec, 29 2026 23:29:40 GMT"), false, false);
    // An end past the file is cut to 4999, while a start at 5000 lies behind the last byte and
    // gives 416. "-100" counts from the end: 5000 - 100 = 4900. Two ranges in one header get the
    // whole file.
    static const struct {
        const char* range;
        const char* status;
        const char* content_range;
        int first, length;
    } rows[] = {
        { "bytes=0-9", "206", "bytes 0-9/5000", 0, 10 },
        { "bytes=2500-", "206", "bytes 2500-4999/5000", 2500, 2500 },
        { "bytes=-100", "206", "bytes 4900-4999/5000", 4900, 100 },
        { "bytes=4990-6000", "206", "bytes 4990-4999/5000", 4990, 10 },
        { "bytes=5000-", "416", "bytes */5000", 0, 0 },
        { "bytes=0-9,20-29", "200", "(none)", 0, 5000 },
    };
    for (const char* path : { "sounds/greeting.wav", "img/logo.png" })
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(path) + " " + r.range);
            std::string reply = serve(path, std::string("Range: ") + r.range + "\r\n");
            EXPECT_EQ(reply.substr(9, 3), r.status);
            EXPECT_EQ(header_value(reply, "Content-Range"), r.content_range);
            EXPECT_EQ(body_of(reply), content.substr(r.first, r.length));
            if (r.length > 0) {
                EXPECT_EQ(header_value(reply, "Content-Length"), std::to_string(r.length));
            }
        }
    // The stored stamp goes out as an HTTP date, weekday included, and that form must be
    // recognised when the browser sends it back.
    std::string stamped = serve("img/logo.png");
    EXPECT_EQ(header_value(stamped, "Last-Modified"), "Tue, 29 Dec 2026 23:29:40 GMT");
    EXPECT_EQ(serve("img/logo.png", "If-Modified-Since: Tue, 29 Dec 2026 23:29:40 GMT\r\n").substr(9, 3), "304");
    // A stale If-Range gets the whole file.
    std::string stale = serve("img/logo.png", "Range: bytes=0-9\r\nIf-Range: \"old\"\r\n");
    // If-Range names the version the browser already has a part of; a 206 under another ETag would
    // let it join pieces of two versions.
    EXPECT_EQ(stale.substr(9, 3), "200");
    EXPECT_EQ(body_of(stale).size(), 5000u);
    // A template page is rendered however it is asked for.
    std::string page = serve("hello.htm", "Range: bytes=0-9\r\n");
    // 38 bytes and not 10: pages do not pass through the range code.
    EXPECT_EQ(body_of(page), "<!DOCTYPE html><h1>Welcome</h1>An item");
}

TEST_F(StaticFiles, TextIsCompressedInTheAcceptedCoding)
{
    std::string css;
    for (int i = 0; i < 4000; i++)
        css += "a { color: #" + std::to_string(i) + "; }\n";
    put_file("pages/css/big.css", css);
    // q=0 refuses a coding, so the third row falls to deflate; br is not among the codings
    // produced, so the file goes plain. The second row stores the deflate copy from which
    // encoded_copy answers the third.
    static const struct {
        const char* accept;
        const char* coding;
    } rows[] = {
        { "gzip, deflate, br", "gzip" }, { "deflate", "deflate" }, { "gzip;q=0, deflate", "deflate" },
        { "br", "(none)" },              { "", "(none)" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.accept);
        int fd = -1;
        // Set up here and not through serve, because accept_encoding has to be filled first;
        // serve_file reads that field, not the header.
        connection& c = connect_pair(false, &fd);
        c.request_host = S("pbx.example");
        c.request_headers = S(std::string("GET /css/big.css HTTP/1.1\r\nHost: pbx.example\r\nAccept-Encoding: ") +
                              r.accept + "\r\n");
        c.accept_encoding = accepted_coding(S(r.accept));
        serve_file(c, S("css/big.css"), S(""), 0, 0);
        std::string reply = drain_client(fd);
        EXPECT_EQ(header_value(reply, "Content-Encoding"), r.coding);
        // Expected in the plain rows too: what was sent depended on the request's header either
        // way.
        EXPECT_EQ(header_value(reply, "Vary"), "Accept-Encoding");
        std::string body = body_of(reply);
        EXPECT_EQ(header_value(reply, "Content-Length"), std::to_string(body.size()));
        if (std::string(r.coding) == "(none)") {
            EXPECT_TRUE(body == css);
            continue;
        }
        // The lines differ by little more than their number, so a real coding gets far below half;
        // a plain body sent under a coding's name fails here.
        EXPECT_LT(body.size(), css.size() / 2);
        // The coding's own decoder gets the file back.
        std::ofstream("coded.bin", std::ios::binary) << body;
        // HTTP's deflate is the zlib format, so zlib.decompress reads it without further options.
        std::string decoder = std::string(r.coding) == "gzip" ? "gzip.decompress(d)" : "zlib.decompress(d)";
        EXPECT_EQ(run_checked("python3 -c 'import gzip, zlib, hashlib; d = open(\"coded.bin\", \"rb\").read(); "
                              "print(hashlib.sha256(" + decoder + ").hexdigest())'"),
                  run_checked("sha256sum pages/css/big.css | cut -d\" \" -f1"));
        // Its ETag names the coding, and revalidates either way.
        std::string etag = header_value(reply, "ETag");
        // The coding stands inside the closing quote, so the tag of the gzip answer ends in
        // -gzip".
        EXPECT_NE(etag.find(std::string("-") + r.coding + "\""), std::string::npos) << etag;
    }
}

// A copy of the table without a time: no Last-Modified, so If-Modified-Since
// never matches, while its ETag still revalidates.
TEST_F(StaticFiles, AFileWithoutATimeRevalidatesByItsEtagOnly)
{
    // webpages_timestamp is left unset; the content alone then keeps serve_file from calling the
    // file missing.
    int row = create_row(webpages, false);
    set(webpages, row, webpages_name, S("img/logo.png"), false, false);
    set(webpages, row, webpages_content, S("PNGDATA"), false, false);
    // 1970 is second 0 and an unknown time is -1: compared as plain numbers, -1 would count as
    // older than the browser's copy and the answer would be 304.
    std::string reply = serve("img/logo.png", "", "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(reply.substr(9, 3), "200");
    EXPECT_EQ(header_value(reply, "Last-Modified"), "(none)");
    EXPECT_EQ(header_value(reply, "Content-Type"), "image/png");
    EXPECT_EQ(body_of(reply), "PNGDATA");
    std::string etag = header_value(reply, "ETag");
    EXPECT_EQ(serve("img/logo.png", "If-None-Match: " + etag + "\r\n").substr(9, 3), "304");
    set(webpages, row, webpages_content, S("PNGDATA2"), false, false);
    // One more byte of content gives another digest, so the old ETag no longer matches.
    EXPECT_EQ(serve("img/logo.png", "If-None-Match: " + etag + "\r\n").substr(9, 3), "200");
}

TEST_F(StaticFiles, CrossDomainParametersAreRefusedAndLogged)
{
    // Two domains are in play: the fixture's own, which the session carries, and other.example.
    // The foreign account and the trunk belong to the second, the dial plan to the first.
    int other_domain = create_row(domains, false);
    set(domains, other_domain, domains_name, S("other.example"), false, false);
    int own = account("100");
    int foreign = account("200", "extensions", other_domain);
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(other_domain), false, false);
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
    http_session s;
    s.level = SESSION_DOMAIN;
    s.variables[S("domain")] = str_from_int(domain);
    // Neither admin nor no_domain has a "domain" variable: the level alone lets the first through,
    // and the second is refused even an account of the fixture's domain.
    http_session admin;
    admin.level = SESSION_ADMIN;
    http_session no_domain;
    no_domain.level = SESSION_DOMAIN;
    struct row {
        const http_session* session;
        const char* name;
        // -1 leaves the parameter out of the map.
        int id;
        bool want;
        const char* logged;   // "" none
    };
    // Not static, since the rows point at the local sessions. Only the two rows that name an
    // object of other.example under s expect a log line; an id of 0, an id without a row, an
    // unknown name and an absent parameter are refused silently.
    const row rows[] = {
        { &admin, "id", foreign, true, "" },
        { &no_domain, "id", own, false, "" },
        { &s, "id", own, true, "" },
        { &s, "id", foreign, false, "Warning: someone from pbx.example trying to access other.example domain user" },
        { &s, "trunk", trunk, false, "Warning: someone from pbx.example trying to access other.example domain trunk" },
        { &s, "dialplan", plan, true, "" },
        { &s, "id", 0, false, "" },
        { &s, "id", 9999, false, "" },   // no such account
        { &s, "mailbox", own, false, "" },
        { &s, "absent", -1, false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.id));
        // Without this a warning from an earlier row would satisfy or spoil the check of a later
        // one.
        clear_log();
        std::map<str, str> parameters;
        if (r.id >= 0)
            parameters[str_from_cstr(r.name)] = str_from_int(r.id);
        EXPECT_EQ(cross_domain_warning(parameters, *r.session, str_from_cstr(r.name)), r.want);
        if (*r.logged != 0)
            EXPECT_TRUE(was_logged(r.logged));
        else
            EXPECT_TRUE(logged_lines().empty() || !was_logged("Warning: someone"));
    }
}

} // namespace
