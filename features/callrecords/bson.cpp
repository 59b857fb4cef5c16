// BSON writers and a bounded reader for reply documents.
#include "features/callrecords/bson.h"

#include <cstring>

void bson_append_int32(str& out, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t b[4] = { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24) };
    append_bytes(out, b, 4);
}

void bson_append_int64(str& out, int64_t value)
{
    uint64_t v = static_cast<uint64_t>(value);
    uint8_t b[8];
    for (int i = 0; i < 8; i++)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    append_bytes(out, b, 8);
}

int32_t read_int32_le(const str& bytes, int offset)
{
    if (offset < 0 || offset + 4 > string_length(bytes))
        return 0;
    const uint8_t* p = str_data(bytes) + offset;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int64_t read_int64_le(const str& bytes, int offset)
{
    if (offset < 0 || offset + 8 > string_length(bytes))
        return 0;
    const uint8_t* p = str_data(bytes) + offset;
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return static_cast<int64_t>(v);
}

static str element_head(int type, const str& key)
{
    str out;
    append_char(out, static_cast<uint8_t>(type));
    append(out, key);
    append_char(out, 0);
    return out;
}

str bson_double(const str& key, double value)
{
    str out = element_head(BSON_DOUBLE, key);
    int64_t bits;
    std::memcpy(&bits, &value, 8);
    bson_append_int64(out, bits);
    return out;
}

str bson_string(const str& key, const str& value)
{
    str out = element_head(BSON_STRING, key);
    bson_append_int32(out, string_length(value) + 1);
    append(out, value);
    append_char(out, 0);
    return out;
}

str bson_subdocument(const str& key, const str& elements, bool array)
{
    str out = element_head(array ? BSON_ARRAY : BSON_DOCUMENT, key);
    append(out, bson_document(elements));
    return out;
}

str bson_object_id(const str& key, const str& value)
{
    str out = element_head(BSON_OBJECT_ID, key);
    int n = string_length(value) < 12 ? string_length(value) : 12;
    append(out, str_left(value, n));
    for (int i = n; i < 12; i++)
        append_char(out, 0);
    return out;
}

str bson_bool(const str& key, bool value)
{
    str out = element_head(BSON_BOOL, key);
    append_char(out, value ? 1 : 0);
    return out;
}

str bson_datetime(const str& key, int64_t ms)
{
    str out = element_head(BSON_DATETIME, key);
    bson_append_int64(out, ms);
    return out;
}

str bson_int32(const str& key, int32_t value)
{
    str out = element_head(BSON_INT32, key);
    bson_append_int32(out, value);
    return out;
}

str bson_document(const str& elements)
{
    str out;
    bson_append_int32(out, string_length(elements) + 5);
    append(out, elements);
    append_char(out, 0);
    return out;
}

// --- reading --------------------------------------------------------------------

// Length of the NUL-terminated text at offset, or -1 when it runs past end.
static int cstring_length(const str& bytes, int offset, int end)
{
    const uint8_t* p = str_data(bytes);
    for (int i = offset; i < end; i++)
        if (p[i] == 0)
            return i - offset;
    return -1;
}

// Bytes of a value of the type at offset; -1 when unknown or past end.
static int value_length(const str& bytes, int type, int offset, int end)
{
    auto sized = [&](int extra) {
        if (offset + 4 > end)
            return -1;
        int32_t n = read_int32_le(bytes, offset);
        if (n < 0 || n > end - offset - 4 - extra)
            return -1;
        return 4 + extra + n;
    };
    switch (type) {
    case BSON_DOUBLE: case BSON_DATETIME: case BSON_TIMESTAMP: case BSON_INT64: return 8;
    case BSON_STRING: case BSON_CODE: case BSON_SYMBOL: return sized(0);
    case BSON_DOCUMENT: case BSON_ARRAY: case BSON_CODE_W_SCOPE: {
        int32_t n = read_int32_le(bytes, offset);
        return offset + 4 <= end && n >= 5 && n <= end - offset ? n : -1;
    }
    case BSON_BINARY: return sized(1);
    case BSON_UNDEFINED: case BSON_NULL: case BSON_MIN_KEY: case BSON_MAX_KEY: return 0;
    case BSON_OBJECT_ID: return 12;
    case BSON_BOOL: return 1;
    case BSON_INT32: return 4;
    case BSON_DECIMAL128: return 16;
    case BSON_DB_POINTER: {
        int n = sized(0);
        return n < 0 ? -1 : n + 12;
    }
    case BSON_REGEX: {
        int a = cstring_length(bytes, offset, end);
        if (a < 0)
            return -1;
        int b = cstring_length(bytes, offset + a + 1, end);
        return b < 0 ? -1 : a + b + 2;
    }
    default: return -1;
    }
}

bool bson_find(const str& bytes, int offset, const char* key, bson_element& out)
{
    int total = string_length(bytes);
    if (offset < 0 || offset + 5 > total)
        return false;
    int32_t length = read_int32_le(bytes, offset);
    if (length < 5 || length > total - offset)
        return false;
    int end = offset + length - 1; // the closing 0x00
    int i = offset + 4;
    const uint8_t* p = str_data(bytes);
    while (i < end) {
        int type = p[i];
        int key_length = cstring_length(bytes, i + 1, end);
        if (key_length < 0)
            return false;
        int value = i + 1 + key_length + 1;
        int n = value_length(bytes, type, value, end);
        if (n < 0 || value + n > end)
            return false;
        if (std::strlen(key) == static_cast<size_t>(key_length) &&
            std::memcmp(p + i + 1, key, static_cast<size_t>(key_length)) == 0) {
            out.type = type;
            out.key = substr(bytes, i + 1, key_length);
            out.value_offset = value;
            out.value_length = n;
            return true;
        }
        i = value + n;
    }
    return false;
}

bool bson_number(const str& bytes, const bson_element& e, double& out)
{
    switch (e.type) {
    case BSON_DOUBLE: {
        int64_t bits = read_int64_le(bytes, e.value_offset);
        std::memcpy(&out, &bits, 8);
        return true;
    }
    case BSON_INT32: out = read_int32_le(bytes, e.value_offset); return true;
    case BSON_INT64: out = static_cast<double>(read_int64_le(bytes, e.value_offset)); return true;
    case BSON_BOOL: out = string_char_at(bytes, e.value_offset) != 0 ? 1 : 0; return true;
    default: return false;
    }
}

str bson_text(const str& bytes, const bson_element& e)
{
    if (e.type != BSON_STRING || e.value_length < 5)
        return str();
    return substr(bytes, e.value_offset + 4, e.value_length - 5);
}
