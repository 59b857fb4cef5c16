// TLS 1.3 (RFC 8446) on a tls_connection: the key schedule, the protected
// records with their inner content type, and the handshake of both roles:
// X25519 and P-256 key shares, HelloRetryRequest, the three AEAD suites,
// ECDSA and RSA-PSS CertificateVerify, session tickets for resumption (no
// early data) and KeyUpdate. TLS 1.2 and older stay in the other handshake
// files; the ClientHello handler hands over when both sides speak 1.3.
// Control side, like the connection.
#pragma once
#include "core/str.h"
struct tls_connection;

// Whether this server takes TLS 1.3 from a client whose supported_versions
// list (the extension's vector) is given.
bool tls13_server_accepts(const tls_connection& tls, const str& versions);
// The server's answer to a ClientHello that chose 1.3: ServerHello (or a
// HelloRetryRequest) and the encrypted first flight. The hello is already
// in the transcript.
void tls13_receive_client_hello(tls_connection& tls, const str& body);
// Every handshake message once 1.3 is active, either role: whole is the
// message with its header, for the transcript.
void tls13_handshake_message(tls_connection& tls, const str& whole);

// Client: the TLS 1.3 extensions of our ClientHello (supported_versions,
// key_share with an X25519 share, psk modes); empty when 1.3 is not
// offered. Made once per hello, keeping the share's scalar.
str tls13_client_extensions(tls_connection& tls);
// Whether our ClientHello offers 1.3.
bool tls13_client_offers(const tls_connection& tls);
// Client: a ServerHello that selected 1.3 (supported_versions 0x0304), or a
// HelloRetryRequest. True when it was ours to handle.
bool tls13_receive_server_hello(tls_connection& tls, const str& body, const str& whole);

// Records: true and the inner type and plaintext, or false after the
// alert for a record that does not open.
bool tls13_open_record(tls_connection& tls, int outer_type, const str& fragment, int& type,
                       str& plaintext);
// The protected fragment of one record of the type (outer type 23) under
// the record's sequence number.
str tls13_seal_record(tls_connection& tls, int type, const str& piece, const str& sequence);
// Asks the peer to update its keys too, then updates ours.
void tls13_send_key_update(tls_connection& tls, bool request_peer);

// HKDF-Expand-Label and Derive-Secret of RFC 8446 7.1.
str tls13_expand_label(int hash_bytes, const str& secret, const char* label, const str& context,
                       int length);
str tls13_derive_secret(int hash_bytes, const str& secret, const char* label, const str& messages);
