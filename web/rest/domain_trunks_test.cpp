// Trunks, dial plans, status counts and bulk actions of a domain over
// REST: who may write, what stays inside the domain, and the documents.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "crypto/hash.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Fixture for requests against pbx.example with a second domain beside it. Helpers write rows
// straight into the tables, so a test can set up states that the REST calls themselves would
// refuse, such as a trunk of another domain. Requests then go through request() with a client from
// admin() or system_admin(), and the tests check the reply, the rows left behind and the log.
class DomainTrunks : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        // The base comes first, because add_domain and the settings below work on the state it
        // prepares.
        RestTest::SetUp();
        other = add_domain("other.example");
        // Both write settings start empty, which lets domain administrators write; a test that
        // wants a refusal sets "false" itself.
        for (int s : { SETTING_TRUNK_DOM_ADMIN, SETTING_DP_DOM_ADMIN })
            ctrl_write_registry(s, str(), false);
    }
    void TearDown() override
    {
        // Tests leave "false" behind, WriteRulesOfTrunksAndDialPlans for one, so both settings are
        // emptied again while the base is still set up.
        for (int s : { SETTING_TRUNK_DOM_ADMIN, SETTING_DP_DOM_ADMIN })
            ctrl_write_registry(s, str(), false);
        RestTest::TearDown();
    }
    // Returns a client with a domain administrator's session. Zero stands for the fixture's own
    // domain; admin(other) gives an administrator who is a stranger to every path built by at().
    connection& admin(int in_domain = 0)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, in_domain == 0 ? domain : in_domain);
        return c;
    }
    // This session is not tied to a domain, and the tests use it for what a domain administrator
    // may not do, such as making a trunk global.
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMIN);
        return c;
    }
    // Writes the trunk row directly and returns its id. No DIDs, templates or default dial plan
    // come with it, unlike a trunk made by POST. Without global the cell stays unset, which the
    // tests read as "".
    int trunk_of(int in_domain, const char* name, bool global = false)
    {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_domain, str_from_int(in_domain), false, false);
        set(trunks, t, trunks_name, str_from_cstr(name), false, false);
        if (global)
            set(trunks, t, trunks_global, str_from_cstr("true"), false, false);
        return t;
    }
    // Makes an empty plan, not global; a test that needs a global one sets dial_plan_global
    // afterwards.
    int plan_of(int in_domain, const char* name)
    {
        int p = create_row(dial_plan, false);
        set(dial_plan, p, dial_plan_domain, str_from_int(in_domain), false, false);
        set(dial_plan, p, dial_plan_name, str_from_cstr(name), false, false);
        return p;
    }
    // The column dial_plan_entry_id holds the id of the plan the entry belongs to, not the entry's
    // own id. The entry's own id is the row number returned here. Searches by dial_plan_entry_id
    // therefore find all entries of a plan.
    int entry_of(int plan, const char* pattern)
    {
        int e = create_row(dial_plan_entry, false);
        set(dial_plan_entry, e, dial_plan_entry_id, str_from_int(plan), false, false);
        set(dial_plan_entry, e, dial_plan_entry_pattern, str_from_cstr(pattern), false, false);
        return e;
    }
    // The domain name is fixed, whoever asks. The rest is appended without a separator, so one
    // side must bring the slash: at("edit_trunk/", "5") and at("status", "/total") both do.
    std::string at(const char* resource, const std::string& rest = "") const
    {
        return std::string("/rest/domain/pbx.example/") + resource + rest;
    }
    static std::string s(int n) { return std::to_string(n); }

    // Id of other.example, set anew in SetUp; it owns the rows that must stay out of reach.
    int other = 0;
};

// Runs each write as a domain administrator and as a system administrator under three values of
// the governing setting. Only the exact text "false" closes the writes; "False" and the empty
// value leave them open.
TEST_F(DomainTrunks, WriteRulesOfTrunksAndDialPlans)
{
    int t = trunk_of(domain, "own");
    int p = plan_of(domain, "own plan");
    struct write {
        const char* name;
        // Picks the one setting that is changed for this write. The other stays empty, so a
        // refusal shows that the right setting was asked.
        bool dial_plan;  // governed by dp_dom_admin, else by trunk_dom_admin
        const char* method;
        std::string path, query, body;
    };
    // The deletes name id 999 rather than t or p, so that the rows the other writes and the reads
    // at the end rely on are still there in every round.
    const write writes[] = {
        { "register", false, "GET", at("domain_trunks"), "trunk=" + s(t) + "&do=register", "" },
        { "create trunk", false, "POST", at("domain_trunks"), "", "{\"name\":\"n\"}" },
        { "change trunk", false, "PUT", at("domain_trunks"), "trunk=" + s(t), "{\"name\":\"m\"}" },
        { "edit trunk", false, "POST", at("edit_trunk/", s(t)), "", "{\"name\":\"k\"}" },
        { "delete trunk", false, "DELETE", at("domain_trunks"), "trunk=999", "" },
        { "create plan", true, "POST", at("dialplans"), "", "{\"name\":\"x\"}" },
        { "delete plan", true, "DELETE", at("dialplans"), "id=999", "" },
        { "replace plan", true, "PUT", at("edit_dialplan"), "dialplan=" + s(p), "{\"dps\":[]}" },
    };
    static const struct {
        const char* setting;
        bool admin_passes;
    } settings[] = { { "false", false }, { "False", true }, { "", true } };
    for (const auto& setting : settings) {
        for (const write& w : writes) {
            SCOPED_TRACE(std::string(setting.setting) + " " + w.name);
            ctrl_write_registry(w.dial_plan ? SETTING_DP_DOM_ADMIN : SETTING_TRUNK_DOM_ADMIN,
                                str_from_cstr(setting.setting), false);
            // Each request takes its own client and session, so no login carries over from one
            // write to the next.
            rest_reply a = request(admin(), w.method, w.path, w.body, w.query);
            if (setting.admin_passes) {
                // Only the permission is tested here. A write that is let through may still fail
                // for another reason, such as the unknown id 999, so any status but 403 will do.
                EXPECT_NE(a.status, 403);
            } else {
                EXPECT_EQ(a.status, 403);
                EXPECT_EQ(a.body, "");
                // A handler that refuses but does not return would go on and answer again; the
                // count of replies catches that.
                EXPECT_EQ(last_count, 1u) << "a second reply after the refusal";
            }
            // The setting still has its tested value here, so with "false" this shows that it does
            // not bind the system administrator.
            EXPECT_NE(request(system_admin(), w.method, w.path, w.body, w.query).status, 403);
            // Emptied within the loop, so that the next write does not meet a value left by this
            // one.
            ctrl_write_registry(w.dial_plan ? SETTING_DP_DOM_ADMIN : SETTING_TRUNK_DOM_ADMIN, str(), false);
        }
    }
    // Reading stays open to the domain's administrators.
    ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, str_from_cstr("false"), false);
    ctrl_write_registry(SETTING_DP_DOM_ADMIN, str_from_cstr("false"), false);
    EXPECT_EQ(request(admin(), "GET", at("domain_trunks")).status, 200);
    EXPECT_EQ(request(admin(), "GET", at("edit_trunk/", s(t))).status, 200);
    EXPECT_EQ(request(admin(), "GET", at("dialplans")).status, 200);
    EXPECT_EQ(request(admin(), "GET", at("edit_dialplan"), "", "dialplan=" + s(p)).status, 200);
    // Open reading ends at the domain: the same GET from the other domain's administrator is
    // refused.
    EXPECT_EQ(request(admin(other), "GET", at("domain_trunks")).status, 403);
}

// Follows one trunk from POST to DELETE: what the body may set, what is filled in on creation,
// what the documents show, and which rows go with the trunk.
TEST_F(DomainTrunks, TrunkLifecycle)
{
    // The body mixes allowed fields with an unknown one and with three that a domain administrator
    // may not set: domain, global and trusted. The request still succeeds; the checks below show
    // that those three were dropped.
    rest_reply made = request(admin(), "POST", at("domain_trunks"),
                              "{\"name\":\"t1\",\"dids\":[\"+4930111\",\"222\"],\"bogus\":\"x\",\"domain\":\"" +
                                  s(other) + "\",\"global\":\"true\",\"trusted\":\"true\"}");
    ASSERT_EQ(made.status, 200);
    // The reply is the bare id of the new trunk. Text that is no number gives 0 and stops the test
    // at the next line.
    int t = atoi(made.body.c_str());
    ASSERT_GT(t, 0) << made.body;
    EXPECT_EQ(to_std(get(trunks, t, trunks_name)), "t1");
    EXPECT_EQ(to_int(get(trunks, t, trunks_domain)), domain) << "the body moved the trunk";
    EXPECT_EQ(to_std(get(trunks, t, trunks_global)), "") << "a domain administrator made a global trunk";
    EXPECT_EQ(to_std(get(trunks, t, trunks_trusted)), "");
    EXPECT_EQ(to_std(get(trunks, t, trunks_hf)), "{from}") << "a new trunk without the start-up templates";
    EXPECT_EQ(to_std(get(trunks, t, trunks_hru)), "{request-uri}");
    std::string uuid = to_std(get(trunks, t, trunks_uuid));
    // The size is asserted before the index below is used. In the 8-4-4-4-12 layout the third
    // group starts at 8 + 1 + 4 + 1 = 14, and its first digit is the version.
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    // Each of the two DIDs became an alias row that points to the trunk; such a row carries the
    // type "did".
    resultset dids = find_rows(user_alias, user_alias_trunk.name, str_from_int(t));
    ASSERT_EQ(resultset_size(dids), 2u);
    for (int d : dids)
        EXPECT_EQ(to_std(get(user_alias, d, user_alias_type)), "did");
    // The domain had no plan: "Default" to this trunk.
    int plan = to_int(get(domains, domain, domains_default_dialplan));
    // The whole document is compared, so the order of the members counts too. The entry's id is
    // looked up by its plan, which works because the new plan has a single entry.
    EXPECT_EQ(request(admin(), "GET", at("edit_dialplan"), "", "dialplan=" + s(plan)).body,
              "{\"name\":\"Default\",\"global\":false,\"glob\":\"\",\"dnc\":true,\"dps\":[{\"id\":\"" +
                  s(find_row(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan))) +
                  "\",\"preference\":\"100\",\"trunk\":\"" + s(t) +
                  "\",\"pattern\":\"*\",\"replacement\":\"\",\"cmc\":\"\",\"sf\":\"\",\"dis\":\"\"}]}");
    // The system administrator may make it global.
    EXPECT_EQ(request(system_admin(), "PUT", at("domain_trunks"), "{\"global\":\"true\",\"reg_pass\":\"Secret-1\"}",
                      "trunk=" + s(t))
                  .body,
              s(t));
    EXPECT_EQ(to_std(get(trunks, t, trunks_global)), "true");
    // Neither the name of the password field nor its value may appear, even though the value was
    // stored a moment ago.
    std::string shown = request(admin(), "GET", at("edit_trunk/", s(t))).body;
    EXPECT_EQ(shown.find("reg_pass"), std::string::npos);
    EXPECT_EQ(shown.find("Secret-1"), std::string::npos);
    for (const char* d : { "\"expires\":\"3600\"", "\"failover\":\"never\"", "\"cobusy\":\"500 Line Unavailable\"",
                           "\"prack\":\"true\"", "\"global\":\"true\"", "\"pcap\":\"false\"", "\"minimum\":\"10\"" })
        EXPECT_NE(shown.find(d), std::string::npos) << d << " in " << shown;
    // The defaults above are filled in only while the document is built. Reading a trunk must
    // leave its cells empty.
    EXPECT_EQ(to_std(get(trunks, t, trunks_expires)), "") << "a shown default was written";
    // A wrtc trunk's link carries the line code.
    set(trunks, t, trunks_type, str_from_cstr("wrtc"), false, false);
    std::string list = request(admin(), "GET", at("domain_trunks")).body;
    // The line code is the first eight hex digits of the MD5 of the trunk's uuid, so it stays the
    // same for as long as the uuid does.
    std::string code = to_std(md5_hex(from_std(uuid))).substr(0, 8);
    EXPECT_NE(list.find("dom_gencode.htm?domain=" + s(domain) + "&trunkreg=" + s(t) + "&line=" + code +
                        "\\\">Web Code</a>"),
              std::string::npos)
        << list;
    // DELETE takes the entries, the DIDs and the CO lines along.
    int line = account("line1", "colines");
    set(colines, to_int(get(users, line, users_id)), colines_trunk, str_from_int(t), false, false);
    // A line without this trunk, to show that the delete does not take every CO line of the
    // domain.
    int kept = account("line2", "colines");
    EXPECT_EQ(request(admin(), "DELETE", at("domain_trunks"), "", "trunk=" + s(t)).body, "true");
    EXPECT_FALSE(row_exists(users, line));
    EXPECT_TRUE(row_exists(users, kept));
    EXPECT_FALSE(row_exists(trunks, t));
    EXPECT_EQ(resultset_size(find_rows(user_alias, user_alias_trunk.name, str_from_int(t))), 0u);
    EXPECT_EQ(resultset_size(find_rows(dial_plan_entry, dial_plan_entry_trunk.name, str_from_int(t))), 0u);
    // Deleting a trunk that is already gone answers "true" as well, so a repeated request is
    // harmless and the reply alone does not prove that a row was removed.
    EXPECT_EQ(request(admin(), "DELETE", at("domain_trunks"), "", "trunk=" + s(t)).body, "true");
}

// Three trunks mark the borders: a plain one of the other domain, a global one of the other
// domain, and an own one that is global too. Since some calls answer "true" even when they do
// nothing, rows and recorded commands are checked as well as replies.
TEST_F(DomainTrunks, OtherDomainsTrunksStayOutOfReach)
{
    int foreign = trunk_of(other, "theirs");
    int shared = trunk_of(other, "shared", true);
    int own = trunk_of(domain, "own", true);
    messaging_test::inbox_recorder recorder{ false, false };
    // Setting up may have queued commands already. They are drained and thrown away, so that what
    // is taken later comes from the requests of this test.
    recorder.drain();
    recorder.take_commands();
    std::string list = request(admin(), "GET", at("domain_trunks")).body;
    EXPECT_NE(list.find("\"id\":\"" + s(shared) + "\",\"name\":\"shared\""), std::string::npos);
    EXPECT_EQ(list.find("\"theirs\""), std::string::npos);
    // An own global trunk qualifies both as own and as global. Equal positions from the front and
    // from the back rule out a second listing.
    EXPECT_EQ(list.find("\"name\":\"own\""), list.rfind("\"name\":\"own\"")) << "a global own trunk listed twice";
    // A shared trunk is listed with "own" false and with its account, proxy and registrar members
    // present.
    EXPECT_NE(list.find("\"name\":\"shared\",\"type\":\"\",\"disabled\":\"\",\"account\":\"\",\"proxy\":\"\","
                        "\"registrar\":\"\",\"direction\":\"\",\"ani\":\"\",\"global\":\"true\",\"own\":false"),
              std::string::npos)
        << list;
    // A POST that names a foreign trunk answers "0" instead of an id; the name is checked to be
    // unchanged further down.
    EXPECT_EQ(request(admin(), "POST", at("domain_trunks"), "{\"name\":\"mine\"}", "trunk=" + s(foreign)).body, "0");
    EXPECT_EQ(request(admin(), "DELETE", at("domain_trunks"), "", "trunk=" + s(foreign)).body, "true");
    // The reply is "true" here and for the own trunk below alike. Only the recorded commands tell
    // the two apart.
    EXPECT_EQ(request(admin(), "GET", at("domain_trunks"), "", "trunk=" + s(foreign) + "&do=register").body, "true");
    recorder.drain();
    for (const auto& p : recorder.take_commands())
        EXPECT_NE(p.code, 48) << "another domain's trunk re-registered";
    // The counterpart: the same call for an own trunk must give a command of code 48, or the loop
    // above would prove nothing.
    EXPECT_EQ(request(admin(), "GET", at("domain_trunks"), "", "trunk=" + s(own) + "&do=register").body, "true");
    recorder.drain();
    bool asked = false;
    for (const auto& p : recorder.take_commands())
        asked = asked || p.code == 48;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(row_exists(trunks, foreign));
    EXPECT_EQ(to_std(get(trunks, foreign, trunks_name)), "theirs");
    EXPECT_EQ(request(admin(), "GET", at("edit_trunk/", s(foreign))).status, 404);
    // Being listed does not open a trunk for editing: the global one of another domain is as
    // unknown here as the private one.
    EXPECT_EQ(request(admin(), "GET", at("edit_trunk/", s(shared))).status, 404);
    // DIDs someone has already.
    int taken = create_row(user_alias, false);
    set(user_alias, taken, user_alias_domain, str_from_int(other), false, false);
    set(user_alias, taken, user_alias_name, str_from_cstr("+4930111"), false, false);
    // The other domain holds "+4930111" and this one holds "333", so a number is refused whether
    // the conflict lies outside the domain or within it.
    int local = create_row(user_alias, false);
    set(user_alias, local, user_alias_domain, str_from_int(domain), false, false);
    set(user_alias, local, user_alias_name, str_from_cstr("333"), false, false);
    int before = row_count(trunks);
    EXPECT_EQ(request(admin(), "POST", at("domain_trunks"), "{\"dids\":[\"+4930111\"]}").status, 400);
    EXPECT_EQ(request(admin(), "POST", at("domain_trunks"), "{\"dids\":[\"333\"]}").status, 400);
    // The refusal has to come before the row is created, otherwise each failed POST would leave a
    // trunk without its DIDs.
    EXPECT_EQ(row_count(trunks), before);
    // A number in place of a string and a body that breaks off are both refused with 400, again
    // without a new row.
    EXPECT_EQ(request(admin(), "POST", at("domain_trunks"), "{\"name\":7}").status, 400);
    EXPECT_EQ(request(admin(), "POST", at("domain_trunks"), "{\"name\":").status, 400);
    EXPECT_EQ(row_count(trunks), before);
    EXPECT_EQ(request(admin(), "PATCH", at("domain_trunks")).status, 404);
    // Three answers in this test are 404: the two edit_trunk reads of foreign trunks and the
    // PATCH. The 400 answers do not add to this line.
    EXPECT_EQ(logged("REST: Unsupported call for domain userlist").size(), 3u);
}

// Covers the list of plans, creating, replacing entries, trying a number and deleting. Plan p is
// the domain's own; q belongs to the other domain but is global, so it can be seen and not edited.
TEST_F(DomainTrunks, DialPlansAndTheirEntries)
{
    int own_trunk = trunk_of(domain, "own");
    int foreign_trunk = trunk_of(other, "theirs");
    int p = plan_of(domain, "A plan");
    int e1 = entry_of(p, "1*");
    int e2 = entry_of(p, "2*");
    int q = plan_of(other, "B plan");
    int foreign_entry = entry_of(q, "9*");
    set(dial_plan, q, dial_plan_global, str_from_cstr("true"), false, false);
    // A global plan of another domain is listed after the own one, with "local" false and
    // "indomain" true; the own plan has them the other way round.
    EXPECT_EQ(request(admin(), "GET", at("dialplans")).body,
              "[{\"name\":\"A plan\",\"value\":\"" + s(p) +
                  "\",\"global\":false,\"local\":true,\"indomain\":false,\"inuse\":false},{\"name\":\"B plan\","
                  "\"value\":\"" +
                  s(q) + "\",\"global\":true,\"local\":false,\"indomain\":true,\"inuse\":false}]");
    // Refused in words: the page says which.
    for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
             { "A plan", "name taken" }, { "", "name missing" } }) {
        auto refused = request(admin(), "POST", at("dialplans"), "{\"name\":\"" + name + "\"}");
        EXPECT_EQ(refused.status, 404) << name;
        EXPECT_EQ(refused.body, "{\"error\":\"" + why + "\"}") << name;
    }
    std::string made = request(admin(), "POST", at("dialplans"), "{\"name\":\"C plan\"}").body;
    EXPECT_EQ(to_std(get(dial_plan, atoi(made.c_str()), dial_plan_name)), "C plan");
    // GET's entries sent back keep their ids; a foreign trunk or a foreign
    // entry id does not come in.
    std::string doc = request(admin(), "GET", at("edit_dialplan"), "", "dialplan=" + s(p)).body;
    // The document from GET is accepted unchanged as the body of PUT. The comparison after it
    // would fail if entries were deleted and made again, as their ids would differ.
    EXPECT_EQ(request(admin(), "PUT", at("edit_dialplan"), doc, "dialplan=" + s(p)).body, "true");
    EXPECT_EQ(request(admin(), "GET", at("edit_dialplan"), "", "dialplan=" + s(p)).body, doc);
    // The list replaces the plan's entries. e1 is left out and so deleted; e2 is named by id and
    // changed in place; "8*" claims a foreign entry's id and becomes a new row; "7*" names a
    // foreign trunk and is dropped. That leaves two entries.
    std::string body = "{\"global\":true,\"dnc\":false,\"dps\":[{\"id\":\"" + s(e2) +
                       "\",\"pattern\":\"22*\",\"trunk\":\"" + s(own_trunk) + "\"},{\"id\":\"" + s(foreign_entry) +
                       "\",\"pattern\":\"8*\",\"trunk\":\"-\"},{\"pattern\":\"7*\",\"trunk\":\"" + s(foreign_trunk) +
                       "\"}]}";
    EXPECT_EQ(request(admin(), "POST", at("edit_dialplan"), body, "dialplan=" + s(p)).body, "true");
    EXPECT_FALSE(row_exists(dial_plan_entry, e1));
    EXPECT_EQ(to_std(get(dial_plan_entry, e2, dial_plan_entry_pattern)), "22*");
    // The foreign entry must keep its own pattern "9*": an id in the body counts only if the entry
    // belongs to the plan being edited.
    EXPECT_EQ(to_std(get(dial_plan_entry, foreign_entry, dial_plan_entry_pattern)), "9*");
    EXPECT_EQ(resultset_size(find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(p))), 2u);
    EXPECT_EQ(find_row(dial_plan_entry, dial_plan_entry_trunk.name, str_from_int(foreign_trunk)), 0);
    EXPECT_EQ(to_std(get(dial_plan, p, dial_plan_global)), "") << "a domain administrator made a global plan";
    EXPECT_EQ(to_std(get(dial_plan, p, dial_plan_dnc)), "false");
    // "Try a number": the entry a number takes, nothing dialled.
    int e8 = find_row(dial_plan_entry, dial_plan_entry_pattern.name, str_from_cstr("8*"));
    // The answer is the start of the expected reply. The first two stop at the comma before the
    // destination, which is left unchecked.
    struct tried { const char* number; std::string answer; };
    // The plan now holds "22*" to the own trunk and "8*" with trunk "-". So 2212 takes e2, 812
    // hits the entry that forbids the call, and 55 matches neither.
    for (const tried& t : std::vector<tried>{
             { "2212", "{\"result\":\"trunk\",\"entry\":\"" + s(e2) + "\",\"trunk\":\"" + s(own_trunk) + "\"," },
             { "812", "{\"result\":\"forbidden\",\"entry\":\"" + s(e8) + "\",\"trunk\":\"\"," },
             { "55", "{\"result\":\"none\",\"entry\":\"\",\"trunk\":\"\",\"destination\":\"\"}" } }) {
        std::string got = request(admin(), "GET", at("edit_dialplan"), "", "dialplan=" + s(p) + "&try=" + t.number).body;
        EXPECT_EQ(got.substr(0, t.answer.size()), t.answer) << t.number << ": " << got;
    }
    // Trying a number is bound to own plans like editing is; that q is global does not help.
    EXPECT_EQ(request(admin(), "GET", at("edit_dialplan"), "", "dialplan=" + s(q) + "&try=2212").status, 404);
    // A body without "dps" counts as an empty list, so it removes every entry. A client that wants
    // to keep them has to send them along.
    EXPECT_EQ(request(admin(), "POST", at("edit_dialplan"), "{}", "dialplan=" + s(p)).body, "true");
    EXPECT_EQ(resultset_size(find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(p))), 0u);
    EXPECT_EQ(request(admin(), "GET", at("edit_dialplan"), "", "dialplan=" + s(q)).status, 404);
    // Deleting: in use, a global plan, another domain's plan.
    set(domains, domain, domains_default_dialplan, str_from_int(p), false, false);
    // Three different outcomes: an own plan in use answers "false" and is kept, a foreign plan is
    // 404 even when global, and the system administrator may delete that foreign plan through this
    // domain's path.
    EXPECT_EQ(request(admin(), "DELETE", at("dialplans"), "", "id=" + s(p)).body, "false");
    EXPECT_EQ(logged("REST: Cannot delete dial plan because it is still in use: domain pbx.example").size(), 1u);
    EXPECT_TRUE(row_exists(dial_plan, p));
    EXPECT_EQ(request(admin(), "DELETE", at("dialplans"), "", "id=" + s(q)).status, 404);
    EXPECT_EQ(request(system_admin(), "DELETE", at("dialplans"), "", "id=" + s(q)).body, "true");
    EXPECT_FALSE(row_exists(dial_plan, q));
}

// Fills the domain with accounts that differ in one respect each, then compares whole status
// documents, followed by single system settings.
TEST_F(DomainTrunks, StatusCounts)
{
    set(domains, domain, domains_max_hunts, str_from_cstr("5"), false, false);
    set(domains, domain, domains_max_extensions, str_from_cstr("9"), false, false);
    int a = account("40");
    account("41");
    int c = account("42");
    set(users, c, users_department, str_from_cstr("Sales"), false, false);
    int d = account("43");
    set(users, d, users_disabled, str_from_cstr("true"), false, false);
    int hotel = account("44");
    set(extensions, to_int(get(users, hotel, users_id)), extensions_euse, str_from_cstr("hotel"), false, false);
    account("46", "hunts");
    int reg = create_row(registrations, false);
    set(registrations, reg, registrations_tuser, str_from_int(a), false, false);
    // This row has an event and the next belongs to a disabled account. With the plain one that
    // makes three, yet the registrations row below expects 1.
    int sub = create_row(registrations, false);
    set(registrations, sub, registrations_tuser, str_from_int(a), false, false);
    set(registrations, sub, registrations_event, str_from_cstr("dialog"), false, false);
    int off = create_row(registrations, false);
    set(registrations, off, registrations_tuser, str_from_int(d), false, false);
    static const struct {
        const char* what;
        const char* body;
    } rows[] = {
        { "", "{\"\":0,\"limit\":false,\"department\":{}}" },
        { "/total", "{\"total\":4,\"limit\":false,\"department\":{\"Sales\":1}}" },
        { "/hunts", "{\"hunts\":1,\"limit\":5,\"department\":{}}" },
        { "/extensions", "{\"extensions\":3,\"limit\":false,\"department\":{\"Sales\":1}}" },
        { "/extensions-full", "{\"extensions-full\":2,\"limit\":9,\"department\":{\"Sales\":1}}" },
        { "/extensions-hotel", "{\"extensions-hotel\":1,\"limit\":false,\"department\":{}}" },
        { "/registrations", "{\"registrations\":1,\"limit\":false}" },
        { "/nothing", "{\"nothing\":0,\"limit\":false,\"department\":{}}" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(request(system_admin(), "GET", at("status", r.what)).body, r.body);
    }
    set(domains, domain, domains_max_hunts, str_from_cstr("5,1}"), false, false);
    // A limit that is not a plain number is shown as false. Pasted in as it stands, "5,1}" would
    // break the JSON document.
    EXPECT_EQ(request(admin(), "GET", at("status/hunts")).body, "{\"hunts\":1,\"limit\":false,\"department\":{}}");
    EXPECT_EQ(request(admin(other), "GET", at("status/hunts")).status, 403);
    // Any of these values reads as "false", so a client sees one of two words and not the raw
    // setting.
    for (const char* value : { "", "false", "no" }) {
        ctrl_write_registry(SETTING_ALLOW_EMPTY_PASSWORDS, str_from_cstr(value), false);
        EXPECT_EQ(request(admin(), "GET", at("system_setting/allow_empty_passwords")).body,
                  "{\"allow_empty_passwords\":\"false\"}");
    }
    ctrl_write_registry(SETTING_ALLOW_EMPTY_PASSWORDS, str_from_cstr("true"), false);
    EXPECT_EQ(request(admin(), "GET", at("system_setting/allow_empty_passwords")).body,
              "{\"allow_empty_passwords\":\"true\"}");
    // Emptied here because SetUp and TearDown of this class reset only the two write settings.
    ctrl_write_registry(SETTING_ALLOW_EMPTY_PASSWORDS, str(), false);
    EXPECT_EQ(request(admin(), "GET", at("system_setting/password_policy")).body,
              "{\"password_policy\":\"" + to_std(ctrl_read_registry(SETTING_PASSWORD_POLICY)) + "\"}");
    // Not every setting can be read: this one gives an empty object, without its name or value.
    EXPECT_EQ(request(admin(), "GET", at("system_setting/pw_pass")).body, "{}");
    EXPECT_EQ(request(admin(), "DELETE", at("system_setting/x")).status, 404);
}

// Bulk actions must keep to the same limits as the single calls. The reply is "{}" whether or not
// a row was changed, so each step looks at the rows or the log.
TEST_F(DomainTrunks, BulkActionsFollowTheRules)
{
    int p3 = plan_of(domain, "three");
    int p7 = plan_of(other, "seven");
    int used = plan_of(domain, "used");
    set(domains, domain, domains_default_dialplan, str_from_int(used), false, false);
    // Ids separated by spaces: a deletable plan, a foreign one and one in use. The two that must
    // stay may not stop the first from being deleted.
    std::string selected = s(p3) + " " + s(p7) + " " + s(used);
    EXPECT_EQ(request(admin(), "POST", at("domain_action"),
                      "{\"type\":\"dialplans\",\"action\":\"delete_selected\",\"selected\":\"" + selected + "\"}")
                  .body,
              "{}");
    EXPECT_FALSE(row_exists(dial_plan, p3));
    EXPECT_TRUE(row_exists(dial_plan, p7));
    EXPECT_TRUE(row_exists(dial_plan, used));
    // One line, for the plan in use; the foreign plan is passed over without this message.
    EXPECT_EQ(logged("REST: Cannot delete dial plan because it is still in use").size(), 1u);
    int t = trunk_of(domain, "own");
    ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, str_from_cstr("false"), false);
    // Here the whole request is refused with 403, unlike a single plan that may not be deleted,
    // which is skipped.
    EXPECT_EQ(request(admin(), "POST", at("domain_action"),
                      "{\"type\":\"trunks\",\"action\":\"disable_selected\",\"selected\":\"" + s(t) + "\"}")
                  .status,
              403);
    EXPECT_EQ(to_std(get(trunks, t, trunks_dis)), "");
    // The setting is still "false", and the same body now takes effect because the system
    // administrator sends it.
    EXPECT_EQ(request(system_admin(), "POST", at("domain_action"),
                      "{\"type\":\"trunks\",\"action\":\"disable_selected\",\"selected\":\"" + s(t) + "\"}")
                  .body,
              "{}");
    EXPECT_EQ(to_std(get(trunks, t, trunks_dis)), "true");
    // set_dialplan takes its plan from the body, a plan the domain may use.
    int ext = account("40");
    int mine = plan_of(domain, "mine");
    // Left open inside the last string: each request adds a plan id and the closing quote and
    // brace. The account is selected by its name "40", not by its row id.
    std::string action = "{\"type\":\"accounts\",\"action\":\"set_dialplan\",\"selected\":\"40\",\"set_dialplan\":\"";
    EXPECT_EQ(request(admin(), "POST", at("domain_action"), action + s(mine) + "\"}").body, "{}");
    EXPECT_EQ(to_int(get(users, ext, users_dial_plan)), mine);
    EXPECT_EQ(request(admin(), "POST", at("domain_action"), action + s(p7) + "\"}").body, "{}");
    // Plan p7 belongs to the other domain and is not global, so the account keeps the plan set
    // just before.
    EXPECT_EQ(to_int(get(users, ext, users_dial_plan)), mine);
    // An action that does not fit the type and a body with no action at all are both answered with
    // "{}", not with an error.
    EXPECT_EQ(request(admin(), "POST", at("domain_action"), "{\"type\":\"trunks\",\"action\":\"reset_web_pass\"}").body,
              "{}");
    EXPECT_EQ(request(admin(), "POST", at("domain_action"), "{\"type\":\"accounts\"}").body, "{}");
    EXPECT_EQ(logged("REST: domain action. No action found.").size(), 1u);
    EXPECT_EQ(request(admin(other), "POST", at("domain_action"), "{}").status, 403);
}

} // namespace
