/*
 * Checks the receiving port by playing the sending terminal against it. The fixture trades blocks
 * of 80 samples with the port, transmit before receive, and keeps what the port sent so that its
 * frames can be demodulated afterwards. The peer's control frames come from a second V.21 modem
 * and its V.29 signals from a Python script, while one test feeds frames in directly and another
 * exchanges audio with a separate program over pipes. Tests that depend on outside tools skip
 * themselves when these are missing.
 */
#include "media/fax/audio_fax.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <climits>
#include <cstring>
#include <vector>
#include "core/str_literal.h"
#include "media/audio/audio_worker.h"
#include "media/fax/fax_pdf.h"
#include "media/fax/fax_records.h"
#include "media/fax/fax_test_util.h"
#include "media/fax/t4_encode.h"
#include "runtime/log_test_util.h"

namespace {

str bytes(const std::string& hex) { return from_std(from_hex(hex)); }

// The port, driven as the media thread drives it: 10 ms of outgoing audio
// per 10 ms of incoming.
class AudioFax : public testing::Test {
protected:
    audio_fax_state f;
    // Filled by tick, so an index is a time: 8000 entries are one second since the test began.
    std::vector<int16_t> sent; // the port's outgoing audio
    v21_modem peer;            // the sending terminal's V.21

    void SetUp() override
    {
        log_capture_all();
        // The queue outlives the fixture, so it is emptied before and after each test; otherwise
        // one test's document could satisfy another's check.
        audio_request_queue.clear();
        audio_fax_state_init(f);
        v21_modem_construct(peer);
        v21_modem_reset(peer);
    }
    void TearDown() override { audio_request_queue.clear(); }

    // Transmit goes first, so the port's clock has already moved when the receive side compares it
    // with a deadline. A null input sends the port nothing. The assertion leaves this helper, not
    // the calling test.
    void tick(const int16_t* in)
    {
        str out = fax_tx_audio_frame(f, 80);
        ASSERT_EQ(string_length(out), 160);
        size_t at = sent.size();
        sent.resize(at + 80);
        std::memcpy(&sent[at], str_peek(out), 160);
        if (in != nullptr)
            fax_receive_audio(f, str_from_bytes(in, 160));
    }
    // Feeds silence until the state is reached, by default for at most 30 s of audio. It gives up
    // without a failure, so callers check the state themselves.
    void run_until(uint32_t state, int limit_ticks = 3000)
    {
        std::vector<int16_t> quiet(80, 0);
        for (int i = 0; i < limit_ticks && f.state != state; i++)
            tick(quiet.data());
    }
    void send_audio(const std::vector<int16_t>& audio)
    {
        // A tail shorter than 80 samples is not sent.
        for (size_t at = 0; at + 80 <= audio.size(); at += 80)
            tick(&audio[at]);
    }
    // The peer's frames as V.21 audio.
    std::vector<int16_t> v21_audio()
    {
        std::vector<int16_t> out;
        while (!v21_tx_idle(peer))
            out.push_back(v21_next_sample(peer));
        // 50 ms more after the modulator has run dry, so that the receiver can finish the last
        // bits and the tail cut by send_audio holds nothing of the frame.
        for (int i = 0; i < 400; i++)
            out.push_back(v21_next_sample(peer));
        return out;
    }
    std::vector<int16_t> v29_audio(const std::string& options)
    {
        std::vector<int16_t> out;
        // If the script fails the result is empty, and the caller's check of the next state
        // reports it. The files are written to the working directory.
        if (!run_ok("/usr/bin/python3 " + source_path("media/fax/testdata/v29_modem.py") +
                    " fax_v29.raw fax_v29.txt " + options))
            return out;
        std::string raw = read_whole("fax_v29.raw");
        out.resize(raw.size() / 2);
        std::memcpy(out.data(), raw.data(), out.size() * 2);
        return out;
    }
    // What a V.21 receiver hears of the port's audio: the frames, with the
    // sample at which each completed.
    std::vector<std::pair<std::string, size_t>> frames_sent()
    {
        // A fresh modem listens from the first sample, the answer tone included. The frames it
        // returns still end in their FCS, so tests compare leading digits.
        v21_modem rx;
        v21_modem_construct(rx);
        v21_modem_reset(rx);
        std::vector<std::pair<std::string, size_t>> out;
        for (size_t i = 0; i < sent.size(); i++) {
            v21_demod_sample(rx, sent[i]);
            if (v21_frame_waiting(rx))
                out.emplace_back(to_hex(to_std(v21_take_frame(rx))), i);
        }
        return out;
    }
    void start(const char* id = "4711")
    {
        // Port 5 is the number that the expected log lines carry.
        audio_fax_start(f, S(id), S("fax.pdf"), 0, 5);
    }
    void send_dcs(const std::string& info)
    {
        // Sends a TSI ahead of the DCS. Its id is 123 written backwards, which is the sender named
        // in the success line later.
        v21_queue_frame_pair(peer, bytes("ff0342333231202020202020202020202020202020"), bytes("ff1383" + info));
        send_audio(v21_audio());
    }
};

std::string page_bits(int rows)
{
    // A black bar in a white page.
    std::string bitmap(static_cast<size_t>(1728 / 8 * rows), '\0');
    // A row is 216 bytes. Columns 40 to 119 are bytes 5 to 14, each set whole, and four white rows
    // stay above and below the bar.
    for (int y = 4; y < rows - 4; y++)
        for (int x = 40; x < 120; x++)
            bitmap[static_cast<size_t>(y * 216 + x / 8)] = static_cast<char>(0xFF);
    t4_encoder e;
    t4_encoder_init(e, from_std(bitmap), 1728, rows);
    return fax_test::bits_text(to_std(t4_encode_page(e)));
}

bool have_numpy() { return run_ok("/usr/bin/python3 -c 'import numpy'"); }

} // namespace

TEST_F(AudioFax, AnswersWithCedThenCsiAndDisAndRepeatsThemWithoutDcs)
{
    start("12345");
    EXPECT_EQ(f.state, 1u);
    EXPECT_TRUE(was_logged("Goto CED"));
    run_until(3);
    ASSERT_EQ(f.state, 3u);
    // 1 s of silence, 3.3 s of 2100 Hz, 1 s of silence, then the preamble.
    size_t first = 0;
    while (first < sent.size() && sent[first] == 0)
        first++;
    EXPECT_EQ(first, 8053u);
    size_t tone_end = first;
    // The tone is taken to end at its first zero sample. A zero inside it would put the preamble
    // far too early and fail the 5.3 s check.
    while (tone_end < sent.size() && sent[tone_end] != 0)
        tone_end++;
    size_t preamble = tone_end;
    while (preamble < sent.size() && sent[preamble] == 0)
        preamble++;
    EXPECT_NEAR(preamble / 8000.0, 5.3, 0.05);
    auto frames = frames_sent();
    ASSERT_EQ(frames.size(), 2u);
    // CSI carries the id last character first, padded to 20.
    EXPECT_EQ(frames[0].first.substr(0, 46), "ff03402020202020202020202020202020203534333231");
    // 12 digits are the six octets of DIS; the 46 compared before are three header octets and 20
    // of id.
    EXPECT_EQ(frames[1].first.substr(0, 12), "ff1380004678");
    EXPECT_TRUE(was_logged("Wait for DCS"));

    // 3 s without DCS: CSI and DIS again.
    size_t before = sent.size();
    // 400 ticks are 4 s, enough to pass the 3 s deadline.
    run_until(2, 400);
    EXPECT_EQ(f.state, 2u);
    // The repeat comes on the 301st tick, after 3.01 s, hence the tolerance.
    EXPECT_NEAR((sent.size() - before) / 8000.0, 3.0, 0.02);
}

TEST_F(AudioFax, DcsRatesAndFlags)
{
    // The second octet holds bits 9 to 16. 06 sets 10 and 11, modem 1; 0e adds 12, modem 3; 22
    // sets 10 and 14, modem 8; 86 sets 10, 11 and 16, so two-dimensional coding at 9600. The 0d in
    // front sets bits 1, 3 and 4, which are only logged.
    struct {
        const char* info;
        int rate;
        const char* line;
    } cases[] = {
        { "000600", 9600, "FAX rate 9600" },
        { "000e00", 7200, "FAX rate 7200" },
        { "002200", 9600, "Unknown FAX modem 8" }, // V.17: runs at 9600
        { "0d8600", 9600, "DCS: 3rd Generation Mobile 71 Network" },
        { "0d8600", 9600, "DCS: Two-dimensional coding" },
    };
    for (const auto& c : cases) {
        clear_log();
        audio_fax_state_init(f);
        f.state = 3;
        str frame = bytes(std::string("ff1383") + c.info);
        // audio_fax_on_frame cuts off the last two octets as FCS, so without these the information
        // field would lose its end.
        hdlc_add_fcs(frame);
        audio_fax_on_frame(f, frame);
        EXPECT_EQ(f.state, 4u) << c.info;
        EXPECT_EQ(f.rate, c.rate) << c.info;
        EXPECT_TRUE(was_logged(c.line)) << c.info << testing::PrintToString(logged_lines());
    }
    // Holds because the last case in the table has bit 16 set; the ones without it leave 0.
    EXPECT_EQ(f.receiver.t4_k, 4);
    // TSI: the last character first, the padding dropped, the sender's own
    // blanks kept.
    static const struct { const char* info; const char* id; } ids[] = {
        { "33323120202020202020202020202020202020", "123" },
        { "5245444e45532045324520202020202020202020", "E2E SENDER" },
        { "2020202020202020202020202020202032312b20", "+12" },
    };
    // The state is not reset between rows, so each id must replace the one before. The last row
    // has blanks at both ends once reversed, which checks the trimming on both sides.
    for (const auto& row : ids) {
        SCOPED_TRACE(row.id);
        str tsi = bytes(std::string("ff0343") + row.info);
        hdlc_add_fcs(tsi);
        audio_fax_on_frame(f, tsi);
        EXPECT_EQ(to_std(f.remote_id), row.id);
        EXPECT_TRUE(was_logged(std::string("Sender ") + row.id));
    }
    // Short, wrong address or control: ignored.
    for (const char* hex : { "ff1382", "fe138200000000", "ff2382000000" }) {
        // The first frame has three octets where five are needed, the second has address fe, the
        // third control 23. The handlers write to the log, so an empty log shows that none ran.
        clear_log();
        audio_fax_on_frame(f, bytes(hex));
        EXPECT_TRUE(logged_lines().empty()) << hex;
    }
    str other = bytes("ff131a"); // CRP: not answered here
    hdlc_add_fcs(other);
    audio_fax_on_frame(f, other);
    EXPECT_TRUE(was_logged("Received message 1a"));
    // DCN ends the call only once the document is in, and only once.
    str dcn = bytes("ff13fb");
    hdlc_add_fcs(dcn);
    // Setting the state by hand stands in for a whole reception: 8 is before the end of the
    // document, 10 after it.
    f.state = 8;
    audio_fax_on_frame(f, dcn);
    EXPECT_FALSE(audio_fax_take_call_over(f));
    f.state = 10;
    audio_fax_on_frame(f, dcn);
    EXPECT_TRUE(audio_fax_take_call_over(f));
    EXPECT_FALSE(audio_fax_take_call_over(f));
}

TEST_F(AudioFax, ReceivesTwoPagesAfterAFailedTraining)
{
    if (!have_numpy())
        GTEST_SKIP() << "python3-numpy missing";
    start();
    run_until(3);
    ASSERT_EQ(f.state, 3u);

    // A training check cut short is not accepted: FTT after 3 s. The
    // receiver reports some 200 bits: 100 sent, the scrambled ones behind
    // them and what it demodulates while it holds the carrier (60 samples).
    send_dcs("000600");
    ASSERT_EQ(f.state, 4u);
    send_audio(v29_audio("--rate 9600 --zeros --bits 100 --snr 35"));
    // Some 200 bits stay below the 256 needed, so the carrier loss changes nothing and only the
    // deadline can end the state.
    EXPECT_EQ(f.state, 4u);
    run_until(5, 400);
    ASSERT_EQ(f.state, 5u);
    EXPECT_TRUE(was_logged("Port 5: Training failed"));
    run_until(3);
    ASSERT_EQ(f.state, 3u);

    // Again at 7200 with a whole training check.
    send_dcs("000e00");
    ASSERT_EQ(f.state, 4u);
    ASSERT_EQ(f.rate, 7200);
    // 10800 bits are 1.5 s at 7200 bit/s. The state is checked with no silence added, so the
    // script's audio must itself include the loss of carrier.
    send_audio(v29_audio("--rate 7200 --zeros --bits 10800 --snr 35"));
    ASSERT_EQ(f.state, 6u);
    run_until(7);
    ASSERT_EQ(f.state, 7u);

    std::string page = page_bits(60);
    fax_test::write_file("fax_page_bits.txt", page);
    for (int n = 0; n < 2; n++) {
        send_audio(v29_audio("--rate 7200 --data fax_page_bits.txt --snr 35"));
        ASSERT_EQ(f.state, 8u) << n;
        // The first page ends with MPS, so another is expected; the second ends with EOP, which
        // closes the document.
        v21_queue_frame(peer, bytes(n == 0 ? "ff134f" : "ff132f"));
        send_audio(v21_audio());
        ASSERT_EQ(f.state, n == 0 ? 9u : 10u) << n;
        if (n == 0) {
            // The port ignores incoming audio while it plays MCF, so the next page may start only
            // once state 7 is reached.
            run_until(7);
            ASSERT_EQ(f.state, 7u);
        }
    }
    EXPECT_TRUE(was_logged("Recv MPS"));
    EXPECT_TRUE(was_logged("Recv EOF"));
    EXPECT_EQ(f.receiver.pdf_page_count, 2);
    EXPECT_TRUE(was_logged("Port 5: Successfully received 2 FAX pages from 123 (write to fax.pdf)"));
    EXPECT_FALSE(audio_request_queue.empty());
    // MCF goes out after each page.
    run_until(11, 300);
    // No state 11 exists, so the run just before goes through all its 300 ticks, 3 s, which lets
    // the last MCF play out.
    int mcf = 0;
    for (const auto& fr : frames_sent())
        mcf += fr.first.substr(0, 6) == "ff138d";
    EXPECT_EQ(mcf, 2);

    // A second fax on the port starts afresh.
    start();
    EXPECT_EQ(f.state, 1u);
    // Two pages and the id 123 were left by the first fax, so these checks show that starting
    // again clears them.
    EXPECT_EQ(f.receiver.pdf_page_count, 0);
    EXPECT_TRUE(string_is_empty(f.remote_id));
}

namespace {

// Looks for the tool beside the test binary. readlink writes no terminator, so its result is used
// as the length; if it fails, the path is relative to the working directory.
std::string tool_path(const char* name)
{
    char self[PATH_MAX] = "";
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

// A pipe may move fewer bytes than asked, so this repeats until all n are through. End of file or
// an error gives false, which is how the caller learns that the peer has gone.
bool io_all(int fd, void* buf, size_t n, bool out)
{
    size_t at = 0;
    while (at < n) {
        ssize_t r = out ? write(fd, static_cast<char*>(buf) + at, n - at) : read(fd, static_cast<char*>(buf) + at, n - at);
        if (r <= 0)
            return false;
        at += static_cast<size_t>(r);
    }
    return true;
}

} // namespace

// spandsp's calling terminal (tests/tools/fax_audio_peer) sends a two-page
// TIFF through u-law audio; the port's document holds both pages as sent.
TEST_F(AudioFax, SpandspSendsTwoPagesThroughULaw)
{
    std::string peer_tool = tool_path("fax_audio_peer");
    if (!run_ok("test -x '" + peer_tool + "'") || !fax_test::have_tools("pdftoppm"))
        GTEST_SKIP() << "fax_audio_peer (libspandsp-dev), poppler-utils or python3-pil missing";
    ASSERT_TRUE(run_ok(fax_test::peer("short 300 'A fax over audio' audio_page.raw")));
    ASSERT_TRUE(run_ok(fax_test::peer("tiff audio_page.raw 1728 audio_sent.tif 2")));
    int to_peer[2], from_peer[2];
    ASSERT_EQ(pipe(to_peer), 0);
    ASSERT_EQ(pipe(from_peer), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The peer reads the port's audio on stdin and answers on stdout; stderr goes to a file,
        // which is read for its result later.
        dup2(to_peer[0], 0);
        dup2(from_peer[1], 1);
        int err = ::open("audio_peer.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        // The copies made by dup2 stay open. If the child kept the write end of its own input, it
        // would never see the end of that input.
        for (int fd : { to_peer[0], to_peer[1], from_peer[0], from_peer[1], err })
            ::close(fd);
        execl(peer_tool.c_str(), peer_tool.c_str(), "audio_sent.tif", "--ticks", "40000", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers inherited
        // from the test process.
        _exit(127);
    }
    ::close(to_peer[0]);
    ::close(from_peer[1]);
    // With the child's two pipe ends closed here, a read returns 0 as soon as the peer has exited.
    start("receiver");
    int16_t in[80];
    // Both sides move in step, 160 bytes out and then 160 in, so no clock is needed. The loop goes
    // round tick, and sent stays empty in this test.
    for (;;) {
        str out = fax_tx_audio_frame(f, 80);
        if (!io_all(to_peer[1], const_cast<char*>(str_peek(out)), 160, true) || !io_all(from_peer[0], in, 160, false))
            break;
        fax_receive_audio(f, str_from_bytes(in, 160));
    }
    ::close(to_peer[1]);
    ::close(from_peer[0]);
    int status = 0;
    // Waits after both pipes are closed, so that a peer still reading meets the end of its input
    // instead of blocking.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string result = read_whole("audio_peer.err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << result;
    EXPECT_NE(result.find("pages 2"), std::string::npos) << result;
    EXPECT_EQ(f.state, 10u);
    // The sender's DCN after the document was heard: the port hangs up.
    EXPECT_TRUE(audio_fax_take_call_over(f));
    ASSERT_EQ(f.receiver.pdf_page_count, 2) << testing::PrintToString(logged_lines().size());
    EXPECT_TRUE(was_logged("Port 5: Successfully received 2 FAX pages from sender (write to fax.pdf)"));
    fax_test::write_file("audio_received.pdf", to_std(pdf_text(f.receiver)));
    ASSERT_TRUE(run_ok("pdftoppm -mono -r 204 audio_received.pdf audio_received"));
    // Both pages are compared with the same source bitmap, audio_page.raw.
    for (int page = 1; page <= 2; page++) {
        SCOPED_TRACE(page);
        std::string counts = run(fax_test::peer("render audio_received-" + std::to_string(page) +
                                                ".pbm audio_page.raw 1728 204"));
        int seen = 0, source = 0, meant = 0, rendered = 0;
        // Fewer than four numbers means that the rendering failed, and the ratios below would say
        // nothing. They leave one percent for scaling: with 1000 in source, seen must reach 990.
        ASSERT_EQ(sscanf(counts.c_str(), "black %d %d %d %d", &seen, &source, &meant, &rendered), 4) << counts;
        EXPECT_GE(seen, source * 0.99) << counts;
        EXPECT_GE(meant, rendered * 0.99) << counts;
    }
}
