// Web templates, page templates, provisioning parameters, translations and
// the style sheet on the running daemon (a copy of the one-domain fixture
// with a system administrator "sysop", a domain administrator "dadmin",
// extension 100 with a web password, files on disk allowed, dict.json in
// English and German, and the test catalogue of three parameters), asked
// with curl; Python's base64 and json modules check the answers, headless
// chromium (python3-selenium) renders a stored page with the style sheet.
#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <string>
#include <utility>

#include "tests/web_daemon_util.h"

namespace {

const char dictionary[] = R"({"de":{"g":{"yes":"Ja"},"index":{"title":"Startseite"},"users":{"name":"Benutzer"}},)"
                          R"("en":{"g":{"yes":"Yes"},"index":{"only_en":"Only English","title":"Home"},)"
                          R"("users":{"name":"User","plural":"Users"}}})";

using answer = http_answer;

class RestTemplates : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("rest_templates");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins' '" + dir + "/pbxwebai'"));
        put_row(dir + "/admins/1.xml", "<name>sysop</name><password>sysoppw</password>");
        put_row(dir + "/admins/2.xml", "<name>dadmin</name><domain>1</domain><password>dompw</password>");
        std::ofstream(dir + "/admins/index.txt") << "3";
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>webpw100</web_pass>"));
        std::ofstream(dir + "/pbxwebai/dict.json") << dictionary;
        std::ofstream(dir + "/pbxwebai/w.htm") << "first default";
        setenv("TELSRVD_TEST_PNP_CATALOGUE", "1", 1);
        bool started = web->start({ { "http_content", "plain" }, { "languages_web", "en de" } });
        unsetenv("TELSRVD_TEST_PNP_CATALOGUE");
        ASSERT_TRUE(started) << web->log_text();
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
    static answer curl(const std::string& args)
    {
        return curl_answer(run("timeout 60 curl -s --path-as-is -D - " + args + " 2>&1"));
    }
    // who: "sysop", "dadmin", "user" (extension 100) or "" for nobody.
    static answer as(const std::string& who, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        std::string args = "-X " + method + " ";
        if (who == "sysop")
            args += "-u sysop:sysoppw ";
        else if (who == "dadmin")
            args += "-u dadmin:dompw ";
        else if (who == "user")
            args += "-u 100:webpw100 ";
        if (!body.empty()) {
            std::ofstream(dir + "/body.json", std::ios::binary) << body;
            args += "-H 'Content-Type: application/json' --data-binary @'" + dir + "/body.json' ";
        }
        return curl(args + web->url(path));
    }
    // A Python expression over the parsed answer j, printed.
    static std::string py(const std::string& json, const std::string& expression)
    {
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        std::string out = run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print((" + expression +
                              "))' '" + dir + "/answer.json' 2>&1");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static int lines_with(const std::string& text)
    {
        std::string log = web->log_text();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    }

    static web_daemon* web;
    static std::string dir;
};
web_daemon* RestTemplates::web = nullptr;
std::string RestTemplates::dir;

const char sys_t[] = "/rest/system/webtempl";
const char dom_t[] = "/rest/domain/localhost/webtempl";
const char usr_t[] = "/rest/user/100@localhost/webtempl";

TEST_F(RestTemplates, Base64UploadComesBackAsTheSameBytesInShortLines)
{
    // Python makes 1,000 random bytes and their Base64 upload body.
    ASSERT_TRUE(run_ok("python3 -c 'import base64,json,os,sys; b=os.urandom(1000); "
                       "open(sys.argv[1]+\"/blob.bin\",\"wb\").write(b); "
                       "open(sys.argv[1]+\"/upload.json\",\"w\").write(json.dumps({\"content\":base64.b64encode(b).decode(),"
                       "\"comment\":\"random\"}))' '" + dir + "'"));
    std::string upload = read_file(dir + "/upload.json");
    answer put = as("sysop", "PUT", std::string(sys_t) + "?name=x&encoding=base64", upload);
    ASSERT_EQ(put.status, 200) << put.head;
    EXPECT_EQ(put.body, "true");
    answer got = as("sysop", "GET", std::string(sys_t) + "?name=x&encoding=base64");
    ASSERT_EQ(got.status, 200);
    std::ofstream(dir + "/answer.json", std::ios::binary) << got.body;
    std::string check = run("python3 -c 'import base64,json,sys; c=json.load(open(sys.argv[1]+\"/answer.json\"))[\"content\"]; "
                            "lines=c.split(\"\\r\\n\"); "
                            "print(base64.b64decode(c)==open(sys.argv[1]+\"/blob.bin\",\"rb\").read(), "
                            "max(len(l) for l in lines)<=72, \"\\n\" not in c.replace(\"\\r\\n\",\"\"), len(lines)>1)' '" +
                            dir + "' 2>&1");
    EXPECT_EQ(check, "True True True True\n");
}

TEST_F(RestTemplates, EachLevelFallsBackToTheOneAbove)
{
    ASSERT_EQ(as("sysop", "PUT", std::string(sys_t) + "?name=f.htm", "{\"content\":\"SYS\"}").status, 200);
    for (const auto& [who, path] : { std::pair<const char*, const char*> { "sysop", sys_t }, { "dadmin", dom_t },
                                     { "user", usr_t } }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(py(as(who, "GET", std::string(path) + "?name=f.htm").body, "j[\"content\"], j[\"comment\"]"),
                  "('SYS', '')");
    }
    ASSERT_EQ(as("dadmin", "PUT", std::string(dom_t) + "?name=f.htm", "{\"content\":\"DOM\",\"comment\":\"d\"}").status,
              200);
    EXPECT_EQ(py(as("user", "GET", std::string(usr_t) + "?name=f.htm").body, "j[\"content\"], j[\"comment\"]"),
              "('DOM', '')");
    EXPECT_EQ(py(as("dadmin", "GET", std::string(dom_t) + "?name=f.htm").body, "j[\"content\"], j[\"comment\"]"),
              "('DOM', 'd')");
    EXPECT_EQ(py(as("sysop", "GET", std::string(sys_t) + "?name=f.htm").body, "j[\"content\"]"), "SYS");
    ASSERT_EQ(as("dadmin", "PUT", std::string(usr_t) + "?name=f.htm", "{\"content\":\"ACC\"}").status, 200);
    EXPECT_EQ(py(as("user", "GET", std::string(usr_t) + "?name=f.htm").body, "j[\"content\"]"), "ACC");
    EXPECT_EQ(py(as("dadmin", "GET", std::string(dom_t) + "?name=f.htm").body, "j[\"content\"]"), "DOM");
}

TEST_F(RestTemplates, WarnsOnceTheDefaultChanged)
{
    ASSERT_EQ(as("sysop", "PUT", std::string(sys_t) + "?name=w.htm", "{\"content\":\"mine\"}").status, 200);
    std::string listing = "[x[\"warn\"] for x in j if x[\"name\"] == \"w.htm\"]";
    EXPECT_EQ(py(as("sysop", "GET", std::string(sys_t) + "?domain=").body, listing), "[False]");
    std::ofstream(dir + "/pbxwebai/w.htm") << "second default";
    EXPECT_EQ(py(as("sysop", "GET", std::string(sys_t) + "?domain=").body, listing), "[True]");
    answer one = as("sysop", "GET", std::string(sys_t) + "?name=w.htm");
    EXPECT_EQ(py(one.body, "j[\"original\"], j[\"template\"]"), "('first default', 'second default')");
}

TEST_F(RestTemplates, RefusalsAndUnsupportedCalls)
{
    answer missing = as("sysop", "DELETE", std::string(sys_t) + "?name=never.htm");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, "false");
    int before = lines_with("REST: Unsupported call for web templates");
    answer no_name = as("sysop", "PUT", sys_t, "{\"content\":\"x\"}");
    EXPECT_EQ(no_name.status, 404);
    EXPECT_EQ(no_name.body, "");
    answer patch = as("sysop", "PATCH", std::string(sys_t) + "?name=p.htm", "{\"content\":\"x\"}");
    EXPECT_EQ(patch.status, 404);
    // The daemon's log is read as it writes it: wait for both lines.
    for (int i = 0; i < 2000 && lines_with("REST: Unsupported call for web templates") < before + 2; i++)
        poll(nullptr, 0, 10);
    EXPECT_EQ(lines_with("REST: Unsupported call for web templates"), before + 2);

    // The account's own user stores mail templates, never pages.
    EXPECT_EQ(as("user", "PUT", std::string(usr_t) + "?name=index.htm", "{\"content\":\"<script>x</script>\"}").status,
              403);
    EXPECT_EQ(as("user", "PUT", std::string(usr_t) + "?name=email_voicemail.htm", "{\"content\":\"hi\"}").body, "true");

    // A name that leaves the folders never reaches the file layer.
    const std::string paths[] = {
        std::string(sys_t) + "?name=../x", std::string(dom_t) + "?name=../x", std::string(usr_t) + "?name=..%2Fx",
        "/rest/system/pagetemplate/..%2Fx", "/rest/system/pagedefault/..%2Fx",
    };
    for (const std::string& path : paths)
        for (const char* method : { "GET", "PUT" }) {
            SCOPED_TRACE(path + " " + method);
            EXPECT_EQ(as("sysop", method, path, "\"x\"").status, 400);
        }
}

TEST_F(RestTemplates, PageTemplatesRenderInTheBrowserWithTheStyleSheet)
{
    if (!have("chromium") || !have("chromedriver") || !run_ok("/usr/bin/python3 -c 'import selenium' 2>/dev/null"))
        GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
    std::string page = "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"/rest/system/css\"></head><body>"
                       "<div id=\"router\" class=\"pbx-router\">router</div><div id=\"shown\">rendered</div>"
                       "</body></html>";
    std::string body;
    for (char ch : page) {
        if (ch == '"')
            body += "\\\"";
        else
            body += ch;
    }
    answer stored = as("sysop", "POST", "/rest/system/pagetemplate/welcome.htm", "\"" + body + "\"");
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, "{}");
    EXPECT_EQ(py(as("sysop", "GET", "/rest/system/pagetemplate/welcome.htm").body, "j == " + std::string("\"\"\"") +
                                                                                   page + "\"\"\""),
              "True");
    std::string out = run("timeout 120 /usr/bin/python3 " + source_path("tests/tools/page_style_probe.py") + " " +
                          web->url("/welcome.htm") + " '" + dir + "/chromium-profile' 2>&1");
    EXPECT_NE(out.find("shown=rendered router=none"), std::string::npos) << out;
}

TEST_F(RestTemplates, ParametersPerLevel)
{
    answer listed = as("sysop", "GET", "/rest/system/parameters");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(py(listed.body, "[(x[\"name\"], x[\"override\"], x[\"default\"]) for x in j]"),
              "[('a_plain', False, 'plain default'), ('b_text', False, 'text default'), ('c_other', False, '')]");
    ASSERT_EQ(as("sysop", "POST", "/rest/system/parameters", "{\"name\":\"a_plain\",\"value\":\"  v  \"}").body, "true");
    struct row {
        const char* who;
        const char* path;
        const char* want;   // a_plain: override, value, default
    };
    const row rows[] = {
        { "sysop", "/rest/system/parameters", "(True, 'v', 'plain default')" },
        { "dadmin", "/rest/domain/localhost/parameters", "(False, '', 'v')" },
        { "user", "/rest/user/100@localhost/parameters", "(False, '', 'v')" },
    };
    std::string a_plain = "[(x[\"override\"], x[\"value\"], x[\"default\"]) for x in j if x[\"name\"] == \"a_plain\"][0]";
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(py(as(r.who, "GET", r.path).body, a_plain), r.want);
    }
    ASSERT_EQ(as("dadmin", "POST", "/rest/domain/localhost/parameters", "{\"name\":\"a_plain\",\"value\":\"d\"}").body,
              "true");
    EXPECT_EQ(py(as("dadmin", "GET", "/rest/domain/localhost/parameters").body, a_plain), "(True, 'd', 'v')");
    EXPECT_EQ(py(as("user", "GET", "/rest/user/100@localhost/parameters").body, a_plain), "(False, '', 'd')");
    EXPECT_EQ(as("sysop", "POST", "/rest/system/parameters", "{\"name\":\"a_plain\",\"value\":5}").status, 400);
    EXPECT_EQ(py(as("sysop", "GET", "/rest/system/parameters").body, a_plain), "(True, 'v', 'plain default')");

    int before = lines_with("REST: Unsupported call for admins");
    answer del = as("sysop", "DELETE", "/rest/system/parameters?name=a_plain");
    EXPECT_EQ(del.status, 404);
    for (int i = 0; i < 2000 && lines_with("REST: Unsupported call for admins") == before; i++)
        poll(nullptr, 0, 10);
    EXPECT_EQ(lines_with("REST: Unsupported call for admins"), before + 1);

    // The account level refuses as a plain reply; the others as REST ones.
    answer plain = as("", "GET", "/rest/user/100@localhost/parameters");
    EXPECT_EQ(plain.status, 403);
    EXPECT_EQ(plain.head.find("Cache-Control: no-cache"), std::string::npos) << plain.head;
    answer rest = as("", "GET", "/rest/domain/localhost/parameters");
    EXPECT_EQ(rest.status, 403);
    EXPECT_NE(rest.head.find("Cache-Control: no-cache"), std::string::npos) << rest.head;
}

TEST_F(RestTemplates, TranslationsAndLanguages)
{
    answer a = as("", "GET", "/rest/system/translation/de/index.htm,users.htm");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(py(a.body, "all(k.startswith((\"index.htm#\", \"users.htm#\")) for k in j), j[\"index.htm#title\"], "
                         "j[\"index.htm#only_en\"], j[\"users.htm#name\"], j[\"users.htm#plural\"]"),
              "(True, 'Startseite', 'Only English', 'Benutzer', 'Users')");
    answer l = as("", "GET", "/rest/system/localization");
    EXPECT_EQ(py(l.body, "j[\"web\"], type(j[\"ivr\"]).__name__, type(j[\"zones\"]).__name__"),
              "(['en', 'de'], 'list', 'list')");
    answer ld = as("", "GET", "/rest/system/localization/de");
    EXPECT_EQ(py(ld.body, "[list(x)[0] for x in j[\"web\"]], type(j[\"zones\"]).__name__"), "(['en', 'de'], 'list')");

    // The edit mode lives in the administrator's session.
    std::string jar = "-c '" + dir + "/jar' -b '" + dir + "/jar' ";
    std::string md5 = run("printf '%s' sysoppw | md5sum").substr(0, 32);
    std::ofstream(dir + "/login.json") << "{\"name\":\"auth\",\"value\":\"sysop " + md5 + "\"}";
    answer login = curl(jar + "-X POST --data-binary @'" + dir + "/login.json' " + web->url("/rest/system/session"));
    ASSERT_EQ(login.status, 200) << login.body;
    std::ofstream(dir + "/on.json") << "{\"editmode\":\"true\"}";
    std::ofstream(dir + "/literal.json") << "{\"editmode\":true}";
    EXPECT_EQ(curl(jar + "-X POST --data-binary @'" + dir + "/on.json' " + web->url("/rest/system/langedit")).body, "true");
    EXPECT_EQ(curl(jar + web->url("/rest/system/langedit")).body, "true");
    EXPECT_EQ(curl(jar + "-X POST --data-binary @'" + dir + "/literal.json' " + web->url("/rest/system/langedit")).body,
              "true");
    EXPECT_EQ(curl(jar + web->url("/rest/system/langedit")).body, "false");
}

} // namespace
