// Event documents and their delivery to monitors over loopback connections
// of the link: call-id sets, deferral behind an answer, slowed-down output
// on the virtual clock, sessions that are gone, escaping.
#include "web/csta/csta_events.h"

#include "csta_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

using namespace csta_test;

namespace {

class CstaEvents : public CstaTest {
protected:
    void SetUp() override
    {
        CstaTest::SetUp();
        csta_delivered_calls.clear();
        csta_established_calls.clear();
        a100 = extension("100", "secret");
        a101 = extension("101", "secret");
    }
    void TearDown() override
    {
        csta_delivered_calls.clear();
        csta_established_calls.clear();
        CstaTest::TearDown();
    }
    // A client with a session of 100 and a monitor on device; the monitor's row.
    int watch(client& k, const std::string& device)
    {
        if (find_http_session_by_id(find_connection(k.id)->session_id) == nullptr) {
            EXPECT_FALSE(login(k, "100", "secret").empty());
        }
        std::string xml = ask(k, request_xml("MonitorStart", "<monitorObject><deviceObject>" + device +
                                                                 "</deviceObject></monitorObject>"))
                              .xml;
        return std::stoi("0" + element_text(xml, "monitorCrossRefID"));
    }
    std::vector<parsed_frame> received(client& k) { return frames(drain_client(k.fd)); }
    int a100 = 0, a101 = 0;
};

resultset set_of(std::initializer_list<int> rows)
{
    resultset s;
    for (int r : rows)
        resultset_insert(s, r);
    return s;
}

std::vector<std::string> roots(const std::vector<parsed_frame>& got)
{
    std::vector<std::string> out;
    for (const parsed_frame& f : got) {
        size_t open = f.xml.find("?>\r\n<");
        size_t end = f.xml.find(' ', open + 5);
        out.push_back(open == std::string::npos ? "?" : f.xml.substr(open + 5, end - open - 5));
    }
    return out;
}

} // namespace

TEST_F(CstaEvents, EstablishedRaisesMissingDeliveredOnceForEveryMonitor)
{
    client a = open_client(), b = open_client(), c = open_client();
    int m1 = watch(a, "101"), m2 = watch(b, "101"), m3 = watch(c, "101@elsewhere");
    resultset monitors = csta_monitor_rows(a101);
    ASSERT_EQ(resultset_size(monitors), 3u);
    csta_established_event(monitors, S("100"), S("101"), S("call-1"));
    csta_established_event(monitors, S("100"), S("101"), S("call-1"));
    csta_delivered_event(monitors, S("100"), S("101"), S("call-1"), S("ringing"));
    for (auto [k, m] : { std::pair{ &a, m1 }, std::pair{ &b, m2 }, std::pair{ &c, m3 } }) {
        SCOPED_TRACE(m);
        std::vector<parsed_frame> got = received(*k);
        ASSERT_EQ(roots(got), (std::vector<std::string>{ "DeliveredEvent", "EstablishedEvent" }));
        for (const parsed_frame& f : got) {
            EXPECT_EQ(f.invoke_id, "9999");
            EXPECT_EQ(element_text(f.xml, "monitorCrossRefID"), std::to_string(m));
            EXPECT_EQ(element_text(f.xml, "deviceID"), "101");
        }
        EXPECT_EQ(element_text(got[0].xml, "localConnectionInfo"), "ringing");
    }
    // A set without monitors still records the call: a later monitor
    // gets no EstablishedEvent for it.
    csta_established_event(resultset(), S("100"), S("101"), S("call-2"));
    csta_established_event(monitors, S("100"), S("101"), S("call-2"));
    EXPECT_TRUE(received(a).empty());
}

TEST_F(CstaEvents, ClearingForgetsTheCallSoItIsDeliveredAgain)
{
    client a = open_client();
    watch(a, "101");
    resultset monitors = csta_monitor_rows(a101);
    csta_delivered_event(monitors, S("100"), S("101"), S("c1"), S("ringing"));
    csta_delivered_event(monitors, S("100"), S("101"), S("c1"), S("ringing"));
    csta_connection_cleared_event(monitors, S("c1"));
    EXPECT_EQ(csta_delivered_calls.count(S("c1")), 0u);
    csta_delivered_event(monitors, S("100"), S("101"), S("c1"), S("ringing"));
    EXPECT_EQ(roots(received(a)),
              (std::vector<std::string>{ "DeliveredEvent", "ConnectionClearedEvent", "DeliveredEvent" }));
    // Call control removing the leg forgets it as well.
    csta_established_event(monitors, S("100"), S("101"), S("c1"));
    csta_forget_call_id(S("c1"));
    EXPECT_EQ(csta_delivered_calls.count(S("c1")) + csta_established_calls.count(S("c1")), 0u);
}

TEST_F(CstaEvents, AnEventOfARequestLeavesAfterItsAnswer)
{
    client a = open_client();
    int m = watch(a, "101");
    connection* c = find_connection(a.id);
    c->csta_busy = 1;
    csta_held_event(csta_monitor_rows(a101), S("c9"));
    EXPECT_TRUE(received(a).empty());
    ASSERT_EQ(c->csta_deferred.size(), 1u);
    // The link writes the answer, then what was held back.
    c->csta_busy = 0;
    std::vector<parsed_frame> got = frames(feed(a, frame("0042", request_xml("GetCSTAFeatures"))));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].invoke_id, "0042");
    EXPECT_EQ(got[1].invoke_id, "9999");
    EXPECT_EQ(element_text(got[1].xml, "monitorCrossRefID"), std::to_string(m));
}

TEST_F(CstaEvents, SlowedDownOutputIsHeldThenDelivered)
{
    client a = open_client();
    watch(a, "101");
    connection* c = find_connection(a.id);
    slowdown(*c, 5);
    clear_log();
    csta_retrieved_event(csta_monitor_rows(a101), S("c7"));
    EXPECT_TRUE(was_logged("Output suspended"));
    EXPECT_TRUE(received(a).empty());
    advance_s(6);
    EXPECT_EQ(roots(received(a)), (std::vector<std::string>{ "RetrievedEvent" }));
    clear_log();
    csta_retrieved_event(csta_monitor_rows(a101), S("c7"));
    EXPECT_FALSE(was_logged("Output suspended"));
    bool sent = false;
    for (const std::string& line : logged_lines())
        sent = sent || line.rfind("Send ", 0) == 0;
    EXPECT_TRUE(sent);
}

TEST_F(CstaEvents, GoneSessionsAreLoggedAndTheOthersServed)
{
    client a = open_client();
    int live = watch(a, "101");
    int gone = create_row(csta_session_table, false);
    set(csta_session_table, gone, csta_session_i, S("notasession"), false, false);
    int empty = create_row(csta_session_table, false);
    clear_log();
    csta_held_event(set_of({ empty, gone, live }), S("c3"));
    EXPECT_TRUE(was_logged("Could not find session id for monitor id " + std::to_string(empty)));
    EXPECT_TRUE(was_logged("No session for sending CSTA content to session id ***"));
    EXPECT_EQ(roots(received(a)), (std::vector<std::string>{ "HeldEvent" }));
    // A connection that went: its line, nothing else breaks.
    int id = a.id;
    delete_connection(id);
    clear_log();
    csta_held_event(set_of({ live }), S("c3"));
    EXPECT_EQ(count_logged("Could not find socket " + std::to_string(id)) +
                  count_logged("Could not find session id for monitor id " + std::to_string(live)),
              1);
}

TEST_F(CstaEvents, TextsEscapedButLocalConnectionInfo)
{
    client a = open_client();
    int m = watch(a, "101");
    set(csta_session_table, m, csta_session_d, S("a&b<c"), false, false);
    resultset monitors = csta_monitor_rows(a101);
    const str t = S("a&b<c");
    csta_originated_event(monitors, t, t, t);
    csta_delivered_event(monitors, t, t, t, S("a&b<c"));
    csta_established_event(monitors, t, t, S("other"));
    csta_held_event(monitors, t);
    csta_retrieved_event(monitors, t);
    csta_do_not_disturb_event(monitors, t);
    csta_forwarding_event(monitors, t, t, t, 3);
    csta_diverted_event(monitors, t, t, t);
    csta_service_initiated_event(monitors, t, t);
    csta_out_of_service_event(monitors);
    csta_back_in_service_event(monitors);
    csta_connection_cleared_event(monitors, t);
    std::vector<parsed_frame> got = received(a);
    ASSERT_EQ(got.size(), 13u); // EstablishedEvent of "other" brings its DeliveredEvent
    for (const parsed_frame& f : got) {
        SCOPED_TRACE(f.xml);
        std::string x = f.xml;
        size_t lci = x.find("<localConnectionInfo>a&b<c</localConnectionInfo>");
        if (lci != std::string::npos)
            x.erase(lci, std::string("<localConnectionInfo>a&b<c</localConnectionInfo>").size());
        EXPECT_EQ(x.find("a&b<c"), std::string::npos);
        EXPECT_NE(x.find("a&amp;b&lt;c"), std::string::npos);
    }
    EXPECT_NE(got[1].xml.find("<localConnectionInfo>a&b<c</localConnectionInfo>"), std::string::npos);
}

TEST_F(CstaEvents, TemplatesByteForByte)
{
    client a = open_client();
    int m = watch(a, "101");
    resultset monitors = csta_monitor_rows(a101);
    std::string id = std::to_string(m);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    const std::string ed4 = std::string(" xmlns=\"") + CSTA_NS_ED4 + "\">";
    csta_originated_event(monitors, S("100"), S("200"), S("c1"));
    csta_held_event(monitors, S("c1"));
    csta_forwarding_event(monitors, S("forwardNoAns"), S("true"), S("300"), 0);
    csta_forwarding_event(monitors, S("forwardBusy"), S("true"), S("300"), 4);
    std::vector<parsed_frame> got = received(a);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].xml, decl + "<OriginatedEvent" + ed4 + "\r\n  <monitorCrossRefID>" + id +
                              "</monitorCrossRefID>\r\n  <originatedConnection><callID>c1</callID><deviceID>101"
                              "</deviceID></originatedConnection>\r\n  <callingDevice><deviceIdentifier>100"
                              "</deviceIdentifier></callingDevice>\r\n  <calledDevice><deviceIdentifier>200"
                              "</deviceIdentifier></calledDevice>\r\n  <localConnectionInfo>connected"
                              "</localConnectionInfo>\r\n  <cause>normal</cause>\r\n</OriginatedEvent>");
    EXPECT_EQ(got[1].xml, decl + "<HeldEvent" + ed4 + "\r\n<monitorCrossRefID>" + id +
                              "</monitorCrossRefID>\r\n<heldConnection><callID>c1</callID><deviceID>101</deviceID>"
                              "</heldConnection>\r\n<holdingDevice><deviceIdentifier>101</deviceIdentifier>"
                              "</holdingDevice>\r\n<cause>normal</cause>\r\n</HeldEvent>");
    EXPECT_NE(got[2].xml.find("<forwardTo>300</forwardTo>\r\n  <ringCount>0</ringCount>\r\n</ForwardingEvent>"),
              std::string::npos);
    EXPECT_EQ(got[3].xml.find("ringCount"), std::string::npos);
    EXPECT_EQ(to_std(csta_stop_event_xml(7, S("c1"), S("101"), S("m1"))),
              decl + "<StopEvent xmlns=\"" + CSTA_NS_ED3 + "\">\r\n  <monitorCrossRefID>7</monitorCrossRefID>\r\n"
                     "  <connection><callID>c1</callID><deviceID>101</deviceID></connection>\r\n  <message>m1"
                     "</message>\r\n  <cause>End of Message Detected</cause>\r\n</StopEvent>");
}
