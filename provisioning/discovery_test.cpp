// Phone discovery in process: DHCP datagrams built byte by byte, SIP and
// HTTP sightings with recorded model hooks, and a recorder in place of the
// WebSocket writer.
#include "provisioning/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calls/provisioning_services.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "net/connection.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Feeds hand-built DHCP datagrams and SIP and HTTP sightings into the discovery functions, then
// checks the shared device map, the expiry timers and the notices sent to browsers. The fixture
// replaces the model hooks and the WebSocket writer with lambdas that count calls or note
// connection ids in the globals below, so a test can tell a new entry from a refresh or a refused
// sighting. Map, hooks and counters are process-wide, which is why SetUp resets them before each
// test and TearDown detaches the lambdas. The same MAC appears as six raw bytes where the map is
// searched and as twelve hex digits in calls that take text.
std::vector<int> ws_sent; // connection ids that got {"prov":"true"}
int dhcp_asked = 0;
int sip_asked = 0;

// A BOOTP message has 236 fixed bytes and then the four-byte DHCP cookie, hence the 240 zero bytes
// to start with; options follow behind them. Byte 0 is the operation, byte 1 the hardware type (1
// for Ethernet), byte 2 the address length, and the client address starts at byte 28. The defaults
// give a valid request; other arguments make one that has to be dropped.
struct dhcp_packet {
    std::string bytes = std::string(240, '\0');
    dhcp_packet(int op = 1, int hlen = 6)
    {
        bytes[0] = static_cast<char>(op);
        bytes[1] = 1;
        bytes[2] = static_cast<char>(hlen);
        const char mac[] = "\x00\x04\x13\xaa\xbb\xcc";
        // The explicit length matters: the MAC begins with a zero byte, at which a C string would
        // end.
        bytes.replace(28, 6, mac, 6);
        bytes.replace(236, 4, "\x63\x82\x53\x63", 4);
    }
    // Appends code, length and value and returns the packet, so calls can be chained. The length
    // takes one byte, so a value may have 255 bytes at most.
    dhcp_packet& option(int code, const std::string& value)
    {
        bytes += static_cast<char>(code);
        bytes += static_cast<char>(value.size());
        bytes += value;
        return *this;
    }
    // Overwrites the client address in place. The length byte stays as the constructor set it, so
    // raw should have six bytes.
    dhcp_packet& mac(const std::string& raw)
    {
        bytes.replace(28, raw.size(), raw);
        return *this;
    }
    // Puts the end option 255 on a copy. The bytes member stays open, so a test can append a
    // broken tail of its own instead.
    str end() const { return from_std(bytes + "\xff"); }
};

const std::string raw_mac("\x00\x04\x13\xaa\xbb\xcc", 6);
const std::string want_address("\xc0\x00\x02\x0a", 4); // 192.0.2.10

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // The relative name works only from the directory the program started in. TearDown goes
        // back there with "..", otherwise the next test would nest a second scratch directory
        // instead of emptying this one.
        fs::remove_all("discovery_scratch");
        fs::create_directories("discovery_scratch");
        fs::current_path("discovery_scratch");
        build_tables();
        init_setting_defaults();
        discovered_devices.clear();
        ws_sent.clear();
        dhcp_asked = sip_asked = 0;
        // Opcode 1 is a WebSocket text frame. A frame with another opcode or payload leaves no
        // trace, so ws_sent lists nothing but provisioning notices.
        connection_hooks.send_websocket = [](connection& c, int opcode, const str& payload) {
            if (opcode == 1 && equals_cstr(payload, "{\"prov\":\"true\"}"))
                ws_sent.push_back(c.id);
        };
        // Returns its own inputs, the vendor class as the model and the address as the version,
        // and counts the call so that tests can prove the hook was spared.
        provisioning_hooks.js_model_dhcp = [](const str&, const str& vendor_class, const str&, const str& ip,
                                              str& vendor, str& model, str& version) {
            dhcp_asked++;
            vendor = S("Examplephone");
            model = vendor_class;
            version = ip;
            return true;
        };
        // Passes vendor, model and version through and offers no profile URL, so the tests deal
        // with the recording alone.
        provisioning_hooks.js_model_sip = [](const str&, const str& v, const str& m, const str& ver, str& vendor,
                                             str& model, str& version, str& url, bool& notify, bool& contact) {
            sip_asked++;
            vendor = v;
            model = m;
            version = ver;
            url = str();
            notify = contact = false;
            return true;
        };
        // Knows only agents that start with the twelve letters "Examplephone"; for others it
        // returns false and leaves the outputs untouched. Model and version are constants, not
        // read from the agent.
        provisioning_hooks.js_model_http = [](const str&, const str& agent, str& vendor, str& model, str& version) {
            if (!equals_cstr(substr(agent, 0, 12), "Examplephone"))
                return false;
            vendor = S("Examplephone");
            model = S("EP-20");
            version = S("2.1");
            return true;
        };
        provisioning_hooks.js_model_tftp = nullptr;
    }
    // The hooks go back to null so that nothing outside these tests calls a lambda that writes to
    // this file's globals. The TFTP hook needs no reset, as SetUp itself made it null.
    void TearDown() override
    {
        discovered_devices.clear();
        for (int id : { 7, 8 })
            connection_map.erase(id);
        connection_hooks.send_websocket = nullptr;
        provisioning_hooks.js_model_dhcp = nullptr;
        provisioning_hooks.js_model_sip = nullptr;
        provisioning_hooks.js_model_http = nullptr;
        std::filesystem::current_path("..");
    }
    // Null when the MAC is unknown. The pointer leads into the map, so it must not be used once
    // the entry is erased.
    const discovered_device* entry(const std::string& mac = raw_mac)
    {
        auto it = discovered_devices.find(from_std(mac));
        return it == discovered_devices.end() ? nullptr : &it->second;
    }
};

// Option 51 carries the seconds as four bytes, most significant first: 3600 is 0x0e10 and gives 00
// 00 0e 10.
std::string lease(uint32_t s)
{
    std::string v(4, '\0');
    for (int i = 0; i < 4; i++)
        v[i] = static_cast<char>(s >> (24 - 8 * i));
    return v;
}

TEST_F(Discovery, DhcpRecordsOnlyWellFormedRequests)
{
    const std::string request(1, '\x03');
    // In the option 125 rows, 00 00 0d e9 is enterprise 3561, 07 the length of the data, 03 the
    // sub-option and 05 the length of "EP-10". The class in the first row ends in a zero byte that
    // must be missing from the stored vci.
    static const struct {
        const char* name;
        dhcp_packet packet;
        bool recorded;
        const char* vci;
        int64_t expiry_s; // 0: none
    } rows[] = {
        { "request with address, lease, class, host",
          dhcp_packet().option(53, request).option(50, want_address).option(51, lease(3600))
              .option(60, std::string("EP-20\0", 6)).option(12, "desk"),
          true, "EP-20", 3600 },
        { "discover", dhcp_packet().option(53, "\x01").option(50, want_address), false, "", 0 },
        { "reply op", dhcp_packet(2).option(53, request).option(50, want_address), false, "", 0 },
        { "hardware length 16", dhcp_packet(1, 16).option(53, request).option(50, want_address), false, "", 0 },
        { "no address at all", dhcp_packet().option(53, request), false, "", 0 },
        { "inform without lease", dhcp_packet().option(53, "\x08").option(50, want_address), true, "", 0 },
        { "class only in option 125",
          dhcp_packet().option(53, request).option(50, want_address)
              .option(125, std::string("\x00\x00\x0d\xe9\x07\x03\x05", 7) + "EP-10"),
          true, "EP-10", 0 },
        { "option 60 wins over 125",
          dhcp_packet().option(53, request).option(50, want_address).option(60, "EP-20")
              .option(125, std::string("\x00\x00\x0d\xe9\x07\x03\x05", 7) + "EP-10"),
          true, "EP-20", 0 },
        { "lease of three bytes is none",
          dhcp_packet().option(53, request).option(50, want_address).option(51, "\x00\x0e\x10"), true, "", 0 },
        { "endless lease is capped",
          dhcp_packet().option(53, request).option(50, want_address).option(51, lease(0xffffffffu)), true, "",
          DHCP_LEASE_MAX_S },
        { "option cut at the end", dhcp_packet().option(53, request).option(50, want_address), true, "", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        discovered_devices.clear();
        ws_sent.clear();
        // Connection 7 speaks WebSocket and 8 plain HTTP. The expected list { 7 } thus shows that
        // a new phone is announced once and that other protocols are left out.
        connection_map[7].protocol = CONNECTION_WEBSOCKET;
        connection_map[7].id = 7;
        connection_map[8].protocol = CONNECTION_HTTP;
        connection_map[8].id = 8;
        str packet = r.packet.end();
        // Option 12 claims 0x40, or 64 bytes, but only the five of "short" follow and there is no
        // end option. The options before it still count, so an entry is expected.
        if (std::string(r.name) == "option cut at the end")
            packet = from_std(r.packet.bytes + "\x0c\x40" + "short");
        dhcp_snoop_packet(packet, socket_address());
        const discovered_device* d = entry();
        // This has to be an ASSERT: the lines below dereference d for a recorded row.
        ASSERT_EQ(d != nullptr, r.recorded);
        if (!r.recorded) {
            EXPECT_TRUE(ws_sent.empty());
            continue;
        }
        EXPECT_EQ(to_std(d->ip), want_address);
        EXPECT_EQ(to_std(d->vci), r.vci);
        EXPECT_EQ(to_std(d->vendor), "Examplephone");
        EXPECT_EQ(timer_is_armed(d->expiry), r.expiry_s > 0);
        if (r.expiry_s > 0) {
            // Some time may pass between arming and reading the timer, so five seconds of slack
            // are allowed: a lease of 3600 passes from 3595 on.
            EXPECT_GE(timer_remaining_seconds(d->expiry), r.expiry_s - 5);
        }
        EXPECT_EQ(ws_sent, std::vector<int>{ 7 });
    }
}

// The second request brings a different address and a lease. Only the timer may change: the first
// address stays, the hook is not asked again and no browser is told.
TEST_F(Discovery, DhcpRefreshOfAKnownPhoneOnlyRearmsItsExpiry)
{
    dhcp_snoop_packet(dhcp_packet().option(53, "\x03").option(50, want_address).end(), socket_address());
    ASSERT_NE(entry(), nullptr);
    EXPECT_FALSE(timer_is_armed(entry()->expiry));
    ws_sent.clear();
    dhcp_snoop_packet(dhcp_packet().option(53, "\x03").option(50, std::string("\x0a\x00\x00\x09", 4)).option(51, lease(600)).end(),
                      socket_address());
    EXPECT_EQ(to_std(entry()->ip), want_address);
    EXPECT_TRUE(timer_is_armed(entry()->expiry));
    EXPECT_EQ(dhcp_asked, 1);
    EXPECT_TRUE(ws_sent.empty());
    // With recording off a lease is still refreshed.
    ctrl_write_setting(SETTING_LIST_NEW_MACS, S("false"));
    dhcp_snoop_packet(dhcp_packet().option(53, "\x03").option(50, want_address).option(51, lease(900)).end(),
                      socket_address());
    // The earlier lease was 600 seconds, so 800 or more can only come from the new one of 900.
    EXPECT_GE(timer_remaining_seconds(entry()->expiry), 800);
}

// A "macs" row that names both vendor and model settles the identity, so the entry takes its
// vendor from there and the hook count stays at zero.
TEST_F(Discovery, MacsRowWithVendorAndModelSparesTheHook)
{
    int row = create_row(macs, false);
    set(macs, row, macs_adr, S("000413AABBCC"), false, false);
    set(macs, row, macs_vendor, S("Rowvendor"), false, false);
    set(macs, row, macs_model, S("R1"), false, false);
    dhcp_snoop_packet(dhcp_packet().option(53, "\x03").option(50, want_address).end(), socket_address());
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(dhcp_asked, 0);
    EXPECT_EQ(to_std(entry()->vendor), "Rowvendor");
}

TEST_F(Discovery, FullMapTakesNoNewPhoneFromAnySource)
{
    // The index fills the last two bytes, high byte first, so the 256 keys run from 02 00 00 00 00
    // 00 to 02 00 00 00 00 ff and none equals raw_mac. They go straight into the map, past the
    // recording functions.
    for (int i = 0; i < DISCOVERED_DEVICES_MAX; i++) {
        std::string mac("\x02\x00\x00\x00", 4);
        mac += static_cast<char>(i >> 8);
        mac += static_cast<char>(i & 255);
        discovered_devices[from_std(mac)].mac = from_std(mac);
    }
    dhcp_snoop_packet(dhcp_packet().option(53, "\x03").option(50, want_address).end(), socket_address());
    record_sip_device(S("192.0.2.10"), S("000413AABBCC"), S("Examplephone"), S("EP-20"), S("1"));
    record_http_device(S("000413AABBCC"), S("Examplephone EP-20"), from_std(want_address));
    EXPECT_EQ(entry(), nullptr);
    EXPECT_EQ(static_cast<int>(discovered_devices.size()), DISCOVERED_DEVICES_MAX);
    // A known phone's lease is still refreshed.
    dhcp_snoop_packet(dhcp_packet().mac(std::string("\x02\x00\x00\x00\x00\x05", 6)).option(53, "\x03")
                          .option(50, want_address).option(51, lease(60)).end(),
                      socket_address());
    EXPECT_TRUE(timer_is_armed(entry(std::string("\x02\x00\x00\x00\x00\x05", 6))->expiry));
}

// A later SIP sighting yields to the entry that exists, even with another address, vendor and
// model, whereas an HTTP sighting replaces these values. The lookups then cover the entry before
// and after forget_device.
TEST_F(Discovery, SipSightingAsksTheHookOnceAndChangesNothingLater)
{
    record_sip_device(S("192.0.2.10"), S("000413AABBCC"), S("Examplephone"), S("EP-20"), S("1.0"));
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(to_std(entry()->ip), want_address);
    EXPECT_EQ(to_std(entry()->model), "EP-20");
    EXPECT_TRUE(timer_is_armed(entry()->expiry));
    EXPECT_EQ(sip_asked, 1);
    record_sip_device(S("192.0.2.99"), S("000413AABBCC"), S("Other"), S("X"), S("9"));
    EXPECT_EQ(sip_asked, 1);
    EXPECT_EQ(to_std(entry()->model), "EP-20");
    EXPECT_EQ(to_std(entry()->ip), want_address);
    // An HTTP sighting overwrites vendor, model, version and address.
    record_http_device(S("000413AABBCC"), S("Examplephone EP-20 2.1"), from_std(std::string("\x0a\x00\x00\x01", 4)));
    EXPECT_EQ(to_std(entry()->version), "2.1");
    EXPECT_EQ(to_std(entry()->ip), std::string("\x0a\x00\x00\x01", 4));
    str vendor, model, version;
    // Lower-case digits find the entry that was recorded with upper-case ones, since both stand
    // for the same six bytes.
    EXPECT_TRUE(device_info(S("000413aabbcc"), vendor, model, version));
    EXPECT_EQ(to_std(model), "EP-20");
    EXPECT_TRUE(device_known(from_std(raw_mac)));
    forget_device(from_std(raw_mac));
    EXPECT_FALSE(device_known(from_std(raw_mac)));
    EXPECT_FALSE(device_info(S("000413AABBCC"), vendor, model, version));
}

TEST_F(Discovery, HttpSightingsThatRecordNothing)
{
    static const struct {
        const char* mac;
        const char* agent;
        const char* list_new;
    } rows[] = {
        { "000000000000", "Examplephone EP-20", "true" },
        { "000413AABBCC", "", "true" },
        { "000413AABBCC", "Otherphone", "true" },
        { "000413AABBCC", "Examplephone EP-20", "false" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mac) + " " + r.agent);
        ctrl_write_setting(SETTING_LIST_NEW_MACS, S(r.list_new));
        record_http_device(S(r.mac), S(r.agent), from_std(want_address));
        EXPECT_TRUE(discovered_devices.empty());
        record_sip_device(S("192.0.2.10"), S(r.mac), S("Examplephone"), S("EP-20"), S("1"));
        if (std::string(r.list_new) == "false") {
            EXPECT_TRUE(discovered_devices.empty());
        }
        // The SIP call is checked only with listing switched off. In the other rows it may leave
        // an entry, which would spoil the emptiness check of the next row.
        discovered_devices.clear();
    }
}

// At most one zero byte comes off the end: "ab" with two of them keeps one. Empty text and text
// without a trailing zero come back unchanged.
TEST(DiscoveryText, StripsOneNulAndFormatsMacs)
{
    EXPECT_EQ(to_std(strip_trailing_nul(from_std(std::string("ab\0", 3)))), "ab");
    EXPECT_EQ(to_std(strip_trailing_nul(from_std(std::string("ab\0\0", 4)))), std::string("ab\0", 3));
    EXPECT_EQ(to_std(strip_trailing_nul(S(""))), "");
    EXPECT_EQ(to_std(strip_trailing_nul(S("ab"))), "ab");
    EXPECT_EQ(to_std(format_mac_colons(from_std(raw_mac))), "00:04:13:AA:BB:CC");
}

} // namespace
