// The daemon's HTTPS listener under the openssl client and curl: the
// handshake in the server role with the installation's own certificates.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string s_client(int port, const std::string& args)
{
    return run("(printf 'GET / HTTP/1.0\\r\\n\\r\\n'; sleep 1) | timeout 10 openssl s_client -connect 127.0.0.1:" +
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
    std::string settings = quiet_settings();
    const std::string empty = "<ip_https_port></ip_https_port>";
    settings.replace(settings.find(empty), empty.size(),
                     "<ip_https_port>127.0.0.1:" + std::to_string(port) + "</ip_https_port>");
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
    ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 10000)) << err;
    const int probe = connect_when_listening(port, 10000);
    ASSERT_GE(probe, 0) << err;
    close(probe);

    static const struct {
        const char* args;
        const char* cipher;
    } rows[] = {
        { "-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", "ECDHE-RSA-AES128-SHA256" },
        { "-tls1_2 -cipher AES128-SHA", "AES128-SHA" },
        { "-tls1 -cipher AES128-SHA:@SECLEVEL=0", "AES128-SHA" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        const std::string out = s_client(port, r.args);
        EXPECT_NE(out.find(std::string("Cipher is ") + r.cipher), std::string::npos) << out;
        EXPECT_NE(out.find("Secure Renegotiation IS supported"), std::string::npos);
    }
    const std::string v13 = s_client(port, "-tls1_3");
    EXPECT_NE(v13.find("alert protocol version"), std::string::npos) << v13;
    // curl (OpenSSL 3 underneath, which refuses a server without
    // renegotiation_info) gets through the handshake and sends its request.
    const std::string answer = run("curl -k -v --max-time 5 -o /dev/null https://127.0.0.1:" +
                                   std::to_string(port) + "/ 2>&1");
    EXPECT_NE(answer.find("SSL connection using TLSv1.2"), std::string::npos) << answer;
    EXPECT_NE(answer.find("> GET / HTTP/1.1"), std::string::npos) << answer;
}

} // namespace
