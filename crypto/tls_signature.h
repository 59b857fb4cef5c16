// The handshake signatures shared by the ServerKeyExchange and the
// CertificateVerify: RSA PKCS#1 v1.5 or ECDSA, over SHA-256 from (D)TLS
// 1.2 on (SHA-1 and SHA-384 accepted as well), over MD5 and SHA-1 (RSA) or
// SHA-1 (ECDSA) before.
#pragma once
#include "core/str.h"
struct certificate;
struct tls_connection;

enum signature_check { SIGNATURE_OK, SIGNATURE_NO_KEY, SIGNATURE_BAD };

// The algorithm (from 1.2 on), the 2-byte length and the signature of data
// with the private key of our certificate own (EC or RSA, as it is).
str tls_sign(tls_connection& tls, const certificate& own, const str& data);
// Reads the algorithm (from 1.2 on) and the signature at cursor and checks
// it over data with the peer certificate's public key.
signature_check tls_verify_signature(tls_connection& tls, const certificate& peer,
                                     const str& body, int& cursor, const str& data);
