// /rest/user/<user>/starcodes: the feature codes of the user's domain, for
// a client that shows or dials them. The list is fixed; the domain's other
// code columns stay out.
#include "web/rest/rest_handlers.h"

#include "config/accounts.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

const table_column* const star_code_columns[] = {
    &domains_code_park, &domains_code_retrieve, &domains_code_pickup, &domains_code_connect,
    &domains_code_return, &domains_code_redial, &domains_code_cfr, &domains_code_cfaa,
    &domains_code_cfae, &domains_code_cfad, &domains_code_cfat, &domains_code_cfbe,
    &domains_code_cfbd, &domains_code_cfne, &domains_code_cfnd, &domains_code_bcide,
    &domains_code_bcidd, &domains_code_banoe, &domains_code_banod, &domains_code_dnde,
    &domains_code_dndd, &domains_code_dndt, &domains_code_roomcleaned, &domains_code_agent_login,
    &domains_code_agent_logout, &domains_code_agent_toggle, &domains_code_play_recs, &domains_code_clrvm,
    &domains_code_intercom, &domains_code_govm, &domains_code_rec, &domains_code_transfer,
    &domains_code_conf, &domains_code_trace, &domains_code_vme, &domains_code_vmd,
    &domains_code_barge, &domains_code_listen, &domains_code_teach, &domains_code_mixin,
    &domains_code_white, &domains_code_black, &domains_code_dnc, &domains_code_page,
    &domains_code_seize, &domains_code_unseize, &domains_code_readvm, &domains_code_callcell,
    &domains_code_wakeup, &domains_code_credit, &domains_code_cleanup, &domains_code_c1,
    &domains_code_c2, &domains_code_c3, &domains_code_cm, &domains_code_sa,
    &domains_record_start, &domains_record_end, &domains_park_call, &domains_end_call,
    &domains_code_ob,
};

} // namespace

void rest_user_starcodes(connection& c, int user, const str& method)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        static const str line = str_from_cstr("REST: Unsupported call for star codes");
        rest_unsupported(c, line);
        return;
    }
    int domain = account_domain(user);
    str out = str_from_cstr("{");
    for (const table_column* column : star_code_columns) {
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, rest_pair_member(column->name, get(domains, domain, *column)));
    }
    append_char(out, '}');
    send_rest_json(c, out);
}
