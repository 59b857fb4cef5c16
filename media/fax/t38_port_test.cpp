// A call port switching to T.38: the peer's offer answered (and no offer
// of our own), our own offer on WIRE_START_T38, the sockets, and the
// datagrams of the T.38 sockets.
#include "media/fax/t38_port.h"

#include <gtest/gtest.h>
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "media/fax/t30.h"
#include "media/port/call_port_table.h"
#include "media/rtp/rtp_send.h"
#include "sip/dialog/call_leg.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"
#include "sip/message/name_addr.h"
#include "sip/message/sdp_session.h"

namespace {

const char* const T38_LINES = "a=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
                              "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n";

class T38Port : public ::testing::Test {
protected:
    int port = -1;
    call_port& p() { return call_port_at(port); }
    std::string prefix() { return "Port " + std::to_string(port) + ": "; }

    void SetUp() override
    {
        leg_test::reset();
        init_codec_names();
        sip_test::set_setting(SETTING_PORT_BIND4, "127.0.0.1");
        sip_test::set_setting(SETTING_PORT_BIND6, "::1");
        port = leg_test::dialog_port();
        // A route to the peer, so that a request of our own would be sent.
        name_addr target;
        name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
        p().route.route_set[from_std("peer")] = { target };
        ASSERT_GT(allocate_ports(port), 0);
        p().dialog.sip_state = 200;
        p().dialog.invite_sent = 1;
    }
    void TearDown() override
    {
        sip_test::set_setting(SETTING_T38_NEWPORT, "");
        sip_test::set_setting(SETTING_T38_ENABLED, "");
        erase_call_port(port);
    }
    // The peer's re-INVITE with the body, through the leg as it arrives.
    void reinvite(const std::string& body, int cseq)
    {
        sip_message m = leg_test::received("INVITE sip:101@pbx.example SIP/2.0",
                                           "CSeq: " + std::to_string(cseq) +
                                               " INVITE\r\nContent-Type: application/sdp\r\n",
                                           body, port);
        sip_message_assign(p().dialog.invite_2, m);
        process_message_sdp(port, m);
        handle_reinvite(port, m);
    }
    static std::string t38_offer(int media_port, const char* media_connection = "")
    {
        return std::string("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") +
               "m=image " + std::to_string(media_port) + " udptl t38\r\n" + media_connection + T38_LINES;
    }
};

} // namespace

// The peer's T.38 offer starts the fax: one 200 "Ok" with the offered
// lines on our T.38 port (taken over from RTP), no re-INVITE of our own,
// and "G" for the control side.
TEST_F(T38Port, ThePeersOfferIsAnsweredOnly)
{
    int rtp_fd = p().sockets.rtp_socket_v4.fd;
    int rtp_port = static_cast<int>(p().sockets.local_rtp_port);
    reinvite(t38_offer(40000), 8);
    std::vector<sip_test::posted_message> posts = leg_test::posts();
    std::vector<std::string> starts;
    std::string answer;
    int dtmf = 0;
    for (const auto& m : posts) {
        if (m.type == 58) {
            std::string text = sip_test::form_text(m.form());
            starts.push_back(text.substr(0, text.find("\r\n")));
            answer = text;
        }
        if (m.type == 15)
            dtmf++;
    }
    EXPECT_EQ(starts, std::vector<std::string>{ "SIP/2.0 200 Ok" });
    EXPECT_NE(answer.find("m=image " + std::to_string(rtp_port) + " udptl t38\r\n" + T38_LINES), std::string::npos)
        << answer;
    EXPECT_EQ(dtmf, 1);
    EXPECT_FALSE(fax_is_inactive(p().t38.fax));
    EXPECT_EQ(to_std(p().t38.fax.file_name).substr(0, 4), "fax-");
    EXPECT_EQ(to_std(p().t38.fax.local_id), "Alice");
    EXPECT_EQ(p().t38.fax.port, port);
    EXPECT_EQ(p().rtp_tx.ptime, 20);
    EXPECT_EQ(p().t38.t38_socket_v4.fd, rtp_fd);
    EXPECT_LT(p().sockets.rtp_socket_v4.fd, 0);
    EXPECT_LT(p().sockets.rtcp_socket_v4.fd, 0) << "RTCP stops";
    EXPECT_EQ(to_std(format_ip_port(p().t38.t38_peer)), "127.0.0.1:40000");
    EXPECT_TRUE(was_logged(prefix() + "T38 offer triggers FAX"));

    // The peer moves: the procedure starts again from idle there, and its
    // re-INVITE is answered with our T.38 media.
    p().t38.fax.state = T30_RECEIVE_DCS;
    reinvite(t38_offer(40002, "c=IN IP4 127.0.0.2\r\n"), 9);
    EXPECT_EQ(to_std(format_ip_port(p().t38.t38_peer)), "127.0.0.2:40002");
    EXPECT_EQ(p().t38.fax.state, T30_IDLE);
    std::vector<std::string> again = leg_test::sent_start_lines();
    EXPECT_EQ(again, std::vector<std::string>{ "SIP/2.0 200 Ok" });
    ASSERT_EQ(p().sdp.local_sdp.media.size(), 1u);
    EXPECT_EQ(to_std(p().sdp.local_sdp.media[0].media_type), "image");
}

TEST_F(T38Port, T38CanBeRefused)
{
    sip_test::set_setting(SETTING_T38_ENABLED, "false");
    reinvite(t38_offer(40000), 8);
    EXPECT_TRUE(fax_is_inactive(p().t38.fax));
    EXPECT_GE(p().sockets.rtp_socket_v4.fd, 0);
}

// WIRE_START_T38 offers T.38 itself: a re-INVITE with the four lines; with
// setting 393 "true" on new sockets, the RTP ones left as they are.
TEST_F(T38Port, OurOwnOfferOnNewSockets)
{
    sip_test::set_setting(SETTING_T38_NEWPORT, "true");
    leg_test::posts();
    int rtp_port = static_cast<int>(p().sockets.local_rtp_port);
    ASSERT_TRUE(start_t38_fax(port, str_from_cstr("out.pdf"), false, true));
    std::vector<std::string> sent = leg_test::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 7), "INVITE ");
    int t38_port = udp_local_port(p().t38.t38_socket_v4);
    EXPECT_NE(t38_port, rtp_port);
    EXPECT_EQ(udp_local_port(p().t38.t38_socket_v6), t38_port);
    EXPECT_NE(sent[0].find("m=image " + std::to_string(t38_port) + " udptl t38\r\n" + T38_LINES), std::string::npos)
        << sent[0];
    EXPECT_GE(p().sockets.rtcp_socket_v4.fd, 0);
    EXPECT_EQ(to_std(p().t38.fax.file_name), "out.pdf");

    // A second start renames only.
    ASSERT_TRUE(start_t38_fax(port, str_from_cstr("again.pdf"), false, true));
    EXPECT_TRUE(leg_test::sent().empty());
    EXPECT_EQ(to_std(p().t38.fax.file_name), "again.pdf");
    EXPECT_TRUE(was_logged(prefix() + "Set FAX filename to again.pdf "));

    // The answer gives the peer; the same answer again changes nothing.
    sdp_session answer;
    sdp_session_init(answer, from_std(t38_offer(41000)));
    p().t38.fax.state = T30_RECEIVE_DIS;
    process_t38_answer(port, answer);
    EXPECT_EQ(to_std(format_ip_port(p().t38.t38_peer)), "127.0.0.1:41000");
    EXPECT_EQ(p().t38.fax.state, T30_IDLE);
    p().t38.fax.state = T30_RECEIVE_DIS;
    process_t38_answer(port, answer);
    EXPECT_EQ(p().t38.fax.state, T30_RECEIVE_DIS);
    EXPECT_TRUE(was_logged(prefix() + "Received FAX Re-INVITE"));
}

TEST_F(T38Port, DatagramsSetThePeerOnlyWhenTheyAreUdptl)
{
    ASSERT_TRUE(start_t38_fax(port, str_from_cstr("in.pdf"), false, true));
    socket_address from;
    from.address = parse_ip_address(str_from_cstr("127.0.0.1"));
    from.port = 42000;
    std::string rtp = std::string("\x80\x00\x00\x01", 4) + std::string(16, '\0');
    on_t38_packet(port, from_std(rtp), from, 5);
    EXPECT_EQ(p().t38.last_t38_time, 0);
    EXPECT_EQ(p().t38.t38_peer.port, 0);
    std::string udptl("\x00\x00\x01\x00\x00\x00", 6); // number 0, no-signal
    on_t38_packet(port, from_std(udptl), from, 6);
    EXPECT_EQ(p().t38.last_t38_time, 6);
    EXPECT_EQ(to_std(format_ip_port(p().t38.t38_peer)), "127.0.0.1:42000");
    EXPECT_EQ(p().t38.fax.rx_seq, 1);
    EXPECT_TRUE(was_logged(prefix() + "Receiving T.38 from 127.0.0.1:42000"));
}

// A fax call that failed or ended with DCN hangs its port up with "bye"
// once no packet is left to send.
TEST_F(T38Port, AnEndedFaxCallHangsUp)
{
    for (uint32_t state : { static_cast<uint32_t>(T30_FAILED), static_cast<uint32_t>(T30_DONE) }) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(start_t38_fax(port, str_from_cstr("in.pdf"), false, true));
        p().t38.t38_peer.address = parse_ip_address(str_from_cstr("127.0.0.1"));
        p().t38.t38_peer.port = 42000;
        p().t38.fax.state = state;
        str_clear(p().t38.fax.out_packet);
        p().dialog.hangup_sent = 0;
        p().headers.hangup_reason = str();
        send_rtp(port);
        EXPECT_EQ(to_std(p().headers.hangup_reason), "bye");
        fax_state_reset(p().t38.fax);
    }
}
