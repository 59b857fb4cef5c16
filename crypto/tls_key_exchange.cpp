// The key exchanges: RSA (the client encrypts a pre-master secret to the
// server's key) and ECDHE on P-256 (both sides make an ephemeral pair, the
// server signs its point), and the handshake signatures that the
// ServerKeyExchange and the CertificateVerify share.
#include "core/format.h"
#include "core/lists.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "crypto/tls13.h"
#include "crypto/tls_connection.h"
#include "crypto/x25519.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "crypto/tls_signature.h"

// Carries the pre-master secret of a handshake from one side to the other and turns it into active
// keys through tls_activate_cipher_suite. An ECDHE client does that as soon as the server's point
// has passed its curve and signature checks; an RSA client does it while building its own message,
// and a server when that message arrives. tls.ecdh and tls.t13 hold the ephemeral private keys
// between the two messages, so the receive step must run before the client's send step. Each
// receive handler that succeeds also sets tls.progress.expected to the handshake types that may
// follow.
static const uint8_t digest_info_sha1[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                            0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14 };
// Used for both signing and checking, while the SHA-1 and SHA-384 prefixes serve only to check a
// peer's RSA signature.
static const uint8_t digest_info_sha256[] = { 0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                              0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                              0x01, 0x05, 0x00, 0x04, 0x20 };
static const uint8_t digest_info_sha384[] = { 0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                              0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                              0x02, 0x05, 0x00, 0x04, 0x30 };

// Writes the high byte first, so 256 becomes 01 00. The casts drop anything above 16 bits, so v
// must stay within 0 to 65535.
static void append_u16(str& out, int v)
{
    append_char(out, uint8_t(v >> 8));
    append_char(out, uint8_t(v));
}

// Replaces the signing scalar alone, so an ephemeral pair already held in the same key_pair stays
// usable for the key agreement.
void ecdsa_set_private_key(key_pair& key, const str& scalar)
{
    key.signing_scalar = bigint_from_bytes(scalar);
}

str certificate_ec_private_key(const certificate& c) { return c.ec_private; }

// --- signatures -----------------------------------------------------------------------

str tls_sign(tls_connection& tls, const certificate& own, const str& data)
{
    const bool tls12 = version_is_tls12(tls);
    str out;
    str signature;
    if (!string_is_empty(own.ec_point)) {
        ecdsa_set_private_key(tls.ecdh, certificate_ec_private_key(own));
        // Before 1.2 ECDSA signs SHA-1 (RFC 4492 5.4).
        signature = ecdsa_sign(tls.ecdh, tls12 ? sha256(data) : sha1(data));
        // The certificate's scalar was only borrowed into the connection's ECDH state, so it is
        // cleared once the signature exists.
        tls.ecdh.signing_scalar = bigint_from_int(0);
        if (tls12) {
            // The pair names hash then signature: 4 is SHA-256 and 3 is ECDSA, with 1 for RSA in
            // the other branch. It has to agree with the hash chosen above, or the peer checks
            // against the wrong digest.
            append_char(out, 4);
            append_char(out, 3);
        }
    } else {
        rsa_key key;
        rsa_key_init(key);
        rsa_key_load(key, own.rsa_d, own.rsa_e, own.rsa_n, own.rsa_p, own.rsa_q);
        if (tls12) {
            signature = rsa_sign(key, sha256(data),
                                 str_from_bytes(digest_info_sha256, sizeof digest_info_sha256));
            append_char(out, 4);
            append_char(out, 1);
        } else {
            // Before TLS 1.2 an RSA signature covers the 16-byte MD5 and 20-byte SHA-1 digests
            // joined, 36 bytes with no digest prefix, hence the different signing call.
            signature = rsa_sign_block(key, md5(data) + sha1(data));
        }
        private_key_destroy(key);
    }
    append_u16(out, string_length(signature));
    append(out, signature);
    return out;
}

// Rebuilds the whole expected PKCS#1 type 1 block and compares it in full instead of parsing the
// decrypted one, so short padding or extra bytes after the digest cannot match.
static bool rsa_block_matches(const certificate& peer, const str& signature, const str& signed_data)
{
    const str n = certificate_rsa_modulus(peer);
    if (!is_signature_representative(signature, n))
        return false;
    const str block = rsa_signature_block(certificate_rsa_exponent(peer), n, signature, false);
    // The 3 stands for the leading zero, the 01 type byte and the zero separator. With a 256-byte
    // modulus and SHA-256, signed_data is 19 + 32 = 51 bytes and fill is 202. The expected block
    // is then 1 + 202 + 1 + 51 = 255 bytes, as the leading zero is not part of the comparison.
    const int fill = string_length(n) - 3 - string_length(signed_data);
    // PKCS#1 asks for at least 8 padding bytes; this also rejects a modulus too short for the
    // digest, where fill would be negative.
    if (fill < 8)
        return false;
    str expected = str_fill_byte(1, 1);
    append(expected, str_fill_byte(0xFF, fill));
    append_char(expected, 0);
    append(expected, signed_data);
    return equals(block, expected);
}

// Reads the signature from body at cursor and checks it over data with the peer's key. The cursor
// moves past the signature before any key test, so it ends in the same place whatever the result.
// SIGNATURE_NO_KEY means the certificate lacks a key of the needed kind, which callers can report
// differently from SIGNATURE_BAD.
signature_check tls_verify_signature(tls_connection& tls, const certificate& peer,
                                     const str& body, int& cursor, const str& data)
{
    const bool tls12 = version_is_tls12(tls);
    const bool ec = !string_is_empty(certificate_ec_point(peer));
    const bool rsa = !string_is_empty(certificate_rsa_modulus(peer)) &&
                     !string_is_empty(certificate_rsa_exponent(peer));
    // If the two algorithm bytes are cut short, both values stay 0, no branch below matches and
    // the result is SIGNATURE_BAD.
    int hash = 0, kind = 0;
    if (tls12) {
        const str algorithm = tls_read_bytes(body, cursor, 2);
        if (string_length(algorithm) == 2) {
            hash = string_char_at(algorithm, 0);
            kind = string_char_at(algorithm, 1);
        }
    } else {
        // Older versions send no algorithm bytes, so the kind follows from the certificate's key,
        // EC taking precedence.
        kind = ec ? 3 : 1;
    }
    const str signature = tls_read_vector16(body, cursor);
    if (tls12 && hash == 8 && kind == 4) {
        // rsa_pss_rsae_sha256 (RFC 8446 4.2.3), which a 1.3 hello offers.
        if (!rsa)
            return SIGNATURE_NO_KEY;
        return rsa_pss_verify_sha256(certificate_rsa_exponent(peer), certificate_rsa_modulus(peer),
                                     sha256(data), signature, 32)
                   ? SIGNATURE_OK
                   : SIGNATURE_BAD;
    }
    if ((kind == 1 && !rsa) || (kind == 3 && !ec))
        return SIGNATURE_NO_KEY;
    if (kind == 1) {
        if (!tls12)
            return rsa_block_matches(peer, signature, md5(data) + sha1(data)) ? SIGNATURE_OK
                                                                              : SIGNATURE_BAD;
        str signed_data;
        if (hash == 2)
            signed_data = str_from_bytes(digest_info_sha1, sizeof digest_info_sha1) + sha1(data);
        else if (hash == 4)
            signed_data =
                str_from_bytes(digest_info_sha256, sizeof digest_info_sha256) + sha256(data);
        else if (hash == 5)
            signed_data =
                str_from_bytes(digest_info_sha384, sizeof digest_info_sha384) + sha384(data);
        else
            return SIGNATURE_BAD;
        return rsa_block_matches(peer, signature, signed_data) ? SIGNATURE_OK : SIGNATURE_BAD;
    }
    if (kind == 3) {
        str digest;
        if (!tls12 || hash == 2)
            digest = sha1(data);
        else if (hash == 4)
            digest = sha256(data);
        else
            return SIGNATURE_BAD;
        key_pair k;
        key_pair_init(k);
        // The 04 byte marks an uncompressed point and is put in front of the certificate's point
        // here.
        const bool ok = ecdsa_verify(k, str_fill_byte(4, 1) + certificate_ec_point(peer), digest,
                                     signature);
        key_pair_destroy(k);
        return ok ? SIGNATURE_OK : SIGNATURE_BAD;
    }
    return SIGNATURE_BAD;
}

// --- ServerKeyExchange --------------------------------------------------------------------

void tls_send_server_key_exchange(tls_connection& tls)
{
    if (!suite_is_ecdhe(tls.cipher_suite))
        return;
    ecdh_generate_key(tls.ecdh);
    // Curve type 3 is a named curve and 00 17 is P-256. With a 65-byte point the parameters come
    // to 3 + 1 + 65 = 69 bytes.
    str params = str_from_3chars(3, 0, 0x17);
    const str point = ecdh_public_key(tls.ecdh);
    append_char(params, uint8_t(string_length(point)));
    append(params, point);
    // Both randoms are signed along with the parameters, which ties the signature to this
    // handshake; the receiver must join the three in the same order.
    const str signed_data = tls.security.client_random + tls.security.server_random + params;
    str body = params;
    // On the server tls.certificate is its own certificate; on the client the same field holds the
    // server's.
    append(body, tls_sign(tls, tls.certificate, signed_data));
    tls_trace(tls, "Send Server Key Exchange", body);
    send_handshake(tls, 12, body);
}

static void log_no_cipher(const tls_connection& tls)
{
    if (string_is_empty(tls.cipher_suite)) {
        tls_log_cstr(tls, 1, "No Cipher");
        return;
    }
    str text;
    str_format1(text, "Unknown Cipher %x", format_arg_string(tls.cipher_suite));
    tls_log(tls, 1, text);
}

// Maps a handshake message type to its bit in progress.expected: types 13 and 14 together give
// 0x2000 | 0x4000 = 0x6000.
static constexpr uint32_t bit(int type) { return 1u << type; }

void tls_receive_server_key_exchange(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Server Key Exchange", body);
    if (!suite_is_ecdhe(tls.cipher_suite)) {
        log_no_cipher(tls);
        return;
    }
    ecdh_generate_key(tls.ecdh);
    int c = 0;
    const int curve_type = string_char_at(tls_read_bytes(body, c, 1), 0);
    const str curve = tls_read_bytes(body, c, 2);
    const str point = tls_read_vector8(body, c);
    // Taken while c stands just behind the point, because the signature covers exactly these bytes
    // and the check below moves c on.
    const str params = str_left(body, c);
    // X25519 only where our hello listed it, as a 1.3 hello does.
    const bool x25519_curve = curve_type == 3 && equals(curve, str_from_2chars(0, 0x1D)) &&
                              string_length(point) == 32 && tls13_client_offers(tls);
    if (!x25519_curve && (curve_type != 3 || !equals(curve, str_from_2chars(0, 0x17)) ||
                          string_length(point) != 65)) {
        tls_log_cstr(tls, 3, "Unsupported curve");
        send_alert(tls, 255, 2);
        return;
    }
    str x25519_secret;
    if (x25519_curve) {
        tls.t13.x25519_private = random_bytes(32);
        x25519_secret = x25519_shared(tls.t13.x25519_private, point);
    }
    // X25519 signals a failed agreement by an empty secret, whereas a P-256 point is tested
    // against the curve before it is used.
    if (x25519_curve ? string_is_empty(x25519_secret)
                     : !p256_point_on_curve(tls.ecdh, p256_point_decode(point))) {
        // Said at once: without a secret nothing later can succeed.
        tls_log_cstr(tls, 1, "Remote point from server is not on the curve");
        send_alert(tls, 47, 2);
        return;
    }
    const str signed_data = tls.security.client_random + tls.security.server_random + params;
    const signature_check check = tls_verify_signature(tls, tls.certificate, body, c, signed_data);
    if (check == SIGNATURE_NO_KEY) {
        tls_log_cstr(tls, 3, "No public key available");
        send_alert(tls, 48, 2);
        return;
    }
    if (check != SIGNATURE_OK) {
        tls_log_cstr(tls, 3, "Hash mismatch");
        send_alert(tls, 51, 2);
        return;
    }
    tls.progress.peer_key_proven = true;
    // tls_send_client_key_exchange reads this group to choose which public key to send, so it must
    // name the curve whose private key made the secret.
    tls.t13.group = x25519_curve ? 29 : 23;
    const str pre_master = x25519_curve ? x25519_secret : ecdh_shared_secret(tls.ecdh, point);
    tls_trace_length(tls, "Pre Master Secret", string_length(pre_master));
    tls_activate_cipher_suite(tls, pre_master);
    // Next may come a CertificateRequest (13) or a ServerHelloDone (14).
    tls.progress.expected = bit(13) | bit(14);
}

// --- ClientKeyExchange ----------------------------------------------------------------------

str tls_random_nonzero_padding(int n)
{
    str out;
    while (string_length(out) < n) {
        const int b = random_number() & 0xFF;
        if (b != 0 && b != 0xFF)
            append_char(out, uint8_t(b));
    }
    return out;
}

void tls_send_client_key_exchange(tls_connection& tls)
{
    str body;
    if (suite_is_rsa(tls.cipher_suite)) {
        const str n = certificate_rsa_modulus(tls.certificate);
        const str e = certificate_rsa_exponent(tls.certificate);
        tls_trace(tls, "rsa_n", n);
        tls_trace(tls, "rsa_e", e);
        const str pre_master = tls.client_version + random_bytes(46);
        tls_trace_length(tls, "Pre Master Secret", string_length(pre_master));
        str block = str_from_2chars(0, 2);
        // Fills the block to the modulus length: for 256 bytes, 2 + 205 + 1 + 48 = 256, where 48
        // is the two version bytes plus 46 random ones.
        append(block, tls_random_nonzero_padding(string_length(n) - 3 - 48));
        append_char(block, 0);
        append(block, pre_master);
        tls_trace_length(tls, "Block Padded", string_length(block));
        rsa_key key;
        rsa_key_init(key);
        rsa_set_public_key(key, e, n);
        const str encrypted = rsa_public_op(key, block);
        private_key_destroy(key);
        tls_trace(tls, "Encrypted Pre Master", encrypted);
        tls_activate_cipher_suite(tls, pre_master);
        append_u16(body, string_length(encrypted));
        append(body, encrypted);
    } else if (suite_is_ecdhe(tls.cipher_suite)) {
        // No activation here, unlike the RSA branch: the ECDHE keys were already set when the
        // server's message was accepted.
        const str point = tls.t13.group == 29 ? x25519_public_key(tls.t13.x25519_private)
                                              : ecdh_public_key(tls.ecdh);
        append_char(body, uint8_t(string_length(point)));
        append(body, point);
    } else {
        return;
    }
    tls_trace(tls, "Send Client Key Exchange", body);
    send_handshake(tls, 16, body);
}

void tls_receive_client_key_exchange(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Client Key Exchange", body);
    int c = 0;
    if (suite_is_rsa(tls.cipher_suite)) {
        const str ciphertext = tls_read_vector16(body, c);
        str decrypted = rsa_private_op(tls.rsa_key, ciphertext);
        tls_trace_length(tls, "Pre Master Secret", string_length(decrypted));
        // A ciphertext the key cannot open still gives a secret nobody
        // knows (RFC 5246 7.4.7.1): the Finished check then fails.
        if (string_length(decrypted) < 48)
            decrypted = random_bytes(48);
        tls_activate_cipher_suite(tls, decrypted);
        tls_session_store(tls);
    } else if (suite_is_ecdhe(tls.cipher_suite)) {
        // The client's point is read as P-256 only, matching the one curve that
        // tls_send_server_key_exchange offers.
        const str point = tls_read_vector8(body, c);
        if (!p256_point_on_curve(tls.ecdh, p256_point_decode(point))) {
            tls_log_cstr(tls, 1, "Remote point from client is not on the curve");
            return;
        }
        const str pre_master = ecdh_shared_secret(tls.ecdh, point);
        tls_trace_length(tls, "Pre Master Secret", string_length(pre_master));
        tls_activate_cipher_suite(tls, pre_master);
        tls_session_store(tls);
    } else {
        log_no_cipher(tls);
        return;
    }
    // Finished (20) is accepted next, and CertificateVerify (15) only if the client sent a
    // certificate: 0x108000 with one, 0x100000 without.
    tls.progress.expected = bit(20) | (tls.progress.peer_sent_certificate ? bit(15) : 0);
}
