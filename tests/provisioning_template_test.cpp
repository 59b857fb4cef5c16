// Phones fetching templated files over HTTP from the daemon, with curl as
// the phone, xmllint and python3's json as the readers: a device that
// proves itself with its MAC and device password (Basic) inside the
// template, names, passwords and address-book entries that hold XML and
// JSON metacharacters, an open plug-and-play window, and the history copy
// with every secret masked.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

const char* const model_list = R"(<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="phone.xml" encoding="xml">
    <pattern mac="5">phone############.xml</pattern>
    <anonymous>true</anonymous>
  </file>
  <file name="phone.json" encoding="json">
    <pattern mac="5">phone############.json</pattern>
    <anonymous>true</anonymous>
  </file>
  <file name="cert.txt">
    <pattern mac="4">cert############.txt</pattern>
    <anonymous>true</anonymous>
  </file>
  <file name="hash.txt">
    <pattern mac="4">hash############.txt</pattern>
    <anonymous>true</anonymous>
  </file>
  <file name="pic.tar" encoding="tar" category="logo" resolution="100">
    <pattern>pic.tar</pattern>
    <anonymous>true</anonymous>
  </file>
</plug-and-play>
)";

const std::string password = "p&<\"w1";
const std::string device_password = "dev&pass<1";

struct answer {
    int status = 0;
    std::string body;
};

std::string shell_quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class ProvisioningTemplate : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("xmllint") || !have("openssl") || !have("tar"))
            return;
        web = new web_daemon("provisioning_template");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cd '" + dir + "' && for n in $(seq 6 100); do rm -f users/$n.xml extensions/$n.xml "
                           "user_alias/$n.xml; done"));
        // Extension 100: a display name and a SIP password with XML and
        // JSON metacharacters, stored in the clear (the daemon enciphers it
        // when it writes the row).
        put_row(dir + "/extensions/1.xml", "<display_name>Ann &amp; &lt;Bo&gt; \"B\"</display_name>"
                                           "<password>p&amp;&lt;\"w1</password><web_pass>web&amp;1</web_pass>");
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/macs' '" + dir + "/adrbook' '" + dir + "/images' '" + dir +
                           "/pbxwebai'"));
        put_row(dir + "/images/1.xml", "<category>logo</category>"
                                       "<resolution>100</resolution><content>JPEG-BYTES</content>");
        write_text(dir + "/images/index.txt", "2");
        write_text(dir + "/pbxwebai/cert.txt", "{require-credentials}{certificate 16}");
        write_text(dir + "/pbxwebai/hash.txt", "{require-credentials}{filehash pic.tar}|{filehash ../pbx.xml}|");
        put_row(dir + "/macs/1.xml", "<adr>000413AABBCC</adr>"
                                     "<domain>1</domain><user>1</user><pass>dev&amp;pass&lt;1</pass>");
        put_row(dir + "/macs/2.xml", "<adr>000413AABBDD</adr>"
                                     "<domain>1</domain><user>3</user><pass>devpass2</pass>");
        write_text(dir + "/macs/index.txt", "3");
        // Two entries of this domain, one of another tenant.
        put_row(dir + "/adrbook/1.xml", "<domain>1</domain><user></user>"
                                        "<first>Cy &amp; \"Co\"</first><name>&lt;Ltd&gt;</name><number>200</number><display_number>200</display_number>"
                                        "<speed>*12</speed>");
        put_row(dir + "/adrbook/2.xml", "<domain>1</domain><user>1</user>"
                                        "<first>Dee</first><number>201</number><display_number>201</display_number>");
        put_row(dir + "/adrbook/3.xml", "<domain>2</domain><user></user>"
                                        "<first>Elsewhere</first><number>999</number><display_number>999</display_number>");
        write_text(dir + "/adrbook/index.txt", "4");
        write_text(dir + "/pbxwebai/pnp.xml", model_list);
        ASSERT_TRUE(run_ok("cp '" + source_path("tests/fixtures/provisioning/phone.xml") + "' '" +
                           source_path("tests/fixtures/provisioning/phone.json") + "' '" + dir + "/pbxwebai/'"));
        // The web and SIP listeners on both loopback addresses.
        http6_port = free_loopback_port(SOCK_STREAM);
        sip_port = free_loopback_port(SOCK_DGRAM);
        sip6_port = free_loopback_port(SOCK_DGRAM);
        std::string http = "127.0.0.1:" + std::to_string(web->http_port) + " [::1]:" + std::to_string(http6_port);
        std::string sip = "127.0.0.1:" + std::to_string(sip_port) + " [::1]:" + std::to_string(sip6_port);
        bool up = web->start({ { "tftp_log", "true" },
                               { "http_content", "all" },
                               { "backup_server", "10.1.1.1:5080" },
                               { "ip_http_port", http },
                               { "ip_sip_udp_port", sip } });
        ASSERT_TRUE(up) << web->log_text();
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
            GTEST_SKIP() << "curl, python3 or xmllint missing";
    }
    static answer curl(const std::string& user, const std::string& path, bool v6 = false)
    {
        std::string url = v6 ? "'http://[::1]:" + std::to_string(http6_port) + path + "'" : web->url(path);
        std::string out = run("timeout 60 curl -s -g -o '" + dir + "/body' -w '%{http_code}' " +
                              (user.empty() ? std::string() : "-u " + shell_quote(user) + " ") + url + " 2>&1");
        answer a;
        a.status = atoi(out.c_str());
        a.body = read_file(dir + "/body");
        return a;
    }

    static web_daemon* web;
    static std::string dir;
    static int http6_port, sip_port, sip6_port;
};

web_daemon* ProvisioningTemplate::web = nullptr;
std::string ProvisioningTemplate::dir;
int ProvisioningTemplate::http6_port = 0;
int ProvisioningTemplate::sip_port = 0;
int ProvisioningTemplate::sip6_port = 0;

TEST_F(ProvisioningTemplate, DeviceCredentialsGiveAWellFormedXmlFile)
{
    EXPECT_EQ(curl("", "/phone000413aabbcc.xml").status, 401);
    EXPECT_EQ(curl("000413AABBCC:wrong", "/phone000413aabbcc.xml").status, 401);
    EXPECT_EQ(curl("000413AABBDD:" + device_password, "/phone000413aabbcc.xml").status, 401);

    answer a = curl("000413aabbcc:" + device_password, "/phone000413aabbcc.xml");
    ASSERT_EQ(a.status, 200) << a.body << web->log_text();
    write_text(dir + "/got.xml", a.body);
    EXPECT_TRUE(run_ok("xmllint --noout '" + dir + "/got.xml'")) << a.body;
    // The reader sees the stored texts again.
    std::string attrs = run("python3 -c \"import sys,xml.dom.minidom as m; d=m.parse(sys.argv[1]); "
                            "l=d.getElementsByTagName('line')[0]; a=d.getElementsByTagName('admin')[0]; "
                            "e=d.getElementsByTagName('entry'); "
                            "print('|'.join([l.getAttribute(k) for k in ('user','name','password','copy','web')] + "
                            "[a.getAttribute('password'), a.getAttribute('pin')] + "
                            "[x.getAttribute('name') + '=' + x.getAttribute('number') + '/' + x.getAttribute('speed') "
                            "for x in e]))\" '" + dir + "/got.xml'");
    EXPECT_EQ(attrs, "100|Ann & <Bo> \"B\"|" + password + "|" + password + "|web&1|admin|1234|"
                     "Cy & \"Co\" <Ltd>=200/12|Dee=201/|Ann & <Bo> \"B\"=100/\n");
    EXPECT_NE(a.body.find("mac=\"00:04:13:aa:bb:cc\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("backup=\"10.1.1.1\""), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("Elsewhere"), std::string::npos) << a.body;

    // The history copy: the same file with every secret as stars.
    std::string copy = read_file(dir + "/generated/localhost/100/phone000413aabbcc.xml");
    ASSERT_EQ(copy.size(), a.body.size()) << copy;
    std::string escaped = "p&amp;&lt;&quot;w1";
    EXPECT_EQ(copy.find(escaped), std::string::npos) << copy;
    EXPECT_EQ(copy.find("web&amp;1"), std::string::npos) << copy;
    EXPECT_NE(copy.find("password=\"" + std::string(escaped.size(), '*') + "\" copy=\"" +
                        std::string(escaped.size(), '*') + "\" web=\"*********\""),
              std::string::npos)
        << copy;
    EXPECT_NE(copy.find("<admin user=\"admin\" password=\"*****\" pin=\"****\"/>"), std::string::npos) << copy;
    // Outside the secrets the copy is the file.
    for (size_t i = 0; i < copy.size(); i++) {
        if (copy[i] != '*') {
            ASSERT_EQ(copy[i], a.body[i]) << i;
        }
    }
}

TEST_F(ProvisioningTemplate, JsonFileParsesWithAQuoteInThePassword)
{
    answer a = curl("000413AABBCC:" + device_password, "/phone000413aabbcc.json");
    ASSERT_EQ(a.status, 200) << a.body;
    write_text(dir + "/got.json", a.body);
    std::string fields = run("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                             "print('|'.join([d['account'], d['name'], d['password']] + "
                             "[b['name'] for b in d['book']]))\" '" + dir + "/got.json' 2>&1");
    EXPECT_EQ(fields, "100|Ann & <Bo> \"B\"|" + password + "|Cy & \"Co\" <Ltd>|Dee|Ann & <Bo> \"B\"|end\n") << a.body;
}

TEST_F(ProvisioningTemplate, AnOpenWindowServesWithoutCredentials)
{
    EXPECT_EQ(curl("", "/phone000413aabbdd.xml").status, 401);
    // A domain administrator opens extension 102's window.
    std::string session = run("timeout 60 curl -s " + web->url("/test/session?origin=&level=2&domain=1&ipadr=127.0.0.1"
                                                               "&login_name=tester"));
    ASSERT_FALSE(session.empty());
    run("timeout 60 curl -s -b 'session=" + session + "' -d acc_action=open_pnp -d accounts=102 -o /dev/null " +
        web->url("/accounts.htm"));
    answer a = curl("", "/phone000413aabbdd.xml");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body.find("<line user=\"102\""), std::string::npos) << a.body;
    write_text(dir + "/open.xml", a.body);
    EXPECT_TRUE(run_ok("xmllint --noout '" + dir + "/open.xml'")) << a.body;
}

TEST_F(ProvisioningTemplate, AddressesAndPortsFaceThePhonesNetwork)
{
    // Over IPv4 and IPv6 the file names the listener of the family the
    // phone used, with brackets in URLs only.
    for (bool v6 : { false, true }) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        answer a = curl("000413AABBCC:" + device_password, "/phone000413aabbcc.xml", v6);
        ASSERT_EQ(a.status, 200) << a.body;
        write_text(dir + "/family.xml", a.body);
        EXPECT_TRUE(run_ok("xmllint --noout '" + dir + "/family.xml'")) << a.body;
        int port = v6 ? sip6_port : sip_port;
        EXPECT_NE(a.body.find("sip-port=\"" + std::to_string(port) + "\""), std::string::npos) << a.body;
        std::string url = v6 ? "http://[::1]:" + std::to_string(http6_port) + "/"
                             : "http://127.0.0.1:" + std::to_string(web->http_port) + "/";
        EXPECT_NE(a.body.find("url=\"" + url + "\""), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("backup=\"10.1.1.1\""), std::string::npos) << a.body;
        // The ports the file names are the ones the daemon listens on.
        std::string listening = run("ss -ltnuH 2>&1");
        std::string local = v6 ? "[::1]:" : "127.0.0.1:";
        EXPECT_NE(listening.find(local + std::to_string(port) + " "), std::string::npos) << listening;
    }
}

TEST_F(ProvisioningTemplate, CertificateInPemLinesAndAStableArchiveHash)
{
    answer a = curl("000413AABBCC:" + device_password, "/cert000413aabbcc.txt");
    ASSERT_EQ(a.status, 200) << a.body << web->log_text();
    // 64 characters per line, CR LF between lines, none after the last.
    ASSERT_GT(a.body.size(), 64u);
    size_t start = 0, end;
    while ((end = a.body.find("\r\n", start)) != std::string::npos) {
        EXPECT_EQ(end - start, 64u) << a.body;
        start = end + 2;
    }
    EXPECT_GT(a.body.size() - start, 0u);
    EXPECT_LE(a.body.size() - start, 64u);
    EXPECT_NE(a.body.back(), '\n');
    write_text(dir + "/cert.b64", a.body);
    std::string subject = run("base64 -di '" + dir + "/cert.b64' | openssl x509 -inform DER -noout -subject 2>&1");
    std::string root = run("openssl x509 -in '" + dir + "/tls/root-ca.pem' -noout -subject 2>&1");
    EXPECT_EQ(subject, root);
    EXPECT_NE(subject.find("Orvik Root CA"), std::string::npos) << subject;

    // The archive's digest is the same on every request; the refused name
    // gives nothing.
    answer first = curl("000413AABBCC:" + device_password, "/hash000413aabbcc.txt");
    answer second = curl("000413AABBCC:" + device_password, "/hash000413aabbcc.txt");
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(first.body.size(), 34u) << first.body;
    EXPECT_EQ(first.body.substr(32), "||");
    EXPECT_EQ(first.body, second.body);
    answer tar = curl("", "/pic.tar");
    ASSERT_EQ(tar.status, 200) << tar.body;
    write_text(dir + "/pic.tar", tar.body);
    std::string md5 = run("md5sum '" + dir + "/pic.tar'");
    EXPECT_EQ(md5.substr(0, 32), first.body.substr(0, 32));
    std::string listing = run("TZ=UTC tar tvf '" + dir + "/pic.tar' 2>&1");
    EXPECT_NE(listing.find("2009-12-22"), std::string::npos) << listing;
}

} // namespace
