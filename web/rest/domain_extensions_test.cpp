// The extension list: member order and presence, the weak-secret warnings
// under each password policy, the plug-and-play seconds on the control
// side's clock, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "calls/presence/registration_contacts.h"
#include "core/setting_names.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Runs the extension list resource through the REST dispatcher and compares the JSON as text, so
// the order of members and the absence of optional ones count as much as their values. The tests
// write accounts, registrations and settings straight into the tables, then read the list as an
// administrator of the domain. An account and its extension are separate rows, so the fixture
// finds the extension row through the account before it writes a column. Time comes from the fake
// clock, which lets the remaining seconds be compared exactly.
class DomainExtensions : public rest_test::RestTest {
protected:
    int row_of(int account) { return to_int(get(users, account, users_id)); }
    void ext(int account, table_column& column, const char* value)
    {
        set(extensions, row_of(account), column, str_from_cstr(value), false, false);
    }
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    std::string list() { return request(admin(), "GET", "/rest/domain/pbx.example/extensions").body; }
    // The tick as the row holds it: its 8 bytes in memory order, in hex.
    static std::string tick_text(int64_t tick)
    {
        uint8_t bytes[8];
        // The copy keeps the machine's own byte order: on a little-endian machine the tick 1
        // becomes 0100000000000000. The result is sixteen digits long, with the high half of each
        // byte first.
        std::memcpy(bytes, &tick, 8);
        std::string out;
        static const char digits[] = "0123456789abcdef";
        for (uint8_t b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }
};

TEST_F(DomainExtensions, MembersInOrderWithTheOptionalOnes)
{
    // Without accounts the answer is still an array, not an empty body.
    EXPECT_EQ(list(), "[]");
    int plain = account("100");
    ext(plain, extensions_password, "Secret-Sip-Pass-1");
    ext(plain, extensions_web_pass, "Secret-Web-Pass-1");
    int hotel = account("101");
    ext(hotel, extensions_euse, "hotel");
    ext(hotel, extensions_password, "Secret-Sip-Pass-1");
    ext(hotel, extensions_web_pass, "Secret-Web-Pass-1");
    int cell = create_row(cells, false);
    set(cells, cell, cells_user, str_from_int(hotel), false, false);
    set(cells, cell, cells_number, str_from_cstr("+4917"), false, false);
    int mac = device("001122334455", hotel, "x");
    // The device row is followed by an index update for the hotel account. The MAC is then
    // expected under 101, while 100 keeps an empty list.
    update_device_index(mac, empty_str, str_from_int(hotel));
    int r1 = create_row(registrations, false);
    set(registrations, r1, registrations_tuser, str_from_int(hotel), false, false);
    // Same account again, but for the presence event. The list is expected to say "regs":1, so
    // this registration must not be counted.
    int r2 = create_row(registrations, false);
    set(registrations, r2, registrations_tuser, str_from_int(hotel), false, false);
    set(registrations, r2, registrations_event, str_from_cstr("presence"), false, false);
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_name, str_from_cstr("Night"), false, false);
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
    // This plan has no name and is the domain's default. Extension 101 uses it and shows its
    // number in "dial_plan" but has no "dialplan" member, whereas 100 shows "Night".
    int default_plan = create_row(dial_plan, false);
    set(dial_plan, default_plan, dial_plan_domain, str_from_int(domain), false, false);
    set(domains, domain, domains_default_dialplan, str_from_int(default_plan), false, false);
    set(users, plain, users_dial_plan, str_from_int(plan), false, false);
    // Calls take the plan from the extension's own row.
    ext(plain, extensions_dial_plan, std::to_string(plan).c_str());
    set(users, hotel, users_dial_plan, str_from_int(default_plan), false, false);
    ext(hotel, extensions_dnd, "true");
    // The whole text is fixed, so a new, moved or dropped member fails here. The two passwords set
    // above must not turn up, and as they are strong no "secure_" member follows "vm".
    std::string want =
        "[{\"id\":" + std::to_string(plain) +
        ",\"name\":\"100\",\"first_name\":\"\",\"display_name\":\"\",\"mb_enable\":\"\",\"fax\":\"\","
        "\"email_address\":\"\",\"tz\":\"\",\"pcap\":\"\",\"alias\":[\"100\"],\"cells\":[],\"macs\":[],\"credit\":\"\","
        "\"acdani\":\"\",\"ani\":\"\",\"epid\":\"\",\"dial_plan\":\"" + std::to_string(plan) +
        "\",\"icon\":false,\"disabled\":\"\",\"pnp\":0,\"position\":\"\",\"department\":\"\",\"building\":\"\","
        "\"euse\":\"\",\"dialplan\":\"Night\",\"regs\":0,\"dnd\":false,\"cfa\":\"\",\"last\":\"\",\"vm\":\"\"},"
        "{\"id\":" + std::to_string(hotel) +
        ",\"name\":\"101\",\"first_name\":\"\",\"display_name\":\"\",\"mb_enable\":\"\",\"fax\":\"\","
        "\"email_address\":\"\",\"tz\":\"\",\"pcap\":\"\",\"alias\":[\"101\"],\"cells\":[\"+4917\"],"
        "\"macs\":[\"001122334455\"],\"credit\":\"\",\"acdani\":\"\",\"ani\":\"\",\"epid\":\"\",\"dial_plan\":\"" +
        std::to_string(default_plan) +
        "\",\"icon\":false,\"disabled\":\"\",\"pnp\":0,\"position\":\"\",\"department\":\"\",\"building\":\"\","
        "\"euse\":\"hotel\",\"checkedin\":\"\",\"accesslevel\":\"\",\"regs\":1,\"dnd\":true,"
        "\"cfa\":\"\",\"last\":\"\",\"vm\":\"\"}]";
    EXPECT_EQ(list(), want);
    // The match on the value is case sensitive: "Hotel" is not "hotel", so the only extension that
    // had "checkedin" loses it.
    ext(hotel, extensions_euse, "Hotel");
    EXPECT_EQ(list().find("checkedin"), std::string::npos);
}

TEST_F(DomainExtensions, WeakSecretsUnderEachPolicy)
{
    int a = account("100");
    // Medium takes the PIN 1357 but not the run 1234 or the repeated 1111; high refuses 1357 as
    // well and takes the six digits 135792. An empty PIN draws no warning, an empty SIP password
    // does.
    static const struct {
        const char* policy;
        const char* sip;
        const char* web;
        const char* pin;
        const char* warnings;
    } rows[] = {
        { "", "", "", "1111", "" },
        { "medium", "", "Secret-Web-Pass-1", "", ",\"secure_sip_pass\":false" },
        { "medium", "Secret-Sip-Pass-1", "short", "1357", ",\"secure_web_pass\":false" },
        { "medium", "Secret-Sip-Pass-1", "Secret-Web-Pass-1", "1234", ",\"secure_pin\":false" },
        { "medium", "Secret-Sip-Pass-1", "Secret-Web-Pass-1", "1111", ",\"secure_pin\":false" },
        { "high", "Secret-Sip-Pass-1", "Secret-Web-Pass-1", "1357", ",\"secure_pin\":false" },
        { "high", "Secret-Sip-Pass-1", "Secret-Web-Pass-1", "135792", "" },
        { "high", "medium-pass-12", "Secret-Web-Pass-1", "", ",\"secure_sip_pass\":false" },
        { "high", "zq", "wv", "1", ",\"secure_sip_pass\":false,\"secure_web_pass\":false,\"secure_pin\":false" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.sip + " " + r.web + " " + r.pin);
        // One account serves all rows, so the policy and the three secrets are written anew on
        // each pass; one left out would carry over from the row before.
        ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr(r.policy));
        ext(a, extensions_password, r.sip);
        ext(a, extensions_web_pass, r.web);
        ext(a, extensions_mb_pin, r.pin);
        std::string body = list();
        // "vm" is the last fixed member and its text is seven characters long. What follows it
        // must be exactly the warnings and the closing "}]", which also proves their order.
        size_t at = body.find("\"vm\":\"\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(body.substr(at + 7), std::string(r.warnings) + "}]");
        // An empty string is found in any text, so a control character that the list does not
        // contain is searched instead. A password added to the table must not be part of a member
        // name: "id" would be found.
        EXPECT_EQ(body.find(r.sip[0] != 0 ? r.sip : "\x01"), std::string::npos) << "a secret is shown";
    }
}

TEST_F(DomainExtensions, PlugAndPlaySecondsLeft)
{
    int a = account("100");
    // Ticks count nanoseconds and the seconds are rounded to the nearest: 90.4 s left gives 90,
    // 90.6 s gives 91. A window in the past gives 0, not a negative number. The two bad texts fail
    // differently: one has sixteen characters that are not hex, the other is hex but too short.
    static const struct {
        std::string window;
        int seconds;
    } rows[] = {
        { tick_text(web_test::fake_now() + 90400000000LL), 90 },
        { tick_text(web_test::fake_now() + 90600000000LL), 91 },
        { tick_text(web_test::fake_now() - 5000000000LL), 0 },
        { tick_text(web_test::fake_now()), 0 },
        { "", 0 },
        { "not-a-tick-text!", 0 },
        { "00ff", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.window);
        ext(a, extensions_pnp_open, r.window.c_str());
        // The comma after the number is part of the search, otherwise an expected 9 would also
        // match 90.
        EXPECT_NE(list().find(",\"pnp\":" + std::to_string(r.seconds) + ","), std::string::npos);
    }
}

TEST_F(DomainExtensions, OnlyAdministratorsAndOnlyGet)
{
    int user = account("100");
    connection& own = client();
    session(own, SESSION_USER, domain, user);
    // The right is checked before the method: a user's POST ends in 403 and leaves no line about
    // an unsupported call.
    EXPECT_EQ(request(own, "POST", "/rest/domain/pbx.example/extensions").status, 403);
    EXPECT_TRUE(logged("REST: Unsupported call").empty());
    rest_reply r = request(admin(), "POST", "/rest/domain/pbx.example/extensions");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

} // namespace
