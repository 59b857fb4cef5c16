/*
 * Exercises the agent-group REST calls cdr, stat and outbound through whole requests and compares
 * complete reply bodies, so member order and number formatting count as much as the values. The
 * fixture first empties the three record tables, then makes two groups, two agents and a second
 * domain. Tests put queue records straight into the table or post outbound entries, ask through a
 * client whose session belongs to a chosen domain, and check the reply. The outbound test also
 * looks at the rows left behind.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/phone_number.h"
#include "core/str_literal.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// The account numbers 40, 41, 45 and 46 given in SetUp recur as literals in the paths and the
// expected bodies, so a change to one must be made in both places.
class AcdRecords : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The tables live on from test to test of the program.
        paged_delete_all_rows(cdri);
        paged_delete_all_rows(cdr);
        paged_delete_all_rows(outbounds);
        other = add_domain("other.example");
        group = account("45", "acds");
        second = account("46", "acds");
        alice = account("40");
        bob = account("41");
    }
    // Gives a client a domain session. 0 stands for the fixture's own domain; passing other gives
    // a session for a domain that does not hold the groups, which is how the 403 cases arise.
    connection& admin(int in_domain = 0)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, in_domain == 0 ? domain : in_domain);
        return c;
    }
    // Columns are picked by name, so a test names just those it needs. The order of calls matters:
    // the cdr test expects rows back in reverse order of creation.
    int record(int of, const std::map<std::string, std::string>& values)
    {
        int row = paged_create_row(cdri, false);
        paged_set(cdri, row, cdri_u.name, str_from_int(of), false);
        for (const auto& [k, v] : values)
            paged_set(cdri, row, from_std(k), from_std(v), false);
        paged_write_row(cdri, row);
        return row;
    }
    // Only the id of the second group selects 46; the default 0 and other ids give 45. It relies
    // on SetUp having filled second, because before that second is 0 too and the default would
    // match it.
    std::string at(const std::string& what, int of = 0) const
    {
        return "/rest/acd/" + std::string(of == second ? "46" : "45") + "@pbx.example/" + what;
    }
    std::string s(int n) const { return std::to_string(n); }
    int other = 0, group = 0, second = 0, alice = 0, bob = 0;
};

} // namespace

TEST_F(AcdRecords, CallRecordsNewestFirstWithRatings)
{
    // The durations are milliseconds and the reply has seconds rounded to the nearest: 1499 gives
    // 1, 1500 gives 2 and 62000 gives 62.
    record(group, { { "s", "1600000000.250" }, { "f", "\"A\" <sip:1@x>" }, { "t", "45" }, { "e", s(alice) },
                    { "cid", "c1" }, { "di", "1499" }, { "dr", "1500" }, { "dt", "62000" }, { "dh", "0" } });
    // A record of the other group, which must not show up in the list of 45.
    record(second, { { "s", "1600000001" } });
    // Two dots make this start no number, so the reply must have 0. The next record tries text
    // that would add a member of its own to the JSON if it were copied unquoted.
    record(group, { { "s", "1600000002.5.1" }, { "f", "2" }, { "e", "0" }, { "cid", "c2" } });
    record(group, { { "s", "1e9,\"x\":1" }, { "f", "3" } });
    // The rating is not in the queue record: it comes from the cdr row whose i equals the record's
    // cid, here c1. The record with c2 has no such row and expects an empty rating.
    int rated = paged_create_row(cdr, false);
    paged_set(cdr, rated, cdr_i.name, S("c1"), false);
    paged_set(cdr, rated, cdr_r.name, S("5"), true);
    std::string agent = to_std(account_name_addr(alice, str()));
    // The pair helper is called with the name x just to get its quoting of the value; substr(4)
    // cuts off the four characters of "x": and leaves the quoted text.
    std::string first = "{\"start\":1600000000.250,\"from\":\"\\\"A\\\" <sip:1@x>\",\"to\":\"45\",\"agent\":" +
                        to_std(rest_pair_member(S("x"), from_std(agent))).substr(4) +
                        ",\"rating\":\"5\",\"duration\":{\"ivr\":1,\"ring\":2,\"talk\":62,\"hold\":0}}";
    const std::string empty_durations = ",\"rating\":\"\",\"duration\":{\"ivr\":0,\"ring\":0,\"talk\":0,\"hold\":0}}";
    // This row leads the list although its start comes out as 0, so the order follows the rows and
    // not the start time.
    std::string third = "{\"start\":0,\"from\":\"3\",\"to\":\"\",\"agent\":\"\"" + empty_durations;
    std::string second_row = "{\"start\":0,\"from\":\"2\",\"to\":\"\",\"agent\":\"\"" + empty_durations;
    const struct {
        const char* query;
        std::string want;
    } rows[] = {
        { "", "[" + third + "," + second_row + "," + first + "]" },
        { "max=1", "[" + third + "]" },
        { "max=2", "[" + third + "," + second_row + "]" },
        { "max=0", "[]" },
        { "max=-3", "[]" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        rest_reply got = request(admin(), "GET", at("cdr"), "", r.query);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, r.want);
    }
    EXPECT_EQ(request(admin(other), "GET", at("cdr")).status, 403);
    // The log is emptied first so that the count of 1 below belongs to the POST alone.
    clear_log();
    EXPECT_EQ(request(admin(), "POST", at("cdr")).status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for ACD").size(), 1u);
}

TEST_F(AcdRecords, StatisticsPerAgentAndReason)
{
    // With the next record this makes agent 40's line: only this one has talk time, so calls is 1
    // and the record with dt 0 adds no call.
    record(group, { { "e", s(alice) }, { "di", "1000" }, { "dr", "2000" }, { "dt", "10000" }, { "dl", "5000" },
                    { "ds", "20240105" } });
    // The missed ids are separated by uneven blanks on purpose. Agent 41 gets one missed call from
    // it, while 999 is no account and must vanish.
    record(group, { { "e", s(alice) }, { "dt", "0" }, { "r", "hw" }, { "im", " " + s(bob) + "  999 " },
                    { "ds", "20240105" } });
    record(group, { { "r", "rw" }, { "ds", "20240101" } });
    record(group, { { "e", s(bob) }, { "dt", "3000" }, { "ds", "20240105" } });
    record(group, { { "e", s(bob) }, { "dt", "1000" }, { "dl", "70000" }, { "ds", "20240104" } });
    // An agent id without an account gives no line in agents, yet the record's reason still counts
    // under soap.
    record(group, { { "e", "999" }, { "dt", "5000" }, { "r", "soap" }, { "ds", "20231229" } });
    // A reason outside the known names counts as other. Records without a reason, such as the
    // first one, count nowhere.
    record(group, { { "r", "weird" }, { "ds", "20240110" } });
    record(group, { { "r", "max" }, { "ds", "20221201" } });
    record(second, { { "e", s(alice) }, { "dt", "9000" }, { "ds", "20240105" } });
    auto reasons = [](int rw, int hw, int max, int soap, int other_count) {
        return ",\"redirect_waiting\":" + std::to_string(rw) +
               ",\"redirect_ringing\":0,\"redirect_anonymous\":0,\"hangup_waiting\":" + std::to_string(hw) +
               ",\"hangup_ringing\":0,\"user_interaction\":0,\"admin_interaction\":0,\"max_calls\":" +
               std::to_string(max) + ",\"soap\":" + std::to_string(soap) + ",\"other\":" +
               std::to_string(other_count) + "}";
    };
    // The idle duration expected is the sum of dl plus 500, divided by the calls counted: (5000 +
    // 500) / 1 = 5500.
    const std::string a40 = "{\"agent\":\"40\",\"calls\":1,\"missed\":0,\"ivr\":1,\"ring\":2,\"talk\":10,\"hold\":0,"
                            "\"idle\":{\"calls\":1,\"duration\":5500}}";
    // With idle=60 the record with dl 70000 is left out of idle, since it is over 60 seconds, but
    // stays in calls and talk. The other record has no dl, so (0 + 500) / 1 = 500.
    const std::string a41 = "{\"agent\":\"41\",\"calls\":2,\"missed\":1,\"ivr\":0,\"ring\":0,\"talk\":4,\"hold\":0,"
                            "\"idle\":{\"calls\":1,\"duration\":500}}";
    // Without the idle limit both records count: (0 + 70000 + 500) / 2 = 35250.
    const std::string a41_all_idle = "{\"agent\":\"41\",\"calls\":2,\"missed\":1,\"ivr\":0,\"ring\":0,\"talk\":4,"
                                     "\"hold\":0,\"idle\":{\"calls\":2,\"duration\":35250}}";
    // The days are counted back from date and include it: 7 days up to 20240105 begin on 20231230,
    // so the rw record of 20240101 is in and the soap record of 20231229 is out. Without days, or
    // with days=0, the date alone counts.
    const struct {
        const char* query;
        std::string want;
    } rows[] = {
        { "idle=60", "{\"agents\":[" + a40 + "," + a41 + "]" + reasons(1, 1, 1, 1, 1) },
        { "", "{\"agents\":[" + a40 + "," + a41_all_idle + "]" + reasons(1, 1, 1, 1, 1) },
        { "idle=60&date=20240105&days=7", "{\"agents\":[" + a40 + "," + a41 + "]" + reasons(1, 1, 0, 0, 0) },
        { "idle=60&date=20240105", "{\"agents\":[" + a40 + "," +
                                        "{\"agent\":\"41\",\"calls\":1,\"missed\":1,\"ivr\":0,\"ring\":0,\"talk\":3,"
                                        "\"hold\":0,\"idle\":{\"calls\":1,\"duration\":500}}]" +
                                        reasons(0, 1, 0, 0, 0) },
        { "idle=60&date=20240105&days=0", "{\"agents\":[" + a40 + "," +
                                              "{\"agent\":\"41\",\"calls\":1,\"missed\":1,\"ivr\":0,\"ring\":0,"
                                              "\"talk\":3,\"hold\":0,\"idle\":{\"calls\":1,\"duration\":500}}]" +
                                              reasons(0, 1, 0, 0, 0) },
        // A year at most: the record of 400 days before stays out.
        { "idle=60&date=20240105&days=100000", "{\"agents\":[" + a40 + "," + a41 + "]" + reasons(1, 1, 0, 1, 0) },
        { "date=19990101&days=3", "{\"agents\":[]" + reasons(0, 0, 0, 0, 0) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(request(admin(), "GET", at("stat"), "", r.query).body, r.want);
    }
    EXPECT_EQ(request(client(), "GET", at("stat")).status, 403);
}

// Entries without an id add numbers, entries with an id and more members edit, and an id alone
// deletes. The steps build on each other, so the counts 25 and 24 depend on their order.
TEST_F(AcdRecords, OutboundListsPageAddEditAndDelete)
{
    std::string body = "[";
    for (int i = 0; i < 25; i++)
        body += std::string(i ? "," : "") + "{\"number\":\"+4930" + std::to_string(1000 + i) + "\",\"name\":\"n" +
                std::to_string(i) + "\",\"attempts\":\"0\"}";
    // None of these three entries has a usable number, and they must be skipped without spoiling
    // the 25 good ones before them.
    body += ",{\"name\":\"no number\"},{\"number\":\"\"},7]";
    EXPECT_EQ(request(admin(), "POST", at("outbound"), body).body, "true");
    EXPECT_EQ(request(admin(), "GET", at("outbound")).body, "25");
    std::vector<int> ids;
    // The ids come in row order, which is the order of the posted entries, so ids[i] belongs to
    // the name n followed by i.
    for (int32_t row : paged_find_rows(outbounds, outbounds_user.name, str_from_int(group)))
        ids.push_back(row);
    ASSERT_EQ(ids.size(), 25u);
    // Pages count from 1: page 2 of size 10 is the entries 10 to 19. Without a page the call
    // answers the number of entries instead.
    std::string page2 = request(admin(), "GET", at("outbound"), "", "page=2&size=10").body;
    std::string want = "[";
    for (int i = 10; i < 20; i++)
        want += std::string(i > 10 ? "," : "") + "{\"id\":\"" + s(ids[i]) + "\",\"name\":\"n" + s(i) +
                "\",\"number\":" + to_std(rest_pair_member(S("x"), normalize_phone_number(domain, from_std("+4930" + s(1000 + i))))).substr(4) +
                ",\"status\":\"\",\"time\":\"\",\"attempts\":\"0\"}";
    EXPECT_EQ(page2, want + "]");
    EXPECT_EQ(request(admin(), "GET", at("outbound"), "", "page=0&size=10").body, "[]");
    EXPECT_EQ(request(admin(), "GET", at("outbound"), "", "page=1&size=0").body, "[]");
    EXPECT_EQ(request(admin(), "GET", at("outbound"), "", "page=9&size=10").body, "[]");
    // The same number again: not for this group, but for another one.
    EXPECT_EQ(request(admin(), "POST", at("outbound"), "[{\"number\":\"+49301000\"}]").body, "true");
    EXPECT_EQ(request(admin(), "GET", at("outbound")).body, "25");
    EXPECT_EQ(request(admin(), "POST", at("outbound", second), "[{\"number\":\"+49301000\"}]").body, "true");
    EXPECT_EQ(request(admin(), "GET", at("outbound", second)).body, "1");
    int theirs = paged_find_row(outbounds, outbounds_user.name, str_from_int(second));
    // Edit, and delete by id alone: only rows of the group.
    std::string edit = "[{\"id\":\"" + s(ids[0]) + "\",\"status\":\"done\",\"number\":\"+4930 (99) 1-2\"},{\"id\":\"" +
                       s(ids[1]) + "\"},{\"id\":\"" + s(theirs) + "\"},{\"id\":\"99999\"}]";
    EXPECT_EQ(request(admin(), "POST", at("outbound"), edit).body, "true");
    EXPECT_EQ(to_std(paged_get(outbounds, ids[0], outbounds_status.name)), "done");
    // An edited number is normalized before it is stored, just as a new one is, and a member
    // missing from the edit, here the name, keeps its value.
    EXPECT_EQ(paged_get(outbounds, ids[0], outbounds_number.name), normalize_phone_number(domain, S("+4930 (99) 1-2")));
    EXPECT_EQ(to_std(paged_get(outbounds, ids[0], outbounds_name.name)), "n0");
    EXPECT_FALSE(paged_row_exists(outbounds, ids[1]));
    EXPECT_TRUE(paged_row_exists(outbounds, theirs));
    EXPECT_EQ(request(admin(), "GET", at("outbound")).body, "24");
    // Bodies that are no array change nothing.
    for (const char* junk : { "{\"number\":\"+4930777\"}", "[", "", "\"x\"" })
        EXPECT_EQ(request(admin(), "POST", at("outbound"), junk).body, "true") << junk;
    EXPECT_EQ(request(admin(), "GET", at("outbound")).body, "24");
    EXPECT_EQ(request(admin(other), "POST", at("outbound"), "[{\"id\":\"" + s(ids[2]) + "\"}]").status, 403);
    EXPECT_TRUE(paged_row_exists(outbounds, ids[2]));
    EXPECT_EQ(request(admin(), "PUT", at("outbound"), "[]").status, 404);
}
