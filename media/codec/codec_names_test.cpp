// The codec registry: built-in numbers, rtpmap spellings, short names, the
// static payload types and the server's default preference list.
#include "media/codec/payload_type_map.h"

#include <gtest/gtest.h>

#include "core/test_util.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"

namespace {

str s(const char* text) { return str_from_cstr(text); }

// The registry is process-wide: the first test of the file starts it.
void start_registry()
{
    // Each test that needs the registry calls this, so a test can also run alone under a filter.
    static bool done = false;
    if (!done) {
        init_codec_names();
        done = true;
    }
}

// The setting must be in place before load_codec_settings reads it; the reset first removes what
// an earlier row left.
std::vector<int32_t> preference_list(const char* value)
{
    srv_settings_reset();
    srv_test::set_setting("codec_preference", value);
    load_codec_settings();
    return srv_codec_list;
}

} // namespace

// Row order matters: the twelve built-ins are taken, so the first new text gets 13 and the next
// 14. A test that ran earlier and learnt some other text would shift these numbers.
TEST(CodecNames, BuiltInsAndLearntTextsGetFixedNumbers)
{
    start_registry();
    static const struct {
        const char* rtpmap;
        int number;
    } rows[] = {
        {"telephone-event/8000", 1}, {"PCMU/8000", 2}, {"pcmu/8000", 2}, {"PCMU/8000/1", 2},
        {"PCMA/8000", 3}, {"GSM/8000", 4}, {"G726-32/8000", 5}, {"G722/8000", 6},
        {"G729/8000", 7}, {"G729A/8000", 7}, {"g729/8000", 7}, {"opus/48000", 8},
        {"opus/48000/2", 8}, {"CN/8000", 9}, {"L16/8000", 10}, {"L16L/8000", 11},
        {"L16B/8000", 12},
        // Learnt on first sight, kept under the first spelling.
        {"iLBC/8000", 13}, {"ILBC/8000", 13}, {"speex/16000", 14}, {"SPEEX/16000/1", 14},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rtpmap);
        EXPECT_EQ(codec_from_rtpmap(s(r.rtpmap)), r.number);
    }
    // "ILBC/8000" was looked up later and must not have replaced the first spelling.
    EXPECT_EQ(to_std(codec_rtpmap_name(13)), "iLBC/8000");
    EXPECT_EQ(to_std(codec_rtpmap_name(8)), "opus/48000");
    EXPECT_EQ(to_std(codec_rtpmap_name(2)), "PCMU/8000");
    // Neither 0 nor 99 was ever handed out, so both give an empty text.
    EXPECT_EQ(to_std(codec_rtpmap_name(0)), "");
    EXPECT_EQ(to_std(codec_rtpmap_name(99)), "");
    EXPECT_EQ(codec_telephone_event, 1);
    EXPECT_EQ(codec_l16b, 12);
}

TEST(CodecNames, NamesAndPayloadTypeDigits)
{
    start_registry();
    // Registers the text here as well, so "ilbc" is found when this test runs alone. It is 13 in
    // both cases, being the first one learnt.
    codec_from_rtpmap(s("iLBC/8000"));
    // " 8\t" is trimmed and read as payload type 8, which is PCMA. "5" and "-1" are valid numbers
    // without a codec and give -1, while "1x" and "-" are no numbers, fall through to the name
    // lookups and give 0.
    static const struct {
        const char* name;
        int codec;
    } rows[] = {
        {"ulaw", 2}, {"alaw", 3}, {"pcmu", 2}, {"PCMA", 3}, {"gsm", 4}, {"g726-32", 5},
        {"g722", 6}, {"g729", 7}, {"G729a", 7}, {"opus", 8}, {"cn", 9}, {"l16", 10},
        {"l16l", 11}, {"L16B", 12}, {"telephone-event", 1}, {"ilbc", 13},
        {"0", 2}, {" 8\t", 3}, {"101", 1}, {"5", -1}, {"-1", -1}, {"xyz", 0}, {"", 0},
        {"1x", 0}, {"-", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(codec_from_name(s(r.name)), r.codec);
    }
}

TEST(CodecNames, DefaultPayloadMap)
{
    start_registry();
    std::vector<std::pair<int, int>> pairs(default_payload_map.by_payload_type.begin(),
                                           default_payload_map.by_payload_type.end());
    // Listed by rising payload type, the order in which the map has to hand out its entries.
    std::vector<std::pair<int, int>> want = {{0, 2},  {3, 4},  {8, 3},  {9, 6},  {13, 9},
                                             {18, 7}, {96, 5}, {97, 8}, {101, 1}};
    EXPECT_EQ(pairs, want);
    // A registered codec can still lack a default payload type.
    EXPECT_EQ(default_payload_type(codec_l16), -1);
    EXPECT_EQ(default_payload_type(codec_opus), 97);
    EXPECT_EQ(static_payload_codec(101), 1);
    EXPECT_EQ(static_payload_codec(5), -1);
}

TEST(CodecNames, MapKeepsEachDirectionSeparately)
{
    payload_type_map m;
    // The second call overwrites the entry for codec 5, which now leads to 98, but leaves payload
    // type 96 in place.
    codec_map_add(m, 96, 5);
    codec_map_add(m, 98, 5);
    EXPECT_EQ(codec_map_payload_type(m, 5), 98);
    EXPECT_EQ(codec_map_codec(m, 96), 5);
    EXPECT_EQ(codec_map_codec(m, 98), 5);
    EXPECT_EQ(codec_map_codec(m, 0), -1);
    EXPECT_EQ(codec_map_payload_type(m, 2), -1);
    m.offered_codecs = {5};
    // Taken before the clear, to show that a copied map shares no contents with its source.
    payload_type_map copy = m;
    codec_map_clear(m);
    EXPECT_TRUE(m.by_payload_type.empty() && m.by_codec.empty() && m.offered_codecs.empty());
    EXPECT_EQ(codec_map_codec(copy, 98), 5);
}

TEST(CodecNames, PreferenceSettingBuildsTheServerList)
{
    start_registry();
    // In the fourth row "xyz" gives 0 and "5" gives -1, so both are dropped; "0" is payload type 0
    // and becomes 2, the repeated "ulaw" stays twice, and telephone-event closes the list as 1.
    static const struct {
        const char* value;
        std::vector<int32_t> want;
    } rows[] = {
        {" g722  ulaw alaw\r\n", {6, 2, 3, 1}},
        {"", {1}},
        {"pcmu pcma g722 gsm opus", {2, 3, 6, 4, 8, 1}},
        {"xyz 5 0 ulaw ulaw", {2, 2, 2, 1}},
        {"\t", {1}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(preference_list(r.value), r.want);
    }
    // Settings are process-wide too, so the last row's value must not reach other tests.
    srv_settings_reset();
}
