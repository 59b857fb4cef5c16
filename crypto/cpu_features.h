// Which processor extensions the ciphers and digests use: AES-NI for AES,
// the SHA extensions for SHA-1 and SHA-256. Chosen once from CPUID; the
// table and plain C code stay as the fallback for processors without them.
#pragma once

// True when the processor has the instructions and they are not switched
// off. Any thread; the answer is computed once.
bool cpu_uses_aes_ni();
bool cpu_uses_sha_ni();
// AES-NI together with PCLMULQDQ, for GCM's carry-less multiply.
bool cpu_uses_clmul();

// Tests and benchmarks switch the extensions off to run the fallback code
// on a machine that has them, and on again. Not for use while other
// threads encrypt or hash. The AES, SHA-1 and SHA-256 tests run both ways
// on the NIST CAVP files of python3-cryptography-vectors.
void crypto_use_cpu_extensions(bool on);
