// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "core/str.h"

// --- template values: the few value keywords the file servers' callers
// rely on until the value tables are built; every other value keyword is
// still an unknown name ---
#include <map>

#include "config/accounts.h"
#include "core/str_literal.h"
#include "provisioning/buttons/key_renderers.h"
#include "provisioning/template_keywords.h"
#include "provisioning/template_values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

bool on_mac(pnp_expansion& x, const pnp_placeholder&)
{
    pnp_output_value(x, pnp_variable_value(x.domain, x.account, *x.parameters, S("mac")));
    return true;
}

// The PBX's address as the phone should use it (the shipped model script's
// TFTP answer writes it).
bool on_ip_adr(pnp_expansion& x, const pnp_placeholder&)
{
    auto ip = x.parameters->find(S("ip"));
    pnp_output_value(x, pbx_host_for_domain(x.domain, ip == x.parameters->end() ? str() : ip->second));
    return true;
}

bool account_secret(pnp_expansion& x, const char* column)
{
    if (x.account != 0)
        pnp_output_secret(x, get_account_setting(x.account, str_from_cstr(column)));
    return true;
}

bool on_password(pnp_expansion& x, const pnp_placeholder&) { return account_secret(x, "password"); }
bool on_web_pass(pnp_expansion& x, const pnp_placeholder&) { return account_secret(x, "web_pass"); }
bool on_pin(pnp_expansion& x, const pnp_placeholder&) { return account_secret(x, "mb_pin"); }

bool on_mac_hash(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    auto mac = x.parameters->find(S("mac"));
    int device = mac == x.parameters->end() ? 0 : find_row(macs, macs_adr.name, to_upper(mac->second));
    if (device != 0)
        pnp_output_secret(x, get(macs, device, macs_pass));
    return true;
}

// The function-key sections of the vendors' files, and the device's
// count of line keys.
bool on_buttons(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    str mac = pnp_variable_value(x.domain, x.account, *x.parameters, S("mac"));
    str rendered;
    std::map<int, int> rendered_secrets;
    if (!render_button_variable(to_lower(pnp_argument(p, 0)), x.account, mac,
                                to_upper(pnp_variable_value(x.domain, x.account, *x.parameters, S("model"))),
                                pnp_argument(p, 1), pnp_http_url(x.domain, *x.parameters, str(), false), rendered,
                                rendered_secrets))
        return false;
    // The renderer's secrets sit at its own offsets; the text goes in as it is.
    int base = string_length(x.output);
    for (const auto& secret : rendered_secrets)
        (*x.secrets)[base + secret.first] = secret.second;
    pnp_output_raw(x, rendered);
    return true;
}

bool on_lines(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    int count = to_int(get_account_setting(x.account, S("lines")));
    count_line_keys(x.account, pnp_variable_value(x.domain, x.account, *x.parameters, S("mac")), count);
    pnp_output_raw(x, str_from_int(count));
    return true;
}

const pnp_keyword pending_entries[] = {
    { "lines", on_lines, 0 },
    { "spa-buttons", on_buttons, 0 },
    { "auerswald-buttons", on_buttons, 0 },
    { "aastra-buttons", on_buttons, 0 },
    { "shandong-buttons", on_buttons, 0 },
    { "vtech-buttons2", on_buttons, 0 },
    { "vtech-buttons", on_buttons, 0 },
    { "htek-buttons", on_buttons, 0 },
    { "kelvo-buttons", on_buttons, 0 },
    { "maxwell-buttons", on_buttons, 0 },
    { "grandstream-buttons", on_buttons, 0 },
    { "grandstream2-buttons", on_buttons, 0 },
    { "polycom-buttons", on_buttons, 0 },
    { "polycom-adrbook", on_buttons, 0 },
    { "panasonic-buttons", on_buttons, 0 },
    { "fanvil1-buttons", on_buttons, 0 },
    { "fanvil2-buttons", on_buttons, 0 },
    { "yealink-buttons", on_buttons, 0 },
    { "ale-buttons", on_buttons, 0 },
    { "snom-buttons", on_buttons, 0 },
    { "mac", on_mac, 0 },
    { "ip-adr", on_ip_adr, 0 },
    { "password", on_password, 0 },
    { "sip-pass", on_password, 0 },
    { "web-pass", on_web_pass, 0 },
    { "pin", on_pin, 0 },
    { "mac-hash", on_mac_hash, 0 },
};

} // namespace

const pnp_keyword_table pnp_pending_keywords = { pending_entries,
                                                 static_cast<int>(sizeof pending_entries / sizeof pending_entries[0]) };
