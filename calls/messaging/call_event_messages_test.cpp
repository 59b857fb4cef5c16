// The call-event messages: each decoded into the record call control
// gets; the two handlers that find the leg themselves, on call control's
// tables; WIRE_KEEP_CONNECTION.
#include "calls/messaging/call_event_messages.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/messaging/messaging_test_util.h"
#include "core/constants.h"
#include "core/ip_address.h"
#include "net/connection.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;
using control_test::cell;

namespace {

TEST(CallEventRecords, EachMessageDecodesIntoTheRecordCallControlGets)
{
    static const struct {
        const char* what;
        int type;
        fields values;
        const char* want;
    } rows[] = {
        { "response, all fields", WIRE_LEG_RESPONSE,
          { { 19, "7" }, { 36, "102" }, { 26, "183" }, { 75, "INVITE" }, { 135, "recvonly" },
            { 110, "<sip:a@h>" }, { 51, "Session Progress" }, { 58, "true" },
            { 170, "sendrecv" }, { 15, "SIP/2.0 183 ..." } },
          "on_leg_response leg=7 code=183 reason=Session Progress cseq=102 method=INVITE "
          "direction=recvonly contact=<sip:a@h> body=1 early=sendrecv text=SIP/2.0 183 ..." },
        { "response, no fields", WIRE_LEG_RESPONSE, {},
          "on_leg_response leg= code=0 reason= cseq=0 method= direction= contact= body=0 early= "
          "text=" },
        { "response, body in capitals", WIRE_LEG_RESPONSE, { { 58, "TRUE" } },
          "on_leg_response leg= code=0 reason= cseq=0 method= direction= contact= body=0 early= "
          "text=" },
        { "response, body as a digit", WIRE_LEG_RESPONSE, { { 58, "1" } },
          "on_leg_response leg= code=0 reason= cseq=0 method= direction= contact= body=0 early= "
          "text=" },
        { "response, repeated code keeps the last", WIRE_LEG_RESPONSE,
          { { 26, "180" }, { 26, "200" }, { 58, "true" }, { 58, "false" } },
          "on_leg_response leg= code=200 reason= cseq=0 method= direction= contact= body=0 "
          "early= text=" },
        { "response, CSeq above 31 bits", WIRE_LEG_RESPONSE, { { 36, "4000000000" } },
          "on_leg_response leg= code=0 reason= cseq=4000000000 method= direction= contact= "
          "body=0 early= text=" },
        { "hangup", WIRE_HANGUP, { { 19, "7" }, { 107, "bye" }, { 117, "VQ report" } },
          "on_hangup leg=7 reason=bye report=VQ report" },
        { "hangup, unknown field", WIRE_HANGUP, { { 99, "x" }, { 19, "8" } },
          "on_hangup leg=8 reason= report=" },
        { "end of play", WIRE_PLAY_END, { { 19, "7" }, { 53, "$a/welcome space10" } },
          "on_play_end leg=7 files=$a/welcome space10" },
        { "DTMF", WIRE_DTMF, { { 19, "7" }, { 46, "F" } }, "on_dtmf leg=7 digits=F" },
        { "DTMF, no digit", WIRE_DTMF, { { 19, "7" } }, "on_dtmf leg=7 digits=" },
        { "hold", WIRE_HOLD, { { 19, "7" }, { 135, "inactive" } }, "on_hold leg=7 direction=inactive" },
        { "refer", WIRE_REFER,
          { { 36, "5" }, { 19, "7" }, { 113, "<sip:200@h>" }, { 112, "<sip:100@h>" },
            { 154, "Phone/1.0" } },
          "on_refer leg=7 refer_to=<sip:200@h> referred_by=<sip:100@h> user_agent=Phone/1.0 "
          "cseq=5" },
        { "refer, no fields", WIRE_REFER, {}, "on_refer leg= refer_to= referred_by= user_agent= cseq=0" },
        { "codec", WIRE_LEG_CODEC, { { 19, "7" }, { 27, "G722" } }, "set_leg_codec leg=7 codec=G722" },
        { "incoming call", WIRE_INCOMING_CALL, { { 19, "7" }, { 131, "abc@h" } },
          "accept_incoming_call leg=7 call_id=abc@h uri= from= to= contact= diversion= trunk= "
          "replaces= codec= ppi= registration= pai= rpi= source= text= address=0B port=0 "
          "privacy=0 auto= connection= history=" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(describe_message(r.type, value_of(r.values)), r.want);
    }
}

// The handlers that find the leg themselves, on call objects of call
// control's own tables.
class CallEvents : public ::testing::Test {
protected:
    void SetUp() override { clear_log(); }

    // A "legs" row of the call; returns its id.
    int add_leg(const char* id, const char* cid, int call, const char* state)
    {
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, str_from_cstr(id), false, false);
        set(legs, leg, legs_cid, str_from_cstr(cid), false, false);
        set(legs, leg, legs_ref, call == 0 ? str() : str_from_int(call), false, false);
        set(legs, leg, legs_state, str_from_cstr(state), false, false);
        return leg;
    }
    // The dialog-state commands posted since the last look: "leg code".
    std::vector<std::string> hangups()
    {
        std::vector<std::string> out;
        for (const posted& p : h.commands())
            if (p.code == WIRE_DIALOG_STATE_SET) {
                std::string leg, code;
                for (const auto& [c, v] : p.values) {
                    if (c == DIALOG_STATE_LEG)
                        leg = v;
                    if (c == DIALOG_STATE_CODE)
                        code = v;
                }
                out.push_back(leg + " " + code);
            }
        return out;
    }
    // Only the lines this handler writes: the harness's set-up is gone.
    std::vector<std::string> terminating_lines()
    {
        std::vector<std::string> out;
        for (const std::string& line : logged_lines())
            if (line.rfind("Terminating call", 0) == 0)
                out.push_back(line);
        return out;
    }

    control_test::harness h;
};

TEST_F(CallEvents, RecordingLogsTheHeaderValueAsItCame)
{
    for (const char* value : { "on", "off", "Pause please" }) {
        SCOPED_TRACE(value);
        clear_log();
        on_recording(value_of({ { 19, "7" }, { 135, value } }));
        bool seen = false;
        for (const std::string& line : logged_lines())
            seen = seen || line == std::string("Turn recording ") + value;
        EXPECT_TRUE(seen);
    }
}

TEST_F(CallEvents, TerminateFindsTheLegByIdOnly)
{
    static const struct {
        const char* reference;
        bool hangs_up;
    } rows[] = {
        { "7", true }, { "8", false }, { "9", false }, { "call-9@h", false },
        { "", false }, { "10", false }, { "77", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reference);
        clear_table(legs);
        clear_table(cobjs);
        int connected = h.add_call("3");
        int ended = h.add_call("4");
        int waiting = h.add_call("5");
        int leg7 = add_leg("7", "call-7@h", connected, "connected");
        add_leg("8", "call-8@h", ended, "terminated");
        add_leg("", "call-9@h", waiting, "alerting"); // the server has not named its port yet
        add_leg("10", "call-10@h", 0, "ringback");    // no call object
        h.commands();
        clear_log();
        on_terminate_call(value_of({ { 19, r.reference } }));
        if (r.hangs_up) {
            // Every leg of the call hung up with 486, the call finished
            // later (finish-now off).
            EXPECT_EQ(hangups(), std::vector<std::string>{ "7 486" });
            EXPECT_EQ(cell(legs, leg7, legs_state), "terminated");
            EXPECT_TRUE(call_exists(connected));
            EXPECT_EQ(terminating_lines(), std::vector<std::string>{ std::string("Terminating call ") + r.reference });
        } else {
            EXPECT_EQ(hangups(), std::vector<std::string>{});
            EXPECT_EQ(terminating_lines(), std::vector<std::string>{});
        }
    }
}

TEST_F(CallEvents, TerminateLogsIntoTheCallsDomain)
{
    int call = h.add_call("3");
    add_leg("7", "call-7@h", call, "connected");
    set_log_level(LOG_SIP, str_from_cstr("0"));
    set_domain_log_level(h.domain, LOG_SIP, str_from_cstr("5"));
    set_domain_log_length(h.domain, -1);
    clear_log();
    on_terminate_call(value_of({ { 19, "7" } }));
    EXPECT_EQ(terminating_lines(), std::vector<std::string>{});
    bool in_domain = false;
    for (const log_node* n = domain_log(h.domain).entries.head; n != nullptr; n = n->next)
        in_domain = in_domain || to_std(n->entry.text) == "Terminating call 7";
    EXPECT_TRUE(in_domain);
}

TEST_F(CallEvents, ClientMatterCodeGoesToTheLegsCallObject)
{
    int call = h.add_call("3");
    int other = h.add_call("5");
    add_leg("7", "call-7@h", call, "connected");
    add_leg("", "call-9@h", other, "alerting");
    add_leg("10", "call-10@h", 0, "connected");
    static const struct {
        const char* reference;
        bool sets;
    } rows[] = { { "7", true }, { "call-9@h", false }, { "", false }, { "10", false }, { "11", false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reference);
        set(cobjs, call, cobjs_cmc, str(), false, false);
        set(cobjs, other, cobjs_cmc, str(), false, false);
        on_cmc_message(value_of({ { 19, r.reference }, { 25, "4711" } }));
        EXPECT_EQ(cell(cobjs, call, cobjs_cmc), r.sets ? "4711" : "");
        EXPECT_EQ(cell(cobjs, other, cobjs_cmc), "");
    }
}

// --- WIRE_KEEP_CONNECTION on real loopback connections, on a virtual clock
// ---------------

int64_t fake_now = 1000000000;
int64_t fake_clock() { return fake_now; }

class KeepConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        ctrl_timer_queue.clock = fake_clock;
        listener = tcp_listen_socket_create();
        ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
    }
    void TearDown() override
    {
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        for (int fd : clients)
            close(fd);
        tcp_listen_socket_destroy(listener);
        ctrl_timer_queue.clock = clock_now_ns;
        clear_log();
    }
    // An accepted connection with its 60-second idle deletion armed.
    connection& open(int id, int protocol)
    {
        clients.push_back(connect_loopback(listener->port));
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = protocol;
        setup_accepted_connection(c, listener);
        EXPECT_GE(tcp_socket(c.tcp), 0);
        delete_connection_soon(c);
        return c;
    }
    void advance(int64_t seconds)
    {
        fake_now += seconds * 1000000000LL;
        int64_t now;
        uint32_t sequence;
        while (delay(ctrl_timer_queue, now, sequence) == 0)
            next(ctrl_timer_queue);
    }
    static str keep(const char* tag, const char* seconds)
    {
        return value_of({ { 66, tag }, { 48, seconds } });
    }

    tcp_listen_socket* listener = nullptr;
    std::vector<int> clients;
};

TEST_F(KeepConnection, TlsTagKeepsTheConnectionPastItsIdleTime)
{
    connection& c = open(12, CONNECTION_SIP);
    on_keep_connection_message(keep("tls:12", "7200"));
    EXPECT_EQ(timer_remaining_seconds(c.idle_timer), 7200);
    advance(61);
    ASSERT_NE(find_connection(12), nullptr);
    // A shorter time later re-arms with the longer one, counted from now.
    on_keep_connection_message(keep("tcp:12:extra", "30"));
    EXPECT_EQ(timer_remaining_seconds(find_connection(12)->idle_timer), 7200);
    advance(7199);
    ASSERT_NE(find_connection(12), nullptr);
    advance(1);
    EXPECT_EQ(find_connection(12), nullptr);
}

TEST_F(KeepConnection, OtherSchemesUnknownNumbersAndWebSocketChangeNothing)
{
    open(3, CONNECTION_SIP);
    open(13, CONNECTION_WEBSOCKET);
    static const char* const tags[] = {
        "udp:3", "ctls:127.0.0.1:5061", "ctcp:3", "ttc:a:3:7f000001:5060", "fcm:3",
        "tcp:99", "tls:13", "tcp", "TCP:3", "",
    };
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        on_keep_connection_message(keep(tag, "7200"));
        EXPECT_EQ(timer_remaining_seconds(find_connection(3)->idle_timer), 60);
    }
    EXPECT_FALSE(timer_is_armed(find_connection(13)->idle_timer));
    advance(61);
    EXPECT_EQ(find_connection(3), nullptr);
    EXPECT_NE(find_connection(13), nullptr);
}

} // namespace
