// The prompt items of keys and keypad texts, as callers hear them.
#include "calls/control/spoken_prompts.h"

#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "core/test_util.h"

namespace {


// Two of the rows expect nothing, for different reasons: "sales" has characters but none that is
// spoken, and "" has none at all.
TEST(SpokenPrompts, SpellKeypadCharactersAndSkipTheRest)
{
    // The literal with \xe9 is split in two because a hex escape takes in every hex digit after
    // it, so a 0 written directly behind would become part of the escape.
    static const struct {
        const char *text, *language, *want;
    } rows[] = {
        { "12#", "", "$a/bi_1.wav $a/bi_2.wav $a/bi_pound.wav" },
        { "*+-.", "", "$a/bi_star.wav $a/bi_plus.wav $a/bi_minus.wav $a/bi_dot.wav" },
        { "1*9", "fr", "audio_fr/bi_1.wav audio_fr/bi_star.wav audio_fr/bi_9.wav" },
        // Letters, blanks and bytes above 127 are not spoken, and leave no
        // empty item behind.
        { "a1 b\xe9" "0z", "", "$a/bi_1.wav $a/bi_0.wav" },
        { "sales", "", "" },
        { "", "de", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(prompt_keypad_string(S(r.text), S(r.language))), r.want);
        // Rows without a language also run through the default variant, which has to give the same
        // items.
        if (*r.language == 0) {
            EXPECT_EQ(to_std(prompt_keypad_string_default(S(r.text))), r.want);
        }
    }
}

// "1 2" is refused here although prompt_keypad_string would speak it and skip the blank: this test
// of a text is strict, the speaking is lenient.
TEST(SpokenPrompts, TellKeypadTexts)
{
    static const struct {
        const char* text;
        bool keypad;
    } rows[] = {
        { "", false }, { "12#", true }, { "*+-.0", true }, { "12a", false }, { "1 2", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(is_keypad_string(S(r.text)), r.keypad);
    }
}

TEST(SpokenPrompts, NameThePressPromptOfAKey)
{
    // The indexes 10 and -1 lie just outside the table on either side and have to give an empty
    // string.
    static const struct {
        int index;
        const char* want;
    } names[] = {
        { 0, "$a/bi_press_0.wav" }, { 1, "$a/bi_press_1.wav" }, { 9, "$a/bi_press_9.wav" },
        { 10, "" }, { -1, "" },
    };
    for (const auto& r : names) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(to_std(prompt_name(r.index)), r.want);
    }
    static const struct {
        const char *key, *language, *want;
    } keys[] = {
        { "7", "de", "audio_de/bi_press_7.wav" },
        { "#", "", "$a/bi_press_pound.wav" },
        { "*", "", "$a/bi_press_star.wav" },
        { "#", "en", "audio_en/bi_press_pound.wav" },
        { "0", "", "$a/bi_press_0.wav" },
    };
    for (const auto& r : keys) {
        // The trace names key and language together because "#" occurs with two languages.
        SCOPED_TRACE(std::string(r.key) + "/" + r.language);
        EXPECT_EQ(to_std(prompt_digits(S(r.key), S(r.language))), r.want);
    }
    EXPECT_EQ(to_std(prompt_digits_default(S("#"))), "$a/bi_press_pound.wav");
}

TEST(SpokenPrompts, SpeakNumbersAsWords)
{
    // The rows sit at the edges of the rules. 23 is one prompt, 45 is 40 and 5, and "de" turns
    // that into 5, and, 40. A "de" 31 uses bi_1n for its one, while 21 stays a single prompt. 2021
    // is 2000 and 21, but 2099 is past the year range and becomes 2, 1000, 90, 9. 1100 speaks the
    // one before 1000 but not before 100. The lowest int is written as a subtraction so that the
    // whole expression stays an int.
    static const struct {
        int n;
        const char* language;
        const char* want;
    } rows[] = {
        { 7, "en", "$a/bi_7.wav" },
        { 23, "en", "$a/bi_23.wav" },
        { 45, "en", "$a/bi_40.wav $a/bi_5.wav" },
        { 45, "de", "$a/bi_5.wav $a/mb_and.wav $a/bi_40.wav" },
        { 21, "de", "$a/bi_21.wav" },
        { 31, "de", "$a/bi_1n.wav $a/mb_and.wav $a/bi_30.wav" },
        { 30, "de", "$a/bi_30.wav" },
        { 100, "en", "$a/bi_100.wav" },
        { 305, "en", "$a/bi_3.wav $a/bi_100.wav $a/bi_5.wav" },
        { 2021, "en", "$a/bi_2000.wav $a/bi_21.wav" },
        { 2000, "en", "$a/bi_2000.wav" },
        { 2099, "en", "$a/bi_2.wav $a/bi_1000.wav $a/bi_90.wav $a/bi_9.wav" },
        { 1100, "en", "$a/bi_1.wav $a/bi_1000.wav $a/bi_100.wav" },
        { -5, "en", "$a/bi_minus.wav $a/bi_5.wav" },
        { 999999, "en", "$a/bi_9.wav $a/bi_100.wav $a/bi_90.wav $a/bi_9.wav $a/bi_1000.wav "
                        "$a/bi_9.wav $a/bi_100.wav $a/bi_90.wav $a/bi_9.wav" },
        { 1000000, "en", "" },
        { -2147483647 - 1, "en", "$a/bi_minus.wav" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.n) + " " + r.language);
        EXPECT_EQ(to_std(prompt_number(r.n, str_from_cstr(r.language))), r.want);
    }
}

TEST(SpokenPrompts, SpeakTimesAndDatesRelativeToNow)
{
    // On the 12-hour clock 14:05 becomes 2 with pm, its minute gets a spoken 0 before the 5, and
    // midnight is 12 with am. The "de" rows keep 14 and put "o'clock" between hour and minute,
    // without the extra 0.
    static const struct {
        const char* time;
        const char* language;
        const char* want;
    } times[] = {
        { "14:05", "en", "$a/bi_2.wav $a/bi_0.wav $a/bi_5.wav $a/bi_pm.wav" },
        { "00:00", "en", "$a/bi_12.wav $a/bi_oclock.wav $a/bi_am.wav" },
        { "09:07", "uk", "$a/bi_9.wav $a/bi_0.wav $a/bi_7.wav $a/bi_am.wav" },
        { "14:30", "de", "$a/bi_14.wav $a/bi_oclock.wav $a/bi_30.wav" },
        { "09:07", "de", "$a/bi_9.wav $a/bi_oclock.wav $a/bi_7.wav" },
    };
    for (const auto& t : times) {
        SCOPED_TRACE(t.time);
        EXPECT_EQ(to_std(prompt_time(str_from_cstr(t.time), str_from_cstr(t.language))), t.want);
    }
    // Now: 2026-03-01 12:00 UTC.
    const uint64_t now = 1772366400000ull;
    // One hour in milliseconds. Counting back from noon, 2 hours give 10:00 on the same day and 24
    // hours give noon of the day before.
    const uint64_t hour = 3600000ull;
    // 72 hours before 1 March is 26 February, as 2026 has no 29 February. 70 days before it is 21
    // December 2025, so that row also expects the year, spoken as 2000, 20 and 5.
    static const struct {
        int64_t before_h;
        const char* want;
    } dates[] = {
        { 2, "$a/bi_today.wav $a/bi_10.wav $a/bi_oclock.wav $a/bi_am.wav" },
        { 24, "$a/bi_yesterday.wav $a/bi_12.wav $a/bi_oclock.wav $a/bi_pm.wav" },
        { 72, "$a/bi_feb.wav $a/bi_26th.wav space10 $a/bi_12.wav $a/bi_oclock.wav $a/bi_pm.wav" },
        { 24 * 70, "$a/bi_dec.wav $a/bi_21th.wav $a/bi_2000.wav $a/bi_20.wav $a/bi_5.wav space10 "
                   "$a/bi_12.wav $a/bi_oclock.wav $a/bi_pm.wav" },
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.before_h);
        // The zone is fixed to GMT so that the expected hours are those of the UTC instant.
        EXPECT_EQ(to_std(prompt_date(now - static_cast<uint64_t>(d.before_h) * hour, now,
                                     str_from_cstr("en"), str_from_cstr("GMT"))),
                  d.want);
    }
}

TEST(SpokenPrompts, SpeakDecimalsDigitGroupsAndTheTimeOfADate)
{
    // The first column picks the function under test. "12345678" splits into 4 and 4, "12345" into
    // 3 and 2, while "0612" stays one group. In "fr" the group 17 is one prompt but 07 is still
    // spoken as two digits, because of its leading zero. "..7" expects the 7 alone, without a dot.
    // The dates expect hour and minute only, so the seconds are left out.
    static const struct {
        const char* what;
        const char* text;
        const char* language;
        const char* want;
    } rows[] = {
        { "decimal", "3.25", "en", "$a/bi_3.wav $a/bi_dot.wav $a/bi_20.wav $a/bi_5.wav" },
        { "decimal", "3.05", "en", "$a/bi_3.wav $a/bi_dot.wav $a/bi_5.wav" },
        { "decimal", "42", "en", "$a/bi_40.wav $a/bi_2.wav" },
        { "decimal", "..7", "en", "$a/bi_7.wav" },
        { "groups", "555-1234567", "en",
          "$a/bi_5.wav $a/bi_5.wav $a/bi_5.wav space5 $a/bi_1.wav $a/bi_2.wav $a/bi_3.wav space5 "
          "$a/bi_4.wav $a/bi_5.wav $a/bi_6.wav $a/bi_7.wav" },
        { "groups", "0612", "en", "$a/bi_0.wav $a/bi_6.wav $a/bi_1.wav $a/bi_2.wav" },
        { "groups", "12345678", "en",
          "$a/bi_1.wav $a/bi_2.wav $a/bi_3.wav $a/bi_4.wav space5 $a/bi_5.wav $a/bi_6.wav $a/bi_7.wav $a/bi_8.wav" },
        { "groups", "12345", "en", "$a/bi_1.wav $a/bi_2.wav $a/bi_3.wav space5 $a/bi_4.wav $a/bi_5.wav" },
        { "groups", "7", "en", "$a/bi_7.wav" },
        { "groups", "07-17", "fr", "$a/bi_0.wav $a/bi_7.wav space5 $a/bi_17.wav" },
        { "groups", "17", "en", "$a/bi_1.wav $a/bi_7.wav" },
        { "time of date", "2026 3 1 14:05:09 0", "en", "$a/bi_2.wav $a/bi_0.wav $a/bi_5.wav $a/bi_pm.wav" },
        { "time of date", "2026 3 1 14:30:00 0", "de", "$a/bi_14.wav $a/bi_oclock.wav $a/bi_30.wav" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.what) + " " + r.text + " " + r.language);
        // Whatever is neither "decimal" nor "groups" goes to prompt_time_of_date, so a misspelt
        // kind in a new row would end up there too.
        str got = equals_cstr(S(r.what), "decimal") ? prompt_decimal(S(r.text), S(r.language))
                  : equals_cstr(S(r.what), "groups") ? prompt_digit_groups(S(r.text), S(r.language))
                                                      : prompt_time_of_date(S(r.text), S(r.language));
        EXPECT_EQ(to_std(got), r.want);
    }
}

} // namespace
