// The page verbs and the links with their own credentials, asked by curl
// through the real router: which click-to-dial starter a link reaches
// (the starters log their failure, as no service call can start here),
// the signed link's expiry and its digit-shift refusal, Basic credentials,
// the external call state and the paging link.
#include "web/server/page_links.h"

#include <gtest/gtest.h>

#include "calls/web_services.h"
#include "core/file_layer.h"
#include "crypto/hash.h"
#include "runtime/clock.h"
#include "runtime/process_counters.h"
#include "store/table_search.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::RoutedTest;

// Turns strings put together at run time into str, which lets the tests build queries and values
// with std::string.
str S(const std::string& text) { return from_std(text); }

struct hoot_call {
    int account;
    int domain;
    std::string group;
    std::string file;
};
// The hook is a plain function without a context argument, so its calls are collected in a static
// list and not in the fixture. The list outlives a test and has to be cleared before use.
std::vector<hoot_call>& hoots()
{
    static std::vector<hoot_call> calls;
    return calls;
}
// Stands in for the paging service and copies the strings, so they can be compared after the
// request is over. The last argument is not recorded.
void record_hoot(int account, int domain, const str& group, const str& file, bool)
{
    hoots().push_back({ account, domain, to_std(group), to_std(file) });
}

// Sets up three accounts that differ in what opens them: 100 has a web password and a SIP
// password, 101 the SIP password alone, 102 a web password but no contact. The tests refer to
// these differences without setting them up again.
class PageLinks : public RoutedTest {
protected:
    void SetUp() override
    {
        RoutedTest::SetUp();
        // A skip in the base class only leaves the base SetUp, so it has to be checked here before
        // anything is touched.
        if (IsSkipped())
            return;
        saved_admin_dir = admin_dir;
        set_admin_dir(S("pbxwebai"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("plain"));
        // The two pages have different short bodies, so a test can tell that the link really
        // served its own page.
        web_test::put_file("pbxwebai/remote_call.htm", "dialling");
        web_test::put_file("pbxwebai/playpage.wav", "paging");
        alice = account("100");
        set_account_setting(alice, S("web_pass"), S("wp1"));
        set_account_setting(alice, S("password"), S("sip1"));
        bob = account("101");
        set_account_setting(bob, S("password"), S("sip2"));
        carol = account("102"); // no contact at all
        set_account_setting(carol, S("web_pass"), S("wp3"));
        // These rows give 100 and 101 a contact. Without one, click_to_dial_link takes the branch
        // for unreachable users and closes without an answer, which is what 102 is there for.
        for (int a : { alice, bob }) {
            int row = create_row(fcmregs, false);
            set(fcmregs, row, fcmregs_user, str_from_int(a), false, false);
            set(fcmregs, row, fcmregs_token, S("token" + std::to_string(a)), false, false);
        }
        hoots().clear();
        web_service_hooks.hoot_request = record_hoot;
    }
    void TearDown() override
    {
        // After a skip saved_admin_dir was never filled, and restoring it would overwrite the real
        // directory with an empty one.
        if (!IsSkipped())
            admin_dir = saved_admin_dir;
        RoutedTest::TearDown();
    }
    // Puts a user-level session straight into the session map, without a login, and returns the id
    // for the Cookie header. The "queue" variable is what lets the "acd_calls" verb answer.
    std::string session(int account)
    {
        http_session s;
        s.level = SESSION_USER;
        s.variables[S("domain")] = str_from_int(domain);
        s.variables[S("id")] = str_from_int(account);
        s.variables[S("queue")] = S("7");
        // The counter keeps the ids of one test apart, so a second session does not replace the
        // first.
        std::string id = "link" + std::to_string(++sessions) + "abcdefghijklmnop";
        http_session_map[S(id)] = s;
        return id;
    }
    // The status line cut to the length of want, so "HTTP/1.1 401" stands
    // for any reason; head and body of the answer in head, body.
    std::string fetch(const std::string& path, const std::string& args = "", const std::string& want = "")
    {
        // The 30 s limit leaves room for answers held for REFUSED_LINK_HOLD_S. Head and body go to
        // separate files, and -g stops curl from reading brackets and braces in the URL as
        // patterns.
        peer_output("curl -s -g --max-time 30 -D head.out -o body.out " + args + " 'http://127.0.0.1:" +
                    std::to_string(listen_port()) + path + "'");
        head = read_whole("head.out");
        body = read_whole("body.out");
        std::string line = head.substr(0, head.find("\r\n"));
        // A status line shorter than want is returned whole, so a failed comparison shows what
        // really came.
        return want.empty() || line.size() < want.size() ? line : line.substr(0, want.size());
    }
    // A running total of seconds, so tests compare the value before and after a request and never
    // the total itself.
    int64_t held() const { return counter_value(slowdown_seconds); }

    int alice = 0, bob = 0, carol = 0;
    int sessions = 0;
    std::string head, body;
    str saved_admin_dir;
};

// No call can start here, so the text of the failure tells which starter was reached: this one
// without a prompt, the next one with it.
const char* NO_PROMPT_100 = "Click to dial: Creating new call for user 100 from 200 to 100 failed";
const char* PROMPT_100 = "Click to dial: Initiate new call from 200 to 100 failed";

// Joins the fields in the order signed_link_valid uses. The tests also pass it a number as typed
// or an empty password, to get signatures that are well formed but must be refused.
std::string signature(const std::string& user, const std::string& pass, const std::string& dest,
                      const std::string& time, const std::string& duration)
{
    return to_std(md5_hex(S(user + pass + dest + time + duration)));
}

TEST_F(PageLinks, ClickToDialLinks)
{
    std::string now = std::to_string(time_now() / 1000);
    // 4000 s back with a duration of 3600 s, so the link ran out 400 s ago.
    std::string old = std::to_string(time_now() / 1000 - 4000);
    // The digits "36" of the duration moved into the time: the same
    // signature, a link that would last for centuries.
    std::string shifted_time = now + "36";
    struct row {
        const char* what;
        std::string query;
        std::string curl;
        const char* status;  // "" no answer at all
        const char* logged;  // the starter's line, or null for none
        bool held;
    };
    // In the shifted row the time ends in "36" and the duration is "00", which joins to the same
    // text as now and "3600"; the signature therefore matches, and the limit on how far ahead a
    // time may lie has to refuse it. The row signed over "2-0-0" fails because the server signs
    // the normalised "200".
    const row rows[] = {
        { "signed", "user=100@pbx.example&dest=200&extension=true&time=" + now + "&duration=3600&auth=" +
                        signature("100@pbx.example", "wp1", "200", now, "3600"),
          "", "HTTP/1.1 200", NO_PROMPT_100, false },
        { "signed, expired", "user=100@pbx.example&dest=200&extension=true&time=" + old + "&duration=3600&auth=" +
                                 signature("100@pbx.example", "wp1", "200", old, "3600"),
          "", "HTTP/1.1 401", nullptr, true },
        { "signed, digits shifted", "user=100@pbx.example&dest=200&extension=true&time=" + shifted_time +
                                        "&duration=00&auth=" +
                                        signature("100@pbx.example", "wp1", "200", now, "3600"),
          "", "HTTP/1.1 401", nullptr, true },
        { "signed over the number as typed", "user=100@pbx.example&dest=2-0-0&extension=true&time=" + now +
                                                 "&duration=3600&auth=" +
                                                 signature("100@pbx.example", "wp1", "2-0-0", now, "3600"),
          "", "HTTP/1.1 401", nullptr, true },
        { "Basic bare name, one domain", "user=100@pbx.example&dest=200", "-u 100:wp1", "HTTP/1.1 200", PROMPT_100,
          false },
        { "Basic, connect", "user=100@pbx.example&dest=200&connect=true", "-u 100@pbx.example:wp1", "HTTP/1.1 200",
          NO_PROMPT_100, false },
        { "Basic, the SIP password beside a web password", "user=100@pbx.example&dest=200", "-u 100:sip1",
          "HTTP/1.1 200", PROMPT_100, false },
        { "Basic, wrong password", "user=100@pbx.example&dest=200", "-u 100:nope", "HTTP/1.1 401", nullptr, true },
        { "auth parameter, Base64", "user=100@pbx.example&dest=200&auth=MTAwQHBieC5leGFtcGxlOndwMQ%3D%3D", "",
          "HTTP/1.1 200", PROMPT_100, false },
        { "auth parameter, plain text", "user=100@pbx.example&dest=200&auth=100@pbx.example:wp1", "",
          "HTTP/1.1 401", nullptr, true },
        { "no credentials", "user=100@pbx.example&dest=200", "", "HTTP/1.1 401", nullptr, false },
        { "no destination", "user=100@pbx.example", "-u 100:wp1", "HTTP/1.1 401", nullptr, true },
        { "not an account", "user=999@pbx.example&dest=200", "-u 999:x", "HTTP/1.1 401", nullptr, true },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Without this, a starter line logged by an earlier row would satisfy the check of a later
        // one.
        clear_log();
        int64_t before = held();
        // The expected status doubles as the length to cut to, so the reason text after the code
        // is not compared.
        EXPECT_EQ(fetch("/remote_call.htm?" + r.query, r.curl, r.status), r.status);
        if (r.logged != nullptr) {
            EXPECT_TRUE(was_logged(r.logged));
            EXPECT_EQ(body, "dialling");
        } else {
            // A refused link must reach neither starter, and the challenge must name the domain
            // taken from the link's user.
            EXPECT_FALSE(was_logged(NO_PROMPT_100));
            EXPECT_FALSE(was_logged(PROMPT_100));
            EXPECT_NE(head.find("WWW-Authenticate: Basic realm=\"pbx.example\""), std::string::npos) << head;
        }
        // Compared both ways, so an accepted link that was held fails as well. Among the refusals,
        // the row without credentials alone expects no hold.
        EXPECT_EQ(held() > before, r.held);
    }
}

TEST_F(PageLinks, BasicWithTheSipPasswordWhenTheWebPasswordIsEmpty)
{
    // Account 101 has no web password, so the first comparison in click_to_dial_link fails and the
    // SIP password decides.
    EXPECT_EQ(fetch("/remote_call.htm?user=101@pbx.example&dest=200", "-u 101:sip2", "HTTP/1.1 200"), "HTTP/1.1 200");
    EXPECT_TRUE(was_logged("Click to dial: Initiate new call from 200 to 101 failed"));
    // An empty password never matches an empty web password.
    EXPECT_EQ(fetch("/remote_call.htm?user=101@pbx.example&dest=200", "-u 101:", "HTTP/1.1 401"), "HTTP/1.1 401");
    // Signed links need a web password.
    std::string now = std::to_string(time_now() / 1000);
    // The signature is computed correctly over the empty password, so it is the check for an empty
    // web password that must refuse the link.
    EXPECT_EQ(fetch("/remote_call.htm?user=101@pbx.example&dest=200&extension=true&time=" + now +
                    "&duration=60&auth=" + signature("101@pbx.example", "", "200", now, "60"),
                    "", "HTTP/1.1 401"),
              "HTTP/1.1 401");
}

TEST_F(PageLinks, LoggedInUserAndUnreachableUser)
{
    std::string id = session(alice);
    // The link names no user: the account comes from the session alone, and with no "src" the
    // source is that account's own name.
    EXPECT_EQ(fetch("/remote_call.htm?dest=200", "-H 'Cookie: session=" + id + "'"), "HTTP/1.1 200 Ok");
    EXPECT_TRUE(was_logged(NO_PROMPT_100));
    // A user without any contact: no answer, the call-object row gone.
    clear_log();
    // Taken before the request to show that the temporary row made for the hook is deleted again.
    int rows_before = row_count(cobjs);
    // curl reports the empty reply (52): the connection is closed, not left open.
    pid_t pid = spawn("curl -s --max-time 30 -D head.out -u 102:wp3 'http://127.0.0.1:" + std::to_string(listen_port()) +
                          "/remote_call.htm?user=102@pbx.example&dest=200'",
                      "body.out");
    // fetch does not hand back curl's exit code, so curl is spawned directly here; the pump keeps
    // the server working until it ends.
    EXPECT_EQ(pump_until_exit(pid), 52);
    // Not even a status line may arrive, which tells this case from a refusal.
    EXPECT_EQ(read_whole("head.out"), "");
    EXPECT_EQ(row_count(cobjs), rows_before);
    EXPECT_FALSE(was_logged("Click to dial: Initiate new call from 200 to 102 failed"));
}

TEST_F(PageLinks, CallStateSetsAndClearsTheExternalCall)
{
    set(domains, domain, domains_max_call_duration, S("120"), false, false);
    // Sets the call with the account's web password and a lifetime of 60 s.
    EXPECT_EQ(fetch("/call_state.htm?domain=pbx.example&user=100&password=wp1&number=5551234&expires=60"),
              "HTTP/1.1 200 Ok");
    EXPECT_EQ(body, "");
    EXPECT_EQ(to_std(get_account_setting(alice, S("extcall"))), "5551234");
    // The setting holds an absolute time in hex nanoseconds, so taking the clock away from it
    // gives the time left.
    int64_t left = static_cast<int64_t>(hex_to_u64(get_account_setting(alice, S("extts")))) - clock_now_ns();
    // Time passes between the request and this reading, so up to 10 s may be gone; more than the
    // full 60 s can never be left.
    EXPECT_GT(left, 50LL * 1000000000);
    EXPECT_LE(left, 60LL * 1000000000);
    // expires 0: the domain's maximum call duration.
    EXPECT_EQ(fetch("/call_state.htm?domain=pbx.example&user=100&password=wp1&number=5551234&expires=0"),
              "HTTP/1.1 200 Ok");
    left = static_cast<int64_t>(hex_to_u64(get_account_setting(alice, S("extts")))) - clock_now_ns();
    // The same margin around the 120 s set as the domain's maximum.
    EXPECT_GT(left, 110LL * 1000000000);
    EXPECT_LE(left, 120LL * 1000000000);
    // The presence token instead of the password; an empty number clears.
    ctrl_write_setting(SETTING_PRESENCE_AUTH_TOKEN, S("tok"));
    EXPECT_EQ(fetch("/call_state.htm?domain=pbx.example&user=100&token=tok&number="), "HTTP/1.1 200 Ok");
    // An empty number must clear the deadline too, not just the number.
    EXPECT_EQ(to_std(get_account_setting(alice, S("extcall"))), "");
    EXPECT_EQ(to_std(get_account_setting(alice, S("extts"))), "");
    ctrl_write_setting(SETTING_PRESENCE_AUTH_TOKEN, S(""));
}

TEST_F(PageLinks, CallStateRefusalsAreHeld)
{
    // A marker that has to survive: the end of the test checks that no refused request wrote its
    // number.
    set_account_setting(alice, S("extcall"), S("keep"));
    // A wrong password, an empty password against an empty setting, an unknown user and an empty
    // token against an empty setting; the two empty pairs would match if the values were merely
    // compared.
    const char* refused[] = {
        "domain=pbx.example&user=100&password=wrong&number=1",
        "domain=pbx.example&user=101&password=&number=1", // empty web password
        "domain=pbx.example&user=999&password=wp1&number=1",
        "domain=pbx.example&user=100&token=&number=1", // empty token setting
    };
    for (const char* query : refused) {
        SCOPED_TRACE(query);
        int64_t before = held();
        EXPECT_EQ(fetch(std::string("/call_state.htm?") + query), "HTTP/1.1 404 Not Found");
        // The page escapes its text for HTML, so the quotes of the message arrive as &quot;.
        EXPECT_NE(body.find("Please provide the parameters &quot;domain&quot;, &quot;user&quot;, &quot;password&quot;. "
                            "&quot;number&quot; and &quot;expires&quot; are optional"),
                  std::string::npos)
            << body;
        // An exact difference: one refusal adds one hold, not two.
        EXPECT_EQ(held() - before, REFUSED_LINK_HOLD_S);
    }
    EXPECT_EQ(to_std(get_account_setting(alice, S("extcall"))), "keep");
}

TEST_F(PageLinks, PagingLink)
{
    std::string id = session(alice);
    struct row {
        const char* what;
        std::string query;
        std::string curl;
        const char* status;
        bool paged;
    };
    // The same missing file gives 200 with a session and 401 with credentials, and in neither case
    // is anything paged. The "auth" value is plain text here, the reverse of the click-to-dial
    // link, and the SIP password that opens that link is refused.
    const row rows[] = {
        { "session", "dest=300&file=a.wav", "-H 'Cookie: session=" + id + "'", "HTTP/1.1 200", true },
        { "session, no file", "dest=300", "-H 'Cookie: session=" + id + "'", "HTTP/1.1 200", false },
        { "plain auth", "user=100@pbx.example&dest=300&file=a.wav&auth=100@pbx.example:wp1", "", "HTTP/1.1 200",
          true },
        { "Base64 auth is not decoded here", "user=100@pbx.example&dest=300&file=a.wav&auth=MTAwQHBieC5leGFtcGxlOndwMQ%3D%3D",
          "", "HTTP/1.1 401", false },
        { "Basic bare name", "user=100@pbx.example&dest=300&file=a.wav", "-u 100:wp1", "HTTP/1.1 200", true },
        { "SIP password is not enough", "user=100@pbx.example&dest=300&file=a.wav", "-u 100:sip1", "HTTP/1.1 401",
          false },
        { "no file", "user=100@pbx.example&dest=300", "-u 100:wp1", "HTTP/1.1 401", false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The list is shared by all rows, so the count below is right only if it starts empty.
        hoots().clear();
        EXPECT_EQ(fetch("/playpage.wav?" + r.query, r.curl, r.status), r.status);
        // ASSERT and not EXPECT, because the lines below read the first entry and must not run on
        // an empty list.
        ASSERT_EQ(hoots().size(), r.paged ? 1u : 0u);
        if (r.paged) {
            // The account and domain were looked up by the server from the session or the
            // credentials; the request carries no ids.
            EXPECT_EQ(hoots()[0].account, alice);
            EXPECT_EQ(hoots()[0].domain, domain);
            EXPECT_EQ(hoots()[0].group, "300");
            EXPECT_EQ(hoots()[0].file, "a.wav");
        }
    }
}

TEST_F(PageLinks, AjaxVerbs)
{
    std::string id = session(alice);
    std::string d = std::to_string(domain);
    std::string a = std::to_string(alice);
    struct row {
        std::string query;
        const char* status;
        std::string body;
    };
    // Alice's own address book has one entry, so the account reaches the
    // suggestion.
    int entry = create_row(adrbook, false);
    set(adrbook, entry, adrbook_domain, S(d), false, false);
    set(adrbook, entry, adrbook_user, get(user_alias, to_int(get(users, alice, users_alias)), user_alias_user),
        false, false);
    set(adrbook, entry, adrbook_first, S("xavier"), false, false);
    set(adrbook, entry, adrbook_number, S("555"), false, false);
    const std::string xml = "<?xml version=\"1.0\"?>\r\n";
    // The agents "100 1 2" stop at 1, the first one that does not exist. The last row drops "=x"
    // for its empty name and looks for the user "a&b", whose '&' was decoded after the split;
    // nobody has that name, so the answer is an empty 200.
    const row rows[] = {
        { "action=verify_extension&extension=100", "HTTP/1.1 200 Ok",
          xml + "<params><code>200</code><explanation>Already Exists</explanation></params>\r\n" },
        { "action=verify_agents&accounts=100%201%202", "HTTP/1.1 200 Ok",
          xml + "<params><code>404</code><explanation>Not Found</explanation><extension>1</extension></params>\r\n" },
        { "action=search_suggest&extension=&speed=9", "HTTP/1.1 200 Ok",
          xml + "<ResultSet><L><code>Codes in Use</code></L></ResultSet>\r\n" },
        { "action=search_suggest&adrbook=X", "HTTP/1.1 200 Ok",
          xml + "<ResultSet><L><N>555</N><F>xavier</F><D></D></L></ResultSet>\r\n" },
        { "action=search_suggest&extension=", "HTTP/1.1 404 Not Found", "" },
        { "action=acd_calls&f=1&c=2&r=3&w=4", "HTTP/1.1 200 Ok", xml + "<ResultSet><Calls></Calls></ResultSet>\r\n" },
        { "action=csta&cmd=Other", "HTTP/1.1 404 Not Found", "" },
        { "action=get_user_type&user=100", "HTTP/1.1 200 Ok", "extensions" },
        { "action=get_user_id&user=100", "HTTP/1.1 200 Ok", a },
        // A user reads no templates and no translations.
        { "action=load_template&page=p.htm&default=true&user=9", "HTTP/1.1 200 Ok", "" },
        { "action=load_translation&page=p&lang=de", "HTTP/1.1 200 Ok", "" },
        { "action=nothing", "HTTP/1.1 404 Not Found", "" },
        { "=x&action=get_user_id&user=a%26b", "HTTP/1.1 200 Ok", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(fetch("/ajax.htm?" + r.query, "-H 'Cookie: session=" + id + "'"), r.status);
        EXPECT_EQ(body, r.body);
        // The 404 answer is sent without a content type, so the header is checked on successful
        // rows only.
        if (std::string(r.status) == "HTTP/1.1 200 Ok") {
            EXPECT_NE(head.find("Content-Type: text/xml"), std::string::npos) << head;
        }
    }
    // CSTA with a body goes to the SOAP API, which wants an envelope.
    EXPECT_EQ(fetch("/ajax.htm?action=csta&cmd=MakeCall",
                    "-H 'Cookie: session=" + id + "' -H 'Content-Type: application/xml' --data-binary '<x/>'"),
              "HTTP/1.1 500 Not Implemented");
    // The "csta" verb passes the SOAP side's status through, and the type stays application/xml
    // even when it reports an error.
    EXPECT_NE(head.find("Content-Type: application/xml"), std::string::npos) << head;
}

// Calls signed_link_valid directly with a chosen now, so the edges of the window can be tested to
// the second.
TEST(PageLinkRules, SignedLinkWindow)
{
    std::string sig = signature("u@d", "pw", "200", "1000", "60");
    struct row {
        const char* what;
        const char* time;
        const char* duration;
        const char* pass;
        const char* dest;
        int64_t now;
        bool valid;
    };
    // With time 1000 and duration 60 the window runs from 700 to 1059. The row with the moved
    // digit joins to the same signed text, but its time 10006 lies beyond 1030 + 300 and is
    // refused.
    const row rows[] = {
        { "inside", "1000", "60", "pw", "200", 1030, true },
        { "the last second is out", "1000", "60", "pw", "200", 1060, false },
        { "up to 300 s early", "1000", "60", "pw", "200", 700, true },
        { "more than 300 s early", "1000", "60", "pw", "200", 699, false },
        { "digit moved into time", "10006", "0", "pw", "200", 1030, false },
        { "empty web password", "1000", "60", "", "200", 1030, false },
        { "empty destination", "1000", "60", "pw", "", 1030, false },
        { "time not a number", "x", "60", "pw", "200", 1030, false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // This row gets a signature that really matches an empty password; with the common one it
        // would fail on the signature and prove nothing about the empty-password check.
        std::string auth = std::string(r.what) == "empty web password"
                               ? signature("u@d", "", "200", "1000", "60")
                               : sig;
        EXPECT_EQ(signed_link_valid(S("u@d"), S(r.pass), S(r.dest), S(r.time), S(r.duration), S(auth), r.now),
                  r.valid);
    }
    // Upper-case hex digits are the same signature.
    std::string upper = sig;
    // Letters alone change, the digits of the signature stay as they are.
    for (char& ch : upper)
        ch = static_cast<char>(toupper(ch));
    EXPECT_TRUE(signed_link_valid(S("u@d"), S("pw"), S("200"), S("1000"), S("60"), S(upper), 1030));
}

TEST(PageLinkRules, AjaxQueryKeepsThePlus)
{
    // Covers a literal '+' beside an escaped one, a piece without a name, a name without '=' and
    // an escaped letter.
    std::map<str, str> q = ajax_query(S("GET /ajax.htm?a=1+2%2B3&=x&b&c=%41 HTTP/1.1\r\n\r\n"));
    // Checked before the reads below, since operator[] on a std::map adds a missing name and would
    // change the count.
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(to_std(q[S("a")]), "1+2+3");
    EXPECT_EQ(to_std(q[S("b")]), "");
    EXPECT_EQ(to_std(q[S("c")]), "A");
    // A path without '?' gives an empty map and not an entry made from the path.
    EXPECT_TRUE(ajax_query(S("GET /ajax.htm HTTP/1.1\r\n\r\n")).empty());
}

} // namespace
