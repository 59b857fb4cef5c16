// The services that own calls, by call type: each installs the view
// constructor, destructor and event handlers of its type from its own
// install step; call control dispatches through the slot of the call's
// "type". An empty slot or handler means "no handler", which each caller
// treats as its event's default. Control side, under ctrl_run_mutex.
//
// The folders above are reached through call_hooks (call_hooks.h), null
// until installed.
#pragma once
#include "core/str.h"

struct call_view;
struct leg_response;
struct dtmf_event;
struct play_end_event;

enum call_type {
    CALL_TYPE_ATTENDANT,
    CALL_TYPE_MAILBOX,
    CALL_TYPE_CALLER,
    CALL_TYPE_EXTCALL,
    CALL_TYPE_HUNT,
    CALL_TYPE_ACD,
    CALL_TYPE_HOOT,
    CALL_TYPE_ORBIT,
    CALL_TYPE_CONFERENCE,
    CALL_TYPE_STARCODE,
    CALL_TYPE_SRVFLAG,
    CALL_TYPE_IVRNODE,
    CALL_TYPE_ALERT,
    CALL_TYPE_COUNT,
};

// The "type" word of each ("attendant", ..., "alert").
extern const char* const call_type_names[CALL_TYPE_COUNT];
// -1 for an empty or unknown word.
int call_type_index(const str& type);
// The word is the type's own ("acd" for CALL_TYPE_ACD).
bool is_call_type(const str& type, int call_type);

// One service's entry. The view comes from create(call, leg) (leg 0: the
// call's main leg; a star-code view ignores the leg) and goes back through
// destroy, which writes the changed columns and frees it. L is the event's
// leg, M the call's main leg.
struct call_service {
    call_view* (*create)(int call, int leg) = nullptr;
    void (*destroy)(call_view* view) = nullptr;
    void (*on_hangup)(call_view* view, int leg, int main_leg) = nullptr;
    void (*on_play_end)(call_view* view) = nullptr;
    void (*on_other_leg_play_end)(call_view* view, int leg, const play_end_event& event) = nullptr;
    void (*on_dtmf)(call_view* view, const str& key, int leg) = nullptr;
    void (*on_other_leg_dtmf)(call_view* view, const dtmf_event& event, const str& key) = nullptr;
    void (*on_timeout)(call_view* view, const str& type, const str& argument, int leg) = nullptr;
    // Responses on a leg the service placed (the leg is the response's
    // "id"). on_answered's true lets call control connect the legs where
    // the type's answer steps wait for it.
    void (*on_ringing)(call_view* view, const leg_response& response) = nullptr;
    bool (*on_answered)(call_view* view, const leg_response& response) = nullptr;
    void (*on_failed)(call_view* view, const leg_response& response) = nullptr;
    // Hold: true when the hold passes to the other party (the music and
    // the cut media path); main_leg: the holding leg is the call's "leg".
    // A blind transfer brought the call object here; transferor: the
    // transferring leg's "ext".
    bool (*on_hold)(call_view* view, bool main_leg) = nullptr;
    // The music the held party hears (file, seek, volume in percent, the
    // "music" row); null: the domain's music on hold.
    void (*hold_music)(call_view* view, int holding_leg, int domain, str& file, str& seek,
                       int& volume, int& source) = nullptr;
    void (*on_refer)(call_view* view, int transferor) = nullptr;

    // --- dialling hands the call over through these ---
    // account, flag and alias as the attendant takes them (the extension or
    // 0, 1 for the auto attendant, the "user_alias" row), the mailbox's
    // option in flag; number: what the trunk side or the star-code service
    // is to dial, empty for the others.
    void (*on_dial)(call_view* view, int account, int flag, int alias, const str& number) = nullptr;
    // Attendant: an intercom or a cell-phone call to an extension alias.
    void (*on_dial_intercom)(call_view* view, const str& alias) = nullptr;
    void (*on_dial_cell_phone)(call_view* view, const str& alias) = nullptr;
    // Mailbox: fax reception into the mailbox.
    void (*on_dial_fax)(call_view* view) = nullptr;

    // True while the call collects a PIN or code: its keys show as "x" in
    // the log lines of a key (the key history keeps them for the service).
    bool (*keys_are_secret)(int call) = nullptr;
};

// Fills the type's slot (a later call replaces it); out-of-range types are
// ignored. Start-up, from each service's install step.
void register_call_service(int type, const call_service& service);
// The slot of the type word; null for an empty or unknown type or an empty
// slot (no constructor).
const call_service* call_service_of(const str& type);
// The same by type (CALL_TYPE_*); null out of range.
const call_service* call_service_at(int type);
// Whether the first word of the call object's "is" is one of the states (a
// list ending in nullptr); false for a missing row.
bool call_state_is_any(int call, const char* const* states);
// Empties every slot (tests).
void clear_call_services();

// Calls of the services that are not per-event handlers. The defaults do
// the least that keeps call control consistent; the services replace them.
struct call_service_calls {
    // Makes the call an attendant call served on that leg, closing the
    // current segment first.
    void (*make_attendant_call)(int call, int leg);
    // The agent groups' end-of-segment update of an "acd" call's view.
    void (*acd_on_call_update)(call_view* view);
    // Runs a paging group's message queue, ignoring one call object (0: none).
    void (*queue_paging_message)(int group, int ignore_call);

    // --- event dispatch and leg responses ---
    // The provisional code (180 or 183) the caller's leg gets while a
    // destination rings.
    int (*ringing_response_code)(int leg);
    // Parks the call's other leg in an orbit of the extension ("##").
    void (*park_call_in_orbit)(int domain, int account, int call, int other_leg, int leg,
                               int parker, int flag);
    // Starts star-code entry on a connected leg.
    void (*process_in_call_star_code)(int domain, int call, int leg);
    // Rewrites the caller display an agent group shows to its agents.
    void (*acd_change_callerid)(call_view* view);
};

extern call_service_calls call_service_hooks;
call_service_calls call_service_defaults();
