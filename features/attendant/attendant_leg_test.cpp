// The attendant's call record: loading the working columns, writing back
// only what changed, the hand-over to the attendant, and the registry's
// form of the record.
#include "features/attendant/attendant_leg.h"

#include <gtest/gtest.h>

#include "calls/control/admission.h"
#include "calls/control/call_phases.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "calls/presence/presence_hooks.h"
#include "features/acd/service_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/features_install.h"

namespace {

using namespace control_test;

// The list has static storage because the commit hook set in SetUp captures nothing and has no
// other way to reach it. It outlives each test, so SetUp empties it first.
std::vector<int>& commits()
{
    static std::vector<int> calls;
    return calls;
}

// Gives each test one attendant call with a caller's leg, linked in both directions, and puts a
// recording commit function in place of the global one. The tests drive attendant_leg_create and
// attendant_leg_destroy directly and then read the columns and commits() to see what was written.
class AttendantLeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        commits().clear();
        // The hook records the row and then still runs the ordinary commit, so the tests count
        // commits without changing what a commit does. It is global, which is why TearDown puts
        // service_leg_commit_row back.
        service_leg_commit = [](int call) {
            commits().push_back(call);
            service_leg_commit_row(call);
        };
        call = h.add_call("att@host");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        // The leg's "id" is the text the record takes as leg_call_id, and the call's "leg" column
        // is what attendant_leg_create falls back to when its leg argument is 0.
        leg = create_row(legs, false);
        set(legs, leg, legs_id, S("17"), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    }
    void TearDown() override { service_leg_commit = service_leg_commit_row; }

    // Sets only the three columns that are parsed into words or numbers. The other working columns
    // keep what an earlier step or table row left in them.
    void set_columns(const char* is, const char* i1, const char* i7)
    {
        set(cobjs, call, cobjs_is, S(is), false, false);
        set(cobjs, call, cobjs_i1, S(i1), false, false);
        set(cobjs, call, cobjs_i7, S(i7), false, false);
    }

    harness h;
    int call = 0, leg = 0;
};

TEST_F(AttendantLeg, SplitsTheWordsOfStateAndDestination)
{
    // In the third row "i1" splits into "12", "100" and "3" although the blanks are uneven, and
    // only the first word of "is" becomes the state. Words that are missing or are no number read
    // as 0, as the alias does for "7" and for "-3 *77 x".
    static const struct {
        const char *is, *i1, *i7;
        const char* state;
        int target;
        const char* name;
        int alias, loops;
    } rows[] = {
        { "", "", "", "", 0, "", 0, 0 },
        { "welcome", "12 100 3", "2", "welcome", 12, "100", 3, 2 },
        // Runs of blanks separate words; leading blanks are skipped.
        { "  ringing   extra", "   12    100   3  ", " 4", "ringing", 12, "100", 3, 4 },
        // What an empty target name is written as reads back as the name "0".
        { "busy", "0  0", "x", "busy", 0, "0", 0, 0 },
        { "busy", "7", "", "busy", 7, "", 0, 0 },
        { "busy", "-3 *77 x", "-1", "busy", -3, "*77", 0, -1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.is) + "|" + row.i1 + "|" + row.i7);
        set_columns(row.is, row.i1, row.i7);
        attendant_leg r;
        attendant_leg_create(r, call, 0);
        EXPECT_EQ(to_std(r.state), row.state);
        EXPECT_EQ(r.target, row.target);
        EXPECT_EQ(to_std(r.target_name), row.name);
        EXPECT_EQ(r.dialled_alias, row.alias);
        EXPECT_EQ(r.loop_count, row.loops);
        // Detaching the record makes destroy release the strings without writing. Otherwise "7"
        // would go back to the column as "7  0", because store_i1 always writes all three parts.
        r.call = 0;
        attendant_leg_destroy(r);
    }
}

TEST_F(AttendantLeg, TakesTheDomainFromTheAttendantOrTheCall)
{
    int attendant = h.add_account("700", "attendants");
    // A domain different from the harness's own, so that the second half can tell the attendant's
    // domain from the call's.
    int other_domain = create_row(domains, false);
    set(users, attendant, users_domain, str_from_int(other_domain), false, false);
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    // "iu" is still empty here, so the account reads as 0, no attendant row is looked up and the
    // domain comes from the call object.
    EXPECT_EQ(r.account, 0);
    EXPECT_EQ(r.attendant_row, 0);
    EXPECT_EQ(r.domain, h.domain);
    EXPECT_EQ(r.leg, leg);
    EXPECT_EQ(to_std(r.leg_call_id), "17");
    attendant_leg_destroy(r);

    set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
    int other_leg = create_row(legs, false);
    set(legs, other_leg, legs_id, S("18"), false, false);
    // The same record can be loaded again after destroy because create assigns every field. The
    // leg passed in wins over the call's "leg" column, which still names the first leg.
    attendant_leg_create(r, call, other_leg);
    EXPECT_EQ(r.account, attendant);
    EXPECT_EQ(r.attendant_row, to_int(get(users, attendant, users_id)));
    EXPECT_NE(r.attendant_row, 0);
    EXPECT_EQ(r.domain, other_domain);
    EXPECT_EQ(r.leg, other_leg);
    EXPECT_EQ(to_std(r.leg_call_id), "18");
    attendant_leg_destroy(r);
}

// Each row changes one field of a record loaded from a settled row; only
// that column changes and the row is committed once.
TEST_F(AttendantLeg, WritesOnlyTheChangedColumns)
{
    using edit = void (*)(attendant_leg&);
    // The edits are lambdas without captures, so they convert to the plain function pointer type
    // `edit`. The three "i1" rows show that changing one part rewrites the whole text with the
    // other two parts kept.
    static const struct {
        const char* what;
        edit change;
        const table_column* column;
        const char* want;
    } rows[] = {
        { "state", [](attendant_leg& r) { r.state = S("noise"); }, &cobjs_is, "noise" },
        { "target", [](attendant_leg& r) { r.target = 9; }, &cobjs_i1, "9 100 3" },
        { "name", [](attendant_leg& r) { r.target_name = S("*55"); }, &cobjs_i1, "12 *55 3" },
        { "alias", [](attendant_leg& r) { r.dialled_alias = 0; }, &cobjs_i1, "12 100 0" },
        { "recording", [](attendant_leg& r) { r.name_recording = S("recordings/n.wav"); },
          &cobjs_i2, "recordings/n.wav" },
        { "redirect", [](attendant_leg& r) { r.redirect_number = S("+4930"); }, &cobjs_i3, "+4930" },
        { "digits", [](attendant_leg& r) { r.digits = S("12"); }, &cobjs_i4, "12" },
        { "transfer", [](attendant_leg& r) { r.transferred_by = S("101"); }, &cobjs_i5, "101" },
        { "matches", [](attendant_leg& r) { r.name_matches = S("4 5"); }, &cobjs_i6, "4 5" },
        { "loops", [](attendant_leg& r) { r.loop_count = 3; }, &cobjs_i7, "3" },
    };
    const table_column* watched[] = { &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3,
                                      &cobjs_i4, &cobjs_i5, &cobjs_i6, &cobjs_i7 };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The previous row left its edit in a column, so all nine are emptied before the settled
        // values go in.
        for (const table_column* c : watched)
            set(cobjs, call, *c, S(""), false, false);
        // "12 100 3" and "1" are exactly what store_i1 and store_i7 would produce from the parsed
        // values. With an empty "i7", destroy would write "0" and a second column would change
        // beside the edited one.
        set_columns("welcome", "12 100 3", "1");
        set(cobjs, call, cobjs_if, S("other"), false, false);
        std::vector<std::string> before;
        for (const table_column* c : watched)
            before.push_back(cell(cobjs, call, *c));
        // Cleared for each row, so the check at the end of the loop counts this record's commit
        // alone.
        commits().clear();

        attendant_leg r;
        attendant_leg_create(r, call, 0);
        row.change(r);
        attendant_leg_destroy(r);
        for (size_t i = 0; i < std::size(watched); i++) {
            SCOPED_TRACE(to_std(watched[i]->name));
            // The column pointers identify the edited column; the other eight must still hold the
            // text saved in `before`, "if" included.
            EXPECT_EQ(cell(cobjs, call, *watched[i]), watched[i] == row.column ? row.want : before[i]);
        }
        // One entry naming this call: destroy gathers the results of its stores into a single flag
        // and commits after the last of them.
        EXPECT_EQ(commits(), std::vector<int>{ call });
    }
}

TEST_F(AttendantLeg, AnEventThatChangesNothingCommitsNothing)
{
    // The values are already in the form destroy writes, so formatting them again gives identical
    // bytes and no store reports a change.
    set_columns("welcome", "12 100 3", "1");
    set(cobjs, call, cobjs_if, S("kept"), false, false);
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_leg_destroy(r);
    EXPECT_TRUE(commits().empty());

    // "if" is never written, whatever the record holds.
    attendant_leg_create(r, call, 0);
    // Index 1 is the "if" slot of `loaded`. Destroy compares the other eight slots with the
    // record's fields and has no store for this one, so altering it causes neither a write nor a
    // commit.
    r.loaded[1] = S("changed");
    attendant_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_if), "kept");
    EXPECT_TRUE(commits().empty());
}

TEST_F(AttendantLeg, AnEmptyDestinationIsWrittenAsTwoZeros)
{
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_leg_destroy(r);
    // Target 0, a blank, the empty name, a blank and alias 0 give "0  0" with two blanks in the
    // middle. This differs from the empty text that was loaded, so a record nobody edited still
    // writes here.
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), "0  0");
    EXPECT_EQ(cell(cobjs, call, cobjs_i7), "0");
    // The state is compared as text and not rebuilt from a number, so an empty one stays empty.
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "");
    attendant_leg_create(r, call, 0);
    // A run of blanks counts as one separator, so the second zero is read as word 1, the name.
    // Word 2 is then missing and gives alias 0.
    EXPECT_EQ(to_std(r.target_name), "0");
    EXPECT_EQ(r.dialled_alias, 0);
    attendant_leg_destroy(r);
}

// A name with letters passes the phone-number clean-up unchanged, blanks
// included; the next event must still find the alias in word 2.
TEST_F(AttendantLeg, KeepsTheFirstWordOfADestinationNameWithBlanks)
{
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    r.target = 5;
    // Written unshortened, the column would be "5 sales desk 7", and the next load would take
    // "desk" as word 2 and so lose alias 7.
    r.target_name = S("sales desk");
    r.dialled_alias = 7;
    attendant_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), "5 sales 7");
    EXPECT_TRUE(was_logged("Attendant: Target name \"sales desk\" holds blanks, keeping \"sales\""));
    attendant_leg_create(r, call, 0);
    EXPECT_EQ(to_std(r.target_name), "sales");
    EXPECT_EQ(r.dialled_alias, 7);
    attendant_leg_destroy(r);

    // A long name takes the same path without the stack buffer.
    attendant_leg_create(r, call, 0);
    // store_i1 formats in a 256-byte stack buffer while the name plus 32 bytes fits, that is up to
    // 224 bytes. The 600 bytes left after cutting " tail" need 632 and so go through the vector.
    // Target 5 and alias 7 come from the column written above.
    std::string longer(600, 'n');
    r.target_name = S((longer + " tail").c_str());
    attendant_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), "5 " + longer + " 7");
}

TEST_F(AttendantLeg, WritesNothingForAGoneOrHandedOnCall)
{
    set_columns("welcome", "12 100 3", "1");
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    r.state = S("busy");
    r.loop_count = 9;
    // A zero call is the mark of a handed-on record. The edits made just before would otherwise
    // reach "is" and "i7".
    r.call = 0;
    attendant_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "welcome");
    EXPECT_EQ(cell(cobjs, call, cobjs_i7), "1");

    attendant_leg_create(r, call, 0);
    r.state = S("busy");
    // Here the record still names its call, and it is the row_exists test in destroy that stops
    // the write to the deleted row.
    delete_row(cobjs, call);
    attendant_leg_destroy(r);
    EXPECT_FALSE(row_exists(cobjs, call));
    // The list has not been cleared since SetUp, so this covers both the handed-on and the deleted
    // call.
    EXPECT_TRUE(commits().empty());
}

// Two records on one call: the one destroyed last writes its changes over
// the other's, so the outer record of a hand-over detaches itself.
TEST_F(AttendantLeg, AHandOverLeavesTheInnerServiceColumns)
{
    // The second row shows what happens without the detach: "busy" differs from the "ringing" the
    // outer record loaded, so it is written over "inner-state".
    static const struct {
        bool outer_detaches;
        const char* want_is;
    } rows[] = { { true, "inner-state" }, { false, "busy" } };
    const table_column* inner_columns[] = { &cobjs_i1, &cobjs_i2, &cobjs_i3, &cobjs_i4,
                                            &cobjs_i5, &cobjs_i6, &cobjs_i7 };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.outer_detaches);
        set_columns("ringing", "12 100 3", "1");
        attendant_leg outer;
        attendant_leg_create(outer, call, 0);
        outer.state = S("busy");

        // The inner service owns the call from here on.
        set(cobjs, call, cobjs_type, S("hunt"), false, false);
        // The inner view is created, changed and destroyed while the outer record is alive, the
        // same nesting as when a handler passes the call to another service in the middle of its
        // event.
        call_view* inner = service_test::fake_create(call, 0);
        call_view_set(*inner, cobjs_is, S("inner-state"));
        for (size_t i = 0; i < std::size(inner_columns); i++)
            call_view_set(*inner, *inner_columns[i], S(("inner" + std::to_string(i + 1)).c_str()));
        service_test::fake_destroy(inner);
        // This has to come before the outer destroy, which decides by the call number whether to
        // write.
        if (row.outer_detaches)
            outer.call = 0;
        attendant_leg_destroy(outer);

        EXPECT_EQ(cell(cobjs, call, cobjs_is), row.want_is);
        // The outer record changed nothing else, so those columns stay the
        // inner service's either way.
        for (size_t i = 0; i < std::size(inner_columns); i++)
            EXPECT_EQ(cell(cobjs, call, *inner_columns[i]), "inner" + std::to_string(i + 1));
    }
}

TEST_F(AttendantLeg, HandsACallOverToTheAttendant)
{
    int hunt = h.add_account("600", "hunts");
    set(cobjs, call, cobjs_type, S("hunt"), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(hunt), false, false);
    set(cobjs, call, cobjs_il, S("4"), false, false);
    const table_column* nine[] = { &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3,
                                   &cobjs_i4, &cobjs_i5, &cobjs_i6, &cobjs_i7 };
    for (const table_column* c : nine)
        set(cobjs, call, *c, S("old"), false, false);
    int answering = create_row(legs, false);
    set(legs, answering, legs_id, S("23"), false, false);
    update_call_times(call, S("dr"));
    h.advance_ms(1000);
    h.commands();

    make_attendant_call(call, answering);
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "attendant");
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), "");
    EXPECT_EQ(cell(cobjs, call, cobjs_il), "");
    for (const table_column* c : nine)
        EXPECT_EQ(cell(cobjs, call, *c), "") << to_std(c->name);
    EXPECT_EQ(cell(cobjs, call, cobjs_leg), std::to_string(answering));
    // The segment that ran so far is recorded and its timing cleared.
    EXPECT_EQ(cell(cobjs, call, cobjs_ss), "");
    EXPECT_EQ(paged_count(cdri, cdri_cid.name, S("att@host")), 1);
    auto sent = h.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(messaging_test::describe(sent[0]), "69 19=23 82= 81=0 80=-512 165=");

    // A call that is gone is left alone.
    delete_row(cobjs, call);
    make_attendant_call(call, answering);
    EXPECT_FALSE(row_exists(cobjs, call));
    EXPECT_TRUE(h.commands().empty());
}

TEST_F(AttendantLeg, StartUpPutsTheAttendantIntoCallControl)
{
    features_install();
    const call_service* s = call_service_of(S("attendant"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(call_service_hooks.make_attendant_call, make_attendant_call);
    EXPECT_EQ(admission_hooks.find_address_book_entry != nullptr, true);
    EXPECT_NE(presence_hooks.extension_dnd_active, nullptr);

    // Views nest (a handler can start another event) and come back reused.
    set_columns("noise", "12 100 3", "1");
    call_view* outer = s->create(call, 0);
    call_view* inner = s->create(call, 0);
    EXPECT_NE(outer, inner);
    EXPECT_EQ(to_std(attendant_of(outer).state), "noise");
    attendant_of(inner).loop_count = 2;
    s->destroy(inner);
    EXPECT_EQ(cell(cobjs, call, cobjs_i7), "2");
    s->destroy(outer);
    EXPECT_EQ(cell(cobjs, call, cobjs_i7), "2");
    call_view* again = s->create(call, 0);
    EXPECT_TRUE(again == outer || again == inner);
    EXPECT_EQ(attendant_of(again).loop_count, 2);
    s->destroy(again);
    presence_hooks.extension_dnd_active = nullptr;
    presence_hooks.service_flag_state = nullptr;
    admission_hooks.find_address_book_entry = nullptr;
}

// Prompt lists are items separated by single blanks, and the next event
// reads a state as one word.
TEST(AttendantStates, AreSingleWordsWithWellFormedLists)
{
    for (int i = 0; i < attendant_state_count; i++) {
        const attendant_state_row& row = attendant_states[i];
        SCOPED_TRACE(row.name);
        std::string name = row.name, list = row.prompts;
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find(' '), std::string::npos);
        EXPECT_EQ(attendant_state_of(str_from_cstr(row.name)), &row);
        if (!list.empty()) {
            EXPECT_FALSE(row.built);
            EXPECT_NE(list.front(), ' ');
            EXPECT_NE(list.back(), ' ');
            EXPECT_EQ(list.find("  "), std::string::npos);
        }
    }
    EXPECT_EQ(attendant_state_of(str_from_cstr("welcome ")), nullptr);
    EXPECT_EQ(attendant_state_of(str_from_cstr("unknown")), nullptr);
}

} // namespace
