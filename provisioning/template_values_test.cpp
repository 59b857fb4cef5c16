// Template values and conditions in process on fresh tables: the variable
// rules in their order, the PBX host, URLs, listener and transport rules,
// multicast groups, and tables of conditions and words.
#include "provisioning/template_values.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "provisioning/plug_and_play.h"
#include "provisioning/pnp_test_util.h"
#include "provisioning/template_conditions.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"
#include "runtime/startup_options.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

namespace {

// The hooks installed in SetUp capture nothing, so they reach this list as a namespace-scope
// variable. It outlives a single test, which is why SetUp empties it.
std::vector<std::string> syslog_calls;

// ASSERT_LT leaves only this helper, before the write. A name that isn't a setting is reported as
// a failure, and the calling test then runs on with nothing written.
void set_named(const char* name, const char* value)
{
    int index = setting_index_by_name(S(name));
    ASSERT_LT(index, SETTING_COUNT) << name;
    ctrl_write_setting(index, S(value));
}

class TemplateValues : public ::testing::Test {
protected:
    // The working directory moves into the emptied scratch directory before the tables are built,
    // so relative paths used from then on resolve there. The domain and account must exist before
    // any test reads a value.
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("values_scratch");
        fs::create_directories("values_scratch");
        fs::current_path("values_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        pnp_parameter_decls.clear();
        // The tests count on fresh tables numbering this row 1: the web address hook answers for
        // domain 1 alone. The account is likewise expected to be row 1 in the recorded syslog
        // calls.
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        account = pnp_test_account(domain, "40", "extensions");
        set_account_setting(account, S("first_name"), S("Jo"));
        // The hooks are shared by the whole process, so the previous set is copied before the
        // first one is replaced, and TearDown puts it back.
        saved = provisioning_hooks;
        // Returning false for other domains lets a test use domain 2 to reach the rules after the
        // web host. The port is cleared, so the URLs built from this host are expected to carry
        // the port of get_http_port.
        provisioning_hooks.domain_web_address = [](int d, str& scheme, str& host, str& port) {
            if (d != 1)
                return false;
            scheme = S("https");
            host = S("web.pbx.example");
            str_clear(port);
            return true;
        };
        provisioning_hooks.syslog_enable_device = [](int a, const str& ip) {
            syslog_calls.push_back("on " + std::to_string(a) + " " + to_std(format_ip_address(ip, false)));
        };
        provisioning_hooks.syslog_disable_device = [](int a, const str& ip) {
            syslog_calls.push_back("off " + std::to_string(a) + " " + to_std(format_ip_address(ip, false)));
        };
        provisioning_hooks.account_in_list = [](int a, const str& list, bool) {
            return find(list, account_name(a)) >= 0;
        };
        syslog_calls.clear();
        ipv4_enabled = true;
        ipv6_enabled = false;
    }
    // Going back to the parent directory matters for the next test, whose SetUp names
    // values_scratch by a relative path and would otherwise nest a second one inside the first.
    void TearDown() override
    {
        provisioning_hooks = saved;
        pnp_parameter_decls.clear();
        std::filesystem::current_path("..");
    }
    // The parameters are taken by value because pnp_variable_value wants a modifiable reference;
    // each call thus works on its own copy and may be given a braced list. The default of -1 picks
    // the fixture's account, which leaves 0 free to mean no account.
    std::string value(const char* name, pnp_request_parameters parameters = {}, int acct = -1)
    {
        return to_std(pnp_variable_value(domain, acct < 0 ? account : acct, parameters, S(name)));
    }
    int domain = 0, account = 0;
    provisioning_services saved;
};

TEST_F(TemplateValues, VariableRulesInTheirOrder)
{
    // Both names get the same default, but only "tone" also gets rows. Reading "tone" shows that a
    // row beats the default, and reading "other" shows the default itself.
    pnp_parameter_decl declared;
    declared.default_value = S("dflt");
    pnp_parameter_decls[S("tone")] = declared;
    pnp_parameter_decls[S("other")] = declared;
    // With neither domain nor user filled in, this row is the system-wide one. It matches the
    // account too, so the "domain" result below proves that the narrower row wins.
    int system_row = create_row(pnp_parms, false);
    set(pnp_parms, system_row, pnp_parms_name, S("tone"), false, false);
    set(pnp_parms, system_row, pnp_parms_value, S("system"), true, false);
    int domain_row = create_row(pnp_parms, false);
    set(pnp_parms, domain_row, pnp_parms_name, S("tone"), false, false);
    set(pnp_parms, domain_row, pnp_parms_domain, str_from_int(domain), false, false);
    set(pnp_parms, domain_row, pnp_parms_value, S("domain"), true, false);
    // No version is set on the image, and reading it is expected to give "0". That differs from
    // the empty text for a resolution with no image, or for a name with the resolution left out.
    int image = create_row(images, false);
    set(images, image, images_domain, str_from_int(domain), false, false);
    set(images, image, images_category, S("wallpaper"), false, false);
    set(images, image, images_resolution, S("480x272"), true, false);
    // Both settings get a value, but only the first is among those a template may read. "sys_adr"
    // must therefore come out empty although it is set.
    ctrl_write_setting(SETTING_TLS_RC4, S("rc4-value"));
    ctrl_write_setting(SETTING_SYS_ADR, S("sys.example"));

    // The "version" given here hides the built-in one, "ip" is held as raw bytes and must be read
    // as bracketed text, and "mac" is what the device lookups further down go by.
    pnp_request_parameters given = { { S("version"), S("given") }, { S("ip"), parse_ip_address(S("::1")) },
                                     { S("mac"), S("000413AABBCC") } };
    // These expectations hold before any macs row exists, so the phone is still provisional.
    // "name" shows the fall through to the domain's column.
    static const struct {
        const char* name;
        const char* want;
    } rows[] = {
        { "\"a \\\" b\"", "a \" b" },
        { "\"\"", "" },
        { "version", "given" },
        { "ip", "[::1]" },
        { "tone", "domain" },
        { "other", "dflt" },
        { "active", "true" },
        { "provisional", "true" },
        { "pairing", "false" },
        { "valid_certificate", "true" },
        { "tls_rc4", "rc4-value" },
        { "sys_adr", "" },
        { "bgimage:wallpaper", "" },
        { "bgimage:wallpaper:480x272", "0" },
        { "bgimage:wallpaper:800x480", "" },
        { "first_name", "Jo" },
        { "type", "extensions" },
        { "name", "pbx.example" },
        { "no_such_thing", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(value(r.name, given), r.want);
    }
    // The account's own row comes first; without an account the domain's.
    int own = create_row(pnp_parms, false);
    set(pnp_parms, own, pnp_parms_name, S("tone"), false, false);
    set(pnp_parms, own, pnp_parms_user, str_from_int(account), false, false);
    set(pnp_parms, own, pnp_parms_value, S("own"), true, false);
    EXPECT_EQ(value("tone"), "own");
    EXPECT_EQ(pnp_parameter_row(domain, 0, S("tone")), domain_row);
    // Domain 7 has no row of its own, so the search passes over the other domain's row and ends at
    // the system one.
    EXPECT_EQ(pnp_parameter_row(7, 0, S("tone")), system_row);
    EXPECT_EQ(value("active", {}, 0), "false");
    // With no request parameter in the way, the built-in version is read. Only its shape is
    // checked, two dots as in a.b.c, so a new version number does not break the test.
    std::string version = value("version");
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;

    // A device row, then an open window on its extension.
    int device = create_row(macs, false);
    set(macs, device, macs_adr, S("000413AABBCC"), false, false);
    set(macs, device, macs_user, str_from_int(account), true, false);
    // The macs row with the request's address ends the provisional state, but it does not by
    // itself allow pairing.
    EXPECT_EQ(value("provisional", given), "false");
    EXPECT_EQ(value("pairing", given), "false");
    // "pnp_open" holds the end of the window as hexadecimal nanoseconds on the clock of
    // clock_now_ns; 60000000000 puts it 60 seconds ahead, well beyond the read that follows.
    set_account_setting(account, S("pnp_open"), u64_to_hex(static_cast<uint64_t>(clock_now_ns() + 60000000000LL)));
    EXPECT_EQ(value("pairing", given), "true");
}

TEST_F(TemplateValues, ReadingSyslogRegistersThePhone)
{
    // Reading has a side effect only when the request carries an "ip". Of the three reads, "true"
    // registers the phone, "false" drops it, and the last, without an address, returns the value
    // and leaves no entry.
    pnp_request_parameters with_ip = { { S("ip"), parse_ip_address(S("10.0.0.7")) } };
    set_account_setting(account, S("syslog"), S("true"));
    EXPECT_EQ(value("syslog", with_ip), "true");
    set_account_setting(account, S("syslog"), S("false"));
    EXPECT_EQ(value("syslog", with_ip), "false");
    EXPECT_EQ(value("syslog"), "false");
    EXPECT_EQ(syslog_calls, (std::vector<std::string>{ "on 1 10.0.0.7", "off 1 10.0.0.7" }));
}

TEST_F(TemplateValues, EscapingRecordsSecretsWhereTheyAreWritten)
{
    EXPECT_EQ(to_std(pnp_escape(S("a&<\""), S("xml"))), "a&amp;&lt;&quot;");
    EXPECT_EQ(to_std(pnp_escape(S("a\"b"), S("json"))), "a\\\"b");
    EXPECT_EQ(to_std(pnp_escape(S("a\"b"), S("ascii"))), "a\"b");
    // Each range is an offset and a length in the finished text. "pass=" is 5 characters long when
    // the secret is escaped, and "p&amp;w" takes 7, giving { 5, 7 }. The length is that of the
    // escaped form, and the empty secret adds no range.
    pnp_secret_ranges secrets;
    str out = S("pass=");
    append(out, pnp_escape_secret(S("p&w"), S("xml"), out, secrets));
    append(out, pnp_escape_secret(S(""), S("xml"), out, secrets));
    EXPECT_EQ(to_std(out), "pass=p&amp;w");
    EXPECT_EQ(secrets, (pnp_secret_ranges{ { 5, 7 } }));
}

TEST_F(TemplateValues, HostsUrlsListenersAndTransports)
{
    str loopback = parse_ip_address(S("127.0.0.1"));
    // The domain's web host, before provredirect and the local address.
    EXPECT_EQ(to_std(pbx_host_for_domain(domain, loopback)), "web.pbx.example");
    // The hook knows no web host for domain 2, so this setting is reached. Only the scheme is cut
    // off; port and path stay in the result.
    set_named("provredirect", "https://redir.example:8443/p");
    EXPECT_EQ(to_std(pbx_host_for_domain(2, loopback)), "redir.example:8443/p");
    set_named("provredirect", "");
    EXPECT_EQ(to_std(pbx_host_for_domain(2, loopback)), "127.0.0.1");
    // "provaddress" outranks even the web host, but only while this flag is "true". Clearing the
    // flag afterwards lets the URL checks below see the web host again, although "provaddress"
    // keeps its value.
    ctrl_write_setting(SETTING_PROVISION_DOMAIN_NAME, S("true"));
    set_named("provaddress", "prov.example");
    EXPECT_EQ(to_std(pbx_host_for_domain(domain, loopback)), "prov.example");
    ctrl_write_setting(SETTING_PROVISION_DOMAIN_NAME, S(""));

    // Three ways a request can arrive: over HTTPS, over HTTP, and with neither scheme nor host.
    // When present, "http_host" already includes the port and is used unchanged.
    pnp_request_parameters over_https = { { S("http_scheme"), S("https://") }, { S("http_host"), S("h:1") } };
    pnp_request_parameters over_http = { { S("http_scheme"), S("http://") }, { S("http_host"), S("h:2") },
                                         { S("host"), S("127.0.0.1") }, { S("ip"), loopback } };
    pnp_request_parameters over_tftp = { { S("ip"), loopback } };
    // Passing false does not downgrade the URL: a request that came over HTTPS still gets an HTTPS
    // one.
    EXPECT_EQ(to_std(pnp_http_url(domain, over_https, S("a.cfg"), false)), "https://h:1/a.cfg");
    EXPECT_EQ(to_std(pnp_http_url(domain, over_http, S("a.cfg"), false)), "http://h:2/a.cfg");
    // The expected URL is built from the port actually in use, and 443 is left out because HTTPS
    // implies it.
    int tls_port = get_http_port(true, loopback);
    std::string tls_url = tls_port == 443 ? "https://web.pbx.example/a.cfg"
                                          : "https://web.pbx.example:" + std::to_string(tls_port) + "/a.cfg";
    // A literal address of the PBX becomes the domain's host.
    EXPECT_EQ(to_std(pnp_http_url(domain, over_http, S("a.cfg"), true)), tls_url);
    over_http[S("host")] = S("named.example");
    // The first 22 characters are 8 of scheme, 13 of host and the colon, so the port number itself
    // is not compared.
    EXPECT_EQ(to_std(pnp_http_url(domain, over_http, S("a.cfg"), true)).substr(0, 22), "https://named.example:");
    EXPECT_EQ(to_std(pnp_http_url(domain, over_tftp, S("a.cfg"), false)),
              "http://web.pbx.example:" + std::to_string(get_http_port(false, loopback)) + "/a.cfg");

    // A listener bound to one address is returned for either peer, since it is the only one there
    // is.
    ctrl_write_setting(SETTING_IP_SIP_UDP_PORT, S("192.168.1.10:5060"));
    for (const char* peer : { "127.0.0.1", "10.9.9.9" }) {
        socket_address a = sip_listen_address(S("udp"), parse_ip_address(S(peer)));
        EXPECT_EQ(to_std(format_ip_port(a)), "192.168.1.10:5060") << peer;
    }
    // A bare port names no address, so the one facing the peer is filled in from get_ip_adr.
    ctrl_write_setting(SETTING_IP_SIP_TCP_PORT, S("5061"));
    socket_address wildcard = sip_listen_address(S("tcp"), loopback);
    EXPECT_EQ(to_std(format_ip_port(wildcard)), to_std(format_ip_address(get_ip_adr(loopback), false)) + ":5061");
    // The IPv6 item comes first on purpose: picking by position would give port 5071, while the
    // IPv4 peer must get 5072.
    ctrl_write_setting(SETTING_IP_SIP_TLS_PORT, S("[::1]:5071 127.0.0.1:5072"));
    EXPECT_EQ(to_std(format_ip_port(sip_listen_address(S("tls"), loopback))), "127.0.0.1:5072");
    ctrl_write_setting(SETTING_IP_SIP_TLS_PORT, S(""));
    EXPECT_EQ(string_length(sip_listen_address(S("tls"), loopback).address), 0);

    set(domains, domain, domains_prov_proxy, S("  192.168.0.0/16/x:1 10.0.0.0/8/[fd00::1]:5061/TLS  "), true, false);
    // The "keep" markers reveal whether host and port are written. A matching rule replaces both;
    // the later calls, where no rule holds the peer, must leave them alone.
    str host = S("keep"), port = S("keep"), transport;
    EXPECT_TRUE(pnp_sip_transport(domain, account, parse_ip_address(S("10.1.2.3")), host, port, transport));
    EXPECT_EQ(to_std(host) + " " + to_std(port) + " " + to_std(transport), "fd00::1 5061 tls");
    host = S("keep");
    port = S("keep");
    // From here the transport is set at the system, then the domain, then the account, and each
    // narrower level must override the wider ones. The mixed case checks that the result is in
    // lower case throughout.
    set_named("siptrans", "UDP");
    EXPECT_FALSE(pnp_sip_transport(domain, account, parse_ip_address(S("11.1.2.3")), host, port, transport));
    EXPECT_EQ(to_std(host) + " " + to_std(port) + " " + to_std(transport), "keep keep udp");
    set(domains, domain, domains_siptrans, S("TCP"), true, false);
    EXPECT_FALSE(pnp_sip_transport(domain, account, loopback, host, port, transport));
    EXPECT_EQ(to_std(transport), "tcp");
    set_account_setting(account, S("siptrans"), S("Tls"));
    EXPECT_FALSE(pnp_sip_transport(domain, account, loopback, host, port, transport));
    EXPECT_EQ(to_std(transport), "tls");
}

TEST_F(TemplateValues, MulticastGroupsCountFromZeroAndSkipOthers)
{
    // Counting skips the unicast group but not one whose list leaves the account out. For account
    // "40", group 70 is number 0 and yields the default, 72 is number 1 and 73 is number 2. The
    // empty list of 72 admits the account.
    struct group {
        const char* name;
        const char* mode;
        const char* members;
        const char* ip;
    } groups[] = {
        { "70", "multicast", "99", "239.0.0.1:5000" },
        { "71", "unicast", "", "239.0.0.2:5002" },
        { "72", "multicast", "", "239.0.0.3:5004" },
        { "73", "multicast", "40", "239.0.0.4:5006" },
    };
    for (const group& g : groups) {
        int id = pnp_test_account(domain, g.name, "hoots");
        // The users row of a hoots account holds the number of its hoots row, and the group's
        // details belong in that second table.
        int row = to_int(get(users, id, users_id));
        set(hoots, row, hoots_mode, S(g.mode), false, false);
        set(hoots, row, hoots_ext, S(g.members), false, false);
        set(hoots, row, hoots_display, from_std(std::string("Group ") + g.name), false, false);
        set(hoots, row, hoots_ip, S(g.ip), true, false);
    }
    ctrl_write_setting(SETTING_PACKET_SIZE, S("20"));
    // Selector 3 returns the system's packet size, not anything stored with the group. Number 3
    // lies past the last group and gives the same default as being left out.
    static const struct {
        int n, selector;
        const char* want;
    } rows[] = {
        { 0, 0, "none" },  // the first group leaves the account out
        { 1, 0, "239.0.0.3" }, { 1, 1, "5004" }, { 1, 2, "239.0.0.3:5004" }, { 1, 3, "20" },
        { 1, 4, "Group 72" }, { 1, 5, "72" }, { 2, 2, "239.0.0.4:5006" }, { 3, 0, "none" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.n) + "/" + std::to_string(r.selector));
        EXPECT_EQ(to_std(pnp_multicast_value(account, r.n, r.selector, S("none"))), r.want);
    }
}

TEST(TemplateConditions, WordsOperatorsAndOptions)
{
    std::vector<str> words;
    // Quotes and backslashes stay in the words; they only stop a blank from splitting. The
    // trailing blanks produce no empty word, and asking for a word past the end gives the empty
    // text.
    pnp_split_words(S("if a == \"x y\" b\\ c  "), words);
    std::vector<std::string> got;
    for (const str& w : words)
        got.push_back(to_std(w));
    EXPECT_EQ(got, (std::vector<std::string>{ "if", "a", "==", "\"x y\"", "b\\ c" }));
    EXPECT_EQ(to_std(pnp_word(words, 9)), "");

    // The two-character operators stand before the single characters they begin with, and "a<=b"
    // must split at "<=" and not at "<".
    std::vector<str> ops = { S("=="), S("!="), S(">="), S("<="), S(">"), S("<") };
    std::vector<std::string> parts;
    for (const str& p : split_at_operators(S(" a<=b "), ops))
        parts.push_back(to_std(p));
    EXPECT_EQ(parts, (std::vector<std::string>{ "a", "<=", "b" }));
    // A lone operator still has an operand on each side, both empty, which makes three parts.
    EXPECT_EQ(split_at_operators(S("<"), ops).size(), 3u);

    // No entries at all counts as holding, and so do entries of 1. A 2 after a 1, or a lone 0,
    // makes the whole false.
    EXPECT_TRUE(pnp_conditions_hold({}));
    EXPECT_TRUE(pnp_conditions_hold({ 1, 1 }));
    EXPECT_FALSE(pnp_conditions_hold({ 1, 2 }));
    EXPECT_FALSE(pnp_conditions_hold({ 0 }));

    // The text before the colon is the default, and the list after it holds the allowed values.
    // Matching is case-sensitive, so "TLS" falls back to "udp". Without a colon there is nothing
    // to check against and the value passes through.
    EXPECT_EQ(to_std(pnp_choose_option(S("TLS"), S("udp:udp/tcp/tls"))), "udp");
    EXPECT_EQ(to_std(pnp_choose_option(S(""), S("udp:udp/tcp/tls"))), "udp");
    EXPECT_EQ(to_std(pnp_choose_option(S("tcp"), S("UDP:udp/tcp/tls"))), "tcp");
    EXPECT_EQ(to_std(pnp_choose_option(S("any"), S("udp"))), "any");

    // A version needs at least one dot and digits in every part, so "7" is left to be compared as
    // a plain number.
    EXPECT_TRUE(is_version_number(S("1.2")));
    EXPECT_TRUE(is_version_number(S("10.0.3")));
    EXPECT_FALSE(is_version_number(S("7")));
    EXPECT_FALSE(is_version_number(S("1..2")));
    // Parts compare as numbers, so 10.10 is above 10.2. An extra part makes a version greater even
    // when it is zero.
    EXPECT_TRUE(version_greater(S("1.2.0"), S("1.2")));
    EXPECT_FALSE(version_greater(S("1.2"), S("1.2")));
    EXPECT_TRUE(version_greater(S("10.10"), S("10.2")));
}

TEST_F(TemplateValues, ConditionsCompareByTheFirstKindBothValuesHave)
{
    pnp_request_parameters p = { { S("a"), S("1") }, { S("b"), S("2") }, { S("c"), S("9") },
                                 { S("v"), S("10.10") }, { S("mac"), S("000413AABBCC") }, { S("empty"), S("") } };
    // The first three rows fix the precedence: && binds tighter than ||. Were it the other way
    // round, the first would be (true || false) && false and fail.
    static const struct {
        // An unquoted word is a variable name, even if it looks like a number. In "a == 1" the
        // right side is an unknown variable and thus empty, so it fails against "1", while "empty
        // == 1" compares two empty values and holds.
        const char* condition;
        bool want;
    } rows[] = {
        { "a==\"1\" || b==\"x\" && c==\"y\"", true },
        { "a==\"2\" || b==\"2\" && c==\"9\"", true },
        { "a==\"2\" || b==\"2\" && c==\"8\"", false },
        { "mac != \"\"", true },
        { "mac", false },
        { "a = \"1\"", false },
        { "a == \"1\" == \"1\"", false },
        { "v >= \"10.2\"", true },
        { "v == \"10.10.0\"", false },
        { "v < \"10.2\"", false },
        { "\"9\" < \"10\"", true },
        { "\"9a\" < \"10a\"", false },
        { "a == 1", false },
        { "empty == 1", true },
        { "\"192.168.1.10\" > \"192.168.1.9\"", true },
        { "\"abc\" == \"ABC\"", true },
        { "\"-3\" < \"2\"", true },
        { "", false },
    };
    // "9" is below "10" as a number, but "9a" is not below "10a" as text. A bare name, a single
    // "=" and a chained comparison all count as false, as does an empty condition.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.condition);
        EXPECT_EQ(pnp_eval_or(domain, account, p, S(r.condition)), r.want);
    }
}

} // namespace
