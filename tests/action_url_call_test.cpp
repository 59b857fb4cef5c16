// Action URL requests from a real call: the domain's "acturl_newcall"
// describes a JSON POST with Basic authentication; 100 calls 101 (SIPp)
// and a bare HTTP peer on loopback (tests/tools/http_raw_sink.py) shows
// the request as it came: method, path with the caller percent-encoded,
// header order, the Basic header, the caller's name-address JSON-escaped
// in the body (python's json reads it back), and no password in the log.
#include "tests/sip_call_fixture.h"

namespace {

std::string xml_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

class ActionUrlCall : public SipCall {
protected:
    void SetUp() override
    {
        http_port = free_loopback_port(SOCK_STREAM);
        std::string config = "{\"url\":\"http://127.0.0.1:" + std::to_string(http_port) +
                             "/new/{from-ani-raw}?d={from-display}\",\"body\":\"{\\\"from\\\":\\\"{from}\\\","
                             "\\\"to\\\":\\\"{to-ani-raw}\\\",\\\"k\\\":\\\"{pass}\\\"}\",\"encoding\":\"json\","
                             "\"user\":\"hooks\",\"pass\":\"pw-9x\",\"headers\":\"X-Source: pbx\"}";
        row_additions = { { "domains/1.xml", "<acturl_newcall>" + xml_text(config) + "</acturl_newcall>" } };
        extra_settings = { { "log_webclient", "9" } };
        log_level = "9";
        SipCall::SetUp();
    }
    int http_port = 0;
};

TEST_F(ActionUrlCall, NewCallPostsTheDescribedRequest)
{
    std::string sink_text;
    spawned sink = spawn_shell_capturing("python3 '" + source_dir() + "/tests/tools/http_raw_sink.py' " +
                                         std::to_string(http_port) + " 120");
    ASSERT_GT(sink.pid, 0);
    guard.pids.push_back(sink.pid);
    guard.fds.push_back(sink.out_fd);
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "ready\n", 1, 10000)) << sink_text;

    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    EXPECT_EQ(sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 60s"), 0) << report("call_uac.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);

    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "\nbody ", 1, 30000)) << sink_text << err;
    for (int i = 0; i < 50 && sink_text.find('\n', sink_text.find("\nbody ") + 1) == std::string::npos; i++)
        read_until(sink.out_fd, sink_text, "\x01never", 1, 100);
    EXPECT_NE(sink_text.find("request POST /new/100?d=Extension%20100\n"), std::string::npos) << sink_text;
    // The configured line, then the authentication, then the type.
    size_t own = sink_text.find("\nheader X-Source: pbx\n");
    size_t auth = sink_text.find("\nheader Authorization: Basic aG9va3M6cHctOXg=\n");
    size_t type = sink_text.find("\nheader Content-Type: application/json\n");
    ASSERT_NE(own, std::string::npos) << sink_text;
    ASSERT_NE(auth, std::string::npos) << sink_text;
    ASSERT_NE(type, std::string::npos) << sink_text;
    EXPECT_LT(own, auth);
    EXPECT_LT(auth, type);
    size_t at = sink_text.find("\nbody ") + 6;
    std::string body = tunnel_test::unhex(sink_text.substr(at, sink_text.find('\n', at) - at));
    std::ofstream(dir + "/body.json", std::ios::binary) << body;
    std::string fields = run("python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); "
                             "print(d[\"from\"]); print(d[\"to\"]); print(d[\"k\"])' '" + dir + "/body.json'");
    EXPECT_EQ(fields.substr(0, fields.find('\n')).find("\"Extension 100\" <sip:100@localhost>"), 0u) << body;
    EXPECT_NE(fields.find("\n101\npw-9x\n"), std::string::npos) << fields;
    // The log names the request with the password masked, and never shows it.
    read_until(d.err_fd, err, "Action URL response", 1, 10000);
    EXPECT_NE(err.find("Action URL request http://127.0.0.1:" + std::to_string(http_port) + "/new/100"),
              std::string::npos) << err;
    EXPECT_EQ(err.find("pw-9x"), std::string::npos) << err;
    EXPECT_EQ(err.find("aG9va3M6cHctOXg="), std::string::npos);
}

} // namespace
