// SIP for a web client turned into its JSON frames, read off a loopback
// WebSocket connection: the offer and answer rewrites, proxy mode, the
// frames of each request and response kind, and the record kept in step.
#include "web/clients/webrtc_signalling.h"

#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "formats/json_value.h"
#include "web/server/web_test_util.h"
#include "web/webclient_call.h"

namespace {

using web_test::WebTest;

// The payloads of the unmasked server frames in bytes.
std::vector<std::string> frames_of(const std::string& bytes)
{
    // Frames lie back to back, so the walk goes from header to header. A second byte of 0x7e
    // followed by 01 2c gives n = 300, with the payload 4 bytes after the frame's start. The 7-bit
    // and 16-bit length forms are read here, enough for payloads up to 65535 bytes.
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        uint64_t n = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
        size_t header = 2;
        if (n == 126) {
            n = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
            header = 4;
        }
        out.push_back(bytes.substr(at + header, n));
        at += header + n;
    }
    return out;
}

// Parses the frame afresh for each lookup. A member that is not a JSON string comes back as "",
// which the check of the numeric "code" further down relies on.
std::string member(const std::string& frame, const char* name)
{
    json_value v;
    json_parse(v, from_std(frame));
    return to_std(json_get_string(v, S(name)));
}

// Content-Length is counted from body, so the two agree whatever a test passes in. extra goes in
// as it stands between CSeq and Content-Length and must therefore be whole header lines, each with
// its own CRLF.
std::string request(const std::string& method, const std::string& call_id, int cseq, const std::string& body,
                    const std::string& extra = "")
{
    std::string text = method + " sip:101@127.0.0.1;line=k SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-1\r\n"
                       "From: \"Alice\" <sip:100@pbx.example>;tag=a1\r\nTo: <sip:101@pbx.example>\r\nCall-ID: " +
                       call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// The method appears in CSeq alone, which is how a test says what kind of request is being
// answered. From is the client's own side (tag "me") and To the far party (tag "far"), since a
// response keeps the direction of its request.
std::string response(int code, const std::string& method, const std::string& call_id, const std::string& body)
{
    return "SIP/2.0 " + std::to_string(code) + " X\r\nVia: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-1\r\n"
           "From: <sip:101@pbx.example>;tag=me\r\nTo: \"Bob\" <sip:200@pbx.example>;tag=far\r\nCall-ID: " +
           call_id + "\r\nCSeq: 3 " + method + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string offer_sdp =
    "v=0\r\no=- 5 5 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc=\r\n"
    "a=rtcp-xr:rcvr-rtt=all\r\na=sendrecv\r\n";

// The connection is declared a WebSocket by hand, without an upgrade, so the signalling code can
// be called directly. fd is the client's end of the pair and c the server's.
class WebrtcSignalling : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        c = &connect_pair(false, &fd);
        c->protocol = CONNECTION_WEBSOCKET;
        c->domain_id = domain;
    }
    // Takes what has arrived since the last call, so a bare frames() throws away output a test
    // does not want to compare.
    std::vector<std::string> frames() { return frames_of(drain_client(fd)); }
    // Looks the record up by Call-ID each time. The tests fetch it again after further messages
    // instead of trusting an earlier pointer.
    webclient_call* call(const char* id) { return webclient_find_call(c->webrtc_calls, S(id)); }

    int fd = -1;
    connection* c = nullptr;
};

TEST_F(WebrtcSignalling, OfferRewrittenWithCandidate)
{
    webrtc_on_message(*c, from_std(request("INVITE", "c1", 10, offer_sdp,
                                     "P-Asserted-Identity: \"Ann\" <sip:+4930@pbx.example>\r\nX-SPAM-Score: 3\r\n")),
                      S("127.0.0.1"), S("40000"));
    std::vector<std::string> f = frames();
    ASSERT_EQ(f.size(), 2u);
    webclient_call* k = call("c1");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(to_std(k->state), "seized");
    // The record counts its own CSeq, starting at 1, while the frame passes on the request's
    // number 10.
    EXPECT_EQ(k->cseq, 1u);
    // Both lengths lie above the minimum that ICE sets, 4 characters for the fragment and 22 for
    // the password.
    EXPECT_EQ(string_length(k->ice_ufrag), 16);
    EXPECT_EQ(string_length(k->ice_pwd), 24);
    std::string fp = to_std(k->dtls.local_fingerprint);
    // Order matters here: the BUNDLE group goes before the m= line, at session level, while mid,
    // rtcp-mux, the ICE credentials, fingerprint and setup follow it, ahead of the attributes that
    // were kept.
    std::string sdp = "v=0\r\no=- 5 5 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                      "a=group:BUNDLE 0\r\nm=audio 5004 UDP/TLS/RTP/SAVPF 0 8 101\r\na=mid:0\r\na=rtcp-mux\r\n"
                      "a=ice-ufrag:" + to_std(k->ice_ufrag) + "\r\na=ice-pwd:" + to_std(k->ice_pwd) +
                      "\r\na=fingerprint:sha-256 " + fp + "\r\na=setup:actpass\r\n"
                      "a=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
    str expected;
    // %j writes the text as a JSON string with its quotes and escapes, which is why no quotes are
    // put around it in the expected frame.
    str_format1(expected, "%j", format_arg_string(from_std(sdp)));
    // Comparing the whole frame as text also pins the order of the members and the escaping of the
    // quoted display names.
    EXPECT_EQ(f[0], "{\"invitesdp\":" + to_std(expected) +
                        ",\"from\":\"\\\"Alice\\\" <sip:100@pbx.example>;tag=a1\",\"from-user\":\"100\","
                        "\"from-display\":\"Alice\",\"to\":\"<sip:101@pbx.example>\",\"to-user\":\"101\","
                        "\"to-display\":\"\",\"callid\":\"c1\",\"cseq\":\"10\","
                        "\"assertedid\":\"\\\"Ann\\\" <sip:+4930@pbx.example>\",\"asserted-user\":\"+4930\","
                        "\"asserted-display\":\"Ann\",\"spamscore\":\"3\",\"proxymode\":\"false\"}");
    EXPECT_EQ(member(f[1], "candidate"),
              "a=candidate:3410491555 1 udp 2113937161 192.0.2.1 5004 typ host generation 0\r\n");
}

TEST_F(WebrtcSignalling, ProxyModeAndPlainOffers)
{
    struct row {
        const char* name;
        std::string sdp, local, port;
        // May contain {ICE}, which stands for the credential and fingerprint lines that are not
        // known until the record exists.
        std::string sent_sdp;  // "" for "same as received"
        std::string candidate; // address and port
        const char* proxymode;
    } rows[] = {
        { "0.0.0.0: body unchanged, our address", "v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 7000 RTP/AVP 0\r\na=sendrecv\r\n",
          "127.0.0.1", "41000", "", "127.0.0.1 41000", "true" },
        { "0.0.0.0 without our address or port", "v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 7000 RTP/AVP 0\r\na=sendrecv\r\n",
          "", "", "", "0.0.0.0 7000", "true" },
        // A held call's offer still carries the media id and the ICE and DTLS
        // lines, or the browser drops the session.
        { "a=sendonly: the same lines as a live call",
          "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 5004 RTP/AVP 0\r\na=sendonly\r\n", "127.0.0.1", "",
          "v=0\r\nc=IN IP4 192.0.2.1\r\na=group:BUNDLE 0\r\nm=audio 5004 UDP/TLS/RTP/SAVPF 0\r\na=mid:0\r\n"
          "a=rtcp-mux\r\n{ICE}a=setup:actpass\r\na=sendonly\r\n",
          "192.0.2.1 5004", "false" },
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new Call-ID for each row (p0, p1, p2) gives each its own record, so no credentials
        // carry over from the row before.
        std::string id = "p" + std::to_string(n++);
        webrtc_on_message(*c, from_std(request("INVITE", id, 1, r.sdp)), from_std(r.local), from_std(r.port));
        std::vector<std::string> f = frames();
        ASSERT_EQ(f.size(), 2u);
        std::string want = r.sent_sdp.empty() ? r.sdp : r.sent_sdp;
        size_t ice = want.find("{ICE}");
        if (ice != std::string::npos) {
            webclient_call* k = call(id.c_str());
            ASSERT_NE(k, nullptr);
            // The 5 is the length of "{ICE}". The lines are taken from the record, so this also
            // checks that the client was sent the same credentials the server keeps.
            want.replace(ice, 5, "a=ice-ufrag:" + to_std(k->ice_ufrag) + "\r\na=ice-pwd:" + to_std(k->ice_pwd) +
                                     "\r\na=fingerprint:sha-256 " + to_std(k->dtls.local_fingerprint) + "\r\n");
        }
        EXPECT_EQ(member(f[0], "invitesdp"), want);
        EXPECT_EQ(member(f[0], "proxymode"), r.proxymode);
        EXPECT_EQ(member(f[1], "candidate"),
                  "a=candidate:3410491555 1 udp 2113937161 " + r.candidate + " typ host generation 0\r\n");
    }
}

// All rows work on the one call c1 and their order counts: its state carries over from row to row,
// so "idle" after the answer to CANCEL still holds in the last row.
TEST_F(WebrtcSignalling, RequestsAndResponses)
{
    webrtc_on_message(*c, from_std(request("INVITE", "c1", 10, offer_sdp)), S("127.0.0.1"), S(""));
    // Throws away the two frames of the INVITE, which would otherwise be counted in the first row.
    frames();
    webclient_call* k = call("c1");
    ASSERT_NE(k, nullptr);
    // Kept to show that nothing in the rows below replaces the credentials; a new INVITE with a
    // body does.
    std::string ufrag = to_std(k->ice_ufrag);

    struct row {
        const char* name;
        std::string text;
        bool reply;
        std::vector<std::string> want; // exact frames
        const char* state;             // afterwards
    } rows[] = {
        { "BYE for the call", request("BYE", "c1", 11, ""), false,
          { "{\"bye\":\"true\",\"callid\":\"c1\",\"cseq\":\"11\"}" }, "seized" },
        { "CANCEL for the call", request("CANCEL", "c1", 10, ""), false,
          { "{\"cancel\":\"true\",\"callid\":\"c1\",\"cseq\":\"10\"}" }, "seized" },
        { "INFO with asserted id", request("INFO", "c1", 12, "", "P-Asserted-Identity: <sip:1@x>\r\n"), false,
          { "{\"info\":\"true\",\"callid\":\"c1\",\"cseq\":\"12\",\"assertedid\":\"<sip:1@x>\"}" }, "seized" },
        { "BYE for another call", request("BYE", "zz", 1, ""), false, {}, "seized" },
        { "OPTIONS", request("OPTIONS", "c1", 13, ""), false, {}, "seized" },
        { "INVITE without body", request("INVITE", "c2", 1, ""), false, {}, "seized" },
        { "100 Trying", response(100, "INVITE", "c1", offer_sdp), true, {}, "seized" },
        { "180 without SDP", response(180, "INVITE", "c1", ""), true, {}, "seized" },
        { "401 to REGISTER", response(401, "REGISTER", "c1", ""), true, {}, "seized" },
        { "200 to BYE", response(200, "BYE", "c1", ""), true, {}, "seized" },
        { "200 to CANCEL", response(200, "CANCEL", "c1", ""), true,
          { "{\"cancelresponse\":\"true\",\"callid\":\"c1\"}" }, "idle" },
        { "486", response(486, "INVITE", "c1", ""), true, { "{\"bye\":\"true\",\"callid\":\"c1\"}" }, "idle" },
        { "486 for another call", response(486, "INVITE", "zz", ""), true, {}, "idle" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.reply)
            webrtc_send_reply(*c, from_std(r.text), S("127.0.0.1"), S(""));
        else
            webrtc_on_message(*c, from_std(r.text), S("127.0.0.1"), S(""));
        // An empty want list means that nothing at all may be sent, as for 100 Trying even though
        // that response carries an SDP.
        EXPECT_EQ(frames(), r.want);
        k = call("c1");
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(to_std(k->state), r.state);
    }
    EXPECT_NE(call("c2"), nullptr) << "an INVITE without body still makes the record";
    // The rows leave the credentials of c1 alone, so the answer below can be checked against the
    // fragment saved at the start.
    EXPECT_EQ(to_std(call("c1")->ice_ufrag), ufrag);

    // 183 with SDP: the answer form, with the record's credentials.
    std::string answer = "v=0\r\nc=IN IP4 192.0.2.9\r\nm=audio 6000 RTP/AVP 0\r\na=crypto:1 x\r\nx=crypto:kept\r\n"
                         "a=sendrecv\r\n";
    // In this body a=crypto has to go while x=crypto:kept has to stay, so the filter must match
    // the attribute line and not the word alone.
    webrtc_send_reply(*c, from_std(response(183, "INVITE", "c1", answer)), S("127.0.0.1"), S(""));
    std::vector<std::string> f = frames();
    ASSERT_EQ(f.size(), 2u);
    k = call("c1");
    // The code is sent as a JSON number: the string lookup gives "", and the raw text is searched
    // instead, with the comma so that 183 is the entire number.
    EXPECT_EQ(member(f[0], "code"), "");
    EXPECT_NE(f[0].find("\"code\":183,"), std::string::npos) << f[0];
    // The answer keeps the secure profile the browser offered and answers
    // its DTLS as the client (RFC 8842), the group at session level.
    EXPECT_EQ(member(f[0], "sdp"), "v=0\r\nc=IN IP4 192.0.2.9\r\na=group:BUNDLE 0\r\n"
                                   "m=audio 6000 UDP/TLS/RTP/SAVPF 0\r\na=mid:0\r\na=rtcp-mux\r\na=ice-ufrag:" + ufrag +
                                   "\r\na=ice-pwd:" + to_std(k->ice_pwd) + "\r\na=fingerprint:sha-256 " +
                                   to_std(k->dtls.local_fingerprint) + "\r\na=setup:active\r\nx=crypto:kept\r\n"
                                   "a=sendrecv\r\n");
    EXPECT_EQ(member(f[0], "from"), "<sip:101@pbx.example>;tag=me");
    EXPECT_EQ(member(f[0], "to"), "\"Bob\" <sip:200@pbx.example>;tag=far");
    EXPECT_EQ(member(f[0], "to-display"), "Bob");
    EXPECT_EQ(member(f[0], "cseq"), "3");
    // The candidate of an answer is written differently from that of an offer: no "a=" in front,
    // "UDP" in capitals, and another foundation and priority.
    EXPECT_EQ(member(f[1], "candidate"), "candidate:0 1 UDP 2128609535 192.0.2.9 6000 typ host generation 0\r\n");
    // An SDP in a provisional 183 is enough to connect the call, whereas the 180 without one left
    // the state as it was.
    EXPECT_EQ(to_std(k->state), "connected");
    EXPECT_EQ(to_std(k->remote), "\"Bob\" <sip:200@pbx.example>;tag=far");

    // "sendrecv" only inside another attribute: still a candidate.
    webrtc_send_reply(*c, from_std(response(200, "INVITE", "c1", "v=0\r\nc=IN IP4 192.0.2.9\r\nm=audio 6000 RTP/AVP 0\r\na=x:sendrecvy\r\n")),
                      S("127.0.0.1"), S(""));
    EXPECT_EQ(frames().size(), 2u);

    // A re-INVITE: new credentials, its own CSeq, the record's CSeq + 1.
    uint32_t before = call("c1")->cseq;
    webrtc_on_message(*c, from_std(request("INVITE", "c1", 20, offer_sdp)), S("127.0.0.1"), S(""));
    f = frames();
    ASSERT_EQ(f.size(), 2u);
    k = call("c1");
    EXPECT_EQ(member(f[0], "cseq"), "20");
    EXPECT_NE(to_std(k->ice_ufrag), ufrag);
    EXPECT_EQ(k->cseq, before + 1);
    EXPECT_EQ(to_std(k->state), "seized");
    // The offer sent must carry the new fragment, not the old one, or the browser and the record
    // would disagree.
    EXPECT_NE(member(f[0], "invitesdp").find("a=ice-ufrag:" + to_std(k->ice_ufrag) + "\r\n"), std::string::npos);
}

} // namespace
