// Reading named arguments from a URL query text.
#include "web/rest/query_args.h"

#include "core/encoding.h"
#include "core/lists.h"

constexpr int QUERY_SLOTS = 6;

void parse_query_args(const str& query, const str* names, str* values, bool* present)
{
    for (int i = 0; i < QUERY_SLOTS; i++)
        present[i] = false;
    if (string_is_empty(query))
        return;
    for (const str& item : split(query, '&')) {
        // Path mode: '+' is a plus sign here, as in the URL's path.
        str key = url_decode_form(field(item, 0, '='), true);
        if (string_is_empty(key))
            continue;
        for (int i = 0; i < QUERY_SLOTS; i++) {
            if (string_is_empty(names[i]) || !equals(key, names[i]))
                continue;
            present[i] = true;
            values[i] = url_decode_form(field(item, 1, '='), true);
            break;
        }
    }
}

void query_args2(const str& query, const str& name1, str& value1, const str& name2, str& value2)
{
    str names[QUERY_SLOTS] = { name1, name2 };
    str values[QUERY_SLOTS] = { value1, value2 };
    bool present[QUERY_SLOTS];
    parse_query_args(query, names, values, present);
    value1 = values[0];
    value2 = values[1];
}
