/*
 * Turns control side decisions into commands for the server side: each sender lays out its values
 * as fields of a schema table and posts them. Most lists go by position, so a value's place picks
 * its field and an empty str() holds the place of a field that is not used; adding or moving one
 * value shifts those behind it. Where few fields are set, wire_post_some takes them by code
 * instead. The dialog state sender also updates the leg's row before it posts, and the domain list
 * is read from the tables on each call.
 */
#include "calls/messaging/dialog_commands.h"

#include "calls/control/call_wide.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/incoming_calls.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "store/schema_tables.h"
#include "calls/control/call_objects.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"


str contact_web_addresses(const str& host, int http_port, int https_port)
{
    str out = host;
    if (http_port != 80) {
        append_char(out, ':');
        append(out, str_from_int(http_port));
    }
    append_char(out, ' ');
    append(out, host);
    if (https_port != 443) {
        append_char(out, ':');
        append(out, str_from_int(https_port));
    }
    return out;
}

void post_start_dialog_set(const dialog_start& d)
{
    // The web addresses go only with a melody, which the ring tone
    // headers point at.
    bool melody = !string_is_empty(d.melody);
    // The values follow the table's order. wire_pairs and wire_each each fill one place with
    // several fields: two credentials become 153, 95, 153, 95. An empty optional field drops out,
    // as does a false secure or redirect, while a required one goes out empty, such as 92 without
    // an outbound proxy.
    wire_post(wire_start_dialog_set,
              { d.call_id, wire_decimal(d.domain), d.trunk, d.registration, d.caller_leg,
                wire_bool(d.secure), wire_pairs(START_DIALOG_USER, START_DIALOG_PASSWORD, d.credentials),
                str(), d.request_uri, d.connection, d.from, d.to, d.outbound_proxy,
                d.preferred_identity, d.asserted_identity, d.remote_party_id, d.privacy,
                d.charging_vector, d.referred_by, d.geolocation, d.score, d.melody,
                melody ? d.web_addresses : str(), d.diversion, wire_each(START_DIALOG_HISTORY, d.history),
                wire_bool(d.redirect), d.codecs, wire_bool(d.codec_lock), wire_decimal(d.codec_count),
                d.dtmf_mode, d.user_header, str(), str(), str(), str(), str() });
}


void post_start_page_dialog(const str& call_id, const str& multicast, const str& display,
                            const str& codec, int domain)
{
    str target = S("ip:");
    append(target, multicast);
    // The order of this list does not matter, since the fields are written in the table's order:
    // 43 goes out second although it is named fifth. Required fields not named here, 150, 57 and
    // 92, go out empty.
    wire_post_some(wire_start_dialog_set,
                   { { START_DIALOG_CALL_ID, call_id },
                     { START_DIALOG_MEDIA_TARGET, target },
                     { START_DIALOG_TO, string_is_empty(display) ? S("PA") : display },
                     { START_DIALOG_CODECS, codec },
                     { START_DIALOG_DOMAIN, wire_decimal(domain) },
                     { START_DIALOG_MAX_DURATION, wire_decimal(domain_max_call_duration(domain)) } });
}


// Captured when the leg's extension has pcap "true", else when its trunk
// exists with pcap "true".
static bool leg_is_captured(int leg_row)
{
    if (leg_row == 0)
        return false;
    int ext = to_int(get(legs, leg_row, legs_ext));
    // An extension settles the question alone: when its pcap is not "true" the answer is false,
    // and the trunk is not asked.
    if (ext > 0 && is_extension(ext))
        return equals_cstr(get_account_setting(ext, S("pcap")), "true");
    int trunk = to_int(get(legs, leg_row, legs_trunk));
    // The leg may hold a trunk id whose row does not exist, so the row is checked before its
    // column is read.
    return trunk > 0 && row_exists(trunks, trunk) && equals_cstr(get(trunks, trunk, trunks_pcap), "true");
}

// Updates the leg's row first and then encodes the message. Without a row the first part falls
// away, but the message still goes out, with the maximum duration for domain 0 and no capture
// fields.
void post_dialog_state_set(int leg_row, const str& leg, const str& list, bool loop,
                           bool report_end, bool caching, const str& conference, int status,
                           const str& reason, bool chair, const str& peer_leg)
{
    bool has_row = leg_row != 0 && row_exists(legs, leg_row);
    // A stored code of 200 or more is final, and an empty one counts as below 200. After 183 a 200
    // is stored; a 487 that follows leaves 200 in place.
    if (has_row && to_int(get(legs, leg_row, legs_code)) < 200)
        set(legs, leg_row, legs_code, str_from_int(status), false, false);
    // Only the first 2xx sets the connect time, so a repeated 200 does not move the start of the
    // call.
    if (has_row && status >= 200 && status <= 299 && string_is_empty(get(legs, leg_row, legs_connect)))
        set(legs, leg_row, legs_connect, format_sec_ms(time_now()), false, false);
    int call = has_row ? to_int(get(legs, leg_row, legs_ref)) : 0;
    int domain = call > 0 ? to_int(get(cobjs, call, cobjs_domain)) : 0;
    // Status 100 is outside the range and leaves the state as it is.
    if (has_row && status >= 101 && status <= 199) {
        set_leg_state(leg_row, S(equals_cstr(get(legs, leg_row, legs_inbound), "true") ? LEG_STATE_RINGBACK : LEG_STATE_ALERTING));
    } else if (has_row && status >= 200 && status <= 299) {
        str state = get(legs, leg_row, legs_state);
        // A 200 can also reach a leg that is past ringing. Without this check a leg in "holding"
        // would turn to "connected".
        if (string_is_empty(state) || equals_cstr(state, LEG_STATE_ALERTING) || equals_cstr(state, LEG_STATE_RINGBACK))
            set_leg_state(leg_row, S(LEG_STATE_CONNECTED));
    }
    str resolved = resolve_audio_path(leg, list);
    log_play_list(resolved, caching, domain);
    // Three outcomes: 180 gives "true", 183 gives "false", and any other status leaves the text
    // empty, so that field 121 is not sent.
    str plain_ringing;
    if (status == 180 || status == 183)
        plain_ringing = wire_bool(status == 180);
    str capture_call;
    str stem;
    // call is above 0 only when the leg's row exists, so leg_is_captured reads a live row. The
    // stem is asked for last, because that stores it on the call object, and a leg that is not
    // captured must not cause one. Call number and stem go out together or not at all.
    if (status < 300 && call > 0 && leg_is_captured(leg_row)) {
        stem = call_pcap_stem(call);
        if (!string_is_empty(stem))
            capture_call = wire_decimal(call);
    }
    post_audio_command(leg, list,
                       wire_encode(wire_dialog_state_set,
                                   { leg, wire_decimal(domain_max_call_duration(domain)), resolved,
                                     wire_bool(loop), wire_bool(report_end), conference, wire_bool(caching),
                                     wire_decimal(status), plain_ringing, reason, capture_call,
                                     string_is_empty(capture_call) ? str() : stem, wire_bool(chair),
                                     peer_leg }));
}

void post_set_codecs(const str& leg, const str& codecs, bool lock, int count, const str& dtmf_mode)
{
    wire_post(wire_set_codecs, { leg, codecs, wire_bool(lock), wire_decimal(count), dtmf_mode });
}

void post_send_reinvite(const str& leg, const str& party) { wire_post(wire_send_reinvite, { leg, party }); }

void post_send_refer_to(const str& leg, const str& target)
{
    wire_post(wire_send_refer, { leg, target, str(), str() });
}

void post_change_rtp_dest(const str& leg, const str& destination)
{
    wire_post(wire_change_rtp_dest, { leg, destination, str() });
}

void post_connect_calls(const str& first, const str& second)
{
    // Both legs use the same field code, so only their order tells first from second.
    wire_post(wire_connect_calls, { wire_each(CONNECT_CALLS_LEG, { first, second }) });
}

void post_subscription_timeout(const str& mac, const str& url, bool to_contact)
{
    wire_post(wire_subscription_timeout, { mac, url, wire_bool(to_contact) });
}


// Sends the whole list as one message, even when there are no domains; that message then has no
// fields. A domain without names still goes, with its id alone.
void post_replicate_domains()
{
    str all;
    for (int domain = first(domains); domain > 0; domain = next_row(domains, domain)) {
        std::vector<str> names;
        for (int alias : find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain)))
            names.push_back(get(domain_alias, alias, domain_alias_name));
        // Each domain is encoded as a value of its own, id first and then its names, and becomes
        // one field of the outer message. all collects these finished fields and fills a single
        // place in the last call.
        str entry = wire_encode(wire_domain_entry, { wire_decimal(domain), wire_each(DOMAIN_ENTRY_NAME, names) });
        append(all, wire_each(REPLICATE_DOMAINS_DOMAIN, { entry }));
    }
    wire_post(wire_replicate_domains, { all });
}

void post_reset() { wire_post(wire_reset, {}); }


void post_register_policy_set(bool accept, int domain, const str& call_id, const str& auth_address,
                              const str& realm_host, const std::vector<str_pair>& credentials,
                              bool no_authentication)
{
    // A refusal leaves before anything else is encoded, so credentials passed along with it are
    // not sent.
    if (!accept) {
        wire_post_some(wire_register_policy_set,
                       { { REGISTER_POLICY_CALL_ID, call_id }, { REGISTER_POLICY_ALLOWED, wire_bool(false) } });
        return;
    }
    // The realm host goes in lower case: "PBX.Example" is sent as "pbx.example". When
    // no_authentication is false, its field is left out.
    wire_post(wire_register_policy_set,
              { call_id, wire_bool(true), auth_address, to_lower(realm_host),
                wire_pairs(REGISTER_POLICY_USER, REGISTER_POLICY_PASSWORD, credentials), str(),
                wire_decimal(domain), wire_bool(no_authentication) });
}

void post_update_socket(const str& port, const str& connection)
{
    wire_post(wire_update_socket, { port, connection });
}

void post_sip_filter(int domain, const str& log_level)
{
    // An empty level is still sent, as an empty field 159, which takes the domain's filter away.
    wire_post(wire_sip_filter, { wire_decimal(domain), log_level });
}
