// /rest/system/webtempl, /rest/domain/<d>/webtempl and /rest/user/<u>/webtempl:
// the copies of files kept in "webpages" at the three levels, read with
// their fallback, listed, uploaded (optionally in Base64) and removed.
#include <vector>

#include "config/accounts.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/stored_images.h"
#include "web/rest/description_files.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// The level decides which rows send_one falls back to, which members a listing carries, which key
// columns a new row gets and whether a write needs the extra name check.
enum { LEVEL_SYSTEM, LEVEL_DOMAIN, LEVEL_ACCOUNT };

// Where one request works: the level's own row is ("domain" domain_text,
// "user" user_text); default_domain is what load_default_web_file gets
// for "original" and "warn".
struct template_scope {
    int level;
    // Ids as decimal text, the form the key columns are searched with. Empty means none, so two
    // empty texts address the system's row.
    str domain_text;
    str user_text;
    int default_domain;
};

// Looks for an exact match of all three keys and gives 0 if there is none. There is no fallback
// here: a domain lookup with an empty user does not find the copy of an account in that domain.
int find_template(const str& name, const str& domain, const str& user)
{
    return find_row3(webpages, webpages_name.name, name, webpages_domain.name, domain, webpages_user.name,
                     user);
}

void unsupported(connection& c)
{
    rest_unsupported(c, S("REST: Unsupported call for web templates"));
}

// Output is broken into short lines by the 18; the Base64 test expects at most 72 characters
// between CR LF pairs.
str encoded(const str& text, bool base64)
{
    return base64 ? base64_encode(text, 18) : text;
}

void send_one(connection& c, const template_scope& s, const str& name, bool base64)
{
    str content, comment, original;
    // The default for domain 0 is loaded first because it is reported as "template" whichever row
    // supplies the content. One case below replaces it.
    str tmpl = load_default_web_file(name, 0);
    int row = find_template(name, s.domain_text, s.user_text);
    if (row != 0) {
        content = get(webpages, row, webpages_content);
        comment = get(webpages, row, webpages_comment);
        original = get(webpages, row, webpages_original);
    } else {
        // A fallback row gives its text and original, never its comment.
        if (s.level == LEVEL_ACCOUNT)
            row = find_template(name, s.domain_text, empty_str);
        // The nearest level wins, so the system's row is tried only if the domain had none. The
        // system level skips this, as its first lookup was already for that row. Example: an
        // account with copies at system and domain level gets the domain's text.
        if (row == 0 && s.level != LEVEL_SYSTEM)
            row = find_template(name, empty_str, empty_str);
        if (row != 0) {
            content = get(webpages, row, webpages_content);
            original = get(webpages, row, webpages_original);
        } else if (s.level == LEVEL_ACCOUNT) {
            // With no row at any level, an account gets the default as loaded for its domain. The
            // template is set to the same text, so that content and template agree.
            content = load_default_web_file(name, s.default_domain);
            tmpl = content;
        } else {
            content = tmpl;
        }
    }
    str out;
    str_format4(out, "{\"content\":%j,\"comment\":%j,\"original\":%j,\"template\":%j}",
                format_arg_string(encoded(content, base64)), format_arg_string(comment),
                format_arg_string(encoded(original, base64)), format_arg_string(encoded(tmpl, base64)));
    send_rest_json(c, out);
}

void send_list(connection& c, const template_scope& s, const resultset& rows)
{
    str out = S("[");
    bool first = true;
    for (int row : rows) {
        str name = get(webpages, row, webpages_name);
        // Compares today's default with the one saved when the row was created. If the row holds
        // "DEFAULT" and the file now reads "NEW DEFAULT", warn is true; once the file is put back
        // it is false again. Nothing about the warning is stored.
        bool warn = !equals(load_default_web_file(name, s.default_domain), get(webpages, row, webpages_original));
        str comment = get(webpages, row, webpages_comment);
        str item;
        // A listing leaves out what its path already fixes: the domain level has no "domain"
        // member, the account level neither "domain" nor "user".
        if (s.level == LEVEL_SYSTEM)
            str_format5(item, "{\"name\":%j,\"domain\":%j,\"user\":%j,\"comment\":%j,\"warn\":%j}",
                        format_arg_string(name),
                        format_arg_string(domain_name(to_int(get(webpages, row, webpages_domain)))),
                        format_arg_string(account_name(to_int(get(webpages, row, webpages_user)))),
                        format_arg_string(comment), format_arg_bool(warn));
        else if (s.level == LEVEL_DOMAIN)
            str_format4(item, "{\"name\":%j,\"user\":%j,\"comment\":%j,\"warn\":%j}", format_arg_string(name),
                        format_arg_string(account_name(to_int(get(webpages, row, webpages_user)))),
                        format_arg_string(comment), format_arg_bool(warn));
        else
            str_format3(item, "{\"name\":%j,\"comment\":%j,\"warn\":%j}", format_arg_string(name),
                        format_arg_string(comment), format_arg_bool(warn));
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, item);
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

void store_template(const template_scope& s, const str& name, const str& body, bool base64)
{
    int row = find_template(name, s.domain_text, s.user_text);
    json_value v;
    json_parse(v, body);
    // The keys and the original are written on creation only. A later upload keeps the first
    // original, which send_list needs as its base for the warning; refreshing it here would
    // silence the warning.
    if (row == 0) {
        row = create_row(webpages, false);
        set(webpages, row, webpages_name, name, false, false);
        // A system row leaves both key columns unset, a domain row leaves the user unset.
        // find_template later finds them with empty texts.
        if (s.level != LEVEL_SYSTEM)
            set(webpages, row, webpages_domain, s.domain_text, false, false);
        if (s.level == LEVEL_ACCOUNT)
            set(webpages, row, webpages_user, s.user_text, false, false);
        set(webpages, row, webpages_original, load_default_web_file(name, s.default_domain), false, false);
    }
    set(webpages, row, webpages_timestamp,
        format_http_date_numeric(static_cast<int64_t>(time_now() / 1000)), false, false);
    set(webpages, row, webpages_comment, json_get_string(v, S("comment")), false, false);
    // Base64 applies to the content alone; the comment is taken as sent.
    str content = json_get_string(v, S("content"));
    set(webpages, row, webpages_content, base64 ? base64_decode(content) : content, true, false);
    // Must stay after the writes, since the loaders read the stored text and would otherwise load
    // the old one.
    reload_all_description_files(name);
}

// name, when the query carries it, reaches the file layer: anything that
// could leave its folders is refused before.
bool name_is_usable(connection& c, const str& name, bool present)
{
    // An absent or empty name passes. Absent means a listing, and serve() turns an empty one away
    // for writes. On refusal the 400 is sent here, so the caller just returns.
    if (!present || string_is_empty(name) || is_safe_file_name(name))
        return true;
    send_rest_bad_request(c);
    return false;
}

// Mail templates go out by mail to the account itself. Every other name
// (pages, scripts, provisioning and description files) is served to or run
// for others as well, an administrator who switches to the account among
// them, so only those with rights over the domain store one here.
bool is_mail_template_name(const str& name)
{
    // The limit of 11 is "email_" (6), one character and ".htm" (4). "email_x.htm" has 11 and
    // passes, "email_.htm" has 10 and fails. ".html" needs one more, hence the 12 below.
    int n = string_length(name);
    if (n < 11 || find_char(name, '/') >= 0 || !equals_cstr(str_left(name, 6), "email_"))
        return false;
    str tail = str_right(name, 4);
    return equals_cstr(tail, ".htm") || equals_cstr(tail, ".txt") ||
           (n >= 12 && equals_cstr(str_right(name, 5), ".html"));
}

bool account_may_write(connection& c, const template_scope& s, const str& name)
{
    // default_domain is the account's own domain at this level. The other two scopes carry 0
    // there, so this check fits account scopes only.
    if (is_mail_template_name(name) || rest_is_domain_admin(c, s.default_domain))
        return true;
    rest_deny(c);
    return false;
}

// Serves one request at a level whose rights the caller holds. Returns
// whether a write or delete ran (the system level then tells the pages).
bool serve(connection& c, const template_scope& s, const str& method, const str& body, const str& query,
           const str& name, bool name_present, const resultset* listing)
{
    str encoding;
    query_args1(query, S("encoding"), encoding);
    bool base64 = equals_cstr(encoding, "base64");
    // Comes before the method is looked at, so a bad name gets the same 400 for reading, writing
    // and deleting.
    if (!name_is_usable(c, name, name_present))
        return false;
    if (equals_cstr(method, "GET")) {
        // What counts is that the name is present, not that it has text. The listing is read only
        // without a name, and the callers all pass their own row set.
        if (name_present)
            send_one(c, s, name, base64);
        else
            send_list(c, s, *listing);
        return false;
    }
    if (string_is_empty(name)) {
        unsupported(c);
        return false;
    }
    if (equals_cstr(method, "PUT") || equals_cstr(method, "POST")) {
        // Limits writes only. Deleting has no such check, so a user can remove a copy of any name
        // from the account, even one an administrator stored.
        if (s.level == LEVEL_ACCOUNT && !account_may_write(c, s, name))
            return false;
        store_template(s, name, body, base64);
        send_rest_json(c, S("true"));
        return true;
    }
    if (equals_cstr(method, "DELETE")) {
        // Deletes the level's own row and not one it would fall back to. The reload follows the
        // deletion so that the loaders see what applies without it.
        int row = find_template(name, s.domain_text, s.user_text);
        if (row != 0) {
            delete_row(webpages, row);
            reload_all_description_files(name);
        }
        send_rest_json(c, row != 0 ? S("true") : S("false"));
        return true;
    }
    unsupported(c);
    return false;
}

} // namespace

void rest_system_webtempl(connection& c, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    str name, domain, user;
    bool has_name, has_domain, has_user;
    query_args3_present(query, S("name"), name, has_name, S("domain"), domain, has_domain, S("user"), user,
                        has_user);
    resultset rows;
    // A present but empty "domain=" selects the rows without a domain, that is the system's. A
    // user without a domain is ignored and all rows are listed.
    if (!has_domain)
        rows = all_rows(webpages);
    else if (!has_user)
        rows = find_rows(webpages, webpages_domain.name, domain);
    else
        rows = find_rows2(webpages, webpages_domain.name, domain, webpages_user.name, user);
    // Domain and user from the query filter the listing and nothing else. Reads by name, writes
    // and deletes at this level work on the system's row.
    template_scope s { LEVEL_SYSTEM, str(), str(), 0 };
    // The pages learn of the change after the answer has gone out.
    if (serve(c, s, method, body, query, name, has_name, &rows))
        update_web_version_tag(name);
}

void rest_domain_webtempl(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    str name, user;
    bool has_name, has_user;
    query_args2_present(query, S("name"), name, has_name, S("user"), user, has_user);
    str d = str_from_int(domain);
    resultset rows = has_user ? find_rows2(webpages, webpages_domain.name, d, webpages_user.name, user)
                              : find_rows(webpages, webpages_domain.name, d);
    // default_domain is 0, so a domain's copies are compared with the default loaded for domain 0.
    template_scope s { LEVEL_DOMAIN, d, str(), 0 };
    serve(c, s, method, body, query, name, has_name, &rows);
}

void rest_user_webtempl(connection& c, int user, const str& method, const str& body, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    str name;
    bool has_name;
    query_args1_present(query, S("name"), name, has_name);
    // The domain is taken from the account itself, so the request cannot pair the account with
    // another domain's rows.
    int domain = account_domain(user);
    template_scope s { LEVEL_ACCOUNT, str_from_int(domain), str_from_int(user), domain };
    resultset rows = find_rows2(webpages, webpages_domain.name, s.domain_text, webpages_user.name, s.user_text);
    serve(c, s, method, body, query, name, has_name, &rows);
}
