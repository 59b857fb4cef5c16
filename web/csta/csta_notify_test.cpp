// Dialog lists of an extension and of an IVR node turned into events at a
// monitor's connection, PlayMessage's playback and marks (the recorder's
// play commands), and the StopEvent and DtmfDetectedEvent reports.
#include "web/csta/csta_notify.h"

#include <map>

#include "calls/messaging/messaging_test_util.h"
#include "calls/presence/dialog_state.h"
#include "csta_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "web/csta/csta_events.h"

using namespace csta_test;
using messaging_test::inbox_recorder;

namespace {

// The parts of a dialog_entry that a test step varies. Steps fill it by position, so the order of
// the fields matters: the two flags at the end are rendering, then resume.
struct entry_spec {
    const char* call_id;
    const char* direction;
    uint32_t state;
    bool rendering;
    bool resume;
};

// Gives each test a domain with two extensions, an IVR node and one logged-in CSTA client. Country
// code 49 and area code 30 are what turn the remote number of list_of into its national form. No
// monitor exists until a test calls watch.
class CstaNotify : public CstaTest {
protected:
    void SetUp() override
    {
        CstaTest::SetUp();
        // These two collections outlive a single test, and call ids such as "c1" recur between
        // tests; an entry left behind would change which events come out.
        csta_delivered_calls.clear();
        csta_established_calls.clear();
        set(domains, domain, domains_csta_username, S("cti"), false, false);
        set(domains, domain, domains_csta_password, S("ctipass"), false, false);
        set(domains, domain, domains_country_code, S("49"), false, false);
        set(domains, domain, domains_area_code, S("30"), false, false);
        a100 = extension("100", "secret");
        a101 = extension("101", "secret");
        node = account("500", "ivrnodes");
        k = open_client();
        EXPECT_FALSE(login(k, "cti", "ctipass").empty());
    }
    void TearDown() override
    {
        // Emptied again here so that tests of other fixtures do not start with these calls.
        csta_delivered_calls.clear();
        csta_established_calls.clear();
        CstaTest::TearDown();
    }
    // Starts a monitor for the device and returns its cross reference id, which the tests also use
    // as the row number in csta_session_table.
    int watch(const std::string& device)
    {
        std::string xml = ask(k, request_xml("MonitorStart", "<monitorObject><deviceObject>" + device +
                                                                 "</deviceObject></monitorObject>"))
                              .xml;
        // The leading "0" keeps std::stoi from throwing when the element is missing: an empty text
        // gives 0, and "17" is read as "017", still 17.
        return std::stoi("0" + element_text(xml, "monitorCrossRefID"));
    }
    static dialog_list list_of(std::initializer_list<entry_spec> specs)
    {
        dialog_list l;
        for (const entry_spec& s : specs) {
            dialog_entry e;
            e.call_id = S(s.call_id);
            e.direction = S(s.direction);
            e.state = s.state;
            e.rendering = s.rendering;
            e.resume = s.resume;
            // Both identities are the same for each entry, one with angle brackets and a full
            // number, the other bare with an extension, so both spellings pass through the code
            // under test.
            e.remote.identity = S("<sip:+493012345678@pbx.example>");
            e.local.identity = S("sip:101@pbx.example");
            l.entries.push_back(e);
        }
        return l;
    }
    // "Root:callID" of every frame the client got.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        // Reading drains the connection, so each call returns just the frames that arrived since
        // the previous one.
        for (const parsed_frame& f : frames(drain_client(k.fd))) {
            // The searched text is five characters long, hence open + 5 is where the root name
            // begins. From "?>\r\n<HeldEvent xmlns=..." the part up to the blank is "HeldEvent".
            size_t open = f.xml.find("?>\r\n<");
            size_t end = f.xml.find(' ', open + 5);
            out.push_back(f.xml.substr(open + 5, end - open - 5) + ":" + element_text(f.xml, "callID"));
        }
        return out;
    }
    // The play commands: "leg list".
    std::vector<std::string> plays()
    {
        // Takes the commands out of the recorder, so a call whose result is ignored serves to
        // discard what was posted before.
        recorder.drain();
        std::vector<std::string> out;
        for (const auto& p : recorder.take_commands()) {
            if (p.code != WIRE_SET_PLAYFILE)
                continue;
            // The command's values are pairs of field number and text; as a map they can be picked
            // by field, and a field not sent reads as empty.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            out.push_back(f[PLAYFILE_LEG] + " " + f[PLAYFILE_LIST]);
        }
        return out;
    }
    // Builds a call object with one leg per party. A party of 0 is a leg without an account, an
    // owner of 0 means no node holds the call, and in_domain 0 stands for the fixture's domain.
    // The ids have different prefixes, "tag" for the call, "c" for the call id of its legs and "p"
    // for a leg, so a test can tell which one was reported.
    int make_call(std::vector<int> parties, int owner, int in_domain = 0)
    {
        int d = in_domain != 0 ? in_domain : domain;
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, str_from_int(d), false, false);
        set(cobjs, call, cobjs_id, from_std("tag" + std::to_string(call)), false, false);
        if (owner != 0)
            set(cobjs, call, cobjs_iu, str_from_int(owner), false, false);
        for (int a : parties) {
            int leg = create_row(legs, false);
            set(legs, leg, legs_ref, str_from_int(call), false, false);
            set(legs, leg, legs_domain, str_from_int(d), false, false);
            set(legs, leg, legs_ext, a != 0 ? str_from_int(a) : str(), false, false);
            set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
            set(legs, leg, legs_cid, from_std("c" + std::to_string(call)), false, false);
            set(legs, leg, legs_state, S("connected"), false, false);
            // True for the first leg alone, which makes it the main leg; later legs find the field
            // filled.
            if (string_is_empty(get(cobjs, call, cobjs_leg)))
                set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        }
        return call;
    }
    std::string play_xml(const std::string& call_id, const std::string& device, const std::string& audio,
                         const std::string& termination = "")
    {
        // The message id is always "m7", the value looked for in the monitor row and the
        // StopEvent. The termination element is left out when no value is given.
        return request_xml("PlayMessage", "<overConnection><callID>" + call_id + "</callID><deviceID>" + device +
                                              "</deviceID></overConnection><messageToBePlayed>m7"
                                              "</messageToBePlayed><extensions.playMessage>" + audio +
                                              "</extensions.playMessage>" +
                                              (termination.empty() ? "" : "<termination>" + termination +
                                                                              "</termination>"));
    }
    inbox_recorder recorder;
    client k;
    int a100 = 0, a101 = 0, node = 0;
};

using events_list = std::vector<std::string>;

} // namespace

TEST_F(CstaNotify, ExtensionEntriesBecomeEvents)
{
    watch("101");
    // The steps run in order against one monitor and build on each other. The second repeats the
    // first entry and loses the DeliveredEvent; c1 must have ended before a new ringing entry
    // delivers it again. c2, first seen when connected, gets its missing DeliveredEvent ahead of
    // the EstablishedEvent.
    static const struct {
        const char* what;
        std::initializer_list<entry_spec> entries;
        events_list want;
    } steps[] = {
        { "ringing out", { { "c1", "initiator", DIALOG_EARLY, true, false } },
          { "OriginatedEvent:c1", "DeliveredEvent:c1" } },
        { "still ringing: no second delivery", { { "c1", "initiator", DIALOG_EARLY, true, false } },
          { "OriginatedEvent:c1" } },
        { "answered", { { "c1", "initiator", DIALOG_CONFIRMED, true, false } }, { "EstablishedEvent:c1" } },
        { "held", { { "c1", "initiator", DIALOG_CONFIRMED, false, false } }, { "HeldEvent:c1" } },
        { "retrieved", { { "c1", "initiator", DIALOG_CONFIRMED, true, true } }, { "RetrievedEvent:c1" } },
        { "first seen connected", { { "c2", "recipient", DIALOG_CONFIRMED, true, false } },
          { "DeliveredEvent:c2", "EstablishedEvent:c2" } },
        { "ended", { { "c1", "initiator", DIALOG_TERMINATED, true, false } }, { "ConnectionClearedEvent:c1" } },
        { "same call id again", { { "c1", "recipient", DIALOG_TRYING, true, false } }, { "DeliveredEvent:c1" } },
        // Do-not-disturb: nothing for the calls, but the ones that end are cleared.
        { "dnd", { { "", "", DIALOG_CONFIRMED, true, false }, { "c3", "recipient", DIALOG_CONFIRMED, true, false } },
          {} },
        { "dnd with an ended call",
          { { "", "", DIALOG_CONFIRMED, true, false }, { "c2", "recipient", DIALOG_TERMINATED, true, false } },
          { "ConnectionClearedEvent:c2" } },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        csta_notify_extension(a101, list_of(s.entries));
        EXPECT_EQ(events(), s.want);
    }
    // No monitor, no line.
    csta_notify_extension(a101, list_of({ { "c9", "recipient", DIALOG_EARLY, true, false } }));
    // Removes the lines of the call just made for the watched extension, so the check below sees
    // those of a100 alone.
    clear_log();
    csta_notify_extension(a100, list_of({ { "c9", "recipient", DIALOG_EARLY, true, false } }));
    // a100 has no monitor, so the walk returns before its summary line.
    EXPECT_FALSE(was_logged("Notify extension node 100 (0 monitor, 1 states)"));
}

TEST_F(CstaNotify, CallingDeviceInNationalForm)
{
    watch("101");
    csta_notify_extension(a101, list_of({ { "c1", "recipient", DIALOG_EARLY, true, false } }));
    std::vector<parsed_frame> got = frames(drain_client(k.fd));
    ASSERT_EQ(got.size(), 1u);
    // The number +493012345678 loses 49 and 30 and leaves 12345678, while the short number 101
    // below stays as it is.
    EXPECT_NE(got[0].xml.find("<callingDevice><deviceIdentifier>12345678</deviceIdentifier></callingDevice>"),
              std::string::npos)
        << got[0].xml;
    EXPECT_NE(got[0].xml.find("<alertingDevice><deviceIdentifier>101</deviceIdentifier></alertingDevice>"),
              std::string::npos);
    EXPECT_TRUE(was_logged("Notify extension node 101 (1 monitor, 1 states)"));
    EXPECT_TRUE(was_logged("Notify extension delivered"));
}

TEST_F(CstaNotify, IvrNodeEntriesBecomeEvents)
{
    watch("500");
    // The first step shows that an empty call id does not end a node's walk, as n1 after it is
    // still reported. The second is early but not rendering and gives nothing. Because n1 was
    // delivered in the first step, its confirmation brings the EstablishedEvent alone.
    static const struct {
        std::initializer_list<entry_spec> entries;
        events_list want;
    } steps[] = {
        { { { "", "recipient", DIALOG_EARLY, true, false }, { "n1", "initiator", DIALOG_TRYING, true, false } },
          { "DeliveredEvent:", "OriginatedEvent:n1", "DeliveredEvent:n1" } },
        { { { "n2", "recipient", DIALOG_EARLY, false, false } }, {} },
        { { { "n1", "initiator", DIALOG_CONFIRMED, true, false } }, { "EstablishedEvent:n1" } },
        { { { "n1", "initiator", DIALOG_TERMINATED, true, false } }, { "ConnectionClearedEvent:n1" } },
    };
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        csta_notify_ivr_node(node, list_of(s.entries));
        EXPECT_EQ(events(), s.want);
    }
}

TEST_F(CstaNotify, PlayMessageAtAnIvrNode)
{
    int m = watch("500");
    // Two legs, one with an account and one without; the node plays to both, which gives the count
    // of 2 in the last row.
    int call = make_call({ a100, 0 }, node);
    int foreign_domain = create_row(domains, false);
    // Held by the same node but in another domain, so the domain of the leg is the one reason to
    // refuse it.
    int foreign = make_call({ 0 }, node, foreign_domain);
    // The opposite case: the right domain, but no node holds the call.
    int not_held = make_call({ a100 }, 0);
    std::string cid = "c" + std::to_string(call);
    int first = to_int(get(cobjs, call, cobjs_leg));
    // Discards commands from the setup, so the first row counts its own.
    plays();
    // The row that succeeds has to stay last. The monitor's mark is reset before each row, but the
    // DTMF mark of the call is not, and the earlier rows expect it to be empty.
    static const struct {
        const char* what;
        int call_id_of; // 0 the node's call, 1 another domain's, 2 a call the node does not hold
        const char* audio;
        const char* error;
        int plays;
    } rows[] = {
        { "another domain's call", 1, "$a/hello", "invalidCallID", 0 },
        { "not the node's call", 2, "$a/hello", "invalidCallID", 0 },
        { "a path out of the audio folders", 0, "../x", "", 0 },
        { "an absolute path", 0, "/etc/passwd", "", 0 },
        { "the node's call", 0, "$a/hello", "", 2 },
    };
    int calls[] = { call, foreign, not_held };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        set(csta_session_table, m, csta_session_m, str(), false, false);
        parsed_frame f = ask(k, play_xml("c" + std::to_string(calls[r.call_id_of]), "500", r.audio,
                                         "DTMFDigitDetected"));
        EXPECT_EQ(error_name(f.xml), r.error);
        // Rows with refused audio come here too: they get the positive answer although nothing is
        // played and no monitor is marked.
        if (*r.error == 0) {
            EXPECT_NE(f.xml.find(std::string("<PlayMessageResponse xmlns=\"") + CSTA_NS_ED3 + "\"/>"),
                      std::string::npos);
        }
        EXPECT_EQ(static_cast<int>(plays().size()), r.plays);
        EXPECT_EQ(to_std(get(csta_session_table, m, csta_session_m)), r.plays > 0 ? "m7" : "");
        EXPECT_EQ(to_std(get(cobjs, call, cobjs_dtmf)), r.plays > 0 ? "true" : "");
    }
    EXPECT_TRUE(was_logged("CSTA PlayMessage: Audio ../x refused"));
    EXPECT_TRUE(was_logged("CSTA PlayMessage to IVR node: $a/hello m7 (" + std::to_string(m) + ")"));
    EXPECT_TRUE(was_logged("Termination for " + std::to_string(call) + " set to DTMF"));
    (void)first;
    (void)cid;

    // The first end of playback or digit reports it once, with the call's id.
    csta_stop_event(call);
    // The second call finds the mark cleared, which is why a single frame is expected below.
    csta_stop_event(call);
    std::vector<parsed_frame> got = frames(drain_client(k.fd));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(element_text(got[0].xml, "message"), "m7");
    // The node's monitor is given the id of the call object, "tag" and its number, not the "c" id
    // that the request named.
    EXPECT_EQ(element_text(got[0].xml, "callID"), "tag" + std::to_string(call));
    EXPECT_EQ(to_std(get(csta_session_table, m, csta_session_m)), "");
    EXPECT_TRUE(was_logged("CSTA Stop: " + std::to_string(m) + " m7"));
}

TEST_F(CstaNotify, PlayMessageToAnExtensionsCallAndItsBarge)
{
    int m = watch("101");
    // The call listened to must belong to a node, since csta_stop_event ignores other calls.
    int listened = make_call({ 0, 0 }, node);
    int call = make_call({ a101, 0, 0 }, 0);
    // The first leg made, so it belongs to a101; the next lines make it barge into the main leg of
    // the other call.
    int own = to_int(get(cobjs, call, cobjs_leg));
    set(legs, own, legs_tap, S("barge"), false, false);
    set(legs, own, legs_listener, get(cobjs, listened, cobjs_leg), false, false);
    plays();
    // The device is sent with a host part to show that the text after "@" does not affect the
    // lookup.
    parsed_frame f = ask(k, play_xml("c" + std::to_string(call), "101@any.example", "$a/x"));
    EXPECT_EQ(error_name(f.xml), "");
    std::vector<std::string> want;
    // Counts on rows being handed out in sequence, so the other two parties follow the extension's
    // leg directly. That leg itself is not in the list.
    for (int leg : { own + 1, own + 2 })
        want.push_back("p" + std::to_string(leg));
    int l0 = to_int(get(cobjs, listened, cobjs_leg));
    // In the call listened to, both legs get the audio, the one named by the barge included.
    for (int leg : { l0, l0 + 1 })
        want.push_back("p" + std::to_string(leg));
    std::vector<std::string> got;
    // Keeps the leg id before the blank and drops the audio list, because the comparison is about
    // who hears it and in which order.
    for (const std::string& p : plays())
        got.push_back(p.substr(0, p.find(' ')));
    EXPECT_EQ(got, want);
    EXPECT_EQ(to_std(get(csta_session_table, m, csta_session_m)), "m7");
    // The request named no termination, so the call must not be marked for DTMF.
    EXPECT_EQ(to_std(get(cobjs, call, cobjs_dtmf)), "");
    // The end at the listened node's call reaches the barging extension's monitor.
    csta_stop_event(listened);
    std::vector<parsed_frame> frames_got = frames(drain_client(k.fd));
    ASSERT_EQ(frames_got.size(), 1u);
    // The extension's monitor gets the call id of its own leg, although the event was raised for
    // the other call.
    EXPECT_EQ(element_text(frames_got[0].xml, "callID"), "c" + std::to_string(call));
}

TEST_F(CstaNotify, DtmfDetectedToTheNodesMonitors)
{
    int m = watch("500");
    int call = make_call({ a100 }, node);
    clear_log();
    csta_dtmf_detected_event(node, call, S("5"));
    std::vector<parsed_frame> got = frames(drain_client(k.fd));
    ASSERT_EQ(got.size(), 1u);
    // Compares the whole document with one built directly, with "500" as the device, so a wrong
    // monitor number, call id or device shows up as well.
    EXPECT_EQ(to_std(csta_dtmf_detected_event_xml(m, get(cobjs, call, cobjs_id), S("500"), S("5"))), got[0].xml);
    EXPECT_EQ(element_text(got[0].xml, "dtmfChar"), "5");
    EXPECT_TRUE(was_logged("DTMF tag" + std::to_string(call) + " 5 (1)"));
    // Also logged without monitors.
    int lonely = account("501", "ivrnodes");
    // The node passed in does not hold this call; the event takes its id from the call object
    // without checking that, and the line must show 0 monitors.
    csta_dtmf_detected_event(lonely, call, S("#"));
    EXPECT_TRUE(was_logged("DTMF tag" + std::to_string(call) + " # (0)"));
}
