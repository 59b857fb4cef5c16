/*
 * Turns a port event or timer into one call on the service that owns the call. The event's leg
 * reference is resolved to a row in legs, that row's legs_ref gives the call, and the call's type
 * picks both a row of dispatch_table and the installed service. A handler runs on a view made by
 * the service's create and given back through destroy when the service has one; the table bits
 * decide which optional arguments are filled in. Keys take a longer path: history, quick sequences
 * and music-on-hold actions come first, and any of them can change or end the event before a
 * service sees it. Handlers and hang-ups can remove rows, so code that goes on using a leg
 * afterwards tests leg_exists again.
 */
#include "calls/control/event_dispatch.h"

#include <vector>
#include "calls/control/account_legs.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/charging.h"
#include "calls/control/dialling.h"
#include "calls/control/recording_control.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/amount.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "core/resultset.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Measured from one key to the next, not over the whole sequence. A gap of 1999 ms continues the
// sequence, a gap of exactly 2000 ms starts a new one.
static const int DTMF_SEQUENCE_GAP_MS = 2000;

// Short forms that keep the table rows readable. C alone means a handler that gets none of the
// optional arguments; 0 means no handler at all, so C must be present in every row entry that has
// one.
enum {
    C = DISPATCH_CALL,
    L = DISPATCH_LEG,
    M = DISPATCH_MAIN,
    K = DISPATCH_KEY,
    T = DISPATCH_TYPE,
    A = DISPATCH_ARGUMENT,
    G = DISPATCH_MESSAGE,
};

// By call type index: hang-up, playback end on the main leg and on another
// leg, DTMF on the main leg and on another leg, time-out.
static const unsigned char dispatch_table[CALL_TYPE_COUNT][EVENT_COUNT] = {
    /* attendant  */ { C | L | M, C, C | G, C | K, C | G | K, C | T | A },
    /* mailbox    */ { C, C, 0, C | K, 0, C | T | A },
    /* caller     */ { C | L | M, C, 0, C | K, 0, C | T | A | L },
    /* extcall    */ { C | L | M, C, 0, C | K, 0, C | T | A | L },
    /* hunt       */ { C | L | M, C, C | G, C, C | G | K, C | T },
    /* acd        */ { C | L | M, C, C | G, C | K | L, C | G | K, C | T | A },
    /* hoot       */ { C | L | M, C, C | L, 0, 0, C | L | T | A },
    /* orbit      */ { C, C, 0, C | K, 0, C | T | A },
    /* conference */ { C, C, 0, C | K, 0, C },
    /* starcode   */ { C | L | M, C, 0, C | K, 0, 0 },
    /* srvflag    */ { 0, C, 0, C | K, 0, C },
    /* ivrnode    */ { 0, C, 0, C | K, 0, C | T | A },
    /* alert      */ { 0, C, 0, C | K, 0, C },
};

int dispatch_of(int type, dispatch_event event)
{
    // Both indexes are checked before the table is read, so a type index outside the table ends as
    // "no handler" instead of an out-of-range read.
    if (type < 0 || type >= CALL_TYPE_COUNT || event < 0 || event >= EVENT_COUNT)
        return DISPATCH_NONE;
    return dispatch_table[type][event];
}

// Passed in place of a text argument that the table row withholds, and as the blank value in
// posted commands.
static const str empty;

// The service and its argument row for the call's type; null when the
// type has no handler for the event or its service is not installed.
static const call_service* service_for(const str& type, dispatch_event event, int& args)
{
    // Written even when null is returned, but it only means something to a caller that got a
    // service back.
    args = dispatch_of(call_type_index(type), event);
    if (args == DISPATCH_NONE)
        return nullptr;
    return call_service_of(type);
}

// Returns 0 for "no leg", which callers test before using the row.
static int leg_by_reference(const str& reference, bool or_call_id)
{
    // A leg can exist before its id is filled in, so an empty reference must not be searched for:
    // it could pick out such a leg.
    if (string_is_empty(reference))
        return 0;
    int leg = find_row(legs, legs_id.name, reference);
    // The id wins; the cid is tried only for hang-ups, which may arrive for a leg whose id is not
    // known yet.
    if (leg == 0 && or_call_id)
        leg = find_row(legs, legs_cid.name, reference);
    return leg;
}

// Uses the global log because without a leg there is no call, and so no domain to log under.
static void log_not_found(int category, int level, const char* format, const str& reference)
{
    if (!call_log_wanted_global(category, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(reference));
    call_log_global(category, level, line, empty_str);
}

static void stop_event(int call)
{
    if (call_hooks.csta_stop_event != nullptr)
        call_hooks.csta_stop_event(call);
}

// --- hang-up -------------------------------------------------------------------------

static void drop_listeners(int leg)
{
    // First direction: this leg is itself a listener. legs_listener holds the row of the leg it
    // listens to, and that leg is told to drop it by posting an empty listener.
    int listened = to_int(get(legs, leg, legs_listener));
    if (listened != 0 && equals_cstr(get(legs, leg, legs_tap), "listen") && leg_exists(listened))
        post_set_listener(get(legs, listened, legs_id), empty, get(legs, leg, legs_id));
    // Second direction: other legs whose legs_listener names this row. Their whole calls are
    // ended, not just the listening legs.
    for (int listener : find_rows(legs, legs_listener.name, str_from_int(leg))) {
        // A leg that names itself would otherwise have its own call hung up here with 486, before
        // its service is told of the hang-up.
        if (listener == leg)
            continue;
        int call = to_int(get(legs, listener, legs_ref));
        int domain = call_domain(call);
        if (call_log_wanted(LOG_GENERAL, 5, domain)) {
            str line;
            str_format1(line, "Call %d: Drop listener", format_arg_int(call));
            call_log(LOG_GENERAL, 5, domain, line, empty_str);
        }
        hangup_call(call, 486, str_from_cstr("Busy Here"), false);
    }
}

void on_hangup(const hangup_event& event)
{
    int leg = leg_by_reference(event.leg, true);
    if (leg == 0) {
        log_not_found(LOG_SIP, 8, "Hangup: Call %s not found", event.leg);
        return;
    }
    // Read now because the row may be gone by the time remove_leg needs the call.
    int call = to_int(get(legs, leg, legs_ref));
    drop_listeners(leg);
    // Dropping listeners can hang up calls, so the leg is tested again. A leg already marked
    // terminated skips the service and is only removed below.
    if (leg_exists(leg) && !equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED)) {
        str type = get(cobjs, call, cobjs_type);
        int args;
        const call_service* s = service_for(type, EVENT_HANGUP, args);
        if (s != nullptr && s->on_hangup != nullptr) {
            int main_leg = to_int(get(cobjs, call, cobjs_leg));
            call_view* view = s->create(call, 0);
            // With C | L | M, as for attendant, the handler gets both legs; with C alone, as for
            // mailbox, it gets 0 and 0.
            s->on_hangup(view, (args & L) ? leg : 0, (args & M) ? main_leg : 0);
            if (s->destroy != nullptr)
                s->destroy(view);
        } else if (call_exists(call)) {
            // Reached when the table has 0 for the type, as for srvflag, and also when the service
            // is not installed or leaves on_hangup null.
            hangup_call(call, 486, str_from_cstr("Busy Here"), false);
        }
    }
    // The handler or the hang-up may already have removed the leg.
    if (leg_exists(leg))
        remove_leg(call, leg, event.reason, event.quality_report);
}

// --- end of playback -----------------------------------------------------------------

void on_play_end(const play_end_event& event)
{
    int leg = leg_by_reference(event.leg, false);
    if (leg == 0) {
        log_not_found(LOG_SIP, 8, "EOF: Call %s not found", event.leg);
        return;
    }
    int call = to_int(get(legs, leg, legs_ref));
    str type = get(cobjs, call, cobjs_type);
    // Selects the table column and the handler pointer together, so the two tests below must agree
    // on it.
    bool on_main = leg == to_int(get(cobjs, call, cobjs_leg));
    int args;
    const call_service* s = service_for(type, on_main ? EVENT_PLAY_END : EVENT_OTHER_PLAY_END, args);
    if (s != nullptr && (on_main ? s->on_play_end != nullptr : s->on_other_leg_play_end != nullptr)) {
        call_view* view = s->create(call, 0);
        if (on_main) {
            s->on_play_end(view);
        } else {
            // Stands in for the event when the row lacks G. For a second leg, hoot (C | L) gets
            // the leg and this blank record, while attendant (C | G) gets 0 and the real event.
            play_end_event none;
            s->on_other_leg_play_end(view, (args & L) ? leg : 0, (args & G) ? event : none);
        }
        if (s->destroy != nullptr)
            s->destroy(view);
    }
    // Sent for every playback end whose leg was found, even if no handler ran.
    stop_event(call);
}

// --- DTMF ----------------------------------------------------------------------------

bool dtmf_sequence_expired(int leg, int gap_ms, uint64_t now_ms)
{
    str stamp = get(legs, leg, legs_stamp);
    if (string_is_empty(stamp))
        return true;
    uint64_t last = parse_sec_ms(stamp);
    // The subtraction is unsigned, so a clock reading before the stamp would wrap to a huge gap;
    // it counts as not expired instead. With stamp 3.000 and a gap of 2000, now = 4999 gives 1999
    // and false, 5000 gives 2000 and true, 2000 gives false.
    return now_ms < last ? false : now_ms - last >= static_cast<uint64_t>(gap_ms);
}

// Adds one "key:seconds.milliseconds" entry, entries being separated by a space. Key 4 at 12050 ms
// becomes "4:12.050"; the %03d keeps the leading zero of the fraction.
static void append_history(int leg, const str& key, uint64_t now_ms)
{
    str history = get(legs, leg, legs_dtmfhist);
    str entry;
    str_format3(entry, "%s:%d.%03d", format_arg_string(key),
                format_arg_long_as_int(static_cast<int64_t>(now_ms / 1000)),
                format_arg_int(static_cast<int>(now_ms % 1000)));
    if (!string_is_empty(history))
        append_cstr(history, " ");
    append(history, entry);
    set(legs, leg, legs_dtmfhist, history, false, false);
}

// "##" parks the other party for an extension that asked for it; true when
// it did, which ends the event.
static bool park_on_double_pound(int call, int leg, int domain)
{
    int extension = to_int(get(legs, leg, legs_ext));
    if (extension == 0 || !is_extension(extension))
        return false;
    // A leg with a cell_leg may park without the setting; any other leg needs its extension's
    // "pound2" to be "true".
    if (string_is_empty(get(legs, leg, legs_cell_leg)) &&
        !equals_cstr(get_account_setting(extension, str_from_cstr("pound2")), "true"))
        return false;
    // With no other leg there is nobody to park, and false lets the second "#" go on as an
    // ordinary key.
    int other = find_other_leg(call, leg);
    if (other == 0)
        return false;
    // It is the other party that is parked; the leg that pressed the keys is passed along and then
    // handed to the star-code processing.
    call_service_hooks.park_call_in_orbit(domain, extension, call, other, leg, extension, 1);
    call_service_hooks.process_in_call_star_code(domain, call, leg);
    return true;
}

// The music-on-hold row's action and key text for the pressed key.
static bool moh_key_action(int leg, const str& key, str& action, str& text)
{
    int source = to_int(get(legs, leg, legs_moh));
    // The lookup below reads one character, so longer or empty key text never matches an action.
    if (source == 0 || !row_exists(mohs, source) || string_length(key) != 1)
        return false;
    // Position is the digit: '7' - '0' = 7 selects mohs_act7. This array and keys must stay in the
    // same order, or an action would be paired with another key's text.
    static const table_column* const acts[] = { &mohs_act0, &mohs_act1, &mohs_act2, &mohs_act3,
                                               &mohs_act4, &mohs_act5, &mohs_act6, &mohs_act7,
                                               &mohs_act8, &mohs_act9 };
    static const table_column* const keys[] = { &mohs_key0, &mohs_key1, &mohs_key2, &mohs_key3,
                                               &mohs_key4, &mohs_key5, &mohs_key6, &mohs_key7,
                                               &mohs_key8, &mohs_key9 };
    char c = static_cast<char>(str_data(key)[0]);
    const table_column* act = nullptr;
    const table_column* text_column = nullptr;
    if (c >= '0' && c <= '9') {
        act = acts[c - '0'];
        text_column = keys[c - '0'];
    } else if (c == '*') {
        act = &mohs_acts;
        text_column = &mohs_keys;
    } else if (c == '#') {
        act = &mohs_actp;
        text_column = &mohs_keyp;
    } else {
        return false;
    }
    action = get(mohs, source, *act);
    text = get(mohs, source, *text_column);
    // Both cells must be filled. On false the output strings may already have been written, so
    // callers must not use them.
    return !string_is_empty(action) && !string_is_empty(text);
}

static str user_of(const str& name_address)
{
    name_addr na;
    name_addr_from_text(na, name_address);
    return sip_uri_user(name_addr_uri_const(na));
}

static str display_of(const str& name_address)
{
    name_addr na;
    name_addr_from_text(na, name_address);
    return name_addr_display(na);
}

static void store_key_chat(int call, int domain, const str& text)
{
    int account = to_int(get(cobjs, call, cobjs_iu));
    // Without an account there is nobody to store the chat for.
    if (account == 0 || call_hooks.store_chat_message == nullptr)
        return;
    str body;
    // %j writes the text as a quoted, escaped JSON string, so quotes in it do not break the body.
    // The date is in milliseconds cut to the whole second: 1234567 becomes 1234000.
    str_format2(body, "{\"type\":\"text\",\"text\":%j,\"date\":%s}", format_arg_string(text),
                format_arg_string(str_from_ulong(call_time_now() / 1000 * 1000)));
    call_hooks.store_chat_message(domain, account,
                                  canonical_number(domain, user_of(get(cobjs, call, cobjs_from))),
                                  str_from_cstr("application/json"), body);
}

static void send_key_request(int call, int leg, int domain, const str& pattern)
{
    str from = get(cobjs, call, cobjs_from);
    str to = get(cobjs, call, cobjs_to);
    // Decides who is "remote": the caller on an inbound leg, the called party otherwise. "local"
    // is the opposite one.
    bool inbound = equals_cstr(get(legs, leg, legs_inbound), "true");
    // Encoded before substitution, because a space or "&" in a value would otherwise change the
    // URL: "+1 212" goes in as "%2b1%20212".
    str from_user = url_encode(user_of(from));
    str to_user = url_encode(user_of(to));
    std::vector<str_pair> variables;
    auto add = [&variables](const char* name, const str& value) {
        str_pair p;
        p.first = str_from_cstr(name);
        p.second = value;
        variables.push_back(p);
    };
    add("cnam", url_encode(display_of(from)));
    add("from", from_user);
    add("to", to_user);
    add("remote", inbound ? from_user : to_user);
    add("local", inbound ? to_user : from_user);
    add("inbound", str_from_cstr(inbound ? "true" : "false"));
    add("account", account_name(to_int(get(cobjs, call, cobjs_iu))));
    add("domain", domain_name(domain));
    str url = call_hooks.substitute_variables != nullptr
                  ? call_hooks.substitute_variables(pattern, variables)
                  : pattern;
    if (log_enabled(LOG_WEBCLIENT, 8)) {
        str line, detail;
        str_format2(line, "Converted MoH URL %s to %s", format_arg_string(pattern),
                    format_arg_string(url));
        for (const str_pair& v : variables) {
            str one;
            str_format2(one, "%s: %s\n", format_arg_string(v.first), format_arg_string(v.second));
            append(detail, one);
        }
        call_log(LOG_WEBCLIENT, 8, domain, line, detail);
    }
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    // A result without a host sends nothing; the key still counts as used by the action.
    if (string_is_empty(host))
        return;
    http_client_get(domain, str_from_cstr("moh key"), scheme, host, path, nullptr);
}

static void dial_key_number(int call, int leg, int domain, const str& text)
{
    // Only the main leg may dial. On another leg the key is still consumed, but the call is left
    // alone.
    if (leg != to_int(get(cobjs, call, cobjs_leg)))
        return;
    str number = normalize_phone_number(domain, text);
    set(cobjs, call, cobjs_tr, str_from_cstr("user"), false, false);
    str type = get(cobjs, call, cobjs_type);
    // An ACD call has its caller ID changed before dialling. The hook works on a view, so one is
    // made here just for it.
    if (is_call_type(type, CALL_TYPE_ACD)) {
        const call_service* s = call_service_of(type);
        if (s != nullptr) {
            call_view* view = s->create(call, 0);
            call_service_hooks.acd_change_callerid(view);
            if (s->destroy != nullptr)
                s->destroy(view);
        }
    }
    int account = to_int(get(cobjs, call, cobjs_iu));
    dial_number(account, account_dial_plan(account), call, number);
}

static void dispatch_key(int call, int leg, const str& key, const dtmf_event& event)
{
    str type = get(cobjs, call, cobjs_type);
    bool on_main = leg == to_int(get(cobjs, call, cobjs_leg));
    int args;
    const call_service* s = service_for(type, on_main ? EVENT_DTMF : EVENT_OTHER_DTMF, args);
    // The table entry and the service's handler pointer must both be present; either one missing
    // drops the key quietly.
    if (s != nullptr && (on_main ? s->on_dtmf != nullptr : s->on_other_leg_dtmf != nullptr)) {
        call_view* view = s->create(call, 0);
        // On the main leg hunt (C) gets an empty key, attendant (C | K) the key, acd (C | K | L)
        // the key and the leg. The other-leg handler always takes the event and key, matching the
        // C | G | K of each type that has one.
        if (on_main)
            s->on_dtmf(view, (args & K) ? key : empty, (args & L) ? leg : 0);
        else
            s->on_other_leg_dtmf(view, event, key);
        if (s->destroy != nullptr)
            s->destroy(view);
    }
    // The handler may have removed the leg, hence the new test. The flag is cleared before
    // posting, so a later key does not post the empty play command again unless the flag is set
    // anew.
    if (on_main && leg_exists(leg) && equals_cstr(get(cobjs, call, cobjs_dtmf), "true")) {
        set(cobjs, call, cobjs_dtmf, empty, false, false);
        post_play_file(get(legs, leg, legs_id), empty, false, false, empty);
    }
}

void on_dtmf(const dtmf_event& event)
{
    int leg = leg_by_reference(event.leg, false);
    if (leg == 0) {
        log_not_found(LOG_APP, 1, "DTMF: Call %s not found", event.leg);
        return;
    }
    int call = to_int(get(legs, leg, legs_ref));
    str type = get(cobjs, call, cobjs_type);
    int domain = call_domain(call);
    const str& key = event.digits;
    // An external call's keys are PINs, client codes and numbers: the log
    // and the leg's key history show that a key came, never which. A service
    // that is collecting a PIN hides it from the log only: it reads the
    // history back.
    bool secret = is_call_type(type, CALL_TYPE_EXTCALL);
    const call_service* service = call_service_of(type);
    bool hide_in_log = secret || (service != nullptr && service->keys_are_secret != nullptr &&
                                  service->keys_are_secret(call));
    static const str hidden = str_from_cstr("x");
    if (call_log_wanted(LOG_APP, 6, domain)) {
        str line;
        str_format2(line, "Received DTMF %s, call type %s", format_arg_string(hide_in_log ? hidden : key),
                    format_arg_string(type));
        call_log(LOG_APP, 6, domain, line, empty_str);
    }
    // Read once, so the history entry and the sequence stamp carry the same time.
    uint64_t now = call_time_now();
    append_history(leg, secret ? hidden : key, now);
    // The first key of a sequence only starts it. Codes are compared in the other branch, so a
    // code takes effect from the second quick key on.
    if (dtmf_sequence_expired(leg, DTMF_SEQUENCE_GAP_MS, now)) {
        set(legs, leg, legs_stamp, format_sec_ms(now), false, false);
        set(legs, leg, legs_last, key, false, false);
    } else {
        // The whole run is compared, not its tail: with the code "*1", a quick third key makes
        // "*11" and matches nothing.
        str sequence = get(legs, leg, legs_last) + key;
        set(legs, leg, legs_stamp, format_sec_ms(now), false, false);
        set(legs, leg, legs_last, sequence, false, false);
        // The joined sequence would show the keys that the line above hid.
        if (!hide_in_log && call_log_wanted(LOG_APP, 9, domain)) {
            str line;
            str_format1(line, "DTMF sequence %s", format_arg_string(sequence));
            call_log(LOG_APP, 9, domain, line, empty_str);
        }
        if (equals_cstr(sequence, "##")) {
            // A successful park ends the event here, with no dispatch and no stop event.
            if (park_on_double_pound(call, leg, domain))
                return;
        } else if (equals(sequence, get(domains, domain, domains_record_start))) {
            if (call_log_wanted(LOG_APP, 6, domain))
                call_log(LOG_APP, 6, domain, str_from_cstr("DTMF call record start"), empty_str);
            // Recording does not consume the key: the "1" of "*1" still goes on to the
            // music-on-hold actions or the service.
            call_record_control(event.leg, str_from_cstr("on"));
        } else if (equals(sequence, get(domains, domain, domains_record_end))) {
            if (call_log_wanted(LOG_APP, 6, domain))
                call_log(LOG_APP, 6, domain, str_from_cstr("DTMF call record stop"), empty_str);
            call_record_control(event.leg, str_from_cstr("off"));
        }
    }
    if (!leg_exists(leg))
        return;
    // An action set for the key replaces the service's handler. "text" and "http" are named; any
    // other action text is treated as dialling.
    str action, text;
    if (!moh_key_action(leg, key, action, text))
        dispatch_key(call, leg, key, event);
    else if (equals_cstr(action, "text"))
        store_key_chat(call, domain, text);
    else if (equals_cstr(action, "http"))
        send_key_request(call, leg, domain, text);
    else
        dial_key_number(call, leg, domain, text);
    stop_event(call);
}

// --- timers --------------------------------------------------------------------------

void on_timeout(int call, int leg, const str& type, const str& argument)
{
    // Charging is handled before the time-out log line and without looking at the call's type, so
    // no service sees this timer.
    if (equals_cstr(type, "tocrg")) {
        charge_tick(call, leg, get(legs, leg, legs_id), amount(), false, equals_cstr(argument, "true"));
        return;
    }
    str call_type = get(cobjs, call, cobjs_type);
    int domain = call_domain(call);
    if (call_log_wanted(LOG_GENERAL, 9, domain)) {
        str line;
        // In this line "type=" is the call's type; the timer's own type is arg1 and its argument
        // arg2.
        str_format4(line, "Port %s: Timeout type=%s arg1=%s arg2=%s",
                    format_arg_string(str_from_int(call)), format_arg_string(call_type),
                    format_arg_string(type), format_arg_string(argument));
        call_log(LOG_GENERAL, 9, domain, line, empty_str);
    }
    int args;
    const call_service* s = service_for(call_type, EVENT_TIMEOUT, args);
    if (s == nullptr || s->on_timeout == nullptr)
        return;
    call_view* view = s->create(call, 0);
    // For timer "t1" with argument "a1", hunt (C | T) gets "t1", empty and 0, conference (C) only
    // blanks, and caller (C | T | A | L) all three.
    s->on_timeout(view, (args & T) ? type : empty, (args & A) ? argument : empty, (args & L) ? leg : 0);
    if (s->destroy != nullptr)
        s->destroy(view);
}

// --- hold and transfer ---------------------------------------------------------------

bool dispatch_hold(int call, int leg)
{
    // Holds have no column in dispatch_table; the service's on_hold pointer alone decides whether
    // the type handles them.
    const call_service* s = call_service_of(get(cobjs, call, cobjs_type));
    if (s == nullptr || s->on_hold == nullptr)
        return false;
    // Leg 0 means "no leg given". Without the first test it would equal the main leg of a call
    // whose leg cell reads 0.
    bool main_leg = leg != 0 && to_int(get(cobjs, call, cobjs_leg)) == leg;
    call_view* view = s->create(call, 0);
    bool passes = s->on_hold(view, main_leg);
    if (s->destroy != nullptr)
        s->destroy(view);
    return passes;
}

// Like a hold, a transfer bypasses dispatch_table and depends only on on_refer being set.
void dispatch_refer(int call, int transferor)
{
    const call_service* s = call_service_of(get(cobjs, call, cobjs_type));
    if (s == nullptr || s->on_refer == nullptr)
        return;
    call_view* view = s->create(call, 0);
    s->on_refer(view, transferor);
    if (s->destroy != nullptr)
        s->destroy(view);
}
