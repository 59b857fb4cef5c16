// Where the web pages, provisioning templates, scripts and e-mail templates
// live on disk: five directories, relative to the working directory unless
// absolute. They are set during start-up, before any thread runs.
//
// The file layer answers "what is the content of this named file for this
// domain and user?" from, in order: a modified copy in the table "webpages"
// (user, then domain, then system level), a file in one of the directories
// (as setting 114 http_content allows), and the built-in copy of the
// dictionary file. Control side only.
#pragma once
#include "core/str.h"

extern str admin_dir; // administrator web files, "pbxwebai/" by default
extern str user_dir;  // user web files, "pbxaui/"
extern str pnp_dir;   // provisioning (PnP) files, "pnp/"
extern str js_dir;    // script files, "js/"
extern str email_dir; // e-mail templates, "email/"

// Names of domains and accounts, owned by the settings subsystem above the
// core: config_install() fills them. Until then names are empty, so no
// domain or account folder is looked at.
struct file_layer_names {
    str (*domain_name)(int domain) = nullptr;
    str (*account_name)(int account) = nullptr;
};
extern file_layer_names file_layer_name_hooks;

void set_admin_dir(const str& path);
void set_user_dir(const str& path);
void set_pnp_dir(const str& path);
void set_js_dir(const str& path);
void set_email_dir(const str& path);

// Assigns path, adding a separator when it lacks one: a backslash when the
// path holds one anywhere, otherwise "/". An empty path stays empty and
// means the working directory.
void set_dir_path(str& variable, const str& path);
str get_user_dir();

// True for a relative name that stays inside the directory it is appended
// to: not empty after trimming blanks, tabs, CR and LF; no NUL byte, no
// backslash, no text after a ':'; no ".."; and no '/'-separated component
// that is empty or begins with '.' (so no absolute path, no hidden name).
// Nothing else is read from disk by the file layer.
bool is_safe_file_name(const str& name);

// The content that applies, exactly as stored; timestamp gets the time text
// of the source ("Jan, 28 2021 13:45:07 GMT"), or is emptied on a miss.
// Domain and user are row ids, 0 for none. Asserts ctrl_run_mutex.
str get_file2(const str& name, str& timestamp, int domain, int user);
// The file on disk that get_file2 would read for the name (a modified copy
// in the table or a built-in one: ""), found without reading it. Asserts
// ctrl_run_mutex.
str web_file_disk_path(const str& name, int domain, int user);
// get_file2 with a leading UTF-8 byte-order mark removed.
str find_file(const str& name, str& timestamp, int domain, int user);
// find_file at domain level (user 0), the timestamp dropped.
str find_file_plain(const str& name, int domain);
// find_file at system level, the timestamp dropped.
str find_system_file(const str& name);
// What a client without a session may read: the system's modified copy
// (a "webpages" row of no domain and no user), else, for a name in one of
// the pages' asset folders ("css/", "js/", "fonts/", "img/"), the file in
// admin_dir or user_dir (unless setting 114 http_content is "none"), else
// the built-in copy; without a leading byte-order mark. Never a domain's or
// a user's copy and never the provisioning, script or e-mail folders. False,
// with both outputs emptied, when none holds it or the name is not safe.
// Asserts ctrl_run_mutex.
bool find_web_source_file(const str& name, str& timestamp, str& content);
// What applies when the caller's own copy is left aside: the domain's or
// the system's copy, a file on disk, the built-in copy; without a leading
// byte-order mark. A miss logs "Web Server: Default file %s not found".
str load_default_web_file(const str& name, int domain);
// The first non-empty file at path in admin_dir, user_dir, pnp_dir, js_dir,
// email_dir; timestamp gets its modification time as an HTTP date. False,
// with both outputs untouched, when none holds it or path is not safe.
bool load_file(int domain, const str& path, const str& display, str& timestamp, str& content);

// Deletes one modified copy: the user's own, else the domain's, else the
// system's, as the ids say. Asserts ctrl_run_mutex.
void delete_file(const str& name, int domain, int user);
bool system_has_web_file(const str& name);
bool domain_has_web_file(const str& name, int domain);
bool user_has_web_file(const str& name, int domain, int user);

// Reloads the help links of "helplinks.txt" (through the file layer) and
// adds its "path" lines to the documentation folders per language.
void load_language_config();
// The help link for name as last loaded; with with_folder it reloads first
// and puts the language's folder and "/" in front. Empty when unknown.
str localized_file_path(const str& name, const str& language, bool with_folder);
// Setting 232 app_doc, else the folder for language, else for "en", else
// empty; one trailing "/" removed.
str language_folder(const str& language);
