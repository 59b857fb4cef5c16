// Form handlers of the classic pages that are not built yet. Each stand-in
// changes nothing and records its call (handler name, arguments as text,
// and a copy of the form when it is given one) so that the whole verb
// table of post_file can be exercised now; the issue that builds a
// handler replaces its stand-in here. Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

struct connection;
struct http_session;

struct form_call {
    str handler;                 // the stand-in's name
    std::vector<str> args;       // its scalar arguments, as text
    std::map<str, str> form;     // the form it was given, else empty
};
// The latest calls, oldest first; at most 16 are kept, as their forms may
// hold whole uploads and a daemon serves forms for ever.
std::vector<form_call>& pending_form_calls();


