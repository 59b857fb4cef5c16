// Which ringing call a user picks up, and the media of a listening leg.
#include "features/park/park.h"

#include <map>

#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/watch_permissions.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// A call must have rung this long before naming the extension takes it,
// so that a pickup sent while the call is being set up does not race it.
constexpr int32_t PICKUP_MIN_RING_MS = 999;

void pickup_log(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

str type_of(int account) { return get(users, account, users_type); }
str state_of(int call) { return get(cobjs, call, cobjs_is); }
bool state_is(int call, const char* word) { return equals_cstr(state_of(call), word); }
int main_leg_of(int call) { return to_int(get(cobjs, call, cobjs_leg)); }

// The "ss" seconds only: the text before the point as an unsigned number.
uint32_t start_seconds(int call)
{
    str ss = get(cobjs, call, cobjs_ss);
    int dot = find_char(ss, '.');
    return to_unsigned(dot < 0 ? ss : str_left(ss, dot));
}

// The group's phones show its ringing calls to the members.
bool blinks(const table& own, int group, const table_column& column)
{
    return equals_cstr(get(own, to_int(get(users, group, users_id)), column), "true");
}

// A queue call to take: ringing an agent, then next in line, then the
// longest waiting by whole seconds (equal seconds: the higher call id).
int queue_call(int queue)
{
    resultset calls = find_rows(cobjs, cobjs_iu.name, str_from_int(queue));
    for (const char* state : { SERVICE_STATE_RINGING, "next" })
        for (int call : calls)
            if (state_is(call, state))
                return call;
    int best = 0;
    uint32_t best_s = 0;
    for (int call : calls) {
        if (!state_is(call, "waiting"))
            continue;
        uint32_t s = start_seconds(call);
        if (best == 0 || s <= best_s) {
            best = call;
            best_s = s;
        }
    }
    return best;
}

bool extension_candidate(int call)
{
    str type = get(cobjs, call, cobjs_type);
    int owner = to_int(get(cobjs, call, cobjs_iu));
    if (equals_cstr(type, "hunt"))
        return is_hunt(owner) && blinks(hunts, owner, hunts_ext_blink) && !state_is(call, SERVICE_STATE_CONNECTED);
    if (equals_cstr(type, "acd"))
        return is_acd(owner) && blinks(acds, owner, acds_ext_blink) && state_is(call, SERVICE_STATE_RINGING);
    if (equals_cstr(type, "attendant"))
        return !state_is(call, SERVICE_STATE_CONNECTED);
    return false;
}

int pick_from_extension(int domain, int target, int excluded_leg)
{
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(target))) {
        // The legs that ring the target are the ones it did not place.
        if (leg == excluded_leg || equals_cstr(get(legs, leg, legs_inbound), "true"))
            continue;
        int call = to_int(get(legs, leg, legs_ref));
        if (!call_exists(call) || !extension_candidate(call))
            continue;
        str ss = get(cobjs, call, cobjs_ss);
        int32_t diff = static_cast<int32_t>(call_time_now() - parse_sec_ms(ss));
        if (log_wanted(LOG_APP, 8, domain)) {
            str line;
            str_format3(line, "Call %d start time value %s, diff from now %d ms",
                        format_arg_int(call), format_arg_string(ss), format_arg_int(diff));
            pickup_log(domain, 8, line);
        }
        if (diff > PICKUP_MIN_RING_MS)
            return main_leg_of(call);
        if (log_wanted(LOG_APP, 4, domain)) {
            str line;
            str_format1(line,
                        "Ignoring directed pickup request for call leg because the difference "
                        "of %d is too short",
                        format_arg_int(diff));
            pickup_log(domain, 4, line);
        }
    }
    return 0;
}

} // namespace

int directed_pickup(int account, int excluded_leg, const str& name, int verbose)
{
    int domain = account_domain(account);
    int target = find_account(domain, name);
    if (!pickup_allowed(target, account)) {
        if (log_wanted(LOG_APP, 7, domain)) {
            str line;
            str_format2(line, "User %s has no permission to pick up a call from %s",
                        format_arg_string(account_name(account)), format_arg_string(name));
            pickup_log(domain, 7, line);
        }
        return 0;
    }
    str type = target != 0 ? type_of(target) : str();
    if (equals_cstr(type, "extensions"))
        return pick_from_extension(domain, target, excluded_leg);
    if (equals_cstr(type, "hunts")) {
        for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(target)))
            if (!state_is(call, SERVICE_STATE_CONNECTED))
                return main_leg_of(call);
        if (log_wanted(LOG_APP, 4, domain)) {
            str line;
            str_format1(line, "No directed pickup found for hunt group %s",
                        format_arg_string(account_name(target)));
            pickup_log(domain, 4, line);
        }
        return 0;
    }
    if (equals_cstr(type, "acds"))
        return main_leg_of(queue_call(target));
    for (const char* t : { "ivrnodes", "alerts", "attendants", "orbits" })
        if (equals_cstr(type, t))
            return main_leg_of(find_row(cobjs, cobjs_iu.name, str_from_int(target)));
    if (verbose != 0 && log_wanted(LOG_APP, 7, domain)) {
        str line;
        str_format2(line, "Cannot perform directed pick up for account %s with type %s",
                    format_arg_string(name), format_arg_string(type));
        pickup_log(domain, 7, line);
    }
    return 0;
}

int undirected_pickup(int account, int excluded_leg)
{
    int domain = account_domain(account);
    str list = get_account_setting(account, extensions_pickups.name);
    if (string_is_empty(list))
        list = get(domains, domain, domains_pickups);
    if (!string_is_empty(trim_char(list, ' '))) {
        for (const str& name : split_list(list, ' ')) {
            int leg = directed_pickup(account, excluded_leg, name, 0);
            if (leg != 0)
                return leg;
        }
        if (log_wanted(LOG_APP, 7, domain)) {
            str line;
            str_format1(line, "Undirected call pickup from %s failed", format_arg_string(list));
            pickup_log(domain, 7, line);
        }
        return 0;
    }
    resultset calls = find_rows(cobjs, cobjs_domain.name, str_from_int(domain));
    auto typed = [](int call, const char* type) { return equals_cstr(get(cobjs, call, cobjs_type), type); };
    auto owner = [](int call) { return to_int(get(cobjs, call, cobjs_iu)); };
    for (int call : calls)
        if (typed(call, "hunt") && !state_is(call, SERVICE_STATE_CONNECTED) &&
            pickup_allowed(owner(call), account))
            return main_leg_of(call);
    static const char* const ringing[] = { "noise", "findapp", "ringing", "redirecting" };
    for (int call : calls) {
        if (!typed(call, "attendant"))
            continue;
        for (const char* s : ringing) {
            if (!state_is(call, s))
                continue;
            int leg = main_leg_of(call);
            if (pickup_allowed(to_int(get(legs, leg, legs_ext)), account))
                return leg;
        }
    }
    for (const char* state : { SERVICE_STATE_RINGING, "next" })
        for (int call : calls)
            if (typed(call, "acd") && state_is(call, state) && pickup_allowed(owner(call), account))
                return main_leg_of(call);
    // Whole seconds; of calls that waited equally long only the higher id.
    std::map<uint32_t, int> waiting;
    for (int call : calls)
        if (typed(call, "acd") && state_is(call, "waiting"))
            waiting[start_seconds(call)] = call;
    for (const auto& [seconds, call] : waiting)
        if (pickup_allowed(owner(call), account))
            return main_leg_of(call);
    pickup_log(domain, 7, S("Undirected call pickup failed"));
    return 0;
}

int listen_in_call(int monitored, int listening, const str& mode)
{
    int call = to_int(get(legs, monitored, legs_ref));
    resultset call_leg_ids = call_legs(call);
    int peer = 0;
    int count = 0;
    for (int leg : call_leg_ids) {
        count++;
        if (leg != monitored)
            peer = leg;
    }
    str m = get(legs, monitored, legs_id);
    str l = get(legs, listening, legs_id);
    str p = peer != 0 ? get(legs, peer, legs_id) : str();
    bool barge = equals_cstr(mode, "barge");
    bool teach = equals_cstr(mode, "teach");
    bool mixin = equals_cstr(mode, "mixin");
    set(legs, listening, legs_tap, mode, false, false);
    str dingdong = S("$m/dingdong.wav");
    post_dialog_state_set(listening, l, barge ? dingdong : str(), false, false, false, str(), 200,
                          S("Ok"), false, str());
    if (barge) {
        // Both parties learn that a third joined; a bigger call already
        // knows its members come and go.
        if (count == 2) {
            post_play_file(m, dingdong, true, false, str());
            post_play_file(p, dingdong, true, false, str());
        }
        post_change_rtp_dest(l, m);
        post_change_rtp_dest(m, l);
        if (peer != 0) {
            post_change_rtp_dest(l, p);
            post_change_rtp_dest(p, l);
        }
    } else if (teach) {
        post_change_rtp_dest(l, m);
        post_change_rtp_dest(m, l);
        if (peer != 0)
            post_change_rtp_dest(p, l);
    } else if (mixin) {
        post_change_rtp_dest(l, m);
    } else {
        post_set_listener(m, l, str());
    }
    if (barge || (!teach && !mixin))
        set(legs, listening, legs_listener, str_from_int(monitored), false, false);
    return 1;
}

int find_user_connected_leg(int account)
{
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account)))
        if (equals_cstr(get(legs, leg, legs_state), LEG_STATE_CONNECTED))
            return leg;
    return -1;
}
