// A small DER reader and the X.509 certificate parser: the fields the TLS
// stack, the certificate store and the pages use, the names and display
// texts of a certificate, and its validity times.
//
// The reader looks for the elements of a certificate in their fixed order
// and takes what it finds; it does not check that the input is valid DER.
// Nothing here fails loudly: a missing or mismatched element leaves the
// fields that depend on it empty. No read ever goes past the input.
#pragma once
#include <vector>
#include "core/str.h"

struct certificate;
struct ms_time;

// DER tags used by the reader.
enum der_tag {
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_OBJECT_IDENTIFIER = 0x06,
    DER_UTF8_STRING = 0x0C,
    DER_PRINTABLE_STRING = 0x13,
    DER_T61_STRING = 0x14,
    DER_UTC_TIME = 0x17,
    DER_GENERALIZED_TIME = 0x18,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
    DER_CONTEXT_0 = 0xA0, // TBSCertificate version
    DER_CONTEXT_3 = 0xA3, // TBSCertificate extensions
};

// One parsed certificate; every byte string is raw DER content.
struct x509_certificate {
    bool is_ec;              // the subject key is id-ecPublicKey
    str issuer;              // issuer Name content (no SEQUENCE header)
    str subject;             // subject Name content
    str extensions;          // content of [3]: the Extensions SEQUENCE element
    str key_algorithm;       // public-key algorithm OID content
    str rsa_modulus;         // no leading zero bytes; empty for EC
    str rsa_exponent;        // no leading zero bytes; empty for EC
    str ec_point;            // X then Y (64 bytes for P-256); empty for RSA
    str signed_part;         // the whole TBSCertificate element, header included
    str serial;              // serial INTEGER content as stored
    str not_before;          // UTCTime or GeneralizedTime characters
    str not_after;
    str curve;               // named-curve OID content; empty for RSA
    str signature_algorithm; // content of the outer signatureAlgorithm SEQUENCE
    str signature;           // signature BIT STRING content less its unused-bits byte
    std::vector<str> names;  // see x509_names
};

void x509_certificate_init(x509_certificate& c);
// Field by field in declaration order; the strings share their blocks.
void x509_certificate_copy(x509_certificate& dst, const x509_certificate& src);
x509_certificate& x509_certificate_assign(x509_certificate& dst, const x509_certificate& src);
// Releases the fields in reverse order; the record is empty after.
void x509_certificate_destroy(x509_certificate& c);

// True for UTF8String, PrintableString, UTCTime and GeneralizedTime: a
// request for any of them takes any other.
bool der_tag_is_text_or_time(int tag);
// Content of the next element (zero bytes before it are skipped) when its
// tag matches, and the element leaves input; otherwise empty and input stays
// as it was. A length past the end gives what is there.
str der_read(int tag, str& input);
// The next element of any tag. False (and input emptied, so a walk over a
// truncated list ends) when fewer than two bytes are left.
bool der_read_any(str& input, int& tag, str& content);

// True only for the content bytes of the named-curve OID of P-256,
// 1.2.840.10045.3.1.7. Every reader of an EC key (certificate keys, SEC 1
// private keys, chains, handshakes) takes a key only when this holds for
// its curve: explicit parameters and other curves give no usable key.
bool ec_curve_is_p256(const str& curve);

// Parses one DER certificate; unreadable parts stay empty. An EC key gets
// an ec_point only on the named curve P-256 in uncompressed form.
x509_certificate x509_parse(const str& der);
// Subject common names (UTF8String, PrintableString, T61String) in order, or
// the last unit name when there is none, then every subject alternative
// name (dNSName text, iPAddress raw bytes, any other entry's content).
std::vector<str> x509_names(const str& subject, const str& extensions);
// The commonName and organizationalUnitName values of a Name content in the
// order met, joined by "#": the store name and issuer key. Empty for an
// empty Name.
str x509_name_text(const str& name);
// The display name: a PrintableString common name, else a UTF8String common
// name or a unit name, the last of each kind; empty when there is neither.
str x509_common_name(const str& name);
// UTCTime (YYMMDDhhmmss, 70..99 are 19yy) or, at exactly 15 characters,
// GeneralizedTime, in ms since 1970 UTC; 0 when unreadable, before 2000 or
// from 2100 on.
ms_time asn1_time_to_ms(const str& text);
ms_time certificate_not_after(const certificate& c);
// True when the record's subject key is an EC key.
bool certificate_is_ec(const certificate& c);

// Fills the certificate fields of record from the first entry of its chain;
// nothing for an empty chain. For section "server" or "client" the chain is
// verified first, and a chain that fails leaves the certificate fields
// empty (the chain stays). Control side.
void fill_certificate(certificate& record, const str& section);
// The chain becomes the one certificate, then fill_certificate.
void parse_certificate(certificate& record, const str& section, const str& der);
// The chain becomes the list, then fill_certificate; a private key given as
// DER is stored and parsed into the key fields.
void certificate_from_chain(certificate& record, const str& section,
                            const std::vector<str>& chain, const str& private_key_der);
