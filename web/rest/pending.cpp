// Stand-ins for the REST resources not built yet: 404 "Not Found" with an
// empty body, or with rest_stub_answers the stub answer that names the
// handler and its arguments (web/rest/rest_handlers.h). The issue that
// builds a resource replaces its stand-in here.
#include "web/rest/rest_handlers.h"

#include <initializer_list>

#include "core/format.h"
#include "core/lists.h"
#include "formats/json_value.h"
#include "web/rest/rest_json.h"
#include "web/pending.h"
#include "web/server/http_reply.h"

bool rest_stub_answers = false;

std::vector<str>& rest_stub_calls()
{
    static std::vector<str> calls;
    return calls;
}

namespace {

// body: the request body when the resource reads one, else null.
void rest_stub(connection& c, const char* name, const str& method, const str* body,
               std::initializer_list<str> args)
{
    if (!rest_stub_answers) {
        static const str reason = str_from_cstr("Not Found");
        send_rest_response(c, 404, reason, empty_str, empty_str);
        return;
    }
    if (body != nullptr && (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))) {
        json_value value;
        if (!rest_json_body_object(c, *body, value))
            return;
    }
    str call = str_from_cstr(name);
    append(call, str_from_cstr(":"));
    bool first = true;
    for (const str& a : args) {
        if (!first)
            append(call, str_from_cstr("|"));
        first = false;
        append(call, a);
    }
    rest_stub_calls().push_back(call);
    str text = str_from_cstr("stub:");
    append(text, call);
    str answer;
    str_format1(answer, "%j", format_arg_string(text));
    static const str ok = str_from_cstr("Ok");
    send_rest_response(c, 200, ok, rest_json_type, answer);
}

} // namespace

void rest_domain_userlist(connection& c, int domain, const str& method, const str& body, const str& item)
{
    rest_stub(c, "rest_domain_userlist", method, &body, { str_from_int(domain), method, body, item });
}

