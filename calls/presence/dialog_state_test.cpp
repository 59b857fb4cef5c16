// Dialog state: versions, the terminated notice of a vanished call, what an
// unchanged state sends (nothing), the feature lamps, the hand-over of a
// call object, and recalculations that nest.
#include "calls/presence/dialog_state.h"

#include "calls/presence/dialog_info.h"
#include "calls/presence/presence_test_util.h"

using namespace presence_test;

namespace {

// Tests write calls, legs and settings into the tables, run a calculation, a lamp switch or a
// hand-over, and check what came out. Results are read through notifies(), which hands over the
// messages sent since it was last asked, through the log and hook records, and from the
// dialog_states and virtual_dialogs maps. Extension 101 is the account whose calls change, and 102
// subscribes where a watcher is needed. The two merge tests work on plain lists without the
// fixture. Several later tests install hooks that recalculate or delete the very state being
// published, to check that publication survives it.
const char* const alice = "\"Alice\" <sip:200@pbx.example>;tag=f1";
const char* const to_101 = "<sip:101@pbx.example>;tag=t1";

class DialogState : public PresenceTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because account() adds its rows to the tables and
        // domain that it prepares.
        PresenceTest::SetUp();
        e101 = account("101", "extensions");
        e102 = account("102", "extensions");
    }
    int e101 = 0;
    int e102 = 0;
};

// Sets just the id, state and call id; all other fields keep their defaults, so two entries built
// alike compare equal. State 3 is terminated.
dialog_entry entry(const char* id, uint32_t state, const char* cid = "")
{
    dialog_entry e;
    e.id = S(id);
    e.state = state;
    e.call_id = S(cid);
    return e;
}

dialog_list list_of(std::initializer_list<dialog_entry> entries)
{
    dialog_list l;
    l.entries = entries;
    return l;
}

// Each row merges a fresh list into a stored one. In the first, stored 1 and 2 are missing from
// the fresh list, so 3 comes first and both follow with state 3. An entry stored as 3 has had its
// notice and is dropped when it is missing again.
TEST(DialogListMerge, VanishedDialogsFollowOnceAsTerminated)
{
    static const struct {
        const char* name;
        std::vector<std::pair<const char*, uint32_t>> stored, fresh;
        const char* want; // id:state ...
    } rows[] = {
        { "vanished one goes last, terminated", { { "1", 2 }, { "2", 1 } }, { { "3", 1 } }, "3:1 1:3 2:3" },
        { "already terminated is dropped", { { "1", 3 }, { "2", 2 } }, { { "2", 2 } }, "2:2" },
        { "fresh order replaces stored order", { { "1", 2 }, { "2", 2 } }, { { "2", 2 }, { "1", 2 } }, "2:2 1:2" },
        { "nothing fresh: all terminated", { { "1", 1 } }, {}, "1:3" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        dialog_list stored, fresh;
        // Any non-zero number would do here: it shows that the merge leaves the version alone, so
        // raising it stays the caller's job.
        stored.version = 4;
        for (const auto& [id, state] : r.stored)
            stored.entries.push_back(entry(id, state));
        for (const auto& [id, state] : r.fresh)
            fresh.entries.push_back(entry(id, state));
        merge_dialog_lists(stored, fresh);
        // Joining the entries into one string makes their order part of the check, not just their
        // presence.
        std::string got;
        for (const dialog_entry& e : stored.entries)
            got += (got.empty() ? "" : " ") + to_std(e.id) + ":" + std::to_string(e.state);
        EXPECT_EQ(got, r.want);
        EXPECT_EQ(stored.version, 4u);
    }
}

// Copies one entry, changes a single field and compares. The account is left out of the
// comparison, while the remote tag and the resume flag count, and so does the order of entries in
// a list.
TEST(DialogListMerge, EqualityIgnoresOnlyTheAccount)
{
    dialog_entry a = entry("1", 1, "c");
    dialog_entry b = a;
    b.account = 99;
    EXPECT_TRUE(dialog_entry_equal(a, b));
    b = a;
    b.remote.tag = S("x");
    EXPECT_FALSE(dialog_entry_equal(a, b));
    b = a;
    b.resume = true;
    EXPECT_FALSE(dialog_entry_equal(a, b));
    EXPECT_FALSE(dialog_lists_equal(list_of({ entry("1", 2), entry("2", 2) }),
                                    list_of({ entry("2", 2), entry("1", 2) })));
    b = a;
    b.account = 7;
    EXPECT_TRUE(dialog_lists_equal(list_of({ a }), list_of({ b })));
    // An entry is a placeholder when both its id and its call id are empty; a call id alone makes
    // it a real dialog.
    EXPECT_TRUE(dialog_entry_is_placeholder(entry("", 3)));
    EXPECT_FALSE(dialog_entry_is_placeholder(entry("", 3, "c")));
}

// Follows one account through versions 1 to 4 with a single subscriber: idle, one call, that call
// replaced by another, and a change to the second call.
TEST_F(DialogState, VersionsFollowChangesAndAVanishedCallEndsOnce)
{
    int sub = subscribe(e102, std::to_string(e101));
    calculate_dialog_state(e101);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "sub-" + std::to_string(sub));
    EXPECT_EQ(version_of(sent[0].body), "1");
    // The first calculation publishes even though there is no call, so a new watcher gets version
    // 1 with an empty list.
    EXPECT_EQ(count_of(sent[0].body, "<dialog "), 0);
    EXPECT_TRUE(was_logged("Calculate dialog state for user 101"));

    int c = call(0, "", "", alice, to_101);
    int l = leg(c, e101, "alerting", false, "cid-1");
    calculate_dialog_state(e101);
    sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(version_of(sent[0].body), "2");
    EXPECT_NE(sent[0].body.find("<state>confirmed</state>"), std::string::npos);

    // Unchanged: nothing goes out and the version stays.
    calculate_dialog_state(e101);
    EXPECT_TRUE(notifies().empty());
    EXPECT_EQ(dialog_states[e101].version, 2u);
    EXPECT_TRUE(was_logged("Dialog state for user 101 has not changed"));

    // The call ends while another starts: the new one first, the old one
    // after it, terminated.
    set(legs, l, legs_state, S("terminated"), false, false);
    int c2 = call(0, "", "", alice, to_101);
    // This leg takes the row after l, which the later change to row l + 1 relies on.
    leg(c2, e101, "connected", false, "cid-2");
    calculate_dialog_state(e101);
    sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(version_of(sent[0].body), "3");
    // The dialog id in the body is the row number of the call, so the two calls can be told apart
    // and their positions compared.
    size_t fresh = sent[0].body.find("<dialog id=\"" + std::to_string(c2) + "\"");
    size_t ended = sent[0].body.find("<dialog id=\"" + std::to_string(c) + "\"");
    ASSERT_NE(fresh, std::string::npos);
    ASSERT_NE(ended, std::string::npos);
    EXPECT_LT(fresh, ended);
    EXPECT_EQ(count_of(sent[0].body, "<state>terminated</state>"), 1);

    // The next change no longer lists it.
    set(legs, l + 1, legs_state, S("holding"), false, false);
    calculate_dialog_state(e101);
    sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(version_of(sent[0].body), "4");
    EXPECT_EQ(sent[0].body.find("<dialog id=\"" + std::to_string(c) + "\""), std::string::npos);
}

// Guards against needless messages when the stored entry and the fresh one differ in nothing but
// the account.
TEST_F(DialogState, AccountFieldAloneIsNoChange)
{
    int h = account("600", "hunts");
    int c = call(h, "hunt", "stage0", alice, "<sip:600@pbx.example>");
    subscribe(e102, std::to_string(h));
    calculate_dialog_state(h);
    ASSERT_EQ(notifies().size(), 1u);
    // Changes the stored copy behind the calculation's back, so that the next run finds at most
    // this field different.
    dialog_states[h].entries[0].account = 0;
    calculate_dialog_state(h);
    EXPECT_TRUE(notifies().empty());
    set(cobjs, c, cobjs_is, S("connected"), false, false);
    // A real change must still get through, which shows that the silence before it did not come
    // from a lost subscription.
    calculate_dialog_state(h);
    EXPECT_EQ(notifies().size(), 1u);
}

// The hook runs when the stored active call count falls from 1 to 0, not whenever a calculation
// finds no calls.
TEST_F(DialogState, AutoCallbacksStartOnlyWhenTheLastCallEnds)
{
    int c = call(0, "", "", alice, to_101);
    int l = leg(c, e101, "connected", false, "cid-1");
    calculate_dialog_state(e101);
    // The count is kept in the extensions table, whose row number is found in the account's users
    // row.
    int row = to_int(get(users, e101, users_id));
    EXPECT_EQ(to_std(get(extensions, row, extensions_active_calls)), "1");
    EXPECT_TRUE(hook_calls().empty());
    set(legs, l, legs_state, S("terminated"), false, false);
    calculate_dialog_state(e101);
    EXPECT_EQ(to_std(get(extensions, row, extensions_active_calls)), "0");
    EXPECT_EQ(hook_calls(), std::vector<std::string>{ "check_auto_callbacks " + std::to_string(e101) });
    // Stored count already 0: nothing starts.
    hook_calls().clear();
    leg(c, e101, "alerting", false, "cid-2");
    calculate_dialog_state(e101);
    EXPECT_TRUE(hook_calls().empty());
}

// A subscription to the intercom code followed by the account id is served by that account's
// state. The entity keeps the prefix, so the subscriber sees the address it asked for.
TEST_F(DialogState, IntercomSubscribersHearTheExtension)
{
    int sub = subscribe(e102, "*90" + std::to_string(e101));
    calculate_dialog_state(e101);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "sub-" + std::to_string(sub));
    EXPECT_NE(sent[0].body.find("entity=\"sip:*90" + std::to_string(e101) + "@pbx.example\""),
              std::string::npos);
}

// The first calculation for an account with a lync_username creates the id and saves it as a
// setting; a later one, even with a new call, must reuse it.
TEST_F(DialogState, LyncUuidIsMadeOnce)
{
    setting(e101, "lync_username", "bob@corp.example");
    calculate_dialog_state(e101);
    std::string uuid = to_std(get_account_setting(e101, S("lync_uuid")));
    ASSERT_EQ(uuid.size(), 36u);
    // In the 36-character text form of a version 4 UUID, position 14 holds the version digit and
    // position 19 the variant, one of 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
    leg(call(0, "", "", alice, to_101), e101, "connected", false, "c");
    calculate_dialog_state(e101);
    EXPECT_EQ(to_std(get_account_setting(e101, S("lync_uuid"))), uuid);
}

// Switches lamps on and off and checks for each switch whether the hook was told and whether the
// account was recalculated.
TEST_F(DialogState, FeatureLamps)
{
    // The hook lambda captures nothing, so its results go to a static, which has to be emptied in
    // case the test runs more than once in a process.
    static std::vector<std::string> lamps;
    lamps.clear();
    presence_hooks.notify_button_user_state = [](int account, const str& key, int row) {
        lamps.push_back(std::to_string(account) + " " + to_std(key) + " " + std::to_string(row) +
                        " " + std::to_string(virtual_dialogs[account][key].list.version) + " " +
                        describe(virtual_dialogs[account][key].list));
    };
    set_virtual_dialog(e101, S("*78"), true);
    ASSERT_EQ(lamps.size(), 1u);
    EXPECT_EQ(lamps[0], std::to_string(e101) +
                            " *78 0 1 1 confirmed   (101|sip:101@pbx.example||) (101|sip:101@pbx.example||)\n");
    // count() asks without creating an entry, which operator[] would do and so spoil the check.
    EXPECT_EQ(dialog_states.count(e101), 1u);
    // Already on: nothing, and no recalculation.
    dialog_states.clear();
    set_virtual_dialog(e101, S("*78"), true);
    EXPECT_EQ(lamps.size(), 1u);
    EXPECT_EQ(dialog_states.count(e101), 0u);
    // Off for a lamp never set: created off, empty, notified.
    set_virtual_dialog(e101, S("*79"), false);
    ASSERT_EQ(lamps.size(), 2u);
    EXPECT_EQ(lamps[1], std::to_string(e101) + " *79 0 1 ");
    EXPECT_EQ(virtual_dialogs[e101][S("*79")].state, 0);
    drop_virtual_dialogs(e101);
    EXPECT_EQ(virtual_dialogs.count(e101), 0u);
}

TEST_F(DialogState, LampHookThatDeletesTheAccountsLamps)
{
    // The provisioning side may remove the account (and its lamps) while it
    // is told of one; the lamp code must not touch the erased entry after.
    presence_hooks.notify_button_user_state = [](int account, const str&, int) {
        drop_virtual_dialogs(account);
    };
    set_virtual_dialog(e101, S("*78"), true);
    // Reading the lamp through operator[] after the hook would bring the erased account back, and
    // this count would then be 1.
    EXPECT_EQ(virtual_dialogs.count(e101), 0u);
    // The recalculation still takes place although the lamp that caused it is gone.
    EXPECT_EQ(dialog_states[e101].version, 1u);
}

// The inner run finishes inside the outer one's hook, so the outer run resumes with a list that is
// already out of date.
TEST_F(DialogState, NestedRecalculationPublishesItsOwnVersion)
{
    // A script listener that recalculates the same account again while the
    // first publication is still running.
    static int depth = 0;
    static int target = 0;
    target = e101;
    depth = 0;
    presence_hooks.js_emit_dialog_state = [](int, int account, const dialog_list&) {
        // The depth rises only for the target account, and the nested run finds it at 1, which
        // stops the recursion after one level.
        if (account == target && depth++ == 0) {
            set(legs, 1, legs_state, S("holding"), false, false);
            calculate_dialog_state(account);
        }
    };
    subscribe(e102, std::to_string(e101));
    int c = call(0, "", "", alice, to_101);
    // The hook changes leg row 1 by number, so the test stops here if the leg got another row.
    ASSERT_EQ(leg(c, e101, "connected", false, "cid-1"), 1);
    calculate_dialog_state(e101);
    auto sent = notifies();
    // The inner run sends version 2; the outer one must not follow it with 1.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(version_of(sent[0].body), "2");
    // The held state was set inside the hook, so this shows that the message carries the inner
    // run's content and not merely its number.
    EXPECT_NE(sent[0].body.find("pval=\"no\""), std::string::npos);
    EXPECT_EQ(dialog_states[e101].version, 2u);
}

// The listener reads its list by reference after the nested run has moved the stored state to
// version 2. It must still see version 1, in all three arrangements of monitor and intercom code.
TEST_F(DialogState, AListenerKeepsItsVersionWhileItRecalculates)
{
    // A CSTA listener that changes the call and recalculates the account
    // while it still holds the list it was given: that list must stay the
    // version it was published as, whatever else listens or not.
    static int depth = 0;
    static int target = 0;
    static uint32_t seen_after_nesting = 0;
    static bool monitored = false;
    static const struct {
        const char* name;
        bool monitored; // what csta_monitors_account answers
        bool query;     // whether that entry is installed
        bool intercom;  // the domain keeps its intercom code
    } cases[] = {
        { "a monitor", true, true, false },
        { "a listener that cannot say", false, false, false },
        { "no monitor, but intercom subscribers may listen", false, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the fixture already set up for the test. Later ones rebuild it, so
        // the tables start afresh and the leg gets row 1 again.
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        target = e101;
        depth = 0;
        seen_after_nesting = 0;
        monitored = c.monitored;
        if (!c.intercom)
            set(domains, domain, domains_code_intercom, S(""), false, false);
        // The unary plus turns the lambda into a function pointer, which gives both branches of
        // the conditional a common type with nullptr.
        presence_hooks.csta_monitors_account = c.query ? +[](int) { return monitored; } : nullptr;
        presence_hooks.csta_notify_extension = [](int account, const dialog_list& list) {
            if (account != target || depth++ != 0)
                return;
            set(legs, 1, legs_state, S("holding"), false, false);
            calculate_dialog_state(account);
            // Read after the nested calculation on purpose: a list that aliased the stored state
            // would show 2 here.
            seen_after_nesting = list.version;
        };
        int call_row = call(0, "", "", alice, to_101);
        ASSERT_EQ(leg(call_row, e101, "connected", false, "cid-1"), 1);
        calculate_dialog_state(e101);
        EXPECT_EQ(seen_after_nesting, 1u);
        EXPECT_EQ(dialog_states[e101].version, 2u);
    }
}

// Moves a call from a queue to a hunt group and then to no account. A real move recalculates both
// the old and the new account, and the queue it leaves is told that the call was redirected.
TEST_F(DialogState, HandingACallToAnotherService)
{
    int q = account("700", "acds");
    int h = account("600", "hunts");
    int c = call(q, "acd", "ringing", alice, "<sip:700@pbx.example>");
    set_leg_extension(c, q, S("acd"), 0);
    EXPECT_TRUE(hook_calls().empty());
    EXPECT_EQ(dialog_states.count(q), 0u); // same account: nothing recomputed
    set_leg_extension(c, h, S("hunt"), 42);
    EXPECT_EQ(to_std(get(cobjs, c, cobjs_iu)), std::to_string(h));
    EXPECT_EQ(to_std(get(cobjs, c, cobjs_il)), "42");
    EXPECT_EQ(to_std(get(cobjs, c, cobjs_type)), "hunt");
    EXPECT_EQ(dialog_states.count(q), 1u);
    EXPECT_EQ(dialog_states.count(h), 1u);
    EXPECT_EQ(hook_calls(), std::vector<std::string>{ "acd_send_event " + std::to_string(q) + " " +
                                                      std::to_string(c) + " terminated redirected" });
    // hook_calls() is not emptied by reading it, unlike notifies(), so the queue's event has to be
    // cleared before the next check.
    hook_calls().clear();
    set_leg_extension(c, 0, S(""), 0);
    // With account 0 and link 0 the fields become empty text, not the digit 0.
    EXPECT_EQ(to_std(get(cobjs, c, cobjs_iu)), "");
    EXPECT_EQ(to_std(get(cobjs, c, cobjs_il)), "");
    // The call now leaves a hunt group, so no queue event is due.
    EXPECT_TRUE(hook_calls().empty());
}

// The first calculation counts as a change even with no call on the node, so the hook is told once
// and the log names the account.
TEST_F(DialogState, IvrNodeChangeIsLoggedAndTold)
{
    static int told = 0;
    told = 0;
    presence_hooks.csta_notify_ivr_node = [](int, const dialog_list&) { told++; };
    int n = account("900", "ivrnodes");
    calculate_dialog_state(n);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(was_logged("IVR node dialog state has changed for 900"));
}

} // namespace
