// /rest/system/did and /rest/domain/<d>/did: direct inward dialling
// numbers, kept as "user_alias" rows of type "did" so that a call to one
// finds its account through the normal alias lookup. Each row keeps the
// number in the domain's canonical form ("name"), as the client wrote it
// ("display"), and the trunk the client named.
//
// Delete and assign touch only rows of type "did": any other alias of the
// same name (an extension's number) is not theirs to remove or move. A
// duplicate number is refused against every alias of every domain, so a
// DID can never shadow an extension.
#include "web/rest/rest_handlers.h"

#include "calls/web_services.h"
#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/trunk_loader.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

const str& not_found_line()
{
    static const str line = S("REST: Unsupported cmd or DID not found.");
    return line;
}

// A body that is no whole JSON document reads as an empty object.
void read_body(json_value& v, const str& body)
{
    if (json_text_is_valid(body))
        json_parse(v, body);
}

str list(bool with_domain, int domain)
{
    str out = S("[");
    for (int r = first(user_alias); r != 0; r = next_row(user_alias, r)) {
        if (!equals_cstr(get_ref(user_alias, r, user_alias_type), "did"))
            continue;
        if (!with_domain && to_int(get_ref(user_alias, r, user_alias_domain)) != domain)
            continue;
        str user = get(user_alias, r, user_alias_user);
        str ani = get(users, to_int(user), users_ani);
        str item;
        if (with_domain)
            str_format6(item, "{\"did\":%j,\"name\":%j,\"dom\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j}",
                        format_arg_string(get(user_alias, r, user_alias_name)),
                        format_arg_string(get(user_alias, r, user_alias_display)),
                        format_arg_string(get(user_alias, r, user_alias_domain)), format_arg_string(user),
                        format_arg_string(ani), format_arg_string(get(user_alias, r, user_alias_trunk)));
        else
            str_format5(item, "{\"did\":%j,\"name\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j}",
                        format_arg_string(get(user_alias, r, user_alias_name)),
                        format_arg_string(get(user_alias, r, user_alias_display)), format_arg_string(user),
                        format_arg_string(ani), format_arg_string(get(user_alias, r, user_alias_trunk)));
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

void log_not_added(int domain, const str& number, int account)
{
    if (!log_wanted(LOG_WEBSERVER, 2, domain))
        return;
    str line;
    str_format3(line, "REST: DID %s not added, account %d is not in domain %d", format_arg_string(number),
                format_arg_int(account), format_arg_int(domain));
    log_add_message_both(LOG_WEBSERVER, 2, domain, line);
}

// False when the number is empty or any alias already has it.
bool add_did(int domain, int account, const json_value& request)
{
    str did = json_get_string(request, S("did"));
    str number = normalize_phone_number(domain, did);
    if (string_is_empty(number) || find_row(user_alias, user_alias_name.name, number) != 0)
        return false;
    if (account != 0 && account_domain(account) == domain) {
        int row = create_row(user_alias, false);
        if (row != 0) {
            set(user_alias, row, user_alias_domain, str_from_int(domain), false, false);
            set(user_alias, row, user_alias_user, str_from_int(account), false, false);
            set(user_alias, row, user_alias_name, number, false, false);
            set(user_alias, row, user_alias_display, did, false, false);
            set(user_alias, row, user_alias_trunk, json_get_string(request, S("trunk")), false, false);
            set(user_alias, row, user_alias_type, S("did"), false, false);
            write_row(user_alias, row, true);
            if (equals_cstr(json_get_string(request, S("outbound")), "true"))
                set(users, account, users_ani, number, true, true);
        }
    } else {
        // Clients read "true" as "request taken"; the line says why nothing was.
        log_not_added(domain, number, account);
    }
    load_domain_trunks(domain);
    return true;
}

void delete_did(int row, const str& did)
{
    int account = to_int(get(user_alias, row, user_alias_user));
    int domain = to_int(get(user_alias, row, user_alias_domain));
    if (account != 0 && get_ref(users, account, users_ani) == did)
        set(users, account, users_ani, empty_str, true, true);
    delete_alias(row);
    load_domain_trunks(domain);
}

bool assign_did(int domain, const json_value& request)
{
    int account = find_account(domain, json_get_string(request, S("assign")));
    str did = json_get_string(request, S("did"));
    int row = find_row3(user_alias, user_alias_name.name, did, user_alias_domain.name, str_from_int(domain),
                        user_alias_type.name, S("did"));
    if (account == 0 || row == 0)
        return false;
    int previous = to_int(get(user_alias, row, user_alias_user));
    set(user_alias, row, user_alias_user, str_from_int(account), true, true);
    // An account whose only alias was the DID has no number left to be
    // reached by.
    if (previous != 0 && previous != account && find_row(user_alias, user_alias_user.name, str_from_int(previous)) == 0)
        delete_user(previous);
    if (json_get_bool(request, S("outbound"))) {
        set(users, account, users_ani, did, true, true);
        if (web_service_hooks.js_eani_change != nullptr)
            web_service_hooks.js_eani_change(domain, account, did, false);
    }
    return true;
}

void reply_bool(connection& c, bool b)
{
    send_rest_json(c, b ? S("true") : S("false"));
}

// The domain's administrators may add and delete numbers unless
// "ani_dom_admin" is "false"; the refusal has been sent when false.
bool may_change_numbers(connection& c)
{
    if (!equals_cstr(ctrl_read_registry(SETTING_ANI_DOM_ADMIN), "false") || rest_is_system_admin(c))
        return true;
    rest_deny(c, REST_DENY_PLAIN);
    return false;
}

} // namespace

void rest_system_did(connection& c, const str& method, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, list(true, 0));
        return;
    }
    if (!equals_cstr(method, "POST") && !equals_cstr(method, "PUT")) {
        rest_unsupported(c, not_found_line());
        return;
    }
    json_value request;
    read_body(request, body);
    str cmd = json_get_string(request, S("cmd"));
    if (equals_cstr(cmd, "add")) {
        reply_bool(c, add_did(to_int(json_get_string(request, S("dom"))),
                              to_int(json_get_string(request, S("user"))), request));
        return;
    }
    if (equals_cstr(cmd, "delete")) {
        str did = json_get_string(request, S("did"));
        int row = find_row2(user_alias, user_alias_name.name, did, user_alias_type.name, S("did"));
        if (row == 0) {
            rest_unsupported(c, not_found_line());
            return;
        }
        delete_did(row, did);
        reply_bool(c, true);
        return;
    }
    rest_unsupported(c, not_found_line());
}

void rest_domain_did(connection& c, int domain, const str& method, const str& body)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, list(false, domain));
        return;
    }
    if (!equals_cstr(method, "POST")) {
        // The global log only: the domain's administrators did not ask for it.
        rest_unsupported(c, S("REST: Unsupported call for domain DID"), 0);
        return;
    }
    json_value request;
    read_body(request, body);
    str cmd = json_get_string(request, S("cmd"));
    if (equals_cstr(cmd, "add")) {
        if (!may_change_numbers(c))
            return;
        int account = find_account(domain, json_get_string(request, S("user")));
        reply_bool(c, add_did(domain, account, request));
        return;
    }
    if (equals_cstr(cmd, "delete")) {
        if (!may_change_numbers(c))
            return;
        str did = json_get_string(request, S("did"));
        int row = find_row3(user_alias, user_alias_name.name, did, user_alias_domain.name, str_from_int(domain),
                            user_alias_type.name, S("did"));
        if (row == 0) {
            reply_bool(c, false);
            return;
        }
        delete_did(row, did);
        reply_bool(c, true);
        return;
    }
    if (equals_cstr(cmd, "assign")) {
        reply_bool(c, assign_did(domain, request));
        return;
    }
    reply_bool(c, false);
}
