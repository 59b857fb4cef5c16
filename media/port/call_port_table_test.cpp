/*
 * Checks the call-port table through its whole cycle: picking a slot, preparing the record,
 * opening media sockets, erasing and clearing. The tests share the global table, cursor, Call-ID
 * map, settings and captured log, so the fixture resets the ports around each test and the
 * settings and log before it. Results are read from the records themselves, from logged lines and
 * from the records that srv_test::take_posted drains. Two helper groups serve single tests: a
 * Python process that probes ports from outside, and paired fill and same overloads that dirty a
 * record and compare it with a fresh one after the clear.
 */
#include "media/port/call_port_table.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "media/port/call_port.h"
#include "media/port/call_port_members.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"
#include "runtime/log_test_util.h"

namespace {

class CallPortTable : public ::testing::Test {
protected:
    // The order matters: the settings go back first so that the ports are reset under them, and
    // the log is emptied last so that nothing written by the resets counts in a test.
    void SetUp() override
    {
        log_capture_all();
        srv_settings_reset();
        srv_test::reset_ports();
        clear_log();
    }
    // The table outlives the fixture, so ports and ties left by a test would otherwise reach
    // whatever runs next in the process.
    void TearDown() override { srv_test::reset_ports(); }
};

str s(const char* text) { return str_from_cstr(text); }

// Takes a port through the first two steps of its life and returns its number. When allocation
// gives -1 the prepare is skipped, because -1 is no valid index. Tests that need an unprepared
// slot call allocate_call_port directly.
int allocate(const char* call_id)
{
    int n = allocate_call_port(s(call_id), empty_str);
    if (n >= 0)
        prepare_call_port(n, s(call_id));
    return n;
}

} // namespace

TEST_F(CallPortTable, RoundRobinReachesTheLastSlotOnTheLastTry)
{
    // Relies on the cursor standing at 0 after the reset: 1023 allocations then take slots 0..1022
    // in order and leave only 1023 free.
    for (int i = 0; i < 1023; i++)
        ASSERT_EQ(allocate(("call-" + std::to_string(i)).c_str()), i);
    // With the cursor back at 0, slots 0..1022 are refused first and 1023 is the 1024th and last
    // try. A search that stopped one try earlier would return -1 here.
    next_port_slot = 0;
    EXPECT_EQ(allocate_call_port(s("last"), empty_str), 1023);
    // The cursor moves past the slot just given and wraps, 1023 + 1 becoming 0, so it stays within
    // 0..1023.
    EXPECT_EQ(next_port_slot, 0);
    EXPECT_EQ(allocate_call_port(s("none"), empty_str), -1);

    // A freed slot comes back only when the cursor reaches it again.
    erase_call_port(7);
    // Starting at 8, the search passes 8..1023 and 0..6, all taken, before it meets the freed slot
    // 7 on its last try.
    next_port_slot = 8;
    EXPECT_EQ(allocate_call_port(s("again"), empty_str), 7);
}

TEST_F(CallPortTable, FullMapRefusesEvenWithAFreeRecord)
{
    // Port 2000 lies outside 0..1023, so all records stay free and the refusal below can only come
    // from the number of map entries.
    for (int i = 0; i < 1024; i++)
        call_port_map_insert(str_from_int(i), 2000); // names no slot
    EXPECT_EQ(call_port_map_size(), 1024);
    EXPECT_EQ(allocate_call_port(s("x"), empty_str), -1);
    EXPECT_TRUE(logged_lines().empty()) << "a full table logs nothing";
}

TEST_F(CallPortTable, StaleEntryIsLoggedAndSkipped)
{
    // Builds a mismatch on purpose: the map lists a call on slot 5 while the record of slot 5 is
    // free. The search must neither hand the slot out nor repair the map, and goes on to 6.
    call_port_map_insert(s("old-call"), 5);
    next_port_slot = 5;
    EXPECT_EQ(allocate_call_port(s("new-call"), empty_str), 6);
    EXPECT_TRUE(was_logged(
        "Port 5: Slot seems to be empty, but Call-ID old-call ist still listed (1 ports active)"));
    EXPECT_EQ(call_port_map().count(s("old-call")), 1u) << "the stale entry stays";
}

TEST_F(CallPortTable, FindPortMatchesEitherTag)
{
    // Both ports carry the same Call-ID, and a is inserted first, so the search looks at a before
    // b.
    int a = allocate("c1");
    int b = allocate_call_port(s("c1"), empty_str); // the other leg of a forwarded call
    name_addr_set_tag(call_port_at(a).headers.local_party, s("la"));
    name_addr_set_tag(call_port_at(a).headers.remote_party, s("ra"));
    name_addr_set_tag(call_port_at(b).headers.local_party, s("lb"));
    // The field which is 0 for port a, 1 for port b and -1 for no match. The first row matters
    // because b has no remote tag set: an empty search tag must not match an empty stored one. The
    // row zz/ra shows that one matching tag is enough even if the other is wrong.
    static const struct { const char* local; const char* remote; int which; } rows[] = {
        { "", "", -1 }, { "la", "", 0 }, { "", "ra", 0 }, { "lb", "", 1 },
        { "zz", "ra", 0 }, { "zz", "zz", -1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.local) + "/" + r.remote);
        int want = r.which < 0 ? -1 : (r.which == 0 ? a : b);
        EXPECT_EQ(find_port(s("c1"), s(r.local), s(r.remote)), want);
    }
    EXPECT_EQ(find_port(s("unknown"), s("la"), empty_str), -1);
}

// A tie is stored on both sides, as a port number in one record's set and as a stream slot in the
// other's. Cutting only the reused port's side would leave the old peers feeding or hearing the
// new call.
TEST_F(CallPortTable, ReusedPortIsCutFromThePortsOfItsFormerCall)
{
    int a = allocate("a");
    int b = allocate("b");
    int l = allocate("l");
    call_port& pa = call_port_at(a);
    call_port& pb = call_port_at(b);
    // The connection runs both ways: each port lists the other and holds a stream slot whose
    // source is the other.
    pa.links.connected_ports.insert(b);
    pb.links.connected_ports.insert(a);
    claim_stream_slot(pa, b, 0);
    claim_stream_slot(pb, a, 0);
    // The listener tie is one-way: b lists l as its listener, and l has a slot fed by b.
    pb.links.listener_ports.insert(l);
    claim_stream_slot(call_port_at(l), b, 1);

    // b's clearing never reached a: b is prepared for a new call as it is.
    prepare_call_port(b, s("b2"));
    // One line for each of the three kinds of tie, and the Call-ID in it is that of the new call,
    // b2, not of the call that left the tie behind.
    EXPECT_EQ(count_logged("Dangling connection for call b2, cleaning up"), 1);
    EXPECT_EQ(count_logged("Still other ports listening into call call b2, cleaning up"), 1);
    EXPECT_EQ(count_logged("Still other ports sending into call call b2, cleaning up"), 1);
    EXPECT_TRUE(pb.links.connected_ports.empty());
    EXPECT_TRUE(pb.links.listener_ports.empty());
    EXPECT_EQ(pb.links.stream_slots[0].source_port, -1);
    EXPECT_EQ(pa.links.connected_ports.count(b), 0u) << "a no longer sends into the new call";
    EXPECT_EQ(pa.links.stream_slots[0].source_port, -1) << "nor hears it";
    EXPECT_EQ(call_port_at(l).links.stream_slots[0].source_port, -1);
}

TEST_F(CallPortTable, PrepareReadsTheSettingsCopy)
{
    srv_test::set_setting("max_ring_duration", "60");
    srv_test::set_setting("port_begin", "30000");
    srv_test::set_setting("symmetrical_rtp", "TRUE");
    srv_test::set_setting("rtcp_loss_rle", "true");
    srv_test::set_setting("rtcp_voip_metrics", "true");
    srv_test::set_setting("sdp_savp", "true");
    int n = allocate("p");
    const call_port& p = call_port_at(n);
    // The stored timeout is not the bare setting: 60 in max_ring_duration gives 92 here.
    EXPECT_EQ(p.dialog.ring_timeout, 92u);
    EXPECT_EQ(p.sockets.port_range_low, 30000u);
    EXPECT_EQ(p.sockets.symmetric_rtp, 1);
    EXPECT_EQ(p.rtcp.rtcp_xr_options[0], 1);
    EXPECT_EQ(p.rtcp.rtcp_xr_options[1], 0);
    EXPECT_EQ(p.rtcp.rtcp_xr_options[5], 1);
    EXPECT_TRUE(equals_cstr(p.srtp.media_profile, "RTP/SAVP"));
    // Bounds for a start value that differs from call to call. From the highest, 49151, a 16-bit
    // sequence number still has 16384 steps to 65535, so an early wrap is ruled out.
    EXPECT_GE(p.rtp_tx.tx_seq, 16384u);
    EXPECT_LE(p.rtp_tx.tx_seq, 49151u);
    EXPECT_EQ(string_length(p.srtp.srtp_tx_key), 30);
    EXPECT_EQ(string_length(p.rtp_tx.tx_ssrc), 4);
    ASSERT_EQ(p.sdp.local_sdp.media.size(), 1u);
    // No socket is open after prepare alone, so the local SDP carries this text where the port
    // number will stand.
    EXPECT_TRUE(equals_cstr(p.sdp.local_sdp.media[0].port, "{x-pre-lport}"));
    EXPECT_TRUE(equals(p.sdp.local_sdp.session_id, p.sdp.local_sdp.session_version));

    srv_test::set_setting("rtcp_loss_rle", "True"); // exact case only, unlike 159
    srv_test::set_setting("symmetrical_rtp", "no");
    // Preparing the same port again reads the settings anew. The reference p stays valid because
    // the records are never moved.
    prepare_call_port(n, s("p"));
    EXPECT_EQ(p.rtcp.rtcp_xr_options[0], 0);
    EXPECT_EQ(p.sockets.symmetric_rtp, 0);
}

TEST_F(CallPortTable, RandomRtpPortBounds)
{
    srv_test::set_setting("port_begin", "");
    srv_test::set_setting("port_end", "");
    // Empty settings select the default range 49152..57344. The highest raw value is 57343, and
    // clearing its low bit gives 57342, hence the upper limit in the loop.
    for (int i = 0; i < 2000; i++) {
        int p = random_rtp_port(0, 0);
        ASSERT_EQ(p % 2, 0);
        ASSERT_GE(p, 49152);
        ASSERT_LE(p, 57342);
    }
    // Equal bounds leave no port to choose, so the default range applies again instead of a range
    // of width zero.
    srv_test::set_setting("port_begin", "40000");
    srv_test::set_setting("port_end", "40000");
    int fallback = random_rtp_port(0, 0);
    EXPECT_GE(fallback, 49152);
    EXPECT_LE(fallback, 57342);
    // An odd low bound: the offset is added before the low bit is cleared,
    // so the result can be one below the bound.
    EXPECT_EQ(random_rtp_port(40001, 40002), 40000);
    // A width of 2 allows offsets 0 and 1. Both 40000 and 40001 give 20000 when halved, so the
    // check holds for either pick.
    EXPECT_EQ(random_rtp_port(40000, 40002) / 2, 20000);
}

TEST_F(CallPortTable, EraseHangsUpListenersAndPostsTerminatedLast)
{
    int m = allocate("monitored");
    int l1 = allocate("l1");
    int l2 = allocate("l2");
    int c = allocate("c");
    call_port& pm = call_port_at(m);
    // Both listeners are entered in the monitored port's set, but only l1 also gets a stream slot.
    // The end of the call must reach l2 through the set alone.
    pm.links.listener_ports = {l1, l2};
    claim_stream_slot(call_port_at(l1), m, 1);
    pm.links.connected_ports = {c};
    call_port_at(c).links.connected_ports = {m};
    claim_stream_slot(call_port_at(c), m, 0);
    // Drops whatever the set-up posted, so that the counts below belong to the erase alone.
    srv_test::take_posted();

    erase_call_port(m);
    EXPECT_TRUE(was_logged("Port " + std::to_string(l1) + ": Monitored call ended"));
    EXPECT_TRUE(was_logged("Port " + std::to_string(l2) + ": Monitored call ended"));
    EXPECT_TRUE(was_logged("Port " + std::to_string(l1) + ": Send hangup with reason bye"));
    EXPECT_EQ(call_port_at(l1).links.stream_slots[0].source_port, -1);
    EXPECT_TRUE(call_port_at(c).links.connected_ports.empty());
    EXPECT_EQ(call_port_at(c).links.stream_slots[0].source_port, -1);
    EXPECT_TRUE(call_port_is_free(pm));
    EXPECT_EQ(call_port_map().count(s("monitored")), 0u);

    // The first byte of a posted record is its type. The terminated record, type 16 with the port
    // number nested under 19, has to come after the one from the clearing, so that it closes the
    // sequence for this port.
    std::vector<std::string> out = srv_test::take_posted();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], 25) << "dtlsclean from the clearing";
    EXPECT_NE(out[0].find("dtlsclean"), std::string::npos);
    EXPECT_EQ(out[1], to_std(tlv_append(16, tlv_append_int(19, m))));

    // Erasing a free port changes nothing and still reports it.
    int size = call_port_map_size();
    erase_call_port(m);
    EXPECT_EQ(call_port_map_size(), size);
    out = srv_test::take_posted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 16);
    // 1024 is one past the last slot: the number is refused before anything is posted, unlike a
    // free port inside the table.
    erase_call_port(1024);
    EXPECT_TRUE(srv_test::take_posted().empty());
}

TEST_F(CallPortTable, CountLegsAndCodecReport)
{
    int a = allocate("a");
    int b = allocate("b");
    allocate("c");
    set_port_codec(a, 2);
    set_port_codec(b, 2);
    EXPECT_EQ(count_legs(2), 2);
    // Only c counts, as it was allocated but never given a codec. The 1021 free ports are not
    // legs, otherwise the result would be far higher.
    EXPECT_EQ(count_legs(-1), 1);
    EXPECT_EQ(srv_test::take_posted().size(), 2u);
    // a is the lower port in use but does not send, so the search must pass over it to b.
    call_port_at(b).rtp_tx.sending = 1;
    EXPECT_EQ(first_sending_port(), b);
    EXPECT_EQ(active_port_count(), 3);
}

// The media sockets against python3 on both loopbacks: held while the call
// runs, free after it.
namespace {

std::string python_bind(int first, int second)
{
    std::string script =
        "import socket,sys\n"
        "r=[]\n"
        "for fam,host in ((socket.AF_INET,'127.0.0.1'),(socket.AF_INET6,'::1')):\n"
        "  for p in (int(sys.argv[1]),int(sys.argv[2])):\n"
        "    s=socket.socket(fam,socket.SOCK_DGRAM)\n"
        "    try:\n"
        "      s.bind((host,p)); r.append('free')\n"
        "    except OSError:\n"
        "      r.append('busy')\n"
        "    s.close()\n"
        "print(' '.join(r))\n";
    { FILE* f = fopen("bind.py", "w"); fputs(script.c_str(), f); fclose(f); }
    return run("python3 bind.py " + std::to_string(first) + " " + std::to_string(second));
}

} // namespace

TEST_F(CallPortTable, AllocatePortsHoldsAnEvenPairOnBothFamilies)
{
    if (system("python3 -c 1 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 missing";
    srv_test::set_setting("port_begin", "40000");
    srv_test::set_setting("port_end", "40100");
    int n = allocate("sockets");
    int rtp = allocate_ports(n);
    ASSERT_GT(rtp, 0);
    EXPECT_EQ(rtp % 2, 0);
    EXPECT_GE(rtp, 40000);
    // The highest raw pick is 40099, which becomes 40098 once even, so the upper bound itself is
    // never used.
    EXPECT_LT(rtp, 40100);
    // Four times busy means that the RTP port and the one above it are held on both families.
    // After the erase the same probe must find all four free.
    EXPECT_EQ(python_bind(rtp, rtp + 1), "busy busy busy busy\n");
    EXPECT_EQ(allocate_ports(n), rtp) << "opened once per call";
    erase_call_port(n);
    EXPECT_EQ(python_bind(rtp, rtp + 1), "free free free free\n");

    // All but one pair of the range taken: ten random picks would mostly
    // miss it (50 even ports), the scan after them finds it.
    std::vector<int> held;
    // Takes a UDP port on all IPv4 addresses and keeps the descriptor. If some other process
    // already has the port, it is just as unavailable to the table, so the failed descriptor is
    // simply closed.
    auto hold = [&](int p) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            held.push_back(fd);
        else
            close(fd);
    };
    for (int p = 40000; p <= 40100; p++)
        if (p != 40050 && p != 40051)
            hold(p);
    // One pick hits the free pair with a chance of about 1 in 50, so ten picks all miss about 82%
    // of the time. Three rounds make it very unlikely, under 1%, that random picks alone would
    // pass. Each round erases its port, or the next would find the pair taken.
    for (int round = 0; round < 3; round++) {
        n = allocate(("last-pair-" + std::to_string(round)).c_str());
        EXPECT_EQ(allocate_ports(n), 40050);
        erase_call_port(n);
    }

    // Every port of the range taken: the line and 0.
    hold(40050);
    hold(40051);
    n = allocate("no-sockets");
    EXPECT_EQ(allocate_ports(n), 0);
    EXPECT_TRUE(was_logged("Port " + std::to_string(n) + ": Could not allocate sockets!"));
    EXPECT_EQ(call_port_at(n).sockets.local_rtp_port, 0u);
    // Only IPv4 ports are held here, yet the IPv6 descriptor must read -1 too: a failed attempt
    // leaves no half of a pair open.
    EXPECT_EQ(call_port_at(n).sockets.rtp_socket_v4.fd, -1);
    EXPECT_EQ(call_port_at(n).sockets.rtp_socket_v6.fd, -1);
    for (int fd : held)
        close(fd);
}

// --- a cleared port keeps nothing of its call --------------------------------

namespace {

// Every member of a port gets a value other than its fresh one (fill), and
// after the clear each must equal the same member of a value-initialised
// record (same). Coders are left out: a reset coder keeps its buffers.
template <class T>
    requires std::is_arithmetic_v<T>
void fill(T& v) { v = static_cast<T>(7); }
// Overloads for single types come before the templates for containers and arrays, because those
// templates find only the overloads of this unnamed namespace that are declared above them. A new
// kind of member needs an overload here and, if it is compared directly, one of same below.
void fill(str& v) { v = s("x"); }
void fill(socket_address& a) { a.address = str_fill_byte(127, 1); a.port = 9; }
void fill(str_pair& v) { v.first = s("x"); }
void fill(name_addr& v) { v.text = s("x"); }
void fill(sip_uri& v) { v.host = s("x"); v.text = s("x"); }
void fill(sip_message& v) { v.body = s("x"); v.method = s("x"); }
void fill(sdp_session& v) { v.origin_user = s("x"); v.media.emplace_back(); }
void fill(quality_record& v) { v.xr_enabled = 1; v.received = 3; v.packet_map[1] = quality_packet(); }
void fill(srtp_context& v) { v.active = 1; v.own_ssrc = s("x"); v.roc = 2; }
void fill(jitter_entry& v) { v.sequence = 3; v.payload = s("x"); }
void fill(tone_state& v) { v.position_low = 3; v.last_key = 4; }
void fill(dtmf_detector& v) { v.count = 3; v.digit_count = 2; }
void fill(constant_tone_detector& v) { v.run = 3; v.detected = true; v.level_floor = 9; }
void fill(audio_source& v) { v.position = 3; v.data_size = 4; }
void fill(play_item& v) { v.read_counter = 3; v.mode = s("x"); v.rtp_port = 4; }
void fill(recording_entry& v) { v.format = 3; v.writer.frames = 4; }
void fill(siprec_metadata& v) { v.session.session_id = s("x"); v.participants.emplace_back(); }
void fill(pcap_sip_entry& v) { v.message = s("x"); }
void fill(fax_state& v) { v.step = 3; v.port = 5; v.file_name = s("x"); v.pages.push_back(s("x")); }
void fill(audio_fax_state& v) { v.state = 3; }
void fill(payload_type_map& v) { v.by_codec[1] = 2; v.offered_codecs.push_back(1); }
void fill(stream_slot& v) { v.source_port = 3; v.write_index = 2; v.entries[0].audio = s("x"); }
// Adds one default element and then fills it, so the container differs from an empty one in size
// as well as in content.
template <class T> void fill(std::vector<T>& v) { v.emplace_back(); fill(v.back()); }
template <class T> void fill(std::deque<T>& v) { v.emplace_back(); fill(v.back()); }
void fill(std::set<int32_t>& v) { v.insert(3); }
void fill(std::set<str>& v) { v.insert(s("x")); }
// Indexing with a key that is not there creates the entry, which is then filled in place.
template <class V> void fill(std::map<str, V>& v) { fill(v[s("x")]); }

template <class T>
    requires std::is_arithmetic_v<T>
bool same(T a, T b) { return a == b; }
bool same(const str& a, const str& b) { return equals(a, b); }
bool same(const socket_address& a, const socket_address& b) { return same(a.address, b.address) && a.port == b.port; }
bool same(const str_pair& a, const str_pair& b) { return same(a.first, b.first) && same(a.second, b.second); }
bool same(const name_addr& a, const name_addr& b) { return same(a.text, b.text) && same(a.tag, b.tag); }
bool same(const sip_uri& a, const sip_uri& b) { return same(a.host, b.host) && same(a.text, b.text); }
bool same(const sip_message& a, const sip_message& b) { return same(a.body, b.body) && same(a.method, b.method); }
bool same(const sdp_session& a, const sdp_session& b)
{
    return same(a.origin_user, b.origin_user) && a.media.size() == b.media.size();
}
bool same(const quality_record& a, const quality_record& b)
{
    return a.xr_enabled == b.xr_enabled && a.received == b.received && a.packet_map.size() == b.packet_map.size();
}
bool same(const srtp_context& a, const srtp_context& b)
{
    return a.active == b.active && same(a.own_ssrc, b.own_ssrc) && a.roc == b.roc;
}
bool same(const jitter_entry& a, const jitter_entry& b) { return a.sequence == b.sequence && same(a.payload, b.payload); }
bool same(const tone_state& a, const tone_state& b) { return a.position_low == b.position_low && a.last_key == b.last_key; }
bool same(const dtmf_detector& a, const dtmf_detector& b) { return a.count == b.count && a.digit_count == b.digit_count; }
bool same(const constant_tone_detector& a, const constant_tone_detector& b)
{
    return a.run == b.run && a.detected == b.detected && a.level_floor == b.level_floor;
}
bool same(const audio_source& a, const audio_source& b) { return a.position == b.position && a.data_size == b.data_size; }
bool same(const play_item& a, const play_item& b)
{
    return a.read_counter == b.read_counter && same(a.mode, b.mode) && a.rtp_port == b.rtp_port;
}
bool same(const siprec_metadata& a, const siprec_metadata& b)
{
    return same(a.session.session_id, b.session.session_id) && a.participants.size() == b.participants.size();
}
bool same(const fax_state& a, const fax_state& b)
{
    return a.step == b.step && a.port == b.port && same(a.file_name, b.file_name) && a.pages.size() == b.pages.size();
}
bool same(const pcap_sip_entry& a, const pcap_sip_entry& b) { return same(a.message, b.message); }
bool same(const audio_fax_state& a, const audio_fax_state& b) { return a.state == b.state; }
bool same(const payload_type_map& a, const payload_type_map& b)
{
    return a.by_codec == b.by_codec && a.offered_codecs == b.offered_codecs;
}
bool same(const stream_slot& a, const stream_slot& b)
{
    return a.source_port == b.source_port && a.write_index == b.write_index && same(a.entries[0].audio, b.entries[0].audio);
}
// The size check comes first because only a's end is tested in the loop; with a shorter b, the
// second iterator would run past its end.
template <class C> bool same_range(const C& a, const C& b)
{
    if (a.size() != b.size())
        return false;
    auto j = b.begin();
    for (auto i = a.begin(); i != a.end(); ++i, ++j)
        if (!same(*i, *j))
            return false;
    return true;
}
template <class T> bool same(const std::vector<T>& a, const std::vector<T>& b) { return same_range(a, b); }
template <class T> bool same(const std::deque<T>& a, const std::deque<T>& b) { return same_range(a, b); }
template <class T> bool same(const std::set<T>& a, const std::set<T>& b) { return a == b; }
// Compares sizes only. Against a fresh map that is empty, equal sizes already mean equal contents.
template <class V> bool same(const std::map<str, V>& a, const std::map<str, V>& b) { return a.size() == b.size(); }

// Taking the array by reference keeps its length N in the type, so every element is filled and no
// count has to be passed.
template <class T, size_t N> void fill(T (&v)[N])
{
    for (T& e : v)
        fill(e);
}
template <class T, size_t N> bool same(const T (&a)[N], const T (&b)[N])
{
    for (size_t i = 0; i < N; i++)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

// Gives the timers a function to point at. They are armed far ahead and cleared within the test,
// so it is not meant to run.
void callback_never(const callback_argument&) {}

} // namespace

// Dirties a port in all the ways the member list names, clears it and compares member by member. A
// member added to the list is thereby tested without a change here, provided its type has the
// overloads.
TEST_F(CallPortTable, ClearedPortEqualsAFreshRecordInEverySubRecord)
{
    int n = allocate("filled");
    ASSERT_GE(n, 0);
    call_port& p = call_port_at(n);
    // An open socket pair and an extra stream, armed timers.
    ASSERT_GT(allocate_ports(n), 0);
    extra_media_stream& extra = p.sockets.extra_media_sockets[1];
    ASSERT_TRUE(udp_open_socket(extra.rtp_socket, 0, str_fill_byte(0, 4), false));
    callback_argument never;
    never.function = reinterpret_cast<callback_fn>(callback_never);
// CALL_PORT_MEMBERS applies one of six macros to each member according to its kind. Sockets are
// skipped while filling because a made-up descriptor could make the clear close a foreign file;
// the real ones were opened above.
#define FILL_F(m) fill(p.m);
// The product is 3600000000000, too large for 32 bits, so the first factor is widened before the
// multiplication.
#define FILL_T(m) callback(p.m, srv_timer_queue, int64_t(3600) * 1000000000, never);
#define FILL_A(m) fill(p.m);
#define SKIP(m)
    CALL_PORT_MEMBERS(FILL_F, SKIP, FILL_A, FILL_T, SKIP, SKIP)
    p.port_index = n; // the fill wrote 7 there

    clear_call_port(n);

    // Static storage is zeroed before construction, so a member that the constructor leaves alone
    // compares as 0 and not as a random value.
    static const call_port fresh;
    std::vector<std::string> kept;
// Each check adds the member's name, made from the macro argument, instead of failing at once.
// Sockets pass when the descriptor is negative, timers when disarmed, and the sixth kind when it
// is empty.
#define SAME_F(m) if (!same(p.m, fresh.m)) kept.push_back(#m);
#define SAME_S(m) if (p.m.fd >= 0) kept.push_back(#m);
#define SAME_T(m) if (timer_is_armed(p.m)) kept.push_back(#m);
#define SAME_E(m) if (!p.m.empty()) kept.push_back(#m);
    CALL_PORT_MEMBERS(SAME_F, SAME_S, SAME_F, SAME_T, SKIP, SAME_E)
#undef FILL_F
#undef FILL_T
#undef FILL_A
#undef SKIP
#undef SAME_F
#undef SAME_S
#undef SAME_T
#undef SAME_E
    std::string list;
    // Joins the names with a trailing space each, so one failure message shows every member that
    // survived the clear.
    for (const std::string& m : kept)
        list += m + " ";
    // The log domain is the record's own, not a sub-record's: it stays
    // until the next prepare.
    EXPECT_EQ(list, "log_domain ") << "kept after the clear";
}

// Media binds where SIP listens unless the settings name a media address.
TEST_F(CallPortTable, MediaBindsWhereSipListens)
{
    // A listener text holds entries separated by spaces: a port alone, or an address with a port,
    // IPv6 in brackets. The udp text serves the TCP setting as well. Two different addresses of a
    // family, or one listener on any address, give the any address; loopback on IPv4 alone also
    // gives ::1 for IPv6.
    struct row {
        const char* name;
        const char* udp;
        const char* tls;
        const char* bind4;
        const char* want4;
        const char* want6;
    } rows[] = {
        { "a port alone: any address", "5060", "5061", "", "0.0.0.0", "::" },
        { "SIP on loopback only", "127.0.0.1:5060", "127.0.0.1:5061", "", "127.0.0.1", "::1" },
        { "one address, both families", "192.0.2.5:5060 [2001:db8::5]:5060", "192.0.2.5:5061", "", "192.0.2.5",
          "2001:db8::5" },
        { "two addresses: any", "192.0.2.5:5060", "192.0.2.6:5061", "", "0.0.0.0", "::" },
        { "TLS on every address", "127.0.0.1:5060", "5061", "", "0.0.0.0", "::" },
        { "an any listener among them", "192.0.2.5:5060 0.0.0.0:5062", "192.0.2.5:5061", "", "0.0.0.0", "::" },
        { "the media setting holds", "127.0.0.1:5060", "127.0.0.1:5061", "192.0.2.9", "192.0.2.9", "::1" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        srv_test::set_setting("ip_sip_udp_port", r.udp);
        srv_test::set_setting("ip_sip_tcp_port", r.udp);
        srv_test::set_setting("ip_sip_tls_port", r.tls);
        srv_test::set_setting("port_bind4", r.bind4);
        str v4, v6;
        media_bind_addresses(v4, v6);
        // The results are raw address bytes, so they are turned into text before the comparison
        // with the table.
        EXPECT_EQ(to_std(format_ip_address(v4, false)), r.want4);
        EXPECT_EQ(to_std(format_ip_address(v6, false)), r.want6);
    }
}
