// The call object's JSON record and its web targets: the document of a
// fixture call, and the posts, credentials, retries and recording uploads
// against tests/tools/cdr_web_target.py (Python's http.server, HTTP and
// HTTPS) on the loopback, with the main loop's slots pumped by the test.
#include "features/callrecords/call_cdr.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "calls/messaging/sip_client_send.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "features/callrecords/call_record_fixture.h"
#include "net/tunnel_test_util.h"
#include "net/web_client.h"
#include "net/web_client_table.h"
#include "runtime/control_loop.h"
#include "runtime/socket_test_util.h"
#include "runtime/version.h"
#include "store/table.h"

using cdr_test::S;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char FIXTURE_JSON[] =
    "\"domain\":\"pbx.example\",\"callid\":\"rec-1\",\"from\":\"<sip:5551234@pbx.example>\","
    "\"to\":\"<sip:40@pbx.example>\",\"wuc\":\"wake\",\"rating\":\"A\",\"start\":\"1611841400.5\","
    "\"connect\":\"1611841412.0\",\"end\":\"1611841507.0\","
    "\"recordings\":[{\"id\":REC,\"time\":\"1611841412.0\",\"file\":\"recordings/rec-1.wav\",\"log\":\"\","
    "\"account\":\"40\",\"account-name\":\"40\",\"extension\":\"40\",\"extension-name\":\"40\"}],"
    "\"trunklegs\":["
    "{\"direction\":\"I\",\"from\":\"5551234\",\"to\":\"40\",\"remoteparty\":\"\",\"localparty\":\"\","
    "\"trunk\":\"TRUNK\",\"trunk-name\":\"carrier \\\"one\\\"\",\"cost\":\"0.25\",\"start\":\"1611841450.0\","
    "\"connect\":\"\",\"end\":\"\",\"code\":0,\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\","
    "\"dtmf\":[{\"date\":\"1611841460.25\",\"dtmf\":\"12\"},{\"date\":\"1611841461.0\",\"dtmf\":\"#\"}],"
    "\"extension\":\"40\",\"extension-name\":\"40\",\"codec\":\"\",\"mos\":\"\"},"
    "{\"direction\":\"O\",\"from\":\"\",\"to\":\"\",\"remoteparty\":\"\",\"localparty\":\"\",\"trunk\":\"99\","
    "\"trunk-name\":\"\",\"cost\":\"\",\"start\":\"1611841410.0\",\"connect\":\"\",\"end\":\"\",\"code\":486,"
    "\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"dtmf\":[],\"extension\":\"\",\"extension-name\":\"\","
    "\"codec\":\"\",\"mos\":\"\"},"
    "{\"direction\":\"O\",\"from\":\"\",\"to\":\"\",\"remoteparty\":\"\",\"localparty\":\"\",\"trunk\":\"\","
    "\"trunk-name\":\"\",\"cost\":\"\",\"start\":\"1611841450.0\",\"connect\":\"\",\"end\":\"\",\"code\":200,"
    "\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"dtmf\":[],\"extension\":\"\",\"extension-name\":\"\","
    "\"codec\":\"\",\"mos\":\"4.1\"}],"
    "\"extensionlegs\":[{\"callid\":\"call-1\",\"from\":\"\",\"to\":\"\",\"direction\":\"I\",\"extension\":\"40\","
    "\"extension-name\":\"40\",\"redirect\":\"\",\"idle\":\"\",\"start\":\"1611841400.0\",\"connect\":\"\","
    "\"end\":\"1611841420.5\",\"ipadr\":\"127.0.0.1\",\"quality\":\"\",\"type\":\"m\",\"read\":\"\","
    "\"deleted\":\"\",\"cmc\":\"\",\"dtmf\":[],\"codec\":\"\"}],"
    "\"states\":[{\"type\":\"ext\",\"from\":\"\",\"to\":\"\",\"language\":\"\",\"start\":\"1611841401.0\","
    "\"durationivr\":\"\",\"durationring\":\"12\",\"durationtalk\":\"\",\"durationhold\":\"\","
    "\"durationidle\":\"\",\"reason\":\"bye\",\"account\":\"40\",\"account-name\":\"40\",\"extension\":\"\","
    "\"extension-name\":\"\"}]}";

// The web target script as a child; pump runs the main loop's slots.
struct web_target;
// The targets alive: settling reads their output, so that a target that
// prints a long body line is never blocked on a full pipe before it answers.
std::vector<web_target*>& live_targets()
{
    static std::vector<web_target*> list;
    return list;
}

struct web_target {
    tunnel_test::peer_process peer;
    std::string address = "127.0.0.1";
    int port = 0;

    web_target() { live_targets().push_back(this); }
    ~web_target() { live_targets().erase(std::find(live_targets().begin(), live_targets().end(), this)); }
    web_target(const web_target&) = delete;
    web_target& operator=(const web_target&) = delete;

    bool start(const std::function<void()>& pump, const std::string& at = "127.0.0.1", int fixed_port = 0,
               const std::string& cert = "")
    {
        address = at;
        port = fixed_port != 0 ? fixed_port : free_loopback_port(SOCK_STREAM);
        peer.interpreter = "/usr/bin/python3";
        peer.script = "tests/tools/cdr_web_target.py";
        peer.pump = pump;
        std::vector<std::string> args = { address, std::to_string(port) };
        if (!cert.empty())
            args.insert(args.end(), { cert + ".pem", cert + ".key" });
        return peer.start(args) && !peer.wait_line("ready").empty();
    }
    std::string origin() const { return address + ":" + std::to_string(port); }
    void reply(int status, const std::string& body)
    {
        peer.command("reply " + std::to_string(status) + " " + body);
        peer.wait_line("ok reply");
    }
};

class CallCdrWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.build(h);
        web_clients_clear();
        web_clients_install_source();
        std::filesystem::create_directories("recordings");
        std::ofstream("recordings/rec-1.wav", std::ios::binary) << pseudo_random(70000, 103);
        std::ofstream("recordings/other.wav", std::ios::binary) << "other";
    }
    void TearDown() override
    {
        web_clients_clear();
        control_loop_set_source(CONTROL_WEB_CLIENTS, control_source{ nullptr, nullptr });
        std::filesystem::remove_all("recordings");
    }
    void pump() { run_server_pass(loop, 10); }
    std::function<void()> pumper()
    {
        return [this] { pump(); };
    }
    // Every request has had its answer and its callback.
    void settle()
    {
        for (int i = 0; i < 3000; i++) {
            bool busy = false;
            for (auto& [key, c] : web_clients())
                busy = busy || !c.queue.empty();
            if (!busy)
                return;
            pump();
            for (web_target* t : live_targets())
                t->peer.read_available(0);
        }
    }
    std::vector<std::string> requests(web_target& t)
    {
        std::vector<std::string> out;
        for (const std::string& line : t.peer.drain(10))
            if (line.rfind("req ", 0) == 0)
                out.push_back(line);
        return out;
    }
    void domain_target(const std::string& list, const std::string& user = "", const std::string& pass = "")
    {
        set(domains, h.box.domain, domains_cdr_adr, S(list), false, false);
        set(domains, h.box.domain, domains_cdr_user, S(user), false, false);
        set(domains, h.box.domain, domains_cdr_pass, S(pass), false, false);
    }
    std::string sha256_of(const char* path)
    {
        std::string out = run("sha256sum " + std::string(path));
        return out.substr(0, 64);
    }

    cdr_test::harness h;
    cdr_test::call_fixture f;
    control_loop_state loop;
};

} // namespace

TEST(CallCdrJson, SplitsTargetEntries)
{
    static const struct {
        const char* entry;
        const char* scheme;
        const char* address;
    } rows[] = {
        { "webcdr://host:8080/cdr", "webcdr", "host:8080/cdr" },
        { "webcdr:host:8080/cdr", "webcdr", "host:8080/cdr" },
        { "WEBCDRS:::///host/cdr", "webcdrs", "host/cdr" },
        { "mongodb:", "mongodb", "" },
        { "webcdr", "webcdr", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        str scheme, address;
        split_target_entry(S(r.entry), scheme, address);
        EXPECT_EQ(to_std(scheme), r.scheme);
        EXPECT_EQ(to_std(address), r.address);
    }
}

TEST(CallCdrJson, WritesDtmfEntries)
{
    static const struct {
        const char* log;
        const char* json;
    } rows[] = {
        { "", "" },
        { "1:1611841460.25", "{\"date\":\"1611841460.25\",\"dtmf\":\"1\"}" },
        { "1:5.0 #:6.1", "{\"date\":\"5.0\",\"dtmf\":\"1\"},{\"date\":\"6.1\",\"dtmf\":\"#\"}" },
        { "1:5.0  2:6.0", "{\"date\":\"5.0\",\"dtmf\":\"1\"},{\"date\":\"\",\"dtmf\":\"\"},{\"date\":\"6.0\",\"dtmf\":\"2\"}" },
        { "\"x", "{\"date\":\"\",\"dtmf\":\"\\\"x\"}" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.log);
        EXPECT_EQ(to_std(dtmf_log_json(S(r.log))), r.json);
    }
}

TEST_F(CallCdrWeb, DocumentOfTheFixtureCall)
{
    std::string json = to_std(call_cdr_json(h.box.domain, f.cdr_row));
    std::string head = "{\"version\":\"" + std::string(telsrvd_version) + "\",\"system\":\"" +
                       to_std(md5_hex(push_installation_code())) + "\",";
    ASSERT_EQ(json.substr(0, head.size()), head);
    std::string want = replaced(replaced(FIXTURE_JSON, "REC", std::to_string(f.recording)), "TRUNK",
                                std::to_string(f.trunk));
    EXPECT_EQ(json.substr(head.size()), want);
    std::string system = to_std(md5_hex(push_installation_code()));
    EXPECT_EQ(system.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(system.size(), 32u);
}

TEST_F(CallCdrWeb, CallWithoutRowsHasFourEmptyArrays)
{
    int row = cdr_test::paged_row(cdr, { { &cdr_i, "lonely" }, { &cdr_t0, "1611841400.0" } });
    std::string json = to_std(call_cdr_json(h.box.domain, row));
    const std::string tail = "\"recordings\":[],\"trunklegs\":[],\"extensionlegs\":[],\"states\":[]}";
    ASSERT_GE(json.size(), tail.size());
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
}

TEST_F(CallCdrWeb, PostsInOrderAndUploadsOnlyTheCallsRecordings)
{
    web_target target, other;
    ASSERT_TRUE(target.start(pumper()));
    ASSERT_TRUE(other.start(pumper()));
    domain_target("webcdr:" + target.origin() + "/cdr", "user", "pass");
    target.reply(200, "{\"upload\":[{\"file\":\"recordings/rec-1.wav\",\"url\":\"http://" + target.origin() +
                          "/up1\"},{\"file\":\"recordings/other.wav\",\"url\":\"http://" + target.origin() +
                          "/up2\"},{\"file\":\"recordings/rec-1.wav\",\"url\":\"http://" + other.origin() +
                          "/up3\"},{\"file\":\"recordings/rec-1.wav\",\"url\":\"ftp://" + target.origin() +
                          "/up4\"}]}");
    send_call_cdr(h.box.domain, f.cdr_row);
    std::string post = target.peer.wait_line("req POST /cdr ");
    EXPECT_EQ(post.rfind("req POST /cdr application/json user:pass ", 0), 0u) << post;
    std::vector<std::string> keys;
    for (int i = 0; i < 9; i++)
        keys.push_back(target.peer.wait_line("keys "));
    EXPECT_EQ(keys[0], "keys / version,system,domain,callid,from,to,wuc,rating,start,connect,end,"
                       "recordings,trunklegs,extensionlegs,states");
    EXPECT_EQ(keys[1], "keys /recordings/0 id,time,file,log,account,account-name,extension,extension-name");
    EXPECT_EQ(keys[2], "keys /trunklegs/0 direction,from,to,remoteparty,localparty,trunk,trunk-name,cost,start,"
                       "connect,end,code,ipadr,quality,cmc,dtmf,extension,extension-name,codec,mos");
    EXPECT_EQ(keys[3], "keys /trunklegs/0/dtmf/0 date,dtmf");

    std::string sha = sha256_of("recordings/rec-1.wav");
    // Credentials go back to the target itself only.
    EXPECT_EQ(target.peer.wait_line("req POST /up"), "req POST /up1 audio/wav user:pass 70000 " + sha);
    EXPECT_EQ(other.peer.wait_line("req POST /up"), "req POST /up3 audio/wav - 70000 " + sha);
    settle();
    EXPECT_TRUE(requests(target).empty());
    EXPECT_EQ(count_logged("Uploading recording recordings/rec-1.wav returned 200"), 2);
    EXPECT_FALSE(was_logged("Uploading recording recordings/other.wav returned 200"));
}

TEST_F(CallCdrWeb, FailedPostUploadsNothing)
{
    web_target target;
    ASSERT_TRUE(target.start(pumper()));
    domain_target("webcdr:" + target.origin() + "/cdr");
    target.reply(500, "{\"upload\":[{\"file\":\"recordings/rec-1.wav\",\"url\":\"http://" + target.origin() +
                          "/up1\"}]}");
    send_call_cdr(h.box.domain, f.cdr_row);
    EXPECT_FALSE(target.peer.wait_line("req POST /cdr ").empty());
    settle();
    EXPECT_TRUE(requests(target).empty());
    EXPECT_FALSE(was_logged("Uploading recording recordings/rec-1.wav returned 200"));
}

TEST_F(CallCdrWeb, BasicCredentialsOnOneLine)
{
    web_target target;
    ASSERT_TRUE(target.start(pumper()));
    static const struct {
        const char* user;
        const char* password;
        const char* seen;
    } rows[] = {
        { "user", "pass", "user:pass" },
        { "a-rather-long-user-name@pbx.example", "and-a-long-password-too", 
          "a-rather-long-user-name@pbx.example:and-a-long-password-too" },
        { "", "secret", "-" },
    };
    h.box.setting(SETTING_SOAP_CDR_ADR, " webcdr://" + target.origin() + "/cdr \t");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seen);
        h.box.setting(SETTING_SOAP_CDR_USERNAME, r.user);
        h.box.setting(SETTING_SOAP_CDR_PASSWORD, r.password);
        send_call_cdr(h.box.domain, f.cdr_row);
        std::string post = target.peer.wait_line("req POST /cdr ");
        EXPECT_EQ(post.substr(0, 31 + strlen(r.seen)), "req POST /cdr application/json " + std::string(r.seen));
        EXPECT_EQ(post.find("lines="), std::string::npos);
        settle();
    }
}

TEST_F(CallCdrWeb, BothListsPostTwiceAndA408TenTimes)
{
    web_target target;
    ASSERT_TRUE(target.start(pumper()));
    std::string entry = "webcdr:" + target.origin() + "/cdr";
    h.box.setting(SETTING_SOAP_CDR_ADR, entry);
    domain_target(entry + " mongodb-not:x ftp:y");
    send_call_cdr(h.box.domain, f.cdr_row);
    EXPECT_FALSE(target.peer.wait_line("req POST /cdr ").empty());
    EXPECT_FALSE(target.peer.wait_line("req POST /cdr ").empty());
    settle();
    EXPECT_TRUE(requests(target).empty());

    h.box.setting(SETTING_SOAP_CDR_ADR, "");
    domain_target("webcdr:" + target.origin() + "/busy");
    send_call_cdr(h.box.domain, f.cdr_row);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(target.peer.wait_line("req POST /busy ").empty());
    }
    settle();
    EXPECT_TRUE(requests(target).empty());
}

// The name resolves to the address of the port-443 stand-in.
void answer_secure_target(const str& name, const str& id, const str&)
{
    if (web_client* c = find_web_client(substr_from(id, 3)))
        webclient_on_dns(*c, S("a"), name, S("127.0.0.103"));
}

TEST_F(CallCdrWeb, SecureSchemeInCapitalsReachesPort443)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is not installed";
    // Port 443 on a loopback address of its own; root only.
    ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=cdr.test"
                       " -addext subjectAltName=DNS:cdr.test -keyout web443.key -out web443.pem"));
    // The certificate is its own authority: put it among the trusted ones.
    const str pem = from_std(read_whole("web443.pem"));
    const std::vector<str> blocks = pem_blocks(pem, "BEGIN CERTIFICATE", "END CERTIFICATE");
    ASSERT_FALSE(blocks.empty());
    add_certificate(S("server"), x509_name_text(x509_parse(blocks[0]).subject), pem, str());
    web_target target;
    if (!target.start(pumper(), "127.0.0.103", 443, "web443"))
        GTEST_SKIP() << "cannot listen on 127.0.0.103:443";
    dns_requests.post_dns_request = answer_secure_target;
    domain_target("WEBCDRS://cdr.test/cdr");
    send_call_cdr(h.box.domain, f.cdr_row);
    EXPECT_FALSE(target.peer.wait_line("req POST /cdr application/json").empty()) << mailbox_test::whole_log();
    settle();
    dns_requests.post_dns_request = nullptr;
}
