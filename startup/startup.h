// Process start-up: the command line, read into process-wide option values,
// and the two ways the process leaves its caller (detaching, supervising).
#pragma once
#include <cstdint>
#include "core/str.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"


enum startup_parse_result {
    STARTUP_PARSE_OK,      // go on with start-up
    STARTUP_PARSE_VERSION, // --version was written: end with 0
    STARTUP_PARSE_ERROR,   // an unknown argument or a missing value was reported: end with 1
};

// Reads the arguments after argument zero into the option values, left to
// right. Directory options take effect at once; on an error the options
// before the bad argument keep their effect. Writes the version lines, or
// "Error parsing <arg>" and the usage text, to standard error.
startup_parse_result parse_command_line(int argc, char** argv);

// Writes the usage text to standard error in one piece.
void print_usage();
// Set by the start when the administrator's password waits in
// "admin-password.txt": the ready line then names the file.
extern bool startup_admin_password_file;

// Detaches from the terminal: standard input, output and error go to
// /dev/null, the process forks, and the parent writes the child's pid to
// pidfile (when not empty and it can be opened; mode 0644, never through a
// symbolic link) and ends with _exit(0).
// Returns only in the child; exits with 2 when fork fails.
void daemonize(const str& pidfile);

// Waits the given number of seconds between a server's end and its restart.
typedef void (*respawn_wait_function)(unsigned seconds);
void respawn_wait_sleep(unsigned seconds);

// Becomes a supervisor that starts the program again, with the same
// arguments and "--no-daemon", each time it ends, waiting 5 seconds in
// between. Never returns in the supervisor (exits with 2 when fork fails);
// returns in a child only when executing the program failed.
void run_respawn_supervisor(int argc, char** argv,
                            respawn_wait_function wait = respawn_wait_sleep);

// --- preparing the process --------------------------------------------------

// Hang-up, broken pipe and file-size signals are ignored.
void ignore_signals();
// Unlimited core files, soft and hard.
void enable_core_dumps();
// Stack 64 MiB, data 8 GiB, 16384 open files, soft and hard; failures ignored.
void set_resource_limits();
// Whether a UDP socket opens on the IPv6 wildcard address.
bool probe_ipv6();
