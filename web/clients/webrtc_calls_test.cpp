// The WebRTC call actions of a logged-in client, as the server side gets them
// (the SIP of WIRE_RECEIVED_SIP_PACKET out of the inbox) and as the
// connection's call table keeps them: sequences of actions per row, with the
// first lines of the SIP each step produced, the entry left behind and the
// log lines. Then the call-button visitor: the line key check and the
// visitor's actions.
#include "web/clients/webrtc_calls.h"

#include <gtest/gtest.h>

#include <regex>

#include "calls/messaging/messaging_test_util.h"
#include "crypto/hash.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/clients/webclient_test_util.h"
#include "web/webclient_call.h"

namespace {

using messaging_test::inbox_recorder;
using namespace webclient_test;

using WebrtcCalls = WebclientTest;

// The SIP texts posted since the last look.
std::vector<std::string> posted_sip(inbox_recorder& r)
{
    r.drain();
    std::vector<std::string> out;
    for (const auto& p : r.take_commands()) {
        // Other commands may arrive alongside; they are passed over, so an empty result means that
        // no SIP was posted, not that the inbox saw nothing.
        if (p.code != WIRE_RECEIVED_SIP_PACKET)
            continue;
        // The text is picked by its value code, so its place among the values of the packet does
        // not matter.
        for (const auto& [code, value] : p.values)
            if (code == RECEIVED_PACKET_TEXT)
                out.push_back(value);
    }
    return out;
}

// A text without a line break comes back whole, since find then gives npos; a malformed packet
// thus shows up in full in a failed comparison.
std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Finds the first header of exactly this name, case included. The line break in front of the name
// keeps a match out of the request line and out of the middle of other values. A missing header
// gives "", the same as an empty one.
std::string header_of(const std::string& text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    // The 4 covers the line break before the name and the ": " after it: "To" found at position 10
    // has its value at 10 + 2 + 4 = 16.
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}

// The doubled backslashes keep \r\n as JSON escapes inside the message; real line breaks appear
// only once the JSON is parsed. The closing a=sendrecv line is the direction that the hold test
// expects to see changed.
const char* const offer = "v=0\\r\\no=- 1 1 IN IP4 127.0.0.1\\r\\ns=-\\r\\nc=IN IP4 127.0.0.1\\r\\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 0\\r\\na=sendrecv\\r\\n";

// An incoming call as the signalling leaves it after sending "invitesdp".
void incoming(connection& c, const char* call_id)
{
    // Fills only the dialog fields and does not touch the state. The far end is the remote side
    // and already has a tag, while the local side has none, as before an answer.
    webclient_call& call = webclient_call_for(c.webrtc_calls, str_from_cstr(call_id));
    call.call_id = str_from_cstr(call_id);
    call.remote = S("<sip:100@pbx.example>;tag=far");
    call.local = S("<sip:101@pbx.example>");
    call.branch = S("z9hG4bK-in");
    // The ringing row shows this number being replaced: "sip-ringing" brings 5, and the answer
    // with cseq 0 then keeps 5 and not 3.
    call.cseq = 3;
}

// Each row plays its steps in order on a connection of its own. The SIP of a step must match
// exactly, while the log lines need only be present, so a row may leave a line unlisted.
TEST_F(WebrtcCalls, ActionsMoveTheCallTable)
{
    struct step {
        std::string message;            // with $ for the Call-ID
        // An empty list is a check too: the step must post no SIP at all.
        std::vector<std::string> sip;   // first lines posted
    };
    struct row {
        const char* name;
        bool incoming_call;             // the table holds c1 from an incoming INVITE
        std::vector<step> steps;
        const char* state;              // of c1 afterwards; null: no entry
        std::vector<std::string> lines; // logged
    };
    // Starts with a comma because it is appended after the last member of a message; the caller
    // adds the closing brace.
    const std::string sdp = std::string(",\"sdp\":{\"sdp\":\"") + offer + "\"}";
    // The callee "1 0>2" loses the blank and the ">" and becomes 102. From "<>" nothing is left,
    // so no INVITE goes out, yet the entry exists and is idle. The second offer in the first row
    // names 103, so an INVITE to 103 would show that the repeat had been taken.
    const row rows[] = {
        { "a repeated offer sends one INVITE", false,
          { { "{\"action\":\"sdp-packet\",\"callid\":\"$\",\"to\":\"102\"" + sdp + "}",
              { "INVITE sip:102@pbx.example SIP/2.0" } },
            { "{\"action\":\"sdp-packet\",\"callid\":\"$\",\"to\":\"103\"" + sdp + "}", {} } },
          "seized", { "New WebRTC sdp-packet c1" } },
        { "a candidate first leaves an idle entry for the offer", false,
          { { "{\"action\":\"ice-candidate\",\"callid\":\"$\",\"candidate\":{\"candidate\":\"a=candidate:1\"}}", {} },
            { "{\"action\":\"sdp-packet\",\"callid\":\"$\",\"to\":\"102\"" + sdp + "}",
              { "INVITE sip:102@pbx.example SIP/2.0" } } },
          "seized", {} },
        { "a callee's user part keeps only URI characters", false,
          { { "{\"action\":\"sdp-packet\",\"callid\":\"$\",\"to\":\"1 0>2\"" + sdp + "}",
              { "INVITE sip:102@pbx.example SIP/2.0" } } },
          "seized", {} },
        { "an offer without a callee is dropped", false,
          { { "{\"action\":\"sdp-packet\",\"callid\":\"$\",\"to\":\"<>\"" + sdp + "}", {} } },
          "idle", { "WebRTC sdp-packet c1: no destination, dropped" } },
        { "ring, answer without cseq, ack, hang up", true,
          { { "{\"action\":\"sip-ringing\",\"callid\":\"$\",\"cseq\":\"5\"}", { "SIP/2.0 180 Ringing" } },
            { "{\"action\":\"sdp-200ok\",\"callid\":\"$\",\"cseq\":\"0\"" + sdp + "}", { "SIP/2.0 200 Ok" } },
            { "{\"action\":\"sip-ack\",\"callid\":\"$\"}", { "ACK sip:100@pbx.example SIP/2.0" } },
            { "{\"action\":\"sip-info\",\"callid\":\"$\",\"dtmf\":\"\"}", {} },
            { "{\"action\":\"sip-info\",\"callid\":\"$\",\"dtmf\":\"5\"}", { "INFO sip:101@pbx.example;line=line0001 SIP/2.0" } },
            { "{\"action\":\"sip-bye\",\"callid\":\"$\"}", { "BYE sip:100@pbx.example;line=line0001 SIP/2.0" } },
            { "{\"action\":\"sip-ack\",\"callid\":\"$\"}", {} } },
          nullptr,
          { "WebRTC 200 Ok has no sequence number, keeping 5", "Erase WebRTC sip-bye c1" } },
        { "an answer with its cseq keeps it", true,
          { { "{\"action\":\"sdp-200ok\",\"callid\":\"$\",\"cseq\":\"9\"" + sdp + "}", { "SIP/2.0 200 Ok" } } },
          "connected", {} },
        { "busy", true,
          { { "{\"action\":\"sip-busy\",\"callid\":\"$\",\"cseq\":\"3\"}", { "SIP/2.0 486 Busy Here" } } },
          nullptr, { "Erase WebRTC sip-busy c1" } },
        { "the BYE of the far end confirmed", true,
          { { "{\"action\":\"bye-response\",\"callid\":\"$\",\"cseq\":\"4\"}", { "SIP/2.0 200 Ok" } } },
          nullptr, { "Erase WebRTC bye-response c1" } },
        { "a CANCEL confirmed ends the INVITE with 487", true,
          { { "{\"action\":\"cancel-response\",\"callid\":\"$\",\"cseq\":\"3\"}",
              { "SIP/2.0 200 Ok", "SIP/2.0 487 Request Terminated" } } },
          nullptr, { "Erase WebRTC cancel-response c1" } },
        { "unknown Call-IDs do nothing", false,
          { { "{\"action\":\"sip-ringing\",\"callid\":\"$\",\"cseq\":\"5\"}", {} },
            { "{\"action\":\"sip-ack\",\"callid\":\"$\"}", {} },
            { "{\"action\":\"sip-bye\",\"callid\":\"$\"}", {} },
            { "{\"action\":\"sip-info\",\"callid\":\"$\",\"dtmf\":\"1\"}", {} },
            { "{\"action\":\"bye-response\",\"callid\":\"$\"}", {} },
            { "{\"action\":\"cancel-response\",\"callid\":\"$\"}", {} },
            { "{\"action\":\"sip-busy\",\"callid\":\"$\"}", {} },
            { "{\"action\":\"wrtc-hold\",\"callid\":\"$\",\"holdcmd\":\"sendonly\"}", {} },
            { "{\"action\":\"sdp-200ok\",\"callid\":\"$\",\"cseq\":\"1\"}", {} } },
          nullptr, { "WebRTC 200 Ok call-ID c1 not found" } },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share the Call-ID c1, so a line left from an earlier row could satisfy a later
        // one if the log were kept.
        clear_log();
        int fd = -1;
        connection& c = client(USER, &fd);
        // This tag comes back as ";line=line0001" in the request line of the INFO and the BYE
        // expected above.
        c.webclient_tag = S("line0001"); // registered
        inbox_recorder recorder(false);
        if (r.incoming_call)
            incoming(c, "c1");
        for (const step& s : r.steps) {
            std::string message = s.message;
            // Replaces the first mark only, so a message holds exactly one. Without a mark, find
            // gives npos and replace throws out_of_range.
            message.replace(message.find('$'), 1, "c1");
            SCOPED_TRACE(message);
            command(c, message);
            std::vector<std::string> lines;
            // Collected after each command, so a packet is charged to the step that caused it and
            // cannot make up for one missing later.
            for (const std::string& text : posted_sip(recorder))
                lines.push_back(first_line(text));
            // Order counts within a step: the 200 for the CANCEL has to come before the 487 that
            // ends the INVITE.
            EXPECT_EQ(lines, s.sip);
        }
        webclient_call* call = webclient_find_call(c.webrtc_calls, S("c1"));
        if (r.state == nullptr) {
            EXPECT_EQ(call, nullptr);
        } else {
            // The assertion protects the dereference below; when it fails it leaves the whole
            // test, so the remaining rows do not run.
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(to_std(call->state), r.state);
        }
        for (const std::string& line : r.lines)
            EXPECT_TRUE(logged(line)) << line;
        // Takes the call table along with the connection, so the next row starts without c1.
        // Neither c nor call may be used after this.
        delete_connection(c.id);
    }
}

// The offer's From carries the user and a six-character tag; the hold
// re-INVITE repeats the dialog and the stored SDP with the new direction.
TEST_F(WebrtcCalls, OfferAndHoldShareTheDialog)
{
    int fd = -1;
    connection& c = client(USER, &fd);
    inbox_recorder recorder(false);
    command(c, std::string("{\"action\":\"sdp-packet\",\"callid\":\"h1\",\"to\":\"102\",\"sdp\":{\"sdp\":\"") + offer +
                   "\"}}");
    std::vector<std::string> first = posted_sip(recorder);
    ASSERT_EQ(first.size(), 1u);
    std::string from = header_of(first[0], "From");
    // The tag differs from run to run, so it is matched by its shape; the actual value is kept in
    // from for comparison with each re-INVITE.
    EXPECT_TRUE(std::regex_match(from, std::regex("<sip:101@pbx\\.example>;tag=[0-9a-z]{6}"))) << from;
    EXPECT_EQ(header_of(first[0], "To"), "<sip:102@pbx.example>");
    // In the last row the escapes become real line breaks once parsed, so the command is more than
    // one line of text. It follows the "sendrecv" row, so a=sendrecv is right whether the
    // direction kept is that of the offer or of the previous re-INVITE.
    struct row {
        const char* holdcmd;
        const char* direction; // the SDP's direction line
    } rows[] = {
        { "sendonly", "a=sendonly" },
        { "sendrecv", "a=sendrecv" },
        { "a=bad\\r\\nx", "a=sendrecv" }, // not a direction: the SDP keeps its own
    };
    // Stands for the offer's own number. It is raised before each comparison, so the three
    // re-INVITEs must carry 2, 3 and 4; the command that is no direction uses up a number as well.
    uint32_t cseq = 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.holdcmd);
        command(c, std::string("{\"action\":\"wrtc-hold\",\"callid\":\"h1\",\"calldir\":\"out\",\"holdcmd\":\"") +
                       r.holdcmd + "\"}");
        std::vector<std::string> sent = posted_sip(recorder);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(first_line(sent[0]), "INVITE sip:102@pbx.example SIP/2.0");
        // The whole header is compared, tag included: a different From tag would put the re-INVITE
        // outside the dialog that the offer began.
        EXPECT_EQ(header_of(sent[0], "From"), from);
        EXPECT_EQ(header_of(sent[0], "CSeq"), std::to_string(++cseq) + " INVITE");
        // The line breaks on both sides make this match a complete SDP line and not part of a
        // longer one.
        EXPECT_NE(sent[0].find(std::string("\r\n") + r.direction + "\r\n"), std::string::npos) << sent[0];
        EXPECT_NE(sent[0].find("m=audio 9 UDP/TLS/RTP/SAVPF 0"), std::string::npos);
    }
}

// Without a domain and user the call actions do nothing; "sdp-200ok" says so.
TEST_F(WebrtcCalls, UnidentifiedConnections)
{
    for (client_kind k : { NO_SESSION, LOGIN_LEVEL, DOMAIN_ADMIN, SYSTEM_ADMIN }) {
        SCOPED_TRACE(kind_names[k]);
        clear_log();
        int fd = -1;
        connection& c = client(k, &fd);
        inbox_recorder recorder(false);
        // The entry has to exist, otherwise the actions would do nothing merely because the
        // Call-ID is unknown, and the missing identity would go untested.
        incoming(c, "u1");
        for (const char* action : { "sdp-packet", "sip-ringing", "sdp-200ok", "sip-ack", "sip-bye", "ice-candidate",
                                    "bye-response", "cancel-response", "wrtc-hold" })
            command(c, std::string("{\"action\":\"") + action + "\",\"callid\":\"u1\",\"cseq\":\"1\"}");
        // One look after the whole loop covers all its actions, and it also leaves the recorder
        // empty for the count after "sip-busy".
        EXPECT_TRUE(posted_sip(recorder).empty());
        EXPECT_TRUE(logged("WebRTC 200 Ok has no domain/user"));
        // Any administrator may turn an incoming browser call down.
        command(c, "{\"action\":\"sip-busy\",\"callid\":\"u1\",\"cseq\":\"1\"}");
        bool admin = k == DOMAIN_ADMIN || k == SYSTEM_ADMIN;
        // For the two administrator kinds the single packet also shows that the entry outlived the
        // earlier "sip-bye", "bye-response" and "cancel-response". For the other kinds nothing is
        // posted and the entry stays.
        EXPECT_EQ(posted_sip(recorder).size(), admin ? 1u : 0u);
        EXPECT_EQ(webclient_has_call(c.webrtc_calls, S("u1")), !admin);
        delete_connection(c.id);
    }
}

// --- call-button visitors ---------------------------------------------------------------

class CallButton : public WebclientTest {
protected:
    void SetUp() override
    {
        WebclientTest::SetUp();
        // A second tenant, so that a genuine trunk and key can be presented together with a domain
        // the trunk does not belong to.
        other_domain = create_row(domains, false);
        set(domains, other_domain, domains_name, S("other.example"), false, false);
        trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
        set(trunks, trunk, trunks_uuid, S("5b1a7e52-7c11-4c5e-9d0e-0d7f3c2a9b10"), false, false);
        set(trunks, trunk, trunks_name, S("Sales line"), false, false);
        // Worked out from the same uuid text as the column above, so the two literals must be
        // changed together. The first 8 digits of the MD5 are the key.
        key = to_std(str_left(md5_hex(S("5b1a7e52-7c11-4c5e-9d0e-0d7f3c2a9b10")), 8));
    }
    // Builds a message with the trunk's valid key. It reads the ids and the key from the fixture,
    // so it gives usable messages only after SetUp. Further members go in more, which must begin
    // with a comma.
    std::string visitor(const char* action, const std::string& call_id, const std::string& more = "") const
    {
        return std::string("{\"action\":\"") + action + "\",\"domain\":\"" + std::to_string(domain) +
               "\",\"trunk\":\"" + std::to_string(trunk) + "\",\"line\":\"" + key + "\",\"callid\":\"" + call_id +
               "\"" + more + "}";
    }
    int other_domain = 0, trunk = 0;
    std::string key;
};

TEST_F(CallButton, LineKeyOfTheTrunk)
{
    std::string upper = key;
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    // With a key of digits alone, upper would equal key and the row that expects a refusal would
    // fail for the wrong reason. A changed uuid therefore has to keep a letter among the first 8
    // digits.
    ASSERT_NE(upper, key) << "the fixture's key must hold a letter";
    std::string d = std::to_string(domain), t = std::to_string(trunk);
    // Every refused row changes one field of the valid triple: the case of the key, the domain, an
    // empty or 7-digit key, or a trunk id that is zero, negative, followed by a letter or five too
    // high.
    struct row {
        std::string domain, trunk, line;
        bool valid;
    } rows[] = {
        { d, t, key, true },
        { d, t, upper, false },
        { std::to_string(other_domain), t, key, false },
        { d, t, "", false },
        { d, t, key.substr(0, 7), false },
        { d, "0", key, false },
        { d, "-" + t, key, false },
        { d, t + "x", key, false },
        { d, std::to_string(trunk + 5), key, false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.domain + " " + r.trunk + " " + r.line);
        EXPECT_EQ(webclient_trunk_key_valid(from_std(r.domain), from_std(r.trunk), from_std(r.line)), r.valid);
    }
}

TEST_F(CallButton, VisitorCalls)
{
    const std::string sdp = std::string(",\"sdp\":{\"sdp\":\"") + offer + "\"}";
    struct row {
        const char* name;
        const char* dest_name;   // trunk columns
        const char* dest_number;
        std::vector<std::string> messages;  // visitor messages in order ($d: the domain of another tenant)
        // An INVITE adds three entries and any other packet one, so offer, end and new offer give
        // 3 + 1 + 3 = 7 entries.
        std::vector<std::string> sip;       // first line, then From and To of each INVITE
        int entries;                        // left in the table
        int refusals;                       // "... has a call already, refused" lines
    };
    // Empty destination columns fall back to the trunk's name and the user "webrtc". In the row of
    // three offers only the first sends an INVITE; v2 and the repeated v1 are refused, and v2
    // leaves no entry. In the keys row the empty dtmf and the confirmation for the unknown v5 send
    // nothing, which leaves one INFO and one 200.
    const row rows[] = {
        { "trunk's name and the default number", "", "",
          { visitor("web-sdp-packet", "v1", sdp) },
          { "INVITE sip:webrtc@pbx.example;line=$k SIP/2.0", "\"Internet Call\" <sip:webrtc@pbx.example>;tag=",
            "\"Sales line\" <sip:webrtc@pbx.example>" },
          1, 0 },
        { "configured destination, caller's name", "Support", "200",
          { visitor("web-sdp-packet", "v1", ",\"from\":\"Ann \\\"A\\\"\"" + sdp) },
          { "INVITE sip:200@pbx.example;line=$k SIP/2.0", "\"Ann \\\"A\\\"\" <sip:webrtc@pbx.example>;tag=",
            "\"Support\" <sip:200@pbx.example>" },
          1, 0 },
        { "a second offer on one socket is refused", "", "",
          { visitor("web-sdp-packet", "v1", sdp), visitor("web-sdp-packet", "v2", sdp),
            visitor("web-sdp-packet", "v1", sdp) },
          { "INVITE sip:webrtc@pbx.example;line=$k SIP/2.0", "\"Internet Call\" <sip:webrtc@pbx.example>;tag=",
            "\"Sales line\" <sip:webrtc@pbx.example>" },
          1, 2 },
        { "ending a call never seen sends one BYE and keeps nothing", "", "",
          { visitor("web-endcall", "v9") }, { "BYE sip:webrtc@pbx.example;line=$k SIP/2.0" }, 0, 0 },
        { "after the end a new call may start", "", "",
          { visitor("web-sdp-packet", "v1", sdp), visitor("web-endcall", "v1"), visitor("web-sdp-packet", "v2", sdp) },
          { "INVITE sip:webrtc@pbx.example;line=$k SIP/2.0", "\"Internet Call\" <sip:webrtc@pbx.example>;tag=",
            "\"Sales line\" <sip:webrtc@pbx.example>", "BYE sip:webrtc@pbx.example;line=$k SIP/2.0",
            "INVITE sip:webrtc@pbx.example;line=$k SIP/2.0", "\"Internet Call\" <sip:webrtc@pbx.example>;tag=",
            "\"Sales line\" <sip:webrtc@pbx.example>" },
          1, 0 },
        { "keys and their confirmation", "", "",
          { visitor("web-info", "v1", ",\"dtmf\":\"\""), visitor("web-info", "v1", ",\"dtmf\":\"7\""),
            visitor("web-bye-response", "v1"), visitor("web-bye-response", "v5") },
          { "INFO sip:webrtc@pbx.example;line=$k SIP/2.0", "SIP/2.0 200 Ok" }, 0, 0 },
        { "a wrong key or another tenant's domain is ignored", "", "",
          { "{\"action\":\"web-sdp-packet\",\"domain\":\"$d\",\"trunk\":\"$t\",\"line\":\"$k\",\"callid\":\"x\"}",
            "{\"action\":\"web-endcall\",\"domain\":\"$D\",\"trunk\":\"$t\",\"line\":\"00000000\",\"callid\":\"x\"}" },
          {}, 0, 0 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The refusals are counted exactly, so lines from the row before would spoil the number.
        clear_log();
        set(trunks, trunk, trunks_wrtc_dest_name, str_from_cstr(r.dest_name), false, false);
        set(trunks, trunk, trunks_wrtc_dest_number, str_from_cstr(r.dest_number), false, false);
        int fd = -1;
        connection& c = client(CALL_BUTTON, &fd);
        inbox_recorder recorder(false);
        std::vector<std::string> seen;
        // Taken by value, because the marks are replaced in the copy while the rows stay constant.
        for (std::string m : r.messages) {
            // Marks are case-sensitive: $d is the other tenant and $D the trunk's own domain. The
            // values are digits or hexadecimal text without a "$", so the replacing loop comes to
            // an end.
            for (auto [mark, value] : { std::pair<std::string, std::string>{ "$d", std::to_string(other_domain) },
                                        { "$D", std::to_string(domain) }, { "$t", std::to_string(trunk) },
                                        { "$k", key } })
                for (size_t at; (at = m.find(mark)) != std::string::npos;)
                    m.replace(at, mark.size(), value);
            command(c, m);
            for (std::string text : posted_sip(recorder)) {
                // The reverse replacement: the key is known only at run time, so the expected
                // texts hold $k in its place.
                for (size_t at; (at = text.find(key)) != std::string::npos;)
                    text.replace(at, key.size(), "$k");
                seen.push_back(first_line(text));
                // Searching backwards from position 0 can match only at the start, so this asks
                // whether the text begins with "INVITE ".
                if (text.rfind("INVITE ", 0) == 0) {
                    std::string from = header_of(text, "From");
                    // Cuts off the changing tag but keeps the 5 characters of ";tag=". If there is
                    // no tag, npos + 5 wraps round to 4, and the four characters left fail the
                    // comparison.
                    seen.push_back(from.substr(0, from.find(";tag=") + 5));
                    seen.push_back(header_of(text, "To"));
                }
            }
        }
        // Compared once for the whole row: the order across messages is checked, but not which
        // message caused a packet.
        EXPECT_EQ(seen, r.sip);
        EXPECT_EQ(int(c.webrtc_calls.size()), r.entries);
        EXPECT_EQ(logged_count("WebRTC web-sdp-packet v1: the connection has a call already, refused") +
                      logged_count("WebRTC web-sdp-packet v2: the connection has a call already, refused"),
                  r.refusals);
        delete_connection(c.id);
    }
}

} // namespace
