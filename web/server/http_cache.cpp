// Caching rules, validators and byte ranges of the web server's files.
#include "web/server/http_cache.h"

#include <cstring>

#include "core/format.h"
#include "core/lists.h"
#include "core/timezone.h"

namespace {

// Plain ASCII comparisons, independent of the locale. Unlike isalnum they are also defined for
// negative values, which a byte above 127 may become as a char.
bool is_alnum(int ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

bool is_digit(int ch)
{
    return ch >= '0' && ch <= '9';
}

str header(const str& headers, const char* name)
{
    // The block may start with the request line. Callers take an empty result as "no such header",
    // so a header with an empty value counts as missing.
    return header_block_value(headers, str_from_cstr(name), ':', blank_chars);
}

// The entity tag without W/ and quotes, and without a coding suffix that
// etag_for_coding added.
str opaque_tag(const str& tag)
{
    // The order matters: W/ stands outside the quotes and the coding suffix inside them.
    // W/"0011-gzip" loses W/, then the quotes, then "-gzip", and leaves 0011.
    str t = trim(tag, blank_chars);
    if (string_length(t) >= 2 && equals_bytes(str_left(t, 2), "W/", 2))
        t = substr_from(t, 2);
    int n = string_length(t);
    // The length check keeps a single quote character from serving as both the opening and the
    // closing one.
    if (n >= 2 && string_char_at(t, 0) == '"' && string_char_at(t, n - 1) == '"')
        t = substr(t, 1, n - 2);
    // A coding that etag_for_coding is given must be listed here, or a client holding that
    // compressed copy would no longer get a match.
    for (const char* coding : { "-gzip", "-deflate" }) {
        int k = static_cast<int>(strlen(coding));
        n = string_length(t);
        // With n > k a tag that is nothing but "-gzip" stays as it is instead of becoming empty.
        if (n > k && equals_bytes(substr_from(t, n - k), coding, k))
            return str_left(t, n - k);
    }
    return t;
}

int month_of(const str& word)
{
    // The position gives the number: "nov" is at index 10, so it is month 11. 0 means that the
    // word is no month.
    static const char* const months[] = { "jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec" };
    str w = to_lower(word);
    for (int m = 0; m < 12; m++)
        if (equals_cstr(w, months[m]))
            return m + 1;
    return 0;
}

// A number of 1 to max_digits digits at p[at..n), which moves past it.
int read_number(const char* p, int n, int& at, int max_digits)
{
    int start = at;
    int value = 0;
    while (at < n && is_digit(p[at]) && at - start < max_digits)
        value = value * 10 + (p[at++] - '0');
    // A digit left over after max_digits is an error, not the start of another number: "20266"
    // with a limit of 4 stops after 2026, sees the 6 and gives -1. The small limits the callers
    // pass also keep value from overflowing.
    return at == start || (at < n && is_digit(p[at])) ? -1 : value;
}

} // namespace

bool cache_name_has_hash(const str& name)
{
    // Both searches keep the last hit. Without a slash the -1 makes slash + 1 the start of the
    // name.
    int slash = -1;
    for (int i = 0; i < string_length(name); i++)
        if (string_char_at(name, i) == '/')
            slash = i;
    str base = substr_from(name, slash + 1);
    int dot = -1;
    for (int i = 0; i < string_length(base); i++)
        if (string_char_at(base, i) == '.')
            dot = i;
    // Covers a name without a dot and one whose only dot comes first, such as ".profile": neither
    // has a part before an extension.
    if (dot <= 0)
        return false;
    // The part between the separator before the extension and the
    // extension's dot.
    int end = dot;
    int start = end;
    // In "chunk-7XK2QF9A.js" the dot is at 14 and the walk back stops at 6, after the dash, which
    // gives a length of 8.
    while (start > 0 && is_alnum(string_char_at(base, start - 1)))
        start--;
    // start == 0 must be tested first, since start - 1 would otherwise be -1. It means that the
    // whole name is letters and digits, as in "abcdefgh.js".
    if (start == 0 || (string_char_at(base, start - 1) != '.' && string_char_at(base, start - 1) != '-'))
        return false;
    int length = end - start;
    if (length < 8 || length > 64)
        return false;
    // The digit keeps ordinary words of eight letters out. A plain number passes, so
    // "report-12345678.pdf" counts as hashed and must not change under that name.
    for (int i = start; i < end; i++)
        if (is_digit(string_char_at(base, i)))
            return true;
    return false;
}

cache_rule cache_rule_for(const str& name, bool rendered_for_session)
{
    // Checked before the name, because a hashed name would otherwise mark one user's page as
    // public for a year.
    if (rendered_for_session)
        return CACHE_NO_STORE;
    return cache_name_has_hash(name) ? CACHE_IMMUTABLE : CACHE_REVALIDATE;
}

const char* cache_control_line(cache_rule rule)
{
    switch (rule) {
    // The seconds are those of CACHE_IMMUTABLE_SECONDS, 365 * 86400, written out again: change
    // both together.
    case CACHE_IMMUTABLE: return "Cache-Control: public, max-age=31536000, immutable\r\n";
    case CACHE_NO_STORE: return "Cache-Control: no-store\r\n";
    // Leaves the switch for the line below it, which a value outside the enum reaches as well, so
    // the fallback is to revalidate.
    case CACHE_REVALIDATE: break;
    }
    return "Cache-Control: no-cache\r\n";
}

str content_etag(const str& content)
{
    // Four lanes of multiply-xorshift over 8-byte words: a byte at a time
    // would cost milliseconds per megabyte of every answer.
    const uint8_t* p = str_data(content);
    // 64 bits, so that i + 32 cannot overflow for a content close to the int limit.
    int64_t n = string_length(content);
    // The lanes start from different values, so equal words in two lanes do not leave equal
    // results. Changing a constant here changes the tags of all content, and clients then fetch
    // their copies once more.
    uint64_t lane[4] = { 0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                         0x082efa98ec4e6c89ull };
    const uint64_t k = 0x9e3779b97f4a7c15ull;
    int64_t i = 0;
    // Whole blocks of 32 bytes, one word for each lane. 100 bytes make three rounds, and the last
    // 4 bytes are left to the byte loop below, which goes on from the same i.
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; l++) {
            uint64_t w;
            // memcpy because the bytes need not be aligned for a uint64_t. The word is read in the
            // machine's byte order, so machines of different byte order give different tags.
            memcpy(&w, p + i + 8 * l, 8);
            lane[l] = (lane[l] ^ w) * k;
            lane[l] ^= lane[l] >> 29;
        }
    // The length goes in first, so contents that differ only in how many equal bytes they hold
    // start from different values.
    uint64_t h = static_cast<uint64_t>(n) * k;
    for (int l = 0; l < 4; l++)
        h = (h ^ lane[l]) * k;
    for (; i < n; i++)
        h = (h ^ p[i]) * 0x100000001b3ull;
    // Multiplication carries changes upwards only; these shifts bring the high bits back down into
    // the low digits.
    h ^= h >> 32;
    h *= k;
    h ^= h >> 29;
    static const char hex[] = "0123456789abcdef";
    // Two quotes, 16 digits and the closing zero.
    char text[19];
    text[0] = '"';
    // From the highest four bits down, with leading zeros kept, so the tag has 18 characters even
    // for empty content.
    for (int d = 0; d < 16; d++)
        text[1 + d] = hex[(h >> (60 - 4 * d)) & 15];
    text[17] = '"';
    text[18] = 0;
    return str_from_cstr(text);
}

str builtin_etag(const str& version_tag, const str& content)
{
    // With a version tag the content is not read at all. Different files then share one tag, which
    // is harmless because a client compares tags of the same URL.
    if (string_is_empty(version_tag))
        return content_etag(content);
    str out = str_from_cstr("\"");
    append(out, version_tag);
    append_cstr(out, "\"");
    return out;
}

str etag_for_coding(const str& etag, const str& coding)
{
    int n = string_length(etag);
    // A tag shorter than its two quotes has no closing quote to move, and an empty one would make
    // n - 1 negative.
    if (string_is_empty(coding) || n < 2)
        return etag;
    str out = str_left(etag, n - 1);
    append_cstr(out, "-");
    append(out, coding);
    append_cstr(out, "\"");
    return out;
}

int64_t parse_http_date(const str& text)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    // -1, or 0 for the month, means "not seen yet". The loop uses this to tell the day from the
    // year and to refuse a second time or month.
    int day = -1, month = 0, year = -1, hour = -1, minute = -1, second = -1;
    int at = 0;
    // Words split at blanks, commas and dashes; the month is a name, the
    // time holds colons, and the day comes before the year in every form.
    while (at < n) {
        int ch = p[at];
        if (ch == ' ' || ch == ',' || ch == '-' || ch == '\t') {
            at++;
            continue;
        }
        if (is_digit(ch)) {
            int start = at;
            // Up to four digits are read before it is known what they are; the colon and the digit
            // count decide below. A bare count of seconds such as "1798587780" fails here.
            int value = read_number(p, n, at, 4);
            if (value < 0)
                return -1;
            if (at < n && p[at] == ':') {
                if (hour >= 0 || at - start > 2)
                    return -1;
                hour = value;
                at++;
                minute = read_number(p, n, at, 2);
                if (minute < 0 || at >= n || p[at] != ':')
                    return -1;
                at++;
                second = read_number(p, n, at, 2);
                if (second < 0)
                    return -1;
            } else if (day < 0 && at - start <= 2) {
                // The first number of one or two digits without a colon is the day. In "Sun Nov  6
                // 08:49:37 1994" that is 6, and 1994 becomes the year later.
                day = value;
            } else if (year < 0 && day >= 0) {
                // RFC 9110 5.6.7: a two-digit year of 50 or more is of the
                // last century.
                year = at - start == 2 ? (value >= 50 ? 1900 + value : 2000 + value)
                     : at - start == 4 ? value : -1;
                // Years of one or three digits end here. "94" became 1994 and "49" would become
                // 2049.
                if (year < 0)
                    return -1;
            } else {
                // A number with no place left: a year before the day, or one more number after
                // both are known, such as the 0500 of a "-0500" offset.
                return -1;
            }
            continue;
        }
        int start = at;
        while (at < n && p[at] != ' ' && p[at] != ',' && p[at] != '-' && p[at] != '\t')
            at++;
        str word = substr(text, start, at - start);
        int m = month_of(word);
        if (m != 0) {
            if (month != 0)
                return -1;
            month = m;
        } else if (!equals_nocase_cstr(word, "GMT") && !equals_nocase_cstr(word, "UTC")) {
            // A weekday name: checked only for being letters.
            for (int i = 0; i < string_length(word); i++) {
                int c = string_char_at(word, i);
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                    return -1;
            }
        }
    }
    // hour < 0 also covers a missing time, since minute and second are set along with the hour. 60
    // is let through for a leap second. Years before 1970 are refused, which keeps -1 free to mean
    // failure.
    if (day < 1 || day > 31 || month == 0 || year < 1970 || hour < 0 || hour > 23 || minute > 59 ||
        second > 60)
        return -1;
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

bool etag_list_matches(const str& if_none_match, const str& etag)
{
    str wanted = opaque_tag(etag);
    for (const str& entry : split(if_none_match, ',')) {
        str t = trim(entry, blank_chars);
        if (equals_cstr(t, "*"))
            return true;
        // Empty entries, as left by a doubled comma, are skipped so that they cannot match an
        // empty tag.
        if (!string_is_empty(t) && equals(opaque_tag(t), wanted))
            return true;
    }
    return false;
}

bool request_is_not_modified(const str& headers, const str& etag, int64_t last_modified)
{
    str none_match = header(headers, "If-None-Match");
    // Returns without looking at the date. Without an etag of our own even "*" does not lead to a
    // 304.
    if (!string_is_empty(none_match))
        return !string_is_empty(etag) && etag_list_matches(none_match, etag);
    str since_text = header(headers, "If-Modified-Since");
    if (string_is_empty(since_text) || last_modified < 0)
        return false;
    int64_t since = parse_http_date(since_text);
    // An unreadable date gives -1 and therefore the full answer. A change in the very second the
    // client names counts as not modified.
    return since >= 0 && last_modified <= since;
}

range_result request_byte_range_of(const str& headers, int64_t total, const str& etag,
                                   const str& last_modified_text, int64_t& first, int64_t& last)
{
    str value = trim(header(headers, "Range"), blank_chars);
    if (string_length(value) < 6 || !equals_nocase_bytes(str_left(value, 6), "bytes=", 6))
        return RANGE_WHOLE;
    str if_range = trim(header(headers, "If-Range"), blank_chars);
    if (!string_is_empty(if_range)) {
        // A strong comparison (RFC 9110 13.1.5): a weak tag never matches.
        bool is_tag = string_char_at(if_range, 0) == '"';
        // Dates are compared as text, not parsed: the same moment written in another form gives
        // the whole file.
        if (is_tag ? !equals(if_range, etag) : !equals(if_range, last_modified_text))
            return RANGE_WHOLE;
    }
    str spec = trim(substr_from(value, 6), blank_chars);
    if (contains_char(spec, ','))
        return RANGE_WHOLE;
    int dash = find_char(spec, '-');
    if (dash < 0)
        return RANGE_WHOLE;
    str a = trim(str_left(spec, dash), blank_chars);
    str b = trim(substr_from(spec, dash + 1), blank_chars);
    // 18 digits fit an int64_t with room to spare, so to_long cannot overflow below; longer
    // numbers are treated as a syntax error.
    if ((!string_is_empty(a) && !is_decimal_number(a)) || (!string_is_empty(b) && !is_decimal_number(b)) ||
        string_length(a) > 18 || string_length(b) > 18)
        return RANGE_WHOLE;
    if (string_is_empty(a)) {
        // The last b bytes.
        int64_t suffix = to_long(b);
        if (string_is_empty(b))
            return RANGE_WHOLE;
        if (suffix == 0 || total == 0)
            return RANGE_UNSATISFIABLE;
        // Of 100 bytes, a suffix of 10 gives 90 to 99, and a suffix of 500 gives the whole file as
        // a part, 0 to 99.
        first = suffix >= total ? 0 : total - suffix;
        last = total - 1;
        return RANGE_PART;
    }
    int64_t from = to_long(a);
    // RFC 9110 14.1.1: a last position before the first is no valid range.
    if (!string_is_empty(b) && to_long(b) < from)
        return RANGE_WHOLE;
    // Also catches an empty file, for which even "0-" has no first byte.
    if (from >= total)
        return RANGE_UNSATISFIABLE;
    int64_t to = string_is_empty(b) ? total - 1 : to_long(b);
    first = from;
    // last is inclusive, so the part holds last - first + 1 bytes: "50-5000" of 100 gives 50 to
    // 99, which is 50 bytes.
    last = to >= total ? total - 1 : to;
    return RANGE_PART;
}
