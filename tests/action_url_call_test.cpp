// Action URL requests from a real call: the domain's "acturl_newcall"
// describes a JSON POST with Basic authentication; 100 calls 101 (SIPp)
// and a bare HTTP peer on loopback (tests/tools/http_raw_sink.py) shows
// the request as it came: method, path with the caller percent-encoded,
// header order, the Basic header, the caller's name-address JSON-escaped
// in the body (python's json reads it back), and no password in the log.
// With "auth" "rackspace" the daemon first gets a token from the identity
// service (an HTTPS python stand-in with the installation's own
// certificate at the host of setting rackspace_identity_host) and sends
// the request to the catalogue's endpoint of the region with the token
// headers; neither the API key nor the token reaches the log.
#include <poll.h>

#include "tests/sip_call_fixture.h"

namespace {

// Escapes in a single pass over the input, so the "&" of an entity just written is never escaped
// again: {"k" becomes {&quot;k. An apostrophe passes unchanged, which element text allows.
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

// Plain Basic authentication case. SetUp fills the members inherited from SipCall first and calls
// SipCall::SetUp last, so the configuration is in place when the base class runs.
class ActionUrlCall : public SipCall {
protected:
    void SetUp() override
    {
        // The same port goes into the configured URL, the allow list and later the sink's command
        // line; the three must agree or the request never reaches the sink.
        http_port = free_loopback_port(SOCK_STREAM);
        // The body is JSON text inside a JSON string, hence the doubled escaping: the stored value
        // reads "body":"{\"from\":\"{from}\",...}". The names in braces are placeholders. For 100
        // calling 101 the test expects {from-ani-raw} to give 100, {to-ani-raw} 101 and {pass} the
        // "pass" value, pw-9x.
        std::string config = "{\"url\":\"http://127.0.0.1:" + std::to_string(http_port) +
                             "/new/{from-ani-raw}?d={from-display}\",\"body\":\"{\\\"from\\\":\\\"{from}\\\","
                             "\\\"to\\\":\\\"{to-ani-raw}\\\",\\\"k\\\":\\\"{pass}\\\"}\",\"encoding\":\"json\","
                             "\"user\":\"hooks\",\"pass\":\"pw-9x\",\"headers\":\"X-Source: pbx\"}";
        // The JSON becomes the text of an XML element in the domain's row, so its quotes and the
        // like have to be escaped first.
        row_additions = { { "domains/1.xml", "<acturl_newcall>" + xml_text(config) + "</acturl_newcall>" } };
        extra_settings = { { "log_webclient", "9" },
                           { "web_contact_allow_list", "127.0.0.1:" + std::to_string(http_port) } };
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
    // A failing ASSERT leaves the test at once, so the process and its pipe are handed to the
    // guard before the next check that can fail.
    ASSERT_GT(sink.pid, 0);
    guard.pids.push_back(sink.pid);
    guard.fds.push_back(sink.out_fd);
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "ready\n", 1, 10000)) << sink_text;

    // The called phone starts in the background first, since the caller's run blocks until its
    // call is over. SIPp gives up by itself after 60 s, inside the 70 s allowed below for its
    // exit.
    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    EXPECT_EQ(sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 60s"), 0) << report("call_uac.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    // The process has been waited for, so its pid may be reused by the system; the guard must no
    // longer count it as its own.
    guard.reaped(uas);

    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "\nbody ", 1, 30000)) << sink_text << err;
    // The first read may stop right after "\nbody ", before the rest of that line has come. The +
    // 1 skips the newline that opens the marker, so the search finds the one that ends the line.
    // "\x01never" is not expected in the output, so each read just collects for up to 100 ms,
    // about 5 s in all.
    for (int i = 0; i < 50 && sink_text.find('\n', sink_text.find("\nbody ") + 1) == std::string::npos; i++)
        read_until(sink.out_fd, sink_text, "\x01never", 1, 100);
    EXPECT_NE(sink_text.find("request POST /new/100?d=Phone%20Extension%20100\n"), std::string::npos) << sink_text;
    // The configured line, then the authentication, then the type.
    size_t own = sink_text.find("\nheader X-Source: pbx\n");
    size_t auth = sink_text.find("\nheader Authorization: Basic aG9va3M6cHctOXg=\n");
    size_t type = sink_text.find("\nheader Content-Type: application/json\n");
    // These must stop the test: npos is the largest size_t, so a missing Content-Type would
    // otherwise pass the order check below.
    ASSERT_NE(own, std::string::npos) << sink_text;
    ASSERT_NE(auth, std::string::npos) << sink_text;
    ASSERT_NE(type, std::string::npos) << sink_text;
    EXPECT_LT(own, auth);
    EXPECT_LT(auth, type);
    // 6 is the length of "\nbody ": the newline, four letters and a space. The sink prints the
    // body as hex, which keeps it on one line whatever bytes it holds.
    size_t at = sink_text.find("\nbody ") + 6;
    std::string body = tunnel_test::unhex(sink_text.substr(at, sink_text.find('\n', at) - at));
    std::ofstream(dir + "/body.json", std::ios::binary) << body;
    // The body goes through a file, so its quotes never meet the shell. Python prints from, to and
    // k on a line each, and fails on a body that is not valid JSON.
    std::string fields = run("python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); "
                             "print(d[\"from\"]); print(d[\"to\"]); print(d[\"k\"])' '" + dir + "/body.json'");
    // Position 0 means the first line starts with the name-address; text after it is accepted.
    EXPECT_EQ(fields.substr(0, fields.find('\n')).find("\"Phone Extension 100\" <sip:100@localhost>"), 0u) << body;
    EXPECT_NE(fields.find("\n101\npw-9x\n"), std::string::npos) << fields;
    // The log names the request with the password masked, and never shows it.
    read_until(d.err_fd, err, "Action URL response", 1, 10000);
    EXPECT_NE(err.find("Action URL request http://127.0.0.1:" + std::to_string(http_port) + "/new/100"),
              std::string::npos) << err;
    EXPECT_EQ(err.find("pw-9x"), std::string::npos) << err;
    // Basic authentication only encodes the password, so the encoded form must stay out of the log
    // as well.
    EXPECT_EQ(err.find("aG9va3M6cHctOXg="), std::string::npos);
}


// POST /v2.0/tokens: the body goes to <folder>/identity.json, the answer
// carries a token, a tenant and endpoints of two regions.
const char identity_py[] = R"(
import http.server, json, os, ssl, sys
folder, port, sink = sys.argv[1], int(sys.argv[2]), sys.argv[3]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(folder, "identity.tmp"), "wb") as f:
            f.write(("%s %s\n" % (self.path, self.headers.get("Content-Type", ""))).encode() + body)
        os.rename(os.path.join(folder, "identity.tmp"), os.path.join(folder, "identity.json"))
        reply = json.dumps({"access": {"token": {"id": "tok-77aa", "tenant": {"id": "ten-9"}},
            "serviceCatalog": [{"name": "other", "endpoints": [{"region": "DFW", "publicURL": "http://127.0.0.1:1/no"}]},
                               {"name": "hooks", "endpoints": [{"region": "ORD",
                                   "publicURL": "http://127.0.0.1:%s/v1/ten-9/" % sink}]}]}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "tls/default.pem"), os.path.join(folder, "tls/default.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
)";

// Token case: SetUp chooses both ports and the configuration, then prepare_copy starts the
// identity service with them. The sink itself is started by the test.
class ActionUrlRackspace : public SipCall {
protected:
    void SetUp() override
    {
        // The skip returns before SipCall::SetUp, so nothing has been started by then.
        if (!have("openssl") || !have("python3"))
            GTEST_SKIP() << "openssl or python3 missing";
        http_port = free_loopback_port(SOCK_STREAM);
        identity_port = free_loopback_port(SOCK_STREAM);
        std::string config = "{\"url\":\"https://unused.example/calls/{from-ani-raw}\",\"body\":\"{\\\"to\\\":\\\"{to-ani-raw}\\\"}\","
                             "\"encoding\":\"json\",\"auth\":\"rackspace\",\"region\":\"ord\",\"user\":\"rsuser\","
                             "\"pass\":\"key-secret-5\"}";
        row_additions = { { "domains/1.xml", "<acturl_newcall>" + xml_text(config) + "</acturl_newcall>" } };
        // The catalogue's endpoint is the sink on loopback.
        extra_settings = { { "log_webclient", "9" },
                           { "rackspace_identity_host", "127.0.0.1:" + std::to_string(identity_port) },
                           { "web_contact_allow_list", "127.0.0.1:" + std::to_string(http_port) } };
        log_level = "9";
        SipCall::SetUp();
    }
    // Needs dir and both ports to be set already. The order inside matters too: identity.py loads
    // tls/default.pem and its key on starting, so the certificates are made first.
    void prepare_copy() override
    {
        ASSERT_TRUE(run_ok("sh '" + source_dir() + "/scripts/make-certs.sh' '" + dir + "' >/dev/null"));
        std::ofstream(dir + "/identity.py") << identity_py;
        // Arguments are the folder, the service's own port and the sink's port, which the script
        // puts into the ORD endpoint.
        identity = spawn_shell_capturing("python3 '" + dir + "/identity.py' '" + dir + "' " +
                                         std::to_string(identity_port) + " " + std::to_string(http_port));
        ASSERT_GT(identity.pid, 0);
        guard.pids.push_back(identity.pid);
        guard.fds.push_back(identity.out_fd);
        std::string text;
        // The script prints "ready" only after its socket is listening and wrapped in TLS, so the
        // daemon can connect from here on.
        ASSERT_TRUE(read_until(identity.out_fd, text, "ready\n", 1, 20000)) << text;
    }
    int http_port = 0, identity_port = 0;
    spawned identity;
};

TEST_F(ActionUrlRackspace, TheTokenOfTheIdentityServiceGoesToTheRegionsEndpoint)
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

    // The identity service got the key in its body, over HTTPS.
    std::string asked;
    // The service writes a temporary file and renames it, so a non-empty read is the whole
    // request. The empty poll is a 10 ms sleep; 3000 rounds give about 30 s.
    for (int i = 0; i < 3000 && asked.empty(); i++) {
        asked = read_file(dir + "/identity.json");
        if (asked.empty())
            poll(nullptr, 0, 10);
    }
    // The first line is the path and content type added by identity.py, the rest is the body as
    // received. The comparison is exact, so key order and spacing count.
    EXPECT_EQ(asked, "/v2.0/tokens application/json\n"
                     "{\"auth\":{\"RAX-KSKEY:apiKeyCredentials\":{\"username\":\"rsuser\",\"apiKey\":\"key-secret-5\"}}}");
    // The request: the region's endpoint and the configured path, the
    // token headers.
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "\nbody ", 1, 30000)) << sink_text << err;
    for (int i = 0; i < 50 && sink_text.find('\n', sink_text.find("\nbody ") + 1) == std::string::npos; i++)
        read_until(sink.out_fd, sink_text, "\x01never", 1, 100);
    // The endpoint ends in a slash and the configured path begins with one; exactly one may
    // remain.
    EXPECT_NE(sink_text.find("request POST /v1/ten-9/calls/100\n"), std::string::npos) << sink_text;
    EXPECT_NE(sink_text.find("\nheader X-Auth-Token: tok-77aa\n"), std::string::npos) << sink_text;
    EXPECT_NE(sink_text.find("\nheader X-Project-Id: ten-9\n"), std::string::npos) << sink_text;
    // In this mode user and key go to the identity service alone, so the sink must see no Basic
    // header.
    EXPECT_EQ(sink_text.find("Authorization"), std::string::npos) << sink_text;
    size_t at = sink_text.find("\nbody ") + 6;
    EXPECT_EQ(tunnel_test::unhex(sink_text.substr(at, sink_text.find('\n', at) - at)), "{\"to\":\"101\"}");
    // Reading on to the response line lets the two searches for secrets below cover the log of the
    // whole exchange.
    read_until(d.err_fd, err, "Action URL response", 1, 10000);
    // The log is expected to show the address really used, not the configured unused.example.
    EXPECT_NE(err.find("Action URL request http://127.0.0.1:" + std::to_string(http_port) + "/v1/ten-9/calls/100"),
              std::string::npos) << err;
    EXPECT_EQ(err.find("key-secret-5"), std::string::npos) << err;
    EXPECT_EQ(err.find("tok-77aa"), std::string::npos) << err;
}

} // namespace
