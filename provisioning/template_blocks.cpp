// The block keywords of the template language: function keys through the
// vendor renderers, the address-book loop with its entry keywords, and
// the multicast paging groups a phone may listen to.
#include "provisioning/template_blocks.h"

#include <set>

#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "core/str_literal.h"
#include "provisioning/buttons/key_renderers.h"
#include "provisioning/template_keywords.h"
#include "provisioning/template_values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// --- function keys ------------------------------------------------------------

bool on_buttons(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    // One handler serves all the key keywords: word 0 is the keyword as the template wrote it, and
    // its lower-case form tells the renderer which family to produce.
    str word = to_lower(pnp_argument(p, 0));
    str base_url = pnp_http_url(x.domain, *x.parameters, str(), false);
    str out;
    std::map<int, int> secrets;
    // When the renderer declines, neither text nor secret positions reach the output.
    if (!render_button_variable(word, x.account, pnp_request_text(x, "mac"), to_upper(pnp_request_text(x, "model")),
                                pnp_argument(p, 1), base_url, out, secrets))
        return true;
    // The renderer counts secret positions from the start of its own text, so they are shifted by
    // the length of the output so far. A secret at 12 in text that lands after 100 characters is
    // recorded at 112. The length must be read before the text is appended, and the text goes out
    // raw because escaping would move the positions.
    int offset = string_length(x.output);
    for (const auto& range : secrets)
        (*x.secrets)[offset + range.first] = range.second;
    pnp_output_raw(x, out);
    return true;
}

// --- address book ---------------------------------------------------------------

str adrbook_preference(int account)
{
    // Only extensions have a preference of their own; other account types, and extensions that
    // leave it empty, use the domain's.
    str pref = is_extension(account) ? get_account_setting(account, S("adrbook_pref")) : str();
    return string_is_empty(pref) ? get(domains, account_domain(account), domains_adrbook_pref) : pref;
}

// A set of row ids, so an entry shared by the domain appears once even when several of the
// accounts reach it. It also fixes the order of the loop: ascending row id.
std::set<int> adrbook_entries(const std::vector<int>& accounts)
{
    std::set<int> rows;
    for (int account : accounts) {
        str domain = str_from_int(account_domain(account));
        str pref = adrbook_preference(account);
        // An empty preference counts as both. A word other than both, personal or domain selects
        // no entries for that account.
        bool personal = string_is_empty(pref) || equals_cstr(pref, "both") || equals_cstr(pref, "personal");
        bool shared = string_is_empty(pref) || equals_cstr(pref, "both") || equals_cstr(pref, "domain");
        for (int row : find_rows(adrbook, adrbook_domain.name, domain)) {
            str user = get(adrbook, row, adrbook_user);
            // Personal entries hold the account's id as user, shared ones an empty user. An entry
            // owned by another account is therefore left out unless that account is in the list as
            // well.
            if ((personal && equals(user, str_from_int(account))) || (shared && string_is_empty(user)))
                rows.insert(row);
        }
    }
    return rows;
}

bool on_adrbook_start(pnp_expansion& x, const pnp_placeholder& p)
{
    str body = pnp_block_body(x, "adrbook-end");
    std::set<int> rows = adrbook_entries(*x.accounts);
    // The body sees no account: a row id is no account id, and a domain's
    // template must not reach another tenant's account through one.
    pnp_repeat_block(x, p, body, std::vector<int>(rows.begin(), rows.end()), true);
    return true;
}

bool entry_column(pnp_expansion& x, const table_column& column)
{
    // Entry 0 means that no address-book entry is current, so the entry keywords write nothing
    // outside a loop.
    if (x.adrbook_entry != 0)
        pnp_output_value(x, get(adrbook, x.adrbook_entry, column));
    return true;
}

bool on_adrbook_first_name(pnp_expansion& x, const pnp_placeholder&) { return entry_column(x, adrbook_first); }
bool on_adrbook_last_name(pnp_expansion& x, const pnp_placeholder&) { return entry_column(x, adrbook_name); }
bool on_adrbook_number(pnp_expansion& x, const pnp_placeholder&) { return entry_column(x, adrbook_number); }

bool on_adrbook_name(pnp_expansion& x, const pnp_placeholder&)
{
    // Uses the combined name rather than one column: Ann and Lee give Ann Lee, and a lone first
    // name stands by itself.
    if (x.adrbook_entry != 0)
        pnp_output_value(x, adrbook_entry_name(x.adrbook_entry));
    return true;
}

bool on_adrbook_speed(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.adrbook_entry == 0)
        return true;
    str speed = get(adrbook, x.adrbook_entry, adrbook_speed);
    // The first character is dropped, so a stored *12 is written as 12. The test for empty text
    // keeps the cut from starting past the end.
    if (!string_is_empty(speed))
        pnp_output_value(x, substr_from(speed, 1));
    return true;
}

// --- multicast paging -------------------------------------------------------------

bool multicast(pnp_expansion& x, const pnp_placeholder& p, int selector)
{
    // Word 1 is the group's position, counted from 0, and word 2 the text to use when there is no
    // such value. The selector picks address, port, both joined, size, name or number, in that
    // order from 0 to 5.
    if (x.account != 0)
        pnp_output_raw(x, pnp_multicast_value(x.account, to_int(pnp_argument(p, 1)), selector, pnp_argument(p, 2)));
    return true;
}

bool on_multicast_adr(pnp_expansion& x, const pnp_placeholder& p) { return multicast(x, p, 0); }
bool on_multicast_port(pnp_expansion& x, const pnp_placeholder& p) { return multicast(x, p, 1); }
bool on_multicast_adrport(pnp_expansion& x, const pnp_placeholder& p) { return multicast(x, p, 2); }
bool on_multicast_size(pnp_expansion& x, const pnp_placeholder& p) { return multicast(x, p, 3); }
bool on_multicast_name(pnp_expansion& x, const pnp_placeholder& p) { return multicast(x, p, 4); }
bool on_multicast_number(pnp_expansion& x, const pnp_placeholder& p) { return multicast(x, p, 5); }

bool on_if_multicast(pnp_expansion& x, const pnp_placeholder& p)
{
    // The call needs a place for the group, but only its result matters here.
    int group = 0;
    bool holds = x.account != 0 && pnp_multicast_group(x.domain, x.account, to_int(pnp_argument(p, 1)), group) != 0;
    // One entry is pushed in either case, also without an account, so that the closing keyword has
    // its own entry to take and an enclosing condition keeps its place.
    x.condition_stack.push_back(holds ? 1 : 0);
    return true;
}

// The keywords that open a block or a condition, adrbook-start and if_multicast, carry
// PNP_KEYWORD_ALWAYS; all others have no flag.
const pnp_keyword block_entries[] = {
    { "snom-buttons", on_buttons, 0 },
    { "kelvo-buttons", on_buttons, 0 },
    { "yealink-buttons", on_buttons, 0 },
    { "aastra-buttons", on_buttons, 0 },
    { "htek-buttons", on_buttons, 0 },
    { "grandstream-buttons", on_buttons, 0 },
    { "grandstream2-buttons", on_buttons, 0 },
    { "fanvil1-buttons", on_buttons, 0 },
    { "fanvil2-buttons", on_buttons, 0 },
    { "vtech-buttons", on_buttons, 0 },
    { "vtech-buttons2", on_buttons, 0 },
    { "shandong-buttons", on_buttons, 0 },
    { "spa-buttons", on_buttons, 0 },
    { "polycom-buttons", on_buttons, 0 },
    { "polycom-adrbook", on_buttons, 0 },
    { "panasonic-buttons", on_buttons, 0 },
    { "ale-buttons", on_buttons, 0 },
    { "maxwell-buttons", on_buttons, 0 },
    { "auerswald-buttons", on_buttons, 0 },
    { "adrbook-start", on_adrbook_start, PNP_KEYWORD_ALWAYS },
    { "adrbook-first-name", on_adrbook_first_name, 0 },
    { "adrbook-last-name", on_adrbook_last_name, 0 },
    { "adrbook-name", on_adrbook_name, 0 },
    { "adrbook-number", on_adrbook_number, 0 },
    { "adrbook-speed", on_adrbook_speed, 0 },
    { "multicast-adr", on_multicast_adr, 0 },
    { "multicast-port", on_multicast_port, 0 },
    { "multicast-adrport", on_multicast_adrport, 0 },
    { "multicast-size", on_multicast_size, 0 },
    { "multicast-name", on_multicast_name, 0 },
    { "multicast-number", on_multicast_number, 0 },
    { "if_multicast", on_if_multicast, PNP_KEYWORD_ALWAYS },
};

} // namespace

// The count comes from the array, so adding an entry above is enough.
const pnp_keyword_table pnp_block_keywords = { block_entries,
                                               static_cast<int>(sizeof block_entries / sizeof block_entries[0]) };
