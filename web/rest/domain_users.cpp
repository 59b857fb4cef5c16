// /rest/domain/<d>/users: every account of a domain with its names, caller
// numbers and directory attributes, for the domain's administrators and
// its own users; /rest/domain/<d>/userlist[/<type>]: the domain-list
// document, for its administrators.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "net/connection.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"

namespace {

// "4930 4931:label" -> both numbers, each normalised for the domain.
std::vector<str> caller_numbers(int domain, const str& text)
{
    std::vector<str> out;
    for (const str& item : split(text, ' '))
        if (!string_is_empty(item))
            out.push_back(normalize_phone_number(domain, field(item, 0, ':')));
    return out;
}

// Only an image of category "picture" in the size 150x150 counts. All four columns must match in
// one row, so a picture stored in another size alone gives false.
bool has_picture(int domain, int account)
{
    static const str picture = str_from_cstr("picture");
    static const str size = str_from_cstr("150x150");
    return find_row4(images, images_domain.name, str_from_int(domain), images_user.name, str_from_int(account),
                     images_category.name, picture, images_resolution.name, size) != 0;
}

// Builds one account's JSON object in pieces. The first format fills eleven members and leaves the
// brace open; building, and euse for extensions, are appended before it is closed. A new member
// has to go in before that last brace.
str account_object(int domain, int account)
{
    std::vector<str> aliases;
    for (int a : find_rows(user_alias, user_alias_user.name, str_from_int(account)))
        aliases.push_back(get(user_alias, a, user_alias_name));
    bool extension = is_extension(account);
    static const str eani = str_from_cstr("eani");
    std::vector<str> emergency;
    // Only extensions have this setting read. For other types the list stays empty and "eani" is
    // still present as an empty array.
    if (extension)
        emergency = caller_numbers(domain, get_account_setting(account, eani));
    str out;
    // In this format %j stands without quotes around it and is used for free text, which it writes
    // as a JSON string. %s pastes its text unchanged, so it may only take finished JSON: the
    // arrays and the words true and false. The two flags treat an empty cell differently: disabled
    // needs the exact "true", while visible is true unless the cell says "false".
    str_format11(out,
                 "{\"id\":\"%d\",\"name\":%j,\"alias\":%s,\"ani\":%s,\"eani\":%s,\"displayname\":%j,"
                 "\"disabled\":%s,\"visible\":%s,\"usertype\":%j,\"icon\":%s,\"department\":%j",
                 format_arg_int(account), format_arg_string(account_name(account)),
                 format_arg_string(rest_string_array(aliases)),
                 format_arg_string(rest_string_array(caller_numbers(domain, get(users, account, users_ani)))),
                 format_arg_string(rest_string_array(emergency)), format_arg_string(account_display_name(account)),
                 format_arg_cstr(equals_cstr(get(users, account, users_disabled), "true") ? "true" : "false"),
                 format_arg_cstr(equals_cstr(get(users, account, users_visible), "false") ? "false" : "true"),
                 format_arg_string(get(users, account, users_type)),
                 format_arg_cstr(has_picture(domain, account) ? "true" : "false"),
                 format_arg_string(get(users, account, users_department)));
    str rest;
    str_format1(rest, ",\"building\":%j", format_arg_string(get(users, account, users_building)));
    append(out, rest);
    if (extension) {
        str euse;
        // The users row leads to the extensions row through users_id, so this lookup makes sense
        // only for an extension.
        str_format1(euse, ",\"euse\":%j",
                    format_arg_string(get(extensions, to_int(get(users, account, users_id)), extensions_euse)));
        append(out, euse);
    }
    append_char(out, '}');
    return out;
}

// The caller works as an account of this domain.
bool own_user(connection& c, int domain)
{
    static const str id = str_from_cstr("id");
    // The session is looked up only after it is known to exist.
    if (!http_session_exists(c))
        return false;
    int account = to_int(session_variable(find_http_session(c), id));
    // A session without an account gives no positive id and fails at the first test. An account of
    // another domain fails at the second, even if the session may access it.
    return account > 0 && account_domain(account) == domain && rest_can_access_account(c, account);
}

} // namespace

// Access is checked before the method, so a stranger is refused whatever the method is. Users of
// the domain may read this list as well, which is wider than the userlist below.
void rest_domain_users(connection& c, int domain, const str& method, const str&)
{
    if (!rest_is_domain_admin(c, domain) && !own_user(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        static const str line = str_from_cstr("REST: Unsupported call for domain settings");
        rest_unsupported(c, line);
        return;
    }
    str out = str_from_cstr("[");
    for (int account : find_rows(users, users_domain.name, str_from_int(domain))) {
        // The text starts as "[" with length 1, so a greater length means an object is already
        // there and needs a comma. A domain without accounts gives "[]".
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, account_object(domain, account));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

// Only administrators get through; unlike above, a user's own session is not enough. The type from
// the path is handed on to domain_list_json, which builds the document.
void rest_domain_userlist(connection& c, int domain, const str& method, const str&, const str& type)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, domain_list_json(domain, type));
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        // The list is read only; a write is taken and changes nothing.
        send_rest_json(c, str_from_cstr("{}"));
    } else {
        static const str line = str_from_cstr("REST: Unsupported call for domain userlist");
        rest_unsupported(c, line);
    }
}
