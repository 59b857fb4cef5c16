// The shared refusals and the reference test: which ids a domain's
// reference columns may take, and how each refusal goes on the wire.
#include <gtest/gtest.h>

#include "web/rest/rest_common.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Checks the shared helpers by calling them directly and reading back what a test connection was
// sent. The fixture adds only a row builder; connections, replies, log lines and the domain under
// test come from its base class.
class RestCommon : public rest_test::RestTest {
protected:
    // Fills just the two columns that owned_or_global reads. The default empty "global" is not
    // "true", so such a row stays private to in_domain.
    int row_of(table& t, int in_domain, const char* global = "")
    {
        int r = create_row(t, false);
        set(t, r, str_from_cstr("domain"), str_from_int(in_domain), false, false);
        set(t, r, str_from_cstr("global"), str_from_cstr(global), false, false);
        return r;
    }
};

TEST_F(RestCommon, ReferencesStayInsideTheDomainOrAreShared)
{
    int other = add_domain("other.example");
    int own_plan = row_of(dial_plan, domain), foreign_plan = row_of(dial_plan, other);
    int shared_plan = row_of(dial_plan, other, "true");
    int shared_trunk = row_of(trunks, other, "true"), foreign_trunk = row_of(trunks, other);
    // The foreign location is marked "true" on purpose: it shows that the flag opens dial plans
    // and trunks but not this table.
    int own_place = row_of(locations, domain), foreign_place = row_of(locations, other, "true");
    static const struct {
        table* t;
        std::string row;
        bool allowed;
    } rows[] = {
        { &dial_plan, "", true },
        { &dial_plan, "0", true },
        { &dial_plan, std::to_string(own_plan), true },
        { &dial_plan, std::to_string(foreign_plan), false },
        { &dial_plan, std::to_string(shared_plan), true },
        { &dial_plan, std::to_string(own_plan) + "x", false },
        { &dial_plan, "-1", false },
        { &dial_plan, "999", false },
        { &trunks, std::to_string(shared_trunk), true },
        { &trunks, std::to_string(foreign_trunk), false },
        { &locations, std::to_string(own_place), true },
        // Only dial plans and trunks are shared between domains.
        { &locations, std::to_string(foreign_place), false },
    };
    // The trace names the table and the id, since several rows of the list differ only in these.
    for (const auto& r : rows) {
        SCOPED_TRACE(to_std(r.t->dir) + " " + r.row);
        EXPECT_EQ(owned_or_global(*r.t, from_std(r.row), domain), r.allowed);
    }
}

TEST_F(RestCommon, RefusalsAndUnsupportedCalls)
{
    static const struct {
        int flags;
        const char* reason;
        bool cache_header;
    } rows[] = {
        { 0, "Permission Denied", true },
        { REST_DENY_PLAIN, "Permission Denied", false },
        { REST_DENY_LOWER_D, "Permission denied", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        connection& c = client();
        rest_deny(c, r.flags);
        std::vector<rest_reply> got = replies(c);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].status, 403);
        EXPECT_EQ(got[0].reason, r.reason);
        EXPECT_EQ(got[0].body, "");
        // Only the presence of the header is compared, not its value: the plain refusal goes out
        // without Cache-Control and the other two carry it.
        EXPECT_EQ(got[0].header("Cache-Control") != "(none)", r.cache_header);
    }
    connection& c = client();
    rest_unsupported(c, str_from_cstr("REST: Unsupported call for testing"), domain);
    std::vector<rest_reply> got = replies(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 404);
    EXPECT_EQ(got[0].body, "");
    // One matching line is expected for the one call, although the text goes to both the global
    // log and the domain's log.
    EXPECT_EQ(logged("REST: Unsupported call for testing").size(), 1u);
}

TEST_F(RestCommon, MembersAndArrays)
{
    EXPECT_EQ(to_std(rest_column_member(str_from_cstr("ani"), str_from_cstr("a\"b"))), "\"ani\":\"a\\\"b\"");
    // The name holds a quote here, which rest_pair_member must escape; rest_column_member would
    // write it as it is.
    EXPECT_EQ(to_std(rest_pair_member(str_from_cstr("a\""), str_from_cstr("1"))), "\"a\\\"\":\"1\"");
    EXPECT_EQ(to_std(rest_string_array({})), "[]");
    EXPECT_EQ(to_std(rest_string_array({ str_from_cstr("x"), str_from_cstr("\\") })), "[\"x\",\"\\\\\"]");
}

} // namespace

namespace {

TEST_F(RestCommon, SettingsBodiesHaveACap)
{
    connection& c = client();
    // A body of exactly 1048576 bytes is still accepted, and one byte more is refused.
    EXPECT_TRUE(rest_settings_body_fits(c, from_std(std::string(REST_SETTINGS_BODY_MAX, ' '))));
    // An accepted body must leave the connection unanswered, because the handler still has to send
    // its own reply.
    EXPECT_TRUE(replies(c).empty());
    EXPECT_FALSE(rest_settings_body_fits(c, from_std(std::string(REST_SETTINGS_BODY_MAX + 1, ' '))));
    std::vector<rest_reply> got = replies(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 413);
}

} // namespace
