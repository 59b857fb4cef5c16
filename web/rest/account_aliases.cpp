// /rest/domain/<d>/account/<a>/login_cred, /rest/account/<a>/alias[/<x>]
// and /rest/user/<u>/greetings[/<x>]: an app's sign-in digest, the aliases
// of an account with their spoken names, and the account's own greetings.
//
// The "loginhash" is the unsalted MD5 of the account's web password: apps
// sign in with it, so it stays unsalted. (The REST log shows the bodies of
// user_settings by size only: they carry passwords and OAuth codes.)
//
// An alias name routes calls and logins of the whole domain, so a name that
// another account of the domain holds is refused (calls and logins would
// go to whichever row the index finds first), as are names with blanks,
// '@', ':' or control bytes, which no address or dial string can carry.
#include "web/rest/rest_handlers.h"

#include <set>

#include "calls/messaging/audio_commands.h"
#include "config/accounts.h"
#include "config/trunk_loader.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "formats/wav_header.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/web_links.h"
#include "web/rest/file_ranges.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

void answer_number(connection& c, int n) { send_rest_json(c, str_from_int(n)); }

bool is_alias_row_of(int row, int account)
{
    return row > 0 && row_exists(user_alias, row) && to_int(get_ref(user_alias, row, user_alias_user)) == account;
}

// Whether name may become an alias of account in domain: no byte that an
// address or a dial string cannot carry, and no other account of the
// domain holding it already.
bool alias_name_usable(int domain, int account, const str& name)
{
    const uint8_t* p = str_data(name);
    for (int i = 0; i < string_length(name); i++)
        if (p[i] <= ' ' || p[i] == 0x7f || p[i] == '@' || p[i] == ':')
            return false;
    for (int row : find_rows2(user_alias, user_alias_domain.name, str_from_int(domain), user_alias_name.name, name))
        if (to_int(get_ref(user_alias, row, user_alias_user)) != account)
            return false;
    return true;
}

// A body that is no valid JSON counts as an object without members.
void parse_alias_body(const str& body, json_value& value)
{
    if (json_text_is_valid(body))
        json_parse(value, body);
}

void reload_trunks_if_changed(int domain, const std::set<str>& before)
{
    if (alias_lists_differ(before, list_plus_aliases(domain)))
        load_domain_trunks(domain);
}

bool wants_primary(const json_value& v) { return json_has_bool(v, S("primary")) && json_get_bool(v, S("primary")); }

// The free texts of the body, then the row written once and the trunks
// told when the domain's "+" numbers changed.
void finish_alias_row(int domain, int row, const json_value& v, const std::set<str>& before)
{
    if (json_has_string(v, S("text")))
        set(user_alias, row, user_alias_text, json_get_string(v, S("text")), false, false);
    if (json_has_string(v, S("comment")))
        set(user_alias, row, user_alias_comment, json_get_string(v, S("comment")), false, false);
    write_row(user_alias, row, true);
    reload_trunks_if_changed(domain, before);
}

str alias_object(int account)
{
    int primary = to_int(get(users, account, users_alias));
    str out = S("{");
    for (int row : find_rows(user_alias, user_alias_user.name, str_from_int(account))) {
        if (string_length(out) > 1)
            append_char(out, ',');
        str member;
        str_format8(member,
                    "\"%j\":{\"user\":%j,\"primary\":%j,\"name\":%j,\"display\":%j,\"text\":%j,\"wav\":%j,"
                    "\"comment\":%j}",
                    format_arg_int(row), format_arg_int(account), format_arg_bool(row == primary),
                    format_arg_string(get(user_alias, row, user_alias_name)),
                    format_arg_string(get(user_alias, row, user_alias_display)),
                    format_arg_string(get(user_alias, row, user_alias_text)),
                    format_arg_string(get(user_alias, row, user_alias_wav)),
                    format_arg_string(get(user_alias, row, user_alias_comment)));
        append(out, member);
    }
    append_char(out, '}');
    return out;
}

bool delete_alias(int account, const str& item)
{
    str user = str_from_int(account);
    if (count(user_alias, user_alias_user.name, user) <= 1)
        return false;
    int row = to_int(item);
    if (!is_alias_row_of(row, account))
        return false;
    bool was_primary = to_int(get(users, account, users_alias)) == row;
    delete_row(user_alias, row);
    if (was_primary)
        set(users, account, users_alias, str_from_int(find_row(user_alias, user_alias_user.name, user)), true, true);
    return true;
}

void store_alias_recording(int row, const str& body)
{
    str file;
    str_format1(file, "recordings/alias%d.wav", format_arg_int(row));
    if (is_playable_wav(body) && write_file(body, file)) {
        set(user_alias, row, user_alias_wav, file, true, true);
    } else {
        remove_file(file, true);
        set(user_alias, row, user_alias_wav, empty_str, true, true);
    }
    post_audio_flush(file);
}

// False, with nothing changed, when the new name is refused.
bool change_alias(int domain, int account, int row, const str& body)
{
    json_value v;
    parse_alias_body(body, v);
    str name;
    bool rename = false;
    if (json_has_string(v, S("display"))) {
        name = normalize_phone_number(domain, json_get_string(v, S("display")));
        // The row itself counts: a display equal to its own name renames nothing.
        rename = find_row2(user_alias, user_alias_user.name, str_from_int(account), user_alias_name.name, name) == 0;
        if (rename && (string_is_empty(name) || !alias_name_usable(domain, account, name)))
            return false;
    }
    std::set<str> before = list_plus_aliases(domain);
    if (wants_primary(v))
        set(users, account, users_alias, str_from_int(row), true, true);
    if (rename) {
        set(user_alias, row, user_alias_name, name, false, false);
        set(user_alias, row, user_alias_display, json_get_string(v, S("display")), false, false);
    }
    finish_alias_row(domain, row, v, before);
    return true;
}

// The new row id, or 0 when the name is refused.
int create_alias(int domain, int account, const str& body)
{
    json_value v;
    parse_alias_body(body, v);
    str display = json_get_string(v, S("display"));
    str name = normalize_phone_number(domain, display);
    if (string_is_empty(name) ||
        find_row2(user_alias, user_alias_user.name, str_from_int(account), user_alias_name.name, name) != 0 ||
        !alias_name_usable(domain, account, name))
        return 0;
    std::set<str> before = list_plus_aliases(domain);
    int row = create_row(user_alias, false);
    set(user_alias, row, user_alias_user, str_from_int(account), false, false);
    set(user_alias, row, user_alias_domain, str_from_int(domain), false, false);
    set(user_alias, row, user_alias_name, name, false, false);
    set(user_alias, row, user_alias_type, str_data(name)[0] == '+' ? S("did") : S("acc"), false, false);
    set(user_alias, row, user_alias_display, display, false, false);
    if (wants_primary(v))
        set(users, account, users_alias, str_from_int(row), true, true);
    finish_alias_row(domain, row, v, before);
    return row;
}

struct greeting {
    const char* name;
    const char* file; // %d: the account id
    int personal;     // its number in "personal_greetings", 0 for none
};
const greeting greetings[] = {
    { "name", "recordings/name%d.wav", 0 },
    { "personal1", "recordings/personal%d-1.wav", 1 },
    { "personal2", "recordings/personal%d-2.wav", 2 },
    { "personal3", "recordings/personal%d-3.wav", 3 },
    { "personal4", "recordings/personal%d-4.wav", 4 },
    { "personal5", "recordings/personal%d-5.wav", 5 },
    { "ringback", "recordings/ringback%d.wav", 0 },
};

str greeting_file(const greeting& g, int account)
{
    str file;
    str_format1(file, g.file, format_arg_int(account));
    return file;
}

const greeting* find_greeting(const str& item)
{
    for (const greeting& g : greetings)
        if (equals_cstr(item, g.name))
            return &g;
    return nullptr;
}

str greeting_flags(int account)
{
    str out = S("{");
    for (const greeting& g : greetings) {
        if (string_length(out) > 1)
            append_char(out, ',');
        str member;
        str_format2(member, "\"%s\":%j", format_arg_cstr(g.name),
                    format_arg_bool(file_exists(greeting_file(g, account))));
        append(out, member);
    }
    append_char(out, '}');
    return out;
}

void send_greeting(connection& c, const str& file)
{
    if (http_send_file_range(c, file))
        return;
    c.wav.reset();
    if (connection_hooks.open_wav_reader != nullptr)
        c.wav = connection_hooks.open_wav_reader(file);
    if (c.wav == nullptr) {
        // Nothing to stream: a client waiting for audio gets a clear answer.
        send_rest_response(c, 404, S("Not Found"), empty_str, empty_str);
        return;
    }
    send_wav_response(c);
}

void store_greeting(int account, const greeting& g, const str& body)
{
    str file = greeting_file(g, account);
    if (!is_playable_wav(body) || !write_file(body, file))
        remove_file(file, false);
    post_audio_flush(file);
    if (g.personal == 0)
        return;
    std::set<str> recorded = split_set(get_account_setting(account, S("personal_greetings")), ' ');
    str number = str_from_int(g.personal);
    // The list follows what the user sent, not whether it could be played.
    if (string_is_empty(body))
        recorded.erase(number);
    else
        recorded.insert(number);
    set_account_setting(account, S("personal_greetings"), join_set_space(recorded));
}

} // namespace

void rest_account_login_cred(connection& c, int domain, int account, const str& method, const str& body)
{
    (void)domain;
    (void)body;
    if (!rest_can_access_account(c, account)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for user"));
        return;
    }
    // Apps compare against the plain MD5 of the web password: keep it unsalted.
    str out;
    str_format2(out, "{\"loginhash\":%j,\"url\":%j}",
                format_arg_string(md5_hex(get_account_setting(account, S("web_pass")))),
                format_arg_string(web_base_url(c.domain_id)));
    send_rest_json(c, out);
}

void rest_account_alias(connection& c, int object, const str& method, const str& body, const str& media_type,
                        const str& item)
{
    int account = object;
    int domain = account_domain(account);
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    static const str unsupported = str_from_cstr("REST: Unsupported call");
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, alias_object(account));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        if (!delete_alias(account, item)) {
            rest_unsupported(c, unsupported);
            return;
        }
        send_rest_json(c, S("true"));
        return;
    }
    if (!equals_cstr(method, "PUT") && !equals_cstr(method, "POST")) {
        rest_unsupported(c, unsupported);
        return;
    }
    int row = to_int(item);
    if (row > 0 && row_exists(user_alias, row)) {
        if (!is_alias_row_of(row, account)) {
            rest_unsupported(c, unsupported);
            return;
        }
        if (equals_cstr(media_type, "audio/wav")) {
            store_alias_recording(row, body);
        } else if (!change_alias(domain, account, row, body)) {
            rest_unsupported(c, unsupported);
            return;
        }
        answer_number(c, row);
        return;
    }
    int created = create_alias(domain, account, body);
    if (created == 0) {
        rest_unsupported(c, unsupported);
        return;
    }
    answer_number(c, created);
}

void rest_user_greetings(connection& c, int user, const str& method, const str& item, const str& body)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    const greeting* g = find_greeting(item);
    if (equals_cstr(method, "GET")) {
        if (g != nullptr)
            send_greeting(c, greeting_file(*g, user));
        else
            send_rest_json(c, greeting_flags(user));
        return;
    }
    if (equals_cstr(method, "POST")) {
        if (g != nullptr)
            store_greeting(user, *g, body);
        send_rest_json(c, S("true"));
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call"));
}
