// The REST resources of an extension against the running daemon: call
// history over "cdre" records written relative to now, stored images and
// the web version tag (a python3 MD5 model), the fax destination check,
// page playback of a G.722 body (tests/tools/rest_user_peer.py runs those
// steps and names every broken check); and SIP over REST, where curl posts
// an INVITE as 100 and a SIPp phone registered as 101 rings, then refuses
// it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/web_daemon_util.h"

namespace {

// The paging group 300 (account 101, hoots row 1).
void add_paging_group(const std::string& dir)
{
    // The three rows form a chain: the name 300 points to user 101, and that user is of type hoots
    // with id 1, which is the number of the row written last. Renumbering one of them means
    // changing the row that refers to it.
    put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>hoots</type>");
    put_row(dir + "/user_alias/101.xml", "<display>300</display><domain>1</domain><name>300</name><type>acc</type>"
                                         "<user>101</user>");
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/hoots'"));
    put_row(dir + "/hoots/1.xml", "<name>Page</name>");
    // An index.txt holds a number one above the row just written: 2 beside hoots/1.xml, 102 beside
    // each 101.xml.
    std::ofstream(dir + "/hoots/index.txt") << "2";
    for (const char* t : { "users", "user_alias" })
        std::ofstream(dir + "/" + t + "/index.txt") << "102";
}

TEST(RestUserResources, HistoryImagesFaxAndPageChecks)
{
    // The order matters here: the rows and the peer's records are put on disk first, so that the
    // daemon finds them when it starts.
    web_daemon web("rest_user_resources");
    const std::string& dir = web.dir;
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>Rest-100-Pass</web_pass>"));
    add_paging_group(dir);
    const std::string peer = "python3 '" + source_path("tests/tools/rest_user_peer.py") + "' ";
    ASSERT_TRUE(run_ok(peer + "prepare '" + dir + "'"));
    ASSERT_TRUE(web.start({ { "pw_user", "admin" }, { "pw_pass", md5_of("Rest-Admin-Pass") } })) << web.log_text();
    // Taken once the daemon is up and before the first request, so a later difference comes from
    // the requests or the running server, not from the start. It must not be empty, or two empty
    // reads would compare equal and prove nothing.
    std::string foreign = read_file(dir + "/cdre/4.xml");
    ASSERT_FALSE(foreign.empty());

    std::string out = run("timeout 240 " + peer + "run " + std::to_string(web.http_port) +
                          " Rest-Admin-Pass Rest-100-Pass 2>&1");
    // Two checks, because output without FAIL could also come from a script that died early; the
    // summary line shows that it reached its end. Standard error is merged in, so a Python
    // traceback appears in the failure text.
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << web.log_text();
    EXPECT_NE(out.find(" failed 0\n"), std::string::npos) << out;
    EXPECT_EQ(read_file(dir + "/cdre/4.xml"), foreign) << "another account's record stays as it was";
    EXPECT_TRUE(web.logged_within("REST: Unsupported call for user fax"));
    EXPECT_TRUE(web.logged_within("REST: Unsupported call for page"));
    EXPECT_EQ(web.stop(), "");
}

// The SIP text as one JSON string, as a file for curl.
void write_json_string(const std::string& path, const std::string& text)
{
    std::string out = "\"";
    // Escapes CR, LF, the quote and the backslash only; text with other control characters would
    // not come out as valid JSON. A CR LF pair, two bytes, becomes the four characters \r\n.
    for (char ch : text) {
        if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '"' || ch == '\\')
            out += std::string("\\") + ch;
        else
            out += ch;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // curl opens it.
    std::ofstream(path, std::ios::binary) << out << "\"";
}

// auth: an Authorization line (with its CR LF) or "".
std::string invite_from(const std::string& from, const std::string& call_id = "rest-call-0",
                        const std::string& auth = "", int cseq = 1)
{
    // Built first because Content-Length needs its size in bytes.
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    // The branch carries both the Call-ID and the CSeq, so a repeat with credentials is a new
    // transaction within the same call: rest-call-1 gives z9hG4bK-rest-call-1-1, then
    // z9hG4bK-rest-call-1-2. The auth text goes in as it is; without its own CR LF it would
    // swallow the Max-Forwards header.
    return "INVITE sip:101@localhost SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-" + call_id + "-" +
           std::to_string(cseq) + "\r\n"
           "From: " + from + ";tag=rest1\r\nTo: <sip:101@localhost>\r\nCall-ID: " + call_id + "@127.0.0.1\r\n"
           "CSeq: " + std::to_string(cseq) + " INVITE\r\nContact: <sip:100@127.0.0.1:5999;transport=tcp>\r\n" + auth +
           "Max-Forwards: 70\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

TEST(RestUserSip, PostedInviteWaitsForTheFinalResponse)
{
    for (const char* tool : { "sipp", "curl" })
        if (!have(tool))
            GTEST_SKIP() << tool << " missing";
    web_daemon web("rest_user_sip");
    const std::string& dir = web.dir;
    ASSERT_FALSE(dir.empty());
    int udp_port = free_loopback_port(SOCK_DGRAM);
    int phone_port = free_loopback_port(SOCK_DGRAM);
    std::string line = users_csv_line(dir, "101");
    ASSERT_FALSE(line.empty());
    std::ofstream(dir + "/callee.csv") << "SEQUENTIAL\n" << line << "\n";
    // No mailbox: the refusal reaches the caller; the phone may ring past
    // the REST deadline.
    ASSERT_TRUE(add_columns(dir + "/extensions/2.xml", "<mb_enable>false</mb_enable><cfn_timeout>120</cfn_timeout>"));
    ASSERT_TRUE(web.start({ { "pw_user", "admin" },
                            { "pw_pass", md5_of("Rest-Admin-Pass") },
                            { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port) } }))
        << web.log_text();
    // The password is whatever follows the last semicolon of the account's line. Every run binds
    // the same phone_port, the one that gets registered, so one SIPp must have ended before the
    // next starts.
    auto sipp = [&](const std::string& scenario, const std::string& base, const std::string& options) {
        std::string out = dir + "/" + base;
        return "sipp -sf '" + scenario + "' -inf '" + dir + "/callee.csv' -au 101 -ap '" +
               line.substr(line.rfind(';') + 1) + "' -i 127.0.0.1 -p " + std::to_string(phone_port) + " -m 1 " +
               options + " -timeout_error -nostdin -trace_err -error_file '" + out + ".err' -trace_msg -message_file '" +
               out + ".msg' 127.0.0.1:" + std::to_string(udp_port) + " >'" + out + ".out' 2>&1";
    };
    // Retried because the first attempts may fail; system() waits for each run, which leaves the
    // port free for the callee below.
    bool registered = false;
    for (int i = 0; i < 20 && !registered; i++)
        registered = system(sipp(source_path("tests/fixtures/sip/call_register.xml"), "register", "-timeout 5s").c_str()) == 0;
    ASSERT_TRUE(registered) << read_file(dir + "/register.msg") << web.log_text();
    spawned callee = spawn_shell_capturing(
        sipp(source_path("tests/fixtures/sip/rest_callee_busy.xml"), "callee", "-timeout 120s"));
    ASSERT_GT(callee.pid, 0);
    web.guard.pids.push_back(callee.pid);
    web.guard.fds.push_back(callee.out_fd);

    // The -w format appends a line feed and the HTTP status to the body, so an empty refusal reads
    // "\n403" and comparing the whole string also proves that the body is empty.
    const std::string curl = "curl -s -m 90 -u admin:Rest-Admin-Pass -w '\\n%{http_code}' -X POST --data-binary @";
    const std::string sip_url = web.url("/rest/user/100@localhost/sip");
    // Another account's From and a registration are refused at once.
    write_json_string(dir + "/foreign.json", invite_from("<sip:101@localhost>"));
    EXPECT_EQ(run(curl + "'" + dir + "/foreign.json' " + sip_url), "\n403");
    write_json_string(dir + "/register.json", "REGISTER sip:localhost SIP/2.0\r\nFrom: <sip:100@localhost>;tag=1\r\n"
                                              "To: <sip:100@localhost>\r\nCall-ID: r1\r\nCSeq: 1 REGISTER\r\n\r\n");
    EXPECT_EQ(run(curl + "'" + dir + "/register.json' " + sip_url), "\n403");

    // The stack challenges the extension's INVITE as any other; the
    // application answers with the extension's SIP credentials (RFC 2617).
    std::string caller = users_csv_line(dir, "100");
    // The digest has no qop: the response is MD5(ha1:nonce:ha2). The method and URI hashed in ha2
    // must match the request line and the uri parameter of the header exactly.
    std::string ha1 = md5_of("100:localhost:" + caller.substr(caller.rfind(';') + 1));
    std::string ha2 = md5_of("INVITE:sip:101@localhost");
    auto call = [&](const std::string& call_id) {
        write_json_string(dir + "/invite.json", invite_from("<sip:100@localhost>", call_id));
        std::string challenge = run(curl + "'" + dir + "/invite.json' " + sip_url);
        std::smatch m;
        // The reply is a JSON string, so the pattern begins with a quote and expects a backslash
        // before the quote of the nonce. Escaped line ends also let ".*" run across headers, as it
        // would stop at a real line feed.
        if (!std::regex_search(challenge, m, std::regex("^\"SIP/2.0 40[17] .*nonce=\\\\\"([0-9a-f]+)")))
            return "no challenge: " + challenge;
        std::string nonce = m[1];
        std::string response = md5_of(ha1 + ":" + nonce + ":" + ha2);
        // Position 1, not 0, because the JSON quote comes first.
        std::string header = challenge.find("SIP/2.0 407") == 1 ? "Proxy-Authorization" : "Authorization";
        write_json_string(dir + "/invite.json",
                          invite_from("<sip:100@localhost>", call_id,
                                      header + ": Digest username=\"100\",realm=\"localhost\",nonce=\"" + nonce +
                                          "\",uri=\"sip:101@localhost\",response=\"" + response +
                                          "\",algorithm=MD5\r\n",
                                      2));
        return run(curl + "'" + dir + "/invite.json' " + sip_url);
    };
    std::string answer = call("rest-call-1");
    // The SIP refusal travels in the body while HTTP itself reports 200; the provisional ringing
    // must not be what was returned.
    EXPECT_EQ(answer.rfind("\"SIP/2.0 486", 0), 0u) << answer << web.log_text();
    EXPECT_EQ(answer.substr(answer.size() - 4), "\n200") << answer;
    EXPECT_EQ(answer.find("180 Ringing"), std::string::npos) << answer;
    int status = -1;
    // The callee has to be gone before the silent phone can bind the same port.
    ASSERT_TRUE(wait_for_exit(callee.pid, status, 60000)) << read_file(dir + "/callee.out");
    web.guard.reaped(callee.pid);
    EXPECT_EQ(status, 0) << read_file(dir + "/callee.out") << read_file(dir + "/callee.err")
                         << read_file(dir + "/callee.msg");

    // A phone that only rings: the request's deadline answers it.
    spawned silent = spawn_shell_capturing(
        sipp(source_path("tests/fixtures/sip/rest_callee_silent.xml"), "silent", "-timeout 200s"));
    ASSERT_GT(silent.pid, 0);
    web.guard.pids.push_back(silent.pid);
    web.guard.fds.push_back(silent.out_fd);
    // The deadline must fall within curl's own 90 s, otherwise curl would give up first and print
    // 000 as the status.
    std::string late = call("rest-call-2");
    EXPECT_EQ(late, "\n504") << late << read_file(dir + "/silent.msg") << web.log_text();

    // Asynchronous: an empty 200 at once, whatever the stack does with it.
    write_json_string(dir + "/options.json",
                      "OPTIONS sip:localhost SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-rest-9\r\n"
                      "From: <sip:100@localhost>;tag=o1\r\nTo: <sip:localhost>\r\nCall-ID: rest-options-1\r\n"
                      "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(run(curl + "'" + dir + "/options.json' " + web.url("/rest/user/100@localhost/sip?async=1")), "\n200");
    EXPECT_EQ(web.stop(), "");
}

} // namespace
