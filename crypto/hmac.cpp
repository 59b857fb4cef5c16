// HMAC, the TLS P_hash expansion and the HTTP digest response.
#include "crypto/hmac.h"

#include "crypto/hash.h"

namespace {

constexpr int hmac_block = 64;

// RFC 2104 2: H(K ^ opad, H(K ^ ipad, data)); all three hashes have a
// 64-byte block.
str hmac(str (*hash)(const str&), const str& key, const str& data)
{
    str k = string_length(key) > hmac_block ? hash(key) : key;
    uint8_t inner_pad[hmac_block];
    uint8_t outer_pad[hmac_block];
    const uint8_t* kp = reinterpret_cast<const uint8_t*>(str_peek(k));
    int kn = string_length(k);
    for (int i = 0; i < hmac_block; i++) {
        uint8_t b = i < kn ? kp[i] : 0;
        inner_pad[i] = b ^ 0x36;
        outer_pad[i] = b ^ 0x5c;
    }
    str inner_text = str_from_bytes(inner_pad, hmac_block);
    append(inner_text, data);
    str outer_text = str_from_bytes(outer_pad, hmac_block);
    append(outer_text, hash(inner_text));
    return hash(outer_text);
}

// RFC 5246 5: A(1) = HMAC(secret, seed), A(i) = HMAC(secret, A(i - 1)),
// output HMAC(secret, A(i) + seed) for i = 1, 2, ...
str p_hash(str (*mac)(const str&, const str&), const str& secret, const str& seed,
           int32_t wanted)
{
    str out;
    if (wanted <= 0)
        return out;
    str a = mac(secret, seed);
    while (string_length(out) < wanted) {
        append(out, mac(secret, a + seed));
        a = mac(secret, a);
    }
    return out;
}

void append_field(str& text, const str& value)
{
    append_char(text, ':');
    append(text, value);
}

} // namespace

str hmac_md5(const str& key, const str& data)
{
    return hmac(md5, key, data);
}

str hmac_sha1(const str& key, const str& data)
{
    return hmac(sha1, key, data);
}

str hmac_sha256(const str& key, const str& data)
{
    return hmac(sha256, key, data);
}

str p_hash_md5(const str& secret, const str& seed, int32_t wanted)
{
    return p_hash(hmac_md5, secret, seed, wanted);
}

str p_hash_sha1(const str& secret, const str& seed, int32_t wanted)
{
    return p_hash(hmac_sha1, secret, seed, wanted);
}

str p_hash_sha256(const str& secret, const str& seed, int32_t wanted)
{
    return p_hash(hmac_sha256, secret, seed, wanted);
}

// RFC 2617 3.2.2.1 with algorithm MD5 (not MD5-sess) and qop "auth"
// semantics: no body hash enters HA2.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce)
{
    str a1 = user;
    append_field(a1, realm);
    append_field(a1, password);
    str a2 = method;
    append_field(a2, uri);
    str text = md5_hex(a1);
    append_field(text, nonce);
    if (!string_is_empty(qop)) {
        append_field(text, nc);
        append_field(text, cnonce);
        append_field(text, qop);
    }
    append_field(text, md5_hex(a2));
    return md5_hex(text);
}
