// One X.509 certificate with its chain and, when it has one, its private
// key, as decoded pieces of raw bytes. The crypto library fills and reads
// it; this record only carries it. Copies share every text block, so a copy
// per TLS connection or store look-up costs no key bytes. Nothing here logs
// or prints a field: the key parts must never reach a log or a page.
#pragma once
#include <vector>
#include "core/str.h"

struct certificate {
    std::vector<str> chain;   // DER certificates, leaf first; empty: no certificate
    str serial;               // content bytes of the serial INTEGER
    str issuer;               // DER Name content, without its SEQUENCE header
    str subject;              // the same for the subject
    str extensions;           // DER of the extensions element (context tag 3)
    std::vector<str> names;   // host names the certificate is valid for
    str modulus;              // RSA, big-endian, no leading zero bytes; empty for EC
    str exponent;             // RSA public exponent; empty for EC
    str not_before;           // as stored: UTCTime "YYMMDDhhmmssZ" or GeneralizedTime characters
    str not_after;
    str key_algorithm;        // public-key algorithm OID content bytes
    str curve;                // named-curve OID content bytes; empty for RSA
    str ec_point;             // X and Y concatenated; empty for RSA
    str private_key;          // DER of the (unwrapped) private key; empty: no key
    str ec_private;           // EC private scalar
    str rsa_n;                // RSA private-key parts, no leading zero bytes
    str rsa_e;
    str rsa_d;
    str rsa_p;
    str rsa_q;
};

// Both lists and every field empty.
void certificate_init(certificate& c);
// Field by field in declaration order; the strings share their blocks.
void certificate_copy(certificate& dst, const certificate& src);
certificate& certificate_entry_assign(certificate& dst, const certificate& src);
// Releases the fields in reverse order, chain last; the record is empty after.
void certificate_destroy(certificate& c);

// A copy of the subject's DER Name content.
str certificate_subject_text(const certificate& c);
// A copy of the names the certificate covers (the blocks are shared until
// one side writes).
std::vector<str> certificate_name_list_copy(const certificate& c);
// A copy of the first element (the leaf of a chain), empty for an empty list.
str str_or_empty(const std::vector<str>& list);
