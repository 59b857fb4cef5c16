// The CSeq counters of the dialogs, subscriptions and trunk registrations
// in which the server side sends requests, keyed by Call-ID and local tag
// ("%s %s", or the Call-ID alone for an empty tag). Keys live until their
// owner removes them. Server-side data under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct call_id_entry {
    int32_t cseq = 0;             // number of the next request other than ACK and CANCEL
    int32_t invite_cseq = 0;      // number of the last INVITE, 0 before the first
    bool call_port_owned = false; // a call port's dialog (not consulted here)
};

// A new key starts at a random number 0..32767; an existing one keeps its
// counter. owner not 0: a call port's dialog.
void register_call_id(const str& call_id, const str& tag, int owner);
// Moves the entry of (call_id, old_tag) to (call_id, new_tag), overwriting
// what was there; nothing when the old key has no entry.
void update_call_id_entry(const str& call_id, const str& old_tag, const str& new_tag);
void unregister_call_id(const str& call_id, const str& tag);
// The CSeq number of a request about to be sent: ACK and CANCEL get the
// INVITE's number, any other method the counter, which then goes up (an
// INVITE's is kept as the INVITE's). Without an entry a random positive
// number, and for NOTIFY "Unregistered subscription %s (tag=%s)" (SIP, 1).
int32_t next_cseq(const str& method, const str& call_id, const str& tag);
// The same number without changing anything; 0 without an entry.
int32_t find_call_id_entry(const str& method, const str& call_id, const str& tag);
// Entries in the table (tests and reports).
int call_id_table_size();
void call_id_table_clear();
