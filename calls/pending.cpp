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
