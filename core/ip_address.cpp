// IP addresses between their raw form (4 or 16 bytes, network order) and
// text, host-and-port splitting, and a few small helpers of the same module.
// Everything here is a pure function: no state, no lock.
#include "core/ip_address.h"

#include <fcntl.h>
#include <cstdio>
#include "core/constants.h"
#include "core/records.h"

static str unspecified_text() { return str_from_bytes("0.0.0.0", 7); }

static bool is_blank_byte(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static str trim_blanks(const str& text)
{
    const char* p = str_peek(text);
    int begin = 0;
    int end = string_length(text);
    while (begin < end && is_blank_byte(static_cast<uint8_t>(p[begin])))
        begin++;
    while (end > begin && is_blank_byte(static_cast<uint8_t>(p[end - 1])))
        end--;
    return substr(text, begin, end - begin);
}

// A character that is no hex digit counts as 0, which lets the IPv6 parser accept any text without
// an error path.
int hex_digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// --- parsing --------------------------------------------------------------------

static str parse_ipv4(const str& text)
{
    uint8_t bytes[4];
    // The mask keeps the low byte, so 256 becomes 0, 300 becomes 44 and -1 becomes 255. A field
    // that is missing or not a number gives 0.
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<uint8_t>(to_int(field(text, i, '.')) & 0xFF);
    return str_from_bytes(bytes, 4);
}

// Each group keeps its last four characters (a shorter one is padded with
// '0' on the left); "::" marks where the missing zero bytes go. A dotted
// IPv4 tail or a zone suffix is not recognised.
//
// A "::" at the very start or end has no group on its outer side, so that
// colon gives no bytes: otherwise "::2:3:4:5:6:7:8" and "1:2:3:4:5:6:7::",
// which format_ip_address prints for a single zero group at either end,
// would read back as 18 bytes.
static str parse_ipv6(const str& text)
{
    const char* p = str_peek(text);
    int length = string_length(text);
    bool leading_gap = length >= 2 && p[0] == ':' && p[1] == ':';
    bool trailing_gap = length >= 2 && p[length - 2] == ':' && p[length - 1] == ':';
    str out;
    // Characters shift in from the right over zeros, so db8 is read as 0db8.
    char window[4] = { '0', '0', '0', '0' };
    int gap_at = 2; // without "::" the zeros go after the first group
    int previous = 0;
    // Writes the window as two bytes, high digits first. It does not reset the window; the colon
    // branch does that before the next group starts.
    auto flush = [&]() {
        uint8_t pair[2];
        pair[0] = static_cast<uint8_t>(hex_digit_value(window[0]) << 4 | hex_digit_value(window[1]));
        pair[1] = static_cast<uint8_t>(hex_digit_value(window[2]) << 4 | hex_digit_value(window[3]));
        append_bytes(out, pair, 2);
    };
    for (int i = 0; i < length; i++) {
        char c = p[i];
        if (c != ':') {
            window[0] = window[1];
            window[1] = window[2];
            window[2] = window[3];
            window[3] = c;
        } else {
            // In fe80::1 the second colon flushes an untouched window, so the gap itself yields
            // one zero group: fe80, 0000, 0001. The fill below only adds what is still short of 16
            // bytes.
            if (i > 0 || !leading_gap)
                flush();
            window[0] = window[1] = window[2] = window[3] = '0';
            if (previous == ':')
                gap_at = string_length(out);
        }
        previous = c;
    }
    if (!trailing_gap)
        flush();
    int produced = string_length(out);
    // This also keeps 16 - produced below from going negative. Eight full groups return here
    // unchanged.
    if (produced >= 16)
        return out; // more than eight groups: not an address, prints as 0.0.0.0
    if (gap_at > produced)
        gap_at = produced;
    uint8_t zeros[16] = {};
    // For 2001:db8::1 there are 8 bytes and gap_at is 6, giving 6 bytes, 8 zeros and the last 2.
    str result = substr(out, 0, gap_at);
    append_bytes(result, zeros, 16 - produced);
    append(result, substr_from(out, gap_at));
    return result;
}

str parse_ip_address(const str& text)
{
    int length = string_length(text);
    // Brackets come off by a second call on the inside, so they work around IPv4 text as well.
    if (length > 2 && string_char_at(text, 0) == '[' && string_char_at(text, length - 1) == ']')
        return parse_ip_address(substr(text, 1, length - 2));
    const char* p = str_peek(text);
    for (int i = 0; i < length; i++) {
        if (p[i] == ':')
            return parse_ipv6(text);
        if (p[i] == '.')
            break;
    }
    return parse_ipv4(text);
}

bool is_dotted_quad(const str& text)
{
    for (int i = 0; i < 4; i++) {
        str f = field(text, i, '.');
        // Checked before converting, because to_int gives 0 for text that is no number, and a
        // missing or non-numeric part would pass as a valid 0.
        if (!is_number(f))
            return false;
        int32_t value = to_int(f);
        if (value < 0 || value > 255)
            return false;
    }
    return string_is_empty(field(text, 4, '.'));
}

// --- printing -------------------------------------------------------------------

// Longest run of zero groups becomes "::", the first of equal runs winning;
// a single zero group is replaced as well.
static int format_ipv6(const uint8_t* b, bool brackets, char* out)
{
    int groups[8];
    for (int i = 0; i < 8; i++)
        groups[i] = b[2 * i] << 8 | b[2 * i + 1];
    // With no zero group best_start stays -1 and best_length 0, so the printing loop never writes
    // a gap.
    int best_start = -1;
    int best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            j++;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    int n = 0;
    if (brackets)
        out[n++] = '[';
    for (int i = 0; i < 8; i++) {
        if (i == best_start) {
            out[n++] = ':';
            out[n++] = ':';
            // The loop's own increment takes the last step past the run. For fe80::1 the run is
            // groups 1 to 6, so i becomes 6 here and 7 next.
            i += best_length - 1;
            continue;
        }
        // The group right after the run needs no colon, as the gap already ends in one.
        if (i > 0 && i != best_start + best_length)
            out[n++] = ':';
        // Five bytes hold four hex digits and the terminator, which the next write overwrites; n
        // does not count it.
        n += snprintf(out + n, 5, "%x", groups[i]);
    }
    if (brackets)
        out[n++] = ']';
    return n;
}

str format_ip_address(const str& raw, bool brackets)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(str_peek(raw));
    // The longest text is 41 characters: eight groups of four digits, seven colons and two
    // brackets.
    char text[48];
    switch (string_length(raw)) {
    case 4: {
        int n = snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return str_from_bytes(text, n);
    }
    case 16:
        return str_from_bytes(text, format_ipv6(b, brackets, text));
    default:
        return unspecified_text();
    }
}

static void append_port(str& out, int32_t port)
{
    append_char(out, ':');
    append(out, str_from_int(port));
}

str format_ip_port(const socket_address& a)
{
    str out = format_ip_address(a.address, string_length(a.address) == 16);
    append_port(out, a.port);
    return out;
}

static const str& transport_text(int transport)
{
    // An unknown code gives empty text, so the caller's result then starts with the colon.
    switch (transport) {
    case 1: return str_udp;
    case 2: return str_tcp;
    case 3: return str_tls;
    default: return empty_str;
    }
}

str format_transport_address(int transport, const socket_address& a)
{
    str out = transport_text(transport);
    append_char(out, ':');
    append(out, format_ip_address(a.address, string_length(a.address) == 16));
    append_port(out, a.port);
    return out;
}

// --- classification -------------------------------------------------------------

bool is_private_ipv4(int a, int b, int c, int d)
{
    if (a == 10)
        return true;
    if (a == 192 && b == 168)
        return true;
    if (a == 172 && b >= 16 && b <= 31)
        return true;
    if (a == 169 && b == 254)
        return true;
    if (a == 0 && b == 0 && c == 0 && d == 0)
        return true;
    return a == 255 && b == 255 && c == 255 && d == 255;
}

bool address_is_private(const str& raw)
{
    return is_private_ipv4(string_char_at(raw, 0), string_char_at(raw, 1),
                           string_char_at(raw, 2), string_char_at(raw, 3));
}

// Link-local and the rest of 127/8 count as public: only the exact
// loopback address is the system talking to itself.
bool is_public_ipv4(int a, int b, int c, int d)
{
    if (a == 10)
        return false;
    if (a == 192 && b == 168)
        return false;
    if (a == 172 && b >= 16 && b <= 31)
        return false;
    if (a == 0 && b == 0 && c == 0 && d == 0)
        return false;
    if (a == 255 && b == 255 && c == 255 && d == 255)
        return false;
    return !(a == 127 && b == 0 && c == 0 && d == 1);
}

bool address_is_public(const str& raw)
{
    return is_public_ipv4(string_char_at(raw, 0), string_char_at(raw, 1),
                          string_char_at(raw, 2), string_char_at(raw, 3));
}

bool is_link_local_ipv4(int a, int b)
{
    return a == 169 && b == 254;
}

// --- host and port ----------------------------------------------------------------

str address_host_part(const str& text)
{
    const char* p = str_peek(text);
    int length = string_length(text);
    for (int i = 0; i < length; i++) {
        // A bracket met before any colon wins, so colons inside it do not end the host:
        // [2001:db8::1]:5061 gives 2001:db8::1.
        if (p[i] == '[') {
            for (int j = i + 1; j < length; j++) {
                if (p[j] == ']')
                    return trim_blanks(substr(text, i + 1, j - i - 1));
            }
            return text;
        }
        if (p[i] == ':')
            return trim_blanks(substr(text, 0, i));
    }
    return text;
}

str address_port_part(const str& text)
{
    const char* p = str_peek(text);
    int length = string_length(text);
    // Colons count only outside brackets; after an unclosed bracket no port is found.
    bool inside = false;
    for (int i = 0; i < length; i++) {
        if (p[i] == '[')
            inside = true;
        else if (p[i] == ']')
            inside = false;
        else if (p[i] == ':' && !inside)
            return trim_blanks(substr_from(text, i + 1));
    }
    return str();
}

// --- other helpers ------------------------------------------------------------------

bool list_permits(const str& word, const str& list)
{
    // An empty list means no restriction, whereas a list of blanks alone permits nothing.
    if (string_is_empty(list))
        return true;
    const char* p = str_peek(list);
    int length = string_length(list);
    for (int i = 0; i < length;) {
        if (p[i] == ' ') {
            i++;
            continue;
        }
        int j = i;
        // Each word found has at least one character, so an empty word never matches a non-empty
        // list.
        while (j < length && p[j] != ' ')
            j++;
        if (equals_bytes(word, p + i, j - i))
            return true;
        i = j;
    }
    return false;
}

int set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return flags;
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

str utf8_from_code_point(uint32_t code_point)
{
    // Cutting to 16 bits means three bytes are always enough, and 0x10041 comes out as plain 0x41.
    uint32_t c = code_point & 0xFFFF;
    uint8_t b[3];
    if (c < 0x80) {
        b[0] = static_cast<uint8_t>(c);
        return str_from_bytes(b, 1);
    }
    if (c < 0x800) {
        b[0] = static_cast<uint8_t>(0xC0 | c >> 6);
        b[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return str_from_bytes(b, 2);
    }
    b[0] = static_cast<uint8_t>(0xE0 | c >> 12);
    b[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return str_from_bytes(b, 3);
}

// The markers are found case-insensitively in a lower-cased copy; the
// content is taken from the text itself (lower-casing keeps every offset),
// so it keeps its case.
str xml_tag_content(const str& text, const str& tag)
{
    str lower = to_lower(text);
    str name = to_lower(tag);
    // Left without its closing bracket so that a tag with attributes is found too; the search for
    // that bracket then skips them.
    str open = str_from_bytes("<", 1);
    append(open, name);
    int at = find(lower, open);
    if (at < 0)
        return str();
    int from = at + string_length(open);
    int gt = find_char(substr_from(lower, from), '>');
    if (gt < 0)
        return str();
    int begin = from + gt + 1;
    str close = str_from_bytes("</", 2);
    append(close, name);
    append_char(close, '>');
    int end = find(substr_from(lower, begin), close);
    if (end < 0)
        return str();
    // end was found relative to begin, so it is already the length. For a TITLE element without
    // attributes that holds just A, begin is 7 and end is 1, which yields A.
    return substr(text, begin, end);
}
