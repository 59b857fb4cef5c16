// The CardDAV client against radicale on the loopback. Radicale holds
// alice's address book at the provider's path
// (/carddav/v1/principals/alice/lists/default/) with three vCards 3.0; an
// HTTPS front (tests/tools/carddav_front.py) answers the OAuth code
// exchange itself and passes the DAV requests to radicale. Radicale writes
// its multistatus on one line with DAV: as the default namespace; the
// test runs twice: with radicale's replies as they are, and re-serialised
// by the front with the provider's prefixes ("d:", "card:", "cs:") and
// one element per line.
// A code posted for 100 fills its adrbook rows with the vCards' names and
// normalised work and cell numbers; after a vCard is changed and another
// deleted in radicale, an empty code brings the change and reports the
// member gone (its row stays, by design).
#include <poll.h>

#include <fstream>

#include "tests/web_daemon_util.h"

namespace {

const char* const PYTHON = "/usr/bin/python3";


const char* const BOOK = "/carddav/v1/principals/alice/lists/default/";

const char john_vcf[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:john\r\nN:Doe;John;;;\r\nFN:John Doe\r\n"
                        "TEL;TYPE=WORK:+1 (212) 555-0100\r\nTEL;TYPE=CELL:+1 917 555 0101\r\nEND:VCARD\r\n";
const char john_changed_vcf[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:john\r\nN:Doe;John;;;\r\nFN:John Doe\r\n"
                                "TEL;TYPE=WORK:+1 (212) 555-0199\r\nTEL;TYPE=CELL:+1 917 555 0101\r\nEND:VCARD\r\n";
const char mary_vcf[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:mary\r\nN:Major;Mary;;;\r\nFN:Mary Major\r\n"
                        "TEL;TYPE=CELL:+49 (30) 1234-567\r\nEND:VCARD\r\n";
const char bob_vcf[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bob\r\nN:Stone;Bob;;;\r\nFN:Bob Stone\r\n"
                       "TEL;TYPE=WORK:+44 20 7946 0000\r\nTEL;TYPE=HOME:+44 20 7946 0001\r\nEND:VCARD\r\n";

class Carddav : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!have("openssl") || !have("curl") ||
            system((std::string(PYTHON) + " -c 'import radicale' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "openssl, curl or radicale missing";
        web = new web_daemon("carddav");
        ASSERT_FALSE(web->dir.empty());
        const std::string& dir = web->dir;
        radicale_port = free_loopback_port(SOCK_STREAM);
        front_port = free_loopback_port(SOCK_STREAM);
        std::ofstream(dir + "/radicale.rights") << "[all]\nuser: .*\ncollection: .*\npermissions: RrWw\n";
        std::ofstream(dir + "/radicale.conf")
            << "[server]\nhosts = 127.0.0.1:" << radicale_port << "\n[auth]\ntype = none\n[rights]\ntype = from_file\n"
            << "file = " << dir << "/radicale.rights\n[storage]\nfilesystem_folder = " << dir
            << "/radicale\n[logging]\nlevel = warning\n";
        radicale = start_shell("exec " + std::string(PYTHON) + " -m radicale --config '" + dir + "/radicale.conf' >'" +
                                   dir + "/radicale.log' 2>&1",
                               web->guard);
        int fd = connect_when_listening(radicale_port, 60000);
        ASSERT_GE(fd, 0) << read_file(dir + "/radicale.log");
        close(fd);
        for (const char* path : { "/carddav/", "/carddav/v1/", "/carddav/v1/principals/", "/carddav/v1/principals/alice/",
                                  "/carddav/v1/principals/alice/lists/" })
            ASSERT_EQ(dav("MKCOL", path), "201") << path;
        std::ofstream(dir + "/mkcol.xml")
            << "<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set>"
               "<D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>";
        ASSERT_EQ(dav("MKCOL", BOOK, "mkcol.xml"), "201");
        put("john.vcf", john_vcf);
        put("mary.vcf", mary_vcf);
        put("bob.vcf", bob_vcf);

        ASSERT_TRUE(run_ok("sh '" + source_path("scripts/make-certs.sh") + "' '" + dir + "' >/dev/null"));
        front = spawn_shell_capturing(std::string(PYTHON) + " '" + source_path("tests/tools/carddav_front.py") + "' '" +
                                      dir + "' " + std::to_string(front_port) + " " + std::to_string(radicale_port) +
                                      (GetParam() ? " raw" : ""));
        ASSERT_GT(front.pid, 0);
        web->guard.pids.push_back(front.pid);
        web->guard.fds.push_back(front.out_fd);
        ASSERT_TRUE(read_until(front.out_fd, front_text, "ready\n", 1, 30000)) << front_text;

        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<carddav_email>alice</carddav_email>"));
        std::string host = "127.0.0.1:" + std::to_string(front_port);
        ASSERT_TRUE(web->start({ { "cdav_oauth_host", host }, { "cdav_api_host", host }, { "log_webclient", "9" },
                                 { "pw_user", "admin" }, { "pw_pass", run("printf %s Book-Admin | md5sum").substr(0, 32) } }))
            << web->log_text();
    }
    void TearDown() override
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "") << web->log_text();
        }
        delete web;
    }

    // A request to radicale itself; the HTTP status.
    std::string dav(const char* method, const std::string& path, const std::string& file = "")
    {
        return run("curl -s -o /dev/null -w '%{http_code}' -X " + std::string(method) +
                   (file.empty() ? "" : " -H 'Content-Type: application/xml' --data-binary @'" + web->dir + "/" + file + "'") +
                   " 'http://127.0.0.1:" + std::to_string(radicale_port) + path + "'");
    }
    void put(const std::string& name, const char* vcard)
    {
        std::ofstream(web->dir + "/" + name, std::ios::binary) << vcard;
        std::string code = run("curl -s -o /dev/null -w '%{http_code}' -X PUT -H 'Content-Type: text/vcard' --data-binary @'" +
                               web->dir + "/" + name + "' 'http://127.0.0.1:" + std::to_string(radicale_port) + BOOK + name + "'");
        ASSERT_TRUE(code == "201" || code == "204") << name << " " << code;
    }
    // One user setting of 100 posted as its web client does; the HTTP status.
    std::string post_setting(const std::string& name, const std::string& json_value)
    {
        std::ofstream(web->dir + "/setting.json")
            << "{\"table\":\"users\",\"settings\":[{\"name\":\"" << name << "\",\"value\":" << json_value << "}]}";
        return run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u admin:Book-Admin -X POST --data-binary @'" +
                   web->dir + "/setting.json' " + web->url("/rest/domain/localhost/account/100/user_settings"));
    }
    std::string book()
    {
        return run("timeout 60 curl -s -u admin:Book-Admin " + web->url("/rest/user/100@localhost/adrbook?size=100"));
    }
    bool front_saw(const std::string& text, int count = 1)
    {
        return wait_until_true(
            [&] {
                read_until(front.out_fd, front_text, "\x01never", 1, 20);
                return count_of(front_text, text) >= count;
            },
            60000);
    }

    web_daemon* web = nullptr;
    int radicale_port = 0, front_port = 0;
    pid_t radicale = -1;
    spawned front;
    std::string front_text;
};

TEST_P(Carddav, AuthorisedBookFillsTheAddressBookAndFollowsChanges)
{
    // An ampersand and a slash of the code travel percent-encoded.
    EXPECT_EQ(post_setting("carddav_authcode", "\"4/ab&cd\""), "200");
    ASSERT_TRUE(front_saw("token ")) << front_text << web->log_text();
    std::string host = "127.0.0.1%3a" + std::to_string(front_port);
    EXPECT_NE(front_text.find("token grant_type=authorization_code&client_id=&client_secret=&scope=https%3a%2f%2f" +
                              host + "%2fauth%2fcarddav&code=4%2fab%26cd&redirect_uri=urn%3aietf%3awg%3aoauth%3a2.0%3aoob\n"),
              std::string::npos)
        << front_text;

    // 5 s later the members, their vCards, then the collection's token.
    ASSERT_TRUE(web->logged_within("Carddav: sync token response: code=207", 60000)) << front_text << web->log_text();
    ASSERT_TRUE(front_saw("dav PROPFIND ", 2)) << front_text;
    EXPECT_NE(front_text.find(std::string("dav PROPFIND ") + "/carddav/v1/principals/alice/lists/default auth=Bearer AT-1 "),
              std::string::npos)
        << front_text;
    EXPECT_EQ(count_of(front_text, "dav REPORT "), 1) << front_text;
    for (const char* name : { "john.vcf", "mary.vcf", "bob.vcf" })
        EXPECT_NE(front_text.find(std::string("<d:href>") + BOOK + name + "</d:href>\\r\\n"), std::string::npos) << name;

    std::string rows = book();
    std::ofstream(web->dir + "/book.json") << rows;
    auto entries = [&](const std::string& json_file) {
        return run(std::string(PYTHON) + " -c 'import json,sys; d = json.load(open(sys.argv[1])); "
                   "print(\"\\n\".join(sorted(\"%s|%s|%s|%s\" % (r[\"first\"], r[\"name\"], r[\"number\"], r[\"mobile\"]) "
                   "for r in d[\"data\"] if r.get(\"type\") == \"\")))' '" + json_file + "'");
    };
    EXPECT_EQ(entries(web->dir + "/book.json"),
              "Bob|Stone|+442079460000|\n"
              "John|Doe|+12125550100|+19175550101\n"
              "Mary|Major|+49301234567|+49301234567\n")
        << rows;

    // Changed and deleted in radicale; an empty code asks for the changes.
    put("john.vcf", john_changed_vcf);
    ASSERT_EQ(dav("DELETE", std::string(BOOK) + "mary.vcf"), "200");
    EXPECT_EQ(post_setting("carddav_authcode", "\"\""), "200");
    ASSERT_TRUE(web->logged_within("Carddav: contacts response: code=207", 60000));
    ASSERT_TRUE(wait_until_true([&] { return count_of(web->log_text(), "Carddav: contacts response: code=207") >= 2; }, 60000))
        << front_text << web->log_text();
    ASSERT_TRUE(front_saw("dav REPORT ", 3)) << front_text;
    // The report names mary gone with a 404; only john's card is fetched again.
    size_t report = front_text.find("<d:sync-collection");
    ASSERT_NE(report, std::string::npos) << front_text;
    size_t reply = front_text.find("\nreply ", report);
    std::string changes = front_text.substr(reply, front_text.find('\n', reply + 1) - reply);
    if (GetParam()) {
        EXPECT_NE(changes.find(std::string(BOOK) + "mary.vcf</"), std::string::npos) << changes;
        EXPECT_NE(changes.find("HTTP/1.1 404 Not Found"), std::string::npos) << changes;
    } else {
        EXPECT_NE(changes.find(std::string("<d:href>") + BOOK + "mary.vcf</d:href>\\n<d:status>HTTP/1.1 404 Not Found</d:status>"),
                  std::string::npos)
            << changes;
    }
    size_t multiget = front_text.rfind("<c:addressbook-multiget");
    std::string fetched = front_text.substr(multiget, front_text.find('\n', multiget) - multiget);
    EXPECT_NE(fetched.find("john.vcf"), std::string::npos) << fetched;
    EXPECT_EQ(fetched.find("mary.vcf"), std::string::npos) << fetched;
    EXPECT_EQ(fetched.find("bob.vcf"), std::string::npos) << fetched;
    // No sync-token request after it: the report brought the token.
    EXPECT_EQ(count_of(front_text, "<d:sync-token /></d:prop>"), 1) << front_text;

    rows = book();
    std::ofstream(web->dir + "/book2.json") << rows;
    EXPECT_EQ(entries(web->dir + "/book2.json"),
              "Bob|Stone|+442079460000|\n"
              "John|Doe|+12125550199|+19175550101\n"
              "Mary|Major|+49301234567|+49301234567\n")
        << rows;
    // Neither the code nor the tokens reach the log.
    for (const char* secret : { "4/ab&cd", "4%2fab%26cd", "AT-1", "RT-1" })
        EXPECT_EQ(web->log_text().find(secret), std::string::npos) << secret;

    EXPECT_EQ(post_setting("carddav_logout", "\"logout\""), "200");
}

// Radicale's replies as it writes them, and in the provider's layout.
INSTANTIATE_TEST_SUITE_P(Replies, Carddav, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AsRadicaleWrites" : "ProviderLayout"; });

} // namespace
