#include "features/acd/service_leg.h"

#include "store/row_file.h"
#include "store/schema_tables.h"

void service_leg_commit_row(int call) { write_row(cobjs, call, true); }

void (*service_leg_commit)(int call) = service_leg_commit_row;

str service_leg_word(const str& text, int n)
{
    int length = string_length(text);
    const char* p = str_peek(text);
    int i = 0;
    for (int word = 0;; word++) {
        while (i < length && p[i] == ' ')
            i++;
        if (i >= length)
            return str();
        int start = i;
        while (i < length && p[i] != ' ')
            i++;
        if (word == n)
            return substr(text, start, i - start);
    }
}
