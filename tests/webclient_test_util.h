// The web-client tests' helpers: logins, SIPp phones of the one-domain
// fixture, scripted python3-websockets clients (tests/tools/
// webclient_script.py) and the call counts of the system status; and
// WebclientCalls, the fixture of the call-control tests: a daemon on a
// copy of one-domain with a SIP port of its own and a tone file, 101's web
// login and a system administrator's session.
//
//   TEST_F(WebclientCalls, Something) {
//       ...rows written into web->dir before the start...
//       ASSERT_NO_FATAL_FAILURE(start());
//       pid_t phone = start_shell(sipp("call_uas.xml", "101", port, "callee"), web->guard);
//       pid_t client = script(session, "control", "send {...}\n");
//       EXPECT_NE(finish(client, "control").find("\ndone"), std::string::npos);
//   }
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/web_daemon_util.h"

inline std::string header_line(const std::string& reply, const std::string& name)
{
    size_t at = reply.find("\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return reply.substr(at, reply.find_first_of("\r\n", at) - at);
}

// Gives the extension a web password (its row file, before the start).
inline void set_web_password(web_daemon& web, int row, const std::string& password)
{
    std::string path = web.dir + "/extensions/" + std::to_string(row) + ".xml";
    ASSERT_TRUE(add_columns(path, "<web_pass>" + password + "</web_pass>"));
}

// The login page's session id for the account: a pending session, then
// the form, which gives a new id; "" when refused.
inline std::string login(web_daemon& web, const std::string& account, const std::string& password)
{
    std::string pending = run("timeout 60 curl -s " + web.url("/test/session?origin=&level=4"));
    if (pending.size() != 20u)
        return "";
    std::string reply = run("timeout 60 curl -s -D - -H 'Cookie: session=" + pending + "' --data 'login_account=" +
                            account + "&login_password=" + password + "' " + web.url("/login.htm"));
    std::string cookie = header_line(reply, "Set-Cookie");
    if (cookie.rfind("session=", 0) != 0)
        return "";
    size_t end = cookie.find(';');
    return cookie.substr(8, end == std::string::npos ? std::string::npos : end - 8);
}

// A session of the test route: level 0 system administrator, 2 domain
// administrator, 3 user (with "&domain=D&id=ROW"); "" when refused.
inline std::string test_session(web_daemon& web, const std::string& query)
{
    std::string id = run("timeout 60 curl -s " + web.url("/test/session?origin=&" + query));
    return id.size() == 20u ? id : "";
}

// Each text in turn, one after the other, in the log.
inline bool in_order(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& t : texts) {
        at = log.find(t, at);
        if (at == std::string::npos)
            return false;
        at += t.size();
    }
    return true;
}

// The SIP password of an extension of the one-domain fixture.
inline std::string sip_password(const std::string& extension)
{
    std::string line = run("grep '^" + extension + ";' '" + source_path("tests/fixtures/one-domain/users.csv") + "'");
    size_t last = line.rfind(';');
    std::string password = last == std::string::npos ? "" : line.substr(last + 1);
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    return password;
}

// A SIPp of the fixture's scenario as the extension from port, with the
// injection line "<extension>;localhost", its digest
// credentials, message trace <name>.msg and output <name>.out.
inline std::string sipp_command(web_daemon& web, int sip_port, const std::string& scenario, const std::string& extension,
                                int port, const std::string& name, const std::string& extra = "")
{
    // A scenario given as an absolute path is one the test wrote.
    std::string file = scenario[0] == '/' ? scenario : source_path("tests/fixtures/sip/" + scenario);
    std::ofstream(web.dir + "/" + name + ".csv") << "SEQUENTIAL\n" << extension << ";localhost\n";
    // rtp_stream names its file relative to SIPp's folder.
    return "cd '" + web.dir + "' && exec timeout 150 sipp -sf '" + file + "' " + extra + " -inf '" + web.dir + "/" + name +
           ".csv' -au " + extension + " -ap '" + sip_password(extension) + "' -i 127.0.0.1 -mi 127.0.0.1 -p " +
           std::to_string(port) + " -m 1 -timeout 140s -timeout_error -nostdin -trace_msg -message_file '" + web.dir + "/" +
           name + ".msg' -trace_err -error_file '" + web.dir + "/" + name + ".err' 127.0.0.1:" + std::to_string(sip_port) +
           " >'" + web.dir + "/" + name + ".out' 2>&1";
}

// Plays a script of webclient_script.py on a socket of the session ("-":
// none) at path; returns the peer's pid, output in out.
inline pid_t start_script(web_daemon& web, const std::string& python, const std::string& path, const std::string& session,
                          const std::string& name, const std::string& script, const std::string& agent = "WebPeer/1.0")
{
    std::string file = web.dir + "/" + name + ".script";
    std::ofstream(file, std::ios::binary) << script;
    return start_shell("timeout 150 " + python + " '" + source_path("tests/tools/webclient_script.py") + "' 'ws://127.0.0.1:" +
                           std::to_string(web.http_port) + path + "' " + session + " '" + file + "' '" + agent + "' >'" +
                           web.dir + "/" + name + ".out' 2>&1",
                       web.guard);
}

// The script's output once it ended, or "still running".
inline std::string finish(web_daemon& web, pid_t pid, const std::string& name)
{
    int status = 0;
    if (!wait_for_exit(pid, status, 150000))
        return "still running";
    web.guard.reaped(pid);
    return read_file(web.dir + "/" + name + ".out");
}

// The system status's call objects and legs, as "calls=<n> legs=<n>".
inline std::string call_counts(web_daemon& web, const std::string& admin)
{
    std::string body = run("timeout 60 curl -s -b session=" + admin + " " + web.url("/rest/system/status"));
    std::smatch calls, legs;
    if (!std::regex_search(body, calls, std::regex("\"current_calls\":\"?([0-9]+)")) ||
        !std::regex_search(body, legs, std::regex("\"current_legs\":\"?([0-9]+)")))
        return body;
    return "calls=" + calls[1].str() + " legs=" + legs[1].str();
}

// The Call-ID of the first message in a SIPp message trace.
inline std::string first_call_id(const std::string& trace)
{
    size_t at = trace.find("\nCall-ID: ");
    if (at == std::string::npos)
        return "";
    return trace.substr(at + 10, trace.find_first_of("\r\n", at + 10) - at - 10);
}

class WebclientCalls : public ::testing::Test {
protected:
    // Skips without python3-websockets, SIPp or sox; else a fresh folder
    // named after the test, 101's web password ("webpw101") and tone.wav.
    void SetUp() override
    {
        python = python_with("websockets");
        if (python.empty())
            GTEST_SKIP() << "python3-websockets missing";
        if (!have("sipp") || !have("sox"))
            GTEST_SKIP() << "sipp or sox missing";
        web = std::make_unique<web_daemon>(std::string("webclient_") +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(web->dir.empty());
        set_web_password(*web, 2, "webpw101");
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -e u-law '" + web->dir + "/tone.wav' synth 60 sine 440 2>/dev/null"));
        sip_port = free_loopback_port(SOCK_DGRAM);
    }
    void TearDown() override
    {
        if (web) {
            EXPECT_EQ(web->stop(), "");
        }
    }
    // Starts the daemon (SIP on sip_port, dialogs logged, and the
    // settings) and logs in 101 (session) and a system administrator (admin).
    void start(const std::vector<std::pair<std::string, std::string>>& settings = {})
    {
        std::vector<std::pair<std::string, std::string>> all = {
            { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) }, { "log_sip_dialog", "true" }
        };
        all.insert(all.end(), settings.begin(), settings.end());
        ASSERT_TRUE(web->start(all)) << web->log_text();
        session = login(*web, "101", "webpw101");
        ASSERT_FALSE(session.empty()) << web->log_text();
        admin = test_session(*web, "level=0");
        ASSERT_FALSE(admin.empty());
    }
    std::string sipp(const std::string& scenario, const std::string& extension, int port, const std::string& name,
                     const std::string& extra = "")
    {
        return sipp_command(*web, sip_port, scenario, extension, port, name, extra);
    }
    // Registers the extension's SIPp phone from port.
    void register_phone(const std::string& extension, int port)
    {
        ASSERT_TRUE(run_ok(sipp("call_register.xml", extension, port, "register" + extension)))
            << read_file(web->dir + "/register" + extension + ".out") << web->log_text();
    }
    pid_t script(const std::string& with_session, const std::string& name, const std::string& text,
                 const std::string& agent = "WebPeer/1.0", const std::string& path = "/ws")
    {
        return start_script(*web, python, path, with_session, name, text, agent);
    }
    std::string finish(pid_t pid, const std::string& name) { return ::finish(*web, pid, name); }
    // The SIPp's exit status once it ended (-1: it did not end in time).
    int exit_status(pid_t pid)
    {
        int status = 0;
        if (!wait_for_exit(pid, status, 150000))
            return -1;
        web->guard.reaped(pid);
        return status;
    }
    std::string trace(const std::string& name) { return read_file(web->dir + "/" + name + ".msg"); }
    // What a failed SIPp left: its output and its trace.
    std::string report(const std::string& name) { return read_file(web->dir + "/" + name + ".out") + trace(name); }
    // A caller's scenario written for the test: 100 calls -s with the
    // digest password of -ap, takes the early answers and ends on the
    // final code.
    std::string caller_ending_on(int code)
    {
        std::string scenario = read_file(source_path("tests/fixtures/sip/hunt_caller_refused.xml"));
        replace_all(scenario, " password=\"[field2 line=0]\"", "");
        replace_all(scenario, "<recv response=\"486\"/>", "<recv response=\"" + std::to_string(code) + "\"/>");
        std::string path = web->dir + "/caller_" + std::to_string(code) + ".xml";
        std::ofstream(path) << scenario;
        return path;
    }
    // Makes account row 101 the open conference room 700 of domain 1
    // (before the start).
    void add_open_room()
    {
        auto row = [&](const std::string& path, const std::string& columns) {
            std::ofstream(web->dir + "/" + path) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row>" << columns
                                                 << "</row>";
        };
        row("users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>conferences</type>");
        std::ofstream(web->dir + "/users/index.txt") << "102";
        row("user_alias/101.xml",
            "<display>700</display><domain>1</domain><name>700</name><type>acc</type><user>101</user>");
        std::ofstream(web->dir + "/user_alias/index.txt") << "102";
        ASSERT_TRUE(run_ok("mkdir -p '" + web->dir + "/conferences'"));
        row("conferences/1.xml", "<name>Room</name><type>open</type>");
        std::ofstream(web->dir + "/conferences/index.txt") << "2";
    }
    // Writes a file the scripts wait for.
    void touch(const std::string& name) { std::ofstream(web->dir + "/" + name) << "ok\n"; }

    std::string python;
    std::unique_ptr<web_daemon> web;
    int sip_port = 0;
    std::string session, admin;
};
