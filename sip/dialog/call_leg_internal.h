// What the call-leg files share among themselves: the port check and the
// log lines that go to the global log and to the port's domain log.
#pragma once
#include "core/format.h"
#include "core/str.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/log.h"

inline bool leg_port_valid(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

inline bool leg_wants_log(int category, int level, int domain)
{
    return log_enabled(category, level) ||
           (domain > 0 && log_enabled_domain(category, level, domain));
}

inline void leg_log(int category, int level, int domain, const str& line,
                    const str& detail = str())
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, line, detail);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, detail);
}

// Builds the line only when some log wants it (format slots are taken by
// the build, so nothing is allocated for a line nobody reads).
template <class Build>
inline void leg_log_lazy(int category, int level, int domain, Build build)
{
    if (!leg_wants_log(category, level, domain))
        return;
    str line;
    build(line);
    leg_log(category, level, domain, line);
}

// "a", "b" and the like without the strlen at each call site.
inline str leg_text(const char* text) { return str_from_cstr(text); }

// What a dialog needs of the registration it is sent along.
struct registration_view {
    str user_agent;
    bool behind_nat = false;
    str connection;   // the control side's connection reference
    int transport = 0; // sip_transport_code (TRANSPORT_*)
    socket_address source;
};
// False when no server-side registration has that Call-ID.
bool registration_dialog_view(const str& call_id, registration_view& out);

// Appends to a bounded queue: past CALL_LEG_QUEUE_LIMIT the oldest goes,
// with "Security has %d pending packets" and the count before the drop.
void leg_queue_push(std::vector<sip_message>& queue, const sip_message& msg, int domain);
