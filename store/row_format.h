// The text of one row file, which the tables (row_file.cpp) and the paged
// tables (paged_table.cpp) both read and write. Two forms:
//   binary: "TLVB", then per non-empty field a big-endian 16-bit header
//           (bit 15 set: the value is encrypted; bits 0-14 the name's
//           length), the name, a big-endian 32-bit value length, the value;
//   XML:    a document whose root "row" holds one element per field.
// Readers tell them apart by the first four bytes.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int ROW_FIELD_ENCRYPTED = 0x8000;
constexpr int ROW_NAME_LENGTH_MASK = 0x7fff;

// "TLVB" and "row", built once.
const str& row_tlvb_magic();
const str& row_xml_element();
// The text starts with "TLVB".
bool row_text_is_tlvb(const str& text);
// p must hold 4 bytes.
uint32_t row_read_be32(const unsigned char* p);
void row_append_be16(str& out, int v);
void row_append_be32(str& out, uint32_t v);
