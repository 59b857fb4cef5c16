/*
 * Takes a dialled number and decides which service gets the call. dial_number stops redirection
 * loops, drops the call's other legs, lets an extension's feature number act or be replaced, and
 * then tries an account, a mailbox and finally the trunk side. A branch that hands the call over
 * first sets its type with set_leg_extension, because run_dial_handler picks the service from that
 * type. The dialling struct carries caller, leg and number through the steps. Work done by other
 * modules is reached through dial_service_hooks, whose defaults mostly answer "nothing found".
 */
#include "calls/control/dialling.h"

#include "calls/control/admission.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/emergency_notice.h"
#include "calls/control/star_codes.h"
#include "calls/control/teardown.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/agent_dial_plans.h"
#include "calls/trunks/co_lines.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"




static str domain_text(int domain, const table_column& column) { return get(domains, domain, column); }

// --- the hooks' defaults ---------------------------------------------------------

static bool default_has_call_permission(int, int, const str&, bool default_value)
{
    // With no permission service installed the asking code decides: the intercom branch passes
    // false and is refused, the cell phone branch passes true and is allowed.
    return default_value;
}
static int default_dial_mailbox_prefix(int, const str&, int& option, int)
{
    // Mailbox 0 means the number is not a mailbox number, so dial_mailbox gives up and dial_number
    // goes on to the trunk.
    option = 0;
    return 0;
}
static void default_mailbox_set_diversion(int call, int account, const str&)
{
    str uri = S("sip:") + account_address(account);
    set(cobjs, call, cobjs_diversion, S("<") + uri + S(">;reason=\"unconditional\""), false, false);
}
static bool default_acd_agent_logged_in(int, int) { return false; }
static int default_find_parked_call(int, int, const str&) { return 0; }
static int default_directed_pickup(int, int, const str&, int) { return 0; }
static int default_undirected_pickup(int, int) { return 0; }

dial_service_calls dial_service_defaults()
{
    // The values are positional and must follow the member order of dial_service_calls.
    return { default_has_call_permission, default_dial_mailbox_prefix,
             default_mailbox_set_diversion, default_acd_agent_logged_in,
             default_find_parked_call, default_directed_pickup, default_undirected_pickup };
}

// Starts out filled, so the hooks are called here without a null test, unlike
// admission_hooks.find_address_book_entry.
dial_service_calls dial_service_hooks = dial_service_defaults();

// --- small shared operations -----------------------------------------------------

bool string_starts_with(const str& text, const str& prefix)
{
    // An empty prefix matches nothing; otherwise a domain that leaves a code unset would have
    // every number taken for that feature.
    int n = string_length(prefix);
    return n > 0 && string_length(text) >= n && equals(str_left(text, n), prefix);
}

static bool equals_code(const str& number, const str& code)
{
    return !string_is_empty(code) && equals(number, code);
}

bool check_redirection_limit(int call)
{
    // The stored count is compared before it is raised. From a count of 0 and a limit of 2, the
    // attempts at 0, 1 and 2 pass and the fourth, at 3, is refused. A refused attempt leaves the
    // count alone, and ending the call is left to the caller.
    int limit = to_int(ctrl_read_registry(SETTING_MAX_LOOP));
    int count = to_int(get(cobjs, call, cobjs_loop));
    if (count > limit) {
        int domain = call_domain(call);
        if (call_log_wanted(LOG_APP, 5, domain)) {
            str line;
            str_format2(line, "Too many redirections, configured %d, current %d",
                        format_arg_int(limit), format_arg_int(count));
            call_log(LOG_APP, 5, domain, line, empty_str);
        }
        return true;
    }
    set(cobjs, call, cobjs_loop, str_from_int(count + 1), false, false);
    return false;
}

// emergency_index is written only when the number is found as an emergency number. For a star
// code, a matching prefix or a plain number it keeps what the caller put there, which in
// dial_number is -1.
bool is_feature_number(int domain, const str& number, int& emergency_index)
{
    if (string_is_empty(number))
        return false;
    if (string_char_at(number, 0) == '*')
        return true;
    if (string_starts_with(number, domain_text(domain, domains_code_govm)) ||
        equals_code(number, domain_text(domain, domains_code_wakeup)) ||
        equals_code(number, domain_text(domain, domains_code_credit)) ||
        string_starts_with(number, domain_text(domain, domains_code_intercom)) ||
        string_starts_with(number, domain_text(domain, domains_code_callcell)) ||
        string_starts_with(number, domain_text(domain, domains_code_ob)))
        return true;
    int index = -1;
    if (!find_emergency_number(domain, normalize_phone_number(domain, number), index))
        return false;
    emergency_index = index;
    return true;
}

static bool is_dial_plan(int id) { return id > 0 && row_exists(dial_plan, id); }

// The first plan that applies wins: that of an ACD group the extension is logged in to, then the
// hotel room's, then the account's own, then the domain's default.
int account_dial_plan(int account)
{
    if (account <= 0)
        return 0;
    int domain = account_domain(account);
    bool extension = is_extension(account);
    if (extension && equals_cstr(get_account_setting(account, S("use_acd_dp")), "true")) {
        resultset groups = find_active_accounts2(S("domain"), str_from_int(domain), S("type"),
                                                 S("acds"));
        // The first group in search order decides when an agent is logged in to several, and its
        // plan is returned without the row check made below.
        for (int group : groups)
            if (dial_service_hooks.acd_agent_logged_in(account, group))
                return acd_dial_plan(account, group, domain);
    }
    str plan;
    // A checked-in hotel extension with access level 1 gets roomdp1 and with any other level
    // roomdp0. Before check-in it uses its own dial_plan setting like other accounts.
    if (extension && equals_cstr(get_account_setting(account, S("euse")), "hotel") &&
        equals_cstr(get_account_setting(account, S("checked_in")), "true"))
        plan = to_int(get_account_setting(account, S("access_level"))) == 1
                   ? domain_text(domain, domains_roomdp1)
                   : domain_text(domain, domains_roomdp0);
    else
        plan = get_account_setting(account, S("dial_plan"));
    int id = to_int(plan);
    // A plan that is unset or whose row has been deleted gives way to the domain's default. The
    // default itself is not checked, so a caller must be ready for an id without a row.
    if (!is_dial_plan(id))
        id = to_int(domain_text(domain, domains_default_dialplan));
    return id;
}

void send_agent_connect_info(int call, int agent)
{
    // An agent already stored in the call's ia cell is not announced again. This function only
    // reads the cell, so the caller has to write it afterwards, as dial_trunk does.
    if (agent <= 0 || to_int(get(cobjs, call, cobjs_ia)) == agent)
        return;
    str body;
    for (int leg : call_legs(call)) {
        int trunk = to_int(get(legs, leg, legs_trunk));
        if (trunk <= 0 || !row_exists(trunks, trunk) ||
            !equals_cstr(get(trunks, trunk, trunks_info_agent), "true"))
            continue;
        // The body is built when the first trunk that wants it turns up and is reused for the
        // later legs; a call without such a trunk formats nothing.
        if (string_is_empty(body))
            str_format2(body, "{\"event\":\"agent-connect\",\"account\":%j,\"name\":%j}",
                        format_arg_string(account_name(agent)),
                        format_arg_string(account_display_name(agent)));
        post_send_info(get(legs, leg, legs_id), S("application/json"), body);
    }
}

str add_caller_display_name(int domain, int account, const str& name_address)
{
    if (!is_extension(account))
        return name_address;
    name_addr na;
    name_addr_from_text(na, name_address);
    // Taken before the URI is rewritten, because the address book is searched with the number as
    // received and not with its national display form.
    str user = sip_uri_user(name_addr_uri_const(na));
    if (string_is_empty(user))
        return name_address;
    sip_uri uri;
    sip_uri_copy(uri, name_addr_uri_const(na));
    sip_uri_set_user(uri, national_number_display(domain, user));
    name_addr_set_uri(na, uri);
    int book = admission_hooks.find_address_book_entry != nullptr
                   ? admission_hooks.find_address_book_entry(domain, account, user)
                   : 0;
    // Without a book entry the display name that came in is kept; only the number's form changes.
    if (book > 0)
        name_addr_set_display(na, adrbook_entry_name(book));
    return print_name_addr(na);
}

// The first non-empty value with its note.
struct sourced_value {
    str value;
    const char* note;
};

// Goes from the most specific setting to the least and returns the note at the same index, so
// notes must be ordered user, domain, system, default. Only the pointer to the note is kept, so
// the strings must outlive the result; the callers pass static arrays.
static sourced_value first_set(const str& user, const str& domain, const str& system,
                               const char* fallback, const char* const notes[4])
{
    if (!string_is_empty(user))
        return { user, notes[0] };
    if (!string_is_empty(domain))
        return { domain, notes[1] };
    if (!string_is_empty(system))
        return { system, notes[2] };
    return { S(fallback), notes[3] };
}

// True means the call is to be treated as unwanted. The words "black", "white" and "adrbook"
// settle it at once; other scores are compared as numbers with the threshold.
bool check_caller_lists(int call, int account, int domain)
{
    str score = get(cobjs, call, cobjs_score);
    if (equals_cstr(score, "black"))
        return true;
    if (equals_cstr(score, "white") || equals_cstr(score, "adrbook"))
        return false;
    const char* note = "";
    if (equals_cstr(score, "anonymous")) {
        static const char* const notes[4] = {
            " (from user setting for anonymous)", " (from domain setting for anonymous)",
            " (from system setting for anonymous)", " (from default setting for anonymous)",
        };
        // The word "anonymous" is swapped for a number here. With nothing configured that is 50
        // against a threshold of 75 and the call passes; a domain score of 80 would stop it.
        sourced_value v = first_set(get_account_setting(account, S("anonymous_spam_score")),
                                    domain_text(domain, domains_anonymous_spam_score),
                                    ctrl_read_registry(SETTING_ANONYMOUS_SPAM_SCORE), "50", notes);
        score = v.value;
        note = v.note;
    }
    static const char* const sources[4] = { "user", "domain", "system", "default" };
    sourced_value threshold = first_set(get_account_setting(account, S("spam_threshold")),
                                        domain_text(domain, domains_spam_threshold),
                                        ctrl_read_registry(SETTING_SPAM_THRESHOLD), "75", sources);
    // A score equal to the threshold already counts as spam: 75 against 75 goes on to the log line
    // and returns true.
    if (to_int(score) < to_int(threshold.value))
        return false;
    if (call_log_wanted(LOG_TRUNK, 5, domain)) {
        str line;
        str_format5(line, "Call %d: Considered SPAM because score %s%s is higher than %s threshold %s",
                    format_arg_int(call), format_arg_string(score), format_arg_cstr(note),
                    format_arg_cstr(threshold.note), format_arg_string(threshold.value));
        call_log(LOG_TRUNK, 5, domain, line, empty_str);
    }
    return true;
}

// The given leg serves only to find the call. With other equal to 0 the result is a leg of the
// account, otherwise a leg that does not belong to it; 0 means none.
int find_leg_of_account(int account, int leg, int other)
{
    int call = to_int(get(legs, leg, legs_ref));
    if (call == 0)
        return 0;
    int found = 0;
    for (int l : call_legs(call)) {
        if (equals_cstr(get(legs, l, legs_state), LEG_STATE_TERMINATED))
            continue;
        bool own = to_int(get(legs, l, legs_ext)) == account;
        // own must be true when other is 0 and false when it is not. The loop does not stop at a
        // match, so the last fitting leg wins, and that may be the leg passed in.
        if (own == (other == 0))
            found = l;
    }
    return found;
}

// --- handing the call to its service ------------------------------------------------

void run_dial_handler(int call, int kind, int account, int flag, int alias, const str& number)
{
    str type = get(cobjs, call, cobjs_type);
    const call_service* s = call_service_of(type);
    // A service may leave out handlers for kinds it does not support. Testing for them here keeps
    // the switch below from calling a null pointer, and the call is answered with 404 instead of
    // being left without an owner.
    bool has = s != nullptr && ((kind == DIAL_PLAIN && s->on_dial != nullptr) ||
                                (kind == DIAL_INTERCOM && s->on_dial_intercom != nullptr) ||
                                (kind == DIAL_CELL_PHONE && s->on_dial_cell_phone != nullptr) ||
                                (kind == DIAL_FAX && s->on_dial_fax != nullptr));
    if (!has) {
        int domain = call_domain(call);
        if (call_log_wanted(LOG_APP, 5, domain)) {
            str line;
            str_format2(line, "Call %d: No service takes calls of type %s, hung up with 404",
                        format_arg_int(call), format_arg_string(type));
            call_log(LOG_APP, 5, domain, line, empty_str);
        }
        hangup_call(call, 404, S("Not Found"), false);
        return;
    }
    // The view lives only for this one handler call, so a handler must not keep the pointer when
    // the service has a destroy function.
    call_view* view = s->create(call, 0);
    switch (kind) {
    case DIAL_INTERCOM:
        s->on_dial_intercom(view, number);
        break;
    case DIAL_CELL_PHONE:
        s->on_dial_cell_phone(view, number);
        break;
    case DIAL_FAX:
        s->on_dial_fax(view);
        break;
    // Only DIAL_PLAIN gets here, since the test above lets no other unlisted kind through.
    default:
        s->on_dial(view, account, flag, alias, number);
        break;
    }
    if (s->destroy != nullptr)
        s->destroy(view);
}

// --- dial_number ----------------------------------------------------------------

namespace {

// The state of one dial_number run, passed by reference so that a step can change what the later
// ones see.
struct dialling {
    int caller = 0;
    int call = 0;
    int domain = 0;
    int caller_leg = 0;
    str caller_port;     // the caller's leg "id"
    // dial_feature may put another number here, so the steps after it must read this field and not
    // the argument of dial_number.
    str number;
    int emergency = -1;  // index in the domain's "e911", -1 for none
};

} // namespace

static void tell_caller(const dialling& d, const str& identity)
{
    // The leg's state is read afresh because dial_mailbox and dial_trunk call this after the dial
    // handler, by which time the call may have been hung up.
    if (d.caller_leg == 0 || string_is_empty(d.caller_port) ||
        equals_cstr(get(legs, d.caller_leg, legs_state), LEG_STATE_TERMINATED))
        return;
    post_caller_id(d.caller_port, identity);
}

static str phone_identity(int domain, const str& number)
{
    return S("<sip:") + national_number_display(domain, number) + S("@") + domain_name(domain) +
           S(">");
}

// Gives back the line the caller had seized. dial_account calls it because a call to an account of
// the domain does not go out on that line.
static void release_caller_coline(int caller)
{
    if (caller == 0)
        return;
    int line = find_row(colines, colines_user.name, str_from_int(caller));
    if (line != 0)
        release_coline(line);
}

// "user@host" of the name-addr in the setting; the user part is returned.
static str return_target(int call, const str& setting)
{
    name_addr na;
    name_addr_from_text(na, setting);
    const sip_uri& uri = name_addr_uri_const(na);
    // Only the user part goes back to dial_feature, where it becomes the number to dial; the host
    // survives only in the call's destination cell.
    str user = sip_uri_user(uri);
    set(cobjs, call, cobjs_to, user + S("@") + sip_uri_host_lower(uri), false, false);
    return user;
}

// The caller's speed-dial entry, else the domain's, for the code.
static str speed_dial_target(dialling& d)
{
    str domain = str_from_int(d.domain);
    int row = find_row3(adrbook, adrbook_domain.name, domain, adrbook_speed.name, d.number,
                        adrbook_user.name, str_from_int(d.caller));
    if (row == 0)
        row = find_row3(adrbook, adrbook_domain.name, domain, adrbook_speed.name, d.number,
                        adrbook_user.name, str());
    if (row == 0)
        return str();
    // The entry's numbers are tried in the order number, mobile, fax. An entry with none of them
    // returns empty, which dial_feature treats like no entry at all.
    str target = get(adrbook, row, adrbook_number);
    if (string_is_empty(target))
        target = get(adrbook, row, adrbook_mobile);
    if (string_is_empty(target))
        target = get(adrbook, row, adrbook_fax);
    if (string_is_empty(target))
        return target;
    name_addr from;
    name_addr_from_text(from, get(cobjs, d.call, cobjs_from));
    // The new destination takes over the scheme of the caller's own address, so a call from a sips
    // address stays sips; sip is used when there is none.
    str scheme = sip_uri_scheme(name_addr_uri_const(from));
    if (string_is_empty(scheme))
        scheme = S("sip");
    sip_uri uri;
    sip_uri_from_parts(uri, scheme, target, domain_name(d.domain), str());
    name_addr to;
    name_addr_from_uri(to, uri);
    str display = adrbook_entry_name(row);
    if (!string_is_empty(display))
        name_addr_set_display(to, display);
    set(cobjs, d.call, cobjs_to, print_name_addr(to), false, false);
    return target;
}

// The extension's feature numbers. True when the dialling is complete;
// otherwise d.number is what dialling goes on with.
static bool dial_feature(dialling& d)
{
    call_log_app(8, d.domain, "Dialing star code %s", d.number);
    str replacement;
    str code_intercom = domain_text(d.domain, domains_code_intercom);
    str code_callcell = domain_text(d.domain, domains_code_callcell);
    // The branches run in order and the first match ends the search. One that neither completes
    // the call nor sets replacement falls through to the checks at the bottom, so a refused
    // intercom code still reaches handle_star_code.
    if (equals_code(d.number, domain_text(d.domain, domains_code_return))) {
        replacement = return_target(d.call, get_account_setting(d.caller, S("call_return")));
    } else if (equals_code(d.number, domain_text(d.domain, domains_code_redial))) {
        replacement = return_target(d.call, get_account_setting(d.caller, S("call_redial")));
    } else if (string_starts_with(d.number, code_intercom)) {
        str rest = substr_from(d.number, string_length(code_intercom));
        int target = string_is_empty(rest) ? 0 : find_account(d.domain, rest);
        if (target != 0) {
            bool permitted = dial_service_hooks.has_call_permission(d.caller, target, S("picom"),
                                                                    false);
            set_leg_extension(d.call, 0, S("attendant"), 0);
            if (permitted) {
                // The handler gets the number without its code: with intercom code *90, dialling
                // *90100 passes 100.
                run_dial_handler(d.call, DIAL_INTERCOM, 0, 0, 0, rest);
                return true;
            }
            if (call_log_wanted(LOG_APP, 5, d.domain)) {
                str line;
                str_format2(line, "No permission to intercom from %s to %s",
                            format_arg_string(account_name(d.caller)),
                            format_arg_string(account_name(target)));
                call_log(LOG_APP, 5, d.domain, line, empty_str);
            }
        }
    } else if (string_starts_with(d.number, code_callcell)) {
        str rest = substr_from(d.number, string_length(code_callcell));
        int target = find_account(d.domain, rest);
        // An extension may reach its own cell phone without asking for permission. For others the
        // default is true, so only an explicit refusal stops them.
        if (target == d.caller ||
            dial_service_hooks.has_call_permission(d.caller, target, S("pcc"), true)) {
            set_leg_extension(d.call, 0, S("attendant"), 0);
            run_dial_handler(d.call, DIAL_CELL_PHONE, 0, 0, 0, rest);
            return true;
        }
        call_log_app(5, d.domain, "No permission to call the cell phone to %s", d.number);
    } else {
        replacement = speed_dial_target(d);
        // The notice is sent before dialling goes on and carries the speed-dial replacement, which
        // is empty when there is none.
        if (d.emergency >= 0)
            emergency_call_notice(d.call, d.caller_leg, d.domain, d.caller, d.emergency,
                                  replacement);
    }
    // If the dialled code *21 is a speed-dial entry for 200, d.number becomes 200 and dial_number
    // goes on as if 200 had been dialled.
    if (!string_is_empty(replacement)) {
        d.number = replacement;
        return false;
    }
    // An emergency number without a replacement must not be tried as a star code; returning false
    // sends it on unchanged.
    if (d.emergency >= 0)
        return false;
    return handle_star_code(d.call, d.caller_leg, d.caller, d.domain, d.number);
}

static bool is_fax_number(int domain, int account, const str& number)
{
    str list = get_account_setting(account, S("fax"));
    // Each word of the fax setting is normalised before the comparison, but number is compared as
    // it stands, so a match needs it in normalised form already. The first empty word ends the
    // list.
    for (int i = 0;; i++) {
        str part = word_by_set(list, i, S(" \t"));
        if (string_is_empty(part))
            return false;
        if (equals(normalize_phone_number(domain, part), number))
            return true;
    }
}

static void dial_orbit(dialling& d, int orbit)
{
    if (d.caller == 0) {
        // Nobody to park for or retrieve to: a call left here would wait
        // for no one, so it is refused as an unknown number.
        hangup_call(d.call, 404, S("Not Found"), false);
        return;
    }
    call_log_app(5, d.domain, "Park or retrieve park orbit %s", d.number);
    // An orbit whose number is found in another call's iu cell is retrieved from; a free one, or
    // one that holds this very call, is parked on. The choice becomes a star code: with park code
    // *85 and orbit 700 the handler gets *85700.
    int occupant = find_row(cobjs, cobjs_iu.name, str_from_int(orbit));
    const table_column& code =
        occupant != 0 && occupant != d.call ? domains_code_retrieve : domains_code_park;
    str number = domain_text(d.domain, code) + d.number;
    if (!handle_star_code(d.call, d.caller_leg, d.caller, d.domain, number))
        hangup_call(d.call, 404, S("Not Found"), false);
}

// One row per account type that a service takes: the call type the call
// object becomes, whether it keeps the destination and the alias row, and
// the dial handler's arguments.
namespace {
// The two keep flags govern what set_leg_extension stores; handler_account and flag govern what
// on_dial receives.
struct destination_row {
    const char* account_type;
    const char* call_type;
    bool keep_account;
    bool keep_alias;
    // A value of -1 also passes the alias to the handler; with any other value the handler gets
    // alias 0.
    int handler_account; // -1: the destination account
    int flag;
};
} // namespace

// For extension 12 with alias 3 the leg gets account 0 and alias 3 and on_dial gets account 12,
// flag 0, alias 3. For hunt 20 the leg gets account 20 and on_dial only zeros. Types without a row
// end in 404, apart from orbits, which dial_account takes earlier.
static const destination_row destination_rows[] = {
    { "extensions", "attendant", false, true, -1, 0 },
    { "attendants", "attendant", true, true, 0, 1 },
    { "callingcards", "extcall", true, true, 0, 0 },
    { "hunts", "hunt", true, true, 0, 0 },
    { "conferences", "conference", true, true, 0, 0 },
    { "hoots", "hoot", true, true, 0, 0 },
    { "acds", "acd", true, true, 0, 0 },
    { "srvflags", "srvflag", true, false, 0, 0 },
    { "ivrnodes", "ivrnode", true, true, 0, 0 },
    { "alerts", "alert", true, true, 0, 0 },
};

static void dial_account(dialling& d, int destination, int alias)
{
    release_caller_coline(d.caller);
    int caller_account = to_int(get(legs, d.caller_leg, legs_ext));
    // An extension is shown the destination's account address, while a caller from elsewhere is
    // shown a phone number built from the destination's ANI. The account comes from the caller's
    // leg and not from d.caller.
    tell_caller(d, is_extension(caller_account)
                       ? account_name_addr(destination, str())
                       : phone_identity(d.domain, canonical_number(d.domain, account_ani(destination))));
    str type = get(users, destination, users_type);
    // This has to come before the table, where the "extensions" row would match and ring the
    // phone. A fax number goes to the mailbox service under the same account instead.
    if (equals_cstr(type, "extensions") && is_fax_number(d.domain, destination, d.number)) {
        set_leg_extension(d.call, destination, S("mailbox"), 0);
        dial_service_hooks.mailbox_set_diversion(d.call, destination, S("unconditional"));
        run_dial_handler(d.call, DIAL_FAX, 0, 0, 0, str());
        return;
    }
    if (equals_cstr(type, "orbits")) {
        dial_orbit(d, destination);
        return;
    }
    for (const destination_row& row : destination_rows) {
        if (!equals_cstr(type, row.account_type))
            continue;
        set_leg_extension(d.call, row.keep_account ? destination : 0, S(row.call_type),
                          row.keep_alias ? alias : 0);
        int account = row.handler_account < 0 ? destination : row.handler_account;
        run_dial_handler(d.call, DIAL_PLAIN, account, row.flag, row.handler_account < 0 ? alias : 0,
                         str());
        return;
    }
    hangup_call(d.call, 404, S("Not Found"), false);
}

static bool dial_mailbox(dialling& d)
{
    int option = 0;
    // option is filled by the hook and handed to the mailbox handler as its flag argument.
    int mailbox = dial_service_hooks.dial_mailbox_prefix(d.domain, d.number, option, d.caller);
    if (mailbox == 0)
        return false;
    str prefix = domain_text(d.domain, domains_mb_prefix);
    // The prefix is removed only for the address in the call's destination: with prefix 8,
    // dialling 8100 gives user 100. A number the hook recognised without the prefix is kept whole.
    str rest = string_starts_with(d.number, prefix) ? substr_from(d.number, string_length(prefix))
                                                    : d.number;
    sip_uri uri;
    sip_uri_from_parts(uri, S("sip"), rest, domain_name(d.domain), str());
    name_addr to;
    name_addr_from_uri(to, uri);
    str display = account_display_name(mailbox);
    if (!string_is_empty(display))
        name_addr_set_display(to, display);
    set(cobjs, d.call, cobjs_to, print_name_addr(to), false, false);
    set_leg_extension(d.call, mailbox, S("mailbox"), 0);
    dial_service_hooks.mailbox_set_diversion(d.call, mailbox, S("unconditional"));
    run_dial_handler(d.call, DIAL_PLAIN, 0, option, 0, str());
    tell_caller(d, account_name_addr(mailbox, str()));
    return true;
}

static void dial_trunk(dialling& d)
{
    int group = to_int(get_account_setting(d.caller, S("acdani")));
    // The call is booked on the ACD group instead of the agent only if all of this holds: the
    // group still exists as an ACD in the same domain, the agent is logged in to it, and the
    // domain has the option switched on.
    bool assigned = d.caller != 0 && group > 0 && is_acd(group) && is_extension(d.caller) &&
                    account_domain(group) == d.domain &&
                    dial_service_hooks.acd_agent_logged_in(d.caller, group) &&
                    equals_cstr(domain_text(d.domain, domains_assign_to_acd), "true");
    if (assigned) {
        set_leg_extension(d.call, group, S("extcall"), 0);
        // Must run before ia is written, since it stays silent once that cell names this agent.
        send_agent_connect_info(d.call, d.caller);
        set(cobjs, d.call, cobjs_ia, str_from_int(d.caller), false, false);
    } else {
        set_leg_extension(d.call, d.caller, S("extcall"), 0);
    }
    run_dial_handler(d.call, DIAL_PLAIN, 0, 0, 0, d.number);
    // The service has already been given the number as dialled; the canonical form is used only
    // for the address book search and for what the caller is shown.
    str canonical = canonical_number(d.domain, d.number);
    name_addr na;
    name_addr_from_text(na, phone_identity(d.domain, canonical));
    int book = admission_hooks.find_address_book_entry != nullptr
                   ? admission_hooks.find_address_book_entry(d.domain, d.caller, canonical)
                   : 0;
    if (book > 0)
        name_addr_set_display(na, adrbook_entry_name(book));
    tell_caller(d, print_name_addr(na));
}

// The call may be hung up or handed to a service by the time this returns, so a caller must look
// at it again before relying on its state. A call that no longer exists is ignored.
void dial_number(int caller, int dial_plan_id, int call, const str& number)
{
    if (!call_exists(call))
        return;
    dialling d;
    d.caller = caller;
    d.call = call;
    d.domain = call_domain(call);
    d.number = number;
    set(cobjs, call, cobjs_dialplan, dial_plan_id != 0 ? str_from_int(dial_plan_id) : str(), false,
        false);
    if (call_log_wanted(LOG_APP, 4, d.domain)) {
        str line;
        if (caller != 0)
            str_format3(line, "Dial number %s from user %s and dial plan %s",
                        format_arg_string(number), format_arg_string(account_name(caller)),
                        format_arg_string(get(dial_plan, dial_plan_id, dial_plan_name)));
        else
            str_format1(line, "Dial number %s", format_arg_string(number));
        call_log(LOG_APP, 4, d.domain, line, empty_str);
    }
    // Runs before anything is torn down, and counts each dialling of the call, so numbers that
    // keep leading back to each other end in 482.
    if (check_redirection_limit(call)) {
        hangup_call(call, 482, S("Loop Detected"), false);
        return;
    }
    update_call_times(call, str());
    d.caller_leg = to_int(get(cobjs, call, cobjs_leg));
    d.caller_port = get(legs, d.caller_leg, legs_id);
    // A call that is dialled again, for instance after a redirection, may still have legs at its
    // former destination. They are ended first and only the caller's leg stays.
    disconnect_other_legs(call, d.caller_leg, 486, S("Busy Here"));
    if (d.caller_leg != 0 && !string_is_empty(d.caller_port))
        post_play_music(d.caller_port, str(), str(), 0, 0);

    // Without a caller the number is never checked for features, so emergency stays -1 and the
    // account lookup below runs. A caller that is no extension can still set the emergency index,
    // but its star codes are not acted on.
    bool feature = caller != 0 && !string_is_empty(number) &&
                   is_feature_number(d.domain, number, d.emergency);
    bool extension = is_extension(caller);
    if (feature && extension) {
        if (dial_feature(d))
            return;
    } else if (extension) {
        // Only ordinary numbers are remembered for redial. Feature numbers are left out, so
        // dialling the redial code does not overwrite the destination it is about to read.
        set_account_call_state(caller, S("call_redial"), get(cobjs, call, cobjs_to));
    }

    // An emergency number always goes to the trunk side, whatever account
    // might carry the same name.
    int_pair entry = { 0, 0 };
    if (d.emergency < 0)
        entry = find_account_entry(d.domain, d.number, false);
    // first is the destination account and second the alias row passed on with it; an account of 0
    // means the number names none, and the mailbox prefix is tried next.
    if (entry.first != 0) {
        dial_account(d, entry.first, entry.second);
        return;
    }
    if (!dial_mailbox(d))
        dial_trunk(d);
}
