// The file layer: named files from the table "webpages", the five
// directories and the dictionary's built-in copies, and "helplinks.txt".
#include "core/file_layer.h"

#include <map>
#include "core/dates.h"
#include "core/dictionary.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/store_hooks.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"
#include "runtime/trace_mutex.h"

// Both members are tested for null before they are called. As long as one is not set its names are
// empty, and load_from_disk then leaves out the folders built from them.
file_layer_names file_layer_name_hooks;

// Each of these ends in a separator, because a file name is appended directly to it; set_dir_path
// keeps that true for new values.
str admin_dir = str_from_cstr("pbxwebai/");
str user_dir = str_from_cstr("pbxaui/");
str pnp_dir = str_from_cstr("pnp/");
str js_dir = str_from_cstr("js/");
str email_dir = str_from_cstr("email/");

namespace {

// An empty result fails is_safe_component, so a domain without a name has no folder on disk.
str domain_name(int domain)
{
    return file_layer_name_hooks.domain_name ? file_layer_name_hooks.domain_name(domain) : str();
}

str account_name(int account)
{
    return file_layer_name_hooks.account_name ? file_layer_name_hooks.account_name(account)
                                              : str();
}

// Rebuilt by load_language_config. The look-up must lower-case the name in the same way as the
// loader does.
std::map<str, str> help_links;    // lower-cased name -> link
// The keys are language codes as written in the file, not lower-cased like those of help_links.
std::map<str, str> language_dirs; // language code -> folder; only grows

// The table "webpages", through the table store's hook record.
table* webpages()
{
    static const str name = str_from_cstr("webpages");
    // The table is asked for on each call, so no pointer to it is kept here.
    return store_hooks.find_table(name);
}

// Gives a row number, or 0 if no row has both values; the callers test for 0.
int webpage_find2(const str& c1, const str& v1, const str& c2, const str& v2)
{
    return store_hooks.find_row2(webpages(), c1, v1, c2, v2);
}

int webpage_find3(const str& c1, const str& v1, const str& c2, const str& v2, const str& c3,
                  const str& v3)
{
    return store_hooks.find_row3(webpages(), c1, v1, c2, v2, c3, v3);
}

str webpage_get(int row, const str& column)
{
    return store_hooks.get(webpages(), row, column);
}

// This name and the two below are built on first use, which makes them independent of the order in
// which global objects are constructed.
const str& column_name()
{
    static const str s = str_from_cstr("name");
    return s;
}

const str& column_domain()
{
    static const str s = str_from_cstr("domain");
    return s;
}

const str& column_user()
{
    static const str s = str_from_cstr("user");
    return s;
}

str id_text(int id)
{
    return str_from_int(id);
}

bool starts_with_bom(const str& s)
{
    // The length is tested first, so a text shorter than three bytes is not read past its end.
    return string_length(s) >= 3 && string_char_at(s, 0) == 0xef && string_char_at(s, 1) == 0xbb &&
           string_char_at(s, 2) == 0xbf;
}

str without_bom(const str& s)
{
    return starts_with_bom(s) ? substr_from(s, 3) : s;
}

// A trace line of the layer: global (tagged with the domain) and, for a
// domain, in the domain's own log.
void log_web(int level, int domain, const str& line)
{
    if (log_enabled(LOG_WEBSERVER, level))
        log_add_message_global(LOG_WEBSERVER, level, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(LOG_WEBSERVER, level, domain))
        log_add_message_domain(LOG_WEBSERVER, level, domain, line, empty_str);
}

// This must ask the same questions as log_web. Callers use it to avoid building a line nobody
// wants, and a stricter test here would lose lines.
bool web_log_wanted(int level, int domain)
{
    return log_enabled(LOG_WEBSERVER, level) ||
           (domain > 0 && log_enabled_domain(LOG_WEBSERVER, level, domain));
}

void log_web1(int level, int domain, const char* format, const str& a)
{
    if (!web_log_wanted(level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    log_web(level, domain, line);
}

// A domain or account name used as one directory level.
bool is_safe_component(const str& name)
{
    // is_safe_file_name accepts "a/b", so the slash is refused separately; otherwise a domain
    // called "a/b" would reach into the folder of domain "a".
    return is_safe_file_name(name) && !contains_char(name, '/');
}

// "YYYY-MM-DD hh:mm:ss" of the build, as "Mon, D YYYY hh:mm:ss GMT": the
// form that file times on disk have.
str build_timestamp()
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // The fields are taken by position: year at 0, month at 5, day at 8 and time at 11.
    str date = str_from_cstr(telsrvd_build_date);
    int month = to_int(substr(date, 5, 2));
    // A month that cannot be read becomes "Dec", which keeps the index within the table.
    const char* name = month >= 1 && month <= 12 ? months[month - 1] : "Dec";
    str out;
    str_format4(out, "%s, %d %s %s GMT", format_arg_cstr(name),
                format_arg_int(to_int(substr(date, 8, 2))), format_arg_string(substr(date, 0, 4)),
                format_arg_string(substr(date, 11, 8)));
    return out;
}

// Used for the log only. The order must match the directories array in locate_or_load_as, since
// both share one index.
const char* const directory_names[] = { "admin", "user", "PnP", "JS", "email" };

// The directories on disk that the setting allows for this look-up.
// Returns true with content and timestamp set on a hit.
bool locate_or_load(int domain, const str& path, str* located, str& timestamp, str& content);

// With located, nothing is read: it gets the path of the file that would
// be loaded.
bool load_from_disk(const str& name, int domain, int user, bool default_level, str& timestamp,
                    str& content, str* located = nullptr)
{
    if (!is_safe_file_name(name))
        return false;
    // "all" permits the account and domain folders as well as the plain name, "none" permits
    // nothing on disk, and any other value permits the plain name only.
    str setting = read_setting(SETTING_HTTP_CONTENT);
    bool all = equals_cstr(setting, "all");
    bool none = equals_cstr(setting, "none");
    str domain_folder;
    if (domain > 0 && all) {
        domain_folder = domain_name(domain);
        // Clearing the folder also rules out the account's copy, because that lies below the
        // domain's folder.
        if (!is_safe_component(domain_folder))
            str_clear(domain_folder);
    }
    // The most specific copy is tried first: "domain/account/name", then "domain/name", then
    // "name". default_level leaves out the first of these.
    if (!default_level && user > 0 && !string_is_empty(domain_folder)) {
        str account = account_name(user);
        if (is_safe_component(account)) {
            str path = domain_folder;
            append(path, slash_str);
            append(path, account);
            append(path, slash_str);
            append(path, name);
            if (locate_or_load(domain, path, located, timestamp, content))
                return true;
        }
    }
    if (!string_is_empty(domain_folder)) {
        str path = domain_folder;
        append(path, slash_str);
        append(path, name);
        if (locate_or_load(domain, path, located, timestamp, content))
            return true;
    }
    if (!none && locate_or_load(domain, name, located, timestamp, content))
        return true;
    return false;
}

} // namespace

void set_dir_path(str& variable, const str& path)
{
    variable = path;
    int length = string_length(path);
    // An empty path stays empty instead of becoming "/", so files are then looked for relative to
    // the current directory.
    if (length == 0)
        return;
    int last = string_char_at(path, length - 1);
    if (last == '/' || last == '\\')
        return;
    // The separator follows the style of the path: "c:\web" gets a backslash and "web" a slash.
    append(variable, contains_char(path, '\\') ? backslash_str : slash_str);
}

void set_admin_dir(const str& path) { set_dir_path(admin_dir, path); }
void set_user_dir(const str& path) { set_dir_path(user_dir, path); }
void set_pnp_dir(const str& path) { set_dir_path(pnp_dir, path); }
void set_js_dir(const str& path) { set_dir_path(js_dir, path); }
void set_email_dir(const str& path) { set_dir_path(email_dir, path); }

str get_user_dir()
{
    return str_copy(user_dir);
}

bool is_safe_file_name(const str& name)
{
    // A zero byte would end the path early in a C call. The component check below splits at '/'
    // only, so backslashes have to be refused beforehand.
    if (contains_char(name, 0) || contains_char(name, '\\'))
        return false;
    // The checks look at the trimmed text, so a blank in front cannot hide a leading dot or slash.
    str t = trim(name, blank_chars);
    int length = string_length(t);
    if (length == 0)
        return false;
    // A drive letter ("c:x") or a scheme would make the name absolute.
    if (!string_is_empty(field(t, 1, ':')))
        return false;
    // Two dots are refused anywhere, which also rules out harmless names like "a..b".
    if (find(t, dotdot_str) >= 0)
        return false;
    // Every component: present (so no leading '/') and not hidden.
    int begin = 0;
    // Running to i == length lets the end of the text close the last component like a '/' would.
    // For "css/.x" begin is 4 after the slash, and the dot found there refuses the name. "a//b"
    // and "a/" fail because a component is empty.
    for (int i = 0; i <= length; i++) {
        if (i < length && string_char_at(t, i) != '/')
            continue;
        if (i == begin || string_char_at(t, begin) == '.')
            return false;
        begin = i + 1;
    }
    return true;
}

namespace {

// The directory order of load_file; with located only the path of the
// first non-empty file is found.
bool locate_or_load_as(int domain, const str& path, const str& display, str* located, str& timestamp,
                       str& content)
{
    // Checked again although load_from_disk has done so, because the path now includes the folders
    // and load_file comes here directly.
    if (!is_safe_file_name(path))
        return false;
    const str* directories[] = { &admin_dir, &user_dir, &pnp_dir, &js_dir, &email_dir };
    for (int i = 0; i < 5; i++) {
        str full = *directories[i];
        append(full, path);
        if (located != nullptr) {
            // A missing or empty file is passed over, as in the reading branch, so both branches
            // settle on the same directory.
            if (file_size(full) <= 0)
                continue;
            *located = full;
            return true;
        }
        str found = read_file(full, true);
        if (string_is_empty(found))
            continue;
        if (web_log_wanted(9, domain)) {
            str line;
            str_format2(line, "Load file %s from the %s directory", format_arg_string(display),
                        format_arg_cstr(directory_names[i]));
            log_web(9, domain, line);
        }
        // The timestamp and content are set on a hit only; after a miss the caller's values are
        // unchanged.
        timestamp = format_http_date_numeric(file_mtime(full));
        content = found;
        return true;
    }
    return false;
}

bool locate_or_load(int domain, const str& path, str* located, str& timestamp, str& content)
{
    return locate_or_load_as(domain, path, path, located, timestamp, content);
}

} // namespace

// This goes straight to the directories: neither the table, the content setting nor the built-in
// copies are consulted. The log names display instead of path.
bool load_file(int domain, const str& path, const str& display, str& timestamp, str& content)
{
    return locate_or_load_as(domain, path, display, nullptr, timestamp, content);
}

// An empty result means that the content does not come from disk: it is a row of the table, a
// built-in copy, or nothing at all. The order of the tests must follow get_file2, or the path
// would name a file that is not the one served.
str web_file_disk_path(const str& name, int domain, int user)
{
    mutex_must_own(ctrl_run_mutex, "web_file_disk_path", 1);
    static const str nothing;
    // A modified copy in the table comes first, as in get_file2.
    if ((domain > 0 && user > 0 && webpage_find2(column_name(), name, column_user(), id_text(user)) != 0) ||
        (domain > 0 && webpage_find3(column_name(), name, column_domain(), id_text(domain), column_user(),
                                     empty_str) != 0) ||
        webpage_find2(column_name(), name, column_domain(), empty_str) != 0)
        return nothing;
    // The last two only fill the parameter list and stay empty while a path is being located.
    str located, timestamp, content;
    if (load_from_disk(name, domain, user, false, timestamp, content, &located))
        return located;
    return nothing;
}


// The first hit wins: the user's row, the domain's row, the system's row, the disk, then the
// built-in copy. A byte order mark is kept here and removed by find_file.
str get_file2(const str& name, str& timestamp, int domain, int user)
{
    mutex_must_own(ctrl_run_mutex, "get_file2", 1);
    static const str timestamp_column = str_from_cstr("timestamp");
    static const str content_column = str_from_cstr("content");
    int row = 0;
    if (domain > 0 && user > 0) {
        row = webpage_find2(column_name(), name, column_user(), id_text(user));
        if (row != 0 && web_log_wanted(9, domain)) {
            str line;
            str_format2(line, "Load modified file %s for user %s", format_arg_string(name),
                        format_arg_string(account_name(user)));
            log_web(9, domain, line);
        }
    }
    if (row == 0 && domain > 0) {
        // The empty user column is part of the search, since a row that belongs to one user of the
        // domain could match otherwise.
        row = webpage_find3(column_name(), name, column_domain(), id_text(domain),
                        column_user(), empty_str);
        if (row != 0)
            log_web1(9, domain, "Load modified file %s from domain", name);
    }
    if (row == 0) {
        row = webpage_find2(column_name(), name, column_domain(), empty_str);
        if (row != 0)
            log_web1(9, domain, "Load modified file %s", name);
    }
    // A row counts even if its content is empty, unlike an empty file on disk, which is passed
    // over.
    if (row != 0) {
        timestamp = webpage_get(row, timestamp_column);
        return webpage_get(row, content_column);
    }
    str content;
    if (load_from_disk(name, domain, user, false, timestamp, content))
        return content;
    auto builtin = builtin_files.find(name);
    if (builtin != builtin_files.end()) {
        // Built-in copies have no file time, so the time of the build stands in for it.
        timestamp = build_timestamp();
        return builtin->second;
    }
    str_clear(timestamp);
    return empty_str;
}

str find_file(const str& name, str& timestamp, int domain, int user)
{
    return without_bom(get_file2(name, timestamp, domain, user));
}

str find_file_plain(const str& name, int domain)
{
    str timestamp;
    return find_file(name, timestamp, domain, 0);
}

// With domain 0 and user 0 only the system's row, the plain name on disk and the built-in copy are
// tried. The caller must own ctrl_run_mutex, which get_file2 checks.
str find_system_file(const str& name)
{
    str timestamp;
    return find_file(name, timestamp, 0, 0);
}

// Looks at the system level only, never at a copy of a domain or user. The result tells whether
// the file exists, so an empty row in the table is still a hit.
bool find_web_source_file(const str& name, str& timestamp, str& content)
{
    mutex_must_own(ctrl_run_mutex, "find_web_source_file", 1);
    static const str timestamp_column = str_from_cstr("timestamp");
    static const str content_column = str_from_cstr("content");
    str_clear(timestamp);
    str_clear(content);
    if (!is_safe_file_name(name))
        return false;
    int row = webpage_find3(column_name(), name, column_domain(), empty_str, column_user(), empty_str);
    if (row != 0) {
        timestamp = webpage_get(row, timestamp_column);
        content = without_bom(webpage_get(row, content_column));
        return true;
    }
    // Only the folders of the pages' own assets; a first component that
    // names a domain would reach its copies, and the rest may be anything.
    static const char* const public_folders[] = { "css", "js", "fonts", "img" };
    str folder = field(name, 0, '/');
    bool is_public = false;
    // The folder has to be shorter than the name, so that "css/a.css" passes but a bare "css" does
    // not.
    for (const char* f : public_folders)
        is_public = is_public || (equals_cstr(folder, f) && string_length(folder) < string_length(name));
    // The setting "none" closes the disk only; built-in copies are still found below.
    if (is_public && !equals_cstr(read_setting(SETTING_HTTP_CONTENT), "none")) {
        const str* directories[] = { &admin_dir, &user_dir };
        for (const str* directory : directories) {
            str full = *directory;
            append(full, name);
            str found = read_file(full, true);
            if (string_is_empty(found))
                continue;
            timestamp = format_http_date_numeric(file_mtime(full));
            content = without_bom(found);
            return true;
        }
    }
    auto builtin = builtin_files.find(name);
    if (builtin == builtin_files.end())
        return false;
    timestamp = build_timestamp();
    content = without_bom(builtin->second);
    return true;
}

str load_default_web_file(const str& name, int domain)
{
    static const str content_column = str_from_cstr("content");
    // User rows are skipped for a domain. For domain 0 the table is not read at all, so the
    // system's modified copy does not hide the file on disk or the built-in one.
    if (domain != 0) {
        int row = webpage_find3(column_name(), name, column_domain(), id_text(domain),
                            column_user(), empty_str);
        if (row == 0)
            row = webpage_find2(column_name(), name, column_domain(), empty_str);
        if (row != 0)
            return without_bom(webpage_get(row, content_column));
    }
    str timestamp, content;
    if (load_from_disk(name, domain, 0, true, timestamp, content))
        return without_bom(content);
    auto builtin = builtin_files.find(name);
    if (builtin != builtin_files.end())
        return without_bom(builtin->second);
    log_web1(5, domain, "Web Server: Default file %s not found", name);
    return empty_str;
}

// Removes the row of exactly one level and does not fall back to a wider one. The next look-up
// then finds whatever lies below. Without a domain the system's row is meant, whatever user is.
void delete_file(const str& name, int domain, int user)
{
    mutex_must_own(ctrl_run_mutex, "delete_file", 1);
    int row;
    if (domain > 0 && user > 0)
        row = webpage_find2(column_name(), name, column_user(), id_text(user));
    else if (domain > 0)
        row = webpage_find3(column_name(), name, column_domain(), id_text(domain),
                        column_user(), empty_str);
    else
        row = webpage_find2(column_name(), name, column_domain(), empty_str);
    if (row != 0)
        store_hooks.delete_row(webpages(), row);
}

bool system_has_web_file(const str& name)
{
    return webpage_find2(column_name(), name, column_domain(), empty_str) != 0;
}

bool domain_has_web_file(const str& name, int domain)
{
    return webpage_find3(column_name(), name, column_domain(), id_text(domain),
                     column_user(), empty_str) != 0;
}

// Both the domain and the user column must match, where get_file2 looks for the user's row by user
// alone.
bool user_has_web_file(const str& name, int domain, int user)
{
    return webpage_find3(column_name(), name, column_domain(), id_text(domain),
                     column_user(), id_text(user)) != 0;
}

void load_language_config()
{
    // Links removed from the file vanish on a reload, while language folders read earlier stay.
    help_links.clear();
    str text = find_system_file(str_from_cstr("helplinks.txt"));
    static const str path_key = str_from_cstr("path");
    static const str word_separators = str_from_cstr(" \t");
    static const str english = str_from_cstr("en");
    int length = string_length(text);
    int begin = 0;
    while (begin < length) {
        int end = begin;
        while (end < length && string_char_at(text, end) != '\r' && string_char_at(text, end) != '\n')
            end++;
        str line = trim(substr(text, begin, end - begin), blank_chars);
        // CRLF is one line end.
        if (end < length && string_char_at(text, end) == '\r' && end + 1 < length &&
            string_char_at(text, end + 1) == '\n')
            end++;
        // At the end of the text this is length + 1, which ends the loop.
        begin = end + 1;
        if (string_is_empty(line) || string_char_at(line, 0) == '#')
            continue;
        // Only the first colon separates, so the value may contain more of them, as a link does. A
        // line without one is a key with an empty value.
        int colon = find_char(line, ':');
        str key = trim(colon >= 0 ? str_left(line, colon) : line, blank_chars);
        str value = colon >= 0 ? trim(substr_from(line, colon + 1), blank_chars) : empty_str;
        if (equals(key, path_key)) {
            // "path: docs/german de" stores the folder docs/german for "de"; without a second word
            // the folder is for "en". A later line for the same language replaces the earlier one.
            str folder = word_by_set(value, 0, word_separators);
            str language = word_by_set(value, 1, word_separators);
            language_dirs[string_is_empty(language) ? english : language] = folder;
        } else if (!string_is_empty(key)) {
            help_links[to_lower(key)] = value;
        }
    }
}

str localized_file_path(const str& name, const str& language, bool with_folder)
{
    // The file is read again on each call with a folder, which needs ctrl_run_mutex. Without a
    // folder the links of the last load are used, and there are none before the first.
    if (with_folder)
        load_language_config();
    auto link = help_links.find(to_lower(name));
    if (link == help_links.end())
        return empty_str;
    if (!with_folder)
        return link->second;
    // language_folder takes off a trailing slash, so one is added here. If no folder is known, the
    // result begins with '/'.
    str out = language_folder(language);
    append(out, slash_str);
    append(out, link->second);
    return out;
}

str language_folder(const str& language)
{
    // A folder from the setting applies to all languages. Otherwise the language's own folder is
    // taken, then the one for "en", and the result is empty if neither is known.
    str folder = read_setting(SETTING_APP_DOC);
    if (string_is_empty(folder)) {
        auto it = language_dirs.find(language);
        if (it == language_dirs.end())
            it = language_dirs.find(str_from_cstr("en"));
        if (it != language_dirs.end())
            folder = it->second;
    }
    int length = string_length(folder);
    if (length > 0 && string_char_at(folder, length - 1) == '/')
        folder = str_left(folder, length - 1);
    return folder;
}
