// Phones registering by MAC without an account, through the registrar's
// WIRE_REGISTRATION_REQUEST and WIRE_REGISTRATION_UPDATE handlers, on a
// virtual clock.
#include "calls/presence/unprovisioned_devices.h"

#include <gtest/gtest.h>

#include "calls/control/call_clock.h"
#include "calls/messaging/registration_messages.h"
#include "calls/presence/presence_test_util.h"
#include "calls/presence/registrar.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/setting_names.h"
#include "net/access_list.h"

using namespace presence_test;
using messaging_test::value_of;

namespace {

int64_t mono_now = 1000000000000LL;
uint64_t wall_now = 1700000000000ULL;
int64_t fake_mono() { return mono_now; }
uint64_t fake_wall() { return wall_now; }

const std::string source_a = std::string("\xc0\x00\x02\x09", 4); // 192.0.2.9

struct reg {
    std::string user = "0004f2a1b2c3";
    std::string call_id = "d1";
    std::string event;
    std::string user_agent = "Desk/2.1";
};

class UnprovisionedDevices : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        set_call_clocks(fake_wall, fake_mono);
        saved_clock = ctrl_timer_queue.clock;
        ctrl_timer_queue.clock = fake_mono;
        acl_clear();
        unprovisioned_devices.clear();
        registrar_hooks = registrar_services{};
        registrar_hooks.unprovisioned_device_register = unprovisioned_device_register;
        registrar_hooks.unprovisioned_device_refresh = unprovisioned_device_refresh;
        registrar_hooks.device_known = [](const str& mac) {
            return equals(mac, hex_decode(str_from_cstr("0004f2a1b2c3")));
        };
        ctrl_write_registry(SETTING_MIN_EXPIRES, S("60"), false);
    }
    void TearDown() override
    {
        unprovisioned_devices.clear();
        registrar_hooks = registrar_services{};
        ctrl_timer_queue.clock = saved_clock;
        set_call_clocks(nullptr, nullptr);
        acl_clear();
        PresenceTest::TearDown();
    }
    // WIRE_REGISTER_RESPONSE as "code reason expires", and the NOTIFY events
    // (53).
    std::string send(const reg& r)
    {
        std::string from = "<sip:" + r.user + "@pbx.example>;tag=f";
        messaging_test::fields f = { { 132, "udp:1" },       { 49, r.event },
                                     { 57, from },           { 144, from },
                                     { 19, r.call_id },      { 36, "3" },
                                     { 50, "3600" },         { 34, "<sip:x@192.0.2.9:5062>" },
                                     { 4, source_a },        { 101, "5062" },
                                     { 145, "udp" },         { 154, r.user_agent } };
        on_register_message(value_of(f));
        return drain();
    }
    std::string drain()
    {
        recorder.drain();
        std::string out;
        for (const messaging_test::posted& p : recorder.take_commands()) {
            std::string code, reason, expires, event, call_id;
            for (const auto& [c, value] : p.values) {
                if (c == 26) code = value;
                if (c == 51) reason = value;
                if (c == 50) expires = value;
                if (c == 49) event = value;
                if (c == 19) call_id = value;
            }
            if (p.code == 45)
                out += (out.empty() ? "" : "; ") + code + " " + reason + " " + expires;
            else if (p.code == 53)
                out += (out.empty() ? "" : "; ") + std::string("NOTIFY ") + call_id + " " + event;
        }
        return out;
    }
    int acl()
    {
        socket_address a;
        a.address = from_std(source_a);
        a.port = 5062;
        return acl_lookup(a, ACL_TRANSPORT_UDP);
    }
    int macs_row(const char* check_sync)
    {
        int row = create_row(macs, false);
        set(macs, row, macs_adr, S("0004f2a1b2c3"), false, false);
        set(macs, row, macs_check_sync, S(check_sync), false, false);
        return row;
    }
    void advance_s(int64_t s) { recorder.advance(mono_now, s * 1000); }
    int64_t (*saved_clock)() = nullptr;
};

} // namespace

TEST_F(UnprovisionedDevices, DiscoveredMacRegistersWithoutRow)
{
    EXPECT_EQ(send(reg{}), "200 Ok 60");
    EXPECT_EQ(row_count(registrations), 0);
    EXPECT_TRUE(unprovisioned_device_known(S("0004f2a1b2c3")));
    EXPECT_EQ(to_std(unprovisioned_devices[S("0004f2a1b2c3")].address), "192.0.2.9");
    EXPECT_EQ(to_std(unprovisioned_devices[S("0004f2a1b2c3")].user_agent), "Desk/2.1");
    EXPECT_EQ(acl(), 1);
    // not for subscriptions, other MACs, or users that are no MAC
    reg sub;
    sub.event = "dialog";
    EXPECT_EQ(send(sub), "404 Not Found 0");
    for (const char* user : { "0004f2a1b2c4", "0004f2a1b2c", "0004f2a1b2c3x", "zz04f2a1b2c3" }) {
        reg other;
        other.user = user;
        EXPECT_EQ(send(other), "404 Not Found 0") << user;
        EXPECT_FALSE(unprovisioned_device_known(S(user))) << user;
    }
    registrar_hooks.device_known = nullptr; // no discovery: nothing is known
    EXPECT_EQ(send(reg{}), "404 Not Found 0");
}

TEST_F(UnprovisionedDevices, MacsRowAsksForOneResync)
{
    int row = macs_row("false");
    EXPECT_EQ(send(reg{}), "200 Ok 60; NOTIFY d1 check-sync");
    EXPECT_EQ(to_std(get(macs, row, macs_check_sync)), "true");
    EXPECT_EQ(send(reg{}), "200 Ok 60");
    set(macs, row, macs_check_sync, S("false"), false, false);
    registrar_hooks.js_check_sync = [](const str& ua, bool) {
        return str_from_cstr(equals_cstr(ua, "Desk/2.1") ? "check-sync;reboot=false" : "");
    };
    // a refresh of the registration's Call-ID has no row either
    EXPECT_EQ(registration_request_update(S("d1"), 4, S("3600"), str()), 0);
    EXPECT_EQ(drain(), "NOTIFY d1 check-sync;reboot=false");
    EXPECT_EQ(to_std(get(macs, row, macs_check_sync)), "true");
    EXPECT_TRUE(check_sync_unprovisioned_device(S("0004f2a1b2c3")));
    EXPECT_EQ(drain(), "NOTIFY d1 check-sync;reboot=false");
    EXPECT_FALSE(check_sync_unprovisioned_device(S("0004f2a1b2c4")));
    EXPECT_EQ(drain(), "");
}

TEST_F(UnprovisionedDevices, ForgottenAfterLifetimeAndGrace)
{
    EXPECT_EQ(send(reg{}), "200 Ok 60");
    advance_s(69);
    EXPECT_TRUE(unprovisioned_device_known(S("0004f2a1b2c3")));
    // a refresh keeps it for another lifetime + 10 s
    registration_request_update(S("d1"), 4, S("3600"), str());
    advance_s(69);
    EXPECT_TRUE(unprovisioned_device_known(S("0004f2a1b2c3")));
    advance_s(2);
    EXPECT_FALSE(unprovisioned_device_known(S("0004f2a1b2c3")));
    EXPECT_FALSE(check_sync_unprovisioned_device(S("0004f2a1b2c3")));
    EXPECT_EQ(acl(), 0) << "the opening goes with the entry";
}

TEST_F(UnprovisionedDevices, ZeroMinExpires)
{
    ctrl_write_registry(SETTING_MIN_EXPIRES, S("0"), false);
    EXPECT_EQ(send(reg{}), "200 Ok 0");
    EXPECT_EQ(acl(), 0);
    advance_s(9);
    EXPECT_TRUE(unprovisioned_device_known(S("0004f2a1b2c3")));
    advance_s(2);
    EXPECT_FALSE(unprovisioned_device_known(S("0004f2a1b2c3")));
}
