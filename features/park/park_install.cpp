// The "orbit" call type in call control's table, and the park and pickup
// functions in the hooks through which call control reaches them.
#include "features/park/park.h"

#include "calls/control/call_hooks.h"
#include "calls/control/call_services.h"
#include "calls/control/dialling.h"
#include "calls/control/incoming_routing.h"

namespace {

// The downcast holds because view_create makes the views of this call type, and it makes each one
// an orbit_leg.
orbit_leg& of(call_view* view) { return *static_cast<orbit_leg*>(view); }

// The view belongs to the caller until it is given to view_destroy.
call_view* view_create(int call, int leg)
{
    auto* v = new orbit_leg();
    orbit_leg_create(*v, call, leg);
    return v;
}

void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    // Changed columns are written back before the object is freed; deleting it as an orbit_leg
    // also releases the string that type adds to call_view.
    orbit_leg_destroy(of(view));
    delete static_cast<orbit_leg*>(view);
}

void on_hangup(call_view* view, int, int) { orbit_on_hangup(of(view)); }
void on_play_end(call_view* view) { orbit_on_play_end(of(view)); }
void on_dtmf(call_view* view, const str& key, int) { orbit_on_dtmf(of(view), key); }
void on_timeout(call_view* view, const str& type, const str& argument, int)
{
    orbit_on_timeout(of(view), type, argument);
}

// Adapter for a hook without a result; nothing is lost, as the id returned is the call that was
// passed in.
void park_in_orbit(int domain, int parker, int call, int parked_leg, int parker_leg, int orbit,
                   int keep_legs)
{
    park_call_in_orbit(domain, parker, call, parked_leg, parker_leg, orbit, keep_legs);
}

} // namespace

void park_install()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_hangup = on_hangup;
    s.on_play_end = on_play_end;
    s.on_dtmf = on_dtmf;
    s.on_timeout = on_timeout;
    register_call_service(CALL_TYPE_ORBIT, s);
    call_service_hooks.park_call_in_orbit = park_in_orbit;
    call_hooks.park_call = park_call;
    dial_service_hooks.find_parked_call = find_parked_call;
    dial_service_hooks.directed_pickup = directed_pickup;
    dial_service_hooks.undirected_pickup = undirected_pickup;
    // The same function goes into a second table, so incoming routing reaches pickup as well as
    // dialling does.
    routing_hooks.directed_pickup = directed_pickup;
}
