// The four web logins of the running daemon on a copy of the one-domain
// fixture with "admins" rows (a system administrator, one with an empty
// password, a domain administrator, one whose domain row is missing),
// extensions with web passwords and a "+1" alias. The daemon starts with
// pw_pass empty, so it makes the first administrator's password. curl is
// the client (from 127.0.0.2 and 127.0.0.3 with --interface, since
// 127.0.0.1 passes every address filter); the test routes of
// TELSRVD_TEST_ROUTES=1 make login-pending sessions, change settings and
// report a session's level, the slowdown seconds, the failures counted
// and the access-list entries, so each row checks its penalty and its
// 5-second hold without timing anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

// What follows the id in the session cookie of a login over plain HTTP.
const std::string session_cookie_flags = "; Path=/; HttpOnly; SameSite=Lax";

// Returns the value of one header from a raw reply, or "" when it isn't there, so a missing header
// and an empty one look the same to the caller. The name must match in case.
std::string header_line(const std::string& reply, const std::string& name)
{
    // The leading newline ties the match to the start of a line, so a name that is only the tail
    // of a longer header doesn't match.
    size_t at = reply.find("\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    // Skips the newline, the name, the colon and the space: for "Location" that is 8 + 3 = 11
    // characters, which lands on the first character of the value.
    at += name.size() + 3;
    return reply.substr(at, reply.find_first_of("\r\n", at) - at);
}

// Picks the value out of "key=value" words parted by spaces: from "level=3 lifetime=60" the key
// "level" gives "3". A missing key gives "". The first place where the key and "=" occur wins,
// even inside a longer key.
std::string word_after(const std::string& text, const std::string& key)
{
    size_t at = text.find(key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 1;
    // For the last word find() returns npos; the count is then huge and substr cuts it at the end
    // of the text.
    return text.substr(at, text.find(' ', at) - at);
}

// A snapshot of what the daemon reports for one session and one address. The counts carry over
// from one login to the next, so the tests take a snapshot before and after and compare the
// difference. The level stays text because "none", for a session that doesn't exist, is an answer
// too.
struct state {
    std::string level;
    long lifetime = 0;
    long slowdown = 0;
    long weight = 0;     // of the penalties counted against the address asked for
    long sessions = 0;
    std::string acl;
};

// All tests share one daemon, its data directory and its counts for each address. A test must
// therefore not expect counts to start at zero, and must put back any setting that it changes.
class WebLogin : public ::testing::Test {
protected:
    // Writes the rows before the daemon starts. Each index.txt written here holds one more than
    // the highest row number beside it, such as 5 after rows 1 to 4 or 102 after row 101.
    static void SetUpTestSuite()
    {
        web = new web_daemon("web_login");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/pbxwebai' '" + dir + "/admins'"));
        std::ofstream(dir + "/pbxwebai/welcome.htm") << "<html>welcome page</html>";
        put_row(dir + "/admins/1.xml", "<name>sysop</name><password>sysoppw</password>");
        put_row(dir + "/admins/2.xml", "<name>nopass</name><password></password>");
        put_row(dir + "/admins/3.xml", "<name>dadmin</name><domain>1</domain><password>dompw</password>");
        // The domain 7 named here gets an alias below but no row of its own, so "ghost.example"
        // can be resolved while the domain behind it is missing.
        put_row(dir + "/admins/4.xml", "<name>gadmin</name><domain>7</domain><password>ghostpw</password>");
        std::ofstream(dir + "/admins/index.txt") << "5";
        put_row(dir + "/domain_alias/3.xml", "<domain>7</domain><name>ghost.example</name>");
        std::ofstream(dir + "/domain_alias/index.txt") << "4";
        // The alias for the matrix row that logs in with "(555) 123-4": stripped to its digits
        // that is 5551234, and with "+1" in front it is this name, which belongs to user 1.
        put_row(dir + "/user_alias/101.xml", "<domain>1</domain><name>+15551234</name><type>acc</type><user>1</user>");
        std::ofstream(dir + "/user_alias/index.txt") << "102";
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>webpw100</web_pass>"));
        ASSERT_TRUE(add_columns(dir + "/extensions/2.xml", "<web_pass>webpw101</web_pass><use_web>false</use_web>"));
        ASSERT_TRUE(web->start({ { "http_content", "plain" }, { "pw_adr", "127.0.0.2" } })) << web->log_text();
        // Can be read only after the start, since the daemon writes the file then. The line end is
        // dropped because the password goes into forms and URLs and its length is checked.
        admin_password = read_file(dir + "/admin-password.txt");
        if (!admin_password.empty() && admin_password.back() == '\n')
            admin_password.pop_back();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
    }
    static std::string log_text() { return web->log_text(); }
    static bool logged(const std::string& line) { return web->logged_within(line); }
    static std::string url(const std::string& path) { return web->url(path); }
    // curl's head and body of one request.
    static std::string curl(const std::string& args)
    {
        // "-D -" sends the headers to standard output ahead of the body, so one string holds both
        // for header_line and body_of.
        return run("timeout 60 curl -s -D - " + args + " 2>&1");
    }
    // Cuts at the first blank line, which ends the headers. A reply without one gives "", just
    // like an empty body.
    static std::string body_of(const std::string& reply)
    {
        size_t at = reply.find("\r\n\r\n");
        return at == std::string::npos ? "" : reply.substr(at + 4);
    }
    // Asks from the default local address, while "from" only names the address whose counts are
    // wanted, so reading the state is no login try by that address. With an id such as "none" just
    // the address's figures are of use.
    static state state_of(const std::string& id, const std::string& from = "127.0.0.1")
    {
        std::string text = run("timeout 60 curl -s " + url("/test/state?session=" + id + "&from=" + from));
        state s;
        s.level = word_after(text, "level");
        // A word missing from the answer comes back as "", which atol turns into 0.
        s.lifetime = atol(word_after(text, "lifetime").c_str());
        s.slowdown = atol(word_after(text, "slowdown").c_str());
        s.weight = atol(word_after(text, "weight").c_str());
        s.sessions = atol(word_after(text, "sessions").c_str());
        // The access list is taken to the end of the text and not to the next space, since its
        // entries can hold spaces, as in "HTTP admin".
        s.acl = text.substr(text.find("acl=") + 4);
        return s;
    }
    // Makes a session at level 4, the state before a login, and returns its id. There is no "-D -"
    // here, so the output is the id alone; callers check its 20 characters.
    static std::string pending_session()
    {
        return run("timeout 60 curl -s " + url("/test/session?origin=&level=4"));
    }
    // Changes a setting in the running daemon, where it stays for the tests that follow. Name and
    // value go into the query as they are, so they must need no URL encoding.
    static void set_system(const std::string& name, const std::string& value)
    {
        run("timeout 60 curl -s " + url("/test/setting?" + name + "=" + value));
    }

    static web_daemon* web;
    static std::string dir;
    static std::string admin_password;
};

web_daemon* WebLogin::web = nullptr;
std::string WebLogin::dir;
std::string WebLogin::admin_password;

TEST_F(WebLogin, AFreshStartWritesTheAdministratorPasswordOnce)
{
    ASSERT_EQ(admin_password.size(), 16u) << log_text();
    struct stat st;
    ASSERT_EQ(stat((dir + "/admin-password.txt").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(logged("Administrator password written to admin-password.txt"));
    EXPECT_EQ(log_text().find(admin_password), std::string::npos) << "the password is never logged";
    // The settings keep its MD5 only.
    std::string settings = read_file(dir + "/pbx.xml");
    // Looks for the plain text only; that the stored MD5 works is shown by the REST login test.
    EXPECT_EQ(settings.find(admin_password), std::string::npos);
}

// The REST login takes the first-start password too: stage 1 compares the
// MD5 that the settings keep, and an empty password never logs in.
TEST_F(WebLogin, TheFirstStartPasswordLogsInOverRest)
{
    ASSERT_EQ(admin_password.size(), 16u) << log_text();
    // Returns the JSON body: a quoted session id when the login passes, an empty quoted string
    // when it is refused. The source address is the one that pw_adr lets in.
    auto login = [](const std::string& value) {
        return body_of(curl("--interface 127.0.0.2 -X POST -H 'Content-Type: application/json' --data '"
                            "{\"name\":\"auth\",\"value\":\"" + value + "\"}' " + url("/rest/system/session")));
    };
    // printf adds no line end, which would change the hash. md5sum prints the file name after the
    // 32 hex digits, so only those are kept.
    std::string md5 = run("printf '%s' '" + admin_password + "' | md5sum").substr(0, 32);
    EXPECT_TRUE(std::regex_match(login("admin " + md5), std::regex("\"[0-9a-z]{20}\""))) << log_text();
    EXPECT_EQ(login("admin "), "\"\"");
    // The hash of an empty password is well formed, so it has to be refused separately from the
    // missing hash above.
    EXPECT_EQ(login("admin " + run("printf '' | md5sum").substr(0, 32)), "\"\"");
}

// Runs each row as one login from its own address with a fresh pending session, then checks the
// reply, the old session, the new one and the address's counts.
TEST_F(WebLogin, TheLoginPageMatrix)
{
    struct row {
        const char* what;
        const char* from;
        std::string form;
        const char* level;         // the session's level after; "4" refused
        const char* location;      // of the redirect; "" none
        const char* acl_comment;   // an entry that must be there; "" none
        const char* logged;        // a log line; "" none
    };
    const std::string pw = admin_password;
    const row rows[] = {
        { "settings administrator, pw_adr allows", "127.0.0.2",
          "login_account=admin&login_password=" + pw + "&login=1&reg_link=reg_status.htm", "0", "reg_status.htm",
          "HTTP admin", "Administrator logged in from IP address 127.0.0.2" },
        { "settings administrator, pw_adr refuses", "127.0.0.3", "login_account=admin&login_password=" + pw, "4", "", "", "" },
        { "settings administrator, empty password", "127.0.0.2", "login_account=admin&login_password=", "4", "", "", "" },
        { "admins row", "127.0.0.2", "login_account=sysop&login_password=sysoppw", "1", "reg_index.htm",
          "HTTP sysop", "Administrator sysop logged in from 127.0.0.2" },
        { "admins row with an empty password", "127.0.0.2", "login_account=nopass&login_password=", "4", "", "", "" },
        { "domain administrator", "127.0.0.3", "login_account=dadmin@localhost&login_password=dompw", "2",
          "dom_index.htm", "HTTP dadmin", "" },
        { "domain administrator, wrong password", "127.0.0.3", "login_account=dadmin@localhost&login_password=x", "4",
          "", "", "Login attempt with wrong password from IP address 127.0.0.3" },
        { "domain administrator without domain row", "127.0.0.3",
          "login_account=gadmin@ghost.example&login_password=ghostpw", "4", "", "",
          "Login attempt for gadmin@ghost.example on domain that does not exist" },
        { "user", "127.0.0.3", "login_account=100@localhost&login_password=webpw100", "3", "usr_index.htm",
          "HTTP 100@localhost", "" },
        { "user by name alone", "127.0.0.3", "login_account=100&login_password=webpw100", "3", "usr_index.htm", "", "" },
        { "user with use_web false", "127.0.0.3", "login_account=101&login_password=webpw101", "4", "", "", "" },
        { "user by login_extension and +1", "127.0.0.3",
          "login_account=(555)%20123-4&login_extension=100&login_password=webpw100", "3", "usr_index.htm", "", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // An accepted login ends the session it came with, so no id can serve two rows.
        std::string id = pending_session();
        ASSERT_EQ(id.size(), 20u) << id;
        state before = state_of(id, r.from);
        std::string reply = curl("--interface " + std::string(r.from) + " -H 'Cookie: session=" + id + "' --data '" +
                                 r.form + "' " + url("/login.htm"));
        // Looks up the old id again: after an accepted login it must be unknown, after a refused
        // one still pending.
        state after_old = state_of(id, r.from);
        bool accepted = std::string(r.level) != "4";
        if (accepted) {
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 302") << reply;
            EXPECT_EQ(header_line(reply, "Location"), r.location);
            std::string cookie = header_line(reply, "Set-Cookie");
            // "session=" and a new id, with the flags of a cookie over HTTP.
            ASSERT_EQ(cookie.size(), 28u + session_cookie_flags.size()) << reply;
            EXPECT_EQ(cookie.substr(28), session_cookie_flags);
            // "session=" takes 8 characters and the id 20, which is why the flags start at 28.
            std::string fresh = cookie.substr(8, 20);
            // The id must change at login, or anyone who knew the pending id would hold the
            // logged-in session.
            EXPECT_NE(fresh, id);
            EXPECT_EQ(after_old.level, "none") << "the id held before the login is gone";
            state after = state_of(fresh, r.from);
            EXPECT_EQ(after.level, r.level);
            EXPECT_EQ(after.slowdown - before.slowdown, 1) << "the redirect's second only";
            // A login that passes clears the address's count.
            EXPECT_EQ(after.weight, 0);
            // The closing quote in the search makes the whole end of the comment match, so "HTTP
            // sysop" can't be satisfied by a longer name.
            if (*r.acl_comment != 0) {
                EXPECT_NE(after.acl.find(std::string("\"comment\":\"") + r.acl_comment + "\""), std::string::npos)
                    << after.acl;
            }
        } else {
            // A refused form login is not an HTTP error: the welcome page comes back with status
            // 200, so the status alone doesn't tell a refusal.
            EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 Ok") << reply;
            EXPECT_EQ(body_of(reply), "<html>welcome page</html>");
            EXPECT_EQ(header_line(reply, "Set-Cookie"), "");
            EXPECT_EQ(after_old.level, "4");
            EXPECT_EQ(after_old.slowdown - before.slowdown, 5);
            EXPECT_EQ(after_old.weight - before.weight, 16) << "one whole failed attempt";
        }
        // An empty text means that the row makes no check of the log, not that the log must stay
        // silent.
        if (*r.logged != 0) {
            EXPECT_TRUE(logged(r.logged)) << r.logged;
        }
    }
    // The long-lived session of "login_cookie".
    std::string id = pending_session();
    std::string reply = curl("--interface 127.0.0.3 -H 'Cookie: session=" + id +
                             "' --data 'login_account=100&login_password=webpw100&login_cookie=true' " + url("/login.htm"));
    // 2592000 seconds are 30 days of 86400 seconds.
    EXPECT_EQ(state_of(header_line(reply, "Set-Cookie").substr(8, 20)).lifetime, 2592000);
    // With a second factor asked for, the page logs no user in.
    set_system("two_step_auth", "email");
    id = pending_session();
    reply = curl("--interface 127.0.0.3 -H 'Cookie: session=" + id + "' --data 'login_account=100&login_password=webpw100' " +
                 url("/login.htm"));
    // The password is right here, so only the second factor keeps the session at level 4.
    EXPECT_EQ(state_of(id).level, "4") << reply;
    // The daemon is shared, so the setting is emptied again for the tests after this one.
    set_system("two_step_auth", "");
    // No form value reached the log.
    for (const char* secret : { "webpw100", "sysoppw", "dompw", "ghostpw" })
        EXPECT_EQ(log_text().find(secret), std::string::npos) << secret;
    EXPECT_EQ(log_text().find(admin_password), std::string::npos);
}

TEST_F(WebLogin, TheParameterLoginSetsTheSessionCookie)
{
    // No session exists yet; the id "none" serves to read the address's counts.
    state before = state_of("none", "127.0.0.2");
    std::string reply = curl("--interface 127.0.0.2 " + url("/welcome.htm?page=welcome.htm&username=sysop&password=sysoppw"));
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 Ok") << reply;
    std::string cookie = header_line(reply, "Set-Cookie");
    ASSERT_EQ(cookie.size(), 28u + session_cookie_flags.size()) << reply;
    EXPECT_EQ(cookie.substr(0, 8), "session=");
    EXPECT_EQ(cookie.substr(28), session_cookie_flags);
    state s = state_of(cookie.substr(8, 20), "127.0.0.2");
    EXPECT_EQ(s.level, "1");
    EXPECT_NE(s.acl.find("\"comment\":\"HTTP sysop\""), std::string::npos);
    // This login answers with the page itself, so the one second that the form login's redirect
    // adds must not appear.
    EXPECT_EQ(s.slowdown, before.slowdown);
    // Refused: the page without a cookie, after the penalty and the hold.
    reply = curl("--interface 127.0.0.2 " + url("/welcome.htm?page=welcome.htm&username=sysop&password=x"));
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 Ok") << reply;
    EXPECT_EQ(header_line(reply, "Set-Cookie"), "");
    state after = state_of("none", "127.0.0.2");
    // Measured from the snapshot between the two requests, so it covers the refused one alone.
    EXPECT_EQ(after.slowdown - s.slowdown, 5);
    EXPECT_EQ(after.weight - s.weight, 16);
}

TEST_F(WebLogin, TheOneRequestLoginLivesForItsPage)
{
    // Taken before the first request, since the session count must be back at this number after
    // both logins.
    state before = state_of("none");
    std::string by_header = curl("-u 100:webpw100 " + url("/welcome.htm?auth=basic"));
    EXPECT_EQ(by_header.substr(0, 15), "HTTP/1.1 200 Ok") << by_header;
    EXPECT_EQ(body_of(by_header), "<html>welcome page</html>");
    EXPECT_EQ(header_line(by_header, "Set-Cookie"), "");
    // "MTAwOndlYnB3MTAw" is base64 of "100:webpw100".
    std::string by_parameter = curl(url("/welcome.htm?auth=BASIC&authorization=MTAwOndlYnB3MTAw"));
    EXPECT_EQ(by_parameter.substr(0, 15), "HTTP/1.1 200 Ok") << by_parameter;
    EXPECT_EQ(state_of("none").sessions, before.sessions) << "neither session is left behind";
    // A setting the user may not change is refused and logged.
    curl("-u 100:webpw100 " + url("/welcome.htm?auth=basic&name=credit&value=999"));
    EXPECT_TRUE(logged("Login: setting credit is not the user's to change, ignored"));
    std::string refused = curl("-u 100:wrong " + url("/welcome.htm?auth=basic"));
    // Unlike the form login, a refusal here is a 401 with a challenge, which makes a browser ask
    // for the credentials.
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 401") << refused;
    EXPECT_EQ(header_line(refused, "WWW-Authenticate"), "Basic realm=\"Orvik PBX\"");
    state after = state_of("none");
    EXPECT_EQ(after.weight - before.weight, 16);
    // The difference spans all four requests of the test, so it also shows that the three accepted
    // ones added no slowdown.
    EXPECT_EQ(after.slowdown - before.slowdown, 5);
}

TEST_F(WebLogin, TheUploadWithCredentials)
{
    state before = state_of("none", "127.0.0.2");
    std::string accepted = curl("--interface 127.0.0.2 --data x=1 " + url("/post.htm?user=admin&pass=" + admin_password + "&file=x.htm"));
    // The post got through: the form dispatcher answers with the page named.
    EXPECT_NE(accepted.find("File x.htm not found"), std::string::npos) << accepted;
    state s = state_of("none", "127.0.0.2");
    EXPECT_NE(s.acl.find("\"comment\":\"HTTP post.htm\""), std::string::npos);
    // The credentials cover this one post, so no session may remain after it.
    EXPECT_EQ(s.sessions, before.sessions);
    std::string refused = curl("--interface 127.0.0.2 --data x=1 " + url("/post.htm?user=admin&pass=wrong&file=x.htm"));
    EXPECT_EQ(refused.substr(0, 22), "HTTP/1.1 404 Not Found") << refused;
    // The help text is matched letter for letter, with its quotes as the HTML entities that the
    // page sends.
    EXPECT_NE(refused.find("Please use parameters &quot;user&quot;, &quot;pass&quot; and &quot;file&quot; to provide "
                           "credentals and to specify which file to fetch"),
              std::string::npos)
        << refused;
    state after = state_of("none", "127.0.0.2");
    // Compared with the state after the accepted post, so only the wrong password is counted.
    EXPECT_EQ(after.slowdown - s.slowdown, 5);
    EXPECT_EQ(after.weight - s.weight, 16);
}

} // namespace
