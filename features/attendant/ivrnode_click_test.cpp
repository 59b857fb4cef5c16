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
