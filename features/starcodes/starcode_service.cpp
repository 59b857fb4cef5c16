// The star-code service's entry in call control's table, and the hooks
// through which call control, the attendant and the trunk calls run codes.
#include "features/starcodes/starcode_call.h"

#include "calls/control/call_services.h"
#include "calls/control/dialling.h"
#include "calls/control/incoming_routing.h"
#include "calls/web_services.h"
#include "features/schedules/call_permissions.h"
#include "features/starcodes/hotel_lists.h"
#include "features/starcodes/starcode_leg.h"

namespace {

// Dialling hands over a code a phone dialled as a new call.
void on_dial(call_view* view, int, int, int, const str& number)
{
    process_star_code(starcode_of(view), number, false);
}
void on_hangup(call_view* view, int leg, int main_leg)
{
    starcode_on_hangup(starcode_of(view), leg, main_leg);
}
void on_play_end(call_view* view) { starcode_on_play_end(starcode_of(view)); }
void on_dtmf(call_view* view, const str& key, int) { starcode_on_dtmf(starcode_of(view), key); }
bool on_hold(call_view* view, bool) { return starcode_on_hold(starcode_of(view)); }
void run_code(call_view* view, const str& number, bool trusted)
{
    process_star_code(starcode_of(view), number, trusted);
}

// The mailbox PIN that unlocks a code.
bool keys_are_secret(int call)
{
    static const char* const pin_states[] = { "pin", "wrongpin", nullptr };
    return call_state_is_any(call, pin_states);
}

} // namespace

void starcode_install()
{
    call_service s;
    s.create = starcode_view_create;
    s.destroy = starcode_view_destroy;
    s.on_dial = on_dial;
    s.on_hangup = on_hangup;
    s.on_play_end = on_play_end;
    s.on_dtmf = on_dtmf;
    s.on_hold = on_hold;
    s.keys_are_secret = keys_are_secret;
    register_call_service(CALL_TYPE_STARCODE, s);
    routing_hooks.process_star_code = run_code;
    dial_service_hooks.has_call_permission = has_call_permission;
    web_service_hooks.ani_list_contains = ani_list_contains;
    web_service_hooks.ani_move_to_front = ani_list_put_first;
}
