// The TLS/DTLS record layer of a tls_connection: records cut from received
// bytes, their protection removed (RC4 or AES-CBC with an HMAC) and handed
// on by content type; data, handshake messages, alerts and ChangeCipherSpec
// protected and framed on the way out; DTLS flights kept for retransmission.
// Also the secrets the handshake derives: master secret, key block, Finished
// verify data, record MAC and the DTLS-SRTP keying material.
// Control side (ctrl_run_mutex), like the connection itself.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
struct tls_connection;

// --- owner entry points ----------------------------------------------------------
// Appends bytes, processes every whole TLS record and returns (and clears)
// the application data decrypted so far. Partial records wait for more.
str tls_receive(tls_connection& tls, const str& bytes);
// The DTLS form for one datagram; sets is_dtls. Records replayed or older
// than the 64-record window of their epoch are dropped.
str dtls_check_sequence(tls_connection& tls, const str& datagram);
// Queues plaintext; once the handshake is done and a cipher is active it
// goes out as application-data records. Returns (and clears) the records
// ready for the socket; an empty plaintext just fetches them. TLS only.
str tls_send(tls_connection& tls, const str& plaintext);
// Builds every record of the current DTLS flight, one datagram each, in
// flight order. Alerts and application data leave the flight once built.
std::map<int, str> dtls_retransmit(tls_connection& tls);

// --- for the handshake -------------------------------------------------------------
// One received record, header already taken off. False when it was refused
// (bad padding or MAC, data before the handshake); the fatal alert is queued.
bool tls_process_record(tls_connection& tls, int type, const str& version, const str& fragment);
// Protects data as records of one type: TLS appends them to send_buffer and
// returns ""; DTLS returns the one datagram.
str tls_build_records(tls_connection& tls, int type, const str& data);
// Frames a handshake message and adds it to the transcript (not type 0).
void send_handshake(tls_connection& tls, int type, const str& body);
void send_change_cipher_spec(tls_connection& tls);
// level 1 warning, 2 fatal. A close_notify warning sets close_notify_sent,
// any other alert closes the connection's input.
void send_alert(tls_connection& tls, int description, int level);
// "Warning (1)", "Fatal (2)", "Unknown level (%d)".
str tls_alert_level_text(int level);
// "Bad record MAC (20)" and the other descriptions, "Unknown (%d)".
str tls_alert_description_text(int description);
// MAC secrets, keys and IVs from the master secret; keys both ciphers.
void tls_compute_key_block(tls_connection& tls);

// --- secrets -----------------------------------------------------------------------
// The master secret from the pre-master secret; writes the key log line
// (file named by key_log) and the key-log datagram (loopback only).
void tls_activate_cipher_suite(tls_connection& tls, const str& pre_master);
// The 12 bytes of verify data of our Finished (own) or of the peer's.
str tls_finished_verify_data(const tls_connection& tls, bool own);
// Clears finished_pending and sends our Finished.
void tls_send_finished(tls_connection& tls);
// Checks the peer's Finished: on a mismatch "Finished failed" and fatal
// alert 21, false. Sets handshake_done only when it matched; DTLS then
// derives the SRTP keying material and sets srtp_keys_ready and flight_ready.
bool tls_receive_finished(tls_connection& tls, const str& body);
// The HMAC of a record: own for records we send, else the peer's secret.
str tls_record_mac(const tls_connection& tls, bool own, int content_type, const str& version,
                   const str& sequence, const str& fragment);
