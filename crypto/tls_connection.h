// The state of one TLS or DTLS session, client or server: a byte-in,
// byte-out engine that owns no socket. The owner feeds received bytes in
// (tls_receive, dtls_check_sequence) and writes out what tls_send and
// dtls_retransmit return. Also here: the TLS settings record, the server's
// session cache, the cipher-suite table with its predicates, the two PRFs
// and the connection's log calls.
// A connection belongs to the control side (ctrl_run_mutex); copies share
// text blocks.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/certificate.h"
#include "core/str.h"
#include "crypto/aead.h"
#include "crypto/aes.h"
#include "crypto/p256.h"
#include "crypto/rc4.h"
#include "crypto/rsa.h"
#include "runtime/timer.h"

// The negotiated parameters and secrets of a session.
struct tls_security_parameters {
    uint32_t is_client = 0;    // 1 when this side is the client
    uint32_t cipher = 0;       // 0 none, 1 RC4-128, 2 AES-128-CBC, 3 AES-256-CBC,
                               // 4 AES-128-GCM, 5 AES-256-GCM, 6 ChaCha20-Poly1305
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

// One record of the current outgoing DTLS flight.
struct dtls_flight_record {
    str data;                  // payload; a handshake fragment keeps its 12-byte header
    uint32_t content_type = 0; // 20 ChangeCipherSpec, 21 alert, 22 handshake
    uint32_t handshake_type = 0; // of a fragment; 0 for other records
};

// The DTLS anti-replay window of one epoch (RFC 6347 4.1.2.6): the highest
// sequence number whose record passed its MAC, and a bit per one of the 64
// numbers at and below it (bit 0 the highest).
struct dtls_replay_window {
    int64_t highest = -1;
    uint64_t seen = 0;
};

// Handshake progress that the fields of tls_connection do not carry.
struct tls_handshake_progress {
    uint32_t expected = 1u << 1;        // a bit per message type that may come next
    bool secure_renegotiation = false;  // the peer signalled RFC 5746
    bool certificate_requested = false; // server: our CertificateRequest went out
    bool peer_sent_certificate = false; // server: the client's chain was not empty
    bool peer_key_proven = false;       // the peer signed with its leaf's key
    bool last_flight_resent = false;    // DTLS server: answered a repeated final flight
    bool peer_offers_srtp = false;      // server: the ClientHello had use_srtp
    bool resumed = false;
    str offered_suites;                 // client: our suite list
    str peer_leaf;                      // DER of the peer's leaf certificate
    str client_candidate;               // server: name of the verified client certificate
    struct certificate client_certificate; // server: the client's leaf, parsed
    str transcript_before;              // messages before the CertificateVerify
    str received_marks;                 // DTLS: a byte per body byte of reassembly, 1 once here
};

// The AEAD keys of the two directions and their fixed nonce parts: 4 bytes
// for GCM in TLS 1.2 (RFC 5288), 12 for ChaCha20-Poly1305 (RFC 7905) and
// for every TLS 1.3 suite, XORed with the sequence number.
struct tls_aead_state {
    aead_context read;
    aead_context write;
    uint8_t read_iv[12] = {};
    uint8_t write_iv[12] = {};
    int32_t iv_length = 0;
};

// A TLS 1.3 session (RFC 8446): the secrets of its key schedule and the
// state of its handshake. Records then carry the real content type inside.
struct tls13_state {
    bool active = false;          // TLS 1.3 was negotiated
    int32_t hash_bytes = 32;      // the suite's hash: 32 SHA-256, 48 SHA-384
    int32_t group = 0;            // the key share's group: 29 X25519, 23 P-256
    bool retry_sent = false;      // server: a HelloRetryRequest went out
    bool resumed = false;         // a ticket's PSK was accepted
    str psk;                      // the PSK of a resumed session
    str x25519_private;           // our key share's scalar
    str handshake_secret;
    str master_secret;
    str client_traffic;           // the current secrets of each direction
    str server_traffic;
    str client_handshake;         // for the Finished keys
    str server_handshake;
    str offered_ticket;           // client: the ticket offered
};

struct tls_connection {
    uint8_t dtls_started = 0;
    uint8_t srtp_keys_ready = 0;     // DTLS: peer's Finished checked, keying material made
    str srtp_keying_material;        // 60 bytes, "EXTRACTOR-dtls_srtp"
    str srtp_profile;                // 2 bytes from use_srtp
    str srtp_mki;
    uint8_t flight_ready = 0;        // DTLS: a new flight must go out now
    int32_t retransmit_interval = 1; // seconds
    timeout retransmit_timer;        // DTLS retransmission, armed by the owner
    str local_fingerprint;           // of our certificate, for SDP
    str receive_buffer;              // bytes not yet cut into whole records
    str send_pending;                // application data waiting for the handshake
    str send_buffer;                 // records ready for the socket
    str received_data;               // decrypted application data not yet returned
    bool is_dtls = false;
    str write_epoch;                 // DTLS, 2 bytes
    str write_sequence;              // DTLS, 6 bytes: next record sent
    str saved_sequence;              // DTLS, 6 bytes: of the other write epoch
    str reassembly;                  // DTLS handshake message being put together
    int32_t send_message_seq = 0;
    int32_t flight_count = 0;        // key of the next record stored in flight
    int32_t receive_message_seq = -1;
    std::map<int32_t, dtls_flight_record> flight;
    struct certificate certificate;  // server: ours; client: the peer's
    struct rsa_key rsa_key;          // server with RSA key exchange
    key_pair ecdh;                   // ephemeral ECDH and ECDSA signing scalars
    std::vector<int32_t> peer_groups; // client's supported_groups, in order
    rc4_state rc4_read;
    rc4_state rc4_write;
    aes_context aes_read;            // records received
    aes_context aes_write;           // records sent
    tls_aead_state aead;             // AEAD suites: both directions
    tls_security_parameters security;
    str write_seq;                   // 8 bytes: next record sent
    str read_seq;                    // 8 bytes: record being received
    std::map<int32_t, dtls_replay_window> replay_map; // DTLS, per epoch
    str version;                     // negotiated (major, minor); empty until known
    bool allow_rc4 = false;
    str enabled_suites;              // 2-byte codes in our order; empty: the default list
    int32_t client_min_version = 0x0303;
    int32_t client_max_version = 0x0303;
    int32_t server_min_version = 0x0303;
    int32_t server_max_version = 0x0303;
    int32_t dtls_min_version = 0xFEFF;
    int32_t dtls_max_version = 0xFEFD;
    str client_version;              // offered in our ClientHello
    str handshake_input;             // handshake bytes not yet parsed
    str session_id;
    str cookie;                      // DTLS HelloVerifyRequest cookie
    str log_prefix;                  // starts every log line of the connection
    str client_certificate_domain;   // server: domain of the verified client certificate
    str peer_name;                   // client: the certificate name that matched
    bool verify_peer = true;
    bool sessions_enabled = false;   // server: issue, cache and resume session ids
    bool finished_pending = true;    // our Finished is still to be sent
    bool handshake_done = false;     // the peer's Finished was received and checked
    bool read_encrypted = false;     // the peer's ChangeCipherSpec was received
    bool write_encrypted = false;    // records sent are protected
    bool closed = false;             // we sent an alert other than close_notify
    str certificate_request;         // client: body of the server's CertificateRequest
    str local_domain;                // domain whose certificate we present
    str server_name;                 // client: SNI and the name expected
    str alternate_name;              // a second name accepted
    int32_t log_domain = 0;          // domain the log lines are filed under; 0 none
    bool request_client_certificate = false;
    bool alert_received = false;     // an alert other than a close_notify warning
    bool close_notify_sent = false;
    str cipher_suite;                // 2 bytes, big-endian
    str transcript;                  // handshake messages for the Finished hash
    str rejected_certificate;
    str key_log;                     // key-log file name; empty for none
    tls_handshake_progress progress;
    tls13_state t13;
};

// Every member at its start value (the table above): AES-128 CBC contexts
// without key, verify on, all four TLS bounds 1.2, DTLS 1.0 to 1.2.
void tls_connection_init(tls_connection& tls);
// Back to a fresh session, keeping the settings (RC4, the six version
// bounds, key log), the keying material, the fingerprint, the reassembly,
// the ECDH state, the peer's groups and the timer.
void tls_reset(tls_connection& tls);
// Every member in field order: strings shared, the timer its own entry at
// the source's deadline, the key records member by member.
void tls_connection_copy(tls_connection& dst, const tls_connection& src);
tls_connection& tls_connection_assign(tls_connection& dst, const tls_connection& src);
// Every member in reverse order; the timer is disarmed.
void tls_connection_destroy(tls_connection& tls);

// Marks this side the client and sends the ClientHello; fetch the bytes
// with tls_send.
void tls_start_client(tls_connection& tls);
void tls_set_local_domain(tls_connection& tls, const str& domain);
void tls_set_server_name(tls_connection& tls, const str& host);
void tls_set_alternate_name(tls_connection& tls, const str& name);
// The log prefix becomes name followed by ": ".
void tls_set_log_prefix(tls_connection& tls, const str& name);
void tls_set_log_domain(tls_connection& tls, int domain_id);
// On: a chain received from the peer is verified before it is used.
void tls_set_verify_flag(tls_connection& tls, bool verify);
// Server side: issue, cache and resume session ids.
void tls_enable_sessions(tls_connection& tls, bool on);

// --- settings ----------------------------------------------------------------
// The TLS settings as texts, filled by the control side from the system
// settings (32, 95 to 101, 407); this library reads no setting itself.
struct tls_settings {
    str key_log_file;      // 32
    str rc4;               // 95 "tls_rc4"
    str min_version;       // 96 "tls_min_version"
    str max_version;       // 97 "tls_max_version"
    str client_min_version; // 98 "tlsc_min_version"
    str client_max_version; // 99 "tlsc_max_version"
    str dtls_min_version;  // 100
    str dtls_max_version;  // 101
    str session_duration;  // 407 "tls_session_duration", seconds
    str cipher_suites;     // 455 "tls_cipher_suites": OpenSSL names, ours first
};
// The default of setting 455: AEAD with forward secrecy first, the older
// suites after them for the peers that have nothing else.
#define TLS_DEFAULT_SUITES                                                                       \
    "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384:"                \
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"   \
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"     \
    "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES128-SHA256:" \
    "ECDHE-RSA-AES256-SHA:AES128-SHA:AES256-SHA:RC4-MD5:RC4-SHA"
// The record with every setting at its default text.
tls_settings tls_settings_defaults();
// Installed by the control side at start: fills the record from the current
// settings. Until then (and in tests that install nothing) the defaults.
extern void (*tls_settings_source)(tls_settings& out);
// The current settings through the source, or the defaults.
tls_settings tls_current_settings();
// 0x0301..0x0304 for "tls10".."tls13"; fallback for any other text.
int32_t tls_version_code(const str& name, int32_t fallback);
// 0xFEFF, 0xFEFE, 0xFEFD for "tls10".."tls12"; fallback otherwise.
int32_t dtls_version_code(const str& name, int32_t fallback);
// Stores the settings in the connection's fields ("true" exactly turns RC4
// on; other version texts give the default bound; a suite list without a
// name we know gives the default list).
void apply_tls_settings(tls_connection& tls, const tls_settings& settings);
// apply_tls_settings with the current settings. Needs ctrl_run_mutex.
void set_tls_parameters(tls_connection& tls);

// --- DTLS retransmission timing ------------------------------------------------
bool dtls_is_server(const tls_connection& tls);
// While the interval is below 60 seconds.
bool dtls_may_retransmit(const tls_connection& tls);
// The interval (at most 60); doubles the stored value unless above 60.
int dtls_next_retransmit_interval(tls_connection& tls);

// --- session cache (server) ------------------------------------------------------
struct tls_session {
    timeout expiry;        // control timer queue; erases the entry
    str cipher_suite;
    str master_secret;
    str client_certificate_domain;
    str local_domain;      // resumed only under the domain it was made for
};
// At most this many entries; the insert drops the oldest to make room.
constexpr int TLS_SESSION_CAPACITY = 20000;
// Session id -> entry. Control side only.
std::map<str, tls_session>& tls_sessions();
int tls_session_count();
// Setting 407 in seconds; 3600 when it is not a positive number.
int tls_session_duration();
// The expiry callback: erases the entry of that id (nothing when gone).
void tls_session_expire(const str& session_id);
// Creates or overwrites the entry for the id and arms its expiry; an empty
// id stores nothing. Beyond TLS_SESSION_CAPACITY the oldest entry goes.
void tls_session_store(const str& session_id, const str& cipher_suite, const str& master_secret,
                       const str& client_certificate_domain);

// --- cipher suites and versions ---------------------------------------------------
bool suite_is_rsa(const str& suite);
bool suite_is_ecdsa(const str& suite);
bool suite_is_ecdhe(const str& suite);
uint32_t suite_cipher_kind(const str& suite);
uint32_t suite_mac_kind(const str& suite);
uint32_t suite_block_size(const str& suite);
uint32_t suite_is_block_cipher(const str& suite);
// Whether the suite's records are AEAD-protected (GCM, ChaCha20-Poly1305).
bool suite_is_aead(const str& suite);
// The TLS 1.3 suites (0x1301 to 0x1303).
bool suite_is_tls13(const str& suite);
// The suites this connection may use, 2-byte codes in our order of
// preference: enabled_suites, or every suite of the table with the AEAD
// ones first (RC4 still needs allow_rc4).
const str& tls_enabled_suites(const tls_connection& tls);
// Codes for a list of OpenSSL suite names joined by ":" (or "," or blanks),
// in the list's order; unknown names are skipped. Empty for an empty list.
str tls_suites_from_names(const str& names);
// 48 for the suites whose PRF and Finished hash are SHA-384, else 32.
int suite_prf_hash_bytes(const str& suite);
// The suite's name, "unknown" for a code outside the table.
const char* tls_suite_name(const str& suite);
bool version_is_tls11(const tls_connection& tls);
bool version_is_tls12(const tls_connection& tls);
bool peer_offers_group(const tls_connection& tls, int32_t group);

// --- PRFs and small helpers ------------------------------------------------------
// RFC 2246 5: P_MD5 over the first half of the secret XOR P_SHA1 over the
// second half (the halves share the middle byte of an odd length).
str tls_prf_md5_sha1(const tls_connection& tls, const str& secret, const char* label,
                     const str& seed, int length);
// RFC 5246 5: P_SHA256.
str tls_prf_sha256(const tls_connection& tls, const str& secret, const char* label,
                   const str& seed, int length);
// The big-endian counter plus one; all 0xFF wraps to zero.
str counter_increment(const str& counter);
// DER tag, length and value.
str der_wrap(int tag, const str& value);
// Sets is_dtls and local_fingerprint: SHA-256 of the EC certificate's chain
// as upper-case hex pairs joined by ":".
void dtls_make_fingerprint(tls_connection& tls);

// --- log calls (category TLS) -------------------------------------------------------
// Whether a line at this level reaches the global or the connection's domain log.
bool tls_log_enabled(const tls_connection& tls, int level);
void tls_log(const tls_connection& tls, int level, const str& text);
void tls_log_cstr(const tls_connection& tls, int level, const char* text);
void tls_log_detail(const tls_connection& tls, const str& text);
// Level 9: "label(summary)", the data in hex when under 9 bytes, else its
// first and last four bytes. Never pass secret bytes: trace secrets with
// tls_trace_length.
void tls_trace(const tls_connection& tls, const char* label, const str& data);
// Level 9: the label and the length only.
void tls_trace_length(const tls_connection& tls, const char* label, int length);
