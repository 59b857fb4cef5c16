// The TLS connection record: start values, the setters, copies that share
// every text block (key bytes included) and keep their own timer, and
// destruction of every member.
#include "crypto/tls_connection.h"

#include <gtest/gtest.h>
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

// Checks the TLS connection record and the free functions that work on it, with no socket and no
// peer. The tests call init before they use a connection and destroy when they finish, then
// compare fields directly. One helper pair fills a connection with recognisable values and lists
// its text members, so that copying, re-initialising and destroying can be checked member by
// member. Later tests go through version settings, the session cache, reset, cipher suite lookups,
// trace lines and the DTLS retransmission interval. The session cache and the settings source are
// shared by the whole process, so the test that uses them measures against a starting count and
// unhooks its source at the end.
constexpr int64_t MS = 1000000;
// Time for the timer queue, in units of which MS make one millisecond. It moves only when a test
// assigns it, so deadlines can be compared exactly.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }
// Does nothing: the copy test looks at when the timer is due and whether it is queued, not at what
// it runs.
void on_retransmit() {}

// Every str the connection holds, by path, for the sharing checks.
std::vector<std::pair<std::string, str*>> texts(tls_connection& t)
{
    // The pointers lead into t itself, so the list is usable only while t exists, and a write
    // through it changes the connection. Two lists built this way have the same order, which lets
    // the copy test pair them by index.
    std::vector<std::pair<std::string, str*>> all = {
        { "certificate.subject", &t.certificate.subject },
        { "certificate.rsa_d", &t.certificate.rsa_d },
        { "rsa_key.d", &t.rsa_key.d.magnitude },
        { "rsa_key.cq", &t.rsa_key.cq.magnitude },
        { "ecdh.ephemeral", &t.ecdh.ephemeral_scalar.magnitude },
        { "ecdh.signing", &t.ecdh.signing_scalar.magnitude },
        { "aes_read.iv", &t.aes_read.iv },
        { "aes_write.iv", &t.aes_write.iv },
        { "security.master_secret", &t.security.master_secret },
        { "security.server_mac_secret", &t.security.server_mac_secret },
        { "log_prefix", &t.log_prefix },
    };
    return all;
}

void fill(tls_connection& t, const char* tag)
{
    tls_connection_init(t);
    for (auto& [name, s] : texts(t))
        *s = from_std(name + "=" + tag);
    t.certificate.chain = { from_std(std::string("der-") + tag) };
    // The numbers from here on differ from the start values, so a later init has something to
    // undo: rounds is 14 against 10, block_size 16 against 1, verify_peer 0 against 1.
    t.rsa_key.n.sign = 1;
    t.aes_write.rounds = 14;
    t.aes_write.round_keys[119] = 0xdeadbeef;
    t.security.cipher = 2;
    t.security.block_size = 16;
    t.verify_peer = 0;
    t.sessions_enabled = 1;
    t.log_domain = 12;
}

} // namespace

TEST(TlsConnection, StartValues)
{
    tls_connection t;
    fill(t, "x");
    // Second init on a record that already holds values. Checking after this one, and not after
    // the first, shows that init overwrites every field tested below instead of relying on fresh
    // memory.
    tls_connection_init(t);
    for (auto& [name, s] : texts(t)) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(string_is_empty(*s));
    }
    EXPECT_TRUE(t.certificate.chain.empty());
    EXPECT_EQ(t.verify_peer, 1);
    EXPECT_EQ(t.sessions_enabled, 0);
    EXPECT_EQ(t.log_domain, 0);
    EXPECT_EQ(t.rsa_key.n.sign, 0);
    EXPECT_EQ(t.aes_write.mode, 0u);
    // Four key words and ten rounds belong together: they are the AES-128 sizes, while the 14
    // rounds set by fill are those of AES-256.
    EXPECT_EQ(t.aes_write.key_words, 4);
    EXPECT_EQ(t.aes_write.rounds, 10);
    EXPECT_EQ(t.aes_write.round_keys[119], 0u);
    // The neutral block size is 1, not 0. The suite table further down gives the same value for
    // suites without block padding.
    EXPECT_EQ(t.security.block_size, 1u);
    EXPECT_EQ(t.security.cipher, 0u);
    EXPECT_FALSE(timer_is_armed(t.retransmit_timer));
    tls_connection_destroy(t);
}

TEST(TlsConnection, Setters)
{
    tls_connection t;
    tls_connection_init(t);
    static const struct { const char* name; const char* prefix; } rows[] = {
        { "SIP 10.0.0.1:5061", "SIP 10.0.0.1:5061: " },
        { "", ": " },
        { "100% %s", "100% %s: " }, // the name is data, never a format
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tls_set_log_prefix(t, str_from_cstr(r.name));
        EXPECT_EQ(to_std(t.log_prefix), r.prefix);
    }
    tls_set_log_domain(t, 42);
    EXPECT_EQ(t.log_domain, 42);
    // Verification starts on and sessions start off, so each flag is first moved away from its
    // start value and then back. The setters take a bool, but the fields hold 0 or 1.
    tls_set_verify_flag(t, false);
    EXPECT_EQ(t.verify_peer, 0);
    tls_set_verify_flag(t, true);
    EXPECT_EQ(t.verify_peer, 1);
    tls_enable_sessions(t, true);
    EXPECT_EQ(t.sessions_enabled, 1);
    tls_enable_sessions(t, false);
    EXPECT_EQ(t.sessions_enabled, 0);
    tls_connection_destroy(t);
}

TEST(TlsConnection, CopySharesBlocksAndArmsItsOwnTimer)
{
    // Declared outside the inner block so that the queue outlives the connections whose timers are
    // entered in it.
    timer_queue q;
    q.clock = fake_clock;
    fake_now = 100 * MS;
    {
        tls_connection src;
        fill(src, "a");
        // Due at 100 ms + 1000 ms = 1100 ms on the fake clock. The copy must be due at the same
        // moment but through its own queue entry, which is why the queue size is 2 afterwards.
        callback(src.retransmit_timer, q, 1000 * MS, callback_argument_void(on_retransmit));
        tls_connection dst;
        // The target starts with other texts ("old"), so the shared blocks found below can only
        // have come from the copy.
        fill(dst, "old");
        tls_connection_copy(dst, src);

        EXPECT_EQ(dst.rsa_key.n.sign, 1);
        EXPECT_EQ(dst.aes_write.rounds, 14);
        EXPECT_EQ(dst.aes_write.round_keys[119], 0xdeadbeefu);
        EXPECT_EQ(dst.security.block_size, 16u);
        EXPECT_EQ(dst.verify_peer, 0);
        EXPECT_EQ(dst.sessions_enabled, 1);
        EXPECT_EQ(dst.log_domain, 12);
        EXPECT_EQ(dst.certificate.chain[0].block, src.certificate.chain[0].block);
        ASSERT_TRUE(timer_is_armed(dst.retransmit_timer));
        EXPECT_EQ(dst.retransmit_timer.position->first, fake_now + 1000 * MS);
        EXPECT_EQ(timer_queue_size(q), 2);

        auto from = texts(src);
        auto to = texts(dst);
        for (size_t i = 0; i < from.size(); i++) {
            SCOPED_TRACE(from[i].first);
            // Equal block pointers show that the copy shares the text and does not duplicate it.
            // The append then has to give the target a block of its own, because the source must
            // still read as before.
            EXPECT_EQ(to[i].second->block, from[i].second->block);
            std::string before = to_std(*from[i].second);
            append_cstr(*to[i].second, "+");
            EXPECT_EQ(to_std(*from[i].second), before);
        }

        tls_connection other;
        tls_connection_init(other);
        // Assignment returns its target. The next line assigns the connection to itself, which
        // must not lose its timer: the queue then holds three entries, for src, dst and other.
        EXPECT_EQ(&tls_connection_assign(other, src), &other);
        EXPECT_EQ(&tls_connection_assign(other, other), &other);
        EXPECT_EQ(timer_queue_size(q), 3);
        tls_connection_destroy(other);
        tls_connection_destroy(dst);
        // A destroyed connection can still be read here: its timer is unarmed and its listed texts
        // are empty.
        EXPECT_FALSE(timer_is_armed(dst.retransmit_timer));
        for (auto& [name, s] : texts(dst)) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(string_is_empty(*s));
        }
        EXPECT_EQ(timer_queue_size(q), 1);
        // Destroying two sharers must leave the source's key texts intact, since a block stays
        // alive while another holder uses it. Only the source's timer is left in the queue at this
        // point.
        EXPECT_EQ(to_std(src.rsa_key.d.magnitude), "rsa_key.d=a");
        EXPECT_EQ(to_std(src.certificate.rsa_d), "certificate.rsa_d=a");
        tls_connection_destroy(src);
        EXPECT_EQ(timer_queue_size(q), 0);
    }
}

// Works on the key records on their own: copying shares the number blocks, and destroying one copy
// empties it without touching the other.
TEST(TlsConnection, KeyRecordMembers)
{
    rsa_key key;
    rsa_key_init(key);
    // The order matters: the array of copies below lists the members in the same order, and both
    // are compared by index. Member i gets the text of 1000 + i and the sign i % 2, so d, at index
    // 1, has sign 1.
    bigint* parts[] = { &key.e, &key.d, &key.n, &key.p, &key.q, &key.dq, &key.dp, &key.cp, &key.cq };
    for (size_t i = 0; i < std::size(parts); i++) {
        parts[i]->magnitude = str_from_int(static_cast<int>(i) + 1000);
        parts[i]->sign = i % 2;
    }
    rsa_key copy;
    rsa_key_copy(copy, key);
    EXPECT_EQ(copy.cq.magnitude.block, key.cq.magnitude.block);
    EXPECT_EQ(copy.d.sign, 1);
    private_key_destroy(copy);
    bigint* copies[] = { &copy.e, &copy.d, &copy.n, &copy.p, &copy.q, &copy.dq, &copy.dp, &copy.cp, &copy.cq };
    for (size_t i = 0; i < std::size(parts); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(string_is_empty(copies[i]->magnitude));
        EXPECT_EQ(copies[i]->sign, 0);
        EXPECT_EQ(to_std(parts[i]->magnitude), std::to_string(i + 1000));
    }
    private_key_destroy(key);

    bigint v;
    bigint_init(v);
    // A C string ends at its first zero byte, so the magnitude is the single byte 01. That is why
    // the length checked after the copy is destroyed is 1.
    v.magnitude = str_from_cstr("\x01\x00\x00\x00");
    bigint w;
    bigint_copy(w, v);
    EXPECT_EQ(w.magnitude.block, v.magnitude.block);
    bigint_destroy(w);
    EXPECT_EQ(string_length(v.magnitude), 1);
    bigint_destroy(v);

    tls_security_parameters s;
    s.master_secret = str_fill_byte(0xab, 48);
    s.client_random = str_fill_byte(1, 32);
    key_record_destroy(s);
    EXPECT_TRUE(string_is_empty(s.master_secret) && string_is_empty(s.client_random));
}

TEST(TlsSettings, VersionNamesAndDefaults)
{
    static const struct {
        const char* text;
        int32_t tls_min, tls_max, dtls_min, dtls_max;
    } rows[] = {
        { "tls10", 0x0301, 0x0301, 0xFEFF, 0xFEFF },
        { "tls11", 0x0302, 0x0302, 0xFEFE, 0xFEFE },
        { "tls12", 0x0303, 0x0303, 0xFEFD, 0xFEFD },
        { "tls13", 0x0304, 0x0304, 0xFEFF, 0xFEFD }, // no DTLS 1.3: the default bound
        // Any other text: TLS 1.2 at the least, 1.3 at the most.
        { "max", 0x0303, 0x0304, 0xFEFF, 0xFEFD },
        { "", 0x0303, 0x0304, 0xFEFF, 0xFEFD },
        { "ssl3", 0x0303, 0x0304, 0xFEFF, 0xFEFD },
        { "TLS12", 0x0303, 0x0304, 0xFEFF, 0xFEFD },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        tls_settings s = tls_settings_defaults();
        // The same text goes into the lower and the upper bounds. A known name pins both to one
        // version, while other text falls back to a separate default for each, such as 0x0303 and
        // 0x0304. The "TLS12" row shows that names are case-sensitive.
        s.min_version = s.client_min_version = s.dtls_min_version = str_from_cstr(r.text);
        s.max_version = s.client_max_version = s.dtls_max_version = str_from_cstr(r.text);
        tls_connection t;
        tls_connection_init(t);
        apply_tls_settings(t, s);
        EXPECT_EQ(t.server_min_version, r.tls_min);
        EXPECT_EQ(t.client_min_version, r.tls_min);
        EXPECT_EQ(t.server_max_version, r.tls_max);
        EXPECT_EQ(t.client_max_version, r.tls_max);
        // DTLS version numbers run downwards: 1.0 is 0xFEFF and 1.2 is 0xFEFD. The minimum version
        // can therefore be the larger number.
        EXPECT_EQ(t.dtls_min_version, r.dtls_min);
        EXPECT_EQ(t.dtls_max_version, r.dtls_max);
        tls_connection_destroy(t);
    }
    for (const char* rc4 : { "true", "TRUE", "yes", "" }) {
        SCOPED_TRACE(rc4);
        tls_settings s = tls_settings_defaults();
        s.rc4 = str_from_cstr(rc4);
        s.key_log_file = str_from_cstr("keys.log");
        tls_connection t;
        tls_connection_init(t);
        apply_tls_settings(t, s);
        // Only the exact lower-case "true" allows RC4; "TRUE", "yes" and empty text leave it off.
        EXPECT_EQ(t.allow_rc4, std::string(rc4) == "true");
        EXPECT_EQ(to_std(t.key_log), "keys.log");
        tls_connection_destroy(t);
    }
    // A record never given settings: TLS 1.2 only, DTLS 1.0 to 1.2.
    tls_connection t;
    tls_connection_init(t);
    EXPECT_EQ(t.client_min_version, 0x0303);
    EXPECT_EQ(t.server_max_version, 0x0303);
    EXPECT_EQ(t.dtls_min_version, 0xFEFF);
    EXPECT_EQ(t.dtls_max_version, 0xFEFD);
    tls_connection_destroy(t);
}

TEST(TlsSettings, SessionDurationAndCache)
{
    // Static, because the lambda below captures nothing and could not use a local variable
    // otherwise. Changing it between calls changes what the next settings lookup sees.
    static tls_settings current;
    current = tls_settings_defaults();
    tls_settings_source = [](tls_settings& out) { out = current; };
    EXPECT_EQ(tls_session_duration(), 86400);
    // Zero, negative, non-numeric and empty durations give 3600 seconds, which is not the 86400
    // that the default settings give.
    for (const char* text : { "0", "-5", "abc", "" }) {
        current.session_duration = str_from_cstr(text);
        EXPECT_EQ(tls_session_duration(), 3600) << text;
    }
    current.session_duration = str_from_cstr("60");
    EXPECT_EQ(tls_session_duration(), 60);

    // The cache is shared by the process, so the checks count from whatever it already holds.
    const int before = tls_session_count();
    tls_session_store(str_from_cstr("id-1"), str_from_cstr("\x00\x2f"), str_fill_byte(1, 48), str());
    tls_session_store(str_from_cstr("id-1"), str_from_cstr("\xc0\x27"), str_fill_byte(2, 48), str());
    tls_session_store(str(), str_from_cstr("\x00\x2f"), str_fill_byte(1, 48), str());
    // Three stores add one entry: the second replaces the first under the same id, and the one
    // with an empty id is not kept.
    EXPECT_EQ(tls_session_count(), before + 1);
    auto it = tls_sessions().find(str_from_cstr("id-1"));
    ASSERT_NE(it, tls_sessions().end());
    EXPECT_TRUE(timer_is_armed(it->second.expiry));
    // The lifetime comes from the session_duration of 60 set above, so that setting has to be in
    // place before the store.
    EXPECT_EQ(timer_remaining_seconds(it->second.expiry), 60);
    tls_session_expire(str_from_cstr("id-1"));
    tls_session_expire(str_from_cstr("id-1")); // gone already: nothing
    EXPECT_EQ(tls_session_count(), before);

    // The cache never holds more than its capacity: the oldest goes.
    for (int i = 0; i < TLS_SESSION_CAPACITY + 3; i++)
        tls_session_store(str_from_int(i), str_from_cstr("\x00\x2f"), str(), str());
    EXPECT_EQ(tls_session_count(), TLS_SESSION_CAPACITY);
    // Ids 0 to capacity + 2 were stored, three more than fit, so 0, 1 and 2 were pushed out and 3
    // is the oldest one left.
    EXPECT_EQ(tls_sessions().count(str_from_int(2)), 0u);
    EXPECT_EQ(tls_sessions().count(str_from_int(3)), 1u);
    for (int i = 0; i < TLS_SESSION_CAPACITY + 3; i++)
        tls_session_expire(str_from_int(i));
    // Zero, not the earlier count: filling the cache also pushed out anything that was in it
    // before.
    EXPECT_EQ(tls_session_count(), 0);
    tls_settings_source = nullptr;
}

// Reset divides the record in two. Settings, key log name, exported SRTP keys, fingerprint,
// partial input and peer groups stay; the handshake state, secrets, flight and sequence state go
// back to their start.
TEST(TlsConnection, ResetKeepsTheSettingsAndKeys)
{
    tls_connection t;
    tls_connection_init(t);
    t.allow_rc4 = true;
    t.client_min_version = 0x0301;
    t.dtls_max_version = 0xFEFF;
    t.key_log = str_from_cstr("k.log");
    t.srtp_keying_material = str_fill_byte(5, 60);
    t.local_fingerprint = str_from_cstr("AB:CD");
    t.reassembly = str_from_cstr("part");
    t.peer_groups = { 23 };
    t.is_dtls = true;
    t.dtls_started = 1;
    t.srtp_keys_ready = 1;
    t.handshake_done = true;
    t.closed = true;
    t.security.master_secret = str_fill_byte(1, 48);
    // Indexing creates the entry, so the flight is not empty before the reset.
    t.flight[0].content_type = 22;
    t.replay_map[1].highest = 4;
    t.write_seq = str_fill_byte(9, 8);
    t.transcript = str_from_cstr("hello");
    tls_reset(t);
    EXPECT_TRUE(t.allow_rc4);
    EXPECT_EQ(t.client_min_version, 0x0301);
    EXPECT_EQ(t.dtls_max_version, 0xFEFF);
    EXPECT_EQ(to_std(t.key_log), "k.log");
    EXPECT_EQ(string_length(t.srtp_keying_material), 60);
    EXPECT_EQ(to_std(t.local_fingerprint), "AB:CD");
    EXPECT_EQ(to_std(t.reassembly), "part");
    EXPECT_TRUE(peer_offers_group(t, 23));
    EXPECT_FALSE(t.is_dtls);
    EXPECT_EQ(t.dtls_started, 0);
    EXPECT_EQ(t.srtp_keys_ready, 0);
    EXPECT_FALSE(t.handshake_done);
    EXPECT_FALSE(t.closed);
    EXPECT_TRUE(string_is_empty(t.security.master_secret));
    EXPECT_TRUE(t.flight.empty());
    EXPECT_TRUE(t.replay_map.empty());
    // The write sequence returns to eight zero bytes and not to an empty text.
    EXPECT_EQ(to_std(t.write_seq), std::string(8, '\0'));
    EXPECT_TRUE(string_is_empty(t.transcript));
    EXPECT_EQ(t.receive_message_seq, -1);
    tls_connection_destroy(t);
}

TEST(TlsConnection, SuitesVersionsAndTrace)
{
    static const struct {
        int code;
        bool rsa, ecdsa, ecdhe;
        uint32_t cipher, mac, block, cbc;
        const char* name;
    } rows[] = {
        { 0x0004, true, false, false, 1, 1, 1, 0, "TLS_RSA_WITH_RC4_128_MD5" },
        { 0x002F, true, false, false, 2, 2, 16, 1, "TLS_RSA_WITH_AES_128_CBC_SHA" },
        { 0xC027, false, false, true, 2, 3, 16, 1, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256" },
        { 0xC00A, false, true, true, 3, 2, 16, 1, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA" },
        { 0xC02B, false, true, true, 4, 0, 1, 0, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256" },
        { 0xC030, false, false, true, 5, 0, 1, 0, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384" },
        { 0xCCA9, false, true, true, 6, 0, 1, 0, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256" },
        { 0x0000, false, false, false, 0, 0, 1, 0, "unknown" },
        { 0x009C, false, false, false, 0, 0, 1, 0, "unknown" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        str code;
        // The code is built byte by byte, high byte first: 0xC027 gives C0 27. A C string would
        // not do, because codes such as 0x0004 begin with a zero byte.
        append_char(code, uint8_t(r.code >> 8));
        append_char(code, uint8_t(r.code));
        // This means RSA key exchange, not RSA signatures: the ECDHE_RSA rows expect false here
        // and are recognised by suite_is_ecdhe.
        EXPECT_EQ(suite_is_rsa(code), r.rsa);
        EXPECT_EQ(suite_is_ecdsa(code), r.ecdsa);
        EXPECT_EQ(suite_is_ecdhe(code), r.ecdhe);
        EXPECT_EQ(suite_cipher_kind(code), r.cipher);
        // GCM and ChaCha20-Poly1305 authenticate within the cipher, so those rows have MAC kind 0
        // and block size 1. Unknown codes give the same two values, and cipher kind 0 tells them
        // apart.
        EXPECT_EQ(suite_mac_kind(code), r.mac);
        EXPECT_EQ(suite_block_size(code), r.block);
        EXPECT_EQ(suite_is_block_cipher(code), r.cbc);
        EXPECT_STREQ(tls_suite_name(code), r.name);
    }
    tls_connection t;
    tls_connection_init(t);
    t.version = str_from_cstr("\x03\x03");
    EXPECT_TRUE(version_is_tls12(t));
    EXPECT_FALSE(version_is_tls11(t));
    t.is_dtls = true;
    // The same bytes 03 03 stop counting as TLS 1.2 once the connection is DTLS, where 1.2 is
    // written FE FD.
    EXPECT_FALSE(version_is_tls12(t));
    t.version = str_from_cstr("\xfe\xfd");
    EXPECT_TRUE(version_is_tls12(t));

    log_capture_all();
    t.is_dtls = false;
    tls_set_log_prefix(t, str_from_cstr("TLS 1"));
    tls_trace(t, "Eight", str_from_cstr("\x01\x02\x03\x04\x05\x06\x07\x08"));
    tls_trace(t, "Nine", str_from_cstr("\x01\x02\x03\x04\x05\x06\x07\x08\x09"));
    t.is_dtls = true;
    tls_trace_length(t, "Master Secret", 48);
    EXPECT_TRUE(was_logged("TLS 1: Eight(0102030405060708)"));
    // Up to eight bytes are written in full. With nine, the first four and the last four remain
    // and the middle byte 05 is replaced by dots.
    EXPECT_TRUE(was_logged("TLS 1: Nine(01020304..06070809)"));
    // For the master secret only the length is logged, so the secret's bytes stay out of the
    // trace. The DTLS mark goes in front of the connection's own prefix.
    EXPECT_TRUE(was_logged("DTLS TLS 1: Master Secret(48 bytes)"));
    tls_connection_destroy(t);
}

// WebRTC handshakes double their retransmission wait up to a minute; the
// role follows who sent the first flight.
TEST(DtlsRetransmission, IntervalBoundsAndRole)
{
    tls_connection t;
    tls_connection_init(t);
    EXPECT_TRUE(dtls_may_retransmit(t));
    // The call returns the current wait and doubles the stored one for next time, so the first
    // call gives 1 and leaves 2.
    EXPECT_EQ(dtls_next_retransmit_interval(t), 1);
    EXPECT_EQ(t.retransmit_interval, 2);
    static const struct {
        int interval;
        bool may;
        int returned;
        int left;
    } rows[] = {
        { 32, true, 32, 64 }, { 59, true, 59, 118 }, { 60, false, 60, 120 },
        { 61, false, 60, 61 }, { 120, false, 60, 120 },
    };
    for (const auto& r : rows) {
        t.retransmit_interval = r.interval;
        EXPECT_EQ(dtls_may_retransmit(t), r.may) << r.interval;
        // The returned wait is capped at 60, while the stored value still doubles up to and
        // including 60: 59 returns 59 and leaves 118, 60 returns 60 and leaves 120, and 61 returns
        // 60 and stays 61.
        EXPECT_EQ(dtls_next_retransmit_interval(t), r.returned) << r.interval;
        EXPECT_EQ(t.retransmit_interval, r.left) << r.interval;
    }
    // Doubling from 1 goes through 2, 4, 8, 16 and 32 to 64. That is the first value in the series
    // past the limit, so retransmission ends there.
    t.retransmit_interval = 64;
    EXPECT_FALSE(dtls_may_retransmit(t));
    t.security.is_client = 1;
    EXPECT_FALSE(dtls_is_server(t)); // we started the handshake: "client"
    t.security.is_client = 0;
    EXPECT_TRUE(dtls_is_server(t)); // the browser started it: "server"
    tls_connection_destroy(t);
}
