// Tests of dial patterns: the wildcard elements, lists and escapes, whole
// number matching, agreement with the recursive rules on random input, and
// bounded work on long numbers and star floods.
#include "core/dial_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/test_util.h"

namespace {

using std::string;

bool dial_char(char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

// The matching rules as written: recursive, trying every split.
bool model(const string& s, const string& p)
{
    if (p.empty()) return s.empty();
    string rest = p.substr(1);
    switch (p[0]) {
    case '$':
        return !s.empty() && dial_char(s[0]) && model(s.substr(1), rest);
    case '%':
        for (size_t i = 0;; i++) {
            if (model(s.substr(i), rest)) return true;
            if (i == s.size() || !dial_char(s[i])) return false;
        }
    case '*':
        for (size_t j = 0; j <= s.size(); j++)
            if (model(s.substr(j), rest)) return true;
        return false;
    case '?':
        return !s.empty() && model(s.substr(1), rest);
    case '[': {
        size_t k = p.find(']');
        if (k == string::npos || k == 1) return false;
        string list = p.substr(1, k - 1);
        rest = p.substr(k + 1);
        if (s.empty()) return false;
        unsigned char c = static_cast<unsigned char>(s[0]);
        for (size_t i = 0; i < list.size();) {
            if (i + 1 < list.size() && list[i + 1] == '-') {
                unsigned char lo = static_cast<unsigned char>(list[i]);
                unsigned char hi = i + 2 < list.size() ? static_cast<unsigned char>(list[i + 2]) : 0;
                if (lo >= hi) return false;
                if (lo <= c && c <= hi) return model(s.substr(1), rest);
                i += 3;
            } else {
                if (static_cast<unsigned char>(list[i]) == c) return model(s.substr(1), rest);
                i++;
            }
        }
        return false;
    }
    case '\\':
        if (p.size() < 2) return !s.empty() && s[0] == '\\' && model(s.substr(1), "");
        return !s.empty() && s[0] == p[1] && model(s.substr(1), p.substr(2));
    default:
        return !s.empty() && s[0] == p[0] && model(s.substr(1), rest);
    }
}

bool matches(const string& number, const string& pattern)
{
    return match_dial_pattern(from_std(number), from_std(pattern));
}

} // namespace

TEST(DialPattern, MatchesWholeNumbers)
{
    static const struct {
        const char* pattern;
        const char* number;
        bool want;
    } rows[] = {
        { "1$$", "123", true },
        { "1$$", "1#*", true },
        { "1$$", "12", false },
        { "1$$", "12a", false },
        { "1%", "1", true },
        { "1%", "123", true },
        { "1%", "1+-#", true },
        { "1%", "12a", false },
        { "%", "", true },
        { "%5", "12345", true },
        { "%5", "1234", false },
        { "%a", "12a", true },          // '%' may stop before a non-dial byte
        { "1*", "1abc", true },
        { "*", "", true },
        { "?", "", false },
        { "??", "ab", true },
        { "*5", "12345", true },
        { "*5", "1234", false },
        { "*2*4", "1a2b3c4", true },
        { "[1-3]00", "200", true },
        { "[1-3]00", "400", false },
        { "[135]", "3", true },
        { "[135]", "2", false },
        { "[5-5]", "5", false },
        { "[9-0]", "5", false },
        { "[15-5]", "1", true },        // entries before a bad range still count
        { "[15-5]", "5", false },
        { "[-5]", "-", true },
        { "[-5]", "5", true },
        { "[5-]", "5", false },         // a range without an upper byte
        { "[]", "", false },
        { "[]1]", "]", false },
        { "[12", "1", false },
        { "[1]", "", false },
        { "\\*1", "*1", true },
        { "\\*1", "11", false },
        { "\\%", "%", true },
        { "1\\", "1\\", true },         // a final backslash stands for itself
        { "100", "1000", false },
        { "100", "10", false },
        { "abc", "ABC", false },        // exact bytes
        { "", "", true },
        { "", "1", false },
        { "**%%*", "12a", true },
        { "%%", "12a", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(string(r.pattern) + " ~ " + r.number);
        EXPECT_EQ(matches(r.number, r.pattern), r.want);
    }
}

TEST(DialPattern, AgreesWithTheRulesOnRandomInput)
{
    static const char pattern_bytes[] = "12$%*?[]-\\#a";
    static const char number_bytes[] = "12#a-*]";
    std::mt19937 rng(7);
    int matched = 0;
    for (int round = 0; round < 50000; round++) {
        string pattern, number;
        int pn = static_cast<int>(rng() % 8);
        int nn = static_cast<int>(rng() % 7);
        for (int i = 0; i < pn; i++) pattern += pattern_bytes[rng() % (sizeof pattern_bytes - 1)];
        for (int i = 0; i < nn; i++) number += number_bytes[rng() % (sizeof number_bytes - 1)];
        bool want = model(number, pattern);
        if (want) matched++;
        SCOPED_TRACE("pattern '" + pattern + "' number '" + number + "'");
        ASSERT_EQ(matches(number, pattern), want);
    }
    EXPECT_GT(matched, 1000);
}

TEST(DialPattern, KnowsTheDialCharacters)
{
    string all;
    for (int c = 1; c < 256; c++)
        if (dial_character(static_cast<uint8_t>(c))) all += static_cast<char>(c);
    EXPECT_EQ(all, "#*+-0123456789");
}

TEST(DialPattern, BoundsTheWork)
{
    string ones(DIAL_MAX_NUMBER, '1');
    EXPECT_TRUE(matches(ones, "%"));
    EXPECT_TRUE(matches(ones, "1*1"));
    EXPECT_FALSE(matches(ones + "1", "%"));

    // A flood of stars collapses; alternating stars and digits stay within
    // the step bound and give the right answer quickly.
    EXPECT_TRUE(matches(ones, string(10000, '*') + "1"));
    EXPECT_TRUE(matches(ones, string(10000, '%')));
    string pairs;
    for (int i = 0; i < 1000; i++) pairs += "*1";
    EXPECT_TRUE(matches(ones, pairs));
    EXPECT_FALSE(matches(ones, pairs + "2"));
    string many;
    for (int i = 0; i < 5000; i++) many += "%1";
    EXPECT_FALSE(matches(ones, many)); // needs more ones than there are
    EXPECT_FALSE(matches(string(10000, '1'), "%"));
}
