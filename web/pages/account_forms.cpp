// Account parameter changes and registrations added on the web pages.
#include "web/pages/account_forms.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/web_forms.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/server/web_log.h"

namespace {

// The value is masked before the text is formatted, so an encrypted column's secret never reaches
// the change log. The column is looked up in "extensions", so this serves columns of that table
// only.
void log_parameter_change(http_session& session, int account, const str& column, const str& value)
{
    str shown = is_encrypted(extensions, column) ? str_from_cstr("**********") : value;
    str text;
    str_format2(text, "Change parameter %s to \"%s\"", format_arg_string(column), format_arg_string(shown));
    log_account_change(account, session, text);
}

// Compares the wanted number with a limit chosen by level. With the setting at 5 and the domain's
// own value at 10, a domain administrator may set up to 5 and a user up to 10; if the domain's
// value is no number, the user's limit is 5 as well. A level not listed is refused.
bool max_regs_allowed(const http_session& session, int account, const str& value)
{
    int wanted = to_int(value);
    str system = ctrl_read_registry(SETTING_MAX_REGS);
    switch (session.level) {
    case SESSION_ADMINISTRATOR:
    case SESSION_ADMIN:
        return true;
    case SESSION_DOMAIN:
        return wanted <= to_int(system);
    case SESSION_USER: {
        // The limit comes from the domain the account belongs to, not from the session's "domain"
        // attribute.
        str own = get(domains, account_domain(account), domains_max_regs);
        return wanted <= to_int(is_number(own) ? own : system);
    }
    default:
        return false;
    }
}

// Returns true on every path, since false would make the caller write the value itself and so
// bypass the limit on "max_regs".
bool change_extension(http_session& session, int account, int row, const str& column, const str& value)
{
    if (equals_cstr(column, "max_regs")) {
        if (max_regs_allowed(session, account, value)) {
            // The comparison has to precede the write; afterwards old and new would be equal and
            // no change would ever be logged. An unchanged value is still written, just not
            // logged.
            if (!equals(get(extensions, row, column), value))
                log_parameter_change(session, account, column, value);
            set_account_setting(account, column, value);
        }
        return true;
    }
    // The type row is looked up from the account, because the old value is read from "extensions"
    // directly while the write below goes by account number.
    int own = to_int(get(users, account, users_id));
    if (!equals(get(extensions, own, column), value))
        log_parameter_change(session, account, column, value);
    set_account_setting(account, column, value);
    return true;
}

// True means the column is settled here, written or refused; false leaves the write to the caller,
// which is the case for every column but "epid" and, by level, "ani".
bool change_user(http_session& session, int account, const str& column, const str& value)
{
    if (equals_cstr(column, "epid")) {
        str epid = equals_cstr(value, "*") ? make_unique_epid() : value;
        // An empty epid is not searched for, so any number of accounts may have none. Otherwise
        // the holder decides: if account 7 posts a value that account 9 has, holder is 9 and
        // nothing is written, while account 7 may post its own value again.
        int holder = string_is_empty(epid) ? 0 : find_row(users, users_epid.name, epid);
        if (holder == 0 || holder == account)
            set(users, account, users_epid, epid, true, true);
        return true;
    }
    if (equals_cstr(column, "ani")) {
        if (session.level == SESSION_ADMINISTRATOR || session.level == SESSION_ADMIN)
            return false;
        if (session.level == SESSION_DOMAIN) {
            // The index is checked against SETTING_COUNT before the read, so an unknown name is
            // not used as an index. Only the text "false" refuses the change; an unknown setting
            // or another value leaves it to the caller.
            int setting = setting_index_by_name(str_from_cstr("ani_dom_admin"));
            bool kept = setting < SETTING_COUNT && equals_cstr(ctrl_read_registry(setting), "false");
            return kept;
        }
        // Users, and any level not named above, are refused.
        return true;
    }
    return false;
}

void log_registration_refused(int domain, const str& line)
{
    if (web_log_wanted(LOG_WEBSERVER, 1, domain))
        web_log(LOG_WEBSERVER, 1, domain, line, empty_str);
}

} // namespace

// For "extensions" and "users" a missing account counts as handled, so the caller does not write
// the value either. For another table, say "hunts", the answer is false with or without an
// account.
bool change_parameter_form(http_session& session, const str& table, int account, int row, const str& column,
                           const str& value)
{
    // set() would create a row for an account that does not exist.
    if (account <= 0 || !row_exists(users, account))
        return equals_cstr(table, "extensions") || equals_cstr(table, "users");
    if (equals_cstr(table, "extensions"))
        return change_extension(session, account, row, column, value);
    if (equals_cstr(table, "users"))
        return change_user(session, account, column, value);
    return false;
}

str registration_event_of(const str& contact)
{
    int colon = find_char(contact, ':');
    str scheme = colon < 0 ? contact : str_left(contact, colon);
    return str_from_cstr(equals_cstr(scheme, "http") || equals_cstr(scheme, "https") ? "dialog" : "");
}

// Every check on the domain, the account and its use comes before the row is created, so a refusal
// leaves no partly filled registration behind.
void add_registration_form(http_session& session, const str& contact, const str& event)
{
    int domain = to_int(session_variable(session, str_from_cstr("domain")));
    if (domain <= 0 || !row_exists(domains, domain)) {
        str line;
        str_format1(line, "Add Registration: Domain %d does not exist", format_arg_int(domain));
        // A missing or negative number is logged under domain 0; a positive one that has no row
        // keeps its own number.
        log_registration_refused(domain > 0 ? domain : 0, line);
        return;
    }
    int account = to_int(session_variable(session, str_from_cstr("id")));
    if (account <= 0 || !row_exists(users, account) || to_int(get(users, account, users_domain)) != domain) {
        str line;
        str_format2(line, "Add Registration: User %d is not in domain %d", format_arg_int(account),
                    format_arg_int(domain));
        log_registration_refused(domain, line);
        return;
    }
    // These uses end without a log line, unlike the two refusals above.
    str use = get_account_setting(account, str_from_cstr("euse"));
    if (equals_cstr(use, "noreg") || equals_cstr(use, "mailbox") || equals_cstr(use, "app"))
        return;
    int row = create_row(registrations, false);
    if (row == 0)
        return;
    str domain_text = str_from_int(domain);
    str account_text = str_from_int(account);
    str name = account_name(account);
    set(registrations, row, registrations_domain, domain_text, false, false);
    set(registrations, row, registrations_from, name, false, false);
    set(registrations, row, registrations_to, name, false, false);
    set(registrations, row, registrations_fuser, account_text, false, false);
    set(registrations, row, registrations_tuser, account_text, false, false);
    set(registrations, row, registrations_contact, contact, false, false);
    // Event names are tokens: only A-Z is folded (RFC 6665 8.2.1 compares
    // them case-sensitively, so nothing else may change).
    str lower;
    for (int i = 0; i < string_length(event); i++) {
        int ch = string_char_at(event, i);
        // Adding 32 turns an ASCII capital into its small letter, 'D' (68) into 'd' (100), so
        // "Dialog" is stored as "dialog"; other characters are appended as they are.
        append_char(lower, static_cast<uint8_t>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
    }
    set(registrations, row, registrations_event, lower, false, false);
    // Comes after the last field is set, so the row is written complete, and before the counts
    // below, which are to include it.
    write_row(registrations, row, true);

    // One time stamp serves all three records, so the global, domain and account figures of this
    // registration line up.
    int64_t now = clock_now_ns();
    // Each hook may be unset and is tested on its own. The two figures are all registrations and
    // those with an empty event: with three rows, one of them "dialog", the hook gets 3 and 2. The
    // domain and account records below count the same way within their own rows.
    if (web_service_hooks.stats_record_global_registrations != nullptr)
        web_service_hooks.stats_record_global_registrations(now, row_count(registrations),
                                                            count(registrations, registrations_event.name, str()));
    if (web_service_hooks.stats_record_domain_registrations != nullptr)
        web_service_hooks.stats_record_domain_registrations(
            domain, now, count(registrations, registrations_domain.name, domain_text),
            count_matching2(registrations, registrations_domain.name, domain_text, registrations_event.name, str()));
    if (web_service_hooks.stats_record_extension_registrations != nullptr)
        web_service_hooks.stats_record_extension_registrations(
            account, now, count(registrations, registrations_fuser.name, account_text),
            count_matching2(registrations, registrations_fuser.name, account_text, registrations_event.name, str()));
}
