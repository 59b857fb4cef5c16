// The classic pages' form-post dispatcher: one table of verbs in the order
// they are tested. A row matches when its field is there (present: with a
// value, an image button's ".x" included; exact: the field itself with a
// value). A row whose gate refuses the session is passed over and the next
// rows are tested; a matched row runs and ends the search, also when its
// own (inside) check then refuses. At most one verb runs per post.
#include "web/pages/form_posts.h"

#include "calls/web_services.h"
#include "config/web_forms.h"
#include "core/http_session.h"
#include "core/pool.h"
#include "net/connection.h"
#include "store/database_load.h"
#include "web/pages/account_edit.h"
#include "web/pages/address_book.h"
#include "web/pages/account_forms.h"
#include "web/pages/bulk_actions.h"
#include "web/pages/form_helpers.h"
#include "web/pages/maintenance.h"
#include "web/pages/user_posts.h"
#include "web/server/http_sessions.h"
#include "web/server/static_files.h"

namespace {

// Takes a posted form from its fields to one handler and then to the page that answers. post_file
// calls run_form_verb, which needs a session, walks verb_rows from the top and asks gate_passes
// only about rows whose field is there. The chosen handler gets a verb_call that refers to the
// live connection, session and form variables, and draws its arguments from it. A handler that
// goes through user_post may report there that it has answered. That flag travels back to
// post_file, which then serves no page of its own.
enum verb_test {
    PRESENT, // form_has_value
    EXACT,   // form_field_set
};

// The right a row asks for before it may match. A refusal here lets later rows be tested, while a
// check inside a handler comes too late for that, so moving a check from one place to the other
// changes which verb runs.
enum verb_gate {
    // The row matches on its field alone. Handlers such as do_addacc and do_trunkreg use this gate
    // and test the right themselves, so that a refusal ends the search.
    GATE_NONE,
    GATE_SYSTEM_ADMIN, // level 0 or 1
    GATE_TRUNKS,       // session_may_edit_trunks
    GATE_DIAL_PLANS,   // session_may_edit_dialplans
    GATE_ACCOUNTS,     // session_may_edit_accounts
    GATE_DOMAIN_ADMIN, // may administer the request's domain
};

// What a handler works on, built afresh for the matched row. The three references point at the
// caller's objects, so a verb_call must not outlive the run; only verb and answered belong to it.
struct verb_call {
    connection& c;
    http_session& session;
    std::map<str, str>& form;
    str verb;              // the row's field name
    bool answered = false; // the verb sent its own answer
};

// An absent field and an empty one both give an empty string. It uses find because operator[] on
// the live form would add the missing field as an empty entry.
str value_of(const verb_call& v, const char* name)
{
    auto it = v.form.find(str_from_cstr(name));
    return it == v.form.end() ? str() : it->second;
}
int domain_of(const verb_call& v) { return v.c.domain_id; }
str domain_text(const verb_call& v) { return str_from_int(v.c.domain_id); }
// The account comes from the session's "id" variable, not from a form field, so a post cannot name
// a different one here.
int session_account(const verb_call& v) { return to_int(session_variable(v.session, str_from_cstr("id"))); }
// Both ends are included. Smaller numbers hold more rights, so low is the strongest level
// admitted.
bool is_level(const verb_call& v, int low, int high) { return v.session.level >= low && v.session.level <= high; }
// Levels 0 and 1, or a domain administrator while "ac_dom_admin" allows.
bool may_add_accounts(const verb_call& v)
{
    // The setting is asked about only for a domain administrator; levels 0 and 1 pass before it is
    // looked at, and a plain user fails whatever it says.
    return is_level(v, SESSION_ADMINISTRATOR, SESSION_ADMIN) ||
           (v.session.level == SESSION_DOMAIN && session_may_edit_accounts(v.c));
}

// Shared by several rows, such as "savetar" and "upload"; the field name passed along tells
// system_admin_post which of them matched. It leaves answered false, so post_file serves the page
// afterwards.
void system_post(verb_call& v) { system_admin_post(v.c, v.verb); }
// Also shared by many rows through the verb's name. This is the one place that sets answered, and
// do_trunkreg and do_addob reach it too.
void user_post(verb_call& v) { v.answered = user_domain_post(v.c, v.verb); }

void do_save(verb_call& v) { save_admin_form(v.form, v.session); }
void do_syncmacs(verb_call&)
{
    // The hook may be unset; then nothing is called, but the row still counts as the verb that
    // ran.
    if (web_service_hooks.rps_reset_all != nullptr)
        web_service_hooks.rps_reset_all();
}
void do_savemoh(verb_call& v)
{
    // The upload is stored before the form is posted with 0, the same call that "newmoh" makes
    // without an upload.
    save_moh_upload(v.session, v.form);
    post_moh_form(v.session, 0);
}
void do_newmoh(verb_call& v) { post_moh_form(v.session, 0); }
// The number is the value of the verb's own field, which is why its row tests EXACT: an image
// button would send only "editmoh.x", and value_of would find nothing under "editmoh".
void do_editmoh(verb_call& v) { post_moh_form(v.session, to_int(value_of(v, "editmoh"))); }
void do_saveaudio(verb_call& v) { save_audio_upload(v.session, v.form); }
void do_restart(verb_call&) { schedule_reboot(); }
void do_dump(verb_call&) { dump_everything(); }
void do_quickdump(verb_call&) { quick_dump(); }
void do_templates(verb_call& v)
{
    // Levels from administrator to domain administrator go on to system_admin_post. The row has no
    // gate, so a plain user's post also stops at this row, with nothing done.
    if (is_level(v, SESSION_ADMINISTRATOR, SESSION_DOMAIN))
        system_admin_post(v.c, v.verb);
}
void do_translation(verb_call& v)
{
    if (is_level(v, SESSION_ADMINISTRATOR, SESSION_ADMIN))
        save_page_translations(v.c);
}
void do_adddialplan(verb_call& v)
{
    post_domain_form(v.session, value_of(v, "name"));
    form_handler_stub();
}
void do_addtrunk(verb_call& v)
{
    // The trunk is added first; its form is posted only when the "trunk" field names one, so a
    // post without that field stops after add_trunk.
    add_trunk(v.session, v.form);
    str trunk = value_of(v, "trunk");
    if (!string_is_empty(trunk))
        post_trunk_form(v.session, trunk, v.form);
    form_handler_stub();
}
void do_loadadrbook(verb_call& v) { address_book_import_post(v.c); }
void do_clear_wavcache(verb_call& v) { clear_wav_cache_form(value_of(v, "file")); }
void do_clear_callport(verb_call& v) { clear_call_port_form(to_int(value_of(v, "port"))); }
// Named files are never written from a form; asking keeps the one place
// that would decide it.
void do_write_file(verb_call& v)
{
    // Looks through field names, not values. For "file:pbx.xml" the colon is at 4, the part before
    // it is "file", and "pbx.xml" from position 5 is what gets asked about. Requiring a colon
    // above 0 passes over names without a prefix.
    for (const auto& [name, value] : v.form) {
        (void)value;
        int colon = find_char(name, ':');
        if (colon > 0 && equals_cstr(str_left(name, colon), "file"))
            form_file_write_allowed(v.c, substr_from(name, colon + 1));
    }
}
void do_editaccount(verb_call& v) { account_edit_post(v.c); }
// An empty password field gets a fresh random one, never an empty password.
str password_or_random(const verb_call& v, const char* name)
{
    // A field missing from the form is treated like a blank one, since value_of returns an empty
    // string for both.
    str value = value_of(v, name);
    return string_is_empty(value) ? random_password() : value;
}
void do_addacc(verb_call& v)
{
    // Tested before any field is read. The row has no gate, so a refused "addacc" still ends the
    // search and later verbs in the same post do not run.
    if (!may_add_accounts(v))
        return;
    // Fields are copied as posted, and a missing one becomes an empty string. Only the two
    // passwords are filled in, each by its own call, so blank ones do not share a single random
    // value.
    account_form_fields f;
    f.account_ext = value_of(v, "account_ext");
    f.account = value_of(v, "account");
    f.type = value_of(v, "type");
    f.first_name = value_of(v, "first_name");
    f.last_name = value_of(v, "last_name");
    f.position = value_of(v, "position");
    f.department = value_of(v, "department");
    f.building = value_of(v, "building");
    f.password = password_or_random(v, "password");
    f.web_pass = password_or_random(v, "web_pass");
    f.mb_pin = value_of(v, "mb_pin");
    f.cell = value_of(v, "cell");
    f.email = value_of(v, "email");
    f.mac = value_of(v, "mac");
    f.pnp = value_of(v, "pnp");
    f.dialplan = value_of(v, "dialplan");
    f.location = value_of(v, "location");
    f.csv = value_of(v, "csv");
    f.csv1 = value_of(v, "csv1");
    save_account_form(v.c, f);
}
void do_editdomain(verb_call& v) { save_domain_form(v.c, v.session); }
void do_savedial(verb_call& v)
{
    // The dial plan gate can admit domain administrators as well, so the handler is told
    // separately whether the poster is a system administrator. do_savetrunk does the same behind
    // the trunk gate.
    save_dial_plan_form(v.session, v.form, post_session_is_system_admin(v.c));
    form_handler_stub();
}
void do_savetrunk(verb_call& v)
{
    save_trunk_form(v.session, v.form, post_session_is_system_admin(v.c));
    form_handler_stub();
}
void do_trunkreg(verb_call& v)
{
    // The trunk right is tested here and not as a gate, so a refused "trunkreg" posted along with
    // "setloc" ends at this row and "setloc" does not run.
    if (session_may_edit_trunks(v.c))
        user_post(v);
}
void do_domaindel(verb_call& v) { delete_domain_name(value_of(v, "domaindel")); }
void do_gotodomain(verb_call& v) { go_to_domain(v.c, v.session, value_of(v, "gotodomain")); }
void do_domainedit(verb_call& v) { edit_domain_selection(v.c, v.session, value_of(v, "domainedit")); }
void do_pagedel(verb_call& v)
{
    // Without a positive account in the session nothing is deleted, though the row has matched.
    // The value of "pagedel" itself is the number passed on as the entry to delete.
    int account = session_account(v);
    if (account > 0)
        delete_paging_form(domain_text(v), account, to_int(value_of(v, "pagedel")));
}
void do_addreg(verb_call& v)
{
    // The registration event is derived from the contact, so without a contact neither is passed
    // on.
    str contact = value_of(v, "contact");
    if (!string_is_empty(contact))
        add_registration_form(v.session, contact, registration_event_of(contact));
    form_handler_stub();
}
void do_addob(verb_call& v)
{
    if (may_add_accounts(v))
        user_post(v);
}
// The selection handlers from here on get the domain of the request, as a number or as text
// depending on what the callee takes, and find the selected rows in the form.
void do_delete_selected(verb_call& v) { delete_accounts_selected(domain_of(v), v.form); }
void do_reboot_selected(verb_call& v) { reboot_selected_phones(domain_of(v), v.form); }
void do_disable_selected(verb_call& v) { disable_accounts_selected(domain_of(v), v.form); }
void do_enable_selected(verb_call& v) { enable_accounts_selected(domain_of(v), v.form); }
void do_disable_trunks(verb_call& v) { disable_trunks_selected(domain_of(v), v.form); }
void do_enable_trunks(verb_call& v) { enable_trunks_selected(domain_of(v), v.form); }
void do_white_list(verb_call& v) { set_adrbook_list_selected(v.form, domain_text(v), str_from_cstr("white")); }
void do_black_list(verb_call& v) { set_adrbook_list_selected(v.form, domain_text(v), str_from_cstr("black")); }
void do_clear_reg(verb_call& v) { clear_registrations_selected(domain_of(v), v.form); }
void do_remove_cellphone(verb_call& v) { remove_cellphone_selected(domain_of(v), v.session, v.form); }
void do_remove_email(verb_call& v) { remove_email_selected(domain_of(v), v.session, v.form); }
void do_remove_mac(verb_call& v) { remove_mac_selected(domain_of(v), v.session, v.form); }
// Takes the account from the session, as the two outbound verbs below do, so the form supplies
// only the entries.
void do_delete_voicemail(verb_call& v) { delete_form_entries(v.form, domain_text(v), session_account(v)); }
void do_delete_outbound(verb_call& v) { delete_outbound_number(v.form, domain_text(v), session_account(v)); }
void do_reset_outbound(verb_call& v) { reset_outbound_number(v.form, domain_text(v), session_account(v)); }
void do_delete_dialplan(verb_call& v) { delete_dialplans_selected(v.form, domain_text(v)); }
void do_delete_domain(verb_call& v) { delete_domains_selected(v.form); }
void do_domain_log_level(verb_call& v) { save_domain_log_levels(v.form, v.session); }
void do_deletemoh(verb_call& v) { delete_moh_form(v.form); }
void do_deleteaudio(verb_call& v) { delete_audio_form(v.form); }
// Here the field's value chooses the action, for example "reboot_selected", so the row must test
// EXACT to be sure that there is a value to pass.
void do_acc_action(verb_call& v) { account_bulk_action(v.c, domain_of(v), value_of(v, "acc_action")); }

// One line of the table. The field test comes first and the gate second; run is reached only when
// both pass, and it has no way to send the search on to the next row.
struct verb_row {
    const char* field;
    verb_test test;
    verb_gate gate;
    void (*run)(verb_call& v);
};

// In test order; the row number of a verb is its place here, from 1.
const verb_row verb_rows[] = {
    { "save", PRESENT, GATE_SYSTEM_ADMIN, do_save },
    { "savetar", PRESENT, GATE_SYSTEM_ADMIN, system_post },
    { "savepnp", PRESENT, GATE_SYSTEM_ADMIN, system_post },
    { "syncmacs", PRESENT, GATE_SYSTEM_ADMIN, do_syncmacs },
    { "importcert", PRESENT, GATE_SYSTEM_ADMIN, system_post },
    { "savemoh", PRESENT, GATE_SYSTEM_ADMIN, do_savemoh },
    { "newmoh", PRESENT, GATE_SYSTEM_ADMIN, do_newmoh },
    { "editmoh", EXACT, GATE_SYSTEM_ADMIN, do_editmoh },
    { "saveaudio", PRESENT, GATE_SYSTEM_ADMIN, do_saveaudio },
    { "restart", PRESENT, GATE_SYSTEM_ADMIN, do_restart },
    { "upload", PRESENT, GATE_SYSTEM_ADMIN, system_post },
    { "dump", PRESENT, GATE_SYSTEM_ADMIN, do_dump },
    { "quickdump", PRESENT, GATE_SYSTEM_ADMIN, do_quickdump },
    { "templates", PRESENT, GATE_NONE, do_templates },
    { "translation", PRESENT, GATE_NONE, do_translation },
    { "adddialplan", PRESENT, GATE_DIAL_PLANS, do_adddialplan },
    { "addtrunk", PRESENT, GATE_TRUNKS, do_addtrunk },
    { "addconf", PRESENT, GATE_NONE, user_post },
    { "searchadrbook", PRESENT, GATE_NONE, user_post },
    { "activesync", PRESENT, GATE_NONE, user_post },
    { "loadadrbook", PRESENT, GATE_NONE, do_loadadrbook },
    { "clear_wavcache", PRESENT, GATE_SYSTEM_ADMIN, do_clear_wavcache },
    { "clear_callport", PRESENT, GATE_SYSTEM_ADMIN, do_clear_callport },
    { "write_file", PRESENT, GATE_NONE, do_write_file },
    { "deletecert", PRESENT, GATE_SYSTEM_ADMIN, system_post },
    { "editaccount", PRESENT, GATE_NONE, do_editaccount },
    { "addacc", PRESENT, GATE_NONE, do_addacc },
    { "editdomain", PRESENT, GATE_NONE, do_editdomain },
    { "savedial", PRESENT, GATE_DIAL_PLANS, do_savedial },
    { "savetrunk", PRESENT, GATE_TRUNKS, do_savetrunk },
    { "addreg", PRESENT, GATE_NONE, do_addreg },
    { "sendim", PRESENT, GATE_NONE, user_post },
    { "clearlog", EXACT, GATE_SYSTEM_ADMIN, system_post },
    { "clearreg", EXACT, GATE_NONE, user_post },
    { "welcome", EXACT, GATE_NONE, user_post },
    { "testemail", EXACT, GATE_SYSTEM_ADMIN, system_post },
    { "checksync", EXACT, GATE_NONE, user_post },
    { "trunkreg", EXACT, GATE_NONE, do_trunkreg },
    { "domaindel", EXACT, GATE_SYSTEM_ADMIN, do_domaindel },
    { "gotodomain", EXACT, GATE_SYSTEM_ADMIN, do_gotodomain },
    { "domainedit", EXACT, GATE_SYSTEM_ADMIN, do_domainedit },
    { "dialplanedit", EXACT, GATE_DIAL_PLANS, user_post },
    { "dialplandel", EXACT, GATE_DIAL_PLANS, user_post },
    { "dialentrydel", EXACT, GATE_DIAL_PLANS, user_post },
    { "send_cdr", EXACT, GATE_NONE, user_post },
    { "midnight_event", EXACT, GATE_SYSTEM_ADMIN, system_post },
    { "sq", EXACT, GATE_NONE, user_post },
    { "msgdel", EXACT, GATE_NONE, user_post },
    { "pagedel", EXACT, GATE_NONE, do_pagedel },
    { "delete_conf", EXACT, GATE_NONE, user_post },
    { "sched_conf", EXACT, GATE_NONE, user_post },
    { "load_conf", EXACT, GATE_NONE, user_post },
    { "delete_call", EXACT, GATE_NONE, user_post },
    { "delete_selected", PRESENT, GATE_ACCOUNTS, do_delete_selected },
    { "reboot_selected", PRESENT, GATE_ACCOUNTS, do_reboot_selected },
    { "disable_selected", PRESENT, GATE_ACCOUNTS, do_disable_selected },
    { "enable_selected", PRESENT, GATE_ACCOUNTS, do_enable_selected },
    { "disable_trunks", PRESENT, GATE_TRUNKS, do_disable_trunks },
    { "enable_trunks", PRESENT, GATE_TRUNKS, do_enable_trunks },
    { "white_list", PRESENT, GATE_DOMAIN_ADMIN, do_white_list },
    { "black_list", PRESENT, GATE_DOMAIN_ADMIN, do_black_list },
    { "clear_reg", PRESENT, GATE_DOMAIN_ADMIN, do_clear_reg },
    { "remove_cellphone", PRESENT, GATE_DOMAIN_ADMIN, do_remove_cellphone },
    { "remove_email", PRESENT, GATE_DOMAIN_ADMIN, do_remove_email },
    { "remove_mac", PRESENT, GATE_DOMAIN_ADMIN, do_remove_mac },
    { "delete_voicemail", PRESENT, GATE_NONE, do_delete_voicemail },
    { "delete_outbound", PRESENT, GATE_ACCOUNTS, do_delete_outbound },
    { "reset_outbound", PRESENT, GATE_ACCOUNTS, do_reset_outbound },
    { "edit_texts", PRESENT, GATE_SYSTEM_ADMIN, system_post },
    { "delete_dialplan", PRESENT, GATE_ACCOUNTS, do_delete_dialplan },
    { "delete_domain", PRESENT, GATE_SYSTEM_ADMIN, do_delete_domain },
    { "domain_log_level", PRESENT, GATE_NONE, do_domain_log_level },
    { "deletemoh", PRESENT, GATE_SYSTEM_ADMIN, do_deletemoh },
    { "deleteaudio", PRESENT, GATE_SYSTEM_ADMIN, do_deleteaudio },
    { "acc_action", EXACT, GATE_ACCOUNTS, do_acc_action },
    { "addob", PRESENT, GATE_NONE, do_addob },
    { "setloc", PRESENT, GATE_NONE, user_post },
};
// Catches a row added or dropped by accident. Row numbers are positions, so a row put in the
// middle moves every later one up, and the numbers expected by the tests must move with it.
static_assert(sizeof(verb_rows) / sizeof(verb_rows[0]) == 77, "the verb table has 77 rows");

// Maps a row's gate to the matching session check, asked afresh each time so that a changed
// setting counts at once.
bool gate_passes(connection& c, verb_gate gate)
{
    switch (gate) {
    case GATE_NONE:
        return true;
    case GATE_SYSTEM_ADMIN:
        return post_session_is_system_admin(c);
    case GATE_TRUNKS:
        return session_may_edit_trunks(c);
    case GATE_DIAL_PLANS:
        return session_may_edit_dialplans(c);
    case GATE_ACCOUNTS:
        return session_may_edit_accounts(c);
    // The existence test must stay first, because find_http_session is called only when it holds.
    // The domain checked is the request's, which may differ from the one the session belongs to.
    case GATE_DOMAIN_ADMIN:
        // The list actions change other accounts' rows of the domain.
        return http_session_exists(c) && session_can_admin_domain(find_http_session(c), c.domain_id);
    }
    // Reached only with a value outside the enum, which is refused.
    return false;
}

} // namespace

// Returns the number of the row that ran, or 0 when none did. With "savetar" and "setloc" from a
// domain administrator, row 2 has its field but its gate refuses, so the walk goes on and returns
// 77.
int run_form_verb(connection& c, bool& answered)
{
    // Set before the first return, so the caller reads a defined value even without a session.
    answered = false;
    if (!http_session_exists(c))
        return 0;
    http_session& session = find_http_session(c);
    int number = 0;
    for (const verb_row& row : verb_rows) {
        // Counted before the tests, so rows passed over count too and the number stays the place
        // in the table.
        number++;
        str field = str_from_cstr(row.field);
        bool there = row.test == PRESENT ? form_has_value(c.variables, field) : form_field_set(c, c.variables, field);
        if (!there || !gate_passes(c, row.gate))
            continue;
        // The form handed over is c.variables itself, not a copy, so a handler's changes to it
        // stay on the connection.
        verb_call v{ c, session, c.variables, field };
        row.run(v);
        // After the run only the local verb_call is read. The handler may have dropped the
        // connection, so c and session must not be used from here on.
        answered = v.answered;
        return number;
    }
    return 0;
}

// Runs the verb, if there is one, and then serves the page. A post without a session or a matching
// verb still gets its page.
void post_file(connection& c, const str& page)
{
    // Kept before the verb runs, because c may be gone afterwards and its id could then no longer
    // be read from it.
    int32_t id = c.id;
    bool answered = false;
    run_form_verb(c, answered);
    // Looks the connection up by id and compares addresses only, so c is not touched unless it is
    // still the registered one.
    if (answered || find_connection(id) != &c)
        return;
    str target = page;
    // The session is looked up again after the verb instead of being carried over. Without a
    // session the target stays empty and is passed on like that.
    if (string_is_empty(target) && http_session_exists(c))
        target = session_variable(find_http_session(c), str_from_cstr("reg_link"));
    // The account is passed only together with a domain; when the domain is 0, the account is
    // given as 0 too.
    serve_file(c, target, empty_str, c.domain_id, c.domain_id != 0 ? c.account_id : 0);
}
