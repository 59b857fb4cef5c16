// PEM reading: blocks between marker lines, the certificate chain and the
// private key of a certificate record.
//
// Key forms read:
//   "RSA PRIVATE KEY"  PKCS#1 RSAPrivateKey: version 0, then n e d p q ...
//   "PRIVATE KEY"      PKCS#8 PrivateKeyInfo: version 0, AlgorithmIdentifier,
//                      OCTET STRING holding the inner key (read for RSA only)
//   "EC PRIVATE KEY"   SEC 1 ECPrivateKey: version 1, OCTET STRING scalar
//   "{" ...            a JSON Web Key with base64url members n e d p q
#include "crypto/pem.h"

#include <cstdint>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/format.h"
#include "crypto/x509.h"
#include "formats/json_value.h"
#include "runtime/log.h"

// rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters: the content
// of a PKCS#8 AlgorithmIdentifier that wraps a PKCS#1 key.
static const uint8_t rsa_encryption_algorithm[] = {
    0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00,
};

static void log_tls(int level, const char* text)
{
    if (log_enabled(LOG_TLS, level))
        log_add_message_global(LOG_TLS, level, 0, str_from_cstr(text), empty_str);
}

static str strip_leading_zeros(const str& bytes)
{
    const char* p = str_peek(bytes);
    const int n = string_length(bytes);
    int i = 0;
    while (i < n && p[i] == 0)
        i++;
    return i == 0 ? bytes : substr_from(bytes, i);
}

// --- PEM blocks ------------------------------------------------------------------

static bool is_trim_byte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A marker line's label: the dashes at both ends stripped, a to z upper-cased.
static str marker_label(const str& line)
{
    return to_upper(trim_char(line, '-'));
}

std::vector<str> pem_blocks(const str& text, const char* begin_label, const char* end_label)
{
    std::vector<str> blocks;
    bool collecting = false;
    str collected;
    const int n = string_length(text);
    int line_start = 0;
    while (line_start < n) {
        const char* p = str_peek(text);
        int line_end = line_start;
        while (line_end < n && p[line_end] != '\r' && p[line_end] != '\n')
            line_end++;
        int a = line_start, b = line_end;
        while (a < b && is_trim_byte(p[a]))
            a++;
        while (b > a && is_trim_byte(p[b - 1]))
            b--;
        line_start = line_end + 1;
        if (a == b)
            continue;
        str line = substr(text, a, b - a);
        if (p[a] == '-') {
            str label = marker_label(line);
            if (equals_cstr(label, begin_label)) {
                collecting = true;
                str_clear(collected);
            } else if (equals_cstr(label, end_label) && collecting) {
                // Collecting stays on: a second END without a new BEGIN gives
                // this block's text and the lines after it once more. An END
                // before any BEGIN closes nothing, so a text without a block
                // gives no (empty) certificate.
                blocks.push_back(base64_decode(collected));
            }
            continue;
        }
        if (collecting)
            append(collected, line);
    }
    return blocks;
}

// --- private keys ----------------------------------------------------------------------

static void clear_key_parts(certificate& record)
{
    str_clear(record.ec_private);
    str_clear(record.rsa_n);
    str_clear(record.rsa_e);
    str_clear(record.rsa_d);
    str_clear(record.rsa_p);
    str_clear(record.rsa_q);
}

void parse_private_key(certificate& record)
{
    // A PKCS#8 wrapper around an RSA key goes round once more with the inner
    // key; each round works on a strictly shorter key, so the loop ends.
    for (;;) {
        if (string_is_empty(record.private_key))
            return;
        clear_key_parts(record);
        const int key_length = string_length(record.private_key);
        str key = record.private_key;
        str content = der_read(DER_SEQUENCE, key);
        str version = der_read(DER_INTEGER, content);
        if (equals_bytes(version, "\x01", 1)) {
            // SEC 1 C.4 (RFC 5915 3): the scalar, then the curve in [0]; only
            // a key that names P-256 there is usable. The public key after
            // it is not needed.
            str scalar = der_read(DER_OCTET_STRING, content);
            str parameters = der_read(DER_CONTEXT_0, content);
            if (ec_curve_is_p256(der_read(DER_OBJECT_IDENTIFIER, parameters)))
                record.ec_private = scalar;
            return;
        }
        if (!equals_bytes(version, "\x00", 1)) {
            log_tls(5, "Cannot read private RSA key");
            return;
        }
        if (string_char_at(content, 0) == DER_SEQUENCE) {
            str algorithm = der_read(DER_SEQUENCE, content);
            if (log_enabled(LOG_TLS, 9)) {
                str line;
                str_format1(line, "Private key algorithm %x", format_arg_string(algorithm));
                log_add_message_global(LOG_TLS, 9, 0, line, empty_str);
            }
            str inner = der_read(DER_OCTET_STRING, content);
            record.private_key = inner;
            if (equals_bytes(algorithm, rsa_encryption_algorithm, sizeof rsa_encryption_algorithm) &&
                string_length(inner) < key_length)
                continue;
            // Another algorithm (an EC key in PKCS#8 among them): no key parts.
            return;
        }
        record.rsa_n = strip_leading_zeros(der_read(DER_INTEGER, content));
        record.rsa_e = strip_leading_zeros(der_read(DER_INTEGER, content));
        record.rsa_d = strip_leading_zeros(der_read(DER_INTEGER, content));
        record.rsa_p = strip_leading_zeros(der_read(DER_INTEGER, content));
        record.rsa_q = strip_leading_zeros(der_read(DER_INTEGER, content));
        return;
    }
}

// Members "n" "e" "d" "p" "q" of a JSON Web Key; a missing one stays empty.
static void read_json_web_key(certificate& record, const str& text)
{
    static const struct { const char* member; str certificate::*field; } members[] = {
        { "n", &certificate::rsa_n }, { "e", &certificate::rsa_e }, { "d", &certificate::rsa_d },
        { "p", &certificate::rsa_p }, { "q", &certificate::rsa_q },
    };
    json_value key;
    json_parse(key, text);
    for (const auto& m : members) {
        str value = json_get_string(key, str_from_cstr(m.member));
        record.*m.field = strip_leading_zeros(base64url_decode(value));
    }
}

bool read_pem_key_and_cert(certificate& record, const str& section, const str& cert_text,
                           const str& key_text)
{
    record.chain = pem_blocks(cert_text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    fill_certificate(record, section);
    if (string_is_empty(key_text))
        return true;

    if (string_char_at(key_text, 0) == '{') {
        read_json_web_key(record, key_text);
    } else {
        static const struct { const char* begin; const char* end; } key_labels[] = {
            { "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY" },
            { "BEGIN PRIVATE KEY", "END PRIVATE KEY" },
            { "BEGIN EC PRIVATE KEY", "END EC PRIVATE KEY" },
        };
        bool found = false;
        for (const auto& label : key_labels) {
            std::vector<str> blocks = pem_blocks(key_text, label.begin, label.end);
            if (!blocks.empty()) {
                record.private_key = blocks[0];
                found = true;
                break;
            }
        }
        if (!found) {
            log_tls(5, "Could not read private key (BEGIN/END RSA/EC PRIVATE KEY)");
            return false;
        }
        parse_private_key(record);
    }

    // No match is made for EC keys: both moduli are empty then.
    if (equals(record.modulus, record.rsa_n))
        return true;
    if (!string_is_empty(cert_text))
        log_tls(2, "Private and public key don't match");
    return false;
}

str private_key_n(const certificate& record)
{
    return str_copy(record.rsa_n);
}

str private_key_e(const certificate& record)
{
    return str_copy(record.rsa_e);
}

str private_key_d(const certificate& record)
{
    return str_copy(record.rsa_d);
}

str private_key_p(const certificate& record)
{
    return str_copy(record.rsa_p);
}

str private_key_q(const certificate& record)
{
    return str_copy(record.rsa_q);
}
