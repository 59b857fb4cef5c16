// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "provisioning/pending.h"
#include "core/str.h"

// --- buttons: no model defaults yet ---
void set_model_button_defaults(int, int, const str&) {}
int count_private_line_buttons(int, const str&) { return 0; }

// --- template values: the few value keywords the file servers' callers
// rely on until the value tables are built; every other value keyword is
// still an unknown name ---
#include "core/str_literal.h"
#include "provisioning/template_keywords.h"
#include "provisioning/template_values.h"

namespace {

// The PBX's address as the phone should use it (the shipped model script's
// TFTP answer writes it).
bool on_ip_adr(pnp_expansion& x, const pnp_placeholder&)
{
    auto ip = x.parameters->find(S("ip"));
    pnp_output_value(x, pbx_host_for_domain(x.domain, ip == x.parameters->end() ? str() : ip->second));
    return true;
}

const pnp_keyword pending_entries[] = {
    { "ip-adr", on_ip_adr, 0 },
};

} // namespace

const pnp_keyword_table pnp_pending_keywords = { pending_entries,
                                                 static_cast<int>(sizeof pending_entries / sizeof pending_entries[0]) };
