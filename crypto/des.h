// DES (FIPS 46-3), one 8-byte block in ECB mode: what the NTLM LM and NT
// responses need, and nothing for new protocols.
#pragma once
#include <cstdint>
#include "core/str.h"

struct des_context {
    uint32_t encrypt_keys[32]; // per round: subkey bits 1..24, then 25..48
    uint32_t decrypt_keys[32]; // the same rounds in reverse order
};

void des_context_init(des_context& ctx);
// Overwrites both schedules.
void des_context_destroy(des_context& ctx);
// 8 key bytes; the parity bits (the lowest of each byte) are ignored.
// False unless key is exactly 8 bytes.
bool des_set_key(des_context& ctx, const str& key);
// 7 key bytes spread over 8 with a zero parity bit each, as NTLM keys are.
// False unless key is exactly 7 bytes.
bool des_set_key7(des_context& ctx, const str& key);
// The first 8 bytes of input (missing bytes read as zero) encrypted into
// output bytes 0..7; output grows to 8 bytes when shorter.
void des_encrypt_block(const des_context& ctx, const str& input, str& output);
void des_decrypt_block(const des_context& ctx, const str& input, str& output);
