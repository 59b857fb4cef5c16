// Reading named arguments from a URL query text.
#include "web/rest/query_args.h"

#include <initializer_list>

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

namespace {

// The wrappers' slots: up to six (name, caller's value, caller's flag).
struct query_slot {
    const str* name;
    str* value;
    bool* present; // null: not returned
};

void read_slots(const str& query, std::initializer_list<query_slot> slots)
{
    str names[QUERY_SLOTS];
    str values[QUERY_SLOTS];
    bool present[QUERY_SLOTS];
    int i = 0;
    for (const query_slot& s : slots) {
        names[i] = *s.name;
        values[i] = *s.value;
        i++;
    }
    parse_query_args(query, names, values, present);
    i = 0;
    for (const query_slot& s : slots) {
        *s.value = values[i];
        if (s.present != nullptr)
            *s.present = present[i];
        i++;
    }
}

} // namespace

void query_args1(const str& query, const str& name1, str& value1)
{
    read_slots(query, { { &name1, &value1, nullptr } });
}

void query_args2(const str& query, const str& name1, str& value1, const str& name2, str& value2)
{
    read_slots(query, { { &name1, &value1, nullptr }, { &name2, &value2, nullptr } });
}

void query_args3(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                 const str& name3, str& value3)
{
    read_slots(query, { { &name1, &value1, nullptr }, { &name2, &value2, nullptr }, { &name3, &value3, nullptr } });
}

void query_args4(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                 const str& name3, str& value3, const str& name4, str& value4)
{
    read_slots(query, { { &name1, &value1, nullptr }, { &name2, &value2, nullptr }, { &name3, &value3, nullptr },
                        { &name4, &value4, nullptr } });
}

void query_args5(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                 const str& name3, str& value3, const str& name4, str& value4, const str& name5,
                 str& value5)
{
    read_slots(query, { { &name1, &value1, nullptr }, { &name2, &value2, nullptr }, { &name3, &value3, nullptr },
                        { &name4, &value4, nullptr }, { &name5, &value5, nullptr } });
}

void query_args6(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                 const str& name3, str& value3, const str& name4, str& value4, const str& name5,
                 str& value5, const str& name6, str& value6)
{
    read_slots(query, { { &name1, &value1, nullptr }, { &name2, &value2, nullptr }, { &name3, &value3, nullptr },
                        { &name4, &value4, nullptr }, { &name5, &value5, nullptr }, { &name6, &value6, nullptr } });
}

void query_args1_present(const str& query, const str& name1, str& value1, bool& present1)
{
    read_slots(query, { { &name1, &value1, &present1 } });
}

void query_args2_present(const str& query, const str& name1, str& value1, bool& present1,
                         const str& name2, str& value2, bool& present2)
{
    read_slots(query, { { &name1, &value1, &present1 }, { &name2, &value2, &present2 } });
}

void query_args3_present(const str& query, const str& name1, str& value1, bool& present1,
                         const str& name2, str& value2, bool& present2, const str& name3, str& value3,
                         bool& present3)
{
    read_slots(query, { { &name1, &value1, &present1 }, { &name2, &value2, &present2 },
                        { &name3, &value3, &present3 } });
}
