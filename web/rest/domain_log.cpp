// Read-only views of what other parts keep: a domain's in-memory log, a
// user's syslog messages and agent groups, the audio-file records and the
// phone dial plans. Only the log's DELETE changes anything.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "calls/trunks/phone_dial_plans.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// Answers REST calls with JSON built from the tables, the in-memory log and the hooks of other
// services. Each handler first checks the caller's right, then the method, and only then collects
// data, so a refused caller gets the same answer for any method. Most lists are gathered as
// finished JSON objects and joined at the end; the log is written straight into the reply text
// while its mutex is held. Hooks may be null, and the answer is then an empty list or a false flag
// rather than an error.
const str& ok_reason()
{
    static const str reason = str_from_cstr("Ok");
    return reason;
}

// The items go in as they are, without escaping, so each must already be a complete JSON value. No
// items give "[]".
str joined_array(const std::vector<str>& items)
{
    str out = str_from_cstr("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        append(out, items[i]);
    }
    append_char(out, ']');
    return out;
}

// {"level":..,"ts":s.mmm,"group":..,"msg":..,"att":..}; "ts" bare, so a
// client reads it as a number of seconds.
void append_log_entry(str& out, const log_entry& e)
{
    // The milliseconds need the padding to three digits: 1600000000007 splits into 1600000000 and
    // 7 and must read 1600000000.007, not 1600000000.7. The texts go through %j, which quotes and
    // escapes them.
    str item;
    str_format6(item, "{\"level\":%d,\"ts\":%d.%03d,\"group\":%j,\"msg\":%j,\"att\":%j}", format_arg_int(e.level),
                format_arg_u64(e.time / 1000), format_arg_int(static_cast<int>(e.time % 1000)),
                format_arg_string(log_category_name(e.category)), format_arg_string(e.text),
                format_arg_string(e.attachment));
    append(out, item);
}

// One audio-file record; the system's list shows whose file it is.
str audio_file_object(int row, bool with_domain)
{
    str out;
    // The object stays open after "description" so that the domain can still be added before the
    // closing brace.
    str_format4(out, "{\"id\":%d,\"name\":%j,\"type\":%j,\"description\":%j", format_arg_int(row),
                format_arg_string(get(audiofiles, row, audiofiles_name)),
                format_arg_string(get(audiofiles, row, audiofiles_atype)),
                format_arg_string(get(audiofiles, row, audiofiles_desc)));
    if (with_domain)
        rest_append_member(out, "domain", get(audiofiles, row, audiofiles_domain));
    append_char(out, '}');
    return out;
}

} // namespace

void rest_domain_log(connection& c, int domain, const str& method, const str&)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        str out = str_from_cstr("[");
        // Other threads add to the domain's log: hold the lock for the walk.
        mutex_lock(log_mutex, "rest_domain_log", 1);
        for (const log_node* n = domain_log(domain).entries.head; n != nullptr; n = n->next) {
            // A length above 1 means that an entry already follows the opening bracket, so a comma
            // is due.
            if (string_length(out) > 1)
                append_char(out, ',');
            append_log_entry(out, n->entry);
        }
        // The text is complete and no longer refers to the log's nodes, so the reply can go out
        // without the lock. Sending writes a line to the log itself.
        mutex_unlock(log_mutex, "rest_domain_log", 2);
        append_char(out, ']');
        // Not into the reply log: each read would copy the whole log into
        // the log it reads.
        send_rest_response_unlogged(c, 200, ok_reason(), rest_json_type, out);
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        clear_log_domain(domain);
        send_rest_json(c, str_from_cstr("{}"));
        return;
    }
    rest_unsupported(c);
}

void rest_user_syslog(connection& c, int user, const str& method)
{
    if (!rest_is_system_admin(c)) {
        // The plain form of the refusal comes without the Cache-Control header that the default
        // form sends.
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        // Without a line of its own the call would be logged as unsupported "for domain admins",
        // which does not fit a resource of a user.
        static const str line = str_from_cstr("REST: Unsupported call");
        rest_unsupported(c, line);
        return;
    }
    // The hook's text is sent unchanged, so it must be JSON already. A missing hook and an empty
    // text both end as "[]", which keeps the reply an array.
    str text = web_service_hooks.syslog_json != nullptr ? web_service_hooks.syslog_json(user) : str();
    if (string_is_empty(text))
        text = str_from_cstr("[]");
    send_rest_json(c, text);
}

void rest_user_acd(connection& c, int user, const str& method, const str&)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        static const str line = str_from_cstr("REST: Unsupported call");
        rest_unsupported(c, line);
        return;
    }
    int domain = account_domain(user);
    // Holds the account number of one group, so at most one item below can say "outbound":true.
    int outbound = to_int(get(users, user, users_acdani));
    std::vector<str> items;
    static const str acds_type = str_from_cstr("acds");
    // The search covers active accounts of the user's own domain only; a disabled group is left
    // out even if the user is its agent.
    for (int group : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, acds_type)) {
        // Without the membership hook no group counts and the list is empty. Without the login
        // hook the groups are still listed, with "login":false.
        if (web_service_hooks.acd_is_agent_member == nullptr || !web_service_hooks.acd_is_agent_member(user, group))
            continue;
        bool login = web_service_hooks.acd_agent_logged_in != nullptr && web_service_hooks.acd_agent_logged_in(user, group);
        str item;
        // The number is the first one without a prefix: "Main:123 6175550100 6175550199" gives
        // 6175550100 in the domain's normal form, and a list of prefixed entries alone gives an
        // empty string.
        str_format5(item, "{\"type\":\"acd\",\"name\":%j,\"number\":%j,\"id\":%d,\"login\":%s,\"outbound\":%s}",
                    format_arg_string(account_name_addr(group, str())),
                    format_arg_string(ani_first_number(domain, get(users, group, users_ani))), format_arg_int(group),
                    format_arg_cstr(login ? "true" : "false"), format_arg_cstr(group == outbound ? "true" : "false"));
        items.push_back(item);
    }
    send_rest_json(c, joined_array(items));
}

void rest_system_audiofiles(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    std::vector<str> items;
    // Row number 0 ends the walk. It crosses all domains, which is why each object names its
    // domain, empty for a system file.
    for (int row = first(audiofiles); row != 0; row = next_row(audiofiles, row))
        items.push_back(audio_file_object(row, true));
    send_rest_json(c, joined_array(items));
}

void rest_domain_audiofiles(connection& c, int domain, const str& method, const str&)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    std::vector<str> items;
    // The domain's own files first, then the system's; never another
    // domain's.
    for (int row : find_rows(audiofiles, audiofiles_domain.name, str_from_int(domain)))
        items.push_back(audio_file_object(row, false));
    // An empty domain column marks a file of the system. The objects carry no domain member, so
    // only their place after the domain's own files sets them apart.
    for (int row : find_rows(audiofiles, audiofiles_domain.name, str()))
        items.push_back(audio_file_object(row, false));
    send_rest_json(c, joined_array(items));
}

void rest_domain_pnp_dialplans(connection& c, int domain, const str& method, const str& language)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    std::vector<str> items;
    // The language may be empty, and the plans then keep their own names. The call fills in
    // finished objects, ready to be joined.
    dialplan_list_json(items, language);
    send_rest_json(c, joined_array(items));
}
