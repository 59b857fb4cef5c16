// The web server tests' fixture: a scratch table store with the domain
// "pbx.example" (aliases pbx.example and localhost), extensions and
// devices; a virtual clock under the control timer queue with advance_s,
// which fires what falls due in deadline order; a loopback listener whose
// connections join the real connection table; and real peers (curl,
// python3) run as children while the loop serves them (pump_until_exit:
// the test waits for the child to end, never for a time).
//
// A route a test needs goes into stream_input_hooks.route_http_request
// (the "route" member), so requests are framed by the real stream input.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/constants.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/tls_connection.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"
#include "runtime/timer_test_util.h"
#include "runtime/timer.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/http_auth.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "calls/web_services.h"

namespace web_test {

// Writes a file below the scratch folder, making its folders.
inline void put_file(const std::string& path, const std::string& content)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline int64_t& fake_now()
{
    static int64_t now = 1000LL * 1000000000;
    return now;
}
inline int64_t fake_clock() { return fake_now(); }

// The route of the current test; null answers nothing.
inline std::function<void(connection&, const str&)>& route()
{
    static std::function<void(connection&, const str&)> r;
    return r;
}
inline void route_entry(connection& c, const str& request)
{
    if (route())
        route()(c, request);
}

class WebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // A name no source folder has: the binary run from the checkout's
        // root must not wipe web/.
        fs::remove_all("web_test_scratch");
        fs::create_directories("web_test_scratch");
        fs::current_path("web_test_scratch");
        build_tables();
        init_setting_defaults();
        config_install();
        log_capture_all();
        // The tests open many connections from one address: no counting.
        ctrl_write_setting(SETTING_BLACKLIST_CONTHRES, str_from_cstr("0"));
        fake_now() = 1000LL * 1000000000;
        ctrl_timer_queue.clock = fake_clock;
        saved_input_hooks = stream_input_hooks;
        stream_input_hooks.route_http_request = route_entry;
        route() = nullptr;
        domain = create_row(domains, false);
        set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
        for (const char* name : { "pbx.example", "localhost" }) {
            int alias = create_row(domain_alias, false);
            set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
            set(domain_alias, alias, domain_alias_name, str_from_cstr(name), false, false);
        }
    }
    void TearDown() override
    {
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        http_session_map.clear();
        digest_nonces.clear();
        acl_clear();
        for (int fd : clients)
            close(fd);
        clients.clear();
        if (listener != nullptr)
            tcp_listen_socket_destroy(listener);
        listener = nullptr;
        stream_input_hooks = saved_input_hooks;
        route() = nullptr;
        ctrl_timer_queue.clock = clock_now_ns;
        clear_log();
        std::filesystem::current_path("..");
    }

    // An account with its row in its type table.
    int account(const char* name, const char* type = "extensions", int in_domain = 0)
    {
        int d = in_domain != 0 ? in_domain : domain;
        int id = to_int(create_user(d, 0, { str_from_cstr(name) }, str_from_cstr(type), 1, 1));
        EXPECT_GT(id, 0);
        table* own = find_table(str_from_cstr(type));
        if (id > 0 && own != nullptr)
            set(users, id, users_id, str_from_int(create_row(*own, false)), false, false);
        return id;
    }
    int device(const char* mac, int user, const char* password)
    {
        int row = create_row(macs, false);
        set(macs, row, macs_adr, str_from_cstr(mac), false, false);
        set(macs, row, macs_user, str_from_int(user), false, false);
        set(macs, row, macs_pass, str_from_cstr(password), false, false);
        return row;
    }

    // Moves the virtual clock by seconds, firing what falls due in order.
    static void advance_s(double seconds)
    {
        timer_test::advance_to(ctrl_timer_queue, fake_now(),
                               fake_now() + static_cast<int64_t>(seconds * 1e9),
                               [] { next(ctrl_timer_queue); });
    }

    // --- loopback connections -------------------------------------------------

    int listen_port()
    {
        if (listener == nullptr) {
            listener = tcp_listen_socket_create();
            EXPECT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
        }
        return listener->port;
    }
    // A connection in the table for a client end the test opens itself.
    connection& connect_pair(bool tls, int* client)
    {
        int port = listen_port();
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        clients.push_back(fd);
        *client = fd;
        return accept_one(tls);
    }
    connection& accept_one(bool tls)
    {
        int id = next_id++;
        connection& c = connection_map[id];
        c.id = id;
        c.tls = tls ? 1 : 0;
        setup_accepted_connection(c, listener);
        if (tls)
            tls_enable_sessions(c.tls_state, true);
        c.http_version = str_from_cstr("HTTP/1.1");
        return c;
    }
    // Everything the server side has sent to the client end so far. On
    // loopback a written byte is readable at once, so once nothing is
    // pending on the server side the client has it all.
    std::string drain_client(int fd)
    {
        std::string out;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (;;) {
            bool pending = false;
            for (auto& [id, c] : connection_map) {
                (void)id;
                connection_flush(c);
                pending = pending || (!c.output_held && tcp_has_pending_output(c.tcp));
            }
            char buffer[65536];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                out.append(buffer, static_cast<size_t>(n));
            if (!pending)
                return out;
            pollfd p = { fd, POLLIN, 0 };
            poll(&p, 1, 1000);
        }
    }

    // One pass of the main loop's part: accepts, reads, writes, deletes.
    void serve_pass(int wait_ms)
    {
        pollset set;
        if (listener != nullptr && listener->fd >= 0)
            pollset_add(set, listener->fd, true, false);
        connections_poll_add(set);
        pollset_wait(set, wait_ms);
        if (listener != nullptr && listener->fd >= 0 && pollset_readable(set, listener->fd))
            accept_one(accept_tls);
        connections_poll_serve(set, fake_now());
    }

    // --- peers ------------------------------------------------------------------

    // Runs command under sh with its standard output into out_path.
    pid_t spawn(const std::string& command, const std::string& out_path)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            dup2(out, 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // Serves the loop until the child ends; its exit status, -1 when it
    // had to be stopped (a peer that hangs must not hang the suite).
    int pump_until_exit(pid_t pid, int limit_s = 60)
    {
        int64_t give_up = clock_now_ns() + static_cast<int64_t>(limit_s) * 1000000000;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (clock_now_ns() > give_up) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            serve_pass(20);
            // A held connection waits on the virtual clock: move it to the
            // first deadline, as the time the hold stands for passes.
            for (auto& [id, c] : connection_map) {
                (void)id;
                if (c.output_held) {
                    advance_to_first_timer();
                    break;
                }
            }
        }
    }
    // A peer's command line under sh with the loop served until it ends;
    // what it wrote on its standard output.
    std::string peer_output(const std::string& command)
    {
        pid_t pid = spawn(command, "peer.out");
        EXPECT_EQ(pump_until_exit(pid), 0) << command;
        return read_whole("peer.out");
    }
    static void advance_to_first_timer()
    {
        int64_t now;
        uint32_t sequence;
        if (delay(ctrl_timer_queue, now, sequence) < 0)
            return;
        int64_t first = ctrl_timer_queue.entries.begin()->first;
        advance_s(static_cast<double>(first > fake_now() ? first - fake_now() : 0) / 1e9);
    }

    int domain = 0;
    bool accept_tls = false;
    int next_id = 1;
    tcp_listen_socket* listener = nullptr;
    std::vector<int> clients;
    stream_input_services saved_input_hooks{};
};

// Requests through the real router, answered to curl and python3 peers;
// the hooks of the services above the web server are restored after each
// test. Skips without curl.
class RoutedTest : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        if (!run_ok("curl --version"))
            GTEST_SKIP() << "curl missing";
        web_server_static_init();
        route() = route_http_request;
        saved_services = web_service_hooks;
    }
    void TearDown() override
    {
        web_service_hooks = saved_services;
        WebTest::TearDown();
    }
    web_services saved_services;
};

} // namespace web_test
