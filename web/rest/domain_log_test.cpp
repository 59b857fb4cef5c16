// The domain log, the read-only lists and the billing hand-off, through
// the dispatcher against their exact texts.
#include <gtest/gtest.h>

#include "calls/presence/presence_hooks.h"
#include "calls/trunks/phone_dial_plans.h"
#include "core/phone_number.h"
#include "web/rest/domain_billing.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Sends requests through the REST dispatcher and compares status, headers and exact body texts for
// the log, syslog, agent groups, audio files, phone dial plans and billing. Recording functions
// take the place of the service hooks; they read what a test has set up and keep what they were
// handed in statics that SetUp empties. A second domain stands beside the fixture's own, so the
// tests can show that data and rights do not cross over. Billing answers come later than the
// request, so those tests move the clock and collect replies separately.
std::string d(int n) { return std::to_string(n); }

std::set<std::pair<int, int>>& logged_in()
{
    static std::set<std::pair<int, int>> agents;
    return agents;
}
bool recorded_member(int account, int group)
{
    for (int a : rest_test::services().agents[group])
        if (a == account)
            return true;
    return false;
}
bool recorded_logged_in(int account, int group) { return logged_in().count({ account, group }) != 0; }
// The account number goes into the text, so a test sees which account the handler passed on.
str recorded_syslog(int account)
{
    return from_std("[{\"time\":1,\"level\":3,\"facility\":1,\"msg\":\"from " + d(account) + "\"}]");
}
// Only the plan "us" in German has a translation. An empty answer stands for "none", and the list
// is then expected to show the plan's own name.
str recorded_translation(const str& file, const str& entry, const str& language)
{
    if (to_std(file) == "dialplans.xml" && to_std(language) == "de" && to_std(entry) == "us")
        return str_from_cstr("Nordamerika");
    return str();
}

// What the billing script was handed, and whether it answers at once.
struct bill_call {
    int32_t connection;
    int domain;
    std::string action, json;
};
std::vector<bill_call>& bill_calls()
{
    static std::vector<bill_call> calls;
    return calls;
}
int answer_inside = 0; // 0: later; else the code answered inside the call
void recorded_bill(int32_t id, int domain, const str& action, const str& json)
{
    // Recorded before any answer, so the call is on the list even when the reply is sent from
    // inside the hook.
    bill_calls().push_back({ id, domain, to_std(action), to_std(json) });
    if (answer_inside != 0)
        rest_billing_reply(id, answer_inside, str_from_cstr("{\"inside\":true}"));
}

class DomainLog : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // A test replaces the translation hook, so the whole set is kept here and put back in
        // TearDown.
        saved_presence = presence_hooks;
        web_service_hooks.acd_is_agent_member = recorded_member;
        web_service_hooks.acd_agent_logged_in = recorded_logged_in;
        web_service_hooks.js_bill_account = recorded_bill;
        // These live in statics and outlast a single test; entries left over would upset the
        // counts and the login flags of the next one.
        logged_in().clear();
        bill_calls().clear();
        answer_inside = 0;
        other = add_domain("b.test");
        set_domain_log_length(domain, -1);
        set_domain_log_length(other, -1);
        // Both logs start empty, since the tests compare a log as a whole and any earlier line
        // would show up in it.
        clear_log_domain(domain);
        clear_log_domain(other);
    }
    void TearDown() override
    {
        for (int id : { domain, other }) {
            // A test may have raised a level, so every category goes back to "0" before the log is
            // deleted.
            for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
                set_domain_log_level(id, c, str_from_cstr("0"));
            log_delete_domain(id);
        }
        presence_hooks = saved_presence;
        dialplans_clear();
        // The base class comes first in SetUp and last here, so its domain is still there while
        // the logs are taken down.
        RestTest::TearDown();
    }
    // With 0 the session belongs to the fixture's own domain, otherwise to the one given.
    connection& admin(int of = 0)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, of != 0 ? of : domain);
        return c;
    }
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMINISTRATOR);
        return c;
    }
    // An entry of the domain's log with its time set exactly.
    static void domain_entry(int in_domain, int category, int level, const char* text, const char* att,
                             uint64_t time_ms)
    {
        log_add_message_domain(category, level, in_domain, str_from_cstr(text), str_from_cstr(att));
        mutex_lock(log_mutex, "domain_entry", 1);
        // The logger sets the current time, so the entry is changed after it was added. It is
        // taken to be the tail of the list, which holds only if nothing else writes to this
        // domain's log in between. The mutex is needed as for any other access to the nodes.
        domain_log(in_domain).entries.tail->entry.time = time_ms;
        mutex_unlock(log_mutex, "domain_entry", 2);
    }
    static std::vector<std::string> domain_texts(int in_domain)
    {
        std::vector<std::string> out;
        mutex_lock(log_mutex, "domain_texts", 1);
        // Text and attachment are joined by a bar, so an entry "kept" without an attachment reads
        // "kept|".
        for (const log_node* n = domain_log(in_domain).entries.head; n != nullptr; n = n->next)
            out.push_back(to_std(n->entry.text) + "|" + to_std(n->entry.attachment));
        mutex_unlock(log_mutex, "domain_texts", 2);
        return out;
    }
    // The last argument is the domain's number as text; an empty one makes the file the system's.
    int audio(const char* name, const char* type, const char* desc, const char* of)
    {
        int row = create_row(audiofiles, false);
        set(audiofiles, row, audiofiles_name, str_from_cstr(name), false, false);
        set(audiofiles, row, audiofiles_atype, str_from_cstr(type), false, false);
        set(audiofiles, row, audiofiles_desc, str_from_cstr(desc), false, false);
        set(audiofiles, row, audiofiles_domain, str_from_cstr(of), false, false);
        return row;
    }
    int other = 0;
    presence_services saved_presence;
};

TEST_F(DomainLog, ListsEntriesOldestFirstWithBareMillisecondTimes)
{
    connection& c = admin();
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/log").body, "[]");
    // The time ends in 7 ms to prove the zero padding, expected as 1600000000.007. The quotes in
    // the text and the line break in the attachment prove the escaping.
    domain_entry(domain, LOG_REGISTER, 9, "REGISTER from \"100\"", "line\r\nnext", 1600000000007ULL);
    domain_entry(domain, LOG_WEBSERVER, 4, "second", "", 1600000001250ULL);
    // Goes to the other domain's log and must be missing from the first list, then be the only
    // entry of the second.
    domain_entry(other, LOG_SIP, 1, "of b.test", "", 1600000002000ULL);
    rest_reply r = request(c, "GET", "/rest/domain/pbx.example/log");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "[{\"level\":9,\"ts\":1600000000.007,\"group\":\"REGISTER\",\"msg\":\"REGISTER from "
                      "\\\"100\\\"\",\"att\":\"line\\r\\nnext\"},{\"level\":4,\"ts\":1600000001.250,\"group\":"
                      "\"WEBSERVER\",\"msg\":\"second\",\"att\":\"\"}]");
    // The other domain's administrator sees its own log only.
    EXPECT_EQ(request(admin(other), "GET", "/rest/domain/b.test/log").body,
              "[{\"level\":1,\"ts\":1600000002.000,\"group\":\"SIP\",\"msg\":\"of b.test\",\"att\":\"\"}]");
    EXPECT_EQ(request(admin(other), "GET", "/rest/domain/pbx.example/log").status, 403);
}

TEST_F(DomainLog, DeleteEmptiesOnlyThatDomainsLog)
{
    domain_entry(domain, LOG_SIP, 5, "before", "", 1600000000000ULL);
    domain_entry(other, LOG_SIP, 5, "kept", "", 1600000000000ULL);
    connection& c = admin();
    rest_reply r = request(c, "DELETE", "/rest/domain/pbx.example/log");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    // Added after the DELETE, so the next read shows both that the old entry is gone and that the
    // log still takes new ones.
    domain_entry(domain, LOG_SIP, 5, "after", "", 1600000003000ULL);
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/log").body,
              "[{\"level\":5,\"ts\":1600000003.000,\"group\":\"SIP\",\"msg\":\"after\",\"att\":\"\"}]");
    EXPECT_EQ(domain_texts(other), std::vector<std::string>{ "kept|" });
}

TEST_F(DomainLog, ReadingTheLogDoesNotCopyItIntoTheLog)
{
    // The reply log goes to the same domain log that the resource shows.
    set_domain_log_level(domain, LOG_WEBSERVER, str_from_cstr("9"));
    domain_entry(domain, LOG_REGISTER, 9, "marker", "Authorization: Digest secret", 1600000000000ULL);
    connection& c = admin();
    // Ties the connection to the domain, so that the lines about its replies land in the log being
    // read.
    c.domain_id = domain;
    ASSERT_EQ(request(c, "GET", "/rest/domain/pbx.example/log").status, 200);
    // The second read would return whatever the first one had copied into the log. If bodies were
    // logged, the marker would stand there more than once.
    ASSERT_EQ(request(c, "GET", "/rest/domain/pbx.example/log").status, 200);
    int markers = 0, returns = 0;
    for (const std::string& line : domain_texts(domain)) {
        if (line.find("marker") != std::string::npos || line.find("Digest secret") != std::string::npos)
            markers++;
        // Searching backwards from position 0 can only match at the start, so this counts lines
        // that begin with the text.
        if (line.rfind("REST: Return 200 Ok", 0) == 0)
            returns++;
    }
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(returns, 2) << "the replies are still logged, without their bodies";
}

TEST_F(DomainLog, RefusalsAndUnsupportedMethods)
{
    static const struct {
        const char* who; // "admin", "other", "user", "system"
        const char* method;
        const char* path;
        int status;
        bool cache_control; // 403s of syslog and acd come without it
    } rows[] = {
        { "other", "GET", "/rest/domain/pbx.example/log", 403, true },
        { "admin", "PUT", "/rest/domain/pbx.example/log", 404, true },
        { "user", "GET", "/rest/user/100@pbx.example/syslog", 403, false },
        { "admin", "GET", "/rest/user/100@pbx.example/syslog", 403, false },
        { "system", "POST", "/rest/user/100@pbx.example/syslog", 404, true },
        { "other", "GET", "/rest/user/100@pbx.example/acd", 403, false },
        { "user", "DELETE", "/rest/user/100@pbx.example/acd", 404, true },
        { "admin", "GET", "/rest/system/audiofiles", 403, true },
        { "system", "POST", "/rest/system/audiofiles", 404, true },
        { "other", "GET", "/rest/domain/pbx.example/audiofiles", 403, true },
        { "admin", "DELETE", "/rest/domain/pbx.example/audiofiles", 404, true },
        { "other", "GET", "/rest/domain/pbx.example/pnp_dialplans", 403, true },
        { "admin", "POST", "/rest/domain/pbx.example/pnp_dialplans/de", 404, true },
    };
    int e100 = account("100");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.who) + " " + r.method + " " + r.path);
        std::string who = r.who;
        connection& c = client();
        if (who == "admin")
            session(c, SESSION_DOMAIN, domain);
        else if (who == "other")
            session(c, SESSION_DOMAIN, other);
        else if (who == "user")
            session(c, SESSION_USER, domain, e100);
        else
            session(c, SESSION_ADMINISTRATOR);
        rest_reply reply = request(c, r.method, r.path);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.reason, r.status == 403 ? "Permission Denied" : "Not Found");
        EXPECT_EQ(reply.body, "");
        // The helper gives "(none)" for a header that was not sent, so the comparison tells
        // whether it was there at all, whatever its value.
        EXPECT_EQ(reply.header("Cache-Control") != "(none)", r.cache_control);
    }
    // The four are PUT on the log, POST on the system's audio files, DELETE on the domain's and
    // POST on the dial plans.
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 4u);
    // The shorter text is also found in the four lines above, so six means those plus one each for
    // syslog and acd.
    EXPECT_EQ(logged("REST: Unsupported call").size(), 6u) << "syslog and acd say it plainly";
}

TEST_F(DomainLog, SyslogOfTheSystemAdministrator)
{
    int e100 = account("100");
    connection& c = system_admin();
    EXPECT_EQ(request(c, "GET", "/rest/user/100@pbx.example/syslog").body, "[]") << "nothing kept";
    // From here the hook supplies the text, and the handler must pass it on unchanged.
    web_service_hooks.syslog_json = recorded_syslog;
    EXPECT_EQ(request(c, "GET", "/rest/user/100@pbx.example/syslog").body,
              "[{\"time\":1,\"level\":3,\"facility\":1,\"msg\":\"from " + d(e100) + "\"}]");
}

TEST_F(DomainLog, AgentGroupsOfAUser)
{
    int e100 = account("100");
    account("101");
    // Each group covers one case: sales is logged in and has a plain number, the disabled one has
    // the user as agent but must not appear, support has only prefixed numbers and is the outbound
    // group, and the last has no agents.
    int sales = account("740", "acds");
    int disabled = account("741", "acds");
    int support = account("742", "acds");
    int foreign = account("743", "acds");
    set(users, sales, users_ani, str_from_cstr("Main:123 6175550100 6175550199"), false, false);
    set(users, support, users_ani, str_from_cstr("Only:123 Other:456"), false, false);
    set(users, disabled, users_disabled, str_from_cstr("true"), false, false);
    set(users, e100, users_acdani, str_from_int(support), false, false);
    rest_test::services().agents[sales] = { e100 };
    rest_test::services().agents[disabled] = { e100 };
    rest_test::services().agents[support] = { e100 };
    logged_in().insert({ e100, sales });
    (void)foreign;
    connection& c = client();
    session(c, SESSION_USER, domain, e100);
    // Put through the same normal form as the reply instead of being written out, so the test does
    // not depend on how the domain formats numbers.
    std::string number = to_std(normalize_phone_number(domain, str_from_cstr("6175550100")));
    // The word "self" stands for the account of the session. Sales and support follow in the order
    // of their creation.
    EXPECT_EQ(request(c, "GET", "/rest/user/self/acd").body,
              "[{\"type\":\"acd\",\"name\":\"\\\"740\\\" <sip:740@pbx.example>\",\"number\":\"" + number + "\",\"id\":" +
                  d(sales) + ",\"login\":true,\"outbound\":false},{\"type\":\"acd\",\"name\":\"\\\"742\\\" <sip:742@pbx.example>\","
                  "\"number\":\"\",\"id\":" + d(support) + ",\"login\":false,\"outbound\":true}]");
    connection& a = admin();
    // Account 101 exists but is in no group's agent list, so it gets an empty array and not a 404.
    EXPECT_EQ(request(a, "GET", "/rest/user/101@pbx.example/acd").body, "[]") << "an agent of no group";
}

TEST_F(DomainLog, AudioFilesOwnThenSystemAndNeverAnotherDomains)
{
    // The domain's own file is created last on purpose of the order: the domain list must still
    // put it before the shared one, while the system list keeps the order of creation, 1 shared, 2
    // foreign, 3 own.
    int shared = audio("moh.wav", "moh", "Music", "");
    int foreign = audio("b.wav", "ring", "B's", d(other).c_str());
    int own = audio("own \"1\".wav", "prompt", "Ours", d(domain).c_str());
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/audiofiles").body,
              "[{\"id\":" + d(own) + ",\"name\":\"own \\\"1\\\".wav\",\"type\":\"prompt\",\"description\":\"Ours\"},"
              "{\"id\":" + d(shared) + ",\"name\":\"moh.wav\",\"type\":\"moh\",\"description\":\"Music\"}]");
    EXPECT_EQ(request(system_admin(), "GET", "/rest/system/audiofiles").body,
              "[{\"id\":" + d(shared) + ",\"name\":\"moh.wav\",\"type\":\"moh\",\"description\":\"Music\",\"domain\":\"\"},"
              "{\"id\":" + d(foreign) + ",\"name\":\"b.wav\",\"type\":\"ring\",\"description\":\"B's\",\"domain\":\"" +
                  d(other) + "\"},{\"id\":" + d(own) + ",\"name\":\"own \\\"1\\\".wav\",\"type\":\"prompt\","
                  "\"description\":\"Ours\",\"domain\":\"" + d(domain) + "\"}]");
}

TEST_F(DomainLog, PhoneDialPlansWithAndWithoutALanguage)
{
    presence_hooks.lookup_translation = recorded_translation;
    // The text names "us" first, yet both lists below expect "de" first, so the order does not
    // follow the file.
    load_dialplans(str_from_cstr("<dialplans default=\"us\"><plan name=\"us\" style=\"nanpa\"><vendor pattern=\"snom\">"
                                 "x</vendor></plan><plan name=\"de\" style=\"row\"><vendor pattern=\"snom\">y</vendor>"
                                 "</plan></dialplans>"));
    connection& c = admin();
    // Only "us" has a translation and becomes "Nordamerika"; "de" has none and keeps its name. The
    // ids stay the same in both lists.
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/pnp_dialplans/de").body,
              "[{\"id\":\"de\",\"name\":\"de\"},{\"id\":\"us\",\"name\":\"Nordamerika\"}]");
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/pnp_dialplans").body,
              "[{\"id\":\"de\",\"name\":\"de\"},{\"id\":\"us\",\"name\":\"us\"}]");
}

TEST_F(DomainLog, BillingHandsRequestsToTheScriptAndItsAnswersBack)
{
    // A GET is handed over as "retrieve" with empty JSON, whatever action its query names. A POST
    // takes the action from the query, and a missing or empty one becomes "update". Only code 200
    // passes as success: the script's 500 and also its 201 reach the client as 404.
    static const struct {
        const char* method;
        const char* query;
        const char* body;
        const char* action;
        const char* json;
        int code;            // what the script answers
        int status;          // what the client gets
        const char* answer;
    } rows[] = {
        { "GET", "", "", "retrieve", "", 200, 200, "{\"credit\":5}" },
        { "GET", "action=x", "", "retrieve", "", 200, 200, "[]" },
        { "POST", "action=topup", "{\"amount\":3}", "topup", "{\"amount\":3}", 200, 200, "{\"ok\":1}" },
        { "POST", "", "{\"a\":1}", "update", "{\"a\":1}", 500, 404, "" },
        { "POST", "action=", "", "update", "", 201, 404, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.query);
        bill_calls().clear();
        connection& c = admin();
        // Status 0 means that no reply has been sent yet; the request stays open until the script
        // answers.
        EXPECT_EQ(request(c, r.method, "/rest/domain/pbx.example/billing", r.body, r.query).status, 0)
            << "no answer before the script's";
        ASSERT_EQ(bill_calls().size(), 1u);
        EXPECT_EQ(bill_calls()[0].connection, c.id);
        EXPECT_EQ(bill_calls()[0].domain, domain);
        EXPECT_EQ(bill_calls()[0].action, r.action);
        EXPECT_EQ(bill_calls()[0].json, r.json);
        // The answer finds its request by the number of the connection, the same one the script
        // was handed.
        rest_billing_reply(c.id, r.code, str_from_cstr(r.answer));
        std::vector<rest_reply> got = replies(c);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].status, r.status);
        EXPECT_EQ(got[0].body, r.answer);
        // A reply other than 200 is expected to carry an empty content type, not the "(none)" of a
        // missing header.
        EXPECT_EQ(got[0].header("Content-Type"), r.status == 200 ? "application/json" : "");
        // A second answer for the same request goes nowhere.
        rest_billing_reply(c.id, 200, str_from_cstr("again"));
        EXPECT_TRUE(replies(c).empty());
    }
}

TEST_F(DomainLog, BillingAnswerInsideTheScriptCall)
{
    // Makes the recording function answer before it returns, so the reply arrives while the
    // request is still being handed over. The request must be waiting by then, or the answer would
    // find nothing to belong to.
    answer_inside = 200;
    connection& c = admin();
    rest_reply r = request(c, "GET", "/rest/domain/pbx.example/billing");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"inside\":true}");
    // Exactly one reply, although the answer came during the handler's own run.
    EXPECT_EQ(last_count, 1u);
    EXPECT_FALSE(rest_billing_waiting(c.id));
    // Moves past the deadline: an answered request must not get a 504 on top.
    advance_s(REST_BILLING_DEADLINE_S + 1);
    EXPECT_TRUE(replies(c).empty()) << "no deadline answer after the script's";
}

TEST_F(DomainLog, BillingDeadlineAnswers504AndDropsTheLateAnswer)
{
    connection& c = admin();
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/billing").status, 0);
    // Half a second before the deadline nothing may be sent. One more second puts the clock half a
    // second past it, and the 504 is due.
    advance_s(REST_BILLING_DEADLINE_S - 0.5);
    EXPECT_TRUE(replies(c).empty());
    advance_s(1);
    std::vector<rest_reply> got = replies(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 504);
    EXPECT_EQ(got[0].reason, "Gateway Timeout");
    EXPECT_EQ(got[0].body, "");
    rest_billing_reply(c.id, 200, str_from_cstr("{\"late\":1}"));
    EXPECT_TRUE(replies(c).empty()) << "the late answer is dropped";

    // Without a script the deadline answers too.
    web_service_hooks.js_bill_account = nullptr;
    // The request must be kept waiting even though there is no script to call, otherwise the
    // client would never hear anything.
    connection& bare = admin();
    EXPECT_EQ(request(bare, "POST", "/rest/domain/pbx.example/billing", "{}").status, 0);
    advance_s(REST_BILLING_DEADLINE_S + 0.5);
    EXPECT_EQ(replies(bare).size(), 1u);
}

TEST_F(DomainLog, BillingForAGoneConnectionAndOtherMethods)
{
    connection& c = admin();
    // Copied before the connection is deleted, because c must not be used after that.
    int32_t id = c.id;
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/billing").status, 0);
    delete_connection(id);
    rest_billing_reply(id, 200, str_from_cstr("{}"));
    // The request no longer waits once its connection is gone and the answer has come in for it.
    EXPECT_FALSE(rest_billing_waiting(id));
    advance_s(REST_BILLING_DEADLINE_S + 1); // nothing left to answer

    connection& d2 = admin();
    rest_reply r = request(d2, "DELETE", "/rest/domain/pbx.example/billing");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    // Billing logs a text of its own, different from the "domain admins" line of the other
    // resources.
    EXPECT_EQ(logged("REST: Unsupported call for domain billinfo").size(), 1u);
    EXPECT_EQ(request(admin(other), "GET", "/rest/domain/pbx.example/billing").status, 403);
    // The one call is the GET at the start of the test.
    EXPECT_EQ(bill_calls().size(), 1u) << "neither DELETE nor a refused caller reach the script";
}

} // namespace
