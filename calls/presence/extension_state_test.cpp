// Extension state fragments in both forms.
#include "calls/presence/extension_state.h"

#include "calls/presence/presence_test_util.h"

using namespace presence_test;

namespace {

// Checks the rendered fragments as whole strings, so member order, commas, escaping and line ends
// are all pinned down. Accounts, calls and legs are created in the test tables, one field is
// changed at a time, and the same account is rendered again. One test covers extensions, the other
// service accounts, orbits and types that have no fragment.
class ExtensionState : public PresenceTest {};

TEST_F(ExtensionState, Extensions)
{
    int e = account("101", "extensions");
    EXPECT_EQ(to_std(render_extension_state(e, true)),
              ",\"registered\":false,\"dnd\":false,\"dnd_reason\":\"\",\"dnd_cust_reason\":\"\"");
    // The connected leg is created first, yet the code must be alerting: rank decides, not row
    // order.
    int c = call(0, "", "", "<sip:1@x>", "<sip:2@x>");
    leg(c, e, "connected", false, "a");
    leg(c, e, "alerting", false, "b");
    subscribe(e, std::to_string(e)); // a subscription, not a registration
    setting(e, "dnd_reason", "lunch \"break\"");
    EXPECT_EQ(to_std(render_extension_state(e, true)),
              ",\"code\":\"alerting\",\"registered\":false,\"dnd\":false,"
              "\"dnd_reason\":\"lunch \\\"break\\\"\",\"dnd_cust_reason\":\"\"");
    // This row has no event, so it counts as a registration, unlike the subscription above.
    int reg = create_row(registrations, false);
    set(registrations, reg, registrations_tuser, str_from_int(e), false, false);
    setting(e, "dnd", "true");
    EXPECT_EQ(to_std(render_extension_state(e, false)),
              "<code>alerting</code>\r\n<registered>true</registered>\r\n<dnd>true</dnd>\r\n");
    // The only leg left is terminated, which has no rank, so the code element disappears.
    clear_table(legs);
    leg(c, e, "terminated", false, "a");
    EXPECT_EQ(to_std(render_extension_state(e, false)), "<registered>true</registered>\r\n<dnd>true</dnd>\r\n");
}

TEST_F(ExtensionState, ServiceAccountsAndOrbits)
{
    set(domains, domain, domains_code_connect, S("*601"), false, false);
    int q = account("700", "acds");
    int h = account("600", "hunts");
    int room = account("850", "conferences");
    int o = account("800", "orbits");
    int line = account("950", "colines");
    // With no calls the result is empty in both forms, not an empty array.
    EXPECT_EQ(to_std(render_extension_state(q, true)), "");
    EXPECT_EQ(to_std(render_extension_state(q, false)), "");

    // A waiting call is listed but offers no pickup; ringing, set next, adds it.
    int waiting = call(q, "acd", "waiting", "<sip:1@x>", "<sip:700@x>");
    EXPECT_EQ(to_std(render_extension_state(q, true)),
              ",\"calls\":[{\"from\":\"<sip:1@x>\",\"to\":\"<sip:700@x>\",\"state\":\"connected\"}]");
    set(cobjs, waiting, cobjs_is, S("ringing"), false, false);
    int l = create_row(legs, false);
    // Creates legs until row 57 exists, so the call can point at a real leg and the pickup reads
    // *601 followed by 57.
    while (l < 57)
        l = create_row(legs, false);
    set(cobjs, waiting, cobjs_leg, S("57"), false, false);
    EXPECT_EQ(to_std(render_extension_state(q, true)),
              ",\"calls\":[{\"from\":\"<sip:1@x>\",\"to\":\"<sip:700@x>\",\"state\":\"connected\","
              "\"pickup\":\"*60157\"}]");
    EXPECT_EQ(to_std(render_extension_state(q, false)),
              "<call>\r\n<from>&lt;sip:1@x&gt;</from>\r\n<to>&lt;sip:700@x&gt;</to>\r\n"
              "<state>connected</state>\r\n<pickup>*60157</pickup>\r\n</call>\r\n");

    // The call has no service state and is skipped. JSON still gives its array, while XML has no
    // wrapper and gives nothing.
    int only = call(h, "hunt", "", "<sip:1@x>", "<sip:600@x>");
    EXPECT_EQ(to_std(render_extension_state(h, true)), ",\"calls\":[]");
    EXPECT_EQ(to_std(render_extension_state(h, false)), "");
    set(cobjs, only, cobjs_is, S("connected"), false, false);
    EXPECT_EQ(to_std(render_extension_state(h, true)),
              ",\"calls\":[{\"from\":\"<sip:1@x>\",\"to\":\"<sip:600@x>\",\"state\":\"connected\"}]");

    // The last argument leaves this call without a state, so only the second appears. Neither has
    // a service state, which does not matter for a conference.
    call(room, "conference", "", "<sip:1@x>", "<sip:850@x>", "");
    call(room, "conference", "", "<sip:2@x>", "<sip:850@x>");
    EXPECT_EQ(to_std(render_extension_state(room, true)),
              ",\"calls\":[{\"from\":\"<sip:2@x>\",\"to\":\"<sip:850@x>\",\"state\":\"connected\"}]");

    // Two calls show the comma between entries, and the quoted name shows the escaping.
    for (const char* parked : { "\"A\" <sip:1@x>", "<sip:2@x>" }) {
        int p = call(o, "orbit", "", "<sip:9@x>", "<sip:800@x>");
        set(cobjs, p, cobjs_i3, S(parked), false, false);
    }
    EXPECT_EQ(to_std(render_extension_state(o, true)),
              ",\"calls\":[{\"from\":\"<sip:9@x>\",\"to\":\"<sip:800@x>\",\"parked\":\"\\\"A\\\" <sip:1@x>\","
              "\"state\":\"connected\"},{\"from\":\"<sip:9@x>\",\"to\":\"<sip:800@x>\",\"parked\":\"<sip:2@x>\","
              "\"state\":\"connected\"}]");
    // Neither this account type nor an unknown account has a fragment, even when a call exists.
    call(line, "", "", "<sip:1@x>", "<sip:2@x>");
    EXPECT_EQ(to_std(render_extension_state(line, true)), "");
    EXPECT_EQ(to_std(render_extension_state(99999, true)), "");
}

} // namespace
