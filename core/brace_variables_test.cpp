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
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(expand_brace_variables(str_from_cstr(r.in), vars)), r.want);
    }
}
