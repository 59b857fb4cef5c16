// Message waiting, do-not-disturb and forwarding over the CSTA link: the
// documents with their goldens, what the setters store and log, the rights
// of account sessions, and the events the monitors get for changes made
// here, through set_account_setting and by registrations.
#include "web/csta/csta_features.h"

#include "calls/presence/registrar.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "csta_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"

using namespace csta_test;

namespace {

// The hooks below are lambdas without captures, so they can reach the running fixture's counter
// only through a global pointer.
int* mwi_published = nullptr;

// Each test gets one domain with the extensions 101, 102 and 103 and a connection logged in for
// the whole domain. Requests go through that connection, and results are read back from the
// answer, the settings, the change log or the captured log.
class CstaFeatures : public CstaTest {
protected:
    void SetUp() override
    {
        CstaTest::SetUp();
        // Lets was_logged see the lines that the tests look for, among them the detailed ones of
        // levels 5 and 8.
        log_capture_all();
        set(domains, domain, domains_csta_username, S("cti"), false, false);
        set(domains, domain, domains_csta_password, S("ctipass"), false, false);
        // The accounts have to exist before the dialog_subscribe lists below are written, because
        // these are stored under the returned ids.
        a101 = extension("101", "secret");
        a102 = extension("102", "secret");
        a103 = extension("103", "secret");
        // 101 may watch 103, not 102.
        set(users, a103, users_dialog_subscribe, S("101"), false, false);
        set(users, a102, users_dialog_subscribe, S("103"), false, false);
        // Connects the store to the notifier. Without it set_account_setting would still store,
        // but the monitors would hear nothing.
        config_hooks.csta_notify_setting_change = csta_notify_setting_change;
        // Set before the hook that writes through it is installed.
        mwi_published = &published;
        // Adds the account id rather than 1, so the sum shows both which account was published and
        // how often: a101 means once for 101, twice that means a repeat. A call for another row is
        // not counted.
        registrar_hooks.notify_new_voicemail = [](int account, int row) {
            if (row == 0)
                *mwi_published += account;
        };
        dom = open_client();
        EXPECT_FALSE(login(dom, "cti", "ctipass").empty());
    }
    void TearDown() override
    {
        // The hooks are global and outlive the fixture, so they are removed before the pointer
        // they write through is cleared.
        config_hooks.csta_notify_setting_change = nullptr;
        registrar_hooks.notify_new_voicemail = nullptr;
        // One test installs this hook itself; resetting it here also covers the case where that
        // test stops early.
        config_hooks.notify_new_voicemail = nullptr;
        mwi_published = nullptr;
        CstaTest::TearDown();
    }
    // The extra elements in more are inserted as raw XML after the device, so the caller supplies
    // complete, escaped elements.
    std::string device_request(const char* name, const std::string& device, const std::string& more = "")
    {
        return request_xml(name, "<device>" + device + "</device>" + more);
    }
    std::string forwarding(const std::string& device)
    {
        return ask(dom, device_request("GetForwarding", device)).xml;
    }
    // The device is fixed at 101. With empty rings the ringCount element is left out entirely
    // instead of being sent empty.
    std::string set_forwarding(client& k, const std::string& type, const std::string& on, const std::string& dn,
                               const std::string& rings = "")
    {
        return ask(k, device_request("SetForwarding", "101",
                                     "<forwardingType>" + type + "</forwardingType><activateForward>" + on +
                                         "</activateForward><forwardDN>" + dn + "</forwardDN>" +
                                         (rings.empty() ? "" : "<ringCount>" + rings + "</ringCount>")))
            .xml;
    }
    std::string setting(int a, const char* name) { return to_std(get_account_setting(a, S(name))); }
    // Collects the texts of one account in table order, which lets a test compare the sequence of
    // changes as well as their wording.
    std::vector<std::string> change_log(int a)
    {
        std::vector<std::string> out;
        for (int row = paged_first(extlog); row > 0; row = paged_next(extlog, row))
            if (to_int(paged_get(extlog, row, extlog_u.name)) == a)
                out.push_back(to_std(paged_get(extlog, row, extlog_m.name)));
        return out;
    }
    // The counter is shared by all steps of a test, so a test sets it to 0 before each step it
    // measures.
    int a101 = 0, a102 = 0, a103 = 0, published = 0;
    client dom;
};

// Used as decl + "<Root" + ed3: the second constant begins with the space before xmlns and ends
// with the line break after the start tag.
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
const std::string ed3 = std::string(" xmlns=\"") + CSTA_NS_ED3 + "\">\r\n";

} // namespace

TEST_F(CstaFeatures, MessageWaitingReadsTheFirstCount)
{
    // The count before the slash decides: "0/5" is off although 5 follows, and "3" without a slash
    // is on.
    const struct {
        const char* indicator;
        const char* on;
    } rows[] = { { "2/5", "true" }, { "0/5", "false" }, { "0", "false" }, { "", "false" }, { "3", "true" } };
    for (const auto& r : rows) {
        set_account_setting(a101, S("vm_indicator"), S(r.indicator));
        // The device is sent with a host part to show that the lookup uses only the text before
        // "@".
        EXPECT_EQ(ask(dom, device_request("GetMessageWaitingIndicator", "101@pbx.example")).xml,
                  decl + "<GetMessageWaitingIndicatorResponse" + ed3 + "<messageWaitingOn>" + r.on +
                      "</messageWaitingOn>\r\n</GetMessageWaitingIndicatorResponse>")
            << r.indicator;
    }
}

TEST_F(CstaFeatures, SetMessageWaitingEmptiesOnlyForFalseAndAlwaysRepublishes)
{
    set_account_setting(a101, S("vm_indicator"), S("2/5"));
    // Reset after the setting is prepared, so that only the request below is counted.
    published = 0;
    parsed_frame f = ask(dom, device_request("SetMessageWaitingIndicator", "101", "<messageWaitingOn>true"
                                                                                  "</messageWaitingOn>"));
    EXPECT_EQ(f.xml, to_std(csta_response_xml(S("SetMessageWaitingIndicatorResponse"))));
    // A value of true cannot create messages: the stored counts stay, and the present state is
    // just published again.
    EXPECT_EQ(setting(a101, "vm_indicator"), "2/5");
    EXPECT_EQ(published, a101);
    published = 0;
    ask(dom, device_request("SetMessageWaitingIndicator", "101", "<messageWaitingOn>FALSE</messageWaitingOn>"));
    EXPECT_EQ(setting(a101, "vm_indicator"), "2/5"); // only exactly "false"
    EXPECT_EQ(published, a101);
    // Emptying it publishes once, through the store's hook when there is one.
    config_hooks.notify_new_voicemail = [](int account, int) { *mwi_published += 1000 * account; };
    // From here on the store's hook adds 1000 times the account id, the registrar's hook the id
    // itself. The sum tells the paths apart: 1000 * a101 is the store alone, 1001 * a101 would be
    // both.
    published = 0;
    ask(dom, device_request("SetMessageWaitingIndicator", "101", "<messageWaitingOn>false</messageWaitingOn>"));
    EXPECT_EQ(setting(a101, "vm_indicator"), "");
    EXPECT_EQ(published, 1000 * a101);
    // Repeats the same request on the now empty indicator. The store has nothing to report, so the
    // handler has to publish itself.
    published = 0;
    ask(dom, device_request("SetMessageWaitingIndicator", "101", "<messageWaitingOn>false</messageWaitingOn>"));
    EXPECT_EQ(published, a101); // already empty: nothing stored, published here
    // Drops the earlier lines, so the one checked below must come from the request for 999.
    clear_log();
    f = ask(dom, device_request("SetMessageWaitingIndicator", "999", "<messageWaitingOn>false</messageWaitingOn>"));
    EXPECT_EQ(error_name(f.xml), "invalidDeviceID");
    EXPECT_TRUE(was_logged("csta_set_mwi: invalid device id 999"));
}

TEST_F(CstaFeatures, DoNotDisturbIsStoredAsGivenAndReadExactly)
{
    // "TRUE" is the telling row: it is stored as given but read as false, because the getter
    // compares with exactly "true".
    const struct {
        const char* given;
        const char* read;
    } rows[] = { { "true", "true" }, { "TRUE", "false" }, { "false", "false" }, { "", "false" } };
    for (const auto& r : rows) {
        parsed_frame f = ask(dom, device_request("SetDoNotDisturb", "101",
                                                 std::string("<doNotDisturbOn>") + r.given + "</doNotDisturbOn>"));
        EXPECT_EQ(f.xml, to_std(csta_response_xml(S("SetDoNotDisturbResponse"))));
        EXPECT_EQ(setting(a101, "dnd"), r.given);
        EXPECT_EQ(ask(dom, device_request("GetDoNotDisturb", "101")).xml,
                  decl + "<GetDoNotDisturbResponse" + ed3 + "<doNotDisturbOn>" + r.read +
                      "</doNotDisturbOn>\r\n</GetDoNotDisturbResponse>");
    }
    // The first entry belongs to the first row, which turned the setting on.
    EXPECT_EQ(change_log(a101).front(), "DND set to true");
    clear_log();
    // An unknown device is refused for the setter as well as for the getter; the log line is
    // checked for the setter, which passes its name along.
    EXPECT_EQ(error_name(ask(dom, device_request("SetDoNotDisturb", "nobody")).xml), "invalidDeviceID");
    EXPECT_TRUE(was_logged("csta_set_dnd: invalid device id nobody"));
    EXPECT_EQ(error_name(ask(dom, device_request("GetDoNotDisturb", "nobody")).xml), "invalidDeviceID");
}

TEST_F(CstaFeatures, ForwardingListGoldens)
{
    // The documents are compared byte for byte, including line breaks, so a change of layout fails
    // here as much as a change of content.
    const std::string list = decl + "<GetForwardingResponse" + ed3;
    const std::string end = "\r\n</GetForwardingResponse>";
    // The rows cover no forwarding at all; busy and no-answer together, where 20 seconds give 20 /
    // 6 + 1 = 4 rings; cfr before cfa with busy and no-answer hidden; cfa alone hiding busy; and a
    // destination that needs escaping, whose empty timeout gives 1 ring.
    const struct {
        const char *cfa, *cfr, *cfb, *cfn, *timeout;
        std::string items;
    } rows[] = {
        { "", "", "", "", "",
          "<forwardingList><forwardListItem>\r\n<forwardStatus>false</forwardStatus>\r\n"
          "</forwardListItem></forwardingList>" },
        { "", "", "200", "300", "20",
          "<forwardingList><forwardListItem><forwardingType>forwardBusy</forwardingType><forwardStatus>true"
          "</forwardStatus><forwardDN>200</forwardDN></forwardListItem><forwardListItem><forwardingType>"
          "forwardNoAns</forwardingType><forwardStatus>true</forwardStatus><forwardDN>300</forwardDN><ringCount>4"
          "</ringCount></forwardListItem></forwardingList>" },
        { "100", "150", "200", "300", "20",
          "<forwardingList><forwardListItem><forwardingType>forwardImmediate</forwardingType><forwardStatus>true"
          "</forwardStatus><forwardDN>150</forwardDN></forwardListItem></forwardingList>" },
        { "100", "", "200", "", "",
          "<forwardingList><forwardListItem><forwardingType>forwardImmediate</forwardingType><forwardStatus>true"
          "</forwardStatus><forwardDN>100</forwardDN></forwardListItem></forwardingList>" },
        { "", "", "", "a&b", "",
          "<forwardingList><forwardListItem><forwardingType>forwardNoAns</forwardingType><forwardStatus>true"
          "</forwardStatus><forwardDN>a&amp;b</forwardDN><ringCount>1</ringCount></forwardListItem>"
          "</forwardingList>" },
    };
    for (const auto& r : rows) {
        // All five settings are written for each row, empty ones too, so that no value of the row
        // before shows up in the list.
        set_account_setting(a101, S("cfa"), S(r.cfa));
        set_account_setting(a101, S("cfr"), S(r.cfr));
        set_account_setting(a101, S("cfb"), S(r.cfb));
        set_account_setting(a101, S("cfn"), S(r.cfn));
        set_account_setting(a101, S("cfn_timeout"), S(r.timeout));
        EXPECT_EQ(forwarding("101"), list + r.items + end) << r.items;
    }
    EXPECT_EQ(error_name(forwarding("999")), "invalidDeviceID");
}

TEST_F(CstaFeatures, RingCountsRoundTrip)
{
    // The rows sit on the edges of the 6-second steps: 5 is still 1 ring, 6 is already 2, 11
    // remains 2. Empty text and "x" count as 0 seconds. 18 gives 4, one more than the 3 rings that
    // store it.
    const struct {
        const char* seconds;
        int rings;
    } rows[] = { { "", 1 }, { "x", 1 }, { "0", 1 }, { "5", 1 }, { "6", 2 }, { "11", 2 }, { "18", 4 }, { "20", 4 } };
    for (const auto& r : rows)
        EXPECT_EQ(csta_ring_count(S(r.seconds)), r.rings) << r.seconds;
}

TEST_F(CstaFeatures, SetForwardingStoresLogsAndRefusesUnknownTypes)
{
    // 3 rings are stored as 3 * 6 = 18 seconds, and reading reports 18 / 6 + 1 = 4. The request
    // and the later answer therefore differ by one.
    EXPECT_EQ(set_forwarding(dom, "forwardNoAns", "true", "300", "3"),
              to_std(csta_response_xml(S("SetForwardingResponse"))));
    EXPECT_EQ(setting(a101, "cfn"), "300");
    EXPECT_EQ(setting(a101, "cfn_timeout"), "18");
    EXPECT_NE(forwarding("101").find("<ringCount>4</ringCount>"), std::string::npos);
    set_forwarding(dom, "forwardNoAns", "false", "");
    EXPECT_EQ(setting(a101, "cfn"), "");
    EXPECT_EQ(setting(a101, "cfn_timeout"), "18"); // kept for the next activation
    // The host part of a destination is kept, unlike that of the device element.
    set_forwarding(dom, "forwardBusy", "true", "200@pbx.example");
    EXPECT_EQ(setting(a101, "cfb"), "200@pbx.example");
    // "no" is neither "true" nor "false" and still clears the setting; the 200 sent along is
    // ignored.
    set_forwarding(dom, "forwardBusy", "no", "200");
    EXPECT_EQ(setting(a101, "cfb"), "");
    set_forwarding(dom, "forwardImmediate", "true", "400");
    EXPECT_EQ(setting(a101, "cfa"), "400");
    set_forwarding(dom, "forwardImmediate", "false", "400");
    EXPECT_EQ(setting(a101, "cfa"), "");
    std::vector<std::string> expected = {
        "Call forward on timeout set to 300 after 18 seconds", "Call forward on timeout cleared",
        "Call forward on busy set to 200@pbx.example", "Call forward on busy cleared", "Call forward set to 400",
        "Call forward cleared",
    };
    // Comparing the whole list proves the order and also that no step logged twice.
    EXPECT_EQ(change_log(a101), expected);
    // Type names are case-sensitive, so a wrong first letter is refused just like an empty type.
    for (const char* type : { "forwardimmediate", "ForwardBusy", "" }) {
        std::string xml = set_forwarding(dom, type, "true", "500", "2");
        EXPECT_EQ(error_name(xml), "invalidForwardingType") << type;
    }
    // A refused request must leave no trace: neither a stored destination nor a further change log
    // entry.
    EXPECT_EQ(setting(a101, "cfa"), "");
    EXPECT_EQ(change_log(a101).size(), expected.size());
}

TEST_F(CstaFeatures, AccountSessionsReachOnlyWhatTheyMayWatch)
{
    client k101 = open_client();
    ASSERT_FALSE(login(k101, "101", "secret").empty());
    // 101 reaches itself, and 103 because 103's dialog_subscribe names 101. The list of 102 names
    // only 103, so 102 is refused.
    const struct {
        const char* device;
        bool allowed;
    } rows[] = { { "101", true }, { "103", true }, { "102", false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.device);
        // The same extra element goes to all five requests, since only SetDoNotDisturb needs it.
        // An empty error_name stands for an answer without an error.
        for (const char* name : { "GetMessageWaitingIndicator", "SetMessageWaitingIndicator", "GetDoNotDisturb",
                                  "SetDoNotDisturb", "GetForwarding" })
            EXPECT_EQ(error_name(ask(k101, device_request(name, r.device, "<doNotDisturbOn>true</doNotDisturbOn>"))
                                     .xml),
                      r.allowed ? "" : "privilegeViolation")
                << name;
        // Sent apart from the loop because it needs a valid type; without one the allowed devices
        // would fail with invalidForwardingType.
        std::string xml = ask(k101, device_request("SetForwarding", r.device,
                                                   "<forwardingType>forwardImmediate</forwardingType>"
                                                   "<activateForward>true</activateForward><forwardDN>0900"
                                                   "</forwardDN>"))
                              .xml;
        EXPECT_EQ(error_name(xml), r.allowed ? "" : "privilegeViolation");
    }
    // The error answer alone would not show that nothing was written, so the settings of 102 are
    // read as well. For 103 the allowed write must have arrived.
    EXPECT_EQ(setting(a102, "cfa"), "");
    EXPECT_EQ(setting(a102, "dnd"), "");
    EXPECT_EQ(setting(a103, "cfa"), "0900");
    EXPECT_TRUE(was_logged("CSTA: 101 may not act on 102"));
}

TEST_F(CstaFeatures, MonitorsHearChangesAfterTheAnswerOfTheirOwnRequest)
{
    // A second connection of the domain login, which both holds the monitor and sends the change,
    // so that the order of answer and event can be seen on one stream.
    client watcher = open_client();
    ASSERT_FALSE(login(watcher, "cti", "ctipass").empty());
    std::string started = ask(watcher, request_xml("MonitorStart", "<monitorObject><deviceObject>101</deviceObject>"
                                                                   "</monitorObject>")).xml;
    // Kept to check that the later events name this monitor.
    std::string monitor = element_text(started, "monitorCrossRefID");
    ASSERT_FALSE(monitor.empty());
    // The setter's own connection holds the monitor: answer first, event second.
    std::vector<parsed_frame> got =
        frames(feed(watcher, frame("0007", device_request("SetForwarding", "101",
                                                          "<forwardingType>forwardImmediate</forwardingType>"
                                                          "<activateForward>true</activateForward>"
                                                          "<forwardDN>200</forwardDN>"))));
    // Exactly two frames: the answer, which repeats the request's invoke id "0007", and one event,
    // which carries "9999" instead.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].invoke_id, "0007");
    EXPECT_NE(got[0].xml.find("SetForwardingResponse"), std::string::npos);
    EXPECT_EQ(got[1].invoke_id, "9999");
    EXPECT_NE(got[1].xml.find("<ForwardingEvent"), std::string::npos);
    EXPECT_EQ(element_text(got[1].xml, "forwardStatus"), "true");
    EXPECT_EQ(element_text(got[1].xml, "forwardTo"), "200");

    // Another path (a REST or web change): set_account_setting alone.
    struct row {
        const char* name;
        const char* value;
        const char* root;
        const char* field;
        const char* expected;
    } rows[] = {
        { "cfa", "", "ForwardingEvent", "forwardStatus", "false" },
        { "dnd", "true", "DoNotDisturbEvent", "doNotDisturbOn", "true" },
        { "dnd_reason", "meeting", "DoNotDisturbEvent", "doNotDisturbOn", "true" },
        { "cfb", "201", "ForwardingEvent", "forwardingType", "forwardBusy" },
        { "cfn", "202", "ForwardingEvent", "ringCount", "1" },
        { "cfn_timeout", "12", "ForwardingEvent", "ringCount", "3" },
    };
    // The order of the rows matters. cfa still holds the 200 set above, so clearing it is a real
    // change. dnd comes before dnd_reason, whose event is expected to show true. cfn comes before
    // cfn_timeout, since a timeout without a destination sends no event: it starts at 1 ring
    // without a timeout, then 12 seconds give 12 / 6 + 1 = 3.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        set_account_setting(a101, S(r.name), S(r.value));
        // Reading everything after each change keeps an extra event from being counted for the
        // next row.
        std::vector<parsed_frame> events = frames(drain_client(watcher.fd));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].xml.find(std::string("<") + r.root), std::string::npos);
        EXPECT_EQ(element_text(events[0].xml, "monitorCrossRefID"), monitor);
        EXPECT_EQ(element_text(events[0].xml, r.field), r.expected);
    }
    set_account_setting(a101, S("cfa"), S(""));
    EXPECT_TRUE(frames(drain_client(watcher.fd)).empty()); // unchanged: no event
    clear_log();
    // Sets a value first so that the clearing after it is a change again and reaches the notifier,
    // which logs the empty value as "empty".
    set_account_setting(a101, S("cfa"), S("300"));
    set_account_setting(a101, S("cfa"), S(""));
    EXPECT_TRUE(was_logged("notifying the cfa=empty for 101"));
    // Discards the events of these two changes, so that the count below covers only the direct
    // calls that follow.
    frames(drain_client(watcher.fd));

    // Registrations coming and going.
    csta_notify_setting_change(domain, a101, S("REGISTER"), S("true"));
    csta_notify_setting_change(domain, a101, S("REGISTER"), S("false"));
    // A name without an event of its own is logged but sends nothing, which is why three calls
    // leave two frames.
    csta_notify_setting_change(domain, a101, S("display_name"), S("x"));
    std::vector<parsed_frame> service = frames(drain_client(watcher.fd));
    ASSERT_EQ(service.size(), 2u);
    EXPECT_NE(service[0].xml.find("<BackInServiceEvent"), std::string::npos);
    EXPECT_NE(service[1].xml.find("<OutOfServiceEvent"), std::string::npos);
    EXPECT_TRUE(was_logged("notifying the display_name=x for 101"));
    // An account without monitors: no line at all.
    clear_log();
    // Called directly, so the missing line shows that the notifier returns before logging when the
    // account has no monitor.
    csta_notify_setting_change(domain, a102, S("dnd"), S("true"));
    EXPECT_FALSE(was_logged("notifying the dnd=true for 102"));
}
