// JSON values: a tolerant reader, a compact writer and typed member getters
// for the bodies of REST requests, web-client commands and service replies.
// Texts are bytes; only "\u" escapes are turned into UTF-8 when parsed.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

enum json_kind {
    JSON_NULL = 0,
    JSON_NUMBER = 1,
    JSON_STRING = 2,
    JSON_BOOLEAN = 3,
    JSON_ARRAY = 4,
    JSON_OBJECT = 5,
};

// Deeper arrays and objects are cut off as malformed text: the opening
// bracket that would exceed it is an unexpected token.
constexpr int JSON_MAX_DEPTH = 512;

struct json_member;
struct json_chunk;
// Frees a list of blocks; only the value unit calls it.
void json_release_chunks(json_chunk* chunks) noexcept;

// A value of one kind. Numbers are always doubles (there is no integer
// kind); object members are ordered by less_than of their keys, one per
// key. A value the caller holds owns every string, element and member
// under it, in blocks that live until the value is destroyed or replaced;
// the values inside it are views into those blocks and own nothing.
// Copies are deep. The fields are for reading: change a value only
// through the functions below.
struct json_value {
    int32_t kind;   // json_kind
    uint32_t count; // bytes of a string, elements of an array, members of an object
    union {
        double number;
        bool boolean;
        const char* bytes;   // string: count bytes, not NUL-terminated
        json_value* items;   // array
        json_member* members; // object
    };
    json_chunk* chunks; // the blocks this value owns; null inside another value

    json_value() noexcept : kind(JSON_NULL), count(0), number(0), chunks(nullptr) {}
    json_value(const json_value& other);
    json_value(json_value&& other) noexcept;
    json_value& operator=(const json_value& other);
    json_value& operator=(json_value&& other) noexcept;
    ~json_value()
    {
        if (chunks != nullptr)
            json_release_chunks(chunks);
    }
};

struct json_member {
    const char* key;
    uint32_t key_length;
    json_value value;
};

// One token of the reader: a string with its decoded text, or a bare token
// with its bytes as written ("[", "true", "12.5", "1e", any stray byte).
struct json_token {
    bool is_string = false;
    str text;
};

// Makes v null, releasing what it owned.
void json_init(json_value& v);
// Deep copies; src may be v itself or lie inside dst.
void json_copy(json_value& dst, const json_value& src);
json_value& json_assign(json_value& dst, const json_value& src);
// Releases everything v owns; v is null afterwards.
void json_destroy(json_value& v);

// Elements of an array and members of an object, in order; the counts are
// 0 and the pointers null for a value of another kind.
uint32_t json_array_size(const json_value& v);
const json_value* json_array_items(const json_value& v);
// The element at index, or a shared null value when there is none.
const json_value& json_array_at(const json_value& v, uint32_t index);
uint32_t json_object_size(const json_value& v);
const json_member* json_object_members(const json_value& v);
str json_member_name(const json_member& m);
// The text of a string value; empty for a value of another kind.
str json_string(const json_value& v);

// Makes v a value of one kind, releasing what it owned before.
void json_make_number(json_value& v, double number);
void json_make_bool(json_value& v, bool boolean);
void json_make_string(json_value& v, const str& text);
void json_make_array(json_value& v);
void json_make_object(json_value& v);
// On an object, makes member name a deep copy of member (which may lie
// inside v), adding it when missing; on any other kind does nothing.
void json_set_member(json_value& v, const str& name, const json_value& member);
// On an array, appends a deep copy of item; on any other kind does nothing.
void json_append(json_value& v, const json_value& item);

// Splits text into tokens, decoding strings; an unterminated string and
// everything after it give no token.
void json_tokenize(const str& text, std::vector<json_token>& tokens);
// value = the first JSON value in text. Never fails: at a grammar error it
// logs "JSON: Expect ..." (GENERAL, level 5), stops reading the array or
// object concerned and keeps what was built. Empty text gives null. One
// pass: memory is linear in the length of text, and time too but for
// sorting the members of each object (n log n in their number).
void json_parse(json_value& value, const str& text);
// Whether text is one whole JSON document as RFC 8259 writes it (blanks
// around it allowed; no NaN, comments or trailing commas), nested at most
// JSON_MAX_DEPTH deep. For callers that must not act on what json_parse
// keeps of a broken document. Linear time, no recursion.
bool json_text_is_valid(const str& text);
// Compact form without whitespace; numbers are truncated toward zero to
// 64-bit integers (saturating), object members come in key order. A text
// that would pass 2 GB gives an empty string.
str json_to_string(const json_value& v);

// "JSON.parse('...')" for the script engine: line feeds become backslash and
// line feed, carriage returns are dropped, apostrophes and backslashes are
// escaped with a backslash.
str json_parse_call(const str& text);
// Apostrophes and backslashes escaped with a backslash; nothing else changes.
str escape_single_quotes(const str& text);

// On an object, makes member name the string text (adding it when missing);
// on any other kind does nothing.
void json_set_string(json_value& v, const str& name, const str& text);

// Member getters of an object value. A missing member, a member of another
// kind and a value that is no object all give the last result: empty text,
// 0, false, or a shared null value (never changed, safe to chain through).
str json_get_string(const json_value& v, const str& name);
bool json_has_string(const json_value& v, const str& name);
const json_value& json_get_object(const json_value& v, const str& name);
bool json_has_object(const json_value& v, const str& name);
const json_value& json_get_array(const json_value& v, const str& name);
bool json_has_array(const json_value& v, const str& name);
// Truncated toward zero; values outside the type's range saturate, NaN is 0.
int32_t json_get_int(const json_value& v, const str& name);
int64_t json_get_long(const json_value& v, const str& name);
bool json_has_int(const json_value& v, const str& name);
bool json_get_bool(const json_value& v, const str& name);
bool json_has_bool(const json_value& v, const str& name);
