/*
 * Runs substitute_variables over a table of templates and expected results, covering known,
 * unknown and empty variables, defaults, blanks inside the tag and braces that are not closed.
 */
#include "features/email/text_variables.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

namespace {

TEST(SubstituteVariables, ReplacesKnownNamesAndKeepsTheRest)
{
    // "empty" is present with an empty value, which makes a default apply; "unknown" is left out,
    // so its tag must come back unchanged.
    std::map<str, str> vars = {
        { str_from_cstr("name"), str_from_cstr("Alice") },
        { str_from_cstr("empty"), str() },
        { str_from_cstr("0"), str_from_cstr("2026") },
    };
    static const struct {
        const char* text;
        const char* want;
    } rows[] = {
        { "Hello {name}!", "Hello Alice!" },
        { "{ name\t}", "Alice" },
        { "{{name}}", "{Alice}" },
        { "{unknown} stays", "{unknown} stays" },
        { "{empty/none}", "none" },
        { "{empty/a/b}", "a" },
        { "{name/none}", "Alice" },
        { "{empty}", "" },
        { "open { brace", "open { brace" },
        { "{name", "{name" },
        { "(c) {0}", "(c) 2026" },
        { "", "" },
        { "p{name}q{name}", "pAliceqAlice" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(substitute_variables(str_from_cstr(r.text), vars)), r.want);
    }
}

} // namespace
