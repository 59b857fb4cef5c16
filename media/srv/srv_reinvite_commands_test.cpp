// WIRE_SEND_REINVITE, WIRE_SET_CODECS, WIRE_DIALOG_CID_SET,
// WIRE_SET_DIALOG_CREDENTIALS, WIRE_REFER_NOTIFY, WIRE_REFER_RESPONSE,
// WIRE_SEND_INFO, WIRE_SEND_AOC, WIRE_SEND_NOTIFY_TALK and WIRE_SEND_PASSWORD
// through the dispatcher: the re-offer's choice of leg, the credentials, and
// the requests handed to the call leg.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "media/srv/srv_handler_test_util.h"
#include "media/port/port_services.h"
#include "media/srv/srv_media_ops.h"

using namespace handler_test;

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
struct DialogCommands : handler_fixture {};

str s(const char* text) { return str_from_cstr(text); }

// Two answered legs joined both ways, A at 20 and B at 21.
void two_legs(const char* trunk_a, const char* trunk_b, int state_a, int state_b)
{
    port_at(20, "leg-a");
    port_at(21, "leg-b");
    P(20).links.connected_ports = { 21 };
    P(21).links.connected_ports = { 20 };
    P(20).dialog.sip_state = 200;
    P(21).dialog.sip_state = 200;
    P(20).route.trunk = s(trunk_a);
    P(21).route.trunk = s(trunk_b);
    P(20).sdp.sdp_state = state_a;
    P(21).sdp.sdp_state = state_b;
    // Both legs start at 9, so a 10 afterwards shows which one was re-offered and a 9 shows which
    // was left alone.
    P(20).sdp.local_sdp.session_version = s("9");
    P(21).sdp.local_sdp.session_version = s("9");
    // Each leg gets its own peer port, which lets the request's start line tell the target.
    make_dialog(20, "5097");
    make_dialog(21, "5098");
    // Drops what the set-up itself posted, so that the checks see only the effects of the command
    // under test.
    srv_test::take_posted();
}

bool has_line(const std::string& text, const std::string& line)
{
    // The added CRLF ties the match to the end of a line: "Call-ID: leg-a" is not found in
    // "Call-ID: leg-a2".
    return text.find(line + "\r\n") != std::string::npos;
}

} // namespace

TEST_F(DialogCommands, ReinviteGoesToTheLegTheTrunksChoose)
{
    // The rows walk the branches of perform_reinvite. In the first, A is in state 5 and neither
    // leg has a trunk, so the offer goes to the peer, 21; in the third B has the state, so it
    // comes back to 20.
    static const struct {
        const char* name;
        const char* trunk_a;
        const char* trunk_b;
        int state_a, state_b;
        const char* setting;
        int target; // -1 none
        bool trunk_line;
    } rows[] = {
        { "no trunks, A answered an offer", "", "", 5, 0, "false", 21, false },
        { "no trunks, A state 4", "", "", 4, 0, "false", 21, false },
        { "no trunks, B answered", "", "", 0, 5, "false", 20, false },
        { "no trunks, no offer state", "", "", 0, 2, "false", -1, false },
        { "only B on a trunk", "", "1", 0, 0, "false", 20, false },
        { "only A on a trunk", "1", "", 0, 0, "false", 21, false },
        { "both on trunks, true", "1", "2", 0, 0, "true", 20, true },
        { "both on trunks, True", "1", "2", 0, 0, "True", -1, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row starts from clean ports; otherwise the version raised by one row would spoil
        // the 9 and 10 of the next.
        srv_test::reset_ports();
        sip_test::set_setting(SETTING_TRUNK_REINVITE, r.setting);
        two_legs(r.trunk_a, r.trunk_b, r.state_a, r.state_b);
        clear_log();
        // The command names leg A in every row, so a target of 21 comes from the choice and not
        // from the command.
        run(57, { { 19, "leg-a" } });
        // Holds for the rows without a target too, because the peer is set before the choice is
        // made.
        EXPECT_EQ(P(20).links.peer_port, 21);
        EXPECT_EQ(was_logged("Re-INVITE on trunk"), r.trunk_line);
        auto sent = take_sent_sip();
        if (r.target < 0) {
            // In the "True" row this line follows "Re-INVITE on trunk": the trunk branch is
            // entered, but the setting does not match.
            EXPECT_TRUE(was_logged("Cannot perform Re-INVITE"));
            EXPECT_TRUE(sent.empty());
            // The refusal returns before the version is raised, so both legs stay at 9.
            EXPECT_EQ(to_std(P(20).sdp.local_sdp.session_version), "9");
            EXPECT_EQ(to_std(P(21).sdp.local_sdp.session_version), "9");
            continue;
        }
        EXPECT_TRUE(was_logged("Performing Re-INVITE"));
        ASSERT_EQ(sent.size(), 1u);
        std::string peer = r.target == 20 ? "5097" : "5098";
        EXPECT_EQ(start_line(sent[0]), "INVITE sip:101@127.0.0.1:" + peer + " SIP/2.0");
        EXPECT_TRUE(has_line(sent[0], std::string("Call-ID: ") + (r.target == 20 ? "leg-a" : "leg-b")));
        // Proves the order inside perform_reinvite: had the SDP been written before the version
        // was raised, the request would still show 9.
        EXPECT_NE(sent[0].find(" 10 IN {x-pre-ipv}"), std::string::npos) << "o= version 9 + 1";
        EXPECT_EQ(to_std(P(r.target).sdp.local_sdp.session_version), "10");
        int other = r.target == 20 ? 21 : 20;
        EXPECT_EQ(to_std(P(other).sdp.local_sdp.session_version), "9");
    }
}

TEST_F(DialogCommands, ReinviteWithAnOfferOutNeedsUpdate)
{
    for (bool update : { false, true }) {
        SCOPED_TRACE(update);
        srv_test::reset_ports();
        // A in state 5 makes B the target, and B in state 3 already has an offer out, so B's
        // UPDATE flag alone decides between sending and refusing.
        two_legs("", "", 5, 3);
        P(21).dialog.peer_allows_update = update ? 1 : 0;
        clear_log();
        // The leg is named by its port number here and by its Call-ID in the test above; the
        // lookup takes both.
        run(57, { { 19, "20" }, { 17, "\"New\" <sip:200@example.com>" } });
        // Checked in both rounds: the caller ID is stored before the re-offer is tried, so a
        // refused re-offer does not undo it.
        EXPECT_EQ(to_std(P(20).headers.hdr_p_asserted_identity), "\"New\" <sip:200@example.com>")
            << "the caller ID is stored, not sent by itself";
        EXPECT_EQ(was_logged("Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"),
                  !update);
        auto sent = take_sent_sip();
        // One request, not two, although the caller ID changed as well.
        ASSERT_EQ(sent.size(), update ? 1u : 0u);
        if (update) { // re-INVITE or UPDATE is the call leg's choice
            EXPECT_NE(sent[0].find("Call-ID: leg-b\r\n"), std::string::npos);
        }
    }
}

TEST_F(DialogCommands, ReinviteNeedsTwoAnsweredLegsJoinedOneToOne)
{
    // Each row breaks one condition of reinvite_possible: 180 and 183 are below 200, the empty set
    // has no partner, and two partners are one too many.
    static const struct { const char* name; int state_a, state_b; std::set<int32_t> joined; } rows[] = {
        { "A ringing", 180, 200, { 21 } },
        { "B ringing", 200, 183, { 21 } },
        { "not joined", 200, 200, {} },
        { "joined to two", 200, 200, { 21, 22 } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        srv_test::reset_ports();
        two_legs("", "", 5, 0);
        // Port 22 really exists, so the last row fails by the number of partners and not by a
        // missing port.
        port_at(22, "leg-c");
        P(20).dialog.sip_state = r.state_a;
        P(21).dialog.sip_state = r.state_b;
        P(20).links.connected_ports = r.joined;
        // A value that neither the set-up nor a chosen peer would give; if it changes,
        // update_peer_port ran too early.
        P(20).links.peer_port = 7;
        clear_log();
        run(57, { { 19, "leg-a" } });
        EXPECT_TRUE(take_sent_sip().empty());
        EXPECT_EQ(P(20).links.peer_port, 7) << "the peer is chosen only for a re-offer";
        // This refusal is silent, since perform_reinvite, which writes the line, is never reached.
        EXPECT_FALSE(was_logged("Cannot perform Re-INVITE"));
    }
}

TEST_F(DialogCommands, CredentialsPairInOrderAndDropTheSurplus)
{
    int n = port_at(3, "cred");
    // An old pair is put in first to show that the command replaces the list and does not add to
    // it.
    P(n).auth.credentials = { str_pair{ s("old"), s("pw") } };
    // Two users but one password: only alice gets a pair, and bob is dropped.
    run(37, { { 19, "cred" }, { 153, "alice" }, { 153, "bob" }, { 95, "s3cr3t-A" } });
    ASSERT_EQ(P(n).auth.credentials.size(), 1u);
    EXPECT_EQ(to_std(P(n).auth.credentials[0].first), "alice");
    EXPECT_EQ(to_std(P(n).auth.credentials[0].second), "s3cr3t-A");
    // Users and passwords are counted separately, however they are mixed: u1 goes with p1, u2 with
    // p2, and p3 has no partner.
    run(37, { { 19, "cred" }, { 153, "u1" }, { 95, "p1" }, { 153, "u2" }, { 95, "p2" }, { 95, "p3" } });
    ASSERT_EQ(P(n).auth.credentials.size(), 2u);
    EXPECT_EQ(to_std(P(n).auth.credentials[1].first), "u2");
    EXPECT_EQ(to_std(P(n).auth.credentials[1].second), "p2");
    // A command with no pairs is still obeyed and empties the list.
    run(37, { { 19, "cred" } });
    EXPECT_TRUE(P(n).auth.credentials.empty());
}

TEST_F(DialogCommands, CodecsAndCallerId)
{
    int n = port_at(4, "codecs");
    // No count is sent here, so the limit checked below is the default of 256.
    run(63, { { 19, "codecs" }, { 27, "pcma pcmu" }, { 28, "TRUE" }, { 47, "false" } });
    EXPECT_EQ(P(n).codecs.codec_lock, 1) << "flags of the dialog commands take any case";
    EXPECT_EQ(P(n).codecs.codec_preference_limit, 256u);
    ASSERT_GE(P(n).codecs.codec_preferences.size(), 2u);
    EXPECT_EQ(P(n).codecs.codec_preferences[0], codec_pcma);
    // The lock flag is absent, which turns the lock off again; a setting left out is reset, not
    // kept. The count of 1 replaces the default.
    run(63, { { 19, "codecs" }, { 27, "pcmu" }, { 29, "1" } });
    EXPECT_EQ(P(n).codecs.codec_lock, 0);
    EXPECT_EQ(P(n).codecs.codec_preference_limit, 1u);

    // The caller ID command must put a request on the wire, so the leg needs a dialog from here
    // on.
    make_dialog(n);
    srv_test::take_posted();
    run(62, { { 19, "codecs" }, { 17, "<sip:300@example.com>" } });
    // An unknown leg: no request goes out, which is why just one is counted below.
    run(62, { { 19, "gone" }, { 17, "<sip:301@example.com>" } });
    EXPECT_EQ(to_std(P(n).headers.hdr_p_asserted_identity), "<sip:300@example.com>");
    auto sent = take_sent_sip();
    ASSERT_EQ(sent.size(), 1u) << "the change is sent at once";
    EXPECT_EQ(start_line(sent[0]), "INFO sip:101@127.0.0.1:5099 SIP/2.0") << "the peer allows no UPDATE";
    EXPECT_TRUE(has_line(sent[0], "P-Asserted-Identity: <sip:300@example.com>"));
}

TEST_F(DialogCommands, InDialogRequestsAndTheirMissingPortLines)
{
    port_at(9, "dlg");
    make_dialog(9);
    srv_test::take_posted();
    run(40, { { 19, "dlg" }, { 15, "SIP/2.0 200 OK" } });
    // Carries the largest unsigned 32-bit CSeq and no code, so the answer falls back to 200.
    run(39, { { 19, "dlg" }, { 36, "4294967295" }, { 51, "Accepted" } });
    // Names the same dialog by port number and gives the code explicitly.
    run(39, { { 19, "9" }, { 36, "7" }, { 26, "603" }, { 51, "Decline" } });
    // The transfer's progress goes out as a NOTIFY; the two answers need a
    // REFER to answer, which this dialog never received, so only the first
    // command shows on the wire.
    auto progress = take_sent_sip();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(start_line(progress[0]), "NOTIFY sip:101@127.0.0.1:5099 SIP/2.0");
    EXPECT_TRUE(has_line(progress[0], "Event: refer"));
    EXPECT_TRUE(has_line(progress[0], "Content-Type: message/sipfrag"));
    EXPECT_TRUE(has_line(progress[0], "SIP/2.0 200 OK")) << "the sipfrag body";
    // The order of these three commands is that of the want table, which is compared by index.
    run(59, { { 19, "dlg" }, { 149, "application/x-test" }, { 15, "hello" } });
    run(51, { { 19, "dlg" }, { 8, "<aoc/>" } });
    run(54, { { 19, "dlg" }, { 49, "talk" } });
    auto sent = take_sent_sip();
    ASSERT_EQ(sent.size(), 3u);
    static const struct { const char* start; const char* line; const char* body; } want[] = {
        { "INFO", "Content-Type: application/x-test", "hello" },
        { "INFO", "Content-Type: application/vnd.etsi.aoc+xml", "<aoc/>" },
        { "NOTIFY", "Event: talk", "" },
    };
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(start_line(sent[i]), std::string(want[i].start) + " sip:101@127.0.0.1:5099 SIP/2.0");
        EXPECT_TRUE(has_line(sent[i], "Call-ID: dlg"));
        EXPECT_TRUE(has_line(sent[i], want[i].line)) << sent[i];
        std::string body = want[i].body;
        // Compares the tail of the message with the body: for "hello" the last five characters. An
        // empty body compares two empty texts, so the talk row says nothing about the body.
        EXPECT_EQ(sent[i].substr(sent[i].size() - body.size()), body);
    }

    // Both REFER commands share one lookup helper and so one log text. Null marks the commands
    // that add no line of their own for an unknown leg.
    static const struct { int code; const char* line; } rows[] = {
        { 40, "ReferResponse: Can't find Call-ID nobody" },
        { 39, "ReferResponse: Can't find Call-ID nobody" },
        { 54, "Notify talk: Did not find call-id nobody" },
        { 59, nullptr },
        { 51, nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        clear_log();
        run(r.code, { { 19, "nobody" } });
        // The lookup's own line comes too (folded when it repeats).
        if (r.line != nullptr) {
            EXPECT_TRUE(was_logged(r.line));
        }
        // Turns the check round: a line that is neither the lookup's nor the expected one fails
        // the test. Finding the text at position 0 with rfind means "starts with".
        for (const std::string& line : logged_lines())
            EXPECT_TRUE(line.rfind("lookup_index error", 0) == 0 || (r.line != nullptr && line == r.line))
                << line;
    }
    // Covers all five commands at once, as nothing was taken from the wire inside the loop.
    EXPECT_TRUE(take_sent_sip().empty());
}

// Passwords and keys of every command that carries one: none of their
// bytes reaches the log at level 9.
TEST_F(DialogCommands, NoSecretReachesTheLog)
{
    port_at(2, "secret-call");
    const std::string password = "Pw-9f3e1c";
    // Sixty times the byte 0x5a, which is the letter Z, so a key printed as text would be easy to
    // find in the log.
    const std::string key(60, '\x5a');
    run(37, { { 19, "secret-call" }, { 153, "user" }, { 95, password } });
    run(55, { { 66, "auth-key" }, { 153, "user" }, { 95, password } });
    // The length of 2 is given because the first byte is zero and would otherwise end the string
    // at once.
    run(26, { { 19, "secret-call" }, { 74, "keys" }, { 73, key }, { 104, std::string("\x00\x01", 2) },
              { 78, "mki" }, { 33, "client" } });
    run(61, { { 85, "8" }, { 1, "acct" }, { 153, "user" }, { 95, password } });
    run(99, { { 95, password } });
    // Shows that the key command ran and that logging was on; with an empty log the checks below
    // would pass without proving anything.
    EXPECT_TRUE(was_logged("Port 2: Set DTLS SRTP key for client"));
    for (const std::string& line : logged_lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        // Four letters instead of sixty also catch a key that was printed in part.
        EXPECT_EQ(line.find("ZZZZ"), std::string::npos) << line;
    }
    // Removes the trunks so that they do not carry over into a later test.
    clear_srv_trunks();
}
