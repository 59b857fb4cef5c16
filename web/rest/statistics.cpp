// /rest/system/stats, /rest/domain/<d>/stats, /rest/user/<u>/stats and
// /rest/domain/<d>/trunk-stats: the day-long statistics series and the
// call-quality charts, the app push registrations and the allocation
// totals of the resource-usage scopes.
#include "web/rest/rest_handlers.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/resource_usage.h"
#include "runtime/startup_options.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// Maps the word a client may ask for to the name the series service knows. Each table ends with a
// null row, which series_of needs to stop.
struct series_name {
    const char* type; // the query's "type"
    const char* series;
};

// The names offered: sip_all, http_all, snmp and ntp exist but are not.
const series_name system_types[] = {
    { "cpu-max", "cpu_max" },
    { "cpu-avg", "cpu_avg" },
    { "memory-all", "memory_all" },
    { "memory-script", "memory_javascript" },
    { "calls", "calls_global" },
    { "legs", "legs_global" },
    { "registrations", "registrations_global" },
    { "subscriptions", "subscriptions_global" },
    { "reg-add", "reg_add_global" },
    { "reg-sub", "reg_sub_global" },
    { "sip-udp", "sip_udp" },
    { "sip-tcp", "sip_tcp" },
    { "sip-tls", "sip_tls" },
    { "http", "http_tcp" },
    { "https", "http_tls" },
    { "tcpsyn", "tcp_syn" },
    { "tftp", "tftp" },
    { "ftp", "ftp" },
    { "csta", "csta" },
    { "ldap", "ldap" },
    { "ldaps", "ldaps" },
    { nullptr, nullptr },
};
// Domain series go by their bare names, without the "_global" ending of the system ones; the id
// passed along selects the domain.
const series_name domain_types[] = {
    { "calls", "calls" },     { "legs", "legs" },       { "registrations", "registrations" },
    { "subscriptions", "subscriptions" }, { "reg-add", "reg_add" }, { "reg-sub", "reg_sub" },
    { nullptr, nullptr },
};
// Unlike domains, extensions offer no "legs", so that type is refused for them.
const series_name extension_types[] = {
    { "calls", "calls" },     { "registrations", "registrations" }, { "subscriptions", "subscriptions" },
    { "reg-add", "reg_add" }, { "reg-sub", "reg_sub" },             { nullptr, nullptr },
};
const series_name trunk_types[] = {
    { "calls", "calls" },
    { nullptr, nullptr },
};

// Compares exactly and returns null for an unknown type, which callers turn into a refusal. The
// loop has no length to go by: a table without its null row would be read past its end.
const char* series_of(const series_name* table, const str& type)
{
    for (const series_name* t = table; t->type != nullptr; t++)
        if (equals_cstr(type, t->type))
            return t->series;
    return nullptr;
}

// Stands in for a series when no statistics service is installed: a JSON array of 240 zeros, so a
// client still gets something to draw.
str zero_series()
{
    str out = S("[");
    for (int i = 0; i < 240; i++) {
        if (i > 0)
            append_char(out, ',');
        append_char(out, '0');
    }
    append_char(out, ']');
    return out;
}

void send_stats_ok(connection& c, const str& body, const char* type)
{
    send_ok_response(c, body, str_from_cstr(type), str(), true);
}

// Built once and shared by the four handlers, so refusals of any statistics resource carry the
// same text.
const str& unsupported_text()
{
    static const str text = str_from_cstr("REST: Unsupported call for stats");
    return text;
}

// The chart or the series of one object; false when the type is not
// offered (nor the chart drawn), and nothing was sent.
bool answer_object(connection& c, int scope, int id, const series_name* table, const str& type)
{
    // "mos" is tested before the table because it is a chart and not a series; it works for each
    // scope without a table row.
    if (equals_cstr(type, "mos")) {
        // Without a chart service the type counts as not offered. A missing series service is
        // treated differently and yields zeros.
        if (web_service_hooks.quality_chart == nullptr)
            return false;
        send_stats_ok(c, web_service_hooks.quality_chart(scope, id), "image/png");
        return true;
    }
    // The name is checked before the service is looked at, so an unknown type is refused even when
    // only zeros could be sent.
    const char* series = series_of(table, type);
    if (series == nullptr)
        return false;
    str body = web_service_hooks.stats_series_json != nullptr
                   ? web_service_hooks.stats_series_json(scope, id, str_from_cstr(series))
                   : zero_series();
    send_stats_ok(c, body, "application/json");
    return true;
}

// One object per push registration, oldest row first.
str push_tokens_json()
{
    str out = S("[");
    for (int row : all_rows(fcmregs)) {
        int account = to_int(get(fcmregs, row, fcmregs_user));
        // The stored time has seconds and a fraction; it is parsed to milliseconds and cut, not
        // rounded, to whole seconds: "1600000000.999" gives 1600000000.
        uint64_t seconds = parse_sec_ms(get(fcmregs, row, fcmregs_ts)) / 1000;
        str item;
        // The timestamp goes through %s to appear as a bare JSON number, while the texts use %j,
        // which quotes and escapes them.
        str_format5(item, "{\"token\":%j,\"device\":%j,\"timestamp\":%s,\"user\":%j,\"domain\":%j}",
                    format_arg_string(get(fcmregs, row, fcmregs_token)),
                    format_arg_string(get(fcmregs, row, fcmregs_device)),
                    format_arg_string(str_from_ulong(seconds)), format_arg_string(account_name(account)),
                    format_arg_string(domain_name(account_domain(account))));
        // The output starts as "[" with length 1, so anything longer already holds an object and
        // needs a comma first.
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

// Accounting stays on for the rest of the process; a "report" sets the
// size past which a scope is reported (0 or junk: no report).
str script_memory_json(const str& query)
{
    str report;
    query_args1(query, S("report"), report);
    resource_stats_enabled = true;
    // Without a "report" the threshold stays as an earlier request left it. With one it is taken
    // in units of 1024 bytes: 64 gives 65536, while "abc" gives 0.
    if (!string_is_empty(report))
        log_memory_threshold = is_decimal_number(report) ? to_long(report) * 1024 : 0;
    str out;
    resource_usage_json(out);
    return out;
}

} // namespace

// Exactly one reply leaves here: a denial, one of the documents, or the refusal at the end when
// nothing set done. Rights are checked first, so a caller without them gets 403 whatever the type.
void rest_system_stats(connection& c, const str& method, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    str type;
    query_args1(query, S("type"), type);
    bool done = false;
    // The method is tested before the type, so a request other than GET can not switch on the
    // allocation accounting.
    if (equals_cstr(method, "GET")) {
        if (equals_cstr(type, "fcmtoken")) {
            send_stats_ok(c, push_tokens_json(), "application/json");
            done = true;
        } else if (equals_cstr(type, "script-memory")) {
            send_stats_ok(c, script_memory_json(query), "application/json");
            done = true;
        } else {
            // The system scope has no object of its own, hence the id 0.
            done = answer_object(c, STATS_SCOPE_SYSTEM, 0, system_types, type);
        }
    }
    if (!done)
        rest_unsupported(c, unsupported_text(), 0);
}

void rest_domain_stats(connection& c, int domain, const str& method, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    str type;
    query_args1(query, S("type"), type);
    // The order of the condition matters: answer_object sends the reply itself, so it may run only
    // for GET, and the refusal follows only when it returned false and sent nothing.
    if (!equals_cstr(method, "GET") || !answer_object(c, STATS_SCOPE_DOMAIN, domain, domain_types, type))
        rest_unsupported(c, unsupported_text(), domain);
}

void rest_user_stats(connection& c, int user, const str& method, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    str type;
    query_args1(query, S("type"), type);
    // Same rule as for domains: either answer_object has replied or the refusal does. The refusal
    // is reported under the domain the account belongs to.
    if (!equals_cstr(method, "GET") || !answer_object(c, STATS_SCOPE_EXTENSION, user, extension_types, type))
        rest_unsupported(c, unsupported_text(), account_domain(user));
}

void rest_domain_trunk_stats(connection& c, int domain, const str& method, const str& query)
{
    // The check has already sent the denial when it fails; another reply here would be a second
    // answer to one request.
    if (!rest_check_trunk_access(c, domain))
        return;
    str type, trunk_text;
    query_args2(query, S("type"), type, S("trunk"), trunk_text);
    // A missing or non-numeric trunk becomes 0, which the next line rejects because row ids have
    // to be positive.
    int trunk = is_decimal_number(trunk_text) ? to_int(trunk_text) : 0;
    // Rights were checked for the domain in the path only, so the trunk must also be shown to
    // belong to it. Existence is tested before the column is read.
    bool own = trunk > 0 && row_exists(trunks, trunk) && to_int(get(trunks, trunk, trunks_domain)) == domain;
    // A trunk of another domain gets the same 404 as one that does not exist, so the answer does
    // not tell the two apart.
    if (!equals_cstr(method, "GET") || !own || !answer_object(c, STATS_SCOPE_TRUNK, trunk, trunk_types, type))
        rest_unsupported(c, unsupported_text(), domain);
}
