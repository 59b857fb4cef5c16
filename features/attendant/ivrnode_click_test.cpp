// Click-to-node on the dial-plan fixture (tests/fixtures/dial-plans): the
// node's call leaves through the plan's trunk, and the new call object
// shows the node, or its display name with the given number, as caller.
#include "features/attendant/ivrnode.h"

#include <gtest/gtest.h>

#include "calls/control/call_objects.h"
#include "calls/trunks/dial_plan_fixture.h"

using namespace control_test;

namespace {

struct click_fixture {
    click_fixture()
    {
        load_dial_plan_fixture();
        clear_table(ivrnodes);
        node = to_int(create_user(1, 0, { S("900") }, S("ivrnodes"), 1, 1));
        int row = create_row(ivrnodes, false);
        set(users, node, users_id, str_from_int(row), false, false);
        set(ivrnodes, row, ivrnodes_display, S("Hotline"), false, false);
        h.commands();
    }
    ~click_fixture() { clear_table(ivrnodes); }
    int starts()
    {
        int n = 0;
        for (const auto& p : h.commands())
            if (p.code == 78)
                n++;
        return n;
    }
    harness h;
    int node = 0;
};

} // namespace

TEST(ClickToNode, CallerShownAsTheNodeOrItsNameWithTheNumber)
{
    static const struct {
        const char* caller;
        const char* from_has;
    } rows[] = {
        { "", "<sip:900@pbx.example>" },
        { "0301234", "\"Hotline\" <sip:" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.caller);
        click_fixture f;
        ASSERT_TRUE(click_to_ivr_node(S("click@host"), f.node, S("0891234"), S(r.caller), 5));
        int call = find_row(cobjs, cobjs_id.name, S("click@host"));
        ASSERT_NE(call, 0);
        std::string from = cell(cobjs, call, cobjs_from);
        EXPECT_NE(from.find(r.from_has), std::string::npos) << from;
        EXPECT_EQ(cell(cobjs, call, cobjs_ofrom), from);
        if (*r.caller != 0) {
            EXPECT_EQ(from.find("0301234"), std::string::npos) << "the canonical form: " << from;
            EXPECT_NE(from.find("@pbx.example>"), std::string::npos) << from;
        }
        EXPECT_EQ(cell(cobjs, call, cobjs_to), "<sip:0891234@pbx.example>");
        EXPECT_EQ(cell(cobjs, call, cobjs_type), "ivrnode");
        EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(f.node));
        int leg = to_int(get(cobjs, call, cobjs_leg));
        ASSERT_NE(leg, 0);
        EXPECT_EQ(cell(legs, leg, legs_ref), std::to_string(call));
        EXPECT_EQ(f.starts(), 1) << "the trunk leg went out";
    }
}

// A node-placed trunk leg that fails over by the trunk's policy: the next
// route's leg becomes the call's leg, so its answer reaches the node.
TEST(ClickToNode, FailedTrunkLegFailsOverByThePolicy)
{
    static const struct {
        int code;
        int more_legs;
    } rows[] = { { 503, 1 }, { 486, 0 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        click_fixture f;
        set(trunks, 9, trunks_failover, S("only_5xx"), false, false);
        ASSERT_TRUE(click_to_ivr_node(S("fail@host"), f.node, S("0891234"), S(""), 60));
        EXPECT_EQ(f.starts(), 1);
        int call = find_row(cobjs, cobjs_id.name, S("fail@host"));
        int first = to_int(get(cobjs, call, cobjs_leg));
        set(legs, first, legs_id, S("77"), false, false);
        ivrnode_leg record;
        ivrnode_leg_create(record, call, 0);
        ivrnode_on_failed(record, r.code);
        ivrnode_leg_destroy(record);
        EXPECT_EQ(f.starts(), r.more_legs);
        int now = to_int(get(cobjs, call, cobjs_leg));
        if (r.more_legs > 0) {
            EXPECT_NE(now, first);
            EXPECT_EQ(cell(legs, now, legs_ref), std::to_string(call));
        } else {
            EXPECT_EQ(now, first);
        }
    }
}
