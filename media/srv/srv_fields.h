// Reading the field records of one command value, and the port log line
// that the handlers share. Server side, under srv_run_mutex.
#pragma once
#include <set>
#include <utility>
#include <vector>
#include "core/str.h"

// The fields of one command value in their order; a field that occurs
// twice keeps both. Getters give the last occurrence.
class command_fields {
public:
    explicit command_fields(const str& value);
    bool has(int code) const;
    // The last value of the code; empty when missing.
    str get(int code) const;
    // Every value of the code, in order.
    std::vector<str> all(int code) const;
    // Every value of the code as a set of texts (byte order, no repeats).
    std::set<str> text_set(int code) const;
    // Exactly "true".
    bool exact_true(int code) const;
    // "true" in any letter case.
    bool any_case_true(int code) const;
    // to_int of the last value, or the fallback when the code is missing.
    int number(int code, int fallback) const;

private:
    std::vector<std::pair<int, str>> fields_;
};

// A port number given as plain decimal digits (no Call-ID): its value when
// it lies within 0..1023, else -1.
int plain_port_number(const str& text);

// "Port %d: "-style line of a port into the global log and, when the
// port's log_domain is above 0, into that domain's log.
void srv_port_log(int category, int level, int port, const str& text);
// Whether srv_port_log would write anything (global or domain level).
bool srv_port_log_enabled(int category, int level, int port);
