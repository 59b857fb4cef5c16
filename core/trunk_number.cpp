/*
 * Moves phone numbers between dialled digits and the "+" form, with rules picked by comparing the
 * country code as text. In both directions the first country block that matches decides the
 * result, and what no block claims falls to a general rule built on the prefixes "00" and "0". The
 * formatter for trunks strips punctuation first, applies the rules of a named format, and hands
 * the bare digits to the country rules for any other name. No failure is signalled: a number that
 * cannot be converted comes back as it was, so a caller has to compare to find out.
 */
#include "core/trunk_number.h"

#include "core/format.h"
#include "runtime/log.h"

namespace {

// An empty text counts as not numeric, which is how an empty country code stops both country
// conversions at their first check.
bool all_digits(const str& s)
{
    int n = string_length(s);
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++) {
        int c = string_char_at(s, i);
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool begins(const str& s, const char* prefix)
{
    str p = str_from_cstr(prefix);
    return string_length(s) >= string_length(p) && equals(str_left(s, string_length(p)), p);
}

str after(const str& s, int n) { return substr_from(s, n); }

// The defaulted parts are empty and add nothing, so one helper joins two to four pieces: "+",
// "49", "30", "1234567" give "+49301234567".
str join(const char* a, const str& b, const str& c = str(), const str& d = str())
{
    str out = str_from_cstr(a);
    append(out, b);
    append(out, c);
    append(out, d);
    return out;
}

str drop_one_zero(const str& s) { return begins(s, "0") ? after(s, 1) : s; }

void cannot_convert(const str& number, const str& country_code)
{
    // Leaves before any text is built, so a failed conversion costs no formatting while level 7 is
    // off.
    if (!log_enabled(LOG_GENERAL, 7))
        return;
    str line;
    if (equals_cstr(country_code, "1"))
        str_format1(line, "Cannot convert number %s into global format (country code 1)",
                    format_arg_string(number));
    else
        str_format2(line, "Cannot convert number %s into global format (country code %s)",
                    format_arg_string(number), format_arg_string(country_code));
    log_add_message_global(LOG_GENERAL, 7, 0, line, empty_str);
}

} // namespace

str to_global_number(const str& cc, const str& ac, const str& number)
{
    int n = string_length(number);
    // Past this check the number is at least six plain digits, so cutting off the longest prefix,
    // "0011", still leaves two.
    if (begins(number, "+") || n < 6 || !all_digits(number) || !all_digits(cc))
        return number;
    bool area = !string_is_empty(ac) && !equals_cstr(ac, "-");
    if (equals_cstr(cc, "1")) {
        // Six digits such as "011234" do not count as international; they match none of the
        // lengths below either and come back unchanged.
        if (begins(number, "011") && n > 6)
            return join("+", after(number, 3));
        if (n == 11 && begins(number, "1"))
            return join("+", number);
        if (n == 10)
            return join("+1", number);
        if (n == 7 && string_length(ac) == 3)
            return join("+1", ac, number);
        cannot_convert(number, cc);
        return number;
    }
    if (equals_cstr(cc, "41")) {
        // "00" has to be tried before "0", or "0044..." would lose one zero and become
        // "+41044...".
        if (begins(number, "00"))
            return join("+", after(number, 2));
        if (begins(number, "0"))
            return join("+41", after(number, 1));
        // Keeping the last nine digits drops a country code dialled without "+": "41441234567"
        // becomes "441234567", then "+41441234567".
        if (n >= 9)
            return join("+41", str_right(number, 9));
        return number;
    }
    if (equals_cstr(cc, "61") || equals_cstr(cc, "81")) {
        bool au = equals_cstr(cc, "61");
        // Both international prefixes begin with "0", so they are tested before the trunk zero.
        const char* intl = au ? "0011" : "010";
        if (begins(number, intl))
            return join("+", after(number, au ? 4 : 3));
        if (begins(number, "0"))
            return join(au ? "+61" : "+81", after(number, 1));
        if (area)
            return join(au ? "+61" : "+81", ac, number);
        return number;
    }
    if (equals_cstr(cc, "34") || equals_cstr(cc, "39")) {
        if (begins(number, "00"))
            return join("+", after(number, 2));
        // The leading zero stays in the global form: "0612345678" under "39" becomes
        // "+390612345678".
        return join("+", cc, number);
    }
    if (begins(number, "00"))
        return join("+", after(number, 2));
    if (begins(number, "0"))
        return join("+", cc, after(number, 1));
    if (equals_cstr(ac, "-"))
        return join("+", cc, number);
    // The area code may be given with or without its trunk zero; "030" and "30" lead to the same
    // number.
    if (!string_is_empty(ac))
        return join("+", cc, drop_one_zero(ac), number);
    cannot_convert(number, cc);
    return number;
}

str from_global_number(const str& cc, const str& ac, const str& number)
{
    if (!all_digits(cc))
        return number;
    str digits = after(number, 1);
    int n = string_length(number);
    if (equals_cstr(cc, "1")) {
        // The length includes the "+", so 12 means ten digits after "+1"; a longer number is
        // dialled as international with "011".
        if (n == 12 && begins(number, "+1"))
            return after(number, 2);
        return join("011", digits);
    }
    if (equals_cstr(cc, "61"))
        return begins(number, "+61") ? join("0", after(number, 3)) : join("0011", digits);
    if (equals_cstr(cc, "81"))
        return begins(number, "+81") ? join("0", after(number, 3)) : join("010", digits);
    if (equals_cstr(cc, "34")) {
        if (begins(number, "+34"))
            return after(number, 3);
        return begins(number, "+") ? join("00", digits) : number;
    }
    // Italian numbers keep their leading "0", and Danish ones have no trunk
    // prefix: the national number is everything after the country code.
    if (equals_cstr(cc, "39") || equals_cstr(cc, "45"))
        return equals(str_left(digits, 2), cc) ? after(digits, 2) : join("00", digits);
    if (!equals(str_left(digits, string_length(cc)), cc))
        return join("00", digits);
    // A zero left behind the country code goes too: "+490301234567" gives "301234567", and the own
    // area "30" then comes off, leaving "1234567".
    str national = drop_one_zero(after(digits, string_length(cc)));
    str area = drop_one_zero(ac);
    // A number that is nothing but the own area code stays national: an
    // empty number would dial nothing.
    if (!string_is_empty(area) && string_length(national) > string_length(area) &&
        equals(str_left(national, string_length(area)), area))
        return after(national, string_length(area));
    if (equals_cstr(ac, "-"))
        return national;
    return join("0", national);
}

str format_number_for_trunk(const str& number, const str& format, const str& cc, const str& ac)
{
    if (begins(number, "+"))
        return number;
    // Digits are gathered apart from number, so that every way out without a conversion can return
    // the caller's punctuation intact.
    str d;
    int n = string_length(number);
    for (int i = 0; i < n; i++) {
        int c = string_char_at(number, i);
        if (c == '.' || c == '-' || c == ' ' || c == '(' || c == ')')
            continue;
        if (c < '0' || c > '9')
            return number;
        append_char(d, static_cast<char>(c));
    }
    int digits = string_length(d);
    if (digits <= 5)
        return number;
    if (equals_cstr(format, "nanpa") || equals_cstr(format, "nanpa2")) {
        if (begins(d, "011"))
            return join("+", after(d, 3));
        // Ten digits are kept whole, while eleven lose the first one: "12125551234" becomes
        // "2125551234" before "+1" is added.
        if (digits == 10 || digits == 11)
            return join("+1", str_right(d, 10));
        if (digits == 7 && string_length(ac) == 3)
            return join("+1", ac, d);
        return number;
    }
    if (equals_cstr(format, "aus")) {
        if (begins(d, "0011"))
            return join("+", after(d, 4));
        if (begins(d, "0"))
            return join("+61", after(d, 1));
        return number;
    }
    if (equals_cstr(format, "row") || equals_cstr(format, "row2")) {
        // An international number needs no country code, so this test comes before the check for
        // an empty one.
        if (begins(d, "00"))
            return join("+", after(d, 2));
        if (string_is_empty(cc))
            return number;
        if (begins(d, "0"))
            return join("+", cc, after(d, 1));
        if (equals_cstr(ac, "-"))
            return join("+", cc, d);
        if (!string_is_empty(ac))
            return join("+", cc, ac, d);
        return number;
    }
    if (equals_cstr(format, "noplus")) {
        // "0011" must precede "00", which would match it too and leave "11" in front of the
        // country code.
        for (const char* p : { "0011", "011", "00" })
            if (begins(d, p))
                return join("+", after(d, static_cast<int>(__builtin_strlen(p))));
        if (begins(d, "0") && !string_is_empty(cc))
            return join("+", cc, after(d, 1));
        return join("+", d);
    }
    if (equals_cstr(format, "no0")) {
        if (begins(d, "00"))
            return join("+", after(d, 2));
        return join("+", cc, d);
    }
    // The domain's codes are call control's: without a country code the
    // number stays as it came.
    if (string_is_empty(cc))
        return number;
    str global = to_global_number(cc, ac, d);
    // Getting the bare digits back means no rule fitted, and the original is returned rather than
    // its stripped copy.
    return equals(global, d) ? number : global;
}
