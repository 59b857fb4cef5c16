// Tests of the regular-expression engine: which texts match (lazy
// repetition, groups matched on their own, classes, quantifiers, malformed
// patterns), captures and escapes of substitution, ENUM names, and bounded
// work on long and pathological input.
#include "core/regex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/test_util.h"

namespace {

using std::string;

// A direct, slow transcription of the matching rules on std::string, used as
// the model for random patterns. Items: -1 start, -2 end, else the byte.
struct model {
    std::vector<int> items;
    bool fold = false;

    static int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

    // Length of the class at i ('[' ... ']'), 0 when unclosed.
    static size_t class_length(const string& p, size_t i)
    {
        size_t k = i + 1;
        if (k < p.size() && p[k] == '^') k++;
        size_t first = k;
        while (k < p.size()) {
            if (p[k] == ']' && k > first) return k - i + 1;
            if (p[k] == '\\') k++;
            k++;
        }
        return 0;
    }

    static size_t group_length(const string& p, size_t i)
    {
        int depth = 0;
        for (size_t k = i; k < p.size(); k++) {
            if (p[k] == '[') {
                size_t n = class_length(p, k);
                if (n == 0) return 0;
                k += n - 1;
            } else if (p[k] == '\\' && k + 1 < p.size() && p[k + 1] != '(' && p[k + 1] != ')') {
                k++;
            } else if (p[k] == '(') {
                depth++;
            } else if (p[k] == ')' && --depth == 0) {
                return k - i + 1;
            }
        }
        return 0;
    }

    static size_t atom_length(const string& p, size_t i)
    {
        if (p[i] == '[') return class_length(p, i);
        if (p[i] == '(') return group_length(p, i);
        if (p[i] == '\\') return i + 1 < p.size() ? 2 : 1;
        return 1;
    }

    static size_t quantifier(const string& p, size_t i, long& min, long& max)
    {
        min = max = 1;
        if (i >= p.size()) return 0;
        if (p[i] == '*') { min = 0; max = 2147483647; return 1; }
        if (p[i] == '+') { max = 2147483647; return 1; }
        if (p[i] == '?') { min = 0; return 1; }
        if (p[i] != '{') return 0;
        size_t close = p.find('}', i + 1);
        if (close == string::npos) return 0;
        string c = p.substr(i + 1, close - i - 1);
        size_t b = c.find_first_not_of(',');
        c = b == string::npos ? "" : c.substr(b);
        size_t comma = c.find(',');
        min = to_int(from_std(c.substr(0, comma)));
        if (comma == string::npos) {
            max = min;
        } else {
            size_t s = c.find_first_not_of(',', comma);
            if (s == string::npos) {
                max = 2147483647;
            } else {
                long n = to_int(from_std(c.substr(s, c.find(',', s) - s)));
                max = n < 1 ? min : n;
            }
        }
        return close - i + 1;
    }

    bool class_has(const string& members, int c) const
    {
        string m;
        for (size_t k = 0; k < members.size(); k++) {
            if (members[k] == '\\' && k + 1 < members.size()) k++;
            m += members[k];
        }
        int t = fold ? lower(static_cast<uint8_t>(c)) : static_cast<uint8_t>(c);
        for (size_t k = 0; k < m.size();) {
            if (k + 2 < m.size() && m[k + 1] == '-') {
                int lo = static_cast<signed char>(fold ? lower(static_cast<uint8_t>(m[k])) : static_cast<uint8_t>(m[k]));
                int hi = static_cast<signed char>(fold ? lower(static_cast<uint8_t>(m[k + 2])) : static_cast<uint8_t>(m[k + 2]));
                int ts = static_cast<signed char>(t);
                if (lo <= ts && ts <= hi) return true;
                k += 3;
            } else {
                if ((fold ? lower(static_cast<uint8_t>(m[k])) : static_cast<uint8_t>(m[k])) == t) return true;
                k++;
            }
        }
        return false;
    }

    size_t once(size_t s, const string& atom, int& counter) const
    {
        int it = items[s];
        switch (atom[0]) {
        case '(': {
            counter++;
            size_t r = alternatives(s, atom.substr(1, atom.size() - 2), counter);
            if (r == 0) counter--;
            return r;
        }
        case '[': {
            if (it < 0) return 0;
            bool neg = atom[1] == '^';
            string members = atom.substr(neg ? 2 : 1, atom.size() - (neg ? 3 : 2));
            return class_has(members, it) != neg ? 1 : 0;
        }
        case '\\':
            return it == static_cast<uint8_t>(atom.size() > 1 ? atom[1] : '\\') ? 1 : 0;
        case '.': return it >= 0 ? 1 : 0;
        case '^': return it == -1 || it == '^' ? 1 : 0;
        case '$': return it == -2 || it == '$' ? 1 : 0;
        default:
            if (it < 0) return 0;
            if (fold) return lower(it) == lower(static_cast<uint8_t>(atom[0])) ? 1 : 0;
            return it == static_cast<uint8_t>(atom[0]) ? 1 : 0;
        }
    }

    size_t sequence(size_t s, string p, int& counter) const
    {
        size_t consumed = 0;
        for (;;) {
            if (p.empty()) return consumed;
            size_t n = atom_length(p, 0);
            if (n == 0) return 0;
            string atom = p.substr(0, n);
            long min, max;
            size_t q = quantifier(p, n, min, max);
            p = p.substr(n + q);
            long count = 0;
            while (s < items.size() && count < max) {
                if (count >= min) {
                    int saved = counter;
                    size_t r = alternatives(s, p, counter);
                    counter = saved;
                    if (r > 0) break;
                }
                size_t r = once(s, atom, counter);
                if (r == 0) break;
                s += r;
                consumed += r;
                count++;
            }
            if (count < min) return 0;
        }
    }

    size_t alternatives(size_t s, const string& p, int& counter) const
    {
        if (p.find('|') == string::npos) return sequence(s, p, counter);
        for (size_t i = 0; i < p.size();) {
            if (p[i] == '|') {
                size_t r = alternatives(s, p.substr(0, i), counter);
                if (r > 0) return r;
                return alternatives(s, p.substr(i + 1), counter);
            }
            size_t n = atom_length(p, i);
            if (n == 0) return 0;
            long min, max;
            i += n + quantifier(p, i + n, min, max);
        }
        return sequence(s, p, counter);
    }

    string match(const string& subject, const string& pattern)
    {
        items.assign(1, -1);
        for (unsigned char c : subject) items.push_back(c);
        items.push_back(-2);
        for (size_t s = 0; s < items.size(); s++) {
            int counter = 1;
            size_t r = alternatives(s, pattern, counter);
            string text;
            for (size_t k = s; k < s + r; k++)
                if (items[k] >= 0) text += static_cast<char>(items[k]);
            if (!text.empty()) return text;
        }
        return "";
    }
};

string match(const string& subject, const string& pattern, bool fold)
{
    return to_std(regex_match(from_std(subject), from_std(pattern), fold));
}

string substitute(const string& subject, const string& expression)
{
    return to_std(regex_substitute(from_std(subject), from_std(expression)));
}

} // namespace

TEST(RegexMatch, FindsTheLeftmostLazyMatch)
{
    static const struct {
        const char* subject;
        const char* pattern;
        bool fold;
        const char* want;
    } rows[] = {
        { "abc123", "[0-9]+", false, "123" },
        { "ABC", "b", true, "B" },
        { "ABC", "b", false, "" },
        { "a:b:c", ".*:(.*)", false, "a:b:c" },
        { "", "^$", false, "" },
        { "x", "y*", false, "" },
        { "abc", "^", false, "" },
        { "a^b", "a^b", false, "a^b" },
        { "a$b", "a$b", false, "a$b" },
        { "aaa", "a{2}", false, "aa" },
        { "aaa", "a{,2}", false, "aa" },
        { "aaa", "a{2,}", false, "aaa" },
        { "aaaa", "a{2,3}", false, "aaa" },
        { "aaa", "a{3,2}", false, "" },
        { "aab", "a{1,0}b", false, "ab" },
        { "ab", "a{x}b", false, "b" },        // a non-number counts as 0
        { "aaa", "a{,}", false, "" },
        { "a{b", "a{b", false, "a{b" },       // no later '}': a literal
        { "x]y", "[]x]+", false, "x]" },
        { "abc", "(a|ab)c", false, "" },      // a group is never re-entered
        { "abc", "(ab|a)c", false, "abc" },
        { "a:b:c", "^(.*):(.*)$", false, "" },
        // Repetition is lazy unless the atom ends the pattern.
        { "a1b2b", "a.*b", false, "a1b" },
        { "aaa", "(a)*a", false, "a" },
        { "xaaay", "a*y", false, "aaay" },
        { "aaab", "a*", false, "aaa" },
        { "+15551234", "^\\+?1?([0-9]+)$", false, "+15551234" },
        // Alternation binds weakest; the leftmost start wins, then the
        // leftmost alternative.
        { "xb", "a|xb", false, "xb" },
        { "ba", "a|b", false, "b" },
        { "ab", "a|ab", false, "a" },
        { "ab", "|b", false, "b" },
        // Anchors are items; '.' never matches them.
        { "ab", "^b", false, "" },
        { "ab", "b$", false, "b" },
        { "ba", "b$", false, "" },
        { "ab", "b.", false, "" },
        { "ab", "(^a)", false, "a" },
        // Escapes are exact, even when folding.
        { "a.b", "a\\.b", false, "a.b" },
        { "axb", "a\\.b", false, "" },
        { "A", "\\a", true, "" },
        { "a", "\\a", true, "a" },
        { "A", "a", true, "A" },
        { "a\\", "a\\", false, "a\\" },       // a final backslash stands for itself
        // Classes.
        { "Q", "[p-r]", true, "Q" },
        { "Q", "[p-r]", false, "" },
        { "[", "[A-z]", true, "" },           // range ends fold too
        { "abc1", "[^a-c]", false, "1" },
        { "ab", "b[^x]", false, "" },         // a negated class needs a character
        { "-", "[-a]", false, "-" },
        { "-", "[a-]", false, "-" },
        { "m", "[z-a]", false, "" },
        { "m", "[a\\-z]", false, "m" },       // backslashes go first, then ranges
        { "a]b", "[\\]]", false, "]" },
        { "^", "[^]", false, "" },            // "[^" then ']' member: unclosed
        { "x^y", "[]^]", false, "^" },
        { "\xe9", "[a-\xff]", false, "" },     // signed: 0xff is below 'a'
        { "\xe9", "[\x80-\xff]", false, "\xe9" },
        // Bytes with a meaning elsewhere are literals where an atom is due.
        { "a*b", "*b", false, "*b" },
        { "1+1", "+1", false, "+1" },
        { "x)", ")", false, ")" },
        { "a}", "a}", false, "a}" },
        // Groups: classes inside are skipped whole; a backslash does not
        // protect a parenthesis.
        { "x)y", "([)])", false, ")" },
        { "a\\b)", "(a\\)b)", false, "a\\b)" },
        { "x[y", "(\\[)", false, "[" },
        // Malformed patterns.
        { "a[", "a[", false, "" },
        { "(a", "(a", false, "" },
        { "a", "a|[b", false, "a" },          // split before the bad class
        { "b", "a|[b", false, "" },
        { "a", "[b|a", false, "" },           // bad class before any '|'
        { "a", "(a|b", false, "" },
        // Nothing matches nothing.
        { "", "", false, "" },
        { "abc", "", false, "" },
        { "", "a*", false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(string(r.subject) + " ~ " + r.pattern);
        EXPECT_EQ(match(r.subject, r.pattern, r.fold), r.want);
    }
}

TEST(RegexMatch, AgreesWithTheRulesOnRandomPatterns)
{
    // Short random patterns over the meaningful bytes, checked against the
    // literal rules (which match the rest once more after every look-ahead).
    static const char pattern_bytes[] = "aaabb.^$.|()[]-*+?{},\\A1";
    static const char subject_bytes[] = "aAb^$-]1";
    std::mt19937 rng(20240611);
    model ref;
    int matched = 0;
    for (int round = 0; round < 20000; round++) {
        string pattern, subject;
        int pn = 1 + static_cast<int>(rng() % 8);
        int sn = static_cast<int>(rng() % 7);
        for (int i = 0; i < pn; i++) pattern += pattern_bytes[rng() % (sizeof pattern_bytes - 1)];
        for (int i = 0; i < sn; i++) subject += subject_bytes[rng() % (sizeof subject_bytes - 1)];
        bool fold = rng() & 1;
        ref.fold = fold;
        string want = ref.match(subject, pattern);
        if (!want.empty()) matched++;
        SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "' fold " + (fold ? "1" : "0"));
        ASSERT_EQ(match(subject, pattern, fold), want);
    }
    EXPECT_GT(matched, 1000); // the rows are not all trivial misses
}

TEST(RegexSubstitute, FillsTheReplacement)
{
    static const struct {
        const char* subject;
        const char* expression;
        const char* want;
    } rows[] = {
        { "+491", "!^\\+49(.*)$!0\\1!", "01" },
        { "12345", "!^(.*)$!tel:\\1!", "tel:12345" },
        { "004", "^00", "00" },                 // plain form: the match itself
        { "9123", "^9(.*)", "9123" },
        { "x!a!y", "!a!", "!a!" },              // empty replacement: all is pattern
        { "x", "!y!z!", "" },
        { "Abc", "!abc!ok!i", "ok" },
        { "Abc", "!abc!ok!", "" },
        { "Abc", "!abc!ok!g", "" },             // other flags do nothing
        { "A", "!a!b!i!zzz", "b" },             // parts after the flags are ignored
        { "abc", "!b!X!", "X" },                // the replacement, not the subject
        { "abc", "", "" },
        { "abc", "#b#[\\1]#", "[]" },          // a group that never matched
        // \1 to \9 name the groups of the final match.
        { "+15551234", "!^\\+?1?([0-9]+)$!\\1!", "15551234" },
        { "5551234", "!^\\+?1?([0-9]+)$!<\\1>!", "<5551234>" },
        { "ab", "!^(a)?(b)![\\1][\\2]!", "[a][b]" },
        { "b", "!^(a)?(b)![\\1][\\2]!", "[b][]" },
        { "28", "!^(2)(9)|^(2)(8)!\\1-\\2!", "2-8" },
        // A repeated group takes a new number at each repetition.
        { "123", "!^([0-9])+$!\\1-\\2-\\3!", "1-2-3" },
        // Captures of an earlier start position stay.
        { "ac", "!(a)b|c!<\\1>!", "<a>" },
        { "a:b:c", "!.*:(.*)!\\1!", "b:c" },
        { "ab", "!(a)(b)!\\2\\1\\0\\x\\\\!", "ba0x\\" },
        { "ab", "!(a)!x\\", "x\\" },            // a final backslash stays
        { "ab", "!(a)!\\1\\", "a\\" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(string(r.subject) + " / " + r.expression);
        EXPECT_EQ(substitute(r.subject, r.expression), r.want);
    }
}

TEST(RegexSubstitute, UsesTheCallersEscapes)
{
    regex_escape_table escapes;
    escapes['h'] = str_from_cstr("pbx.example.com");
    escapes['d'] = str_from_cstr("tenant");
    escapes['1'] = str_from_cstr("never"); // captures win over the table
    str out = regex_substitute_impl(str_from_cstr("Alice 123"), str_from_cstr("!([0-9]+)$!sip:\\1@\\h;d=\\d\\q!i"),
                                    escapes);
    EXPECT_EQ(to_std(out), "sip:123@pbx.example.com;d=tenantq");
}

TEST(RegexEnum, ReversesTheDigits)
{
    static const struct {
        const char* number;
        const char* want;
    } rows[] = {
        { "+49 30 1234", "4.3.2.1.0.3.9.4.e164.arpa" },
        { "+1-555-0100", "0.0.1.0.5.5.5.1.e164.arpa" },
        { "12+3", "3.2.1.e164.arpa" },
        { "1\xe9" "2", "2.1.e164.arpa" },
        { "alice", "" },
        { "123z", "" },
        { "", "e164.arpa" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(to_std(enum_domain_name(str_from_cstr(r.number), str_from_cstr("e164.arpa"))), r.want);
    }
}

TEST(RegexBounds, LongSubjectsDoNotMatch)
{
    string at_cap(REGEX_MAX_SUBJECT - 1, 'a');
    at_cap += 'x';
    EXPECT_EQ(match(at_cap, "x$", false), "x");
    EXPECT_EQ(substitute(at_cap, "!(x)$!<\\1>!"), "<x>");
    string over = "a" + at_cap;
    EXPECT_EQ(match(over, "x$", false), "");
    EXPECT_EQ(substitute(over, "!(x)$!<\\1>!"), "");
}

TEST(RegexBounds, PathologicalPatternsFinishWithoutMatch)
{
    // Each of these would take exponential time, or recurse once per atom,
    // without the bounds. Run under ASan they also show that the stack holds.
    string as(REGEX_MAX_SUBJECT, 'a');
    string big(10000, 'a');
    string nested_open(5000, '('), nested_close(5000, ')');
    string stars, optionals, alternatives, groups;
    for (int i = 0; i < 5000; i++) {
        stars += "a*";
        optionals += "a?";
        alternatives += "a*c|";
        groups += "(a*)";
    }
    static const struct {
        const string* subject;
        string pattern;
    } rows[] = {
        { &as, "(a*)*b" },
        { &as, "(a|aa)*b" },
        { &as, "a*a*a*a*a*a*a*a*a*a*b" },
        { &as, "(.*)*(.*)*(.*)*b" },
        { &as, stars + "b" },
        { &as, optionals + "b" },
        { &as, alternatives + "b" },
        { &as, groups + "b" },
        { &as, nested_open + "a" + nested_close },
        { &as, string(10000, '[') },
        { &as, string(10000, '(') },
        { &as, string(10000, '|') + "b" },
        { &as, string(10000, '{') },
        { &big, stars },
        { &big, "(a*)*b" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pattern.substr(0, 40));
        EXPECT_EQ(match(*r.subject, r.pattern, true), "");
        EXPECT_EQ(substitute(*r.subject, "\x01" + r.pattern + "\x01x\x01"), "");
    }
}

TEST(RegexBounds, DeepButLegalPatternsStillMatch)
{
    // Nesting and look-aheads well inside the bounds keep their answers.
    string nested = string(50, '(') + "a+" + string(50, ')') + "$";
    EXPECT_EQ(match("xaaa", nested, false), "aaa");
    string chain;
    for (int i = 0; i < 20; i++) chain += "a?";
    EXPECT_EQ(match(string(10, 'a') + "b", chain + "b", false), string(10, 'a') + "b");
    EXPECT_EQ(match(string(10, 'a'), chain + string(10, 'a'), false), string(10, 'a'));
}

// Patterns are compiled once per thread and kept: the fold flag and every
// byte of the pattern tell kept programs apart, a full cache starts over,
// and a pattern too long to keep gives the same answers.
TEST(RegexCache, KeptProgramsGiveTheAnswersOfFreshOnes)
{
    EXPECT_EQ(match("xABC", "b", true), "B");
    EXPECT_EQ(match("xABC", "b", false), "");
    EXPECT_EQ(match("xABC", "b", true), "B");
    EXPECT_EQ(substitute("0891234", "!^0(8.)!<\\1>!"), "<89>");
    EXPECT_EQ(substitute("0891234", "!^0(9.)!<\\1>!"), "");
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 1500; i++) {
            string digits = std::to_string(i);
            SCOPED_TRACE(digits);
            ASSERT_EQ(match("n" + digits + "@x", "^n(" + digits + ")@", false), "n" + digits + "@");
            ASSERT_EQ(substitute("n" + digits + "@x", "!n([0-9]+)@!" + digits + "-\\1!"),
                      digits + "-" + digits);
        }
    }
    string long_pattern = "^(" + string(300, '1') + ")";
    EXPECT_EQ(match(string(300, '1') + "2", long_pattern, false), string(300, '1'));
    EXPECT_EQ(match(string(299, '1') + "2", long_pattern, false), "");
    EXPECT_EQ(match(string(300, '1'), long_pattern, false), string(300, '1'));
}
