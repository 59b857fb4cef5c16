// WIRE_SET_RECORDING, WIRE_CHANGE_RECORD_FILENAME and WIRE_SET_MUTE_RECORDING
// through the dispatcher: the recordings of a port, their files as the worker
// gets them, and the call to a recording server.
#include "media/record/port_recording.h"

#include <gtest/gtest.h>

#include "media/audio/audio_worker.h"
#include "media/audio/recording_writer.h"
#include "media/srv/srv_handler_test_util.h"

using namespace handler_test;

namespace {

// The worker's request queue is shared by the tests. It is reset last in TearDown because clearing
// a port with an open recording queues one more final append.
struct PortRecording : handler_fixture {
    void SetUp() override
    {
        handler_fixture::SetUp();
        audio_worker_reset();
    }
    void TearDown() override
    {
        handler_fixture::TearDown();
        audio_worker_reset();
    }
};

str s(const char* text) { return str_from_cstr(text); }

// The appends and renames queued for the worker: "append <name> final" or
// "rename <from> <to>".
std::vector<std::string> take_file_requests()
{
    std::vector<std::string> out;
    for (const auto& r : audio_request_queue) {
        if (r.type == request_append)
            out.push_back("append " + to_std(r.name) + (r.flag ? " final" : ""));
        else if (r.type == request_rename)
            out.push_back("rename " + to_std(r.name) + " " + to_std(r.data));
    }
    // Emptying the queue makes each call return just the requests made since the one before.
    // Requests of other types are dropped with it.
    audio_worker_reset();
    return out;
}

void feed(int port, const std::string& key, int chunks)
{
    // The [] would create an entry for an unknown key, so the recording has to be started before
    // it is fed.
    recording_writer& w = P(port).rec.recorders[from_std(key)].writer;
    for (int i = 0; i < chunks; i++)
        recording_add_samples(w, from_std(std::string(160, '\x03')));
}

} // namespace

TEST_F(PortRecording, FormatNamesAreExact)
{
    static const struct {
        const char* name;
        int code;
    } rows[] = {
        { "gsm", 49 }, { "true", 49 }, { "GSM", 7 }, { "linear", 1 }, { "linear2", 2 }, { "", 7 }, { "Linear", 7 },
    };
    port_at(3, "three");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(recording_format_code(s(r.name)), r.code);
        // Field 19 is the leg, 64 the key, 109 the target and 108 the format name. The key stays
        // "k", so each row after the first restarts a live recording and must overwrite its
        // format.
        run(75, { { 19, "3" }, { 64, "k" }, { 109, "rec/a.wav" }, { 108, r.name } });
        // Checked before the [] below, which would otherwise insert the missing entry itself.
        ASSERT_EQ(P(3).rec.recorders.count(s("k")), 1u);
        EXPECT_EQ(P(3).rec.recorders[s("k")].format, r.code);
        // The code is stored twice, in the entry and in its writer; both have to follow the
        // command.
        EXPECT_EQ(static_cast<int>(P(3).rec.recorders[s("k")].writer.format_code), r.code);
    }
}

TEST_F(PortRecording, StartStopRestartAndRename)
{
    port_at(4, "four");
    // Field 48 is the limit in seconds and 9 the append flag, which is accepted in capitals.
    run(75, { { 19, "four" }, { 64, "k" }, { 109, "rec/1.wav" }, { 108, "linear" }, { 48, "5" }, { 9, "TRUE" } });
    const recording_entry& e = P(4).rec.recorders[s("k")];
    EXPECT_EQ(e.max_length, 5);
    EXPECT_EQ(e.append, 1);
    // 5 seconds of 10 ms frames: 5 * 100 = 500.
    EXPECT_EQ(e.writer.max_frames, 500);
    feed(4, "k", 20);
    // The same key with another name: the first file is finished.
    run(75, { { 19, "4" }, { 64, "k" }, { 109, "rec/2.wav" }, { 108, "linear" } });
    EXPECT_EQ(take_file_requests(), std::vector<std::string>{ "append rec/1.wav final" });
    // The second command has no append field. The entry is reused, but the flag must not survive
    // from the first start.
    EXPECT_EQ(P(4).rec.recorders[s("k")].append, 0);

    // Rename, then stop: the final append, then the rename.
    run(5, { { 19, "4" }, { 64, "k" }, { 109, "rec/renamed.wav" } });
    // Renaming an unknown key must not create an entry, as the count on the next line proves.
    run(5, { { 19, "4" }, { 64, "other" }, { 109, "rec/x.wav" } });
    EXPECT_EQ(P(4).rec.recorders.count(s("other")), 0u);
    // Nothing was fed to rec/2.wav, yet closing it still queues a final append under the old name
    // before the rename.
    run(75, { { 19, "4" }, { 64, "k" }, { 109, "" } });
    EXPECT_EQ(take_file_requests(),
              (std::vector<std::string>{ "append rec/2.wav final", "rename rec/2.wav rec/renamed.wav" }));
    EXPECT_TRUE(P(4).rec.recorders.empty());

    // A stop for a key never started, and a port that does not resolve.
    run(75, { { 19, "4" }, { 64, "never" }, { 109, "" } });
    run(75, { { 19, "no-such-call" }, { 64, "k" }, { 109, "rec/3.wav" } });
    EXPECT_TRUE(take_file_requests().empty());
    EXPECT_TRUE(P(4).rec.recorders.empty());

    // The empty key records like any other; clearing the port finishes it.
    run(75, { { 19, "4" }, { 64, "" }, { 109, "rec/e.wav" } });
    // The empty string is an ordinary map key here; only an empty file name means stop.
    EXPECT_EQ(P(4).rec.recorders.count(str()), 1u);
    clear_call_port(4);
    EXPECT_EQ(take_file_requests(), std::vector<std::string>{ "append rec/e.wav final" });
}

TEST_F(PortRecording, MuteFlagAndThePlayListForEveryParty)
{
    port_at(5, "five");
    port_at(6, "six");
    port_at(7, "seven");
    // Connects the three ports, so that the notice given for port 5 below also has to reach 6 and
    // 7.
    run(10, { { 19, "5" }, { 19, "6" }, { 19, "7" } });
    run(70, { { 19, "5" }, { 84, "True" } });
    EXPECT_EQ(P(5).rec.recording_muted, 1);
    run(70, { { 19, "5" }, { 84, "false" } });
    EXPECT_EQ(P(5).rec.recording_muted, 0);
    // Field 99 is the notice; the command names port 5 alone.
    run(75, { { 19, "5" }, { 64, "k" }, { 109, "rec/n.wav" }, { 99, "audio_en/bi_1.wav" } });
    for (int n : { 5, 6, 7 }) {
        SCOPED_TRACE(n);
        EXPECT_EQ(to_std(P(n).play.play_spec), "audio_en/bi_1.wav");
    }
}

TEST_F(PortRecording, ARecordingServerCallListensToTheRecordedPort)
{
    port_at(8, "eight");
    make_dialog(8);
    // The display name holds characters that XML reserves, to show further down that the metadata
    // escapes them.
    name_addr_set_display(P(8).headers.remote_party, s("Bob & <Co>"));
    run(75, { { 19, "8" }, { 64, "k" }, { 109, "sip:rec@127.0.0.1:5098" } });
    // An assertion, not an expectation: the next line dereferences begin(), which needs a
    // non-empty set.
    ASSERT_EQ(P(8).links.listener_ports.size(), 1u);
    int r = *P(8).links.listener_ports.begin();
    EXPECT_TRUE(P(8).rec.recorders.empty());
    ASSERT_TRUE(siprec_is_filled(P(r).rec.siprec));
    EXPECT_EQ(to_std(P(r).rec.siprec.session.session_id), to_std(P(r).call_id));
    // Port 8 is connected to no other port, so it is the one participant; the recording port does
    // not list itself.
    ASSERT_EQ(P(r).rec.siprec.participants.size(), 1u);
    EXPECT_EQ(to_std(P(r).rec.siprec.participants[0].participant_id), "eight");
    // The recording server is asked from the recorded side's view.
    EXPECT_EQ(to_std(print_uri(name_addr_uri_const(P(r).headers.local_party))), "sip:101@127.0.0.1:5099");
    // A new dialog has our tag at once, while the server's is unknown until it answers.
    EXPECT_FALSE(string_is_empty(name_addr_tag(P(r).headers.local_party)));
    EXPECT_TRUE(string_is_empty(name_addr_tag(P(r).headers.remote_party)));
    bool invite = false;
    for (const std::string& m : take_sent_sip()) {
        // rfind with position 0 is a prefix test; other messages sent in the meantime are skipped.
        if (start_line(m).rfind("INVITE sip:rec@127.0.0.1:5098", 0) != 0)
            continue;
        invite = true;
        EXPECT_NE(m.find("application/rs-metadata+xml"), std::string::npos);
        EXPECT_NE(m.find("application/sdp"), std::string::npos);
        EXPECT_NE(m.find("Bob &amp; &lt;Co&gt;"), std::string::npos);
    }
    EXPECT_TRUE(invite);
}

TEST_F(PortRecording, NoFreePortForTheRecordingServerIsLogged)
{
    port_at(9, "nine");
    // Takes ports until the allocation fails, so the start command below finds none left.
    for (int i = 0; allocate_call_port(from_std("fill" + std::to_string(i)), s("t")) >= 0; i++) {
    }
    run(75, { { 19, "9" }, { 64, "k" }, { 109, "sips:rec@127.0.0.1:5098" } });
    bool logged = false;
    // Only the prefix is compared, because the Call-ID after it is freshly made for each attempt.
    for (const std::string& line : logged_lines())
        logged = logged || line.rfind("Cannot allocate Call-ID ", 0) == 0;
    EXPECT_TRUE(logged);
    // The failed attempt must leave the recorded port without a listener.
    EXPECT_TRUE(P(9).links.listener_ports.empty());
}
