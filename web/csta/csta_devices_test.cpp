/*
 * Checks the CSTA device and monitor requests in two ways: by calling the document builders
 * directly, and by sending requests over client connections that have logged in. The fixture gives
 * each test three extensions, one of them with a watch list, and helpers that add a registration
 * row or send a MonitorStart. Results are read from the reply XML, from the rows of the session
 * table and from the log. Expected documents are written out by hand, so that a change of a single
 * byte shows.
 */
#include "web/csta/csta_devices.h"

#include "csta_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

using namespace csta_test;

namespace {

class CstaDevices : public CstaTest {
protected:
    void SetUp() override
    {
        CstaTest::SetUp();
        // Only 102 gets a watch list. The other two keep what extension() gives them, which is
        // enough for 100 to monitor 101 in MonitorStartAndStop.
        a100 = extension("100", "secret");
        a101 = extension("101", "secret");
        a102 = extension("102", "secret");
        // Only 100 may watch 102.
        set(users, a102, users_dialog_subscribe, S("100"), false, false);
    }
    // An empty instance stands for a phone that sent none. The device id test finds these rows by
    // their tuser column, while GetLogicalDeviceInformation reaches them through account_contacts.
    int registration(int account, const char* instance)
    {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_fuser, str_from_int(account), false, false);
        set(registrations, row, registrations_tuser, str_from_int(account), false, false);
        set(registrations, row, registrations_domain, str_from_int(domain), false, false);
        set(registrations, row, registrations_contact, S("<sip:100@127.0.0.1:5070>"), false, false);
        set(registrations, row, registrations_instance, S(instance), false, false);
        return row;
    }
    // The device is put into the XML unescaped, so it has to be plain text. The extra part follows
    // the monitorObject element and carries options such as reportStatus.
    std::string monitor_start(client& k, const std::string& device, const std::string& extra = "")
    {
        return ask(k, request_xml("MonitorStart", "<monitorObject><deviceObject>" + device +
                                                      "</deviceObject></monitorObject>" + extra)).xml;
    }
    // Tables are keyed by these account numbers, while requests name the same accounts by their
    // text, such as "100".
    int a100 = 0, a101 = 0, a102 = 0;
};

// Repeats the CR LF rule of join_lines on its own, so that a changed separator there makes the
// comparisons fail. The separator depends on text already being present, so the first line must
// not be empty.
std::string lines(std::initializer_list<std::string> l)
{
    std::string out;
    for (const std::string& s : l)
        out += (out.empty() ? "" : "\r\n") + s;
    return out;
}

// The form with "UTF-8" in capitals. The snapshot and logical device documents carry it in small
// letters, so their tests spell out that declaration themselves.
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string ed4 = std::string(" xmlns=\"") + CSTA_NS_ED4 + "\"";
const std::string appl = std::string(" xmlns=\"") + CSTA_NS_APPL_SESSION + "\" xmlns:xsi=\"" + CSTA_NS_XSI + "\"";

} // namespace

// The elements are listed in full instead of being generated from name arrays, so a dropped, added
// or reordered name is noticed.
TEST_F(CstaDevices, FixedDocumentsByteForByte)
{
    std::string caps = lines({ decl, "<GetSwitchingFunctionCapsResponse" + ed4 + ">",
                               "<switchingSubDomainName>VorAdevod</switchingSubDomainName>",
                               "<manufacturerName>Quelmar</manufacturerName>", "<profiles>",
                               "<basicTelephonyProfile>true</basicTelephonyProfile>", "</profiles>",
                               "<deviceIDFormat/>", "<swDomainFeatures/>", "<swAppearanceAddressability/>",
                               "<swAppearanceTypes/>",
                               "<ignoreUnsupportedParameters>ignoreParameters</ignoreUnsupportedParameters>",
                               "<connectionView>fixed</connectionView>", "<maxLengthParameters>",
                               "<accountInfo>128</accountInfo>", "<authCode>128</authCode>", "<agentID>128</agentID>",
                               "<agentPassword>128</agentPassword>", "<callIDInConnectionID>128</callIDInConnectionID>",
                               "<correlatorData>128</correlatorData>", "<privateData>128</privateData>",
                               "<deviceIdentifiers>128</deviceIdentifiers>", "<userData>128</userData>",
                               "<buttonLabel>128</buttonLabel>", "<lampLabel>128</lampLabel>",
                               "<charactersToSend>128</charactersToSend>", "</maxLengthParameters>",
                               "</GetSwitchingFunctionCapsResponse>" });
    std::string features = lines({ decl, "<GetCSTAFeaturesResponse" + appl + ">", "<supportedServices>",
                                   "<capExchangeServList>", "<getSwitchingFunctionCaps/>",
                                   "<getSwitchingFunctionDevices/>", "</capExchangeServList>", "<systemStatServList>",
                                   "<requestSystemStatus/>", "<systemStatus/>", "</systemStatServList>",
                                   "<monitoringServList>", "<monitorStart/>", "<monitorStop/>", "</monitoringServList>",
                                   "<snapshotServList>", "<snapshotDevice/>", "</snapshotServList>",
                                   "<callControlServList>", "<answerCall/>", "<clearConnection/>", "<deflectCall/>",
                                   "<holdCall/>", "<makeCall/>", "<retrieveCall/>", "<singleStepTransfer/>",
                                   "</callControlServList>", "</supportedServices>", "<supportedEvents>",
                                   "<callControlEvtsList>", "<connectionCleared/>", "<delivered/>", "<diverted/>",
                                   "<established/>", "<failed/>", "<held/>", "<netwReached/>", "<retrieved/>",
                                   "<serviceInitiated/>", "<transferred/>", "</callControlEvtsList>",
                                   "</supportedEvents>", "</GetCSTAFeaturesResponse>" });
    std::string snapshot = lines({ "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "<SnapshotDeviceResponse" + ed4 + ">",
                                   "<crossRefIDorSnapshotData>", "<snapshotData />", "</crossRefIDorSnapshotData>",
                                   "</SnapshotDeviceResponse>" });
    // The builders are compared first without a connection; if these pass and the requests below
    // fail, the fault lies in the handlers or the link and not in the text.
    EXPECT_EQ(to_std(csta_get_switching_function_caps_response()), caps);
    EXPECT_EQ(to_std(csta_get_csta_features_response()), features);
    EXPECT_EQ(to_std(csta_snapshot_device_response()), snapshot);

    // Through the link, under a domain-level session, whatever the content.
    set(domains, domain, domains_csta_username, S("cti"), false, false);
    set(domains, domain, domains_csta_password, S("pw"), false, false);
    client k = open_client();
    ASSERT_FALSE(login(k, "cti", "pw").empty());
    EXPECT_EQ(ask(k, request_xml("GetSwitchingFunctionCaps", "<x>junk</x>")).xml, caps);
    EXPECT_EQ(ask(k, request_xml("GetCSTAFeatures")).xml, features);
    EXPECT_EQ(ask(k, request_xml("SnapshotDevice", "<snapshotObject>100</snapshotObject>")).xml, snapshot);
}

TEST_F(CstaDevices, DeviceIdsPerRegistrationInRowOrder)
{
    // This value has 47 characters, so 47 - 11 = 36 are kept, exactly the UUID.
    registration(a100, "<urn:uuid:0f3a51c4-1111-2222-3333-444455556666>");
    // The second row has no instance and must come out as the bare address, after the first, which
    // also shows that row order is kept.
    registration(a100, "");
    resultset rows = find_rows(registrations, registrations_tuser.name, str_from_int(a100));
    EXPECT_EQ(to_std(csta_device_id_xml(rows, a100)),
              "<deviceID>100@pbx.example;instance=0f3a51c4-1111-2222-3333-444455556666</deviceID>"
              "<deviceID>100@pbx.example</deviceID>");
    // The cases lie around the limit of 11 characters: "<urn:uuid:X>" has 12 and keeps one,
    // "<urn:uuid:>" has exactly 11 and "short" has 5, so both give an empty part. The last has 14
    // and keeps the three of "a&b", which then have to be escaped.
    static const struct {
        const char* instance;
        const char* want;
    } rows2[] = {
        { "<urn:uuid:X>", "<deviceID>101@pbx.example;instance=X</deviceID>" },
        { "<urn:uuid:>", "<deviceID>101@pbx.example;instance=</deviceID>" },
        { "short", "<deviceID>101@pbx.example;instance=</deviceID>" },
        { "<urn:uuid:a&b>", "<deviceID>101@pbx.example;instance=a&amp;b</deviceID>" },
    };
    for (const auto& r : rows2) {
        SCOPED_TRACE(r.instance);
        // Without this, the result would also hold the ids of the rounds before.
        drop_all_rows(registrations);
        registration(a101, r.instance);
        EXPECT_EQ(to_std(csta_device_id_xml(find_rows(registrations, registrations_tuser.name, str_from_int(a101)),
                                            a101)),
                  r.want);
    }
}

TEST_F(CstaDevices, LogicalDeviceInformation)
{
    client k = open_client();
    // The session belongs to 101 but asks about 100, which works because this request makes no
    // watch check.
    ASSERT_FALSE(login(k, "101", "secret").empty());
    std::string xml = ask(k, request_xml("GetLogicalDeviceInformation", "<device>100@any.domain</device>")).xml;
    EXPECT_EQ(element_text(xml, "hasPhysicalElement"), "false");
    EXPECT_EQ(element_text(xml, "appearanceAddressable"), "false");
    // With no registration the list is still present, empty and on one line.
    EXPECT_NE(xml.find("\r\n<otherPhysicalDeviceList></otherPhysicalDeviceList>\r\n"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning of the document.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<GetLogicalDeviceInformationResponse" + ed4 +
                            ">\r\n<deviceCategory>station</deviceCategory>\r\n",
                        0),
              0u);
    // This document writes its empty elements with a blank before the slash, unlike the features
    // document.
    EXPECT_NE(xml.find("\r\n<acceptCall />\r\n"), std::string::npos);

    // The row without an instance comes first, so appearanceAddressable turns true only if the
    // search goes on to the second row.
    registration(a100, "");
    registration(a100, "<urn:uuid:u-1>");
    xml = ask(k, request_xml("GetLogicalDeviceInformation", "<device>100</device>")).xml;
    EXPECT_EQ(element_text(xml, "hasPhysicalElement"), "true");
    EXPECT_EQ(element_text(xml, "appearanceAddressable"), "true");
    EXPECT_EQ(element_text(xml, "otherPhysicalDeviceList"),
              "<deviceID>100@pbx.example</deviceID><deviceID>100@pbx.example;instance=u-1</deviceID>");

    EXPECT_EQ(error_name(ask(k, request_xml("GetLogicalDeviceInformation", "<device>999</device>")).xml),
              "invalidDeviceID");
    // Leaving the device out altogether has to give the same error as an unknown one.
    EXPECT_EQ(error_name(ask(k, request_xml("GetLogicalDeviceInformation")).xml), "invalidDeviceID");
}

TEST_F(CstaDevices, MonitorStartAndStop)
{
    client k = open_client();
    std::string id = login(k, "100", "secret");
    ASSERT_FALSE(id.empty());
    std::string first = monitor_start(k, "101");
    // The id is taken from the reply because it is a row number; the checks below are relative to
    // it.
    int n = std::stoi(element_text(first, "monitorCrossRefID"));
    EXPECT_NE(first.find("<MonitorStartResponse" + appl + ">\r\n  <monitorCrossRefID>"), std::string::npos);
    EXPECT_NE(first.find("\r\n  <actualMonitorMediaClass>\r\n    <voice>true</voice>\r\n    <im>true</im>\r\n"
                         "  </actualMonitorMediaClass>\r\n</MonitorStartResponse>"),
              std::string::npos);
    // No reportStatus was sent, so the element has to be missing and not merely empty.
    EXPECT_EQ(first.find("activeCalls"), std::string::npos);
    EXPECT_TRUE(was_logged("Add monitor 101 ***"));
    // The same account again replaces the monitor under a new id.
    std::string second = monitor_start(k, "101@elsewhere");
    // The old row is deleted before the new one is created, and still its number is not handed out
    // again. An id that the client kept from the replaced monitor therefore cannot name the new
    // one.
    EXPECT_EQ(std::stoi(element_text(second, "monitorCrossRefID")), n + 1);
    EXPECT_EQ(count(csta_session_table, csta_session_u.name, str_from_int(a101)), 1);
    // Only the text before the "@" is stored, so both spellings of the device lead to the same
    // monitor.
    EXPECT_EQ(to_std(get(csta_session_table, n + 1, csta_session_d)), "101");
    EXPECT_EQ(error_name(ask(k, request_xml("MonitorStop", "<monitorCrossRefID>" + std::to_string(n) +
                                                               "</monitorCrossRefID>")).xml),
              "invalidMonitorCrossRefID");

    // Another connection cannot stop it.
    client other = open_client();
    // The second connection logs in as the monitored account itself, which shows that ownership
    // goes by session and not by account.
    ASSERT_FALSE(login(other, "101", "secret").empty());
    std::string stop = request_xml("MonitorStop", "<monitorCrossRefID>" + std::to_string(n + 1) + "</monitorCrossRefID>");
    EXPECT_EQ(error_name(ask(other, stop).xml), "invalidMonitorCrossRefID");
    EXPECT_TRUE(row_exists(csta_session_table, n + 1));
    // The text refused on the other connection succeeds here, so the refusal depended on the
    // session alone.
    std::string stopped = ask(k, stop).xml;
    EXPECT_EQ(stopped, decl + "\r\n<MonitorStopResponse" + appl + " />");
    EXPECT_FALSE(row_exists(csta_session_table, n + 1));
    // Text that is not a number has to end in the same error as an unknown id.
    EXPECT_EQ(error_name(ask(k, request_xml("MonitorStop", "<monitorCrossRefID>x</monitorCrossRefID>")).xml),
              "invalidMonitorCrossRefID");
}

TEST_F(CstaDevices, MonitorPermissionAndUnknownDevices)
{
    client k = open_client();
    ASSERT_FALSE(login(k, "101", "secret").empty());
    // Clears what the login logged, so that the lines found below come from the refused requests.
    clear_log();
    EXPECT_EQ(error_name(monitor_start(k, "102")), "privilegeViolation");
    EXPECT_TRUE(was_logged("MonitorStart request failed because 101@pbx.example does not have permission to monitor 102"));
    EXPECT_EQ(error_name(monitor_start(k, "777")), "invalidMonitorObject");
    EXPECT_TRUE(was_logged("Monitor Start Request failed for device obj=777"));
    // Both refusals happen before a row is created, so the table must still be empty.
    EXPECT_EQ(row_count(csta_session_table), 0);
    // Its own account is always allowed; 100 is on 102's list.
    EXPECT_EQ(error_name(monitor_start(k, "101")), "");
    client watcher = open_client();
    ASSERT_FALSE(login(watcher, "100", "secret").empty());
    EXPECT_EQ(error_name(monitor_start(watcher, "102")), "");
}

TEST_F(CstaDevices, ActiveCallsWhenReportStatusAsksForThem)
{
    // An account that is neither an extension nor an IVR node, for which the list of calls is
    // empty even when asked for.
    int hunt = account("700", "hunts");
    int leg = create_row(legs, false);
    set(legs, leg, legs_ext, str_from_int(a100), false, false);
    set(legs, leg, legs_cid, S("call-1@x"), false, false);
    // The angle brackets in this Call-ID check that ids are escaped inside the call elements.
    int leg2 = create_row(legs, false);
    set(legs, leg2, legs_ext, str_from_int(a100), false, false);
    set(legs, leg2, legs_cid, S("call<2>"), false, false);
    client k = open_client();
    ASSERT_FALSE(login(k, "100", "secret").empty());
    static const struct {
        const char* device;
        const char* report;
        const char* want; // "-": no line
    } rows[] = {
        { "100", "<reportStatus>TRUE</reportStatus>", "<call>call-1@x</call><call>call&lt;2&gt;</call>" },
        { "100", "<reportStatus>false</reportStatus>", "-" },
        { "100", "", "-" },
        { "700", "<reportStatus>true</reportStatus>", "" },
    };
    (void)hunt;
    // The rounds share one session. Each new MonitorStart for 100 replaces the one before, so
    // nothing has to be stopped in between.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.device) + r.report);
        std::string xml = monitor_start(k, r.device, r.report);
        ASSERT_EQ(error_name(xml), "");
        if (std::string(r.want) == "-") {
            EXPECT_EQ(xml.find("activeCalls"), std::string::npos);
        } else {
            // For account 700 the wanted text is empty, so this looks for
            // "<activeCalls></activeCalls>", which differs from "-", where the element must not
            // appear.
            EXPECT_NE(xml.find("  <activeCalls>" + std::string(r.want) + "</activeCalls>\r\n</MonitorStartResponse>"),
                      std::string::npos)
                << xml;
        }
    }
}
