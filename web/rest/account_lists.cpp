// /rest/domain/<d>/account/<a>/list/<x>: the option lists of an account's
// web forms, and two form actions (saving a list form, deleting one of
// the account's scheduled conferences). <x> is words split at runs of
// ",": the list name, then up to five parameters. A parameter that names
// a setting or an "extensions" column never reaches a value stored
// encrypted: the list would show it, and "selected" would tell a guess.
// Control side, under ctrl_run_mutex.
#include "web/rest/rest_handlers.h"

#include <map>
#include <vector>

#include "calls/trunks/web_language.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/address_book_list.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/list_forms.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/page_templates.h"
#include "web/server/translations.h"
#include "web/server/web_log.h"
#include "web/timezone_lists.h"

namespace {

// What every list reads of the request.
struct list_context {
    connection* c = nullptr;
    int domain = 0;              // of the path
    int account = 0;             // of the path
    // Has no default: rest_account_list sets it only on the GET path, just before get_list. The
    // two form actions run earlier and must not read it.
    const http_session* session; // the connection's, or an empty one
    bool edit_mode = false;
    str language;
    // Words 0 to 5 of the list part of the path. word[0] picks the list, and each list function
    // gives the later positions its own meaning. A list that needs a seventh word needs both this
    // array and the filling loop in rest_account_list enlarged.
    str word[6];
};

// Stands in for callers without an HTTP session, so that the lists can read session variables
// without testing for null. It is static because list_context keeps its address after this
// function has returned.
const http_session& empty_session()
{
    static const http_session s;
    return s;
}

// Returns text, not a bool, because "selected" goes out as the quoted string "true" or "false" and
// not as a JSON boolean.
str flag(bool b) { return str_from_cstr(b ? "true" : "false"); }

// In edit mode the key follows the translated text after a colon: the text "None" under the key
// "g#none" becomes "None:g#none". Outside edit mode the text goes out alone.
str label(const list_context& x, const str& key)
{
    str text = translate(S("g"), key, x.language);
    if (!x.edit_mode)
        return text;
    str out;
    str_format2(out, "%s:%s", format_arg_string(text), format_arg_string(key));
    return out;
}

// Joins a translation file and an entry into one key for label: "a" and "b" give "a#b". An empty
// file still leaves the "#" in front.
str label_key(const str& file, const str& entry)
{
    str key;
    str_format2(key, "%s#%s", format_arg_string(file), format_arg_string(entry));
    return key;
}

// The value of a system setting by name, else of a template reference;
// "" for a setting or column stored encrypted.
str named_value(const list_context& x, const str& name)
{
    // SETTING_COUNT means that no setting has this name, and an index whose own name is empty does
    // not count either; both go on to the template lookup. An encrypted setting ends here with ""
    // and never reaches that lookup.
    int index = setting_index_by_name(name);
    if (index != SETTING_COUNT && !string_is_empty(setting_name_by_index(index)))
        return is_encrypted_setting(index) ? str() : ctrl_read_registry(index);
    return template_table_value(*x.session, name);
}

// The comma goes in front of an element and only when something is already there. Callers can
// therefore start empty or with a first choice, and skip rows freely, without leaving a stray
// comma.
void append_element(str& out, const str& element)
{
    if (!string_is_empty(out))
        append_char(out, ',');
    append(out, element);
}

str choice(const str& name, const str& value, bool selected)
{
    str out;
    str_format3(out, "{\"name\":%j,\"value\":\"%s\",\"selected\":%j}", format_arg_string(name),
                format_arg_string(value), format_arg_string(flag(selected)));
    return out;
}

// Leaves out the "selected" member that choice writes. list_melodies and list_flags use it for
// their first entry, so an unset value is not reported there as a selected choice.
str unselected_empty_choice(const str& name)
{
    str out;
    str_format1(out, "{\"name\":%j,\"value\":\"\"}", format_arg_string(name));
    return out;
}

// word[1] is the extensions column holding the current language, word[2] the setting with the
// space-separated codes on offer, word[3] and word[4] the entry and file of the empty choice's
// label. With "en de" on offer and "de" stored, the result is the empty choice, "en", and "de"
// marked as selected.
str list_languages(const list_context& x)
{
    // users_id is the account's row in the table of its type, here extensions. Row 0 means there
    // is none, and current then stays empty.
    int row = to_int(get(users, x.account, users_id));
    const str& column = x.word[1];
    str current;
    // An encrypted column leaves current empty, so the empty choice is marked and no offered code
    // can match. Removing the test would let "selected" confirm a guessed value.
    if (row != 0 && !is_encrypted(extensions, column))
        current = get(extensions, row, column);
    str empty_label = translate(translation_file_key(x.word[4]), x.word[3], x.language);
    // This label comes from translate with a separate file and entry, not through label, so the
    // edit mode suffix is put on here by hand, as text:file#entry.
    if (x.edit_mode) {
        str edited;
        str_format3(edited, "%s:%s#%s", format_arg_string(empty_label), format_arg_string(x.word[4]),
                    format_arg_string(x.word[3]));
        empty_label = edited;
    }
    str out = choice(empty_label, str(), string_is_empty(current));
    // The empty choice is already in the list at this point, so an unknown or encrypted setting
    // still gives a valid list of one element.
    int index = setting_index_by_name(x.word[2]);
    if (index == SETTING_COUNT || is_encrypted_setting(index))
        return out;
    for (const str& code : split(ctrl_read_registry(index), ' ')) {
        // An empty piece ends the list instead of being passed over: codes after it are not
        // offered. An empty setting thus adds nothing to the empty choice.
        if (string_is_empty(code))
            break;
        append_element(out, choice(label(x, code), code, equals(code, current)));
    }
    return out;
}

// word[1] names the setting or template reference with the chosen row, word[3] and word[4] the
// entry and file of the empty choice's label. Choices carry the row number of mohs as their value,
// and 0 stands for no choice.
str list_moh(const list_context& x)
{
    str key = string_is_empty(x.word[3]) ? str() : label_key(x.word[4], x.word[3]);
    int current = to_int(named_value(x, x.word[1]));
    str out = choice(label(x, key), str(), current == 0);
    int connection_domain = x.c->domain_id;
    for (int row : all_rows(mohs)) {
        // A row with an empty domain is offered to everybody. Other rows must belong to the domain
        // of the connection, which is what is compared here, not the domain of the path.
        str domain = get(mohs, row, mohs_domain);
        if (!string_is_empty(domain) && to_int(domain) != connection_domain)
            continue;
        append_element(out, choice(get(mohs, row, mohs_name), str_from_int(row), row == current));
    }
    return out;
}

// word[1] names the setting or template reference with the current melody; word[2] is the label
// entry of an empty choice and may be left out, in which case the list has no such choice.
str list_melodies(const list_context& x)
{
    // The setting gives the translation file that describes the ring melodies. It serves both the
    // empty choice's label and the name of each melody.
    str ring_file = ctrl_read_registry(SETTING_RING_DESCRIPTION);
    str current = named_value(x, x.word[1]);
    str out;
    if (!string_is_empty(x.word[2]))
        out = unselected_empty_choice(label(x, label_key(ring_file, x.word[2])));
    // Without the hook there are no melodies to name, and the answer is the empty choice or an
    // empty list.
    if (web_service_hooks.ring_melody_names == nullptr)
        return out;
    for (const str& melody : web_service_hooks.ring_melody_names()) {
        // A melody without a translation is shown under its own identifier, so it stays
        // selectable. The value sent back is the identifier in both cases.
        str name = lookup_translation(ring_file, melody, x.language);
        if (string_is_empty(name))
            name = melody;
        append_element(out, choice(name, melody, equals(melody, current)));
    }
    return out;
}

// word[1] is the account setting, word[2] and word[3] the label entries of the empty and the
// "specify" choice, and word[5] the file of both. The setting holds either the word "specify" or
// the account number of a service flag.
str list_flags(const list_context& x)
{
    str current = get_account_setting(x.account, x.word[1]);
    str out = unselected_empty_choice(label(x, label_key(x.word[5], x.word[2])));
    str specify;
    str_format2(specify, "{\"name\":%j,\"value\":\"specify\",\"selected\":%j}",
                format_arg_string(label(x, label_key(x.word[5], x.word[3]))),
                format_arg_string(flag(equals_cstr(current, "specify"))));
    append_element(out, specify);
    // Flags come from the domain of the path. The choice's value is the account number a, while
    // the display name is read from the srvflags row that users_id points to; the two numbers must
    // not be mixed up.
    for (int a : find_active_accounts2(S("type"), S("srvflags"), S("domain"), str_from_int(x.domain))) {
        str element;
        int row = to_int(get(users, a, users_id));
        str_format3(element, "{\"name\":%j,\"value\":%j,\"selected\":%j}",
                    format_arg_string(get(srvflags, row, srvflags_display)), format_arg_string(str_from_int(a)),
                    format_arg_string(flag(to_int(current) == a)));
        append_element(out, element);
    }
    return out;
}

// Lowers only the text. The caller must pass part already in lower case, as list_actsync does once
// before its loop, or a capital letter in it would never match.
bool contains_text(const str& text, const str& part) { return find(to_lower(text), part) >= 0; }

str list_actsync(const list_context& x)
{
    str filter = to_lower(x.word[2]);
    str out;
    for (int row : find_rows(syncedcontacts, S("user"), str_from_int(x.account))) {
        str number = get(syncedcontacts, row, syncedcontacts_number);
        str first = get(syncedcontacts, row, syncedcontacts_first);
        str last = get(syncedcontacts, row, syncedcontacts_name);
        // A contact stays when the filter is part of its number, first name or last name; an empty
        // filter keeps all contacts. The second number and the mobile number are sent but not
        // searched.
        if (!string_is_empty(filter) && !contains_text(number, filter) && !contains_text(first, filter) &&
            !contains_text(last, filter))
            continue;
        str element;
        str_format7(element,
                    "{\"id\":%j,\"firstname\":%j,\"lastname\":%j,\"number\":%j,\"number2\":%j,\"mobile\":%j,"
                    "\"type\":%j}",
                    format_arg_string(str_from_int(row)), format_arg_string(first), format_arg_string(last),
                    format_arg_string(number), format_arg_string(get(syncedcontacts, row, syncedcontacts_number2)),
                    format_arg_string(get(syncedcontacts, row, syncedcontacts_mobile)),
                    format_arg_string(get(syncedcontacts, row, syncedcontacts_type)));
        append_element(out, element);
    }
    return out;
}

// word[3] is the label entry of the placeholder and word[4] its file, "g" when empty. Only rooms
// of the type "scheduled" are listed, from the domain of the path.
str list_confrooms(const list_context& x)
{
    str file = string_is_empty(x.word[4]) ? S("g") : x.word[4];
    str room_label = translate_for_session(*x.c, file, x.word[3]);
    str out;
    for (int a : find_active_accounts2(S("type"), S("conferences"), S("domain"), str_from_int(x.domain))) {
        int row = to_int(get(users, a, users_id));
        if (!equals_cstr(get(conferences, row, conferences_type), "scheduled"))
            continue;
        str value = account_name(a);
        str name = value;
        str title = get(conferences, row, conferences_name);
        // A titled room shows both: title "Board" on account 800 gives "Board (800)". Without a
        // title the account name stands alone. The value is the account name either way.
        if (!string_is_empty(title))
            str_format2(name, "%s (%s)", format_arg_string(html_escape(title)), format_arg_string(value));
        str element;
        str_format2(element, "{\"name\":%j,\"value\":%j,\"selected\":\"false\"}", format_arg_string(name),
                    format_arg_string(value));
        append_element(out, element);
    }
    // With no room found the list still gets one element, the translated label with the value "-".
    if (string_is_empty(out))
        str_format1(out, "{\"name\":%j,\"value\":\"-\",\"selected\":\"false\"}",
                    format_arg_string(html_escape(room_label)));
    return out;
}

// Without the hook the booking stays stored. list_confs leaves an expired one out of its answer
// all the same.
void delete_booking(int row)
{
    if (web_service_hooks.delete_scheduled_conference != nullptr)
        web_service_hooks.delete_scheduled_conference(row);
}

str recording_path(const str& mpin)
{
    return web_service_hooks.conference_recording_path != nullptr
               ? web_service_hooks.conference_recording_path(mpin)
               : str();
}

// Reading this list also cleans up: expired bookings of this moderator are deleted on the way and
// not shown. Other moderators' bookings are not looked at.
str list_confs(const list_context& x)
{
    int64_t now = static_cast<int64_t>(time_now() / 1000);
    // Both times are in seconds. With now at 1000000 and an expiry of 86400 the limit is 913600: a
    // booking that ended at 900000 goes, one that ended at 950000 stays.
    int64_t limit = now - to_int(ctrl_read_registry(SETTING_CONF_EXPIRY));
    str zone = get_user_timezone(x.account);
    str out;
    for (int row : find_rows(schedules, S("moderator"), str_from_int(x.account))) {
        str start = get(schedules, row, schedules_start);
        str name = get(schedules, row, schedules_name);
        bool recorded = equals_cstr(get(schedules, row, schedules_record), "true");
        // All three conditions are needed to delete: a start time, an end before the limit, and no
        // recording. A recorded booking stays listed however old it is, which keeps its playback
        // link reachable.
        if (!string_is_empty(start) && static_cast<int64_t>(to_unsigned(get(schedules, row, schedules_end))) < limit &&
            !recorded) {
            if (web_log_wanted(LOG_APP, 6, x.domain)) {
                str line;
                str_format1(line, "Deleting expired conference %s", format_arg_string(name));
                web_log(LOG_APP, 6, x.domain, line, empty_str);
            }
            delete_booking(row);
            continue;
        }
        // The local time comes as space-separated year, month, day and time, and the fields are
        // put in the order month, day, year: "2024 05 07 09:30:00" is shown as "05/07/2024
        // 09:30:00".
        str local = format_local_time(to_unsigned(start), zone);
        str display;
        str_format4(display, "%s/%s/%s %s", format_arg_string(field(local, 1, ' ')),
                    format_arg_string(field(local, 2, ' ')), format_arg_string(field(local, 0, ' ')),
                    format_arg_string(field(local, 3, ' ')));
        str mpin = get(schedules, row, schedules_mpin);
        str path = recording_path(mpin);
        str link;
        // The player is offered only when the file is there. A missing hook gives an empty path,
        // and "filelink" is then an empty string.
        if (!string_is_empty(path) && file_exists(path))
            str_format1(link,
                        "<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" "
                        "type=\"audio/wav\"></audio>",
                        format_arg_string(url_encode(path)));
        str element;
        str_format9(element,
                    "{\"confid\":%j,\"name\":%j,\"recording\":%j,\"initcall\":%j,\"display\":%j,\"username\":%j,"
                    "\"modpin\":%j,\"userpin\":%j,\"filelink\":%j}",
                    format_arg_string(str_from_int(row)), format_arg_string(html_escape(name)),
                    format_arg_string(recorded ? S(" (R)") : str()),
                    format_arg_string(equals_cstr(get(schedules, row, schedules_initiate_call), "true") ? S(" (A)")
                                                                                                      : str()),
                    format_arg_string(display),
                    format_arg_string(html_escape(account_name(to_int(get(schedules, row, schedules_id))))),
                    format_arg_string(mpin), format_arg_string(get(schedules, row, schedules_upin)),
                    format_arg_string(link));
        append_element(out, element);
    }
    return out;
}

// Answers with plain strings, the names of the greetings that exist on disk, in the order of the
// table. An account without recordings gets an empty list.
str list_greeting_files(const list_context& x)
{
    // Each path must hold exactly one %d, since it is used as the format string with the account
    // number as its single argument. For account 12, "personal1" becomes
    // recordings/personal12-1.wav.
    static const struct { const char* name; const char* path; } greetings[] = {
        { "name", "recordings/name%d.wav" },           { "personal1", "recordings/personal%d-1.wav" },
        { "personal2", "recordings/personal%d-2.wav" }, { "personal3", "recordings/personal%d-3.wav" },
        { "personal4", "recordings/personal%d-4.wav" }, { "personal5", "recordings/personal%d-5.wav" },
        { "ringback", "recordings/ringback%d.wav" },
    };
    str out;
    for (const auto& g : greetings) {
        str path;
        str_format1(path, g.path, format_arg_int(x.account));
        if (!file_exists(path))
            continue;
        if (!string_is_empty(out))
            append_char(out, ',');
        rest_append_json(out, S(g.name));
    }
    return out;
}

// elements must already be JSON, joined by commas; it is inserted unquoted. An empty string gives
// {"list":[]}.
void answer_list(const list_context& x, const str& elements)
{
    str body;
    str_format1(body, "{\"list\":[%s]}", format_arg_string(elements));
    send_rest_json(*x.c, body);
}

// Two lists go out through send_http_response, as the pages that show
// them have always read them.
void answer_list_plain(const list_context& x, const str& elements)
{
    str body;
    str_format1(body, "{\"list\":[%s]}", format_arg_string(elements));
    static const str ok = S("Ok");
    send_http_response(*x.c, 200, ok, rest_json_type, body);
}

void get_list(const list_context& x)
{
    const str& name = x.word[0];
    if (equals_cstr(name, "list_languages"))
        answer_list(x, list_languages(x));
    else if (equals_cstr(name, "list_timezones"))
        answer_list(x, get_json_timezone_options(*x.session, x.word[1], x.word[2], x.language));
    else if (equals_cstr(name, "list_moh"))
        answer_list(x, list_moh(x));
    else if (equals_cstr(name, "list_adrbook")) {
        // A missing, zero or negative length in word[2] falls back to the session's "maxlen". The
        // address book builds its whole answer itself, so it is not wrapped by answer_list.
        int length = to_int(x.word[2]);
        if (length < 1)
            length = to_int(session_variable(*x.session, S("maxlen")));
        send_rest_json(*x.c, address_book_json(x.c->domain_id, x.c->account_id,
                                               session_variable(*x.session, S("search")), length,
                                               equals_cstr(x.word[1], "true")));
    } else if (equals_cstr(name, "list_melodies"))
        answer_list_plain(x, list_melodies(x));
    else if (equals_cstr(name, "list_flags"))
        answer_list_plain(x, list_flags(x));
    else if (equals_cstr(name, "list_actsync"))
        answer_list(x, list_actsync(x));
    else if (equals_cstr(name, "list_confrooms"))
        answer_list(x, list_confrooms(x));
    else if (equals_cstr(name, "list_confs"))
        answer_list(x, list_confs(x));
    else if (equals_cstr(name, "list_identity")) {
        str body;
        str_format2(body, "{\"user\":%j,\"userid\":%j}", format_arg_string(account_name(x.account)),
                    format_arg_string(str_from_int(x.account)));
        send_rest_json(*x.c, body);
    } else if (equals_cstr(name, "list_greeting_files"))
        answer_list(x, list_greeting_files(x));
    else
        send_rest_json(*x.c, S("{}"));
}

// Gives no result to the caller: rest_account_list answers {} whether or not a booking was
// deleted. A refusal shows only in the log.
void delete_conf(connection& c, int domain, int account, const str& body)
{
    json_value value;
    json_parse(value, body);
    if (!json_has_string(value, S("confid")))
        return;
    int id = to_int(json_get_string(value, S("confid")));
    // The row must exist before its moderator is read, hence the order of the tests. The moderator
    // must be the account of the path, to which the caller's access has already been checked.
    if (id > 0 && row_exists(schedules, id) && to_int(get(schedules, id, schedules_moderator)) == account) {
        delete_booking(id);
        return;
    }
    (void)c;
    if (web_log_wanted(LOG_WEBSERVER, 2, domain))
        web_log(LOG_WEBSERVER, 2, domain, S("Cannot delete conference because ID does not match moderator ID"),
                empty_str);
}

} // namespace

void rest_account_list(connection& c, int domain, int account, const str& method, const str& body, const str& list)
{
    // Comes before the path words and the body are used, so both the lists and the form actions
    // can rely on the caller's right to this account.
    if (!rest_can_access_account(c, account)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    list_context x;
    x.c = &c;
    x.domain = domain;
    x.account = account;
    for (int i = 0; i < 6; ++i)
        x.word[i] = word_by_set(list, i, S(","));
    // Both methods do the same. An unknown action word changes nothing and is answered with {}
    // like the known ones.
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        if (equals_cstr(x.word[0], "saveform"))
            save_form_data(c, list_form_fields(body), str_from_int(domain), str_from_int(account));
        else if (equals_cstr(x.word[0], "delete_conf"))
            delete_conf(c, domain, account, body);
        send_rest_json(c, S("{}"));
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for domain admins"));
        return;
    }
    x.session = http_session_exists(c) ? &find_http_session(c) : &empty_session();
    x.edit_mode = equals_cstr(session_variable(*x.session, S("editmode")), "true");
    x.language = session_variable(*x.session, S("lang"));
    // A session without a language, or a caller without a session, gets the system's web language.
    if (string_is_empty(x.language))
        x.language = system_web_language();
    get_list(x);
}
