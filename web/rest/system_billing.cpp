// /rest/system/billing: the bill plans ("billcfg" rows: a name, the invoice
// settings handed to the invoice script, the rate table). Storing the
// rates reloads the table that call rating uses at once; a delete drops
// it first. "?test=<domain>" runs that domain's current invoice as a
// preview.
#include "web/rest/rest_handlers.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

str plan_list()
{
    str out = S("[");
    for (int r = first(billcfg); r != 0; r = next_row(billcfg, r)) {
        str item;
        str_format2(item, "{\"id\":%d,\"name\":%j}", format_arg_int(r),
                    format_arg_string(get(billcfg, r, billcfg_name)));
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

str plan(int id)
{
    str out;
    str_format3(out, "{\"name\":%j,\"data\":%j,\"rates\":%j}", format_arg_string(get(billcfg, id, billcfg_name)),
                format_arg_string(get(billcfg, id, billcfg_data)), format_arg_string(get(billcfg, id, billcfg_rates)));
    return out;
}

// The row id, 0 when no row could be made.
int store_plan(const str& id_text, const str& body)
{
    json_value request;
    // A body that is no whole document changes nothing, as an empty object.
    if (json_text_is_valid(body))
        json_parse(request, body);
    int id = string_is_empty(id_text) ? create_row(billcfg, false) : to_int(id_text);
    if (id <= 0)
        return 0;
    static const table_column* const columns[] = { &billcfg_name, &billcfg_data, &billcfg_rates };
    for (const table_column* column : columns)
        if (json_has_string(request, column->name))
            set(billcfg, id, *column, json_get_string(request, column->name), false, false);
    if (json_has_string(request, billcfg_rates.name) && web_service_hooks.load_rates != nullptr)
        web_service_hooks.load_rates(id, json_get_string(request, billcfg_rates.name));
    if (row_exists(billcfg, id))
        write_row(billcfg, id, true);
    return id;
}

} // namespace

void rest_system_billing(connection& c, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    str id, test;
    query_args2(query, S("id"), id, S("test"), test);
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, string_is_empty(id) ? plan_list() : plan(to_int(id)));
        return;
    }
    if (equals_cstr(method, "POST") && !string_is_empty(test)) {
        if (web_service_hooks.generate_test_invoice != nullptr)
            web_service_hooks.generate_test_invoice(find_domain(test));
        send_rest_json(c, S("true"));
        return;
    }
    if (equals_cstr(method, "POST")) {
        int row = store_plan(id, body);
        send_rest_json(c, str_from_int(row));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        int row = to_int(id);
        if (row > 0) {
            if (web_service_hooks.unload_rates != nullptr)
                web_service_hooks.unload_rates(row);
            delete_row(billcfg, row);
        }
        send_rest_json(c, S("true"));
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call for domain billing"));
}
