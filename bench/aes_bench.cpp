// AES throughput: our T-table cipher in CBC and CFB over 16 KiB records and
// one block at a time, against OpenSSL's AES-128-ECB as the yardstick.
// libcrypto is loaded with dlopen, so the benchmark builds without the
// OpenSSL headers and the OpenSSL rows report an error where the library is
// missing. OpenSSL picks AES-NI where the processor has it; run with
// OPENSSL_ia32cap="~0x200000200000000" to compare with its table code.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "core/str.h"
#include "crypto/aes.h"

namespace {

// Measures AES speed in bytes per second. Our rows take keys and data from a generator with fixed
// seeds, so repeated runs see the same input. They build the context before the timed loop, pass
// the same input to the cipher in each iteration, then report the bytes and destroy the context,
// so key setup is not timed. The OpenSSL row works through a table of function pointers filled on
// first use, and skips itself when that table is incomplete.
constexpr int record_bytes = 16384;

// A 64-bit xorshift generator: three shift-and-xor steps per byte, with bits 32 to 39 of the state
// as output. The seed must not be zero, because zero stays zero through the steps and would give n
// zero bytes.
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

// Initialises, configures and keys the context in that order; the caller has to destroy it. The
// key text is 32 bytes whatever key_bits says, enough for 256 bits.
aes_context keyed(int key_bits, uint32_t mode, bool decrypt)
{
    aes_context ctx;
    aes_context_init(ctx);
    aes_configure(ctx, key_bits, mode);
    str key = pseudo_random(32, 0x9e3779b97f4a7c15ull);
    str iv = pseudo_random(16, 0x243f6a8885a308d3ull);
    if (decrypt)
        aes_set_decrypt_key(ctx, key, iv);
    else
        aes_set_encrypt_key(ctx, key, iv);
    return ctx;
}

void AesOursEncrypt(benchmark::State& state)
{
    int key_bits = static_cast<int>(state.range(0));
    uint32_t mode = static_cast<uint32_t>(state.range(1));
    aes_context ctx = keyed(key_bits, mode, false);
    str data = pseudo_random(record_bytes, 1);
    for (auto _ : state) {
        // The result string is built and released within the iteration, so its cost is part of the
        // time.
        str out = aes_encrypt(ctx, data);
        benchmark::DoNotOptimize(out);
    }
    // 1,000 iterations count as 16,384,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record_bytes);
    state.SetLabel(std::string(mode == AES_CBC ? "cbc" : "cfb") + "-" + std::to_string(key_bits));
    string_member_destroy(ctx);
}
// Each pair is key bits, then mode, in the order range(0) and range(1) read them.
BENCHMARK(AesOursEncrypt)->Args({128, AES_CBC})->Args({256, AES_CBC})->Args({128, AES_CFB});

void AesOursDecrypt(benchmark::State& state)
{
    int key_bits = static_cast<int>(state.range(0));
    aes_context ctx = keyed(key_bits, AES_CBC, true);
    str data = pseudo_random(record_bytes, 2);
    for (auto _ : state) {
        str out = aes_decrypt(ctx, data);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record_bytes);
    state.SetLabel("cbc-" + std::to_string(key_bits));
    string_member_destroy(ctx);
}
BENCHMARK(AesOursDecrypt)->Arg(128)->Arg(256);

// One block per call, with the result string each call returns.
void AesOursBlock(benchmark::State& state)
{
    aes_context ctx = keyed(128, AES_CBC, false);
    str block = pseudo_random(16, 3);
    for (auto _ : state) {
        str out = aes_encrypt_block(ctx, block);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
    string_member_destroy(ctx);
}
BENCHMARK(AesOursBlock);

// The few libcrypto entry points used, with the opaque types as void.
struct openssl_api {
    void* (*ctx_new)();
    void (*ctx_free)(void*);
    const void* (*aes_128_ecb)();
    int (*encrypt_init)(void*, const void*, void*, const unsigned char*, const unsigned char*);
    int (*set_padding)(void*, int);
    int (*encrypt_update)(void*, unsigned char*, int*, const unsigned char*, int);
    bool loaded;
};

const openssl_api& openssl()
{
    // The initialiser runs once, on the first call. The library handle is never closed, so the
    // pointers stay valid until the process ends.
    static const openssl_api api = [] {
        // Zeroed, so the early return below leaves loaded false.
        openssl_api a{};
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return a;
        a.ctx_new = reinterpret_cast<void* (*)()>(dlsym(lib, "EVP_CIPHER_CTX_new"));
        a.ctx_free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "EVP_CIPHER_CTX_free"));
        a.aes_128_ecb = reinterpret_cast<const void* (*)()>(dlsym(lib, "EVP_aes_128_ecb"));
        a.encrypt_init = reinterpret_cast<int (*)(void*, const void*, void*, const unsigned char*,
                                                  const unsigned char*)>(
            dlsym(lib, "EVP_EncryptInit_ex"));
        a.set_padding = reinterpret_cast<int (*)(void*, int)>(dlsym(lib, "EVP_CIPHER_CTX_set_padding"));
        a.encrypt_update = reinterpret_cast<int (*)(void*, unsigned char*, int*, const unsigned char*,
                                                    int)>(dlsym(lib, "EVP_EncryptUpdate"));
        // One absent symbol leaves loaded false, so a caller needs to test just this flag.
        a.loaded = a.ctx_new && a.ctx_free && a.aes_128_ecb && a.encrypt_init && a.set_padding &&
                   a.encrypt_update;
        return a;
    }();
    return api;
}

void AesOpensslEcb(benchmark::State& state)
{
    const openssl_api& api = openssl();
    if (!api.loaded) {
        state.SkipWithError("libcrypto.so.3 not loaded");
        // Without this return the code below would call null pointers.
        return;
    }
    int length = static_cast<int>(state.range(0));
    std::string key = "0123456789abcdef";
    std::string in(static_cast<size_t>(length), 'x');
    // EVP_EncryptUpdate may write up to a block more than it is given, hence 16 spare bytes.
    std::string out(static_cast<size_t>(length) + 16, '\0');
    void* ctx = api.ctx_new();
    // No engine is named, and the IV is null because ECB uses none.
    api.encrypt_init(ctx, api.aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    api.set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        api.encrypt_update(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                           reinterpret_cast<const unsigned char*>(in.data()), length);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    api.ctx_free(ctx);
}
// The 16-byte row is the counterpart of AesOursBlock.
BENCHMARK(AesOpensslEcb)->Arg(record_bytes)->Arg(16);

} // namespace

BENCHMARK_MAIN();
