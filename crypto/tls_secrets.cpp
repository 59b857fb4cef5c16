// The secret-derived values of a TLS/DTLS connection: master secret with
// its key log, key block, Finished verify data, record MAC and the
// DTLS-SRTP keying material (RFC 5246 6.3, 7.4.9, 8.1; RFC 5764 4.2).
// Secret bytes never reach a log: they are traced by label and length.
#include "crypto/tls_record.h"

#include "core/files.h"
#include "core/format.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/tls_connection.h"
#include "runtime/startup_options.h"
#include "runtime/udp_socket.h"

// The client random comes first, as the master secret and the SRTP export need it. The key block
// uses the opposite order and must not take its seed from here.
static str random_seed(const tls_connection& tls)
{
    return tls.security.client_random + tls.security.server_random;
}

// Picks the PRF by version and suite: P_SHA384 for TLS 1.2 suites with a 48-byte hash, P_SHA256
// for the other TLS 1.2 suites, and the MD5/SHA-1 mix for older versions. Both ends must choose
// alike, or every value derived from it differs.
static str prf(const tls_connection& tls, const str& secret, const char* label, const str& seed,
               int length)
{
    if (version_is_tls12(tls)) {
        if (suite_prf_hash_bytes(tls.cipher_suite) == 48)
            return str_left(p_hash_sha384(secret, str_from_cstr(label) + seed, length), length);
        return tls_prf_sha256(tls, secret, label, seed, length);
    }
    return tls_prf_md5_sha1(tls, secret, label, seed, length);
}

// The Finished hash of TLS 1.2: the suite's PRF hash.
static str transcript_hash12(const tls_connection& tls)
{
    // Must choose the same hash as prf() does for the suite; the peer computes its Finished from
    // the same pair.
    return suite_prf_hash_bytes(tls.cipher_suite) == 48 ? sha384(tls.transcript)
                                                         : sha256(tls.transcript);
}

// --- key block -----------------------------------------------------------------------

void tls_compute_key_block(tls_connection& tls)
{
    tls_security_parameters& s = tls.security;
    // Everything below follows from the suite, so cipher_suite, version, both randoms, the master
    // secret and is_client have to be set before this call.
    s.cipher = suite_cipher_kind(tls.cipher_suite);
    s.mac = suite_mac_kind(tls.cipher_suite);
    s.block_size = suite_block_size(tls.cipher_suite);
    s.block_cipher = suite_is_block_cipher(tls.cipher_suite);
    tls_trace(tls, "Perform Change Cipher Spec", tls.cipher_suite);
    // mac 1 is MD5, 2 is SHA-1 and 3 is SHA-256. Any other value gives length 0, so no MAC secrets
    // are cut from the block.
    const int mac_length = s.mac == 1 ? 16 : s.mac == 2 ? 20 : s.mac == 3 ? 32 : 0;
    const int key_length = s.cipher == 3 || s.cipher == 5 || s.cipher == 6 ? 32
                           : s.cipher == 0                                ? 0
                                                                          : 16;
    // CBC suites take a full 16-byte block, GCM a 4-byte fixed part of the nonce, and
    // ChaCha20-Poly1305 all 12 bytes of it. RC4 has none.
    const int iv_length = s.cipher == 2 || s.cipher == 3 ? 16
                          : s.cipher == 4 || s.cipher == 5 ? 4
                          : s.cipher == 6                  ? 12
                                                           : 0;
    // One set for each direction: AES-256-CBC with SHA-1 needs 2 * (20 + 32 + 16) = 136 bytes,
    // AES-128-GCM 2 * (0 + 16 + 4) = 40.
    const int total = 2 * (mac_length + key_length + iv_length);
    const str block = prf(tls, s.master_secret, "key expansion",
                          s.server_random + s.client_random, total);
    tls_trace_length(tls, "Key Block", string_length(block));
    int at = 0;
    // Each call takes the next n bytes, so the order of the calls below is the layout of the key
    // block. Swapping two of them would give keys the peer does not have.
    auto cut = [&](int n) {
        str piece = substr(block, at, n);
        at += n;
        return piece;
    };
    s.client_mac_secret = cut(mac_length);
    s.server_mac_secret = cut(mac_length);
    const str client_key = cut(key_length);
    const str server_key = cut(key_length);
    const str client_iv = cut(iv_length);
    const str server_iv = cut(iv_length);
    tls_trace_length(tls, "Client Write MAC Secret", mac_length);
    tls_trace_length(tls, "Server Write MAC Secret", mac_length);
    tls_trace_length(tls, "Client Write Key", key_length);
    tls_trace_length(tls, "Server Write Key", key_length);
    // Each side writes with its own key and reads with the other's, so every choice below is
    // mirrored between client and server.
    const bool client = s.is_client == 1;
    if (s.cipher == 1) {
        rc4_set_key(tls.rc4_read, client ? server_key : client_key);
        rc4_set_key(tls.rc4_write, client ? client_key : server_key);
    } else if (s.cipher == 2 || s.cipher == 3) {
        const int bits = s.cipher == 3 ? 256 : 128;
        // CBC needs a different key schedule for each direction: the read context is set up for
        // decryption, the write context for encryption.
        aes_configure(tls.aes_read, bits, AES_CBC);
        aes_configure(tls.aes_write, bits, AES_CBC);
        aes_set_decrypt_key(tls.aes_read, client ? server_key : client_key,
                            client ? server_iv : client_iv);
        aes_set_encrypt_key(tls.aes_write, client ? client_key : server_key,
                            client ? client_iv : server_iv);
    } else if (s.cipher >= 4) {
        const uint32_t kind = s.cipher == 4   ? AEAD_AES_128_GCM
                              : s.cipher == 5 ? AEAD_AES_256_GCM
                                              : AEAD_CHACHA20_POLY1305;
        aead_set_key(tls.aead.read, kind, client ? server_key : client_key);
        aead_set_key(tls.aead.write, kind, client ? client_key : server_key);
        const str& read_iv = client ? server_iv : client_iv;
        const str& write_iv = client ? client_iv : server_iv;
        // Records how many IV bytes came from the key block: 4 for GCM, 12 for ChaCha20-Poly1305.
        tls.aead.iv_length = iv_length;
        for (int i = 0; i < 12; i++) {
            tls.aead.read_iv[i] = uint8_t(string_char_at(read_iv, i));
            tls.aead.write_iv[i] = uint8_t(string_char_at(write_iv, i));
        }
    }
    // DTLS keeps its numbers: the epoch switch takes care of them.
    if (!tls.is_dtls) {
        // The record number goes into each MAC, and both ends start again from zero under new
        // keys.
        tls.write_seq = str_fill_byte(0, 8);
        tls.read_seq = str_fill_byte(0, 8);
    }
}

// --- master secret and key log ------------------------------------------------------

// The key-log datagram carries secrets in clear: it may only stay on this
// host.
static bool is_loopback(const str& address)
{
    // Accepts 127.x.x.x, the same range mapped into IPv6, and ::1. An address of any length other
    // than 4 or 16, an empty one included, is refused.
    const int n = string_length(address);
    if (n == 4)
        return string_char_at(address, 0) == 127;
    if (n != 16)
        return false;
    // Both accepted IPv6 forms begin with ten zero bytes; the next two tell the mapped form (FF
    // FF) from ::1 (00 00).
    for (int i = 0; i < 10; i++)
        if (string_char_at(address, i) != 0)
            return false;
    const int b10 = string_char_at(address, 10), b11 = string_char_at(address, 11);
    if (b10 == 0xFF && b11 == 0xFF)
        return string_char_at(address, 12) == 127; // IPv4-mapped
    if (b10 != 0 || b11 != 0)
        return false;
    for (int i = 12; i < 15; i++)
        if (string_char_at(address, i) != 0)
            return false;
    return string_char_at(address, 15) == 1;
}

// Version, suite and both randoms must be set first, as they select the PRF and form its seed. No
// keys are set here: tls_compute_key_block does that from the master secret stored by this call.
void tls_activate_cipher_suite(tls_connection& tls, const str& pre_master)
{
    const str seed = random_seed(tls);
    const int n = string_length(pre_master);
    str secret;
    if (version_is_tls12(tls)) {
        // An ECDHE shared secret is taken as 32 bytes and an RSA pre-master as 48. The bytes come
        // from the end of the input, and a shorter input is used whole.
        const int take = suite_is_ecdhe(tls.cipher_suite) ? 32 : 48;
        secret = str_right(pre_master, take < n ? take : n);
        tls.security.master_secret = prf(tls, secret, "master secret", seed, 48);
    } else {
        // The RSA server passes the whole decrypted block: the secret is its tail.
        secret = str_right(pre_master, n < 48 ? n : 48);
        tls.security.master_secret = tls_prf_md5_sha1(tls, secret, "master secret", seed, 48);
    }
    // The randoms travel in clear in the hello messages, so they may be traced in full; of the
    // master secret only the length is.
    tls_trace(tls, "Client Random", tls.security.client_random);
    tls_trace(tls, "Server Random", tls.security.server_random);
    tls_trace_length(tls, "Master Secret", string_length(tls.security.master_secret));
    // An empty key_log turns the file off. Otherwise each call appends one line, with the client
    // random to match the secret to its connection.
    if (!string_is_empty(tls.key_log)) {
        str line;
        str_format2(line, "CLIENT_RANDOM %x %x\n", format_arg_string(tls.security.client_random),
                    format_arg_string(tls.security.master_secret));
        append_file(line, tls.key_log);
    }
    // All three must hold: an open socket, a destination port and a loopback destination.
    // Otherwise the datagram is skipped and the connection goes on.
    if (key_log_socket.fd >= 0 && key_log_socket.destination.port != 0 &&
        is_loopback(key_log_socket.destination.address)) {
        str datagram;
        // The sessionid field carries the client random, the same value that identifies the line
        // in the file.
        str_format3(datagram, "{\"cipher\":\"%s\",\"sessionid\":\"%x\",\"mastersecret\":\"%x\"}",
                    format_arg_cstr(tls_suite_name(tls.cipher_suite)),
                    format_arg_string(tls.security.client_random),
                    format_arg_string(tls.security.master_secret));
        udp_send(key_log_socket, datagram);
    }
}

// --- Finished -----------------------------------------------------------------------------

str tls_finished_verify_data(const tls_connection& tls, bool own)
{
    const bool client = tls.security.is_client == 1;
    // True when the client's value is wanted from either side: a client making its own (true ==
    // true) or a server checking its peer's (false == false).
    const char* label = own == client ? "client finished" : "server finished";
    if (version_is_tls12(tls))
        return prf(tls, tls.security.master_secret, label, transcript_hash12(tls), 12);
    // Before TLS 1.2 the seed is the 16-byte MD5 and the 20-byte SHA-1 of the transcript joined,
    // 36 bytes.
    return tls_prf_md5_sha1(tls, tls.security.master_secret, label,
                            md5(tls.transcript) + sha1(tls.transcript), 12);
}

void tls_send_finished(tls_connection& tls)
{
    tls.finished_pending = false;
    // Must be computed before send_handshake, which adds the Finished to the transcript; the hash
    // covers only the messages before it.
    const str verify = tls_finished_verify_data(tls, true);
    tls_trace(tls, "Send Finished", verify);
    send_handshake(tls, 20, verify);
}

bool tls_receive_finished(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Process Finished", body);
    // The transcript must not yet contain the message being checked, because the peer computed its
    // value without it.
    const str expected = tls_finished_verify_data(tls, false);
    // A wrong length counts as a difference from the start. Without this a correct but shortened
    // body, even an empty one, would match over the bytes it has.
    uint32_t diff = string_length(body) == string_length(expected) ? 0 : 1;
    const int n = string_length(body) < string_length(expected) ? string_length(body)
                                                                 : string_length(expected);
    // Runs over all n bytes without leaving at the first mismatch, so the time taken does not tell
    // how many bytes were right.
    for (int i = 0; i < n; i++)
        diff |= uint32_t(string_char_at(body, i) ^ string_char_at(expected, i));
    if (diff != 0) {
        tls_log_cstr(tls, 3, "Finished failed");
        send_alert(tls, 21, 2);
        return false;
    }
    // Only a checked Finished ends the handshake: data is taken from here on.
    tls.handshake_done = true;
    // The export uses the master secret with its own label and the client random first. The
    // material is stored before srtp_keys_ready announces it.
    if (tls.is_dtls) {
        tls.srtp_keying_material =
            prf(tls, tls.security.master_secret, "EXTRACTOR-dtls_srtp", random_seed(tls), 60);
        tls.srtp_keys_ready = 1;
        tls.flight_ready = 1;
    }
    return true;
}

// --- record MAC -----------------------------------------------------------------------------

str tls_record_mac(const tls_connection& tls, bool own, int content_type, const str& version,
                   const str& sequence, const str& fragment)
{
    const bool client = tls.security.is_client == 1;
    // The same rule as for the Finished label: own on a client and the peer's on a server both
    // mean the client's secret.
    const str& secret =
        own == client ? tls.security.client_mac_secret : tls.security.server_mac_secret;
    // Any mac value other than 1 and 3 is handled as SHA-1.
    const uint32_t hash = tls.security.mac == 1   ? HMAC_MD5
                          : tls.security.mac == 3 ? HMAC_SHA256
                                                  : HMAC_SHA1;
    hmac_key key;
    hmac_key_set(key, hash, str_data(secret), uint32_t(string_length(secret)));
    // The MAC covers 13 bytes ahead of the data: 8 of sequence number, the type, 2 of version and
    // 2 of length. A sequence shorter than 8 bytes leaves zeros after it.
    uint8_t header[13] = {};
    for (int i = 0; i < 8 && i < string_length(sequence); i++)
        header[i] = uint8_t(string_char_at(sequence, i));
    header[8] = uint8_t(content_type);
    header[9] = uint8_t(string_length(version) > 0 ? string_char_at(version, 0) : 0);
    header[10] = uint8_t(string_length(version) > 1 ? string_char_at(version, 1) : 0);
    const int length = string_length(fragment);
    // The length has its high byte first and counts the fragment passed in: 300 becomes 01 2C.
    header[11] = uint8_t(length >> 8);
    header[12] = uint8_t(length);
    hmac_context ctx;
    hmac_begin(ctx, key);
    hmac_update(ctx, header, sizeof header);
    hmac_update(ctx, str_data(fragment), uint32_t(length));
    // Sized for SHA-256, the longest of the three; hmac_finish returns how many bytes were
    // written, and just those are handed back.
    uint8_t out[32];
    const int n = hmac_finish(ctx, out);
    // The key was built from the MAC secret, so it is wiped before the stack frame is left.
    hmac_key_clear(key);
    return str_from_bytes(out, n);
}
