// PEM text in: certificate chains and private keys (PKCS#1 RSA, PKCS#8
// with an RSA key inside, SEC 1 EC, and RSA keys as JSON Web Keys) read
// into a certificate record. The system reads PEM but never writes it.
#pragma once
#include <vector>
#include "core/str.h"

struct certificate;

// The DER of every block between a line whose label is begin_label and one
// whose label is end_label, in text order. A label is a marker line ("-"
// first) without its dashes, upper-cased; it must match exactly, e.g.
// "BEGIN CERTIFICATE". Lines may end in CR, LF or CR LF.
std::vector<str> pem_blocks(const str& text, const char* begin_label, const char* end_label);

// Fills record's chain and certificate fields from cert_text (section as
// for fill_certificate: "server" and "client" verify the chain) and its
// key fields from key_text. True when the key text is empty, or when the
// key's RSA modulus equals the certificate's (both empty for EC). False
// for a key text without a key block, or a key that does not match; the
// record keeps what was read either way, so key-only callers read the key
// fields whatever the result. Logs (TLS) why a key was refused.
bool read_pem_key_and_cert(certificate& record, const str& section, const str& cert_text,
                           const str& key_text);

// Parses record.private_key into the key fields: an ECPrivateKey gives
// ec_private (only when its [0] parameters name P-256), a PKCS#1 RSA key
// rsa_n, rsa_e, rsa_d, rsa_p and rsa_q
// (leading zero bytes removed). A PKCS#8 wrapper is replaced by the inner
// key, which is read when it is an RSA key. Nothing for an empty key.
void parse_private_key(certificate& record);

// Copies of one RSA key field each.
str private_key_n(const certificate& record);
str private_key_e(const certificate& record);
str private_key_d(const certificate& record);
str private_key_p(const certificate& record);
str private_key_q(const certificate& record);
