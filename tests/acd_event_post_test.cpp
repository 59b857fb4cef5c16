// Agent-group event postings as a python http.server receives them: the
// real HTTP client, the JSON and SOAP writers that web_install() puts in,
// and the reply line of an unreachable server.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "calls/feature_services.h"
#include "core/shell_test_util.h"
#include "features/acd/acd_events.h"
#include "features/acd/acd_test_util.h"
#include "net/tunnel_test_util.h"
#include "net/web_client.h"
#include "runtime/control_loop.h"
#include "runtime/socket_test_util.h"
#include "web/soap/soap_documents.h"

namespace {

using namespace acd_test;

// Each test gets a group "sales", agent 40 and one waiting call. A test writes the target address
// into the group's soap_welcome setting, calls acd_send_event() and then runs server passes until
// the posting shows up at the python peer or as a reply line in the log. The JSON and SOAP writers
// are reached through the global feature_hooks, which SetUp() fills and TearDown() puts back.
class AcdEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the two writers are replaced: TearDown() copies the whole struct back, so
        // tests that run later in this process see the former hooks.
        saved = feature_hooks;
        feature_hooks.acd_call_state_json = acd_call_state_json;
        feature_hooks.soap_acd_welcome_request = soap_acd_welcome_request;
        group = f.group("sales");
        agent = f.agent("40");
        // The call is dated 12000 ms back, which the postings report in whole seconds as duration
        // 12.
        call = f.queued_call(group, "waiting", fixture::wall_now() - 12000, "\"Jo\" <sip:201@pbx.example>");
        set(cobjs, call, cobjs_id, S("abc@host"), false, false);
    }
    void TearDown() override { feature_hooks = saved; }
    feature_services saved;
    fixture f;
    int group = 0, agent = 0, call = 0;
};

TEST_F(AcdEvents, PostsJsonAndSoapToAPythonServer)
{
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/acd/testdata/event_sink.py";
    control_loop_state loop;
    web_clients_install_source();
    // Client and daemon loop share this thread, so the loop has to be run while the test waits for
    // the peer's lines. The lambda holds loop by reference.
    sink.pump = [&loop] { run_server_pass(loop, 5); };
    int port = free_loopback_port(SOCK_STREAM);
    ASSERT_TRUE(sink.start({ "127.0.0.1", std::to_string(port) }));
    // Posting before the server listens would be refused and give the 500 of the unreachable case.
    ASSERT_NE(sink.wait_line("ready"), "");
    std::string p = std::to_string(port);

    f.setting(group, "soap_welcome", ("json://127.0.0.1:" + p + "/ev").c_str());
    acd_send_event(group, call, S("waiting"), str());
    EXPECT_EQ(sink.wait_line("post"), "post /ev application/json -");
    EXPECT_EQ(sink.wait_line(""), "keys acd,callid,from,to,duration,state,extension,agent,reason");
    EXPECT_EQ(sink.wait_line(""), "duration int 12");
    // Eight values for the nine keys, since duration was checked with its type on the line before.
    // The three empty ones at the end are extension, agent and reason.
    EXPECT_EQ(sink.wait_line(""), "values sales|abc@host|\"Jo\" <sip:201@pbx.example>|<sip:100@pbx.example>|waiting|||");

    f.setting(group, "soap_welcome", ("soap://127.0.0.1:" + p + "/soap").c_str());
    acd_send_event(group, call, S("terminated"), S("hw"));
    EXPECT_EQ(sink.wait_line("post"), "post /soap text/xml IvrInput");
    std::string soap = sink.wait_line("");
    if (soap == "zeep missing")
        GTEST_SKIP() << "python3-zeep is missing";
    EXPECT_EQ(soap, "soap ACDWelcome sales CallID=abc@host From=\"Jo\" <sip:201@pbx.example> "
                    "To=<sip:100@pbx.example> Duration=12 State=terminated Reason=hw");
    // No reason: no Reason element.
    set(cobjs, call, cobjs_ia, str_from_int(agent), false, false);
    f.setting(group, "soap_welcome", ("http://127.0.0.1:" + p + "/plain").c_str());
    // With an empty state argument the posting still says State=waiting: the "terminated" sent
    // before was not kept in the call.
    acd_send_event(group, call, str(), str());
    EXPECT_EQ(sink.wait_line("post"), "post /plain text/xml IvrInput");
    EXPECT_EQ(sink.wait_line(""), "soap ACDWelcome sales CallID=abc@host From=\"Jo\" <sip:201@pbx.example> "
                                  "To=<sip:100@pbx.example> Duration=12 State=waiting Extension=40");
    // All three replies are in before the server goes.
    for (int i = 0; i < 2000 && count_logged("ACD: Received http code 200") < 3; i++)
        run_server_pass(loop, 5);
    EXPECT_EQ(count_logged("ACD: Received http code 200"), 3);
    sink.stop();
}

// A refused connection is the client's 500 (the connection ended before a
// response); the posting leaves one reply line and the call as it was.
TEST_F(AcdEvents, UnreachableServerOnlyLogsTheCode)
{
    control_loop_state loop;
    web_clients_install_source();
    int port = free_loopback_port(SOCK_STREAM);
    f.setting(group, "soap_welcome", ("json://127.0.0.1:" + std::to_string(port) + "/ev").c_str());
    // replies() reads the whole log, so earlier lines must go first.
    clear_log();
    acd_send_event(group, call, S("waiting"), str());
    auto replies = [] {
        std::vector<std::string> out;
        for (const std::string& line : logged_lines())
            if (line.rfind("ACD: Received http code ", 0) == 0)
                out.push_back(line);
        return out;
    };
    for (int i = 0; i < 2000 && replies().empty(); i++)
        run_server_pass(loop, 5);
    // The loop above ends at the first reply line; these extra passes give a second one time to
    // appear, which the exact comparison would then catch.
    for (int i = 0; i < 20; i++)
        run_server_pass(loop, 5);
    EXPECT_EQ(replies(), std::vector<std::string>{ "ACD: Received http code 500" });
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "waiting");
}

// The https forms carry caller numbers: a server whose certificate does
// not vouch for the host gets nothing.
TEST_F(AcdEvents, HttpsPostingChecksTheCertificate)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl missing";
    // Self-signed and issued to other.example, while the posting goes to 127.0.0.1. The key has no
    // passphrase, so the server can load it unattended.
    ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other.example "
                       "-keyout sink.key -out sink.crt >/dev/null 2>&1"));
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/acd/testdata/event_sink.py";
    control_loop_state loop;
    web_clients_install_source();
    sink.pump = [&loop] { run_server_pass(loop, 5); };
    int port = free_loopback_port(SOCK_STREAM);
    ASSERT_TRUE(sink.start({ "127.0.0.1", std::to_string(port), "sink.crt", "sink.key" }));
    ASSERT_NE(sink.wait_line("ready"), "");
    f.setting(group, "soap_welcome", ("jsons:127.0.0.1:" + std::to_string(port) + "/ev").c_str());
    clear_log();
    acd_send_event(group, call, S("waiting"), str());
    std::string reply;
    for (int i = 0; i < 4000 && reply.empty(); i++) {
        run_server_pass(loop, 5);
        for (const std::string& line : logged_lines())
            if (line.rfind("ACD: Received http code ", 0) == 0)
                reply = line;
    }
    // An empty reply would also differ from the 200 line, so a posting that never finished has to
    // be ruled out separately.
    EXPECT_NE(reply, "");
    EXPECT_NE(reply, "ACD: Received http code 200");
    // The code alone does not show that nothing was sent; the peer prints a line starting with
    // "post" for a request it receives, and none may be there.
    for (const std::string& line : sink.drain())
        EXPECT_NE(line.rfind("post", 0), 0u) << line;
    sink.stop();
}

} // namespace
