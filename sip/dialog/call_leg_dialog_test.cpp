// Tests of the requests a peer sends in a running dialog.
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/codec/payload_type_map.h"
#include "runtime/clock.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"
#include "sip/message/sdp_session.h"

namespace {

class CallLegDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        leg_test::reset();
        init_codec_names();
        port = leg_test::dialog_port();
    }
    int port = -1;
    call_port& p() { return call_port_at(port); }
    std::string prefix() { return "Port " + std::to_string(port) + ": "; }

    // A connected leg with terminated media and the peer's SDP in the
    // direction given.
    void connect(const char* direction)
    {
        p().dialog.sip_state = 200;
        p().dialog.invite_sent = 1;
        p().timing.answer_time = sip_test::virtual_now();
        remote(direction);
    }
    void remote(const char* direction)
    {
        sdp_session_init(p().sdp.remote_sdp,
                         from_std(std::string("v=0\r\no=- 1 2 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\n"
                                              "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=") +
                                  direction + "\r\n"));
    }
    sip_message request(const char* method, const std::string& extra = "", const std::string& body = "")
    {
        return leg_test::received(std::string(method) + " sip:101@pbx.example SIP/2.0",
                                  "CSeq: 7 " + std::string(method) + "\r\n" + extra, body, port);
    }
};

} // namespace

TEST_F(CallLegDialog, HoldAndResume)
{
    connect("sendonly");
    sip_message reinvite = request("INVITE");
    handle_reinvite(port, reinvite);
    auto holds = leg_test::posts_of_type(19);
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].fields.at(135), "sendonly");
    EXPECT_TRUE(p().rtp_rx.held);
    EXPECT_EQ(p().timing.rtp_timeout, 3600);

    remote("sendrecv");
    handle_reinvite(port, reinvite);
    holds = leg_test::posts_of_type(19);
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].fields.at(135), "sendrecv");
    EXPECT_FALSE(p().rtp_rx.held);
    EXPECT_EQ(p().timing.rtp_timeout, 120);
}

// Resuming an SRTP call starts a new stream: key, SSRC and sequence.
TEST_F(CallLegDialog, ResumeOverSrtpRenewsKeySsrcAndSequence)
{
    connect("inactive");
    p().srtp.srtp_tx_key = random_bytes(30);
    p().rtp_tx.tx_ssrc = random_bytes(4);
    p().rtp_tx.tx_seq = 5;
    update_srtp_tx_keys(port);
    sip_message reinvite = request("INVITE");
    handle_reinvite(port, reinvite);
    ASSERT_TRUE(p().rtp_rx.held);
    str key = p().srtp.srtp_tx_key, ssrc = p().rtp_tx.tx_ssrc;
    std::string version = to_std(p().sdp.local_sdp.session_version);

    remote("sendrecv");
    handle_reinvite(port, reinvite);
    EXPECT_FALSE(p().rtp_rx.held);
    EXPECT_EQ(string_length(p().srtp.srtp_tx_key), 30);
    EXPECT_FALSE(equals(p().srtp.srtp_tx_key, key));
    EXPECT_FALSE(equals(p().rtp_tx.tx_ssrc, ssrc));
    EXPECT_GE(p().rtp_tx.tx_seq, 16384u);
    EXPECT_LT(p().rtp_tx.tx_seq, 49152u);
    EXPECT_NE(to_std(p().sdp.local_sdp.session_version), version);
    // The send context follows at once.
    EXPECT_TRUE(p().srtp.srtp_tx.active);
    EXPECT_EQ(to_std(p().srtp.srtp_tx.own_ssrc), to_std(p().rtp_tx.tx_ssrc));
    for (const std::string& line : logged_lines()) {
        EXPECT_EQ(line.find(to_std(hex_encode(p().srtp.srtp_tx_key, false))), std::string::npos) << line;
        EXPECT_EQ(line.find(to_std(base64_encode(p().srtp.srtp_tx_key, 0))), std::string::npos) << line;
    }
}

TEST_F(CallLegDialog, HoldTimeoutIsAtLeastTenSeconds)
{
    sip_test::set_setting(SETTING_TIMEOUT_HOLD, "3");
    connect("recvonly");
    sip_message reinvite = request("INVITE");
    handle_reinvite(port, reinvite);
    EXPECT_EQ(p().timing.rtp_timeout, 10);
    // Pass-through: the other leg answers, only the time-out changes.
    leg_test::reset();
    port = leg_test::dialog_port();
    sip_test::set_setting(SETTING_TIMEOUT_HOLD, "45");
    connect("sendonly");
    p().sdp.passthrough_mode = 2;
    handle_reinvite(port, reinvite);
    EXPECT_EQ(p().timing.rtp_timeout, 45);
    EXPECT_TRUE(leg_test::posts_of_type(19).empty());
}

TEST_F(CallLegDialog, CancelEndsTheLeg)
{
    sip_message cancel = request("CANCEL");
    p().dialog.sip_state = 180;
    handle_cancel(port, cancel);
    EXPECT_EQ(p().dialog.sip_state, 487);
    auto ended = leg_test::posts_of_type(18);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].fields.at(107), "cancel");
    EXPECT_EQ(ended[0].fields.at(117).rfind("VQSessionReport: CallTerm\r\n", 0), 0u);
    // Too late to cancel: the state stays, the call ends with a BYE.
    connect("sendrecv");
    handle_cancel(port, cancel);
    EXPECT_EQ(p().dialog.sip_state, 200);
    EXPECT_EQ(leg_test::posts_of_type(18).size(), 1u);
}

TEST_F(CallLegDialog, ByeAndTheNoMediaNotice)
{
    struct row {
        int64_t gap_ms;
        const char* seconds;
    };
    static const row rows[] = { { 5400, "5.4" }, { 5000, nullptr }, { 5001, "5.0" }, { 299999, "299.9" },
                                { 300000, nullptr } };
    for (const row& r : rows) {
        SCOPED_TRACE(r.gap_ms);
        leg_test::reset();
        port = leg_test::dialog_port();
        int peer = allocate_call_port(from_std("leg2"), from_std("other"));
        connect("sendrecv");
        p().rtp_tx.sending = 1;
        p().links.connected_ports.insert(peer);
        p().codecs.codec = codec_pcmu;
        p().rtp_rx.rx_payload_type = codec_pcma;
        p().rtp_tx.tx_packets = 300;
        p().rtp_rx.rx_packets = 12;
        p().rtp_tx.tx_seq = 20000;
        p().rtp_rx.rx_highest_seq = 4000;
        p().headers.peer_user_agent = from_std("Peer/1");
        p().srtp.srtp_tx_key = from_std("0123456789abcdefghijklmnopqrst");
        call_port_at(peer).rtp_rx.last_rtp_time = sip_test::virtual_now();
        call_port_at(peer).rtp_rx.rx_payload_type = -1;
        sip_test::advance_ms(r.gap_ms);
        sip_message bye = request("BYE");
        handle_bye(port, bye);
        EXPECT_EQ(to_std(p().rtcp.vq_end_text), "AN");
        auto all = leg_test::posts();
        std::vector<sip_test::posted_message> mails, ended;
        for (auto& m : all) {
            if (m.type == 1)
                mails.push_back(m);
            else if (m.type == 18)
                ended.push_back(m);
        }
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].fields.at(107), "bye");
        EXPECT_NE(ended[0].fields.at(117).find("SDR=AN"), std::string::npos);
        if (r.seconds == nullptr) {
            EXPECT_TRUE(mails.empty());
            continue;
        }
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].fields.at(149), "email_bye_no_media");
        EXPECT_EQ(mails[0].fields.at(140), "User disconnects call ");
        const std::string& body = mails[0].fields.at(15);
        EXPECT_EQ(body.rfind("One side of the call between sip:101@pbx.example and sip:202@192.0.2.9:5070 did not "
                             "receive media for " + std::string(r.seconds) + " s. It seems the user disconnected "
                             "the call because of that. The SIP messages are attached.\r\n\r\n"
                             "The call leg that disconectecd the call:\r\n\r\n"
                             "Packets (Tx/Rx): 300 12\r\nCodec (Tx/Rx): PCMU/8000 PCMA/8000\r\n",
                             0),
                  0u)
            << body;
        EXPECT_NE(body.find("SDP-State (Local/Remote): sendrecv sendrecv\r\n"
                            "Sequence-Number (Tx/Rx): 20000 4000\r\nUser-Agent: Peer/1\r\nCall-Quality:\r\n"
                            "VQSessionReport: CallTerm\r\n"),
                  std::string::npos);
        EXPECT_NE(body.find("The other call leg:\r\n\r\nPackets (Tx/Rx): 0 0\r\nCodec (Tx/Rx):  \r\n"),
                  std::string::npos)
            << body;
        EXPECT_EQ(body.find("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(sip_test::count_logged_prefix("The call port " + std::to_string(port) +
                                                " local sdp mode sendrecv, remote sdp mode sendrecv, other port " +
                                                std::to_string(peer)),
                  1);
    }
}

TEST_F(CallLegDialog, InfoSignalDigits)
{
    static const struct { const char* value; int digit; } rows[] = {
        { "5", 5 }, { "0", 0 }, { "12", 12 }, { "*", 10 }, { "#", 11 }, { "A", 12 }, { "D", 15 },
        { "a", 16 }, { "E", 16 }, { "", 16 }, { "5x", 16 }, { "AB", 16 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(info_signal_digit(from_std(r.value)), r.digit);
    }
}

TEST_F(CallLegDialog, InfoBodiesAndHeaders)
{
    struct row {
        const char* name;
        const char* headers;
        const char* content_type;
        const char* body;
        std::vector<std::string> digits;
    };
    const row rows[] = {
        { "digit after a blank", "", "application/dtmf-relay", "Signal= 5\r\nDuration= 160\r\n", { "5" } },
        { "hash", "", "application/dtmf-relay", "Signal=#\r\n", { "11" } },
        { "lower-case letter", "", "application/dtmf-relay", "Signal=a\r\n", { "16" } },
        { "lower-case key", "", "application/dtmf-relay", "signal=5\r\n", {} },
        { "blank before the '='", "", "application/dtmf-relay", "Signal =5\r\n", {} },
        { "parameters on the type", "", "application/dtmf-relay;charset=x", "Signal=9\n", { "9" } },
        { "other body", "", "text/plain", "hello", {} },
        { "no body", "", nullptr, "", {} },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        std::string headers = r.headers;
        if (r.content_type != nullptr)
            headers += "Content-Type: " + std::string(r.content_type) + "\r\n";
        sip_message info = request("INFO", headers, r.body);
        handle_info(port, info);
        std::vector<std::string> seen;
        for (const std::string& line : logged_lines())
            if (line.rfind("Received INFO DTMF ", 0) == 0)
                seen.push_back(line.substr(19));
        EXPECT_EQ(seen, r.digits);
    }
    sip_message coded = request("INFO", "X-ClientCode: 4711\r\nRecord: on\r\n");
    handle_info(port, coded);
    auto posted = leg_test::posts();
    int codes = 0, records = 0;
    for (auto& m : posted) {
        if (m.type == 14) {
            codes++;
            EXPECT_EQ(m.fields.at(25), "4711");
        } else if (m.type == 20) {
            records++;
            EXPECT_EQ(m.fields.at(135), "on");
        }
    }
    EXPECT_EQ(codes, 1);
    EXPECT_EQ(records, 1);
}

TEST_F(CallLegDialog, SdpRole)
{
    static const struct { int state; const char* role; } rows[] = {
        { 0, "" }, { 1, "" }, { 2, "" }, { 3, "offer" }, { 4, "answer" }, { 5, "answer" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        p().sdp.sdp_state = r.state;
        EXPECT_EQ(to_std(sdp_role(port)), r.role);
    }
}

TEST_F(CallLegDialog, PassthroughSdpGetsPlaceholders)
{
    sdp_session sdp;
    sdp_session_init(sdp, from_std("v=0\r\no=- 1 2 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
                                   "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 192.0.2.9\r\na=rtcp:4001\r\n"
                                   "m=video 5000 RTP/AVP 96\r\na=rtcp:5001\r\na=rtpmap:96 H264/90000\r\n"
                                   "m=image 6000 udptl t38\r\na=rtcp:6001\r\n"));
    extra_media_stream& video = p().sockets.extra_media_sockets[1];
    ASSERT_TRUE(udp_open_socket(video.rtp_socket, 0, str(), false));
    ASSERT_TRUE(udp_open_socket(video.rtcp_socket, 0, str(), false));
    rewrite_passthrough_sdp(port, sdp);
    EXPECT_EQ(to_std(sdp.origin_address), "{x-pre-adrs}");
    EXPECT_EQ(to_std(sdp.connection_address), "{x-pre-adrs}");
    ASSERT_EQ(sdp.media.size(), 3u);
    EXPECT_EQ(to_std(sdp.media[0].port), "{x-pre-lport}");
    std::vector<std::string> audio;
    for (const str& a : sdp.media[0].attributes)
        audio.push_back(to_std(a));
    EXPECT_EQ(audio, (std::vector<std::string>{ "c=IN {x-pre-ipv} {x-pre-adrs}", "a=rtcp:{x-pre-cport}" }));
    EXPECT_EQ(to_std(sdp.media[1].port), std::to_string(udp_local_port(video.rtp_socket)));
    EXPECT_EQ(to_std(sdp.media[1].attributes[0]), "a=rtcp:" + std::to_string(udp_local_port(video.rtcp_socket)));
    EXPECT_EQ(to_std(sdp.media[1].attributes[1]), "a=rtpmap:96 H264/90000");
    // No slot for the image line: the stream is refused.
    EXPECT_EQ(to_std(sdp.media[2].port), "0");
    EXPECT_EQ(to_std(sdp.media[2].attributes[0]), "a=rtcp:0");
}

// RFC 3261 9.2: the CANCEL gets 200, the INVITE 487; once the call is
// connected the CANCEL still gets 200 and the call ends with a BYE.
TEST_F(CallLegDialog, CancelOnTheWire)
{
    name_addr target;
    name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
    p().route.route_set[from_std("peer")] = { target };
    struct row {
        const char* name;
        bool connected;
        std::vector<std::string> sent;
    };
    const row rows[] = {
        { "ringing", false, { "SIP/2.0 200 Ok", "SIP/2.0 487 Request Terminated" } },
        { "connected", true, { "SIP/2.0 200 Ok", "BYE sip:202@192.0.2.9:5070 SIP/2.0" } },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        p().timing.answer_time = r.connected ? sip_test::virtual_now() : 0;
        p().dialog.sip_state = r.connected ? 200 : 180;
        p().dialog.invite_2 = request("INVITE");
        p().dialog.last_response_code = 0;
        sip_message cancel = request("CANCEL");
        p().dialog.pending_request_2 = cancel;
        handle_cancel(port, cancel);
        std::vector<std::string> texts = leg_test::sent();
        std::vector<std::string> starts;
        for (const std::string& t : texts)
            starts.push_back(t.substr(0, t.find("\r\n")));
        EXPECT_EQ(starts, r.sent);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_TRUE(leg_test::has_line(texts[0], "CSeq: 7 CANCEL")) << texts[0];
        if (!r.connected) {
            EXPECT_TRUE(leg_test::has_line(texts[1], "CSeq: 7 INVITE")) << texts[1];
        }
    }
}

TEST_F(CallLegDialog, ReferAnswerAndProgress)
{
    name_addr target;
    name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
    p().route.route_set[from_std("peer")] = { target };
    struct row {
        const char* name;
        const char* refer_sub;
        bool notified;
    };
    static const row rows[] = {
        { "implicit subscription", "", true },
        { "Refer-Sub: true", "Refer-Sub: true\r\n", true },
        { "Refer-Sub: FALSE", "Refer-Sub: FALSE\r\n", false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sip_message refer = leg_test::received("REFER sip:101@pbx.example SIP/2.0",
                                               std::string("CSeq: 9 REFER\r\nRefer-To: <sip:303@pbx.example>\r\n") +
                                                   r.refer_sub,
                                               "", port);
        p().dialog.pending_request_2 = refer;
        handle_refer(port, refer);
        EXPECT_TRUE(leg_test::sent().empty()); // the control side answers
        send_refer_response(port, 202, 8, from_std("Accepted")); // another CSeq: not sent
        EXPECT_TRUE(leg_test::sent().empty());
        send_refer_response(port, 202, 9, from_std("Accepted"));
        std::vector<std::string> texts = leg_test::sent();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].substr(0, texts[0].find("\r\n")), "SIP/2.0 202 Accepted");
        EXPECT_TRUE(leg_test::has_line(texts[0], "CSeq: 9 REFER"));

        for (const char* progress : { "SIP/2.0 180 Ringing\r\nCSeq: 1 INVITE\r\n\r\n",
                                      "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\n" }) {
            send_refer_notify(port, from_std(progress));
            texts = leg_test::sent();
            if (!r.notified) {
                EXPECT_TRUE(texts.empty());
                continue;
            }
            ASSERT_EQ(texts.size(), 1u);
            const std::string& n = texts[0];
            EXPECT_EQ(n.rfind("NOTIFY sip:202@192.0.2.9:5070 SIP/2.0\r\n", 0), 0u) << n;
            EXPECT_TRUE(leg_test::has_line(n, "Event: refer")) << n;
            EXPECT_TRUE(leg_test::has_line(n, "Content-Type: message/sipfrag")) << n;
            std::string status = std::string(progress).substr(0, std::string(progress).find("\r\n"));
            EXPECT_EQ(n.substr(n.size() - status.size() - 2), status + "\r\n") << n;
            EXPECT_TRUE(leg_test::has_line(n, status[8] == '1' ? "Subscription-State: active;expires=60"
                                                                 : "Subscription-State: terminated;reason=noresource"))
                << n;
            // The dialog slot is free again for the next one.
            sip_message ok = leg_test::received("SIP/2.0 200 OK",
                                                "CSeq: 1 NOTIFY\r\nTo: <sip:202@192.0.2.9:5070>;tag=peer\r\n", "", port);
            handle_leg_response(port, ok);
            leg_test::posts();
        }
    }
}

TEST_F(CallLegDialog, SendReferCarriesReferTo)
{
    name_addr target;
    name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
    p().route.route_set[from_std("peer")] = { target };
    send_refer(port, from_std("<sip:303@pbx.example>"));
    std::vector<std::string> texts = leg_test::sent();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("REFER sip:202@192.0.2.9:5070 SIP/2.0\r\n", 0), 0u);
    EXPECT_TRUE(leg_test::has_line(texts[0], "Refer-To: <sip:303@pbx.example>")) << texts[0];
}
