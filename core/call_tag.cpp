#include "core/call_tag.h"

#include "core/lists.h"

static int tag_counter = 1;

str new_call_tag()
{
    static const char digits[] = "0123456789abcdef";
    char text[12];
    for (int i = 0; i < 7; i++)
        text[i] = digits[random_number() & 15];
    text[7] = digits[(random_number() + tag_counter) & 15];
    tag_counter++;
    text[8] = '@';
    text[9] = 'p';
    text[10] = 'b';
    text[11] = 'x';
    return str_from_bytes(text, 12);
}
