// The README's "From nothing" walk-through on a daemon started on a working
// directory that holds only a settings file with free loopback ports (no
// domain, no account, no administrator password): its curl lines, as the
// README has them, log in with the first-start password, make domain
// a.test and extensions 100 and 101; then SIPp registers both with digest
// and 100 calls 101 with PCMA audio both ways (tshark reads it back).
// After a restart the accounts are still there, register again, and 101's
// web password passes HTTP Basic as a user.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/capture_util.h"
#include "tests/doc_lines_util.h"
#include "tests/web_daemon_util.h"

namespace {

struct phone {
    std::string user, password;
    int port;
};

class RestFromNothing : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("curl") || !have("sipp") || !have("python3"))
            GTEST_SKIP() << "curl, sipp or python3 missing";
        web = std::make_unique<web_daemon>("rest_from_nothing", "nothing");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(start()) << web->log_text();
    }
    void TearDown() override
    {
        if (web) {
            EXPECT_EQ(web->stop(), "") << web->log_text();
        }
    }
    bool start() { return web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) } }); }

    // The README's lines between its markers, pointed at this daemon and
    // this working directory.
    std::string walk_through()
    {
        return doc_shell_lines(read_file(source_path("README.md")), "from nothing: begin", "from nothing: end",
                               web->http_port, dir);
    }
    static void replace(std::string& text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    // A Python expression over the JSON text j, printed.
    std::string py(const std::string& json, const std::string& expression)
    {
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        std::string out = run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(" + expression +
                              ")' '" + dir + "/answer.json' 2>&1");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string sipp_command(const std::string& scenario, const phone& p, const std::string& options)
    {
        std::string users = dir + "/" + p.user + ".csv";
        std::ofstream(users) << "SEQUENTIAL\n" << p.user << ";a.test;" << p.password << "\n";
        return "timeout 90 sipp -sf '" + scenario + "' -inf '" + users + "' -au " + p.user + " -ap '" + p.password +
               "' -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(p.port) + " " + options +
               " -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) + " >'" + dir + "/" + p.user +
               ".out' 2>&1";
    }
    // Registers from the phone's port, retrying while the SIP port opens.
    bool registers(const phone& p)
    {
        std::string scenario = source_path("tests/fixtures/sip/call_register.xml");
        for (int i = 0; i < 40; i++)
            if (system(sipp_command(scenario, p, "-m 1 -timeout 2s").c_str()) == 0)
                return true;
        return false;
    }
    std::string curl(const std::string& args)
    {
        return run("timeout 60 curl -s " + args + " 2>&1");
    }

    std::unique_ptr<web_daemon> web;
    std::string dir;
    int sip_port = 0;
};

TEST_F(RestFromNothing, ReadmeWalkThroughToACall)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (!have("tshark") || access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tshark or sip-tester's g711a.pcap missing";
    ASSERT_EQ(read_file(dir + "/admin-password.txt").size(), 17u) << web->log_text();
    std::string script = walk_through();
    ASSERT_NE(script.find("curl"), std::string::npos) << "no walk-through in the README";
    std::ofstream(dir + "/walk.sh") << script;
    std::istringstream out(run("cd '" + dir + "' && bash -eu walk.sh 2>&1"));
    std::vector<std::string> answers;
    for (std::string line; std::getline(out, line);)
        answers.push_back(line);
    ASSERT_EQ(answers.size(), 5u) << script;
    EXPECT_EQ(answers[0].size(), 20u) << "no session id: " << answers[0];
    EXPECT_EQ(answers[1], "\"ok\"");
    EXPECT_EQ(answers[2], "{}");
    EXPECT_EQ(answers[3], "{}");
    EXPECT_EQ(py(answers[4], "sorted((a[\"name\"], a[\"usertype\"]) for a in j)"),
              "[('100', 'extensions'), ('101', 'extensions')]");

    phone caller{ "100", "Sip-100-Secret", free_loopback_port(SOCK_DGRAM) };
    phone called{ "101", "Sip-101-Secret", free_loopback_port(SOCK_DGRAM) };
    ASSERT_TRUE(registers(called)) << read_file(dir + "/101.out");
    ASSERT_TRUE(registers(caller)) << read_file(dir + "/100.out");
    phone wrong = caller;
    wrong.password = "Sip-100-Wrong";
    EXPECT_NE(system(sipp_command(source_path("tests/fixtures/sip/call_register.xml"), wrong, "-m 1 -timeout 5s")
                         .c_str()),
              0)
        << "a wrong SIP password registers";

    // The fixture's caller dials the IP address; here the domain's own name.
    std::string uac = read_file(source_path("tests/fixtures/sip/call_audio_uac.xml"));
    replace(uac, "sip:101@[remote_ip]:[remote_port]", "sip:101@[field1]");
    std::ofstream(dir + "/caller.xml") << uac;
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    process_guard guard;
    std::string pcap = dir + "/audio.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_loopback_capture("udp port " + std::to_string(caller_media) + " or udp port " +
                                           std::to_string(called_media),
                                       pcap, dir + "/tshark.err", 120, guard, tshark))
        << read_file(dir + "/tshark.err");
    pid_t uas = start_shell(sipp_command(source_path("tests/fixtures/sip/call_audio_uas.xml"), called,
                                         "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(called_media)),
                            guard);
    int calling = system(sipp_command(dir + "/caller.xml", caller, "-m 1 -timeout 60s -mp " +
                                                                       std::to_string(caller_media))
                             .c_str());
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);
    EXPECT_EQ(calling, 0) << read_file(dir + "/100.out");
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/101.out");
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    pcma_streams streams = pcma_streams_between(pcap, caller_media, called_media);
    const std::vector<std::string>& spoken = streams.spoken;
    const std::vector<std::string>& heard = streams.heard;
    const std::vector<std::string>& echoed = streams.echoed;
    const std::vector<std::string>& back = streams.back;
    // 10 ms frames: at least 5 s each way, nearly all of it arriving.
    ASSERT_GE(spoken.size(), 500u);
    EXPECT_GE(frames_arrived(spoken, heard) * 100, spoken.size() * 95);
    ASSERT_GE(echoed.size(), 500u);
    EXPECT_GE(frames_arrived(echoed, back) * 100, echoed.size() * 95);

    // A restart keeps everything the walk-through made.
    ASSERT_EQ(web->stop(), "") << web->log_text();
    ASSERT_TRUE(start()) << web->log_text();
    std::string pw = read_file(dir + "/admin-password.txt");
    pw.pop_back();
    std::string users = curl("-u 'admin:" + pw + "' " + web->url("/rest/domain/a.test/users"));
    EXPECT_EQ(py(users, "sorted(a[\"name\"] for a in j)"), "['100', '101']") << users;
    EXPECT_TRUE(registers(called)) << read_file(dir + "/101.out");
    EXPECT_TRUE(registers(caller)) << read_file(dir + "/100.out");
    std::string as_user = "-o /dev/null -w '%{http_code}' " + web->url("/rest/user/101@a.test/starcodes");
    EXPECT_EQ(curl("-u '101:Web-101-Secret' " + as_user), "200");
    EXPECT_NE(curl("-u '101:Web-101-Wrong' " + as_user), "200");
    EXPECT_NE(curl("-u '101:Sip-101-Secret' " + as_user), "200") << "the SIP password opens the web";
}

} // namespace
