// Whom an account's calls and NOTIFYs reach, and what it may authenticate
// with, over rows made directly in the table.
#include "calls/presence/registration_contacts.h"

#include <gtest/gtest.h>

#include "calls/control/call_clock.h"
#include "calls/presence/presence_test_util.h"
#include "calls/presence/registrar.h"
#include "runtime/clock.h"

using namespace presence_test;

namespace {

int64_t mono_now = 5000000000000LL;
int64_t fake_mono() { return mono_now; }
uint64_t fake_wall() { return 1700000000000ULL; }

std::string ids(const resultset& set) { return to_std(resultset_to_string(set)); }

class Contacts : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        set_call_clocks(fake_wall, fake_mono);
        registrar_hooks = registrar_services{};
        device_index.clear();
        clear_table(fcmregs);
        clear_table(regidx);
        clear_table(macs);
        e101 = account("101", "extensions");
        e102 = account("102", "extensions");
    }
    void TearDown() override
    {
        registrar_hooks = registrar_services{};
        device_index.clear();
        set_call_clocks(nullptr, nullptr);
        PresenceTest::TearDown();
    }
    // A registration of the key; seconds left (negative: past its date).
    int reg_row(int key, const char* contact, const char* call_id, int seconds = 60,
                const char* event = "", int fuser = 0)
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(key), false, false);
        set(registrations, r, registrations_fuser, str_from_int(fuser ? fuser : key), false, false);
        set(registrations, r, registrations_event, S(event), false, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        set(registrations, r, registrations_callid, S(call_id), false, false);
        set(registrations, r, registrations_date,
            u64_to_hex(static_cast<uint64_t>(mono_now + seconds * 1000000000LL)), false, false);
        return r;
    }
    int token(int account, const char* value)
    {
        int t = create_row(fcmregs, false);
        set(fcmregs, t, fcmregs_token, S(value), false, false);
        set(fcmregs, t, fcmregs_user, str_from_int(account), false, false);
        return t;
    }
    int e101 = 0, e102 = 0;
};

TEST_F(Contacts, SetsOfAnAccount)
{
    int sip = reg_row(e101, "<sip:101@192.0.2.9>", "a");
    int wrtc = reg_row(e101, "<sip:x@h;transport=ws;wrtc=true>", "app-token");
    int expired = reg_row(e101, "<sip:101@192.0.2.10>", "b", -2);
    reg_row(e101, "<sip:101@192.0.2.11>", "s", 60, "dialog");
    int t_connected = token(e101, "app-token");
    int t_sleeping = token(e101, "other-token");
    contact_sets c = account_contacts(e101);
    EXPECT_EQ(ids(c.sip), "[" + std::to_string(sip) + "," + std::to_string(wrtc) + "]");
    EXPECT_EQ(ids(c.app), "[" + std::to_string(wrtc) + "]");
    EXPECT_EQ(ids(c.push), "[" + std::to_string(t_sleeping) + "]");
    EXPECT_EQ(ids(c.external), "[]");
    EXPECT_FALSE(row_exists(registrations, expired)) << "an expired row is deleted on the way";
    EXPECT_TRUE(row_exists(fcmregs, t_connected));
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find("app-token"), std::string::npos) << "no token in the log: " << line;

    setting(e101, "euse", "teams");
    EXPECT_EQ(ids(account_contacts(e101).external), "[" + std::to_string(e101) + "]");
}

TEST_F(Contacts, WebRtcRegistrationByCallId)
{
    reg_row(e101, "<sip:x@h;transport=ws;wrtc=true>", "wrtc-7");
    reg_row(e101, "<sip:a@h>;wrtc=true", "header-param");  // a header parameter, not the URI's
    reg_row(e101, "<sip:p@h;transport=ws;wrtc=false>", "push-only");
    reg_row(e101, "<sip:p@h;wrtc=true>,<sip:x@h>", "route-then-contact");
    EXPECT_TRUE(is_webrtc_registration(S("wrtc-7")));
    EXPECT_FALSE(is_webrtc_registration(S("header-param")));
    EXPECT_FALSE(is_webrtc_registration(S("push-only")));
    EXPECT_FALSE(is_webrtc_registration(S("route-then-contact")));
    EXPECT_FALSE(is_webrtc_registration(S("missing")));
    EXPECT_FALSE(is_webrtc_registration(S("")));
}

TEST_F(Contacts, ForwardedRegistrationsRingTheOtherPhones)
{
    int other_phone = reg_row(e102, "<sip:102@192.0.2.20>", "p102");
    int own_phone = reg_row(e101, "<sip:101@192.0.2.9>", "p101");
    int own_wrtc = reg_row(e101, "<sip:x@h;wrtc=true>", "w101");
    static const struct {
        const char* cfr;
        bool forwarded;
    } cases[] = { { "102", true }, { "999", false }, { "", false } };
    for (const auto& c : cases) {
        setting(e101, "cfr", c.cfr);
        contact_sets s = account_contacts(e101);
        std::string want = c.forwarded
                               ? "[" + std::to_string(other_phone) + "," + std::to_string(own_wrtc) + "]"
                               : "[" + std::to_string(own_phone) + "," + std::to_string(own_wrtc) + "]";
        EXPECT_EQ(ids(s.sip), want) << c.cfr;
        EXPECT_EQ(registration_target_account(e101), c.forwarded ? e102 : e101) << c.cfr;
    }
    setting(e101, "cfr", "102");
    EXPECT_EQ(find_extension_by_cfr(domain, S("102")), e101);
    EXPECT_EQ(find_extension_by_cfr(domain + 1, S("102")), 0);
}

TEST_F(Contacts, Subscriptions)
{
    int mwi = reg_row(e102, "<sip:101@h>", "m", 60, "message-summary", e101);
    int dlg = reg_row(e101, "<sip:102@h>", "d", 60, "dialog", e102);
    int key = reg_row(0, "<sip:102@h>", "k", 60, "dialog", e102);
    set(registrations, key, registrations_tuser, S("*55"), false, false);
    int idx = create_row(regidx, false);
    set(regidx, idx, regidx_user, str_from_int(e101), false, false);
    set(regidx, idx, regidx_reg, str_from_int(key), false, false);
    set(regidx, idx, regidx_event, S("dialog"), false, false);
    EXPECT_EQ(ids(account_subscriptions(e101, S("message-summary")).sip), "[" + std::to_string(mwi) + "]")
        << "found by its subscriber";
    EXPECT_EQ(ids(account_subscriptions(e101, S("dialog")).sip),
              "[" + std::to_string(dlg) + "," + std::to_string(key) + "]")
        << "found by its target, and through the index";
    EXPECT_EQ(ids(subscriptions_for_key(domain, S("*55"), S("dialog")).sip), "[" + std::to_string(key) + "]");
    EXPECT_EQ(ids(subscriptions_for_key(domain + 1, S("*55"), S("dialog")).sip), "[]");
}

TEST_F(Contacts, CredentialsAndDevices)
{
    setting(e101, "password", "sip-pw");
    setting(e101, "web_pass", "Web-Pass-1234");
    auto mac = [&](const char* adr, const char* pass, const std::string& users) {
        int m = create_row(macs, false);
        set(macs, m, macs_adr, S(adr), false, false);
        set(macs, m, macs_pass, S(pass), false, false);
        update_device_index(m, S(""), S(users));
        return m;
    };
    mac("001122334455", "dev1", std::to_string(e101));
    mac("00aabbccddee", "dev2", std::to_string(e102) + " " + std::to_string(e101));
    auto pairs = [&] {
        std::vector<str_pair> out;
        account_credentials(e101, S("101"), out);
        std::string text;
        for (const str_pair& p : out)
            text += to_std(p.first) + "=" + to_std(p.second) + " ";
        return text;
    };
    EXPECT_EQ(pairs(), "101=sip-pw 001122334455=dev1 00aabbccddee=dev2 ")
        << "the web password counts only when judged strong";
    registrar_hooks.password_is_strong = [](const str& p) { return string_length(p) >= 12; };
    EXPECT_EQ(pairs(), "101=sip-pw 101=Web-Pass-1234 001122334455=dev1 00aabbccddee=dev2 ");

    // WIRE_SET_PASSWORD per live row of the account.
    reg_row(e101, "<sip:101@h>", "live");
    reg_row(e101, "<sip:101@h2>", "gone", -5);
    registrar_hooks.password_is_strong = nullptr;
    update_registration_passwords(e101);
    recorder.drain();
    std::vector<std::string> sent;
    for (const messaging_test::posted& p : recorder.take_commands())
        if (p.code == 71)
            sent.push_back(messaging_test::describe(p));
    EXPECT_EQ(sent, std::vector<std::string>{ "71 64=live 153=101 95=sip-pw 153=001122334455 95=dev1 "
                                              "153=00aabbccddee 95=dev2" });
}

TEST_F(Contacts, DeviceIndex)
{
    update_device_index(7, S("12 13"), S("12 13"));
    update_device_index(8, S(""), S("12"));
    update_device_index(7, S("12 13"), S("13  14"));
    EXPECT_EQ(ids(device_index[12]), "[8]");
    EXPECT_EQ(ids(device_index[13]), "[7]");
    EXPECT_EQ(ids(device_index[14]), "[7]");
    update_device_index(8, S("12"), S(""));
    EXPECT_EQ(device_index.count(12), 0u) << "no empty entry stays";
    resultset none;
    account_devices(12, none);
    EXPECT_TRUE(resultset_empty(none));
}

TEST_F(Contacts, ClearAndAddressBookNames)
{
    reg_row(e101, "<sip:101@h>", "a");
    reg_row(e101, "<sip:101@h>", "s", 60, "dialog");
    int keep = reg_row(e102, "<sip:102@h>", "b");
    clear_account_registrations(e101);
    EXPECT_EQ(row_count(registrations), 1);
    EXPECT_TRUE(row_exists(registrations, keep));

    static const struct {
        const char *first, *name, *company, *shown;
    } names[] = { { "Ann", "Lee", "ACME", "Ann Lee" }, { "", "Lee", "ACME", "Lee" },
                  { "Ann", "", "", "Ann" }, { "", "", "ACME", "ACME" } };
    for (const auto& n : names) {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_first, S(n.first), false, false);
        set(adrbook, row, adrbook_name, S(n.name), false, false);
        set(adrbook, row, adrbook_company, S(n.company), false, false);
        EXPECT_EQ(to_std(adrbook_entry_name(row)), n.shown);
    }
}

} // namespace
