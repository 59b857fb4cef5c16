// Dial-pattern matching. The pattern becomes a list of elements, each one
// byte out of a set or a run of bytes out of a set ('%', '*'), and the number
// is run through them as a set of live positions, one byte at a time. That
// answers exactly what trying every split of '%' and '*' answers, without
// recursion and in at most (number length x pattern length) steps.
#include "core/dial_pattern.h"

#include <vector>

namespace {

enum dial_element_kind : uint8_t {
    DIAL_ONE, // exactly one byte of the set
    DIAL_RUN, // zero or more bytes of the set
};

struct dial_element {
    dial_element_kind kind = DIAL_ONE;
    uint64_t bytes[4] = {0, 0, 0, 0};
};

void set_bit(uint64_t* bits, uint8_t b)
{
    bits[b >> 6] |= uint64_t(1) << (b & 63);
}

bool has_bit(const uint64_t* bits, uint8_t b)
{
    return (bits[b >> 6] >> (b & 63)) & 1;
}

void set_dial_characters(uint64_t* bits)
{
    for (int c = '0'; c <= '9'; c++)
        set_bit(bits, static_cast<uint8_t>(c));
    set_bit(bits, '#');
    set_bit(bits, '*');
    set_bit(bits, '+');
    set_bit(bits, '-');
}

// The bytes a list p[begin, end) accepts. Entries are tried in order and the
// first that holds the byte decides; a range "lo-hi" whose lo is not below
// hi (a missing hi counts as 0) refuses every byte not accepted before it.
void dial_list_set(const uint8_t* p, int begin, int end, uint64_t* out)
{
    int i = begin;
    while (i < end) {
        if (i + 1 < end && p[i + 1] == '-') {
            uint8_t lo = p[i];
            uint8_t hi = i + 2 < end ? p[i + 2] : 0;
            if (lo >= hi)
                return;
            for (int c = lo; c <= hi; c++)
                set_bit(out, static_cast<uint8_t>(c));
            i += 3;
        } else {
            set_bit(out, p[i]);
            i++;
        }
    }
}

// False when the pattern can never match (an unclosed '[' or a '[]').
bool dial_compile(const str& pattern, std::vector<dial_element>& out)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(pattern));
    int length = string_length(pattern);
    int i = 0;
    while (i < length) {
        dial_element e;
        uint8_t b = p[i];
        switch (b) {
        case '$':
            set_dial_characters(e.bytes);
            i++;
            break;
        case '%':
            e.kind = DIAL_RUN;
            set_dial_characters(e.bytes);
            i++;
            break;
        case '*':
            e.kind = DIAL_RUN;
            e.bytes[0] = e.bytes[1] = e.bytes[2] = e.bytes[3] = ~uint64_t(0);
            i++;
            break;
        case '?':
            e.bytes[0] = e.bytes[1] = e.bytes[2] = e.bytes[3] = ~uint64_t(0);
            i++;
            break;
        case '[': {
            int close = i + 1;
            while (close < length && p[close] != ']')
                close++;
            if (close >= length || close == i + 1)
                return false;
            dial_list_set(p, i + 1, close, e.bytes);
            i = close + 1;
            break;
        }
        case '\\':
            // A backslash that ends the pattern stands for itself.
            if (i + 1 < length) {
                set_bit(e.bytes, p[i + 1]);
                i += 2;
            } else {
                set_bit(e.bytes, b);
                i++;
            }
            break;
        default:
            set_bit(e.bytes, b);
            i++;
            break;
        }
        // '%*', '*%', '**' and '%%' take the same texts as the wider run
        // alone, and a flood of stars must not multiply the live positions.
        if (e.kind == DIAL_RUN && !out.empty() && out.back().kind == DIAL_RUN) {
            for (int w = 0; w < 4; w++)
                out.back().bytes[w] |= e.bytes[w];
            continue;
        }
        out.push_back(e);
    }
    return true;
}

// Adds position j to the live set of generation gen, and the positions that
// follow a run, which may take nothing.
void dial_add(const std::vector<dial_element>& elements, std::vector<int>& stamp, int gen,
              std::vector<int>& live, int j)
{
    int count = static_cast<int>(elements.size());
    while (stamp[j] != gen) {
        stamp[j] = gen;
        live.push_back(j);
        if (j == count || elements[j].kind != DIAL_RUN)
            return;
        j++;
    }
}

} // namespace

bool dial_character(uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || byte == '#' || byte == '*' || byte == '+' ||
           byte == '-';
}

bool match_dial_pattern(const str& number, const str& pattern)
{
    int n = string_length(number);
    if (n > DIAL_MAX_NUMBER)
        return false;
    std::vector<dial_element> elements;
    if (!dial_compile(pattern, elements))
        return false;
    int count = static_cast<int>(elements.size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(str_peek(number));

    // Position j means "element j comes next"; count means "all matched".
    std::vector<int> stamp(static_cast<size_t>(count) + 1, -1);
    std::vector<int> live;
    std::vector<int> next;
    dial_add(elements, stamp, 0, live, 0);
    int steps = 0;
    for (int i = 0; i < n; i++) {
        next.clear();
        uint8_t c = s[i];
        for (int j : live) {
            if (++steps > DIAL_MAX_STEPS)
                return false;
            if (j == count || !has_bit(elements[j].bytes, c))
                continue;
            dial_add(elements, stamp, i + 1, next, elements[j].kind == DIAL_RUN ? j : j + 1);
        }
        if (next.empty())
            return false;
        live.swap(next);
    }
    return stamp[count] == n;
}
