// The dispatch of the server's messages: every type reaches its handler,
// the messages of one entry run in order, unknown types and fields pass
// without a line.
#include "calls/messaging/ctrl_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/call_event_messages.h"
#include "calls/messaging/digest_failure_message.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/messaging/registration_messages.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/sip_client_send.h"
#include "calls/messaging/trunk_commands.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "runtime/log_test_util.h"
#include "runtime/udp_socket.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

// The length is given because the second byte is zero: built from the literal alone, the string
// would end after its first byte.
const std::string ipv4_a("\xc0\x00\x02\x07", 4); // 192.0.2.7

namespace {

// Each type's handler, by the dispatcher's own table.
TEST(CtrlDispatch, EveryTypeReachesItsOwnHandler)
{
    // The DTLS message is left out because its handler sits in the dispatcher's unnamed namespace,
    // so no pointer to it can be written here.
    static const struct {
        int type;
        ctrl_message_function handler;
    } rows[] = {
        { WIRE_REGISTRATION_UPDATE, on_register_update_message },
        { WIRE_SIP_SEND, on_sip_client_send },
        { WIRE_REGISTRATION_REQUEST, on_register_message },
        { WIRE_REST_REGISTRATION, on_rest_register_message },
        { WIRE_REGISTRATION_REMOVED, on_registration_removed_message },
        { WIRE_SEND_QUEUED_MESSAGES, on_send_messages_message },
        { WIRE_SIP_DEVICE, on_device_discovery_message },
        { WIRE_TRUSTED_ADDRESS, on_address_event_message },
        { WIRE_AUTHORIZE_CALL, on_authorize_call_message },
        { WIRE_INCOMING_CALL, on_incoming_call_message },
        { WIRE_LEG_RESPONSE, on_response_message },
        { WIRE_HANGUP, on_hangup_message },
        { WIRE_PLAY_END, on_eof_message },
        { WIRE_DTMF, on_dtmf_message },
        { WIRE_CALL_TERMINATED, on_terminate_call },
        { WIRE_HOLD, on_hold_message },
        { WIRE_RECORDING_REQUEST, on_recording },
        { WIRE_CLIENT_MATTER_CODE, on_cmc_message },
        { WIRE_REFER, on_refer_message },
        { WIRE_TRUNK_STATUS, on_trunk_status },
        { WIRE_ADMIN_EMAIL, soap_admin_email },
        { WIRE_LEG_PORT, on_leg_port },
        { WIRE_RECORDING_FILE, on_recording_done_message },
        { WIRE_INSTANT_MESSAGE, on_instant_message },
        { WIRE_DNS_ANSWER, on_udp_send_message },
        { WIRE_LEG_CODEC, on_set_codec_message },
        { WIRE_KEEP_CONNECTION, on_keep_connection_message },
        { WIRE_DIGEST_FAILURE, on_digest_failure_message },
    };
    // Comparing function pointers runs no handler, so this test needs no tables and no rows.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(ctrl_message_handler(r.type), r.handler);
    }
    // The web layer's message goes through its slot; every message of the
    // schema has a handler, and no other type has one.
    EXPECT_NE(ctrl_message_handler(WIRE_WEBRTC_DTLS), nullptr);
    // The rows alone would not notice a handler that has no row here. This walk over all 256 slots
    // counts the filled ones: 28 rows and the DTLS message make 29, so a type added to the
    // dispatcher fails here until it gets its row.
    int handled = 0;
    for (int type = 0; type < 256; type++) {
        if (ctrl_message_handler(type) == nullptr)
            continue;
        handled++;
        EXPECT_NE(wire_message_form(type), nullptr) << type;
    }
    EXPECT_EQ(handled, static_cast<int>(std::size(rows)) + 1);
}

// The effects read back: the client matter code a WIRE_CLIENT_MATTER_CODE
// leaves on the leg's call object, the access entries of
// WIRE_TRUSTED_ADDRESS.
class CtrlDispatchRun : public ::testing::Test {
protected:
    // Lays out the path a client matter code takes: the message names leg "7", the leg's legs_ref
    // names the call object, and cmc() reads the code there. Both tables are emptied first, so no
    // other leg can answer to that id.
    void SetUp() override
    {
        build_tables();
        log_capture_all();
        acl_clear();
        clear_table(legs);
        clear_table(cobjs);
        call = create_row(cobjs, false);
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, str_from_cstr("7"), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_state, str_from_cstr("connected"), false, false);
        // The hooks are one global object, so they are kept here before a test may null a slot.
        // The log is cleared last, so that only lines from the test's own messages are counted.
        saved_web = messaging_web_hooks;
        clear_log();
    }
    // Access entries and hooks outlive the fixture object; without this, a slot nulled by one test
    // would stay null in the next.
    void TearDown() override
    {
        acl_clear();
        messaging_web_hooks = saved_web;
        clear_log();
    }
    // Field 19 carries the leg's id and field 25 the code. The code comes last in the record,
    // which the test of a shortened record depends on.
    static str code(const char* value) { return record(WIRE_CLIENT_MATTER_CODE, { { 19, "7" }, { 25, value } }); }
    std::string cmc() { return to_std(get(cobjs, call, cobjs_cmc)); }

    int call = 0;
    messaging_web_services saved_web{};
};

TEST_F(CtrlDispatchRun, MessagesOfOneEntryRunInTheirOrder)
{
    // The first and last messages write the same column, so "2" at the end shows that the last one
    // ran after the first. The entry between them shows that a message of another type does not
    // stop the loop.
    ctrl_dispatch(code("1") + record(WIRE_TRUSTED_ADDRESS, { { 4, ipv4_a }, { 107, "1" } }) + code("2"));
    EXPECT_EQ(cmc(), "2");
    EXPECT_NE(to_std(acl_entries_json()), "[]");
}

TEST_F(CtrlDispatchRun, UnknownTypesAndFieldsPassWithoutALine)
{
    // 47 (a rejected certificate) has no handler on this side either.
    str entry = record(99, { { 19, "7" }, { 46, "1" } }) + record(47, { { 19, "7" } }) +
                record(0, {}) + record(255, { { 1, "x" } }) +
                record(WIRE_CLIENT_MATTER_CODE, { { 200, "odd" }, { 19, "7" }, { 25, "4711" } });
    // Types 0 and 255 are the two ends of the handler array. The known message stands last, so
    // "4711" arrives only if the loop went past all four unhandled records and the handler past
    // field 200.
    ctrl_dispatch(entry);
    EXPECT_EQ(cmc(), "4711");
    EXPECT_EQ(logged_lines(), std::vector<std::string>{});
}

TEST_F(CtrlDispatchRun, WebrtcMessagesAreDroppedWhileTheWebLayerIsAbsent)
{
    // The type still has its handler, which finds the slot null and returns. The code "9" behind
    // it shows that the rest of the entry is handled.
    messaging_web_hooks.webrtc_dtls = nullptr;
    ctrl_dispatch(record(WIRE_WEBRTC_DTLS, { { 19, "c1" } }) + code("9"));
    EXPECT_EQ(cmc(), "9");
}

TEST_F(CtrlDispatchRun, RecordCutShortEndsTheEntryWithWhatIsThere)
{
    // The second record's value stops two bytes into its code.
    str cut = code("4711");
    // The last two bytes of the record are the "11" of "4711", so "47" remains. Sending "1" first
    // tells the outcomes apart: a dropped record would leave "1", not "47".
    ctrl_dispatch(code("1") + substr(cut, 0, string_length(cut) - 2));
    EXPECT_EQ(cmc(), "47");
}

} // namespace
