#include "media/srv/srv_command.h"

#include <gtest/gtest.h>

#include "media/srv/srv_settings.h"
#include "net/dns.h"
#include "media/srv/srv_test_util.h"
#include "runtime/log_test_util.h"

namespace {

class SrvDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        srv_settings_reset();
        srv_test::reset_ports();
        clear_log();
    }
    void TearDown() override { srv_test::reset_ports(); }
};

str s(const char* text) { return str_from_cstr(text); }

int allocate(const char* call_id)
{
    int n = allocate_call_port(s(call_id), empty_str);
    prepare_call_port(n, s(call_id));
    return n;
}

} // namespace

TEST_F(SrvDispatch, TableHoldsTheFiftyFiveCodes)
{
    EXPECT_EQ(srv_command_count(), 55);
}

TEST_F(SrvDispatch, LookupIndexByNumberOrCallId)
{
    next_port_slot = 12;
    int twelve = allocate("call-twelve");
    ASSERT_EQ(twelve, 12);
    next_port_slot = 40;
    int numeric = allocate("13"); // a Call-ID that reads as a number
    static const struct { const char* ref; int want; const char* logged; } rows[] = {
        { "12", 12, nullptr },
        { " 12\t", 12, nullptr },
        { "call-twelve", 12, nullptr },
        { "13", 40, nullptr },
        { "no-such-call", -1, "lookup_index error: Call port index is -1" },
        { "14", -1, "lookup_index error: Call port index is 14" },
        { "1024", -1, "lookup_index error: Call port index is 1024" },
        { "-1", -1, "lookup_index error: Call port index is -1" },
    };
    (void)numeric;
    // Rows with the same line are kept apart: the log folds repeats.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ref);
        clear_log();
        EXPECT_EQ(lookup_index(s(r.ref)), r.want);
        if (r.logged != nullptr)
            EXPECT_TRUE(was_logged(r.logged));
        else
            for (const std::string& line : logged_lines())
                EXPECT_EQ(line.find("lookup_index"), std::string::npos) << line;
    }
    erase_call_port(twelve);
    clear_log();
    EXPECT_EQ(lookup_index(s("12")), -1) << "a free port is no port";
    EXPECT_TRUE(was_logged("lookup_index error: Call port index is 12"));
}

TEST_F(SrvDispatch, UnknownCodesAreSkippedAndTheRestRuns)
{
    str entry = srv_test::command(1, {{85, "port_begin"}, {159, "1"}});
    append(entry, srv_test::command(60, {{85, "port_begin"}, {159, "41000"}}));
    append(entry, srv_test::command(65, {{90, "0"}}));
    append(entry, srv_test::command(78, {{90, "0"}}));
    append(entry, srv_test::command(200, {}));
    append(entry, srv_test::command(60, {{85, "port_end"}, {159, "42000"}}));
    dispatch_srv_command(entry);
    EXPECT_TRUE(equals_cstr(srv_read_registry(107), "41000"));
    EXPECT_TRUE(equals_cstr(srv_read_registry(108), "42000"));
    dispatch_srv_command(empty_str);
    // A record cut short ends the entry without harm.
    str cut = srv_test::command(60, {{85, "port_begin"}, {159, "43000"}});
    dispatch_srv_command(substr(cut, 0, string_length(cut) - 2));
    EXPECT_TRUE(equals_cstr(srv_read_registry(107), "430"));
}

TEST_F(SrvDispatch, ResetHangsUpAndErasesEveryPort)
{
    int a = allocate("a");
    int b = allocate("b");
    int c = allocate("c");
    srv_test::take_posted();
    dispatch_srv_command(srv_test::command(49, {}));
    for (int n : {a, b, c}) {
        EXPECT_TRUE(was_logged("Port " + std::to_string(n) + ": Send hangup with reason bye"));
        EXPECT_TRUE(call_port_is_free(call_port_at(n)));
    }
    int terminated = 0;
    for (const std::string& m : srv_test::take_posted())
        terminated += m[0] == 16;
    EXPECT_EQ(terminated, 3);
    EXPECT_EQ(call_port_map_size(), 0);
    dispatch_srv_command(srv_test::command(49, {}));
    EXPECT_TRUE(srv_test::take_posted().empty()) << "nothing in use: only the tables";
}

TEST_F(SrvDispatch, DnsRequestAnsweredFromTheCacheKeepsTheTypeWord)
{
    // A name of the hosts file is answered at once, so no query leaves the
    // host. The type word is compared exactly: "AAAA" asks for an A record.
    FILE* hosts = fopen("hosts", "w");
    fputs("10.1.2.3 pbx.test\n", hosts);
    fclose(hosts);
    etc_hosts_path = str_from_cstr("hosts");
    dns_hosts_reset();
    dispatch_srv_command(srv_test::command(23, {{4, "pbx.test"}, {149, "AAAA"}, {11, "email 4"}}));
    dispatch_srv_command(srv_test::command(23, {{4, "pbx.test"}, {11, "web 1"}}));
    std::vector<std::string> out = srv_test::take_posted();
    ASSERT_EQ(out.size(), 2u);
    str m = from_std(out[0]);
    int type = 0;
    str value;
    ASSERT_TRUE(tlv_next(m, type, value));
    EXPECT_EQ(type, 24);
    std::vector<std::pair<int, std::string>> fields;
    int code = 0;
    str f;
    while (tlv_next(value, code, f))
        fields.emplace_back(code, to_std(f));
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], std::make_pair(4, std::string("pbx.test")));
    EXPECT_EQ(fields[1], std::make_pair(119, std::string("10.1.2.3")));
    EXPECT_EQ(fields[2], std::make_pair(149, std::string("AAAA")));
    EXPECT_EQ(fields[3], std::make_pair(11, std::string("email 4")));
    EXPECT_NE(out[1].find(std::string("\x95\x00\x00\x01" "a", 5)), std::string::npos)
        << "type word defaults to a";
}

TEST_F(SrvDispatch, CaptureCommandWithoutPortDoesNothing)
{
    // Reaches the capture only with a port number; no field 64 means 1024.
    dispatch_srv_command(srv_test::command(0, {{73, "INVITE sip:a SIP/2.0"}}));
    EXPECT_TRUE(srv_test::take_posted().empty());
}
