/*
 * Ends legs and calls, writes the call records and sweeps out legs that have outlived their
 * domain's limit. Hanging up only marks legs terminated; remove_leg deletes the row later and
 * finishes the call once no leg refers to it. finish_call_object writes the record, deletes what
 * is left and then runs the sweep, which can remove further legs and so finish further calls from
 * inside. Hence the repeated checks that a row still exists. Leg rows are deleted through
 * delete_leg_row, which keeps the index of start times in step with the table.
 */
#include "calls/control/teardown.h"

#include <set>
#include <unordered_map>
#include <utility>
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/coline_legs.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/files.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/timezone.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


// Within this code only finish_call_object changes these three. The state of the call at its end
// decides which count goes up, and talk time is added for answered calls only.
int64_t unanswered_calls = 0;
int64_t answered_calls = 0;
int64_t talk_seconds = 0;

static const int FINISH_DELAY_SECONDS = 10;
static const int64_t EXPIRY_GRACE_SECONDS = 600;
static const int64_t EXPIRY_DEFAULT_SECONDS = 28800;

// Keyed by call; an entry means that hangup_call has set a timer and the call is not finished yet.
// callback() is given a reference into the map, which stays valid because an unordered_map does
// not move its elements when it grows.
static std::unordered_map<int, timeout> pending_finishes;

// Leg starts in time order, so the sweep looks at the oldest leg only.
// create_leg files every leg; an entry whose leg is gone, or whose "start"
// no longer matches, is dropped when met. Legs that arrive by other ways
// (a load of "legs" from disk) are filed by a full walk the first time the
// table holds more legs than the index.
static std::set<std::pair<uint64_t, int>> leg_starts;

void note_leg_start(int leg, uint64_t start_ms) { leg_starts.insert({ start_ms, leg }); }

// Builds the key from the row's current start, so it must run while the row exists and its start
// is unchanged. An entry missed for that reason is dropped later by the sweep.
static void forget_leg_start(int leg)
{
    str start = get(legs, leg, legs_start);
    if (!string_is_empty(start))
        leg_starts.erase({ parse_sec_ms(start), leg });
}

static void delete_leg_row(int leg)
{
    forget_leg_start(leg);
    if (call_hooks.csta_forget_call_id != nullptr)
        call_hooks.csta_forget_call_id(get(legs, leg, legs_cid));
    delete_row(legs, leg);
}

// Legs still in the table are not lost: with an empty index, the next sweep files them again by a
// full walk. The three totals are not reset.
void reset_teardown()
{
    pending_finishes.clear();
    leg_starts.clear();
}

bool has_pending_finish(int call) { return pending_finishes.count(call) != 0; }

static str id_text(int id) { return str_from_int(id); }

// Marks the leg terminated but keeps its row. Nothing happens if the leg or the call is gone, and
// for a leg that is already terminated the hang-up is logged and nothing more.
void hangup_leg(int call, int leg, int code, const str& reason)
{
    if (!leg_exists(leg) || !call_exists(call))
        return;
    int domain = call_domain(call);
    if (call_log_wanted(LOG_APP, 8, domain)) {
        str line;
        str_format2(line, "Port %d: Hangup leg %d", format_arg_int(call), format_arg_int(leg));
        call_log(LOG_APP, 8, domain, line, empty_str);
    }
    str old = get(legs, leg, legs_state);
    if (equals_cstr(old, LEG_STATE_TERMINATED))
        return;
    str reference = get(legs, leg, legs_id);
    if (string_is_empty(reference))
        reference = get(legs, leg, legs_cid);
    post_dialog_state_set(leg, reference, empty_str, false, false, false, empty_str, code, reason,
                          false, empty_str);
    set_leg_state(leg, str_from_cstr(LEG_STATE_TERMINATED));
    // Checked again in case the state change took the row away. After that, legs_prevstate gets
    // the state read before the change, whatever set_leg_state has left there.
    if (!leg_exists(leg))
        return;
    set(legs, leg, legs_prevstate, old, false, false);
    set(legs, leg, legs_state, str_from_cstr(LEG_STATE_TERMINATED), false, false);
}

static void finish_after_delay(int call) { finish_call_object(call); }

// Ends a call in one of three ways. Without legs it is finished at once. With immediate set, the
// legs are hung up, their rows deleted and the call finished. Otherwise the terminated legs stay,
// and the call ends when remove_leg takes the last one or, failing that, after 10 seconds.
void hangup_call(int call, int code, const str& reason, bool immediate)
{
    cancel_call_callbacks(call, true);
    int domain = call_domain(call);
    if (call_log_wanted(LOG_APP, 8, domain)) {
        str line;
        str_format1(line, "Port %d: Hangup", format_arg_int(call));
        call_log(LOG_APP, 8, domain, line, empty_str);
    }
    resultset list = call_legs(call);
    if (resultset_empty(list)) {
        finish_call_object(call);
        return;
    }
    for (int leg : list)
        hangup_leg(call, leg, code, reason);
    if (immediate) {
        // Read again, because hanging up may have removed legs of the first list. These rows do
        // not pass through remove_leg, so write_leg_cdr is not called for them here.
        resultset left = call_legs(call);
        for (int leg : left)
            delete_leg_row(leg);
        finish_call_object(call);
        return;
    }
    // A second hang-up uses the same entry, so a call has one timer at most. If the call ends
    // earlier, finish_call_object erases the entry.
    callback(pending_finishes[call], ctrl_timer_queue, seconds_to_ns(FINISH_DELAY_SECONDS),
             callback_argument_int(finish_after_delay, call));
}

// Deletes a leg's row, then brings the extension, the trunk and the call up to date. Recordings
// are closed and the report is stored first, so that write_leg_cdr finds both in the row, and the
// cells needed afterwards are copied out before the deletion.
void remove_leg(int call, int leg, const str&, const str& report)
{
    if (!leg_exists(leg))
        return;
    str recordings = get(legs, leg, legs_reci);
    if (!string_is_empty(recordings) && call_hooks.close_recording_list != nullptr) {
        str closed = call_hooks.close_recording_list(recordings, call_monotonic_now());
        if (!equals(closed, recordings))
            set(legs, leg, legs_reci, closed, false, false);
    }
    set(legs, leg, legs_stat, report, false, false);
    if (call_hooks.write_leg_cdr != nullptr)
        call_hooks.write_leg_cdr(call, leg);
    if (!leg_exists(leg))
        return;

    int ext = to_int(get(legs, leg, legs_ext));
    int trunk = to_int(get(legs, leg, legs_trunk));
    bool connected = !string_is_empty(get(legs, leg, legs_connect));
    bool inbound = equals_cstr(get(legs, leg, legs_inbound), "true");
    str to = get(legs, leg, legs_to);
    int domain = call_domain(call);
    if (call_log_wanted(LOG_GENERAL, 8, domain)) {
        str line;
        str_format3(line, "Remove leg %d: Call port %s, SIP call id %s", format_arg_int(leg),
                    format_arg_string(get(legs, leg, legs_id)),
                    format_arg_string(get(legs, leg, legs_cid)));
        call_log(LOG_GENERAL, 8, domain, line, empty_str);
    }
    delete_leg_row(leg);

    if (ext != 0 && is_extension(ext)) {
        // The row is already deleted, so finding none means that this was the extension's last
        // leg. A leg that never connected leaves the account's call state as it is.
        if (connected && find_row(legs, legs_ext.name, id_text(ext)) == 0) {
            // The extension's own star-code call does not count as a call
            // it was busy with.
            bool star = inbound && string_char_at(name_addr_user_part(to), 0) == '*';
            set_account_call_state(ext, str_from_cstr("avail"),
                                star ? empty_str
                                     : u64_to_hex(static_cast<uint64_t>(call_monotonic_now())));
        }
        calculate_dialog_state(ext);
        if (call_hooks.stats_record_extension_calls != nullptr)
            call_hooks.stats_record_extension_calls(ext);
    }
    if (trunk != 0 && row_exists(trunks, trunk) && call_hooks.stats_record_trunk_calls != nullptr)
        call_hooks.stats_record_trunk_calls(trunk);
    release_colines_of_leg(leg);
    if (find_row(legs, legs_ref.name, id_text(call)) != 0)
        record_call_counts(domain);
    else
        finish_call_object(call);
}

// Any setting other than "false", an unset one included, makes a call to a number such as *86
// count as a star-code call, for which finish_call_object writes no record.
static bool is_star_code_call(int domain, int call)
{
    if (equals_cstr(get(domains, domain, domains_ignore_star_cdr), "false"))
        return false;
    return string_char_at(name_addr_user_part(get(cobjs, call, cobjs_to)), 0) == '*';
}

static int write_call_record(int call, int domain, const str& record_id, uint64_t now)
{
    str t0 = get(cobjs, call, cobjs_t0);
    int old = paged_find_row(cdr, cdr_i.name, record_id);
    // A repeated id is only reported, and the new record is written all the same. Starts at
    // 10:00:00 and 10:01:30 are logged as 90s apart.
    if (old != 0 && call_log_wanted_global(LOG_GENERAL, 1)) {
        int64_t seconds = (static_cast<int64_t>(parse_sec_ms(t0)) -
                           static_cast<int64_t>(parse_sec_ms(paged_get(cdr, old, cdr_t0.name)))) / 1000;
        str line;
        str_format4(line, "Call-ID %s already used %ds ago from %s to %s",
                    format_arg_string(record_id), format_arg_long_as_int(seconds),
                    format_arg_string(paged_get(cdr, old, cdr_f.name)),
                    format_arg_string(paged_get(cdr, old, cdr_t.name)));
        call_log_global(LOG_GENERAL, 1, line, empty_str);
    }
    int row = paged_create_row(cdr, false);
    if (row == 0)
        return 0;
    // With "trace" in cobjs_pcap, call 26 gives trace-001a.pcap: the call number in hex, padded to
    // four digits.
    str pcap = get(cobjs, call, cobjs_pcap);
    str pcap_name;
    if (!string_is_empty(pcap))
        str_format2(pcap_name, "%s-%04x.pcap", format_arg_string(pcap), format_arg_int(call));
    str zone = get_domain_timezone(domain);
    const struct {
        const table_column* column;
        str value;
    } values[] = {
        { &cdr_i, record_id },
        { &cdr_d, id_text(domain) },
        { &cdr_f, get(cobjs, call, cobjs_from) },
        { &cdr_t, get(cobjs, call, cobjs_to) },
        { &cdr_w, get(cobjs, call, cobjs_wuc) },
        { &cdr_r, get(cobjs, call, cobjs_rating) },
        { &cdr_p, pcap_name },
        { &cdr_t0, t0 },
        { &cdr_y, format_date_yyyymmdd(static_cast<int64_t>(parse_sec_ms(t0) / 1000), zone) },
        { &cdr_t1, get(cobjs, call, cobjs_t1) },
    };
    for (const auto& v : values)
        if (!string_is_empty(v.value))
            paged_set(cdr, row, v.column->name, v.value, false);
    paged_set(cdr, row, cdr_t2.name, format_sec_ms(now), false);
    paged_write_row(cdr, row);
    if (call_hooks.send_call_cdr != nullptr)
        call_hooks.send_call_cdr(domain, row);
    if (call_hooks.js_emit_cdr != nullptr)
        call_hooks.js_emit_cdr(domain, row);
    return row;
}

// Reached from the timer, from hangup_call and from remove_leg, so the call may be gone already;
// then only its timer entry is dropped.
void finish_call_object(int call)
{
    pending_finishes.erase(call);
    if (!call_exists(call))
        return;
    // Read before update_call_times, which may change or remove the row. The state taken here
    // decides further down whether the call counts as answered.
    int serving = to_int(get(cobjs, call, cobjs_iu));
    int domain = call_domain(call);
    str state = get(cobjs, call, cobjs_state);
    update_call_times(call, empty_str);
    if (!call_exists(call))
        return;
    uint64_t now = call_time_now();
    str record_id = get(cobjs, call, cobjs_cdrid);
    if (string_is_empty(record_id))
        record_id = get(cobjs, call, cobjs_id);
    int64_t talk = 0;
    if (!string_is_empty(record_id)) {
        // A star-code call loses the rows filed under its id. As those in cdre are among them, the
        // mail step at the end finds nothing to send for it.
        if (is_star_code_call(domain, call)) {
            paged_delete_rows(cdrt, cdrt_cid.name, record_id);
            paged_delete_rows(cdre, cdre_cid.name, record_id);
            paged_delete_rows(cdri, cdri_cid.name, record_id);
        } else {
            write_call_record(call, domain, record_id, now);
        }
        str t1 = get(cobjs, call, cobjs_t1);
        // Rounded to the nearest second: 12600 ms gives (12600 + 500) / 1000 = 13. Without a t1
        // the talk time stays 0.
        if (!string_is_empty(t1))
            talk = (static_cast<int64_t>(now) - static_cast<int64_t>(parse_sec_ms(t1)) + 500) / 1000;
    }
    if (call_hooks.expire_call_records != nullptr)
        call_hooks.expire_call_records(now);

    // The row goes before the state and the counts are published, so that they no longer include
    // this call. Callbacks are cancelled here as well, since a call that ends through remove_leg
    // need not have passed through hangup_call.
    delete_row(cobjs, call);
    cancel_call_callbacks(call, true);
    resultset left = call_legs(call);
    for (int leg : left)
        delete_leg_row(leg);
    publish_call_state(domain);
    record_call_counts(domain);

    if (serving != 0) {
        calculate_dialog_state(serving);
        if (is_hoot(serving))
            call_service_hooks.queue_paging_message(serving, 0);
    }
    if (equals_cstr(state, CALL_STATE_ALERTING) || equals_cstr(state, CALL_STATE_IDLE)) {
        unanswered_calls++;
    } else {
        talk_seconds += talk;
        answered_calls++;
    }
    remove_expired_legs();
    if (!string_is_empty(record_id) && call_hooks.cdr_mail != nullptr) {
        resultset rows = paged_find_rows(cdre, cdre_cid.name, record_id);
        for (int row : rows) {
            int user = to_int(paged_get(cdre, row, cdre_u.name));
            if (is_extension(user) &&
                equals_cstr(get_account_setting(user, str_from_cstr("email_all")), "true"))
                call_hooks.cdr_mail(row);
        }
    }
}

static str expired_leg_description(int leg)
{
    static const struct {
        const char* name;
        const table_column* column;
    } lines[] = {
        { "reference", &legs_ref },          { "call_id", &legs_id },
        { "extension", &legs_ext },          { "trunk", &legs_trunk },
        { "registration", &legs_reg },       { "inbound", &legs_inbound },
        { "from", &legs_from },              { "to", &legs_to },
        { "state", &legs_state },            { "start", &legs_start },
        { "connect", &legs_connect },        { "dtmf_stamp", &legs_stamp },
        { "charge_user", &legs_cu },         { "charge_local_party", &legs_cl },
        { "charge_remote_party", &legs_cr }, { "charge_price", &legs_cp },
        { "charge_duration", &legs_cd },     { "charge_cost", &legs_cc },
        { "secure", &legs_sec },             { "codec", &legs_codec },
        { "tap", &legs_tap },                { "listener", &legs_listener },
        { "source", &legs_source },          { "rec_info", &legs_reci },
        { "rec_modes", &legs_rm },           { "dp_prio", &legs_prio },
    };
    str text;
    for (const auto& l : lines) {
        append_cstr(text, l.name);
        append_cstr(text, ": ");
        append(text, get(legs, leg, *l.column));
        append(text, crlf_str);
    }
    return text;
}

static int64_t expiry_limit_seconds(int domain)
{
    // A maximum of 7200 gives a limit of 7800 seconds. The default replaces the sum only when that
    // is below 1.
    int64_t limit = domain_max_call_duration(domain) + EXPIRY_GRACE_SECONDS;
    return limit < 1 ? EXPIRY_DEFAULT_SECONDS : limit;
}

static void index_all_leg_starts()
{
    leg_starts.clear();
    resultset all = all_rows(legs);
    for (int leg : all) {
        str start = get(legs, leg, legs_start);
        if (!string_is_empty(start))
            leg_starts.insert({ parse_sec_ms(start), leg });
    }
}

static void remove_expired_leg(int leg)
{
    // The text must be built before remove_leg, which deletes the row it is read from. For leg 17
    // it ends up in expired-17.txt.
    str description = expired_leg_description(leg);
    int call = to_int(get(legs, leg, legs_ref));
    call_log(LOG_GENERAL, 0, call_domain(call), str_from_cstr("Removing expired call"), description);
    remove_leg(call, leg, str_from_cstr("timeout"), empty_str);
    str name;
    str_format1(name, "expired-%d.txt", format_arg_int(leg));
    write_file(description, name);
}

// The shortest limit any domain has: a leg younger than it cannot expire,
// and neither can any leg started after it.
static int64_t shortest_expiry_limit_seconds()
{
    // Domain 0 is included for legs whose domain reads as 0, so that the early stop in the sweep
    // holds for them too.
    int64_t shortest = expiry_limit_seconds(0);
    resultset all = all_rows(domains);
    for (int domain : all) {
        int64_t limit = expiry_limit_seconds(domain);
        if (limit < shortest)
            shortest = limit;
    }
    return shortest;
}

// With limits of 4200 and 7800 seconds in two domains, the walk from the oldest leg stops at the
// first one aged 4200 or less. A leg aged 5000 in the second domain is passed over and stays
// filed.
void remove_expired_legs()
{
    if (static_cast<size_t>(row_count(legs)) > leg_starts.size())
        index_all_leg_starts();
    if (leg_starts.empty())
        return;
    uint64_t now = call_time_now();
    int64_t shortest_ms = shortest_expiry_limit_seconds() * 1000;
    // Legs are collected first and removed after the walk, because a removal erases entries from
    // leg_starts and could invalidate the iterator.
    std::vector<int> expired;
    for (auto it = leg_starts.begin(); it != leg_starts.end();) {
        // Signed, so that a start later than now gives a negative age, which ends the walk, and
        // not a huge one.
        int64_t age_ms = static_cast<int64_t>(now) - static_cast<int64_t>(it->first);
        if (age_ms <= shortest_ms)
            break;
        int leg = it->second;
        str start = get(legs, leg, legs_start);
        if (string_is_empty(start) || parse_sec_ms(start) != it->first) {
            it = leg_starts.erase(it);
            continue;
        }
        if (age_ms > expiry_limit_seconds(to_int(get(legs, leg, legs_domain))) * 1000)
            expired.push_back(leg);
        ++it;
    }
    // Removing a leg may finish its call and run this sweep again inside;
    // a leg already gone reads an empty "start".
    for (int leg : expired)
        if (leg_exists(leg) && !string_is_empty(get(legs, leg, legs_start)))
            remove_expired_leg(leg);
}

// Files an agent's change as a call record from the agent to the group. Its three times are the
// same moment, so it has no length, and cdr_w holds the event with its new value, such as "x
// true". If no row can be created, nothing is written or sent.
void write_agent_event_cdr(int agent, int group, const str& event, bool on)
{
    int domain = account_domain(agent);
    uint64_t now = call_time_now();
    int row = paged_create_row(cdr, false);
    if (row == 0)
        return;
    str time = format_sec_ms(now);
    str what;
    str_format2(what, "%s %s", format_arg_string(event), format_arg_cstr(on ? "true" : "false"));
    paged_set(cdr, row, cdr_d.name, id_text(domain), false);
    paged_set(cdr, row, cdr_f.name, account_name_addr(agent, empty_str), false);
    paged_set(cdr, row, cdr_t.name, account_name_addr(group, empty_str), false);
    paged_set(cdr, row, cdr_t0.name, time, false);
    paged_set(cdr, row, cdr_t1.name, time, false);
    paged_set(cdr, row, cdr_y.name,
              format_date_yyyymmdd(static_cast<int64_t>(now / 1000), get_domain_timezone(domain)), false);
    paged_set(cdr, row, cdr_w.name, what, false);
    paged_set(cdr, row, cdr_t2.name, time, false);
    paged_write_row(cdr, row);
    if (call_hooks.send_call_cdr != nullptr)
        call_hooks.send_call_cdr(domain, row);
    if (call_hooks.js_emit_cdr != nullptr)
        call_hooks.js_emit_cdr(domain, row);
}
