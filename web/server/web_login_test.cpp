// complete_login_name over two domains' accounts; the logins themselves run
// against the daemon in tests/web_login_test.cpp.
#include "web/server/web_login.h"

#include <gtest/gtest.h>

#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

class LoginNames : public WebTest {};

TEST_F(LoginNames, LongNamesAreTriedAsNumbersOfEveryDomain)
{
    int other = create_row(domains, false);
    set(domains, other, domains_name, str_from_cstr("other.example"), false, false);
    account("+4930123456", "extensions", other);
    account("+4930999999");
    static const struct {
        const char* name;
        const char* want;
    } rows[] = {
        { "", "" },
        { "anne@pbx.example", "anne@pbx.example" },
        { "+49 30 123456", "+4930123456@other.example" },   // normalised, found in the second domain
        { "+49 (30) 999-999", "+4930999999@pbx.example" },
        { "+4930", "+4930@host.example" },                  // five characters: completed with the host
        { "100", "100@host.example" },
        { "+49301234", "+49301234@host.example" },          // a number of no account
        { "michael", "michael@host.example" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(complete_login_name(str_from_cstr(r.name), str_from_cstr("host.example"))), r.want);
    }
}

} // namespace
