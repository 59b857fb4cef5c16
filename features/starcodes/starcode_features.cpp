// The listen-in codes and the clean-up code, and the answer of a feature
// that is not available.
#include "features/starcodes/starcode_actions.h"

#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/messaging/sip_action_commands.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/park/park.h"
#include "features/schedules/call_permissions.h"
#include "store/table_search.h"
#include "features/starcodes/starcode_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"


bool starcode_not_available(starcode_leg& v, const char* feature, const str& dialled,
                            str& keyword)
{
    if (starcode_log_wanted(v, 5)) {
        str line;
        str_format2(line, "Star code %s: %s is not available", format_arg_string(dialled),
                    format_arg_string(S(feature)));
        starcode_log(v, 5, line);
    }
    keyword = S("unavail");
    return true;
}

// --- barge, teach, mix-in, listen: who may be joined -------------------------

namespace {
struct listen_mode {
    const char* permission;
    const char* not_found;
    const char* refused;
    const char* no_call;
};
const listen_mode barge_mode = { "barge", "Call barge in to %s failed, user not found",
                                 "Call barge in to %s failed, permission denied",
                                 "Call barge in: No call found" };
const listen_mode teach_mode = { "teach", "Teach to %s failed, user not found",
                                 "Teach to %s failed, permission denied", "Teach: No call found" };
const listen_mode mixin_mode = { "mixin", "Mixin to %s failed, user not found",
                                 "Mixin to %s failed, permission denied", "Mixin: No call found" };
const listen_mode listen_only = { "listen", "Listen to %s failed, user not found",
                                  "Listen to %s failed, permission denied", "Listen: No call found" };

void log_target(starcode_leg& v, const char* pattern, const str& target)
{
    if (!starcode_log_wanted(v, 5))
        return;
    str line;
    str_format1(line, pattern, format_arg_string(target));
    starcode_log(v, 5, line);
}

bool leg_in_state(int leg, bool held_too)
{
    str state = get(legs, leg, legs_state);
    return equals_cstr(state, LEG_STATE_CONNECTED) || (held_too && equals_cstr(state, LEG_STATE_ONHOLD));
}

// The leg to join: the target's first connected leg; a barge also takes a
// held one, and for a group, queue or node with exactly one call the legs
// of that call.
int monitored_leg(int target, bool barge)
{
    resultset candidates;
    if (!barge || is_extension(target)) {
        candidates = find_rows(legs, legs_ext.name, str_from_int(target));
    } else {
        resultset calls = find_rows(cobjs, cobjs_iu.name, str_from_int(target));
        if (resultset_size(calls) != 1)
            return 0;
        for (int call : calls)
            candidates = call_legs(call);
    }
    for (int leg : candidates)
        if (leg_in_state(leg, barge))
            return leg;
    return 0;
}

// Declines (the matcher goes on) when the argument names no account, the
// caller may not listen in on it, or it has no call to join.
bool listen_in(starcode_leg& v, const listen_mode& mode, const str&, const str& argument,
               str& keyword)
{
    int target = find_account(v.domain, argument);
    if (target == 0) {
        log_target(v, mode.not_found, argument);
        return false;
    }
    if (!has_call_permission(v.account, target, S(mode.permission), false)) {
        log_target(v, mode.refused, argument);
        return false;
    }
    bool barge = &mode == &barge_mode;
    int leg = monitored_leg(target, barge);
    if (leg == 0) {
        if (starcode_log_wanted(v, 5))
            starcode_log(v, 5, S(mode.no_call));
        return false;
    }
    listen_in_call(leg, v.leg, S(mode.permission));
    if (barge) {
        str shown = name_addr_with_display(get(legs, v.leg, legs_from), account_display_name(target));
        post_caller_id(v.leg_call_id, name_addr_with_user(shown, account_name(target)));
    }
    keyword = S("tap");
    return true;
}
} // namespace

bool starcode_barge(starcode_leg& v, const str& d, const str& a, str& k) { return listen_in(v, barge_mode, d, a, k); }
bool starcode_teach(starcode_leg& v, const str& d, const str& a, str& k) { return listen_in(v, teach_mode, d, a, k); }
bool starcode_mixin(starcode_leg& v, const str& d, const str& a, str& k) { return listen_in(v, mixin_mode, d, a, k); }
bool starcode_listen(starcode_leg& v, const str& d, const str& a, str& k) { return listen_in(v, listen_only, d, a, k); }

// The extension to reset goes to i1 for the confirmation; without an
// argument naming an extension it is the caller's own.
bool starcode_cleanup(starcode_leg& v, const str&, const str& argument, str& keyword)
{
    int target = string_is_empty(argument) ? 0 : find_account(v.domain, argument);
    if (target != 0 && is_extension(target)) {
        if (!has_call_permission(v.account, target, S("cleanup"), false)) {
            log_target(v, "Cleaning up of extension %s failed, permission denied", argument);
            keyword = S("not_allowed");
            return true;
        }
        v.i1 = str_from_int(target);
    } else {
        v.i1 = str_from_int(v.account);
    }
    keyword = S("cleanup");
    return true;
}
