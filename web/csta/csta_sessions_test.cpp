/*
 * Exercises a CSTA application session from login to its end by timer, stop request or closed
 * connection, together with the monitor rows that hang on it. Logins take one of two paths:
 * start_with calls the login function directly, so a test can choose the peer address, while login
 * and ask send framed requests through a loopback connection. Results are read back from the
 * answer XML, the HTTP session lookup, the rows of csta_session_table and the log. Time moves only
 * when a test advances the virtual clock, so expiry is checked to the second.
 */
#include "web/csta/csta_sessions.h"

#include <regex>

#include "csta_test_util.h"
#include "core/ip_address.h"
#include "formats/xml.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

using namespace csta_test;

namespace {

class CstaSessions : public CstaTest {
protected:
    void SetUp() override
    {
        CstaTest::SetUp();
        // Saved after the base SetUp, so TearDown puts back whatever the base left there, and
        // before the next line overwrites one of the hooks.
        saved_hooks = connection_hooks;
        connection_hooks.csta_remove_session = csta_remove_session;
        account_id = extension("100", "secret");
        set(domains, domain, domains_csta_username, S("cti"), false, false);
        set(domains, domain, domains_csta_password, S("ctipass"), false, false);
    }
    void TearDown() override
    {
        // Undone in reverse order: the base TearDown runs with the hooks its own SetUp left
        // behind.
        connection_hooks = saved_hooks;
        CstaTest::TearDown();
    }
    // The login run directly with a peer address of the test's choice.
    parsed_frame start_with(const std::string& xml, const char* peer, std::string& session_id)
    {
        // session_id goes in and out. The login receives the caller's value and the result is
        // written back, so a test that logs in twice with one variable clears it in between to
        // start from an empty id.
        xml_node root;
        xml_parse(root, from_std(xml), XML_DOCUMENT);
        int status = 200;
        str error, answer, id = from_std(session_id);
        // The explicit length 8 is needed because the string starts with zero bytes and would
        // otherwise be empty. Four header bytes come first, then the invoke id "ab#Z" at offset 4,
        // the same place where frames() cuts it out of the answer. The 7 comes back as the session
        // variable "tcp_socket".
        csta_start_application_session(from_std(std::string("\0\0\0\0ab#Z", 8)), root.text, status, error, answer,
                                       id, 7, parse_ip_address(S(peer)));
        session_id = to_std(id);
        // An error text has to come with status 500. Without one the status is not checked.
        if (!string_is_empty(error)) {
            EXPECT_EQ(status, 500);
        }
        // The login must answer with exactly one frame. EXPECT_EQ does not stop the test, so the
        // return below still guards against an empty vector.
        std::vector<parsed_frame> got = frames(to_std(answer));
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? parsed_frame() : got[0];
    }
    int monitor_rows(const std::string& id)
    {
        return count(csta_session_table, csta_session_i.name, from_std(id));
    }
    // Stores the account number as text, the form in which csta_monitor_rows finds it. Repeating
    // the same pair makes another row, which TimerEndsTheSessionWithItsMonitors uses to get three
    // monitors on one session.
    void add_monitor(const std::string& id, int account)
    {
        int row = create_row(csta_session_table, false);
        set(csta_session_table, row, csta_session_i, from_std(id), false, false);
        set(csta_session_table, row, csta_session_u, str_from_int(account), false, false);
    }
    int account_id = 0;
    connection_services saved_hooks{};
};

} // namespace

// Runs each row as a login of its own. A requested 600 seconds is cut to 60, a missing duration
// gives 60, and an unreadable "x" gives 0 but still logs in. The row with two-step "email" has the
// right password and is refused all the same.
TEST_F(CstaSessions, LoginMatrix)
{
    static const struct {
        const char* user;
        const char* password;
        const char* domain;
        const char* duration; // "-": not given
        const char* peer;
        const char* setting_two_step;
        int want_seconds;     // -1: refused
        const char* log;      // the line that must be there ("" none)
    } rows[] = {
        { "100", "secret", "pbx.example", "30", "127.0.0.1", "", 30, "" },
        { "100", "secret", "pbx.example", "600", "127.0.0.1", "", 60, "" },
        { "100", "secret", "pbx.example", "-", "127.0.0.1", "", 60, "" },
        { "100", "secret", "pbx.example", "x", "127.0.0.1", "", 0, "" },
        { "100@pbx.example", "secret", "", "-", "127.0.0.1", "", 60, "" },
        // An unknown domain name falls back to the one aliased localhost.
        { "100", "secret", "elsewhere", "-", "127.0.0.1", "", 60, "" },
        { "100", "wrong", "pbx.example", "-", "127.0.0.1", "", -1,
          "StartApplicationSession Request failed for user 100@pbx.example" },
        { "100", "", "pbx.example", "-", "127.0.0.1", "", -1,
          "StartApplicationSession Request failed for user 100@pbx.example" },
        { "100", "secret", "pbx.example", "-", "127.0.0.1", "email", -1,
          "StartApplicationSession Request failed for user 100@pbx.example" },
        { "cti", "ctipass", "pbx.example", "-", "127.0.0.2", "", 60, "" },
        { "cti", "bad", "pbx.example", "-", "127.0.0.1", "", -1,
          "StartApplicationSession Request failed for cti@pbx.example (incorrect password)" },
        { "nobody", "ctipass", "pbx.example", "-", "127.0.0.1", "", -1,
          "StartApplicationSession Request failed for nobody@pbx.example (not found)" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.user) + "/" + r.password + "/" + r.duration + "/" + r.setting_two_step);
        // Cleared for each row, since several rows expect the same text and an older line would
        // satisfy the check.
        clear_log();
        ctrl_write_setting(SETTING_TWO_STEP_AUTH, S(r.setting_two_step));
        std::string id;
        // "-" becomes an empty duration, for which login_xml leaves the element out. That is a
        // different case from an element whose text is no number.
        std::string duration = std::string(r.duration) == "-" ? "" : r.duration;
        std::string xml = login_xml(r.user, r.password, r.domain);
        if (!duration.empty() || std::string(r.duration) == "x")
            xml = login_xml(r.user, r.password, r.domain, r.duration);
        parsed_frame f = start_with(xml, r.peer, id);
        EXPECT_EQ(f.invoke_id, "ab#Z");
        // Whatever the reason for a refusal, the client sees the same error name. Only the log
        // tells a wrong password from an unknown user.
        if (r.want_seconds < 0) {
            EXPECT_EQ(error_name(f.xml), "serverResourcesBusy");
            EXPECT_EQ(id, "");
        } else {
            EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-z]{20}$"))) << f.xml;
            EXPECT_EQ(element_text(f.xml, "sessionID"), id);
            // login_xml asks for CSTA_NS_ED2, yet the answer names CSTA_NS_ED4: the version in the
            // answer does not follow the request.
            EXPECT_EQ(element_text(f.xml, "actualProtocolVersion"), CSTA_NS_ED4);
            EXPECT_EQ(element_text(f.xml, "actualSessionDuration"), std::to_string(r.want_seconds));
            EXPECT_NE(find_http_session_by_id(from_std(id)), nullptr);
        }
        // An empty text means the row makes no claim about the log, not that nothing may be
        // logged.
        if (r.log[0] != 0) {
            EXPECT_TRUE(was_logged(r.log));
        }
    }
    ctrl_write_setting(SETTING_TWO_STEP_AUTH, S(""));
}

// With an address filter set on the domain, the right password alone is not enough. The first peer
// is a loopback address, but not the one that the filter lets through, so it is refused with a
// line naming the address mismatch.
TEST_F(CstaSessions, DomainLoginNeedsAPasswordAndAnAllowedAddress)
{
    std::string id;
    set(domains, domain, domains_csta_address, S("10.0.0.0/8"), false, false);
    parsed_frame f = start_with(login_xml("cti", "ctipass", "pbx.example"), "127.0.0.2", id);
    EXPECT_EQ(error_name(f.xml), "serverResourcesBusy");
    EXPECT_TRUE(was_logged("StartApplicationSession Request failed for cti@pbx.example (address mismatch)"));
    // 127.0.0.1 always passes the filter, and 10.x is inside it.
    f = start_with(login_xml("cti", "ctipass", "pbx.example"), "127.0.0.1", id);
    EXPECT_EQ(error_name(f.xml), "");
    // The login before succeeded and left its id here. Clearing it makes the next one start a
    // session of its own.
    id.clear();
    f = start_with(login_xml("cti", "ctipass", "pbx.example"), "10.2.3.4", id);
    ASSERT_EQ(error_name(f.xml), "");
    http_session* s = find_http_session_by_id(from_std(id));
    ASSERT_NE(s, nullptr);
    // A domain login has no account.
    EXPECT_EQ(to_std(session_variable(*s, S("user"))), "");
    EXPECT_EQ(to_std(session_variable(*s, S("domain"))), std::to_string(domain));
    // These two values come from the test's side: 7 is the number start_with passes, and "test" is
    // the applicationID that login_xml writes.
    EXPECT_EQ(to_std(session_variable(*s, S("tcp_socket"))), "7");
    EXPECT_EQ(to_std(session_variable(*s, S("appid"))), "test");
    EXPECT_EQ(s->level, SESSION_USER);

    // Without a stored password nothing logs in, not even an empty one.
    set(domains, domain, domains_csta_password, S(""), false, false);
    // The posted password now equals the stored one, both empty. A plain comparison would let this
    // login in.
    id.clear();
    f = start_with(login_xml("cti", "", "pbx.example"), "127.0.0.1", id);
    EXPECT_EQ(error_name(f.xml), "serverResourcesBusy");
}

TEST_F(CstaSessions, AccountLoginAttributesAndLogLine)
{
    std::string id;
    clear_log();
    // The id "ab#Z" from start_with must appear in the log as 61, 62, 23 and 5a, run together.
    parsed_frame f = start_with(login_xml("100", "secret", "pbx.example", "30"), "127.0.0.1", id);
    ASSERT_EQ(error_name(f.xml), "");
    // The invoke id prints two hex digits per character.
    EXPECT_TRUE(was_logged("StartApplicationSession Request from 100@pbx.example, App id=test, "
                           "invoke id=6162235a, timeout=30"));
    http_session* s = find_http_session_by_id(from_std(id));
    ASSERT_NE(s, nullptr);
    std::string a = std::to_string(account_id);
    // All three variables name the same account after an account login, whereas a domain login
    // leaves "user" empty. The account form depends on two of them: edit_account_form edits the
    // account in "id" and compares it with "login_id" for a user session.
    for (const char* key : { "user", "id", "login_id" })
        EXPECT_EQ(to_std(session_variable(*s, S(key))), a) << key;
    EXPECT_EQ(to_std(session_variable(*s, S("login_name"))), "100@pbx.example");
    EXPECT_EQ(to_std(session_variable(*s, S("login_domain"))), std::to_string(domain));
}

TEST_F(CstaSessions, TimerEndsTheSessionWithItsMonitors)
{
    std::string id;
    start_with(login_xml("100", "secret", "pbx.example", "30"), "127.0.0.1", id);
    ASSERT_FALSE(id.empty());
    for (int i = 0; i < 3; i++)
        add_monitor(id, account_id);
    // One second short of the 30 requested, so everything must still be there. The two seconds
    // added below bring the clock to 31, past the end.
    advance_s(29);
    EXPECT_EQ(monitor_rows(id), 3);
    clear_log();
    advance_s(2);
    EXPECT_EQ(monitor_rows(id), 0);
    EXPECT_EQ(find_http_session_by_id(from_std(id)), nullptr);
    EXPECT_TRUE(was_logged("Deleted session map entry for ***"));
    EXPECT_TRUE(was_logged("Remove HTTP session ***"));
    // No line carries the id itself.
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find(id), std::string::npos) << line;

    // Gone already: both "not found" lines, nothing changes.
    clear_log();
    // A second removal of the same id must be harmless, as a session can be ended from more than
    // one side.
    csta_remove_session(from_std(id));
    EXPECT_TRUE(was_logged("Could not find session map entry for ***"));
    EXPECT_TRUE(was_logged("Invalid session id=***"));
    // A zero duration ends the session at the queue's next run.
    id.clear();
    start_with(login_xml("100", "secret", "pbx.example", "x"), "127.0.0.1", id);
    // The session exists right after the login even with zero seconds. Advancing by 0 below lets
    // the due timer run without moving the clock.
    ASSERT_NE(find_http_session_by_id(from_std(id)), nullptr);
    advance_s(0);
    EXPECT_EQ(find_http_session_by_id(from_std(id)), nullptr);
}

TEST_F(CstaSessions, ResetAndStopActOnTheConnectionsOwnSessionOnly)
{
    client k = open_client();
    std::string id = login(k, "100", "secret", "pbx.example", "30");
    ASSERT_FALSE(id.empty());
    client other = open_client();
    std::string other_id = login(other, "100", "secret", "pbx.example", "30");
    ASSERT_FALSE(other_id.empty());

    // Shortens the timer from 30 to 20 seconds, so the new time replaces the old one instead of
    // being added to it.
    parsed_frame f = ask(k, request_xml("ResetApplicationSessionTimer", "<sessionID>" + id +
                                        "</sessionID><requestedSessionDuration>20</requestedSessionDuration>"));
    EXPECT_NE(f.xml.find("<ResetApplicationSessionTimerPosResponse"), std::string::npos);
    EXPECT_EQ(element_text(f.xml, "actualSessionDuration"), "20");
    // The id belongs to a live session, but of the other connection, and is answered like one that
    // does not exist. The log shows ask's default invoke id "0001" as 30303031.
    f = ask(k, request_xml("ResetApplicationSessionTimer", "<sessionID>" + other_id + "</sessionID>"));
    EXPECT_EQ(error_name(f.xml), "invalidSessionID");
    EXPECT_TRUE(was_logged("ResetApplicationSessionTimer Request from invoke id=30303031, session id=*** not found"));

    // The reset timer now runs 20 s, the other session's 30 s still.
    advance_s(21);
    EXPECT_EQ(find_http_session_by_id(from_std(id)), nullptr);
    EXPECT_NE(find_http_session_by_id(from_std(other_id)), nullptr);

    // Stop with another connection's id answers positively and keeps it.
    id = login(k, "100", "secret");
    f = ask(k, request_xml("StopApplicationSession", "<sessionID>" + other_id + "</sessionID>"));
    EXPECT_NE(f.xml.find("<StopApplicationSessionPosResponse xmlns=\"" + std::string(CSTA_NS_APPL_SESSION) +
                         "\" xmlns:xsi=\"" + CSTA_NS_XSI + "\" />"),
              std::string::npos);
    EXPECT_NE(find_http_session_by_id(from_std(other_id)), nullptr);
    EXPECT_TRUE(was_logged("StopApplicaitonSession Request from invoke id=30303031, session id ***"));
    f = ask(k, request_xml("StopApplicationSession", "<sessionID>" + id + "</sessionID>"));
    EXPECT_EQ(find_http_session_by_id(from_std(id)), nullptr);
    // The connection keeps the stale id: the next request is refused.
    EXPECT_EQ(to_std(find_connection(k.id)->session_id), id);
    // Any ordinary request will do here. It is refused because the id kept by the connection no
    // longer leads to a session.
    f = ask(k, request_xml("GetCSTAFeatures"));
    EXPECT_EQ(error_name(f.xml), "invalidSessionID");
}

TEST_F(CstaSessions, ClosingTheConnectionEndsItsSession)
{
    client k = open_client();
    std::string id = login(k, "100", "secret");
    ASSERT_FALSE(id.empty());
    add_monitor(id, account_id);
    // The clock is not advanced after this, so the session and its monitor must go with the
    // connection itself and not by the timer.
    delete_connection(k.id);
    EXPECT_EQ(find_http_session_by_id(from_std(id)), nullptr);
    EXPECT_EQ(monitor_rows(id), 0);
}

// Checks the duration rule without a login. With a web timeout of 120 a request for 90 stands,
// while 600 against a timeout of 60 gives 60. A timeout of 0 counts as 60, and a negative request
// such as -5 passes through unchanged.
TEST_F(CstaSessions, DurationRule)
{
    static const struct {
        const char* web_timeout;
        const char* requested;
        // Tells a missing element from one with unusable text: not given yields 60, given as "x"
        // yields 0.
        bool given;
        int want;
    } rows[] = {
        { "60", "30", true, 30 }, { "60", "600", true, 60 }, { "60", "", false, 60 }, { "60", "x", true, 0 },
        { "60", "-5", true, -5 }, { "0", "", false, 60 },   { "0", "100", true, 60 }, { "120", "90", true, 90 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.web_timeout) + " " + r.requested);
        ctrl_write_setting(SETTING_WEB_TIMEOUT, S(r.web_timeout));
        EXPECT_EQ(csta_session_seconds(S(r.requested), r.given), r.want);
    }
}

// One account may have monitors in several sessions and one session may serve several accounts, so
// account 5 finds two rows although "s1" also holds a row for account 6. A row that does not exist
// yields an empty key, and an account without monitors an empty set.
TEST_F(CstaSessions, MonitorLookups)
{
    add_monitor("s1", 5);
    add_monitor("s2", 5);
    add_monitor("s1", 6);
    resultset rows = csta_monitor_rows(5);
    EXPECT_EQ(resultset_size(rows), 2u);
    int first = resultset_first(rows);
    EXPECT_EQ(to_std(csta_session_key(first)), "s1");
    EXPECT_EQ(to_std(csta_session_key(9999)), "");
    EXPECT_TRUE(resultset_empty(csta_monitor_rows(7)));
}
