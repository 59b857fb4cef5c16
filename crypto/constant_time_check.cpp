// The constant-time check: run under valgrind's memcheck, with every secret
// marked as undefined memory (VALGRIND_MAKE_MEM_UNDEFINED), memcheck reports
// each branch and each memory address that depends on a secret. Key
// generation, ECDH, ECDSA signing and the RSA private operation must give
// no report; what they publish (public points, r and s, the signature) is
// marked defined again through ct_declassify_hook.
//
// Built without sanitizers by crypto/testdata/constant_time_check.sh, which
// ctest runs as crypto/constant_time_check. The iteration counts are small:
// valgrind runs some fifty times slower than the processor.
//
// Its build lands in build/test/constant-time/ and it skips where valgrind is
// missing; like every *_check.cpp it stays out of the folder library.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <string>

#include "core/lists.h"
#include "core/str.h"
#include "crypto/bigint.h"
#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/p256_internal.h"
#include "crypto/rsa.h"

namespace {

void declassify(const void* data, size_t length)
{
    VALGRIND_MAKE_MEM_DEFINED(data, length);
}

void mark_secret(const str& bytes)
{
    if (string_length(bytes) > 0)
        VALGRIND_MAKE_MEM_UNDEFINED(str_peek(bytes), static_cast<size_t>(string_length(bytes)));
}

void mark_secret(const bigint& v)
{
    mark_secret(v.magnitude);
}

// A 1024-bit key made for this check only (openssl genrsa).
const char rsa_n[] =
    "dda790feb78238a965da2b25744d1fe87d9b96eabcfa6af5ac10c81c889e9e1e4eaa89209590f2e5047c1466977a"
    "f181b52aa47fc2104c4a20bc72dc1ab130b93451ea21e54458187a61dad022c7e9c7a22ccef5b576f9c50380b44b"
    "fa3cc51890f3c3cb4767bf333fda1180fcc4fc914b7992a6c01081404b2839f4e3393f4f";
const char rsa_d[] =
    "22f8a123cf0838b061657e91363c44e08590dacac66e2c19febfd712c96b5d3f22e23d286af0a7a202872120de9d"
    "832517d45687e1b27896e97b5213f0122cc18068002beb908523096a2c9f947463ea00dee4e2683da1905bacc710"
    "7e20d6fe0cf083ef167e54e1332c0ec4a56b12d3ca7b2690cf0e753e489b1d98dcfedf61";
const char rsa_p[] =
    "ffcf06734ae6febbace6077ca522aac4cd6411255da73bd4309f0b6b8fd53808b118b5f87e5fe66cad362e258dac"
    "cd4dfc74d35a0d3897b91b8733ca2379c9fb";
const char rsa_q[] =
    "ddd2009a02bc01d412f98bfaa1b1b714247bbfdc7f070e811580a37f5579becdd239827e72bce4f7e3d0e668e5d7"
    "8293e3981510263c20465f6d5f981dbc93bd";

str bytes_of_hex(const char* hex)
{
    str out;
    for (int i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        append_char(out, static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "constant_time_check: %s failed\n", what);
        failures++;
    }
}

} // namespace

int main(int argc, char** argv)
{
    ct_declassify_hook = declassify;
    // The harness's own check: a branch on a marked byte must be reported,
    // or a clean run would prove nothing.
    if (argc > 1 && std::string(argv[1]) == "--branch-on-secret") {
        str secret = random_bytes(16);
        mark_secret(secret);
        if (str_peek(secret)[0] & 1)
            printf("odd\n");
        return 0;
    }
    const int rounds = 3;

    key_pair peer;
    key_pair_init(peer);
    ecdh_generate_key(peer);
    str peer_point = ecdh_public_key(peer);

    for (int round = 0; round < rounds; round++) {
        key_pair k;
        key_pair_init(k);

        // Key generation from marked random bytes.
        str random48 = random_bytes(48);
        mark_secret(random48);
        expect(ecdh_key_from_random(k, random48), "key generation");

        // ECDH with the marked scalar; the shared secret stays secret, so
        // it is only compared after declassifying a copy.
        mark_secret(k.ephemeral_scalar);
        str shared = ecdh_shared_secret(k, peer_point);
        expect(string_length(shared) == 32, "ECDH");

        // ECDSA with a marked signing scalar; r and s come out public.
        k.signing_scalar = bigint_from_bytes(random_bytes(32));
        mark_secret(k.signing_scalar);
        str r, s;
        ecdsa_sign_raw(k, sha256(str_from_cstr("constant time")), r, s);
        expect(!string_is_empty(r) && !string_is_empty(s), "ECDSA signing");
        key_pair_destroy(k);
    }

    rsa_key key;
    rsa_key_init(key);
    rsa_key_load(key, bytes_of_hex(rsa_d), bytes_of_hex("010001"), bytes_of_hex(rsa_n),
                 bytes_of_hex(rsa_p), bytes_of_hex(rsa_q));
    // The private exponents, the primes and the CRT coefficients.
    const bigint* secrets[] = { &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.cp, &key.cq };
    for (const bigint* v : secrets)
        mark_secret(*v);
    static const char prefix[] = "3031300d060960864801650304020105000420";
    for (int round = 0; round < rounds; round++) {
        str sig = rsa_sign(key, sha256(str_from_cstr("constant time")), bytes_of_hex(prefix));
        expect(string_length(sig) == 128, "RSA signing");
    }
    // The same key without its primes: the plain exponent.
    rsa_key plain;
    rsa_key_init(plain);
    rsa_key_load(plain, bytes_of_hex(rsa_d), bytes_of_hex("010001"), bytes_of_hex(rsa_n), str(), str());
    mark_secret(plain.d);
    str block = bytes_of_hex(rsa_n);
    str raw = rsa_private_op(plain, substr(block, 1, string_length(block) - 1));
    expect(string_length(raw) >= 127, "RSA private operation without primes");

    private_key_destroy(plain);
    private_key_destroy(key);
    key_pair_destroy(peer);
    if (failures == 0)
        printf("constant_time_check: %d rounds of key generation, ECDH, ECDSA and RSA passed\n",
               rounds);
    return failures == 0 ? 0 : 2;
}
