#include "calls/messaging/dialog_commands.h"

#include "calls/messaging/audio_commands.h"
#include "calls/messaging/command_form.h"
#include "calls/messaging/incoming_calls.h"
#include "config/accounts.h"
#include "core/format.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "store/schema_tables.h"
#include "calls/control/call_objects.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

static str S(const char* text) { return str_from_cstr(text); }

static const command_field start_dialog_fields[] = {
    { 19, FIELD_ALWAYS, "Call-ID of the new leg" },
    { 43, FIELD_ALWAYS, "domain id" },
    { 146, FIELD_NOT_EMPTY, "trunk id" },
    { 115, FIELD_NOT_EMPTY, "Call-ID of the registration rung" },
    { 90, FIELD_NOT_EMPTY, "caller's leg reference" },
    { 127, FIELD_SET, "secure media" },
    { 153, FIELD_RECORDS, "153 user, 95 password per credential" },
    { 150, FIELD_ALWAYS, "request URI" },
    { 132, FIELD_NOT_EMPTY, "registration's connection tag" },
    { 57, FIELD_ALWAYS, "From" },
    { 144, FIELD_ALWAYS, "To" },
    { 92, FIELD_ALWAYS, "outbound proxy" },
    { 102, FIELD_NOT_EMPTY, "P-Preferred-Identity" },
    { 93, FIELD_NOT_EMPTY, "P-Asserted-Identity" },
    { 122, FIELD_NOT_EMPTY, "Remote-Party-ID" },
    { 103, FIELD_NOT_EMPTY, "Privacy" },
    { 97, FIELD_NOT_EMPTY, "P-Charging-Vector" },
    { 112, FIELD_NOT_EMPTY, "Referred-By" },
    { 164, FIELD_NOT_EMPTY, "geolocation" },
    { 169, FIELD_NOT_EMPTY, "spam score" },
    { 5, FIELD_RECORDS, "melody, then 63 web addresses; both only with a melody" },
    { 42, FIELD_NOT_EMPTY, "Diversion" },
    { 62, FIELD_RECORDS, "History-Info, one per entry" },
    { 0, FIELD_SET, "follow redirects" },
    { 27, FIELD_NOT_EMPTY, "codec list" },
    { 28, FIELD_ALWAYS, "codec lock" },
    { 29, FIELD_ALWAYS, "codec count" },
    { 47, FIELD_NOT_EMPTY, "DTMF mode" },
    { 155, FIELD_NOT_EMPTY, "further header line" },
};
const command_form start_dialog_form = command_form_of(78, "post_start_dialog_set", start_dialog_fields);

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
    str ring;
    if (!string_is_empty(d.melody)) {
        ring = command_each(5, { d.melody });
        append(ring, command_each(63, { d.web_addresses }));
    }
    command_post(start_dialog_form,
                 { d.call_id, command_int(d.domain), d.trunk, d.registration, d.caller_leg,
                   command_flag(d.secure), command_pairs(153, 95, d.credentials), d.request_uri,
                   d.connection, d.from, d.to, d.outbound_proxy, d.preferred_identity,
                   d.asserted_identity, d.remote_party_id, d.privacy, d.charging_vector,
                   d.referred_by, d.geolocation, d.score, ring, d.diversion,
                   command_each(62, d.history), command_flag(d.redirect), d.codecs,
                   command_flag(d.codec_lock), command_int(d.codec_count), d.dtmf_mode,
                   d.user_header });
}

static const command_field page_dialog_fields[] = {
    { 19, FIELD_ALWAYS, "new Call-ID" },
    { 72, FIELD_ALWAYS, "\"ip:\" and the multicast address and port" },
    { 144, FIELD_ALWAYS, "display, \"PA\" when empty" },
    { 27, FIELD_NOT_EMPTY, "codec" },
    { 43, FIELD_ALWAYS, "domain id" },
    { 48, FIELD_ALWAYS, "domain's maximum call duration" },
};
const command_form page_dialog_form = command_form_of(78, "post_start_page_dialog", page_dialog_fields);

void post_start_page_dialog(const str& call_id, const str& multicast, const str& display,
                            const str& codec, int domain)
{
    str target = S("ip:");
    append(target, multicast);
    command_post(page_dialog_form, { call_id, target, string_is_empty(display) ? S("PA") : display,
                                        codec, command_int(domain),
                                        command_int(domain_max_call_duration(domain)) });
}

static const command_field dialog_state_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" },
    { 48, FIELD_ALWAYS, "domain's maximum call duration" },
    { 99, FIELD_ALWAYS, "resolved prompt list" },
    { 100, FIELD_ALWAYS, "loop flag" },
    { 98, FIELD_ALWAYS, "report-end flag" },
    { 31, FIELD_ALWAYS, "conference number" },
    { 16, FIELD_ALWAYS, "caching flag" },
    { 136, FIELD_ALWAYS, "status code (above 1000: completed elsewhere)" },
    { 121, FIELD_NOT_EMPTY, "plain 180 later: true for 180, false for 183" },
    { 137, FIELD_ALWAYS, "reason phrase" },
    { 96, FIELD_NOT_EMPTY, "call object id, when captured and below 300" },
    { 111, FIELD_NOT_EMPTY, "capture stem, with 96" },
    { 32, FIELD_ALWAYS, "chair flag" },
    { 90, FIELD_ALWAYS, "peer leg reference" },
};
const command_form dialog_state_form = command_form_of(65, "post_dialog_state_set", dialog_state_fields);

// Captured when the leg's extension has pcap "true", else when its trunk
// exists with pcap "true".
static bool leg_is_captured(int leg_row)
{
    if (leg_row == 0)
        return false;
    int ext = to_int(get(legs, leg_row, legs_ext));
    if (ext > 0 && is_extension(ext))
        return equals_cstr(get_account_setting(ext, S("pcap")), "true");
    int trunk = to_int(get(legs, leg_row, legs_trunk));
    return trunk > 0 && row_exists(trunks, trunk) && equals_cstr(get(trunks, trunk, trunks_pcap), "true");
}

void post_dialog_state_set(int leg_row, const str& leg, const str& list, bool loop,
                           bool report_end, bool caching, const str& conference, int status,
                           const str& reason, bool chair, const str& peer_leg)
{
    bool has_row = leg_row != 0 && row_exists(legs, leg_row);
    if (has_row && to_int(get(legs, leg_row, legs_code)) < 200)
        set(legs, leg_row, legs_code, str_from_int(status), false, false);
    if (has_row && status >= 200 && status <= 299 && string_is_empty(get(legs, leg_row, legs_connect)))
        set(legs, leg_row, legs_connect, format_sec_ms(time_now()), false, false);
    int call = has_row ? to_int(get(legs, leg_row, legs_ref)) : 0;
    int domain = call > 0 ? to_int(get(cobjs, call, cobjs_domain)) : 0;
    if (has_row && status >= 101 && status <= 199) {
        set_leg_state(leg_row, S(equals_cstr(get(legs, leg_row, legs_inbound), "true") ? "ringback" : "alerting"));
    } else if (has_row && status >= 200 && status <= 299) {
        str state = get(legs, leg_row, legs_state);
        if (string_is_empty(state) || equals_cstr(state, "alerting") || equals_cstr(state, "ringback"))
            set_leg_state(leg_row, S("connected"));
    }
    str resolved = resolve_audio_path(leg, list);
    log_play_list(resolved, caching, domain);
    str plain_ringing;
    if (status == 180 || status == 183)
        plain_ringing = command_flag(status == 180);
    str capture_call;
    str stem;
    if (status < 300 && call > 0 && leg_is_captured(leg_row)) {
        stem = call_pcap_stem(call);
        if (!string_is_empty(stem))
            capture_call = command_int(call);
    }
    post_audio_command(leg, list,
                       command_encode(dialog_state_form,
                                      { leg, command_int(domain_max_call_duration(domain)), resolved,
                                        command_flag(loop), command_flag(report_end), conference,
                                        command_flag(caching), command_int(status), plain_ringing,
                                        reason, capture_call, string_is_empty(capture_call) ? str() : stem,
                                        command_flag(chair), peer_leg }));
}

static const command_field set_codecs_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" },
    { 27, FIELD_NOT_EMPTY, "codec list" },
    { 28, FIELD_ALWAYS, "codec lock" },
    { 29, FIELD_ALWAYS, "codec count" },
    { 47, FIELD_NOT_EMPTY, "DTMF mode" },
};
const command_form set_codecs_form = command_form_of(63, "post_set_codecs", set_codecs_fields);
void post_set_codecs(const str& leg, const str& codecs, bool lock, int count, const str& dtmf_mode)
{
    command_post(set_codecs_form, { leg, codecs, command_flag(lock), command_int(count), dtmf_mode });
}

static const command_field reinvite_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" }, { 17, FIELD_NOT_EMPTY, "party to present" },
};
const command_form reinvite_form = command_form_of(57, "post_send_reinvite", reinvite_fields);
void post_send_reinvite(const str& leg, const str& party) { command_post(reinvite_form, { leg, party }); }

static const command_field refer_to_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" }, { 144, FIELD_ALWAYS, "Refer-To target" },
};
const command_form refer_to_form = command_form_of(56, "post_send_refer_to", refer_to_fields);
void post_send_refer_to(const str& leg, const str& target) { command_post(refer_to_form, { leg, target }); }

static const command_field change_rtp_dest_fields[] = {
    { 19, FIELD_ALWAYS, "leg whose audio is sent on" }, { 2, FIELD_ALWAYS, "destination leg" },
};
const command_form change_rtp_dest_form = command_form_of(6, "post_change_rtp_dest", change_rtp_dest_fields);
void post_change_rtp_dest(const str& leg, const str& destination)
{
    command_post(change_rtp_dest_form, { leg, destination });
}

static const command_field connect_calls_fields[] = {
    { 19, FIELD_ALWAYS, "first leg" }, { 19, FIELD_ALWAYS, "second leg" },
};
const command_form connect_calls_form = command_form_of(10, "post_connect_calls", connect_calls_fields);
void post_connect_calls(const str& first, const str& second)
{
    command_post(connect_calls_form, { first, second });
}

static const command_field subscription_timeout_fields[] = {
    { 71, FIELD_ALWAYS, "MAC of the pending subscription" },
    { 151, FIELD_ALWAYS, "configuration URL" },
    { 34, FIELD_ALWAYS, "NOTIFY to the Contact" },
};
const command_form subscription_timeout_form =
    command_form_of(81, "post_subscription_timeout", subscription_timeout_fields);
void post_subscription_timeout(const str& mac, const str& url, bool to_contact)
{
    command_post(subscription_timeout_form, { mac, url, command_flag(to_contact) });
}

static const command_field replicate_domains_fields[] = {
    { 43, FIELD_RECORDS, "per domain: 64 id, 6 per name" },
};
const command_form replicate_domains_form =
    command_form_of(46, "post_replicate_domains", replicate_domains_fields);

void post_replicate_domains()
{
    str all;
    for (int domain = first(domains); domain > 0; domain = next_row(domains, domain)) {
        str entry = tlv_append_int(64, domain);
        resultset names = find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain));
        for (int alias : names)
            append(entry, tlv_append(6, get(domain_alias, alias, domain_alias_name)));
        append(all, tlv_append(43, entry));
    }
    command_post(replicate_domains_form, { all });
}

static const command_field reset_fields[] = { { 0, FIELD_RECORDS, "nothing" } };
const command_form reset_form = command_form_of(49, "post_reset", reset_fields);
void post_reset() { command_post(reset_form, { str() }); }

static const command_field register_policy_accept_fields[] = {
    { 19, FIELD_ALWAYS, "Call-ID of the REGISTER" },
    { 55, FIELD_ALWAYS, "\"true\"" },
    { 148, FIELD_ALWAYS, "account's auth_adr" },
    { 106, FIELD_ALWAYS, "realm host, lower case" },
    { 153, FIELD_RECORDS, "153 user, 95 password per credential" },
    { 43, FIELD_ALWAYS, "domain id" },
    { 13, FIELD_SET, "no further authentication" },
};
const command_form register_policy_accept_form =
    command_form_of(76, "post_register_policy_set", register_policy_accept_fields);
static const command_field register_policy_refuse_fields[] = {
    { 19, FIELD_ALWAYS, "Call-ID of the REGISTER" }, { 55, FIELD_ALWAYS, "\"false\"" },
};
const command_form register_policy_refuse_form =
    command_form_of(76, "post_register_policy_set", register_policy_refuse_fields);

void post_register_policy_set(bool accept, int domain, const str& call_id, const str& auth_address,
                              const str& realm_host, const std::vector<str_pair>& credentials,
                              bool no_authentication)
{
    if (!accept) {
        command_post(register_policy_refuse_form, { call_id, command_flag(false) });
        return;
    }
    command_post(register_policy_accept_form,
                 { call_id, command_flag(true), auth_address, to_lower(realm_host),
                   command_pairs(153, 95, credentials), command_int(domain),
                   command_flag(no_authentication) });
}

static const command_field update_socket_fields[] = {
    { 19, FIELD_ALWAYS, "call port number" }, { 132, FIELD_ALWAYS, "connection tag" },
};
const command_form update_socket_form = command_form_of(84, "post_update_socket", update_socket_fields);
void post_update_socket(const str& port, const str& connection)
{
    command_post(update_socket_form, { port, connection });
}

static const command_field sip_filter_fields[] = {
    { 43, FIELD_ALWAYS, "domain id" }, { 159, FIELD_ALWAYS, "log levels, empty removes" },
};
const command_form sip_filter_form = command_form_of(77, "post_sip_filter", sip_filter_fields);
void post_sip_filter(int domain, const str& log_level)
{
    command_post(sip_filter_form, { command_int(domain), log_level });
}
