// What a rung member sees as the caller, per display mode, over real call
// rows; and the template expansion on its own.
#include "features/hunt/hunt_leg.h"

#include <gtest/gtest.h>

#include <memory>

#include "calls/control/control_test_util.h"
#include "features/feature_seams.h"

namespace {

using namespace control_test;

// Variables that are not set expand to nothing, which is why "$f/$t" is expected to keep its
// slash: "0301234/". The unknown "$x" vanishes together with its letter.
TEST(HuntDisplayTemplate, ExpandsVariablesAndDollars)
{
    hunt_display_vars v;
    v.f = S("0301234");
    v.g = S("Sales");
    v.c = S("77");
    static const struct { const char *in, *want; } rows[] = {
        { "$g ($c)", "Sales (77)" }, { "$$", "$" }, { "a$$b", "a$b" }, { "$x$g", "Sales" },
        { "end$", "end" }, { "$f/$t", "0301234/" }, { "", "" }, { "plain", "plain" },
    };
    for (const auto& r : rows) {
        // Names the pattern in the failure message, since all rows share one expectation.
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(expand_display_template(S(r.in), v)), r.want);
    }
}

// Each row gives the mode, the restriction and the cmc, then the expected From and the value
// "clip" must have after the call. The pairs with and without "clip" show where a restriction
// drops the bracketed part, and "Number" shows that mode names are case-sensitive.
TEST(HuntCallerDisplay, EveryModeAsTheMemberSeesIt)
{
    harness h;
    int member = h.add_extension("201");
    int call = h.add_call("d@host", "\"Bob\" <sip:0301234@pbx.example>", "<sip:700@pbx.example>");
    static const struct {
        const char *mode, *clip, *cmc, *want;
        const char* clip_after;
    } rows[] = {
        { "", "", "", "\"Bob\" <sip:0301234@pbx.example>", "" },
        { "id", "true", "", "\"Bob\" <sip:0301234@pbx.example>", "true" },
        { "original", "true", "", "\"Ann\" <sip:0305555@pbx.example>", "true" },
        { "display", "", "", "\"Sales (Bob)\" <sip:0301234@pbx.example>", "" },
        { "display", "true", "", "\"Sales\" <sip:0301234@pbx.example>", "" },
        { "name", "", "", "\"Sales\" <sip:0301234@pbx.example>", "" },
        { "number", "", "", "\"Sales (0301234)\" <sip:0301234@pbx.example>", "" },
        { "number", "true", "", "\"Sales\" <sip:0301234@pbx.example>", "" },
        { "cmc1", "", "", "\"Bob\" <sip:0301234@pbx.example>", "" },
        { "cmc1", "", "42", "\"Bob (42)\" <sip:0301234@pbx.example>", "" },
        { "cmc2", "", "42", "\"0301234 (42)\" <sip:42@pbx.example>", "" },
        { "anonymous", "", "", "\"anonymous\" <sip:anonymous@pbx.example>", "" },
        { "$g ($c)", "", "", "\"Sales\" <sip:0301234@pbx.example>", "" },
        { "$g ($c)", "", "42", "\"Sales (42)\" <sip:0301234@pbx.example>", "" },
        { "Number", "", "", "\"Number\" <sip:0301234@pbx.example>", "" },
        { "$$", "true", "", "\"$\" <sip:0301234@pbx.example>", "" },
    };
    for (const auto& r : rows) {
        // All rows share one call object, and the function under test can blank "clip". The three
        // columns are therefore written afresh for each row, so no row depends on the one before
        // it.
        SCOPED_TRACE(std::string(r.mode) + " clip " + r.clip + " cmc " + r.cmc);
        set(cobjs, call, cobjs_ofrom, S("\"Ann\" <sip:0305555@pbx.example>"), false, false);
        set(cobjs, call, cobjs_clip, S(r.clip), false, false);
        set(cobjs, call, cobjs_cmc, S(r.cmc), false, false);
        EXPECT_EQ(to_std(hunt_caller_display(h.domain, call, member, S("Sales"), S(r.mode))), r.want);
        // "clip" stays "true" only in the modes that keep the caller's identity; the "display",
        // "number" and "$$" rows start with "true" and must end with an empty value.
        EXPECT_EQ(cell(cobjs, call, cobjs_clip), r.clip_after);
    }
}

} // namespace
