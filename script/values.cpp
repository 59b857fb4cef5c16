// The value-stack operations (see values.h).
#include "script/values.h"

#include <cmath>
#include "duktape.h"

// Pushing a value moves a relative object index one further from the top.
static int object_index_after_push(int object)
{
    return object < 0 ? object - 1 : object;
}

void js_push_str(duk_context* ctx, const str& text)
{
    duk_push_lstring(ctx, reinterpret_cast<const char*>(str_data(text)),
                     static_cast<duk_size_t>(string_length(text)));
}

uint8_t* js_push_new_buffer(duk_context* ctx, size_t length)
{
    void* p = duk_push_fixed_buffer(ctx, length);
    duk_push_buffer_object(ctx, -1, 0, length, DUK_BUFOBJ_UINT8ARRAY);
    duk_remove(ctx, -2);
    return static_cast<uint8_t*>(p);
}

void js_push_bytes(duk_context* ctx, const void* p, size_t length)
{
    uint8_t* out = js_push_new_buffer(ctx, length);
    if (length > 0)
        memcpy(out, p, length);
}

void js_push_buffer(duk_context* ctx, const str& bytes)
{
    js_push_bytes(ctx, str_data(bytes), static_cast<size_t>(string_length(bytes)));
}

void js_push_str_array(duk_context* ctx, const std::vector<str>& texts)
{
    duk_push_array(ctx);
    for (size_t i = 0; i < texts.size(); i++) {
        js_push_str(ctx, texts[i]);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
}

void js_push_int_array(duk_context* ctx, const std::vector<int32_t>& values)
{
    duk_push_array(ctx);
    for (size_t i = 0; i < values.size(); i++) {
        duk_push_int(ctx, values[i]);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
}

str js_get_string(duk_context* ctx, int index)
{
    if (!duk_is_string(ctx, index))
        return str();
    duk_size_t length = 0;
    const char* p = duk_get_lstring(ctx, index, &length);
    return str_from_bytes(p, static_cast<int64_t>(length));
}

str js_get_buffer(duk_context* ctx, int index)
{
    duk_size_t length = 0;
    // Raises the TypeError for anything that is no buffer; a view reads
    // only its own slice.
    void* p = duk_require_buffer_data(ctx, index, &length);
    return str_from_bytes(p, static_cast<int64_t>(length));
}

str js_get_string_or_buffer(duk_context* ctx, int index)
{
    if (duk_is_string(ctx, index))
        return js_get_string(ctx, index);
    return js_get_buffer(ctx, index);
}

str js_get_prop_string(duk_context* ctx, int object, const char* name)
{
    duk_get_prop_string(ctx, object, name);
    str out = js_get_string(ctx, -1);
    duk_pop(ctx);
    return out;
}

str js_get_prop_string_default(duk_context* ctx, int object, const char* name, const str& fallback)
{
    if (!duk_is_object_coercible(ctx, object) || !duk_has_prop_string(ctx, object, name))
        return fallback;
    return js_get_prop_string(ctx, object, name);
}

bool js_get_prop_bool(duk_context* ctx, int object, const char* name, bool fallback)
{
    duk_get_prop_string(ctx, object, name);
    bool out = duk_is_boolean(ctx, -1) ? duk_get_boolean(ctx, -1) != 0 : fallback;
    duk_pop(ctx);
    return out;
}

int32_t js_to_int32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value); // truncates toward zero
}

int32_t js_get_prop_int(duk_context* ctx, int object, const char* name, int32_t fallback)
{
    duk_get_prop_string(ctx, object, name);
    int32_t out = duk_is_number(ctx, -1) ? js_to_int32(duk_get_number(ctx, -1)) : fallback;
    duk_pop(ctx);
    return out;
}

str js_get_prop_string_or_buffer(duk_context* ctx, int object, const char* name)
{
    duk_get_prop_string(ctx, object, name);
    str out = js_get_string_or_buffer(ctx, -1); // undefined: TypeError
    duk_pop(ctx);
    return out;
}

str js_get_prop_buffer(duk_context* ctx, int object, const char* name)
{
    duk_get_prop_string(ctx, object, name);
    str out = js_get_buffer(ctx, -1);
    duk_pop(ctx);
    return out;
}

void js_put_prop_string(duk_context* ctx, int object, const char* name, const str& text)
{
    js_push_str(ctx, text);
    duk_put_prop_string(ctx, object_index_after_push(object), name);
}

// A str name as the engine wants it: up to its first zero byte.
static str c_name(const str& name)
{
    str out = name;
    append(out, nul_byte_str);
    return out;
}

void js_put_prop_str(duk_context* ctx, int object, const str& name, const str& text)
{
    str key = c_name(name);
    js_push_str(ctx, text);
    duk_put_prop_string(ctx, object_index_after_push(object), c_str(key));
}

void js_put_prop_int_cname(duk_context* ctx, int object, const char* name, int32_t value)
{
    duk_push_int(ctx, value);
    duk_put_prop_string(ctx, object_index_after_push(object), name);
}

void js_put_prop_int(duk_context* ctx, int object, const str& name, int32_t value)
{
    str key = c_name(name);
    js_put_prop_int_cname(ctx, object, c_str(key), value);
}

void js_put_prop_number_cname(duk_context* ctx, int object, const char* name, double value)
{
    duk_push_number(ctx, value);
    duk_put_prop_string(ctx, object_index_after_push(object), name);
}

void js_put_prop_number(duk_context* ctx, int object, const str& name, double value)
{
    str key = c_name(name);
    js_put_prop_number_cname(ctx, object, c_str(key), value);
}

void js_put_prop_bool_cname(duk_context* ctx, int object, const char* name, bool value)
{
    duk_push_boolean(ctx, value ? 1 : 0);
    duk_put_prop_string(ctx, object_index_after_push(object), name);
}
