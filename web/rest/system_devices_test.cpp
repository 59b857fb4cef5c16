// The phones seen on the network and their assignment, the address for
// devices, and the three syncrpc resources, through the dispatcher with
// the provisioning and script services recorded.
#include <gtest/gtest.h>

#include <regex>

#include "calls/presence/registration_contacts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "store/domain_archive_hooks.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

// The phones the stubbed discovery hook reports. Being static, the list survives a test, so SetUp
// fills it anew and TearDown empties it.
std::vector<discovered_phone>& seen()
{
    static std::vector<discovered_phone> phones;
    return phones;
}

discovered_phone phone(const std::string& mac_hex, const char* ip, const char* vendor)
{
    discovered_phone p;
    // Two hex digits make one byte: "000413aabbcc" becomes the six bytes 00 04 13 AA BB CC. The
    // bound i + 1 leaves out an odd last digit instead of reading half a pair.
    for (size_t i = 0; i + 1 < mac_hex.size(); i += 2)
        append_char(p.mac, static_cast<char>(std::stoi(mac_hex.substr(i, 2), nullptr, 16)));
    p.ip = str_from_cstr(ip);
    p.hostname = str_from_cstr("desk");
    // The quotes inside the text make the list test cover JSON escaping.
    p.vendor_class = str_from_cstr("vci \"x\"");
    p.vendor = str_from_cstr(vendor);
    p.model = str_from_cstr("T4");
    p.version = str_from_cstr("1.2");
    return p;
}

// Replaces the outside services with stubs that append one line per call to services().calls, so a
// test can compare which hooks ran, with what arguments and in what order.
class SystemDevices : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // Kept so that TearDown can put the hook back; otherwise later tests in the same process
        // would still call this stub.
        saved_rps = domain_archive_hooks.rps_update_macs;
        domain_archive_hooks.rps_update_macs = [](int d, const str& mac, int add) {
            services().calls.push_back("rps " + std::to_string(d) + " " + to_std(mac) + " " + std::to_string(add));
        };
        // Reads seen() at each call, so a test may change the phones after SetUp.
        web_service_hooks.discovered_phones = [] { return seen(); };
        web_service_hooks.rps_reset_all = [] { services().calls.push_back("reset"); };
        web_service_hooks.rps_add_domain_devices = [](int d) {
            services().calls.push_back("domain " + std::to_string(d));
        };
        web_service_hooks.rps_add_account_devices = [](int d, int a) {
            services().calls.push_back("account " + std::to_string(d) + " " + std::to_string(a));
        };
        web_service_hooks.acme_refresh_domain = [](int d) { services().calls.push_back("acme " + std::to_string(d)); };
        // The index is shared by the whole process, so entries left from another test must go
        // before accounts are counted in it.
        device_index.clear();
        e200 = account("200");
        other = add_domain("b.example");
        // One phone per case of the list: an IPv4 address, an IPv6 address that needs brackets,
        // and an empty vendor that must not be listed.
        seen() = { phone("000413aabbcc", "10.0.0.7", "Acme"), phone("000413000002", "fe80::1", "Beta"),
                   phone("000413000003", "10.0.0.9", "") };
    }
    void TearDown() override
    {
        domain_archive_hooks.rps_update_macs = saved_rps;
        device_index.clear();
        seen().clear();
        RestTest::TearDown();
    }
    // Gives a client with a session of the wanted level. Domain 0 serves the administrator calls;
    // domain-level tests pass a real one.
    connection& as(int level, int in_domain = 0)
    {
        connection& c = client();
        session(c, level, in_domain);
        return c;
    }
    rest_reply admin(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return request(as(SESSION_ADMINISTRATOR), method, path, body);
    }
    // Compares the stored text exactly, unlike the phone list, so a row is found only under the
    // spelling the request sent.
    std::vector<int> rows_of(const char* mac)
    {
        std::vector<int> out;
        for (int r = first(macs); r != 0; r = next_row(macs, r))
            if (to_std(get(macs, r, macs_adr)) == mac)
                out.push_back(r);
        return out;
    }

    // The account id of extension 200 in the main domain, and a second domain for the scope
    // checks.
    int e200 = 0, other = 0;
    void (*saved_rps)(int, const str&, int) = nullptr;
};

TEST_F(SystemDevices, ListShowsVendorsPhonesWithTheirAccounts)
{
    // Stored with colons and in lower case: still the listed phone's row.
    int row = create_row(macs, false);
    set(macs, row, macs_adr, str_from_cstr("00:04:13:aa:bb:cc"), false, false);
    set(macs, row, macs_user, from_std(std::to_string(e200)), false, false);
    rest_reply r = admin("GET", "/rest/system/prov_phones");
    ASSERT_EQ(r.status, 200);
    // The lower-case row with colons is matched to the upper-case MAC, the IPv6 address gets
    // brackets, the quotes are escaped, and the third phone is missing because its vendor is
    // empty.
    EXPECT_EQ(r.body,
              "[{\"vendor\":\"Acme\",\"model\":\"T4\",\"version\":\"1.2\",\"mac\":\"000413AABBCC\",\"ip\":\"10.0.0.7\","
              "\"hostname\":\"desk\",\"vci\":\"vci \\\"x\\\"\",\"assigned\":[\"200@pbx.example\"],"
              "\"provisional\":false},"
              "{\"vendor\":\"Beta\",\"model\":\"T4\",\"version\":\"1.2\",\"mac\":\"000413000002\",\"ip\":\"[fe80::1]\","
              "\"hostname\":\"desk\",\"vci\":\"vci \\\"x\\\"\",\"assigned\":[],\"provisional\":false}]");
    // With no discovery hook the resource still answers, with an empty list.
    web_service_hooks.discovered_phones = nullptr;
    EXPECT_EQ(admin("GET", "/rest/system/prov_phones").body, "[]");
}

TEST_F(SystemDevices, AssignmentReplacesTheRowAndKeepsItsPassword)
{
    int old_row = create_row(macs, false);
    set(macs, old_row, macs_adr, str_from_cstr("000413AABBCC"), false, false);
    set(macs, old_row, macs_pass, str_from_cstr("kept-pass"), false, false);
    set(macs, old_row, macs_user, str_from_cstr("77"), false, false);
    // Enters account 77 in the index by hand, as an assignment would, so that its absence later
    // shows the removal worked.
    update_device_index(old_row, str(), str_from_cstr("77"));
    // The value 0 sends the assignment through its fallback of 10 minutes.
    ctrl_write_registry(SETTING_PNP_DURATION, str_from_cstr("0"), false);
    rest_reply r = admin("POST", "/rest/system/prov_phones",
                         "{\"mac\":\"000413AABBCC\",\"pin\":\"12\",\"domain\":\"pbx.example\",\"extension\":\"200\","
                         "\"vendor\":\"Acme\",\"model\":\"T4\",\"version\":\"9\",\"other\":1}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "true");
    std::vector<int> rows = rows_of("000413AABBCC");
    // ASSERT, not EXPECT: rows[0] is read next and must exist.
    ASSERT_EQ(rows.size(), 1u);
    // A different id shows that the row was replaced, not edited in place.
    EXPECT_NE(rows[0], old_row);
    int row = rows[0];
    // The password comes from the deleted row, while pin, user, domain and version come from the
    // request.
    EXPECT_EQ(to_std(get(macs, row, macs_pass)), "kept-pass");
    EXPECT_EQ(to_std(get(macs, row, macs_macpin)), "12");
    EXPECT_EQ(to_std(get(macs, row, macs_user)), std::to_string(e200));
    EXPECT_EQ(to_std(get(macs, row, macs_domain)), std::to_string(domain));
    EXPECT_EQ(to_std(get(macs, row, macs_version)), "9");
    EXPECT_EQ(device_index.count(77), 0u) << "the old row's account left the index";
    // Exactly one announcement, with the MAC spelled as it was sent.
    EXPECT_EQ(services().calls, (std::vector<std::string>{ "rps " + std::to_string(domain) + " 000413AABBCC 1" }));
    // A new MAC, as sent (lower case): a fresh 16-character password.
    services().calls.clear();
    admin("PUT", "/rest/system/prov_phones",
          "{\"mac\":\"00:04:13:00:00:02\",\"domain\":\"pbx.example\",\"extension\":\"200\"}");
    rows = rows_of("00:04:13:00:00:02");
    ASSERT_EQ(rows.size(), 1u);
    // No old row supplied a password, so this one was drawn: 16 lower-case letters or digits.
    EXPECT_TRUE(std::regex_match(to_std(get(macs, rows[0], macs_pass)), std::regex("[0-9a-z]{16}")));
}

TEST_F(SystemDevices, AssignmentWithoutAccountOrMacChangesNothing)
{
    // Rows are counted before and after, so the test does not depend on the table being empty at
    // the start.
    int before = 0;
    for (int r = first(macs); r != 0; r = next_row(macs, r))
        before++;
    // An empty MAC, an extension the domain does not have, and a body that yields no members at
    // all. Each one ends at the early return.
    for (const char* body : { "{\"mac\":\"\",\"domain\":\"pbx.example\",\"extension\":\"200\"}",
                              "{\"mac\":\"000413AABBCC\",\"domain\":\"pbx.example\",\"extension\":\"555\"}",
                              "not json" }) {
        SCOPED_TRACE(body);
        rest_reply r = admin("POST", "/rest/system/prov_phones", body);
        // The answer is the same as for a real assignment, so only the row count and the recorded
        // calls can show that nothing happened.
        EXPECT_EQ(r.body, "true");
    }
    int after = 0;
    for (int r = first(macs); r != 0; r = next_row(macs, r))
        after++;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(services().calls.empty());
}

TEST_F(SystemDevices, AddressAndPortForDevices)
{
    // One setting for each outcome of the port search: empty gives 0, a leading "x" is passed over
    // for 8443, and a plain number is taken as it is.
    ctrl_write_registry(SETTING_IP_TFTP_PORT, str(), false);
    ctrl_write_registry(SETTING_IP_HTTPS_PORT, str_from_cstr("x 8443 9443"), false);
    ctrl_write_registry(SETTING_IP_HTTP_PORT, str_from_cstr("8080"), false);
    // The third path names no scheme and must therefore get the HTTP port, 8080.
    const struct {
        const char* path;
        const char* body;
    } rows[] = {
        { "/rest/system/getip/127.0.0.1/tftp", "{\"ip\":\"127.0.0.1\",\"port\":0}" },
        { "/rest/system/getip/127.0.0.1/https", "{\"ip\":\"127.0.0.1\",\"port\":8443}" },
        { "/rest/system/getip/127.0.0.1", "{\"ip\":\"127.0.0.1\",\"port\":8080}" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        rest_reply r = admin("GET", row.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, row.body);
    }
    // No IPv4 destination: the public route's address, whatever it is here.
    for (const char* path : { "/rest/system/getip", "/rest/system/getip/fe80::1/http" }) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::regex_match(admin("GET", path).body,
                                     std::regex("\\{\"ip\":\"[0-9.\\[\\]a-f:]+\",\"port\":8080\\}")));
    }
    // A write gets the empty object, even with an address and scheme in the path.
    EXPECT_EQ(admin("POST", "/rest/system/getip/1.2.3.4/tftp", "{}").body, "{}");
}

TEST_F(SystemDevices, SyncResourcesCallTheScriptAtTheirScope)
{
    // An account in the second domain, out of reach for a session of the first.
    int foreign = account("300", "extensions", other);
    admin("POST", "/rest/system/syncrpc");
    admin("POST", "/rest/domain/pbx.example/syncrpc");
    // A domain session is enough here because the user belongs to that domain.
    request(as(SESSION_DOMAIN, domain), "POST", "/rest/user/200@pbx.example/syncrpc");
    // Three requests leave four entries, since the domain resource calls two hooks, devices first
    // and then the refresh.
    EXPECT_EQ(services().calls,
              (std::vector<std::string>{ "reset", "domain " + std::to_string(domain), "acme " + std::to_string(domain),
                                         "account " + std::to_string(domain) + " " + std::to_string(e200) }));
    // Emptied so that the final check covers only the refused requests.
    services().calls.clear();
    // Rights first, then the method.
    const struct {
        int level;
        const char* method;
        const char* path;
        int status;
    } rows[] = {
        { SESSION_DOMAIN, "POST", "/rest/system/syncrpc", 403 },
        { SESSION_DOMAIN, "POST", "/rest/domain/b.example/syncrpc", 403 },
        { SESSION_DOMAIN, "POST", "/rest/user/300@b.example/syncrpc", 403 },
        { SESSION_ADMINISTRATOR, "GET", "/rest/system/syncrpc", 404 },
        { SESSION_ADMINISTRATOR, "GET", "/rest/domain/b.example/syncrpc", 404 },
        { SESSION_DOMAIN, "GET", "/rest/user/200@pbx.example/syncrpc", 404 },
        { SESSION_DOMAIN, "GET", "/rest/system/prov_phones", 403 },
        { SESSION_DOMAIN, "GET", "/rest/system/getip", 403 },
        { SESSION_ADMINISTRATOR, "DELETE", "/rest/system/prov_phones", 404 },
    };
    // Each session belongs to the first domain. Rows with 403 fail on rights although their method
    // is supported; rows with 404 have the rights but use a method the resource does not take.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(request(as(row.level, domain), row.method, row.path).status, row.status);
    }
    // A refused request must stop before its hook, whichever check turned it away.
    EXPECT_TRUE(services().calls.empty());
    (void)foreign;
}

} // namespace
