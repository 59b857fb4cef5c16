// The dialog and leg commands as the server side reads them: golden
// encodings through the independent reader (tests/tools/tlv.py), each
// checked against its sender's table, and the leg bookkeeping of the
// dialog-state command on small fixtures.
#include "calls/messaging/dialog_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "calls/calls_install.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/command_test_util.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

namespace {


// Gives each test one domain and a recorder that picks up the posted commands. Tests make the rows
// they need, call a sender, and compare what the recorder decoded with the expected field codes
// and values.
class DialogCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        init_setting_defaults();
        log_capture_all();
        audio_commands_reset();
        // No maximum call duration is set on this domain, so commands that carry one show 7200
        // until a test sets its own.
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), false, false);
    }
    void TearDown() override
    {
        audio_commands_reset();
        clear_log();
    }
    // A leg row with id text, its call object in the domain, and columns.
    int make_leg(const char* id, bool inbound, int call = 0)
    {
        // Call 0 asks for a new call object in the fixture's domain. Passing an existing one puts
        // several legs on the same call, which the capture test needs to see them share a stem.
        if (call == 0) {
            call = create_row(cobjs, false);
            set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
        }
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, S(id), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_inbound, S(inbound ? "true" : "false"), false, false);
        return leg;
    }
    // Makes the extension's row and the users row that points to it by type and id. The users row
    // is returned, because legs_ext holds the account and not the extension row.
    int make_extension(bool pcap)
    {
        int ext_row = create_row(extensions, false);
        set(extensions, ext_row, extensions_pcap, S(pcap ? "true" : "false"), false, false);
        int account = create_row(users, false);
        set(users, account, users_type, S("extensions"), false, false);
        set(users, account, users_id, str_from_int(ext_row), false, false);
        set(users, account, users_domain, str_from_int(domain), false, false);
        return account;
    }
    std::vector<posted> take()
    {
        // The commands have to be drained into the recorder before they can be taken; the take
        // also leaves it empty for the next step.
        recorder.drain();
        return recorder.take_commands();
    }
    // The fields of the only command posted since the last take.
    fields only()
    {
        // The count is checked apart from the fields, so a message without fields is told from no
        // message at all. When nothing was posted, empty fields are returned and the test goes on
        // to report the difference instead of reading past the end.
        std::vector<posted> got = take();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? fields() : got[0].values;
    }

    int domain = 0;
    inbox_recorder recorder{ false, false };
};

// Sets every member to something other than its default, so that each field appears in the
// expected text. Nearly all values differ from each other, so two places swapped in the sender's
// list would show.
dialog_start full_start()
{
    dialog_start d;
    d.call_id = S("a1b2c3d4@pbx");
    d.domain = 1;
    d.trunk = S("4");
    d.registration = S("reg1@192.0.2.9");
    d.caller_leg = S("12");
    d.secure = true;
    // Two pairs show that user and password alternate, rather than all users coming before all
    // passwords.
    d.credentials = { { S("u1"), S("p1") }, { S("u2"), S("p2") } };
    d.request_uri = S("sip:200@192.0.2.9:5060");
    d.connection = S("tls:5");
    d.from = S("\"Alice\" <sip:100@pbx.example>;tag=1");
    d.to = S("<sip:200@pbx.example>");
    d.outbound_proxy = S("sip:proxy.example");
    d.preferred_identity = S("<sip:ppi@h>");
    d.asserted_identity = S("<sip:pai@h>");
    d.remote_party_id = S("<sip:rpi@h>");
    d.privacy = S("id");
    d.charging_vector = S("icid-value=1");
    d.referred_by = S("<sip:300@pbx.example>");
    d.geolocation = S("<cid:loc@h>");
    d.score = S("5");
    d.melody = S("<http://pbx.example/ring.wav>");
    // One default port and one other, to cover the mixed case: "pbx.example pbx.example:8443".
    d.web_addresses = contact_web_addresses(S("pbx.example"), 80, 8443);
    d.diversion = S("<sip:400@h>");
    d.history = { S("<sip:h1>;index=1"), S("<sip:h2>;index=1.1") };
    d.redirect = true;
    d.codecs = S("0 8 9");
    d.codec_lock = true;
    // Differs from the default of 256, so the expected 29="2" can only come from this line.
    d.codec_count = 2;
    d.dtmf_mode = S("rfc2833");
    d.user_header = S("X-Foo: bar");
    return d;
}

// Sets only what a plain call needs. The expected text then shows which fields go out regardless:
// 43="0", an empty 92, 28="false" and 29="256".
dialog_start bare_start()
{
    dialog_start d;
    d.call_id = S("x@pbx");
    d.request_uri = S("sip:200@h");
    d.from = S("<sip:100@h>");
    d.to = S("<sip:200@h>");
    // Known web addresses alone write nothing: 63 goes only with a melody.
    d.web_addresses = contact_web_addresses(S("pbx.example"), 8080, 443);
    return d;
}

// Each row holds a function rather than a finished message, because the array is built before any
// fixture exists and the posting has to wait for SetUp. want starts with the message type,
// followed by code="value" for each field in the order sent.
const struct {
    const char* what;
    std::function<void()> send;
    const wire_form* form;
    const char* want;
} golden[] = {
    { "start dialog, every field", [] { post_start_dialog_set(full_start()); }, &wire_start_dialog_set,
      R"(78 19="a1b2c3d4@pbx" 43="1" 146="4" 115="reg1@192.0.2.9" 90="12" 127="true" 153="u1" 95="p1" )"
      R"(153="u2" 95="p2" 150="sip:200@192.0.2.9:5060" 132="tls:5" 57="\"Alice\" <sip:100@pbx.example>;tag=1" )"
      R"(144="<sip:200@pbx.example>" 92="sip:proxy.example" 102="<sip:ppi@h>" 93="<sip:pai@h>" )"
      R"(122="<sip:rpi@h>" 103="id" 97="icid-value=1" 112="<sip:300@pbx.example>" 164="<cid:loc@h>" )"
      R"(169="5" 5="<http://pbx.example/ring.wav>" 63="pbx.example pbx.example:8443" 42="<sip:400@h>" )"
      R"(62="<sip:h1>;index=1" 62="<sip:h2>;index=1.1" 0="true" 27="0 8 9" 28="true" 29="2" 47="rfc2833" )"
      R"(155="X-Foo: bar")" },
    { "start dialog, optionals out, no melody so no 5 or 63", [] { post_start_dialog_set(bare_start()); },
      &wire_start_dialog_set,
      R"(78 19="x@pbx" 43="0" 150="sip:200@h" 57="<sip:100@h>" 144="<sip:200@h>" 92="" 28="false" 29="256")" },
    { "start dialog, melody without a registration address: no 63",
      [] {
          // The counterpart to the row above: there the addresses are known but no melody is
          // given, here the melody is given without addresses. The addresses must be cleared
          // because bare_start fills them in. Field 5 goes out and 63 does not.
          dialog_start d = bare_start();
          d.melody = S("Bellcore-dr2");
          d.web_addresses = str();
          post_start_dialog_set(d);
      },
      &wire_start_dialog_set,
      R"(78 19="x@pbx" 43="0" 150="sip:200@h" 57="<sip:100@h>" 144="<sip:200@h>" 92="" 5="Bellcore-dr2" 28="false" )"
      R"(29="256")" },
    { "page dialog, no display, no codec", [] { post_start_page_dialog(S("p1@pbx"), S("239.0.0.1:5004"), S(""), S(""), 1); },
      &wire_start_dialog_set, R"(78 19="p1@pbx" 43="1" 150="" 57="" 144="PA" 92="" 72="ip:239.0.0.1:5004" 48="7200")" },
    { "page dialog", [] { post_start_page_dialog(S("p2@pbx"), S("239.0.0.2:6000"), S("Floor 2"), S("9"), 1); },
      &wire_start_dialog_set, R"(78 19="p2@pbx" 43="1" 150="" 57="" 144="Floor 2" 92="" 27="9" 72="ip:239.0.0.2:6000" 48="7200")" },
    { "codecs", [] { post_set_codecs(S("7"), S("0 8"), true, 256, S("inband")); }, &wire_set_codecs,
      R"(63 19="7" 27="0 8" 28="true" 29="256" 47="inband")" },
    { "codecs, empty list and mode", [] { post_set_codecs(S("7"), S(""), false, 3, S("")); }, &wire_set_codecs,
      R"(63 19="7" 28="false" 29="3")" },
    { "re-INVITE with a party", [] { post_send_reinvite(S("7"), S("\"Bob\" <sip:200@h>")); }, &wire_send_reinvite,
      R"(57 19="7" 17="\"Bob\" <sip:200@h>")" },
    { "re-INVITE", [] { post_send_reinvite(S("7"), S("")); }, &wire_send_reinvite, R"(57 19="7")" },
    { "REFER", [] { post_send_refer_to(S("7"), S("<sip:300@h>")); }, &wire_send_refer, R"(56 19="7" 144="<sip:300@h>")" },
    { "RTP destination", [] { post_change_rtp_dest(S("7"), S("8")); }, &wire_change_rtp_dest, R"(6 19="7" 2="8")" },
    { "connect, first leg first", [] { post_connect_calls(S("9"), S("3")); }, &wire_connect_calls, R"(10 19="9" 19="3")" },
    { "subscription time-out", [] { post_subscription_timeout(S("001122334455"), S("http://pbx/p/001122334455.xml"), true); },
      &wire_subscription_timeout, R"(81 71="001122334455" 151="http://pbx/p/001122334455.xml" 34="true")" },
    { "reset", [] { post_reset(); }, &wire_reset, R"(49)" },
    { "register policy, accepted without further authentication",
      [] { post_register_policy_set(true, 2, S("r1@h"), S("192.0.2.0/24"), S("PBX.Example"), { { S("100"), S("pw") } }, true); },
      &wire_register_policy_set,
      R"(76 19="r1@h" 55="true" 148="192.0.2.0/24" 106="pbx.example" 153="100" 95="pw" 43="2" 13="true")" },
    { "register policy, accepted",
      [] { post_register_policy_set(true, 2, S("r1@h"), S(""), S(""), {}, false); },
      &wire_register_policy_set, R"(76 19="r1@h" 55="true" 43="2")" },
    { "register policy, refused: nothing follows",
      [] { post_register_policy_set(false, 2, S("r1@h"), S("a"), S("b"), { { S("100"), S("pw") } }, true); },
      &wire_register_policy_set, R"(76 19="r1@h" 55="false")" },
    { "socket", [] { post_update_socket(S("12"), S("tls:4")); }, &wire_update_socket, R"(84 19="12" 132="tls:4")" },
    { "SIP filter", [] { post_sip_filter(3, S("sip=9 app=5")); }, &wire_sip_filter, R"(77 43="3" 159="sip=9 app=5")" },
    { "SIP filter removed", [] { post_sip_filter(3, S("")); }, &wire_sip_filter, R"(77 43="3" 159="")" },
};

TEST_F(DialogCommands, GoldenEncodings)
{
    std::vector<posted> decoded;
    for (const auto& g : golden) {
        g.send();
        // Taking the commands after each row ties the count of one to that row, so a sender that
        // posts twice is reported by name. The recorder keeps the raw bytes beyond the take, and
        // read_back uses them below.
        recorder.drain();
        std::vector<posted> got = recorder.take_commands();
        ASSERT_EQ(got.size(), 1u) << g.what;
        decoded.push_back(got[0]);
    }
    // The same bytes, for the reference reader in one run.
    std::vector<std::string> lines = command_test::read_back(recorder);
    // The loop pairs line i with golden[i] and decoded[i], so a different number of lines has to
    // end the test before it indexes.
    ASSERT_EQ(lines.size(), std::size(golden));
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(golden[i].what);
        // Two separate checks: the text from the independent reader proves the bytes, and
        // expect_follows holds the decoded fields against the sender's table.
        EXPECT_EQ(lines[i], golden[i].want);
        command_test::expect_follows(decoded[i], *golden[i].form);
    }
}

TEST_F(DialogCommands, WebAddressesLeaveOutTheDefaultPorts)
{
    EXPECT_EQ(to_std(contact_web_addresses(S("pbx.example"), 80, 443)), "pbx.example pbx.example");
    EXPECT_EQ(to_std(contact_web_addresses(S("10.0.0.1"), 8080, 8443)), "10.0.0.1:8080 10.0.0.1:8443");
}

TEST_F(DialogCommands, DomainsGoWithTheirNamesInIdOrder)
{
    // Removes the fixture's own domain to reach the case of an empty table, in which one message
    // without fields is still expected.
    clear_table(domains);
    post_replicate_domains();
    EXPECT_EQ(only(), fields{});
    int a = create_row(domains, false);
    int b = create_row(domains, false);
    int other = create_row(domains, false);
    // The alias rows are made in the order b, a, b, so the expected order a, b, other can only
    // come from walking the domains. b gets two names, and other gets none.
    for (auto [d, name] : { std::pair{ b, "b.example" }, { a, "a.example" }, { b, "alias-b" } }) {
        int row = create_row(domain_alias, false);
        set(domain_alias, row, domain_alias_domain, str_from_int(d), false, false);
        set(domain_alias, row, domain_alias_name, S(name), false, false);
    }
    post_replicate_domains();
    // Builds the expected inner value from single fields, 64 for the id and 6 for each name,
    // without the schema table that the sender uses. A wrong code or order in that table therefore
    // shows up as a difference.
    auto nested = [](int id, std::vector<const char*> names) {
        std::string v = to_std(tlv_append_int(64, id));
        for (const char* n : names)
            v += to_std(tlv_append(6, S(n)));
        return v;
    };
    // The last entry holds nothing but its id, so a domain without names is not skipped.
    EXPECT_EQ(only(), (fields{ { 43, nested(a, { "a.example" }) }, { 43, nested(b, { "b.example", "alias-b" }) },
                               { 43, nested(other, {}) } }));
}

// Status by status: what the leg row and its state become, and 121.
TEST_F(DialogCommands, DialogStateKeepsTheLegUpToDate)
{
    // Each row gives the leg's state and code before, the status posted, and what must be there
    // afterwards. field_121 tells absent from "false": 183 sends "false", while 181 sends no such
    // field although it changes the state in the same way.
    static const struct {
        const char* what;
        bool inbound;
        const char* state_before;
        const char* code_before;
        int status;
        const char* state_after;
        const char* code_after;
        const char* field_121; // nullptr: absent
        bool connect_set;
    } rows[] = {
        { "180 inbound", true, "", "", 180, "ringback", "180", "true", false },
        { "183 outbound", false, "", "", 183, "alerting", "183", "false", false },
        { "181 outbound: state, no 121", false, "", "100", 181, "alerting", "181", nullptr, false },
        { "486 changes neither state nor connect", true, "ringback", "180", 486, "ringback", "486", nullptr, false },
        { "200 connects an alerting leg", false, "alerting", "183", 200, "connected", "200", nullptr, true },
        { "200 leaves a held leg alone", false, "holding", "", 200, "holding", "200", nullptr, true },
        { "code that reached 200 stays", false, "connected", "200", 487, "connected", "200", nullptr, false },
        { "completed elsewhere", false, "alerting", "180", 1487, "alerting", "1487", nullptr, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // All rows use the id "7", so each makes a fresh leg and deletes it at the end; connect
        // times and codes from one row cannot reach the next.
        int leg = make_leg("7", r.inbound);
        set(legs, leg, legs_state, S(r.state_before), false, false);
        set(legs, leg, legs_code, S(r.code_before), false, false);
        post_dialog_state_set(leg, S("7"), S(""), false, false, false, S(""), r.status, S("Reason"), false, S(""));
        EXPECT_EQ(to_std(get(legs, leg, legs_state)), r.state_after);
        EXPECT_EQ(to_std(get(legs, leg, legs_code)), r.code_after);
        EXPECT_EQ(!string_is_empty(get(legs, leg, legs_connect)), r.connect_set);
        fields got = only();
        // The word stands for a missing field, so that a row with nullptr compares unequal to any
        // value that was sent.
        std::string v121 = "absent";
        for (const auto& [c, v] : got)
            if (c == 121)
                v121 = v;
        EXPECT_EQ(v121, r.field_121 == nullptr ? "absent" : r.field_121);
        // Stays 0 if the field is missing, which matches no row. The last row shows that 1487 goes
        // out as it is, without 1000 taken off.
        int status_field = 0;
        for (const auto& [c, v] : got)
            if (c == 136)
                status_field = std::stoi(v);
        EXPECT_EQ(status_field, r.status);
        delete_row(legs, leg);
    }
}

TEST_F(DialogCommands, DialogStateFieldsInOrder)
{
    // The leg has neither extension nor trunk, so no capture fields are expected, and the domain's
    // limit of 600 replaces the 7200 seen elsewhere.
    int leg = make_leg("7", true);
    set(domains, domain, domains_max_call_duration, S("600"), false, false);
    // All flags are true and all texts are filled, so each must appear in its place. "$m/moh.wav"
    // is expected as "audio_moh/moh.wav", while "x.wav" stays as written. Status 200 sends no 121.
    post_dialog_state_set(leg, S("7"), S("$m/moh.wav x.wav"), true, true, true, S("5"), 200, S("Ok"), true, S("9"));
    // Taken by hand instead of through only(), because expect_follows needs the whole posted
    // command and not just its fields.
    recorder.drain();
    std::vector<posted> got = recorder.take_commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values, (fields{ { 19, "7" }, { 48, "600" }, { 99, "audio_moh/moh.wav x.wav" }, { 100, "true" },
                                      { 98, "true" }, { 31, "5" }, { 16, "true" }, { 136, "200" }, { 137, "Ok" },
                                      { 32, "true" }, { 90, "9" } }));
    command_test::expect_follows(got[0], wire_dialog_state_set);
    EXPECT_TRUE(was_logged("Play audio_moh/moh.wav x.wav, caching true"));
    // Without a row: the system's maximum, nothing to update.
    post_dialog_state_set(0, S("abc@h"), S(""), false, false, false, S(""), 100, S("Trying"), false, S(""));
    // The empty play list, conference and peer leg still go out as 99, 31 and 90, unlike 121 and
    // the capture fields, which are missing when they do not apply.
    EXPECT_EQ(only(), (fields{ { 19, "abc@h" }, { 48, "7200" }, { 99, "" }, { 100, "false" }, { 98, "false" },
                               { 31, "" }, { 16, "false" }, { 136, "100" }, { 137, "Trying" }, { 32, "false" },
                               { 90, "" } }));
}

TEST_F(DialogCommands, SecondAnswerKeepsTheFirstConnectTime)
{
    // State and code are left empty, so this leg looks unanswered apart from its connect time. The
    // time stays only because the sender looks at that column itself.
    int leg = make_leg("7", false);
    set(legs, leg, legs_connect, S("1700000000.123"), false, false);
    post_dialog_state_set(leg, S("7"), S(""), false, false, false, S(""), 200, S("Ok"), false, S(""));
    EXPECT_EQ(to_std(get(legs, leg, legs_connect)), "1700000000.123");
    take();
}

// Captured legs of one call share the stem stored on the call object; a
// leg of an uncaptured extension, an answer of 300 or more, or a missing
// call object writes neither 96 nor 111.
TEST_F(DialogCommands, CapturedLegsShareOneStem)
{
    // The two accounts differ only in their pcap setting, so a difference between legs a and c
    // comes from that setting.
    int captured = make_extension(true);
    int plain = make_extension(false);
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_pcap, S("true"), false, false);
    // Leg a is captured through its extension and b through its trunk, on the same call object. c
    // belongs to the plain extension and d to a trunk that does not exist, which are two separate
    // ways to end up without capture.
    int a = make_leg("7", true);
    int call = to_int(get(legs, a, legs_ref));
    set(legs, a, legs_ext, str_from_int(captured), false, false);
    int b = make_leg("8", false, call);
    set(legs, b, legs_trunk, str_from_int(trunk), false, false);
    int c = make_leg("9", false, call);
    set(legs, c, legs_ext, str_from_int(plain), false, false);
    // A trunk id that names no trunk.
    int d = make_leg("10", false, call);
    set(legs, d, legs_trunk, S("99"), false, false);

    // Posts one state command and returns fields 96 and 111. "-" marks a field that was not sent,
    // so an empty value would not pass for a missing one.
    auto capture_of = [&](int leg, const char* id, int status) {
        post_dialog_state_set(leg, S(id), S(""), false, false, false, S(""), status, S("x"), false, S(""));
        std::string c96 = "-", c111 = "-";
        for (const auto& [code, v] : only()) {
            if (code == 96)
                c96 = v;
            if (code == 111)
                c111 = v;
        }
        return std::pair{ c96, c111 };
    };
    // Leg a goes first, so the stem it returns is the one made for the call; the later legs are
    // compared with it.
    auto [call_a, stem_a] = capture_of(a, "7", 180);
    EXPECT_EQ(call_a, std::to_string(call));
    // The digits change from run to run, so only their shape is checked here. The lines below
    // compare the text itself: with the call object's column and with what leg b sends.
    EXPECT_TRUE(std::regex_match(stem_a, std::regex("pcap/20[0-9]{6}/[0-9]{4}"))) << stem_a;
    EXPECT_EQ(to_std(get(cobjs, call, cobjs_pcap)), stem_a);
    EXPECT_EQ(capture_of(b, "8", 200), std::pair(std::to_string(call), stem_a));
    EXPECT_EQ(capture_of(c, "9", 200), std::pair(std::string("-"), std::string("-")));
    EXPECT_EQ(capture_of(d, "10", 200), std::pair(std::string("-"), std::string("-")));
    // The same leg that was captured at 180 sends neither field at 486, so the status alone makes
    // the difference here.
    EXPECT_EQ(capture_of(a, "7", 486), std::pair(std::string("-"), std::string("-")));
    // 72 takes the same stem; call object 0 has none.
    post_set_pcap(S("8"), call);
    EXPECT_EQ(only(), (fields{ { 19, "8" }, { 96, std::to_string(call) }, { 111, stem_a } }));
    post_set_pcap(S("8"), 0);
    // Call 0 sends 96 as "0" with no stem beside it, where the dialog state command would leave
    // both out.
    EXPECT_EQ(only(), (fields{ { 19, "8" }, { 96, "0" } }));
}

// After the settings and "finished", each domain's SIP log filter, through
// the settings layer's hook.
TEST_F(DialogCommands, StartUpSendsEveryDomainsFilterAfterTheSettings)
{
    // This domain gets no log level, to show that it still receives a filter command of its own.
    int second = create_row(domains, false);
    set(domains, domain, domains_log_level, S("sip=9"), false, false);
    // Has to come before the settings are posted: it connects the hook through which the filters
    // follow them.
    calls_install();
    post_all_settings();
    std::vector<posted> got = take();
    // The checks below count back from the end, because the number of settings sent before is not
    // fixed here. With fewer than three commands n - 3 would wrap around, so the test stops first.
    ASSERT_GE(got.size(), 3u);
    size_t n = got.size();
    EXPECT_EQ(got[n - 3], (posted{ 60, { { 85, "finished" }, { 159, "true" } } }));
    EXPECT_EQ(got[n - 2], (posted{ 77, { { 43, std::to_string(domain) }, { 159, "sip=9" } } }));
    EXPECT_EQ(got[n - 1], (posted{ 77, { { 43, std::to_string(second) }, { 159, "" } } }));
}

} // namespace
