// Teardown on the virtual clock: what reaches the server side, when the
// call record is written, the star-code rule, the counters, the record's
// day in the domain's zone, and the expiry sweep's file.
#include "calls/control/teardown.h"

#include <gtest/gtest.h>

#include <fstream>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "formats/timezone_file.h"
#include "runtime/clock.h"

using namespace control_test;

namespace {

// Tests run on a virtual clock, so a 10 s delay passes only when a test advances it. What teardown
// does is read back from three places: the commands sent to the server side, the upcalls, and the
// rows left in the tables. The finished-call counters are globals rather than fixture members, so
// a test that checks several totals sets them to zero itself.
class Teardown : public ::testing::Test {
protected:
    // A call with an answered caller leg and a ringing leg placed to 100.
    int call_with_two_legs(const char* id)
    {
        // The call id doubles as the caller leg's Call-ID. The legs are created caller first, and
        // the tests rely on that order: element 0 of call_legs is port 11, element 1 is port 12.
        int call = h.add_call(id);
        set_call_state(call, S("idle"));
        int caller = create_leg(true, S("11"), S(id), S(""), S(""), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        // Outbound, with a Call-ID of its own, so looking up the call id among the legs does not
        // find this one.
        int callee = create_leg(false, S("12"), S("out@pbx"), S(""), S(""), call, false);
        set(legs, caller, legs_state, S("connected"), false, false);
        set(legs, callee, legs_state, S("alerting"), false, false);
        return call;
    }
    int records_of(const char* id) { return paged_count(cdr, cdr_i.name, S(id)); }
    // The command-65 ends per call port.
    std::vector<std::string> ends()
    {
        // Builds one line per end, such as "11 486 Busy Here", in the order sent. Reading takes
        // the commands away: a second ends() with no hangup between them is expected to be empty,
        // which is how the tests prove that nothing was sent twice.
        std::vector<std::string> out;
        for (const auto& p : h.commands()) {
            if (p.code != 65)
                continue;
            // Values come as number and text pairs in no assumed order. One that is absent leaves
            // its part empty, so the comparison fails visibly.
            std::string port, code, reason;
            for (const auto& [c, v] : p.values) {
                if (c == 19) port = v;
                if (c == 136) code = v;
                if (c == 137) reason = v;
            }
            out.push_back(port + " " + code + " " + reason);
        }
        return out;
    }
    harness h;
};

TEST_F(Teardown, CallWithoutLegsIsFinishedAtOnce)
{
    // With no leg there is no end of a dialog to wait for, so the call is finished inside
    // hangup_call although immediate is false and the clock stands still.
    int call = h.add_call("noleg@host");
    set_call_state(call, S("idle"));
    hangup_call(call, 486, S("Busy Here"), false);
    EXPECT_FALSE(call_exists(call));
    EXPECT_EQ(records_of("noleg@host"), 1);
    EXPECT_FALSE(has_pending_finish(call));
    // An idle call counts as unanswered. The 1 presumes that the counter stood at 0 when the test
    // began.
    EXPECT_EQ(unanswered_calls, 1);
    EXPECT_TRUE(was_logged("Port " + std::to_string(call) + ": Hangup"));
}

TEST_F(Teardown, SecondHangupSendsNothingTwiceAndMovesTheFinish)
{
    int call = call_with_two_legs("two@host");
    // This sets the finish for 10,000 ms. The second hangup at 6,000 ms moves it to 16,000 ms:
    // after 9,999 more the clock reads 15,999 and the call must still exist, and one more
    // millisecond ends it. A first timer left running would have ended it at 10,000.
    hangup_call(call, 486, S("Busy Here"), false);
    EXPECT_EQ(ends(), (std::vector<std::string>{ "11 486 Busy Here", "12 486 Busy Here" }));
    h.advance_ms(6000);
    hangup_call(call, 1487, S("Request Terminated"), false);
    // Both legs are already "terminated", so the second hangup has nobody to tell; its new code
    // and reason do not go out.
    EXPECT_TRUE(ends().empty());
    h.advance_ms(9999);
    EXPECT_TRUE(call_exists(call));
    h.advance_ms(1);
    EXPECT_FALSE(call_exists(call));
    EXPECT_EQ(records_of("two@host"), 1);
    // 0 means no row found: no leg may be left pointing at the deleted call.
    EXPECT_EQ(find_row(legs, legs_ref.name, str_from_int(call)), 0);
    // The 10-second finish deletes the legs without leg records.
    for (const std::string& line : upcalls())
        EXPECT_EQ(line.rfind("write_leg_cdr", 0), std::string::npos) << line;
}

TEST_F(Teardown, LoadDropsThePendingFinish)
{
    int call = call_with_two_legs("load@host");
    hangup_call(call, 486, S("Busy Here"), false);
    ASSERT_TRUE(has_pending_finish(call));
    // After a load the same call id may name a new call: the old timer
    // must not end it.
    clear_call_callbacks();
    EXPECT_FALSE(has_pending_finish(call));
    // Past the 10 s at which the dropped timer would have fired.
    h.advance_ms(11000);
    EXPECT_TRUE(call_exists(call));
}

TEST_F(Teardown, LastRemovedLegFinishesBeforeTheTimer)
{
    int call = call_with_two_legs("rm@host");
    // The ids are taken before the hangup, because remove_leg needs them after the rows have begun
    // to go.
    std::vector<int> ids = ids_of(call_legs(call));
    hangup_call(call, 486, S("Busy Here"), false);
    h.advance_ms(2000);
    // One leg is still there, so the call must outlive this removal; the next one takes the last
    // leg and finishes the call at 2 s, well before the timer at 10 s.
    remove_leg(call, ids[0], S("bye"), S("MOS=4.1"));
    EXPECT_TRUE(call_exists(call));
    EXPECT_TRUE(was_logged("Remove leg " + std::to_string(ids[0]) + ": Call port 11, SIP call id rm@host"));
    remove_leg(call, ids[1], S("bye"), S(""));
    EXPECT_FALSE(call_exists(call));
    EXPECT_FALSE(has_pending_finish(call));
    EXPECT_EQ(records_of("rm@host"), 1);
    // Counts every record, whatever its id, then lets the clock pass the original 10 s. A timer
    // that survived the early finish would show up as an extra row.
    int before = paged_row_count(cdr);
    h.advance_ms(20000);
    EXPECT_EQ(paged_row_count(cdr), before);
    // Unlike the timed finish, remove_leg writes a leg record, and the one for the first leg comes
    // ahead of every other upcall.
    EXPECT_EQ(upcalls()[0], "write_leg_cdr " + std::to_string(call) + " " + std::to_string(ids[0]));
}

TEST_F(Teardown, EndOfALegAsTheReferenceReaderSeesIt)
{
    // The commands are decoded by a separate python3 reader, so without python3 the test is
    // skipped rather than failed.
    if (!run_ok("python3 -c 'import json'"))
        GTEST_SKIP() << "python3 missing";
    // The setting has to be written before the hangup: its 3600 is expected in the end command as
    // value 48.
    ctrl_write_registry(SETTING_MAX_CALL_DURATION, S("3600"), false);
    int call = h.add_call("ref@host");
    int leg = create_leg(false, S("21"), S("ref@host"), S(""), S(""), call, false);
    // Throws away what creating the leg sent, so that the comparison below sees the end alone.
    h.commands_read_back();
    hangup_leg(call, leg, 1487, S("Request Terminated"));
    EXPECT_EQ(h.commands_read_back(),
              "65 19=\"21\" 48=\"3600\" 99=\"\" 100=\"false\" 98=\"false\" 31=\"\" 16=\"false\" "
              "136=\"1487\" 137=\"Request Terminated\" 32=\"false\" 90=\"\"\n");
}

TEST_F(Teardown, ImmediateHangupDeletesLegsWithoutLegRecords)
{
    int call = call_with_two_legs("now@host");
    // The clock is not advanced after this, so all that follows must have happened inside the
    // call. The legs still get their ends before their rows are deleted.
    hangup_call(call, 600, S("Administrative"), true);
    EXPECT_EQ(ends(), (std::vector<std::string>{ "11 600 Administrative", "12 600 Administrative" }));
    EXPECT_FALSE(call_exists(call));
    // The whole table may be checked because this call owns the only legs.
    EXPECT_EQ(row_count(legs), 0);
    EXPECT_EQ(records_of("now@host"), 1);
    for (const std::string& line : upcalls())
        EXPECT_EQ(line.rfind("write_leg_cdr", 0), std::string::npos) << line;
}

TEST_F(Teardown, HangupLegMarksTerminatedOnce)
{
    int call = call_with_two_legs("leg@host");
    int callee = ids_of(call_legs(call))[1];
    // Two equal hangups must give one end. The previous state must still be "alerting" afterwards,
    // so the repeat has not touched the row either.
    hangup_leg(call, callee, 487, S("Request Terminated"));
    hangup_leg(call, callee, 487, S("Request Terminated"));
    EXPECT_EQ(ends(), std::vector<std::string>{ "12 487 Request Terminated" });
    EXPECT_EQ(cell(legs, callee, legs_state), "terminated");
    EXPECT_EQ(cell(legs, callee, legs_prevstate), "alerting");
    // A leg without a port yet is named by its Call-ID.
    int placed = create_leg(false, S(""), S("placed@pbx"), S(""), S(""), call, false);
    hangup_leg(call, placed, 487, S("Request Terminated"));
    EXPECT_EQ(ends(), std::vector<std::string>{ "placed@pbx 487 Request Terminated" });
    // An unknown leg and then an unknown call: both are ignored without a command.
    hangup_leg(call, 9999, 487, S("x"));
    hangup_leg(9999, callee, 487, S("x"));
    EXPECT_TRUE(ends().empty());
}

TEST_F(Teardown, StarCodeCallsLeaveNoRecordsUnlessTheDomainKeepsThem)
{
    // An empty setting acts like "true": calls to a star code leave nothing unless the domain says
    // "false". The last row shows that an ordinary number is kept under the same empty setting.
    static const struct {
        const char* ignore;
        const char* to;
        bool kept;
    } rows[] = {
        { "", "<sip:*72@pbx.example>", false },
        { "true", "<sip:*72@pbx.example>", false },
        { "false", "<sip:*72@pbx.example>", true },
        { "", "<sip:100@pbx.example>", true },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ignore) + " " + r.to);
        // Each case gets its own id, "star0@host", "star1@host" and so on, so the counts cannot
        // pick up rows kept by an earlier case.
        std::string id = "star" + std::to_string(n++) + "@host";
        set(domains, h.domain, domains_ignore_star_cdr, S(r.ignore), false, false);
        int call = h.add_call(id.c_str(), "<sip:100@pbx.example>", r.to);
        // Plants one row for the call in each of the three side tables. They must share the fate
        // of the call record: all kept or all gone.
        for (paged_table* t : { &cdrt, &cdre, &cdri }) {
            int row = paged_create_row(*t, false);
            paged_set(*t, row, S("cid"), from_std(id), true);
        }
        finish_call_object(call);
        EXPECT_EQ(records_of(id.c_str()), r.kept ? 1 : 0);
        EXPECT_EQ(paged_count(cdre, cdre_cid.name, from_std(id)), r.kept ? 1 : 0);
        EXPECT_EQ(paged_count(cdrt, cdrt_cid.name, from_std(id)), r.kept ? 1 : 0);
        EXPECT_EQ(paged_count(cdri, cdri_cid.name, from_std(id)), r.kept ? 1 : 0);
    }
}

TEST_F(Teardown, CountersAndTheRecordColumns)
{
    // The state decides which counter moves; the connect time decides the talk seconds, rounded to
    // the nearest: 10,499 ms gives 10 and 10,500 ms gives 11. A connected call without a connect
    // time counts as answered with 0 seconds, although 3 s pass before its finish.
    static const struct {
        const char* state;
        int64_t talk_ms; // connected this long before the finish, -1 never
        int64_t unanswered, answered, talk;
    } rows[] = {
        { "idle", -1, 1, 0, 0 },
        { "alerting", -1, 1, 0, 0 },
        { "connected", 10499, 0, 1, 10 },
        { "connected", 10500, 0, 1, 11 },
        { "connected", -1, 0, 1, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.state) + " " + std::to_string(r.talk_ms));
        // The counters add up over calls, so each case starts from zero to compare plain values.
        unanswered_calls = answered_calls = talk_seconds = 0;
        // The call id differs from the cdrid set next. The record is looked up under "filed@host",
        // which shows that cdrid wins when it is filled.
        int call = h.add_call("count@host");
        set(cobjs, call, cobjs_cdrid, S("filed@host"), false, false);
        set(cobjs, call, cobjs_pcap, S("cap"), false, false);
        set(cobjs, call, cobjs_wuc, S("w1"), false, false);
        set(cobjs, call, cobjs_rating, S("5"), false, false);
        set_call_state(call, S(r.state));
        set(cobjs, call, cobjs_t1, r.talk_ms >= 0 ? format_sec_ms(virtual_clock::wall()) : S(""), false,
            false);
        h.advance_ms(r.talk_ms >= 0 ? r.talk_ms : 3000);
        // Every case files under the same id; without clearing the table, the lookup below could
        // return the row of an earlier case.
        paged_delete_all_rows(cdr);
        finish_call_object(call);
        EXPECT_EQ(unanswered_calls, r.unanswered);
        EXPECT_EQ(answered_calls, r.answered);
        EXPECT_EQ(talk_seconds, r.talk);
        int row = paged_find_row(cdr, cdr_i.name, S("filed@host"));
        ASSERT_NE(row, 0);
        char pcap[32];
        // The recording name gets the call id as at least four hex digits: for call 10 it is
        // "cap-000a.pcap".
        snprintf(pcap, sizeof pcap, "cap-%04x.pcap", call);
        EXPECT_EQ(cell(cdr, row, cdr_p), pcap);
        EXPECT_EQ(cell(cdr, row, cdr_d), std::to_string(h.domain));
        EXPECT_EQ(cell(cdr, row, cdr_w), "w1");
        EXPECT_EQ(cell(cdr, row, cdr_r), "5");
        EXPECT_EQ(cell(cdr, row, cdr_f), "<sip:200@pbx.example>");
        EXPECT_EQ(parse_sec_ms(paged_get(cdr, row, cdr_t2.name)), virtual_clock::wall());
        // The last upcall carries the domain and the row number of the record.
        EXPECT_EQ(upcalls().back(), "js_emit_cdr " + std::to_string(h.domain) + " " + std::to_string(row));
    }
}

TEST_F(Teardown, RepeatedRecordIdIsLoggedAndBothRowsStay)
{
    int first = h.add_call("dup@host");
    set_call_state(first, S("idle"));
    finish_call_object(first);
    // This is the age the log line must report: 42 s between the first record and the second.
    h.advance_ms(42000);
    // A different caller, so the log line shows whose parties it names: those of the earlier
    // record (200 to 100), not the 300 of this call.
    int second = h.add_call("dup@host", "<sip:300@pbx.example>");
    set_call_state(second, S("idle"));
    finish_call_object(second);
    finish_call_object(second); // a second finish finds nothing
    EXPECT_EQ(records_of("dup@host"), 2);
    EXPECT_EQ(count_logged("Call-ID dup@host already used 42s ago from <sip:200@pbx.example> to "
                           "<sip:100@pbx.example>"),
              1);
}

TEST_F(Teardown, DayKeyInTheDomainsZoneMatchesZoneinfo)
{
    // The expected days come from python's own zone data, so the test is skipped where that is
    // missing.
    if (!run_ok("python3 -c 'import zoneinfo; zoneinfo.ZoneInfo(\"Pacific/Auckland\")'"))
        GTEST_SKIP() << "python3 zoneinfo without Pacific/Auckland";
    // New Zealand's rule: daylight time from the last Sunday of September
    // 02:00 to the first Sunday of April 03:00.
    load_timezones_text(S("<timezones><zone name=\"Pacific/Auckland\"><gmt_offset>43200</gmt_offset>"
                          "<dst_offset>3600</dst_offset><dst_start_month>9</dst_start_month>"
                          "<dst_start_day>0</dst_start_day><dst_start_day_of_week>1</dst_start_day_of_week>"
                          "<dst_start_week_of_month>last</dst_start_week_of_month>"
                          "<dst_start_time>2:00</dst_start_time><dst_stop_month>4</dst_stop_month>"
                          "<dst_stop_day>0</dst_stop_day><dst_stop_day_of_week>1</dst_stop_day_of_week>"
                          "<dst_stop_week_of_month>1</dst_stop_week_of_month>"
                          "<dst_stop_time>3:00</dst_stop_time></zone></timezones>"));
    set(domains, h.domain, domains_tz, S("Pacific/Auckland"), false, false);
    // Around UTC midnight and Auckland's midnight, in summer and winter time.
    static const uint64_t moments_ms[] = {
        1772323199000ull, // 2026-02-28 23:59:59 UTC
        1772323200000ull, // 2026-03-01 00:00:00 UTC
        1772276400000ull, // 2026-02-28 11:00:00 UTC = 2026-03-01 00:00 NZDT
        1772276399000ull,
        1783944000000ull, // 2026-07-13 12:00:00 UTC = 2026-07-14 00:00 NZST
        1783943999000ull,
    };
    // The day is taken from the call's start in t0. At 1772276400 Auckland is 13 h ahead, so 11:00
    // UTC is already 20260301, while one second earlier is still 20260228. In July the offset is
    // 12 h and the day turns at 12:00 UTC.
    for (uint64_t ms : moments_ms) {
        SCOPED_TRACE(ms);
        int call = h.add_call("tz@host");
        set(cobjs, call, cobjs_t0, format_sec_ms(ms), false, false);
        // The id repeats for each moment, so older rows must go before the lookup.
        paged_delete_all_rows(cdr);
        finish_call_object(call);
        int row = paged_find_row(cdr, cdr_i.name, S("tz@host"));
        std::string want = run_checked(
            "python3 -c 'import datetime,zoneinfo; print(datetime.datetime.fromtimestamp(" +
            std::to_string(ms / 1000) + ", zoneinfo.ZoneInfo(\"Pacific/Auckland\")).strftime(\"%Y%m%d\"), end=\"\")'");
        // Eight characters make a full yyyymmdd; this stops the test if python printed anything
        // else.
        ASSERT_EQ(want.size(), 8u);
        EXPECT_EQ(cell(cdr, row, cdr_y), want);
    }
}

TEST_F(Teardown, LegOlderThanTheLimitIsRemovedWithItsDescription)
{
    int old_call = h.add_call("old@host");
    int leg = create_leg(true, S("33"), S("old@host"), S("<sip:a@b>"), S("<sip:c@d>"), old_call, true);
    set(legs, leg, legs_ext, S("7"), false, false);
    set(legs, leg, legs_codec, S("PCMU"), false, false);
    set(legs, leg, legs_reci, S("[]"), false, false);
    // Read now, because the row is gone by the time the file is compared.
    std::string start = cell(legs, leg, legs_start);
    int young_call = h.add_call("young@host");
    // Despite its name this leg must expire too: it was also created before the clock moves 9 h,
    // or 32,400 s, which exceeds even the 8 h (28,800 s) used without a maximum.
    int young = create_leg(true, S("34"), S("young@host"), S(""), S(""), young_call, false);
    h.advance_ms(9LL * 3600 * 1000);
    int fresh = create_leg(true, S("35"), S("young@host"), S(""), S(""), young_call, false);
    (void)fresh;
    // Any finish runs the sweep.
    finish_call_object(h.add_call("other@host"));
    EXPECT_FALSE(leg_exists(leg));
    EXPECT_FALSE(leg_exists(young));
    EXPECT_TRUE(leg_exists(fresh));
    EXPECT_FALSE(call_exists(old_call)); // its last leg went
    EXPECT_TRUE(was_logged("Removing expired call"));
    // The file holds one "name: value" line per column, empty ones included, each ended by CR LF.
    // The call_id line holds the leg's port, 33, not its SIP Call-ID.
    std::string want = "reference: " + std::to_string(old_call) + "\r\ncall_id: 33\r\nextension: 7\r\n"
                       "trunk: \r\nregistration: \r\ninbound: true\r\nfrom: <sip:a@b>\r\nto: <sip:c@d>\r\n"
                       "state: \r\nstart: " + start + "\r\nconnect: \r\ndtmf_stamp: \r\ncharge_user: \r\n"
                       "charge_local_party: \r\ncharge_remote_party: \r\ncharge_price: \r\n"
                       "charge_duration: \r\ncharge_cost: \r\nsecure: true\r\ncodec: PCMU\r\ntap: \r\n"
                       "listener: \r\nsource: \r\nrec_info: []\r\nrec_modes: \r\ndp_prio: \r\n";
    EXPECT_EQ(read_whole("expired-" + std::to_string(leg) + ".txt"), want);
    EXPECT_EQ(lines_of(want).size(), 26u);
}

TEST_F(Teardown, DomainMaximumSetsTheExpiry)
{
    // A second domain with a maximum of 60 s, so its legs expire after 660 s. At 661 s the short
    // leg is one second over, while the other one has until 7,800 s.
    int other = create_row(domains, false);
    set(domains, other, domains_max_call_duration, S("60"), false, false);
    int long_call = h.add_call("long@host"); // the default domain: 7200 + 600 s
    int kept = create_leg(true, S("1"), S("long@host"), S(""), S(""), long_call, false);
    int short_call = h.add_call("short@host");
    set(cobjs, short_call, cobjs_domain, str_from_int(other), false, false);
    int short_leg = create_leg(true, S("2"), S("short@host"), S(""), S(""), short_call, false);
    h.advance_ms(661 * 1000);
    // Called directly here, without a finished call to set it off.
    remove_expired_legs();
    EXPECT_TRUE(leg_exists(kept));
    EXPECT_FALSE(leg_exists(short_leg));
}

TEST_F(Teardown, ExtensionGetsANewAvailTimeUnlessItWasItsStarCode)
{
    int ext = h.add_extension("100");
    // Three outcomes: a connected leg stamps the current time, a connected inbound leg to a star
    // code clears the setting, and a leg that did not connect leaves it alone. The same star code
    // on an outbound leg still stamps.
    static const struct {
        const char* to;
        bool inbound;
        bool connected;
        bool stamped;
    } rows[] = {
        { "<sip:200@pbx.example>", true, true, true },
        { "<sip:*72@pbx.example>", true, true, false },
        { "<sip:*72@pbx.example>", false, true, true },
        { "<sip:200@pbx.example>", true, false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.to) + (r.inbound ? " in" : " out") + (r.connected ? " connected" : ""));
        // A marker no real stamp equals, written again for each case, so that "left alone" can be
        // told from "cleared".
        set_account_setting(ext, S("avail"), S("unchanged"));
        int call = h.add_call("av@host");
        int leg = create_leg(r.inbound, S("9"), S("av@host"), S(""), S(r.to), call, false);
        set(legs, leg, legs_ext, str_from_int(ext), false, false);
        if (r.connected)
            set(legs, leg, legs_connect, S("1.0"), false, false);
        // Moves the clock off the leg's creation, so a stamp taken then instead of at the removal
        // would not match.
        h.advance_ms(1234);
        remove_leg(call, leg, S("bye"), S(""));
        std::string avail = to_std(get_account_setting(ext, S("avail")));
        if (r.stamped)
            EXPECT_EQ(avail, to_std(u64_to_hex(static_cast<uint64_t>(virtual_clock::now_ns()))));
        else
            EXPECT_EQ(avail, r.connected ? "" : "unchanged");
    }
}

TEST_F(Teardown, AgentEventRecord)
{
    int agent = h.add_extension("100");
    int group = h.add_account("queue", "acds");
    write_agent_event_cdr(agent, group, S("login"), true);
    int row = paged_find_row(cdr, cdr_w.name, S("login true"));
    // If no row has the expected text, the only row is taken instead, so the checks below print
    // what was written rather than fail on a missing row.
    if (row == 0) {
        resultset all;
        paged_all_rows(cdr, all);
        ASSERT_EQ(resultset_size(all), 1u);
        row = resultset_first(all);
    }
    EXPECT_EQ(cell(cdr, row, cdr_w), "login true");
    // The event belongs to no call, so the record has no id.
    EXPECT_EQ(cell(cdr, row, cdr_i), "");
    EXPECT_EQ(cell(cdr, row, cdr_f), "\"100\" <sip:100@pbx.example>");
    EXPECT_EQ(cell(cdr, row, cdr_t), "\"queue\" <sip:queue@pbx.example>");
    // An event has no length: its start and end are the same moment.
    EXPECT_EQ(cell(cdr, row, cdr_t0), cell(cdr, row, cdr_t2));
}

} // namespace
