// A port's codec preferences and the codecs available on its leg.
#include "media/codec/codec_preferences.h"

#include <gtest/gtest.h>

#include "media/codec/payload_type_map.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"

namespace {

// Checks what preference texts and payload type maps turn into, with the codec numbers written
// out: 1 is telephone-event, 2 ulaw, 3 alaw, 4 gsm and 6 g722. The tests set SDP state and maps
// directly in the call_port, run the function under test and compare the resulting list or the
// logged line.
str s(const char* text) { return str_from_cstr(text); }

struct CodecPreferences : ::testing::Test {
    void SetUp() override
    {
        init_codec_names();
        log_capture_all();
        srv_settings_reset();
        srv_test::reset_ports();
        // Cleared last, so that a line logged during the resets cannot satisfy a later was_logged.
        clear_log();
    }
    // The port table outlives a test, so the changed ports are put back for the next one.
    void TearDown() override { srv_test::reset_ports(); }
};

using list = std::vector<int32_t>;

} // namespace

TEST_F(CodecPreferences, TextLimitAndDefaults)
{
    // The limit of 2 is used up by g722 and alaw, so ulaw is left out; the event comes on top,
    // which makes the count 3.
    set_codec_preferences(5, s("g722 alaw xyz ulaw"), true, s("true"), 2);
    call_port& p = call_port_at(5);
    EXPECT_EQ(p.codecs.codec_preferences, (list{6, 3, 1}));
    EXPECT_EQ(p.codecs.codec_lock, 1);
    EXPECT_EQ(p.codecs.codec_preference_limit, 2u);
    EXPECT_EQ(to_std(p.tones.inband_dtmf_mode), "true");
    EXPECT_TRUE(was_logged("Port 5: Set codecs to g722 alaw xyz ulaw preference count 3"));

    // The double blank yields an empty name between the two, which is dropped, while the repeated
    // ulaw stays.
    set_codec_preferences(5, s("ulaw  ulaw"), false, str(), 256);
    EXPECT_EQ(p.codecs.codec_preferences, (list{2, 2, 1}));

    srv_test::set_setting("codec_preference", "gsm ulaw");
    load_codec_settings();
    set_codec_preferences(5, str(), false, str(), 256);
    EXPECT_EQ(p.codecs.codec_preferences, (list{4, 2, 1}));
    EXPECT_EQ(p.codecs.codec_lock, 0);
}

TEST_F(CodecPreferences, AvailableFollowsTheRemoteSdp)
{
    call_port& p = call_port_at(3);
    // No peer is connected here, so the second pass decides alone. States 0 and 3 let the
    // preferences through whatever the map holds, 2 and 5 filter by it. Where only the event is
    // left, the result is empty.
    static const struct {
        int sdp_state;
        list preferences;
        std::vector<std::pair<int, int>> remote; // payload type, codec
        list want;
    } rows[] = {
        {2, {2, 3, 1}, {{8, 3}, {101, 1}}, {3, 1}},
        {0, {2, 3, 1}, {{8, 3}, {101, 1}}, {2, 3, 1}},
        {3, {2, 3, 1}, {}, {2, 3, 1}},
        {0, {1}, {}, {}},
        {5, {2, 2, 3, 3, 1}, {{0, 2}, {8, 3}, {101, 1}}, {2, 3, 1}},
        {2, {2, 3, 1}, {{0, 2}}, {2}},
        {2, {2, 3}, {{101, 1}}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sdp_state);
        p.sdp.sdp_state = r.sdp_state;
        p.codecs.codec_preferences = r.preferences;
        // The rows share one port; without this, types of an earlier row would still count as
        // supported.
        codec_map_clear(p.codecs.pt_map);
        for (const auto& [pt, codec] : r.remote)
            codec_map_add(p.codecs.pt_map, pt, codec);
        update_codecs(3);
        EXPECT_EQ(p.codecs.available_codecs, r.want);
    }
}

TEST_F(CodecPreferences, LogsWhatIsMissing)
{
    call_port& p = call_port_at(3);
    p.sdp.sdp_state = 2;
    p.codecs.codec_preferences = {2, 3, 1};
    // Only alaw is mapped, so ulaw, logged as PCMU/8000, is the audio codec reported as
    // unsupported.
    codec_map_add(p.codecs.pt_map, 8, 3);
    update_codecs(3);
    EXPECT_TRUE(was_logged("Port 3: Connected device does not support codec PCMU/8000"));
    p.codecs.codec_preferences = {1};
    update_codecs(3);
    EXPECT_TRUE(was_logged("Port 3: Update codecs preference size 1, available codecs list is empty"));
}

TEST_F(CodecPreferences, CodecsCommonWithThePeerComeFirst)
{
    call_port& p = call_port_at(1);
    call_port& peer = call_port_at(2);
    set_peer_port(p, 2);
    p.sdp.sdp_state = 2;
    p.codecs.codec_preferences = {2, 3, 6, 1};
    for (auto [pt, codec] : {std::pair{0, 2}, {8, 3}, {9, 6}, {101, 1}})
        codec_map_add(p.codecs.pt_map, pt, codec);
    peer.sdp.sdp_state = 5;
    // The peer shares only 6 and 1 with the port, so 6 moves ahead of the preferred 2 and 3.
    codec_map_add(peer.codecs.pt_map, 9, 6);
    codec_map_add(peer.codecs.pt_map, 101, 1);
    update_codecs(1);
    EXPECT_EQ(p.codecs.available_codecs, (list{6, 2, 3, 1}));
    // While the peer's answer is outstanding nothing counts as common.
    peer.sdp.sdp_state = 3;
    update_codecs(1);
    EXPECT_EQ(p.codecs.available_codecs, (list{2, 3, 6, 1}));
}
