// /rest/system|domain/<d>/moh and /rest/system|domain/<d>/audio[/<id>]: the
// music-on-hold sources and the audio file records. A domain's
// administrators see the system's rows beside their own and change only
// their own.
#include "web/rest/moh_audio.h"

#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/announcements.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// The columns of a source, in the order the list writes them.
const table_column* const moh_columns[] = {
    &mohs_name, &mohs_file, &mohs_volume, &mohs_seek, &mohs_type, &mohs_domain,
    &mohs_act0, &mohs_act1, &mohs_act2, &mohs_act3, &mohs_act4, &mohs_act5, &mohs_act6, &mohs_act7,
    &mohs_act8, &mohs_act9, &mohs_acts, &mohs_actp,
    &mohs_key0, &mohs_key1, &mohs_key2, &mohs_key3, &mohs_key4, &mohs_key5, &mohs_key6, &mohs_key7,
    &mohs_key8, &mohs_key9, &mohs_keys, &mohs_keyp,
};

// Decides whether a caller may change a row. Domain 0 stands for the system and reaches any
// existing row; a domain reaches only rows carrying its own id, so system rows, listed for it by
// visible_rows, stay read-only. Ids of 0 or below, such as from a missing id, fail first.
bool in_scope(const table& t, const table_column& owner, int row, int domain)
{
    if (row <= 0 || !row_exists(t, row))
        return false;
    return domain == 0 || to_int(get(t, row, owner)) == domain;
}

// The system's rows and, for a domain, its own: ascending id.
resultset visible_rows(const table& t, const table_column& owner, int domain)
{
    // The system sees the rows of every domain, not just those without an owner.
    if (domain == 0)
        return all_rows(t);
    // An empty owner column marks a system row.
    return resultset_union(find_rows(t, owner.name, str_from_int(domain)), find_rows(t, owner.name, str()));
}

void not_found(connection& c)
{
    static const str reason = S("Not Found");
    send_rest_response(c, 404, reason, empty_str, empty_str);
}

// The file a source plays: a bare name lives in the music folder.
str moh_file_path(const str& file)
{
    bool bare = true;
    std::vector<str> parts = split(file, '/');
    int named = 0;
    for (const str& p : parts)
        named += string_is_empty(p) ? 0 : 1;
    // Counts named segments and not slashes: "x.wav" has one and becomes "audio_moh/x.wav",
    // "recordings/x.wav" has two and stays. An empty name would yield the bare folder, so callers
    // test for that first.
    bare = named < 2;
    if (!bare)
        return file;
    str out = S("audio_moh/");
    append(out, file);
    return out;
}

// Builds one object with "maxsize" first and then one member per row, keyed by the row id, as in
// {"maxsize":N,"7":{...}}.
str moh_list(int domain)
{
    str out;
    str_format1(out, "{\"maxsize\":%d", format_arg_int(to_int(ctrl_read_registry(SETTING_MAX_TCP_LENGTH))));
    for (int32_t row : visible_rows(mohs, mohs_domain, domain)) {
        // Needs no test for the first row, because "maxsize" always stands before it.
        append_char(out, ',');
        rest_append_json(out, str_from_int(row));
        append_cstr(out, ":{");
        bool first = true;
        for (const table_column* column : moh_columns) {
            if (!first)
                append_char(out, ',');
            first = false;
            // The column names serve as member names, and moh_post reads the same ones, so an
            // entry of the list can be posted back.
            rest_append_json(out, column->name);
            append_char(out, ':');
            rest_append_json(out, get(mohs, row, *column));
        }
        append_char(out, '}');
    }
    append_char(out, '}');
    return out;
}

// Answers with the deleted id, or with 0 if the row does not exist or belongs to another scope.
void moh_delete(connection& c, int domain, const str& query)
{
    str id_text;
    query_args1(query, S("id"), id_text);
    int id = to_int(id_text);
    if (!in_scope(mohs, mohs_domain, id, domain)) {
        send_rest_json(c, S("0"));
        return;
    }
    str file = get(mohs, id, mohs_file);
    // Only a source of type "file" has its file removed; for other types just the row goes.
    if (equals_cstr(get(mohs, id, mohs_type), "file") && !string_is_empty(file)) {
        // Built as in moh_post, so the path checked and removed here follows the same rule as the
        // one accepted there.
        str path = moh_file_path(file);
        // A stored name that leads outside the media folders is not removed
        // for anybody, and the row stays for the administrator to mend.
        if (!announcement_path_ok(path, domain)) {
            not_found(c);
            return;
        }
        remove_file(path, false);
    }
    delete_row(mohs, id);
    send_rest_json(c, str_from_int(id));
}

// Creates a source if the query has no id and otherwise updates the one named. The reply is the id
// in either case, also when the row is out of scope and nothing was changed.
void moh_post(connection& c, int domain, const str& body, const str& query)
{
    str id_text;
    query_args1(query, S("id"), id_text);
    json_value value;
    json_parse(value, body);
    int id = 0;
    if (string_is_empty(id_text)) {
        id = create_row(mohs, false);
        // The owner must be set before the in_scope test below: a new row without one would count
        // as the system's, and the domain's values would be dropped.
        if (domain != 0)
            set(mohs, id, mohs_domain, str_from_int(domain), true, true);
    } else {
        id = to_int(id_text);
    }
    if (in_scope(mohs, mohs_domain, id, domain)) {
        for (const table_column* column : moh_columns) {
            // A domain cannot hand its row to another owner; only the system scope may set this
            // column.
            if (column == &mohs_domain && domain != 0)
                continue;
            // Members that are missing or no strings leave their column as it was, so a partial
            // body is a partial update.
            if (!json_has_string(value, column->name))
                continue;
            // An empty file name passes the path check below and clears the column.
            str text = json_get_string(value, column->name);
            // The file is played, replaced and removed later: it must stay
            // inside the media folders.
            if (column == &mohs_file && !string_is_empty(text) && !announcement_path_ok(moh_file_path(text), domain))
                continue;
            set(mohs, id, *column, text, false, false);
        }
        // Written once after the loop, whose set calls pass false for both flags.
        write_row(mohs, id, true);
    }
    send_rest_json(c, str_from_int(id));
}

// Makes the permission check itself because rest_moh_files comes here without one. Domain 0 asks
// for a system administrator.
void moh_files(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (domain == 0 ? !rest_is_system_admin(c) : !rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, moh_list(domain));
    else if (equals_cstr(method, "DELETE"))
        moh_delete(c, domain, query);
    else if (equals_cstr(method, "POST"))
        moh_post(c, domain, body, query);
    else
        rest_unsupported(c);
}

// Keyed by row id like moh_list, but with no leading member, so the first row must go without a
// comma. No rows give "{}".
str audio_list(int domain)
{
    str out = S("{");
    bool first = true;
    for (int32_t row : visible_rows(audiofiles, audiofiles_domain, domain)) {
        if (!first)
            append_char(out, ',');
        first = false;
        rest_append_json(out, str_from_int(row));
        str o;
        str_format4(o, ":{\"file\":%j,\"type\":%j,\"description\":%j,\"domain\":%j}",
                    format_arg_string(get(audiofiles, row, audiofiles_name)),
                    format_arg_string(get(audiofiles, row, audiofiles_atype)),
                    format_arg_string(get(audiofiles, row, audiofiles_desc)),
                    format_arg_string(get(audiofiles, row, audiofiles_domain)));
        append(out, o);
    }
    append_char(out, '}');
    return out;
}

// item is the id from the path, used by DELETE and PUT only: GET lists all visible records
// whatever it says, and POST creates a new one.
void audio_files(connection& c, int domain, const str& method, const str& body, const str& item)
{
    if (domain == 0 ? !rest_is_system_admin(c) : !rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, audio_list(domain));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        int id = to_int(item);
        if (!in_scope(audiofiles, audiofiles_domain, id, domain)) {
            send_rest_json(c, S("0"));
            return;
        }
        // Taken as stored, without the music folder that moh_file_path puts before a bare name. A
        // record without a file name just loses its row.
        str path = get(audiofiles, id, audiofiles_name);
        if (!string_is_empty(path)) {
            // Checked before anything is removed: on refusal both the file and the record stay.
            if (!announcement_path_ok(path, domain)) {
                not_found(c);
                return;
            }
            remove_file(path, false);
        }
        delete_row(audiofiles, id);
        send_rest_json(c, str_from_int(id));
        return;
    }
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        json_value value;
        json_parse(value, body);
        bool put = equals_cstr(method, "PUT");
        int id = 0;
        // The system's id is taken unchecked here; the row_exists test below keeps an unknown one
        // from being written.
        if (put && domain == 0)
            id = to_int(item);
        else if (put && in_scope(audiofiles, audiofiles_domain, to_int(item), domain))
            id = to_int(item);
        else
            // A domain's PUT of a row it does not own makes one of its own.
            id = create_row(audiofiles, false);
        if (id > 0 && row_exists(audiofiles, id)) {
            static const str type = S("type"), description = S("string"), owner = S("domain");
            if (json_has_string(value, type))
                set(audiofiles, id, audiofiles_atype, json_get_string(value, type), false, false);
            if (json_has_string(value, description))
                set(audiofiles, id, audiofiles_desc, json_get_string(value, description), false, false);
            // A domain's record is given the caller's domain whatever the body says; only the
            // system may choose the owner. The file name is not taken from the body at all.
            if (domain != 0)
                set(audiofiles, id, audiofiles_domain, str_from_int(domain), false, false);
            else if (json_has_string(value, owner))
                set(audiofiles, id, audiofiles_domain, json_get_string(value, owner), false, false);
            write_row(audiofiles, id, true);
        }
        send_rest_json(c, str_from_int(id));
        return;
    }
    rest_unsupported(c, domain == 0 ? S("REST: Unsupported call for system admins")
                                    : S("REST: Unsupported call for domain admins"));
}

} // namespace

// Adds no permission check of its own, since moh_files makes it for either scope.
void rest_moh_files(connection& c, int domain, const str& method, const str& body, const str& query)
{
    moh_files(c, domain, method, body, query);
}

void rest_system_moh(connection& c, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    moh_files(c, 0, method, body, query);
}

void rest_domain_moh(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    moh_files(c, domain, method, body, query);
}

// Relies on audio_files for the permission check, unlike the two music-on-hold handlers above,
// which also check first.
void rest_system_audio(connection& c, const str& method, const str& body, const str& item)
{
    audio_files(c, 0, method, body, item);
}

// domain must be the real id: 0 would be handled as the system scope, with its stricter permission
// check.
void rest_domain_audio(connection& c, int domain, const str& method, const str& body, const str& item)
{
    audio_files(c, domain, method, body, item);
}
