// The SIP built for web clients, as the server side receives it (command
// 38 read out of the inbox): each message against its golden text, where
// {name:N} stands for N random characters of [0-9a-z] and a name used
// twice must repeat the same characters; then every message wrapped by
// text2pcap and decoded by tshark's SIP dissector, which must agree on
// method or status, Call-ID and CSeq and report nothing malformed.
#include "web/clients/webclient_sip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/sip_client_send.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "runtime/version.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "web/server/web_test_util.h"
#include "web/webclient_call.h"

namespace {

using messaging_test::inbox_recorder;
using web_test::WebTest;

// Runs the SIP builders on a real socket pair and compares what they post, read back by an
// inbox_recorder, with golden texts. The fixture holds one connection and one call record; a table
// row calls a builder through a lambda, fill puts port, ids and version into the golden, and
// matches_golden turns it into a regular expression. Where tshark and text2pcap are installed,
// they decode the same text as a second opinion. Further tests cover refused texts, push token
// rows, tags, the hand-over of a waiting app call and the text helpers.
struct sent_packet {
    std::string tag, text, transport;
};

// The golden text as a pattern: {name:N} is N characters of [0-9a-z], the
// same characters wherever the name comes again. Fills draws.
bool matches_golden(const std::string& golden, const std::string& text, std::map<std::string, std::string>& draws)
{
    // Grows from left to right: text between slots is added escaped, the first use of a name opens
    // a capture group, and a later use becomes a back reference. "tag={t:6}" turns into
    // "tag=([0-9a-z]{6})".
    std::string pattern;
    // The number of the capture group each name got, counted from 1 as the regex does. The count
    // holds because brackets in the golden are escaped and open no groups of their own.
    std::map<std::string, int> group;
    int groups = 0;
    static const std::regex slot("\\{([a-z_]+):([0-9]+)\\}");
    std::sregex_iterator it(golden.begin(), golden.end(), slot), end;
    size_t at = 0;
    auto literal = [&](const std::string& s) {
        for (char ch : s) {
            if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos)
                pattern += '\\';
            pattern += ch;
        }
    };
    std::vector<std::string> names;
    for (; it != end; ++it) {
        literal(golden.substr(at, it->position() - at));
        std::string name = (*it)[1];
        if (group.count(name) > 0) {
            // A back reference such as \1 demands the characters found at the first use. In a
            // golden, no digit may follow such a repeated slot directly, since it would be read as
            // part of the group number.
            pattern += "\\" + std::to_string(group[name]);
        } else {
            group[name] = ++groups;
            names.push_back(name);
            pattern += "([0-9a-z]{" + std::string((*it)[2]) + "})";
        }
        at = it->position() + it->length();
    }
    // The text behind the last slot, or the whole golden if it has no slot.
    literal(golden.substr(at));
    std::smatch m;
    // regex_match has to cover the whole text, so an extra header or a lost final CRLF fails as
    // well. On a mismatch draws stays as it was.
    if (!std::regex_match(text, m, std::regex(pattern)))
        return false;
    // Group 0 is the whole match, so the name at index i is group i + 1.
    for (size_t i = 0; i < names.size(); i++)
        draws[names[i]] = m[i + 1];
    return true;
}

// The SIP dissector's reading of one message sent over UDP.
std::string tshark_reading(const std::string& text)
{
    // The stream is a temporary and closes at the end of the statement, so od finds all bytes
    // written. The file names are fixed, and the next message overwrites them.
    std::ofstream("msg.bin", std::ios::binary) << text;
    std::string hex = run("od -Ax -tx1 -v msg.bin");
    std::ofstream("msg.hex") << hex;
    // Wraps the bytes in a UDP packet with port 5060 on both sides, the standard SIP port, by
    // which tshark chooses its SIP dissector.
    run_checked("text2pcap -q -u 5060,5060 msg.hex msg.pcap 2>&1");
    // Gives one line with five fields split by |, for an ACK "ACK||call-1@client|7 ACK|". The last
    // field holds the dissector's complaints and is empty when it has none.
    return run("tshark -r msg.pcap -o sip.desegment_body:FALSE -T fields -E separator='|' -e sip.Method "
               "-e sip.Status-Code -e sip.Call-ID -e sip.CSeq -e _ws.expert.message 2>/dev/null");
}

// One client connection without TLS and one call record in the state the goldens start from. Tests
// change both freely, since SetUp makes them anew for each test.
class WebclientSip : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        user = account("101");
        // The connection is made without TLS, which is why the expected socket names begin with
        // "tcp:". fd is the client's end, from which a later test reads the frames.
        c = &connect_pair(false, &fd);
        c->protocol = CONNECTION_WEBSOCKET;
        c->account_id = user;
        c->domain_id = domain;
        // The value has two blanks in front, and the REGISTER goldens show it with one after the
        // colon, so the trimming is tested along the way.
        c->request_headers = S("GET /ws HTTP/1.1\r\nHost: pbx.example\r\nUser-Agent:  Browser/1.0 (test)\r\n\r\n");
        peer = tcp_peer_address(c->tcp);
        webclient_call_init(call);
        call.call_id = S("call-1@client");
        // The remote party has a tag and the local one has none, so in the answers To gains a tag
        // while From must stay as it is.
        call.remote = S("<sip:100@pbx.example>;tag=far");
        call.local = S("\"Web User\" <sip:101@pbx.example>");
        // Starts above 0 and 1 so that a number taken from the record can be told from the fixed
        // ones: an INVITE must show 8, an ACK 7.
        call.cseq = 7;
    }
    void TearDown() override
    {
        // The record is released before the surroundings that WebTest set up, the reverse of the
        // order in SetUp.
        webclient_call_destroy(call);
        WebTest::TearDown();
    }
    // The placeholders every golden text shares.
    std::string fill(std::string golden) const
    {
        auto put = [&](const std::string& key, const std::string& value) {
            // Repeats until the key is gone, so a value must not contain its own key. No key may
            // be the beginning of another either: "$P" would also hit a "$PORT".
            for (size_t at; (at = golden.find(key)) != std::string::npos;)
                golden.replace(at, key.size(), value);
        };
        put("$P", "127.0.0.1:" + std::to_string(peer.port));
        put("$UA", std::string("Orvik-WebRTC/") + telsrvd_version);
        put("$ID", std::to_string(c->id));
        put("$USER", std::to_string(user));
        return golden;
    }

public:
    // Public because the rows reach these members through a WebclientSip reference. The test
    // bodies are classes derived from the fixture, and C++ refuses them protected members through
    // a reference to the base.
    int user = 0;
    int fd = -1;
    connection* c = nullptr;
    socket_address peer;
    webclient_call call;
};

// 133 bytes, with a direction line on each side of a=rtcp-mux. "sendonly" is as long as
// "sendrecv", so the rewritten body must still report 133.
const char* const offer =
    "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\nm=audio 4000 UDP/TLS/RTP/SAVPF 0 8\r\n"
    "a=sendrecv\r\na=rtcp-mux\r\na=sendrecv\r\n";

TEST_F(WebclientSip, BuildersGolden)
{
    struct row {
        const char* name;
        std::function<void(WebclientSip&)> build;
        std::vector<const char*> goldens; // one per message, in posting order
        int resets;                       // "reset" commands posted
    };
    // The REGISTER with a token has to stay the last row, because the Call-ID check further down
    // recognises it through rows.back().
    const std::vector<row> rows = {
        { "INVITE sendonly: both directions replaced, two resets, no ICE headers",
          [](WebclientSip& t) {
              // Set beforehand to show that putting a call on hold leaves the ICE credentials
              // alone; a new draw would overwrite it.
              t.call.ice_ufrag = S("keptufrag");
              webclient_sip_invite(t.call, S(offer), t.call.local, S("sip:100@pbx.example"), t.call.remote,
                                   S("call-1@client"), *t.c, S("sendonly"), S(""), S(""), S(""));
              EXPECT_EQ(to_std(t.call.ice_ufrag), "keptufrag");
          },
          { "INVITE sip:100@pbx.example SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "Call-Type: WRTC\r\nFrom: \"Web User\" <sip:101@pbx.example>\r\nTo: <sip:100@pbx.example>;tag=far\r\n"
            "Call-ID: call-1@client\r\nCSeq: 8 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\n"
            "Accept: application/sdp\r\nContent-Type: application/sdp\r\nContent-Length: 133\r\n\r\n"
            "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\nm=audio 4000 UDP/TLS/RTP/SAVPF 0 8\r\n"
            "a=sendonly\r\na=rtcp-mux\r\na=sendonly\r\n" },
          2 },
        { "INVITE recvonly: replaced, no reset",
          [](WebclientSip& t) {
              // The line without = must vanish and the direction must change, which leaves 5 + 12
              // = 17 bytes.
              webclient_sip_invite(t.call, S("v=0\r\na=sendrecv\r\nnoequals\r\n"), t.call.local, S("sip:100@pbx.example"),
                                   t.call.remote, S("call-1@client"), *t.c, S("recvonly"), S(""), S(""), S(""));
          },
          { "INVITE sip:100@pbx.example SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "Call-Type: WRTC\r\nFrom: \"Web User\" <sip:101@pbx.example>\r\nTo: <sip:100@pbx.example>;tag=far\r\n"
            "Call-ID: call-1@client\r\nCSeq: 8 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\n"
            "Accept: application/sdp\r\nContent-Type: application/sdp\r\nContent-Length: 17\r\n\r\n"
            "v=0\r\na=recvonly\r\n" },
          0 },
        { "INVITE without direction or media address: SDP unchanged, fresh ICE, line suffix, proxy mode",
          [](WebclientSip& t) {
              t.call.proxy_mode = true;
              // The body has a line without = and no final CRLF, and a rewrite would alter both.
              // Content-Length 6 shows that it went out untouched.
              webclient_sip_invite(t.call, S("v=0\r\nx"), t.call.local, S("sip:100@pbx.example"), t.call.remote,
                                   S("call-1@client"), *t.c, S(""), S("abc"), S(""), S(""));
          },
          { "INVITE sip:100@pbx.example;line=abc SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "Call-Type: WRTC\r\nFrom: \"Web User\" <sip:101@pbx.example>\r\nTo: <sip:100@pbx.example>;tag=far\r\n"
            "Call-ID: call-1@client\r\nLocal-Ice-Ufrag: {u:16}\r\nLocal-Ice-Pwd: {p:24}\r\nProxy-Mode: true\r\n"
            "CSeq: 8 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\n"
            "Accept: application/sdp\r\nContent-Type: application/sdp\r\nContent-Length: 6\r\n\r\nv=0\r\nx" },
          0 },
        { "INVITE with media address and port: o, c and m rewritten",
          [](WebclientSip& t) {
              // After the change the lines have 26, 20, 24 and 8 bytes, 78 together. The double
              // blank in the last one checks that splitting and joining lose nothing.
              webclient_sip_invite(t.call, S("o=- 1 1 IN IP4 10.0.0.5\r\nc=IN IP4 10.0.0.5\r\nm=audio 4000 RTP/AVP 0\r\n"
                                             "a=x  y\r\n"),
                                   t.call.local, S("sip:100@pbx.example"), t.call.remote, S("call-1@client"), *t.c,
                                   S(""), S(""), S("192.0.2.7"), S("6000"));
          },
          { "INVITE sip:100@pbx.example SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "Call-Type: WRTC\r\nFrom: \"Web User\" <sip:101@pbx.example>\r\nTo: <sip:100@pbx.example>;tag=far\r\n"
            "Call-ID: call-1@client\r\nLocal-Ice-Ufrag: {u:16}\r\nLocal-Ice-Pwd: {p:24}\r\n"
            "CSeq: 8 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\n"
            "Accept: application/sdp\r\nContent-Type: application/sdp\r\nContent-Length: 78\r\n\r\n"
            "o=- 1 1 IN IP4 192.0.2.7\r\nc=IN IP4 192.0.2.7\r\nm=audio 6000 RTP/AVP 0\r\na=x  y\r\n" },
          0 },
        { "180 then 200: one tag, one branch",
          [](WebclientSip& t) {
              // Set by hand, because no REGISTER has drawn a line key in this row, and neither of
              // the two answers makes ICE credentials.
              t.c->webclient_tag = S("linekey1");
              t.call.ice_ufrag = S("uf");
              t.call.ice_pwd = S("pw");
              webclient_sip_ringing(t.call, S("101"), *t.c);
              // Runs on the record the 180 has just changed. Its tag and branch must therefore be
              // the ones of the first message, which the loop below checks.
              webclient_sip_ok(t.call, S("101"), S("v=0\r\n"), *t.c);
              EXPECT_TRUE(t.call.dtls.dtls_started);
              EXPECT_TRUE(dtls_is_server(t.call.dtls));
          },
          { "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: <sip:100@pbx.example>;tag=far\r\nTo: \"Web User\" <sip:101@pbx.example>;tag={t:6}\r\n"
            "Call-ID: call-1@client\r\nCSeq: 7 INVITE\r\nContact: <sip:101@$P;transport=tls;line=linekey1>\r\n"
            "Content-Length: 0\r\n\r\n",
            "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: <sip:100@pbx.example>;tag=far\r\nTo: \"Web User\" <sip:101@pbx.example>;tag={t:6}\r\n"
            "Call-ID: call-1@client\r\nLocal-Ice-Ufrag: uf\r\nLocal-Ice-Pwd: pw\r\nCSeq: 7 INVITE\r\n"
            "Contact: <sip:101@$P;transport=tls;line=linekey1>\r\nUser-Agent: $UA\r\n"
            "Content-Type: application/sdp\r\nContent-Length: 5\r\n\r\nv=0\r\n" },
          0 },
        { "486",
          [](WebclientSip& t) { webclient_sip_busy(t.call, *t.c); },
          { "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: <sip:100@pbx.example>;tag=far\r\nTo: \"Web User\" <sip:101@pbx.example>;tag={t:6}\r\n"
            "Call-ID: call-1@client\r\nCSeq: 7 INVITE\r\nContact: <sip:$P>\r\nContent-Length: 0\r\n\r\n" },
          0 },
        { "cancel reply: 200 before 487 on one branch",
          [](WebclientSip& t) { webclient_sip_cancel_reply(t.call, *t.c); },
          { "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: <sip:100@pbx.example>;tag=far\r\nTo: \"Web User\" <sip:101@pbx.example>;tag={t:6}\r\n"
            "Call-ID: call-1@client\r\nCSeq: 7 CANCEL\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\nContent-Length: 0\r\n\r\n",
            "SIP/2.0 487 Request Terminated\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: <sip:100@pbx.example>;tag=far\r\nTo: \"Web User\" <sip:101@pbx.example>;tag={t:6}\r\n"
            "Call-ID: call-1@client\r\nCSeq: 7 INVITE\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\nContent-Length: 0\r\n\r\n" },
          0 },
        { "CANCEL",
          [](WebclientSip& t) { webclient_sip_cancel(t.call, *t.c); },
          { "CANCEL sip:100@pbx.example SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: \"Web User\" <sip:101@pbx.example>\r\nTo: <sip:100@pbx.example>;tag=far\r\n"
            "Call-ID: call-1@client\r\nCSeq: 1 CANCEL\r\nContact: <sip:$P>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n" },
          0 },
        { "ACK",
          [](WebclientSip& t) { webclient_sip_ack(t.call, *t.c); },
          { "ACK sip:100@pbx.example SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: \"Web User\" <sip:101@pbx.example>\r\nTo: <sip:100@pbx.example>;tag=far\r\n"
            "Call-ID: call-1@client\r\nCSeq: 7 ACK\r\nContact: <sip:$P>\r\nContent-Length: 0\r\n\r\n" },
          0 },
        { "BYE: the line parameter replaced, not doubled",
          [](WebclientSip& t) {
              // Already holds a line parameter, so a builder that merely appended one would send
              // two. The To header of the golden keeps the old value.
              t.call.remote = S("<sip:100@pbx.example;line=old>;tag=far");
              webclient_sip_bye(t.call, S("new"), *t.c);
          },
          { "BYE sip:100@pbx.example;line=new SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: \"Web User\" <sip:101@pbx.example>\r\nTo: <sip:100@pbx.example;line=old>;tag=far\r\n"
            "Call-ID: call-1@client\r\nCSeq: 4 BYE\r\nMax-Forwards: 70\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\n"
            "Content-Length: 0\r\n\r\n" },
          0 },
        { "200 to BYE",
          [](WebclientSip& t) { webclient_sip_bye_ok(t.call, *t.c); },
          { "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: <sip:100@pbx.example>;tag=far\r\nTo: \"Web User\" <sip:101@pbx.example>\r\n"
            "Call-ID: call-1@client\r\nCSeq: 7 BYE\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\nContent-Length: 0\r\n\r\n" },
          0 },
        { "INFO: UDP Via, Content-Length 26",
          [](WebclientSip& t) { webclient_sip_info(t.call, S("k1"), S("5"), *t.c); },
          { "INFO sip:101@pbx.example;line=k1 SIP/2.0\r\nVia: SIP/2.0/UDP $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: <sip:100@pbx.example>;tag=far\r\nTo: \"Web User\" <sip:101@pbx.example>\r\n"
            "Call-ID: call-1@client\r\nCSeq: 6 INFO\r\nMax-Forwards: 70\r\nContact: <sip:$P>\r\nUser-Agent: $UA\r\n"
            "Content-Type: application/dtmf-relay\r\nContent-Length: 26\r\n\r\nSignal= 5\r\nDuration= 160\r\n" },
          0 },
        { "REGISTER without token",
          [](WebclientSip& t) { webclient_sip_register(*t.c, S(""), S("")); },
          { "REGISTER sip:pbx.example SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: \"101\" <sip:101@pbx.example>;tag={t:6}\r\nTo: \"101\" <sip:101@pbx.example>\r\nCall-ID: wrtc-$USER\r\n"
            "CSeq: 1 REGISTER\r\nMax-Forwards: 70\r\nContact: <sip:101@$P;transport=tls;line={l:8};wrtc=true>\r\n"
            "User-Agent: Browser/1.0 (test)\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n" },
          0 },
        { "REGISTER with token",
          [](WebclientSip& t) { webclient_sip_register(*t.c, S("tok123"), S("")); },
          { "REGISTER sip:pbx.example SIP/2.0\r\nVia: SIP/2.0/TLS $P;branch=z9hG4bK-{b:10};rport;WRTC\r\n"
            "From: \"101\" <sip:101@pbx.example>;tag={t:6}\r\nTo: \"101\" <sip:101@pbx.example>\r\nCall-ID: tok123\r\n"
            "CSeq: 1 REGISTER\r\nMax-Forwards: 70\r\n"
            "Contact: <sip:101@$P;transport=tls;line={l:8};wrtc=true>;fcmtoken=tok123\r\n"
            "User-Agent: Browser/1.0 (test)\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n" },
          0 },
    };
    // Asked once for all rows. If one of the tools is missing, the goldens are still compared and
    // just the decoding is left out.
    bool have_tshark = run_ok("command -v tshark >/dev/null && command -v text2pcap >/dev/null");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one record and the builders write into it: an INVITE raises cseq, an
        // answer adds a tag to local, the BYE row replaces remote, and one row turns proxy_mode
        // on. Without this reset a golden would depend on the rows before it.
        call.cseq = 7;
        call.remote = S("<sip:100@pbx.example>;tag=far");
        call.local = S("\"Web User\" <sip:101@pbx.example>");
        call.proxy_mode = false;
        // A new recorder for each row, made before build runs, so that the commands counted below
        // belong to this row.
        inbox_recorder recorder(false);
        r.build(*this);
        recorder.drain();
        std::vector<messaging_test::posted> all = recorder.take_commands();
        std::vector<sent_packet> sent;
        int resets = 0;
        for (const auto& p : all) {
            // Key resets arrive among the SIP packets, so they are counted apart and skipped. A
            // command with a code other than these two ends the test.
            if (p.code == WIRE_WRTC_DTLS_OUTPUT) {
                resets++;
                EXPECT_EQ(p.values, (messaging_test::fields{ { WRTC_DTLS_LEG, "call-1@client" },
                                                             { WRTC_DTLS_ACTION, "reset" } }));
                continue;
            }
            ASSERT_EQ(p.code, WIRE_RECEIVED_SIP_PACKET);
            sent_packet s;
            for (const auto& [code, value] : p.values) {
                if (code == RECEIVED_PACKET_TAG)
                    s.tag = value;
                else if (code == RECEIVED_PACKET_TEXT)
                    s.text = value;
                else if (code == RECEIVED_PACKET_TRANSPORT)
                    s.transport = value;
            }
            sent.push_back(s);
        }
        EXPECT_EQ(resets, r.resets);
        // Has to end the test on a difference, because the loop below uses the position in sent as
        // an index into goldens.
        ASSERT_EQ(sent.size(), r.goldens.size());
        std::map<std::string, std::string> first_draws;
        for (size_t i = 0; i < sent.size(); i++) {
            EXPECT_EQ(sent[i].tag, fill("tcp:$ID"));
            EXPECT_EQ(sent[i].transport, "ws");
            std::map<std::string, std::string> draws;
            EXPECT_TRUE(matches_golden(fill(r.goldens[i]), sent[i].text, draws)) << sent[i].text;
            // Back references reach no further than one text, so equality between two messages is
            // checked by comparing their maps of drawn characters. This works because the goldens
            // of such a row use the same slot names.
            if (i == 0)
                first_draws = draws;
            else
                EXPECT_EQ(draws, first_draws) << "the second message repeats the first one's tag and branch";
            if (!have_tshark)
                continue;
            // Our own headers (Call-Type, Local-Ice-*, Proxy-Mode) are only
            // unknown to the dissector, not faults.
            std::string reading = std::regex_replace(tshark_reading(sent[i].text),
                                                     std::regex(",?Unrecognised SIP header \\([a-z-]+\\)"), "");
            std::string first_line = sent[i].text.substr(0, sent[i].text.find("\r\n"));
            std::string method = first_line.rfind("SIP/2.0 ", 0) == 0 ? "" : first_line.substr(0, first_line.find(' '));
            std::string status = method.empty() ? first_line.substr(8, 3) : "";
            std::smatch cseq;
            ASSERT_TRUE(std::regex_search(sent[i].text, cseq, std::regex("CSeq: ([^\r]*)")));
            // Compares pointers, not texts, to pick out the last row, whose Call-ID is the push
            // token. The other REGISTER has the form made from the account.
            std::string call_id = first_line.rfind("REGISTER", 0) == 0
                                      ? (r.goldens[i] == rows.back().goldens[0] ? "tok123" : fill("wrtc-$USER"))
                                      : "call-1@client";
            // Nothing may stand between the last | and the line end: a complaint still there after
            // the removal above fails the row.
            EXPECT_EQ(reading, method + "|" + status + "|" + call_id + "|" + std::string(cseq[1]) + "|\n") << reading;
        }
    }
    // The INVITE rows reset this state and the 200 started a handshake on it; after all that it
    // still has to be marked as DTLS.
    EXPECT_EQ(call.dtls.is_dtls, true);
}

// A line break in the Call-ID, the push token or the line key builds
// nothing; so does one in a name-addr the client gave.
TEST_F(WebclientSip, UnsafeTextsBuildNothing)
{
    struct row {
        const char* name;
        std::function<void(WebclientSip&)> build;
    } rows[] = {
        { "INVITE Call-ID with CR LF",
          [](WebclientSip& t) {
              webclient_sip_invite(t.call, S("v=0\r\n"), t.call.local, S("sip:100@pbx.example"), t.call.remote,
                                   S("x\r\nInjected: 1"), *t.c, S(""), S(""), S(""), S(""));
          } },
        { "INVITE line key with LF",
          [](WebclientSip& t) {
              webclient_sip_invite(t.call, S("v=0\r\n"), t.call.local, S("sip:100@pbx.example"), t.call.remote,
                                   S("ok"), *t.c, S(""), S("a\nb"), S(""), S(""));
          } },
        { "INVITE To with NUL",
          [](WebclientSip& t) {
              // The length is given because a plain C string would end at the NUL: 9 characters
              // and the NUL make 10.
              webclient_sip_invite(t.call, S("v=0\r\n"), t.call.local, S("sip:100@pbx.example"),
                                   from_std(std::string("<sip:1@x>\0", 10)), S("ok"), *t.c, S(""), S(""), S(""), S(""));
          } },
        { "REGISTER token with CR",
          [](WebclientSip& t) { webclient_sip_register(*t.c, S("tok\rX"), S("")); } },
        { "BYE with a stored Call-ID holding LF",
          [](WebclientSip& t) {
              // Here the bad text comes from the record and not from an argument, so the row shows
              // that stored values are checked again when a message is built.
              t.call.call_id = S("a\nb");
              webclient_sip_bye(t.call, S(""), *t.c);
          } },
        { "INFO signal with CR LF",
          [](WebclientSip& t) { webclient_sip_info(t.call, S(""), S("5\r\nX: y"), *t.c); } },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        inbox_recorder recorder(false);
        r.build(*this);
        recorder.drain();
        // Expects no command at all, which rules out a packet and a key reset alike.
        EXPECT_TRUE(recorder.take_commands().empty());
    }
    EXPECT_TRUE(string_is_empty(c->webclient_registration)) << "a refused REGISTER changes nothing";
}

// Push rows: found by token without a device; with a device only the
// user's own row or the token's row is taken, so a guessed device id
// cannot take over another user's pushes.
TEST_F(WebclientSip, PushRegistrationRows)
{
    inbox_recorder recorder(false);
    int other = account("102");
    // A row of account 102 that already has the device id account 101 is about to send.
    int foreign = create_row(fcmregs, false);
    set(fcmregs, foreign, fcmregs_device, S("dev-1"), false, false);
    set(fcmregs, foreign, fcmregs_token, S("their-token"), false, false);
    set(fcmregs, foreign, fcmregs_user, str_from_int(other), false, false);

    // The device finds the foreign row, but neither its user nor its token fits, so push_row
    // answers 0 and a new row is made.
    webclient_sip_register(*c, S("my-token"), S("dev-1"));
    EXPECT_EQ(to_std(get(fcmregs, foreign, fcmregs_user)), std::to_string(other));
    EXPECT_EQ(to_std(get(fcmregs, foreign, fcmregs_token)), "their-token");
    int mine = find_row(fcmregs, fcmregs_token.name, S("my-token"));
    // find_row gives 0 when nothing is found, so the test stops here before the reads below use
    // the number as a row.
    ASSERT_GT(mine, 0);
    EXPECT_NE(mine, foreign);
    EXPECT_EQ(to_std(get(fcmregs, mine, fcmregs_device)), "dev-1");
    EXPECT_EQ(to_std(get(fcmregs, mine, fcmregs_user)), std::to_string(user));
    EXPECT_EQ(to_std(get(fcmregs, mine, fcmregs_ua)), "Browser/1.0 (test)");
    // Ten digits of seconds, a dot and one to three digits behind it.
    EXPECT_TRUE(std::regex_match(to_std(get(fcmregs, mine, fcmregs_ts)), std::regex("[0-9]{10}\\.[0-9]{1,3}")));

    // The same device again: this user's row is refreshed, no new row.
    int rows = row_count(fcmregs);
    // Two rows now carry "dev-1". The token is new to both, so it is the user that picks the right
    // one, and its token is replaced.
    webclient_sip_register(*c, S("my-token2"), S("dev-1"));
    EXPECT_EQ(row_count(fcmregs), rows);
    EXPECT_EQ(to_std(get(fcmregs, mine, fcmregs_token)), "my-token2");

    // Without a device the token finds its row; without one a row with an
    // empty device is made.
    webclient_sip_register(*c, S("fresh"), S(""));
    int fresh = find_row(fcmregs, fcmregs_token.name, S("fresh"));
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(to_std(get(fcmregs, fresh, fcmregs_device)), "");
    // An empty token touches no row.
    rows = row_count(fcmregs);
    // Without a token record_push_token is not called, so the known device makes no difference,
    // and the registration key goes back to the form made from the account.
    webclient_sip_register(*c, S(""), S("dev-1"));
    EXPECT_EQ(row_count(fcmregs), rows);
    EXPECT_EQ(to_std(c->webclient_registration), "wrtc-" + std::to_string(user));
}

TEST_F(WebclientSip, CallTagAndUserAgent)
{
    // An existing tag has to survive: SIP identifies a dialog by its tags, and a changed one would
    // no longer belong to it.
    call.local = S("<sip:101@pbx.example>;tag=have");
    webclient_call_tag(call);
    EXPECT_EQ(to_std(call.local), "<sip:101@pbx.example>;tag=have");
    call.local = S("\"A\" <sip:101@pbx.example>;x=1");
    webclient_call_tag(call);
    // The new tag stands directly behind the >, ahead of a parameter that was there before.
    EXPECT_TRUE(std::regex_match(to_std(call.local), std::regex("\"A\" <sip:101@pbx.example>;tag=[0-9a-z]{6};x=1")))
        << to_std(call.local);
    EXPECT_EQ(to_std(get_wrtc_user_agent()), std::string("Orvik-WebRTC/") + telsrvd_version);
    // The setting replaces the word before the slash; the version behind it stays the same.
    ctrl_write_setting(SETTING_APP_UA, S("MyApp"));
    EXPECT_EQ(to_std(get_wrtc_user_agent()), std::string("MyApp/") + telsrvd_version);
}

} // namespace

namespace {

// An app woken by a push registers: the first waiting call of its account
// moves to this connection; other user agents take no part.
TEST_F(WebclientSip, WaitingAppCallGoesToTheApp)
{
    // "OrvikPhone/130 x" is there to catch a comparison by prefix, which would take it for version
    // 13.
    struct row {
        const char* agent;
        bool takes;
    } rows[] = { { "OrvikPhone/13 (Android)", true }, { "OrvikPhone/130 x", false }, { "OrvikPhone/12 x", false } };
    int other = account("102");
    // The two legs stay for all rows, and just the wakeups are rebuilt. This one belongs to
    // account 102 and must never be handed to the connection.
    int foreign_leg = create_row(legs, false);
    set(legs, foreign_leg, legs_cid, S("other-call"), false, false);
    set(legs, foreign_leg, legs_ext, str_from_int(other), false, false);
    int leg = create_row(legs, false);
    set(legs, leg, legs_cid, S("app-call"), false, false);
    set(legs, leg, legs_ext, str_from_int(user), false, false);
    for (const row& r : rows) {
        SCOPED_TRACE(r.agent);
        // Each row starts with the same three wakeups, whatever the row before did with them.
        // Their message stays empty, so the path that sends a stored SIP message first is not
        // taken.
        app_wakeups.clear();
        app_wakeups[5].call_id = S("other-call"); // another account's call comes first
        // Both 9 and 12 lead to the same leg of this account. 5 has to be passed over, 9 taken and
        // 12 left alone, which gives exactly one socket update.
        app_wakeups[9].call_id = S("app-call");
        app_wakeups[12].call_id = S("app-call");
        c->request_headers = from_std(std::string("GET / HTTP/1.1\r\nUser-Agent: ") + r.agent + "\r\n\r\n");
        inbox_recorder recorder(false);
        webclient_sip_register(*c, S("tok"), S(""));
        recorder.drain();
        std::vector<std::string> moved;
        for (const auto& p : recorder.take_commands())
            if (p.code == WIRE_UPDATE_SOCKET)
                moved.push_back(p.values[0].second + " " + p.values[1].second);
        // Reads what reached the client's end of the socket. The JSON follows a WebSocket frame
        // header, so it is searched for and not compared as a whole.
        std::string frames = drain_client(fd);
        if (r.takes) {
            EXPECT_EQ(moved, std::vector<std::string>{ fill("9 tcp:$ID") }) << "the first of the account only";
            EXPECT_NE(frames.find("{\"action\":\"fcm-confirm\",\"id\":\"9\",\"confirm\":\"true\"}"), std::string::npos);
        } else {
            EXPECT_TRUE(moved.empty());
            EXPECT_EQ(frames.find("fcm-confirm"), std::string::npos);
        }
    }
    // app_wakeups is global, and its entries would otherwise be seen by the tests that follow.
    app_wakeups.clear();
}

} // namespace

namespace {

TEST(WebclientSipTexts, UserPartDisplayNameAndHold)
{
    // Each input goes through both helpers, which treat it differently. "a@b>\r\nX: y" becomes
    // "abXy" as a user part, losing @, >, the line break, the colon and the blank, while the
    // display name loses just the line break and keeps the rest in quotes.
    struct row {
        std::string in, user, display;
    } rows[] = {
        { "101", "101", "\"101\"" },
        { "+49 (30) 123", "+49(30)123", "\"+49 (30) 123\"" },
        { "a@b>\r\nX: y", "abXy", "\"a@b>X: y\"" },
        { "\"Bo\\b\" <sip:x>", "Bobsipx", "\"\\\"Bo\\\\b\\\" <sip:x>\"" },
        { std::string("n\0u", 3), "nu", "\"nu\"" },
    };
    for (const row& r : rows) {
        EXPECT_EQ(to_std(webclient_sip_user(from_std(r.in))), r.user) << r.in;
        EXPECT_EQ(to_std(webclient_display_name(from_std(r.in))), r.display) << r.in;
    }
    for (const char* d : { "sendrecv", "sendonly", "recvonly", "inactive" })
        EXPECT_TRUE(webclient_hold_direction_is_valid(S(d)));
    // Covers the empty text, wrong case, an unknown word and a valid word with a further SDP line
    // behind it, which a comparison by prefix would let through.
    for (const char* d : { "", "SENDONLY", "sendonly\r\na=x", "hold" })
        EXPECT_FALSE(webclient_hold_direction_is_valid(S(d)));
}

} // namespace
