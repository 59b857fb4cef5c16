// Spoken prompt lists: what a caller hears for a key, a digit string or a
// number, as blank-separated items of one prompt file each ("$a/bi_7.wav",
// "space5"). "$a" is the prompt folder of the call's language, resolved
// when the list is posted; a function given a language names its folder
// "audio_<language>" instead. No function keeps state; any thread.
#pragma once
#include <cstdint>
#include "core/str.h"

// The digits 0-9 and "#", "*", "+", "-", ".".
bool is_keypad_char(int c);
// Not empty and keypad characters only.
bool is_keypad_string(const str& text);
// Each keypad character of text as one item, in order; other characters
// are skipped: a digit d as "<folder>/bi_d.wav", "*" "/bi_star.wav", "#"
// "/bi_pound.wav", "+" "/bi_plus.wav", "-" "/bi_minus.wav", "."
// "/bi_dot.wav". The folder is "audio_<language>", or "$a" for an empty
// language. "" when nothing is spoken.
str prompt_keypad_string(const str& text, const str& language);
str prompt_keypad_string_default(const str& text);
// "$a/bi_press_<index>.wav" for 0-9; "" for any other index.
str prompt_name(int index);
// The press prompt of a key ("#" is "pound", "*" "star"):
// "audio_<language>/bi_press_<key>.wav", or "$a/bi_press_<key>.wav" for an
// empty language.
str prompt_digits(const str& key, const str& language);
str prompt_digits_default(const str& key);
// A number as words: 0-23 and the tens have prompts of their own, then
// hundreds, thousands and the years 2000-2098; "de" puts the ones before
// the tens ("five and forty"). Empty above 999999.
str prompt_number(int n, const str& language);

// "3.25" as three, dot, twenty-five; "3.05" three, dot, five (the
// fraction is read as a whole number). Without a fraction the number.
str prompt_decimal(const str& text, const str& language);
// The time of a local date text ("year month day hh:mm:ss weekday", the
// local-time formatter's form) as prompt_time speaks it.
str prompt_time_of_date(const str& date_text, const str& language);
// "hh:mm" spoken: a 12-hour clock with am/pm for "en", "uk" and "au", a
// 24-hour clock with "o'clock" for the others.
str prompt_time(const str& text, const str& language);
// A telephone number in the domain's national display groups, "space5"
// between groups, each spoken digit by digit in chunks of three or four
// ("fr" speaks two-digit groups as numbers). Language: the call's.
str prompt_digit_string(int call, int domain, const str& number);
// The same for a number already in its display form: the groups between
// the "-", spoken in the language's way.
str prompt_digit_groups(const str& formatted, const str& language);
// When (wall ms) relative to now in the zone: "today" or "yesterday" and
// the time, else month, ordinal day (the year when it differs), a pause
// and the time.
str prompt_date(uint64_t when_ms, uint64_t now_ms, const str& language, const str& zone);
