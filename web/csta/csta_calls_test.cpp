// CSTA call control on call objects and legs made in the tables: which leg
// a connection names, what each request hands call control (the commands
// the recorder sees, the rows it changes), the refusals that touch
// nothing, the rights of account sessions, and the answer documents.
#include "web/csta/csta_calls.h"

#include <map>

#include "calls/control/call_hooks.h"
#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/web_sip_text.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/presence_hooks.h"
#include "csta_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "web/csta/csta_events.h"
#include "web/csta/csta_notify.h"

using namespace csta_test;
using messaging_test::inbox_recorder;

namespace {

// One leg for make_call to create. Its place in the list is the index that leg_at takes later, and
// the state text is stored as given, so a spec can describe a leg in the middle of a call without
// any signalling having run.
struct leg_spec {
    int account; // "ext"; 0 for a far party
    const char* state;
};

// Requests reach call control through a logged-in client and ask(), and their effect is read back
// from the leg and call rows and from the commands the recorder took. Logins and earlier requests
// may leave commands behind, so a test that checks commands calls posted() once beforehand and
// drops the result.
class CstaCalls : public CstaTest {
protected:
    // The base set-up has to run first because the rows below are written to its domain. The
    // domain's own user name and password let "cti" log in for the whole domain, while "100" and
    // "101" log in as accounts with limited rights.
    void SetUp() override
    {
        CstaTest::SetUp();
        set(domains, domain, domains_csta_username, S("cti"), false, false);
        set(domains, domain, domains_csta_password, S("ctipass"), false, false);
        a100 = extension("100", "secret");
        a101 = extension("101", "secret");
        a102 = extension("102", "secret");
        // The IVR node and the hunt group are devices of other kinds than extensions: a call is
        // found for the node only when the node holds it, and never for the hunt group.
        node = account("500", "ivrnodes");
        hunt = account("600", "hunts");
        // 101 may not watch 102; 100 may.
        set(users, a102, users_dialog_subscribe, S("100"), false, false);
        // A second domain, so that a leg can exist with a valid cid and still have to stay out of
        // reach of sessions of the first one.
        other_domain = create_row(domains, false);
        set(domains, other_domain, domains_name, S("other.example"), false, false);
    }
    // A call object with its legs; leg "id"s are "p<row>", Call-IDs
    // "c<row>"; the first leg is the main leg.
    int make_call(std::vector<leg_spec> specs, int in_domain = 0, int owner = 0)
    {
        // Zero stands for the fixture's domain, so a caller can pass an owner without naming a
        // domain, as in make_call(specs, 0, node).
        int d = in_domain != 0 ? in_domain : domain;
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, str_from_int(d), false, false);
        set(cobjs, call, cobjs_from, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:101@pbx.example>"), false, false);
        // The owner goes into "iu", which is what makes an IVR node the holder of the call.
        // Without it a lookup for the node finds nothing, even with the right cid.
        if (owner != 0)
            set(cobjs, call, cobjs_iu, str_from_int(owner), false, false);
        // The legs are created one after another with nothing else made in between. leg_at depends
        // on this, since it counts row numbers up from the main leg.
        for (const leg_spec& s : specs) {
            int leg = create_row(legs, false);
            set(legs, leg, legs_ref, str_from_int(call), false, false);
            set(legs, leg, legs_domain, str_from_int(d), false, false);
            set(legs, leg, legs_ext, s.account != 0 ? str_from_int(s.account) : str(), false, false);
            set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
            set(legs, leg, legs_cid, from_std("c" + std::to_string(leg)), false, false);
            set(legs, leg, legs_state, str_from_cstr(s.state), false, false);
            // Written only while the field is empty, so the first leg stays the main leg however
            // many follow.
            if (string_is_empty(get(cobjs, call, cobjs_leg)))
                set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        }
        return call;
    }
    // Adds the index to the row number of the current main leg: with the main leg in row 7, index
    // 2 gives row 9. A request that moves the main leg, as DeflectCall can, shifts every result,
    // so tests of such requests take the row numbers before sending them.
    int leg_at(int call, int index) { return to_int(get(cobjs, call, cobjs_leg)) + index; }
    std::string cid(int leg) { return to_std(get(legs, leg, legs_cid)); }
    std::string state(int leg) { return to_std(get(legs, leg, legs_state)); }
    // "talk p3 hold", "state p3 486" and other codes by number.
    std::vector<std::string> posted()
    {
        // Draining comes before taking, so that commands still under way are in the list too. The
        // order of the list is the order of posting, which several tests compare.
        recorder.drain();
        std::vector<std::string> out;
        for (const auto& p : recorder.take_commands()) {
            // Indexing the fields by number makes their order in the command irrelevant. A field
            // that was not sent reads as an empty string, which shows up as a gap in the text and
            // fails the comparison.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == WIRE_SEND_NOTIFY_TALK)
                out.push_back("talk " + f[NOTIFY_TALK_LEG] + " " + f[NOTIFY_TALK_EVENT]);
            else if (p.code == WIRE_DIALOG_STATE_SET)
                out.push_back("state " + f[DIALOG_STATE_LEG] + " " + f[DIALOG_STATE_CODE]);
            else
                out.push_back(std::to_string(p.code));
        }
        return out;
    }
    // Builds a connection element under the name the request expects, such as callToBeHeld or
    // activeCall. Both values go in unescaped, so they must not contain markup characters.
    static std::string connection(const char* name, const std::string& call_id, const std::string& device)
    {
        return std::string("<") + name + "><callID>" + call_id + "</callID><deviceID>" + device +
               "</deviceID></" + name + ">";
    }
    // Callers assert that the result is not empty, which is how a failed login stops a test before
    // it sends requests.
    std::string session_of(client& k, const char* user, const char* password)
    {
        return login(k, user, password);
    }
    inbox_recorder recorder;
    // Row numbers, filled in by SetUp. Zero is kept for "no account", the value leg_spec uses for
    // a far party.
    int a100 = 0, a101 = 0, a102 = 0, node = 0, hunt = 0, other_domain = 0;
};

} // namespace

// Looks up the same few legs under different devices, to separate the conditions: the device must
// exist in the domain and be of a kind that has calls, the leg must belong to the domain, and for
// a node the call must be held by it.
TEST_F(CstaCalls, FindCallOfDevice)
{
    int call = make_call({ { a100, "connected" }, { a101, "connected" } });
    int foreign = make_call({ { 0, "connected" } }, other_domain);
    // The leg has no account, so only the owner set on the call ties it to device 500.
    int at_node = make_call({ { 0, "connected" } }, 0, node);
    int first = leg_at(call, 0);
    static const struct {
        int which; // 0 the call's first leg, 1 the foreign leg, 2 the node's leg
        const char* device;
        const char* call_id; // null: the leg's own
        bool found;
    } rows[] = {
        { 0, "100", nullptr, true },
        { 0, "102", nullptr, true }, // whose leg it is is not looked at
        { 1, "100", nullptr, false }, // another domain's leg
        { 0, "999", nullptr, false },
        { 0, "600", nullptr, false }, // a hunt group is no device for calls
        { 2, "500", nullptr, true },
        { 0, "500", nullptr, false }, // the node does not hold that call
        { 0, "100", "nocall", false },
        { 0, "100", "", false },
    };
    // The order must match the meaning of "which" in the rows, as that number is used as the index
    // here.
    int legs_by[] = { first, leg_at(foreign, 0), leg_at(at_node, 0) };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.device) + " " + std::to_string(r.which));
        int leg = legs_by[r.which];
        // A null call_id takes the leg's real cid, while an empty string is passed on as an empty
        // callID and has to find nothing. The two must not be merged.
        str id = r.call_id != nullptr ? S(r.call_id) : get(legs, leg, legs_cid);
        EXPECT_EQ(csta_find_call_of_device(domain, id, S(r.device)), r.found ? leg : 0);
    }
}

// Sends each request that must be refused, compares the error name, and checks that no command was
// posted for it. The error name also shows which check came first: a DeflectCall with an unknown
// callID and an empty destination reports invalidCallID, not the bad destination.
TEST_F(CstaCalls, RefusalsTouchNoCall)
{
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    client k101 = open_client();
    ASSERT_FALSE(session_of(k101, "101", "secret").empty());
    // The leg of 102 serves both privilege rows. Naming device 102 is refused for the device
    // itself. Naming device 101, the session's own, gets past that check and is refused because
    // the leg belongs to 102.
    int call = make_call({ { a100, "connected" }, { a102, "connected" } });
    // These legs have real cids, yet the request must answer invalidCallID exactly as it does for
    // the unknown "x", so a session learns nothing about calls of another domain.
    int foreign = make_call({ { 0, "connected" }, { 0, "connected" } }, other_domain);
    int own = make_call({ { a101, "connected" }, { a102, "connected" } });
    // No owner is given, so node 500 does not hold this call, and AnswerCall for the node must
    // fail although both the node and the cid exist.
    int not_node = make_call({ { a100, "ringing" } });
    std::string c100 = cid(leg_at(call, 0)), c102 = cid(leg_at(call, 1)), cf = cid(leg_at(foreign, 0));
    std::string c101 = cid(leg_at(own, 0)), cnn = cid(leg_at(not_node, 0));
    // Drops whatever the logins and the set-up left, otherwise the first row would find commands
    // that are not its own.
    posted();
    struct row {
        client* k;
        std::string xml;
        const char* error;
    } rows[] = {
        { &dom, request_xml("ClearConnection", connection("connectionToBeCleared", cf, "100")), "invalidCallID" },
        { &dom, request_xml("ClearConnection", connection("connectionToBeCleared", "x", "100")), "invalidCallID" },
        { &dom, request_xml("DeflectCall", connection("callToBeDiverted", "x", "100") + "<newDestination/>"),
          "invalidCallID" },
        { &dom, request_xml("DeflectCall", connection("callToBeDiverted", c100, "100") + "<newDestination/>"),
          "invalidCalledDeviceID" },
        { &dom, request_xml("SingleStepTransferCall", connection("activeCall", c100, "100") +
                                                          "<transferredTo></transferredTo>"),
          "invalidCalledDeviceID" },
        { &dom, request_xml("AlternateCall", connection("heldCall", c100, "100") + connection("activeCall", c102, "9")),
          "invalidDeviceID" },
        { &dom, request_xml("TransferCall", connection("heldCall", c100, "100") + connection("activeCall", "x", "102")),
          "invalidCallID" },
        { &dom, request_xml("HoldCall", connection("callToBeHeld", c100, "600")), "invalidCallID" },
        { &dom, request_xml("AnswerCall", connection("callToBeAnswered", c100, "9")), "invalidDeviceID" },
        { &dom, request_xml("AnswerCall", connection("callToBeAnswered", cnn, "500")), "invalidDeviceID" },
        { &dom, request_xml("AnswerCall", connection("callToBeAnswered", "x", "100")), "invalidCallID" },
        { &dom, request_xml("MakeCall", "<callingDevice>9</callingDevice><calledDirectoryNumber>101"
                                        "</calledDirectoryNumber>"),
          "invalidDeviceID" },
        { &dom, request_xml("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>101"
                                        "</calledDirectoryNumber>"),
          "invalidDeviceState" }, // nothing registered
        { &dom, request_xml("GenerateDigits", connection("connectionToSendDigits", c100, "100")),
          "serviceNotSupported" },
        { &dom, request_xml("DirectedPickupCall"), "serviceNotSupported" },
        // 101 may act for itself, not on 102's side of another call.
        { &k101, request_xml("HoldCall", connection("callToBeHeld", c102, "102")), "privilegeViolation" },
        { &k101, request_xml("ClearConnection", connection("connectionToBeCleared", c102, "101")),
          "privilegeViolation" },
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.xml);
        parsed_frame f = ask(*r.k, r.xml);
        EXPECT_EQ(error_name(f.xml), r.error);
        EXPECT_EQ(posted(), std::vector<std::string>{});
    }
    // Goes over the whole legs table, including the legs of the other domain, since a wrongly
    // resolved connection could have ended a leg that no row names.
    for (int leg : all_rows(legs)) {
        SCOPED_TRACE(leg);
        EXPECT_NE(state(leg), "terminated");
    }
    // An unknown user and a node that does not hold the call both answer invalidDeviceID, so only
    // these log lines tell the two refusals apart.
    EXPECT_TRUE(was_logged("AnswerCall could not find user 9"));
    EXPECT_TRUE(was_logged("AnswerCall could not find IVR node 500"));
    EXPECT_TRUE(was_logged("AnswerCall could not find call x"));
    EXPECT_TRUE(was_logged("MakeCall could not find user 9 in domain pbx.example"));
    EXPECT_TRUE(was_logged("User 100 in domain pbx.example is not registered"));
    EXPECT_TRUE(was_logged("CSTA: 101 may not act on 102"));
    (void)c101;
}

// The request is called directly, without a link, because the two names differ: the error output
// says invalidDeviceID while the answer document says invalidCalledDeviceID. Over a connection
// only the document could be seen.
TEST_F(CstaCalls, CalledDeviceErrorCarriesTheDeviceErrorName)
{
    int call = make_call({ { a100, "connected" }, { a101, "connected" } });
    std::string body = connection("callToBeDiverted", cid(leg_at(call, 0)), "100") + "<newDestination></newDestination>";
    int status = 0;
    str error, answer;
    // The header is eight bytes and starts with zero bytes, so its length has to be given or the
    // string would end up empty. The literal is split after \x08 because the digits that follow
    // would otherwise be read as part of the hex escape.
    csta_deflect_call(domain, 0, from_std(std::string("\0\0\0\x08" "0007", 8)), from_std(body), status, error,
                      answer);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(to_std(error), "invalidDeviceID");
    // Skips the eight header bytes in front of the document.
    EXPECT_EQ(error_name(to_std(substr_from(answer, 8))), "invalidCalledDeviceID");
}

// HoldCall works as a toggle: the first request takes the leg from connected to holding, and the
// same request again brings it back to connected. The phone is sent "hold" both times, so the
// state, not the command, tells which way it went.
TEST_F(CstaCalls, HoldTogglesAndTellsThePhoneHold)
{
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    int call = make_call({ { a100, "connected" }, { a101, "connected" } });
    int leg = leg_at(call, 0);
    std::string hold = request_xml("HoldCall", connection("callToBeHeld", cid(leg), "100"));
    posted();
    EXPECT_EQ(error_name(ask(dom, hold).xml), "");
    std::vector<std::string> first = posted();
    ASSERT_FALSE(first.empty());
    // Only the last command is compared, so others that call control posts before it do not
    // matter.
    EXPECT_EQ(first.back(), "talk p" + std::to_string(leg) + " hold");
    EXPECT_EQ(state(leg), "holding");
    EXPECT_EQ(error_name(ask(dom, hold).xml), "");
    std::vector<std::string> second = posted();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), "talk p" + std::to_string(leg) + " hold");
    EXPECT_EQ(state(leg), "connected");
    // RetrieveCall asks the phone to talk again.
    EXPECT_EQ(error_name(ask(dom, request_xml("RetrieveCall", connection("callToBeRetrieved", cid(leg), "100"))).xml),
              "");
    std::vector<std::string> third = posted();
    ASSERT_FALSE(third.empty());
    EXPECT_EQ(third.back(), "talk p" + std::to_string(leg) + " talk");
}

TEST_F(CstaCalls, AnswerCallTellsTheDevicesLegsToTalk)
{
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    // The callID in the request is that of the first leg, which belongs to 100, while the device
    // is 101. The callID therefore only picks the call, and the legs told to talk are those of the
    // device: the second and the fourth. The ringing far leg between them has no account and must
    // be left alone.
    int call = make_call({ { a100, "connected" }, { a101, "ringing" }, { 0, "ringing" }, { a101, "ringing" } });
    posted();
    parsed_frame f = ask(dom, request_xml("AnswerCall", connection("callToBeAnswered", cid(leg_at(call, 0)), "101")));
    EXPECT_NE(f.xml.find("<AnswerCallResponse"), std::string::npos);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(posted(), (std::vector<std::string>{ "talk p" + std::to_string(leg_at(call, 1)) + " talk",
                                                   "talk p" + std::to_string(leg_at(call, 3)) + " talk" }));
}

TEST_F(CstaCalls, ClearingAndDeflectingEndTheRightLegs)
{
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    // Clearing the connection of one party is expected to end all three legs, not just the named
    // one.
    int call = make_call({ { a100, "connected" }, { a101, "connected" }, { 0, "connected" } });
    EXPECT_EQ(error_name(ask(dom, request_xml("ClearConnection", connection("connectionToBeCleared",
                                                                            cid(leg_at(call, 1)), "101")))
                             .xml),
              "");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(state(leg_at(call, i)), "terminated") << i;

    // The two connected legs and the ringing one are treated differently by DeflectCall: the
    // connected ones end, and the ringing leg of 102 stays and becomes the main leg. The row
    // numbers are taken now because leg_at would count from that new main leg afterwards.
    int three = make_call({ { a100, "connected" }, { a101, "connected" }, { a102, "ringing" } });
    int l1 = leg_at(three, 0), l2 = leg_at(three, 1), l3 = leg_at(three, 2);
    posted();
    EXPECT_EQ(error_name(ask(dom, request_xml("DeflectCall", connection("callToBeDiverted", cid(l1), "100") +
                                                                 "<newDestination>103</newDestination>"))
                             .xml),
              "");
    // The remaining party stays and 103 is dialled from it (there is no
    // 103 here, so that call then fails on its own).
    std::vector<std::string> sent = posted();
    // At least two, not exactly two, since dialling 103 may post further commands after the two
    // that end the legs.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "state p" + std::to_string(l1) + " 486");
    EXPECT_EQ(sent[1], "state p" + std::to_string(l2) + " 486");
    EXPECT_EQ(to_int(get(cobjs, three, cobjs_leg)), l3);
    // The destination is recorded on the leg that was deflected, together with the reason, so the
    // ended leg still shows where its call went.
    EXPECT_EQ(to_std(get(legs, l1, legs_redirect)), "103");
    EXPECT_EQ(to_std(get(legs, l1, legs_reason)), "redirected");
    EXPECT_EQ(state(l1), "terminated");
    EXPECT_EQ(state(l2), "terminated");
}

// Clears the first leg of a fresh call for each row, so that an allowed request cannot affect the
// next one. For a leg without an account the rights come from the other parties: 101 is refused on
// a far leg whose call has only 102 in it, and allowed where 101 takes part itself.
TEST_F(CstaCalls, AccountSessionsActWhereTheyMayWatch)
{
    client k100 = open_client();
    ASSERT_FALSE(session_of(k100, "100", "secret").empty());
    client k101 = open_client();
    ASSERT_FALSE(session_of(k101, "101", "secret").empty());
    struct row {
        client* k;
        std::vector<leg_spec> call;
        const char* device;
        bool allowed;
    } rows[] = {
        { &k100, { { a102, "connected" }, { 0, "connected" } }, "102", true }, // 102 lets 100 watch
        { &k101, { { a102, "connected" }, { 0, "connected" } }, "102", false },
        { &k101, { { a101, "connected" }, { a102, "connected" } }, "101", true },
        { &k101, { { 0, "connected" }, { a102, "connected" } }, "101", false }, // a far leg of 102's call
        { &k101, { { 0, "connected" }, { a101, "connected" } }, "101", true },  // a far leg of its own call
    };
    for (row& r : rows) {
        int call = make_call(r.call);
        SCOPED_TRACE(std::to_string(call) + " " + r.device);
        parsed_frame f = ask(*r.k, request_xml("ClearConnection", connection("connectionToBeCleared",
                                                                             cid(leg_at(call, 0)), r.device)));
        EXPECT_EQ(error_name(f.xml), r.allowed ? "" : "privilegeViolation");
        // Checks both directions at once: an allowed request must end the leg, and a refused one
        // must leave it as it was.
        EXPECT_EQ(state(leg_at(call, 0)) == "terminated", r.allowed);
    }
    // The session's account calls whatever callingDevice says; its ANI is
    // held to the domain's caller-number policy.
    set_account_setting(a100, S("euse"), S("teams"));
    set(domains, domain, domains_anipolicy, S("own"), false, false);
    // The number the account may show is +4930111. The request asks for +4930999, which the "own"
    // policy refuses.
    set_account_setting(a100, S("ani"), S("+4930111"));
    // Log checks look for a line anywhere, so older lines have to go before the request whose
    // lines are checked.
    clear_log();
    parsed_frame f = ask(k100, request_xml("MakeCall", "<callingDevice>102</callingDevice><calledDirectoryNumber>101"
                                                       "</calledDirectoryNumber><privateData><ANI>+4930999</ANI>"
                                                       "</privateData>"));
    EXPECT_EQ(error_name(f.xml), "invalidDeviceState"); // no click-to-dial service here
    // The refused number does not end the request. It is logged and left out, and the call goes on
    // until it fails for the other reason above.
    EXPECT_TRUE(was_logged("MakeCall: ANI +4930999 not allowed"));
    EXPECT_TRUE(was_logged("MakeCall 102 in domain pbx.example failed"));
    EXPECT_FALSE(was_logged("User 102 in domain pbx.example is not registered"));
    // Needed for the check that follows: the previous request logged the very line that must now
    // be absent.
    clear_log();
    ask(k100, request_xml("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>101"
                                      "</calledDirectoryNumber><privateData><x:ani xmlns:x=\"y\">+4930999</x:ani>"
                                      "</privateData>"));
    EXPECT_FALSE(was_logged("MakeCall: ANI +4930999 not allowed")); // a prefixed ani is not read
}

// The layouts differ on purpose of the comparison: the consultation and transfer answers use CR LF
// without indentation, MakeCall uses CR LF with indentation, and the single-step transfer uses
// bare LF, the other namespace and a final line end. The IDs given with & and < show that values
// are escaped.
TEST_F(CstaCalls, AnswerDocumentsByteForByte)
{
    // Holds no line end, because the answers differ in the one that follows it.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string ed4 = std::string(" xmlns=\"") + CSTA_NS_ED4 + "\">";
    const std::string ed2 = std::string(" xmlns=\"") + CSTA_NS_ED2 + "\">";
    EXPECT_EQ(to_std(csta_consultation_call_response(S("a&b"), S("100"))),
              decl + "\r\n<ConsultationCallResponse" + ed4 +
                  "\r\n<initiatedCall>\r\n<callID>a&amp;b</callID>\r\n<deviceID>100</deviceID>\r\n</initiatedCall>"
                  "\r\n</ConsultationCallResponse>");
    EXPECT_EQ(to_std(csta_transfer_call_response(S("c1"), S("<x>"))),
              decl + "\r\n<TransferCallResponse" + ed4 +
                  "\r\n<transferredCall>\r\n<callID>c1</callID>\r\n<deviceID>&lt;x&gt;</deviceID>\r\n"
                  "</transferredCall>\r\n</TransferCallResponse>");
    EXPECT_EQ(to_std(csta_make_call_response(S("c1"), S("100"))),
              decl + "\r\n<MakeCallResponse" + ed4 +
                  "\r\n  <callingDevice>\r\n    <callID>c1</callID>\r\n    <deviceID>100</deviceID>\r\n"
                  "  </callingDevice>\r\n</MakeCallResponse>");
    EXPECT_EQ(to_std(csta_single_step_transfer_call_response(S("c1"), S("103"))),
              decl + "\n<SingleStepTransferCallResponse" + ed2 +
                  "\n  <transferredCall>\n    <callID>c1</callID>\n    <deviceID>103</deviceID>\n"
                  "  </transferredCall>\n</SingleStepTransferCallResponse>\n");
}

// The callID becomes a header value inside a SIP URI, so characters with a meaning there are
// percent-encoded: "x;to-tag=1" turns into "x%3Bto-tag%3D1". The hyphen stays as it is.
TEST_F(CstaCalls, TransferTargetCarriesTheHeldCallIdAsReplaces)
{
    static const struct {
        const char* call_id;
        const char* want;
    } rows[] = {
        { "abc", "sip:pbx.example?Replaces=abc" },
        { "a1@host", "sip:pbx.example?Replaces=a1%40host" },
        { "x;to-tag=1", "sip:pbx.example?Replaces=x%3Bto-tag%3D1" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.call_id);
        EXPECT_EQ(to_std(web_sip_replaces_target(S("pbx.example"), S(r.call_id))), r.want);
    }
}

// The clear request causes events while it is being handled. A client matches answers by invoke
// ID, so the frame with its own "0077" has to come first and the events, all under "9999", after
// it.
TEST_F(CstaCalls, EventsOfARequestLeaveAfterItsAnswer)
{
    // The hooks are global, so the old set is kept and put back before the final checks, one of
    // which can leave the test early.
    presence_services saved = presence_hooks;
    presence_hooks.csta_notify_extension = csta_notify_extension;
    // These lists live outside the fixture and are emptied so that calls noted by an earlier test
    // do not influence the events here.
    csta_delivered_calls.clear();
    csta_established_calls.clear();
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    ask(dom, request_xml("MonitorStart", "<monitorObject><deviceObject>101</deviceObject></monitorObject>"));
    int call = make_call({ { a100, "connected" }, { a101, "connected" } });
    // Connected first: those events go out at once.
    calculate_dialog_state(a101);
    // Reads off the events of the connected state, so the frames collected next come from the
    // clear request alone.
    std::vector<parsed_frame> before = frames(drain_client(dom.fd));
    ASSERT_FALSE(before.empty());
    EXPECT_NE(before.back().xml.find("<EstablishedEvent"), std::string::npos);
    std::vector<parsed_frame> got = frames(feed(dom, frame("0077", request_xml("ClearConnection",
                                                                                connection("connectionToBeCleared",
                                                                                           cid(leg_at(call, 1)),
                                                                                           "101")))));
    presence_hooks = saved;
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].invoke_id, "0077");
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_EQ(got[i].invoke_id, "9999") << got[i].xml;
    EXPECT_NE(got.back().xml.find("<ConnectionClearedEvent"), std::string::npos);
}

TEST_F(CstaCalls, TwoCallRequestsMoveHoldAndEndTheRightCall)
{
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    // AlternateCall: the active call is held, the held one resumed.
    int a = make_call({ { a100, "connected" }, { a101, "connected" } });
    // The second call starts out held by 100, with the other side marked onhold, so that 100 has
    // one active and one held call as the request requires.
    int b = make_call({ { a100, "holding" }, { a102, "onhold" } });
    int la = leg_at(a, 0), lb = leg_at(b, 0);
    parsed_frame f = ask(dom, request_xml("AlternateCall", connection("heldCall", cid(lb), "100") +
                                                               connection("activeCall", cid(la), "100")));
    EXPECT_NE(f.xml.find("<AlternateCallResponse"), std::string::npos) << f.xml;
    EXPECT_EQ(state(la), "holding");
    EXPECT_EQ(state(lb), "connected");
    // ReconnectCall: the active call ends, the held one is resumed.
    f = ask(dom, request_xml("ReconnectCall", connection("heldCall", cid(la), "100") +
                                                  connection("activeCall", cid(lb), "100")));
    EXPECT_NE(f.xml.find("<ReconnectCallResponse"), std::string::npos) << f.xml;
    EXPECT_EQ(state(lb), "terminated");
    // The far side of the ended call must go too, not only the leg named in the request.
    EXPECT_EQ(state(leg_at(b, 1)), "terminated");
    EXPECT_EQ(state(la), "connected");
}

// If the other party is up, the transferring leg ends and the other one becomes the main leg and
// dials. If the other party is gone, nothing is disconnected and the same leg dials. The callID in
// the answer follows the leg that was kept.
TEST_F(CstaCalls, SingleStepTransferKeepsTheOtherPartyAndAnswersItsLeg)
{
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    static const struct {
        const char* what;
        const char* other_state;
        bool disconnects;
    } rows[] = {
        { "the other party is up", "connected", true },
        { "the other party is gone: the same leg dials", "terminated", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int call = make_call({ { a100, "connected" }, { a101, r.other_state } });
        // Both row numbers are taken before the request, since the main leg changes in the first
        // case.
        int l = leg_at(call, 0), other = leg_at(call, 1);
        posted();
        parsed_frame f = ask(dom, request_xml("SingleStepTransferCall", connection("activeCall", cid(l), "100") +
                                                                            "<transferredTo>103@x</transferredTo>"));
        std::vector<std::string> sent = posted();
        bool ended_l = std::find(sent.begin(), sent.end(), "state p" + std::to_string(l) + " 486") != sent.end();
        EXPECT_EQ(ended_l, r.disconnects);
        EXPECT_EQ(to_int(get(cobjs, call, cobjs_leg)), r.disconnects ? other : l);
        // No new leg rang here (no phone of 103): the answer names the kept leg.
        EXPECT_EQ(element_text(f.xml, "callID"), cid(r.disconnects ? other : l)) << f.xml;
        // The target was given as "103@x"; the answer carries only the part before the "@".
        EXPECT_EQ(element_text(f.xml, "deviceID"), "103");
        EXPECT_EQ(f.xml.find("\r"), std::string::npos);
    }
}

TEST_F(CstaCalls, ConsultationHoldsAndNamesTheNewCall)
{
    client dom = open_client();
    ASSERT_FALSE(session_of(dom, "cti", "ctipass").empty());
    int call = make_call({ { a100, "connected" }, { a101, "connected" } });
    int l = leg_at(call, 0);
    posted();
    parsed_frame f = ask(dom, request_xml("ConsultationCall", connection("existingCall", cid(l), "100@pbx.example") +
                                                                  "<consultedDevice>102</consultedDevice>"));
    // Answered even though the new call cannot start here.
    EXPECT_NE(f.xml.find("<ConsultationCallResponse"), std::string::npos) << f.xml;
    std::string id = element_text(f.xml, "callID");
    // Eight characters plus the four of "@pbx" make twelve.
    EXPECT_EQ(id.size(), 12u) << id;
    EXPECT_EQ(id.substr(8), "@pbx");
    EXPECT_EQ(element_text(f.xml, "deviceID"), "100");
    EXPECT_EQ(state(l), "holding");
    std::vector<std::string> sent = posted();
    // Searched for anywhere in the list, because the attempt to start the new call may post
    // commands after the hold.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "talk p" + std::to_string(l) + " hold"), sent.end());
}
