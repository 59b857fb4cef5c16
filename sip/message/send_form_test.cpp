/*
 * Checks the printed form of SIP messages, mostly by parsing a request text, printing it and
 * looking at the result. Some tests compare the separate records with their codes, others the
 * completed text. Printing changes the message, so a test that needs fresh sessions parses again,
 * and the reprint test copies the message only after its first print. The last two tests cover the
 * keep-alive record and the table of address representations.
 */
#include "sip/message/send_form.h"

#include <gtest/gtest.h>

#include <regex>

#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/transport_test_util.h"

namespace {

// Has both RTP/SAVP and a crypto line, so the profile and the key line each show which form the
// printer chose.
const char* sdp_body =
    "v=0\r\n"
    "o=- 1 1 IN IP4 192.0.2.1\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.1\r\n"
    "t=0 0\r\n"
    "m=audio 4000 RTP/SAVP 0\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";

// A null type leaves out the Content-Type line, and the length is computed from the body. There is
// no Max-Forwards line, so the 70 expected in the order test is the value a message has when its
// text gives none.
std::string request_text(const char* method, const std::string& body, const char* type)
{
    std::string text = std::string(method) + " sip:bob@example.test SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-up\r\n"
        "Route: <sip:proxy.example.test;lr>\r\n"
        "From: \"Alice\" <sip:alice@example.test>;tag=a1\r\n"
        "To: <sip:bob@example.test>\r\n"
        "Call-ID: c1@example.test\r\n"
        "CSeq: 7 " + method + "\r\n"
        "Contact: <sip:alice@{x-pre-adr}:{x-pre-port}>\r\n"
        "History-Info: <sip:bob@example.test>;index=1\r\n"
        "Subject: hello\r\n"
        "Expires: 60\r\n";
    if (type != nullptr)
        text += std::string("Content-Type: ") + type + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

sip_message parsed(const std::string& text)
{
    sip_message m;
    sip_message_from_text(m, from_std(text));
    return m;
}

// Takes the message by reference because printing changes it: afterwards its SDP sessions are gone
// and their texts are in place.
std::string print(sip_message& m, const char* transport)
{
    return to_std(print_sip_message(m, str_from_cstr(transport)));
}

class SendForm : public ::testing::Test {
protected:
    // Several tests change settings that the printer or the address table reads, so each test
    // begins with a reset.
    void SetUp() override { sip_test::reset_all(); }
};

} // namespace

// Compares the 14 records before the body as exact pairs of code and text. The body and the CSeq
// method follow and are checked separately.
TEST_F(SendForm, RecordsComeInTheirOrderWithTheirCodes)
{
    sip_message m = parsed(request_text("INVITE", sdp_body, "application/sdp"));
    auto records = sip_test::form_records(print(m, "udp"));
    std::vector<std::pair<int, std::string>> want = {
        { 54, "INVITE sip:bob@example.test SIP/2.0\r\n" },
        { 61, "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-up\r\n" },
        { 61, "Route: <sip:proxy.example.test;lr>\r\n" },
        { 59, "From: \"Alice\" <sip:alice@example.test>;tag=a1\r\n" },
        { 59, "To: <sip:bob@example.test>\r\n" },
        { 59, "Call-ID: c1@example.test\r\n" },
        { 59, "CSeq: 7 INVITE\r\n" },
        { 59, "Max-Forwards: 70\r\n" },
        { 61, "Contact: <sip:alice@{x-pre-adr}:{x-pre-port}>\r\n" },
        { 59, "History-Info: <sip:bob@example.test>;index=1\r\n" },
        { 61, "Subject: hello\r\n" },
        { 59, "Expires: 60\r\n" },
        { 59, "Content-Type: application/sdp\r\n" },
        { 60, "Content-Length" },
    };
    // 14 listed records plus the body and the CSeq method make 16. The assertion stops the test
    // here, before the indexing below could go past the end.
    ASSERT_EQ(records.size(), want.size() + 2);
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i], want[i]);
    }
    EXPECT_EQ(records[want.size()].first, 15);
    // Only a fragment is compared: over udp the printer rewrites the profile to RTP/AVP and drops
    // the crypto line, so the body is not the text that was parsed.
    EXPECT_NE(records[want.size()].second.find("m=audio 4000"), std::string::npos);
    EXPECT_EQ(records.back(), std::make_pair(88, std::string("INVITE")));
}

// Runs one body through requests and responses on different transports. The udp rows show the rule
// best: the request loses its crypto line, the response keeps it.
TEST_F(SendForm, CryptoLinesOnlyInResponsesAndOverTls)
{
    static const struct {
        bool response;
        const char* transport;
        bool crypto;
    } rows[] = {
        { false, "udp", false }, { false, "tcp", false }, { false, "tls", true },
        { true, "udp", true },   { true, "tls", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.response ? "response " : "request ") + r.transport);
        // Parsed anew for each row, because a printed message has no SDP session left for the next
        // one.
        sip_message request = parsed(request_text("INVITE", sdp_body, "application/sdp"));
        sip_message m;
        if (r.response) {
            make_response(m, 200, str_from_cstr("OK"), request);
            // The response gets its body from the session parsed out of the request, so both kinds
            // of message print the same SDP.
            body_part_init(m.body_parts.emplace_back(), request.body_parts[0].sdp[0]);
        } else {
            m = request;
        }
        std::string text = sip_test::form_text(print(m, r.transport));
        // Compares two truth values, so each row checks presence and absence with the same line.
        // Key line and profile must change together.
        EXPECT_EQ(text.find("a=crypto:1") != std::string::npos, r.crypto);
        EXPECT_EQ(text.find("RTP/SAVP") != std::string::npos, r.crypto);
        // The printer writes this header for requests only, so it also confirms which kind of
        // message the row printed.
        EXPECT_EQ(text.find("Max-Forwards") != std::string::npos, !r.response);
        ASSERT_EQ(m.body_parts.size(), 1u);
        EXPECT_TRUE(m.body_parts[0].sdp.empty()) << "printing turns sessions into texts";
    }
}

// Collects just the header names in their order. Names without a short form in the printer, such
// as Route and CSeq, must stay long.
TEST_F(SendForm, CompactNamesBySetting)
{
    // Upper case on purpose matters here: the printer compares the setting with "true" without
    // regard to case.
    sip_test::set_setting(SETTING_SHORT_HEADER, "TRUE");
    sip_message m = parsed(request_text("INVITE", sdp_body, "application/sdp"));
    auto records = sip_test::form_records(print(m, "udp"));
    std::vector<std::string> names;
    // Codes 59 and 61 hold "Name: value" lines and are cut at the first colon. Code 60 holds a
    // bare name and gets a prefix to tell it from the header lines.
    for (const auto& [code, value] : records)
        if (code == 59 || code == 61)
            names.push_back(value.substr(0, value.find(':')));
        else if (code == 60)
            names.push_back("length " + value);
    std::vector<std::string> want = { "v", "Route", "f", "t", "i", "CSeq", "Max-Forwards", "m",
                                      "History-Info", "Subject", "Expires", "c", "length l" };
    EXPECT_EQ(names, want);
}

// A second part turns the body into a multipart one. The test reads the generated boundary from
// the output, then checks the parts, the closing line and a reprint.
TEST_F(SendForm, MultipartBodyKeepsItsBoundary)
{
    sip_message m = parsed(request_text("INVITE", sdp_body, "application/sdp"));
    body_part extra;
    // Mixes CR LF with a lone LF and starts two lines with a dot. In the output the leading dots
    // are doubled and every line ends in CR LF.
    body_part_from_text(extra, from_std(".dotted line\r\nplain\n.x"), str_from_cstr("text/plain"));
    extra.content_id = str_from_cstr("<p2@example.test>");
    extra.content_disposition = str_from_cstr("render");
    m.body_parts.push_back(extra);

    std::string first = sip_test::form_text(print(m, "udp"));
    std::smatch match;
    // Captures the boundary, "b-" and 26 more characters, since it is generated and cannot be
    // written into the test.
    ASSERT_TRUE(std::regex_search(first, match,
                                  std::regex("Content-Type: multipart/mixed; boundary=(b-[0-9a-z]{26})\r\n")));
    std::string boundary = match[1];
    EXPECT_NE(first.find("MIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(first.find("\r\n..dotted line\r\nplain\r\n..x\r\n"), std::string::npos);
    EXPECT_NE(first.find("Content-Disposition: render\r\nContent-ID: <p2@example.test>\r\n"
                         "Content-Type: text/plain\r\n\r\n"),
              std::string::npos);
    // The closing line is the boundary with two dashes on each side and CR LF, so 6 characters
    // longer: 28 + 6 = 34 characters from the end.
    EXPECT_EQ(first.substr(first.size() - boundary.size() - 6), "--" + boundary + "--\r\n");

    sip_message copy;
    // Copied after the first print, so the copy already holds the boundary and the SDP text. A
    // copy taken earlier would get a boundary of its own and print differently.
    sip_message_copy(copy, m);
    EXPECT_EQ(sip_test::form_text(print(copy, "udp")), first) << "a reprint of a copy is the same";
}

TEST_F(SendForm, OnePartOrNone)
{
    sip_message none = parsed(request_text("OPTIONS", "", nullptr));
    auto records = sip_test::form_records(print(none, "udp"));
    for (const auto& [code, value] : records)
        EXPECT_EQ(value.find("Content-Type"), std::string::npos);
    // The body record is next to last, before the CSeq method, and is present even when it is
    // empty.
    EXPECT_EQ(records[records.size() - 2], std::make_pair(15, std::string()));

    sip_message one = parsed(request_text("MESSAGE", "hi there", "text/plain;charset=utf-8"));
    std::string text = sip_test::form_text(print(one, "udp"));
    EXPECT_NE(text.find("Content-Type: text/plain;charset=utf-8\r\n"), std::string::npos);
    // "hi there" has 8 characters, so the text must end with the body and nothing after it.
    EXPECT_EQ(text.substr(text.size() - 8), "hi there");
}

TEST_F(SendForm, KeepAliveIsOneRawRecord)
{
    // The payload is itself a line end, which shows that the record adds nothing to the bytes it
    // is given.
    auto records = sip_test::form_records(to_std(keep_alive_tlv(crlf_str)));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], std::make_pair(59, std::string("\r\n")));
}

// Six items in one setting, separated by blanks, a tab and a line end. Three are accepted; the
// others have no representation or no full IPv4 address.
TEST_F(SendForm, AddressRepresentationTable)
{
    // Must come before the first lookup: accepted items are logged only while the table is being
    // built, and only if that log level is on.
    log_capture_all();
    sip_test::set_setting(SETTING_IP_REPLACEMENT_LIST,
                          "10.0.0.1/pbx.example.test \t10.0.0.2/ 1.2.3/x host/y\r\n"
                          "10.0.0.3/a/b 10.0.0.1/later");
    static const struct { const char* address; const char* want; } rows[] = {
        { "10.0.0.1", "later" },  // a later item overrides
        { "10.0.0.2", "10.0.0.2" }, // empty representation: not taken
        { "10.0.0.3", "a/b" },
        { "1.2.3", "1.2.3" },
        { "192.0.2.1", "192.0.2.1" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(to_std(sip_address_representation(str_from_cstr(r.address))), r.want);
    }
    EXPECT_TRUE(was_logged("SIP IP address representation: 10.0.0.1 -> pbx.example.test"));
    EXPECT_TRUE(was_logged("SIP IP address representation: 10.0.0.1 -> later"));
    int lines = 0;
    // Adds 1 for each line that begins with the text; the comparison yields a bool.
    for (const std::string& line : logged_lines())
        lines += line.rfind("SIP IP address representation", 0) == 0;
    EXPECT_EQ(lines, 3) << "one line per accepted item, once";

    sip_test::set_setting(SETTING_IP_REPLACEMENT_LIST, "10.0.0.1/changed");
    // The table was already built from the old list, so "changed" shows that the new setting led
    // to a rebuild; otherwise "later" would come back.
    EXPECT_EQ(to_std(sip_address_representation(str_from_cstr("10.0.0.1"))), "changed");
}
