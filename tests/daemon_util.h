// Helpers for the tests that run the built daemon: start it with its
// standard error on a pipe, read what it writes, wait for it and reap it.
//
// The daemon comes from $TELSRVD_BINARY, the checkout from $TELSRVD_SOURCE.
// The settings written leave every port empty, so no test binds a
// well-known port of the host; a test that needs a listener sets a
// free_loopback_port in its own pbx.xml. Each daemon also gets a locked
// block of media ports (ensure_private_media_ports).
#pragma once
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"

// Tests run as root on a shared machine: the daemons they start (and what
// those run) inherit this and only log a requested reboot. ctest sets it
// as well; this covers a test program started by hand.
inline const bool daemon_util_no_reboot = setenv("TELSRVD_NO_REBOOT", "1", 1) == 0;

inline std::string binary_path()
{
    const char* path = getenv("TELSRVD_BINARY");
    return path ? path : "";
}

inline std::string real_binary_path()
{
    char buf[PATH_MAX];
    return realpath(binary_path().c_str(), buf) ? buf : "";
}

struct spawned {
    pid_t pid = -1;
    int err_fd = -1; // read end of the daemon's standard error
    int out_fd = -1; // read end of its standard output (spawn_daemon_capturing)
};

// The checkout the tests read fixtures and scenarios from
// ($TELSRVD_SOURCE, else the current folder).
inline std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr ? s : ".";
}

// True when the command is on PATH (tests skip without their peer).
inline bool have(const char* tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Sets <name>value</name> in the text of a settings file: the element that
// is there, empty or not, is replaced, else it is added at the end.
inline void set_setting(std::string& settings, const std::string& name, const std::string& value)
{
    std::string full = "<" + name + ">" + value + "</" + name + ">";
    size_t open = settings.find("<" + name + ">");
    size_t close = open == std::string::npos ? open : settings.find("</" + name + ">", open);
    if (close != std::string::npos)
        settings.replace(open, close + name.size() + 3 - open, full);
    else
        settings.insert(settings.find("</pbx-config>"), full + "\n");
}

// Settings that keep a test daemon off every well-known port: no
// listeners, no UDP services, no DHCP monitor. Tests that want a port set
// it in their own settings file or on the command line.
inline const char* quiet_settings()
{
    return "<pbx-config>\n"
           "<ip_http_port></ip_http_port>\n<ip_https_port></ip_https_port>\n"
           "<ip_ldap_port></ip_ldap_port>\n<ip_ldaps_port></ip_ldaps_port>\n"
           "<ip_sip_tcp_port></ip_sip_tcp_port>\n<ip_sip_tls_port></ip_sip_tls_port>\n"
           "<ip_ftp_port></ip_ftp_port>\n<ip_sip_udp_port></ip_sip_udp_port>\n"
           "<ip_snmp_port></ip_snmp_port>\n<ip_tftp_port></ip_tftp_port>\n"
           "<ip_syslog_port></ip_syslog_port>\n<ip_dhcp_monitor>0</ip_dhcp_monitor>\n"
           "</pbx-config>\n";
}

// Media ports of the daemon's own: a block below the kernel's range, locked
// for this test program's life. Daemons of tests running side by side all
// began at the default 49152, so a call port could take over a port that
// another test's phone was still sending to, and relay its packets.
constexpr int DAEMON_MEDIA_PORTS = 256; // 64 blocks, the most free_loopback_ports locks at once

// True when the settings file names a block (had one, or got one now): on
// a loaded machine no 256 free ports in a row may be found at that moment.
inline bool ensure_private_media_ports(const std::string& path)
{
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        fclose(f);
    }
    size_t end = text.find("</pbx-config>");
    if (end == std::string::npos || text.find("<port_begin>") != std::string::npos)
        return end != std::string::npos;
    int low = free_loopback_ports(DAEMON_MEDIA_PORTS);
    if (low == 0)
        return false;
    text.insert(end, "<port_begin>" + std::to_string(low) + "</port_begin>\n<port_end>" +
                         std::to_string(low + DAEMON_MEDIA_PORTS - 1) + "</port_end>\n");
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool whole = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && whole;
}

// Puts the quiet settings where the daemon will read its settings file
// (the --config name, in the --dir directory when that exists), unless a
// file is there already.
inline void ensure_quiet_settings(const std::vector<std::string>& args)
{
    std::string dir = ".", config = "pbx.xml";
    for (size_t i = 0; i + 1 < args.size(); i++) {
        if (args[i] == "--dir")
            dir = args[i + 1];
        else if (args[i] == "--config")
            config = args[i + 1];
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        dir = ".";
    else
        closedir(d);
    std::string path = !config.empty() && config[0] == '/' ? config : dir + "/" + config;
    if (access(path.c_str(), F_OK) != 0) {
        if (FILE* f = fopen(path.c_str(), "w")) {
            fputs(quiet_settings(), f);
            fclose(f);
        }
    }
    ensure_private_media_ports(path);
}

// Starts the binary with argument zero argv0 (the binary's path when
// empty) and the given arguments; standard input and output are /dev/null,
// or with capture_output standard output goes to a pipe (out_fd). Without
// settings_as_is a missing settings file gets the quiet settings first.
inline spawned spawn_daemon(const std::vector<std::string>& args, const std::string& argv0 = "",
                            bool capture_output = false, bool settings_as_is = false)
{
    spawned s;
    if (!settings_as_is)
        ensure_quiet_settings(args);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return s;
    int out[2] = { -1, -1 };
    if (capture_output && pipe2(out, O_CLOEXEC) != 0) {
        close(err[0]);
        close(err[1]);
        return s;
    }
    std::string program = binary_path();
    std::vector<std::string> all = { argv0.empty() ? program : argv0 };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(capture_output ? out[1] : null_fd, 1);
        dup2(err[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(err[1]);
    if (capture_output)
        close(out[1]);
    if (pid < 0) {
        close(err[0]);
        if (capture_output)
            close(out[0]);
        return s;
    }
    s.pid = pid;
    s.err_fd = err[0];
    s.out_fd = capture_output ? out[0] : -1;
    return s;
}

// spawn_daemon with standard output on a pipe. spawn_shell_capturing does
// the same for a peer: output on a pipe, which nothing done to the folder
// can lose.
inline spawned spawn_daemon_capturing(const std::vector<std::string>& args)
{
    return spawn_daemon(args, "", true);
}

// Runs a shell command in a child of its own with standard output and
// error on a pipe (out_fd; err_fd stays -1). Lines on a pipe cannot be lost
// with a file that something else truncates or removes.
inline spawned spawn_shell_capturing(const std::string& cmd)
{
    spawned s;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return s;
    std::string full = "exec " + cmd;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return s;
    }
    s.pid = pid;
    s.out_fd = out[0];
    return s;
}

// How a child ended, for failure messages.
inline std::string exit_text(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Holds an exclusive lock on "<path>.lock" while it lives. A test that
// removes and refills a folder of a fixed name takes it first, so a second
// run of the same test in the same build tree waits instead of wiping the
// folder under the first one's daemon and peers.
struct folder_lock {
    int fd = -1;
    std::string held;
    // Taking the lock it holds again is a no-op; another path lets the old
    // one go first.
    bool lock(const std::string& path)
    {
        if (fd >= 0 && held == path)
            return true;
        release();
        fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) {
                release();
                return false;
            }
        held = path;
        return true;
    }
    void release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        held.clear();
    }
    ~folder_lock() { release(); }
};

// How long a test waits for a daemon to start before it fails: long, since
// it only bounds a start that never comes, and an AddressSanitizer build on
// a machine loaded far past its cores can take tens of seconds.
constexpr int DAEMON_START_MS = 120000;

// The threads of a running daemon: the main thread; the media, SIP, SIP
// timer, control task, logging and audio-file threads; the one that takes
// the stop signals.
constexpr int DAEMON_THREADS = 8;

// Reads from fd until the text holds want count times, every writer closed
// it (want empty) or the time ran out. False on time-out.
inline bool read_until(int fd, std::string& text, const std::string& want, int count, int timeout_ms)
{
    auto seen = [&] {
        if (want.empty())
            return false;
        int found = 0;
        for (size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1))
            found++;
        return found >= count;
    };
    while (!seen()) {
        pollfd p = { fd, POLLIN, 0 };
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return want.empty();
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

inline bool read_to_end(int fd, std::string& text, int timeout_ms)
{
    return read_until(fd, text, "", 0, timeout_ms);
}

// How many times the text holds what (overlapping ones counted).
inline int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Polls ok every every_ms until it holds; false when timeout_ms of pauses
// pass first. A check that asks the daemon (a request, a tool run) polls
// less often.
inline bool wait_until_true(const std::function<bool()>& ok, int timeout_ms, int every_ms = 20)
{
    for (int waited = 0;; waited += every_ms) {
        if (ok())
            return true;
        if (waited >= timeout_ms)
            return false;
        poll(nullptr, 0, every_ms);
    }
}

// The first interpreter ("python3", then /usr/bin/python3) that imports
// the module, or "" (the test skips).
inline std::string python_with(const std::string& module)
{
    for (const char* python : { "python3", "/usr/bin/python3" })
        if (run_ok(std::string(python) + " -c 'import " + module + "' 2>/dev/null"))
            return python;
    return "";
}

// The MD5 of the text as 32 hex digits (md5sum reads it from a file, so
// no byte of it meets the shell).
inline std::string md5_of(const std::string& text)
{
    char path[] = "/tmp/md5_of_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string out = written ? run(std::string("md5sum ") + path) : "";
    unlink(path);
    return out.substr(0, 32);
}

// Waits for pid with short polls; false when it still runs at the end.
inline bool wait_for_exit(pid_t pid, int& status, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        poll(nullptr, 0, 10);
    }
    return false;
}

inline bool exited_with(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Kills and reaps whatever a test started and did not reap itself.
struct process_guard {
    std::vector<pid_t> pids;
    std::vector<int> fds;
    void reaped(pid_t pid)
    {
        for (pid_t& p : pids) {
            if (p == pid)
                p = -1;
        }
    }
    ~process_guard()
    {
        for (pid_t pid : pids) {
            if (pid <= 0)
                continue;
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
        }
        for (int fd : fds)
            close(fd);
    }
};

// A child's exit code once it ended, reaped; -1 when it was killed or did
// not end within timeout_ms.
inline int exit_code_within(pid_t pid, int timeout_ms, process_guard& guard)
{
    int status = 0;
    if (!wait_for_exit(pid, status, timeout_ms))
        return -1;
    guard.reaped(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the text shows up in the log, read from the daemon's log_fd into
// log, within about timeout_ms.
inline bool log_shows(int log_fd, std::string& log, const std::string& text, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        if (log.find(text) != std::string::npos)
            return true;
        read_until(log_fd, log, "\x01never\x01", 1, 100);
    }
    return false;
}

// Waits up to timeout_ms for a child to end, reading the daemon's log from
// log_fd into log meanwhile (a full pipe would stop the daemon); true once
// it ended, reaped, with its status.
inline bool wait_for_exit_reading(pid_t pid, int& status, int timeout_ms, process_guard& guard, int log_fd,
                                  std::string& log)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (wait_for_exit(pid, status, 50)) {
            guard.reaped(pid);
            return true;
        }
        read_until(log_fd, log, "\x01never\x01", 1, 1);
    }
    return false;
}

// Runs a shell command in the background (a peer, a phone); the guard
// kills it should the test not reap it.
inline pid_t start_shell(const std::string& command, process_guard& guard)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(pid);
    return pid;
}

// A UDP socket on 127.0.0.x with a kernel-chosen port; -1 when it cannot bind.
inline int udp_on(const char* address, int& port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// One datagram to 127.0.0.1:port.
inline void send_udp(int fd, int port, const std::string& bytes)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The datagrams that arrive: the first within first_ms, each further one
// within more_ms of the one before. A test that expects an answer gives the
// first a bound that only a broken daemon reaches; more_ms is how long it
// looks for a second one that should not come.
inline std::vector<std::string> udp_answers(int fd, int first_ms, int more_ms = 1000)
{
    std::vector<std::string> got;
    for (;;) {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, got.empty() ? first_ms : more_ms) <= 0)
            return got;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return got;
        got.emplace_back(buf, static_cast<size_t>(n));
    }
}

// Starts the daemon with the arguments, kept by the guard, and reads its
// standard error into err until it says it is starting up; false when it
// did not start or never said so in time.
inline bool start_daemon_until_up(spawned& d, process_guard& guard, const std::vector<std::string>& args,
                                  std::string& err, int timeout_ms = 20000, const std::string& ready = "Starting up\n")
{
    d = spawn_daemon(args);
    if (d.pid <= 0)
        return false;
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);
    return read_until(d.err_fd, err, ready, 1, timeout_ms);
}

// Stops a daemon the test started (SIGTERM, 20 s to exit) and appends the
// rest of its standard error to err; returns the sanitizer report's first
// line when the run had one, else "".
inline std::string stop_daemon(spawned& d, process_guard& guard, std::string& err)
{
    if (d.pid <= 0)
        return "";
    kill(d.pid, SIGTERM);
    int status = 0;
    if (wait_for_exit(d.pid, status, 20000))
        guard.reaped(d.pid);
    read_to_end(d.err_fd, err, 2000);
    for (const char* mark : { "ERROR: AddressSanitizer", "runtime error:" }) {
        size_t at = err.find(mark);
        if (at != std::string::npos)
            return err.substr(at, err.find('\n', at) - at);
    }
    return "";
}

// tshark's rtp.payload fields (one packet a line, hex with colons) cut into
// the 10 ms frames of PCMA (80 bytes), in order.
inline std::vector<std::string> pcma_frames(const std::string& tshark_output)
{
    std::vector<std::string> list;
    size_t at = 0;
    while (at < tshark_output.size()) {
        size_t end = tshark_output.find('\n', at);
        if (end == std::string::npos)
            end = tshark_output.size();
        std::string line = tshark_output.substr(at, end - at);
        at = end + 1;
        std::string hex;
        for (char c : line)
            if (c != ':')
                hex += c;
        for (size_t f = 0; f + 160 <= hex.size(); f += 160)
            list.push_back(hex.substr(f, 160));
    }
    return list;
}

// The messages of a SIPp -trace_msg file that SIPp received, in order.
inline std::vector<std::string> sipp_received_messages(const std::string& trace)
{
    std::vector<std::string> out;
    const std::string mark = "message received [";
    for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
        size_t start = trace.find("\n\n", at);
        if (start == std::string::npos)
            break;
        start += 2;
        size_t end = trace.find("\n---------", start);
        out.push_back(trace.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return out;
}

// tests/fixtures/sip/mwi_subscriber.xml (its text) answering `changes` more
// NOTIFYs after the first: the block between its two markers repeated.
inline std::string mwi_subscriber_copy(const std::string& scenario, int changes)
{
    const std::string marker = "<!-- notify -->";
    size_t from = scenario.find(marker), to = scenario.rfind(marker);
    if (from == std::string::npos || from == to)
        return scenario;
    std::string block = scenario.substr(from + marker.size(), to - from - marker.size());
    std::string more;
    for (int i = 0; i < changes; i++)
        more += block;
    std::string out = scenario;
    out.insert(to, more);
    return out;
}

// The value of a SIP message's header line (first occurrence, blanks after
// the colon skipped), or "" when missing.
inline std::string sip_header(const std::string& message, const std::string& name)
{
    size_t at = message.find("\n" + name + ":");
    if (at == std::string::npos)
        return "";
    size_t start = message.find_first_not_of(' ', at + name.size() + 2);
    if (start == std::string::npos)
        return "";
    return message.substr(start, message.find_first_of("\r\n", start) - start);
}

// A SIP message's body: what follows the first empty line.
inline std::string sip_body(const std::string& message)
{
    size_t crlf = message.find("\r\n\r\n"), lf = message.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
        return message.substr(crlf + 4);
    return lf == std::string::npos ? "" : message.substr(lf + 2);
}

inline std::string read_file(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "";
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// Writes a row file of these fields ("<name>value</name>...") as XML.
inline void put_row(const std::string& path, const std::string& fields)
{
    write_text(path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + fields + "</row>");
}

// Inserts columns ("<name>value</name>...") before the end of a row file;
// false when it has no end tag or could not be written.
inline bool add_columns(const std::string& path, const std::string& columns)
{
    std::string row = read_file(path);
    size_t end = row.rfind("</row>");
    if (end == std::string::npos)
        return false;
    row.insert(end, columns);
    return write_text(path, row);
}

// Whether something has the UDP port bound (/proc/net/udp: a line's local
// address, any address).
inline bool udp_port_bound(int port)
{
    char wanted[8];
    snprintf(wanted, sizeof wanted, ":%04X", port);
    std::string table = read_file("/proc/net/udp");
    for (size_t start = 0; start < table.size();) {
        size_t end = table.find('\n', start);
        std::string line = table.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? table.size() : end + 1;
        // "  sl  local_address rem_address ...": the second field.
        size_t slot = line.find_first_not_of(' ');
        size_t local = slot == std::string::npos ? slot : line.find_first_not_of(' ', line.find(' ', slot));
        if (local == std::string::npos)
            continue;
        std::string address = line.substr(local, line.find(' ', local) - local);
        if (address.size() > 5 && address.compare(address.size() - 5, 5, wanted) == 0)
            return true;
    }
    return false;
}

// Waits until a peer started in the background listens on its UDP port.
inline bool wait_for_udp_port(int port)
{
    for (int i = 0; i < 300; i++) {
        if (udp_port_bound(port))
            return true;
        usleep(50000);
    }
    return false;
}

// The "user;domain;password" line of an extension in a copy's users.csv
// (the fixtures' SIPp injection file, its first line "SEQUENTIAL"); ""
// when it has none.
inline std::string users_csv_line(const std::string& dir, const std::string& user)
{
    std::string users = read_file(dir + "/users.csv");
    size_t at = users.find("\n" + user + ";");
    if (at == std::string::npos)
        return "";
    return users.substr(at + 1, users.find('\n', at + 1) - at - 1);
}

// Sets the SIP UDP port of a copy's settings file to 127.0.0.1:port, and
// the other settings given; false when the file could not be written.
inline bool put_sip_udp_port(const std::string& dir, int port,
                             const std::vector<std::pair<std::string, std::string>>& more = {})
{
    std::string path = dir + "/pbx.xml";
    std::string settings = read_file(path);
    set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : more)
        set_setting(settings, name, value);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(settings.data(), 1, settings.size(), f) == settings.size();
    return fclose(f) == 0 && ok;
}

// A listener opens once the daemon's threads run: a client connected to
// 127.0.0.1:port as soon as it answers, -1 after timeout_ms.
inline int connect_when_listening(int port, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        int fd = connect_loopback(port);
        if (fd >= 0)
            return fd;
        poll(nullptr, 0, 20);
    }
    return -1;
}

inline std::string link_target(const std::string& path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Children of pid, found through the parent field of /proc/<n>/stat.
inline std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string stat = read_file("/proc/" + std::string(entry->d_name) + "/stat");
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        // After ") " come the state and then the parent's pid.
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

inline std::string absolute(const std::string& name)
{
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here))
        return name;
    return std::string(here) + "/" + name;
}

// An empty directory of that name below the test's folder; its absolute
// path, or "" when the old one could not be removed.
inline std::string fresh_dir(const std::string& name)
{
    std::string dir = absolute(name);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return "";
    mkdir(dir.c_str(), 0755);
    return dir;
}

// fresh_dir under `lock`, which the caller holds while its daemon and
// peers work in the folder (declared before them, so it is let go last): a
// second run of the same test in this build tree waits for the folder
// instead of wiping it. "" when the lock or the folder failed. Two ctest
// runs in one build tree share testrun/<test>/: a set-up that removed and
// refilled it by name once wiped it under the other run's daemon (the auto
// attendant test failed with "packets -1"). Every end-to-end test makes its
// folder here; for stress runs use a second build tree or working folder.
inline std::string locked_fresh_dir(folder_lock& lock, const std::string& name)
{
    return lock.lock(absolute(name)) ? fresh_dir(name) : "";
}

// Threads of a process, from /proc/<pid>/task.
inline int task_count(pid_t pid)
{
    int n = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir)
        return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            n++;
    }
    closedir(dir);
    return n;
}

// Polls until the process runs want threads; false when it never does.
inline bool wait_for_tasks(pid_t pid, int want, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (task_count(pid) == want)
            return true;
        poll(nullptr, 0, 10);
    }
    return false;
}

// Reads a daemon's log pipe into `text` until `stop` or the pipe ends, for
// a thread of its own: a full pipe would stop the daemon.
inline void drain_log(int fd, std::string& text, std::mutex& text_mutex, const std::atomic<bool>& stop)
{
    for (;;) {
        pollfd p = { fd, POLLIN, 0 };
        if (stop.load() || poll(&p, 1, 100) < 0)
            return;
        if ((p.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> hold(text_mutex);
        text.append(buf, static_cast<size_t>(n));
    }
}
