// Mail address parsing and the canonical address form.
#include "core/mail_address.h"

namespace {

// Nested brackets and quotes deeper than this are no address anybody
// writes; the cap keeps a hostile text from recursing without bound.
constexpr int MAX_NESTING = 16;

// Blanks, control bytes and non-ASCII fail, and so do the brackets, which would end the address
// early in format_mail_address.
bool address_bytes_allowed(const str& address)
{
    const char* p = str_peek(address);
    int n = string_length(address);
    for (int i = 0; i < n; i++) {
        uint8_t c = static_cast<uint8_t>(p[i]);
        if (c < 0x21 || c > 0x7E || c == '<' || c == '>' || c == ',')
            return false;
    }
    return true;
}

// Each call peels off one layer, a leading quoted name or closing brackets, and parses the rest.
// The innermost call sets the address, and the outermost name wins.
bool parse_nested(const str& input, str& display, str& address, int depth)
{
    str_clear(display);
    str_clear(address);
    if (depth > MAX_NESTING)
        return false;
    str text = trim(input, blank_chars);
    int n = string_length(text);
    // A line end inside would reach a header or a command line.
    if (n == 0 || find_char(text, '\r') >= 0 || find_char(text, '\n') >= 0)
        return false;
    if (string_char_at(text, 0) == '"') {
        str name;
        for (int i = 1; i < n; i++) {
            int c = string_char_at(text, i);
            // A backslash takes the next byte as it is, so an escaped quote does not end the name.
            if (c == '\\' && i + 1 < n) {
                append_char(name, static_cast<uint8_t>(string_char_at(text, ++i)));
                continue;
            }
            if (c == '"') {
                str inner_display;
                if (!parse_nested(substr_from(text, i + 1), inner_display, address, depth + 1))
                    return false;
                display = name;
                return true;
            }
            append_char(name, static_cast<uint8_t>(c));
        }
        return false;
    }
    int last = string_char_at(text, n - 1);
    if (last == '>' || last == ']') {
        int open = find_char(text, last == '>' ? '<' : '[');
        if (open >= 0) {
            str inner_display;
            // For "Al <a@x>" n is 8 and open is 3, so the length is 3 and "a@x" remains.
            if (!parse_nested(substr(text, open + 1, n - 1 - open - 1), inner_display, address,
                              depth + 1))
                return false;
            display = trim(str_left(text, open), blank_chars);
            return true;
        }
    }
    // Both sides of the '@' need text, so "a@" and "@b" fail.
    if (string_is_empty(field(text, 0, '@')) || string_is_empty(field(text, 1, '@')) ||
        !address_bytes_allowed(text))
        return false;
    address = text;
    return true;
}

} // namespace

bool parse_email_address(const str& text, str& display, str& address)
{
    bool ok = parse_nested(text, display, address, 0);
    if (!ok) {
        str_clear(display);
        str_clear(address);
    }
    return ok;
}

str format_mail_address(const str& display, const str& address)
{
    str out = display;
    append_char(out, '<');
    append(out, address);
    append_char(out, '>');
    return out;
}

// A text that does not parse gives an empty result. Otherwise quotes and blanks around the name
// go: "\"Bob\" <b@x>" becomes "Bob<b@x>".
str normalize_email_address(const str& text)
{
    str display, address;
    if (!parse_email_address(text, display, address))
        return str();
    return format_mail_address(display, address);
}

// Much weaker than parse_email_address: an '@' behind at least one byte is enough, so "a@" passes
// here.
bool is_email_address(const str& text)
{
    return find_char(text, '@') > 0;
}
