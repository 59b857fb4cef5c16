// Text operations on str: comparison, search, views (substrings, fields,
// words, lines), header blocks, trimming, case mapping and byte-wise logic.
// Views join the source's ring and copy no bytes.
//
// A pointer from str_peek stays valid only while no string of the same ring
// leaves it (leaving may move the remaining sharers into a smaller block), so
// each function takes its pointers after the copies it makes and is done
// with them before any of those copies goes away.
#include "core/str.h"

#include <cstring>

namespace {

const uint8_t CR = '\r';
const uint8_t LF = '\n';

inline const uint8_t* bytes_of(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

// Membership table for a set of bytes given as a str.
struct byte_set {
    bool has[256];
    explicit byte_set(const str& set)
    {
        memset(has, 0, sizeof(has));
        const uint8_t* p = bytes_of(set);
        int n = string_length(set);
        for (int i = 0; i < n; i++)
            has[p[i]] = true;
    }
    explicit byte_set(uint8_t b)
    {
        memset(has, 0, sizeof(has));
        has[b] = true;
    }
};

// A view of s from relative offset from to relative offset to.
str make_view(const str& s, int from, int to)
{
    str v(s);
    v.start = s.start + from;
    v.end = s.start + to;
    return v;
}

inline uint8_t ascii_lower(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

inline uint8_t ascii_upper(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
}

// strncasecmp over n bytes: equal up to the first position where both hold
// 0x00 (strncasecmp stops there), ASCII case ignored.
bool nocase_equal(const uint8_t* x, const uint8_t* y, int n)
{
    for (int i = 0; i < n; i++) {
        if (ascii_lower(x[i]) != ascii_lower(y[i]))
            return false;
        if (x[i] == 0)
            return true;
    }
    return true;
}

bool nocase_equal_str(const uint8_t* p, int n, const str& s)
{
    return string_length(s) == n && nocase_equal(p, bytes_of(s), n);
}

// Relative offset of the start of line n (from 0) in p[from, len), or len
// when the text ends first. States: 0 in a line, 1 after CR, 2 after LF,
// 3 after CR LF, 4 after LF CR. A line end is counted when the byte after
// it is read, which tells CR LF from CR and, with fold, a CR LF followed by
// a blank or tab (a continued header line) from a real line end.
int scan_line_offset(const uint8_t* p, int from, int len, int n, bool fold)
{
    if (n <= 0)
        return from;
    int state = 0;
    int counted = 0;
    for (int i = from; i < len; i++) {
        uint8_t c = p[i];
        bool line_end = false;
        switch (state) {
        case 0:
            state = c == CR ? 1 : c == LF ? 2 : 0;
            break;
        case 1:
            if (c == LF)
                state = 3;
            else
                line_end = true;
            break;
        case 2:
            if (c == CR)
                state = 4;
            else
                line_end = true;
            break;
        case 3:
            if (fold && (c == ' ' || c == '\t'))
                state = 0;
            else
                line_end = true;
            break;
        default:
            line_end = true;
            break;
        }
        if (line_end) {
            if (++counted == n)
                return i;
            state = c == CR ? 1 : c == LF ? 2 : 0;
        }
    }
    return len;
}

// Moves pos back over CR and LF bytes, not below lowest.
int back_over_line_end(const uint8_t* p, int lowest, int pos)
{
    while (pos > lowest && (p[pos - 1] == CR || p[pos - 1] == LF))
        pos--;
    return pos;
}

// Field 0 of p[from, to) split at sep: leading separators skipped, ends at
// the next separator, CR or LF.
void first_field(const uint8_t* p, int from, int to, uint8_t sep, int& fa, int& fb)
{
    int i = from;
    while (i < to && p[i] == sep)
        i++;
    fa = i;
    while (i < to && p[i] != sep && p[i] != CR && p[i] != LF)
        i++;
    fb = i;
}

void trim_range(const uint8_t* p, const byte_set& set, int& a, int& b)
{
    while (a < b && set.has[p[a]])
        a++;
    while (b > a && set.has[p[b - 1]])
        b--;
}

// Relative range [la, lb) of the first header line whose trimmed name part
// matches; false when none does.
bool locate_header_line(const str& text, const str& name, const str& alternative,
                        uint8_t separator, const str& trim_set, int& la, int& lb)
{
    const uint8_t* p = bytes_of(text);
    int len = string_length(text);
    byte_set trims(trim_set);
    bool use_alternative = !string_is_empty(alternative);
    int w = 0;
    for (;;) {
        int e = scan_line_offset(p, w, len, 1, true);
        int le = back_over_line_end(p, w, e);
        int fa, fb;
        first_field(p, w, le, separator, fa, fb);
        int na = fa, nb = fb;
        if (!string_is_empty(trim_set))
            trim_range(p, trims, na, nb);
        if (nocase_equal_str(p + na, nb - na, name) ||
            (use_alternative && nocase_equal_str(p + na, nb - na, alternative))) {
            la = w;
            lb = le;
            return true;
        }
        if (e >= len)
            return false;
        w = e;
    }
}

// s with every CR and LF turned into a blank; shares s when it has none.
str blank_line_ends(const str& s)
{
    const uint8_t* p = bytes_of(s);
    int len = string_length(s);
    int i = 0;
    while (i < len && p[i] != CR && p[i] != LF)
        i++;
    if (i == len)
        return s;
    str out;
    char* q = writable(out, len);
    p = bytes_of(s);
    for (int k = 0; k < len; k++)
        q[k] = (p[k] == CR || p[k] == LF) ? ' ' : static_cast<char>(p[k]);
    return out;
}

str map_case(const str& text, bool upper)
{
    const uint8_t* p = bytes_of(text);
    int len = string_length(text);
    int i = 0;
    while (i < len && (upper ? ascii_upper(p[i]) : ascii_lower(p[i])) == p[i])
        i++;
    if (i == len)
        return text;
    str out;
    char* q = writable(out, len);
    p = bytes_of(text);
    for (int k = 0; k < len; k++)
        q[k] = static_cast<char>(upper ? ascii_upper(p[k]) : ascii_lower(p[k]));
    return out;
}

enum byte_op { OP_AND, OP_XOR, OP_OR };

str combine(const str& a, const str& b, byte_op op)
{
    int la = string_length(a), lb = string_length(b);
    int n = la > lb ? la : lb;
    int common = la < lb ? la : lb;
    str out;
    if (n == 0)
        return out;
    char* q = writable(out, n);
    memset(q, 0, static_cast<size_t>(n));
    const uint8_t* pa = bytes_of(a);
    const uint8_t* pb = bytes_of(b);
    for (int i = 0; i < common; i++) {
        uint8_t v = op == OP_AND ? (pa[i] & pb[i]) : op == OP_XOR ? (pa[i] ^ pb[i])
                                                                  : (pa[i] | pb[i]);
        q[i] = static_cast<char>(v);
    }
    return out;
}

} // namespace

// --- comparison and search -------------------------------------------------



bool equals_bytes(const str& a, const void* p, int length)
{
    if (length <= 0 || p == nullptr)
        return string_is_empty(a);
    return string_length(a) == length && memcmp(str_peek(a), p, length) == 0;
}

bool equals_cstr(const str& a, const char* text)
{
    if (text == nullptr)
        return string_is_empty(a);
    return equals_bytes(a, text, static_cast<int>(strlen(text)));
}

bool string_equals_cstr(const str& a, const char* text)
{
    return equals_cstr(a, text);
}


bool string_not_equals_cstr(const str& a, const char* text)
{
    return !string_equals_cstr(a, text);
}

bool equals_nocase(const str& a, const str& b)
{
    return nocase_equal_str(bytes_of(a), string_length(a), b);
}

bool equals_nocase_bytes(const str& a, const void* p, int length)
{
    if (length <= 0 || p == nullptr)
        return string_is_empty(a);
    return string_length(a) == length &&
           nocase_equal(bytes_of(a), static_cast<const uint8_t*>(p), length);
}

bool equals_nocase_cstr(const str& a, const char* text)
{
    if (text == nullptr)
        return string_is_empty(a);
    return equals_nocase_bytes(a, text, static_cast<int>(strlen(text)));
}





int find(const str& s, const str& needle)
{
    int len = string_length(s);
    int nl = string_length(needle);
    if (len == 0)
        return -1;
    if (nl == 0)
        return 0;
    if (nl > len)
        return -1;
    const uint8_t* p = bytes_of(s);
    const uint8_t* q = bytes_of(needle);
    int last = len - nl;
    for (int i = 0; i <= last;) {
        const void* hit = memchr(p + i, q[0], static_cast<size_t>(last - i + 1));
        if (hit == nullptr)
            return -1;
        i = static_cast<int>(static_cast<const uint8_t*>(hit) - p);
        if (memcmp(p + i, q, nl) == 0)
            return i;
        i++;
    }
    return -1;
}

int find_last(const str& s, const str& needle)
{
    int len = string_length(s);
    int nl = string_length(needle);
    if (len == 0)
        return -1;
    if (nl == 0)
        return 0;
    if (nl > len)
        return -1;
    const uint8_t* p = bytes_of(s);
    const uint8_t* q = bytes_of(needle);
    for (int i = len - nl; i >= 0; i--) {
        if (p[i] == q[0] && memcmp(p + i, q, nl) == 0)
            return i;
    }
    return -1;
}

int find_char(const str& s, uint8_t byte)
{
    int len = string_length(s);
    if (len == 0)
        return -1;
    const uint8_t* p = bytes_of(s);
    const void* hit = memchr(p, byte, static_cast<size_t>(len));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const uint8_t*>(hit) - p);
}

bool contains_char(const str& s, uint8_t byte)
{
    return find_char(s, byte) >= 0;
}

bool char_in_set(uint8_t byte, const str& set)
{
    return find_char(set, byte) >= 0;
}

// --- substrings, fields, words, lines -------------------------------------

str substr(const str& s, int position, int count)
{
    int64_t pos = position;
    int64_t n = count;
    if (pos < 0) {
        n += pos;
        pos = 0;
    }
    int len = string_length(s);
    if (pos > len || n <= 0)
        return empty_str;
    if (n > len - pos)
        n = len - pos;
    return make_view(s, static_cast<int>(pos), static_cast<int>(pos + n));
}

str substr_from(const str& s, int position)
{
    if (position < 0)
        position = 0;
    int len = string_length(s);
    if (position >= len)
        return empty_str;
    return make_view(s, position, len);
}

str str_left(const str& s, int n)
{
    return substr(s, 0, n);
}

str str_right(const str& s, int n)
{
    if (n < 0)
        return empty_str;
    int len = string_length(s);
    if (n >= len)
        return s;
    return make_view(s, len - n, len);
}

// Offset of the first byte of word n (runs of bytes of the set between and
// before words), or -1 when there is no such word.
static int word_start(const uint8_t* p, int len, int n, const byte_set& in)
{
    int i = 0;
    for (int word = 0;; word++) {
        while (i < len && in.has[p[i]])
            i++;
        if (i >= len)
            return -1;
        if (word == n)
            return i;
        while (i < len && !in.has[p[i]])
            i++;
    }
}

str word_by_set(const str& s, int n, const str& set)
{
    if (n < 0)
        return empty_str;
    byte_set in(set);
    const uint8_t* p = bytes_of(s);
    int len = string_length(s);
    int begin = word_start(p, len, n, in);
    if (begin < 0)
        return empty_str;
    int i = begin;
    while (i < len && !in.has[p[i]])
        i++;
    return make_view(s, begin, i);
}

str words_from_set(const str& s, int n, const str& set)
{
    if (n < 0)
        return empty_str;
    byte_set in(set);
    int len = string_length(s);
    int begin = word_start(bytes_of(s), len, n, in);
    return begin < 0 ? empty_str : make_view(s, begin, len);
}

// Offset of the first byte of field n (runs of the separator between
// fields, leading ones skipped), or -1 when there is no such field.
static int field_start(const uint8_t* p, int len, int n, uint8_t separator)
{
    int i = 0;
    for (int index = 0;; index++) {
        while (i < len && p[i] == separator)
            i++;
        if (i >= len)
            return -1;
        if (index == n)
            return i;
        while (i < len && p[i] != separator)
            i++;
    }
}

str field(const str& s, int n, uint8_t separator)
{
    if (n < 0)
        return empty_str;
    const uint8_t* p = bytes_of(s);
    int len = string_length(s);
    int begin = field_start(p, len, n, separator);
    if (begin < 0)
        return empty_str;
    int i = begin;
    while (i < len && p[i] != separator && p[i] != CR && p[i] != LF)
        i++;
    return make_view(s, begin, i);
}

str words_from(const str& s, int n, uint8_t separator)
{
    if (n < 0)
        return empty_str;
    int len = string_length(s);
    int begin = field_start(bytes_of(s), len, n, separator);
    return begin < 0 ? empty_str : make_view(s, begin, len);
}

int line_offset(const str& s, int n, bool fold)
{
    return s.start + scan_line_offset(bytes_of(s), 0, string_length(s), n, fold);
}

int line_end_offset(const str& s, int n, bool fold)
{
    const uint8_t* p = bytes_of(s);
    int len = string_length(s);
    // Never before the line's own start: after an empty line the bytes
    // behind the next start are all line ends and would lead back past it.
    int line_start = scan_line_offset(p, 0, len, n, fold);
    int next = n < 0 ? line_start
                     : (n == INT32_MAX ? len : scan_line_offset(p, 0, len, n + 1, fold));
    return s.start + back_over_line_end(p, line_start, next);
}

str line_at(const str& s, int n)
{
    if (n < 0)
        return empty_str;
    const uint8_t* p = bytes_of(s);
    int len = string_length(s);
    int a = scan_line_offset(p, 0, len, n, false);
    if (a >= len)
        return empty_str;
    int e = scan_line_offset(p, a, len, 1, false);
    return make_view(s, a, back_over_line_end(p, a, e));
}

str pop_line(str& text)
{
    int len = string_length(text);
    if (len == 0)
        return empty_str;
    const uint8_t* p = bytes_of(text);
    int next = scan_line_offset(p, 0, len, 1, false);
    str line = make_view(text, 0, back_over_line_end(p, 0, next));
    if (next < len)
        text.start += next;
    else
        str_clear(text);
    return line;
}

// --- header blocks ---------------------------------------------------------

str find_header_line(const str& text, const str& name, const str& alternative,
                     uint8_t separator, const str& trim_set)
{
    int la, lb;
    if (!locate_header_line(text, name, alternative, separator, trim_set, la, lb))
        return empty_str;
    return make_view(text, la, lb);
}

str find_header_line_simple(const str& text, const str& name, uint8_t separator,
                            const str& trim_set)
{
    return find_header_line(text, name, empty_str, separator, trim_set);
}

str header_block_value_ex(const str& text, const str& name, const str& alternative,
                          uint8_t separator, const str& trim_set)
{
    int la, lb;
    if (!locate_header_line(text, name, alternative, separator, trim_set, la, lb))
        return empty_str;
    const uint8_t* p = bytes_of(text);
    int fa, fb;
    first_field(p, la, lb, separator, fa, fb);
    int va = la + (fb - fa) + 1;
    int vb = lb;
    if (va >= vb)
        return empty_str;
    if (!string_is_empty(trim_set))
        trim_range(p, byte_set(trim_set), va, vb);
    if (va >= vb)
        return empty_str;
    return make_view(text, va, vb);
}

str header_block_value(const str& text, const str& name, uint8_t separator,
                       const str& trim_set)
{
    return header_block_value_ex(text, name, empty_str, separator, trim_set);
}

str set_header_block_value_ex(const str& text, const str& name, const str& alternative,
                              const str& value, uint8_t separator, const str& gap)
{
    // A CR or LF in the name or value would start a header line of its own.
    str clean_name = blank_line_ends(name);
    str clean_value = blank_line_ends(value);
    const uint8_t* p = bytes_of(text);
    int len = string_length(text);
    bool use_alternative = !string_is_empty(alternative);

    int w = 0;
    int keep = 0;  // bytes of text before the written line
    int rest = 0;  // first byte of text after it
    int fa = 0, fb = 0;
    bool replace = false;
    for (;;) {
        int e = scan_line_offset(p, w, len, 1, true);
        int le = back_over_line_end(p, w, e);
        // The empty line ends the header block even when the body's first
        // byte is a blank, which the line scan would take as a fold.
        if (le == w || p[w] == CR || p[w] == LF) {
            keep = rest = w;
            break;
        }
        first_field(p, w, le, separator, fa, fb);
        if (nocase_equal_str(p + fa, fb - fa, clean_name) ||
            (use_alternative && nocase_equal_str(p + fa, fb - fa, alternative))) {
            keep = w;
            rest = e;
            replace = true;
            break;
        }
        w = e;
    }
    // A last line without line end would run into the inserted one.
    bool close_line = !replace && keep > 0 && p[keep - 1] != CR && p[keep - 1] != LF;

    int name_len = replace ? fb - fa : string_length(clean_name);
    str out;
    reserve(out, keep + (close_line ? 2 : 0) + name_len + 1 + string_length(gap) +
                     string_length(clean_value) + 2 + (len - rest));
    append_bytes(out, p, keep);
    if (close_line)
        append_bytes(out, "\r\n", 2);
    if (replace)
        append_bytes(out, p + fa, fb - fa);
    else
        append(out, clean_name);
    append_char(out, separator);
    append(out, gap);
    append(out, clean_value);
    append_bytes(out, "\r\n", 2);
    p = bytes_of(text);
    append_bytes(out, p + rest, len - rest);
    return out;
}

str set_header_block_value(const str& text, const str& name, const str& value,
                           uint8_t separator, const str& gap)
{
    return set_header_block_value_ex(text, name, empty_str, value, separator, gap);
}

// --- trimming and transformation --------------------------------------------

namespace {

str trim_with(const str& text, const byte_set& set, bool left, bool right)
{
    const uint8_t* p = bytes_of(text);
    int a = 0, b = string_length(text);
    if (left)
        while (a < b && set.has[p[a]])
            a++;
    if (right)
        while (b > a && set.has[p[b - 1]])
            b--;
    if (a == b)
        return empty_str;
    if (a == 0 && b == string_length(text))
        return text;
    return make_view(text, a, b);
}

str trim_set_sides(const str& text, const str& set, bool left, bool right)
{
    if (string_is_empty(set) || string_is_empty(text))
        return text;
    return trim_with(text, byte_set(set), left, right);
}

str trim_char_sides(const str& text, uint8_t byte, bool left, bool right)
{
    if (string_is_empty(text))
        return text;
    return trim_with(text, byte_set(byte), left, right);
}

} // namespace

str trim(const str& text, const str& set)
{
    return trim_set_sides(text, set, true, true);
}

str trim_char(const str& text, uint8_t byte)
{
    return trim_char_sides(text, byte, true, true);
}

str trim_left_set(const str& text, const str& set)
{
    return trim_set_sides(text, set, true, false);
}

str trim_left_char(const str& text, uint8_t byte)
{
    return trim_char_sides(text, byte, true, false);
}

str trim_right_set(const str& text, const str& set)
{
    return trim_set_sides(text, set, false, true);
}

str trim_right_char(const str& text, uint8_t byte)
{
    return trim_char_sides(text, byte, false, true);
}

str normalize_path(const str& text)
{
    int len = string_length(text);
    str out;
    if (len == 0)
        return out;
    char* q = writable(out, len);
    const uint8_t* p = bytes_of(text);
    int n = 0;
    for (int i = 0; i < len; i++) {
        if (p[i] == 0)
            continue;
        q[n++] = p[i] == '\\' ? '/' : static_cast<char>(p[i]);
    }
    out.end = out.start + n;
    if (n == 0)
        str_clear(out);
    return out;
}

str to_lower(const str& text)
{
    return map_case(text, false);
}

str to_upper(const str& text)
{
    return map_case(text, true);
}

str replace_all(const str& text, const str& from, const str& to)
{
    if (string_is_empty(from))
        return text;
    int first = find(text, from);
    if (first < 0)
        return text;
    int len = string_length(text);
    int fl = string_length(from);
    const uint8_t* p = bytes_of(text);
    str out;
    reserve(out, len);
    int r = 0;
    int i = first;
    for (;;) {
        append_bytes(out, p + r, i);
        append(out, to);
        r += i + fl;
        if (r >= len)
            break;
        // The rest of text as a view would cost a ring insertion per hit;
        // searching the raw bytes gives the same index.
        const uint8_t* q = bytes_of(from);
        i = -1;
        for (int k = r; k + fl <= len; k++) {
            if (p[k] == q[0] && memcmp(p + k, q, fl) == 0) {
                i = k - r;
                break;
            }
        }
        if (i < 0)
            break;
    }
    append_bytes(out, p + r, len - r);
    return out;
}

// --- byte-wise logic -------------------------------------------------------

str and_strings(const str& a, const str& b)
{
    return combine(a, b, OP_AND);
}

str xor_strings(const str& a, const str& b)
{
    return combine(a, b, OP_XOR);
}

str or_strings(const str& a, const str& b)
{
    return combine(a, b, OP_OR);
}

str not_strings(const str& a)
{
    int len = string_length(a);
    str out;
    if (len == 0)
        return out;
    char* q = writable(out, len);
    const uint8_t* p = bytes_of(a);
    for (int i = 0; i < len; i++)
        q[i] = p[i] == 0 ? 1 : 0;
    return out;
}

void xor_in_place(str& s, uint32_t value, int n)
{
    if (n <= 0)
        return;
    int len = string_length(s);
    char* base;
    if (len < n) {
        char* added = writable(s, n - len);
        memset(added, 0, static_cast<size_t>(n - len));
        base = added - len;
    } else {
        // Detaches a shared block; the view precedes the returned end.
        base = writable(s, 0) - len;
    }
    uint8_t key = static_cast<uint8_t>(value & 0xff);
    for (int i = 0; i < n; i++)
        base[i] = static_cast<char>(static_cast<uint8_t>(base[i]) ^ key);
}
