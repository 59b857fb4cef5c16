// The SNMP agent's reader and writer, on requests built here byte by byte;
// snmpget itself talks to the daemon in tests/system_services_test.cpp.
#include "services/snmp_agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/control/teardown.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "services/load_sampling.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// An element; lengths past 127 in the long form, as snmpget writes them.
std::string tlv(int tag, const std::string& content)
{
    // The length field depends on the content size: 200 bytes give 81 c8, 300 bytes give 82 01 2c.
    // Two length bytes reach 65535, so content must not be longer than that. The prefix strings
    // are built with an explicit size of 1, and the length bytes are then added as plain
    // characters.
    std::string head(1, static_cast<char>(tag));
    size_t n = content.size();
    if (n < 128)
        head += static_cast<char>(n);
    else if (n < 256)
        head += std::string("\x81", 1) + static_cast<char>(n);
    else
        head += std::string("\x82", 1) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xff);
    return head + content;
}

// Writes a sub-identifier in base 128, most significant group first. The last group has its top
// bit clear and the ones put in front of it have it set, which tells a reader where the number
// ends. 61379 splits into 3, 95 and 67 and becomes 83 df 43. Zero still writes one byte, because
// the lowest group is made before the loop.
void put_subid(std::string& out, uint32_t v)
{
    std::string groups(1, static_cast<char>(v & 0x7f));
    for (v >>= 7; v != 0; v >>= 7)
        groups.insert(groups.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    out += groups;
}

// The OID element of 1.3.6.1.4.1.E.1 followed by the given arcs.
std::string oid(const std::vector<uint32_t>& tail, uint32_t enterprise = SNMP_ENTERPRISE, uint32_t branch = 1)
{
    std::string content;
    // 43 packs the first two arcs into one number, 1 * 40 + 3, so the bytes begin with 2b for 1.3.
    for (uint32_t v : { 43u, 6u, 1u, 4u, 1u, enterprise, branch })
        put_subid(content, v);
    for (uint32_t v : tail)
        put_subid(content, v);
    return tlv(0x06, content);
}

// Builds the message from the inside out, since each enclosing length needs its finished content:
// bindings, then the PDU, then version and community around it. The request id is passed as a
// whole INTEGER element (02 01 2a is 42), so a test can choose its width too. Strings with zero
// bytes carry an explicit size, because a plain literal would end at the first zero.
std::string get_request(const std::vector<std::string>& oids, const std::string& community = "quorin",
                        int pdu = 0xa0, const std::string& request_id = std::string("\x02\x01\x2a", 3))
{
    std::string list;
    for (const std::string& o : oids)
        list += tlv(0x30, o + std::string("\x05\x00", 2));
    // The two INTEGER zeros after the request id are error-status and error-index.
    std::string body = request_id + std::string("\x02\x01\x00\x02\x01\x00", 6) + tlv(0x30, list);
    std::string message = std::string("\x02\x01\x00", 3) + tlv(0x04, community) + tlv(pdu, body);
    return tlv(0x30, message);
}

// Text form of binary strings, so a failed comparison prints something readable. The digits are
// lower case, like the expected strings in the tables below.
std::string hex(const std::string& s) { return to_std(hex_encode(from_std(s), false)); }

// The port is fixed at 40000, which is why the expected log lines name a source as address:40000.
socket_address from(const char* ip)
{
    socket_address a;
    a.address = parse_ip_address(S(ip));
    a.port = 40000;
    return a;
}

// Element at the front of s (short or long form); s loses it.
std::string take_element(std::string& s, int& tag)
{
    // Needs at least two bytes in s, tag and first length byte. The casts to uint8_t keep bytes
    // from 0x80 up from turning negative where char is signed.
    tag = static_cast<uint8_t>(s[0]);
    size_t length = static_cast<uint8_t>(s[1]);
    size_t head = 2;
    if (length == 0x81) {
        length = static_cast<uint8_t>(s[2]);
        head = 3;
    } else if (length == 0x82) {
        // The high byte comes first: 82 05 78 gives 5 * 256 + 120 = 1400.
        length = static_cast<size_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
        head = 4;
    }
    // This expectation does not stop the function. With a length past the end the failure is
    // recorded, and the second substr below then throws out_of_range.
    EXPECT_LE(head + length, s.size());
    std::string content = s.substr(head, length);
    s = s.substr(head + length);
    return content;
}

// The bindings of a response as (OID element, INTEGER content) pairs,
// checking every length on the way.
std::vector<std::pair<std::string, std::string>> bindings_of(const std::string& response)
{
    std::string rest = response;
    int tag;
    std::string message = take_element(rest, tag);
    EXPECT_EQ(tag, 0x30);
    // The outer length has to cover the whole datagram, so nothing may be left behind it.
    EXPECT_TRUE(rest.empty());
    take_element(message, tag); // version
    take_element(message, tag); // community
    std::string pdu = take_element(message, tag);
    // 0xa2 is the tag of a GetResponse; the request went out as 0xa0.
    EXPECT_EQ(tag, 0xa2);
    take_element(pdu, tag); // request-id
    // Error-status and error-index must both be a single zero byte, also when some of the
    // requested ids were left out.
    EXPECT_EQ(take_element(pdu, tag), std::string(1, '\0'));
    EXPECT_EQ(take_element(pdu, tag), std::string(1, '\0'));
    std::string list = take_element(pdu, tag);
    std::vector<std::pair<std::string, std::string>> out;
    while (!list.empty()) {
        std::string binding = take_element(list, tag);
        EXPECT_EQ(tag, 0x30);
        std::string o = take_element(binding, tag);
        EXPECT_EQ(tag, 0x06);
        std::string value = take_element(binding, tag);
        EXPECT_EQ(tag, 0x02);
        // The OID content gets its tag and length back, so that the pair compares directly with
        // what oid() builds.
        out.push_back({ tlv(0x06, o), value });
    }
    return out;
}

// Gives each test captured logs, default settings and a list of accepted sources. Settings outlive
// a single test, so TearDown writes back an empty list and the community that get_request sends by
// default.
class SnmpAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        build_tables();
        init_setting_defaults();
        // The leading space and the trailing line break are there on purpose: a list written that
        // way must still admit both of its entries.
        ctrl_write_registry(SETTING_SNMP_TRUSTED_IP, S(" 127.0.0.1 192.168.1.0/24\r\n"), false);
    }
    void TearDown() override
    {
        ctrl_write_registry(SETTING_SNMP_TRUSTED_IP, str(), false);
        ctrl_write_registry(SETTING_IP_SNMP_COMMUNITY, S("quorin"), false);
    }
    // Runs one request through the agent without a socket. The response is overwritten also when
    // the result is false.
    static bool answer(const std::string& request, std::string& response, const char* source = "127.0.0.1")
    {
        str out;
        bool ok = snmp_build_response(from_std(request), from(source), out);
        response = to_std(out);
        return ok;
    }
};

} // namespace

// The rows sit at the sign boundaries. 128 needs a leading 00, because 80 alone reads as -128, and
// -129 needs ff in front, because 7f alone reads as 127.
TEST(SnmpEncoding, IntegerBytesAreMinimalTwosComplement)
{
    static const struct {
        int32_t value;
        const char* hex;
    } rows[] = {
        { 0, "00" },       { 127, "7f" },     { 128, "0080" },         { 256, "0100" },
        { -1, "ff" },      { -128, "80" },    { -129, "ff7f" },        { 32767, "7fff" },
        { 32768, "008000" }, { 2147483647, "7fffffff" }, { INT32_MIN, "80000000" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(hex(to_std(snmp_int_bytes(r.value))), r.hex);
    }
}

// The length is given beside the bytes because one row holds a zero byte. 81 00 05 reads as 1 *
// 128 + 0 = 128 and leaves the 05 unread, which shows that the reader stops at the first byte with
// a clear top bit.
TEST(SnmpEncoding, SubidentifiersAndLengths)
{
    static const struct {
        const char* bytes;
        int length;
        uint32_t want;
        int left;
    } rows[] = {
        { "\x2b", 1, 43, 0 }, { "\x81\x00\x05", 3, 128, 1 }, { "\x83\xdf\x43", 3, 61379, 0 },
        { "", 0, 0, 0 },      { "\x81", 1, 1, 0 }, // a group cut off reads what it has
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        str content = str_from_bytes(r.bytes, r.length);
        EXPECT_EQ(snmp_read_subid(content), r.want);
        EXPECT_EQ(string_length(content), r.left);
    }
    // The pairs 127/128 and 255/256 are where the form changes; 1400 is 0x0578 and checks the
    // order of the two bytes.
    static const struct {
        int length;
        const char* hex;
    } lengths[] = { { 0, "00" }, { 127, "7f" }, { 128, "8180" }, { 255, "81ff" }, { 256, "820100" }, { 1400, "820578" } };
    for (const auto& l : lengths) {
        SCOPED_TRACE(l.length);
        str out;
        snmp_append_length(out, l.length);
        EXPECT_EQ(hex(to_std(out)), l.hex);
    }
}

TEST_F(SnmpAgent, RefusedDatagramsGetTheirLine)
{
    std::string good = get_request({ oid({ 9 }) });
    std::string v2 = good;
    // Index 4 is the version value: 30, one length byte, 02, 01, then the version. This holds
    // because the message is only 42 bytes long and its outer length takes one byte.
    v2[4] = 1; // version 2c
    static const struct {
        std::string request;
        const char* source;
        const char* line;
    } rows[] = {
        { good, "10.0.0.1", "SNMP: Received packet from non-trusted source 10.0.0.1:40000" },
        { std::string("\x31\x00", 2), "127.0.0.1", "SNMP: Not a SNMP PDU (packet ignored)" },
        { get_request({ oid({ 9 }) }, "Quorin"), "127.0.0.1", "SNMP: Expecting SNMPv1 community \"******\" (packet ignored)" },
        { v2, "127.0.0.1", "SNMP: Expecting SNMPv1 community \"******\" (packet ignored)" },
        { std::string("\x30\x03\x02\x01", 4), "127.0.0.1", "SNMP: Expecting SNMPv1 community \"******\" (packet ignored)" },
        { get_request({ oid({ 9 }) }, "quorin", 0xa1), "127.0.0.1", "SNMP: Expecting GET (packet ignored)" },
        { get_request({ oid({ 9 }) }, "quorin", 0xa3), "127.0.0.1", "SNMP: Expecting GET (packet ignored)" },
    };
    // The rows also show what shares a line: a wrong version and a message cut short are reported
    // like a wrong community, and the community is compared with its case. 0xa1 and 0xa3 are
    // GetNextRequest and SetRequest.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        clear_log();
        // A line between the rows, so that a repeat does not fold.
        log_add_message_global(LOG_SNMP, 1, 0, from_std(std::string("row ") + r.source), empty_str);
        std::string response;
        EXPECT_FALSE(answer(r.request, response, r.source));
        EXPECT_TRUE(was_logged(r.line));
    }
    clear_log();
    std::string response;
    EXPECT_FALSE(answer("", response));
    EXPECT_TRUE(logged_lines().empty()) << "an empty datagram goes without a line";

    ctrl_write_registry(SETTING_SNMP_TRUSTED_IP, str(), false);
    clear_log();
    EXPECT_FALSE(answer(good, response));
    EXPECT_TRUE(was_logged("SNMP: Received packet from non-trusted source 127.0.0.1:40000")) << "empty trusts nobody";
    ctrl_write_registry(SETTING_SNMP_TRUSTED_IP, S("192.168.1.0/24"), false);
    EXPECT_TRUE(answer(good, response, "192.168.1.77"));
}

TEST_F(SnmpAgent, AnswersInRequestOrderAndLeavesUnknownOut)
{
    // Three plain legs and the one tied to a trunk below make the 4 expected for id 13.
    for (int i = 0; i < 3; i++)
        create_row(legs, false);
    int gateway = create_row(trunks, false);
    set(trunks, gateway, trunks_type, S("gateway"), false, false);
    int reg = create_row(trunks, false);
    set(trunks, reg, trunks_type, S("register"), false, false);
    set(trunks, reg, trunks_status, S("200"), false, false);
    int leg = create_row(legs, false);
    set(legs, leg, legs_trunk, str_from_int(reg), false, false);
    answered_calls = 5;

    // Ten identifiers go in and five come back. Left out are id 20 (past SNMP_MAX_ID), branch 2,
    // the status of a trunk of type gateway, trunk 999 and id 0. None of them spoils the answer
    // for the others.
    std::string request = get_request({ oid({ 13 }), oid({ 20 }), oid({ 1 }, SNMP_ENTERPRISE, 2), oid({ 15, static_cast<uint32_t>(gateway) }),
                                        oid({ 15, static_cast<uint32_t>(reg) }), oid({ 14, static_cast<uint32_t>(reg) }),
                                        oid({ 14, 999 }), oid({ 5, 7, 7 }), oid({ 0 }), oid({ 9 }) },
                                      "quorin", 0xa0, std::string("\x02\x04\x01\x02\x03\x04", 6));
    std::string response;
    ASSERT_TRUE(answer(request, response));
    auto got = bindings_of(response);
    // Status 200 takes two bytes, 00 c8, because c8 alone would be negative. The comparison covers
    // the order as well as the values.
    std::vector<std::pair<std::string, std::string>> want = {
        { oid({ 13 }), std::string("\x04", 1) },
        { oid({ 15, static_cast<uint32_t>(reg) }), std::string("\x00\xc8", 2) },
        { oid({ 14, static_cast<uint32_t>(reg) }), std::string("\x01", 1) },
        { oid({ 5, 7, 7 }), std::string("\x05", 1) }, // echoed whole
        { oid({ 9 }), std::string("\x00", 1) },
    };
    EXPECT_EQ(got, want);
    EXPECT_NE(response.find(std::string("\x02\x04\x01\x02\x03\x04", 6)), std::string::npos) << "request-id echoed";
    EXPECT_TRUE(was_logged("SNMP: Invalid trunk type for SNMP id 15"));
    EXPECT_TRUE(was_logged("SNMP: Invalid trunk 999 for SNMP id 14"));
    EXPECT_TRUE(was_logged("SNMP: Unknown ID 0"));
    EXPECT_TRUE(was_logged("SNMP: Received unknown object identifier " + hex(oid({ 20 }))));
    // A global counter, put back so that later tests do not see the 5.
    answered_calls = 0;
}

TEST_F(SnmpAgent, LongFormBothWays)
{
    // With one-byte values a binding takes 17 bytes. One gives an outer length of 0x29; seven give
    // 119 bytes of bindings and 144 in the outer element, hence 0x81; seventeen give 289 and 317,
    // hence 0x82.
    static const struct {
        size_t count;
        int outer_length_byte;
    } rows[] = { { 1, 0x29 }, { 7, 0x81 }, { 17, 0x82 }, { 40, 0x82 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.count);
        std::vector<std::string> oids;
        // Walks the ids 1 to 19 and starts over after 19. 14 and 15 are skipped since they need a
        // trunk id behind them, which leaves 17 different ids, so the row of 40 asks for some
        // repeatedly.
        for (uint32_t id = 1; oids.size() < r.count; id = id % 19 + 1)
            if (id != 14 && id != 15)
                oids.push_back(oid({ id }));
        std::string response;
        ASSERT_TRUE(answer(get_request(oids), response));
        EXPECT_EQ(static_cast<uint8_t>(response[1]), r.outer_length_byte);
        EXPECT_EQ(bindings_of(response).size(), r.count);
    }
}

TEST_F(SnmpAgent, LoadIsTheSampleWrittenLast)
{
    // The index points at the slot to be written next, so the latest sample is one before it. At
    // index 0 that wraps round to the last slot, 119.
    static const struct {
        int index;
        int want;
    } rows[] = { { 0, 119 }, { 1, 0 }, { 57, 56 } };
    // Each slot holds its own number, so the answer tells which slot was read. The values stay
    // below 128 and fit one INTEGER byte.
    for (int i = 0; i < CPU_LOAD_SAMPLES; i++)
        cpu_load_ring.samples[i] = i;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        cpu_load_ring.index = r.index;
        str bindings;
        ASSERT_TRUE(snmp_get_value(from_std(oid({ 6 })), bindings));
        std::string want;
        want = tlv(0x30, oid({ 6 }) + tlv(0x02, std::string(1, static_cast<char>(r.want))));
        EXPECT_EQ(hex(to_std(bindings)), hex(want));
    }
    // The ring is shared, so it goes back to its empty state.
    cpu_load_ring = cpu_load_samples{};
}

TEST_F(SnmpAgent, TruncatedRequestsAreDroppedSafely)
{
    // The full request has 58 bytes. The first cut, at 8, ends after the first letter of the
    // community; later ones fall in the PDU and its bindings, while the outer length still
    // announces the full size.
    std::string full = get_request({ oid({ 13 }), oid({ 1 }) });
    for (size_t cut = 8; cut < full.size(); cut++) {
        SCOPED_TRACE(cut);
        std::string response;
        // The result is not checked, because the point is that the call returns for each cut.
        // substr makes a string of its own, so the removed bytes are not in the input.
        answer(full.substr(0, cut), response); // must not read past the datagram
    }
}
