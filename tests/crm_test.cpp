// CRM call reporting from a real call: 100 (with CRM settings) calls out
// through the carrier trunk (SIPp; call control reports the calls that
// have an outside party) and python3 HTTPS peers of the two CRM kinds
// (tests/tools/crm_peer.py) show the requests as they came. REST kind:
// login with the password's MD5 digest, set_entry of a new call,
// get_entry_list, set_relationship, then at hang-up the update of that
// call; none of password, digest and session id reaches the log.
// Salesforce: the SOAP login with the password XML-escaped, the contact
// query with its twelve conditions for an eleven-digit number, the Task
// (an id with a quote stays valid JSON), and one "crmcontact" frame for
// each of two python3-websockets clients of 100, none for one of 102.
#include <poll.h>

#include <fstream>

#include "tests/sip_call_fixture.h"

namespace {

const char* const PYTHON = "/usr/bin/python3";

// The lines of text that start with prefix.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// A WebSocket client of a session: prints each frame as a line, and ends
// once a frame holds the text.
const char ws_client_py[] = R"(
import asyncio, sys, websockets
port, session, ready, until = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
async def main():
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, extra_headers={"Cookie": "session=" + session},
                                  open_timeout=30, close_timeout=5) as ws:
        open(ready, "w").write("open\n")
        while True:
            text = await asyncio.wait_for(ws.recv(), 120)
            print("frame", text, flush=True)
            if until in text:
                return
asyncio.run(main())
)";

class CrmCall : public SipCallCarrier {
protected:
    void start_crm(const std::string& kind, const std::string& address_path, const std::string& password)
    {
        if (!have("openssl") || system((std::string(PYTHON) + " -c 'import websockets' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "openssl or python3-websockets missing";
        crm_kind = kind;
        crm_port = free_loopback_port(SOCK_STREAM);
        http_port = free_loopback_port(SOCK_STREAM);
        std::string escaped;
        for (char c : password)
            escaped += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
        row_additions.push_back({ "extensions/1.xml", "<crm_username>ann</crm_username><crm_password>" + escaped +
                                                    "</crm_password><crm_address>https://127.0.0.1:" +
                                                    std::to_string(crm_port) + address_path +
                                                    "</crm_address><crm_type>" + (kind == "sf" ? "" : kind) +
                                                    "</crm_type>" });
        extra_settings = { { "log_webclient", "9" }, { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) } };
        log_level = "9";
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
        SipCallCarrier::SetUp();
        unsetenv("TELSRVD_TEST_ROUTES");
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        // Numbers of eleven digits with the leading 1 go out too.
        row("dial_plan_entry/2.xml", "<id>1</id><pattern>1*</pattern><preference>20</preference>"
                                     "<replacement>1*</replacement><trunk>1</trunk>");
        std::ofstream(dir + "/dial_plan_entry/index.txt") << "3";
        ASSERT_TRUE(run_ok("sh '" + source_dir() + "/scripts/make-certs.sh' '" + dir + "' >/dev/null"));
        peer = spawn_shell_capturing(std::string(PYTHON) + " '" + source_dir() + "/tests/tools/crm_peer.py' '" + dir +
                                     "' " + std::to_string(crm_port) + " " + (crm_kind == "sf" ? "sf" : "rest"));
        ASSERT_GT(peer.pid, 0);
        guard.pids.push_back(peer.pid);
        guard.fds.push_back(peer.out_fd);
        ASSERT_TRUE(read_until(peer.out_fd, peer_text, "ready\n", 1, 20000)) << peer_text;
    }
    // 100 calls the number through the carrier, which answers; a moment
    // of talk, then 100 hangs up.
    void call(const std::string& number)
    {
        pid_t carrier = sipp_background("call_uas.xml", "called.csv", called, carrier_port,
                                        "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(carrier_media));
        EXPECT_EQ(sipp("carrier_call_uac.xml", "caller.csv", caller, uac_port,
                       "-m 1 -timeout 60s -s " + number + " -mp " + std::to_string(free_loopback_port(SOCK_DGRAM))),
                  0)
            << report("carrier_call_uac.xml");
        int status = 0;
        ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
        guard.reaped(carrier);
    }
    // Reads the peer until a line starting with prefix holds text.
    bool peer_saw(const std::string& prefix, const std::string& text, int timeout_ms = 60000)
    {
        return wait_until_true(
            [&] {
                read_until(peer.out_fd, peer_text, "\x01never", 1, 20);
                read_until(d.err_fd, err, "\x01never", 1, 1);
                for (const std::string& line : lines_with(peer_text, prefix))
                    if (line.find(text) != std::string::npos)
                        return true;
                return false;
            },
            timeout_ms);
    }
    std::string curl(const std::string& path)
    {
        return run("timeout 60 curl -s 'http://127.0.0.1:" + std::to_string(http_port) + path + "'");
    }
    std::string crm_kind, peer_text;
    int crm_port = 0, http_port = 0;
    spawned peer;
};

class CrmRest : public CrmCall {
protected:
    void SetUp() override { start_crm("sugar", "/service/v4_1/rest.php", "pa&ss<w0rd"); }
};

TEST_F(CrmRest, CallIsLoggedLinkedAndUpdatedWithoutSecretsInTheLog)
{
    call("0891234567");
    // The hang-up's report updates the call the first report created.
    ASSERT_TRUE(peer_saw("rest set_entry ", "\"id\":{\"name\":\"id\",\"value\":\"CALL-1\"}")) << peer_text << err;
    ASSERT_TRUE(peer_saw("rest set_relationship ", "CALL-1")) << peer_text;

    std::vector<std::string> requests = lines_with(peer_text, "rest ");
    std::vector<std::string> methods;
    for (const std::string& r : requests)
        methods.push_back(r.substr(5, r.find(' ', 5) - 5));
    // The first chain: login, the new call, the contact, the link.
    std::vector<std::string> first(methods.begin(), methods.begin() + std::min<size_t>(4, methods.size()));
    EXPECT_EQ(first, (std::vector<std::string>{ "login", "set_entry", "get_entry_list", "set_relationship" }))
        << peer_text;
    const std::string digest = md5_of("pa&ss<w0rd");
    EXPECT_EQ(requests[0], "rest login {\"user_auth\":{\"user_name\":\"ann\",\"password\":\"" + digest + "\"}}");
    EXPECT_NE(requests[1].find("\"session\":\"RESTSESSION-4u7\",\"module_name\":\"Calls\""), std::string::npos);
    EXPECT_NE(requests[1].find("\"name\":{\"name\":\"name\",\"value\":\"+49891234567\"}"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("\"direction\":{\"name\":\"direction\",\"value\":\"Outbound\"}"), std::string::npos);
    EXPECT_EQ(requests[1].find("\"id\":{"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("\"assigned_user_id\":{\"name\":\"assigned_user_id\",\"value\":\"U-9\"}"),
              std::string::npos);
    EXPECT_NE(requests[2].find("\"query\":\"contacts.phone_work = '+49891234567'\""), std::string::npos) << requests[2];
    EXPECT_EQ(requests[3], "rest set_relationship {\"session\":\"RESTSESSION-4u7\",\"module_name\":\"Contacts\","
                           "\"module_id\":\"CONTACT-5\",\"link_field_name\":\"calls\",\"related_ids\":[\"CALL-1\"]}");
    bool update_seen = false;
    for (const std::string& r : requests)
        if (r.find("\"value\":\"CALL-1\"},\"assigned_user_id\"") != std::string::npos) {
            update_seen = true;
            // A call of a moment: no hours, no minutes.
            EXPECT_NE(r.find("\"duration_hours\":{\"name\":\"duration_hours\",\"value\":\"0\"},"
                             "\"duration_minutes\":{\"name\":\"duration_minutes\",\"value\":\"0\"},"
                             "\"id\":{\"name\":\"id\",\"value\":\"CALL-1\"}"),
                      std::string::npos)
                << r;
        }
    EXPECT_TRUE(update_seen);

    ASSERT_TRUE(read_until(d.err_fd, err, "CRM: login response: sessionId=*** userId=U-9", 1, 20000)) << err;
    read_until(d.err_fd, err, "\x01never", 1, 200);
    EXPECT_NE(err.find("CRM send: https://127.0.0.1:" + std::to_string(crm_port) +
                       "/service/v4_1/rest.php?method=login&input_type=json&response_type=json"),
              std::string::npos)
        << err;
    for (const char* secret : { "pa&ss<w0rd", "RESTSESSION-4u7", "rest_data" })
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(err.find(digest), std::string::npos);
}

class CrmSalesforce : public CrmCall {
protected:
    void SetUp() override
    {
        // A domain without country code keeps the dialled number as it is.
        row_additions[0].second = "<default_dialplan>1</default_dialplan>";
        start_crm("sf", "", "s&f<pw");
    }
    // A WebSocket client of account's session, open when this returns.
    pid_t ws_client(int account, const std::string& name, const std::string& until)
    {
        std::string session = curl("/test/session?origin=&domain=1&id=" + std::to_string(account) +
                                   "&login_id=" + std::to_string(account));
        EXPECT_FALSE(session.empty());
        std::ofstream(dir + "/ws_client.py") << ws_client_py;
        std::string ready = dir + "/" + name + ".ready";
        pid_t pid = start_shell("timeout 150 " + std::string(PYTHON) + " '" + dir + "/ws_client.py' " +
                                    std::to_string(http_port) + " " + session + " '" + ready + "' '" + until + "' >'" +
                                    dir + "/" + name + ".out' 2>&1",
                                guard);
        EXPECT_TRUE(wait_until_true([&] { return !read_file(ready).empty(); }, 60000)) << read_file(dir + "/" + name + ".out");
        return pid;
    }
};

TEST_F(CrmSalesforce, ContactQueryTaskAndOneFrameForEachClientOfTheAccount)
{
    pid_t a = ws_client(1, "a", "\"crmcontact\"");
    pid_t b = ws_client(1, "b", "\"crmcontact\"");
    pid_t other = ws_client(3, "other", "wwwww");
    call("12125550100");
    ASSERT_TRUE(peer_saw("sf POST /services/data/v34.0/sobjects/Task", "")) << peer_text << err;
    int status = 0;
    ASSERT_TRUE(wait_for_exit(a, status, 60000)) << read_file(dir + "/a.out");
    guard.reaped(a);
    ASSERT_TRUE(wait_for_exit(b, status, 60000)) << read_file(dir + "/b.out");
    guard.reaped(b);
    // A frame to every WebSocket, after anything sent to 102's client.
    curl("/test/ws-send?n=5");
    ASSERT_TRUE(wait_for_exit(other, status, 60000)) << read_file(dir + "/other.out");
    guard.reaped(other);

    std::vector<std::string> requests = lines_with(peer_text, "sf ");
    ASSERT_GE(requests.size(), 3u) << peer_text;
    EXPECT_EQ(requests[0], "sf POST /services/Soap/u/34.0 q= auth= body="
                           "<se:Envelope xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                           "<se:Header xmlns:sfns=\"urn:partner.soap.sforce.com\"/><se:Body>"
                           "<login xmlns=\"urn:partner.soap.sforce.com\" xmlns:ns1=\"urn:sobject.partner.soap.sforce.com\">"
                           "<username>ann</username><password>s&amp;f&lt;pw</password></login></se:Body></se:Envelope>");
    // Twelve conditions: the number, its display form and "+" with it, each
    // against the four phone fields.
    std::string forms[] = { "'12125550100'", "'(212)+555-0100'", "'%2b12125550100'" };
    std::string where;
    for (const char* field : { "Phone", "MobilePhone", "HomePhone", "OtherPhone" })
        for (const std::string& form : forms)
            where += (where.empty() ? "" : "+OR+") + std::string(field) + "=" + form;
    EXPECT_EQ(requests[1].substr(0, requests[1].find(" auth=")),
              "sf GET /services/data/v34.0/query q=SELECT+Name,+Phone,+Id,+AccountId+FROM+Contact+WHERE+" + where);
    EXPECT_NE(requests[1].find(" auth=Bearer SFSESSION-9q8w "), std::string::npos) << requests[1];
    // The Task: the contact's id JSON-escaped, the direction in three places.
    std::string task;
    for (const std::string& r : requests)
        if (r.find("/sobjects/Task") != std::string::npos)
            task = r;
    EXPECT_EQ(task.substr(task.find(" body=") + 6),
              "{\"WhoId\":\"003\\\"q\", \"WhatId\":\"001A\", \"Subject\":\"Outbound Call\", \"CallType\":\"Outbound\", "
              "\"Description\":\"Outbound\"}");
    EXPECT_TRUE(run_ok(std::string(PYTHON) + " -c 'import json,sys; json.loads(sys.argv[1])' '" +
                       task.substr(task.find(" body=") + 6) + "'"));

    for (const char* name : { "a", "b" }) {
        std::string out = read_file(dir + "/" + std::string(name) + ".out");
        std::vector<std::string> frames;
        for (const std::string& f : lines_with(out, "frame "))
            if (f.find("\"crmcontact\"") != std::string::npos)
                frames.push_back(f);
        ASSERT_EQ(frames.size(), 1u) << out;
        EXPECT_EQ(frames[0].rfind("frame { \"action\": \"crmcontact\", \"direction\":\"Outbound\", \"serverurl\": "
                                  "\"https://127.0.0.1:" + std::to_string(crm_port) + "\", \"data\": \"{", 0),
                  0u)
            << frames[0];
    }
    EXPECT_EQ(read_file(dir + "/other.out").find("crmcontact"), std::string::npos) << read_file(dir + "/other.out");
    read_until(d.err_fd, err, "\x01never", 1, 200);
    for (const char* secret : { "s&f<pw", "s&amp;f", "SFSESSION-9q8w" })
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
}

} // namespace
