// /rest/system/sms and /rest/domain/<d>/sms: which accounts own an SMS
// number and whether a conversation on it waits unread; /rest/domain/<d>/
// credit: the prepaid credit of a domain or one of its accounts, and the
// billing readouts of a month.
//
// A replaced credit must be an amount as written (digits, one optional
// point with digits, an optional leading '-'): anything else would be read
// later by the rating as some other number, so it is refused with 400 and
// nothing is stored. "" still empties the credit.
#include "web/rest/rest_handlers.h"

#include <map>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/amount.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/database_load.h"
#include "store/paged_search.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// domain 0: every domain, with the domain's name in each object.
str sms_list(int domain)
{
    std::vector<str> items;
    if (store_load.sani_index != nullptr) {
        static const str yes = S("true");
        for (const auto& [number, account] : store_load.sani_index()) {
            int account_domain_id = account_domain(account);
            if (domain != 0 && account_domain_id != domain)
                continue;
            bool unread = paged_find_row2(chist, chist_e.name, number, chist_r.name, yes) != 0;
            str item;
            if (domain == 0)
                str_format4(item, "{\"number\":%j,\"domain\":%j,\"account\":%j,\"unread\":%j}",
                            format_arg_string(number), format_arg_string(domain_name(account_domain_id)),
                            format_arg_string(account_name(account)), format_arg_bool(unread));
            else
                str_format3(item, "{\"number\":%j,\"account\":%j,\"unread\":%j}", format_arg_string(number),
                            format_arg_string(account_name(account)), format_arg_bool(unread));
            items.push_back(item);
        }
    }
    return S("[") + join(items, ',') + S("]");
}

void sms_resource(connection& c, int domain, const str& method)
{
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for domain SMS"));
        return;
    }
    send_rest_json(c, sms_list(domain));
}

// An amount exactly as amount_parse reads it whole.
bool amount_text_is_whole(const str& text)
{
    int64_t n = string_length(text);
    const uint8_t* b = str_data(text);
    int64_t i = n > 0 && b[0] == '-' ? 1 : 0;
    int digits = 0, fraction = 0;
    for (; i < n && b[i] >= '0' && b[i] <= '9'; i++)
        digits++;
    if (i < n && b[i] == '.') {
        for (i++; i < n && b[i] >= '0' && b[i] <= '9'; i++)
            fraction++;
        if (fraction == 0 || fraction > 18)
            return false;
    }
    return i == n && digits + fraction > 0 && digits <= 18;
}

str json_text(const str& text)
{
    str out;
    str_format1(out, "%j", format_arg_string(text));
    return out;
}

} // namespace

void rest_system_sms(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    sms_resource(c, 0, method);
}

void rest_domain_sms(connection& c, int domain, const str& method, const str&)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    sms_resource(c, domain, method);
}

void rest_domain_credit(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    str account_text, month, year;
    query_args3(query, S("account"), account_text, S("month"), month, S("year"), year);
    bool get_method = equals_cstr(method, "GET");
    if (!get_method && !equals_cstr(method, "POST")) {
        rest_unsupported(c);
        return;
    }
    if (get_method && !string_is_empty(month) && !string_is_empty(year)) {
        str readouts = S("false");
        if (web_service_hooks.billing_readouts_json != nullptr)
            readouts = web_service_hooks.billing_readouts_json(domain, to_int(year), to_int(month));
        send_rest_json(c, readouts);
        return;
    }
    int account = 0;
    if (!string_is_empty(account_text)) {
        account = find_account(domain, account_text);
        if (account == 0) {
            rest_unsupported(c);
            return;
        }
    }
    if (get_method) {
        send_rest_json(c, json_text(account == 0 ? get(domains, domain, domains_credit)
                                                 : get(users, account, users_credit)));
        return;
    }
    json_value v;
    if (json_text_is_valid(body))
        json_parse(v, body);
    bool add = equals_cstr(json_get_string(v, S("add")), "true");
    str value = json_get_string(v, S("value"));
    if (!(string_is_empty(value) && !add) && !amount_text_is_whole(value)) {
        send_rest_bad_request(c);
        return;
    }
    table& t = account == 0 ? domains : users;
    const table_column& column = account == 0 ? domains_credit : users_credit;
    int row = account == 0 ? domain : account;
    str stored = value;
    if (add)
        stored = amount_format(amount_add(amount_parse(get(t, row, column)), amount_parse(value)));
    set(t, row, column, stored, true, true);
    send_rest_json(c, S("true"));
}
