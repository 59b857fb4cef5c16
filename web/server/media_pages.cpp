// The audio and download pages of a session.
#include "web/server/media_pages.h"

#include <vector>

#include "calls/control/dialling.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/str_literal.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "store/domain_export.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/pages/form_helpers.h"
#include "web/rest/file_ranges.h"
#include "web/rest/recordings.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/static_files.h"
#include "web/server/web_log.h"

namespace {

str param(const connection& c, const char* name)
{
    auto it = c.variables.find(S(name));
    return it == c.variables.end() ? str() : it->second;
}

// A row id of the table from a parameter; 0 when there is no such row.
int row_of(table& t, const str& text)
{
    int id = to_int(text);
    return id > 0 && row_exists(t, id) ? id : 0;
}

int recording_row(const str& text)
{
    int id = to_int(text);
    return id > 0 && paged_row_exists(recs, id) ? id : 0;
}

bool open_wav(connection& c, const str& file)
{
    c.wav.reset();
    if (string_is_empty(file) || connection_hooks.open_wav_reader == nullptr)
        return false;
    c.wav = connection_hooks.open_wav_reader(file);
    return c.wav != nullptr;
}

bool answer_wav(connection& c, const str& file)
{
    if (!open_wav(c, file))
        return false;
    send_wav_response(c);
    bind_http_session(c, empty_str);
    return true;
}

// The asked range of the file when the request has one, else the file
// through the WAV reader.
bool send_audio_file(connection& c, const str& file)
{
    if (!string_is_empty(file) && http_send_file_range(c, file)) {
        bind_http_session(c, empty_str);
        return true;
    }
    return answer_wav(c, file);
}

void mark_heard_when_new(int message)
{
    if (equals_cstr(get(messages, message, messages_new), "true") &&
        web_service_hooks.mark_message_copies_heard != nullptr)
        web_service_hooks.mark_message_copies_heard(get(messages, message, messages_callid));
}

bool holds_playrec(int account, int other)
{
    return is_extension(account) && dial_service_hooks.has_call_permission != nullptr &&
           dial_service_hooks.has_call_permission(account, other, S("playrec"), false);
}

void log_access(connection& c, const http_session& s, int recording)
{
    log_recording_access(recording, session_variable(s, S("login_name")), c.user_agent,
                         format_ip_address(tcp_peer_address(c.tcp).address, false));
}

// The "recs" row's file when the session may play it.
str recording_file(connection& c, const http_session& s, int row)
{
    if (row == 0)
        return str();
    int account = to_int(session_variable(s, S("id")));
    int e = to_int(paged_get(recs, row, recs_e.name));
    int a = to_int(paged_get(recs, row, recs_a.name));
    bool allowed =
        session_is_system_admin(s) || session_can_admin_domain(s, to_int(paged_get(recs, row, recs_d.name)));
    if (!allowed && s.level == SESSION_USER && account != 0)
        allowed = account == e || account == a || holds_playrec(account, a);
    if (!allowed)
        return str();
    log_access(c, s, row);
    return paged_get(recs, row, recs_f.name);
}

// The file of a row that a domain's administrator may see.
str domain_row_file(const http_session& s, table& t, const table_column& domain, const table_column& file,
                    const str& id)
{
    int row = row_of(t, id);
    if (row == 0 || !(session_is_system_admin(s) || session_can_admin_domain(s, to_int(get(t, row, domain)))))
        return str();
    return get(t, row, file);
}

bool audio_page(connection& c, const http_session& s)
{
    str type = param(c, "type");
    str id = param(c, "id");
    int account = to_int(session_variable(s, S("id")));
    str file;
    if (equals_cstr(type, "voicemail")) {
        int m = row_of(messages, id);
        if (m == 0 || account == 0 || to_int(get(messages, m, messages_user)) != account || !is_extension(account))
            return false;
        file = get(messages, m, messages_filename);
        mark_heard_when_new(m);
    } else if (equals_cstr(type, "attendant")) {
        if (account == 0 || !is_attendant(account) || web_service_hooks.attendant_wave_path == nullptr)
            return false;
        int number = to_int(param(c, "number"));
        str column = S("wavfile");
        if (number >= 1) {
            column = S("wf");
            append(column, str_from_int(number));
        }
        file = web_service_hooks.attendant_wave_path(account, column);
    } else if (equals_cstr(type, "recording")) {
        file = recording_file(c, s, recording_row(id));
    } else if (equals_cstr(type, "moh")) {
        file = domain_row_file(s, mohs, mohs_domain, mohs_file, id);
        if (!string_is_empty(file) && !contains_char(file, '/')) {
            str in_folder = S("audio_moh/");
            append(in_folder, file);
            file = in_folder;
        }
    } else if (equals_cstr(type, "audio")) {
        file = domain_row_file(s, audiofiles, audiofiles_domain, audiofiles_name, id);
    } else if (equals_cstr(type, "name")) {
        file = domain_row_file(s, user_alias, user_alias_domain, user_alias_wav, id);
    }
    return send_audio_file(c, file);
}

bool message_page(connection& c, const http_session& s)
{
    int m = row_of(messages, param(c, "msg"));
    int account = to_int(session_variable(s, S("id")));
    if (m == 0 || account == 0 || to_int(get(messages, m, messages_user)) != account)
        return false;
    if (!answer_wav(c, get(messages, m, messages_filename)))
        return false;
    mark_heard_when_new(m);
    return true;
}

bool playrec_page(connection& c, const http_session& s)
{
    int account = to_int(session_variable(s, S("id")));
    if (account == 0 && !session_may_edit_accounts(c))
        return false;
    int row = recording_row(param(c, "file"));
    if (row == 0)
        return false;
    int e = to_int(paged_get(recs, row, recs_e.name));
    int r = to_int(paged_get(recs, row, recs_a.name));
    bool allowed = (account != 0 && (account == e || account == r)) || holds_playrec(account, r) ||
                   session_can_admin_domain(s, account_domain(e));
    if (!allowed)
        return false;
    log_access(c, s, row);
    str file = paged_get(recs, row, recs_f.name);
    if (web_log_wanted(LOG_WEBSERVER, 5, c.domain_id)) {
        str line;
        str_format1(line, "Play request received for %s", format_arg_string(file));
        web_log(LOG_WEBSERVER, 5, c.domain_id, line, empty_str);
    }
    return answer_wav(c, file);
}

bool certificate_page(connection& c, const http_session& s)
{
    int row = row_of(certificates, param(c, "id"));
    if (!session_is_system_admin(s) || row == 0)
        return false;
    str data = get(certificates, row, certificates_public);
    certificate record;
    str text;
    // Every certificate names its issuer: an empty one is DER that did not parse.
    if (read_pem_key_and_cert(record, S("default"), data, empty_str) && !record.chain.empty() &&
        !string_is_empty(record.issuer))
        text = data;
    send_ok_response(c, text, S("application/x-x509-ca-cert"), empty_str, true);
    bind_http_session(c, empty_str);
    return true;
}

bool backup_page(connection& c, const http_session& s)
{
    if (!session_is_system_admin(s) || web_service_hooks.tar_backup == nullptr)
        return false;
    c.page_output.clear();
    web_service_hooks.tar_backup(c.page_output);
    send_file_response(c, S("application/x-tar"), empty_str);
    bind_http_session(c, empty_str);
    return true;
}

bool domain_export_page(connection& c, const http_session& s)
{
    if (!session_is_system_admin(s))
        return false;
    str name = param(c, "domain");
    int domain = is_number(name) ? to_int(name) : find_domain(name);
    if (domain <= 0 || !row_exists(domains, domain))
        return false;
    str out;
    domain_export_xml(domain, out);
    c.page_output.clear();
    c.page_output.push_back(out);
    send_file_response(c, S("application/x-tar"), empty_str);
    bind_http_session(c, empty_str);
    return true;
}

// "audiofile_<n>": an "audiofiles" row of the session's domain; system
// administrators may play any.
str audiofile_of_session(const http_session& s, const str& file)
{
    static const char prefix[] = "audiofile_";
    const int n = static_cast<int>(sizeof prefix) - 1;
    if (string_length(file) <= n || !equals_cstr(str_left(file, n), prefix))
        return str();
    str id = substr_from(file, n);
    if (!is_number(id))
        return str();
    return domain_row_file(s, audiofiles, audiofiles_domain, audiofiles_name, id);
}

} // namespace

str playback_file(const http_session& s, int account, const str& file)
{
    const web_services& h = web_service_hooks;
    str type = account == 0 ? str() : get(users, account, users_type);
    if (account != 0 && is_extension(account))
        return recording_path_by_kind(account, file);
    if (equals_cstr(type, "attendants")) {
        bool greeting = string_length(file) > 2 && equals_cstr(str_left(file, 2), "wf") &&
                        is_number(substr_from(file, 2));
        if ((greeting || equals_cstr(file, "wavfile")) && h.attendant_wave_path != nullptr)
            return h.attendant_wave_path(account, file);
        return str();
    }
    if (equals_cstr(type, "ivrnodes"))
        return equals_cstr(file, "wavfile") && h.ivrnode_field_file != nullptr ? h.ivrnode_field_file(account, file)
                                                                               : str();
    if (equals_cstr(type, "acds")) {
        bool slot = string_length(file) > 7 && equals_cstr(str_left(file, 7), "wavfile") &&
                    is_number(substr_from(file, 7));
        return slot && h.acd_wave_slot_path != nullptr ? h.acd_wave_slot_path(account, file) : str();
    }
    if (equals_cstr(type, "hoots"))
        return equals_cstr(file, "wavfile") && h.paging_file_path != nullptr ? h.paging_file_path(account) : str();
    return audiofile_of_session(s, file);
}

bool media_page_request(connection& c, const str& page, const str&)
{
    http_session& s = find_http_session(c);
    if (equals_cstr(page, "audio.wav"))
        return audio_page(c, s);
    if (equals_cstr(page, "message.wav"))
        return message_page(c, s);
    if (equals_cstr(page, "playback.wav"))
        return answer_wav(c, playback_file(s, to_int(session_variable(s, S("id"))), param(c, "file")));
    if (equals_cstr(page, "playrec.wav"))
        return playrec_page(c, s);
    if (equals_cstr(page, "certificate.cert"))
        return certificate_page(c, s);
    if (equals_cstr(page, "pbx.tar"))
        return backup_page(c, s);
    if (equals_cstr(page, "domain.tar"))
        return domain_export_page(c, s);
    return false;
}
