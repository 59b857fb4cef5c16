#include "features/attendant/ivrnode.h"

#include "calls/call_records.h"
#include <map>
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/recording_control.h"
#include "calls/feature_services.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/control/call_hooks.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/trunk_failover.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/regex.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "features/attendant/alert_leg.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static const table_column* const ivrnode_columns[3] = { &cobjs_is, &cobjs_if, &cobjs_i1 };

void ivrnode_leg_create(ivrnode_leg& r, int call, int leg)
{
    r.call = static_cast<uint32_t>(call);
    r.leg = static_cast<uint32_t>(leg != 0 ? leg : to_int(get(cobjs, call, cobjs_leg)));
    r.leg_call_id = r.leg != 0 ? get(legs, static_cast<int>(r.leg), legs_id) : str();
    r.account = static_cast<uint32_t>(to_int(get(cobjs, call, cobjs_iu)));
    r.node_row = static_cast<uint32_t>(to_int(get(users, static_cast<int>(r.account), users_id)));
    for (int i = 0; i < 3; i++)
        r.loaded[i] = get(cobjs, call, *ivrnode_columns[i]);
    r.state = r.loaded[0];
    r.playlist = r.loaded[1];
    r.digits = r.loaded[2];
}

void ivrnode_leg_destroy(ivrnode_leg& r)
{
    const str* working[3] = { &r.state, &r.playlist, &r.digits };
    service_leg_write_back(static_cast<int>(r.call), ivrnode_columns, working, r.loaded, 3);
    for (int i = 2; i >= 0; i--)
        cleanup(r.loaded[i]);
    cleanup(r.playlist);
    cleanup(r.digits);
    cleanup(r.state);
    cleanup(r.leg_call_id);
    r.call = 0;
}

// --- settings and log lines ----------------------------------------------------------

str ivrnode_setting(const ivrnode_leg& r, const char* column)
{
    if (r.node_row == 0)
        return str();
    return get(ivrnodes, static_cast<int>(r.node_row), str_from_cstr(column));
}

str ivrnode_wavfile(const ivrnode_leg& r) { return ivrnode_setting(r, "wavfile"); }

int ivrnode_domain(const ivrnode_leg& r) { return account_domain(static_cast<int>(r.account)); }

void ivrnode_log(const ivrnode_leg& r, int level, const char* text)
{
    int domain = ivrnode_domain(r);
    if (log_wanted(LOG_APP, level, domain))
        log_add_message_both(LOG_APP, level, domain, str_from_cstr(text));
}

void ivrnode_log1(const ivrnode_leg& r, int level, const char* format, const str& value)
{
    int domain = ivrnode_domain(r);
    if (!log_wanted(LOG_APP, level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    log_add_message_both(LOG_APP, level, domain, line);
}

// --- playing -------------------------------------------------------------------------

static void post_play(const ivrnode_leg& r, const str& file, bool report_end)
{
    post_dialog_state_set(static_cast<int>(r.leg), r.leg_call_id, file, false, report_end, false,
                          str(), 200, S("Ok"), false, str());
}

static const str line_space = str_from_cstr(" \t\r\n");

bool ivrnode_play_next(ivrnode_leg& r)
{
    str file;
    bool taken = false;
    int start = 0, length = 0;
    if (!string_is_empty(r.playlist) && service_leg_word_span(r.playlist, 0, start, length)) {
        file = substr(r.playlist, start, length);
        r.playlist = trim(substr_from(r.playlist, start + length), line_space);
        taken = true;
    } else {
        r.playlist = str();
    }
    post_play(r, file, true);
    return taken;
}

// When a list last started, per call object; a list that ends within one
// media frame (10 ms) played nothing, which with "mute" "false" repeats
// every frame: said once per call.
static std::map<uint32_t, std::pair<uint64_t, bool>> list_starts;

static void note_list_start(const ivrnode_leg& r)
{
    if (list_starts.size() > 4096) {
        for (auto it = list_starts.begin(); it != list_starts.end();)
            it = row_exists(cobjs, static_cast<int>(it->first)) ? std::next(it) : list_starts.erase(it);
    }
    list_starts[r.call].first = call_time_now();
}

static void check_list_end(const ivrnode_leg& r)
{
    auto it = list_starts.find(r.call);
    if (it == list_starts.end() || it->second.second || call_time_now() - it->second.first > 10)
        return;
    it->second.second = true;
    ivrnode_log1(r, 2, "IVR Node: Announcement \"%s\" ended at once, check its files", ivrnode_wavfile(r));
}

void ivrnode_start_announcement(ivrnode_leg& r)
{
    int call = static_cast<int>(r.call);
    update_call_times(call, S("dt"));
    set_call_state(call, S(CALL_STATE_CONNECTED));
    r.state = S("announcement");
    r.playlist = ivrnode_wavfile(r);
    ivrnode_play_next(r);
    note_list_start(r);
}

void ivrnode_arm_timeout(ivrnode_leg& r)
{
    str timeout = ivrnode_setting(r, "timeout");
    if (string_is_empty(timeout))
        return;
    int seconds = to_int(timeout);
    if (seconds < 0)
        seconds = 0;
    if (seconds > 86400)
        seconds = 86400;
    schedule_call_callback(static_cast<int>(r.call), seconds * 1000, S("ivrto"), S("T"), false);
}

// --- arrival ---------------------------------------------------------------------------

bool ivr_initial_match(ivrnode_leg& r, const str& number, const str& list)
{
    for (int i = 0;; i++) {
        str entry = service_leg_word(list, i);
        if (string_is_empty(entry))
            return false;
        str result = regex_substitute(number, entry);
        if (string_is_empty(result))
            continue;
        ivrnode_log1(r, 7, "IVR Node: Go to %s because of initial match", result);
        if (string_is_empty(ivrnode_setting(r, "soap_uri"))) {
            ivr_apply_answer(r, result, false);
        } else {
            ivrnode_start_announcement(r);
            ivr_apply_answer(r, result, true);
        }
        return true;
    }
}

void ivrnode_on_dial(ivrnode_leg& r, const str&)
{
    int call = static_cast<int>(r.call);
    // A new arrival: whatever an earlier call of this row did is forgotten.
    list_starts.erase(r.call);
    update_call_times(call, str());
    disconnect_other_legs(call, static_cast<int>(r.leg), 486, S("Busy Here"));
    cancel_call_callbacks(call, false);
    str language = ivrnode_setting(r, "language");
    if (!string_is_empty(language)) {
        ivrnode_log1(r, 7, "IVR Node: Set language to %s", language);
        set(cobjs, call, cobjs_lang, language, false, false);
    }
    r.digits = str();
    str from_list = ivrnode_setting(r, "match_from");
    if (!string_is_empty(from_list) &&
        ivr_initial_match(r, name_addr_user_part(get(cobjs, call, cobjs_from)), from_list))
        return;
    str to_list = ivrnode_setting(r, "match_to");
    if (!string_is_empty(to_list) &&
        ivr_initial_match(r, name_addr_user_part(get(cobjs, call, cobjs_to)), to_list))
        return;
    int domain = ivrnode_domain(r);
    if (r.account != 0 && account_domain_flag(static_cast<int>(r.account), S("rec"), domain, S("rec_acd")))
        start_call_recording(call, static_cast<int>(r.leg), static_cast<int>(r.account), S("i"), 0, false);
    if (equals_cstr(ivrnode_setting(r, "csta"), "true")) {
        ivrnode_log(r, 7, "IVR Node: CSTA mode");
        update_call_times(call, S("dr"));
        set_call_state(call, S(CALL_STATE_ALERTING));
    } else {
        ivrnode_start_announcement(r);
    }
    ivrnode_arm_timeout(r);
}

// --- inputs ------------------------------------------------------------------------------

static bool is_key(const str& input)
{
    int c = string_char_at(input, 0);
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

void ivrnode_on_dtmf(ivrnode_leg& r, const str& input)
{
    if (string_length(input) != 1) {
        ivrnode_log1(r, 0, "IVR Node: Received unknown DTMF %s", ivr_input_for_log(input));
        return;
    }
    ivrnode_log1(r, 6, "IVR Node: Received DTMF %s", ivr_input_for_log(input));
    int call = static_cast<int>(r.call);
    // Only a key the caller pressed counts as progress against the
    // redirection limit: two nodes that send "E" or "T" to each other must
    // still reach it.
    int c = string_char_at(input, 0);
    if (is_key(input) || (c >= 'A' && c <= 'D'))
        set(cobjs, call, cobjs_loop, S("0"), false, false);
    bool synthetic = equals_cstr(input, "E") || equals_cstr(input, "T");
    if (string_is_empty(r.digits) && !equals_cstr(ivrnode_setting(r, "mute"), "false"))
        post_play(r, str(), false);
    if (string_length(r.digits) >= IVRNODE_MAX_INPUT)
        r.digits = substr_from(r.digits, string_length(r.digits) - IVRNODE_MAX_INPUT + 1);
    str digits = r.digits;
    append(digits, input);
    r.digits = digits;
    str list = ivrnode_setting(r, "match");
    for (int i = 0;; i++) {
        str entry = service_leg_word(list, i);
        if (string_is_empty(entry))
            break;
        str result = regex_substitute(r.digits, entry);
        if (string_is_empty(result))
            continue;
        ivr_apply_answer(r, equals_cstr(result, "-") ? str() : result, true);
        return;
    }
    if (!synthetic)
        ivrnode_arm_timeout(r);
    if (is_key(input) && feature_hooks.csta_dtmf_detected_event != nullptr)
        feature_hooks.csta_dtmf_detected_event(static_cast<int>(r.account), call, input);
}

void ivrnode_on_play_end(ivrnode_leg& r)
{
    if (ivrnode_play_next(r))
        return;
    check_list_end(r);
    r.playlist = ivrnode_wavfile(r);
    ivrnode_play_next(r);
    note_list_start(r);
    ivrnode_on_dtmf(r, S("E"));
}

void ivrnode_on_timeout(ivrnode_leg& r, const str& type, const str& argument)
{
    if (equals_cstr(type, "ivrto"))
        ivrnode_on_dtmf(r, argument);
}

void ivrnode_input(ivrnode_leg& r, const str& input) { ivrnode_on_dtmf(r, input); }
void ivrnode_hangup_input(ivrnode_leg& r) { ivrnode_on_dtmf(r, S("H")); }
void ivrnode_csta_start(ivrnode_leg& r) { ivrnode_start_announcement(r); }

// --- legs the node placed ------------------------------------------------------------

void ivrnode_on_ringing(ivrnode_leg& r) { set_call_state(static_cast<int>(r.call), S(CALL_STATE_ALERTING)); }

void ivrnode_on_answered(ivrnode_leg& r) { ivrnode_start_announcement(r); }

void ivrnode_on_failed(ivrnode_leg& r, int code)
{
    int failed = string_is_empty(r.leg_call_id) ? 0 : find_row(legs, legs_id.name, r.leg_call_id);
    if (failed == 0)
        return;
    int trunk = to_int(get(legs, failed, legs_trunk));
    if (trunk == 0)
        return;
    str number = get(legs, failed, legs_number);
    if (!trunk_failure_mail(trunk, code, number))
        return;
    int preference = to_int(get(legs, failed, legs_prio));
    str party = get(legs, failed, legs_party);
    int extension = to_int(get(legs, failed, legs_ext));
    bool cell = !string_is_empty(get(legs, failed, legs_cell_leg));
    int call = static_cast<int>(r.call);
    // A leg the node placed itself has no party to be bridged with; the
    // failed route's entry lets routes of the same preference after it be
    // tried too.
    int related = failed == static_cast<int>(r.leg) && to_int(get(cobjs, call, cobjs_leg)) == failed
                      ? 0
                      : static_cast<int>(r.leg);
    int next = 0;
    if (make_external_call(next, call, related, static_cast<int>(r.account), number, preference, cell,
                           trunk_leg_entry(failed)) != 0 ||
        next == 0)
        return;
    bool is_ext = is_extension(extension);
    if (is_ext) {
        set(legs, next, legs_ext, str_from_int(extension), false, false);
        if (call_hooks.stats_record_extension_calls != nullptr)
            call_hooks.stats_record_extension_calls(extension);
    }
    set(legs, next, legs_party, party, false, false);
    // A node-placed call has no caller leg: the new try takes the failed
    // leg's place, so its answer plays the announcement to it.
    if (to_int(get(cobjs, call, cobjs_leg)) == failed) {
        set(cobjs, call, cobjs_leg, str_from_int(next), false, false);
        set(legs, next, legs_ref, str_from_int(call), false, false);
    }
    if (is_ext)
        calculate_dialog_state(extension);
}

// --- the forms for callers that hold the call id --------------------------------------

template <class F> static void with_record(int call, F f)
{
    if (call == 0 || !row_exists(cobjs, call))
        return;
    ivrnode_leg r;
    ivrnode_leg_create(r, call, 0);
    f(r);
    ivrnode_leg_destroy(r);
}

void ivrnode_on_dial(int call, const str& unused)
{
    with_record(call, [&](ivrnode_leg& r) { ivrnode_on_dial(r, unused); });
}
void ivrnode_input(int call, const str& input)
{
    with_record(call, [&](ivrnode_leg& r) { ivrnode_input(r, input); });
}
void ivrnode_hangup_input(int call)
{
    with_record(call, [&](ivrnode_leg& r) { ivrnode_hangup_input(r); });
}
void ivrnode_csta_start(int call)
{
    if (!is_call_type(get(cobjs, call, cobjs_type), CALL_TYPE_IVRNODE))
        return;
    with_record(call, [&](ivrnode_leg& r) { ivrnode_csta_start(r); });
}

// --- call control's form -------------------------------------------------------------

namespace {

struct ivrnode_view : call_view {
    ivrnode_leg record;
};

ivrnode_leg& of(call_view* view) { return static_cast<ivrnode_view*>(view)->record; }

call_view* view_create(int call, int leg)
{
    auto* v = new ivrnode_view();
    ivrnode_leg_create(v->record, call, leg);
    v->call = call;
    v->leg = static_cast<int>(v->record.leg);
    return v;
}

void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    ivrnode_leg_destroy(of(view));
    delete static_cast<ivrnode_view*>(view);
}

void on_dial(call_view* view, int, int, int, const str& number) { ivrnode_on_dial(of(view), number); }
void on_play_end(call_view* view) { ivrnode_on_play_end(of(view)); }
void on_dtmf(call_view* view, const str& key, int) { ivrnode_on_dtmf(of(view), key); }
void on_timeout(call_view* view, const str& type, const str& argument, int)
{
    ivrnode_on_timeout(of(view), type, argument);
}
void on_ringing(call_view* view, const leg_response&) { ivrnode_on_ringing(of(view)); }
bool on_answered(call_view* view, const leg_response&)
{
    ivrnode_on_answered(of(view));
    return false;
}
void on_failed(call_view* view, const leg_response& response) { ivrnode_on_failed(of(view), response.code); }

} // namespace

void ivrnode_install()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_dial = on_dial;
    s.on_play_end = on_play_end;
    s.on_dtmf = on_dtmf;
    s.on_timeout = on_timeout;
    s.keys_are_secret = ivr_keys_are_secret;
    s.on_ringing = on_ringing;
    s.on_answered = on_answered;
    s.on_failed = on_failed;
    register_call_service(CALL_TYPE_IVRNODE, s);
    alert_install();
    web_service_hooks.ivrnode_csta_start = ivrnode_csta_start;
    web_service_hooks.click_to_ivr_node = click_to_ivr_node;
}
