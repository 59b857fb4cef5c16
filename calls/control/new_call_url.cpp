/*
 * Describes one call as a flat, ordered list of name and value fields and passes it with the
 * address to the installed action-URL hook. The entry point reads the call and leg rows; the two
 * parties and the destination are then spread into several number forms by shared helpers that
 * append to the same vector. Only the parties go through address parsing, while the destination is
 * made canonical directly. Nothing is stored here, so a send reflects the rows as they are at that
 * moment.
 */
#include "calls/control/new_call_url.h"

#include <string>
#include <vector>
#include "calls/control/call_hooks.h"
#include "calls/control/trunk_numbers.h"
#include "config/accounts.h"
#include "core/records.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

void add(std::vector<str_pair>& fields, const char* name, const str& value)
{
    fields.push_back({ str_from_cstr(name), value });
}

// The dialling forms of a canonical number. The "nanpa" and "row" forms
// drop its first character unseen: they assume the "+" of the canonical
// form, and a caller that is no number gets the same treatment.
void add_number_forms(std::vector<str_pair>& fields, const char* prefix, int domain,
                      const str& canonical)
{
    // For "+12125551234" the rest is "12125551234" and the nanpa form "2125551234"; "+4930123" has
    // no "1" after the plus and becomes "0114930123".
    str rest = substr_from(canonical, 1);
    bool plus = string_char_at(canonical, 0) == '+';
    str nanpa = plus && string_char_at(canonical, 1) == '1' ? substr_from(canonical, 2)
                                                           : str_from_cstr("011") + rest;
    const struct {
        const char* suffix;
        str value;
    } forms[] = {
        { "-ani-plus", canonical },
        { "-ani", national_number_display(domain, canonical) },
        { "-ani-e164", plus ? rest : canonical },
        { "-ani-nanpa", nanpa },
        { "-ani-row", str_from_cstr("00") + rest },
    };
    for (const auto& f : forms)
        add(fields, (std::string(prefix) + f.suffix).c_str(), f.value);
}

void add_party(std::vector<str_pair>& fields, const char* prefix, int domain, const str& text)
{
    name_addr party;
    name_addr_from_text(party, text);
    // The user part is sent as "-ani-raw" before canonical_number touches it; the other number
    // forms are derived from the canonical number.
    str raw = sip_uri_user(name_addr_uri_const(party));
    std::string p(prefix);
    add(fields, prefix, text);
    add(fields, (p + "-display").c_str(), name_addr_display(party));
    add(fields, (p + "-ani-raw").c_str(), raw);
    add_number_forms(fields, prefix, domain, canonical_number(domain, raw));
}

} // namespace

void send_new_call_action_url(int call, int leg, int domain, const str& url,
                              const str& destination, bool loopback, int trunk, int account)
{
    if (string_is_empty(url) || call_hooks.send_action_url == nullptr)
        return;
    std::vector<str_pair> fields;
    add(fields, "id", str_from_int(call));
    add(fields, "callid", get(cobjs, call, cobjs_id));
    add(fields, "domain", domain_name(domain));
    add(fields, "lang", get(cobjs, call, cobjs_lang));
    add(fields, "clip", get(cobjs, call, cobjs_clip));
    // Loopback is tested first, so it gives "lo" even when a trunk is set. Trunk 0 gives an empty
    // name, but the field is still sent.
    add(fields, "trunk", loopback ? str_from_cstr("lo")
                         : trunk != 0 ? get(trunks, trunk, trunks_name)
                                      : str());
    add(fields, "extension", account != 0 ? account_name(account) : str());
    add(fields, "source", get(legs, leg, legs_source));
    add_party(fields, "from", domain, get(cobjs, call, cobjs_from));
    add_party(fields, "to", domain, get(cobjs, call, cobjs_to));
    str target = canonical_number(domain, destination);
    add(fields, "target", target);
    add_number_forms(fields, "target", domain, target);
    call_hooks.send_action_url(domain, url, fields);
}
