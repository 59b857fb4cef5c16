// An IVR node asking its web service on the wire: the real HTTP client
// posting the SOAP IvrInput request (the writer web_install() puts in) to a
// python http.server that reads it with python3-zeep and answers as each
// test says. The call runs on call control's harness, so the client's
// time-outs fire when the test moves the virtual clock past them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/service_test_util.h"
#include "calls/feature_services.h"
#include "calls/messaging/call_events.h"
#include "features/attendant/ivrnode.h"
#include "net/tunnel_test_util.h"
#include "net/web_client.h"
#include "runtime/control_loop.h"
#include "runtime/socket_test_util.h"
#include "web/soap/soap_documents.h"

namespace {

using namespace control_test;

// Each test dials a call into the node, types digits and lets the posted request reach the sink,
// then tells the sink how to answer and pumps the loop until the effect shows. start() must come
// first, because keys(), plays() and hung_up() work on the call and leg it stored last. A request
// is read with next_request() before the sink gets its command, so the answer belongs to that
// request.
class IvrNodeWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the overwrite below, so that TearDown can put back the whole hook table for
        // other tests.
        saved = feature_hooks;
        feature_hooks.soap_ivr_input_request = soap_ivr_input_request;
        clear_table(ivrnodes);
        std::vector<int> others;
        // Fakes stand in for all call types but the IVR node, whose real handler is installed
        // next.
        for (int t = 0; t < CALL_TYPE_COUNT; t++)
            if (t != CALL_TYPE_IVRNODE)
                others.push_back(t);
        service_test::install_fake_services(others);
        ivrnode_install();
        dial_service_hooks = dial_service_defaults();
        h.add_extension("100");
        ext102 = h.add_extension("102");
        node = h.add_account("800", "ivrnodes");
        row = to_int(get(users, node, users_id));
        web_clients_install_source();
        sink.interpreter = "/usr/bin/python3";
        sink.script = "features/attendant/testdata/ivr_sink.py";
        // The client and the test share one thread, so waiting for a sink line has to keep the
        // server loop turning.
        sink.pump = [this] { run_server_pass(loop, 5); };
        int port = free_loopback_port(SOCK_STREAM);
        ASSERT_TRUE(sink.start({ "127.0.0.1", std::to_string(port) }));
        ASSERT_NE(sink.wait_line("ready"), "");
        put(ivrnodes_soap_uri, "http://127.0.0.1:" + std::to_string(port) + "/ivr");
        // Three digits and a closing # match, and only the digits are kept: "123#" goes out as
        // Output=123.
        put(ivrnodes_match, "!^([0-9]{3})#$!\\1!");
        put(ivrnodes_wavfile, "menu.wav");
    }
    void TearDown() override
    {
        sink.stop();
        feature_hooks = saved;
        dial_service_hooks = dial_service_defaults();
        clear_call_services();
        clear_table(ivrnodes);
    }
    void put(const table_column& c, const std::string& v) { set(ivrnodes, row, c, S(v.c_str()), false, false); }
    void start(const char* id)
    {
        call = h.add_call(id, "\"Ann\" <sip:100@pbx.example>", "<sip:800@pbx.example>");
        set(cobjs, call, cobjs_type, S("ivrnode"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(node), false, false);
        leg_id = std::string("leg-") + id;
        leg = create_leg(true, S(leg_id.c_str()), S(id), S("<sip:100@pbx.example>"),
                         S("<sip:800@pbx.example>"), call, false);
        set(legs, leg, legs_source, S("udp:127.0.0.1:5062"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // The type, node and leg are stored on the call before this.
        ivrnode_on_dial(call, str());
        // What dialling itself produced is thrown away here, so later checks see only what the
        // keys and answers cause.
        h.commands();
        service_test::take_lines();
        clear_log();
    }
    void keys(const std::string& s)
    {
        // One event per key, so the node has to collect the digits itself.
        for (char c : s) {
            dtmf_event e;
            e.leg = S(leg_id.c_str());
            e.digits = S(std::string(1, c).c_str());
            on_dtmf(e);
        }
    }
    // Pumps until the condition holds (at most ~30 s of passes).
    template <class F> bool until(F done)
    {
        for (int i = 0; i < 6000; i++) {
            if (done())
                return true;
            run_server_pass(loop, 5);
        }
        // One last look, for a condition that the final pass made true.
        return done();
    }
    // Remembers a hit, since until() asks again and again and commands already taken may not come
    // back. The flag is not tied to the file name, so use it for one file per test.
    bool plays(const std::string& file)
    {
        for (const auto& p : h.commands()) {
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == 65 && f[19] == leg_id && f[99].find(file) != std::string::npos)
                played_file = true;
        }
        return played_file;
    }
    // The row is checked first, so a leg already removed counts as hung up and its state is not
    // read.
    bool hung_up() { return !row_exists(legs, leg) || cell(legs, leg, legs_state) == "terminated"; }
    // Dialled on to the extension: the attendant's dial handler got it.
    bool handed_to_102()
    {
        // The space after the number keeps a longer one from matching: 12 must not be found in
        // "123 ".
        for (const std::string& l : service_test::take_lines())
            if (l.rfind("attendant dial " + std::to_string(ext102) + " ", 0) == 0)
                handed = true;
        return handed;
    }
    // The next request: its post line and the IVRInput children.
    std::string next_request()
    {
        std::string post = sink.wait_line("post", 6000);
        if (post.empty())
            return "";
        return post + " | " + sink.wait_line("", 600);
    }

    feature_services saved;
    harness h;
    control_loop_state loop;
    tunnel_test::peer_process sink;
    int node = 0, row = 0, call = 0, leg = 0, ext102 = 0;
    std::string leg_id;
    bool played_file = false, handed = false;
};

TEST_F(IvrNodeWeb, KeysGoOutAsIvrInputAndTheAnswersAreCarriedOut)
{
    start("web1@host");
    keys("123#");
    std::string request = next_request();
    if (request.find("zeep missing") != std::string::npos)
        GTEST_SKIP() << "python3-zeep is missing";
    EXPECT_EQ(request, "post /ivr text/xml IvrInput | input IVRInput CallID=web1@host Output=123 "
                       "From=\"Ann\" <sip:100@pbx.example> To=<sip:800@pbx.example> "
                       "IpAdr=udp:127.0.0.1:5062");
    sink.command("wav tone.wav");
    EXPECT_TRUE(until([&] { return plays("tone.wav"); }));
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), "") << "a played answer clears the inputs";
    // Also proves that the first input is gone: "123#456#" would not match the three-digit
    // pattern.
    keys("456#");
    EXPECT_NE(next_request().find("Output=456"), std::string::npos);
    sink.command("dest 102");
    EXPECT_TRUE(until([&] { return handed_to_102(); }));
}

TEST_F(IvrNodeWeb, TimeOutsAreRetriedTwice)
{
    start("web2@host");
    keys("123#");
    for (int attempt = 1; attempt <= 3; attempt++) {
        SCOPED_TRACE(attempt);
        // No new keys are typed, so the second and third requests can only be the node's retries.
        ASSERT_NE(next_request(), "");
        if (attempt < 3) {
            sink.command("hold");
            h.advance_ms(15001); // the client's read time-out
        }
    }
    sink.command("wav third.wav");
    EXPECT_TRUE(until([&] { return plays("third.wav"); }));
    EXPECT_FALSE(hung_up());
}

TEST_F(IvrNodeWeb, ThreeTimeOutsOrAnErrorHangUp)
{
    start("web3@host");
    keys("123#");
    for (int attempt = 1; attempt <= 3; attempt++) {
        ASSERT_NE(next_request(), "");
        sink.command("hold");
        h.advance_ms(15001);
    }
    EXPECT_TRUE(until([&] { return hung_up(); }));
    // The sink sent no status at all; a time-out is reported as 408.
    EXPECT_TRUE(until([&] { return was_logged("IVR Node: Received http code 408"); }));

    // A second call in the same test: start() replaces call and leg and clears the log, so the
    // checks below cannot be met by the first call.
    start("web4@host");
    keys("123#");
    ASSERT_NE(next_request(), "");
    sink.command("status 500");
    // Unlike a time-out, a single 500 ends the call.
    EXPECT_TRUE(until([&] { return hung_up(); }));
    EXPECT_TRUE(was_logged("IVR Node: Received http code 500"));
}

TEST_F(IvrNodeWeb, LateAnswerAfterTheCallMovedToAQueueIsIgnored)
{
    int group = h.add_account("600", "acds");
    start("web5@host");
    keys("123#");
    // The request must be under way before the call changes type, or there would be no late answer
    // to ignore.
    ASSERT_NE(next_request(), "");
    set(cobjs, call, cobjs_type, S("acd"), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(group), false, false);
    set(cobjs, call, cobjs_is, S("waiting"), false, false);
    sink.command("dest 102");
    // Waiting for this line shows that the answer has arrived; without it the checks below could
    // pass merely by being too early.
    EXPECT_TRUE(until([&] { return was_logged("IVR Node: Answer for a call that left the node, ignored"); }));
    EXPECT_FALSE(handed_to_102());
    EXPECT_FALSE(hung_up());
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "waiting");
}

} // namespace
