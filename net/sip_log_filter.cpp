// Life of the SIP log filter.
#include "net/sip_log_filter.h"

void sip_log_filter_copy(sip_log_filter& dst, const sip_log_filter& src)
{
    if (&dst == &src)
        return;
    dst.regs = src.regs;
    dst.subnot = src.subnot;
    dst.dialog = src.dialog;
    dst.other = src.other;
    dst.watchlist = src.watchlist;
}

void sip_log_filter_destroy(sip_log_filter& f)
{
    // Swapping with an empty temporary frees the entries at once. The flags are left as they are.
    std::set<str>().swap(f.watchlist);
}

#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/lists.h"

str ip_address_literal(const str& word)
{
    int n = string_length(word);
    str text = word;
    // More than two characters are needed, so "[]" keeps its brackets and fails the tests below.
    if (n > 2 && string_char_at(word, 0) == '[' && string_char_at(word, n - 1) == ']')
        text = substr(word, 1, n - 2);
    if (is_dotted_quad(text))
        return parse_ip_address(text);
    // A word of hex digits alone, such as "beef", would pass the character check, so a colon is
    // demanded first.
    if (find_char(text, ':') < 0)
        return str();
    // Other characters rule the word out, so a zone suffix as in "fe80::1%eth0" gives empty.
    for (int i = 0; i < string_length(text); i++) {
        int c = string_char_at(text, i);
        if (c != ':' && hex_digit_value(c) < 0)
            return str();
    }
    str raw = parse_ip_address(text);
    return string_length(raw) == 16 ? raw : str();
}

void sip_log_filter_init(sip_log_filter& f)
{
    f.regs = f.subnot = f.dialog = f.other = 0;
    std::set<str>().swap(f.watchlist);
}

void sip_log_filter_parse(sip_log_filter& f, const str& text)
{
    // Clears first, so that a name missing from the new text doesn't keep its old value.
    sip_log_filter_init(f);
    for (const str& item : split(text, ' ')) {
        int eq = find_char(item, '=');
        // -1 means there is no '=', 0 that the name is empty.
        if (eq <= 0)
            continue;
        str name = str_left(item, eq);
        str value = substr_from(item, eq + 1);
        bool on = equals_cstr(value, "true");
        if (equals_cstr(name, "regs"))
            f.regs = on;
        else if (equals_cstr(name, "subnot"))
            f.subnot = on;
        else if (equals_cstr(name, "dialog"))
            f.dialog = on;
        else if (equals_cstr(name, "other"))
            f.other = on;
        else if (equals_cstr(name, "watchlist"))
            for (const str& word : split(url_decode_form(value, false), ' ')) {
                // A list entry of 4 or 16 raw bytes compares equal however the address was
                // written; the set drops repeats.
                str raw = ip_address_literal(word);
                if (!string_is_empty(raw))
                    f.watchlist.insert(raw);
            }
    }
}

// The order of the tests matters: REGISTER goes by regs even on a call port, while a NOTIFY on
// call port 3 goes by dialog, not subnot.
bool sip_log_filter_matches(const sip_log_filter& f, const str& method, const str& address,
                            int call_port)
{
    bool flag;
    if (equals_cstr(method, "REGISTER"))
        flag = f.regs;
    else if (equals_cstr(method, "INVITE") || equals_cstr(method, "CANCEL") ||
             (call_port >= 0 && call_port <= 1023))
        flag = f.dialog;
    else if (equals_cstr(method, "SUBSCRIBE") || equals_cstr(method, "NOTIFY"))
        flag = f.subnot;
    else
        flag = f.other;
    return flag || f.watchlist.count(address) > 0;
}

bool sip_watch_list_contains(sip_watch_list& list, const str& text, const str& address)
{
    // Parsing is done only on the first use or when the text differs, so repeated lookups cost
    // just the comparison.
    if (!list.built || !equals(text, list.text)) {
        list.built = true;
        list.text = text;
        list.entries.clear();
        for (const str& word : split(text, ' '))
            list.entries.push_back(ip_address_literal(word));
    }
    // Words that are no address left empty entries, which must be skipped or an empty address
    // would match them.
    for (const str& raw : list.entries)
        if (!string_is_empty(raw) && equals(raw, address))
            return true;
    return false;
}

// Also resets built, so the next lookup parses again.
void sip_watch_list_clear(sip_watch_list& list) { list = sip_watch_list(); }
