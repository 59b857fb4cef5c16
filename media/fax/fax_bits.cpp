// Bit packing and record setters of the fax engine.
#include "media/fax/fax_bits.h"

#include <cassert>
#include "core/format.h"
#include "media/fax/fax_records.h"
#include "runtime/log.h"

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

void bit_writer_put_bit(bit_writer& w, int bit)
{
    if (bit != 0)
        w.pending_byte = static_cast<uint8_t>(w.pending_byte | (0x80 >> w.bit_count));
    if (++w.bit_count == 8) {
        append_char(w.output, w.pending_byte);
        w.pending_byte = 0;
        w.bit_count = 0;
    }
}

void bit_writer_put_code(bit_writer& w, const str* codes, int count, int index)
{
    assert(index >= 0 && index < count);
    (void)count;
    const str& code = codes[index];
    // About 25,000 code words a page: the line is built only when wanted.
    if (log_enabled(LOG_MEDIA, 1)) {
        str line;
        str_format1(line, "Adding %s", format_arg_string(code));
        log_add_message_global(LOG_MEDIA, 1, 0, line, empty_str);
    }
    const char* p = str_peek(code);
    int n = string_length(code);
    for (int i = 0; i < n; i++)
        bit_writer_put_bit(w, p[i] == '1');
}

void bit_writer_flush(bit_writer& w)
{
    if (w.bit_count == 0)
        return;
    append_char(w.output, w.pending_byte);
    w.pending_byte = 0;
    w.bit_count = 0;
}

void fax_set_identity_and_file(fax_state& fax, const str& station_id, const str& file_name)
{
    fax.local_id = station_id;
    fax.file_name = file_name;
}

void fax_set_port(fax_state& fax, int port) { fax.port = port; }
