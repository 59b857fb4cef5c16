// The regular-expression engine. A pattern is compiled into sequences of
// quantified atoms and lists of alternatives (once per thread while it stays
// in the cache), then matched over the marked subject: item 0 is the start,
// items 1..n are the bytes and item n+1 is the end, so '^' and '$' match
// items like characters do.
//
// Matching is lazy and never backtracks into a group: before each further
// repetition of an atom the rest of its sequence is tried (a look-ahead),
// and the first look-ahead that takes something ends the repetition. When a
// look-ahead succeeds its result is the sequence's result, so the rest is not
// matched a second time; a failed look-ahead at the place where repetition
// then stops is likewise the answer of the rest.
#include "core/regex.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int32_t REGEX_UNBOUNDED = 2147483647;
// Steps of one call before failed rests are noted (see regex_matcher).
constexpr int REGEX_NOTE_AFTER_STEPS = 64;
// Look-up keys keep the item position in 12 bits.
static_assert(REGEX_MAX_SUBJECT + 2 <= 4096, "subject positions outgrow the rest keys");

enum regex_atom_kind : uint8_t {
    REGEX_ONE,       // one item out of a set
    REGEX_GROUP,     // a parenthesised pattern, matched on its own and captured
    REGEX_MALFORMED, // unclosed class or group: the sequence fails when it gets here
};

struct regex_item {
    regex_atom_kind kind = REGEX_ONE;
    bool start_item = false; // also matches the start item
    bool end_item = false;   // also matches the end item
    int32_t group = -1;      // alternatives of a group
    int32_t min = 1;
    int32_t max = 1;
    uint64_t bytes[4] = {0, 0, 0, 0}; // the character items it matches
};

struct regex_program {
    std::vector<std::vector<regex_item>> sequences;
    // Per list: the sequence of each alternative in order. A -1 (always
    // last) stands for alternatives that failed to parse: they match nothing.
    std::vector<std::vector<int32_t>> alternatives;
    // Per sequence: a number for each of its items and its end, unique over
    // the program, so that a rest and a position make one look-up key.
    std::vector<int64_t> rest_base;
    int32_t root = -1;
    bool too_deep = false;
    // The items a match can begin with: a start position whose item is
    // none of these can take nothing, so it is not tried at all.
    uint64_t first_bytes[4] = {0, 0, 0, 0};
    bool first_start = false;
    bool first_end = false;
};

struct regex_compiler {
    const str* pattern;
    const uint8_t* p;
    bool fold;
    regex_program* prog;
};

// Item positions of a captured or matched run.
struct regex_span {
    int32_t begin = 0;
    int32_t end = 0;
};

// Captures 0..9 and the number the next group takes. Kept as item spans so
// that look-aheads can save and restore them cheaply.
struct regex_captures {
    regex_span text[10];
    int32_t counter = 1;
};

struct regex_matcher {
    const regex_program* prog = nullptr;
    const uint8_t* subject = nullptr;
    int n = 0;
    int steps = 0;
    bool aborted = false;
    regex_captures captures;
    // Sequence rests known to fail (-1) or to take nothing (0) from a
    // position. Such an answer depends only on the rest and the position, and
    // it changed no capture, so asking again gives it at once. Without this,
    // patterns such as 'a?a?a?a?aaaa' take exponential time.
    std::unordered_map<uint64_t, int8_t> empty_rests;
};

uint8_t fold_byte(uint8_t b)
{
    return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 32) : b;
}

void set_bit(uint64_t* bits, uint8_t b)
{
    bits[b >> 6] |= uint64_t(1) << (b & 63);
}

bool has_bit(const uint64_t* bits, uint8_t b)
{
    return (bits[b >> 6] >> (b & 63)) & 1;
}

// Index of the ']' that closes the class opened at i, or -1. A ']' first in
// the class is a member, and a backslash keeps the byte after it from
// closing the class.
int regex_class_end(const uint8_t* p, int i, int end)
{
    int k = i + 1;
    if (k < end && p[k] == '^')
        k++;
    if (k < end && p[k] == ']')
        k++;
    while (k < end) {
        if (p[k] == '\\')
            k += 2;
        else if (p[k] == ']')
            return k;
        else
            k++;
    }
    return -1;
}

// Index of the ')' that balances the '(' at i, or -1. Classes are skipped
// whole. A backslash protects the byte after it, except a parenthesis: old
// patterns count '\(' and '\)' when they look for the end of a group.
int regex_group_end(const uint8_t* p, int i, int end)
{
    int depth = 0;
    int k = i;
    while (k < end) {
        uint8_t b = p[k];
        if (b == '[') {
            int close = regex_class_end(p, k, end);
            if (close < 0)
                return -1;
            k = close + 1;
            continue;
        }
        if (b == '\\' && k + 1 < end && p[k + 1] != '(' && p[k + 1] != ')') {
            k += 2;
            continue;
        }
        if (b == '(')
            depth++;
        else if (b == ')' && --depth == 0)
            return k;
        k++;
    }
    return -1;
}

// The member set of the class text p[begin, end): backslashes are removed
// first, then "lo-hi" is a range of signed bytes (empty when lo is above hi).
// Under fold the members, the range ends and the tested byte are folded.
void regex_class_contains(const uint8_t* p, int begin, int end, bool fold, bool negated,
                          uint64_t* out)
{
    std::vector<uint8_t> m;
    m.reserve(static_cast<size_t>(end - begin));
    for (int k = begin; k < end; k++) {
        if (p[k] == '\\' && k + 1 < end)
            k++;
        m.push_back(p[k]);
    }
    uint64_t members[4] = {0, 0, 0, 0};
    size_t i = 0;
    while (i < m.size()) {
        if (i + 2 < m.size() && m[i + 1] == '-') {
            uint8_t lo = fold ? fold_byte(m[i]) : m[i];
            uint8_t hi = fold ? fold_byte(m[i + 2]) : m[i + 2];
            for (int c = static_cast<int8_t>(lo); c <= static_cast<int8_t>(hi); c++)
                set_bit(members, static_cast<uint8_t>(c));
            i += 3;
        } else {
            set_bit(members, fold ? fold_byte(m[i]) : m[i]);
            i++;
        }
    }
    for (int c = 0; c < 256; c++) {
        uint8_t b = static_cast<uint8_t>(c);
        if (has_bit(members, fold ? fold_byte(b) : b) != negated)
            set_bit(out, b);
    }
}

// Bounds of the brace text p[begin, end): fields at runs of ',' with leading
// commas skipped, so "{,5}" is exactly 5; "{m,}" has no upper bound and an
// upper bound below 1 means m.
void regex_repeat_bounds(const regex_compiler& cc, int begin, int end, int32_t& min,
                         int32_t& max)
{
    const uint8_t* p = cc.p;
    while (begin < end && p[begin] == ',')
        begin++;
    int comma = begin;
    while (comma < end && p[comma] != ',')
        comma++;
    min = to_int(substr(*cc.pattern, begin, comma - begin));
    if (comma == end) {
        max = min;
        return;
    }
    int second = comma;
    while (second < end && p[second] == ',')
        second++;
    if (second == end) {
        max = REGEX_UNBOUNDED;
        return;
    }
    int second_end = second;
    while (second_end < end && p[second_end] != ',')
        second_end++;
    int32_t n = to_int(substr(*cc.pattern, second, second_end - second));
    max = n < 1 ? min : n;
}

// The quantifier at i: sets the bounds and gives its length, 0 when there is
// none (exactly once). A '{' without a later '}' is no quantifier.
int regex_quantifier(const regex_compiler& cc, int i, int end, int32_t& min, int32_t& max)
{
    min = 1;
    max = 1;
    if (i >= end)
        return 0;
    switch (cc.p[i]) {
    case '*':
        min = 0;
        max = REGEX_UNBOUNDED;
        return 1;
    case '+':
        max = REGEX_UNBOUNDED;
        return 1;
    case '?':
        min = 0;
        return 1;
    case '{': {
        if (i + 1 >= end)
            return 0;
        const void* close = memchr(cc.p + i + 1, '}', static_cast<size_t>(end - i - 1));
        if (close == nullptr)
            return 0;
        int k = static_cast<int>(static_cast<const uint8_t*>(close) - cc.p);
        regex_repeat_bounds(cc, i + 1, k, min, max);
        return k - i + 1;
    }
    default:
        return 0;
    }
}

int regex_compile_alternatives(regex_compiler& cc, int begin, int end, int depth);

// The atom at i (i < end): fills item and gives the atom's length, 0 when it
// is malformed. A group's inner pattern is compiled on its own.
int regex_next_atom(regex_compiler& cc, int i, int end, int depth, regex_item& item)
{
    const uint8_t* p = cc.p;
    uint8_t b = p[i];
    switch (b) {
    case '[': {
        int close = regex_class_end(p, i, end);
        if (close < 0)
            return 0;
        bool negated = p[i + 1] == '^';
        regex_class_contains(p, i + 1 + (negated ? 1 : 0), close, cc.fold, negated, item.bytes);
        return close - i + 1;
    }
    case '(': {
        int close = regex_group_end(p, i, end);
        if (close < 0)
            return 0;
        item.kind = REGEX_GROUP;
        item.group = regex_compile_alternatives(cc, i + 1, close, depth + 1);
        return close - i + 1;
    }
    case '\\':
        // Escapes compare exactly, even when folding. A backslash that ends
        // the pattern stands for itself.
        if (i + 1 < end) {
            set_bit(item.bytes, p[i + 1]);
            return 2;
        }
        set_bit(item.bytes, '\\');
        return 1;
    case '.':
        item.bytes[0] = item.bytes[1] = item.bytes[2] = item.bytes[3] = ~uint64_t(0);
        return 1;
    case '^':
        item.start_item = true;
        set_bit(item.bytes, b);
        return 1;
    case '$':
        item.end_item = true;
        set_bit(item.bytes, b);
        return 1;
    default:
        set_bit(item.bytes, b);
        if (cc.fold && fold_byte(b) != b)
            set_bit(item.bytes, fold_byte(b));
        else if (cc.fold && b >= 'a' && b <= 'z')
            set_bit(item.bytes, static_cast<uint8_t>(b - 32));
        return 1;
    }
}

// Compiles p[begin, end) as alternatives and gives the list's index. The
// first '|' outside a class, group or escape splits it; when such a '|' is
// possible at all, a malformed atom before it fails every alternative from
// there on, and otherwise the sequence fails only when it reaches that atom.
int regex_compile_alternatives(regex_compiler& cc, int begin, int end, int depth)
{
    std::vector<int32_t> list;
    if (depth > REGEX_MAX_DEPTH) {
        cc.prog->too_deep = true;
        list.push_back(-1);
    } else {
        int i = begin;
        for (;;) {
            bool has_bar = i < end && memchr(cc.p + i, '|', static_cast<size_t>(end - i)) != nullptr;
            std::vector<regex_item> sequence;
            bool failed = false;
            while (i < end && !(has_bar && cc.p[i] == '|')) {
                regex_item item;
                int length = regex_next_atom(cc, i, end, depth, item);
                if (length == 0) {
                    if (has_bar) {
                        failed = true;
                    } else {
                        item = regex_item();
                        item.kind = REGEX_MALFORMED;
                        sequence.push_back(item);
                        i = end;
                    }
                    break;
                }
                int quantifier = regex_quantifier(cc, i + length, end, item.min, item.max);
                sequence.push_back(item);
                i += length + quantifier;
            }
            if (failed) {
                list.push_back(-1);
                break;
            }
            cc.prog->sequences.push_back(std::move(sequence));
            list.push_back(static_cast<int32_t>(cc.prog->sequences.size()) - 1);
            if (i >= end)
                break;
            i++; // past the '|'
        }
    }
    cc.prog->alternatives.push_back(std::move(list));
    return static_cast<int32_t>(cc.prog->alternatives.size()) - 1;
}

bool regex_step(regex_matcher& m)
{
    if (++m.steps > REGEX_MAX_STEPS)
        m.aborted = true;
    return !m.aborted;
}

int regex_match_alternatives(regex_matcher& m, int list, int pos, int depth);

// One occurrence of the item at pos: the number of items it takes, 0 for
// none. A group takes the next number and is captured when it takes
// something; otherwise it gives its number back.
int regex_match_once(regex_matcher& m, const regex_item& item, int pos, int depth)
{
    if (!regex_step(m))
        return 0;
    if (item.kind == REGEX_GROUP) {
        int32_t g = m.captures.counter++;
        int r = regex_match_alternatives(m, item.group, pos, depth + 1);
        if (r > 0) {
            if (g <= 9)
                m.captures.text[g] = regex_span{pos, pos + r};
            return r;
        }
        m.captures.counter = g;
        return 0;
    }
    if (pos == 0)
        return item.start_item ? 1 : 0;
    if (pos == m.n + 1)
        return item.end_item ? 1 : 0;
    return has_bit(item.bytes, m.subject[pos - 1]) ? 1 : 0;
}

// Matches items [first, end) of a sequence from pos. Gives the number of
// items taken (0 when all atoms matched nothing), or -1 when it fails.
int regex_match_rest(regex_matcher& m, int seq, int first, int pos, int depth);

int regex_match_sequence(regex_matcher& m, int seq, int first, int pos, int depth)
{
    if (depth > REGEX_MAX_DEPTH) {
        m.aborted = true;
        return -1;
    }
    uint64_t key = (uint64_t(m.prog->rest_base[seq] + first) << 12) | uint64_t(pos);
    if (!m.empty_rests.empty()) {
        auto known = m.empty_rests.find(key);
        if (known != m.empty_rests.end())
            return known->second;
    }
    int r = regex_match_rest(m, seq, first, pos, depth);
    // Only a search that has run for a while is worth a note: the answer is
    // the same when asked again, so an answer not noted costs time, never a
    // different result.
    if (r <= 0 && !m.aborted && m.steps > REGEX_NOTE_AFTER_STEPS)
        m.empty_rests.emplace(key, static_cast<int8_t>(r));
    return r;
}

int regex_match_rest(regex_matcher& m, int seq, int first, int pos, int depth)
{
    const std::vector<regex_item>& items = m.prog->sequences[seq];
    int end = static_cast<int>(items.size());
    int consumed = 0;
    for (int j = first; j < end; j++) {
        const regex_item& item = items[j];
        if (item.kind == REGEX_MALFORMED)
            return -1;
        int32_t count = 0;
        bool looked_here = false; // the rest was tried at the current pos
        int rest_result = -1;
        regex_captures after_rest;
        while (pos <= m.n + 1 && count < item.max) {
            if (count >= item.min && j + 1 < end) {
                if (!regex_step(m))
                    return -1;
                int32_t counter = m.captures.counter;
                int r = regex_match_sequence(m, seq, j + 1, pos, depth + 1);
                if (m.aborted)
                    return -1;
                if (r > 0)
                    return consumed + r;
                looked_here = true;
                rest_result = r;
                after_rest = m.captures;
                m.captures.counter = counter;
            }
            int taken = regex_match_once(m, item, pos, depth);
            if (m.aborted)
                return -1;
            if (taken == 0)
                break;
            pos += taken;
            consumed += taken;
            count++;
            looked_here = false;
        }
        if (count < item.min)
            return -1;
        if (looked_here) {
            // Going on would match the rest from here once more.
            m.captures = after_rest;
            return rest_result < 0 ? -1 : consumed + rest_result;
        }
    }
    return consumed;
}

// The first alternative that takes something wins; 0 when none does. A
// failed alternative leaves the group counter as it found it.
int regex_match_alternatives(regex_matcher& m, int list, int pos, int depth)
{
    if (depth > REGEX_MAX_DEPTH) {
        m.aborted = true;
        return 0;
    }
    for (int32_t seq : m.prog->alternatives[list]) {
        if (seq < 0 || !regex_step(m))
            return 0;
        int32_t counter = m.captures.counter;
        int r = regex_match_sequence(m, seq, 0, pos, depth);
        if (m.aborted)
            return 0;
        if (r > 0)
            return r;
        m.captures.counter = counter;
    }
    return 0;
}

int plain_length(const regex_matcher& m, const regex_span& span)
{
    int begin = span.begin < 1 ? 1 : span.begin;
    int end = span.end > m.n + 1 ? m.n + 1 : span.end;
    return end > begin ? end - begin : 0;
}

str plain_text(const str& subject, const regex_matcher& m, const regex_span& span)
{
    int length = plain_length(m, span);
    if (length == 0)
        return empty_str;
    int begin = span.begin < 1 ? 1 : span.begin;
    return substr(subject, begin - 1, length);
}

bool regex_may_start_at(const regex_matcher& m, int pos);

// Tries the start positions from the start item to the end item; the first
// match with non-empty plain text wins. The captures persist across start
// positions; the group counter starts at 1 at each.
bool regex_match_at(regex_matcher& m, regex_span& match)
{
    for (int pos = 0; pos <= m.n + 1; pos++) {
        // Nothing is tried, and so nothing captured, where no match can
        // begin.
        if (!regex_may_start_at(m, pos))
            continue;
        m.captures.counter = 1;
        int r = regex_match_alternatives(m, m.prog->root, pos, 0);
        if (m.aborted)
            return false;
        if (r > 0) {
            regex_span span{pos, pos + r};
            if (plain_length(m, span) > 0) {
                match = span;
                return true;
            }
        }
    }
    return false;
}

void regex_first_of_list(regex_program& prog, int list);

// Adds what the sequence can take first: each item up to the first one
// that must take something. An occurrence of a group always takes
// something, so a group with a minimum ends the walk like a byte does.
void regex_first_of_sequence(regex_program& prog, int seq)
{
    const std::vector<regex_item>& items = prog.sequences[seq];
    for (const regex_item& item : items) {
        if (item.kind == REGEX_MALFORMED)
            return;
        if (item.kind == REGEX_GROUP) {
            regex_first_of_list(prog, item.group);
        } else {
            for (int k = 0; k < 4; k++)
                prog.first_bytes[k] |= item.bytes[k];
            prog.first_start = prog.first_start || item.start_item;
            prog.first_end = prog.first_end || item.end_item;
        }
        if (item.min > 0 && item.max > 0)
            return;
    }
}

// Lists nest no deeper than REGEX_MAX_DEPTH: the compiler refuses more.
void regex_first_of_list(regex_program& prog, int list)
{
    for (int32_t seq : prog.alternatives[list])
        if (seq >= 0)
            regex_first_of_sequence(prog, seq);
}

bool regex_may_start_at(const regex_matcher& m, int pos)
{
    if (pos == 0)
        return m.prog->first_start;
    if (pos == m.n + 1)
        return m.prog->first_end;
    return has_bit(m.prog->first_bytes, m.subject[pos - 1]);
}

void regex_compile_program(const str& pattern, bool fold, regex_program& prog)
{
    regex_compiler cc{&pattern, reinterpret_cast<const uint8_t*>(str_peek(pattern)), fold, &prog};
    prog.root = regex_compile_alternatives(cc, 0, string_length(pattern), 0);
    if (prog.too_deep)
        return;
    int64_t base = 0;
    for (const auto& sequence : prog.sequences) {
        prog.rest_base.push_back(base);
        base += static_cast<int64_t>(sequence.size()) + 1;
    }
    regex_first_of_list(prog, prog.root);
}

// Dial plans and filters apply the same few patterns over and over, so
// each thread keeps what it compiled, keyed by the fold flag and the
// pattern's bytes. Long patterns are compiled afresh every time, and a
// full cache is emptied, which bounds what it holds.
constexpr size_t REGEX_CACHED_PATTERN = 256; // bytes
constexpr size_t REGEX_CACHE_ENTRIES = 512;

struct regex_key_hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

struct regex_key_equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// The part of an expression (or a whole pattern) that a span names.
struct regex_part {
    int begin = 0;
    int length = 0;
};

const regex_program& regex_cached_program(const str& text, regex_part part, bool fold,
                                          regex_program& scratch)
{
    size_t length = static_cast<size_t>(part.length);
    if (length > REGEX_CACHED_PATTERN) {
        regex_compile_program(substr(text, part.begin, part.length), fold, scratch);
        return scratch;
    }
    thread_local std::unordered_map<std::string, regex_program, regex_key_hash, regex_key_equal> cache;
    char key[REGEX_CACHED_PATTERN + 1];
    key[0] = fold ? 'i' : '-';
    memcpy(key + 1, str_peek(text) + part.begin, length);
    std::string_view view(key, length + 1);
    auto found = cache.find(view);
    if (found != cache.end())
        return found->second;
    if (cache.size() >= REGEX_CACHE_ENTRIES)
        cache.clear();
    regex_program& prog = cache[std::string(view)];
    regex_compile_program(substr(text, part.begin, part.length), fold, prog);
    return prog;
}

// Finds the leftmost match of the pattern (that part of text) in subject.
bool regex_run(const str& subject, const str& text, regex_part pattern, bool fold,
               regex_program& scratch, regex_matcher& m, regex_span& match)
{
    if (string_length(subject) > REGEX_MAX_SUBJECT)
        return false;
    const regex_program& prog = regex_cached_program(text, pattern, fold, scratch);
    if (prog.too_deep)
        return false;
    m.prog = &prog;
    m.subject = reinterpret_cast<const uint8_t*>(str_peek(subject));
    m.n = string_length(subject);
    return regex_match_at(m, match);
}

// Pattern, replacement and flags of "!pattern!replacement!flags": the texts
// between successive delimiter bytes (the first byte), the last running to
// the end; parts after the third are ignored.
void regex_split_expression(const str& expression, regex_part& pattern, regex_part& replacement,
                            regex_part& flags)
{
    pattern = replacement = flags = regex_part();
    int length = string_length(expression);
    if (length == 0)
        return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(expression));
    uint8_t delimiter = p[0];
    regex_part* parts[3] = {&pattern, &replacement, &flags};
    int begin = 1;
    for (int part = 0; part < 3; part++) {
        int end = begin;
        while (end < length && p[end] != delimiter)
            end++;
        *parts[part] = regex_part{begin, end - begin};
        if (end >= length)
            break;
        begin = end + 1;
    }
}

} // namespace

str regex_match(const str& subject, const str& pattern, bool case_insensitive)
{
    regex_program scratch;
    regex_matcher m;
    regex_span match;
    if (!regex_run(subject, pattern, regex_part{0, string_length(pattern)}, case_insensitive,
                   scratch, m, match))
        return empty_str;
    return plain_text(subject, m, match);
}

str regex_substitute(const str& subject, const str& expression)
{
    static const regex_escape_table no_escapes;
    return regex_substitute_impl(subject, expression, no_escapes);
}

str regex_substitute_impl(const str& subject, const str& expression,
                          const regex_escape_table& escapes)
{
    regex_part pattern, replacement, flags;
    regex_split_expression(expression, pattern, replacement, flags);
    if (replacement.length == 0)
        pattern = regex_part{0, string_length(expression)};
    const uint8_t* x = reinterpret_cast<const uint8_t*>(str_peek(expression));
    bool fold = flags.length > 0 && memchr(x + flags.begin, 'i', static_cast<size_t>(flags.length)) != nullptr;

    regex_program scratch;
    regex_matcher m;
    regex_span match;
    if (!regex_run(subject, expression, pattern, fold, scratch, m, match))
        return empty_str;
    m.captures.text[0] = match;
    if (replacement.length == 0)
        return plain_text(subject, m, match);

    str out;
    const uint8_t* r = x + replacement.begin;
    int length = replacement.length;
    int k = 0;
    while (k < length) {
        int run = k;
        while (run < length && r[run] != '\\')
            run++;
        if (run > k)
            append_bytes(out, r + k, run - k);
        if (run >= length)
            break;
        if (run + 1 >= length) {
            // A backslash that ends the replacement stays as written.
            append_char(out, '\\');
            break;
        }
        uint8_t c = r[run + 1];
        k = run + 2;
        if (c >= '1' && c <= '9') {
            append(out, plain_text(subject, m, m.captures.text[c - '0']));
            continue;
        }
        auto found = escapes.find(c);
        if (found != escapes.end())
            append(out, found->second);
        else
            append_char(out, c);
    }
    return out;
}

str enum_domain_name(const str& number, const str& suffix)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(number));
    int length = string_length(number);
    str out;
    // A leading '+' is the only other byte collected, and it is dropped.
    for (int i = length - 1; i >= 0; i--) {
        uint8_t b = p[i];
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
            return empty_str;
        if (b >= '0' && b <= '9') {
            append_char(out, b);
            append_char(out, '.');
        }
    }
    append(out, suffix);
    return out;
}
