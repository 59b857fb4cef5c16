/*
 * Checks generated frames sample by sample against sines computed afresh from each table's entries
 * and cycles. One tone state is carried through successive calls, so the tests also cover what a
 * frame leaves behind for the next one.
 */
#include "sip/dialog/dtmf_tone.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sip/dialog/dtmf_records.h"

namespace {

int16_t at(const str& frame, int i)
{
    int16_t v;
    std::memcpy(&v, str_peek(frame) + 2 * i, 2);
    return v;
}

// The tone's value computed straight from the tables' definition.
int expected(int entries, int cycles, int k)
{
    // Reducing k first gives the same sine argument as the table builder, so both cut to the same
    // integer.
    return static_cast<int>(2000.0 * std::sin(2.0 * M_PI * cycles * (k % entries) / entries));
}

} // namespace

TEST(DtmfTone, FramesJoinAcrossCallsAndRestartOnANewKey)
{
    tone_state t;
    tone_state_init(t);
    str a = dtmf_tone_frame(t, 5);
    str b = dtmf_tone_frame(t, 5);
    ASSERT_EQ(string_length(a), 160);
    // Key 5: 770 Hz (52 entries, 5 cycles) and 1336 Hz (6 entries, 1 cycle).
    for (int k = 0; k < 160; k++) {
        SCOPED_TRACE(k);
        int16_t v = k < 80 ? at(a, k) : at(b, k - 80);
        EXPECT_EQ(v, expected(52, 5, k) + expected(6, 1, k));
    }
    // 160 samples of key 5 leave both positions at 4 (160 % 52 and 160 % 6), so a missing restart
    // would show here.
    str c = dtmf_tone_frame(t, 11); // "#": 941 + 1477 Hz, from phase 0
    for (int k = 0; k < 80; k++)
        EXPECT_EQ(at(c, k), expected(17, 2, k) + expected(65, 12, k));
}

TEST(DtmfTone, KeysOutsideTheRangeAreSilentAndKeepThePhases)
{
    tone_state t;
    tone_state_init(t);
    // One frame of key 1 moves the positions to 80 % 23 = 11 and 80 % 53 = 27, so an unwanted
    // reset to 0 would be noticed below.
    dtmf_tone_frame(t, 1);
    tone_state before = t;
    for (int key : { 12, -1, 99 }) {
        str z = dtmf_tone_frame(t, key);
        ASSERT_EQ(string_length(z), 160);
        for (int i = 0; i < 80; i++)
            EXPECT_EQ(at(z, i), 0);
    }
    EXPECT_EQ(t.position_low, before.position_low);
    EXPECT_EQ(t.position_high, before.position_high);
    EXPECT_EQ(t.last_key, 1);
}
