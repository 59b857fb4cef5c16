#include "web/server/keypad_search.h"

#include "core/format.h"
#include "core/resultset.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void adrbook_entry_init(adrbook_entry& e)
{
    str_clear(e.first_name);
    str_clear(e.last_name);
    str_clear(e.full_name);
    str_clear(e.number);
    str_clear(e.display_number);
}

void adrbook_entry_copy(adrbook_entry& dst, const adrbook_entry& src)
{
    dst.first_name = src.first_name;
    dst.last_name = src.last_name;
    dst.full_name = src.full_name;
    dst.number = src.number;
    dst.display_number = src.display_number;
}

adrbook_entry& adrbook_entry_assign(adrbook_entry& dst, const adrbook_entry& src)
{
    if (&dst != &src)
        adrbook_entry_copy(dst, src);
    return dst;
}

void adrbook_entry_destroy(adrbook_entry& e)
{
    str_clear(e.display_number);
    str_clear(e.number);
    str_clear(e.full_name);
    str_clear(e.last_name);
    str_clear(e.first_name);
}

namespace {

// E.161 by byte: one lookup per character keeps a search over a large book
// cheap.
struct keypad_table {
    char digit[256];
    keypad_table()
    {
        static const char* const keys[] = { "abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz" };
        for (char& d : digit)
            d = '0';
        for (int k = 0; k < 8; k++)
            for (const char* p = keys[k]; *p != 0; p++) {
                digit[static_cast<unsigned char>(*p)] = static_cast<char>('2' + k);
                digit[static_cast<unsigned char>(*p - 'a' + 'A')] = static_cast<char>('2' + k);
            }
    }
};

const keypad_table& keypad()
{
    static const keypad_table table;
    return table;
}

// Whether the first length(digits) bytes of name give the digits.
bool prefix_matches(const str& name, const str& digits)
{
    int n = string_length(digits);
    if (string_length(name) < n)
        return false;
    const keypad_table& k = keypad();
    const uint8_t* typed = str_data(digits);
    const uint8_t* bytes = str_data(name);
    for (int i = 0; i < n; i++)
        if (k.digit[bytes[i]] != static_cast<char>(typed[i]))
            return false;
    return true;
}

} // namespace

str keypad_digits(const str& text)
{
    int n = string_length(text);
    str out;
    if (n == 0)
        return out;
    const keypad_table& k = keypad();
    const uint8_t* bytes = str_data(text);
    char* p = writable(out, n);
    for (int i = 0; i < n; i++)
        p[i] = k.digit[bytes[i]];
    return out;
}

str adrbook_sort_key(const str& last_name, const str& first_name, const str& number)
{
    str key;
    str_format3(key, "%s %s %s", format_arg_string(last_name), format_arg_string(first_name),
                format_arg_string(number));
    return key;
}

str adrbook_full_name(const str& first_name, const str& last_name)
{
    if (string_is_empty(first_name))
        return last_name;
    if (string_is_empty(last_name))
        return first_name;
    str out = first_name;
    append(out, space_str);
    append(out, last_name);
    return out;
}

bool names_match_keypad(const str& first_name, const str& last_name, const str& digits)
{
    return prefix_matches(first_name, digits) || prefix_matches(last_name, digits);
}

void name_keypad_keys(adrbook_map& out, const resultset& rows, const str& digits, int limit)
{
    for (int row : rows) {
        if (limit <= 0)
            return;
        const str& first = get_ref(adrbook, row, adrbook_first);
        const str& last = get_ref(adrbook, row, adrbook_name);
        if (string_is_empty(first) && string_is_empty(last))
            continue;
        if (!names_match_keypad(first, last, digits))
            continue;
        const str& number = get_ref(adrbook, row, adrbook_number);
        if (string_is_empty(number))
            continue;
        adrbook_entry& e = out[adrbook_sort_key(last, first, number)];
        e.first_name = first;
        e.last_name = last;
        e.full_name = adrbook_full_name(first, last);
        e.number = number;
        e.display_number = get(adrbook, row, adrbook_display_number);
        limit--;
    }
}

void loop_adrbook_shared(adrbook_map& out, int domain, const str& digits, int limit)
{
    resultset rows = find_rows2(adrbook, adrbook_domain.name, str_from_int(domain), adrbook_user.name, empty_str);
    name_keypad_keys(out, rows, digits, limit);
}

void loop_adrbook_personal(adrbook_map& out, int account, const str& digits, int limit)
{
    resultset rows = find_rows(adrbook, adrbook_user.name, str_from_int(account));
    name_keypad_keys(out, rows, digits, limit);
}
