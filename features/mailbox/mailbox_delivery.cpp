// Voicemail, call-recording and fax mails, the transcoding request, the
// web hooks, the signed audio link and mailbox copies.
#include "features/mailbox/mailbox_delivery.h"

#include <map>
#include <set>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_phases.h"
#include "calls/feature_services.h"
#include "calls/party_text.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/dates.h"
#include "core/timezone.h"
#include "crypto/hash.h"
#include "features/email/compose_email.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "features/email/text_variables.h"
#include "features/mailbox/chat_messages.h"
#include "features/mailbox/message_store.h"
#include "features/mailbox/message_waiting.h"
#include "formats/mime.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Transcoding: 15 s to connect and to answer, three tries.
constexpr int TRANSCODE_TIMEOUT_MS = 15000;
constexpr int TRANSCODE_ATTEMPTS = 3;
// A reply far larger than the WAV is no MP3 of it.
constexpr int TRANSCODE_REPLY_FACTOR = 10;
// 60 s of 16-bit audio at 8000 samples per second.
constexpr int TRANSCRIBE_PCM_LIMIT = 960000;
constexpr uint64_t AUDIO_LINK_LIFETIME_MS = 1800 * 1000;
// A script that never answers must not hold the mail back for good.
constexpr int64_t TRANSCRIBE_WAIT_NS = 120LL * 1000000000;

// Messages waiting for their transcription, and those given up on (a late
// answer for one of them is dropped).
std::map<int, timeout> transcribing;
std::set<int> transcription_given_up;

void transcription_timed_out(int message)
{
    transcribing.erase(message);
    if (row_exists(messages, message) && log_enabled(LOG_EMAIL, 5))
        log_add_message_global(LOG_EMAIL, 5, 0, S("No transcription after 120 seconds, sending voicemail without text"),
                               empty_str);
    finish_voicemail_delivery(message, str());
    transcription_given_up.insert(message);
}

str column(int message, const table_column& c) { return get(messages, message, c); }

int owner_of(int message) { return to_int(column(message, messages_user)); }

str owner_setting(int owner, const char* name) { return get_account_setting(owner, str_from_cstr(name)); }

void log_both(int category, int level, int domain, const str& line)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, line, empty_str);
    if (domain != 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, empty_str);
}

void log_line(int category, int level, int domain, const char* text)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, str_from_cstr(text), empty_str);
}

// The cell numbers that take calls (`out` not "false"), as stored or in
// the domain's national form.
str cell_numbers(int owner, int domain, bool national)
{
    str out;
    for (int row : find_rows(cells, cells_user.name, str_from_int(owner))) {
        if (equals_cstr(get(cells, row, cells_out), "false"))
            continue;
        str number = get(cells, row, cells_number);
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, national ? national_number_display(domain, number) : number);
    }
    return out;
}

// The file name after the directory: the second '/'-field, else the path.
str attachment_name(const str& path)
{
    std::vector<str> fields = split(path, '/');
    return fields.size() >= 2 ? fields[1] : path;
}

void common_variables(int message, int owner, int domain, template_vars& v)
{
    v[S("dest")] = name_addr_user_part(column(message, messages_from));
    v[S("did")] = name_addr_user_part(column(message, messages_to));
    v[S("cid")] = column(message, messages_callid);
    v[S("code_return")] = get(domains, domain, domains_code_return);
    v[S("code_dndd")] = get(domains, domain, domains_code_dndd);
    v[S("code_dnde")] = get(domains, domain, domains_code_dnde);
    v[S("code_vmd")] = get(domains, domain, domains_code_vmd);
    v[S("code_vme")] = get(domains, domain, domains_code_vme);
    v[S("code_clrvm")] = get(domains, domain, domains_code_clrvm);
    v[S("user")] = str_from_int(owner);
    // When the message came, in the owner's zone ("2021 01 28 14:45:07";
    // the format's last character, the weekday digit, is dropped).
    str started = column(message, messages_start);
    if (!string_is_empty(started)) {
        str when = format_local_time(static_cast<int64_t>(parse_sec_ms(started) / 1000),
                                     get_user_timezone(owner));
        if (string_length(when) > 0)
            when = substr(when, 0, string_length(when) - 1);
        v[S("start")] = trim(when, S(" \t\r\n"));
    }
    v[S("lang")] = account_web_language(owner);
    email_source(domain, v);
    v[S("narrow")] = S("true");
}

// One multipart/mixed mail per recipient, each with its own boundary; the
// attachment is encoded once by the caller.
void send_with_attachment(int domain, const std::vector<str>& recipients, const str& html,
                          const str& name, const str& content_type, const str& file64,
                          mail_header_list& headers)
{
    str disposition;
    str_format1(disposition, "attachment;filename=\"%s\"", format_arg_string(name));
    for (const str& recipient : recipients) {
        if (string_is_empty(recipient))
            continue;
        str boundary = make_mime_boundary();
        str body = S("This is a multi-part message in MIME format.\r\n\r\n");
        mime_alternative_part(body, boundary, html);
        mime_boundary_line(body, boundary);
        mime_header_line(body, S("Content-Transfer-Encoding"), S("base64"));
        mime_header_line(body, S("Content-Disposition"), disposition);
        mime_part_header(body, content_type, file64, 0);
        mime_final_boundary(body, boundary);
        str type;
        str_format1(type, "multipart/mixed;boundary=\"%s\"", format_arg_string(boundary));
        set_mail_header(S("Content-Type"), type, headers, 1);
        send_email_to_address(domain, recipient, body, headers);
    }
}

str header_value(const mail_header_list& headers, const char* name)
{
    for (const str_pair& h : headers)
        if (equals_nocase_cstr(h.first, name))
            return h.second;
    return str();
}

void post_delivery(int message, int owner, const str& option)
{
    if (equals_cstr(option, "delete")) {
        add_message_flag(message, S("deleted"));
        update_mwi_state(owner);
    } else if (equals_cstr(option, "read")) {
        set(messages, message, messages_new, S("false"), true, false);
        update_mwi_state(owner);
    }
}

} // namespace

void on_transcode_reply(const str& tag, const str&, const str&, int code, const str& body,
                        const header_list&)
{
    int message = to_int(tag);
    if (!row_exists(messages, message))
        return;
    str wav = column(message, messages_filename);
    int64_t limit = static_cast<int64_t>(file_size(wav)) * TRANSCODE_REPLY_FACTOR;
    if (code >= 200 && code <= 299 && !string_is_empty(body) && string_length(body) <= limit) {
        std::vector<str> parts = split(wav, '.');
        str mp3;
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            if (i > 0)
                append_char(mp3, '.');
            append(mp3, parts[i]);
        }
        append_cstr(mp3, parts.size() > 1 ? ".mp3" : "mp3");
        if (write_file(body, mp3)) {
            set(messages, message, messages_mp3, mp3, true, false);
            if (log_enabled(LOG_APP, 6)) {
                str line;
                str_format2(line, "Wrote %d bytes for to %s", format_arg_int(string_length(body)),
                            format_arg_string(mp3));
                log_add_message_global(LOG_APP, 6, account_domain(owner_of(message)), line, empty_str);
            }
        }
    }
    send_voicemail_email(message);
}

void check_voicemail_delivery(int message)
{
    if (!row_exists(messages, message))
        return;
    int owner = owner_of(message);
    int domain = account_domain(owner);
    log_both(LOG_APP, 8, domain, S("Check for sending voicemail message"));
    str domain_choice = get(domains, domain, domains_voice2text);
    bool wanted = !string_is_empty(ctrl_read_registry(SETTING_GOOGLE_VOICE2TEXT_KEY)) &&
                  (equals_cstr(domain_choice, "true") ||
                   (!equals_cstr(domain_choice, "false") &&
                    !equals_cstr(ctrl_read_registry(SETTING_GOOGLE_VOICE2TEXT_DEFAULT), "false"))) &&
                  !equals_cstr(owner_setting(owner, "voice2text"), "false") &&
                  !equals_cstr(column(message, messages_type), "rec");
    // No script host to transcribe with: delivered without a text.
    if (!wanted || feature_hooks.js_transcribe == nullptr || feature_hooks.wav_to_pcm == nullptr) {
        log_line(LOG_EMAIL, 8, domain, "Sending voicemail message");
        finish_voicemail_delivery(message, str());
        return;
    }
    int duration = to_int(column(message, messages_duration));
    int limit = to_int(ctrl_read_registry(SETTING_GOOGLE_VOICE2TEXT_MAX));
    if (duration > limit) {
        if (log_enabled(LOG_EMAIL, 8)) {
            str line;
            str_format2(line, "Voicemail message is too long for transcription: %ds (limit is %ds)",
                        format_arg_int(duration), format_arg_int(limit));
            log_add_message_global(LOG_EMAIL, 8, domain, line, empty_str);
        }
        finish_voicemail_delivery(message, str());
        return;
    }
    bool cut = false;
    str pcm = feature_hooks.wav_to_pcm(read_file(column(message, messages_filename), true), TRANSCRIBE_PCM_LIMIT, cut);
    transcription_given_up.erase(message);
    callback(transcribing[message], ctrl_timer_queue, TRANSCRIBE_WAIT_NS,
             callback_argument_int(transcription_timed_out, message));
    feature_hooks.js_transcribe(message, pcm, cut, account_web_language(owner),
                                get(domains, domain, domains_country_code));
}

void finish_voicemail_delivery(int message, const str& text)
{
    transcribing.erase(message);
    if (transcription_given_up.erase(message) != 0)
        return; // sent without the text already
    if (!row_exists(messages, message))
        return;
    if (!string_is_empty(text))
        set(messages, message, messages_text, text, true, false);
    str url_template = ctrl_read_registry(SETTING_TRANSCODE_URL);
    if (string_is_empty(url_template)) {
        send_voicemail_email(message);
        return;
    }
    int domain = account_domain(owner_of(message));
    std::map<str, str> vars;
    vars[S("domain")] = domain_name(domain);
    str scheme, host, path;
    parse_url(substitute_variables(url_template, vars), scheme, host, path);
    header_list headers;
    header_list_init_one(headers, S("Content-Type"), S("audio/wav"));
    http_client_request_ex(domain, str_from_int(message), scheme, host, path, S("POST"),
                           read_file(column(message, messages_filename), true), headers,
                           on_transcode_reply, TRANSCODE_TIMEOUT_MS, TRANSCODE_TIMEOUT_MS,
                           TRANSCODE_ATTEMPTS, true, false, path);
    destroy_header_list(headers);
}

void send_voicemail_email(int message)
{
    if (!row_exists(messages, message))
        return;
    int owner = owner_of(message);
    int domain = account_domain(owner);
    str style = owner_setting(owner, "email_vmail");
    str option = owner_setting(owner, "vmail_option");
    str type = column(message, messages_type);
    bool recording = equals_cstr(type, "rec");
    log_line(LOG_EMAIL, 8, domain, "Preparing to send voicemail message");
    str text = column(message, messages_text);

    template_vars v;
    common_variables(message, owner, domain, v);
    v[S("from")] = format_call_party(column(message, messages_from), domain, str());
    v[S("ext")] = account_name(owner);
    v[S("cell")] = cell_numbers(owner, domain, true);
    v[S("to")] = account_display_name(owner);
    v[S("duration")] = column(message, messages_duration);
    v[S("vmail_style")] = style;
    v[S("vmail_option")] = option;
    v[S("dom-adr")] = get(domains, domain, domains_name);
    v[S("dom-name")] = get(domains, domain, domains_display);
    v[S("transscript")] = S(string_is_empty(text) ? "false" : "true");
    v[S("text")] = text;

    str name = S("email_voicemail.htm");
    mail_header_list headers;
    str html = render_mail_template(find_file_plain(name, domain), domain, v, name, headers);
    str subject = header_value(headers, recording ? "Recording" : "Subject");
    remove_mail_header(headers, S("Recording"));
    remove_mail_header(headers, S("Subject"));
    if (string_is_empty(subject))
        subject = html_title(html);

    send_mail_sms_header(owner, headers, message_audio_link(domain, owner, message));
    send_mailbox_action_url(domain, message, text, get(users, owner, users_acturl_mailbox));
    send_mailbox_action_url(domain, message, text, get(domains, domain, domains_acturl_mailbox));

    if (equals_cstr(style, "attach") || recording) {
        set_mail_header(S("Subject"), subject, headers, 0);
        str list = recording ? owner_setting(owner, "email_recadr") : str();
        if (string_is_empty(list))
            list = owner_setting(owner, "email_address");
        str mp3 = column(message, messages_mp3);
        str file = string_is_empty(mp3) ? column(message, messages_filename) : mp3;
        str file_name = attachment_name(file);
        str content_type;
        str_format1(content_type, string_is_empty(mp3) ? "audio/wav;name=\"%s\"" : "audio/mp3;name=\"%s\"",
                    format_arg_string(file_name));
        std::vector<str> recipients = split(list, ';');
        if (!recipients.empty())
            send_with_attachment(domain, recipients, html, file_name, content_type,
                                 base64_encode(read_file(file, true), 18), headers);
    } else if (!equals_cstr(style, "none")) {
        send_email_to_user(owner, html_mail(html, headers, subject, false), headers);
    }
    if (!equals_cstr(style, "none"))
        post_delivery(message, owner, option);
}

void send_fax_email(int pages, int message)
{
    if (!row_exists(messages, message))
        return;
    int owner = owner_of(message);
    int domain = account_domain(owner);
    template_vars v;
    common_variables(message, owner, domain, v);
    v[S("from")] = format_call_party(column(message, messages_from), domain, str());
    v[S("to")] = format_call_party(column(message, messages_to), domain, str());
    v[S("pages")] = str_from_int(pages);
    str name = S("email_fax.htm");
    mail_header_list headers;
    str html = render_mail_template(find_file_plain(name, domain), domain, v, name, headers);
    str subject = html_title(html);
    send_mail_sms_header(owner, headers, str());
    set_mail_header(S("Subject"), subject, headers, 0);
    str file = column(message, messages_filename);
    str file_name = attachment_name(file);
    str content_type;
    str_format1(content_type, "application/pdf;name=\"%s\"", format_arg_string(file_name));
    std::vector<str> recipients = split(owner_setting(owner, "email_address"), ';');
    if (!recipients.empty())
        send_with_attachment(domain, recipients, html, file_name, content_type,
                             base64_encode(read_file(file, true), 18), headers);
    if (equals_cstr(owner_setting(owner, "vmail_option"), "delete")) {
        str mp3 = column(message, messages_mp3);
        delete_row(messages, message);
        check_references(file, mp3);
    } else {
        set(messages, message, messages_new, S("false"), true, false);
    }
}

void send_mailbox_action_url(int domain, int message, const str& text, const str& url)
{
    if (string_is_empty(url) || call_hooks.send_action_url == nullptr || !row_exists(messages, message))
        return;
    int owner = owner_of(message);
    std::vector<str_pair> v;
    auto put = [&v](const char* name, const str& value) { v.push_back(str_pair{ str_from_cstr(name), value }); };
    put("domain", domain_name(domain));
    put("extension", account_name(owner));
    put("display", account_display_name(owner));
    put("title", owner_setting(owner, "position"));
    put("department", get(users, owner, users_department));
    put("building", get(users, owner, users_building));
    const std::pair<const char*, const table_column*> columns[] = {
        { "from", &messages_from }, { "to", &messages_to },         { "start", &messages_start },
        { "duration", &messages_duration }, { "filename", &messages_filename },
        { "mp3", &messages_mp3 },   { "new", &messages_new },       { "type", &messages_type },
        { "comment", &messages_comment }, { "callid", &messages_callid },
    };
    for (const auto& c : columns)
        put(c.first, column(message, *c.second));
    put("attribute", column(message, messages_urgent));
    put("cell", cell_numbers(owner, domain, false));
    put("email_vmail", owner_setting(owner, "email_vmail"));
    put("email_address", owner_setting(owner, "email_address"));
    put("parm1", get(users, owner, users_param1));
    put("parm2", get(users, owner, users_param2));
    put("parm3", get(users, owner, users_param3));
    put("text", text);
    call_hooks.send_action_url(domain, url, v);
}

str message_audio_hash(const str& address, const str& pass, int message, const str& expiry)
{
    str input;
    str_format4(input, "%s:%s:%d:%s", format_arg_string(address), format_arg_string(pass),
                format_arg_int(message), format_arg_string(expiry));
    return hex_encode(sha256(input), false);
}

str message_audio_link(int domain, int owner, int message)
{
    str pass = owner_setting(owner, "web_pass");
    if (string_is_empty(pass))
        return str();
    str expiry = format_sec_ms(call_time_now() + AUDIO_LINK_LIFETIME_MS);
    str address = account_address(owner);
    str base = feature_hooks.web_base_url != nullptr ? feature_hooks.web_base_url(domain) : str();
    str link;
    str_format5(link, "%s/rest/user/%s/message/%d/%s/%s.wav", format_arg_string(base),
                format_arg_string(url_encode(address)), format_arg_int(message), format_arg_string(expiry),
                format_arg_string(message_audio_hash(address, pass, message, expiry)));
    return link;
}

int copy_message_to_mailbox(int target, int source, bool keep_callid, const str& delcopy)
{
    int row = create_row(messages, false);
    set(messages, row, messages_user, str_from_int(target), false, false);
    const table_column* copied[] = { &messages_dest,     &messages_from, &messages_start,
                                     &messages_duration, &messages_filename, &messages_mp3,
                                     &messages_urgent,   &messages_type, &messages_comment,
                                     &messages_avail };
    for (const table_column* c : copied)
        set(messages, row, *c, get(messages, source, *c), false, false);
    // The copy is news to its mailbox, whatever the owner did with theirs.
    set(messages, row, messages_new, S("true"), false, false);
    str flags;
    for (const str& word : split(get(messages, source, messages_urgent), ' ')) {
        if (string_is_empty(word) || equals_cstr(word, "deleted"))
            continue;
        if (!string_is_empty(flags))
            append_char(flags, ' ');
        append(flags, word);
    }
    set(messages, row, messages_urgent, flags, false, false);
    set(messages, row, messages_delcopy, delcopy, false, false);
    str callid = get(messages, source, messages_callid);
    if (!keep_callid) {
        str own;
        str_format2(own, "%s#%d", format_arg_string(callid), format_arg_int(target));
        callid = own;
    }
    set(messages, row, messages_callid, callid, false, false);
    write_row(messages, row, false);
    return row;
}
