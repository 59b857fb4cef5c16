// Keyed digests on the hashes of crypto/hash.h: HMAC (RFC 2104) with MD5,
// SHA-1 and SHA-256, the P_hash expansion of the TLS PRF (RFC 2246 5,
// RFC 5246 5), and the RFC 2617 digest response. Pure functions: no state,
// no failure, and empty arguments are accepted everywhere.
#pragma once
#include <cstdint>
#include "core/str.h"

// --- keyed record ------------------------------------------------------------
// An HMAC key is set once (per SRTP session, per TLS record direction) and
// then serves any number of messages: hmac_key holds the hash states after
// the inner and the outer pad block, so a message costs its own blocks and
// one outer block, never the pads again. hmac_begin copies both states into
// an hmac_context, hmac_update and hmac_finish run over bytes; none of them
// allocates. Records belong to their owner and have no lock.

enum hmac_hash : uint32_t {
    HMAC_MD5 = 0,    // 16-byte MAC
    HMAC_SHA1 = 1,   // 20-byte MAC
    HMAC_SHA256 = 2, // 32-byte MAC
};

struct hmac_key {
    uint32_t hash = HMAC_SHA1;  // hmac_hash
    uint32_t inner[8] = {};     // state after (key ^ ipad); words as the hash keeps them
    uint32_t outer[8] = {};     // state after (key ^ opad)
};

struct hmac_context {
    uint32_t hash = HMAC_SHA1;
    uint32_t state[8] = {};     // inner hash, running
    uint32_t outer[8] = {};     // outer hash after its pad, copied from the key
    uint64_t length = 0;        // bytes of the inner hash so far, its pad block included
    uint8_t block[64] = {};     // bytes of the incomplete block
    uint32_t used = 0;          // of them, 0..63
};

// Keys the record for hash (HMAC_MD5, HMAC_SHA1 or HMAC_SHA256; any other
// value counts as HMAC_SHA1). A key longer than the 64-byte block is
// replaced by its digest (RFC 2104 2). key may be null when length is 0.
void hmac_key_set(hmac_key& k, uint32_t hash, const void* key, uint32_t length);
// The MAC's length in bytes: 16, 20 or 32.
int hmac_key_mac_length(const hmac_key& k);
// Starts a message: copies the two states of k into ctx.
void hmac_begin(hmac_context& ctx, const hmac_key& k);
void hmac_update(hmac_context& ctx, const void* data, uint32_t length);
// Writes the MAC (hmac_key_mac_length bytes) to out, at most 32 bytes, and
// returns its length. ctx is spent until the next hmac_begin.
int hmac_finish(hmac_context& ctx, uint8_t out[32]);
// One message in one call: begin, update, finish.
int hmac_key_mac(const hmac_key& k, const void* data, uint32_t length, uint8_t out[32]);
// Wipes the key states.
void hmac_key_clear(hmac_key& k);

// --- one-shot forms --------------------------------------------------------------

// The raw HMAC: 16, 20 and 32 bytes. Keys longer than the 64-byte block are
// replaced by their digest first.
str hmac_md5(const str& key, const str& data);
str hmac_sha1(const str& key, const str& data);
str hmac_sha256(const str& key, const str& data);

// P_hash: whole HMAC blocks, the fewest whose length is at least wanted
// (never cut; callers take the bytes they need). Empty for wanted <= 0.
str p_hash_md5(const str& secret, const str& seed, int32_t wanted);
str p_hash_sha1(const str& secret, const str& seed, int32_t wanted);
str p_hash_sha256(const str& secret, const str& seed, int32_t wanted);

// The MD5 digest-authentication response as 32 lower-case hex characters:
// with qop, MD5(HA1:nonce:nc:cnonce:qop:HA2), else MD5(HA1:nonce:HA2) and
// nc and cnonce are ignored. Values enter byte for byte, unquoted.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce);

// Whether two secrets (a digest response, a password) are the same bytes,
// in a time that depends on their lengths only, never on where they differ.
bool secrets_equal(const str& a, const str& b);

// --- SHA-384 and HKDF --------------------------------------------------------
// HMAC-SHA-384 (RFC 4231): 48 bytes; keys over the 128-byte block are
// replaced by their digest.
str hmac_sha384(const str& key, const str& data);
// The TLS 1.2 P_SHA384 expansion of the suites that name SHA-384.
str p_hash_sha384(const str& secret, const str& seed, int32_t wanted);
// HKDF (RFC 5869) over HMAC-SHA-256 (hash_bytes 32) or HMAC-SHA-384 (48).
// An empty salt counts as hash_bytes zero bytes.
str hkdf_extract(int hash_bytes, const str& salt, const str& key_material);
// At most 255 blocks; empty for more.
str hkdf_expand(int hash_bytes, const str& prk, const str& info, int length);
