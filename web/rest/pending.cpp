// Stand-ins for the REST resources not built yet: 404 "Not Found" with an
// empty body, or with rest_stub_answers the stub answer that names the
// handler and its arguments (web/rest/rest_handlers.h). The issue that
// builds a resource replaces its stand-in here.
#include "web/rest/rest_handlers.h"

#include <initializer_list>

#include "core/format.h"
#include "core/lists.h"
#include "formats/json_value.h"
#include "web/pages/list_forms.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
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

void rest_domain_cdr(connection& c, int domain, const str& method, const str& body, const str& item, const str& query)
{
    rest_stub(c, "rest_domain_cdr", method, &body, { str_from_int(domain), method, body, item, query });
}

void rest_domain_userlist(connection& c, int domain, const str& method, const str& body, const str& item)
{
    rest_stub(c, "rest_domain_userlist", method, &body, { str_from_int(domain), method, body, item });
}

void rest_user_accounts(connection& c, int domain, int user, const str& method, const str& body, const str& query)
{
    rest_stub(c, "rest_user_accounts", method, &body, { str_from_int(domain), str_from_int(user), method, body, query });
}

void rest_user_acdcalls(connection& c, int user, const str& method, const str& body, const str& query)
{
    rest_stub(c, "rest_user_acdcalls", method, &body, { str_from_int(user), method, body, query });
}

void rest_user_acdcdr(connection& c, int user, const str& method, const str& body, const str& query)
{
    rest_stub(c, "rest_user_acdcdr", method, &body, { str_from_int(user), method, body, query });
}

void rest_user_acdinfo(connection& c, int user, const str& method, const str& body, const str& query)
{
    rest_stub(c, "rest_user_acdinfo", method, &body, { str_from_int(user), method, body, query });
}

void rest_user_ani(connection& c, int user, const str& method, const str& body)
{
    rest_stub(c, "rest_user_ani", method, &body, { str_from_int(user), method, body });
}

void rest_user_calls(connection& c, int user, const str& method, const str& body, const str& query)
{
    rest_stub(c, "rest_user_calls", method, &body, { str_from_int(user), method, body, query });
}

void rest_user_greetings(connection& c, int user, const str& method, const str& item, const str& body)
{
    rest_stub(c, "rest_user_greetings", method, &body, { str_from_int(user), method, item, body });
}

void rest_user_log(connection& c, int user, const str& method)
{
    rest_stub(c, "rest_user_log", method, nullptr, { str_from_int(user), method });
}

void rest_user_pnp(connection& c, int user, const str& method, const str& body)
{
    rest_stub(c, "rest_user_pnp", method, &body, { str_from_int(user), method, body });
}

void rest_user_pwhist(connection& c, int user, const str& method, const str& query)
{
    rest_stub(c, "rest_user_pwhist", method, nullptr, { str_from_int(user), method, query });
}

void rest_user_settings(connection& c, int domain, int account, const str& method, const str& body)
{
    rest_stub(c, "rest_user_settings", method, &body, { str_from_int(domain), str_from_int(account), method, body });
}

void rest_user_wallboard(connection& c, int user, const str& method, const str& item, const str& body)
{
    rest_stub(c, "rest_user_wallboard", method, &body, { str_from_int(user), method, item, body });
}

void rest_account_acd_login(connection& c, int domain, int account, const str& method, const str& body, const str& query)
{
    rest_stub(c, "rest_account_acd_login", method, &body, { str_from_int(domain), str_from_int(account), method, body, query });
}

void rest_account_alias(connection& c, int object, const str& method, const str& body, const str& media_type, const str& item)
{
    rest_stub(c, "rest_account_alias", method, &body, { str_from_int(object), method, body, media_type, item });
}

void rest_account_list(connection& c, int domain, int account, const str& method, const str& body, const str& list)
{
    // The list forms of the account's pages are saved already; the lists
    // themselves are still to come.
    if ((equals_cstr(method, "POST") || equals_cstr(method, "PUT")) && equals_cstr(list, "saveform")) {
        if (!rest_can_access_account(c, account)) {
            send_rest_response(c, 403, str_from_cstr("Permission Denied"), empty_str, empty_str);
            return;
        }
        save_form_data(c, list_form_fields(body), str_from_int(domain), str_from_int(account));
        send_rest_json(c, str_from_cstr("{}"));
        return;
    }
    rest_stub(c, "rest_account_list", method, &body, { str_from_int(domain), str_from_int(account), method, body, list });
}

void rest_account_login_cred(connection& c, int domain, int account, const str& method, const str& body)
{
    rest_stub(c, "rest_account_login_cred", method, &body, { str_from_int(domain), str_from_int(account), method, body });
}

void rest_account_msgtempl(connection& c, int domain, int account, const str& method, const str& body)
{
    rest_stub(c, "rest_account_msgtempl", method, &body, { str_from_int(domain), str_from_int(account), method, body });
}

void rest_account_update_cdrs(connection& c, int domain, int account, const str& method, const str& body)
{
    rest_stub(c, "rest_account_update_cdrs", method, &body, { str_from_int(domain), str_from_int(account), method, body });
}

void rest_ivrnode_dial(connection& c, int object, const str& method, const str& item, const str& query)
{
    rest_stub(c, "rest_ivrnode_dial", method, nullptr, { str_from_int(object), method, item, query });
}

void rest_acd_wallboard(connection& c, int object, const str& method)
{
    rest_stub(c, "rest_acd_wallboard", method, nullptr, { str_from_int(object), method });
}

void rest_hunt_dial(connection& c, int object, const str& method, const str& item)
{
    rest_stub(c, "rest_hunt_dial", method, nullptr, { str_from_int(object), method, item });
}

