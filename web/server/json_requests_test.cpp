// The JSON lists of the web pages through the real router: curl posts,
// python3's json.loads reads every answer; paging of the call summaries,
// the missed filter, hidden digits, the recordings' rights, the trunk
// lists per session, and the answers without a session.
#include "web/server/json_requests.h"

#include <gtest/gtest.h>

#include "calls/control/dialling.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::RoutedTest;

str S(const std::string& text) { return from_std(text); }

class JsonRequests : public RoutedTest {
protected:
    void SetUp() override
    {
        RoutedTest::SetUp();
        if (IsSkipped())
            return;
        saved_dial = dial_service_hooks;
        // The record tables keep rows between the tests of the program.
        for (paged_table* t : { &cdre, &cdr, &cdrt, &cdri, &recs })
            paged_delete_all_rows(*t);
        alice = account("100");
        bob = account("101");
        group = account("800", "acds");
        // Twelve calls of alice, every third missed; one leg row whose
        // call record is gone.
        for (int i = 1; i <= 12; i++) {
            std::string cid = "call" + std::to_string(i);
            int leg = paged_create_row(cdre, false);
            paged_set(cdre, leg, cdre_cid.name, S(cid), true);
            paged_set(cdre, leg, cdre_u.name, str_from_int(alice), true);
            paged_set(cdre, leg, cdre_c.name, S(i % 3 == 0 ? "" : "1700000000.5"), true);
            int record = paged_create_row(cdr, false);
            paged_set(cdr, record, cdr_i.name, S(cid), true);
            paged_set(cdr, record, cdr_f.name, S("\"Caller\" <sip:+15551234567@pbx.example>"), true);
            paged_set(cdr, record, cdr_t.name, S("0301234567"), true);
            paged_set(cdr, record, cdr_t0.name, S("17000000" + std::to_string(10 + i)), true);
        }
        int orphan = paged_create_row(cdre, false);
        paged_set(cdre, orphan, cdre_cid.name, S("gone"), true);
        paged_set(cdre, orphan, cdre_u.name, str_from_int(alice), true);
        // The last call also had bob and a trunk.
        int other = paged_create_row(cdre, false);
        paged_set(cdre, other, cdre_cid.name, S("call12"), true);
        paged_set(cdre, other, cdre_u.name, str_from_int(bob), true);
        int trunk_leg = paged_create_row(cdrt, false);
        paged_set(cdrt, trunk_leg, cdrt_cid.name, S("call12"), true);
        paged_set(cdrt, trunk_leg, cdrt_i.name, S("5"), true);
        // Recordings: alice's, bob's in alice's agent group, bob's own.
        rec_alice = recording(alice, 0, "call1");
        rec_group = recording(bob, group, "call2");
        rec_bob = recording(bob, 0, "call3");
        other_domain = create_row(domains, false);
        set(domains, other_domain, domains_name, S("other.example"), false, false);
        trunk(domain, "own", "false");
        trunk(other_domain, "foreign", "false");
        trunk(other_domain, "shared", "true");
    }
    void TearDown() override
    {
        if (!IsSkipped())
            dial_service_hooks = saved_dial;
        RoutedTest::TearDown();
    }
    int recording(int e, int a, const char* cid)
    {
        int row = paged_create_row(recs, false);
        paged_set(recs, row, recs_c.name, S(cid), true);
        paged_set(recs, row, recs_d.name, str_from_int(domain), true);
        paged_set(recs, row, recs_e.name, str_from_int(e), true);
        paged_set(recs, row, recs_a.name, str_from_int(a), true);
        paged_set(recs, row, recs_s.name, S("done"), true);
        int state = paged_create_row(cdri, false);
        paged_set(cdri, state, cdri_cid.name, S(cid), true);
        paged_set(cdri, state, cdri_f.name, S("from-" + std::string(cid)), true);
        return row;
    }
    void trunk(int in_domain, const char* name, const char* global)
    {
        int row = create_row(trunks, false);
        set(trunks, row, trunks_domain, str_from_int(in_domain), false, false);
        set(trunks, row, trunks_name, S(name), false, false);
        set(trunks, row, trunks_global, S(global), false, false);
    }
    std::string session(int level, int account)
    {
        http_session s;
        s.level = level;
        s.variables[S("domain")] = str_from_int(domain);
        if (account != 0)
            s.variables[S("id")] = str_from_int(account);
        std::string id = "json" + std::to_string(++sessions) + "abcdefghijklmnop";
        http_session_map[S(id)] = s;
        return id;
    }
    // What python3 prints for the answer's JSON (expression over d), or
    // the raw body when expression is empty; the status line in status.
    std::string post(const std::string& id, const std::string& body, const std::string& expression = "")
    {
        std::string cookie = id.empty() ? "" : "-H 'Cookie: session=" + id + "' ";
        peer_output("curl -s --max-time 30 -D head.out -o body.out " + cookie +
                    "-H 'Content-Type: application/json' --data-binary '" + body + "' 'http://127.0.0.1:" +
                    std::to_string(listen_port()) + "/json'");
        std::string head = read_whole("head.out");
        status = head.substr(0, head.find("\r\n"));
        if (expression.empty())
            return read_whole("body.out");
        return run("python3 -c \"import json; d=json.loads(open('body.out').read()); print(" + expression +
                   ")\" 2>&1");
    }
    int alice = 0, bob = 0, group = 0, other_domain = 0;
    int rec_alice = 0, rec_group = 0, rec_bob = 0;
    int sessions = 0;
    std::string status;
    dial_service_calls saved_dial{};
};

TEST_F(JsonRequests, CallSummariesPageNewestFirst)
{
    std::string user = session(SESSION_USER, alice);
    EXPECT_EQ(post(user, "{\"action\":\"load-cdr-summary\",\"start\":0,\"length\":10}",
                   "[x['call_id'] for x in d]"),
              "['call12', 'call11', 'call10', 'call9', 'call8', 'call7', 'call6', 'call5', 'call4', 'call3']\n");
    EXPECT_EQ(status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(post(user, "{\"action\":\"load-cdr-summary\",\"start\":10,\"length\":10}", "[x['call_id'] for x in d]"),
              "['call2', 'call1']\n");
    EXPECT_EQ(post(user, "{\"action\":\"load-cdr-summary\",\"start\":3,\"length\":0}", "[x['call_id'] for x in d]"),
              "['call9']\n");
    // The newest call with every member.
    EXPECT_EQ(post(user, "{\"action\":\"load-cdr-summary\",\"length\":1}",
                   "d[0]['extensions'], d[0]['trunks'], d[0]['domain'] == " + std::to_string(domain) +
                       ", d[0]['from'], d[0]['to'], d[0]['start'], d[0]['connect']"),
              "[" + std::to_string(alice) + ", " + std::to_string(bob) +
                  "] [5] True \"Caller\" <sip:+15551234567@pbx.example> 0301234567 1700000022 \n");
    EXPECT_EQ(post(user, "{\"action\":\"count-cdr-summary\"}"), "13") << "every leg row, the orphan too";
    EXPECT_EQ(post(user, "{\"action\":\"count-cdr-summary\",\"missed\":true}"), "4");
    EXPECT_EQ(post(user, "{\"action\":\"load-cdr-summary\",\"missed\":true,\"length\":10}", "[x['call_id'] for x in d]"),
              "['call12', 'call9', 'call6', 'call3']\n");
}

TEST_F(JsonRequests, LastDigitsHiddenFromAdministratorsOnly)
{
    set(domains, domain, domains_lastdigits, S("true"), false, false);
    ctrl_write_setting(SETTING_LAST_DIGITS, S("4"));
    std::string admin = session(SESSION_DOMAIN, alice);
    std::string user = session(SESSION_USER, alice);
    const std::string request = "{\"action\":\"load-cdr-summary\",\"length\":1}";
    EXPECT_EQ(post(admin, request, "d[0]['from'], d[0]['to']"),
              "\"Caller\" <sip:+1555123XXXX@pbx.example> 030123XXXX\n");
    EXPECT_EQ(post(user, request, "d[0]['from'], d[0]['to']"),
              "\"Caller\" <sip:+15551234567@pbx.example> 0301234567\n");
    set(domains, domain, domains_lastdigits, S("false"), false, false);
    EXPECT_EQ(post(admin, request, "d[0]['to']"), "0301234567\n");
}

TEST_F(JsonRequests, RecordingsByRight)
{
    // bob may play what is recorded in the agent group.
    dial_service_hooks.has_call_permission = [](int, int other, const str& name, bool) {
        return equals_cstr(name, "playrec") && account_name(other) == S("800");
    };
    std::string admin = session(SESSION_DOMAIN, 0);
    std::string as_bob = session(SESSION_USER, bob);
    std::string as_alice = session(SESSION_USER, alice);
    std::string b = std::to_string(bob);
    EXPECT_EQ(post(admin, "{\"action\":\"count-recordings\"}"), "3");
    EXPECT_EQ(post(admin, "{\"action\":\"load-recordings\",\"length\":5}", "[x['file'] for x in d]"),
              "[" + std::to_string(rec_bob) + ", " + std::to_string(rec_group) + ", " + std::to_string(rec_alice) +
                  "]\n");
    EXPECT_EQ(post(admin, "{\"action\":\"load-recordings\"}", "[x['from'] for x in d]"), "['from-call3']\n")
        << "no length: exactly one";
    EXPECT_EQ(post(admin, "{\"action\":\"load-recordings\",\"group\":" + std::to_string(group) + ",\"length\":5}",
                   "[x['agent'] for x in d]"),
              "[" + b + "]\n");
    EXPECT_EQ(post(as_bob, "{\"action\":\"count-recordings\",\"extension\":" + b + "}"), "2");
    EXPECT_EQ(post(as_alice, "{\"action\":\"count-recordings\",\"extension\":" + std::to_string(alice) + "}"), "2")
        << "own and, by the group permission, the group's";
    EXPECT_EQ(post(as_alice, "{\"action\":\"load-recordings\",\"extension\":" + b + "}"), "");
    EXPECT_EQ(status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(post(as_alice, "{\"action\":\"load-recordings\"}"), "");
}

TEST_F(JsonRequests, TrunksDomainsAndMusicBySession)
{
    std::string admin = session(SESSION_ADMINISTRATOR, 0);
    std::string domain_admin = session(SESSION_DOMAIN, 0);
    EXPECT_EQ(post(domain_admin, "{\"action\":\"list-trunks\"}", "sorted(v['name'] for v in d.values())"),
              "['Loopback', 'own', 'shared']\n");
    EXPECT_EQ(post(admin, "{\"action\":\"list-trunks\"}", "sorted(v['name'] for v in d.values())"),
              "['Loopback', 'foreign', 'own', 'shared']\n");
    EXPECT_EQ(post(domain_admin, "{\"action\":\"load-trunks\"}", "[x['name'] for x in d]"), "['own']\n");
    EXPECT_EQ(post(admin, "{\"action\":\"load-domains\"}", "sorted(v['name'] for v in d.values())"),
              "['other.example', 'pbx.example']\n");
    EXPECT_EQ(post(domain_admin, "{\"action\":\"load-domains\"}"), "");
    int moh = create_row(mohs, false);
    set(mohs, moh, mohs_domain, str_from_int(domain), false, false);
    set(mohs, moh, mohs_name, S("Jazz"), false, false);
    int global_moh = create_row(mohs, false);
    set(mohs, global_moh, mohs_name, S("Default"), false, false);
    EXPECT_EQ(post(domain_admin, "{\"action\":\"load-mohs\",\"domain\":true}", "[v['name'] for v in d.values()]"),
              "['Jazz']\n");
    EXPECT_EQ(post(domain_admin, "{\"action\":\"load-mohs\"}"), "");
    EXPECT_EQ(post(admin, "{\"action\":\"load-mohs\"}", "sorted(v['name'] for v in d.values())"),
              "['Default', 'Jazz']\n");
}

TEST_F(JsonRequests, WithoutASessionAndUnknownActions)
{
    const struct {
        const char* body;
        const char* answer;
    } rows[] = {
        { "{\"action\":\"load-cdr-summary\"}", "[]" }, { "{\"action\":\"count-cdr-summary\"}", "0" },
        { "{\"action\":\"load-domains\"}", "" },       { "{\"action\":\"list-trunks\"}", "" },
        { "{\"action\":\"load-trunks\"}", "" },        { "{\"action\":\"load-mohs\",\"domain\":true}", "" },
        { "{\"action\":\"load-recordings\"}", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(post("", r.body), r.answer);
        EXPECT_EQ(status, "HTTP/1.1 200 Ok");
    }
    for (const char* body : { "{\"action\":\"x\"}", "not json", "[1]" }) {
        SCOPED_TRACE(body);
        EXPECT_EQ(post(session(SESSION_ADMINISTRATOR, 0), body), "");
        EXPECT_EQ(status, "HTTP/1.1 404 Not Found");
    }
    EXPECT_TRUE(was_logged("JSON request x"));
}

} // namespace
