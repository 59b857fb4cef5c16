// TLS 1.3: the key schedule (RFC 8446 7.1), record protection (5.2), the
// server's handshake (2, 4) and the post-handshake messages. The transcript
// is tls.transcript, as in the older versions; after a HelloRetryRequest it
// starts with the message_hash stand-in for the first ClientHello (4.4.1).
#include "crypto/tls13.h"

#include <cstring>

#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "crypto/tls_signature.h"
#include "crypto/x25519.h"

namespace {

// The two groups handled here, by their wire numbers. A group value of 0 in tls.t13.group means
// none was chosen yet, which the client side treats as X25519.
constexpr int GROUP_P256 = 23;
constexpr int GROUP_X25519 = 29;
// Both schemes sign a SHA-256 digest, whatever hash the cipher suite uses.
constexpr int SIG_ECDSA_P256_SHA256 = 0x0403;
constexpr int SIG_RSA_PSS_RSAE_SHA256 = 0x0804;
constexpr int EXT_PRE_SHARED_KEY = 41;
constexpr int EXT_SUPPORTED_VERSIONS = 43;
constexpr int EXT_PSK_MODES = 45;
constexpr int EXT_KEY_SHARE = 51;
// Handshake message types as members of a set: tls.progress.expected holds one bit for each type
// that may come next. The type must be 0 to 31, as a larger shift of a 32-bit value is undefined;
// tls13_handshake_message tests that before it calls this.
constexpr uint32_t bit(int type) { return 1u << type; }

// The ServerHello random of a HelloRetryRequest (4.1.3).
const uint8_t retry_random[32] = { 0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                   0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                   0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C };

// Big-endian, as all TLS numbers. Only the low 16 bits are written, so v must be below 65536.
void append_u16(str& out, int v)
{
    append_char(out, uint8_t(v >> 8));
    append_char(out, uint8_t(v));
}

void append_u24(str& out, int v)
{
    append_char(out, uint8_t(v >> 16));
    append_char(out, uint8_t(v >> 8));
    append_char(out, uint8_t(v));
}

// Needs two bytes from at on; callers check the remaining length first.
int u16_at(const str& s, int at) { return string_char_at(s, at) << 8 | string_char_at(s, at + 1); }

str u16_str(int v) { return str_from_2chars(char(v >> 8), char(v)); }

// A vector with a 2-byte length in front. Empty data gives 00 00, which server_flight sends as the
// whole body of its EncryptedExtensions.
str vector16(const str& data)
{
    str out;
    append_u16(out, string_length(data));
    append(out, data);
    return out;
}

// For example type 43 with the data 03 04 becomes 00 2B 00 02 03 04.
str extension(int type, const str& data)
{
    str out;
    append_u16(out, type);
    append(out, vector16(data));
    return out;
}

// Goes through the list two bytes at a time, so a value is found only on an even offset and a lone
// last byte is ignored.
bool list16_has(const str& list, int value)
{
    for (int i = 0; i + 1 < string_length(list); i += 2)
        if (u16_at(list, i) == value)
            return true;
    return false;
}

// 48 selects SHA-384 and any other size SHA-256, so tls.t13.hash_bytes has to be set from the
// chosen suite before anything is hashed.
str hash_of(const tls_connection& tls, const str& data)
{
    return tls.t13.hash_bytes == 48 ? sha384(data) : sha256(data);
}

// Hashes the entire transcript anew on each call, so the result depends on which messages have
// been appended by then. Much of the order in the functions below exists for that reason.
str transcript_hash(const tls_connection& tls) { return hash_of(tls, tls.transcript); }

str hmac_of(int hash_bytes, const str& key, const str& data)
{
    return hash_bytes == 48 ? hmac_sha384(key, data) : hmac_sha256(key, data);
}

// The trace gets only the length of the secret. The secret itself is written only when a key log
// file is set, one line each, with the client random to tell which connection it belongs to.
void key_log(const tls_connection& tls, const char* label, const str& secret)
{
    tls_trace_length(tls, label, string_length(secret));
    if (string_is_empty(tls.key_log))
        return;
    str line;
    str_format3(line, "%s %x %x\n", format_arg_cstr(label), format_arg_string(tls.security.client_random),
                format_arg_string(secret));
    append_file(line, tls.key_log);
}

uint32_t aead_kind_of(uint32_t cipher)
{
    return cipher == 4 ? AEAD_AES_128_GCM : cipher == 5 ? AEAD_AES_256_GCM : AEAD_CHACHA20_POLY1305;
}

// Keys one direction from its traffic secret (7.3); the sequence restarts.
void set_traffic_keys(tls_connection& tls, bool write, const str& secret)
{
    // The cipher kind must be set before this runs, since the key length follows from it; the IV
    // is 12 bytes for each of the three AEADs.
    const uint32_t kind = aead_kind_of(tls.security.cipher);
    const str key = tls13_expand_label(tls.t13.hash_bytes, secret, "key", str(), aead_key_length(kind));
    const str iv = tls13_expand_label(tls.t13.hash_bytes, secret, "iv", str(), 12);
    aead_set_key(write ? tls.aead.write : tls.aead.read, kind, key);
    uint8_t* target = write ? tls.aead.write_iv : tls.aead.read_iv;
    for (int i = 0; i < 12; i++)
        target[i] = uint8_t(string_char_at(iv, i));
    tls.aead.iv_length = 12;
    if (write) {
        // Nonces are the IV combined with the sequence number, so each new key starts again at 0.
        // The peer does the same at the same message; if the two sides switch at different points,
        // the next record fails to open.
        tls.write_seq = str_fill_byte(0, 8);
        tls.write_encrypted = true;
    } else {
        tls.read_seq = str_fill_byte(0, 8);
        tls.read_encrypted = true;
    }
}

// The key comes from the sender's own traffic secret and the MAC covers the transcript so far.
// Call it before the Finished in question is appended, whether it is ours or the peer's.
str finished_mac(const tls_connection& tls, const str& base_secret)
{
    const str key = tls13_expand_label(tls.t13.hash_bytes, base_secret, "finished", str(),
                                       tls.t13.hash_bytes);
    return hmac_of(tls.t13.hash_bytes, key, transcript_hash(tls));
}

bool same_bytes(const str& a, const str& b);

void fail(tls_connection& tls, int alert, const char* text);

// The peer's Finished against the key of its handshake secret; a match
// joins the transcript, a mismatch ends in decrypt_error.
bool peer_finished_matches(tls_connection& tls, const str& whole, const str& base_secret)
{
    // Skips the handshake header: 1 byte of type and 3 of length.
    const str body = substr_from(whole, 4);
    tls_trace(tls, "Receive Process Finished", body);
    // Compared before the append below, because the peer computed its MAC over a transcript that
    // did not yet hold this message.
    if (!same_bytes(body, finished_mac(tls, base_secret))) {
        fail(tls, 51, "Finished failed");
        return false;
    }
    append(tls.transcript, whole);
    return true;
}

// Collects the differences of all bytes instead of stopping at the first, so the running time does
// not tell how far a wrong value agreed. Only a difference in length ends it early.
bool same_bytes(const str& a, const str& b)
{
    if (string_length(a) != string_length(b))
        return false;
    uint32_t diff = 0;
    for (int i = 0; i < string_length(a); i++)
        diff |= uint32_t(string_char_at(a, i) ^ string_char_at(b, i));
    return diff == 0;
}

str early_secret(const tls_connection& tls)
{
    // Without a PSK the input is a block of zeros as long as the hash, so the schedule has the
    // same steps for full and resumed handshakes.
    const str ikm = string_is_empty(tls.t13.psk) ? str_fill_byte(0, tls.t13.hash_bytes) : tls.t13.psk;
    return hkdf_extract(tls.t13.hash_bytes, str(), ikm);
}

// From the (EC)DHE secret to both handshake traffic secrets, over the
// transcript up to the ServerHello.
void derive_handshake_secrets(tls_connection& tls, const str& shared)
{
    const int h = tls.t13.hash_bytes;
    // A PSK taken over by accept_ticket enters through early_secret, so tls.t13.psk must be
    // settled before this point.
    const str derived = tls13_derive_secret(h, early_secret(tls), "derived", str());
    tls.t13.handshake_secret = hkdf_extract(h, derived, shared);
    // The transcript must end exactly with the ServerHello here. One message more or less gives
    // both sides different keys, which shows only when the first protected record fails to open.
    const str hello_hash = transcript_hash(tls);
    tls.t13.client_handshake =
        tls13_expand_label(h, tls.t13.handshake_secret, "c hs traffic", hello_hash, h);
    tls.t13.server_handshake =
        tls13_expand_label(h, tls.t13.handshake_secret, "s hs traffic", hello_hash, h);
    key_log(tls, "CLIENT_HANDSHAKE_TRAFFIC_SECRET", tls.t13.client_handshake);
    key_log(tls, "SERVER_HANDSHAKE_TRAFFIC_SECRET", tls.t13.server_handshake);
    // No further secret enters after the (EC)DHE one, so the master secret can be finished here
    // already, with zeros as its input. The application secrets then wait only for the transcript.
    const str derived2 = tls13_derive_secret(h, tls.t13.handshake_secret, "derived", str());
    tls.t13.master_secret = hkdf_extract(h, derived2, str_fill_byte(0, h));
}

// The application traffic secrets over the transcript up to the server's
// Finished.
void derive_application_secrets(tls_connection& tls)
{
    const int h = tls.t13.hash_bytes;
    // Both callers run this when the server's Finished is in the transcript and nothing from the
    // client has followed it yet.
    const str hash = transcript_hash(tls);
    tls.t13.client_traffic = tls13_expand_label(h, tls.t13.master_secret, "c ap traffic", hash, h);
    tls.t13.server_traffic = tls13_expand_label(h, tls.t13.master_secret, "s ap traffic", hash, h);
    key_log(tls, "CLIENT_TRAFFIC_SECRET_0", tls.t13.client_traffic);
    key_log(tls, "SERVER_TRAFFIC_SECRET_0", tls.t13.server_traffic);
}

// Logs the reason and sends a fatal alert (level 2). It does not unwind anything, so each caller
// has to return right after it.
void fail(tls_connection& tls, int alert, const char* text)
{
    tls_log_cstr(tls, 3, text);
    send_alert(tls, alert, 2);
}

// --- the server's handshake -------------------------------------------------------------

struct client_hello {
    // Sent back unchanged in the ServerHello and the retry request; a non-empty one also asks for
    // the ChangeCipherSpec.
    str session_id;
    str suites;
    str groups;
    str signature_algorithms;
    // Kept only with the exact key length, 32 bytes here and 65 for P-256, so a non-empty share
    // has the right size. Whether a P-256 point lies on the curve is tested later.
    str x25519_share;
    str p256_share;
    // Set by the presence of the extension, even if it holds no share we can use.
    bool has_key_share = false;
    // The client allows a PSK together with a fresh key exchange (mode 1), the only way
    // accept_ticket resumes.
    bool psk_dhe = false;
    str psk_identities;        // pre_shared_key: the identities vector
    // Stays -1 when the client sent no pre_shared_key, which is how accept_ticket knows there is
    // no ticket.
    int binders_length = -1;   // bytes of the binders vector, its length field included
    str binders;
};

// Collects what the later steps need and leaves a field empty when its extension is absent. False
// means an extension running past the end or a pre_shared_key that is not last; whether the offers
// suffice is for server_hello_step to decide.
bool parse_client_hello(const str& body, client_hello& ch)
{
    // Starts behind the 2-byte version and the 32-byte random.
    int c = 2 + 32;
    ch.session_id = tls_read_vector8(body, c);
    ch.suites = tls_read_vector16(body, c);
    // The compression methods are of no interest, but they have to be read to move the cursor on
    // to the extensions.
    tls_read_vector8(body, c);
    const str extensions = tls_read_vector16(body, c);
    int e = 0;
    while (string_length(extensions) - e >= 4) {
        const int type = u16_at(extensions, e);
        const int length = u16_at(extensions, e + 2);
        e += 4;
        // Checked before the data is cut out, so a wrong length ends in a decode error instead of
        // a shortened value.
        if (length > string_length(extensions) - e)
            return false;
        const str data = substr(extensions, e, length);
        e += length;
        int d = 0;
        if (type == 10) {
            ch.groups = tls_read_vector16(data, d);
        } else if (type == 13) {
            ch.signature_algorithms = tls_read_vector16(data, d);
        } else if (type == EXT_KEY_SHARE) {
            ch.has_key_share = true;
            const str shares = tls_read_vector16(data, d);
            int s = 0;
            while (string_length(shares) - s >= 4) {
                const int group = u16_at(shares, s);
                s += 2;
                const str key = tls_read_vector16(shares, s);
                // The first share of a group counts and later ones are ignored. One of the wrong
                // length is treated as if it had not been sent.
                if (group == GROUP_X25519 && string_length(key) == 32 && string_is_empty(ch.x25519_share))
                    ch.x25519_share = key;
                else if (group == GROUP_P256 && string_length(key) == 65 && string_is_empty(ch.p256_share))
                    ch.p256_share = key;
            }
        } else if (type == EXT_PSK_MODES) {
            const str modes = tls_read_vector8(data, d);
            // One match anywhere in the list is enough: modes 0 and 1 together give true.
            for (int i = 0; i < string_length(modes); i++)
                ch.psk_dhe = ch.psk_dhe || string_char_at(modes, i) == 1;
        } else if (type == EXT_PRE_SHARED_KEY) {
            // It must come last (4.2.11): the binders end the hello.
            if (e != string_length(extensions))
                return false;
            ch.psk_identities = tls_read_vector16(data, d);
            // The cursor now stands behind the identities, so the rest is the binders vector. With
            // one 32-byte binder that is 2 + 1 + 32 = 35 bytes, the amount accept_ticket cuts from
            // the transcript before it hashes.
            ch.binders_length = string_length(data) - d;
            ch.binders = tls_read_vector16(data, d);
        }
    }
    return true;
}

// Our suite, in our order, among the client's.
str choose_suite(const tls_connection& tls, const str& client_suites)
{
    // Our list sets the preference: with A, B enabled and B, A offered the result is A.
    const str& enabled = tls_enabled_suites(tls);
    for (int i = 0; i + 1 < string_length(enabled); i += 2) {
        const str suite = substr(enabled, i, 2);
        // The enabled list may also hold suites of older versions, which must not be picked here.
        if (suite_is_tls13(suite) && list16_has(client_suites, u16_at(suite, 0)))
            return suite;
    }
    // Empty means nothing in common; the caller turns that into an alert.
    return str();
}

// Asks the client for another hello with a share for the given group. The suite and hash size must
// be set already, because the hash of the first hello depends on them.
void send_retry_request(tls_connection& tls, const client_hello& ch, int group)
{
    // The first hello becomes its hash in the transcript.
    const str first = hash_of(tls, tls.transcript);
    str_clear(tls.transcript);
    // 254 is the message_hash handshake type. With SHA-256 the header is FE 00 00 20, followed by
    // the 32 hash bytes.
    append_char(tls.transcript, 254);
    append_u24(tls.transcript, string_length(first));
    append(tls.transcript, first);
    str extensions = extension(EXT_SUPPORTED_VERSIONS, u16_str(0x0304));
    // In a retry request this extension carries just the group; the ServerHello adds a public key
    // to it.
    append(extensions, extension(EXT_KEY_SHARE, u16_str(group)));
    // The fixed random is what marks this as a retry request, as it goes out under the same
    // message type as a ServerHello.
    str body = u16_str(0x0303) + str_from_bytes(retry_random, 32);
    append_char(body, uint8_t(string_length(ch.session_id)));
    append(body, ch.session_id);
    append(body, tls.cipher_suite);
    append_char(body, 0);
    append(body, vector16(extensions));
    tls_trace(tls, "Send Hello Retry Request", body);
    send_handshake(tls, 2, body);
    // Sent here already, so server_flight leaves its own out once retry_sent is set.
    if (!string_is_empty(ch.session_id))
        tls_build_records(tls, 20, str_fill_byte(1, 1));
    tls.t13.retry_sent = true;
    // Only a ClientHello may follow. It arrives through tls13_handshake_message, which appends it
    // to the transcript and calls server_hello_step again.
    tls.progress.expected = bit(1);
}

// A ticket the client offers: its PSK when we issued it for this domain and
// suite hash and the binder proves the client holds it.
bool accept_ticket(tls_connection& tls, const client_hello& ch, const str& whole_hello)
{
    // False is not an error: the handshake goes on with a certificate.
    if (!tls.sessions_enabled || !ch.psk_dhe || ch.binders_length < 0)
        return false;
    int c = 0;
    // Only the first identity is tried, with the first binder. That is why server_flight can
    // answer with the fixed index 0.
    const str identity = tls_read_vector16(ch.psk_identities, c);
    c = 0;
    const str binder = tls_read_vector8(ch.binders, c);
    auto it = tls_sessions().find(identity);
    // The end test stands before the first use of the iterator. The hash must agree because the
    // PSK is tied to it, while the suite may differ: an AES-128-GCM ticket also serves ChaCha20,
    // as both use SHA-256.
    if (string_is_empty(identity) || it == tls_sessions().end() ||
        !equals_nocase(it->second.local_domain, tls.local_domain) ||
        suite_prf_hash_bytes(it->second.cipher_suite) != tls.t13.hash_bytes)
        return false;
    // Taken as a copy, since the session entry is expired further down and the PSK is needed after
    // that.
    const str psk = it->second.master_secret;
    const int h = tls.t13.hash_bytes;
    const str early = hkdf_extract(h, str(), psk);
    const str binder_key = tls13_derive_secret(h, early, "res binder", str());
    const str finished_key = tls13_expand_label(h, binder_key, "finished", str(), h);
    // The transcript so far ends with this hello; the binders are left out.
    const int truncated = string_length(tls.transcript) - ch.binders_length;
    (void)whole_hello;
    // The client could not include the binders in the data they are computed over, so the MAC
    // covers the hello only up to them. After a retry the cut transcript still begins with the
    // hash of the first hello and the retry request.
    const str expected = hmac_of(h, finished_key, hash_of(tls, str_left(tls.transcript, truncated)));
    if (!same_bytes(expected, binder)) {
        tls_log_cstr(tls, 5, "Ticket binder does not match");
        return false;
    }
    // From here early_secret uses the PSK, and resumed makes the flight skip the certificate
    // messages.
    tls.t13.psk = psk;
    tls.t13.resumed = true;
    // Must be read before the entry is expired below, as the iterator may not be used after that.
    tls.client_certificate_domain = it->second.client_certificate_domain;
    // A ticket is good for one resumption only.
    tls_session_expire(identity);
    return true;
}

// What a CertificateVerify signs: 64 spaces, a text naming the side, a zero byte and the
// transcript hash. The text keeps a server's signature from passing as a client's. Build it while
// the transcript still ends with the Certificate message.
str certificate_verify_content(const tls_connection& tls, bool server)
{
    str content = str_fill_byte(0x20, 64);
    append_cstr(content, server ? "TLS 1.3, server CertificateVerify" : "TLS 1.3, client CertificateVerify");
    append_char(content, 0);
    append(content, transcript_hash(tls));
    return content;
}

// Runs once, after the client's Finished has joined the transcript, because the resumption secret
// covers the complete handshake.
void send_new_session_ticket(tls_connection& tls)
{
    if (!tls.sessions_enabled)
        return;
    const int h = tls.t13.hash_bytes;
    // Takes the transcript itself, not its hash; tls13_derive_secret does the hashing.
    const str resumption = tls13_derive_secret(h, tls.t13.master_secret, "res master", tls.transcript);
    // The nonce tells apart several tickets of one connection. Only one is sent here, so a fixed
    // byte will do.
    const str nonce = str_fill_byte(0, 1);
    const str psk = tls13_expand_label(h, resumption, "resumption", nonce, h);
    const str ticket = random_bytes(32);
    // The PSK is stored where older versions keep their master secret, and accept_ticket reads it
    // back from there.
    tls_session_store(ticket, tls.cipher_suite, psk, tls.client_certificate_domain);
    auto it = tls_sessions().find(ticket);
    // Looked up again to note the domain, which accept_ticket compares. The test covers a store
    // that did not keep the entry.
    if (it != tls_sessions().end())
        it->second.local_domain = tls.local_domain;
    str body;
    // Seven days in seconds, the longest lifetime TLS 1.3 allows, caps the configured duration.
    const int lifetime = tls_session_duration() < 604800 ? tls_session_duration() : 604800;
    for (int shift = 24; shift >= 0; shift -= 8)
        append_char(body, uint8_t(lifetime >> shift));
    append(body, random_bytes(4)); // ticket_age_add
    append_char(body, uint8_t(string_length(nonce)));
    append(body, nonce);
    append(body, vector16(ticket));
    // An empty extension list.
    append_u16(body, 0);
    tls_trace(tls, "Send New Session Ticket", body);
    send_handshake(tls, 4, body);
}

// Sends everything from the ServerHello to the server's Finished and changes keys on the way.
// Nothing here appends to the transcript, so the derivations rely on send_handshake having added
// each message it sent. Moving a send across a derivation or a key change therefore breaks the
// handshake.
void server_flight(tls_connection& tls, const client_hello& ch, const str& shared,
                   const str& share_out)
{
    str extensions = extension(EXT_SUPPORTED_VERSIONS, u16_str(0x0304));
    // Group first, then the public key as a vector: for X25519 that is 00 1D 00 20 and 32 key
    // bytes.
    str share = u16_str(tls.t13.group);
    append(share, vector16(share_out));
    append(extensions, extension(EXT_KEY_SHARE, share));
    // The index of the accepted identity, 0 because accept_ticket looks at the first only.
    if (tls.t13.resumed)
        append(extensions, extension(EXT_PRE_SHARED_KEY, u16_str(0)));
    tls.security.server_random = random_bytes(32);
    str body = u16_str(0x0303) + tls.security.server_random;
    append_char(body, uint8_t(string_length(ch.session_id)));
    append(body, ch.session_id);
    append(body, tls.cipher_suite);
    append_char(body, 0);
    append(body, vector16(extensions));
    tls_trace(tls, "Send Server Hello", body);
    send_handshake(tls, 2, body);
    // Middlebox compatibility (D.4): a client that sent a session id
    // expects a ChangeCipherSpec; one is enough.
    if (!string_is_empty(ch.session_id) && !tls.t13.retry_sent)
        tls_build_records(tls, 20, str_fill_byte(1, 1));
    derive_handshake_secrets(tls, shared);
    // From here on our messages are protected. The ServerHello and the ChangeCipherSpec must be
    // out by now, since the client has to read them without keys.
    set_traffic_keys(tls, true, tls.t13.server_handshake);
    set_traffic_keys(tls, false, tls.t13.client_handshake);

    // EncryptedExtensions is mandatory even with nothing to say: two zero length bytes.
    send_handshake(tls, 8, vector16(str()));
    // In a resumed handshake the PSK vouches for the server, so Certificate and CertificateVerify
    // are left out.
    if (!tls.t13.resumed) {
        str list;
        // Each entry is a 3-byte length, the DER bytes and an empty 2-byte extension list.
        for (const str& der : tls.certificate.chain) {
            append_u24(list, string_length(der));
            append(list, der);
            append_u16(list, 0);
        }
        // One zero byte: the request context, which is empty in a server's certificate.
        str certificate_body = str_fill_byte(0, 1);
        append_u24(certificate_body, string_length(list));
        append(certificate_body, list);
        tls_trace(tls, "Send Certificate", certificate_body);
        send_handshake(tls, 11, certificate_body);

        // Computed after the Certificate was sent and before the CertificateVerify is, so the
        // signature covers exactly the messages up to the Certificate.
        const str content = certificate_verify_content(tls, true);
        str signature;
        int scheme;
        if (!string_is_empty(tls.certificate.ec_point)) {
            scheme = SIG_ECDSA_P256_SHA256;
            ecdsa_set_private_key(tls.ecdh, certificate_ec_private_key(tls.certificate));
            // SHA-256 belongs to the signature scheme, so it is used with the SHA-384 suite as
            // well.
            signature = ecdsa_sign(tls.ecdh, sha256(content));
            // Clears the private scalar from the shared context once the signature is made. The
            // ECDH result was already computed by the caller, so nothing below needs this context.
            tls.ecdh.signing_scalar = bigint_from_int(0);
        } else {
            scheme = SIG_RSA_PSS_RSAE_SHA256;
            const certificate& k = tls.certificate;
            rsa_key_load(tls.rsa_key, k.rsa_d, k.rsa_e, k.rsa_n, k.rsa_p, k.rsa_q);
            signature = rsa_pss_sign_sha256(tls.rsa_key, sha256(content));
        }
        // Both signers report failure by an empty result. Alert 80 is internal_error.
        if (string_is_empty(signature)) {
            fail(tls, 80, "Could not sign the certificate verify");
            return;
        }
        str verify = u16_str(scheme);
        append(verify, vector16(signature));
        tls_trace(tls, "Send Certificate Verify", verify);
        send_handshake(tls, 15, verify);
    }
    // Computed before the message goes out, as the MAC must not cover itself.
    const str finished = finished_mac(tls, tls.t13.server_handshake);
    tls_trace(tls, "Send Finished", finished);
    send_handshake(tls, 20, finished);
    tls.finished_pending = false;
    derive_application_secrets(tls);
    // Only the sending side moves to application keys. The client's Finished still comes under its
    // handshake key, so reading changes later, in receive_client_finished.
    set_traffic_keys(tls, true, tls.t13.server_traffic);
    tls.progress.expected = bit(20);
    if (tls_log_enabled(tls, 7)) {
        str text;
        str_format2(text, "TLS 1.3 with %s, group %s", format_arg_cstr(tls_suite_name(tls.cipher_suite)),
                    format_arg_cstr(tls.t13.group == GROUP_X25519 ? "x25519" : "secp256r1"));
        if (tls.t13.resumed)
            append_cstr(text, ", resumed");
        tls_log(tls, 7, text);
    }
}

// Handles the first and the second ClientHello alike. It settles suite, hash, group and
// certificate and computes the shared secret, then passes on to server_flight; or it asks for a
// retry and waits for the next call. The hello must already be in the transcript.
void server_hello_step(tls_connection& tls, const str& body)
{
    client_hello ch;
    if (!parse_client_hello(body, ch)) {
        // Alert 50 is decode_error.
        fail(tls, 50, "Bad client hello");
        return;
    }
    if (tls.t13.retry_sent) {
        // The second hello must keep the suite and bring the share we asked for.
        if (!equals(choose_suite(tls, ch.suites), tls.cipher_suite) ||
            (tls.t13.group == GROUP_X25519 ? string_is_empty(ch.x25519_share)
                                           : string_is_empty(ch.p256_share))) {
            fail(tls, 47, "Second client hello does not follow the retry request");
            return;
        }
    } else {
        // On a second hello the suite is left as chosen, because the hash of the first hello was
        // already made with it.
        tls.cipher_suite = choose_suite(tls, ch.suites);
        if (string_is_empty(tls.cipher_suite)) {
            fail(tls, 40, "No common TLS 1.3 cipher suite in client hello");
            return;
        }
        // Set before any hashing: the retry request, the ticket check and the key schedule all
        // read it.
        tls.t13.hash_bytes = suite_prf_hash_bytes(tls.cipher_suite);
        tls.security.cipher = suite_cipher_kind(tls.cipher_suite);
        // The group: a share we can use, else one the client supports, asked
        // for by a retry; none in common is a handshake_failure (4.2.8).
        if (!string_is_empty(ch.x25519_share))
            tls.t13.group = GROUP_X25519;
        else if (!string_is_empty(ch.p256_share))
            tls.t13.group = GROUP_P256;
        else if (list16_has(ch.groups, GROUP_X25519) || list16_has(ch.groups, GROUP_P256))
            tls.t13.group = list16_has(ch.groups, GROUP_X25519) ? GROUP_X25519 : GROUP_P256;
        else {
            fail(tls, 40, "No key share group in common");
            return;
        }
        // The client supports the group but sent no share for it. A usable P-256 share is taken
        // ahead of this, even if the client also supports X25519, since that saves a round trip.
        if ((tls.t13.group == GROUP_X25519 && string_is_empty(ch.x25519_share)) ||
            (tls.t13.group == GROUP_P256 && string_is_empty(ch.p256_share))) {
            send_retry_request(tls, ch, tls.t13.group);
            return;
        }
    }
    if (!ch.has_key_share) {
        fail(tls, 109, "Client hello without key share");
        return;
    }
    // The result is not needed here: tls.t13.resumed carries it on.
    accept_ticket(tls, ch, body);
    if (!tls.t13.resumed) {
        certificate_destroy(tls.certificate);
        tls.certificate = certificate_for_domain(str_from_cstr("domain"), tls.local_domain, false);
        if (tls.certificate.chain.empty()) {
            fail(tls, 40, "No certificate to present");
            return;
        }
        // The key type of the certificate fixes the one scheme we can sign with. Testing it now
        // lets the failure go out before the ServerHello has been sent.
        const int wanted = string_is_empty(tls.certificate.ec_point) ? SIG_RSA_PSS_RSAE_SHA256
                                                                     : SIG_ECDSA_P256_SHA256;
        if (!list16_has(ch.signature_algorithms, wanted)) {
            fail(tls, 40, "No signature algorithm in common");
            return;
        }
    }
    str shared, share_out;
    if (tls.t13.group == GROUP_X25519) {
        // A new private key for each handshake, so recorded traffic cannot be opened later with
        // the certificate's key.
        tls.t13.x25519_private = random_bytes(32);
        share_out = x25519_public_key(tls.t13.x25519_private);
        shared = x25519_shared(tls.t13.x25519_private, ch.x25519_share);
    } else {
        ecdh_generate_key(tls.ecdh);
        share_out = ecdh_public_key(tls.ecdh);
        // A point off the curve is not used at all: shared stays empty and the test below ends the
        // handshake.
        if (p256_point_on_curve(tls.ecdh, p256_point_decode(ch.p256_share)))
            shared = ecdh_shared_secret(tls.ecdh, ch.p256_share);
    }
    // The common failure exit for both groups; alert 47 is illegal_parameter.
    if (string_is_empty(shared)) {
        fail(tls, 47, "Bad key share from client");
        return;
    }
    server_flight(tls, ch, shared, share_out);
}

// --- post-handshake messages -----------------------------------------------------------

void update_traffic_secret(tls_connection& tls, bool write)
{
    const bool client = tls.security.is_client == 1;
    // The client secret covers what the client writes and the server reads. On a server write is
    // false when reading, client is false too, and the equality picks client_traffic; writing
    // picks server_traffic.
    str& secret = write == client ? tls.t13.client_traffic : tls.t13.server_traffic;
    // Secret is a reference, so the new value replaces the old one in the connection and the next
    // update builds on it.
    secret = tls13_expand_label(tls.t13.hash_bytes, secret, "traffic upd", str(), tls.t13.hash_bytes);
    set_traffic_keys(tls, write, secret);
}

void receive_key_update(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Key Update", body);
    // The body is a single byte, 0 or 1.
    if (string_length(body) != 1 || string_char_at(body, 0) > 1) {
        fail(tls, 47, "Bad key update");
        return;
    }
    // The peer's next record already uses its new key, so the reading side changes at once.
    update_traffic_secret(tls, false);
    // A value of 1 asks us to update as well. The answer requests nothing in return, or the two
    // sides would keep updating each other forever.
    if (string_char_at(body, 0) == 1)
        tls13_send_key_update(tls, false);
}

void receive_client_finished(tls_connection& tls, const str& whole)
{
    // On a mismatch the alert has been sent and the keys stay as they are.
    if (!peer_finished_matches(tls, whole, tls.t13.client_handshake))
        return;
    set_traffic_keys(tls, false, tls.t13.client_traffic);
    tls.handshake_done = true;
    // After the handshake a client may send only KeyUpdate.
    tls.progress.expected = bit(24);
    // Comes last because the ticket secret needs the client's Finished in the transcript; the
    // ticket goes out under the application keys set in server_flight.
    send_new_session_ticket(tls);
}

// The client's steps, below the entry points.
void client_certificate(tls_connection& tls, const str& body);
void client_certificate_verify(tls_connection& tls, const str& body, const str& content);
void client_finished(tls_connection& tls, const str& whole);

} // namespace

// --- key schedule ---------------------------------------------------------------------------

str tls13_expand_label(int hash_bytes, const str& secret, const char* label, const str& context,
                       int length)
{
    // The structure given to HKDF: output length, prefixed label, context. For the label "key" and
    // 16 bytes it is 00 10, 09, "tls13 key", 00.
    str info;
    append_u16(info, length);
    // The 6 counts the prefix "tls13 " with its space.
    const int label_length = int(strlen(label)) + 6;
    append_char(info, uint8_t(label_length));
    append_cstr(info, "tls13 ");
    append_cstr(info, label);
    // One length byte is enough: the contexts used here are empty or a hash of 32 or 48 bytes.
    append_char(info, uint8_t(string_length(context)));
    append(info, context);
    return hkdf_expand(hash_bytes, secret, info, length);
}

// Expects the messages themselves and hashes them. Callers that already hold the transcript hash
// call tls13_expand_label directly, or it would be hashed twice.
str tls13_derive_secret(int hash_bytes, const str& secret, const char* label, const str& messages)
{
    const str hash = hash_bytes == 48 ? sha384(messages) : sha256(messages);
    return tls13_expand_label(hash_bytes, secret, label, hash, hash_bytes);
}

// --- entry points ---------------------------------------------------------------------------

bool tls13_server_accepts(const tls_connection& tls, const str& versions)
{
    // Besides the version range this turns down connections that request a client certificate,
    // because server_flight sends no CertificateRequest; those stay with the older versions.
    if (tls.is_dtls || tls.server_max_version < 0x0304 || tls.server_min_version > 0x0304 ||
        tls.request_client_certificate)
        return false;
    // Expects the bare list of 2-byte versions, without its length byte.
    for (int i = 0; i + 1 < string_length(versions); i += 2)
        if (u16_at(versions, i) == 0x0304)
            return true;
    return false;
}

// Entry for the first hello only. Unlike tls13_handshake_message it does not append the message,
// so the caller must have put it into the transcript before, where accept_ticket and the key
// schedule look for it.
void tls13_receive_client_hello(tls_connection& tls, const str& body)
{
    tls.t13.active = true;
    // TLS 1.3 keeps 0x0303 in its version fields; t13.active is what tells the two versions apart.
    tls.version = u16_str(0x0303);
    tls.security.client_random = substr(body, 2, 32);
    server_hello_step(tls, body);
}

void tls13_handshake_message(tls_connection& tls, const str& whole)
{
    const int type = string_char_at(whole, 0);
    const str body = substr_from(whole, 4);
    // The range test comes first so that bit is never called with a shift beyond 31. Each step
    // sets the expected types for the next one, which enforces the message order for both roles.
    if (type > 31 || (tls.progress.expected & bit(type)) == 0) {
        str text;
        str_format1(text, "Unexpected handshake message %d", format_arg_int(type));
        tls_log(tls, 3, text);
        send_alert(tls, 10, 2);
        return;
    }
    const bool client = tls.security.is_client == 1;
    if (type == 1 && !client) {
        // Appended before the step runs, since the ticket check cuts the binders from the end of
        // the transcript.
        append(tls.transcript, whole);
        tls_trace(tls, "Receive Client Hello", body);
        server_hello_step(tls, body);
    } else if (type == 20 && !client) {
        // Not appended here: peer_finished_matches does that after it has compared the MAC.
        receive_client_finished(tls, whole);
    } else if (type == 24) {
        receive_key_update(tls, body);
    } else if (type == 4 && client) {
        // Only traced; our client keeps no tickets for resumption.
        tls_trace(tls, "Receive New Session Ticket", body);
    } else if (client && type == 2) {
        // Must precede the call, because client_retry takes the retry request back from the end of
        // the transcript.
        append(tls.transcript, whole);
        tls13_receive_server_hello(tls, body, whole);
    } else if (client && type == 8) {
        tls_trace(tls, "Receive Encrypted Extensions", body);
        append(tls.transcript, whole);
        // A certificate request may come before the certificate. Finished is not allowed yet, as
        // we offer no PSK and the server has to send a certificate.
        tls.progress.expected = bit(11) | bit(13);
    } else if (client && type == 13) {
        tls_trace(tls, "Receive Certificate Request", body);
        append(tls.transcript, whole);
        tls.progress.certificate_requested = true;
        tls.progress.expected = bit(11);
    } else if (client && type == 11) {
        append(tls.transcript, whole);
        client_certificate(tls, body);
    } else if (client && type == 15) {
        // Taken before the append below, since the server signed the transcript without this
        // message.
        const str content = certificate_verify_content(tls, true);
        append(tls.transcript, whole);
        client_certificate_verify(tls, body, content);
    } else if (client && type == 20) {
        client_finished(tls, whole);
    }
}

// Opens one protected record and hands back its real type and content. On failure the alert has
// been sent and type and plaintext are left untouched.
bool tls13_open_record(tls_connection& tls, int outer_type, const str& fragment, int& type,
                       str& plaintext)
{
    if (outer_type != 23) {
        fail(tls, 10, "Unprotected record after the keys changed");
        return false;
    }
    // What remains without the tag: content, one type byte and padding. At least the type byte
    // must be there, and the upper limit is that of RFC 8446 5.2.
    const int n = string_length(fragment) - AEAD_TAG_LENGTH;
    if (n < 1 || n > 16384 + 256) {
        fail(tls, 20, "Bad Record Mac Size");
        return false;
    }
    uint8_t nonce[12], aad[5];
    memcpy(nonce, tls.aead.read_iv, 12);
    // The 8 sequence bytes are combined with the last 8 of the 12 IV bytes; the first 4 go in
    // unchanged.
    for (int i = 0; i < 8; i++)
        nonce[4 + i] ^= uint8_t(string_char_at(tls.read_seq, i));
    // The additional data repeats the 5-byte record header: type 23, version 03 03 and the length
    // including the tag. Any difference from what the sender used makes the tag check fail.
    aad[0] = 23;
    aad[1] = 3;
    aad[2] = 3;
    aad[3] = uint8_t(string_length(fragment) >> 8);
    aad[4] = uint8_t(string_length(fragment));
    str inner;
    uint8_t* out = reinterpret_cast<uint8_t*>(writable(inner, n));
    const uint8_t* p = str_data(fragment);
    if (!aead_open_bytes(tls.aead.read, nonce, 12, aad, 5, p, size_t(n), p + n, AEAD_TAG_LENGTH, out)) {
        fail(tls, 20, "Bad Record Mac");
        return false;
    }
    // Advanced only after the record was opened, in step with the sender's count.
    tls.read_seq = counter_increment(tls.read_seq);
    int end = n;
    // Padding is zeros behind the type byte, so the last non-zero byte is the type. For 'h' 'i' 16
    // 00 00 the loop goes from 5 to 3, the type is 0x16 = 22 and the content is 2 bytes.
    while (end > 0 && out[end - 1] == 0)
        end--;
    // All zeros means there is no type byte, which the protocol answers with unexpected_message.
    if (end == 0) {
        fail(tls, 10, "Record without content type");
        return false;
    }
    type = out[end - 1];
    plaintext = str_left(inner, end - 1);
    return true;
}

// The reverse of tls13_open_record, without padding. The sequence comes from the caller and is not
// advanced here; using one value twice under the same key would repeat a nonce.
str tls13_seal_record(tls_connection& tls, int type, const str& piece, const str& sequence)
{
    const int n = string_length(piece) + 1;
    uint8_t nonce[12], aad[5];
    memcpy(nonce, tls.aead.write_iv, 12);
    for (int i = 0; i < 8; i++)
        nonce[4 + i] ^= uint8_t(string_char_at(sequence, i));
    // For 100 bytes of content n is 101, and with the 16-byte tag the length is 117. This value
    // goes into the additional data, so the record header must carry the same one.
    const int total = n + AEAD_TAG_LENGTH;
    aad[0] = 23;
    aad[1] = 3;
    aad[2] = 3;
    aad[3] = uint8_t(total >> 8);
    aad[4] = uint8_t(total);
    str inner = piece;
    // The real type travels encrypted behind the content, while the outer header says 23.
    append_char(inner, uint8_t(type));
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, total));
    aead_seal_bytes(tls.aead.write, nonce, 12, aad, 5, str_data(inner), size_t(n), w);
    return out;
}

void tls13_send_key_update(tls_connection& tls, bool request_peer)
{
    str body = str_fill_byte(request_peer ? 1 : 0, 1);
    tls_trace(tls, "Send Key Update", body);
    send_handshake(tls, 24, body);
    // After the send, since the announcement itself must still go out under the old key.
    update_traffic_secret(tls, true);
}

bool tls13_client_offers(const tls_connection& tls)
{
    return !tls.is_dtls && tls.client_max_version >= 0x0304 && tls.client_min_version <= 0x0304;
}

// Empty when TLS 1.3 is not offered. Otherwise each call makes a new key pair and keeps the
// private half in the connection for the ServerHello, so the result must go into the hello
// actually sent.
str tls13_client_extensions(tls_connection& tls)
{
    if (!tls13_client_offers(tls))
        return str();
    str versions;
    append_u16(versions, 0x0304);
    // The preferred version comes first. With 1.2 allowed the list is 04 03 04 03 03, the first
    // byte being its length.
    if (tls.client_min_version <= 0x0303)
        append_u16(versions, 0x0303);
    str versions_vector;
    append_char(versions_vector, uint8_t(string_length(versions)));
    append(versions_vector, versions);
    str out = extension(EXT_SUPPORTED_VERSIONS, versions_vector);
    // One share, for the group asked for by a retry, else X25519.
    str share;
    if (tls.t13.group == GROUP_P256) {
        ecdh_generate_key(tls.ecdh);
        append_u16(share, GROUP_P256);
        append(share, vector16(ecdh_public_key(tls.ecdh)));
    } else {
        tls.t13.x25519_private = random_bytes(32);
        append_u16(share, GROUP_X25519);
        append(share, vector16(x25519_public_key(tls.t13.x25519_private)));
    }
    append(out, extension(EXT_KEY_SHARE, vector16(share)));
    // One mode, number 1: a PSK only together with a key exchange.
    append(out, extension(EXT_PSK_MODES, str_from_2chars(1, 1)));
    return out;
}

namespace {

// Answers a HelloRetryRequest with a second hello. The cursor c stands at the extensions, and the
// request must already be the last message in the transcript.
void client_retry(tls_connection& tls, const str& body, int c)
{
    if (tls.t13.retry_sent) {
        fail(tls, 10, "Second hello retry request");
        return;
    }
    const str extensions = tls_read_vector16(body, c);
    int group = 0;
    for (int e = 0; string_length(extensions) - e >= 4;) {
        const int type = u16_at(extensions, e);
        const int length = u16_at(extensions, e + 2);
        // In a retry request the extension is just the 2-byte group, without a key.
        if (type == EXT_KEY_SHARE && length == 2)
            group = u16_at(extensions, e + 4);
        e += 4 + length;
    }
    // The first hello carries an X25519 share, so P-256 is the only group a retry can sensibly ask
    // for.
    if (group != GROUP_P256 || tls.t13.group == GROUP_P256) {
        fail(tls, 47, "Hello retry request for a group we did not offer");
        return;
    }
    tls.t13.retry_sent = true;
    // Set before the second hello is built, as tls13_client_extensions chooses the share by it.
    tls.t13.group = GROUP_P256;
    // The transcript: the first hello's hash, the retry request; the
    // second hello follows through the usual sender.
    const int retry_length = 4 + string_length(body);
    // The 4 adds back the handshake header that body lacks. Everything before this tail is the
    // first hello.
    const str retry = str_right(tls.transcript, retry_length);
    const str first = hash_of(tls, str_left(tls.transcript, string_length(tls.transcript) - retry_length));
    str_clear(tls.transcript);
    append_char(tls.transcript, 254);
    append_u24(tls.transcript, string_length(first));
    append(tls.transcript, first);
    append(tls.transcript, retry);
    tls_send_client_hello(tls);
}

void client_after_server_hello(tls_connection& tls, const str& body, int c)
{
    const str extensions = tls_read_vector16(body, c);
    str share;
    int group = 0;
    bool version_ok = false;
    for (int e = 0; string_length(extensions) - e >= 4;) {
        const int type = u16_at(extensions, e);
        const int length = u16_at(extensions, e + 2);
        const str data = substr(extensions, e + 4, length);
        e += 4 + length;
        // A ServerHello names a single version here, without the list length a client sends.
        if (type == EXT_SUPPORTED_VERSIONS)
            version_ok = length == 2 && u16_at(data, 0) == 0x0304;
        else if (type == EXT_KEY_SHARE && length >= 4) {
            // The first 2 bytes are the group, so the key vector is read from offset 2.
            group = u16_at(data, 0);
            int d = 2;
            share = tls_read_vector16(data, d);
        }
    }
    // The group is still 0 when there was no retry, and the share sent then was X25519.
    const int wanted = tls.t13.group == GROUP_P256 ? GROUP_P256 : GROUP_X25519;
    if (!version_ok || group != wanted) {
        fail(tls, 47, "Bad TLS 1.3 server hello");
        return;
    }
    tls.t13.group = group;
    str shared;
    if (group == GROUP_X25519)
        shared = x25519_shared(tls.t13.x25519_private, share);
    else if (string_length(share) == 65 && p256_point_on_curve(tls.ecdh, p256_point_decode(share)))
        shared = ecdh_shared_secret(tls.ecdh, share);
    // Also reached with a P-256 share of the wrong size or off the curve, for which no secret is
    // computed above.
    if (string_is_empty(shared)) {
        fail(tls, 47, "Bad key share from server");
        return;
    }
    derive_handshake_secrets(tls, shared);
    // Only reading changes now. The writing keys follow in client_finished, ahead of the first
    // message we send after this.
    set_traffic_keys(tls, false, tls.t13.server_handshake);
    tls.progress.expected = bit(8);
}

void client_certificate(tls_connection& tls, const str& body)
{
    // The 1.3 list carries extensions per entry; the chain check takes
    // the 1.2 form.
    int c = 0;
    // Skips the request context.
    tls_read_vector8(body, c);
    const str list = tls_read_vector24(body, c);
    str plain;
    for (int at = 0; at < string_length(list);) {
        const str der = tls_read_vector24(list, at);
        // Read only to move past the entry's extensions, which the old form has no place for.
        tls_read_vector16(list, at);
        if (string_is_empty(der))
            break;
        append_u24(plain, string_length(der));
        append(plain, der);
    }
    str old_form;
    // The old form has one more 3-byte length around the list: a single certificate of 500 bytes
    // gives 503 and then 506 bytes.
    append_u24(old_form, string_length(plain));
    append(old_form, plain);
    tls_receive_certificate(tls, old_form);
    // A rejected chain may have closed the connection; then no further message is to be expected.
    if (!tls.closed)
        tls.progress.expected = bit(15);
}

void client_certificate_verify(tls_connection& tls, const str& body, const str& content)
{
    tls_trace(tls, "Receive Certificate Verify", body);
    const int scheme = u16_at(body, 0);
    // The key type of the received certificate decides which of the two schemes is acceptable.
    const bool ec = !string_is_empty(certificate_ec_point(tls.certificate));
    if (string_length(body) < 4 || scheme != (ec ? SIG_ECDSA_P256_SHA256 : SIG_RSA_PSS_RSAE_SHA256)) {
        fail(tls, 47, "Certificate verify with a scheme we did not offer");
        return;
    }
    // Starts at 0 so that the verifier sees the scheme in front of the signature. The content was
    // built before this message joined the transcript.
    int c = 0;
    if (tls_verify_signature(tls, tls.certificate, body, c, content) != SIGNATURE_OK) {
        fail(tls, 51, "Hash mismatch");
        return;
    }
    tls.progress.expected = bit(20);
}

void client_finished(tls_connection& tls, const str& whole)
{
    if (!peer_finished_matches(tls, whole, tls.t13.server_handshake))
        return;
    // Has to happen before we send anything, because the application secrets cover the transcript
    // only up to the server's Finished.
    derive_application_secrets(tls);
    // Our remaining handshake messages go out under the handshake key; the application key comes
    // after our Finished.
    set_traffic_keys(tls, true, tls.t13.client_handshake);
    if (tls.progress.certificate_requested) {
        // We present no certificate in 1.3: an empty one, as 4.4.2 allows.
        str empty_certificate = str_fill_byte(0, 1);
        append_u24(empty_certificate, 0);
        send_handshake(tls, 11, empty_certificate);
    }
    // Computed after the empty certificate, if there was one, since the MAC covers that message
    // too.
    const str finished = finished_mac(tls, tls.t13.client_handshake);
    tls_trace(tls, "Send Finished", finished);
    send_handshake(tls, 20, finished);
    tls.finished_pending = false;
    // Both directions change only now: the server reads our Finished with the handshake key and
    // everything after it with this one.
    set_traffic_keys(tls, true, tls.t13.client_traffic);
    set_traffic_keys(tls, false, tls.t13.server_traffic);
    tls.handshake_done = true;
    // The server may now send tickets and key updates, as often as it likes.
    tls.progress.expected = bit(4) | bit(24);
    if (tls_log_enabled(tls, 7)) {
        str text;
        str_format1(text, "TLS 1.3 with %s", format_arg_cstr(tls_suite_name(tls.cipher_suite)));
        tls_log(tls, 7, text);
    }
}

} // namespace

// False means the server did not choose TLS 1.3 and the caller goes on with the older handshake.
// True means the message was dealt with here, which includes the cases that ended in an alert.
bool tls13_receive_server_hello(tls_connection& tls, const str& body, const str& whole)
{
    (void)whole;
    if (!tls13_client_offers(tls))
        return false;
    int c = 2;
    const str random = tls_read_bytes(body, c, 32);
    // The echoed session ID and, below, the compression byte are read only to bring the cursor to
    // the extensions.
    tls_read_vector8(body, c);
    const str suite = tls_read_bytes(body, c, 2);
    tls_read_bytes(body, c, 1);
    // Whether the server chose 1.3 shows only in its extensions.
    bool chose = false;
    {
        // Works on a copy of the cursor, so c still points at the extensions for the functions
        // called at the end.
        int d = c;
        const str extensions = tls_read_vector16(body, d);
        for (int e = 0; string_length(extensions) - e >= 4;) {
            const int type = u16_at(extensions, e);
            const int length = u16_at(extensions, e + 2);
            if (type == EXT_SUPPORTED_VERSIONS && length == 2 && u16_at(extensions, e + 4) == 0x0304)
                chose = true;
            e += 4 + length;
        }
    }
    if (!chose) {
        // A 1.2 answer from a server that speaks 1.3 means someone on the
        // path removed our 1.3 offer (4.1.3).
        static const uint8_t sentinel[7] = { 0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44 };
        // The marker fills bytes 24 to 30 of the random. The last byte is 1 for a server that
        // settled on TLS 1.2 and 0 for anything older.
        if (string_length(random) == 32 && equals(substr(random, 24, 7), str_from_bytes(sentinel, 7)) &&
            string_char_at(random, 31) <= 1) {
            fail(tls, 47, "Downgrade from TLS 1.3 detected");
            return true;
        }
        return false;
    }
    // The suite must be one of those in our hello. After a retry t13.active is already set, and
    // the ServerHello must then repeat the suite of the retry request, with which the first hello
    // was hashed.
    if (!suite_is_tls13(suite) || !list16_has(tls.progress.offered_suites, u16_at(suite, 0)) ||
        (tls.t13.active && !equals(suite, tls.cipher_suite))) {
        fail(tls, 47, "Cipher suite not offered");
        return true;
    }
    tls.t13.active = true;
    tls.version = u16_str(0x0303);
    tls.cipher_suite = suite;
    // Needed before either branch below, as both hash the transcript.
    tls.t13.hash_bytes = suite_prf_hash_bytes(suite);
    tls.security.cipher = suite_cipher_kind(suite);
    tls.security.server_random = random;
    // A retry request and a ServerHello share one message type and layout; only the fixed random
    // tells them apart.
    if (equals(random, str_from_bytes(retry_random, 32)))
        client_retry(tls, body, c);
    else
        client_after_server_hello(tls, body, c);
    return true;
}
