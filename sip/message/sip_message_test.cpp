// SIP messages: the start line, header collection and storage, bodies, header
// access, making requests and responses, and the repeated-message test.
#include "sip/message/sip_message.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

// Checks the message functions mainly by parsing literal SIP text and comparing the resulting
// fields. Each call to msg_of gives a fresh parsed message, and texts and headers_text turn lists
// into standard strings, so one comparison covers content, order and count. Larger sets of cases
// sit in tables, where a trace names the failing row. The tests run from reading start lines,
// headers and bodies to header access, making messages, the repeated-message test and copying.
sip_message msg_of(const std::string& text)
{
    sip_message m;
    sip_message_from_text(m, from_std(text));
    return m;
}

// Comparing whole vectors also catches an extra or missing entry, and a failing test prints both
// lists.
std::vector<std::string> texts(const std::vector<str>& list)
{
    std::vector<std::string> out;
    for (const str& s : list)
        out.push_back(to_std(s));
    return out;
}

// Writes each entry as name:value| in list order, so a single string shows the order of the
// entries and the spelling of their names.
std::string headers_text(const sip_message& m)
{
    std::string out;
    for (const sip_header& h : m.extra_headers)
        out += to_std(h.name) + ":" + to_std(h.value) + "|";
    return out;
}

// Shared by several tests, which count on its details: two hops in a single Via line, a To without
// tag, no Max-Forwards, and two Diversion headers around a Subject, which make the storage order
// visible.
const std::string invite =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP a.example.com;branch=z9hG4bK1, SIP/2.0/UDP b.example.com;branch=z9hG4bK2\r\n"
    "Record-Route: <sip:p1.example.com;lr>\r\n"
    "Route: <sip:p2.example.com;lr>\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: c1@example.com\r\n"
    "CSeq: 7 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.1>\r\n"
    "Diversion: <sip:a@x>\r\n"
    "Subject: first\r\n"
    "Diversion: <sip:b@x>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 31\r\n"
    "\r\n"
    "v=0\r\nm=audio 4000 RTP/AVP 0\r\n";

} // namespace

// A first word other than exactly "SIP/2.0" makes a request, whose next words become URI and
// version. Status text that is no number, or is negative, reads as 0. The row with 4294967301 is
// 2^32 + 5: a number that wrapped round would read as 5, so the expected 2147483647 shows that it
// holds at the maximum.
TEST(SipMessage, ReadsTheStartLine)
{
    static const struct {
        const char* line;
        bool request;
        const char* method;
        const char* uri;
        const char* version;
        int status;
        const char* reason;
    } rows[] = {
        { "INVITE sip:bob@h SIP/2.0", true, "INVITE", "sip:bob@h", "SIP/2.0", 0, "" },
        { "SIP/2.0 180 Ringing", false, "SIP/2.0", "", "", 180, "Ringing" },
        { "SIP/2.0 486 Busy  Here  now ", false, "SIP/2.0", "", "", 486, "Busy  Here  now" },
        { "SIP/2.0 200", false, "SIP/2.0", "", "", 200, "" },
        // Only "SIP/2.0" exactly makes a response.
        { "sip/2.0 200 OK", true, "sip/2.0", "200", "OK", 0, "" },
        { "SIP/2.0 abc Odd", false, "SIP/2.0", "", "", 0, "Odd" },
        { "SIP/2.0 -5 Odd", false, "SIP/2.0", "", "", 0, "Odd" },
        { "SIP/2.0 4294967301 Big", false, "SIP/2.0", "", "", 2147483647, "Big" },
        { "OPTIONS  sip:h\tSIP/2.0", true, "OPTIONS", "sip:h", "SIP/2.0", 0, "" },
        { "", true, "", "", "", 0, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // The added Call-ID shows that the headers are still read after an odd or even an empty
        // start line.
        sip_message m = msg_of(std::string(r.line) + "\r\nCall-ID: x\r\n\r\n");
        EXPECT_EQ(m.is_request, r.request);
        EXPECT_EQ(to_std(m.method), r.method);
        EXPECT_EQ(to_std(m.request_uri.text), r.uri);
        EXPECT_EQ(to_std(m.request_version), r.version);
        EXPECT_EQ(m.status, r.status);
        EXPECT_EQ(to_std(m.reason), r.reason);
        EXPECT_EQ(to_std(m.call_id), "x");
    }
    // An empty first line makes a request without method, which counts as empty.
    EXPECT_TRUE(sip_message_is_empty(msg_of("\r\nCall-ID: x\r\n")));
    // An unreadable status becomes 0, which makes the response empty.
    EXPECT_TRUE(sip_message_is_empty(msg_of("SIP/2.0 xyz\r\n")));
    EXPECT_FALSE(sip_message_is_empty(msg_of("BYE sip:h SIP/2.0\r\n")));
    sip_message empty;
    // Text with nothing in it leaves is_request false, unlike an empty first line followed by
    // headers, which sets it to true.
    sip_message_from_text(empty, empty_str);
    EXPECT_EQ(empty.max_forwards, 70u);
    EXPECT_FALSE(empty.is_request);
}

TEST(SipMessage, StoresHeadersByName)
{
    sip_message m = msg_of(invite);
    // Both entries come from one header line, split at its comma, with the top hop first.
    ASSERT_EQ(m.via.size(), 2u);
    EXPECT_EQ(to_std(m.via[0]), "SIP/2.0/UDP a.example.com;branch=z9hG4bK1");
    EXPECT_EQ(to_std(m.via[1]), "SIP/2.0/UDP b.example.com;branch=z9hG4bK2");
    ASSERT_EQ(m.record_route.size(), 1u);
    ASSERT_EQ(m.route.size(), 1u);
    ASSERT_EQ(m.contact.size(), 1u);
    EXPECT_EQ(to_std(name_addr_text(m.from)), "\"Alice\" <sip:alice@example.com>;tag=a1");
    // Still 1 although the line above read the whole text of From: reading the text does not split
    // the address.
    EXPECT_EQ(m.from.needs_parse, 1); // addresses wait until they are read
    EXPECT_EQ(m.request_uri.needs_parse, 1);
    EXPECT_EQ(to_std(m.call_id), "c1@example.com");
    EXPECT_EQ(m.cseq, 7u);
    EXPECT_EQ(to_std(m.cseq_method), "INVITE");
    // The text has no Max-Forwards header, so this is the initial value.
    EXPECT_EQ(m.max_forwards, 70u);
    // Unmodelled headers are kept last first.
    EXPECT_EQ(headers_text(m), "Diversion:<sip:b@x>|Subject:first|Diversion:<sip:a@x>|");
    // Finds the Diversion sent last, which stands first in the list, and ignores the case of the
    // name.
    EXPECT_EQ(to_std(get_header(m, "diversion")), "<sip:b@x>");
    EXPECT_EQ(texts(get_headers(m, str_from_cstr("Diversion"), empty_str, false, ',')),
              (std::vector<std::string>{ "<sip:b@x>", "<sip:a@x>" }));

    // Compact forms f t i c l m v; others stay under their own name.
    sip_message compact = msg_of(
        "MESSAGE sip:h SIP/2.0\r\nv: SIP/2.0/TCP h1\r\nf: <sip:a@h>;tag=1\r\nt: <sip:b@h>\r\n"
        "i: id\r\nm: <sip:c@h>\r\nc: text/plain\r\nk: 100rel\r\ns: hi\r\nl: 2\r\n\r\nok");
    EXPECT_EQ(compact.via.size(), 1u);
    EXPECT_EQ(to_std(name_addr_tag(compact.from)), "1");
    EXPECT_EQ(to_std(compact.to.text), "<sip:b@h>");
    EXPECT_EQ(to_std(compact.call_id), "id");
    EXPECT_EQ(compact.contact.size(), 1u);
    EXPECT_EQ(to_std(compact.content_type), "text/plain");
    // k and s are compact names too, but the parser does not map them, so they remain extra
    // headers under the letter that was sent.
    EXPECT_EQ(headers_text(compact), "s:hi|k:100rel|");
    // The length came from the compact "l: 2".
    EXPECT_EQ(to_std(compact.body), "ok");
}

// Each row puts header lines after a valid start line. Lines may end in CR LF, LF alone or CR
// alone, and a line without a name is dropped while the next one is still read. Of two X headers
// the later one is found, because the parser puts each new entry in front.
TEST(SipMessage, CollectsHeaderLines)
{
    static const struct {
        const char* headers;
        const char* subject; // value of the extra header X
        const char* cseq_method;
        uint32_t cseq;
        size_t vias;
    } rows[] = {
        // A fold is one blank (RFC 3261 7.3.1).
        { "X: a\r\n  b\r\n\tc\r\nCSeq: 0009\r\n  INVITE\r\n", "a b c", "INVITE", 9, 0 },
        { "X:::  a:b  \r\n", "a:b", "", 0, 0 },
        { "X\r\n", "", "", 0, 0 },
        { "X: one\r\nX: two\r\n", "two", "", 0, 0 },
        { "x: lower\r\n", "lower", "", 0, 0 },
        { "Via: a, \"b,c\" , d\r\nv: e,,f\r\n", "", "", 0, 4 },
        { "Via: ,a\r\n", "", "", 0, 0 },
        { "CSeq: 4294967296 REGISTER\r\n", "", "REGISTER", 4294967295u, 0 },
        { "CSeq: \t12\tACK\r\n", "", "ACK", 12, 0 },
        { ": no name\r\nX: y\r\n", "y", "", 0, 0 },
        { "X: lf only\nCSeq: 3 BYE\n", "lf only", "BYE", 3, 0 },
        { "X: cr only\rCSeq: 3 BYE\r", "cr only", "BYE", 3, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.headers);
        // The extra line break closes the header block.
        sip_message m = msg_of(std::string("OPTIONS sip:h SIP/2.0\r\n") + r.headers + "\r\n");
        EXPECT_EQ(to_std(get_header(m, "X")), r.subject);
        EXPECT_EQ(to_std(m.cseq_method), r.cseq_method);
        EXPECT_EQ(m.cseq, r.cseq);
        // In the row expecting four, the first line gives a, "b,c" and d, and the second gives
        // only e, because the walk stops at the empty item between the commas. For the same reason
        // ",a" gives none.
        EXPECT_EQ(m.via.size(), r.vias);
    }
    // Repeats the row with four entries to check their text as well, including the quoted comma.
    sip_message many = msg_of("OPTIONS sip:h SIP/2.0\r\nVia: a, \"b,c\" , d\r\nv: e,,f\r\n\r\n");
    EXPECT_EQ(texts(many.via), (std::vector<std::string>{ "a", "\"b,c\"", "d", "e" }));
    // An empty line ends the headers even when more header-like text follows.
    sip_message ended = msg_of("OPTIONS sip:h SIP/2.0\r\nX: 1\r\n\r\nY: 2\r\n");
    EXPECT_TRUE(string_is_empty(get_header(ended, "Y")));
    // Max-Forwards reads as an unsigned number and holds at its maximum.
    EXPECT_EQ(msg_of("OPTIONS sip:h SIP/2.0\r\nMax-Forwards: 0068\r\n").max_forwards, 68u);
    // The value lies above the largest 32-bit number, so it holds there instead of wrapping.
    EXPECT_EQ(msg_of("OPTIONS sip:h SIP/2.0\r\nMax-Forwards: 99999999999\r\n").max_forwards,
              4294967295u);
    // A minus sign gives 0, not a huge unsigned number.
    EXPECT_EQ(msg_of("OPTIONS sip:h SIP/2.0\r\nMax-Forwards: -1\r\n").max_forwards, 0u);
}

TEST(SipMessage, SplitsAddressLists)
{
    sip_message m = msg_of(
        "REGISTER sip:h SIP/2.0\r\n"
        "Contact: \"Smith, Bob\" <sip:bob@h>;expires=60, <sip:b2@h;x=\"y,z\">, sip:b3@h;q=0.5\r\n"
        "Contact: *\r\nContact: , ,\r\nRoute: <sip:r1@h>,<sip:r2@h>\r\n"
        "Path: <sip:p@h>\r\nHistory-Info: <sip:h1@h>;index=1, <sip:h2@h>;index=1.1\r\n\r\n");
    // The first Contact line gives three entries, since the commas within quotes do not split. The
    // second adds "*", and the third, which has only empty pieces, adds nothing.
    ASSERT_EQ(m.contact.size(), 4u);
    EXPECT_EQ(to_std(name_addr_display(m.contact[0])), "Smith, Bob");
    // This parameter stands after the closing bracket, so it belongs to the address entry and not
    // to its URI.
    EXPECT_EQ(to_std(name_addr_get_parameter(m.contact[0], str_from_cstr("expires"))), "60");
    EXPECT_EQ(to_std(m.contact[1].text), "<sip:b2@h;x=\"y,z\">");
    EXPECT_EQ(to_std(m.contact[2].text), "sip:b3@h;q=0.5");
    EXPECT_EQ(to_std(m.contact[3].text), "*");
    EXPECT_EQ(m.route.size(), 2u);
    EXPECT_EQ(m.path.size(), 1u);
    EXPECT_EQ(m.history_info.size(), 2u);
    // Asking by the compact name works as well. The x parameter stays because it is inside the
    // brackets and so part of the URI; q follows an address without brackets, counts as a header
    // parameter and is left out.
    EXPECT_EQ(texts(header_values(m, str_from_cstr("m"))),
              (std::vector<std::string>{ "sip:bob@h", "sip:b2@h;x=\"y,z\"", "sip:b3@h", "*" }));
    // A quote inside brackets does not hide the closing ">".
    std::vector<name_addr> list;
    // If the quote counted inside the brackets, it would stay open, hide the comma and leave a
    // single entry.
    parse_name_addr_list(list, str_from_cstr("<sip:a\"@h>, <sip:b@h>"));
    EXPECT_EQ(list.size(), 2u);
    std::vector<str> via;
    split_via_values(via, str_from_cstr(" SIP/2.0/UDP h;x=\"a,b\" ,SIP/2.0/TCP g ,, SIP/2.0/UDP k"));
    // The third entry is never reached: a Via list ends at the first empty item, while an address
    // list skips empty pieces and goes on.
    EXPECT_EQ(texts(via), (std::vector<std::string>{ "SIP/2.0/UDP h;x=\"a,b\"", "SIP/2.0/TCP g" }));
}

// The rows cover how Content-Length decides the body. Missing, zero or negative lengths drop it,
// and the last of two lengths counts, so 4 followed by 2 leaves "ab". A length beyond the end
// takes what is there. In the SDP row the text has 24 bytes and the length is 22, which cuts off
// the final " 0", yet the media line is still counted.
TEST(SipMessage, ReadsBodies)
{
    static const struct {
        std::string text;
        const char* body;
        size_t parts;
        size_t sdp_media; // of the first part's session
        const char* first_type;
    } rows[] = {
        { "OPTIONS sip:h SIP/2.0\r\nContent-Type: text/plain\r\n\r\nno length", "", 0, 0, "" },
        { "OPTIONS sip:h SIP/2.0\r\nContent-Length: 0\r\n\r\nignored", "", 0, 0, "" },
        { "OPTIONS sip:h SIP/2.0\r\nContent-Length: -3\r\n\r\nignored", "", 0, 0, "" },
        { "OPTIONS sip:h SIP/2.0\r\nl: 4\r\nContent-Length: 2\r\n\r\nabcd", "ab", 1, 0,
          "" },
        { "OPTIONS sip:h SIP/2.0\r\nContent-Length: 99\r\nContent-Type: x/y;a=1\r\n\r\nshort",
          "short", 1, 0, "x/y;a=1" },
        { "OPTIONS sip:h SIP/2.0\r\nContent-Length: 99999999999\r\n\r\nall", "all", 1, 0, "" },
        { "INVITE sip:h SIP/2.0\r\nContent-Type: Application/SDP ; x=1\r\nContent-Length: 22\r\n\r\n"
          "v=0\r\nm=audio 1 RTP/AVP 0",
          "v=0\r\nm=audio 1 RTP/AVP", 1, 1, "application/sdp" },
        { "INVITE sip:h SIP/2.0\r\nContent-Length: 5\r\nContent-Type: application/sdp\r\n",
          "", 1, 0, "application/sdp" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        sip_message m = msg_of(r.text);
        EXPECT_EQ(to_std(m.body), r.body);
        // Must hold before the first part is read below, so the test function stops here when the
        // count is wrong.
        ASSERT_EQ(m.body_parts.size(), r.parts);
        if (r.parts > 0) {
            // An SDP type is stored in its plain lowered form, while another type such as
            // "x/y;a=1" keeps its parameters.
            EXPECT_EQ(to_std(m.body_parts[0].content_type), r.first_type);
            // The last row has an empty body but still gets one part, whose session has no media.
            size_t media = m.body_parts[0].sdp.empty() ? 0 : m.body_parts[0].sdp[0].media.size();
            EXPECT_EQ(media, r.sdp_media);
        }
    }
}

TEST(SipMessage, ReadsMultipartBodies)
{
    // Mixes the cases a multipart body can bring: text before the first boundary, an SDP part, a
    // part with two headers, a part with no headers and text after the closing boundary.
    std::string body =
        "preamble\r\n"
        "--b1\r\n"
        "Content-Type: application/sdp\r\n\r\n"
        "v=0\r\nm=audio 1 RTP/AVP 0\r\n\r\n"
        "--b1\r\n"
        "Content-Disposition: render\r\n"
        "Content-Type: application/pidf+xml\r\n\r\n"
        "<presence/>\r\n"
        "--b1\r\n"
        "no part headers here\r\n"
        "--b1--\r\n"
        "epilogue\r\n";
    // The length is computed from the body, so the sample can be edited without counting bytes by
    // hand. The boundary is quoted in the header but not in the body.
    sip_message m = msg_of("MESSAGE sip:h SIP/2.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The text before the first boundary counts as a part of its own, while the text after the
    // closing boundary does not.
    ASSERT_EQ(m.body_parts.size(), 4u);
    EXPECT_EQ(to_std(m.body_parts[0].content_type), "");
    EXPECT_EQ(to_std(m.body_parts[0].texts[0]), "preamble\r\n");
    EXPECT_EQ(to_std(m.body_parts[1].content_type), "application/sdp");
    // An SDP part is held as a parsed session, so its content is checked through sdp and not
    // through texts.
    ASSERT_EQ(m.body_parts[1].sdp.size(), 1u);
    EXPECT_EQ(m.body_parts[1].sdp[0].media.size(), 1u);
    EXPECT_EQ(to_std(m.body_parts[2].content_type), "application/pidf+xml");
    // The line break before the next boundary stays part of the text.
    EXPECT_EQ(to_std(m.body_parts[2].texts[0]), "<presence/>\r\n");
    EXPECT_TRUE(string_is_empty(m.body_parts[2].content_disposition)); // not kept
    // With no blank line to end a header block, the whole content becomes the text.
    EXPECT_EQ(to_std(m.body_parts[3].texts[0]), "no part headers here\r\n");

    // No boundary, or one that never occurs: no parts.
    EXPECT_TRUE(msg_of("MESSAGE sip:h SIP/2.0\r\nc: multipart/mixed\r\nl: 8\r\n\r\n--a\r\n--a--")
                    .body_parts.empty());
    EXPECT_TRUE(msg_of("MESSAGE sip:h SIP/2.0\r\nc: multipart/mixed;boundary=zz\r\nl: 8\r\n\r\n"
                       "--a\r\n--a--")
                    .body_parts.empty());
    // The part's Content-Type name is matched exactly.
    sip_message lower = msg_of("MESSAGE sip:h SIP/2.0\r\nc: multipart/x;boundary=q\r\nl: 40\r\n\r\n"
                               "--q\r\ncontent-type: text/plain\r\n\r\nhi\r\n--q--");
    // Nothing stands before the first boundary here, so no leading part is made, in contrast to
    // the sample above.
    ASSERT_EQ(lower.body_parts.size(), 1u);
    EXPECT_EQ(to_std(lower.body_parts[0].content_type), "");
}

// The steps build on each other: every edit works on the list left by the one before, so moving or
// dropping one changes the expected values further down.
TEST(SipMessage, HeaderAccess)
{
    sip_message m = msg_of(invite + "");
    EXPECT_EQ(to_std(header_value(m, str_from_cstr("f"))), "\"Alice\" <sip:alice@example.com>;tag=a1");
    EXPECT_EQ(to_std(header_value(m, str_from_cstr("TO"))), "<sip:bob@example.com>");
    EXPECT_EQ(to_std(header_value(m, str_from_cstr("call-id"))), "c1@example.com");
    EXPECT_EQ(to_std(header_value(m, str_from_cstr("CSeq"))), "7 INVITE");
    EXPECT_EQ(to_std(header_value(m, str_from_cstr("c"))), "application/sdp");
    EXPECT_EQ(to_std(header_value(m, str_from_cstr("Max-Forwards"))), "70");
    // The sample has these headers, some of them as filled lists; header_value still gives empty
    // text for them, and the lists are read through header_values.
    for (const char* empty : { "Content-Length", "l", "Contact", "m", "Route", "Record-Route", "Via", "v" })
        EXPECT_EQ(to_std(header_value(m, str_from_cstr(empty))), "") << empty;
    EXPECT_EQ(to_std(header_value(m, str_from_cstr("Subject"))), "first");

    set_header(m, str_from_cstr("Diversion"), str_from_cstr("<sip:c@x>"));
    // Both old Diversion entries are gone and the new one stands at the end, after Subject.
    EXPECT_EQ(headers_text(m), "Subject:first|Diversion:<sip:c@x>|");
    add_header(m, str_from_cstr("Subject"), str_from_cstr("second"));
    // The added Subject went to the end, so the earlier one is still found first.
    EXPECT_EQ(to_std(get_header(m, "subject")), "first");
    remove_header(m, str_from_cstr("subject"), str_from_cstr("s"));
    EXPECT_EQ(headers_text(m), "Diversion:<sip:c@x>|");
    set_header_values(m, str_from_cstr("Allow"), empty_str,
                      { str_from_cstr("INVITE, ACK"), str_from_cstr("BYE") });
    // Two stored entries give three pieces, since the first is cut at its comma; the blank before
    // ACK stays.
    EXPECT_EQ(texts(header_values(m, str_from_cstr("Allow"))),
              (std::vector<std::string>{ "INVITE", " ACK", "BYE" }));
    // Records are not split, so this counts the stored entries.
    EXPECT_EQ(get_header_records(m, str_from_cstr("allow"), empty_str).size(), 2u);
    // A header added later goes in front, as the parser puts it.
    apply_header(m, str_from_cstr("Allow"), str_from_cstr("OPTIONS"));
    EXPECT_EQ(to_std(get_header(m, "Allow")), "OPTIONS");
    // A header with an empty name is not stored, as the count below confirms.
    apply_header(m, empty_str, str_from_cstr("dropped"));
    add_header_line(m, str_from_cstr("  Expires :  30 "));
    EXPECT_EQ(to_std(m.expires), "30");
    // One Diversion, the two Allow entries from the edit and the one put in front. Expires went to
    // its own field and does not count.
    EXPECT_EQ(m.extra_headers.size(), 4u);
    EXPECT_EQ(texts(get_headers(m, str_from_cstr("Allow"), empty_str, true, ',')),
              (std::vector<std::string>{ "OPTIONS", "INVITE", " ACK", "BYE" }));
}

TEST(SipMessage, MakesRequestsAndResponses)
{
    sip_message request = msg_of(invite);
    request.connection = str_from_cstr("udp:3");
    request.port_number = 12;
    request.domain = 4;
    request.websocket = true;
    // transport, trunk, authenticated and the extra header X are set so that the checks below can
    // show that a response does not take them over, while connection, port number, domain and
    // websocket must arrive.
    request.transport = 1;
    request.trunk = str_from_cstr("t1");
    request.authenticated = true;
    add_header(request, str_from_cstr("X"), str_from_cstr("y"));
    sip_message r;
    make_response(r, 200, str_from_cstr("OK"), request);
    EXPECT_FALSE(r.is_request);
    EXPECT_EQ(to_std(r.method), "SIP/2.0");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(texts(r.via), texts(request.via));
    EXPECT_EQ(r.record_route.size(), 1u);
    // These lists are filled in the request, so finding them empty shows that they were left
    // behind.
    EXPECT_TRUE(r.route.empty() && r.contact.empty() && r.extra_headers.empty());
    EXPECT_TRUE(r.body_parts.empty() && string_is_empty(r.trunk));
    EXPECT_EQ(to_std(r.connection), "udp:3");
    EXPECT_EQ(r.port_number, 12);
    EXPECT_EQ(r.domain, 4);
    EXPECT_TRUE(r.websocket);
    EXPECT_FALSE(r.authenticated);
    EXPECT_EQ(r.transport, 0);
    EXPECT_EQ(r.max_forwards, 0u);
    EXPECT_EQ(r.cseq, 7u);
    // The request's To had no tag, and making the response does not add one.
    EXPECT_EQ(to_std(name_addr_tag(r.to)), "");

    // Answering in place.
    make_response(request, 486, str_from_cstr("Busy Here"), request);
    EXPECT_EQ(request.status, 486);
    // The Via list is still there although the request was overwritten by its own response,
    // because its fields were read from a copy.
    EXPECT_EQ(request.via.size(), 2u);

    name_addr from, to;
    name_addr_from_text(from, str_from_cstr("<sip:a@h>;tag=1"));
    name_addr_from_text(to, str_from_cstr("<sip:b@h>"));
    sip_message ack;
    make_request(ack, str_from_cstr("ACK"), from, to, str_from_cstr("id"), empty_str);
    EXPECT_TRUE(ack.is_request);
    // An empty cseq_method falls back to the method itself.
    EXPECT_EQ(to_std(ack.cseq_method), "ACK");
    EXPECT_EQ(ack.cseq, 0u);
    EXPECT_EQ(ack.max_forwards, 70u);
    EXPECT_EQ(ack.port_number, -1);
    sip_message cancel;
    make_request(cancel, str_from_cstr("CANCEL"), from, to, str_from_cstr("id"), str_from_cstr("X"));
    // A given cseq_method wins over the method, as a CANCEL must name the request it cancels.
    EXPECT_EQ(to_std(cancel.cseq_method), "X");

    clear_sip_message(cancel);
    EXPECT_TRUE(string_is_empty(cancel.method) && string_is_empty(cancel.call_id));
    EXPECT_TRUE(cancel.is_request); // flags and routing stay
    EXPECT_EQ(cancel.max_forwards, 70u);
}

TEST(SipMessage, SameMessage)
{
    const std::string response =
        "SIP/2.0 183 Progress\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n"
        "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>;tag=2\r\nCall-ID: id\r\nCSeq: 5 INVITE\r\nRSeq: 1\r\n\r\n";
    // Each row replaces the first occurrence of one text in the sample response by another, so
    // exactly one property differs from the original.
    static const struct {
        const char* from;
        const char* to;
        bool same;
    } rows[] = {
        { "", "", true },
        { "RSeq: 1", "RSeq: 2", false },
        { "branch=z9hG4bKx", "branch=z9hG4bKy", false },
        { "tag=2", "tag=3", false },
        { "183 Progress", "183 Other", true },
        { "183 Progress", "180 Ringing", false },
        { "CSeq: 5", "CSeq: 6", false },
        { "Call-ID: id", "Call-ID: id2", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.to);
        std::string other = response;
        // The first row has nothing to replace and compares two separate parses of the same text.
        if (*r.from != 0)
            other.replace(other.find(r.from), strlen(r.from), r.to);
        EXPECT_EQ(same_message(msg_of(response), msg_of(other)), r.same);
    }
    const std::string request =
        "INVITE sip:b@H SIP/2.0\r\nVia: v1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n"
        "Call-ID: id\r\nCSeq: 5 INVITE\r\n\r\n";
    std::string lower_host = request;
    lower_host.replace(lower_host.find("b@H"), 3, "b@h");
    // The two URIs differ only in the case of the host, which does not count as a difference.
    EXPECT_TRUE(same_message(msg_of(request), msg_of(lower_host)));
    std::string two_vias = request;
    // The second Via line raises the count from 1 to 2, and that alone makes the requests differ.
    two_vias.insert(two_vias.find("From:"), "Via: v2\r\n");
    EXPECT_FALSE(same_message(msg_of(request), msg_of(two_vias)));
    std::string other_method = request;
    // Both names have six letters, so only the start line changes; the CSeq header still says
    // INVITE, and the method comparison has to notice the difference.
    other_method.replace(0, 6, "UPDATE");
    EXPECT_FALSE(same_message(msg_of(request), msg_of(other_method)));
    EXPECT_FALSE(same_message(msg_of(request), msg_of(response)));

    // Capturing has to start before the comparison that is expected to log.
    log_capture_all();
    std::string no_via = response;
    // Cuts from the start of the Via line up to From, which removes the whole line with its line
    // break.
    no_via.erase(no_via.find("Via:"), no_via.find("From:") - no_via.find("Via:"));
    // Even two identical texts are not the same message here, since a response without Via has no
    // branch to compare.
    EXPECT_FALSE(same_message(msg_of(no_via), msg_of(no_via)));
    EXPECT_TRUE(was_logged("Message without via!"));
}

TEST(SipMessage, CopiesAreIndependent)
{
    sip_message a = msg_of(invite);
    sip_message b;
    sip_message_copy(b, a);
    // The edits reach every depth of the copy: a URI, an address, a list and the media list inside
    // a body part. Strings share their bytes, so a change that wrote through to shared data would
    // show up in a.
    sip_uri_set_user(b.request_uri, str_from_cstr("carol"));
    name_addr_set_tag(b.to, str_from_cstr("t9"));
    b.via.push_back(str_from_cstr("SIP/2.0/UDP c"));
    b.body_parts[0].sdp[0].media.clear();
    EXPECT_EQ(to_std(sip_uri_user(a.request_uri)), "bob");
    EXPECT_EQ(to_std(name_addr_text(a.to)), "<sip:bob@example.com>");
    EXPECT_EQ(a.via.size(), 2u);
    // The sessions are held by value inside the body parts, so clearing the copy's media leaves
    // this one in place.
    EXPECT_EQ(a.body_parts[0].sdp[0].media.size(), 1u);
    // Assigning a message to itself returns that same object.
    EXPECT_EQ(&sip_message_assign(a, a), &a);
    sip_message_destroy(b);
    EXPECT_TRUE(b.via.empty() && b.body_parts.empty());

    body_part part;
    body_part_from_text(part, str_from_cstr("hello"), str_from_cstr("text/plain"));
    EXPECT_EQ(to_std(part.texts[0]), "hello");
    sdp_session s;
    sdp_session_default_init(s);
    // The part held a text before; its disappearance below shows that filling a part first resets
    // it, so a part does not end up with both texts and sessions.
    body_part_init(part, s);
    EXPECT_EQ(to_std(part.content_type), "application/sdp");
    EXPECT_TRUE(part.texts.empty());
    EXPECT_EQ(part.sdp.size(), 1u);
    // The blanks on both sides and the parameter go, and the capitals are lowered.
    EXPECT_EQ(to_std(content_type_base(str_from_cstr(" Multipart/Mixed ; boundary=x"))),
              "multipart/mixed");
    EXPECT_EQ(to_std(media_type_of(str_from_cstr("TEXT/plain"))), "text/plain");
}
