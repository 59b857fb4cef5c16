// DER reading and X.509 certificate parsing.
//
// The reader takes one element at a time off the front of a byte string.
// It is tolerant on purpose: zero bytes before an element are skipped (that
// is how the unused-bits byte of a BIT STRING is passed over), a long-form
// length uses the low four bits of its first byte as the count of length
// bytes, and a length past the end yields the bytes that are there. Every
// read is bounded by the input's length.
#include "crypto/x509.h"

#include <cstdint>

#include "core/certificate.h"
#include "core/records.h"
#include "core/timezone.h"
#include "crypto/pem.h"
#include "crypto/verify_chain.h"
#include "runtime/clock.h"

// Object identifiers, as DER content bytes.
static const uint8_t oid_common_name[] = { 0x55, 0x04, 0x03 };
static const uint8_t oid_unit_name[] = { 0x55, 0x04, 0x0B };
static const uint8_t oid_subject_alt_name[] = { 0x55, 0x1D, 0x11 };
static const uint8_t oid_ec_public_key[] = { 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01 };

// prime256v1 / secp256r1, 1.2.840.10045.3.1.7 (RFC 5480 2.1.1.1).
static const uint8_t oid_p256[] = { 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07 };

static bool oid_is(const str& oid, const uint8_t* bytes, int length)
{
    return equals_bytes(oid, bytes, length);
}

bool ec_curve_is_p256(const str& curve)
{
    return oid_is(curve, oid_p256, sizeof oid_p256);
}

// --- the element reader --------------------------------------------------------

// Where the next element lies in input: its tag and its content's offsets.
// False when fewer than two bytes are left once leading zero bytes are
// skipped.
static bool der_locate(const str& input, int& tag, int& content_begin, int& content_end)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(input));
    const int n = string_length(input);
    int i = 0;
    while (i < n && p[i] == 0)
        i++;
    if (n - i < 2)
        return false;
    tag = p[i];
    const int length_byte = p[i + 1];
    int pos = i + 2;
    uint32_t length = static_cast<uint32_t>(length_byte);
    if (length_byte & 0x80) {
        // Long form; 0x80 alone (indefinite length) counts no bytes and so
        // gives an empty content.
        const int count = length_byte & 0x0F;
        length = 0;
        for (int k = 0; k < count && pos < n; k++)
            length = (length << 8) | p[pos++];
    }
    int64_t end = static_cast<int64_t>(pos) + length;
    if (end > n)
        end = n;
    content_begin = pos;
    content_end = static_cast<int>(end);
    return true;
}

static bool tags_match(int wanted, int found)
{
    return wanted == found || (der_tag_is_text_or_time(wanted) && der_tag_is_text_or_time(found));
}

// der_read that also tells a missing element from an empty one.
static bool der_take(int tag, str& input, str& content)
{
    int found = 0, begin = 0, end = 0;
    if (!der_locate(input, found, begin, end) || !tags_match(tag, found)) {
        str_clear(content);
        return false;
    }
    content = substr(input, begin, end - begin);
    input = substr_from(input, end);
    return true;
}

bool der_tag_is_text_or_time(int tag)
{
    return tag == DER_UTF8_STRING || tag == DER_PRINTABLE_STRING || tag == DER_UTC_TIME ||
           tag == DER_GENERALIZED_TIME;
}

str der_read(int tag, str& input)
{
    str content;
    der_take(tag, input, content);
    return content;
}

bool der_read_any(str& input, int& tag, str& content)
{
    int begin = 0, end = 0;
    if (!der_locate(input, tag, begin, end)) {
        tag = 0;
        str_clear(content);
        str_clear(input);
        return false;
    }
    content = substr(input, begin, end - begin);
    input = substr_from(input, end);
    return true;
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

// --- the record ----------------------------------------------------------------

void x509_certificate_init(x509_certificate& c)
{
    c.is_ec = false;
    str_clear(c.issuer);
    str_clear(c.subject);
    str_clear(c.extensions);
    str_clear(c.key_algorithm);
    str_clear(c.rsa_modulus);
    str_clear(c.rsa_exponent);
    str_clear(c.ec_point);
    str_clear(c.signed_part);
    str_clear(c.serial);
    str_clear(c.not_before);
    str_clear(c.not_after);
    str_clear(c.curve);
    str_clear(c.signature_algorithm);
    str_clear(c.signature);
    c.names.clear();
}

x509_certificate& x509_certificate_assign(x509_certificate& dst, const x509_certificate& src)
{
    if (&dst == &src)
        return dst;
    dst.is_ec = src.is_ec;
    dst.issuer = src.issuer;
    dst.subject = src.subject;
    dst.extensions = src.extensions;
    dst.key_algorithm = src.key_algorithm;
    dst.rsa_modulus = src.rsa_modulus;
    dst.rsa_exponent = src.rsa_exponent;
    dst.ec_point = src.ec_point;
    dst.signed_part = src.signed_part;
    dst.serial = src.serial;
    dst.not_before = src.not_before;
    dst.not_after = src.not_after;
    dst.curve = src.curve;
    dst.signature_algorithm = src.signature_algorithm;
    dst.signature = src.signature;
    dst.names = src.names;
    return dst;
}

void x509_certificate_copy(x509_certificate& dst, const x509_certificate& src)
{
    x509_certificate_assign(dst, src);
}

void x509_certificate_destroy(x509_certificate& c)
{
    c.names.clear();
    cleanup(c.signature);
    cleanup(c.signature_algorithm);
    cleanup(c.curve);
    cleanup(c.not_after);
    cleanup(c.not_before);
    cleanup(c.serial);
    cleanup(c.signed_part);
    cleanup(c.ec_point);
    cleanup(c.rsa_exponent);
    cleanup(c.rsa_modulus);
    cleanup(c.key_algorithm);
    cleanup(c.extensions);
    cleanup(c.subject);
    cleanup(c.issuer);
    c.is_ec = false;
}

// --- names -----------------------------------------------------------------------

static bool is_name_string(int tag)
{
    return tag == DER_UTF8_STRING || tag == DER_PRINTABLE_STRING || tag == DER_T61_STRING;
}

// Calls visit(oid, tag, value) for the first attribute of each RDN SET of a
// Name content, until a SET is missing or empty.
template <typename Visit>
static void walk_name(const str& name, Visit visit)
{
    str rest = name;
    str set;
    while (der_take(DER_SET, rest, set) && !string_is_empty(set)) {
        str attribute = der_read(DER_SEQUENCE, set);
        str oid = der_read(DER_OBJECT_IDENTIFIER, attribute);
        int tag = 0;
        str value;
        if (der_read_any(attribute, tag, value))
            visit(oid, tag, value);
    }
}

// Appends every entry of the subjectAltName extension, in order.
static void append_alt_names(const str& extensions, std::vector<str>& out)
{
    str outer = extensions;
    str list = der_read(DER_SEQUENCE, outer);
    str extension;
    while (der_take(DER_SEQUENCE, list, extension)) {
        str oid = der_read(DER_OBJECT_IDENTIFIER, extension);
        if (!oid_is(oid, oid_subject_alt_name, sizeof oid_subject_alt_name))
            continue;
        // The value must follow the identifier at once: an extension that
        // carries the critical flag in between is passed over.
        str value = der_read(DER_OCTET_STRING, extension);
        str general_names = der_read(DER_SEQUENCE, value);
        int tag = 0;
        str entry;
        while (der_read_any(general_names, tag, entry))
            out.push_back(entry);
    }
}

std::vector<str> x509_names(const str& subject, const str& extensions)
{
    std::vector<str> names;
    str unit;
    bool have_unit = false;
    walk_name(subject, [&](const str& oid, int tag, const str& value) {
        if (!is_name_string(tag))
            return;
        if (oid_is(oid, oid_common_name, sizeof oid_common_name)) {
            names.push_back(value);
        } else if (oid_is(oid, oid_unit_name, sizeof oid_unit_name)) {
            unit = value;
            have_unit = true;
        }
    });
    if (names.empty() && have_unit)
        names.push_back(unit);
    append_alt_names(extensions, names);
    return names;
}

str x509_name_text(const str& name)
{
    str text;
    bool first = true;
    walk_name(name, [&](const str& oid, int tag, const str& value) {
        if (!is_name_string(tag))
            return;
        if (!oid_is(oid, oid_common_name, sizeof oid_common_name) &&
            !oid_is(oid, oid_unit_name, sizeof oid_unit_name))
            return;
        if (!first)
            append_char(text, '#');
        append(text, value);
        first = false;
    });
    return text;
}

str x509_common_name(const str& name)
{
    str preferred;
    str fallback;
    walk_name(name, [&](const str& oid, int tag, const str& value) {
        if (oid_is(oid, oid_common_name, sizeof oid_common_name)) {
            if (tag == DER_PRINTABLE_STRING)
                preferred = value;
            else if (tag == DER_UTF8_STRING)
                fallback = value;
        } else if (oid_is(oid, oid_unit_name, sizeof oid_unit_name) && is_name_string(tag)) {
            fallback = value;
        }
    });
    if (!string_is_empty(preferred))
        return preferred;
    return fallback;
}

// --- times -----------------------------------------------------------------------

// The decimal number of count characters at index; -1 when any is no digit
// or the text ends first.
static int read_digits(const str& text, int index, int count)
{
    if (index + count > string_length(text))
        return -1;
    const char* p = str_peek(text) + index;
    int value = 0;
    for (int i = 0; i < count; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

ms_time asn1_time_to_ms(const str& text)
{
    ms_time result;
    int year = 0;
    int pos = 0;
    if (string_length(text) == 15) {
        year = read_digits(text, 0, 4);
        pos = 4;
    } else {
        year = read_digits(text, 0, 2);
        if (year >= 0)
            year += year < 70 ? 2000 : 1900;
        pos = 2;
    }
    const int month = read_digits(text, pos, 2);
    const int day = read_digits(text, pos + 2, 2);
    const int hour = read_digits(text, pos + 4, 2);
    const int minute = read_digits(text, pos + 6, 2);
    const int second = read_digits(text, pos + 8, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return result;
    // get_time gives 0 outside 2000..2099 and for fields out of range.
    const int64_t seconds = get_time(empty_str, year, month, day, hour, minute, second);
    if (seconds > 0)
        result.value = static_cast<uint64_t>(seconds) * 1000;
    return result;
}

ms_time certificate_not_after(const certificate& c)
{
    return asn1_time_to_ms(c.not_after);
}

bool certificate_is_ec(const certificate& c)
{
    return oid_is(c.key_algorithm, oid_ec_public_key, sizeof oid_ec_public_key);
}

// --- the certificate -----------------------------------------------------------------

x509_certificate x509_parse(const str& der)
{
    x509_certificate x;
    x509_certificate_init(x);

    str input = der;
    str outer = der_read(DER_SEQUENCE, input);
    int tag = 0, begin = 0, end = 0;
    if (string_length(outer) >= 2 && der_locate(outer, tag, begin, end))
        x.signed_part = substr(outer, 0, end);

    str tbs = der_read(DER_SEQUENCE, outer);
    x.signature_algorithm = der_read(DER_SEQUENCE, outer);
    // The content less its unused-bits byte, which is 0 for a signature:
    // an RSA signature may itself begin with zero bytes (one in 256 does),
    // and they are part of it.
    str signature_bits = der_read(DER_BIT_STRING, outer);
    if (string_length(signature_bits) > 1 && string_char_at(signature_bits, 0) == 0)
        x.signature = substr_from(signature_bits, 1);

    der_read(DER_CONTEXT_0, tbs);
    x.serial = der_read(DER_INTEGER, tbs);
    der_read(DER_SEQUENCE, tbs);
    x.issuer = der_read(DER_SEQUENCE, tbs);
    str validity = der_read(DER_SEQUENCE, tbs);
    // Asked for as UTCTime; GeneralizedTime is taken too.
    x.not_before = der_read(DER_UTC_TIME, validity);
    x.not_after = der_read(DER_UTC_TIME, validity);
    x.subject = der_read(DER_SEQUENCE, tbs);
    str key_info = der_read(DER_SEQUENCE, tbs);
    x.extensions = der_read(DER_CONTEXT_3, tbs);

    str algorithm = der_read(DER_SEQUENCE, key_info);
    str key_bits = der_read(DER_BIT_STRING, key_info);
    x.key_algorithm = der_read(DER_OBJECT_IDENTIFIER, algorithm);
    x.curve = der_read(DER_OBJECT_IDENTIFIER, algorithm);

    if (oid_is(x.key_algorithm, oid_ec_public_key, sizeof oid_ec_public_key)) {
        x.is_ec = true;
        // Only P-256 by its name, as an uncompressed point (unused-bits byte
        // 0, then 0x04, X and Y): explicit parameters could describe a weak
        // curve of the signer's choosing, and no other curve is built.
        if (ec_curve_is_p256(x.curve) && string_length(key_bits) == 66 &&
            string_char_at(key_bits, 0) == 0 && string_char_at(key_bits, 1) == 0x04)
            x.ec_point = substr_from(key_bits, 2);
    } else {
        str rsa_key = der_read(DER_SEQUENCE, key_bits);
        x.rsa_modulus = strip_leading_zeros(der_read(DER_INTEGER, rsa_key));
        x.rsa_exponent = strip_leading_zeros(der_read(DER_INTEGER, rsa_key));
    }

    x.names = x509_names(x.subject, x.extensions);
    return x;
}

static void clear_certificate_fields(certificate& record)
{
    str_clear(record.serial);
    str_clear(record.issuer);
    str_clear(record.subject);
    str_clear(record.extensions);
    record.names.clear();
    str_clear(record.modulus);
    str_clear(record.exponent);
    str_clear(record.not_before);
    str_clear(record.not_after);
    str_clear(record.key_algorithm);
    str_clear(record.curve);
    str_clear(record.ec_point);
}

void fill_certificate(certificate& record, const str& section)
{
    if (record.chain.empty())
        return;
    if (equals_cstr(section, "server") || equals_cstr(section, "client")) {
        ms_time now;
        now.value = time_now();
        if (verify_certificate(section, now, record.chain, 0, 0) != 0) {
            // An untrusted chain gives a record with no key, so neither TLS
            // nor the store can use it.
            clear_certificate_fields(record);
            return;
        }
    }
    x509_certificate x = x509_parse(record.chain[0]);
    record.serial = x.serial;
    record.issuer = x.issuer;
    record.subject = x.subject;
    record.extensions = x.extensions;
    record.names = x.names;
    record.modulus = x.rsa_modulus;
    record.exponent = x.rsa_exponent;
    record.not_before = x.not_before;
    record.not_after = x.not_after;
    record.key_algorithm = x.key_algorithm;
    record.curve = x.curve;
    record.ec_point = x.ec_point;
}

void parse_certificate(certificate& record, const str& section, const str& der)
{
    record.chain.clear();
    record.chain.push_back(der);
    fill_certificate(record, section);
}

void certificate_from_chain(certificate& record, const str& section,
                            const std::vector<str>& chain, const str& private_key_der)
{
    record.chain = chain;
    fill_certificate(record, section);
    if (!string_is_empty(private_key_der)) {
        record.private_key = private_key_der;
        parse_private_key(record);
    }
}
