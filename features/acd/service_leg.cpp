#include "features/acd/service_leg.h"

#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"

void service_leg_commit_row(int call) { write_row(cobjs, call, true); }

void (*service_leg_commit)(int call) = service_leg_commit_row;

bool service_leg_word_span(const str& text, int n, int& start, int& length)
{
    int size = string_length(text);
    const char* p = str_peek(text);
    int i = 0;
    for (int word = 0;; word++) {
        while (i < size && p[i] == ' ')
            i++;
        if (i >= size)
            return false;
        int first = i;
        while (i < size && p[i] != ' ')
            i++;
        if (word == n) {
            start = first;
            length = i - first;
            return true;
        }
    }
}

str service_leg_word(const str& text, int n)
{
    int start = 0, length = 0;
    if (!service_leg_word_span(text, n, start, length))
        return str();
    // A text that is one word already is shared whole.
    if (length == string_length(text))
        return text;
    return substr(text, start, length);
}

int service_leg_word_int(const str& text, int n)
{
    int start = 0, length = 0;
    if (!service_leg_word_span(text, n, start, length))
        return 0;
    const char* p = str_peek(text) + start;
    int i = 0;
    if (i < length && p[i] == '+')
        i++;
    bool negative = i < length && p[i] == '-';
    if (negative)
        i++;
    uint32_t value = 0;
    bool any = false;
    for (; i < length && p[i] >= '0' && p[i] <= '9'; i++) {
        value = value * 10 + static_cast<uint32_t>(p[i] - '0');
        any = true;
    }
    if (!any)
        return 0;
    return static_cast<int>(negative ? 0u - value : value);
}

void service_leg_write_back(int call, const table_column* const* columns, const str* const* working,
                            const str* loaded, int n)
{
    if (call == 0 || !row_exists(cobjs, call))
        return;
    bool changed = false;
    for (int i = 0; i < n; i++) {
        if (equals(*working[i], loaded[i]))
            continue;
        set(cobjs, call, *columns[i], *working[i], false, false);
        changed = true;
    }
    if (changed)
        service_leg_commit(call);
}
