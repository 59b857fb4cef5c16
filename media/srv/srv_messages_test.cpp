// The server-to-control messages against an independent reader and writer
// of the record form (tests/tools/tlv.py, python3).
#include "media/srv/srv_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/shell_test_util.h"
#include "media/srv/srv_test_util.h"
#include "runtime/log_test_util.h"

namespace {

// Both directions run the same script, so its reader and its writer can't differ from each other
// in version.
std::string tlv_tool()
{
    return source_path("tests/tools/tlv.py");
}

// A zero result means the shell found python3 and it exited cleanly. This asks about the
// interpreter alone: if the script itself can't run, the test fails instead of being skipped.
bool have_python() { return system("python3 -c 1 >/dev/null 2>&1") == 0; }

// Leaves the bytes in message.bin in the working directory, overwriting the file of an earlier
// call, and returns what the script prints. The inner braces matter: they destroy the stream, and
// so flush and close the file, before the script opens it.
std::string python_decode(const std::string& bytes)
{
    { std::ofstream("message.bin", std::ios::binary) << bytes; }
    return run("python3 " + tlv_tool() + " decode message.bin");
}

// Adds the final newline itself, so a caller passes its lines without one at the end. The file is
// closed by the inner braces before the script reads it.
std::string python_encode(const std::string& line)
{
    { std::ofstream("message.txt", std::ios::binary) << line << "\n"; }
    return run("python3 " + tlv_tool() + " encode message.txt");
}

socket_address address(const char* raw, int n, int port)
{
    socket_address a;
    a.address = str_from_bytes(raw, n);
    a.port = port;
    return a;
}

// For text without zero bytes. A literal with an embedded zero must go through str_from_bytes with
// its length, or it is cut short.
str s(const char* text) { return str_from_cstr(text); }

// Each row is one sender call and the line the reference reader must print for it. The lambdas run
// when the test reaches their row, so nothing is posted while the table is built. A new row must
// post exactly one message, and its expected text must stay on one line, since the test pairs rows
// with lines by position.
const struct {
    // Shown through SCOPED_TRACE when a check on this row fails.
    const char* name;
    std::function<void()> send;
    const char* want; // tlv.py's line: type, then code="value" in order
} golden[] = {
    {"admin email", [] { post_admin_email(7, s("email_rtp_timeout"), s("RTP timeout"), s("b"), s("INVITE x")); },
     R"(1 149="email_rtp_timeout" 43="7" 140="RTP timeout" 15="b" 12="INVITE x")"},
    {"admin email, optionals out", [] { post_admin_email(0, s("email_cpu_limit"), s("CPU Limit"), s(""), s("")); },
     R"(1 149="email_cpu_limit" 43="0" 140="CPU Limit")"},
    {"trusted address", [] { post_trusted_address(str_from_bytes("\x7f\0\0\x01", 4), 5060, 1, 30, s("Trunk a")); },
     R"(3 4="\u007f\u0000\u0000\u0001" 101="5060" 107="1" 48="30" 117="Trunk a")"},
    {"trusted address, no port", [] { post_trusted_address(str_from_bytes("\x0a\0\0\x01", 4), 0, 2, 0, s("")); },
     R"(3 4="\n\u0000\u0000\u0001" 107="2")"},
    {"client matter code", [] { post_client_matter_code(3, s("4711")); }, R"(14 19="3" 25="4711")"},
    {"dtmf", [] { post_dtmf(12, '#'); }, R"(15 19="12" 46="#")"},
    {"call terminated", [] { post_call_terminated(1023); }, R"(16 19="1023")"},
    {"play end", [] { post_play_end(4, s("a.wav b.wav")); }, R"(17 19="4" 53="a.wav b.wav")"},
    {"hangup", [] { post_hangup(5, s("timeout"), s("")); }, R"(18 19="5" 107="timeout" 117="")"},
    {"hold", [] { post_hold(6, s("sendonly")); }, R"(19 19="6" 135="sendonly")"},
    {"recording request", [] { post_recording_request(6, s("on")); }, R"(20 19="6" 135="on")"},
    {"refer", [] { post_refer(2, s("<sip:a@b>"), s("<sip:c@d>"), s("ua"), 4294967295u); },
     R"(21 36="4294967295" 19="2" 113="<sip:a@b>" 112="<sip:c@d>" 154="ua")"},
    {"leg response, all ten even when empty", [] { post_leg_response(9, 415, s(""), 3, s("INVITE"), s(""), s(""), false, s(""), s("")); },
     R"(22 19="9" 36="3" 26="415" 75="INVITE" 135="" 110="" 51="" 58="false" 170="" 15="")"},
    {"leg response", [] { post_leg_response(9, 180, s("Ringing"), 1, s("INVITE"), s("sendrecv"), s("t"), true, s("sendrecv"), s("SIP/2.0 180")); },
     R"(22 19="9" 36="1" 26="180" 75="INVITE" 135="sendrecv" 110="t" 51="Ringing" 58="true" 170="sendrecv" 15="SIP/2.0 180")"},
    {"dns answer", [] { post_dns_answer(s("x.example"), s("srv"), s(""), s("email 3")); },
     R"(24 4="x.example" 119="" 149="srv" 11="email 3")"},
    {"webrtc dtls input with zero bytes", [] { post_webrtc_dtls(str_from_bytes("\x16\0\xfe", 3), s("c1"), s("dtlsinput")); },
     R"(25 19="c1" 74="dtlsinput" 73="\u0016\u0000\u00fe")"},
    {"webrtc dtls clean", [] { post_webrtc_dtls(s(""), s("c1"), s("dtlsclean")); }, R"(25 19="c1" 74="dtlsclean" 73="")"},
    {"recording file", [] { post_recording_file(s("3"), s("fax.pdf")); }, R"(30 73="3" 53="fax.pdf")"},
    {"authorize inbound call", [] {
         // Of the optional fields this query sets p_asserted_identity alone, so the expected line
         // has 93="pai" and no field for the trunk, the preferred identity, the registration key
         // or the remote party.
         inbound_call_query q;
         q.port = 1; q.from = s("f"); q.to = s("t"); q.called_uri = s("sip:u"); q.source_key = s("udp:1.2.3.4:5");
         q.connection_key = s("udp:1"); q.p_asserted_identity = s("pai"); q.invite_text = s("INVITE");
         // The source goes out as two fields: the four raw bytes in field 4 and the port as
         // decimal text in field 101.
         q.source = address("\x01\x02\x03\x04", 4, 5060);
         post_authorize_inbound_call(q); },
     R"(31 19="1" 57="f" 144="t" 150="sip:u" 145="udp:1.2.3.4:5" 132="udp:1" 93="pai" 15="INVITE" 4="\u0001\u0002\u0003\u0004" 101="5060")"},
    {"incoming call, no privacy, no auto answer, three history entries", [] {
         incoming_call_report r;
         // contact stays empty and codec keeps its default of -1. Both are mandatory, so the line
         // still expects 34="" and 27="-1".
         r.port = 2; r.call_id = s("cid"); r.from = s("f"); r.to = s("t"); r.called_uri = s("sip:u");
         r.source_key = s("k"); r.connection_key = s("udp:1"); r.trunk = s("tr");
         // Three entries must give three separate fields 62, in the order of the vector.
         r.history_info = {s("h1"), s("h2"), s("h3")};
         post_incoming_call(r); },
     R"(32 19="2" 131="cid" 57="f" 144="t" 34="" 150="sip:u" 145="k" 132="udp:1" 27="-1" 146="tr" 62="h1" 62="h2" 62="h3")"},
    {"incoming call with privacy and auto answer", [] {
         incoming_call_report r;
         // The texts not set here show both rules at once: the Call-ID, the parties and the keys
         // go out empty, while trunk and replaces are missing from the line. The two flags appear
         // as "true" because they are set.
         r.port = 2; r.codec = 3; r.privacy_id = true; r.auto_answer = true; r.diversion = s("d");
         post_incoming_call(r); },
     R"(32 19="2" 131="" 57="" 144="" 34="" 150="" 145="" 132="" 27="3" 103="true" 5="true" 42="d")"},
    {"rest registration", [] { post_rest_registration(s("c"), s("k"), s("f"), s("t"), s("tls:4")); },
     R"(33 19="c" 57="f" 144="t" 145="k" 132="tls:4")"},
    {"instant message", [] { post_instant_message(s("f"), s("t"), s("text/plain"), s(""), s("hi"), s(""), s("m@h"), true); },
     R"(34 57="f" 144="t" 149="text/plain" 15="" 140="hi" 64="" 19="m@h" 146="true")"},
    {"proven instant message", [] { post_instant_message(s("f"), s("t"), s(""), s("b"), s(""), s("r"), s("m@h"), false); },
     R"(34 57="f" 144="t" 149="" 15="b" 140="" 64="r" 19="m@h")"},
    {"send queued messages", [] { post_send_queued_messages(s("m1")); }, R"(35 19="m1")"},
    {"registration event", [] { post_registration_event(s("r1")); }, R"(42 19="r1")"},
    {"registration request", [] {
         registration_request r;
         // event_package is left unset, as for a REGISTER, and still goes out as 49="".
         r.connection_key = s("udp:1"); r.from = s("f"); r.to = s("t"); r.call_id = s("c"); r.cseq = 7;
         // The address can be given as a C string here because none of its four bytes is zero.
         r.expires = s("3600"); r.route = s("<sip:x>"); r.source_address = s("\x01\x01\x01\x01");
         // auth_username is mandatory, so the empty value is expected as 153="". The optional
         // texts left unset, such as instance and body, don't appear.
         r.source_port = 5060; r.transport = s("udp"); r.user_agent = s("ua"); r.auth_username = s("");
         post_registration_request(r); },
     R"(43 132="udp:1" 49="" 57="f" 144="t" 19="c" 36="7" 50="3600" 34="<sip:x>" 4="\u0001\u0001\u0001\u0001" 101="5060" 145="udp" 154="ua" 153="")"},
    {"registration update", [] { post_registration_update(s("c"), 8, s("60"), s(""), s("\x01\x01\x01\x01"), 5060, s("tcp")); },
     R"(44 19="c" 36="8" 50="60" 15="" 4="\u0001\u0001\u0001\u0001" 101="5060" 145="tcp")"},
    {"leg codec", [] { post_leg_codec(3, s("PCMU/8000")); }, R"(50 19="3" 27="PCMU/8000")"},
    {"sip send text", [] { post_sip_send_text(5, 2, 40000, s("ws:3"), s("R"), s("INVITE"), true, s("Bob"), s("bob"), s("c9")); },
     R"(58 64="5" 43="2" 126="40000" 66="ws:3" 73="R" 88="INVITE" 127="true" 85="Bob" 17="bob" 19="c9")"},
    {"sip send to", [] { post_sip_send_to(5, 0, 0, address("\x01\x02\x03\x04", 4, 5061), s("tls"), s("R"), s("BYE"), s("pbx.example"), false); },
     R"(58 64="5" 4="\u0001\u0002\u0003\u0004" 101="5061" 145="tls" 73="R" 88="BYE" 128="pbx.example")"},
    {"sip send, port 1024 leaves 64 out", [] { post_sip_send(1024, 0, 0, s("trunk:3"), address("\x01\x02\x03\x04", 4, 5060), s("R"), s("OPTIONS"), false); },
     R"(58 66="trunk:3" 4="\u0001\u0002\u0003\u0004" 101="5060" 73="R" 88="OPTIONS")"},
    {"keep connection", [] { post_keep_connection(s("tcp:5"), 7200); }, R"(67 66="tcp:5" 48="7200")"},
    {"trunk status after resolution", [] { post_trunk_status(s("12"), s(""), s(""), s(""), {s("1.2.3.4"), s("5.6.7.8")}); },
     R"(80 146="12" 4="1.2.3.4" 4="5.6.7.8")"},
    {"trunk status, no addresses", [] { post_trunk_status(s("12"), s("200 OK"), s(""), s("st"), {}); },
     R"(80 146="12" 73="200 OK" 117="st")"},
    {"sip device", [] { post_sip_device(s("000413AABBCC"), s("10.0.0.1"), s("v"), s("m"), s("1")); },
     R"(82 4="000413AABBCC" 69="10.0.0.1" 160="v" 79="m" 161="1")"},
    {"leg port", [] { post_leg_port(s("c7"), s("17")); }, R"(83 87="c7" 86="17")"},
};

} // namespace

// Sends each row, joins the posted bytes into one stream and the expected lines into one text,
// then compares in both directions. Reading our bytes back shows the fields and their order are
// right; having the script write the expected lines shows the bytes match exactly. Batching keeps
// it to two script runs for the whole table.
TEST(SrvMessages, GoldenRecordsReadAndWrittenByAnIndependentCodec)
{
    if (!have_python())
        GTEST_SKIP() << "python3 missing";
    // Drops messages that earlier tests in this process left behind, or the first row would see
    // more than one.
    srv_test::take_posted();
    std::string ours;
    std::string want_lines;
    for (const auto& row : golden) {
        SCOPED_TRACE(row.name);
        row.send();
        std::vector<std::string> out = srv_test::take_posted();
        // An assertion and not an expectation, because out[0] is read next and one missing message
        // would shift each later line against its row.
        ASSERT_EQ(out.size(), 1u);
        ours += out[0];
        want_lines += std::string(row.want) + "\n";
    }
    // One run of the reference each way: its reading of our bytes, and its
    // bytes of the expected lines.
    std::istringstream read_back(python_decode(ours));
    // The stream takes its own copy of the text, so the pop_back further down doesn't disturb it.
    std::istringstream want(want_lines);
    std::string got_line, want_line;
    for (const auto& row : golden) {
        SCOPED_TRACE(row.name);
        // Both streams advance one line per row, which keeps the row name in the trace matched to
        // the line being compared.
        std::getline(read_back, got_line);
        std::getline(want, want_line);
        EXPECT_EQ(got_line, want_line);
    }
    // python_encode adds a newline, so the last one here has to go; otherwise the script would be
    // given an empty line to encode.
    want_lines.pop_back();
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two long
    // binary strings.
    EXPECT_TRUE(python_encode(want_lines) == ours) << "bytes differ from the reference writer";
}

// The count is shared by the whole process and can't be reset, so the test measures the growth
// from a starting value.
TEST(SrvMessages, SipSendsAreCountedOnce)
{
    uint64_t before = sip_send_count();
    post_sip_send_text(1, 0, 0, s("udp:1"), s("R"), s("ACK"), false, s(""), s(""), s(""));
    post_sip_send_to(1, 0, 0, address("\x01\x02\x03\x04", 4, 5060), s("udp"), s("R"), s("ACK"), s(""), false);
    post_sip_send(1, 0, 0, s("udp:1"), address("\x01\x02\x03\x04", 4, 5060), s("R"), s("ACK"), false);
    // A message of another type in between: the expected growth of 3 holds only if it leaves the
    // count alone.
    post_dtmf(1, '1');
    EXPECT_EQ(sip_send_count(), before + 3);
    srv_test::take_posted();
}

// Covers both sides of the length limit: a value that needs the third length byte is posted whole,
// and one a single byte over the limit is refused.
TEST(SrvMessages, LongFieldsUseTheWholeLengthAndOversizedOnesPostNothing)
{
    srv_test::take_posted();
    // The refusals show up in the log, so capture has to be on before the oversized calls.
    log_capture_all();
    // 70000 is above 65535, so a length kept in two bytes would come out as 4464.
    std::string body(70000, 'x');
    post_play_end(1, from_std(body));
    std::vector<std::string> out = srv_test::take_posted();
    ASSERT_EQ(out.size(), 1u);
    // Record 17 head, field 19 ("1"), then field 53's head.
    std::string field53 = out[0].substr(4 + 5, 4);
    // The head starts at offset 9: four bytes of record head, then field 19 with its four-byte
    // head and the one digit. 0x35 is code 53, and 0x011170 is 65536 + 4464 = 70000, high byte
    // first.
    EXPECT_EQ(field53, std::string("\x35\x01\x11\x70", 4));

    // 16 MiB: whichever field it is, the whole message is refused with
    // one line naming its size, and nothing goes out.
    std::string huge(16 * 1024 * 1024, 'y');
    // Read before the refused SIP message, to show that a message which isn't posted isn't counted
    // either.
    uint64_t sends = sip_send_count();
    post_play_end(1, from_std(huge));
    // The large value now sits between other fields, and in the next call in an admin email's
    // body, so the check is shown not to depend on one sender or one position.
    post_sip_send_text(1, 0, 0, s("udp:1"), from_std(huge), s("INVITE"), false, s(""), s(""), s(""));
    post_admin_email(0, s("email_cpu_limit"), s("CPU Limit"), from_std(huge), s(""));
    EXPECT_TRUE(srv_test::take_posted().empty());
    EXPECT_EQ(sip_send_count(), sends);
    // Field 19 "1" and field 53: two heads and the text.
    EXPECT_TRUE(was_logged("Message 17 (on_eof_message): 16777225 bytes do not fit a record, not sent"));
    // For this message just the start of the line is compared, so the test needn't work out a
    // total over its other fields. rfind with position 0 matches at the beginning of the line and
    // nowhere else.
    bool email_line = false;
    for (const std::string& line : logged_lines())
        email_line = email_line || line.rfind("Message 1 (soap_admin_email): ", 0) == 0;
    EXPECT_TRUE(email_line);

}
