// The modified Huffman code words of ITU-T T.4 (4.1.2), as texts of '0' and
// '1', first transmitted bit first. Built before main, never changed.
#pragma once
#include "core/str.h"
#include "media/fax/fax_bits.h"

constexpr int T4_TERMINATING_CODES = 64; // run lengths 0..63
constexpr int T4_MAKEUP_CODES = 40;      // run lengths 64, 128, ..., 2560
// The last 13 make-up entries (1792..2560) are the same for both colours.
constexpr int T4_EXTENDED_MAKEUP_FIRST = 27;

extern const str t4_white_terminating_codes[T4_TERMINATING_CODES];
extern const str t4_black_terminating_codes[T4_TERMINATING_CODES];
extern const str t4_white_makeup_codes[T4_MAKEUP_CODES];
extern const str t4_black_makeup_codes[T4_MAKEUP_CODES];

// The same code words packed, entry for entry, as the coder writes them.
extern const code_word t4_white_terminating_words[T4_TERMINATING_CODES];
extern const code_word t4_black_terminating_words[T4_TERMINATING_CODES];
extern const code_word t4_white_makeup_words[T4_MAKEUP_CODES];
extern const code_word t4_black_makeup_words[T4_MAKEUP_CODES];
