/*
 * Drives the DNS resolver from both ends: a test queues a request, catches the query bytes in a
 * replaced send function, builds a reply by hand and feeds it back as a received datagram. The
 * tests share the process-wide resolver, a fake clock and the vectors sent and answers, which the
 * fixture resets before each of them. Retries, give-up and expiry run from the timer queue as a
 * test moves the clock, so they are checked to the millisecond. Requests come before replies,
 * because a reply takes its id and question from a query. One test uses real loopback sockets and
 * the SIP loop.
 */
#include "net/dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/test_util.h"
#include "net/interfaces.h"
#include "runtime/log_test_util.h"
#include "runtime/server_loops.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

namespace {

// Nanoseconds, read by the timer queue through read_fake_now. Time stands still between two steps
// of a test, so a freshly stored entry shows its full TTL.
int64_t fake_now = 0;
int64_t read_fake_now() { return fake_now; }

struct sent_query {
    std::string server; // printed address
    std::string bytes;
};
// Queries in sending order, filled by record_query. A test indexes it to learn which server was
// asked and to get the bytes a reply must be built from.
std::vector<sent_query> sent;

void record_query(const str& address, const str& query)
{
    sent.push_back({ to_std(format_ip_address(address, false)), to_std(query) });
}

std::vector<std::string> answers; // tags of the callbacks run, in order
void on_answer(const str& tag) { answers.push_back(to_std(tag)); }

// The tag travels as the callback's argument and lands in answers, so one vector shows which
// requesters were called, how often and in what order.
callback_argument answer_cb(const char* tag)
{
    return callback_argument_str(on_answer, str_from_cstr(tag));
}

// --- building messages by hand -----------------------------------------------------

std::string u16(int v) { return std::string{ static_cast<char>(v >> 8), static_cast<char>(v) }; }
// Big-endian like u16, high half first: 300 is 0x0000012C and becomes the bytes 00 00 01 2C.
std::string u32(uint32_t v) { return u16(static_cast<int>(v >> 16)) + u16(static_cast<int>(v & 0xFFFF)); }

// Encodes a dotted name as length-prefixed labels with a zero byte at the end: "a.bc" becomes 01
// 'a' 02 'b' 'c' 00, and an empty name just the zero byte. Label lengths are not checked, so
// callers must keep to names that are valid on the wire.
std::string wire_name(const std::string& dotted)
{
    std::string out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        // The last label has no dot behind it; taking the end of the text as its dot lets the same
        // steps write it and then end the loop.
        if (dot == std::string::npos)
            dot = dotted.size();
        out += static_cast<char>(dot - start);
        out += dotted.substr(start, dot - start);
        start = dot + 1;
    }
    return out + std::string(1, '\0');
}

// One resource record before encoding. The class stands last with a default so that the brace
// lists in the tests can leave it out; the row that needs another class adds it as a fifth value.
struct rr {
    // Kept encoded rather than dotted so that a test can put a compression pointer such as C0 0C
    // here.
    std::string owner; // wire form
    int type;
    uint32_t ttl;
    std::string data;
    int rr_class = 1;
};

rr a_record(const std::string& owner, const char* address, uint32_t ttl)
{
    return { wire_name(owner), 1, ttl, to_std(parse_ip_address(str_from_cstr(address))) };
}

std::string rr_bytes(const rr& r)
{
    // The data length is computed from the data, so records built here are consistent; a test that
    // wants a wrong length has to patch the finished message.
    return r.owner + u16(r.type) + u16(r.rr_class) + u32(r.ttl) + u16(static_cast<int>(r.data.size())) +
           r.data;
}

// The reply to a query: its id and question, QR and RD and RA set.
std::string reply_to(const std::string& query, int rcode, const std::vector<rr>& answer_rrs,
                     const std::vector<rr>& authority = {})
{
    // Byte 2 is 0x81 (response, opcode 0, recursion desired) and byte 3 is 0x80 plus the code, so
    // rcode 3 gives 0x83. The question is copied from byte 12 of the query to byte 12 of the
    // reply, which is why C0 0C in a record points to the name asked. The query must hold at least
    // its 12 header bytes, or substr throws.
    std::string m = query.substr(0, 2) + "\x81" + static_cast<char>(0x80 | rcode) + u16(1) +
                    u16(static_cast<int>(answer_rrs.size())) + u16(static_cast<int>(authority.size())) +
                    u16(0) + query.substr(12);
    for (const rr& r : answer_rrs)
        m += rr_bytes(r);
    for (const rr& r : authority)
        m += rr_bytes(r);
    return m;
}

rr soa_record(const std::string& zone, uint32_t refresh)
{
    // The five numbers are serial, refresh, retry, expire and minimum. They differ from each other
    // and from the record's own TTL of 3600, so a negative entry that lasts 900 seconds can be
    // told to have taken the refresh value.
    std::string data = wire_name("ns1." + zone) + wire_name("hostmaster." + zone) + u32(2024) +
                       u32(refresh) + u32(600) + u32(86400) + u32(30);
    return { wire_name(zone), 6, 3600, data };
}

// The default port equals the dns_server_port that SetUp sets; a reply from another port is
// ignored by the resolver.
socket_address from(const char* address, int port = 53)
{
    socket_address a;
    a.address = parse_ip_address(str_from_cstr(address));
    a.port = port;
    return a;
}

class Dns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Held until TearDown, because the resolver's functions are called with srv_run_mutex held
        // and on_pdu_available asserts it.
        mutex_lock(srv_run_mutex, "Dns", 1);
        log_capture_all();
        fake_now = seconds_to_ns(1000);
        // The clock must be the fake one before a request or cache entry arms a timer, or its
        // deadline would lie on the real clock and advance_ms could not reach it predictably.
        srv_timer_queue.clock = read_fake_now;
        dns_resolver_reset(global_resolver);
        // Ids from 1 in order, so the tests can name them.
        dns_set_next_id(global_resolver, 1);
        dns_hosts_reset();
        // Relative paths put both files in the working directory, so the machine's own hosts and
        // resolver files have no influence on the results.
        etc_hosts_path = str_from_cstr("hosts");
        write_file(empty_str, etc_hosts_path);
        ip_state_reset();
        resolv_conf_path = str_from_cstr("resolv.conf");
        write_file(empty_str, resolv_conf_path);
        // While this setting is not empty the resolver file is not read at all. A test that wants
        // servers or a search domain from the file must first call set_dns_servers with an empty
        // text.
        set_dns_servers(str_from_cstr("127.0.0.1"));
        dns_send_query = record_query;
    // Set anew each time because the loopback test leaves the port of its own server here.
    dns_server_port = 53;
        sent.clear();
        answers.clear();
    }
    void TearDown() override
    {
        // Drops requests a test left pending together with their callbacks, so none of them can
        // write a tag into the answers of the next test.
        dns_resolver_reset(global_resolver);
        // Gives the queue its real clock back, since code outside this fixture may use the same
        // queue.
        srv_timer_queue.clock = clock_now_ns;
        ip_state_reset();
        clear_log();
        mutex_unlock(srv_run_mutex, "Dns", 2);
    }
    // Moves the clock from deadline to deadline, so that timers armed by
    // timers fire in their turn.
    static void advance_ms(int ms)
    {
        int64_t target = fake_now + ms_to_ns(ms);
        // The map is ordered by deadline, so its first entry is the next one due. The queue is
        // looked at again after each step, which catches a timer armed by the one that just ran:
        // 1500 ms cover the retry at 500 ms and the next one 1000 ms later.
        while (!srv_timer_queue.entries.empty() && srv_timer_queue.entries.begin()->first <= target) {
            // An entry may already be overdue, for example after a test moved fake_now by hand;
            // the maximum keeps the clock from running backwards.
            fake_now = std::max(fake_now, srv_timer_queue.entries.begin()->first);
            next(srv_timer_queue);
        }
        // The last deadline may lie before the target, so the rest of the interval is added here.
        // With 0 ms the clock stays and just the entries already due run.
        fake_now = target;
    }
    static std::string lookup(const char* name, dns_type type, bool* found = nullptr)
    {
        str out;
        bool ok = cache_lookup(global_resolver, str_from_cstr(name), type, out);
        if (found != nullptr)
            *found = ok;
        // A miss needs its own text because an empty string is a valid result: it means the name
        // is known not to resolve.
        return ok ? to_std(out) : "<miss>";
    }
    static void deliver(const std::string& message, const char* sender = "127.0.0.1")
    {
        // Goes straight to the resolver, without a socket. The sender matters, as the resolver
        // compares it with the servers it asked.
        on_pdu_available(global_resolver, from_std(message), from(sender));
    }
};

// --- the query and the name reader --------------------------------------------------

TEST_F(Dns, BuildsQueriesFieldByField)
{
    // Each expected text is the 12-byte header, the name and then type and class. In the first row
    // 1234 is the id, 0100 asks for recursion and 0001 counts one question. The types are 0021 for
    // SRV, 0023 for NAPTR and 001c for AAAA, while CNAME asks for 0001 like A. The rows also fix
    // that names are lower-cased, a final dot adds nothing, and blanks around a label and empty
    // labels are dropped.
    static const struct {
        const char* name;
        dns_type type;
        int id;
        const char* want_hex; // empty: cannot be encoded
    } rows[] = {
        { "PBX.Example", DNS_A, 0x1234,
          "123401000001000000000000" "03706278076578616d706c6500" "00010001" },
        { "_sip._udp.example.net", DNS_SRV, 1,
          "000101000001000000000000" "045f736970045f756470076578616d706c65036e657400" "00210001" },
        { "example.net", DNS_NAPTR, 65535,
          "ffff01000001000000000000" "076578616d706c65036e657400" "00230001" },
        { "example.net.", DNS_AAAA, 2,
          "000201000001000000000000" "076578616d706c65036e657400" "001c0001" },
        { "alias.example.net", DNS_CNAME, 3,
          "000301000001000000000000" "05616c696173076578616d706c65036e657400" "00010001" },
        { " a ..b", DNS_A, 4, "000401000001000000000000" "0161" "0162" "00" "00010001" },
        { "", DNS_A, 5, "000501000001000000000000" "00" "00010001" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_hex(to_std(build_dns_query(str_from_cstr(r.name), r.id, r.type))), r.want_hex);
    }
    // RFC 1035 limits: no label over 63 bytes, no name over 255.
    std::string long_label(64, 'x');
    EXPECT_TRUE(string_is_empty(build_dns_query(from_std(long_label + ".example"), 1, DNS_A)));
    std::string label63(63, 'y');
    EXPECT_FALSE(string_is_empty(build_dns_query(from_std(label63 + ".example"), 1, DNS_A)));
    // The text has 4 * 63 + 3 = 255 characters, yet the encoded form needs 4 * 64 + 1 = 257 bytes.
    // The limit of 255 therefore applies to the encoded bytes and not to the text.
    std::string long_name = label63 + "." + label63 + "." + label63 + "." + label63;
    EXPECT_TRUE(string_is_empty(build_dns_query(from_std(long_name), 1, DNS_A)));
}

TEST_F(Dns, ReadsNamesWithoutReadingPastTheMessage)
{
    std::string header(12, '\0');
    // The base is 25 bytes long, so whatever a row appends starts at offset 25, which is 0x19 in a
    // pointer; C0 0C points back to the name at 12.
    std::string base = header + wire_name("Example.NET"); // at 12, 13 bytes
    // The offset after a name counts the bytes at the place where reading began, not where a
    // pointer led: "www" plus a pointer is 4 + 2 bytes, 25 + 6 = 31. A missing byte still counts
    // as read, so half a pointer ends at 27 and a start at 40 ends at 41. A label longer than the
    // message yields no text and stops at the message end.
    static const struct {
        const char* why;
        std::string message;
        int offset;
        const char* want_name; // a ring ends at the jump limit: only its start is fixed
        int want_after;
    } rows[] = {
        { "plain, lower-cased", base, 12, "example.net", 25 },
        { "pointer after a label", base + "\x03www\xc0\x0c", 25, "www.example.net", 31 },
        { "pointer to itself", base + "\xc0\x19", 25, "", 27 },
        { "two pointers in a ring", base + "\x01" "a\xc0\x1d\x01" "b\xc0\x19", 25, "a.b.a.b", 29 },
        { "pointer past the end", base + "\xc0\xff", 25, "", 27 },
        { "pointer cut in half", base + "\xc0", 25, "", 27 },
        { "label past the end", base + "\x09short", 25, "", 31 },
        { "offset past the end", base, 40, "", 41 },
        { "no end byte", header + "\x03" "abc", 12, "abc", 17 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        str name;
        int after = read_dns_name(from_std(r.message), r.offset, name);
        std::string got = to_std(name);
        // Compares just the beginning, since the ring of two pointers goes on adding "a.b" until
        // the jump limit; the exact comparison below covers the other rows.
        EXPECT_EQ(got.substr(0, std::string(r.want_name).size()), r.want_name);
        if (std::string(r.why) != "two pointers in a ring") {
            EXPECT_EQ(got, r.want_name);
        }
        EXPECT_EQ(after, r.want_after);
    }

    // A name stops growing at 256 characters; the offset still passes it.
    std::string many;
    // 100 labels of 6 encoded bytes each make a name of 600 bytes plus its zero byte.
    for (int i = 0; i < 100; i++)
        many += "\x05label";
    str name;
    int after = read_dns_name(from_std(header + many + std::string(1, '\0')), 12, name);
    EXPECT_GE(string_length(name), 256);
    // The length is tested between labels, so the name may pass 256 by part of one label and its
    // dot. Here 42 labels give 42 * 6 - 1 = 251 characters and the 43rd brings it to 257.
    EXPECT_LT(string_length(name), 256 + 6);
    // The reader must still land behind the whole name, or the type and length fields that follow
    // would be read from the middle of it.
    EXPECT_EQ(after, 12 + 600 + 1);
}

// --- answers ----------------------------------------------------------------------------

TEST_F(Dns, AnswerIsCachedAndTheCallbackRunsOnce)
{
    // The query goes out within the call, so it can be checked at once, while the callback waits
    // for an answer.
    request_dns(global_resolver, str_from_cstr("pbx.example"), DNS_A, answer_cb("first"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].server, "127.0.0.1");
    EXPECT_TRUE(was_logged("DNS: Use DNS server 127.0.0.1"));
    EXPECT_TRUE(was_logged("DNS: Request pbx.example from server 127.0.0.1"));
    EXPECT_TRUE(answers.empty());

    // A second requester joins the pending query: nothing more is sent.
    request_dns(global_resolver, str_from_cstr("pbx.example"), DNS_A, answer_cb("second"));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(was_logged("DNS: we have already a request pending for this address A pbx.example"));
    EXPECT_EQ(lookup("pbx.example", DNS_A), "<miss>");

    // Two A records: the second address and TTL stay.
    deliver(reply_to(sent[0].bytes, 0, { a_record("pbx.example", "192.0.2.1", 300),
                                         a_record("pbx.example", "192.0.2.2", 120) }));
    // Both requesters are called by the one reply, in the order in which they asked.
    EXPECT_EQ(answers, (std::vector<std::string>{ "first", "second" }));
    EXPECT_EQ(lookup("pbx.example", DNS_A), "192.0.2.2");
    // Lookups ignore case, as the name is folded to lower case before the cache is searched.
    EXPECT_EQ(lookup("PBX.Example", DNS_A), "192.0.2.2");
    EXPECT_EQ(to_std(json_stringify(global_resolver)),
              "[{\"type\":\"A\",\"name\":\"pbx.example\",\"value\":\"192.0.2.2\",\"duration\":120}]");
    EXPECT_EQ(dns_pending_count(global_resolver), 0);
    EXPECT_TRUE(was_logged("DNS: erasing A pbx.example, id 1 retry count 0,"));

    // The same answer again finds no request: nothing runs twice.
    deliver(reply_to(sent[0].bytes, 0, { a_record("pbx.example", "192.0.2.3", 300) }));
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(lookup("pbx.example", DNS_A), "192.0.2.2");

    // The retry timer went with the request.
    advance_ms(1000);
    // The first retry would be due after 500 ms, so a request that were still alive would have
    // sent again by now.
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Dns, StoresEachKindOfAnswer)
{
    // A compression pointer to offset 12, where reply_to places the question's name. Used as an
    // owner it makes a record belong to the name asked.
    std::string ptr_question = "\xc0\x0c";
    struct lookup_want {
        const char* name;
        dns_type type;
        const char* value; // "<miss>" when not found
    };
    struct row {
        const char* why;
        const char* name;
        dns_type type;
        int rcode;
        std::vector<rr> answer;
        std::vector<rr> authority;
        std::vector<lookup_want> want;
        int want_ttl; // of the first looked-up entry, from the JSON text; 0: not checked
    };
    // On the wire the order is priority, weight, port, target; the cached text puts the target
    // before the port.
    std::string srv1 = u16(10) + u16(60) + u16(5060) + wire_name("sip1.example.net");
    std::string srv2 = u16(20) + u16(0) + u16(5061) + wire_name("SIP2.example.net");
    std::string srv0 = u16(5) + u16(0) + u16(0) + wire_name("dead.example.net");
    // Order, preference and then three length-prefixed strings: flags, services and an empty
    // regexp. The cached text shows the empty regexp as "-", so each line keeps its six words.
    std::string naptr1 = u16(100) + u16(10) + "\x01S" + "\x07SIP+D2U" + std::string(1, '\0') +
                         wire_name("_sip._udp.example.net");
    std::string naptr2 = u16(90) + u16(50) + "\x01S" + "\x08SIPS+D2T" + "\x03!x!" +
                         wire_name("_sips._tcp.example.net");
    std::string v6 = to_std(parse_ip_address(str_from_cstr("2001:db8::1")));
    // List answers are stored whole under the smallest TTL of the records used: 600 and 300 give
    // 300, and a skipped record with port 0 adds neither line nor TTL. When no usable record
    // remains, an empty entry is stored for 60 seconds, or for the SOA refresh when the authority
    // section has one. Name errors and server failures take the same path. The last row's target
    // is the label C5 7A, refused because of its byte above 0xC0.
    const std::vector<row> rows = {
        { "aaaa", "v6.example.net", DNS_AAAA, 0, { { wire_name("v6.example.net"), 28, 300, v6 } }, {},
          { { "v6.example.net", DNS_AAAA, "[2001:db8::1]" } }, 300 },
        { "srv list, smallest ttl", "_sip._udp.example.net", DNS_SRV, 0,
          { { ptr_question, 33, 600, srv1 }, { ptr_question, 33, 300, srv2 } }, {},
          { { "_sip._udp.example.net", DNS_SRV,
              "10 60 sip1.example.net 5060\r\n20 0 sip2.example.net 5061\r\n" } }, 300 },
        { "srv port 0 skipped", "_sip._udp.example.net", DNS_SRV, 0,
          { { ptr_question, 33, 600, srv0 }, { ptr_question, 33, 300, srv1 } }, {},
          { { "_sip._udp.example.net", DNS_SRV, "10 60 sip1.example.net 5060\r\n" } }, 300 },
        { "srv only port 0: negative", "_sip._udp.example.net", DNS_SRV, 0,
          { { ptr_question, 33, 600, srv0 } }, {},
          { { "_sip._udp.example.net", DNS_SRV, "" } }, 60 },
        { "srv of another owner skipped", "_sip._udp.example.net", DNS_SRV, 0,
          { { wire_name("_sip._tcp.example.net"), 33, 600, srv1 } }, {},
          { { "_sip._udp.example.net", DNS_SRV, "" } }, 60 },
        { "naptr", "example.net", DNS_NAPTR, 0,
          { { ptr_question, 35, 500, naptr1 }, { ptr_question, 35, 400, naptr2 } }, {},
          { { "example.net", DNS_NAPTR,
              "100 10 S SIP+D2U - _sip._udp.example.net\r\n90 50 S SIPS+D2T !x! _sips._tcp.example.net\r\n" } },
          400 },
        { "cname chain", "www.example.net", DNS_A, 0,
          { { ptr_question, 5, 900, wire_name("alias.example.net") },
            { wire_name("alias.example.net"), 5, 900, wire_name("host.example.net") },
            a_record("host.example.net", "192.0.2.9", 90) },
          {},
          { { "www.example.net", DNS_A, "192.0.2.9" },
            { "www.example.net", DNS_CNAME, "alias.example.net" },
            { "host.example.net", DNS_A, "192.0.2.9" },
            { "www.example.net", DNS_AAAA, "<miss>" } },
          0 },
        { "nxdomain with soa: its refresh", "gone.example.net", DNS_A, 3, {},
          { soa_record("example.net", 900) }, { { "gone.example.net", DNS_A, "" } }, 900 },
        { "nxdomain without authority: 60 s", "gone.example.net", DNS_A, 3, {}, {},
          { { "gone.example.net", DNS_A, "" } }, 60 },
        { "server failure: negative", "gone.example.net", DNS_A, 2, {}, {},
          { { "gone.example.net", DNS_A, "" } }, 60 },
        { "records ignored under nxdomain", "gone.example.net", DNS_A, 3,
          { a_record("gone.example.net", "192.0.2.1", 300) }, {},
          { { "gone.example.net", DNS_A, "" } }, 60 },
        { "other class ignored", "chaos.example.net", DNS_A, 0,
          { { wire_name("chaos.example.net"), 1, 300, std::string("\xc0\x00\x02\x01", 4), 3 } }, {},
          { { "chaos.example.net", DNS_A, "" } }, 60 },
        { "ttl 0 becomes 1", "short.example.net", DNS_A, 0,
          { a_record("short.example.net", "192.0.2.4", 0) }, {},
          { { "short.example.net", DNS_A, "192.0.2.4" } }, 1 },
        { "cname to a bad name", "bad.example.net", DNS_A, 0,
          { { ptr_question, 5, 300, "\x02\xc5z" + std::string(1, '\0') } }, {},
          { { "bad.example.net", DNS_CNAME, "<miss>" }, { "bad.example.net", DNS_A, "" } }, 0 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        // Rows reuse names such as gone.example.net, so an entry left by one row would answer for
        // the next, and its leftover callbacks would spoil the count.
        dns_resolver_reset(global_resolver);
        sent.clear();
        answers.clear();
        request_dns(global_resolver, str_from_cstr(r.name), r.type, answer_cb(r.why));
        ASSERT_EQ(sent.size(), 1u);
        deliver(reply_to(sent[0].bytes, r.rcode, r.answer, r.authority));
        // The callback runs for negative results too; a requester then finds out by looking the
        // name up.
        EXPECT_EQ(answers.size(), 1u);
        for (const lookup_want& w : r.want) {
            SCOPED_TRACE(w.name);
            EXPECT_EQ(lookup(w.name, w.type), w.value);
        }
        if (r.want_ttl != 0) {
            std::string json = to_std(json_stringify(global_resolver));
            std::string want = "\"name\":\"" + std::string(r.want[0].name) + "\"";
            // Finds the first entry with that name and then the first duration behind it. This
            // works because the name comes before the duration within an entry and the clock has
            // not moved since the reply.
            size_t at = json.find(want);
            ASSERT_NE(at, std::string::npos) << json;
            size_t duration = json.find("\"duration\":", at);
            // 11 is the length of the quoted key with its colon; stoi stops at the bracket after
            // the digits.
            EXPECT_EQ(std::stoi(json.substr(duration + 11)), r.want_ttl) << json;
        }
    }
    EXPECT_TRUE(was_logged("Received DNS SRV answer with port set to zero for domain _sip._udp.example.net"));
    EXPECT_TRUE(was_logged("DNS: TTL 0 is less that 1 sec, default it to 1"));
    EXPECT_TRUE(was_logged("DNS: Received invalid address specification c57a"));
}

TEST_F(Dns, DropsRepliesThatAnswerNoPendingQuestion)
{
    request_dns(global_resolver, str_from_cstr("pbx.example"), DNS_A, answer_cb("a"));
    ASSERT_EQ(sent.size(), 1u);
    const std::string query = sent[0].bytes;
    const std::string good = reply_to(query, 0, { a_record("pbx.example", "192.0.2.1", 300) });

    std::string other_id = good;
    // Byte 1 is the low half of the id, so id 1 turns into 2 and everything else stays as in the
    // good reply.
    other_id[1] = static_cast<char>(other_id[1] + 1);
    // Built with the same id 1, so the name in the question is the one thing that can give it
    // away. The next message does the same with the type.
    std::string other_name = reply_to(to_std(build_dns_query(str_from_cstr("pbx.other"), 1, DNS_A)), 0,
                                      { a_record("pbx.other", "192.0.2.1", 300) });
    std::string other_type = reply_to(to_std(build_dns_query(str_from_cstr("pbx.example"), 1, DNS_AAAA)),
                                      0, {});
    // A bare 12-byte header: the question count at bytes 4 and 5 is zeroed and the question itself
    // is left off.
    std::string no_question = good.substr(0, 4) + u16(0) + good.substr(6, 6);
    std::string not_response = good;
    // Clears the top bit of byte 2, which marks a response; a query sent back unchanged looks like
    // this.
    not_response[2] = 0x01;
    std::string other_opcode = good;
    // The opcode sits in bits 3 to 6 of byte 2, so opcode 2 turns 0x81 into 0x91.
    other_opcode[2] = static_cast<char>(0x81 | (2 << 3));
    std::string refused = reply_to(query, 5, {});
    // Overwrites the code 5 given above with 1, keeping the recursion bit.
    refused[3] = static_cast<char>(0x81); // format error: not processed
    std::string not_implemented = reply_to(query, 4, {});
    static const struct {
        const char* why;
        const std::string* message;
    } rows[] = {
        { "other id", &other_id },          { "other name", &other_name },
        { "other type", &other_type },      { "no question", &no_question },
        { "not a response", &not_response }, { "other opcode", &other_opcode },
        { "format error", &refused },       { "not implemented", &not_implemented },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        deliver(*r.message);
        EXPECT_TRUE(answers.empty());
        // The request has to survive each of these messages; if one completed it, a reply that
        // answers nothing could cut off the real one.
        EXPECT_EQ(dns_pending_count(global_resolver), 1);
        EXPECT_EQ(dns_cache_size(global_resolver), 0);
    }
    // Still pending, so still retried; the good answer completes it.
    advance_ms(500);
    EXPECT_EQ(sent.size(), 2u);
    deliver(good);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(lookup("pbx.example", DNS_A), "192.0.2.1");
}

TEST_F(Dns, CutOrCorruptRepliesNeverReadPastTheMessage)
{
    request_dns(global_resolver, str_from_cstr("_sip._udp.example.net"), DNS_SRV, answer_cb("srv"));
    ASSERT_EQ(sent.size(), 1u);
    const std::string query = sent[0].bytes;
    std::string srv = u16(10) + u16(60) + u16(5060) + wire_name("sip1.example.net");
    std::string naptr = u16(100) + u16(10) + "\x01S" + "\x07SIP+D2U" + std::string(1, '\0') + "\xc0\x0c";
    // One record each of SRV, NAPTR, CNAME and SOA, so that the cuts fall into each kind of data.
    // The CNAME points to the question itself, a loop of one name.
    const std::string full = reply_to(query, 0,
                                      { { "\xc0\x0c", 33, 300, srv }, { "\xc0\x0c", 35, 300, naptr },
                                        { "\xc0\x0c", 5, 300, "\xc0\x0c" } },
                                      { soa_record("example.net", 900) });
    // Every cut of the reply: either it is dropped or the request completes,
    // and the sanitizers see no read beyond the bytes handed over.
    for (size_t n = 0; n < full.size(); n++) {
        SCOPED_TRACE(n);
        std::string cut = full.substr(0, n);
        // Its own heap block, so that a read past n is caught.
        str message = from_std(cut);
        compress(message);
        on_pdu_available(global_resolver, message, from("127.0.0.1"));
        // A cut may still count as an answer and complete the request. A new request is then
        // needed for the next cut to be parsed at all.
        if (dns_pending_count(global_resolver) == 0) {
            dns_resolver_reset(global_resolver);
            sent.clear();
            request_dns(global_resolver, str_from_cstr("_sip._udp.example.net"), DNS_SRV,
                        answer_cb("srv"));
            ASSERT_EQ(sent.size(), 1u);
            // The reset starts the ids at 1 again, so the new query equals the old one byte for
            // byte and the prepared reply still fits it.
            ASSERT_EQ(sent[0].bytes, query);
        }
    }
    // Lengths that point past the end, and pointer loops in every name.
    std::string lying = reply_to(query, 0, { { "\xc0\x0c", 33, 300, srv } });
    // The low byte of the length field stands right before the data. The SRV data is 24 bytes
    // long, and the field now claims 255.
    lying[lying.size() - srv.size() - 1] = static_cast<char>(0xff);
    // The answer starts at 39; its owner and its CNAME target point there.
    std::string looping = query.substr(0, 2) + "\x81\x80" + u16(1) + u16(2) + u16(1) + u16(0) +
                          query.substr(12) + "\xc0\x27" + u16(5) + u16(1) + u32(300) + u16(2) +
                          "\xc0\x27";
    std::string counts_too_high = reply_to(query, 0, {});
    // Announces 65535 answers and 65280 authority records in a message that has none, so the
    // parser must stop at the end of the bytes and not trust the counts.
    counts_too_high[6] = counts_too_high[7] = counts_too_high[8] = static_cast<char>(0xff);
    for (const std::string* m : { &lying, &looping, &counts_too_high }) {
        deliver(*m);
        // Leaves a request pending after each message, the last one included, because the complete
        // reply below needs one to answer.
        if (dns_pending_count(global_resolver) == 0) {
            dns_resolver_reset(global_resolver);
            sent.clear();
            request_dns(global_resolver, str_from_cstr("_sip._udp.example.net"), DNS_SRV,
                        answer_cb("srv"));
        }
    }
    // The whole reply still works afterwards.
    deliver(full);
    EXPECT_EQ(lookup("_sip._udp.example.net", DNS_SRV), "10 60 sip1.example.net 5060\r\n");
    // NAPTR records in the reply are stored too, although the question was for SRV. The
    // replacement was a pointer to offset 12 and is therefore the name asked.
    EXPECT_EQ(lookup("_sip._udp.example.net", DNS_NAPTR),
              "100 10 S SIP+D2U - _sip._udp.example.net\r\n");
}

// --- retries, give-up and expiry on the fake clock --------------------------------

TEST_F(Dns, RetriesToEveryServerThenGivesUp)
{
    // The first query goes to the current server alone; the retries go to both.
    set_dns_servers(str_from_cstr("127.0.0.1 127.0.0.2"));
    request_dns(global_resolver, str_from_cstr("silent.example"), DNS_A, answer_cb("silent"));
    ASSERT_EQ(sent.size(), 1u);

    // Retry n goes to both servers after the delays of the schedule.
    static const int delays_ms[] = { 500, 1000, 2000, 4000, 4000, 4000 };
    for (int d : delays_ms) {
        SCOPED_TRACE(d);
        size_t before = sent.size();
        // Stopping 1 ms short and then adding that millisecond pins the deadline from both sides.
        advance_ms(d - 1);
        EXPECT_EQ(sent.size(), before);
        advance_ms(1);
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before].server, "127.0.0.1");
        EXPECT_EQ(sent[before + 1].server, "127.0.0.2");
        // A retry repeats the same bytes, id included, so an answer to an earlier send still
        // matches.
        EXPECT_EQ(sent[before].bytes, sent[0].bytes);
    }
    EXPECT_TRUE(answers.empty());
    advance_ms(3999);
    EXPECT_TRUE(answers.empty());
    // The six delays add up to 15.5 s, and a last wait of 4 s makes 19.5 s.
    advance_ms(1); // 19.5 s after the first send
    EXPECT_EQ(answers, std::vector<std::string>{ "silent" });
    // One first query and six retries to two servers: 1 + 6 * 2 = 13.
    EXPECT_EQ(sent.size(), 13u);
    EXPECT_TRUE(was_logged("DNS: 7 retry attempts failed for Id 1. Giving up..."));
    EXPECT_EQ(lookup("silent.example", DNS_A), "");
    EXPECT_EQ(dns_pending_count(global_resolver), 0);

    // The negative entry lasts 10 seconds.
    advance_ms(9999);
    EXPECT_EQ(lookup("silent.example", DNS_A), "");
    advance_ms(1);
    EXPECT_EQ(lookup("silent.example", DNS_A), "<miss>");
    EXPECT_TRUE(was_logged("DNS: A silent.example expired"));
}

TEST_F(Dns, AnswerFromAResendServerMakesItCurrent)
{
    set_dns_servers(str_from_cstr("127.0.0.1 127.0.0.2"));
    request_dns(global_resolver, str_from_cstr("pbx.example"), DNS_A, answer_cb("a"));
    advance_ms(500);
    ASSERT_EQ(sent.size(), 3u);
    // The three sends carry equal bytes, so the reply can be built from the first; what decides
    // here is the sender, the second server.
    deliver(reply_to(sent[0].bytes, 0, { a_record("pbx.example", "192.0.2.1", 60) }), "127.0.0.2");
    EXPECT_EQ(to_std(format_ip_address(dns_current_server(global_resolver), false)), "127.0.0.2");

    request_dns(global_resolver, str_from_cstr("next.example"), DNS_A, answer_cb("b"));
    ASSERT_EQ(sent.size(), 4u);
    // The new request starts with the server that answered last, not with the first one in the
    // list.
    EXPECT_EQ(sent[3].server, "127.0.0.2");
}

TEST_F(Dns, MixedCaseNameFindsItsOwnNegativeEntry)
{
    request_dns(global_resolver, str_from_cstr("Silent.EXAMPLE"), DNS_A, answer_cb("x"));
    // The full retry schedule of 19.5 s, after which the resolver stores the negative entry
    // itself.
    advance_ms(19500);
    ASSERT_EQ(answers.size(), 1u);
    // The requester looks the name up again as it asked for it.
    EXPECT_EQ(lookup("Silent.EXAMPLE", DNS_A), "");
}

TEST_F(Dns, CacheEntriesExpireByTheirTtl)
{
    add_cache(global_resolver, str_from_cstr("a.example"), str_from_cstr("192.0.2.1"), 30, DNS_A);
    EXPECT_TRUE(was_logged("DNS: Add A a.example (ttl=30)"));
    advance_ms(29999);
    EXPECT_EQ(lookup("a.example", DNS_A), "192.0.2.1");
    // A later answer replaces value and TTL.
    add_cache(global_resolver, str_from_cstr("a.example"), str_from_cstr("192.0.2.5"), 10, DNS_A);
    // The two texts together appear once: refreshing an existing entry does not log another "Add".
    EXPECT_EQ(count_logged("DNS: Add A a.example (ttl=30)") + count_logged("DNS: Add A a.example (ttl=10)"), 1);
    advance_ms(1); // when the first TTL would have ended
    // The first deadline must not remove the refreshed entry; an expiry that ignored the newer TTL
    // would show here.
    EXPECT_EQ(lookup("a.example", DNS_A), "192.0.2.5");
    advance_ms(9998);
    EXPECT_EQ(lookup("a.example", DNS_A), "192.0.2.5");
    advance_ms(1);
    EXPECT_EQ(lookup("a.example", DNS_A), "<miss>");
    EXPECT_EQ(dns_cache_size(global_resolver), 0);
}

TEST_F(Dns, RetryTimerOfACompletedRequestIsHarmless)
{
    request_dns(global_resolver, str_from_cstr("pbx.example"), DNS_A, answer_cb("a"));
    deliver(reply_to(sent[0].bytes, 0, { a_record("pbx.example", "192.0.2.1", 60) }));
    // Longer than the 19.5 s of the whole schedule, so a leftover timer would have resent or given
    // up by now.
    advance_ms(20000);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(sent.size(), 1u);
}

// --- lookups ------------------------------------------------------------------------------

TEST_F(Dns, HostsFileAnswersAAndAaaaFirst)
{
    write_file(str_from_cstr("# comment\n"
                             "192.0.2.50\tpbx.local PBX2\r\n"
                             "  0.0.0.0 blocked.example\n"
                             "192.0.2.51 pbx2\n"
                             "::1 ip6-localhost\n"),
               etc_hosts_path);
    add_cache(global_resolver, str_from_cstr("pbx.local"), empty_str, 60, DNS_A);
    static const struct {
        const char* name;
        dns_type type;
        const char* want;
    } rows[] = {
        { "pbx.local", DNS_A, "192.0.2.50" },     // over the negative entry
        { "PBX.Local", DNS_A, "192.0.2.50" },
        { "pbx2", DNS_A, "192.0.2.51" },          // a later line wins
        { "pbx.local", DNS_AAAA, "<miss>" },      // an IPv4 address is no AAAA answer
        { "ip6-localhost", DNS_AAAA, "::1" },
        { "ip6-localhost", DNS_A, "<miss>" },
        { "blocked.example", DNS_A, "<miss>" },
        { "#", DNS_A, "<miss>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lookup(r.name, r.type), r.want);
    }
    EXPECT_EQ(to_std(read_etc_hosts(str_from_cstr("pbx.local"))), "192.0.2.50");

    // The file is read again only 2 s after the last read.
    write_file(str_from_cstr("192.0.2.60 pbx.local\n"), etc_hosts_path);
    // The clock is moved by hand because no timer is involved. At exactly 2000 ms the old text
    // still counts; the file is read again 1 ms later.
    fake_now += ms_to_ns(2000);
    EXPECT_EQ(lookup("pbx.local", DNS_A), "192.0.2.50");
    fake_now += ms_to_ns(1);
    EXPECT_EQ(lookup("pbx.local", DNS_A), "192.0.2.60");
}

TEST_F(Dns, NamesWithoutADotGetTheSearchDomain)
{
    // Has to be emptied before the file can matter. The file written next differs from the one
    // last read, so the following lookup parses it again.
    set_dns_servers(empty_str);
    write_file(str_from_cstr("nameserver 127.0.0.1\nsearch Example.NET\n"), resolv_conf_path);
    add_cache(global_resolver, str_from_cstr("pbx.example.net"), str_from_cstr("192.0.2.7"), 60, DNS_A);
    // The short name is completed with the search domain, in lower case, before the cache is
    // searched; "pbx.other" has a dot and stays as it is.
    EXPECT_EQ(lookup("pbx", DNS_A), "192.0.2.7");
    EXPECT_EQ(lookup("PBX", DNS_A), "192.0.2.7");
    EXPECT_EQ(lookup("pbx.other", DNS_A), "<miss>");

    request_dns(global_resolver, str_from_cstr("phone"), DNS_A, answer_cb("p"));
    ASSERT_EQ(sent.size(), 1u);
    str asked;
    // Offset 12 is where the question's name starts in a query, right behind the header.
    read_dns_name(from_std(sent[0].bytes), 12, asked);
    EXPECT_EQ(to_std(asked), "phone.example.net");
    deliver(reply_to(sent[0].bytes, 0, { a_record("phone.example.net", "192.0.2.8", 60) }));
    EXPECT_EQ(lookup("phone", DNS_A), "192.0.2.8");
}

TEST_F(Dns, IpLiteralsAnswerThemselvesWithoutAQuery)
{
    // A search domain would turn "::1" (no dot) into a name to ask for.
    set_dns_servers(empty_str);
    write_file(str_from_cstr("nameserver 127.0.0.1\nsearch example.net\n"), resolv_conf_path);
    // An address asked for its own family returns itself, with brackets for IPv6. Asked for the
    // other family, SRV or NAPTR it is found but empty, so the caller does not wait for a query.
    // "1.2.3", "cafe" and a bracketed host name are not addresses and miss like ordinary names.
    static const struct {
        const char* name;
        dns_type type;
        const char* want;
    } rows[] = {
        { "127.0.0.1", DNS_A, "127.0.0.1" },     { "[::1]", DNS_AAAA, "[::1]" },
        { "::1", DNS_AAAA, "[::1]" },            { "2001:db8::7", DNS_AAAA, "[2001:db8::7]" },
        { "127.0.0.1", DNS_AAAA, "" },           { "[::1]", DNS_A, "" },
        { "192.0.2.1", DNS_SRV, "" },            { "[::1]", DNS_NAPTR, "" },
        { "1.2.3", DNS_A, "<miss>" },            { "cafe", DNS_A, "<miss>" },
        { "[pbx.example]", DNS_A, "<miss>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lookup(r.name, r.type), r.want);
    }
    // A requester that asks anyway hears back once, from the timer queue.
    request_dns(global_resolver, str_from_cstr("127.0.0.1"), DNS_A, answer_cb("v4"));
    request_dns(global_resolver, str_from_cstr("[::1]"), DNS_AAAA, answer_cb("v6"));
    // The callback must not run inside request_dns, where the caller may not be ready for it; it
    // is queued and runs at the next turn of the timer queue.
    EXPECT_TRUE(answers.empty());
    advance_ms(0);
    EXPECT_EQ(answers, (std::vector<std::string>{ "v4", "v6" }));
    advance_ms(20000);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dns_pending_count(global_resolver), 0);
}

TEST_F(Dns, CnameChainsEndAtTheLastNameAndLoopsEnd)
{
    // Three cases are set up: a chain of two steps that ends at an address, loops over two names
    // and over one, and a CNAME entry that is empty.
    add_cache(global_resolver, str_from_cstr("a.example"), str_from_cstr("b.example"), 60, DNS_CNAME);
    add_cache(global_resolver, str_from_cstr("b.example"), str_from_cstr("c.example"), 60, DNS_CNAME);
    add_cache(global_resolver, str_from_cstr("c.example"), str_from_cstr("192.0.2.3"), 60, DNS_A);
    add_cache(global_resolver, str_from_cstr("x.example"), str_from_cstr("y.example"), 60, DNS_CNAME);
    add_cache(global_resolver, str_from_cstr("y.example"), str_from_cstr("x.example"), 60, DNS_CNAME);
    add_cache(global_resolver, str_from_cstr("self.example"), str_from_cstr("self.example"), 60, DNS_CNAME);
    add_cache(global_resolver, str_from_cstr("neg.example"), empty_str, 60, DNS_CNAME);
    // From x the chain goes to y and would return to x, so it stops at y, the last name not seen
    // before. An empty CNAME leads nowhere: the name stays its own end and its A lookup misses,
    // whereas a loop is found and empty.
    static const struct {
        const char* name;
        const char* chain_end;
        const char* a_value;
    } rows[] = {
        { "a.example", "c.example", "192.0.2.3" },
        { "c.example", "c.example", "192.0.2.3" },
        { "plain.example", "plain.example", "<miss>" },
        { "x.example", "y.example", "" },   // a loop resolves to nothing
        { "self.example", "self.example", "" },
        { "neg.example", "neg.example", "<miss>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(resolve_cname_chain(global_resolver, str_from_cstr(r.name))), r.chain_end);
        EXPECT_EQ(lookup(r.name, DNS_A), r.a_value);
    }
}

TEST_F(Dns, EmptyNamesAndMissingServers)
{
    request_dns(global_resolver, empty_str, DNS_A, answer_cb("never"));
    EXPECT_TRUE(was_logged("DNS: Cannot resolve empty DNS address"));
    EXPECT_EQ(dns_pending_count(global_resolver), 0);
    // Well past the 19.5 s of the retry schedule, to show that the callback was dropped and not
    // merely delayed.
    advance_ms(30000);
    EXPECT_TRUE(answers.empty());

    // No server: the request waits for its retries and gives up.
    ip_state_reset();
    write_file(empty_str, resolv_conf_path);
    request_dns(global_resolver, str_from_cstr("pbx.example"), DNS_A, answer_cb("none"));
    EXPECT_TRUE(was_logged("DNS: No server found"));
    EXPECT_TRUE(sent.empty());
    // The schedule runs even though nothing can be sent, so the requester hears back after the
    // same 19.5 s and is not left waiting.
    advance_ms(19500);
    EXPECT_EQ(answers, std::vector<std::string>{ "none" });
    EXPECT_TRUE(sent.empty());

    // A name no query can carry is not sent either, and gives up the same way.
    answers.clear();
    set_dns_servers(str_from_cstr("127.0.0.1"));
    // A label of 70 characters exceeds the limit of 63, so build_dns_query returns an empty
    // message.
    request_dns(global_resolver, from_std(std::string(70, 'x') + ".example"), DNS_A, answer_cb("long"));
    EXPECT_TRUE(sent.empty());
    advance_ms(19500);
    EXPECT_EQ(answers, std::vector<std::string>{ "long" });
}

TEST_F(Dns, IdsRunFrom1To65535)
{
    dns_set_next_id(global_resolver, 65535);
    request_dns(global_resolver, str_from_cstr("a.example"), DNS_A, answer_cb("a"));
    // After 65535 the counter goes to 1, leaving out 0.
    EXPECT_EQ(dns_next_id(global_resolver), 1);
    request_dns(global_resolver, str_from_cstr("b.example"), DNS_A, answer_cb("b"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(to_hex(sent[0].bytes.substr(0, 2)), "ffff");
    EXPECT_EQ(to_hex(sent[1].bytes.substr(0, 2)), "0001");
    // An id still pending is skipped when the ids come round again.
    dns_set_next_id(global_resolver, 65535);
    request_dns(global_resolver, str_from_cstr("c.example"), DNS_A, answer_cb("c"));
    ASSERT_EQ(sent.size(), 3u);
    // 65535 belongs to a.example and 1 to b.example, both still pending, so the next free id is 2.
    EXPECT_EQ(to_hex(sent[2].bytes.substr(0, 2)), "0002");
}

TEST_F(Dns, AnswersOnlyFromTheServersAskedAndIdsAreRandom)
{
    request_dns(global_resolver, str_from_cstr("pbx.example"), DNS_A, answer_cb("a"));
    ASSERT_EQ(sent.size(), 1u);
    std::string reply = reply_to(sent[0].bytes, 0, { a_record("pbx.example", "192.0.2.1", 300) });
    static const struct {
        const char* address;
        // One has the wrong address with the right port, the other the right address with the
        // wrong port; both parts must match.
        int port;
    } strangers[] = { { "192.0.2.99", 53 }, { "127.0.0.1", 5353 } };
    for (const auto& s : strangers) {
        on_pdu_available(global_resolver, from_std(reply), from(s.address, s.port));
        EXPECT_TRUE(answers.empty()) << s.address << ":" << s.port;
    }
    EXPECT_TRUE(was_logged("DNS: Answer from unknown server 192.0.2.99:53 ignored"));
    // The same bytes from the server that was asked are accepted, so the sender alone caused the
    // drops before.
    deliver(reply);
    EXPECT_EQ(answers, std::vector<std::string>{ "a" });

    // Without a test's fixed start the ids are drawn at random.
    dns_resolver_reset(global_resolver);
    dns_set_next_id(global_resolver, 0);
    std::vector<int> ids;
    for (int i = 0; i < 20; i++) {
        // A different name each time, since a repeated one would join the pending request and send
        // nothing.
        request_dns(global_resolver, str_from_cstr(("n" + std::to_string(i) + ".example").c_str()), DNS_A,
                    answer_cb("n"));
        const std::string& q = sent.back().bytes;
        // Without the cast to an unsigned byte, an id byte of 0x80 or more could be negative and
        // spoil the upper bits.
        ids.push_back((static_cast<uint8_t>(q[0]) << 8) | static_cast<uint8_t>(q[1]));
    }
    int in_order = 0;
    for (size_t i = 1; i < ids.size(); i++) {
        EXPECT_GE(ids[i], 1);
        in_order += ids[i] == ids[i - 1] + 1;
    }
    // Counting up would give 19 successors in 20 ids. A few are allowed because random ids can
    // follow each other by chance.
    EXPECT_LT(in_order, 5);
}

TEST_F(Dns, JsonListsEntriesInKeyOrder)
{
    add_cache(global_resolver, str_from_cstr("b.example"), str_from_cstr("[2001:db8::1]"), 90, DNS_AAAA);
    add_cache(global_resolver, str_from_cstr("a.example"), str_from_cstr("10 0 \"q\" 5060\r\n"), 30, DNS_SRV);
    add_cache(global_resolver, str_from_cstr("c.example"), empty_str, 60, DNS_A);
    // Set by hand so that no timers run. After 10.4 s the entry of 60 s has 49.6 s left, shown as
    // 50; likewise 79.6 becomes 80 and 19.6 becomes 20.
    fake_now += ms_to_ns(10400);
    // The order is by type name, then: A, AAAA, SRV. By the enum's numbers SRV (1) would come
    // before AAAA (4). Quotes and line ends in a value are escaped.
    EXPECT_EQ(to_std(json_stringify(global_resolver)),
              "[{\"type\":\"A\",\"name\":\"c.example\",\"value\":\"\",\"duration\":50},"
              "{\"type\":\"AAAA\",\"name\":\"b.example\",\"value\":\"[2001:db8::1]\",\"duration\":80},"
              "{\"type\":\"SRV\",\"name\":\"a.example\",\"value\":\"10 0 \\\"q\\\" 5060\\r\\n\",\"duration\":20}]");
    dns_resolver_reset(global_resolver);
    EXPECT_EQ(to_std(json_stringify(global_resolver)), "[]");
}

// --- through the SIP thread's loop and a fake server on the loopback ------------

int fake_server_fd = -1;
int fake_server_port = 0;

// Sends what would go to port 53 to the fake server instead, from the
// resolver's own IPv4 socket, so the answer comes back where the loop reads.
void send_to_fake_server(const str& address, const str& query)
{
    // Records the server the resolver chose, although the datagram goes to the loopback port
    // instead.
    record_query(address, query);
    socket_address to;
    to.address = parse_ip_address(str_from_cstr("127.0.0.1"));
    to.port = fake_server_port;
    udp_set_destination(resolver_socket_v4, to);
    udp_send(resolver_socket_v4, query);
}

TEST_F(Dns, ResolvesThroughTheSipLoopAgainstALoopbackServer)
{
    fake_server_fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fake_server_fd, 0);
    sockaddr_in bind_to{};
    bind_to.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname below reads which.
    bind_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fake_server_fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to), 0);
    socklen_t len = sizeof bind_to;
    getsockname(fake_server_fd, reinterpret_cast<sockaddr*>(&bind_to), &len);
    fake_server_port = ntohs(bind_to.sin_port);

    ipv4_enabled = true;
    ipv6_enabled = false;
    open_resolver_sockets();
    ASSERT_GE(resolver_socket_v4.fd, 0);
    dns_send_query = send_to_fake_server;
    // The resolver checks the port of the sender, and the fake server answers from this one rather
    // than from 53.
    dns_server_port = fake_server_port;

    request_dns(global_resolver, str_from_cstr("_sip._udp.example.net"), DNS_SRV, answer_cb("srv"));
    ASSERT_EQ(sent.size(), 1u);

    // The fake server reads the query and answers whoever sent it.
    pollfd p{ fake_server_fd, POLLIN, 0 };
    // Waits at most 5 seconds, so a query that never arrives fails the test instead of blocking
    // it.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buffer[1500];
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    ssize_t n = recvfrom(fake_server_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer),
                         &peer_len);
    ASSERT_GT(n, 12);
    std::string query(buffer, static_cast<size_t>(n));
    EXPECT_EQ(query, sent[0].bytes);
    std::string srv = u16(10) + u16(60) + u16(5060) + wire_name("sip1.example.net");
    std::string reply = reply_to(query, 0, { { "\xc0\x0c", 33, 300, srv } });
    ASSERT_EQ(sendto(fake_server_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                     peer_len),
              static_cast<ssize_t>(reply.size()));

    sip_loop_state state;
    // The loop hands datagrams read from a resolver socket to this hook; without it the answer
    // would not reach the resolver.
    server_loop_hooks.resolver_answer = on_pdu_available;
    // Repeats until the callback has run, but at most five times, so a missing answer ends in a
    // failed check and not in an endless loop.
    for (int round = 0; round < 5 && answers.empty(); round++)
        run_pbxsrv_sip_round(state, 5000);
    EXPECT_EQ(answers, std::vector<std::string>{ "srv" });
    EXPECT_EQ(lookup("_sip._udp.example.net", DNS_SRV), "10 60 sip1.example.net 5060\r\n");

    dns_send_query = record_query;
    udp_close(resolver_socket_v4);
    close(fake_server_fd);
}

} // namespace

// An answer may speak only for the name asked and the names its CNAME
// records lead to; a record for any other name never enters the cache.
TEST_F(Dns, CachesOnlyTheQuestionAndItsCnameChain)
{
    request_dns(global_resolver, str_from_cstr("www.example"), DNS_A, answer_cb("a"));
    ASSERT_EQ(sent.size(), 1u);
    rr cname{ wire_name("www.example"), 5, 300, wire_name("host.example") };
    // One foreign record stands before the CNAME and one after the chain, so both positions are
    // tried. host.example is accepted because the CNAME of the name asked leads to it.
    deliver(reply_to(sent[0].bytes, 0,
                     { a_record("bank.example", "192.0.2.66", 300), cname,
                       a_record("host.example", "192.0.2.10", 300),
                       a_record("other.example", "192.0.2.67", 300) }));
    EXPECT_EQ(answers, std::vector<std::string>{ "a" });
    EXPECT_EQ(lookup("www.example", DNS_A), "192.0.2.10");
    EXPECT_EQ(lookup("host.example", DNS_A), "192.0.2.10");
    EXPECT_EQ(lookup("bank.example", DNS_A), "<miss>");
    EXPECT_EQ(lookup("other.example", DNS_A), "<miss>");
    EXPECT_TRUE(was_logged("DNS: Record for bank.example is no answer to www.example, ignored"));
}

TEST_F(Dns, TtlsAreCappedAtADay)
{
    add_cache(global_resolver, str_from_cstr("long.example"), str_from_cstr("192.0.2.1"),
              2000000000, DNS_A);
    EXPECT_TRUE(was_logged("DNS: Add A long.example (ttl=86400)"));
    // 86399999 ms, one short of a day, still fits the int that advance_ms takes.
    advance_ms(86400LL * 1000 - 1);
    EXPECT_EQ(lookup("long.example", DNS_A), "192.0.2.1");
    advance_ms(1);
    EXPECT_EQ(lookup("long.example", DNS_A), "<miss>");
}
