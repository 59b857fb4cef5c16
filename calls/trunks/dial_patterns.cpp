/*
 * Reads dial-plan patterns, matches numbers against them and builds the call's target from an
 * entry's replacement. simple_match works in two steps: simple_pattern_parse turns the pattern
 * into one token list per alternative, and simple_pattern_match walks the number through those
 * lists and hands back the matched text. That text then goes to simple_pattern_to_regex or
 * simple_trunk_destination, which both treat an empty one as no match. Both build short-form
 * replacements by plain copying and send others through the regular-expression engine, once
 * dial_entry_text_usable has accepted them.
 */
#include "calls/trunks/dial_patterns.h"

#include <vector>
#include "calls/control/call_log.h"
#include "calls/trunks/area_codes.h"
#include "core/format.h"
#include "runtime/log.h"

namespace {

// TOKEN_CHAR has to stay the zero value: simple_token starts with kind 0, and the parser leaves it
// so for plain characters.
enum token_kind : uint8_t {
    TOKEN_CHAR,  // a digit or the leading "+": that character
    TOKEN_ANY,   // "x": any one character
    TOKEN_REST,  // the final "*": all that is left, at least one character
    TOKEN_GROUP, // "[...]": one character of its digits and ranges, or a code
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The tokens of one alternative (trimmed, lower-case); false when a
// character is outside the simple language.
bool parse_alternative(const str& alt, std::vector<simple_token>& tokens)
{
    int n = string_length(alt);
    for (int k = 0; k < n; k++) {
        int c = string_char_at(alt, k);
        simple_token t;
        if (is_digit(c) || (c == '+' && k == 0)) {
            t.c = static_cast<uint8_t>(c);
        } else if (c == 'x') {
            t.kind = TOKEN_ANY;
        } else if (c == '*' && k == n - 1) {
            t.kind = TOKEN_REST;
        } else if (c == '[') {
            t.kind = TOKEN_GROUP;
            int i = k + 1;
            for (; i < n && string_char_at(alt, i) != ']'; i++) {
                int d = string_char_at(alt, i);
                if (is_digit(d)) {
                    // "2-4" is stored as the pair 2,4 and a lone "7" as 7,7, so in_ranges needs
                    // one kind of test only. A "-" is accepted only between two digits; anywhere
                    // else in the brackets it makes the pattern a regular expression.
                    int high = d;
                    if (i + 2 < n && string_char_at(alt, i + 1) == '-' &&
                        is_digit(string_char_at(alt, i + 2))) {
                        high = string_char_at(alt, i + 2);
                        i += 2;
                    }
                    append_char(t.ranges, static_cast<uint8_t>(d));
                    append_char(t.ranges, static_cast<uint8_t>(high));
                } else if (d >= 'a' && d <= 'z') {
                    // Letters add up to one name wherever they stand in the brackets. Digits
                    // beside them are stored but not looked at when matching, so "[1de]" behaves
                    // like "[de]".
                    append_char(t.name, static_cast<uint8_t>(d));
                } else {
                    return false;
                }
            }
            if (i >= n)
                return false;
            if (!string_is_empty(t.name) && !area_code_group_exists(t.name))
                return false;
            // Leaves k on the "]", which the outer loop's own step then passes.
            k = i;
        } else {
            return false;
        }
        tokens.push_back(t);
    }
    return true;
}

bool in_ranges(const str& ranges, int c)
{
    for (int i = 0; i + 1 < string_length(ranges); i += 2)
        if (c >= string_char_at(ranges, i) && c <= string_char_at(ranges, i + 1))
            return true;
    return false;
}

// Whether the number matches the tokens; star receives what "*" took.
bool match_alternative(const std::vector<simple_token>& tokens, const str& number, str& star,
                       bool& star_taken)
{
    int n = string_length(number);
    int pos = 0;
    size_t ti = 0;
    // Stops as soon as either side runs out. For "9*" and the number 9 the first token uses up the
    // number, so TOKEN_REST is not reached and the final check fails on the token left over; this
    // is why "*" needs at least one character.
    for (; ti < tokens.size() && pos < n; ti++) {
        const simple_token& t = tokens[ti];
        int c = string_char_at(number, pos);
        switch (t.kind) {
        case TOKEN_CHAR:
            if (c != t.c)
                return false;
            pos++;
            break;
        case TOKEN_ANY:
            pos++;
            break;
        case TOKEN_REST:
            // The parser accepts this token only at the end, so taking it completes the match. An
            // alternative that fails therefore never changes star, and simple_pattern_match can
            // carry it from one alternative to the next.
            star = substr_from(number, pos);
            star_taken = true;
            pos = n;
            break;
        case TOKEN_GROUP:
            if (!string_is_empty(t.name)) {
                int length = string_length(t.name);
                // The length is tested before the cut, so a number with too few characters left
                // fails here. Only one length is tried: the name "mob" takes 151 from 1512345 and
                // leaves 2345.
                if (n - pos < length || !area_code_in_group(t.name, substr(number, pos, length)))
                    return false;
                pos += length;
            } else {
                if (!in_ranges(t.ranges, c))
                    return false;
                pos++;
            }
            break;
        }
    }
    return ti == tokens.size() && pos == n;
}

void log_match(int domain, const char* format, const str& number, const str& pattern)
{
    if (!call_log_wanted(LOG_TRUNK, 9, domain))
        return;
    str line;
    str_format2(line, format, format_arg_string(number), format_arg_string(pattern));
    call_log(LOG_TRUNK, 9, domain, line, empty_str);
}

// Digits with an optional "+" in front and "*" at the end; out of the
// three parts.
bool short_form(const str& text, bool& plus, str& digits, bool& star)
{
    // An empty text, "+" and "*" all pass with empty digits, so callers must handle an empty
    // replacement themselves. plus and star are written even when the result is false, digits only
    // when it is true.
    int n = string_length(text);
    int begin = 0, end = n;
    plus = n > 0 && string_char_at(text, 0) == '+';
    if (plus)
        begin = 1;
    // The end > begin test keeps an empty text from being read at index -1.
    star = end > begin && string_char_at(text, end - 1) == '*';
    if (star)
        end--;
    for (int i = begin; i < end; i++)
        if (!is_digit(string_char_at(text, i)))
            return false;
    digits = substr(text, begin, end - begin);
    return true;
}

// A short-form replacement with its "*" standing for the matched text.
bool expand_short_form(const str& replacement, const str& matched, str& out)
{
    bool plus, star;
    str digits;
    if (!short_form(replacement, plus, digits, star))
        return false;
    out = plus ? str_from_cstr("+") + digits : digits;
    if (star)
        append(out, matched);
    return true;
}

str phone_uri(const str& user, const str& host)
{
    str uri;
    str_format2(uri, "sip:%s@%s;user=phone", format_arg_string(user), format_arg_string(host));
    return uri;
}

// The replacement applied to the whole matched text; refused when it would
// end the expression early.
str apply_to_matched(const str& matched, const str& replacement, const char* flags,
                     const regex_escape_table& variables)
{
    if (!dial_entry_text_usable(0, replacement))
        return str();
    // The group makes the whole matched text available as \1, and flags brings the closing "!"
    // with it: 25 with the replacement 4\1 runs as "!(.*)!4\1!" and gives 425.
    str expression = str_from_cstr("!(.*)!");
    append(expression, replacement);
    append_cstr(expression, flags);
    return regex_substitute_impl(matched, expression, variables);
}

} // namespace

bool simple_pattern_parse(const str& pattern, simple_pattern& parsed)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    parsed.simple = false;
    parsed.alternatives.clear();
    str trimmed = trim(pattern, blanks);
    int n = string_length(trimmed);
    int begin = 0;
    // Going on to i == n treats the end of the text as one more "|", so the last alternative is
    // stored too. An empty pattern makes a single pass, adds nothing and comes out simple.
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(trimmed, i) != '|')
            continue;
        str alt = to_lower(trim(substr(trimmed, begin, i - begin), blanks));
        begin = i + 1;
        if (string_is_empty(alt))
            continue;
        std::vector<simple_token> tokens;
        if (!parse_alternative(alt, tokens)) {
            parsed.alternatives.clear();
            return false;
        }
        parsed.alternatives.push_back(tokens);
    }
    parsed.simple = true;
    return true;
}

void simple_pattern_match(int domain, const simple_pattern& parsed, const str& pattern,
                          const str& number, str& matched)
{
    str star;
    // Both outlive a single alternative: once a star text is taken, later matches report it again.
    // For 912, "91x|9*" first gives 912 and then overwrites it with 12, while "9*|91x" gives 12
    // both times.
    bool star_taken = false;
    for (const auto& tokens : parsed.alternatives) {
        if (!match_alternative(tokens, number, star, star_taken))
            continue;
        if (star_taken) {
            matched = star;
            log_match(domain, "Dialplan: Simple match begin of %s to %s", number, pattern);
        } else {
            matched = number;
            log_match(domain, "Dialplan: Simple match %s to %s", number, pattern);
        }
    }
}

void simple_match(int domain, const str& pattern, const str& number, bool& is_simple,
                  str& matched)
{
    simple_pattern parsed;
    is_simple = simple_pattern_parse(pattern, parsed);
    if (is_simple)
        simple_pattern_match(domain, parsed, pattern, number, matched);
}

str simple_pattern_to_regex(const str& matched, const str& replacement,
                            const regex_escape_table& variables)
{
    if (string_is_empty(matched) || string_is_empty(replacement))
        return str();
    str target;
    if (expand_short_form(replacement, matched, target))
        return target;
    // Short forms have already returned, so replacement_to_regex passes the text on unchanged and
    // no "sip:" is put in front of it.
    return apply_to_matched(matched, replacement_to_regex(replacement), "!", variables);
}

str replacement_to_regex(const str& replacement)
{
    // An empty text must be caught here: short_form would accept it without digits or star, and
    // the result would be "sip:@\r;user=phone", a URI with no user.
    if (string_is_empty(replacement) || equals_cstr(replacement, "*"))
        return str_from_cstr("sip:\\1@\\r;user=phone");
    bool plus, star;
    str digits;
    if (!short_form(replacement, plus, digits, star))
        return replacement;
    // "\+" inserts the plus sign itself.
    str out = str_from_cstr(plus ? "sip:\\+" : "sip:");
    append(out, digits);
    if (star)
        append_cstr(out, "\\1");
    append_cstr(out, "@\\r;user=phone");
    return out;
}

str simple_trunk_destination(const str& replacement, const str& matched, const str& host,
                             const regex_escape_table& variables)
{
    if (string_is_empty(matched))
        return str();
    // Has to come before expand_short_form, which turns an empty replacement into an empty user
    // instead of the matched text.
    if (string_is_empty(replacement))
        return phone_uri(matched, host);
    str user;
    if (expand_short_form(replacement, matched, user))
        return phone_uri(user, host);
    return apply_to_matched(matched, replacement, "!i", variables);
}

bool dial_entry_text_usable(int domain, const str& text)
{
    if (!contains_char(text, '!'))
        return true;
    if (call_log_wanted(LOG_TRUNK, 5, domain)) {
        str line;
        str_format1(line, "Dialplan: %s holds \"!\", the entry is skipped", format_arg_string(text));
        call_log(LOG_TRUNK, 5, domain, line, empty_str);
    }
    return false;
}
