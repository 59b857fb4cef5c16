// The record codec. Walking is allocation-free: every value is a view into
// the message it came from.
#include "runtime/record.h"

#include "runtime/log.h"

static void log_value_too_long(int type, int length)
{
    if (!log_enabled(LOG_GENERAL, 1))
        return;
    str line = str_from_cstr("Record type ");
    append(line, str_from_int(type & 255));
    append_cstr(line, ": value of ");
    append(line, str_from_int(length));
    append_cstr(line, " bytes does not fit the length field, dropped");
    log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
}

str tlv_append(int type, const str& value)
{
    int length = string_length(value);
    str out;
    // Writing the length modulo 2^24 would make the receiver misread every
    // record behind this one, so the record is not written at all.
    if (length > TLV_MAX_VALUE) {
        log_value_too_long(type, length);
        return out;
    }
    reserve(out, 4 + length);
    char* head = writable(out, 4);
    head[0] = static_cast<char>(type & 255);
    head[1] = static_cast<char>((length >> 16) & 255);
    head[2] = static_cast<char>((length >> 8) & 255);
    head[3] = static_cast<char>(length & 255);
    append(out, value);
    return out;
}

str tlv_append_int(int type, int32_t value) { return tlv_append(type, str_from_int(value)); }

str tlv_append_unsigned(int type, uint32_t value)
{
    return tlv_append(type, str_from_unsigned(value));
}

str tlv_append_bool(int type, bool value) { return tlv_append(type, value ? true_str : false_str); }

str tlv_append_cstr(int type, const char* text)
{
    if (text == nullptr)
        return tlv_append(type, empty_str);
    return tlv_append(type, str_from_cstr(text));
}

bool tlv_next(str& buffer, int& type, str& value)
{
    int available = string_length(buffer);
    if (available == 0)
        return false;
    // string_char_at gives 0 past the end, so a cut header reads as short.
    type = string_char_at(buffer, 0);
    int length = (string_char_at(buffer, 1) << 16) | (string_char_at(buffer, 2) << 8) |
                 string_char_at(buffer, 3);
    if (available <= 4) {
        str_clear(value);
        str_clear(buffer);
        return true;
    }
    int taken = available - 4 < length ? available - 4 : length;
    value = substr(buffer, 4, taken);
    if (4 + length >= available)
        str_clear(buffer);
    else
        buffer = substr_from(buffer, 4 + length);
    return true;
}
