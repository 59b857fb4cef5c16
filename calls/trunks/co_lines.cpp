/*
 * Picks free CO-lines for calls on a trunk, ends seizures that have timed out, and brings a
 * trunk's lines into step with a text list. All state is in the tables: a line is taken while
 * `leg` names a call or `user` holds a seizure stamped in `ts`, and its account is the users row
 * of type "colines" whose id is the line. allocate_coline, expire_coline_seizures and
 * release_coline share that seizure state, while coline_list and coline_list_text write and read
 * the same "name:type" form.
 */
#include "calls/trunks/co_lines.h"

#include <set>
#include <vector>
#include "calls/control/call_clock.h"
#include "calls/control/call_log.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// A line without an account has no dialog state to recalculate.
void refresh_lamp(int line)
{
    int account = coline_account(line);
    if (account != 0)
        calculate_dialog_state(account);
}

// Both an empty `leg` and "0" mean that no call is on the line.
bool carries_call(int line)
{
    str leg = get(colines, line, colines_leg);
    return !string_is_empty(leg) && !equals_cstr(leg, "0");
}

// The inbound marking of the line: its `in`=`iv` on the URI `ih` names.
bool inbound_match(int line, const sip_uri& request_uri, const name_addr& to,
                   const name_addr& contact)
{
    // With `in` "line", `iv` "4" and `ih` "to", a To URI carrying ;line=4 marks this line. Any
    // `ih` other than "to" or "contact" selects the request URI.
    str name = get(colines, line, colines_in);
    if (string_is_empty(name))
        return false;
    str where = get(colines, line, colines_ih);
    const sip_uri& uri = equals_cstr(where, "to")        ? name_addr_uri_const(to)
                         : equals_cstr(where, "contact") ? name_addr_uri_const(contact)
                                                         : request_uri;
    // Presence is tested apart from the value, so an absent parameter cannot match a line whose
    // `iv` is empty.
    return sip_uri_has_parameter(uri, name) &&
           equals(sip_uri_get_parameter(uri, name), get(colines, line, colines_iv));
}

void allocation_failed_mail(int trunk)
{
    // The mail needs both the trunk's `send_email` set to "true" and an installed hook; otherwise
    // the failure passes without one.
    if (!equals_cstr(get(trunks, trunk, trunks_send_email), "true") ||
        trunk_status_hooks.send_notification == nullptr)
        return;
    str subject, body, permission;
    str_format1(subject, "CO-line allocation failed on trunk %s",
                format_arg_string(get(trunks, trunk, trunks_name)));
    str_format1(body, "All lines %s are busy. This is a notification email. Do not reply.",
                format_arg_string(coline_list_text(trunk, permission)));
    trunk_status_hooks.send_notification(to_int(get(trunks, trunk, trunks_domain)),
                                         SETTING_EMAIL_COLINE_ALLOCATION, subject,
                                         break_lines(body, 72));
}

void trunk_log(int level, int domain, const str& line)
{
    if (call_log_wanted(LOG_TRUNK, level, domain))
        call_log(LOG_TRUNK, level, domain, line, empty_str);
}

void trunk_log1(int level, int domain, const char* format, const str& a)
{
    // Checked here as well as in trunk_log, to save the formatting when the line is not wanted.
    if (!call_log_wanted(LOG_TRUNK, level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    trunk_log(level, domain, line);
}

// An entry reads "name:type", or just "name" for a line without a type: "line1:x" splits into
// line1 and x.
str entry_name(const str& entry)
{
    int colon = find_char(entry, ':');
    return colon < 0 ? entry : str_left(entry, colon);
}

str entry_type(const str& entry)
{
    int colon = find_char(entry, ':');
    return colon < 0 ? str() : substr_from(entry, colon + 1);
}

} // namespace

// Returns 0 for no line and for a line without an account; callers treat both as nothing to do.
int coline_account(int line)
{
    if (line <= 0)
        return 0;
    return find_row2(users, users_type.name, str_from_cstr("colines"), users_id.name,
                     str_from_int(line));
}

// Returns false only when the trunk has lines and none can be used. True with `line` at 0 means
// the trunk works without lines, so callers must look at both. The chosen line is not marked here:
// until its `leg` or `user` is set, another call can be given the same one.
bool allocate_coline(int trunk, const str& excluded_type, int& line, int account,
                     const sip_uri& request_uri, const name_addr& to, const name_addr& contact,
                     bool notify)
{
    line = 0;
    resultset lines = find_rows(colines, colines_trunk.name, str_from_int(trunk));
    if (trunk <= 0 || resultset_empty(lines))
        return true;
    // A line the caller seized in advance is its own, whatever its trunk.
    if (account > 0) {
        int held = find_row(colines, colines_user.name, str_from_int(account));
        // A seizure still in time is returned at once, without the checks on call and type below.
        // One that has run out is released by this very test, and the normal search follows.
        if (held != 0 && !expire_coline_seizure(held)) {
            line = held;
            return true;
        }
    }
    int first = 0;
    for (int candidate : lines) {
        if (carries_call(candidate))
            continue;
        // The test for a user must come first, because expire_coline_seizure also returns false
        // for a line nobody holds. An expired seizure is released on the way and the line becomes
        // a candidate.
        if (!string_is_empty(get(colines, candidate, colines_user)) && !expire_coline_seizure(candidate))
            continue;
        if (equals(get(colines, candidate, colines_type), excluded_type))
            continue;
        if (inbound_match(candidate, request_uri, to, contact)) {
            line = candidate;
            return true;
        }
        if (first == 0)
            first = candidate;
    }
    if (first != 0) {
        line = first;
        return true;
    }
    if (notify)
        allocation_failed_mail(trunk);
    return false;
}

// Returns true only when it has just released the line; false covers both an unseized line and a
// seizure still in time.
bool expire_coline_seizure(int line)
{
    if (string_is_empty(get(colines, line, colines_user)))
        return false;
    // A stamp that does not decode reads as 0: long expired.
    int64_t stamp = static_cast<int64_t>(hex_to_u64(get(colines, line, colines_ts)));
    int64_t age = ns_diff_seconds(call_monotonic_now(), stamp);
    // The limit itself still counts as in time: with a timeout of 30, an age of 30 seconds keeps
    // the seizure and 31 ends it.
    if (age <= to_int(ctrl_read_registry(SETTING_SEIZE_TIMEOUT)))
        return false;
    release_coline(line);
    return true;
}

void expire_coline_seizures()
{
    // The walk may release lines: a snapshot of the ids, not the table.
    for (int line : all_rows(colines))
        expire_coline_seizure(line);
}

// Ends the seizure only; `leg` is left alone, so a line carrying a call stays busy. Ids without a
// row are ignored, and the lamp is recalculated once both fields are cleared.
void release_coline(int line)
{
    if (line <= 0 || !row_exists(colines, line))
        return;
    set(colines, line, colines_user, str(), false, false);
    set(colines, line, colines_ts, str(), true, false);
    refresh_lamp(line);
}

// Works in two passes: existing lines are matched by name and then updated or deleted, and entries
// still left over are created. Because only the name is compared, going from "line1:a" to
// "line1:b" keeps the line and its account and changes the type.
void coline_list(int trunk, const str& list, const str& permission, const http_session& request)
{
    int domain = to_int(get(trunks, trunk, trunks_domain));
    std::set<str> entries;
    // The set folds identical entries into one and drops the empty pieces that repeated spaces
    // leave.
    for (const str& entry : split(list, ' '))
        if (!string_is_empty(entry))
            entries.insert(entry);
    for (int line : find_rows(colines, colines_trunk.name, str_from_int(trunk))) {
        int account = coline_account(line);
        // A line without an account has no name to compare, so it is neither updated nor deleted.
        if (account == 0)
            continue;
        str name = account_name(account);
        auto match = entries.begin();
        while (match != entries.end() && !equals(entry_name(*match), name))
            ++match;
        if (match == entries.end()) {
            if (call_log_wanted(LOG_TRUNK, 7, domain)) {
                str line_text;
                str_format2(line_text, "Deleting CO-line %s (user = %d) from the system",
                            format_arg_string(name), format_arg_int(account));
                trunk_log(7, domain, line_text);
            }
            // Account and line go together; a users row left behind would still carry the id of a
            // deleted line.
            delete_user(account);
            delete_row(colines, line);
            continue;
        }
        set(users, account, users_dialog_subscribe, permission, true, false);
        set(colines, line, colines_type, entry_type(*match), true, false);
        trunk_log1(7, domain, "CO-line %s already exists", name);
        trunk_log1(7, domain, "Erasing CO-line %s from the list", *match);
        // Erased last, since the type and the log line above still read the entry. What remains in
        // the set afterwards is what has to be created.
        entries.erase(match);
    }
    for (const str& entry : entries) {
        str name = entry_name(entry);
        if (string_is_empty(name))
            continue;
        if (call_log_wanted(LOG_TRUNK, 7, domain)) {
            str line_text;
            str_format2(line_text, "coline %s is being created, size = %d", format_arg_string(name),
                        format_arg_int(1));
            trunk_log(7, domain, line_text);
        }
        // The account is made before the line, so a failure leaves no line row without an account.
        // It also ends the whole pass: lines created earlier stay, later entries are not tried.
        int account = create_user_from_request(request, { name }, str_from_cstr("colines"));
        if (account == 0) {
            trunk_log1(4, domain, "Could not create CO line %s", name);
            return;
        }
        // The new line's id is stored in the account's `id` field, the link coline_account
        // searches by.
        int line = create_row(colines, false);
        set(colines, line, colines_trunk, str_from_int(trunk), false, false);
        set(colines, line, colines_type, entry_type(entry), true, false);
        set(users, account, users_id, str_from_int(line), false, false);
        set(users, account, users_dialog_subscribe, permission, true, false);
    }
}

// Builds the form coline_list takes, such as "line1:x line2". Lines without an account are left
// out, and `permission` is the first non-empty one found, or empty when no account has one.
str coline_list_text(int trunk, str& permission)
{
    permission = str();
    str text;
    for (int line : find_rows(colines, colines_trunk.name, str_from_int(trunk))) {
        int account = coline_account(line);
        if (account == 0)
            continue;
        if (!string_is_empty(text))
            append_char(text, ' ');
        append(text, account_name(account));
        str type = get(colines, line, colines_type);
        if (!string_is_empty(type)) {
            append_char(text, ':');
            append(text, type);
        }
        if (string_is_empty(permission))
            permission = get(users, account, users_dialog_subscribe);
    }
    return text;
}
