// A web client of the running daemon: 101 logs in on the login page (curl),
// opens a WebSocket with the session cookie (python3-websockets,
// tests/tools/webclient_peer.py) and sends "sip-register"; its registration
// row carries "wrtc=true" (the registrar's 200 names it). SIPp then calls
// 101 as 100: the client gets the "invitesdp" frame with the WebRTC form of
// SIPp's offer and the "candidate" frame. Closing the socket deletes the
// registration, which a second client of 101 sees as "registered":false.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "tests/webclient_test_util.h"

namespace {

// The registrar's 200s for the web client's REGISTER (Call-ID wrtc-2),
// each with the line after its CSeq when "after" is given (found by plain
// search: std::regex over a whole daemon log recurses per byte and can
// overflow the stack under AddressSanitizer).
int registered_200s(const std::string& log, const std::regex* after = nullptr)
{
    int n = 0;
    for (size_t at = log.find("SIP/2.0 200 Ok"); at != std::string::npos; at = log.find("SIP/2.0 200 Ok", at + 1)) {
        size_t id = log.find("Call-ID: wrtc-2", at);
        if (id == std::string::npos)
            break;
        size_t line = log.find('\n', id);
        if (line == std::string::npos || (log.compare(line + 1, 17, "CSeq: 1 REGISTER\r") != 0 &&
                                              log.compare(line + 1, 17, "CSeq: 1 REGISTER\n") != 0))
            continue;
        size_t next = log.find('\n', line + 1);
        if (after != nullptr && (next == std::string::npos ||
                                 !std::regex_search(log.substr(next + 1, log.find('\n', next + 1) - next - 1), *after)))
            continue;
        n++;
        at = next == std::string::npos ? log.size() : next;
        if (at >= log.size())
            break;
    }
    return n;
}

TEST(WebclientDaemon, RegisterAndReceiveACall)
{
    std::string python = python_with("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    web_daemon web("webclient");
    ASSERT_FALSE(web.dir.empty());
    set_web_password(web, 2, "webpw101");
    int sip_port = free_loopback_port(SOCK_DGRAM);
    int sipp_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_TRUE(web.start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                            { "log_sip_register", "true" },
                            { "log_sip_dialog", "true" } }))
        << web.log_text();

    std::string session = login(web, "101", "webpw101");
    ASSERT_FALSE(session.empty()) << web.log_text();

    std::string ready = web.dir + "/peer.ready";
    std::string out = web.dir + "/peer.out";
    pid_t peer = start_shell("timeout 120 " + python + " '" + source_path("tests/tools/webclient_peer.py") + "' " +
                                 std::to_string(web.http_port) + " " + session + " '" + ready + "' >'" + out + "' 2>&1",
                             web.guard);
    ASSERT_TRUE(wait_until_true([&] { return !read_file(ready).empty(); }, 60000)) << read_file(out) << web.log_text();
    EXPECT_NE(read_file(out).find("frame {\"wskeepalive\":\"true\"}"), std::string::npos);
    EXPECT_NE(read_file(out).find("\"domain-state\""), std::string::npos) << read_file(out);
    // The registrar's 200 names the contact it stored for Call-ID wrtc-2
    // (account 2 is 101); the row files are written later, at their sync.
    static const std::regex stored("^Contact: <sip:101@127\\.0\\.0\\.1:[0-9]+;transport=tls;line=[0-9a-z]{8};"
                                   "wrtc=true>;expires=");
    ASSERT_TRUE(wait_until_true([&] { return registered_200s(web.log_text(), &stored) > 0; }, 30000)) << web.log_text();

    // A second client of 101 watches the account's state.
    std::string watch_ready = web.dir + "/watch.ready";
    std::string watch_out = web.dir + "/watch.out";
    pid_t watcher = start_shell("timeout 120 " + python + " '" + source_path("tests/tools/webclient_peer.py") + "' " +
                                    std::to_string(web.http_port) + " " + session + " '" + watch_ready + "' watch >'" +
                                    watch_out + "' 2>&1",
                                web.guard);
    ASSERT_TRUE(wait_until_true([&] { return !read_file(watch_ready).empty(); }, 60000)) << read_file(watch_out);

    // 100 calls 101; the client does not ring yet (its call actions are
    // still to come), so SIPp is stopped once the frames are in.
    std::string sipp = "exec timeout 60 sipp -sf '" + source_dir() + "/tests/fixtures/sip/caller_cancels.xml' -i 127.0.0.1 "
                       "-mi 127.0.0.1 -p " + std::to_string(sipp_port) + " -m 1 -timeout 30s -timeout_error -nostdin "
                       "-trace_err -error_file '" + web.dir + "/sipp.err' 127.0.0.1:" + std::to_string(sip_port) +
                       " >'" + web.dir + "/sipp.out' 2>&1";
    pid_t caller = start_shell(sipp, web.guard);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(peer, status, 90000)) << read_file(out);
    web.guard.reaped(peer);
    std::string frames = read_file(out);
    EXPECT_NE(frames.find("\ndone"), std::string::npos) << frames << web.log_text();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(frames, m, std::regex("frame (\\{\"invitesdp\".*)"))) << frames;
    std::string invite = m[1];
    EXPECT_TRUE(invite.find("UDP/TLS/RTP/SAVPF") != std::string::npos || invite.find("\"proxymode\":\"true\"") != std::string::npos)
        << invite;
    EXPECT_NE(invite.find("\"from-user\":\"100\""), std::string::npos) << invite;
    EXPECT_NE(invite.find("a=fingerprint:sha-256 "), std::string::npos) << invite;
    EXPECT_NE(frames.find("frame {\"candidate\":\"a=candidate:3410491555 1 udp 2113937161 "), std::string::npos) << frames;

    // The socket closed: the registration went, and 101 shows unregistered.
    ASSERT_TRUE(wait_for_exit(watcher, status, 90000)) << read_file(watch_out);
    web.guard.reaped(watcher);
    EXPECT_NE(read_file(watch_out).find("\nunregistered"), std::string::npos) << read_file(watch_out);
    kill(caller, SIGTERM);
    ASSERT_TRUE(wait_for_exit(caller, status, 90000));
    web.guard.reaped(caller);
    EXPECT_EQ(web.stop(), "");
}

// Two tabs of 101 and a client of 102: the chat reaches both tabs, named
// by the sender's own account whatever "src" claims; the sender gets
// nothing back, nor does the 101 of another domain.
TEST(WebclientDaemon, ChatReachesEveryTab)
{
    std::string python = python_with("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    web_daemon web("webclient_chat");
    ASSERT_FALSE(web.dir.empty());
    set_web_password(web, 2, "webpw101");
    set_web_password(web, 3, "webpw102");
    // Domain 2 has a 101 of its own (users row 101), which must hear nothing.
    auto row = [&](const std::string& table, int n, const std::string& columns) {
        std::ofstream(web.dir + "/" + table + "/" + std::to_string(n) + ".xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row>" << columns << "</row>";
        std::ofstream(web.dir + "/" + table + "/index.txt") << n + 1;
    };
    row("domains", 2, "<name>other.test</name>");
    row("domain_alias", 3, "<domain>2</domain><name>other.test</name>");
    row("users", 101, "<alias>101</alias><domain>2</domain><id>101</id><type>extensions</type>");
    row("user_alias", 101, "<display>101</display><domain>2</domain><name>101</name><type>acc</type><user>101</user>");
    row("extensions", 101, "<display_name>Other 101</display_name>");
    ASSERT_TRUE(web.start()) << web.log_text();
    std::string s101 = login(web, "101", "webpw101"), s102 = login(web, "102", "webpw102");
    ASSERT_FALSE(s101.empty() || s102.empty()) << web.log_text();
    std::string other = run("timeout 60 curl -s " + web.url("/test/session?origin=&level=3&domain=2&id=101"));
    ASSERT_EQ(other.size(), 20u) << other;
    const std::string chat = "{\"action\":\"chat\",\"dest\":\"102\",\"message\":\"hello tabs\"}";
    std::string want = "frame {\"action\":\"chat\",\"dest\":\"102\",\"message\":\"hello tabs\"}";
    pid_t tab1 = start_script(web, python, "/ws", s101, "tab1",
                              "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\ntouch " + web.dir +
                                  "/tab1.ready\nexpect \"action\":\"chat\"\n");
    pid_t tab2 = start_script(web, python, "/ws", s101, "tab2",
                              "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\ntouch " + web.dir +
                                  "/tab2.ready\nexpect \"action\":\"chat\"\n");
    pid_t sender = start_script(web, python, "/ws", s102, "sender",
                                "wait " + web.dir + "/tab1.ready\nwait " + web.dir + "/tab2.ready\nwait " + web.dir +
                                    "/other.ready\n"
                                "send {\"action\":\"chat\",\"src\":\"199\",\"dest\":\"101\",\"message\":\"hello tabs\"}\n"
                                "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\nabsent \"action\":\"chat\"\n");
    (void)chat;
    pid_t stranger = start_script(web, python, "/ws", other, "other",
                                  "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\ntouch " + web.dir +
                                      "/other.ready\nwait " + web.dir + "/chat.seen\n"
                                      "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\nabsent \"action\":\"chat\"\n");
    std::string out1 = finish(web, tab1, "tab1"), out2 = finish(web, tab2, "tab2"), out3 = finish(web, sender, "sender");
    std::ofstream(web.dir + "/chat.seen") << "ok\n";
    std::string out4 = finish(web, stranger, "other");
    EXPECT_NE(out4.find("\ndone"), std::string::npos) << out4;
    EXPECT_NE(out1.find(want + "\ndone"), std::string::npos) << out1 << web.log_text();
    EXPECT_NE(out2.find(want + "\ndone"), std::string::npos) << out2;
    EXPECT_NE(out3.find("\ndone"), std::string::npos) << out3;
    EXPECT_EQ(web.stop(), "");
}

// A call-button visitor of trunk 1 (domain 1, destination 102): only the
// lower-case line key of the trunk's uuid, in the trunk's own domain,
// reaches SIPp as 102, and a second offer on the socket is refused.
TEST(WebclientDaemon, CallButtonVisitor)
{
    std::string python = python_with("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    web_daemon web("webclient_button");
    ASSERT_FALSE(web.dir.empty());
    const std::string uuid = "0f4c6a2e-9b7d-4e1a-8c3f-5d2b7a9e6c10";
    std::string key = run("printf %s '" + uuid + "' | md5sum | cut -c1-8 | tr -d '\\n'");
    ASSERT_EQ(key.size(), 8u);
    std::string upper = key;
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(run_ok("mkdir -p '" + web.dir + "/trunks'"));
    std::ofstream(web.dir + "/trunks/1.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain>"
                                                "<name>Web button</name><type>wrtc</type><uuid>" << uuid
                                             << "</uuid><wrtc_dest_number>102</wrtc_dest_number></row>";
    std::ofstream(web.dir + "/trunks/index.txt") << "2";
    int sip_port = free_loopback_port(SOCK_DGRAM);
    int phone_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_TRUE(web.start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                            { "allow_wrtc_trunk", "true" },
                            { "log_sip_dialog", "true" } }))
        << web.log_text();
    // SIPp registers as 102, then takes the call and turns it down.
    std::ofstream(web.dir + "/phone.csv") << "SEQUENTIAL\n102;localhost;\n";
    std::string sipp_base = "timeout 90 sipp -inf '" + web.dir + "/phone.csv' -au 102 -ap '" + sip_password("102") +
                            "' -i 127.0.0.1 -mi 127.0.0.1 -p " +
                            std::to_string(phone_port) + " -m 1 -timeout 60s -timeout_error -nostdin ";
    ASSERT_TRUE(run_ok(sipp_base + "-sf '" + source_path("tests/fixtures/sip/call_register.xml") + "' 127.0.0.1:" +
                       std::to_string(sip_port) + " >'" + web.dir + "/register.out' 2>&1"))
        << read_file(web.dir + "/register.out") << web.log_text();
    pid_t phone = start_shell("exec " + sipp_base + "-sf '" + source_path("tests/fixtures/sip/button_callee.xml") +
                                  "' -trace_msg -message_file '" + web.dir + "/phone.msg' 127.0.0.1:" + std::to_string(sip_port) +
                                  " >'" + web.dir + "/phone.out' 2>&1",
                              web.guard);
    auto message = [&](const char* action, const std::string& domain, const std::string& line, const std::string& call_id,
                       const std::string& more) {
        return std::string("send {\"action\":\"") + action + "\",\"domain\":\"" + domain + "\",\"trunk\":\"1\",\"line\":\"" +
               line + "\",\"callid\":\"" + call_id + "\"" + more + "}\n";
    };
    const std::string sdp = ",\"sdp\":{\"sdp\":\"v=0\\r\\no=- 1 1 IN IP4 127.0.0.1\\r\\ns=-\\r\\nc=IN IP4 127.0.0.1\\r\\n"
                            "t=0 0\\r\\nm=audio 9 UDP/TLS/RTP/SAVPF 0\\r\\na=rtpmap:0 PCMU/8000\\r\\na=sendrecv\\r\\n\"}";
    std::string script = message("web-sdp-packet", "1", upper, "upper@button", ",\"from\":\"Upper\"" + sdp) +
                         message("web-sdp-packet", "2", key, "tenant@button", ",\"from\":\"Tenant\"" + sdp) +
                         message("web-sdp-packet", "1", key, "first@button", ",\"from\":\"Visitor\"" + sdp) +
                         message("web-sdp-packet", "1", key, "second@button", ",\"from\":\"Second\"" + sdp) +
                         "wait " + web.dir + "/phone.done\n" +
                         message("web-endcall", "1", key, "never@button", "") +
                         "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n";
    pid_t visitor = start_script(web, python, "/usr_callbutton.htm", "-", "visitor", script);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(phone, status, 120000));
    web.guard.reaped(phone);
    std::ofstream(web.dir + "/phone.done") << "ok\n";
    std::string phone_log = read_file(web.dir + "/phone.msg");
    EXPECT_EQ(status, 0) << read_file(web.dir + "/phone.out") << phone_log << web.log_text();
    EXPECT_NE(phone_log.find("From: \"Visitor\" <sip:webrtc@localhost>"), std::string::npos) << phone_log;
    for (const char* refused : { "Upper", "Tenant", "Second" })
        EXPECT_EQ(phone_log.find(std::string("\"") + refused + "\""), std::string::npos) << refused;
    std::string out = finish(web, visitor, "visitor");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_TRUE(web.logged_within("WebRTC web-sdp-packet second@button: the connection has a call already, refused"));
    EXPECT_TRUE(web.logged_within("Erase WebRTC web-endcall never@button")) << web.log_text();
    EXPECT_EQ(web.stop(), "");
}

// Headless chromium as 101 with the test page of the JSON protocol
// (tests/fixtures/webrtc-page, tests/tools/wrtc_browser.py): SIPp as 100
// calls it with PCMU and RTP, the page answers after ICE gathering and
// SIPp gets the 200; the page's BYE ends the call at SIPp. Then the page
// calls SIPp as 102, which answers; the hold re-INVITE offers
// "a=sendonly" and is answered, and the page's BYE ends the call. With media the peer
// connection must also get to "connected" with inbound RTP, and our DTLS
// end keys the call port as the server (incoming) and as the client.
void browser_calls(bool media)
{
    std::string python = python_with("selenium");
    if (python.empty() || !have("chromium") || !have("chromedriver"))
        GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
    if (!have("sipp") || !have("sox") || !have("openssl"))
        GTEST_SKIP() << "sipp, sox or openssl missing";
    web_daemon web(media ? "webclient_media" : "webclient_browser");
    ASSERT_FALSE(web.dir.empty());
    set_web_password(web, 2, "webpw101");
    // The user's pages come from "pbxaui/", an administrator's from "pbxwebai/".
    for (const char* folder : { "pbxaui", "pbxwebai" })
        ASSERT_TRUE(run_ok("mkdir -p '" + web.dir + "/" + folder + "' && cp -r '" + source_path("tests/fixtures/webrtc-page") +
                           "'/wrtc_test.htm '" + source_path("tests/fixtures/webrtc-page") + "'/js '" + web.dir + "/" +
                           folder + "/'"));
    // The DTLS certificate of WebRTC calls.
    ASSERT_TRUE(run_ok("sh '" + source_path("scripts/make-certs.sh") + "' '" + web.dir + "' >/dev/null 2>&1"));
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -e u-law '" + web.dir + "/tone.wav' synth 60 sine 440 2>/dev/null"));
    int sip_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_TRUE(web.start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                            { "http_content", "plain" },
                            { "log_sip_register", "true" },
                            { "log_sip_dialog", "true" } }))
        << web.log_text();
    std::string session = login(web, "101", "webpw101");
    ASSERT_FALSE(session.empty()) << web.log_text();
    auto opened = [&](const std::string& mode) {
        std::string out = read_file(web.dir + "/" + mode + ".out");
        return out.rfind("open\n", 0) == 0 || out.find("\nopen\n") != std::string::npos ||
               out.find("timeout") != std::string::npos;
    };
    auto browser = [&](const std::string& mode) {
        return start_shell("timeout 300 " + python + " '" + source_path("tests/tools/wrtc_browser.py") + "' http://127.0.0.1:" +
                               std::to_string(web.http_port) + " " + session + " " + mode + " '" + web.dir + "/" + mode +
                               ".go'" + (media ? " media" : "") + " >'" + web.dir + "/" + mode + ".out' 2>&1",
                           web.guard);
    };
    auto trace_has = [&](const std::string& name, const char* what) {
        return read_file(web.dir + "/" + name + ".msg").find(what) != std::string::npos;
    };
    const std::string media_lines = media ? "connected\npackets " : "";
    // The page's SRTP got through our end: the port keyed for the role
    // counted a first packet after its keys (an ICE leg counts nothing
    // before), and none failed its authentication.
    auto decrypted_after_keys = [&](const std::string& role) {
        std::string log = web.log_text();
        std::smatch m;
        if (!std::regex_search(log, m, std::regex("Port ([0-9]+): Set DTLS SRTP key for " + role)))
            return false;
        return log.find("Port " + m[1].str() + ": Received first RTP packet", static_cast<size_t>(m.position(0))) !=
                   std::string::npos &&
               log.find("SRTP packets with wrong MAC") == std::string::npos;
    };
    int status = 0;

    // Incoming.
    pid_t page = browser("incoming");
    ASSERT_TRUE(wait_until_true([&] { return opened("incoming"); }, 90000));
    ASSERT_EQ(read_file(web.dir + "/incoming.out").find("timeout"), std::string::npos) << read_file(web.dir + "/incoming.out");
    ASSERT_TRUE(wait_until_true([&] { return registered_200s(web.log_text()) >= 1; }, 60000)) << web.log_text();
    std::ofstream(web.dir + "/incoming.go") << "go\n";
    pid_t caller = start_shell(sipp_command(web, sip_port, "webrtc_caller.xml", "100", free_loopback_port(SOCK_DGRAM), "caller"),
                               web.guard);
    ASSERT_TRUE(wait_until_true([&] { return trace_has("caller", "ACK sip:") ||
                                        read_file(web.dir + "/incoming.out").find("timeout") != std::string::npos; },
                           150000))
        << read_file(web.dir + "/incoming.out");
    std::ofstream(web.dir + "/incoming.go.next") << "next\n";
    ASSERT_TRUE(wait_for_exit(page, status, 240000));
    web.guard.reaped(page);
    std::string out = read_file(web.dir + "/incoming.out");
    EXPECT_NE(out.find("answered\n" + media_lines), std::string::npos) << out << web.log_text();
    EXPECT_NE(out.find("next\ndone"), std::string::npos) << out;
    ASSERT_TRUE(wait_for_exit(caller, status, 150000));
    web.guard.reaped(caller);
    EXPECT_EQ(status, 0) << read_file(web.dir + "/caller.out") << read_file(web.dir + "/caller.err")
                         << read_file(web.dir + "/caller.msg");
    if (media) {
        // Our DTLS end answered the page's ClientHello: WIRE_WRTC_DTLS_OUTPUT
        // keyed the call port with profile 1 (AES_CM_128_HMAC_SHA1_80) as the
        // server.
        EXPECT_TRUE(web.logged_within("Set DTLS SRTP key for server")) << web.log_text();
        EXPECT_TRUE(web.logged_within("DTLS-SRTP keys, 60 bytes, profile 1, role server")) << web.log_text();
        std::string log = web.log_text();
        EXPECT_TRUE(decrypted_after_keys("server")) << log;
    }
    EXPECT_EQ(web.log_text().find("not supported, no keys"), std::string::npos);

    // Outgoing, to SIPp registered as 102.
    int phone_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_TRUE(run_ok(sipp_command(web, sip_port, "call_register.xml", "102", phone_port, "register")))
        << read_file(web.dir + "/register.out") << web.log_text();
    pid_t callee = start_shell(sipp_command(web, sip_port, "webrtc_callee.xml", "102", phone_port, "callee"), web.guard);
    page = browser("outgoing");
    ASSERT_TRUE(wait_until_true([&] { return opened("outgoing"); }, 90000));
    ASSERT_EQ(read_file(web.dir + "/outgoing.out").find("timeout"), std::string::npos) << read_file(web.dir + "/outgoing.out");
    ASSERT_TRUE(wait_until_true([&] { return registered_200s(web.log_text()) >= 2; }, 60000)) << web.log_text();
    std::ofstream(web.dir + "/outgoing.go") << "go\n";
    // The hold: our re-INVITE for the page offers "a=sendonly", and the
    // daemon, which keeps the hold itself, answers it.
    const std::vector<std::string> held = { "\nINVITE sip:102@localhost SIP/2.0", "CSeq: 2 INVITE", "a=sendonly",
                                            "SIP/2.0 200 Ok", "CSeq: 2 INVITE" };
    ASSERT_TRUE(wait_until_true([&] { return in_order(web.log_text(), held) ||
                                        read_file(web.dir + "/outgoing.out").find("timeout") != std::string::npos; },
                           200000))
        << read_file(web.dir + "/outgoing.out") << web.log_text();
    std::ofstream(web.dir + "/outgoing.go.next") << "next\n";
    ASSERT_TRUE(wait_for_exit(page, status, 240000));
    web.guard.reaped(page);
    out = read_file(web.dir + "/outgoing.out");
    EXPECT_NE(out.find("answer received\n" + media_lines), std::string::npos) << out << web.log_text();
    EXPECT_NE(out.find("next\ndone"), std::string::npos) << out << web.log_text();
    ASSERT_TRUE(wait_for_exit(callee, status, 150000));
    web.guard.reaped(callee);
    EXPECT_EQ(status, 0) << read_file(web.dir + "/callee.out") << read_file(web.dir + "/callee.err")
                         << read_file(web.dir + "/callee.msg");
    if (media) {
        // The page's answer to our check ("dtlsstart") made our end the
        // DTLS client.
        EXPECT_TRUE(web.logged_within("Set DTLS SRTP key for client")) << web.log_text();
        EXPECT_TRUE(web.logged_within("DTLS-SRTP keys, 60 bytes, profile 1, role client")) << web.log_text();
        std::string log = web.log_text();
        EXPECT_TRUE(decrypted_after_keys("client")) << log;
    }
    EXPECT_EQ(web.stop(), "");
}

TEST(WebclientDaemon, BrowserCallsBothWays) { browser_calls(false); }

TEST(WebclientDaemon, BrowserMediaBothWays) { browser_calls(true); }

// A desk phone call of 101 controlled from 101's web client: "get-calls"
// names the call object, "conference" without an open room changes
// nothing, "hold-call" makes the daemon send SIPp as 101 the
// "talk" event NOTIFY asking for "hold", and "clear-call" by the owner
// ends the call on both phones.
TEST_F(WebclientCalls, HoldAndClearFromTheWeb)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int phone_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("101", phone_port));
    pid_t callee = start_shell(sipp("notify_callee.xml", "101", phone_port, "callee"), web->guard);
    pid_t client = script(session, "control",
                          "send {\"action\":\"get-calls\"}\nwait " + web->dir + "/answered\n"
                          "send {\"action\":\"get-calls\"}\ncapture \"id\":([0-9]+),\"from\":[^,]*100@\n"
                          "load " + web->dir + "/call-id\n"
                          "send {\"action\":\"conference\",\"id\":\"$2\"}\nwait " + web->dir + "/conferred\n"
                          "send {\"action\":\"hold-call\",\"id\":\"$1\"}\nwait " + web->dir + "/notified\n"
                          "send {\"action\":\"clear-call\",\"id\":\"$1\",\"connected\":\"true\"}\n"
                          "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    pid_t caller = start_shell(sipp("webrtc_caller.xml", "100", free_loopback_port(SOCK_DGRAM), "caller"), web->guard);
    auto trace_has = [&](const char* what) { return trace("callee").find(what) != std::string::npos; };
    ASSERT_TRUE(wait_until_true([&] { return trace_has("ACK sip:"); }, 90000)) << trace("callee") << web->log_text();
    // "conference" with no open room in the domain: refused and logged,
    // and no call object or leg made or lost on the way.
    std::string status_before = call_counts(*web, admin);
    EXPECT_NE(status_before.find("calls=1 legs=2"), std::string::npos) << status_before;
    std::string call_id = first_call_id(trace("callee"));
    ASSERT_FALSE(call_id.empty()) << trace("callee");
    std::ofstream(web->dir + "/call-id") << call_id;
    touch("answered");
    ASSERT_TRUE(web->logged_within("App conference: No suitable conference room found", 60000))
        << read_file(web->dir + "/control.out") << web->log_text();
    EXPECT_EQ(call_counts(*web, admin), status_before);
    touch("conferred");
    ASSERT_TRUE(wait_until_true([&] { return trace_has("NOTIFY sip:"); }, 90000))
        << read_file(web->dir + "/control.out") << web->log_text();
    touch("notified");
    EXPECT_EQ(exit_status(callee), 0) << report("callee");
    EXPECT_EQ(exit_status(caller), 0) << report("caller");
    std::string out = finish(client, "control");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_TRUE(web->logged_within("Request to delete call from "));
}

} // namespace

namespace {

// 101 talks with 100 and moves the call into the open room 700 from its
// web client ("conference"): a WebSocket of the domain watching calls gets
// one "conf-add-id" per member that joins and one "conf-remove-id" per
// member that leaves, "id" a JSON string. Each member leaves by hanging up
// after the "talk" NOTIFY of its user's "hold-call". 100's display name
// holds '"', which must come back whole from the frame's JSON.
TEST_F(WebclientCalls, ConferenceFromTheWebReportsJoinsAndDepartures)
{
    ASSERT_NO_FATAL_FAILURE(add_open_room());
    std::string ext100 = read_file(web->dir + "/extensions/1.xml");
    replace_all(ext100, "<display_name>Extension 100</display_name>", "<display_name>Ann &quot;Q&quot; Lee</display_name>");
    replace_all(ext100, "<first_name>Phone</first_name>", "");
    std::ofstream(web->dir + "/extensions/1.xml") << ext100;
    ASSERT_NO_FATAL_FAILURE(start());
    // The web login of 100 (users row 1).
    std::string session100 = test_session(*web, "level=3&domain=1&id=1");
    ASSERT_FALSE(session100.empty());
    int phone_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("101", phone_port));
    pid_t callee = start_shell(sipp("conf_member_callee.xml", "101", phone_port, "callee"), web->guard);
    pid_t caller = start_shell(sipp("conf_member_caller.xml", "100", free_loopback_port(SOCK_DGRAM), "caller"), web->guard);
    ASSERT_TRUE(wait_until_true([&] { return trace("callee").find("ACK sip:") != std::string::npos; }, 90000))
        << trace("callee") << web->log_text();
    // The Call-ID of 101's leg names the call to move.
    std::string call_id = first_call_id(trace("callee"));
    ASSERT_FALSE(call_id.empty()) << trace("callee");
    std::string left = web->dir + "/first-left";
    pid_t watcher = script(session, "conference",
                           "send {\"action\":\"get-calls\"}\n"
                           "send {\"action\":\"conference\",\"id\":\"" + call_id + "\"}\n"
                           "capture \"action\":\"conf-add-id\",\"id\":\"([0-9]+)\"\n"
                           "capture \"action\":\"conf-add-id\",\"id\":\"([0-9]+)\"\n"
                           // The second joined is 101's own leg, split off.
                           "send {\"action\":\"hold-call\",\"id\":\"$2\"}\n"
                           "count 1 conf-remove-id\ntouch " + left + "\n"
                           "count 2 conf-remove-id\n"
                           "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    pid_t other = script(session100, "member100",
                         "wait " + left + "\nsend {\"action\":\"get-calls\"}\n"
                         "capture \"calls\":\\[\\{\"id\":([0-9]+),\n"
                         "send {\"action\":\"hold-call\",\"id\":\"$1\"}\n"
                         "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    std::string out = finish(watcher, "conference");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out << web->log_text();
    std::string out100 = finish(other, "member100");
    EXPECT_NE(out100.find("\ndone"), std::string::npos) << out100;
    EXPECT_EQ(exit_status(callee), 0) << report("callee");
    EXPECT_EQ(exit_status(caller), 0) << report("caller");

    // The frames as python's json reads them: one add and one remove per
    // member, the ids strings and apart, the name intact.
    std::ofstream(web->dir + "/frames.py") << R"(import json, sys
adds, removes = [], []
for line in open(sys.argv[1]):
    if not line.startswith("frame {"):
        continue
    f = json.loads(line[6:])
    if f.get("action") == "conf-add-id":
        adds.append(f)
    elif f.get("action") == "conf-remove-id":
        removes.append(f)
ids = lambda l: sorted(f["id"] for f in l)
print("adds", len(adds), "removes", len(removes))
print("strings", all(isinstance(f["id"], str) for f in adds + removes))
print("same", ids(adds) == ids(removes) and len(set(ids(adds))) == len(adds))
print("names", all(f["from"].startswith('"Ann \\"Q\\" Lee" <sip:100@') for f in adds + removes))
)";
    std::string checked = run("python3 '" + web->dir + "/frames.py' '" + web->dir + "/conference.out'");
    EXPECT_EQ(checked, "adds 2 removes 2\nstrings True\nsame True\nnames True\n") << out;
}

} // namespace

namespace {

// "clear-call" of a ringing call of 101 (100 calls it; SIPp as 101 rings):
// another domain's administrator is refused and logged and the call rings
// on; the domain's administrator ends it at once with 600 "Administrative"
// to the caller; then, on a second call, 101 itself ends it with 486.
TEST_F(WebclientCalls, ClearCallByOwnerAndAdministrators)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string domain_admin = test_session(*web, "level=2&domain=1");
    std::string stranger = test_session(*web, "level=2&domain=2");
    ASSERT_FALSE(domain_admin.empty() || stranger.empty());
    int phone_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("101", phone_port));
    auto ringing = [&](const std::string& name) {
        return wait_until_true([&] { return trace(name).find("180 Ringing") != std::string::npos; }, 90000);
    };
    const std::string capture_call = "send {\"action\":\"get-calls\"}\ncapture \"id\":([0-9]+),\"from\":[^,]*100@\n";
    const std::string clear = "send {\"action\":\"clear-call\",\"id\":\"$1\",\"connected\":\"true\"}\n"
                              "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n";

    // The administrators.
    pid_t callee = start_shell(sipp("callee_ringing.xml", "101", phone_port, "callee1"), web->guard);
    pid_t caller = start_shell(
        sipp(caller_ending_on(600), "100", free_loopback_port(SOCK_DGRAM), "caller1", "-s 101"), web->guard);
    ASSERT_TRUE(ringing("callee1")) << trace("callee1") << web->log_text();
    pid_t admin_client =
        script(domain_admin, "admin", capture_call + "save " + web->dir + "/call-id\nwait " + web->dir + "/refused\n" + clear);
    pid_t stranger_client = script(stranger, "stranger", "load " + web->dir + "/call-id\n" + clear);
    std::string out = finish(stranger_client, "stranger");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    ASSERT_TRUE(web->logged_within("No permission to clear call from user", 60000)) << web->log_text();
    // Refused: the call still rings, no final answer yet.
    EXPECT_EQ(trace("caller1").find("SIP/2.0 600"), std::string::npos);
    touch("refused");
    out = finish(admin_client, "admin");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(caller), 0) << report("caller1") << web->log_text();
    EXPECT_NE(trace("caller1").find("SIP/2.0 600 Administrative"), std::string::npos) << trace("caller1");
    EXPECT_EQ(exit_status(callee), 0) << report("callee1");

    // The owner.
    callee = start_shell(sipp("callee_ringing.xml", "101", phone_port, "callee2"), web->guard);
    caller = start_shell(sipp(caller_ending_on(486), "100", free_loopback_port(SOCK_DGRAM), "caller2", "-s 101"),
                         web->guard);
    ASSERT_TRUE(ringing("callee2")) << trace("callee2") << web->log_text();
    pid_t owner_client = script(session, "owner", capture_call + clear);
    out = finish(owner_client, "owner");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(caller), 0) << report("caller2") << web->log_text();
    EXPECT_NE(trace("caller2").find("SIP/2.0 486 Busy Here"), std::string::npos) << trace("caller2");
    EXPECT_EQ(exit_status(callee), 0) << report("callee2");
}

} // namespace

namespace {

// 100 calls 101's desk phone, which answers; 101's web client sends the
// call on to 102 ("blind-transfer"): 101's phone gets its BYE, 102 is
// called with 100 as the caller and answers, and its hang-up ends 100's
// call.
TEST_F(WebclientCalls, BlindTransferFromTheWeb)
{
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t ul '" + web->dir + "/target.ul' synth 60 sine 660 2>/dev/null"));
    ASSERT_NO_FATAL_FAILURE(start());
    int port101 = free_loopback_port(SOCK_DGRAM), port102 = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("101", port101));
    ASSERT_NO_FATAL_FAILURE(register_phone("102", port102));
    pid_t callee = start_shell(sipp("call_uas.xml", "101", port101, "callee"), web->guard);
    pid_t target = start_shell(sipp("transfer_target.xml", "102", port102, "target"), web->guard);
    pid_t caller = start_shell(sipp("transferred_caller.xml", "100", free_loopback_port(SOCK_DGRAM), "caller", "-s 101"),
                               web->guard);
    ASSERT_TRUE(wait_until_true([&] { return trace("callee").find("ACK sip:") != std::string::npos; }, 90000))
        << trace("callee") << web->log_text();
    pid_t client = script(session, "blind",
                          "send {\"action\":\"get-calls\"}\ncapture \"id\":([0-9]+),\"from\":[^,]*100@\n"
                          "send {\"action\":\"blind-transfer\",\"id\":\"$1\",\"to\":\"102\"}\n"
                          "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    std::string out = finish(client, "blind");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(callee), 0) << report("callee") << web->log_text();
    EXPECT_EQ(exit_status(target), 0) << report("target") << web->log_text();
    std::string invite = trace("target");
    size_t from = invite.find("\nFrom: ");
    ASSERT_NE(from, std::string::npos) << invite;
    EXPECT_NE(invite.substr(from, invite.find('\n', from + 1) - from).find("100@"), std::string::npos) << invite;
    EXPECT_EQ(exit_status(caller), 0) << report("caller");
}

// 101 calls 102 and holds it, then calls 103; 101's web client joins the
// two ("att-transfer" by the Call-IDs of its legs): both of 101's calls
// get the daemon's BYE, and the one call left holds 102 and 103, so one
// "clear-call" of an administrator ends both.
TEST_F(WebclientCalls, AttendedTransferFromTheWeb)
{
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t ul '" + web->dir + "/transferee.ul' synth 60 sine 660 2>/dev/null"));
    ASSERT_NO_FATAL_FAILURE(start());
    int port102 = free_loopback_port(SOCK_DGRAM), port103 = free_loopback_port(SOCK_DGRAM);
    ASSERT_NO_FATAL_FAILURE(register_phone("102", port102));
    ASSERT_NO_FATAL_FAILURE(register_phone("103", port103));
    pid_t party102 = start_shell(sipp("transfer_transferee.xml", "102", port102, "party102"), web->guard);
    pid_t held = start_shell(sipp("held_caller.xml", "101", free_loopback_port(SOCK_DGRAM), "held"), web->guard);
    ASSERT_TRUE(wait_until_true([&] { return trace("held").find("CSeq: 3 ACK") != std::string::npos; }, 90000))
        << trace("held") << web->log_text();
    pid_t party103 = start_shell(sipp("transfer_transferee.xml", "103", port103, "party103"), web->guard);
    pid_t consult =
        start_shell(sipp("transferred_caller.xml", "101", free_loopback_port(SOCK_DGRAM), "consult", "-s 103"), web->guard);
    ASSERT_TRUE(wait_until_true([&] { return trace("consult").find("ACK sip:") != std::string::npos; }, 90000))
        << trace("consult") << web->log_text();
    std::string held_id = first_call_id(trace("held")), consult_id = first_call_id(trace("consult"));
    ASSERT_FALSE(held_id.empty() || consult_id.empty());
    pid_t client = script(session, "attended",
                          "send {\"action\":\"att-transfer\",\"id\":\"" + held_id + "\",\"id2\":\"" + consult_id +
                              "\"}\nsend {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    std::string out = finish(client, "attended");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(held), 0) << report("held") << web->log_text();
    EXPECT_EQ(exit_status(consult), 0) << report("consult") << web->log_text();
    // 102 and 103 still talk, in one call.
    EXPECT_EQ(trace("party102").find("BYE sip:"), std::string::npos) << trace("party102");
    EXPECT_EQ(trace("party103").find("BYE sip:"), std::string::npos) << trace("party103");
    pid_t clearer = script(admin, "clear",
                           "send {\"action\":\"get-calls\"}\ncapture \"calls\":\\[\\{\"id\":([0-9]+),\n"
                           "send {\"action\":\"clear-call\",\"id\":\"$1\"}\n"
                           "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    out = finish(clearer, "clear");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_EQ(exit_status(party102), 0) << report("party102") << web->log_text();
    EXPECT_EQ(exit_status(party103), 0) << report("party103") << web->log_text();
    // The call-state frame the administrator saw listed that one call.
    size_t frame = out.find("frame {\"action\":\"call-state\"");
    ASSERT_NE(frame, std::string::npos) << out;
    std::string calls = out.substr(frame, out.find('\n', frame) - frame);
    int listed = 0;
    for (size_t at = calls.find("{\"id\":"); at != std::string::npos; at = calls.find("{\"id\":", at + 1))
        listed++;
    EXPECT_EQ(listed, 1) << calls;
}

} // namespace

namespace {

// 102 invites 101 to a video room while no socket of 101 is open: the
// daemon wakes each of 101's two app installations ("fcmregs" rows) with
// one push to its token (a python3 http.server as the push service).
TEST(WebclientDaemon, VideoWakesEachAppOnce)
{
    std::string python = python_with("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    web_daemon web("webclient_video");
    ASSERT_FALSE(web.dir.empty());
    set_web_password(web, 3, "webpw102");
    ASSERT_TRUE(run_ok("mkdir -p '" + web.dir + "/fcmregs'"));
    for (int n : { 1, 2 })
        std::ofstream(web.dir + "/fcmregs/" + std::to_string(n) + ".xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><token>tok-" << n << "</token><user>2</user></row>";
    std::ofstream(web.dir + "/fcmregs/index.txt") << "3";
    int push_port = free_loopback_port(SOCK_STREAM);
    pid_t sink = start_shell("exec python3 '" + source_path("tests/tools/http_post_sink.py") + "' " +
                                 std::to_string(push_port) + " 200 >'" + web.dir + "/sink.out' 2>&1",
                             web.guard);
    ASSERT_TRUE(wait_until_true([&] { return read_file(web.dir + "/sink.out").find("ready\n") != std::string::npos; }, 30000))
        << read_file(web.dir + "/sink.out");
    ASSERT_TRUE(web.start({ { "push_url", "http://127.0.0.1:" + std::to_string(push_port) + "/fcm" } })) << web.log_text();
    std::string s102 = login(web, "102", "webpw102");
    ASSERT_FALSE(s102.empty()) << web.log_text();
    pid_t client = start_script(web, python, "/ws", s102, "video",
                                "send {\"action\":\"video\",\"src\":\"199\",\"dest\":\"101\",\"room\":\"r1\"}\n"
                                "send {\"action\":\"wskeepalive\"}\nexpect wskeepalive\n");
    std::string out = finish(web, client, "video");
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    auto pushes = [&] {
        std::string text = read_file(web.dir + "/sink.out");
        int n = 0;
        for (size_t at = text.find("\npost /fcm "); at != std::string::npos; at = text.find("\npost /fcm ", at + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(wait_until_true([&] { return pushes() >= 2; }, 60000)) << read_file(web.dir + "/sink.out") << web.log_text();
    std::string sunk = read_file(web.dir + "/sink.out");
    EXPECT_NE(sunk.find("tok-1"), std::string::npos) << sunk;
    EXPECT_NE(sunk.find("tok-2"), std::string::npos) << sunk;
    // The sender is named by its own account, whatever "src" said.
    EXPECT_NE(sunk.find("Phone Extension 102"), std::string::npos) << sunk;
    EXPECT_EQ(pushes(), 2) << sunk;
    kill(sink, SIGTERM);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(sink, status, 30000));
    web.guard.reaped(sink);
    EXPECT_EQ(web.stop(), "");
}

} // namespace
