// G.711 µ-law and A-law: the fixed tables and the byte-wise conversions
// between them and internal audio (16-bit host-order samples). A-law is
// reached only through the µ-law code, in both directions.
#pragma once
#include <array>
#include <cstdint>

struct str;

// Entry i: the µ-law code (as sent, bits inverted) of the 14-bit value
// i - 8192.
extern const std::array<uint8_t, 16384> ulaw_compress;
// The lower edge of each code's interval (0xCE -> 960), not its midpoint.
extern const std::array<int16_t, 256> ulaw_expand;
extern const std::array<uint8_t, 256> ulaw_to_alaw_table;
extern const std::array<uint8_t, 256> alaw_to_ulaw_table;

// Each returns its input unchanged when it is empty. linear_to_ulaw codes
// sample s as ulaw_compress[s / 4 + 8192] (truncating toward zero); a
// trailing odd byte is ignored.
str ulaw_to_linear(const str& bytes);
str linear_to_ulaw(const str& audio);
str ulaw_to_alaw(const str& bytes);
str alaw_to_ulaw(const str& bytes);
// ulaw_to_linear(alaw_to_ulaw(bytes)) in one pass.
str alaw_to_linear(const str& bytes);
