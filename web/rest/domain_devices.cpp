// /rest/domain/<d>/macs: the phones provisioned by MAC address, listed for
// the domain's administrators, one shown with its provisioning password to
// the system administrator, and changed or removed one at a time.
#include "web/rest/rest_handlers.h"

#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/domain_archive_hooks.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

str extension_names(const str& user_list)
{
    std::vector<str> names;
    for (const str& part : split(user_list, ' '))
        if (!string_is_empty(part))
            names.push_back(account_name(to_int(part)));
    return rest_string_array(names);
}

str template_name(const str& templ)
{
    int row = to_int(templ);
    return row > 0 && row_exists(btmpl, row) ? get(btmpl, row, btmpl_name) : str();
}

// The members after "password" (or first, without it).
str device_members(int row)
{
    str out;
    str_format8(out,
                "\"address\":%j,\"extensions\":%s,\"template\":%j,\"vendor\":%j,\"model\":%j,\"version\":%j,"
                "\"rps\":%j,\"buttons\":%s",
                format_arg_string(get(macs, row, macs_adr)),
                format_arg_string(extension_names(get(macs, row, macs_user))),
                format_arg_string(template_name(get(macs, row, macs_templ))),
                format_arg_string(get(macs, row, macs_vendor)), format_arg_string(get(macs, row, macs_model)),
                format_arg_string(get(macs, row, macs_version)), format_arg_string(get(macs, row, macs_rps)),
                format_arg_cstr(string_is_empty(get(macs, row, macs_buttons)) ? "false" : "true"));
    return out;
}

void show_devices(connection& c, int domain, const str& query)
{
    str adr;
    query_args1(query, S("adr"), adr);
    if (!string_is_empty(adr) && rest_is_system_admin(c)) {
        int row = find_row(macs, macs_adr.name, adr);
        if (row == 0) {
            send_rest_response(c, 404, S("Not Found"), str(), str());
            return;
        }
        // The reply log masks the "password" member (send_rest_response).
        str out;
        str_format2(out, "{\"password\":%j,%s}", format_arg_string(get(macs, row, macs_pass)),
                    format_arg_string(device_members(row)));
        send_rest_json(c, out);
        return;
    }
    str out = S("[");
    for (int row : find_rows(macs, macs_domain.name, str_from_int(domain))) {
        if (string_length(out) > 1)
            append_char(out, ',');
        append_char(out, '{');
        append(out, device_members(row));
        append_char(out, '}');
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

void change_device(connection& c, int domain, const str& body)
{
    json_value value;
    json_parse(value, body);
    bool changed = false;
    int row = 0;
    str mac = json_get_string(value, S("mac"));
    if (json_has_string(value, S("mac")))
        row = find_row2(macs, macs_adr.name, mac, macs_domain.name, str_from_int(domain));
    if (row > 0 && json_has_bool(value, S("password"))) {
        changed = true;
        if (json_get_bool(value, S("password"))) {
            set(macs, row, macs_pass, random_alnum(16), false, true);
        } else {
            update_device_index(row, get(macs, row, macs_user), str());
            delete_row(macs, row);
            if (domain_archive_hooks.rps_update_macs != nullptr)
                domain_archive_hooks.rps_update_macs(domain, mac, 0);
            row = 0;
        }
    }
    if (row > 0) {
        static const table_column* const fields[] = { &macs_vendor, &macs_model, &macs_version, &macs_rps };
        for (const table_column* column : fields) {
            if (!json_has_string(value, column->name))
                continue;
            set(macs, row, *column, json_get_string(value, column->name), false, true);
            changed = true;
        }
        if (changed)
            write_row(macs, row, true);
    }
    send_rest_json(c, changed ? S("true") : S("false"));
}

} // namespace

void rest_domain_macs(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        show_devices(c, domain, query);
    else if (equals_cstr(method, "POST"))
        change_device(c, domain, body);
    else
        rest_unsupported(c);
}
