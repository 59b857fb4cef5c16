/*
 * Measures how long a call waits, rings and talks, and at the end of a segment turns the sums into
 * one "cdri" row and notices to the outside. update_call_times is the entry point: it charges the
 * elapsed time to the current phase, and then either stores the new phase or, for the empty one,
 * runs close_call_segment. Both paths use report_call_phase, which chooses by call type and caller
 * who is told, through notify_crm_call, crm_report_call and the script hooks. The functions share
 * their state through the call's "cobjs" row, so reports must run before the counters are cleared.
 * The name-addr helpers parse a header text, read or change one part, and print it again.
 */
#include "calls/control/call_phases.h"

#include <vector>
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/records.h"
#include "core/resultset.h"
#include "core/timezone.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Used when the domain sets no positive limit: 43200 seconds are 12 hours.
static const int64_t DEFAULT_MAX_IDLE_SECONDS = 43200;

str name_addr_user_part(const str& text)
{
    name_addr na;
    name_addr_from_text(na, text);
    return sip_uri_user(name_addr_uri_const(na));
}

str name_addr_with_user(const str& text, const str& user)
{
    name_addr na;
    name_addr_from_text(na, text);
    sip_uri uri;
    // The parsed URI is only reachable as const, so a copy is changed and put back. The display
    // name stays in the parsed object and is printed with the new URI.
    sip_uri_copy(uri, name_addr_uri_const(na));
    sip_uri_set_user(uri, user);
    name_addr_set_uri(na, uri);
    return print_name_addr(na);
}

str name_addr_with_display(const str& text, const str& display)
{
    name_addr na;
    name_addr_from_text(na, text);
    name_addr_set_display(na, display);
    return print_name_addr(na);
}

str name_addr_host_part(const str& text)
{
    name_addr na;
    name_addr_from_text(na, text);
    return sip_uri_host_lower(name_addr_uri_const(na));
}

str print_sip_name_addr(const str& display, const str& scheme, const str& user, const str& host)
{
    sip_uri uri;
    sip_uri_set_scheme(uri, scheme);
    sip_uri_set_user(uri, user);
    sip_uri_set_host(uri, host);
    name_addr na;
    name_addr_set_uri(na, uri);
    if (!string_is_empty(display))
        name_addr_set_display(na, display);
    return print_name_addr(na);
}

str name_addr_display_part(const str& text)
{
    name_addr na;
    name_addr_from_text(na, text);
    return name_addr_display(na);
}

// The account of the alias named by the user part, 0 when none.
static int local_caller(int domain, const str& from)
{
    str user = name_addr_user_part(from);
    // Without this return an empty user part would go into the alias search as an empty name.
    if (string_is_empty(user))
        return 0;
    // Both the name and the domain must match, since the same alias such as "100" can exist in
    // several domains.
    int alias = find_row2(user_alias, user_alias_name.name, user, user_alias_domain.name,
                          str_from_int(domain));
    return alias == 0 ? 0 : to_int(get(user_alias, alias, user_alias_user));
}

static void add_ms(int call, const table_column& column, int64_t ms)
{
    // The counter is kept as text, and an empty one counts as 0, so the first addition needs no
    // setup.
    int64_t sum = to_long(get(cobjs, call, column)) + ms;
    set(cobjs, call, column, str_from_long(sum), false, false);
}

void update_call_times(int call, const str& phase)
{
    if (!row_exists(cobjs, call))
        return;
    str start = get(cobjs, call, cobjs_ss);
    // With no segment open there is nothing to close, so a second empty phase writes no second
    // record.
    if (string_is_empty(phase) && string_is_empty(start))
        return;
    // The clock is read once, so the old phase ends at the very moment the new one starts and no
    // time is lost or counted twice.
    uint64_t now = call_time_now();
    str current = get(cobjs, call, cobjs_st);
    // Returning before "ss" is touched keeps the phase's start. If "dr" is repeated after 2 s and
    // left after 5 s, the full 5000 ms are charged.
    if (equals(current, phase))
        return;
    if (!string_is_empty(current)) {
        // A phase is named like the column that counts it, so the stored phase finds its own
        // counter. With "st" at "dr", "ss" at 0 s and now at 5 s, "dr" grows by 5000. A name
        // without a column is not charged.
        int index = column_index(cobjs, current);
        if (index >= 0)
            set(cobjs, call, cobjs.column_names[static_cast<size_t>(index)],
                str_from_long(to_long(get(cobjs, call, current)) +
                              static_cast<int64_t>(now - parse_sec_ms(start))),
                false, false);
    }
    if (string_is_empty(phase)) {
        // A hold still open at the end has its start in "hs". Its time must reach "dh" before
        // close_call_segment copies that column into the record. Hold time is counted beside talk
        // time, not taken out of it.
        str hold = get(cobjs, call, cobjs_hs);
        if (!string_is_empty(hold)) {
            add_ms(call, cobjs_dh, static_cast<int64_t>(now - parse_sec_ms(hold)));
            set(cobjs, call, cobjs_hs, empty_str, false, false);
        }
        str type = get(cobjs, call, cobjs_type);
        int main_leg = to_int(get(cobjs, call, cobjs_leg));
        const call_service* service = call_service_of(type);
        // The hook needs a view of the call, which is created just for it and destroyed right
        // after. That "destroy" exists is checked before creating, so no view is made that could
        // not be released. This runs while the segment's counters are still in the row.
        if (call_type_index(type) == CALL_TYPE_ACD && main_leg != 0 && service != nullptr &&
            service->destroy != nullptr) {
            call_view* view = service->create(call, main_leg);
            if (view != nullptr) {
                call_service_hooks.acd_on_call_update(view);
                service->destroy(view);
            }
        }
        // This must come before "ss" is emptied below, because an empty "ss" makes
        // close_call_segment return without a record.
        close_call_segment(call);
        set(cobjs, call, cobjs_st, empty_str, false, false);
        set(cobjs, call, cobjs_ss, empty_str, false, false);
    } else {
        set(cobjs, call, cobjs_st, phase, false, false);
        set(cobjs, call, cobjs_ss, format_sec_ms(now), false, false);
    }
    // The end of a segment runs hooks, after which the row may be gone, and a report would then
    // carry only empty values.
    if (!row_exists(cobjs, call))
        return;
    // Talk time is passed as "0", so this call reports the change to "dr" only. For the empty
    // phase it fires nothing, and close_call_segment has already reported the end with the real
    // talk time.
    report_call_phase(call, call_domain(call), get(cobjs, call, cobjs_from),
                      get(cobjs, call, cobjs_to), get(cobjs, call, cobjs_type),
                      get(cobjs, call, cobjs_ia), str_from_cstr("0"), get(cobjs, call, cobjs_cmc),
                      false, phase);
}

// Milliseconds from the end of the member's previous call to the talk
// start of this segment; -1 when unknown or older than the domain allows.
static int64_t member_idle_ms(int domain, const str& member, uint64_t talk_start)
{
    resultset rows = paged_find_rows(cdre, cdre_u.name, member);
    int64_t limit = to_long(get(domains, domain, domains_max_idle));
    if (limit <= 0)
        limit = DEFAULT_MAX_IDLE_SECONDS;
    // Walking backwards starts at the member's newest record, and the first one with a "c"
    // decides; older ones are not tried even if it is beyond the limit.
    for (auto it = resultset_rbegin(rows); it != resultset_rend(rows); resultset_reverse_iterator_next(it)) {
        int row = it.value;
        if (string_is_empty(paged_get(cdre, row, cdre_c.name)))
            continue;
        // Both times are made signed before subtracting, since a previous end later than the talk
        // start would wrap to a huge unsigned number. Such a negative gap counts as 0 below.
        int64_t idle = static_cast<int64_t>(talk_start) -
                       static_cast<int64_t>(parse_sec_ms(paged_get(cdre, row, cdre_e.name)));
        if (idle < 0)
            idle = 0;
        // The limit is in seconds and the gap in milliseconds, and the limit itself is already too
        // old: with the default, 43199000 is returned but 43200000 gives -1.
        return idle < limit * 1000 ? idle : -1;
    }
    return -1;
}

static void send_call_action_url(int call, int domain, int caller)
{
    if (call_hooks.send_action_url == nullptr)
        return;
    std::vector<str_pair> variables(4);
    variables[0].first = str_from_cstr("domain");
    variables[0].second = domain_name(domain);
    variables[1].first = str_from_cstr("from");
    variables[1].second = get(cobjs, call, cobjs_from);
    variables[2].first = str_from_cstr("to");
    variables[2].second = get(cobjs, call, cobjs_to);
    variables[3].first = str_from_cstr("duration");
    // Whole minutes, rounded down: 59999 ms give 0 and 125000 ms give 2. The value is read from
    // the row, so the URL must be sent before "dt" is cleared.
    variables[3].second = str_from_long(to_long(get(cobjs, call, cobjs_dt)) / 60000);
    // The hook is called twice with the same variables, first for the caller's own URL and then
    // for the domain's.
    call_hooks.send_action_url(domain, get_account_setting(caller, str_from_cstr("acturl_call")),
                               variables);
    call_hooks.send_action_url(domain, get(domains, domain, domains_acturl_call), variables);
}

void close_call_segment(int call)
{
    str start = get(cobjs, call, cobjs_ss);
    if (string_is_empty(start))
        return;
    // These columns are read before the report below runs its hooks, so the record uses their
    // values from before.
    int domain = call_domain(call);
    str id = get(cobjs, call, cobjs_id);
    str type = get(cobjs, call, cobjs_type);
    str serving = get(cobjs, call, cobjs_iu);
    str member = get(cobjs, call, cobjs_ia);
    str from = get(cobjs, call, cobjs_from);
    str to = get(cobjs, call, cobjs_to);
    str waiting = get(cobjs, call, cobjs_dw);
    str ringing = get(cobjs, call, cobjs_dr);
    str talking = get(cobjs, call, cobjs_dt);
    // The time zone follows the serving account, and decides on which day a segment near midnight
    // is filed in "ds".
    str zone = domain_account_timezone(domain, to_int(serving));

    // The report must run while "tr" is still in the row, because report_call_phase reads it to
    // hold back the hang-up event of a missed call.
    report_call_phase(call, domain, from, to, type, member, talking, get(cobjs, call, cobjs_cmc),
                      true, empty_str);
    if (!row_exists(cobjs, call))
        return;

    uint64_t start_ms = parse_sec_ms(start);
    str idle;
    // Idle time is worked out only for a segment that has a member and a talk time. A result of -1
    // leaves the text empty, so "dl" is not written.
    if (!string_is_empty(member) && !string_is_empty(talking)) {
        int64_t ms = member_idle_ms(domain, member,
                                    start_ms + static_cast<uint64_t>(to_long(waiting) + to_long(ringing)));
        if (ms >= 0)
            idle = str_from_long(ms);
    }
    int caller = local_caller(domain, from);
    if (caller != 0 && is_call_type(type, CALL_TYPE_EXTCALL))
        send_call_action_url(call, domain, caller);

    int row = paged_create_row(cdri, false);
    // A failed row creation loses only the record; the columns below are cleared in either case,
    // so the next segment starts from nothing.
    if (row != 0) {
        const struct {
            const table_column* column;
            str value;
        } values[] = {
            { &cdri_cid, id },
            { &cdri_y, type },
            { &cdri_u, serving },
            { &cdri_e, member },
            { &cdri_f, from },
            { &cdri_t, to },
            { &cdri_d, str_from_int(domain) },
            { &cdri_l, get(cobjs, call, cobjs_lang) },
            { &cdri_c, get(cobjs, call, cobjs_sc) },
            { &cdri_s, start },
            { &cdri_ds, format_date_yyyymmdd(static_cast<int64_t>(start_ms / 1000), zone) },
            { &cdri_di, waiting },
            { &cdri_dr, ringing },
            { &cdri_dt, talking },
            { &cdri_dh, get(cobjs, call, cobjs_dh) },
            { &cdri_dl, idle },
            { &cdri_r, get(cobjs, call, cobjs_tr) },
            { &cdri_im, get(cobjs, call, cobjs_missed) },
        };
        // Empty values are skipped, so a call that never waited has no "di" rather than a zero.
        for (const auto& v : values)
            if (!string_is_empty(v.value))
                paged_set(cdri, row, v.column->name, v.value, false);
        paged_write_row(cdri, row);
    }
    // Only what belongs to this segment is cleared. The language, "sc" and the member stay with
    // the call and carry over into its next segment.
    const table_column* cleared[] = { &cobjs_ss, &cobjs_st, &cobjs_dw, &cobjs_dr,
                                      &cobjs_dt, &cobjs_dh, &cobjs_tr, &cobjs_missed };
    for (const table_column* c : cleared)
        set(cobjs, call, *c, empty_str, false, false);
}

// The phase reports fire at the ringing moment and at the end of a
// segment that had talk time.
static bool phase_report_fires(const str& talk, const str& phase)
{
    if (equals_cstr(phase, "dr"))
        return true;
    // Talk time passed as "0", as at a phase change, does not count here, so an end is reported
    // only from close_call_segment.
    return string_is_empty(phase) && to_long(talk) != 0;
}

void report_call_phase(int call, int domain, const str& from, const str& to, const str& type,
                       const str& member, const str& talk, const str& cmc, bool final,
                       const str& phase)
{
    int caller = local_caller(domain, from);
    bool fires = phase_report_fires(talk, phase);
    bool talked = to_long(talk) != 0;
    // Two cases are reported: an external call by a local caller, as outbound, and another
    // service's call from outside, as inbound. An external call from outside or a local caller on
    // another service matches neither and stays silent.
    if (is_call_type(type, CALL_TYPE_EXTCALL) && caller != 0) {
        if (fires)
            notify_crm_call(call, domain, caller, true, from, to, talk, cmc, final, phase);
        if (string_is_empty(phase) && talked && call_hooks.js_call_dialed != nullptr)
            call_hooks.js_call_dialed(call, 0, caller);
    } else if (!is_call_type(type, CALL_TYPE_EXTCALL) && caller == 0) {
        // This is 0 while no member is known, and notify_crm_call then returns at once.
        int account = to_int(member);
        if (fires)
            notify_crm_call(call, domain, account, false, from, to, talk, cmc, final, phase);
        if (string_is_empty(phase) && !is_call_type(type, CALL_TYPE_MAILBOX) && talked &&
            !equals_cstr(get(cobjs, call, cobjs_tr), "missed") && call_hooks.js_call_hungup != nullptr)
            call_hooks.js_call_hungup(call, 0, account);
    }
}

void notify_crm_call(int, int domain, int account, bool outbound, const str& from, const str& to,
                     const str& talk, const str& cmc, bool final, const str& phase)
{
    if (account == 0)
        return;
    // The number is that of the other party: the called one for an outbound call, the calling one
    // for an inbound call.
    str number = name_addr_user_part(outbound ? to : from);
    str direction = str_from_cstr(outbound ? "Outbound" : "Inbound");
    // Only the change to "dr" passes both tests, so the clients get one pop per ringing phase and
    // none at the end of the segment.
    if (equals_cstr(phase, "dr") && equals_cstr(talk, "0")) {
        str frame;
        // The number comes from the caller's From: it may hold any byte.
        str_format2(frame, "{ \"action\": \"crmcall\", \"direction\":\"%s\", \"number\":\"%s\" }",
                    format_arg_string(direction), format_arg_string(json_escape(number)));
        // An account may be signed in from several clients, and each WebSocket with the same
        // domain and account gets the frame. Opcode 1 marks it as text.
        for (auto& [id, c] : connection_map)
            if (c.protocol == CONNECTION_WEBSOCKET && c.domain_id == domain && c.account_id == account)
                send_websocket(c, 1, frame);
    }
    if (equals_cstr(get(users, account, users_type), "extensions") &&
        !string_is_empty(get_account_setting(account, str_from_cstr("crm_address"))))
        crm_report_call(account, number, domain, direction, talk, cmc, final);
}

void crm_report_call(int account, const str& number, int domain, const str& direction,
                     const str& talk, const str& cmc, bool final)
{
    str user = get_account_setting(account, str_from_cstr("crm_username"));
    str password = get_account_setting(account, str_from_cstr("crm_password"));
    str address = get_account_setting(account, str_from_cstr("crm_address"));
    str type = get_account_setting(account, str_from_cstr("crm_type"));
    // User, password and address are all required; the type is handed on even when empty.
    if (string_is_empty(user) || string_is_empty(password) || string_is_empty(address))
        return;
    if (call_hooks.crm_login == nullptr)
        return;
    // The key joins domain and account, so domain 1 and account 7 give "1:7" and logins of
    // different accounts stay apart.
    str key;
    str_format2(key, "%d:%d", format_arg_int(domain), format_arg_int(account));
    call_hooks.crm_login(key, domain, account, user, password, address, number, empty_str,
                         direction, talk, cmc, final, type);
}
