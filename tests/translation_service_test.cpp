// The translation service on the wire: a python3 HTTPS server on 127.0.0.1
// (the installation's own certificate, whose CA the daemon trusts) is the
// service the setting translation_service names. Switching the editor on
// asks it for the latest texts, which are merged into "dict.json"; an
// edit saved in the editor reaches it byte for byte; an empty list is
// refused and a 500 leaves the table; a server whose certificate the
// daemon cannot verify never gets a request.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <string>

#include "runtime/version.h"
#include "tests/web_daemon_util.h"

namespace {

// Serves POST /dict: writes each body to <folder>/body.<n> (n from 1) and
// answers with the status in <folder>/status (default 200) and the body
// <folder>/reply. A handshake that fails writes <folder>/refused.
const char service_py[] = R"(
import http.server, os, ssl, sys
folder, cert, key, name = sys.argv[1:5]
count = [0]
def read(n, default):
    try:
        return open(os.path.join(folder, n), "rb").read()
    except OSError:
        return default
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        count[0] += 1
        with open(os.path.join(folder, "head.%d" % count[0]), "w") as f:
            f.write("%s %s\n%s" % (self.command, self.path, self.headers.get("Content-Type", "")))
        with open(os.path.join(folder, "body.tmp"), "wb") as f:
            f.write(body)
        os.rename(os.path.join(folder, "body.tmp"), os.path.join(folder, "body.%d" % count[0]))
        reply = read("reply", b"[]")
        self.send_response(int(read("status", b"200")))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    def get_request(self):
        sock, address = self.socket.accept()
        try:
            return context.wrap_socket(sock, server_side=True), address
        except (ssl.SSLError, OSError):
            open(os.path.join(folder, "refused"), "w").close()
            sock.close()
            raise OSError("handshake")
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, name + ".tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, name + ".tmp"), os.path.join(folder, name))
server.serve_forever()
)";

// One HTTP exchange as curl saw it. The status stays 0 when curl got no HTTP answer, since it then
// prints 000 and atoi makes that 0.
struct answer {
    int status = 0;
    std::string body;
};

// One daemon and two HTTPS services are shared by the whole suite, so the state is static: gtest
// makes a new fixture object for each test and runs the suite set-up without any object. A null
// web means that a needed tool is missing.
class TranslationService : public ::testing::Test {
protected:
    // The order matters: the folders and certificates must exist before the services start, and
    // the services before the daemon, because their ports are picked by the system and the
    // daemon's setting has to name one.
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("openssl"))
            return;
        web = new web_daemon("translation_service");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins' '" + dir + "/service' '" + dir + "/stranger'"));
        // The name and password must match the ones login() sends.
        std::ofstream(dir + "/admins/1.xml", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>sysop</name><password>sysoppw</password></row>";
        std::ofstream(dir + "/admins/index.txt") << "2";
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        // A self-signed certificate no CA of the daemon vouches for.
        ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout '" + dir + "/stranger/key.pem' -out '" +
                           dir + "/stranger/cert.pem' 2>/dev/null"));
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before serve() runs it.
        std::ofstream(dir + "/service.py") << service_py;
        std::string port = serve("service", dir + "/tls/default.pem", dir + "/tls/default.key");
        stranger_port = serve("stranger", dir + "/stranger/cert.pem", dir + "/stranger/key.pem");
        ASSERT_FALSE(port.empty() || stranger_port.empty()) << "the services did not start";
        ASSERT_TRUE(web->start({ { "http_content", "plain" },
                                 { "languages_web", "en de" },
                                 { "translation_service", "https://127.0.0.1:" + port + "/dict" } }))
            << web->log_text();
    }
    static void TearDownTestSuite()
    {
        delete web;
        web = nullptr;
        // The services run in the background and serve forever, so they have to be ended by
        // signal.
        for (int pid : pids)
            kill(pid, SIGTERM);
        pids.clear();
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3 or openssl missing";
    }
    // Starts service.py for the sub-folder; its port, "" if it never said.
    static std::string serve(const std::string& name, const std::string& cert, const std::string& key)
    {
        std::string folder = dir + "/" + name;
        // The shell puts python in the background and prints its process id, which is all the
        // command outputs. Without the redirections the server would keep the command's output
        // open for as long as it runs.
        std::string pid = run("python3 '" + dir + "/service.py' '" + folder + "' '" + cert + "' '" + key +
                              "' port >/dev/null 2>&1 & echo $!");
        pids.push_back(atoi(pid.c_str()));
        std::string port;
        // Up to 3000 pauses of 10 ms, about 30 s. The script writes the number under a temporary
        // name and renames it, so a port read here is never half written.
        for (int i = 0; i < 3000 && port.empty(); i++) {
            port = read_file(folder + "/port");
            if (port.empty())
                poll(nullptr, 0, 10);
        }
        return port;
    }
    // The n-th request body the folder's service got, once it exists.
    static std::string body(const std::string& name, int n)
    {
        std::string path = dir + "/" + name + "/body." + std::to_string(n);
        // Waits about 60 s at most. The script renames the finished body into place, so a file
        // that exists is complete; its head file was written before it and can be read as soon as
        // this returns.
        for (int i = 0; i < 6000 && access(path.c_str(), F_OK) != 0; i++)
            poll(nullptr, 0, 10);
        return read_file(path);
    }
    // Tries the condition first and then every 10 ms, 6000 times, or about 60 s. It is for effects
    // that may come after the daemon's answer, such as log lines and the rewritten table.
    static bool wait_for(const std::function<bool()>& done)
    {
        for (int i = 0; i < 6000; i++) {
            if (done())
                return true;
            poll(nullptr, 0, 10);
        }
        return false;
    }
    static answer curl(const std::string& args)
    {
        // The body goes to a file, which leaves the status code alone on the output for atoi. The
        // jar is both read and written, so the cookies of login() go out with the later calls.
        std::string out = run("timeout 60 curl -s -o '" + dir + "/answer.txt' -w '%{http_code}' -c '" + dir +
                              "/jar' -b '" + dir + "/jar' " + args + " 2>&1");
        answer a;
        a.status = atoi(out.c_str());
        a.body = read_file(dir + "/answer.txt");
        return a;
    }
    static answer post(const std::string& path, const std::string& json)
    {
        // The JSON travels through a file, so its quotes need no escaping for the shell, and
        // --data-binary sends it unchanged.
        std::ofstream(dir + "/post.json") << json;
        return curl("-X POST -H 'Content-Type: application/json' --data-binary @'" + dir + "/post.json' " +
                    web->url(path));
    }
    static void login()
    {
        // md5sum prints a file name after the digest; the first 32 characters are the hex digest
        // itself.
        std::string md5 = run("printf '%s' sysoppw | md5sum").substr(0, 32);
        ASSERT_EQ(post("/rest/system/session", "{\"name\":\"auth\",\"value\":\"sysop " + md5 + "\"}").status, 200);
    }
    // The script reads both files anew for each request, so a change needs no restart. It concerns
    // the trusted service only.
    static void reply(const std::string& status, const std::string& body)
    {
        std::ofstream(dir + "/service/status") << status;
        std::ofstream(dir + "/service/reply") << body;
    }
    static std::string dict() { return read_file(dir + "/pbxaui/dict.json"); }

    static web_daemon* web;
    static std::string dir;
    static std::string stranger_port;
    static std::vector<int> pids;
};

web_daemon* TranslationService::web = nullptr;
std::string TranslationService::dir;
std::string TranslationService::stranger_port;
std::vector<int> TranslationService::pids;

// The steps build on each other: body() counts requests from the start of the service, so another
// request in between would shift the numbers, and later checks look for texts that earlier steps
// stored.
TEST_F(TranslationService, LatestTextsMergeEditsAreSentAndBadRepliesKeepTheTable)
{
    login();
    // The editor switched on asks for the latest texts.
    reply("200", "[{\"file\":\"index.htm\",\"entry\":\"title\",\"lang\":\"de\",\"content\":\"Titel vom Dienst\"},"
                 "{\"entry\":\"loose\",\"lang\":\"de\",\"content\":\"Lose\"},"
                 "{\"file\":\"a.htm\",\"entry\":\"b\",\"content\":\"ohne Sprache\"}]");
    EXPECT_EQ(post("/rest/system/langedit", "{\"editmode\":\"true\"}").body, "true");
    EXPECT_EQ(body("service", 1), std::string("{\"action\":\"get-latest\",\"code\":\"") + telsrvd_version + "\"}");
    EXPECT_EQ(read_file(dir + "/service/head.1"), "POST /dict\napplication/json");
    ASSERT_TRUE(wait_for([] { return dict().find("Titel vom Dienst") != std::string::npos; })) << dict();
    EXPECT_NE(dict().find("Lose"), std::string::npos) << "an element without a file goes under g";
    EXPECT_EQ(dict().find("ohne Sprache"), std::string::npos) << dict();
    // The log drops the ending of the file name: file a.htm with entry b is reported as "a b".
    EXPECT_TRUE(wait_for([] { return web->log_text().find("Language entry a b has no language") != std::string::npos; }));

    // An edit in the editor goes to the service, exactly so.
    answer saved = post("/", "{\"action\":\"dict-save\",\"id\":\"index.htm#title\",\"text\":\"Neu \\\"quoted\\\"\"}");
    EXPECT_EQ(saved.status, 200) << saved.body;
    std::string update = body("service", 2);
    // The id is split at the #: "index.htm#title" becomes file "index" and entry "title". The
    // language is en, so the edit does not replace the German title merged before.
    EXPECT_EQ(update, std::string("{\"action\":\"add-translation\",\r\n\"file\":\"index\",\r\n\"entry\":\"title\",\r\n"
                                  "\"lang\":\"en\",\r\n\"user\":\"") +
                          telsrvd_version + "\",\r\n\"content\":\"Neu \\\"quoted\\\"\"}");
    // The table is searched as raw JSON text, so the quotes are expected with their backslashes.
    ASSERT_TRUE(wait_for([] { return dict().find("Neu \\\"quoted\\\"") != std::string::npos; })) << dict();

    // An empty list is refused, a 500 changes nothing: the texts stay, and
    // the file written over keeps its predecessor as "dict.json.bak".
    reply("200", "[]");
    post("/rest/system/langedit", "{\"editmode\":\"true\"}");
    // Sending editmode true again asks again, although the editor was already on.
    EXPECT_EQ(body("service", 3), std::string("{\"action\":\"get-latest\",\"code\":\"") + telsrvd_version + "\"}");
    EXPECT_TRUE(wait_for([] { return web->log_text().find("Translation service sent no texts") != std::string::npos; }));
    // The edit can only turn up in the backup once a dict.json that held it has been written over.
    EXPECT_TRUE(wait_for([] { return read_file(dir + "/pbxaui/dict.json.bak").find("Neu") != std::string::npos; }));
    // The list is well formed and would be merged with a 200, so only the status speaks against
    // it.
    reply("500", "[{\"file\":\"g\",\"entry\":\"e\",\"lang\":\"de\",\"content\":\"never\"}]");
    post("/rest/system/langedit", "{\"editmode\":\"true\"}");
    EXPECT_FALSE(body("service", 4).empty());
    reply("200", "[{\"file\":\"g\",\"entry\":\"e\",\"lang\":\"de\",\"content\":\"afterwards\"}]");
    post("/rest/system/langedit", "{\"editmode\":\"true\"}");
    ASSERT_TRUE(wait_for([] { return dict().find("afterwards") != std::string::npos; })) << dict();
    // Neither this title nor the edit was in the last reply; finding both shows that a reply is
    // merged into the table and does not replace it.
    EXPECT_NE(dict().find("Titel vom Dienst"), std::string::npos);
    EXPECT_NE(dict().find("Neu"), std::string::npos);
    EXPECT_EQ(dict().find("never"), std::string::npos);

    // A server the daemon cannot verify gets no request.
    answer set = post("/rest/system/config",
                      "{\"translation_service\":\"https://127.0.0.1:" + stranger_port + "/dict\"}");
    // The setting is changed while the daemon runs, and the next request has to use the new
    // address.
    EXPECT_EQ(set.status, 200) << set.body;
    post("/rest/system/langedit", "{\"editmode\":\"true\"}");
    // The script leaves this file when the handshake breaks off. Waiting for it first means that
    // the daemon has already tried when the missing body is checked.
    EXPECT_TRUE(wait_for([] { return access((dir + "/stranger/refused").c_str(), F_OK) == 0; }));
    EXPECT_NE(access((dir + "/stranger/body.1").c_str(), F_OK), 0);
}

} // namespace
