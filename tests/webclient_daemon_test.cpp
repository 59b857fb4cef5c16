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

#include "tests/web_daemon_util.h"

namespace {

std::string python_with(const std::string& module)
{
    for (const char* python : { "python3", "/usr/bin/python3" })
        if (run_ok(std::string(python) + " -c 'import " + module + "' 2>/dev/null"))
            return python;
    return "";
}

std::string header_line(const std::string& reply, const std::string& name)
{
    size_t at = reply.find("\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return reply.substr(at, reply.find_first_of("\r\n", at) - at);
}

// Polls until the condition holds or the time is up.
bool wait_until(const std::function<bool()>& ok, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (ok())
            return true;
        poll(nullptr, 0, 20);
    }
    return ok();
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
    std::string ext = read_file(web.dir + "/extensions/2.xml");
    ext.replace(ext.find("</row>"), 6, "<web_pass>webpw101</web_pass></row>");
    std::ofstream(web.dir + "/extensions/2.xml", std::ios::binary) << ext;
    int sip_port = free_loopback_port(SOCK_DGRAM);
    int sipp_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_TRUE(web.start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                            { "log_sip_register", "true" },
                            { "log_sip_dialog", "true" } }))
        << web.log_text();

    // The login: a pending session, then the form, which gives a new id.
    std::string pending = run("timeout 60 curl -s " + web.url("/test/session?origin=&level=4"));
    ASSERT_EQ(pending.size(), 20u) << pending;
    std::string reply = run("timeout 60 curl -s -D - -H 'Cookie: session=" + pending +
                            "' --data 'login_account=101&login_password=webpw101' " + web.url("/login.htm"));
    std::string cookie = header_line(reply, "Set-Cookie");
    ASSERT_EQ(cookie.rfind("session=", 0), 0u) << reply;
    std::string session = cookie.substr(8, cookie.find(';') == std::string::npos ? std::string::npos : cookie.find(';') - 8);

    std::string ready = web.dir + "/peer.ready";
    std::string out = web.dir + "/peer.out";
    pid_t peer = start_shell("timeout 120 " + python + " '" + source_path("tests/tools/webclient_peer.py") + "' " +
                                 std::to_string(web.http_port) + " " + session + " '" + ready + "' >'" + out + "' 2>&1",
                             web.guard);
    ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); }, 60000)) << read_file(out) << web.log_text();
    EXPECT_NE(read_file(out).find("frame {\"wskeepalive\":\"true\"}"), std::string::npos);
    EXPECT_NE(read_file(out).find("\"domain-state\""), std::string::npos) << read_file(out);
    // The registrar's 200 names the contact it stored for Call-ID wrtc-2
    // (account 2 is 101); the row files are written later, at their sync.
    static const std::regex stored("SIP/2.0 200 Ok\r?\n[^]*?Call-ID: wrtc-2\r?\nCSeq: 1 REGISTER\r?\n"
                                   "Contact: <sip:101@127\\.0\\.0\\.1:[0-9]+;transport=tls;line=[0-9a-z]{8};"
                                   "wrtc=true>;expires=");
    ASSERT_TRUE(wait_until([&] { return std::regex_search(web.log_text(), stored); }, 30000)) << web.log_text();

    // A second client of 101 watches the account's state.
    std::string watch_ready = web.dir + "/watch.ready";
    std::string watch_out = web.dir + "/watch.out";
    pid_t watcher = start_shell("timeout 120 " + python + " '" + source_path("tests/tools/webclient_peer.py") + "' " +
                                    std::to_string(web.http_port) + " " + session + " '" + watch_ready + "' watch >'" +
                                    watch_out + "' 2>&1",
                                web.guard);
    ASSERT_TRUE(wait_until([&] { return !read_file(watch_ready).empty(); }, 60000)) << read_file(watch_out);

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

} // namespace
