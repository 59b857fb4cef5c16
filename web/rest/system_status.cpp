// /rest/system/status, /rest/system/numbers and /rest/system/testemail:
// the running system at a glance, the telephone numbers of every domain,
// and the mail queues with a test message. The status is always whole: a
// value that cannot be read is empty or 0.
#include "web/rest/rest_handlers.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "calls/control/teardown.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/pool.h"
#include "core/setting_names.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/dns_servers.h"
#include "net/interfaces.h"
#include "net/web_client.h"
#include "runtime/process_counters.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/version.h"
#include "runtime/clock.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"

namespace {

// "Jan 02 2026 13:04:05" from the build's "YYYY-MM-DD hh:mm:ss".
str build_date_text()
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    str stamp = str_from_cstr(telsrvd_build_date);
    if (string_length(stamp) < 19)
        return stamp;
    int month = to_int(substr(stamp, 5, 2));
    if (month < 1 || month > 12)
        return stamp;
    str out;
    str_format4(out, "%s %s %s %s", format_arg_cstr(months[month - 1]), format_arg_string(substr(stamp, 8, 2)),
                format_arg_string(substr(stamp, 0, 4)), format_arg_string(substr(stamp, 11, 8)));
    return out;
}

str working_directory()
{
    char buffer[1024];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return str();
    return str_from_cstr(buffer);
}

// Available blocks of the working directory's file system in percent.
str free_space_text()
{
    struct statvfs s;
    if (statvfs(".", &s) != 0 || s.f_blocks == 0)
        return str();
    uint64_t percent = static_cast<uint64_t>(s.f_bavail) * 100 / static_cast<uint64_t>(s.f_blocks);
    str out;
    str_format1(out, "%d%%", format_arg_int(static_cast<int32_t>(percent)));
    return out;
}

// The texts as JSON strings joined by ",".
str quoted_list(const std::vector<str>& texts)
{
    str out;
    for (const str& t : texts) {
        if (!string_is_empty(out))
            append_char(out, ',');
        rest_append_json(out, t);
    }
    return out;
}

str dns_server_list()
{
    std::vector<str> texts;
    for (const str& raw : get_dns_servers())
        texts.push_back(format_ip_address(raw, false));
    return quoted_list(texts);
}

str interface_address_list()
{
    // In address order (10.0.0.9 before 10.0.0.10), each once.
    std::vector<str> raws;
    for (const str& text : get_system_ip_addresses())
        raws.push_back(parse_ip_address(text));
    std::sort(raws.begin(), raws.end());
    raws.erase(std::unique(raws.begin(), raws.end()), raws.end());
    std::vector<str> texts;
    for (const str& raw : raws)
        texts.push_back(format_ip_address(raw, false));
    return quoted_list(texts);
}

// The 64-bit members as their digits: "%j" writes only 32-bit numbers.
int number(int64_t value)
{
    return format_arg_string(str_from_long(value));
}
int unsigned_number(uint64_t value)
{
    return format_arg_string(str_from_ulong(value));
}

uint64_t hook_count(uint64_t (*count)())
{
    return count != nullptr ? count() : 0;
}

str status_json()
{
    str version;
    str_format2(version, "%s (%s)", format_arg_cstr(telsrvd_version), format_arg_cstr(telsrvd_system_tag));
    uint64_t held = pool_sys_bytes_taken() - std::min(pool_sys_bytes_taken(), pool_sys_bytes_returned());
    int64_t uptime = start_monotonic_time == 0 ? 0 : ns_diff_seconds(ctrl_timer_queue.clock(), start_monotonic_time);
    str out;
    str_format28(
        out,
        "{\"version\":%j,\"build_date\":%j,\"cwd\":%j,\"mac\":%j,\"dns_servers\":[%s],\"pbx_server_ip\":[%s],"
        "\"obj_cdrs\":%j,\"trunk_cdrs\":%j,\"ext_cdr\":%j,\"ivr_cdr\":%j,\"total_calls\":%s,"
        "\"total_attempts\":%s,\"total_duration\":%s,\"current_calls\":%j,\"current_legs\":%j,"
        "\"sip_transmit\":%s,\"sip_receive\":%s,\"email_sent\":%s,\"email_rejected\":%s,\"email_alert\":%j,"
        "\"fsstat\":%j,\"http_client\":%j,\"uptime\":%s,\"memstat\":%j,\"http_sessions\":%j,"
        "\"http_requests\":%j,\"domains\":%j,\"users\":%j}",
        format_arg_string(version), format_arg_string(build_date_text()), format_arg_string(working_directory()),
        format_arg_string(get_mac_info()), format_arg_string(dns_server_list()),
        format_arg_string(interface_address_list()), format_arg_int(paged_table_size(cdr)),
        format_arg_int(paged_table_size(cdrt)), format_arg_int(paged_table_size(cdre)),
        format_arg_int(paged_table_size(cdri)), number(answered_calls), number(unanswered_calls),
        number(talk_seconds), format_arg_int(row_count(cobjs)), format_arg_int(row_count(legs)),
        unsigned_number(hook_count(web_service_hooks.sip_send_count)),
        unsigned_number(hook_count(web_service_hooks.sip_receive_count)),
        number(counter_value(emails_sent)), number(counter_value(emails_dropped)),
        // Nothing raises the alert-mail counter; SNMP reports 0 as well.
        format_arg_int(0), format_arg_string(free_space_text()), format_arg_string(web_requests_size()),
        number(uptime), format_arg_string(str_from_ulong(held / 1024)),
        format_arg_int(http_session_count()), format_arg_int(static_cast<int32_t>(connection_map.size())),
        format_arg_int(row_count(domains)), format_arg_int(row_count(users)));
    return out;
}

// A number is an alias that starts with "+" or is longer than 5
// characters; shorter ones are extension-like names.
bool alias_is_number(const str& name)
{
    return string_char_at(name, 0) == '+' || string_length(name) > 5;
}

str number_list()
{
    str items;
    for (int id = first(user_alias); id != 0; id = next_row(user_alias, id)) {
        str name = get(user_alias, id, user_alias_name);
        if (!alias_is_number(name))
            continue;
        str item;
        str_format4(item, "{\"domain\":%j,\"number\":%j,\"display\":%j,\"cnam\":%j}",
                    format_arg_string(domain_name(to_int(get(user_alias, id, user_alias_domain)))),
                    format_arg_string(name), format_arg_string(get(user_alias, id, user_alias_display)),
                    format_arg_string(get(user_alias, id, user_alias_text)));
        if (!string_is_empty(items))
            append_char(items, ',');
        append(items, item);
    }
    str out;
    str_format1(out, "[%s]", format_arg_string(items));
    return out;
}

void send_test_email(const str& body)
{
    json_value v;
    json_parse(v, body);
    if (equals_cstr(json_get_string(v, S("type")), "performance")) {
        if (web_service_hooks.js_performance_email != nullptr)
            web_service_hooks.js_performance_email();
        return;
    }
    if (web_service_hooks.send_plain_email != nullptr)
        web_service_hooks.send_plain_email(ctrl_read_registry(SETTING_EMAIL_LIST_PERFORMANCE),
                                           json_get_string(v, S("subject")), json_get_string(v, S("body")),
                                           empty_str);
}

} // namespace

void rest_system_status(connection& c, const str& method, const str&, const str& item)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET") || !string_is_empty(item)) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    send_rest_json(c, status_json());
}

void rest_system_numbers(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    send_rest_json(c, number_list());
}

void rest_system_testemail(connection& c, const str& method, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, web_service_hooks.smtp_status_json != nullptr ? web_service_hooks.smtp_status_json()
                                                                         : S("[]"));
    } else if (equals_cstr(method, "POST")) {
        send_test_email(body);
        send_rest_json(c, S("true"));
    } else {
        rest_unsupported(c, S("REST: Unsupported call"));
    }
}
