// The users list of a domain: its members per account, who may read it;
// the domain list and who may read it.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Checks the users list of a domain and the domain's hunts list through whole REST calls: accounts
// are written into the tables, a client is given a session, and the reply's status and body are
// compared. The tests share the fixture's domain, which path() names, and add "other.example"
// where an empty or foreign domain is needed. Refused and unsupported calls are told apart by
// status, 403 against 404, and the unsupported ones also by the number of logged lines.
class DomainUsers : public rest_test::RestTest {
protected:
    std::string path() const { return "/rest/domain/pbx.example/users"; }
};

TEST_F(DomainUsers, ListsEveryAccountWithItsNamesAndNumbers)
{
    add_domain("other.example");
    // A domain that exists but has no accounts answers an empty array, not an error.
    connection& admin = client();
    session(admin, SESSION_ADMIN);
    EXPECT_EQ(request(admin, "GET", "/rest/domain/other.example/users").body, "[]");
    int ext = account("40");
    // A second alias row for the same account; the reply must gather both names in one "alias"
    // array, the account's own "40" first.
    int second = create_row(user_alias, false);
    set(user_alias, second, user_alias_user, str_from_int(ext), false, false);
    set(user_alias, second, user_alias_domain, str_from_int(domain), false, false);
    set(user_alias, second, user_alias_name, str_from_cstr("alice"), false, false);
    set(users, ext, users_ani, str_from_cstr("4930:main  4931"), false, false);
    set(users, ext, users_department, str_from_cstr("Sales"), false, false);
    // The flags are stored as the strings "true" and "false", the reverse of what the extension
    // shows, so the reply must read them from each row and write them as JSON booleans.
    int hunt = account("46", "hunts");
    set(users, hunt, users_disabled, str_from_cstr("true"), false, false);
    set(users, hunt, users_visible, str_from_cstr("false"), false, false);
    connection& c = client();
    session(c, SESSION_DOMAIN, domain);
    std::string body = request(c, "GET", path()).body;
    std::string e = std::to_string(ext);
    // The stored "4930:main  4931" becomes ["4930","4931"]: the text after the colon is dropped
    // and the double space yields no empty entry.
    EXPECT_NE(body.find("{\"id\":\"" + e + "\",\"name\":\"40\",\"alias\":[\"40\",\"alice\"],\"ani\":[\"4930\",\"4931\"],"
                        "\"eani\":[],\"displayname\":"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("\"disabled\":false,\"visible\":true,\"usertype\":\"extensions\",\"icon\":false,"
                        "\"department\":\"Sales\",\"building\":\"\",\"euse\":\"\"}"),
              std::string::npos)
        << body;
    // The object closes right after "building": a hunts account has no "euse" member, while the
    // extension above ends with one.
    EXPECT_NE(body.find("\"disabled\":true,\"visible\":false,\"usertype\":\"hunts\",\"icon\":false,\"department\":\"\","
                        "\"building\":\"\"}"),
              std::string::npos)
        << body;
}

TEST_F(DomainUsers, TheDomainsOwnUsersMayReadIt)
{
    int ext = account("40");
    int other = add_domain("other.example");
    // Same session level as the reader above, so only the domain can make the difference between
    // 200 and 403.
    int foreign = account("41", "extensions", other);
    connection& own = client();
    session(own, SESSION_USER, domain, ext);
    EXPECT_EQ(request(own, "GET", path()).status, 200);
    connection& stranger = client();
    session(stranger, SESSION_USER, other, foreign);
    EXPECT_EQ(request(stranger, "GET", path()).status, 403);
    // A client that was given no session is refused like the stranger.
    EXPECT_EQ(request(client(), "GET", path()).status, 403);
    EXPECT_EQ(request(own, "POST", path(), "{}").status, 404);
    // Exactly one line: the POST is logged, the two refused reads are not.
    EXPECT_EQ(logged("REST: Unsupported call for domain settings").size(), 1u);
}

// Only the domain's administrators read the domain list; a write changes
// nothing, other methods are refused with their line.
TEST_F(DomainUsers, DomainListForTheAdministratorsOnly)
{
    int ext = account("40");
    account("46", "hunts");
    int other = add_domain("other.example");
    const std::string list = "/rest/domain/pbx.example/userlist";
    // Account 46 alone is expected, since the extension 40 is not of the type the path asks for.
    const std::string hunts = "{\"action\":\"domain-list\",\"accounts\":[{\"account\":\"46\",\"type\":\"hunts\","
                              "\"name\":\"46\"}],\"change\":false}";
    // in_domain is 1 for the path's domain, 2 for the other one and 0 for a session without a
    // domain.
    struct row {
        int level;
        int in_domain;
        int status;
    };
    const row rows[] = {
        { SESSION_ADMIN, 0, 200 }, { SESSION_DOMAIN, 1, 200 }, { SESSION_DOMAIN, 2, 403 }, { SESSION_USER, 1, 403 },
        { SESSION_LOGIN, 0, 403 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + " " + std::to_string(r.in_domain));
        connection& c = client();
        // The SESSION_LOGIN row skips session(), so its client asks as it was created.
        if (r.level != SESSION_LOGIN)
            session(c, r.level, r.in_domain == 1 ? domain : r.in_domain == 2 ? other : 0,
                    r.level == SESSION_USER ? ext : 0);
        rest_reply reply = request(c, "GET", list + "/hunts");
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.body, r.status == 200 ? hunts : "");
    }
    connection& admin = client();
    session(admin, SESSION_DOMAIN, domain);
    for (const char* method : { "POST", "PUT" }) {
        rest_reply reply = request(admin, method, list, "{\"accounts\":[]}");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "{}");
    }
    // The writes above sent an empty "accounts" array; account 46 still being listed shows that it
    // was not applied.
    EXPECT_EQ(request(admin, "GET", list + "/hunts").body, hunts);
    EXPECT_EQ(request(admin, "DELETE", list).status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain userlist").size(), 1u);
}

} // namespace
