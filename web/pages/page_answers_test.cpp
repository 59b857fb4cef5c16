// The XML answers of "ajax.htm": exact forms, escaping of names that hold
// markup and control characters, prefix rules, the agent-group answer
// cache on the virtual clock, and who may read templates and translations.
#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/store_install.h"
#include "store/table_search.h"
#include "web/pages/page_answers.h"
#include "web/pages/pages_test_util.h"
#include "web/server/translations.h"

namespace {

// Written out on its own, so a change to the answers' first line makes these tests fail.
const std::string head = "<?xml version=\"1.0\"?>\r\n";

// One line per call of the hook below, in call order. It lives as long as the process, so SetUp
// empties it for each test.
std::vector<std::string>& html_calls()
{
    static std::vector<std::string> calls;
    return calls;
}
// Takes the place of the agent-group hook. It notes its arguments as they arrive, already
// HTML-escaped, and returns the first label as the rows, so a test can follow that label into the
// answer.
str recorded_rows(int domain, int group, const str& connected, const str& ringing, const str& other)
{
    html_calls().push_back(std::to_string(domain) + " " + std::to_string(group) + " " + to_std(connected) + " " +
                           to_std(ringing) + " " + to_std(other));
    return connected;
}

// Adds to the pages fixture the stored web pages, the recording hook and helpers that write
// accounts and address-book rows. The static helpers rebuild the expected answers around what a
// test names.
class PageAnswers : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        // Must come first: the domain whose id is turned into text below is read after it.
        PagesTest::SetUp();
        // The file layer reads "webpages" through the store's entries.
        store_install();
        d = std::to_string(domain);
        html_calls().clear();
        // Set anew for each test, because one of them takes the hook away.
        web_service_hooks.acd_calls_html = recorded_rows;
    }
    std::string dt() const { return d; }
    // Creates an extension with its two name settings. The alias display is written separately,
    // since prefixes are compared with the alias name while the answers show the display; without
    // alias_display it is the name as given.
    int extension(const char* name, const char* first, const char* display, const char* alias_display = nullptr)
    {
        int a = account(name);
        set_account_setting(a, S("first_name"), S(first));
        set_account_setting(a, S("display_name"), S(display));
        set(user_alias, to_int(get(users, a, users_alias)), user_alias_display,
            S(alias_display != nullptr ? alias_display : name), false, false);
        return a;
    }
    // An empty user puts the entry into the domain's shared book; otherwise user is the text in
    // the account's alias row, not a name. Returns the new row.
    int adrbook_entry(const char* user, const char* first, const char* name, const char* number, const char* mobile,
                      const char* speed)
    {
        int e = create_row(adrbook, false);
        set(adrbook, e, adrbook_domain, from_std(d), false, false);
        set(adrbook, e, adrbook_user, S(user), false, false);
        set(adrbook, e, adrbook_first, S(first), false, false);
        set(adrbook, e, adrbook_name, S(name), false, false);
        set(adrbook, e, adrbook_number, S(number), false, false);
        set(adrbook, e, adrbook_mobile, S(mobile), false, false);
        set(adrbook, e, adrbook_speed, S(speed), false, false);
        return e;
    }
    static std::string verify(int code, const char* explanation)
    {
        return head + "<params><code>" + std::to_string(code) + "</code><explanation>" + explanation +
               "</explanation></params>\r\n";
    }
    static std::string list(const std::string& items) { return head + "<ResultSet>" + items + "</ResultSet>\r\n"; }
    std::string d;
};

TEST_F(PageAnswers, VerifyVerbs)
{
    account("100");
    account("102");
    // Account 103 exists but is disabled, so "extension 103" must answer 404 just like the absent
    // 101.
    int off = account("103");
    set(users, off, users_disabled, S("true"), false, false);
    account("flag", "srvflags");
    // In "100 101 109" two names are missing and only 101, the first, may be reported. The two
    // blanks in "100  102" check that an empty piece is not taken for an unknown name.
    static const struct {
        const char* verb;
        const char* text;
        std::string want;
    } rows[] = {
        { "extension", " 100\t", verify(200, "Already Exists") },
        { "extension", "101", verify(404, "Not Found") },
        { "extension", "103", verify(404, "Not Found") },
        { "agents", "100 101 109", head + "<params><code>404</code><explanation>Not Found</explanation>"
                                          "<extension>101</extension></params>\r\n" },
        { "agents", "100  102", verify(200, "Ok") },
        { "agents", "", verify(200, "Ok") },
        { "agents", "100 a<&b", head + "<params><code>404</code><explanation>Not Found</explanation>"
                                       "<extension>a&lt;&amp;b</extension></params>\r\n" },
        { "flag", "flag", verify(200, "Ok") },
        { "flag", "100", verify(404, "Not Found") },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.verb) + " " + r.text);
        str text = S(r.text);
        // The verb's first letter picks the function: 'e' for extension, 'a' for agents, anything
        // else for the service flag.
        str answer = r.verb[0] == 'e'   ? ajax_verify_extension(text, from_std(d))
                     : r.verb[0] == 'a' ? ajax_verify_agents(text, from_std(d))
                                        : ajax_verify_service_flag(text, from_std(d));
        EXPECT_EQ(to_std(answer), r.want);
    }
}

TEST_F(PageAnswers, NamesAreEscapedAndControlCharactersDropped)
{
    // The three values cover the markup characters and the control bytes: 0x01, 0x1f and 0x02 must
    // vanish, while the tab in the display name must stay. The search uses the alias name "200",
    // the answer the display.
    extension("200", "Tom & \"Jerry\"", "<b>'x'</b>\x01\x1f\tz", "200 \x02<d>");
    EXPECT_EQ(to_std(ajax_suggest_extensions(S("20"), from_std(d))),
              list("<L><N>200 &lt;d&gt;</N><F>Tom &amp; &quot;Jerry&quot;</F>"
                   "<D>&lt;b&gt;&apos;x&apos;&lt;/b&gt;\tz</D></L>"));
}

TEST_F(PageAnswers, SuggestionsMatchTheirPrefixes)
{
    // The expected lists follow the order of creation, so Alice has to be made before bob.
    extension("Alice", "Ann", "Desk");
    extension("bob", "Bert", "alpha desk");
    int att = account("Main", "attendants");
    set_account_setting(att, S("display"), S("Front door"));
    int flag = account("night", "srvflags");
    set_account_setting(flag, S("display"), S("Night mode"));
    // Begins with "al" in both names but is disabled, so it may not turn up in any list below.
    int off = extension("Alfred", "Al", "Gone");
    set(users, off, users_disabled, S("true"), false, false);
    account("conf1", "conferences");
    account("ivr1", "ivrnodes");
    std::string alice = to_std(get(users, find_account(domain, S("alice")), users_id));
    // The one-type suggestions share one signature, so a single loop can run them through a
    // function pointer.
    static const struct {
        const char* what;
        str (*op)(const str&, const str&);
        const char* prefix;
        std::string want;
    } rows[] = {
        // Alias names are stored in lower case; the display keeps its case.
        { "extensions are case-sensitive", ajax_suggest_extensions, "al",
          list("<L><N>Alice</N><F>Ann</F><D>Desk</D></L>") },
        { "upper case finds no alice", ajax_suggest_extensions, "Al", list("") },
        { "attendants", ajax_suggest_attendants, "ma", list("<L><N>Main</N></L>") },
        { "service flags carry their display", ajax_suggest_service_flags, "n",
          list("<L><N>night</N><D>Night mode</D></L>") },
        { "conferences", ajax_suggest_conferences, "conf", list("<L><N>conf1</N></L>") },
        { "ivr nodes", ajax_suggest_ivr_nodes, "ivr", list("<L><N>ivr1</N></L>") },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(to_std(r.op(S(r.prefix), from_std(d))), r.want);
    }
    // All accounts, case-insensitive on first name, description or alias.
    EXPECT_EQ(to_std(ajax_suggest_accounts(S("AL"), from_std(d), str())),
              list("<L><N>alice</N><F>Ann</F><D>Desk</D><T>extensions</T></L>"
                   "<L><N>bob</N><F>Bert</F><D>alpha desk</D><T>extensions</T></L>"));
    // Only the attendant's description begins with "front". Its F is present but empty, and N is
    // the lower-case alias name, not the display "Main" seen above.
    EXPECT_EQ(to_std(ajax_suggest_accounts(S("front"), from_std(d), str())),
              list("<L><N>main</N><F></F><D>Front door</D><T>attendants</T></L>"));
    // Empty text gives an empty list although accounts exist.
    EXPECT_EQ(to_std(ajax_suggest_accounts(str(), from_std(d), str())), list(""));
    (void)alice;
}

TEST_F(PageAnswers, SpeedDialsAndAddressBook)
{
    int user = account("300");
    // Personal entries carry the text of the alias row's user field, which is also what the code
    // under test looks up from the account id.
    std::string uid = to_std(get(user_alias, to_int(get(users, user, users_alias)), user_alias_user));
    // The codes *11, 12, 123 and 81 are chosen against each other: "12" must find two of them, and
    // "8" must find *11 but not 81.
    adrbook_entry("", "Carl", "Shared", "111", "", "*11");
    adrbook_entry("", "Dora", "Shared", "", "", "12");
    adrbook_entry("", "Emil", "Shared", "", "", "123");
    adrbook_entry("", "Fred", "Shared", "", "", "81");
    adrbook_entry(uid.c_str(), "carla", "Own", "222", "333", "");
    // Has neither number, so a matching name alone must not produce an item.
    adrbook_entry(uid.c_str(), "Cecil", "None", "", "", "");
    const std::string codes = "<L><code>Codes in Use</code></L>";
    EXPECT_EQ(to_std(ajax_suggest_speed_dials(S("8"), from_std(d))), list(codes + "<L><code>*11</code></L>"));
    EXPECT_EQ(to_std(ajax_suggest_speed_dials(S("12"), from_std(d))),
              list(codes + "<L><code>12</code></L><L><code>123</code></L>"));
    // No code begins with 9, and the heading line is still sent.
    EXPECT_EQ(to_std(ajax_suggest_speed_dials(S("9"), from_std(d))), list(codes));
    // The account's own book: both numbers of carla, nothing of Cecil.
    EXPECT_EQ(to_std(ajax_suggest_adrbook(S("CA"), from_std(d), str_from_int(user))),
              list("<L><N>222</N><F>carla</F><D>Own</D></L><L><N>333</N><F>carla</F><D>Own</D></L>"));
    // Cecil matches the prefix, so the empty list comes from the missing numbers.
    EXPECT_EQ(to_std(ajax_suggest_adrbook(S("ce"), from_std(d), str_from_int(user))), list(""));
    // No account: the shared book.
    EXPECT_EQ(to_std(ajax_suggest_adrbook(S("shared"), from_std(d), str())),
              list("<L><N>111</N><F>Carl</F><D>Shared</D></L>"));
}

TEST_F(PageAnswers, AgentGroupAnswerIsKeptFiveSeconds)
{
    connection& c = poster(SESSION_USER, {});
    // The session is the poster's own and already holds its domain; only "queue" has to be added
    // before the call.
    http_session& s = find_http_session(c);
    s.variables[S("queue")] = S("77");
    str first = ajax_acd_calls(77, s, str(), S("<on>"), S("ring"), S("wait"));
    // "<on>" was escaped for HTML on its way into the hook and for XML on its way out, hence
    // "&amp;#60;" and not "&#60;".
    EXPECT_EQ(to_std(first), list("<Calls>&amp;#60;on&amp;#62;</Calls>"));
    // The hook sees the domain and group from the session and the labels after one escaping.
    EXPECT_EQ(html_calls(), std::vector<std::string>{ d + " 77 &#60;on&#62; ring wait" });
    // Leaves 0.6 s of the 5 s, which rounds to 1, so the kept answer must come back, with the
    // first asker's labels although others are passed.
    advance_s(4.4);
    EXPECT_EQ(to_std(ajax_acd_calls(77, s, str(), S("other"), S("r"), S("w"))), to_std(first));
    // Still one call: the hook was not asked again.
    EXPECT_EQ(html_calls().size(), 1u);
    // Less than half a second left: built anew.
    advance_s(0.2);
    // At 4.6 s the 0.4 s left round to 0, so the new label appears.
    EXPECT_EQ(to_std(ajax_acd_calls(77, s, str(), S("other"), S("r"), S("w"))), list("<Calls>other</Calls>"));
    EXPECT_EQ(html_calls().size(), 2u);
    // At least one and not exactly one, since the cache is shared by the whole process and other
    // tests may have left entries.
    EXPECT_GE(ajax_acd_calls_cache_size(), 1);
    // Without the agent groups: no rows.
    web_service_hooks.acd_calls_html = nullptr;
    // Asks for group 78, because group 77 still has a fresh answer that would hide the missing
    // hook.
    EXPECT_EQ(to_std(ajax_acd_calls(78, s, str(), S("c"), S("r"), S("w"))), list("<Calls></Calls>"));
}

TEST_F(PageAnswers, UserIdAndTypeAreBareTexts)
{
    // Disabled on purpose: the id and type lookups must find it all the same, unlike the verify
    // questions.
    int a = account("400", "hunts");
    set(users, a, users_disabled, S("true"), false, false);
    EXPECT_EQ(to_std(ajax_get_user_id(from_std(d), S("400"))), std::to_string(a));
    EXPECT_EQ(to_std(ajax_get_user_type(from_std(d), S("400"))), "hunts");
    // An unknown name gives an empty text for both questions, with no XML around it.
    EXPECT_EQ(to_std(ajax_get_user_id(from_std(d), S("401"))), "");
    EXPECT_EQ(to_std(ajax_get_user_type(from_std(d), S("401"))), "");
}

TEST_F(PageAnswers, TemplatesForThoseWhoMayReadThem)
{
    int other = add_domain("other.example");
    // Two rows share the name "tpl.htm": this one belongs to the fixture's domain, the next one
    // has no domain set and serves as the system's copy.
    int row = create_row(webpages, false);
    set(webpages, row, webpages_name, S("tpl.htm"), false, false);
    set(webpages, row, webpages_domain, from_std(d), false, false);
    set(webpages, row, webpages_content, S("mine & <yours>"), false, false);
    // This copy is what domain 0 reads and also what the domain falls back to when its own is
    // deleted.
    int sys = create_row(webpages, false);
    set(webpages, sys, webpages_name, S("tpl.htm"), false, false);
    set(webpages, sys, webpages_content, S("system"), false, false);
    const std::string mine = head + "<resultSet><content>mine &amp; &lt;yours&gt;</content></resultSet>\r\n";
    const std::string system = head + "<resultSet><content>system</content></resultSet>\r\n";
    // The table is static, so it uses -1 in place of the fixture's domain, which is turned into
    // the real id in the loop.
    static const struct {
        const char* what;
        int domain; // -1: the fixture's, -2: the other one
        int level;
        const char* page;
        bool own;   // the domain administrator's request domain is the asked one
        int want;   // 0 empty, 1 mine, 2 system
    } rows[] = {
        { "system administrator", -1, SESSION_ADMIN, "tpl.htm", true, 1 },
        { "domain administrator", -1, SESSION_DOMAIN, "tpl.htm", true, 1 },
        { "another domain's administrator", -1, SESSION_DOMAIN, "tpl.htm", false, 0 },
        { "user", -1, SESSION_USER, "tpl.htm", true, 0 },
        { "domain 0 for a domain administrator", 0, SESSION_DOMAIN, "tpl.htm", true, 0 },
        { "domain 0 for a system administrator", 0, SESSION_ADMINISTRATOR, "tpl.htm", true, 2 },
        { "a name leading out", -1, SESSION_ADMIN, "../pbx.xml", true, 0 },
        { "an absolute name", -1, SESSION_ADMIN, "/etc/passwd", true, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int asked = r.domain == -1 ? domain : r.domain == -2 ? other : r.domain;
        // When own is false the request comes from the other domain, which must cost a domain
        // administrator the access.
        int request_domain = r.own ? asked : other;
        std::string got = to_std(ajax_load_template(asked, 0, S(r.page), false, r.level, false, request_domain));
        // A refusal must be a wholly empty text, without even the XML head.
        EXPECT_EQ(got, r.want == 0 ? "" : r.want == 1 ? mine : system);
    }
    // Default with remove: the stored copy goes, the default comes back.
    std::string got = to_std(ajax_load_template(domain, 0, S("tpl.htm"), true, SESSION_ADMIN, true, domain));
    // Asking for the default with remove gives the system's text at once, in the same answer.
    EXPECT_EQ(got, system);
    // The domain's own row must be gone, not merely passed over.
    EXPECT_FALSE(row_exists(webpages, row));
}

TEST_F(PageAnswers, TranslationsOfAPage)
{
    // No domain is set, so this is the system's copy, the one translations are read from. The
    // second record leaves its page empty and so belongs to p.htm, the third has no key and must
    // be dropped, and the q.htm record repeats the key "title" to show that pages are kept apart.
    int row = create_row(webpages, false);
    set(webpages, row, webpages_name, S("translation.txt"), false, false);
    set(webpages, row, webpages_content,
        S("x\ty\ten\tde\n"
          "p.htm\ttitle\tTitle\tTitel\n"
          "\tsave\tSave & go\t\"Sichern; jetzt\"\n"
          "\t\tno key\tkein\n"
          "q.htm\ttitle\tOther\tAnders\n"),
        false, false);
    // The quotes around "Sichern; jetzt" belong to the file's field format and do not reach the
    // answer.
    EXPECT_EQ(to_std(ajax_load_translation(S("p.htm"), false, S("de"), SESSION_ADMIN)),
              head + "<resultSet><content>title: Titel\r\nsave: Sichern; jetzt\r\n</content></resultSet>\r\n");
    EXPECT_EQ(to_std(ajax_load_translation(S("p.htm"), false, S("en"), SESSION_ADMINISTRATOR)),
              head + "<resultSet><content>title: Title\r\nsave: Save &amp; go\r\n</content></resultSet>\r\n");
    // The language exists but the page does not, which gives an empty frame instead of an empty
    // text.
    EXPECT_EQ(to_std(ajax_load_translation(S("none.htm"), false, S("de"), SESSION_ADMIN)),
              head + "<resultSet></resultSet>\r\n");
    // A domain administrator is refused even though page and language exist.
    EXPECT_EQ(to_std(ajax_load_translation(S("p.htm"), false, S("de"), SESSION_DOMAIN)), "");
    // An unknown language gives the empty text, and the log line checked next tells it from a
    // refusal.
    EXPECT_EQ(to_std(ajax_load_translation(S("p.htm"), false, S("fr"), SESSION_ADMIN)), "");
    EXPECT_TRUE(was_logged("Language fr not found in dictionary"));
    // Not the header's first two fields either.
    EXPECT_EQ(to_std(ajax_load_translation(S("p.htm"), false, S("y"), SESSION_ADMIN)), "");
}

TEST_F(PageAnswers, SavedTranslationsKeepColonsAfterTheFirstRun)
{
    // The text mixes CR LF, LF and a lone CR as line ends, and its last line has none. Between the
    // good lines stand one without a colon and one with an empty key; neither may stop the lines
    // after it.
    save_page_translations(S("title:: Neuer Titel \r\nurl: http://x:80\nnokey\r: empty key\rlast:x"), S("p"),
                           S("de"));
    // Both colons and the blanks on either side are gone.
    EXPECT_EQ(to_std(lookup_translation(S("p"), S("title"), S("de"))), "Neuer Titel");
    // Only the run of colons after the key is cut, so the two inside the value stay.
    EXPECT_EQ(to_std(lookup_translation(S("p"), S("url"), S("de"))), "http://x:80");
    // Follows the two skipped lines and lacks a line end, yet must be stored.
    EXPECT_EQ(to_std(lookup_translation(S("p"), S("last"), S("de"))), "x");
    EXPECT_FALSE(translation_exists(S("p"), S("nokey"), S("de")));
}

TEST_F(PageAnswers, ConferenceParticipants)
{
    int room = account("800", "conferences");
    account("801", "conferences");
    // Adds a conference call to the given address and returns its row, which the legs refer to.
    auto call = [&](const char* to) {
        int c = create_row(cobjs, false);
        set(cobjs, c, cobjs_domain, from_std(d), false, false);
        set(cobjs, c, cobjs_type, S("conference"), false, false);
        set(cobjs, c, cobjs_to, S(to), false, false);
        return c;
    };
    // Ties a leg to its call through the call's row number as text.
    auto leg = [&](int c, const char* from) {
        int l = create_row(legs, false);
        set(legs, l, legs_ref, str_from_int(c), false, false);
        set(legs, l, legs_from, S(from), false, false);
    };
    // A name-address with a tag outside the brackets; the number 800 has to be taken from inside
    // them.
    int a = call("<sip:800@pbx.example>;tag=1");
    // The display name with its markup character is dropped with the brackets, and the host must
    // come out in lower case.
    leg(a, "\"A&B\" <sip:100@Phone.Example>;tag=x");
    leg(a, "sip:101@pbx.example");
    // A call to the other room, whose leg 102 must be missing from the list of room 800.
    int b = call("sip:801@pbx.example");
    leg(b, "sip:102@pbx.example");
    EXPECT_EQ(to_std(conference_participants_xml(domain, room)),
              "<list><participant>100@phone.example</participant><participant>101@pbx.example</participant></list>");
    // No call leads to this account, so there is no "<list>" at all.
    EXPECT_EQ(to_std(conference_participants_xml(domain, 9999)), "");
}

} // namespace
