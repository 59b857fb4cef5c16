// IP address forms: parsing and printing (checked against python3's
// ipaddress module as well), host-and-port splitting, the predicates and
// the small helpers.
#include "core/ip_address.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "core/encoding.h"
#include "core/records.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"

static std::string hex_of(const str& raw) { return to_std(hex_encode(raw, false)); }
static str raw_of(const char* hex) { return hex_decode(str_from_cstr(hex)); }

TEST(IpAddress, ParsesTextIntoRawBytes)
{
    // In the dotted rows each part is cut to its low byte: 300 is 0x12c and leaves 2c, and -1
    // leaves ff. Parts missing at the end count as 0, so 10.1 is 10.1.0.0. In the eth0 row only e
    // is a hex digit, hence e000.
    static const struct {
        const char* text;
        const char* want_hex;
    } rows[] = {
        { "", "00000000" },
        { "pbx.example", "00000000" },
        { "0.0.0.0", "00000000" },
        { "192.0.2.1", "c0000201" },
        { "[192.0.2.1]", "c0000201" },
        { "[]", "00000000" }, // two characters: not unbracketed
        { "192.0.2.1:5060", "c0000201" },
        { "256.1.1.1", "00010101" },
        { "300.1.1.1", "2c010101" },
        { "..10..1.2.3", "0a010203" },   // runs of dots are one separator
        { "10.1", "0a010000" },
        { " 10.-1.2.3", "0aff0203" },
        { "::1", "00000000000000000000000000000001" },
        { "::", "00000000000000000000000000000000" },
        { "[::1]", "00000000000000000000000000000001" },
        { "fe80::1", "fe800000000000000000000000000001" },
        { "1::", "00010000000000000000000000000000" },
        { "a:b::c", "000a000b00000000000000000000000c" },
        { "2001:DB8::1", "20010db8000000000000000000000001" },
        { "2001:db8::1", "20010db8000000000000000000000001" },
        { "2001:db8:0:0:0:0:0:1", "20010db8000000000000000000000001" },
        // Without "::" the zeros go after the first group.
        { "1:2:3", "00010000000000000000000000020003" },
        // A group keeps its last four characters.
        { "12345::1", "23450000000000000000000000000001" },
        // Non-hex characters count as 0 and nothing else is recognised.
        { "fe80::1%eth0", "fe80000000000000000000000000e000" }, // window "eth0"
        // A single zero group at either end, as format_ip_address prints it.
        { "::2:3:4:5:6:7:8", "00000002000300040005000600070008" },
        { "1:2:3:4:5:6:7::", "00010002000300040005000600070000" },
        { ":::", "00000000000000000000000000000000" },
        // More than eight groups stay longer than 16 bytes.
        { "1:2:3:4:5:6:7:8:9", "000100020003000400050006000700080009" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(hex_of(parse_ip_address(str_from_cstr(r.text))), r.want_hex);
    }
}

TEST(IpAddress, FormatsRawBytes)
{
    static const struct {
        const char* hex;
        bool brackets;
        const char* want;
    } rows[] = {
        { "c0000201", false, "192.0.2.1" },
        { "c0000201", true, "192.0.2.1" }, // brackets are for IPv6 only
        { "fe800000000000000000000000000001", false, "fe80::1" },
        { "fe800000000000000000000000000001", true, "[fe80::1]" },
        { "00000000000000000000000000000000", false, "::" },
        { "00000000000000000000000000000001", false, "::1" },
        { "fe800000000000000000000000000000", false, "fe80::" },
        { "20010db8000000010000000000000001", false, "2001:db8:0:1::1" },
        { "00010000000000020000000000000003", false, "1:0:0:2::3" },
        { "00010000000000020000000000030000", false, "1::2:0:0:3:0" }, // first of equal runs
        { "00010000000200030004000500060007", false, "1::2:3:4:5:6:7" },
        { "00010002000300040005000600070008", false, "1:2:3:4:5:6:7:8" },
        { "0000000000000000000000000000ffff", false, "::ffff" },
        { "00000000000000000000ffffc0000201", false, "::ffff:c000:201" },
        { "", false, "0.0.0.0" },
        { "0102030405", false, "0.0.0.0" },
        { "000100020003000400050006000700080009", true, "0.0.0.0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hex);
        EXPECT_EQ(to_std(format_ip_address(raw_of(r.hex), r.brackets)), r.want);
    }
}

TEST(IpAddress, FormatsEndpointsAndTransports)
{
    // The transport code is passed beside the endpoint, so one row checks both printers. Codes 0
    // and 9 are unknown and leave the text before the first colon empty; the address and port are
    // still printed.
    static const struct {
        const char* hex;
        int port;
        int transport;
        const char* want_endpoint;
        const char* want_transport;
    } rows[] = {
        { "", 0, 1, "0.0.0.0:0", "udp:0.0.0.0:0" }, // a default socket_address
        { "c0000207", 5060, 1, "192.0.2.7:5060", "udp:192.0.2.7:5060" },
        { "c0000207", 5060, 2, "192.0.2.7:5060", "tcp:192.0.2.7:5060" },
        { "20010db8000000000000000000000001", 5061, 3, "[2001:db8::1]:5061",
          "tls:[2001:db8::1]:5061" },
        { "c0000207", 80, 9, "192.0.2.7:80", ":192.0.2.7:80" },
        { "00000000000000000000000000000001", 0, 0, "[::1]:0", ":[::1]:0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want_endpoint);
        socket_address a;
        a.address = raw_of(r.hex);
        a.port = r.port;
        EXPECT_EQ(to_std(format_ip_port(a)), r.want_endpoint);
        EXPECT_EQ(to_std(format_transport_address(r.transport, a)), r.want_transport);
    }
    socket_address empty;
    EXPECT_EQ(to_std(format_ip_port(empty)), "0.0.0.0:0");
}

TEST(IpAddress, TellsDottedQuads)
{
    static const struct {
        const char* text;
        bool want;
    } rows[] = {
        { "192.0.2.1", true }, { "0.0.0.0", true }, { "255.255.255.255", true },
        { " 192 . 0 .2.1", true }, { "192.0.2", false }, { "192.0.2.1.5", false },
        { "192.0.2.256", false }, { "a.b.c.d", false }, { "", false },
        { "192.0.2.1:5060", false }, { "1.2.3.-1", false }, { "1.2.3.+1", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(is_dotted_quad(str_from_cstr(r.text)), r.want);
    }
}

TEST(IpAddress, ClassifiesIpv4)
{
    static const struct {
        int a, b, c, d;
        bool is_private, is_public;
    } rows[] = {
        { 10, 1, 2, 3, true, false },
        { 192, 168, 0, 1, true, false },
        { 192, 169, 0, 1, false, true },
        { 172, 16, 0, 1, true, false },
        { 172, 31, 255, 255, true, false },
        { 172, 15, 0, 1, false, true },
        { 172, 32, 0, 1, false, true },
        { 169, 254, 1, 1, true, true }, // link-local: private and public both
        { 0, 0, 0, 0, true, false },
        { 255, 255, 255, 255, true, false },
        { 127, 0, 0, 1, false, false },
        { 127, 0, 0, 2, false, true },
        { 8, 8, 8, 8, false, true },
        { 198, 51, 100, 1, false, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << "." << r.b << "." << r.c << "." << r.d);
        EXPECT_EQ(is_private_ipv4(r.a, r.b, r.c, r.d), r.is_private);
        EXPECT_EQ(is_public_ipv4(r.a, r.b, r.c, r.d), r.is_public);
        // The same address in raw form must give the same answers; the casts are needed since int
        // values in braces would narrow.
        uint8_t bytes[4] = { static_cast<uint8_t>(r.a), static_cast<uint8_t>(r.b),
                             static_cast<uint8_t>(r.c), static_cast<uint8_t>(r.d) };
        str raw = str_from_bytes(bytes, 4);
        EXPECT_EQ(address_is_private(raw), r.is_private);
        EXPECT_EQ(address_is_public(raw), r.is_public);
    }
    EXPECT_TRUE(is_link_local_ipv4(169, 254));
    EXPECT_FALSE(is_link_local_ipv4(169, 253));
    // Short values read as zero bytes instead of reading past the end.
    EXPECT_TRUE(address_is_private(str()));
    EXPECT_TRUE(address_is_private(str_from_bytes("\x0a", 1)));
}

TEST(IpAddress, SplitsHostAndPort)
{
    // Host and port are cut by two separate scans, and each row holds both results. Text with
    // nothing to split off keeps its blanks, as the host row shows. For [a:b]x:7 the x lands in
    // neither part.
    static const struct {
        const char* text;
        const char* host;
        const char* port;
    } rows[] = {
        { "[2001:db8::1]:5061", "2001:db8::1", "5061" },
        { "pbx.example:5060", "pbx.example", "5060" },
        { "pbx.example", "pbx.example", "" },
        { " pbx.example :  5060 ", "pbx.example", "5060" },
        { "[ ::1 ]", "::1", "" },
        { "::1", "", ":1" },                      // unbracketed: splits at the first colon
        { " [x", " [x", "" },                     // no "]": the whole text, untrimmed
        { "  host  ", "  host  ", "" },
        { "", "", "" },
        { "[a:b]x:7", "a:b", "7" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(address_host_part(str_from_cstr(r.text))), r.host);
        EXPECT_EQ(to_std(address_port_part(str_from_cstr(r.text))), r.port);
    }
}

TEST(IpAddress, ListPermits)
{
    // An empty list permits even the empty word, while a double blank in a list does not count as
    // an empty word. Matching is by whole word and keeps case, so xy is not found in a list of x
    // and y.
    static const struct {
        const char* word;
        const char* list;
        bool want;
    } rows[] = {
        { "x", "", true }, { "", "", true }, { "x", "a x b", true },
        { "x", "a b", false }, { "x", "  x  ", true }, { "X", "x", false },
        { "xy", "x y", false }, { "", "a  b", false }, { "b", "a b", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.word << " in '" << r.list << "'");
        EXPECT_EQ(list_permits(str_from_cstr(r.word), str_from_cstr(r.list)), r.want);
    }
}

TEST(IpAddress, HelperFunctions)
{
    // The colon and g are the characters just past 9 and f, where a wrong bound would show first.
    // 0xff checks a byte above ASCII.
    static const struct {
        int c;
        int want;
    } digits[] = { { '0', 0 }, { '9', 9 }, { 'a', 10 }, { 'f', 15 }, { 'A', 10 },
                   { 'F', 15 }, { 'g', 0 }, { ':', 0 }, { 0, 0 }, { 0xff, 0 } };
    for (const auto& d : digits) {
        SCOPED_TRACE(d.c);
        EXPECT_EQ(hex_digit_value(d.c), d.want);
    }

    // The pairs 0x7f and 0x80, and 0x7ff and 0x800, lie on the two edges where the encoding grows
    // by a byte. For 0x20ac the three bytes carry 2, 0x02 and 0x2c, giving e2, 82, ac.
    static const struct {
        uint32_t code_point;
        const char* want_hex;
    } points[] = {
        { 0x41, "41" }, { 0x7f, "7f" }, { 0x80, "c280" }, { 0xe9, "c3a9" },
        { 0x7ff, "dfbf" }, { 0x800, "e0a080" }, { 0x20ac, "e282ac" },
        { 0xffff, "efbfbf" }, { 0x10041, "41" }, // only the low 16 bits count
        { 0, "00" },
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.code_point);
        EXPECT_EQ(hex_of(utf8_from_code_point(p.code_point)), p.want_hex);
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The flag has to be off to begin with, or the check after the call would prove nothing.
    EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(set_nonblocking(fds[0]), 0);
    EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    close(fds[0]);
    close(fds[1]);
    // The descriptor is closed by now, so reading its flags fails with -1. Open nothing between
    // the close and this line, as it could get the same number.
    EXPECT_EQ(set_nonblocking(fds[0]), -1);
}

TEST(IpAddress, TakesXmlTagContent)
{
    // Tag and text may differ in case, and the content keeps its own. An opening tag that never
    // ends, or has no closing tag, gives an empty result. In the late row the stray closing tag at
    // the front is passed over, because its slash keeps it from matching the opening marker.
    static const struct {
        const char* text;
        const char* tag;
        const char* want;
    } rows[] = {
        { "<html><title>Agent Mail</title></html>", "title", "Agent Mail" },
        { "<HTML lang=\"en\"><Body>x</BODY></HTML>", "html", "<Body>x</BODY>" },
        { "<TITLE>A</TITLE>", "TITLE", "A" },
        { "<title>open", "title", "" },
        { "<title", "title", "" },
        { "no tags", "title", "" },
        { "</title><title>late</title>", "title", "late" },
        { "", "title", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(xml_tag_content(str_from_cstr(r.text), str_from_cstr(r.tag))), r.want);
    }
}

// --- against python3's ipaddress ---------------------------------------------------

static const char python_check[] = R"(
import ipaddress, sys
checked = 0
for line in open(sys.argv[1]):
    kind, a, b = line.rstrip('\n').split('\t')
    checked += 1
    if kind == 'parse':
        want = ipaddress.IPv6Address(a.strip('[]')).packed.hex()
        if b != want:
            print('parse', a, b, 'want', want)
    elif kind == 'format':
        raw = bytes.fromhex(a)
        value = ipaddress.IPv6Address(raw)
        if ipaddress.IPv6Address(b) != value:
            print('format does not read back', a, b)
        groups = [int.from_bytes(raw[i:i + 2], 'big') for i in range(0, 16, 2)]
        longest = run = 0
        for g in groups:
            run = run + 1 if g == 0 else 0
            longest = max(longest, run)
        mapped = raw[:12] == bytes(10) + b'\xff\xff'
        # python leaves a single zero group and prints mapped addresses dotted
        if longest != 1 and not mapped and b != str(value):
            print('format', a, b, 'want', str(value))
        if longest == 1 and b.count('::') != 1:
            print('format without ::', a, b)
    elif kind == 'text':
        raw = bytes.fromhex(a)
        print('text\t%s\t%s' % (a, str(ipaddress.IPv6Address(raw))))
print('checked', checked)
)";

// Runs the check over the cases file; its output is every mismatch, the
// "text" answers and a final "checked N" line.
static std::string run_python(const std::string& cases)
{
    // Both temporary streams are closed at the end of their statement, so the files are complete
    // before python opens them. They land in the current directory.
    std::ofstream("check_ip.py") << python_check;
    std::ofstream("ip_cases.txt") << cases;
    return run("python3 check_ip.py ip_cases.txt");
}

// Random values with many zero groups, so that every placement of "::" occurs.
static std::vector<std::string> random_ipv6_values(int count)
{
    // A fixed seed gives the same values on each run, so a mismatch can be repeated.
    std::mt19937 rng(20240611);
    std::vector<std::string> values;
    for (int i = 0; i < count; i++) {
        std::string raw;
        for (int g = 0; g < 8; g++) {
            uint32_t r = rng();
            int group = 0;
            // The two low bits pick the size class and the bits from 8 up give the value, so the
            // two choices do not share bits.
            switch (r % 4) {
            case 0: group = 0; break;
            case 1: group = static_cast<int>(r >> 8 & 0xF); break;
            case 2: group = static_cast<int>(r >> 8 & 0xFFF); break;
            default: group = static_cast<int>(r >> 8 & 0xFFFF); break;
            }
            raw += static_cast<char>(group >> 8);
            raw += static_cast<char>(group & 0xFF);
        }
        // The first twelve bytes are replaced and the last four stay random. The zeros are built
        // by count because a literal would end at its first zero byte.
        if (i % 50 == 0) // some IPv4-mapped values: read back only
            raw = std::string(10, '\0') + "\xff\xff" + raw.substr(12);
        values.push_back(raw);
    }
    return values;
}

TEST(IpAddress, AgreesWithPythonIpaddress)
{
    // These avoid a dotted tail or a zone, which python accepts but our parser does not recognise.
    static const char* const texts[] = {
        "::", "::1", "1::", "fe80::1", "2001:db8::1", "2001:DB8::1", "2001:db8:0:0:0:0:0:1",
        "a:b::c", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1::8",
        "ff02::1:ff00:1", "2001:0db8:0000:0000:0000:ff00:0042:8329", "0:0:0:0:0:0:0:0",
        "[2001:db8::7]", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "1:0:0:2::3",
        "::ffff:c000:201", "2001:db8:0:1::1", "fe80::abcd:ef01:2345:6789",
    };
    // One case per line with three tab-separated fields, which the script unpacks into kind, a and
    // b. Another number of fields would stop it with an error, so the text lines carry a dash as
    // filler.
    std::string cases;
    for (const char* t : texts)
        cases += std::string("parse\t") + t + "\t" + hex_of(parse_ip_address(str_from_cstr(t))) + "\n";
    std::vector<std::string> values = random_ipv6_values(3000);
    for (const std::string& raw : values) {
        str r = from_std(raw);
        std::string hex = hex_of(r);
        std::string text = to_std(format_ip_address(r, false));
        cases += "format\t" + hex + "\t" + text + "\n";
        // Ours reads back what we print, mapped values included.
        EXPECT_EQ(hex_of(parse_ip_address(from_std(text))), hex) << text;
        // Mapped values are not sent for python's text form: it may print them with a dotted IPv4
        // tail, and parse_ipv6 would not read that. Their own printing is still checked by the
        // format line and the read-back above.
        if (raw.compare(0, 12, std::string(10, '\0') + "\xff\xff") != 0)
            cases += "text\t" + hex + "\t-\n";
    }
    std::string out = run_python(cases);
    // Without this an empty output would look like a run with no mismatches. The script prints
    // this line last, so its presence means that the script got to its end.
    ASSERT_NE(out.find("checked "), std::string::npos) << "python3 did not run: " << out;

    // Every "text" line is python's printing of a value: ours must read it.
    std::string mismatches;
    int texts_read = 0;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 5, "text\t") == 0) {
            // The prefix is 5 characters long, so the hex digits start at 5 and run to the next
            // tab; the rest of the line is python's text.
            size_t tab = line.find('\t', 5);
            std::string hex = line.substr(5, tab - 5);
            std::string text = line.substr(tab + 1);
            texts_read++;
            if (hex_of(parse_ip_address(from_std(text))) != hex)
                mismatches += "parse of python text " + text + "\n";
        } else if (line.compare(0, 8, "checked ") != 0) {
            // Whatever is neither a text answer nor the final count is a complaint from the
            // script, and is kept word for word for the failure message.
            mismatches += line + "\n";
        }
    }
    EXPECT_EQ(mismatches, "");
    // Of the 3000 random values 60 are mapped on purpose and not sent as text, so about 2940
    // answers are expected; the bound leaves room.
    EXPECT_GT(texts_read, 2000);
}
