// Digest and HMAC throughput: our MD5, SHA-1, SHA-256 and SHA-512 one-shot
// functions and HMACs over a 16 KiB record and a 172-byte SRTP-sized packet,
// against OpenSSL's EVP_Digest and HMAC as the yardstick. libcrypto is
// loaded with dlopen, so the benchmark builds without the OpenSSL headers
// and the OpenSSL rows report an error where the library is missing.
// OpenSSL uses SHA extensions where the processor has them; run with
// OPENSSL_ia32cap="~0x200000200000000" to compare with its plain code.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"

namespace {

constexpr int record_bytes = 16384;
constexpr int packet_bytes = 172;

// Repeatable filler from a xorshift generator: the same n and seed give the same bytes. The seed
// must not be zero, because the shifts and XORs would then leave it zero and each byte would be 0.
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

// Index 0..3 into these tables names the algorithm in every row.
const char* const names[] = { "md5", "sha1", "sha256", "sha512" };
str (*const ours[])(const str&) = { md5, sha1, sha256, sha512 };
// There is no SHA-512 entry, so index 3 must not reach HmacOurs, which calls through the table
// without a check; its registration stops at 2.
str (*const our_hmacs[])(const str&, const str&) = { hmac_md5, hmac_sha1, hmac_sha256, nullptr };

void HashOurs(benchmark::State& state)
{
    int algo = static_cast<int>(state.range(0));
    int length = static_cast<int>(state.range(1));
    str data = pseudo_random(length, 1);
    for (auto _ : state) {
        str digest = ours[algo](data);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.SetLabel(names[algo]);
}
// Four algorithms by two lengths make eight rows. The 64-byte rows show the cost of padding: 64
// bytes fill one block of MD5, SHA-1 or SHA-256 and the padding needs a second, while SHA-512 fits
// it all in one 128-byte block.
BENCHMARK(HashOurs)->ArgsProduct({ { 0, 1, 2, 3 }, { record_bytes, 64 } });

void HmacOurs(benchmark::State& state)
{
    int algo = static_cast<int>(state.range(0));
    int length = static_cast<int>(state.range(1));
    // A 20-byte key is shorter than the 64-byte block of these hashes, so HMAC pads it with zeros
    // and does not hash it first.
    str key = pseudo_random(20, 2);
    str data = pseudo_random(length, 3);
    for (auto _ : state) {
        str mac = our_hmacs[algo](key, data);
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.SetLabel(std::string("hmac-") + names[algo]);
}
BENCHMARK(HmacOurs)->ArgsProduct({ { 0, 1, 2 }, { record_bytes, packet_bytes } });

// The few libcrypto entry points used, with the opaque types as void.
struct openssl_api {
    const void* (*md[4])();
    // The parameter lists must match libcrypto's own functions: the pointers come from dlsym
    // through a cast, so the compiler cannot notice a mismatch.
    int (*digest)(const void*, size_t, unsigned char*, unsigned int*, const void*, void*);
    unsigned char* (*hmac)(const void*, const void*, int, const unsigned char*, size_t,
                           unsigned char*, unsigned int*);
    // True only when the library opened and all six symbols were found; callers test it before
    // using a pointer.
    bool loaded;
};

// Loads the library on the first call and keeps the result for later ones. The handle is never
// closed, so the pointers stay valid until the process ends.
const openssl_api& openssl()
{
    static const openssl_api api = [] {
        // Zeroed first, so the early return below hands back loaded as false.
        openssl_api a{};
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return a;
        const char* md_names[] = { "EVP_md5", "EVP_sha1", "EVP_sha256", "EVP_sha512" };
        a.loaded = true;
        // Same order as names, so that one index picks the same algorithm in both libraries.
        for (int i = 0; i < 4; i++) {
            a.md[i] = reinterpret_cast<const void* (*)()>(dlsym(lib, md_names[i]));
            a.loaded = a.loaded && a.md[i] != nullptr;
        }
        a.digest = reinterpret_cast<int (*)(const void*, size_t, unsigned char*, unsigned int*,
                                            const void*, void*)>(dlsym(lib, "EVP_Digest"));
        a.hmac = reinterpret_cast<unsigned char* (*)(const void*, const void*, int,
                                                     const unsigned char*, size_t, unsigned char*,
                                                     unsigned int*)>(dlsym(lib, "HMAC"));
        a.loaded = a.loaded && a.digest && a.hmac;
        return a;
    }();
    return api;
}

void HashOpenssl(benchmark::State& state)
{
    const openssl_api& api = openssl();
    if (!api.loaded) {
        state.SkipWithError("libcrypto.so.3 not loaded");
        return;
    }
    int algo = static_cast<int>(state.range(0));
    int length = static_cast<int>(state.range(1));
    // Constant bytes serve as well as random ones here, since the work of these hashes depends on
    // the length and not on the content.
    std::string in(static_cast<size_t>(length), 'x');
    // Fetched before the loop, so finding the algorithm's descriptor through this call is not
    // timed.
    const void* md = api.md[algo]();
    // 64 bytes hold the longest digest of the four, that of SHA-512.
    unsigned char out[64];
    for (auto _ : state) {
        unsigned int n = 0;
        api.digest(in.data(), in.size(), out, &n, md, nullptr);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.SetLabel(names[algo]);
}
BENCHMARK(HashOpenssl)->ArgsProduct({ { 0, 1, 2, 3 }, { record_bytes, 64 } });

void HmacOpenssl(benchmark::State& state)
{
    const openssl_api& api = openssl();
    if (!api.loaded) {
        state.SkipWithError("libcrypto.so.3 not loaded");
        return;
    }
    int algo = static_cast<int>(state.range(0));
    int length = static_cast<int>(state.range(1));
    // As long as the key in HmacOurs, so both sides do the same key padding.
    std::string key(20, 'k');
    std::string in(static_cast<size_t>(length), 'x');
    const void* md = api.md[algo]();
    unsigned char out[64];
    for (auto _ : state) {
        unsigned int n = 0;
        api.hmac(md, key.data(), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(in.data()), in.size(), out, &n);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.SetLabel(std::string("hmac-") + names[algo]);
}
BENCHMARK(HmacOpenssl)->ArgsProduct({ { 0, 1, 2 }, { record_bytes, packet_bytes } });

} // namespace

BENCHMARK_MAIN();
