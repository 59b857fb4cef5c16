// libFuzzer target for the XML reader and builder. Build it with clang and
// -DTELSRVD_FUZZ=ON (the libraries get -fsanitize=fuzzer-no-link,address,
// undefined). Besides memory safety it checks what the reader promises:
// tokens are never empty and add up to their buffer, a split that does not
// complete leaves its buffer alone, parsed names hold only name characters,
// and whatever the builder wrote reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/str.h"
#include "formats/xml.h"

static bool is_name_byte(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == ':' || c == '_';
}

static void check_reader(const str& text)
{
    static const char* const names[] = { "a", "b", "", "x:y", "k" };
    for (int mode : { 0, 1 }) {
        xml_node node;
        xml_parse(node, text, mode);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(node.name));
        for (int i = 0; i < string_length(node.name); i++)
            if (!is_name_byte(p[i]))
                __builtin_trap();
        if (string_length(node.text) > string_length(text))
            __builtin_trap();
        for (const char* n : names)
            (void)xml_attribute(node, str_from_cstr(n));
        for (const str& a : node.attributes)
            if (string_is_empty(a))
                __builtin_trap();
        str o1 = str_from_cstr("keep"), o2 = o1, o3 = o1, o4 = o1, o5 = o1;
        xml_child_text5(node, str_from_cstr(names[0]), o1, str_from_cstr(names[1]), o2,
                        str_from_cstr(names[2]), o3, str_from_cstr(names[3]), o4,
                        str_from_cstr(names[4]), o5);
        xml_child_unescaped2(node, str_from_cstr("a"), o1, str_from_cstr("b"), o2);
        if (string_length(xml_text_unescaped(node)) > string_length(node.text))
            __builtin_trap();
    }

    str buffer = text;
    int total = 0;
    while (!string_is_empty(buffer)) {
        str token = xml_next_token(buffer);
        if (string_is_empty(token))
            __builtin_trap();
        total += string_length(token);
    }
    if (total != string_length(text))
        __builtin_trap();

    str pieces = text;
    str first = xml_next_token_complete(pieces);
    if (string_is_empty(first) && !equals(pieces, text))
        __builtin_trap();
    if (!string_is_empty(first) && !equals(first + pieces, text))
        __builtin_trap();

    str elements = text;
    str element = xml_next_element(elements);
    if (string_is_empty(element) ? !string_is_empty(elements) : !equals(element + elements, text))
        __builtin_trap();
}

// The input as the text of a child and as an attribute value of the root.
static void check_builder(const str& text)
{
    xml_node root;
    xml_node_init_indent(root, false);
    root.name = str_from_cstr("root");
    bool quoted = contains_char(text, '"');
    // Only a value with a double quote is escaped, so only that one is
    // bound to read back whatever it holds.
    if (quoted)
        xml_set_attribute(root, str_from_cstr("k"), text);
    xml_node child;
    xml_node_init(child, str_from_cstr("c"), text);
    xml_add_child(root, child);
    xml_add_text(root, text);
    str written = xml_write_document(root, true);

    xml_node back;
    xml_parse(back, written, 1);
    if (!equals(back.name, root.name))
        __builtin_trap();
    if (quoted && !equals(xml_attribute(back, str_from_cstr("k")), text))
        __builtin_trap();
    str out;
    xml_child_unescaped1(back, str_from_cstr("c"), out);
    if (!equals(out, text))
        __builtin_trap();

    xml_node indented;
    xml_node_init_indent(indented, true);
    indented.name = str_from_cstr("i");
    xml_add_child(indented, root);
    xml_add_child(indented, child);
    (void)xml_write_document(indented, false);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    str text = str_from_bytes(data, static_cast<int64_t>(size));
    check_reader(text);
    check_builder(text);
    (void)xml_unescape(text);
    (void)xml_escape(text);
    return 0;
}
