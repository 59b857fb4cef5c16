// The CRM session records and the texts of the CRM requests: the SOAP and
// REST logins, the call entries with their hours and minutes, the
// Salesforce contact query with its escaping, the REST number whitelist,
// and the handlers' choices on replies (the chain's requests themselves go
// to python3 peers in tests/crm_test.cpp).
#include "integrations/crm/crm_client.h"

#include <gtest/gtest.h>

#include <string>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "integrations/crm/crm_session.h"
#include "runtime/log_test_util.h"

namespace {

class Crm : public ::testing::Test {
protected:
    void SetUp() override
    {
        crm_sessions.clear();
        log_capture_all();
    }
    void TearDown() override
    {
        crm_sessions.clear();
        clear_log();
    }
    // A record as a REST login left it; its requests go to a closed port.
    static crm_session rest_session()
    {
        crm_session s;
        crm_session_init(s);
        s.domain = S("3");
        s.account = S("17");
        s.address = S("http://127.0.0.1:9/service/v4_1/rest.php");
        s.type = S("sugar");
        s.session_id = S("sess");
        s.marker = CRM_SESSION_VALID;
        return s;
    }
};

TEST_F(Crm, SessionsAreStoredAndFetchedByKey)
{
    EXPECT_FALSE(crm_session_valid(get_crm_object(S("3:17"))));
    crm_session s = rest_session();
    s.final = 1;
    s.call_id = S("c1");
    EXPECT_EQ(to_std(crm_update_object(s)), "3:17");
    crm_session back = get_crm_object(S("3:17"));
    EXPECT_TRUE(crm_session_valid(back));
    EXPECT_EQ(to_std(back.call_id), "c1");
    EXPECT_EQ(back.final, 1);

    // A later store replaces every field, the marker and the flag too.
    crm_session other;
    crm_session_init(other);
    other.domain = S("3");
    other.account = S("17");
    crm_update_object(other);
    back = get_crm_object(S("3:17"));
    EXPECT_FALSE(crm_session_valid(back));
    EXPECT_EQ(back.final, 0);
    EXPECT_EQ(to_std(back.call_id), "");
}

TEST_F(Crm, LoginTextsKeepTheirEscapes)
{
    EXPECT_EQ(to_std(crm_soap_login_envelope(S("ann"), S("a&b<c"))),
              "<se:Envelope xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<se:Header xmlns:sfns=\"urn:partner.soap.sforce.com\"/><se:Body>"
              "<login xmlns=\"urn:partner.soap.sforce.com\" xmlns:ns1=\"urn:sobject.partner.soap.sforce.com\">"
              "<username>ann</username><password>a&amp;b&lt;c</password></login></se:Body></se:Envelope>");
    std::string digest = run("printf %s 'pa ss\"' | md5sum | cut -c1-32 | tr -d '\\n'");
    EXPECT_EQ(to_std(crm_rest_login_arguments(S("ann \"x\""), S("pa ss\""))),
              "{\"user_auth\":{\"user_name\":\"ann \\\"x\\\"\",\"password\":\"" + digest + "\"}}");
}

TEST_F(Crm, CallEntriesCarryHoursAndMinutes)
{
    static const struct {
        const char* duration;
        bool update;
        const char* hours;
        const char* minutes;
    } rows[] = {
        { "0", false, "0", "0" },
        { "5400000", false, "1", "30" },   // an hour and a half
        { "3720000", true, "1", "2" },     // 62 minutes
        { "59999", true, "0", "0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.duration);
        crm_session s = rest_session();
        s.number = S("+12125550100");
        s.direction = S("Inbound");
        s.duration = S(r.duration);
        s.call_id = S("c9");
        s.user_id = S("u1");
        std::string want = std::string("{\"session\":\"sess\",\"module_name\":\"Calls\",\"name_value_list\":{")
            + "\"name\":{\"name\":\"name\",\"value\":\"+12125550100\"},"
            + "\"description\":{\"name\":\"description\",\"value\":\"\"},"
            + "\"direction\":{\"name\":\"direction\",\"value\":\"Inbound\"},"
            + "\"duration_hours\":{\"name\":\"duration_hours\",\"value\":\"" + r.hours + "\"},"
            + "\"duration_minutes\":{\"name\":\"duration_minutes\",\"value\":\"" + r.minutes + "\"},"
            + (r.update ? "\"id\":{\"name\":\"id\",\"value\":\"c9\"}," : "")
            + "\"assigned_user_id\":{\"name\":\"assigned_user_id\",\"value\":\"u1\"}}}";
        EXPECT_EQ(to_std(crm_set_entry_arguments(s, r.update)), want);
    }
}

TEST_F(Crm, LogCallUpdatesOnlyAFinalCallWithIdAndDuration)
{
    static const struct {
        uint8_t final;
        const char* call_id;
        const char* duration;
        const char* stored_id;
    } rows[] = {
        { 0, "c1", "60000", "" },
        { 1, "c1", "60000", "c1" },
        { 1, "c1", "0", "" },
        { 1, "", "60000", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.final) + r.call_id + r.duration);
        crm_session s = rest_session();
        s.final = r.final;
        s.call_id = S(r.call_id);
        s.duration = S(r.duration);
        crm_log_call(s);
        EXPECT_EQ(to_std(get_crm_object(S("3:17")).call_id), r.stored_id);
    }
    EXPECT_TRUE(was_logged("CRM send: http://127.0.0.1:9/service/v4_1/rest.php?method=set_entry&input_type=json"
                           "&response_type=json"));
}

TEST_F(Crm, ContactQueryHasTheNumberForms)
{
    auto conditions = [](const std::string& forms) {
        std::string out;
        for (const char* field : { "Phone", "MobilePhone", "HomePhone", "OtherPhone" }) {
            size_t start = 0;
            while (start <= forms.size()) {
                size_t bar = forms.find('|', start);
                if (bar == std::string::npos)
                    bar = forms.size();
                if (!out.empty())
                    out += "+OR+";
                out += std::string(field) + "='" + forms.substr(start, bar - start) + "'";
                start = bar + 1;
            }
        }
        return "SELECT+Name,+Phone,+Id,+AccountId+FROM+Contact+WHERE+" + out;
    };
    static const struct {
        const char* number;
        const char* forms; // "|" between them
    } rows[] = {
        // Eleven digits with the leading 1: twelve conditions.
        { "1 (212) 555-0100", "12125550100|(212)+555-0100|%2b12125550100" },
        { "+12125550100", "%2b12125550100|(212)+555-0100" },
        // Ten digits, also of another country: the display form is added.
        { "4930123456", "4930123456|(493)+012-3456" },
        { "0301234", "0301234" },
        { "", "" },
        // Quotes and backslashes are escaped before the URL coding.
        { "12'\\", "12%5c%27%5c%5c|(2%5c%27%5c%5c)+-|%2b12%5c%27%5c%5c" },
        { "o'brien", "o%5c%27brien" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(to_std(crm_contact_query(1, S(r.number))), conditions(r.forms));
    }
}

TEST_F(Crm, RestNumberWhitelist)
{
    static const struct {
        const char* number;
        bool searchable;
    } rows[] = {
        { "+1 (212) 555-0100", true }, { "*21#", true }, { "030/123.45", true },
        { "1' OR '1'='1", false },     { "12\"", false }, { "abc", false }, { "12;3", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(crm_number_is_searchable(S(r.number)), r.searchable);
    }
}

TEST_F(Crm, RestContactLinksOnlyAnExactWorkNumber)
{
    static const struct {
        const char* number;
        const char* reply;
        const char* contact;
    } rows[] = {
        { "2125550100",
          "{\"entry_list\":[{\"id\":\"k1\",\"name_value_list\":{\"phone_work\":{\"name\":\"phone_work\","
          "\"value\":\"2125550100\"}}}]}",
          "k1" },
        { "2125550100",
          "{\"entry_list\":[{\"id\":\"k1\",\"name_value_list\":{\"phone_work\":{\"name\":\"phone_work\","
          "\"value\":\"212 555 0100\"}}}]}",
          "" },
        { "2125550100", "{\"entry_list\":[]}", "" },
        { "2125550100", "not json", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        crm_session s = rest_session();
        s.number = S(r.number);
        s.contact_id = S("old");
        s.call_id = S("c1");
        crm_on_contact(s, S(r.reply));
        EXPECT_EQ(to_std(get_crm_object(S("3:17")).contact_id), r.contact);
    }
}

TEST_F(Crm, SalesforceLoginTakesHostAndSessionAndHidesIt)
{
    crm_session s = rest_session();
    s.type = S("sf");
    s.final = 1;
    s.session_id = str();
    crm_on_login(s, S("<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Body><loginResponse>"
                      "<result><metadataServerUrl>https://a/b</metadataServerUrl>"
                      "<serverUrl>https://eu1.example.com:8443//services/Soap/u/34.0/00D</serverUrl>"
                      "<sessionId>SECRET42</sessionId></result></loginResponse></soapenv:Body></soapenv:Envelope>"));
    EXPECT_EQ(to_std(s.instance_url), "https://eu1.example.com:8443");
    EXPECT_EQ(to_std(s.session_id), "SECRET42");
    EXPECT_TRUE(was_logged("CRM: login response: sessionId=***"));
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find("SECRET42"), std::string::npos) << line;

    // A refused login has no result: nothing logged, nothing kept.
    clear_log();
    crm_session t = rest_session();
    t.type = S("sf");
    crm_on_login(t, S("<soapenv:Envelope><soapenv:Body><soapenv:Fault/></soapenv:Body></soapenv:Envelope>"));
    EXPECT_TRUE(logged_lines().empty());
    EXPECT_EQ(to_std(t.instance_url), "");
}

TEST_F(Crm, ReplyOfAnInvalidRecordIsDropped)
{
    header_list none;
    crm_contact_reply(S("3:99"), S(""), S(""), 200, S("{}"), none);
    EXPECT_TRUE(was_logged("CRM response: code=200, body={}"));
    EXPECT_TRUE(was_logged("CRM: Could not find valid response object for corresponding request."));
    // The login's body stays out of the log.
    crm_login_reply(S("3:99"), S(""), S(""), 200, S("{\"id\":\"SECRET\"}"), none);
    EXPECT_TRUE(was_logged("CRM response: code=200, body="));
}

} // namespace
