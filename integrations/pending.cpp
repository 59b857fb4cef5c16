// Stand-ins for external integrations that are not built yet; each keeps
// their callers working with the least behaviour.
#include "integrations/pending.h"

// No ActiveSync accounts yet.
void activesync_timer_sync(int) {}

// No property-management links yet.
void pms_connect_all() {}

// --- the mail address parser, until the e-mail side puts it into core/ ---

static bool address_valid(const str& address)
{
    // Split at runs of "@", leading ones ignored; each one ends at CR or LF.
    return !string_is_empty(field(address, 0, '@')) && !string_is_empty(field(address, 1, '@'));
}

bool parse_email_address(const str& text, str& name, str& address)
{
    name = empty_str;
    address = empty_str;
    str t = trim(text, blank_chars);
    int n = string_length(t);
    if (n == 0)
        return false;
    if (string_char_at(t, 0) == '"') {
        str quoted;
        for (int i = 1; i < n; i++) {
            int c = string_char_at(t, i);
            if (c == '\\' && i + 1 < n) {
                append_char(quoted, static_cast<uint8_t>(string_char_at(t, ++i)));
                continue;
            }
            if (c == '"') {
                str inner_name;
                if (!parse_email_address(substr_from(t, i + 1), inner_name, address))
                    return false;
                name = quoted;
                return true;
            }
            append_char(quoted, static_cast<uint8_t>(c));
        }
        return false;
    }
    int last = string_char_at(t, n - 1);
    if (last == '>' || last == ']') {
        int open = find_char(t, last == '>' ? '<' : '[');
        if (open >= 0) {
            str inner_name;
            if (!parse_email_address(substr(t, open + 1, n - open - 2), inner_name, address))
                return false;
            name = trim(str_left(t, open), blank_chars);
            return true;
        }
    }
    address = t;
    return address_valid(address);
}

str format_mail_address(const str& name, const str& address) { return name + str_from_cstr("<") + address + str_from_cstr(">"); }
