// Life of the agent-group call record.
#include "calls/acd_entry.h"

// Resets, copies and releases an agent-group call record one field at a time. A copy shares its
// text blocks with the source until one side is written. Release runs in reverse field order and
// leaves duration as it was.
void acd_entry_init(acd_entry& e)
{
    str_clear(e.callid);
    str_clear(e.from);
    str_clear(e.to);
    str_clear(e.state);
    str_clear(e.extension);
    e.duration = 0;
    str_clear(e.agent);
    str_clear(e.reason);
}

void acd_entry_copy(acd_entry& dst, const acd_entry& src)
{
    dst.callid = src.callid;
    dst.from = src.from;
    dst.to = src.to;
    dst.state = src.state;
    dst.extension = src.extension;
    dst.duration = src.duration;
    dst.agent = src.agent;
    dst.reason = src.reason;
}

void acd_entry_destroy(acd_entry& e)
{
    cleanup(e.reason);
    cleanup(e.agent);
    cleanup(e.extension);
    cleanup(e.state);
    cleanup(e.to);
    cleanup(e.from);
    cleanup(e.callid);
}
