#include "calls/messaging/trunk_commands.h"

#include <vector>
#include "calls/messaging/command_form.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "store/schema_tables.h"
#include "store/table.h"

trunk_status_hook_record trunk_status_hooks;

static const command_field setup_trunk_fields[] = {
    { 43, FIELD_ALWAYS, "domain id" },
    { 85, FIELD_ALWAYS, "trunk id" },
    { 147, FIELD_ALWAYS, "name" },
    { 41, FIELD_ALWAYS, "reg_display" },
    { 149, FIELD_ALWAYS, "type" },
    { 1, FIELD_ALWAYS, "reg_account for register and options trunks" },
    { 114, FIELD_ALWAYS, "reg_registrar" },
    { 153, FIELD_ALWAYS, "reg_user" },
    { 95, FIELD_ALWAYS, "reg_pass" },
    { 91, FIELD_ALWAYS, "outbound_proxy" },
    { 50, FIELD_ALWAYS, "expires" },
    { 56, FIELD_ALWAYS, "fraction" },
    { 76, FIELD_ALWAYS, "minimum" },
    { 70, FIELD_ALWAYS, "reg_keep" },
    { 118, FIELD_ALWAYS, "request_timeout" },
    { 120, FIELD_ALWAYS, "rfcrtp" },
    { 7, FIELD_ALWAYS, "analog" },
    { 31, FIELD_ALWAYS, "dial_extension" },
    { 143, FIELD_ALWAYS, "prack" },
    { 166, FIELD_ALWAYS, "ice" },
    { 46, FIELD_ALWAYS, "dtmf" },
    { 157, FIELD_ALWAYS, "use_uuid" },
    { 163, FIELD_ALWAYS, "reregister_dns" },
    { 156, FIELD_ALWAYS, "use_history" },
    { 158, FIELD_ALWAYS, "uuid" },
    { 68, FIELD_ALWAYS, "interoffice" },
    { 38, FIELD_NOT_EMPTY, "dir" },
    { 40, FIELD_NOT_EMPTY, "dis" },
    { 105, FIELD_NOT_EMPTY, "require" },
    { 89, FIELD_NOT_EMPTY, "other_headers" },
    { 3, FIELD_NOT_EMPTY, "aadr" },
    { 44, FIELD_ALWAYS, "the domain's alias names" },
    { 37, FIELD_ALWAYS, "numbers routed to the trunk" },
    { 10, FIELD_ALWAYS, "area code" },
    { 35, FIELD_ALWAYS, "country code" },
    { 167, FIELD_ALWAYS, "glob" },
    { 24, FIELD_NOT_EMPTY, "cid_update" },
    { 124, FIELD_ALWAYS, "rtp_begin" },
    { 125, FIELD_ALWAYS, "rtp_end" },
    { 123, FIELD_ALWAYS, "rtcpxr" },
    { 14, FIELD_ALWAYS, "behind_nat" },
    { 129, FIELD_ALWAYS, "sip_port, signed" },
    { 130, FIELD_ALWAYS, "contact_hdr" },
    { 168, FIELD_ALWAYS, "use_sdes" },
    { 170, FIELD_ALWAYS, "ignore_18x_sdp" },
};
const command_form setup_trunk_form = command_form_of(61, "post_setup_trunk", setup_trunk_fields);

void post_setup_trunk(const str* values, int count)
{
    if (count != setup_trunk_form.field_count)
        return;
    command_post_values(setup_trunk_form, values, count);
}

static const command_field trunk_id_fields[] = { { 85, FIELD_ALWAYS, "trunk id" } };
const command_form delete_trunk_form = command_form_of(13, "post_delete_trunk", trunk_id_fields);
const command_form reregister_trunk_form = command_form_of(48, "post_reregister_trunk", trunk_id_fields);
void post_delete_trunk(const str& trunk_id) { command_post(delete_trunk_form, { trunk_id }); }
void post_reregister_trunk(const str& trunk_id) { command_post(reregister_trunk_form, { trunk_id }); }

static const command_field refresh_fields[] = { { 0, FIELD_RECORDS, "nothing" } };
const command_form refresh_trunk_registration_form =
    command_form_of(41, "post_refresh_trunk_registration", refresh_fields);
void post_refresh_trunk_registration() { command_post(refresh_trunk_registration_form, { str() }); }

static void notify(int domain, const str& subject, const str& body)
{
    if (trunk_status_hooks.send_notification != nullptr)
        trunk_status_hooks.send_notification(domain, SETTING_EMAIL_TRUNK_CHANGE, subject, body);
}

void on_trunk_status(const str& value)
{
    str id, status, minor, metrics;
    std::vector<str> addresses;
    str buffer = value;
    int code;
    str field_value;
    while (tlv_next(buffer, code, field_value)) {
        switch (code) {
        case 146: id = field_value; break;
        case 73: status = field_value; break;
        case 77: minor = field_value; break;
        case 117: metrics = field_value; break;
        case 4: addresses.push_back(field_value); break;
        default: break;
        }
    }
    int trunk = to_int(id);
    // The trunk may have been deleted since the server side reported.
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return;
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
        if (!equals(get(trunks, trunk, trunks_minor), minor))
            set(trunks, trunk, trunks_minor, minor, true, false);
        if (!equals(get(trunks, trunk, trunks_staadr), joined))
            set(trunks, trunk, trunks_staadr, joined, true, false);
    }
    if (!string_is_empty(metrics) && (equals_cstr(send_email, "metrics") || mail_all)) {
        str subject;
        str_format1(subject, "Registration Metrics for trunk %s", format_arg_string(name));
        notify(domain, subject, metrics);
    }
}
