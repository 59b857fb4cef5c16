// The service registry and the views: an empty slot means no handler, and
// a view writes back only what it changed, and nothing once detached or
// once its call is gone.
#include "calls/control/call_services.h"

#include <gtest/gtest.h>

#include "calls/control/call_phases.h"
#include "calls/control/call_view.h"
#include "calls/control/control_test_util.h"

using namespace control_test;

namespace {

// GoogleTest builds a new fixture, and with it a new harness, for each test. Function statics such
// as the list in seen() outlive it, so a test that compares them clears them first.
class CallServices : public ::testing::Test {
protected:
    harness h;
};

// Shared through a function because create and destroy are plain function pointers and cannot
// carry a list of their own.
std::vector<std::string>& seen()
{
    static std::vector<std::string> list;
    return list;
}

call_view* make_view(int call, int leg)
{
    auto* v = new call_view();
    call_view_load(*v, call, leg);
    // Logs the leg held by the view after loading, not the argument, so a leg taken from the row
    // shows up too.
    seen().push_back("create " + std::to_string(call) + " " + std::to_string(v->leg));
    return v;
}

void drop_view(call_view* v)
{
    seen().push_back("destroy");
    // Must come before the delete: this is the step that carries a handler's changes from the view
    // to the row.
    call_view_store(*v);
    delete v;
}

TEST_F(CallServices, TypeWordsAndEmptySlots)
{
    for (int i = 0; i < CALL_TYPE_COUNT; i++) {
        EXPECT_EQ(call_type_index(S(call_type_names[i])), i);
        // Holds only while no service is registered, so it has to run before the registration
        // further down.
        EXPECT_EQ(call_service_of(S(call_type_names[i])), nullptr);
    }
    EXPECT_EQ(call_type_index(S("")), -1);
    EXPECT_EQ(call_type_index(S("Attendant")), -1);
    // is_call_type: the exact word of that type only, never out of range.
    for (int i = 0; i < CALL_TYPE_COUNT; i++)
        for (int j = 0; j < CALL_TYPE_COUNT; j++)
            EXPECT_EQ(is_call_type(S(call_type_names[i]), j), i == j) << i << " " << j;
    EXPECT_FALSE(is_call_type(S("ACD"), CALL_TYPE_ACD));
    EXPECT_FALSE(is_call_type(S(""), CALL_TYPE_ACD));
    EXPECT_FALSE(is_call_type(S("acd"), CALL_TYPE_COUNT));
    EXPECT_FALSE(is_call_type(S("attendant"), -1));
    // Only create and destroy are set. The lookup then succeeds while on_dtmf stays null, so
    // finding a service does not mean that it handles an event.
    call_service s;
    s.create = make_view;
    s.destroy = drop_view;
    register_call_service(CALL_TYPE_HUNT, s);
    register_call_service(CALL_TYPE_COUNT, s); // ignored
    register_call_service(-1, s);
    ASSERT_NE(call_service_of(S("hunt")), nullptr);
    EXPECT_EQ(call_service_of(S("hunt"))->on_dtmf, nullptr);
    EXPECT_EQ(call_service_of(S("acd")), nullptr);
}

TEST_F(CallServices, ViewWritesOnlyWhatItChanged)
{
    int call = h.add_call("v@host");
    set(cobjs, call, cobjs_leg, S("7"), false, false);
    set(cobjs, call, cobjs_i1, S("a"), false, false);
    call_view v;
    // Leg 0 asks for the call's own leg, so the "7" in the row becomes v.leg 7.
    call_view_load(v, call, 0);
    EXPECT_EQ(v.leg, 7);
    call_view_set(v, cobjs_is, S("ringing"));
    // Meanwhile somebody else changes another column: the view keeps it.
    set(cobjs, call, cobjs_i1, S("b"), false, false);
    // In the view, cobjs_i1 is "a" both as loaded and as current value, so the store skips it and
    // the "b" written meanwhile survives.
    call_view_store(v);
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "ringing");
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), "b");

    call_view_set(v, cobjs_i2, S("x"));
    // Detaching sets the view's call to 0, so the pending "x" is dropped at the store although the
    // row still exists.
    call_view_detach(v);
    call_view_store(v);
    EXPECT_EQ(cell(cobjs, call, cobjs_i2), "");

    call_view gone;
    call_view_load(gone, call, 3);
    call_view_set(gone, cobjs_i3, S("y"));
    delete_row(cobjs, call);
    call_view_store(gone);
    EXPECT_FALSE(row_exists(cobjs, call));
    // The absent log line shows that the store checks for the row itself instead of leaving the
    // refusal to the table's set.
    EXPECT_FALSE(was_logged("Writing to row " + std::to_string(call) + " which does not exist in table cobjs, ignoring request"));
}

TEST_F(CallServices, AgentGroupCallsGetTheirUpdateAtTheSegmentEnd)
{
    static int updates;
    // The counter is static because the lambda below must be captureless to convert to a function
    // pointer; it therefore needs a reset when the test is repeated in one process.
    updates = 0;
    call_service s;
    s.create = make_view;
    s.destroy = drop_view;
    register_call_service(CALL_TYPE_ACD, s);
    call_service_hooks.acd_on_call_update = [](call_view* v) {
        updates++;
        call_view_set(*v, cobjs_i4, S("updated"));
    };
    int call = h.add_call("acd@host");
    set(cobjs, call, cobjs_type, S("acd"), false, false);
    set(cobjs, call, cobjs_leg, S("9"), false, false);
    seen().clear();
    update_call_times(call, S("dw"));
    h.advance_ms(1000);
    // The empty state ends the segment begun with "dw"; the pair of calls is expected to give one
    // update.
    update_call_times(call, S(""));
    EXPECT_EQ(updates, 1);
    // One create and one destroy mean that the update ran on a single view. The "updated" checked
    // next reaches the row through the store in drop_view.
    EXPECT_EQ(seen(), (std::vector<std::string>{ "create " + std::to_string(call) + " 9", "destroy" }));
    EXPECT_EQ(cell(cobjs, call, cobjs_i4), "updated");

    // Without a main leg there is no view to update.
    set(cobjs, call, cobjs_leg, S(""), false, false);
    update_call_times(call, S("dw"));
    update_call_times(call, S(""));
    EXPECT_EQ(updates, 1);
}

TEST_F(CallServices, DefaultAttendantTakeoverClosesTheSegment)
{
    int call = h.add_call("att@host");
    set(cobjs, call, cobjs_type, S("hunt"), false, false);
    set(cobjs, call, cobjs_is, S("ringing"), false, false);
    set(cobjs, call, cobjs_i8, S("z"), false, false);
    update_call_times(call, S("dr"));
    h.advance_ms(1000);
    call_service_hooks.make_attendant_call(call, 5);
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "attendant");
    // cobjs_is and cobjs_i8 are the first and last columns in the default's clearing list.
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "");
    EXPECT_EQ(cell(cobjs, call, cobjs_i8), "");
    EXPECT_EQ(cell(cobjs, call, cobjs_leg), "5");
    EXPECT_EQ(cell(cobjs, call, cobjs_ss), "");
    // One cdri row under the call's id, together with the empty cobjs_ss, shows that the "dr"
    // segment was closed and recorded.
    EXPECT_EQ(paged_count(cdri, cdri_cid.name, S("att@host")), 1);
}

} // namespace
