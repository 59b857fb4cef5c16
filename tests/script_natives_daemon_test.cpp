// Script natives in the built daemon: a timer armed at load runs once the
// threads are up and calls the exchange's own REST API with restApi; and
// system.email sends through the SMTP client to an aiosmtpd sink, whose
// mails python's email package reads (features/email/testdata/).
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "net/tunnel_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

// Runs a test script inside the built daemon and checks what comes out of it: log lines, HTTP
// answers and mails caught by an SMTP peer. prepare() writes the directory, script and settings,
// and start() launches on them, which leaves room to bring up the mail sink in between. Scripts
// act from timers and events, so the tests wait for log or sink lines instead of expecting results
// right after start(). next_mail() takes the mails one at a time in the order they arrive, leaving
// the source in raw and returning the parsed lines.
class ScriptNativesDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        // Runs for each test, also those that never started the sink.
        sink.stop();
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "");
        }
    }
    // The one-domain fixture with the system scripts and one of the test's
    // own, test.js, named by the manifest.
    void prepare(const std::string& name, const std::string& script,
                 const std::vector<std::pair<std::string, std::string>>& settings_extra = {})
    {
        dir = locked_fresh_dir(dir_lock, name);
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_path("script/js") + "'/* '" + dir +
                           "/js/'"));
        // Written after the copy, so it takes the place of a manifest that came with the system
        // scripts.
        std::ofstream(dir + "/js/manifest.json", std::ios::binary) << "{\"test.js\":1}";
        std::ofstream(dir + "/js/test.js", std::ios::binary) << script;
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "http_content", "all");
        set_setting(settings, "log_event_script", "9");
        for (const auto& [setting, value] : settings_extra)
            set_setting(settings, setting, value);
        // The stream is a temporary and closes here, so start() finds the complete file.
        std::ofstream(dir + "/pbx.xml", std::ios::binary) << settings;
    }
    void start()
    {
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir }, err)) << err;
    }
    // The next mail the sink got, parsed: "subject <hex>", "from <hex>",
    // "to <hex>", "part <type> <file> <hex>", "cid <id>".
    std::vector<std::string> next_mail()
    {
        std::string data = sink.wait_line("data ", 3000);
        // An empty result means no mail came in time. raw then still holds the previous mail, so
        // callers check for empty before they look at it.
        if (data.empty())
            return {};
        std::string path = dir + "/received" + std::to_string(++received) + ".eml";
        // The sink sends each mail as one line of hex after "data ", five characters, which keeps
        // line ends and binary bytes intact. The file is closed before python opens it.
        std::ofstream(path, std::ios::binary) << tunnel_test::unhex(data.substr(5));
        raw = tunnel_test::unhex(data.substr(5));
        return lines_of(run_checked("/usr/bin/python3 " + source_path("features/email/testdata/mail_check.py") +
                                    " message " + path));
    }

    folder_lock dir_lock;
    process_guard guard;
    spawned d;
    std::string dir, err, raw;
    tunnel_test::peer_process sink;
    int received = 0;
};

TEST_F(ScriptNativesDaemon, TimerCallsTheRestApiAfterStart)
{
    // The outer timer has delay 0 but runs only after the load has finished, so "loaded" comes
    // first. Inside it both restApi calls return their answer directly, and a second timer is
    // armed from the running callback.
    prepare("script_rest_api",
            "var armed = system.setTimeout(function () {\n"
            "  console.log('known ' + system.restApi({ path: '/rest/system/domains' }));\n"
            "  console.log('unknown [' + system.restApi({ path: '/rest/system/no-such-thing' }) + ']');\n"
            "  system.setTimeout(function () { console.log('nested ran'); }, 0);\n"
            "}, 0);\n"
            "console.log('loaded ' + armed);\n");
    start();
    // The nested timer writes the last line, so all the others are in err once it shows up.
    ASSERT_TRUE(read_until(d.err_fd, err, "nested ran\n", 1, 60000)) << err;
    size_t loaded = err.find(": loaded ");
    size_t known = err.find(": known {\"1\":{\"name\":\"localhost\"");
    ASSERT_NE(loaded, std::string::npos) << err;
    ASSERT_NE(known, std::string::npos) << err;
    EXPECT_LT(loaded, known);
    EXPECT_NE(err.find("localhost", known), std::string::npos) << err;
    // The brackets make the empty answer to an unknown path visible.
    EXPECT_NE(err.find(": unknown []\n"), std::string::npos) << err;
    // The script named no method, and the call is logged as a GET.
    EXPECT_NE(err.find("REST API: GET /rest/system/domains"), std::string::npos) << err;
}

TEST_F(ScriptNativesDaemon, MailsFromScriptsReachTheSink)
{
    // Asks the same interpreter that will run the sink, as another python3 might have other
    // modules.
    if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-aiosmtpd is missing";
    int smtp_port = free_loopback_port(SOCK_STREAM);
    // Five sends in one timer; the next_mail() calls below rely on their order. The table natives
    // are called as methods of an object named "webpages", since the calls themselves pass no
    // table name.
    std::string script =
        "system.setTimeout(function () {\n"
        "  var pages = { name: 'webpages', add: system.tableAddRow, set: system.tableSet };\n"
        "  var row = pages.add(false);\n"
        "  pages.set(row, 'name', 'scripted.htm');\n"
        "  pages.set(row, 'content', '<html><head><title>Hi {ssi variable who}</title></head>'"
        " + '<body>Dear {ssi variable who} of {ssi variable dom-adr}</body></html>');\n"
        "  system.email({ domain: 'localhost', to: { name: 'Ann', adr: 'ann@example.com' },"
        " template: 'scripted.htm', vars: { who: 'Bob', n: 5 } });\n"
        "  system.email({ domain: 1, to: { adr: 'html@example.com' }, subject: 'Direct',"
        " html: '<p>caf\\u00e9</p>', text: 'ignored' });\n"
        "  system.email({ to: { adr: 'parts@example.com' }, from: { name: 'Own', adr: 'own@example.com' },"
        " subject: 'Parts', text: 'see the pictures', attachments: ["
        " { id: 'logo.png', content: new Uint8Array([137, 80, 78, 71, 0, 1, 2]) },"
        " { id: 'data.bin', type: 'application/x-test', content: new Array(200).join('xyz') } ] });\n"
        "  system.email({ domain: 1, to: { adr: 'evil@example.com' }, subject: 'Bad', text: 'x',"
        " header: [{ name: 'X-Note', value: 'a\\r\\nBcc: victim@example.com' }] });\n"
        "  system.email({ domain: 1, to: { adr: 'last@example.com' }, subject: 'Last', text: 'end' });\n"
        "}, 0);\n";
    prepare("script_email", script,
            { { "email_smtp", "127.0.0.1:" + std::to_string(smtp_port) },
              { "email_from", "PBX &lt;pbx@example.com&gt;" },
              { "email_global", "true" } });
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/email/testdata/smtp_peer.py";
    // The text is never expected, so this read just times out after moving pending log output into
    // err. Without it the daemon could block on a full pipe while the test waits for the sink.
    sink.pump = [this] { read_until(d.err_fd, err, "\x01 never", 1, 1); };
    // The sink must listen before start(), as the script sends as soon as its timer runs.
    ASSERT_TRUE(sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
    ASSERT_NE(sink.wait_line("ready"), "");
    start();

    // Compares whole lines, so a longer subject or a different part body does not pass.
    auto has = [](const std::vector<std::string>& lines, const std::string& want) {
        for (const std::string& l : lines)
            if (l == want)
                return true;
        return false;
    };
    // The template form: subject from the title, the vars rendered.
    std::vector<std::string> mail = next_mail();
    ASSERT_FALSE(mail.empty()) << err;
    EXPECT_TRUE(has(mail, "subject " + tunnel_test::hex("Hi Bob"))) << raw;
    EXPECT_TRUE(has(mail, "from " + tunnel_test::hex("PBX <pbx@example.com>"))) << raw;
    EXPECT_TRUE(has(mail, "to " + tunnel_test::hex("Ann <ann@example.com>"))) << raw;
    EXPECT_NE(raw.find("Content-Type:text/html;charset=\"utf-8\""), std::string::npos) << raw;
    std::string html;
    // "part text/html - " is 17 characters, with "-" in the place of a file name; the rest is the
    // body in hex.
    for (const std::string& l : mail)
        if (l.rfind("part text/html - ", 0) == 0)
            html = tunnel_test::unhex(l.substr(17));
    // dom-adr is not among the script's vars; the daemon fills it in from the domain.
    EXPECT_NE(html.find("Dear Bob of localhost"), std::string::npos) << html;

    // Direct HTML wins over text; non-ASCII as a character reference.
    mail = next_mail();
    ASSERT_FALSE(mail.empty()) << err;
    EXPECT_TRUE(has(mail, "subject " + tunnel_test::hex("Direct"))) << raw;
    EXPECT_TRUE(has(mail, "part text/html - " + tunnel_test::hex("<p>caf&#233;</p>"))) << raw;

    // Text with two inline parts.
    mail = next_mail();
    ASSERT_FALSE(mail.empty()) << err;
    EXPECT_TRUE(has(mail, "from " + tunnel_test::hex("Own <own@example.com>"))) << raw;
    EXPECT_TRUE(has(mail, "part text/plain - " + tunnel_test::hex("see the pictures"))) << raw;
    // The length is given because the data holds a zero byte, which would end a plain C string
    // after "\x89PNG". The script named no type for logo.png.
    EXPECT_TRUE(has(mail, "part image/png - " + tunnel_test::hex(std::string("\x89PNG\x00\x01\x02", 7)))) << raw;
    std::string xyz;
    // Joining an array of 200 empty slots puts "xyz" between them, so 199 times: 597 bytes.
    for (int i = 0; i < 199; i++)
        xyz += "xyz";
    EXPECT_TRUE(has(mail, "part application/x-test - " + tunnel_test::hex(xyz))) << raw;
    EXPECT_TRUE(has(mail, "cid <logo.png>")) << raw;
    EXPECT_TRUE(has(mail, "cid <data.bin>")) << raw;
    EXPECT_NE(raw.find("Content-Type:multipart/related;boundary=\"b-"), std::string::npos) << raw;
    // Base64 in lines of 72.
    size_t at = raw.find("Content-Type: application/x-test\r\n\r\n");
    ASSERT_NE(at, std::string::npos) << raw;
    size_t start = raw.find("\r\n\r\n", at) + 4;
    // 597 bytes make 796 base64 characters, enough for full lines; the first one is measured.
    EXPECT_EQ(raw.find("\r\n", start) - start, 72u) << raw.substr(start, 200);

    // The header with CR LF sent nothing: the next mail is the last one.
    mail = next_mail();
    ASSERT_FALSE(mail.empty()) << err;
    // Had the fourth mail been sent, it would be read here with the subject "Bad".
    EXPECT_TRUE(has(mail, "subject " + tunnel_test::hex("Last"))) << raw;
    EXPECT_TRUE(read_until(d.err_fd, err, "Invalid arguments for sending email", 1, 20000)) << err;
    // The refused header value must not turn up in the log either.
    EXPECT_EQ(err.find("victim@example.com"), std::string::npos) << err;
}

} // namespace

namespace {

// A guest login waits for the script's answer; the answer goes out once.
TEST_F(ScriptNativesDaemon, GuestLoginIsAnsweredOnce)
{
    int http_port = free_loopback_port(SOCK_STREAM);
    // The handler answers the same id twice. e.data is the posted body as text and is set in
    // unquoted, so {"guest":7} becomes {"first":{"guest":7}}.
    prepare("script_guest_login",
            "system.on('guest-login', function (e) {\n"
            "  system.guestLoginCallback(e.id, '{\"first\":' + e.data + '}');\n"
            "  system.guestLoginCallback(e.id, '{\"second\":1}');\n"
            "});\n",
            { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) } });
    start();
    ASSERT_GE(connect_when_listening(http_port, DAEMON_START_MS), 0);
    // curl returns only when the request is answered, so the body shows which of the two answers
    // went out.
    std::string body = run_checked("curl -s -m 60 -X POST -d '{\"guest\":7}' http://127.0.0.1:" +
                                   std::to_string(http_port) + "/rest/system/guestlogin");
    EXPECT_EQ(body, "{\"first\":{\"guest\":7}}");
    // The second call finds no request waiting under that id and leaves just this log line.
    EXPECT_TRUE(read_until(d.err_fd, err, "waits for no answer, dropped", 1, 20000)) << err;
}

} // namespace
