// Stand-ins for core services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "core/str.h"

// sip_uri members: until URIs are parsed, a URI has no user or host part.
struct sip_uri;
str sip_uri_user(sip_uri&) { return empty_str; }
str sip_uri_host_lower(sip_uri&) { return empty_str; }

// Date text of a file time, always GMT: "Jan, 28 2021 13:45:07 GMT". The
// file layer stamps files from disk with it.
#include <ctime>
#include "core/format.h"
str format_http_date_numeric(int64_t time)
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    time_t t = static_cast<time_t>(time);
    struct tm parts = {};
    gmtime_r(&t, &parts);
    str out;
    str_format6(out, "%s, %d %d %02d:%02d:%02d GMT", format_arg_cstr(months[parts.tm_mon % 12]),
                format_arg_int(parts.tm_mday), format_arg_int(parts.tm_year + 1900),
                format_arg_int(parts.tm_hour), format_arg_int(parts.tm_min),
                format_arg_int(parts.tm_sec));
    return out;
}
