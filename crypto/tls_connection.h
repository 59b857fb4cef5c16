// The state of one TLS or DTLS session, client or server: a byte-in,
// byte-out engine that owns no socket. Only the members that every user
// shares are here yet (log prefix and domain, verification, server side,
// the key records, the cipher contexts, the negotiated parameters and the
// retransmission timer); the record layer and the handshake add theirs.
// A connection belongs to one thread at a time; copies share text blocks.
#pragma once
#include <cstdint>
#include "core/certificate.h"
#include "core/str.h"
#include "crypto/aes.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "runtime/timer.h"

// The negotiated parameters and secrets of a session.
struct tls_security_parameters {
    uint32_t is_client = 0;    // 1 when this side is the client
    uint32_t cipher = 0;       // 0 none, 1 RC4-128, 2 AES-128-CBC, 3 AES-256-CBC
    uint32_t block_size = 1;   // 16 for AES suites, 1 otherwise
    uint32_t block_cipher = 0; // 1 when CBC padding applies
    uint32_t mac = 0;          // 0 none, 1 MD5, 2 SHA-1, 3 SHA-256
    str master_secret;         // 48 bytes
    str client_random;         // 32 bytes
    str server_random;         // 32 bytes
    str client_mac_secret;
    str server_mac_secret;
};

void tls_security_parameters_init(tls_security_parameters& s);
void tls_security_parameters_copy(tls_security_parameters& dst, const tls_security_parameters& src);
// Releases the five secrets, last first; the numbers need nothing.
void key_record_destroy(tls_security_parameters& s);

struct tls_connection {
    timeout retransmit_timer;        // DTLS retransmission, armed by the owner
    struct certificate certificate;  // server: ours; client: the peer's
    struct rsa_key rsa_key;          // server with RSA key exchange
    key_pair ecdh;                   // ephemeral ECDH and ECDSA signing scalars
    aes_context aes_read;            // records received
    aes_context aes_write;           // records sent
    tls_security_parameters security;
    str log_prefix;                  // starts every log line of the connection
    uint8_t verify_peer = 1;         // check the peer's chain ("server") or not ("default")
    uint8_t sessions_enabled = 0;    // the server side: a ClientHello is accepted
    int32_t log_domain = 0;          // domain the log lines are filed under; 0 none
};

// Every member at its start value: timer idle, empty certificate and keys,
// AES-128 CBC contexts without key, verify 1, server side 0, log domain 0.
void tls_connection_init(tls_connection& tls);
// Every member in field order: strings shared, the timer its own entry at
// the source's deadline, the key records member by member.
void tls_connection_copy(tls_connection& dst, const tls_connection& src);
tls_connection& tls_connection_assign(tls_connection& dst, const tls_connection& src);
// Every member in reverse order; the timer is disarmed.
void tls_connection_destroy(tls_connection& tls);

// The log prefix becomes name followed by ": ".
void tls_set_log_prefix(tls_connection& tls, const str& name);
void tls_set_log_domain(tls_connection& tls, int domain_id);
// 1: a chain received from the peer is verified before it is used.
void tls_set_verify_flag(tls_connection& tls, bool verify);
// Marks the connection as the server side of the handshake; without it a
// ClientHello is refused.
void tls_set_server_side(tls_connection& tls, bool server_side);
