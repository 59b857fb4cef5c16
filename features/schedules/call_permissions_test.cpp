// Permission lists on real accounts: names, ranges, patterns, "*", the
// hotel and resident rules and the caller's default.
#include "features/schedules/call_permissions.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"

namespace {

using namespace control_test;

class CallPermissions : public ::testing::Test {
protected:
    void SetUp() override
    {
        actor = h.add_extension("100");
        for (const char* name : { "150", "199", "200", "300", "5", "abc", "room2", "res" })
            others[name] = h.add_extension(name);
    }
    void use(int account, const char* euse) { set_account_setting(account, S("euse"), S(euse)); }
    bool allows(const char* permission, const char* list, const char* other, bool def)
    {
        set_account_setting(actor, S(permission), S(list));
        return has_call_permission(actor, others[other], S(permission), def);
    }

    harness h;
    int actor = 0;
    std::map<std::string, int> others;
};

TEST_F(CallPermissions, ListsAdmitByNameRangeAndPattern)
{
    static const struct {
        const char* list;
        const char* other;
        bool def;
        bool want;
    } rows[] = {
        { "100-199 300", "150", false, true },
        { "100-199 300", "199", false, true },   // both ends belong to the range
        { "100-199 300", "300", false, true },
        { "100-199 300", "200", true, false },   // a list that names others refuses
        { "100-199 300", "abc", true, false },   // words tried as patterns
        { "*", "abc", false, true },
        { "200 *", "abc", false, true },         // "*" as one word among others
        { "-5", "5", false, true },              // no range: the pattern "5"
        { "1%", "150", false, true },            // a dial pattern
        { "2$$", "200", false, true },
        { "2$$", "300", true, false },
        { "  300   200 ", "200", false, true },  // runs of blanks
        { "", "200", true, true },               // empty: the caller's default
        { "", "200", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " / " + r.other);
        EXPECT_EQ(allows("picom", r.list, r.other, r.def), r.want);
    }
}

TEST_F(CallPermissions, HotelRoomsAndResidentsFollowFixedRules)
{
    use(actor, "hotel");
    use(others["room2"], "hotel");
    set(domains, h.domain, domains_room2room, S("false"), false, false);
    // Room to room: the domain decides, whatever the room's own list says.
    EXPECT_FALSE(allows("pcall", "*", "room2", true));
    set(domains, h.domain, domains_room2room, S("true"), false, false);
    EXPECT_TRUE(allows("pcall", "300", "room2", false));
    // Toward an ordinary extension the room's list applies.
    EXPECT_FALSE(allows("pcall", "300", "200", true));
    EXPECT_TRUE(allows("pcall", "", "200", true));
    // A room holds "cleanup" by its list and nothing else, not even under "*".
    EXPECT_TRUE(allows("cleanup", "2%", "200", false));
    EXPECT_FALSE(allows("playrec", "*", "200", true));
    EXPECT_FALSE(allows("disturb", "*", "200", true));

    use(actor, "resident");
    EXPECT_TRUE(allows("pcall", "", "200", true));
    EXPECT_FALSE(allows("disturb", "*", "200", true));
    EXPECT_FALSE(allows("cleanup", "*", "200", true));
}

TEST_F(CallPermissions, EmptyListsAnswerTheDefaultPerPermission)
{
    // The defaults the callers pass: calling and cell phones permitted,
    // everything else denied.
    static const struct {
        const char* permission;
        bool def;
    } rows[] = { { "pcall", true }, { "pcc", true }, { "picom", false }, { "disturb", false },
                 { "predir", false }, { "barge", false }, { "cleanup", false }, { "playrec", false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.permission);
        EXPECT_EQ(allows(r.permission, "", "200", r.def), r.def);
    }
    EXPECT_FALSE(permission_list_match(others["200"], S("300"), true));
    EXPECT_TRUE(permission_list_match(others["200"], S(""), true));
}

} // namespace
