// REGISTER and SUBSCRIBE judged against the table store, their refreshes,
// removals and authentication policy.
//
// registration_request runs these steps; each that refuses answers itself:
//   serves_package            the event package (489 for others)
//   identify_registrant       the From account (404)
//   find_registration_target  the To account or feature code (404)
//   registration_allowed      same domain, an extension, own contacts only (403)
//   read_lifetime             the Expires asked for
//   clear_registrations       Contact "*": every row of the key goes
//   add_or_refresh            lifetime > 0: use_allows_registration,
//                             create_or_match_row, write_registration,
//                             report_new_contact, answer_and_follow_up
//   remove_registration       lifetime 0: the refreshed row goes
#include "calls/presence/registrar.h"

#include <vector>

#include "calls/control/call_clock.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/registration_messages.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/presence_internal.h"
#include "calls/presence/registration_contacts.h"
#include "calls/presence/registration_history.h"
#include "calls/presence/registrar_index.h"
#include "calls/presence/watch_permissions.h"
#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Starts with null entries, so the code below tests an entry before it calls it. A null one skips
// that side effect or takes a default.
registrar_services registrar_hooks = {};

str check_sync_text(const str& user_agent)
{
    // No script answer (no file, no function, a refused text) must not
    // become a NOTIFY without an Event.
    str event;
    if (registrar_hooks.js_check_sync != nullptr)
        event = registrar_hooks.js_check_sync(user_agent, false);
    return string_is_empty(event) ? str_from_cstr("check-sync") : event;
}

namespace {

// Seconds. These hold until read_bounds first runs; after that they are the last values read,
// which is also what registration_lower_bound and registration_upper_bound report.
int lower_bound_s = 30;
int upper_bound_s = 360;

const str blanks = str_from_cstr(" \t\r\n");

// A REGISTER line for the domain: global log, and the domain's own log
// when its level allows.
void register_log(int level, int domain, const str& line)
{
    if (log_enabled(LOG_REGISTER, level))
        log_add_message_global(LOG_REGISTER, level, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(LOG_REGISTER, level, domain))
        log_add_message_domain(LOG_REGISTER, level, domain, line, empty_str);
}

// The same two conditions as in register_log, asked beforehand so that a line nobody wants is not
// formatted.
bool wants_log(int level, int domain)
{
    return log_enabled(LOG_REGISTER, level) ||
           (domain > 0 && log_enabled_domain(LOG_REGISTER, level, domain));
}

bool has_prefix(const str& text, const str& prefix)
{
    // The length test keeps a text shorter than the prefix from matching. An empty prefix would
    // match any text, so callers with configured prefixes drop empty ones first.
    return string_length(prefix) <= string_length(text) &&
           equals(str_left(text, string_length(prefix)), prefix);
}

void read_bounds()
{
    lower_bound_s = to_int(ctrl_read_registry(SETTING_MIN_EXPIRES));
    // A missing, zero or negative minimum falls back to 30 s.
    if (lower_bound_s < 1)
        lower_bound_s = 30;
    upper_bound_s = to_int(ctrl_read_registry(SETTING_MAX_EXPIRES));
    // Keeps the range from turning inside out: a minimum of 60 with a maximum of 20 gives 60 for
    // both.
    if (upper_bound_s < lower_bound_s)
        upper_bound_s = lower_bound_s;
}

int sub_expires()
{
    return to_int(ctrl_read_registry(SETTING_SUB_EXPIRES));
}

// The lifetime a package gets, without the WebRTC rule.
int bounded_lifetime(const str& package, int requested)
{
    // A request of 0 would be raised to a positive lifetime here, so registration_request sorts
    // out removals before it comes this far. With bounds 30 and 360, a REGISTER asking for 10 gets
    // 30 and one asking for 3600 gets 360.
    int lifetime = requested;
    if (string_is_empty(package)) {
        if (lifetime < lower_bound_s)
            lifetime = lower_bound_s;
        else if (lifetime > upper_bound_s)
            lifetime = upper_bound_s;
    } else if (equals_cstr(package, "as-feature-event") || equals_cstr(package, "message-summary")) {
        // These packages get at least five times the minimum. The maximum is applied second and
        // wins a conflict: bounds 100 and 360 raise a request of 60 to 500 and then cut it to 360.
        if (lifetime < 5 * lower_bound_s)
            lifetime = 5 * lower_bound_s;
        if (lifetime > upper_bound_s)
            lifetime = upper_bound_s;
    } else {
        // For the remaining packages, such as "dialog", the requested time is ignored. The
        // configured subscription time counts, kept at or above the minimum.
        lifetime = sub_expires();
        if (lifetime < lower_bound_s)
            lifetime = lower_bound_s;
    }
    return lifetime;
}

int reg_grace()
{
    return to_int(ctrl_read_registry(SETTING_REG_GRACE));
}

str expiry_text(int64_t now_ns, int lifetime)
{
    // Computed in 64 bits, as nanoseconds leave the 32-bit range within a few seconds. The grace
    // is added to positive lifetimes alone: 360 s with a grace of 10 expires 370 s after now.
    int64_t seconds = lifetime;
    if (lifetime > 0)
        seconds += reg_grace();
    return u64_to_hex(static_cast<uint64_t>(now_ns + seconds * 1000000000LL));
}

void save_wall_expiry(int row, int lifetime)
{
    if (!equals_cstr(ctrl_read_registry(SETTING_SAVE_REGISTRATION), "true"))
        return;
    // The expiry in the row's date column is on the monotonic clock, which has no fixed relation
    // to the calendar. This second copy is in wall-clock time.
    uint64_t at = call_time_now();
    // Must add the grace exactly as expiry_text does, or the two stored expiries would name
    // different moments.
    int seconds = lifetime > 0 ? lifetime + reg_grace() : lifetime;
    add_seconds(at, seconds);
    set(registrations, row, registrations_ad, format_sec_ms(at), true, false);
}

// The stream connection a connection tag names: "tcp:N", "tls:N", or a
// tunnelled "ttc:a:N..."/"ttl:a:N..."; null for any other.
connection* tagged_connection(const str& tag)
{
    // "tcp:12" gives connection 12 and "ttl:a:7:x" gives connection 7. The number is checked
    // before it is converted, so a tag with other text there gives null.
    std::vector<str> parts = split(tag, ':');
    if (parts.size() >= 2 && (equals_cstr(parts[0], "tcp") || equals_cstr(parts[0], "tls")))
        return is_decimal_number(parts[1]) ? find_connection(to_int(parts[1])) : nullptr;
    if (parts.size() >= 3 && (equals_cstr(parts[0], "ttc") || equals_cstr(parts[0], "ttl")))
        return is_decimal_number(parts[2]) ? find_connection(to_int(parts[2])) : nullptr;
    return nullptr;
}

// The connection closes 15 s after the registration would run out unless a
// refresh re-arms it.
void keep_stream(const str& tag, int lifetime)
{
    connection* c = tagged_connection(tag);
    // A granted 360 s closes the connection after 375 s. Tags that name no stream connection, such
    // as those of UDP, are left out by the null test.
    if (c != nullptr)
        delete_connection_after(*c, lifetime + 15);
}

bool from_web_client(const str& tag)
{
    std::vector<str> parts = split(tag, ':');
    // Stricter than tagged_connection: tunnelled tags are refused, and the connection must still
    // exist and speak WebSocket.
    if (parts.size() < 2 || !(equals_cstr(parts[0], "tcp") || equals_cstr(parts[0], "tls")) ||
        !is_decimal_number(parts[1]))
        return false;
    connection* c = find_connection(to_int(parts[1]));
    return c != nullptr && c->protocol == CONNECTION_WEBSOCKET;
}

bool is_wrtc_contact(const str& contact_text)
{
    // The contact is the last of the comma-separated route set.
    int comma = find_last(contact_text, str_from_cstr(","));
    // For "<sip:p>,<sip:a;wrtc=true>" the part after the last comma is examined. A parameter on an
    // earlier route entry has no effect.
    str contact = comma < 0 ? contact_text : substr_from(contact_text, comma + 1);
    name_addr na;
    name_addr_from_text(na, trim(contact, blanks));
    return equals_cstr(sip_uri_get_parameter(name_addr_uri_const(na), str_from_cstr("wrtc")),
                       "true");
}

// Address and port only: an empty or odd-sized address would make a
// prefix entry wider than the phone.
void white_list_source(const socket_address& source, const str& transport, int lifetime,
                       const str& comment)
{
    int bytes = string_length(source.address);
    // Port 0 is no port to admit, and a lifetime of 0 or less would give the entry no time to
    // live.
    if (source.port == 0 || (bytes != 4 && bytes != 16) || lifetime <= 0)
        return;
    int list = equals_cstr(transport, "udp") ? ACL_TRANSPORT_UDP : ACL_TRANSPORT_TCP;
    // The prefix counts the address bits plus 16 for the port: 48 for IPv4 and 144 for IPv6. The
    // entry lasts as long as the granted registration.
    acl_add_address(source, 8 * bytes + 16, true, list, lifetime, comment);
}

// The lifetime is what the answer reports to the phone: the granted one on success, the requested
// one or 0 on a refusal.
void answer(const register_request& r, int code, const char* reason, int lifetime)
{
    post_register_response(r, r.cseq, code, str_from_cstr(reason), lifetime);
}

// The user and host of a From or To with the rows they lead to. An account is looked up within its
// domain, so without a domain it stays 0.
struct parsed_party {
    str user;
    str host;
    int domain = 0;
    int account = 0;
};

parsed_party party_of(const str& text)
{
    parsed_party p;
    name_addr na;
    name_addr_from_text(na, text);
    const sip_uri& uri = name_addr_uri_const(na);
    p.user = sip_uri_user(uri);
    // The host is put in lower case before the lookup, and the same form is later handed on as the
    // host or shown in the log.
    p.host = to_lower(sip_uri_host_lower(uri));
    p.domain = find_domain(p.host);
    p.account = p.domain > 0 ? find_account(p.domain, p.user) : 0;
    return p;
}

// Feature-code target of a To user beginning with "*": the key, the code,
// and the account the rest names (0 when none).
struct code_target {
    str key;
    str code;
    bool agent_toggle = false;
    int account = 0;
};

// Builds a key that keeps subscriptions to one code apart by account. With "*87" as pickup code
// and extension 41 at row 12, "*8741" gives key "*8712" and account 12, while "*87" gives key
// "*87" and account 0.
code_target feature_code_target(int domain, const str& user, int from_account)
{
    static table_column* const columns[] = {
        &domains_code_intercom, &domains_code_dndt,   &domains_code_c3,  &domains_code_govm,
        &domains_code_agent_toggle, &domains_code_pickup, &domains_code_cfat,
    };
    code_target t;
    // The first column whose code begins the user part wins. If one code is the start of another,
    // the order of the columns above decides.
    for (table_column* column : columns) {
        str code = domain > 0 ? get(domains, domain, *column) : str();
        // An unset code has to be skipped, because an empty prefix would match any user. If no
        // code fits, the key stays empty and the caller answers 404.
        if (string_is_empty(code) || !has_prefix(user, code))
            continue;
        t.code = code;
        str rest = substr_from(user, string_length(code));
        t.account = string_is_empty(rest) ? 0 : find_account(domain, rest);
        // The cfat code is keyed by the subscriber, whatever follows the code. The key of the
        // other codes is provisional and replaced below where needed.
        str_format2(t.key, "%s%d", format_arg_string(code),
                    format_arg_int(column == &domains_code_cfat ? from_account : t.account));
        if (column == &domains_code_agent_toggle) {
            // The toggle concerns the subscriber as an agent, so its row is part of the key: code,
            // group and subscriber as "<code>12:7", or "<code>7" when no account is named.
            t.agent_toggle = true;
            if (t.account > 0)
                str_format3(t.key, "%s%d:%d", format_arg_string(code), format_arg_int(t.account),
                            format_arg_int(from_account));
            else
                str_format2(t.key, "%s%d", format_arg_string(code), format_arg_int(from_account));
        } else if (column != &domains_code_cfat && t.account == 0) {
            // Drops the "0" that the formatting above appended for a missing account.
            t.key = code;
        }
        break;
    }
    return t;
}

int existing_row(const register_request& r, const str& package, const str& key)
{
    // Tries the most lasting identity first: the instance survives a restarted phone with a new
    // Call-ID, and the contact is the last resort. A result of 0 makes create_or_match_row add a
    // row.
    if (!string_is_empty(r.instance)) {
        int row = find_row2(registrations, registrations_instance.name, r.instance,
                            registrations_event.name, package);
        // One device may serve several accounts with the same instance, so a row under another key
        // is not this registration.
        if (row > 0 && equals(get(registrations, row, registrations_tuser), key))
            return row;
    }
    int row = find_row2(registrations, registrations_callid.name, r.call_id,
                        registrations_event.name, package);
    if (row > 0)
        return row;
    return registration_by_contact(key, r.contact, package);
}

// The contact limit: setting 170, else the domain's, else the account's,
// whichever is an integer last; false when none is.
bool contact_limit(int domain, int account, int& limit)
{
    // Each later level overrides the one before: 10 in the setting, nothing for the domain and 3
    // for the account give 3. When no level holds a number, limit is left untouched and the result
    // must be tested first.
    bool known = false;
    str value = ctrl_read_registry(SETTING_MAX_REGS);
    if (is_number(value)) {
        limit = to_int(value);
        known = true;
    }
    value = get(domains, domain, domains_max_regs);
    if (is_number(value)) {
        limit = to_int(value);
        known = true;
    }
    value = get_account_setting(account, str_from_cstr("max_regs"));
    if (is_number(value)) {
        limit = to_int(value);
        known = true;
    }
    return known;
}

void record_statistics(int domain, int account)
{
    if (registrar_hooks.record_registrations == nullptr)
        return;
    // The binding counts come from the registrar's entries: counting them
    // in the table cost a pass over its bitmaps per new binding.
    registrar_hooks.record_registrations(0, 0, binding_count(), row_count(registrations));
    str d = str_from_int(domain);
    registrar_hooks.record_registrations(domain, 0, domain_binding_count(d),
                                         count(registrations, registrations_domain.name, d));
    str a = str_from_int(account);
    registrar_hooks.record_registrations(domain, account, fuser_binding_count(a),
                                         count(registrations, registrations_fuser.name, a));
}

void status_mail(int account, const char* before, const str& middle, const char* after)
{
    str message = str_from_cstr(before);
    append(message, middle);
    append_cstr(message, after);
    registration_status_email(account, message);
}


void resync_device(const register_request& r, int from_domain, int from_account, int row)
{
    // A device is found by comparing its address in "macs" with the user name of the request, so
    // without a name there is nothing to look up.
    if (string_is_empty(r.username))
        return;
    int mac = find_row(macs, macs_adr.name, r.username);
    if (mac <= 0)
        return;
    str check = get(macs, mac, macs_check_sync);
    // An unidentified device that has not been asked yet is told to reload its configuration.
    // Setting its flag to "true" below makes this happen once, as "true" fits neither this branch
    // nor the next.
    if (string_is_empty(get(macs, mac, macs_vendor)) && string_is_empty(check) &&
        equals_cstr(ctrl_read_registry(SETTING_UPGRADE_CHECK_SYNC), "true")) {
        if (wants_log(4, from_domain)) {
            str line;
            str_format1(line, "MAC %s has no vendor: Request device to reload configuration",
                        format_arg_string(r.username));
            register_log(4, from_domain, line);
        }
        set(macs, mac, macs_check_sync, str_from_cstr("true"), true, false);
        // The plug-and-play window opens after the NOTIFY is sent and lasts at least one minute,
        // even if the setting is empty or 0.
        send_notify_to_registration(from_domain, row, check_sync_text(r.user_agent), str(), str());
        int minutes = to_int(ctrl_read_registry(SETTING_PNP_AFTER));
        if (registrar_hooks.open_plug_and_play != nullptr)
            registrar_hooks.open_plug_and_play(from_account, minutes < 1 ? 1 : minutes);
    } else if (equals_cstr(check, "false")) {
        set(macs, mac, macs_check_sync, str_from_cstr("true"), true, false);
        send_notify_to_registration(from_domain, row, check_sync_text(r.user_agent), str(), str());
    }
}

void subscription_follow_ups(const register_request& r, const str& package, int row,
                             int from_domain, int from_account, int to_account,
                             const code_target& code)
{
    // The phone's own request is carried out first, so the state sent at the end of this function
    // is read after the change.
    if (equals_cstr(package, "as-feature-event") && !string_is_empty(r.body))
        phone_feature_event(from_account, row, r.body);
    if (equals_cstr(package, "message-summary")) {
        if (registrar_hooks.notify_new_voicemail != nullptr)
            registrar_hooks.notify_new_voicemail(from_account, row);
    } else if (equals_cstr(package, "dialog")) {
        // Without a code the subscription watches an account and gets its dialog list. With a code
        // it watches a lamp, handled by the branches below.
        if (string_is_empty(code.code))
            send_initial_dialog_state(to_account, row);
        else if (presence_hooks.notify_button_user_state != nullptr) {
            // An agent lamp needs the full key, which holds group and subscriber. For other codes
            // the bare code is enough, since the account is passed beside it: the one named after
            // the code, else the subscriber's own.
            if (equals(code.code, get(domains, from_domain, domains_code_agent_toggle)))
                presence_hooks.notify_button_user_state(from_account, code.key, row);
            else
                presence_hooks.notify_button_user_state(to_account > 0 ? to_account : from_account,
                                                        code.code, row);
        } else if (equals(code.code, get(domains, from_domain, domains_code_pickup))) {
            // Without the phones' lamp service the pickup lamp still gets
            // its first NOTIFY, as that service would send it.
            notify_pickup_subscriber(from_domain, to_account > 0 ? to_account : from_account, row);
        }
    } else if (equals_cstr(package, "as-feature-event") && to_account > 0 &&
               registrar_hooks.as_feature_event_body != nullptr) {
        // Reports the state of the target account, whereas the body above was applied to the
        // subscriber.
        registrar_hooks.as_feature_event_body(to_account, row);
    }
}

// What the steps of registration_request share.
struct registration_job {
    // A reference, so the job must not outlive the request it was made from.
    const register_request& r;
    str package;                  // the event package, lower case; "" to register
    bool is_registration = false; // a REGISTER rather than a SUBSCRIBE
    parsed_party from, to;
    int to_account = 0;           // the account it targets, 0 for a feature code's none
    code_target code;             // the feature code it targets, if any
    str key;                      // registrations "tuser"
    int64_t now = 0;              // monotonic ns of the request
    int requested = 0;            // the Expires asked for, s
    int lifetime = 0;             // the lifetime granted, s
    int row = 0;                  // the "registrations" row, 0 for none
    bool created = false, tags_changed = false, new_contact = false;

    explicit registration_job(const register_request& request) : r(request) {}
};

// The packages the registrar serves; 489 for the others.
bool serves_package(registration_job& j)
{
    str package = j.r.event_package;
    int semicolon = find_char(package, ';');
    if (semicolon >= 0)
        package = str_left(package, semicolon);
    // Parameters after the semicolon are dropped: "Dialog;id=5" becomes "dialog". This lower-case
    // form is what gets stored and compared from here on.
    j.package = to_lower(trim(package, blanks));
    // A request without an event package is a REGISTER; the later steps rely on this flag to tell
    // the two apart.
    j.is_registration = string_is_empty(j.package);
    if (!j.is_registration && !equals_cstr(j.package, "message-summary") &&
        !equals_cstr(j.package, "dialog") && !equals_cstr(j.package, "as-feature-event")) {
        answer(j.r, 489, "Bad Event", 0);
        return false;
    }
    return true;
}

// Who registers; 404 for an unknown account.
bool identify_registrant(registration_job& j)
{
    j.from = party_of(j.r.from);
    if (j.from.account != 0)
        return true;
    // A true result means the hook has taken over the request, so no answer is sent here and the
    // remaining steps are skipped.
    if (registrar_hooks.unprovisioned_device_register != nullptr &&
        registrar_hooks.unprovisioned_device_register(j.r))
        return false;
    // A hint for the log alone: with a single domain, an unknown host most likely means that the
    // phone is set up with an address the domain does not carry.
    if (row_count(domains) == 1 && j.from.domain == 0 && log_enabled(LOG_REGISTER, 5)) {
        str line;
        str_format1(line,
                    "You have only one domain and the domain %s cannot be found, consider "
                    "using \"localhost\" as the domain name",
                    format_arg_string(j.from.host));
        log_add_message_global(LOG_REGISTER, 5, 0, line, empty_str);
    }
    answer(j.r, 404, "Not Found", 0);
    return false;
}

// Whom or which feature code it targets; 404 for nothing.
bool find_registration_target(registration_job& j)
{
    j.to = party_of(j.r.to);
    j.to_account = j.to.account;
    // An account of that name wins, even if its name starts with "*". Feature codes are tried for
    // the rest.
    if (j.to_account > 0) {
        j.key = str_from_int(j.to_account);
    } else if (!string_is_empty(j.to.user) && string_char_at(j.to.user, 0) == '*') {
        j.code = feature_code_target(j.to.domain, j.to.user, j.from.account);
        // May be 0, as for a bare "*87"; the later steps must accept a target without an account.
        j.to_account = j.code.account;
        j.key = j.code.key;
        if (wants_log(9, j.to.domain)) {
            str line;
            str_format2(line, "Registering starcode %s to %s", format_arg_string(j.to.user),
                        format_arg_string(j.key));
            register_log(9, j.to.domain, line);
        }
    }
    // Reached for an unknown user and for a "*" user that fits none of the domain's codes.
    if (string_is_empty(j.key)) {
        answer(j.r, 404, "Not Found", 0);
        return false;
    }
    return true;
}

bool registration_allowed(const registration_job& j)
{
    // Both parties must be in one domain. This comes first, as the later checks compare accounts
    // without looking at domains again.
    if (j.from.domain != j.to.domain) {
        answer(j.r, 403, "Forbidden", 0);
        return false;
    }
    // Applies to subscriptions as well: account types other than extensions can't hold rows here.
    if (!equals_cstr(get(users, j.from.account, users_type), "extensions")) {
        answer(j.r, 404, "Registration Not Possible", 0);
        return false;
    }
    // The digest proved the From account only: a REGISTER may bind
    // contacts to that account alone, or any extension could take
    // another's calls.
    if (j.is_registration && (!string_is_empty(j.code.code) || j.to_account != j.from.account)) {
        answer(j.r, 403, "Forbidden", 0);
        return false;
    }
    // For a code that names no account, the permission is asked with account 0.
    if (equals_cstr(j.package, "dialog") && !dialog_subscribe_allowed(j.to_account, j.from.account)) {
        answer(j.r, 403, "Forbidden", 0);
        return false;
    }
    return true;
}

void read_lifetime(registration_job& j)
{
    // Taken once, so that the expiry and the start time written later count from the same moment.
    j.now = call_monotonic_now();
    // Text that is no number is logged but not refused; the conversion below decides what it
    // counts as.
    if (!is_number(j.r.expires) && wants_log(3, j.to.domain)) {
        str line;
        str_format1(line, "Registration: Cannot handle expiration %s", format_arg_string(j.r.expires));
        register_log(3, j.to.domain, line);
    }
    j.requested = to_int(j.r.expires);
    // Still unbounded: its being 0 or not selects removal or refresh. write_registration replaces
    // it with the granted time.
    j.lifetime = j.requested;
}

// Contact "*" with lifetime 0 removes every row of the key and package.
void clear_registrations(registration_job& j)
{
    if (j.lifetime != 0) {
        if (wants_log(3, j.to.domain))
            register_log(3, j.to.domain,
                         str_from_cstr("Registration: Cannot remove all registrations after a duration"));
    } else {
        if (j.is_registration)
            status_mail(j.from.account, "Account ", account_name_addr(j.from.account, j.r.from),
                        " requested clearing of registration database");
        // Matched by package too, so "*" in a subscription leaves the contacts of the same key
        // alone. The rows are collected before the loop starts deleting.
        resultset rows = find_rows2(registrations, registrations_tuser.name, j.key,
                                    registrations_event.name, j.package);
        for (int id : rows)
            delete_registration(id);
    }
    j.lifetime = 0;
}

// The account's use may forbid registering (403).
bool use_allows_registration(const registration_job& j)
{
    // The use limits contacts alone; a subscription passes whatever the account is used for.
    if (!j.is_registration)
        return true;
    str use = get_account_setting(j.from.account, str_from_cstr("euse"));
    // An "app" account may register from a WebSocket client, but not from a desk phone.
    if (equals_cstr(use, "noreg") || equals_cstr(use, "mailbox") ||
        (equals_cstr(use, "app") && !from_web_client(j.r.socket))) {
        answer(j.r, 403, "Forbidden", j.requested);
        return false;
    }
    return true;
}

// A new row within the contact limit (403 past it), or the refreshed one
// checked for changed tags.
bool create_or_match_row(registration_job& j)
{
    // The limit is judged for new rows alone, so a phone that already has its row can refresh even
    // after the limit was lowered.
    if (j.row == 0) {
        if (j.is_registration) {
            // The key's rows of every package bound the count from above
            // at once; only a key that may be at its limit is counted, since
            // a sender with a fresh Call-ID per REGISTER gives it a row each.
            int limit = 0;
            if (contact_limit(j.from.domain, j.from.account, limit) &&
                count(registrations, registrations_tuser.name, j.key) >= limit &&
                count_matching2(registrations, registrations_tuser.name, j.key,
                                registrations_event.name, str()) >= limit) {
                answer(j.r, 403, "Too Many Registrations", j.requested);
                return false;
            }
            // Marks the contact for the mail, the history and the device check that follow once
            // the row is filled.
            j.new_contact = true;
            if (registrar_hooks.count_new_contact != nullptr)
                registrar_hooks.count_new_contact(j.from.domain, j.from.account);
        }
        j.row = create_row(registrations, false);
        j.created = true;
        record_statistics(j.from.domain, j.from.account);
        if (j.is_registration) {
            if (registrar_hooks.csta_notify_setting_change != nullptr)
                registrar_hooks.csta_notify_setting_change(j.from.domain, j.from.account,
                                                           str_from_cstr("REGISTER"),
                                                           str_from_cstr("true"));
            if (registrar_hooks.update_last_call != nullptr)
                registrar_hooks.update_last_call(j.from.account);
        }
    } else if (!j.is_registration &&
               (!equals(get(registrations, j.row, registrations_from), j.r.from) ||
                !equals(get(registrations, j.row, registrations_to), j.r.to))) {
        // The comparison has to run before write_registration stores the new From and To. A change
        // means the phone began its subscription anew, so the start time is set again.
        j.tags_changed = true;
        str line;
        str_format2(line, "Account %s changed tags for %s subscription",
                    format_arg_string(account_name_addr(j.from.account, j.r.from)),
                    format_arg_string(j.package));
        registration_status_email(j.from.account, line);
    }
    return true;
}

str registration_address(const register_request& r)
{
    str adr;
    str_format2(adr, "%s:%s", format_arg_string(r.transport), format_arg_string(format_ip_port(r.source)));
    return adr;
}

void write_registration(registration_job& j)
{
    const register_request& r = j.r;
    mutex_must_own(ctrl_run_mutex, "registration_request", 1);
    // Read again for each grant, so a changed setting takes effect with the next request.
    read_bounds();
    j.lifetime = bounded_lifetime(j.package, j.requested);
    // A WebRTC contact gets one day whatever the bounds or the request say. This must follow the
    // line above, which would otherwise overwrite it.
    if (is_wrtc_contact(r.contact))
        j.lifetime = 86400;

    const struct {
        table_column* column;
        str value;
    } columns[] = {
        { &registrations_domain, str_from_int(j.from.domain) },
        { &registrations_from, r.from },
        { &registrations_to, r.to },
        { &registrations_fuser, str_from_int(j.from.account) },
        { &registrations_tuser, j.key },
        { &registrations_event, j.package },
        { &registrations_callid, r.call_id },
        { &registrations_instance, r.instance },
        { &registrations_contact, r.contact },
        { &registrations_www, r.www },
        { &registrations_user_agent, r.user_agent },
        { &registrations_un, r.username },
        { &registrations_adr, registration_address(r) },
        { &registrations_socket, r.socket },
        { &registrations_date, expiry_text(j.now, j.lifetime) },
    };
    // A refresh rewrites the same columns as a new row, so a phone that changed its address,
    // contact or connection is reached at the new one.
    for (const auto& c : columns)
        set(registrations, j.row, *c.column, c.value, false, false);
    save_wall_expiry(j.row, j.lifetime);
    keep_stream(r.socket, j.lifetime);
    // A plain refresh keeps the old start time, which therefore tells how long the registration
    // has lasted.
    if (j.created || j.tags_changed)
        set(registrations, j.row, registrations_start, u64_to_hex(static_cast<uint64_t>(j.now)),
            false, false);
}

// A phone's binding goes (un-REGISTER, expiry, closed connection): the
// history notes the contacts left, so that outages show in it.
void delete_contact_with_history(int row)
{
    // The columns are copied before the deletion, as the history entry still needs them when the
    // row is gone.
    int account = to_int(get(registrations, row, registrations_fuser));
    bool binding = string_is_empty(get(registrations, row, registrations_event));
    str ua = get(registrations, row, registrations_user_agent);
    str adr = get(registrations, row, registrations_adr);
    str contact = get(registrations, row, registrations_contact);
    delete_registration(row);
    // Subscriptions, which have an event package, leave no history, and neither does an account
    // whose "users" row no longer exists.
    if (!binding || account <= 0 || !row_exists(users, account))
        return;
    // Counted after the deletion, so an entry with 0 marks the moment when the account became
    // unreachable.
    add_registration_history(account, call_time_now(), false, ua, adr, contact,
                             account_contact_count(account));
}

// The status mail, the history entry and the device's syslog of a contact
// the account did not have.
void report_new_contact(const registration_job& j)
{
    // Set for a REGISTER that created a row, so refreshes and subscriptions send no mail.
    if (!j.new_contact)
        return;
    const register_request& r = j.r;
    str line;
    str_format3(line, "Account %s is registering a new contact from %s:%s",
                format_arg_string(account_name(j.from.account)), format_arg_string(r.transport),
                format_arg_string(format_ip_port(r.source)));
    registration_status_email(j.from.account, line);
    // Runs after write_registration, so the count is taken with the new row already filled in.
    add_registration_history(j.from.account, call_time_now(), true, r.user_agent,
                             registration_address(r), r.contact,
                             account_contact_count(j.from.account));
    if (equals_cstr(get_account_setting(j.from.account, str_from_cstr("syslog")), "true") &&
        registrar_hooks.syslog_enable_device != nullptr)
        registrar_hooks.syslog_enable_device(j.from.account, r.source);
}

// The answer goes first, then the follow-ups that send their own NOTIFYs.
void answer_and_follow_up(const registration_job& j)
{
    const register_request& r = j.r;
    answer(r, 200, "Ok", j.lifetime);
    str comment;
    str_format1(comment, "REGISTER %s", format_arg_string(account_address(j.from.account)));
    white_list_source(r.source, r.transport, j.lifetime, comment);
    // The row is looked up again here and before the device check, in case a step in between
    // removed it.
    if (row_exists(registrations, j.row)) {
        subscription_follow_ups(r, j.package, j.row, j.from.domain, j.from.account, j.to_account,
                                j.code);
        // Asking a device to reload is tied to a new contact; doing it on refreshes would repeat
        // the check every few minutes.
        if (j.new_contact && row_exists(registrations, j.row))
            resync_device(r, j.from.domain, j.from.account, j.row);
    }
}

void add_or_refresh(registration_job& j)
{
    // Both checks answer a refusal themselves and run before the row is made, so a refused request
    // leaves no row behind.
    if (!use_allows_registration(j) || !create_or_match_row(j))
        return;
    write_registration(j);
    report_new_contact(j);
    answer_and_follow_up(j);
}

// Lifetime 0 for one contact: its row goes.
void remove_registration(const registration_job& j)
{
    // Removing what is not there is no error: the caller still answers 200.
    if (j.row <= 0)
        return;
    delete_contact_with_history(j.row);
    if (j.to_account > 0 && registrar_hooks.csta_notify_setting_change != nullptr)
        registrar_hooks.csta_notify_setting_change(j.to.domain, j.to_account,
                                                   str_from_cstr("REGISTER"), str_from_cstr("false"));
    if (j.is_registration)
        status_mail(j.from.account, "Account ", account_name_addr(j.from.account, j.r.from),
                    " is removing a registration");
}

} // namespace

int registration_lower_bound() { return lower_bound_s; }
int registration_upper_bound() { return upper_bound_s; }

void registration_request(const register_request& r)
{
    registration_job j(r);
    // The order is fixed, because each step reads what the earlier ones filled in: the code target
    // needs the From account, and the permission check needs both parties and the key. After a
    // failure nothing more is sent.
    if (!serves_package(j) || !identify_registrant(j) || !find_registration_target(j) ||
        !registration_allowed(j))
        return;
    read_lifetime(j);
    if (equals_cstr(r.contact, "*")) {
        clear_registrations(j);
    } else {
        j.row = existing_row(r, j.package, j.key);
        // add_or_refresh answers on its own, with the granted lifetime and before its follow-ups,
        // so it must return here. The two removing paths share the 200 with lifetime 0 below.
        if (j.lifetime != 0) {
            add_or_refresh(j);
            return;
        }
        remove_registration(j);
    }
    answer(r, 200, "Ok", 0);
}

// --- refresh, removal, expiry ---------------------------------------------------------------

namespace {

// One exception from the NOTIFY on refresh: a package, and the start of a user agent in lower case
// or "*".
struct exception_pair {
    str package;
    str prefix;
};
str exceptions_text;
bool exceptions_parsed = false;
std::vector<exception_pair> exceptions;

void refresh_exceptions()
{
    str text = ctrl_read_registry(SETTING_UPDATE_EXCEPTIONS);
    // Parses again just when the setting's text changed. The flag is needed for the first call,
    // when an empty setting would equal the initial empty text.
    if (exceptions_parsed && equals(text, exceptions_text))
        return;
    exceptions_parsed = true;
    exceptions_text = text;
    exceptions.clear();
    for (const str& item : split(text, ';')) {
        std::vector<str> parts = split(item, ':');
        if (parts.size() < 2)
            continue;
        // "dialog:Abc; message-summary:*" gives the pairs dialog with "abc" and message-summary
        // with "*". The package keeps its case, so it has to be written in lower case to match the
        // stored ones.
        exception_pair p{ trim(parts[0], blanks), to_lower(trim(parts[1], blanks)) };
        if (string_is_empty(p.package) || string_is_empty(p.prefix))
            continue;
        exceptions.push_back(p);
    }
}

bool notify_excepted(const str& package, const str& user_agent)
{
    refresh_exceptions();
    // Put in lower case like the prefixes, which makes the comparison ignore case.
    str ua = to_lower(user_agent);
    for (const exception_pair& p : exceptions)
        if (equals(p.package, package) && (equals_cstr(p.prefix, "*") || has_prefix(ua, p.prefix)))
            return true;
    return false;
}

} // namespace

int registration_request_update(const str& call_id, uint32_t, const str& expires, const str& body)
{
    mutex_must_own(ctrl_run_mutex, "registration_request_update", 1);
    int row = find_row(registrations, registrations_callid.name, call_id);
    // An unknown Call-ID may belong to a device that is not provisioned yet, so the hook learns of
    // it. The result 0 says that nothing was extended.
    if (row <= 0) {
        if (registrar_hooks.unprovisioned_device_refresh != nullptr)
            registrar_hooks.unprovisioned_device_refresh(call_id);
        return 0;
    }
    str package = get(registrations, row, registrations_event);
    // The package comes from the row, so the refresh follows the same bounds as the first request.
    // They are those of the last read_bounds, not read anew here.
    int lifetime = bounded_lifetime(package, to_int(expires));
    set(registrations, row, registrations_date, expiry_text(call_monotonic_now(), lifetime), false,
        false);
    save_wall_expiry(row, lifetime);
    keep_stream(get(registrations, row, registrations_socket), lifetime);
    int fuser = to_int(get(registrations, row, registrations_fuser));
    if (registrar_hooks.update_last_call != nullptr)
        registrar_hooks.update_last_call(fuser);
    if (!string_is_empty(body) && equals_cstr(package, "as-feature-event")) {
        phone_feature_event(fuser, row, body);
        // The row is checked again after the phone's body was handled, since the reply is
        // addressed to it.
        if (registrar_hooks.as_feature_event_body != nullptr && row_exists(registrations, row))
            registrar_hooks.as_feature_event_body(fuser, row);
    }
    // A subscription gets its last stored document again, so a phone that missed a NOTIFY catches
    // up on refresh. Contacts have no package and get none; user agents on the exception list are
    // spared.
    if (!string_is_empty(package) && row_exists(registrations, row) &&
        !notify_excepted(package, get(registrations, row, registrations_user_agent)))
        send_notify_to_registration(to_int(get(registrations, row, registrations_domain)), row,
                                    package, get(registrations, row, registrations_ct),
                                    get(registrations, row, registrations_body));
    return lifetime;
}

void remove_registration_by_callid(const str& call_id)
{
    int row = find_row(registrations, registrations_callid.name, call_id);
    // Serves contacts and subscriptions alike; the called function writes history for contacts
    // alone.
    if (row > 0)
        delete_contact_with_history(row);
}

bool registration_alive(int row, int64_t now_ns)
{
    // By reference: every contact of an account is checked per new one.
    if (registration_expired(get_ref(registrations, row, registrations_date), now_ns)) {
        // Asking also cleans up: after a false result the row is gone and must not be read any
        // more.
        delete_registration(row);
        return false;
    }
    return true;
}

// --- authentication policy ------------------------------------------------------------------

void rest_registration(const rest_register_request& r)
{
    // Chooses how the request is to be authenticated and posts that choice under its Call-ID; no
    // registration row is written here.
    parsed_party from = party_of(r.from);
    // For "rest:12" the number after the 5 characters names connection 12. It must still be open
    // and logged in as the very account in From, otherwise the normal checks below apply.
    if (has_prefix(r.socket, str_from_cstr("rest:")) && from.account > 0) {
        str number = substr_from(r.socket, 5);
        connection* c = is_decimal_number(number) ? find_connection(to_int(number)) : nullptr;
        if (c != nullptr && c->account_id == from.account) {
            if (log_wanted(LOG_APP, 8, from.domain)) {
                str line;
                str_format1(line, "Allow registration without further authentication for %s",
                            format_arg_string(account_address(from.account)));
                log_add_message_both(LOG_APP, 8, from.domain, line);
            }
            post_register_policy_set(true, from.domain, r.call_id, str(), str(), {}, true);
            return;
        }
    }
    if (from.account > 0) {
        if (equals_cstr(get(users, from.account, users_type), "extensions")) {
            std::vector<str_pair> credentials;
            // An extension gets its credentials, together with the address setting and the host as
            // the request gave it.
            account_credentials(from.account, from.user, credentials);
            post_register_policy_set(true, from.domain, r.call_id,
                                     get_account_setting(from.account, str_from_cstr("auth_adr")),
                                     from.host, credentials, false);
        } else {
            // An account of another type has no credentials to offer; registration_allowed turns
            // it down later.
            post_register_policy_set(true, from.domain, r.call_id, str(), str(), {}, false);
        }
        return;
    }
    // A user name of 12 characters may be the MAC address of a device without an account yet. A
    // leading "+" marks a phone number of the same length and is left out.
    if (string_length(from.user) == 12 && string_char_at(from.user, 0) != '+') {
        str mac = hex_decode(from.user);
        // Twelve hex digits such as "0a1b2c3d4e5f" decode to 6 bytes. Any other length means the
        // name was no MAC address, so the hook is not asked.
        if (string_length(mac) == 6 && registrar_hooks.device_known != nullptr &&
            registrar_hooks.device_known(mac)) {
            post_register_policy_set(true, 0, r.call_id, str(), from.host, {}, true);
            return;
        }
    }
    // Neither an account nor a known device: the negative policy is posted too, so that the
    // request does not wait for a decision.
    post_register_policy_set(false, 0, r.call_id, str(), str(), {}, false);
}
