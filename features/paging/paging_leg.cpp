// The paging call's view, its chimes, the pageable contacts and the small
// helpers the events share.
#include "features/paging/paging_leg.h"

#include "calls/call_records.h"
#include "calls/control/call_callbacks.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/registration_contacts.h"
#include "calls/uri_text.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/attendant/extension_checks.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Gives each paging event a working view of its call and the helpers that read group settings,
// choose chimes, filter contacts and log. Creating the view loads the call first, because the
// group, its domain and its "hoots" row are all looked up from there. The pending count is held as
// an int beside its loaded value, and a change to it reaches the call's row only when the view is
// destroyed.
void paging_leg_create(paging_leg& v, int call, int leg)
{
    call_view_load(v, call, leg);
    v.leg_name = v.leg != 0 ? get(legs, v.leg, legs_id) : str();
    v.group = to_int(call_view_get(v, cobjs_iu));
    v.domain = account_domain(v.group);
    v.group_row = to_int(get(users, v.group, users_id));
    v.pending = to_int(call_view_get(v, cobjs_i2));
    v.pending_loaded = v.pending;
}

void paging_leg_destroy(paging_leg& v)
{
    // Must come before the store, which would otherwise miss the new count.
    if (v.pending != v.pending_loaded)
        call_view_set(v, cobjs_i2, str_from_int(v.pending));
    call_view_store(v);
    // Destroying the same view again then does not set an unchanged count a second time.
    v.pending_loaded = v.pending;
}

str paging_state(const paging_leg& v) { return call_view_get(v, cobjs_is); }

str paging_column(const paging_leg& v, const table_column& column)
{
    // A group without a row reads as empty text, so callers fall back to their defaults.
    return v.group_row != 0 ? get(hoots, v.group_row, column) : str();
}

bool paging_log_wanted(int domain, int level)
{
    return log_wanted(LOG_APP, level, domain);
}

void paging_log(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

void paging_log_line(int domain, int level, const char* text)
{
    if (paging_log_wanted(domain, level))
        paging_log(domain, level, S(text));
}

void paging_log_text(int domain, int level, const char* format, const str& value)
{
    // Tested before formatting, so an unwanted line costs no string work.
    if (!paging_log_wanted(domain, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    paging_log(domain, level, line);
}

void paging_put_state(paging_leg& v, const char* state) { call_view_set(v, cobjs_is, S(state)); }

static str chime(const paging_leg& v, const table_column& column, const char* prompt, const str& leg_name)
{
    str id = paging_column(v, column);
    // Every failed check (no number, no row, no name, file gone) falls through to the prompt. An
    // uploaded file is used whatever the leg's language.
    if (is_number(id)) {
        int row = to_int(id);
        if (row > 0 && row_exists(audiofiles, row)) {
            str name = get(audiofiles, row, audiofiles_name);
            if (!string_is_empty(name) && file_exists(name))
                return name;
        }
    }
    return resolve_audio_path(leg_name, S(prompt));
}

str paging_start_audio(const paging_leg& v, const str& leg_name)
{
    return chime(v, hoots_start_page_audio, PAGING_BEGIN_AUDIO, leg_name);
}

str paging_end_audio(const paging_leg& v, const str& leg_name)
{
    return chime(v, hoots_end_page_audio, PAGING_END_AUDIO, leg_name);
}

bool paging_audio_available(const paging_leg& v, const str& file)
{
    // Only the exact text "false" turns chimes off; an unset "announce" leaves them on.
    return !string_is_empty(file) && file_exists(file) && !equals_cstr(paging_column(v, hoots_announce), "false");
}

contact_sets paging_contacts(int account)
{
    contact_sets found = account_contacts(account);
    contact_sets out;
    // Only the SIP set is copied, so any other kind of contact in the result is dropped.
    for (int row : found.sip) {
        str contact = get(registrations, row, registrations_contact);
        if (!equals_cstr(name_addr_uri_parameter(contact, S("wrtc")), "true"))
            resultset_insert(out.sip, row);
    }
    return out;
}

void paging_arm_max_duration(paging_leg& v)
{
    int seconds = to_int(get(users, v.group, users_max_call_duration));
    // "0", "-5" and an empty setting all mean no limit.
    if (seconds <= 0 || v.call == 0)
        return;
    if (paging_log_wanted(v.domain, 4)) {
        str line;
        str_format2(line, "Paging %s: Paging will be disconnected after %d seconds",
                    format_arg_string(account_name(v.group)), format_arg_int(seconds));
        paging_log(v.domain, 4, line);
    }
    // The callback takes milliseconds: a setting of 30 arms it for 30000.
    schedule_call_callback(v.call, seconds * 1000, S(PAGING_TIMER_MAX_DURATION), str(), false);
}

std::vector<str> paging_member_legs(const paging_leg& v)
{
    std::vector<str> out;
    // With "a", "b", an empty entry and "c", the result is "a" and "b".
    for (const str& id : split_list(call_view_get(v, cobjs_i1), '\t')) {
        if (string_is_empty(id))
            break;
        out.push_back(id);
    }
    return out;
}

bool paging_caller_allowed(const str& permissions, int caller_account)
{
    // Tested before the account, so "*" also admits a caller without one. Otherwise "2*" admits
    // 200 and "3*" refuses it.
    if (equals_cstr(permissions, "*"))
        return true;
    if (caller_account == 0)
        return false;
    return match_any_pattern(account_name(caller_account), permissions);
}
