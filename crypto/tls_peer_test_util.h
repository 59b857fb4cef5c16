// The fixture of the handshake tests against openssl: the certificates of
// crypto/testdata/make_tls_certs.sh in the store, our server under one
// s_client run (serve_one) and our client against one s_server run (dial).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/cert_store.h"
#include "crypto/pem.h"
#include "crypto/tls_driver_test_util.h"
#include "crypto/x509.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"

namespace {

inline str s(const char* text)
{
    return str_from_cstr(text);
}

// Whether a line of the log holds the text.
inline bool log_has(const std::string& part)
{
    for (const std::string& line : logged_lines())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

inline std::string text_of(const std::string& stem)
{
    return read_whole("certs/" + stem);
}

class Handshake : public ::testing::Test {
protected:
    static bool made;
    static void SetUpTestSuite()
    {
        if (!have_openssl())
            return;
        made = run_ok("rm -rf certs && mkdir certs && cd certs && sh " +
                      source_path("crypto/testdata/make_tls_certs.sh"));
    }
    void SetUp() override
    {
        if (!made)
            GTEST_SKIP() << "openssl missing or the certificates could not be made";
        log_capture_all();
        default_certificate_path = "certs/srv.pem";
        default_key_path = "certs/srv.key";
        default_chain_path = "certs/root.pem";
        default_ec_certificate_path = "certs/ec.pem";
        default_ec_key_path = "certs/ec.key";
        init_certificate_store();
        add_certificate(s("domain"), s("a.example"), from_std(text_of("a.pem")),
                        from_std(text_of("a.key")));
        add_certificate(s("domain"), s("client.example"), from_std(text_of("client.pem")),
                        from_std(text_of("client.key")));
        trust("server", "root.pem");
        trust("client", "root.pem");
    }
    static void trust(const char* section, const std::string& file)
    {
        const str text = from_std(text_of(file));
        const str der = pem_blocks(text, "BEGIN CERTIFICATE", "END CERTIFICATE")[0];
        add_certificate(s(section), x509_name_text(x509_parse(der).subject), text, str());
    }
};
bool Handshake::made = false;

// Our server for one connection of an openssl client; the client's output.
struct served {
    std::string client_out;
    bool done = false;
    std::string received;
    int client_status = -1;
    std::string srtp_keys;   // ours, upper-case hex
    std::string fingerprint; // of the client's leaf
    bool resent = false;     // DTLS: the last flight went out again
};

inline served serve_one(const std::string& client_args, bool sessions = false, bool dtls = false,
                 std::set<int> drop = {},
                 const std::function<void(tls_connection&)>& setup = nullptr)
{
    served r;
    int port = 0;
    const int listen_fd = driver_listen(dtls, port);
    const std::string out = "client" + std::to_string(port) + ".out";
    const pid_t pid = start_peer("sh -c '(printf \"ping\\n\"; sleep 1.5) | timeout 15 openssl s_client -connect 127.0.0.1:" +
                                     std::to_string(port) + (dtls ? " " : " -ign_eof ") + client_args + "'",
                                 out);
    tls_test_driver d;
    driver_init(d, dtls);
    d.drop = drop;
    if (setup)
        setup(d.tls);
    tls_enable_sessions(d.tls, sessions);
    if (dtls)
        dtls_start(d.tls, false);
    if (driver_accept(d, listen_fd)) {
        r.done = driver_pump(d, [&] { return driver_done(d); });
        if (!dtls) {
            driver_pump(d, [&] { return d.received.find('\n') != std::string::npos; }, 5000);
            driver_send(d, "pong\n");
        }
        // -ign_eof keeps s_client reading until we close.
        driver_pump(d, [] { return false; }, dtls ? 2500 : 1000);
    }
    r.received = d.received;
    r.srtp_keys = to_std(hex_encode(d.tls.srtp_keying_material, true));
    r.fingerprint = to_std(dtls_peer_fingerprint(d.tls));
    r.resent = d.tls.progress.last_flight_resent;
    r.client_status = finish_peer(pid);
    r.client_out = read_whole(out);
    driver_close(d);
    close(listen_fd);
    return r;
}

// --- our client against s_server ---------------------------------------------------

struct dialled {
    bool done = false;
    std::string reply;
    std::string server_out;
    tls_test_driver* d = nullptr;
};

// Our client against one s_server run; the driver stays open for checks
// until the caller closes it.
inline dialled dial(tls_test_driver& d, const std::string& server_args, bool dtls = false,
             bool send_data = true)
{
    dialled r;
    const int port = free_loopback_port(dtls ? SOCK_DGRAM : SOCK_STREAM);
    const std::string out = "server" + std::to_string(port) + ".out";
    // s_server ends at the end of its input: a fifo held open for reading
    // and writing never ends.
    const std::string fifo = "in" + std::to_string(port);
    const pid_t pid = start_peer("sh -c 'rm -f " + fifo + "; mkfifo " + fifo + "; exec 3<>" + fifo +
                                     "; exec timeout 12 openssl s_server -accept 127.0.0.1:" +
                                     std::to_string(port) + " -naccept 1 " + server_args + " <&3'",
                                 out);
    if (dtls) {
        wait_for_text(out, "ACCEPT");
        dtls_start(d.tls, true);
    }
    if (driver_connect(d, port)) {
        if (!dtls)
            tls_start_client(d.tls);
        r.done = driver_pump(d, [&] { return driver_done(d); });
        if (r.done && send_data && !dtls) {
            driver_send(d, "hello\n");
            driver_pump(d, [&] { return d.received.find('\n') != std::string::npos; }, 5000);
        }
        if (dtls) {
            driver_pump(d, [] { return false; }, 1000);
            send_alert(d.tls, 0, 1); // close_notify ends s_server's session
            driver_send_flight(d, false);
        }
    }
    r.reply = d.received;
    if (d.fd >= 0)
        close(d.fd);
    d.fd = -1;
    finish_peer(pid);
    r.server_out = read_whole(out);
    return r;
}

const std::string rsa_server = "-cert certs/srv.pem -key certs/srv.key -CAfile certs/root.pem -rev";

// DTLS-SRTP as WebRTC asks for it, and the keys s_client or s_server exports.
const std::string srtp_args =
    "-dtls1_2 -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp "
    "-keymatexportlen 60";

inline std::string exported_keys(const std::string& out)
{
    const size_t at = out.find("Keying material: ");
    return at == std::string::npos ? std::string() : out.substr(at + 17, 120);
}

// Both sides in memory, the client not checking the chain.
struct memory_pair {
    tls_connection client, server;
    memory_pair()
    {
        tls_connection_init(client);
        tls_connection_init(server);
        apply_tls_settings(client, legacy_test_settings());
        apply_tls_settings(server, legacy_test_settings());
        tls_set_verify_flag(client, false);
    }
    ~memory_pair()
    {
        tls_connection_destroy(client);
        tls_connection_destroy(server);
    }
    // Moves bytes both ways until neither side has more; the filters see
    // each side's output first.
    void run(const std::function<str(const str&)>& from_client = nullptr,
             const std::function<str(const str&)>& from_server = nullptr)
    {
        for (int round = 0; round < 20; round++) {
            str c = tls_send(client, str());
            if (from_client)
                c = from_client(c);
            tls_receive(server, c);
            str s = tls_send(server, str());
            if (from_server)
                s = from_server(s);
            tls_receive(client, s);
            if (string_is_empty(c) && string_is_empty(s))
                return;
        }
    }
    bool done() const
    {
        return client.handshake_done && server.handshake_done && !client.finished_pending &&
               !server.finished_pending;
    }
};

} // namespace
