// The attendant's entry in call control's service table: each handler
// takes its record back from the view and hands it to the attendant's
// operation of that event.
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_digits.h"

#include "calls/call_records.h"
#include "calls/control/call_services.h"
#include "calls/control/dialling.h"
#include "calls/messaging/call_events.h"
#include "calls/presence/presence_hooks.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/greetings.h"

namespace {

// With account 40 and alias 7, flag 1 calls attendant_on_dial with 0, true, 0 and drops both
// values; any other flag passes 40, false, 7.
void on_dial(call_view* view, int account, int flag, int alias, const str&)
{
    // The auto attendant arrives as flag 1 with its account on the record.
    if (flag == 1)
        attendant_on_dial(attendant_of(view), 0, true, 0);
    else
        attendant_on_dial(attendant_of(view), account, false, alias);
}
// Both legs are plain ints, so swapping them would still compile; keep the order leg, then
// main_leg.
void on_hangup(call_view* view, int leg, int main_leg)
{
    attendant_on_hangup(attendant_of(view), leg, main_leg);
}
void on_play_end(call_view* view) { attendant_on_play_end(attendant_of(view)); }
void on_dtmf(call_view* view, const str& key, int) { attendant_on_dtmf(attendant_of(view), key); }
// The leg comes from the event and tells the operation which party pressed the keys; the unnamed
// string is dropped.
void on_other_leg_dtmf(call_view* view, const dtmf_event& event, const str&)
{
    attendant_on_other_leg_dtmf(attendant_of(view), event.leg, event.digits);
}
void on_dial_intercom(call_view* view, const str& name)
{
    attendant_on_dial_intercom(attendant_of(view), name);
}
void on_dial_cell_phone(call_view* view, const str& name)
{
    attendant_on_dial_cell_phone(attendant_of(view), name);
}
// The leg is read from the event, not from the unnamed int before it.
void on_other_leg_play_end(call_view* view, int, const play_end_event& event)
{
    attendant_on_other_leg_play_end(attendant_of(view), event.leg);
}
// The type is the timer's label. An "answer_wait" of 3, for example, makes wait_prompt schedule
// "wait" after 3000 ms with an empty argument.
void on_timeout(call_view* view, const str& type, const str& argument, int)
{
    attendant_on_timeout(attendant_of(view), type, argument);
}
void on_ringing(call_view* view, const leg_response& response)
{
    attendant_on_ringing(attendant_of(view), response);
}
// Any nonzero internal value becomes true, and the operation's result goes back to call control
// unchanged.
bool on_answered(call_view* view, const leg_response& response)
{
    return attendant_on_answered(attendant_of(view), response.leg, response.internal != 0);
}
void on_failed(call_view* view, const leg_response& response)
{
    attendant_on_failed(attendant_of(view), response.code, response.leg, response.contact);
}

// Hold and blind transfer.
bool on_hold(call_view* view, bool) { return attendant_on_hold(attendant_of(view)); }
// Unlike the other handlers, this one never looks up the record: the answer depends on the holding
// leg and domain, and comes back through the four reference parameters.
void hold_music(call_view*, int holding_leg, int domain, str& file, str& seek, int& volume,
                int& source)
{
    attendant_hold_music(holding_leg, domain, file, seek, volume, source);
}
void on_refer(call_view* view, int transferor) { attendant_on_refer(attendant_of(view), transferor); }

} // namespace

// The table is a local, so every handler has to be set before register_call_service receives it; a
// later assignment would change only the local.
void attendant_install()
{
    call_service attendant;
    attendant.create = attendant_view_create;
    attendant.destroy = attendant_view_destroy;
    attendant.on_dial = on_dial;
    attendant.on_hangup = on_hangup;
    attendant.on_play_end = on_play_end;
    attendant.on_dtmf = on_dtmf;
    attendant.on_other_leg_dtmf = on_other_leg_dtmf;
    attendant.on_dial_intercom = on_dial_intercom;
    attendant.on_dial_cell_phone = on_dial_cell_phone;
    attendant.on_other_leg_play_end = on_other_leg_play_end;
    attendant.on_timeout = on_timeout;
    attendant.on_ringing = on_ringing;
    attendant.on_answered = on_answered;
    attendant.on_failed = on_failed;
    attendant.on_hold = on_hold;
    attendant.hold_music = hold_music;
    attendant.on_refer = on_refer;
    attendant.keys_are_secret = attendant_keys_are_secret;
    register_call_service(CALL_TYPE_ATTENDANT, attendant);
    // These hooks are globals outside the service table, so they are set separately from the
    // registration under CALL_TYPE_ATTENDANT.
    call_service_hooks.make_attendant_call = make_attendant_call;
    // Needs only a leg, no attendant record: it yields 180 when the trunk's or, for an extension
    // leg, the global ring180 setting is "true", and 183 otherwise.
    call_service_hooks.ringing_response_code = ringing_response_code;
    call_service_hooks.process_in_call_star_code = process_in_call_star_code;
    presence_hooks.check_auto_callbacks = check_auto_callbacks;
    dial_service_hooks.dial_mailbox_prefix = dial_mailbox_prefix;
}
