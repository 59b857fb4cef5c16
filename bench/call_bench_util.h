// What the call-control benchmarks share: an inbox that drops what is
// posted, the server side's queue run empty, a service that accepts every
// answer and leaves hang-ups to call control, and the bare table-store
// work of a two-leg call's ringing, answer and hang-ups (their peer).
#pragma once
#include <cstdint>

#include "calls/control/call_view.h"
#include "core/str.h"
#include "runtime/inbox.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

struct leg_response;

inline void drop_inbox(const str&) {}

inline void drain_commands()
{
    pbxsrv_flush();
    int64_t now;
    uint32_t sequence;
    while (delay(srv_timer_queue, now, sequence) == 0)
        next(srv_timer_queue);
}

inline call_view* view_create(int call, int leg)
{
    static call_view view;
    call_view_load(view, call, leg);
    return &view;
}
inline void view_destroy(call_view* v) { call_view_store(*v); }
inline void on_hangup_nothing(call_view*, int, int) {}
inline void on_ringing_nothing(call_view*, const leg_response&) {}
inline bool on_answered_accept(call_view*, const leg_response&) { return true; }

// The rows a 180 and a 200 on the leg of port "18" change, both legs
// connected, then both legs (ports "17", "18") and the call deleted.
inline void bare_ring_answer_hang_up(int call, const int (&ids)[2], const str& time)
{
    int leg = find_row(legs, legs_id.name, str_from_cstr("18"));
    set(legs, leg, legs_code, str_from_cstr("180"), false, false);
    set(legs, leg, legs_ring, time, false, false);
    set(legs, leg, legs_state, str_from_cstr("alerting"), false, false);
    leg = find_row(legs, legs_id.name, str_from_cstr("18"));
    set(legs, leg, legs_code, str_from_cstr("200"), false, false);
    set(legs, leg, legs_connect, time, false, false);
    set(legs, leg, legs_source, str_from_cstr("udp:127.0.0.1:5062"), false, false);
    set(cobjs, call, cobjs_sc, str_from_cstr("200"), false, false);
    for (int k = 1; k >= 0; k--) {
        set(legs, ids[k], legs_prevstate, get(legs, ids[k], legs_state), false, false);
        set(legs, ids[k], legs_state, str_from_cstr("connected"), false, false);
    }
    for (const char* port : { "17", "18" }) {
        leg = find_row(legs, legs_id.name, str_from_cstr(port));
        delete_row(legs, leg);
    }
    delete_row(cobjs, call);
}
