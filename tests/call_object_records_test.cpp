// The record of a whole call (SIPp 100 calling 101 on the one-domain copy)
// at both kinds of call record target of the domain: a web target
// (Python's http.server, tests/tools/cdr_web_target.py) and a document
// database stand-in speaking the MongoDB wire protocol
// (tests/tools/mongodb_responder.py, python3-bson), with tshark's mongo
// dissector reading the insert off the loopback.
#include "tests/sip_call_fixture.h"

#include <signal.h>

#include <algorithm>

#include "tests/capture_util.h"

namespace {

// Turns each pair of hex digits into one byte, so "7b22" becomes an opening brace and a double
// quote. A leftover odd digit is dropped.
std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The text after prefix on the first whole line that starts with it.
std::string line_after(const std::string& text, const std::string& prefix)
{
    // rfind with position 0 only tests the start of text. Elsewhere the prefix must follow a
    // newline, so a match in the middle of a line does not count.
    size_t at = text.rfind(prefix, 0) == 0 ? 0 : text.find("\n" + prefix);
    if (at == std::string::npos)
        return "";
    // A match found by the second search sits on the newline before the line. In "a\nmsg 1\n" with
    // prefix "msg ", at goes from 1 to 2 and the result is "1".
    if (at != 0 || text.rfind(prefix, 0) != 0)
        at++;
    size_t end = text.find('\n', at);
    // A line whose newline has not arrived yet gives an empty string, not a cut-off value.
    return end == std::string::npos ? "" : text.substr(at + prefix.size(), end - at - prefix.size());
}

// Reads until a whole line starting with prefix is in text.
bool read_line_of(int fd, std::string& text, const std::string& prefix, int timeout_ms)
{
    for (;;) {
        size_t at = text.rfind(prefix, 0) == 0 ? 0 : text.find("\n" + prefix);
        // Searching from at + 1 skips the newline in front of the match, so the one found ends the
        // matching line.
        if (at != std::string::npos && text.find('\n', at + 1) != std::string::npos)
            return true;
        // Asks for one newline more than text already holds. timeout_ms goes to each read, not to
        // the whole wait.
        int newlines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        if (!read_until(fd, text, "\n", newlines + 1, timeout_ms))
            return false;
    }
}

int count_lines(const std::string& text, const std::string& prefix)
{
    int n = text.rfind(prefix, 0) == 0 ? 1 : 0;
    for (size_t at = text.find("\n" + prefix); at != std::string::npos; at = text.find("\n" + prefix, at + 1))
        n++;
    return n;
}

} // namespace

class CallObjectRecords : public SipCall {
protected:
    void SetUp() override
    {
        web_port = free_loopback_port(SOCK_STREAM);
        db_port = free_loopback_port(SOCK_STREAM);
        // One cdr_adr value names both targets, separated by a space. The test later starts its
        // servers on these same two ports.
        row_additions = { { "domains/1.xml", "<cdr_adr>webcdr:127.0.0.1:" + std::to_string(web_port) +
                                                 "/cdr mongodb:127.0.0.1:" + std::to_string(db_port) +
                                                 "/pbx/cdr</cdr_adr>" } };
        SipCall::SetUp();
    }
    int web_port = 0, db_port = 0;
};

TEST_F(CallObjectRecords, CallReachesTheWebTargetAndTheDatabase)
{
    if (system("/usr/bin/python3 -c 'import bson' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-bson missing";
    spawned web = spawn_shell_capturing("/usr/bin/python3 '" + source_dir() + "/tests/tools/cdr_web_target.py' 127.0.0.1 " +
                                        std::to_string(web_port) + " < /dev/null");
    ASSERT_GT(web.pid, 0);
    guard.pids.push_back(web.pid);
    guard.fds.push_back(web.out_fd);
    std::string posts;
    ASSERT_TRUE(read_until(web.out_fd, posts, "ready\n", 1, 20000)) << posts;
    spawned db = spawn_shell_capturing("/usr/bin/python3 '" + source_dir() + "/tests/tools/mongodb_responder.py' " +
                                       std::to_string(db_port) + " < /dev/null");
    ASSERT_GT(db.pid, 0);
    guard.pids.push_back(db.pid);
    guard.fds.push_back(db.out_fd);
    std::string inserts;
    // This can return before the rest of the "port " line is read. read_line_of later carries on
    // with the same string, so nothing is lost.
    ASSERT_TRUE(read_until(db.out_fd, inserts, "port ", 1, 20000)) << inserts;

    // tshark is optional: without it the call and both records are still checked, only the look at
    // the wire is left out.
    bool capture = have("tshark");
    pid_t tshark = 0;
    const std::string pcap = dir + "/mongo.pcap";
    if (capture) {
        ASSERT_TRUE(start_loopback_capture("tcp port " + std::to_string(db_port), pcap, pcap + ".err", 180, guard,
                                           tshark))
            << read_file(pcap + ".err");
    }

    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    ASSERT_EQ(sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 60s"), 0)
        << report("call_uac.xml") << err;
    int status = 0;
    // 70 s outlasts SIPp's own 60 s timeout, so a stuck phone should end by itself first.
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);

    // The record leaves when the call object ends: one post, one insert.
    ASSERT_TRUE(read_line_of(web.out_fd, posts, "body ", 60000)) << posts << err;
    ASSERT_TRUE(read_line_of(db.out_fd, inserts, "msg ", 60000)) << inserts << err;
    EXPECT_EQ(count_lines(posts, "req POST /cdr application/json - "), 1) << posts;
    EXPECT_EQ(count_lines(inserts, "msg "), 1) << inserts;
    // Thirty characters are the space and the first four names with their commas, so later keys
    // are not compared.
    EXPECT_EQ(line_after(posts, "keys /").substr(0, 30), " version,system,domain,callid,");

    std::string msg = line_after(inserts, "msg ");
    EXPECT_EQ(msg.rfind("1 2013 1 ", 0), 0u) << msg;
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the Python check opens them.
    std::ofstream(dir + "/web.json") << unhex(line_after(posts, "body "));
    std::ofstream(dir + "/db.json") << msg.substr(msg.find('{'));
    std::string check = run_output("/usr/bin/python3 '" + source_dir() + "/tests/tools/cdr_pair_check.py' '" + dir +
                                   "/web.json' '" + dir + "/db.json'");
    EXPECT_NE(check.find("json 0 2 "), std::string::npos) << check;
    EXPECT_NE(check.find("db 0 2 "), std::string::npos) << check;
    EXPECT_EQ(line_after(check, "json "), line_after(check, "db ")) << check;
    std::string counts = line_after(check, "json ");
    // The last number on the line is the count of states: "0 2 5" would give "5". A missing line
    // would pass here, but the "json 0 2 " check above catches it.
    EXPECT_NE(counts.substr(counts.rfind(' ') + 1), "0") << "the call has states: " << check;
    EXPECT_NE(check.find("callid same\nlegs same\nstates same\ndatabase pbx\nip 127.0.0.1\n"), std::string::npos)
        << check;

    if (capture) {
        // The capture lags behind the sockets: read it until the insert is in.
        std::string dissected;
        // The first pass runs at once and later ones pause 100 ms, so the pauses alone add up to
        // about a minute before giving up.
        for (int i = 0; i < 600 && dissected.find("Element: $db") == std::string::npos; i++) {
            if (i > 0)
                poll(nullptr, 0, 100);
            // The port is picked at run time, so tshark has to be told to decode it as mongo.
            dissected = run("tshark -r '" + pcap + "' -d tcp.port==" + std::to_string(db_port) +
                            ",mongo -V 2>/dev/null");
        }
        kill(tshark, SIGINT);
        int done = 0;
        // The guard keeps the pid unless tshark has really exited.
        if (wait_for_exit(tshark, done, 60000))
            guard.reaped(tshark);
        EXPECT_NE(dissected.find("OpCode: Extensible Message Format (2013)"), std::string::npos);
        EXPECT_NE(dissected.find("Element: $db"), std::string::npos);
        // Empty tshark output would also satisfy this, so it only means something together with
        // the two checks above.
        EXPECT_EQ(dissected.find("OpCode: Query (2004)"), std::string::npos);
    }
}
