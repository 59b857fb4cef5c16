/*
 * Rewrites a party address to the domain's own form and answers two lookups by number, for
 * language and emergency entries. Normalising works in a fixed order: the user loses fill
 * characters, then the outbound prefix, then becomes a trunk-global or domain-canonical number,
 * and only that final number is used to look for a display name. The lookups walk blank-separated
 * setting strings in a single pass and treat the end of the string as a closing blank. They differ
 * on empty entries: the language walk skips them, the emergency walk stops.
 */
#include "calls/control/party.h"

#include "calls/control/admission.h"
#include "calls/control/trunk_numbers.h"
#include "calls/presence/registration_contacts.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

bool begins_with(const str& s, const str& prefix)
{
    int n = string_length(prefix);
    return string_length(s) >= n && equals(str_left(s, n), prefix);
}

// Digits with one leading "+"; anything else ends the walk with nothing.
str strip_fill_chars(const str& user)
{
    str fill = ctrl_read_registry(SETTING_FILL_CHARS);
    str out;
    int n = string_length(user);
    for (int i = 0; i < n; i++) {
        uint8_t c = static_cast<uint8_t>(string_char_at(user, i));
        // The fill set is tested first, so a character listed there is dropped even when it is a
        // digit or "+".
        if (char_in_set(c, fill))
            continue;
        if (c >= '0' && c <= '9')
            append_char(out, c);
        else if (c == '+' && string_is_empty(out))
            append_char(out, c);
        else
            return str();
    }
    return out;
}

bool digits_only(const str& text)
{
    int n = string_length(text);
    for (int i = 0; i < n; i++) {
        int c = string_char_at(text, i);
        if (!(c >= '0' && c <= '9') && !(c == '+' && i == 0))
            return false;
    }
    return true;
}

} // namespace

void normalize_party(int domain, int trunk, const name_addr& party, name_addr& out)
{
    str u = sip_uri_user(name_addr_uri_const(party));
    if (string_is_empty(u)) {
        name_addr_assign(out, party);
        return;
    }
    // An empty result means that the user is not a plain number, or was all fill characters, so
    // the written form is kept.
    str stripped = strip_fill_chars(u);
    if (!string_is_empty(stripped))
        u = stripped;
    str prefix = domain > 0 ? get(domains, domain, domains_outbound_chars) : str();
    // Tested once, after the fill characters are gone: with prefix "0", "0(030)555" is first
    // "0030555" and then "030555".
    if (!string_is_empty(prefix) && begins_with(u, prefix))
        u = substr_from(u, string_length(prefix));
    if (trunk > 0) {
        if (string_char_at(u, 0) != '+')
            u = trunk_global_number(trunk, u);
    } else {
        u = canonical_number_for_trunk(domain, 0, u);
    }

    str display = name_addr_display(party);
    int_pair entry = find_account_entry(domain, u, false);
    // The address book is asked only when no account matches, and only if its hook is installed.
    int book = entry.first == 0 && admission_hooks.find_address_book_entry != nullptr
                   ? admission_hooks.find_address_book_entry(domain, 0, u)
                   : 0;
    if (entry.first != 0) {
        display = get(user_alias, entry.second, user_alias_text);
        if (string_is_empty(display))
            display = account_display_name(entry.first);
    } else if (book > 0) {
        display = adrbook_entry_name(book);
    } else if (string_is_empty(display) || digits_only(display)) {
        display = format_number_national(domain, u);
    }

    sip_uri uri;
    sip_uri_from_parts(uri, str_from_cstr("sip"), u, domain_name(domain), str());
    name_addr_clear(out);
    name_addr_from_uri(out, uri);
    if (!string_is_empty(display))
        name_addr_set_display(out, display);
}

str language_for_number(int domain, const str& number)
{
    if (domain <= 0)
        return str();
    if (string_length(number) > 1 && string_char_at(number, 0) == '+') {
        str digits = substr_from(number, 1);
        str patterns = get(domains, domain, domains_lang_patterns);
        int n = string_length(patterns);
        int start = 0;
        for (int i = 0; i <= n; i++) {
            if (i < n && string_char_at(patterns, i) != ' ')
                continue;
            str item = substr(patterns, start, i - start);
            start = i + 1;
            int colon = find_char(item, ':');
            // An entry needs text on both sides of the colon: ":fr" would otherwise match every
            // number, and "44:" would return an empty language.
            if (colon <= 0 || colon + 1 >= string_length(item))
                continue;
            if (begins_with(digits, str_left(item, colon)))
                return to_lower(substr_from(item, colon + 1));
        }
    }
    return get(domains, domain, domains_lang_audio);
}

bool is_emergency_number(int domain, const str& number)
{
    if (domain <= 0 || string_is_empty(number))
        return false;
    str list = get(domains, domain, domains_e911);
    int n = string_length(list);
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(list, i) != ' ')
            continue;
        // For "911  112" the entry after the first blank starts at 4 and also ends at 4, so the
        // walk stops before "112".
        if (i == start)
            return false;
        if (equals(substr(list, start, i - start), number))
            return true;
        start = i + 1;
    }
    return false;
}
