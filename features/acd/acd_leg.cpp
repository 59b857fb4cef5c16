/*
 * Loads the working state of a queued call from its cobjs row into a record and stores it back
 * when the event is over. Handlers change only the record in between, and destroying it writes the
 * columns and commits them. The logging, playback and settings helpers take the call, leg, group
 * and domain from that same record, so it must be created first.
 */
#include "features/acd/acd_leg.h"

#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "core/format.h"
#include "features/acd/acd_group.h"
#include "features/acd/service_leg.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

// The working columns in the order of acd_leg::loaded.
static const table_column* const acd_columns[9] = {
    &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3,
    &cobjs_i4, &cobjs_i5, &cobjs_i6, &cobjs_i7,
};

void acd_leg_create(acd_leg& r, int call, int leg)
{
    r.call = static_cast<uint32_t>(call);
    r.leg = static_cast<uint32_t>(leg);
    if (leg == 0)
        r.leg = static_cast<uint32_t>(to_int(get(cobjs, call, cobjs_leg)));
    // Without a leg there is no row to read, and the id stays empty.
    r.leg_call_id = r.leg != 0 ? get(legs, static_cast<int>(r.leg), legs_id) : str();
    r.account = static_cast<uint32_t>(to_int(get(cobjs, call, cobjs_iu)));
    r.domain = account_domain(static_cast<int>(r.account));
    // The index follows acd_columns: "is" and "if" come first, so "i1" is at 2 and "i6" at 7.
    // Reordering the table would shift each assignment below.
    for (int i = 0; i < 9; i++)
        r.loaded[i] = get(cobjs, call, *acd_columns[i]);
    r.state = r.loaded[0];
    r.spare_text = r.loaded[1];
    r.announce_cycle = r.loaded[2];
    r.pending_prompt = r.loaded[3];
    r.agent = r.loaded[4];
    r.spare_number = to_unsigned(r.loaded[5]);
    r.outbound_row = to_unsigned(r.loaded[6]);
    // Only the exact text "true" sets the flag; "TRUE" or an empty column reads as false.
    r.confirm_pending = equals_cstr(r.loaded[7], "true");
    r.wait_start.value = parse_sec_ms(r.loaded[8]);
}

void acd_leg_write(const acd_leg& r)
{
    int call = static_cast<int>(r.call);
    // The row may have been deleted while the handler ran, and writing then would touch a call
    // that no longer exists.
    if (call != 0 && row_exists(cobjs, call)) {
        set(cobjs, call, cobjs_is, r.state, false, false);
        set(cobjs, call, cobjs_if, r.spare_text, false, false);
        set(cobjs, call, cobjs_i1, r.announce_cycle, false, false);
        set(cobjs, call, cobjs_i2, r.pending_prompt, false, false);
        set(cobjs, call, cobjs_i3, r.agent, false, false);
        set(cobjs, call, cobjs_i4, str_from_unsigned(r.spare_number), false, false);
        set(cobjs, call, cobjs_i5, str_from_unsigned(r.outbound_row), false, false);
        set(cobjs, call, cobjs_i6, r.confirm_pending ? true_str : false_str, false, false);
        set(cobjs, call, cobjs_i7, format_sec_ms(r.wait_start.value), false, false);
        // One commit after the last column publishes the nine values together.
        service_leg_commit(call);
    }
}

void acd_leg_destroy(acd_leg& r)
{
    // Must come before the cleanup, which releases the strings that are written here.
    acd_leg_write(r);
    for (int i = 8; i >= 0; i--)
        cleanup(r.loaded[i]);
    cleanup(r.spare_text);
    cleanup(r.agent);
    cleanup(r.pending_prompt);
    cleanup(r.announce_cycle);
    cleanup(r.state);
    cleanup(r.leg_call_id);
}

void acd_log_text(str& out, const acd_leg& r, const str& message)
{
    str_format3(out, "Call %d: [ACD %s] %s", format_arg_int(static_cast<int32_t>(r.call)),
                format_arg_string(account_name(static_cast<int>(r.account))),
                format_arg_string(message));
}

void acd_log(const acd_leg& r, int level, const str& message)
{
    // The two logs have their own levels, so each is asked separately. The text is built once if
    // either wants it, and domain 0 has no log of its own.
    bool global = log_enabled(LOG_APP, level);
    bool domain = r.domain != 0 && log_enabled_domain(LOG_APP, level, r.domain);
    if (!global && !domain)
        return;
    str line;
    acd_log_text(line, r, message);
    if (global)
        log_add_message_global(LOG_APP, level, r.domain, line, empty_str);
    if (domain)
        log_add_message_domain(LOG_APP, level, r.domain, line, empty_str);
}

void acd_answer_and_play(const acd_leg& r, const str& prompts, bool loop)
{
    // The loop flag and its opposite go out side by side: a list that repeats has no end to
    // report.
    post_dialog_state_set(static_cast<int>(r.leg), r.leg_call_id, prompts, loop, !loop, false,
                          str(), 200, str_from_cstr("Ok"), false, str());
}

void acd_say(const acd_leg& r, int level, const str& message)
{
    if (log_wanted(LOG_APP, level, r.domain))
        acd_log(r, level, message);
}

void acd_say1(const acd_leg& r, int level, const char* format, const str& value)
{
    if (!log_wanted(LOG_APP, level, r.domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    acd_log(r, level, line);
}

str acd_setting(const acd_leg& r, const char* column)
{
    return acd_group_setting(static_cast<int>(r.account), str_from_cstr(column));
}
