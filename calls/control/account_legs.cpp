#include "calls/control/account_legs.h"

#include <vector>
#include "calls/call_records.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "net/listen_ports.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


static const int CODEC_COUNT_LIMIT = 256;

static bool is_true(const str& value) { return equals_cstr(value, "true"); }

static str setting_of(int account, const char* column)
{
    return get_account_setting(account, str_from_cstr(column));
}

// What every leg of one ringing shares.
struct leg_common {
    int call = 0;
    int domain = 0;
    int account = 0;
    bool secure = false;
    str from;        // as the leg row keeps it
    str to;
    str sent_from;   // as the dialogs carry it
    str privacy;
    str preferred_identity;
    str asserted_identity;
    str caller_port; // the calling leg's "id"
    str codecs;
    bool codec_lock = true;
    bool capture = false;
};

static void fill_common_start(const leg_common& c, dialog_start& d, const str& call_id)
{
    d.call_id = call_id;
    d.domain = c.domain;
    d.caller_leg = c.caller_port;
    d.secure = c.secure;
    d.from = c.sent_from;
    d.to = c.to;
    d.preferred_identity = c.preferred_identity;
    d.asserted_identity = c.asserted_identity;
    d.privacy = c.privacy;
    d.referred_by = get(cobjs, c.call, cobjs_referred_by);
    d.diversion = get(cobjs, c.call, cobjs_diversion);
    d.codecs = c.codecs;
    d.codec_lock = c.codec_lock;
    d.codec_count = CODEC_COUNT_LIMIT;
}

static void start_leg(const leg_common& c, int leg, const dialog_start& d, resultset& result)
{
    post_start_dialog_set(d);
    if (c.capture)
        post_set_pcap(d.call_id, c.call);
    set(legs, leg, legs_ext, str_from_int(c.account), false, false);
    if (call_hooks.stats_record_extension_calls != nullptr)
        call_hooks.stats_record_extension_calls(c.account);
    write_row(legs, leg, false);
    resultset_insert(result, leg);
}

static int teams_trunk(int domain)
{
    int best = 0;
    for (int trunk : find_rows(trunks, trunks_domain.name, str_from_int(domain)))
        if (is_true(get(trunks, trunk, trunks_teams)) && trunk > best)
            best = trunk;
    return best;
}

// "adr" is "transport:address:port"; an IPv6 address keeps its colons.
static str address_of_adr(const str& adr)
{
    std::vector<str> parts;
    str rest = adr;
    for (;;) {
        int at = find_char(rest, ':');
        if (at < 0) {
            parts.push_back(rest);
            break;
        }
        parts.push_back(str_left(rest, at));
        rest = substr_from(rest, at + 1);
    }
    if (parts.size() <= 2)
        return str();
    str address = parts[1];
    for (size_t i = 2; i + 1 < parts.size(); i++) {
        append_cstr(address, ":");
        append(address, parts[i]);
    }
    return address;
}

static int web_listener_port(bool tls, const str& raw_address) { return get_http_port(tls, raw_address); }
static int (*web_port)(bool, const str&) = web_listener_port;

void set_account_leg_web_ports(int (*port)(bool tls, const str& raw_address))
{
    web_port = port != nullptr ? port : web_listener_port;
}

static str ring_host_pair(int domain, const str& adr)
{
    str address = address_of_adr(adr);
    if (string_is_empty(address) || call_hooks.pbx_host_for_domain == nullptr)
        return str();
    str host = call_hooks.pbx_host_for_domain(domain, address);
    if (string_is_empty(host))
        return str();
    str raw = parse_ip_address(trim_right_char(trim_left_char(address, '['), ']'));
    return contact_web_addresses(host, web_port(false, raw), web_port(true, raw));
}

static bool contact_is_webrtc(const str& contact)
{
    name_addr na;
    name_addr_from_text(na, contact);
    return is_true(sip_uri_get_parameter(name_addr_uri_const(na), str_from_cstr("wrtc")));
}

resultset create_account_legs(const contact_sets& contacts, int call, int calling_leg,
                              const str& from, const str& to, const str& preferred_identity,
                              int account, bool secure, bool keep_identity)
{
    resultset result;
    leg_common c;
    c.call = call;
    c.domain = call_domain(call);
    c.account = account;
    c.secure = secure;
    c.from = from;
    c.to = to;
    c.sent_from = from;
    if (is_true(get(cobjs, call, cobjs_clip)) && !keep_identity) {
        // RFC 3261 8.1.1.3: the anonymous From, with Privacy to match.
        c.sent_from = str_from_cstr("\"Anonymous\" <sip:anonymous@anonymous.invalid>");
        c.privacy = str_from_cstr("id");
    }
    if (is_true(get(domains, c.domain, domains_extn_pai))) {
        c.preferred_identity = preferred_identity;
        int caller = to_int(get(legs, calling_leg, legs_ext));
        if (caller != 0)
            c.asserted_identity = account_name_addr(caller, str());
    }
    c.caller_port = get(legs, calling_leg, legs_id);
    c.codecs = setting_of(account, "codecs");
    c.codec_lock = is_true(ctrl_read_registry(SETTING_CODEC_LOCK));
    c.capture = is_true(setting_of(account, "pcap"));

    if (!resultset_empty(contacts.external)) {
        int trunk = teams_trunk(c.domain);
        if (trunk != 0) {
            str call_id = new_call_tag();
            int leg = create_leg(false, str(), call_id, from, to, call, secure);
            if (leg != 0) {
                dialog_start d;
                fill_common_start(c, d, call_id);
                d.trunk = str_from_int(trunk);
                trunk_credentials(trunk, d.credentials);
                str_format2(d.request_uri, "sip:%s@%s", format_arg_string(account_name(account)),
                            format_arg_string(get(trunks, trunk, trunks_reg_registrar)));
                append_cstr(d.request_uri, ";user=phone");
                d.outbound_proxy = get(trunks, trunk, trunks_outbound_proxy);
                d.user_header = get(trunks, trunk, trunks_user_defined_hdr);
                set(legs, leg, legs_trunk, str_from_int(trunk), false, false);
                start_leg(c, leg, d, result);
            }
        }
    }
    if (resultset_empty(contacts.sip) && resultset_empty(contacts.push))
        return result;

    bool no_app = is_true(setting_of(account, "disable_app")) ||
                  equals_cstr(setting_of(account, "use_app"), "false");
    bool no_voip = is_true(setting_of(account, "disable_voip"));
    str melody = get(cobjs, call, cobjs_melody);
    str score = get(cobjs, call, cobjs_score);
    for (int registration : contacts.sip) {
        str contact = get(registrations, registration, registrations_contact);
        if (no_app || no_voip) {
            bool webrtc = contact_is_webrtc(contact);
            if ((webrtc && no_app) || (!webrtc && no_voip))
                continue;
        }
        str call_id = new_call_tag();
        str registration_id = get(registrations, registration, registrations_callid);
        int leg = create_leg(false, str(), call_id, from, to, call, secure);
        if (leg == 0)
            continue;
        dialog_start d;
        fill_common_start(c, d, call_id);
        d.registration = registration_id;
        d.connection = get(registrations, registration, registrations_socket);
        int fuser = to_int(get(registrations, registration, registrations_fuser));
        account_credentials(fuser, account_name(fuser), d.credentials);
        d.request_uri = contact;
        d.score = score;
        if (!string_is_empty(melody)) {
            d.melody = melody;
            d.web_addresses = ring_host_pair(c.domain, get(registrations, registration, registrations_adr));
        }
        set(legs, leg, legs_reg, registration_id, false, false);
        start_leg(c, leg, d, result);
    }
    if (!no_app) {
        for (int token_row : contacts.push) {
            str token = get(fcmregs, token_row, fcmregs_token);
            int user = to_int(get(fcmregs, token_row, fcmregs_user));
            str call_id = new_call_tag();
            int leg = create_leg(false, str(), call_id, from, to, call, secure);
            if (leg == 0)
                continue;
            set(legs, leg, legs_ext, str_from_int(account), false, false);
            if (call_log_wanted_global(LOG_SIP, 5)) {
                str line;
                str_format2(line, "Create app leg %d for user %s", format_arg_int(leg),
                            format_arg_string(account_name(account)));
                call_log_global(LOG_SIP, 5, line, empty_str);
            }
            dialog_start d;
            fill_common_start(c, d, call_id);
            d.connection = str_from_cstr("fcm:") + token;
            account_credentials(user, account_name(user), d.credentials);
            d.request_uri = str_from_cstr("sip:") + domain_name(c.domain);
            d.score = score;
            start_leg(c, leg, d, result);
        }
    }
    calculate_dialog_state(account);
    return result;
}

resultset call_account(const contact_sets& contacts, int call, int calling_leg, const str& from,
                       const str& to, int account, bool secure, bool keep_identity)
{
    return create_account_legs(contacts, call, calling_leg, from, to, str(), account, secure,
                               keep_identity);
}

bool extension_accepts_call(int account, bool apply_call_waiting, bool must_be_idle, bool internal)
{
    if (account == 0)
        return true;
    str waiting = setting_of(account, "cw");
    bool waiting_off = apply_call_waiting &&
                       (equals_cstr(waiting, "false") ||
                        (equals_cstr(waiting, "external") && internal) ||
                        (equals_cstr(waiting, "internal") && !internal));
    str account_text = str_from_int(account);
    if (waiting_off) {
        if (!string_is_empty(active_external_call(account)))
            return false;
        return find_row(legs, legs_ext.name, account_text) == 0;
    }
    str lines = setting_of(account, "lines");
    if (string_is_empty(lines))
        return true;
    if (must_be_idle)
        return find_row(legs, legs_ext.name, account_text) == 0;
    int limit = to_int(lines);
    std::vector<int> calls;
    for (int leg : find_rows(legs, legs_ext.name, account_text)) {
        if (static_cast<int>(calls.size()) >= limit)
            break;
        int call = to_int(get(legs, leg, legs_ref));
        bool seen = false;
        for (int c : calls)
            seen = seen || c == call;
        if (!seen)
            calls.push_back(call);
    }
    return static_cast<int>(calls.size()) < limit;
}

int find_other_leg(int call, int leg)
{
    if (!call_exists(call))
        return 0;
    if (leg == 0)
        leg = to_int(get(cobjs, call, cobjs_leg));
    for (int other : call_legs(call))
        if (other != leg && !equals_cstr(get(legs, other, legs_state), LEG_STATE_TERMINATED))
            return other;
    return 0;
}

int find_account_leg(int account, int leg, bool other)
{
    int call = leg > 0 ? to_int(get(legs, leg, legs_ref)) : 0;
    if (!call_exists(call))
        return 0;
    str ext = str_from_int(account);
    int found = 0;
    for (int l : call_legs(call)) {
        if (equals_cstr(get(legs, l, legs_state), LEG_STATE_TERMINATED))
            continue;
        if (equals(get(legs, l, legs_ext), ext) != other)
            found = l;
    }
    return found;
}

int call_main_leg(int call) { return call_exists(call) ? to_int(get(cobjs, call, cobjs_leg)) : 0; }

str call_language(int call)
{
    str language = call > 0 ? get(cobjs, call, cobjs_lang) : str();
    if (string_is_empty(language) && call != 0)
        language = get(domains, call_domain(call), domains_lang_audio);
    if (string_is_empty(language))
        language = ctrl_read_registry(SETTING_LANGUAGE_AUDIO);
    return string_is_empty(language) ? str_from_cstr("en") : language;
}

void connect_legs(const str& a, const str& b, bool answer)
{
    post_play_music(b, str(), str(), 0, 0);
    post_play_music(a, str(), str(), 0, 0);
    if (answer) {
        int leg_a = string_is_empty(a) ? 0 : find_row(legs, legs_id.name, a);
        int leg_b = string_is_empty(b) ? 0 : find_row(legs, legs_id.name, b);
        post_dialog_state_set(leg_b, b, str(), false, false, false, str(), 200, str_from_cstr("Ok"),
                              false, str());
        post_dialog_state_set(leg_a, a, str(), false, false, false, str(), 200, str_from_cstr("Ok"),
                              false, b);
    }
    post_connect_calls(b, a);
}

str expand_account_template(const str& pattern, int account, const str& from)
{
    if (account == 0)
        return str();
    static const table_column* const params[] = { &users_param1, &users_param2, &users_param3 };
    str out;
    const char* p = reinterpret_cast<const char*>(str_data(pattern));
    int64_t n = string_length(pattern);
    for (int64_t i = 0; i < n; i++) {
        if (p[i] != '$' || i + 1 >= n) {
            if (p[i] != '$')
                append_char(out, p[i]);
            continue;
        }
        char code = p[++i];
        str value;
        switch (code) {
        case '$':
            append_char(out, '$');
            continue;
        case 'a': case 'A':
            value = account_ani(account);
            break;
        case 'u': case 'U':
            value = account_name(account);
            break;
        case '1': case '2': case '3':
            value = get(users, account, *params[code - '1']);
            break;
        case 'f': case 'F': {
            if (string_is_empty(from))
                return str();
            name_addr na;
            name_addr_from_text(na, from);
            return sip_uri_user(name_addr_uri_const(na));
        }
        default:
            continue;
        }
        if (string_is_empty(value))
            return str();
        append(out, value);
    }
    return out;
}
