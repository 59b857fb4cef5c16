// The point where a value computed from a secret becomes public: an RSA
// signature, an ECDSA r and s, a public point. Code that runs in constant
// time over secrets calls ct_declassify on such a value before it branches
// on it or hands it to ordinary (variable-time) code.
#pragma once
#include <cstddef>

// Null by default. The constant-time check (crypto/constant_time_check.cpp)
// sets it to mark the bytes as defined for valgrind's memcheck, so that only
// a branch or address that truly depends on a secret is reported.
extern void (*ct_declassify_hook)(const void* data, size_t length);

inline void ct_declassify(const void* data, size_t length)
{
    if (ct_declassify_hook != nullptr)
        ct_declassify_hook(data, length);
}

// Equality of a received secret (a password) with a stored one, in a time
// that depends on the received length only, never on the stored text or on
// where the two differ.
bool ct_equal_bytes(const void* received, size_t received_length, const void* stored,
                    size_t stored_length);
