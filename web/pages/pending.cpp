// Stand-ins for the form handlers of later work: each records its call and
// changes nothing.
#include "web/pages/pending.h"

#include <initializer_list>

#include "calls/web_services.h"
#include "core/format.h"
#include "net/connection.h"

std::vector<form_call>& pending_form_calls()
{
    static std::vector<form_call> calls;
    return calls;
}

// For the next stand-in: none is left just now.
[[maybe_unused]] static void record(const char* handler, std::initializer_list<str> args, const std::map<str, str>* form)
{
    std::vector<form_call>& calls = pending_form_calls();
    if (calls.size() >= 16)
        calls.erase(calls.begin());
    form_call call;
    call.handler = str_from_cstr(handler);
    call.args.assign(args.begin(), args.end());
    if (form != nullptr)
        call.form = *form;
    calls.push_back(call);
}


