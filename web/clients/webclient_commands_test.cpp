// The web client action table on loopback WebSocket connections: every
// action up to "sip-register" for each kind of client against who may
// carry it out, exact-case matching, the textual null guard, members that
// are not strings, and a second registration replacing the first.
#include "web/clients/webclient_commands.h"

#include <gtest/gtest.h>

#include "calls/messaging/messaging_test_util.h"
#include "calls/presence/registrar.h"
#include "core/str_literal.h"
#include "store/table_search.h"
#include "web/clients/websocket.h"
#include "web/clients/webclient_test_util.h"
#include "web/server/web_test_util.h"

namespace {

using messaging_test::inbox_recorder;

using namespace webclient_test;

using WebclientCommands = WebclientTest;

// Runs every action of the table below as every kind of client and demands that its effect appears
// exactly when that kind is allowed. A permission that is too wide fails the test just as one that
// is too narrow.
TEST_F(WebclientCommands, WhoMayCarryOutEachAction)
{
    // The members are plain function pointers, which works because none of the lambdas captures
    // anything.
    struct row {
        const char* action;
        bool (*may)(client_kind);
        // Set up before, and the effect seen after (true: it was carried out).
        void (*before)(connection& c);
        bool (*done)(connection& c, const std::vector<std::string>& frames, inbox_recorder& r);
    };
    auto session_user = [](client_kind k) { return k == USER || k == DOMAIN_ADMIN || k == SYSTEM_ADMIN; };
    auto anyone = [](client_kind) { return true; };
    // Only USER has an account as well as a domain; the administrators have a session but do not
    // count as identified.
    auto identified = [](client_kind k) { return k == USER; };
    auto nothing = [](connection&) {};
    const row rows[] = {
        { "get-users", session_user, nothing,
          [](connection& c, const std::vector<std::string>&, inbox_recorder&) {
              return equals_cstr(c.websocket_view, "accounts");
          } },
        { "get-calls", session_user, nothing,
          [](connection& c, const std::vector<std::string>&, inbox_recorder&) {
              return equals_cstr(c.websocket_view, "calls");
          } },
        { "avoid-disconnect", anyone, nothing,
          [](connection& c, const std::vector<std::string>&, inbox_recorder&) {
              // The action sets the timer to 10 seconds, and it is read straight afterwards.
              return timer_remaining_seconds(c.ping_timer) == 10;
          } },
        { "remove-registration", anyone, [](connection& c) { c.webclient_tag = S("line0001"); },
          [](connection& c, const std::vector<std::string>&, inbox_recorder&) {
              return string_is_empty(c.webclient_tag);
          } },
        { "remove-token", anyone,
          [](connection& c) {
              // The handler looks for the row by the connection's registration name, so both must
              // hold the same token.
              c.webclient_registration = S("tok-remove");
              int row = create_row(fcmregs, false);
              set(fcmregs, row, fcmregs_token, S("tok-remove"), false, false);
          },
          [](connection&, const std::vector<std::string>&, inbox_recorder&) {
              // The result is taken before the cleanup, which removes a row left behind so that
              // the next kind of client starts with just its own.
              bool gone = find_row(fcmregs, fcmregs_token.name, S("tok-remove")) == 0;
              delete_rows(fcmregs, fcmregs_token.name, S("tok-remove"));
              return gone;
          } },
        { "wskeepalive", anyone, nothing,
          [](connection&, const std::vector<std::string>& frames, inbox_recorder&) {
              return frames == std::vector<std::string>{ "{\"wskeepalive\":\"true\"}" };
          } },
        { "sip-register", identified, nothing,
          [](connection& c, const std::vector<std::string>&, inbox_recorder& r) {
              // Success shows in two places: a SIP packet posted as if received, and a tag of 8
              // characters on the connection.
              r.drain();
              bool posted = false;
              for (const auto& p : r.take_commands())
                  posted = posted || p.code == WIRE_RECEIVED_SIP_PACKET;
              return posted && string_length(c.webclient_tag) == 8;
          } },
    };
    for (const row& r : rows) {
        // Walks the enum by number, so it relies on NO_SESSION being first and CALL_BUTTON last; a
        // kind added outside that range would go untested.
        for (int k = NO_SESSION; k <= CALL_BUTTON; k++) {
            SCOPED_TRACE(std::string(r.action) + " by " + kind_names[k]);
            // New for each client, so a packet posted for the previous one cannot count for this
            // one.
            inbox_recorder recorder(false);
            int fd = -1;
            connection& c = client(static_cast<client_kind>(k), &fd);
            r.before(c);
            command(c, std::string("{\"action\":\"") + r.action + "\"}");
            std::vector<std::string> frames = frames_of(drain_client(fd));
            EXPECT_EQ(r.done(c, frames, recorder), r.may(static_cast<client_kind>(k)));
            if (!r.may(static_cast<client_kind>(k))) {
                EXPECT_TRUE(frames.empty()) << "a refused action answers nothing";
            }
            delete_connection(c.id);
        }
    }
}

// Shows which messages reach the table. All rows use one connection that is allowed to send
// keepalives, so a missing answer comes from the name or the guard, not from permissions.
TEST_F(WebclientCommands, MatchingAndGuards)
{
    int fd = -1;
    connection& c = client(USER, &fd);
    // In the fourth row the third ':' field is "a with its opening quote, so the message passes.
    // In the fifth, "text" comes first, the third field starts with null} and the message is
    // dropped. The "sip-ack" row is a known action that neither answers nor logs an unknown name.
    struct row {
        const char* text;
        bool answered;       // {"wskeepalive":"true"} comes back
        // Null means that no such line may be logged, while "" expects the line with an empty
        // name, as for text that is not JSON or an action given as a number.
        const char* unknown; // the action named by "Received unknown action %s", or null
    } rows[] = {
        { "{\"action\":\"wskeepalive\"}", true, nullptr },
        { "{\"action\":\"WSKeepAlive\"}", false, "WSKeepAlive" },
        { "{\"action\":\"wskeepalive\",\"x\":null}", false, nullptr },
        { "{\"action\":\"wskeepalive\",\"text\":\"a:null}\"}", true, nullptr },
        // The guard is textual: a text with ':' and "null}" in the first
        // member drops the message too.
        { "{\"text\":\"a:null}\",\"action\":\"wskeepalive\"}", false, nullptr },
        { "not json", false, "" },
        { "{\"action\":42}", false, "" },
        { "{\"action\":\"sip-ack\",\"callid\":\"x\"}", false, nullptr },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // Half of the rows check that a line is absent, so lines of earlier rows have to go.
        clear_log();
        command(c, r.text);
        std::vector<std::string> frames = frames_of(drain_client(fd));
        EXPECT_EQ(frames.size(), r.answered ? 1u : 0u);
        if (r.unknown != nullptr)
            EXPECT_TRUE(logged(std::string("Received unknown action ") + r.unknown));
        else
            EXPECT_FALSE(logged("Received unknown action "));
    }
    EXPECT_EQ(to_std(websocket_null_guard_field(S("{\"action\":\"x\",\"id\":null}"))), "null");
}

// A number where a string belongs counts as missing; a second
// registration first deletes the browser registration of the first.
TEST_F(WebclientCommands, RegisterTwice)
{
    int fd = -1;
    connection& c = client(USER, &fd);
    inbox_recorder recorder(false);
    // The name of a registration without a push token: for account id 5 it is "wrtc-5".
    std::string call_id = "wrtc-" + std::to_string(user);
    // Both numbers read as missing, so this registers like a browser and not like an app with a
    // token.
    command(c, "{\"action\":\"sip-register\",\"fcmtoken\":42,\"device\":7}");
    recorder.drain();
    std::vector<messaging_test::posted> first = recorder.take_commands();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(to_std(c.webclient_registration), call_id);
    EXPECT_EQ(row_count(fcmregs), 0) << "no token, no push row";
    // Saved for two uses: the contact made below has to carry it, and the second registration must
    // replace it.
    str line = c.webclient_tag;

    // The REGISTER is only recorded here, so the row it would lead to is made by hand, with the
    // same Call-ID and the tag as the contact's "line".
    int row = create_row(registrations, false);
    set(registrations, row, registrations_callid, from_std(call_id), false, false);
    set(registrations, row, registrations_contact,
        from_std("<sip:101@127.0.0.1:5000;transport=tls;line=" + to_std(line) + ";wrtc=true>"), false, false);
    command(c, "{\"action\":\"sip-register\"}");
    EXPECT_FALSE(row_exists(registrations, row)) << "the first registration went first";
    recorder.drain();
    // The first packet was already taken from the recorder, so 1 means one new REGISTER.
    EXPECT_EQ(recorder.take_commands().size(), 1u);
    EXPECT_EQ(to_std(c.webclient_registration), call_id);
    // The Call-ID stays the same for the account, but each registration gets a tag of its own.
    EXPECT_NE(to_std(c.webclient_tag), to_std(line)) << "a new line key";
}

// The account "user" has the only leg in the call; "other" is an account without one.
TEST_F(WebclientCommands, OwnershipOfCalls)
{
    int other = account("102");
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    int leg = create_row(legs, false);
    set(legs, leg, legs_ref, str_from_int(call), false, false);
    set(legs, leg, legs_ext, str_from_int(user), false, false);
    // Each row expecting false changes a single argument of the first row, so a failure points to
    // the one check that is wrong. The last two name call objects that do not exist.
    struct row {
        int call, account, domain;
        bool owns;
    } rows[] = {
        { call, user, domain, true },   { call, other, domain, false }, { call, user, domain + 1, false },
        { call, 0, domain, false },     { call, user, 0, false },       { 0, user, domain, false },
        { call + 99, user, domain, false },
    };
    for (const row& r : rows)
        EXPECT_EQ(webclient_owns_call(r.call, r.account, r.domain), r.owns) << r.call << " " << r.account << " " << r.domain;
    // The administrator's test needs the flag and the right domain together, and no leg in the
    // call.
    EXPECT_TRUE(call_in_admin_domain(true, call, domain));
    EXPECT_FALSE(call_in_admin_domain(false, call, domain));
    EXPECT_FALSE(call_in_admin_domain(true, call, domain + 1));
}

} // namespace
