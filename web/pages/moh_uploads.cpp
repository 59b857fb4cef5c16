// Music-on-hold and announcement uploads from the pages and their removal.
// Only WAV files that play into calls as they are (mono, 8 kHz, a codec
// the media engine reads) are stored; the log lines keep their wording,
// misspellings included, as operators' log watchers match them.
#include "web/pages/form_posts.h"

#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/wav_header.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/form_helpers.h"

namespace {

// A field that was not sent and one sent empty give the same empty result, so callers cannot tell
// them apart. Using find instead of the index operator leaves the form unchanged.
str field_of(const std::map<str, str>& form, const char* name)
{
    auto it = form.find(S(name));
    return it == form.end() ? str() : it->second;
}

// The format must hold exactly one %s. The level is tested first, so no text is built for a line
// nobody wants.
void log_line(int level, int domain, const char* format, const str& value)
{
    if (!log_wanted(LOG_WEBSERVER, level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    log_add_message_both(LOG_WEBSERVER, level, domain, line);
}

// The ids of a blank-separated list, each once.
std::vector<int> listed_ids(const str& list)
{
    // Keeps the order of first mention and drops ids of 0 or below: "5 7 5 0" gives 5 and 7.
    // Without the duplicate check a delete loop would meet the same id twice.
    std::vector<int> out;
    for (const str& piece : split(list, ' ')) {
        int id = to_int(piece);
        if (id > 0) {
            bool seen = false;
            for (int o : out)
                seen = seen || o == id;
            if (!seen)
                out.push_back(id);
        }
    }
    return out;
}

str moh_path(const str& file)
{
    str path = S("audio_moh/");
    append(path, file);
    return path;
}

// Empties the column in the rows that hold exactly this id and leaves other values alone. The
// references are stored as text, so the id is passed as text.
void clear_references(table& t, const table_column& column, const str& id)
{
    for (int row : find_rows(t, column.name, id))
        set(t, row, column, str(), true, true);
}

} // namespace

// Saves one entry, with or without an upload. Name and type are required, and without them the
// store is not touched.
void save_moh_upload(http_session&, const std::map<str, str>& form)
{
    str name = field_of(form, "name");
    str type = field_of(form, "type");
    if (string_is_empty(name) || string_is_empty(type))
        return;
    str domain = field_of(form, "domain");
    int log_domain = to_int(domain);
    // A known id changes that row in place; a missing, zero or stale id makes a new row instead.
    int row = to_int(field_of(form, "moh"));
    if (row <= 0 || !row_exists(mohs, row))
        row = create_row(mohs, false);
    if (row == 0)
        return;
    set(mohs, row, mohs_name, name, false, false);
    set(mohs, row, mohs_type, type, false, false);
    // The name goes under "audio_moh/": a path that could leave it is no
    // file name at all.
    str file = field_of(form, "file");
    // An unusable name does not stop the save: "sub/x.wav" becomes empty, the upload is then
    // skipped, and the row is stored without a file.
    if (!is_safe_file_name(file) || find_char(file, '/') >= 0)
        file = str();
    str upload = field_of(form, "upload");
    if (!string_is_empty(upload) && !string_is_empty(file)) {
        str path = moh_path(file);
        if (is_playable_wav(upload)) {
            write_file(upload, path);
            set(mohs, row, mohs_file, file, false, false);
            log_line(5, log_domain, "MoH: %s is has been created on the PBX", path);
        } else {
            // mohs_file is not set on this path, so an edited entry keeps the file it had and a
            // new one has none.
            log_line(5, log_domain, "MoH: %s is not a wav file", file);
        }
    } else {
        set(mohs, row, mohs_file, file, false, false);
        // Reached without an upload or without a usable name. Nothing was written, so for type
        // "file" the operator is reminded to put the file there by hand.
        if (equals_cstr(type, "file"))
            log_line(5, log_domain, "MoH: Please verify you have %s under audio_moh folder", file);
    }
    // Written here so that the entry outlives a restart.
    set(mohs, row, mohs_domain, domain, true, true);
}

void delete_moh_form(const std::map<str, str>& form)
{
    for (int id : listed_ids(field_of(form, "moh"))) {
        if (!row_exists(mohs, id))
            continue;
        // Read before delete_row, while the row still exists. The stored name passes the same
        // checks as on saving before it is joined to the folder and removed; entries of other
        // types lose only their row.
        str file = get(mohs, id, mohs_file);
        if (equals_cstr(get(mohs, id, mohs_type), "file") && is_safe_file_name(file) && find_char(file, '/') < 0)
            remove_file(moh_path(file), false);
        delete_row(mohs, id);
    }
    form_handler_stub();
}

void save_audio_upload(http_session&, const std::map<str, str>& form)
{
    str upload = field_of(form, "upload");
    if (string_is_empty(upload))
        return;
    str desc = field_of(form, "desc");
    str domain = field_of(form, "domain");
    int log_domain = to_int(domain);
    // Checked before any row is created, so a refused upload leaves no entry behind.
    if (!is_playable_wav(upload)) {
        log_line(3, log_domain, "Uploading audio failed because %s is not a wav file", desc);
        return;
    }
    int row = to_int(field_of(form, "audio"));
    if (row <= 0 || !row_exists(audiofiles, row))
        row = create_row(audiofiles, false);
    if (row == 0)
        return;
    // The path comes from the row id and not from the form: row 12 gives "audio_upload/12.wav". A
    // new upload for the same row thus goes to the same path.
    str name;
    str_format1(name, "audio_upload/%d.wav", format_arg_int(row));
    set(audiofiles, row, audiofiles_name, name, false, false);
    set(audiofiles, row, audiofiles_atype, field_of(form, "atype"), false, false);
    set(audiofiles, row, audiofiles_desc, desc, false, false);
    set(audiofiles, row, audiofiles_domain, domain, true, true);
    write_file(upload, name);
    log_line(5, log_domain, "Audio file %s is has been uploaded on the PBX", desc);
}

void delete_audio_form(const std::map<str, str>& form)
{
    for (int id : listed_ids(field_of(form, "audio"))) {
        if (!row_exists(audiofiles, id))
            continue;
        str name = get(audiofiles, id, audiofiles_name);
        // A slash is allowed here, unlike for music on hold, because the stored names include
        // their folder.
        if (is_safe_file_name(name))
            remove_file(name, false);
        // The references are emptied before the row is deleted, so none is left pointing at a row
        // that is gone.
        str id_text = str_from_int(id);
        clear_references(domains, domains_rb, id_text);
        clear_references(domains, domains_rbb, id_text);
        clear_references(users, users_rf, id_text);
        clear_references(users, users_rb, id_text);
        delete_row(audiofiles, id);
    }
    form_handler_stub();
}
