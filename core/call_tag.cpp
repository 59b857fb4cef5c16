#include "core/call_tag.h"

#include <atomic>

#include "core/lists.h"

// Both sides draw tags (the server side for requests it starts itself).
static std::atomic<int> tag_counter{ 1 };

str new_call_tag()
{
    static const char digits[] = "0123456789abcdef";
    char text[12];
    for (int i = 0; i < 7; i++)
        text[i] = digits[random_number() & 15];
    text[7] = digits[(random_number() + tag_counter.fetch_add(1)) & 15];
    text[8] = '@';
    text[9] = 'p';
    text[10] = 'b';
    text[11] = 'x';
    return str_from_bytes(text, 12);
}
