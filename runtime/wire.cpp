// The encoder and the decoder of the messages between the two sides. The
// decoder walks the bytes once and keeps offsets only: a getter makes its
// view of the value when it is asked, so an unread field costs nothing.
#include "runtime/wire.h"

#include <cassert>
#include "core/format.h"
#include "core/records.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/wire_schema.h"

namespace {

// Null means that reads are not noted, which is the state at start. wire_note_reads sets it, and
// note_read tests it on each lookup that finds a slot, so normal running pays for one comparison.
uint64_t* noted_reads = nullptr;

// The text is made on the first call and not at static start-up, so a message encoded while other
// statics are still being built finds it ready. The reference stays valid for later calls, which
// is why the encoder can both compare with it and append it.
const str& true_text()
{
    static const str text = str_from_cstr("true");
    return text;
}

void log_too_long(const wire_form& form, int64_t length)
{
    // Commands are the control side's, messages the server side's.
    int category = form.direction == WIRE_MESSAGE ? LOG_MEDIA : LOG_GENERAL;
    // Tested before the line is built, so a refused message costs no formatting when its category
    // is switched off.
    if (!log_enabled(category, 1))
        return;
    str line;
    str_format4(line, "%s %d (%s): %s bytes do not fit a record, not sent",
                format_arg_cstr(form.direction == WIRE_MESSAGE ? "Message" : "Command"),
                format_arg_int(form.type), format_arg_cstr(form.name),
                format_arg_string(str_from_long(length)));
    log_add_message_global(category, 1, 0, line, empty_str);
}

// Writes the four header bytes: the type, then the length in 24 bits with the highest byte first.
// Type 5 with length 300 gives 5, 0, 1, 44, since 300 = 1 * 256 + 44. Higher bits of the length
// would be dropped without a sign, so callers check it against TLV_MAX_VALUE first.
void put_header(char* at, int type, int length)
{
    at[0] = static_cast<char>(type & 255);
    at[1] = static_cast<char>((length >> 16) & 255);
    at[2] = static_cast<char>((length >> 8) & 255);
    at[3] = static_cast<char>(length & 255);
}

void append_record(str& out, int code, const str& value)
{
    // The header is finished before the value is appended, so the pointer from writable is no
    // longer in use when out grows again.
    put_header(writable(out, 4), code, string_length(value));
    append(out, value);
}

inline void note_read(const wire_fields& f, int slot)
{
    // The one is widened to 64 bits before the shift because slots run up to 63, past the width of
    // an int. A wire_fields that was never decoded has no form, and so no id to note under.
    if (noted_reads != nullptr && f.form != nullptr)
        noted_reads[f.form->id] |= uint64_t(1) << slot;
}

// The field's slot, or -1 when the table has no such code (one reader
// serves two tables that share their codes, 31 and 32); marks the read.
inline int slot_of(const wire_fields& f, int code)
{
    // The index has exactly 256 entries, so a code outside 0 to 255 must be turned away before the
    // lookup. The null test covers a wire_fields that wire_decode has not filled yet.
    if (f.form == nullptr || code < 0 || code > 255)
        return -1;
    int slot = f.form->slot_of[code];
    if (slot == WIRE_NO_SLOT)
        return -1;
    // Noted before anyone tests for presence: a field counts as read when a handler asks for it,
    // even if this message does not carry it.
    note_read(f, slot);
    return slot;
}

inline bool present(const wire_fields& f, int slot)
{
    // The slot test must come first, since slot_of answers -1 for an unknown code and a shift by a
    // negative count is undefined. The shift binds tighter than the mask, so this reads bit number
    // slot.
    return slot >= 0 && (f.present >> slot & 1) != 0;
}

} // namespace

str wire_encode(const wire_form& form, std::initializer_list<str> values)
{
    return wire_encode_values(form, values.begin(), static_cast<int>(values.size()));
}

// Works in two passes over the same rows: the first adds up the size and decides whether the
// message fits, the second writes it. For a command or a message an empty result means refusal and
// nothing else, because even one without fields comes out as its four header bytes.
str wire_encode_values(const wire_form& form, const str* values, int count)
{
    // values[i] belongs to fields[i] by position alone, so a count that differs would shift or
    // overrun the values. With NDEBUG the check is gone, and the cast below keeps count from being
    // reported as unused.
    assert(count == form.field_count);
    (void)count;
    // Sized first, so that an oversized input gives one line here and not
    // a half-built message.
    int64_t length = 0;
    // Needed apart from the total because of WIRE_FLAG: an overlong value that is not "true" adds
    // nothing to length, yet still refuses the message. Under the other rules a value that long
    // pushes the total over the limit by itself.
    bool field_too_long = false;
    for (int i = 0; i < form.field_count; i++) {
        int64_t n = string_length(values[i]);
        // Four bytes of header go with each record. A WIRE_ALWAYS value "12" counts 4 + 2 = 6, a
        // set flag 4 + 4 = 8 for its "true", and a WIRE_RECORDS run counts just its own length, as
        // its records already have their headers.
        switch (form.fields[i].rule) {
        case WIRE_ALWAYS: length += 4 + n; break;
        case WIRE_NOT_EMPTY: length += n > 0 ? 4 + n : 0; break;
        case WIRE_FLAG: length += equals(values[i], true_text()) ? 8 : 0; break;
        case WIRE_RECORDS: length += n; break;
        }
        field_too_long = field_too_long || n > TLV_MAX_VALUE;
    }
    // A nested table's fields go into another field's value: no header,
    // and when too long a run that the outer message refuses in its turn.
    bool header = form.direction != WIRE_NESTED;
    if (length > TLV_MAX_VALUE || field_too_long) {
        // One byte more than a record may hold, so the outer message that takes this run as a
        // field value fails its own check. The refusal is then logged once, under the outer
        // message's name, and not here.
        if (!header)
            return str_fill_char(0, TLV_MAX_VALUE + 1);
        log_too_long(form, length);
        return str();
    }
    str out;
    reserve(out, (header ? 4 : 0) + static_cast<int>(length));
    if (header)
        put_header(writable(out, 4), form.type, static_cast<int>(length));
    // These choices must match the sizing pass rule for rule. The header already carries the
    // length worked out there, so a field written here but not counted there would leave the
    // receiver reading from the wrong offset.
    for (int i = 0; i < form.field_count; i++) {
        const wire_field& f = form.fields[i];
        const str& v = values[i];
        switch (f.rule) {
        case WIRE_ALWAYS: append_record(out, f.code, v); break;
        case WIRE_NOT_EMPTY:
            if (!string_is_empty(v))
                append_record(out, f.code, v);
            break;
        case WIRE_FLAG:
            if (equals(v, true_text()))
                append_record(out, f.code, true_text());
            break;
        case WIRE_RECORDS: append(out, v); break;
        }
    }
    return out;
}

// Spreads the named values over an array in row order and hands that to the positional encoder.
// Fields left unnamed stay empty, so WIRE_ALWAYS rows among them are still written, as records of
// length 0. If a code is named twice, the later value stands.
str wire_encode_some(const wire_form& form, std::initializer_list<wire_value> values)
{
    str slots[WIRE_MAX_FIELDS];
    for (const wire_value& v : values) {
        // The range test guards the 256-entry index. An unknown code stops a build with asserts;
        // with NDEBUG its value is left out and the rest of the message is still encoded.
        int slot = v.code >= 0 && v.code <= 255 ? form.slot_of[v.code] : WIRE_NO_SLOT;
        assert(slot != WIRE_NO_SLOT);
        if (slot != WIRE_NO_SLOT)
            slots[slot] = v.value;
    }
    return wire_encode_values(form, slots, form.field_count);
}

// The single place where an encoded record is handed on, chosen by the form's direction. A nested
// form has no queue of its own, hence the assert.
static bool post_record(const wire_form& form, const str& record)
{
    assert(form.direction != WIRE_NESTED);
    // Empty can be taken as refused because a fitting command or message has at least its header.
    // The encoder has already logged the reason by then.
    if (string_is_empty(record))
        return false;
    if (form.direction == WIRE_MESSAGE)
        out_post(record);
    else
        pbxsrv_post(record);
    return true;
}

bool wire_post(const wire_form& form, std::initializer_list<str> values)
{
    return post_record(form, wire_encode(form, values));
}

bool wire_post_values(const wire_form& form, const str* values, int count)
{
    return post_record(form, wire_encode_values(form, values, count));
}

bool wire_post_some(const wire_form& form, std::initializer_list<wire_value> values)
{
    return post_record(form, wire_encode_some(form, values));
}

str wire_bool(bool on)
{
    static const str false_text = str_from_cstr("false");
    return on ? true_text() : false_text;
}

str wire_decimal(int64_t value) { return str_from_long(value); }

// Made for WIRE_NOT_EMPTY fields: 0 and negative numbers become empty text, so the field is left
// out, while wire_decimal would write "0".
str wire_positive(int64_t value) { return value > 0 ? str_from_long(value) : str(); }

str wire_address(const socket_address& address)
{
    // Both rows are WIRE_ALWAYS, so an empty host still gives a record. A host of 4 raw bytes with
    // port 5060 makes 8 + 8 = 16 bytes.
    return wire_encode_some(wire_socket_address, { { ADDRESS_HOST, address.address },
                                                  { ADDRESS_PORT, str_from_int(address.port) } });
}

// An item too long for a record goes in raw: the run is then longer than a
// record can be, and the encoder refuses the whole message instead of
// posting it without that item.
static void append_item(str& out, int code, const str& value)
{
    if (string_length(value) > TLV_MAX_VALUE)
        append(out, value);
    else
        append_record(out, code, value);
}

// Code 7 with the items "a" and "bc" gives 5 + 6 = 11 bytes. An empty item still gets its header,
// so wire_list returns it as an empty entry and the positions hold; an empty vector gives an empty
// run, and the field is then missing for the reader.
str wire_each(int code, const std::vector<str>& items)
{
    str out;
    for (const str& item : items)
        append_item(out, code, item);
    return out;
}

// The two codes are interleaved in one run, which goes in as the value of one WIRE_RECORDS field
// while the partner field's value stays empty. wire_pair_list relies on each second following its
// first directly; two separate runs would lose the pairing.
str wire_pairs(int first_code, int second_code, const std::vector<str_pair>& pairs)
{
    str out;
    for (const str_pair& p : pairs) {
        append_item(out, first_code, p.first);
        append_item(out, second_code, p.second);
    }
    return out;
}

void wire_decode(const wire_form& form, const str& value, wire_fields& out)
{
    // The form is kept by address, so it must outlive out; the schema's tables do, being static.
    out.form = &form;
    out.value = value;
    // Clearing the mask is enough to use the same wire_fields again. Old offsets stay in start and
    // length, but getters look at them only for slots whose bit is set.
    out.present = 0;
    // Read as unsigned, because a byte above 127 in a signed char would give a negative code and a
    // wrong length.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(str_peek(value));
    int available = string_length(value);
    int at = 0;
    // A header cut short reads as an empty value; a value cut short gives
    // the bytes that are there (runtime/record.h's tlv_next does the same).
    while (at < available) {
        int code = bytes[at];
        int length = 0;
        if (available - at > 4)
            length = (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
        // Both choices lie beyond at, so every turn moves forward and the loop ends on any input.
        int start = at + 4 < available ? at + 4 : available;
        // With 10 bytes in all, a record at 0 that claims 20 has its value start at 4 and gets the
        // 6 bytes that are left.
        int taken = available - start < length ? available - start : length;
        int slot = form.slot_of[code];
        // A code without a slot is stepped over by its length, so a newer sender's extra fields do
        // no harm. A repeated code overwrites its offsets, which makes the last occurrence the one
        // that getters see.
        if (slot != WIRE_NO_SLOT) {
            out.start[slot] = start;
            out.length[slot] = taken;
            out.present |= uint64_t(1) << slot;
        }
        at = start + taken;
        if (at == start && length > 0)
            break;
    }
}

bool wire_has(const wire_fields& f, int code) { return present(f, slot_of(f, code)); }

// A missing field and one sent empty both come back as empty text; a handler that must tell them
// apart asks wire_has.
str wire_text(const wire_fields& f, int code)
{
    int slot = slot_of(f, code);
    if (!present(f, slot))
        return str();
    return substr(f.value, f.start[slot], f.length[slot]);
}

int wire_number(const wire_fields& f, int code, int fallback)
{
    int slot = slot_of(f, code);
    // The fallback stands in for a missing field only. One that was sent empty, as WIRE_ALWAYS
    // allows, goes through to_int instead.
    if (!present(f, slot))
        return fallback;
    return to_int(substr(f.value, f.start[slot], f.length[slot]));
}

uint32_t wire_unsigned(const wire_fields& f, int code) { return to_unsigned(wire_text(f, code)); }

bool wire_true(const wire_fields& f, int code) { return equals_cstr(wire_text(f, code), "true"); }

bool wire_true_nocase(const wire_fields& f, int code)
{
    return equals_nocase_cstr(wire_text(f, code), "true");
}

std::vector<str> wire_list(const wire_fields& f, int code)
{
    std::vector<str> out;
    // Saves the walk when the code did not occur, and marks the read through slot_of.
    if (!present(f, slot_of(f, code)))
        return out;
    // The decoder kept the offsets of the last occurrence only, so a repeated field needs a second
    // walk over the whole value. tlv_next moves the cursor along, hence a separate variable that
    // leaves f.value as it was.
    str cursor = f.value;
    int type = 0;
    str field;
    while (tlv_next(cursor, type, field))
        if (type == code)
            out.push_back(field);
    return out;
}

std::vector<str_pair> wire_pair_list(const wire_fields& f, int first_code, int second_code)
{
    std::vector<str_pair> pairs;
    // Both lookups run before the test below, so both fields are marked as read even when the
    // first is missing.
    bool has_first = present(f, slot_of(f, first_code));
    bool has_second = present(f, slot_of(f, second_code));
    if (!has_first && !has_second)
        return pairs;
    // True while the last pair still waits for its second. The order A, B, x, y, with A and B as
    // firsts and x and y as seconds, gives (A, empty), (B, x) and (empty, y).
    bool open = false;
    str cursor = f.value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        if (code == first_code) {
            pairs.push_back(str_pair{ field, str() });
            open = true;
        } else if (code == second_code) {
            if (open)
                pairs.back().second = field;
            else
                pairs.push_back(str_pair{ str(), field });
            open = false;
        }
    }
    return pairs;
}

void wire_read_address(const wire_fields& f, int code, socket_address& out)
{
    // A missing field decodes as empty text, so out ends with an empty host and port 0 and keeps
    // nothing from before the call. inner marks its reads under the address table's own id.
    wire_fields inner;
    wire_decode(wire_socket_address, wire_text(f, code), inner);
    out.address = wire_text(inner, ADDRESS_HOST);
    out.port = wire_number(inner, ADDRESS_PORT, 0);
}

// Keeps the pointer without clearing the array: marks add up over messages until the caller resets
// them. The array must live until null is passed, since getters write through it.
void wire_note_reads(uint64_t* reads) { noted_reads = reads; }
