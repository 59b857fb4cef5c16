// The contract of the messages between the two sides, read off the one
// schema: every table is filled with fixture values, posted, drained
// through the real dispatcher of the other side, and each field its
// handler asked for is noted. A table row the handler never reads fails
// unless the list below gives the reason.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calls/calls_install.h"
#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/server_messages.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "media/media_install.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_test_util.h"
#include "net/dns.h"
#include "runtime/inbox.h"
#include "runtime/log_test_util.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

namespace {


// The value of one field: "1" names leg or port 1 (which the fixture has),
// a run of records holds two items, a nested field a record of its table.
str fixture_value(const wire_field& f);

str fixture_run(const wire_form& form)
{
    std::vector<str> values;
    for (int i = 0; i < form.field_count; i++)
        values.push_back(fixture_value(form.fields[i]));
    return wire_encode_values(form, values.data(), form.field_count);
}

str fixture_value(const wire_field& f)
{
    if (f.nested != nullptr) {
        str run = fixture_run(*f.nested);
        return f.rule == WIRE_RECORDS ? wire_each(f.code, { run }) : run;
    }
    switch (f.rule) {
    case WIRE_FLAG: return S("true");
    case WIRE_RECORDS: return wire_each(f.code, { S("1"), S("0") });
    default: return S("1");
    }
}

// (table id, code): why its handler does not read the field.
using field_key = std::pair<int, int>;
const std::map<field_key, const char*> not_read = {
    { { WIRE_SETUP_TRUNK, 68 }, "interoffice: the server side's trunk has no use for it" },
    { { WIRE_SEND_REFER, 57 }, "read only for a REFER outside a dialog, which has no sender yet" },
    { { WIRE_SEND_PASSWORD, SEND_PASSWORD_USER }, "no digest check waits for a fetched password yet" },
    { { WIRE_SEND_PASSWORD, SEND_PASSWORD_PASSWORD }, "no digest check waits for a fetched password yet" },
    { { WIRE_START_DIALOG_SET, 39 }, "read only between two trunk legs; the transfer that sets it is not built" },
    { { WIRE_REGISTRATION_REQUEST, 94 }, "Event parameters: the registrar has no use for them" },
    { { WIRE_SIP_SEND, 88 }, "the CSeq method: the control side reads it in the message text" },
};

// Tables whose handler reads past its lookup only with state this fixture
// does not build (a registration, a dialog, a conference, a unit's hook);
// the handler's own tests cover those paths. Some field is read, and some
// is not, or the reason goes.
const std::map<int, const char*> reached_only_with = {
    { WIRE_CONFERENCE_ANNOUNCEMENT, "a conference" },
    { WIRE_CONF_MUTE, "a conference" },
    { WIRE_WRTC_DTLS_OUTPUT, "one of the three actions named" },
    { WIRE_REGISTER_RESPONSE, "a registration by its Call-ID" },
    { WIRE_SEND_MESSAGE, "a registration by its Call-ID" },
    { WIRE_SEND_NOTIFY, "a subscription by its Call-ID" },
    { WIRE_ACCEPT_INVITE, "an INVITE waiting for its answer" },
    { WIRE_DIALOG_STATE_SET, "a dialog in the state it names" },
    { WIRE_REGISTER_POLICY_SET, "a REGISTER waiting for its policy" },
    { WIRE_ADMIN_EMAIL, "a mail setting's name" },
    { WIRE_INSTANT_MESSAGE, "two accounts" },
    { WIRE_KEEP_CONNECTION, "a stream connection of that tag" },
};

// Tables whose record the handler hands on whole, to be decoded elsewhere.
const std::map<int, const char*> handed_on = {
    { WIRE_DNS_ANSWER, "over the loopback datagram socket to the main loop's reader" },
    { WIRE_WEBRTC_DTLS, "to the web unit" },
};

// The units above calls/, each taking what it is handed.
void no_notification(int, int, const str&, const str&, const str&) {}
void no_recording_file(const str&, const str&) {}
void no_instant_message(int, int, int, const str&, const str&, const str&) {}
void no_queued_messages(const str&) {}
void no_sip_device(const str&, const str&, const str&, const str&, const str&) {}

class WireContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        build_tables();
        media_install();
        calls_install();
        srv_test::reset_ports();
        saved_hooks_ = server_message_hooks;
        server_message_hooks.send_notification = no_notification;
        server_message_hooks.receive_recording_file = no_recording_file;
        server_message_hooks.send_instant_message = no_instant_message;
        server_message_hooks.send_queued_messages = no_queued_messages;
        server_message_hooks.record_sip_device = no_sip_device;
        saved_query_ = dns_send_query;
        dns_send_query = no_query;
        recorder_ = std::make_unique<inbox_recorder>(true, true);
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, S("1"), false, false);
        set(legs, leg, legs_ref, S("1"), false, false);
        set(legs, leg, legs_state, S("connected"), false, false);
    }
    void TearDown() override
    {
        server_message_hooks = saved_hooks_;
        wire_note_reads(nullptr);
        recorder_.reset();
        srv_test::reset_ports();
        dns_send_query = saved_query_;
        clear_log();
    }
    static void no_query(const str&, const str&) {}

    // One record of the table posted and handled, ports 0 and 1 afresh so
    // that the server side finds the legs "0" and "1" (their Call-IDs too)
    // whatever the record before did to them.
    void run_one(const wire_form& form, const std::vector<str>& values)
    {
        srv_test::reset_ports();
        allocate_call_port(S("0"), S("1"));
        allocate_call_port(S("1"), S("2"));
        // The port reset takes the inboxes' dispatchers: the recorder again.
        recorder_.reset();
        recorder_ = std::make_unique<inbox_recorder>(true, true);
        str record = wire_encode_values(form, values.data(), form.field_count);
        ASSERT_FALSE(string_is_empty(record)) << form.name;
        if (form.direction == WIRE_COMMAND)
            pbxsrv_post(record);
        else
            out_post(record);
        wire_note_reads(reads_);
        recorder_->drain();
        wire_note_reads(nullptr);
        recorder_->take_commands();
        recorder_->take_messages();
    }

    // Every table of the direction, filled; then once more with each
    // optional field left out in turn, as one field can choose the path
    // (a multicast page's target, a refused caller).
    void run_all(wire_direction direction)
    {
        for (int n = 0; n < wire_schema_form_count; n++) {
            const wire_form& form = *wire_schema_forms[n];
            if (form.direction != direction)
                continue;
            std::vector<str> values;
            for (int i = 0; i < form.field_count; i++)
                values.push_back(fixture_value(form.fields[i]));
            run_one(form, values);
            for (int i = 0; i < form.field_count; i++) {
                if (form.fields[i].rule == WIRE_ALWAYS)
                    continue;
                std::vector<str> fewer = values;
                fewer[static_cast<size_t>(i)] = str();
                run_one(form, fewer);
            }
        }
    }

    // The rows of the direction's tables (their nested tables included)
    // that were not read, and the reasons that no longer apply.
    void expect_all_read(wire_direction direction)
    {
        std::vector<const wire_form*> checked;
        for (int n = 0; n < wire_schema_form_count; n++) {
            const wire_form& form = *wire_schema_forms[n];
            if (form.direction != direction)
                continue;
            checked.push_back(&form);
            for (int i = 0; i < form.field_count; i++)
                if (form.fields[i].nested != nullptr)
                    checked.push_back(form.fields[i].nested);
        }
        for (const wire_form* form : checked) {
            auto partial = reached_only_with.find(form->id);
            auto elsewhere = handed_on.find(form->id);
            int read_count = 0;
            for (int i = 0; i < form->field_count; i++) {
                int code = form->fields[i].code;
                bool was_read = (reads_[form->id] >> i & 1) != 0;
                read_count += was_read ? 1 : 0;
                auto reason = not_read.find({ form->id, code });
                if (reason != not_read.end()) {
                    EXPECT_FALSE(was_read) << form->name << " reads field " << code << " now: drop \""
                                           << reason->second << "\"";
                } else if (partial == reached_only_with.end() && elsewhere == handed_on.end()) {
                    EXPECT_TRUE(was_read) << form->name << " (" << int(form->type) << ") never reads field "
                                          << code << ", " << form->fields[i].source;
                }
            }
            if (elsewhere != handed_on.end()) {
                EXPECT_EQ(read_count, 0) << form->name << " reads its table now: drop \"" << elsewhere->second << "\"";
            }
            if (partial != reached_only_with.end()) {
                EXPECT_GT(read_count, 0) << form->name << " reads nothing of its table";
                EXPECT_LT(read_count, form->field_count)
                    << form->name << " reads every field now: drop \"" << partial->second << "\"";
            }
        }
    }

    uint64_t reads_[WIRE_FORM_IDS] = {};
    server_message_services saved_hooks_{};
    void (*saved_query_)(const str&, const str&) = nullptr;
    std::unique_ptr<inbox_recorder> recorder_;
};

TEST_F(WireContract, EveryCommandFieldIsReadByItsHandler)
{
    run_all(WIRE_COMMAND);
    expect_all_read(WIRE_COMMAND);
}

TEST_F(WireContract, EveryMessageFieldIsReadByItsHandler)
{
    run_all(WIRE_MESSAGE);
    expect_all_read(WIRE_MESSAGE);
}

} // namespace
