// Life of a named list.
#include "calls/named_list.h"

void named_list_copy(named_list& dst, const named_list& src)
{
    dst.items = src.items;
    dst.name = src.name;
}

void named_list_destroy(named_list& l)
{
    cleanup(l.name);
    std::vector<str>().swap(l.items);
}
