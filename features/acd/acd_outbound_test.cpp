// The outbound lists on call control's harness: real "acds" and
// "outbounds" rows, the service-call type registered so that a call-up
// rings a registered extension, and the agent-group type for the queued
// calls. The click-to-dial offer goes to a recorder in feature_hooks.
#include "features/acd/acd_outbound.h"

#include <gtest/gtest.h>

#include <memory>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "calls/feature_services.h"
#include "features/acd/acd_calls.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/servicecalls/service_calls.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"

namespace {

using namespace control_test;

// 2026-03-02 10:00:00 UTC.
constexpr uint64_t TEN_MS = 1772445600000ull;

// A function-local static, because the recorder in SetUp is a lambda without captures and can
// reach only static storage. Each item reads "agent user number".
std::vector<std::string>& offers()
{
    static std::vector<std::string> list;
    return list;
}
// What the recorder returns to offer_list: false plays a click-to-dial call that could not be
// started. SetUp puts it back to true.
bool& offer_result()
{
    static bool value = true;
    return value;
}

// Builds one group, 700, with agents 101 and 102 and four customers. The table-driven tests call
// SetUp again for each row, so it has to work on a fixture already in use as well as on a new one.
class AcdOutbound : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old harness is destroyed before the new one is built; the assignment alone would
        // construct the new one while the old still exists.
        h.reset();
        h = std::make_unique<harness>();
        for (table* t : { &registrations, &fcmregs, &cells, &srvflags })
            clear_table(*t);
        // Entries left by an earlier test or table row would otherwise join the lists counted
        // here.
        paged_delete_all_rows(outbounds);
        paged_delete_all_rows(login);
        service_test::install_fake_services();
        caller_install();
        acd_install_calls();
        // Besides clearing the offers, this makes the next acd_check_timer the first after a
        // start, so it sweeps "Trying" entries of any age.
        acd_outbound_restart();
        // Saved only on the first run. On a second SetUp the hooks already hold the recorder, and
        // saving them again would make TearDown restore the recorder instead of the original.
        if (!saved) {
            saved_hooks = feature_hooks;
            saved = true;
        }
        agents.clear();
        offers().clear();
        offer_result() = true;
        feature_hooks.click_to_dial_call_no_prompt = [](const str&, int account, const str& user, const str& number,
                                                        const str&) {
            offers().push_back(to_std(account_name(account)) + " " + to_std(user) + " " + to_std(number));
            return offer_result();
        };
        // Tests give their times relative to TEN_MS, so the clock is set before any of them writes
        // a row.
        at_ms(TEN_MS);
        group = h->add_account("700", "acds");
        row = to_int(get(users, group, users_id));
        for (const char* name : { "101", "102" }) {
            int a = h->add_extension(name);
            agents.push_back(a);
            registration(a, name);
        }
        put("all_agents", "101 102");
        // Customers are extensions here, so that a call-up rings on the harness.
        for (const char* name : { "201", "202", "203", "204" })
            registration(h->add_extension(name), name);
        // Drops the lines written during the set-up, so that logged() finds only what the test
        // itself caused.
        clear_log();
    }
    void TearDown() override
    {
        // The hooks, the call services, the wall clock base and the offers outlive the fixture, so
        // they are put back for the tests that follow.
        feature_hooks = saved_hooks;
        clear_call_services();
        virtual_clock::wall_base_ms() = WALL_START_MS;
        acd_outbound_restart();
    }
    void at_ms(uint64_t ms)
    {
        // The base is set back by the virtual time already gone, so the wall clock reads ms at
        // this moment. After 15000 ms of virtual time, for example, the base becomes ms - 15000,
        // and later advances go on from ms.
        virtual_clock::wall_base_ms() = ms - static_cast<uint64_t>(virtual_clock::now_ns() / 1000000);
    }
    void registration(int account, const char* name)
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_contact, from_std(std::string("<sip:") + name + "@127.0.0.1:5070>"), false,
            false);
        set(registrations, r, registrations_callid, from_std(std::string("reg") + name + "@phone"), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
    }
    // Writes to the group's own "acds" row, by column name, so each test sets just the settings it
    // is about and the rest stay empty.
    void put(const char* column, const char* value) { set(acds, row, S(column), S(value), false, false); }
    int entry(const char* number, const char* status = "", const char* pos = "", int owner = 0)
    {
        // An owner of 0 stands for the fixture's group. The attempt count and time are left unset,
        // which makes a pending entry due at once.
        int e = paged_create_row(outbounds, false);
        paged_set(outbounds, e, outbounds_number.name, S(number), false);
        paged_set(outbounds, e, outbounds_name.name, S("Customer"), false);
        paged_set(outbounds, e, outbounds_pos.name, S(pos), false);
        paged_set(outbounds, e, outbounds_user.name, str_from_int(owner ? owner : group), false);
        paged_set(outbounds, e, outbounds_status.name, S(status), true);
        return e;
    }
    std::string status(int e) { return to_std(paged_get(outbounds, e, outbounds_status.name)); }
    std::string field(int e, const table_column& c) { return to_std(paged_get(outbounds, e, c.name)); }
    // A queue call of the group in that state, waiting since wait_ms.
    int queued(const char* state, uint64_t wait_ms)
    {
        // The id is numbered from the current row count, so calls added one after another get
        // different ids.
        int c = h->add_call(("q" + std::to_string(row_count(cobjs) + 1) + "@host").c_str());
        set(cobjs, c, cobjs_type, S("acd"), false, false);
        set(cobjs, c, cobjs_iu, str_from_int(group), false, false);
        set(cobjs, c, cobjs_is, S(state), false, false);
        set(cobjs, c, cobjs_i7, format_sec_ms(wait_ms), false, false);
        return c;
    }
    // The service calls placed for entries: "entry number" each.
    std::vector<std::string> callups()
    {
        // The search does not filter by group, which is enough while the fixture has only one.
        std::vector<std::string> out;
        for (int c : find_rows2(cobjs, cobjs_type.name, S("caller"), cobjs_is.name, S("acd")))
            out.push_back(cell(cobjs, c, cobjs_i5) + " " + cell(cobjs, c, cobjs_i4));
        return out;
    }
    bool logged(const std::string& text)
    {
        // Matches a part of a line, so tests need not know what the log puts around the text.
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<harness> h;
    feature_services saved_hooks;
    bool saved = false;
    std::vector<int> agents;
    int group = 0, row = 0;
};

TEST_F(AcdOutbound, CallingUpFillsTheRoomAndRingingCallUpsCount)
{
    put("callup", "true");
    put("cumw", "3");
    put("cuto", "30");
    int a = entry("201"), b = entry("202");
    // Two queued calls leave 3 - 2 = 1 place, so only the first entry is called.
    queued("waiting", TEN_MS - 60000);
    queued("init", TEN_MS - 1000);
    acd_check_timer();
    EXPECT_EQ(callups(), std::vector<std::string>{ std::to_string(a) + " 201" });
    EXPECT_EQ(status(a), "Trying");
    EXPECT_EQ(field(a, outbounds_atts), "1");
    // The virtual clock stands still during the tick, so the start time can be compared exactly.
    EXPECT_EQ(field(a, outbounds_time), to_std(format_sec_ms(TEN_MS)));
    EXPECT_EQ(status(b), "");
    EXPECT_TRUE(logged("ACD \"700\" <sip:700@pbx.example>: 2 available, 0 required"));
    // The first call-up still rings: the queue has no room left.
    h->advance_ms(15000);
    // Room is now 3 - 2 queued - 1 ringing = 0. The first entry is also only 15 seconds old, well
    // inside its 90-second limit, and its call is live, so the sweep leaves it alone.
    acd_check_timer();
    EXPECT_EQ(callups().size(), 1u);
    EXPECT_EQ(status(b), "");
}

TEST_F(AcdOutbound, CallingUpNeedsRoomAgentsAndNoPause)
{
    // Each row sets the room, the agents required and the pause, with three pending entries and
    // two agents. The entries outnumber the room of 2, so the result shows the limit and not the
    // end of the list.
    static const struct {
        const char* cumw;
        const char* cuma;
        const char* cudis;
        size_t placed;
    } rows[] = {
        { "", "", "", 0 },       // no "cumw": nothing, though the agents are counted
        { "2", "", "", 2 },
        { "2", "3", "", 0 },     // two agents available, three required
        { "2", "2", "", 2 },
        { "5", "", "true", 0 },  // paused
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.cumw) + "/" + r.cuma + "/" + r.cudis);
        SetUp();
        put("callup", "true");
        put("cuto", "30");
        put("cumw", r.cumw);
        put("cuma", r.cuma);
        put("cudis", r.cudis);
        entry("201");
        entry("202");
        entry("203");
        acd_check_timer();
        EXPECT_EQ(callups().size(), r.placed);
        // Picks out the row without "cumw". The other two rows that place nothing return before
        // the line with the counts is logged: one at the pause, the other because agents are
        // lacking.
        if (r.placed == 0 && !*r.cudis && !*r.cuma) {
            EXPECT_TRUE(logged("2 available, 0 required"));
        }
    }
}

TEST_F(AcdOutbound, GapAfterAnAttemptAndCallbacksAreNotCalledUp)
{
    put("cugap", "300");
    // The callback gets the lower id and has no attempt behind it, so it would be returned first
    // if its position did not rule it out.
    int cb = entry("201", "", "1772445500.0");
    int e = entry("202");
    paged_set(outbounds, e, outbounds_time.name, format_sec_ms(TEN_MS), true);
    static const struct {
        uint64_t at;
        bool due;
    } rows[] = {
        { TEN_MS + 299999, false },
        { TEN_MS + 300000, true },
    };
    for (const auto& r : rows) {
        at_ms(r.at);
        EXPECT_EQ(acd_next_callup_entry(group), r.due ? e : 0);
    }
    EXPECT_NE(acd_next_callup_entry(group), cb);
    // The gap has passed by now, so it is the status alone that keeps the entry from being called.
    paged_set(outbounds, e, outbounds_status.name, S("Error"), true);
    EXPECT_EQ(acd_next_callup_entry(group), 0);
}

TEST_F(AcdOutbound, CallbackIsPlacedOnceTheQueuePassedItsPlace)
{
    // The callback's place is 09:58, with one time a minute later and one a minute earlier to put
    // a queue call on either side of it.
    const uint64_t at_0958 = TEN_MS - 120000, at_0959 = TEN_MS - 60000, at_0957 = TEN_MS - 180000;
    static const struct {
        const char* state;
        int which; // 0: no call, 1: 09:59, 2: 09:57
        bool placed;
    } rows[] = {
        { "", 0, true },           // nobody left the queue yet
        { "ringing", 1, true },    // a later caller is rung
        { "connected", 1, true },
        { "waiting", 1, true },    // none has left the queue: at once
        { "ringing", 2, false },   // only an earlier caller was served
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.state) + std::to_string(r.which));
        SetUp();
        put("cuto", "30");
        // The pause stops call_up, so any call seen in this test was placed by
        // acd_start_due_callbacks.
        put("cudis", "true"); // call-ups paused, callbacks still go
        put("callup", "true");
        int cb = entry("201", "", to_std(format_sec_ms(at_0958)).c_str());
        if (r.which != 0)
            queued(r.state, r.which == 1 ? at_0959 : at_0957);
        acd_check_timer();
        EXPECT_EQ(status(cb), r.placed ? "Trying" : "");
        EXPECT_EQ(callups().size(), r.placed ? 1u : 0u);
    }
    (void)at_0959;
}

TEST_F(AcdOutbound, CallThatCannotBePlacedIsNotLeftTrying)
{
    static const struct {
        const char* cumt;
        const char* atts;
        const char* want;
    } rows[] = {
        { "", "", "Error" },
        { "3", "", "" },     // first of three attempts
        { "3", "2", "Error" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.cumt) + "/" + r.atts);
        SetUp();
        put("callup", "true");
        // Room for one call means one try in the tick. As no "cugap" is set, a larger room would
        // let the pending entry be tried again at once and use up more attempts.
        put("cumw", "1");
        put("cuto", "30");
        put("cumt", r.cumt);
        // No such extension and no trunk: the call cannot start.
        int e = entry("999");
        paged_set(outbounds, e, outbounds_atts.name, S(r.atts), true);
        acd_check_timer();
        EXPECT_EQ(status(e), r.want);
        EXPECT_EQ(callups().size(), 0u);
    }
}

TEST_F(AcdOutbound, StaleTryingEntriesAreSweptLiveOnesKept)
{
    // The limit is 30 + 60 = 90 seconds, so 91 seconds is stale and 89 is not. The third entry is
    // an hour old and is kept only by the queue call that names it in "i5".
    put("cuto", "30");
    put("cumt", "3");
    int stale = entry("201", "Trying");
    int young = entry("202", "Trying");
    int live = entry("203", "Trying");
    paged_set(outbounds, stale, outbounds_time.name, format_sec_ms(TEN_MS - 91000), true);
    paged_set(outbounds, young, outbounds_time.name, format_sec_ms(TEN_MS - 89000), true);
    paged_set(outbounds, live, outbounds_time.name, format_sec_ms(TEN_MS - 3600000), true);
    int c = queued("waiting", TEN_MS - 3600000);
    set(cobjs, c, cobjs_i5, str_from_int(live), false, false);
    // Called directly with all_ages false, because the first tick of a test would sweep regardless
    // of age.
    acd_sweep_trying_entries(group, false);
    EXPECT_EQ(status(stale), "");
    EXPECT_EQ(status(young), "Trying");
    EXPECT_EQ(status(live), "Trying");
    // After a restart no call can be under way: the first tick sweeps all.
    hangup_call(c, 486, S("Busy Here"), true);
    // This is the first tick since SetUp, so the young entry goes back as well, and the hung-up
    // call no longer protects the third. "callup" is not set, so nothing dials them again and the
    // empty status can be seen.
    acd_check_timer();
    EXPECT_EQ(status(young), "");
    EXPECT_EQ(status(live), "");
}

TEST_F(AcdOutbound, OfferGoesToOneAgentPerGroupAndTick)
{
    set(domains, h->domain, domains_code_ob, S("*55"), false, false);
    // With no pending entry in the list, a failed one is enough to bring an offer.
    int e = entry("201", "Error");
    acd_check_timer();
    EXPECT_EQ(offers(), std::vector<std::string>{ "101 101 *55700" });
    EXPECT_TRUE(logged("Starting outbound call list for \"700\" <sip:700@pbx.example>"));
    // Agent 101 is in the offered set now, so the same entry goes to 102.
    acd_check_timer();
    EXPECT_EQ(offers().back(), "102 102 *55700");
    // Both were offered: nobody is called again until one is cleared.
    acd_check_timer();
    EXPECT_EQ(offers().size(), 2u);
    acd_clear_outbound_offer(agents[0]);
    acd_check_timer();
    EXPECT_EQ(offers().back(), "101 101 *55700");
    // Only done entries: no offer.
    acd_outbound_restart();
    paged_set(outbounds, e, outbounds_status.name, S("Ok"), true);
    acd_check_timer();
    EXPECT_EQ(offers().size(), 3u);
}

TEST_F(AcdOutbound, OfferNeedsTheCodeAndTriesTheNextAgentOnFailure)
{
    entry("201");
    acd_check_timer();
    EXPECT_TRUE(offers().empty()); // no "code_ob"
    set(domains, h->domain, domains_code_ob, S("*55"), false, false);
    // Both agents are tried in one tick because a failed call moves on to the next, and neither is
    // recorded as offered.
    offer_result() = false;
    acd_check_timer();
    EXPECT_EQ(offers(), (std::vector<std::string>{ "101 101 *55700", "102 102 *55700" }));
    EXPECT_TRUE(acd_outbound_offers.empty());
}

// The agent's own list call, as the star code's confirmation starts it.
class AcdOutboundList : public AcdOutbound {
protected:
    // The call belongs to the agent and has a leg whose To is the star code with the group's name.
    // Call and leg refer to each other, which the walk needs to find the leg and rewrite its To.
    int agent_call()
    {
        int c = h->add_call("ob@host", "<sip:101@pbx.example>", "<sip:*55700@pbx.example>");
        set(cobjs, c, cobjs_iu, str_from_int(agents[0]), false, false);
        int l = create_leg(true, S("c-ob"), S("cid-ob"), S("<sip:101@pbx.example>"), S("<sip:*55700@pbx.example>"), c,
                           false);
        set(legs, l, legs_ext, str_from_int(agents[0]), false, false);
        set(cobjs, c, cobjs_leg, str_from_int(l), false, false);
        return c;
    }
    std::string start(int c, bool first)
    {
        // The result is dropped on purpose: commands from earlier steps must not be mixed with
        // those of this start.
        h->commands();
        acd_leg r;
        // A new record is loaded from the call each time, so what "#" knows of the last entry
        // comes from the call object and not from a record kept here.
        acd_leg_create(r, c, 0);
        acd_start_outbound_call(r, group, agents[0], first);
        acd_leg_destroy(r);
        std::string all;
        for (const auto& p : h->commands())
            for (const auto& v : p.values)
                all += v.second + "\n";
        return all;
    }
};

TEST_F(AcdOutboundList, PromptsWhenThereIsNothingToCall)
{
    int c = agent_call();
    EXPECT_NE(start(c, true).find("pb_ob_empty.wav"), std::string::npos);
    // The prompt is followed by "rejecting", but the object has already become the group's "acd"
    // call, with the agent in "ia".
    EXPECT_EQ(cell(cobjs, c, cobjs_is), "rejecting");
    EXPECT_EQ(cell(cobjs, c, cobjs_type), "acd");
    EXPECT_EQ(cell(cobjs, c, cobjs_ia), std::to_string(agents[0]));

    c = agent_call();
    // The list is no longer empty but has only a done entry. The first start then says nothing is
    // pending, while a "#" on the same entry says the list is completed.
    int done = entry("201", "Ok");
    EXPECT_NE(start(c, true).find("pb_ob_no_pending.wav"), std::string::npos);
    set(cobjs, c, cobjs_i5, str_from_int(done), false, false);
    EXPECT_NE(start(c, false).find("pb_ob_all_completed.wav"), std::string::npos);

    c = agent_call();
    // Leaves 101 out of the group's agents, so the permission check answers before the list is
    // looked at.
    put("all_agents", "102");
    EXPECT_NE(start(c, true).find("ex_permission.wav"), std::string::npos);
    EXPECT_TRUE(logged("Caller \"101\" <sip:101@pbx.example> is not logged into the agent group \"700\" <sip:700@pbx.example>"));
}

TEST_F(AcdOutboundList, WalksTheListSkippingDoneEntries)
{
    int done = entry("201", "Ok");
    // The walk starts at the "Ok" entry, skips it and settles on this failed one, as "Error" does
    // not exclude an entry from the agent's list.
    int failed = entry("202", "Error");
    int c = agent_call();
    start(c, true);
    EXPECT_EQ(cell(cobjs, c, cobjs_is), "obs");
    EXPECT_EQ(cell(cobjs, c, cobjs_i5), std::to_string(failed));
    EXPECT_EQ(cell(legs, to_int(get(cobjs, c, cobjs_leg)), legs_to), "Customer <sip:202@pbx.example>");
    EXPECT_TRUE(logged("Starting the outbound call to 202, agent \"101\" <sip:101@pbx.example>"));
    // "#" after the failed number offers it again.
    start(c, false);
    EXPECT_EQ(cell(cobjs, c, cobjs_i5), std::to_string(failed));
    // Once the entry is "Ok" there is no larger id to go to, so the next "#" ends the call instead
    // of dialling.
    paged_set(outbounds, failed, outbounds_status.name, S("Ok"), true);
    start(c, false);
    EXPECT_EQ(cell(cobjs, c, cobjs_is), "rejecting");
    (void)done;
}

} // namespace
