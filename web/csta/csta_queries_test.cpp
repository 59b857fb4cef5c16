// The device list, agent state and presence queries over the CSTA link:
// order and membership of the list, its segments in a large domain, the
// agent-group side through its hooks, and the presence flags.
#include "web/csta/csta_queries.h"

#include <map>

#include "calls/presence/presence_hooks.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "csta_test_util.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

using namespace csta_test;

namespace {

// The hook lambdas in SetUp capture nothing, so they reach the running test's data through these
// two pointers. They are valid from SetUp to TearDown only; a hook called outside that span would
// follow a null pointer.
std::map<std::string, std::string>* agent_states = nullptr;
std::vector<std::string>* agent_calls = nullptr;

// Fixture with one client already logged in to the domain, and agent-group hooks that answer from
// the states map instead of a real service. A test changes what the hooks say by writing to
// states, keyed by the group's name and not by its account id.
class CstaQueries : public CstaTest {
protected:
    void SetUp() override
    {
        CstaTest::SetUp();
        set(domains, domain, domains_csta_username, S("cti"), false, false);
        set(domains, domain, domains_csta_password, S("ctipass"), false, false);
        // Set before the hooks are installed below, since the hooks read through the pointers on
        // their first call.
        agent_states = &states;
        agent_calls = &calls;
        // A group with no entry in states answers "agentNull". With states["700"] = "agentReady",
        // group 700 gives "agentReady" and group 710 gives "agentNull", which is the pair that
        // AgentStateOverAllGroupsOrOne expects.
        web_service_hooks.acd_agent_csta_state = [](int, int group, const str& agent) {
            agent_calls->push_back(to_std(account_name(group)) + " " + to_std(agent));
            auto it = agent_states->find(to_std(account_name(group)));
            return it == agent_states->end() ? S("agentNull") : from_std(it->second);
        };
        // True for group 0 and for the group named 700 alone, so a query that names 710 shows
        // loggedOnState "false" while one for 700 shows "true".
        web_service_hooks.acd_agent_logged_in = [](int, int group) { return group == 0 || equals_cstr(account_name(group), "700"); };
        // The login runs on the domain's own CSTA credentials, so both columns have to be written
        // before it. This SetUp makes no account called "cti" that could be matched first.
        dom = open_client();
        EXPECT_FALSE(login(dom, "cti", "ctipass").empty());
    }
    void TearDown() override
    {
        // web_service_hooks outlives the fixture, so the hooks go before the pointers they use.
        // extension_in_call is set by PresenceFlags alone but cleared here, so it is reset even
        // when that test stops early.
        web_service_hooks.acd_agent_csta_state = nullptr;
        web_service_hooks.acd_agent_logged_in = nullptr;
        web_service_hooks.extension_in_call = nullptr;
        agent_states = nullptr;
        agent_calls = nullptr;
        CstaTest::TearDown();
    }
    int registration(int a)
    {
        // The row names the account by its decimal id on both the from and the to side. It is what
        // moves an extension from offline to available in PresenceFlags.
        int row = create_row(registrations, false);
        set(registrations, row, registrations_fuser, str_from_int(a), false, false);
        set(registrations, row, registrations_tuser, str_from_int(a), false, false);
        set(registrations, row, registrations_domain, str_from_int(domain), false, false);
        set(registrations, row, registrations_contact, S("<sip:x@127.0.0.1:5070>"), false, false);
        return row;
    }
    // An extension made in the tables alone: the daemon's account creation
    // checks every name of the domain, too slow for a domain of thousands.
    int quick_extension(const std::string& name)
    {
        // The two rows refer to each other: the alias holds the user's id, and the user holds the
        // alias's id. Both must exist before either link can be written, and the name lives in the
        // alias row only.
        int a = create_row(users, false);
        int alias = create_row(user_alias, false);
        set(user_alias, alias, user_alias_user, str_from_int(a), false, false);
        set(user_alias, alias, user_alias_domain, str_from_int(domain), false, false);
        set(user_alias, alias, user_alias_name, from_std(name), false, false);
        set(users, a, users_alias, str_from_int(alias), false, false);
        set(users, a, users_type, S("extensions"), false, false);
        set(users, a, users_domain, str_from_int(domain), false, false);
        return a;
    }
    std::map<std::string, std::string> states;
    std::vector<std::string> calls;
    client dom;
};

// The deviceIDs of a list document, in order.
std::vector<std::string> device_ids(const std::string& xml)
{
    std::vector<std::string> out;
    // The 10 is the length of "<deviceID>". The text between the tags is returned still escaped,
    // so an ampersand in a name comes back as "&amp;".
    for (size_t at = xml.find("<deviceID>"); at != std::string::npos; at = xml.find("<deviceID>", at + 1)) {
        size_t end = xml.find("</deviceID>", at);
        out.push_back(xml.substr(at + 10, end - at - 10));
    }
    return out;
}

// This declaration spells UTF-8 in capitals. The short acknowledgement of the device list uses
// small letters, which is why the first test writes that one out instead of using this constant.
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

} // namespace

// One request must bring two frames, the acknowledgement under the client's invoke id and the list
// under "9999". The disabled extension and the accounts of other types are there to be left out of
// the list.
TEST_F(CstaQueries, DeviceListFollowsItsAnswerWithTheSameReference)
{
    for (const char* name : { "alice", "20", "100" })
        account(name);
    // Account creation lower-cases names; one written with a capital
    // shows the byte order.
    quick_extension("Bob");
    int off = account("30");
    set(users, off, users_disabled, S("true"), false, false);
    account("500", "ivrnodes");
    account("600", "acds");
    std::vector<parsed_frame> got = frames(feed(dom, frame("0042", request_xml("GetSwitchingFunctionDevices"))));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].invoke_id, "0042");
    std::string ref = element_text(got[0].xml, "serviceCrossRefID");
    EXPECT_EQ(ref.size(), 20u);
    EXPECT_EQ(ref.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(got[0].xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<GetSwitchingFunctionDevicesResponse xmlns=\"" +
                              std::string(CSTA_NS_ED4) + "\">\r\n<serviceCrossRefID>" + ref +
                              "</serviceCrossRefID>\r\n</GetSwitchingFunctionDevicesResponse>");
    EXPECT_EQ(got[1].invoke_id, "9999");
    EXPECT_EQ(element_text(got[1].xml, "serviceCrossRefID"), ref);
    EXPECT_EQ(element_text(got[1].xml, "lastSegment"), "true");
    // Byte order: digits, then capitals, then small letters.
    std::vector<std::string> expected = { "100", "20", "Bob", "alice" };
    EXPECT_EQ(device_ids(got[1].xml), expected);
    EXPECT_EQ(got[1].xml.substr(0, decl.size()), decl);
    EXPECT_NE(got[1].xml.find("<device><deviceID>100</deviceID><name>"), std::string::npos);

    // A second request has to draw a new reference. With 20 characters out of 36 possible ones,
    // two equal draws by chance can be ruled out in practice.
    std::vector<parsed_frame> again = frames(feed(dom, frame("0043", request_xml("GetSwitchingFunctionDevices"))));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(element_text(again[0].xml, "serviceCrossRefID"), ref);
}

// The list frame is sent even when there is nothing to list, so a client waiting for it after the
// acknowledgement is not left hanging. The ivrnodes account shows that other account types do not
// count as extensions.
TEST_F(CstaQueries, DomainWithoutExtensionsGetsAnEmptyList)
{
    account("500", "ivrnodes");
    std::vector<parsed_frame> got = frames(feed(dom, frame("0001", request_xml("GetSwitchingFunctionDevices"))));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].xml.find("<deviceList></deviceList></SwitchingFunctionDevices>"), std::string::npos);
}

// Each name has 66 characters, 70 once its ampersand is escaped, and the device and deviceID tags
// add 38. That is at least 108 bytes for each device, or 86,400 for all 800, which cannot fit the
// 65,535 that a frame's length field can hold.
TEST_F(CstaQueries, LargeListIsCutIntoFrameSizedSegments)
{
    std::vector<std::string> names;
    for (int i = 0; i < 800; i++) {
        // Long names (deviceID and name) make the list far larger than one
        // frame; the fixed width keeps byte order and number order alike.
        std::string name = "extension-" + std::to_string(10000 + i) + "-of-a-domain-too-large-for-one-frame-of-the-link&co";
        quick_extension(name);
        names.push_back(name);
    }
    std::vector<parsed_frame> got = frames(feed(dom, frame("0002", request_xml("GetSwitchingFunctionDevices"))));
    // More than two frames means the acknowledgement and at least two segments; otherwise the cut
    // would not be tested at all.
    ASSERT_GT(got.size(), 2u);
    std::string ref = element_text(got[0].xml, "serviceCrossRefID");
    std::vector<std::string> joined;
    for (size_t i = 1; i < got.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_GT(got[i].length, 8); // every frame whole, its length field true
        EXPECT_LE(got[i].length, 65535);
        EXPECT_EQ(got[i].invoke_id, "9999");
        EXPECT_EQ(element_text(got[i].xml, "serviceCrossRefID"), ref);
        EXPECT_EQ(element_text(got[i].xml, "lastSegment"), i + 1 == got.size() ? "true" : "false");
        // Undoes the escaping: the id is cut at "&amp;" and "&co" is put back, so "...link&amp;co"
        // becomes "...link&co" and can be compared with the name as created.
        for (const std::string& id : device_ids(got[i].xml))
            joined.push_back(id == "" ? id : id.substr(0, id.find("&amp;")) + "&co");
    }
    // Equality in order shows that no device is lost, repeated or moved where one segment ends and
    // the next begins.
    EXPECT_EQ(joined, names);
    // A small limit shows the cut at every device boundary.
    std::vector<str> small = csta_switching_function_devices_segments(domain, S("r"), 600);
    // At 108 bytes or more for a device, no document of 600 bytes can hold more than five, so the
    // 800 devices need at least 160 documents. The sum shows that these many cuts drop none.
    size_t devices = 0;
    for (const str& s : small) {
        EXPECT_LE(string_length(s), 600);
        devices += device_ids(to_std(s)).size();
    }
    EXPECT_EQ(devices, names.size());
}

// A query without a group lists each enabled group of the domain, while one with a group answers
// for that group alone. The disabled 720 must be missing from the first and be refused as
// invalidAgentGroup in the second.
TEST_F(CstaQueries, AgentStateOverAllGroupsOrOne)
{
    int agent = account("101");
    (void)agent;
    account("700", "acds");
    account("710", "acds");
    int off = account("720", "acds");
    set(users, off, users_disabled, S("true"), false, false);
    states["700"] = "agentReady";
    // The device is sent with its domain but comes back as the bare 101, whereas the groups of the
    // full list are written as name@domain.
    std::string xml = ask(dom, request_xml("GetAgentState", "<device>101@pbx.example</device>")).xml;
    EXPECT_EQ(xml, decl + "<GetAgentStateResponse xmlns=\"" + CSTA_NS_ED5 +
                       "\">\r\n<agentStateList><agentStateEntry><agentID>101</agentID><loggedOnState>true"
                       "</loggedOnState><agentInfo><agentInfoItem><acdGroup>700@pbx.example</acdGroup><agentState>"
                       "agentReady</agentState></agentInfoItem><agentInfoItem><acdGroup>710@pbx.example</acdGroup>"
                       "<agentState>agentNull</agentState></agentInfoItem></agentInfo></agentStateEntry>"
                       "</agentStateList>\r\n</GetAgentStateResponse>");
    const struct {
        const char* group;
        const char* logged_on;
        const char* shown;
        const char* error;
    } rows[] = {
        { "700@other.example", "true", "700", "" },
        { "710", "false", "710", "" },
        { "nobody", "", "", "invalidAgentGroup" },
        { "720", "", "", "invalidAgentGroup" }, // disabled
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.group);
        xml = ask(dom, request_xml("GetAgentState", std::string("<device>101</device><acdGroup>") + r.group +
                                                        "</acdGroup>")).xml;
        EXPECT_EQ(error_name(xml), r.error);
        if (*r.error == 0) {
            EXPECT_EQ(element_text(xml, "loggedOnState"), r.logged_on);
            EXPECT_EQ(element_text(xml, "acdGroup"), r.shown);
        }
    }
    EXPECT_EQ(error_name(ask(dom, request_xml("GetAgentState", "<device>999</device>")).xml), "invalidDeviceID");
    // Without the agent groups' service every state is "agentNull".
    web_service_hooks.acd_agent_csta_state = nullptr;
    // Kept for the end of the test because the hook stays null from here on. Group 700 would still
    // be "agentReady" in states, so "agentNull" can only come from the query itself.
    xml = ask(dom, request_xml("GetAgentState", "<device>101</device><acdGroup>700</acdGroup>")).xml;
    EXPECT_EQ(element_text(xml, "agentState"), "agentNull");
}

// Steps one extension through offline, available, busy and do-not-disturb, and expects exactly one
// flag to be true each time.
TEST_F(CstaQueries, PresenceFlags)
{
    int a101 = account("101");
    int node = account("500", "ivrnodes");
    // Static so that the lambda below can read it without a capture. The separate assignment
    // resets it on each run, because the initialiser of a static takes effect only once in a
    // process.
    static int busy_account = 0;
    busy_account = 0;
    web_service_hooks.extension_in_call = [](int a) { return a == busy_account; };
    // Joins the four flags in the order available, busy, dnd, offline, so "falsetruefalsefalse"
    // means busy.
    auto presence = [&](const char* device) {
        std::string xml = ask(dom, request_xml("GetPresenceState", std::string("<device>") + device + "</device>")).xml;
        return element_text(xml, "available") + element_text(xml, "busy") + element_text(xml, "dnd") +
               element_text(xml, "offline");
    };
    EXPECT_EQ(presence("101"), "falsefalsefalsetrue"); // no registration
    registration(a101);
    EXPECT_EQ(presence("101@pbx.example"), "truefalsefalsefalse");
    // The registration is still there, so this shows that a call in progress takes the place of
    // available instead of adding to it.
    busy_account = a101;
    EXPECT_EQ(presence("101"), "falsetruefalsefalse");
    // The call is ended first, so that the next result comes from the dnd setting alone.
    busy_account = 0;
    set_account_setting(a101, S("dnd"), S("true"));
    EXPECT_EQ(presence("101"), "falsefalsetruefalse");
    (void)node;
    // An ivrnodes account is still an account of the domain, so without a registration it is
    // reported offline and not refused as an invalid device.
    EXPECT_EQ(presence("500"), "falsefalsefalsetrue");
    std::string xml = ask(dom, request_xml("GetPresenceState", "<device>101</device>")).xml;
    EXPECT_EQ(xml, decl + "<GetPresenceStateResponse xmlns=\"" + CSTA_NS_ED6 +
                       "\">\r\n<presenceState>\r\n<available>false</available>\r\n<busy>false</busy>\r\n<dnd>true"
                       "</dnd>\r\n<offline>false</offline>\r\n</presenceState>\r\n</GetPresenceStateResponse>");
    EXPECT_EQ(error_name(ask(dom, request_xml("GetPresenceState", "<device>999</device>")).xml), "invalidDeviceID");
}
