/*
 * Checks the call records from the query text to the JSON reply. The parser and the day keys are
 * called directly with tables of inputs, while the other tests write rows into the record and leg
 * tables and mostly send requests through the REST entry with sessions of different rights. Rows
 * get whatever number the store gives them, so expectations are written with the test's own record
 * numbers and translated before comparing. Since the tables outlive a single test, the fixture has
 * to empty them before a test adds its rows.
 */
#include "web/rest/call_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/record_lists.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// Gives each test empty record tables, a second domain beside the base fixture's own, and two
// accounts, 40 and 41. The helpers write rows straight into the store, so no call has to be made.
class CallRecords : public RestTest {
protected:
    void SetUp() override
    {
        // Goes first, because the domain and accounts added below build on what the base fixture
        // sets up.
        RestTest::SetUp();
        // The tables live on from test to test of the program.
        for (paged_table* t : { &cdr, &cdre, &cdrt })
            paged_delete_all_rows(*t);
        other = add_domain("other.example");
        alice = account("40");
        bob = account("41");
    }
    // Returns the row number, which is also the "id" in replies and queries. The day fills the key
    // used by the date filter and, with ".5" added, the start time, so the two can be told apart
    // in an object. The connect and end times and the rating are left unset.
    int record(int in_domain, const std::string& call, const std::string& from, const std::string& to,
               const std::string& day, const std::string& capture = "")
    {
        int row = paged_create_row(cdr, false);
        paged_set(cdr, row, cdr_i.name, from_std(call), false);
        paged_set(cdr, row, cdr_d.name, str_from_int(in_domain), false);
        paged_set(cdr, row, cdr_f.name, from_std(from), false);
        paged_set(cdr, row, cdr_t.name, from_std(to), false);
        paged_set(cdr, row, cdr_y.name, from_std(day), false);
        paged_set(cdr, row, cdr_t0.name, from_std(day + ".5"), false);
        paged_set(cdr, row, cdr_p.name, from_std(capture), false);
        paged_write_row(cdr, row);
        return row;
    }
    // The user is stored as given. For a leg to be found by the "user" filter it must be the
    // account's number, such as std::to_string(alice), not its name "40", since the filter
    // compares account numbers.
    void ext_leg(const std::string& call, const std::string& user, const std::string& cmc = "")
    {
        int row = paged_create_row(cdre, false);
        paged_set(cdre, row, cdre_u.name, from_std(user), false);
        paged_set(cdre, row, cdre_cmc.name, from_std(cmc), false);
        paged_set(cdre, row, cdre_cid.name, from_std(call), false);
        paged_write_row(cdre, row);
    }
    // Any text will do for the trunk; the object test uses both a number and a name.
    void trunk_leg(const std::string& call, const std::string& trunk)
    {
        int row = paged_create_row(cdrt, false);
        paged_set(cdrt, row, cdrt_i.name, from_std(trunk), false);
        paged_set(cdrt, row, cdrt_cid.name, from_std(call), false);
        paged_write_row(cdrt, row);
    }
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_ADMINISTRATOR);
        return c;
    }
    // The "id" members of a list reply, in order.
    static std::string ids(const std::string& body)
    {
        std::string out;
        std::regex id("\\{\"id\":([0-9]+)");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
            out += (out.empty() ? "" : " ") + (*it)[1].str();
        return out;
    }
    // Row numbers set anew in SetUp: the second domain, then the accounts 40 and 41.
    int other = 0, alice = 0, bob = 0;
};

} // namespace

// Each row is a query with the fields expected from it. Pages count from 1 in the query and from 0
// in the result, and a size of 1000 is cut to 500. A "page", "size" or "id" with a value sign
// turns counting off, while a bare "id" leaves it on. Of two "callid" the last wins, and "Page" is
// not taken for "page".
TEST(RecordQuery, ParsesTheListGrammar)
{
    static const struct {
        const char* query;
        bool decode_all;
        int64_t page, size;
        bool count;
        const char* search;
        const char* start;
        const char* ids;
    } rows[] = {
        { "", true, 0, 0, true, "", "", "" },
        { "page=2", true, 1, 0, false, "", "", "" },
        { "size=1000&page=1", true, 0, 500, false, "", "", "" },
        { "id=12+14&id=3", true, 0, 0, false, "", "", "12 14 3" },
        { "id=", true, 0, 0, false, "", "", "" },
        { "id", true, 0, 0, true, "", "", "" },
        { "callid=a%20b&start=2024%2001", true, 0, 0, true, "a b", "2024 01", "" },
        { "callid=a%20b&start=2024%2001", false, 0, 0, true, "a%20b", "2024%2001", "" },
        { "callid=x&callid=y", false, 0, 0, true, "y", "", "" },
        { "Page=2&size=x", false, 0, 0, false, "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        record_query q;
        // decode_all decides whether the search text and the days are percent-decoded: "a%20b"
        // becomes "a b" with it and stays as written without.
        record_query_parse(S(r.query), r.decode_all, q);
        EXPECT_EQ(q.page, r.page);
        EXPECT_EQ(q.size, r.size);
        EXPECT_EQ(q.count_mode, r.count);
        EXPECT_EQ(to_std(q.search), r.search);
        EXPECT_EQ(to_std(q.start), r.start);
        std::string joined;
        for (const str& id : q.ids)
            joined += (joined.empty() ? "" : " ") + to_std(id);
        EXPECT_EQ(joined, r.ids);
    }
}

// A key is exactly eight digits naming a day that exists. Century years follow the Gregorian rule:
// 2000 has a 29 February, 1900 has none.
TEST(RecordQuery, DayKeysAreRealDates)
{
    static const struct {
        const char* text;
        bool ok;
    } rows[] = {
        { "20240229", true }, { "20230229", false }, { "20000229", true }, { "19000229", false },
        { "20241231", true }, { "20241301", false }, { "20240100", false }, { "00000000", false },
        { "99999999", false }, { "99991231", true }, { "2024", false }, { "2024-1-1", false },
        { "abcdefgh", false }, { "202401011", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(is_day_key(S(r.text)), r.ok);
    }
    // Day numbers count from 1 January 1970. The differences cross a leap day: 28 February to 1
    // March 2024 is 2 days, and the whole of 2024 is 366.
    EXPECT_EQ(day_key_number(S("19700101")), 0);
    EXPECT_EQ(day_key_number(S("20240301")) - day_key_number(S("20240228")), 2);
    EXPECT_EQ(day_key_number(S("20250101")) - day_key_number(S("20240101")), 366);
}

// Alice alone is given "all_cdr"; bob keeps the default, so his own path is refused as well as
// hers.
TEST_F(CallRecords, WhoMayReadThem)
{
    set(extensions, to_int(get(users, alice, users_id)), extensions_all_cdr, S("true"), false, false);
    // One record in each domain makes the scope visible in the count: 2 for the system path, 1 for
    // a domain's.
    record(domain, "c1", "a", "b", "20240101");
    record(other, "c2", "a", "b", "20240101");
    // The wanted text is the status, a blank and the body. A refusal has an empty body, hence "403
    // " with the blank at its end.
    static const struct {
        int level;     // -1: no session
        bool own_domain;
        int as;        // 1 alice, 2 bob
        const char* path;
        const char* want;
    } rows[] = {
        { -1, false, 0, "/rest/system/cdrs", "403 " },
        { -1, false, 0, "/rest/domain/pbx.example/cdrs", "403 " },
        { SESSION_ADMINISTRATOR, false, 0, "/rest/system/cdrs", "200 2" },
        { SESSION_ADMINISTRATOR, false, 0, "/rest/domain/pbx.example/cdrs", "200 1" },
        { SESSION_DOMAIN, true, 0, "/rest/domain/pbx.example/cdrs", "200 1" },
        { SESSION_DOMAIN, true, 0, "/rest/system/cdrs", "403 " },
        { SESSION_DOMAIN, true, 0, "/rest/domain/other.example/cdrs", "403 " },
        // all_cdr "true": the whole domain, through the user's own path.
        { SESSION_USER, true, 1, "/rest/user/self/cdrs", "200 1" },
        { SESSION_USER, true, 1, "/rest/domain/pbx.example/cdrs", "403 " },
        { SESSION_USER, true, 2, "/rest/user/self/cdrs", "403 " },
        { SESSION_USER, true, 2, "/rest/user/40@pbx.example/cdrs", "403 " },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + r.path);
        connection& c = client();
        // Level -1 leaves the connection without a session. The administrator's session is bound
        // to no domain (0), which shows that its right does not come from one.
        if (r.level >= 0)
            session(c, r.level, r.own_domain ? domain : 0, r.as == 1 ? alice : r.as == 2 ? bob : 0);
        // No query is sent, so a permitted request answers with a bare count.
        rest_reply got = request(c, "GET", r.path);
        EXPECT_EQ(std::to_string(got.status) + " " + got.body, r.want);
    }
}

TEST_F(CallRecords, CountsPagesDatesFiltersAndFetches)
{
    // Rows 1..7 in the domain over four days, 8 in the other domain.
    int n[8] = {};
    n[1] = record(domain, "c1", "alice", "bob", "20240101");
    n[2] = record(domain, "c2", "bob", "carol", "20240102");
    n[3] = record(domain, "c3", "alice", "dave", "20240102");
    n[4] = record(domain, "c4", "erin", "alice", "20240103");
    n[5] = record(domain, "c5", "bob", "erin", "20240103");
    n[6] = record(domain, "c6", "frank", "bob", "20240104");
    // Has no call id, yet the domain's list and count include it; only the system window leaves
    // such rows out.
    n[7] = record(domain, "", "x", "y", "20240104");
    // "3 1": the third and first record's ids.
    auto real = [&](const std::string& numbers) {
        std::string out;
        std::istringstream in(numbers);
        // Turns record numbers into row ids, so the expectations hold whatever ids the table hands
        // out.
        for (int k; in >> k;)
            out += (out.empty() ? "" : " ") + std::to_string(n[k]);
        return out;
    };
    // Shares its day and its caller with records of the first domain, so a leak between domains
    // would change the counts for "callid=alice" and for the date ranges.
    int foreign = record(other, "c8", "alice", "bob", "20240102");
    // Alice has legs in records 2 and 5, so user=40 counts 2. Adding callid=erin leaves only
    // record 5, the one that also names erin.
    ext_leg("c2", std::to_string(alice));
    ext_leg("c5", std::to_string(alice));
    ext_leg("c5", std::to_string(bob));
    // Both day bounds are inclusive: 20240102 to 20240103 takes records 2 to 5, which is 4. A
    // bound that is no real date does not narrow the result, so start=2024 still counts 7. Lists
    // run from the newest record down, and filters apply before paging: alice is in 4, 3 and 1, so
    // the first page of two is "4 3".
    static const struct {
        const char* query;
        const char* want; // a bare count, or the ids listed
    } rows[] = {
        { "", "7" },
        { "page=1", "" },
        { "page=1&size=3", "7 6 5" },
        { "page=2&size=3", "4 3 2" },
        { "page=3&size=3", "1" },
        { "page=0&size=10", "" },
        { "page=1&size=1000", "7 6 5 4 3 2 1" },
        { "callid=alice", "3" },
        { "callid=alice&page=1&size=2", "4 3" },
        { "user=40", "2" },
        { "user=40&callid=erin", "1" },
        { "user=nobody", "7" },
        { "start=20240102&end=20240103", "4" },
        { "start=20240103", "4" },
        { "end=20240102", "3" },
        { "start=2024", "7" },
        { "start=00000000&end=99999999", "7" },
        { "start=20240230&end=20240301", "7" },
        { "start=20240102&end=20240103&page=1&size=10", "5 4 3 2" },
        { "id=N3+N1", "3 1" },
        { "id=N3&id=99999&id=N1", "3 1" },
        { "id=", "" },
    };
    connection& c = admin();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        std::string query = r.query;
        // "N3" stands for the row id of record 3. Two characters are replaced each time, so record
        // numbers must be single digits, and no query may contain another capital N or the loop
        // would take it for a placeholder.
        for (size_t at; (at = query.find('N')) != std::string::npos;)
            query.replace(at, 2, std::to_string(n[query[at + 1] - '0']));
        rest_reply got = request(c, "GET", "/rest/domain/pbx.example/cdrs", "", query);
        EXPECT_EQ(got.status, 200);
        // A count is a bare number and a list starts with a bracket, which tells how the wanted
        // text is to be read.
        if (got.body.empty() || got.body[0] != '[') {
            EXPECT_EQ(got.body, r.want);
        } else {
            EXPECT_EQ(ids(got.body), real(r.want)) << got.body;
        }
    }
    // The domain's path never shows another domain's record.
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/cdrs", "", "id=" + std::to_string(foreign)).body, "[]");
    // The same id is found through the system path, so the empty list above comes from the domain
    // check and not from a missing row.
    EXPECT_EQ(ids(request(c, "GET", "/rest/system/cdrs", "", "id=" + std::to_string(foreign)).body),
              std::to_string(foreign));
}

TEST_F(CallRecords, ObjectsOfOneRecord)
{
    // The quotes in the caller's name check that strings are escaped in the JSON.
    int row = record(domain, "call-1", "\"A\" <sip:40@pbx.example>", "<sip:41@pbx.example>", "20240101");
    paged_set(cdr, row, cdr_t1.name, S("1704067201.000"), false);
    paged_set(cdr, row, cdr_r.name, S("0.05"), false);
    paged_write_row(cdr, row);
    // The repeated trunk must appear once. "x1" is no number and has to be quoted beside the bare
    // 3.
    trunk_leg("call-1", "3");
    trunk_leg("call-1", "3");
    trunk_leg("call-1", "x1");
    // User 40 has two legs but is listed once, at its first place. The cmc ends as "cmc2", since
    // the empty one of 41 between them is passed over.
    ext_leg("call-1", "40", "cmc1");
    ext_leg("call-1", "41", "");
    ext_leg("call-1", "40", "cmc2");
    // is_number accepts the blanks around the digit, and the value is written with them, unquoted.
    ext_leg("call-1", " 7 ", "");
    str out;
    cdrs_json(out, row, false);
    // Common to both forms, which differ only in the "domain" member before it. The end time was
    // never set and so reads as an empty string.
    std::string tail = "\"from\":\"\\\"A\\\" <sip:40@pbx.example>\",\"to\":\"<sip:41@pbx.example>\","
                       "\"start\":\"20240101.5\",\"connect\":\"1704067201.000\",\"end\":\"\",\"rating\":\"0.05\","
                       "\"cmc\":\"cmc2\",\"pcap\":false,\"extensions\":[40,41, 7 ],\"trunks\":[3,\"x1\"]}";
    EXPECT_EQ(to_std(out), "{\"id\":" + std::to_string(row) + ",\"call_id\":\"call-1\"," + tail);
    cdrs_json(out, row, true);
    EXPECT_EQ(to_std(out), "{\"id\":" + std::to_string(row) + ",\"call_id\":\"call-1\",\"domain\":" +
                               std::to_string(domain) + "," + tail);
}

TEST_F(CallRecords, DeleteRemovesOnlyCapturesInTheirFolder)
{
    // The folder must exist before the stream opens: otherwise no file would be made, and the
    // later check that it is gone would pass without proving anything.
    std::filesystem::create_directories("pcap/20240101");
    std::ofstream("pcap/20240101/a-0001.pcap") << "x";
    std::ofstream("keep.txt") << "x";
    // Three kinds of stored path: inside the capture folder, outside every permitted folder, and
    // one that begins with "pcap/" but climbs out of it. Only the first file may disappear.
    int captured = record(domain, "c1", "a", "b", "20240101", "pcap/20240101/a-0001.pcap");
    int outside = record(domain, "c2", "a", "b", "20240101", "keep.txt");
    int climbing = record(domain, "c3", "a", "b", "20240101", "pcap/../keep.txt");
    int foreign = record(other, "c4", "a", "b", "20240101");
    ext_leg("c1", "40");
    connection& c = admin();
    std::string list = std::to_string(captured) + "+" + std::to_string(outside) + "+" + std::to_string(climbing) +
                       "+" + std::to_string(foreign) + "+999";
    rest_reply got = request(c, "DELETE", "/rest/domain/pbx.example/cdrs", "", "id=" + list);
    EXPECT_EQ(got.status, 200);
    // Three rows are deleted, including the two whose file is kept. The other domain's row and the
    // id 999 are passed over and not counted.
    EXPECT_EQ(got.body, "3");
    EXPECT_FALSE(std::filesystem::exists("pcap/20240101/a-0001.pcap"));
    EXPECT_TRUE(std::filesystem::exists("keep.txt"));
    EXPECT_FALSE(paged_row_exists(cdr, captured));
    EXPECT_TRUE(paged_row_exists(cdr, foreign));
    EXPECT_EQ(paged_count(cdre, cdre_cid.name, S("c1")), 1) << "the leg rows stay";
    // An unsupported method is answered with 404 and logged once, even for an administrator.
    got = request(c, "PUT", "/rest/domain/pbx.example/cdrs");
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for recs").size(), 1u);
}

TEST_F(CallRecords, SystemWindowNewestFirst)
{
    int n[13] = {};
    // The domains alternate to show that the window spans them all. Record 10 gets no call id.
    for (int i = 1; i <= 12; i++)
        n[i] = record(i % 2 == 0 ? domain : other, i == 10 ? "" : "c" + std::to_string(i), "a", "b", "20240101");
    auto real = [&](const std::string& numbers) {
        std::string out;
        std::istringstream in(numbers);
        for (int k; in >> k;)
            out += (out.empty() ? "" : " ") + std::to_string(n[k]);
        return out;
    };
    // "3-6" passes over 12, 11 and 10, so the row without a call id takes a place among the
    // skipped ones too. "10-20" reaches past the oldest record and simply ends with it. "count"
    // includes record 10.
    static const struct {
        const char* selector;
        const char* want;
    } rows[] = {
        { "count", "12" },
        { "0-3", "12 11" },  // row 10 counts in the window but adds nothing
        { "3-6", "9 8 7" },
        { "10-20", "2 1" },
        { "--2", "" },  // fields at runs of "-": skip 2, stop 0
        { "", "" },
    };
    connection& c = admin();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.selector);
        std::string path = std::string("/rest/system/cdr/") + r.selector;
        rest_reply got = request(c, "GET", path);
        EXPECT_EQ(got.status, 200);
        if (std::string(r.selector) == "count") {
            EXPECT_EQ(got.body, r.want);
        } else {
            EXPECT_EQ(ids(got.body), real(r.want)) << got.body;
        }
    }
    // The newest record is 12, an even one, so the object must carry the first domain's number.
    rest_reply one = request(c, "GET", "/rest/system/cdr/0-1");
    EXPECT_NE(one.body.find("\"domain\":" + std::to_string(domain)), std::string::npos);
    EXPECT_EQ(one.body.find("\"cmc\""), std::string::npos);
    // Sent by the administrator, so it is the method that is refused; the logged text is the one
    // rest_unsupported uses when given none.
    EXPECT_EQ(request(c, "POST", "/rest/system/cdr/count").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
    connection& nobody = client();
    EXPECT_EQ(request(nobody, "GET", "/rest/system/cdr/count").status, 403);
}

TEST_F(CallRecords, SystemWindowIsCapped)
{
    // Writes 20 records more than the limit, so the list ends because of the cap and not because
    // the table runs out.
    for (int i = 0; i < REST_LIST_MAX + 20; i++)
        record(domain, "c" + std::to_string(i), "a", "b", "20240101");
    connection& c = admin();
    rest_reply got = request(c, "GET", "/rest/system/cdr/0-100000000");
    // Counting opening braces counts objects: each has just one, as its lists are arrays and the
    // values written here contain no brace.
    EXPECT_EQ(std::count(got.body.begin(), got.body.end(), '{'), REST_LIST_MAX);
}
