// The SMS providers' web hook and the MMS media links, both below a path
// prefix (a domain's "sms_recv_prefix", or setting 365 for the system's
// provider): "prefix" or "prefix/x" is an incoming SMS for the script
// host's handler; "prefix/<id>/<token>[.ext]" the attachment of stored
// chat message id when the token is its "p". Control side, under
// ctrl_run_mutex.
//
// The hook itself asks for no credentials: the SMS script is to check that
// a message comes from its provider. A media token is a 16-character random
// secret, compared in constant time; a message without one is never served.
#pragma once
#include "core/str.h"

struct connection;

// name: the path without its leading slashes (a query after '?' is not
// part of the match); word: the request line's first word up to '/'.
// 1 when it answered, 0 when the request is not for it (an empty prefix
// never matches).
int send_mms_media(connection& c, int domain, const str& method, const str& name, const str& prefix,
                   const str& request, const str& word);
