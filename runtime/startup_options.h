// The values of the command line, written only while it is parsed (and by
// tests through startup_options_reset); every layer may read them.
#pragma once
#include <cstdint>
#include "core/str.h"

struct udp_socket;

// --- startup_options: written only while the command line is parsed -------

extern str program_path;            // argument zero, unchanged
extern bool run_as_daemon;          // false with --no-daemon
extern bool use_ipv4;               // --ipv4
extern bool use_ipv6;               // --ipv6
extern bool ipv4_enabled;           // copy of use_ipv4 made during start-up
extern bool ipv6_enabled;           // copy of use_ipv6; cleared when IPv6 cannot be opened
extern bool check_corrupt_database; // false with --ignore-corrupt
extern int profiling_threshold;     // media load in percent; above 100 means never
extern int64_t log_memory_threshold; // bytes, 0 = off
extern int log_time_threshold;      // milliseconds, 0 = off
extern bool log_location;
extern str settings_file;           // "pbx.xml" unless --config
extern str server_dir;              // ends in "/" when not empty
extern int64_t start_monotonic_time; // ns, stored once start-up is done
// Where the TLS layer sends each connection's key record; open only with
// --key-log-address.
extern udp_socket& key_log_socket;

// Values of the command line that only the entry point acts on.
struct startup_main_options {
    int http_port;             // 0 = not given
    int https_port;            // 0 = not given
    int ldap_port;             // 0 = not given
    int log_level;             // for every category; -1 = not given
    str pidfile;               // empty = none
    str key_log_destination;   // "address:port"; empty = none
    bool respawn;
    bool show_dictionary;
    bool core_dumps;
};
extern startup_main_options startup_main;

// Puts every option value above back to its default (the file layer's
// directories and the working directory are left alone).
void startup_options_reset();

// Opens key_log_socket towards a raw address (4 or 16 bytes) and port.
// false, with nothing opened, for an unparsed address, port 0 or 0.0.0.0.
bool open_key_log(const str& raw_address, int port);
