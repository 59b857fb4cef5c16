// TLS 1.3 in the server role under openssl s_client: each suite, both key
// share groups, the HelloRetryRequest, no group in common, a ticket's
// resumption, and a bad record tag; the key schedule against RFC 8448's
// simple 1-RTT trace.
#include "crypto/tls13.h"

#include "core/encoding.h"
#include "crypto/hmac.h"
#include "crypto/tls_peer_test_util.h"

namespace {

void newest(tls_connection& t)
{
    tls_settings s = tls_settings_defaults();
    apply_tls_settings(t, s);
}

std::string unhex_std(const char* hex) { return from_hex(hex); }

class Tls13Handshake : public Handshake {};

TEST_F(Tls13Handshake, ServerUnderOpensslClients)
{
    static const struct {
        const char* args;
        const char* cipher;
        const char* group; // as s_client names the peer's temp key
    } rows[] = {
        { "-ciphersuites TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", "X25519" },
        { "-ciphersuites TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", "X25519" },
        { "-ciphersuites TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", "X25519" },
        { "-groups P-256", "TLS_AES_128_GCM_SHA256", "ECDH, prime256v1" },
        // The share is for a group we lack: a retry asks for P-256.
        { "-groups X448:P-256", "TLS_AES_128_GCM_SHA256", "ECDH, prime256v1" },
        // An EC certificate signs with ECDSA, an RSA one with PSS.
        { "-servername ec.example -sigalgs ECDSA+SHA256", "TLS_AES_128_GCM_SHA256", "X25519" },
        { "-sigalgs rsa_pss_rsae_sha256", "TLS_AES_128_GCM_SHA256", "X25519" },
    };
    add_certificate(s("domain"), s("ec.example"), from_std(text_of("ecsrv.pem")),
                    from_std(text_of("ecsrv.key")));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        clear_log();
        const served got = serve_one(std::string("-tls1_3 ") + r.args, false, false, {}, newest);
        EXPECT_TRUE(got.done);
        EXPECT_NE(got.client_out.find(std::string("New, TLSv1.3, Cipher is ") + r.cipher), std::string::npos)
            << got.client_out;
        EXPECT_NE(got.client_out.find(std::string("Server Temp Key: ") + r.group), std::string::npos)
            << got.client_out;
        EXPECT_NE(got.client_out.find("Verify return code"), std::string::npos);
        EXPECT_EQ(got.received, "ping\n");
        EXPECT_NE(got.client_out.find("pong"), std::string::npos);
        EXPECT_TRUE(log_has("TLS 1.3 with"));
        if (std::string(r.args).find("X448") != std::string::npos) {
            EXPECT_TRUE(log_has("Send Hello Retry Request"));
        }
    }
}

TEST_F(Tls13Handshake, RefusalsGetTheirAlerts)
{
    // No group in common: handshake_failure (RFC 8446 4.2.8).
    const served none = serve_one("-tls1_3 -groups X448", false, false, {}, newest);
    EXPECT_FALSE(none.done);
    EXPECT_NE(none.client_out.find("alert handshake failure"), std::string::npos) << none.client_out;
    EXPECT_TRUE(log_has("No key share group in common"));
    // With TLS 1.2 as our newest, a 1.3-only client gets protocol_version.
    const served old = serve_one("-tls1_3");
    EXPECT_FALSE(old.done);
    EXPECT_NE(old.client_out.find("alert protocol version"), std::string::npos) << old.client_out;
}

TEST_F(Tls13Handshake, TicketResumesOnce)
{
    const served first = serve_one("-tls1_3 -sess_out t13.pem", true, false, {}, newest);
    EXPECT_TRUE(first.done);
    EXPECT_NE(first.client_out.find("New, TLSv1.3"), std::string::npos) << first.client_out;
    const served again = serve_one("-tls1_3 -sess_in t13.pem", true, false, {}, newest);
    EXPECT_TRUE(again.done);
    EXPECT_NE(again.client_out.find("Reused, TLSv1.3"), std::string::npos) << again.client_out;
    EXPECT_EQ(again.received, "ping\n");
    // The ticket was spent: the same one gives a full handshake.
    const served third = serve_one("-tls1_3 -sess_in t13.pem", true, false, {}, newest);
    EXPECT_TRUE(third.done);
    EXPECT_NE(third.client_out.find("New, TLSv1.3"), std::string::npos) << third.client_out;
}

TEST_F(Tls13Handshake, ClientAgainstOpensslServers)
{
    const std::string ec_server = "-cert certs/ecsrv.pem -key certs/ecsrv.key -CAfile certs/root.pem -rev";
    static const struct {
        bool ec;
        const char* args;
        int suite;
        int group;
    } rows[] = {
        { false, "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", 0x1301, 29 },
        { false, "-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384", 0x1302, 29 },
        { false, "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", 0x1303, 29 },
        // Our share is X25519: a server that wants P-256 asks again.
        { false, "-tls1_3 -groups P-256", 0x1301, 23 },
        { true, "-tls1_3", 0x1301, 29 },
        // A 1.2-only server: our 1.3 offer falls back (its ECDHE on X25519,
        // which the offer lists), PSS signatures and all.
        { false, "-tls1_2", 0xC02F, 0 },
        { false, "-tls1_2 -sigalgs rsa_pss_rsae_sha256", 0xC02F, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        clear_log();
        tls_test_driver d;
        driver_init(d, false);
        newest(d.tls);
        tls_set_server_name(d.tls, s("a.srv.test"));
        const dialled got = dial(d, (r.ec ? ec_server : rsa_server) + " " + r.args);
        std::string lines;
        for (const std::string& l : logged_lines())
            lines += l + "\n";
        EXPECT_TRUE(got.done) << lines;
        EXPECT_EQ(got.reply, "olleh\n");
        EXPECT_EQ(string_char_at(d.tls.cipher_suite, 0) << 8 | string_char_at(d.tls.cipher_suite, 1), r.suite);
        EXPECT_EQ(d.tls.t13.active, r.group != 0);
        if (r.group != 0) {
            EXPECT_EQ(d.tls.t13.group, r.group);
        }
        EXPECT_EQ(to_std(d.tls.peer_name), "*.srv.test");
        driver_close(d);
    }
    // The server's certificate is still checked under 1.3.
    tls_test_driver d;
    driver_init(d, false);
    newest(d.tls);
    tls_set_server_name(d.tls, s("elsewhere.test"));
    const dialled got = dial(d, rsa_server + " -tls1_3");
    EXPECT_FALSE(got.done);
    EXPECT_TRUE(log_has("could not be verified"));
    driver_close(d);
}

// Our 1.3 offer taken out on the way: the 1.3-capable server answers 1.2
// with the sentinel in its random, and our client stops with
// illegal_parameter.
TEST_F(Tls13Handshake, ClientSeesTheDowngradeSentinel)
{
    memory_pair p;
    newest(p.client);
    newest(p.server);
    tls_start_client(p.client);
    p.run([](const str& bytes) {
        str out = str_copy(bytes);
        // supported_versions (00 2b) becomes an unknown extension (7a 7a).
        const int at = find(out, str_from_bytes("\x00\x2b\x00\x05\x04\x03\x04\x03\x03", 9));
        if (at >= 0) {
            set_char_at(out, at, 0x7A);
            set_char_at(out, at + 1, 0x7A);
        }
        return out;
    });
    EXPECT_FALSE(p.done());
    EXPECT_FALSE(p.server.t13.active);
    EXPECT_TRUE(log_has("Downgrade from TLS 1.3 detected"));
    EXPECT_TRUE(log_has("Send Alert(022f)"));
}

// Both our sides in memory: 1.3 end to end, data both ways, a KeyUpdate
// that asks the peer to update too.
TEST_F(Tls13Handshake, BothSidesInMemoryWithKeyUpdate)
{
    memory_pair p;
    newest(p.client);
    newest(p.server);
    tls_start_client(p.client);
    p.run();
    ASSERT_TRUE(p.done());
    EXPECT_TRUE(p.client.t13.active);
    EXPECT_TRUE(p.server.t13.active);
    tls13_send_key_update(p.client, true);
    tls_receive(p.server, tls_send(p.client, s("after the update")));
    // The server answered with its own update; our client reads its data.
    const str reply = tls_receive(p.client, tls_send(p.server, s("answer")));
    EXPECT_EQ(to_std(reply), "answer");
    EXPECT_TRUE(log_has("Receive Key Update"));
    EXPECT_FALSE(p.client.closed);
    EXPECT_FALSE(p.server.closed);
}

// RFC 8448 3: the handshake secrets of the simple 1-RTT trace from its
// X25519 shared secret and transcript hash.
TEST(Tls13KeySchedule, Rfc8448SimpleTrace)
{
    const str zero = str_fill_byte(0, 32);
    const str early = hkdf_extract(32, str(), zero);
    EXPECT_EQ(to_std(hex_encode(early, false)),
              "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
    const str derived = tls13_derive_secret(32, early, "derived", str());
    EXPECT_EQ(to_std(hex_encode(derived, false)),
              "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba");
    const str shared = from_std(unhex_std("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d"));
    const str handshake = hkdf_extract(32, derived, shared);
    EXPECT_EQ(to_std(hex_encode(handshake, false)),
              "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac");
    const str hello_hash = from_std(unhex_std("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8"));
    EXPECT_EQ(to_std(hex_encode(tls13_expand_label(32, handshake, "c hs traffic", hello_hash, 32), false)),
              "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
    const str server_hs = tls13_expand_label(32, handshake, "s hs traffic", hello_hash, 32);
    EXPECT_EQ(to_std(hex_encode(server_hs, false)),
              "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");
    EXPECT_EQ(to_std(hex_encode(tls13_expand_label(32, server_hs, "key", str(), 16), false)),
              "3fce516009c21727d0f2e4e86ee403bc");
    EXPECT_EQ(to_std(hex_encode(tls13_expand_label(32, server_hs, "iv", str(), 12), false)),
              "5d313eb2671276ee13000b30");
}

// A record of the 1.3 session with one bit changed: bad_record_mac, on
// our side (in memory) and on openssl's (a record we spoil on the way out).
TEST_F(Tls13Handshake, ChangedRecordEndsInBadRecordMac)
{
    memory_pair p;
    newest(p.client);
    newest(p.server);
    tls_start_client(p.client);
    p.run();
    ASSERT_TRUE(p.done());
    str record = tls_send(p.client, s("spoiled"));
    set_char_at(record, string_length(record) - 1, uint8_t(string_char_at(record, string_length(record) - 1) ^ 1));
    EXPECT_TRUE(string_is_empty(tls_receive(p.server, record)));
    EXPECT_TRUE(p.server.closed);
    EXPECT_TRUE(log_has("Bad Record Mac"));
    EXPECT_TRUE(log_has("Send Alert(0214)"));

    int port = 0;
    const int listen_fd = driver_listen(false, port);
    const std::string out = "flip" + std::to_string(port) + ".out";
    const pid_t pid = start_peer("sh -c '(printf \"ping\\n\"; sleep 3) | timeout 15 openssl s_client -tls1_3 -ign_eof -connect 127.0.0.1:" +
                                     std::to_string(port) + "'",
                                 out);
    tls_test_driver d;
    driver_init(d, false);
    newest(d.tls);
    ASSERT_TRUE(driver_accept(d, listen_fd));
    ASSERT_TRUE(driver_pump(d, [&] { return driver_done(d); }));
    str ours = tls_send(d.tls, s("pong\n"));
    set_char_at(ours, string_length(ours) - 1, uint8_t(string_char_at(ours, string_length(ours) - 1) ^ 1));
    driver_write(d, ours);
    driver_pump(d, [&] { return d.tls.alert_received; });
    EXPECT_TRUE(log_has("Bad record MAC (20)"));
    finish_peer(pid);
    EXPECT_NE(read_whole(out).find("bad record mac"), std::string::npos) << read_whole(out);
    driver_close(d);
    close(listen_fd);
}

} // namespace
