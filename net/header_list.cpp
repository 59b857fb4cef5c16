// Building header lists.
#include "net/header_list.h"

void header_list_init(header_list& list)
{
    header_list().swap(list);
}

void header_list_add(header_list& list, const str& name, const str& value, int secret)
{
    http_header h;
    h.name = name;
    h.value = value;
    h.secret = secret;
    list.push_back(h);
}

void header_list_append(header_list& list, const str& name, const str& value)
{
    header_list_add(list, name, value, 0);
}
