// The music-on-hold sources of the system and the domains over REST
// (web/rest/moh_audio.cpp). Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;

// Lists, deletes ("?id=") and creates or changes ("?id=" or none) rows of
// "mohs" for the system (domain 0) or a domain, whose administrators see
// the system's rows but change only their own. One reply.
void rest_moh_files(connection& c, int domain, const str& method, const str& body, const str& query);
