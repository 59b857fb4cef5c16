// The printed forms of the usual messages, completed as the control side
// does (python3), received by a SIPp UAS and read back from a capture by
// tshark.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/send_packet.h"
#include "sip/transport/transport_test_util.h"

namespace {

const char* sdp_text =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\n";

// Leaves the CSeq to send_packet and uses one Call-ID and From tag throughout, which is what lets
// a CANCEL or ACK made here pick up the number and branch of the INVITE before it.
sip_message request(const char* method, const char* uri = "sip:bob@example.test")
{
    name_addr from, to;
    name_addr_from_text(from, str_from_cstr("\"Alice\" <sip:alice@example.test>;tag=ft"));
    name_addr_from_text(to, str_from_cstr("<sip:bob@example.test>"));
    sip_message m;
    make_request(m, str_from_cstr(method), from, to, str_from_cstr("forms-1"), str());
    sip_uri_from_text(m.request_uri, str_from_cstr(uri));
    add_contact(m, str_from_cstr("<sip:alice@{x-pre-adr}:{x-pre-port}>"));
    return m;
}

void add_sdp(sip_message& m)
{
    sdp_session s;
    sdp_session_init(s, str_from_cstr(sdp_text));
    body_part_init(m.body_parts.emplace_back(), s);
}

struct sent_form {
    std::string form;
    std::string branch;
    std::string cseq;
};

// Keeps the last form posted since the previous call. The branch pattern wants the 32 hex digits
// that make_branch produces, so it stays empty for the 200, whose Via carries the upstream branch
// "z9hG4bK-peer".
sent_form last_sent()
{
    sent_form out;
    for (auto& m : sip_test::take_messages())
        if (m.type == 58)
            out.form = m.form();
    std::smatch match;
    std::string text = sip_test::form_text(out.form);
    if (std::regex_search(text, match, std::regex("branch=(z9hG4bK-[0-9a-f]{32})")))
        out.branch = match[1];
    if (std::regex_search(text, match, std::regex("CSeq: ([0-9]+) ")))
        out.cseq = match[1];
    return out;
}

// The forms contain line ends of their own; written as hex, each one fits on a single line of
// forms.hex.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

TEST(SendFormPeer, SippAcceptsEveryFormAndTsharkReadsThem)
{
    if (!run_ok("command -v sipp") || !run_ok("command -v tshark") || !run_ok("command -v python3"))
        GTEST_SKIP() << "needs sipp (sip-tester), tshark and python3 (scripts/install-deps.sh)";
    sip_test::reset_all();
    // Nothing reaches this port while the forms are made: they are captured as posted messages and
    // delivered later by the Python script, once SIPp listens.
    int peer = free_loopback_port(SOCK_DGRAM);
    std::string dest = "udp 127.0.0.1 " + std::to_string(peer);
    register_call_id(str_from_cstr("forms-1"), str_from_cstr("ft"), 1);
    std::vector<sent_form> forms;

    sip_message reg = request("REGISTER", "sip:example.test");
    reg.expires = str_from_cstr("3600");
    reg.destinations = from_std(dest);
    send_packet(reg);
    forms.push_back(last_sent());

    sip_message invite = request("INVITE");
    add_sdp(invite);
    invite.destinations = from_std(dest);
    send_packet(invite);
    forms.push_back(last_sent());

    sip_message two = request("INVITE");
    add_sdp(two);
    body_part text;
    // The second body part makes this a message with two bodies; its text starts with a dot and
    // ends without a line end, so part boundaries and lengths have to be right without help from
    // the content.
    body_part_from_text(text, str_from_cstr(".leading dot\r\nsecond line"), str_from_cstr("text/plain"));
    two.body_parts.push_back(text);
    two.destinations = from_std(dest);
    send_packet(two);
    sent_form invite_form = last_sent();
    forms.push_back(invite_form);

    // Not sent itself. It supplies the Via that the 200 is routed by: rport has no value, so the
    // port comes from the sent-by part and the reply goes to the peer.
    sip_message upstream = request("INVITE");
    upstream.cseq = 77;
    upstream.via.push_back(from_std("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer) +
                                    ";branch=z9hG4bK-peer;rport"));
    sip_message ok;
    make_response(ok, 200, str_from_cstr("OK"), upstream);
    name_addr_set_tag(ok.to, str_from_cstr("tt"));
    add_record_route(ok, str_from_cstr("<sip:proxy.example.test;lr>"));
    add_contact(ok, str_from_cstr("<sip:bob@{x-pre-adr}:{x-pre-port}>"));
    add_sdp(ok);
    send_packet(ok);
    forms.push_back(last_sent());

    sip_message cancel = request("CANCEL");
    cancel.contact.clear();
    // No destinations are set, so the CANCEL depends on the INVITE still being in the pending
    // table, where cancel_lines finds its address and branch. It must therefore come after the
    // INVITE.
    cancel.invite_branch = true;
    send_packet(cancel);
    sent_form cancel_form = last_sent();
    forms.push_back(cancel_form);

    sip_message ack_failure = request("ACK");
    // Makes make_branch hash "INVITE" in place of "ACK", which puts this ACK into the INVITE's
    // transaction. The next ACK leaves the flag off and gets a branch of its own.
    ack_failure.invite_branch = true;
    ack_failure.destinations = from_std(dest);
    send_packet(ack_failure);
    sent_form ack_failure_form = last_sent();
    forms.push_back(ack_failure_form);

    sip_message ack_ok = request("ACK");
    ack_ok.destinations = from_std(dest);
    send_packet(ack_ok);
    sent_form ack_ok_form = last_sent();
    forms.push_back(ack_ok_form);

    sip_message options = request("OPTIONS");
    options.destinations = from_std(dest);
    send_packet(options);
    forms.push_back(last_sent());

    // Set this late so that the INFO alone is printed with short headers and the forms above keep
    // the long ones.
    sip_test::set_setting(SETTING_SHORT_HEADER, "true");
    sip_message info = request("INFO");
    body_part dtmf;
    body_part_from_text(dtmf, str_from_cstr("Signal=5\r\nDuration=160\r\n"),
                        str_from_cstr("application/dtmf-relay"));
    info.body_parts.push_back(dtmf);
    info.destinations = from_std(dest);
    send_packet(info);
    forms.push_back(last_sent());

    // Guards the comparisons below, since two branches that were both not found would also be
    // equal.
    EXPECT_FALSE(invite_form.branch.empty());
    EXPECT_EQ(cancel_form.branch, invite_form.branch);
    EXPECT_EQ(cancel_form.cseq, invite_form.cseq);
    EXPECT_EQ(ack_failure_form.branch, invite_form.branch);
    EXPECT_EQ(ack_failure_form.cseq, invite_form.cseq);
    EXPECT_NE(ack_ok_form.branch, invite_form.branch) << "the ACK of a 2xx is a new transaction";

    std::ofstream out("forms.hex");
    for (const sent_form& f : forms) {
        ASSERT_FALSE(f.form.empty());
        out << hex(f.form) << "\n";
    }
    out.close();

    int control = free_loopback_port(SOCK_DGRAM);
    int media = free_loopback_port(SOCK_DGRAM);
    std::string scenario = source_path("sip/transport/testdata/forms_uas.xml");
    // Output still buffered would be copied into the child by fork and could be written twice.
    fflush(nullptr);
    pid_t sipp = fork();
    ASSERT_GE(sipp, 0);
    if (sipp == 0) {
        std::string p = std::to_string(peer), cp = std::to_string(control),
                    mp = std::to_string(media);
        freopen("sipp.log", "w", stdout);
        freopen("sipp.err", "w", stderr);
        execlp("sipp", "sipp", "-sf", scenario.c_str(), "-i", "127.0.0.1", "-p", p.c_str(),
               "-cp", cp.c_str(), "-mp", mp.c_str(), "-m", "1", "-timeout", "20", "-timeout_error",
               "-nostdin", "-trace_err", "-error_file", "sipp_errors.log",
               static_cast<char*>(nullptr));
        // Reached if sipp could not be started; _exit ends the child without running the test
        // program's exit handlers.
        _exit(127);
    }
    // SIPp needs a moment to bind its port.
    for (int i = 0; i < 100; i++) {
        // The blank after the port keeps 5060 from matching 50601. After 100 tries (about 5 s) the
        // test goes on anyway and the checks below report the failure.
        if (run_ok("ss -lun | grep -q ':" + std::to_string(peer) + " '"))
            break;
        usleep(50000);
    }
    std::string sent = run_checked("python3 " + source_path("sip/transport/testdata/send_forms.py") +
                                   " forms.hex " + std::to_string(peer) + " forms.pcap");
    EXPECT_EQ(sent, std::to_string(forms.size()) + "\n") << "a form failed its check";
    int status = -1;
    // 400 waits of 50 ms are 20 s, the same span as SIPp's own -timeout. The initial status of -1
    // does not read as a normal exit, so a process still running after the loop is killed and
    // reaped below.
    for (int i = 0; i < 400; i++) {
        if (waitpid(sipp, &status, WNOHANG) == sipp)
            break;
        usleep(50000);
    }
    if (!WIFEXITED(status)) {
        kill(sipp, SIGKILL);
        waitpid(sipp, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << read_whole("sipp_errors.log") << read_whole("sipp.err");

    // tshark prints one line per SIP frame, so the line count must equal the number of forms; the
    // second run lists malformed or erroneous frames and has to print nothing.
    std::string frames = run("tshark -r forms.pcap -Y sip -T fields -e sip.Method -e sip.Status-Code");
    EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), static_cast<long>(forms.size())) << frames;
    EXPECT_EQ(run("tshark -r forms.pcap -Y '_ws.malformed || _ws.expert.severity == error'"), "");
}
