// Reader and writer of the dictionary file "telsrvd.dat".
//
// Layout: a four-byte plain magic, then scrambled bytes (each XORed with
// dictionary_scramble_table[file offset % 100]).
//   "QXDT": the scrambled bytes are the entries.
//   "QXD2": they are a zlib stream whose decompressed bytes are the entries.
// Entry: name length (1 byte), name, content length (3 bytes, big-endian),
// content. Entries follow each other to the end of the data, without a count
// or checksum, so a damaged file is only noticed when an entry's lengths run
// past the end; reading stops there and keeps what came before.
#include "core/dictionary.h"

#include <cstdio>
#include <vector>
#include "core/files.h"
#include "core/format.h"
#include "runtime/log.h"

dictionary_codecs dictionary_codec_hooks;
std::map<str, str> builtin_files;
str web_version_tag;

const uint8_t dictionary_scramble_table[100] = {
    0x83, 0x5f, 0x99, 0xc8, 0xc6, 0x69, 0x34, 0x9a, 0x66, 0x31, 0xba, 0x35,
    0x0d, 0x09, 0x60, 0xb3, 0xfb, 0x96, 0x07, 0xd0, 0x22, 0x92, 0xa4, 0x52,
    0x51, 0x14, 0x14, 0xd4, 0xb0, 0x7d, 0xfb, 0xe0, 0x8a, 0x77, 0x1a, 0xd4,
    0x29, 0x9c, 0xd4, 0x7d, 0xd9, 0x71, 0x0c, 0x31, 0x0f, 0xa8, 0xd7, 0x92,
    0x67, 0x13, 0xbb, 0xd3, 0x24, 0xbf, 0x45, 0x37, 0x7a, 0xdd, 0x54, 0xee,
    0x7a, 0x7f, 0x76, 0xd8, 0x11, 0xca, 0x73, 0x06, 0x7a, 0x52, 0x6c, 0x9b,
    0x4d, 0x30, 0xcf, 0x12, 0x81, 0xe2, 0x53, 0x18, 0xdc, 0xb0, 0x48, 0xd9,
    0xf5, 0x80, 0xd7, 0xe5, 0x3b, 0x2e, 0x98, 0x3d, 0x72, 0x34, 0xaa, 0xff,
    0x83, 0x61, 0xc8, 0x3f,
};

namespace {

constexpr int MAGIC_LENGTH = 4;

// The bytes from offset 4 to the end, unscrambled by their file offsets.
str unscramble(const str& file)
{
    int length = string_length(file) - MAGIC_LENGTH;
    str out;
    if (length <= 0)
        return out;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_peek(file)) + MAGIC_LENGTH;
    char* p = writable(out, length);
    for (int i = 0; i < length; i++)
        p[i] = static_cast<char>(in[i] ^ dictionary_scramble_table[(i + MAGIC_LENGTH) % 100]);
    return out;
}

// Reads consecutive fields from a list of pieces whose concatenation is the
// data. Only the bytes of the field being read are copied, and only when
// the field crosses a piece boundary.
struct piece_reader {
    const std::vector<str>& pieces;
    size_t index = 0;     // piece holding the next byte
    int offset = 0;       // next byte within that piece
    int64_t position = 0; // bytes consumed so far

    explicit piece_reader(const std::vector<str>& p) : pieces(p) {}

    void skip_empty()
    {
        while (index < pieces.size() && offset >= string_length(pieces[index])) {
            index++;
            offset = 0;
        }
    }

    bool at_end()
    {
        skip_empty();
        return index >= pieces.size();
    }

    // The next n bytes into out; false (position unchanged) when the data
    // ends first.
    bool take(int n, str& out)
    {
        str_clear(out);
        size_t saved_index = index;
        int saved_offset = offset;
        skip_empty();
        if (n == 0)
            return true;
        if (index < pieces.size() && string_length(pieces[index]) - offset >= n) {
            out = substr(pieces[index], offset, n);
            offset += n;
            position += n;
            return true;
        }
        reserve(out, n);
        int need = n;
        while (need > 0) {
            skip_empty();
            if (index >= pieces.size()) {
                index = saved_index;
                offset = saved_offset;
                str_clear(out);
                return false;
            }
            int available = string_length(pieces[index]) - offset;
            int step = available < need ? available : need;
            append_bytes(out, str_peek(pieces[index]) + offset, step);
            offset += step;
            need -= step;
        }
        position += n;
        return true;
    }
};

void show_entry(int64_t offset, const str& name, int length)
{
    str line;
    str_format3(line, "%d: %s (%d)\n", format_arg_long_as_int(offset), format_arg_string(name),
                format_arg_int(length));
    fwrite(str_peek(line), 1, static_cast<size_t>(string_length(line)), stdout);
}

void log_truncated(int64_t offset)
{
    if (!log_enabled(LOG_WEBSERVER, 1))
        return;
    str line;
    str_format1(line, "Dictionary entry at %d runs past the end of the data, rest ignored",
                format_arg_long_as_int(offset));
    log_add_message_global(LOG_WEBSERVER, 1, 0, line, empty_str);
}

// Reads entries until the data ends or an entry runs past it.
void read_entries(const std::vector<str>& pieces, int64_t base_offset, bool show)
{
    piece_reader reader(pieces);
    str field;
    while (!reader.at_end()) {
        int64_t entry_offset = base_offset + reader.position;
        reader.take(1, field);
        int name_length = string_char_at(field, 0);
        str name;
        if (!reader.take(name_length, name) || !reader.take(3, field)) {
            log_truncated(entry_offset);
            return;
        }
        int content_length = (string_char_at(field, 0) << 16) | (string_char_at(field, 1) << 8) |
                             string_char_at(field, 2);
        str content;
        if (!reader.take(content_length, content)) {
            log_truncated(entry_offset);
            return;
        }
        builtin_files[name] = content;
        if (show)
            show_entry(entry_offset, name, content_length);
    }
}

uint32_t adler32(const std::vector<str>& pieces)
{
    uint32_t a = 1, b = 0;
    for (const str& piece : pieces) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(piece));
        int n = string_length(piece);
        for (int i = 0; i < n; i++) {
            a = (a + p[i]) % 65521;
            b = (b + a) % 65521;
        }
    }
    return (b << 16) | a;
}

// The decompressed pieces of a zlib stream. The inflater reads no Adler-32
// trailer and would take one for the start of another block, which can
// spoil the last piece; so a stream whose last four bytes are the checksum
// of what precedes them is inflated without them.
std::vector<str> inflate_dictionary(const str& stream)
{
    std::vector<str> pieces;
    int length = string_length(stream);
    if (length > 6) {
        dictionary_codec_hooks.inflate_all(str_left(stream, length - 4), pieces);
        uint32_t trailer = (static_cast<uint32_t>(string_char_at(stream, length - 4)) << 24) |
                           (static_cast<uint32_t>(string_char_at(stream, length - 3)) << 16) |
                           (static_cast<uint32_t>(string_char_at(stream, length - 2)) << 8) |
                           static_cast<uint32_t>(string_char_at(stream, length - 1));
        if (adler32(pieces) == trailer)
            return pieces;
        pieces.clear();
    }
    dictionary_codec_hooks.inflate_all(stream, pieces);
    return pieces;
}

void set_version_tag(const str& file)
{
    str digest = dictionary_codec_hooks.md5(file);
    str tag;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 4; i++) {
        int b = string_char_at(digest, i);
        append_char(tag, static_cast<uint8_t>(hex[b >> 4]));
        append_char(tag, static_cast<uint8_t>(hex[b & 15]));
    }
    web_version_tag = tag;
}

} // namespace

void read_dictionary(bool show)
{
    str file = read_file(str_from_cstr("telsrvd.dat"), false);
    str magic = str_left(file, MAGIC_LENGTH);
    bool codecs = dictionary_codec_hooks.md5 && dictionary_codec_hooks.inflate_all;
    if (codecs && string_length(file) >= MAGIC_LENGTH && equals_cstr(magic, "QXDT")) {
        set_version_tag(file);
        std::vector<str> pieces;
        pieces.push_back(unscramble(file));
        read_entries(pieces, MAGIC_LENGTH, show);
        return;
    }
    if (codecs && string_length(file) >= MAGIC_LENGTH && equals_cstr(magic, "QXD2")) {
        set_version_tag(file);
        std::vector<str> pieces = inflate_dictionary(unscramble(file));
        read_entries(pieces, 0, show);
        return;
    }
    if (log_enabled(LOG_WEBSERVER, 1))
        log_add_message_global(LOG_WEBSERVER, 1, 0, str_from_cstr("Could not read dictionary"),
                               empty_str);
}

bool dictionary_write(const std::vector<dictionary_entry>& entries,
                      str (*compress)(const str& data), str& out, str& error)
{
    constexpr int MAX_NAME = 255;
    constexpr int MAX_CONTENT = (1 << 24) - 1;
    str plain;
    for (const dictionary_entry& e : entries) {
        int name_length = string_length(e.name);
        int content_length = string_length(e.content);
        if (name_length == 0 || name_length > MAX_NAME) {
            str_format1(error, "Entry name \"%s\" must be 1 to 255 bytes",
                        format_arg_string(e.name));
            return false;
        }
        if (content_length > MAX_CONTENT) {
            str_format2(error, "Entry %s has %d bytes; an entry holds at most 16777215",
                        format_arg_string(e.name), format_arg_int(content_length));
            return false;
        }
        append_char(plain, static_cast<uint8_t>(name_length));
        append(plain, e.name);
        append_char(plain, static_cast<uint8_t>(content_length >> 16));
        append_char(plain, static_cast<uint8_t>(content_length >> 8));
        append_char(plain, static_cast<uint8_t>(content_length));
        append(plain, e.content);
    }
    str stream = compress(plain);
    int length = string_length(stream);
    str file = str_from_cstr("QXD2");
    char* p = writable(file, length);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_peek(stream));
    for (int i = 0; i < length; i++)
        p[i] = static_cast<char>(in[i] ^ dictionary_scramble_table[(i + MAGIC_LENGTH) % 100]);
    out = file;
    return true;
}
