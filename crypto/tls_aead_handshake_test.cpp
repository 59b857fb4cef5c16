// The AEAD suites of TLS 1.2 and DTLS 1.2 against openssl: our server
// under s_client and our client against s_server for each GCM and
// ChaCha20-Poly1305 suite, our order winning over the client's, and a
// record whose tag was changed ending in bad_record_mac.
#include "crypto/tls_peer_test_util.h"

namespace {

// The suite is kept as its two wire bytes, high byte first, so C0 2F becomes 0xC02F and can be
// compared with the codes in the client test's rows.
int suite_of(const tls_connection& t)
{
    return string_char_at(t.cipher_suite, 0) << 8 | string_char_at(t.cipher_suite, 1);
}

class AeadHandshake : public Handshake {
protected:
    // The base SetUp may skip the test, and a skipped run must not go on to load certificate
    // files. The added ECDSA certificate is filed under ec.example, which is why the ECDSA rows of
    // the server test ask for that server name.
    void SetUp() override
    {
        Handshake::SetUp();
        if (!IsSkipped())
            add_certificate(s("domain"), s("ec.example"), from_std(text_of("ecsrv.pem")),
                            from_std(text_of("ecsrv.key")));
    }
};

TEST_F(AeadHandshake, ServerTakesEachSuiteFromOpensslClients)
{
    static const struct {
        const char* args;
        const char* cipher;
    } rows[] = {
        { "-cipher ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256" },
        { "-cipher ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384" },
        { "-cipher ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305" },
        { "-servername ec.example -cipher ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256" },
        { "-servername ec.example -cipher ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384" },
        { "-servername ec.example -cipher ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305" },
        // CBC listed first: our order still takes the AEAD suite.
        { "-cipher AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256",
          "ECDHE-RSA-AES128-GCM-SHA256" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        const served got = serve_one(std::string("-tls1_2 ") + r.args);
        EXPECT_TRUE(got.done);
        // The newline closes the match, so a longer suite name that merely starts with the
        // expected one does not pass.
        EXPECT_NE(got.client_out.find(std::string("Cipher is ") + r.cipher + "\n"), std::string::npos)
            << got.client_out;
        EXPECT_EQ(got.received, "ping\n");
        EXPECT_NE(got.client_out.find("pong"), std::string::npos);
    }
}

TEST_F(AeadHandshake, ClientSpeaksEachSuiteWithOpensslServers)
{
    // With -rev the openssl server sends a line back reversed, so the expected reply "olleh" is
    // "hello" after the round trip.
    const std::string ec_server = "-cert certs/ecsrv.pem -key certs/ecsrv.key -CAfile certs/root.pem -rev";
    static const struct {
        bool ec;
        const char* cipher;
        int suite;
    } rows[] = {
        { false, "", 0xC02F }, // s_server takes our order: the first RSA one
        { false, "ECDHE-RSA-AES256-GCM-SHA384", 0xC030 },
        { false, "ECDHE-RSA-CHACHA20-POLY1305", 0xCCA8 },
        { true, "", 0xC02B },
        { true, "ECDHE-ECDSA-AES256-GCM-SHA384", 0xC02C },
        { true, "ECDHE-ECDSA-CHACHA20-POLY1305", 0xCCA9 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cipher);
        tls_test_driver d;
        driver_init(d, false);
        tls_set_server_name(d.tls, s("a.srv.test"));
        // An empty cipher leaves the option out, and s_server then picks from whatever our client
        // offers. The expected code in such a row therefore depends on the order of our suite
        // list.
        const std::string cipher = *r.cipher ? std::string(" -cipher ") + r.cipher : "";
        const dialled got = dial(d, (r.ec ? ec_server : rsa_server) + " -tls1_2" + cipher);
        EXPECT_TRUE(got.done) << got.server_out;
        EXPECT_EQ(got.reply, "olleh\n");
        EXPECT_EQ(suite_of(d.tls), r.suite);
        driver_close(d);
    }
}

TEST_F(AeadHandshake, DtlsBothWaysWithGcm)
{
    for (const char* cipher : { "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384" }) {
        SCOPED_TRACE(cipher);
        const std::string args = srtp_args + " -cipher " + cipher;
        const served got = serve_one(args + " -cert certs/ecpeer.pem -key certs/ecpeer.key", false, true);
        EXPECT_TRUE(got.done);
        EXPECT_NE(got.client_out.find(std::string("Cipher is ") + cipher), std::string::npos)
            << got.client_out;
        // Both ends derive the SRTP keys on their own, so equal values show that they agree on the
        // master secret and on the PRF hash, which differs between the two suites.
        EXPECT_EQ(got.srtp_keys, exported_keys(got.client_out));
        tls_test_driver d;
        driver_init(d, true);
        const dialled ours = dial(d, "-cert certs/ecpeer.pem -key certs/ecpeer.key " + args, true);
        EXPECT_TRUE(ours.done) << ours.server_out;
        EXPECT_TRUE(suite_is_aead(d.tls.cipher_suite));
        EXPECT_EQ(to_std(hex_encode(d.tls.srtp_keying_material, true)), exported_keys(ours.server_out));
        driver_close(d);
    }
}

// One bit of a protected record changed, in the tag or in the ciphertext:
// the receiver refuses it with bad_record_mac and takes no data from it.
TEST_F(AeadHandshake, ChangedRecordEndsInBadRecordMac)
{
    for (const char* suite : { "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-CHACHA20-POLY1305" }) {
        // The tag fills the last 16 bytes of these records. Offset 1 is therefore the tag's last
        // byte, while offset 20 lies four bytes before the tag, in the ciphertext of the 22-byte
        // text.
        for (int from_end : { 1, 20 }) {
            SCOPED_TRACE(std::string(suite) + " " + std::to_string(from_end));
            // The log checks at the end of the round must not find lines left by the previous one.
            clear_log();
            memory_pair p;
            // With a single suite on offer the server has no choice, so the round tests the cipher
            // it names.
            p.client.enabled_suites = tls_suites_from_names(s(suite));
            tls_start_client(p.client);
            p.run();
            ASSERT_TRUE(p.done());
            EXPECT_EQ(to_std(str_from_cstr(tls_suite_name(p.server.cipher_suite))).find("TLS_ECDHE_RSA"), 0u);
            str record = tls_send(p.client, s("twenty-two bytes of it"));
            const int at = string_length(record) - from_end;
            // XOR with 1 flips the lowest bit, so the byte changes whatever value it had.
            set_char_at(record, at, uint8_t(string_char_at(record, at) ^ 0x01));
            EXPECT_TRUE(string_is_empty(tls_receive(p.server, record)));
            EXPECT_TRUE(p.server.closed);
            EXPECT_TRUE(log_has("Bad Record Mac"));
            // The alert is logged as two hex bytes: level 02, fatal, then description 0x14, which
            // is 20, bad_record_mac.
            EXPECT_TRUE(log_has("Send Alert(0214)"));
        }
    }
}

} // namespace
