// The user and domain verbs of the classic pages, one function each, found
// by the verb's field name. The account is the session's "id"; the domain
// is the request's. Objects are compared with them before anything
// changes: trunks, dial plans, entries, calls, locations and outbound
// owners with the domain, messages and schedules with the account.
#include "web/pages/user_posts.h"

#include "calls/messaging/trunk_commands.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/number_forms.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/web_forms.h"
#include "core/dial_pattern.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/form_helpers.h"
#include "web/pages/instant_messages.h"
#include "web/pages/maintenance.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"

namespace {

struct user_post {
    connection& c;
    http_session& session;
    int domain;   // the request's
    int account;  // the session's "id"
    bool answered = false;
};

str text_of(const std::map<str, str>& form, const char* name)
{
    auto it = form.find(str_from_cstr(name));
    return it == form.end() ? str() : it->second;
}
str field_of(const user_post& p, const char* name) { return text_of(p.c.variables, name); }
int int_field(const user_post& p, const char* name) { return to_int(field_of(p, name)); }
// The blank-separated parts, empty ones skipped.
std::vector<str> split_words(const str& text)
{
    std::vector<str> out;
    for (const str& part : split(text, ' '))
        if (!string_is_empty(part))
            out.push_back(part);
    return out;
}
void set_attribute(http_session& s, const char* name, const str& value) { s.variables[str_from_cstr(name)] = value; }

void log_both(int category, int level, int domain, const str& line)
{
    if (log_wanted(category, level, domain))
        log_add_message_both(category, level, domain, line);
}
void service_missing(const char* name, int domain)
{
    if (!log_wanted(LOG_WEBSERVER, 5, domain))
        return;
    str line;
    str_format1(line, "Web pages: %s not available, nothing done", format_arg_cstr(name));
    log_add_message_both(LOG_WEBSERVER, 5, domain, line);
}
// The session's account, when it is one of the request domain.
bool own_account_here(const user_post& p) { return p.account > 0 && account_domain(p.account) == p.domain; }
bool may_admin_here(const user_post& p) { return session_can_admin_domain(p.session, p.domain); }
int column_int(const table& t, int row, const table_column& column) { return to_int(get(t, row, column)); }

void log_not_moderator(int account)
{
    log_both(LOG_APP, 2, account_domain(account), S("Cannot delete conference because ID does not match moderator ID"));
}
// The schedule the field names when the account moderates it, else 0
// (logged when the schedule is another moderator's).
int moderated_schedule(const user_post& p, const char* verb)
{
    if (p.account <= 0)
        return 0;
    int row = int_field(p, verb);
    if (row > 0 && row_exists(schedules, row) && column_int(schedules, row, schedules_moderator) == p.account)
        return row;
    log_not_moderator(p.account);
    return 0;
}

void do_addconf(user_post& p) { schedule_conference_form(session_variable(p.session, S("id")), p.c.variables); }

void do_searchadrbook(user_post& p)
{
    set_attribute(p.session, "search", field_of(p, "search"));
    set_attribute(p.session, "maxlen", field_of(p, "maxlen"));
}

void do_activesync(user_post& p)
{
    if (string_is_empty(session_variable(p.session, S("id"))))
        return;
    start_activesync_form(str_from_int(p.domain), str_from_int(p.c.account_id), "post_file");
}

void do_sendim(user_post& p)
{
    int count = send_im_to_matching(p.domain, p.c.account_id, field_of(p, "im_dest"), field_of(p, "im_msg"));
    set_attribute(p.session, "im_delivered", str_from_int(count));
}

void do_clearreg(user_post& p)
{
    if (!own_account_here(p))
        return;
    clear_account_registrations(p.account);
    form_handler_stub();
}

void do_welcome(user_post& p)
{
    if (!own_account_here(p))
        return;
    if (web_service_hooks.email_welcome == nullptr) {
        service_missing("email_welcome", p.domain);
        return;
    }
    str link;
    str_format2(link, "%s://%s", format_arg_cstr(p.c.tls ? "https" : "http"), format_arg_string(p.c.request_host));
    web_service_hooks.email_welcome(p.account, link);
}

void do_checksync(user_post& p)
{
    int row = int_field(p, "checksync");
    if (!own_account_here(p) || row <= 0 || !row_exists(registrations, row))
        return;
    int owner = column_int(registrations, row, registrations_tuser);
    if (owner <= 0 || account_domain(owner) != p.domain)
        return;
    // A user may resync only its own phones.
    if (!may_admin_here(p) && owner != p.account)
        return;
    str event;
    if (web_service_hooks.js_check_sync != nullptr)
        event = web_service_hooks.js_check_sync(get(registrations, row, registrations_user_agent), false);
    if (string_is_empty(event))
        event = S("check-sync");
    send_notify_to_registration(p.domain, row, event, str(), str());
}

void do_trunkreg(user_post& p)
{
    int trunk = int_field(p, "trunkreg");
    if (!session_may_edit_trunks(p.c) || trunk <= 0 || !row_exists(trunks, trunk) ||
        column_int(trunks, trunk, trunks_domain) != p.domain)
        return;
    str line;
    str_format1(line, "Web interface triggered reregistration of trunk %d", format_arg_int(trunk));
    log_both(LOG_WEBSERVER, 2, p.domain, line);
    post_reregister_trunk(str_from_int(trunk));
}

bool plan_of_domain(const user_post& p, int plan)
{
    return plan > 0 && row_exists(dial_plan, plan) && column_int(dial_plan, plan, dial_plan_domain) == p.domain;
}

void do_dialplanedit(user_post& p)
{
    // The dial-plan form edits the plan held here; a foreign id never gets in.
    str value = field_of(p, "dialplanedit");
    if (may_admin_here(p) && plan_of_domain(p, to_int(value)))
        set_attribute(p.session, "dialplan", str_from_int(to_int(value)));
}

void do_dialplandel(user_post& p)
{
    int plan = int_field(p, "dialplandel");
    if (!plan_of_domain(p, plan))
        return;
    delete_dial_plan(plan);
    form_handler_stub();
}

void do_dialentrydel(user_post& p)
{
    int entry = int_field(p, "dialentrydel");
    int plan = entry > 0 && row_exists(dial_plan_entry, entry) ? column_int(dial_plan_entry, entry, dial_plan_entry_id) : 0;
    if (!plan_of_domain(p, plan)) {
        log_both(LOG_WEBSERVER, 5, p.domain, S("Wrong domain: Trying to delete the dialplan entry"));
        return;
    }
    delete_row(dial_plan_entry, entry);
    form_handler_stub();
}

void do_send_cdr(user_post& p)
{
    if (p.domain <= 0 || !row_exists(domains, p.domain))
        return;
    str addresses = get(domains, p.domain, domains_email_cdr);
    if (string_is_empty(addresses))
        return;
    if (web_service_hooks.email_cdr_report == nullptr) {
        service_missing("email_cdr_report", p.domain);
        return;
    }
    web_service_hooks.email_cdr_report(p.domain, addresses, 1, get(domains, p.domain, domains_cdr_as_att), 0);
}

void do_sq(user_post& p)
{
    if (p.account <= 0 || !is_extension(p.account))
        return;
    str choice = field_of(p, "sq");
    for (const str& group : split_words(get_account_setting(p.account, S("showacd")))) {
        if (!equals(group, choice))
            continue;
        int found = find_account(account_domain(p.account), group);
        if (found > 0)
            set_attribute(p.session, "queue", str_from_int(found));
        return;
    }
}

void do_msgdel(user_post& p)
{
    int row = int_field(p, "msgdel");
    if (p.account <= 0 || row <= 0 || !row_exists(messages, row) || column_int(messages, row, messages_user) != p.account)
        return;
    if (web_service_hooks.delete_message == nullptr || web_service_hooks.update_mwi_state == nullptr) {
        service_missing("delete_message", p.domain);
        return;
    }
    web_service_hooks.delete_message(row);
    web_service_hooks.update_mwi_state(p.account);
}

void do_delete_conf(user_post& p)
{
    int row = moderated_schedule(p, "delete_conf");
    if (row == 0)
        return;
    if (web_service_hooks.delete_scheduled_conference == nullptr)
        service_missing("delete_scheduled_conference", p.domain);
    else
        web_service_hooks.delete_scheduled_conference(row);
}

void do_sched_conf(user_post& p)
{
    int row = moderated_schedule(p, "sched_conf");
    if (row == 0)
        return;
    if (web_service_hooks.publish_conference_invitation == nullptr) {
        service_missing("publish_conference_invitation", p.domain);
        return;
    }
    str text = web_service_hooks.publish_conference_invitation(row);
    if (string_is_empty(text))
        return; // nothing to hand out: the page tells the moderator
    send_ok_response(p.c, text, S("text/calendar;charset=\"utf-8\""), str(), true);
    p.answered = true;
}

void do_load_conf(user_post& p)
{
    int row = moderated_schedule(p, "load_conf");
    if (row == 0)
        return;
    if (web_service_hooks.conference_recording_path == nullptr) {
        service_missing("conference_recording_path", p.domain);
        return;
    }
    str mpin = get(schedules, row, schedules_mpin);
    if (string_is_empty(mpin))
        return;
    str audio = read_file(web_service_hooks.conference_recording_path(mpin), true);
    if (string_is_empty(audio))
        return; // no recording: the page is served
    send_ok_response(p.c, audio, S("audio/wav"), str(), true);
    p.answered = true;
}

// A leg of the call belongs to the account.
bool call_of_account(int call, int account)
{
    return account > 0 &&
           find_row2(legs, legs_ref.name, str_from_int(call), legs_ext.name, str_from_int(account)) != 0;
}

void do_delete_call(user_post& p)
{
    int call = int_field(p, "delete_call");
    if (call <= 0 || !row_exists(cobjs, call))
        return;
    bool allowed = session_is_system_admin(p.session);
    if (!allowed && column_int(cobjs, call, cobjs_domain) == p.domain)
        allowed = may_admin_here(p) || call_of_account(call, p.account);
    if (!allowed)
        return;
    if (log_wanted(LOG_WEBSERVER, 5, p.domain)) {
        str line;
        str_format2(line, "Request to delete call from %s (%s)",
                    format_arg_string(session_variable(p.session, S("login_name"))),
                    format_arg_string(session_variable(p.session, S("ip"))));
        log_add_message_both(LOG_WEBSERVER, 5, p.domain, line);
    }
    web_clear_call_port(call);
}

void do_addob(user_post& p)
{
    int owner_id = int_field(p, "user");
    // The owner must be an account of the request domain.
    if (owner_id <= 0 || account_domain(owner_id) != p.domain)
        return;
    str owner = str_from_int(owner_id);
    for (const str& word : split_words(field_of(p, "number"))) {
        str number = canonical_number(p.domain, word);
        if (paged_find_row2(outbounds, outbounds_user.name, owner, outbounds_number.name, number) != 0) {
            if (log_wanted(LOG_WEBSERVER, 6, p.domain)) {
                str line;
                str_format2(line, "The number %s already exists under outbound table for %s",
                            format_arg_string(number), format_arg_string(account_name_addr(owner_id, owner)));
                log_add_message_both(LOG_WEBSERVER, 6, p.domain, line);
            }
            continue;
        }
        int row = paged_create_row(outbounds, false);
        if (row == 0)
            return;
        paged_set(outbounds, row, outbounds_number.name, number, false);
        paged_set(outbounds, row, outbounds_user.name, owner, true);
    }
    form_handler_stub();
}

void do_setloc(user_post& p) { set_location_form(p.domain, p.account, field_of(p, "location"), &p.session); }

const struct {
    const char* verb;
    void (*run)(user_post& p);
} user_verbs[] = {
    { "addconf", do_addconf },         { "searchadrbook", do_searchadrbook },
    { "activesync", do_activesync },   { "sendim", do_sendim },
    { "clearreg", do_clearreg },       { "welcome", do_welcome },
    { "checksync", do_checksync },     { "trunkreg", do_trunkreg },
    { "dialplanedit", do_dialplanedit }, { "dialplandel", do_dialplandel },
    { "dialentrydel", do_dialentrydel }, { "send_cdr", do_send_cdr },
    { "sq", do_sq },                   { "msgdel", do_msgdel },
    { "delete_conf", do_delete_conf }, { "sched_conf", do_sched_conf },
    { "load_conf", do_load_conf },     { "delete_call", do_delete_call },
    { "addob", do_addob },             { "setloc", do_setloc },
};

} // namespace

bool user_domain_post(connection& c, const str& verb)
{
    if (!http_session_exists(c))
        return false;
    for (const auto& row : user_verbs) {
        if (!equals_cstr(verb, row.verb))
            continue;
        http_session& session = find_http_session(c);
        user_post p{ c, session, c.domain_id, to_int(session_variable(session, S("id"))) };
        row.run(p);
        return p.answered;
    }
    return false;
}

void schedule_conference_form(const str& moderator, const std::map<str, str>& form)
{
    if (web_service_hooks.create_scheduled_conference == nullptr) {
        service_missing("create_scheduled_conference", 0);
        return;
    }
    web_service_hooks.create_scheduled_conference(
        moderator, text_of(form, "room"), text_of(form, "date"), text_of(form, "start"), text_of(form, "end"),
        text_of(form, "name"), text_of(form, "emails"), text_of(form, "numbers"), text_of(form, "record"),
        text_of(form, "mod_enter"), text_of(form, "mod_exit"), text_of(form, "initiate_call"));
}

void start_activesync_form(const str& domain, const str& account, const char* site)
{
    int id = to_int(account);
    if (string_is_empty(account) || id <= 0)
        return;
    str timer = get_account_setting(id, S("actsync_timer"));
    if (!is_decimal_number(timer))
        timer = S("0");
    mutex_must_own(ctrl_run_mutex, site, 1);
    if (web_service_hooks.activesync_start == nullptr) {
        service_missing("activesync_start", to_int(domain));
        return;
    }
    str key;
    str_format2(key, "%s:%s", format_arg_string(domain), format_arg_string(account));
    web_service_hooks.activesync_start(key, domain, account, get_account_setting(id, S("actsync_username")),
                                       get_account_setting(id, S("actsync_password")),
                                       get_account_setting(id, S("actsync_address")),
                                       !equals_cstr(get_account_setting(id, S("actsync_cert")), "false"),
                                       equals_cstr(get_account_setting(id, S("actsync_calendar")), "true"),
                                       get_account_setting(id, S("actsync_room")), timer);
}

int send_im_to_matching(int domain, int sender, const str& patterns, const str& text)
{
    std::vector<str> list = split_words(patterns);
    if (list.empty() || sender <= 0 || domain <= 0)
        return 0;
    int count = 0;
    for (int account : find_active_accounts(users_domain.name, str_from_int(domain))) {
        if (account == sender || !equals_cstr(get(users, account, users_type), "extensions"))
            continue;
        str name = account_name(account);
        bool matched = false;
        for (const str& pattern : list)
            if ((matched = match_dial_pattern(name, pattern)))
                break;
        if (!matched)
            continue;
        str subject = S("IM");
        append(subject, random_alnum(8));
        count += send_instant_message(sender, account, 0, text, S("text/plain"), subject, 0);
    }
    return count;
}

void set_location_form(int domain, int account, const str& location, http_session* session)
{
    if (account <= 0) {
        log_both(LOG_WEBSERVER, 3, domain, S("locations: A user id must be set in the session"));
        return;
    }
    int id = to_int(location);
    if (id == 0 || account_domain(account) != domain)
        return;
    // Only a location of the domain: the row id is the client's to choose.
    if (id < 0 || !row_exists(locations, id) || column_int(locations, id, locations_domain) != domain)
        return;
    str value = str_from_int(id);
    set(users, account, users_location, value, true, false);
    if (web_service_hooks.js_location_change != nullptr)
        web_service_hooks.js_location_change(domain, S("assign"), account);
    if (session != nullptr)
        session->variables[S("location")] = value;
}
