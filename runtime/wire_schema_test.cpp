// Every table of the schema, round-tripped by itself: encoded with every
// field set and with each optional field empty, decoded with the same
// table, compared field by field; refused when a value is one byte over
// the record limit; read without harm when cut short or mixed with codes
// the table does not know.
#include "runtime/wire_schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/test_util.h"
#include "runtime/inbox.h"
#include "runtime/log_test_util.h"
#include "runtime/record.h"
#include "runtime/wire.h"

namespace {

// Goes into the failure messages: the tests loop over all the tables, and a bare mismatch would
// not tell which one failed.
std::string name_of(const wire_form& form)
{
    return std::string(form.name) + " (" + std::to_string(form.type) + ")";
}

// A value that tells every field of every table apart.
str text_for(const wire_form& form, const wire_field& f, const char* suffix)
{
    // For code 19 and suffix "a" the text is the table's name followed by "/19a". A value that
    // ends up under another field or table therefore fails the comparison, and the suffix keeps
    // the two items of a repeated field apart.
    return from_std(std::string(form.name) + "/" + std::to_string(f.code) + suffix);
}

// Declared ahead because it and full_value call each other for nested tables. The recursion ends
// at a table without nested fields; a table nested in itself would not end.
std::vector<str> values_for(const wire_form& form);

// The value one field gets when every field is set: a nested table's run
// for a nested field (two of them for a repeated one), two records for a
// repeated field, "true" for a flag.
str full_value(const wire_form& form, const wire_field& f)
{
    // Tested before the rule, since a nested field can also be a repeated one. The same run is
    // used twice there, which lets expect_read_back rebuild the expected values for both items
    // with one call to values_for.
    if (f.nested != nullptr) {
        std::vector<str> inner = values_for(*f.nested);
        str run = wire_encode_values(*f.nested, inner.data(), static_cast<int>(inner.size()));
        return f.rule == WIRE_RECORDS ? wire_each(f.code, { run, run }) : run;
    }
    switch (f.rule) {
    case WIRE_FLAG: return str_from_cstr("true");
    case WIRE_RECORDS: return wire_each(f.code, { text_for(form, f, "a"), text_for(form, f, "b") });
    default: return text_for(form, f, "");
    }
}

std::vector<str> values_for(const wire_form& form)
{
    // One value per row in table order, so values[i] belongs to form.fields[i]. The tests rely on
    // this when they overwrite a single value.
    std::vector<str> out;
    for (int i = 0; i < form.field_count; i++)
        out.push_back(full_value(form, form.fields[i]));
    return out;
}

// The value of the outer record, checked for the table's type.
str outer_value(const wire_form& form, const str& record)
{
    // A copy, because tlv_next takes each record it reads off the front of its buffer. What is
    // left afterwards shows whether anything followed the first record.
    str buffer = record;
    int type = -1;
    str value;
    // EXPECT and not ASSERT: a googletest ASSERT returns without a value, which does not compile
    // in a function that returns str.
    EXPECT_TRUE(tlv_next(buffer, type, value));
    EXPECT_EQ(type, form.type);
    EXPECT_TRUE(string_is_empty(buffer)) << "one record";
    return value;
}

str encoded_fields(const wire_form& form, const std::vector<str>& values)
{
    str record = wire_encode_values(form, values.data(), static_cast<int>(values.size()));
    // A nested table encodes to the bare run of its fields; a command or message has one more
    // record around them, carrying the type, which is taken off here so that both kinds can be
    // decoded alike.
    return form.direction == WIRE_NESTED ? record : outer_value(form, record);
}

// Field by field: what was written (values) is what the decoder reads.
void expect_read_back(const wire_form& form, const std::vector<str>& values, const str& fields)
{
    wire_fields f;
    wire_decode(form, fields, f);
    for (int i = 0; i < form.field_count; i++) {
        const wire_field& field = form.fields[i];
        SCOPED_TRACE(name_of(form) + " field " + std::to_string(field.code) + " " + field.source);
        const str& v = values[static_cast<size_t>(i)];
        // The encoder's rules worked out a second time: a flag counts as written for "true" alone,
        // a WIRE_ALWAYS field even when empty, and the other rules when the value is not empty.
        bool written = field.rule == WIRE_FLAG ? equals_cstr(v, "true")
                                               : field.rule == WIRE_ALWAYS || !string_is_empty(v);
        EXPECT_EQ(wire_has(f, field.code), written);
        if (!written)
            continue;
        if (field.rule == WIRE_RECORDS) {
            // The run was written with wire_each: read back item by item.
            std::vector<str> items = wire_list(f, field.code);
            // The value is itself a run of records under this field's code, so putting the items
            // back together must give the same bytes. That checks their number and order as well
            // as their text.
            str again = wire_each(field.code, items);
            EXPECT_EQ(to_std(again), to_std(v));
            if (field.nested != nullptr)
                for (const str& item : items)
                    expect_read_back(*field.nested, values_for(*field.nested), item);
        } else if (field.rule == WIRE_FLAG) {
            EXPECT_TRUE(wire_true(f, field.code));
        } else {
            EXPECT_EQ(to_std(wire_text(f, field.code)), to_std(v));
            // An empty value of a WIRE_ALWAYS field is left alone: the nested check expects the
            // full set from values_for and would fail on it.
            if (field.nested != nullptr && !string_is_empty(v))
                expect_read_back(*field.nested, values_for(*field.nested), wire_text(f, field.code));
        }
    }
}

bool is_optional(const wire_field& f) { return f.rule != WIRE_ALWAYS; }

class WireSchema : public ::testing::Test {
protected:
    void SetUp() override { log_capture_all(); }
    void TearDown() override
    {
        // The dispatchers and the log outlive a test, so they are reset here, where it also
        // happens after an ASSERT has ended the test early.
        inbox_set_dispatchers(nullptr, nullptr);
        clear_log();
    }
};

TEST_F(WireSchema, EveryTableRoundTripsWithEveryFieldSet)
{
    for (int n = 0; n < wire_schema_form_count; n++) {
        const wire_form& form = *wire_schema_forms[n];
        std::vector<str> values = values_for(form);
        expect_read_back(form, values, encoded_fields(form, values));
    }
}

TEST_F(WireSchema, EachOptionalFieldLeftEmptyIsLeftOut)
{
    for (int n = 0; n < wire_schema_form_count; n++) {
        const wire_form& form = *wire_schema_forms[n];
        for (int i = 0; i < form.field_count; i++) {
            const wire_field& field = form.fields[i];
            std::vector<str> values = values_for(form);
            // A flag is switched off with a word, the other fields with an empty value. Fields
            // marked WIRE_ALWAYS go through this too; expect_read_back then wants them present and
            // empty.
            values[static_cast<size_t>(i)] = field.rule == WIRE_FLAG ? str_from_cstr("false") : str();
            str fields = encoded_fields(form, values);
            expect_read_back(form, values, fields);
            if (is_optional(field)) {
                // Nothing of that code at all, not an empty record.
                str cursor = fields;
                int code = 0;
                str value;
                // Walks the outer level alone. A nested value is passed over as one piece, so an
                // equal code inside it does not count as a hit.
                while (tlv_next(cursor, code, value))
                    EXPECT_NE(code, field.code) << name_of(form);
            }
        }
    }
}

// A flag is written only for the exact word: a sender's "TRUE" or "1"
// would read as false on the other side.
TEST_F(WireSchema, FlagIsWrittenOnlyForTheExactWord)
{
    for (int n = 0; n < wire_schema_form_count; n++) {
        const wire_form& form = *wire_schema_forms[n];
        for (int i = 0; i < form.field_count; i++) {
            if (form.fields[i].rule != WIRE_FLAG)
                continue;
            for (const char* word : { "TRUE", "1", "yes", "" }) {
                std::vector<str> values = values_for(form);
                values[static_cast<size_t>(i)] = str_from_cstr(word);
                wire_fields f;
                wire_decode(form, encoded_fields(form, values), f);
                // Checks for absence, which is stricter than asking wire_true: a flag sent with
                // some other word would also read as false.
                EXPECT_FALSE(wire_has(f, form.fields[i].code)) << name_of(form) << " " << word;
            }
        }
    }
}

std::string too_long_line(const wire_form& form, int64_t size)
{
    return std::string(form.direction == WIRE_MESSAGE ? "Message " : "Command ") +
           std::to_string(form.type) + " (" + form.name + "): " + std::to_string(size) +
           " bytes do not fit a record, not sent";
}

// Does nothing with what it is given; the test compares the inbox lengths instead.
void count_post(const str&) {}

TEST_F(WireSchema, ValueOneByteOverTheLimitRefusesTheWholeMessage)
{
    const str big = str_fill_char('x', TLV_MAX_VALUE + 1);
    inbox_set_dispatchers(count_post, count_post);
    // Taken beforehand so that entries already in the inboxes do not matter, just the change.
    int srv_before = srv_inbox_length();
    int ctrl_before = ctrl_inbox_length();
    for (int n = 0; n < wire_schema_form_count; n++) {
        const wire_form& form = *wire_schema_forms[n];
        // A nested table travels inside another record and is not posted by itself.
        if (form.direction == WIRE_NESTED)
            continue;
        for (int i = 0; i < form.field_count; i++) {
            // A flag's value is "true" or nothing.
            if (form.fields[i].rule == WIRE_FLAG)
                continue;
            SCOPED_TRACE(name_of(form) + " field " + std::to_string(form.fields[i].code));
            std::vector<str> values = values_for(form);
            values[static_cast<size_t>(i)] = big;
            // The log folds a line repeated word for word: a line between
            // two runs keeps each refusal a line of its own.
            log_add_message_global(LOG_GENERAL, 1, 0, str_from_cstr("next field"), empty_str);
            clear_log();
            EXPECT_FALSE(wire_post_values(form, values.data(), form.field_count));
            std::vector<std::string> lines = logged_lines();
            // ASSERT, because lines[0] is read next and must exist.
            ASSERT_EQ(lines.size(), 1u);
            // The size and the name, never the value.
            std::string head = too_long_line(form, 0);
            // The real size depends on the other fields' values, so the expected line is built
            // with 0 and cut after the first ": ". What remains is the direction, type and name.
            head = head.substr(0, head.find(": ") + 2);
            EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(" bytes do not fit a record, not sent"), std::string::npos);
            EXPECT_EQ(lines[0].find("xxxx"), std::string::npos);
        }
    }
    EXPECT_EQ(srv_inbox_length(), srv_before);
    EXPECT_EQ(ctrl_inbox_length(), ctrl_before);
}

TEST_F(WireSchema, MessageOverTheLimitAsAWholeIsRefusedWithItsSize)
{
    // Two fields that each fit a record but not together.
    const str half = str_fill_char('y', TLV_MAX_VALUE / 2);
    str record = wire_encode(wire_hold, { half, half });
    EXPECT_TRUE(string_is_empty(record));
    // Each field costs 4 bytes of header plus its value. For an even limit the sum is
    // TLV_MAX_VALUE + 8, so two halves that look as if they would just fit do not.
    int64_t size = 2 * (4 + static_cast<int64_t>(TLV_MAX_VALUE / 2));
    EXPECT_TRUE(was_logged(too_long_line(wire_hold, size)));
    // At the limit it still goes: 4 + value = the largest record value.
    str fits = str_fill_char('z', TLV_MAX_VALUE - 4);
    record = wire_encode(wire_call_terminated, { fits });
    // The field fills the outer record exactly, 4 + (TLV_MAX_VALUE - 4), and the outer record's
    // own 4 bytes of header come on top without counting against the limit.
    EXPECT_EQ(string_length(record), 4 + TLV_MAX_VALUE);
}

TEST_F(WireSchema, CutRecordReadsThePartThatIsThere)
{
    for (int n = 0; n < wire_schema_form_count; n++) {
        const wire_form& form = *wire_schema_forms[n];
        std::vector<str> values = values_for(form);
        str fields = encoded_fields(form, values);
        int length = string_length(fields);
        // Tries each shorter length from 0 up, so the cut falls inside headers, inside values and
        // between records.
        for (int cut = 0; cut < length; cut++) {
            str part = substr(fields, 0, cut);
            wire_fields f;
            wire_decode(form, part, f);
            // Every value read is the start of the one written.
            str cursor = part;
            int code = 0;
            str value;
            while (tlv_next(cursor, code, value)) {
                bool known = false;
                for (int i = 0; i < form.field_count; i++)
                    known = known || form.fields[i].code == code;
                // A cut must not make the reader take bytes from the middle of a value for a code
                // of their own.
                ASSERT_TRUE(known) << name_of(form) << " cut " << cut << " code " << code;
            }
            for (int i = 0; i < form.field_count; i++) {
                const wire_field& field = form.fields[i];
                // For a repeated field values[i] is the whole run with its headers, while
                // wire_text gives one item's text, so a comparison of their beginnings would mean
                // nothing.
                if (!wire_has(f, field.code) || field.rule == WIRE_RECORDS)
                    continue;
                std::string want = field.rule == WIRE_FLAG ? "true" : to_std(values[static_cast<size_t>(i)]);
                std::string got = to_std(wire_text(f, field.code));
                EXPECT_EQ(want.rfind(got, 0), 0u) << name_of(form) << " cut " << cut;
            }
        }
    }
}

TEST_F(WireSchema, UnknownCodesBetweenTheFieldsAreSkipped)
{
    for (int n = 0; n < wire_schema_form_count; n++) {
        const wire_form& form = *wire_schema_forms[n];
        std::set<int> known;
        for (int i = 0; i < form.field_count; i++)
            known.insert(form.fields[i].code);
        // Picks the lowest code the table does not use: 0 for most purposes, but 1 for a table
        // that has a field 0 and no field 1.
        int unknown = 0;
        while (known.count(unknown) != 0)
            unknown++;
        std::vector<str> values = values_for(form);
        str fields = encoded_fields(form, values);
        // Before, between and after the fields, with a value that looks
        // like a record of a known code.
        str noise = tlv_append(unknown, tlv_append(form.field_count > 0 ? form.fields[0].code : 1, str_from_cstr("no")));
        str mixed = noise;
        str cursor = fields;
        int code = 0;
        str value;
        while (tlv_next(cursor, code, value)) {
            // Rebuilds the fields one record at a time with noise after each. The items of a
            // repeated field are separated too, so wire_list has to collect them without their
            // being neighbours.
            append(mixed, tlv_append(code, value));
            append(mixed, noise);
        }
        expect_read_back(form, values, mixed);
    }
}

TEST_F(WireSchema, RepeatedCodeReadsTheLastValueAndTheListReadsThemAll)
{
    str fields = tlv_append(HOLD_LEG, str_from_cstr("1"));
    append(fields, tlv_append(HOLD_DIRECTION, str_from_cstr("sendonly")));
    append(fields, tlv_append(HOLD_LEG, str_from_cstr("2")));
    wire_fields f;
    wire_decode(wire_hold, fields, f);
    // The later of two equal codes wins for wire_text and wire_number; the earlier one can be
    // reached through wire_list alone.
    EXPECT_EQ(to_std(wire_text(f, HOLD_LEG)), "2");
    std::vector<str> all = wire_list(f, HOLD_LEG);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(to_std(all[0]), "1");
    EXPECT_EQ(wire_number(f, HOLD_LEG, -1), 2);
    // 26 is not in the table for hold, so the default passed in comes back instead of an error.
    EXPECT_EQ(wire_number(f, LEG_RESPONSE_CODE, -1), -1) << "a code of another table";
    EXPECT_TRUE(wire_list(f, HANGUP_REASON).empty());
}

TEST_F(WireSchema, AddressTravelsAsNestedRecords)
{
    socket_address a;
    // The length is given because the address is four raw bytes, two of them zero; a C string
    // would stop after the first byte.
    a.address = str_from_bytes("\x7f\0\0\x01", 4);
    a.port = 5062;
    str record = wire_encode(wire_received_sip_packet, { str_from_cstr("udp:0"), str_from_cstr("OPTIONS"),
                                                         wire_address(a), wire_address(socket_address()),
                                                         str_from_cstr("udp") });
    wire_fields f;
    wire_decode(wire_received_sip_packet, outer_value(wire_received_sip_packet, record), f);
    socket_address remote, local;
    wire_read_address(f, RECEIVED_PACKET_REMOTE, remote);
    wire_read_address(f, RECEIVED_PACKET_LOCAL, local);
    EXPECT_EQ(to_std(remote.address), std::string("\x7f\0\0\x01", 4));
    EXPECT_EQ(remote.port, 5062);
    EXPECT_EQ(string_length(local.address), 0);
    EXPECT_EQ(local.port, 0);
    // The nested form is the records 4 and 101 themselves.
    str inner = wire_text(f, RECEIVED_PACKET_REMOTE);
    // The digits 4 and 101 are written out so that a changed number in socket_address_field fails
    // here. The run is 16 bytes: two headers of 4, four address bytes and the four characters of
    // "5062".
    EXPECT_EQ(to_std(inner), to_std(tlv_append(4, a.address) + tlv_append(101, str_from_cstr("5062"))));
}

TEST_F(WireSchema, TypesAreUniqueAndFoundByDirection)
{
    std::set<int> types;
    for (int n = 0; n < wire_schema_form_count; n++) {
        const wire_form& form = *wire_schema_forms[n];
        if (form.direction == WIRE_NESTED) {
            // Nested tables are left out of the uniqueness check, as their id and not their type
            // tells them apart.
            EXPECT_GE(form.id, 256);
            continue;
        }
        EXPECT_TRUE(types.insert(form.type).second) << name_of(form) << ": type used twice";
        EXPECT_EQ(form.id, form.type);
        const wire_form* found =
            form.direction == WIRE_COMMAND ? wire_command_form(form.type) : wire_message_form(form.type);
        // Compares addresses: the lookup has to return the table itself, not an equal copy.
        EXPECT_EQ(found, &form);
        const wire_form* other =
            form.direction == WIRE_COMMAND ? wire_message_form(form.type) : wire_command_form(form.type);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(wire_command_form(47), nullptr);
    EXPECT_EQ(wire_message_form(47), nullptr);
    EXPECT_EQ(wire_command_form(-1), nullptr);
    EXPECT_EQ(wire_message_form(256), nullptr);
}

TEST_F(WireSchema, SomeFieldsByCodeLeaveTheOthersEmpty)
{
    // Given as pairs of code and value, so the order of the rows does not matter and the rows not
    // named count as empty.
    str record = wire_encode_some(wire_start_dialog_set, { { START_DIALOG_CALL_ID, str_from_cstr("c@h") },
                                                           { START_DIALOG_MEDIA_TARGET, str_from_cstr("ip:x") } });
    wire_fields f;
    wire_decode(wire_start_dialog_set, outer_value(wire_start_dialog_set, record), f);
    EXPECT_EQ(to_std(wire_text(f, START_DIALOG_CALL_ID)), "c@h");
    EXPECT_EQ(to_std(wire_text(f, START_DIALOG_MEDIA_TARGET)), "ip:x");
    EXPECT_FALSE(wire_has(f, START_DIALOG_TRUNK));
    EXPECT_FALSE(wire_has(f, START_DIALOG_CODEC_COUNT));
    // An always-written field goes out empty.
    EXPECT_TRUE(wire_has(f, START_DIALOG_DOMAIN));
}

TEST_F(WireSchema, ReadsAreNotedByField)
{
    // One word per table, indexed by its id, and zeroed first because reads set bits in it. The
    // array has to live until noting is switched off below.
    uint64_t reads[WIRE_FORM_IDS] = {};
    wire_note_reads(reads);
    wire_fields f;
    wire_decode(wire_hangup, tlv_append(HANGUP_REASON, str_from_cstr("bye")), f);
    (void)wire_text(f, HANGUP_REASON);
    (void)wire_has(f, HANGUP_REPORT);
    (void)wire_text(f, LEG_RESPONSE_CODE); // no such field in this table
    // Ends the noting before the array goes out of scope; the read of HANGUP_LEG that follows must
    // leave no bit.
    wire_note_reads(nullptr);
    (void)wire_text(f, HANGUP_LEG);
    // Bit i stands for row i: the reason is row 1 (2) and the report row 2 (4), together 6. The
    // report was not in the record, yet asking for it counts as a read; the foreign code leaves no
    // bit.
    EXPECT_EQ(reads[WIRE_HANGUP], uint64_t(0b110));
}

} // namespace
