// JSON values: a tolerant reader, a compact writer and typed member getters
// for the bodies of REST requests, web-client commands and service replies.
// Texts are bytes; only "\u" escapes are turned into UTF-8 when parsed.
#pragma once
#include <cstdint>
#include <map>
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

// All fields exist at once; kind says which one is meaningful. Numbers are
// always doubles (there is no integer kind). Object members are ordered by
// less_than of their keys, one per key.
struct json_value {
    int kind = JSON_NULL;
    double number = 0;
    str string;
    bool boolean = false;
    std::vector<json_value> array;
    std::map<str, json_value> object;
};

// One token of the reader: a string with its decoded text, or a bare token
// with its bytes as written ("[", "true", "12.5", "1e", any stray byte).
struct json_token {
    bool is_string = false;
    str text;
};

// A null value: number 0, empty string, false, empty array and object.
void json_init(json_value& v);
// Deep copies, field by field; assigning a value to itself changes nothing.
void json_copy(json_value& dst, const json_value& src);
json_value& json_assign(json_value& dst, const json_value& src);
// Releases the member map, the array and the string.
void json_destroy(json_value& v);
std::vector<json_value>& json_array_items(json_value& v);
std::map<str, json_value>& json_object_members(json_value& v);

// Splits text into tokens, decoding strings; an unterminated string and
// everything after it give no token.
void json_tokenize(const str& text, std::vector<json_token>& tokens);
// value = the first JSON value in text. Never fails: at a grammar error it
// logs "JSON: Expect ..." (GENERAL, level 5), stops reading the array or
// object concerned and keeps what was built. Empty text gives null.
// Time and memory are linear in the length of text.
void json_parse(json_value& value, const str& text);
// Compact form without whitespace; numbers are truncated toward zero to
// 64-bit integers (saturating), object members come in key order.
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
