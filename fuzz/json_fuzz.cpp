// libFuzzer target for the JSON reader and writer. Build it with clang,
// -fsanitize=fuzzer,address, against the core, runtime and formats sources
// compiled with -fsanitize=fuzzer-no-link,address (core/pool.cpp with
// TELSRVD_POOL_MALLOC=1, so that every block is its own allocation).
// Besides memory safety it checks that writing is stable: once a value has
// been written and read back, writing and reading again change nothing;
// that the writer escapes strings exactly as json_escape does; and that
// values copied into themselves come out whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/encoding.h"
#include "core/str.h"
#include "formats/json_value.h"

static void check_getters(const json_value& v)
{
    static const char* const names[] = { "a", "", "id", "\xc3\xa9" };
    for (const char* n : names) {
        str name = str_from_cstr(n);
        (void)json_get_string(v, name);
        (void)json_get_int(v, name);
        (void)json_get_long(v, name);
        (void)json_get_bool(v, name);
        const json_value& o = json_get_object(v, name);
        (void)json_get_string(json_get_array(o, name), name);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    str text = str_from_bytes(data, static_cast<int64_t>(size));

    std::vector<json_token> tokens;
    json_tokenize(text, tokens);
    if (tokens.size() > size)
        abort(); // at most one token per byte

    json_value v;
    json_parse(v, text);
    check_getters(v);
    str first = json_to_string(v);

    // The first writing may still change strings (bytes that are no UTF-8
    // come back as the UTF-8 of their Latin-1 reading); after that the
    // text is a fixed point.
    json_value again;
    json_parse(again, first);
    str second = json_to_string(again);
    json_value third_value;
    json_parse(third_value, second);
    str third = json_to_string(third_value);
    if (!equals(second, third))
        abort();

    json_value copy;
    json_copy(copy, v);
    if (!equals(json_to_string(copy), first))
        abort();
    json_set_string(copy, str_from_cstr("a"), text);
    json_destroy(copy);

    json_value s;
    json_make_string(s, text);
    str quoted = str_from_cstr("\"");
    append(quoted, json_escape(text));
    append_char(quoted, '"');
    if (!equals(json_to_string(s), quoted))
        abort();

    json_value list;
    json_make_array(list);
    json_append(list, v);
    json_append(list, list);
    str want = str_from_cstr("[");
    append(want, first);
    append_cstr(want, ",[");
    append(want, first);
    append_cstr(want, "]]");
    if (!equals(json_to_string(list), want))
        abort();
    (void)json_parse_call(text);
    (void)escape_single_quotes(text);
    return 0;
}
