// The call history on the REST bench: newest first by page, the missed
// count over the page or over every match of a filter, the span of a day,
// and marks that change only the account's own records.
#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/call_history.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Fixture that empties the call table and sets up accounts 100 and 101; the tests fill the table
// through record() and call the resource with a session of one of the two. The path names account
// 100, so a session of account 101 on it is a foreign one.
class UserHistory : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The tests compare exact totals, so records left over in the table would break them.
        paged_delete_all_rows(cdre);
        me = account("100");
        other = account("101");
    }
    // A record of owner that started hours_ago before the REST clock.
    int record(int owner, double hours_ago, const char* type, const char* from, const char* read = "")
    {
        int row = paged_create_row(cdre, false);
        // The age is turned into milliseconds: 0.5 hours gives 1800000, a start half an hour
        // before the clock's present value.
        uint64_t start = rest_test::wall_ms() - static_cast<uint64_t>(hours_ago * 3600000);
        paged_set(cdre, row, cdre_u.name, str_from_int(owner), false);
        paged_set(cdre, row, cdre_s.name, format_sec_ms(start), false);
        paged_set(cdre, row, cdre_ct.name, str_from_cstr(type), false);
        paged_set(cdre, row, cdre_f.name, str_from_cstr(from), false);
        paged_set(cdre, row, cdre_t.name, S("<sip:100@pbx.example>"), false);
        paged_set(cdre, row, cdre_rd.name, str_from_cstr(read), false);
        paged_write_row(cdre, row);
        return row;
    }
    connection& as_user(int account_id)
    {
        connection& c = client();
        session(c, SESSION_USER, account_domain(account_id), account_id);
        return c;
    }
    // Joins the record ids in the order of the body. A hit skips the six characters of the search
    // text and reads up to the next comma, so {"id":7,"call_id":... gives "7". This relies on id
    // being the first field of an entry, with another one after it.
    static std::string ids(const std::string& body)
    {
        std::string out;
        for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1))
            out += (out.empty() ? "" : " ") + body.substr(at + 6, body.find(',', at) - at - 6);
        return out;
    }
    // Keeps what stands before the data array, that is total and missed. Without a data field find
    // returns npos and the whole body comes back, which then fails the comparison.
    static std::string head(const std::string& body)
    {
        return body.substr(0, body.find(",\"data\""));
    }
    int me = 0, other = 0;
    const std::string path = "/rest/user/100@pbx.example/history";
};

TEST_F(UserHistory, MissedCountsTheDayOfThePageOrOfEveryMatch)
{
    // Two of these count as missed: recent and newest. The others drop out because old_missed is
    // 25 hours old, read_missed is marked read, answered has another type and the last record
    // belongs to the other account.
    int old_missed = record(me, 25, "m", "\"Ann\" <sip:201@pbx.example>");
    int read_missed = record(me, 2, "m", "<sip:Bob@pbx.example>", "true");
    int recent = record(me, 1, "m", "<sip:bob@pbx.example>");
    int answered = record(me, 0.5, "a", "<sip:bob@pbx.example>");
    int newest = record(me, 0.1, "m", "<sip:carl@pbx.example>");
    record(other, 0.1, "m", "<sip:bob@pbx.example>");
    std::string o = std::to_string(old_missed), r = std::to_string(read_missed), m = std::to_string(recent),
                a = std::to_string(answered), n = std::to_string(newest);
    connection& c = as_user(me);
    // Without a filter, missed covers the rows of the page: size=2 shows newest and answered,
    // hence 1. With a filter it covers the matches beyond the page too: filter=bob&size=1 shows
    // answered alone, yet recent makes it 1. Matching is case-sensitive, so Bob finds just
    // read_missed.
    const struct {
        std::string query;
        std::string head;
        std::string ids;
    } rows[] = {
        { "", "{\"total\":5,\"missed\":2", n + " " + a + " " + m + " " + r + " " + o },
        { "size=2", "{\"total\":5,\"missed\":1", n + " " + a },
        { "page=2&size=2", "{\"total\":5,\"missed\":1", m + " " + r },
        { "page=3&size=2", "{\"total\":5,\"missed\":0", o },
        { "filter=bob&size=1", "{\"total\":2,\"missed\":1", a },
        { "filter=Bob", "{\"total\":1,\"missed\":0", r },
        { "filter=nobody", "{\"total\":0,\"missed\":0", "" },
    };
    for (const auto& t : rows) {
        SCOPED_TRACE(t.query);
        rest_reply got = request(c, "GET", path, "", t.query);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(head(got.body), t.head);
        EXPECT_EQ(ids(got.body), t.ids);
        // The span closes the body even when nothing matched; 86400 is one day in seconds.
        EXPECT_EQ(got.body.substr(got.body.rfind(']')), "],\"missedspan\":86400}");
    }
    EXPECT_EQ(request(as_user(other), "GET", path).status, 403);
    EXPECT_EQ(request(c, "DELETE", path).status, 404);
    // The one entry comes from the DELETE; the refused foreign GET adds none.
    EXPECT_EQ(logged("REST: Unsupported call for user history").size(), 1u);
}

TEST_F(UserHistory, SpanEndsADayBeforeNow)
{
    // The time is read once and handed to the check, so a running clock cannot shift the
    // one-millisecond edge tested below.
    uint64_t now = rest_test::wall_ms();
    // The day is open at its far end: 86399999 ms ago is inside, 86400000 is not. A negative age
    // is a start in the future, which is outside as well.
    static const struct {
        int64_t ago_ms;
        bool within;
    } rows[] = { { 0, true }, { 86399999, true }, { 86400000, false }, { 90000000, false }, { -5000, false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ago_ms);
        int row = paged_create_row(cdre, false);
        paged_set(cdre, row, cdre_s.name, format_sec_ms(static_cast<uint64_t>(static_cast<int64_t>(now) - r.ago_ms)),
                  true);
        EXPECT_EQ(missed_call_within_span(row, missed_call_span_seconds(), now), r.within);
    }
}

TEST_F(UserHistory, MarksOnlyOwnRecords)
{
    int mine = record(me, 1, "m", "<sip:bob@pbx.example>");
    int theirs = record(other, 1, "m", "<sip:bob@pbx.example>");
    connection& c = as_user(me);
    // The rows build on each other, so their order matters: "true" and "42" stay from earlier
    // rows. A number for read and a body that is not JSON leave the stored values alone.
    static const struct {
        bool own;
        const char* body;
        const char* read;
        const char* deleted;
        const char* cmc;
    } rows[] = {
        { true, "{\"read\":\"true\"}", "true", "", "" },
        { true, "{\"cmc\":\"42\",\"read\":5}", "true", "", "42" },
        { true, "not json", "true", "", "42" },
        { false, "{\"deleted\":\"true\",\"cmc\":\"9\"}", "", "", "" },
        { true, "{\"deleted\":\"true\"}", "true", "true", "42" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        int row = r.own ? mine : theirs;
        rest_reply got = request(c, "POST", path, r.body, "id=" + std::to_string(row));
        // The reply is the same for a foreign record as for an own one; the stored fields below
        // tell whether anything changed.
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "true");
        EXPECT_EQ(to_std(paged_get(cdre, row, cdre_rd.name)), r.read);
        EXPECT_EQ(to_std(paged_get(cdre, row, cdre_dl.name)), r.deleted);
        EXPECT_EQ(to_std(paged_get(cdre, row, cdre_cmc.name)), r.cmc);
    }
    // An id without a record gets the same "true".
    EXPECT_EQ(request(c, "POST", path, "{\"read\":\"x\"}", "id=999999").body, "true");
    rest_reply after = request(c, "GET", path);
    EXPECT_EQ(head(after.body), "{\"total\":0,\"missed\":0") << "the deleted call is hidden";
}

TEST_F(UserHistory, EntryNamesBothParties)
{
    // The tag behind the address stays in "from" but must not reach the number or the name taken
    // from it.
    int row = record(me, 1, "m", "\"Ann Bee\" <sip:201@pbx.example>;tag=1");
    paged_set(cdre, row, cdre_i.name, S("call-1"), true);
    std::string json = to_std(call_history_json(domain, me, row));
    EXPECT_EQ(json.substr(0, json.find(",\"to\"")),
              "{\"id\":" + std::to_string(row) +
                  ",\"call_id\":\"call-1\",\"from\":\"\\\"Ann Bee\\\" <sip:201@pbx.example>;tag=1\","
                  "\"from-number\":\"201\",\"from-name\":\"Ann Bee\"");
    EXPECT_NE(json.find("\"to-number\":\"100\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"call_type\":\"m\""), std::string::npos) << json;
}

} // namespace
