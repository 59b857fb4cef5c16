// BSON as the document-database client writes and reads it: elements are
// built as byte strings and concatenated by the caller, a document wraps
// an element list. Integers are little-endian two's complement. No state;
// any thread.
#pragma once
#include <cstdint>
#include "core/str.h"

// BSON type bytes.
enum bson_type {
    BSON_DOUBLE = 0x01,
    BSON_STRING = 0x02,
    BSON_DOCUMENT = 0x03,
    BSON_ARRAY = 0x04,
    BSON_BINARY = 0x05,
    BSON_UNDEFINED = 0x06,
    BSON_OBJECT_ID = 0x07,
    BSON_BOOL = 0x08,
    BSON_DATETIME = 0x09,
    BSON_NULL = 0x0A,
    BSON_REGEX = 0x0B,
    BSON_DB_POINTER = 0x0C,
    BSON_CODE = 0x0D,
    BSON_SYMBOL = 0x0E,
    BSON_CODE_W_SCOPE = 0x0F,
    BSON_INT32 = 0x10,
    BSON_TIMESTAMP = 0x11,
    BSON_INT64 = 0x12,
    BSON_DECIMAL128 = 0x13,
    BSON_MIN_KEY = 0xFF,
    BSON_MAX_KEY = 0x7F,
};

void bson_append_int32(str& out, int32_t value);
void bson_append_int64(str& out, int64_t value);
// The int32 at offset; 0 when the text is too short for it.
int32_t read_int32_le(const str& bytes, int offset);
int64_t read_int64_le(const str& bytes, int offset);

// One element each: type byte, key and NUL, value. Keys are written as
// given (a NUL inside one would cut it: callers pass fixed keys).
str bson_double(const str& key, double value);
str bson_string(const str& key, const str& value);
// An embedded document (0x03), or an array (0x04) when array is set, of
// the element list.
str bson_subdocument(const str& key, const str& elements, bool array);
// The first 12 bytes of value, padded with 0x00.
str bson_object_id(const str& key, const str& value);
str bson_bool(const str& key, bool value);
// Milliseconds since the epoch, UTC.
str bson_datetime(const str& key, int64_t ms);
str bson_int32(const str& key, int32_t value);
// Length (elements + 5), the elements, 0x00.
str bson_document(const str& elements);

// One element of a document being read; offsets index the document text.
struct bson_element {
    int type = 0;
    str key;
    int value_offset = 0;
    int value_length = 0;
};

// The element of the document at offset with the given key, searched in
// the document's own level. False when absent, or when the document is
// cut or malformed before it (its length word, an element running past
// the end, an unknown type): reading never passes the text's end.
bool bson_find(const str& bytes, int offset, const char* key, bson_element& out);
// The value of an element as a number (double, int32, int64, bool); false
// for other types.
bool bson_number(const str& bytes, const bson_element& e, double& out);
// The text of a string element; empty for other types.
str bson_text(const str& bytes, const bson_element& e);
