// The system resources through the dispatcher: settings, administrators,
// domains, the delegated and Google logins on the fake clock, the log,
// the dictionary and help.
#include <gtest/gtest.h>

#include "config/domain_admin.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "runtime/startup_options.h"
#include "store/table_search.h"
#include "web/rest/delegated_login.h"
#include "web/rest/rest_test_util.h"
#include "web/rest/system_diagnostics.h"
#include "web/server/translations.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

// Sends requests to the /rest/system calls and checks the answers together with the tables,
// settings, sessions and log entries they leave behind. The fixture stores a known built-in
// password, a password policy and two administrator rows before each of its tests, and as()
// supplies a connection for the role a test needs. Many tests run a table of cases, and where a
// case changes stored state, the lines after it rely on that order. The password policy test at
// the end works without the fixture and sets the policy itself.
std::string md5(const std::string& text) { return to_std(md5_hex(from_std(text))); }

// Holds one administrator of each sort: "sys" with an empty domain column, which makes it a system
// administrator, and "dom" with the number of the test domain.
class SystemResources : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The built-in password is kept as its MD5 text, so tests compare the setting with
        // md5("adminpw").
        ctrl_write_setting(SETTING_PW_PASS, md5_hex(str_from_cstr("adminpw")));
        // The policy decides which password uploads are refused, so it is fixed here.
        ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr("medium"));
        sys_row = admin_row("sys", "syspw", "", "sys@example.com");
        dom_row = admin_row("dom", "dompw", std::to_string(domain), "dom@example.com");
    }
    void TearDown() override
    {
        // This list is global: a token that one test left unused would still be there in the next.
        pending_logins.clear();
        RestTest::TearDown();
    }
    int admin_row(const char* name, const char* password, const std::string& in_domain, const char* email)
    {
        // The row is filled column by column; an empty in_domain gives a system administrator. The
        // password is stored as given, so tests compare it as plain text.
        int row = create_row(admins, false);
        set(admins, row, admins_name, str_from_cstr(name), false, false);
        set(admins, row, admins_password, str_from_cstr(password), false, false);
        set(admins, row, admins_domain, from_std(in_domain), false, false);
        set(admins, row, admins_email, str_from_cstr(email), false, false);
        return row;
    }
    // A connection with a session of the level (1: the "sys" row).
    connection& as(int level)
    {
        connection& c = client();
        // A level above SESSION_USER gets no session, which is how as(SESSION_LOGIN) gives a
        // caller without rights.
        if (level <= SESSION_USER) {
            // The domain number is passed for a domain administrator; the other levels get 0.
            session(c, level, level == SESSION_DOMAIN ? domain : 0);
            // The session must point at a row, or the server treats it as an administrator whose
            // row is gone.
            if (level == SESSION_ADMIN)
                find_http_session(c).admin_id = static_cast<uint32_t>(sys_row);
        }
        return c;
    }
    static json_value parse(const std::string& text)
    {
        // The result of the parse is not tested here, so a caller that depends on it checks the
        // kind or size of the value.
        json_value v;
        json_parse(v, from_std(text));
        return v;
    }
    int sys_row = 0;
    int dom_row = 0;
};

// The answer for callers without rights is compared as a whole text, the full one by its start,
// its member count and selected members.
TEST_F(SystemResources, ConfigShowsFiveTextsWithoutRightsAndEverySettingWith)
{
    const char* shown[] = { "app_link", "app_login_text", "app_copyright", "app_doc", "app_product" };
    // Each setting gets its own name as its value, so two swapped members would show.
    for (const char* name : shown)
        ctrl_write_setting(setting_index_by_name(str_from_cstr(name)), str_from_cstr(name));
    connection& anyone = as(SESSION_LOGIN);
    rest_reply r = request(anyone, "GET", "/rest/system/config");
    EXPECT_EQ(r.body, "{\"app_link\":\"app_link\",\"app_login_text\":\"app_login_text\",\"app_copyright\":"
                      "\"app_copyright\",\"app_doc\":\"app_doc\",\"app_product\":\"app_product\"}");
    // Without rights reading is answered with the public texts, but storing is refused.
    EXPECT_EQ(request(anyone, "POST", "/rest/system/config", "{}").status, 403);
    // A user's session is no system administrator and gets the same five texts.
    EXPECT_EQ(request(as(SESSION_USER), "GET", "/rest/system/config").body, r.body);

    std::string text = request(as(SESSION_ADMINISTRATOR), "GET", "/rest/system/config").body;
    // Index order: the first named setting opens the object.
    EXPECT_EQ(text.rfind("{\"" + to_std(setting_name_by_index(0)) + "\":", 0), 0u) << text.substr(0, 80);
    json_value all = parse(text);
    // The checks below read members, so they make sense for an object alone.
    ASSERT_EQ(all.kind, JSON_OBJECT);
    // Free setting numbers have no name and are left out of the answer, so the expected count
    // comes from the name table and not from SETTING_COUNT.
    int named = 0;
    for (int i = 0; i < SETTING_COUNT; i++)
        named += !string_is_empty(setting_name_by_index(i));
    EXPECT_EQ(static_cast<int>(json_object_size(all)), named);
    // These members are present but hold false in place of their text, so both the presence and
    // the value are tested.
    for (const char* secret : { "pw_pass", "email_pass", "email_password", "token" }) {
        SCOPED_TRACE(secret);
        EXPECT_TRUE(json_has_bool(all, str_from_cstr(secret)));
        EXPECT_FALSE(json_get_bool(all, str_from_cstr(secret)));
    }
    EXPECT_EQ(to_std(json_get_string(all, str_from_cstr("pw_user"))), "admin");
    // The same member gives the row's name for a session bound to a row.
    json_value own = parse(request(as(SESSION_ADMIN), "GET", "/rest/system/config").body);
    EXPECT_EQ(to_std(json_get_string(own, str_from_cstr("pw_user"))), "sys");
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "DELETE", "/rest/system/config").status, 404);
}

// Each refused body must leave the settings as they were, even where some of its members were
// valid.
TEST_F(SystemResources, ConfigUploadStoresWholeRequestsOnly)
{
    connection& c = as(SESSION_ADMINISTRATOR);
    // Kept for comparison, because the two session_timeout uploads below have to fail.
    str before = ctrl_read_registry(SETTING_SESSION_TIMEOUT);
    static const struct {
        const char* body;
        int status;
    } rows[] = {
        { "{\"session_timeout\":1800}", 400 },            // a number for a text setting
        { "{\"app_doc\":\"x\",\"session_timeout\":true}", 400 },
        { "{\"pw_pass\":\"\"}", 400 },                    // never an empty password
        { "{\"pw_pass\":\"short\"}", 400 },               // weaker than "medium"
        { "{\"a\":", 400 },
        { "{\"nosuch\":1,\"app_doc\":\"doc\"}", 200 },    // unknown names are ignored
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        rest_reply r = request(c, "POST", "/rest/system/config", row.body);
        EXPECT_EQ(r.status, row.status);
        if (row.status == 200) {
            EXPECT_EQ(r.body, "{}");
        }
    }
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_SESSION_TIMEOUT)), to_std(before));
    // "doc" comes from the last case. The second case also held a valid app_doc, and "x" would
    // stand here had its members been stored one by one.
    EXPECT_EQ(to_std(ctrl_read_registry(setting_index_by_name(str_from_cstr("app_doc")))), "doc");
    // The empty and the short password were both refused, so the hash from SetUp remains.
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_PW_PASS)), md5("adminpw"));

    // This name sets a variable of the running program and not a numbered setting; 512 * 1024 =
    // 524288.
    EXPECT_EQ(request(c, "POST", "/rest/system/config", "{\"memory_threshold\":\"512\"}").body, "{}");
    EXPECT_EQ(log_memory_threshold, 524288);
    // The variable is global and outlives the test, so it is put back by hand.
    log_memory_threshold = 0;
}

// Three callers upload the same member: a session with a row, a level-1 session without one, and
// the built-in administrator. The last one alone may change the numbered setting.
TEST_F(SystemResources, PasswordUploadChangesTheCallersOwnCredentials)
{
    // A row administrator changes its row, not the built-in login.
    EXPECT_EQ(request(as(SESSION_ADMIN), "POST", "/rest/system/config",
                      "{\"pw_pass\":\"Longer-Secret-1\",\"pw_user\":\"sys2\"}").body, "{}");
    EXPECT_EQ(to_std(get(admins, sys_row, admins_password)), "Longer-Secret-1");
    EXPECT_EQ(to_std(get(admins, sys_row, admins_name)), "sys2");
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_PW_PASS)), md5("adminpw"));
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_PW_USER)), "admin");
    // The log line belongs to the built-in login; changing a row does not write it.
    EXPECT_TRUE(logged("Admininistrator password changed").empty());
    // Without its row a level-1 session owns no login to change.
    connection& rowless = client();
    // as() is not used here, because it would set admin_id and so give the session a row.
    session(rowless, SESSION_ADMIN);
    EXPECT_EQ(request(rowless, "POST", "/rest/system/config", "{\"pw_pass\":\"Other-Secret-77\"}").body, "{}");
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_PW_PASS)), md5("adminpw"));

    connection& c = as(SESSION_ADMINISTRATOR);
    // The server looks for this session variable before it asks the socket for the peer, so the
    // log line below has a known address.
    find_http_session(c).variables[str_from_cstr("ipadr")] = str_from_cstr("10.1.2.3");
    EXPECT_EQ(request(c, "POST", "/rest/system/config", "{\"pw_pass\":\"New-Admin-Pass-9\"}").body, "{}");
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_PW_PASS)), md5("New-Admin-Pass-9"));
    // Must stop the test on failure, since the next line reads element 0. The text has to match
    // the literal in store_config letter for letter.
    ASSERT_EQ(logged("Admininistrator password changed").size(), 1u);
    EXPECT_EQ(logged("Admininistrator password changed")[0].first, "Admininistrator password changed from 10.1.2.3");
}

// Follows one list through an upload, a body that is no list and an empty list; the steps build on
// each other.
TEST_F(SystemResources, AdministratorUploadReplacesTheList)
{
    connection& c = as(SESSION_ADMINISTRATOR);
    set(admins, sys_row, admins_phone, str_from_cstr("123"), false, false);
    // The answer leaves out the password column and the row of "dom".
    EXPECT_EQ(request(c, "GET", "/rest/system/administrators").body,
              "[{\"name\":\"sys\",\"email\":\"sys@example.com\",\"phone\":\"123\",\"adr\":\"\"}]");
    // Of the four entries "sys" is updated and "new" is created; "x@other" is skipped for its '@'
    // and "nopass" because a new row needs a password.
    EXPECT_EQ(request(c, "POST", "/rest/system/administrators",
                      "[{\"name\":\"sys\",\"adr\":\"10.0.0.0/8\"},{\"name\":\"new\",\"password\":\"p\"},"
                      "{\"name\":\"x@other\",\"password\":\"p\"},{\"name\":\"nopass\"}]").body, "{}");
    // An entry without a password keeps the stored one.
    EXPECT_EQ(to_std(get(admins, sys_row, admins_password)), "syspw");
    // Other missing members are emptied: the entry for "sys" had no email, so the old address is
    // gone.
    EXPECT_EQ(to_std(get(admins, sys_row, admins_email)), "");
    EXPECT_EQ(to_std(get(admins, sys_row, admins_adr)), "10.0.0.0/8");
    EXPECT_NE(find_row2(admins, admins_name.name, str_from_cstr("new"), admins_domain.name, empty_str), 0);
    EXPECT_EQ(find_row(admins, admins_name.name, str_from_cstr("x@other")), 0);
    EXPECT_EQ(find_row(admins, admins_name.name, str_from_cstr("nopass")), 0);
    // An object is answered but changes nothing; it must not be taken for an empty list, which
    // would delete the rows.
    EXPECT_EQ(request(c, "PUT", "/rest/system/administrators", "{}").body, "{}");
    // An empty array is a valid list and removes every system administrator.
    EXPECT_EQ(request(c, "POST", "/rest/system/administrators", "[]").body, "{}");
    EXPECT_EQ(request(c, "GET", "/rest/system/administrators").body, "[]");
    EXPECT_TRUE(row_exists(admins, dom_row)); // domain administrators are not in the list
    EXPECT_EQ(request(as(SESSION_DOMAIN), "GET", "/rest/system/administrators").status, 403);
    EXPECT_EQ(request(c, "GET", "/rest/system/failover").body, "{}");
    // The interval is sent as a text; any JSON object is accepted by this handler, which passes
    // the body on unparsed.
    EXPECT_EQ(request(c, "POST", "/rest/system/failover", "{\"interval\":\"5\"}").body, "true");
}

// Runs a domain through its whole life: refused names, creation, listing, hiding and deletion with
// its accounts.
TEST_F(SystemResources, DomainsAreListedCreatedAndDeleted)
{
    connection& c = as(SESSION_ADMINISTRATOR);
    // The answer is a JSON text naming the reason. Refused cases create nothing, so the last case
    // starts from the same domains as the first. There the number 7 is skipped, "Alpha" becomes
    // the name in lower case and "beta" a further alias.
    static const struct {
        const char* body;
        const char* want;
    } rows[] = {
        { "[]", "\"empty\"" },
        { "[\"under_score\"]", "\"name\"" },
        { "[\"-a\"]", "\"name\"" },
        { "[\"a..b\"]", "\"name\"" },
        { "[\"a.-b\"]", "\"name\"" },
        { "[\"bad_name\",\"pbx.example\"]", "\"name\"" }, // the form is tested first
        { "[\"new.example\",\"LOCALHOST\"]", "\"exists\"" },
        { "[7,\"Alpha\",\"beta\"]", "\"ok\"" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(request(c, "POST", "/rest/system/domains", row.body).body, row.want);
    }
    // Looked up by the alias on purpose: it must lead to the domain whose name is "alpha".
    int alpha = find_domain_exact(str_from_cstr("beta"));
    ASSERT_NE(alpha, 0);
    EXPECT_EQ(to_std(domain_name(alpha)), "alpha");
    // A new domain's defaults: random provisioning secrets, the mailbox numbers.
    EXPECT_EQ(to_std(get(domains, alpha, domains_prov_user)), "admin");
    EXPECT_EQ(to_std(get(domains, alpha, domains_prov_pass)).substr(0, 2), "a:");
    EXPECT_GT(to_std(get(domains, alpha, domains_prov_pin)).size(), 2u);
    EXPECT_EQ(to_std(get(domains, alpha, domains_mb_pinsize)), "4");
    EXPECT_EQ(to_std(get(domains, alpha, domains_orbits)), "*");
    // One taken name refuses the whole request, so the free name before it was not created either.
    EXPECT_EQ(find_domain_exact(str_from_cstr("new.example")), 0);
    // Valid JSON of the wrong kind is answered with 404, broken JSON with 400.
    EXPECT_EQ(request(c, "POST", "/rest/system/domains", "{\"a\":1}").status, 404);
    EXPECT_EQ(request(c, "POST", "/rest/system/domains", "{\"a\":").status, 400);

    std::string list = request(c, "GET", "/rest/system/domains").body;
    std::string a = std::to_string(alpha);
    // The list is an object keyed by the domain's row number, and the name itself is among the
    // aliases.
    EXPECT_NE(list.find("\"" + a + "\":{\"name\":\"alpha\",\"alias\":[\"alpha\",\"beta\"],\"country\":\"\",\"area\":\"\"}"),
              std::string::npos) << list;
    // Hidden from a row administrator, shown to the built-in one.
    set(domains, alpha, domains_visible, str_from_cstr("false"), false, false);
    EXPECT_EQ(request(as(SESSION_ADMIN), "GET", "/rest/system/domains").body.find("alpha"), std::string::npos);
    EXPECT_NE(request(c, "GET", "/rest/system/domains").body.find("alpha"), std::string::npos);
    EXPECT_EQ(request(as(SESSION_ADMIN), "PUT", "/rest/system/domains/alpha", "x").status, 404);
    // The answer is not looked at; what counts is that a row administrator's request leaves the
    // hidden domain in place.
    request(as(SESSION_ADMIN), "DELETE", "/rest/system/domains/alpha");
    EXPECT_TRUE(row_exists(domains, alpha));
    EXPECT_EQ(request(as(SESSION_DOMAIN), "GET", "/rest/system/domains").status, 403);

    // An account in the domain, to show that deletion takes the accounts along.
    int ext = account("70", "extensions", alpha);
    // The last path segment is a list separated by commas; the unknown name in it does not stop
    // the deletion or change the answer.
    EXPECT_EQ(request(c, "DELETE", "/rest/system/domains/alpha,nosuch").body, "true");
    EXPECT_FALSE(row_exists(domains, alpha));
    EXPECT_FALSE(row_exists(users, ext));
    // The alias has to go too, or the name could not be given to a new domain.
    EXPECT_EQ(find_domain_exact(str_from_cstr("beta")), 0);
    EXPECT_EQ(logged("Delete domain alpha").size(), 1u);
}

TEST_F(SystemResources, ExportNamesTheFileAfterTheDomain)
{
    connection& c = as(SESSION_ADMINISTRATOR);
    // The first case exports this domain, so the test stops if it was not created.
    ASSERT_EQ(request(c, "POST", "/rest/system/domains", "[\"Alpha\"]").body, "\"ok\"");
    static const struct {
        const char* segment;
        const char* file;
    } rows[] = {
        { "Alpha", "attachment; filename=\"Alpha.tar\"" },
        // Unknown names are the "localhost" domain; the typed name never
        // reaches the header.
        { "x\r\nX-Evil:1", "attachment; filename=\"pbx.example.tar\"" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.segment);
        rest_reply r = request(c, "GET", std::string("/rest/system/domains/") + row.segment);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/x-tar");
        EXPECT_EQ(r.header("Content-Disposition"), row.file);
        // header() gives "(none)" for a header that is absent: the line break in the second
        // segment must not begin a header of its own.
        EXPECT_EQ(r.header("X-Evil"), "(none)");
        // A tar archive stores its file names uncompressed, so the name can be searched for in the
        // body.
        EXPECT_NE(r.body.find("domain.xml"), std::string::npos);
    }
}

// Each case issues a token from one session, redeems it on a connection without a session and
// compares the new session with the expected level.
TEST_F(SystemResources, DelegatedTokensNeverGrantMoreThanTheirIssuer)
{
    // The last case names this account by "40"; its row number must appear in the session.
    int ext = account("40");
    static const struct {
        int issuer;
        const char* body;
        int level;
        // A text that is not empty, here "d", means the number of the test domain is expected; an
        // empty one means an empty variable.
        const char* domain_var;
    } rows[] = {
        { SESSION_ADMINISTRATOR, "{\"name\":\"3rd\",\"admin\":true}", SESSION_ADMINISTRATOR, "" },
        { SESSION_ADMIN, "{\"name\":\"3rd\",\"admin\":true}", SESSION_ADMIN, "" },
        { SESSION_ADMIN, "{\"name\":\"3rd\",\"domain\":\"pbx.example\"}", SESSION_DOMAIN, "d" },
        { SESSION_ADMIN, "{\"name\":\"3rd\",\"domain\":\"pbx.example\",\"username\":\"40\"}", SESSION_USER, "d" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        std::string token = request(as(row.issuer), "POST", "/rest/system/session", row.body).body;
        // The answer is a JSON text, so 22 characters are a token of 20 and its two quotes. The
        // quotes stay on, which lets the token be put into the next body as it is.
        ASSERT_EQ(token.size(), 22u) << token;
        connection& browser = client();
        rest_reply r = request(browser, "POST", "/rest/system/session",
                               "{\"name\":\"session\",\"value\":" + token + "}");
        EXPECT_EQ(r.body, "true");
        // HttpOnly keeps the cookie from page scripts, and SameSite=Lax from most requests that
        // other sites start.
        EXPECT_NE(r.header("Set-Cookie").find("; Path=/; HttpOnly; SameSite=Lax"), std::string::npos);
        http_session& s = find_http_session(browser);
        EXPECT_EQ(s.level, row.level);
        EXPECT_EQ(to_std(session_variable(s, str_from_cstr("domain"))),
                  *row.domain_var ? std::to_string(domain) : "");
        if (row.level == SESSION_ADMIN) {
            EXPECT_EQ(s.admin_id, static_cast<uint32_t>(sys_row)) << "it works as its issuer's row";
        }
        if (row.level == SESSION_USER) {
            EXPECT_EQ(to_std(session_variable(s, str_from_cstr("id"))), std::to_string(ext));
        }
    }
    // An empty user name is refused; it must not fall back to a login for the whole domain.
    EXPECT_EQ(request(as(SESSION_ADMIN), "POST", "/rest/system/session",
                      "{\"name\":\"3rd\",\"domain\":\"pbx.example\",\"username\":\"\"}").status, 404);
    // A domain administrator may not issue such a token and gets false in its place.
    EXPECT_EQ(request(as(SESSION_DOMAIN), "POST", "/rest/system/session", "{\"name\":\"3rd\",\"admin\":true}").body,
              "false");
}

// Tests both limits of a token, its single use and its age, on the fake clock, so nothing waits.
TEST_F(SystemResources, DelegatedTokenServesOnceWithinThirtySeconds)
{
    auto issue = [&] {
        return request(as(SESSION_ADMINISTRATOR), "POST", "/rest/system/session",
                       "{\"name\":\"3rd\",\"admin\":true}").body;
    };
    // Takes the token with its quotes, as issue() returns it, and redeems it on a connection that
    // has no session.
    auto use = [&](const std::string& token) {
        return request(client(), "POST", "/rest/system/session", "{\"name\":\"session\",\"value\":" + token + "}")
            .body;
    };
    std::string early = issue();
    // 29 seconds are still within the limit and 31 are past it; the exact boundary is not tested.
    advance_s(29);
    EXPECT_EQ(use(early), "true");
    // The same token a second time, with no time passed: it fails because it was used, not because
    // of its age.
    EXPECT_EQ(use(early), "false");
    std::string late = issue();
    advance_s(31);
    EXPECT_EQ(use(late), "false");
    // Neither the used nor the expired token stays in the list.
    EXPECT_TRUE(pending_logins.empty());
    // An empty token must not match anything.
    EXPECT_EQ(use("\"\""), "false");
}

// Calls the handler of Google's answer directly, with the answer text a case supplies, so no
// request leaves the test.
TEST_F(SystemResources, GoogleAnswerLogsInOnlyForItsOwnClientId)
{
    int ext = account("40");
    // The fake services resolve a user's address to its account; the two administrators are found
    // by the email column of their rows.
    services().emails["forty@example.com"] = ext;
    set(domains, domain, domains_google_client_id, str_from_cstr("dom-client"), false, false);
    ctrl_write_setting(SETTING_GOOGLE_CLIENT_ID, str_from_cstr("sys-client"));
    // The "aud" member names the client a token was made for. It must be the system's client id
    // for a system administrator and the domain's for the others. "email_verified" is accepted
    // both as the text "true" and as a boolean.
    static const struct {
        const char* what;
        const char* answer;
        int level; // -1: refused
    } rows[] = {
        { "system administrator", "{\"email\":\"sys@example.com\",\"aud\":\"sys-client\",\"email_verified\":\"true\"}", SESSION_ADMIN },
        { "domain administrator", "{\"email\":\"dom@example.com\",\"aud\":\"dom-client\",\"email_verified\":true}", SESSION_DOMAIN },
        { "user", "{\"email\":\"forty@example.com\",\"aud\":\"dom-client\",\"email_verified\":\"true\"}", SESSION_USER },
        { "another client's token",
          "{\"email\":\"sys@example.com\",\"aud\":\"dom-client\",\"email_verified\":\"true\"}", -1 },
        { "unverified address", "{\"email\":\"forty@example.com\",\"aud\":\"dom-client\",\"email_verified\":false}", -1 },
        { "no address", "{\"aud\":\"dom-client\",\"email_verified\":\"true\"}", -1 },
        { "not JSON", "<html>", -1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        connection& c = client();
        // The first argument is the connection's id as text, by which the handler finds its way
        // back to the waiting browser.
        rest_google_login_callback(str_from_int(c.id), empty_str, empty_str, 200, str_from_cstr(row.answer),
                                   header_list());
        std::vector<rest_reply> all = replies(c);
        // One answer exactly, also for a refusal, or the browser would be left waiting.
        ASSERT_EQ(all.size(), 1u);
        if (row.level < 0) {
            EXPECT_EQ(all[0].body, "false");
            continue;
        }
        // The body repeats the session id that the cookie sets.
        EXPECT_EQ(all[0].body, "\"" + to_std(c.session_id) + "\"");
        EXPECT_EQ(find_http_session(c).level, row.level);
        // Plain HTTP here: no Secure flag, whichever login it was.
        EXPECT_EQ(all[0].header("Set-Cookie"), "session=" + to_std(c.session_id) + "; Path=/; HttpOnly; SameSite=Lax");
    }
    // An empty client id matches nothing, an empty "aud" included.
    set(domains, domain, domains_google_client_id, empty_str, false, false);
    // The answer used here has no "aud" member, so both sides of the comparison are empty.
    connection& c = client();
    rest_google_login_callback(str_from_int(c.id), empty_str, empty_str, 200,
                               str_from_cstr("{\"email\":\"forty@example.com\",\"email_verified\":\"true\"}"),
                               header_list());
    EXPECT_EQ(replies(c)[0].body, "false");
    // The connection closed before the answer: nothing to answer.
    int gone = c.id;
    connection_map.erase(gone);
    // No check follows; the test passes when the call returns.
    rest_google_login_callback(str_from_int(gone), empty_str, empty_str, 200,
                               str_from_cstr("{\"email\":\"sys@example.com\",\"aud\":\"sys-client\"}"), header_list());
}

// Starts from an emptied log, so entries of the setup do not disturb the searches.
TEST_F(SystemResources, LogListsEntriesAndEmpties)
{
    connection& c = as(SESSION_ADMINISTRATOR);
    EXPECT_EQ(request(c, "DELETE", "/rest/system/log").body, "{}");
    // The quotes in the message test the escaping in the answer.
    log_add_message_global(LOG_SIP, 2, 0, str_from_cstr("first \"line\""), str_from_cstr("att"));
    log_add_message_global(LOG_TRUNK, 3, domain, str_from_cstr("second"), empty_str);
    // The list is shared with the code that writes the log, so it is changed under its lock.
    mutex_lock(log_mutex, "test", 1);
    // Gives the entry a known time in milliseconds. 1600000000005 must come out as 1600000000.005
    // seconds, with the zeros after the point kept.
    for (log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (to_std(n->entry.text) == "first \"line\"")
            n->entry.time = 1600000000005ULL;
    mutex_unlock(log_mutex, "test", 2);
    std::string body = request(c, "GET", "/rest/system/log").body;
    EXPECT_NE(body.find(
              "{\"level\":2,\"domain\":\"\",\"ts\":1600000000.005,\"group\":\"SIP\",\"msg\":\"first \\\"line\\\"\","
              "\"att\":\"att\"}"), std::string::npos) << body;
    // The domain number is shown as the domain's name, and 0 as an empty text.
    EXPECT_NE(body.find("\"domain\":\"pbx.example\""), std::string::npos);
    EXPECT_EQ(parse(body).kind, JSON_ARRAY);
    EXPECT_EQ(request(c, "DELETE", "/rest/system/log").body, "{}");
    // A new entry after the deletion shows that the emptied log still takes messages.
    log_add_message_global(LOG_SIP, 2, 0, str_from_cstr("after"), empty_str);
    body = request(c, "GET", "/rest/system/log").body;
    EXPECT_EQ(body.find("second"), std::string::npos);
    EXPECT_NE(body.find("after"), std::string::npos);
    // An unsupported method gives 404 and leaves a log line, which is counted next.
    EXPECT_EQ(request(c, "POST", "/rest/system/dns", "{}").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
    EXPECT_EQ(request(as(SESSION_DOMAIN), "GET", "/rest/system/log").status, 403);
    EXPECT_EQ(request(c, "GET", "/rest/system/audiocache").body, "[]");
    // The entries are not fixed by the test, so just the opening bracket is checked.
    EXPECT_EQ(request(c, "GET", "/rest/system/dns").body.substr(0, 1), "[");
}

// Covers how a path is turned into a translation key, what a path without a key returns, and the
// lists made from the language settings.
TEST_F(SystemResources, DictionaryKeysAndHelp)
{
    // Stored with capitals and a plus sign; the path below asks for "gmt-5", so key and path
    // differ in case and sign.
    set_translation(str_from_cstr("timezones"), str_from_cstr("GMT+5"), str_from_cstr("de"), str_from_cstr("G5"));
    set_translation(str_from_cstr("timezones"), str_from_cstr("EUROPE"), str_from_cstr("de"), str_from_cstr("Eu"));
    set_translation(str_from_cstr("g"), str_from_cstr("x"), str_from_cstr("de"), str_from_cstr("iks"));
    connection& c = as(SESSION_ADMINISTRATOR);
    // A path without a file name looks in the group "g", and segments after the key are ignored.
    // Without a key the answer is the session's "itemlist".
    static const struct {
        const char* path;
        const char* want;
    } rows[] = {
        { "/rest/system/dict/de/timezones.xml/gmt-5", "\"G5\"" },
        { "/rest/system/dict/de/timezones.xml/europe", "\"Eu\"" },
        { "/rest/system/dict/de/x", "\"iks\"" },
        { "/rest/system/dict/de/timezones.xml/gmt-5/more", "\"G5\"" },
        { "/rest/system/dict", "[{\"item\":\"a\"}]" },
        { "/rest/system/dict/de", "[{\"item\":\"a\"}]" },
    };
    // Set before the loop, as the last two cases answer with this variable unchanged.
    find_http_session(c).variables[str_from_cstr("itemlist")] = str_from_cstr("[{\"item\":\"a\"}]");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        rest_reply r = request(c, "GET", row.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, row.want);
    }
    // Another session has no such variable and gets an empty body.
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "GET", "/rest/system/dict").body, "");
    EXPECT_EQ(request(as(SESSION_USER), "GET", "/rest/system/dict/de/x").status, 403);
    // Help is answered without a session, unlike the dictionary, which refuses even a user.
    rest_reply help = request(client(), "GET", "/rest/system/help/de/a,b");
    EXPECT_EQ(help.status, 200);
    json_value h = parse(help.body);
    // Two items were asked for, and the member "#" comes in addition, in first place.
    ASSERT_EQ(json_object_size(h), 3u) << help.body;
    EXPECT_EQ(to_std(json_member_name(json_object_members(h)[0])), "#");

    int languages = setting_index_by_name(str_from_cstr("languages_web"));
    // The double space must not give an empty entry in the list.
    ctrl_write_setting(languages, str_from_cstr("en  de fr"));
    EXPECT_EQ(to_std(json_string_list(languages)), "[\"en\",\"de\",\"fr\"]");
    ctrl_write_setting(languages, empty_str);
    EXPECT_EQ(to_std(json_string_list(languages)), "[]");
    // SETTING_COUNT is one past the last setting number, and such a number gives an empty list.
    EXPECT_EQ(to_std(json_string_list(SETTING_COUNT)), "[]");
    ctrl_write_setting(languages, str_from_cstr("de"));
    EXPECT_EQ(to_std(json_pair_list(languages, str_from_cstr("de"))), "[{\"de\":\"\"}]");
}

TEST(PasswordStrength, FollowsThePolicy)
{
    // "low" accepts even an empty password. Under "medium" a sign added to "Abcdef12" makes it
    // strong, and so does length alone, as with the 11 letters of "abcdefghijk". "high" refuses
    // the nine characters that "medium" took.
    static const struct {
        const char* policy;
        const char* password;
        bool strong;
    } rows[] = {
        { "low", "", true },          { "medium", "abc", false },         { "medium", "Abcdef12", false },
        { "medium", "Abcdef12!", true }, { "medium", "abcdefghijk", true }, { "high", "Abcdef12!", false },
        { "high", "Abcdefgh12345!-x", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.password);
        // password_is_strong takes the policy from the setting and not as an argument, so it is
        // written before each check.
        ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr(r.policy));
        EXPECT_EQ(password_is_strong(str_from_cstr(r.password)), r.strong);
    }
    // The setting is global, so the value the fixture also uses is put back.
    ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr("medium"));
}

} // namespace
