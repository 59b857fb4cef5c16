// The template engine on a connection of the web fixture: the tag table
// (translated texts with their prefixes, items, loops, unterminated tags),
// the attribute substitution that never expands an inserted value, edit
// mode's markup and quoted-item record (read by python3's json), the call
// list and address-book loops, the include bound, table references, and
// the bar image read back by Pillow. The loops' cdre and "adrbook" rows
// are seeded directly.
#include "web/server/page_templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/dictionary.h"
#include "core/file_layer.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"
#include "web/server/keypad_search.h"
#include "web/server/translations.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;
using web_test::put_file;

str S(const std::string& text) { return from_std(text); }

// Each test gets a cleared call-record table, no translations, and a connection whose host name is
// that of the fixture's domain. Sessions are added only by the tests that need one.
class Templates : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        clear_translations();
        // Call records are cleared before and after each test, because the loop tests compare the
        // complete list of an account's calls.
        paged_delete_all_rows(cdre);
        saved_admin_dir = admin_dir;
        // Included files are looked up in this directory; the include test writes its pages there.
        set_admin_dir(S("pages"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("plain"));
        c = &connection_map[900];
        c->id = 900;
        // Domain columns and included files are resolved through this name, so it must match the
        // fixture's domain.
        c->request_host = S("pbx.example");
    }
    void TearDown() override
    {
        paged_delete_all_rows(cdre);
        clear_translations();
        admin_dir = saved_admin_dir;
        WebTest::TearDown();
    }
    // A session bound to the connection; account 0 for none.
    http_session& bind_session(int account = 0)
    {
        http_session s;
        // An account makes this a user session with an "id" variable. Without one it is a domain
        // session, and the loops that need an account find none.
        s.level = account != 0 ? SESSION_USER : SESSION_DOMAIN;
        s.variables[S("domain")] = str_from_int(domain);
        if (account != 0)
            s.variables[S("id")] = str_from_int(account);
        http_session_map[S("templatesession0000a")] = s;
        bind_http_session(*c, S("templatesession0000a"));
        // The reference is to the entry in the map and not to the local s, so variables a test
        // sets through it are seen by the engine.
        return http_session_map[S("templatesession0000a")];
    }
    void text(const char* entry, const char* value, const char* file = "page", const char* language = "en")
    {
        // The file defaults to "page", the translation key that belongs to the "page.htm" used by
        // render.
        set_translation(S(file), S(entry), S(language), S(value));
    }
    std::string render(const std::string& text, const char* page = "page.htm")
    {
        // Only the page output is reset between renderings. Session variables and the recorded
        // template items carry over, which the edit-mode test depends on.
        c->page_output.clear();
        render_template(*c, S(text), S(page));
        std::string out;
        for (const str& piece : c->page_output)
            out += to_std(piece);
        return out;
    }
    int extension(const char* name, const char* first, const char* last)
    {
        int a = account(name);
        // The names belong in the extension's own row, found through the users table. The account
        // id is what goes back to the caller, since sessions and call records refer to that.
        int row = to_int(get(users, a, users_id));
        set(extensions, row, extensions_first_name, S(first), false, false);
        set(extensions, row, extensions_display_name, S(last), false, false);
        return a;
    }
    void call_record(int account, const char* kind, const std::string& from, int start)
    {
        // The row is filled field by field and written once at the end. Rows must be created in
        // calling order, because the loop takes the last created as the newest.
        int row = paged_create_row(cdre, false);
        paged_set(cdre, row, cdre_u.name, str_from_int(account), false);
        paged_set(cdre, row, cdre_ct.name, S(kind), false);
        paged_set(cdre, row, cdre_f.name, S(from), false);
        paged_set(cdre, row, cdre_s.name, S(std::to_string(start) + ".250"), false);
        paged_write_row(cdre, row);
    }

    connection* c = nullptr;
    str saved_admin_dir;
};

TEST_F(Templates, TagsExpandAsTheTableSays)
{
    // Each text covers one rule of the tag syntax. The keys "k" and "*k" both exist so that the
    // two orders of the prefixes give different results.
    text("hello", "Hi");
    text("quote", "say \"x\"");
    text("k", "plain k");
    text("*k", "starred k");
    text("greet", "Hello {name}");
    text("braces", "a}b{c}");
    text("tagged", "<i>{tag}</i>");
    text("script", "v={tag}");
    text("item", "Item text");
    text("title", "Other page's title", "other");
    // The words behind the key fill {0} and {1} with session variables: "row first second" gives
    // "Ann (100)".
    text("row", "{0} ({1})");
    bind_session();
    http_session& s = http_session_map.begin()->second;
    // The value is itself a placeholder for the same variable. Scanning it again after insertion
    // would never end, so the expected "Hello {name}" proves that it is skipped.
    s.variables[S("name")] = S("{name}");
    // The characters differ under XML and JSON escaping, which shows which of the two was applied
    // and how often.
    s.variables[S("tag")] = S("<a\"b>");
    s.variables[S("first")] = S("Ann");
    s.variables[S("second")] = S("100");
    set(domains, domain, domains_cdr_pass, S("secret"), false, false);
    web_version_tag = S("1a2b3c4d");
    static const struct {
        const char* in;
        const char* want;
    } rows[] = {
        { "a {lng hello} b", "a Hi b" },
        { "a {lng hello b", "a {lng hello b" },                        // unterminated: as it stands
        { "{lng *quote}", "say \\\"x\\\"" },                            // JSON form
        { "{lng $quote}", "say \"x\"" },                                // quoted: plain outside edit mode
        { "{lng *$k}", "plain k" },                                     // "*" then "$": key k
        { "{lng $*k}", "starred k" },                                   // "$" only: key *k
        { "{lng greet}", "Hello {name}" },                              // the value is not expanded again
        { "{lng braces}", "a}b{c}" },                                   // '}' before '{': no substitution
        { "{lng tagged}", "<i>&lt;a&quot;b&gt;</i>" },                  // values XML-escaped, markup kept
        { "{lng *script}", "v=<a\\\\\\\"b>" },                              // JSON form: escaped twice
        { "{lng row first second}", "Ann (100)" },                      // argument places
        { "{lng other#title}", "Other page's title" },
        { "{lng}", "" },
        { "x [y z", "x [y z" },
        { "x {y} [z] {", "x {y} [z] {" },
        { "[[ item ]]", "Item text" },
        { "[[item", "[[item" },
        { "[[#version]]", "1a2b3c4d" },
        { "[[#domain name]]", "pbx.example" },
        { "[[#domain cdr_pass]]", "" },                                 // encrypted: never shown
        { "[[missing]]", "" },
        { "a {loop start missed}b{loop end", "a {loop start missed}b{loop end" },
        { "a {loop start missed b", "a {loop start missed b" },
    };
    // All rows share one session and run outside edit mode, so no row changes the result of the
    // next.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(render(r.in), r.want);
    }
}

TEST_F(Templates, WithoutASessionTextsUseTheDefaultLanguageAndLoopsRenderNothing)
{
    text("hello", "Hi");
    text("hello", "Hallo", "page", "de");
    text("greet", "Hello {name}!");
    ctrl_write_setting(SETTING_LANGUAGE_WEB, S("de"));
    // "hello" has a German text and uses it, while "greet" has only an English one and falls back
    // to it. Its {name} becomes empty without a session, and the plain brackets around the loop
    // remain.
    EXPECT_EQ(render("{lng hello} {lng greet} [{loop start missed}x{loop end}]"), "Hallo Hello ! []");
    // Changing the setting back shows that the default language is read anew for each rendering.
    ctrl_write_setting(SETTING_LANGUAGE_WEB, S("en"));
    EXPECT_EQ(render("{lng hello}"), "Hi");
}

TEST_F(Templates, AnOversizedRequestRendersNothing)
{
    text("hello", "Hi");
    // The status is set before rendering starts, so even the plain text in front of the first tag
    // is missing from the output.
    c->status = 413;
    EXPECT_EQ(render("before {lng hello} after"), "");
}

TEST_F(Templates, EditModeMarksTextsAndListsQuotedOnes)
{
    text("hello", "Hi");
    text("quote", "a \"b\"");
    text("name", "Name", "other");
    http_session& s = bind_session();
    // This session variable alone switches edit mode on; the same texts would otherwise render
    // without markup.
    s.variables[S("editmode")] = S("true");
    EXPECT_EQ(render("{lng hello}"),
              "<b style=\"font-weight:normal;\" id=\"lng-hello\">Hi</b> <a href=\"javascript:void(0)\" "
              "style=\"font-size:xx-small; vertical-align:top; color:grey;\" "
              "onclick=\"jedit('lng-hello', 'page.htm');\">Edit</a>");
    EXPECT_EQ(render("{lng $quote}"), "a \"b\" (quote)");
    EXPECT_EQ(render("{lng *other#name}"), "Name (other#name)");
    // "item" has no translation and shows its placeholder, while "hello" has one and shows only
    // that. Both must be in the recorded items, which the next check counts.
    EXPECT_EQ(render("[[item]] [[hello]]"), "[item] Hi");
    // The earlier renderings used only "{lng" tags, which do not add to this list, so both entries
    // come from the line above.
    ASSERT_EQ(c->template_items.size(), 2u);
    EXPECT_EQ(to_std(c->template_items[0].first), "page");
    EXPECT_EQ(to_std(c->template_items[0].second), "item");

    // The record accumulates for the session; python3's json reads it.
    std::string items = to_std(session_variable(http_session_map.begin()->second, S("quoteditems")));
    // The brackets turn the comma-joined objects into an array. The temporary stream is closed at
    // the end of this statement, so the file is complete before python3 opens it.
    std::ofstream("items.json") << "[" << items << "]";
    // Only the two quoted texts appear, in the order they were rendered. The plain "hello" is not
    // recorded, and "other#name" is split into its entry and its file.
    EXPECT_EQ(run_checked("python3 -c 'import json; r=json.load(open(\"items.json\")); "
                          "print([(i[\"id\"], i[\"text\"], i[\"file\"]) for i in r])'"),
              "[('quote', 'a \"b\"', 'page'), ('name', 'Name', 'other')]\n");
}

TEST_F(Templates, MissedCallsLoopShowsTheNewestTwentyFive)
{
    int user = extension("100", "Ann", "Smith");
    int other = extension("101", "Bob", "Jones");
    // Each round also adds a dialed call of the same user and a missed call of another, so the
    // loop has to filter by both kind and account. The user's 61 records stay below the 1000 read
    // by default.
    for (int i = 1; i <= 30; i++) {
        call_record(user, "m", "\"Caller " + std::to_string(i) + "\" <sip:" + std::to_string(200 + i) + "@pbx.example>",
                    1612345678 + i * 60);
        call_record(user, "d", "<sip:999@pbx.example>", 1612345678);
        call_record(other, "m", "<sip:888@pbx.example>", 1612345678);
    }
    call_record(user, "r", "<tel:+4930123>", 1612345678);
    text("row", "{0} ({1});");
    bind_session(user);
    std::string out = render("{loop start missed}{lng row name number}{loop end}");
    std::string want;
    // Thirty missed calls exist and 25 are shown: callers 30 down to 6, with the numbers 230 down
    // to 206.
    for (int i = 30; i > 5; i--)
        want += "Caller " + std::to_string(i) + " (" + std::to_string(200 + i) + ");";
    EXPECT_EQ(out, want);
    // A party without a display name is named by its number; a tel URI's
    // number is its user part.
    EXPECT_EQ(render("{loop start received}{lng row name number}{loop end}"), "+4930123 (+4930123);");
    text("when", "{time}");
    set(domains, domain, domains_country_code, S("1"), false, false);
    // The start time 1612345678 is 3 February 2021, 9:47:58 UTC, shown here in the form for
    // country code 1. The "1" behind "received" has no effect, as call lists do not read a limit.
    EXPECT_EQ(render("{loop start received 1}{lng when}{loop end}"), "2/3 9:47 AM");
}

TEST_F(Templates, AddressBookLoopCollectsBooksAndExtensionsInNameOrder)
{
    int user = extension("100", "Carl", "Young");
    extension("101", "Maria", "Casper");
    extension("102", "", "");   // no name: never listed
    struct book_row {
        int user;        // 0: the domain's shared book
        const char* first;
        const char* name;
        const char* number;
    };
    // Cole has no number and one entry has no name, so neither may be listed. Any nonzero user
    // value marks a personal entry; the loop below stores the test user's real account id.
    const book_row book[] = {
        { 0, "Zoe", "Adams", "201" },  { 0, "Al", "Baker", "202" }, { 0, "Cy", "Cole", "" },   // no number
        { 0, "Di", "Dunn", "204" },    { 0, "", "", "205" },
        { -1, "Ed", "Evans", "206" },  { -1, "Fay", "Fox", "207" },
    };
    for (const auto& b : book) {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_domain, str_from_int(domain), false, false);
        set(adrbook, row, adrbook_user, b.user == 0 ? str() : str_from_int(user), false, false);
        set(adrbook, row, adrbook_first, S(b.first), false, false);
        set(adrbook, row, adrbook_name, S(b.name), false, false);
        set(adrbook, row, adrbook_number, S(b.number), false, false);
    }
    text("entry", "{last_name},{first_name}={number};");
    bind_session(user);
    struct row {
        const char* spec;
        const char* match;
        const char* preference;
        const char* include_local;
        const char* want;
    };
    // Without filters the merged order is Adams, Baker, Casper, Dunn, Evans, Fox, Young, and a
    // limit of 5 cuts off the last two. An empty preference takes both books, and an explicit
    // limit of 0 acts like a missing one.
    const row rows[] = {
        { "adrbook 5", "", "", "",
          "Adams,Zoe=201;Baker,Al=202;Casper,Maria=101;Dunn,Di=204;Evans,Ed=206;" },
        { "adrbook", "", "domain", "false", "Adams,Zoe=201;Baker,Al=202;Dunn,Di=204;" },
        { "adrbook 0", "", "personal", "false", "Evans,Ed=206;Fox,Fay=207;" },
        { "adrbook", "227", "", "", "Casper,Maria=101;Young,Carl=100;" },   // C-A-R: Carl by first, Casper by last
        { "adrbook", "3", "", "false", "Dunn,Di=204;Evans,Ed=206;Fox,Fay=207;" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.spec) + " match=" + r.match);
        // The search digits belong to the request, so they are set on the connection and not in
        // the session. The domain settings are rewritten for each row too, so nothing carries over
        // from the one before.
        c->variables[S("match")] = S(r.match);
        set(domains, domain, domains_adrbook_pref, S(r.preference), false, false);
        set(domains, domain, domains_include_local, S(r.include_local), false, false);
        EXPECT_EQ(render(std::string("{loop start ") + r.spec + "}{lng entry}{loop end}"), r.want);
    }
}

TEST_F(Templates, AnUnknownLoopIsLoggedAndRendersNothing)
{
    bind_session();
    // The surrounding text joins up without a gap: the tags and the body disappear together when
    // the type is unknown.
    EXPECT_EQ(render("a{loop start foo 3}body{loop end}b"), "ab");
    EXPECT_TRUE(was_logged("Unknown loop type foo"));
}

TEST_F(Templates, ASelfIncludingFileStopsAtTheDepthBound)
{
    // The file prints "<" before it includes itself and ">" afterwards, so the output shows how
    // many levels were entered and that each of them was finished.
    put_file("pages/self.htm", "<[[#file self.htm]]>");
    put_file("pages/inner.htm", "in:{lng hello}");
    // The text exists only under the key "inner", so "Hi" appears only if an included file uses
    // its own translation key.
    text("hello", "Hi", "inner");
    std::string out = render("[[#file self.htm]] [[#file inner.htm]] [[#file none.htm]]");
    // Eight levels open and close, and the ninth include adds nothing. That inner.htm still
    // renders shows the depth count went down again; none.htm does not exist and leaves only the
    // space before it.
    EXPECT_EQ(out, std::string(8, '<') + std::string(8, '>') + " in:Hi ");
    EXPECT_TRUE(was_logged("Template self.htm nested too deeply"));
}

TEST_F(Templates, TableReferencesReachConfigurationCellsOnly)
{
    int user = extension("100", "Ann", "Smith");
    int row = to_int(get(users, user, users_id));
    set(extensions, row, extensions_web_pass, S("secret"), false, false);
    http_session& s = bind_session(user);
    // "dom" holds a real row id and "zero" holds 0, so the references below differ only in whether
    // their row can exist.
    s.variables[S("dom")] = str_from_int(domain);
    s.variables[S("zero")] = S("0");
    // The passwords have values, or are refused before being read, so an empty result there comes
    // from the encryption check. The references ending in ':' use the account's own row.
    static const struct {
        const char* reference;
        const char* want;
    } rows[] = {
        { "extensions:first_name:", "Ann" },
        { "extensions:web_pass:", "" },           // stored encrypted
        { "domains:name:dom", "pbx.example" },
        { "domains:name:zero", "" },
        { "domains:cdr_pass:dom", "" },
        { "cdre:u:dom", "" },                     // not a configuration table
        { "nothing:name:dom", "" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reference);
        EXPECT_EQ(to_std(template_table_value(s, S(r.reference))), r.want);
    }
    http_session anonymous;
    // This session has no "id", so the same reference that gave "Ann" above finds no account and
    // returns nothing.
    EXPECT_EQ(to_std(template_table_value(anonymous, S("extensions:first_name:"))), "");
}

TEST(LetterBarImage, ColumnsAreAsHighAsTheirLetters)
{
    // The letters stand for heights 3, 2 and 0, which covers a full column, a partial one and an
    // empty one.
    str bmp = letter_bar_image(str_from_cstr("dca"));
    // The stream is a temporary and is closed at the end of the statement, so the image is fully
    // written before Pillow reads it.
    std::ofstream("bars.bmp", std::ios::binary).write(c_str(bmp), string_length(bmp));
    std::string out = run_checked(
        "/usr/bin/python3 -c 'from PIL import Image\n"
        "im = Image.open(\"bars.bmp\"); px = im.convert(\"RGB\").load()\n"
        "print(im.format, im.mode, im.size)\n"
        "for x in range(im.size[0]):\n"
        "    col = [px[x, y] for y in range(im.size[1])]\n"
        "    print(col.count((255, 0, 0)), col.count((0, 255, 0)), col.count((255, 255, 255)))'");
    // No output at all is taken as a missing python3 or Pillow and skips the test; a wrong image
    // still prints its values and fails below.
    if (out.empty())
        GTEST_SKIP() << "python3 with Pillow not available";
    // Each line counts the red, green and white pixels of a column. The first is all red, the
    // second has two green and one white, and the third is white throughout.
    EXPECT_EQ(out, "BMP P (3, 3)\n3 0 0\n0 2 1\n0 0 3\n");
}

TEST(KeypadDigits, EveryByteMapsToItsE161Key)
{
    std::string all;
    // The counter is an int because a char could not reach 256 and end the loop. Byte 0 is
    // included, so the string must keep its length past a zero byte.
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    str digits = keypad_digits(from_std(all));
    ASSERT_EQ(string_length(digits), 256);
    // ITU-T E.161's letter groups, written out independently of the code.
    std::string want(256, '0');
    const char* groups[] = { "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ" };
    for (int k = 0; k < 8; k++)
        for (const char* p = groups[k]; *p; p++) {
            want[static_cast<unsigned char>(*p)] = static_cast<char>('2' + k);
            // Adding 32 turns an ASCII capital into its small letter, which must give the same
            // key.
            want[static_cast<unsigned char>(*p + 32)] = static_cast<char>('2' + k);
        }
    EXPECT_EQ(to_std(digits), want);
    // C, a, r, l give 2275, and the space, the 9 and the exclamation mark each give 0.
    EXPECT_EQ(to_std(keypad_digits(str_from_cstr("Carl 9!"))), "2275000");
}

TEST_F(Templates, KeypadKeysMatchNamesUpToTheLimit)
{
    struct book_row {
        const char* first;
        const char* name;
        const char* number;
    };
    const book_row book[] = {
        { "Carl", "", "1" }, { "Maria", "Casper", "2" }, { "1st", "Floor", "3" }, { " Bo", "", "4" },
        { "Carl", "", "1" },   // same key as the first: one entry, counted twice
        { "Cal", "", "" },     // no number: skipped without counting
        { "", "", "7" },
    };
    // The rows are handed to name_keypad_keys directly, so no preference, user or domain filter
    // takes part here.
    resultset rows;
    for (const auto& b : book) {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_first, S(b.first), false, false);
        set(adrbook, row, adrbook_name, S(b.name), false, false);
        set(adrbook, row, adrbook_number, S(b.number), false, false);
        resultset_insert(rows, row);
    }
    struct row {
        const char* digits;
        int limit;
        const char* want;   // sort keys joined by '|'
    };
    // Digits must match the beginning of the first or the last name: 227 fits Carl and Casper,
    // while 22755 is one key longer than Carl and differs from Casper's 227737. A limit of 0 lists
    // nothing here; the default of 20 belongs to the loop.
    const row rows_table[] = {
        { "227", 10, " Carl 1|Casper Maria 2" },
        { "0", 10, "  Bo 4|Floor 1st 3" },
        { "", 10, "  Bo 4| Carl 1|Casper Maria 2|Floor 1st 3" },
        { "", 2, " Carl 1|Casper Maria 2" },
        { "2275", 2, " Carl 1" }, // the copy of Carl used up the limit
        { "", 0, "" },
        { "22755", 10, "" },      // longer than every name
    };
    for (const auto& r : rows_table) {
        SCOPED_TRACE(std::string(r.digits) + " limit " + std::to_string(r.limit));
        adrbook_map out;
        name_keypad_keys(out, rows, S(r.digits), r.limit);
        std::string keys;
        // The map is walked in key order, not in the order of insertion. A missing last name
        // leaves a leading space in the key, so " Carl 1" comes before "Casper Maria 2".
        for (const auto& [key, e] : out)
            keys += (keys.empty() ? "" : "|") + to_std(key);
        EXPECT_EQ(keys, r.want);
    }
}

} // namespace
