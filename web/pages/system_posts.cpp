// The system administration verbs of the classic pages: configuration
// restore, provisioning parameters, certificates, file upload, page
// templates and translations, log clearing, the test mail, the daily run
// and the text-editing mode. The dispatcher's gate has admitted a system
// administrator for all but "templates" and "translation", which check
// inside.
#include "web/pages/form_posts.h"

#include "calls/web_services.h"
#include "config/settings.h"
#include "core/certificate.h"
#include "core/dates.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/cert_store.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/page_answers.h"
#include "web/rest/description_files.h"
#include "web/server/http_sessions.h"
#include "web/server/translation_editor.h"

namespace {

str field_of(const connection& c, const char* name)
{
    auto it = c.variables.find(S(name));
    return it == c.variables.end() ? str() : it->second;
}

bool is_system_level(const http_session& s) { return s.level == SESSION_ADMINISTRATOR || s.level == SESSION_ADMIN; }

void restore_config(connection& c)
{
    str archive = field_of(c, "tar");
    if (string_is_empty(archive))
        return;
    // The session id would let a reader of the system log act as this
    // administrator: only its mask goes there.
    if (web_service_hooks.syslog_message != nullptr) {
        str line;
        str_format2(line, "Restore config (%d bytes, session=%s)", format_arg_int(string_length(archive)),
                    format_arg_cstr("**********"));
        web_service_hooks.syslog_message(line);
    }
    if (web_service_hooks.restore_configuration != nullptr) {
        web_service_hooks.restore_configuration(archive);
    } else if (log_enabled(LOG_GENERAL, 0)) {
        log_add_message_global(LOG_GENERAL, 0, 0,
                               S("Configuration: Restore is not available, the configuration is left as it was"),
                               empty_str);
    }
}

// Parameters the provisioning templates read; only rows already known are
// changed. The system's own row of a name is the one this page shows.
void save_pnp_parameters(connection& c)
{
    for (const auto& [name, value] : c.variables) {
        int row = find_row3(pnp_parms, pnp_parms_name.name, name, pnp_parms_domain.name, empty_str,
                            pnp_parms_user.name, empty_str);
        if (row == 0)
            row = find_row(pnp_parms, pnp_parms_name.name, name);
        if (row != 0)
            set(pnp_parms, row, pnp_parms_value, value, true, true);
    }
}

void import_certificate(connection& c)
{
    str key = field_of(c, "private");
    str chain = field_of(c, "public");
    str type = field_of(c, "type");
    certificate record;
    if (!read_pem_key_and_cert(record, S("default"), chain, key) || record.chain.empty())
        return;
    str subject = x509_name_text(record.subject);
    if (string_is_empty(subject) || string_is_empty(x509_common_name(record.subject)))
        return;
    int row = find_row2(certificates, certificates_subject.name, subject, certificates_type.name, type);
    if (row == 0) {
        row = create_row(certificates, false);
        if (row == 0)
            return;
        set(certificates, row, certificates_subject, subject, false, false);
    }
    set(certificates, row, certificates_private, key, false, false);
    set(certificates, row, certificates_public, chain, false, false);
    set(certificates, row, certificates_type, type, true, true);
    add_certificate(type, subject, chain, key);
}

void delete_certificate_row(connection& c)
{
    int row = to_int(field_of(c, "deletecert"));
    if (row <= 0 || !row_exists(certificates, row))
        return;
    str subject = get(certificates, row, certificates_subject);
    if (string_is_empty(subject))
        return;
    delete_certificate(get(certificates, row, certificates_type), subject);
    delete_row(certificates, row);
}

// The name is relative to the working directory; one that could leave it
// (absolute, "..", a hidden component) writes nothing.
void upload_file(connection& c)
{
    static const str blanks = S(" \t\r\n");
    str content = field_of(c, "file");
    str path = trim(field_of(c, "name"), blanks);
    if (string_is_empty(content) || !is_safe_file_name(path))
        return;
    write_file(content, path);
    if (log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format2(line, "Uploaded file %s (%d bytes)", format_arg_string(path),
                    format_arg_int(string_length(content)));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
}

void save_template(connection& c)
{
    if (!http_session_exists(c))
        return;
    http_session& s = find_http_session(c);
    str page = field_of(c, "page");
    if (string_is_empty(page) || s.level > SESSION_DOMAIN || !is_safe_file_name(page))
        return;
    str domain = c.domain_id != 0 ? str_from_int(c.domain_id) : str();
    str user = c.account_id != 0 ? str_from_int(c.account_id) : str();
    str stamp = format_http_date_numeric(static_cast<int64_t>(time_now() / 1000));
    str content = field_of(c, "content");
    int row = find_row3(webpages, webpages_name.name, page, webpages_domain.name, domain, webpages_user.name, user);
    if (row != 0) {
        set(webpages, row, webpages_timestamp, stamp, false, false);
        set(webpages, row, webpages_content, content, true, true);
    } else {
        // Read before the new row exists, which would otherwise be the
        // domain's own copy.
        str original = load_default_web_file(page, c.domain_id);
        row = create_row(webpages, false);
        if (row == 0)
            return;
        set(webpages, row, webpages_name, page, false, false);
        set(webpages, row, webpages_domain, domain, false, false);
        set(webpages, row, webpages_user, user, false, false);
        set(webpages, row, webpages_timestamp, stamp, false, false);
        set(webpages, row, webpages_original, original, false, false);
        set(webpages, row, webpages_content, content, true, true);
    }
    if (c.domain_id != 0)
        reload_description_files(c.domain_id, page);
    else
        reload_all_description_files(page);
}

void clear_logs(connection& c)
{
    http_session& s = find_http_session(c);
    str value = field_of(c, "clearlog");
    int domain = to_int(value);
    if (is_number(value) && domain > 0 && row_exists(domains, domain) && session_can_admin_domain(s, domain))
        clear_log_domain(domain);
    else if (is_system_level(s))
        clear_log();
}

void send_test_email()
{
    if (web_service_hooks.send_plain_email != nullptr)
        web_service_hooks.send_plain_email(ctrl_read_registry(SETTING_EMAIL_LIST_PERFORMANCE), S("Test"),
                                           S("This is a test email."), empty_str);
}

void run_daily_jobs()
{
    if (web_service_hooks.daily_run != nullptr)
        web_service_hooks.daily_run();
}

void edit_texts(connection& c)
{
    if (!http_session_exists(c))
        return;
    find_http_session(c).variables[S("editmode")] = field_of(c, "editmode");
    fetch_translations();
}

struct system_verb {
    const char* verb;
    void (*run)(connection& c);
};
const system_verb system_verbs[] = {
    { "savetar", restore_config },
    { "savepnp", save_pnp_parameters },
    { "importcert", import_certificate },
    { "deletecert", delete_certificate_row },
    { "upload", upload_file },
    { "templates", save_template },
    { "clearlog", clear_logs },
    { "testemail", [](connection&) { send_test_email(); } },
    { "midnight_event", [](connection&) { run_daily_jobs(); } },
    { "edit_texts", edit_texts },
};

} // namespace

void system_admin_post(connection& c, const str& verb)
{
    for (const system_verb& v : system_verbs) {
        if (equals_cstr(verb, v.verb)) {
            v.run(c);
            return;
        }
    }
}

void save_page_translations(connection& c)
{
    if (!http_session_exists(c) || !is_system_level(find_http_session(c)))
        return;
    save_page_translations(field_of(c, "content"), field_of(c, "page"), field_of(c, "lang"));
}
