// A damaged settings file or row file never destroys data: on a copy of
// the one-domain fixture each damaged file is started against, then every
// row file and pbx.xml must be byte for byte as before (by SHA-256), the
// log names the file and the fault, and once the file is mended the
// fixture's phone registers (SIPp with digest).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

// Swaps the first occurrence only. When the text is not there it fails the test without ending it
// and returns the input unchanged, so a damage that no longer fits the fixture shows up as a
// failure and not as a start on a good file.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The files of before that after lacks or holds with other bytes; files
// the start made anew (the tables' first rows) do not count.
std::string changed_files(const std::string& before, const std::string& after)
{
    // Reads sha256sum's output as pairs of hash and name split at white space, so a name with a
    // space in it would break the pairing.
    auto parse = [](const std::string& text) {
        std::map<std::string, std::string> files;
        std::istringstream in(text);
        std::string hash, name;
        while (in >> hash >> name)
            files[name] = hash;
        return files;
    };
    // Not const, because a[name] below inserts an empty string for a file that is gone; that
    // equals no hash, so a lost file is reported just like a changed one.
    std::map<std::string, std::string> a = parse(after);
    std::string out;
    for (const auto& [name, hash] : parse(before))
        if (a[name] != hash)
            out += name + "\n";
    return out;
}

// A test damages files in its own copy of the fixture, takes hashes(), calls start() and then
// follows one of two ways: wait_for_end() when the daemon must refuse to run, or wait_for_sip()
// and stop_daemon() when it must come up. Both gather standard error in log, which the checks then
// search.
class BadFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        // Makes the test process the parent of orphaned descendants, so that they can still be
        // waited for here.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "bad_files");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        sipp_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set_setting(settings, "log_event_general", "5");
        // OPTIONS tells when SIP is up; repeated tries are no flood.
        set_setting(settings, "out_of_dialog_options", "true");
        set_setting(settings, "blacklist_attempts", "100000");
        ASSERT_TRUE(write_text(dir + "/pbx.xml", settings));
        // Taken after the port and the other settings went in: the damages start from this text,
        // and writing it back gives a daemon that listens where sipp() sends.
        good_settings = settings;
    }

    // pbx.xml and every row file, with their hashes, one a line.
    std::string hashes() const
    {
        // Sorted by path, so that two listings of the same files are equal as strings whatever
        // order find meets them in. SIPp's .out files lie in the same folder but do not match the
        // patterns, so a run of sipp() does not change the result.
        return run("cd '" + dir + "' && find . -maxdepth 2 \\( -name pbx.xml -o -path './*/*.xml' \\) "
                   "-type f -print0 | sort -z | xargs -0 sha256sum");
    }

    // Returns as soon as the process is spawned, without waiting for it to be up. The tests whose
    // settings file is damaged or missing pass settings_as_is as true.
    void start(const std::vector<std::string>& extra = {}, bool settings_as_is = false)
    {
        std::vector<std::string> args = { "--no-daemon", "--dir", dir };
        args.insert(args.end(), extra.begin(), extra.end());
        // Each start begins an empty log, so a line left by an earlier run cannot satisfy or fail
        // a later check.
        log.clear();
        d = spawn_daemon(args, "", false, settings_as_is);
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
    }

    // Reads standard error until the daemon ended; its status.
    int wait_for_end()
    {
        int status = -1;
        // Time is counted by the 20 ms reads below, 6000 rounds for 120 s. Reading between the
        // checks also keeps the pipe from filling up, which would block a daemon that writes a lot
        // and keep it from ending.
        for (int waited = 0; waited < 120000; waited += 20) {
            if (wait_for_exit(d.pid, status, 0)) {
                // The process has been waited for, so the guard must drop its pid before the
                // system can give it to another one. What was written just before the end is still
                // in the pipe and is read next.
                guard.reaped(d.pid);
                read_to_end(d.err_fd, log, 2000);
                return status;
            }
            read_until(d.err_fd, log, "\x01", 1, 20);
        }
        ADD_FAILURE() << "the daemon did not end: " << log;
        return -1;
    }

    // Blocks until SIPp ends and returns the status from system(), 0 meaning that the scenario
    // passed; -timeout_error makes running out of time a failure too. Each run of a scenario
    // overwrites its .out file, so that holds the last try only.
    int sipp(const std::string& scenario, const std::string& options)
    {
        std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario +
                          "' -t u1 -i 127.0.0.1 -p " + std::to_string(sipp_port) + " " + options +
                          " -timeout_error -nostdin 127.0.0.1:" + std::to_string(udp_port) + " >'" + dir +
                          "/" + scenario + ".out' 2>&1";
        return system(cmd.c_str());
    }

    // SIP answers once the threads run: ask until it does.
    bool wait_for_sip()
    {
        // Each try may take the one second of its timeout, so a daemon that stays silent costs
        // about two minutes before this gives up. The short read between tries keeps the log pipe
        // drained.
        for (int i = 0; i < 120; i++) {
            if (sipp("options.xml", "-m 1 -timeout 1s") == 0)
                return true;
            read_until(d.err_fd, log, "\x01", 1, 20);
        }
        return false;
    }

    // Extension 100 (the first line of users.csv) registers with its password.
    void expect_phone_registers()
    {
        // Starts and stops a daemon of its own, so the caller must have stopped its daemon first.
        // Afterwards log holds this run alone.
        start();
        ASSERT_TRUE(wait_for_sip()) << log;
        EXPECT_EQ(sipp("register_digest.xml", "-inf '" + source_dir() +
                                                  "/tests/fixtures/one-domain/users.csv' -m 1 -timeout 20s"),
                  0)
            << read_file(dir + "/register_digest.xml.out");
        EXPECT_EQ(stop_daemon(d, guard, log), "") << log;
    }

    // Declared first and so destroyed last: the folder stays locked until the guard and the other
    // members are gone.
    folder_lock dir_lock;
    process_guard guard;
    spawned d;
    std::string dir, log, good_settings;
    int udp_port = 0, sipp_port = 0;
};

// For settings the daemon refuses outright: it must exit with status 1, leave all hashed files
// alone and say where the fault is.
TEST_F(BadFiles, DamagedSettingsFileIsNeverWrittenOverAndNothingStarts)
{
    // The columns follow from the second line, "<version>5.1.0</version>": the opening tag takes 9
    // characters and the number 5, so the closing tag starts at column 15, and in "5.1.0 & more"
    // the ampersand stands at column 16 after the space. The file cut short is checked by column
    // alone. The case with another root is well-formed XML and is refused for its root element. A
    // null damage means that the file is removed.
    static const struct {
        const char* name;
        std::string (*damage)(const std::string& good);
        const char* line; // "line L column C" of the log line, "" for a missing file
    } cases[] = {
        { "a missing >",
          [](const std::string& g) { return replaced(g, "</version>", "</version"); }, "line 2 column 15" },
        { "garbage", [](const std::string&) { return std::string("garbage \x01\x02 not xml\n"); },
          "line 1 column 1" },
        { "cut short", [](const std::string& g) { return replaced(g, "</pbx-config>\n", ""); }, "column 1:" },
        { "an unescaped &",
          [](const std::string& g) { return replaced(g, "<version>5.1.0", "<version>5.1.0 & more"); },
          "line 2 column 16" },
        { "a wrong closing tag",
          [](const std::string& g) { return replaced(g, "</version>", "</versio>"); }, "line 2 column 15" },
        { "an empty file", [](const std::string&) { return std::string(); }, "line 1 column 1" },
        { "NUL bytes", [](const std::string&) { return std::string(512, '\0'); }, "line 1 column 1" },
        { "another root",
          [](const std::string& g) { return replaced(replaced(g, "<pbx-config>", "<config>"), "</pbx-config>", "</config>"); },
          "line 1 column 1" },
        { "no file", nullptr, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damage != nullptr)
            ASSERT_TRUE(write_text(dir + "/pbx.xml", c.damage(good_settings)));
        else
            ASSERT_EQ(unlink((dir + "/pbx.xml").c_str()), 0);
        // Taken after the damage, so the damaged file itself must also survive the start byte for
        // byte.
        std::string before = hashes();
        start({}, true);
        int status = wait_for_end();
        EXPECT_TRUE(exited_with(status, 1)) << exit_text(status) << log;
        EXPECT_EQ(hashes(), before);
        // Compares two truth values: the file must exist after the start exactly when the case
        // left one there.
        EXPECT_EQ(access((dir + "/pbx.xml").c_str(), F_OK) == 0, c.damage != nullptr);
        if (c.damage != nullptr) {
            EXPECT_NE(log.find("Settings: pbx.xml line "), std::string::npos) << log;
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("Settings: pbx.xml is missing but the working directory holds tables"),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(log.find("a new one was made"), std::string::npos) << log;
        EXPECT_EQ(log.find("Database seems to be corrupt"), std::string::npos) << log;
    }

    // --config naming a file that is not there is the same missing file.
    std::string before = hashes();
    // pbx.xml is still gone here, because the case that removes it is the last of the table; a new
    // case after it would change what this start meets.
    start({ "--config", "elsewhere.xml" }, true);
    int status = wait_for_end();
    EXPECT_TRUE(exited_with(status, 1)) << exit_text(status) << log;
    EXPECT_NE(log.find("Settings: elsewhere.xml is missing"), std::string::npos) << log;
    EXPECT_EQ(hashes(), before);
    EXPECT_NE(access((dir + "/elsewhere.xml").c_str(), F_OK), 0);

    // The checks above have already run, so without SIPp only the registration is left out.
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing: the mended file is not tried";
    ASSERT_TRUE(write_text(dir + "/pbx.xml", good_settings));
    expect_phone_registers();
}

// Unlike a file that does not parse, a single bad value does not keep the daemon from starting:
// SIP must answer with all three in place.
TEST_F(BadFiles, ValuesThatDoNotParseKeepTheirDefault)
{
    std::string settings = good_settings;
    // A minus sign makes the value no number at all, so it is not clamped to a limit but replaced
    // by the default of 10.
    set_setting(settings, "max_udp_invite", "-5");
    set_setting(settings, "min_expires", "thirty");
    set_setting(settings, "ip_snmp_port", "fivethousand");
    ASSERT_TRUE(write_text(dir + "/pbx.xml", settings));
    start();
    if (!have("sipp")) {
        EXPECT_EQ(stop_daemon(d, guard, log), "");
        GTEST_SKIP() << "sipp missing";
    }
    ASSERT_TRUE(wait_for_sip()) << log;
    EXPECT_EQ(stop_daemon(d, guard, log), "") << log;
    EXPECT_NE(log.find("Settings: max_udp_invite \"-5\" is no number; keeping the default 10"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Settings: min_expires \"thirty\" is no number; keeping the default"), std::string::npos);
    EXPECT_NE(log.find("Settings: ip_snmp_port \"fivethousand\" holds an item that is no port"),
              std::string::npos);
    EXPECT_NE(log.find("SNMP: Listening item 0.0.0.0/fivethousand is no address and port, not opened"),
              std::string::npos);
}

TEST_F(BadFiles, DamagedRowFileIsKeptAndItsRowNotLoaded)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    // The cut binary record gives its length, 10, because the literal holds a zero byte: 4
    // letters, 2 bytes and 4 letters. Without the length the string would end after the first
    // four. The truncated extension keeps the first half of the file, so only its line is checked,
    // not the column.
    static const struct {
        const char* name;
        const char* file;
        std::string (*damage)(const std::string& good);
        const char* line;
    } cases[] = {
        { "garbage extension", "extensions/1.xml",
          [](const std::string&) { return std::string("\x13\x37 garbage"); },
          "Table extensions: row 1 not loaded, its file does not read (line 1 column 1: " },
        { "truncated extension", "extensions/1.xml",
          [](const std::string& g) { return g.substr(0, g.size() / 2); },
          "Table extensions: row 1 not loaded, its file does not read (line 2 column " },
        { "empty extension", "extensions/1.xml", [](const std::string&) { return std::string(); },
          "Table extensions: row 1 not loaded, its file does not read (the file is empty)" },
        { "wrong root", "extensions/1.xml",
          [](const std::string& g) { return replaced(replaced(g, "<row>", "<rows>"), "</row>", "</rows>"); },
          "Table extensions: row 1 not loaded, its file does not read (the root element is not row)" },
        { "cut binary record", "extensions/1.xml",
          [](const std::string&) { return std::string("TLVB\x00\x05name", 10); },
          "Table extensions: row 1 not loaded, its file does not read (the record is cut short)" },
        { "garbage domain", "domains/1.xml", [](const std::string&) { return std::string("<<<>>>"); },
          "Table domains: row 1 not loaded, its file does not read (line 1 column 1: " },
    };
    // A first start brings the fixture's settings up to this version;
    // every start after it leaves the files alone.
    start();
    ASSERT_TRUE(wait_for_sip()) << log;
    EXPECT_EQ(stop_daemon(d, guard, log), "") << log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.file;
        // Read after the first start, so what is put back later is the row as that start left it.
        std::string good = read_file(path);
        ASSERT_TRUE(write_text(path, c.damage(good)));
        // The damaged file must outlast a plain start and one with --ignore-corrupt alike; the
        // second start meets the same damage because the first left it in place.
        for (const char* option : { "", "--ignore-corrupt" }) {
            SCOPED_TRACE(option);
            std::string before = hashes();
            // The empty option becomes an empty list, since an empty string in the list would
            // reach the daemon as an argument.
            start(*option != 0 ? std::vector<std::string>{ option } : std::vector<std::string>{});
            ASSERT_TRUE(wait_for_sip()) << log;
            EXPECT_EQ(stop_daemon(d, guard, log), "") << log;
            // Compared through changed_files() and not as whole listings, because a start may add
            // row files of its own.
            EXPECT_EQ(changed_files(before, hashes()), "");
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
            EXPECT_EQ(log.find("Deleting"), std::string::npos) << log;
        }
        // Mended before the next case, so that each start meets one damaged file at a time.
        ASSERT_TRUE(write_text(path, good));
    }
    expect_phone_registers();
    // Looks at the log of the registration run only, which shows that every mended row loads
    // again.
    EXPECT_EQ(log.find("not loaded"), std::string::npos) << log;
}

// The SIP port held by another socket at start: one level-0 line names it,
// and the keep-alive tick opens it once the socket is gone.
TEST_F(BadFiles, BusySipPortOpensOnceFreed)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    // Close-on-exec: a holder inherited by the daemon would keep the port.
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(udp_port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binds the very address and port the settings name, before the daemon starts, so that its own
    // first bind must fail.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    start();
    std::string failed = "Could not open UDP port " + std::to_string(udp_port) +
                         " for SIP (127.0.0.1: Address already in use), retrying at every keep-alive tick";
    // The socket is let go only once the failure is in the log; closing it earlier could let the
    // first try succeed and leave nothing to retry.
    EXPECT_TRUE(read_until(d.err_fd, log, failed, 1, 120000)) << log;
    close(holder);
    EXPECT_TRUE(wait_for_sip()) << log;
    EXPECT_EQ(stop_daemon(d, guard, log), "") << log;
    size_t first = log.find(failed);
    // Searching from one character past the first match skips that match and finds only a repeat.
    EXPECT_EQ(log.find(failed, first + 1), std::string::npos) << "one line, not one per try";
    EXPECT_NE(log.find("Opened UDP port 127.0.0.1:" + std::to_string(udp_port) + " for SIP, which had failed"),
              std::string::npos)
        << log;
}

} // namespace
