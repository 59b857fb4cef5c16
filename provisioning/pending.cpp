// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "provisioning/pending.h"
#include "core/str.h"

// --- buttons: no model defaults yet ---
void set_model_button_defaults(int, int, const str&) {}

// --- template values: the few value keywords the file servers' callers
// rely on until the value tables are built; every other value keyword is
// still an unknown name ---
#include "config/accounts.h"
#include "core/str_literal.h"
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

const pnp_keyword pending_entries[] = {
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
