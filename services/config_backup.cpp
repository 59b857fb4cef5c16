// The backup archive and the restore from one.
#include "services/config_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include "calls/maintenance_services.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/tar.h"
#include "runtime/log.h"
#include "store/paged_writer.h"
#include "store/schema.h"

const char* const backup_directories[50] = {
    "accesslist", "acds",      "admins",     "adrbook",    "attendants", "audiofiles",      "callingcards",
    "certificates", "cdre",    "cdri",       "gstatm",     "astatm",     "gstatw",          "astatw",
    "gstatd",     "astatd",    "gstath",     "astath",     "cdrt",       "cdr",             "colines",
    "conferences", "dial_plan", "dial_plan_entry", "domain_alias", "domains", "extensions", "hoots",
    "hunts",      "ivrnodes",  "alerts",     "login",      "weblogin",   "extlog",          "emails",
    "macs",       "messages",  "mohs",       "orbits",     "pnp_parms",  "recordings",      "recs",
    "registrations", "schedules", "srvflags", "trunks",    "user_alias", "users",           "webpages",
    "wipers",
};

namespace {

const char* const staging_directory = ".restore-staging";

void log_configuration(const str& line)
{
    if (log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

void log_configuration1(const char* format, const str& a)
{
    str line;
    str_format1(line, format, format_arg_string(a));
    log_configuration(line);
}

const char* c_path(str& holder, const str& path)
{
    holder = path;
    append(holder, nul_byte_str);
    return reinterpret_cast<const char*>(str_data(holder));
}

// 'd' a directory, 'l' a link, 'f' anything else, 0 when nothing is there.
char kind_of(const str& path)
{
    str z;
    struct stat st;
    if (lstat(c_path(z, path), &st) != 0)
        return 0;
    return S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'f';
}

str child_path(const str& directory, const str& name)
{
    str path = directory;
    append_char(path, '/');
    append(path, name);
    return path;
}

// The directory and its tree; false when an entry did not fit.
bool add_tree(tar_writer& w, const str& directory)
{
    bool whole = tar_add_directory(w, directory);
    std::vector<file_entry> entries;
    list_directory(entries, directory);
    for (const file_entry& e : entries) {
        const str path = child_path(directory, e.name);
        if (e.is_directory) {
            whole = add_tree(w, path) && whole;
            continue;
        }
        const str content = read_file(path, true);
        if (!string_is_empty(content))
            whole = tar_add_file(w, path, content) && whole;
    }
    return whole;
}

bool is_backup_directory(const str& name)
{
    for (const char* d : backup_directories)
        if (equals_cstr(name, d))
            return true;
    return false;
}

// "pbx.xml", or a path below one of the table directories (the directory
// entry itself included).
bool inside_configuration(const str& name)
{
    if (equals_cstr(name, "pbx.xml"))
        return true;
    const std::vector<str> parts = split(name, '/');
    if (!is_backup_directory(parts[0]))
        return false;
    for (size_t i = 1; i < parts.size(); i++) {
        const bool last = i + 1 == parts.size();
        if ((string_is_empty(parts[i]) && !last) || equals_cstr(parts[i], "."))
            return false;
    }
    return true;
}

enum entry_kind { ENTRY_END, ENTRY_DIRECTORY, ENTRY_FILE, ENTRY_BAD };

struct tar_entry {
    entry_kind kind = ENTRY_BAD;
    str name;
    str content;
    int size = 0; // bytes of the archive the entry takes
};

bool has_dot_dot(const str& name)
{
    for (const str& part : split(name, '/'))
        if (equals_cstr(part, ".."))
            return true;
    return false;
}

// The entry at the start of rest, with the log line of a bad one.
tar_entry read_entry(const str& rest)
{
    tar_entry e;
    str name = tar_header_name(rest);
    if (!string_is_empty(name) && (string_char_at(name, 0) == '/' || has_dot_dot(name)))
        str_clear(name);
    if (string_is_empty(name)) {
        if (string_length(rest) >= 512 && equals(str_left(rest, 512), str_fill_byte(0, 512))) {
            e.kind = ENTRY_END;
            e.size = 512;
            return e;
        }
        log_configuration(S("Configuration: This is not a tar file"));
        return e;
    }
    const str length_field = substr(rest, 124, 11);
    const int32_t n = string_length(rest) >= 512 ? tar_parse_octal(length_field) : -1;
    if (n < 0) {
        log_configuration1("Configuration: Invalid length %s", length_field);
        return e;
    }
    const int type = string_length(rest) > 156 ? string_char_at(rest, 156) : 0;
    e.name = name;
    if (type == '5' && n == 0 && string_char_at(name, string_length(name) - 1) == '/') {
        e.kind = ENTRY_DIRECTORY;
        e.size = 512;
    } else if (type != '0' || n <= 0) {
        log_configuration1("Configuration: This is not a tar file %s", name);
        return e;
    } else {
        e.kind = ENTRY_FILE;
        e.content = substr(rest, 512, n);
        e.size = 512 + ((n + 511) / 512) * 512;
    }
    if (!inside_configuration(e.kind == ENTRY_DIRECTORY ? str_left(name, string_length(name) - 1) : name)) {
        log_configuration1("Configuration: Entry %s is outside the configuration, nothing restored", name);
        e.kind = ENTRY_BAD;
    }
    return e;
}

// Every entry, or false at the first bad one (already logged).
bool read_archive(const str& archive, std::vector<tar_entry>& entries)
{
    str rest = archive;
    while (!string_is_empty(rest)) {
        tar_entry e = read_entry(rest);
        if (e.kind == ENTRY_BAD)
            return false;
        rest = e.size >= string_length(rest) ? str() : substr_from(rest, e.size);
        entries.push_back(e);
    }
    return true;
}

// Whether every existing component of the path is a plain directory (the
// last may be a plain file): nothing on the way is a link.
bool path_without_links(const str& name)
{
    str path;
    const std::vector<str> parts = split(name, '/');
    for (size_t i = 0; i < parts.size(); i++) {
        if (string_is_empty(parts[i]))
            continue;
        path = string_is_empty(path) ? parts[i] : child_path(path, parts[i]);
        const char k = kind_of(path);
        if (k == 0)
            return true;
        if (k == 'l' || (k == 'f' && i + 1 < parts.size()))
            return false;
    }
    return true;
}

bool ends_with(const str& text, const char* suffix)
{
    const str s = str_from_cstr(suffix);
    return string_length(text) >= string_length(s) && equals(str_right(text, string_length(s)), s);
}

} // namespace

void tar_backup(std::vector<str>& out)
{
    tar_writer w;
    tar_writer_init(w);
    const int32_t limit = to_int(ctrl_read_registry(SETTING_MAX_TAR));
    tar_writer_set_limit(w, limit);
    bool whole = true;
    const str settings = read_file(S("pbx.xml"), true);
    if (!string_is_empty(settings))
        whole = tar_add_file(w, S("pbx.xml"), settings);
    // The record tables' queued writes reach their folders first.
    paged_writer_drain();
    for (const char* d : backup_directories)
        whole = add_tree(w, str_from_cstr(d)) && whole;
    std::vector<str> chunks;
    tar_finish(w, chunks);
    if (!whole || chunks.empty()) {
        str line;
        str_format1(line, "Configuration: The backup needs more than %d bytes (max_tar), not sent",
                    format_arg_int(limit));
        log_configuration(line);
        return;
    }
    out.insert(out.end(), chunks.begin(), chunks.end());
}

void restore_clean_directory(const str& directory)
{
    std::vector<file_entry> entries;
    list_directory(entries, directory);
    for (const file_entry& e : entries) {
        const str path = child_path(directory, e.name);
        const char k = kind_of(path);
        if (k == 'd') {
            if (!equals(str_left(e.name, 6), S("audio_")))
                restore_clean_directory(path);
        } else if (k == 'f' && (ends_with(e.name, ".xml") || ends_with(e.name, ".wav") ||
                                equals_cstr(e.name, "index.txt"))) {
            remove_file(path, true);
        }
    }
}

void remove_tree_contents(const str& directory)
{
    std::vector<file_entry> entries;
    list_directory(entries, directory);
    for (const file_entry& e : entries) {
        const str path = child_path(directory, e.name);
        if (kind_of(path) == 'd') {
            remove_tree_contents(path);
            str z;
            rmdir(c_path(z, path));
        } else {
            remove_file(path, false);
        }
    }
}

void restore_configuration(const str& archive)
{
    if (string_is_empty(archive)) {
        log_configuration(S("Configuration: No tar file specified"));
        return;
    }
    std::vector<tar_entry> entries;
    if (!read_archive(archive, entries))
        return;
    for (const tar_entry& e : entries)
        if (e.kind != ENTRY_END && !path_without_links(e.name)) {
            log_configuration1("Configuration: Entry %s would pass a symbolic link, nothing restored", e.name);
            return;
        }
    // Staged first: closing the tables removes their row files, so every
    // byte of the archive must be on the disk before that.
    const str staging = str_from_cstr(staging_directory);
    if (kind_of(staging) == 'l' || kind_of(staging) == 'f')
        remove_file(staging, true);
    make_dirs(child_path(staging, S("x")));
    remove_tree_contents(staging);
    bool settings_restored = false;
    for (const tar_entry& e : entries) {
        if (e.kind != ENTRY_FILE)
            continue;
        if (!write_file_synced(e.content, child_path(staging, e.name), FILE_SYNC_DATA)) {
            log_configuration(S("Configuration: The archive could not be staged, nothing restored"));
            remove_tree_contents(staging);
            return;
        }
        settings_restored = settings_restored || equals_cstr(e.name, "pbx.xml");
    }

    close_tables();
    paged_writer_drain();
    for (const char* d : backup_directories)
        if (kind_of(str_from_cstr(d)) == 'd')
            restore_clean_directory(str_from_cstr(d));
    for (const tar_entry& e : entries) {
        if (e.kind == ENTRY_DIRECTORY) {
            const str directory = str_left(e.name, string_length(e.name) - 1);
            if (kind_of(directory) == 'd')
                remove_tree_contents(directory);
        } else if (e.kind == ENTRY_FILE) {
            make_dirs(e.name);
            rename_file(child_path(staging, e.name), e.name);
        }
    }
    remove_tree_contents(staging);
    str z;
    rmdir(c_path(z, staging));
    sync_file_system_of(S("."));

    log_configuration(S("Configuration: Successfully loaded configuration"));
    if (settings_restored)
        init_setting_defaults();
    if (maintenance_hooks.system_restart != nullptr)
        maintenance_hooks.system_restart();
}
