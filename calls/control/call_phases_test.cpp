// Call phases: the segment record's times, the hold and idle times, the
// action URL of external calls, and the CRM screen-pop frames as a
// WebSocket client's JSON reader sees them.
#include "calls/control/call_phases.h"

#include <gtest/gtest.h>

#include <fstream>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "core/records.h"
#include "core/shell_test_util.h"
#include "net/connection.h"
#include "runtime/clock.h"

using namespace control_test;

namespace {

// Each entry pairs a connection id with the payload sent to it. The list is static because the
// hook that fills it captures nothing and so cannot reach a member of the fixture.
std::vector<std::pair<int, std::string>>& frames()
{
    static std::vector<std::pair<int, std::string>> list;
    return list;
}

// Replaces the WebSocket send hook by one that records, and enters connections into the global map
// without any socket behind them.
class CallPhases : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list outlives a single test, so frames of an earlier one have to go first.
        frames().clear();
        connection_hooks.send_websocket = [](connection& c, int opcode, const str& payload) {
            EXPECT_EQ(opcode, 1);
            frames().push_back({ c.id, to_std(payload) });
        };
    }
    void TearDown() override
    {
        // The hook and the connection map are global, so both are put back here; otherwise later
        // tests would find these connections and match them when a frame is sent.
        connection_hooks.send_websocket = nullptr;
        for (int id : opened)
            connection_map.erase(id);
    }
    // Fills just the fields that notify_crm_call compares, plus the id that the recording hook
    // stores, and notes the id for removal in TearDown.
    void open_websocket(int id, int protocol, int domain, int account)
    {
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = protocol;
        c.domain_id = domain;
        c.account_id = account;
        opened.push_back(id);
    }
    // Finds the record by the call's id and expects exactly one, so a segment written twice fails
    // here. EXPECT is used because an ASSERT cannot return from a function with a result.
    int only_segment(const char* id)
    {
        resultset rows = paged_find_rows(cdri, cdri_cid.name, S(id));
        EXPECT_EQ(resultset_size(rows), 1u);
        return resultset_first(rows);
    }
    harness h;
    std::vector<int> opened;
};

// The timeline in seconds: ringing from 0 to 5, talking from 5 to 15, and a hold from 9 that is
// still open at the end. That gives 5000, 10000 and 6000 ms, with the hold also contained in the
// talk time.
TEST_F(CallPhases, RingingAndTalkingTimesReachTheSegmentRecord)
{
    int call = h.add_call("seg@host");
    set(cobjs, call, cobjs_type, S("hunt"), false, false);
    set(cobjs, call, cobjs_lang, S("de"), false, false);
    set(cobjs, call, cobjs_sc, S("200"), false, false);
    std::string begin = to_std(format_sec_ms(virtual_clock::wall()));
    update_call_times(call, S("dr"));
    h.advance_ms(2000);
    update_call_times(call, S("dr")); // the same phase keeps its start
    EXPECT_EQ(cell(cobjs, call, cobjs_ss), begin);
    h.advance_ms(3000);
    update_call_times(call, S("dt"));
    h.advance_ms(4000);
    set(cobjs, call, cobjs_hs, format_sec_ms(virtual_clock::wall()), false, false); // a hold, still open
    h.advance_ms(6000);
    update_call_times(call, S(""));
    int row = only_segment("seg@host");
    EXPECT_EQ(cell(cdri, row, cdri_dr), "5000");
    EXPECT_EQ(cell(cdri, row, cdri_dt), "10000");
    EXPECT_EQ(cell(cdri, row, cdri_dh), "6000");
    // The call never waited, and an unused counter is left out of the record instead of being
    // written as "0".
    EXPECT_EQ(cell(cdri, row, cdri_di), "");
    // "ss" is the start of the phase that was current: talking began at 5 s.
    EXPECT_EQ(parse_sec_ms(paged_get(cdri, row, cdri_s.name)), parse_sec_ms(from_std(begin)) + 5000);
    EXPECT_EQ(cell(cdri, row, cdri_ds), "20260301");
    EXPECT_EQ(cell(cdri, row, cdri_y), "hunt");
    EXPECT_EQ(cell(cdri, row, cdri_l), "de");
    EXPECT_EQ(cell(cdri, row, cdri_c), "200");
    for (const table_column* c : { &cobjs_ss, &cobjs_st, &cobjs_dr, &cobjs_dt, &cobjs_dh, &cobjs_hs })
        EXPECT_EQ(cell(cobjs, call, *c), "") << to_std(c->name);
    // "sc" belongs to the call and not to the segment, so it survives the clearing of the other
    // columns.
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    // An empty segment writes nothing.
    update_call_times(call, S(""));
    close_call_segment(call);
    EXPECT_EQ(paged_count(cdri, cdri_cid.name, S("seg@host")), 1);
}

TEST_F(CallPhases, MemberIdleTimeUnderTheDomainsLimit)
{
    // An empty limit and "0" both fall back to 43200 seconds. The third row's gap equals that
    // limit and is already dropped, one second less is kept, and the "30" rows check the same on
    // both sides of a limit set by the domain.
    static const struct {
        const char* max_idle;
        int64_t gap_ms; // from the member's previous call's end to this talk start
        const char* want;
    } rows[] = {
        { "", 60000, "60000" },
        { "0", 43199000, "43199000" },
        { "", 43200000, "" },
        { "30", 29000, "29000" },
        { "30", 31000, "" },
    };
    int member = h.add_extension("100");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.max_idle) + " " + std::to_string(r.gap_ms));
        set(domains, h.domain, domains_max_idle, S(r.max_idle), false, false);
        // The rows reuse the member and the call id, so records left by the previous row would be
        // taken as the latest call or break the count in only_segment.
        paged_delete_all_rows(cdre);
        paged_delete_all_rows(cdri);
        // The talk start counts from the last phase's start plus the waiting
        // and ringing times: 2 s of waiting, then talk from 2 s, gives 4 s.
        uint64_t talk_start = virtual_clock::wall() + 4000;
        for (int k = 0; k < 2; k++) {
            int prev = paged_create_row(cdre, false);
            paged_set(cdre, prev, cdre_u.name, str_from_int(member), false);
            // The newest record without a "c" is passed over.
            if (k == 0)
                paged_set(cdre, prev, cdre_c.name, S("200"), false);
            paged_set(cdre, prev, cdre_e.name,
                      format_sec_ms(talk_start - static_cast<uint64_t>(r.gap_ms)), false);
            paged_write_row(cdre, prev);
        }
        int call = h.add_call("idle@host");
        set(cobjs, call, cobjs_ia, str_from_int(member), false, false);
        // Two seconds of waiting and one of talking: the talk phase is needed because a segment
        // without talk time gets no idle time at all.
        update_call_times(call, S("dw"));
        h.advance_ms(2000);
        update_call_times(call, S("dt"));
        h.advance_ms(1000);
        update_call_times(call, S(""));
        // A gap beyond the limit leaves "dl" unwritten, which reads back as the empty text.
        EXPECT_EQ(cell(cdri, only_segment("idle@host"), cdri_dl), r.want);
    }
}

// The caller's account and the domain each have a URL, and one ended call must send both.
TEST_F(CallPhases, ExternalCallOfALocalCallerSendsItsActionUrl)
{
    // Static, so that the hook below can fill it without a capture. It is cleared at the start and
    // before each call, so only the current call's URLs are compared.
    static std::vector<std::string> sent;
    sent.clear();
    // The URL and its variables are flattened into one line, which lets a single comparison check
    // their order as well as their values.
    call_hooks.send_action_url = [](int, const str& url, const std::vector<str_pair>& v) {
        std::string line = to_std(url);
        for (const str_pair& p : v)
            line += " " + to_std(p.first) + "=" + to_std(p.second);
        sent.push_back(line);
    };
    int caller = h.add_extension("100");
    set_account_setting(caller, S("acturl_call"), S("http://crm/a"));
    set(domains, h.domain, domains_acturl_call, S("http://crm/d"), false, false);
    // The talk times lie around the minute boundary, since the duration counts full minutes only:
    // 59999 ms are still 0, 60000 ms are 1.
    static const struct {
        int64_t talk_ms;
        const char* minutes;
    } rows[] = { { 59999, "0" }, { 60000, "1" }, { 125000, "2" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.talk_ms);
        sent.clear();
        int call = h.add_call("ext@host", "<sip:100@pbx.example>", "<sip:+49301@trunk>");
        set(cobjs, call, cobjs_type, S("extcall"), false, false);
        update_call_times(call, S("dt"));
        h.advance_ms(r.talk_ms);
        update_call_times(call, S(""));
        std::string vars = std::string(" domain=pbx.example from=<sip:100@pbx.example> to=<sip:+49301@trunk>") +
                           " duration=" + r.minutes;
        // The order matters: the account's URL is sent first, the domain's second.
        EXPECT_EQ(sent, (std::vector<std::string>{ "http://crm/a" + vars, "http://crm/d" + vars }));
    }
    // A caller who is not local sends none.
    sent.clear();
    // No alias is set up for the user part "+4940", so the caller's account is 0 and the action
    // URL is skipped although the type is "extcall".
    int call = h.add_call("ext2@host", "<sip:+4940@trunk>", "<sip:100@pbx.example>");
    set(cobjs, call, cobjs_type, S("extcall"), false, false);
    update_call_times(call, S("dt"));
    h.advance_ms(1000);
    update_call_times(call, S(""));
    EXPECT_TRUE(sent.empty());
}

// Checks who gets the frame and that the number survives JSON escaping, by reading the frame with
// a parser that is independent of the code under test.
TEST_F(CallPhases, RingingSendsOneCrmFramePerSignedInClient)
{
    if (!run_ok("python3 -c 'import json'"))
        GTEST_SKIP() << "python3 missing";
    int agent = h.add_extension("100");
    int other = h.add_extension("101");
    // Only 901 and 902 may receive the frame. Each of the others differs in one point: 903 in the
    // account, 904 in the protocol and 905 in the domain.
    open_websocket(901, CONNECTION_WEBSOCKET, h.domain, agent);
    open_websocket(902, CONNECTION_WEBSOCKET, h.domain, agent);
    open_websocket(903, CONNECTION_WEBSOCKET, h.domain, other);
    open_websocket(904, CONNECTION_HTTP, h.domain, agent);
    open_websocket(905, CONNECTION_WEBSOCKET, h.domain + 1, agent);
    // A row without a number expects whatever name_addr_user_part makes of the address. There the
    // test is not about parsing but about quotes, backslashes and the like reaching the reader
    // unchanged.
    static const struct {
        const char* from;
        const char* number;
    } rows[] = {
        { "<sip:+4930123@trunk>", "+4930123" },
        { "<sip:0301%222@trunk>", nullptr }, // whatever the parser leaves of the escape
        { "\"A\" <sip:12\"34@trunk>", nullptr },
        { "<sip:12\\34@trunk>", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.from);
        frames().clear();
        int call = h.add_call("crm@host", r.from, "<sip:queue@pbx.example>");
        set(cobjs, call, cobjs_type, S("acd"), false, false);
        set(cobjs, call, cobjs_ia, str_from_int(agent), false, false);
        update_call_times(call, S("dw"));
        EXPECT_TRUE(frames().empty());
        update_call_times(call, S("dr"));
        // ASSERT stops the test here, as the next lines index the first two frames.
        ASSERT_EQ(frames().size(), 2u);
        EXPECT_EQ(frames()[0].first, 901);
        EXPECT_EQ(frames()[1].first, 902);
        std::string number = r.number != nullptr ? r.number : to_std(name_addr_user_part(S(r.from)));
        // The frame and the number go through files, so the shell cannot touch their quotes and
        // backslashes. Both streams are temporaries that close at the end of their statement,
        // before Python opens the files.
        std::ofstream("frame.json", std::ios::binary) << frames()[0].second;
        std::ofstream("want.txt", std::ios::binary) << number;
        // The comparison happens inside Python, which prints only its result. With
        // "surrogateescape" the expected number can be read even if it holds bytes that are not
        // valid UTF-8.
        std::string got = run_checked(
            "python3 -c 'import json,sys; f=json.load(open(\"frame.json\")); "
            "w=open(\"want.txt\",encoding=\"utf-8\",errors=\"surrogateescape\").read(); "
            "print(f[\"action\"], f[\"direction\"], f[\"number\"]==w, end=\"\")'");
        EXPECT_EQ(got, "crmcall Inbound True") << frames()[0].second;
        h.advance_ms(1000);
        update_call_times(call, S("dt"));
        EXPECT_EQ(frames().size(), 2u); // answering sends no second pop
    }
}

// Each row ends one segment and expects one script event or none, depending on the call type, the
// caller, the talk time and "tr".
TEST_F(CallPhases, ScriptEventsAtTheEndOfASegment)
{
    int caller = h.add_extension("100");
    int member = h.add_extension("101");
    // The call id is not known when the table is built, so "%c" stands for it and is filled in
    // below. The 0 after it is the leg, as the report is about the call as a whole.
    static const struct {
        const char* what;
        const char* type;
        const char* from;
        int64_t talk_ms;
        const char* tr;
        std::string want;
    } rows[] = {
        { "local caller, external call", "extcall", "<sip:100@pbx.example>", 3000, "",
          "js_call_dialed %c 0 " + std::to_string(caller) },
        { "external call without talk", "extcall", "<sip:100@pbx.example>", 0, "", "" },
        { "caller from outside", "acd", "<sip:+4930@trunk>", 3000, "", "js_call_hungup %c 0 " + std::to_string(member) },
        { "missed", "acd", "<sip:+4930@trunk>", 3000, "missed", "" },
        { "mailbox", "mailbox", "<sip:+4930@trunk>", 3000, "", "" },
        { "local caller, internal call", "hunt", "<sip:100@pbx.example>", 3000, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int call = h.add_call("js@host", r.from, "<sip:+4940@trunk>");
        set(cobjs, call, cobjs_type, S(r.type), false, false);
        set(cobjs, call, cobjs_ia, str_from_int(member), false, false);
        update_call_times(call, S("dt"));
        h.advance_ms(r.talk_ms);
        // With no time passed, moving on to "dw" charges 0 ms to "dt". The segment has then been
        // in the talk phase but has no talk time, and must end without an event.
        if (r.talk_ms == 0)
            update_call_times(call, S("dw"));
        set(cobjs, call, cobjs_tr, S(r.tr), false, false);
        // Cleared right before the segment ends, so only upcalls raised by the empty phase are
        // compared. "tr" has to be set by then, since the report at the end reads it.
        upcalls().clear();
        update_call_times(call, S(""));
        std::string want = r.want;
        size_t at = want.find("%c");
        if (at != std::string::npos)
            want.replace(at, 2, std::to_string(call));
        EXPECT_EQ(upcalls(), want.empty() ? std::vector<std::string>{} : std::vector<std::string>{ want });
    }
}

} // namespace
