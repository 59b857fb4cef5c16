/*
 * Maps a call's type word to an index, and the index to a slot in one static table, so that call
 * control can find the handlers of the service owning the call. Registering fills a slot, and the
 * lookups hand out pointers into the table. Beside it stands call_service_hooks, a set of function
 * pointers that starts with the defaults below, so its callers have a target before a service
 * installs its own.
 */
#include "calls/control/call_services.h"

#include "calls/control/call_phases.h"
#include "store/schema_tables.h"
#include "store/table.h"

// The order must follow enum call_type, because a word's position is its type number: "hunt"
// stands fifth, index 4, which is CALL_TYPE_HUNT.
const char* const call_type_names[CALL_TYPE_COUNT] = {
    "attendant", "mailbox", "caller", "extcall", "hunt", "acd", "hoot",
    "orbit", "conference", "starcode", "srvflag", "ivrnode", "alert",
};

static call_service services[CALL_TYPE_COUNT];

int call_type_index(const str& type)
{
    if (string_is_empty(type))
        return -1;
    for (int i = 0; i < CALL_TYPE_COUNT; i++)
        if (equals_cstr(type, call_type_names[i]))
            return i;
    return -1;
}

bool is_call_type(const str& type, int call_type)
{
    return call_type >= 0 && call_type < CALL_TYPE_COUNT && equals_cstr(type, call_type_names[call_type]);
}

void register_call_service(int type, const call_service& service)
{
    if (type >= 0 && type < CALL_TYPE_COUNT)
        services[type] = service;
}

// An unknown word gives -1, which the range check in call_service_at turns into null.
const call_service* call_service_of(const str& type) { return call_service_at(call_type_index(type)); }

const call_service* call_service_at(int type)
{
    // A slot without create counts as empty even if other handlers are set.
    if (type < 0 || type >= CALL_TYPE_COUNT || services[type].create == nullptr)
        return nullptr;
    // Points into the table itself, so a later registration or clear changes what the caller sees
    // through it.
    return &services[type];
}

bool call_state_is_any(int call, const char* const* states)
{
    if (call <= 0 || !row_exists(cobjs, call))
        return false;
    // Only the text before the first space counts: "ringing 12" matches "ringing" but not "ring".
    str state = get(cobjs, call, cobjs_is);
    int end = 0;
    while (end < string_length(state) && string_char_at(state, end) != ' ')
        end++;
    for (; *states != nullptr; states++)
        if (equals_cstr(str_left(state, end), *states))
            return true;
    return false;
}

void clear_call_services()
{
    for (call_service& s : services)
        s = call_service();
}

// Until the attendant service installs its own: the service state of the
// previous owner goes, so the attendant starts from a clean call.
static void default_make_attendant_call(int call, int leg)
{
    if (!row_exists(cobjs, call))
        return;
    // Comes before the writes below, so the segment closes while the row still has the previous
    // owner's type and state.
    close_call_segment(call);
    set(cobjs, call, cobjs_type, str_from_cstr("attendant"), false, false);
    const table_column* state[] = { &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3,
                                    &cobjs_i4, &cobjs_i5, &cobjs_i6, &cobjs_i7, &cobjs_i8 };
    for (const table_column* c : state)
        set(cobjs, call, *c, empty_str, false, false);
    set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
}

static void default_acd_on_call_update(call_view*) {}
static void default_queue_paging_message(int, int) {}

// Until the attendant service knows the trunks' "ring180": early media.
static int default_ringing_response_code(int) { return 183; }
// No orbits or star-code entry yet: the keys stay with the call's service.
static void default_park_call_in_orbit(int, int, int, int, int, int, int) {}
static void default_process_in_call_star_code(int, int, int) {}
static void default_acd_change_callerid(call_view*) {}

call_service_calls call_service_defaults()
{
    // Filled by position: make_attendant_call and queue_paging_message share a signature, as do
    // the two acd hooks, so swapping either pair would still compile.
    return { default_make_attendant_call, default_acd_on_call_update, default_queue_paging_message,
             default_ringing_response_code, default_park_call_in_orbit,
             default_process_in_call_star_code, default_acd_change_callerid };
}

call_service_calls call_service_hooks = call_service_defaults();
