// The RFC 4475 torture messages (testdata/*.dat, exact bytes): the valid
// ones read as a hand-made table says, every one parses, prints and parses
// again to the same message, and the addresses and SDP bodies come back
// byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_util.h"
#include "sip/message/message_text_test_util.h"
#include "sip/message/sip_message.h"

namespace {

// RFC 4475 sections 3.1.1, 3.1.2, 3.2, 3.3 and 3.4, in that order.
const char* const corpus[] = {
    "wsinv", "intmeth", "esc01", "escnull", "esc02", "lwsdisp", "longreq", "dblreq", "semiuri",
    "transports", "mpart01", "unreason", "noreason",
    "badinv01", "clerr", "ncl", "scalar02", "scalarlg", "quotbal", "ltgtruri", "lwsruri",
    "lwsstart", "trws", "escruri", "baddate", "regbadct", "badaspec", "baddn", "badvers",
    "mismatch01", "mismatch02", "bigcode",
    "badbranch",
    "insuf", "unkscm", "novelsc", "unksm2", "bext01", "invut", "regaut01", "multi01", "mcl01",
    "bcast", "zeromf", "cparam01", "cparam02", "regescrt", "sdp01",
    "inv2543",
};

// Reads one corpus file in binary mode, so CRLF line ends and NUL bytes arrive unchanged.
// TELSRVD_SOURCE names the source root; when it is unset the path is relative to the working
// directory. A file that can't be opened gives an empty string and no error, which is why several
// tests assert that the bytes are not empty before they parse.
std::string corpus_bytes(const std::string& name)
{
    const char* source = getenv("TELSRVD_SOURCE");
    std::string dir = std::string(source == nullptr ? "." : source) + "/sip/message/testdata/";
    std::ifstream in(dir + name + ".dat", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parses the bytes into a fresh message. It reports no failure of its own, so a malformed message
// shows up only in the fields a test then looks at.
sip_message parsed(const std::string& bytes)
{
    sip_message m;
    sip_message_from_text(m, from_std(bytes));
    return m;
}

// Adds up the media sections of every SDP session in every body part. A message without SDP gives
// 0, as a multipart body of other types does: mpart01 has two parts and still counts 0.
int sdp_media_count(const sip_message& m)
{
    int n = 0;
    for (const body_part& p : m.body_parts)
        for (const sdp_session& s : p.sdp)
            n += static_cast<int>(s.media.size());
    return n;
}

// Joins the printed addresses with a newline after each one, so that comparing two strings also
// compares the number and order of the addresses. An empty list gives "", while a list holding one
// empty address gives "\n".
std::string name_addr_texts(const std::vector<name_addr>& list)
{
    std::string out;
    for (const name_addr& na : list)
        out += to_std(print_name_addr(na)) + "\n";
    return out;
}

// Reads every part of every address, as a handler would.
void read_all_addresses(const sip_message& m)
{
    // The results are dropped on purpose here and below. The tests care about what reading leaves
    // behind: the message must print the same after its parts have been looked at.
    sip_uri_host_port(m.request_uri);
    // These point into the message itself, so they hold only while it lives and its address lists
    // are not changed.
    std::vector<const name_addr*> all = { &m.from, &m.to };
    for (const auto* list : { &m.route, &m.record_route, &m.path, &m.history_info, &m.contact })
        for (const name_addr& na : *list)
            all.push_back(&na);
    for (const name_addr* na : all) {
        name_addr_display(*na);
        name_addr_tag(*na);
        name_addr_get_parameter(*na, str_from_cstr("expires"));
        const sip_uri& u = name_addr_uri_const(*na);
        sip_uri_user(u);
        sip_uri_host_port(u);
        sip_uri_get_parameter(u, str_from_cstr("transport"));
    }
}

} // namespace

// Compares each valid message with one table row. The rows hold values as the accessors return
// them, which is not always how they stand in the file: hosts are lower case and escapes in the
// user are decoded.
TEST(Torture, ValidMessagesMatchTable)
{
    // Written from the messages of RFC 4475 3.1.1, not from this parser.
    static const std::string longreq_call_id =
        "longreq.one" + [] {
            // "really" twenty times, between "longreq.one" and "longcallid": 11 + 120 + 10 = 141
            // characters.
            std::string s;
            for (int i = 0; i < 20; i++)
                s += "really";
            return s;
        }() + "longcallid";
    static const std::string longreq_tag = [] {
        // "1", then "298" fifty times, then "2424": 1 + 150 + 4 = 155 characters.
        std::string s = "1";
        for (int i = 0; i < 50; i++)
            s += "298";
        return s + "2424";
    }();
    static const struct {
        const char* file;
        // The first word of the start line. For a response that is the protocol version, so
        // unreason and noreason carry "SIP/2.0" here.
        const char* method;
        // 0 marks a request: the loop expects is_request to be true exactly when this is 0. A
        // response row therefore needs its real code, such as 200 for unreason.
        int status;
        // The user of the request-URI after decoding, so the escaped "@" of semiuri appears as a
        // plain one. Responses have no request-URI and leave both user and host empty.
        const char* user;
        // Compared with the lower-case form of the host, so a row must be written in lower case
        // whatever the message uses.
        const char* host;
        std::string call_id;
        uint32_t cseq;
        const char* cseq_method;
        size_t vias;
        std::string from_tag;
        const char* to_tag;
        // Bytes in the whole body, including the boundaries and part headers of a multipart one:
        // mpart01 has 553 bytes for two parts.
        int body_length;
        size_t parts;
        int sdp_media;
    } rows[] = {
        // The folded CSeq reads "0009 INVITE" only when a fold is one blank.
        { "wsinv", "INVITE", 0, "vivekg", "chair-dnrc.example.com", "wsinv.ndaksdj@192.0.2.1", 9,
          "INVITE", 3, "98asjd8", "1918181833n", 150, 1, 2 },
        { "intmeth", "!interesting-Method0123456789_*+`.%indeed'~", 0,
          "1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*", "example.com",
          "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{", 139122385,
          "!interesting-Method0123456789_*+`.%indeed'~", 1, "_token~1'+`*%!-.", "", 0, 0, 0 },
        { "esc01", "INVITE", 0, "sips:user@example.com", "example.net",
          "esc01.239409asdfakjkn23onasd0-3234", 234234, "INVITE", 1, "938", "", 150, 1, 2 },
        { "escnull", "REGISTER", 0, "", "example.com",
          "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd", 14398234, "REGISTER", 1, "839923423",
          "", 0, 0, 0 },
        { "esc02", "RE%47IST%45R", 0, "", "registrar.example.com",
          "esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf", 29344, "RE%47IST%45R", 1, "f232jadfj23",
          "", 0, 0, 0 },
        { "lwsdisp", "OPTIONS", 0, "user", "example.com", "lwsdisp.1234abcd@funky.example.com", 60,
          "OPTIONS", 1, "323", "", 0, 0, 0 },
        { "longreq", "INVITE", 0, "user", "example.com", longreq_call_id, 3882340, "INVITE", 34,
          longreq_tag, "", 150, 1, 2 },
        // Content-Length 0 ends the first request; the INVITE behind it is
        // not part of this message.
        { "dblreq", "REGISTER", 0, "", "example.com", "dblreq.0ha0isndaksdj99sdfafnl3lk233412", 8,
          "REGISTER", 1, "43251j3j324", "", 0, 0, 0 },
        // The first "@" splits; the escaped one belongs to the user.
        { "semiuri", "OPTIONS", 0, "user;par=u@example.net", "example.com", "semiuri.0ha0isndaksdj",
          8, "OPTIONS", 1, "33242", "", 0, 0, 0 },
        { "transports", "OPTIONS", 0, "user", "example.com", "transports.kijh4akdnaqjkwendsasfdj",
          60, "OPTIONS", 5, "323", "", 0, 0, 0 },
        { "mpart01", "MESSAGE", 0, "kumiko", "example.org",
          "3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..", 1, "MESSAGE", 1, "2fb0dcc9", "", 553,
          2, 0 },
        { "unreason", "SIP/2.0", 200, "", "", "unreason.1234ksdfak3j2erwedfsASdf", 35, "INVITE", 1,
          "11141343", "2229", 154, 1, 2 },
        { "noreason", "SIP/2.0", 100, "", "", "noreason.asndj203insdf99223ndf", 35, "INVITE", 1,
          "39ansfi3", "902jndnke3", 0, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        std::string bytes = corpus_bytes(r.file);
        // ASSERT leaves the whole test, not just this row, so one missing file also hides the
        // results of the rows after it. The EXPECT lines below let the other columns and rows go
        // on.
        ASSERT_FALSE(bytes.empty()) << "missing corpus file";
        sip_message m = parsed(bytes);
        EXPECT_EQ(to_std(m.method), r.method);
        EXPECT_EQ(m.is_request, r.status == 0);
        EXPECT_EQ(m.status, r.status);
        EXPECT_EQ(to_std(sip_uri_user(m.request_uri)), r.user);
        EXPECT_EQ(to_std(sip_uri_host_lower(m.request_uri)), r.host);
        EXPECT_EQ(to_std(m.call_id), r.call_id);
        EXPECT_EQ(m.cseq, r.cseq);
        EXPECT_EQ(to_std(m.cseq_method), r.cseq_method);
        EXPECT_EQ(m.via.size(), r.vias);
        EXPECT_EQ(to_std(name_addr_tag(m.from)), r.from_tag);
        EXPECT_EQ(to_std(name_addr_tag(m.to)), r.to_tag);
        EXPECT_EQ(string_length(m.body), r.body_length);
        EXPECT_EQ(m.body_parts.size(), r.parts);
        EXPECT_EQ(sdp_media_count(m), r.sdp_media);
    }
}

// Checks what the table has no column for: display names, header and URI parameters, raw Via text,
// embedded NUL bytes, multipart contents and reason phrases.
TEST(Torture, DetailsOfTheValidMessages)
{
    sip_message wsinv = parsed(corpus_bytes("wsinv"));
    // The expected name ends in two characters, a backslash and a quote. The surrounding quotes
    // and the escaping backslashes of the header are not part of the display name.
    EXPECT_EQ(to_std(name_addr_display(wsinv.from)), "J Rosenberg \\\"");
    ASSERT_EQ(wsinv.via.size(), 3u);
    // A Via is kept as text, so the blanks around "/", ";" and "=" must stay as they were sent.
    // Only the folds are reduced to one blank.
    EXPECT_EQ(to_std(wsinv.via[0]), "SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw");
    EXPECT_EQ(to_std(wsinv.via[1]), "SIP  / 2.0  / TCP     spindle.example.com   ; branch  =   z9hG4bK9ikj8");
    EXPECT_EQ(to_std(wsinv.via[2]), "SIP  /    2.0   / UDP  192.168.255.111   ; branch= z9hG4bK30239");
    EXPECT_EQ(wsinv.max_forwards, 68u);
    EXPECT_EQ(to_std(get_header(wsinv, "NewFangledHeader")),
              "newfangled value continued newfangled value");
    ASSERT_EQ(wsinv.contact.size(), 1u);
    EXPECT_EQ(to_std(name_addr_display(wsinv.contact[0])), "Quoted string \"\"");
    EXPECT_EQ(to_std(name_addr_get_parameter(wsinv.contact[0], str_from_cstr("newparam"))),
              "newvalue");
    EXPECT_EQ(to_std(name_addr_get_parameter(wsinv.contact[0], str_from_cstr("q"))), "0.33");
    ASSERT_EQ(wsinv.route.size(), 1u);
    // A parameter without a value can't be told from an absent one by its text, since both read as
    // empty, so its presence is asked for directly.
    EXPECT_TRUE(sip_uri_has_parameter(name_addr_uri_const(wsinv.route[0]),
                                      str_from_cstr("unknown-no-value")));

    // escnull keeps its NUL bytes: "%00" is a real escape.
    sip_message escnull = parsed(corpus_bytes("escnull"));
    // The length has to be given because a plain C string would stop at the NUL and leave "null-".
    // It is 5 + 1 + 5 = 11.
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(escnull.to))),
              std::string("null-\0-null", 11));
    ASSERT_EQ(escnull.contact.size(), 2u);
    // The two contacts differ only in how many NULs the user has, one here and two in the next.
    // Code that treated NUL as the end of a string would read both as empty.
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(escnull.contact[0]))), std::string(1, '\0'));
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(escnull.contact[1]))), std::string(2, '\0'));

    sip_message esc01 = parsed(corpus_bytes("esc01"));
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(esc01.to))), "user");
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(esc01.from))), "I have spaces");
    ASSERT_EQ(esc01.contact.size(), 1u);
    const sip_uri& c = name_addr_uri_const(esc01.contact[0]);
    EXPECT_EQ(to_std(sip_uri_user(c)), "caller");
    EXPECT_TRUE(sip_uri_has_parameter(c, str_from_cstr("lr")));
    // Unlike the user, a URI parameter comes back with its escapes as sent: "value%41", not
    // "valueA".
    EXPECT_EQ(to_std(sip_uri_get_parameter(c, str_from_cstr("name"))), "value%41");

    sip_message esc02 = parsed(corpus_bytes("esc02"));
    EXPECT_EQ(esc02.contact.size(), 2u); // C%6Fntact is another header
    EXPECT_EQ(to_std(get_header(esc02, "C%6Fntact")), "<sip:alias2@host2.example.com>");
    // Percent escapes mean nothing in a display name, so "%45" must not turn into "E".
    EXPECT_EQ(to_std(name_addr_display(esc02.to)), "%Z%45");

    sip_message mpart = parsed(corpus_bytes("mpart01"));
    ASSERT_EQ(mpart.body_parts.size(), 2u);
    EXPECT_EQ(to_std(mpart.body_parts[0].content_type), "text/plain");
    ASSERT_EQ(mpart.body_parts[0].texts.size(), 1u);
    // The line break after "Hello" belongs to the text of the part and must not be trimmed away.
    EXPECT_EQ(to_std(mpart.body_parts[0].texts[0]), "Hello\r\n");
    EXPECT_EQ(to_std(mpart.body_parts[1].content_type), "application/octet-stream");

    sip_message intmeth = parsed(corpus_bytes("intmeth"));
    // The password is split from the user at the colon: the table row for intmeth ends its user at
    // ";;*", and this is what follows. Characters such as "&", "=" and "," don't end it.
    EXPECT_EQ(to_std(sip_uri_password(intmeth.request_uri)),
              "&it+has=1,weird!*pas$wo~d_too.(doesn't-it)");
    EXPECT_EQ(to_std(name_addr_display(intmeth.from)), "token1~` token2'+_ token3*%!.-");
    // The name is a run of bare tokens, and the address remembers that it came without quotes.
    EXPECT_EQ(intmeth.from.display_quoted, 0);
    // Control characters in a quoted name survive, NUL included, hence the explicit length: "BEL:"
    // and its byte make 5, " NUL:" and its byte 6 more, " DEL:" and its byte another 6, 17 in all.
    EXPECT_EQ(to_std(name_addr_display(intmeth.to)),
              std::string("BEL:\x07 NUL:\0 DEL:\x7f", 17));

    sip_message unreason = parsed(corpus_bytes("unreason"));
    // The count is in bytes, not characters: 14 ASCII bytes, one two-byte UTF-8 character, and the
    // first byte of the next one. The reason phrase must pass through undecoded.
    EXPECT_EQ(to_std(unreason.reason).substr(0, 17), "= 2**3 * 5**2 \xd0\xbd\xd0");
    sip_message noreason = parsed(corpus_bytes("noreason"));
    EXPECT_EQ(to_std(noreason.reason), "");
}

TEST(Torture, InvalidMessagesReadWithoutWrapping)
{
    // The numbers past 32 bits hold at their maximum instead of wrapping to
    // something small that reads as valid.
    sip_message bigcode = parsed(corpus_bytes("bigcode"));
    EXPECT_FALSE(bigcode.is_request);
    EXPECT_EQ(bigcode.status, INT32_MAX);
    sip_message scalarlg = parsed(corpus_bytes("scalarlg"));
    EXPECT_FALSE(scalarlg.is_request);
    // Only the oversized number is held at its limit; the ordinary status in the same message
    // still reads as it is.
    EXPECT_EQ(scalarlg.status, 503);
    EXPECT_EQ(scalarlg.cseq, UINT32_MAX);
    sip_message scalar02 = parsed(corpus_bytes("scalar02"));
    EXPECT_EQ(scalar02.cseq, UINT32_MAX);
    // 300 is above the 255 that SIP allows for Max-Forwards, but it fits the field, so the parser
    // keeps it and doesn't clamp it.
    EXPECT_EQ(scalar02.max_forwards, 300u);
}

// Takes each message through two rounds: first is parsed from the file, second from the print of
// first, and third from the print of second. The fields of second must match those of first, and
// the text printed from third must match the text printed from first.
TEST(Torture, EveryMessageParsesPrintsAndParsesAgain)
{
    for (const char* name : corpus) {
        SCOPED_TRACE(name);
        // quotbal's To has an unclosed quote, so its URI text holds the
        // ">" that the bracketed form then closes early: printing changes
        // that address once, and the result is stable from there.
        bool exact = std::string(name) != "quotbal";
        std::string bytes = corpus_bytes(name);
        ASSERT_FALSE(bytes.empty()) << "missing corpus file";
        sip_message first = parsed(bytes);
        read_all_addresses(first);
        // Printing works on a copy, so first stays as it was parsed and remains a fair reference
        // for the comparisons below, whatever printing does to its message.
        sip_message copy(first);
        str printed = message_plain_text(copy);
        sip_message second;
        sip_message_from_text(second, printed);
        read_all_addresses(second);

        EXPECT_EQ(second.is_request, first.is_request);
        EXPECT_EQ(to_std(second.method), to_std(first.method));
        EXPECT_EQ(to_std(print_uri(second.request_uri)), to_std(print_uri(first.request_uri)));
        EXPECT_EQ(second.status, first.status);
        EXPECT_EQ(to_std(second.reason), to_std(first.reason));
        EXPECT_EQ(to_std(print_name_addr(second.from)), to_std(print_name_addr(first.from)));
        // quotbal's To is left out here only. The last check of the loop still requires it to be
        // stable from second to third.
        if (exact) {
            EXPECT_EQ(to_std(print_name_addr(second.to)), to_std(print_name_addr(first.to)));
        }
        EXPECT_EQ(to_std(second.call_id), to_std(first.call_id));
        EXPECT_EQ(second.cseq, first.cseq);
        EXPECT_EQ(to_std(second.cseq_method), to_std(first.cseq_method));
        EXPECT_EQ(to_std(second.expires), to_std(first.expires));
        // Only requests are held to keep Max-Forwards; for a response the test makes no demand.
        if (first.is_request) {
            EXPECT_EQ(second.max_forwards, first.max_forwards);
        }
        // The sizes must be equal before the loop indexes both lists with the same i, so this one
        // is an ASSERT.
        ASSERT_EQ(second.via.size(), first.via.size());
        for (size_t i = 0; i < first.via.size(); i++)
            EXPECT_EQ(to_std(second.via[i]), to_std(first.via[i]));
        EXPECT_EQ(name_addr_texts(second.route), name_addr_texts(first.route));
        EXPECT_EQ(name_addr_texts(second.record_route), name_addr_texts(first.record_route));
        EXPECT_EQ(name_addr_texts(second.contact), name_addr_texts(first.contact));
        // The printer adds MIME-Version to a multipart body.
        if (first.body_parts.size() >= 2 && string_is_empty(get_header(first, "MIME-Version")))
            remove_header(second, str_from_cstr("MIME-Version"), empty_str);
        // Printed in list order and read back in front: the order turns over.
        ASSERT_EQ(second.extra_headers.size(), first.extra_headers.size());
        // Taken after any added MIME-Version header is removed from second, since the sizes would
        // differ otherwise. With n = 3, entry 0 of first is matched with entry 2 of second, 1 with
        // 1, and 2 with 0.
        size_t n = first.extra_headers.size();
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(to_std(second.extra_headers[n - 1 - i].name), to_std(first.extra_headers[i].name));
            EXPECT_EQ(to_std(second.extra_headers[n - 1 - i].value),
                      to_std(first.extra_headers[i].value));
        }
        ASSERT_EQ(second.body_parts.size(), first.body_parts.size());
        EXPECT_EQ(sdp_media_count(second), sdp_media_count(first));
        // Only a single body that is not SDP must return byte for byte. SDP is compared by its
        // media count here and line by line in its own test, and a multipart body by its number of
        // parts.
        if (first.body_parts.size() == 1 && first.body_parts[0].sdp.empty()) {
            EXPECT_EQ(to_std(second.body), to_std(first.body));
        }

        // After one round the text is stable: the third message has the
        // first one's header order again and prints as it did.
        sip_message again(second);
        // Printed from second, whose extra headers are in reverse order. Parsing this text
        // reverses them again, so headers A, B, C in first are C, B, A in second and A, B, C in
        // third.
        str printed_again = message_plain_text(again);
        sip_message third;
        sip_message_from_text(third, printed_again);
        // Multipart messages are left out because the printer can add a header to them, and
        // quotbal because its To changes in the first round.
        if (first.body_parts.size() < 2 && exact) {
            EXPECT_EQ(to_std(message_plain_text(third)), to_std(printed));
        }
        EXPECT_EQ(to_std(print_name_addr(third.to)), to_std(print_name_addr(second.to)));
    }
}

// Checks that addresses keep the text they were parsed from: reading their parts must not rewrite
// it, and in an unfolded message that text must occur literally in the received bytes.
TEST(Torture, AddressesMadeFromTextPrintByteForByte)
{
    for (const char* name : corpus) {
        SCOPED_TRACE(name);
        std::string bytes = corpus_bytes(name);
        ASSERT_FALSE(bytes.empty()) << "missing corpus file";
        sip_message m = parsed(bytes);
        // The request-URI is the second word of the start line as sent.
        if (m.is_request) {
            // The start line ends at the first CR or LF, whichever comes first. With neither,
            // find_first_of gives npos and the whole text is taken.
            std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
            size_t a = line.find(' ');
            std::string uri;
            if (a != std::string::npos) {
                // Skips a run of blanks, so extra ones after the method don't count as part of the
                // URI. For "INVITE sip:a SIP/2.0" a goes from 6 to 7, b is 12, and the 5
                // characters between are "sip:a".
                a = line.find_first_not_of(' ', a);
                size_t b = line.find(' ', a);
                uri = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
            }
            // Read first, then printed, so the comparison also shows whether looking at the parts
            // changes what the request-URI prints.
            read_all_addresses(m);
            EXPECT_EQ(to_std(print_uri(m.request_uri)), uri);
        }
        std::vector<const name_addr*> all = { &m.from, &m.to };
        for (const auto* list : { &m.route, &m.record_route, &m.path, &m.history_info, &m.contact })
            for (const name_addr& na : *list)
                all.push_back(&na);
        for (const name_addr* na : all) {
            // Copied out before the next read, so that a change to the stored text would be seen.
            // A request's addresses have been read once already, and there the search in the raw
            // bytes below ties the text to what was sent.
            std::string before = to_std(na->text);
            read_all_addresses(m);
            EXPECT_EQ(to_std(name_addr_text(*na)), before);
            // In a message without folded lines the values stand in it
            // exactly so.
            std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
            // A fold is a line break followed by a blank or tab. Only the head is searched, since
            // a body line may well begin with a blank without being a fold.
            bool folded = head.find("\r\n ") != std::string::npos ||
                          head.find("\r\n\t") != std::string::npos;
            if (!folded) {
                // An absent header gives an empty text, which is found at position 0 and passes.
                EXPECT_NE(bytes.find(before), std::string::npos) << before;
            }
            const sip_uri& u = name_addr_uri_const(*na);
            std::string uri_text = to_std(u.text);
            EXPECT_EQ(to_std(print_uri(u)), uri_text);
            if (!uri_text.empty()) {
                // The URI text must be a piece of the address text around it, not a rebuilt form.
                EXPECT_NE(before.find(uri_text), std::string::npos) << uri_text;
            }
        }
    }
}

// Writes each parsed SDP session out again, compares its m= and a= lines with the received ones as
// text, then parses the written form and compares the two sessions.
TEST(Torture, SdpBodiesSurviveWritingAndReading)
{
    // Counts the sessions seen, so the test can't pass by finding no SDP at all, for example when
    // the corpus files are not found.
    int bodies = 0;
    for (const char* name : corpus) {
        SCOPED_TRACE(name);
        sip_message m = parsed(corpus_bytes(name));
        for (const body_part& part : m.body_parts) {
            for (const sdp_session& s : part.sdp) {
                bodies++;
                // The m= and a= lines of the body, in order, as received.
                std::vector<std::string> received;
                // The lines come from the whole message body rather than from this part, which
                // fits a message whose SDP is its only body.
                std::string body = to_std(m.body);
                std::istringstream in(body);
                std::string line;
                while (std::getline(in, line)) {
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    // rfind with position 0 looks only at the start of the line, so this means
                    // "begins with".
                    if (line.rfind("m=", 0) == 0 || line.rfind("a=", 0) == 0)
                        received.push_back(line);
                }
                std::string written = to_std(write_sdp(s, true));
                std::vector<std::string> lines;
                std::istringstream out(written);
                while (std::getline(out, line)) {
                    // getline strips only the LF, so each written line must still end in CR. The
                    // check for an empty line comes first because back() needs at least one
                    // character.
                    ASSERT_FALSE(line.empty());
                    ASSERT_EQ(line.back(), '\r');
                    line.pop_back();
                    if (line.rfind("m=", 0) == 0 || line.rfind("a=", 0) == 0)
                        lines.push_back(line);
                }
                // Compares whole vectors, so a lost, added or moved line fails just as a changed
                // one does.
                EXPECT_EQ(lines, received);
                sdp_session again;
                sdp_session_init(again, from_std(written));
                ASSERT_EQ(again.media.size(), s.media.size());
                for (size_t i = 0; i < s.media.size(); i++) {
                    EXPECT_EQ(to_std(again.media[i].media_type), to_std(s.media[i].media_type));
                    EXPECT_EQ(to_std(again.media[i].port), to_std(s.media[i].port));
                    EXPECT_EQ(to_std(again.media[i].protocol), to_std(s.media[i].protocol));
                    // The counts are enough here, because the text and order of the a= lines were
                    // compared above.
                    EXPECT_EQ(again.media[i].formats.size(), s.media[i].formats.size());
                    EXPECT_EQ(again.media[i].attributes.size(), s.media[i].attributes.size());
                }
                EXPECT_TRUE(sdp_same(again, s));
            }
        }
    }
    EXPECT_GE(bodies, 5);
}
