// The user setting policy: protected privileges and the four caller-number
// policies, against the canonical numbers of the domain.
#include "web/rest/user_ani.h"

#include <gtest/gtest.h>

#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

namespace {

// The list test as the features give it: "number" or "label:number" items.
bool list_contains(int domain, const str& list, const str& number)
{
    for (const str& item : split(list, ' ')) {
        std::vector<str> parts = split(item, ':');
        if (parts.size() > 2 || parts.empty())
            continue;
        if (normalize_phone_number(domain, parts.back()) == number)
            return true;
    }
    return false;
}

class UserAni : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        web_service_hooks.ani_list_contains = list_contains;
        me = account("100");
        colleague = account("101");
        gone = account("102");
        set(users, gone, users_disabled, S("true"), false, false);
        set(users, me, users_ani, S("home:+15550100001 +4930123"), false, false);
        set(users, colleague, users_ani, S("+15550100002"), false, false);
        set(users, gone, users_ani, S("+15550100003"), false, false);
        set(domains, domain, domains_ani, S("main:+15550100009"), false, false);
    }
    int me = 0, colleague = 0, gone = 0;
};

} // namespace

TEST_F(UserAni, ProtectedNamesAndCallerNumberPolicies)
{
    static const struct {
        const char* policy;
        const char* name;
        const char* value;
        bool want;
    } rows[] = {
        { "ani", "barge", "true", false },
        { "ani", "adrbook_manager", "", false },
        { "ani", "acd_manager", "true", false },
        // Only the user portal's settings; anything else is the admin's.
        { "", "email", "anything at all", false },
        { "", "mixin2", "true", false },
        { "", "access_level", "0", false },
        { "", "dnd", "true", true },
        { "", "cfb_numbers", "102", true },
        { "ani", "ani", "whatever", true },
        { "nanpa", "ani", "+15550100000", true },
        // A '+' number is taken as written: with blanks it is no number.
        { "nanpa", "ani", "+1 (555) 010-0000", false },
        { "nanpa", "ani", "+1555010000", false },
        { "nanpa", "ani", "+4412345678901", false },
        { "domain", "ani", "+15550100009", true },    // the domain's own list
        { "domain", "ani", "+15550100002", true },    // another extension's number
        { "domain", "ani", "+15550100003", false },   // only a disabled account lists it
        { "domain", "ani", "+15550100077", false },
        { "own", "ani", "+15550100001", true },       // label:number
        { "own", "ani", "+4930123", true },
        { "own", "ani", "+15550100002", false },
        { "", "ani", "+15550100001", false },
        { "bogus", "ani", "+15550100001", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.name + " " + r.value);
        set(domains, domain, domains_anipolicy, S(r.policy), false, false);
        EXPECT_EQ(validate_user_ani(domain, me, S(r.name), S(r.value)), r.want);
    }
}

TEST_F(UserAni, WithoutTheListTestNoListedNumberPasses)
{
    web_service_hooks.ani_list_contains = nullptr;
    set(domains, domain, domains_anipolicy, S("own"), false, false);
    EXPECT_FALSE(validate_user_ani(domain, me, S("ani"), S("+15550100001")));
    set(domains, domain, domains_anipolicy, S("ani"), false, false);
    EXPECT_TRUE(validate_user_ani(domain, me, S("ani"), S("+15550100001")));
}
