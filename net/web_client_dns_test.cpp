// The HTTP client's names resolved by the server side's resolver against a
// dnsmasq on the loopback (setting 397). The control-side messaging that
// carries the lookup as WIRE_DNS_REQUEST and the answer back is stood in for by
// a hook that calls the resolver directly, as the server side's handler of
// WIRE_DNS_REQUEST does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/dns.h"
#include "net/interfaces.h"
#include "net/web_client_table.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/server_loops.h"
#include "runtime/socket_test_util.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

namespace {

// Away from 127.0.0.2, which the settings test's dnsmasq may hold.
const char* const dns_address = "127.0.0.5";

// One finished request as the callback saw it. Three destinations complete in whatever order their
// lookups and connections finish, so the checks tell entries apart by tag, not by position.
struct result {
    std::string tag;
    int code;
};
// The callback has no context argument, so outcomes are gathered in this global, and the test's
// loop stops once its size reaches the expected count.
std::vector<result> results;

void record(const str& tag, const str&, const str&, int code, const str&, const header_list&)
{
    results.push_back({ to_std(tag), code });
}

// Anything other than "aaaa" is looked up as an A record, so a further query type would need its
// own case here.
dns_type type_of(const str& qtype)
{
    return equals_cstr(qtype, "aaaa") ? DNS_AAAA : DNS_A;
}

// Hands a finished lookup to the client. The resolver's callback brings back just the three
// strings given to request_dns, so the address itself is fetched from the cache.
void deliver(const str& id, const str& qtype, const str& name)
{
    str answer;
    // The return value is not needed: when nothing is found answer stays empty, which
    // webclient_on_dns takes as "no address of this type".
    cache_lookup(global_resolver, name, type_of(qtype), answer);
    // id is "wc " plus the client's key, so cutting three characters turns "wc http:nx.test" into
    // "http:nx.test". The client is looked up afresh because it may be gone by the time the answer
    // comes.
    if (web_client* c = find_web_client(substr_from(id, 3)))
        webclient_on_dns(*c, qtype, name, answer);
}

void resolve(const str& name, const str& id, const str& qtype)
{
    str answer;
    if (cache_lookup(global_resolver, name, type_of(qtype), answer)) {
        deliver(id, qtype, name);
        return;
    }
    // The three strings must stay in the order of deliver's parameters: id, qtype, name.
    request_dns(global_resolver, name, type_of(qtype), callback_argument_str3(deliver, id, qtype, name));
}

// A listener on the loopback that takes the connection and answers one
// request with 204.
struct answering_listener {
    // Stays -1 until open() has a socket, so the destructor has nothing to close for an unopened
    // listener.
    int fd = -1;
    int port = 0;
    bool open(int family)
    {
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port in it is 0 and bind lets the kernel pick a free one; getsockname
        // below reads back which.
        sockaddr_storage ss = {};
        socklen_t size;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            size = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *a;
        }
        // For AF_INET6 this fails on a machine without an IPv6 loopback, and the test then goes on
        // without its AAAA part.
        if (bind(fd, reinterpret_cast<sockaddr*>(&ss), size) != 0 || listen(fd, 4) != 0)
            return false;
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &size);
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        return true;
    }
    // Answers whatever connected and sent a request.
    void serve()
    {
        // A zero time-out, because the same thread also drives the client: waiting here for a
        // connection would stop the client from making it.
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, 0) <= 0)
            return;
        int c = accept(fd, nullptr, nullptr);
        if (c < 0)
            return;
        pollfd q = { c, POLLIN, 0 };
        char buf[4096];
        // The client cannot send while this waits, as it runs on the same thread. The request must
        // already have gone out in web_clients_poll_serve, which is why the loop calls serve()
        // after it.
        if (poll(&q, 1, 5000) > 0 && recv(c, buf, sizeof buf, 0) > 0) {
            const char reply[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
            // The array's terminating zero is left out of the length, and MSG_NOSIGNAL turns a
            // connection the peer has closed into an error instead of a SIGPIPE.
            send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
        close(c);
    }
    ~answering_listener()
    {
        if (fd >= 0)
            close(fd);
    }
};

TEST(WebClientDns, NamesResolveThroughDnsmasq)
{
    const char* dnsmasq = "/usr/sbin/dnsmasq";
    // Root is required because dnsmasq has to bind port 53, a privileged port.
    if (access(dnsmasq, X_OK) != 0 || geteuid() != 0)
        GTEST_SKIP() << "needs dnsmasq (scripts/install-deps.sh) and port 53 of " << dns_address;
    answering_listener v4, v6;
    ASSERT_TRUE(v4.open(AF_INET));
    bool have_v6 = v6.open(AF_INET6);
    // Output still buffered would be copied into the child by fork and could appear twice.
    fflush(nullptr);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    // Stopped however the test ends: a dnsmasq left running would hold the
    // test's output open.
    struct stopper {
        pid_t pid;
        ~stopper()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop_server{ server };
    if (server == 0) {
        std::string listen = std::string("--listen-address=") + dns_address;
        // The options keep the machine's own configuration, hosts file and upstream servers out.
        // Names under .test are answered from the records given here alone, so nx.test does not
        // exist and a-only.test and aaaa-only.test each have one address family.
        execl(dnsmasq, dnsmasq, "--keep-in-foreground", "--no-daemon", "--conf-file=/dev/null",
              "--no-resolv", "--no-hosts", "--bind-interfaces", listen.c_str(), "--port=53",
              "--pid-file=", "--local=/test/", "--host-record=a-only.test,127.0.0.1",
              "--host-record=aaaa-only.test,::1", "--host-record=probe.test,192.0.2.1",
              "--log-facility=-", "--user=root", static_cast<char*>(nullptr));
        // Returning instead would run the child's own stopper, whose pid is 0, and kill(0,
        // SIGTERM) signals the whole process group, the test included.
        _exit(127);
    }
    log_capture_all();
    resolv_conf_path = str_from_cstr("resolv.conf");
    write_file(str_from_cstr("nameserver 127.0.0.3\n"), resolv_conf_path);
    dns_resolver_reset(global_resolver);
    ctrl_write_registry(SETTING_DNS_SERVER, str_from_cstr(dns_address), false);
    ipv4_enabled = true;
    open_resolver_sockets();
    ASSERT_GE(resolver_socket_v4.fd, 0);

    // dnsmasq needs a moment to bind: ask until it answers.
    sip_loop_state sip;
    // Lets replies that arrive on the resolver's socket during a server round reach the resolver.
    server_loop_hooks.resolver_answer = on_pdu_available;
    bool up = false;
    // At most 20 attempts of 5 rounds with 100 ms each, so about 10 seconds before the test gives
    // up.
    for (int attempt = 0; attempt < 20 && !up; attempt++) {
        // Forgets the previous attempt's lookup, so that a fresh query is sent now that dnsmasq
        // may be listening.
        dns_resolver_reset(global_resolver);
        str out;
        request_dns(global_resolver, str_from_cstr("probe.test"), DNS_A, callback_argument());
        for (int round = 0; round < 5 && !up; round++) {
            run_pbxsrv_sip_round(sip, 100);
            up = cache_lookup(global_resolver, str_from_cstr("probe.test"), DNS_A, out) &&
                 !string_is_empty(out);
        }
    }
    ASSERT_TRUE(up);

    web_clients_clear();
    dns_requests.post_dns_request = resolve;
    std::string a_host = "a-only.test:" + std::to_string(v4.port);
    std::string aaaa_host = "aaaa-only.test:" + std::to_string(v6.port);
    http_client_get(0, str_from_cstr("a"), str_from_cstr("http"), from_std(a_host),
                    str_from_cstr("/"), record);
    if (have_v6)
        http_client_get(0, str_from_cstr("aaaa"), str_from_cstr("http"), from_std(aaaa_host),
                        str_from_cstr("/"), record);
    http_client_get(0, str_from_cstr("nx"), str_from_cstr("http"), str_from_cstr("nx.test"),
                    str_from_cstr("/"), record);
    size_t want = have_v6 ? 3 : 2;
    pollset set;
    // Each pass first lets DNS answers in, which may start connections, then serves the client so
    // it sends, and last lets the listeners answer. 200 passes bound the wait if a request is
    // lost.
    for (int pass = 0; pass < 200 && results.size() < want; pass++) {
        run_pbxsrv_sip_round(sip, 20);
        pollset_clear(set);
        web_clients_poll_add(set);
        pollset_wait(set, 20);
        web_clients_poll_serve(set, 0);
        v4.serve();
        if (have_v6)
            v6.serve();
    }
    ASSERT_EQ(results.size(), want);
    for (const result& r : results) {
        SCOPED_TRACE(r.tag);
        EXPECT_EQ(r.code, r.tag == "nx" ? 404 : 204);
    }
    EXPECT_TRUE(was_logged("http:" + a_host + ": Connect to 127.0.0.1"));
    if (have_v6) {
        // The A lookup comes first for every name; its empty answer is what makes the client ask
        // for AAAA and connect to [::1].
        EXPECT_TRUE(was_logged("http:" + aaaa_host + ": DNS A returned "));
        EXPECT_TRUE(was_logged("http:" + aaaa_host + ": Connect to [::1]"));
    }
    // Both lookups came back empty, and only after the second is the name given up with 404.
    EXPECT_TRUE(was_logged("http:nx.test: DNS AAAA returned "));

    dns_requests.post_dns_request = nullptr;
    web_clients_clear();
    udp_close(resolver_socket_v4);
    ctrl_write_registry(SETTING_DNS_SERVER, str(), false);
    dns_resolver_reset(global_resolver);
}

} // namespace
