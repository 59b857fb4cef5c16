// An account's user settings over REST: the GET list in its fixed order
// with the computed entries (no token leaves), and the writes: who may set
// which column (a user only the portal's settings), passwords, the masked
// change log, the codes handed to the integrations, the ActiveSync restart
// and the location form (both the administrator's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "web/server/http_sessions.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_columns.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

// Fixture with one account, number 100, whose integration hooks are replaced by recorders. Each
// recorder appends one text line to services().calls, so a test checks which integrations were
// called, in what order and with which arguments, by comparing strings.
class AccountUserSettings : public rest_test::RestTest {
protected:
    // Replaces the hooks after the base set-up has run. The lambdas capture nothing and reach the
    // record through services(), so they hold no pointer to the fixture.
    void SetUp() override
    {
        RestTest::SetUp();
        ext = account("100");
        // Writes the account before the domain, while the carddav recorders write the domain
        // first. The expected strings in CodesGoToTheIntegrations depend on that difference.
        web_service_hooks.js_oauth_code = [](const char* event, int account, int domain, const str& code) {
            services().calls.push_back(std::string("oauth ") + event + " " + std::to_string(account) + " " +
                                       std::to_string(domain) + " " + to_std(code));
        };
        web_service_hooks.carddav_authcode = [](int domain, int account, const str& code) {
            services().calls.push_back("carddav " + std::to_string(domain) + " " + std::to_string(account) + " " +
                                       to_std(code));
        };
        web_service_hooks.carddav_logout = [](int domain, int account) {
            services().calls.push_back("carddav_logout " + std::to_string(domain) + " " + std::to_string(account));
        };
        // Leaves out the first number and the flag, so a test sees just the account and the text.
        web_service_hooks.js_eani_change = [](int, int account, const str& text, bool) {
            services().calls.push_back("eani " + std::to_string(account) + " " + to_std(text));
        };
        // Separates the arguments with single spaces and doesn't mark empty ones, so an empty
        // argument shows up as two spaces in a row. The flags become the words cert or nocert and
        // cal or nocal.
        web_service_hooks.activesync_start = [](const str& key, const str& d, const str& a, const str& user,
                                                const str& password, const str& address, bool cert, bool calendar,
                                                const str& room, const str& timer) {
            services().calls.push_back("activesync " + to_std(key) + " " + to_std(d) + " " + to_std(a) + " " +
                                       to_std(user) + " " + to_std(password) + " " + to_std(address) + " " +
                                       (cert ? "cert" : "nocert") + " " + (calendar ? "cal" : "nocal") + " " +
                                       to_std(room) + " " + to_std(timer));
        };
        // Puts a bar before each field, empty ones included, so the expected line fixes both the
        // number of fields and the position of each value.
        web_service_hooks.set_user_location = [](int domain, int account, const std::vector<str>& fields) {
            std::string line = "location " + std::to_string(domain) + " " + std::to_string(account);
            for (const str& f : fields)
                line += "|" + to_std(f);
            services().calls.push_back(line);
        };
    }
    // Gives a connection from client() a session at the given level.
    // PasswordChangeNeedsTheOldOneAndEndsOtherSessions calls it twice for one account and relies
    // on getting two separate sessions.
    connection& as(int level, int account = 0)
    {
        connection& c = client();
        session(c, level, domain, account);
        return c;
    }
    // Sends the request to account 100's settings. At user level the session belongs to that same
    // account; at other levels it carries account 0, so what is tested there is the right of the
    // level and not of an owner.
    rest_reply settings(int level, const std::string& method, const std::string& body = "")
    {
        return request(as(level, level == SESSION_USER ? ext : 0), method,
                       "/rest/domain/self/account/100/user_settings", body);
    }
    // Builds the JSON by joining text, without escaping. The value is raw JSON, so a caller
    // supplies the quotes: "\"300\"" sends the string 300, while "42" sends a number. Names may
    // repeat and keep their order, which a map could not offer.
    static std::string post_body(const std::vector<std::pair<std::string, std::string>>& pairs,
                                 const std::string& table = "users")
    {
        std::string out = "{\"table\":\"" + table + "\",\"settings\":[";
        for (size_t i = 0; i < pairs.size(); i++)
            out += (i ? "," : "") + std::string("{\"name\":\"") + pairs[i].first + "\",\"value\":" + pairs[i].second +
                   "}";
        return out + "]}";
    }
    // Collects the change texts logged for this account, found by its internal number as text, in
    // the order the search returns them.
    std::vector<std::string> change_log()
    {
        std::vector<std::string> out;
        for (int r : paged_find_rows(extlog, extlog_u.name, str_from_int(ext)))
            out.push_back(to_std(paged_get(extlog, r, extlog_m.name)));
        return out;
    }
    // The account's internal number, used as the key in the tables. It is not the 100 that appears
    // in the request path.
    int ext = 0;
};

// Checks the start and the end of the list as exact text, since the order of the entries is part
// of the reply.
TEST_F(AccountUserSettings, GetListsTheSettingsInOrderWithoutTokens)
{
    // The users row holds the number of the account's row in the extensions table. The values for
    // cfa and web_recover are written to that row and not to ext.
    int row = to_int(get(users, ext, users_id));
    set(users, ext, users_department, S("Sales"), false, false);
    set(extensions, row, extensions_cfa, S("300"), false, false);
    set(users, ext, users_oauth_list,
        S("[{\"vendor\":\"Google\",\"access_token\":\"tok-123\"},{\"vendor\":\"ZOHO\"}]"), false, false);
    set(domains, domain, domains_e911, S("911 112"), false, false);
    rest_reply r = settings(SESSION_USER, "GET");
    ASSERT_EQ(r.status, 200);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test:
    // department must be the first entry.
    EXPECT_EQ(r.body.rfind("{\"table\":\"users\",\"settings\":{\"department\":{\"name\":\"department\",\"value\":"
                           "\"Sales\"},\"building\":",
                           0),
              0u)
        << r.body;
    EXPECT_NE(r.body.find("\"cfa\":{\"name\":\"cfa\",\"value\":\"300\"}"), std::string::npos);
    // The three closing braces end the entry, the settings and the whole reply, which makes
    // emergency_numbers the last entry. The vendor names come out in lower case, and the value
    // says whether a token is held: Google has an access_token and gives true, ZOHO has none and
    // gives false.
    EXPECT_NE(r.body.find("\"adrbook_manager\":{\"name\":\"adrbook_manager\",\"value\":\"\"},\"oauthlist\":{\"name\":"
                          "\"oauthlist\",\"value\": {\"google\": true,\"zoho\": false}},\"emergency_numbers\":{"
                          "\"name\":\"emergency_numbers\",\"value\": \"911 112\"}}}"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("tok-123"), std::string::npos);
    EXPECT_EQ(r.body.find("change_password"), std::string::npos);

    // The change_password entry appears for the exact lower-case text true. TRUE and yes leave it
    // out altogether instead of listing it as false.
    static const struct {
        const char* recover;
        bool shown;
    } rows[] = { { "true", true }, { "TRUE", false }, { "yes", false } };
    for (const auto& k : rows) {
        SCOPED_TRACE(k.recover);
        set(extensions, row, extensions_web_recover, S(k.recover), false, false);
        bool shown = settings(SESSION_USER, "GET").body.find("\"change_password\":{\"name\":\"change_password\","
                                                               "\"value\":true}") != std::string::npos;
        EXPECT_EQ(shown, k.shown);
    }
}

// An account of type acds has no extension settings, so first_name must be missing and the
// computed oauthlist must follow view_settings directly. In an extension's list adrbook_manager
// stands in front of it.
TEST_F(AccountUserSettings, NonExtensionGetsUsersSettingsAndComputedOnly)
{
    int group = account("500", "acds");
    rest_reply r = request(as(SESSION_DOMAIN), "GET", "/rest/domain/self/account/500/user_settings");
    (void)group;
    EXPECT_NE(r.body.find("\"view_settings\":{\"name\":\"view_settings\",\"value\":\"\"},\"oauthlist\""),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("first_name"), std::string::npos);
}

// Covers two different refusals: a user reading someone else's settings gets 403, and a method the
// resource doesn't know gets 404.
TEST_F(AccountUserSettings, RefusedCallerGetsPlain403)
{
    int other = account("101");
    rest_reply r = request(as(SESSION_USER, other), "GET", "/rest/domain/self/account/100/user_settings");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.reason, "Permission Denied");
    // The refusal carries no Cache-Control header, which the helper reports as (none).
    EXPECT_EQ(r.header("Cache-Control"), "(none)");
    // The user asks for his own account here, so the refusal comes from the method and not from
    // missing rights. It must also leave exactly one log line.
    EXPECT_EQ(settings(SESSION_USER, "DELETE").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

// Posts one setting per row and compares the stored value before and after. The rows share one
// account without a reset, so a stored value stays for the rows below, and a row that changes what
// the account is has to come last.
TEST_F(AccountUserSettings, WhoMaySetWhich)
{
    // 0: answered {} and stored; 200: answered {} but left alone (a
    // structural column, a row of another domain); else the refusal's code.
    static const struct {
        const char* name;
        const char* value;
        int level;
        int answer;
    } rows[] = {
        { "cfa", "\" 300 \"", SESSION_USER, 0 },       // trimmed
        { "cfb", "42", SESSION_USER, 0 },              // not a string: written empty
        { "dnd", "\"true\"", SESSION_USER, 0 },
        { "display_name", "\"Ann\"", SESSION_USER, 0 },
        { "department", "\"Ops\"", SESSION_USER, 403 }, // not a portal setting
        { "department", "\"Ops\"", SESSION_DOMAIN, 0 },
        { "all_cdr", "\"true\"", SESSION_USER, 403 },
        { "all_cdr", "\"true\"", SESSION_DOMAIN, 0 },   // a privilege is the admin's to grant
        { "credit", "\"9\"", SESSION_USER, 403 },
        { "credit", "\"9\"", SESSION_DOMAIN, 0 },
        { "sip_hist", "\"x\"", SESSION_USER, 403 },
        { "web_recover", "\"true\"", SESSION_USER, 403 },
        { "max_regs", "\"9\"", SESSION_USER, 403 },
        { "web_recover", "\"true\"", SESSION_DOMAIN, 0 },
        { "domain", "\"77\"", SESSION_DOMAIN, 200 },    // moves the account
        { "alias", "\"77\"", SESSION_DOMAIN, 200 },
        { "location", "\"999\"", SESSION_USER, 403 },
        { "location", "\"999\"", SESSION_DOMAIN, 200 }, // no location of the domain
        { "acdani", "\"1\"", SESSION_USER, 403 },
        { "actsync_username", "\"bob\"", SESSION_USER, 403 },
        { "type", "\"acds\"", SESSION_ADMIN, 0 },       // last: the account is no extension then
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " at level " + std::to_string(r.level));
        // A setting may live in a users column or elsewhere. Where the column exists it is read
        // directly, and the read after the post picks its source by the same test, so both values
        // come from one place.
        str before = get_account_setting(ext, S(r.name));
        if (column_exists(users, S(r.name)))
            before = get(users, ext, S(r.name));
        rest_reply answer = settings(r.level, "POST", post_body({ { r.name, r.value } }));
        str after = column_exists(users, S(r.name)) ? get(users, ext, S(r.name)) : get_account_setting(ext, S(r.name));
        // Derives the expected value from the JSON text. For "\" 300 \"" it drops the two quotes
        // and trims the blanks, giving 300. For 42 the first character is no quote, so an empty
        // string is expected.
        std::string want = r.value[0] == '"' ? to_std(trim(from_std(std::string(r.value + 1, strlen(r.value) - 2)),
                                                           blank_chars))
                                             : "";
        // 0 is no HTTP status; it marks the rows whose value must really have been stored. The
        // rows marked 200 skip this branch, because their post is accepted while the old value has
        // to remain.
        if (r.answer == 0) {
            EXPECT_EQ(answer.body, "{}");
            EXPECT_EQ(to_std(after), want);
            continue;
        }
        EXPECT_EQ(answer.status, r.answer);
        EXPECT_EQ(after, before);
        // A refusal must name the setting it is about, so the caller can tell which entry of a
        // longer post was rejected.
        if (r.answer != 200) {
            EXPECT_NE(answer.body.find("\"field\":\"" + std::string(r.name) + "\""), std::string::npos) << answer.body;
        }
    }
}

// The privileges a user posting to his own settings stored before: each is
// refused for him, with nothing else of the same post stored, and taken
// from the domain's administrator.
TEST_F(AccountUserSettings, UserCannotRaiseItsOwnRights)
{
    for (const char* name : { "access_level", "checked_in", "from_header", "auth_adr", "pcap", "mb_size", "codecs",
                              "extcall", "eani", "barge", "use_web", "euse" }) {
        SCOPED_TRACE(name);
        // Clears cfa in each round, so that the later check for an empty value can't be affected
        // by an earlier one.
        set_account_setting(ext, S("cfa"), S(""));
        // A setting the user may change comes first and the forbidden one second. If the entries
        // were checked and stored one by one, cfa would already be 301 when the refusal came, so
        // the whole post has to be checked before anything is written.
        rest_reply refused = settings(SESSION_USER, "POST", post_body({ { "cfa", "\"301\"" }, { name, "\"9\"" } }));
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.body, "{\"error\":\"Only an administrator of the domain may change this setting\","
                                "\"field\":\"" + std::string(name) + "\"}");
        EXPECT_NE(get_account_setting(ext, S(name)), S("9"));
        EXPECT_EQ(get_account_setting(ext, S("cfa")), S("")) << "a refused post stores nothing";
        // The same name and value from the domain's administrator must be taken, which shows that
        // the refusal depended on the caller and not on the value.
        EXPECT_EQ(settings(SESSION_DOMAIN, "POST", post_body({ { name, "\"9\"" } })).body, "{}");
        EXPECT_EQ(get_account_setting(ext, S(name)), S("9"));
    }
}

// A user changes a password only with the current one; a weak new web
// password is refused for everyone; a change ends the account's other
// sessions and keeps the caller's.
TEST_F(AccountUserSettings, PasswordChangeNeedsTheOldOneAndEndsOtherSessions)
{
    // The starting password that the rows below quote as the old one. The refused rows have to
    // leave it in place, or the last row would fail its check of the old password.
    set_account_setting(ext, S("web_pass"), S("Old-secret-1"));
    struct row {
        const char* what;
        int level;
        std::string item;
        int status;
        const char* stored;
    };
    // The order matters, since the one successful row replaces the password and therefore stands
    // last. The row with the short password quotes the right old one, so its 400 comes from the
    // new password and not from a failed check of the old.
    const row rows[] = {
        { "no old password", SESSION_USER, "{\"name\":\"web_pass\",\"value\":\"Tall-garden-7\"}", 403, "Old-secret-1" },
        { "a wrong old password", SESSION_USER, "{\"name\":\"web_pass\",\"value\":\"Tall-garden-7\",\"old\":\"x\"}", 403,
          "Old-secret-1" },
        { "too short", SESSION_USER, "{\"name\":\"web_pass\",\"value\":\"Ab1\",\"old\":\"Old-secret-1\"}", 400, "Old-secret-1" },
        { "the account's number", SESSION_DOMAIN, "{\"name\":\"web_pass\",\"value\":\"100\"}", 400, "Old-secret-1" },
        { "right old password", SESSION_USER, "{\"name\":\"web_pass\",\"value\":\"Tall-garden-7\",\"old\":\"Old-secret-1\"}",
          0, "Tall-garden-7" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        rest_reply answer = settings(r.level, "POST", "{\"table\":\"users\",\"settings\":[" + r.item + "]}");
        // Status 0 marks success, which is recognised by the empty object in the body. The stored
        // password is compared for refused rows too.
        if (r.status == 0)
            EXPECT_EQ(answer.body, "{}");
        else
            EXPECT_EQ(answer.status, r.status) << answer.body;
        EXPECT_EQ(to_std(get_account_setting(ext, S("web_pass"))), r.stored);
    }
    // The number's minimum is a setting; 8 by default.
    ctrl_write_setting(SETTING_WEB_PASS_MIN_LENGTH, S("4"));
    // With the minimum at 4, Ab1x just passes. ANN also matches the name ann, but with 3
    // characters it gets the length message, so length is tested first. ANNE is long enough to
    // reach the comparison with the name, which ignores case.
    EXPECT_EQ(to_std(web_password_problem(S("100 ann"), S("Ab1x"))), "");
    EXPECT_EQ(to_std(web_password_problem(S("100 ann"), S("ANN"))), "The password must have at least 4 characters");
    EXPECT_EQ(to_std(web_password_problem(S("100 anne"), S("ANNE"))), "The password must not be the account's name or number");

    // Two sessions of account 100 and one of account 101. The ids are copied before the post, so
    // the later lookups don't depend on what the connections still hold once a session has ended.
    connection& mine = as(SESSION_USER, ext);
    std::string kept = to_std(mine.session_id);
    connection& other = as(SESSION_USER, ext);
    std::string ended = to_std(other.session_id);
    connection& stranger = as(SESSION_USER, account("101"));
    std::string untouched = to_std(stranger.session_id);
    // Uses request() with the existing connection. The settings() helper would open a new session,
    // and then mine would itself be one of the other sessions that the change ends. The old
    // password is the one stored by the last table row.
    rest_reply r = request(mine, "POST", "/rest/domain/self/account/100/user_settings",
                           "{\"table\":\"users\",\"settings\":[{\"name\":\"web_pass\",\"value\":\"Blue-river-42\","
                           "\"old\":\"Tall-garden-7\"}]}");
    EXPECT_EQ(r.body, "{}");
    EXPECT_NE(find_http_session_by_id(from_std(kept)), nullptr);
    EXPECT_EQ(find_http_session_by_id(from_std(ended)), nullptr);
    EXPECT_NE(find_http_session_by_id(from_std(untouched)), nullptr);
}

// Expects exactly two log lines from three posted values: the second post repeats the 300 already
// stored for cfa and must add nothing.
TEST_F(AccountUserSettings, ChangesAreLoggedMaskedAndOnlyWhenDifferent)
{
    settings(SESSION_DOMAIN, "POST", post_body({ { "web_pass", "\"N3w-longer-one\"" }, { "cfa", "\"300\"" } }));
    settings(SESSION_USER, "POST", post_body({ { "cfa", "\"300\"" } }));
    EXPECT_EQ(change_log(), (std::vector<std::string>{ "Change web_pass: ********", "Change cfa: 300" }));
    // The mask applies to the log text alone; the setting itself holds the new password.
    EXPECT_EQ(get_account_setting(ext, S("web_pass")), S("N3w-longer-one"));
    set(domains, domain, domains_anipolicy, S("ani"), false, false);
    // With the domain's anipolicy set to ani, a new ani value is passed on to the eani hook. The
    // comparison covers the whole record, so the two posts before must not have called any hook.
    settings(SESSION_DOMAIN, "POST", post_body({ { "ani", "\"+15550001\"" } }));
    EXPECT_EQ(services().calls, (std::vector<std::string>{ "eani " + std::to_string(ext) + " +15550001" }));
}

// Six entries lead to five calls, in the order of the post. A carddav_logout with the value no is
// ignored, and the value logout triggers it. The setting names with underscores reach the oauth
// hook as event names with hyphens.
TEST_F(AccountUserSettings, CodesGoToTheIntegrations)
{
    std::string a = std::to_string(ext), d = std::to_string(domain);
    settings(SESSION_USER, "POST",
             post_body({ { "carddav_authcode", "\"c1\"" },
                         { "carddav_logout", "\"no\"" },
                         { "carddav_logout", "\"logout\"" },
                         { "google_oauth_code", "\"g1\"" },
                         { "zoho_oauth_code", "\"z1\"" },
                         { "google_calendar_code", "\"k1\"" } }));
    EXPECT_EQ(services().calls, (std::vector<std::string>{ "carddav " + d + " " + a + " c1", "carddav_logout " + d + " " + a,
                                                           "oauth google-oauth-code " + a + " " + d + " g1",
                                                           "oauth zoho-oauth-code " + a + " " + d + " z1",
                                                           "oauth google-calendar-code " + a + " " + d + " k1" }));
}

TEST_F(AccountUserSettings, ActiveSyncRestartsWhenConfigured)
{
    // The key passed to the hook joins the internal numbers of domain and account with a colon.
    std::string key = std::to_string(domain) + ":" + std::to_string(ext);
    settings(SESSION_DOMAIN, "POST", post_body({ { "actsync_username", "\"bob\"" } }));
    EXPECT_TRUE(services().calls.empty()) << "no password yet";
    set_account_setting(ext, S("actsync_password"), S("pw"));
    // The text soon is no number, and the expected call below carries 0 for the timer.
    set_account_setting(ext, S("actsync_timer"), S("soon"));
    set_account_setting(ext, S("actsync_cert"), S("false"));
    set_account_setting(ext, S("actsync_calendar"), S("true"));
    // Another table changes nothing but still restarts it.
    settings(SESSION_DOMAIN, "POST", post_body({ { "cfa", "\"1\"" } }, "extensions"));
    EXPECT_EQ(get_account_setting(ext, S("cfa")), S(""));
    ASSERT_EQ(services().calls.size(), 1u);
    // The double space after pw is the empty address and the one after cal is the empty room.
    EXPECT_EQ(services().calls[0], "activesync " + key + " " + std::to_string(domain) + " " + std::to_string(ext) +
                                       " bob pw  nocert cal  0");
    // A post without a settings list and one that can't be parsed must both end before the
    // restart, so the count stays at one.
    settings(SESSION_DOMAIN, "POST", "{\"table\":\"users\"}");
    settings(SESSION_DOMAIN, "POST", "{broken");
    EXPECT_EQ(services().calls.size(), 1u);
    // Both cleared: the entry hears it, and stops the account's runs.
    set_account_setting(ext, S("actsync_password"), S(""));
    settings(SESSION_DOMAIN, "POST", post_body({ { "actsync_username", "\"\"" } }));
    ASSERT_EQ(services().calls.size(), 2u);
    // Two spaces right after the account's number mean that the user name arrived empty. A prefix
    // is enough here, since the remaining arguments don't matter for stopping.
    EXPECT_EQ(services().calls[1].rfind("activesync " + key + " " + std::to_string(domain) + " " + std::to_string(ext) + "  ", 0), 0u)
        << services().calls[1];
}

// Two address fields in one post must give one call with the complete form. It has ten fields,
// with street third and city fifth, and the ones not posted are sent empty.
TEST_F(AccountUserSettings, LocationFormIsStoredOnce)
{
    settings(SESSION_DOMAIN, "POST", post_body({ { "street", "\"Main St 1\"" }, { "city", "\"Springfield\"" } }));
    EXPECT_EQ(services().calls, (std::vector<std::string>{ "location " + std::to_string(domain) + " " +
                                                           std::to_string(ext) + "|||Main St 1||Springfield|||||" }));
}

} // namespace
