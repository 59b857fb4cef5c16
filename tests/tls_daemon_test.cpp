// The daemon's HTTPS listener under the openssl client and curl: the
// handshake in the server role with the installation's own certificates.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string s_client(int port, const std::string& args)
{
    // -ign_eof: the request's end does not close the connection; the
    // daemon's answer to HTTP/1.0 does, however long the handshake takes.
    return run("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 60 openssl s_client -ign_eof -connect 127.0.0.1:" +
               std::to_string(port) + " " + args + " 2>&1");
}

TEST(DaemonTls, HttpsListenerHandshakes)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl missing";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    folder_lock lock; // let go after the daemon stops
    const std::string dir = locked_fresh_dir(lock, "daemon_tls");
    ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " " + dir));
    const int port = free_loopback_port(SOCK_STREAM);
    const int sip_port = free_loopback_port(SOCK_STREAM);
    std::string settings = quiet_settings();
    const std::string empty = "<ip_https_port></ip_https_port>";
    settings.replace(settings.find(empty), empty.size(),
                     "<ip_https_port>127.0.0.1:" + std::to_string(port) + "</ip_https_port>");
    set_setting(settings, "ip_sip_tls_port", "127.0.0.1:" + std::to_string(sip_port));
    FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(settings.c_str(), f);
    fclose(f);

    process_guard guard;
    spawned d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "5" });
    ASSERT_GT(d.pid, 0);
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);
    std::string err;
    ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 60000)) << err;
    const int probe = connect_when_listening(port, 120000);
    ASSERT_GE(probe, 0) << err;
    close(probe);

    static const struct {
        const char* args;
        const char* cipher;
    } rows[] = {
        { "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", "TLSv1.3, Cipher is TLS_AES_128_GCM_SHA256" },
        { "-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384", "TLSv1.3, Cipher is TLS_AES_256_GCM_SHA384" },
        { "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256",
          "TLSv1.3, Cipher is TLS_CHACHA20_POLY1305_SHA256" },
        { "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256" },
        { "-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", "TLSv1.2, Cipher is ECDHE-RSA-AES256-GCM-SHA384" },
        { "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", "TLSv1.2, Cipher is ECDHE-RSA-CHACHA20-POLY1305" },
        { "-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", "TLSv1.2, Cipher is ECDHE-RSA-AES128-SHA256" },
        { "-tls1_2 -cipher AES128-SHA", "Cipher is AES128-SHA" },
    };
    const int sip_probe = connect_when_listening(sip_port, 120000);
    ASSERT_GE(sip_probe, 0) << err;
    close(sip_probe);
    // The same suites on the HTTPS and the SIP-over-TLS listener.
    for (const int p : { port, sip_port }) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.args) + (p == port ? " https" : " sip"));
            // The SIP listener never ends the connection: the client stops
            // at the end of its (empty) input, once the handshake is done.
            const std::string out =
                p == port ? s_client(p, r.args)
                          : run("printf '' | timeout 60 openssl s_client -connect 127.0.0.1:" +
                                std::to_string(p) + " " + r.args + " 2>&1");
            EXPECT_NE(out.find(r.cipher), std::string::npos) << out;
            if (p == port) {
                EXPECT_NE(out.find("HTTP/1.0 "), std::string::npos) << out;
            }
            if (std::string(r.args).find("-tls1_2") != std::string::npos) {
                EXPECT_NE(out.find("Secure Renegotiation IS supported"), std::string::npos);
            }
        }
    }
    // TLS 1.2 is the default minimum.
    const std::string v10 = s_client(port, "-tls1 -cipher AES128-SHA:@SECLEVEL=0");
    EXPECT_NE(v10.find("alert protocol version"), std::string::npos) << v10;
    // curl (OpenSSL 3 underneath) fetches the page over TLS 1.3 and, held
    // to 1.2, over the AEAD suite it prefers.
    static const struct {
        const char* flags;
        const char* connection;
    } fetches[] = {
        { "--tlsv1.3", "SSL connection using TLSv1.3 / TLS_AES_128_GCM_SHA256" },
        { "--tls-max 1.2", "SSL connection using TLSv1.2 / ECDHE-RSA-AES128-GCM-SHA256" },
    };
    for (const auto& f : fetches) {
        SCOPED_TRACE(f.flags);
        const std::string answer = run(std::string("curl -k -v --max-time 60 ") + f.flags +
                                       " -o /dev/null https://127.0.0.1:" + std::to_string(port) + "/ 2>&1");
        EXPECT_NE(answer.find(f.connection), std::string::npos) << answer;
        EXPECT_NE(answer.find("< HTTP/1.1 "), std::string::npos) << answer;
    }
}

bool ipv6_loopback_usable()
{
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 sa = {};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// One TLS 1.2 client per line of the script's output: "hello" when the
// server's hello arrived (then an OPTIONS goes out and "answer <status
// line>" follows; rport, so the answer takes the connection), "refused <reason>" when the handshake failed, then
// "closed" once the server ended the connection (a 15 s bound, far above
// any hold time) or "open".
const char tls_probe_py[] = R"(
import os, socket, ssl, sys
host, port = sys.argv[1], int(sys.argv[2])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
ctx.maximum_version = ssl.TLSVersion.TLSv1_2
raw = socket.create_connection((host, port), timeout=15)
try:
    s = ctx.wrap_socket(raw)
    print("hello")
    bracket = "[%s]" % host if ":" in host else host
    s.sendall(("OPTIONS sip:100@%s SIP/2.0\r\nVia: SIP/2.0/TLS %s:5099;rport;branch=z9hG4bK-probe%d\r\n"
               "From: <sip:probe@%s>;tag=1\r\nTo: <sip:100@%s>\r\nCall-ID: probe%d@x\r\n"
               "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
               % (bracket, bracket, os.getpid(), bracket, bracket, os.getpid())).encode())
    print("answer " + s.recv(4096).decode(errors="replace").split("\r\n")[0])
    s.close()
except (ssl.SSLError, OSError) as e:
    print("refused %s" % type(e).__name__)
    try:
        print("closed" if raw.recv(1) == b"" else "open")
    except socket.timeout:
        print("open")
    except OSError:
        print("closed")
)";

// A blocked address gets no TLS service: a TLS connection counts 3
// towards the threshold, so with 21 the seventh connection from 127.0.0.1
// is blocked: it sees no server hello and is closed at its hold time,
// while a phone on ::1 is still served.
TEST(DaemonTls, BlockedAddressGetsNoHandshake)
{
    if (!have_openssl() || !have("python3"))
        GTEST_SKIP() << "openssl or python3 missing";
    if (!ipv6_loopback_usable())
        GTEST_SKIP() << "no ::1";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    folder_lock lock;
    const std::string dir = locked_fresh_dir(lock, "daemon_tls_blocked");
    ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " " + dir));
    const int port = free_loopback_port(SOCK_STREAM);
    std::string settings = quiet_settings();
    set_setting(settings, "ip_sip_tls_port", "127.0.0.1:" + std::to_string(port) + " [::1]:" + std::to_string(port));
    set_setting(settings, "blacklist_conthres", "21");
    set_setting(settings, "out_of_dialog_options", "true");
    FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(settings.c_str(), f);
    fclose(f);
    FILE* py = fopen((dir + "/tls_probe.py").c_str(), "w");
    ASSERT_NE(py, nullptr);
    fputs(tls_probe_py, py);
    fclose(py);

    process_guard guard;
    spawned d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "5" });
    ASSERT_GT(d.pid, 0);
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);
    std::string err;
    ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 60000)) << err;
    // The probe connection counts as the first of the six.
    const int probe = connect_when_listening(port, 120000);
    ASSERT_GE(probe, 0) << err;
    close(probe);
    auto client = [&](const char* host) {
        return run("python3 '" + dir + "/tls_probe.py' " + host + " " + std::to_string(port) + " 2>&1");
    };
    for (int i = 2; i <= 6; i++) {
        SCOPED_TRACE(i);
        std::string out = client("127.0.0.1");
        EXPECT_EQ(out.rfind("hello\nanswer SIP/2.0 ", 0), 0u) << out;
    }
    std::string blocked = client("127.0.0.1");
    EXPECT_EQ(blocked.rfind("refused ", 0), 0u) << blocked;
    EXPECT_NE(blocked.find("\nclosed\n"), std::string::npos) << blocked;
    std::string phone = client("::1");
    EXPECT_EQ(phone.rfind("hello\nanswer SIP/2.0 ", 0), 0u) << phone;
    EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    EXPECT_NE(err.find("The IP address 127.0.0.1 has been blacklisted"), std::string::npos) << err;
}

} // namespace
