// The CSTA link of the running daemon against a CSTA client of its own
// (tests/tools/csta_client.py, framing written apart from the daemon's,
// lxml to read), with tshark on loopback, socat, baresip and SIPp as the
// phones whose registrations GetLogicalDeviceInformation reports. One
// daemon for the suite on a copy of tests/fixtures/one-domain with web
// passwords for 100 and 101, a domain-level CSTA login (cti/ctipass from
// 10.0.0.0/8), 102 watchable by 100 only, and two trusted peers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "formats/json_value.h"
#include "tests/baresip_util.h"
#include "tests/capture_util.h"
#include "tests/csta_client_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

using csta_client::APPL;
using csta_client::ED2;
using csta_client::ED4;
using csta_client::json_quote;
using csta_client::request;
// Asked for in one row of LoginMatrix, where the answer still names ED4 as the actual version.
const char* const ED6 = "http://www.ecma-international.org/standards/ecma-323/csta/ed6";

// One step of the client: frames sent in one write, answers expected.
std::string send_step(const std::vector<std::pair<std::string, std::string>>& frames, int expect,
                      const std::string& conn = "a", const std::string& extra = "")
{
    // The frames become [id, document] pairs in one send list. The extra text is put in raw before
    // the closing brace, so it has to start with a comma, as in ,"cuts":[3,40].
    std::string s = "{\"conn\":" + json_quote(conn) + ",\"send\":[";
    for (size_t i = 0; i < frames.size(); i++)
        s += (i ? "," : "") + std::string("[") + json_quote(frames[i].first) + "," + json_quote(frames[i].second) + "]";
    return s + "],\"expect\":" + std::to_string(expect) + extra + "}";
}

// Unlike the login_xml of csta_client, this one can vary the domain, duration and version. An
// empty domain and the duration "-" leave their elements out altogether; the values are not
// escaped.
std::string login_xml(const std::string& user, const std::string& password, const std::string& domain = "localhost",
                      const std::string& duration = "-", const char* version = ED2)
{
    std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><StartApplicationSession xmlns=\"") + APPL +
                    "\"><applicationInfo><applicationID>e2e</applicationID><applicationSpecificInfo>"
                    "<sessionLoginInfo><userName>" + user + "</userName><password>" + password + "</password>";
    // Left out for a login such as 100@localhost, where the user name already carries the domain.
    if (!domain.empty())
        x += "<domain>" + domain + "</domain>";
    x += std::string("</sessionLoginInfo></applicationSpecificInfo></applicationInfo><requestedProtocolVersions>"
                     "<protocolVersion>") + version + "</protocolVersion></requestedProtocolVersions>";
    // "-" stands for no request, so that any other text, even one that is no number, can be sent
    // as the duration.
    if (duration != "-")
        x += "<requestedSessionDuration>" + duration + "</requestedSessionDuration>";
    return x + "</StartApplicationSession>";
}

std::string monitor_start(const std::string& device)
{
    return request("MonitorStart", "<monitorObject><deviceObject>" + device + "</deviceObject></monitorObject>");
}

// A result line of the client.
struct answer {
    // The whole parsed line. get() and number() read its top level, field() the nested "fields"
    // object.
    json_value v;
    std::string get(const char* key) const { return to_std(json_get_string(v, S(key))); }
    int number(const char* key) const { return json_get_int(v, S(key)); }
    std::string field(const char* name) const { return to_std(json_get_string(json_get_object(v, S("fields")), S(name))); }
    // Gives the "operation" field only for a CSTAErrorCode document and "" otherwise, so comparing
    // it with an error name checks the root as well.
    std::string error() const { return get("root") == "CSTAErrorCode" ? field("operation") : ""; }
};

// The daemon is static and serves the whole suite, while each client() call is a process of its
// own. The log therefore grows from test to test, and a test that needs a new line counts the old
// ones first.
class CstaDaemon : public ::testing::Test {
protected:
    static web_daemon* web;
    static int sip_port;

    // Replaces the first occurrence of from in a configuration file. A failed assertion here
    // returns from put() only; the caller goes on with the test marked as failed.
    static void put(const std::string& file, const std::string& from, const std::string& to)
    {
        std::string path = web->dir + "/" + file;
        std::string text = read_file(path);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << path;
        text.replace(at, from.size(), to);
        std::ofstream(path, std::ios::binary) << text;
    }
    static void SetUpTestSuite()
    {
        // The files are edited after the copy is made and before start(), so the daemon comes up
        // with the passwords, the domain login and the watch permission in place.
        web = new web_daemon("csta_daemon");
        ASSERT_FALSE(web->dir.empty());
        // extensions/1.xml is 100, 2.xml 101; users/3.xml is 102.
        put("extensions/1.xml", "<row>", "<row><web_pass>web100pw</web_pass>");
        put("extensions/2.xml", "<row>", "<row><web_pass>web101pw</web_pass>");
        put("users/3.xml", "<row>", "<row><dialog_subscribe>100</dialog_subscribe>");
        put("domains/1.xml", "<row>",
            "<row><csta_username>cti</csta_username><csta_password>ctipass</csta_password>"
            "<csta_address>10.0.0.0/8</csta_address>");
        // Chosen here and kept, as the phones of DevicesOfRegisteredPhonesAndMonitors have to
        // register at the same port.
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(web->start({ { "csta_trusted_ip", "100@localhost:127.0.0.2 101@localhost:localhost" },
                                 { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                                 { "min_expires", "30" },
                                 { "max_expires", "360" } }))
            << web->log_text();
    }
    static void TearDownTestSuite()
    {
        // stop() has to report nothing; otherwise the log is shown with the failure. The pointer
        // is cleared because CstaDaemonLocked puts its own daemon into the same static member.
        std::string report = web->stop();
        EXPECT_EQ(report, "") << web->log_text();
        delete web;
        web = nullptr;
    }

    // Runs the client with the steps from the address; its result lines.
    std::vector<answer> client(const std::vector<std::string>& steps, const std::string& bind = "127.0.0.3",
                               bool expect_ok = true)
    {
        // The number keeps several calls within one test apart. It starts again with each test,
        // whose scripts then replace those of the one before.
        std::string script = web->dir + "/client_" + std::to_string(++runs) + ".jsonl";
        {
            // The inner block closes the stream, so that all steps are in the file before the
            // client reads it.
            std::ofstream out(script);
            for (const std::string& s : steps)
                out << s << "\n";
        }
        // The bind address is the client's end of the connection, the one the daemon compares with
        // its trusted peers and the domain's address filter.
        std::string cmd = "/usr/bin/python3 '" + source_path("tests/tools/csta_client.py") + "' " +
                          std::to_string(web->http_port) + " " + bind + " <'" + script + "'; echo \"exit $?\"";
        std::string out = run(cmd);
        std::vector<answer> got;
        for (const std::string& line : lines_of(out)) {
            // The exit line is checked here and not returned, so the sizes the tests compare count
            // result lines alone.
            if (line.rfind("exit ", 0) == 0) {
                if (expect_ok) {
                    EXPECT_EQ(line, "exit 0") << out;
                }
                continue;
            }
            answer a;
            json_parse(a.v, from_std(line));
            got.push_back(a);
        }
        return got;
    }
    // The line is written before the answer but reaches the test through
    // the log drain thread, maybe after it.
    bool logged(const std::string& text) { return web->logged_within(text); }
    // Counts occurrences since the daemon started, not since the test began. Tests take the number
    // beforehand and wait for one more.
    int logged_count(const std::string& text)
    {
        std::string log = web->log_text();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    }
    // Polls the log for a line the daemon writes on its own time.
    bool wait_logged(const std::string& text, int count = 1)
    {
        // 600 rounds of 100 ms, about a minute. The count is a total over the whole log, so a
        // caller after a new line passes its earlier count plus one.
        for (int i = 0; i < 600; i++) {
            if (logged_count(text) >= count)
                return true;
            poll(nullptr, 0, 100);
        }
        return false;
    }
    // xmllint gives its verdict by its exit status; --noout keeps it from printing the document.
    bool well_formed(const std::string& xml)
    {
        std::string path = web->dir + "/doc_" + std::to_string(++runs) + ".xml";
        std::ofstream(path, std::ios::binary) << xml;
        return run_ok("xmllint --noout '" + path + "'");
    }
    // Shared by client() and well_formed(), and back at 0 for each test, as gtest makes a new
    // fixture object every time.
    int runs = 0;
};

// One definition for both fixtures: CstaDaemonLocked inherits these members and has no copies of
// its own.
web_daemon* CstaDaemon::web = nullptr;
int CstaDaemon::sip_port = 0;

// Built before main() runs. That works because ED4 is a constant pointer to a literal, set before
// any initializer that runs code.
const std::string features = request("GetCSTAFeatures");

} // namespace

// Checks the same answers twice: as the client read them, by order, id and root, and as the bytes
// tshark saw, cut into frames here by the length field.
TEST_F(CstaDaemon, FramesAnsweredInOrderWithTheBoundariesOnTheWire)
{
    if (!have("tshark"))
        GTEST_SKIP() << "tshark missing";
    process_guard guard;
    pid_t tshark = 0;
    std::string pcap = web->dir + "/framing.pcap";
    // The capture has to run before the client connects, or the first answers would be absent from
    // the wire bytes.
    ASSERT_TRUE(start_loopback_capture("tcp port " + std::to_string(web->http_port), pcap, web->dir + "/tshark.err", 120,
                                       guard, tshark));
    // Nested entities: a is 10 characters, b five of those, 50, and c five of those, 250. The
    // request uses &c; where the plain one has nothing.
    std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;\">]><GetCSTAFeatures xmlns=\"" +
                          std::string(ED4) + "\">&c;</GetCSTAFeatures>";
    // Given as hex: a header whose length field is 8, so it covers itself and no document follows.
    std::string eight = "{\"raw\":\"0000000830303038\",\"expect\":0}";
    std::vector<answer> got = client({
        send_step({ { "ab#Z", login_xml("100", "web100pw") } }, 1),
        send_step({ { "0001", features }, { "0002", request("SnapshotDevice") } }, 2),
        // One frame in three writes: inside the header and inside the XML.
        send_step({ { "zz#9", features } }, 1, "a", ",\"cuts\":[3,40]"),
        // Eight bytes alone wait; with the next frame behind them they are an empty request.
        eight,
        "{\"pending\":true}",
        send_step({ { "0009", features } }, 2),
        send_step({ { "0010", doctype } }, 1),
    });
    // By step that is 1 + 2 + 1 + 0 + 1 + 2 + 1 = 8: the raw step yields no line, the pending
    // check yields one, and the step after it collects the answers to 0008 and 0009.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_TRUE(std::regex_match(got[0].field("sessionID"), std::regex("^[0-9a-z]{20}$"))) << got[0].get("xml");
    // The answers in order; got[4] is the check that nothing came for the eight bytes.
    EXPECT_EQ(json_get_int(got[4].v, S("pending")), 0);
    std::vector<std::string> want_ids = { "ab#Z", "0001", "0002", "zz#9", "0008", "0009", "0010" };
    std::vector<std::string> want_roots = { "StartApplicationSessionPosResponse", "GetCSTAFeaturesResponse",
                                            "SnapshotDeviceResponse", "GetCSTAFeaturesResponse", "CSTAErrorCode",
                                            "GetCSTAFeaturesResponse", "GetCSTAFeaturesResponse" };
    // Skips got[4], the pending check, which is no frame, so that the index matches want_ids and
    // want_roots.
    std::vector<const answer*> answers = { &got[0], &got[1], &got[2], &got[3], &got[5], &got[6], &got[7] };
    std::vector<std::pair<std::string, int>> seen;
    for (size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE(want_ids[i]);
        EXPECT_EQ(answers[i]->get("invoke"), want_ids[i]);
        EXPECT_EQ(answers[i]->get("root"), want_roots[i]);
        EXPECT_EQ(answers[i]->number("length"), answers[i]->number("size"));
        EXPECT_TRUE(well_formed(answers[i]->get("xml")));
        seen.push_back({ answers[i]->get("invoke"), answers[i]->number("length") });
    }
    // The request without a document gets an error under its own id, and the connection stays
    // usable for 0009 and 0010 behind it.
    EXPECT_EQ(got[5].error(), "serviceNotSupported");
    // Answered as without the DOCTYPE: nothing of it was expanded.
    EXPECT_EQ(got[7].get("xml"), got[1].get("xml"));
    EXPECT_EQ(got[7].get("invoke"), "0010");

    // What the daemon put on the wire cuts into the same frames. The
    // capture lags behind the sockets: read it until every answer byte is in.
    size_t total = 0;
    // The lengths include the eight header bytes, so their sum is the exact number of bytes the
    // daemon sent.
    for (const auto& f : seen)
        total += static_cast<size_t>(f.second);
    std::string wire;
    // At most 300 reads with 100 ms between them. The loop ends as soon as enough bytes are there;
    // a surplus shows up in the size comparison below.
    for (int i = 0; i < 300 && wire.size() < total; i++) {
        if (i > 0)
            poll(nullptr, 0, 100);
        // The source port selects the daemon's side of the connection, and tcp.len > 0 leaves out
        // segments without data, such as bare acknowledgements.
        std::string hex = run("tshark -r '" + pcap + "' -Y 'tcp.srcport == " + std::to_string(web->http_port) +
                              " && tcp.len > 0' -T fields -e tcp.payload 2>/dev/null");
        // Every read starts at the beginning of the capture again, so bytes kept from the last
        // round would appear twice.
        wire.clear();
        for (const std::string& line : lines_of(hex))
            wire += from_hex(line);
    }
    // The guard is told only once the process has been seen to end within 30 s; until then it
    // stays in the guard's charge.
    kill(tshark, SIGINT);
    int status = 0;
    if (wait_for_exit(tshark, status, 30000))
        guard.reaped(tshark);
    EXPECT_EQ(wire.size(), total);
    std::vector<std::pair<std::string, int>> on_wire;
    // Goes on only while a full header is left, as the length and the id are read from bytes 2 to
    // 7.
    for (size_t at = 0; at + 8 <= wire.size();) {
        // Two bytes, high one first: 0x01 0x2c is 1 * 256 + 44 = 300. Without the casts a byte
        // from 0x80 up could be sign-extended and spoil the result.
        int length = (static_cast<uint8_t>(wire[at + 2]) << 8) | static_cast<uint8_t>(wire[at + 3]);
        // Also keeps the loop moving: a length of 0 would leave at where it is for good.
        ASSERT_GE(length, 8);
        on_wire.push_back({ wire.substr(at + 4, 4), length });
        at += static_cast<size_t>(length);
        if (at == wire.size())
            break;
        // A frame may end with the captured bytes but not reach past them.
        ASSERT_LE(at, wire.size());
    }
    // Compares ids and lengths in order, so a frame split, joined or moved on the wire would show
    // even when the total is right.
    EXPECT_EQ(on_wire, seen);
}

TEST_F(CstaDaemon, LengthBelowEightClosesTheConnectionAndTheLoopGoesOn)
{
    if (!have("socat"))
        GTEST_SKIP() << "socat missing";
    // Counted before the frame is sent, as the log belongs to the whole suite. The frame gives its
    // length as 4, less than the eight bytes of its own header.
    int before = logged_count("CSTA: Bad frame length 4");
    // socat ends when the daemon closes; 60 s is only its bound.
    std::string out = run("printf '\\000\\000\\000\\004abcd<x/>' | socat -t 60 - TCP:127.0.0.1:" +
                          std::to_string(web->http_port) + "; echo \"socat $?\"");
    // Status 0 means socat ended normally, not on a connection error.
    EXPECT_NE(out.find("socat 0"), std::string::npos) << out;
    EXPECT_TRUE(wait_logged("CSTA: Bad frame length 4", before + 1)) << web->log_text();
    // The main loop is not stuck on it: another client is served.
    std::vector<answer> got = client({ send_step({ { "0001", login_xml("100", "web100pw") } }, 1),
                                       send_step({ { "0002", features } }, 1) });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].get("root"), "GetCSTAFeaturesResponse");
}

// One login per row, each on a connection of its own, then a duration that is no number. Rows
// differ in who logs in, from where, and for how long.
TEST_F(CstaDaemon, LoginMatrix)
{
    static const struct {
        const char* user;
        const char* password;
        const char* domain;
        const char* duration;
        const char* version;
        const char* bind;
        const char* want; // the granted duration, or the error name
        const char* log;
    } rows[] = {
        { "100", "web100pw", "localhost", "30", ED2, "127.0.0.3", "30", "" },
        { "100", "web100pw", "localhost", "600", ED6, "127.0.0.3", "60", "" },
        { "100", "web100pw", "localhost", "-", ED4, "127.0.0.3", "60", "" },
        { "100@localhost", "web100pw", "", "-", ED2, "127.0.0.3", "60", "" },
        { "100", "wrong", "localhost", "-", ED2, "127.0.0.3", "serverResourcesBusy",
          "StartApplicationSession Request failed for user 100@localhost" },
        { "101", "", "localhost", "-", ED2, "127.0.0.3", "serverResourcesBusy",
          "StartApplicationSession Request failed for user 101@localhost" },
        { "cti", "ctipass", "localhost", "-", ED2, "127.0.0.2", "serverResourcesBusy",
          "StartApplicationSession Request failed for cti@localhost (address mismatch)" },
        { "cti", "bad", "localhost", "-", ED2, "127.0.0.3", "serverResourcesBusy",
          "StartApplicationSession Request failed for cti@localhost (incorrect password)" },
        // 127.0.0.1 passes every address filter.
        { "cti", "ctipass", "localhost", "-", ED2, "127.0.0.1", "60", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.user) + " " + r.password + " " + r.duration + " " + r.bind);
        std::vector<answer> got = client({ send_step({ { "0001", login_xml(r.user, r.password, r.domain, r.duration,
                                                                           r.version) } },
                                                     1) },
                                         r.bind);
        ASSERT_EQ(got.size(), 1u);
        // A leading digit marks a row that expects a session; any other text is the name of the
        // error.
        if (r.want[0] >= '0' && r.want[0] <= '9') {
            EXPECT_TRUE(std::regex_match(got[0].field("sessionID"), std::regex("^[0-9a-z]{20}$"))) << got[0].get("xml");
            EXPECT_EQ(got[0].field("actualProtocolVersion"), ED4);
            EXPECT_EQ(got[0].field("actualSessionDuration"), r.want);
            EXPECT_EQ(got[0].get("ns"), APPL);
        } else {
            // The refused rows all expect the same error, so the client cannot tell a wrong
            // password from a wrong address. Only the log line has the reason.
            EXPECT_EQ(got[0].error(), r.want);
        }
        // Rows with an empty text have no log line to look for.
        if (r.log[0] != 0) {
            EXPECT_TRUE(wait_logged(r.log)) << r.log;
        }
    }
    // From the first row, which asked for 30. The log writes the invoke id as the hex of its
    // characters, so "0001" appears as 30303031.
    EXPECT_TRUE(logged("StartApplicationSession Request from 100@localhost, App id=e2e, invoke id=30303031, timeout=30"));

    // A duration that is no number gives 0: the session ends after its answer.
    std::vector<answer> got = client({ send_step({ { "0001", login_xml("100", "web100pw", "localhost", "x") } }, 1),
                                       send_step({ { "0002", features } }, 1, "a",
                                                 ",\"until\":\"invalidSessionID\",\"tries\":1000") });
    // The second step gives one result however often it had to ask: the session may still be there
    // at first, hence its until and tries.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].field("actualSessionDuration"), "0");
    EXPECT_EQ(got[1].error(), "invalidSessionID");
}

// The first four refusals leave the connection open, and the fifth is still answered before the
// close.
TEST_F(CstaDaemon, FifthWrongPasswordClosesTheConnection)
{
    std::vector<std::string> steps;
    // Ids 0000 to 0004 with guess0 to guess4, one step each, so that every attempt has had its
    // answer before the next is sent.
    for (int i = 0; i < 5; i++)
        steps.push_back(send_step({ { "000" + std::to_string(i), login_xml("100", "guess" + std::to_string(i)) } }, 1));
    steps.push_back("{\"closed\":true}");
    std::vector<answer> got = client(steps);
    // Five answers and the result of the closed step.
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(got[i].error(), "serverResourcesBusy") << i;
    EXPECT_TRUE(json_get_bool(got[5].v, S("closed")));
}

// No client here logs in: the address alone decides whom it acts for, and the same request ends in
// three ways. The permission comes from the dialog_subscribe value that the suite's setup gives
// user 102.
TEST_F(CstaDaemon, TrustedPeersByAddress)
{
    std::string start = monitor_start("102");
    // 127.0.0.2 runs as 100, whom 102 lets watch it.
    std::vector<answer> got = client({ send_step({ { "0001", start } }, 1) }, "127.0.0.2");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].get("root"), "MonitorStartResponse");
    EXPECT_FALSE(got[0].field("monitorCrossRefID").empty());
    // 127.0.0.1 runs as 101, whom it does not.
    got = client({ send_step({ { "0001", start } }, 1) }, "127.0.0.1");
    // A refusal for lack of permission, not of a session: the peer was accepted as 101.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error(), "privilegeViolation");
    EXPECT_TRUE(logged("MonitorStart request failed because 101@localhost does not have permission to monitor 102"));
    // 127.0.0.3 is not listed.
    got = client({ send_step({ { "0001", start } }, 1) }, "127.0.0.3");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error(), "invalidSessionID");
}

// Registers two phones for 100, one with an instance id and one without, and then asks about 100
// and 103. The second half checks that a monitor can be stopped only over the connection that
// started it.
TEST_F(CstaDaemon, DevicesOfRegisteredPhonesAndMonitors)
{
    if (!have("baresip") || !have("sipp"))
        GTEST_SKIP() << "baresip or sipp missing";
    process_guard guard;
    std::string conf = web->dir + "/baresip100";
    ASSERT_TRUE(run_ok("mkdir -p '" + conf + "'"));
    int phone_port = free_loopback_port(SOCK_DGRAM);
    {
        // Both files are written inside this block, so they are closed and complete when baresip
        // starts.
        std::ofstream config(conf + "/config");
        config << "sip_listen 127.0.0.1:" << phone_port << "\nnet_interface 127.0.0.1\n"
               << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule_app account.so\n"
               // uuid keeps the phone's instance id in conf/uuid and puts it
               // into the Contact as +sip.instance.
               << "module uuid.so\n";
        std::ofstream accounts(conf + "/accounts");
        accounts << "<sip:100@127.0.0.1:" << sip_port << ";transport=udp>;auth_pass=pw3f03a5d83c66;regint=300\n";
    }
    std::string out = conf + "/baresip.out";
    pid_t phone = start_baresip(conf, "", out, guard);
    // The registration has to be through before SIPp starts, because the device list below is
    // compared in the order of registration.
    ASSERT_TRUE(baresip_said(out, "binding", 60000)) << read_file(out) << web->log_text();
    std::string uuid = read_file(conf + "/uuid");
    // Strips the line end of the file, which would otherwise get into the expected deviceID.
    while (!uuid.empty() && (uuid.back() == '\n' || uuid.back() == '\r'))
        uuid.pop_back();
    int sipp_port = free_loopback_port(SOCK_DGRAM);
    // One call only (-m 1). With -timeout_error a run that reaches its 20 s ends with a failure
    // instead of passing as done.
    std::string cmd = "sipp -sf '" + source_path("tests/fixtures/sip/register_digest.xml") + "' -t u1 -i 127.0.0.1 -p " +
                      std::to_string(sipp_port) + " -inf '" + source_path("tests/fixtures/one-domain/users.csv") +
                      "' -m 1 -timeout 20s -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) +
                      " >'" + web->dir + "/sipp.out' 2>&1";
    // system() waits for SIPp, so both registrations exist before the client asks for the devices.
    ASSERT_EQ(system(cmd.c_str()), 0) << read_file(web->dir + "/sipp.out");

    std::vector<answer> got = client({
        send_step({ { "0001", login_xml("101", "web101pw") } }, 1),
        send_step({ { "0002", request("GetLogicalDeviceInformation", "<device>100@localhost</device>") } }, 1),
        send_step({ { "0003", request("GetLogicalDeviceInformation", "<device>103</device>") } }, 1),
        send_step({ { "0004", monitor_start("101") } }, 1),
        send_step({ { "0005", monitor_start("101") } }, 1),
        "{\"open\":\"b\",\"bind\":\"127.0.0.3\"}",
        send_step({ { "0006", login_xml("100", "web100pw") } }, 1, "b"),
        send_step({ { "0007", request("MonitorStop", "<monitorCrossRefID>{a.monitorCrossRefID}</monitorCrossRefID>") } },
                  1, "b"),
        send_step({ { "0008", request("MonitorStop", "<monitorCrossRefID>{a.monitorCrossRefID}</monitorCrossRefID>") } },
                  1, "a"),
    });
    // Eleven steps would be too many to count by eye: the open step for b gives no line, so got[5]
    // is b's login, got[6] b's attempt to stop and got[7] a's own.
    ASSERT_EQ(got.size(), 8u);
    const answer& info = got[1];
    EXPECT_TRUE(well_formed(info.get("xml")));
    EXPECT_EQ(info.field("hasPhysicalElement"), "true");
    EXPECT_EQ(info.field("appearanceAddressable"), "true");
    // baresip registered first, with its instance; SIPp without one.
    EXPECT_FALSE(uuid.empty());
    EXPECT_EQ(info.field("otherPhysicalDeviceList"),
              "<deviceID>100@localhost;instance=" + uuid + "</deviceID><deviceID>100@localhost</deviceID>")
        << info.get("xml");
    // Nothing in this test registers a phone for 103, so it has no physical device to report.
    EXPECT_EQ(got[2].field("hasPhysicalElement"), "false");
    EXPECT_EQ(got[2].field("appearanceAddressable"), "false");
    // Two monitors on the same device get ids of their own, the second one higher by one.
    int n = std::stoi(got[3].field("monitorCrossRefID"));
    EXPECT_EQ(std::stoi(got[4].field("monitorCrossRefID")), n + 1);
    // The placeholder takes the id from connection a, so b names a monitor that is not its own.
    // That a can stop it afterwards shows that b's attempt left it in place.
    EXPECT_EQ(got[6].error(), "invalidMonitorCrossRefID");
    EXPECT_EQ(got[7].get("root"), "MonitorStopResponse");
    EXPECT_TRUE(stop_baresip(phone, 0, guard));
}

TEST_F(CstaDaemon, MonitorsEndWithStopAndWithTheConnection)
{
    // The *** is part of the log text and no pattern, as the search is a plain find. Both totals
    // are taken before the first session starts.
    int deleted = logged_count("Deleted session map entry for ***");
    int removed = logged_count("Remove HTTP session ***");
    std::vector<std::string> three = { send_step({ { "0002", monitor_start("100") } }, 1),
                                       send_step({ { "0003", monitor_start("101") } }, 1),
                                       send_step({ { "0004", monitor_start("103") } }, 1) };
    std::vector<std::string> steps = { send_step({ { "0001", login_xml("100", "web100pw") } }, 1) };
    steps.insert(steps.end(), three.begin(), three.end());
    // The client fills in the session id that connection a got from its login.
    steps.push_back(send_step({ { "0005", request("StopApplicationSession", "<sessionID>{a.sessionID}</sessionID>") } }, 1));
    std::vector<answer> got = client(steps);
    ASSERT_EQ(got.size(), 5u);
    // got[0] is the login, so the three monitors are at 1 to 3 and the stop at 4.
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(got[i].get("root"), "MonitorStartResponse") << i;
    EXPECT_EQ(got[4].get("root"), "StopApplicationSessionPosResponse");
    // One more than before although three monitors were running, since the line is counted per
    // session.
    EXPECT_TRUE(wait_logged("Deleted session map entry for ***", deleted + 1));
    EXPECT_TRUE(wait_logged("Remove HTTP session ***", removed + 1));
    // Has to match the log letter for letter, spelling included. 30303035 is the hex of the invoke
    // id 0005.
    EXPECT_TRUE(logged("StopApplicaitonSession Request from invoke id=30303035, session id ***"));

    // The same with the connection closing instead.
    steps.pop_back();
    // The same login and monitors without the stop request: the client process ends, and its
    // connection with it.
    got = client(steps);
    ASSERT_EQ(got.size(), 4u);
    // Two more than at the start, one from the stop request above and one from this closed
    // connection.
    EXPECT_TRUE(wait_logged("Deleted session map entry for ***", deleted + 2)) << web->log_text();
    EXPECT_TRUE(wait_logged("Remove HTTP session ***", removed + 2));
    EXPECT_TRUE(logged("Delete CSTA connection "));
}

namespace {

// A daemon that asks every account for a second factor, and whose domain
// has a CSTA user name but no CSTA password.
class CstaDaemonLocked : public CstaDaemon {
protected:
    // Stands in for the setup of CstaDaemon, which would start a daemon with other settings. It
    // fills the inherited web pointer, so client(), put() and the log helpers work unchanged.
    static void SetUpTestSuite()
    {
        web = new web_daemon("csta_daemon_locked");
        ASSERT_FALSE(web->dir.empty());
        put("extensions/1.xml", "<row>", "<row><web_pass>web100pw</web_pass>");
        // Only the user name is set, so there is no password for a cti login to match.
        put("domains/1.xml", "<row>", "<row><csta_username>cti</csta_username>");
        ASSERT_TRUE(web->start({ { "two_step_auth", "email" } })) << web->log_text();
    }
    static void TearDownTestSuite() { CstaDaemon::TearDownTestSuite(); }
};

} // namespace

// The password of 100 is the right one, so its refusal comes from the second factor, which this
// login has no way to supply.
TEST_F(CstaDaemonLocked, NoSecondFactorAndNoDomainPasswordMeanNoLogin)
{
    // cti is tried with an empty password and with some text: a password that is not set must not
    // match the empty one either.
    static const struct {
        const char* user;
        const char* password;
        const char* log;
    } rows[] = {
        { "100", "web100pw", "StartApplicationSession Request failed for user 100@localhost" },
        { "cti", "", "StartApplicationSession Request failed for cti@localhost (incorrect password)" },
        { "cti", "anything", "StartApplicationSession Request failed for cti@localhost (incorrect password)" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.user) + " " + r.password);
        // The two cti rows share one log text, so without the count the third row would be
        // satisfied by the line of the second.
        int before = logged_count(r.log);
        std::vector<answer> got = client({ send_step({ { "0001", login_xml(r.user, r.password) } }, 1) }, "127.0.0.1");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].error(), "serverResourcesBusy");
        EXPECT_TRUE(wait_logged(r.log, before + 1)) << r.log;
    }
}
