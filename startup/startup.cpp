// The command line of the daemon, detaching from the terminal and the
// respawn supervisor.
#include "startup/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/file_layer.h"
#include "core/records.h"
#include "runtime/log.h"
#include "runtime/udp_socket.h"

static void write_all(int fd, const char* p, int n)
{
    while (n > 0) {
        ssize_t done = write(fd, p, static_cast<size_t>(n));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return; // nobody left to tell
        }
        p += done;
        n -= static_cast<int>(done);
    }
}

static void write_stderr(const str& text)
{
    write_all(2, str_peek(text), string_length(text));
}

// --- usage and version --------------------------------------------------------

// --log-location, --show-dict and --ignore-corrupt are accepted but kept
// out of the list on purpose.
static const char* const usage_lines[] = {
    "usage: telsrvd",
    "--http-port <n>: set http port",
    "--https-port <n>: set https port",
    "--ldap-port <n>: set ldap port",
    "--admin-dir <dir>: Set directory for administrator web files",
    "--user-dir <dir>: Set directory for user web files",
    "--pnp-dir <dir>: Set directory for PnP files",
    "--js-dir <dir>: Set directory for JS files",
    "--email-dir <dir>: Set directory for email files",
    "--log: Set log level",
    "--config <f>: read configuration from file f",
    "--key-log-address <ip-adr:port>: Set IP address for logging TLS keys",
    "--log-memory: Set threshold for logging memory (in KB)",
    "--log-time: Set threshold for logging time (in ms)",
    "--pidfile <f>: Write PID to file f",
    "--dir <dir>: Set root directory",
    "--serverdir <dir>: Set server-instance directory",
    "--no-daemon: Do not detach from tty",
    "--profiling-threshold: Set the profiling threshold (0..100)",
    "--respawn: Automatically respawn process after exit",
    "--flash: Assume slow file system",
    "--core: Enable core dumps",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--version: report version",
};

void print_usage()
{
    str text;
    for (const char* line : usage_lines) {
        append_cstr(text, line);
        append(text, crlf_str);
    }
    write_stderr(text);
}

static void print_version()
{
    str text = str_from_cstr("Version: ");
    append_cstr(text, telsrvd_version);
    append_char(text, ' ');
    append_cstr(text, telsrvd_system_tag);
    append_cstr(text, "\nDate: ");
    append_cstr(text, telsrvd_build_date);
    append_char(text, '\n');
    write_stderr(text);
}

// --- the options --------------------------------------------------------------

static int number_of(const char* value) { return to_int(str_from_cstr(value)); }

static bool truth_of(const char* value)
{
    return equals_cstr(to_lower(str_from_cstr(value)), "true");
}

// Logging is not switched on yet, so this line is normally lost; the
// process simply stays where it was started.
static void change_directory(const char* dir)
{
    if (dir[0] == 0 || chdir(dir) == 0)
        return;
    if (log_enabled(LOG_GENERAL, 0)) {
        str line = str_from_cstr("Could not change directory to ");
        append_cstr(line, dir);
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
}

// An empty directory stays empty (the working directory) rather than
// becoming the root "/".
static void set_server_dir(const char* dir)
{
    server_dir = str_from_cstr(dir);
    if (!string_is_empty(server_dir) && string_char_at(server_dir, string_length(server_dir) - 1) != '/')
        append_char(server_dir, '/');
}

struct startup_option {
    const char* name;
    bool takes_value;
    bool ends_parse; // the process ends once the option is applied
    void (*apply)(const char* value); // value is null for options without one
};

static const startup_option startup_option_table[] = {
    { "--http-port", true, false, [](const char* v) { startup_main.http_port = number_of(v); } },
    { "--https-port", true, false, [](const char* v) { startup_main.https_port = number_of(v); } },
    { "--ldap-port", true, false, [](const char* v) { startup_main.ldap_port = number_of(v); } },
    { "--admin-dir", true, false, [](const char* v) { set_admin_dir(str_from_cstr(v)); } },
    { "--user-dir", true, false, [](const char* v) { set_user_dir(str_from_cstr(v)); } },
    { "--pnp-dir", true, false, [](const char* v) { set_pnp_dir(str_from_cstr(v)); } },
    { "--js-dir", true, false, [](const char* v) { set_js_dir(str_from_cstr(v)); } },
    { "--email-dir", true, false, [](const char* v) { set_email_dir(str_from_cstr(v)); } },
    { "--log", true, false, [](const char* v) { startup_main.log_level = number_of(v); } },
    { "--config", true, false, [](const char* v) { settings_file = str_from_cstr(v); } },
    { "--pidfile", true, false, [](const char* v) { startup_main.pidfile = str_from_cstr(v); } },
    { "--key-log-address", true, false,
      [](const char* v) { startup_main.key_log_destination = str_from_cstr(v); } },
    { "--log-memory", true, false,
      [](const char* v) { log_memory_threshold = static_cast<int64_t>(number_of(v)) * 1024; } },
    { "--log-time", true, false, [](const char* v) { log_time_threshold = number_of(v); } },
    { "--log-location", true, false, [](const char* v) { log_location = truth_of(v); } },
    { "--dir", true, false, change_directory },
    { "--serverdir", true, false, set_server_dir },
    { "--no-daemon", false, false, [](const char*) { run_as_daemon = false; } },
    { "--respawn", false, false, [](const char*) { startup_main.respawn = true; } },
    { "--flash", false, false, [](const char*) {} },
    { "--core", false, false, [](const char*) { startup_main.core_dumps = true; } },
    { "--ipv4", true, false, [](const char* v) { use_ipv4 = truth_of(v); } },
    { "--ipv6", true, false, [](const char* v) { use_ipv6 = truth_of(v); } },
    { "--profiling-threshold", true, false, [](const char* v) { profiling_threshold = number_of(v); } },
    { "--show-dict", false, false, [](const char*) { startup_main.show_dictionary = true; } },
    { "--ignore-corrupt", false, false, [](const char*) { check_corrupt_database = false; } },
    { "--version", false, true, [](const char*) { print_version(); } },
    { "--", false, false, [](const char*) {} },
};

static const startup_option* find_startup_option(const char* arg)
{
    for (const startup_option& option : startup_option_table) {
        if (strcmp(option.name, arg) == 0)
            return &option;
    }
    return nullptr;
}

static void report_parse_error(const char* arg)
{
    str line = str_from_cstr("Error parsing ");
    append_cstr(line, arg);
    append_char(line, '\n');
    write_stderr(line);
    print_usage();
}

startup_parse_result parse_command_line(int argc, char** argv)
{
    program_path = argc > 0 && argv[0] ? str_from_cstr(argv[0]) : empty_str;
    for (int i = 1; i < argc && argv[i]; i++) {
        const char* arg = argv[i];
        const startup_option* option = find_startup_option(arg);
        // An option whose value is missing counts as an unknown argument.
        if (option && option->takes_value && (i + 1 >= argc || !argv[i + 1]))
            option = nullptr;
        if (!option) {
            report_parse_error(arg);
            return STARTUP_PARSE_ERROR;
        }
        const char* value = option->takes_value ? argv[++i] : nullptr;
        option->apply(value);
        if (option->ends_parse)
            return STARTUP_PARSE_VERSION;
    }
    return STARTUP_PARSE_OK;
}

// --- detaching ----------------------------------------------------------------

void daemonize(const str& pidfile)
{
    str pidfile_name = pidfile;
    append(pidfile_name, nul_byte_str);

    close(0);
    close(1);
    close(2);
    // Files opened later would otherwise get the numbers 0 to 2, and any
    // stray write to standard error would land in a database file or a
    // socket. /dev/null takes them instead.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        for (int fd = 0; fd <= 2; fd++) {
            if (fd != null_fd)
                dup2(null_fd, fd);
        }
        if (null_fd > 2)
            close(null_fd);
    }

    pid_t child = fork();
    if (child < 0)
        exit(2);
    if (child > 0) {
        if (!string_is_empty(pidfile)) {
            // Not readable-writable by all, and never through a link that
            // someone planted where the pidfile goes.
            int fd = open(c_str(pidfile_name), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                char text[24];
                int n = snprintf(text, sizeof text, "%d", static_cast<int>(child));
                write_all(fd, text, n);
                close(fd);
            }
        }
        // No exit handlers: they belong to the child that goes on.
        _exit(0);
    }
}

// --- supervisor ---------------------------------------------------------------

void respawn_wait_sleep(unsigned seconds)
{
    while (seconds > 0)
        seconds = sleep(seconds);
}

void run_respawn_supervisor(int argc, char** argv, respawn_wait_function wait)
{
    if (argc < 1 || !argv[0])
        return; // nothing to execute; start-up goes on in this process

    // Every child runs in the foreground exactly once: it must neither
    // detach nor start a supervisor of its own.
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int i = 1; i < argc && argv[i]; i++) {
        if (strcmp(argv[i], "--respawn") != 0 && strcmp(argv[i], "--no-daemon") != 0)
            args.push_back(argv[i]);
    }
    static char no_daemon[] = "--no-daemon";
    args.push_back(no_daemon);
    args.push_back(nullptr);

    // A relative argument zero may name nothing once --dir has moved us.
    const char* program = argv[0];
    char exe[1024];
    if (program[0] != '/') {
        ssize_t n = readlink("/proc/self/exe", exe, 1023);
        if (n > 0 && n < 1023) { // a full buffer may hold a cut path
            exe[n] = 0;
            program = exe;
        }
    }

    for (;;) {
        pid_t child = fork();
        if (child < 0)
            exit(2);
        if (child == 0)
            break;
        int status = 0;
        while (waitpid(-1, &status, 0) < 0 && errno == EINTR) {
        }
        wait(5);
    }
    execv(program, args.data());
    // The program could not be executed: this child starts the server itself.
}

// --- preparing the process --------------------------------------------------

void ignore_signals()
{
    // A closed terminal, a peer that went away or a file that grew too
    // large must not end the server.
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// Raises the limit to value, soft and hard; a limit already above it (say,
// unlimited data) is kept, since lowering it would only make big
// allocations fail. A limit we may not raise stays as it is.
static void set_limit(int resource, rlim_t value)
{
    rlimit limit;
    // RLIM_INFINITY is the largest value, so unlimited counts as above.
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur >= value && limit.rlim_max >= value)
        return;
    rlimit wanted = { value, value };
    setrlimit(resource, &wanted);
}

void enable_core_dumps() { set_limit(RLIMIT_CORE, RLIM_INFINITY); }

void set_resource_limits()
{
    set_limit(RLIMIT_STACK, 67108864);
    set_limit(RLIMIT_DATA, 8589934592ull);
    set_limit(RLIMIT_NOFILE, 16384);
}

bool probe_ipv6()
{
    static const str v6_any = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    udp_socket probe;
    bool open = udp_open_socket(probe, 0, v6_any, false);
    udp_close(probe);
    return open;
}
