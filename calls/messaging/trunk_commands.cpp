/*
 * Posts the control side's trunk commands as wire messages and takes in the trunk status that
 * comes back. A status report is decoded, matched to its trunk row and compared with the status
 * stored there. That comparison decides between a full update with log line and possible mail, and
 * a quiet write of the columns that differ. Mail leaves through the hook in trunk_status_hooks, so
 * a report that arrives before the hook is set still updates the row but its mail is dropped.
 */
#include "calls/messaging/trunk_commands.h"

#include <vector>
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

trunk_status_hook_record trunk_status_hooks;


void post_setup_trunk(const str* values, int count)
{
    // The values are matched to fields by position, so an array of another length could land under
    // the wrong fields. It is dropped and the caller is not told.
    if (count != wire_setup_trunk.field_count)
        return;
    wire_post_values(wire_setup_trunk, values, count);
}

void post_delete_trunk(const str& trunk_id) { wire_post(wire_delete_trunk, { trunk_id }); }
void post_reregister_trunk(const str& trunk_id) { wire_post(wire_reregister_trunk, { trunk_id }); }

void post_refresh_trunk_registration() { wire_post(wire_refresh_trunks, {}); }

static void notify(int domain, const str& subject, const str& body)
{
    if (trunk_status_hooks.send_notification != nullptr)
        trunk_status_hooks.send_notification(domain, SETTING_EMAIL_TRUNK_CHANGE, subject, body);
}

void on_trunk_status(const str& value)
{
    wire_fields f;
    wire_decode(wire_trunk_status, value, f);
    str id = wire_text(f, TRUNK_STATUS_TRUNK);
    str status = wire_text(f, TRUNK_STATUS_STATUS);
    str minor = wire_text(f, TRUNK_STATUS_TEXT);
    str metrics = wire_text(f, TRUNK_STATUS_STATISTICS);
    std::vector<str> addresses = wire_list(f, TRUNK_STATUS_ADDRESS);
    int trunk = to_int(id);
    // The trunk may have been deleted since the server side reported.
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return;
    // Read before the writes below: old_status must be what the row held when the report came in,
    // or a change could not be detected.
    str send_email = get(trunks, trunk, trunks_send_email);
    str old_status = get(trunks, trunk, trunks_status);
    str name = get(trunks, trunk, trunks_name);
    int domain = to_int(get(trunks, trunk, trunks_domain));
    str joined;
    for (const str& a : addresses) {
        if (!string_is_empty(joined))
            append_char(joined, ' ');
        append(joined, a);
    }
    bool mail_all = equals_cstr(send_email, "all");
    if (!equals(status, old_status)) {
        str description;
        // An empty status against a stored one also reaches this branch. The stored status then
        // stays and there is no log line or status mail, but minor text and addresses are still
        // replaced, even by empty ones.
        if (!string_is_empty(status)) {
            if (!string_is_empty(minor))
                str_format4(description, "%s (%d) changed to \"%s\" (%s)", format_arg_string(name),
                            format_arg_int(trunk), format_arg_string(status), format_arg_string(minor));
            else
                str_format3(description, "%s (%d) changed to \"%s\"", format_arg_string(name),
                            format_arg_int(trunk), format_arg_string(status));
            str line;
            str_format1(line, "Trunk status %s", format_arg_string(description));
            if (log_enabled(LOG_TRUNK, 2))
                log_add_message_global(LOG_TRUNK, 2, domain, line, empty_str);
            if (log_enabled_domain(LOG_TRUNK, 2, domain))
                log_add_message_domain(LOG_TRUNK, 2, domain, line, empty_str);
            set(trunks, trunk, trunks_status, status, false, false);
        }
        set(trunks, trunk, trunks_minor, minor, false, false);
        set(trunks, trunk, trunks_staadr, joined, true, false);
        if (!string_is_empty(status) && (equals_cstr(send_email, "true") || mail_all)) {
            str subject, body;
            str_format1(subject, "Status change on trunk %s", format_arg_string(name));
            str_format1(body, "Trunk %s. This is a notification email. Do not reply.",
                        format_arg_string(description));
            notify(domain, subject, break_lines(body, 72));
        }
    } else {
        // Each column is compared first, so a repeated report with nothing new writes nothing to
        // the row.
        if (!equals(get(trunks, trunk, trunks_minor), minor))
            set(trunks, trunk, trunks_minor, minor, true, false);
        if (!equals(get(trunks, trunk, trunks_staadr), joined))
            set(trunks, trunk, trunks_staadr, joined, true, false);
    }
    // Stands outside the status comparison: metrics are mailed for a report that carries them
    // whether or not the status changed.
    if (!string_is_empty(metrics) && (equals_cstr(send_email, "metrics") || mail_all)) {
        str subject;
        str_format1(subject, "Registration Metrics for trunk %s", format_arg_string(name));
        notify(domain, subject, metrics);
    }
}
