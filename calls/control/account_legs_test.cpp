// Ringing an account: one leg per endpoint in order with its start-dialog
// command, the app and VoIP switches, anonymous callers, the ring-tone
// host pair; call waiting and lines; the small leg operations.
#include "calls/control/account_legs.h"

#include <gtest/gtest.h>

#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "core/call_tag.h"
#include "core/setting_names.h"
#include "runtime/clock.h"

using namespace control_test;

namespace {

std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

class AccountLegs : public ::testing::Test {
protected:
    harness h;
    int account = 0;
    int call = 0;
    int caller = 0;
    contact_sets contacts;

    void SetUp() override
    {
        clear_table(registrations);
        clear_table(fcmregs);
        account = h.add_extension("100");
        call = h.add_call("a@host");
        caller = create_leg(true, S("300"), S("caller@host"), S("<sip:200@pbx.example>"),
                            S("<sip:100@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        contact_sets_init(contacts);
        h.commands();
    }

    int add_registration(const char* contact, const char* socket, const char* adr = "udp:127.0.0.1:5060")
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        set(registrations, r, registrations_callid, from_std("reg" + std::to_string(r) + "@phone"), false, false);
        set(registrations, r, registrations_socket, S(socket), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_adr, S(adr), false, false);
        resultset_insert(contacts.sip, r);
        return r;
    }
    int add_token(const char* token)
    {
        int t = create_row(fcmregs, false);
        set(fcmregs, t, fcmregs_token, S(token), false, false);
        set(fcmregs, t, fcmregs_user, str_from_int(account), false, false);
        resultset_insert(contacts.push, t);
        return t;
    }
    resultset ring(bool keep_identity = false)
    {
        return call_account(contacts, call, caller, S("\"Bob\" <sip:200@pbx.example>"),
                            S("<sip:100@pbx.example>"), account, false, keep_identity);
    }
};

TEST_F(AccountLegs, OneLegPerEndpointInOrder)
{
    add_registration("<sip:100@127.0.0.1:5061>", "udp:1");
    add_registration("<sip:100@127.0.0.1:5062;transport=tcp>", "tcp:7");
    add_registration("<sip:abc@web.invalid;transport=ws;wrtc=true>", "tls:9");
    add_token("TOKEN-1");
    std::vector<int> made = ids_of(ring());
    ASSERT_EQ(made.size(), 4u);
    std::vector<messaging_test::posted> sent = h.commands();
    ASSERT_EQ(sent.size(), 4u);
    static const struct { const char* connection; const char* uri; bool registration; } want[] = {
        { "udp:1", "<sip:100@127.0.0.1:5061>", true },
        { "tcp:7", "<sip:100@127.0.0.1:5062;transport=tcp>", true },
        { "tls:9", "<sip:abc@web.invalid;transport=ws;wrtc=true>", true },
        { "fcm:TOKEN-1", "sip:pbx.example", false },
    };
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const auto& p = sent[i];
        EXPECT_EQ(p.code, 78);
        EXPECT_EQ(field(p, 19), cell(legs, made[i], legs_cid));
        EXPECT_EQ(field(p, 132), want[i].connection);
        EXPECT_EQ(field(p, 150), want[i].uri);
        EXPECT_EQ(field(p, 90), "300");
        EXPECT_EQ(field(p, 57), "\"Bob\" <sip:200@pbx.example>");
        EXPECT_EQ(field(p, 28), "true"); // codec_lock's default
        EXPECT_EQ(field(p, 29), "256");
        EXPECT_EQ(cell(legs, made[i], legs_ext), std::to_string(account));
        EXPECT_EQ(cell(legs, made[i], legs_inbound), "false");
        EXPECT_EQ(cell(legs, made[i], legs_ref), std::to_string(call));
        if (want[i].registration)
            EXPECT_EQ(cell(legs, made[i], legs_reg), field(p, 115));
        else
            EXPECT_EQ(field(p, 115), "");
    }
    // Fresh Call-IDs, one per leg.
    for (size_t i = 1; i < 4; i++)
        EXPECT_NE(field(sent[i], 19), field(sent[0], 19));
    EXPECT_TRUE(was_logged("Create app leg " + std::to_string(made[3]) + " for user 100"));
    int counted = 0;
    for (const std::string& line : upcalls())
        counted += line == "stats_record_extension_calls " + std::to_string(account);
    EXPECT_EQ(counted, 4);
}

TEST_F(AccountLegs, AppAndVoipSwitches)
{
    static const struct {
        const char* disable_app;
        const char* use_app;
        const char* disable_voip;
        std::vector<std::string> rung;
    } rows[] = {
        { "", "", "", { "udp:1", "tls:9", "fcm:T" } },
        { "true", "", "", { "udp:1" } },
        { "", "false", "", { "udp:1" } },
        { "", "", "true", { "tls:9", "fcm:T" } },
        { "true", "", "true", {} },
    };
    add_registration("<sip:100@127.0.0.1:5061>", "udp:1");
    add_registration("<sip:x@web.invalid;wrtc=true>", "tls:9");
    add_token("T");
    int row = to_int(get(users, account, users_id));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.disable_app) + "/" + r.use_app + "/" + r.disable_voip);
        set(extensions, row, extensions_disable_app, S(r.disable_app), false, false);
        set(extensions, row, extensions_use_app, S(r.use_app), false, false);
        set(extensions, row, extensions_disable_voip, S(r.disable_voip), false, false);
        resultset made = ring();
        std::vector<std::string> rung;
        for (const auto& p : h.commands())
            rung.push_back(field(p, 132));
        EXPECT_EQ(rung, r.rung);
        EXPECT_EQ(resultset_size(made), r.rung.size());
    }
}

TEST_F(AccountLegs, AnonymousCallersAndIdentities)
{
    add_registration("<sip:100@127.0.0.1:5061>", "udp:1");
    add_token("T");
    set(domains, h.domain, domains_extn_pai, S("true"), false, false);
    int calling = h.add_extension("200");
    set(legs, caller, legs_ext, str_from_int(calling), false, false);
    static const struct { const char* clip; bool keep; bool anonymous; } rows[] = {
        { "true", false, true }, { "true", true, false }, { "", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.clip) + (r.keep ? " keep" : ""));
        set(cobjs, call, cobjs_clip, S(r.clip), false, false);
        create_account_legs(contacts, call, caller, S("\"Bob\" <sip:200@pbx.example>"),
                            S("<sip:100@pbx.example>"), S("<sip:+15550100@pbx.example>"), account,
                            true, r.keep);
        std::vector<messaging_test::posted> sent = h.commands();
        ASSERT_EQ(sent.size(), 2u);
        for (const auto& p : sent) {
            EXPECT_EQ(field(p, 57), r.anonymous ? "\"Anonymous\" <sip:anonymous@anonymous.invalid>"
                                                : "\"Bob\" <sip:200@pbx.example>");
            EXPECT_EQ(field(p, 103), r.anonymous ? "id" : "");
            EXPECT_EQ(field(p, 102), "<sip:+15550100@pbx.example>");
            EXPECT_EQ(field(p, 93), "\"200\" <sip:200@pbx.example>");
            EXPECT_EQ(field(p, 127), "true");
        }
    }
    // Without "extn_pai" neither identity goes out.
    set(domains, h.domain, domains_extn_pai, S(""), false, false);
    create_account_legs(contacts, call, caller, S("<sip:200@pbx.example>"), S("<sip:100@pbx.example>"),
                        S("<sip:+15550100@pbx.example>"), account, false, false);
    for (const auto& p : h.commands()) {
        EXPECT_EQ(field(p, 102), "");
        EXPECT_EQ(field(p, 93), "");
    }
}

TEST_F(AccountLegs, RingToneHostPair)
{
    call_hooks.pbx_host_for_domain = [](int, const str&) { return S("pbx.example.com"); };
    static int ports[2];
    set_account_leg_web_ports([](bool tls, const str& raw) {
        return string_length(raw) == 4 || string_length(raw) == 16 ? ports[tls ? 1 : 0] : -1;
    });
    set(cobjs, call, cobjs_melody, S("<http://x/ring.wav>"), false, false);
    add_registration("<sip:100@127.0.0.1:5061>", "udp:1", "udp:127.0.0.1:5061");
    add_registration("<sip:100@[::1]:5061>", "udp:2", "udp:[::1]:5061");
    add_registration("<sip:100@10.0.0.1>", "udp:3", "10.0.0.1");
    add_token("T");
    static const struct { int http, https; const char* pair; } rows[] = {
        { 80, 443, "pbx.example.com pbx.example.com" },
        { 8080, 8443, "pbx.example.com:8080 pbx.example.com:8443" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pair);
        ports[0] = r.http;
        ports[1] = r.https;
        ring();
        std::vector<messaging_test::posted> sent = h.commands();
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(field(sent[0], 63), r.pair);
        EXPECT_EQ(field(sent[1], 63), r.pair); // an IPv6 address keeps its colons
        EXPECT_EQ(field(sent[2], 63), "");     // no port in the address
        EXPECT_EQ(field(sent[0], 5), "<http://x/ring.wav>");
        EXPECT_EQ(field(sent[3], 5), "");      // app legs get no melody
    }
    set_account_leg_web_ports(nullptr);
    call_hooks.pbx_host_for_domain = nullptr;
}

TEST_F(AccountLegs, TeamsUserRingsTheHighestTeamsTrunk)
{
    for (const char* name : { "t1", "t2", "t3" }) {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_name, S(name), false, false);
        set(trunks, t, trunks_domain, str_from_int(h.domain), false, false);
        set(trunks, t, trunks_teams, S(std::string(name) == "t3" ? "" : "true"), false, false);
        set(trunks, t, trunks_reg_registrar, from_std(std::string(name) + ".teams.example"), false, false);
        set(trunks, t, trunks_reg_user, S("tu"), false, false);
        set(trunks, t, trunks_reg_pass, S("tp"), false, false);
    }
    resultset_insert(contacts.external, account);
    std::vector<int> made = ids_of(ring());
    ASSERT_EQ(made.size(), 1u);
    std::vector<messaging_test::posted> sent = h.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], 150), "sip:100@t2.teams.example;user=phone");
    EXPECT_EQ(field(sent[0], 153), "tu");
    EXPECT_EQ(cell(legs, made[0], legs_trunk), field(sent[0], 146));
    EXPECT_EQ(cell(trunks, std::stoi(field(sent[0], 146)), trunks_name), "t2");
}

TEST_F(AccountLegs, CallWaitingAndLines)
{
    int row = to_int(get(users, account, users_id));
    auto add_leg_of = [&](int c) {
        int leg = create_leg(false, S(""), new_call_tag(), S("<sip:a@b>"), S("<sip:c@d>"), c, false);
        set(legs, leg, legs_ext, str_from_int(account), false, false);
        return leg;
    };
    EXPECT_TRUE(extension_accepts_call(0, true, true, true));
    static const struct {
        const char* cw;
        const char* lines;
        int calls; // calls the extension has a leg in
        bool apply, idle, internal;
        bool accepts;
    } rows[] = {
        { "external", "", 1, true, false, true, false },
        { "external", "", 1, true, false, false, true },
        { "internal", "", 1, true, false, false, false },
        { "false", "", 0, true, false, true, true },
        { "false", "", 1, false, false, true, true }, // the flag decides
        { "true", "2", 1, true, false, true, true },
        { "true", "2", 2, true, false, true, false },
        { "true", "", 5, true, false, true, true },
        { "true", "2", 1, true, true, true, false },   // must be idle
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.cw) + " lines " + r.lines + " calls " + std::to_string(r.calls));
        clear_table(legs);
        for (int i = 0; i < r.calls; i++) {
            int c = h.add_call(("cw" + std::to_string(i) + "@host").c_str());
            add_leg_of(c);
            if (i == 0)
                add_leg_of(c); // two legs of one call count once
        }
        set(extensions, row, extensions_cw, S(r.cw), false, false);
        set(extensions, row, extensions_lines, S(r.lines), false, false);
        EXPECT_EQ(extension_accepts_call(account, r.apply, r.idle, r.internal), r.accepts);
    }
    // Call waiting off and busy outside: refused even without a leg.
    clear_table(legs);
    set(extensions, row, extensions_cw, S("false"), false, false);
    EXPECT_TRUE(extension_accepts_call(account, true, false, true));
    set(extensions, row, extensions_extcall, S("5551234"), false, false);
    set(extensions, row, extensions_extts, u64_to_hex(static_cast<uint64_t>(clock_now_ns()) + 3600000000000ull), false, false);
    EXPECT_FALSE(extension_accepts_call(account, true, false, true));
}

TEST_F(AccountLegs, OtherAndMainLegs)
{
    int a = create_leg(false, S("301"), S("x1@h"), S("<sip:a@b>"), S("<sip:c@d>"), call, false);
    int b = create_leg(false, S("302"), S("x2@h"), S("<sip:a@b>"), S("<sip:c@d>"), call, false);
    EXPECT_EQ(call_main_leg(call), caller);
    EXPECT_EQ(find_other_leg(call, 0), a);
    EXPECT_EQ(find_other_leg(call, a), caller);
    set(legs, a, legs_state, S("terminated"), false, false);
    EXPECT_EQ(find_other_leg(call, 0), b);
    set(legs, b, legs_state, S("terminated"), false, false);
    EXPECT_EQ(find_other_leg(call, caller), 0);
    EXPECT_EQ(find_other_leg(9999, 0), 0);
    EXPECT_EQ(call_main_leg(9999), 0);
}

TEST_F(AccountLegs, CallLanguageFallsBack)
{
    EXPECT_EQ(to_std(call_language(call)), "en");
    ctrl_write_registry(SETTING_LANGUAGE_AUDIO, S("fr"), false);
    EXPECT_EQ(to_std(call_language(call)), "fr");
    EXPECT_EQ(to_std(call_language(0)), "fr");
    set(domains, h.domain, domains_lang_audio, S("de"), false, false);
    EXPECT_EQ(to_std(call_language(call)), "de");
    set(cobjs, call, cobjs_lang, S("es"), false, false);
    EXPECT_EQ(to_std(call_language(call)), "es");
    ctrl_write_registry(SETTING_LANGUAGE_AUDIO, S(""), false);
    EXPECT_EQ(to_std(call_language(0)), "en");
    ctrl_write_registry(SETTING_LANGUAGE_AUDIO, S("en"), false);
}

TEST_F(AccountLegs, ConnectLegsOrder)
{
    int b = create_leg(false, S("301"), S("x1@h"), S("<sip:a@b>"), S("<sip:c@d>"), call, false);
    connect_legs(S("300"), S("301"), true);
    std::vector<std::string> got;
    for (const auto& p : h.commands())
        got.push_back(std::to_string(p.code) + " " + field(p, 19) + " " + field(p, 136) + " " + field(p, 90));
    EXPECT_EQ(got, (std::vector<std::string>{ "69 301  ", "69 300  ", "65 301 200 ", "65 300 200 301",
                                              "10 301  " }));
    EXPECT_EQ(cell(legs, b, legs_state), "connected");
    connect_legs(S("300"), S("nosuch"), false);
    EXPECT_EQ(h.commands().size(), 3u);
}

TEST_F(AccountLegs, ExpandsAccountTemplates)
{
    set(users, account, users_param2, S("P2"), false, false);
    set(users, account, users_ani, S("5550100"), false, false);
    static const struct { const char* pattern; const char* from; const char* want; } rows[] = {
        { "9$u", "", "9100" },
        { "$x", "", "" },
        { "pre$f", "", "" },
        { "pre$f", "\"B\" <sip:201@pbx.example>", "201" },
        { "a$Fb$u", "<sip:201@pbx.example>", "201" },
        { "$$$U-$2", "", "$100-P2" },
        { "$1", "", "" }, // empty value
        { "$a@x", "", "5550100@x" },
        { "tail$", "", "tail" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pattern);
        EXPECT_EQ(to_std(expand_account_template(S(r.pattern), account, S(r.from))), r.want);
    }
    EXPECT_EQ(to_std(expand_account_template(S("9$u"), 0, S(""))), "");
}

} // namespace
