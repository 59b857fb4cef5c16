// The SIP parsing natives and their text helpers.
#include "script/sip_parsing.h"

#include "core/str_literal.h"
#include "script/script_test_util.h"

namespace {


// Checks the text helpers directly with tables of input and expected output, and the natives by
// running script lines in a script_harness and comparing what they log. The first test covers
// decoding, unquoting and splitting; the other two go through system.parseSipUri, parseSipContact
// and parseSipRoute. Malformed input has cases of its own, since its results are fixed behaviour
// that scripts can see.
TEST(ScriptSipText, UnescapeUnquoteAndSplit)
{
    static const struct {
        const char* in;
        const char* want;
    } unescape[] = {
        { "a%20b", "a b" }, { "%4a%4A", "JJ" }, { "x%zzy", "x" "y" }, { "x%2", "x" }, { "x%", "x" }, { "%%41", "1" },
    };
    for (const auto& r : unescape) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(sip_unescape(S(r.in))), r.want);
    }
    // Without the C++ escapes the input is "Al \"B\\" x, with both inner pairs inside the quoted
    // string. The escaped '"' and the escaped backslash each lose one backslash, and the blank and
    // x after the closing mark are copied.
    EXPECT_EQ(to_std(sip_unquote(S("\"Al \\\"B\\\\\" x"))), "Al \"B\\ x");
    // The first row ends in a separator and still gives three pieces, while the second starts with
    // one and gets an empty first piece. In the third an escaped '"' keeps the ';' after it inside
    // the quoted string.
    static const struct {
        const char* in;
        std::vector<std::string> want;
    } splits[] = {
        { "a; b ;\"c;d\" ;", { "a", "b", "\"c;d\"" } },
        { ";x", { "", "x" } },
        { "\"a\\\";b\";c", { "\"a\\\";b\"", "c" } },
        { "", {} },
    };
    for (const auto& r : splits) {
        SCOPED_TRACE(r.in);
        std::vector<std::string> got;
        for (const str& p : split_unquoted(S(r.in), ';', true))
            got.push_back(to_std(p));
        EXPECT_EQ(got, r.want);
    }
}

// JSON.stringify in the first case also fixes the order of the properties, so reordering the
// pushes in parseSipUri fails here.
TEST(ScriptSipParsing, Uris)
{
    script_harness h;
    // In the parameter case "h;lr;a=b=c;;a=d;=x", lr gets an empty value, a is first "b" and then
    // "d", and both the empty piece and the nameless "=x" are left out.
    expect_js_cases(h, {
        { "console.log(JSON.stringify(system.parseSipUri('sip:alice@pbx.example;transport=tcp?subject=hi')));",
          { "{\"headers\":{\"subject\":\"hi\"},\"host\":\"pbx.example\",\"original\":"
            "\"sip:alice@pbx.example;transport=tcp?subject=hi\",\"parameters\":{\"transport\":\"tcp\"},"
            "\"pass\":\"\",\"port\":\"\",\"scheme\":\"sip\",\"user\":\"alice\"}" } },
        { "var u = system.parseSipUri('bob@example.com'); console.log(u.scheme, u.user, u.host);",
          { "sip bob example.com" } },
        { "var u = system.parseSipUri('myhost:5060'); var v = system.parseSipUri('my.host:5060');"
          "console.log(u.scheme, u.host, '|', v.scheme, v.host, v.port);",
          { "myhost 5060 | sip my.host 5060" } },
        { "var u = system.parseSipUri('SIPS:a@b'); console.log(u.scheme);", { "sips" } },
        { "var u = system.parseSipUri('sip:h?x=a@b'); console.log(u.user, u.host, JSON.stringify(u.headers));",
          { "h?x=a b {}" } },
        { "var u = system.parseSipUri('sip:a%20b@h'); var v = system.parseSipUri('sip:a%20b:p%41@h');"
          "console.log(u.user, '|', v.user, v.pass);", { "a%20b | a b pA" } },
        { "var u = system.parseSipUri('sip:%41h'); var v = system.parseSipUri('sip:%41h:7');"
          "console.log(u.host, v.host, v.port);", { "%41h Ah 7" } },
        { "var u = system.parseSipUri('sip:[2001:db8::1]:5061'); var v = system.parseSipUri('sip:2001:db8::1');"
          "var w = system.parseSipUri('sip:[::1'); console.log(u.host, u.port, v.host, v.port, w.host);",
          { "2001:db8::1 5061 2001 db8::1 ::" } },
        { "var u = system.parseSipUri('sip:h;lr;a=b=c;;a=d;=x'); console.log(JSON.stringify(u.parameters));",
          { "{\"a\":\"d\",\"lr\":\"\"}" } },
        { "try { system.parseSipUri(5); } catch (e) { console.log(e.name); }", { "TypeError" } },
    });
}

TEST(ScriptSipParsing, ContactsAndRoutes)
{
    script_harness h;
    // The contact text passes through a C++ and a JavaScript literal, so four backslashes here
    // reach the parser as one. In the route case the first call adds three entries behind 'old'
    // and skips the empty one between two commas; the second adds <sip:w> and loses the unclosed
    // <sip:open.
    expect_js_cases(h, {
        { "console.log(JSON.stringify(system.parseSipContact("
          "'\"Al \\\\\"x\\\\\" <y\" <sip:al@h;lr> ;tag=12; expires=60 ;q = \"0.5\";novalue;=bad;a=b=c')));",
          { "{\"content\":\"\\\"Al \\\\\\\"x\\\\\\\" <y\\\" <sip:al@h;lr>\",\"name\":\"Al \\\"x\\\" <y\","
            "\"uri\":\"sip:al@h;lr\",\"tag\":\"12\",\"header\":[[\"expires\",\"60\"],[\"q\",\"\\\"0.5\\\"\"],"
            "[\"novalue\",\"\"]]}" } },
        { "console.log(JSON.stringify(system.parseSipContact('sip:bare@h;tag=1')));",
          { "{\"content\":\"sip:bare@h;tag=1\",\"name\":\"\",\"uri\":\"\",\"header\":[]}" } },
        { "var c = system.parseSipContact('Bob <sip:b@h>;tag='); console.log(c.name, c.uri, String('tag' in c));",
          { "Bob sip:b@h false" } },
        { "var c = system.parseSipContact('<>'); console.log('[' + c.uri + ']', c.content);", { "[] <>" } },
        { "var a = ['old']; system.parseSipRoute(a, '\"a, b\" <sip:x>, <sip:y;p=\",\">,, <sip:z>');"
          "system.parseSipRoute(a, ' <sip:w> , <sip:open'); console.log(JSON.stringify(a));",
          { "[\"old\",\"\\\"a, b\\\" <sip:x>\",\"<sip:y;p=\\\",\\\">\",\"<sip:z>\",\"<sip:w>\"]" } },
        { "var a = []; system.parseSipRoute(a, '\"unclosed, x'); console.log(String(a.length));", { "0" } },
    });
}

} // namespace
