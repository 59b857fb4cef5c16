// What the command handlers share beyond the schema's decoder: repeated
// fields as sets, plain port numbers, the port log line. Server side, under
// srv_run_mutex.
#pragma once
#include <set>
#include "core/str.h"

struct wire_fields;

// Every value of a repeated field as a set of texts (byte order, no
// repeats).
std::set<str> wire_text_set(const wire_fields& f, int code);

// A port number given as plain decimal digits (no Call-ID): its value when
// it lies within 0..1023, else -1.
int plain_port_number(const str& text);

// "Port %d: "-style line of a port into the global log and, when the
// port's log_domain is above 0, into that domain's log.
void srv_port_log(int category, int level, int port, const str& text);
// Whether srv_port_log would write anything (global or domain level).
bool srv_port_log_enabled(int category, int level, int port);
