// Routing of a request to sip:example.test against a real DNS server, a
// dnsmasq on 127.0.0.2 named by setting 397: NAPTR, SRV and address
// records of RFC 3263, tried destination after destination.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "core/files.h"
#include "core/ip_address.h"
#include "runtime/server_loops.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"
#include "sip/message/sip_message.h"
#include "sip/transport/route_packet.h"
#include "sip/transport/send_packet.h"
#include "sip/transport/transport_test_util.h"

namespace {

// Returns in the parent at once, with the child's pid or -1 from a failed fork. It doesn't wait
// for the server to listen; the test finds that out with a probe name.
pid_t start_dnsmasq()
{
    // Empties the stdio buffers first, since the child gets a copy of whatever is still unwritten.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    const char* dnsmasq = "/usr/sbin/dnsmasq";
    // Append mode keeps the output of earlier attempts when the server is started again;
    // --log-facility=- below sends dnsmasq's log to stderr, and so to this file.
    freopen("dnsmasq.log", "a", stderr);
    // The NAPTR records stand out of order (100, 50, 90), so the expected result depends on the
    // router's sorting. noaddr.example.test has the better SRV priority, 10 against 20, but no
    // host-record, which forces a move to the next target.
    execl(dnsmasq, dnsmasq, "--keep-in-foreground", "--no-daemon", "--conf-file=/dev/null",
          "--no-resolv", "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.2",
          "--port=53", "--pid-file=", "--log-facility=-", "--user=root",
          "--naptr-record=example.test,100,10,S,SIP+D2U,,_sip._udp.example.test",
          "--naptr-record=example.test,50,10,S,SIPS+D2T,,_sips._tcp.example.test",
          "--naptr-record=example.test,90,10,S,SIP+D2T,,_sip._tcp.example.test",
          "--srv-host=_sips._tcp.example.test,noaddr.example.test,5061,10",
          "--srv-host=_sips._tcp.example.test,tls.example.test,5061,20",
          "--srv-host=_sip._tcp.example.test,tcp.example.test,5060,10",
          "--srv-host=_sip._udp.example.test,udp.example.test,5060,10",
          "--host-record=tls.example.test,192.0.2.31",
          "--host-record=tcp.example.test,192.0.2.32",
          "--host-record=udp.example.test,192.0.2.33,2001:db8::33",
          "--host-record=probe.example.test,192.0.2.99", static_cast<char*>(nullptr));
    // Reached when execl fails. _exit leaves without running the exit handlers and destructors
    // copied from the test process.
    _exit(127);
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    // Waits for the end of the process, so that it is reaped and has given up the port before the
    // test returns.
    waitpid(pid, &status, 0);
}

// Stops the server however the test ends: a dnsmasq left running would hold
// the test's output open.
struct dnsmasq_guard {
    pid_t pid = -1;
    ~dnsmasq_guard()
    {
        // The check matters: kill with -1 would signal every process the user may signal, and with
        // 0 the test's own process group.
        if (pid > 0)
            stop(pid);
    }
};

// Puts a posted send into the form of the expected list, such as "udp [2001:db8::33] 5060".
std::string destination_of(const sip_test::posted_message& m)
{
    return m.fields.at(145) + " " + to_std(format_ip_address(from_std(m.fields.at(4)), true)) +
           " " + m.fields.at(101);
}

} // namespace

TEST(RouteDnsmasq, TriesTheDestinationsOfRfc3263InOrder)
{
    if (access("/usr/sbin/dnsmasq", X_OK) != 0 || geteuid() != 0)
        GTEST_SKIP() << "needs dnsmasq (scripts/install-deps.sh) and port 53 of 127.0.0.2";
    sip_test::reset_all();
    srv_timer_queue.clock = clock_now_ns; // real answers, real retries
    dns_send_query = udp_send_to_address;
    resolv_conf_path = str_from_cstr("resolv.conf");
    write_file(str_from_cstr("nameserver 127.0.0.3\n"), resolv_conf_path);
    // Held for the whole routing part, because route_pending_packet insists that its caller owns
    // this mutex.
    mutex_lock(srv_run_mutex, "RouteDnsmasq", 1);
    ctrl_write_registry(SETTING_DNS_SERVER, str_from_cstr("127.0.0.2"), false);
    open_resolver_sockets();
    ASSERT_GE(resolver_socket_v4.fd, 0);
    sip_loop_state state;
    server_loop_hooks.resolver_answer = on_pdu_available;

    // Another test may hold the port for a moment: start again until a
    // probe name resolves.
    dnsmasq_guard server;
    bool up = false;
    for (int attempt = 0; attempt < 20 && !up; attempt++) {
        // With WNOHANG, waitpid returns the pid if the child has exited and 0 while it runs. A
        // live server is therefore kept, and a dead one is reaped and replaced.
        if (server.pid < 0 || waitpid(server.pid, nullptr, WNOHANG) == server.pid)
            server.pid = start_dnsmasq();
        dns_resolver_reset(global_resolver);
        // The empty callback means nobody is told of the answer; the loop below polls the cache
        // instead.
        request_dns(global_resolver, str_from_cstr("probe.example.test"), DNS_A, callback_argument());
        str out;
        for (int round = 0; round < 5 && !up; round++) {
            run_pbxsrv_sip_round(state, 100);
            // A lookup can succeed with an empty answer, meaning no records, so the text is
            // checked as well.
            up = cache_lookup(global_resolver, str_from_cstr("probe.example.test"), DNS_A, out) &&
                 !string_is_empty(out);
        }
    }
    ASSERT_TRUE(up) << "dnsmasq did not answer on 127.0.0.2";
    dns_resolver_reset(global_resolver);
    log_capture_all();

    name_addr from, to;
    name_addr_from_text(from, str_from_cstr("<sip:alice@pbx.test>;tag=ft"));
    name_addr_from_text(to, str_from_cstr("<sip:bob@example.test>"));
    sip_message m;
    make_request(m, str_from_cstr("OPTIONS"), from, to, str_from_cstr("dns-1"), str());
    sip_uri_from_text(m.request_uri, str_from_cstr("sip:example.test"));
    send_packet(m);
    packet_ref ref = pending_packets_of(str_from_cstr("dns-1")).at(0);

    // Each send ends a burst of routing; asking again moves on to the next
    // destination, as a failed attempt does.
    std::vector<std::string> tried;
    // 200 rounds is the limit if answers fail to come. Normally the loop ends when the last
    // destination has been taken off the work list.
    for (int round = 0; round < 200 && !packet_ref_get(ref)->work_list.empty(); round++) {
        run_pbxsrv_sip_round(state, 20);
        for (auto& posted : sip_test::take_messages()) {
            if (posted.type != 58)
                continue;
            tried.push_back(destination_of(posted));
            if (posted.fields[145] != "udp") {
                EXPECT_EQ(posted.fields[128], "example.test") << "server name for stream sends";
            }
            route_pending_packet(ref);
        }
    }
    // NAPTR order 50 leads to tls, 90 to tcp and 100 to udp. The udp host has both address
    // families, and the A record goes first for an SRV target.
    std::vector<std::string> want = { "tls 192.0.2.31 5061", "tcp 192.0.2.32 5060",
                                      "udp 192.0.2.33 5060", "udp [2001:db8::33] 5060" };
    EXPECT_EQ(tried, want);
    // Shows that the target without an address was really tried before tls.example.test, not left
    // out.
    EXPECT_TRUE(was_logged("Resolve 1: a tls noaddr.example.test 5061"));
    EXPECT_TRUE(was_logged("Resolve 1: srv tls _sips._tcp.example.test"));

    udp_close(resolver_socket_v4);
    ctrl_write_registry(SETTING_DNS_SERVER, str(), false);
    dns_resolver_reset(global_resolver);
    mutex_unlock(srv_run_mutex, "RouteDnsmasq", 2);

}
