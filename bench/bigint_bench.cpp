// Big-integer speed: the 2048-bit RSA private-key operation (two 1024-bit
// exponentiations in the Chinese-remainder form) and a plain 2048-bit
// modular exponentiation, against OpenSSL on the same key and numbers.
// libcrypto is loaded with dlopen, so the benchmark builds without the
// OpenSSL headers; the key comes from OpenSSL's generator, and the rows
// that need it report an error where the library is missing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "core/str.h"
#include "crypto/bigint.h"
#include "crypto/rsa.h"

namespace {

// Times two big-integer operations, each done by our code and by OpenSSL on equal inputs. Operands
// come from this xorshift generator, which needs a nonzero seed; the paired rows get the same
// numbers by using the same seeds. The RSA rows share one key, generated by OpenSSL on first use
// and passed to our code as big-endian byte strings. Operands and keys are prepared before the
// timed loops, and rows that need the library check for it first and skip themselves.
str pseudo_random(int n, uint64_t seed)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        s += static_cast<char>(seed >> 32);
    }
    return str_from_bytes(s.data(), static_cast<int64_t>(s.size()));
}

// The few libcrypto entry points used, with the opaque types as void.
struct openssl_api {
    void* (*bn_new)();
    void (*bn_free)(void*);
    int (*bn_set_word)(void*, unsigned long);
    void* (*bn_bin2bn)(const unsigned char*, int, void*);
    int (*bn_bn2bin)(const void*, unsigned char*);
    int (*bn_num_bits)(const void*);
    void* (*bn_ctx_new)();
    void (*bn_ctx_free)(void*);
    int (*bn_mod_exp)(void*, const void*, const void*, const void*, void*);
    void* (*rsa_new)();
    void (*rsa_free)(void*);
    int (*rsa_generate_key_ex)(void*, int, void*, void*);
    void (*rsa_get0_key)(const void*, const void**, const void**, const void**);
    void (*rsa_get0_factors)(const void*, const void**, const void**);
    int (*rsa_private_decrypt)(int, const unsigned char*, unsigned char*, void*, int);
    bool loaded;
};

// F is deduced from the table member, so the cast follows the signature declared there. A missing
// symbol stores null, which the loaded test in openssl() catches.
template <class F>
void bind(void* lib, F& f, const char* name)
{
    f = reinterpret_cast<F>(dlsym(lib, name));
}

const openssl_api& openssl()
{
    // Filled once, on the first call. The library handle stays open for the life of the process,
    // as the pointers and the shared key depend on it.
    static const openssl_api api = [] {
        openssl_api a{};
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return a;
        bind(lib, a.bn_new, "BN_new");
        bind(lib, a.bn_free, "BN_free");
        bind(lib, a.bn_set_word, "BN_set_word");
        bind(lib, a.bn_bin2bn, "BN_bin2bn");
        bind(lib, a.bn_bn2bin, "BN_bn2bin");
        bind(lib, a.bn_num_bits, "BN_num_bits");
        bind(lib, a.bn_ctx_new, "BN_CTX_new");
        bind(lib, a.bn_ctx_free, "BN_CTX_free");
        bind(lib, a.bn_mod_exp, "BN_mod_exp");
        bind(lib, a.rsa_new, "RSA_new");
        bind(lib, a.rsa_free, "RSA_free");
        bind(lib, a.rsa_generate_key_ex, "RSA_generate_key_ex");
        bind(lib, a.rsa_get0_key, "RSA_get0_key");
        bind(lib, a.rsa_get0_factors, "RSA_get0_factors");
        bind(lib, a.rsa_private_decrypt, "RSA_private_decrypt");
        a.loaded = a.bn_new && a.bn_free && a.bn_set_word && a.bn_bin2bn && a.bn_bn2bin &&
                   a.bn_num_bits && a.bn_ctx_new && a.bn_ctx_free && a.bn_mod_exp && a.rsa_new &&
                   a.rsa_free && a.rsa_generate_key_ex && a.rsa_get0_key && a.rsa_get0_factors &&
                   a.rsa_private_decrypt;
        return a;
    }();
    return api;
}

// Converts an OpenSSL number to big-endian bytes without leading zeros. Callers must have seen
// loaded true, since the pointers are used unchecked.
str bn_bytes(const void* bn)
{
    const openssl_api& api = openssl();
    // Rounds bits up to whole bytes: 65537 has 17 bits, so (17 + 7) / 8 gives 3 bytes. Zero has no
    // bits and gives an empty string.
    std::string out(static_cast<size_t>((api.bn_num_bits(bn) + 7) / 8), '\0');
    api.bn_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    return str_from_bytes(out.data(), static_cast<int64_t>(out.size()));
}

// One 2048-bit key from OpenSSL, shared by our rows and its own.
struct shared_key {
    // Null means there is no usable key, either because the library is missing or because
    // generation failed. The RSA rows test this before touching ours.
    void* rsa = nullptr;
    rsa_key ours;
};

const shared_key& key_2048()
{
    // Generating a key is slow and its time varies, so it happens once, and both RSA rows then
    // work on the same key. The OpenSSL key is kept until the process ends.
    static const shared_key key = [] {
        shared_key k;
        // Comes before the early return, so ours is initialised even when no key can be made.
        rsa_key_init(k.ours);
        const openssl_api& api = openssl();
        if (!api.loaded)
            return k;
        void* e = api.bn_new();
        api.bn_set_word(e, 65537);
        k.rsa = api.rsa_new();
        // RSA_generate_key_ex returns 1 on success. On failure the empty object is freed and the
        // pointer reset, so that callers see no key.
        if (api.rsa_generate_key_ex(k.rsa, 2048, e, nullptr) != 1) {
            api.rsa_free(k.rsa);
            k.rsa = nullptr;
        } else {
            // The get0 calls lend pointers into the RSA object. They must not be freed here, and
            // bn_bytes copies their values out.
            const void *n, *pub, *d, *p, *q;
            api.rsa_get0_key(k.rsa, &n, &pub, &d);
            api.rsa_get0_factors(k.rsa, &p, &q);
            // The order differs from that of RSA_get0_key: private exponent, public exponent,
            // modulus, then the two primes.
            rsa_key_load(k.ours, bn_bytes(d), bn_bytes(pub), bn_bytes(n), bn_bytes(p), bn_bytes(q));
        }
        // The key holds its own copy of the exponent, so this one is freed on both paths.
        api.bn_free(e);
        return k;
    }();
    return key;
}

// A block below the modulus: its top byte is cleared.
str block_for(const rsa_key& key)
{
    // 256 bytes match the modulus length. With the first byte zero the value is below 2^2040,
    // while a 2048-bit modulus is at least 2^2047.
    str block = pseudo_random(256, 11);
    set_char_at(block, 0, 0);
    (void)key;
    return block;
}

void RsaOursPrivateOp2048(benchmark::State& state)
{
    const shared_key& k = key_2048();
    if (k.rsa == nullptr) {
        state.SkipWithError("no key: libcrypto.so.3 not loaded");
        return;
    }
    str block = block_for(k.ours);
    for (auto _ : state) {
        str out = rsa_private_op(k.ours, block);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(RsaOursPrivateOp2048)->Unit(benchmark::kMillisecond);

void RsaOpensslPrivateOp2048(benchmark::State& state)
{
    const openssl_api& api = openssl();
    const shared_key& k = key_2048();
    if (k.rsa == nullptr) {
        state.SkipWithError("libcrypto.so.3 not loaded");
        return;
    }
    str block = block_for(k.ours);
    std::string in(str_peek(block), 256);
    std::string out(256, '\0');
    for (auto _ : state) {
        // Without padding the input must be exactly as long as the modulus, 256 bytes, and smaller
        // in value. The result fills all 256 bytes of out.
        int n = api.rsa_private_decrypt(256, reinterpret_cast<const unsigned char*>(in.data()),
                                        reinterpret_cast<unsigned char*>(out.data()), k.rsa,
                                        3 /* RSA_NO_PADDING */);
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the bytes written to out as used.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RsaOpensslPrivateOp2048)->Unit(benchmark::kMillisecond);

// A full-length exponent over a 2048-bit odd modulus, without the
// Chinese-remainder shortcut.
void BigintOursModExp2048(benchmark::State& state)
{
    str m = pseudo_random(256, 21);
    // The last byte is the lowest, so this bit makes the modulus odd, as Montgomery reduction
    // requires.
    set_char_at(m, 255, static_cast<uint8_t>(string_char_at(m, 255) | 1));
    // Setting the top bit makes the modulus exactly 2048 bits long.
    set_char_at(m, 0, static_cast<uint8_t>(string_char_at(m, 0) | 0x80));
    bigint modulus = bigint_from_bytes(m);
    // One byte shorter than the modulus, so the base is already reduced.
    bigint base = bigint_from_bytes(pseudo_random(255, 22));
    bigint e = bigint_from_bytes(pseudo_random(256, 23));
    for (auto _ : state) {
        bigint r = bigint_mod_exp(base, e, modulus);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BigintOursModExp2048)->Unit(benchmark::kMillisecond);

void BigintOpensslModExp2048(benchmark::State& state)
{
    const openssl_api& api = openssl();
    if (!api.loaded) {
        state.SkipWithError("libcrypto.so.3 not loaded");
        return;
    }
    // Seeds 21, 22 and 23 and the two bit changes must match BigintOursModExp2048, or the rows
    // would time different numbers.
    str m = pseudo_random(256, 21);
    set_char_at(m, 255, static_cast<uint8_t>(string_char_at(m, 255) | 1));
    set_char_at(m, 0, static_cast<uint8_t>(string_char_at(m, 0) | 0x80));
    str base = pseudo_random(255, 22);
    str e = pseudo_random(256, 23);
    // With a null last argument BN_bin2bn allocates a new number, which this function then owns
    // and frees after the loop.
    auto bn = [&](const str& s) {
        return api.bn_bin2bn(reinterpret_cast<const unsigned char*>(str_peek(s)), string_length(s),
                             nullptr);
    };
    void* bm = bn(m);
    void* bb = bn(base);
    void* be = bn(e);
    void* r = api.bn_new();
    // Scratch space for BN_mod_exp, made once and reused by the iterations.
    void* ctx = api.bn_ctx_new();
    for (auto _ : state) {
        // The exponent comes before the modulus here, as in bigint_mod_exp.
        int ok = api.bn_mod_exp(r, bb, be, bm, ctx);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    api.bn_ctx_free(ctx);
    for (void* v : { bm, bb, be, r })
        api.bn_free(v);
}
BENCHMARK(BigintOpensslModExp2048)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
