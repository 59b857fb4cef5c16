// Dialog lists by account type: the rows of the call tables against the
// list each builder makes of them.
#include "calls/presence/dialog_lists.h"

#include <functional>

#include "calls/presence/dialog_state.h"
#include "calls/presence/presence_test_util.h"

using namespace presence_test;

namespace {

const char* const alice = "\"Alice\" <sip:200@pbx.example>;tag=f1";
const char* const to_101 = "<sip:101@pbx.example>;tag=t1";

// What a row's setup hands back: the account whose list is built, and the ids its expected text
// refers to by position. Ids are known only once the rows exist, so the text can't hold them
// itself.
struct built {
    int account = 0;
    std::vector<int> ids; // call objects or legs named #0, #1, ... in the expectation
};

// "#n" becomes ids[n], "@" the account.
std::string expand(const std::string& text, const built& b)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // One digit is read, so a row can name ten ids at most: "#12" would become ids[1] followed
        // by a plain 2.
        if (text[i] == '#' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
            // The index isn't checked against the vector, so a row's ids must reach as far as the
            // highest #n in its text.
            out += std::to_string(b.ids[static_cast<size_t>(text[i + 1] - '0')]);
            i++;
        } else if (text[i] == '@' && (i == 0 || text[i - 1] == 'a')) {
            out += std::to_string(b.account);
        } else {
            out += text[i];
        }
    }
    return out;
}

// Shared ground of the tests: a domain with extension 101 and, for those that compare against a
// known small list, one blinking and one ordinary call.
class DialogLists : public PresenceTest {
protected:
    // The base set-up runs first because account() puts 101 into the domain and tables it
    // prepares.
    void SetUp() override
    {
        PresenceTest::SetUp();
        e101 = account("101", "extensions");
    }
    // No calls but 101's: one rung by the attendant aa, one talking.
    void rung_and_talking(int aa)
    {
        // Clearing the tables also makes ids start over, so each use of this starts from the same
        // rows whatever the last change left behind.
        clear_table(cobjs);
        clear_table(legs);
        // Do-not-disturb and the pickup code live outside the two cleared tables, and rows of the
        // tests change both. They are put back here, or the next row would start with the hidden
        // calls or the *88 of an earlier one.
        set_account_setting(e101, S("dnd"), str());
        set(domains, domain, domains_code_pickup, S("*87"), false, false);
        // An attendant's call that isn't connected yet: the entry blinks as early and gets a
        // pickup target, without any setting on the attendant.
        rung = call(aa, "attendant", "ringing", alice, to_101);
        rung_leg = leg(rung, e101, "alerting", false, "cid-r");
        // No account and no type, so this one is an ordinary confirmed entry and comes after the
        // blinking one, although nothing else tells them apart in rank.
        talking = call(0, "", "", "<sip:300@pbx.example>;tag=a", to_101);
        talking_leg = leg(talking, e101, "connected", false, "cid-t");
    }
    int e101 = 0;
    // Row ids set by rung_and_talking, zero before it ran. The change functions of the tests read
    // them through the fixture when they are called, so they see the ids of the latest set-up.
    int rung = 0, rung_leg = 0, talking = 0, talking_leg = 0;
};

// Each row sets up calls for one account and gives the whole expected list as text, so order,
// identity, state, both parties and the held or resume marks are checked at once.
TEST_F(DialogLists, RowsBecomeTheListOfEachAccountType)
{
    struct row {
        const char* name;
        std::function<built()> setup;
        const char* want;
    };
    const std::vector<row> rows = {
        { "extension rung by an attendant blinks first with the caller's URI as target",
          [&] {
              int aa = account("500", "attendants");
              // Made before the attendant's call, so its leg comes first in the table. The
              // expected list has it second, which shows that blinking goes before leg order.
              int other = call(0, "", "", "<sip:300@pbx.example>", to_101);
              leg(other, e101, "connected", false, "cid-0");
              int c = call(aa, "attendant", "ringing", alice, to_101);
              leg(c, e101, "alerting", false, "cid-1");
              return built{ e101, { other, c } };
          },
          "#1 early recipient cid-1 (Alice|sip:200@pbx.example|sip:*87101@pbx.example|f1) "
          "(|sip:101@pbx.example||t1) a@\n"
          "#0 confirmed recipient cid-0 (|sip:300@pbx.example||) (|sip:101@pbx.example||t1)\n" },
        { "hunt group without ext_blink: confirmed",
          [&] {
              // The leg is alerting, yet the entry is expected as confirmed and without a target:
              // without ext_blink a hunt group's call looks like any other call of the extension.
              int h = account("600", "hunts");
              int c = call(h, "hunt", "stage0", alice, to_101);
              leg(c, e101, "alerting", false, "cid-1");
              return built{ e101, { c } };
          },
          "#0 confirmed recipient cid-1 (Alice|sip:200@pbx.example||f1) (|sip:101@pbx.example||t1)\n" },
        { "hunt group with ext_blink while not connected: early with target",
          [&] {
              int h = account("601", "hunts");
              // The one input that differs in kind from the row before. With it the same alerting
              // leg gives an early entry with a pickup target and the account.
              setting(h, "ext_blink", "true");
              int c = call(h, "hunt", "stage1", alice, to_101);
              leg(c, e101, "alerting", false, "cid-1");
              return built{ e101, { c } };
          },
          "#0 early recipient cid-1 (Alice|sip:200@pbx.example|sip:*87101@pbx.example|f1) "
          "(|sip:101@pbx.example||t1) a@\n" },
        { "own call hearing ringback: early without target, the extension local",
          [&] {
              // The leg below is inbound, which makes 101 the initiator: the call's To becomes the
              // remote party and its From the local one, the reverse of the rows above.
              int c = call(0, "", "", "\"Bob\" <sip:101@pbx.example>;tag=f9",
                           "<sip:300@pbx.example>;tag=t9", "ringback");
              leg(c, e101, "ringback", true, "cid-2");
              return built{ e101, { c } };
          },
          "#0 early initiator cid-2 (|sip:300@pbx.example||t9) (Bob|sip:101@pbx.example||f9) a@\n" },
        { "held, then taken off hold",
          [&] {
              // Two calls with the same parties, told apart by their legs: state "holding" gives
              // held, while "connected" with a previous state of "holding" gives resume.
              int c1 = call(0, "", "", alice, to_101);
              leg(c1, e101, "holding", false, "cid-1");
              int c2 = call(0, "", "", alice, to_101);
              leg(c2, e101, "connected", false, "cid-2", "holding");
              return built{ e101, { c1, c2 } };
          },
          "#0 confirmed recipient cid-1 (Alice|sip:200@pbx.example||f1) (|sip:101@pbx.example||t1) held\n"
          "#1 confirmed recipient cid-2 (Alice|sip:200@pbx.example||f1) (|sip:101@pbx.example||t1) resume\n" },
        { "two legs of one call: one entry from the later leg; terminated, empty and system calls skipped",
          [&] {
              // Four legs of one call must give one entry. The connected leg wins over the earlier
              // alerting one, so the Call-ID is cid-b. The terminated and the empty leg come later
              // still but don't count, or it would be cid-c or cid-d.
              int c = call(0, "", "", alice, to_101);
              leg(c, e101, "alerting", false, "cid-a");
              leg(c, e101, "connected", false, "cid-b");
              leg(c, e101, "terminated", false, "cid-c");
              leg(c, e101, "", false, "cid-d");
              // The type "caller" alone keeps this call out, although its leg is connected. Its id
              // isn't returned, as the expected text has no entry for it.
              int system = call(0, "caller", "", alice, to_101);
              leg(system, e101, "connected", false, "cid-e");
              return built{ e101, { c } };
          },
          "#0 confirmed recipient cid-b (Alice|sip:200@pbx.example||f1) (|sip:101@pbx.example||t1)\n" },
        { "do-not-disturb hides the calls",
          [&] {
              // The call below is up and connected, but the list is expected to be the single
              // "dnd" entry, which has no call's id and no Call-ID; hence the empty ids.
              setting(e101, "dnd", "true");
              int c = call(0, "", "", alice, to_101);
              leg(c, e101, "connected", false, "cid-1");
              return built{ e101, {} };
          },
          "dnd confirmed   (Do Not Disturb|||) (|||)\n" },
        { "agent group: the ringing call first, the waiting one held",
          [&] {
              // The waiting call is made first and has the lower id, so the expected order can
              // come only from the ringing state. The legs belong to no extension (0): they supply
              // the Call-IDs, while the group owns the calls.
              int q = account("700", "acds");
              int waiting = call(q, "acd", "waiting", alice, "<sip:700@pbx.example>");
              leg(waiting, 0, "connected", true, "cid-w");
              int ringing = call(q, "acd", "ringing", alice, "<sip:700@pbx.example>");
              leg(ringing, 0, "connected", true, "cid-r");
              return built{ q, { waiting, ringing } };
          },
          "#1 early recipient cid-r (Alice|sip:200@pbx.example|sip:*87700@pbx.example|f1) "
          "(|sip:700@pbx.example||) a@\n"
          "#0 confirmed recipient cid-w (Alice|sip:200@pbx.example||f1) (|sip:700@pbx.example||) held a@\n" },
        { "hunt group in start-time order although the ids run the other way",
          [&] {
              // The call made first gets the later start, 1700000010.5 against 1700000009.900, so
              // sorting by id or by start time gives opposite orders. Neither call has a leg,
              // which leaves the Call-ID empty in both entries.
              int h = account("602", "hunts");
              int later = call(h, "hunt", "connected", alice, "<sip:602@pbx.example>");
              set(cobjs, later, cobjs_ss, S("1700000010.5"), false, false);
              int earlier = call(h, "hunt", "stage2", alice, "<sip:602@pbx.example>");
              set(cobjs, earlier, cobjs_ss, S("1700000009.900"), false, false);
              return built{ h, { later, earlier } };
          },
          "#1 early recipient  (Alice|sip:200@pbx.example|sip:*87602@pbx.example|f1) (|sip:602@pbx.example||) a@\n"
          "#0 confirmed recipient  (Alice|sip:200@pbx.example|sip:*87602@pbx.example|f1) (|sip:602@pbx.example||) a@\n" },
        { "park orbit: the first parked call only, retrieved with the retrieve code",
          [&] {
              // Two calls are parked with the same parties. The target is built from *86, not from
              // the *87 that the ringing rows expect.
              int o = account("800", "orbits");
              int first = call(o, "orbit", "", alice, "<sip:800@pbx.example>");
              call(o, "orbit", "", alice, "<sip:800@pbx.example>");
              return built{ o, { first } };
          },
          "#0 early recipient  (Alice|sip:200@pbx.example|sip:*86800@pbx.example|f1) (|sip:800@pbx.example||) a@\n" },
        { "IVR node: a call without Call-ID is left out, tags are not taken",
          [&] {
              // The Call-ID comes from a leg, and this call has none. It is made first, so it
              // would stand at the top of the list if it weren't skipped.
              int n = account("900", "ivrnodes");
              call(n, "ivr", "", alice, "<sip:900@pbx.example>");
              // Both texts carry a tag, f1 and x, and neither appears in the expected entry. The
              // entry is early although the leg below is connected.
              int c = call(n, "ivr", "", alice, "<sip:900@pbx.example>;tag=x", "alerting");
              leg(c, 0, "connected", true, "cid-i");
              return built{ n, { c } };
          },
          "#0 early recipient cid-i (Alice|sip:200@pbx.example||) (|sip:900@pbx.example||) a@\n" },
        { "CO line without a leg: nothing",
          [&] {
              // The line exists but its row names no leg, so there is nothing to make an entry
              // from.
              int co = account("950", "colines");
              return built{ co, {} };
          },
          "" },
        { "CO line with a ringing leg",
          [&] {
              int co = account("951", "colines");
              // These parties must not show up: for a CO line the entry is expected to take them
              // from the leg's own From and To, which are set below to different values.
              int c = call(0, "", "", alice, to_101);
              int l = leg(c, 0, "alerting", false, "cid-co");
              set(legs, l, legs_from, S("<sip:951@pbx.example>;tag=a"), false, false);
              set(legs, l, legs_to, S("<sip:+15550100@trunk.example>;tag=b"), false, false);
              set(colines, to_int(get(users, co, users_id)), colines_leg, str_from_int(l), false, false);
              // The id here is the leg's, not the call's, since that is what the line's entry is
              // known by.
              return built{ co, { l } };
          },
          "#0 early recipient cid-co (|sip:+15550100@trunk.example||b) (|sip:951@pbx.example||a) a@\n" },
        { "service flag off (no flag service): nothing",
          [&] { return built{ account("990", "srvflags"), {} }; },
          "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Calls and legs go between rows, but accounts and their settings stay. Rows that need
        // another setting or another line state therefore use an account of their own, such as 600
        // and 601 for the hunt groups.
        clear_table(cobjs);
        clear_table(legs);
        // One row turns do-not-disturb on for 101. Left on, it would replace the calls in the list
        // of any extension row that runs after it.
        set_account_setting(e101, S("dnd"), str());
        built b = r.setup();
        dialog_list list;
        // An arbitrary value other than the default, so that the check below notices a builder
        // that resets or raises the version.
        list.version = 7;
        build_dialog_list(domain, b.account, list);
        EXPECT_EQ(describe(list), expand(r.want, b));
        EXPECT_EQ(list.version, 7u);
    }
}

TEST_F(DialogLists, EarlyEntryWithoutUriTargetsTheDomain)
{
    // A call object whose From does not parse still offers a dialable target.
    int aa = account("500", "attendants");
    // With an empty From there is no caller's address to take a host from. The target is still
    // expected to be the pickup code *87 followed by 101, at the account's domain.
    int c = call(aa, "attendant", "ringing", "", to_101);
    leg(c, e101, "alerting", false, "cid-1");
    dialog_list list;
    build_dialog_list(domain, e101, list);
    // Stops the test here when the list is empty, since the next line indexes the first entry.
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(to_std(list.entries[0].remote.target), "sip:*87101@pbx.example");
}

TEST_F(DialogLists, ConferenceRoomsByKind)
{
    // The room's type isn't set at first. In that state each call is an entry of its own, with the
    // caller as remote party and the room as local one; the callers' tags are dropped.
    int open_room = account("850", "conferences");
    int c1 = call(open_room, "conference", "", alice, "<sip:850@pbx.example>");
    int c2 = call(open_room, "conference", "", "<sip:201@pbx.example>;tag=z", "<sip:850@pbx.example>");
    dialog_list list;
    build_dialog_list(domain, open_room, list);
    EXPECT_EQ(describe(list),
              std::to_string(c1) + " confirmed   (Alice|sip:200@pbx.example||) (850|sip:850@pbx.example||)\n" +
              std::to_string(c2) + " confirmed   (|sip:201@pbx.example||) (850|sip:850@pbx.example||)\n");
    // Once scheduled, the same two calls collapse into one entry. It carries the first call's id
    // and shows the room on both sides, so the participants no longer appear.
    setting(open_room, "type", "scheduled");
    // The list still holds the two entries of the first build. Getting one back relies on the
    // builder emptying it first.
    build_dialog_list(domain, open_room, list);
    EXPECT_EQ(describe(list), std::to_string(c1) +
                                  " confirmed   (850|sip:850@pbx.example||) (850|sip:850@pbx.example||)\n");
}


// The extension lists keep each call's parsed From and To between builds.
// After every change of the call tables, the list built with what was kept
// must be the one a build from nothing makes, and the ordering of blinking
// and other entries must hold.
TEST_F(DialogLists, KeptPartiesFollowEveryChangeOfTheCalls)
{
    int aa = account("500", "attendants");
    // Starting from empty tables makes the call below the first row, which the last step needs:
    // after clearing again, its new first call must get this same id.
    clear_table(cobjs);
    clear_table(legs);
    int rung = call(aa, "attendant", "ringing", alice, to_101);
    int rung_leg = leg(rung, e101, "alerting", false, "cid-r");
    int talking = call(0, "", "", "<sip:300@pbx.example>;tag=a", to_101);
    // Two legs on one call, so that the entry's Call-ID has to come from the later one, cid-t2,
    // with kept parties too.
    leg(talking, e101, "alerting", false, "cid-t1");
    leg(talking, e101, "connected", false, "cid-t2");
    int own = call(0, "", "", "\"Bob\" <sip:101@pbx.example>;tag=f9", "<sip:300@pbx.example>;tag=t9",
                   "ringback");
    int own_leg = leg(own, e101, "ringback", true, "cid-o");
    int rung2 = call(aa, "attendant", "ringing", "<sip:201@pbx.example>;tag=z", to_101);
    leg(rung2, e101, "alerting", false, "cid-r2");

    // Builds the list twice from the same tables, first with the parties left from the step
    // before, then after dropping them, and requires both to be alike. The second build also fills
    // the store again, so the next step's change meets parties parsed from the old texts.
    auto kept_and_fresh = [&](const char* step) {
        SCOPED_TRACE(step);
        dialog_list kept, fresh;
        build_dialog_list(domain, e101, kept);
        forget_extension_parties();
        // Makes sure the second build really starts from nothing; otherwise both lists could share
        // the same stale parties and still agree.
        EXPECT_EQ(extension_parties_cached(), 0u);
        build_dialog_list(domain, e101, fresh);
        EXPECT_EQ(describe(kept), describe(fresh));
        EXPECT_TRUE(dialog_lists_equal(kept, fresh));
        return describe(kept);
    };
    const std::string start = kept_and_fresh("start");
    // The later blinking call first, then the earlier, then the rest by leg.
    EXPECT_EQ(start,
              std::to_string(rung2) + " early recipient cid-r2 (|sip:201@pbx.example|sip:*87101@pbx.example|z) "
              "(|sip:101@pbx.example||t1) a" + std::to_string(e101) + "\n" +
              std::to_string(rung) + " early recipient cid-r (Alice|sip:200@pbx.example|sip:*87101@pbx.example|f1) "
              "(|sip:101@pbx.example||t1) a" + std::to_string(e101) + "\n" +
              std::to_string(talking) + " confirmed recipient cid-t2 (|sip:300@pbx.example||a) (|sip:101@pbx.example||t1)\n" +
              std::to_string(own) + " early initiator cid-o (|sip:300@pbx.example||t9) (Bob|sip:101@pbx.example||f9) a" +
              std::to_string(e101) + "\n");

    // The steps build on each other and must stay in this order. The name Alicia from the first is
    // expected again when the call is answered, and the tag t7 from the second when the leg moves.
    // That moved leg is inbound and the latest of its new call, so the same two kept parties
    // change sides: To becomes remote, From local.
    const struct {
        const char* step;
        std::function<void()> change;
        const char* seen; // in the list afterwards
    } steps[] = {
        { "the caller's display name changes",
          [&] { set(cobjs, rung, cobjs_from, S("\"Alicia\" <sip:200@pbx.example>;tag=f1"), false, false); },
          "(Alicia|sip:200@pbx.example|" },
        { "the callee's tag arrives",
          [&] { set(cobjs, talking, cobjs_to, S("<sip:101@pbx.example>;tag=t7"), false, false); },
          "(|sip:101@pbx.example||t7)" },
        { "the From becomes unparsable",
          [&] { set(cobjs, own, cobjs_from, S("<<<"), false, false); },
          "early initiator cid-o (|sip:300@pbx.example||t9) (|<<||)" },
        { "a leg moves to another call",
          [&] { set(legs, own_leg, legs_ref, str_from_int(talking), false, false); },
          "early initiator cid-o (|sip:101@pbx.example||t7) (|sip:300@pbx.example||a)" },
        { "the ringing call is answered",
          [&] {
              set(cobjs, rung, cobjs_is, S("connected"), false, false);
              set(legs, rung_leg, legs_state, S("connected"), false, false);
          },
          "confirmed recipient cid-r (Alicia|sip:200@pbx.example||f1) (|sip:101@pbx.example||t1)\n" },
        { "the calls end and their ids come back with other parties",
          [&] {
              // Ids start over, so what was kept for the old first call now sits under the id of a
              // new call with other texts. Only the comparison of the texts can tell them apart.
              clear_table(cobjs);
              clear_table(legs);
              // Checks the premise of this step: without the same id coming back, the case of a
              // reused id wouldn't be tested at all.
              EXPECT_EQ(call(aa, "attendant", "ringing", "<sip:777@pbx.example>;tag=n",
                             "\"Desk\" <sip:101@pbx.example>"),
                        rung);
              leg(rung, e101, "alerting", false, "cid-n");
          },
          "early recipient cid-n (|sip:777@pbx.example|sip:*87101@pbx.example|n) (Desk|sip:101@pbx.example||)" },
    };
    for (const auto& s : steps) {
        s.change();
        std::string got = kept_and_fresh(s.step);
        // The two builds agreeing isn't enough, as both could miss the change. The expected
        // fragment shows that it reached the list.
        EXPECT_NE(got.find(s.seen), std::string::npos) << s.step << "\n" << got;
    }
}

// What is kept for calls that ended goes once it outnumbers the calls up.
TEST_F(DialogLists, KeptPartiesOfEndedCallsGo)
{
    // Earlier builds may have left parties behind, and the exact count of 600 below holds only
    // from an empty store.
    forget_extension_parties();
    for (int i = 0; i < 600; i++) {
        int c = call(0, "", "", alice, to_101);
        leg(c, e101, "connected", false, "cid");
    }
    dialog_list list;
    build_dialog_list(domain, e101, list);
    EXPECT_EQ(list.entries.size(), 600u);
    EXPECT_EQ(extension_parties_cached(), 600u);
    clear_table(cobjs);
    clear_table(legs);
    // One call is up while the parties of 600 ended ones are still kept. The build after this is
    // the one that has to drop them.
    int c = call(0, "", "", alice, to_101);
    leg(c, e101, "connected", false, "cid");
    build_dialog_list(domain, e101, list);
    EXPECT_EQ(list.entries.size(), 1u);
    // A limit, not an exact count: with one call up, some leftovers may stay, but at most 258 in
    // all, so most of the 600 must be gone.
    EXPECT_LE(extension_parties_cached(), 2u + 256u);
}


// Whether an extension's list is unchanged is told from the tables without
// building it: after each change, the answer must be the comparison of the
// stored list with a real build, and an unchanged list must be seen as one.
TEST_F(DialogLists, UnchangedListIsToldWithoutBuildingIt)
{
    int aa = account("500", "attendants");
    int e102 = account("102", "extensions");
    // Filled by the set-up below and captured by reference, so the rows see the leg of their own
    // run and not this zero.
    int own_leg = 0;
    // Gives four calls whose entries come in the order rung2, rung, talking, own: the blinking
    // ones with the later first, then the others by leg. The rows that swap entries or add a leg
    // depend on that order.
    auto setup = [&] {
        rung_and_talking(aa);
        int own = call(0, "", "", "\"Bob\" <sip:101@pbx.example>;tag=f9", "<sip:300@pbx.example>;tag=t9",
                       "ringback");
        own_leg = leg(own, e101, "ringback", true, "cid-o");
        int rung2 = call(aa, "attendant", "ringing", "<sip:201@pbx.example>;tag=z", to_101);
        leg(rung2, e101, "alerting", false, "cid-r2");
    };
    // Most rows change the tables; the last few change the stored list instead. An entry's place
    // among the others follows its call's last leg: another leg on the talking call moves it
    // behind the own call, so the list differs even with the same Call-ID, while another on the
    // own call, already last, changes nothing. A rung leg that answers also changes nothing as
    // long as the attendant's own state stays.
    const struct {
        const char* name;
        std::function<void(dialog_list& stored)> change;
        bool unchanged;
    } rows[] = {
        { "nothing", [](dialog_list&) {}, true },
        { "the rung leg answers while the attendant still rings",
          [&](dialog_list&) { set(legs, rung_leg, legs_state, S("connected"), false, false); }, true },
        { "the attendant's call connects", [&](dialog_list&) { set(cobjs, rung, cobjs_is, S("connected"), false, false); }, false },
        { "held", [&](dialog_list&) { set(legs, talking_leg, legs_state, S("holding"), false, false); }, false },
        { "taken off hold", [&](dialog_list&) { set(legs, talking_leg, legs_prevstate, S("holding"), false, false); }, false },
        { "own call answered", [&](dialog_list&) { set(legs, own_leg, legs_state, S("connected"), false, false); }, false },
        { "another Call-ID", [&](dialog_list&) { set(legs, talking_leg, legs_cid, S("cid-x"), false, false); }, false },
        { "the caller's display name", [&](dialog_list&) { set(cobjs, rung, cobjs_from, S("\"Al\" <sip:200@pbx.example>;tag=f1"), false, false); }, false },
        { "the caller's tag", [&](dialog_list&) { set(cobjs, talking, cobjs_from, S("<sip:300@pbx.example>;tag=b"), false, false); }, false },
        { "the callee's tag", [&](dialog_list&) { set(cobjs, talking, cobjs_to, S("<sip:101@pbx.example>;tag=t2"), false, false); }, false },
        { "the pickup code", [&](dialog_list&) { set(domains, domain, domains_code_pickup, S("*88"), false, false); }, false },
        { "a new call", [&](dialog_list&) { leg(call(0, "", "", alice, to_101), e101, "connected", false, "cid-n"); }, false },
        { "a new call of another extension", [&](dialog_list&) { leg(call(0, "", "", alice, to_101), e102, "connected", false, "cid-n"); }, true },
        { "a system call", [&](dialog_list&) { leg(call(0, "caller", "", alice, to_101), e101, "connected", false, "cid-s"); }, true },
        { "a leg ends", [&](dialog_list&) { set(legs, talking_leg, legs_state, S("terminated"), false, false); }, false },
        { "a leg goes", [&](dialog_list&) { delete_row(legs, talking_leg); }, false },
        { "a leg moves to another extension", [&](dialog_list&) { set(legs, talking_leg, legs_ext, str_from_int(e102), false, false); }, false },
        { "a later leg of the same call", [&](dialog_list&) { leg(talking, e101, "connected", false, "cid-t3"); }, false },
        { "a later leg of the same call, alike, puts its entry last", [&](dialog_list&) { leg(talking, e101, "connected", false, "cid-t"); }, false },
        { "a later leg of the last call, alike",
          [&](dialog_list&) { leg(to_int(get(legs, own_leg, legs_ref)), e101, "ringback", true, "cid-o"); }, true },
        { "do not disturb", [&](dialog_list&) { set_account_setting(e101, S("dnd"), S("true")); }, false },
        { "a vanished call still listed as terminated",
          [&](dialog_list& stored) {
              // A copy of a real entry under an id no call has, marked terminated, as a merge
              // leaves it for one round. The stored list then has five entries against the build's
              // four and must count as changed.
              dialog_entry gone = stored.entries.back();
              gone.id = S("99999");
              gone.state = DIALOG_TERMINATED;
              stored.entries.push_back(gone);
          },
          false },
        { "two entries swapped", [&](dialog_list& stored) { std::swap(stored.entries[0], stored.entries[1]); }, false },
        { "the stored account field differs (not compared)", [&](dialog_list& stored) { stored.entries[0].account = 7; }, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        setup();
        dialog_list stored;
        build_dialog_list(domain, e101, stored);
        // Confirms the starting list before the change, which matters to the rows that index its
        // entries or copy the last one.
        ASSERT_EQ(stored.entries.size(), 4u);
        r.change(stored);
        dialog_list fresh;
        build_dialog_list(domain, e101, fresh);
        // First checks the row's own expectation against a real build, so that a wrong row fails
        // here and isn't blamed on the shortcuts checked next.
        EXPECT_EQ(dialog_lists_equal(fresh, stored), r.unchanged) << describe(fresh) << "--\n" << describe(stored);
        EXPECT_EQ(extension_dialogs_equal(domain, e101, stored), r.unchanged);
        EXPECT_EQ(dialog_list_known_unchanged(domain, e101, stored), r.unchanged);
    }
    // Other account types are built to be compared.
    dialog_list attendant;
    build_dialog_list(domain, aa, attendant);
    // The list was built just now and nothing changed, yet the answer is false: it means "not
    // known without a build", not "different".
    EXPECT_FALSE(dialog_list_known_unchanged(domain, aa, attendant));
}

// A recalculation that finds its list marked current skips the walk over
// the legs: every input of an extension's entries must unmark it, and a
// change elsewhere must not.
TEST_F(DialogLists, CurrentListsFollowEveryInputOfTheEntries)
{
    int aa = account("500", "attendants");
    int e102 = account("102", "extensions");
    // Besides the calls, the stored lists are dropped, so each row begins without a version or
    // entries from the one before.
    auto setup = [&] {
        rung_and_talking(aa);
        dialog_states.clear();
    };
    // The unchanged rows touch columns that no entry shows, legs that don't count, or another
    // extension. The attendant's state going from "ringing" to "calling" belongs there too: what
    // shows is whether it is connected, not which other state it has.
    const struct {
        const char* name;
        std::function<void()> change;
        bool unchanged;
    } rows[] = {
        { "nothing", [] {}, true },
        { "a leg's codec", [&] { set(legs, talking_leg, legs_codec, S("PCMA"), false, false); }, true },
        { "the call's connect time", [&] { set(cobjs, talking, cobjs_t1, S("1.0"), false, false); }, true },
        { "another extension's call", [&] { leg(call(0, "", "", alice, to_101), e102, "connected", false, "cid-n"); }, true },
        { "a leg not rung yet", [&] { leg(call(0, "", "", alice, to_101), e101, "", false, "cid-q"); }, true },
        { "an ended leg's Call-ID", [&] {
              // Adding the ended leg and then changing its Call-ID are both part of the change, so
              // neither may alter the list.
              int ended = leg(talking, e101, "terminated", false, "cid-e");
              set(legs, ended, legs_cid, S("cid-f"), false, false);
          }, true },
        { "a leg rings", [&] { set(legs, leg(call(0, "", "", alice, to_101), e101, "", false, "cid-q"), legs_state, S("connected"), false, false); }, false },
        { "held", [&] { set(legs, talking_leg, legs_state, S("holding"), false, false); }, false },
        { "taken off hold", [&] { set(legs, talking_leg, legs_prevstate, S("holding"), false, false); }, false },
        { "another Call-ID", [&] { set(legs, talking_leg, legs_cid, S("cid-x"), false, false); }, false },
        { "direction", [&] { set(legs, talking_leg, legs_inbound, S("true"), false, false); }, false },
        { "the attendant's call connects", [&] { set(cobjs, rung, cobjs_is, S("connected"), false, false); }, false },
        { "the attendant's call rings on", [&] { set(cobjs, rung, cobjs_is, S("calling"), false, false); }, true },
        { "the caller's display name", [&] { set(cobjs, rung, cobjs_from, S("\"Al\" <sip:200@pbx.example>;tag=f1"), false, false); }, false },
        { "the callee's tag", [&] { set(cobjs, talking, cobjs_to, S("<sip:101@pbx.example>;tag=t2"), false, false); }, false },
        { "a system call now", [&] { set(cobjs, talking, cobjs_type, S("caller"), false, false); }, false },
        { "the call object goes", [&] { delete_row(cobjs, talking); }, false },
        { "a leg goes", [&] { delete_row(legs, talking_leg); }, false },
        { "a leg moves to another extension", [&] { set(legs, talking_leg, legs_ext, str_from_int(e102), false, false); }, false },
        { "a leg moves here", [&] { set(legs, leg(call(0, "", "", alice, to_101), e102, "connected", false, "cid-m"), legs_ext, str_from_int(e101), false, false); }, false },
        { "a new call", [&] { leg(call(0, "", "", alice, to_101), e101, "connected", false, "cid-n"); }, false },
        { "the pickup code", [&] { set(domains, domain, domains_code_pickup, S("*88"), false, false); }, false },
        { "the extension's name", [&] { set(user_alias, to_int(get(users, e101, users_alias)), user_alias_name, S("111"), false, false); }, false },
        { "do not disturb", [&] { set_account_setting(e101, S("dnd"), S("true")); }, false },
        { "every leg goes", [&] { clear_table(legs); }, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        setup();
        calculate_dialog_state(e101);
        calculate_dialog_state(e101); // the vanished entries of setup's clearing go
        ASSERT_EQ(dialog_states.at(e101).entries.size(), 2u);
        // Without the mark the rows would pass through an ordinary build and prove nothing about
        // it. Only 101 is calculated here, so the count is exactly one.
        EXPECT_EQ(extension_lists_marked(), 1u);
        // Taken after both calculations, so that a difference later comes from the row's change
        // alone.
        uint32_t version = dialog_states.at(e101).version;
        r.change();
        // A change of nothing the list shows keeps the mark.
        if (r.unchanged) {
            // Asked before the recalculation, which could set the mark anew. The other rows aren't
            // checked for losing it, since a change of one call may keep the mark and name that
            // call instead.
            EXPECT_EQ(extension_lists_marked(), 1u);
        }
        calculate_dialog_state(e101);
        // The version must move when the list changed and stay when it didn't: a missed step would
        // leave watchers with the old list, a needless one would tell them nothing new.
        EXPECT_EQ(dialog_states.at(e101).version == version, r.unchanged);
        // What is stored is what a build makes now, but for ended entries
        // listed once more as terminated.
        dialog_list fresh, shown = dialog_states.at(e101);
        build_dialog_list(domain, e101, fresh);
        // Takes out only terminated entries whose id the fresh build doesn't have. One that the
        // build also lists stays in, so a wrong state on a live call still fails the comparison.
        std::erase_if(shown.entries, [&](const dialog_entry& e) {
            return e.state == DIALOG_TERMINATED &&
                   std::none_of(fresh.entries.begin(), fresh.entries.end(),
                                [&](const dialog_entry& f) { return equals(f.id, e.id); });
        });
        EXPECT_TRUE(dialog_lists_equal(fresh, shown)) << describe(fresh) << "--\n" << describe(shown);
    }
    // A leg rung by a hunt group blinks by the group's setting: never marked.
    setup();
    // The group's setting isn't among the inputs that the value hooks watch, so a mark kept here
    // could outlive a change of ext_blink.
    int hunt = account("600", "hunts");
    // One such leg is enough: the two calls that could be marked before are still there, and the
    // count is still expected to fall to zero.
    leg(call(hunt, "hunt", "stage0", alice, to_101), e101, "alerting", false, "cid-h");
    calculate_dialog_state(e101);
    calculate_dialog_state(e101);
    EXPECT_EQ(extension_lists_marked(), 0u);
}

// A marked list takes the changes of its calls entry by entry: over a
// long run of random changes to the calls of a busy extension, what is
// stored and each version step are what building the whole list and
// merging it make, entry for entry (so the NOTIFY bodies are the same).
TEST_F(DialogLists, EntryChangesMatchWholeBuilds)
{
    int aa = account("500", "attendants");
    int e102 = account("102", "extensions");
    rung_and_talking(aa);
    dialog_states.clear();
    calculate_dialog_state(e101);
    // The shadow is a copy that is carried forward by whole builds and merges, while the stored
    // list goes through calculate_dialog_state. Both start from the same entries and the same
    // version.
    dialog_list shadow = dialog_states.at(e101);
    uint32_t version = shadow.version;
    // The counter runs on across tests, so only the difference from here counts.
    size_t patched_before = extension_list_patches();
    uint32_t seed = 61;
    // Gives a number from 0 to n - 1, with a fixed seed so that a failing step comes up again on
    // the next run. The product wraps around as unsigned arithmetic does. The upper half is used
    // because the low bits of such a generator repeat after short cycles. n must not be zero.
    auto pick = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // The calls the changes may pick from. It never gets empty, since a call is removed only while
    // there are more than two.
    std::vector<int> calls = { rung, talking };
    auto some_call = [&] { return calls[pick(static_cast<uint32_t>(calls.size()))]; };
    // Picks a leg by way of a random call, so legs whose call has left the list aren't touched
    // again. Returns 0 when the call has none, which the changes below test before they use it.
    auto some_leg = [&]() -> int {
        std::vector<int> ids;
        for (int l : find_rows(legs, legs_ref.name, str_from_int(some_call())))
            ids.push_back(l);
        return ids.empty() ? 0 : ids[pick(static_cast<uint32_t>(ids.size()))];
    };
    // The order matters: new legs take one of the first four by pick(4), so they start in a state
    // that counts. Existing legs use pick(6) and can also end or become empty.
    const char* const states[] = { "alerting", "connected", "holding", "ringback", "terminated", "" };
    const char* const froms[] = { alice, "<sip:300@pbx.example>;tag=a", "\"Al\" <sip:200@pbx.example>;tag=f2" };
    // Each function is one kind of change and all are equally likely. Together they cover the
    // inputs of an entry, plus the connect time, which isn't shown and must not raise the version.
    const std::function<void()> changes[] = {
        [&] {
            // About half of the new calls are rung by the attendant, so blinking and ordinary
            // entries keep mixing and the order between them is tried as well.
            bool rung_by_aa = pick(2) == 0;
            int c = call(rung_by_aa ? aa : 0, rung_by_aa ? "attendant" : "", rung_by_aa ? "ringing" : "",
                         froms[pick(3)], to_101);
            // One leg in five goes to 102, which gives the list of 101 calls it must leave out and
            // the call count of 102 something to follow.
            leg(c, pick(5) == 0 ? e102 : e101, states[pick(4)], pick(3) == 0, "cid-n");
            calls.push_back(c);
        },
        [&] { if (int l = some_leg()) set(legs, l, legs_state, S(states[pick(6)]), false, false); },
        [&] { if (int l = some_leg()) set(legs, l, legs_prevstate, S(pick(2) ? "holding" : ""), false, false); },
        [&] { if (int l = some_leg()) set(legs, l, legs_cid, S(pick(2) ? "cid-x" : "cid-y"), false, false); },
        [&] { if (int l = some_leg()) set(legs, l, legs_inbound, S(pick(2) ? "true" : "false"), false, false); },
        [&] { if (int l = some_leg()) set(legs, l, legs_ext, str_from_int(pick(2) ? e101 : e102), false, false); },
        [&] { if (int l = some_leg()) set(legs, l, legs_ref, str_from_int(some_call()), false, false); },
        [&] { if (int l = some_leg()) delete_row(legs, l); },
        [&] { int c = some_call(); leg(c, e101, states[pick(4)], pick(2) == 0, pick(2) ? "cid-n" : "cid-l"); },
        [&] { set(cobjs, some_call(), cobjs_is, S(pick(2) ? "connected" : "ringing"), false, false); },
        [&] { set(cobjs, some_call(), cobjs_from, S(froms[pick(3)]), false, false); },
        [&] { set(cobjs, some_call(), cobjs_to, S(pick(2) ? to_101 : "<sip:101@pbx.example>;tag=t5"), false, false); },
        [&] { set(cobjs, some_call(), cobjs_type, S(pick(4) == 0 ? "caller" : "attendant"), false, false); },
        [&] { set(cobjs, some_call(), cobjs_t1, S("2.0"), false, false); },
        [&] {
            int c = some_call();
            if (calls.size() > 2) {
                // Only the call object is deleted here, not its legs, so the list also has to cope
                // with legs that refer to a call that is gone.
                delete_row(cobjs, c);
                // Without this, later changes would go on picking the deleted id and write to a
                // row that isn't there.
                std::erase(calls, c);
            }
        },
    };
    const size_t steps = 1500;
    for (size_t step = 0; step < steps; step++) {
        SCOPED_TRACE(step);
        // One change at a time mostly, as calls go; now and then several.
        for (uint32_t n = pick(3) == 0 ? 2 + pick(3) : 1; n > 0; n--)
            changes[pick(static_cast<uint32_t>(std::size(changes)))]();
        // Runs once per step, after one to four changes, so several calls can be waiting for their
        // entries at the same time.
        calculate_dialog_state(e101);
        dialog_list fresh;
        build_dialog_list(domain, e101, fresh);
        // The long way, for comparison. After a call vanished, the merge leaves it in the shadow
        // as terminated, so the next step's build differs from it even if nothing else changed.
        // That gives one more version step, which the stored list has to make as well.
        if (!dialog_lists_equal(shadow, fresh)) {
            merge_dialog_lists(shadow, fresh);
            shadow.version++;
        }
        const dialog_list& stored = dialog_states.at(e101);
        // Checked in every step, so a missed version step can't be made up for by a needless one
        // later.
        ASSERT_EQ(stored.version - version, shadow.version - version);
        // The kept call counts are what counting the legs gives.
        ASSERT_EQ(extension_call_count(e101), extension_call_state(e101));
        // The list of 102 is never calculated here, so its count can be right only if the legs'
        // hook keeps it, above all when legs move between the two extensions.
        ASSERT_EQ(extension_call_count(e102), extension_call_state(e102));
        // Must hold before the loop, which indexes both lists by the same position.
        ASSERT_EQ(stored.entries.size(), shadow.entries.size()) << describe(shadow) << "--\n" << describe(stored);
        for (size_t i = 0; i < stored.entries.size(); i++) {
            ASSERT_TRUE(dialog_entry_equal(stored.entries[i], shadow.entries[i])) << i << "\n" << describe(shadow) << "--\n" << describe(stored);
            // Compared on its own because list comparison leaves the account out: a patched entry
            // with a wrong one would pass otherwise.
            ASSERT_EQ(stored.entries[i].account, shadow.entries[i].account) << i;
        }
    }
    // Most recalculations came from the marks, not a walk.
    EXPECT_GT(extension_list_patches() - patched_before, steps / 2);
}

} // namespace
