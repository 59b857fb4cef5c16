// Sessions on a virtual clock: storing, replacing, binding, expiry and its
// re-arming, the app session restore with its checks, the template
// conditions, and that no log line carries a session id.
#include "web/server/http_sessions.h"

#include <gtest/gtest.h>

#include "calls/messaging/sip_client_send.h"
#include "calls/presence/registrar.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/record.h"
#include "runtime/startup_options.h"
#include "store/table_search.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;


// The restore rows that get past the id check present this id, while the "ABC" row stands for an
// id no login made. Its length also makes it a dependable needle when the log is searched, as it
// can't turn up there by chance.
const char* const login_id = "k3v9q0c7x2m4b8n1z5a6";

// Each test gets one connection, held in c, on a clock that moves only when a test moves it. The
// session map, the waiting wakeups, the access list and the hooks are globals reached through the
// fixture, so what a test changes there has to be put back.
class Sessions : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        c = &connect_pair(false, &client);
        // Uptime is measured from this point, so pinning it to the virtual clock lets the restore
        // test choose an uptime by setting the clock relative to it.
        start_monotonic_time = web_test::fake_now();
        app_wakeups.clear();
        stamped.clear();
        // The list is static so that this lambda can reach it without capturing the fixture. That
        // also means it outlives each fixture object, hence the clear above.
        registrar_hooks.update_last_call = [](int account) { stamped.push_back(account); };
    }
    void TearDown() override
    {
        // Wakeups and hook are globals: left in place, they would let one test's waiting call or
        // recorder act in the next. They are undone before the base class takes down the rest.
        app_wakeups.clear();
        registrar_hooks.update_last_call = nullptr;
        start_monotonic_time = 0;
        WebTest::TearDown();
    }
    // Builds a session only as a value; nothing is stored until it is handed to an add function.
    // With the default empty lang the session names no language, which leaves the choice to the
    // language setting.
    http_session user_session(int account, const char* lang = "")
    {
        http_session s;
        s.level = SESSION_USER;
        s.variables[S("id")] = str_from_int(account);
        s.variables[S("domain")] = str_from_int(domain);
        s.variables[S("lang")] = S(lang);
        return s;
    }
    // What an app push left waiting: the INVITE to the account's number.
    void wait_for_app(int port, const char* to)
    {
        wait_with_text(port, std::string("INVITE sip:token@push SIP/2.0\r\nFrom: <sip:200@pbx.example>;tag=1\r\nTo: ") +
                            to + "\r\nCall-ID: c1\r\n");
    }
    void wait_with_text(int port, const std::string& text)
    {
        // Indexing creates the entry or reuses the one for that port, so a second call with the
        // same port overwrites the first waiting call instead of adding another.
        app_wakeup& w = app_wakeups[port];
        w.domain = domain;
        w.port = port;
        // The start line and headers of a send record.
        w.message = tlv_append(54, from_std(text));
    }
    // Ties a token to an account by the account's row number written as text. The restore test
    // gives tokens to two accounts and withholds one from a third, to show that the token is
    // required.
    void push_token(int account, const char* token)
    {
        int row = create_row(fcmregs, false);
        set(fcmregs, row, fcmregs_token, S(token), false, false);
        set(fcmregs, row, fcmregs_user, str_from_int(account), false, false);
    }
    // A plain substring search over all captured lines, so it finds an id in any position, also
    // inside a longer word. Short ids such as "s1" therefore make it stricter, not looser.
    static bool log_mentions(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    connection* c = nullptr;
    int client = -1;
    static std::vector<int> stamped;
};
std::vector<int> Sessions::stamped;

TEST_F(Sessions, AddBindsExpiresAndReplaces)
{
    ctrl_write_setting(SETTING_LANGUAGES_WEB, S("en de"));
    int a = account("100");
    // The setting offers "en de" and the session asks for "fr", so the stored copy must end up
    // with "en". The add also binds the connection, which the account and domain checks below rely
    // on.
    add_http_session(*c, user_session(a, "fr"), S("s1"));
    ASSERT_EQ(http_session_count(), 1);
    EXPECT_EQ(to_std(c->session_id), "s1");
    EXPECT_EQ(c->account_id, a);
    EXPECT_EQ(c->domain_id, domain);
    http_session& stored = find_http_session(*c);
    EXPECT_EQ(stored.level, SESSION_USER);
    EXPECT_EQ(to_std(stored.variables[S("lang")]), "en") << "not offered: the list's first";
    EXPECT_EQ(to_std(stored.variables[S("ipadr")]), "127.0.0.1");

    // The same id again replaces the record and its timer.
    http_session admin;
    admin.level = SESSION_DOMAIN;
    admin.variables[S("lang")] = S("de");
    // This record has no "id" variable, so rebinding must also drop the account the connection had
    // from the first add; keeping it would leave an account beside a session that names none.
    add_http_session(*c, admin, S("s1"));
    EXPECT_EQ(http_session_count(), 1);
    EXPECT_EQ(find_http_session(*c).level, SESSION_DOMAIN);
    EXPECT_EQ(to_std(find_http_session(*c).variables[S("lang")]), "de");
    EXPECT_EQ(c->account_id, 0);
    // Had the replaced record kept its timer, two would be queued here, and the older one could
    // end the newer session too early.
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);

    // No timeout is set in this test, so the hour's default applies. The clock has not moved since
    // the second add: 3599 s leaves the session in place and one more second reaches 3600 and
    // removes it.
    advance_s(3599);
    EXPECT_TRUE(http_session_exists(*c));
    advance_s(1);
    EXPECT_FALSE(http_session_exists(*c));
    EXPECT_TRUE(was_logged("Remove http session ***"));
    // The removal is logged with *** in place of the id, and this makes sure the id doesn't appear
    // in some other line either.
    EXPECT_FALSE(log_mentions("s1"));

    // A late expiry of a gone session changes nothing.
    http_session_expired(S("s1"));
    EXPECT_EQ(http_session_count(), 0);
}

TEST_F(Sessions, ExpiryDelaysFollowTheSettingAndTheSessionsOwnLifetime)
{
    // An own lifetime of 0 means the session brings none, and the setting decides alone. Otherwise
    // the larger value wins: 600 against 7200 gives 7200, and 9000 against 7200 gives 9000.
    static const struct {
        const char* setting;
        uint32_t own;       // the session's own lifetime
        double alive_s;     // still there after this long
        double gone_s;      // gone after this long
    } rows[] = {
        { "600", 0, 599, 600 },
        { "0", 0, 3599, 3600 },    // below 1: an hour
        { "-5", 0, 3599, 3600 },
        { "600", 7200, 7199, 7200 }, // the longer of the two
        { "9000", 7200, 8999, 9000 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.setting) + " " + std::to_string(r.own));
        ctrl_write_setting(SETTING_SESSION_TIMEOUT, S(r.setting));
        // The name joins the own lifetime and the setting, as in "10600" or "17200600", so that no
        // two rows ask for the same account.
        http_session s = user_session(account(("1" + std::to_string(r.own) + r.setting).c_str()));
        s.lifetime = r.own;
        add_http_session(*c, s, S("s2"));
        // A request re-arms the timer, which then counts the own lifetime.
        rearm_http_session_timer(*c, S("s2"));
        // Add and re-arm happen at the same virtual moment, so both count from here. The second
        // step advances only the remainder, for example 600 - 599 = 1 s, to land exactly on the
        // limit.
        advance_s(r.alive_s);
        EXPECT_TRUE(http_session_exists(*c));
        advance_s(r.gone_s - r.alive_s);
        EXPECT_FALSE(http_session_exists(*c));
    }

    // An explicit lifetime has no default, and chooses a language anyway.
    ctrl_write_setting(SETTING_LANGUAGES_WEB, S("de en"));
    // The timeout setting still holds "9000" from the last row, yet the session must end after 30
    // s: an explicit lifetime is used as given and isn't raised to the setting.
    add_http_session_timeout(*c, user_session(account("150")), S("s3"), 30);
    EXPECT_EQ(to_std(find_http_session(*c).variables[S("lang")]), "de");
    advance_s(29);
    EXPECT_TRUE(http_session_exists(*c));
    advance_s(1);
    EXPECT_FALSE(http_session_exists(*c));
}

TEST_F(Sessions, TheEmptyRecordIsResetAtEveryHandOutButKeepsItsOrigin)
{
    // Binding to an id without a record still notes the id on the connection but gives it no
    // account. Lookups then return one shared empty record instead of failing.
    bind_http_session(*c, S("unknown"));
    EXPECT_EQ(to_std(c->session_id), "unknown");
    EXPECT_EQ(c->account_id, 0);
    http_session& empty = find_http_session(*c);
    // Dirties the shared record as a careless caller might. Without the reset at the next lookup,
    // any connection without a session would find administrator level here.
    empty.level = SESSION_ADMINISTRATOR;
    empty.page = S("x.htm");
    empty.variables[S("id")] = S("5");
    empty.origin = S("https://a.example");
    http_session& again = find_http_session(*c);
    // The same address proves that this is one record being reset, not a fresh one each time. A
    // reference kept from an earlier lookup therefore changes under its holder.
    EXPECT_EQ(&again, &empty);
    EXPECT_EQ(again.level, SESSION_LOGIN);
    EXPECT_TRUE(string_is_empty(again.page));
    EXPECT_TRUE(again.variables.empty());
    EXPECT_EQ(to_std(again.origin), "https://a.example");
    // A returned record is no proof of a session, so callers have to ask for existence separately.
    EXPECT_FALSE(http_session_exists(*c));
    EXPECT_FALSE(http_session_is_valid(*c, false));
    // The origin survives the reset, so it has to be cleared by hand or later lookups in this
    // process would still see it.
    empty.origin = str();
}

TEST_F(Sessions, LevelPredicates)
{
    // Lower levels include the rights of higher ones: 0 and 1 pass every check, 2 loses system
    // administration, 3 is left with user rights. Being logged in is no simple threshold, though:
    // 4 fails it while 7, without any of the three rights, passes.
    static const struct {
        int level;
        bool system_admin, domain_admin, user, valid_logged_in;
    } rows[] = {
        { 0, true, true, true, true },    { 1, true, true, true, true },
        { 2, false, true, true, true },   { 3, false, false, true, true },
        { 4, false, false, false, false }, { 7, false, false, false, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        http_session s;
        s.level = r.level;
        // The id is the same for each row, so every add replaces the previous record and the
        // checks see only the current level.
        add_http_session(*c, s, S("lv"));
        EXPECT_EQ(http_session_is_system_admin(*c), r.system_admin);
        EXPECT_EQ(http_session_is_domain_admin(*c), r.domain_admin);
        EXPECT_EQ(http_session_is_user(*c), r.user);
        EXPECT_TRUE(http_session_is_valid(*c, false));
        EXPECT_EQ(http_session_is_valid(*c, true), r.valid_logged_in);
    }
    // An empty id leaves the connection without a session, and the predicate must then answer no
    // even though a lookup would still return the empty record.
    bind_http_session(*c, str());
    EXPECT_FALSE(http_session_is_user(*c));
}

TEST_F(Sessions, AppSessionIsRestoredOnlyForTheAccountACallWaitsFor)
{
    int a = account("100");
    int other = account("101");
    // Both accounts get a token, so the row where the call rings 101 can fail only because the
    // request names 100, not for want of a token.
    push_token(a, "tok-a");
    push_token(other, "tok-b");
    // The first row meets all conditions, and the refused rows depart from it to show what turns a
    // restore down. The second restored row covers the inclusive limit, uptime 3600 with timeout
    // 3600, and a To header with display name and parameter.
    static const struct {
        const char* what;
        const char* agent;
        const char* id;
        const char* query;
        const char* setting;    // session_timeout
        double uptime_s;
        const char* waiting_to; // the To of the waiting INVITE; null: none
        bool restored;
    } rows[] = {
        { "the app, in time", "OrvikPhone/13 (Android)", login_id, "?domain=pbx.example&user=100",
          "3600", 10, "<sip:100@pbx.example>", true },
        { "uptime equal to the timeout", "OrvikPhone/13", login_id, "?domain=pbx.example&user=100",
          "3600", 3600, "\"A\" <sip:100@pbx.example;transport=tls>", true },
        { "uptime past the timeout", "OrvikPhone/13", login_id, "?domain=pbx.example&user=100",
          "3600", 3601, "<sip:100@pbx.example>", false },
        { "timeout 0", "OrvikPhone/13", login_id, "?domain=pbx.example&user=100", "0", 1,
          "<sip:100@pbx.example>", false },
        { "timeout 0 right at the start", "OrvikPhone/13", login_id, "?domain=pbx.example&user=100", "0", 0.2,
          "<sip:100@pbx.example>", false },
        { "a longer version", "OrvikPhone/130", login_id, "?domain=pbx.example&user=100", "3600", 10,
          "<sip:100@pbx.example>", false },
        { "another case", "orvikphone/13", login_id, "?domain=pbx.example&user=100", "3600", 10,
          "<sip:100@pbx.example>", false },
        { "no id", "OrvikPhone/13", "", "?domain=pbx.example&user=100", "3600", 10,
          "<sip:100@pbx.example>", false },
        { "an id no login made", "OrvikPhone/13", "ABC", "?domain=pbx.example&user=100", "3600", 10,
          "<sip:100@pbx.example>", false },
        { "no call waiting", "OrvikPhone/13", login_id, "?domain=pbx.example&user=100", "3600", 10,
          nullptr, false },
        { "the waiting call rings another account", "OrvikPhone/13", login_id,
          "?domain=pbx.example&user=100", "3600", 10, "<sip:101@pbx.example>", false },
        { "an account without a push token", "OrvikPhone/13", login_id,
          "?domain=pbx.example&user=102", "3600", 10, "<sip:102@pbx.example>", false },
        { "an unknown account", "OrvikPhone/13", login_id, "&domain=pbx.example&user=999", "3600", 10,
          "<sip:999@pbx.example>", false },
    };
    // Created without a token, so that its row is refused for the missing token and not because
    // the account is unknown.
    account("102");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A restore leaves traces in all of these, and a session or access entry left by an
        // earlier row would make a later one pass for the wrong reason.
        http_session_map.clear();
        app_wakeups.clear();
        stamped.clear();
        acl_clear();
        clear_log();
        ctrl_write_setting(SETTING_SESSION_TIMEOUT, S(r.setting));
        // The clock is set outright, not advanced, so the uptimes may go up and down between rows.
        // Seconds become nanoseconds: 0.2 gives 200000000.
        web_test::fake_now() = start_monotonic_time + static_cast<int64_t>(r.uptime_s * 1e9);
        if (r.waiting_to != nullptr)
            wait_for_app(7, r.waiting_to);
        c->request_headers = from_std(std::string("GET /websocket HTTP/1.1\r\nUser-Agent: ") + r.agent + "\r\n");
        // Written directly instead of through a bind, as the connection would stand when its id
        // has no record in the emptied map.
        c->session_id = S(r.id);

        bool restored = restore_http_session(*c, from_std(std::string("/websocket") + r.query));

        EXPECT_EQ(restored, r.restored);
        EXPECT_EQ(http_session_exists(*c), r.restored);
        EXPECT_FALSE(log_mentions(login_id));
        if (!r.restored) {
            // A refusal must come before any side effect, so the account's last call isn't touched
            // either.
            EXPECT_TRUE(stamped.empty());
            continue;
        }
        http_session& s = find_http_session(*c);
        EXPECT_EQ(s.level, SESSION_USER);
        EXPECT_EQ(to_std(s.variables[S("id")]), std::to_string(a));
        EXPECT_EQ(to_std(s.variables[S("login_id")]), std::to_string(a));
        EXPECT_EQ(to_std(s.variables[S("domain")]), std::to_string(domain));
        EXPECT_EQ(to_std(s.variables[S("login_name")]), "100@pbx.example");
        EXPECT_EQ(to_std(s.variables[S("ip")]), to_std(format_ip_port(tcp_peer_address(c->tcp))));
        EXPECT_EQ(c->account_id, a);
        // Comparing the whole list also checks that the hook ran exactly once. The access entry
        // below must likewise come from this restore, as the list was emptied at the start of the
        // row.
        EXPECT_EQ(stamped, std::vector<int>{ a });
        EXPECT_EQ(acl_lookup(tcp_peer_address(c->tcp), ACL_TRANSPORT_HTTP), 1);
        // The uptime is printed in whole seconds, so the first row expects "(10 < 3600)". The row
        // at the limit expects "(3600 < 3600)", since equality is accepted too.
        std::string line = "Restored session *** (" + std::to_string(static_cast<int>(r.uptime_s)) +
                           " < " + r.setting + ")";
        EXPECT_TRUE(was_logged(line)) << line;
        // Once restored, the session is simply there.
        EXPECT_TRUE(restore_http_session(*c, S("/websocket")));
    }
}

TEST_F(Sessions, TemplateConditions)
{
    // These values decide rows below: level 2 loses "trunks" while level 1 keeps it,
    // "email_global" is false even at level 0, and level 3 loses "usr_change_iac" but keeps the
    // other usr_change words.
    ctrl_write_setting(SETTING_TRUNK_DOM_ADMIN, S("false"));
    ctrl_write_setting(SETTING_EMAIL_GLOBAL, S("true"));
    ctrl_write_setting(SETTING_USR_CHANGE_IAC, S("false"));
    // Some words hold without any session, such as "accounts" and "linux". Matching is by exact
    // case, so "ROOT" and "Linux" are false, as are unknown words and the empty one.
    static const struct {
        const char* keyword;
        int level; // -1: no session
        bool want;
    } rows[] = {
        { "root", 0, true },          { "root", 1, true },         { "root", 2, false },
        { "root", -1, false },        { "super_admin", 0, true },  { "super_admin", 1, false },
        { "system_admin", 1, true },  { "system_admin", 0, false }, { "trunks", 2, false },
        { "trunks", 1, true },        { "dialplans", 2, true },    { "accounts", -1, true },
        { "email_global", 0, false }, { "cdr_url_global", 0, false }, { "usr_change_watch", 3, true },
        { "usr_change_iac", 3, false }, { "usr_change_webpass", 3, true }, { "passedit", 3, true },
        { "linux", -1, true },        { "thirdparty", -1, true },  { "windows", 0, false },
        { "sheeva", 0, false },       { "ROOT", 0, false },        { "Linux", 0, false },
        { "no_such_word", 0, false }, { "", 0, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.keyword) + " " + std::to_string(r.level));
        // Both steps are needed for the rows with -1: the map must hold no session and the
        // connection must not point at the one from the row before.
        http_session_map.clear();
        bind_http_session(*c, str());
        if (r.level >= 0) {
            http_session s;
            s.level = r.level;
            add_http_session(*c, s, S("t1"));
        }
        EXPECT_EQ(template_condition(*c, S(r.keyword)), r.want);
    }

    // One domain, but it is the "localhost" one; then a second domain.
    EXPECT_FALSE(template_condition(*c, S("localhost")));
    // Renaming the alias leaves the number of domains at one, so the change to true below can come
    // only from the missing "localhost" name. The second domain then turns it false again.
    int alias = find_row(domain_alias, domain_alias_name.name, S("localhost"));
    set(domain_alias, alias, domain_alias_name, S("pbx2.example"), false, false);
    EXPECT_TRUE(template_condition(*c, S("localhost")));
    set(domains, create_row(domains, false), domains_name, S("other.example"), false, false);
    EXPECT_FALSE(template_condition(*c, S("localhost")));
}

} // namespace
