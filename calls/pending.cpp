// Stand-ins for control-side messaging services that are not built yet;
// each keeps its callers working with the least behaviour.
#include "runtime/inbox.h"

// Messages from the server side are dropped until their handlers exist.
void ctrl_dispatch(const str&) {}

// Number formats: until domains carry country and area codes, a cleaned
// number is already in its canonical form.
str canonical_number(int, const str& number) { return number; }

// The call-callback list belongs to call control: until it exists there is
// no pending callback to cancel.
void cancel_call_callback_type(int, const str&) {}

// No CO lines yet, so no seizure can expire.
void expire_coline_seizures() {}

// Trunk registrations are not refreshed until control-side messaging exists.
void post_refresh_trunk_registration() {}

// --- start-up: no domains to replicate, no name-lookup results yet ---
void post_replicate_domains() {}
void open_dns_socket() {}
// Dial plans and area codes are kept once number formats exist.
void load_dialplans(const str&) {}
void load_area_codes(const str&) {}

// --- restart and buttons at start: no call callbacks, line seizures,
// server-side reset, device index or button tables yet ---
#include "core/str.h"
void clear_call_callbacks() {}
void release_colines_of_leg(int) {}
void post_reset() {}
void update_device_index(int, const str&, const str&) {}
void load_account_buttons(int, const str&, int) {}
void load_domain_buttons(int, const str&) {}

// --- presence and the server-side SIP input (not built yet) ---
#include "core/records.h"
// No user-state subscribers yet.
void publish_user_state(int, int) {}
// SIP from stream connections goes nowhere until the server command exists.
void post_received_sip_packet(const str&, const str&, const socket_address&, const socket_address&,
                              const str&) {}
