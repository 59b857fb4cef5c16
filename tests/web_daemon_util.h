// The web tests' daemon: one per test suite, on a copy of a fixture in a
// locked scratch folder, its settings written into the copy's pbx.xml, with
// the test routes of TELSRVD_TEST_ROUTES=1, its standard error read all the
// time (a full pipe would stop it), and stopped with its sanitizer report
// checked. Suites keep one in a static pointer:
//   static void SetUpTestSuite() { web = new web_daemon("web_pages"); ... web->start({...}); }
//   static void TearDownTestSuite() { delete web; }
#pragma once
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

// A row file as "<name>value</name>..." whichever form it is stored in
// (binary: "TLVB", then per field a 16-bit name length, the name, a 32-bit
// value length and the value, all big-endian); an XML row as it is.
inline std::string row_file_text(const std::string& path)
{
    std::string text = read_file(path);
    if (text.rfind("TLVB", 0) != 0)
        return text;
    std::string out;
    auto number = [&](size_t at, int bytes) {
        size_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = v << 8 | static_cast<unsigned char>(text[at + i]);
        return v;
    };
    for (size_t at = 4; at + 2 <= text.size();) {
        size_t name_length = number(at, 2) & 0x7fff;
        std::string name = text.substr(at + 2, name_length);
        at += 2 + name_length;
        if (at + 4 > text.size())
            break;
        size_t value_length = number(at, 4);
        out += "<" + name + ">" + text.substr(at + 4, value_length) + "</" + name + ">";
        at += 4 + value_length;
    }
    return out;
}

// An HTTP answer as "curl -s -D -" prints it.
struct http_answer {
    int status = 0;
    std::string head;
    std::string body;
};

inline http_answer curl_answer(const std::string& out)
{
    http_answer a;
    size_t end = out.find("\r\n\r\n");
    a.head = out.substr(0, end);
    a.body = end == std::string::npos ? "" : out.substr(end + 4);
    if (out.rfind("HTTP/", 0) == 0 && out.size() > 12)
        a.status = atoi(out.c_str() + 9);
    return a;
}

// The REST tests' administrators in a copy whose "admins" folder exists:
// sysop (the system's, "Sysop-Pass-1"), aadmin of domain 1
// ("Aadmin-Pass-1") and badmin ("Badmin-Pass-1") of a second domain 2,
// "b.test".
inline void put_rest_admins(const std::string& dir)
{
    put_row(dir + "/admins/1.xml", "<name>sysop</name><password>Sysop-Pass-1</password>");
    put_row(dir + "/admins/2.xml", "<name>aadmin</name><domain>1</domain><password>Aadmin-Pass-1</password>");
    put_row(dir + "/admins/3.xml", "<name>badmin</name><domain>2</domain><password>Badmin-Pass-1</password>");
    write_text(dir + "/admins/index.txt", "4");
    put_row(dir + "/domains/2.xml", "<name>b.test</name>");
    write_text(dir + "/domains/index.txt", "3");
    put_row(dir + "/domain_alias/3.xml", "<domain>2</domain><name>b.test</name>");
    write_text(dir + "/domain_alias/index.txt", "4");
}

// curl's -u value of an administrator of put_rest_admins ("sysop",
// "aadmin", "badmin"); std::out_of_range for another name.
inline std::string rest_admin_login(const std::string& who)
{
    static const std::map<std::string, std::string> passwords = {
        { "sysop", "Sysop-Pass-1" }, { "aadmin", "Aadmin-Pass-1" }, { "badmin", "Badmin-Pass-1" }
    };
    return who + ":" + passwords.at(who);
}

struct web_daemon {
    folder_lock lock;
    std::string dir;
    int http_port = 0;
    process_guard guard;
    spawned d;
    std::string err;
    std::mutex err_mutex;
    std::atomic<bool> stop_drain{ false };
    std::thread drain;

    // A fresh folder named so under the test's scratch folder, filled from
    // the fixture (tests/fixtures/<fixture>), and a free port for HTTP.
    explicit web_daemon(const std::string& name, const std::string& fixture = "one-domain")
    {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        dir = locked_fresh_dir(lock, name);
        if (!dir.empty())
            run_ok("cp -r '" + source_path("tests/fixtures/" + fixture) + "/.' '" + dir + "'");
        http_port = free_loopback_port(SOCK_STREAM);
    }
    ~web_daemon() { stop(); }

    // Sets the settings (and the HTTP port on 127.0.0.1, no connection
    // blacklisting) in pbx.xml and starts the daemon with "--log 9";
    // false when it does not listen within 20 s.
    bool start(const std::vector<std::pair<std::string, std::string>>& settings = {})
    {
        std::string text = read_file(dir + "/pbx.xml");
        set_setting(text, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        set_setting(text, "blacklist_conthres", "0");
        set_setting(text, "blacklist_attempts", "100000");
        for (const auto& [name, value] : settings)
            set_setting(text, name, value);
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        if (f == nullptr)
            return false;
        fputs(text.c_str(), f);
        fclose(f);
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        unsetenv("TELSRVD_TEST_ROUTES");
        if (d.pid <= 0)
            return false;
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        stop_drain = false;
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        int fd = connect_when_listening(http_port, DAEMON_START_MS);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    }
    // Stops it (nothing when it is not running); the sanitizer report's
    // first line, or "".
    std::string stop()
    {
        stop_drain = true;
        if (drain.joinable())
            drain.join();
        std::string rest;
        std::string report = stop_daemon(d, guard, rest);
        d = spawned();
        return report;
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // Whether the line shows up within ms: a reply can reach the test before
    // the drain thread has read the log line written before it.
    bool logged_within(const std::string& text, int ms = 20000)
    {
        for (int waited = 0;; waited += 20) {
            if (log_text().find(text) != std::string::npos)
                return true;
            if (waited >= ms)
                return false;
            poll(nullptr, 0, 20);
        }
    }
    // A file of the copy (the path relative to dir), its folders made.
    void put_text(const std::string& path, const std::string& text)
    {
        std::string full = dir + "/" + path;
        run_ok("mkdir -p \"$(dirname '" + full + "')\"");
        write_text(full, text);
    }
    void put_row(const std::string& path, const std::string& fields)
    {
        run_ok("mkdir -p \"$(dirname '" + dir + "/" + path + "')\"");
        ::put_row(dir + "/" + path, fields);
    }
    // curl with these arguments (method, credentials) and the JSON body,
    // when there is one, from a file; the status, the head and the body.
    // more: curl's options before them, e.g. "--compressed ".
    http_answer json_request(const std::string& args, const std::string& path, const std::string& body = "",
                             const std::string& more = "")
    {
        std::string all = args;
        if (!body.empty()) {
            write_text(dir + "/body.json", body);
            all += "-H 'Content-Type: application/json' --data-binary @'" + dir + "/body.json' ";
        }
        std::string out = run("timeout 60 curl -s " + more + "-D '" + dir + "/head.txt' -o '" + dir +
                              "/answer.bin' -w '%{http_code}' " + all + url(path) + " 2>&1");
        http_answer a;
        a.status = atoi(out.c_str());
        a.head = read_file(dir + "/head.txt");
        a.body = read_file(dir + "/answer.bin");
        return a;
    }
    // A URL of the daemon, in single quotes for a shell.
    std::string url(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(http_port) + path + "'";
    }
};
