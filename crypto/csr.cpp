// Certificate signing requests: the subject's six attributes, the RSA
// public key, the extensionRequest with the alternative names, the
// SHA-256 RSA signature.
#include "crypto/csr.h"
#include "core/certificate.h"
#include "crypto/hash.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"

str der_encode(uint8_t tag, const str& content)
{
    int n = string_length(content);
    str out;
    append_char(out, tag);
    // The length takes the shortest form that fits: 127 is the single byte 7F, 128 becomes 81 80,
    // 256 becomes 82 01 00 and 65536 becomes 83 01 00 00. DER allows no longer form for the same
    // value.
    if (n < 128) {
        append_char(out, static_cast<uint8_t>(n));
    } else if (n < 256) {
        append_char(out, 0x81);
        append_char(out, static_cast<uint8_t>(n));
    } else if (n < 65536) {
        append_char(out, 0x82);
        append_char(out, static_cast<uint8_t>(n >> 8));
        append_char(out, static_cast<uint8_t>(n));
    } else {
        append_char(out, 0x83);
        append_char(out, static_cast<uint8_t>(n >> 16));
        append_char(out, static_cast<uint8_t>(n >> 8));
        append_char(out, static_cast<uint8_t>(n));
    }
    append(out, content);
    return out;
}

str lookup_or_default(const std::map<str, str>& fields, const str& key, const str& fallback)
{
    auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
}

static str bytes(const char* p, int n)
{
    return str_from_bytes(p, n);
}

// Serves two unrelated DER rules. In an INTEGER the zero keeps a number with its top bit set from
// reading as negative; in a BIT STRING it is the count of unused bits in the last byte.
static str prefixed_zero(const str& value)
{
    str out = str_fill_byte(0, 1);
    append(out, value);
    return out;
}

// The subject's attributes in their order; a null key is the common name.
static const struct {
    // The encoded content bytes alone; der_encode adds the tag and length. The size is stored
    // beside them because the bytes are binary, not text.
    const char* oid;
    int oid_length;
    const char* key;
    const char* fallback;
} subject_attributes[] = {
    { "\x55\x04\x06", 3, "C", "US" },
    { "\x55\x04\x08", 3, "ST", "Example State" },
    { "\x55\x04\x07", 3, "L", "Example City" },
    { "\x55\x04\x0A", 3, "O", "Orvik Networks, Inc." },
    { "\x55\x04\x03", 3, nullptr, nullptr },
    { "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", 9, "emailAddress", "certificates@example.com" },
};

str make_certificate_request(const certificate& record, const std::vector<str>& names,
                             const std::map<str, str>& fields)
{
    if (names.empty())
        return str();

    str subject;
    for (const auto& a : subject_attributes) {
        str value = a.key == nullptr
                        ? names[0]
                        : lookup_or_default(fields, str_from_cstr(a.key), str_from_cstr(a.fallback));
        str pair = der_encode(0x06, bytes(a.oid, a.oid_length));
        // UTF8String for every value, the country and the address included.
        append(pair, der_encode(0x0C, value));
        // Each attribute gets a SET of its own around SEQUENCE { OID, value }, so the subject is a
        // list of single-attribute names.
        append(subject, der_encode(0x31, der_encode(0x30, pair)));
    }

    str key_n = private_key_n(record), key_e = private_key_e(record);
    str rsa_public = der_encode(0x02, prefixed_zero(key_n));
    append(rsa_public, der_encode(0x02, key_e));
    // These 13 bytes are two finished elements, the rsaEncryption OID and its NULL parameter; the
    // SEQUENCE around them makes the algorithm identifier.
    str public_key = der_encode(0x30, bytes("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 13));
    append(public_key, der_encode(0x03, prefixed_zero(der_encode(0x30, rsa_public))));

    str general_names;
    // Tag 0x82 is context tag 2, the DNS name choice of a GeneralName, so a name here carries no
    // string type of its own.
    for (const str& name : names)
        append(general_names, der_encode(0x82, name));
    str extension = der_encode(0x06, bytes("\x55\x1D\x11", 3));
    // An extension's value is an OCTET STRING that holds DER, hence the SEQUENCE encoded inside
    // it.
    append(extension, der_encode(0x04, der_encode(0x30, general_names)));
    str attribute = der_encode(0x06, bytes("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x0E", 9));
    append(attribute, der_encode(0x31, der_encode(0x30, der_encode(0x30, extension))));

    str info_content = der_encode(0x02, str_fill_byte(0, 1));
    append(info_content, der_encode(0x30, subject));
    append(info_content, der_encode(0x30, public_key));
    append(info_content, der_encode(0xA0, der_encode(0x30, attribute)));
    // The signature covers exactly these bytes, tag and length included, so the same string must
    // go unchanged into the request below.
    str info = der_encode(0x30, info_content);

    rsa_key key;
    rsa_key_init(key);
    rsa_key_load(key, private_key_d(record), key_e, key_n, private_key_p(record),
                 private_key_q(record));
    // The DigestInfo header for SHA-256. It ends in 04 20, announcing 32 digest bytes: 19 + 32 =
    // 51, which is the outer length 0x31 (49) plus its own two bytes.
    static const str sha256_prefix =
        str_from_bytes("\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
    str signature = rsa_sign(key, sha256(info), sha256_prefix);
    private_key_destroy(key);

    str request = info;
    append(request, bytes("\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B\x05\x00", 15));
    append(request, der_encode(0x03, prefixed_zero(signature)));
    return der_encode(0x30, request);
}
