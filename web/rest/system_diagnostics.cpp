// The system administrator's looks into the running system (the DNS cache,
// the audio cache, the in-memory log), the dictionary and help resources,
// and the word lists of settings as JSON.
#include "web/rest/system_diagnostics.h"

#include <cstdio>
#include <vector>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/dns.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"
#include "web/server/translations.h"

namespace {

// The items joined by commas between open and close.
str enclosed(const std::vector<str>& items, const char* open, const char* close)
{
    str out = str_from_cstr(open);
    append(out, join(items, ','));
    append_cstr(out, close);
    return out;
}

str log_object(const log_entry& e)
{
    char ts[32];
    std::snprintf(ts, sizeof ts, "%llu.%03u", static_cast<unsigned long long>(e.time / 1000),
                  static_cast<unsigned>(e.time % 1000));
    str out;
    str_format6(out, "{\"level\":%j,\"domain\":%j,\"ts\":%s,\"group\":%j,\"msg\":%j,\"att\":%j}",
                format_arg_int(e.level), format_arg_string(e.domain > 0 ? domain_name(e.domain) : str()),
                format_arg_cstr(ts), format_arg_string(log_category_name(e.category)), format_arg_string(e.text),
                format_arg_string(e.attachment));
    return out;
}

str log_json()
{
    // Every thread logs under this mutex: copy the entries and format them
    // after letting go.
    std::vector<log_entry> copies;
    mutex_lock(log_mutex, "rest_system_log", 1);
    copies.reserve(static_cast<size_t>(global_log().entries.size > 0 ? global_log().entries.size : 0));
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        copies.push_back(n->entry);
    mutex_unlock(log_mutex, "rest_system_log", 2);
    std::vector<str> objects;
    objects.reserve(copies.size());
    for (const log_entry& e : copies)
        objects.push_back(log_object(e));
    return enclosed(objects, "[", "]");
}

// Time-zone entries are keyed in upper case, "gmt-5" as "GMT+5".
str dictionary_key(const str& file, const str& entry)
{
    if (!equals_cstr(file, "timezones.xml"))
        return entry;
    if (string_length(entry) >= 3 && equals_cstr(to_lower(substr(entry, 0, 3)), "gmt")) {
        str out;
        str_format2(out, "%s+%s", format_arg_string(to_upper(substr(entry, 0, 3))),
                    format_arg_string(string_length(entry) > 4 ? substr_from(entry, 4) : str()));
        return out;
    }
    return to_upper(entry);
}

std::vector<str> setting_words(int setting)
{
    std::vector<str> words;
    if (setting < 0 || setting >= SETTING_COUNT)
        return words;
    for (const str& w : split(ctrl_read_registry(setting), ' '))
        if (!string_is_empty(w))
            words.push_back(w);
    return words;
}

} // namespace

void rest_system_dns(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c))
        rest_deny(c);
    else if (equals_cstr(method, "GET"))
        send_rest_json(c, json_stringify(global_resolver));
    else
        rest_unsupported(c);
}

void rest_system_audiocache(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c))
        rest_deny(c);
    else if (equals_cstr(method, "GET"))
        send_rest_json(c, web_service_hooks.get_cache_filenames != nullptr ? web_service_hooks.get_cache_filenames()
                                                                           : str_from_cstr("[]"));
    else
        rest_unsupported(c);
}

void rest_system_log(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
    } else if (equals_cstr(method, "GET")) {
        send_rest_json(c, log_json());
    } else if (equals_cstr(method, "DELETE")) {
        clear_log();
        send_rest_json(c, str_from_cstr("{}"));
    } else {
        rest_unsupported(c);
    }
}

void rest_system_dict(connection& c, const str& method, const str& body, const str& language, const str& file,
                      const str& entry)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    str key = dictionary_key(file, entry);
    if (equals_cstr(method, "GET") && string_is_empty(entry)) {
        static const str itemlist = str_from_cstr("itemlist");
        send_rest_json(c, http_session_exists(c) ? session_variable(find_http_session(c), itemlist) : str());
    } else if (equals_cstr(method, "GET")) {
        str answer;
        str_format1(answer, "%j", format_arg_string(translate(translation_file_key(file), key, language)));
        send_rest_json(c, answer);
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        json_value v;
        if (!rest_json_body(c, body, v))
            return;
        submit_translation(translation_file_key(file), key, language, v.kind == JSON_STRING ? json_string(v) : str(),
                           true);
        send_rest_json(c, str_from_cstr("{}"));
    } else {
        rest_unsupported(c);
    }
}

void rest_system_help(connection& c, const str& method, const str&, const str& language,
                      const std::vector<str>& names)
{
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    std::vector<str> members;
    str member;
    str_format2(member, "%j:%j", format_arg_string(str_from_cstr("#")), format_arg_string(language_folder(language)));
    members.push_back(member);
    for (const str& name : names) {
        str one;
        str_format2(one, "%j:%j", format_arg_string(name),
                    format_arg_string(localized_file_path(name, language, true)));
        members.push_back(one);
    }
    send_rest_json(c, enclosed(members, "{", "}"));
}

str json_string_list(int setting)
{
    std::vector<str> items;
    for (const str& w : setting_words(setting)) {
        str one;
        str_format1(one, "%j", format_arg_string(w));
        items.push_back(one);
    }
    return enclosed(items, "[", "]");
}

str json_pair_list(int setting, const str& language)
{
    std::vector<str> items;
    static const str general = str_from_cstr("g");
    for (const str& w : setting_words(setting)) {
        str one;
        str_format2(one, "{%j:%j}", format_arg_string(w), format_arg_string(translate(general, w, language)));
        items.push_back(one);
    }
    return enclosed(items, "[", "]");
}
