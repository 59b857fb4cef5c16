#include "core/brace_variables.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

TEST(BraceVariables, ExpandsTrimmedLowerCaseNames)
{
    std::map<str, str> vars = { { str_from_cstr("domain"), str_from_cstr("example.com") },
                                { str_from_cstr("http-adr"), str_from_cstr("10.0.0.1:80") } };
    static const struct { const char* in; const char* want; } rows[] = {
        { "<http://{http-adr}/ring.wav>", "<http://10.0.0.1:80/ring.wav>" },
        { "{ Domain }/{DOMAIN}", "example.com/example.com" },
        { "a{unknown}b", "ab" },
        { "open {domain", "open {domain" },
        { "", "" },
        { "{}", "" },
        // The latest "{" before the first "}" opens the placeholder.
        { "x{a{domain}b}", "x{aexample.comb}" },
        { "a}b{c", "a}b{c" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(expand_brace_variables(str_from_cstr(r.in), vars)), r.want);
    }
}

TEST(BraceVariables, NextPlaceholderSplitsAtTheLatestOpeningBrace)
{
    static const struct {
        const char* in;
        bool found;
        const char *before, *name, *rest;
    } rows[] = {
        { "a{b{c}d}", true, "a{b", "c", "d}" },
        { "}{x}", true, "}", "x", "" },
        { "{}", true, "", "", "" },
        { "a}b{c", false, "-", "-", "-" },
        { "no braces", false, "-", "-", "-" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        str before = str_from_cstr("-"), name = str_from_cstr("-"), rest = str_from_cstr("-");
        EXPECT_EQ(next_brace_variable(str_from_cstr(r.in), before, name, rest), r.found);
        EXPECT_EQ(to_std(before), r.before);
        EXPECT_EQ(to_std(name), r.name);
        EXPECT_EQ(to_std(rest), r.rest);
    }
    std::map<str, str> vars = { { str_from_cstr("from"), str_from_cstr("1") }, { str_from_cstr("to"), str_from_cstr("2") } };
    EXPECT_EQ(to_std(expand_brace_variables(str_from_cstr("Call {From} to { to }{none}!"), vars)), "Call 1 to 2!");
}
