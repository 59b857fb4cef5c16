// The call record as a database document: the JSON record's content
// without "version" and "system", with the local address "ip" of the
// database connection, times as datetimes, counters as int32 and every
// array ordered by time (row order for equal times). Sent as one "insert"
// command by the client of mongodb_client.h; nothing is read back but the
// outcome the client logs. Control side, under ctrl_run_mutex.
//
// Database names may not hold '.', '/', '\', '"', '$' or blanks, and a
// dotted domain name put in for {domain} would make every insert fail:
// those bytes become '_' in the database part.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

// A "mongodb" target's address (after the scheme) taken apart:
// "address/database/collection" with {domain} put in; defaults
// "localhost", "pbx", "cdr"; port 27017 when none or 0; "localhost"
// becomes "127.0.0.1".
void mongodb_cdr_target(int domain, const str& address, str& host, int& port, str& database,
                        str& collection);
// mongodb_cdr_target, then mongodb_insert_cdr.
void send_mongodb_cdr(int domain, int cdr_row, const str& address);
// Connects (when needed) and queues the insert of the record.
void mongodb_insert_cdr(int domain, int cdr_row, const str& host, int port, const str& database,
                        const str& collection);
// The insert command's elements ("insert", "documents") for the record,
// with ip as the connection's local address.
str mongodb_cdr_command(int domain, int cdr_row, const str& collection, const str& ip);
// The elements of the DTMF array: "0", "1", ... each {"date": datetime,
// "dtmf": string}; empty for an empty log.
str dtmf_log_bson(const str& dtmf_log);
// The element lists, in key order (insertion order for equal keys), each
// as an embedded document named "0", "1", ...
str concat_elements(const std::multimap<uint64_t, str>& elements);
