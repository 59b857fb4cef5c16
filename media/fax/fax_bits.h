// Small bit operations of the fax engine: byte reversal for the station
// identifiers of T.30 frames, the MSB-first bit writer under the T.4 coder
// and the page packer, and the setters of a call port's fax record.
#pragma once
#include <cstdint>
#include "core/str.h"

struct fax_state;

// The low 8 bits of byte in reverse order (bit 0 becomes bit 7); higher bits
// of the argument are ignored.
int bit_reverse8(int byte);

// Packs bits into bytes, most significant bit first.
struct bit_writer {
    uint8_t pending_byte = 0; // bits written so far, from bit 7 down
    int32_t bit_count = 0;    // bits in pending_byte, 0..7
    str output;               // the full bytes
};

void bit_writer_init(bit_writer& w);
// Appends the full pending byte (the out-of-line half of put_bit).
void bit_writer_push_byte(bit_writer& w);
// A non-zero bit sets bit 7 - bit_count; at 8 bits the byte is appended.
inline void bit_writer_put_bit(bit_writer& w, int bit)
{
    if (bit != 0)
        w.pending_byte = static_cast<uint8_t>(w.pending_byte | (0x80 >> w.bit_count));
    if (++w.bit_count == 8)
        bit_writer_push_byte(w);
}
// count 0 bits, as count calls of bit_writer_put_bit would write them.
void bit_writer_put_zeros(bit_writer& w, int count);
// A code word as bits, right-aligned, first bit highest.
struct code_word {
    uint16_t bits;
    uint8_t length; // 1..16
};

// Writes code word index of a table: codes holds the words as texts of '0'
// and '1' (first character first), words the same words packed, which is
// what is written. Logs "Adding %s" with the text (MEDIA 1, global) when
// that level is on.
void bit_writer_put_code(bit_writer& w, const str* codes, const code_word* words, int index);
// The length low bits of value, highest first.
void bit_writer_put_bits(bit_writer& w, uint32_t value, int length);
// Appends a partly filled byte (its low bits 0); nothing when none is pending.
void bit_writer_flush(bit_writer& w);
// Bits written: whole bytes plus the pending ones.
inline int64_t bit_writer_bits(const bit_writer& w)
{
    return static_cast<int64_t>(string_length(w.output)) * 8 + w.bit_count;
}

// Setters used when a call port starts a fax: our station identifier, the
// file that receives the document, and the port number that log lines print.
void fax_set_identity_and_file(fax_state& fax, const str& station_id, const str& file_name);
void fax_set_port(fax_state& fax, int port);
