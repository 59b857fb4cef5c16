/*
 * Checks the headers a trunk call sends: a test writes templates, numbers or script entries into
 * the tables, generates the headers and compares their printed text. All but the expansion test
 * start from the fixture, whose domain, account, trunk, call and leg rows refer to one another. A
 * test often changes a row and generates again, so an expected value depends on the sets made
 * before it in that test. The log, its level and the script hook live outside the fixture; tests
 * that change the level or the hook set them back themselves.
 */
#include "calls/trunks/header_templates.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"
#include "sip/message/sip_uri.h"

using namespace control_test;

namespace {

// Each line of the global log with its attachment.
std::vector<std::string> lines_with_attachments()
{
    std::vector<std::string> out;
    // Held for the whole walk so that the list does not change under the loop. The texts are
    // copied, so the caller can search them after the unlock.
    mutex_lock(log_mutex, "lines_with_attachments", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        out.push_back(to_std(n->entry.text) + "\n" + to_std(n->entry.attachment));
    mutex_unlock(log_mutex, "lines_with_attachments", 2);
    return out;
}

header_variables vars(std::initializer_list<std::pair<const char*, const char*>> list)
{
    header_variables v;
    for (const auto& [name, value] : list)
        v[S(name)] = S(value);
    return v;
}

// Domain pbx.example (49, "030"), extension 100 "Alice" with the caller-ID
// +4930555100, trunk 1 registering as line1 at carrier.example:5070, and a
// call of 100 to 0891234567.
struct fixture {
    fixture()
    {
        set(domains, h.domain, domains_country_code, S("49"), false, false);
        set(domains, h.domain, domains_area_code, S("030"), false, false);
        set(domains, h.domain, domains_ani, S("+4930555000"), false, false);
        // The account is a row of users; its users_id names the extensions row, which is where the
        // display name has to be written.
        account = h.add_extension("100");
        set(users, account, users_ani, S("+4930555100"), false, false);
        set(extensions, to_int(get(users, account, users_id)), extensions_display_name, S("Alice"),
            false, false);
        trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_domain, str_from_int(h.domain), false, false);
        set(trunks, trunk, trunks_name, S("Carrier"), false, false);
        set(trunks, trunk, trunks_reg_registrar, S("carrier.example:5070"), false, false);
        set(trunks, trunk, trunks_reg_user, S("line1"), false, false);
        set(trunks, trunk, trunks_reg_pass, S("s3cret"), false, false);
        call = h.add_call("c1", "\"Alice\" <sip:100@pbx.example>", "<sip:0891234567@pbx.example>");
        // Call and leg name each other, the leg by legs_ref and the call by cobjs_leg, so both
        // rows must exist before the last set.
        leg = create_row(legs, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_ext, str_from_int(account), false, false);
        set(legs, leg, legs_cid, S("abc@phone"), false, false);
        set(legs, leg, legs_from, S("\"Alice\" <sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    }
    // Runs the generator on the rows as they stand now, so a test can change a column and call it
    // again. The default dialled URI carries a port and user=phone, which lets a test tell it from
    // a URI built on the domain.
    trunk_headers generate(bool blocking = false, const char* dialled = "sip:0891234567@carrier.example:5070;user=phone")
    {
        trunk_headers h_out;
        generate_trunk_headers(trunk, h.domain, account, call, S(dialled), blocking, h_out);
        return h_out;
    }
    void templates(const char* column_hf, const char* value)
    {
        table_column* column = nullptr;
        for (table_column* c : { &trunks_hf, &trunks_ht, &trunks_hpai, &trunks_hppi, &trunks_hrpi,
                                 &trunks_hpr, &trunks_hcv, &trunks_user_defined_hdr, &trunks_hd,
                                 &trunks_hru })
            if (to_std(c->name) == column_hf)
                column = c;
        // Stops an unknown column name before the null pointer is used. ASSERT_NE leaves this
        // function only, so the test itself goes on without the template.
        ASSERT_NE(column, nullptr);
        set(trunks, trunk, *column, S(value), false, false);
    }
    harness h;
    int account = 0;
    int trunk = 0;
    int call = 0;
    int leg = 0;
};

} // namespace

TEST(HeaderTemplates, ExpandReferencesAndConditions)
{
    log_capture_all();
    header_variables v = vars({ { "clip", "true" }, { "trunk-user", "line1" }, { "domain", "pbx.example" },
                                { "empty", "" }, { "name", "Al \"Bo\" C\\D" } });
    // The rows also fix how malformed text reads. "a{b" loses its unclosed brace, while in
    // "{a{domain}" the first brace is copied and the inner reference still resolves. A condition
    // without a value compares with the empty text: {ifn trunk-user} keeps its text because line1
    // is not empty, {ifn empty} drops it. {name} gets its backslashes only in the row that puts it
    // in quotes.
    static const struct {
        const char* text;
        const char* want;
    } rows[] = {
        { "{if clip true}id{fi clip true}", "id" },
        { "{if clip false}id{fi clip false}x", "x" },
        { "{ifn trunk-user}{trunk-user}@{fin trunk-user}", "line1@" },
        { "{ifn empty}{empty}@{fin empty}z", "z" },
        { "{no-such}", "{no-such}" },
        { "a{b", "ab" },
        { "{a{domain}", "{apbx.example" },
        { "\"{name}\" <sip:x@y>", "\"Al \\\"Bo\\\" C\\\\D\" <sip:x@y>" },
        { "{name}", "Al \"Bo\" C\\D" },
        { "{ domain }", "pbx.example" },
        // Conditions nest; a close without its open suppresses the rest.
        { "{if clip true}a{ifn empty}b{fin empty}c{fi clip true}d", "acd" },
        { "{fi clip false}gone", "" },
        { "<{domain}>", "<pbx.example>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(expand_header_template(S(r.text), v)), r.want);
    }
    // A missing variable reads as empty, and empty is not "x", so "no" is dropped and "yes" after
    // the close stays. The log names the condition without its braces.
    EXPECT_EQ(to_std(expand_header_template(S("{if missing x}no{fi missing x}yes"), v)), "yes");
    EXPECT_TRUE(was_logged("Trunk header replacement variable not found in if missing x"));
}

TEST(HeaderTemplates, TheHeadersOfATrunkCall)
{
    fixture f;
    // The start-up defaults: request URI, From and To.
    f.templates("hru", "{request-uri}");
    f.templates("hf", "{from}");
    f.templates("ht", "{to}");
    trunk_headers h = f.generate();
    EXPECT_EQ(to_std(h.request_uri), "sip:0891234567@carrier.example:5070;user=phone");
    // The two adjacent literals join to 030555100, which is +4930555100 with its +49 turned into
    // 0. The host is the registrar with its port, whereas To keeps the domain.
    EXPECT_EQ(to_std(h.from), "\"Alice\" <sip:0305551" "00@carrier.example:5070>");
    EXPECT_EQ(to_std(h.to), "<sip:0891234567@pbx.example;user=phone>");
    EXPECT_EQ(to_std(h.asserted_identity), "");
    EXPECT_EQ(to_std(h.privacy), "");
    EXPECT_EQ(to_std(h.diversion), "");

    // Empty templates take their defaults; identity headers have none.
    f.templates("hf", "");
    f.templates("ht", "");
    f.templates("hru", "");
    f.templates("hpai", "<sip:{ext-ani-e164}@{trunk-host}>");
    f.templates("hpr", "{if clip true}id{fi clip true}");
    f.templates("user_defined_hdr", "X-Account: {trunk-account}{ext-user}");
    h = f.generate();
    // With empty templates From shows the extension 100 instead of the caller-ID number, and the
    // request URI moves from the carrier's host to the domain.
    EXPECT_EQ(to_std(h.from), "\"Alice\" <sip:100@pbx.example;user=phone>");
    EXPECT_EQ(to_std(h.to), "<sip:0891234567@pbx.example;user=phone>");
    EXPECT_EQ(to_std(h.request_uri), "sip:0891234567@pbx.example");
    // {ext-ani-e164} gives the number without its "+", and {trunk-host} the registrar without its
    // port 5070.
    EXPECT_EQ(to_std(h.asserted_identity), "<sip:4930555100@carrier.example>");
    // Without blocking clip is not "true", so the condition drops "id"; the same template yields
    // it in the blocking call below.
    EXPECT_EQ(to_std(h.privacy), "");
    // The fixture sets no trunk account, so {trunk-account} is known but empty and leaves just the
    // extension.
    EXPECT_EQ(to_std(h.other), "X-Account: 100");
    EXPECT_EQ(to_std(f.generate(true).privacy), "id");
    // An emergency call never withholds the caller.
    set(cobjs, f.call, cobjs_priority, S("911"), false, false);
    EXPECT_EQ(to_std(f.generate(true).privacy), "");
}

// A From template that yields no user part ("{from}" with no caller number,
// or a template without one) still names a caller: the next number there
// is, else "anonymous" with Privacy: id.
TEST(HeaderTemplates, AFromWithoutANumberGetsOneOrAnonymous)
{
    // The rows remove one source of a number after another: the account's, then the trunk's, then
    // the 100 of the call itself. Blocking wins over a number that exists, so the fourth row is
    // anonymous although the account has one.
    static const struct {
        const char* account_ani;
        const char* domain_ani;
        const char* trunk_number;
        const char* template_text;
        bool blocking;
        const char* from;
        const char* privacy;
    } rows[] = {
        { "+4930555100", "", "", "<sip:{trunk-host}>", false, "<sip:0305551" "00@carrier.example>", "" },
        // The trunk's number in the trunk's style, as the other numbers.
        { "", "", "+4930555999", "<sip:{trunk-host}>", false, "<sip:030555999@carrier.example>", "" },
        { "", "", "", "\"{ani-cnam}\" <sip:{trunk-host}>", false, "\"Alice\" <sip:100@carrier.example>", "" },
        { "+4930555100", "", "", "<sip:{trunk-host}>", true, "<sip:anonymous@carrier.example>", "id" },
        { "", "", "", "{from}", false, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.template_text);
        // A new fixture for each row, so that no number or template of the row before is left in
        // the tables.
        fixture f;
        set(users, f.account, users_ani, S(r.account_ani), false, false);
        set(domains, f.h.domain, domains_ani, S(r.domain_ani), false, false);
        set(trunks, f.trunk, trunks_remote_party, S(r.trunk_number), false, false);
        f.templates("hf", r.template_text);
        trunk_headers h = f.generate(r.blocking);
        // An empty expected From marks a row that is checked just for what must not appear; its
        // privacy is not compared.
        if (*r.from == 0) {
            // "{from}" with nothing at all: a user is there, never a bare host.
            EXPECT_EQ(to_std(h.from).find("<sip:carrier.example"), std::string::npos) << to_std(h.from);
            continue;
        }
        EXPECT_EQ(to_std(h.from), r.from);
        EXPECT_EQ(to_std(h.privacy), r.privacy);
    }
    // Nothing at all to send: anonymous.
    fixture f;
    set(users, f.account, users_ani, S(""), false, false);
    set(domains, f.h.domain, domains_ani, S(""), false, false);
    set(cobjs, f.call, cobjs_from, S("<sip:pbx.example>"), false, false);
    // The call's From has lost its user part as well, so even the 100 that the third row fell back
    // to is gone.
    f.templates("hf", "<sip:{trunk-host}>");
    trunk_headers h = f.generate();
    EXPECT_EQ(to_std(h.from), "<sip:anonymous@carrier.example>");
    EXPECT_EQ(to_std(h.privacy), "id");
}

TEST(HeaderTemplates, DiversionProxyAndTheCallerOfAnIncomingTrunkCall)
{
    fixture f;
    f.templates("hd", "{rfc}");
    set(cobjs, f.call, cobjs_diversion, S("<sip:200@pbx.example>;reason=unconditional"), false, false);
    // Diversion needs both the template and the call's own value: the two checks that follow empty
    // first the one, then the other, and get no header.
    EXPECT_EQ(to_std(f.generate().diversion), "<sip:200@pbx.example>;reason=unconditional");
    set(cobjs, f.call, cobjs_diversion, S(""), false, false);
    EXPECT_EQ(to_std(f.generate().diversion), "");
    f.templates("hd", "");
    set(cobjs, f.call, cobjs_diversion, S("<sip:200@pbx.example>"), false, false);
    EXPECT_EQ(to_std(f.generate().diversion), "");
    set(trunks, f.trunk, trunks_outbound_proxy, S("proxy.example:5080"), false, false);
    EXPECT_EQ(to_std(f.generate().outbound_proxy), "sip:proxy.example:5080");

    // A call that came in on a trunk shows its caller in from-uri, unless
    // it is a DISA call.
    f.templates("hf", "<{from-uri}>");
    set(legs, f.leg, legs_trunk, S("2"), false, false);
    set(legs, f.leg, legs_from, S("<sip:+4940123456@other.example>"), false, false);
    // The leg's +4940123456 becomes 040123456 in the domain's country 49, and the host is the
    // domain's, not other.example. Marking the call as DISA brings back extension 100.
    EXPECT_EQ(to_std(f.generate().from), "<sip:040123456@pbx.example;user=phone>");
    set(cobjs, f.call, cobjs_disa, S("true"), false, false);
    EXPECT_EQ(to_std(f.generate().from), "<sip:100@pbx.example;user=phone>");
}

// The trunk's password is no variable: a template cannot put it on the
// wire, and the variables' log never shows it.
TEST(HeaderTemplates, ThePasswordStaysInTheTrunk)
{
    fixture f;
    // The variables are logged at level 9, so at a lower level the search below would prove
    // nothing.
    set_log_level(LOG_TRUNK, S("9"));
    f.templates("user_defined_hdr", "X-Secret: {trunk-password}");
    f.templates("hpai", "<sip:{trunk-user}@{trunk-host}>");
    // Cleared after the set-up, so that the lines searched are those of this generation.
    clear_log();
    trunk_headers h = f.generate();
    EXPECT_EQ(to_std(h.other), "X-Secret: {trunk-password}");
    EXPECT_EQ(to_std(h.asserted_identity), "<sip:line1@carrier.example>");
    EXPECT_TRUE(was_logged("Variables for Carrier"));
    for (const std::string& line : lines_with_attachments())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // The level outlives the fixture, so it is lowered here. A failed EXPECT does not skip this
    // line, as it lets the test run on.
    set_log_level(LOG_TRUNK, S("5"));
}

// Values from calls and rows never end a header early on the wire.
TEST(HeaderTemplates, LineBreaksAndNulsNeverReachAHeader)
{
    fixture f;
    set(extensions, to_int(get(users, f.account, users_id)), extensions_display_name,
        S("Eve\r\nX-Evil: 1"), false, false);
    set(trunks, f.trunk, trunks_reg_account, from_std(std::string("a\0b\nc", 5)), false, false);
    f.templates("hf", "");
    f.templates("user_defined_hdr", "X-Account: {trunk-account}");
    f.templates("hcv", "icid-value={ext-display}");
    trunk_headers h = f.generate();
    for (const str* value : { &h.from, &h.other, &h.charging_vector }) {
        std::string text = to_std(*value);
        // The length 3 keeps the NUL in the searched set; without it the literal would end after
        // "\r\n".
        EXPECT_EQ(text.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << text;
    }
    // The account was set with an explicit length of 5, as it holds a NUL: a, NUL, b, LF, c comes
    // out as "abc".
    EXPECT_EQ(to_std(h.other), "X-Account: abc");
    // The line break is removed and the text after it stays, so X-Evil remains part of the value
    // and starts no header of its own.
    EXPECT_EQ(to_std(h.charging_vector), "icid-value=EveX-Evil: 1");
}

TEST(HeaderTemplates, LocationsAndNumbersAsUris)
{
    fixture f;
    int own = create_row(locations, false);
    set(locations, own, locations_domain, str_from_int(f.h.domain), false, false);
    set(locations, own, locations_url, S("https://loc.example/100"), false, false);
    int foreign = create_row(locations, false);
    set(locations, foreign, locations_domain, str_from_int(f.h.domain + 7), false, false);
    int fallback = create_row(locations, false);
    set(locations, fallback, locations_domain, str_from_int(f.h.domain), false, false);
    set(domains, f.h.domain, domains_default_location, str_from_int(fallback), false, false);
    set(users, f.account, users_location, str_from_int(own), false, false);
    EXPECT_EQ(account_location(f.h.domain, f.account), own);
    set(users, f.account, users_location, str_from_int(foreign), false, false);
    // The account's location now belongs to another domain (the id plus 7), so it is passed over
    // for the domain's default. With the default emptied too, the result is 0.
    EXPECT_EQ(account_location(f.h.domain, f.account), fallback);
    set(domains, f.h.domain, domains_default_location, S(""), false, false);
    EXPECT_EQ(account_location(f.h.domain, f.account), 0);

    // An emergency call on a trunk that carries locations.
    set(trunks, f.trunk, trunks_pidflo, S("true"), false, false);
    set(cobjs, f.call, cobjs_priority, S("911"), false, false);
    set(users, f.account, users_location, str_from_int(own), false, false);
    EXPECT_EQ(to_std(f.generate().geolocation), "<https://loc.example/100>");
    set(users, f.account, users_location, S(""), false, false);
    clear_log();
    EXPECT_EQ(to_std(f.generate().geolocation), "");
    EXPECT_TRUE(was_logged("Could not find geolocation for emergency call from user 100"));

    // "carol@" has no host after its "@", so the whole text becomes the user part and the "@" is
    // written as %40.
    static const struct {
        const char* text;
        const char* want;
    } rows[] = {
        { "0891234", "sip:0891234@pbx.example" },
        { "alice@example.com", "sip:alice@example.com" },
        { "sips:bob@example.com", "sips:bob@example.com" },
        { "carol@", "sip:carol%40@pbx.example" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        sip_uri uri;
        sip_uri_init(uri);
        number_to_uri(S(r.text), f.h.domain, uri);
        EXPECT_EQ(to_std(print_uri(uri)), r.want);
        // Pairs with the init of this pass; the EXPECT above does not return on failure, so the
        // destroy is reached.
        sip_uri_destroy(uri);
    }
}

// A trunk with a script code: the script's entries, matched by their
// lower-cased key, replace the templates; a script that names neither
// request URI nor To still makes a call that can be sent.
TEST(HeaderTemplates, TrunkScriptEntriesReplaceTheTemplates)
{
    fixture f;
    set(trunks, f.trunk, trunks_code, S("t1"), false, false);
    f.templates("hpai", "<sip:{ext-ani-e164}@{trunk-host}>");
    // The hook is global, so it is kept here and put back at the end of the test.
    auto saved = call_hooks.js_trunk_headers;
    call_hooks.js_trunk_headers = [](int, int, int, bool, const str&, const str&, const str&, const str&,
                                     std::vector<str_pair>& out) {
        out.push_back({ S("From"), S("\"Desk\" <sip:200@example.com>") });
        out.push_back({ S("P-Asserted-Identity"), S("<sip:+4930@example.com>\r\nX-Evil: 1") });
        out.push_back({ S("unknown"), S("dropped") });
    };
    trunk_headers h = f.generate();
    EXPECT_EQ(to_std(h.from), "\"Desk\" <sip:200@example.com>");
    // The script's identity replaces the hpai template set above, and its line break is removed as
    // it is from template values.
    EXPECT_EQ(to_std(h.asserted_identity), "<sip:+4930@example.com>X-Evil: 1");
    EXPECT_EQ(to_std(h.request_uri), "sip:0891234567@carrier.example:5070;user=phone");
    // Without a To from the script, the dialled URI is put in angle brackets, port and parameter
    // included.
    EXPECT_EQ(to_std(h.to), "<sip:0891234567@carrier.example:5070;user=phone>");
    EXPECT_EQ(to_std(h.other), "");

    call_hooks.js_trunk_headers = [](int, int, int, bool, const str&, const str&, const str&, const str&,
                                     std::vector<str_pair>& out) {
        out.push_back({ S("uri"), S("sip:1@x") });
        out.push_back({ S("TO"), S("<sip:2@x>") });
    };
    h = f.generate();
    EXPECT_EQ(to_std(h.request_uri), "sip:1@x");
    EXPECT_EQ(to_std(h.to), "<sip:2@x>");
    // From gets no such substitute: a script that leaves it out leaves it empty.
    EXPECT_EQ(to_std(h.from), "");
    call_hooks.js_trunk_headers = saved;
}
