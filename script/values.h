// How values cross between the exchange and its scripts: the value-stack
// operations every native and hook uses. Texts cross as their bytes
// unchanged (no character-set conversion); bytes cross as a Uint8Array.
// Readers never coerce: a value of another type reads as empty, 0 or the
// caller's default, except the buffer readers, which raise the engine's
// TypeError (seen by the script as an exception of the native it called).
// Every reader leaves the stack as it found it; every writer leaves it as
// before with the property set. An object index below 0 counts from the
// top as at the call: the writers correct it for the value they push.
// Control side only, on the thread driving the context.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

void js_push_str(duk_context* ctx, const str& text);
void js_push_buffer(duk_context* ctx, const str& bytes);
void js_push_bytes(duk_context* ctx, const void* p, size_t length);
// A new zero-filled Uint8Array of length bytes on top; its bytes, for the
// caller to fill before the next engine call.
uint8_t* js_push_new_buffer(duk_context* ctx, size_t length);
void js_push_str_array(duk_context* ctx, const std::vector<str>& texts);
void js_push_int_array(duk_context* ctx, const std::vector<int32_t>& values);

// The bytes of a string; empty for any other value.
str js_get_string(duk_context* ctx, int index);
// The bytes of a plain buffer or a buffer object's slice; TypeError else.
str js_get_buffer(duk_context* ctx, int index);
// A string's bytes, or as js_get_buffer.
str js_get_string_or_buffer(duk_context* ctx, int index);

str js_get_prop_string(duk_context* ctx, int object, const char* name);
// The property read as a text when the object has it, own or inherited.
str js_get_prop_string_default(duk_context* ctx, int object, const char* name, const str& fallback);
bool js_get_prop_bool(duk_context* ctx, int object, const char* name, bool fallback);
// A number property as a 32-bit integer (see js_to_int32); else fallback.
int32_t js_get_prop_int(duk_context* ctx, int object, const char* name, int32_t fallback);
// TypeError when the property is missing or no string/buffer.
str js_get_prop_string_or_buffer(duk_context* ctx, int object, const char* name);
str js_get_prop_buffer(duk_context* ctx, int object, const char* name);

void js_put_prop_string(duk_context* ctx, int object, const char* name, const str& text);
// A str name stops at its first zero byte.
void js_put_prop_str(duk_context* ctx, int object, const str& name, const str& text);
void js_put_prop_int_cname(duk_context* ctx, int object, const char* name, int32_t value);
void js_put_prop_int(duk_context* ctx, int object, const str& name, int32_t value);
void js_put_prop_number_cname(duk_context* ctx, int object, const char* name, double value);
void js_put_prop_number(duk_context* ctx, int object, const str& name, double value);
void js_put_prop_bool_cname(duk_context* ctx, int object, const char* name, bool value);

// The engine's integer reading: NaN 0, fractions toward zero, clamped to
// the 32-bit range.
int32_t js_to_int32(double value);
