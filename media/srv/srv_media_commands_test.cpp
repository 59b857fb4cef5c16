// WIRE_CALL_MUTE, WIRE_CHANGE_RTP_DEST, WIRE_CLEAR_RTP_DEST,
// WIRE_CONFERENCE_ANNOUNCEMENT, WIRE_CONF_MUTE, WIRE_CONNECT_CALLS,
// WIRE_DELETE_CALLPORT, WIRE_DELETE_FILE, WIRE_REPLICATE_DOMAINS,
// WIRE_FAX_DETECTION, WIRE_SET_MOHFILE, WIRE_SET_PLAYBACK_SPEED,
// WIRE_SET_PLAYFILE and WIRE_START_T38 through the dispatcher, and the port
// operations they share.
#include <gtest/gtest.h>

#include "core/ip_address.h"
#include "media/audio/audio_source.h"
#include "media/audio/audio_worker.h"
#include "media/srv/srv_domains.h"
#include "media/srv/srv_handler_test_util.h"
#include "media/srv/srv_media_ops.h"
#include "sip/transport/transport_services.h"

using namespace handler_test;

namespace {

struct MediaCommands : handler_fixture {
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

// Whether port a hears port b: b in a's connections and a slot of kind 0
// in b fed by a (the media of a goes to b).
int slots_fed(int into, int from)
{
    int n = 0;
    for (const stream_slot& slot : P(into).links.stream_slots)
        if (slot.source_port == from && slot.source_kind == 0)
            n++;
    return n;
}

} // namespace

TEST_F(MediaCommands, ConnectCallsJoinsEveryMemberWithEveryOther)
{
    port_at(5, "five");
    port_at(7, "seven");
    port_at(9, "nine");
    run(10, { { 19, "5" }, { 19, "seven" }, { 19, "5" }, { 19, "no-such-call" } });
    EXPECT_EQ(P(5).links.connected_ports, (std::set<int32_t>{ 7 }));
    EXPECT_EQ(P(7).links.connected_ports, (std::set<int32_t>{ 5 }));
    EXPECT_EQ(slots_fed(7, 5), 1);
    EXPECT_EQ(slots_fed(5, 7), 1);
    EXPECT_TRUE(P(5).rtp_tx.sending && P(7).rtp_tx.sending);

    // Three ports: a full mesh, each with one slot per other member.
    run(10, { { 19, "9" }, { 19, "7" }, { 19, "5" } });
    for (int n : { 5, 7, 9 }) {
        SCOPED_TRACE(n);
        std::set<int32_t> others = { 5, 7, 9 };
        others.erase(n);
        EXPECT_EQ(P(n).links.connected_ports, others);
        for (int o : others)
            EXPECT_EQ(slots_fed(o, n), 1);
    }

    // One port: its connections become empty.
    run(10, { { 19, "9" } });
    EXPECT_TRUE(P(9).links.connected_ports.empty());
    EXPECT_EQ(slots_fed(5, 9) + slots_fed(7, 9), 0);
    run(10, {});
}

TEST_F(MediaCommands, ChangeAndClearRtpDest)
{
    port_at(1, "one");
    port_at(2, "two");
    port_at(3, "three");
    run(6, { { 19, "one" }, { 2, "2" }, { 2, "two" }, { 2, "3" }, { 2, "missing" } });
    EXPECT_EQ(P(1).links.connected_ports, (std::set<int32_t>{ 2, 3 }));
    EXPECT_EQ(slots_fed(2, 1), 1) << "named twice, connected once";
    EXPECT_TRUE(P(1).rtp_tx.sending);
    run(6, { { 19, "one" }, { 139, "3" }, { 139, "1000" } });
    EXPECT_EQ(P(1).links.connected_ports, (std::set<int32_t>{ 2 }));
    EXPECT_EQ(slots_fed(3, 1), 0);
    P(1).rtp_tx.sending = 0;
    run(7, { { 19, "1" } });
    EXPECT_TRUE(P(1).links.connected_ports.empty());
    EXPECT_EQ(slots_fed(2, 1), 0);
    EXPECT_EQ(P(1).rtp_tx.sending, 0) << "clearing does not start sending";
}

TEST_F(MediaCommands, MusicOnHoldGainCases)
{
    int n = port_at(4, "moh");
    struct row {
        const char* name;
        fields f;
        const char* file;
        int gain, step, target;
    };
    // Each row starts from gain 1000, step 0, target 2000 and "old.wav".
    const row rows[] = {
        { "empty source, no gain", { { 82, "" } }, "", 0, 0, 2000 },
        { "empty source, gain", { { 82, "" }, { 83, "65536" } }, "", 65536, 0, 2000 },
        { "gain only", { { 83, "300" } }, "old.wav", 300, 0, 2000 },
        { "fade in", { { 82, "new.wav" }, { 83, "0" }, { 80, "5" }, { 81, "65536" } }, "new.wav", 0, 5, 65536 },
        // What the control side sends to start music: a target, no gain, no
        // ramp. The target is taken as the gain, or the music stays silent.
        { "target without gain", { { 82, "new.wav" }, { 80, "0" }, { 81, "65536" }, { 165, "begin" } }, "new.wav", 65536, 0, 65536 },
        { "target with a ramp", { { 82, "new.wav" }, { 80, "7" }, { 81, "65536" } }, "new.wav", 1000, 7, 65536 },
        { "nothing", {}, "old.wav", 1000, 0, 2000 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        P(n).play.moh_file = s("old.wav");
        P(n).play.moh_gain = 1000;
        P(n).play.moh_gain_step = 0;
        P(n).play.moh_gain_target = 2000;
        fields f = r.f;
        f.insert(f.begin(), { 19, "moh" });
        run(69, f);
        EXPECT_EQ(to_std(P(n).play.moh_file), r.file);
        EXPECT_EQ(P(n).play.moh_gain, r.gain);
        EXPECT_EQ(P(n).play.moh_gain_step, r.step);
        EXPECT_EQ(P(n).play.moh_gain_target, r.target);
    }
    EXPECT_EQ(to_std(P(n).play.moh_item.spec), "new.wav");
    run(69, { { 19, "moh" }, { 82, "" } });
    EXPECT_FALSE(play_item_has_file(P(n).play.moh_item)) << "an empty source closes the item";
}

TEST_F(MediaCommands, PlayFileKeepsTheListAndUpdatesTheFlags)
{
    int a = port_at(2, "a");
    int b = port_at(3, "b");
    run(74, { { 19, "a" }, { 19, "b" }, { 19, "a" }, { 19, "gone" }, { 99, "first.wav second.wav" },
              { 100, "TRUE" }, { 98, "True" }, { 133, "2" } });
    for (int n : { a, b }) {
        SCOPED_TRACE(n);
        EXPECT_EQ(to_std(P(n).play.play_spec), "first.wav second.wav");
        ASSERT_EQ(P(n).play.play_queue.size(), 1u);
        EXPECT_EQ(to_std(P(n).play.play_queue.front()), "second.wav");
        EXPECT_EQ(to_std(P(n).play.audio_source.name), "first.wav");
        EXPECT_EQ(P(n).play.play_loop, 1);
        EXPECT_EQ(P(n).play.report_play_end, 1);
        EXPECT_EQ(P(n).play.audio_source.speed, 2);
    }
    // The same list again: nothing restarts, the flags and speed change.
    P(a).play.audio_source.position = 480;
    run(74, { { 19, "a" }, { 99, "first.wav second.wav" }, { 100, "no" }, { 133, "-1" } });
    EXPECT_EQ(P(a).play.audio_source.position, 480);
    EXPECT_EQ(P(a).play.play_queue.size(), 1u);
    EXPECT_EQ(P(a).play.play_loop, 0);
    EXPECT_EQ(P(a).play.report_play_end, 0);
    EXPECT_EQ(P(a).play.audio_source.speed, -1);
    // Speed without a value leaves it; WIRE_SET_PLAYBACK_SPEED without one
    // sets 1.
    run(74, { { 19, "a" }, { 99, "first.wav second.wav" }, { 133, "" } });
    EXPECT_EQ(P(a).play.audio_source.speed, -1);
    run(73, { { 19, "a" } });
    EXPECT_EQ(P(a).play.audio_source.speed, 1);
    // An empty list stops playing.
    run(74, { { 19, "a" }, { 99, "" } });
    EXPECT_TRUE(string_is_empty(P(a).play.play_spec));
    EXPECT_TRUE(P(a).play.play_queue.empty());
    EXPECT_FALSE(source_has_name(P(a).play.audio_source));
}

TEST_F(MediaCommands, FlagsOfMuteFaxDetectionAndT38)
{
    int n = port_at(6, "flags");
    static const struct { int code; int field; const char* text; int want; } rows[] = {
        { 4, 84, "true", 1 }, { 4, 84, "TRUE", 0 }, { 66, 52, "true", 1 }, { 66, 52, "True", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.text);
        run(r.code, { { 19, "flags" }, { r.field, r.text } });
        EXPECT_EQ(r.code == 4 ? P(n).conf.conference_listen_only : P(n).tones.fax_tone_detect, r.want);
    }
    P(n).tones.fax_tone_detect = 1;
    run(66, { { 19, "flags" } });
    EXPECT_EQ(P(n).tones.fax_tone_detect, 0) << "a missing field 52 switches detection off";

    // Exactly "false" asks for a fax over audio; anything else for T.38,
    // which makes the port a fax call that later starts only rename.
    run(79, { { 19, "flags" }, { 109, "audio.pdf" }, { 135, "CED" }, { 52, "false" } });
    EXPECT_EQ(P(n).t38.t38_option, 0);
    EXPECT_EQ(P(n).t38.audio_fax.state, 1u) << "the audio fax answers with CED";
    EXPECT_EQ(to_std(P(n).t38.audio_fax.file_name), "audio.pdf");
    EXPECT_EQ(P(n).t38.audio_fax.port, n);
    run(79, { { 19, "flags" }, { 109, "fax.tif" }, { 135, "ced" }, { 52, "False" } });
    run(79, { { 19, "flags" }, { 109, "again.pdf" } });
    EXPECT_EQ(P(n).t38.t38_option, 1);
    EXPECT_FALSE(fax_is_inactive(P(n).t38.fax));
    EXPECT_EQ(to_std(P(n).t38.fax.file_name), "again.pdf");
    ASSERT_EQ(P(n).sdp.local_sdp.media.size(), 1u);
    EXPECT_EQ(to_std(P(n).sdp.local_sdp.media[0].media_type), "image");
}

TEST_F(MediaCommands, DeleteCallPortInRangeOnly)
{
    port_at(12, "del");
    run(11, { { 66, "2000" } });
    run(11, {});
    EXPECT_FALSE(call_port_is_free(P(12)));
    run(11, { { 66, "12" } });
    EXPECT_TRUE(call_port_is_free(P(12)));
}

TEST_F(MediaCommands, DeleteFileGoesThroughTheWorkersPathCheck)
{
    run(12, { { 85, "../x.wav" } });
    for (int i = 0; i < 10; i++) {
        fd_audio_prepare();
        if (!audio_job.busy.load())
            break;
        run_file_job();
    }
    EXPECT_TRUE(was_logged("Media: Refusing file name ../x.wav for deleting"));
}

TEST_F(MediaCommands, ReplicateDomainsReplacesBothMaps)
{
    auto domain = [](int id, std::vector<const char*> names) {
        str inner = tlv_append_int(64, id);
        for (const char* n : names)
            append(inner, tlv_append(6, str_from_cstr(n)));
        return to_std(inner);
    };
    run(46, { { 43, domain(3, { "pbx.example.com", "192.0.2.10", "[2001:db8::1]", "0.0.0.0", "::" }) },
              { 43, domain(0, { "dropped.example.com", "192.0.2.99" }) },
              { 43, domain(4, { "zero.example.com", "0.0.0.0" }) },
              { 43, domain(5, { "pbx.example.com" }) } });
    EXPECT_EQ(domain_addresses.size(), 3u);
    EXPECT_EQ(domain_addresses[3], (std::set<str>{ parse_ip_address(s("192.0.2.10")),
                                                   parse_ip_address(s("2001:db8::1")) }));
    EXPECT_TRUE(domain_addresses[4].empty()) << "the unspecified address is no address";
    EXPECT_EQ(domain_by_name[s("zero.example.com")], 4);
    EXPECT_EQ(domain_by_name[s("0.0.0.0")], 4) << "a later domain takes the text over";
    EXPECT_EQ(domain_by_name[s("pbx.example.com")], 5);
    EXPECT_EQ(domain_by_name.count(s("dropped.example.com")), 0u);
    EXPECT_TRUE(srv_serves_domain(s("PBX.example.com")));
    EXPECT_FALSE(srv_serves_domain(s("other.example.com")));

    run(46, {});
    EXPECT_TRUE(domain_addresses.empty());
    EXPECT_TRUE(domain_by_name.empty());
}

TEST_F(MediaCommands, UpdatePeerPortNeedsExactlyOneConnection)
{
    int n = port_at(1, "peer");
    P(n).links.peer_port = 9;
    update_peer_port(n);
    EXPECT_EQ(P(n).links.peer_port, -1);
    P(n).links.connected_ports = { 4 };
    update_peer_port(n);
    EXPECT_EQ(P(n).links.peer_port, 4);
    P(n).links.connected_ports = { 4, 5 };
    update_peer_port(n);
    EXPECT_EQ(P(n).links.peer_port, -1);
}

TEST_F(MediaCommands, ConferenceCommandsIgnoreUnknownConferences)
{
    run(8, { { 30, "12" }, { 85, "a.wav" } });
    run(9, { { 30, "12" }, { 84, "true" } });
    EXPECT_TRUE(logged_lines().empty());
}
