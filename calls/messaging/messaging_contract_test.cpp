// The contract with the server side: each of its senders whose message is
// handled here runs on fixture values and goes through out_post and the
// real drain into the handlers; the record the handlers' decoders make of
// it (or the access list, or the connection) holds exactly the fields that
// were written.
#include "media/srv/srv_messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

namespace {


// Posts with the server side's own senders and compares what comes out on the control side. The
// real handlers run during the drain, so the fixture supplies the tables, log capture and access
// list they work on, and clears the global ones again afterwards.
class MessagingContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        log_capture_all();
        // The tests compare the whole access list as one JSON text, so an entry left by an earlier
        // test would make them fail.
        acl_clear();
        // The call events below name leg 7, and their handlers work on the real legs table, so a
        // connected leg with that id has to exist first.
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, S("7"), false, false);
        set(legs, leg, legs_ref, S("3"), false, false);
        set(legs, leg, legs_state, S("connected"), false, false);
    }
    void TearDown() override
    {
        connection_map.clear();
        acl_clear();
        clear_log();
    }
    // The call-event records of what the server side posted since the last
    // look, as the control side's handlers read them (the handlers ran).
    std::vector<std::string> run()
    {
        // The drain comes before the take: a posted message is recorded, and then handled, only
        // when its queue's timer runs.
        recorder.drain();
        std::vector<std::string> out;
        for (const posted& p : recorder.take_messages()) {
            // describe_message gives an empty text for a type that is not a call-event record.
            // Such messages are left out here although their handlers did run, so an empty result
            // does not mean that nothing was posted.
            std::string line = describe_message(p);
            if (!line.empty())
                out.push_back(line);
        }
        return out;
    }
    using calls = std::vector<std::string>;

    // gtest builds the fixture before SetUp and destroys it after TearDown, so the dispatchers
    // stay installed through both. With the default arguments messages go on to ctrl_dispatch,
    // while commands the handlers send back are recorded and go no further.
    inbox_recorder recorder;
};

TEST_F(MessagingContract, CallEventsArriveWithTheFieldsTheServerWrote)
{
    post_client_matter_code(7, S("4711"));
    EXPECT_EQ(run(), calls{ "client_matter_code leg=7 code=4711" });
    post_dtmf(7, '#');
    EXPECT_EQ(run(), calls{ "on_dtmf leg=7 digits=#" });
    post_call_terminated(7);
    EXPECT_EQ(run(), calls{ "call_terminated leg=7" });
    post_play_end(7, S("$m/moh.wav space20"));
    EXPECT_EQ(run(), calls{ "on_play_end leg=7 files=$m/moh.wav space20" });
    post_hangup(7, S("nomedia"), S("VQSessionReport: CallTerm"));
    EXPECT_EQ(run(), calls{ "on_hangup leg=7 reason=nomedia report=VQSessionReport: CallTerm" });
    post_hold(7, S("sendonly"));
    EXPECT_EQ(run(), calls{ "on_hold leg=7 direction=sendonly" });
    post_recording_request(7, S("on"));
    EXPECT_EQ(run(), calls{ "call_record_control leg=7 value=on" });
    // The CSeq 3000000000 lies above 2147483647, the largest signed 32-bit value, so a signed
    // conversion anywhere on the way would change the number.
    post_refer(7, S("<sip:200@pbx.example>"), S("<sip:100@pbx.example>"), S("Phone/2"),
               3000000000u);
    EXPECT_EQ(run(), calls{ "on_refer leg=7 refer_to=<sip:200@pbx.example> "
                            "referred_by=<sip:100@pbx.example> user_agent=Phone/2 "
                            "cseq=3000000000" });
    // Both values of the body flag are sent, since a flag that got lost on the way would look the
    // same as false.
    for (bool body : { true, false }) {
        post_leg_response(7, 183, S("Session Progress"), 102, S("INVITE"), S("sendrecv"),
                          S("<sip:200@192.0.2.9>"), body, S("sendonly"), S("SIP/2.0 183 ..."));
        EXPECT_EQ(run(), calls{ std::string("on_leg_response leg=7 code=183 reason=Session "
                                            "Progress cseq=102 method=INVITE direction=sendrecv "
                                            "contact=<sip:200@192.0.2.9> body=") +
                                (body ? "1" : "0") + " early=sendonly text=SIP/2.0 183 ..." });
    }
    post_leg_codec(7, S("opus"));
    EXPECT_EQ(run(), calls{ "set_leg_codec leg=7 codec=opus" });
}

TEST_F(MessagingContract, NewCallsArriveWhole)
{
    // The fields this query does not set, such as the call id, contact and codec, must come out
    // empty on the other side, not with leftovers or made-up defaults.
    inbound_call_query q;
    q.port = 5;
    q.from = S("\"Alice\" <sip:100@pbx.example>");
    q.to = S("<sip:200@pbx.example>");
    q.called_uri = S("sip:200@pbx.example");
    q.source_key = S("udp:[2001:db8::7]:5062");
    q.connection_key = S("udp:1");
    q.trunk = S("4");
    q.p_preferred_identity = S("<sip:p@h>");
    q.registration_key = S("reg@h");
    q.p_asserted_identity = S("<sip:a@h>");
    q.remote_party_id = S("<sip:r@h>");
    q.invite_text = S("INVITE sip:200@pbx.example SIP/2.0");
    // The length is given because the address contains zero bytes, which would end a C string
    // after the fourth byte. The line printed below shows only its size, 16B.
    q.source.address = str_from_bytes("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16);
    q.source.port = 5062;
    post_authorize_inbound_call(q);
    EXPECT_EQ(run(), calls{ "authorize_inbound_call leg=5 call_id= uri=sip:200@pbx.example "
                            "from=\"Alice\" <sip:100@pbx.example> to=<sip:200@pbx.example> "
                            "contact= diversion= trunk=4 replaces= codec= ppi=<sip:p@h> "
                            "registration=reg@h pai=<sip:a@h> rpi=<sip:r@h> "
                            "source=udp:[2001:db8::7]:5062 text=INVITE sip:200@pbx.example "
                            "SIP/2.0 address=16B port=5062 privacy=0 auto= connection=udp:1 "
                            "history=" });

    incoming_call_report r;
    r.port = 6;
    r.call_id = S("abc@h");
    r.from = S("<sip:100@pbx.example>");
    r.to = S("<sip:200@pbx.example>");
    r.contact = S("<sip:100@192.0.2.7:5060>");
    r.called_uri = S("sip:200@pbx.example");
    r.source_key = S("tls:192.0.2.7:5061");
    r.connection_key = S("tls:12");
    // The codec is a number here but arrives as the text "9", as call_request keeps it.
    r.codec = 9;
    r.trunk = S("4");
    r.replaces = S("x@h;to-tag=1;from-tag=2");
    r.privacy_id = true;
    r.auto_answer = true;
    r.diversion = S("<sip:300@pbx.example>");
    // Several history entries must keep their number and order; describe joins them with "|" in
    // the expected line.
    r.history_info = { S("<sip:h1>;index=1"), S("<sip:h2>;index=1.1"), S("<sip:h3>;index=1.2") };
    post_incoming_call(r);
    EXPECT_EQ(run(), calls{ "accept_incoming_call leg=6 call_id=abc@h uri=sip:200@pbx.example "
                            "from=<sip:100@pbx.example> to=<sip:200@pbx.example> "
                            "contact=<sip:100@192.0.2.7:5060> diversion=<sip:300@pbx.example> "
                            "trunk=4 replaces=x@h;to-tag=1;from-tag=2 codec=9 ppi= "
                            "registration= pai= rpi= source=tls:192.0.2.7:5061 text= "
                            "address=0B port=0 privacy=1 auto=true connection=tls:12 "
                            "history=<sip:h1>;index=1|<sip:h2>;index=1.1|<sip:h3>;index=1.2" });

    // The same report goes out again with both flags off: privacy then prints as 0, but
    // auto_answer arrives as an empty text and not as "false".
    r.privacy_id = false;
    r.auto_answer = false;
    r.history_info.clear();
    post_incoming_call(r);
    std::vector<std::string> got = run();
    // Stops the test here if nothing or more than one record came, as got[0] is read next.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(" privacy=0 auto= connection=tls:12 history="), std::string::npos)
        << got[0];
}

TEST_F(MessagingContract, TrustedAddressAndKeptConnection)
{
    // The third argument picks the transport, 2 for tcp and 1 for udp. Port 0 gives an entry for
    // the whole address with mask 32; port 5060 below adds the 16 port bits, hence mask 48.
    post_trusted_address(str_from_bytes("\xc0\x00\x02\x07", 4), 0, 2, 0, S("Trunk carrier"));
    post_trusted_address(str_from_bytes("\xc0\x00\x02\x08", 4), 5060, 1, 90, str());
    // Neither message type has a line in describe_message, so the result is empty, but the call is
    // needed: its drain runs the handlers that fill the access list.
    EXPECT_EQ(run(), calls{});
    // The address posted second is listed first.
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"192.0.2.8\",\"port\":5060,\"mask\":48,\"type\":\"udp\","
              "\"duration\":90,\"enabled\":true,\"comment\":\"\"},"
              "{\"adr\":\"192.0.2.7\",\"port\":0,\"mask\":32,\"type\":\"tcp\",\"duration\":0,"
              "\"enabled\":true,\"comment\":\"Trunk carrier\"}]");

    // Indexing the map creates the connection. Its number, 12, is the one after the colon in the
    // key "tls:12" posted below.
    connection& c = connection_map[12];
    c.id = 12;
    c.protocol = CONNECTION_SIP;
    post_keep_connection(S("tls:12"), 7200);
    EXPECT_EQ(run(), calls{});
    // The 7200 seconds posted must now be running on the connection's own idle timer.
    EXPECT_EQ(timer_remaining_seconds(connection_map[12].idle_timer), 7200);
}

// Feeds the handlers bytes made by tests/tools/tlv.py instead of by the C++ senders, so a mistake
// shared by this program's writer and reader would still show.
TEST_F(MessagingContract, EntryWrittenByTheReferenceWriterIsHandledWhole)
{
    if (!run_ok("python3 -c pass"))
        GTEST_SKIP() << "python3 missing";
    // One line makes one record: its type, then its fields. Field codes have a meaning per type:
    // 107 is the hangup reason in record 18 but the transport in record 3. The unnamed stream
    // closes at the end of the statement, so the file is complete before the tool reads it.
    std::ofstream("entry.txt")
        << "22 19=\"7\" 26=\"486\" 51=\"Busy Here\" 36=\"1\" 75=\"INVITE\" 58=\"true\"\n"
           "18 19=\"7\" 107=\"reject\" 117=\"\"\n"
           "3 4=\"\\u00c0\\u0000\\u0002\\u0009\" 101=\"5061\" 107=\"2\"\n";
    std::string bytes =
        run_checked("python3 " + source_path("tests/tools/tlv.py") + " encode entry.txt");
    ASSERT_FALSE(bytes.empty());
    // All three records go in as a single entry, so the dispatcher has to walk on to the second
    // and third.
    out_post(from_std(bytes));
    // Fields absent from the entry, such as direction and contact, read as empty. The parentheses
    // around calls keep the macro from splitting its arguments at the comma between the two
    // records.
    EXPECT_EQ(run(), (calls{ "on_leg_response leg=7 code=486 reason=Busy Here cseq=1 "
                                  "method=INVITE direction= contact= body=1 early= text=",
                                  "on_hangup leg=7 reason=reject report=" }));
    // The third record carried no duration and no comment, which come out as 0 and an empty text.
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"192.0.2.9\",\"port\":5061,\"mask\":48,\"type\":\"tcp\","
              "\"duration\":0,\"enabled\":true,\"comment\":\"\"}]");
}

} // namespace
