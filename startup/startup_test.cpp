#include "startup/startup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/file_layer.h"
#include "core/test_util.h"
#include "tests/daemon_util.h"

namespace {

// Runs fn with standard error sent to a temporary file and returns what it wrote.
template <class F>
std::string capture_stderr(F fn)
{
    fflush(stderr);
    FILE* tmp = tmpfile();
    if (!tmp)
        return "(no temporary file)";
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
        text.append(buf, n);
    fclose(tmp);
    return text;
}

std::string yes_no(bool b) { return b ? "true" : "false"; }

// Every value the command line can change, as text.
std::map<std::string, std::string> option_snapshot()
{
    return {
        { "program_path", to_std(program_path) },
        { "run_as_daemon", yes_no(run_as_daemon) },
        { "use_ipv4", yes_no(use_ipv4) },
        { "use_ipv6", yes_no(use_ipv6) },
        { "check_corrupt_database", yes_no(check_corrupt_database) },
        { "profiling_threshold", std::to_string(profiling_threshold) },
        { "log_memory_threshold", std::to_string(log_memory_threshold) },
        { "log_time_threshold", std::to_string(log_time_threshold) },
        { "log_location", yes_no(log_location) },
        { "settings_file", to_std(settings_file) },
        { "server_dir", to_std(server_dir) },
        { "http_port", std::to_string(startup_main.http_port) },
        { "https_port", std::to_string(startup_main.https_port) },
        { "ldap_port", std::to_string(startup_main.ldap_port) },
        { "log_level", std::to_string(startup_main.log_level) },
        { "pidfile", to_std(startup_main.pidfile) },
        { "key_log_destination", to_std(startup_main.key_log_destination) },
        { "respawn", yes_no(startup_main.respawn) },
        { "show_dictionary", yes_no(startup_main.show_dictionary) },
        { "core_dumps", yes_no(startup_main.core_dumps) },
        { "admin_dir", to_std(admin_dir) },
        { "user_dir", to_std(user_dir) },
        { "pnp_dir", to_std(pnp_dir) },
        { "js_dir", to_std(js_dir) },
        { "email_dir", to_std(email_dir) },
    };
}

startup_parse_result parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/sbin/telsrvd");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data());
}

std::string usage_text()
{
    return capture_stderr([] { print_usage(); });
}

std::string version_text()
{
    return std::string("Version: ") + telsrvd_version + " " + telsrvd_system_tag + "\nDate: " +
           telsrvd_build_date + "\n";
}

void reset_all()
{
    startup_options_reset();
    set_admin_dir(empty_str);
    set_user_dir(empty_str);
    set_pnp_dir(empty_str);
    set_js_dir(empty_str);
    set_email_dir(empty_str);
}

} // namespace

TEST(StartupOptions, DefaultsBeforeAnyParse)
{
    EXPECT_TRUE(run_as_daemon);
    EXPECT_TRUE(use_ipv4);
    EXPECT_TRUE(use_ipv6);
    EXPECT_TRUE(check_corrupt_database);
    EXPECT_EQ(profiling_threshold, 1000);
    EXPECT_EQ(log_memory_threshold, 0);
    EXPECT_EQ(log_time_threshold, 0);
    EXPECT_FALSE(log_location);
    EXPECT_EQ(to_std(settings_file), "pbx.xml");
    EXPECT_EQ(to_std(server_dir), "");
    EXPECT_EQ(startup_main.log_level, -1);
    EXPECT_EQ(to_std(startup_main.pidfile), "");
}

TEST(CommandLine, ParsesOptionsIntoValues)
{
    enum { OK = STARTUP_PARSE_OK, VERSION = STARTUP_PARSE_VERSION, ERROR = STARTUP_PARSE_ERROR };
    struct change {
        const char* name;
        const char* value;
    };
    static const struct {
        std::vector<std::string> args;
        int result;
        std::vector<change> changes; // values that differ from the defaults
        const char* bad_arg;         // the argument reported, for ERROR rows
    } rows[] = {
        { {}, OK, {}, nullptr },
        { { "--http-port", "8080", "--https-port", "8443", "--ldap-port", "389" }, OK,
          { { "http_port", "8080" }, { "https_port", "8443" }, { "ldap_port", "389" } }, nullptr },
        { { "--http-port", "0" }, OK, {}, nullptr },
        // Numbers: blanks skipped, a sign, digits up to the first other byte.
        { { "--http-port", " 81x", "--ldap-port", "abc", "--log-time", "-5" }, OK,
          { { "http_port", "81" }, { "log_time_threshold", "-5" } }, nullptr },
        { { "--log", "7" }, OK, { { "log_level", "7" } }, nullptr },
        { { "--log-memory", "5", "--log-time", "250" }, OK,
          { { "log_memory_threshold", "5120" }, { "log_time_threshold", "250" } }, nullptr },
        // Kilobytes beyond 32 bits of bytes must not wrap.
        { { "--log-memory", "4194304" }, OK, { { "log_memory_threshold", "4294967296" } }, nullptr },
        { { "--ipv6", "TRUE", "--ipv4", "True" }, OK, {}, nullptr },
        { { "--ipv6", "yes", "--ipv4", "1" }, OK, { { "use_ipv6", "false" }, { "use_ipv4", "false" } },
          nullptr },
        { { "--ipv6", "false" }, OK, { { "use_ipv6", "false" } }, nullptr },
        { { "--log-location", "tRuE" }, OK, { { "log_location", "true" } }, nullptr },
        { { "--log-location", "true " }, OK, {}, nullptr },
        { { "--config", "other.xml", "--pidfile", "/run/t.pid", "--key-log-address", "127.0.0.1:9" },
          OK,
          { { "settings_file", "other.xml" }, { "pidfile", "/run/t.pid" },
            { "key_log_destination", "127.0.0.1:9" } },
          nullptr },
        { { "--serverdir", "srv", "--no-daemon" }, OK,
          { { "server_dir", "srv/" }, { "run_as_daemon", "false" } }, nullptr },
        { { "--serverdir", "/var/srv/" }, OK, { { "server_dir", "/var/srv/" } }, nullptr },
        { { "--serverdir", "" }, OK, {}, nullptr },
        { { "--admin-dir", "a/", "--user-dir", "u/", "--pnp-dir", "p/", "--js-dir", "j/",
            "--email-dir", "e/" },
          OK,
          { { "admin_dir", "a/" }, { "user_dir", "u/" }, { "pnp_dir", "p/" }, { "js_dir", "j/" },
            { "email_dir", "e/" } },
          nullptr },
        { { "--respawn", "--flash", "--core", "--show-dict", "--ignore-corrupt", "--", "--no-daemon" },
          OK,
          { { "respawn", "true" }, { "core_dumps", "true" }, { "show_dictionary", "true" },
            { "check_corrupt_database", "false" }, { "run_as_daemon", "false" } },
          nullptr },
        { { "--profiling-threshold", "50" }, OK, { { "profiling_threshold", "50" } }, nullptr },
        // A value is taken even when it looks like an option.
        { { "--config", "--no-daemon" }, OK, { { "settings_file", "--no-daemon" } }, nullptr },
        // The last of a repeated option wins.
        { { "--http-port", "1", "--http-port", "2" }, OK, { { "http_port", "2" } }, nullptr },

        { { "--bogus" }, ERROR, {}, "--bogus" },
        { { "--http-port" }, ERROR, {}, "--http-port" },
        { { "--no-daemon", "--ipv6" }, ERROR, { { "run_as_daemon", "false" } }, "--ipv6" },
        // The parse stops at the first bad argument.
        { { "--http-port", "80", "--NO-DAEMON", "--ldap-port", "389" }, ERROR,
          { { "http_port", "80" } }, "--NO-DAEMON" },
        { { "-" }, ERROR, {}, "-" },
        { { "" }, ERROR, {}, "" },
        { { "--http-port=80" }, ERROR, {}, "--http-port=80" },

        // --version anywhere: what came before it counts, what follows is not read.
        { { "--version" }, VERSION, {}, nullptr },
        { { "--http-port", "80", "--version", "--bogus", "--ldap-port", "389" }, VERSION,
          { { "http_port", "80" } }, nullptr },
    };
    for (const auto& r : rows) {
        std::string trace;
        for (const std::string& a : r.args)
            trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        reset_all();
        std::map<std::string, std::string> want = option_snapshot();
        want["program_path"] = "/usr/sbin/telsrvd";
        for (const change& c : r.changes)
            want[c.name] = c.value;

        startup_parse_result result = STARTUP_PARSE_OK;
        std::string err = capture_stderr([&] { result = parse(r.args); });

        EXPECT_EQ(result, r.result);
        EXPECT_EQ(option_snapshot(), want);
        if (r.result == ERROR)
            EXPECT_EQ(err, std::string("Error parsing ") + r.bad_arg + "\n" + usage_text());
        else if (r.result == VERSION)
            EXPECT_EQ(err, version_text());
        else
            EXPECT_EQ(err, "");
    }
    reset_all();
}

TEST(CommandLine, UsageTextListsOptionsWithCrLf)
{
    std::string text = usage_text();
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");

    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find("\r\n", from);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    ASSERT_EQ(lines.size(), 25u);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(lines.front(), "usage: telsrvd");
    EXPECT_EQ(lines.back(), "--version: report version");

    // Each listed option starts exactly one line, in this order.
    static const char* const listed[] = {
        "--http-port <n>:", "--https-port <n>:", "--ldap-port <n>:", "--admin-dir <dir>:",
        "--user-dir <dir>:", "--pnp-dir <dir>:", "--js-dir <dir>:", "--email-dir <dir>:",
        "--log:", "--config <f>:", "--key-log-address <ip-adr:port>:", "--log-memory:",
        "--log-time:", "--pidfile <f>:", "--dir <dir>:", "--serverdir <dir>:", "--no-daemon:",
        "--profiling-threshold:", "--respawn:", "--flash:", "--core:", "--ipv4 <true|false>:",
        "--ipv6 <true|false>:", "--version:",
    };
    for (size_t i = 0; i < sizeof listed / sizeof listed[0]; i++) {
        SCOPED_TRACE(listed[i]);
        EXPECT_EQ(lines[i + 1].rfind(listed[i], 0), 0u);
    }
    for (const char* hidden : { "--log-location", "--show-dict", "--ignore-corrupt" })
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

TEST(CommandLine, DirChangesWorkingDirectoryAtOnce)
{
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    char made[] = "cmdline_dir_XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    std::string target = std::string(here) + "/" + made;

    static const struct {
        const char* dir; // "*" stands for the directory made above
        startup_parse_result result;
        bool moves;
    } rows[] = {
        { "*", STARTUP_PARSE_OK, true },
        { "", STARTUP_PARSE_OK, false },
        { "/nonexistent/telsrvd-test", STARTUP_PARSE_OK, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dir);
        reset_all();
        std::string dir = r.dir[0] == '*' ? std::string(made) : std::string(r.dir);
        startup_parse_result result = STARTUP_PARSE_OK;
        // A failure must not stop the parse: the option after it still counts.
        capture_stderr([&] { result = parse({ "--dir", dir, "--no-daemon" }); });
        char now[PATH_MAX];
        ASSERT_NE(getcwd(now, sizeof now), nullptr);
        EXPECT_EQ(result, r.result);
        EXPECT_FALSE(run_as_daemon);
        EXPECT_EQ(std::string(now), r.moves ? target : std::string(here));
        ASSERT_EQ(chdir(here), 0);
    }
    // The change happens during the parse, so it stands even when a later
    // argument is bad.
    startup_parse_result result = STARTUP_PARSE_OK;
    capture_stderr([&] { result = parse({ "--dir", made, "--bogus" }); });
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(result, STARTUP_PARSE_ERROR);
    EXPECT_EQ(std::string(now), target);
    ASSERT_EQ(chdir(here), 0);
    rmdir(made);
    reset_all();
}

// --- processes ----------------------------------------------------------------

namespace {

// Kills and reaps what a test started, whatever the test's outcome.
struct process_group_guard {
    pid_t group = 0;
    std::vector<pid_t> pids;
    ~process_group_guard()
    {
        if (group > 0)
            kill(-group, SIGKILL);
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
        }
    }
};

// The file's text, or "(missing)" when it cannot be opened.
std::string read_or_missing(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "(missing)";
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

int report_fd = -1;
int waits_left = 0;

// Stands in for the 5-second pause: reports each call and ends the
// supervisor after the last one it was allowed.
void report_wait(unsigned seconds)
{
    char c = seconds == 5 ? 'W' : '?';
    if (write(report_fd, &c, 1) != 1)
        _exit(3);
    if (--waits_left == 0)
        _exit(0);
}

} // namespace

TEST(Daemonize, ParentWritesChildPidAndEnds)
{
    // Orphans are handed to us, so the detached child can be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    static const struct {
        const char* pidfile; // null: none given
        const char* before;  // content before the start, null for no file
        bool written;
    } rows[] = {
        { "daemon_a.pid", nullptr, true },
        { "daemon_b.pid", "123456789012345", true },
        { "missing-dir/daemon.pid", nullptr, false },
        { nullptr, nullptr, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pidfile ? r.pidfile : "(none)");
        std::string path = r.pidfile ? absolute(r.pidfile) : "";
        if (r.pidfile)
            unlink(path.c_str());
        if (r.before) {
            FILE* f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs(r.before, f);
            fclose(f);
        }
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        process_group_guard guard;
        fflush(nullptr);
        pid_t helper = fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            close(pipe_fds[0]);
            umask(0);
            daemonize(str_from_cstr(path.c_str()));
            // The detached child: report its pid and where 0..2 lead now.
            std::string report = std::to_string(getpid());
            for (int fd = 0; fd <= 2; fd++) {
                char link[PATH_MAX] = {};
                std::string name = "/proc/self/fd/" + std::to_string(fd);
                ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
                report += " " + (n > 0 ? std::string(link, static_cast<size_t>(n)) : "closed");
            }
            if (write(pipe_fds[1], report.data(), report.size()) < 0)
                _exit(3);
            _exit(0);
        }
        guard.pids.push_back(helper);
        close(pipe_fds[1]);

        int status = 0;
        ASSERT_TRUE(wait_for_exit(helper, status, 10000));
        guard.pids.clear();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        std::string report;
        EXPECT_TRUE(read_to_end(pipe_fds[0], report, 10000));
        close(pipe_fds[0]);
        pid_t child = atoi(report.c_str());
        ASSERT_GT(child, 0) << report;
        guard.pids.push_back(child);
        ASSERT_NE(report.find(' '), std::string::npos);
        EXPECT_EQ(report.substr(report.find(' ')), " /dev/null /dev/null /dev/null");
        ASSERT_TRUE(wait_for_exit(child, status, 10000));
        guard.pids.clear();

        if (r.written) {
            EXPECT_EQ(read_or_missing(path), std::to_string(child));
            // A file made by the daemon is writable by its owner only; an old
            // one keeps its mode.
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            if (!r.before) {
                EXPECT_EQ(st.st_mode & 0777, 0644u);
            }
            unlink(path.c_str());
        } else if (r.pidfile) {
            EXPECT_EQ(read_or_missing(path), "(missing)");
        }
    }
}

TEST(RespawnSupervisor, RestartsWithForegroundArguments)
{
    std::string log = absolute("respawn.log");
    std::string script = absolute("respawn_probe.sh");
    unlink(log.c_str());
    {
        FILE* f = fopen(script.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%%s]' \"$a\"; done >> '%s'\n"
                   "echo >> '%s'\n",
                log.c_str(), log.c_str());
        fclose(f);
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    process_group_guard guard;
    fflush(nullptr);
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        setpgid(0, 0);
        close(pipe_fds[0]);
        report_fd = pipe_fds[1];
        waits_left = 3;
        std::vector<std::string> args = { script, "--respawn", "--config", "a.xml", "--no-daemon",
                                          "--no-daemon", "--", "--respawn" };
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        run_respawn_supervisor(static_cast<int>(args.size()), argv.data(), report_wait);
        _exit(4); // the script could not be executed
    }
    setpgid(helper, helper);
    guard.group = helper;
    guard.pids.push_back(helper);
    close(pipe_fds[1]);

    std::string waits;
    EXPECT_TRUE(read_to_end(pipe_fds[0], waits, 20000));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(helper, status, 10000));
    guard.pids.clear();
    guard.group = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(waits, "WWW");

    // Three starts, each in the foreground once, in the original order.
    std::string line = "[" + script + "][--config][a.xml][--][--no-daemon]\n";
    EXPECT_EQ(read_or_missing(log), line + line + line);
}

TEST(RespawnSupervisor, ChildGoesOnWhenProgramCannotRun)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    process_group_guard guard;
    fflush(nullptr);
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        setpgid(0, 0);
        close(pipe_fds[0]);
        report_fd = pipe_fds[1];
        waits_left = 1;
        char program[] = "/nonexistent/telsrvd";
        char respawn[] = "--respawn";
        char* argv[] = { program, respawn, nullptr };
        run_respawn_supervisor(2, argv, report_wait);
        // Only the child gets here; the supervisor ends in report_wait.
        if (write(report_fd, "R", 1) != 1)
            _exit(3);
        _exit(0);
    }
    setpgid(helper, helper);
    guard.group = helper;
    guard.pids.push_back(helper);
    close(pipe_fds[1]);

    std::string events;
    EXPECT_TRUE(read_to_end(pipe_fds[0], events, 20000));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(helper, status, 10000));
    guard.pids.clear();
    guard.group = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(events, "RW");
}
