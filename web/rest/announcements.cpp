// /rest/attendant|acd|ivrnode|page/<a>/wave and /rest/system|domain/.../wave:
// one flow for the six announcement resources.
#include "web/rest/announcements.h"

#include "calls/messaging/audio_commands.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/wav_header.h"
#include "net/connection.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/file_ranges.h"
#include "web/rest/media_path.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

// Media folder check first, then tenant check, so a message row can only narrow what media_path_ok
// has already accepted.
bool announcement_path_ok(const str& path, int domain)
{
    if (!media_path_ok(path))
        return false;
    // Domain 0 skips the message lookup, so the system administrator is limited by the folder rule
    // alone. An empty path names no message, so there is nothing to look up; wave_flow refuses
    // empty paths itself before it calls this.
    if (domain == 0 || string_is_empty(path))
        return true;
    // Several message rows may name the same file, so each one is checked and a single row of an
    // account in another domain refuses the path. A path that no message row names passes.
    for (int32_t row : find_rows(messages, messages_filename.name, path))
        if (account_domain(to_int(get(messages, row, messages_user))) != domain)
            return false;
    return true;
}

namespace {

// What one request of the flow works on.
struct wave_target {
    str download;            // the file a GET serves
    str upload;              // the file a POST or PUT writes or removes
    table* own = nullptr;    // the column set on upload; null: none
    int row = 0;
    str column;
    const char* unsupported = "REST: Unsupported call";
    int domain = 0;          // whose caller asks (0: the system administrator)
};

void wave_unsupported(connection& c, const wave_target& t) { rest_unsupported(c, str_from_cstr(t.unsupported)); }

// Callers check permission and fill the target first; this function checks only paths and the
// method. Each way out sends one reply, and the refusals come before the column or the file is
// touched.
void wave_flow(connection& c, const str& method, const str& body, const wave_target& t)
{
    if (equals_cstr(method, "GET")) {
        // A stored path leads nowhere outside the media folders, nor to
        // another tenant's messages; the file is then not even opened.
        if (string_is_empty(t.download) || !announcement_path_ok(t.download, t.domain)) {
            wave_unsupported(c, t);
            return;
        }
        // True means the range reply has been sent. Without a usable range the request goes on to
        // the reader below, which serves the whole file.
        if (http_send_file_range(c, t.download))
            return;
        // The reader is kept on the connection, where send_wav_response finds it. With no hook
        // set, the reset drops a reader left from an earlier request, so the null test below
        // refuses instead of serving an old file.
        if (connection_hooks.open_wav_reader != nullptr)
            c.wav = connection_hooks.open_wav_reader(t.download);
        else
            c.wav.reset();
        if (c.wav == nullptr) {
            wave_unsupported(c, t);
            return;
        }
        send_wav_response(c);
        return;
    }
    if (!equals_cstr(method, "POST") && !equals_cstr(method, "PUT")) {
        wave_unsupported(c, t);
        return;
    }
    // This must stay ahead of the column write and the file change: a refused upload leaves both
    // as they were.
    if (string_is_empty(t.upload) || !announcement_path_ok(t.upload, t.domain)) {
        wave_unsupported(c, t);
        return;
    }
    // Only an empty body clears the column. A non-empty body that does not play still records the
    // path, although its file is removed below. The audio tables leave own null, so their column
    // is not written here.
    if (t.own != nullptr)
        set(*t.own, t.row, t.column, string_is_empty(body) ? str() : t.upload, true, true);
    // A body that does not play (another codec, text, nothing) removes the
    // announcement: the service then plays its default prompt.
    if (is_playable_wav(body))
        write_file(body, t.upload);
    else
        remove_file(t.upload, true);
    // Posted after the write or removal, so that a reload triggered by it finds the new state of
    // the file. It is sent for removals too, otherwise a cached copy could go on playing.
    post_audio_flush(t.upload);
    send_rest_json(c, S("true"));
}

// The users row of an account holds, in its id column, the row number in the table of the
// account's type. The attendant, ACD, IVR node and page handlers use it to address their own
// table.
int type_row(int account) { return to_int(get(users, account, users_id)); }

// On false the denial has already been sent, so the caller must return without another reply.
bool may_administer_account(connection& c, int account)
{
    if (rest_is_domain_admin(c, account_domain(account)))
        return true;
    rest_deny(c);
    return false;
}

// A numbered announcement: index text as the path and column take it;
// false for an index outside 0..last.
bool announcement_index(const str& item, int last, int& n)
{
    // n is written even when the index is refused, so callers must not build a path or column from
    // it unless this returned true.
    n = to_int(item);
    return n >= 0 && n <= last;
}

// The audio tables: the row's own path, or the standard one written into
// its empty column before anything else.
bool audio_table_target(int domain, const str& kind, const str& id, wave_target& t)
{
    table* own = nullptr;
    const table_column* column = nullptr;
    const table_column* owner = nullptr;
    if (equals_cstr(kind, "moh")) {
        own = &mohs;
        column = &mohs_file;
        owner = &mohs_domain;
    } else if (equals_cstr(kind, "audio")) {
        own = &audiofiles;
        column = &audiofiles_name;
        owner = &audiofiles_domain;
    } else {
        return false;
    }
    // The row must exist before its owner or path is read; zero and negative ids are refused at
    // once.
    int row = to_int(id);
    if (row <= 0 || !row_exists(*own, row))
        return false;
    // A domain's administrator reaches only rows that carry its own domain. Domain 0 skips the
    // comparison and reaches the rows of every owner.
    if (domain != 0 && to_int(get(*own, row, *owner)) != domain)
        return false;
    str path = get(*own, row, *column);
    // For example "jazz.wav" becomes "audio_moh/jazz.wav", while "audio_upload/moh-7.wav" has a
    // slash and stays as stored. The longer form is used for this request only and is not written
    // back to the row.
    if (own == &mohs && !string_is_empty(path) && find_char(path, '/') < 0) {
        // The music engine plays a bare name from its own folder.
        str full = S("audio_moh/");
        append(full, path);
        path = full;
    }
    t.domain = domain;
    t.download = path;
    t.upload = path;
    return true;
}

void audio_table_wave(connection& c, int domain, const str& method, const str& kind, const str& id,
                      const str& body)
{
    wave_target t;
    // An unknown kind, a missing row and a row of another domain all get the same plain 404,
    // without the "Unsupported call" log line that wave_flow's refusals write.
    if (!audio_table_target(domain, kind, id, t)) {
        static const str reason = S("Not Found");
        send_rest_response(c, 404, reason, empty_str, empty_str);
        return;
    }
    // Row 7 of the music table gets "audio_upload/moh-7.wav". The column is set before wave_flow
    // looks at the method; a request without a body, such as a GET, stores an empty string, so the
    // row stays unassigned while the path still serves this request.
    if (string_is_empty(t.download)) {
        bool moh = equals_cstr(kind, "moh");
        int row = to_int(id);
        str path;
        str_format1(path, moh ? "audio_upload/moh-%d.wav" : "audio_upload/audio-%d.wav", format_arg_int(row));
        set(moh ? mohs : audiofiles, row, moh ? mohs_file : audiofiles_name,
            string_is_empty(body) ? str() : path, true, true);
        t.download = path;
        t.upload = path;
    }
    wave_flow(c, method, body, t);
}

} // namespace

void rest_attendant_wave(connection& c, int object, const str& item, const str& method, const str& body)
{
    if (!may_administer_account(c, object))
        return;
    wave_target t;
    t.unsupported = "REST: Unsupported call for attendant wave";
    t.domain = account_domain(object);
    int n = 0;
    // Index 0 is the recording and 1 to 5 are the greetings, each from its own hook. A refused
    // index or an unset hook leaves the upload path empty, which the test below turns into the
    // unsupported reply.
    bool named = announcement_index(item, 5, n);
    if (named && n == 0 && web_service_hooks.attendant_recording_path != nullptr)
        t.upload = web_service_hooks.attendant_recording_path(object);
    else if (named && n > 0 && web_service_hooks.attendant_greeting_path != nullptr)
        t.upload = web_service_hooks.attendant_greeting_path(object, str_from_int(n));
    if (string_is_empty(t.upload)) {
        wave_unsupported(c, t);
        return;
    }
    // Downloads use the same standard file as uploads, so what the column holds does not affect a
    // GET.
    t.download = t.upload;
    t.own = &attendants;
    t.row = type_row(object);
    // Index 0 uses "wavfile"; index 2, for example, uses "wf2".
    if (n == 0) {
        t.column = S("wavfile");
    } else {
        t.column = S("wf");
        append(t.column, str_from_int(n));
    }
    wave_flow(c, method, body, t);
}

void rest_acd_wave(connection& c, int object, const str& item, const str& method, const str& body)
{
    if (!may_administer_account(c, object))
        return;
    wave_target t;
    t.unsupported = "REST: Unsupported call for ACD wave";
    t.domain = account_domain(object);
    int n = 0;
    // Unlike the attendant, one hook covers all indexes from 0 to 9, and index 0 also carries its
    // digit: the columns run from "wavfile0" to "wavfile9".
    if (announcement_index(item, 9, n) && web_service_hooks.acd_recording_path != nullptr)
        t.upload = web_service_hooks.acd_recording_path(object, str_from_int(n));
    if (string_is_empty(t.upload)) {
        wave_unsupported(c, t);
        return;
    }
    t.download = t.upload;
    t.own = &acds;
    t.row = type_row(object);
    t.column = S("wavfile");
    append(t.column, str_from_int(n));
    wave_flow(c, method, body, t);
}

// Download and upload can differ here: a GET serves whatever file the column names, while an
// upload goes to a fixed file named after the account, such as "recordings/ivr12.wav" for account
// 12, and then points the column at it.
void rest_ivrnode_wave(connection& c, int object, const str& method, const str& body)
{
    if (!may_administer_account(c, object))
        return;
    wave_target t;
    t.unsupported = "REST: Unsupported call for IVR node wave";
    t.domain = account_domain(object);
    t.own = &ivrnodes;
    t.row = type_row(object);
    t.column = S("wavfile");
    t.download = get(ivrnodes, t.row, ivrnodes_wavfile);
    str_format1(t.upload, "recordings/ivr%d.wav", format_arg_int(object));
    wave_flow(c, method, body, t);
}

// Works as for the IVR node, with the hoots table and a "recordings/page" file named after the
// account id, not the table row.
void rest_page_wave(connection& c, int object, const str& method, const str& body)
{
    if (!may_administer_account(c, object))
        return;
    wave_target t;
    t.unsupported = "REST: Unsupported call for page node wave";
    t.domain = account_domain(object);
    t.own = &hoots;
    t.row = type_row(object);
    t.column = S("wavfile");
    t.download = get(hoots, t.row, hoots_wavfile);
    str_format1(t.upload, "recordings/page%d.wav", format_arg_int(object));
    wave_flow(c, method, body, t);
}

void rest_system_wave(connection& c, const str& method, const str& item, const str& file, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    // Domain 0 lifts both the row owner check and the message check further down.
    audio_table_wave(c, 0, method, item, file, body);
}

void rest_domain_wave(connection& c, int domain, const str& method, const str& item, const str& file,
                      const str& body)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    // The domain just authorised is passed on, so it limits both the rows and the stored paths the
    // request may use.
    audio_table_wave(c, domain, method, item, file, body);
}
