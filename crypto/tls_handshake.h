// The TLS and DTLS handshake of a tls_connection, both roles: message
// framing and DTLS reassembly, the order of messages each side accepts, the
// hellos with their extensions, the suite choice and session resumption,
// the RSA and ECDHE key exchanges, and the certificate messages.
// Every receive step takes the message body, every send step only the
// connection; failures end in a fatal alert (send_alert) and a log line.
// Control side (ctrl_run_mutex), like the connection.
#pragma once
#include <vector>
#include "core/str.h"
struct certificate;
struct key_pair;
struct tls_connection;
struct tls_session;

// --- framing (record layer input) ---------------------------------------------
void tls_handshake_input(tls_connection& tls, const str& bytes);
void dtls_handshake_input(tls_connection& tls, const str& bytes);
// Prepares the record for DTLS; as client also sends the ClientHello.
void dtls_start(tls_connection& tls, bool as_client);

// --- hellos, suites, sessions --------------------------------------------------
void tls_send_client_hello(tls_connection& tls);
void tls_receive_client_hello(tls_connection& tls, const str& body);
void tls_send_server_hello(tls_connection& tls);
void tls_receive_server_hello(tls_connection& tls, const str& body);
void tls_receive_hello_verify_request(tls_connection& tls, const str& body);
void tls_receive_hello_request(tls_connection& tls, const str& body);
void tls_send_server_hello_done(tls_connection& tls);
void tls_receive_server_hello_done(tls_connection& tls, const str& body);
// The first code of the client's list that this server takes; "" for none.
str tls_choose_cipher_suite(tls_connection& tls, const str& client_suites);
void tls_session_init(tls_session& session);
// Server: caches the session (id, suite, master secret, client identity and
// the domain it was made under) once the master secret exists.
void tls_session_store(tls_connection& tls);

// Cursor readers: never past the end; a short field gives "" and moves the
// cursor to the end.
str tls_read_bytes(const str& body, int& cursor, int n);
str tls_read_vector_n(const str& body, int& cursor, int n);
str tls_read_vector8(const str& body, int& cursor);
str tls_read_vector16(const str& body, int& cursor);
str tls_read_vector24(const str& body, int& cursor);

// --- key exchange --------------------------------------------------------------
void tls_send_server_key_exchange(tls_connection& tls);
void tls_receive_server_key_exchange(tls_connection& tls, const str& body);
void tls_send_client_key_exchange(tls_connection& tls);
void tls_receive_client_key_exchange(tls_connection& tls, const str& body);
// n random bytes, none 0x00 or 0xFF.
str tls_random_nonzero_padding(int n);
// The big-endian bytes become the record's ECDSA signing scalar.
void ecdsa_set_private_key(key_pair& key, const str& scalar);
str certificate_ec_private_key(const certificate& c);

// --- certificates --------------------------------------------------------------
void tls_send_certificate(tls_connection& tls);
void tls_receive_certificate(tls_connection& tls, const str& body);
void tls_send_certificate_request(tls_connection& tls);
void tls_receive_certificate_request(tls_connection& tls, const str& body);
void tls_send_certificate_verify(tls_connection& tls);
void tls_receive_certificate_verify(tls_connection& tls, const str& body);
// A certificate name against a host name (RFC 6125 6.4): equal ignoring
// case, or "*." and a domain matching exactly one further left-most label.
bool tls_name_matches(const str& pattern, const str& host);
// Start-up: the names of the authorities trusted for client certificates.
void set_client_ca_names(const std::vector<str>& names);
const std::vector<str>& client_ca_names();
// SHA-256 of the peer's leaf certificate as upper-case hex pairs joined by
// ":" (the a=fingerprint form), once the peer proved it holds its key
// (signature checked); "" before.
str dtls_peer_fingerprint(const tls_connection& tls);
