// The contract of the commands between the two sides: every control-side
// sender writes its records (fixture values through its table, or the
// sender itself where it has no table), they go through the real drains
// into dispatch_srv_command, and what each handler asks for is recorded.
// A field written that the handler never reads, or read that no sender
// writes, fails unless the table below gives the reason.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "calls/calls_install.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/command_form.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/packet_commands.h"
#include "calls/messaging/registration_messages.h"
#include "calls/messaging/settings_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/messaging/trunk_commands.h"
#include "core/records.h"
#include "media/media_install.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_test_util.h"
#include "net/dns.h"
#include "runtime/log_test_util.h"

using namespace messaging_test;

namespace {

str S(const char* text) { return str_from_cstr(text); }

// Each form here must post exactly one command, or collect in run_senders fails. Forms that share
// a command code have their fields merged under that code.
const command_form* const forms[] = {
    &play_file_form, &play_file_plain_form, &play_music_form, &set_recording_form, &set_pcap_form,
    &audio_flush_form, &call_mute_form, &change_record_filename_form, &clear_rtp_dest_form,
    &conference_announcement_form, &conf_mute_form, &fax_detection_form, &mute_recording_form,
    &playback_speed_form, &start_t38_form, &add_fax_page_form, &start_dialog_form, &page_dialog_form,
    &dialog_state_form, &set_codecs_form, &reinvite_form, &refer_to_form, &change_rtp_dest_form,
    &connect_calls_form, &subscription_timeout_form, &replicate_domains_form, &reset_form,
    &register_policy_accept_form, &register_policy_refuse_form, &update_socket_form, &sip_filter_form,
    &received_sip_packet_form, &dns_request_form, &register_response_form, &setting_form,
    &pcap_add_sip_form, &delete_callport_form, &delete_file_form, &move_ivr_form, &refer_response_form,
    &refer_notify_form, &send_aoc_form, &send_message_form, &send_notify_form, &send_notify_talk_form,
    &send_info_form, &caller_id_form, &set_listener_form, &set_password_form, &setup_trunk_form,
    &delete_trunk_form, &reregister_trunk_form, &refresh_trunk_registration_form,
};

// The value of a run-of-records row: (command, row code) -> the records.
str records_for(int command, int code)
{
    // Tested before the command is looked at, so a 153 row of whatever command gets the same two
    // pairs: 153 "u1", 95 "p1", 153 "u2", 95 "p2". Code 95 therefore counts as written although
    // the row names just 153.
    if (code == 153)
        return command_pairs(153, 95, { { S("u1"), S("p1") }, { S("u2"), S("p2") } });
    // One row, two codes: the run holds a 5 and a 63, and both land in the written set of command
    // 78.
    if (command == 78 && code == 5)
        return tlv_append(5, S("Bellcore-dr2")) + tlv_append(63, S("pbx.example"));
    if (command == 78 && code == 62)
        return command_each(62, { S("<sip:h1>;index=1") });
    // The 64 and the 6 sit inside the 43 record. The written set takes top-level codes, so it gets
    // 43 alone, which is why the row of command 46 below excuses 6 and 64.
    if (command == 46 && code == 43)
        return tlv_append(43, tlv_append(64, S("1")) + tlv_append(6, S("pbx.example")));
    // The numbers of the two ports that SetUp allocates, so a handler that looks up its legs finds
    // both.
    if (code == 19)
        return command_each(19, { S("0"), S("1") });
    if (code == 64)
        return command_each(64, { S("r1") });
    // The row's own code 89 does not appear in its run: what counts as written is one 85 and one
    // 159.
    if (code == 89)
        return tlv_append(85, S("X-A")) + tlv_append(159, S("b"));
    // An empty run adds no bytes to the command. A new FIELD_RECORDS row needs a fixture above, or
    // its codes stay out of the written set and those the handler reads are reported as "read,
    // never written".
    return str();
}

// What the handler of each code names, and the fields that stand outside
// the contract with the reason. Codes 5, 70 and 75 are read by the
// recording unit, not built yet: their handlers are stand-ins.
const struct {
    int code;
    // Kept by hand and checked from two sides: against the fields the senders wrote, and against
    // the codes the handler asked for while it ran. A command with an empty set here, such as 41,
    // fails as soon as a field is written to it or read by its handler.
    std::set<int> reads;
    // An excuse holds only while it is true. Command 61 writes 68 and does not list it under
    // reads; once 68 is added to reads, or no longer sent, the entry itself fails the test.
    std::map<int, const char*> written_not_read;
    std::map<int, const char*> read_not_written;
} handlers[] = {
    { 0, { 45, 64, 73, 134 }, {}, {} },
    { 2, { 53 }, {}, {} },
    { 4, { 19, 84 }, {}, {} },
    { 5, {}, { { 19, "recording unit" }, { 64, "recording unit" }, { 109, "recording unit" } }, {} },
    { 6, { 2, 19, 139 }, {}, { { 139, "legs to disconnect: the sender only connects" } } },
    { 7, { 19 }, {}, {} },
    { 8, { 30, 85 }, {}, {} },
    { 9, { 30, 84 }, {}, {} },
    { 10, { 19 }, {}, {} },
    { 11, { 66 }, {}, {} },
    { 12, { 16, 85 }, {}, {} },
    { 13, { 85 }, {}, {} },
    { 23, { 4, 11, 149 }, {}, {} },
    { 36, { 57, 144 }, {}, {} },
    { 37, { 19, 95, 153 }, {}, {} },
    { 38, { 45, 66, 73, 134, 145 }, {}, {} },
    { 39, { 19, 26, 36, 51 }, {}, {} },
    { 40, { 15, 19 }, {}, {} },
    { 41, {}, {}, {} },
    { 45, { 19, 26, 36, 50, 51 }, {}, {} },
    { 46, { 6, 43, 64 }, {}, { { 6, "inside each 43" }, { 64, "inside each 43" } } },
    { 48, { 85 }, {}, {} },
    { 49, {}, {}, {} },
    { 51, { 8, 19 }, {}, {} },
    { 52, { 15, 19, 57, 64, 75, 85, 144, 149, 159 }, {}, {} },
    { 53, { 15, 19, 49, 149 }, {}, {} },
    { 54, { 19, 49 }, {}, {} },
    { 56,
      { 19, 57, 115, 144 },
      {},
      { { 57, "out-of-dialog REFER to a registration: no sender yet" },
        { 115, "out-of-dialog REFER to a registration: no sender yet" } } },
    { 57, { 17, 19 }, {}, {} },
    { 59, { 15, 19, 149 }, {}, {} },
    { 60, { 85, 159 }, {}, {} },
    { 61,
      { 1,  3,  7,  10, 14, 24, 31, 35,  37,  38,  40,  41,  43,  44,  46,  50,  56,  70,  76,  85,  89,  91,
        95, 105, 114, 118, 120, 123, 124, 125, 129, 130, 143, 147, 149, 153, 156, 157, 158, 163, 166, 167, 168, 170 },
      { { 68, "interoffice: the server side's trunk has no use for it" } },
      {} },
    { 62, { 17, 19 }, {}, {} },
    { 63, { 19, 27, 28, 29, 47 }, {}, {} },
    { 64,
      { 19, 21, 22, 23, 43, 48, 55, 95, 106, 146, 148, 153 },
      {},
      { { 21, "authentication flags of a caller call control never sets yet" },
        { 22, "authentication flags of a caller call control never sets yet" },
        { 23, "authentication flags of a caller call control never sets yet" } } },
    { 65, { 16, 19, 31, 32, 48, 90, 96, 98, 99, 100, 111, 121, 136, 137 }, {}, {} },
    { 66, { 19, 52 }, {}, {} },
    { 68, { 2, 19, 139 }, {}, {} },
    { 69,
      { 19, 80, 81, 82, 83, 165 },
      {},
      { { 83, "the music's start level: the sender starts at 0 (it fades in from silence)" } } },
    { 70, {}, { { 19, "recording unit" }, { 84, "recording unit" } }, {} },
    { 71, { 64, 95, 153 }, {}, {} },
    { 72, { 19, 96, 111 }, {}, {} },
    { 73, { 19, 133 }, {}, {} },
    { 74, { 16, 19, 98, 99, 100, 133 }, {}, {} },
    { 75,
      {},
      { { 9, "recording unit" },
        { 19, "recording unit" },
        { 48, "recording unit" },
        { 64, "recording unit" },
        { 99, "recording unit" },
        { 108, "recording unit" },
        { 109, "recording unit" } },
      {} },
    { 76, { 13, 19, 43, 55, 95, 106, 148, 153 }, {}, {} },
    { 77, { 43, 159 }, {}, {} },
    { 78,
      { 0,  5,  19,  27,  28,  29,  39,  42,  43,  47,  48,  57,  62,  63,  72,  90,  92,  93,
        95, 96, 97, 102, 103, 111, 112, 115, 122, 127, 132, 144, 146, 150, 153, 155, 164, 169 },
      {},
      { { 39, "keep In-Reply-To off between trunks: the transfer that sets it is not built" },
        { 96, "capture of the new leg: the start record carries none yet" },
        { 111, "capture of the new leg: the start record carries none yet" } } },
    { 79, { 19, 52, 109, 135 }, {}, {} },
    { 81, { 34, 71, 151 }, {}, {} },
    { 84, { 19, 132 }, {}, {} },
    { 85, { 15, 19, 117 }, {}, {} },
};

// At namespace scope because record_read is a plain function with no fixture to store into.
// Collect empties it before each drain, so the codes belong to one sender's command; repeated
// reads of a code collapse in the set.
std::set<int> recorded_reads;
void record_read(int code) { recorded_reads.insert(code); }
// Takes the place of dns_send_query during the test, so a lookup started by a handler sends
// nothing to the network.
void no_query(const str&, const str&) {}

class CommandContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        media_install();
        calls_install();
        // Emptied first, so that the two allocations below get ports 0 and 1, the leg numbers used
        // in records_for.
        srv_test::reset_ports();
        saved_query_ = dns_send_query;
        dns_send_query = no_query;
        // Created after the installs, since they set the dispatchers that the drains call.
        recorder_ = std::make_unique<inbox_recorder>(false, true);
        // Ports 0 and 1, so that the handlers find the legs "0" and "1".
        allocate_call_port(S("a@pbx"), S("1"));
        allocate_call_port(S("b@pbx"), S("2"));
    }
    void TearDown() override
    {
        srv_field_read_seam = nullptr;
        recorder_.reset();
        srv_test::reset_ports();
        dns_send_query = saved_query_;
        clear_log();
    }
    // Each sender's records, posted, drained through the server side's
    // dispatcher with the read seam on: written fields and reads by code.
    void run_senders()
    {
        // Handles one sender at a time. The read seam is on just for the drain, so what gets
        // recorded is what the handler asked for while the command was dispatched.
        auto collect = [&](const char* sender) {
            srv_field_read_seam = record_read;
            recorded_reads.clear();
            recorder_->drain();
            srv_field_read_seam = nullptr;
            std::vector<posted> got = recorder_->take_commands();
            // A fatal failure here returns from the lambda and no further: this sender adds
            // nothing to the sets, and the next one still runs. Two commands from one sender fail
            // too, as only got[0] is examined.
            ASSERT_EQ(got.size(), 1u) << sender;
            for (const auto& [code, value] : got[0].values)
                written[got[0].code].insert(code);
            // Added to what earlier senders of the same code caused to be read, so handler
            // branches reached by different senders count together.
            read[got[0].code].insert(recorded_reads.begin(), recorded_reads.end());
            sent.insert(got[0].code);
        };
        for (const command_form* form : forms) {
            std::vector<str> values;
            for (int i = 0; i < form->field_count; i++) {
                const command_field& f = form->fields[i];
                // The value must make the field appear. "true" is the one word that gets a
                // FIELD_SET field written; "1" is enough for FIELD_NOT_EMPTY, and where the field
                // is a leg it names the second port from SetUp.
                if (f.when == FIELD_RECORDS)
                    values.push_back(records_for(form->code, f.code));
                else if (f.when == FIELD_SET)
                    values.push_back(S("true"));
                else
                    values.push_back(S("1"));
            }
            // A failure ends run_senders but not the test, so the senders after this one are then
            // reported as "no sender" as well. The first failure is the one to look at.
            ASSERT_TRUE(command_post_values(*form, values.data(), form->field_count)) << form->sender;
            collect(form->sender);
        }
        // These senders have no table in forms, so they are called directly. The authorization is
        // posted once with true and once with false as its first argument, to collect the fields
        // of both outcomes.
        post_call_authorization(true, false, 1, S("1"), S("127.0.0.1"), S("pbx.example"), { { S("u"), S("p") } });
        collect("post_call_authorization");
        post_call_authorization(false, false, 1, S("1"), S(""), S(""), {});
        collect("post_call_authorization, refused");
        post_set_dialog_credentials(S("1"), { { S("u"), S("p") } });
        collect("post_set_dialog_credentials");
    }

    // Keyed by command code. Indexing with a code that was not sent gives an empty set, so the
    // checks in the test need no lookup first.
    std::map<int, std::set<int>> written, read;
    std::set<int> sent;
    void (*saved_query_)(const str&, const str&) = nullptr;
    std::unique_ptr<inbox_recorder> recorder_;
};

// Joins the codes in ascending order, as a std::set iterates: {64, 19} gives "19 64" and an empty
// set gives "". Comparing this text with "" makes a failure print the offending codes.
std::string list(const std::set<int>& codes)
{
    std::string out;
    for (int c : codes)
        out += (out.empty() ? "" : " ") + std::to_string(c);
    return out;
}

TEST_F(CommandContract, EveryFieldWrittenIsReadAndEveryFieldReadIsWritten)
{
    run_senders();
    std::set<int> covered;
    for (const auto& h : handlers) {
        SCOPED_TRACE("command " + std::to_string(h.code));
        covered.insert(h.code);
        EXPECT_EQ(sent.count(h.code), 1u) << "no sender";
        std::set<int> unread, unwritten;
        // For command 61 this passes 68, which is excused, and would report a new field that is in
        // neither list.
        for (int c : written[h.code])
            if (h.reads.count(c) == 0 && h.written_not_read.count(c) == 0)
                unread.insert(c);
        // The opposite direction. Command 46 lists 6, 43 and 64 as read, but only 43 was written
        // at the top level; the other two pass through read_not_written.
        for (int c : h.reads)
            if (written[h.code].count(c) == 0 && h.read_not_written.count(c) == 0)
                unwritten.insert(c);
        EXPECT_EQ(list(unread), "") << "written, never read";
        EXPECT_EQ(list(unwritten), "") << "read, never written";
        // What the handler asked for when it ran is in its list.
        std::set<int> unnamed;
        // Checked one way only: a listed code that was not asked for in this run is no failure,
        // because a handler may branch on the fixture values and skip some of its fields.
        for (int c : read[h.code])
            if (h.reads.count(c) == 0)
                unnamed.insert(c);
        EXPECT_EQ(list(unnamed), "") << "read by the handler, missing from its list";
        // A reason that no longer applies goes.
        for (const auto& [c, why] : h.written_not_read)
            EXPECT_TRUE(written[h.code].count(c) != 0 && h.reads.count(c) == 0) << c << " " << why;
        // The mirror of the loop above: the excuse fails once a sender writes the field, or once
        // the handler's list drops it.
        for (const auto& [c, why] : h.read_not_written)
            EXPECT_TRUE(written[h.code].count(c) == 0 && h.reads.count(c) != 0) << c << " " << why;
    }
    // The loop above walks the table, so a command that is sent but has no row would go unnoticed
    // without this pass.
    for (int code : sent)
        EXPECT_EQ(covered.count(code), 1u) << "command " << code << " has no row";
    // The seam saw the handlers that read through it at work.
    for (int code : { 10, 37, 45, 61, 63, 64, 65, 69, 74, 78 })
        EXPECT_FALSE(read[code].empty()) << "command " << code << " read nothing";
}

} // namespace
