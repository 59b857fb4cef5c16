// List texts, line layout, stream framing, random values and address lists.
#include "core/lists.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <sys/random.h>

#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "runtime/log.h"

// Names looked up per message. Built once and never destroyed, so they
// outlive every static destructor that might still frame a message.
static const str& constant_text(const char* text)
{
    return *new str(str_from_cstr(text));
}

static bool is_digit(int c) { return c >= '0' && c <= '9'; }

static bool is_all_digits(const str& s)
{
    const char* p = str_peek(s);
    int n = string_length(s);
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++)
        if (!is_digit(static_cast<uint8_t>(p[i])))
            return false;
    return true;
}

// Value of a run of digits; saturates instead of wrapping, so a huge number
// can never come out small.
static int64_t digits_value(const str& s)
{
    const char* p = str_peek(s);
    int n = string_length(s);
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
        if (v > (INT64_MAX - 9) / 10)
            return INT64_MAX;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// --- splitting and joining --------------------------------------------------

std::vector<str> split(const str& text, uint8_t separator)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    int count = 0;
    for (int i = 0; i < n; i++)
        if (static_cast<uint8_t>(p[i]) == separator)
            count++;
    std::vector<str> parts(static_cast<size_t>(count) + 1);
    if (n == 0)
        return parts;
    size_t k = 0;
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || static_cast<uint8_t>(p[i]) == separator) {
            parts[k++] = substr(text, start, i - start);
            start = i + 1;
        }
    }
    return parts;
}

std::vector<str> split_lines_vector(const str& text, const str& separator)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    const char* sp = str_peek(separator);
    int m = string_length(separator);
    std::vector<str> parts;
    if (m == 0) {
        parts.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            parts.push_back(substr(text, i, 1));
        return parts;
    }
    // Two scans that find the same occurrences: count, then cut.
    int count = 0;
    for (int i = 0; i + m <= n;) {
        if (memcmp(p + i, sp, static_cast<size_t>(m)) == 0) {
            count++;
            i += m;
        } else {
            i++;
        }
    }
    parts.resize(static_cast<size_t>(count) + 1);
    size_t k = 0;
    int start = 0;
    for (int i = 0; i + m <= n;) {
        if (memcmp(p + i, sp, static_cast<size_t>(m)) == 0) {
            parts[k++] = substr(text, start, i - start);
            i += m;
            start = i;
        } else {
            i++;
        }
    }
    parts[k] = substr_from(text, start);
    return parts;
}

// Calls add(part) for each non-empty part, in order.
template <class Add> static void for_each_item(const str& text, uint8_t separator, Add add)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    int start = -1;
    for (int i = 0; i < n; i++) {
        if (static_cast<uint8_t>(p[i]) == separator) {
            if (start >= 0) {
                if (add(start, i - start))
                    return;
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        add(start, n - start);
}

std::list<str> split_list(const str& text, uint8_t separator)
{
    std::list<str> items;
    for_each_item(text, separator, [&](int start, int count) {
        items.push_back(substr(text, start, count));
        return false;
    });
    return items;
}

std::set<str> split_set(const str& text, uint8_t separator)
{
    std::set<str> items;
    for_each_item(text, separator, [&](int start, int count) {
        items.insert(substr(text, start, count));
        return false;
    });
    return items;
}

bool list_contains(const str& text, const str& item, uint8_t separator)
{
    const char* p = str_peek(text);
    bool found = false;
    for_each_item(text, separator, [&](int start, int count) {
        found = equals_bytes(item, p + start, count);
        return found;
    });
    return found;
}

str join(const std::vector<str>& items, uint8_t separator)
{
    if (items.empty())
        return empty_str;
    if (items.size() == 1)
        return items[0];
    int64_t total = static_cast<int64_t>(items.size()) - 1;
    for (const str& s : items)
        total += string_length(s);
    str out;
    reserve(out, static_cast<int>(total));
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append_char(out, separator);
        append(out, items[i]);
    }
    return out;
}

str join_str(const std::vector<str>& items, const str& separator)
{
    if (items.empty())
        return empty_str;
    if (items.size() == 1)
        return items[0];
    int64_t total = (static_cast<int64_t>(items.size()) - 1) * string_length(separator);
    for (const str& s : items)
        total += string_length(s);
    str out;
    reserve(out, static_cast<int>(total));
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append(out, separator);
        append(out, items[i]);
    }
    return out;
}

template <class C> static str join_skipping_front(const C& items, uint8_t separator)
{
    str out;
    for (const str& s : items) {
        if (!string_is_empty(out))
            append_char(out, separator);
        append(out, s);
    }
    return out;
}

str join_set(const std::set<str>& items, uint8_t separator)
{
    return join_skipping_front(items, separator);
}

str join_set_space(const std::set<str>& items) { return join_set(items, ' '); }

str join_list(const std::list<str>& items, uint8_t separator)
{
    return join_skipping_front(items, separator);
}

str join_list_space(const std::list<str>& items) { return join_list(items, ' '); }

int format_arg_json_list(const std::vector<str>& items)
{
    return format_arg_json_raw(join(items, ','));
}

// --- line layout ------------------------------------------------------------

static void append_blanks(str& out, int count)
{
    for (int i = 0; i < count; i++)
        append_char(out, ' ');
}

str fold_lines(const str& text, int width)
{
    // Each pass takes at least width - 1 bytes off, so below 3 it could
    // not end.
    if (width < 3)
        width = 3;
    const char* p = str_peek(text);
    int n = string_length(text);
    str out;
    reserve(out, n + (n / (width - 2) + 1) * 3);
    // The remainder is `lead` blanks (0, or 1 after a break) followed by
    // text from offset o.
    int lead = 0;
    int o = 0;
    for (;;) {
        int rest = lead + (n - o);
        if (rest == 0)
            break;
        if (rest < width) {
            append_blanks(out, lead);
            append(out, substr_from(text, o));
            break;
        }
        // Positions 0 and 1 are never used: 0 is the continuation blank,
        // and a break there would give a line of nothing.
        int k = width - 1;
        while (k >= 2 && p[o + k - lead] != ' ')
            k--;
        // Inside a long word the cut comes at width bytes. The next line
        // gets one blank only, so unfolding (RFC 5545 3.1: drop CRLF and
        // one blank) gives the word back unbroken.
        int take = k >= 2 ? k : width;
        append_blanks(out, lead);
        append(out, substr(text, o, take - lead));
        append(out, crlf_str);
        o += take - lead;
        lead = 1;
    }
    return out;
}

static void log_line_break_failed(const str& rest)
{
    if (log_enabled(LOG_GENERAL, 9)) {
        str line;
        str_format1(line, "Warning: Line break for %s was not possible",
                    format_arg_string(rest));
        log_add_message_global(LOG_GENERAL, 9, 0, line, empty_str);
    }
}

str break_lines(const str& text, int width)
{
    str out;
    str rest = text;
    while (!string_is_empty(rest)) {
        str line = pop_line(rest);
        int n = string_length(line);
        int indent = 0;
        while (indent < n && string_char_at(line, indent) == ' ')
            indent++;
        int first = string_char_at(line, indent);
        int hanging = indent;
        if ((first == '-' || first == 'o') && indent + 1 < n &&
            string_char_at(line, indent + 1) == ' ')
            hanging = indent + 2;
        line = substr_from(line, indent);
        if (string_is_empty(line)) {
            append(out, crlf_str);
            continue;
        }
        // An indent at or past the width would leave no room at all: keep
        // at most width blanks, so the output stays proportional to the
        // input, and give every word its own line.
        bool first_line = true;
        while (!string_is_empty(line)) {
            int pad = first_line ? indent : hanging;
            first_line = false;
            if (pad > width)
                pad = width > 0 ? width : 0;
            int room = width - pad;
            if (room < 0)
                room = 0;
            int len = string_length(line);
            if (len > room) {
                while (room > 0 && string_char_at(line, room) != ' ')
                    room--;
                if (room == 0) {
                    log_line_break_failed(line);
                    while (room < len && string_char_at(line, room) != ' ')
                        room++;
                }
            } else {
                room = len;
            }
            append_blanks(out, pad);
            append(out, trim(substr(line, 0, room), blank_chars));
            append(out, crlf_str);
            line = trim(substr_from(line, room), blank_chars);
        }
    }
    return out;
}

// --- message framing --------------------------------------------------------

static bool is_filler(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int skip_leading_newlines(const str& text)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    int i = 0;
    while (i < n && is_filler(static_cast<uint8_t>(p[i])))
        i++;
    return i;
}

int find_header_end(const str& text)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    for (int i = skip_leading_newlines(text); i + 1 < n; i++) {
        char c = p[i];
        if (c != '\r' && c != '\n')
            continue;
        if (c == '\r' && i + 3 < n && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
        if (p[i + 1] == c)
            return i + 2; // CRCR or LFLF
    }
    return 0;
}

str message_header(const str& text)
{
    int h = find_header_end(text);
    if (h == 0)
        return empty_str;
    int skip = skip_leading_newlines(text);
    return substr(text, skip, h - skip);
}

str message_body(const str& text)
{
    int h = find_header_end(text);
    if (h == 0)
        return empty_str;
    return substr_from(text, h);
}

// Body length from the header block: 0 without the header, -1 when the value
// is not 1*DIGIT (RFC 3261 20.14, RFC 9110 8.6). A sign, a fraction or junk
// means the peer and we would cut the stream at different places, so the
// stream cannot be framed any further. Saturates at INT64_MAX.
static int64_t content_length(const str& header_block, const str& alternative)
{
    static const str& name = constant_text("Content-Length");
    str value = header_block_value_ex(header_block, name, alternative, ':', blank_chars);
    if (string_is_empty(value)) {
        str line = find_header_line(header_block, name, alternative, ':', blank_chars);
        return string_is_empty(line) ? 0 : -1;
    }
    if (!is_all_digits(value))
        return -1;
    return digits_value(value);
}

frame_result sip_stream_frame(const str& buffer, str& message)
{
    static const str& compact = constant_text("l"); // RFC 3261 7.3.3
    str r = substr_from(buffer, skip_leading_newlines(buffer));
    str_clear(message); // after taking r, so message may be the buffer itself
    int len = string_length(r);
    int h = find_header_end(r);
    if (h == 0)
        // A header block still open at the cap can only end behind it.
        return len >= SIP_MESSAGE_MAX_BYTES ? FRAME_BAD : FRAME_MORE;
    int64_t body = content_length(substr(r, 0, h), compact);
    if (body < 0 || body > SIP_MESSAGE_MAX_BYTES - h)
        return FRAME_BAD;
    if (len < h + body)
        return FRAME_MORE;
    message = substr(r, 0, h + static_cast<int>(body));
    return FRAME_DONE;
}

str sip_stream_next_message(const str& buffer)
{
    str message;
    sip_stream_frame(buffer, message);
    return message;
}

frame_result http_stream_frame(const str& buffer, str& request, str& expect, int header_max,
                               int64_t body_max)
{
    static const str& expect_name = constant_text("Expect");
    static const str& transfer_encoding = constant_text("Transfer-Encoding");
    str r = substr_from(buffer, skip_leading_newlines(buffer));
    str_clear(request);
    int len = string_length(r);
    if (len == 0)
        return FRAME_MORE;
    int h = find_header_end(r);
    if (h == 0) {
        if (len < header_max)
            return FRAME_MORE;
        str_clear(expect);
        return FRAME_BAD;
    }
    str block = substr(r, 0, h);
    // HTTP has no compact header names: reading "l" as a length would let a
    // proxy in front and this server cut the stream in different places.
    // Chunked bodies are not read here; taking their chunks as the next
    // request would be the same desync, so such a request is refused
    // (RFC 9112 6.1).
    int64_t body = content_length(block, empty_str);
    if (h > header_max || body < 0 || body > body_max || body > INT_MAX - h ||
        !string_is_empty(find_header_line(block, transfer_encoding, empty_str, ':', blank_chars))) {
        str_clear(expect);
        return FRAME_BAD;
    }
    expect = header_block_value(block, expect_name, ':', blank_chars);
    if (len < h + body)
        return FRAME_MORE;
    request = substr(r, 0, h + static_cast<int>(body));
    return FRAME_DONE;
}

str http_stream_next_request(const str& buffer, str& expect, int header_max, int64_t body_max)
{
    str request;
    http_stream_frame(buffer, request, expect, header_max, body_max);
    return request;
}

// --- random values ----------------------------------------------------------

// Each thread reads the kernel source in blocks; the block is the only
// state. A forked child forgets the block it inherited, or parent and child
// would hand out the same tags and nonces.
namespace {
struct random_block {
    uint8_t bytes[256];
    int used = sizeof bytes;
};
}

static thread_local random_block thread_random;

[[noreturn]] static void random_source_failed(int error)
{
    fprintf(stderr, "Fatal: the secure random source does not work (getrandom: %s), stopping\n",
            strerror(error));
    abort();
}

static void random_fill(uint8_t* p, size_t n)
{
    size_t got = 0;
    int failures = 0;
    while (got < n) {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            failures = 0;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // Without GRND_NONBLOCK the call only blocks; what is left (ENOSYS,
        // EFAULT, ...) does not heal by waiting.
        int error = r < 0 ? errno : EIO;
        if (++failures >= 3)
            random_source_failed(error);
    }
}

static void random_forget_after_fork()
{
    memset(thread_random.bytes, 0, sizeof thread_random.bytes);
    thread_random.used = sizeof thread_random.bytes;
}

static void random_watch_forks()
{
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, random_forget_after_fork);
        return true;
    }();
    (void)registered;
}

void seed_random()
{
    random_watch_forks();
    uint8_t probe[16];
    random_fill(probe, sizeof probe);
    memset(probe, 0, sizeof probe);
}

int32_t random_number()
{
    random_block& b = thread_random;
    if (b.used + 4 > static_cast<int>(sizeof b.bytes)) {
        random_watch_forks();
        random_fill(b.bytes, sizeof b.bytes);
        b.used = 0;
    }
    uint32_t v;
    memcpy(&v, b.bytes + b.used, 4);
    memset(b.bytes + b.used, 0, 4); // used values do not linger in memory
    b.used += 4;
    return static_cast<int32_t>(v & 0x7FFFFFFFu);
}

uint32_t random_between(uint32_t low, uint32_t high)
{
    if (high <= low)
        return low;
    uint32_t r1 = static_cast<uint32_t>(random_number());
    uint32_t r2 = static_cast<uint32_t>(random_number());
    uint32_t r3 = static_cast<uint32_t>(random_number());
    uint32_t v = ((r1 & 3u) << 30) | ((r2 & 0x7FFFu) << 15) | (r3 & 0x7FFFu);
    return low + v % (high - low);
}

str random_alnum(int n)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n <= 0)
        return empty_str;
    str out = construct(nullptr, n);
    char* p = str_writable_data(out);
    for (int i = 0; i < n; i++)
        p[i] = alphabet[(static_cast<uint32_t>(random_number()) & 0xFFFFu) % 36];
    return out;
}

str random_bytes(int n)
{
    if (n <= 0)
        return empty_str;
    str out = construct(nullptr, n);
    char* p = str_writable_data(out);
    for (int i = 0; i < n; i++)
        p[i] = static_cast<char>(random_number() & 0xFF);
    return out;
}

// --- addresses and small conversions ----------------------------------------

static bool is_hex_digit(int c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_host_name(const str& text)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    if (n >= 3 && p[0] == '[' && p[n - 1] == ']')
        return false;
    int colons = 0;
    bool hex = n > 0;
    for (int i = 0; i < n && hex; i++) {
        if (p[i] == ':')
            colons++;
        else if (!is_hex_digit(static_cast<uint8_t>(p[i])))
            hex = false;
    }
    if (hex && colons >= 2)
        return false;
    for (int k = 0; k < 4; k++) {
        str f = field(text, k, '.');
        if (!is_number(f))
            return true;
        int v = to_int(f);
        if (v < 0 || v > 255)
            return true;
    }
    return !string_is_empty(field(text, 4, '.'));
}

static bool is_loopback_v4(const str& address)
{
    return string_length(address) == 4 && string_char_at(address, 0) == 127 &&
           string_char_at(address, 1) == 0 && string_char_at(address, 2) == 0 &&
           string_char_at(address, 3) == 1;
}

// The first prefix bits of a and b are equal.
static bool prefix_equal(const str& a, const str& b, int64_t bits)
{
    int n = string_length(a);
    for (int i = 0; i < n; i++, bits -= 8) {
        int mask = bits >= 8 ? 0xFF : bits > 0 ? (0xFF << (8 - bits)) & 0xFF : 0;
        if ((string_char_at(a, i) & mask) != (string_char_at(b, i) & mask))
            return false;
    }
    return true;
}

bool address_in_list(const str& address, const str& list)
{
    static const str& localhost = constant_text("localhost");
    int length = string_length(address);
    for (const str& raw_item : split_list(list, ' ')) {
        str item = to_lower(raw_item);
        str prefix = field(item, 1, '/');
        // A typo in the prefix ("10.0.0.0/8x", "/B") must not read as /0 and
        // let every address in.
        if (!string_is_empty(prefix) && !is_all_digits(prefix))
            continue;
        str parsed = parse_ip_address(field(item, 0, '/'));
        if (string_length(parsed) == length && !string_is_empty(prefix)) {
            int64_t bits = digits_value(prefix);
            if (bits <= 8 * static_cast<int64_t>(length)) {
                if (prefix_equal(address, parsed, bits))
                    return true;
                continue;
            }
        }
        if (equals(item, localhost) && is_loopback_v4(address))
            return true;
        if (length > 0 && equals(parsed, address))
            return true;
    }
    return false;
}

bool is_dotted_decimal(const str& text)
{
    for (int k = 0; k < 4; k++)
        if (!is_all_digits(field(text, k, '.')))
            return false;
    return true;
}

str dotted_quad_text(int a, int b, int c, int d)
{
    str out = str_from_int(a);
    const int rest[] = { b, c, d };
    for (int v : rest) {
        append_char(out, '.');
        append(out, str_from_int(v));
    }
    return out;
}

str increment_decimal(const str& text)
{
    std::string digits(str_peek(text), static_cast<size_t>(string_length(text)));
    int i = static_cast<int>(digits.size()) - 1;
    for (; i >= 0; i--) {
        char& c = digits[static_cast<size_t>(i)];
        if (!is_digit(static_cast<uint8_t>(c)))
            return text;
        if (c != '9') {
            c++;
            break;
        }
        c = '0';
    }
    if (i < 0)
        digits.insert(digits.begin(), '1');
    return str_from_bytes(digits.data(), static_cast<int64_t>(digits.size()));
}

int seconds_from_ms_text(const str& text)
{
    return static_cast<int>((static_cast<int64_t>(to_int(text)) + 500) / 1000);
}

str unix_time_hex()
{
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    const char bytes[4] = { static_cast<char>(now >> 24), static_cast<char>(now >> 16),
                            static_cast<char>(now >> 8), static_cast<char>(now) };
    return hex_encode(str_from_bytes(bytes, 4), false);
}

str strip_trailing_slash(const str& path)
{
    int n = string_length(path);
    int last = string_char_at(path, n - 1);
    if (n > 0 && (last == '/' || last == '\\'))
        return substr(path, 0, n - 1);
    return path;
}
