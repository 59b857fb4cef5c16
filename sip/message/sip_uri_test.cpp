// URI and name-address members: parse on first use, setters that keep the
// other parts, copies that carry both flags and share text blocks.
#include "sip/message/name_addr.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

namespace {

sip_uri uri_of(const char* text)
{
    sip_uri u;
    sip_uri_from_text(u, str_from_cstr(text));
    return u;
}

struct uri_member {
    const char* name;
    str sip_uri::*field;
};

const uri_member uri_fields[] = {
    { "scheme", &sip_uri::scheme }, { "user", &sip_uri::user }, { "password", &sip_uri::password },
    { "host", &sip_uri::host },     { "port", &sip_uri::port },
};

} // namespace

TEST(SipUri, InitialStates)
{
    sip_uri u;
    sip_uri_init(u);
    EXPECT_EQ(u.needs_parse, 0);
    EXPECT_EQ(u.modified, 1);
    EXPECT_TRUE(string_is_empty(u.text));
    EXPECT_TRUE(u.params.empty() && u.headers.empty());
    EXPECT_TRUE(string_is_empty(sip_uri_user(u)));

    name_addr na;
    name_addr_default_init(na);
    EXPECT_EQ(na.angle_brackets, 1);
    EXPECT_EQ(na.display_quoted, 1);
    EXPECT_EQ(na.needs_parse, 0);
    EXPECT_EQ(na.modified, 0);
    EXPECT_EQ(na.uri.modified, 1);
}

TEST(SipUri, GettersParseOnFirstUse)
{
    static const struct {
        const char* text;
        const char* scheme;
        const char* user; // what sip_uri_user gives
        const char* host_lower;
        const char* port;
    } rows[] = {
        { "sip:alice@Example.COM:5070;transport=tcp", "sip", "alice", "example.com", "5070" },
        { "tel:+4930123;phone-context=x", "tel", "+4930123", "+4930123", "" },
        { "TEL:+4930123", "TEL", "", "+4930123", "" }, // only "tel" exactly moves the number
        { "sips:[2001:DB8::1]:5061", "sips", "", "[2001:db8::1]", "5061" },
        { "sip:bob:secret@host", "sip", "bob", "host", "" },
        { "", "", "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        sip_uri u = uri_of(r.text);
        EXPECT_EQ(u.needs_parse, 1);
        EXPECT_EQ(to_std(sip_uri_user(u)), r.user);
        EXPECT_EQ(u.needs_parse, 0);
        EXPECT_EQ(u.modified, 0);
        EXPECT_EQ(to_std(sip_uri_scheme(u)), r.scheme);
        EXPECT_EQ(to_std(sip_uri_host_lower(u)), r.host_lower);
        EXPECT_EQ(to_std(sip_uri_port(u)), r.port);
        EXPECT_EQ(to_std(u.text), r.text); // reading never rewrites the text
    }
}

TEST(SipUri, SettersParseFirstSoOtherPartsSurvive)
{
    static const struct {
        const char* name;
        void (*set)(sip_uri&, const str&);
        str sip_uri::*field;
    } setters[] = {
        { "scheme", sip_uri_set_scheme, &sip_uri::scheme },
        { "user", sip_uri_set_user, &sip_uri::user },
        { "host", sip_uri_set_host, &sip_uri::host },
        { "port", sip_uri_set_port, &sip_uri::port },
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        sip_uri u = uri_of("sip:alice@example.com:5070;lr?Subject=hi");
        s.set(u, str_from_cstr("NEW"));
        EXPECT_EQ(u.needs_parse, 0);
        EXPECT_EQ(u.modified, 1);
        EXPECT_EQ(to_std(u.*s.field), "NEW");
        static const char* const parsed[] = { "sip", "alice", "", "example.com", "5070" };
        for (size_t i = 0; i < std::size(uri_fields); i++) {
            if (uri_fields[i].field == s.field)
                continue;
            SCOPED_TRACE(uri_fields[i].name);
            EXPECT_EQ(to_std(u.*uri_fields[i].field), parsed[i]);
        }
        EXPECT_EQ(u.params.size(), 1u);
        EXPECT_EQ(u.headers.size(), 1u);
    }
    sip_uri u = uri_of("sip:alice@example.com?Subject=hi&Priority=urgent");
    sip_uri_clear_headers(u);
    EXPECT_TRUE(u.headers.empty());
    EXPECT_EQ(u.modified, 1);
    EXPECT_EQ(to_std(sip_uri_user(u)), "alice");
}

TEST(SipUri, CopyCarriesFlagsAndSharesBlocks)
{
    sip_uri src = uri_of("sip:alice:pw@example.com:5070;lr;ttl=3?Subject=hi");
    sip_uri unparsed;
    sip_uri_copy(unparsed, src);
    EXPECT_EQ(unparsed.needs_parse, 1); // parses on its own first use
    EXPECT_EQ(unparsed.text.block, src.text.block);
    sip_uri_parse_if_needed(src);

    sip_uri dst = uri_of("sip:old@old");
    sip_uri_parse_if_needed(dst);
    EXPECT_EQ(&sip_uri_assign(dst, src), &dst);
    EXPECT_EQ(dst.needs_parse, 0);
    EXPECT_EQ(dst.modified, 0);
    EXPECT_EQ(dst.text.block, src.text.block);
    for (const auto& m : uri_fields) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ((dst.*m.field).block, (src.*m.field).block);
        std::string before = to_std(src.*m.field);
        append_cstr(dst.*m.field, "x");
        EXPECT_EQ(to_std(src.*m.field), before);
    }
    ASSERT_EQ(dst.params.size(), 2u);
    EXPECT_EQ(dst.params[1].second.block, src.params[1].second.block);
    append_cstr(dst.params[1].second, "0");
    EXPECT_EQ(to_std(src.params[1].second), "3");
    EXPECT_EQ(to_std(unparsed.user), "");
    EXPECT_EQ(to_std(sip_uri_user(unparsed)), "alice");

    sip_uri_destroy(dst);
    EXPECT_TRUE(string_is_empty(dst.text) && dst.params.empty());
    EXPECT_EQ(to_std(sip_uri_host_lower(src)), "example.com");
    EXPECT_EQ(&sip_uri_assign(src, src), &src);
    EXPECT_EQ(to_std(src.port), "5070");
    sip_uri_destroy(unparsed);
    sip_uri_destroy(src);
}

TEST(NameAddr, PartsParseOnFirstUseAndSettersMarkChanged)
{
    name_addr na;
    name_addr_from_text(na, str_from_cstr("\"Alice A\" <sip:alice@example.com>;tag=abc;x=1"));
    EXPECT_EQ(na.needs_parse, 1);
    EXPECT_EQ(to_std(name_addr_display(na)), "Alice A");
    EXPECT_EQ(na.needs_parse, 0);
    EXPECT_EQ(to_std(name_addr_tag(na)), "abc");
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(na))), "alice");
    EXPECT_EQ(na.params.size(), 1u);
    EXPECT_EQ(na.modified, 0);

    // A change through the URI reference marks the URI, not the name-address.
    sip_uri_set_user(name_addr_uri(na), str_from_cstr("bob"));
    EXPECT_EQ(na.modified, 0);
    EXPECT_EQ(na.uri.modified, 1);

    static const struct {
        const char* name;
        void (*set)(name_addr&);
    } setters[] = {
        { "display", [](name_addr& n) { name_addr_set_display(n, str_from_cstr("B")); } },
        { "tag", [](name_addr& n) { name_addr_set_tag(n, str_from_cstr("t2")); } },
        { "uri", [](name_addr& n) {
              sip_uri u;
              sip_uri_from_text(u, str_from_cstr("sip:carol@example.net"));
              name_addr_set_uri(n, u);
          } },
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        name_addr n;
        name_addr_from_text(n, str_from_cstr("Bob <sip:bob@example.org>;tag=1"));
        s.set(n);
        EXPECT_EQ(n.needs_parse, 0); // parsed before the change
        EXPECT_EQ(n.modified, 1);
        EXPECT_FALSE(string_is_empty(n.tag));
        EXPECT_FALSE(string_is_empty(name_addr_display(n)));
        EXPECT_FALSE(string_is_empty(sip_uri_user(name_addr_uri_const(n))));
    }
    // Clearing the parameters neither parses nor marks changed.
    name_addr pending;
    name_addr_from_text(pending, str_from_cstr("<sip:a@b>;x=1"));
    name_addr_clear_params(pending);
    EXPECT_EQ(pending.needs_parse, 1);
    EXPECT_EQ(pending.modified, 0);
    name_addr_destroy(pending);
    name_addr_destroy(na);
}

TEST(NameAddr, CopyAndDestroy)
{
    name_addr src;
    name_addr_from_text(src, str_from_cstr("\"A\" <sip:a@example.com;lr>;tag=t;p=q"));
    name_addr_parse(src);
    name_addr dst;
    name_addr_from_text(dst, str_from_cstr("<sip:old@old>;tag=o"));
    name_addr_parse(dst);
    name_addr_copy(dst, src);
    EXPECT_EQ(dst.text.block, src.text.block);
    EXPECT_EQ(dst.display.block, src.display.block);
    EXPECT_EQ(dst.tag.block, src.tag.block);
    EXPECT_EQ(dst.uri.text.block, src.uri.text.block);
    EXPECT_EQ(dst.angle_brackets, src.angle_brackets);
    EXPECT_EQ(dst.display_quoted, src.display_quoted);
    EXPECT_EQ(dst.needs_parse, 0);
    ASSERT_EQ(dst.params.size(), 1u);
    append_cstr(dst.tag, "2");
    append_cstr(dst.params[0].second, "2");
    EXPECT_EQ(to_std(src.tag), "t");
    EXPECT_EQ(to_std(src.params[0].second), "q");
    {
        name_addr copy(src);
        name_addr_destroy(copy);
        EXPECT_TRUE(string_is_empty(copy.text) && string_is_empty(copy.uri.text));
    }
    EXPECT_EQ(to_std(name_addr_display(src)), "A");
    EXPECT_EQ(&name_addr_assign(src, src), &src);
    EXPECT_EQ(to_std(src.tag), "t");
    name_addr_destroy(dst);
    name_addr_destroy(src);
}

TEST(SipUri, MalformedTextGivesPartsWithoutCrashing)
{
    static const char* const texts[] = {
        ":", "sip:", "sip:@", "sip:a@", "sip:[", "sip:[::1", "sip:host:", "sip:;;;", "sip:?&&",
        "sip:a@b@c", "sip:a;x=1@b", "\x00\xff", "sip:" "\xff\xfe" "@[]:;=?=&",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        sip_uri u = uri_of(t);
        str user = sip_uri_user(u);
        str host = sip_uri_host_lower(u);
        EXPECT_LE(string_length(user) + string_length(host), string_length(u.text));
        name_addr na;
        name_addr_from_text(na, u.text);
        name_addr_tag(na);
        sip_uri_user(name_addr_uri_const(na));
        name_addr with_brackets;
        name_addr_from_text(with_brackets, str_from_cstr("\"<\" <") + u.text);
        EXPECT_EQ(with_brackets.needs_parse, 1);
        sip_uri_port(name_addr_uri_const(with_brackets));
        EXPECT_EQ(with_brackets.needs_parse, 0);
    }
}
