// The translation editor's actions and the translation service client.
#include "web/server/translation_editor.h"

#include "config/settings.h"
#include "core/files.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/version.h"
#include "web/server/http_sessions.h"
#include "web/server/translations.h"

namespace {

// Gate shared by dict_load_item and dict_save_item. A refusal fills status and reason with 403
// Forbidden; on success both are left as the caller set them, so callers return at once on false
// and touch neither otherwise.
bool editor_allowed(connection& c, int& status, str& reason)
{
    // The session is looked up only once it is known to exist; keep the two tests in this order.
    if (http_session_exists(c) && session_is_system_admin(find_http_session(c)))
        return true;
    status = 403;
    reason = S("Forbidden");
    return false;
}

// The word must be given in lower case, since only the text is lowered before the search.
bool contains_nocase(const str& text, const char* word)
{
    return find(to_lower(text), S(word)) >= 0;
}

// An event-handler attribute inside a tag: "on" and letters, then '='.
bool has_event_attribute(const str& text)
{
    str lower = to_lower(text);
    int length = string_length(lower);
    // Follows the last angle bracket seen, so plain prose such as "turn on = start" outside a tag
    // does not count.
    bool in_tag = false;
    for (int i = 0; i < length; i++) {
        int ch = string_char_at(lower, i);
        if (ch == '<' || ch == '>') {
            in_tag = ch == '<';
            continue;
        }
        // An attribute name can follow a quote or a slash as well as white space, as in <img
        // src="x"onerror=...>. Requiring a separator keeps names that merely contain "on", such as
        // "content=", from matching.
        bool separated = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '/' || ch == '"' || ch == '\'';
        // The length test comes before the reads at i + 1 and i + 2, which keeps them inside the
        // text.
        if (!in_tag || !separated || i + 3 >= length || string_char_at(lower, i + 1) != 'o' ||
            string_char_at(lower, i + 2) != 'n')
            continue;
        int j = i + 3;
        while (j < length && string_char_at(lower, j) >= 'a' && string_char_at(lower, j) <= 'z')
            j++;
        while (j < length && (string_char_at(lower, j) == ' ' || string_char_at(lower, j) == '\t'))
            j++;
        // At least one letter must follow "on", so "on=" alone passes. For <p onclick =""> the
        // separator is at i = 2, the letters run from 5 to 9, the blank moves j to 11, and the '='
        // there gives true.
        if (j > i + 3 && j < length && string_char_at(lower, j) == '=')
            return true;
    }
    return false;
}

// Adapts the web client's callback signature to fetch_translations_reply, which needs just the
// code and the body.
void service_reply(const str&, const str&, const str&, int code, const str& body, const header_list&)
{
    fetch_translations_reply(code, body);
}

// Sends one JSON POST for both updates and fetches. When the URL is refused it returns silently
// and the callback is not called.
void post_to_service(const str& url, const str& body, http_client_callback callback)
{
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    // The texts end up in every page: only a server whose certificate
    // verifies may send them.
    if (!equals_cstr(scheme, "https") || string_is_empty(host))
        return;
    header_list headers;
    header_list_add(headers, S("Content-Type"), S("application/json"), 0);
    http_client_request(0, S("translations"), scheme, host, path, S("POST"), body, headers, callback, 1);
}

} // namespace

// Empty pieces are dropped and pieces after the second ignored: "#menu#title" gives file "menu"
// and entry "title". A lone "title" on page "index.htm" gives file "index.htm" and entry "title".
void split_translation_id(const str& id, const str& page, str& file, str& entry)
{
    std::vector<str> parts;
    for (const str& p : split(id, '#'))
        if (!string_is_empty(p))
            parts.push_back(p);
    file = parts.empty() ? str() : parts[0];
    entry = parts.size() > 1 ? parts[1] : str();
    // A single piece names the entry, not the file. It has to be moved to entry before file is
    // overwritten with the page.
    if (string_is_empty(entry)) {
        entry = file;
        file = page;
    }
}

// Answers with the English text and the one in the session's language, so the editor can show them
// side by side. A refusal leaves answer untouched.
void dict_load_item(connection& c, const json_value& request, int& status, str& reason, str& answer)
{
    if (!editor_allowed(c, status, reason))
        return;
    str file, entry;
    split_translation_id(json_get_string(request, S("id")), json_get_string(request, S("page")), file, entry);
    str key = translation_file_key(file);
    str language = session_variable(find_http_session(c), S("lang"));
    str_format2(answer, "{\"original\":%j,\"translation\":%j}", format_arg_string(translate(key, entry, S("en"))),
                format_arg_string(translate(key, entry, language)));
}

void dict_save_item(connection& c, const json_value& request, int& status, str& reason, str&)
{
    if (!editor_allowed(c, status, reason))
        return;
    str file, entry;
    split_translation_id(json_get_string(request, S("id")), json_get_string(request, S("page")), file, entry);
    // The key the renderer and "dict-load" read: stored under the raw
    // page name ("index.htm") an edit would never show. A session without
    // a language reads English, so its edits are English ones.
    str language = session_variable(find_http_session(c), S("lang"));
    if (string_is_empty(language))
        language = S("en");
    // Passes true for an edit made here, where fetch_translations_reply passes false for texts
    // that came from the service.
    submit_translation(translation_file_key(file), entry, language, json_get_string(request, S("text")), true);
}

// The format puts no quotes around %j, as the conversion writes the whole JSON string. The "user"
// sent is the daemon's version, not the person editing.
str translation_update_body(const str& file_key, const str& entry, const str& language, const str& text)
{
    str out;
    str_format5(out,
                "{\"action\":\"add-translation\",\r\n\"file\":%j,\r\n\"entry\":%j,\r\n\"lang\":%j,\r\n\"user\":%j,"
                "\r\n\"content\":%j}",
                format_arg_string(file_key), format_arg_string(entry), format_arg_string(language),
                format_arg_string(str_from_cstr(telsrvd_version)), format_arg_string(text));
    return out;
}

str translation_fetch_body()
{
    str out;
    str_format1(out, "{\"action\":\"get-latest\",\"code\":%j}", format_arg_string(str_from_cstr(telsrvd_version)));
    return out;
}

// No callback is given, so the service's answer to an update is not handled here.
void send_translation_update(const str& url, const str& file_key, const str& entry, const str& language,
                             const str& text)
{
    post_to_service(url, translation_update_body(file_key, entry, language, text), nullptr);
}

// The texts are not in the table on return; they arrive later through service_reply.
void fetch_translations(const str& url)
{
    post_to_service(url, translation_fetch_body(), service_reply);
}

void fetch_translations()
{
    fetch_translations(ctrl_read_registry(SETTING_TRANSLATION_SERVICE));
}

// Filters the service's items one by one, submits those that pass, then backs up dict.json and
// saves the table. A refused item is logged and skipped without stopping the rest.
void fetch_translations_reply(int code, const str& body)
{
    json_value list;
    if (code >= 200 && code <= 299)
        json_parse(list, body);
    if (list.kind == JSON_ARRAY && json_array_size(list) == 0)
        log_add_message_global(LOG_GENERAL, 4, 0, S("Translation service sent no texts, table kept"), empty_str);
    // The kind is tested before the size on each round, so a reply that is not an array submits
    // nothing.
    for (uint32_t i = 0; list.kind == JSON_ARRAY && i < json_array_size(list); i++) {
        const json_value& item = json_array_at(list, i);
        if (item.kind != JSON_OBJECT)
            continue;
        str file = json_get_string(item, S("file"));
        // An item without a "file" string goes under the key "g"; one whose "file" is present but
        // empty still goes through translation_file_key.
        str key = json_has_string(item, S("file")) ? translation_file_key(file) : S("g");
        str entry = json_get_string(item, S("entry"));
        str language = json_get_string(item, S("lang"));
        str text = json_get_string(item, S("content"));
        // The service may send the word "null" as a string, which is treated like a missing
        // language.
        if (string_is_empty(language) || equals_cstr(language, "null")) {
            str line;
            str_format2(line, "Language entry %s %s has no language", format_arg_string(key), format_arg_string(entry));
            log_add_message_global(LOG_GENERAL, 4, 0, line, empty_str);
            continue;
        }
        if (contains_nocase(text, "<script") || has_event_attribute(text)) {
            str line;
            str_format3(line, "Translation %s %s %s carries script, refused", format_arg_string(language),
                        format_arg_string(key), format_arg_string(entry));
            log_add_message_global(LOG_GENERAL, 4, 0, line, empty_str);
            continue;
        }
        submit_translation(key, entry, language, text, false);
    }
    str path = get_user_dir();
    append_cstr(path, "dict.json");
    // The old file has to be read and copied before save_translations runs, or the backup would
    // hold the new texts.
    str previous = read_file(path, true);
    // A missing or empty dict.json leaves an earlier .bak in place instead of replacing it with
    // nothing.
    if (!string_is_empty(previous)) {
        str backup = path;
        append_cstr(backup, ".bak");
        write_file(previous, backup);
    }
    save_translations();
}
