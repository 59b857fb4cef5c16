/*
 * Turns a table of field rules and a parallel array of values into one record and posts it to the
 * server side. The encoder makes two passes, one to add up the size and one to write, and both
 * must apply the same rule to a field or the size check means nothing. The list overloads forward
 * to the array ones, so there is one encoder. An empty result is the sign of refusal that posting
 * relies on. The remaining helpers build values, including the finished runs that FIELD_RECORDS
 * rows take.
 */
#include "calls/messaging/command_form.h"

#include <cassert>
#include "core/format.h"
#include "core/records.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/record.h"

static void log_too_long(const command_form& form, int64_t length)
{
    if (!log_enabled(LOG_GENERAL, 1))
        return;
    str line;
    str_format3(line, "Command %d (%s): %s bytes do not fit a record, not sent",
                format_arg_int(form.code), format_arg_cstr(form.sender),
                format_arg_string(str_from_long(length)));
    log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
}

static const str& true_text()
{
    static const str text = str_from_cstr("true");
    return text;
}

str command_encode(const command_form& form, std::initializer_list<str> values)
{
    return command_encode_values(form, values.begin(), static_cast<int>(values.size()));
}

str command_encode_values(const command_form& form, const str* values, int count)
{
    // Both passes run to form.field_count, so the caller must supply that many values; count
    // serves only this check.
    assert(count == form.field_count);
    (void)count;
    // Sized first, so that an oversized input gives one line here and not
    // a half-built command.
    int64_t length = 0;
    const str* value = values;
    for (int i = 0; i < form.field_count; i++, value++) {
        const command_field& f = form.fields[i];
        int64_t n = string_length(*value);
        switch (f.when) {
        // The 4 is the record's header, type and length: a value of 5 bytes takes 9.
        case FIELD_ALWAYS: length += 4 + n; break;
        case FIELD_NOT_EMPTY: length += n > 0 ? 4 + n : 0; break;
        // Four header bytes plus the four letters of "true".
        case FIELD_SET: length += equals(*value, true_text()) ? 8 : 0; break;
        case FIELD_RECORDS: length += n; break;
        }
        // Also refuses an oversized FIELD_SET value, which the switch counts as 0 bytes. Later
        // fields can only add to length, so it stays above the limit.
        if (n > TLV_MAX_VALUE)
            length = static_cast<int64_t>(TLV_MAX_VALUE) + 1 + n;
    }
    // The limit applies to the fields together, without the outer header: exactly TLV_MAX_VALUE
    // bytes still fit.
    if (length > TLV_MAX_VALUE) {
        log_too_long(form, length);
        return str();
    }
    str fields;
    reserve(fields, static_cast<int>(length));
    value = values;
    for (int i = 0; i < form.field_count; i++, value++) {
        const command_field& f = form.fields[i];
        switch (f.when) {
        case FIELD_ALWAYS: append(fields, tlv_append(f.code, *value)); break;
        case FIELD_NOT_EMPTY:
            if (!string_is_empty(*value))
                append(fields, tlv_append(f.code, *value));
            break;
        case FIELD_SET:
            if (equals(*value, true_text()))
                append(fields, tlv_append(f.code, true_text()));
            break;
        case FIELD_RECORDS: append(fields, *value); break;
        }
    }
    return tlv_append(form.code, fields);
}

bool command_post(const command_form& form, std::initializer_list<str> values)
{
    return command_post_values(form, values.begin(), static_cast<int>(values.size()));
}

bool command_post_values(const command_form& form, const str* values, int count)
{
    str record = command_encode_values(form, values, count);
    // Empty means refused: a command without fields still has its outer header.
    if (string_is_empty(record))
        return false;
    pbxsrv_post(record);
    return true;
}

str command_flag(bool on)
{
    static const str false_text = str_from_cstr("false");
    return on ? true_text() : false_text;
}

str command_int(int64_t value) { return str_from_long(value); }

str command_address(const socket_address& address)
{
    str out = tlv_append(4, address.address);
    append(out, tlv_append_int(101, address.port));
    return out;
}

// An item too long for a record goes in raw: the run is then longer than a
// record can be, and command_encode refuses the whole command instead of
// posting it without that item.
static void append_record(str& out, int code, const str& value)
{
    if (string_length(value) > TLV_MAX_VALUE)
        append(out, value);
    else
        append(out, tlv_append(code, value));
}

str command_each(int code, const std::vector<str>& items)
{
    str out;
    for (const str& item : items)
        append_record(out, code, item);
    return out;
}

str command_pairs(int first_code, int second_code, const std::vector<str_pair>& pairs)
{
    str out;
    for (const str_pair& p : pairs) {
        append_record(out, first_code, p.first);
        append_record(out, second_code, p.second);
    }
    return out;
}
