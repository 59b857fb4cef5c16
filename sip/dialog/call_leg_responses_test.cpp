// Tests of the responses to a leg's requests: set-up values, the media
// audit, closing the request in progress and the INVITE's answers.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "sip/dialog/call_leg.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"

namespace {

// Returns the number and method of a message's CSeq header, such as "12 INVITE", or an empty
// string when there is none. The 8 added to the position is the length of the searched text, line
// break included.
std::string cseq_of(const std::string& text)
{
    size_t at = text.find("\r\nCSeq: ");
    if (at == std::string::npos)
        return "";
    at += 8;
    return text.substr(at, text.find("\r\n", at) - at);
}

// Gives each test a fresh leg inside a dialog, with routes to the peer. Tests that loop over rows
// call reset() and dialog_port() again for each row, and routes() too where they depend on the
// route entries, so one row's hangup or open request cannot leak into the next.
class CallLegResponses : public ::testing::Test {
protected:
    void SetUp() override
    {
        leg_test::reset();
        port = leg_test::dialog_port();
        routes();
    }
    // The peer's route entries, before the dialog (empty tag) and in it.
    void routes()
    {
        name_addr target;
        name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
        p().route.route_set[str()] = { target };
        // "peer" is the To tag that response() adds by default, so requests sent after such an
        // answer find a route under that tag as well as under the empty one.
        p().route.route_set[from_std("peer")] = { target };
    }
    int port = -1;
    // Looks the port up at each call, because several tests replace the port number halfway
    // through.
    call_port& p() { return call_port_at(port); }
    // Matches the "Port %d: " that opens the log formats of the code under test.
    std::string prefix() { return "Port " + std::to_string(port) + ": "; }
    // Builds a response as if received from the peer, with CSeq number 12. The extra text holds
    // whole header lines, each ending in a line break; a To line in it replaces the default one
    // with tag "peer". A body is labelled as SDP.
    sip_message response(int status, const char* method, const std::string& extra = "",
                         const std::string& body = "")
    {
        std::string start = "SIP/2.0 " + std::to_string(status) + " Reason";
        std::string headers = "CSeq: 12 " + std::string(method) + "\r\n" + extra;
        if (extra.find("To:") == std::string::npos)
            headers += "To: <sip:202@192.0.2.9:5070>;tag=peer\r\n";
        if (!body.empty())
            headers += "Content-Type: application/sdp\r\n";
        return leg_test::received(start, headers, body, port);
    }
    // Fills a request slot directly, without sending anything. The number 12 is the one response()
    // uses, so the two belong together.
    void set_request(sip_message& slot, const char* method)
    {
        make_request(slot, from_std(method), p().headers.local_party, p().headers.remote_party, p().call_id, str());
        slot.cseq = 12;
    }
};

} // namespace

TEST_F(CallLegResponses, SetupDelayOnTheFirstRingingOrAnswer)
{
    // "NR" with a start time is the state of a call whose set-up delay has not been measured yet.
    p().rtcp.vq_setup_text = from_std("NR");
    p().rtcp.vq_setup_time = sip_test::virtual_now();
    p().dialog.failed_requests = 4;
    sip_test::advance_ms(1000);
    sip_message trying = response(100, "INVITE");
    handle_leg_response(port, trying);
    // A 100 lies below 180, so it neither stops the measurement nor resets the count of failed
    // requests.
    EXPECT_EQ(to_std(p().rtcp.vq_setup_text), "NR");
    EXPECT_EQ(p().dialog.failed_requests, 4);
    sip_test::advance_ms(1500);
    sip_message ringing = response(180, "INVITE");
    handle_leg_response(port, ringing);
    // 1000 ms before the 100 and 1500 ms after it make 2500 ms.
    EXPECT_EQ(p().rtcp.vq_setup_delay, 2500);
    EXPECT_EQ(to_std(p().rtcp.vq_setup_text), "RG");
    EXPECT_EQ(p().dialog.failed_requests, 0);
    sip_test::advance_ms(3000);
    sip_message ok = response(200, "INVITE");
    handle_leg_response(port, ok);
    // The 200 comes 3000 ms later, but the text is "RG" by now, so the delay is not measured again
    // and does not become 5500.
    EXPECT_EQ(p().rtcp.vq_setup_delay, 2500);
    EXPECT_EQ(to_std(vq_sip_metrics(port)), "SVA=RG SRD=2500");
}

// The answer to the request that tests a silent call.
TEST_F(CallLegResponses, MediaAudit)
{
    // hung_up is the expected outcome; the other two fields describe the answer.
    struct row {
        int status;
        bool locally_made;
        bool hung_up;
    };
    // The rows sit around the limits of audit_failed: 403 and 479 pass, while 404, 408 and 481
    // fail. 408 appears both from the peer and made here, as either one ends the call.
    static const row rows[] = {
        { 200, false, false }, { 403, false, false }, { 479, false, false }, { 481, false, true },
        { 404, false, true }, { 408, false, true }, { 408, true, true }, { 500, false, true },
        { 503, true, true },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + (r.locally_made ? " made here" : ""));
        leg_test::reset();
        port = leg_test::dialog_port();
        p().timing.answer_time = sip_test::virtual_now();
        p().dialog.session_audit_pending = 1;
        p().timing.rtp_timeout = 120;
        // Two different counts, so the mail text shows that received comes before sent: "7/900".
        p().rtp_rx.rx_packets = 7;
        p().rtp_tx.tx_packets = 900;
        // Moves the clock past the set-up moment, so the check of last_rtp_time needs the time of
        // the answer and not an earlier one.
        sip_test::advance_ms(5);
        sip_message answer = response(r.status, "INFO");
        // Set by hand, because response() builds a message that came from the peer.
        answer.locally_made = r.locally_made;
        handle_leg_response(port, answer);
        auto mails = leg_test::posts_of_type(1);
        // A failed audit must leave the hangup reason, the Reason header text, one log line and
        // exactly one mail.
        if (r.hung_up) {
            EXPECT_EQ(to_std(get_hangup_reason(port)), "oneway");
            EXPECT_EQ(to_std(p().headers.hdr_reason), "Preemption;cause=3;text=\"Media Timeout\"");
            EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "RTP timeout"), 1);
            ASSERT_EQ(mails.size(), 1u);
            // The mail carries the name of the setting, not an address read from it.
            EXPECT_EQ(mails[0].fields.at(149), "email_rtp_timeout");
            EXPECT_EQ(mails[0].fields.at(140), "RTP timeout");
            EXPECT_EQ(mails[0].fields.at(15),
                      "The call between sip:101@pbx.example and sip:202@192.0.2.9:5070 has been disconnected "
                      "because of media timeout (120 seconds), 7/900 packets have been received/sent\r\n");
        } else {
            // A passed audit clears the flag and keeps the call; no mail goes out.
            EXPECT_FALSE(p().dialog.session_audit_pending);
            EXPECT_EQ(p().rtp_rx.last_rtp_time, sip_test::virtual_now());
            EXPECT_FALSE(p().dialog.hangup_sent);
            EXPECT_TRUE(mails.empty());
            EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Received response for audit"), 1);
        }
    }
}

TEST_F(CallLegResponses, ClosesTheRequestItAnswers)
{
    // request_left and invite_left tell whether each slot is still taken afterwards; line is the
    // one log line expected, or empty for none.
    struct row {
        const char* name;
        const char* method;
        int status;
        bool locally_made;
        bool request_left, invite_left;
        const char* line;
    };
    // A final answer closes the slot with its method and logs that. The 183 to the BYE and both
    // OPTIONS rows end in the general clearing for methods other than INVITE, which empties
    // pending_request without the "Clear last request" line. An unmatched answer is logged only if
    // it came from the peer.
    static const row rows[] = {
        { "final to the other request", "BYE", 200, false, false, true, "Clear last request" },
        { "provisional to the other request empties it too", "BYE", 183, false, false, true, "" },
        { "final to the INVITE", "INVITE", 486, false, true, false, "Clear last INVITE" },
        { "provisional to the INVITE", "INVITE", 180, false, true, true, "" },
        { "to nothing open", "OPTIONS", 200, false, false, true, "Response does not correspond to open request" },
        { "made here for nothing open", "OPTIONS", 408, true, false, true, "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        leg_test::reset();
        port = leg_test::dialog_port();
        p().timing.answer_time = sip_test::virtual_now();
        // Both slots are filled in every row, so the method of the answer has to pick the right
        // one.
        set_request(p().dialog.pending_request, "BYE");
        set_request(p().dialog.invite, "INVITE");
        sip_message answer = response(r.status, r.method);
        answer.locally_made = r.locally_made;
        handle_leg_response(port, answer);
        EXPECT_EQ(!string_is_empty(p().dialog.pending_request.method), r.request_left);
        EXPECT_EQ(!string_is_empty(p().dialog.invite.method), r.invite_left);
        // Checks all three lines each time: the expected one must appear once and the other two
        // not at all.
        for (const char* line : { "Clear last request", "Clear last INVITE",
                                  "Response does not correspond to open request" })
            EXPECT_EQ(sip_test::count_logged_prefix(prefix() + line), std::string(line) == r.line ? 1 : 0)
                << line;
    }
}

// A CANCEL that timed out ends its INVITE with a 408 made here.
TEST_F(CallLegResponses, TimedOutCancelFinishesTheInvite)
{
    // The state after a ring timeout: the INVITE is still open and the CANCEL is the request in
    // progress.
    set_request(p().dialog.invite, "INVITE");
    set_request(p().dialog.pending_request, "CANCEL");
    // Set by hand in place of a real hangup; the final post must carry this reason, not one drawn
    // from the 408.
    p().headers.hangup_reason = from_std("timeout");
    sip_message timeout = response(408, "CANCEL");
    timeout.locally_made = true;
    handle_leg_response(port, timeout);
    // The line names INVITE although the answer handed in was for the CANCEL, which shows that the
    // second 408 was made and went through.
    EXPECT_EQ(sip_test::count_logged_prefix("INVITE Response 408 Request Timeout: Terminate leg1"), 1);
    // The port is already free when the call returns, so handle_leg_response must not go on with
    // it.
    EXPECT_TRUE(call_port_is_free(p()));
    auto ended = leg_test::posts_of_type(18);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].fields.at(107), "timeout");
}

TEST_F(CallLegResponses, NextNonce)
{
    p().auth.auth_nonce = from_std("old");
    // An Authentication-Info header without nextnonce must leave the stored nonce as it was.
    sip_message plain = response(200, "BYE", "Authentication-Info: qop=auth, rspauth=\"ab\"\r\n");
    handle_leg_response(port, plain);
    EXPECT_EQ(to_std(p().auth.auth_nonce), "old");
    // nextnonce stands between two other parameters here, and its value is stored without the
    // quotes.
    sip_message next = response(200, "BYE", "Authentication-Info: qop=auth, nextnonce=\"n2\", cnonce=\"c\"\r\n");
    handle_leg_response(port, next);
    EXPECT_EQ(to_std(p().auth.auth_nonce), "n2");
}

TEST_F(CallLegResponses, AnswerIsAcknowledgedAndReported)
{
    // The pending mark and the running timer are set up so that the checks can see the 2xx clear
    // both.
    p().dialog.invite_pending = 1;
    callback(p().dialog.invite_timer, srv_timer_queue, seconds_to_ns(60), callback_argument_int(ring_timeout, port));
    sip_message ok = response(200, "INVITE", "Contact: <sip:202@192.0.2.9:5070>\r\nTo: <sip:101@pbx.example>;tag=answer\r\n",
                              "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
                              "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n");
    handle_leg_response(port, ok);
    EXPECT_EQ(p().timing.answer_time, sip_test::virtual_now());
    EXPECT_FALSE(p().dialog.invite_pending);
    EXPECT_FALSE(timer_is_armed(p().dialog.invite_timer));
    EXPECT_EQ(to_std(name_addr_tag(p().headers.remote_party)), "answer");
    auto reports = leg_test::posts_of_type(22);
    ASSERT_EQ(reports.size(), 1u);
    // These values follow the arguments of post_leg_response: status, CSeq number and method, the
    // single Contact, whether SDP came along, and the full text of the answer.
    EXPECT_EQ(reports[0].fields.at(26), "200");
    EXPECT_EQ(reports[0].fields.at(36), "12");
    EXPECT_EQ(reports[0].fields.at(75), "INVITE");
    EXPECT_EQ(reports[0].fields.at(110), "<sip:202@192.0.2.9:5070>");
    EXPECT_EQ(reports[0].fields.at(58), "true");
    EXPECT_EQ(reports[0].fields.at(15), to_std(ok.text));
}

// A re-INVITE can leave before the ACK of the answer to the INVITE before
// it, and a resent 2xx can belong to an older INVITE: each ACK carries the
// CSeq of the answer it acknowledges, never the latest INVITE's.
TEST_F(CallLegResponses, AckCarriesTheCSeqOfTheAnswerItAcknowledges)
{
    // This re-INVITE gets its number from send_request, so it stands for the latest INVITE, while
    // 12 stands for an older one.
    sip_message reinvite;
    make_request(reinvite, from_std("INVITE"), p().headers.local_party, p().headers.remote_party, p().call_id,
                 str());
    send_request(port, reinvite);
    std::vector<std::string> texts = leg_test::sent();
    ASSERT_EQ(texts.size(), 1u);
    std::string latest = cseq_of(texts[0]);
    ASSERT_EQ(latest.substr(latest.find(' ')), " INVITE") << texts[0];
    latest = latest.substr(0, latest.find(' '));
    // With equal numbers the two rounds below would be the same and could not tell the answer's
    // number from the latest INVITE's.
    ASSERT_NE(latest, "12");
    for (const std::string& number : { std::string("12"), latest }) {
        SCOPED_TRACE(number);
        sip_message ok = leg_test::received("SIP/2.0 200 OK", "CSeq: " + number + " INVITE\r\nTo: <sip:202@192.0.2.9:5070>;tag=peer\r\n",
                                            "", port);
        handle_leg_response(port, ok);
        std::vector<std::string> acks;
        // sent() returns what has left since its last call, so each round must find exactly one
        // ACK, its own.
        for (const std::string& t : leg_test::sent())
            if (t.rfind("ACK ", 0) == 0)
                acks.push_back(cseq_of(t));
        EXPECT_EQ(acks, std::vector<std::string>{ number + " ACK" });
    }
}

// One INVITE transaction at a time in the dialog: a re-INVITE made while
// ours is unanswered waits for the final answer (a later one replaces it),
// leaves after that answer's ACK, and not at all once the leg hangs up.
TEST_F(CallLegResponses, ReInviteWaitsForTheOpenInvitesAnswer)
{
    // The letter in Subject tells the re-INVITEs apart after they have been numbered.
    auto reinvite = [&](const char* subject) {
        sip_message m;
        make_request(m, from_std("INVITE"), p().headers.local_party, p().headers.remote_party, p().call_id, str());
        add_header(m, from_std("Subject"), from_std(subject));
        send_request(port, m);
    };
    auto answer = [&](int status, const std::string& cseq) {
        sip_message r = leg_test::received("SIP/2.0 " + std::to_string(status) + " Reason",
                                           "CSeq: " + cseq + " INVITE\r\nTo: <sip:202@192.0.2.9:5070>;tag=peer\r\n", "",
                                           port);
        handle_leg_response(port, r);
    };
    // Shortens each message to its method, its CSeq and the Subject letter if there is one, as in
    // "INVITE 5 INVITE A" or "ACK 5 ACK". The 11 skips the searched header name with its line
    // break.
    auto sent = [] {
        std::vector<std::string> lines;
        for (const std::string& t : leg_test::sent()) {
            size_t subject = t.find("\r\nSubject: ");
            lines.push_back(t.substr(0, t.find(' ')) + " " + cseq_of(t) +
                            (subject == std::string::npos ? "" : " " + t.substr(subject + 11, 1)));
        }
        return lines;
    };
    // Both rounds run the same steps; the second marks the leg as hung up between the 180 and the
    // 200.
    for (bool hung_up : { false, true }) {
        SCOPED_TRACE(hung_up ? "hung up meanwhile" : "still talking");
        leg_test::reset();
        port = leg_test::dialog_port();
        routes();
        reinvite("A");
        std::vector<std::string> first = sent();
        ASSERT_EQ(first.size(), 1u);
        // Skips the 7 characters of "INVITE " and reads up to the next blank, which leaves A's
        // number.
        std::string a = first[0].substr(7, first[0].find(' ', 7) - 7); // "INVITE <n> INVITE A"
        // A holds the INVITE slot, so B is held back, and C then takes B's place; only one
        // re-INVITE can wait.
        reinvite("B");
        reinvite("C");
        EXPECT_TRUE(sent().empty()) << "held while A has no final answer";
        EXPECT_GE(sip_test::count_logged_prefix(prefix() + "Last INVITE request not finished, the re-INVITE waits"), 1) << "logged (repeats of one line may be folded)";
        // A 180 is not a final answer, so A's slot stays taken and nothing may leave.
        answer(180, a);
        EXPECT_TRUE(sent().empty());
        if (hung_up)
            p().dialog.hangup_sent = 1;
        answer(200, a);
        std::vector<std::string> after = sent();
        // After a hangup the 200 is still acknowledged, but the waiting re-INVITE must not go out
        // behind it. The number of messages is left open, as a BYE may follow the ACK.
        if (hung_up) {
            ASSERT_GE(after.size(), 1u);
            EXPECT_EQ(after[0], "ACK " + a + " ACK");
            for (const std::string& line : after)
                EXPECT_EQ(line.rfind("INVITE", 0), std::string::npos) << line;
        } else {
            // Exactly two messages in this order: the ACK with A's number, then C with a number of
            // its own.
            ASSERT_EQ(after.size(), 2u);
            EXPECT_EQ(after[0], "ACK " + a + " ACK");
            EXPECT_EQ(after[1].substr(0, 7), "INVITE ");
            EXPECT_EQ(after[1].substr(after[1].size() - 2), " C") << "the latest replaced B";
            EXPECT_NE(after[1].substr(7, after[1].find(' ', 7) - 7), a);
        }
        // Holds in both rounds: the waiting request is gone from its slot whether it was sent or
        // dropped.
        EXPECT_TRUE(string_is_empty(p().dialog.held_reinvite.method));
    }
}

TEST_F(CallLegResponses, AnswerAfterTheHangupOrWithoutAKey)
{
    // Hung up while the INVITE was under way: not connected, not reported twice.
    p().dialog.hangup_sent = 1;
    sip_message late = response(200, "INVITE", "To: <sip:101@pbx.example>;tag=late\r\n");
    handle_leg_response(port, late);
    // answer_time stays 0, so the late 200 does not count as the start of a call.
    EXPECT_EQ(p().timing.answer_time, 0);
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Call disconnected, sending BYE"), 1);
    // The branch for a hung-up leg reports nothing itself; the one report is the usual one at the
    // end.
    EXPECT_EQ(leg_test::posts_of_type(22).size(), 1u);

    // A secure leg whose answer brought no key: 415 first, then the 2xx.
    leg_test::reset();
    port = leg_test::dialog_port();
    // The answer below has no body, so no key can come with it and srtp_rx_key stays empty.
    p().srtp.srtp_request = 1;
    sip_message ok = response(200, "INVITE", "To: <sip:101@pbx.example>;tag=plain\r\n");
    handle_leg_response(port, ok);
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() +
                                            "Did not receive a SRTP key, sending 415 Unsupported Media Type"),
              1);
    auto reports = leg_test::posts_of_type(22);
    // The order counts: the 415 is posted inside the 2xx branch, and the 200 follows when the
    // function finishes.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].fields.at(26), "415");
    EXPECT_EQ(reports[0].fields.at(51), "Unsupported Media Type");
    EXPECT_EQ(reports[1].fields.at(26), "200");
}

TEST_F(CallLegResponses, Redirection)
{
    struct row {
        const char* name;
        int status;
        const char* contacts;
        bool allowed;
        bool redirected;
    };
    // The first row meets all the conditions for a redirect. Each other row breaks one: the number
    // of Contacts, the permission or the status range.
    static const row rows[] = {
        { "302 with one Contact", 302, "Contact: <sip:303@192.0.2.7>\r\n", true, true },
        { "302 with two Contacts", 302, "Contact: <sip:303@192.0.2.7>, <sip:304@192.0.2.7>\r\n", true, false },
        { "302 not allowed", 302, "Contact: <sip:303@192.0.2.7>\r\n", false, false },
        { "404 with one Contact", 404, "Contact: <sip:303@192.0.2.7>\r\n", true, false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        leg_test::reset();
        port = leg_test::dialog_port();
        routes();
        p().route.allow_redirect = r.allowed;
        // These three values differ from what a followed redirect leaves behind, next_hop above
        // all: if it were kept, the leg would still hold the old proxy.
        p().dialog.invite_pending = 1;
        p().dialog.invite_sent = 1;
        p().route.next_hop = from_std("sip:proxy.example");
        sip_message moved = response(r.status, "INVITE", r.contacts);
        handle_leg_response(port, moved);
        int reports = 0;
        std::vector<std::string> starts;
        // Posts are read in order. Type 22 is counted as a report, and type 58 carries the text of
        // a sent message, of which only the start line is kept.
        for (auto& m : leg_test::posts()) {
            reports += m.type == 22;
            if (m.type == 58) {
                std::string text = sip_test::form_text(m.form());
                starts.push_back(text.substr(0, text.find("\r\n")));
            }
        }
        // A followed redirect is not reported, since the call goes on; every other row gives one
        // report.
        EXPECT_EQ(reports, r.redirected ? 0 : 1);
        EXPECT_EQ(sip_test::count_logged_prefix("Redirecting call"), r.redirected ? 1 : 0);
        // invite_pending is cleared for the final answer and set again only for the new INVITE.
        EXPECT_EQ(p().dialog.invite_pending != 0, r.redirected);
        if (r.redirected) {
            // The new INVITE goes to the Contact; the 3xx was acknowledged.
            EXPECT_EQ(starts, (std::vector<std::string>{ "ACK sip:202@192.0.2.9:5070 SIP/2.0",
                                                         "INVITE sip:303@192.0.2.7 SIP/2.0" }));
            EXPECT_EQ(to_std(name_addr_tag(p().headers.remote_party)), "");
            EXPECT_TRUE(string_is_empty(p().route.next_hop));
        } else {
            // Without a redirect the failure still came from the peer, so it gets its ACK and
            // nothing else is sent.
            EXPECT_EQ(starts, (std::vector<std::string>{ "ACK sip:202@192.0.2.9:5070 SIP/2.0" }));
        }
    }
}

// RFC 3262: one PRACK per reliable provisional response, repeats ignored.
TEST_F(CallLegResponses, OnePrackPerRAck)
{
    p().dialog.invite_pending = 1;
    const std::string reliable = "Require: 100rel\r\nRSeq: 7\r\nTo: <sip:202@192.0.2.9:5070>;tag=early\r\n"
                                 "Contact: <sip:202@192.0.2.9:5070>\r\n";
    // The same 183 arrives twice, as a peer repeats it until the PRACK gets through.
    // handle_invite_response calls send_prack both times, so the repeat has to be dropped there.
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        sip_message progress = response(183, "INVITE", reliable);
        handle_leg_response(port, progress);
        std::vector<std::string> pracks;
        for (const std::string& t : leg_test::sent())
            if (t.rfind("PRACK ", 0) == 0)
                pracks.push_back(t);
        ASSERT_EQ(pracks.size(), i == 0 ? 1u : 0u);
        if (i == 0) {
            // RSeq 7 and the CSeq "12 INVITE" of the response make up the RAck value.
            EXPECT_TRUE(leg_test::has_line(pracks[0], "RAck: 7 12 INVITE")) << pracks[0];
            EXPECT_NE(pracks[0].find("tag=early"), std::string::npos);
        }
    }
    // Without Require: 100rel no PRACK at all.
    sip_message plain = response(180, "INVITE", "RSeq: 8\r\nTo: <sip:202@192.0.2.9:5070>;tag=early\r\n");
    handle_leg_response(port, plain);
    for (const std::string& start : leg_test::sent_start_lines())
        EXPECT_NE(start.rfind("PRACK", 0), 0u);
}

TEST_F(CallLegResponses, RingTimeout)
{
    // Both numbers lie outside the port table, so the calls must return without touching the leg.
    ring_timeout(1024);
    ring_timeout(-1);
    EXPECT_FALSE(p().dialog.hangup_sent);
    p().dialog.invite_pending = 1;
    callback(p().dialog.invite_timer, srv_timer_queue, seconds_to_ns(60), callback_argument_int(ring_timeout, port));
    // One millisecond short of the 60 seconds nothing may happen; the next millisecond fires the
    // timer.
    sip_test::advance_ms(59999);
    EXPECT_FALSE(p().dialog.hangup_sent);
    sip_test::advance_ms(1);
    EXPECT_TRUE(p().dialog.hangup_sent);
    EXPECT_EQ(to_std(get_hangup_reason(port)), "timeout");
}

// An outgoing INVITE nobody answers: after the ring time the leg sends a
// CANCEL, and the INVITE is no longer repeated.
TEST_F(CallLegResponses, RingTimeOutCancelsTheInvite)
{
    // The setting allows 60 seconds and the leg asks for 92. The CANCEL is expected at 60, so the
    // smaller value decides.
    sip_test::set_setting(SETTING_MAX_RING_DURATION, "60");
    p().dialog.ring_timeout = 92;
    name_addr target;
    name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
    set_initial_route(port, { target }, str(), str());
    // An empty tag makes the INVITE the first one of a new call instead of a re-INVITE in the
    // fixture's dialog.
    name_addr_set_tag(p().headers.remote_party, str());
    send_invite(port);
    std::vector<std::string> starts = leg_test::sent_start_lines();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "INVITE sip:202@192.0.2.9:5070 SIP/2.0");
    // Stops one second before the limit, so what has been sent up to here belongs to the ringing
    // phase.
    sip_test::advance_ms(59000);
    int invites = 0;
    for (const std::string& s : leg_test::sent_start_lines())
        invites += s.rfind("INVITE ", 0) == 0;
    EXPECT_GT(invites, 0); // repeated while it rings unanswered over UDP
    sip_test::advance_ms(1000);
    starts = leg_test::sent_start_lines();
    ASSERT_FALSE(starts.empty());
    // 59000 ms and 1000 ms reach the limit; the CANCEL goes to the same URI as the INVITE it ends.
    EXPECT_EQ(starts.back(), "CANCEL sip:202@192.0.2.9:5070 SIP/2.0");
    EXPECT_EQ(to_std(get_hangup_reason(port)), "timeout");
    // A further 8 seconds would show any INVITE still being repeated after the CANCEL.
    sip_test::advance_ms(8000);
    for (const std::string& s : leg_test::sent_start_lines())
        EXPECT_NE(s.rfind("INVITE ", 0), 0u) << s;
}
