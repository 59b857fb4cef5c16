// The conference mixer: who hears whom, the gate and level arithmetic,
// announcements in order, the clock on the media queue's virtual time.
#include "media/port/conference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/audio/audio_source.h"
#include "media/rtp/rtp_test_util.h"

using namespace rtp_test;

namespace {

// Puts one sample at index 7 over a constant background, so peak and rest can be chosen apart. The
// gate and level steps see the larger of the two, or 0 if both are negative.
str frame_of(int16_t peak, int16_t rest = 0)
{
    int16_t s[80];
    for (int i = 0; i < 80; i++)
        s[i] = rest;
    s[7] = peak;
    str out;
    std::memcpy(writable(out, 160), s, 160);
    return out;
}

// With equal samples throughout, a test can check a mix by looking at any single index.
str dc_frame(int16_t v) { return frame_of(v, v); }

std::vector<int16_t> samples(const str& frame)
{
    std::vector<int16_t> out(static_cast<size_t>(string_length(frame) / 2));
    if (!out.empty())
        std::memcpy(out.data(), str_peek(frame), out.size() * 2);
    return out;
}

// Goertzel's algorithm: the signal's energy near one frequency at 8000 samples a second. An
// 80-sample frame separates tones only to about 100 Hz, so the results are for comparing with each
// other, not for fixed limits.
double power_at(const std::vector<int16_t>& s, double hz)
{
    double k = 2 * std::cos(2 * M_PI * hz / 8000);
    double q1 = 0, q2 = 0;
    for (int16_t v : s) {
        double q0 = k * q1 - q2 + v;
        q2 = q1;
        q1 = q0;
    }
    return q1 * q1 + q2 * q2 - k * q1 * q2;
}

class Conference : public media_fixture {
protected:
    virtual_clock clock;
    int a = -1, b = -1, c = -1;
    void SetUp() override
    {
        media_fixture::SetUp();
        a = make_port("a");
        b = make_port("b");
        c = make_port("c");
    }
    void TearDown() override
    {
        // Conferences go first, because clearing them releases stream slots on call ports that the
        // base fixture still has to tear down.
        clear_conferences();
        media_fixture::TearDown();
    }
    // What the conference queued for the member, oldest first; taken.
    std::vector<str> heard(int n)
    {
        // Only slots fed by the port itself with kind 2 are read, which is how the mixer delivers.
        // Rewinding them means the next call returns just the frames mixed since this one.
        std::vector<str> out;
        for (stream_slot& s : call_port_at(n).links.stream_slots) {
            if (s.source_port != n || s.source_kind != 2)
                continue;
            for (int i = s.read_index; i != s.write_index; i = (i + 1) % STREAM_SLOT_ENTRIES)
                out.push_back(s.entries[i].audio);
            stream_slot_rewind(s);
        }
        return out;
    }
    media_conference& conf(uint32_t number) { return conference_map.at(number); }
};

} // namespace

TEST(ConferenceGate, StepsMatchTheIntegerTable)
{
    // Divisions truncate, and the expected values depend on it. For "above four thresholds", (7 *
    // 3896 + 8000) / 8 = 4409 exceeds 4096, so the threshold becomes 262144 / 255 = 1028. For
    // "quiet but above half the output", the peak 800 beats half of 1500, so the frame passes
    // though its envelope of 537 is far below 2000.
    static const struct {
        const char* name;
        int32_t e, o, t; // before
        str frame;
        bool passes;
        int32_t want_e, want_t;
    } rows[] = {
        {"loud start", 0, 0, 1024, frame_of(8000), true, 1000, 1024},
        {"rising", 1000, 0, 1024, frame_of(8000), true, 1875, 1024},
        {"above four thresholds raises it", 3896, 0, 1024, frame_of(8000), true, 4409, 1028},
        {"falling envelope truncates", 500, 1000, 2000, frame_of(100), true, 496, 2000},
        {"echo against loud output", 500, 20000, 2000, frame_of(100), false, 496, 1999},
        {"echo at the floor threshold", 500, 20000, 1024, frame_of(100), false, 496, 1024},
        {"quiet but above half the output", 500, 1500, 2000, frame_of(800), true, 537, 2000},
        {"negative samples count as 0", 0, 0, 1024, frame_of(-9000, -9000), true, 0, 1024},
        {"short frame passes untouched", 7, 20000, 2000, str_fill_byte(1, 80), true, 7, 2000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        conference_member m;
        m.envelope = r.e;
        m.output_level = r.o;
        m.threshold = r.t;
        EXPECT_EQ(conference_gate_passes(m, r.frame), r.passes);
        EXPECT_EQ(m.envelope, r.want_e);
        EXPECT_EQ(m.threshold, r.want_t);
        // The gate reads the output level but must leave it alone; only handing audio to the
        // member moves it.
        EXPECT_EQ(m.output_level, r.o);
    }
}

TEST(ConferenceLevel, RisesFastAndFallsSlowly)
{
    // The last row shows truncation holding the level still: (4 + 3 * 3) / 4 is 3 again, although
    // the peak is higher. A negative peak counts as 0, so 1722 falls to 1695.
    static const struct {
        int32_t before;
        int16_t peak;
        int32_t after;
    } rows[] = {
        {0, 4000, 1000}, {1000, 4000, 1750}, {1750, 0, 1722}, {1722, -5000, 1695}, {63, 0, 62}, {3, 4, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.before);
        conference_member m;
        m.output_level = r.before;
        conference_update_output_level(m, frame_of(r.peak));
        EXPECT_EQ(m.output_level, r.after);
    }
}

TEST_F(Conference, EachMemberHearsTheOthersClamped)
{
    // In the third row the sum is -39900: the first member hears -19900, while the third would
    // hear -40000 and gets -32768.
    static const struct {
        int16_t in[3];
        int16_t want[3];
    } rows[] = {
        {{1000, 2000, 4000}, {6000, 5000, 3000}},
        {{20000, 20000, -5000}, {15000, 15000, 32767}},
        {{-20000, -20000, 100}, {-19900, -19900, -32768}},
    };
    int ports[3] = {a, b, c};
    for (int n : ports)
        set_port_conference(n, 7);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in[0]);
        for (int i = 0; i < 3; i++) {
            // Resets the levels left by the previous row. Otherwise the third member's quiet 100
            // in the last row would be rejected as echo of the 32767 it was just played.
            conference_member_flush(7, ports[i]);
            conference_member_input(7, ports[i], dc_frame(r.in[i]));
        }
        conference_mix(conf(7));
        for (int i = 0; i < 3; i++) {
            std::vector<str> got = heard(ports[i]);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(samples(got[0])[40], r.want[i]);
        }
    }
    // Nothing queued: everyone hears silence.
    conference_mix(conf(7));
    EXPECT_EQ(samples(heard(a)[0]), std::vector<int16_t>(80, 0));
}

TEST_F(Conference, LoneMemberHearsSilenceAndAGatedMemberTheWholeSum)
{
    set_port_conference(a, 3);
    // The lone member's frame is in the sum and is taken out again, which leaves exact silence
    // rather than no frame.
    conference_member_input(3, a, dc_frame(5000));
    conference_mix(conf(3));
    EXPECT_EQ(samples(heard(a)[0]), std::vector<int16_t>(80, 0));

    set_port_conference(b, 3);
    conference_member& mb = conf(3).members.at(b);
    // b is played loud audio and sends only a little: its echo is kept out,
    // and it hears all of a.
    mb.output_level = 20000;
    mb.envelope = 500;
    mb.threshold = 2000;
    conference_member_input(3, a, dc_frame(5000));
    conference_member_input(3, b, frame_of(100));
    EXPECT_EQ(conference_member_queued(mb), 0);
    conference_mix(conf(3));
    // Nothing of b entered the sum, so nothing is subtracted for it, and a is left with 0 once its
    // own 5000 is removed.
    EXPECT_EQ(samples(heard(b)[0])[0], 5000);
    EXPECT_EQ(samples(heard(a)[0])[0], 0);
}

TEST_F(Conference, RingHoldsSixFramesAndFlushEmptiesIt)
{
    set_port_conference(a, 1);
    // Values 100 to 108 are offered; 100 to 105 fill the queue and the last three are dropped. The
    // output level is still 0, so the gate rejects none of them.
    for (int i = 0; i < 9; i++)
        conference_member_input(1, a, dc_frame(static_cast<int16_t>(100 + i)));
    conference_member& m = conf(1).members.at(a);
    EXPECT_EQ(conference_member_queued(m), 6);
    // The oldest stay; the newest were dropped.
    EXPECT_EQ(samples(m.frames[m.read_index])[0], 100);
    conference_member_flush(1, a);
    EXPECT_EQ(conference_member_queued(m), 0);
    EXPECT_EQ(m.envelope, 0);
    EXPECT_EQ(m.output_level, 0);
    // Input for no member, or an empty frame: nothing.
    conference_member_input(1, b, dc_frame(1));
    // Port a is a member of conference 1 only, and conference 2 does not exist.
    conference_member_input(2, a, dc_frame(1));
    conference_member_input(1, a, str());
    EXPECT_EQ(conference_member_queued(m), 0);
}

TEST_F(Conference, TalkRestrictedMixesOnlyTheMayTalkMember)
{
    for (int n : {a, b, c})
        set_port_conference(n, 9);
    call_port_at(a).conf.conference_may_talk = 1;
    set_conference_talk_restricted(9, true);
    EXPECT_TRUE(conference_takes_input(a));
    EXPECT_FALSE(conference_takes_input(b));
    // As the receive path feeds it.
    int16_t level[] = {1000, 2000, 4000};
    int i = 0;
    for (int n : {a, b, c}) {
        if (conference_takes_input(n))
            conference_member_input(9, n, dc_frame(level[i]));
        i++;
    }
    conference_mix(conf(9));
    // Only a's 1000 reached the mix: a hears it removed, and the other two hear it unchanged.
    EXPECT_EQ(samples(heard(a)[0])[0], 0);
    EXPECT_EQ(samples(heard(b)[0])[0], 1000);
    EXPECT_EQ(samples(heard(c)[0])[0], 1000);
    set_conference_talk_restricted(9, false);
    EXPECT_TRUE(conference_takes_input(b));
    EXPECT_FALSE(conference_takes_input(-1));
}

TEST_F(Conference, AnnouncementsPlayInTheOrderQueued)
{
    set_port_conference(a, 5);
    queue_conference_announcement(5, from_std("dtmf:1:40 dtmf:9:40"));
    std::string keys;
    // Three announcements of four frames, each followed by one silent frame, take 15 mixes. The
    // sixteenth shows that silence continues once the queue has run out.
    for (int i = 0; i < 16; i++) {
        // Queued while the first announcement is still playing, so it has to line up behind the
        // one already waiting instead of interrupting.
        if (i == 2)
            queue_conference_announcement(5, from_std("dtmf:#:40"));
        conference_mix(conf(5));
        std::vector<int16_t> s = samples(heard(a).at(0));
        bool silent = true;
        for (int16_t v : s)
            silent = silent && v == 0;
        // These are the low tones of the keypad rows holding 1, 9 and #. Each key used here lies
        // in a different row, so the strongest of the three identifies it.
        double p697 = power_at(s, 697), p852 = power_at(s, 852), p941 = power_at(s, 941);
        keys += silent ? '-' : p697 > p852 && p697 > p941 ? '1' : p852 > p941 ? '9' : '#';
    }
    // A file that ended gives one silent frame while the next one opens.
    EXPECT_EQ(keys, "1111-9999-####--");
    EXPECT_TRUE(string_is_empty(conf(5).queue));
}

TEST_F(Conference, JoinLeaveAndTheMediaTimeout)
{
    srv_test::set_setting("timeout_conference", "3600");
    set_port_conference(a, 4);
    EXPECT_EQ(call_port_at(a).timing.rtp_timeout, 3600);
    EXPECT_EQ(call_port_at(a).conf.conference_id, 4u);
    // The same number again changes nothing.
    call_port_at(a).timing.rtp_timeout = 77;
    set_port_conference(a, 4);
    EXPECT_EQ(call_port_at(a).timing.rtp_timeout, 77);

    set_port_conference(b, 4);
    // The first name opens at once because nothing is playing, so only the second remains in the
    // queue.
    queue_conference_announcement(4, from_std("space100 space1"));
    EXPECT_EQ(to_std(conf(4).queue), "space1");
    // Below the minimum, so leaving must set 10 rather than 5.
    srv_test::set_setting("timeout_conference", "5");
    set_port_conference(a, 0);
    EXPECT_EQ(call_port_at(a).timing.rtp_timeout, 10);
    EXPECT_EQ(heard(a).size(), 0u);
    EXPECT_TRUE(conference_exists(4));
    // The slot of a member that left is released.
    for (const stream_slot& s : call_port_at(a).links.stream_slots)
        EXPECT_NE(s.source_kind, 2);

    set_port_conference(b, 0);
    EXPECT_FALSE(conference_exists(4));
    // The number is reused after its conference was removed: queue, player and member levels must
    // all be new, with nothing carried over from the earlier announcements.
    set_port_conference(b, 4);
    EXPECT_TRUE(string_is_empty(conf(4).queue));
    EXPECT_FALSE(source_has_name(conf(4).player));
    EXPECT_EQ(conf(4).members.at(b).threshold, 1024);
    // Moving straight to another conference leaves the first.
    set_port_conference(b, 6);
    EXPECT_FALSE(conference_exists(4));
    EXPECT_TRUE(conference_exists(6));
    // Erasing the port takes it out.
    erase_call_port(b);
    EXPECT_FALSE(conference_exists(6));
}

TEST_F(Conference, ClockMakesTwoMixesPer20MsAndDoesNotCatchUp)
{
    set_port_conference(a, 2);
    std::vector<int> mixes;
    auto step = [&](int ms) {
        // Counts the frames delivered during this step alone, because heard empties the slot each
        // time.
        clock.advance_ms(ms);
        mixes.push_back(static_cast<int>(heard(a).size()));
    };
    step(19);
    step(1);
    step(20);
    // The media thread stalls for 50 ms.
    virtual_clock::now() += 50 * 1000000;
    virtual_clock::run_due();
    mixes.push_back(static_cast<int>(heard(a).size()));
    step(19);
    step(1);
    step(20);
    // The late tick and the one it armed for now, then 20 ms apart again.
    EXPECT_EQ(mixes, (std::vector<int>{0, 2, 2, 4, 0, 2, 2}));
    // The last member leaving stops the clock.
    set_port_conference(a, 0);
    EXPECT_EQ(clock.advance_ms(100), 0);
}
