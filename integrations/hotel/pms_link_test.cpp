/*
 * Tests the hotel link against a local peer: framing, link start, keep-alive and reconnect times,
 * unusable addresses, date forms and logging. Many tests open a link of a given type with link_up,
 * then feed bytes straight to pms_on_receive or exchange them with the peer over the socket.
 * Results are read from the log lines, from the bytes the peer gets and from the record itself.
 * The timer tests step through the 30 and 60 second waits with advance_s.
 */
#include "integrations/hotel/pms_link.h"

#include <regex>

#include "integrations/hotel/pms_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/version.h"

using namespace hotel_test;

namespace {

// STX, CR LF, ETX and the check byte: the frame pms_send_uhll builds for the message CR LF.
const std::string KEEP_ALIVE = "\x02\r\n\x03\x04";

// The transactions of the UHLL messages the link handed on, in order.
std::vector<int> received_transactions()
{
    // The order comes from the log text, so lines left by an earlier case would count too; the
    // table test below clears the log for each row.
    std::vector<int> out;
    std::regex line("PMS: Receive Type=\\d+ Transaction=(\\d+) .*");
    for (const std::string& l : logged_lines()) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            out.push_back(std::stoi(m[1]));
    }
    return out;
}

class HotelLink : public hotel_link {};

TEST_F(HotelLink, UhllFramesAreCutAfterTheirCheckByte)
{
    static const struct {
        const char* name;
        std::vector<std::string> reads;
        std::vector<int> want;
    } rows[] = {
        { "two frames in one read", { uhll_frame(header(99, 1, 0)) + uhll_frame(header(99, 2, 0)) }, { 1, 2 } },
        { "a frame split over two reads", { uhll_frame(header(99, 3, 0)).substr(0, 9), uhll_frame(header(99, 3, 0)).substr(9) }, { 3 } },
        { "junk and a second STX before the frame", { "AB\x02x" + uhll_frame(header(99, 4, 0)) }, { 4 } },
        { "an ETX without STX is skipped", { "\x03z" + uhll_frame(header(99, 5, 0)) }, { 5 } },
        // The check byte comes with the next read and is dropped as junk.
        { "a check byte in the next read", { uhll_frame(header(99, 6, 0)).substr(0, 17),
                                              uhll_frame(header(99, 6, 0)).substr(17) + uhll_frame(header(99, 7, 0)) }, { 6, 7 } },
        { "bytes without STX", { "nothing framed\x03" }, {} },
    };
    link_up("");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one link, so the log and the buffer are emptied to keep one row's
        // leftovers out of the next.
        clear_log();
        link().input = str();
        for (const std::string& bytes : r.reads)
            pms_on_receive(link(), from_std(bytes));
        EXPECT_EQ(received_transactions(), r.want);
        EXPECT_EQ(to_std(link().input), "");
    }
}

TEST_F(HotelLink, AnEmptyUhllFrameIsAnEmptyMessage)
{
    link_up("");
    // The message has no bytes, so its check byte is ETX itself, 03. The reply is 18 bytes: 15 of
    // message plus STX, ETX and the check byte.
    pms_on_receive(link(), from_std(std::string("\x02\x03\x03", 3)));
    EXPECT_TRUE(was_logged("PMS: Unknown message type 0"));
    // Acknowledged like any other: type 45, transaction and sequence 0.
    EXPECT_EQ(peer_reads(18), uhll_frame("45abc0000000000"));
}

// Record frames end at their ETX: back-to-back records are all read.
TEST_F(HotelLink, BackToBackRecordFramesAreAllRead)
{
    link_up("gcpabx");
    // If a record frame were cut one byte later, as a UHLL frame is, the STX of BB would go with
    // AA, and just AA and CC would be read.
    pms_on_receive(link(), from_std(record_frame("AA|") + record_frame("BB|") + record_frame("CC|")));
    EXPECT_TRUE(was_logged("PMS: Unknown message type: AA"));
    EXPECT_TRUE(was_logged("PMS: Unknown message type: BB"));
    EXPECT_TRUE(was_logged("PMS: Unknown message type: CC"));
}

TEST_F(HotelLink, AFrameThatNeverEndsIsDroppedAtTheLimit)
{
    link_up("");
    // These 71681 bytes arrive as 30000, 20000, 20000 and 1681. The buffer passes the limit of
    // 65536 at 70000 and is dropped there; the last 1681 bytes hold no STX and go as junk.
    std::string open_frame = "\x02" + std::string(70 * 1024, 'x');
    peer_writes(open_frame.substr(0, 30000));
    EXPECT_EQ(string_length(link().input), 30000);
    for (size_t at = 30000; at < open_frame.size(); at += 20000)
        pms_on_receive(link(), from_std(open_frame.substr(at, 20000)));
    EXPECT_EQ(string_length(link().input), 0);
    EXPECT_TRUE(was_logged("PMS: 70000 bytes without the end of a frame, dropped"));
    // The link goes on.
    pms_on_receive(link(), from_std(uhll_frame(header(99, 8, 0))));
    EXPECT_EQ(received_transactions(), std::vector<int>{ 8 });
}

TEST_F(HotelLink, ARecordLinkStartsWithTheLinkStartRecord)
{
    link_up("gcpabx");
    EXPECT_TRUE(was_logged("PMS: Connecting to " + address() + " from domain hotel.example"));
    std::string got = peer_reads(1);
    // Read up to the ETX and not by a fixed length, which would change with the version string.
    for (int i = 0; i < 100 && got.find('\x03') == std::string::npos; i++)
        got += peer_reads(1);
    std::regex want(std::string("\x02LS\\|DA\\d{6}\\|IFPB\\|TI\\d{6}\\|V#") + telsrvd_version + "\\|RL2000\\|\x03");
    EXPECT_TRUE(std::regex_match(got, want)) << got;
}

TEST_F(HotelLink, AnIdleLinkSendsTheKeepAliveEvery30Seconds)
{
    for (const char* type : { "", "gcpabx" }) {
        SCOPED_TRACE(type);
        link_up(type);
        // The link start has armed the keep-alive already. It is read off here so that the next
        // bytes expected are the keep-alive's.
        if (std::string(type) == "gcpabx") {
            std::string ls;
            while (ls.find('\x03') == std::string::npos && ls.size() < 200)
                ls += peer_reads(1);
        } else {
            // A UHLL link sends nothing on opening, so a first message is needed to arm the timer.
            // The 5 bytes of hello make a frame of 8.
            pms_send_uhll(link(), str_from_cstr("hello"));
            EXPECT_EQ(peer_reads(8), uhll_frame("hello"));
        }
        advance_s(29);
        EXPECT_TRUE(peer_has_nothing());
        advance_s(1);
        EXPECT_EQ(peer_reads(5), KEEP_ALIVE);
        advance_s(30);
        EXPECT_EQ(peer_reads(5), KEEP_ALIVE);
        pms_disconnect(domain);
    }
}

TEST_F(HotelLink, APeerThatClosesIsReconnectedAfter60Seconds)
{
    link_up("");
    // The closed peer makes the link readable with nothing to read, which pms_poll_serve turns
    // into pms_on_close.
    close(peer);
    peer = -1;
    pump(20000);
    EXPECT_TRUE(was_logged("PMS: Connection closed"));
    EXPECT_FALSE(tcp_is_open(link().connection));
    advance_s(59);
    pollfd p = { listener, POLLIN, 0 };
    EXPECT_EQ(poll(&p, 1, 100), 0) << "reconnected early";
    advance_s(1);
    EXPECT_TRUE(was_logged("PMS: Connection found at domain hotel.example. Reconnecting to " + address() +
                           " from the same domain."));
    accept_peer();
    pms_send_uhll(link(), str_from_cstr("again"));
    EXPECT_EQ(peer_reads(8), uhll_frame("again"));
}

TEST_F(HotelLink, AKeepAliveOnAClosedLinkReconnectsFirst)
{
    link_up("");
    close(peer);
    peer = -1;
    pump(20000);
    // Called directly, without waiting for the 60 second reconnect, so the new connection comes
    // from the send itself.
    pms_keep_alive_timer(domain);
    accept_peer();
    EXPECT_EQ(peer_reads(5), KEEP_ALIVE);
}

TEST_F(HotelLink, AConnectKeepsTheInputAndTheDisconnectForgetsTheLink)
{
    link_up("");
    // An unfinished frame, which has to survive the second pms_connect.
    link().input = str_from_cstr("\x02" "part");
    pms_connect(domain, from_std(address()), str_from_cstr("xyz"), str());
    accept_peer();
    EXPECT_EQ(to_std(link().input), "\x02part");
    EXPECT_EQ(to_std(link().dmm), "xyz");
    pms_send_uhll(link(), str_from_cstr("m"));
    EXPECT_EQ(peer_reads(4), uhll_frame("m"));

    pms_disconnect(domain);
    EXPECT_TRUE(was_logged("PMS: Disconnecting uhll connection from domain hotel.example"));
    EXPECT_EQ(pms_find_connection(domain), nullptr);
    // The socket went, and no timer is left to bring it back.
    EXPECT_EQ(client_sees(peer, true), "(closed)");
    // Longer than both the keep-alive and the reconnect wait, so a timer left armed would show up
    // as a new connection.
    advance_s(120);
    pollfd p = { listener, POLLIN, 0 };
    EXPECT_EQ(poll(&p, 1, 100), 0);

    clear_log();
    pms_disconnect(domain);
    EXPECT_TRUE(logged_lines().empty());
    pms_connect(0, from_std(address()), str(), str());
    EXPECT_TRUE(pms_connections.empty());
}

TEST_F(HotelLink, AnUnusableAddressLeavesTheLinkClosed)
{
    // In order: a host name, no port, a port that is no number, IPv6 without a port, and nothing
    // at all. The first creates the record and the others update it.
    for (const char* a : { "hotel.example:5000", "127.0.0.1", "127.0.0.1:port", "[::1]", "" }) {
        SCOPED_TRACE(a);
        pms_connect(domain, str_from_cstr(a), str(), str());
        ASSERT_NE(pms_find_connection(domain), nullptr);
        EXPECT_FALSE(tcp_is_open(link().connection));
        EXPECT_FALSE(timer_is_armed(link().timer));
    }
}

TEST_F(HotelLink, StartUpConnectsTheDomainsWithAnAddress)
{
    // This row gets no `uhll_adr`, so start-up must leave it without a record.
    int other = create_row(domains, false);
    set(domains, other, domains_name, str_from_cstr("plain.example"), true, false);
    set(domains, domain, domains_uhll_adr, from_std(address()), false, false);
    pms_on_connect();
    accept_peer();
    EXPECT_NE(pms_find_connection(domain), nullptr);
    EXPECT_EQ(pms_find_connection(other), nullptr);
}

TEST_F(HotelLink, DateAndTimeFollowTheLinkType)
{
    static const struct {
        const char* type;
        int year, month, day, hours, minutes, seconds;
        const char* date;
        const char* time;
    } rows[] = {
        { "gcpabx", 2020, 2, 3, 9, 5, 7, "200203", "090507" },
        { "gcpabx", 2099, 12, 31, 23, 59, 59, "991231", "235959" },
        { "", 2020, 2, 3, 0, 0, 0, "2/3/2020", "0:0:0" },
        { "uhll", 2021, 1, 5, 9, 5, 7, "1/5/2021", "9:5:7" },
        { "", 2021, 11, 25, 14, 30, 45, "11/25/2021", "14:30:45" },
    };
    // A bare record is enough, since pms_date_time reads nothing of it but the type. Types other
    // than gcpabx give the UHLL form.
    pms_connection link;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.date);
        link.type = str_from_cstr(r.type);
        str date, time;
        pms_date_time(link, r.year, r.month, r.day, r.hours, r.minutes, r.seconds, date, time);
        EXPECT_EQ(to_std(date), r.date);
        EXPECT_EQ(to_std(time), r.time);
    }
}

TEST_F(HotelLink, SendsAreLoggedInUpperCaseHex)
{
    link_up("");
    // The literal is split because A is a hex digit and would otherwise be read as part of the
    // escape before it.
    pms_send_uhll(link(), from_std(std::string("\x0a\xfe" "A", 3)));
    EXPECT_TRUE(was_logged("PMS: Send 0AFE41"));
    EXPECT_EQ(pms_check_byte(str_from_cstr("\r\n")), 0x04);
}

} // namespace
