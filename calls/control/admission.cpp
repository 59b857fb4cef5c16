/*
 * Works out where a new call comes from and what becomes of it. The authorisation answer and the
 * admission step each run identify_call_origin afresh on the request they are given, so neither
 * relies on a result of the other. Admission then settles the called and caller numbers, tests for
 * an anonymous caller, and for trunk calls tries the address book before the spam provider. The
 * outcome leaves through route_admitted_call as a score and a melody. A lookup script may take the
 * call instead, and it then comes back through resume_incoming_call.
 */
#include "calls/control/admission.h"
#include "calls/presence/registration_contacts.h"

#include "calls/call_records.h"
#include "calls/control/call_log.h"
#include "calls/control/party.h"
#include "calls/control/trunk_destination.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/incoming_calls.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "net/sip_input.h"
#include "runtime/log.h"
#include "runtime/wire_schema.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"

uint32_t anonymous_counter = 1;
admission_services admission_hooks;
void (*route_admitted_call)(const call_request&, const str&, const str&) = incoming_port_call;

// Pairs with call_origin_destroy: each return from authorize_inbound_call and accept_incoming_call
// has to pass through that call, the early rejections included.
void call_origin_init(call_origin& o)
{
    o.domain = 0;
    o.account = 0;
    o.trunk = 0;
    o.loopback = false;
    name_addr_default_init(o.caller);
    str_clear(o.caller_source);
}

void call_origin_destroy(call_origin& o)
{
    str_clear(o.caller_source);
    name_addr_destroy(o.caller);
}

namespace {

str user_of(const name_addr& party) { return sip_uri_user(name_addr_uri_const(party)); }

// The URI user of a header's text; empty for an absent header.
str header_user(const str& text)
{
    if (string_is_empty(text))
        return str();
    name_addr party;
    name_addr_from_text(party, text);
    return user_of(party);
}

void set_party_user(name_addr& party, const str& user)
{
    // The URI is read through a const reference, so a copy is changed and set back. The display
    // name is not touched here.
    sip_uri uri;
    sip_uri_copy(uri, name_addr_uri_const(party));
    sip_uri_set_user(uri, user);
    name_addr_set_uri(party, uri);
}

void line1(int category, int level, int domain, const char* pattern, const str& a)
{
    // Tested before formatting, so a line that is not wanted costs no string work.
    if (!call_log_wanted(category, level, domain))
        return;
    str line;
    str_format1(line, pattern, format_arg_string(a));
    call_log(category, level, domain, line, empty_str);
}

void line0(int category, int level, int domain, const char* text)
{
    if (call_log_wanted(category, level, domain))
        call_log(category, level, domain, str_from_cstr(text), empty_str);
}

// "mailbox" and "noreg" accounts never call out; an "app" account only from
// its app's live WebSocket.
bool extension_may_call(int account, const str& connection)
{
    str use = get_account_setting(account, str_from_cstr("euse"));
    if (equals_cstr(use, "mailbox") || equals_cstr(use, "noreg"))
        return false;
    // Only "app" makes the connection matter. Any other value, an empty one included, may call
    // without the reference being looked at.
    return !equals_cstr(use, "app") || parse_connection_ref(connection);
}

void not_allowed(int domain, int account)
{
    line1(LOG_APP, 5, domain, "User %s is not allowed to place an outbound call",
          account_name(account));
}

void reject(const call_request& request, int code, const char* reason)
{
    post_dialog_state_set(0, request.leg, empty_str, false, false, false, empty_str, code,
                          str_from_cstr(reason), false, empty_str);
}

// The destination extension's score setting, else the domain's.
str caller_score(int account, int domain, const table_column& domain_column)
{
    str value;
    // Account 0, or an account that is not an extension, goes straight to the domain's value. The
    // result can still be empty when neither level sets one, so a caller that needs a word must
    // supply its own.
    if (account > 0 && is_extension(account))
        value = get_account_setting(account, domain_column.name);
    if (string_is_empty(value) && domain > 0)
        value = get(domains, domain, domain_column);
    return value;
}

// The header text with its URI user replaced.
str with_user(const str& header, const str& user)
{
    name_addr party;
    name_addr_from_text(party, header);
    set_party_user(party, user);
    return name_addr_text(party);
}

// Pattern W: each "X" or "x" takes the next counter digit, right-aligned
// ("9XX" with 1 gives 901); every other character stays.
void rewrite_anonymous_caller(call_request& request, const call_origin& origin, const str& pattern)
{
    uint32_t value = anonymous_counter++;
    int n = string_length(pattern);
    // The n leading zeros guarantee that str_right finds n characters however small the counter
    // is. Digits are then matched by position, so one that falls under a fixed character is lost:
    // "X9X" with 12 gives "012" and then 092. A counter longer than the pattern loses its high
    // digits, so "9XX" gives 900 for 100 and 901 again for 101.
    str digits = str_fill_char('0', n) + str_from_unsigned(value);
    digits = str_right(digits, n);
    str number;
    for (int i = 0; i < n; i++) {
        int c = string_char_at(pattern, i);
        append_char(number, static_cast<uint8_t>(c == 'X' || c == 'x' ? string_char_at(digits, i) : c));
    }
    if (call_log_wanted_global(LOG_GENERAL, 5)) {
        str line;
        str_format3(line, "Port %s: Reformat anonymous from %j to %j", format_arg_string(request.leg),
                    format_arg_string(user_of(origin.caller)), format_arg_string(number));
        call_log_global(LOG_GENERAL, 5, line, empty_str);
    }
    // The number goes into the header the caller was read from, so that header and the caller stay
    // in step. Any other source changes From. Only the request is altered; origin.caller keeps the
    // old user.
    if (equals_cstr(origin.caller_source, "pai"))
        request.asserted_identity = with_user(request.asserted_identity, number);
    else if (equals_cstr(origin.caller_source, "ppi"))
        request.preferred_identity = with_user(request.preferred_identity, number);
    else if (equals_cstr(origin.caller_source, "rpi"))
        request.remote_party_id = with_user(request.remote_party_id, number);
    else
        set_party_user(request.from, number);
}

// Steps of a trunk call after the anonymous test: the address book, then
// the spam lookup. True when the call was handed on (or to a script).
bool classify_trunk_caller(const call_request& request, const call_origin& origin,
                           const str& caller_number, const str& called_number)
{
    int domain = origin.domain;
    int trunk = origin.trunk;
    name_addr target, to, caller, diversion, target_party;
    // The request target is wrapped as a party so that it can pass through normalize_party like
    // the three headers.
    name_addr_from_uri(target_party, request.request_uri);
    normalize_party(domain, trunk, target_party, target);
    normalize_party(domain, trunk, request.to, to);
    normalize_party(domain, trunk, origin.caller, caller);
    normalize_party(domain, trunk, request.diversion, diversion);
    trunk_destination dest;
    default_destination(trunk, name_addr_uri_const(target), to, caller, diversion, dest);
    // This is the account the destination leads to, not the calling one in origin.account. Its
    // address book and its score settings are the ones that count below.
    int account = find_account_entry(domain, dest.destination, false).first;
    int book = admission_hooks.find_address_book_entry != nullptr
                   ? admission_hooks.find_address_book_entry(domain, account, caller_number)
                   : 0;
    // An entry typed "black" or "white" is itself the score. Any other type takes the score for
    // found callers, from the extension, then the domain, then the word "adrbook". With no
    // extension setting and a domain value of "3", the call goes on with "3". The entry's melody
    // is passed in each case.
    if (book > 0) {
        str score = get(adrbook, book, adrbook_type);
        if (!equals_cstr(score, "black") && !equals_cstr(score, "white")) {
            score = caller_score(account, domain, domains_score_found);
            if (string_is_empty(score))
                score = str_from_cstr("adrbook");
        }
        route_admitted_call(request, score, get(adrbook, book, adrbook_melody));
        return true;
    }
    // Returning false means nothing has been routed yet, and accept_incoming_call then sends the
    // call on with score "0".
    if (!equals_cstr(get(domains, domain, domains_spamreject), "true"))
        return false;
    str provider = ctrl_read_registry(SETTING_SPAM_PROVIDER);
    // With this provider the address book alone decides, and a caller who reaches this point is
    // not in it, so no script is asked.
    if (equals_cstr(provider, "adrbook")) {
        route_admitted_call(request, caller_score(account, domain, domains_score_not_found),
                           empty_str);
        return true;
    }
    if (string_is_empty(provider) || admission_hooks.js_lookup == nullptr)
        return false;
    return admission_hooks.js_lookup(domain, request, provider, print_uri(request.request_uri),
                                     name_addr_display(request.from), caller_number,
                                     name_addr_display(request.to), called_number);
}

} // namespace

void extension_identity(const call_request& request, name_addr& out)
{
    if (equals_cstr(ctrl_read_registry(SETTING_EXT_FIELD), "from") ||
        string_is_empty(request.preferred_identity))
        name_addr_assign(out, request.from);
    else
        name_addr_assign_text(out, request.preferred_identity);
}

void trunk_call_origin(int trunk, const call_request& request, int& domain, int& account,
                       name_addr& caller, str& caller_source)
{
    if (equals_nocase_cstr(get(trunks, trunk, trunks_global), "true")) {
        trunk_destination dest;
        // The headers go in as they came: normalize_party needs a domain, and the domain is what
        // this call finds out.
        default_destination(trunk, request.request_uri, request.to, request.from, request.diversion,
                            dest);
        domain = dest.domain;
        line1(LOG_TRUNK, 8, domain, "Global trunk sends call into domain %s", domain_name(domain));
    } else {
        domain = to_int(get(trunks, trunk, trunks_domain));
    }
    trunk_caller_identity(trunk, request, caller, caller_source);
    // Has to come last, as it needs both the domain and the caller settled above.
    account = trunk_caller_account(domain, user_of(caller), trunk);
}

void identify_call_origin(const call_request& request, call_origin& o)
{
    // The caller and its source are not reset here. They are written only when an origin is found,
    // so the caller passes in a freshly initialised object.
    o.domain = o.account = o.trunk = 0;
    o.loopback = false;
    if (equals_cstr(request.trunk, "lo")) {
        str to_user = user_of(request.to);
        int domain = 0;
        if (string_char_at(to_user, 0) == '+')
            domain = account_domain(find_account_entry_any_domain(to_user, false).first);
        else
            domain = find_domain(sip_uri_host_lower(request.request_uri));
        // A "+" To user is loopback even when nobody owns the number.
        if (domain != 0 || string_char_at(to_user, 0) == '+') {
            o.domain = domain;
            o.loopback = true;
            name_addr_assign(o.caller, request.from);
            o.caller_source = str_from_cstr("from");
        }
        // A "lo" call ends here even when nothing matched and is never tried as a trunk or an
        // extension. Account and trunk stay 0, so admission skips the permission test and the
        // address book. A "+" number without an owner is authorised as loopback, but its domain 0
        // makes accept_incoming_call answer 404.
        return;
    }
    int trunk = string_is_empty(request.trunk) ? 0 : to_int(request.trunk);
    // A number without a row counts as no trunk, so the settings below are read only from an
    // existing row and the call can still be recognised as an extension's.
    if (trunk > 0 && !row_exists(trunks, trunk))
        trunk = 0;
    if (trunk > 0 && !string_is_empty(get(trunks, trunk, trunks_aadr))) {
        o.trunk = trunk;
        trunk_call_origin(trunk, request, o.domain, o.account, o.caller, o.caller_source);
        return;
    }
    name_addr identity;
    extension_identity(request, identity);
    const sip_uri& uri = name_addr_uri_const(identity);
    int domain = find_domain(sip_uri_host_lower(uri));
    int account = domain != 0 ? find_account(domain, sip_uri_user(uri)) : 0;
    // The trunk stays 0 here even if the request named one, so the call is handled as an
    // extension's from now on: its own credentials, the permission test and no spam lookup. An
    // account of another kind falls through to the trunk.
    if (account != 0 && is_extension(account)) {
        o.domain = domain;
        o.account = account;
        name_addr_assign(o.caller, identity);
        o.caller_source = str_from_cstr("extension");
    } else if (trunk > 0) {
        o.trunk = trunk;
        trunk_call_origin(trunk, request, o.domain, o.account, o.caller, o.caller_source);
    }
}

void authorize_inbound_call(const call_request& request)
{
    call_origin o;
    call_origin_init(o);
    identify_call_origin(request, o);
    // Logged before any decision, so refused calls are recorded too.
    log_sip_rx_invite(o.domain, to_int(request.leg), request.address, request.text);
    std::vector<str_pair> credentials;
    // The order of these tests matters. A trunk call can also carry an account, when its caller
    // maps to a local one, and must be answered as a trunk call before the account is looked at.
    if (o.loopback) {
        line0(LOG_APP, 7, o.domain, "No authentication of call because call comes from loopback trunk");
        // The loopback answer names no domain, whatever was found.
        post_call_authorization(true, true, 0, request.leg, empty_str, empty_str, credentials);
    } else if (o.trunk != 0) {
        line0(LOG_APP, 7, o.domain, "No authentication of call because call comes from trunk");
        trunk_credentials(o.trunk, credentials);
        post_call_authorization(true, true, o.domain, request.leg, empty_str, empty_str, credentials);
    } else if (o.account != 0) {
        if (!extension_may_call(o.account, request.connection)) {
            not_allowed(o.domain, o.account);
            post_call_authorization(false, false, o.domain, request.leg, empty_str, empty_str,
                                    credentials);
        } else {
            // This refers into o.caller, so it must not be used after call_origin_destroy.
            const sip_uri& uri = name_addr_uri_const(o.caller);
            account_credentials(o.account, sip_uri_user(uri), credentials);
            post_call_authorization(true, false, o.domain, request.leg,
                                    get_account_setting(o.account, str_from_cstr("auth_adr")),
                                    sip_uri_host_lower(uri), credentials);
        }
    } else {
        line0(LOG_GENERAL, 5, o.domain,
              "Received incoming call without trunk information and user has not been found");
        post_call_authorization(false, false, o.domain, request.leg, empty_str, empty_str,
                                credentials);
    }
    call_origin_destroy(o);
}

void accept_incoming_call(const call_request& original)
{
    call_origin o;
    call_origin_init(o);
    identify_call_origin(original, o);
    // Comes before everything else because the later steps look settings up by domain. It also
    // catches a trunk call whose trunk yields no domain.
    if (o.domain == 0) {
        if (call_log_wanted_global(LOG_GENERAL, 5)) {
            str line;
            str_format1(line,
                        "Port %s: Received incoming call without trunk information and user has "
                        "not been found",
                        format_arg_string(original.leg));
            call_log_global(LOG_GENERAL, 5, line, empty_str);
        }
        reject(original, 404, "Not Found");
        call_origin_destroy(o);
        return;
    }
    // The trunk test keeps mapped callers out: someone calling in over a trunk whose number maps
    // to a "mailbox" account is not refused for it.
    if (o.trunk == 0 && o.account != 0 && !extension_may_call(o.account, original.connection)) {
        not_allowed(o.domain, o.account);
        reject(original, 403, "Forbidden");
        call_origin_destroy(o);
        return;
    }
    // A working copy, since the anonymous rewrite changes headers and the original is const. It is
    // destroyed at the end, so whatever receives it by reference must copy what it wants to keep.
    call_request request;
    call_request_init(request);
    call_request_copy(request, original);

    str called, caller;
    if (o.trunk != 0 && !string_is_empty(get(trunks, o.trunk, trunks_code)) &&
        admission_hooks.js_trunk_caller_id != nullptr)
        admission_hooks.js_trunk_caller_id(o.trunk, sip_uri_user(request.request_uri),
                                           user_of(request.to), user_of(request.from),
                                           header_user(request.asserted_identity),
                                           header_user(request.preferred_identity),
                                           header_user(request.remote_party_id), called, caller);
    // The script's answer counts only when it gives both numbers. If it returns called "100" and
    // an empty caller, "100" is dropped too and both are worked out from the headers.
    if (string_is_empty(called) || string_is_empty(caller)) {
        called = canonical_number_for_trunk(o.domain, o.trunk, user_of(request.to));
        caller = canonical_number_for_trunk(o.domain, o.trunk, user_of(o.caller));
    }

    // Tests the user as it arrived, not the canonical or script number. An anonymous call skips
    // the address book and the spam lookup, and gets the score "anonymous" even when no rewrite
    // pattern is set.
    if (destination_is_invalid(o.domain, user_of(o.caller))) {
        str pattern = ctrl_read_registry(SETTING_REWRITE_ANONYMOUS);
        if (!string_is_empty(pattern))
            rewrite_anonymous_caller(request, o, pattern);
        route_admitted_call(request, str_from_cstr("anonymous"), empty_str);
    } else if (o.trunk == 0 || !classify_trunk_caller(request, o, caller, called)) {
        // Reached by extension and loopback calls, and by trunk calls that classify_trunk_caller
        // left alone. As that function returns true once it has handed a call on, no call is
        // routed twice.
        route_admitted_call(request, str_from_cstr("0"), empty_str);
    }
    call_request_destroy(request);
    call_origin_destroy(o);
}

void resume_incoming_call(const str& message, int score, const str& target,
                          const str& from_display, const str& from_user, const str& to_display,
                          const str& to_user, const str& melody)
{
    call_request request;
    call_request_init(request);
    // Everything is rebuilt from the message, so the result does not depend on the request
    // admission worked on. The origin and the 404 and 403 tests are not run again.
    decode_call_request(wire_incoming_call, message, request);
    // The target replaces the whole URI, whereas the user overrides below change only the user
    // part and keep the host.
    if (!string_is_empty(target))
        sip_uri_set_text(request.request_uri, target);
    if (!string_is_empty(from_display))
        name_addr_set_display(request.from, from_display);
    if (!string_is_empty(from_user))
        set_party_user(request.from, from_user);
    if (!string_is_empty(to_display))
        name_addr_set_display(request.to, to_display);
    if (!string_is_empty(to_user))
        set_party_user(request.to, to_user);
    route_admitted_call(request, str_from_int(score), melody);
    call_request_destroy(request);
}

bool parse_connection_ref(const str& reference)
{
    // The shortest valid form is a four-character scheme and one digit, such as "tcp:7".
    if (string_length(reference) < 5)
        return false;
    str scheme = str_left(reference, 4);
    if (!equals_cstr(scheme, "tcp:") && !equals_cstr(scheme, "tls:"))
        return false;
    str number = substr_from(reference, 4);
    // Nine digits at most keep the value within a 32-bit int: 999999999 fits, while 9999999999
    // would not.
    if (!is_decimal_number(number) || string_length(number) > 9)
        return false;
    // The number alone picks the connection; the scheme only has to be one of the two. A number
    // that finds no connection gives null and so false.
    connection* c = find_connection(to_int(number));
    return c != nullptr && c->protocol == CONNECTION_WEBSOCKET;
}
