// The device list over REST: the members of a device, the password only
// for the system administrator and masked in the reply log, and POST's
// changes (a new password, removal with the index and the redirect
// service, the four strings) kept inside the path's domain.
#include <gtest/gtest.h>

#include <regex>

#include "calls/presence/registration_contacts.h"
#include "store/domain_archive_hooks.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

// Takes the place of the hook rps_update_macs, so no redirect service is called and the test can
// compare plain text. A call for domain 1 with add equal to 0 is recorded as "rps 1 000413aabbcc
// sub"; a nonzero add ends in "add".
void recorded_rps(int domain, const str& macs, int add)
{
    services().calls.push_back("rps " + std::to_string(domain) + " " + to_std(macs) + " " + (add ? "add" : "sub"));
}

// Each test starts with three devices: phone, with a password, template and two extensions; bare,
// in the same domain with nothing but an address; and foreign, which belongs to b.example and must
// stay out of reach of pbx.example's administrator.
class DomainDevices : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The hook table is global. The old pointer is kept before it is overwritten and put back
        // in TearDown, or later tests would still call the recorder.
        saved_rps = domain_archive_hooks.rps_update_macs;
        domain_archive_hooks.rps_update_macs = recorded_rps;
        // The index is global too and is cleared both before and after a test, so the counts
        // checked for e200 and e201 come from this test's devices alone.
        device_index.clear();
        other = add_domain("b.example");
        e200 = account("200");
        e201 = account("201");
        // The quotes in the template's name make the list prove its JSON escaping: the stored Desk
        // "6" has to arrive as Desk \"6\".
        templ = create_row(btmpl, false);
        set(btmpl, templ, btmpl_name, str_from_cstr("Desk \"6\""), false, false);
        // Two spaces separate the account ids on purpose. The expected extensions are just "200"
        // and "201", so the gap must not yield an empty third one.
        phone = add_device("000413aabbcc", domain, (std::to_string(e200) + "  " + std::to_string(e201)).c_str());
        set(macs, phone, macs_pass, str_from_cstr("old-secret-pw"), false, false);
        set(macs, phone, macs_templ, str_from_int(templ), false, false);
        set(macs, phone, macs_vendor, str_from_cstr("Acme"), false, false);
        set(macs, phone, macs_buttons, str_from_cstr("{\"buttons\":[]}"), false, false);
        bare = add_device("000413000001", domain, "");
        foreign = add_device("000413ffffff", other, "");
        set(macs, foreign, macs_pass, str_from_cstr("b-secret-pw"), false, false);
    }
    void TearDown() override
    {
        domain_archive_hooks.rps_update_macs = saved_rps;
        device_index.clear();
        RestTest::TearDown();
    }
    int add_device(const char* mac, int in_domain, const char* users)
    {
        int row = create_row(macs, false);
        set(macs, row, macs_adr, str_from_cstr(mac), false, false);
        set(macs, row, macs_domain, str_from_int(in_domain), false, false);
        set(macs, row, macs_user, str_from_cstr(users), false, false);
        // Setting the columns is not relied on to fill device_index, so the new row is entered by
        // hand. The removal test needs this, as it first expects one entry for e200.
        update_device_index(row, str(), str_from_cstr(users));
        return row;
    }
    // Gives the shared client a session of the wanted level. Called anew for each request, because
    // the level and domain change between the rows of a test.
    connection& as(int level, int in_domain = 0, int account = 0)
    {
        connection& c = client();
        session(c, level, in_domain, account);
        return c;
    }
    rest_reply post(const std::string& body, int level = SESSION_DOMAIN)
    {
        return request(as(level, domain), "POST", "/rest/domain/pbx.example/macs", body);
    }

    int other = 0, e200 = 0, e201 = 0, templ = 0, phone = 0, bare = 0, foreign = 0;
    void (*saved_rps)(int, const str&, int) = nullptr;
};

// The members stand without braces so the same text serves inside the list and, after a password
// member, as the administrator's single device. The stored buttons text comes back only as true,
// and bare's empty column as false.
const char phone_members[] = "\"address\":\"000413aabbcc\",\"extensions\":[\"200\",\"201\"],\"template\":\"Desk "
                             "\\\"6\\\"\",\"vendor\":\"Acme\",\"model\":\"\",\"version\":\"\",\"rps\":\"\","
                             "\"buttons\":true";
const char bare_members[] = "\"address\":\"000413000001\",\"extensions\":[],\"template\":\"\",\"vendor\":\"\","
                            "\"model\":\"\",\"version\":\"\",\"rps\":\"\",\"buttons\":false";

TEST_F(DomainDevices, ListAndTheSystemAdministratorsSingleDevice)
{
    struct row {
        int level;
        std::string query;
        int status;
        std::string body;
    };
    const std::string list = std::string("[{") + phone_members + "},{" + bare_members + "}]";
    // The same adr query means different things by level: the domain's administrator still gets
    // the whole list, the system administrator gets one device. That lookup ignores the path's
    // domain, yet compares the address exactly, so capitals give 404.
    const row rows[] = {
        { SESSION_DOMAIN, "", 200, list },
        { SESSION_DOMAIN, "adr=000413aabbcc", 200, list },  // no password for the domain
        { SESSION_DOMAIN, "adr=000413ffffff", 200, list },
        { SESSION_ADMIN, "", 200, list },
        { SESSION_ADMIN, "adr=000413aabbcc", 200, std::string("{\"password\":\"old-secret-pw\",") + phone_members + "}" },
        // Any domain's device, by its exact text.
        { SESSION_ADMIN, "adr=000413ffffff", 200,
          "{\"password\":\"b-secret-pw\",\"address\":\"000413ffffff\",\"extensions\":[],\"template\":\"\","
          "\"vendor\":\"\",\"model\":\"\",\"version\":\"\",\"rps\":\"\",\"buttons\":false}" },
        { SESSION_ADMIN, "adr=000413AABBCC", 404, "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query + " level " + std::to_string(r.level));
        rest_reply reply = request(as(r.level, domain), "GET", "/rest/domain/pbx.example/macs", "", r.query);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.body, r.body);
    }
    // The same separation seen from the other side: the administrator of b.example must not find
    // pbx.example's phone in the list.
    EXPECT_EQ(request(as(SESSION_DOMAIN, other), "GET", "/rest/domain/b.example/macs").body.find("000413aabbcc"),
              std::string::npos);
    // The reply log never holds a password.
    for (const auto& [line, detail] : logged("REST: Return")) {
        EXPECT_EQ(detail.find("old-secret-pw"), std::string::npos) << line;
        EXPECT_EQ(detail.find("b-secret-pw"), std::string::npos) << line;
    }
    // Without this the loop above would also pass when nothing had been logged at all.
    EXPECT_FALSE(logged("REST: Return").empty());
}

TEST_F(DomainDevices, PostChangesOneDeviceOfTheDomain)
{
    struct row {
        std::string body;
        std::string answer;
        std::string vendor, model; // of the phone afterwards
    };
    // The rows run in order on one phone, so each builds on the one before: the last clears the
    // model and still finds "Snom". An unknown address, one from another domain, an address alone,
    // or members of the wrong type, such as the text "true" or the number 7, answer "false" with
    // status 200.
    const row rows[] = {
        { "{}", "false", "Acme", "" },
        { "not json", "false", "Acme", "" },
        { "{\"mac\":\"000413aabbcc\"}", "false", "Acme", "" },
        { "{\"mac\":\"000413AABBCC\",\"vendor\":\"X\"}", "false", "Acme", "" },
        { "{\"mac\":\"000413ffffff\",\"vendor\":\"X\"}", "false", "Acme", "" },
        { "{\"mac\":\"000413aabbcc\",\"password\":\"true\",\"vendor\":7}", "false", "Acme", "" },
        { "{\"mac\":\"000413aabbcc\",\"vendor\":\"Snom\",\"model\":\"D7\"}", "true", "Snom", "D7" },
        { "{\"mac\":\"000413aabbcc\",\"model\":\"\"}", "true", "Snom", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        rest_reply reply = post(r.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, r.answer);
        EXPECT_EQ(to_std(get(macs, phone, macs_vendor)), r.vendor);
        EXPECT_EQ(to_std(get(macs, phone, macs_model)), r.model);
        EXPECT_EQ(to_std(get(macs, phone, macs_pass)), "old-secret-pw");
    }
    EXPECT_EQ(to_std(get(macs, foreign, macs_vendor)), "");
    // Still the three devices of SetUp: a POST for an address that was not matched must not create
    // a row.
    EXPECT_EQ(row_count(macs), 3);

    // Only the JSON boolean true asks for a new password, unlike the text "true" in the table
    // above. It is 16 characters from 0-9 and a-z, and asking twice must give two different ones.
    EXPECT_EQ(post("{\"mac\":\"000413aabbcc\",\"password\":true}").body, "true");
    std::string password = to_std(get(macs, phone, macs_pass));
    EXPECT_TRUE(std::regex_match(password, std::regex("^[0-9a-z]{16}$"))) << password;
    EXPECT_EQ(post("{\"mac\":\"000413aabbcc\",\"password\":true}").body, "true");
    EXPECT_NE(to_std(get(macs, phone, macs_pass)), password);
    // Neither changed strings nor a new password may reach the redirect service; only a removal
    // does.
    EXPECT_TRUE(services().calls.empty());
}

TEST_F(DomainDevices, PasswordFalseRemovesTheDevice)
{
    EXPECT_EQ(device_index.count(e200), 1u);
    // The vendor sent along does not save the device: with password false the row goes, its index
    // entries for both extensions go, and the redirect service hears of it exactly once.
    rest_reply reply = post("{\"mac\":\"000413aabbcc\",\"password\":false,\"vendor\":\"X\"}");
    EXPECT_EQ(reply.body, "true");
    EXPECT_FALSE(row_exists(macs, phone));
    EXPECT_EQ(device_index.count(e200), 0u);
    EXPECT_EQ(device_index.count(e201), 0u);
    EXPECT_EQ(services().calls, std::vector<std::string>{ "rps " + std::to_string(domain) + " 000413aabbcc sub" });
    EXPECT_EQ(request(as(SESSION_DOMAIN, domain), "GET", "/rest/domain/pbx.example/macs").body,
              std::string("[{") + bare_members + "}]");
    // Gone: a second removal finds nothing.
    EXPECT_EQ(post("{\"mac\":\"000413aabbcc\",\"password\":false}").body, "false");
    EXPECT_EQ(services().calls.size(), 1u);
}

TEST_F(DomainDevices, RefusalsAndUnsupportedMethods)
{
    rest_reply r = request(as(SESSION_USER, domain, e200), "GET", "/rest/domain/pbx.example/macs");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "");
    // The session is an administrator's, but for a domain other than the path's. The row check
    // below shows that the refusal came before any change.
    EXPECT_EQ(request(as(SESSION_DOMAIN, other), "POST", "/rest/domain/pbx.example/macs",
                      "{\"mac\":\"000413aabbcc\",\"password\":false}")
                  .status,
              403);
    EXPECT_TRUE(row_exists(macs, phone));
    r = request(as(SESSION_DOMAIN, domain), "DELETE", "/rest/domain/pbx.example/macs");
    EXPECT_EQ(r.status, 404);
    // Takes the newest matching log entry, the one the DELETE just caused.
    EXPECT_EQ(logged("REST: Unsupported call").back().first, "REST: Unsupported call for domain admins");
}

} // namespace
