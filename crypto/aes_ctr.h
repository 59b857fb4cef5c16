// The SRTP and SRTCP cipher: AES-128 in counter mode (RFC 3711 4.1.1) with
// its own encryption-only AES, and the session-key derivation of RFC 3711
// 4.3 with a key derivation rate of 0. A record belongs to one call port and
// is used only under srv_run_mutex; the shared tables are built once.
#pragma once
#include <cstdint>
#include "core/str.h"

struct srtp_cipher {
    uint8_t counter_block[16] = {}; // salt in 0..13 (owner XORs in SSRC and index), block counter in 14..15, big-endian
    uint8_t keystream[16] = {};     // the last encrypted counter block
    int32_t keystream_left = 0;     // unused bytes at the end of keystream; 0 for none
    alignas(16) uint8_t round_keys[176] = {}; // the 11 AES-128 round keys, FIPS-197 byte order
    str salt;                       // the salt given with the key
    str key;                        // the key given with the salt
    str session_key;                // derived encryption key, 16 bytes
    str session_auth_key;           // derived authentication key, 20 bytes
    str session_salt;               // derived salt, 16 bytes of which 14 are used
};

void srtp_cipher_init(srtp_cipher& cipher);
// Every field in order; the str fields share their bytes.
void srtp_cipher_copy(srtp_cipher& dst, const srtp_cipher& src);
srtp_cipher& srtp_cipher_assign(srtp_cipher& dst, const srtp_cipher& src);
// Releases the str fields; the record is then as after srtp_cipher_init.
void srtp_cipher_destroy(srtp_cipher& cipher);

// AES-128 key expansion (FIPS-197 5.2) of the 16 bytes at key16 into the
// 176 bytes at round_keys.
void aes_expand_key(const uint8_t* key16, uint8_t* round_keys);

// Keeps key and salt, puts the first 16 bytes of salt into counter_block
// with bytes 14 and 15 zeroed (missing bytes of a shorter salt are 0),
// expands the first 16 bytes of key (missing bytes are 0, so a short key
// from a peer gives a wrong key, never a read past its end) and drops the
// keystream. Serves for the master key and for the session key.
void srtp_set_master_key(srtp_cipher& cipher, const str& key, const str& salt);

// Data XORed with the keystream: a new block is encrypted from
// counter_block whenever the keystream runs out, and the block counter in
// bytes 14..15 is incremented (wrapping within those two bytes). The rest of
// the last block is dropped, so every call starts on a fresh block. Empty
// data gives an empty result and leaves the counter as it was.
str aes_ctr_crypt(srtp_cipher& cipher, const str& data);

// SRTP session keys from the master key and salt that the cipher holds:
// labels 0 (session_key, 16 bytes), 2 (session_salt, 16 bytes) and 1
// (session_auth_key, 20 bytes); the cipher is then keyed with session_key
// and session_salt. master_salt gives byte 7, where the label goes (0 when
// it is shorter).
void srtp_derive_keys(srtp_cipher& cipher, const str& master_salt);
// The same with the SRTCP labels 3 (key), 5 (salt) and 4 (authentication key).
void srtcp_derive_keys(srtp_cipher& cipher, const str& master_salt);
