// The CSTA requests inside SOAP envelopes, through soap_request: the
// answer and fault goldens, the status and reason of each failure, the
// forwarding settings they write, and the calls ClearCall and TransferCall
// leave alone when refused.
#include "web/soap/soap_csta.h"

#include <gtest/gtest.h>

#include <regex>

#include "config/accounts.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/web_test_util.h"
#include "web/soap/soap_request.h"

namespace {

struct outcome {
    // Starts as a success, so an expected 500 shows that the request really set it.
    int status = 200;
    std::string reason;
    std::string answer;
};

// Spelled out here and not built from the constants of the code under test, so a change to either
// namespace makes the tests fail. The envelope namespace has no final slash.
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\""
                         "http://schemas.xmlsoap.org/soap/envelope\" xmlns:csta=\"http://www.ecma-international.org/"
                         "standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>";
// The line end belongs to the answer and is compared too.
const std::string tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// The error goes in as given, so a test with special characters must pass it already escaped.
std::string fault_of(const std::string& error)
{
    return head + "<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA Error"
                  "</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode xmlns:csta=\"http://www.ecma-"
                  "international.org/standards/ecma-323/csta/ed4\"><csta:operation>" +
           error + "</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>" + tail;
}

// Gives each test two accounts in the main domain, a second domain to cross into, and an
// administrator's session, whose level lets the settings requests act on any device of the domain.
class SoapCsta : public web_test::WebTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the accounts and the domain used below come from it.
        WebTest::SetUp();
        a100 = account("100");
        a101 = account("101");
        other = create_row(domains, false);
        set(domains, other, domains_name, S("other.example"), false, false);
        session.level = SESSION_ADMINISTRATOR;
        // The session variable is what names the domain that the requests act on.
        session.variables[S("domain")] = str_from_int(domain);
    }
    // Goes through soap_request and not the handlers directly, so finding the operation by its
    // element name is tested as well. The request envelope uses its own prefix and the namespace
    // with its final slash, unlike the answers.
    outcome run(const std::string& operation)
    {
        outcome o;
        str reason, answer;
        std::string body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + operation +
                           "</s:Body></s:Envelope>";
        soap_request(session, from_std(body), o.status, reason, answer);
        o.reason = to_std(reason);
        o.answer = to_std(answer);
        return o;
    }
    std::string setting(int a, const char* name) { return to_std(get_account_setting(a, S(name))); }
    // Builds a call with one connected leg. The two rows refer to each other, the leg through
    // legs_ref and the call through cobjs_leg, so the call's link can be set only once the leg
    // exists. Call row 3 gets the id "c3@pbx", and leg row 5 the cid "leg5".
    int call_in(int d, int ext)
    {
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_id, from_std("c" + std::to_string(call) + "@pbx"), false, false);
        set(cobjs, call, cobjs_domain, str_from_int(d), false, false);
        int leg = create_row(legs, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_domain, str_from_int(d), false, false);
        set(legs, leg, legs_ext, str_from_int(ext), false, false);
        set(legs, leg, legs_cid, from_std("leg" + std::to_string(leg)), false, false);
        set(legs, leg, legs_state, S("connected"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        return call;
    }
    http_session session;
    int a100 = 0, a101 = 0, other = 0;
};

} // namespace

TEST_F(SoapCsta, FailuresCarryTheirStatusReasonAndFault)
{
    // Each row holds a request, the expected reason and the error named in the document. The call
    // requests differ in the last two; the settings requests repeat the error as the reason.
    const struct {
        std::string operation;
        const char* reason;
        const char* error;
    } rows[] = {
        { "<MakeCall><callingDevice>999</callingDevice><calledDirectoryNumber>101</calledDirectoryNumber></MakeCall>",
          "Internal Server Error", "invalidCalledDeviceID" },
        { "<MakeCall><callingDevice>100</callingDevice></MakeCall>", "Internal Server Error", "invalidCalledDeviceID" },
        { "<ClearCall><callToBeCleared>nothing@pbx</callToBeCleared></ClearCall>", "Internal Server Error",
          "invalidConnectionIdentifier" },
        { "<DirectedPickup><requestingDevice>999</requestingDevice></DirectedPickup>", "Internal Server Error",
          "invalidCalledDeviceID" },
        { "<TransferCall><callID>none</callID><deviceID>100</deviceID><transferredTo>101</transferredTo>"
          "</TransferCall>",
          "Internal Server Error", "invalidCallID" },
        { "<GetDoNotDisturb><device>999</device></GetDoNotDisturb>", "invalidDeviceID", "invalidDeviceID" },
        { "<SetDoNotDisturb><device>999</device></SetDoNotDisturb>", "invalidDeviceID", "invalidDeviceID" },
        { "<GetForwarding><device>999</device></GetForwarding>", "invalidDeviceID", "invalidDeviceID" },
        { "<SetForwarding><device>999</device></SetForwarding>", "invalidDeviceID", "invalidDeviceID" },
        { "<SetForwarding><device>101</device><forwardingType>forwardnoans</forwardingType><activateForward>true"
          "</activateForward><forwardDN>300</forwardDN><ringCount>3</ringCount></SetForwarding>",
          "invalidForwardingType", "invalidForwardingType" },
    };
    for (const auto& r : rows) {
        // Adds the request to a failure message, since all rows share the same expectations.
        SCOPED_TRACE(r.operation);
        outcome o = run(r.operation);
        EXPECT_EQ(o.status, 500);
        EXPECT_EQ(o.reason, r.reason);
        EXPECT_EQ(o.answer, fault_of(r.error));
    }
    // The last row names a real device and differs from a valid request only in the case of
    // forwardingType, so an empty setting shows that the refusal came before the write.
    EXPECT_EQ(setting(a101, "cfn"), "");
}

TEST_F(SoapCsta, ForwardingAndDoNotDisturbRoundTrip)
{
    // Mixes a namespace prefix, capitalised names and a device with a domain part, which must all
    // be accepted in one request.
    outcome o = run("<sns:SetForwarding xmlns:sns=\"x\"><Device>101@pbx.example</Device><ForwardingType>forwardNoAns"
                    "</ForwardingType><activateForward>true</activateForward><forwardDN>300@far</forwardDN><ringCount>3"
                    "</ringCount></sns:SetForwarding>");
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.reason, "Ok");
    EXPECT_EQ(o.answer, head + "<csta:SetForwardingResponse></csta:SetForwardingResponse>" + tail);
    EXPECT_EQ(setting(a101, "cfn"), "300@far"); // stored as given
    // The ringCount of 3 is stored as 18, and the next answer reports it as 4, so the count sent
    // is not the count read back.
    EXPECT_EQ(setting(a101, "cfn_timeout"), "18");
    // Written directly to the setting, so that the answer has two items: one for busy without a
    // ringCount, and one for no answer with it.
    set_account_setting(a101, S("cfb"), S("200"));
    EXPECT_EQ(run("<GetForwarding><device>101</device></GetForwarding>").answer,
              head + "<csta:GetForwardingResponse><csta:forwardingList><csta:forwardListItem><csta:forwardingType>"
                     "forwardBusy</csta:forwardingType><csta:forwardStatus>true</csta:forwardStatus><csta:forwardDN>200"
                     "</csta:forwardDN></csta:forwardListItem><csta:forwardListItem><csta:forwardingType>forwardNoAns"
                     "</csta:forwardingType><csta:forwardStatus>true</csta:forwardStatus><csta:forwardDN>300@far"
                     "</csta:forwardDN><csta:ringCount>4</csta:ringCount></csta:forwardListItem></csta:forwardingList>"
                     "</csta:GetForwardingResponse>" + tail);
    // Emptying both settings leaves no forwarding, which must bring the single item with a status
    // of false.
    set_account_setting(a101, S("cfb"), S(""));
    set_account_setting(a101, S("cfn"), S(""));
    EXPECT_EQ(run("<GetForwarding><device>101</device></GetForwarding>").answer,
              head + "<csta:GetForwardingResponse><csta:forwardingList><csta:forwardListItem><csta:forwardStatus>false"
                     "</csta:forwardStatus></csta:forwardListItem></csta:forwardingList></csta:GetForwardingResponse>" +
                  tail);

    o = run("<SetDoNotDisturb><device>101</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>");
    EXPECT_EQ(o.answer, head + "<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>" + tail);
    EXPECT_EQ(run("<GetDoNotDisturb><device>101</device></GetDoNotDisturb>").answer,
              head + "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>true</csta:doNotDisturbOn>"
                     "</csta:GetDoNotDisturbResponse>" + tail);
    // Sent while the setting is on, so the empty value shows that a request without doNotDisturbOn
    // switches it off.
    run("<SetDoNotDisturb><device>101</device></SetDoNotDisturb>");
    EXPECT_EQ(setting(a101, "dnd"), "");
}

TEST_F(SoapCsta, CallRequestsStayInTheirDomain)
{
    // The number 100 exists in both domains, so the domain alone tells the two accounts apart.
    int foreign_ext = account("100", "extensions", other);
    int foreign = call_in(other, foreign_ext);
    std::string tag = to_std(get(cobjs, foreign, cobjs_id));
    outcome o = run("<ClearCall><callToBeCleared>" + tag + "</callToBeCleared></ClearCall>");
    EXPECT_EQ(o.status, 500);
    EXPECT_EQ(o.answer, fault_of("invalidConnectionIdentifier"));
    // The error by itself would not prove that the call was left alone; the state of its leg does.
    EXPECT_EQ(to_std(get(legs, to_int(get(cobjs, foreign, cobjs_leg)), legs_state)), "connected");

    // A call of one leg has no party to stay.
    int own = call_in(domain, a100);
    // TransferCall is given the cid of a leg, where ClearCall takes the id of the call object.
    std::string cid = to_std(get(legs, to_int(get(cobjs, own, cobjs_leg)), legs_cid));
    o = run("<TransferCall><callID>" + cid + "</callID><deviceID>100@pbx.example</deviceID><transferredTo>101"
            "</transferredTo></TransferCall>");
    EXPECT_EQ(o.answer, fault_of("invalidCalledDeviceID"));
    EXPECT_EQ(to_std(get(legs, to_int(get(cobjs, own, cobjs_leg)), legs_state)), "connected");
    // The same error as before but from an earlier check: here the target is missing, while above
    // it was the second party.
    o = run("<TransferCall><callID>" + cid + "</callID><deviceID>100</deviceID></TransferCall>");
    EXPECT_EQ(o.answer, fault_of("invalidCalledDeviceID"));

    // MakeCall answers the call object's id whether or not the call starts.
    o = run("<MakeCall><callingDevice>100@pbx.example</callingDevice><calledDirectoryNumber>101"
            "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>");
    EXPECT_EQ(o.status, 200);
    std::smatch m;
    // An assertion, because the next line reads the captured group. The match points into
    // o.answer, so o must not change before then. The pattern also wants the device to be "100"
    // without its domain.
    ASSERT_TRUE(std::regex_search(o.answer, m, std::regex("<csta:callID>([^<]*)</csta:callID><csta:deviceID>100<")));
    // The id is eight lower-case hexadecimal digits followed by "@pbx".
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("^[0-9a-f]{8}@pbx$")));
}

TEST_F(SoapCsta, DocumentsByteForByte)
{
    EXPECT_EQ(to_std(csta_soap_empty_response(S("X"))), head + "<csta:X></csta:X>" + tail);
    // Checks two things at once: the "<" in the destination is escaped, and a ring count of 0
    // leaves no element.
    EXPECT_EQ(to_std(csta_soap_forward_list_item(S("forwardBusy"), S("true"), S("a<b"), 0)),
              "<csta:forwardListItem><csta:forwardingType>forwardBusy</csta:forwardingType><csta:forwardStatus>true"
              "</csta:forwardStatus><csta:forwardDN>a&lt;b</csta:forwardDN></csta:forwardListItem>");
    EXPECT_EQ(to_std(csta_soap_fault(S("e&f"))), fault_of("e&amp;f"));
}
