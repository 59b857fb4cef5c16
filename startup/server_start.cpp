// The start-up tail that needs the threads, and the restart record's
// reading: both reach every subsystem (and the JSON reader), so they sit
// with start-up, above the runtime library's own files.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "config/settings.h"
#include "net/listen_ports.h"
#include "runtime/log.h"
#include "formats/json_value.h"
#include "integrations/hotel/pms_link.h"
#include "runtime/control_loop.h"
#include "startup/keep_alive.h"
#include "runtime/resource_usage.h"
#include "runtime/restart.h"
#include "startup/hook_slots.h"
#include "startup/startup.h"
#include "provisioning/dhcp_monitor.h"
#include "startup/startup_defaults.h"
#include "startup/startup_services.h"
#include "runtime/threads.h"
#include "runtime/trace_mutex.h"
#include "services/snmp_agent.h"

void restart_reason_read(str& reason, str& location)
{
    str path = str_from_cstr(reboot_file_name);
    str text = read_file(path, true);
    remove_file(path, true);
    location = str();
    if (string_is_empty(text)) {
        reason = str_from_cstr("unknown");
        return;
    }
    json_value record;
    json_parse(record, text);
    reason = json_get_string(record, str_from_cstr("reason"));
    static const str location_key = str_from_cstr("location");
    if (json_has_string(record, location_key))
        location = json_get_string(record, location_key);
}

bool startup_admin_password_file = false;

// What an operator needs once the ports are open: where each service
// listens (or that it could not), then one line that says the exchange is
// ready and where to go.
static void log_ready_summary()
{
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    for (const str& line : listen_summary_lines())
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    str line = str_from_cstr("Ready");
    str url = listen_ready_url();
    if (!string_is_empty(url)) {
        append_cstr(line, ": open ");
        append(line, url);
    } else {
        append_cstr(line, ", but no web port listens");
    }
    if (startup_admin_password_file) {
        char cwd[4096];
        str dir = getcwd(cwd, sizeof cwd) != nullptr ? str_from_cstr(cwd) : str();
        append_cstr(line, "; the administrator's password is in ");
        append(line, dir);
        if (!string_is_empty(dir))
            append_char(line, '/');
        append_cstr(line, "admin-password.txt (user ");
        append(line, ctrl_read_registry(SETTING_PW_USER));
        append_cstr(line, ")");
    }
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

void run_server()
{
    ntp_start();
    write_setting(SETTING_REBOOT_EVENT, empty_str, true);
    csta_init_session_table();
    start_threads();
    init_trunks();
    mutex_lock(ctrl_run_mutex, "run_server", 1);

    std::vector<str> addresses = get_system_ip_addresses();
    std::sort(addresses.begin(), addresses.end(),
              [](const str& a, const str& b) { return a < b; });
    addresses.erase(std::unique(addresses.begin(), addresses.end(),
                                [](const str& a, const str& b) { return equals(a, b); }),
                    addresses.end());

    str reason, location;
    restart_reason_read(reason, location);
    static const str subject = str_from_cstr("PBX Start");
    send_notification(-1, SETTING_EMAIL_RESTART_SYSTEM, subject, start_message(addresses, reason, location));
    post_replicate_domains();
    keep_alive_start();
    start_cpu_sampling();
    http_set_port();
    open_snmp_port();
    snmp_check_community();
    open_syslog_port();
    open_tftp_port();
    open_sip_udp_port();
    open_dhcp_monitor();
    open_dns_socket();
    start_housekeeping_timers();
    pms_on_connect();
    // Every folder is installed and the sources are open: an empty slot
    // would drop its calls unseen.
    report_empty_hook_slots();
    log_ready_summary();

    control_loop_state state;
    for (;;)
        run_server_pass(state, 10000);
}
