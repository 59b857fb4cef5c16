/*
 * Drives the admission of incoming calls from outside: hand-made queries and reports go through
 * the control inbox, and the tests compare the commands that come back or the calls that reach
 * routing. The fixture builds two domains, several extensions and three trunks, and swaps the
 * routing function for a recorder. ask() covers the authorisation query, answered by command 64;
 * admit() covers the new call, which is rejected by command 65 or handed to record_route(). The
 * recorders are function-local statics shared between tests, so SetUp() resets them and TearDown()
 * restores the global pointers and settings.
 */
#include "calls/control/admission.h"

#include <gtest/gtest.h>
#include "calls/call_records.h"
#include "calls/control/call_wide.h"
#include "calls/control/control_test_util.h"
#include "calls/messaging/incoming_calls.h"
#include "core/setting_names.h"
#include "media/srv/srv_messages.h"
#include "net/connection.h"
#include "sip/message/name_addr.h"

using namespace control_test;
using messaging_test::fields;
using messaging_test::posted;

namespace {

// One INVITE as the server side reports it.
struct invite {
    // The defaults describe extension 100 calling 200 over UDP without a trunk, so a test names
    // only what differs. The tables fill these members by position, which makes their order part
    // of every initializer. They are bare pointers: the text behind them must outlive the call to
    // ask() or admit().
    const char* trunk = "";
    const char* from = "<sip:100@pbx.example>";
    const char* to = "<sip:200@pbx.example>";
    const char* uri = "sip:200@pbx.example";
    const char* ppi = "";
    const char* pai = "";
    const char* connection = "udp:1";
    const char* diversion = "";
};

// What routing would have received, copied to plain strings so that it stays readable after the
// request is gone.
struct routed {
    std::string score, melody, from, pai, to;
};

// A static behind a function because record_route() is installed as a plain function pointer and
// can carry no state of its own. The list survives from test to test until SetUp() clears it.
std::vector<routed>& routes()
{
    static std::vector<routed> v;
    return v;
}

// Takes the place of route_admitted_call, so a call that passes admission ends here and no real
// routing starts. An empty routes() therefore means the call was rejected or taken by a script.
void record_route(const call_request& r, const str& score, const str& melody)
{
    routes().push_back({ to_std(score), to_std(melody), to_std(name_addr_text(r.from)),
                         to_std(r.asserted_identity), to_std(name_addr_text(r.to)) });
}

struct book_entry {
    int row = 0;
    int calls = 0;
    std::string number;  // the caller number it was asked for
    int account = -1;
};
book_entry& book()
{
    static book_entry b;
    return b;
}
// The domain argument is ignored; the tests check only the number and the account whose book is
// searched.
int find_book(int, int account, const str& number)
{
    book().calls++;
    book().number = to_std(number);
    book().account = account;
    return book().row;
}

// take is set by the test and decides whether the script claims the call; the rest is what
// js_lookup() saw last.
struct lookup_call {
    bool take = false;
    int calls = 0;
    std::string args;
    std::string message;
};
lookup_call& lookup()
{
    static lookup_call l;
    return l;
}
// Joins its arguments with "|" so that one string comparison checks all of them and their order.
// The encoded request is kept apart in message because the test later feeds it to
// resume_incoming_call(), as a script would.
bool js_lookup(int domain, const call_request& r, const str& provider, const str& target,
               const str& from_display, const str& caller, const str& to_display, const str& called)
{
    lookup().calls++;
    lookup().message = to_std(r.message);
    lookup().args = std::to_string(domain) + "|" + to_std(provider) + "|" + to_std(target) + "|" +
                    to_std(from_display) + "|" + to_std(caller) + "|" + to_std(to_display) + "|" +
                    to_std(called);
    return lookup().take;
}

// Answers through its two reference parameters. The caller becomes the asserted identity it was
// passed, so a test can tell the script's number from the one in From.
void trunk_script(int, const str&, const str&, const str&, const str& pai, const str&, const str&,
                  str& called, str& caller)
{
    called = S("201");
    caller = pai;
}

// Each test starts from the same tables. The two domains matter for the cases where the dialled
// number belongs to another domain than the trunk or the caller.
class Admission : public ::testing::Test {
protected:
    // The order counts: accounts and trunks refer to domain rows, so the domains and their aliases
    // are made first. The hooks and the route pointer are replaced last, once the data is in
    // place.
    void SetUp() override
    {
        clear_table(domain_alias);
        clear_table(adrbook);
        clear_table(cells);
        alias("pbx.example", h.domain);
        other = create_row(domains, false);
        set(domains, other, domains_name, S("other.example"), false, false);
        alias("other.example", other);
        ext100 = extension("100", "pw100");
        ext101 = extension("101", "pw101");
        // Only 101 has an address restriction, so only the row that identifies the caller as 101
        // expects an address in the granted command.
        set_account_setting(ext101, S("auth_adr"), S("127.0.0.1/32"));
        extension("201", "pw201");
        // The harness adds extensions to its current domain, so that is switched to the second one
        // for this single account and then put back. Without the restore, the trunks below would
        // land in the wrong domain, as trunk() reads h.domain too.
        int saved = h.domain;
        h.domain = other;
        elsewhere = h.add_extension("+4930123");
        h.domain = saved;
        // Three trunks for three outcomes: this one has an address set, so its calls are accepted
        // as trunk calls even when From names a local extension.
        aadr = trunk("trunkuser", "trunkpw");
        set(trunks, aadr, trunks_aadr, S("192.0.2.1"), false, false);
        // No registration user here, so the expected credentials fall back to the registration
        // account "acct" with the trunk's password. With no address set either, a From that names
        // an extension gets challenged as that extension.
        plain = trunk("", "plainpw");
        set(trunks, plain, trunks_reg_account, S("acct"), false, false);
        // A global trunk may deliver into a domain other than its own, which the row for +4930123
        // relies on.
        global = trunk("g", "gpw");
        set(trunks, global, trunks_global, S("true"), false, false);
        set(trunks, global, trunks_dial_extension, S("!"), false, false);
        routes().clear();
        book() = book_entry();
        lookup() = lookup_call();
        // The previous pointer is saved before it is overwritten, so that TearDown() can give it
        // back to tests outside this fixture.
        saved_route = route_admitted_call;
        route_admitted_call = record_route;
        anonymous_counter = 1;
    }
    // The settings, hooks and connection map are global and outlive the fixture; anything left
    // behind would change later tests. Erasing key 77 does nothing in tests that never added it.
    void TearDown() override
    {
        route_admitted_call = saved_route;
        admission_hooks = admission_services();
        for (int s : { SETTING_EXT_FIELD, SETTING_REWRITE_ANONYMOUS, SETTING_SPAM_PROVIDER })
            ctrl_write_registry(s, str(), false);
        connection_map.erase(77);
    }
    // Maps a host name to a domain row. Tests that clear the alias table use it to bring a single
    // name back.
    void alias(const char* name, int domain)
    {
        int row = create_row(domain_alias, false);
        set(domain_alias, row, domain_alias_name, S(name), false, false);
        set(domain_alias, row, domain_alias_domain, str_from_int(domain), false, false);
    }
    int extension(const char* name, const char* password)
    {
        int account = h.add_extension(name);
        set_account_setting(account, S("password"), S(password));
        return account;
    }
    // Returns the trunk's row number, which in text form is also what an INVITE carries as its
    // trunk; see id().
    int trunk(const char* user, const char* password)
    {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_domain, str_from_int(h.domain), false, false);
        set(trunks, t, trunks_reg_user, S(user), false, false);
        set(trunks, t, trunks_reg_pass, S(password), false, false);
        return t;
    }
    std::string id(int trunk) { return std::to_string(trunk); }

    // WIRE_AUTHORIZE_CALL through the control inbox; the commands it caused.
    std::vector<posted> ask(const invite& i)
    {
        inbound_call_query q;
        q.port = 7;
        q.from = S(i.from);
        q.to = S(i.to);
        q.called_uri = S(i.uri);
        q.source_key = S("udp:127.0.0.1:5062");
        q.connection_key = S(i.connection);
        q.trunk = S(i.trunk);
        q.p_preferred_identity = S(i.ppi);
        q.p_asserted_identity = S(i.pai);
        q.invite_text = S("INVITE sip:200@pbx.example SIP/2.0\r\n\r\n");
        q.source.address = str_from_bytes("\x7f\0\0\x01", 4);
        q.source.port = 5062;
        // Posting only queues the query; drain() makes the control side handle it, and
        // take_commands() then collects what it posted in return.
        post_authorize_inbound_call(q);
        inbox.drain();
        return inbox.take_commands();
    }
    // WIRE_INCOMING_CALL through the control inbox.
    std::vector<posted> admit(const invite& i)
    {
        // Uses port 8 where ask() uses 7, so a command or log line shows which of the two paths it
        // came from.
        incoming_call_report r;
        r.port = 8;
        r.call_id = S("c1@h");
        r.from = S(i.from);
        r.to = S(i.to);
        r.called_uri = S(i.uri);
        r.source_key = S("udp:127.0.0.1:5062");
        r.connection_key = S(i.connection);
        r.trunk = S(i.trunk);
        r.p_preferred_identity = S(i.ppi);
        r.p_asserted_identity = S(i.pai);
        r.diversion = S(i.diversion);
        post_incoming_call(r);
        inbox.drain();
        return inbox.take_commands();
    }
    // Builds the expected field list of a positive answer. The "7" is the port set in ask(), and
    // auth and realm must not be null, since their first character is read to see whether they are
    // empty.
    fields granted(const char* auth, const char* realm, std::vector<std::pair<const char*, const char*>> creds,
                   bool from_trunk, int domain)
    {
        // The address and the realm go only when there is one.
        fields f = { { 19, "7" }, { 55, "true" } };
        if (*auth != 0)
            f.emplace_back(148, auth);
        if (*realm != 0)
            f.emplace_back(106, realm);
        for (const auto& c : creds) {
            f.emplace_back(153, c.first);
            f.emplace_back(95, c.second);
        }
        f.emplace_back(146, from_trunk ? "true" : "false");
        f.emplace_back(43, std::to_string(domain));
        // Asked from the same function the product uses, so the expectation follows the domain's
        // setting and holds for domain 0 as well.
        f.emplace_back(48, std::to_string(domain_max_call_duration(domain)));
        return f;
    }

    // Members are constructed in this order and destroyed in reverse, so the harness exists before
    // the inbox recorder and is still there when the recorder goes.
    harness h;
    messaging_test::inbox_recorder inbox{ true, false };
    void (*saved_route)(const call_request&, const str&, const str&) = nullptr;
    int other = 0, ext100 = 0, ext101 = 0, elsewhere = 0, aadr = 0, plain = 0, global = 0;
};

// A refusal carries nothing but the port and "false": no realm, no credentials and no domain that
// would tell the caller why.
const fields refused = { { 19, "7" }, { 55, "false" } };

} // namespace

TEST_F(Admission, AuthorisationAnswersEveryQueryWithOneCommand64)
{
    // Named strings, because the table rows keep only the c_str() pointers and are read later in
    // the loop.
    std::string t_aadr = id(aadr), t_plain = id(plain), t_global = id(global);
    int noreg = extension("150", "pw150");
    set_account_setting(noreg, S("euse"), S("noreg"));
    int mailbox = extension("151", "pw151");
    set_account_setting(mailbox, S("euse"), S("mailbox"));
    int app = extension("152", "pw152");
    set_account_setting(app, S("euse"), S("app"));
    // Connection 77 is a WebSocket, which the "app" account needs. The row with "tls:77" finds it
    // by the number after the colon and is granted, while "tcp:78" has no entry in the map and is
    // refused.
    connection& ws = connection_map[77];
    ws.id = 77;
    ws.protocol = CONNECTION_WEBSOCKET;

    struct row {
        const char* name;
        invite in;
        const char* ext_field;
        fields want;
    };
    // Grouped by how the caller is identified. Loopback calls are granted without credentials and
    // with domain 0. Trunk calls get the trunk's credentials, unless the trunk has no address and
    // From names an extension: then that extension is challenged with its own password. Without a
    // trunk, P-Preferred-Identity is preferred to From, so 101 wins over 100, until the ext_field
    // setting "from" reverses it. Host names match without regard to case, as PBX.Example shows.
    std::vector<row> rows = {
        { "loopback to a + number owned elsewhere",
          { "lo", "<sip:100@pbx.example>", "<sip:+4930123@x>", "sip:+4930123@x" }, "",
          granted("", "", {}, true, 0) },
        { "loopback to a + number nobody owns",
          { "lo", "<sip:100@pbx.example>", "<sip:+999@x>", "sip:+999@x" }, "",
          granted("", "", {}, true, 0) },
        { "loopback by host", { "lo", "<sip:x@y>", "<sip:200@other.example>", "sip:200@OTHER.example" },
          "", granted("", "", {}, true, 0) },
        { "trunk with aadr, From naming an extension",
          { t_aadr.c_str(), "<sip:100@pbx.example>" }, "",
          granted("", "", { { "trunkuser", "trunkpw" } }, true, h.domain) },
        { "global trunk into the number's domain",
          { t_global.c_str(), "<sip:+4989111@carrier>", "<sip:+4930123@carrier>", "sip:+4930123@carrier" },
          "", granted("", "", { { "g", "gpw" } }, true, other) },
        { "trunk, caller no extension", { t_plain.c_str(), "<sip:+4989111@carrier>" }, "",
          granted("", "", { { "acct", "plainpw" } }, true, h.domain) },
        { "trunk without aadr, From an extension: challenged",
          { t_plain.c_str(), "<sip:100@PBX.Example>" }, "",
          granted("", "pbx.example", { { "100", "pw100" } }, false, h.domain) },
        { "extension by P-Preferred-Identity",
          { "", "<sip:100@pbx.example>", "<sip:200@pbx.example>", "sip:200@pbx.example",
            "<sip:101@Pbx.Example>" },
          "", granted("127.0.0.1/32", "pbx.example", { { "101", "pw101" } }, false, h.domain) },
        { "ext_field from: From wins over P-Preferred-Identity",
          { "", "<sip:100@pbx.example>", "<sip:200@pbx.example>", "sip:200@pbx.example",
            "<sip:101@pbx.example>" },
          "from", granted("", "pbx.example", { { "100", "pw100" } }, false, h.domain) },
        { "noreg", { "", "<sip:150@pbx.example>" }, "", refused },
        { "mailbox", { "", "<sip:151@pbx.example>" }, "", refused },
        { "app over UDP", { "", "<sip:152@pbx.example>" }, "", refused },
        { "app over a closed stream",
          { "", "<sip:152@pbx.example>", "<sip:200@pbx.example>", "sip:200@pbx.example", "", "", "tcp:78" },
          "", refused },
        { "app over its WebSocket",
          { "", "<sip:152@pbx.example>", "<sip:200@pbx.example>", "sip:200@pbx.example", "", "", "tls:77" },
          "", granted("", "pbx.example", { { "152", "pw152" } }, false, h.domain) },
        { "nobody", { "", "<sip:999@pbx.example>" }, "", refused },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Written for every row, also when empty, so that the "from" of one row does not carry
        // over to the next.
        ctrl_write_registry(SETTING_EXT_FIELD, S(r.ext_field), false);
        std::vector<posted> got = ask(r.in);
        // Exactly one answer per query, refused or not; the assertion also guards the index below.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 64);
        EXPECT_EQ(messaging_test::describe(got[0]), messaging_test::describe(posted{ 64, r.want }));
    }
}

TEST_F(Admission, LoopbackWithoutDomainIsRefused)
{
    // With no aliases left, host x belongs to no domain, and 200 lacks the leading "+" that let
    // +999@x through in the table above.
    clear_table(domain_alias);
    EXPECT_EQ(messaging_test::describe(ask({ "lo", "<sip:1@x>", "<sip:200@x>", "sip:200@x" })[0]),
              messaging_test::describe(posted{ 64, refused }));
}

TEST_F(Admission, NoLogLineShowsAPassword)
{
    // Raises log categories 0 to 23 to level 9, so that even the most detailed lines are written
    // and can be searched.
    for (int c = 0; c < 24; c++)
        set_log_level(c, S("9"));
    ask({ "", "<sip:100@pbx.example>" });
    // The temporary string from id() lives until the end of this full statement, so the pointer
    // stays valid while ask() copies it.
    ask({ id(aadr).c_str() });
    admit({ "", "<sip:100@pbx.example>" });
    // Counted so that the test cannot pass on an empty log, where the search for passwords would
    // find nothing to look at.
    int lines = 0;
    for (const std::string& line : logged_lines()) {
        lines++;
        for (const char* secret : { "pw100", "trunkpw" })
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_GE(lines, 1);
    EXPECT_TRUE(was_logged("No authentication of call because call comes from trunk"));
}

TEST_F(Admission, NewCallsAreRejectedOrHandedOnWithAScore)
{
    set_log_level(LOG_GENERAL, S("9"));
    int noreg = extension("150", "pw150");
    set_account_setting(noreg, S("euse"), S("noreg"));
    // Without aliases neither 999 nor 1 can be placed in a domain, so the call ends in 404. The
    // alias is restored below because the 403 case needs the account to be found first and then
    // turned down for its "noreg" setting.
    clear_table(domain_alias);
    std::vector<posted> nobody = admit({ "", "<sip:999@nowhere>", "<sip:1@nowhere>", "sip:1@nowhere" });
    ASSERT_EQ(nobody.size(), 1u);
    EXPECT_EQ(nobody[0].code, 65);
    EXPECT_NE(messaging_test::describe(nobody[0]).find("136=404 137=Not Found"), std::string::npos);
    EXPECT_TRUE(was_logged("Port 8: Received incoming call without trunk information and user has not been found"));
    alias("pbx.example", h.domain);
    std::vector<posted> forbidden = admit({ "", "<sip:150@pbx.example>" });
    ASSERT_EQ(forbidden.size(), 1u);
    EXPECT_NE(messaging_test::describe(forbidden[0]).find("136=403 137=Forbidden"), std::string::npos);
    // Both calls so far were rejected, so neither may have reached routing.
    EXPECT_TRUE(routes().empty());

    admission_hooks.find_address_book_entry = find_book;
    // The three calls differ in one thing each: an extension without a trunk, loopback with a
    // normal caller, and loopback with an anonymous one. Only the last gets a score other than
    // "0".
    admit({ "", "<sip:100@pbx.example>" });
    admit({ "lo", "\"Far\" <sip:100@pbx.example>", "<sip:200@pbx.example>" });
    admit({ "lo", "<sip:anonymous@pbx.example>", "<sip:200@pbx.example>" });
    ASSERT_EQ(routes().size(), 3u);
    EXPECT_EQ(routes()[0].score, "0");
    EXPECT_EQ(routes()[1].score, "0");
    EXPECT_EQ(routes()[2].score, "anonymous");
    EXPECT_EQ(book().calls, 0);  // extensions and loopback never reach the address book
}

TEST_F(Admission, AnonymousCallersAreRewrittenByPattern)
{
    set_log_level(LOG_GENERAL, S("9"));
    std::string t = id(plain);
    // Each X, in either case, stands for one digit of the counter, taken from its low end and
    // padded with zeros. So "XXX" with 1234 gives 234, "9XX" with 1 gives 901, and "9xX" with 123
    // gives 923. The caller 12 is treated as anonymous too, being too short for a number. An empty
    // pattern leaves the user as it is.
    static const struct {
        const char* pattern;
        uint32_t counter;
        const char* from;
        const char* pai;
        const char* source;
        const char* want_user;  // the new user of the header source names
    } rows[] = {
        { "XXX", 1234, "<sip:anonymous@carrier>", "", "", "234" },
        { "9XX", 1, "<sip:anonymous@carrier>", "", "", "901" },
        { "9xX", 123, "<sip:12@carrier>", "", "", "923" },
        { "+49X", 7, "\"Withheld\" <sip:anonymous@carrier>;tag=1", "<sip:restricted@carrier>", "pai",
          "+497" },
        { "", 5, "<sip:anonymous@carrier>", "", "", "anonymous" },
    };
    for (const auto& r : rows) {
        // Selects the header that is rewritten: with "pai" the asserted identity changes, which is
        // why the check below reads routes()[0].pai for that row.
        SCOPED_TRACE(std::string(r.pattern) + " " + r.from);
        set(trunks, plain, trunks_from_source, S(r.source), false, false);
        ctrl_write_registry(SETTING_REWRITE_ANONYMOUS, S(r.pattern), false);
        anonymous_counter = r.counter;
        routes().clear();
        invite in{ t.c_str(), r.from };
        in.pai = r.pai;
        admit(in);
        ASSERT_EQ(routes().size(), 1u);
        EXPECT_EQ(routes()[0].score, "anonymous");
        name_addr changed;
        name_addr_from_text(changed, S(*r.source != 0 ? routes()[0].pai.c_str() : routes()[0].from.c_str()));
        EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(changed))), r.want_user);
        // The number is built from the counter's value before the step, and the counter moves only
        // when a pattern is applied, so consecutive anonymous calls get different numbers.
        EXPECT_EQ(anonymous_counter, r.counter + (*r.pattern != 0 ? 1 : 0));
    }
    ctrl_write_registry(SETTING_REWRITE_ANONYMOUS, S("XXX"), false);
    anonymous_counter = 5;
    routes().clear();
    admit({ t.c_str(), "<sip:+12@carrier>" });  // "+" and two digits is a number
    ASSERT_EQ(routes().size(), 1u);
    EXPECT_EQ(routes()[0].score, "0");
    // This line was logged by the "+49X" row above; the log is kept across the loop.
    EXPECT_TRUE(was_logged("Port 8: Reformat anonymous from \"restricted\" to \"+497\""));
}

TEST_F(Admission, TrunkCallersGetAddressBookAndSpamScores)
{
    std::string t = id(plain);
    admission_hooks.find_address_book_entry = find_book;
    admission_hooks.js_lookup = js_lookup;
    // One entry serves all rows with a known caller; only its type is changed in the loop. Its
    // melody is expected whenever the entry is found, whatever the score.
    int entry = create_row(adrbook, false);
    set(adrbook, entry, adrbook_melody, S("ring2"), false, false);
    int ext201 = find_account(h.domain, S("201"));
    struct row {
        const char* name;
        const char* type;       // the entry's; nullptr: no entry
        const char* ext_found;  // 201's score_found
        const char* dom_found;
        const char* spamreject;
        const char* provider;
        const char* not_found;  // the domain's score_not_found
        bool script_takes;
        const char* score;      // nullptr: not routed (script took it)
        const char* melody;
    };
    // A black or white entry decides at once, even against a score of 9. For other entries the
    // extension's score comes before the domain's, and "adrbook" is used when neither is set. The
    // score for unknown callers counts only with spamreject on and the provider "adrbook";
    // otherwise it stays "0".
    const row rows[] = {
        { "black entry", "black", "", "", "", "", "", false, "black", "ring2" },
        { "white entry", "white", "9", "", "", "", "", false, "white", "ring2" },
        { "known: extension's score", "", "9", "5", "", "", "", false, "9", "ring2" },
        { "known: domain's score", "", "", "5", "", "", "", false, "5", "ring2" },
        { "known: no score", "", "", "", "", "", "", false, "adrbook", "ring2" },
        { "unknown, no spam check", nullptr, "", "", "", "adrbook", "3", false, "0", "" },
        { "spam check by address book", nullptr, "", "", "true", "adrbook", "3", false, "3", "" },
        { "script takes the call", nullptr, "", "", "true", "robocheck", "", true, nullptr, "" },
        { "script declines", nullptr, "", "", "true", "robocheck", "", false, "0", "" },
        { "no provider", nullptr, "", "", "true", "", "", false, "0", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Row 0 is the answer for an unknown caller.
        book().row = r.type != nullptr ? entry : 0;
        if (r.type != nullptr)
            set(adrbook, entry, adrbook_type, S(r.type), false, false);
        // All settings are written anew each time, empty ones included, because the rows share one
        // extension, domain and registry.
        set_account_setting(ext201, S("score_found"), S(r.ext_found));
        set(domains, h.domain, domains_score_found, S(r.dom_found), false, false);
        set(domains, h.domain, domains_score_not_found, S(r.not_found), false, false);
        set(domains, h.domain, domains_spamreject, S(r.spamreject), false, false);
        ctrl_write_registry(SETTING_SPAM_PROVIDER, S(r.provider), false);
        lookup().take = r.script_takes;
        routes().clear();
        // The host "carrier" is no alias, so the destination 201 is looked up in the trunk's
        // domain.
        admit({ t.c_str(), "\"Caller\" <sip:+4989111@carrier>", "\"Desk\" <sip:201@carrier>",
                "sip:201@carrier" });
        EXPECT_EQ(book().number, "+4989111");
        EXPECT_EQ(book().account, ext201);  // the destination's own book
        if (r.score == nullptr) {
            // A script that takes the call holds it until it resumes, so nothing is routed yet.
            EXPECT_TRUE(routes().empty());
        } else {
            ASSERT_EQ(routes().size(), 1u);
            EXPECT_EQ(routes()[0].score, r.score);
            EXPECT_EQ(routes()[0].melody, r.melody);
        }
    }
    // The last lookup came from the row where the script declines. Had the row without a provider
    // reached the hook, the provider field would be empty here.
    EXPECT_EQ(lookup().args, std::to_string(h.domain) +
                                 "|robocheck|sip:201@carrier|Caller|+4989111|Desk|201");

    // The script resumes with the encoded request and its overrides.
    routes().clear();
    // Empty overrides keep the original value: the called display name is passed empty and stays
    // "Desk", while the caller's name, both numbers, the score and the melody are replaced.
    resume_incoming_call(from_std(lookup().message), 7, str(), S("Spam?"), S("+4989000"), str(),
                         S("202"), S("ring3"));
    ASSERT_EQ(routes().size(), 1u);
    EXPECT_EQ(routes()[0].score, "7");
    EXPECT_EQ(routes()[0].melody, "ring3");
    name_addr from, to;
    name_addr_from_text(from, from_std(routes()[0].from));
    name_addr_from_text(to, from_std(routes()[0].to));
    EXPECT_EQ(to_std(name_addr_display(from)), "Spam?");
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(from))), "+4989000");
    EXPECT_EQ(to_std(name_addr_display(to)), "Desk");
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(to))), "202");
}

TEST_F(Admission, TrunkScriptGivesTheNumbers)
{
    set(trunks, plain, trunks_code, S("carrier1"), false, false);
    admission_hooks.find_address_book_entry = find_book;
    admission_hooks.js_trunk_caller_id = trunk_script;
    std::string t = id(plain);
    invite in{ t.c_str(), "<sip:0891234@carrier>" };
    in.pai = "<sip:+4989555@carrier>";
    // From says 0891234, but the address book must be asked for +4989555, which proves that the
    // trunk script runs before the lookup.
    admit(in);
    EXPECT_EQ(book().number, "+4989555");
}
