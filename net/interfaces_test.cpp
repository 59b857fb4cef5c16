/*
 * Tests the interface scan, the route list, the local-address cache, the public-address file, the
 * DNS server list and the ARP lookup. Two function pointers, interface_reader and
 * source_address_probe, are swapped for fakes that answer from shared tables and record what they
 * were asked, while the system files are replaced by fixtures in the working directory. A test
 * writes fixtures or settings first, then calls init_ip or a lookup, then compares both the answer
 * and the recorded questions. The fixture class resets this shared state before each test. Two
 * later tests go to the real kernel readers, mainly against the loopback interface.
 */
#include "net/interfaces.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/constants.h"
#include "core/files.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/startup_options.h"
#include "runtime/trace_mutex.h"


namespace {


str ip(const char* text)
{
    return parse_ip_address(str_from_cstr(text));
}

std::string text_of(const str& raw)
{
    return string_is_empty(raw) ? std::string() : to_std(format_ip_address(raw, false));
}

// An ASSERT leaves only the function it stands in: a failed write marks the test as failed, but
// the calling test goes on with whatever file is there.
void write_fixture(const char* path, const std::string& content)
{
    ASSERT_TRUE(write_file(from_std(content), str_from_cstr(path)));
}

// What the fake interface reader answers for one name.
struct fake_interface {
    // False makes fake_reader return false before it fills anything, which is the case where no
    // socket could be opened to ask with.
    bool socket_opens;
    std::string hardware; // raw bytes
    std::string address;
    std::string netmask;
};

std::map<std::string, fake_interface> fake_interfaces;
// Names in the order the scan asked for them, repeats included. It grows until cleared, so a test
// that scans several times clears it between scans.
std::vector<std::string> interfaces_asked;

// The name is recorded before the lookup, so interfaces without an entry are counted as asked too.
bool fake_reader(const str& name, str& hardware, str& address, str& netmask)
{
    interfaces_asked.push_back(to_std(name));
    auto it = fake_interfaces.find(to_std(name));
    // An unknown name counts as an interface that could be asked but gave nothing: true, with the
    // three out texts left as the caller passed them.
    if (it == fake_interfaces.end())
        return true;
    if (!it->second.socket_opens)
        return false;
    hardware = from_std(it->second.hardware);
    address = from_std(it->second.address);
    netmask = from_std(it->second.netmask);
    return true;
}

// The kernel stand-in: every destination gets a fixed address of its
// family, and each question is counted.
int kernel_questions = 0;
// When false, fake_probe still counts the question but answers with an empty address, as a failed
// kernel query does.
bool kernel_answers = true;

// The two fixed answers appear in no route or interface of these tests, so seeing one of them in a
// result means that the kernel path was taken.
str fake_probe(const str& destination)
{
    kernel_questions++;
    if (!kernel_answers)
        return str();
    return string_length(destination) == 16 ? ip("2001:db8::99") : ip("198.18.0.1");
}

// Relative names, so two runs in the same working directory at the same time would overwrite each
// other's fixtures.
const char* const DEV_FILE = "ifaces_net_dev";
const char* const RESOLV_FILE = "ifaces_resolv.conf";
const char* const ARP_FILE = "ifaces_arp";
const char* const PUBLIC_FILE = "ifaces_publicip.txt";

// Fixture that holds ctrl_run_mutex for the whole of each test, because settings, scans and
// public-address changes belong to the control side. SetUp restores everything a test may have
// changed; TearDown puts the real readers back and clears the learned state before it gives up the
// mutex.
class Interfaces : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Real locking, so the ownership checks and the recursive locks run
        // as they do once the threads are up.
        mutex_threads_started();
    }

    void SetUp() override
    {
        // Taken before anything else, since the setting writes further down are control-side
        // calls.
        mutex_lock(ctrl_run_mutex, "Interfaces", 1);
        log_capture_all();
        ip_state_reset();
        net_dev_path = str_from_cstr(DEV_FILE);
        resolv_conf_path = str_from_cstr(RESOLV_FILE);
        arp_table_path = str_from_cstr(ARP_FILE);
        public_ip_path = str_from_cstr(PUBLIC_FILE);
        // TearDown leaves the fixture files behind, so files of an earlier test are removed here.
        // Otherwise a stale public-address or resolver file would be read as if the current test
        // had written it.
        for (const char* f : { DEV_FILE, RESOLV_FILE, ARP_FILE, PUBLIC_FILE })
            remove_file(str_from_cstr(f), true);
        interface_reader = fake_reader;
        source_address_probe = fake_probe;
        fake_interfaces.clear();
        interfaces_asked.clear();
        kernel_questions = 0;
        kernel_answers = true;
        // The multicast resolver test switches the families off, so both are switched on again for
        // the next test.
        ipv4_enabled = true;
        ipv6_enabled = true;
        // ip_state_reset drops the parsed routes but not the setting they came from; without this,
        // the next init_ip would parse an earlier test's list again.
        ctrl_write_setting(SETTING_IP_ROUTING_LIST, empty_str);
        ctrl_write_setting(SETTING_DNS_SERVER, empty_str);
    }

    void TearDown() override
    {
        interface_reader = read_interface_ioctl;
        source_address_probe = kernel_source_address;
        ip_state_reset();
        mutex_unlock(ctrl_run_mutex, "Interfaces", 2);
    }

    // Only replaces the list file. Nothing is seen until init_ip or get_system_ip_addresses scans
    // it.
    static void interfaces(const std::string& dev_text)
    {
        write_fixture(DEV_FILE, dev_text);
    }

    // Asking for the servers is also what makes the resolver file be checked again, so a call to
    // this both triggers a reload and reads the result. The order is kept as returned, because the
    // resolver's order matters to the tests.
    static std::vector<std::string> servers()
    {
        std::vector<std::string> out;
        for (const str& s : get_dns_servers())
            out.push_back(to_std(format_ip_address(s, false)));
        return out;
    }
};

// The two heading lines as the kernel prints them. Neither holds a colon, and the tests expect
// neither to yield an interface name.
const char* const DEV_HEADER =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n";

// Each row is a whole list file after the heading, and the names asked for are compared in file
// order. A name needs a colon after it and something behind that colon: "lo:" at the end of a line
// is skipped, while "eth1 :4" loses its blank and is asked for as eth1.
TEST_F(Interfaces, ReadsInterfaceListForms)
{
    static const struct {
        const char* name;
        const char* text;
        std::vector<std::string> asked;
    } rows[] = {
        { "kernel form", "    lo: 2103553757  855826    0    0\n  eth0: 20411875  575  0\n",
          { "lo", "eth0" } },
        { "tabs and CRLF", "\tlo:1 2 3\r\n\t eth1 :4 5 6\r\n", { "lo", "eth1" } },
        { "no counters after the colon", "  lo:\n  eth0: 1 2\n", { "eth0" } },
        { "line without colon", "garbage line\n  eth0: 1\n", { "eth0" } },
        { "blank name", "   : 1 2 3\n  eth0: 1\n", { "eth0" } },
        { "no trailing newline", "  wlan0: 9", { "wlan0" } },
        { "empty file", "", {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        interfaces_asked.clear();
        interfaces(std::string(DEV_HEADER) + r.text);
        init_ip();
        EXPECT_EQ(interfaces_asked, r.asked);
    }
    interfaces_asked.clear();
    remove_file(str_from_cstr(DEV_FILE), true);
    init_ip(); // a missing list scans nothing and does not fail
    EXPECT_TRUE(interfaces_asked.empty());
}

// An interface missing from a later scan keeps its last address, while one that is still listed
// takes its new one. Interfaces without an address, or that cannot be asked, get no entry.
TEST_F(Interfaces, KeepsAddressesOfInterfacesThatWentAway)
{
    fake_interfaces["eth0"] = { true, "", "192.168.1.10", "255.255.255.0" };
    fake_interfaces["eth1"] = { true, "", "10.0.0.7", "255.0.0.0" };
    fake_interfaces["tun0"] = { true, "", "", "" };     // up, no IPv4 address
    fake_interfaces["bad0"] = { false, "", "", "" };    // no socket to ask with
    // eth1 stands before eth0 here, while the expected addresses have eth0's first: the result
    // follows the interface names, not the file.
    interfaces(std::string(DEV_HEADER) + "eth1: 1\neth0: 1\ntun0: 1\nbad0: 1\n");

    // Runs the scan itself, so no init_ip call is needed before it.
    std::vector<str> addresses = get_system_ip_addresses();
    std::vector<std::string> texts;
    for (const str& a : addresses)
        texts.push_back(to_std(a));
    EXPECT_EQ(texts, (std::vector<std::string>{ "192.168.1.10", "10.0.0.7" }));
    EXPECT_TRUE(was_logged("Found Interface eth0 with IP 192.168.1.10/255.255.255.0"));
    EXPECT_TRUE(was_logged("Unable to open device bad0:"));

    interfaces(std::string(DEV_HEADER) + "eth0: 1\n");
    fake_interfaces["eth0"].address = "192.168.1.11";
    init_ip();
    std::map<str, str> now = get_interface_addresses();
    // Must come before the lookups below, because operator[] on a map inserts a missing key and
    // would hide a wrong size.
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(to_std(now[str_from_cstr("eth0")]), "192.168.1.11");
    EXPECT_EQ(to_std(now[str_from_cstr("eth1")]), "10.0.0.7");
}

// Hardware addresses of fewer than six bytes are dropped, and so are those starting 00:00:00,
// 00:1A:1B or 00:2A:2B. The near miss 00:1A:2B is kept, so the prefix is compared as a whole and
// not byte by byte.
TEST_F(Interfaces, KeepsOnlyUsableHardwareAddresses)
{
    static const struct {
        const char* name;
        // Built with an explicit length, since many of these addresses contain a zero byte that
        // would otherwise end the string.
        std::string bytes;
        bool kept;
    } rows[] = {
        { "a0", std::string("\x52\x54\x00\x12\x34\x56", 6), true },
        { "a1", std::string("\x00\x50\x56\xab\xcd\xef", 6), true },
        { "a2", std::string("\x00\x00\x00\x11\x22\x33", 6), false },
        { "a3", std::string("\x00\x1a\x1b\x11\x22\x33", 6), false },
        { "a4", std::string("\x00\x2a\x2b\x11\x22\x33", 6), false },
        { "a5", std::string("\x00\x1a\x2b\x11\x22\x33", 6), true },
        { "a6", std::string(6, '\0'), false },
        { "a7", std::string("\x02\x42", 2), false },              // short read
        { "a8", std::string("\x02\x42\xac\x11\x00\x02\xff\xff", 8), true }, // longer: 6 count
        { "a9", std::string("\x52\x54\x00\x12\x34\x56", 6), true }, // same as a0: once
    };
    std::string dev = DEV_HEADER;
    for (const auto& r : rows) {
        fake_interfaces[r.name] = { true, r.bytes, "", "" };
        dev += std::string(r.name) + ": 1\n";
    }
    interfaces(dev);
    init_ip();
    // Of the ten rows five are dropped (a2, a3, a4, a6, a7) and a9 repeats a0, which leaves four.
    // a8 is cut to its first six bytes. They come out in ascending byte order, so a5 is first
    // although it is listed sixth.
    EXPECT_EQ(to_std(get_mac_info()), "001A2B112233 005056ABCDEF 0242AC110002 525400123456");

    // A rescan starts the set afresh.
    fake_interfaces.clear();
    // The list file still names all ten interfaces, but the fake now fills nothing in, so an empty
    // result means that the old set was dropped.
    init_ip();
    EXPECT_EQ(to_std(get_mac_info()), "");
}

TEST_F(Interfaces, RouteListChoosesLocalAddress)
{
    fake_interfaces["eth0"] = { true, "", "192.168.1.10", "255.255.255.0" };
    fake_interfaces["eth1"] = { true, "", "203.0.113.77", "255.255.255.0" }; // not private
    fake_interfaces["eth2"] = { true, "", "172.20.5.5", "255.255.0.0" };
    interfaces(std::string(DEV_HEADER) + "eth0: 1\neth1: 1\neth2: 1\n");
    static const struct {
        const char* routes;
        const char* public_address; // "" for none known and no file
        const char* destination;
        const char* want;           // "" for empty
        // Tells a route's answer from the kernel's, so that a right address reached by the wrong
        // way still fails the row.
        bool kernel_asked;
    } rows[] = {
        { "private", "", "192.168.1.77", "192.168.1.10", false },
        { "private", "", "172.20.200.1", "172.20.5.5", false },
        { "private", "", "203.0.113.1", "198.18.0.1", true },
        { "private", "", "8.8.4.4", "198.18.0.1", true },
        { "PRIVATE", "", "192.168.1.1", "192.168.1.10", false },
        { "10.0.0.0/255.0.0.0/10.1.2.3 public", "203.0.113.5", "10.9.9.9", "10.1.2.3", false },
        { "10.0.0.0/255.0.0.0/10.1.2.3 public", "203.0.113.5", "198.51.100.1", "203.0.113.5",
          false },
        { "10.0.0.0/255.0.0.0/10.1.2.3 public", "203.0.113.5", "2001:db8::1", "2001:db8::99",
          true },
        { "public", "", "198.51.100.1", "198.18.0.1", true },
        { "10.9.0.0/255.255.0.0/public", "203.0.113.5", "10.9.1.1", "203.0.113.5", false },
        { "10.9.0.0/255.255.0.0/public", "", "10.9.1.1", "198.18.0.1", true },
        { "10.9.9.9/255.255.0.0/10.1.2.3/ignored/parts", "", "10.9.1.1", "10.1.2.3", false },
        { "192.0.2.9", "", "198.51.100.1", "192.0.2.9", false },
        { "192.0.2.9/anything", "", "198.51.100.1", "192.0.2.9", false },
        { "192.0.2.9", "", "::1", "2001:db8::99", true },
        { "0.0.0.0 10.0.0.0/255.0.0.0/0.0.0.0", "", "10.1.1.1", "198.18.0.1", true },
        { "pbx.example", "", "10.1.1.1", "198.18.0.1", true },
        { "1:2:3:4:5:6:7:8:9", "", "10.1.1.1", "198.18.0.1", true }, // malformed local
        { "  192.0.2.1   192.0.2.2 ", "", "198.51.100.1", "192.0.2.1", false },
        { "2001:db8::/ffff:ffff::/2001:db8::5", "", "2001:db8:77::1", "2001:db8::5", false },
        { "2001:db8::/ffff:ffff::/2001:db8::5", "", "2001:db9::1", "2001:db8::99", true },
        { "2001:db8::/ffff:ffff::/2001:db8::5", "", "192.0.2.1", "198.18.0.1", true },
        { "::/::/2001:db8::5", "", "2001:db9::1", "2001:db8::5", false },
        { "::/::/2001:db8::5", "", "192.0.2.1", "198.18.0.1", true },
        { "", "", "192.168.1.77", "198.18.0.1", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.routes) + " -> " + r.destination);
        // Without the reset, an answer cached by an earlier row, or its public address, would
        // decide this one.
        ip_state_reset();
        // Earlier rows left their public address in this file, and a row with none known would
        // read it back.
        remove_file(str_from_cstr(PUBLIC_FILE), true);
        // The address has to be known before init_ip parses the list, because the word "public" is
        // replaced by the address during parsing.
        if (*r.public_address != '\0')
            set_public_ip(ip(r.public_address));
        ctrl_write_setting(SETTING_IP_ROUTING_LIST, str_from_cstr(r.routes));
        init_ip();
        kernel_questions = 0;
        EXPECT_EQ(text_of(get_ip_adr(ip(r.destination))), r.want);
        EXPECT_EQ(kernel_questions, r.kernel_asked ? 1 : 0);
    }
}

TEST_F(Interfaces, PublicWordWithoutKnownAddressAddsNoRoute)
{
    ASSERT_TRUE(update_ip_routing_list(str_from_cstr("public")));
    EXPECT_TRUE(get_ip_routes().empty());
    // The missing file counts as read: writing it later changes nothing
    // until the address is set.
    write_fixture(PUBLIC_FILE, "203.0.113.5");
    update_ip_routing_list(str_from_cstr("public"));
    EXPECT_TRUE(get_ip_routes().empty());
    // The word in any case gives zero bytes here and not an empty address; text_of would have
    // returned "" for that.
    EXPECT_EQ(text_of(address_or_public(str_from_cstr("Public"))), "0.0.0.0");
}

TEST_F(Interfaces, ReadsPublicAddressFile)
{
    static const struct {
        const char* file;
        const char* want;
    } rows[] = {
        { "203.0.113.5", "203.0.113.5" },
        { "203.0.113.5\n", "203.0.113.5" },
        { "[2001:db8::7]\r\n", "2001:db8::7" },
        { "", "0.0.0.0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        // The file is read once and then remembered, so each row must forget the address before
        // its own content can count.
        ip_state_reset();
        write_fixture(PUBLIC_FILE, r.file);
        EXPECT_EQ(text_of(address_or_public(str_from_cstr("PUBLIC"))), r.want);
    }
    EXPECT_EQ(text_of(address_or_public(str_from_cstr("192.0.2.4"))), "192.0.2.4");
    // Only the whole word is special. "publics" goes to the address parser, which gives zero for
    // it.
    EXPECT_EQ(text_of(address_or_public(str_from_cstr("publics"))), "0.0.0.0");
}

// set_public_ip rebuilds the routes from the setting, so the setting is written before the first
// call.
TEST_F(Interfaces, SettingPublicAddressWritesFileAndFollowsRoutes)
{
    ctrl_write_setting(SETTING_IP_ROUTING_LIST, str_from_cstr("public"));
    ASSERT_TRUE(set_public_ip(ip("2001:db8::7")));
    EXPECT_EQ(to_std(read_file(str_from_cstr(PUBLIC_FILE), true)), "[2001:db8::7]");
    // The route of the word public matches every IPv4 destination,
    // whatever the family of the public address.
    EXPECT_EQ(text_of(get_ip_adr(ip("198.51.100.1"))), "2001:db8::7");

    ASSERT_TRUE(set_public_ip(ip("203.0.113.5")));
    EXPECT_EQ(to_std(read_file(str_from_cstr(PUBLIC_FILE), true)), "203.0.113.5");
    // The same destination was cached with the IPv6 address just above, so the new answer shows
    // that the change emptied the cache as well as rebuilding the route.
    EXPECT_EQ(text_of(get_ip_adr(ip("198.51.100.1"))), "203.0.113.5");

    // With the file gone, a second call with the same address must return false and not write it
    // again, and the route list stays at one entry.
    remove_file(str_from_cstr(PUBLIC_FILE), true);
    EXPECT_FALSE(set_public_ip(ip("203.0.113.5")));
    EXPECT_FALSE(file_exists(str_from_cstr(PUBLIC_FILE)));
    EXPECT_EQ(get_ip_routes().size(), 1u);
}

TEST_F(Interfaces, CachesAnswersUntilRoutesChange)
{
    str far = ip("198.51.100.1");
    EXPECT_EQ(text_of(get_ip_adr(far)), "198.18.0.1");
    EXPECT_EQ(text_of(get_ip_adr(far)), "198.18.0.1");
    EXPECT_EQ(kernel_questions, 1);
    EXPECT_EQ(ip_adr_cache_size(), 1);

    // Rebuilding the routes from the setting keeps the cache...
    ctrl_write_setting(SETTING_IP_ROUTING_LIST, str_from_cstr("192.0.2.9"));
    init_explicit_routing();
    EXPECT_EQ(text_of(get_ip_adr(far)), "198.18.0.1");
    // ...a changed setting empties it, so the new route decides.
    update_ip_routing_list(str_from_cstr("192.0.2.9"));
    EXPECT_EQ(ip_adr_cache_size(), 0);
    EXPECT_EQ(text_of(get_ip_adr(far)), "192.0.2.9");
    EXPECT_EQ(ip_adr_cache_size(), 1);

    // Drops both the route and the cached answer, so the next lookup goes to the kernel and leaves
    // an entry for reset_ip_adr_cache to remove.
    update_ip_routing_list(empty_str);
    get_ip_adr(far);
    reset_ip_adr_cache();
    EXPECT_EQ(ip_adr_cache_size(), 0);
    kernel_questions = 0;
    get_ip_adr(far);
    EXPECT_EQ(kernel_questions, 1);

    // An empty kernel answer is not cached: the next call asks again.
    kernel_answers = false;
    str other = ip("198.51.100.2");
    EXPECT_EQ(text_of(get_ip_adr(other)), "");
    EXPECT_EQ(text_of(get_ip_adr(other)), "");
    // One question was counted just before, and the two unanswered lookups each add one.
    EXPECT_EQ(kernel_questions, 3);
}

TEST_F(Interfaces, CacheStaysBoundedUnderManyPeers)
{
    for (int i = 0; i <= IP_ADR_CACHE_MAX; i++) {
        uint8_t b[4] = { 100, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                         static_cast<uint8_t>(i) };
        get_ip_adr(str_from_bytes(b, 4));
    }
    EXPECT_LE(ip_adr_cache_size(), IP_ADR_CACHE_MAX);
    EXPECT_GE(ip_adr_cache_size(), 1);
    // The newest answer is kept.
    kernel_questions = 0;
    // The address of the loop's final round, 100.1.0.0. It was added after the full cache was
    // emptied, so it must be answered without a kernel question.
    uint8_t last[4] = { 100, static_cast<uint8_t>(IP_ADR_CACHE_MAX >> 16),
                        static_cast<uint8_t>(IP_ADR_CACHE_MAX >> 8),
                        static_cast<uint8_t>(IP_ADR_CACHE_MAX) };
    get_ip_adr(str_from_bytes(last, 4));
    EXPECT_EQ(kernel_questions, 0);
}

TEST_F(Interfaces, ReplacementFallsBackToSocketAddress)
{
    socket_address own;
    own.address = ip("10.0.0.5");
    own.port = 5060;
    update_ip_routing_list(str_from_cstr("172.16.0.0/255.240.0.0/172.16.0.9"));
    const struct {
        const char* name;
        str destination;
        const char* want;
    } rows[] = {
        { "empty", str(), "10.0.0.5" },
        { "IPv4 any", ipv4_any_address, "10.0.0.5" },
        { "IPv6 any", ipv6_any_address, "10.0.0.5" },
        { "no route", ip("198.51.100.1"), "10.0.0.5" },
        { "route", ip("172.20.0.1"), "172.16.0.9" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(text_of(get_ip_replacement(r.destination, own)), r.want);
    }
    EXPECT_EQ(kernel_questions, 0);
    EXPECT_EQ(ip_adr_cache_size(), 1); // only the route answer

    // A kernel answer cached by get_ip_adr is shared.
    get_ip_adr(ip("198.51.100.1"));
    EXPECT_EQ(text_of(get_ip_replacement(ip("198.51.100.1"), own)), "198.18.0.1");
}

// Keywords are matched in lower case at the start of a line after any blanks, and only literal
// addresses become servers. The default domain is the first name of the last search line.
TEST_F(Interfaces, ParsesResolverFileForms)
{
    static const struct {
        const char* name;
        const char* text;
        std::vector<std::string> servers;
        const char* domain;
    } rows[] = {
        { "plain", "nameserver 192.0.2.53\nsearch corp.example lab.example\n",
          { "192.0.2.53" }, "corp.example" },
        { "duplicate once", "nameserver 192.0.2.53\nnameserver 192.0.2.53\n", { "192.0.2.53" },
          "" },
        { "host name ignored", "nameserver dns.example\nnameserver 192.0.2.54\n",
          { "192.0.2.54" }, "" },
        { "later search wins", "search a.example\nsearch b.example c.example\n", {},
          "b.example" },
        { "domain line ignored", "domain x.example\nnameserver 192.0.2.1\n", { "192.0.2.1" },
          "" },
        { "tabs, runs and CRLF", "\tnameserver\t \t2001:db8::53 \r\nsearch\tz.example\r\n",
          { "2001:db8::53" }, "z.example" },
        { "IPv6 in brackets", "nameserver [2001:db8::1]\n", { "2001:db8::1" }, "" },
        { "bare keyword", "nameserver\nsearch\n", {}, "" },
        { "comments and case", "# nameserver 192.0.2.9\nNameserver 192.0.2.8\n", {}, "" },
        { "quad out of range", "nameserver 192.0.2.300\n", {}, "" },
        { "malformed IPv6", "nameserver 1:2:3:4:5:6:7:8:9\n", {}, "" },
        { "order kept", "nameserver 192.0.2.2\nnameserver ::1\nnameserver 192.0.2.1\n",
          { "192.0.2.2", "::1", "192.0.2.1" }, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        write_fixture(RESOLV_FILE, r.text);
        // Comes before the domain check, because this call has the rewritten file parsed.
        EXPECT_EQ(servers(), r.servers);
        EXPECT_EQ(to_std(get_default_domain()), r.domain);
    }
    clear_log();
    write_fixture(RESOLV_FILE, "nameserver 2001:db8::53\n");
    servers();
    EXPECT_TRUE(was_logged("Adding DNS server [2001:db8::53] to the dns server list"));
}

TEST_F(Interfaces, ParsesResolverFileOnlyWhenItChanged)
{
    write_fixture(RESOLV_FILE, "nameserver 192.0.2.53\n");
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.53" }));
    {
        trace_lock hold(ip_mutex, "test", 1);
        // An address that the file does not contain serves as a marker: it survives while the file
        // is unchanged and vanishes once the list is rebuilt. The inner block gives ip_mutex back
        // before the servers are asked for.
        add_dns_server(ip("192.0.2.99"));
    }
    // Same text: the list is not rebuilt.
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.53", "192.0.2.99" }));
    write_fixture(RESOLV_FILE, "nameserver 192.0.2.54\n");
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.54" }));
    remove_file(str_from_cstr(RESOLV_FILE), true);
    EXPECT_TRUE(servers().empty());
}

TEST_F(Interfaces, ConfiguredServersReplaceResolverFile)
{
    write_fixture(RESOLV_FILE, "nameserver 192.0.2.1\nsearch file.example\n");
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.1" }));

    // The host name is dropped and the repeated address is kept once, in first-seen order. The
    // file's search domain goes too, as the next checks show.
    set_dns_servers(str_from_cstr("192.0.2.53 dns.example  [2001:db8::53] 192.0.2.53"));
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.53", "2001:db8::53" }));
    EXPECT_EQ(to_std(get_default_domain()), "");
    // The file is not read while servers are configured.
    write_fixture(RESOLV_FILE, "nameserver 192.0.2.2\n");
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.53", "2001:db8::53" }));
    init_ip();
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.53", "2001:db8::53" }));

    // Only host names: nothing configured works, the file still does not
    // count, and the scan falls back to link-local multicast.
    set_dns_servers(str_from_cstr("dns.example"));
    EXPECT_TRUE(servers().empty());
    init_ip();
    EXPECT_EQ(servers(), (std::vector<std::string>{ "ff02::1:3", "224.0.0.252" }));

    // Emptying the setting brings the file back, even when the file has not
    // changed since it was last parsed.
    set_dns_servers(str_from_cstr("192.0.2.53"));
    set_dns_servers(empty_str);
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.2" }));
    // By now the file is exactly as it was last parsed, so a check for changes alone would skip it
    // and leave the list without its server.
    set_dns_servers(str_from_cstr("192.0.2.53"));
    set_dns_servers(empty_str);
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.2" }));
}

TEST_F(Interfaces, FallsBackToLinkLocalMulticastResolvers)
{
    static const struct {
        bool v4, v6;
        std::vector<std::string> want;
    } rows[] = {
        { true, true, { "ff02::1:3", "224.0.0.252" } },
        { true, false, { "224.0.0.252" } },
        { false, true, { "ff02::1:3" } },
        { false, false, {} },
    };
    // A search line but no nameserver, so the file adds no server and the fallback has to act.
    write_fixture(RESOLV_FILE, "search only.example\n");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.v4) + std::to_string(r.v6));
        // The fallback is added only to an empty list, so the servers of the previous row must go
        // first.
        ip_state_reset();
        ipv4_enabled = r.v4;
        ipv6_enabled = r.v6;
        init_ip();
        EXPECT_EQ(servers(), r.want);
        init_ip(); // the list is not empty now: nothing is added twice
        EXPECT_EQ(servers(), r.want);
    }
    ip_state_reset();
    write_fixture(RESOLV_FILE, "nameserver 192.0.2.53\n");
    init_ip();
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.53" }));
}

TEST_F(Interfaces, ReadsNeighbourHardwareAddress)
{
    write_fixture(ARP_FILE,
                  "IP address       HW type     Flags       HW address            Mask     Device\n"
                  "192.168.1.1      0x1         0x2         00:11:22:aa:bb:cc     *        eth0\n"
                  "192.168.1.2      0x1         0x0         00:00:00:00:00        *        eth0\n"
                  "192.168.1.2      0x1         0x2         de:ad:be:ef:00:01     *        eth0\n"
                  "192.168.1.3\n"
                  "192.168.1.30     0x1         0x2         01:02:03:04:05:06     *        eth0\n");
    static const struct {
        const char* address;
        const char* want;
    } rows[] = {
        { "192.168.1.1", "001122AABBCC" },
        { "192.168.1.2", "DEADBEEF0001" }, // short field skipped, the next line matches
        { "192.168.1.3", "" },             // no fields after the address
        { "192.168.1.4", "" },
        { "2001:db8::1", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(to_std(arp_hardware_address(ip(r.address))), r.want);
    }
    remove_file(str_from_cstr(ARP_FILE), true);
    EXPECT_EQ(to_std(arp_hardware_address(ip("192.168.1.1"))), "");
}

// The real readers, against the host's loopback only (read-only calls).
TEST_F(Interfaces, ReadsLoopbackFromKernel)
{
    str address, netmask;
    ASSERT_TRUE(interface_ipv4_address(str_from_cstr("lo"), address, netmask, true));
    EXPECT_EQ(to_std(address), "127.0.0.1");
    EXPECT_EQ(to_std(netmask), "255.0.0.0");
    EXPECT_GT(interface_index(str_from_cstr("lo")), 0);

    // A name that does not exist, one longer than the kernel's interface name limit, and an empty
    // one. Each must fail with one warning line and index 0.
    static const char* const bad_names[] = { "nosuchif0", "an-interface-name-too-long", "" };
    for (const char* name : bad_names) {
        SCOPED_TRACE(name);
        clear_log();
        str a, m;
        EXPECT_FALSE(interface_ipv4_address(str_from_cstr(name), a, m, true));
        EXPECT_EQ(interface_index(str_from_cstr(name)), 0);
        std::vector<std::string> lines = logged_lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(lines[0].rfind("Warning: ioctl() returned ", 0), 0u);
        EXPECT_NE(lines[0].find(" while trying to get IP address for interface " +
                                std::string(name)),
                  std::string::npos);
    }
    clear_log();
    str a, m;
    EXPECT_FALSE(interface_ipv4_address(str_from_cstr("nosuchif0"), a, m, false));
    EXPECT_TRUE(logged_lines().empty());

    // The real reader works with a fixture list, so the host's other interfaces do not matter; the
    // unknown name leaves no entry.
    interface_reader = read_interface_ioctl;
    interfaces(std::string(DEV_HEADER) + "    lo: 1 2 3\n nosuchif0: 1\n");
    init_ip();
    std::map<str, str> found = get_interface_addresses();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(to_std(found.begin()->first), "lo");
    EXPECT_EQ(to_std(found.begin()->second), "127.0.0.1");
}

TEST_F(Interfaces, AsksKernelForSourceAddress)
{
    EXPECT_EQ(text_of(kernel_source_address(ipv4_loopback)), "127.0.0.1");
    str v6 = kernel_source_address(ipv6_loopback);
    // A host without IPv6 has no source address for ::1, and then an empty answer is accepted.
    if (!string_is_empty(v6)) {
        EXPECT_EQ(text_of(v6), "::1");
    }
    // Lengths other than 4 and 16 must give an empty answer, and that answer must not enter the
    // cache.
    static const std::string bad[] = { "", std::string(5, '\x7f'), std::string(3, '\x7f') };
    for (const std::string& b : bad) {
        SCOPED_TRACE(b.size());
        EXPECT_TRUE(string_is_empty(kernel_source_address(from_std(b))));
    }
    source_address_probe = kernel_source_address;
    EXPECT_EQ(text_of(get_ip_adr(ipv4_loopback)), "127.0.0.1");
    EXPECT_TRUE(string_is_empty(get_ip_adr(from_std(std::string(5, '\x7f')))));
    EXPECT_EQ(ip_adr_cache_size(), 1);
}

} // namespace

// Every lookup asks for the servers; the resolver file is read again only
// when stat says it changed.
TEST_F(Interfaces, ResolverFileIsReadAgainOnlyWhenItChanged)
{
    write_fixture(RESOLV_FILE, "nameserver 192.0.2.1\n");
    EXPECT_EQ(servers(), std::vector<std::string>{ "192.0.2.1" });
    struct stat before {};
    ASSERT_EQ(stat(RESOLV_FILE, &before), 0);

    // Rewritten in place with the same size and the old time stamps: taken
    // for unchanged.
    {
        // Opening for both reading and writing does not truncate, and the new text has the same
        // length, so the size stays as it was.
        std::fstream f(RESOLV_FILE, std::ios::in | std::ios::out | std::ios::binary);
        f << "nameserver 192.0.2.2\n";
    }
    struct timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(utimensat(AT_FDCWD, RESOLV_FILE, times, 0), 0);
    EXPECT_EQ(servers(), std::vector<std::string>{ "192.0.2.1" });

    // Moving only the modification time on by a second is enough to have the file parsed again,
    // which brings in the content written earlier.
    struct timespec later[2] = { before.st_atim, before.st_mtim };
    later[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, RESOLV_FILE, later, 0), 0);
    EXPECT_EQ(servers(), std::vector<std::string>{ "192.0.2.2" });

    // Twice the length of the old text, so the size differs whatever time stamp the write leaves.
    write_fixture(RESOLV_FILE, "nameserver 192.0.2.3\nnameserver 192.0.2.4\n");
    EXPECT_EQ(servers(), (std::vector<std::string>{ "192.0.2.3", "192.0.2.4" }));
}
