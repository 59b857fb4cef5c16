// The prompt items of keys and keypad texts, as callers hear them.
#include "calls/control/spoken_prompts.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

namespace {

str S(const char* text) { return str_from_cstr(text); }

TEST(SpokenPrompts, SpellKeypadCharactersAndSkipTheRest)
{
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
        if (*r.language == 0) {
            EXPECT_EQ(to_std(prompt_keypad_string_default(S(r.text))), r.want);
        }
    }
}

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
        SCOPED_TRACE(std::string(r.key) + "/" + r.language);
        EXPECT_EQ(to_std(prompt_digits(S(r.key), S(r.language))), r.want);
    }
    EXPECT_EQ(to_std(prompt_digits_default(S("#"))), "$a/bi_press_pound.wav");
}

} // namespace
