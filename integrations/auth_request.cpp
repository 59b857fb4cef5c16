// Life of a pending identity-authenticated request.
#include "integrations/auth_request.h"

auth_request& auth_request_assign(auth_request& dst, const auth_request& src)
{
    dst.owner = src.owner;
    dst.request = src.request;
    dst.headers = src.headers;
    dst.reply = src.reply;
    dst.argument = src.argument;
    dst.auth_kind = src.auth_kind;
    dst.user = src.user;
    dst.password = src.password;
    return dst;
}

void auth_request_copy(auth_request& dst, const auth_request& src)
{
    auth_request_assign(dst, src);
}

// Empties the record in place and frees no record itself: the caller still owns r, and since the
// fields end up as in a new auth_request, it can be assigned to again.
void auth_request_destroy(auth_request& r)
{
    cleanup(r.password);
    cleanup(r.user);
    r.auth_kind = 0;
    cleanup(r.argument);
    r.reply = nullptr;
    r.headers.clear();
    cleanup(r.request);
    r.owner = 0;
}
