// Bit packing and record setters of the fax engine.
#include "media/fax/fax_bits.h"

#include <cstring>
#include "core/format.h"
#include "media/fax/fax_records.h"
#include "runtime/log.h"

// Bit i of the input sets bit 7 - i of the result: 0xC8 (11001000) gives 0x13 (00010011).
int bit_reverse8(int byte)
{
    int in = byte & 0xFF;
    int out = 0;
    for (int i = 0; i < 8; i++)
        if (in & (1 << i))
            out |= 0x80 >> i;
    return out;
}

void bit_writer_init(bit_writer& w)
{
    w.pending_byte = 0;
    w.bit_count = 0;
    w.output = str();
}

void bit_writer_push_byte(bit_writer& w)
{
    append_char(w.output, w.pending_byte);
    w.pending_byte = 0;
    w.bit_count = 0;
}

void bit_writer_put_zeros(bit_writer& w, int count)
{
    // Fills up the pending byte first, so that the bulk step below starts on a byte boundary. With
    // 3 bits pending and 30 zeros, 5 finish the byte and 25 remain: 3 whole bytes and 1 pending
    // bit.
    while (count > 0 && w.bit_count != 0) {
        bit_writer_put_bit(w, 0);
        count--;
    }
    // Without this return the last line would overwrite a bit_count that may still stand for
    // unfinished bits.
    if (count == 0)
        return;
    if (count >= 8) {
        memset(writable(w.output, count / 8), 0, static_cast<size_t>(count / 8));
        count %= 8;
    }
    w.bit_count = count; // the pending byte is 0 here
}

void bit_writer_put_bits(bit_writer& w, uint32_t value, int length)
{
    // The pending bits and the new ones side by side, then whole bytes out.
    int total = w.bit_count + length;
    // Pending bits are moved down from the top of their byte and value is masked to length bits.
    // With 101 pending, 0x35 in 8 bits makes the 11 bits 10100110101: 0xA6 goes out and 101 stays,
    // stored as 0xA0.
    uint64_t bits = (static_cast<uint64_t>(w.pending_byte) >> (8 - w.bit_count)) << length |
                    (value & ((1ULL << length) - 1));
    for (; total >= 8; total -= 8)
        append_char(w.output, static_cast<uint8_t>(bits >> (total - 8)));
    w.pending_byte = static_cast<uint8_t>(bits << (8 - total));
    w.bit_count = total;
}

void bit_writer_put_code(bit_writer& w, const str* codes, const code_word* words, int index)
{
    // About 60,000 code words a page: the line is built only when wanted.
    if (log_enabled(LOG_MEDIA, 1)) {
        str line;
        str_format1(line, "Adding %s", format_arg_string(codes[index]));
        log_add_message_global(LOG_MEDIA, 1, 0, line, empty_str);
    }
    bit_writer_put_bits(w, words[index].bits, words[index].length);
}

void bit_writer_flush(bit_writer& w)
{
    if (w.bit_count == 0)
        return;
    append_char(w.output, w.pending_byte);
    w.pending_byte = 0;
    w.bit_count = 0;
}

// A non-empty station_id is also what makes fax_is_inactive return false.
void fax_set_identity_and_file(fax_state& fax, const str& station_id, const str& file_name)
{
    fax.local_id = station_id;
    fax.file_name = file_name;
}

void fax_set_port(fax_state& fax, int port) { fax.port = port; }
