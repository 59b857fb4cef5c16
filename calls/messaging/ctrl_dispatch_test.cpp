// The dispatch of the server's messages: every type reaches its handler,
// the messages of one entry run in order, unknown types and fields pass
// without a line.
#include "calls/messaging/ctrl_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/sip_client_send.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "runtime/log_test_util.h"
#include "runtime/udp_socket.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

namespace {

// The seams and the web slot write into the spy's journal too, so one list
// shows which handler ran.
void journal(const char* name, const str& value)
{
    std::string line = name;
    for (const posted& p : decode_entry(tlv_append(0, value)))
        for (const auto& [c, v] : p.values)
            line += " " + std::to_string(c) + "=" + v;
    spy_calls().push_back(line);
}

#define SEAM(name) [](const str& v) { journal(#name, v); }

void journal_udp(int domain, int port, udp_socket&, const socket_address& to, const str& m,
                 const str& media)
{
    spy_calls().push_back("sip_send_udp domain=" + std::to_string(domain) + " port=" +
                          std::to_string(port) + " to=" + std::to_string(to.port) + " message=" +
                          to_std(m) + " media=" + to_std(media));
}
void journal_stream(connection& c, int, int, const str&, const str&)
{
    spy_calls().push_back("sip_send_stream " + std::to_string(c.id));
}
void journal_connection(connection& c, int, int, const str&, const str&)
{
    spy_calls().push_back("sip_connection_send " + std::to_string(c.id));
}

const std::string ipv4_a("\xc0\x00\x02\x07", 4); // 192.0.2.7

class CtrlDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        log_capture_all();
        saved_messages = ctrl_message_hooks;
        saved_web = messaging_web_hooks;
        saved_send = sip_send_hooks;
        ctrl_message_hooks = {
            SEAM(on_register_update_message), SEAM(on_register_message),
            SEAM(on_rest_register_message), SEAM(on_registration_removed_message),
            SEAM(on_send_messages_message), SEAM(on_device_discovery_message),
            SEAM(on_trunk_status), SEAM(soap_admin_email), SEAM(on_leg_port),
            SEAM(on_recording_done_message), SEAM(on_instant_message),
            SEAM(on_udp_send_message),
        };
        messaging_web_hooks.webrtc_dtls = SEAM(webrtc_dtls);
        sip_send_hooks = { journal_udp, journal_stream, journal_connection };
        ASSERT_TRUE(udp_open_socket(sip_udp_sockets()[4], 0, ipv4_loopback_bytes(), false));
        // Leg "7" of call object 3, connection 12 a SIP stream.
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, str_from_cstr("7"), false, false);
        set(legs, leg, legs_ref, str_from_cstr("3"), false, false);
        set(legs, leg, legs_state, str_from_cstr("connected"), false, false);
        connection& c = connection_map[12];
        c.id = 12;
        c.protocol = CONNECTION_SIP;
        clear_log();
    }
    void TearDown() override
    {
        connection_map.clear();
        sip_udp_sockets().clear();
        acl_clear();
        ctrl_message_hooks = saved_messages;
        messaging_web_hooks = saved_web;
        sip_send_hooks = saved_send;
        clear_log();
    }
    static str ipv4_loopback_bytes() { return str_from_bytes("\x7f\x00\x00\x01", 4); }

    call_control_spy spy;
    ctrl_message_services saved_messages{};
    messaging_web_services saved_web{};
    sip_send_services saved_send{};
};

TEST_F(CtrlDispatch, EveryTypeReachesItsOwnHandler)
{
    static const struct {
        int type;
        fields values;
        const char* want; // the journal line; "" when the effect is checked below
    } rows[] = {
        { 44, { { 19, "r1" } }, "on_register_update_message 19=r1" },
        { 58, { { 66, "udp:4" }, { 4, ipv4_a }, { 101, "5060" }, { 73, "M" } },
          "sip_send_udp domain=0 port=65536 to=5060 message=M media=" },
        { 43, { { 19, "r2" } }, "on_register_message 19=r2" },
        { 33, { { 19, "r3" } }, "on_rest_register_message 19=r3" },
        { 42, { { 19, "r4" } }, "on_registration_removed_message 19=r4" },
        { 35, { { 19, "r5" } }, "on_send_messages_message 19=r5" },
        { 82, { { 4, "00:11" } }, "on_device_discovery_message 4=00:11" },
        { 25, { { 19, "c1" }, { 74, "dtlsstart" } }, "webrtc_dtls 19=c1 74=dtlsstart" },
        { 3, { { 4, ipv4_a }, { 107, "1" } }, "" },
        { 31, { { 19, "5" } }, "" },
        { 32, { { 19, "6" } }, "" },
        { 22, { { 19, "7" }, { 26, "180" } }, "" },
        { 18, { { 19, "7" }, { 107, "bye" } }, "on_hangup leg=7 reason=bye report=" },
        { 17, { { 19, "7" }, { 53, "a.wav" } }, "on_play_end leg=7 files=a.wav" },
        { 15, { { 19, "7" }, { 46, "5" } }, "on_dtmf leg=7 digits=5" },
        { 16, { { 19, "7" } }, "hangup_call call=3 code=486 reason=Busy Here now=0" },
        { 19, { { 19, "7" }, { 135, "sendonly" } }, "on_hold leg=7 direction=sendonly" },
        { 20, { { 19, "7" }, { 135, "on" } }, "call_record_control leg=7 value=on" },
        { 14, { { 19, "7" }, { 25, "4711" } }, "set_client_matter_code call=3 code=4711" },
        { 21, { { 19, "7" }, { 113, "<sip:200@x>" } }, "" },
        { 80, { { 146, "9" } }, "on_trunk_status 146=9" },
        { 1, { { 149, "email_x" } }, "soap_admin_email 149=email_x" },
        { 83, { { 87, "cid" }, { 86, "7" } }, "on_leg_port 87=cid 86=7" },
        { 30, { { 73, "tag" } }, "on_recording_done_message 73=tag" },
        { 34, { { 57, "a" } }, "on_instant_message 57=a" },
        { 24, { { 4, "name" } }, "on_udp_send_message 4=name" },
        { 50, { { 19, "7" }, { 27, "PCMU" } }, "set_leg_codec leg=7 codec=PCMU" },
        { 67, { { 66, "tcp:12" }, { 48, "7200" } }, "" },
    };
    ASSERT_EQ(std::size(rows), 28u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        ctrl_dispatch(record(r.type, r.values));
        std::vector<std::string> got = spy.take();
        switch (r.type) {
        case 3:
            EXPECT_TRUE(got.empty());
            EXPECT_NE(to_std(acl_entries_json()), "[]");
            break;
        case 31:
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind("authorize_inbound_call leg=5 ", 0), 0u) << got[0];
            break;
        case 32:
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind("accept_incoming_call leg=6 ", 0), 0u) << got[0];
            break;
        case 22:
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind("on_leg_response leg=7 code=180 ", 0), 0u) << got[0];
            break;
        case 21:
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind("on_refer leg=7 refer_to=<sip:200@x> ", 0), 0u) << got[0];
            break;
        case 67:
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(timer_remaining_seconds(connection_map[12].idle_timer), 7200);
            break;
        default:
            EXPECT_EQ(got, std::vector<std::string>{ r.want });
        }
    }
}

TEST_F(CtrlDispatch, MessagesOfOneEntryRunInTheirOrder)
{
    str entry = record(22, { { 19, "7" }, { 26, "200" } }) + record(18, { { 19, "7" } }) +
                record(16, { { 19, "7" } });
    ctrl_dispatch(entry);
    std::vector<std::string> got = spy.take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rfind("on_leg_response leg=7 code=200 ", 0), 0u) << got[0];
    EXPECT_EQ(got[1], "on_hangup leg=7 reason= report=");
    EXPECT_EQ(got[2], "hangup_call call=3 code=486 reason=Busy Here now=0");
}

TEST_F(CtrlDispatch, UnknownTypesAndFieldsPassWithoutALine)
{
    // 47 (a rejected certificate) has no handler on this side either.
    str entry = record(99, { { 19, "7" }, { 46, "1" } }) + record(47, { { 19, "7" } }) +
                record(0, {}) + record(255, { { 1, "x" } }) +
                record(15, { { 200, "odd" }, { 19, "7" }, { 46, "#" } });
    ctrl_dispatch(entry);
    EXPECT_EQ(spy.take(), std::vector<std::string>{ "on_dtmf leg=7 digits=#" });
    EXPECT_EQ(logged_lines(), std::vector<std::string>{});
}

TEST_F(CtrlDispatch, WebrtcMessagesAreDroppedWhileTheWebLayerIsAbsent)
{
    messaging_web_hooks.webrtc_dtls = nullptr;
    ctrl_dispatch(record(25, { { 19, "c1" } }) + record(15, { { 19, "7" }, { 46, "1" } }));
    EXPECT_EQ(spy.take(), std::vector<std::string>{ "on_dtmf leg=7 digits=1" });
}

TEST_F(CtrlDispatch, RecordCutShortEndsTheEntryWithWhatIsThere)
{
    str whole = record(15, { { 19, "7" }, { 46, "9" } });
    ctrl_dispatch(whole + substr(record(18, { { 19, "7" }, { 107, "bye" } }), 0, 12));
    EXPECT_EQ(spy.take(), (std::vector<std::string>{ "on_dtmf leg=7 digits=9",
                                                     "on_hangup leg=7 reason= report=" }));
}

} // namespace
