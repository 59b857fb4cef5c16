// Keyed digests on the hashes of crypto/hash.h: HMAC (RFC 2104) with MD5,
// SHA-1 and SHA-256, the P_hash expansion of the TLS PRF (RFC 2246 5,
// RFC 5246 5), and the RFC 2617 digest response. Pure functions: no state,
// no failure, and empty arguments are accepted everywhere.
#pragma once
#include <cstdint>
#include "core/str.h"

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
