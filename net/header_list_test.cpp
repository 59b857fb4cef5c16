#include "net/header_list.h"
#include <gtest/gtest.h>
#include <string>
#include "core/test_util.h"

namespace {

// name=value pairs joined by "|", secret flags left out.
std::string flat(const header_list& list)
{
    std::string out;
    for (const http_header& h : list) {
        if (!out.empty())
            out += "|";
        out += to_std(h.name) + "=" + to_std(h.value);
    }
    return out;
}

} // namespace

TEST(HeaderList, ParsesHeaderBlocks)
{
    static const struct { const char* text; const char* want; } rows[] = {
        // A response block: the status line yields nothing, the TAB line continues X-A.
        { "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n\tcontinued \r\n\r\n",
          "Content-Type=text/plain|X-A=1 continued" },
        { "Location: http://srv.test:8080/a?b=c\r\nDate: 10:20:30\r\n",
          "Location=http://srv.test:8080/a?b=c|Date=10:20:30" },
        // Nothing to continue yet: an ordinary line.
        { "  X-First : v \r\nX-B: w", "X-First=v|X-B=w" },
        { "A: 1\nA: 2\n\n\nB:\n", "A=1|A=2|B=" },
        { "no colon here\r\n: empty name\r\n", "=empty name" },
        { "", "" },
        { "\r\n\r\n", "" },
        { "K: v\r\n \t \r\n", "K=v " },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        header_list list;
        split_headers(list, str_from_cstr(r.text));
        EXPECT_EQ(flat(list), r.want);
        for (const http_header& h : list)
            EXPECT_EQ(h.secret, 0);
    }
}

TEST(HeaderList, ParseAppendsSplitReplaces)
{
    header_list list;
    header_list_init_one(list, str_from_cstr("Accept"), str_from_cstr("*/*"));
    header_list_parse(list, str_from_cstr("\tx: y\r\n"));
    // The list was not empty: the TAB line continues Accept.
    EXPECT_EQ(flat(list), "Accept=*/* x: y");
    split_headers(list, str_from_cstr("Host: a\r\n"));
    EXPECT_EQ(flat(list), "Host=a");
    destroy_header_list(list);
    EXPECT_TRUE(list.empty());
}

TEST(HeaderList, GetIgnoresCaseAndTakesTheFirst)
{
    header_list list;
    header_list_append(list, str_from_cstr("Content-Type"), str_from_cstr("Text/HTML"));
    header_list_append(list, str_from_cstr("X-Dup"), str_from_cstr("one"));
    header_list_append(list, str_from_cstr("x-dup"), str_from_cstr("two"));
    static const struct { const char* name; const char* want; } rows[] = {
        { "content-type", "Text/HTML" }, { "CONTENT-TYPE", "Text/HTML" },
        { "X-DUP", "one" }, { "Content-Typ", "" }, { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(header_list_get(list, str_from_cstr(r.name))), r.want);
    }
}

TEST(HeaderList, PrintsOneLinePerHeaderSecretsIncluded)
{
    header_list list;
    header_list_append(list, str_from_cstr("A"), str_from_cstr("1"));
    header_list_add(list, str_from_cstr("Authorization"), str_from_cstr("Basic x"), 1);
    EXPECT_EQ(to_std(header_list_print(list)), "A: 1\nAuthorization: Basic x\n");
    header_list_init(list);
    EXPECT_EQ(to_std(header_list_print(list)), "");
}
