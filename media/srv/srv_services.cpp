// The notes that the stand-ins of media/srv/srv_services.h leave.
#include "media/srv/srv_services.h"

std::vector<str>& seam_calls()
{
    static std::vector<str> calls;
    return calls;
}

void note_seam_call(const char* name, const str& arguments)
{
    str line = str_from_cstr(name);
    if (!string_is_empty(arguments)) {
        append_char(line, ' ');
        append(line, arguments);
    }
    seam_calls().push_back(line);
}
