// The super administrator's file editor and the HTTP requests sent on the
// administrator's behalf, on the running daemon (the one-domain fixture,
// "admin" with the password "pw"). curl asks; Python formats the listing
// the editor must match and reads the JSON; a Python web server
// (tests/tools/admin_http_peer.py) shows what a request brought and answers
// with a redirect, or late.
#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

class RestSystemTools : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("rest_system_tools");
        ASSERT_FALSE(web->dir.empty());
        ASSERT_TRUE(web->start({ { "pw_user", "admin" },
                                 // md5 of "pw"
                                 { "pw_pass", "8fe4c11451281c094a6578e6ddbf5eed" } }))
            << web->log_text();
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
    // curl as the super administrator: the body; the status in status.
    static std::string admin(const std::string& method, const std::string& path, const std::string& body,
                             int& status, const std::string& extra = "")
    {
        std::string file = web->dir + "/request.body";
        std::ofstream(file, std::ios::binary) << body;
        std::string out = run("timeout 60 curl -s -u admin:pw -X " + method + " " + extra +
                              (body.empty() ? std::string() : " --data-binary '@" + file + "'") +
                              " -w '\\n%{http_code}' " + web->url(path) + " 2>&1");
        size_t cut = out.rfind('\n');
        status = cut == std::string::npos ? 0 : atoi(out.c_str() + cut + 1);
        return cut == std::string::npos ? out : out.substr(0, cut);
    }
    static std::string py(const std::string& json, const std::string& expression)
    {
        std::ofstream(web->dir + "/answer.json", std::ios::binary) << json;
        return trimmed(run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(" + expression +
                           ")' '" + web->dir + "/answer.json' 2>&1"));
    }
    static web_daemon* web;
};
web_daemon* RestSystemTools::web = nullptr;

TEST_F(RestSystemTools, FileEditorListsWritesReadsRenamesAndDeletes)
{
    std::string root = web->dir + "/edited";
    ASSERT_TRUE(run_ok("rm -rf '" + root + "' && mkdir -p '" + root + "/folder' && printf 'abc' > '" + root +
                       "/b.txt' && head -c 12345 /dev/zero > '" + root + "/a-much-longer-name.bin'"));
    int status = 0;
    // A new file in folders that do not exist yet, byte for byte.
    std::string bytes("x\r\ny\0z\xff", 7);
    EXPECT_EQ(admin("POST", "/rest/system/textedit?path=" + root + "/new/deep/c.bin", bytes, status), "true");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(read_file(root + "/new/deep/c.bin"), bytes);
    EXPECT_EQ(admin("GET", "/rest/system/textedit?path=" + root + "/new/deep/c.bin", "", status), bytes);
    // The text listing as Python formats the same directory.
    std::string listing = admin("GET", "/rest/system/textedit?path=" + root, "", status);
    EXPECT_EQ(status, 200);
    std::ofstream(web->dir + "/listing.py") << "import os, sys\n"
                                               "d = sys.argv[1]\n"
                                               "n = sorted(os.listdir(d))\n"
                                               "w = max(len(x) for x in n)\n"
                                               "flag = lambda x: 'D' if os.path.isdir(os.path.join(d, x)) else ' '\n"
                                               "size = lambda x: os.stat(os.path.join(d, x)).st_size\n"
                                               "print('\\n'.join(f'{flag(x)} {x:<{w}} {size(x):7d}' for x in n), "
                                               "end='')\n";
    std::string expected = run("python3 '" + web->dir + "/listing.py' '" + root + "'");
    EXPECT_EQ(listing, expected);
    std::string json = admin("GET", "/rest/system/textedit?path=" + root + "&format=json", "", status);
    EXPECT_EQ(py(json, "sorted((e[\"name\"], e[\"dir\"], e[\"size\"]) for e in j if not e[\"dir\"])"),
              "[('a-much-longer-name.bin', False, 12345), ('b.txt', False, 3)]")
        << json;
    // move renames; an empty body deletes.
    EXPECT_EQ(admin("GET", "/rest/system/textedit?path=" + root + "/b.txt&move=" + root + "/d.txt", "", status),
              "true");
    EXPECT_EQ(read_file(root + "/d.txt"), "abc");
    EXPECT_FALSE(run_ok("test -e '" + root + "/b.txt'"));
    EXPECT_EQ(admin("POST", "/rest/system/textedit?path=" + root + "/d.txt", "", status), "true");
    EXPECT_FALSE(run_ok("test -e '" + root + "/d.txt'"));
    // Another site's page may not make the browser rename.
    admin("GET", "/rest/system/textedit?path=" + root + "/folder&move=" + root + "/moved", "", status,
          "-H 'Origin: https://evil.example'");
    EXPECT_EQ(status, 403);
    EXPECT_TRUE(run_ok("test -d '" + root + "/folder'"));
    // Wrong credentials.
    std::string out = run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u admin:wrong " +
                          web->url("/rest/system/textedit?path=" + root));
    EXPECT_EQ(out, "403");
}

TEST_F(RestSystemTools, HttpRequestGoesOutAsAskedAndItsAnswerComesBack)
{
    int port = free_loopback_port(SOCK_STREAM);
    std::string seen = web->dir + "/peer.out";
    process_guard peer_guard;
    start_shell("exec python3 '" + source_path("tests/tools/admin_http_peer.py") + "' " + std::to_string(port) +
                    " 120 > '" + seen + "' 2>&1",
                peer_guard);
    for (int i = 0; i < 600 && read_file(seen).find("ready") == std::string::npos; i++)
        poll(nullptr, 0, 50);
    ASSERT_NE(read_file(seen).find("ready"), std::string::npos) << read_file(seen);
    const std::string secret = "tok-5ecret-91";
    int status = 0;
    std::string reply = admin("POST", "/rest/system/http",
                              "{\"url\":\"HTTP://127.0.0.1:" + std::to_string(port) +
                                  "?x=1\",\"method\":\"DELETE\",\"body\":\"payload\",\"header\":\"Authorization: "
                                  "Bearer " + secret + "\\r\\nX-Long:  first \\r\\n   second\\r\\n\\r\\nno colon\"}",
                              status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(py(reply, "(j[\"code\"], j[\"data\"], [h[\"value\"] for h in j[\"headers\"] if h[\"name\"] == \"Location\"])"),
              "(302, 'moved', ['/elsewhere?a=1'])")
        << reply;
    std::string got = read_file(seen);
    EXPECT_NE(got.find("request DELETE /?x=1\n"), std::string::npos) << got;
    EXPECT_NE(got.find("header X-Long: first second\n"), std::string::npos) << got;
    EXPECT_NE(got.find("header Authorization: Bearer " + secret + "\n"), std::string::npos) << got;
    EXPECT_NE(got.find("body 7061796c6f6164\n"), std::string::npos) << got;
    // A closed port, and an answer later than the 5 s the request waits.
    int closed = free_loopback_port(SOCK_STREAM);
    reply = admin("POST", "/rest/system/http", "{\"url\":\"http://127.0.0.1:" + std::to_string(closed) + "/\"}",
                  status);
    std::string code = py(reply, "(j[\"code\"], j[\"data\"], j[\"headers\"])");
    EXPECT_TRUE(code == "(503, '', [])" || code == "(500, '', [])") << reply;
    reply = admin("POST", "/rest/system/http", "{\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/slow\"}",
                  status);
    EXPECT_EQ(py(reply, "j[\"code\"]"), "408") << reply;
    admin("GET", "/rest/system/http", "", status);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(web->logged_within("REST: Unsupported request."));
    EXPECT_EQ(web->log_text().find(secret), std::string::npos) << "the request's credentials stay out of the log";
}

} // namespace
