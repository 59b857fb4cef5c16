// Hashes, HMACs, RSA signatures and RC4 for scripts: hash handles kept in
// one table per algorithm (the script object carries the handle in `id`),
// and self-contained objects whose state lives in their `data` property.
// Errors come only from the engine's argument checks.
#include <map>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/lists.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/pem.h"
#include "crypto/rc4.h"
#include "crypto/rsa.h"
#include "script/natives.h"
#include "script/values.h"

// --- hash handles ------------------------------------------------------------

// One algorithm's operations on its context, held behind void*.
struct hash_kind {
    // Returns a context that is already initialised; the release of the same kind must free it.
    void* (*make)();
    void (*feed)(void* ctx, const str& data);
    // Ends the computation and returns the raw digest; the context itself stays allocated.
    str (*finish)(void* ctx);
    void (*release)(void* ctx);
};

// Turns typed hash functions into the untyped ones of hash_kind. The functions are template
// arguments, so each instance yields plain static functions that fit the table. The casts hold
// only for a pointer made by the same instance, which the separate handle tables ensure.
template <class C, void (*Init)(C&), void (*Update)(C&, const str&), str (*Final)(C&)>
struct hash_ops {
    static void* make()
    {
        C* c = new C();
        Init(*c);
        return c;
    }
    static void feed(void* c, const str& data) { Update(*static_cast<C*>(c), data); }
    static str finish(void* c) { return Final(*static_cast<C*>(c)); }
    static void release(void* c) { delete static_cast<C*>(c); }
};

static void md5_init(md5_context& c) { md5_context_init(c); }
// Adapts sha1_final, which writes into an array, to the str result that hash_ops expects.
static str sha1_done(sha1_context& c)
{
    uint8_t digest[20];
    sha1_final(c, digest);
    return str_from_bytes(digest, 20);
}

using md5_ops = hash_ops<md5_context, md5_init, md5_update, md5_final>;
using sha1_ops = hash_ops<sha1_context, sha1_context_init, sha1_update, sha1_done>;
using sha256_ops = hash_ops<sha256_context, sha256_context_init, sha256_update, sha256_final>;
using sha384_ops = hash_ops<sha512_context, sha384_context_init, sha384_update, sha384_final>;
using sha512_ops = hash_ops<sha512_context, sha512_context_init, sha512_update, sha512_final>;

// An MD5 context needs its own destroy call before the memory is freed; the other kinds are simply
// deleted.
static void md5_release(void* c)
{
    md5_context_destroy(*static_cast<md5_context*>(c));
    md5_ops::release(c);
}

// These values index both hash_kinds and the handle tables, so the rows below must keep this
// order.
enum { HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_SHA384, HASH_SHA512, HASH_KINDS };

static const hash_kind hash_kinds[HASH_KINDS] = {
    { md5_ops::make, md5_ops::feed, md5_ops::finish, md5_release },
    { sha1_ops::make, sha1_ops::feed, sha1_ops::finish, sha1_ops::release },
    { sha256_ops::make, sha256_ops::feed, sha256_ops::finish, sha256_ops::release },
    { sha384_ops::make, sha384_ops::feed, sha384_ops::finish, sha384_ops::release },
    { sha512_ops::make, sha512_ops::feed, sha512_ops::finish, sha512_ops::release },
};

// handle -> context, per algorithm; for the whole process and all contexts.
static std::map<int, void*>& hash_handles(int kind)
{
    // With a table per algorithm, the same number may be a live handle in two of them, and an MD5
    // handle means nothing to the SHA-1 natives.
    static std::map<int, void*> tables[HASH_KINDS];
    return tables[kind];
}

// Handles live until Destruct, and a script that forgets it would grow the
// table without end: past this many live handles Construct gives 0, a
// handle never drawn.
constexpr size_t HASH_HANDLE_LIMIT = 1024;

static duk_ret_t hash_construct(duk_context* ctx, int kind)
{
    std::map<int, void*>& table = hash_handles(kind);
    if (table.size() >= HASH_HANDLE_LIMIT) {
        duk_push_int(ctx, 0);
        return 1;
    }
    // The draw stays near 2^30 at most, which leaves room in an int for the steps below.
    int handle = static_cast<int>(random_between(1, 1u << 30));
    // Steps past handles in use: if 500 is drawn while 500 and 501 are live, the result is 502.
    // The limit above keeps this below 1024 steps.
    while (table.count(handle) != 0)
        handle++;
    table[handle] = hash_kinds[kind].make();
    duk_push_int(ctx, handle);
    return 1;
}

// The context whose handle is this.id; null when there is none.
static void* this_hash(duk_context* ctx, int kind)
{
    duk_push_this(ctx);
    void* found = nullptr;
    if (duk_is_object(ctx, -1) && duk_get_prop_string(ctx, -1, "id")) {
        // An id that is no number reads as 0, which matches no entry.
        auto it = hash_handles(kind).find(duk_get_int(ctx, -1));
        if (it != hash_handles(kind).end())
            found = it->second;
    }
    duk_pop_2(ctx);
    return found;
}

// Without a live handle the data is dropped silently and the script gets undefined, as it does
// after a normal update.
static duk_ret_t hash_update(duk_context* ctx, int kind)
{
    if (void* c = this_hash(ctx, kind))
        hash_kinds[kind].feed(c, js_get_string_or_buffer(ctx, 0));
    return 0;
}

// "hex", "base64" (compared in lower case) or raw bytes.
static void push_encoded(duk_context* ctx, const str& bytes, const str& encoding)
{
    if (equals_cstr(encoding, "hex"))
        js_push_str(ctx, hex_encode(bytes, false));
    else if (equals_cstr(encoding, "base64"))
        js_push_str(ctx, base64_encode(bytes, 0x7fffffff));
    else
        js_push_buffer(ctx, bytes);
}

// Gives the digest in the encoding asked for, or an empty buffer when the handle is unknown,
// whatever the encoding. The entry stays in the table, so the script still has to call Destruct.
static duk_ret_t hash_digest(duk_context* ctx, int kind)
{
    void* c = this_hash(ctx, kind);
    if (c == nullptr) {
        js_push_new_buffer(ctx, 0);
        return 1;
    }
    str encoding = to_lower(js_get_string(ctx, 0));
    push_encoded(ctx, hash_kinds[kind].finish(c), encoding);
    return 1;
}

// Takes the handle from its argument, not from this.id. An unknown handle, or one already
// destroyed, is ignored.
static duk_ret_t hash_destruct(duk_context* ctx, int kind)
{
    std::map<int, void*>& table = hash_handles(kind);
    auto it = table.find(duk_get_int(ctx, 0));
    if (it != table.end()) {
        // The context is released first, since erasing the entry invalidates the iterator that
        // leads to it.
        hash_kinds[kind].release(it->second);
        table.erase(it);
    }
    return 0;
}

// Pastes Name into the four function names that the system table refers to. A further algorithm
// needs an enum value, a hash_kinds row in the same position, a line here and its binding rows.
#define TELSRVD_HASH_NATIVES(Name, kind)                                                    \
    duk_ret_t js_natives::crypto##Name##Construct(duk_context* ctx) { return hash_construct(ctx, kind); } \
    duk_ret_t js_natives::crypto##Name##Update(duk_context* ctx) { return hash_update(ctx, kind); }       \
    duk_ret_t js_natives::crypto##Name##Digest(duk_context* ctx) { return hash_digest(ctx, kind); }       \
    duk_ret_t js_natives::crypto##Name##Destruct(duk_context* ctx) { return hash_destruct(ctx, kind); }

TELSRVD_HASH_NATIVES(Md5, HASH_MD5)
TELSRVD_HASH_NATIVES(Sha1, HASH_SHA1)
TELSRVD_HASH_NATIVES(Sha256, HASH_SHA256)
TELSRVD_HASH_NATIVES(Sha384, HASH_SHA384)
TELSRVD_HASH_NATIVES(Sha512, HASH_SHA512)

int js_hash_handle_count(int kind)
{
    return kind >= 0 && kind < HASH_KINDS ? static_cast<int>(hash_handles(kind).size()) : 0;
}

// --- the message objects -----------------------------------------------------

// this.data with the argument's bytes appended, as a new Uint8Array.
static duk_ret_t message_update(duk_context* ctx)
{
    // The whole message is copied on each call, so many small updates cost more than one large
    // one. Keeping it in a script property means there is no handle to release.
    str more = js_get_string_or_buffer(ctx, 0);
    duk_push_this(ctx);
    str data = js_get_prop_buffer(ctx, -1, "data");
    append(data, more);
    js_push_buffer(ctx, data);
    duk_put_prop_string(ctx, -2, "data");
    return 0;
}

// Expects the target object on top of the stack and leaves it there. The magic number is stored in
// the function object, which lets one C function serve several algorithms.
static void put_method(duk_context* ctx, const char* name, duk_c_function f, int args, int magic)
{
    duk_push_c_function(ctx, f, args);
    duk_set_magic(ctx, -1, magic);
    duk_put_prop_string(ctx, -2, name);
}

// Starts at 1 because createHmac uses 0 for an unknown algorithm.
const int SCRIPT_HMAC_MD5 = 1, SCRIPT_HMAC_SHA1 = 2, SCRIPT_HMAC_SHA256 = 3;

// Computes the HMAC over all data gathered so far. It changes nothing in the object, so it can be
// called again or after further updates.
static duk_ret_t hmac_digest(duk_context* ctx)
{
    duk_push_this(ctx);
    if (!duk_has_prop_string(ctx, -1, "data") || !duk_has_prop_string(ctx, -1, "secret"))
        return 0;
    str data = js_get_prop_buffer(ctx, -1, "data");
    str key = js_get_prop_string_or_buffer(ctx, -1, "secret");
    str mac;
    // The magic that createHmac gave this function selects the algorithm.
    switch (duk_get_current_magic(ctx)) {
    case SCRIPT_HMAC_MD5: mac = hmac_md5(key, data); break;
    case SCRIPT_HMAC_SHA1: mac = hmac_sha1(key, data); break;
    default: mac = hmac_sha256(key, data); break;
    }
    // Without a string argument the encoding stays empty, and the result is raw bytes.
    push_encoded(ctx, mac, duk_is_string(ctx, 0) ? to_lower(js_get_string(ctx, 0)) : str());
    return 1;
}

// With one argument the secret stays undefined and digest gives undefined.
duk_ret_t js_natives::createHmac(duk_context* ctx)
{
    // Names match in any letter case; an unknown one returns undefined instead of throwing.
    str algorithm = to_lower(js_get_string(ctx, 0));
    int magic = equals_cstr(algorithm, "md5")      ? SCRIPT_HMAC_MD5
                : equals_cstr(algorithm, "sha1")   ? SCRIPT_HMAC_SHA1
                : equals_cstr(algorithm, "sha256") ? SCRIPT_HMAC_SHA256
                                                   : 0;
    if (magic == 0)
        return 0;
    // Counts arguments, not values: an explicit undefined as second argument still creates the
    // secret property.
    bool has_secret = duk_get_top(ctx) >= 2;
    duk_push_object(ctx);
    js_push_new_buffer(ctx, 0);
    duk_put_prop_string(ctx, -2, "data");
    if (has_secret) {
        // Copies a reference when the secret is a buffer object, so a later change to its bytes
        // affects the digest.
        duk_dup(ctx, 1);
        duk_put_prop_string(ctx, -2, "secret");
    }
    put_method(ctx, "update", message_update, 1, 0);
    put_method(ctx, "digest", hmac_digest, 1, magic);
    return 1;
}

// RFC 8017 9.2 note 1: the DER DigestInfo header of a SHA-256 digest.
static const uint8_t sha256_digest_info[19] = {
    0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20,
};

// Signs the SHA-256 digest of all gathered data with the RSA key given as PEM text. Returns
// undefined when the object has lost its data or the text holds no RSA private key.
static duk_ret_t sign_data(duk_context* ctx)
{
    str key_text = js_get_string_or_buffer(ctx, 0);
    (void)js_get_string_or_buffer(ctx, 1); // must be there; its value is not used
    duk_push_this(ctx);
    if (!duk_has_prop_string(ctx, -1, "data"))
        return 0;
    str data = js_get_prop_buffer(ctx, -1, "data");
    certificate record;
    certificate_init(record);
    // The result is not tested here; a failed parse shows in the empty parts checked below.
    read_pem_key_and_cert(record, str(), str(), key_text);
    // The parts are taken out before the record is destroyed, and the rest works on them alone.
    str n = private_key_n(record), e = private_key_e(record), d = private_key_d(record);
    str p = private_key_p(record), q = private_key_q(record);
    certificate_destroy(record);
    // No RSA private key: a signature over empty parts would be garbage.
    if (string_is_empty(n) || string_is_empty(d) || string_is_empty(e))
        return 0;
    rsa_key key;
    rsa_key_init(key);
    // The order is d, e, n, p, q. All five have the same type, so the compiler would not notice a
    // swap.
    rsa_key_load(key, d, e, n, p, q);
    // rsa_sign gets the digest and its header separately: 32 bytes and 19 bytes.
    str signature = rsa_sign(key, sha256(data), str_from_bytes(sha256_digest_info, sizeof sha256_digest_info));
    private_key_destroy(key);
    js_push_buffer(ctx, signature);
    return 1;
}

// Accepts "rsa-sha256" in any letter case and gives undefined for other names. Data is gathered by
// the same update function as for HMACs.
duk_ret_t js_natives::createSign(duk_context* ctx)
{
    if (!equals_cstr(to_lower(js_get_string(ctx, 0)), "rsa-sha256"))
        return 0;
    duk_push_object(ctx);
    js_push_new_buffer(ctx, 0);
    duk_put_prop_string(ctx, -2, "data");
    put_method(ctx, "update", message_update, 1, 0);
    put_method(ctx, "sign", sign_data, 2, 0);
    return 1;
}

// The key stream advances inside this.data, the 1032-byte RC4 state.
static duk_ret_t cipher_update(duk_context* ctx)
{
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "data");
    duk_size_t length = 0;
    // Throws a TypeError when a script has replaced data with something that is no buffer.
    void* state = duk_require_buffer_data(ctx, -1, &length);
    // Scripts can assign this.data, so the size is checked before the bytes are used as a cipher
    // state.
    if (length != sizeof(rc4_state))
        return 1; // that data value itself
    // The state changes in place, so successive calls continue one stream: updates with "ab" and
    // "cd" yield the same bytes as one with "abcd".
    str out = rc4_crypt(*static_cast<rc4_state*>(state), js_get_string_or_buffer(ctx, 0));
    js_push_buffer(ctx, out);
    return 1;
}

// A stream cipher holds back no partial block, so there is nothing left to emit.
static duk_ret_t cipher_final(duk_context* ctx)
{
    duk_push_string(ctx, "");
    return 1;
}

duk_ret_t js_natives::createCipher(duk_context* ctx)
{
    duk_size_t length = 0;
    const char* algorithm = duk_require_lstring(ctx, 0, &length);
    // Exact match, unlike createHmac: "RC4" gives undefined. A first argument that is no string
    // has already thrown.
    if (length != 3 || memcmp(algorithm, "rc4", 3) != 0)
        return 0;
    str key = js_get_string_or_buffer(ctx, 1);
    duk_push_object(ctx);
    // A fixed buffer never moves, and the object keeps it alive.
    rc4_state* state = reinterpret_cast<rc4_state*>(js_push_new_buffer(ctx, sizeof(rc4_state)));
    duk_put_prop_string(ctx, -2, "data");
    rc4_state_init(*state);
    put_method(ctx, "update", cipher_update, 1, 0);
    put_method(ctx, "final", cipher_final, 1, 0);
    // Keying comes after rc4_state_init and works through the pointer into the buffer that is now
    // this.data, where cipher_update finds it.
    rc4_set_key(*state, key);
    return 1;
}
