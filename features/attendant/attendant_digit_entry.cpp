// What the caller's keys mean: a typed number against the name trigger,
// the menu inputs, the black and white lists, the mailbox prefix and the
// completion rule; and dial by name over the extensions' first and display
// names on the telephone keypad.
//
// Classifier results: "n" name search, "c" complete (target set, 0 for
// none), "s" several names (name_matches set), "m" mailbox prefix, "r"
// dial target_name, "l" language switched; "" wait for more keys.
#include "features/attendant/attendant_digits.h"

#include <set>
#include "calls/control/call_objects.h"
#include "calls/control/call_log.h"
#include "calls/trunks/dial_patterns.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/regex.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "runtime/log.h"
#include "store/table_search.h"

namespace {

// An attendant row of 0 makes each setting read as empty, which the callers treat as not
// configured, so they need no check of their own.
str column_of(const attendant_leg& r, const table_column& column)
{
    return r.attendant_row != 0 ? get(attendants, r.attendant_row, column) : str();
}

// An empty prefix fits any text, while an empty text fits only an empty prefix; an unset name
// trigger therefore never counts as one the typed number could grow into.
bool begins_with(const str& text, const str& prefix)
{
    int n = string_length(prefix);
    return string_length(text) >= n && equals(str_left(text, n), prefix);
}

// The blank-separated words of a list, empty words dropped.
std::set<str> word_set(const str& list)
{
    std::set<str> out;
    for (const str& word : split(list, ' '))
        if (!string_is_empty(word))
            out.insert(word);
    return out;
}

// The three tables run in parallel: index n must name the same menu key in inputs, prompts and
// codes, because match_menu reads all three with one n.
const table_column* const inputs[] = {
    &attendants_input_0, &attendants_input_1, &attendants_input_2, &attendants_input_3,
    &attendants_input_4, &attendants_input_5, &attendants_input_6, &attendants_input_7,
    &attendants_input_8, &attendants_input_9,
};
const table_column* const prompts[] = {
    &attendants_prompt_0, &attendants_prompt_1, &attendants_prompt_2, &attendants_prompt_3,
    &attendants_prompt_4, &attendants_prompt_5, &attendants_prompt_6, &attendants_prompt_7,
    &attendants_prompt_8, &attendants_prompt_9,
};
const table_column* const codes[] = {
    &attendants_code_0, &attendants_code_1, &attendants_code_2, &attendants_code_3,
    &attendants_code_4, &attendants_code_5, &attendants_code_6, &attendants_code_7,
    &attendants_code_8, &attendants_code_9,
};

// The menu keys 0 to 9 in order; the first that fires gives the result.
bool match_menu(attendant_leg& r, char key, bool& prefix, str& result)
{
    // Keys that do not fire may still set prefix on the way, so after a full pass it tells whether
    // some input could yet be completed.
    for (int n = 0; n < 10; n++)
        if (attendant_match_menu_input(r, *inputs[n], *prompts[n], *codes[n], key, prefix, result))
            return true;
    return false;
}

bool has_pattern_character(const str& input, bool star_is_pattern)
{
    for (int i = 0; i < string_length(input); i++) {
        int c = string_char_at(input, i);
        if (c == 'x' || c == 'X' || c == '|' || c == '[' || c == ']' || (c == '*' && star_is_pattern))
            return true;
    }
    return false;
}

// Some alias of the domain begins with the text.
bool alias_begins_with(int domain, const str& text)
{
    return find_row_with_prefix(user_alias, user_alias_domain.name, str_from_int(domain),
                                user_alias_name.name, text) != 0;
}

} // namespace

bool attendant_number_allowed(const attendant_leg& r, const str& number)
{
    // Whole words are compared, so "103" in the list refuses 103 but not 1030. A number that
    // passes here must still be in the limited list when there is one.
    if (!equals_cstr(column_of(r, attendants_excldirect), "true") &&
        word_set(column_of(r, attendants_excluded)).count(number) != 0)
        return false;
    str limited = column_of(r, attendants_limited);
    if (!string_is_empty(limited))
        return word_set(limited).count(number) != 0;
    return true;
}

bool attendant_match_menu_input(attendant_leg& r, const table_column& input_column,
                                const table_column& prompt_column, const table_column& code_column,
                                char key, bool& prefix, str& result)
{
    str input = column_of(r, input_column);
    if (string_is_empty(input))
        return false;
    str code = column_of(r, code_column);
    // An exact match fires only with a code or with the language prompt. With neither, an input
    // free of pattern characters reaches the last test, which sets prefix because the two texts
    // are equal.
    if (equals(input, r.target_name)) {
        if (!string_is_empty(code)) {
            r.target_name = normalize_phone_number(r.domain, code);
            result = S(ATTENDANT_INPUT_REDIRECT);
            return true;
        }
        if (equals_cstr(column_of(r, prompt_column), ATTENDANT_LANG)) {
            // Whatever is not the second language switches to the second, so with "en" and "de"
            // both "fr" and an empty value become "de", and only "de" goes back to "en".
            str second = column_of(r, attendants_second_lang);
            str now = get(cobjs, r.call, cobjs_lang);
            set(cobjs, r.call, cobjs_lang,
                equals(now, second) ? column_of(r, attendants_first_lang) : second, false, false);
            // The key has done its work; left in place it would become the first digit of the next
            // number.
            str_clear(r.target_name);
            result = S(ATTENDANT_INPUT_LANGUAGE);
            return true;
        }
    }
    // With the special key setting at "false" a "*" is an ordinary key, and an input such as "*5"
    // is compared literally instead of as a pattern.
    bool star_is_pattern = !equals_cstr(column_of(r, attendants_special_key), "false");
    if (has_pattern_character(input, star_is_pattern)) {
        bool simple = false;
        str matched;
        simple_match(r.domain, input, r.target_name, simple, matched);
        if (simple && !string_is_empty(matched)) {
            // Without a code the matched number itself is dialled, as an
            // empty replacement means everywhere else in the dial plans.
            regex_escape_table none;
            // The input "6xx" with code "+4930*" turns a typed 612 into +4930612: the "*" of the
            // code takes the matched number.
            str target = simple_pattern_to_regex(matched, string_is_empty(code) ? S("*") : code, none);
            r.target_name = normalize_phone_number(r.domain, target);
            result = S(ATTENDANT_INPUT_REDIRECT);
            return true;
        }
    }
    // The "#" arrives in key and is not part of target_name, so it is appended for the comparison:
    // with input "5#" and code 200, 5 followed by "#" dials 200.
    if (key == '#' && !string_is_empty(code) && equals(input, r.target_name + S("#"))) {
        r.target_name = code;
        result = S(ATTENDANT_INPUT_REDIRECT);
        return true;
    }
    if (begins_with(input, r.target_name))
        prefix = true;
    return false;
}

str attendant_classify_digits(attendant_leg& r, char key)
{
    // Cleared on each call, so that a complete number without an account reports 0 and not the
    // account found at an earlier key.
    r.target = 0;
    // This must come before the trigger test: an unset trigger equals an empty number and would
    // start the name search.
    if (string_is_empty(r.target_name))
        return str();
    str trigger = column_of(r, attendants_name_trigger);
    if (equals(trigger, r.target_name))
        return S(ATTENDANT_INPUT_NAME);
    // The trigger seeds prefix and the menu keys add to it. A menu key that fires returns before
    // the lists below are read, so they do not restrict its code here.
    bool prefix = begins_with(trigger, r.target_name);
    str result;
    if (match_menu(r, key, prefix, result))
        return result;

    // The lists see the whole typed number, mailbox prefix included. A refusal does not end the
    // entry; it only skips the account lookups, and the completion rule still runs.
    bool allowed = attendant_number_allowed(r, r.target_name);
    str mb_prefix = get(domains, r.domain, domains_mb_prefix);
    // The mailbox prefix counts only while the attendant has no action set. With prefix "8", 8101
    // leaves "101" in rest.
    bool prefix_case = string_is_empty(column_of(r, attendants_action)) &&
                       !string_is_empty(mb_prefix) && begins_with(r.target_name, mb_prefix);
    str rest = prefix_case ? substr_from(r.target_name, string_length(mb_prefix)) : str();
    if (allowed && prefix_case) {
        if (!string_is_empty(get(domains, r.domain, domains_voicemail))) {
            if (call_log_wanted(LOG_APP, 7, r.domain))
                call_log(LOG_APP, 7, r.domain,
                         S("Mailbox prefix ignored because external voicemail in use"), str());
        } else {
            // Anything but an extension after the prefix is no mailbox, and the number goes on to
            // the completion rule, where a later lookup replaces the target.
            r.target = find_account(r.domain, rest);
            if (is_extension(r.target))
                return S(ATTENDANT_INPUT_MAILBOX);
        }
    }

    str completion = column_of(r, attendants_completion);
    if (is_number(completion)) {
        // The configured length excludes the mailbox prefix: completion 3 with prefix "8" waits
        // for 3 + 1 = 4 keys, so 810 is not taken as a finished number.
        int wanted = to_int(completion) + (prefix_case ? string_length(mb_prefix) : 0);
        if (string_length(r.target_name) != wanted)
            return str();
        if (allowed)
            r.target = find_account(r.domain, r.target_name);
        // At the right length a longer menu input still holds the result back: with completion 3
        // and input "1005", 100 returns empty so that the 5 can follow.
        return prefix ? str() : S(ATTENDANT_INPUT_CODE);
    }
    if (equals_cstr(completion, ATTENDANT_POUND)) {
        if (key != '#')
            return str();
        // A refused or unknown number keeps target 0 and is still complete, since "#" states that
        // the caller has finished; prefix plays no part here.
        if (allowed)
            r.target = find_account(r.domain, r.target_name);
        return S(ATTENDANT_INPUT_CODE);
    }
    // Without a completion rule an existing account ends the entry at once, even if longer numbers
    // begin with it: where 10 is an account, 103 cannot be typed.
    if (allowed) {
        r.target = find_account(r.domain, r.target_name);
        if (r.target != 0)
            return S(ATTENDANT_INPUT_CODE);
    }
    // The part after the mailbox prefix may still grow: 810 leaves "10", and an alias 101 keeps
    // the entry open.
    if (prefix_case && alias_begins_with(r.domain, rest))
        return str();
    // No input, trigger or alias can match further, so the entry ends with target 0 instead of
    // waiting for keys that cannot help.
    if (!prefix && !alias_begins_with(r.domain, r.target_name))
        return S(ATTENDANT_INPUT_CODE);
    return str();
}

str attendant_keypad_digits(const str& word)
{
    // ITU-T E.161 letter groups; the byte is taken unsigned, so every byte
    // of a UTF-8 letter falls through to "1".
    static const char* const groups[] = { "abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz" };
    str out;
    for (int i = 0; i < string_length(word); i++) {
        unsigned c = static_cast<unsigned>(string_char_at(word, i)) & 0xffu;
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        // The default covers the key "1" itself as well as punctuation, so "O'Neil" gives 616345
        // and the result has as many digits as the word has bytes.
        char digit = '1';
        if (c == '0' || (c >= '2' && c <= '9')) {
            digit = static_cast<char>(c);
        } else {
            for (int g = 0; g < 8; g++)
                for (const char* p = groups[g]; *p != 0; p++)
                    if (static_cast<unsigned>(*p) == c)
                        digit = static_cast<char>('2' + g);
        }
        append_char(out, static_cast<uint8_t>(digit));
    }
    return out;
}

// Matches are added to result without clearing it. Row 0 means no lists, so all visible extensions
// are offered. Unlike the check for typed numbers, "excldirect" is not read: an excluded extension
// stays out of the name search regardless.
void attendant_find_names(int attendant_row, int domain, std::map<int, str>& result, const str& keys)
{
    str excluded_list, limited_list;
    if (attendant_row != 0) {
        excluded_list = get(attendants, attendant_row, attendants_excluded);
        limited_list = get(attendants, attendant_row, attendants_limited);
    }
    std::set<str> excluded = word_set(excluded_list);
    std::set<str> limited = word_set(limited_list);
    int n = string_length(keys);
    for (int account : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name,
                                             S("extensions"))) {
        if (equals_cstr(get(users, account, users_visible), "false"))
            continue;
        int row = to_int(get(users, account, users_id));
        str both;
        str_format2(both, "%s %s", format_arg_string(get(extensions, row, extensions_first_name)),
                    format_arg_string(get(extensions, row, extensions_display_name)));
        // Either name may be empty, which leaves a blank at one end of the joined text.
        both = trim(both, S(" \t\r\n"));
        str name = account_name(account);
        bool offered = excluded.count(name) == 0 && (limited.empty() || limited.count(name) != 0);
        for (const str& word : split(both, ' ')) {
            str digits = attendant_keypad_digits(word);
            // The keys must match the start of a word, not its middle: 266 finds "Annex" (26639),
            // 39 does not. Empty keys would match every word.
            if (string_length(digits) < n || !equals(str_left(digits, n), keys))
                continue;
            // A later matching word replaces an earlier one: "Anne" with display name "Annex"
            // under 266 keeps 26639. The classifier compares these digits between accounts.
            if (offered)
                result[account] = digits;
        }
    }
}

void attendant_store_name_matches(str& out, const std::map<int, str>& result)
{
    // Choices left from an earlier search are dropped, also when the new result is empty.
    str_clear(out);
    for (const auto& [account, digits] : result) {
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, str_from_int(account));
    }
}

str attendant_classify_name_digits(attendant_leg& r, char key)
{
    if (equals_nocase_cstr(column_of(r, attendants_name_trigger), ATTENDANT_START)) {
        str kept = r.target_name;
        // match_menu reads target_name, so the name keys stand in for it during the call. If a
        // menu key fires, its new target_name stays; otherwise the kept value returns. The prefix
        // outcome is not used, so a longer menu input does not delay the name search.
        r.target_name = r.digits;
        bool prefix = false;
        str result;
        if (match_menu(r, key, prefix, result))
            return result;
        r.target_name = kept;
    }
    if (string_length(r.digits) < to_int(column_of(r, attendants_min_digits)))
        return str();
    std::map<int, str> found;
    attendant_find_names(r.attendant_row, r.domain, found, r.digits);
    // Further keys can only narrow the matches, so no match now is final.
    if (found.empty()) {
        r.target = 0;
        return S(ATTENDANT_INPUT_CODE);
    }
    if (found.size() == 1 && !equals_cstr(column_of(r, attendants_name_confirm), "true")) {
        r.target = found.begin()->first;
        return S(ATTENDANT_INPUT_CODE);
    }
    // Several names are offered only when more keys cannot separate them: Anne and Cone are both
    // 2663, whereas Bob (262) and Anne under 26 wait for another key. A single match that needs
    // confirming passes the loop and is stored as a list of one.
    const str& first = found.begin()->second;
    for (const auto& [account, digits] : found)
        if (!equals(digits, first))
            return str();
    attendant_store_name_matches(r.name_matches, found);
    return S(ATTENDANT_INPUT_SPECIAL);
}
