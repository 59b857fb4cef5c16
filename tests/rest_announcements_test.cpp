// The announcement resources, path checks and recording import on the
// running daemon: a copy of the one-domain fixture gets an auto attendant
// (number 500), an agent group (501), an IVR node (502) and a paging group
// (503), and a second domain "b.test" with one extension whose voicemail
// file lies in recordings/. curl speaks REST as the built-in administrator;
// sox and ffmpeg make the audio files; a SIPp phone (100) calls the
// attendant and a python3 receiver finds the tone it hears.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

// The text goes into the shell between single quotes, so it must hold none itself. printf %s adds
// no newline, which would change the digest; md5sum prints the digest and then a file name, so the
// first 32 characters are the hex digest alone.
std::string md5_text(const std::string& text) { return run("printf %s '" + text + "' | md5sum").substr(0, 32); }

// The service accounts: users row, alias (its number), type table.
const struct {
    // The account number names the rows users/N.xml and user_alias/N.xml and comes back in the
    // names of stored recordings: 101 gives recordings/att101.wav, 102 with wave 3 gives
    // recordings/acd3_102.wav.
    int user;
    const char* number;
    // Also the name of the account's table folder, where SetUp puts the row 1.xml that the users
    // row points to with its id 1.
    const char* type;
} services[] = {
    { 101, "500", "attendants" },
    { 102, "501", "acds" },
    { 103, "502", "ivrnodes" },
    { 104, "503", "hoots" },
};

// Each test gets a fixture copy of its own, named after the test. SetUp only writes files; the
// daemon starts in start(), which the test calls itself, so that it can first add rows and
// settings for the daemon to load. TearDown must cope with a test that was skipped or failed
// before start().
class RestAnnouncements : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, but TearDown still does;
        // at that point dir is empty and no daemon or drain thread exists.
        for (const char* tool : { "sipp", "sox", "ffmpeg", "curl", "python3", "sha256sum" })
            if (!have(tool))
                GTEST_SKIP() << tool << " missing";
        // Orphaned grandchildren, such as processes left behind by a shell, are handed to this
        // process instead of init, so they can still be waited for here.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string name =
            std::string("rest_announcements_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Taken before the copy is made, so that two runs of the same test do not write the same
        // folder at once.
        ASSERT_TRUE(lock.lock(absolute(name))) << strerror(errno);
        dir = database_test::copy_fixture("one-domain", name);
        udp_port = free_loopback_port(SOCK_DGRAM);
        phone_port = free_loopback_port(SOCK_DGRAM);
        http_port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        database_test::put_setting(dir, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        database_test::put_setting(dir, "pw_user", "admin");
        // The setting holds the MD5 digest, while rest() gives curl the plain password. Change
        // both together, or every request here loses its administrator.
        database_test::put_setting(dir, "pw_pass", md5_text("Super-Pass-1"));
        database_test::put_setting(dir, "blacklist_conthres", "0");
        database_test::put_setting(dir, "record_location", "$r/$o/$d-$i-$n.wav");
        // Three records make one account: the users row gives domain, type and the row in the type
        // table, the user_alias row gives the number it is called by, and the type table holds the
        // row itself.
        for (const auto& s : services) {
            std::string u = std::to_string(s.user);
            put_row(dir + "/users/" + u + ".xml", "<alias>" + u + "</alias><domain>1</domain><id>1</id><type>" +
                                                        s.type + "</type>");
            put_row(dir + "/user_alias/" + u + ".xml", std::string("<display>") + s.number +
                                                             "</display><domain>1</domain><name>" + s.number +
                                                             "</name><type>acc</type><user>" + u + "</user>");
            ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/" + s.type + "'"));
            // An empty row is enough: the account needs an entry in its table, not columns.
            put_row(dir + "/" + s.type + "/1.xml", "");
            write_text(dir + "/" + s.type + "/index.txt", "2");
        }
        // The second domain, its extension 100 (account 105) and its
        // voicemail file.
        put_row(dir + "/domains/2.xml", "<name>b.test</name>");
        // An index.txt holds the number after the highest row of its table: row 2 here gives 3,
        // domain_alias row 3 gives 4, users row 105 gives 106. A row added by hand needs its index
        // raised as well.
        write_text(dir + "/domains/index.txt", "3");
        put_row(dir + "/domain_alias/3.xml", "<domain>2</domain><name>b.test</name>");
        write_text(dir + "/domain_alias/index.txt", "4");
        // The numbers chain the records: alias 105 leads to user_alias/105.xml, id 101 to
        // extensions/101.xml. The account is also called 100, like the extension of domain 1, and
        // only the domain tells the two apart.
        put_row(dir + "/users/105.xml", "<alias>105</alias><domain>2</domain><id>101</id><type>extensions</type>");
        put_row(dir + "/user_alias/105.xml",
                  "<display>100</display><domain>2</domain><name>100</name><type>acc</type><user>105</user>");
        write_text(dir + "/users/index.txt", "106");
        write_text(dir + "/user_alias/index.txt", "106");
        put_row(dir + "/extensions/101.xml", "<display_name>Theirs</display_name>");
        write_text(dir + "/extensions/index.txt", "102");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/messages' '" + dir + "/recordings'"));
        // The voicemail lies in the same recordings folder as the announcements of domain 1, so a
        // check of the folder alone would let that domain reach it.
        // StoredPathsCannotReachOtherFiles uses it for this case.
        put_row(dir + "/messages/1.xml", "<user>105</user><type>vmail</type><filename>recordings/msg9.wav</filename>");
        write_text(dir + "/messages/index.txt", "2");
        ASSERT_TRUE(sox("recordings/msg9.wav", "sine 300", 1));

        std::string line = users_csv_line(dir, "100");
        ASSERT_FALSE(line.empty());
        // The password is the last field of the line, after the last semicolon; heard_hz() passes
        // it to SIPp for the authentication.
        password = line.substr(line.rfind(';') + 1);
        // SIPp's injection file: the first line says in which order the rows are used, each later
        // line holds the fields of one call.
        write_text(dir + "/caller.csv", "SEQUENTIAL\n" + line + "\n");
    }
    void start()
    {
        // A fatal failure in here only leaves start(), not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        ASSERT_GT(d.pid, 0);
        // Handed to the guard before the next assertion can return, so that process and pipe are
        // registered whatever fails below.
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        // A full pipe would stop the daemon at its next line.
        stop_drain = false;
        // From here on the thread appends to err while the test runs, so the test must read the
        // log through log_text() and not touch err directly.
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        ASSERT_TRUE(logged("Opening socket on 127.0.0.1:" + std::to_string(udp_port) + "\n")) << log_text();
        // The SIP socket is known from its log line, the HTTP port from a trial connection. Both
        // must be up before a test sends its first request or call.
        int fd = connect_when_listening(http_port, DAEMON_START_MS);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override
    {
        // The drain thread has to end first: stop_daemon() then goes on with the same err, without
        // the mutex, and two writers would collide. Only after that is the log complete enough to
        // be saved.
        stop_drain = true;
        if (drain.joinable())
            drain.join();
        if (d.pid > 0) {
            // The returned text is a report of what went wrong at the stop; an empty one is the
            // good case.
            EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        }
        // dir is still empty when SetUp skipped the test or failed at the lock, and the path would
        // then be /daemon.log.
        if (!dir.empty())
            write_text(dir + "/daemon.log", err);
    }
    std::string log_text()
    {
        // The copy is made under the mutex, since the drain thread may grow the string, and move
        // its memory, at any moment.
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // Waits (generously: a loaded machine) for a text in the daemon's log.
    bool logged(const std::string& text)
    {
        // One look every 10 ms, DAEMON_START_MS / 10 times, so the pauses add up to
        // DAEMON_START_MS. Each look searches the log from its start, so a line written before the
        // call counts too.
        for (int i = 0; i < DAEMON_START_MS / 10; i++) {
            if (log_text().find(text) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    // sox writes dir/<file> of the effect, rate 8 kHz mono 16-bit unless
    // format says otherwise.
    bool sox(const std::string& file, const std::string& effect, int seconds,
             const std::string& format = "-r 8000 -c 1 -b 16 -e signed-integer")
    {
        // With -n there is no input file and synth makes the sound. The format stands before the
        // output name and so describes the output. Halving the volume keeps the wave clear of full
        // scale.
        return run_ok("sox -n " + format + " '" + dir + "/" + file + "' synth " + std::to_string(seconds) + " " +
                      effect + " vol 0.5");
    }
    // curl as the administrator: the status; the body in dir/answer.bin
    // and out. upload: a file of dir sent as the body.
    int rest(const std::string& method, const std::string& path, std::string& out, const std::string& upload = "",
             const std::string& options = "")
    {
        // --data-binary sends the file byte for byte; curl's plain -d would drop line ends and
        // damage audio.
        std::string data = upload.empty() ? "" : " --data-binary @'" + dir + "/" + upload + "'";
        // The body goes to answer.bin and only the status code to standard output, so the captured
        // text is the number alone. Without any reply curl prints 000, which becomes 0.
        std::string status = run("timeout 60 curl -s -u 'admin:Super-Pass-1' -X " + method + data + " " + options +
                                 " -o '" + dir + "/answer.bin' -w '%{http_code}' 'http://127.0.0.1:" +
                                 std::to_string(http_port) + path + "'");
        // The next request overwrites answer.bin, so a test that hands the file to a script must
        // do so before it calls rest() again.
        out = read_whole(dir + "/answer.bin");
        return atoi(status.c_str());
    }
    std::string rest_body(const std::string& method, const std::string& path, const std::string& upload = "",
                          const std::string& options = "")
    {
        // Status and body are joined by one blank so that one comparison covers both: "200 true"
        // for an accepted upload, "404 " for a refusal with an empty body.
        std::string out;
        int status = rest(method, path, out, upload, options);
        return std::to_string(status) + " " + out;
    }
    // The strongest frequency of what a call to the attendant hears.
    int heard_hz()
    {
        // The probe listens on a port of its own, SIPp makes one call that directs the audio
        // there, and the recorded bytes are turned into a WAV file whose strongest frequency is
        // the result.
        int rtp_port = free_loopback_port(SOCK_DGRAM);
        std::string raw = dir + "/heard.ul", heard;
        spawned probe = spawn_shell_capturing("python3 '" + source_path("tests/tools/rtp_tone_probe.py") +
                                              "' listen " + std::to_string(rtp_port) + " 30 '" + raw + "'");
        // Each negative result names the step that failed: -1 the probe did not start, -2 it did
        // not get ready, -3 it did not end, -4 the conversion failed, -5 no clear tone. None of
        // them comes near an expected frequency.
        if (probe.pid <= 0)
            return -1;
        guard.pids.push_back(probe.pid);
        guard.fds.push_back(probe.out_fd);
        // The call must not begin before the probe has its socket open, or the first audio packets
        // are lost.
        if (!read_until(probe.out_fd, heard, "ready\n", 1, 10000))
            return -2;
        std::string base = dir + "/call";
        // The key rtp_port hands the probe's port to the scenario. The call stays up for 4000 ms,
        // longer than the 3 s tones, and -timeout_error turns a hanging call into a failing exit
        // code.
        int rc = system(("sipp -sf '" + source_path("tests/fixtures/sip/auto_attendant_uac.xml") + "' -inf '" + dir +
                         "/caller.csv' -au 100 -ap '" + password + "' -s 500 -i 127.0.0.1 -mi 127.0.0.1 -p " +
                         std::to_string(phone_port) + " -m 1 -key rtp_port " + std::to_string(rtp_port) +
                         " -d 4000 -timeout 30s -timeout_error -nostdin -trace_err -error_file '" + base +
                         ".err' 127.0.0.1:" + std::to_string(udp_port) + " >'" + base + ".out' 2>&1")
                            .c_str());
        // An EXPECT, because ASSERT cannot be used in a function that returns a value; the probe
        // still has to be read and collected after a failed call.
        EXPECT_EQ(rc, 0) << read_whole(base + ".out") << read_whole(base + ".err");
        bool ended = read_to_end(probe.out_fd, heard, 40000);
        int status = 0;
        if (!ended || !wait_for_exit(probe.pid, status, 10000))
            return -3;
        // The process has been waited for, so its number may go to another process; the guard must
        // forget it.
        guard.reaped(probe.pid);
        std::string wav = dir + "/heard.wav";
        // The recorded file is bare u-law without a header, so sox must be told type, rate and
        // channels before the input name.
        if (!run_ok("sox -t ul -r 8000 -c 1 '" + raw + "' -b 16 -e signed-integer '" + wav + "'"))
            return -4;
        std::string peak = run("python3 '" + source_path("tests/tools/rtp_tone_probe.py") + "' peak '" + wav + "'");
        int hz = 0;
        double ratio = 0;
        // Both numbers must be there and the peak must stand out tenfold: "peak 1300 ratio 9.5"
        // gives -5, "peak 1300 ratio 40" gives 1300. Silence or noise therefore does not pass for
        // a tone.
        if (sscanf(peak.c_str(), "peak %d ratio %lf", &hz, &ratio) != 2 || ratio < 10.0)
            return -5;
        return hz;
    }
    // Error text is kept on purpose: for a file that has vanished the result is the start of
    // sha256sum's message, which differs from any earlier digest, so a deletion shows up like a
    // change.
    std::string sha(const std::string& path) { return run("sha256sum '" + path + "' 2>&1 | cut -c1-64"); }
    bool exists(const std::string& file) { return access((dir + "/" + file).c_str(), F_OK) == 0; }

    std::string dir, err, password;
    int udp_port = 0, phone_port = 0, http_port = 0;
    folder_lock lock;
    spawned d;
    process_guard guard;
    // Guards err for as long as the drain thread runs.
    std::mutex err_mutex;
    std::atomic<bool> stop_drain{ false };
    // Must be joined before the fixture goes away, since destroying a std::thread that is still
    // joinable ends the whole test program.
    std::thread drain;
};

} // namespace

// The attendant's welcome uploaded over REST is what the next call hears;
// a second upload replaces it for the call after. Both downloads give the
// file back: by range byte for byte, whole as the same samples.
TEST_F(RestAnnouncements, UploadedWelcomeIsHeardAndServed)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The two tones lie 600 Hz apart and the checks allow 20 Hz, so the measured value tells
    // without doubt which upload was played.
    ASSERT_TRUE(sox("first.wav", "sine 1300", 3));
    ASSERT_TRUE(sox("second.wav", "sine 700", 3));
    EXPECT_EQ(rest_body("POST", "/rest/attendant/500@localhost/wave/0", "first.wav"), "200 true");
    EXPECT_EQ(read_whole(dir + "/recordings/att101.wav"), read_whole(dir + "/first.wav"));
    // This call is also a step of the second check: it makes the daemon play the first file, so
    // that a kept copy would be heard again after the replacement.
    int hz = heard_hz();
    EXPECT_NEAR(hz, 1300, 20) << log_text();
    EXPECT_EQ(rest_body("PUT", "/rest/attendant/500@localhost/wave/0", "second.wav"), "200 true");
    hz = heard_hz();
    EXPECT_NEAR(hz, 700, 20) << "the cached copy was not dropped\n" << log_text();
    std::string ranged, whole;
    // An open range from byte 0 covers the whole file, but is still answered with 206 and the
    // stored bytes as they are.
    EXPECT_EQ(rest("GET", "/rest/attendant/500@localhost/wave/0", ranged, "", "-r 0-"), 206);
    EXPECT_EQ(ranged, read_whole(dir + "/second.wav"));
    // Both ends of a byte range are included, so 100-199 means 100 bytes, the same as substr(100,
    // 100).
    EXPECT_EQ(rest("GET", "/rest/attendant/500@localhost/wave/0", whole, "", "-r 100-199"), 206);
    EXPECT_EQ(whole, read_whole(dir + "/second.wav").substr(100, 100));
    EXPECT_EQ(rest("GET", "/rest/attendant/500@localhost/wave/0", whole), 200);
    // Without a range the header may differ from the upload, so the samples, the rate and the
    // channel count are compared instead of bytes. The 10**6 frames asked for exceed the 24000 of
    // a 3 s file, so each call reads it whole.
    EXPECT_EQ(run("python3 -c 'import wave,sys; a=wave.open(sys.argv[1]); b=wave.open(sys.argv[2]); "
                  "print(a.readframes(10**6)==b.readframes(10**6), a.getframerate(), a.getnchannels())' '" +
                  dir + "/answer.bin' '" + dir + "/second.wav'"),
              "True 8000 1\n");
}

// Every kind of body against the agent group, IVR node and paging group:
// the reply, the file and (for the IVR node) the column.
TEST_F(RestAnnouncements, UploadsKeepOnlyPlayableFiles)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char* file;
        // The letter F stands for the output file and is replaced below, before the command runs.
        std::string make;
        // The four stored formats are 8000 Hz mono. A wrong rate, a second channel, G.722, plain
        // text and an empty body are not kept.
        bool stored;
    } bodies[] = {
        { "pcm.wav", "sox -n -r 8000 -c 1 -b 16 -e signed-integer F synth 1 sine 440", true },
        { "ulaw.wav", "sox -n -r 8000 -c 1 -e u-law F synth 1 sine 440", true },
        { "gsm.wav", "sox -n -r 8000 -c 1 -e gsm-full-rate F synth 1 sine 440", true },
        { "adpcm.wav", "sox -n -r 8000 -c 1 -e ms-adpcm F synth 1 sine 440", true },
        { "wide.wav", "sox -n -r 16000 -c 1 -b 16 -e signed-integer F synth 1 sine 440", false },
        { "stereo.wav", "sox -n -r 8000 -c 2 -b 16 -e signed-integer F synth 1 sine 440", false },
        { "g722.wav", "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=1 -ar 16000 -c:a g722 F", false },
        { "text.wav", "printf 'no audio here' > F", false },
        { "empty.wav", ": > F", false },
    };
    // The names are built from the account number, and for the agent group also from the number at
    // the end of the path: wave/3 of account 102 is acd3_102.wav.
    const struct {
        const char* path;
        const char* file;
    } resources[] = {
        { "/rest/acd/501@localhost/wave/3", "recordings/acd3_102.wav" },
        { "/rest/ivrnode/502@localhost/wave", "recordings/ivr103.wav" },
        { "/rest/page/503@localhost/wave", "recordings/page104.wav" },
    };
    // The order matters: the playable files come first, so when wide.wav is sent, the file from
    // adpcm.wav still exists. The check that nothing is there afterwards thus proves that an
    // unplayable upload also removes the former recording.
    for (const auto& b : bodies) {
        std::string make = b.make;
        // Replaces blank and letter by a blank and the quoted path: ": > F" becomes ": >
        // '<dir>/empty.wav'". The search is case sensitive, so ffmpeg's "-f" is not hit. A command
        // without " F" would make replace() throw.
        make.replace(make.find(" F"), 2, " '" + dir + "/" + b.file + "'");
        ASSERT_TRUE(run_ok(make)) << make;
        for (const auto& r : resources) {
            SCOPED_TRACE(std::string(r.path) + " " + b.file);
            // The reply is the same for a kept and a dropped file; only the look into the folder
            // tells them apart.
            EXPECT_EQ(rest_body("POST", r.path, b.file), "200 true");
            EXPECT_EQ(exists(r.file), b.stored);
            if (b.stored) {
                EXPECT_EQ(read_whole(dir + "/" + r.file), read_whole(dir + "/" + b.file));
            }
        }
        std::string settings = rest_body("GET", "/rest/ivrnode/502@localhost/settings");
        bool empty = std::string(b.file) == "empty.wav";
        // Only the empty body clears the column. After wide.wav or text.wav it still names
        // recordings/ivr103.wav although no file is there.
        EXPECT_NE(settings.find(empty ? "\"wavfile\":\"\"" : "\"wavfile\":\"recordings/ivr103.wav\""),
                  std::string::npos)
            << settings;
    }
    // Number 3 is accepted above, 10 is not: the reply is a 404 without a body, no file appears,
    // and the log names the reason.
    EXPECT_EQ(rest_body("POST", "/rest/acd/501@localhost/wave/10", "pcm.wav"), "404 ");
    EXPECT_FALSE(exists("recordings/acd10_102.wav"));
    EXPECT_TRUE(logged("REST: Unsupported call for ACD wave")) << log_text();
}

// Paths that lead out of the media folders or to another tenant's
// message, set through the settings resources or found in stored rows,
// are neither written nor read nor removed.
TEST_F(RestAnnouncements, StoredPathsCannotReachOtherFiles)
{
    std::string outside = absolute("rest_announcements_outside_canary");
    write_text(outside, "outside");
    std::string parent_canary = dir + "/../canary";
    // This file lies beside the copy, not in it, and stays there between runs. Its content does
    // not matter, since only its digest before and after is compared.
    if (access(parent_canary.c_str(), F_OK) != 0)
        write_text(parent_canary, "parent");
    // Four ways out: a relative climb, an absolute path, a path that begins in an allowed folder
    // and then climbs to the same file as the first, and another domain's voicemail inside the
    // allowed folder, which no check of the path's form alone can catch.
    const std::string canaries[] = { "../canary", outside, "recordings/../../canary", "recordings/msg9.wav" };
    // Stored rows that already name them: music and audio entries of the
    // domain, of type file.
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audiofiles'"));
    // Row 1 of mohs is the system's own music source. The four canaries take rows 2 to 5 in both
    // tables, which leaves row at 6, the next free number for the index files and the limit for
    // later checks.
    int row = 2;
    for (const std::string& c : canaries) {
        // The path is in the column "file" of a music source but in "name" of an audio record, so
        // both tables are needed to cover both readers.
        put_row(dir + "/mohs/" + std::to_string(row) + ".xml",
                  "<domain>1</domain><type>file</type><file>" + c + "</file>");
        put_row(dir + "/audiofiles/" + std::to_string(row) + ".xml", "<domain>1</domain><name>" + c + "</name>");
        row++;
    }
    write_text(dir + "/mohs/index.txt", std::to_string(row));
    write_text(dir + "/audiofiles/index.txt", std::to_string(row));
    // Three digests in one string; any change to or loss of one file makes the comparison at the
    // end fail.
    std::string before = sha(outside) + sha(parent_canary) + sha(dir + "/recordings/msg9.wav");
    ASSERT_NO_FATAL_FAILURE(start());
    for (const std::string& c : canaries) {
        SCOPED_TRACE(c);
        // Plain joining is enough because none of the canary paths holds a quote or backslash.
        std::string body = "{\"wavfile\":\"" + c + "\"}";
        write_text(dir + "/body.json", body);
        // The replies are not compared here: a request may be accepted and the path dropped. What
        // counts is what can be fetched and what the settings show afterwards.
        rest_body("POST", "/rest/ivrnode/502@localhost/settings", "body.json");
        rest_body("POST", "/rest/domain/localhost/user_settings/503", "body.json");
        write_text(dir + "/body.json", "{\"file\":\"" + c + "\",\"type\":\"file\"}");
        rest_body("POST", "/rest/domain/localhost/moh", "body.json");
        // A file that could be opened would answer the range requests with 206, as the welcome
        // test shows, so its absence means nothing was served.
        for (const char* range : { "", "-r 1-", "-r 0-" })
            for (const char* path : { "/rest/ivrnode/502@localhost/wave", "/rest/page/503@localhost/wave" })
                EXPECT_NE(rest_body("GET", path, "", range).substr(0, 3), "206") << path << range;
    }
    // The sources created above have no file; the settings kept none.
    std::string list;
    ASSERT_EQ(rest("GET", "/rest/domain/localhost/moh", list), 200);
    // Rows created by the requests have numbers from 6 up, one for each canary, and each must show
    // an empty file. The key "maxsize" is no number and is sorted out before int() sees it.
    EXPECT_EQ(run("python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); "
                  "print(sorted(v[\"file\"] for k, v in j.items() if k != \"maxsize\" and int(k) >= " +
                  std::to_string(row) + "))' '" + dir + "/answer.bin'"),
              "['', '', '', '']\n")
        << list;
    EXPECT_NE(rest_body("GET", "/rest/ivrnode/502@localhost/settings").find("\"wavfile\":\"\""), std::string::npos);
    // An unplayable body is the sharper test: for the other resources such an upload removes the
    // stored recording, so here it would delete a canary if the path were followed.
    write_text(dir + "/text.wav", "no audio");
    // Goes through the rows 2 to 5 that were in the tables before the start, which the daemon
    // never had a chance to check when they were written. Reading, uploading and deleting each end
    // in 404.
    for (int r = 2; r < row; r++) {
        std::string id = std::to_string(r);
        for (const char* range : { "", "-r 1-" }) {
            EXPECT_EQ(rest_body("GET", "/rest/domain/localhost/wave/moh/" + id, "", range), "404 ") << id << range;
            EXPECT_EQ(rest_body("GET", "/rest/domain/localhost/wave/audio/" + id, "", range), "404 ") << id << range;
        }
        EXPECT_EQ(rest_body("POST", "/rest/domain/localhost/wave/moh/" + id, "text.wav"), "404 ");
        EXPECT_EQ(rest_body("POST", "/rest/domain/localhost/wave/audio/" + id, "text.wav"), "404 ");
        EXPECT_EQ(rest_body("DELETE", "/rest/domain/localhost/moh?id=" + id), "404 ");
        EXPECT_EQ(rest_body("DELETE", "/rest/domain/localhost/audio/" + id), "404 ");
    }
    EXPECT_EQ(sha(outside) + sha(parent_canary) + sha(dir + "/recordings/msg9.wav"), before);
    // This canary lies outside the test's copy and would otherwise stay behind.
    unlink(outside.c_str());
}

// The two requests of an import, the refusals in their order, and the
// imported recording listed with its duration and played by range.
TEST_F(RestAnnouncements, RecordingImport)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Gives status, content type and body in one string, such as "406 plain/text Expected date".
    // An empty type makes curl send no Content-Type instead of its default.
    auto post = [&](const std::string& type, const std::string& body_file, const std::string& query = "",
                    const std::string& domain = "localhost") {
        std::string out;
        std::string header = type.empty() ? "-H 'Content-Type:'" : "-H 'Content-Type: " + type + "'";
        int status = rest("POST", "/rest/domain/" + domain + "/import" + query, out, body_file,
                          header + " -D '" + dir + "/headers.txt'");
        std::string headers = read_whole(dir + "/headers.txt");
        // The name with colon and blank is 14 characters long; the value runs from there to the
        // carriage return. Without the header the type is empty and two blanks follow each other.
        size_t at = headers.find("Content-Type: ");
        std::string ctype = at == std::string::npos ? "" : headers.substr(at + 14, headers.find('\r', at) - at - 14);
        return std::to_string(status) + " " + ctype + " " + out;
    };
    // Each body adds one field to the one before, so every answer names the first field still
    // missing. The last one is complete but holds characters that are refused, which shows that
    // this check comes after the others.
    const struct {
        const char* body;
        const char* answer;
    } refusals[] = {
        { "{\"type\":\"x\"}", "406 plain/text Expected valid type" },
        { "{\"type\":\"recording\"}", "406 plain/text Expected date" },
        { "{\"type\":\"recording\",\"date\":\"20240105101500\"}", "406 plain/text Expected from" },
        { "{\"type\":\"recording\",\"date\":\"20240105101500\",\"from\":\"100\"}", "406 plain/text Expected to" },
        { "{\"type\":\"recording\",\"date\":\"20240105101500\",\"from\":\"100\",\"to\":\"../x\"}",
          "406 plain/text Invalid characters" },
    };
    for (const auto& r : refusals) {
        write_text(dir + "/meta.json", r.body);
        EXPECT_EQ(post("application/json", "meta.json"), r.answer) << r.body;
    }
    write_text(dir + "/meta.json", "{\"type\":\"recording\",\"date\":\"20240105101500\",\"from\":\"100\","
                                   "\"to\":\"+4930123456\",\"notes\":\"from the old system\"}");
    // The same body with a charset after the type is not taken as the first request of an import:
    // the answer asks for an id, which belongs to the second.
    EXPECT_EQ(post("application/json; charset=utf-8", "meta.json"), "406 plain/text Expected id");
    std::string meta = post("application/json", "meta.json");
    // "200 application/json " is 21 characters long; what follows is the number of the new row.
    ASSERT_EQ(meta.substr(0, 21), "200 application/json ") << meta;
    std::string id = meta.substr(21);
    ASSERT_FALSE(id.empty());
    // The digits matter below as well: the number goes into the query as it is and is compared
    // without quotes in Python's output.
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    ASSERT_TRUE(sox("stereo.wav", "sine 500", 2, "-r 8000 -c 2 -b 16 -e signed-integer"));
    ASSERT_TRUE(sox("wide.wav", "sine 500", 2, "-r 16000 -c 1 -b 16 -e signed-integer"));
    ASSERT_TRUE(sox("good.wav", "sine 500", 4));
    // The refused uploads, including the one through the wrong domain, do not use up the row: the
    // good file is then accepted with the same id.
    EXPECT_EQ(post("audio/wav", "stereo.wav", "?id=" + id), "406 plain/text Unsupported WAV file");
    EXPECT_EQ(post("audio/wav", "wide.wav", "?id=" + id), "406 plain/text Unsupported WAV file");
    EXPECT_EQ(post("audio/wav", "good.wav", "?id=" + id, "b.test"), "406 plain/text Row does not match");
    EXPECT_EQ(post("audio/wav", "good.wav", "?id=" + id), "200 application/json true");
    std::string list = rest_body("GET", "/rest/domain/localhost/recs?page=1&size=10");
    // The first four characters, "200 ", are cut off before parsing. The duration 4 comes from the
    // audio itself, since good.wav lasts 4 s and the first request named no length.
    EXPECT_EQ(run("python3 -c 'import json,sys; j=json.loads(sys.argv[1][4:]); "
                  "print([(r[\"file\"], r[\"duration\"], r[\"notes\"]) for r in j])' '" + list + "'"),
              "[(" + id + ", 4, 'from the old system')]\n")
        << list;
    std::string bytes;
    EXPECT_EQ(rest("GET", "/rest/domain/localhost/recs?id=" + id, bytes, "", "-r 0-99"), 206);
    EXPECT_EQ(bytes, read_whole(dir + "/good.wav").substr(0, 100));
}

// The agent group's records and statistics against a Python model over
// the same rows; every reply is JSON; the outbound list pages in row order
// and an id alone deletes only an own row.
TEST_F(RestAnnouncements, AgentGroupDataMatchesTheModel)
{
    // The script has two tasks: "write" puts the rows into the copy before the daemon loads it,
    // "check" works out the expected answer itself and prints "same" if the reply agrees.
    const std::string model = "python3 '" + source_path("tests/tools/acd_records_model.py") + "' ";
    ASSERT_TRUE(run_ok(model + "write '" + dir + "'"));
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/outbounds'"));
    // Another group's entry, row 1.
    ASSERT_TRUE(run_ok("printf 'TLVB\\000\\006number\\000\\000\\000\\003777\\000\\004user\\000\\000\\000\\003103' > '" +
                       dir + "/outbounds/1.xml' && echo 2 > '" + dir + "/outbounds/index.txt'"));
    ASSERT_NO_FATAL_FAILURE(start());
    // The kind is the last part of the path. The queries vary the idle limit, the start date and
    // the number of days, including 0 and 400, so that the edges of the period are compared too.
    const struct {
        const char* kind;
        const char* query;
    } rows[] = {
        { "stat", "" },
        { "stat", "idle=60" },
        { "stat", "date=20240103&days=7" },
        { "stat", "idle=60&date=20240108&days=0" },
        { "stat", "date=20240108&days=400" },
        { "cdr", "" },
        { "cdr", "max=5" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + "?" + r.query);
        std::string out;
        ASSERT_EQ(rest("GET", std::string("/rest/acd/501@localhost/") + r.kind + "?" + r.query, out), 200) << out;
        // Reads the reply that rest() has just left in answer.bin, so no other request may come
        // between. Error output is included to make a failing script visible in the message.
        EXPECT_EQ(run(model + "check " + r.kind + " '" + r.query + "' '" + dir + "/answer.bin' 2>&1"), "same\n");
    }
    std::string body = "[";
    for (int i = 0; i < 25; i++)
        body += std::string(i ? "," : "") + "{\"number\":\"+4930" + std::to_string(5000 + i) + "\"}";
    write_text(dir + "/outbound.json", body + "]");
    EXPECT_EQ(rest_body("POST", "/rest/acd/501@localhost/outbound", "outbound.json"), "200 true");
    // Without page and size the reply is only the number of entries. The other group's row 1 is
    // not counted, or it would be 26.
    EXPECT_EQ(rest_body("GET", "/rest/acd/501@localhost/outbound"), "200 25");
    std::string all, page;
    ASSERT_EQ(rest("GET", "/rest/acd/501@localhost/outbound?page=1&size=100", all), 200);
    ASSERT_EQ(rest("GET", "/rest/acd/501@localhost/outbound?page=2&size=10", page), 200);
    // Page 2 of size 10 must be the entries 11 to 20 of the full list, the slice [10:20], and the
    // ids must rise.
    EXPECT_EQ(run("python3 -c 'import json,sys; a=json.loads(sys.argv[1]); p=json.loads(sys.argv[2]); "
                  "ids=[int(x[\"id\"]) for x in a]; print(ids==sorted(ids), p==a[10:20], len(p))' '" + all + "' '" +
                  page + "'"),
              "True True 10\n");
    // An entry with only an id is a deletion. For a row of another group the reply is still true,
    // so only the file shows that it was left alone.
    write_text(dir + "/outbound.json", "[{\"id\":\"1\"}]");
    EXPECT_EQ(rest_body("POST", "/rest/acd/501@localhost/outbound", "outbound.json"), "200 true");
    EXPECT_TRUE(exists("outbounds/1.xml")) << "another group's entry";
    std::string first = run("python3 -c 'import json,sys; print(json.loads(sys.argv[1])[0][\"id\"])' '" + all + "'");
    // Drops the newline that print() adds; it would otherwise end up inside the JSON string.
    first.pop_back();
    write_text(dir + "/outbound.json", "[{\"id\":\"" + first + "\"}]");
    EXPECT_EQ(rest_body("POST", "/rest/acd/501@localhost/outbound", "outbound.json"), "200 true");
    // One less than 25: the own row is gone, and the request for row 1 took none of the group's
    // entries with it.
    EXPECT_EQ(rest_body("GET", "/rest/acd/501@localhost/outbound"), "200 24");
}

// A domain's administrator (a row of "admins") sees the system's music
// source beside the domain's own and cannot change or delete it; "maxsize"
// is setting max_tcp_length; an audio record's description comes from
// "string".
TEST_F(RestAnnouncements, MusicAndAudioOfADomain)
{
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
    put_row(dir + "/admins/1.xml", "<name>adm</name><domain>1</domain><password>Adm-Pass-1</password>");
    write_text(dir + "/admins/index.txt", "2");
    database_test::put_setting(dir, "max_tcp_length", "5000000");
    ASSERT_NO_FATAL_FAILURE(start());
    // The status follows the body here, the other way round from rest_body(): "1 200" is the body
    // 1 with status 200. A caller gets the body by cutting the last four characters.
    auto as_domain_admin = [&](const std::string& method, const std::string& path, const std::string& body = "") {
        std::string data;
        if (!body.empty()) {
            write_text(dir + "/body.json", body);
            data = " --data-binary @'" + dir + "/body.json'";
        }
        return run("timeout 60 curl -s -u 'adm:Adm-Pass-1' -X " + method + data + " -w ' %{http_code}' " +
                   "'http://127.0.0.1:" + std::to_string(http_port) + path + "'");
    };
    std::string own = as_domain_admin("POST", "/rest/domain/localhost/moh", "{\"name\":\"ours\",\"type\":\"file\"}");
    ASSERT_EQ(own.substr(own.size() - 4), " 200") << own;
    // What remains is the number of the new source, used as a key in the list below.
    own = own.substr(0, own.size() - 4);
    std::string list = as_domain_admin("GET", "/rest/domain/localhost/moh");
    EXPECT_EQ(run("python3 -c 'import json,sys; j=json.loads(sys.argv[1][:-4]); "
                  "print(j[\"maxsize\"], sorted((k, v[\"name\"], v[\"domain\"]) for k, v in j.items() if k != \"maxsize\"))' '" +
                  list + "'"),
              "5000000 [('1', 'moh.wav', ''), ('" + own + "', 'ours', '1')]\n")
        << list;
    // The reply alone does not show a refusal: the change answers with the id as usual and the
    // deletion with 0. The system list below proves that the source still exists under its old
    // name.
    EXPECT_EQ(as_domain_admin("POST", "/rest/domain/localhost/moh?id=1", "{\"name\":\"taken\"}"), "1 200");
    EXPECT_EQ(as_domain_admin("DELETE", "/rest/domain/localhost/moh?id=1"), "0 200");
    EXPECT_EQ(as_domain_admin("GET", "/rest/system/moh"), " 403");
    std::string system_list = rest_body("GET", "/rest/system/moh");
    EXPECT_NE(system_list.find("\"1\":{\"name\":\"moh.wav\""), std::string::npos) << system_list;
    // Both fields are sent with different texts, so the list shows which of them is stored:
    // "Welcome" and not "no".
    std::string audio = as_domain_admin("POST", "/rest/domain/localhost/audio",
                                        "{\"type\":\"greeting\",\"string\":\"Welcome\",\"description\":\"no\"}");
    ASSERT_EQ(audio.substr(audio.size() - 4), " 200") << audio;
    audio = audio.substr(0, audio.size() - 4);
    EXPECT_EQ(as_domain_admin("GET", "/rest/domain/localhost/audio"),
              "{\"" + audio + "\":{\"file\":\"\",\"type\":\"greeting\",\"description\":\"Welcome\",\"domain\":\"1\"}} 200");
}
