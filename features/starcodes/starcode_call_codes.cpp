// The codes that act on calls rather than on settings: park and retrieve,
// intercom, the conference of the caller's calls, transfer and the move to
// the cell phone of the held call, listen-in, wake-up for another room,
// credit, the call menu and the callback list. Each answers the keyword of
// the star-code state that follows (starcode_call.cpp), or declines.
#include "features/starcodes/starcode_actions.h"

#include "calls/control/account_legs.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/star_codes.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/conference/conference_leg.h"
#include "features/park/park.h"
#include "features/schedules/call_permissions.h"
#include "features/starcodes/starcode_codes.h"
#include "features/starcodes/starcode_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

void log_plain(const starcode_leg& v, const char* line)
{
    if (starcode_log_wanted(v, 5))
        starcode_log(v, 5, S(line));
}

bool answer(str& keyword, const char* word)
{
    keyword = S(word);
    return true;
}

// An open room of the domain: the named one, or the first enabled one.
bool open_room(int account)
{
    return is_conference(account) &&
           equals_cstr(get(conferences, to_int(get(users, account, users_id)), conferences_type), "open");
}

int conference_room(const starcode_leg& v, const str& name)
{
    if (!string_is_empty(name)) {
        int room = find_account(v.domain, name);
        return open_room(room) ? room : 0;
    }
    for (int room : find_active_accounts2(users_domain.name, str_from_int(v.domain), users_type.name,
                                          S("conferences")))
        if (open_room(room))
            return room;
    return 0;
}

void add_to_room(int call, int leg, int room, int account)
{
    set_leg_extension(call, room, S("conference"), 0);
    conference_leg c;
    conference_leg_create(c, call, leg);
    conference_add_call(c, account);
    conference_leg_destroy(c);
}

// The held call's remaining party becomes the call's main leg and every
// other leg of it ends; false when it has no other party.
bool keep_other_party(int held, int& call)
{
    call = to_int(get(legs, held, legs_ref));
    int other = find_other_leg(call, held);
    if (other == 0)
        return false;
    set(cobjs, call, cobjs_leg, str_from_int(other), false, false);
    disconnect_other_legs(call, other, 486, S("Busy Here"));
    return true;
}

} // namespace

bool starcode_park(starcode_leg& v, const str&, const str& argument, str& keyword)
{
    if (!string_is_empty(argument))
        starcode_log1(v, 5, "Attempting to park call on %s", argument);
    str orbits = get_account_setting(v.account, extensions_orbits.name);
    if (string_is_empty(orbits))
        orbits = get(domains, v.domain, domains_orbits);
    if (!string_is_empty(orbits))
        starcode_log1(v, 5, "Using park orbits %s", orbits);
    if (string_is_empty(argument) && equals_cstr(orbits, "*"))
        return answer(keyword, "pe");
    int orbit = park_call(v.domain, v.account, v.leg, argument);
    if (orbit == 0)
        return answer(keyword, "park_failed");
    v.i1 = account_name(orbit);
    str identity = S("\"") + account_display_name(orbit) + S("\" <") + account_uri(orbit, 0) + S(">");
    post_caller_id(v.leg_call_id, identity);
    return answer(keyword, "park");
}

// Call control retrieves parked calls itself and passes the bare code on
// only when it could not; the number dialogue then asks for the extension.
bool starcode_retrieve(starcode_leg&, const str&, const str&, str& keyword)
{
    return answer(keyword, "re");
}

bool starcode_intercom(starcode_leg&, const str&, const str&, str& keyword)
{
    return answer(keyword, "ie");
}

bool starcode_intercom_to(starcode_leg&, const str&, const str&, str& keyword)
{
    return answer(keyword, "not_allowed");
}

bool starcode_conf(starcode_leg& v, const str&, const str& argument, str& keyword)
{
    int room = conference_room(v, argument);
    if (room == 0) {
        log_plain(v, "Conference: No suitable conference room found");
        return answer(keyword, "unavail");
    }
    resultset mine = find_rows(legs, legs_ext.name, str_from_int(v.account));
    if (resultset_size(mine) == 0) {
        log_plain(v, "Conference: No calls found");
        return answer(keyword, "unavail");
    }
    for (int leg : mine) {
        if (leg == v.leg)
            continue;
        int call = to_int(get(legs, leg, legs_ref));
        int other = find_other_leg(call, leg);
        if (other == 0)
            continue;
        set(cobjs, call, cobjs_leg, str_from_int(other), false, false);
        update_call_times(v.call, str());
        disconnect_other_legs(call, other, 486, S("Busy Here"));
        post_dialog_state_set(other, get(legs, other, legs_id), str(), false, false, false, str(), 200,
                              S("Ok"), false, str());
        post_play_music(get(legs, other, legs_id), str(), str(), 0, 0);
        add_to_room(call, other, room, v.account);
    }
    int call = v.call;
    update_call_times(call, str());
    // The star-code call continues as a conference call; this view must
    // not write its columns over the room's.
    v.call = 0;
    add_to_room(call, v.leg, room, v.account);
    return answer(keyword, "trans");
}

bool starcode_transfer(starcode_leg& v, const str&, const str& argument, str& keyword)
{
    if (string_is_empty(argument)) {
        log_plain(v, "Transfer: No destination behind the code");
        return answer(keyword, "unavail");
    }
    int held = find_user_held_leg(v.account, v.leg);
    if (held == 0)
        return answer(keyword, "unavail");
    str number = normalize_phone_number(v.domain, argument);
    int call = to_int(get(legs, held, legs_ref));
    if (find_other_leg(call, held) == 0)
        return false;
    keep_other_party(held, call);
    dial_number(v.account, account_dial_plan(v.account), call, number);
    return answer(keyword, "trans");
}

bool starcode_cell(starcode_leg& v, const str& dialled, const str&, str& keyword)
{
    // The second cell code serves only an extension that is in no call of
    // its own inside the system.
    str c3 = get(domains, v.domain, domains_code_c3);
    if (equals(dialled, c3) && !equals(dialled, get(domains, v.domain, domains_code_c2)) &&
        extension_in_internal_call(v.account))
        return false;
    str prefix = get(domains, v.domain, domains_code_callcell);
    int held = find_user_held_leg(v.account, v.leg);
    int call = to_int(get(legs, held, legs_ref));
    if (string_is_empty(get_account_setting(v.account, extensions_cell_dis.name)) ||
        string_is_empty(prefix) || held == 0 || !string_is_empty(get(legs, held, legs_trunk)) ||
        find_other_leg(call, held) == 0)
        return answer(keyword, "unavail");
    keep_other_party(held, call);
    dial_number(v.account, account_dial_plan(v.account), call, prefix + account_name(v.account));
    return answer(keyword, "trans");
}

bool starcode_wakeup(starcode_leg& v, const str&, const str& argument, str& keyword)
{
    if (string_is_empty(argument))
        return answer(keyword, "wkw");
    int room = find_account(v.domain, argument);
    if (!is_extension(room) || !has_call_permission(v.account, room, S("cleanup"), false))
        return answer(keyword, "unavail");
    v.account = room;
    set(cobjs, v.call, cobjs_iu, str_from_int(room), false, false);
    return answer(keyword, "wkw");
}

bool starcode_credit(starcode_leg&, const str&, const str&, str& keyword)
{
    return answer(keyword, "credit");
}

bool starcode_cm(starcode_leg& v, const str&, const str&, str& keyword)
{
    v.i3 = str();
    return answer(keyword, "cm");
}

bool starcode_ob(starcode_leg& v, const str&, const str& argument, str& keyword)
{
    int account = string_is_empty(argument) ? 0 : find_account(v.domain, argument);
    if (account == 0)
        return answer(keyword, "unavail");
    v.i1 = str_from_int(account);
    return answer(keyword, "ob");
}
