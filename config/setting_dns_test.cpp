// Setting 397 `dns_server` written through ctrl_write_registry: the
// resolver's next lookup goes to the new server, a dnsmasq on the loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/dns.h"
#include "net/interfaces.h"
#include "runtime/server_loops.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

namespace {

std::vector<std::string> answers;
void on_answer(const str& tag) { answers.push_back(to_std(tag)); }

// Runs a real dnsmasq as a child process and drives the resolver by hand, one server round at a
// time, until the configured name is in the cache.
TEST(SettingDns, NextLookupAsksTheNewServer)
{
    const char* dnsmasq = "/usr/sbin/dnsmasq";
    if (access(dnsmasq, X_OK) != 0 || geteuid() != 0)
        GTEST_SKIP() << "needs dnsmasq (scripts/install-deps.sh) and port 53 of 127.0.0.2";
    // fork copies unflushed stdio buffers, so they are emptied first and the child has nothing to
    // repeat.
    fflush(nullptr);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        // With --no-resolv and --no-hosts the only source for the name is the --host-record below,
        // so the expected address cannot come from the machine's own setup.
        execl(dnsmasq, dnsmasq, "--keep-in-foreground", "--no-daemon", "--conf-file=/dev/null",
              "--no-resolv", "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.2",
              "--port=53", "--pid-file=",
              "--host-record=pbx-test.example,192.0.2.77", "--log-facility=-",
              "--user=root", static_cast<char*>(nullptr));
        // Reached only when execl fails: _exit ends the child at once, so it never goes on running
        // the test as a second copy.
        _exit(127);
    }
    mutex_lock(srv_run_mutex, "SettingDns", 1);
    resolv_conf_path = str_from_cstr("resolv.conf");
    // The file names an address this dnsmasq does not listen on, so its answer shows that the
    // setting took effect.
    write_file(str_from_cstr("nameserver 127.0.0.3\n"), resolv_conf_path);
    dns_resolver_reset(global_resolver);
    ctrl_write_registry(SETTING_DNS_SERVER, str_from_cstr("127.0.0.2"), false);
    ipv4_enabled = true;
    open_resolver_sockets();
    ASSERT_GE(resolver_socket_v4.fd, 0);

    // dnsmasq needs a moment to bind: ask again until it answers.
    str out;
    bool known = false;
    sip_loop_state state;
    server_loop_hooks.resolver_answer = on_pdu_available;
    for (int attempt = 0; attempt < 20 && !known; attempt++) {
        dns_resolver_reset(global_resolver);
        answers.clear();
        request_dns(global_resolver, str_from_cstr("pbx-test.example"), DNS_A,
                    callback_argument_str(on_answer, str_from_cstr("a")));
        // At most 20 attempts of 5 rounds, 100 rounds in all, keep the test finite when no answer
        // comes.
        for (int round = 0; round < 5 && answers.empty(); round++)
            run_pbxsrv_sip_round(state, 100);
        // The callback only ends the waiting; success is judged by a non-empty address in the
        // cache.
        known = cache_lookup(global_resolver, str_from_cstr("pbx-test.example"), DNS_A, out) &&
                !string_is_empty(out);
    }
    EXPECT_TRUE(known);
    EXPECT_EQ(to_std(out), "192.0.2.77");

    udp_close(resolver_socket_v4);
    ctrl_write_registry(SETTING_DNS_SERVER, str(), false);
    dns_resolver_reset(global_resolver);
    mutex_unlock(srv_run_mutex, "SettingDns", 2);
    kill(server, SIGTERM);
    int status = 0;
    // Collects the child's exit status, so that no zombie process remains.
    waitpid(server, &status, 0);
}

} // namespace
