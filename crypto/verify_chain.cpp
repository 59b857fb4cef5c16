// Certificate chain verification (RFC 5280 6.1, reduced to what the
// exchange's peers need): dates, signatures, CA flags of the issuers and
// critical extensions, walking from the peer's certificate up to a store
// entry.
#include "crypto/verify_chain.h"

#include <cstdint>

#include "core/certificate.h"
#include "core/format.h"
#include "core/records.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "crypto/x509.h"
#include "runtime/log.h"

// Before this instant (2018-05-22 05:08:40 UTC) the clock is taken to be
// unset, as on a phone or appliance that has not synchronised yet, and the
// validity dates are not looked at.
static constexpr uint64_t CLOCK_TRUSTED_AFTER_S = 1526965720;
// Counts the peer's own certificate too, and is tested again at each step of the walk. Ten sent
// certificates pass, but if a built-in intermediate then has to be appended the size becomes 11
// and the next step refuses the chain.
static constexpr int CHAIN_MAX = 10;

namespace {

// SIG_RSA_MD5 has a value of its own, yet signature_valid has no case for it, so it ends in the
// same refusal as SIG_UNKNOWN.
enum signature_kind { SIG_UNKNOWN, SIG_RSA_SHA1, SIG_RSA_MD5, SIG_RSA_SHA256, SIG_RSA_SHA384, SIG_ECDSA_SHA256 };

// Content bytes without tag and length, the form der_read hands back. The four RSA entries differ
// in their last byte alone, so a comparison must cover the full length.
const uint8_t oid_sha1_rsa[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05 };
const uint8_t oid_md5_rsa[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04 };
const uint8_t oid_sha256_rsa[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B };
const uint8_t oid_sha384_rsa[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C };
const uint8_t oid_ecdsa_sha256[] = { 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02 };

// DigestInfo prefixes (RFC 8017 9.2 note 1).
const uint8_t digest_info_sha1[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14 };
const uint8_t digest_info_sha256[] = { 0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
const uint8_t digest_info_sha384[] = { 0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30 };

// Extension OIDs (content bytes).
const uint8_t oid_basic_constraints[] = { 0x55, 0x1D, 0x13 };
const uint8_t oid_key_usage[] = { 0x55, 0x1D, 0x0F };
// Extensions whose criticality we honour or that constrain nothing we do.
const uint8_t known_extensions[][3] = {
    { 0x55, 0x1D, 0x0E }, // subjectKeyIdentifier
    { 0x55, 0x1D, 0x0F }, // keyUsage
    { 0x55, 0x1D, 0x11 }, // subjectAltName
    { 0x55, 0x1D, 0x13 }, // basicConstraints
    { 0x55, 0x1D, 0x20 }, // certificatePolicies
    { 0x55, 0x1D, 0x23 }, // authorityKeyIdentifier
    { 0x55, 0x1D, 0x25 }, // extKeyUsage
};

// der_read moves its argument past what it read, so the work is done on a copy. Algorithm
// parameters after the OID are not looked at.
signature_kind signature_kind_of(const str& algorithm_content)
{
    str rest = algorithm_content;
    const str oid = der_read(DER_OBJECT_IDENTIFIER, rest);
    struct row { const uint8_t* bytes; int length; signature_kind kind; };
    const row rows[] = {
        { oid_sha1_rsa, int(sizeof oid_sha1_rsa), SIG_RSA_SHA1 },
        { oid_md5_rsa, int(sizeof oid_md5_rsa), SIG_RSA_MD5 },
        { oid_sha256_rsa, int(sizeof oid_sha256_rsa), SIG_RSA_SHA256 },
        { oid_sha384_rsa, int(sizeof oid_sha384_rsa), SIG_RSA_SHA384 },
        { oid_ecdsa_sha256, int(sizeof oid_ecdsa_sha256), SIG_ECDSA_SHA256 },
    };
    for (const row& r : rows)
        if (equals_bytes(oid, r.bytes, r.length))
            return r.kind;
    return SIG_UNKNOWN;
}

str algorithm_oid(const str& algorithm_content)
{
    str rest = algorithm_content;
    return der_read(DER_OBJECT_IDENTIFIER, rest);
}

// The level is tested first so that nothing is parsed or formatted when the line would not be
// written. format must hold one %x, which prints the OID's content bytes in hex.
void log_algorithm(const char* format, const str& algorithm_content)
{
    if (!log_enabled(LOG_TLS, 4))
        return;
    str line;
    str_format1(line, format, format_arg_string(algorithm_oid(algorithm_content)));
    log_add_message_global(LOG_TLS, 4, 0, line, empty_str);
}

// A common form for keys from a store entry, a chain certificate or the certificate itself. is_ec
// selects which pair counts: point and curve, or modulus and exponent.
struct issuer_key {
    bool is_ec = false;
    str point;    // X then Y
    str curve;
    str modulus;
    str exponent;
};

// Checks signature over signed_part with key. log: write the algorithm lines.
bool signature_valid(const x509_certificate& c, const issuer_key& key, bool cache, bool log)
{
    // The algorithm comes from the signed certificate and the key from its issuer, so the two can
    // disagree. An EC key accepts only SIG_ECDSA_SHA256, and an RSA key sends that kind to the
    // default case below.
    const signature_kind kind = signature_kind_of(c.signature_algorithm);
    if (key.is_ec) {
        if (kind != SIG_ECDSA_SHA256) {
            if (log)
                log_algorithm("Unknown DSA hash algorithm %x", c.signature_algorithm);
            return false;
        }
        // Two 32-byte coordinates make 64 bytes. The byte 04 that marks an uncompressed point is
        // not part of key.point and is put in front for ecdsa_verify.
        if (!ec_curve_is_p256(key.curve) || string_length(key.point) != 64)
            return false;
        key_pair k;
        key_pair_init(k);
        const bool ok = ecdsa_verify(k, str_fill_byte(4, 1) + key.point, sha256(c.signed_part),
                                     c.signature);
        // The verdict is kept in ok so that k is released whether or not the signature held.
        key_pair_destroy(k);
        return ok;
    }
    if (string_is_empty(key.modulus) || string_is_empty(key.exponent))
        return false;
    str digest;
    str prefix;
    switch (kind) {
    case SIG_RSA_SHA1:
        // Still signed this way by the CAs of older desk phones.
        digest = sha1(c.signed_part);
        prefix = str_from_bytes(digest_info_sha1, sizeof digest_info_sha1);
        break;
    case SIG_RSA_SHA256:
        digest = sha256(c.signed_part);
        prefix = str_from_bytes(digest_info_sha256, sizeof digest_info_sha256);
        break;
    case SIG_RSA_SHA384:
        digest = sha384(c.signed_part);
        prefix = str_from_bytes(digest_info_sha384, sizeof digest_info_sha384);
        break;
    default:
        // MD5 collisions are practical: such a signature proves nothing.
        if (log)
            log_algorithm("Unknown hash algorithm %x", c.signature_algorithm);
        return false;
    }
    if (!is_signature_representative(c.signature, key.modulus))
        return false;
    // cache matters to RSA alone; the EC branch returns before it is used.
    const str block = rsa_signature_block(key.exponent, key.modulus, c.signature, cache);
    // The whole block, not only its digest bytes: 01 FF..FF 00 DigestInfo
    // digest as long as the modulus less the leading zero byte.
    const int k = string_length(key.modulus);
    // The three bytes taken off are the leading zero, the 01 and the 00 before the prefix. For a
    // 256-byte modulus with SHA-256 this gives 256 - 3 - 19 - 32 = 202 bytes of FF, and expected
    // is 1 + 202 + 1 + 19 + 32 = 255 bytes long. Fewer than 8 FF bytes, the PKCS#1 v1.5 minimum,
    // means the modulus is too short for this digest.
    const int fill = k - 3 - string_length(prefix) - string_length(digest);
    if (fill < 8)
        return false;
    str expected = str_fill_byte(1, 1);
    append(expected, str_fill_byte(0xFF, fill));
    append_char(expected, 0);
    append(expected, prefix);
    append(expected, digest);
    return equals(block, expected);
}

// Reads a DER BOOLEAN/INTEGER content into a number; false when absent.
struct ca_flags {
    bool has_basic_constraints = false;
    bool is_ca = false;
    int path_length = -1; // -1: no limit
    // An absent keyUsage restricts nothing, so key_cert_sign has a meaning only when this is true.
    bool has_key_usage = false;
    bool key_cert_sign = false;
    bool unknown_critical = false;
};

bool known_extension(const str& oid)
{
    for (const auto& k : known_extensions)
        if (equals_bytes(oid, k, 3))
            return true;
    return false;
}

// Gathers flags without judging them; the caller decides which ones fail a certificate. Members
// start at their defaults, so an extension that is not found leaves no trace.
ca_flags read_extensions(const str& extensions)
{
    ca_flags f;
    str outer = extensions;
    str list = der_read(DER_SEQUENCE, outer);
    int tag = 0;
    str ext;
    while (der_read_any(list, tag, ext)) {
        if (tag != DER_SEQUENCE)
            continue;
        const str oid = der_read(DER_OBJECT_IDENTIFIER, ext);
        bool critical = false;
        // The critical field is optional. The copy is advanced first, and ext follows only if a
        // BOOLEAN was there; otherwise the OCTET STRING holding the value would be swallowed by
        // the probe.
        str probe = ext;
        int t = 0;
        str v;
        if (der_read_any(probe, t, v) && t == 0x01) { // BOOLEAN
            critical = string_length(v) == 1 && string_char_at(v, 0) != 0;
            ext = probe;
        }
        const str value = der_read(DER_OCTET_STRING, ext);
        if (equals_bytes(oid, oid_basic_constraints, 3)) {
            f.has_basic_constraints = true;
            str in = value;
            str seq = der_read(DER_SEQUENCE, in);
            // Both members of basicConstraints are optional, so they are told apart by tag and not
            // by position. Content 01 01 FF 02 01 00 sets is_ca and a path_length of 0; an empty
            // SEQUENCE leaves is_ca false.
            int bt = 0;
            str bv;
            while (der_read_any(seq, bt, bv)) {
                if (bt == 0x01)
                    f.is_ca = string_length(bv) == 1 && string_char_at(bv, 0) != 0;
                else if (bt == DER_INTEGER && string_length(bv) >= 1 && string_length(bv) <= 3 &&
                         (string_char_at(bv, 0) & 0x80) == 0) {
                    // At most three bytes with the top bit clear reach this loop, so n stays
                    // within 0x7FFFFF and cannot overflow. The bytes 00 80 give 128.
                    int n = 0;
                    for (int i = 0; i < string_length(bv); i++)
                        n = n << 8 | string_char_at(bv, i);
                    f.path_length = n;
                }
            }
        } else if (equals_bytes(oid, oid_key_usage, 3)) {
            f.has_key_usage = true;
            // BIT STRING: unused-bits byte, then bit 0 (digitalSignature) as
            // the top bit; keyCertSign is bit 5.
            str in = value;
            if (string_length(in) >= 3 && string_char_at(in, 0) == DER_BIT_STRING) {
                // The BIT STRING is taken apart by hand: tag, length, unused-bits byte, then the
                // first byte of flags at position 3. Bit 5 from the top is 0x80 >> 5 = 0x04, so 03
                // 02 01 06 allows certificate signing. A length below 2 carries no flags and
                // leaves the answer false.
                const int len = string_char_at(in, 1);
                if (len >= 2 && string_length(in) >= 2 + len)
                    f.key_cert_sign = (string_char_at(in, 3) & 0x04) != 0;
            }
        } else if (critical && !known_extension(oid)) {
            // basicConstraints and keyUsage never get here, as the branches above take them
            // whether critical or not. Once set, the flag stays set for the whole certificate.
            f.unknown_critical = true;
        }
    }
    return f;
}

// The length test also keeps a UTCTime from being misread: the first four characters of
// 990101000000Z would otherwise count as the year 9901.
bool year_is_2100_or_later(const str& text)
{
    // UTCTime stops at 2049; only the four-digit GeneralizedTime goes further.
    if (string_length(text) < 15)
        return false;
    int year = 0;
    for (int i = 0; i < 4; i++) {
        const int c = string_char_at(text, i);
        if (c < '0' || c > '9')
            return false;
        year = year * 10 + (c - '0');
    }
    return year >= 2100;
}

// Both ends are inclusive: a time equal to notBefore or notAfter is still inside. The far-future
// test comes before notAfter is converted, so 99991231235959Z is treated as having no end, while
// notBefore still applies.
bool outside_validity(const x509_certificate& c, const ms_time& now)
{
    const uint64_t not_before = asn1_time_to_ms(c.not_before).value;
    if (now.value < not_before)
        return true;
    if (year_is_2100_or_later(c.not_after))
        return false; // no end
    return asn1_time_to_ms(c.not_after).value < now.value;
}

// Also reached for a certificate that is not valid yet; the wording is the same, and the two
// dates, printed as they stand in the certificate, show which case it was.
void log_expired(const x509_certificate& c)
{
    if (!log_enabled(LOG_TLS, 4))
        return;
    str names;
    for (size_t i = 0; i < c.names.size(); i++) {
        if (i > 0)
            append_char(names, ' ');
        append(names, c.names[i]);
    }
    str line;
    str_format3(line, "Certificate for %s expired: %s - %s", format_arg_string(names),
                format_arg_string(c.not_before), format_arg_string(c.not_after));
    log_add_message_global(LOG_TLS, 4, 0, line, empty_str);
}

issuer_key key_of(const x509_certificate& c)
{
    issuer_key k;
    k.is_ec = c.is_ec;
    k.point = c.ec_point;
    k.curve = c.curve;
    k.modulus = c.rsa_modulus;
    k.exponent = c.rsa_exponent;
    return k;
}

} // namespace

// One step of the walk: checks the certificate at index against its issuer, then calls itself for
// that issuer with depth one higher. Success comes only from a step whose issuer is in the store
// and whose signature holds; each other way out is -1.
int verify_certificate(const str& section, const ms_time& now, std::vector<str>& chain, int index,
                       int depth)
{
    const int size = static_cast<int>(chain.size());
    // Certificates that name each other as issuers would recurse without end, so depth may not
    // pass the number of certificates. An empty chain fails here as well, since index 0 is not
    // below size 0.
    if (depth > size || size > CHAIN_MAX || index < 0 || index >= size)
        return -1;
    const x509_certificate c = x509_parse(chain[index]);
    // now is in milliseconds, the limit in seconds. Dates that do not fit are fatal only when the
    // clock is past the limit; with an earlier clock the walk goes on and the other checks still
    // apply.
    if (outside_validity(c, now) && now.value / 1000 > CLOCK_TRUSTED_AFTER_S) {
        log_expired(c);
        return -1;
    }
    // Anchors are what the store holds; everything below them must not carry
    // a constraint we would ignore.
    if (read_extensions(c.extensions).unknown_critical)
        return -1;
    const str issuer_text = x509_name_text(c.issuer);
    issuer_key key;
    int issuer_position = -1;
    bool from_store = false;
    // The store is asked before the chain, so a sent certificate that merely carries an anchor's
    // name cannot supply the key: the signature is then checked with the anchor's own key.
    if (certificate_exists(section, issuer_text)) {
        const certificate anchor = certificate_for_domain(section, issuer_text, false);
        key.is_ec = certificate_is_ec(anchor);
        key.point = anchor.ec_point;
        key.curve = anchor.curve;
        key.modulus = anchor.modulus;
        key.exponent = anchor.exponent;
        from_store = true;
    } else {
        // Starts at 1 because entry 0 is the peer's own certificate, which is not accepted as an
        // issuer. Skipping index stops a self-signed certificate from vouching for itself. The
        // first matching name is taken, and no other candidate is tried if its signature check
        // fails.
        for (int i = 1; i < size; i++) {
            if (i == index)
                continue;
            const x509_certificate candidate = x509_parse(chain[i]);
            if (equals(x509_name_text(candidate.subject), issuer_text)) {
                key = key_of(candidate);
                issuer_position = i;
                break;
            }
        }
        if (issuer_position < 0) {
            const str der = find_intermediate_certificate(to_lower(issuer_text));
            if (string_is_empty(der))
                return -1;
            // The appended entry gives the next call an index to work on, and it stays in the
            // caller's vector even if a later check fails.
            chain.push_back(der);
            issuer_position = static_cast<int>(chain.size()) - 1;
            key = key_of(x509_parse(der));
        }
        // An issuer that is not an anchor must be a CA allowed to sign
        // certificates, with room for the CAs below it (RFC 5280 4.2.1.9).
        const ca_flags f = read_extensions(x509_parse(chain[issuer_position]).extensions);
        // These flags belong to the issuer. Its dates and unknown critical extensions are examined
        // in the next call, when it is itself the certificate at index.
        if (!f.has_basic_constraints || !f.is_ca)
            return -1;
        if (f.has_key_usage && !f.key_cert_sign)
            return -1;
        // depth equals the number of CAs between this issuer and the peer's certificate. A limit
        // of 0 therefore passes at depth 0, where the issuer signs the peer directly, and fails at
        // depth 1, where one CA lies between.
        if (f.path_length >= 0 && depth > f.path_length)
            return -1;
    }
    if (!signature_valid(c, key, true, true))
        return -1;
    if (from_store)
        return 0;
    return verify_certificate(section, now, chain, issuer_position, depth + 1);
}

// Subject and issuer names are not compared; the key alone decides. Logging is off, so an ordinary
// certificate signed by another key leaves no lines about its algorithm.
bool verify_self_signature(const str& der)
{
    const x509_certificate c = x509_parse(der);
    return signature_valid(c, key_of(c), false, false);
}

// Follows issuer names only, checking no signature, date or CA flag, so the result says where a
// chain points and not that it is valid. Built-in intermediates are not consulted.
str find_chain_root(const std::vector<str>& chain, int index, int depth, str& root_der)
{
    const int size = static_cast<int>(chain.size());
    // Ends a loop of issuers, as in verify_certificate. root_der is left as it was, so callers
    // must look at the returned name before using it.
    if (size < depth || index < 0 || index >= size)
        return str();
    const x509_certificate c = x509_parse(chain[index]);
    const str issuer_text = x509_name_text(c.issuer);
    const str server = str_from_cstr("server");
    if (certificate_exists(server, issuer_text)) {
        const certificate anchor = certificate_for_domain(server, issuer_text, false);
        root_der = str_or_empty(anchor.chain);
        return issuer_text;
    }
    for (int i = 1; i < size; i++) {
        if (i == index)
            continue;
        if (equals(x509_name_text(x509_parse(chain[i]).subject), issuer_text))
            return find_chain_root(chain, i, depth + 1, root_der);
    }
    // The walk can go no higher. The name is that of the issuer, while root_der is the certificate
    // it signed, so the two match only if that certificate names itself as issuer.
    root_der = chain[index];
    return issuer_text;
}

str certificate_chain_root(const std::vector<str>& chain, str& root_der)
{
    const std::vector<str> copy = chain;
    return find_chain_root(copy, 0, 0, root_der);
}
