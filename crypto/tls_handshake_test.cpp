// The handshake against openssl on loopback: our server under s_client and
// our client against s_server, over TLS and DTLS, with the certificates
// that testdata/make_tls_certs.sh makes.
#include "crypto/tls_handshake.h"

#include "crypto/tls_peer_test_util.h"

namespace {


// Each row narrows what s_client offers to one version and suite, so the server has a single
// possible answer; the last row leaves the choice open. Both ends are then checked: what s_client
// reports, and the application data that passed each way.
TEST_F(Handshake, ServerCompletesWithOpensslClients)
{
    static const struct {
        const char* args;
        const char* cipher; // as s_client names it
        const char* protocol;
    } rows[] = {
        { "-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", "ECDHE-RSA-AES128-SHA256", "TLSv1.2" },
        { "-tls1_2 -cipher ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES128-SHA", "TLSv1.2" },
        { "-tls1_2 -cipher ECDHE-RSA-AES256-SHA", "ECDHE-RSA-AES256-SHA", "TLSv1.2" },
        { "-tls1_2 -cipher AES128-SHA", "AES128-SHA", "TLSv1.2" },
        { "-tls1_2 -cipher AES256-SHA", "AES256-SHA", "TLSv1.2" },
        { "-tls1_1 -cipher AES128-SHA:@SECLEVEL=0", "AES128-SHA", "TLSv1.1" },
        { "-tls1 -cipher AES128-SHA:@SECLEVEL=0", "AES128-SHA", "TLSv1" },
        // Everything offered: the client's order picks ECDHE.
        { "", "ECDHE-RSA-AES", "TLSv1.2" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        const served got = serve_one(r.args);
        EXPECT_TRUE(got.done);
        // A substring search, so the last row's "ECDHE-RSA-AES" accepts any suite whose name
        // begins that way, whatever its key size and mode.
        EXPECT_NE(got.client_out.find(std::string("Cipher is ") + r.cipher), std::string::npos)
            << got.client_out;
        // The newline ends the match: without it "TLSv1" would also be found in "TLSv1.2", and the
        // TLS 1.0 row would pass on a later version.
        EXPECT_NE(got.client_out.find(std::string("Protocol  : ") + r.protocol + "\n"),
                  std::string::npos);
        EXPECT_NE(got.client_out.find("Secure Renegotiation IS supported"), std::string::npos);
        EXPECT_EQ(got.received, "ping\n");
        EXPECT_NE(got.client_out.find("pong"), std::string::npos);
    }
}

// The name in the ClientHello selects the certificate. A name with a certificate of its own gets
// it; an unknown one does not fail the handshake but gets the srv.test certificate and a log line.
TEST_F(Handshake, ServerNamePicksTheDomainsCertificate)
{
    const served named = serve_one("-servername a.example");
    EXPECT_TRUE(named.done);
    EXPECT_NE(named.client_out.find("CN = a.example"), std::string::npos) << named.client_out;
    EXPECT_TRUE(was_logged("TLS in domain a.example"));
    const served other = serve_one("-servername b.example");
    EXPECT_TRUE(other.done);
    EXPECT_NE(other.client_out.find("CN = srv.test"), std::string::npos);
    EXPECT_TRUE(was_logged("No specific certificate found for domain b.example"));
}

TEST_F(Handshake, SessionsResumeOnlyUnderTheirDomain)
{
    // With -no_ticket the client offers no session ticket, so resumption can work only through the
    // session id and the server's cache. -sess_out writes the session to sess.pem, which both
    // later runs read back.
    const served first = serve_one("-sess_out sess.pem -no_ticket", true);
    EXPECT_TRUE(first.done);
    EXPECT_NE(first.client_out.find("New, TLSv1.2"), std::string::npos);
    // Cleared so that "Resuming session " below must come from the second connection.
    clear_log();
    const served again = serve_one("-sess_in sess.pem -no_ticket", true);
    EXPECT_TRUE(again.done);
    EXPECT_NE(again.client_out.find("Reused, TLSv1.2"), std::string::npos) << again.client_out;
    EXPECT_TRUE(log_has("Resuming session "));
    EXPECT_EQ(again.received, "ping\n");
    // The same id under another domain's certificate is a new session.
    const served elsewhere = serve_one("-sess_in sess.pem -no_ticket -servername a.example", true);
    // Refusing to resume is no error: the handshake completes in full, and s_client reports "New"
    // instead of "Reused". Resuming here would carry a session made under one domain's certificate
    // over to another domain.
    EXPECT_TRUE(elsewhere.done);
    EXPECT_NE(elsewhere.client_out.find("New, TLSv1.2"), std::string::npos);
    EXPECT_TRUE(log_has("not found"));
}

TEST_F(Handshake, VersionsOutsideTheRangeGetProtocolVersion)
{
    const served v13 = serve_one("-tls1_3");
    EXPECT_FALSE(v13.done);
    EXPECT_NE(v13.client_out.find("alert protocol version"), std::string::npos) << v13.client_out;
    // The version is logged as its two bytes: TLS 1.3 is 0x0304, so 3.4.
    EXPECT_TRUE(was_logged("TLS version 3.4 is not supported"));
}


// The mirror of the server test: our client against s_server, whose options force one suite,
// signature algorithm or version per row. The results are read from the client's own connection
// record, so the driver must stay open until the checks are done.
TEST_F(Handshake, ClientCompletesWithOpensslServers)
{
    static const struct {
        const char* args;
        int suite;
        int version;
    } rows[] = {
        // The server takes our order: ECDHE_RSA with AES-128-GCM first.
        { "", 0xC02F, 0x0303 },
        { "-cipher ECDHE-RSA-AES128-SHA256", 0xC027, 0x0303 },
        { "-cipher AES128-SHA", 0x002F, 0x0303 },
        { "-cipher AES256-SHA", 0x0035, 0x0303 },
        { "-cipher ECDHE-RSA-AES256-SHA", 0xC014, 0x0303 },
        // A SHA-384 signature on the ServerKeyExchange.
        { "-sigalgs RSA+SHA384", 0xC02F, 0x0303 },
        { "-sigalgs RSA+SHA1 -cipher ECDHE-RSA-AES128-SHA:@SECLEVEL=0", 0xC013, 0x0303 },
        // TLS 1.0 with ECDHE: the ServerKeyExchange has no algorithm field.
        { "-tls1 -cipher ECDHE-RSA-AES128-SHA:@SECLEVEL=0", 0xC013, 0x0301 },
        { "-tls1_1 -cipher AES128-SHA:@SECLEVEL=0", 0x002F, 0x0302 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        tls_test_driver d;
        driver_init(d, false);
        tls_set_server_name(d.tls, s("a.srv.test"));
        const dialled got = dial(d, rsa_server + " " + r.args);
        EXPECT_TRUE(got.done) << got.server_out;
        // "hello" reversed: s_server's -rev mode sends each line back reversed, so this reply
        // shows that application data was decrypted correctly on both sides.
        EXPECT_EQ(got.reply, "olleh\n");
        // The suite is kept as two bytes, high byte first: C0 2F gives 0xC02F.
        EXPECT_EQ(string_char_at(d.tls.cipher_suite, 0) << 8 | string_char_at(d.tls.cipher_suite, 1),
                  r.suite);
        EXPECT_EQ(string_char_at(d.tls.version, 0) << 8 | string_char_at(d.tls.version, 1),
                  r.version);
        // peer_name holds the name as the certificate writes it, wildcard included, not the host
        // that was asked for.
        EXPECT_EQ(to_std(d.tls.peer_name), "*.srv.test");
        driver_close(d);
    }
}

// With verification on, the client must accept both the chain and the name. The srv rows vary the
// host against one wildcard certificate; stranger and expired keep a matching host and fail on the
// certificate itself.
TEST_F(Handshake, ClientChecksTheServersChainAndName)
{
    static const struct {
        const char* cert;
        const char* host;
        bool ok;
        const char* logged;
    } rows[] = {
        { "srv", "a.srv.test", true, "Certificate name *.srv.test matches" },
        { "srv", "A.SRV.Test", true, "Certificate name *.srv.test matches" },
        { "srv", "badsrv.test", false, "Certificate for badsrv.test could not be verified with *.srv.test" },
        { "srv", "srv.test", false, "Certificate for srv.test could not be verified with *.srv.test" },
        { "srv", "x.a.srv.test", false, "could not be verified" },
        { "srv", "", false, "Certificate for  could not be verified" },
        { "stranger", "a.srv.test", false, "could not be verified" },
        { "expired", "a.srv.test", false, "could not be verified" },
        // An address is matched by an iPAddress entry only, never by the CN.
        { "ip", "127.0.0.1", true, "Certificate name 127.0.0.1 matches" },
        { "ipcn", "127.0.0.1", false, "Certificate for 127.0.0.1 could not be verified" },
        // No dNSName: the CN names the host.
        { "ip", "ip.test", true, "Certificate name ip.test matches" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.cert) + " " + r.host);
        // Several rows expect the same words, such as "could not be verified", so a line left from
        // an earlier row would satisfy a later one.
        clear_log();
        tls_test_driver d;
        driver_init(d, false);
        tls_set_server_name(d.tls, s(r.host));
        tls_set_verify_flag(d.tls, true);
        const dialled got = dial(d, "-cert certs/" + std::string(r.cert) + ".pem -key certs/" +
                                        r.cert + ".key -rev");
        EXPECT_EQ(got.done, r.ok);
        EXPECT_TRUE(log_has(r.logged)) << r.logged;
        if (!r.ok) {
            // The trace gives level and code in hex: 02 is fatal and 2e is 46,
            // certificate_unknown, which s_server reports in words on the next line.
            EXPECT_TRUE(log_has("Send Alert(022e)"));
            EXPECT_NE(got.server_out.find("certificate unknown"), std::string::npos);
        }
        driver_close(d);
    }
    // Without the check a stranger's chain is taken.
    tls_test_driver d;
    driver_init(d, false);
    tls_set_verify_flag(d.tls, false);
    const dialled got = dial(d, "-cert certs/stranger.pem -key certs/stranger.key -rev");
    EXPECT_TRUE(got.done);
    // The name is recorded even though nothing was verified, so peer_name alone is what the peer
    // claims and no proof of who it is.
    EXPECT_EQ(to_std(d.tls.peer_name), "srv.test");
    driver_close(d);
}

TEST_F(Handshake, ClientPresentsItsCertificateWhenAsked)
{
    tls_test_driver d;
    driver_init(d, false);
    tls_set_local_domain(d.tls, s("client.example"));
    tls_set_server_name(d.tls, s("a.srv.test"));
    // -Verify makes s_server insist on a client certificate, and -verify_return_error ends the
    // handshake if its chain does not verify. A completed handshake therefore covers the
    // Certificate and CertificateVerify messages and the chain behind them.
    const dialled got = dial(d, rsa_server + " -Verify 1 -verify_return_error");
    EXPECT_TRUE(got.done) << got.server_out;
    EXPECT_EQ(got.reply, "olleh\n");
    EXPECT_NE(got.server_out.find("CN = client.example"), std::string::npos) << got.server_out;
    EXPECT_EQ(got.server_out.find("verify error"), std::string::npos);
    driver_close(d);
    // TLS 1.0: the CertificateVerify signs MD5 and SHA-1.
    tls_test_driver old;
    driver_init(old, false);
    tls_set_local_domain(old.tls, s("client.example"));
    tls_set_server_name(old.tls, s("a.srv.test"));
    const dialled got10 = dial(old, rsa_server + " -Verify 1 -verify_return_error -tls1 -cipher AES128-SHA:@SECLEVEL=0");
    EXPECT_TRUE(got10.done) << got10.server_out;
    EXPECT_NE(got10.server_out.find("CN = client.example"), std::string::npos);
    driver_close(old);
}

// --- DTLS ------------------------------------------------------------------------------


TEST_F(Handshake, DtlsClientAgainstOpensslServer)
{
    // -listen: the HelloVerifyRequest path; -verify: a CertificateRequest,
    // answered with the EC certificate and an ECDSA CertificateVerify;
    // SHA-1/ECDSA, which we offer, on the ServerKeyExchange.
    for (const char* extra :
         { "", " -listen", " -verify 1", " -sigalgs ECDSA+SHA1 -cipher DEFAULT:@SECLEVEL=0" }) {
        // The empty row is the plain handshake; each of the others adds one s_server option to it
        // and has its extra checks below, apart from the signature row, which only has to
        // complete.
        SCOPED_TRACE(extra);
        clear_log();
        tls_test_driver d;
        driver_init(d, true);
        const dialled got =
            dial(d, "-cert certs/ecpeer.pem -key certs/ecpeer.key " + srtp_args + extra, true);
        EXPECT_TRUE(got.done) << got.server_out;
        EXPECT_EQ(d.tls.srtp_keys_ready, 1);
        // 0001 is the use_srtp code of SRTP_AES128_CM_SHA1_80, the same profile the DTLS server
        // test looks for by name.
        EXPECT_EQ(to_std(hex_encode(d.tls.srtp_profile, false)), "0001");
        // Each side derives the keying material for itself from the master secret and the two
        // randoms, so equal bytes show that both ended with the same secrets. Nothing in the
        // handshake sends these bytes.
        EXPECT_EQ(to_std(hex_encode(d.tls.srtp_keying_material, true)), exported_keys(got.server_out))
            << got.server_out;
        if (std::string(extra) == " -listen") {
            EXPECT_TRUE(log_has("Receive Hello Verify Request"));
        }
        if (std::string(extra) == " -verify 1") {
            EXPECT_TRUE(log_has("Send Certificate Verify"));
            EXPECT_NE(got.server_out.find("CN = ec"), std::string::npos) << got.server_out;
        }
        // The peer's leaf, as SDP names it.
        const std::string want = run("openssl x509 -in certs/ecpeer.pem -noout -fingerprint -sha256");
        // openssl's line has a label before the digest, hence a search instead of a comparison. An
        // empty fingerprint would be found in any text, which is why the next line is needed too.
        EXPECT_NE(want.find(to_std(dtls_peer_fingerprint(d.tls))), std::string::npos);
        EXPECT_FALSE(string_is_empty(dtls_peer_fingerprint(d.tls)));
        driver_close(d);
    }
}

TEST_F(Handshake, DtlsServerRefusesDtls10)
{
    // The DTLS certificate is the EC one; DTLS 1.0 has no suite for it here.
    const served got = serve_one("-dtls1 -cipher DEFAULT:@SECLEVEL=0", false, true);
    EXPECT_FALSE(got.done);
    // The server answers with an alert instead of falling silent, so the client can tell a refused
    // version from lost packets.
    EXPECT_NE(got.client_out.find("alert protocol version"), std::string::npos) << got.client_out;
}

// The server side of DTLS-SRTP, with and without packet loss. In the second run the client does
// not get our final flight and repeats its own, which must make the server send its flight again
// and still leave both sides with the same keys.
TEST_F(Handshake, DtlsServerUnderOpensslClient)
{
    // Second run: our final flight (ChangeCipherSpec, Finished) is lost once.
    for (int lost : { 0, 2 }) {
        SCOPED_TRACE(lost);
        std::set<int> drop;
        // 0 stands for no loss: the set stays empty, and resent must then be false.
        if (lost)
            drop.insert(lost);
        const served got = serve_one(srtp_args + " -cert certs/ecpeer.pem -key certs/ecpeer.key", false,
                                     true, drop);
        EXPECT_TRUE(got.done);
        EXPECT_EQ(got.resent, lost != 0);
        const std::string keys = exported_keys(got.client_out);
        // The SRTP profile needs two 16-byte keys and two 14-byte salts: 60 bytes, printed as 120
        // hex digits. The size check also keeps two empty strings from passing as equal on the
        // next line.
        EXPECT_EQ(keys.size(), 120u) << got.client_out;
        EXPECT_EQ(got.srtp_keys, keys);
        const std::string want = run("openssl x509 -in certs/ecpeer.pem -noout -fingerprint -sha256");
        EXPECT_FALSE(got.fingerprint.empty());
        EXPECT_NE(want.find(got.fingerprint), std::string::npos);
        EXPECT_NE(got.client_out.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80"),
                  std::string::npos);
    }
}

} // namespace

// --- both sides in memory, with the bytes between them edited ---------------------------

namespace {

// Changes the first plaintext handshake record holding a message of the
// type; records after a ChangeCipherSpec are left alone.
using edit = std::function<void(str& message)>;

// Walks the stream record by record (type, two version bytes, two length bytes, then the fragment)
// and writes it out again with at most one fragment changed. Records that do not match come out as
// they went in.
str edit_message(const str& stream, int type, const edit& change)
{
    str out;
    int at = 0;
    bool protected_now = false;
    bool done = false;
    while (at + 5 <= string_length(stream)) {
        const int length = string_char_at(stream, at + 3) << 8 | string_char_at(stream, at + 4);
        str fragment = substr(stream, at + 5, length);
        const int record_type = string_char_at(stream, at);
        // From here on the fragments are encrypted, and their first byte may equal the wanted type
        // by mere chance; changing one would test the record protection and not the message.
        if (record_type == 20)
            protected_now = true;
        // Looks at the first byte of the record only, so a message is found when it opens its
        // record, not when it follows another inside the same one.
        if (!done && !protected_now && record_type == 22 && string_char_at(fragment, 0) == type) {
            // The callback writes in place; working on a copy leaves the caller's stream as it
            // was.
            fragment = str_copy(fragment);
            change(fragment);
            done = true;
        }
        // Type and version are kept, but the length is written anew from the fragment, so a change
        // may also make the message longer or shorter.
        append(out, substr(stream, at, 3));
        append_char(out, uint8_t(string_length(fragment) >> 8));
        append_char(out, uint8_t(string_length(fragment)));
        append(out, fragment);
        // Steps by the length read from the input, not by that of the changed fragment, or the
        // next record would be looked for in the wrong place.
        at += 5 + length;
    }
    return out;
}


} // namespace

// Each row damages one message in transit and expects the receiving side to notice it at one
// certain check, shown by its log line and alert. The damage leaves the rest well formed, so that
// no earlier check refuses the message first.
TEST_F(Handshake, FaultsInTheMessagesGetTheirAlerts)
{
    static const struct {
        const char* name;
        bool from_server;
        int type;
        // Negative offsets are no positions: -1 to -4 pick one of the special edits in the loop,
        // and value is not used for them. The others count from the first header byte, so the body
        // starts at 4.
        int offset; // in the message, header included
        int value;
        const char* logged;
        // Level and code in hex: 0232 is level 2 and alert 50, which is what too_long sends.
        const char* alert; // as traced by the side that refuses
    } rows[] = {
        // A ClientHello byte the server does not read still counts in the
        // transcript: the Finished no longer matches.
        { "transcript", false, 1, -1, 0, "Finished failed", "Send Alert(0215)" },
        { "curve 24", true, 12, 4 + 2, 0x18, "Unsupported curve", "Send Alert(02ff)" },
        { "signature 06 01", true, 12, 4 + 4 + 65, 0x06, "Hash mismatch", "Send Alert(0233)" },
        // Without sessions the id is empty: the suite is bytes 39 and 40.
        { "suite not offered", true, 2, 4 + 2 + 32 + 1 + 1, 0x05, "Cipher suite not offered",
          "Send Alert(022f)" },
        { "renegotiation info", true, 2, -2, 0, "Bad renegotiation info", "Send Alert(0228)" },
        { "point off the curve", true, 12, -3, 0, "Remote point from server is not on the curve",
          "Send Alert(022f)" },
        { "message too long", false, 1, -4, 0, "Handshake message too long", "Send Alert(0232)" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        // A new pair for each row, since a fatal alert closes the connection for good.
        memory_pair p;
        tls_start_client(p.client);
        auto change = [&](const str& bytes) {
            return edit_message(bytes, r.type, [&](str& m) {
                if (r.offset == -1) {
                    // 05 01 of signature_algorithms becomes 06 01.
                    const int at = find(m, str_from_bytes("\x04\x01\x05\x01", 4));
                    // The match starts at 04 01, so at + 2 is the 05 of the pair after it. The
                    // hello keeps its length and stays readable, which lets the handshake run on
                    // until the Finished messages are compared.
                    set_char_at(m, at + 2, 6);
                } else if (r.offset == -3) {
                    // Header 4, curve type 1, curve 2, point length 1 and the point's leading 04
                    // make 9 bytes before X. With Y unchanged the new X misses the curve. The
                    // signature covers the point as well, so this row also needs the point to be
                    // checked before the signature.
                    set_char_at(m, 9, uint8_t(string_char_at(m, 9) ^ 1)); // X of the point
                } else if (r.offset == -4) {
                    // The top byte of the 24-bit length: 2 << 16 is 131072, exactly MESSAGE_MAX,
                    // and the hello's own lower length bytes take it above. The refusal comes at
                    // once, before the server waits for the claimed bytes.
                    set_char_at(m, 1, 2); // 128 KB and more claimed
                } else if (r.offset == -2) {
                    // The last byte: renegotiation_info's length byte, now 1.
                    set_char_at(m, string_length(m) - 1, 1);
                } else {
                    // The suite takes two bytes. Its low byte at 40 is written below; without
                    // clearing the high byte at 39 a suite such as C0 2F would become C0 05 and
                    // not 00 05.
                    if (r.type == 2)
                        set_char_at(m, r.offset - 1, 0); // 00 05, RC4 is off
                    // In the ServerKeyExchange 4 + 2 = 6 is the low byte of the curve, turning 23
                    // into 24, and 4 + 4 + 65 = 73 is the hash byte that follows the 65-byte
                    // point.
                    set_char_at(m, r.offset, uint8_t(r.value));
                }
            });
        };
        // The first argument of run edits what the client sends, the second what the server sends.
        if (r.from_server)
            p.run(nullptr, change);
        else
            p.run(change, nullptr);
        EXPECT_FALSE(p.done());
        EXPECT_TRUE(log_has(r.logged));
        EXPECT_TRUE(log_has(r.alert));
    }
}

TEST_F(Handshake, MessagesOutOfOrderOrAfterTheEnd)
{
    {
        // No Certificate from the server: its ServerKeyExchange comes too early.
        clear_log();
        memory_pair p;
        tls_start_client(p.client);
        p.run(nullptr, [](const str& bytes) {
            return edit_message(bytes, 11, [](str& m) { set_char_at(m, 0, 99); });
        });
        // Type 99 fails handled_type, so dispatch drops the message without an alert and leaves it
        // out of the transcript. The client goes on waiting for a Certificate, and the next
        // message, type 12, is not in its expected mask.
        EXPECT_TRUE(was_logged("Ignoring handshake type 99"));
        EXPECT_TRUE(was_logged("Unexpected handshake message 12"));
        EXPECT_TRUE(log_has("Send Alert(020a)"));
        EXPECT_TRUE(p.client.closed);
    }
    {
        // A second ClientHello on a finished connection.
        clear_log();
        memory_pair p;
        tls_start_client(p.client);
        p.run();
        ASSERT_TRUE(p.done());
        // Sent under the keys of the finished handshake. The server has handshake_done set and no
        // Finished pending, so message_expected refuses type 1 with alert 100, which is 64 in hex.
        tls_send_client_hello(p.client);
        p.run();
        EXPECT_TRUE(was_logged("Renegotiation refused"));
        EXPECT_TRUE(log_has("Send Alert(0264)"));
        EXPECT_TRUE(p.server.closed);
    }
    {
        // The server's whole first flight in one record, and a HelloRequest
        // at the end, which the client ignores.
        clear_log();
        memory_pair p;
        tls_start_client(p.client);
        int joined = 0;
        p.run(nullptr, [&](const str& bytes) {
            // Only the first batch that starts with a handshake record is joined; the server's
            // later output, ChangeCipherSpec and Finished, has to keep its own records.
            if (string_char_at(bytes, 0) != 22 || joined++ > 0)
                return bytes;
            str body;
            for (int at = 0; at + 5 <= string_length(bytes);) {
                const int length = string_char_at(bytes, at + 3) << 8 | string_char_at(bytes, at + 4);
                // Dropping the record headers leaves the messages back to back.
                // tls_handshake_input must then take several out of one input, each by its own
                // length field.
                append(body, substr(bytes, at + 5, length));
                at += 5 + length;
            }
            str one = substr(bytes, 0, 3);
            append_char(one, uint8_t(string_length(body) >> 8));
            append_char(one, uint8_t(string_length(body)));
            return one + body;
        });
        EXPECT_TRUE(p.done());
        // Type 0 with length 0 is a header and nothing more, the shortest input the loop takes.
        // After the Finished the expected mask is 0, so this passes only because message_expected
        // lets type 0 through on a client before it looks at the mask.
        tls_handshake_input(p.client, str_from_bytes("\x00\x00\x00\x00", 4));
        EXPECT_TRUE(log_has("Receive Hello Request"));
        EXPECT_FALSE(p.client.closed);
    }
}

TEST_F(Handshake, InMemoryRolesSessionsAndClientCertificates)
{
    {
        // A client whose maximum is TLS 1.1 offers TLS 1.0 and no ECDHE:
        // RSA key exchange.
        memory_pair p;
        p.client.client_max_version = 0x0302;
        tls_start_client(p.client);
        p.run();
        EXPECT_TRUE(p.done());
        EXPECT_EQ(to_std(hex_encode(p.server.version, false)), "0301");
        EXPECT_EQ(to_std(hex_encode(p.server.cipher_suite, false)), "002f");
        // With RSA key exchange the client picks the premaster secret and sends it encrypted, so
        // equal master secrets show that the server decrypted it correctly.
        EXPECT_TRUE(equals(p.client.security.master_secret, p.server.security.master_secret));
    }
    memory_pair first;
    tls_enable_sessions(first.server, true);
    tls_start_client(first.client);
    first.run();
    ASSERT_TRUE(first.done());
    EXPECT_EQ(string_length(first.client.session_id), 32);
    clear_log();
    // A new server object that still finds the session: the cache belongs to the process, not to
    // the connection that stored it.
    memory_pair second;
    tls_enable_sessions(second.server, true);
    // Set before tls_start_client, because the ClientHello carries this id.
    second.client.session_id = first.client.session_id;
    tls_start_client(second.client);
    second.run();
    EXPECT_TRUE(log_has("Resuming session "));
    // Our client does not resume: the server's early ChangeCipherSpec is refused.
    EXPECT_TRUE(log_has("Cannot change chipher spec without master secret"));

    // A client certificate asked for by a TLS server: verified, kept.
    memory_pair asked;
    asked.server.request_client_certificate = true;
    tls_set_local_domain(asked.client, s("client.example"));
    tls_start_client(asked.client);
    asked.run();
    EXPECT_TRUE(asked.done());
    // The identity the server keeps comes from the certificate the client sent and proved to hold
    // the key of.
    EXPECT_EQ(to_std(asked.server.client_certificate_domain), "client.example");
    // A forged CertificateVerify: refused.
    clear_log();
    memory_pair forged;
    forged.server.request_client_certificate = true;
    tls_set_local_domain(forged.client, s("client.example"));
    tls_start_client(forged.client);
    // The CertificateVerify goes out before the client's ChangeCipherSpec, so edit_message can
    // still reach it in plaintext. The flipped bit lies in the last byte of the signature: all
    // lengths stay right and only the signature check can fail.
    forged.run([](const str& bytes) {
        return edit_message(bytes, 15, [](str& m) {
            set_char_at(m, string_length(m) - 1, uint8_t(string_char_at(m, string_length(m) - 1) ^ 1));
        });
    });
    EXPECT_TRUE(was_logged("Hash mismatch"));
    // The Certificate arrived intact before the forged proof; its name must not remain as the
    // client's identity.
    EXPECT_TRUE(string_is_empty(forged.server.client_certificate_domain));
}

TEST(TlsNames, WildcardsAndCase)
{
    // Matching is by whole labels: the star needs exactly one non-empty label in its place. The
    // last two rows show that an empty host matches nothing, not even an empty pattern.
    static const struct {
        const char* pattern;
        const char* host;
        bool match;
    } rows[] = {
        { "a.srv.test", "A.SRV.TEST", true },
        { "*.srv.test", "a.srv.test", true },
        { "*.SRV.test", "b.Srv.Test", true },
        { "*.srv.test", "srv.test", false },     // never the bare domain
        { "*.srv.test", "x.a.srv.test", false }, // one label deep
        { "*.srv.test", "asrv.test", false },
        { "*.srv.test", ".srv.test", false },
        { "a*.srv.test", "ab.srv.test", false }, // only the whole left-most label
        { "*.*.test", "a.b.test", false },
        { "*", "a", false },
        { "srv.test", "", false },
        { "", "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " " + r.host);
        EXPECT_EQ(tls_name_matches(s(r.pattern), s(r.host)), r.match);
    }
}

TEST(TlsReaders, NeverPastTheEnd)
{
    // Holds a vector with a one-byte length (02, AA BB) and then one with a two-byte length (00
    // 05) that claims more than the three bytes left.
    const str body = str_from_bytes("\x02\xAA\xBB\x00\x05xyz", 8);
    int c = 0;
    EXPECT_EQ(to_std(hex_encode(tls_read_vector8(body, c), false)), "aabb");
    EXPECT_EQ(c, 3);
    EXPECT_TRUE(string_is_empty(tls_read_vector16(body, c))); // 5 bytes claimed, 3 there
    // A failed read still moves the cursor, so a parser that goes on reading gets empty fields and
    // not bytes from the middle of a broken one.
    EXPECT_EQ(c, 8);
    // Two bytes are left at 6 and three are wanted: none are handed out, not the two that are
    // there.
    c = 6;
    EXPECT_TRUE(string_is_empty(tls_read_bytes(body, c, 3)));
    EXPECT_EQ(c, 8);
    c = 0;
    EXPECT_TRUE(string_is_empty(tls_read_vector_n(body, c, 5)));
}

// The first message a client sends, and what a DTLS client does with
// repeated, early and split ServerHello fragments.
TEST(TlsClientHello, SuitesAndExtensions)
{
    static const struct {
        bool dtls;
        // DTLS versions count downwards: FEFD is DTLS 1.2 and FEFF is 1.0, so the lower number is
        // the newer version.
        int max;
        bool rc4;
        const char* version;
        // Starts with the list length in bytes, so a suite too many is caught as well: 0016 is 22
        // bytes, eleven suites of two bytes; allowing RC4 adds two and makes it 001a.
        const char* suites;
    } rows[] = {
        // The AEAD suites lead wherever ECDHE is offered.
        { false, 0x0303, false, "0303", "0016c02bc02fcca9cca8c02cc030c013c027c014002f0035" },
        { false, 0x0302, false, "0301", "0004002f0035" },
        { false, 0x0303, true, "0303", "001ac02bc02fcca9cca8c02cc030c013c027c014002f003500040005" },
        { true, 0xFEFD, false, "fefd", "0014c02bcca9c02cc009c00ac013c027c014002f0035" },
        { true, 0xFEFF, false, "feff", "0004002f0035" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.suites);
        tls_connection t;
        tls_connection_init(t);
        apply_tls_settings(t, legacy_test_settings());
        // Set after apply_tls_settings, so the row's value holds whatever the settings say.
        t.allow_rc4 = r.rc4;
        if (r.dtls) {
            t.dtls_max_version = r.max;
            dtls_start(t, true);
        } else {
            t.client_max_version = r.max;
            tls_set_server_name(t, s("host.example"));
            tls_start_client(t);
        }
        // The transcript holds the ClientHello as soon as it is made, handshake header included
        // but no record header, so nothing has to be sent or received.
        const std::string hello = to_std(hex_encode(t.transcript, false));
        // Counted in hex digits: 12 header bytes on DTLS are 24, and 4 on TLS are 8. The client's
        // version comes right after them.
        const int header = r.dtls ? 24 : 8;
        EXPECT_EQ(hello.substr(header, 4), r.version);
        EXPECT_NE(hello.find(r.suites), std::string::npos) << hello;
        // signature_algorithms: on DTLS three pairs, so a list of 6 bytes in an extension of 8; on
        // TLS four pairs, 8 in 10.
        EXPECT_NE(hello.find(r.dtls ? "000d0008000604010403020" "3" : "000d000a00080403040105010201"),
                  std::string::npos);
        // Uncompressed points only, and a single curve, 0017 (P-256).
        EXPECT_NE(hello.find("000b00020100000a000400020017"), std::string::npos);
        // use_srtp with profiles 0001 and 0002 and an empty key identifier: 2 + 4 + 1 = 7 bytes.
        // It must be there on DTLS and absent on TLS.
        EXPECT_EQ(hello.find("000e0007000400010002" "00") != std::string::npos, r.dtls);
        // The server name: 12 letters, with type and length 15 (0f), with the list length 17 (11).
        // No name is set on DTLS, where the empty string makes this check always pass.
        EXPECT_NE(hello.find(r.dtls ? "" : "0000001100" "0f00000c686f73742e6578616d706c65"),
                  std::string::npos);
        // The empty renegotiation_info closes the hello: ten hex digits are its five bytes, type
        // ff01, length 1 and a zero.
        EXPECT_EQ(hello.substr(hello.size() - 10), "ff01000100");
        tls_connection_destroy(t);
    }
}

TEST(DtlsReassembly, RepeatsEarlyFragmentsAndSplits)
{
    log_capture_all();
    tls_connection t;
    tls_connection_init(t);
    apply_tls_settings(t, tls_settings_defaults());
    // dtls_start leaves receive_message_seq at -1, so the first message is taken with whatever
    // number it has: 0 for this connection and 1 for the second one below.
    dtls_start(t, true);
    // A ServerHello (version, random, empty id, 00 2F, 00) in fragments.
    str body = str_from_2chars(char(0xFE), char(0xFD)) + str_fill_byte(7, 32);
    append(body, str_from_bytes("\x00\x00\x2f\x00", 4));
    // Builds the 12-byte DTLS header: type, whole length (3 bytes), message number (2), offset (3)
    // and fragment length (3). The length passed in is that of the whole message and may exceed
    // the data.
    auto fragment = [](int type, int length, int seq, int offset, const str& data) {
        str f;
        append_char(f, uint8_t(type));
        append(f, str_from_3chars(char(length >> 16), char(length >> 8), char(length)));
        append(f, str_from_2chars(char(seq >> 8), char(seq)));
        append(f, str_from_3chars(0, char(offset >> 8), char(offset)));
        const int n = string_length(data);
        append(f, str_from_3chars(char(n >> 16), char(n >> 8), char(n)));
        return f + data;
    };
    const int n = string_length(body);
    const std::string trace = "DTLS Receive Server Hello(";
    // Counts the trace lines that begin with the ServerHello text. The handler writes one per
    // call, so this is the number of times the message was really dispatched and not just
    // received.
    auto heard = [&] {
        int count = 0;
        for (const std::string& line : logged_lines())
            count += line.rfind(trace, 0) == 0;
        return count;
    };
    // Two message_seq ahead: dropped.
    dtls_handshake_input(t, fragment(2, n, 0, 0, body));
    EXPECT_EQ(heard(), 1);
    // After number 0 only 0 and 1 are accepted. Taking 2 would skip a message that may still be on
    // its way.
    dtls_handshake_input(t, fragment(2, n, 2, 0, body));
    EXPECT_EQ(heard(), 1);
    // The same message again: dropped.
    dtls_handshake_input(t, fragment(2, n, 0, 0, body));
    // The finished message stays in reassembly with all its bytes marked, so the copy brings
    // nothing new and is not dispatched a second time.
    EXPECT_EQ(heard(), 1);
    EXPECT_FALSE(t.closed);
    tls_connection_destroy(t);

    // The second half first: the message is taken once, whole.
    tls_connection u;
    tls_connection_init(u);
    apply_tls_settings(u, tls_settings_defaults());
    dtls_start(u, true);
    clear_log();
    // The body has 38 bytes; this puts 20 to 37 in place and leaves 0 to 19 unmarked, so nothing
    // is dispatched yet.
    dtls_handshake_input(u, fragment(2, n, 1, 20, substr_from(body, 20)));
    EXPECT_EQ(heard(), 0);
    // Two copies of the first half in one input: the first fills the gap and completes the
    // message, the second finds its bytes marked and is dropped.
    dtls_handshake_input(u, fragment(2, n, 1, 0, str_left(body, 20)) +
                                fragment(2, n, 1, 0, str_left(body, 20)));
    EXPECT_EQ(heard(), 1);
    // The random covers bytes 2 to 33 and so spans the cut at 20; it comes out right only if both
    // halves were put at their offsets.
    EXPECT_TRUE(equals(u.security.server_random, str_fill_byte(7, 32)));
    EXPECT_EQ(to_std(hex_encode(u.cipher_suite, false)), "002f");
    tls_connection_destroy(u);
}

TEST(TlsCertificateRequest, BodyOfADtlsServer)
{
    tls_connection t;
    tls_connection_init(t);
    t.is_dtls = true;
    // No hello has chosen a version here, and the version decides whether the request lists
    // signature algorithms.
    t.version = str_from_2chars(char(0xFE), char(0xFD));
    tls_send_certificate_request(t);
    // A 12-byte header, then 13 (0d) body bytes: two certificate types, 01 for RSA and 40 for
    // ECDSA; 6 bytes of signature algorithms in three pairs; and an empty list of authorities.
    EXPECT_EQ(to_std(hex_encode(t.transcript, false)),
              "0d00000d000000000000000d" "020140000604010403020300" "00");
    tls_connection_destroy(t);
}

// Damaged hellos and server flights: every one ends in an answer or an
// alert, never a crash or a read past the input (AddressSanitizer).
TEST_F(Handshake, DamagedMessagesNeverCrash)
{
    // Other tests read log lines, so the level is raised again at the end.
    set_log_level(LOG_TLS, s("0"));
    // One good exchange supplies the bytes for all rounds: the client's hello and the server's
    // answer to it.
    memory_pair good;
    tls_start_client(good.client);
    const str hello = tls_send(good.client, str());
    tls_receive(good.server, hello);
    const str flight = tls_send(good.server, str());
    for (int i = 0; i < 300; i++) {
        // Seeded by the round number, so a round that fails does the same damage when run again.
        const std::string noise = pseudo_random(8, uint64_t(i) + 1);
        // Even rounds damage the hello for a server, odd ones the flight for a client.
        const bool to_server = i % 2 == 0;
        str bytes = str_copy(to_server ? hello : flight);
        // A few bytes changed past the record header.
        for (int k = 0; k < 1 + i % 4; k++) {
            // 16 bits of noise reduced to the range from 5 to the last byte. The first record's
            // header stays whole, so the damage gets past the framing. With at most four changes,
            // k reads noise[0] to noise[7], all that was made.
            const int at = 5 + int(uint8_t(noise[2 * k]) | uint8_t(noise[2 * k + 1]) << 8) %
                                   (string_length(bytes) - 5);
            set_char_at(bytes, at, uint8_t(noise[6] + k));
        }
        memory_pair p;
        if (to_server) {
            tls_receive(p.server, bytes);
            tls_send(p.server, str());
        } else {
            // The client must have sent its own hello first, or it would refuse the flight as
            // unexpected and none of the parsing would run.
            tls_start_client(p.client);
            tls_send(p.client, str());
            // The randoms must be the ones the server signed.
            p.client.security.client_random = good.client.security.client_random;
            // No result is checked, as damage may be refused or go unnoticed; the round passes by
            // coming back from these calls.
            tls_receive(p.client, bytes);
            tls_send(p.client, str());
        }
    }
    set_log_level(LOG_TLS, s("9"));
}
