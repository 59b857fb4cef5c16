// The process-wide option values of the command line, which every layer
// reads, and the key-log socket the TLS layer writes to.
#include "runtime/startup_options.h"

#include "core/records.h"
#include "runtime/udp_socket.h"

str program_path;
bool run_as_daemon = true;
bool use_ipv4 = true;
bool use_ipv6 = true;
bool ipv4_enabled = true;
bool ipv6_enabled = true;
bool check_corrupt_database = true;
int profiling_threshold = 1000;
int64_t log_memory_threshold = 0;
int log_time_threshold = 0;
bool log_location = false;
str settings_file = str_from_cstr("pbx.xml");
str server_dir;
int64_t start_monotonic_time = 0;
// Never destroyed: the TLS layer may send on it while exit runs.
udp_socket& key_log_socket = *new udp_socket();

startup_main_options startup_main = { 0, 0, 0, -1, str(), str(), false, false, false };

void startup_options_reset()
{
    program_path = empty_str;
    run_as_daemon = true;
    use_ipv4 = true;
    use_ipv6 = true;
    ipv4_enabled = true;
    ipv6_enabled = true;
    check_corrupt_database = true;
    profiling_threshold = 1000;
    log_memory_threshold = 0;
    log_time_threshold = 0;
    log_location = false;
    settings_file = str_from_cstr("pbx.xml");
    server_dir = empty_str;
    start_monotonic_time = 0;

    startup_main.http_port = 0;
    startup_main.https_port = 0;
    startup_main.ldap_port = 0;
    startup_main.log_level = -1;
    startup_main.pidfile = empty_str;
    startup_main.key_log_destination = empty_str;
    startup_main.respawn = false;
    startup_main.show_dictionary = false;
    startup_main.core_dumps = false;
}

bool open_key_log(const str& raw_address, int port)
{
    static const str v4_any = str_from_bytes("\0\0\0\0", 4);
    int length = string_length(raw_address);
    if ((length != 4 && length != 16) || port <= 0 || port > 65535 || equals(raw_address, v4_any))
        return false;
    // The socket takes the destination's family: an IPv4 socket could not
    // reach an IPv6 analyser.
    static const str v6_any = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    if (!udp_open_socket(key_log_socket, 0, length == 16 ? v6_any : empty_str, false))
        return false;
    socket_address to;
    to.address = raw_address;
    to.port = port;
    udp_set_destination(key_log_socket, to);
    return true;
}
