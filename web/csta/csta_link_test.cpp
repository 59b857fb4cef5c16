/*
 * Checks how CSTA messages are framed, masked for the log, matched to trusted addresses and
 * dispatched to operations. The CstaFrame tests call the helpers directly and compare strings, so
 * they need no connection. The CstaLink tests drive a connection on the fixture: they send
 * requests or raw bytes, then look at the answer frames, the connection's fields and the global
 * log. Order matters there: an ordinary request gets invalidSessionID until a login has succeeded
 * on that connection, unless the peer's address matches the trusted setting.
 */
#include "web/csta/csta_link.h"

#include "csta_test_util.h"
#include "core/ip_address.h"
#include "runtime/log_test_util.h"
#include "web/csta/csta_internal.h"

using namespace csta_test;

namespace {

class CstaLink : public CstaTest {};

// Carries no sessionID element, so csta_loggable_xml returns it unchanged and the log test can
// compare an attachment with it byte for byte.
const std::string features = request_xml("GetCSTAFeatures");

} // namespace

TEST(CstaFrame, FramesWithTheWholeLengthAndTheInvokeIdAsGiven)
{
    // The length covers 4 bytes of zero and length, 4 of invoke id and 4 of XML: 12, or 0x0c. The
    // id is not a number on purpose, since it must be copied and not parsed.
    str f = csta_frame_message(S("ab#Z"), S("<x/>"));
    // The literal is split after \x0c because "a" and "b" are hex digits and would be read as part
    // of the escape. The explicit 12 is needed because the text starts with NUL bytes.
    EXPECT_EQ(to_std(f), std::string("\0\0\0\x0c" "ab#Z<x/>", 12));
    // 65535 bytes fit the field, one more does not and is not framed.
    std::string big(65535 - 8, 'a');
    // 65527 bytes of XML plus 8 of header make exactly 65535, which the "greater than" test in
    // csta_frame_message still lets through.
    EXPECT_EQ(string_length(csta_frame_message(S("0001"), from_std(big))), 65535);
    // At 65536 the two length bytes would both come out as 0, so the caller gets an empty string,
    // which csta_send_logged does not write.
    EXPECT_TRUE(string_is_empty(csta_frame_message(S("0001"), from_std(big + "a"))));
}

TEST(CstaFrame, ErrorAndPositiveDocuments)
{
    const std::string ns = CSTA_NS_ED4;
    EXPECT_EQ(to_std(csta_error_code_xml(S("invalidSessionID"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CSTAErrorCode xmlns=\"" + ns +
                  "\">\r\n<operation>invalidSessionID</operation>\r\n</CSTAErrorCode>");
    // The error name is inserted with %m, which escapes markup, so a name holding "<" cannot break
    // the document.
    EXPECT_EQ(to_std(csta_error_code_xml(S("a<b"))).find("<operation>a&lt;b</operation>") != std::string::npos, true);
    EXPECT_EQ(to_std(csta_response_xml(S("HoldCallResponse"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<HoldCallResponse xmlns=\"" + ns + "\"/>");
    // Only bytes 4 to 7 of the request header reach the reply; the length field is computed anew,
    // so zeros are enough here.
    str reply = csta_error_reply(from_std(std::string("\0\0\0\0wxyz", 8)), S("serviceNotSupported"));
    std::vector<parsed_frame> got = frames(to_std(reply));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].invoke_id, "wxyz");
    EXPECT_EQ(got[0].length, string_length(reply));
    EXPECT_EQ(error_name(got[0].xml), "serviceNotSupported");
}

TEST(CstaFrame, LoggedXmlHidesSessionIds)
{
    // The rows cover the edges of the tag match. A prefix is skipped because the local name starts
    // after the last colon, and "sessionIDs" stays readable because its local name has 10
    // characters, not 9. An empty element also gets the stars, so the log does not show that it
    // was empty.
    static const struct {
        const char* in;
        const char* want;
    } rows[] = {
        { "<a><sessionID>abc</sessionID></a>", "<a><sessionID>***</sessionID></a>" },
        { "<sessionID>1</sessionID><x/><sessionID>2</sessionID>", "<sessionID>***</sessionID><x/><sessionID>***</sessionID>" },
        { "<sessionID>unclosed", "<sessionID>unclosed" },
        { "<other>1</other>", "<other>1</other>" },
        { "<csta:SessionId>abc</csta:SessionId>", "<csta:SessionId>***</csta:SessionId>" },
        { "<sessionid>abc</sessionid><sessionIDs>x</sessionIDs>", "<sessionid>***</sessionid><sessionIDs>x</sessionIDs>" },
        { "<sessionID></sessionID>", "<sessionID>***</sessionID>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(csta_loggable_xml(S(r.in))), r.want);
    }
}

TEST(CstaFrame, NamespacesOfEachEdition)
{
    // The full strings are compared because edition 2 sits under another host than the later ones;
    // swapping the edition number alone would not give it.
    EXPECT_STREQ(CSTA_NS_ED2, "http://www.ecma.ch/standards/ecma-323/csta/ed2");
    EXPECT_STREQ(CSTA_NS_ED3, "http://www.ecma-international.org/standards/ecma-323/csta/ed3");
    EXPECT_STREQ(CSTA_NS_ED4, "http://www.ecma-international.org/standards/ecma-323/csta/ed4");
    EXPECT_STREQ(CSTA_NS_ED5, "http://www.ecma-international.org/standards/ecma-323/csta/ed5");
    EXPECT_STREQ(CSTA_NS_ED6, "http://www.ecma-international.org/standards/ecma-323/csta/ed6");
    EXPECT_STREQ(CSTA_NS_APPL_SESSION, "http://www.ecma-international.org/standards/ecma-354/appl_session");
    EXPECT_STREQ(CSTA_NS_XSI, "http://www.w3.org/2001/XMLSchema-instance");
}

TEST_F(CstaLink, WithoutSessionOnlyTheLoginIsServed)
{
    client k = open_client();
    // handle_request sends this refusal and returns before it writes the "Processing" line, which
    // is why the count below is 0.
    parsed_frame f = ask(k, features, "ab#Z");
    EXPECT_EQ(f.invoke_id, "ab#Z");
    EXPECT_EQ(error_name(f.xml), "invalidSessionID");
    // Refused without a line: nothing says "Processing".
    EXPECT_EQ(count_logged("Processing getcstafeatures"), 0);
    // The login itself goes on and fails for a wrong password.
    extension("100", "secret");
    f = ask(k, login_xml("100", "wrong", "pbx.example"));
    EXPECT_EQ(error_name(f.xml), "serverResourcesBusy");
}

TEST_F(CstaLink, FramesAreCutInOrderWhateverTheReadsAre)
{
    extension("100", "secret");
    client k = open_client();
    ASSERT_FALSE(login(k, "100", "secret").empty());
    std::string two = frame("0001", features) + frame("0002", request_xml("SnapshotDevice"));
    std::vector<parsed_frame> got = frames(feed(k, two));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].invoke_id, "0001");
    EXPECT_NE(got[0].xml.find("<GetCSTAFeaturesResponse"), std::string::npos);
    EXPECT_EQ(got[1].invoke_id, "0002");
    EXPECT_NE(got[1].xml.find("<SnapshotDeviceResponse"), std::string::npos);

    // One frame in three reads: split in the header and in the XML.
    std::string one = frame("zz#9", features);
    // With 3 bytes the loop in csta_stream_input does not start, as it wants more than 8; the
    // bytes stay in the input and nothing is answered.
    EXPECT_EQ(feed(k, one.substr(0, 3)), "");
    // Now 23 bytes are there, so the header can be read, but the length it gives is larger and the
    // loop stops without consuming anything.
    EXPECT_EQ(feed(k, one.substr(3, 20)), "");
    got = frames(feed(k, one.substr(23)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].invoke_id, "zz#9");
    EXPECT_EQ(string_length(find_connection(k.id)->input), 0);

    // Exactly 8 bytes wait for more, even with a length of 8.
    EXPECT_EQ(feed(k, std::string("\0\0\0\x08" "0003", 8)), "");
    // The loop condition is "more than 8 bytes left", so a frame of header only is not cut until a
    // further byte arrives.
    EXPECT_EQ(string_length(find_connection(k.id)->input), 8);
}

TEST_F(CstaLink, LengthBelowTheHeaderClosesTheConnection)
{
    static const int lengths[] = { 0, 4, 7 };
    for (int length : lengths) {
        SCOPED_TRACE(length);
        clear_log();
        client k = open_client();
        // The length goes into the fourth byte, the low half of the big-endian field. The good
        // frame behind it must stay unanswered, since after a bad length its start cannot be
        // found.
        std::string bad = std::string("\0\0\0", 3) + static_cast<char>(length) + "0001<a/>" + frame("0002", features);
        EXPECT_EQ(feed(k, bad), "");
        connection* c = find_connection(k.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(string_length(c->input), 0);
        EXPECT_EQ(c->close_after_output, 1);
        EXPECT_TRUE(was_logged("CSTA: Bad frame length " + std::to_string(length)));
    }
}

TEST_F(CstaLink, RootNamesReachTheirOperationInAnyCaseAndPrefix)
{
    extension("100", "secret");
    client k = open_client();
    ASSERT_FALSE(login(k, "100", "secret").empty());
    // GetSpeakerVolume has no row in the request table and falls to run_unsupported, which also
    // logs it. GenerateDigits has a row, and the refusal comes from its own operation. Text
    // without an element gives an empty request name, which matches no row either.
    static const struct {
        const char* xml;
        const char* want; // answer root, or the error name
    } rows[] = {
        { "<GetCSTAFeatures/>", "<GetCSTAFeaturesResponse" },
        { "<getcstafeatures/>", "<GetCSTAFeaturesResponse" },
        { "<csta:GetCSTAFeatures xmlns:csta=\"x\"/>", "<GetCSTAFeaturesResponse" },
        { "<?xml version=\"1.0\"?><!-- hi --><SnapshotDevice/>", "<SnapshotDeviceResponse" },
        { "<GetSwitchingFunctionCaps/>", "<GetSwitchingFunctionCapsResponse" },
        { "<GetSpeakerVolume/>", "serviceNotSupported" },
        { "<GenerateDigits/>", "serviceNotSupported" },
        { "<csta:makecall xmlns:csta=\"x\"/>", "invalidDeviceState" }, // 100 has no phone registered
        { "no element", "serviceNotSupported" },
        // A DOCTYPE with nested entities: answered as without it, nothing expanded.
        { "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">"
          "<!ENTITY c \"&b;&b;&b;&b;\">]><GetCSTAFeatures>&c;</GetCSTAFeatures>",
          "<GetCSTAFeaturesResponse" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.xml);
        parsed_frame f = ask(k, r.xml);
        // A leading "<" marks an expected answer root; anything else is compared as an error name.
        if (r.want[0] == '<') {
            EXPECT_NE(f.xml.find(r.want), std::string::npos) << f.xml;
        } else {
            EXPECT_EQ(error_name(f.xml), r.want);
        }
    }
    EXPECT_TRUE(was_logged("Unsupported CSTA request getspeakervolume"));
    EXPECT_TRUE(was_logged("Unsupported CSTA request "));
    EXPECT_TRUE(was_logged("Processing getcstafeatures"));
}

TEST_F(CstaLink, SendLinesAndTheLoginKeepsItsTextOutOfTheLog)
{
    extension("100", "secret");
    client k = open_client();
    clear_log();
    std::string id = login(k, "100", "secret");
    ASSERT_FALSE(id.empty());
    ask(k, features);
    // Puts the session id into a request as well, so the search below covers the attachment of a
    // "Processing" line and not only that of the login's answer.
    ask(k, request_xml("StopApplicationSession", "<sessionID>" + id + "</sessionID>"));
    bool login_attached = false, features_attached = false, send_line = false;
    // The list is walked under the log's mutex. Checks inside the loop must be EXPECT, because a
    // failing ASSERT would return with the mutex still held.
    mutex_lock(log_mutex, "test", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next) {
        std::string text = to_std(n->entry.text);
        std::string attached = to_std(n->entry.attachment);
        if (text == "Processing startapplicationsession")
            login_attached = !attached.empty();
        if (text == "Processing getcstafeatures")
            features_attached = attached == features;
        // Session ids open web pages too: no line or attachment shows one.
        EXPECT_EQ(text.find(id), std::string::npos) << text;
        EXPECT_EQ(attached.find(id), std::string::npos) << attached;
        // The logged count is that of the whole frame while the attachment lacks the 8 header
        // bytes: 100 bytes of XML are logged as "Send 108 bytes". This holds only where masking
        // has not changed the text.
        if (text.rfind("Send ", 0) == 0 && attached.find("<GetCSTAFeaturesResponse") != std::string::npos)
            send_line = text == "Send " + std::to_string(8 + attached.size()) + " bytes";
    }
    mutex_unlock(log_mutex, "test", 2);
    EXPECT_FALSE(login_attached);
    EXPECT_TRUE(features_attached);
    EXPECT_TRUE(send_line);
}

TEST_F(CstaLink, MessagesDeferredDuringARequestLeaveAfterItsAnswer)
{
    extension("100", "secret");
    client k = open_client();
    ASSERT_FALSE(login(k, "100", "secret").empty());
    connection* c = find_connection(k.id);
    // What an event raised while the request runs leaves queued.
    c->csta_deferred.push_back(csta_frame_message(S("9999"), S("<event/>")));
    std::vector<parsed_frame> got = frames(feed(k, frame("0005", features)));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].invoke_id, "0005");
    EXPECT_EQ(got[1].invoke_id, "9999");
    EXPECT_TRUE(c->csta_deferred.empty());
    EXPECT_EQ(c->csta_busy, 0);
}

TEST_F(CstaLink, TrustedPeersByAddressPart)
{
    ctrl_write_setting(SETTING_CSTA_TRUSTED_IP,
                       S("  100@pbx.example:10.0.0.0/8 101@pbx.example:localhost 102@x:::1 103@y:2001:db8::1 "
                         "104@z:192.168.1.1:extra  "));
    static const struct {
        const char* peer;
        const char* user;
        const char* domain;
    } rows[] = {
        { "10.1.2.3", "100", "pbx.example" },
        { "127.0.0.1", "101", "pbx.example" },
        { "::ffff:127.0.0.1", "101", "pbx.example" },
        { "::ffff:10.9.9.9", "100", "pbx.example" },
        { "192.168.1.1", "104", "z" },
        { "192.168.1.2", "", "" },
        // IPv6 cannot be written in an entry.
        { "::1", "", "" },
        { "2001:db8::1", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.peer);
        str user, domain;
        str raw = parse_ip_address(S(r.peer));
        std::string peer = r.peer;
        if (peer.rfind("::ffff:", 0) == 0) {
            // The mapped form as a dual-stack socket reports it.
            raw = from_std(std::string(10, '\0') + "\xff\xff" + to_std(parse_ip_address(from_std(peer.substr(7)))));
        }
        bool found = csta_client_by_address(raw, user, domain);
        // An empty expected user means no match; the two outputs are not touched in that case and
        // stay empty.
        EXPECT_EQ(found, r.user[0] != 0);
        EXPECT_EQ(to_std(user), r.user);
        EXPECT_EQ(to_std(domain), r.domain);
    }
    ctrl_write_setting(SETTING_CSTA_TRUSTED_IP, S(""));
    str user, domain;
    EXPECT_FALSE(csta_client_by_address(parse_ip_address(S("127.0.0.1")), user, domain));
}

TEST_F(CstaLink, TrustedPeerGetsASessionOnItsFirstRequest)
{
    int a = extension("100", nullptr);
    client k = open_client();
    // The setting can be written after the client has opened, because it is read again for each
    // request that finds no live session.
    ctrl_write_setting(SETTING_CSTA_TRUSTED_IP, S("100@pbx.example:localhost"));
    parsed_frame f = ask(k, features);
    EXPECT_NE(f.xml.find("<GetCSTAFeaturesResponse"), std::string::npos);
    connection* c = find_connection(k.id);
    http_session* s = find_http_session_by_id(c->session_id);
    ASSERT_NE(s, nullptr);
    // The session variable holds the account id that extension returned, not the number "100".
    EXPECT_EQ(to_std(session_variable(*s, S("user"))), std::to_string(a));
    EXPECT_EQ(to_std(session_variable(*s, S("appid"))), "");
    EXPECT_EQ(c->peer_trusted, 1);

    // An entry naming no account opens nothing; requests run without ids.
    ctrl_write_setting(SETTING_CSTA_TRUSTED_IP, S("nobody@pbx.example:localhost"));
    client other = open_client();
    // The address matches, so the request is not refused for its missing session. No session
    // opens, so it runs with domain 0 and account 0, and device 100 is not found.
    f = ask(other, request_xml("GetLogicalDeviceInformation", "<device>100</device>"));
    EXPECT_EQ(error_name(f.xml), "invalidDeviceID");
    EXPECT_TRUE(string_is_empty(find_connection(other.id)->session_id));
}

TEST_F(CstaLink, FifthFailedLoginClosesTheConnection)
{
    extension("100", "secret");
    client k = open_client();
    for (int i = 1; i <= 5; i++) {
        SCOPED_TRACE(i);
        parsed_frame f = ask(k, login_xml("100", "wrong", "pbx.example"));
        EXPECT_EQ(error_name(f.xml), "serverResourcesBusy");
        EXPECT_EQ(find_connection(k.id)->close_after_output, i == 5 ? 1 : 0);
    }
    // Frames behind the fifth are not read.
    connection* c = find_connection(k.id);
    // Reset by hand so that the next failure has to set it again: the count kept on the connection
    // becomes 6, still at or above the limit of 5.
    c->close_after_output = 0;
    std::string more = frame("0001", login_xml("100", "wrong", "pbx.example")) + frame("0002", features);
    std::vector<parsed_frame> got = frames(feed(k, more));
    // Both frames arrive in one read, but the flag is checked after each request, so the second is
    // dropped with the rest of the input.
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(string_length(find_connection(k.id)->input), 0);
}
