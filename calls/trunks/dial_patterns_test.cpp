/*
 * Checks the dial pattern functions mostly through tables, where each row gives the input texts
 * and the exact result wanted. The tests follow the path of a call: matching a number, turning a
 * replacement into an expression, then building trunk and extension targets from the matched text.
 * The last two cover texts that must be refused and inputs that are costly for the
 * regular-expression engine. load_groups and variables supply the area codes and the values behind
 * the backslash letters, so the expected strings depend on both.
 */
#include "calls/trunks/dial_patterns.h"

#include <gtest/gtest.h>
#include <string>
#include "calls/trunks/area_codes.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {


// "mob" holds three-digit codes and one of four digits; "de" two-digit
// ones: a group matches only codes as long as its name.
void load_groups()
{
    // The parser lowers the pattern before it asks for a group, so the "[mob]" and "[MOB]" rows
    // both need the name loaded here in capitals to be found as "mob".
    load_area_codes(S("<codes><area name=\"MOB\" description=\"mobile\">151 160 1512</area>"
                      "<area name=\"de\" description=\"two\">30 89 301</area></codes>"));
}

// Keys are the letters that follow the backslash in a replacement. \y and \z have no value here,
// so a new row using them needs an entry first.
regex_escape_table variables()
{
    regex_escape_table v;
    v['r'] = S("carrier.example");
    v['c'] = S("line1");
    v['d'] = S("pbx.example");
    v['x'] = S("p1");
    return v;
}

} // namespace

TEST(DialPatterns, SimpleMatch)
{
    // Must run before any pattern is parsed: a bracket name without a loaded group makes the whole
    // pattern a regular expression, as the "[abc]x" row shows.
    load_groups();
    // A row with simple true and an empty matched text is a pattern that was understood but did
    // not fit the number; with simple false the number was not tried at all. As a worked row,
    // "0[de]x*" on 0891234 takes 0, then the code 89, then 1 for the "x", and leaves 234.
    static const struct {
        const char* pattern;
        const char* number;
        bool simple;
        const char* matched;  // "" for no match
    } rows[] = {
        { "", "123", true, "" },
        { " \t ", "123", true, "" },
        { "9*", "9", true, "" },          // "*" needs a character
        { "9*", "912", true, "12" },
        { "0049x*|110", "110", true, "110" },
        { "0049x*|110", "0049301234", true, "01234" },
        { "9*|911", "911", true, "11" },  // the star text carries over
        { "911|9*", "911", true, "11" },  // the last match with a star wins
        { "[2-4]x", "25", true, "25" },
        { "[2-4]x", "45", true, "45" },
        { "[2-4]x", "55", true, "" },
        { "[2-4]x", "2", true, "" },
        { "[13579]x", "32", true, "32" },
        { "12", "12", true, "12" },
        { "12", "3125", true, "" },       // anchored at both ends
        { "X", "7", true, "7" },          // upper case reads as lower
        { "+49*", "+4930", true, "30" },
        { " 100 | | 200 ", "200", true, "200" },
        { "[mob]*", "1511234", true, "1234" },
        { "[MOB]*", "1601234", true, "1234" },
        { "[mob]*", "1512345", true, "2345" },  // "1512" is never tried
        { "0[de]x*", "0891234", true, "234" },
        { "0[de]x*", "0301234", true, "234" },
        { "[de]", "301", true, "" },            // two characters only
        { "[de]", "30", true, "30" },
        { "[abc]x", "12", false, "" },          // no group "abc"
        { "[12", "1", false, "" },              // not closed
        { "9+1", "9+1", false, "" },
        { "[+1]", "1", false, "" },
        { "*9", "19", false, "" },
        { "1-2", "1-2", false, "" },
        { "12.*", "3125", false, "" },
        { "#1", "#1", false, "" },
        { "100|12.*", "100", false, "" },       // one bad alternative decides
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " / " + r.number);
        // Starts as the opposite of the wanted value, so a call that failed to write the flag
        // would not pass by chance.
        bool simple = !r.simple;
        str matched;
        simple_match(1, S(r.pattern), S(r.number), simple, matched);
        EXPECT_EQ(simple, r.simple);
        EXPECT_EQ(to_std(matched), r.matched);
    }
}

TEST(DialPatterns, SimpleMatchLogsEveryMatchingAlternative)
{
    log_capture_all();
    bool simple = false;
    str matched;
    simple_match(0, S(" 91x|9*|8*"), S("912"), simple, matched);
    // The number fits "91x" and "9*" but not "8*", hence two lines. The double space before 91x is
    // the pattern's own leading blank: the log names the text as it was passed in, not the trimmed
    // one.
    EXPECT_EQ(logged_lines(), (std::vector<std::string>{ "Dialplan: Simple match 912 to  91x|9*|8*",
                                                         "Dialplan: Simple match begin of 912 to  91x|9*|8*" }));
    // "91x" first gives 912, then "9*" replaces it with its star text.
    EXPECT_EQ(to_std(matched), "12");
}

TEST(DialPatterns, ReplacementToRegex)
{
    // In the wanted texts \\r is a backslash and the letter r, not a carriage return: the host is
    // still a variable at this stage. "1*2" and "00\\1" come back unchanged because a star in the
    // middle or a backslash rules out the short form.
    static const struct {
        const char* in;
        const char* want;
    } rows[] = {
        { "", "sip:\\1@\\r;user=phone" },
        { "*", "sip:\\1@\\r;user=phone" },
        { "+49*", "sip:\\+49\\1@\\r;user=phone" },
        { "+4930", "sip:\\+4930@\\r;user=phone" },
        { "0*", "sip:0\\1@\\r;user=phone" },
        { "100", "sip:100@\\r;user=phone" },
        { "\\1", "\\1" },
        { "00\\1", "00\\1" },
        { "sip:\\1@\\d", "sip:\\1@\\d" },
        { "1*2", "1*2" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(replacement_to_regex(S(r.in))), r.want);
    }
}

TEST(DialPatterns, TrunkDestinationOfASimplePattern)
{
    // The host argument and the variable \r have the same value, so short forms and written-out
    // replacements end in the same host although they get it in different ways. In the last three
    // rows the empty matched text decides, whatever the replacement is.
    static const struct {
        const char* replacement;
        const char* matched;
        const char* want;
    } rows[] = {
        { "", "12345", "sip:12345@carrier.example;user=phone" },
        { "*", "12345", "sip:12345@carrier.example;user=phone" },
        { "0049*", "12345", "sip:004912345@carrier.example;user=phone" },
        { "+49*", "12345", "sip:+4912345@carrier.example;user=phone" },
        { "110", "12345", "sip:110@carrier.example;user=phone" },
        { "+4930110", "12345", "sip:+4930110@carrier.example;user=phone" },
        { "sip:\\1@\\d", "12345", "sip:12345@pbx.example" },
        { "sip:\\c-\\1@\\r", "12345", "sip:line1-12345@carrier.example" },
        { "sip:0\\1@gw.example", "12345", "sip:012345@gw.example" },
        { "", "", "" },
        { "0049*", "", "" },
        { "sip:\\1@\\d", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.replacement) + " / " + r.matched);
        EXPECT_EQ(to_std(simple_trunk_destination(S(r.replacement), S(r.matched),
                                                  S("carrier.example"), variables())),
                  r.want);
    }
}

TEST(DialPatterns, ExtensionTargetOfASimplePattern)
{
    // Short forms give a bare number here, without the "sip:" and host of the trunk case. An empty
    // replacement also differs: it gives no target, where a trunk would dial the matched text. In
    // "\\x\\1" the variable p1 and the matched 25 join to p125.
    static const struct {
        const char* replacement;
        const char* matched;
        const char* want;
    } rows[] = {
        { "7*", "25", "725" },
        { "*", "25", "25" },
        { "+49*", "25", "+4925" },
        { "100", "25", "100" },
        { "\\1", "25", "25" },            // the expression (.*) takes it whole
        { "4\\1", "25", "425" },
        { "\\x\\1", "25", "p125" },
        { "", "25", "" },
        { "7*", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.replacement) + " / " + r.matched);
        EXPECT_EQ(to_std(simple_pattern_to_regex(S(r.matched), S(r.replacement), variables())),
                  r.want);
    }
}

// An expression is "!pattern!replacement!i": a "!" in an entry's text
// would move the split, so such a text is refused and nothing matches.
TEST(DialPatterns, TextsHoldingTheDelimiterAreRefused)
{
    log_capture_all();
    // Unrefused, the expression would end at the "!" after the host, and the rest of the text
    // would be read as flags. The log line is expected as well, so the skipped entry can be
    // traced.
    EXPECT_EQ(to_std(simple_trunk_destination(S("sip:\\1@evil.example!i!x"), S("123"),
                                              S("carrier.example"), variables())),
              "");
    EXPECT_TRUE(was_logged("Dialplan: sip:\\1@evil.example!i!x holds \"!\", the entry is skipped"));
    EXPECT_EQ(to_std(simple_pattern_to_regex(S("123"), S("1!x"), variables())), "");
    EXPECT_FALSE(dial_entry_text_usable(0, S("^1!")));
    EXPECT_TRUE(dial_entry_text_usable(0, S("^1(2|3)$")));
}

// Callers choose the numbers: a long subject or a deeply nested pattern
// ends in no match, not in a stalled control thread.
TEST(DialPatterns, HostileSubjectsAndPatternsGiveNoMatch)
{
    std::string digits(4096, '1');
    // The subject holds no 2, so this can never match, but the nested repeats allow a vast number
    // of ways to split the ones, which a plain backtracking matcher could try in turn.
    EXPECT_EQ(to_std(regex_substitute_impl(from_std(digits + "@pbx.example"),
                                           S("!(1*)*2!\\1!i"), variables())),
              "");
    std::string nested;
    for (int i = 0; i < 400; i++)
        nested += "(";
    nested += "1";
    for (int i = 0; i < 400; i++)
        nested += ")*";
    // A match would put "x" into the result, so an empty one shows that the 400 nested groups were
    // given up.
    EXPECT_EQ(to_std(regex_substitute_impl(S("1111@pbx.example"), from_std("!" + nested + "!x!"),
                                           variables())),
              "");
    // The replacement must not be a short form, because those are copied without the engine. This
    // one runs "(.*)" over all 4096 digits, and even that plain expression is expected to give
    // nothing at this length.
    EXPECT_EQ(to_std(simple_trunk_destination(S("sip:\\1@\\r"), from_std(digits), S("h"), variables())),
              "");
}
