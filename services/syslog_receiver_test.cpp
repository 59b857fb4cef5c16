// The syslog receiver's priority parsing, buffers and JSON.
#include "services/syslog_receiver.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Drives the receiver through its public functions and checks the two maps and the JSON text it
// leaves behind. Each test starts with empty maps and one parsed IPv4 address; most then enable a
// device, feed packets and compare the buffers through a compact text form. The last test fills
// the registrations table instead and checks which addresses a settings write enables. Reception
// times are left out of the text form because they come from the clock.
class SyslogReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        init_setting_defaults();
        syslog_reset();
        phone = parse_ip_address(S("192.0.2.10"));
    }
    void TearDown() override
    {
        syslog_reset();
        // The setting may outlive a test, so the values BufferBound writes are replaced by 100
        // here.
        ctrl_write_registry(SETTING_SYSLOG_MAX_SIZE, S("100"), false);
    }
    // The buffer's fields without the time.
    static std::string entries(int account)
    {
        std::string out;
        auto it = syslog_buffers.find(account);
        // "none" tells a missing buffer from one without entries, which would give an empty
        // string.
        if (it == syslog_buffers.end())
            return "none";
        for (const syslog_entry& e : it->second)
            out += std::to_string(e.facility) + "." + std::to_string(e.level) + "=" + to_std(e.msg) + ";";
        return out;
    }
    str phone;
};

} // namespace

TEST_F(SyslogReceiver, PriorityPrefixForms)
{
    // The upper limit lies between 191, facility 23, and 192, facility 24. "<1a>x" has its '>' in
    // place but fails the digit check, and "<1234>x" has no '>' within three digits.
    static const struct {
        const char* packet;
        const char* want; // "" when dropped
    } rows[] = {
        { "<14>hello", "1.6=hello;" },
        { "<0>x", "0.0=x;" },
        { "<191>x", "23.7=x;" },
        { "<7>a b\n", "0.7=a b\n;" },
        { "<134>1 2026-03-14T10:00:00Z phone app - - - up", "16.6=1 2026-03-14T10:00:00Z phone app - - - up;" },
        { "<192>x", "" },
        { "<999>x", "" },
        { "<14>", "" },
        { "<1>", "" },
        { "<1234>x", "" },
        { "14>x", "" },
        { "<a>x", "" },
        { "<1a>x", "" },
        { "<>x", "" },
        { "", "" },
    };
    syslog_enable_device(7, phone);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.packet);
        // Only the buffers are cleared; the device stays enabled, so a missing buffer afterwards
        // means this row's packet was dropped.
        syslog_buffers.clear();
        syslog_receive(phone, S(r.packet));
        EXPECT_EQ(entries(7), *r.want ? r.want : "none");
    }
}

TEST_F(SyslogReceiver, OnlyEnabledAddressesAndEveryAccountOfThem)
{
    str other = parse_ip_address(S("2001:db8::1"));
    syslog_enable_device(0, phone); // account 0 is no account
    syslog_receive(phone, S("<14>dropped"));
    EXPECT_TRUE(syslog_buffers.empty());
    EXPECT_TRUE(syslog_devices.empty());
    syslog_enable_device(3, phone);
    syslog_enable_device(2, phone);
    syslog_enable_device(4, other);
    // This text is 14 bytes long, neither 4 nor 16, so account 5 is not entered.
    syslog_enable_device(5, S("not an address"));
    syslog_receive(phone, S("<14>both"));
    syslog_receive(other, S("<14>six"));
    EXPECT_EQ(entries(2), "1.6=both;");
    EXPECT_EQ(entries(3), "1.6=both;");
    EXPECT_EQ(entries(4), "1.6=six;");
    EXPECT_EQ(entries(5), "none");

    syslog_disable_device(2, phone);
    syslog_disable_device(3, phone);
    EXPECT_EQ(syslog_devices.count(phone), 0u) << "the last account took the address with it";
    syslog_receive(phone, S("<14>after"));
    EXPECT_EQ(entries(2), "1.6=both;") << "the buffer stays";
    EXPECT_NE(to_std(syslog_json(2)).find("\"msg\":\"both\""), std::string::npos);
}

TEST_F(SyslogReceiver, BufferBound)
{
    // kept is one above the effective bound, because the trim runs before the append; "-5", "abc"
    // and "" fall back to 100 and so keep 101.
    static const struct {
        const char* setting;
        size_t kept;
    } rows[] = { { "2", 3 }, { "0", 1 }, { "-5", 101 }, { "abc", 101 }, { "", 101 }, { " 4 ", 5 } };
    syslog_enable_device(9, phone);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        syslog_buffers.clear();
        ctrl_write_registry(SETTING_SYSLOG_MAX_SIZE, S(r.setting), false);
        // 150 lines exceed the largest kept count, 101, so every row reaches its limit. With 3
        // kept, the oldest left is m147.
        for (int i = 0; i < 150; i++)
            syslog_receive(phone, from_std("<14>m" + std::to_string(i)));
        auto& buffer = syslog_buffers[9];
        ASSERT_EQ(buffer.size(), r.kept);
        EXPECT_EQ(to_std(buffer.back().msg), "m149");
        EXPECT_EQ(to_std(buffer.front().msg), "m" + std::to_string(150 - r.kept)) << "the newest are kept, oldest first";
    }
}

TEST_F(SyslogReceiver, Json)
{
    EXPECT_EQ(to_std(syslog_json(42)), "[]");
    // Entries are put in directly so that their times are fixed. The initialiser order is
    // facility, level, time, msg, while the JSON gives time first and level before facility.
    syslog_buffers[42].push_back({ 1, 6, 1773482400500ULL, S("say \"hi\"\n") });
    syslog_buffers[42].push_back({ 23, 7, 1773482401000ULL, S("x") });
    EXPECT_EQ(to_std(syslog_json(42)),
              "[{\"time\":1773482400500,\"level\":6,\"facility\":1,\"msg\":\"say \\\"hi\\\"\\n\"},"
              "{\"time\":1773482401000,\"level\":7,\"facility\":23,\"msg\":\"x\"}]");
    for (int c : { int('0'), int('9'), int('5') })
        EXPECT_TRUE(is_ascii_digit(static_cast<uint8_t>(c)));
    // '/' and ':' are the neighbours of '0' and '9' in ASCII, and 0xb9 is '9' with the top bit
    // set.
    for (int c : { int('/'), int(':'), int('a'), int(' '), 0xb9 })
        EXPECT_FALSE(is_ascii_digit(static_cast<uint8_t>(c)));
}

TEST_F(SyslogReceiver, SettingFollowsTheAccountsRegistrations)
{
    static const struct {
        const char* account;
        const char* event;
        const char* adr;
    } rows[] = {
        { "5", "", "udp:192.0.2.10:5060" },
        { "5", "", "tls:[2001:db8::5]:5061" },
        { "5", "message-summary", "udp:192.0.2.11:5060" }, // a subscription
        { "6", "", "udp:192.0.2.12:5060" },
    };
    for (const auto& r : rows) {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_fuser, S(r.account), false, false);
        set(registrations, row, registrations_event, S(r.event), false, false);
        set(registrations, row, registrations_adr, S(r.adr), false, false);
    }
    syslog_apply_setting(5, S("true"));
    // A size of 2 rules out the subscription's address and the one registered for account 6.
    EXPECT_EQ(syslog_devices.size(), 2u);
    EXPECT_EQ(syslog_devices.count(phone), 1u);
    EXPECT_EQ(syslog_devices.count(parse_ip_address(S("2001:db8::5"))), 1u);
    syslog_apply_setting(5, S("false"));
    EXPECT_TRUE(syslog_devices.empty());
}
