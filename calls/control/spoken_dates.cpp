// Spoken numbers, times, dates and telephone numbers, built on the
// number and keypad prompts.
#include "calls/control/spoken_prompts.h"

#include <iterator>
#include <list>
#include <vector>

#include "calls/control/account_legs.h"
#include "calls/trunks/number_format.h"
#include "calls/trunks/number_forms.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "core/timezone.h"


// Prompt lists are file names separated by single spaces. Skipping empty items keeps a part that
// has nothing to say from leaving a doubled space.
static void add(str& out, const str& item)
{
    if (string_is_empty(item))
        return;
    if (!string_is_empty(out))
        append_char(out, ' ');
    append(out, item);
}

static str number_prompt(int64_t n)
{
    return S("$a/bi_") + str_from_long(n) + S(".wav");
}

// Splits a number that is not negative into recorded pieces, calling itself for what is left after
// the hundreds or thousands. 1234 becomes bi_1, bi_1000, bi_2, bi_100, bi_30, bi_4.
static str spoken_magnitude(int64_t n, const str& language)
{
    // Numbers up to 23 have a recording each, in every language, so the splitting into tens and
    // ones starts at 24.
    if (n <= 23)
        return number_prompt(n);
    str out;
    if (n <= 99) {
        int64_t ones = n % 10;
        int64_t tens = n - ones;
        // German says the ones first: 45 becomes bi_5, mb_and, bi_40. A one in that place has its
        // own form, so 41 starts with bi_1n.
        if (equals_cstr(language, "de")) {
            if (ones == 0)
                return number_prompt(tens);
            add(out, ones == 1 ? S("$a/bi_1n.wav") : number_prompt(ones));
            add(out, S("$a/mb_and.wav"));
            add(out, number_prompt(tens));
            return out;
        }
        add(out, number_prompt(tens));
        if (ones > 0)
            add(out, number_prompt(ones));
        return out;
    }
    if (n <= 999) {
        int64_t hundreds = n / 100;
        // A single hundred is spoken without its count, so 100 is just bi_100, while 1000 does get
        // bi_1 in front.
        if (hundreds != 1)
            add(out, number_prompt(hundreds));
        add(out, S("$a/bi_100.wav"));
        if (n % 100 > 0)
            add(out, spoken_magnitude(n % 100, language));
        return out;
    }
    // Has to come before the general thousands below, which would say bi_2 and bi_1000. 2024
    // becomes bi_2000, bi_20, bi_4.
    if (n >= 2000 && n <= 2098) {
        add(out, S("$a/bi_2000.wav"));
        if (n > 2000)
            add(out, spoken_magnitude(n - 2000, language));
        return out;
    }
    // Larger numbers give an empty text, which add() then skips. The limit also keeps n / 1000 at
    // 999 or less, so the thousands never contain thousands of their own.
    if (n > 999999)
        return str();
    add(out, spoken_magnitude(n / 1000, language));
    add(out, S("$a/bi_1000.wav"));
    if (n % 1000 > 0)
        add(out, spoken_magnitude(n % 1000, language));
    return out;
}

str prompt_number(int n, const str& language)
{
    if (n >= 0)
        return spoken_magnitude(n, language);
    // The magnitude of INT_MIN does not fit an int.
    str out = S("$a/bi_minus.wav");
    add(out, spoken_magnitude(-static_cast<int64_t>(n), language));
    return out;
}

// Reads "hours:minutes" on the 24-hour clock and ignores anything after a second colon. English
// "13:05" becomes 1, 0, 5, bi_pm; in other languages "14:30" becomes 14, bi_oclock, 30.
str prompt_time(const str& text, const str& language)
{
    int h = to_int(field(text, 0, ':'));
    int m = to_int(field(text, 1, ':'));
    str out;
    if (equals_cstr(language, "en") || equals_cstr(language, "uk") || equals_cstr(language, "au")) {
        // Midnight is spoken as 12 and noon stays 12; the hours from 13 on lose 12.
        add(out, prompt_number(h == 0 ? 12 : h > 12 ? h - 12 : h, language));
        if (m != 0) {
            if (m <= 9)
                add(out, prompt_number(0, language));
            add(out, prompt_number(m, language));
        } else {
            add(out, S("$a/bi_oclock.wav"));
        }
        // Tests the original hour and not the spoken one, so 12:30 is pm and 0:30, also spoken
        // with 12, is am.
        add(out, S(h > 11 ? "$a/bi_pm.wav" : "$a/bi_am.wav"));
        return out;
    }
    add(out, prompt_number(h, language));
    add(out, S("$a/bi_oclock.wav"));
    if (m > 0)
        add(out, prompt_number(m, language));
    return out;
}

// Speaks the digits key by key, with a pause between chunks. With last_takes_four, ten digits go
// 3, 3, 4 instead of leaving a single digit at the end; without it the last chunk is simply
// shorter, as in 3, 2 for five.
static void add_chunks(str& out, const str& group, int size, bool last_takes_four)
{
    int n = string_length(group);
    int at = 0;
    bool first = true;
    while (at < n) {
        int take = size;
        if (last_takes_four && n - at == 4)
            take = 4;
        if (take > n - at)
            take = n - at;
        if (!first)
            add(out, S("space5"));
        add(out, prompt_keypad_string_default(substr(group, at, take)));
        first = false;
        at += take;
    }
}

str prompt_digit_string(int call, int domain, const str& number)
{
    return prompt_digit_groups(format_number_national(domain, canonical_number(domain, number)),
                               call_language(call));
}

str prompt_digit_groups(const str& formatted, const str& language)
{
    std::vector<str> groups = split(formatted, '-');
    str out;
    bool first = true;
    for (const str& group : groups) {
        if (!first)
            add(out, S("space5"));
        first = false;
        int n = string_length(group);
        // French reads a pair as one number, so "42" is spoken as forty-two. Turning the pair into
        // a number and back must give the same text, so "05" fails the test and is spoken digit by
        // digit, keeping its zero.
        if (n == 2 && equals_cstr(language, "fr") && equals(str_from_int(to_int(group)), group))
            add(out, prompt_number(to_int(group), language));
        else if (n > 0 && n % 4 == 0)
            add_chunks(out, group, 4, false);
        else if (n % 3 == 1 && n > 1)
            add_chunks(out, group, 3, true);
        else
            add_chunks(out, group, 3, false);
    }
    return out;
}

static const char* const month_prompts[12] = {
    "$a/bi_jan.wav", "$a/bi_feb.wav", "$a/bi_mar.wav", "$a/bi_apr.wav",
    "$a/bi_may.wav", "$a/bi_jun.wav", "$a/bi_jul.wav", "$a/bi_aug.wav",
    "$a/bi_sep.wav", "$a/bi_oct.wav", "$a/bi_nov.wav", "$a/bi_dec.wav",
};

static str time_of(const local_time& t, const str& language)
{
    str text = str_from_int(t.hours) + S(":") + str_from_int(t.minutes);
    return prompt_time(text, language);
}

// Says as little of the date as needed: today or yesterday with the time, else month and day, with
// the year added when it is not the current one. Both instants are taken in the given zone, so
// "today" is the calendar day there.
str prompt_date(uint64_t when_ms, uint64_t now_ms, const str& language, const str& zone)
{
    int64_t when_s = static_cast<int64_t>(when_ms / 1000);
    int64_t now_s = static_cast<int64_t>(now_ms / 1000);
    local_time w = get_localtime3(when_s, zone);
    local_time n = get_localtime3(now_s, zone);
    // A month outside 1 to 12 falls back to the first entry, which keeps the index inside the
    // table.
    str month = S(month_prompts[w.month >= 1 && w.month <= 12 ? w.month - 1 : 0]);
    str day = S("$a/bi_") + str_from_int(w.day) + S("th.wav");
    str out;
    if (w.year != n.year) {
        add(out, month);
        add(out, day);
        add(out, prompt_number(w.year, language));
        add(out, S("space10"));
        add(out, time_of(w, language));
        return out;
    }
    // The years are known to be equal here, so month and day are enough to recognise today.
    if (w.month == n.month && w.day == n.day) {
        add(out, S("$a/bi_today.wav"));
        add(out, time_of(w, language));
        return out;
    }
    local_time y = get_localtime3(now_s - 86400, zone);
    if (y.year == w.year && y.month == w.month && y.day == w.day) {
        add(out, S("$a/bi_yesterday.wav"));
        add(out, time_of(w, language));
        return out;
    }
    add(out, month);
    add(out, day);
    add(out, S("space10"));
    add(out, time_of(w, language));
    return out;
}

// "3.25" becomes bi_3, the keypad's prompt for the point, then bi_20 and bi_5: the fraction is
// read as a whole number. Parts after a second point are ignored.
str prompt_decimal(const str& text, const str& language)
{
    std::list<str> parts = split_list(text, '.');
    // front() on an empty list is undefined, hence the check.
    str integer = parts.empty() ? str() : parts.front();
    if (parts.size() < 2)
        return prompt_number(to_int(integer), language);
    str fraction = *std::next(parts.begin());
    str out = prompt_number(to_int(integer), language);
    add(out, prompt_keypad_string_default(S(".")));
    add(out, prompt_number(to_int(fraction), language));
    return out;
}

str prompt_time_of_date(const str& date_text, const str& language)
{
    // Takes the fourth field of a date in the layout fill_local_time produces: "2024 05 17
    // 14:30:00 6" gives "14:30:00", of which prompt_time speaks hours and minutes.
    return prompt_time(field(date_text, 3, ' '), language);
}
