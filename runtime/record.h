// The record form of every message between the two sides: one type byte, a
// three-byte big-endian length, then the value. A message is records laid
// end to end; a message's value is itself a run of field records. Numbers
// and flags travel as text ("-7", "true").
#pragma once
#include "core/str.h"

// Largest value a record can carry: the length field has three bytes.
constexpr int TLV_MAX_VALUE = (1 << 24) - 1;

// Each writer returns one whole record for the caller to append to its
// message. A value longer than TLV_MAX_VALUE is refused: the result is
// empty (no record at all) and a line is logged.
str tlv_append(int type, const str& value); // low 8 bits of type used
str tlv_append_int(int type, int32_t value);
str tlv_append_unsigned(int type, uint32_t value);
str tlv_append_bool(int type, bool value);
str tlv_append_cstr(int type, const char* text); // null counts as empty

// Takes the first record off buffer: false when buffer is empty (type and
// value untouched). Never reads past the end: a record cut short gives the
// bytes that are there and leaves buffer empty. value and buffer become
// views of the same block, so walking a message copies nothing.
bool tlv_next(str& buffer, int& type, str& value);
