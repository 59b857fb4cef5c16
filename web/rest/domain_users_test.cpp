// The users list of a domain: its members per account, who may read it.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

class DomainUsers : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        rest_stub_answers = false;
    }
    std::string path() const { return "/rest/domain/pbx.example/users"; }
};

TEST_F(DomainUsers, ListsEveryAccountWithItsNamesAndNumbers)
{
    add_domain("other.example");
    connection& admin = client();
    session(admin, SESSION_ADMIN);
    EXPECT_EQ(request(admin, "GET", "/rest/domain/other.example/users").body, "[]");
    int ext = account("40");
    int second = create_row(user_alias, false);
    set(user_alias, second, user_alias_user, str_from_int(ext), false, false);
    set(user_alias, second, user_alias_domain, str_from_int(domain), false, false);
    set(user_alias, second, user_alias_name, str_from_cstr("alice"), false, false);
    set(users, ext, users_ani, str_from_cstr("4930:main  4931"), false, false);
    set(users, ext, users_department, str_from_cstr("Sales"), false, false);
    int hunt = account("46", "hunts");
    set(users, hunt, users_disabled, str_from_cstr("true"), false, false);
    set(users, hunt, users_visible, str_from_cstr("false"), false, false);
    connection& c = client();
    session(c, SESSION_DOMAIN, domain);
    std::string body = request(c, "GET", path()).body;
    std::string e = std::to_string(ext);
    EXPECT_NE(body.find("{\"id\":\"" + e + "\",\"name\":\"40\",\"alias\":[\"40\",\"alice\"],\"ani\":[\"4930\",\"4931\"],"
                        "\"eani\":[],\"displayname\":"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\"disabled\":false,\"visible\":true,\"usertype\":\"extensions\",\"icon\":false,"
                        "\"department\":\"Sales\",\"building\":\"\",\"euse\":\"\"}"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\"disabled\":true,\"visible\":false,\"usertype\":\"hunts\",\"icon\":false,\"department\":\"\","
                        "\"building\":\"\"}"),
              std::string::npos)
        << body;
}

TEST_F(DomainUsers, TheDomainsOwnUsersMayReadIt)
{
    int ext = account("40");
    int other = add_domain("other.example");
    int foreign = account("41", "extensions", other);
    connection& own = client();
    session(own, SESSION_USER, domain, ext);
    EXPECT_EQ(request(own, "GET", path()).status, 200);
    connection& stranger = client();
    session(stranger, SESSION_USER, other, foreign);
    EXPECT_EQ(request(stranger, "GET", path()).status, 403);
    EXPECT_EQ(request(client(), "GET", path()).status, 403);
    EXPECT_EQ(request(own, "POST", path(), "{}").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain settings").size(), 1u);
}

} // namespace
