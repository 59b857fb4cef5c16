#include "calls/control/trunk_destination.h"

#include <gtest/gtest.h>
#include <fstream>
#include "calls/call_records.h"
#include "calls/control/control_test_util.h"
#include "core/regex.h"
#include "sip/message/name_addr.h"

using namespace control_test;

namespace {

int add_trunk(int domain, const char* rules)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    set(trunks, trunk, trunks_dial_extension, S(rules), false, false);
    return trunk;
}

void set_trunk(int trunk, const table_column& c, const char* value)
{
    set(trunks, trunk, c, S(value), false, false);
}

name_addr party(const char* text)
{
    name_addr p;
    name_addr_from_text(p, S(text));
    return p;
}

struct outcome {
    std::string destination;
    std::string account;  // the account's name, "" for none
    int domain = 0;
};

outcome route(int trunk, const char* ruri, const char* to, const char* from,
              const char* diversion = "")
{
    sip_uri uri;
    sip_uri_from_text(uri, S(ruri));
    trunk_destination d;
    default_destination(trunk, uri, party(to), party(from), party(diversion), d);
    outcome o;
    o.destination = to_std(d.destination);
    o.account = to_std(account_name(d.entry.first));
    o.domain = d.domain;
    return o;
}

// What GNU sed -E makes of the text GNU grep -oE finds for the rule: the
// reference for one rule's result.
std::string sed_result(const std::string& subject, const std::string& rule)
{
    char sep = rule[0];
    std::string parts[3];
    int k = 0;
    for (size_t i = 1; i < rule.size() && k < 3; i++) {
        if (rule[i] == sep) k++;
        else parts[k] += rule[i];
    }
    std::ofstream("subject.txt") << subject << "\n";
    std::ofstream("ere.txt") << parts[0] << "\n";
    std::ofstream("rule.sed") << "s" << sep << parts[0] << sep << parts[1] << sep << "\n";
    std::string out = run("grep -oE -f ere.txt subject.txt | head -n 1 | sed -E -f rule.sed");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class TrunkDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_table(cells);
        clear_table(domain_alias);
        add("201");
        add("100");
        int alias = to_int(get(users, add("sales"), users_alias));
        set(user_alias, alias, user_alias_name, S("sales"), false, false);
    }
    int add(const char* name) { return h.add_extension(name); }
    int add_extension_with_epid(const char* name, const char* epid)
    {
        int account = add(name);
        set(users, account, users_epid, S(epid), false, false);
        return account;
    }
    harness h;
};

} // namespace

TEST_F(TrunkDestination, RulesPickTheAccountLikeSedDoes)
{
    static const struct {
        const char* rules;
        const char* ruri;
        const char* to;
        const char* from;
        const char* diversion;
        int trunk_legs;
        const char* subject;   // what the first rule reads
        const char* sed_rule;  // that rule as applied (display rules decoded)
        bool destination_is_rule_result;
        const char* want;
        const char* account;
    } rows[] = {
        { "", "sip:201@pbx.example", "<sip:201@pbx.example>", "<sip:5551234@carrier>", "", 0,
          "201", "!(.*)!\\1!u!", true, "201", "201" },
        { "!^\\+?1?(2[0-9]{2})$!\\1!", "sip:+1201@carrier", "<sip:x@y>", "<sip:1@y>", "", 0,
          "+1201", "!^\\+?1?(2[0-9]{2})$!\\1!", true, "201", "201" },
        { "!^John+Smith$!201!tn", "sip:999@carrier", "\"John Smith\" <sip:999@carrier>",
          "<sip:1@y>", "", 0, "John Smith", "!^John Smith$!201!tn", true, "201", "201" },
        { "!^John%20Smith$!100!tn", "sip:999@carrier", "\"John Smith\" <sip:999@carrier>",
          "<sip:1@y>", "", 0, "John Smith", "!^John Smith$!100!tn", true, "100", "100" },
        { "!^partner\\.example$!100!fd", "sip:999@carrier", "<sip:999@carrier>",
          "<sip:1@Partner.Example>", "", 0, "partner.example", "!^partner\\.example$!100!fd", true,
          "100", "100" },
        { "!^(2[0-9]+)$!\\1!i", "sip:999@carrier", "<sip:999@carrier>", "<sip:1@y>",
          "<sip:201@carrier>", 0, "201", "!^(2[0-9]+)$!\\1!i", true, "201", "201" },
        { "!^(1[0-9]+)$!\\1!t", "sip:999@carrier", "<sip:100@carrier>", "<sip:1@y>", "", 0, "100",
          "!^(1[0-9]+)$!\\1!t", true, "100", "100" },
        // An even number of legs on the trunk goes to 100, an odd one on.
        { "!^[0-9]*[02468]$!100!c 201", "sip:999@carrier", "<sip:x@y>", "<sip:1@y>", "", 2, "2",
          "!^[0-9]*[02468]$!100!c", true, "100", "100" },
        { "!^[0-9]*[02468]$!100!c 201", "sip:999@carrier", "<sip:x@y>", "<sip:1@y>", "", 3, "3",
          "!^[0-9]*[02468]$!100!c", false, "201", "201" },
        // No account for the result: the fallback, named as its alias is.
        { "!^9(.*)$!\\1!!SALES", "sip:9555@carrier", "<sip:x@y>", "<sip:1@y>", "", 0, "9555",
          "!^9(.*)$!\\1!", false, "sales", "sales" },
        // The first entry misses; the plain names after it are taken as written.
        { "!^7(.*)$!\\1! nobody 100", "sip:555@carrier", "<sip:x@y>", "<sip:1@y>", "", 0, "555",
          "!^7(.*)$!\\1!", false, "100", "100" },
        { "#^(55)(5)$#\\2\\1\\1#", "sip:555@carrier", "<sip:x@y>", "<sip:1@y>", "", 0, "555",
          "#^(55)(5)$#\\2\\1\\1#", false, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.rules) + " / " + r.ruri);
        int trunk = add_trunk(h.domain, r.rules);
        clear_table(legs);
        for (int i = 0; i < r.trunk_legs; i++) {
            int leg = create_row(legs, false);
            set(legs, leg, legs_trunk, str_from_int(trunk), false, false);
        }
        outcome o = route(trunk, r.ruri, r.to, r.from, r.diversion);
        EXPECT_EQ(o.destination, r.want);
        EXPECT_EQ(o.account, r.account);
        EXPECT_EQ(o.domain, *r.account != 0 ? h.domain : 0);
        std::string sed = sed_result(r.subject, r.sed_rule);
        EXPECT_EQ(to_std(regex_substitute(S(r.subject), S(r.sed_rule))), sed) << "against sed";
        if (r.destination_is_rule_result) {
            EXPECT_EQ(o.destination, sed) << "against sed";
        }
    }
}

TEST_F(TrunkDestination, NotFoundLinesDifferByMode)
{
    set_log_level(LOG_TRUNK, S("9"));
    int rules = add_trunk(h.domain, "!^(.*)$!\\1!");
    EXPECT_EQ(route(rules, "sip:555@carrier", "<sip:x@y>", "<sip:1@y>").destination, "");
    EXPECT_TRUE(was_logged("User 555 not found in domain pbx.example"));
    EXPECT_TRUE(was_logged("Trying to match number 555 with ERE ^(.*)$"));
    EXPECT_TRUE(was_logged("Send call to extension ERE returned 555"));

    int other = create_row(domains, false);
    set(domains, other, domains_name, S("empty.example"), false, false);
    int bang = add_trunk(other, "!");
    EXPECT_EQ(route(bang, "sip:555@carrier", "<sip:x@y>", "<sip:1@y>").destination, "");
    EXPECT_TRUE(was_logged("Trying to find default destination for number 555"));
    EXPECT_TRUE(was_logged("User 555 not found in the domain empty.example"));
}

// "!": the number itself, else the first hunt group, attendant, extension.
TEST_F(TrunkDestination, DefaultModeFallsBackInOrder)
{
    int other = create_row(domains, false);
    set(domains, other, domains_name, S("other.example"), false, false);
    int saved = h.domain;
    h.domain = other;
    int ext = h.add_account("700", "extensions");
    int attendant = h.add_account("600", "attendants");
    int hunt = h.add_account("500", "hunts");
    int hunt2 = h.add_account("501", "hunts");
    h.domain = saved;
    int trunk = add_trunk(other, "!");
    EXPECT_EQ(route(trunk, "sip:700@carrier", "<sip:x@y>", "<sip:1@y>").account, "700");
    static const struct {
        int disable;
        const char* account;
    } steps[] = { { 0, "500" }, { hunt, "501" }, { hunt2, "600" }, { attendant, "700" } };
    for (const auto& s : steps) {
        if (s.disable != 0)
            set(users, s.disable, users_disabled, S("true"), false, false);
        outcome o = route(trunk, "sip:4711@carrier", "<sip:x@y>", "<sip:1@y>");
        EXPECT_EQ(o.account, s.account);
        EXPECT_EQ(o.destination, "4711");
        EXPECT_EQ(o.domain, other);
    }
    set(users, ext, users_disabled, S("true"), false, false);
    EXPECT_EQ(route(trunk, "sip:4711@carrier", "<sip:x@y>", "<sip:1@y>").destination, "");
    set_trunk(trunk, trunks_interoffice, "true");
    outcome io = route(trunk, "sip:4711@carrier", "<sip:x@y>", "<sip:1@y>");
    EXPECT_EQ(io.destination, "4711");
    EXPECT_EQ(io.account, "");
    EXPECT_EQ(io.domain, other);
}

TEST_F(TrunkDestination, GlobalTrunkAndInterofficeAndEpid)
{
    int other = create_row(domains, false);
    set(domains, other, domains_name, S("other.example"), false, false);
    int saved = h.domain;
    h.domain = other;
    h.add_extension("+4930123");
    h.domain = saved;

    int global = add_trunk(h.domain, "!");
    set_trunk(global, trunks_global, "True");
    outcome g = route(global, "sip:+4930123@carrier", "<sip:x@y>", "<sip:1@y>");
    EXPECT_EQ(g.account, "+4930123");
    EXPECT_EQ(g.domain, other);
    int local = add_trunk(h.domain, "!^(.*)$!\\1!");
    set_trunk(local, trunks_interoffice, "true");
    outcome io = route(local, "sip:+4930123@carrier", "<sip:x@y>", "<sip:1@y>");
    EXPECT_EQ(io.destination, "+4930123");
    EXPECT_EQ(io.account, "");
    EXPECT_EQ(io.domain, h.domain);

    // By EPID: the number's account, but a rule without a number (display
    // name) must not land on the first account that has no EPID.
    add_extension_with_epid("300", "5550001");
    int epid = add_trunk(h.domain, "!^(.*)$!x\\1!");
    set_trunk(epid, trunks_use_epid, "true");
    EXPECT_EQ(route(epid, "sip:5550001@carrier", "<sip:x@y>", "<sip:1@y>").account, "300");
    int names = add_trunk(h.domain, "!^Front+Desk$!100!tn");
    set_trunk(names, trunks_use_epid, "true");
    EXPECT_EQ(route(names, "sip:1@carrier", "\"Front Desk\" <sip:1@y>", "<sip:1@y>").account, "100");
}

TEST_F(TrunkDestination, CallerIdentityByFromSource)
{
    int trunk = add_trunk(h.domain, "");
    call_request with_all;
    call_request_init(with_all);
    name_addr_assign_text(with_all.from, S("\"Carrier\" <sip:anonymous@carrier>"));
    with_all.asserted_identity = S("\"Alice\" <sip:+4930111@carrier>");
    with_all.preferred_identity = S("<sip:+4930222@carrier>");
    with_all.remote_party_id = S("\"Bob\" <sip:+4930333@carrier>;party=calling;privacy=off");
    call_request bare;
    call_request_init(bare);
    name_addr_assign_text(bare.from, S("<sip:+4930999@carrier>"));
    static const struct {
        const char* source;
        bool all;
        const char* label;
        const char* user;
    } rows[] = {
        { "pai", true, "pai", "+4930111" }, { "ppi", true, "ppi", "+4930222" },
        { "rpi", true, "rpi", "+4930333" }, { "", true, "from", "anonymous" },
        { "pai", false, "from", "+4930999" }, { "rpi", false, "from", "+4930999" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.source) + (r.all ? " all" : " bare"));
        set_trunk(trunk, trunks_from_source, r.source);
        name_addr caller;
        str label;
        trunk_caller_identity(trunk, r.all ? with_all : bare, caller, label);
        EXPECT_EQ(to_std(label), r.label);
        EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(caller))), r.user);
        if (std::string(r.label) == "rpi") {
            EXPECT_EQ(to_std(name_addr_text(caller)).find("party"), std::string::npos);
            EXPECT_EQ(to_std(name_addr_display(caller)), "Bob");
        }
    }
}

TEST_F(TrunkDestination, CallerAccountIsACellOnlyWhenTrustedOrATeamsUser)
{
    int alice = add("alice");
    int other = create_row(domains, false);
    int cell_elsewhere = create_row(cells, false);
    set(cells, cell_elsewhere, cells_number, S("+4917012345"), false, false);
    set(cells, cell_elsewhere, cells_user, str_from_int(9999), false, false);
    int cell = create_row(cells, false);
    set(cells, cell, cells_number, S("+4917012345"), false, false);
    set(cells, cell, cells_user, str_from_int(alice), false, false);
    int trunk = add_trunk(h.domain, "");
    EXPECT_EQ(trunk_caller_account(h.domain, S("+4917012345"), trunk), 0);
    set(domains, h.domain, domains_trust_callerid, S("true"), false, false);
    EXPECT_EQ(trunk_caller_account(h.domain, S("+4917012345"), trunk), alice);
    EXPECT_EQ(trunk_caller_account(other, S("+4917012345"), trunk), 0);

    int teams_user = add("4930778");
    set_account_setting(teams_user, S("euse"), S("teams"));
    EXPECT_EQ(trunk_caller_account(h.domain, S("+4930778"), trunk), 0);
    set_trunk(trunk, trunks_teams, "TRUE");
    EXPECT_EQ(trunk_caller_account(h.domain, S("+4930778"), trunk), teams_user);
    set_account_setting(teams_user, S("euse"), S(""));
    EXPECT_EQ(trunk_caller_account(h.domain, S("+4930778"), trunk), 0);
    EXPECT_EQ(trunk_caller_account(h.domain, S("201"), trunk), 0);
}
