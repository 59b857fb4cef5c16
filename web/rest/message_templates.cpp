// /rest/domain/<d>/account/<a>/msgtempl and update_cdrs: the prepared chat
// and SMS texts of the account's domain, and the "calledback" marks that
// missed-call lists show as handled. The marks are the domain's: a call
// one user called back is handled for every user who sees it, so a mark
// reaches every record of the domain between the two parties.
#include "web/rest/rest_handlers.h"

#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

str array_or_empty(const str& text) { return string_is_empty(text) ? S("[]") : text; }

void mark_called_back(int domain, const json_value& body)
{
    str domain_text = str_from_int(domain);
    str from = json_get_string(body, S("from"));
    str to = json_get_string(body, S("to"));
    str marker = json_get_string(body, S("calledback"));
    for (int row : paged_find_rows2(cdr, S("f"), from, S("t"), to))
        if (equals(paged_get(cdr, row, S("d")), domain_text))
            paged_set(cdr, row, S("calledback"), marker, true);
    if (!json_has_array(body, S("viewedcdrs")))
        return;
    const json_value& viewed = json_get_array(body, S("viewedcdrs"));
    for (uint32_t i = 0; i < json_array_size(viewed); ++i) {
        const json_value& id = json_array_at(viewed, i);
        if (id.kind != JSON_STRING)
            continue;
        int row = paged_find_row(cdr, S("i"), json_string(id));
        if (row != 0 && equals(paged_get(cdr, row, S("d")), domain_text))
            paged_set(cdr, row, S("calledback"), S("true"), true);
    }
}

} // namespace

void rest_account_msgtempl(connection& c, int domain, int account, const str& method, const str&)
{
    if (!rest_can_access_account(c, account)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for message templates"));
        return;
    }
    str out;
    str_format2(out, "{\"groups\":%s,\"messages\":%s}",
                format_arg_string(array_or_empty(get(domains, domain, domains_msggrp))),
                format_arg_string(array_or_empty(get(domains, domain, domains_msgpre))));
    send_rest_json(c, out);
}

void rest_account_update_cdrs(connection& c, int domain, int account, const str& method, const str& body)
{
    if (!rest_can_access_account(c, account)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, S("{}"));
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call for call record updates"));
        return;
    }
    // A body that is no JSON object reads as one without members.
    json_value value;
    json_parse(value, body);
    mark_called_back(domain, value);
    send_rest_json(c, S("true"));
}
