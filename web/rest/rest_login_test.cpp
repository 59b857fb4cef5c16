// The REST login through the dispatcher: the stages and their answers, the
// cookie, the trust and the history a login leaves, the second factor and
// the password reset on the fake clock, the token form, the logout, the
// session documents and switches, and the apps' session information.
#include "web/rest/rest_login.h"

#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "formats/json_value.h"
#include "net/access_list.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/second_factor.h"
#include "web/rest/session_documents.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;
using rest_test::wall_ms;

// The logins carry the MD5 of the password in hex, so the tests hash the plain text here before
// building a value.
std::string md5(const std::string& text) { return to_std(md5_hex(from_std(text))); }

// Sets up two domains and one credential for each login stage, so a test can choose a stage by its
// user text alone. The tests reach the login through the dispatcher and then read the reply, the
// bound session, the settings and the recorded service calls.
class RestLogin : public rest_test::RestTest {
protected:
    // The base set-up comes first, because the rows below refer to the domain and the tables it
    // prepares. The super administrator's password is stored as an MD5 hex text, while the
    // "admins" rows and "web_pass" hold plain text; the tests send the MD5 of the plain password
    // in either case.
    void SetUp() override
    {
        RestTest::SetUp();
        other = add_domain("other.example");
        ctrl_write_setting(SETTING_PW_PASS, md5_hex(str_from_cstr("adminpw")));
        ext = account("40");
        set_account_setting(ext, str_from_cstr("web_pass"), str_from_cstr("webpw"));
        set_account_setting(ext, str_from_cstr("email_address"), str_from_cstr("forty@example.com"));
        // Lets the fake service resolve the address to account 40. The "email_address" setting
        // alone is the account's side of it.
        services().emails["forty@example.com"] = ext;
        // The hunt group gets no "web_pass", so it is the account with an empty stored password in
        // the refusal cases.
        hunt = account("46", "hunts");
        other_ext = account("41", "extensions", other);
        set_account_setting(other_ext, str_from_cstr("web_pass"), str_from_cstr("otherpw"));
        // An empty domain makes a system administrator; the domain's id in decimal makes an
        // administrator of that domain.
        admin_row("Sys", "syspw", "");
        admin_row("dom", "dompw", std::to_string(domain));
    }
    // in_domain is the text of a domain id, not a domain name; empty means the row belongs to no
    // domain.
    void admin_row(const char* name, const char* password, const std::string& in_domain)
    {
        int row = create_row(admins, false);
        set(admins, row, admins_name, str_from_cstr(name), false, false);
        set(admins, row, admins_password, str_from_cstr(password), false, false);
        set(admins, row, admins_domain, from_std(in_domain), false, false);
    }
    // POST /rest/system/session with a JSON body built from the members.
    rest_reply post(connection& c, const std::string& body)
    {
        return request(c, "POST", "/rest/system/session", body);
    }
    // value goes through %j, which adds the quotes and escapes control characters, so a test may
    // pass CR and LF. more is pasted in raw behind the value and must therefore start with a
    // comma, as in ",\"secret\":\"123456\"".
    rest_reply auth(connection& c, const std::string& value, const std::string& more = "")
    {
        json_value v;
        str quoted;
        str_format1(quoted, "%j", format_arg_string(from_std(value)));
        return post(c, "{\"name\":\"auth\",\"value\":" + to_std(quoted) + more + "}");
    }
    static std::string quoted(const std::string& text) { return "\"" + text + "\""; }
    // Gives nullptr when the connection has no existing session, so a test can check a refusal
    // without looking up a missing session.
    const http_session* bound(connection& c)
    {
        return http_session_exists(c) ? &find_http_session(c) : nullptr;
    }

    // Ids filled by SetUp: ext (40) and hunt (46) are in the base fixture's domain, other_ext (41)
    // is in other.
    int other = 0, ext = 0, hunt = 0, other_ext = 0;
};

// Runs each row on a fresh connection from the same address and port, so no session carries over
// from the row before. It calls rest_dispatch directly because the Host changes from row to row.
TEST_F(RestLogin, LoginMatrix)
{
    struct row {
        // value is pasted into the JSON body without escaping, so it must not contain quotes or
        // backslashes. login_name is compared for accepted rows only; a refused row checks the log
        // against the first word of value.
        const char* what;
        std::string value;
        const char* host;
        int level;           // of the new session; -1 refused
        const char* login_name;
    };
    const row rows[] = {
        { "super administrator", "admin " + md5("adminpw"), "pbx.example", SESSION_ADMINISTRATOR, "admin" },
        { "system administrator, exact name", "Sys " + md5("syspw"), "pbx.example", SESSION_ADMIN, "Sys" },
        { "system administrator, other case", "sys " + md5("syspw"), "pbx.example", -1, "sys" },
        { "domain administrator with domain", "dom@pbx.example " + md5("dompw"), "other.example", SESSION_DOMAIN, "[dom@pbx.example]" },
        { "domain administrator by the Host", "DOM " + md5("dompw"), "pbx.example:8080", SESSION_DOMAIN, "[dom@pbx.example]" },
        { "domain administrator of another Host", "dom " + md5("dompw"), "other.example", -1, "dom" },
        { "user by alias and Host", "40 " + md5("webpw"), "pbx.example", SESSION_USER, "40@pbx.example" },
        { "user by address", "40@pbx.example " + md5("webpw"), "other.example", SESSION_USER, "40@pbx.example" },
        { "user of an unknown domain: the localhost one", "40@nowhere.example " + md5("webpw"), "x", SESSION_USER, "40@pbx.example" },
        { "user by e-mail address", "forty@example.com " + md5("webpw"), "other.example", SESSION_USER, "40@pbx.example" },
        { "user, wrong hash", "40 " + md5("x"), "pbx.example", -1, "40" },
        { "a hunt group", "46 " + md5(""), "pbx.example", -1, "46" },
        { "empty hash with an empty password", "46 ", "pbx.example", -1, "46" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        connection& c = client("198.51.100.20", 4321);
        rest_dispatch(c, str_from_cstr("POST"), str_from_cstr("/rest/system/session"),
                      from_std("{\"name\":\"auth\",\"value\":\"" + r.value + "\"}"), empty_str, from_std(r.host), empty_str);
        std::vector<rest_reply> answers = replies(c);
        ASSERT_EQ(answers.size(), 1u);
        // The assertion on the count above keeps this access valid and also proves that a login
        // sends exactly one reply.
        const rest_reply& a = answers[0];
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        // A refusal is still status 200; the body is an empty JSON string, and neither a cookie
        // nor a session may be left behind.
        if (r.level < 0) {
            EXPECT_EQ(a.body, "\"\"");
            EXPECT_EQ(a.header("Set-Cookie"), "(none)");
            EXPECT_EQ(bound(c), nullptr);
            EXPECT_TRUE(was_logged("Login failed for " + std::string(r.value.substr(0, r.value.find(' ')))));
            continue;
        }
        // Must stop the test on failure, since the checks below dereference the session.
        ASSERT_NE(bound(c), nullptr);
        std::string id = to_std(c.session_id);
        EXPECT_EQ(id.size(), 20u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
        // The 20 characters of the id and two quotes make 22, the body size by which later tests
        // recognise an accepted login.
        EXPECT_EQ(a.body, quoted(id));
        EXPECT_EQ(a.header("Set-Cookie"), "session=" + id + "; Path=/; HttpOnly; SameSite=Lax");
        EXPECT_EQ(bound(c)->level, r.level);
        EXPECT_EQ(to_std(session_variable(*bound(c), str_from_cstr("login_name"))), r.login_name);
        EXPECT_EQ(to_std(session_variable(*bound(c), str_from_cstr("ip"))), "198.51.100.20:4321");
        // An extension's login also ties the connection to its account; the administrators have no
        // account to compare.
        if (r.level == SESSION_USER) {
            EXPECT_EQ(c.account_id, ext);
        }
    }
    // The trust entry of a login is exact: address and port.
    EXPECT_NE(to_std(acl_entries_json()).find("\"adr\":\"198.51.100.20\",\"port\":4321,\"mask\":48"), std::string::npos)
        << to_std(acl_entries_json());
    // The accepted rows share one address and port but trust it under different names; the
    // extension's entry must still be there after the whole matrix.
    EXPECT_NE(to_std(acl_entries_json()).find("REST 40@pbx.example"), std::string::npos);
}

// Separates the two negative answers: false for a request that is malformed or not available, and
// an empty JSON string for a well-formed login that is refused.
TEST_F(RestLogin, AnswersOfAuthAndTheOtherVerbs)
{
    connection& c = client();
    struct row {
        std::string body;
        std::string answer;
    };
    // "admin" has no space and so no hash, which is malformed; " <hash>" has an empty user and
    // counts as a refused login. "lang" fails here for want of a session and succeeds in
    // SessionDocumentsAndSwitches after a login.
    const row rows[] = {
        { "{\"name\":\"auth\",\"value\":\"admin\"}", "false" },
        { "{\"name\":\"auth\",\"value\":\" " + md5("adminpw") + "\"}", "\"\"" },
        { "{\"name\":\"auth\",\"value\":7}", "false" },
        { "[\"auth\"]", "false" },
        { "{\"name\":\"3rd\",\"value\":\"x\"}", "false" },
        { "{\"name\":\"nothing\"}", "false" },
        { "{\"name\":\"lang\",\"value\":\"de\"}", "false" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        rest_reply a = post(c, r.body);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, r.answer);
    }
    // JSON cut off in the middle is a client error (400), unlike valid JSON of the wrong shape
    // such as [\"auth\"], which gets 200 and false.
    EXPECT_EQ(post(c, "{\"name\":\"auth\",").status, 400);
    EXPECT_EQ(request(c, "PATCH", "/rest/system/session", "{}").status, 404);
    EXPECT_TRUE(was_logged("REST: Unsupported call for domain admins"));
    // PUT is POST; the admin password is never empty.
    EXPECT_EQ(request(c, "PUT", "/rest/system/session", "{\"name\":\"auth\",\"value\":\"admin " + md5("adminpw") + "\"}")
                  .body.size(), 22u);
    // With no stored password, neither an empty hash nor the MD5 of the empty text may open the
    // administrator account. A fresh connection is used because c now holds the session of the PUT
    // login.
    ctrl_write_setting(SETTING_PW_PASS, str());
    connection& fresh = client();
    EXPECT_EQ(auth(fresh, "admin ").body, "\"\"");
    EXPECT_EQ(auth(fresh, "admin " + md5("")).body, "\"\"");
    // A user's text is escaped in the log line.
    auth(fresh, "a\r\nREST: forged 1");
    // The user text ends at the first space, so the logged name stops after "REST:". Its line
    // break appears as the visible characters \r\n and cannot start a log line of its own.
    EXPECT_TRUE(was_logged("Login failed for a\\r\\nREST:"));
}

// The limit is set to three and three like attempts are made on separate connections, which shows
// that failures are counted by address and not by connection.
TEST_F(RestLogin, RefusedAttemptsAreRecordedAndCounted)
{
    ctrl_write_setting(SETTING_BLACKLIST_ATTEMPTS, str_from_cstr("3"));
    connection* last = nullptr;
    for (int i = 0; i < 3; i++) {
        connection& c = client("198.51.100.30", 4000);
        headers(c, "User-Agent: curl/8\r\n");
        EXPECT_EQ(auth(c, "40 " + md5("wrong")).body, "\"\"");
        last = &c;
    }
    // The attempts share one history row whose failure counter goes up to 3; they do not add three
    // rows. The row is found by domain, so the domain must have been recorded although the login
    // was refused.
    resultset rows = paged_find_rows(weblogin, weblogin_domain.name, str_from_int(domain));
    ASSERT_EQ(resultset_size(rows), 1u);
    int row = resultset_first(rows);
    EXPECT_EQ(to_std(paged_get(weblogin, row, weblogin_failures.name)), "3");
    EXPECT_EQ(to_std(paged_get(weblogin, row, weblogin_account.name)), "40");
    EXPECT_EQ(count_logged("Login failed for 40"), 3);
    EXPECT_EQ(acl_match(tcp_peer_address(last->tcp), ACL_TRANSPORT_HTTP), -1) << "three failed logins block";
}

TEST_F(RestLogin, UseWebAndTemporaryPasswordAndLogout)
{
    // With "use_web" false even the right password is refused; clearing the setting below restores
    // the default, which allows it.
    set_account_setting(ext, str_from_cstr("use_web"), str_from_cstr("false"));
    connection& c = client();
    EXPECT_EQ(auth(c, "40 " + md5("webpw")).body, "\"\"");
    set_account_setting(ext, str_from_cstr("use_web"), str());

    // The reset mails a temporary password once per lifetime.
    EXPECT_EQ(post(c, "{\"name\":\"reset\",\"value\":\"40\"}").body, "true");
    ASSERT_EQ(services().calls.size(), 2u) << "the e-mail lookup, then the mail";
    std::string mail = services().calls[1];
    ASSERT_EQ(mail.rfind("email_password_reset " + std::to_string(ext) + " ", 0), 0u);
    // The password is the last word of the recorded call. Cutting at the last space works because
    // the password's alphabet, checked below, contains no space.
    std::string temporary = mail.substr(mail.rfind(' ') + 1);
    EXPECT_EQ(temporary.size(), 16u);
    EXPECT_EQ(temporary.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-"),
              std::string::npos);
    services().calls.clear();
    EXPECT_EQ(post(c, "{\"name\":\"reset\",\"value\":\"40@pbx.example\"}").body, "true");
    // The one call left is the e-mail lookup; a second mail would make it two.
    EXPECT_TRUE(services().calls.size() == 1u) << "no second mail while the first is pending";
    EXPECT_EQ(post(c, "{\"name\":\"reset\",\"value\":\"nobody@pbx.example\"}").body, "true")
        << "an unknown account is not told apart";
    // Both passwords work; the temporary one once.
    connection& t = client();
    EXPECT_EQ(auth(t, "40 " + md5(temporary)).body.size(), 22u);
    EXPECT_TRUE(was_logged("User 40 logged in with temporary password"));
    // Using the temporary password replaces it in "web_recover" with "true", so the next attempt
    // with it fails while the regular password keeps working.
    EXPECT_EQ(to_std(get_account_setting(ext, str_from_cstr("web_recover"))), "true");
    connection& again = client();
    EXPECT_EQ(auth(again, "40 " + md5(temporary)).body, "\"\"");
    EXPECT_EQ(auth(again, "40 " + md5("webpw")).body.size(), 22u);
    // An expired one does not.
    wall_ms() += 3600 * 1000;
    // Clears the earlier calls so that back() is the new mail. A new one can be sent because the
    // first password has been used and its time has passed.
    services().calls.clear();
    post(c, "{\"name\":\"reset\",\"value\":\"40\"}");
    std::string second = services().calls.back().substr(services().calls.back().rfind(' ') + 1);
    // Exactly 3600 s after the mail the password is already refused: the end of its lifetime is
    // not part of it.
    wall_ms() += 3600 * 1000;
    connection& late = client();
    EXPECT_EQ(auth(late, "40 " + md5(second)).body, "\"\"");
    // A duration of 0 turns the reset off, and the answer becomes false even for a known account.
    ctrl_write_setting(SETTING_RECOVERY_DURATION, str_from_cstr("0"));
    EXPECT_EQ(post(c, "{\"name\":\"reset\",\"value\":\"40\"}").body, "false");

    // Logout: the session is gone, the next GET is the login page.
    std::string id = to_std(again.session_id);
    EXPECT_EQ(request(again, "DELETE", "/rest/system/session").body, "{}");
    // The logout removes the session from the shared map; merely unbinding it from this connection
    // would leave the id usable elsewhere.
    EXPECT_EQ(http_session_map.count(from_std(id)), 0u);
    EXPECT_EQ(request(again, "GET", "/rest/system/session").body.rfind("{\"lang\":", 0), 0u);
    EXPECT_NE(request(again, "GET", "/rest/system/session").body.find("\"twostep\""), std::string::npos);
    EXPECT_EQ(post(again, "{\"name\":\"delete\"}").body, "{}") << "without a session too";
}

// Follows a code from request to use, then writes records straight into "web_recover" to test the
// exact limits of its age and the number of tries.
TEST_F(RestLogin, SecondFactorOnTheFakeClock)
{
    ctrl_write_setting(SETTING_TWO_STEP_AUTH, str_from_cstr("sms email"));
    ctrl_write_setting(SETTING_EMAIL_SMTP, str_from_cstr("mail.example"));
    connection& c = client();
    // The setting asks for sms and email, but only channels that can deliver are offered. Email
    // has its SMTP server here; sms joins the list once a provider is set and the account has a
    // row in cells.
    EXPECT_EQ(auth(c, "40 " + md5("webpw")).body, "{\"2fac\":\"email\"}");
    ctrl_write_setting(SETTING_SMS_PROVIDER, str_from_cstr("provider"));
    int cell = create_row(cells, false);
    set(cells, cell, cells_user, str_from_int(ext), false, false);
    EXPECT_EQ(to_std(second_factor_method(ext)), "sms email");
    EXPECT_FALSE(check_second_factor(ext, str())) << "an empty code fails while a factor is asked";

    // The code goes to the sender; a wrong hash sends nothing.
    services().calls.clear();
    // Asking for a code needs the right password hash. The wrong one counts as a failed login,
    // while the method "voice", which is not among those asked for, is refused without counting:
    // hence the total of 1 below.
    EXPECT_EQ(post(c, "{\"name\":\"2fac\",\"value\":\"40\",\"method\":\"email\",\"hash\":\"" + md5("x") + "\"}").body, "false");
    EXPECT_EQ(post(c, "{\"name\":\"2fac\",\"value\":\"40\",\"method\":\"voice\",\"hash\":\"" + md5("webpw") + "\"}").body, "false");
    EXPECT_EQ(post(c, "{\"name\":\"2fac\",\"value\":\"40\",\"method\":\"email\",\"hash\":\"" + md5("webpw") + "\"}").body, "true");
    ASSERT_FALSE(services().calls.empty());
    std::string sent = services().calls.back();
    ASSERT_EQ(sent.rfind("email_two_factor " + std::to_string(ext) + " ", 0), 0u) << sent;
    // "email_two_factor " is 17 characters long, so the search starts at the account id and finds
    // the space behind it. With id 5, that space is at 18 and the six digits start at 19.
    std::string code = sent.substr(sent.find(' ', 17) + 1, 6);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 6), " email");
    EXPECT_EQ(count_logged("Login failed for 40"), 1) << "the wrong hash counted as a failed login";

    // At 4 s the right code is still too young and the reply lists the channels again; 2 s later,
    // at 6 s, the same code is accepted. The early attempt does not use it up.
    wall_ms() += 4000;
    connection& early = client();
    EXPECT_EQ(auth(early, "40 " + md5("webpw"), ",\"secret\":\"" + code + "\"").body, "{\"2fac\":\"sms email\"}");
    wall_ms() += 2000;
    connection& in_time = client();
    EXPECT_EQ(auth(in_time, "40 " + md5("webpw"), ",\"secret\":\"" + code + "\"").body.size(), 22u);
    EXPECT_TRUE(was_logged("Using 2nd factor for user 40"));
    connection& reused = client();
    EXPECT_EQ(auth(reused, "40 " + md5("webpw"), ",\"secret\":\"" + code + "\"").body, "{\"2fac\":\"sms email\"}");

    // The window ends at 600 s; the code is six digits with leading zeros.
    struct row {
        int64_t after_ms;
        bool valid;
    };
    // The age must be above 5000 ms and below 600000 ms: 5001 and 599000 pass, 5000 and 600000
    // fail.
    for (const row& r : { row{ 599000, true }, row{ 600000, false }, row{ 5001, true }, row{ 5000, false } }) {
        SCOPED_TRACE(r.after_ms);
        str record;
        // The record is "<code> <time> 2nd". The time is set back by the wanted age, so the clock
        // itself stays put and the rows do not affect each other.
        str_format1(record, "000042 %s 2nd", format_arg_string(format_sec_ms(wall_ms() - static_cast<uint64_t>(r.after_ms))));
        set_account_setting(ext, str_from_cstr("web_recover"), record);
        // "42" must not match "000042": the code is compared as text, not as a number. The record
        // is written again afterwards so that this wrong try cannot influence the next check.
        EXPECT_FALSE(check_second_factor(ext, str_from_cstr("42")));
        set_account_setting(ext, str_from_cstr("web_recover"), record);
        EXPECT_EQ(check_second_factor(ext, str_from_cstr("000042")), r.valid);
    }
    // Five wrong codes void a pending one.
    str record;
    // An age of 10 s lies inside the valid window, so the refusal of the right code below can only
    // come from the wrong tries before it.
    str_format1(record, "123456 %s 2nd", format_arg_string(format_sec_ms(wall_ms() - 10000)));
    set_account_setting(ext, str_from_cstr("web_recover"), record);
    for (int i = 0; i < SECOND_FACTOR_TRIES; i++)
        EXPECT_FALSE(check_second_factor(ext, str_from_cstr("000000")));
    EXPECT_FALSE(check_second_factor(ext, str_from_cstr("123456")));
    // The record is deleted, not just marked, so a new code has to be requested.
    EXPECT_EQ(to_std(get_account_setting(ext, str_from_cstr("web_recover"))), "");
}

// Checks that a token is bound to its nonce and its time span, and that the second factor applies
// to this form as well.
TEST_F(RestLogin, TokenForm)
{
    uint64_t now_s = wall_ms() / 1000;
    // The hash covers the parts joined without separators. For nonce n1, start 1000 and validity
    // 60 it is the MD5 of "40webpwn1100060", and the value reads "40 <hash> true n1 1000 60".
    auto token = [&](const std::string& nonce, uint64_t start, int validity) {
        std::string s = std::to_string(start), v = std::to_string(validity);
        return "40 " + md5("40webpw" + nonce + s + v) + " true " + nonce + " " + s + " " + v;
    };
    connection& c = client();
    EXPECT_EQ(auth(c, token("n1", now_s - 10, 60)).body.size(), 22u);
    connection& replay = client();
    EXPECT_EQ(auth(replay, token("n1", now_s - 10, 60)).body, "\"\"") << "a token serves once";
    // The new nonce rules out the replay check as the cause. The token ended at now - 100 + 60, 40
    // s ago; the first one, at now - 10 + 60, had 50 s left.
    EXPECT_EQ(auth(replay, token("n2", now_s - 100, 60)).body, "\"\"") << "expired";
    ctrl_write_setting(SETTING_TWO_STEP_AUTH, str_from_cstr("email"));
    EXPECT_EQ(auth(replay, token("n3", now_s, 60)).body, "\"\"") << "no method list: the code is missing";
}

// Covers the document without a session, the longer one of a logged-in user, and which
// administrator may switch what.
TEST_F(RestLogin, SessionDocumentsAndSwitches)
{
    // Over plain HTTP with an https address of the domain: "secure" 443.
    set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
    ctrl_write_setting(SETTING_HTTP_TLS_WEB, str_from_cstr("true"));
    connection& none = client();
    rest_reply page = request(none, "GET", "/rest/system/session");
    // Compares the whole text, so both the members and their order are fixed for a client without
    // a session.
    EXPECT_EQ(page.body, "{\"lang\":\"en\",\"secure\":\"443\",\"app_store_link\":\"\",\"app_store_link2\":\"\","
                         "\"pwreset\":false,\"twostep\":\"\"}");
    // Marking the connection as TLS must empty "secure", as the client is already on the encrypted
    // port and needs no redirect.
    none.tls = 1;
    none.tls_outside = 1; // the bench reads the bytes in the clear
    EXPECT_NE(request(none, "GET", "/rest/system/session").body.find("\"secure\":\"\""), std::string::npos);
    ctrl_write_setting(SETTING_EMAIL_SMTP, str_from_cstr("mail.example"));
    EXPECT_NE(request(none, "GET", "/rest/system/session").body.find("\"pwreset\":true"), std::string::npos);

    connection& user = client();
    auth(user, "40 " + md5("webpw"));
    json_value doc;
    std::string body = request(user, "GET", "/rest/system/session").body;
    ASSERT_TRUE(json_text_is_valid(from_std(body))) << body;
    static const char* const order[] = {
        "lang", "secure", "type", "version", "superadmin", "password_policy", "pinlength", "allow_empty_passwords",
        "code_rec", "edit", "cuser", "cdomain", "luser", "ldomain", "country", "area", "os", "standby",
        "cdav_scope", "cdav_clientid", "cdav_redirect", "crm_public", "zoho_client_id", "google_clientid",
        "duration", "branding", "maxring", "emergency", "pwreset", "twostep",
    };
    // Each search starts where the previous key was found, so a key in the wrong place fails
    // although it is present. Extra keys in between are not noticed.
    size_t at = 0;
    for (const char* k : order) {
        SCOPED_TRACE(k);
        size_t found = body.find("\"" + std::string(k) + "\":", at);
        ASSERT_NE(found, std::string::npos) << body;
        at = found;
    }
    EXPECT_NE(body.find("\"type\":\"user\",\"version\":\""), std::string::npos);
    EXPECT_NE(body.find("\"pinlength\":4,"), std::string::npos);
    EXPECT_NE(body.find("\"cuser\":\"40\",\"cdomain\":\"pbx.example\",\"luser\":\"40\""), std::string::npos);
    EXPECT_NE(body.find("\"duration\":3600,"), std::string::npos);
    EXPECT_NE(body.find("\"cdav_redirect\":\"urn:ietf:wg:oauth:2.0:oob\""), std::string::npos);
    // No CardDAV client registration is built in.
    EXPECT_NE(body.find("\"cdav_clientid\":\"\","), std::string::npos);

    // Switches: "id" for administrators of the connection's domain only.
    connection& dom = client();
    auth(dom, "dom@pbx.example " + md5("dompw"));
    // The value is an alias; the session keeps the account's id, as the next check shows.
    EXPECT_EQ(post(dom, "{\"name\":\"id\",\"value\":\"40\"}").body, "true");
    EXPECT_EQ(to_std(session_variable(find_http_session(dom), str_from_cstr("id"))), std::to_string(ext));
    EXPECT_EQ(post(dom, "{\"name\":\"id\",\"value\":\"99\"}").body, "false");
    // Alias 41 does exist in the other domain, so the refusal below comes from the administrator's
    // own domain and not from an unknown name.
    dom.domain_id = other;
    EXPECT_EQ(post(dom, "{\"name\":\"id\",\"value\":\"41\"}").body, "false") << "another domain's account";
    EXPECT_EQ(post(dom, "{\"name\":\"domain\",\"value\":\"other.example\"}").body, "false");
    EXPECT_EQ(post(dom, "{\"name\":\"lang\",\"value\":\"de\"}").body, "true");
    // "domain" for system administrators; a hidden domain for the super one.
    set(domains, other, domains_visible, str_from_cstr("false"), false, false);
    connection& sys = client();
    auth(sys, "Sys " + md5("syspw"));
    // The same request succeeds for the super administrator below; being hidden is what stops the
    // system administrator.
    EXPECT_EQ(post(sys, "{\"name\":\"domain\",\"value\":\"other.example\"}").body, "false");
    EXPECT_EQ(post(sys, "{\"name\":\"domain\",\"value\":\"pbx.example\"}").body, "true");
    EXPECT_EQ(sys.domain_id, domain);
    EXPECT_EQ(post(sys, "{\"name\":\"domain\",\"value\":\"pbx.example\"}").body, "false") << "already selected";
    connection& super = client();
    auth(super, "admin " + md5("adminpw"));
    EXPECT_EQ(post(super, "{\"name\":\"domain\",\"value\":\"other.example\"}").body, "true");
    // An empty name leaves the selected domain, and the connection goes back to domain 0.
    EXPECT_EQ(post(super, "{\"name\":\"domain\",\"value\":\"\"}").body, "true");
    EXPECT_EQ(super.domain_id, 0);
}

// A "session" member turns "auth" into the app form: the answer is an object with the session and
// counters instead of the bare id, and refusals are answered with false.
TEST_F(RestLogin, AppSessionInformation)
{
    ctrl_write_setting(SETTING_APP_ICON, str_from_cstr("icon.png"));
    connection& c = client();
    auth(c, "40 " + md5("webpw"));
    std::string id = to_std(c.session_id);
    // Counted after the first login, so that login's own history row is part of the baseline.
    int rows_before = paged_table_size(weblogin);
    // A known id of that account: kept, no cookie, no new history row.
    connection& app = client();
    rest_reply kept = auth(app, "40@pbx.example " + md5("webpw"), ",\"session\":\"" + id + "\"");
    EXPECT_EQ(kept.header("Set-Cookie"), "(none)");
    EXPECT_NE(kept.body.find("\"session\":\"" + id + "\""), std::string::npos) << kept.body;
    EXPECT_EQ(paged_table_size(weblogin), rows_before);
    EXPECT_EQ(kept.body.rfind("{\"missed\":0,\"missedspan\":86400,\"messages\":0,\"chats\":0,\"sms\":false,", 0), 0u)
        << kept.body;
    const std::string tail = ",\"emergency\":\"\",\"branding\":\"icon.png\"}";
    EXPECT_EQ(kept.body.substr(kept.body.size() - tail.size()), tail);
    // An unknown id: a new session, its cookie, a history row.
    connection& woken = client();
    headers(woken, "User-Agent: app\r\n");
    // The id has the right length and alphabet but names no session. The login must create a new
    // id and not adopt the one the client sent.
    rest_reply renewed = auth(woken, "40@pbx.example " + md5("webpw"), ",\"session\":\"expiredsession000000\"");
    EXPECT_NE(renewed.header("Set-Cookie"), "(none)");
    EXPECT_NE(to_std(woken.session_id), "expiredsession000000");
    EXPECT_EQ(paged_table_size(weblogin), rows_before + 1);
    // Another account's id is not handed over.
    connection& other_app = client();
    // The credentials of 41 are right, so the login succeeds, but the session belongs to 40 and a
    // new one is made.
    rest_reply foreign = auth(other_app, "41@other.example " + md5("otherpw"), ",\"session\":\"" + id + "\"");
    EXPECT_NE(to_std(other_app.session_id), id);
    EXPECT_NE(foreign.header("Set-Cookie"), "(none)");
    // Refusals.
    set_account_setting(ext, str_from_cstr("use_app"), str_from_cstr("false"));
    // The id "x" is unknown, which alone would only bring a new session as above; the false
    // therefore comes from "use_app".
    EXPECT_EQ(auth(app, "40@pbx.example " + md5("webpw"), ",\"session\":\"x\"").body, "false");
    set_account_setting(ext, str_from_cstr("use_app"), str());
    // The app form does not fall back to the Host's domain as the plain login does; the user must
    // be a full address with a single '@'.
    EXPECT_EQ(auth(app, "40 " + md5("webpw"), ",\"session\":\"x\"").body, "false") << "no domain";
    EXPECT_EQ(auth(app, "40@pbx.example@x " + md5("webpw"), ",\"session\":\"x\"").body, "false");
    // Sends a session id that was accepted before, to show that knowing a live session does not
    // replace the second factor.
    ctrl_write_setting(SETTING_TWO_STEP_AUTH, str_from_cstr("email"));
    EXPECT_EQ(auth(app, "40@pbx.example " + md5("webpw"), ",\"session\":\"" + id + "\"").body, "false")
        << "the second factor is asked here too";
}

} // namespace
