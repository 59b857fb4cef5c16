// Stand-ins for core services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "core/str.h"

// sip_uri members: until URIs are parsed, a URI has no user or host part.
struct sip_uri;
str sip_uri_user(sip_uri&) { return empty_str; }
str sip_uri_host_lower(sip_uri&) { return empty_str; }
