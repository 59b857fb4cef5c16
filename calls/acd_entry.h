// The agent-group call record handed to the document writers: built, filled,
// written and destroyed within one event posting. Control side.
#pragma once
#include <cstdint>
#include "core/str.h"

struct acd_entry {
    str callid;
    str from;
    str to;
    str state;
    str extension;        // connected agent's account name; empty for none
    int32_t duration = 0; // whole seconds since the call entered the queue
    str agent;
    str reason;
};

// Seven empty texts and duration 0.
void acd_entry_init(acd_entry& e);
void acd_entry_copy(acd_entry& dst, const acd_entry& src);
void acd_entry_destroy(acd_entry& e);
