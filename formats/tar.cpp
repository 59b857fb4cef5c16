// The in-memory tar writer and reader (layout in the header).
#include "formats/tar.h"

#include <cstring>

#include "core/files.h"
#include "core/format.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

// Writes and reads tar archives as a run of 512-byte blocks in memory. The adders test the limit
// and the name before they touch the writer, then queue header, content and padding as separate
// chunks, which tar_finish closes and hands out. tar_writer_init comes first, because it clears
// the chunks, removes a limit and takes the time; a limit or a fixed time is set after it. The
// reader steps from header to header by the padded content length.
constexpr int TAR_BLOCK = 512;
// Readers look for the name's NUL within 99 bytes.
constexpr int TAR_NAME_MAX = 98;

void log_line(int category, int level, const str& line)
{
    log_add_message_global(category, level, 0, line, empty_str);
}

void log_over_limit()
{
    if (log_enabled(LOG_WEBSERVER, 5))
        log_line(LOG_WEBSERVER, 5,
                 str_from_cstr("tar: Cannot add file because it would exceed the total size"));
}

bool name_fits(const str& name)
{
    int n = string_length(name);
    if (n >= 1 && n <= TAR_NAME_MAX)
        return true;
    if (log_enabled(LOG_WEBSERVER, 2)) {
        str line;
        str_format1(line, "tar: Cannot add %s: an entry name has 1 to 98 bytes",
                    format_arg_string(name));
        log_line(LOG_WEBSERVER, 2, line);
    }
    return false;
}

// Whether bytes more fit; 64-bit so that a huge content cannot wrap the sum.
bool fits(const tar_writer& w, int64_t bytes)
{
    if (w.limit <= 0)
        return true;
    // Reaching the limit exactly is allowed: 1536 written and 512 more fit a limit of 2048. The
    // end blocks are not counted here, so an archive can take its last entry and still have no
    // room to be finished.
    if (static_cast<int64_t>(w.written) + bytes > w.limit) {
        log_over_limit();
        return false;
    }
    return true;
}

// Copies no NUL and checks no bound: the text must be shorter than its field, and the zero fill of
// the block supplies the NUL after it.
void put(char* header, int offset, const str& text)
{
    memcpy(header + offset, str_peek(text), string_length(text));
}

str make_header(const tar_writer& w, const str& name, const char* mode, uint32_t length,
                char type)
{
    str header = str_fill_byte(0, TAR_BLOCK);
    char* h = str_writable_data(header);
    put(h, 0, name);
    // Seven digits without the literal's own NUL; byte 107 stays zero from the fill.
    memcpy(h + 100, mode, 7);
    put(h, 108, tar_octal(500, 7));
    put(h, 116, tar_octal(100, 7));
    put(h, 124, tar_octal(length, 11));
    put(h, 136, tar_octal(w.mtime, 11));
    h[156] = type;
    // The sum covers the other fields, the type included, so it is taken after they are set. At
    // most it is 504 * 255 + 8 * 32 = 128776, below 8^6 = 262144, so six digits hold it.
    put(h, 148, tar_octal(tar_checksum(header), 6));
    h[154] = 0;
    h[155] = ' ';
    return header;
}

void append_chunk(tar_writer& w, const str& chunk)
{
    // An empty file therefore leaves just its header in the list.
    if (string_is_empty(chunk))
        return;
    w.chunks.push_back(chunk);
    w.written += static_cast<uint32_t>(string_length(chunk));
}

void log_not_tar()
{
    if (log_enabled(LOG_GENERAL, 0))
        log_line(LOG_GENERAL, 0, str_from_cstr("Configuration: This is not a tar file"));
}

bool all_zero(const str& data, int length)
{
    const char* p = str_peek(data);
    for (int i = 0; i < length; i++)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

void tar_writer_init(tar_writer& w)
{
    w.chunks.clear();
    w.written = 0;
    w.mtime = static_cast<uint32_t>(time_now() / 1000);
    w.limit = 0;
}

void tar_writer_set_limit(tar_writer& w, int32_t limit) { w.limit = limit; }

void tar_writer_fixed_mtime(tar_writer& w, uint32_t mtime) { w.mtime = mtime; }

bool tar_add_directory(tar_writer& w, const str& path)
{
    str name = path;
    append_cstr(name, "/");
    // The slash is already in name, so a path has at most 97 bytes. The limit is tested first, and
    // an entry that breaks both rules logs only the limit line.
    if (!fits(w, TAR_BLOCK) || !name_fits(name))
        return false;
    append_chunk(w, make_header(w, name, "0040755", 0, '5'));
    return true;
}

bool tar_add_file(tar_writer& w, const str& name, const str& content)
{
    int n = string_length(content);
    if (!fits(w, static_cast<int64_t>(n) + TAR_BLOCK) || !name_fits(name))
        return false;
    append_chunk(w, make_header(w, name, "0100644", static_cast<uint32_t>(n), '0'));
    append_chunk(w, content);
    if (n % TAR_BLOCK != 0)
        append_chunk(w, str_fill_byte(0, TAR_BLOCK - n % TAR_BLOCK));
    return true;
}

void tar_add_disk_file(tar_writer& w, const str& path)
{
    str content = read_file(path, true);
    if (!string_is_empty(content))
        tar_add_file(w, path, content);
}

void tar_add_tree(tar_writer& w, const str& directory)
{
    tar_add_directory(w, directory);
    std::vector<file_entry> entries;
    list_directory(entries, directory);
    for (const file_entry& e : entries) {
        // Following "." would enter the same directory again without end, and ".." would leave the
        // tree.
        if (equals_cstr(e.name, ".") || equals_cstr(e.name, ".."))
            continue;
        str path = directory;
        append_cstr(path, "/");
        append(path, e.name);
        if (e.is_directory)
            tar_add_tree(w, path);
        else
            tar_add_disk_file(w, path);
    }
}

void tar_finish(tar_writer& w, std::vector<str>& out)
{
    out.clear();
    // Quietly: the caller sees the empty archive.
    if (w.limit > 0 && static_cast<int64_t>(w.written) + 2 * TAR_BLOCK > w.limit)
        return;
    // The end blocks go into the writer's own chunks, so an archive is finished once; a second
    // call would add another pair.
    append_chunk(w, str_fill_byte(0, 2 * TAR_BLOCK));
    out = w.chunks;
}

str tar_octal(uint32_t value, int width)
{
    if (width <= 0)
        return str();
    str out = str_fill_char('0', width);
    char* p = str_writable_data(out);
    // Fills from the right and stops once value is used up, leaving the zeros in front: 500 at
    // width 7 gives 4, 6, 7 from the right, so "0000764".
    for (int i = width - 1; i >= 0 && value != 0; i--) {
        p[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    return out;
}

uint32_t tar_checksum(const str& header)
{
    uint32_t sum = 0;
    int n = string_length(header) < TAR_BLOCK ? string_length(header) : TAR_BLOCK;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(header));
    // The bytes are read as unsigned, so one above 127 adds its full value and does not lower the
    // sum.
    for (int i = 0; i < n; i++)
        sum += i >= 148 && i < 156 ? ' ' : p[i];
    return sum;
}

str tar_header_name(const str& data)
{
    int n = string_length(data) < TAR_NAME_MAX + 1 ? string_length(data) : TAR_NAME_MAX + 1;
    for (int i = 0; i < n; i++) {
        int c = string_char_at(data, i);
        if (c == 0)
            return str_left(data, i);
        if (c <= 32 || c >= 128)
            return str();
    }
    return str();
}

int32_t tar_parse_octal(const str& text)
{
    int64_t value = 0;
    // A blank shifts like a 0 at any place: " 12" gives 10, but "12 " gives 80. Testing the range
    // after each digit also keeps value far from the 64-bit limit.
    for (int i = 0; i < string_length(text); i++) {
        int c = string_char_at(text, i);
        if (c == ' ')
            value *= 8;
        else if (c >= '0' && c <= '7')
            value = value * 8 + (c - '0');
        else
            return -1;
        // Eleven digits reach 2^33; a length past 2^31 - 1 fits no str.
        if (value > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t>(value);
}

void tar_read_entries(const str& archive, std::map<str, str>& out)
{
    str data = archive;
    while (!string_is_empty(data)) {
        str name = tar_header_name(data);
        if (string_is_empty(name)) {
            // The name is empty both for a zero block and for a bad header, so the whole block
            // decides. The end blocks are skipped this way too, and the loop ends when data runs
            // out.
            if (string_length(data) >= TAR_BLOCK && all_zero(data, TAR_BLOCK)) {
                data = substr_from(data, TAR_BLOCK);
                continue;
            }
            log_not_tar();
            return;
        }
        // Takes 11 of the field's 12 bytes, because the closing NUL would make the parse fail.
        int32_t n = tar_parse_octal(substr(data, 124, 11));
        if (n < 0) {
            log_not_tar();
            return;
        }
        // The old form marks a file with a NUL type (GNU tar's v7 archives);
        // a header cut short has no type at all and does not count.
        int type = string_char_at(data, 156);
        bool plain = type == '0' || (type == 0 && string_length(data) >= TAR_BLOCK);
        if (!plain) {
            if (log_enabled(LOG_GENERAL, 0)) {
                str line;
                str_format1(line, "Configuration: Cannot read tar file %s", format_arg_string(name));
                log_line(LOG_GENERAL, 0, line);
            }
            return;
        }
        // A content cut short at the end of the archive is stored as far as it goes.
        out[name] = substr(data, TAR_BLOCK, n);
        // 64-bit, since a length near 2^31 plus header and padding would overflow an int. A length
        // of 513 uses 512 + 513 + 511 = 1536 bytes.
        int64_t used = TAR_BLOCK + static_cast<int64_t>(n);
        if (n % TAR_BLOCK != 0)
            used += TAR_BLOCK - n % TAR_BLOCK;
        if (used >= string_length(data))
            return;
        data = substr_from(data, static_cast<int>(used));
    }
}
