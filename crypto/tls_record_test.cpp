// The record layer between two of our own connections with the same
// secrets: framing sizes, padding, splitting, partial reads, MAC and padding
// failures, data before the handshake, DTLS fragments, flights, epochs and
// the replay window; and the small primitives of the connection record.
#include "crypto/tls_record.h"

#include <gtest/gtest.h>
#include "core/encoding.h"
#include "core/test_util.h"
#include "crypto/hmac.h"
#include "crypto/tls_connection.h"
#include "runtime/log_test_util.h"
#include "runtime/startup_options.h"
#include "runtime/udp_socket.h"
#include <cstdio>
#include <unistd.h>
#include "core/shell_test_util.h"

namespace {

// Each int is narrowed to uint8_t, so callers split wider values themselves, as with version >> 8
// and version & 0xFF.
str bytes(std::initializer_list<int> list)
{
    str out;
    for (int b : list)
        append_char(out, uint8_t(b));
    return out;
}

// Gives the two-byte, high byte first form that cipher_suite holds: 0xC013 becomes C0 13.
str suite_code(int code) { return bytes({ code >> 8, code & 0xFF }); }

// A client and a server with the same master secret and randoms, keys
// derived, both directions protected and the handshake over.
struct pair {
    tls_connection client;
    tls_connection server;
    // Takes the place of a handshake. Version, suite, master secret and randoms have to be in
    // place before tls_compute_key_block, which derives everything else from them. Both ends get
    // identical values, so what one protects the other can open.
    pair(int version, int suite, bool dtls = false)
    {
        for (tls_connection* t : { &client, &server }) {
            tls_connection_init(*t);
            t->is_dtls = dtls;
            t->version = bytes({ version >> 8, version & 0xFF });
            t->cipher_suite = suite_code(suite);
            t->security.master_secret = str_fill_byte(0x11, 48);
            t->security.client_random = str_fill_byte(0x22, 32);
            t->security.server_random = str_fill_byte(0x33, 32);
        }
        // Must come before the key derivation: the is_client flag decides which half of the key
        // block an end writes with and which it reads with.
        client.security.is_client = 1;
        for (tls_connection* t : { &client, &server }) {
            tls_compute_key_block(*t);
            // Both directions are switched to protected by hand, since no ChangeCipherSpec is
            // exchanged here.
            t->read_encrypted = true;
            t->write_encrypted = true;
            t->handshake_done = true;
        }
    }
    ~pair()
    {
        tls_connection_destroy(client);
        tls_connection_destroy(server);
    }
};

// The records of a TLS byte stream: (type, fragment).
std::vector<std::pair<int, str>> records(const str& stream)
{
    std::vector<std::pair<int, str>> out;
    int at = 0;
    // Stops when fewer than the 5 header bytes are left, so an empty stream gives an empty list.
    while (at + 5 <= string_length(stream)) {
        // The record header is type, two version bytes, then the length with its high byte first:
        // 01 2C means 300.
        const int length = string_char_at(stream, at + 3) << 8 | string_char_at(stream, at + 4);
        out.push_back({ string_char_at(stream, at), substr(stream, at + 5, length) });
        at += 5 + length;
    }
    return out;
}

} // namespace

TEST(TlsRecord, FramingSizes)
{
    // The fragment sizes exclude the 5-byte header. For block suites they are data, MAC, padding
    // and the padding length byte rounded up to 16, plus a 16-byte IV from TLS 1.1 on. With
    // SHA-256, 1 + 32 + 1 = 34 rounds up to 48, and the IV makes it 64. For 16384 bytes, 16384 +
    // 20 + 1 rounds up to 16416, and the IV makes it 16432.
    static const struct {
        const char* what;
        int version, suite, plaintext;
        std::vector<int> fragments;
    } rows[] = {
        { "1 byte, TLS 1.0, AES-SHA: 1 + 20 + 10 + 1", 0x0301, 0x002F, 1, { 32 } },
        { "1 byte, TLS 1.2: explicit IV first", 0x0303, 0x002F, 1, { 48 } },
        { "p = 0: 11 + 20 + 1 fills two blocks", 0x0301, 0x002F, 11, { 32 } },
        { "TLS 1.1 has the IV too", 0x0302, 0x0035, 11, { 48 } },
        { "SHA-256 MAC", 0x0303, 0xC027, 1, { 64 } },
        { "RC4-MD5: no padding", 0x0303, 0x0004, 5, { 21 } },
        { "20000 bytes: 16384 and 3616", 0x0303, 0x002F, 20000, { 16432, 3664 } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        pair p(r.version, r.suite);
        const str data = str_fill_byte('a', r.plaintext);
        const str wire = tls_send(p.client, data);
        const auto list = records(wire);
        ASSERT_EQ(list.size(), r.fragments.size());
        str received;
        std::vector<int> plain_sizes;
        // The records go to the server one at a time, because a single tls_receive call would
        // return the joined plaintext and hide where the sender split it.
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_EQ(list[i].first, 23);
            EXPECT_EQ(string_length(list[i].second), r.fragments[i]);
            const int length = string_length(list[i].second);
            // records() dropped the header, so it is built again from the row's version and the
            // fragment's length.
            const str one = bytes({ 23, r.version >> 8, r.version & 0xFF, length >> 8, length & 0xFF }) +
                            list[i].second;
            const str got = tls_receive(p.server, one);
            plain_sizes.push_back(string_length(got));
            append(received, got);
        }
        EXPECT_TRUE(equals(received, data));
        // 16384 is the largest plaintext the TLS standard allows in one record, so 20000 bytes
        // leave 3616 for the second.
        if (r.plaintext == 20000) {
            EXPECT_EQ(plain_sizes, (std::vector<int>{ 16384, 3616 }));
        }
    }
}

TEST(TlsRecord, SplitAndJoinedReads)
{
    // The records must reach the server in the order they were built: the record sequence number
    // goes into the MAC without being sent in TLS, so a swapped pair would fail the check.
    pair p(0x0303, 0xC013);
    const str first = tls_send(p.client, str_from_cstr("first"));
    const str second = tls_send(p.client, str_from_cstr("second"));
    // One record over three reads: nothing until the last byte.
    const int n = string_length(first);
    // The first cut falls inside the 5-byte header, so at this point the server does not even have
    // the record's length.
    EXPECT_TRUE(string_is_empty(tls_receive(p.server, substr(first, 0, 3))));
    // Takes bytes 3 to n - 2, which leaves exactly one byte of the record outstanding.
    EXPECT_TRUE(string_is_empty(tls_receive(p.server, substr(first, 3, n - 4))));
    EXPECT_EQ(to_std(tls_receive(p.server, substr(first, n - 1, 1))), "first");
    // Two records in one read, in order.
    const str third = tls_send(p.client, str_from_cstr("third"));
    // The second record was built before the first was delivered and the third after it; only
    // their order on the wire matters.
    EXPECT_EQ(to_std(tls_receive(p.server, second + third)), "secondthird");
}

TEST(TlsRecord, ProtectionFailuresGiveOneAlert)
{
    log_capture_all();
    struct row {
        const char* what;
        int version, suite;
        // Changes the fragment without its header. The rows' lambdas capture nothing, which is
        // what lets them convert to a plain function pointer.
        void (*damage)(str& fragment);
        const char* line;
    };
    // The 21 bytes of text, a 20-byte MAC and 7 bytes of padding make 48 in the AES rows. Damage
    // to the first cipher block garbles the text but leaves the padding whole, so the MAC is what
    // fails. In the padding row the last byte goes from 6 to 6 ^ 0x40 = 70, more than the 48 bytes
    // present. With RC4 a flipped cipher bit flips just the same plaintext bit.
    static const row rows[] = {
        { "flipped MAC bit (TLS 1.2)", 0x0303, 0x002F,
          [](str& f) { set_char_at(f, 16, uint8_t(string_char_at(f, 16) ^ 1)); }, "Bad Record Mac" },
        { "flipped bit (TLS 1.0)", 0x0301, 0x0035,
          [](str& f) { set_char_at(f, 0, uint8_t(string_char_at(f, 0) ^ 0x80)); }, "Bad Record Mac" },
        { "padding claims more than the record", 0x0301, 0x002F,
          // CBC: a bit of the block before the last flips the padding byte.
          [](str& f) { set_char_at(f, string_length(f) - 17, uint8_t(string_char_at(f, string_length(f) - 17) ^ 0x40)); },
          "Bad Record Mac Padding" },
        { "RC4 record shorter than its MAC", 0x0303, 0x0005, [](str& f) { f = str_left(f, 4); },
          "Bad Record Mac Size" },
        { "RC4 flipped MAC", 0x0303, 0x0005,
          [](str& f) { set_char_at(f, 3, uint8_t(string_char_at(f, 3) ^ 4)); }, "Bad Record Mac" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        clear_log();
        pair p(r.version, r.suite);
        const str wire = tls_send(p.client, str_from_cstr("some application data"));
        auto list = records(wire);
        ASSERT_EQ(list.size(), 1u);
        str fragment = str_copy(list[0].second);
        r.damage(fragment);
        // Type and version are kept but the length is computed again, because one row cuts the
        // fragment to 4 bytes. With the old length tls_receive would wait for the rest of the
        // record instead of checking it.
        const str damaged = substr(wire, 0, 3) +
                            bytes({ string_length(fragment) >> 8, string_length(fragment) & 0xFF }) +
                            fragment;
        EXPECT_TRUE(string_is_empty(tls_receive(p.server, damaged)));
        EXPECT_TRUE(was_logged(r.line));
        // 02 is fatal and hex 14 is 20, bad record MAC. Every row expects this same alert, padding
        // failures included, so the peer cannot tell from it which check failed; only the local
        // log line differs.
        EXPECT_EQ(count_logged("Send Alert(0214)"), 1);
        EXPECT_TRUE(p.server.closed);
        // Closed: a good record is no longer looked at.
        EXPECT_TRUE(string_is_empty(tls_receive(p.server, tls_send(p.client, str_from_cstr("x")))));
    }
}

TEST(TlsRecord, ApplicationDataBeforeTheHandshakeIsRefused)
{
    log_capture_all();
    tls_connection t;
    tls_connection_init(t);
    // An unprotected application-data record: type 23, version 3.3, length 5. The connection is
    // fresh and has no keys.
    const str plain = bytes({ 23, 3, 3, 0, 5 }) + str_from_cstr("hello");
    EXPECT_TRUE(string_is_empty(tls_receive(t, plain)));
    EXPECT_TRUE(t.closed);
    // Fetching with an empty plaintext returns the queued alert: type 15, version 0303, length
    // 0002, level 02, and 0a, which is 10, unexpected message.
    EXPECT_EQ(to_std(hex_encode(tls_send(t, empty_str), false)), "15030300020" "20a");
    tls_connection_destroy(t);

    // Protected, but the peer's Finished has not been checked yet.
    pair p(0x0303, 0x002F);
    // The keys stay in place on both sides, so the record decrypts and its MAC matches; the
    // refusal rests on handshake_done alone.
    p.server.handshake_done = false;
    EXPECT_TRUE(string_is_empty(tls_receive(p.server, tls_send(p.client, str_from_cstr("early")))));
    EXPECT_TRUE(p.server.closed);
    EXPECT_TRUE(was_logged("Send Alert(020a)"));
}

TEST(TlsRecord, SendWaitsForTheHandshake)
{
    pair p(0x0303, 0x002F);
    // Clearing the flag makes tls_send keep the plaintext and return nothing, although the cipher
    // is already active.
    p.client.handshake_done = false;
    EXPECT_TRUE(string_is_empty(tls_send(p.client, str_from_cstr("queued "))));
    p.client.handshake_done = true;
    // The text held back earlier goes out ahead of the new text, so the order of the calls is
    // kept.
    EXPECT_EQ(to_std(tls_receive(p.server, tls_send(p.client, str_from_cstr("then more")))),
              "queued then more");
}

TEST(TlsRecord, ChangeCipherSpecAndAlerts)
{
    log_capture_all();
    tls_connection t;
    tls_connection_init(t);
    // A well-formed ChangeCipherSpec, type 20 with the single body byte 1. It is refused because
    // the connection has no master secret to derive keys from, and read_encrypted has to stay
    // false.
    tls_receive(t, bytes({ 20, 3, 3, 0, 1, 1 }));
    EXPECT_TRUE(was_logged("Cannot change chipher spec without master secret"));
    EXPECT_TRUE(t.closed);
    EXPECT_FALSE(t.read_encrypted);
    tls_connection_destroy(t);

    // Unknown levels and descriptions are still logged, with their numbers. In all four rows the
    // alert is recorded in alert_received while closed stays false, even at the fatal level.
    static const struct {
        int level, description;
        const char* line;
    } alerts[] = {
        { 2, 40, "Alert Fatal (2): Handshake failure (40)" },
        { 1, 90, "Alert Warning (1): User canceled (90)" },
        { 7, 99, "Alert Unknown level (7): Unknown (99)" },
        { 2, 0, "Alert Fatal (2): Close notify (0)" },
    };
    for (const auto& a : alerts) {
        SCOPED_TRACE(a.line);
        tls_connection u;
        tls_connection_init(u);
        // The body of an alert record is two bytes, the level first and then the description.
        tls_receive(u, bytes({ 21, 3, 3, 0, 2, a.level, a.description }));
        EXPECT_TRUE(was_logged(a.line));
        EXPECT_TRUE(u.alert_received);
        EXPECT_FALSE(u.closed);
        tls_connection_destroy(u);
    }

    // A close_notify is answered once, not again after ours went out.
    tls_connection c;
    // Level 1 with description 0 is the close_notify warning. The reply is queued by tls_receive
    // and comes out with the next tls_send, even an empty one.
    tls_connection_init(c);
    tls_receive(c, bytes({ 21, 3, 3, 0, 2, 1, 0 }));
    EXPECT_EQ(to_std(hex_encode(tls_send(c, empty_str), false)), "15030300020100");
    tls_receive(c, bytes({ 21, 3, 3, 0, 2, 1, 0 }));
    EXPECT_TRUE(string_is_empty(tls_send(c, empty_str)));
    // Exchanging close_notify does not set closed, unlike the other alerts this side sends.
    EXPECT_FALSE(c.closed);
    tls_connection_destroy(c);
}

TEST(TlsRecord, DtlsFragmentsAndFlight)
{
    static const struct {
        // A fragment carries up to 1400 body bytes: 1401 needs a second one for its last byte, and
        // an empty body still needs one for its header. The rows expect at most 20 fragments,
        // which cover 20 * 1400 = 28000 bytes.
        int body, fragments;
    } rows[] = { { 0, 1 }, { 1400, 1 }, { 1401, 2 }, { 28000, 20 }, { 30000, 20 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        tls_connection t;
        tls_connection_init(t);
        t.is_dtls = true;
        send_handshake(t, 11, str_fill_byte(7, r.body));
        ASSERT_EQ(int(t.flight.size()), r.fragments);
        int offset = 0;
        // The map is walked in key order, so adding up the lengths also checks that the fragments
        // are stored in offset order without a gap or overlap.
        for (const auto& [key, f] : t.flight) {
            EXPECT_EQ(f.content_type, 22u);
            EXPECT_EQ(f.handshake_type, 11u);
            // A DTLS handshake header has 12 bytes: type, 3 of length, 2 of message number, 3 of
            // fragment offset and 3 of fragment length. The offset is therefore at bytes 6 to 8.
            const int at = string_char_at(f.data, 6) << 16 | string_char_at(f.data, 7) << 8 |
                           string_char_at(f.data, 8);
            EXPECT_EQ(at, offset);
            offset += string_length(f.data) - 12;
        }
        EXPECT_EQ(offset, r.body < 28000 ? r.body : 28000);
        // The transcript takes the message as if it had not been split, with one 12-byte header
        // and the whole body, so the Finished hash does not depend on how it was cut.
        EXPECT_EQ(string_length(t.transcript), 12 + r.body);
        // All fragments of a message share one message number, so the counter moves by one however
        // many there are.
        EXPECT_EQ(t.send_message_seq, 1);
        tls_connection_destroy(t);
    }
}

TEST(TlsRecord, DtlsRetransmissionKeepsEachEpochsNumbers)
{
    pair p(0xFEFD, 0xC013, true);
    tls_connection& c = p.client;
    // The pair starts out protected; this puts the client's sending side back to the state before
    // its ChangeCipherSpec, in clear and counting from zero.
    c.write_encrypted = false;
    c.write_seq = str_fill_byte(0, 8);
    // The client's last flight: key exchange, ChangeCipherSpec, Finished.
    str_clear(c.transcript);
    send_handshake(c, 16, str_fill_byte(4, 65));
    send_change_cipher_spec(c);
    // The verify data is computed here, after the key exchange has entered the transcript and
    // before the Finished itself does. The server must see the same messages to get the same
    // value.
    send_handshake(c, 20, tls_finished_verify_data(c, true));
    // Bytes 3 to 10 of a DTLS record header are the 2-byte epoch and the 6-byte sequence number,
    // after the type and version.
    auto header = [](const str& d) {
        return to_std(hex_encode(substr(d, 3, 8), false));
    };
    auto first = dtls_retransmit(c);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(header(first[0]), "0000000000000000");
    EXPECT_EQ(header(first[1]), "0000000000000001");
    // The ChangeCipherSpec is the last record of epoch 0, so the Finished opens epoch 1 and counts
    // from zero again.
    EXPECT_EQ(header(first[2]), "0001000000000000");
    auto again = dtls_retransmit(c);
    ASSERT_EQ(again.size(), 3u);
    // A repeated flight takes fresh numbers, each epoch going on from its own last one. Reused
    // numbers would be dropped by the peer's replay check if the first copy had arrived.
    EXPECT_EQ(header(again[0]), "0000000000000002");
    EXPECT_EQ(header(again[1]), "0000000000000003");
    EXPECT_EQ(header(again[2]), "0001000000000001");
    // Epoch 0 goes out in clear, the Finished protected: the server reads both.
    tls_connection& s = p.server;
    // The server goes back to waiting for this flight. Its transcript is cleared like the
    // client's, so that both hash the same messages.
    s.read_encrypted = false;
    s.handshake_done = false;
    str_clear(s.transcript);
    // A bit mask of handshake message types: bit 16 for the key exchange and bit 20 for the
    // Finished.
    s.progress.expected = 1u << 16 | 1u << 20;
    for (int i = 0; i < 3; i++) {
        // The third datagram is the first of epoch 1, so reading must be protected before it is
        // handed over.
        if (i == 2)
            s.read_encrypted = true;
        dtls_check_sequence(s, first[i]);
    }
    EXPECT_FALSE(s.closed);
    // The protected Finished reached the handshake and matched.
    EXPECT_TRUE(s.handshake_done);
}

TEST(TlsRecord, DtlsReplayWindow)
{
    log_capture_all();
    pair p(0xFEFD, 0x002F, true);
    std::vector<str> datagrams;
    // Each payload is the record's own number in decimal, so the plaintext that comes back names
    // the record that was accepted.
    for (int i = 0; i < 70; i++)
        datagrams.push_back(tls_build_records(p.client, 23, str_from_int(i)));
    tls_connection& s = p.server;
    struct step {
        int index;
        bool taken;
    };
    // Numbers are the record sequence numbers; the write epoch is 0.
    static const step steps[] = {
        { 7, true },  { 5, true },  // late but inside the window: taken
        { 5, false }, { 7, false }, // replays
        { 69, true }, { 6, true },  // 63 behind: still inside
        { 4, false },               // 65 behind: too old
        { 68, true },
    };
    // The steps build on each other: each one meets the window left by those before it, so their
    // order is part of the test.
    for (const step& st : steps) {
        SCOPED_TRACE(st.index);
        clear_log();
        const str got = dtls_check_sequence(s, datagrams[st.index]);
        // A dropped record returns nothing and logs its epoch and number, as in 0.5; an accepted
        // one must not log that line.
        EXPECT_EQ(to_std(got), st.taken ? std::to_string(st.index) : "");
        EXPECT_EQ(was_logged("DTLS Ignored packet with sequence number 0." + std::to_string(st.index)),
                  !st.taken);
    }
    // A forged record does not move the window: the real one still gets in.
    str forged = str_copy(datagrams[10]);
    // The header has 13 bytes, so byte 20 is byte 7 of the IV. Under CBC that flips a bit in byte
    // 7 of the first plaintext block, which is past the two text bytes and inside the MAC.
    set_char_at(forged, 20, uint8_t(string_char_at(forged, 20) ^ 1));
    // The forged record closes the connection it arrives on, so it goes to a copy and s stays
    // usable for the epoch step below.
    tls_connection copy;
    tls_connection_copy(copy, s);
    EXPECT_TRUE(string_is_empty(dtls_check_sequence(copy, forged)));
    EXPECT_TRUE(copy.closed);
    EXPECT_EQ(copy.replay_map[0].highest, 69);
    // Bit k of seen stands for the number highest - k, so record 10 is bit 59. It must still be
    // clear, which means a number is marked only after its record has passed the MAC.
    EXPECT_EQ((copy.replay_map[0].seen >> (69 - 10)) & 1, 0u);
    tls_connection_destroy(copy);
    // The same number in a new epoch is taken.
    p.client.write_epoch = bytes({ 0, 1 });
    p.client.write_sequence = bytes({ 0, 0, 0, 0, 0, 5 });
    // write_seq is the epoch and the 6-byte number joined, so it is set again whenever either part
    // is changed by hand. Number 5 was already taken in epoch 0, but each epoch has its own
    // window.
    p.client.write_seq = p.client.write_epoch + p.client.write_sequence;
    EXPECT_EQ(to_std(dtls_check_sequence(s, tls_build_records(p.client, 23, str_from_cstr("e1")))),
              "e1");
}

TEST(TlsRecord, KeyBlockLayout)
{
    // Hand-made key block for AES-256-SHA at TLS 1.2: the cuts must match
    // the PRF's output in order.
    pair p(0x0303, 0x0035);
    // The seed is the server random (0x33) followed by the client random (0x22), the reverse of
    // the master secret's order. The length is 2 * (20 + 32 + 16) = 136 bytes.
    const str block = tls_prf_sha256(p.client, p.client.security.master_secret, "key expansion",
                                     str_fill_byte(0x33, 32) + str_fill_byte(0x22, 32),
                                     2 * (20 + 32 + 16));
    EXPECT_TRUE(equals(p.client.security.client_mac_secret, substr(block, 0, 20)));
    EXPECT_TRUE(equals(p.client.security.server_mac_secret, substr(block, 20, 20)));
    // Both ends store the secrets under the same names; what differs is which one an end uses for
    // sending.
    EXPECT_TRUE(equals(p.server.security.client_mac_secret, substr(block, 0, 20)));
    // The key length in 32-bit words: 256 / 32 = 8.
    EXPECT_EQ(p.client.aes_write.key_words, 8);
    // Two MAC secrets of 20 bytes and two keys of 32 come first, so the client's IV starts at 104
    // and the server's at 120. The client's write IV must be the server's read IV.
    EXPECT_TRUE(equals(p.client.aes_write.iv, substr(block, 104, 16)));
    EXPECT_TRUE(equals(p.client.aes_read.iv, substr(block, 120, 16)));
    EXPECT_TRUE(equals(p.server.aes_read.iv, substr(block, 104, 16)));
}

TEST(TlsRecord, FinishedAndMac)
{
    log_capture_all();
    pair p(0x0303, 0xC027);
    p.client.transcript = str_from_cstr("the handshake so far");
    p.server.transcript = p.client.transcript;
    p.server.handshake_done = false;
    const str verify = tls_finished_verify_data(p.client, true);
    EXPECT_EQ(string_length(verify), 12);
    // The client's own value and the one the server expects from its peer use the same label. The
    // server's own value uses the other label and so must differ, even over the same transcript.
    EXPECT_TRUE(equals(verify, tls_finished_verify_data(p.server, false)));
    EXPECT_FALSE(equals(verify, tls_finished_verify_data(p.server, true)));

    str wrong = str_copy(verify);
    set_char_at(wrong, 11, uint8_t(string_char_at(wrong, 11) ^ 1));
    // One body has a wrong last byte. The other is a correct prefix one byte short, which only a
    // check of the length can refuse.
    for (const str& body : { wrong, str_left(verify, 11) }) {
        tls_connection s;
        // Each failure closes its connection, so copies are used and p.server can still accept the
        // right value afterwards.
        tls_connection_copy(s, p.server);
        EXPECT_FALSE(tls_receive_finished(s, body));
        EXPECT_FALSE(s.handshake_done);
        EXPECT_TRUE(s.closed);
        tls_connection_destroy(s);
    }
    EXPECT_TRUE(was_logged("Finished failed"));
    // Level 02 and hex 15, which is 21.
    EXPECT_TRUE(was_logged("Send Alert(0215)"));
    EXPECT_TRUE(tls_receive_finished(p.server, verify));
    EXPECT_TRUE(p.server.handshake_done);

    // The MAC of a SHA-256 suite is HMAC-SHA-256 over sequence, type,
    // version, length and fragment.
    const str seq = bytes({ 0, 0, 0, 0, 0, 0, 0, 9 });
    const str mac = tls_record_mac(p.client, true, 23, p.client.version, seq, str_from_cstr("abc"));
    // The length in the MAC input is that of the plaintext, 3 for abc.
    const str input = seq + bytes({ 23, 3, 3, 0, 3 }) + str_from_cstr("abc");
    EXPECT_TRUE(equals(mac, hmac_sha256(p.client.security.client_mac_secret, input)));
    // For the server, the peer's secret is the client's, so own = false gives the same MAC.
    EXPECT_TRUE(equals(mac, tls_record_mac(p.server, false, 23, p.client.version, seq,
                                           str_from_cstr("abc"))));
}

TEST(TlsConnectionPrimitives, SmallHelpers)
{
    // The carry moves from the last byte towards the first, and a counter of all FF wraps to zero
    // without growing.
    EXPECT_EQ(to_std(hex_encode(counter_increment(bytes({ 0, 0xFF })), false)), "0100");
    EXPECT_EQ(to_std(hex_encode(counter_increment(bytes({ 0xFF, 0xFF })), false)), "0000");
    // DER lengths up to 127 take one byte. Longer ones start with 80 plus the number of length
    // bytes: 81 80 for 128, 82 01 00 for 256, and 83 01 11 70 for 70000, which is hex 11170.
    for (int n : { 127, 128, 255, 256, 70000 }) {
        SCOPED_TRACE(n);
        const str w = der_wrap(0x30, str_fill_byte(1, n));
        const char* want = n == 127 ? "307f010101" : n == 128 ? "3081800101" : n == 255 ? "3081ff0101"
                         : n == 256 ? "3082010001" : "3083011170";
        EXPECT_EQ(to_std(hex_encode(str_left(w, 5), false)), want);
    }
    tls_connection t;
    tls_connection_init(t);
    std::vector<int> intervals;
    // Six retransmissions are allowed, and the interval doubles after each. A further call returns
    // 60 instead of the stored 64, so the wait is capped.
    while (dtls_may_retransmit(t))
        intervals.push_back(dtls_next_retransmit_interval(t));
    EXPECT_EQ(intervals, (std::vector<int>{ 1, 2, 4, 8, 16, 32 }));
    EXPECT_EQ(t.retransmit_interval, 64);
    EXPECT_EQ(dtls_next_retransmit_interval(t), 60);

    // The MD5/SHA-1 PRF halves share the middle byte of an odd secret.
    const str seed = str_from_cstr("seed");
    // With 5 bytes half is 3, so the parts are abc and cde and share the c; with 6 they are abc
    // and def.
    for (int n : { 5, 6 }) {
        const str secret = str_left(str_from_cstr("abcdef"), n);
        const int half = (n + 1) / 2;
        const str label_seed = str_from_cstr("label") + seed;
        str expect = p_hash_md5(str_left(secret, half), label_seed, 20);
        const str b = p_hash_sha1(str_right(secret, half), label_seed, 20);
        // The older PRF is the MD5 stream and the SHA-1 stream combined byte by byte with XOR.
        for (int i = 0; i < 20; i++)
            set_char_at(expect, i, uint8_t(string_char_at(expect, i) ^ string_char_at(b, i)));
        EXPECT_TRUE(equals(tls_prf_md5_sha1(t, secret, "label", seed, 20), str_left(expect, 20)));
    }
    tls_connection_destroy(t);
}

TEST(TlsRecord, KeyLogLineAndDatagram)
{
    log_capture_all();
    // The datagram's analyser listens on loopback.
    const str loopback = bytes({ 127, 0, 0, 1 });
    udp_socket analyser;
    // Port 0 lets the system pick a free port, which open_key_log is then given as its
    // destination.
    ASSERT_TRUE(udp_open_socket(analyser, 0, loopback, false));
    ASSERT_TRUE(open_key_log(loopback, udp_local_port(analyser)));
    tls_connection t;
    tls_connection_init(t);
    t.version = bytes({ 3, 3 });
    t.cipher_suite = suite_code(0xC013);
    t.security.client_random = str_fill_byte(0xC1, 32);
    t.security.server_random = str_fill_byte(0x5E, 32);
    t.key_log = str_from_cstr("keys.log");
    // Lines are appended to the file, so one left by an earlier run would spoil the size check.
    remove("keys.log");
    tls_activate_cipher_suite(t, str_fill_byte(0x77, 32));
    // Kept before the second call replaces the master secret; the first line and the first
    // datagram are compared with it.
    const std::string master = to_std(hex_encode(t.security.master_secret, false));
    tls_activate_cipher_suite(t, str_fill_byte(0x78, 32));
    const std::string random = to_std(hex_encode(str_fill_byte(0xC1, 32), false));
    // One line per master secret: 13 + 1 + 64 + 1 + 96 + 1 characters.
    const std::string file = read_whole("keys.log");
    ASSERT_EQ(file.size(), 2u * 176);
    EXPECT_EQ(file.substr(0, 176), "CLIENT_RANDOM " + random + " " + master + "\n");
    str packet;
    socket_address from;
    bool got = false;
    // The datagram may not be there at once, so it is polled for up to 100 times 10 ms, about a
    // second.
    for (int i = 0; i < 100 && !got; i++) {
        got = udp_receive_packet(analyser, packet, from) && !string_is_empty(packet);
        if (!got)
            usleep(10000);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(to_std(packet), "{\"cipher\":\"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA\",\"sessionid\":\"" +
                                  random + "\",\"mastersecret\":\"" + master + "\"}");
    // No secret byte in any log line.
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find(master.substr(0, 16)), std::string::npos) << line;
    // key_log_socket is global and does not belong to t. Left open, it would have later tests that
    // derive a master secret send datagrams too.
    udp_close(key_log_socket);
    udp_close(analyser);
    tls_connection_destroy(t);
}
