// Phones on the daemon's TFTP and FTP servers and phone discovery, with
// real clients: tftp-hpa's tftp and curl over TFTP, curl and Python's
// ftplib over FTP, DHCP datagrams made in Python (decoded by tshark) with a
// python3-websockets browser listening, curl as an HTTP phone, and SIPp
// sending a "ua-profile" SUBSCRIBE.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

const int wait_ms = 60000;

class ProvisioningServers : public ::testing::Test {
protected:
    static inline web_daemon* web = nullptr;
    static inline int tftp_port = 0, ftp_port = 0, dhcp_port = 0, sip_port = 0;

    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("provisioning_servers");
        const std::string& dir = web->dir;
        ASSERT_FALSE(dir.empty());
        int base = free_loopback_ports(4);
        tftp_port = base;
        ftp_port = base + 1;
        dhcp_port = base + 2;
        sip_port = base + 3;
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/tftp' '" + dir + "/pbxwebai' '" + dir + "/js' && cp '" +
                           source_path("script/js") + "'/* '" + dir + "/js/'"));
        // The shipped model script, its SIP answer pointing phones at a URL.
        std::string model = read_file(dir + "/js/model.js");
        replace_all(model, "url: '', notify: false", "url: 'http://{http}/ep{mac}.cfg', notify: true");
        replace_all(model, "system.getVendorModelSip = function (vendor, model, version, mac) {",
                    "system.getVendorModelSip = function (vendor, model, version, mac) {\n"
                    "        console.log('SIP model hook asked for ' + mac);");
        write_text(dir + "/js/model.js", model);
        write_text(dir + "/tftp/five.bin", std::string(512, 'f'));
        write_text(dir + "/secret", "planted beside the folder");
        write_text(dir + "/pbxwebai/pnp.xml", "<?xml version=\"1.0\"?>\n<plug-and-play><file name=\"cfg.xml\">"
                                       "<pattern mac=\"3\">cfg############.xml</pattern></file></plug-and-play>\n");
        write_text(dir + "/pbxwebai/cfg.xml", "<cfg mac=\"{mac}\"/>\n");
        ASSERT_TRUE(put_sip_udp_port(dir, sip_port));
        // Scripts and the model list from disk; WebSocket browsers without
        // a login, as the call button has them.
        ASSERT_TRUE(web->start({ { "http_content", "all" },
                                 { "allow_wrtc_trunk", "true" },
                                 { "ip_tftp_port", "127.0.0.1:" + std::to_string(tftp_port) },
                                 { "ip_ftp_port", "127.0.0.1:" + std::to_string(ftp_port) },
                                 { "ip_dhcp_monitor", std::to_string(dhcp_port) },
                                 { "pw_user", "admin" },
                                 // md5 of "pw"
                                 { "pw_pass", "8fe4c11451281c094a6578e6ddbf5eed" } }));
        ASSERT_GE(connect_when_listening(ftp_port, DAEMON_START_MS), 0);
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or python3 missing";
    }
    static std::string http(const std::string& path) { return run("curl -s --max-time 60 " + web->url(path)); }
    static std::string tftp_url(const std::string& name)
    {
        return "tftp://127.0.0.1:" + std::to_string(tftp_port) + "/" + name;
    }
    static std::string peer(const std::string& args)
    {
        return run("timeout 120 /usr/bin/python3 '" + source_path("tests/tools/prov_peer.py") + "' " + args + " 2>&1");
    }
};

TEST_F(ProvisioningServers, TftpFolderFileArrivesWholeOverEveryClientAndMode)
{
    if (!have("tftp"))
        GTEST_SKIP() << "tftp-hpa missing";
    const std::string want(512, 'f');
    const std::string out = web->dir + "/got.bin";
    for (const char* mode : { "binary", "ascii" }) {
        SCOPED_TRACE(mode);
        run("rm -f '" + out + "'; cd '" + web->dir + "' && timeout 120 tftp 127.0.0.1 " + std::to_string(tftp_port) +
            " -m " + mode + " -c get five.bin got.bin");
        EXPECT_EQ(read_file(out), want);
    }
    for (const char* options : { "", "--tftp-blksize 1024", "--tftp-no-options" }) {
        SCOPED_TRACE(options);
        EXPECT_EQ(run("curl -s --max-time 60 " + std::string(options) + " " + tftp_url("five.bin")), want);
    }
    EXPECT_TRUE(web->logged_within("TFTP: five.bin found in the TFTP folder", wait_ms));
}

TEST_F(ProvisioningServers, TftpGeneratesMacFilesAndRefusesTheRest)
{
    if (!have("tftp"))
        GTEST_SKIP() << "tftp-hpa missing";
    // The shipped template: the server's address as the phone reaches it.
    EXPECT_EQ(run("curl -s --max-time 60 " + tftp_url("ep000413aabb03.cfg")), "server=127.0.0.1\nmac=000413AABB03\n");
    EXPECT_TRUE(web->logged_within("TFTP: Generated ep000413aabb03.cfg for 000413AABB03", wait_ms));
    EXPECT_EQ(http("/test/discovered?mac=000413AABB03"), "vendor=Examplephone model= version=");
    for (const char* name : { "unknown.cfg", "../secret", ".hidden" }) {
        SCOPED_TRACE(name);
        std::string said = run("cd '" + web->dir + "' && timeout 120 tftp 127.0.0.1 " + std::to_string(tftp_port) +
                               " -m binary -c get '" + name + "' /dev/null 2>&1");
        EXPECT_NE(said.find("Error code 1: File Not Found"), std::string::npos) << said;
    }
}

// A symbolic link in the folder is followed only while it stays inside:
// one pointing out must not hand the working directory's files to anyone
// on the network.
TEST_F(ProvisioningServers, TftpLinksLeadingOutOfTheFolderAreRefused)
{
    if (!have("tftp"))
        GTEST_SKIP() << "tftp-hpa missing";
    ASSERT_TRUE(run_ok("cd '" + web->dir + "/tftp' && ln -sf ../secret link.cfg && ln -sf five.bin inner.bin && "
                       "ln -sf /etc/passwd abs.cfg"));
    static const struct {
        const char* name;
        bool served;
    } rows[] = { { "link.cfg", false }, { "abs.cfg", false }, { "inner.bin", true } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string out = web->dir + "/got-" + r.name;
        std::string said = run("cd '" + web->dir + "' && timeout 120 tftp 127.0.0.1 " + std::to_string(tftp_port) +
                               " -m binary -c get '" + r.name + "' '" + out + "' 2>&1");
        if (r.served) {
            EXPECT_EQ(read_file(out), std::string(512, 'f')) << said;
        } else {
            EXPECT_NE(said.find("Error code 1: File Not Found"), std::string::npos) << said;
            EXPECT_EQ(read_file(out).find("planted"), std::string::npos);
        }
    }
    EXPECT_TRUE(web->logged_within("TFTP: link.cfg is not a file of the tftp folder, refused for 127.0.0.1:", wait_ms));
}

TEST_F(ProvisioningServers, TftpUploadsAreWrittenOnlyWhenAllowedAndOncePerBlock)
{
    if (!have("tftp"))
        GTEST_SKIP() << "tftp-hpa missing";
    write_text(web->dir + "/upload.txt", "from the phone\n");
    EXPECT_EQ(http("/test/setting?tftp_write=false"), "set");
    run("cd '" + web->dir + "' && timeout 120 tftp 127.0.0.1 " + std::to_string(tftp_port) +
        " -m binary -c put upload.txt put1.txt 2>&1");
    EXPECT_TRUE(web->logged_within("TFTP: Receive put1.txt:", wait_ms));
    EXPECT_FALSE(run_ok("test -e '" + web->dir + "/tftp/put1.txt'"));
    EXPECT_EQ(http("/test/setting?tftp_write=true"), "set");
    EXPECT_EQ(peer("tftp-put " + std::to_string(tftp_port) + " put2.bin"), "put done\n");
    EXPECT_TRUE(web->logged_within("TFTP: Receive put2.bin:", wait_ms));
    EXPECT_EQ(read_file(web->dir + "/tftp/put2.bin"), std::string(512, 'a') + "tail");
    EXPECT_EQ(http("/test/setting?tftp_write=false"), "set");
}

TEST_F(ProvisioningServers, TftpDataUnacknowledgedGoesOutExactlyFourTimes)
{
    int port = 0;
    int fd = udp_on("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    send_udp(fd, tftp_port, std::string("\0\1five.bin\0octet\0", 17));
    ASSERT_TRUE(web->logged_within("TFTP: Retransmit timeout on 127.0.0.1:" + std::to_string(port), wait_ms));
    int copies = 0;
    char buffer[1024];
    for (;;) {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, 0) <= 0)
            break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 516 && buffer[1] == 3 && buffer[3] == 1)
            copies++;
    }
    close(fd);
    EXPECT_EQ(copies, 4);
}

TEST_F(ProvisioningServers, FtpServesGeneratedFilesToCurlAndFtplib)
{
    const std::string want = "server=127.0.0.1\nmac=000413AABB04\n";
    EXPECT_EQ(run("curl -s --max-time 60 --disable-epsv ftp://127.0.0.1:" + std::to_string(ftp_port) +
                  "/cfg/ep000413aabb04.cfg"),
              want);
    EXPECT_EQ(peer("ftplib " + std::to_string(ftp_port) + " cfg/ep000413aabb04.cfg"),
              "size " + std::to_string(want.size()) + "\n" + want);
    EXPECT_TRUE(web->logged_within("FTP: < PASS\n", wait_ms));
    EXPECT_EQ(web->log_text().find("secret-password"), std::string::npos);
}

TEST_F(ProvisioningServers, FtpRefusesWhatItMustNotServe)
{
    std::string out = peer("ftp-raw " + std::to_string(ftp_port));
    for (const char* line : { "lower 450 File not found.\n", "user 331 Password required.\n",
                              "passwd 450 File ../../etc/passwd not found.\n", "first port refused\n",
                              "stranger 425 Can't open data connection.\n", "quit 221 Goodbye.\n" })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The stranger's connection is closed unserved (an end or a reset).
    EXPECT_TRUE(out.find("stranger got 0\n") != std::string::npos ||
                out.find("stranger got ConnectionResetError\n") != std::string::npos)
        << out;
}

TEST_F(ProvisioningServers, DhcpRequestIsListedAndBrowsersHearOfIt)
{
    std::string python = python_with("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    std::string pcap = web->dir + "/dhcp.pcap";
    EXPECT_EQ(peer("dhcp " + std::to_string(web->http_port) + " " + std::to_string(dhcp_port) + " '" + pcap + "'"),
              "prov\n");
    if (have("tshark")) {
        std::string decoded = run("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(dhcp_port) +
                                  ",bootp -T fields -e dhcp.option.dhcp -e dhcp.hw.len 2>/dev/null");
        EXPECT_EQ(decoded, "3\t6\n1\t6\n3\t16\n");
    }
    EXPECT_EQ(http("/test/discovered?mac=000413AABB01"), "vendor=Examplephone model=EP-20 version=1.4");
}

TEST_F(ProvisioningServers, UaProfileSubscriptionGetsTheProfileUrl)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    const std::string& dir = web->dir;
    int local = free_loopback_port(SOCK_DGRAM);
    std::string cmd = "cd '" + dir + "' && timeout 150 sipp -sf '" +
                      source_path("tests/fixtures/sip/ua_profile_subscribe.xml") + "' -i 127.0.0.1 -p " +
                      std::to_string(local) + " -m 1 -timeout 120s -timeout_error -nostdin -trace_msg -message_file '" +
                      dir + "/ua.msg' -trace_err -error_file '" + dir + "/ua.err' 127.0.0.1:" +
                      std::to_string(sip_port) + " >'" + dir + "/ua.out' 2>&1";
    EXPECT_TRUE(run_ok(cmd)) << read_file(dir + "/ua.out") << read_file(dir + "/ua.err");
    int notifies = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(web->http_port) + "/ep000413AABB06.cfg";
    for (const std::string& m : sipp_received_messages(read_file(dir + "/ua.msg"))) {
        if (m.rfind("NOTIFY ", 0) != 0)
            continue;
        notifies++;
        EXPECT_EQ(sip_header(m, "Subscription-State"), "terminated;reason=timeout") << m;
        EXPECT_EQ(sip_header(m, "Content-Type"), "application/url") << m;
        EXPECT_NE(sip_body(m).find(url), std::string::npos) << m;
    }
    EXPECT_GE(notifies, 2);
    EXPECT_TRUE(web->logged_within("SIP model hook asked for 000413AABB06", wait_ms));
    std::string log = web->log_text();
    size_t first = log.find("SIP model hook asked for 000413AABB06");
    EXPECT_EQ(log.find("SIP model hook asked for 000413AABB06", first + 1), std::string::npos);
    EXPECT_EQ(http("/test/discovered?mac=000413AABB06"), "vendor=Examplephone model=EP-20 version=1.0");
}

TEST_F(ProvisioningServers, HttpFetchRecordsThePhone)
{
    run("curl -s --max-time 60 -A 'Examplephone EP-10 3.2' " + web->url("/cfg000413aabb05.xml") + " >/dev/null");
    EXPECT_EQ(http("/test/discovered?mac=000413AABB05"), "vendor=Examplephone model=EP-10 version=3.2");
}

// The system administrator's list shows the recorded phone (vendor,
// model, version from its fetch), in MAC order; assigning it to 100 writes
// its "macs" row with a fresh password (stored encrypted), and the list
// then names 100.
TEST_F(ProvisioningServers, DiscoveredPhonesAreListedAndAssignedOverRest)
{
    run("curl -s --max-time 60 -A 'Examplephone EP-10 3.2' " + web->url("/cfg000413aabb09.xml") + " >/dev/null");
    auto admin = [](const std::string& method, const std::string& body) {
        std::ofstream(web->dir + "/assign.json") << body;
        return run("curl -s --max-time 60 -u admin:pw -X " + method +
                   (body.empty() ? std::string() : " --data-binary @'" + web->dir + "/assign.json'") + " " +
                   web->url("/rest/system/prov_phones"));
    };
    auto py = [](const std::string& json, const std::string& expression) {
        std::ofstream(web->dir + "/phones.json") << json;
        return run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(" + expression + ", end=\"\")' '" +
                   web->dir + "/phones.json'");
    };
    std::string list = admin("GET", "");
    EXPECT_EQ(py(list, "[p[\"mac\"] for p in j] == sorted(p[\"mac\"] for p in j)"), "True") << list;
    EXPECT_EQ(py(list, "[(p[\"vendor\"], p[\"model\"], p[\"version\"], p[\"assigned\"], p[\"provisional\"]) "
                       "for p in j if p[\"mac\"] == \"000413AABB09\"]"),
              "[('Examplephone', 'EP-10', '3.2', [], False)]")
        << list;
    EXPECT_EQ(admin("POST", "{\"mac\":\"000413AABB09\",\"domain\":\"localhost\",\"extension\":\"100\","
                            "\"vendor\":\"Examplephone\",\"model\":\"EP-10\",\"version\":\"3.2\"}"),
              "true");
    list = admin("GET", "");
    EXPECT_EQ(py(list, "[p[\"assigned\"] for p in j if p[\"mac\"] == \"000413AABB09\"]"), "[['100@localhost']]")
        << list;
    std::string row = run("grep -l '<adr>000413AABB09</adr>' '" + web->dir + "'/macs/*.xml | head -1");
    ASSERT_FALSE(row.empty());
    row.pop_back();
    // The new password is stored encrypted (its form is checked in the unit test).
    std::string stored = read_file(row);
    EXPECT_NE(stored.find("<pass encrypted=\"true\">"), std::string::npos) << stored;
}

} // namespace
