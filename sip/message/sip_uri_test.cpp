// URI and name-address members: parse on first use, setters that keep the
// other parts, copies that carry both flags and share text blocks.
#include "sip/message/name_addr.h"

#include <gtest/gtest.h>
#include "core/test_util.h"
#include "sip/message/sip_quoting.h"

namespace {

// The URI comes back holding just its text, with needs_parse still 1. The split runs at the first
// getter, setter or explicit parse, which lets a test look at the state before it.
sip_uri uri_of(const char* text)
{
    sip_uri u;
    sip_uri_from_text(u, str_from_cstr(text));
    return u;
}

// Pointing at the raw field matters: a loop can read a part without calling a getter, and a getter
// would start the parse that some checks want to see pending.
struct uri_member {
    const char* name;
    str sip_uri::*field;
};

// The order here is a contract with the parsed array in the setter test, which is indexed by the
// same i. A part added or moved here must be added or moved there too.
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
    // With modified at 1, print_uri builds its result from the parts. At 0 it would return the
    // empty text, and parts filled in on a fresh URI would never be printed.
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
    // In the first tel row the text after the colon starts with "+", so is_integer rejects it and
    // tel becomes the scheme. The parser then puts +4930123 in host, and sip_uri_user hands out
    // that same number as the user while host keeps it.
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
        // sip_uri_parse resets modified along with needs_parse, so a URI that was merely read
        // still prints its stored text instead of being rebuilt from parts.
        EXPECT_EQ(u.modified, 0);
        EXPECT_EQ(to_std(sip_uri_scheme(u)), r.scheme);
        EXPECT_EQ(to_std(sip_uri_host_lower(u)), r.host_lower);
        EXPECT_EQ(to_std(sip_uri_port(u)), r.port);
        EXPECT_EQ(to_std(u.text), r.text); // reading never rewrites the text
    }
}

// A setter has to parse before it writes. The parse clears all five parts and both lists and
// refills them from the text, so one that ran after the write would replace "NEW" with the old
// value.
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
        // The field is read directly, so a parse left pending by the setter could not hide behind
        // a getter here.
        EXPECT_EQ(to_std(u.*s.field), "NEW");
        // These are the parts of the text above in the order of uri_fields. The empty third entry
        // is the password, which that text does not have.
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
    // Clearing needs the same order as setting: parse first, then empty the list. Otherwise the
    // sip_uri_user call below would parse the text and bring Subject and Priority back.
    sip_uri_clear_headers(u);
    EXPECT_TRUE(u.headers.empty());
    EXPECT_EQ(u.modified, 1);
    EXPECT_EQ(to_std(sip_uri_user(u)), "alice");
}

TEST(SipUri, CopyCarriesFlagsAndSharesBlocks)
{
    sip_uri src = uri_of("sip:alice:pw@example.com:5070;lr;ttl=3?Subject=hi");
    sip_uri unparsed;
    // Copied before src is parsed, so this copy takes over needs_parse at 1 and the text alone.
    // The assignment to dst further down covers the other state, a source that is already split.
    sip_uri_copy(unparsed, src);
    EXPECT_EQ(unparsed.needs_parse, 1); // parses on its own first use
    EXPECT_EQ(unparsed.text.block, src.text.block);
    sip_uri_parse_if_needed(src);

    // The target starts out parsed with its own parts, so the assignment has to replace old values
    // and not merely fill an empty object.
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
        // Both sides hold the same block at this point, as the line above checks. An append that
        // wrote into it in place could change what src reads, so the append must leave the shared
        // bytes alone.
        append_cstr(dst.*m.field, "x");
        EXPECT_EQ(to_std(src.*m.field), before);
    }
    // This has to be an ASSERT: the next lines index params[1], which would be out of range if the
    // copy had lost the list. Entry 0 is lr and entry 1 is ttl=3, so the append makes "30" in dst
    // while src keeps "3".
    ASSERT_EQ(dst.params.size(), 2u);
    EXPECT_EQ(dst.params[1].second.block, src.params[1].second.block);
    append_cstr(dst.params[1].second, "0");
    EXPECT_EQ(to_std(src.params[1].second), "3");
    // Reading the field directly shows that parsing src left this copy untouched. The getter on
    // the next line then runs the copy's own parse and finds alice.
    EXPECT_EQ(to_std(unparsed.user), "");
    EXPECT_EQ(to_std(sip_uri_user(unparsed)), "alice");

    // dst goes first while src still shares blocks with it. The host check that follows shows that
    // destroying one holder leaves the text of the other readable.
    sip_uri_destroy(dst);
    EXPECT_TRUE(string_is_empty(dst.text) && dst.params.empty());
    EXPECT_EQ(to_std(sip_uri_host_lower(src)), "example.com");
    // Self-assignment must not drop the old parts before reading the new ones, since they are the
    // same objects. The port is still 5070 afterwards.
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
    // The text has two parameters, but tag is kept in its own field, so the list holds just x=1.
    EXPECT_EQ(na.params.size(), 1u);
    EXPECT_EQ(na.modified, 0);

    // A change through the URI reference marks the URI, not the name-address.
    sip_uri_set_user(name_addr_uri(na), str_from_cstr("bob"));
    EXPECT_EQ(na.modified, 0);
    // The two flags are independent: code that looked at na.modified alone would miss the new
    // user.
    EXPECT_EQ(na.uri.modified, 1);

    // Every setter writes a non-empty value into a name-address that already has a display name, a
    // tag and a URI user. The same three non-empty checks therefore fit each row, whichever part
    // was changed.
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
        // The tag is read from the field before any getter runs, so it shows what the setter left
        // behind. Had the setter skipped the parse, the old tag would be missing in the display
        // and uri rows.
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
    // Parsing both sides first means that the copy must overwrite a filled target, here one with
    // tag o and no other parameters.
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
    // Tag and parameter value share blocks with src after the copy, so appending to them in dst
    // gives "t2" and "q2" while src must still read "t" and "q".
    append_cstr(dst.tag, "2");
    append_cstr(dst.params[0].second, "2");
    EXPECT_EQ(to_std(src.tag), "t");
    EXPECT_EQ(to_std(src.params[0].second), "q");
    {
        // Destroying a copy made by the constructor empties that copy, its inner URI included, and
        // src must stay usable once the scope ends.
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
    // The split never rejects input, and each text stresses one edge. In "sip:[::1" the bracket is
    // never closed, so everything after the scheme is host. In "sip:a@b@c" the first "@" ends the
    // user, which leaves the host b@c. In "sip:;;;" the host is empty and the nameless parameters
    // are dropped.
    static const char* const texts[] = {
        ":", "sip:", "sip:@", "sip:a@", "sip:[", "sip:[::1", "sip:host:", "sip:;;;", "sip:?&&",
        "sip:a@b@c", "sip:a;x=1@b", "\x00\xff", "sip:" "\xff\xfe" "@[]:;=?=&",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        sip_uri u = uri_of(t);
        str user = sip_uri_user(u);
        str host = sip_uri_host_lower(u);
        // User and host come from separate stretches of the text, and unescaping only shortens
        // them, three bytes to one. A row with the scheme tel would break this bound, because the
        // getter returns the host as user: "tel:+4930123" has 12 bytes but would count 8 + 8 = 16.
        EXPECT_LE(string_length(user) + string_length(host), string_length(u.text));
        name_addr na;
        name_addr_from_text(na, u.text);
        name_addr_tag(na);
        sip_uri_user(name_addr_uri_const(na));
        name_addr with_brackets;
        // The display name holds a "<" inside quotes, the real bracket comes after it, and no ">"
        // is added at the end. The parse has to cope with all of that in front of each malformed
        // text.
        name_addr_from_text(with_brackets, str_from_cstr("\"<\" <") + u.text);
        EXPECT_EQ(with_brackets.needs_parse, 1);
        // Asking for the URI is what triggers the parse of the name-address, as the flag checks on
        // either side show.
        sip_uri_port(name_addr_uri_const(with_brackets));
        EXPECT_EQ(with_brackets.needs_parse, 0);
    }
}

namespace {

// Each pair is written with "=" even when its value is empty, so lr comes out as "lr=;". Order and
// duplicates are kept, which lets one string comparison check a whole list.
std::string pairs_text(const std::vector<str_pair>& list)
{
    std::string out;
    for (const str_pair& p : list)
        out += to_std(p.first) + "=" + to_std(p.second) + ";";
    return out;
}

} // namespace

TEST(SipUri, SplitsTextIntoParts)
{
    // Three rows take different paths. "host9:5060" has no scheme because the 9 stops the letter
    // scan before the colon. "h:-5" has none because is_integer accepts a minus sign, yet the port
    // takes digits only and stays empty. In "sip:h:5060x;p=1" the port ends at x, and since x is
    // not ";" the parameter loop never starts.
    static const struct {
        std::string text;
        const char* scheme;
        // The user is a std::string because one row decodes %00: its three bytes u, NUL, x would
        // be cut to "u" in a C string.
        std::string user;
        const char* password;
        const char* host;
        const char* port;
        const char* params;
        const char* headers;
    } rows[] = {
        { "sip:alice@example.com", "sip", "alice", "", "example.com", "", "", "" },
        { " \t sip:alice@example.com \r\n", "sip", "alice", "", "example.com", "", "", "" },
        { "sip:[2001:db8::1]:5061", "sip", "", "", "[2001:db8::1]", "5061", "", "" },
        { "sip:[::1];lr", "sip", "", "", "[::1]", "", "lr=;", "" },
        // A number after the colon makes a host and a port, not a scheme.
        { "host9:5060", "", "", "", "host9", "5060", "", "" },
        { "tel:1234", "", "", "", "tel", "1234", "", "" },
        { "h:-5", "", "", "", "h", "", "", "" },
        { "tel:+1234", "tel", "", "", "+1234", "", "", "" },
        // With a user section the letters before the first ":" are the scheme.
        { "alice:pw@PBX", "alice", "pw", "", "PBX", "", "", "" },
        { "sip:a%3Ab@h", "sip", "a:b", "", "h", "", "", "" },
        { "sip:bob:se%40cret@h", "sip", "bob", "se@cret", "h", "", "", "" },
        { "sip:bob:@h", "sip", "bob", "", "h", "", "", "" },
        { "sip:bob:a:b@h", "sip", "bob", "a:b", "h", "", "", "" },
        { "sip:h?a&b=c", "sip", "", "", "h", "", "", "a=;b=c;" },
        { "sip:h?&=x&b", "sip", "", "", "h", "", "", "b=;" },
        { "sip:h:5060x;p=1", "sip", "", "", "h", "5060", "", "" },
        { "sip:h;a=b=c;d;e=%41;=v;;f", "sip", "", "", "h", "", "a=b=c;d=;e=A;f=;", "" },
        { "sip:h;transport=tcp?subject=hi%20there", "sip", "", "", "h", "", "transport=tcp;",
          "subject=hi there;" },
        { "sip:a@b@c", "sip", "a", "", "b@c", "", "", "" },
        { "sip:user;par=u%40example.net@example.com", "sip", "user;par=u@example.net", "",
          "example.com", "", "", "" },
        { "SIP:Alice@Host", "SIP", "Alice", "", "Host", "", "", "" },
        // Unescaping: two hex digits make a byte; anything else stays.
        { "sip:%41lice@h", "sip", "Alice", "", "h", "", "", "" },
        { "sip:u%2@h", "sip", "u%2", "", "h", "", "", "" },
        { "sip:u%@h", "sip", "u%", "", "h", "", "", "" },
        { "sip:u%zz@h", "sip", "u%zz", "", "h", "", "", "" },
        { "sip:u%4g%4a@h", "sip", "u%4gJ", "", "h", "", "", "" },
        { "sip:u%00x@h", "sip", std::string("u\0x", 3), "", "h", "", "", "" },
        { "sip:a%4", "sip", "", "", "a%4", "", "", "" },
        { "sip:;x", "sip", "", "", "", "", "x=;", "" },
        { "", "", "", "", "", "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        sip_uri u;
        sip_uri_from_text(u, from_std(r.text));
        // This getter must come first, since it runs the parse that the direct field reads below
        // depend on.
        EXPECT_EQ(to_std(sip_uri_scheme(u)), r.scheme);
        // The raw field is wanted here. For "tel:+1234" it is empty, while sip_uri_user would
        // return the number from host, which is checked separately after the loop.
        EXPECT_EQ(to_std(u.user), r.user);
        EXPECT_EQ(to_std(sip_uri_password(u)), r.password);
        EXPECT_EQ(to_std(u.host), r.host);
        EXPECT_EQ(to_std(sip_uri_port(u)), r.port);
        EXPECT_EQ(pairs_text(u.params), r.params);
        EXPECT_EQ(pairs_text(u.headers), r.headers);
        EXPECT_EQ(u.modified, 0);
        // Parsing keeps the trimmed text, and that is what prints.
        size_t a = r.text.find_first_not_of(" \t\r\n");
        size_t b = r.text.find_last_not_of(" \t\r\n");
        // The empty row finds no character to keep, and substr with npos as its start would throw,
        // so that case is handled apart.
        std::string trimmed = a == std::string::npos ? "" : r.text.substr(a, b - a + 1);
        EXPECT_EQ(to_std(print_uri(u)), trimmed);
    }
    sip_uri tel = uri_of("tel:+1234");
    EXPECT_EQ(to_std(sip_uri_user(tel)), "+1234");
    // The host is lowered and the port follows after a colon. Without a port the colon is left out
    // too, as the next line shows.
    EXPECT_EQ(to_std(sip_uri_host_port(uri_of("sip:a@Example.COM:5070"))), "example.com:5070");
    EXPECT_EQ(to_std(sip_uri_host_port(uri_of("sip:a@Example.COM"))), "example.com");
}

TEST(SipUri, PrintsChangedPartsEscaped)
{
    // The last rows follow the nesting in print_uri. Port, parameters and headers are printed only
    // with a host, so clearing the host leaves "sip:u@". The password is printed only with a user,
    // so clearing the user leaves "sip:h". In "{x-pre- x" no brace closes the placeholder, so just
    // the "{" is copied raw and the blank after it becomes %20.
    static const struct {
        const char* text;
        void (*change)(sip_uri&);
        const char* printed;
    } rows[] = {
        { "sip:x@h", [](sip_uri& u) { sip_uri_set_user(u, str_from_cstr("a b@c")); },
          "sip:a%20b%40c@h" },
        { "sip:x@h", [](sip_uri& u) { sip_uri_set_user(u, str_from_cstr("\xe9;?/")); },
          "sip:%E9;?/@h" },
        { "sip:%61lice@h", [](sip_uri& u) { sip_uri_set_port(u, str_from_cstr("5")); },
          "sip:alice@h:5" },
        { "sip:h;transport=tcp",
          [](sip_uri& u) { sip_uri_set_parameter(u, str_from_cstr("Transport"), str_from_cstr("udp")); },
          "sip:h;transport=udp" },
        { "sip:h", [](sip_uri& u) { sip_uri_set_parameter(u, str_from_cstr("lr"), empty_str); },
          "sip:h;lr" },
        { "sip:h",
          [](sip_uri& u) { sip_uri_set_parameter(u, str_from_cstr("maddr"), str_from_cstr("{x-pre-adr}")); },
          "sip:h;maddr={x-pre-adr}" },
        { "sip:h",
          [](sip_uri& u) { sip_uri_set_parameter(u, str_from_cstr("x"), str_from_cstr("a b{x-pre-port}c d")); },
          "sip:h;x=a%20b{x-pre-port}c%20d" },
        { "sip:h",
          [](sip_uri& u) { sip_uri_set_parameter(u, str_from_cstr("x"), str_from_cstr("{x-pre- x")); },
          "sip:h;x={x-pre-%20x" },
        { "sip:h",
          [](sip_uri& u) { sip_uri_set_header(u, str_from_cstr("Subject"), str_from_cstr("a b&c")); },
          "sip:h?Subject=a%20b%26c" },
        { "sip:h?a=1&b=2",
          [](sip_uri& u) { sip_uri_set_header(u, str_from_cstr("B"), str_from_cstr("3")); },
          "sip:h?a=1&b=3" },
        { "sip:u@h;lr?a=1", [](sip_uri& u) { sip_uri_set_host(u, empty_str); }, "sip:u@" },
        { "sip:u:pw@h", [](sip_uri& u) { sip_uri_set_user(u, empty_str); }, "sip:h" },
        { "sip:u@h:5060", [](sip_uri& u) { sip_uri_set_scheme(u, empty_str); }, "u@h:5060" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        sip_uri u = uri_of(r.text);
        r.change(u);
        // This must be checked before printing, because print_uri takes a const URI and still sets
        // modified back to 0.
        EXPECT_EQ(u.modified, 1);
        EXPECT_EQ(to_std(print_uri(u)), r.printed);
        EXPECT_EQ(u.modified, 0);
        // The rebuilt string is stored as the new text, so the next print returns it without
        // escaping the parts again.
        EXPECT_EQ(to_std(u.text), r.printed);
    }
}

TEST(SipUri, MakingAndResettingSetTheFlags)
{
    sip_uri u;
    sip_uri_from_parts(u, str_from_cstr("sip"), str_from_cstr("bob"), str_from_cstr("example.com"),
                       str_from_cstr("5070"));
    EXPECT_EQ(u.needs_parse, 0);
    EXPECT_EQ(u.modified, 1);
    EXPECT_TRUE(string_is_empty(u.text));
    // Printing also stores this string as the text and clears modified, so the flags checked after
    // sip_uri_set_text start from a clean, printed URI.
    EXPECT_EQ(to_std(print_uri(u)), "sip:bob@example.com:5070");

    sip_uri_set_text(u, str_from_cstr("sip:carol@example.net"));
    EXPECT_EQ(u.needs_parse, 1);
    EXPECT_EQ(u.modified, 0);
    EXPECT_EQ(to_std(u.user), "bob"); // old parts stay until the parse
    EXPECT_EQ(to_std(sip_uri_user(u)), "carol");
    // The new text has no port, and the 5070 from the old parts is gone because the parse clears
    // every part before it splits.
    EXPECT_TRUE(string_is_empty(sip_uri_port(u)));

    sip_uri_clear(u);
    EXPECT_EQ(u.needs_parse, 0);
    // Text and modified are cleared together: with the flag at 0, print_uri returns the empty text
    // as it is.
    EXPECT_EQ(u.modified, 0);
    EXPECT_TRUE(sip_uri_empty(u));
    EXPECT_TRUE(string_is_empty(u.host) && u.params.empty() && u.headers.empty());

    sip_uri fresh;
    sip_uri_init(fresh);
    EXPECT_TRUE(sip_uri_empty(fresh)); // a new URI is changed and prints empty
    EXPECT_FALSE(sip_uri_empty(uri_of("sip:h")));
}

TEST(SipUri, ParameterAndHeaderAccess)
{
    // The names Transport and transport differ only in case, so lookups treat them as one and
    // return the first, TCP. The list still holds both, which is why the count is 3.
    sip_uri u = uri_of("sip:h;lr;Transport=TCP;transport=udp?Subject=a&subject=b");
    EXPECT_TRUE(sip_uri_has_parameter(u, str_from_cstr("LR")));
    EXPECT_FALSE(sip_uri_has_parameter(u, str_from_cstr("maddr")));
    EXPECT_EQ(to_std(sip_uri_get_parameter(u, str_from_cstr("transport"))), "TCP");
    EXPECT_EQ(to_std(sip_uri_get_parameter(u, str_from_cstr("lr"))), "");
    // A missing parameter and one without a value both read as empty. Telling lr from x takes
    // sip_uri_has_parameter.
    EXPECT_EQ(to_std(sip_uri_get_parameter(u, str_from_cstr("x"))), "");
    EXPECT_EQ(sip_uri_parameter_count(u), 3);
    EXPECT_EQ(to_std(sip_uri_get_header(u, str_from_cstr("SUBJECT"))), "a");
    EXPECT_EQ(u.modified, 0);
    // No parameter is named ttl yet, so it goes to the end of the list. The change makes print_uri
    // rebuild the URI, and the duplicates, their order and the case of their names must all
    // survive that.
    sip_uri_set_parameter(u, str_from_cstr("ttl"), str_from_cstr("1"));
    EXPECT_EQ(to_std(print_uri(u)), "sip:h;lr;Transport=TCP;transport=udp;ttl=1?Subject=a&subject=b");
}

TEST(SipUri, EscapeAndUnescape)
{
    // A placeholder passes unescaped only if it starts with the seven bytes "{x-pre-". "{x-pr}"
    // has six bytes in all, too few for the comparison, so both of its braces are escaped. The
    // texts are std::string so that a lone NUL byte can be tested.
    static const struct {
        std::string text;
        std::string escaped; // with the user class
    } escape_rows[] = {
        { "alice", "alice" },
        { "a b", "a%20b" },
        { "a@b:c", "a%40b%3Ac" },
        { "\x7f\x80\xff", "%7F%80%FF" },
        { std::string("\0", 1), "%00" },
        { "{x-pre-adr}", "{x-pre-adr}" },
        { "x{x-pre-adr}y{x-pre-port}", "x{x-pre-adr}y{x-pre-port}" },
        { "{x-pre-a b", "{x-pre-a%20b" },
        { "{X-PRE-adr}", "%7BX-PRE-adr%7D" }, // case-sensitive
        { "{x-pr}", "%7Bx-pr%7D" },
    };
    for (const auto& r : escape_rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(uri_escape(from_std(r.text), uri_user_class)), r.escaped);
    }
    // What has to be escaped depends on where the part goes. A ";" would start the next parameter
    // and an "&" the next header, so those are escaped, while ":" and "?" can stay in these
    // places. The user class above does escape ":", which would otherwise split off a password.
    EXPECT_EQ(to_std(uri_escape(str_from_cstr("a:b;c"), uri_param_class)), "a:b%3Bc");
    EXPECT_EQ(to_std(uri_escape(str_from_cstr("a?b&c"), uri_header_class)), "a?b%26c");

    // A failed escape moves the scan on by one byte, not three. In "%%41" the first "%" is
    // followed by another "%" and stays, then "%41" is decoded, which gives "%A".
    static const struct {
        std::string text;
        std::string plain;
    } unescape_rows[] = {
        { "%41%62c", "Abc" },
        { "%4a%4A", "JJ" },
        { "%00", std::string("\0", 1) },
        // Not an escape: kept as written, never a NUL byte.
        { "%zz", "%zz" },
        { "%4z%", "%4z%" },
        { "a%", "a%" },
        { "a%4", "a%4" },
        { "%%41", "%A" },
        { "100%", "100%" },
        { "", "" },
    };
    for (const auto& r : unescape_rows) {
        SCOPED_TRACE(r.text);
        str s = from_std(r.text);
        // The string is changed in place, and is left as it was when nothing in it decodes.
        uri_unescape(s);
        EXPECT_EQ(to_std(s), r.plain);
    }
}

TEST(SipUri, CompareRfc3261Examples)
{
    // RFC 3261 19.1.4 pairs, and where this system's rules decide otherwise.
    static const struct {
        const char* a;
        const char* b;
        // This column is the RFC's verdict and the next one is what sip_uri_compare must return.
        // They are kept apart so that a deliberate difference stays visible in the table.
        bool rfc_equal;
        bool equal;
        const char* rule; // why the result differs from the RFC's
    } rows[] = {
        { "sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true,
          false, "parameter values compare byte for byte (step 7)" },
        { "sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true, true, "" },
        { "sip:carol@chicago.com", "sip:carol@chicago.com;security=on", true, true, "" },
        { "sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;security=on", true, true, "" },
        { "sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
          "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true, true, "" },
        { "sip:alice@atlanta.com?subject=project%20x&priority=urgent",
          "sip:alice@atlanta.com?priority=urgent&subject=project%20x", true, true, "" },
        { "SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false, false,
          "" },
        { "sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false, false, "" },
        { "sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false, true,
          "a one-sided parameter other than user, ttl, method, maddr is ignored (step 7)" },
        { "sip:bob@biloxi.com", "sip:bob@biloxi.com:6000;transport=tcp", false, false, "" },
        { "sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting", false, false, "" },
        { "sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false, false, "" },
        { "sip:carol@chicago.com;security=on", "sip:carol@chicago.com;security=off", false, false,
          "" },
        // This system's own edges.
        { "sip:a@h", "sip:a@h;maddr=x", false, false, "" },
        { "sip:a@h", "sip:a@h;user=phone", false, false, "" },
        { "sip:a@h", "sip:a@h;foo=1", true, true, "" },
        { "sip:a@H.Example", "sip:a@h.example", true, true, "" },
        { "sips:a@h", "SIPS:a@h", true, false, "schemes compare case-sensitively (step 1)" },
        { "sip:a:pw@h", "sip:a:PW@h", false, false, "" },
        { "tel:+1234", "tel:+1234;x=1", true, true, "" },
        { "sip:a@h?x=1", "sip:a@h?y=1", false, false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        sip_uri a = uri_of(r.a);
        sip_uri b = uri_of(r.b);
        EXPECT_EQ(sip_uri_compare(a, b), r.equal);
        // The result must not depend on the order of the arguments. With "sip:a@h" and
        // "sip:a@h;maddr=x" the parameters of the first have nothing to object to, and only the
        // pass over the second finds the one-sided maddr, so both directions have to be walked.
        EXPECT_EQ(sip_uri_compare(b, a), r.equal);
        // A reason must be given exactly when the two verdicts differ, so a row whose expected
        // result changes fails here until its rule text is updated.
        EXPECT_EQ(r.rfc_equal != r.equal, r.rule[0] != 0) << "rule column out of date";
        // Passing one object as both arguments must give true for every text, including those with
        // parameters and headers.
        EXPECT_TRUE(sip_uri_compare(a, a));
    }
}
