// The INVITE of an outgoing leg and the answers a leg gives to the INVITE
// (and the other requests) it received.
#include "sip/dialog/call_leg.h"

#include <map>

#include "core/brace_variables.h"
#include "core/regex.h"
#include "core/setting_names.h"
#include "media/port/port_services.h"
#include "media/record/siprec.h"
#include "media/srv/srv_settings.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/call_leg_internal.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"
#include "sip/transport/send_packet.h"
#include "sip/trunks/srv_trunk.h"

// Builds the INVITE of an outgoing leg and the answers to requests the leg received, from what the
// port's call_port holds. send_invite serves the first INVITE and re-INVITEs alike, with
// invite_sent telling them apart, and leaves routing, Contact and digest to send_request. Answers
// are made from the stored request, invite_2 for an INVITE and pending_request_2 for the rest, and
// go straight to send_packet, so the request must be stored first. While ringtone_lookup is null,
// a ringtone counts as not found and the INVITE goes without its headers.
bool (*ringtone_lookup)(const str& name, std::vector<ringtone_entry>& entries) = nullptr;

static void add_if_set(sip_message& m, const char* name, const str& value)
{
    if (!string_is_empty(value))
        add_header(m, leg_text(name), value);
}

static void add_user_agent(sip_message& m) { add_if_set(m, "User-Agent", user_agent_string()); }

// The ring time-out: the Call-ID tells a late timer of a reused port.
static void ring_time_out(const str& call_id, int port)
{
    if (!leg_port_valid(port) || !equals(call_port_at(port).call_id, call_id))
        return;
    send_hangup(port, leg_text("timeout"));
}

void send_invite(int port)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    sip_message m;
    make_request(m, sip_method_invite, p.headers.local_party, p.headers.remote_party, p.call_id, sip_method_invite);
    p.sdp.sdp_state = 3;
    p.dialog.offer_sent = 1;
    body_part sdp;
    body_part_init(sdp, p.sdp.local_sdp);
    m.body_parts.push_back(sdp);

    add_header(m, leg_text("Allow-Events"), leg_text("refer"));
    supported_list(port, m);
    add_header(m, leg_text("Accept"), leg_text("application/sdp"));
    add_user_agent(m);
    m.secure_only = p.srtp.srtp_request != 0;
    if (!string_is_empty(p.headers.ringtone))
        add_ringtone_headers(m, p.headers.ringtone, p.headers.peer_user_agent, p.headers.web_addresses);
    bool has_trunk = !string_is_empty(p.route.trunk);
    if (!string_is_empty(p.headers.hdr_diversion) && (!has_trunk || p.auth.auth_flags[3]))
        add_header(m, leg_text("Diversion"), p.headers.hdr_diversion);
    if (!string_is_empty(p.headers.hdr_x_spam_score) && !has_trunk)
        add_header(m, leg_text("X-SPAM-Score"), p.headers.hdr_x_spam_score);
    if (!p.dialog.invite_sent && has_trunk) {
        mutex_must_own(srv_run_mutex, "send_invite", 1);
        const srv_trunk* t = srv_trunk_find(p.route.trunk);
        if (t != nullptr) {
            if (static_cast<int>(p.headers.extra_headers.size()) >= t->use_history)
                copy_name_addr_list(m, p.headers.extra_headers);
            if (t->early_media)
                add_header(m, leg_text("P-Early-Media"), leg_text("supported"));
        }
    }
    add_if_set(m, "In-Reply-To", p.headers.hdr_in_reply_to);
    // send_cancel sends no CANCEL unless this is set.
    p.dialog.invite_pending = 1;
    int ring_seconds = to_int(srv_read_registry(SETTING_MAX_RING_DURATION));
    // Only the first INVITE starts the timer, so a re-INVITE in an answered call does not start
    // another. A setting of 0 or less means no timer; 90 seconds become 90000000000 ns, which
    // needs the 64-bit product.
    if (!p.dialog.invite_sent && ring_seconds > 0)
        callback(p.dialog.invite_timer, srv_timer_queue, int64_t(ring_seconds) * 1000000000LL,
                 callback_argument_str_int(ring_time_out, p.call_id, port));
    m.timeout = static_cast<int>(p.dialog.ring_timeout);
    // Handed over once: the next INVITE goes with 0 unless ring_timeout is set again.
    p.dialog.ring_timeout = 0;
    if (siprec_is_filled(p.rec.siprec)) {
        body_part metadata;
        body_part_from_text(metadata, siprec_metadata_xml(p.rec.siprec), leg_text("application/rs-metadata+xml"));
        m.body_parts.push_back(metadata);
    }
    if (!string_is_empty(p.headers.hdr_geolocation)) {
        add_header(m, leg_text("Geolocation"), p.headers.hdr_geolocation);
        add_header(m, leg_text("Geolocation-Routing"), leg_text("no"));
    }
    // Set only now, because the trunk headers and the ring timer above depend on its old value.
    p.dialog.invite_sent = 1;
    // send_prack skips a provisional answer listed here, so the list of the last INVITE must not
    // carry over to this one.
    p.dialog.acked_provisionals.clear();
    send_request(port, m);
}

bool add_ringtone_headers(sip_message& msg, const str& ringtone, const str& user_agent,
                          const str& web_addresses)
{
    std::vector<ringtone_entry> entries;
    size_t first = 0;
    bool matched = false;
    if (ringtone_lookup != nullptr && ringtone_lookup(ringtone, entries))
        for (; first < entries.size(); first++) {
            const ringtone_entry& e = entries[first];
            // The first fitting entry wins, and an empty pattern fits every phone, so an entry
            // without a pattern hides those with another pattern that follow it.
            if (string_is_empty(e.user_agent_pattern) ||
                !string_is_empty(regex_match(user_agent, e.user_agent_pattern, false))) {
                matched = true;
                break;
            }
        }
    if (!matched) {
        if (log_enabled(LOG_SIP, 3)) {
            str line;
            str_format1(line, "Could not find ringtone in ringtones.xml %s",
                        format_arg_string(ringtone));
            log_add_message_global(LOG_SIP, 3, 0, line, empty_str);
        }
        return false;
    }
    std::map<str, str> vars;
    // Read from the message itself, so From and To must be filled before the call, as make_request
    // does in send_invite.
    vars[leg_text("from-uri")] = print_uri(name_addr_uri_const(msg.from));
    vars[leg_text("to-uri")] = print_uri(name_addr_uri_const(msg.to));
    vars[leg_text("domain")] = to_lower(sip_uri_host_lower(name_addr_uri_const(msg.to)));
    vars[leg_text("http-adr")] = field(web_addresses, 0, ' ');
    vars[leg_text("https-adr")] = field(web_addresses, 1, ' ');
    static const char* names[] = { "Alert-Info", "Call-Info", "Answer-Mode" };
    // The entries right after the match with the same pattern go with it:
    // an auto-answer tone needs Call-Info, Alert-Info and Answer-Mode at
    // once, since phones differ in which one they heed.
    const str& pattern = entries[first].user_agent_pattern;
    // With patterns A, B, B, A and a match at index 1, entries 1 and 2 are used; the run ends at
    // index 3.
    for (size_t i = first; i < entries.size() && equals(entries[i].user_agent_pattern, pattern); i++) {
        const ringtone_entry& e = entries[i];
        if (string_is_empty(e.value_template))
            continue;
        // A kind other than 1 and 2 becomes 0, Alert-Info, which also keeps the index within
        // names.
        int kind = e.kind == 1 || e.kind == 2 ? e.kind : 0;
        add_header(msg, leg_text(names[kind]), expand_brace_variables(e.value_template, vars));
    }
    return true;
}

// Also records the code and CSeq of an answer that is not a repeat, so ask once per answer: a
// second call for the same 200 returns true.
bool is_repeated_final_response(int port, int code)
{
    if (!leg_port_valid(port))
        return false;
    call_port& p = call_port_at(port);
    // Provisional codes never count as repeats, so 180 may go out several times. A second 200 for
    // CSeq 7 is dropped, while a 200 for a re-INVITE with CSeq 8 passes.
    if (code >= 200 && code == p.dialog.last_response_code && p.dialog.invite_2.cseq == p.dialog.last_response_cseq)
        return true;
    p.dialog.last_response_code = code;
    p.dialog.last_response_cseq = p.dialog.invite_2.cseq;
    return false;
}

// Whether the leg may send reliable provisional answers (RFC 3262).
static bool reliable_allowed(const call_port& p)
{
    if (string_is_empty(p.route.trunk))
        return true;
    mutex_must_own(srv_run_mutex, "send_invite_response", 1);
    const srv_trunk* t = srv_trunk_find(p.route.trunk);
    // A trunk name without an entry does not forbid them; supported_list decides the same way, so
    // what is offered and what is done agree.
    return t == nullptr || t->prack;
}

static void answer_invite(int port, int code, const str& reason, const sdp_session* sdp)
{
    if (!leg_port_valid(port) || is_repeated_final_response(port, code))
        return;
    call_port& p = call_port_at(port);
    if (sip_message_is_unset(p.dialog.invite_2))
        return;
    sip_message r;
    make_response(r, code, reason, p.dialog.invite_2);
    set_response_contact(port, r);
    if (sdp != nullptr) {
        body_part part;
        body_part_init(part, *sdp);
        r.body_parts.push_back(part);
    }
    supported_list(port, r);
    add_header(r, leg_text("Allow-Events"), leg_text("refer"));
    add_header(r, leg_text("Accept"), leg_text("application/sdp"));
    add_user_agent(r);
    add_if_set(r, "P-Asserted-Identity", p.headers.hdr_p_asserted_identity);
    if (code >= 300)
        add_if_set(r, "Warning", p.headers.refusal_warning);
    // 100 is left out, as RFC 3262 allows reliable sending for 101 to 199 only.
    if (code > 100 && code < 200 && p.dialog.peer_supports_100rel && reliable_allowed(p)) {
        // RFC 3262 3: every reliable provisional answer takes the next RSeq;
        // a UAC takes a second RSeq 1 for a retransmission of the first.
        add_header(r, leg_text("Require"), leg_text("100rel"));
        add_header(r, leg_text("RSeq"), str_from_unsigned(p.dialog.next_rseq++));
    }
    if (sdp != nullptr) {
        r.port_number = port;
        r.domain = p.log_domain;
    }
    r.timeout = static_cast<int>(p.dialog.ring_timeout);
    send_packet(r);
}

void send_invite_response(int port, int code, const str& reason)
{
    answer_invite(port, code, reason, nullptr);
}

void send_invite_response_with_body(int port, int code, const str& reason, const sdp_session& sdp)
{
    answer_invite(port, code, reason, &sdp);
}

// Answers the request stored in pending_request_2. CSeq and method must both match it, so an
// answer that comes late, after another request took its place, is dropped.
void send_response(int port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
                   const str& extra_name, const str& extra_value)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    if (p.dialog.pending_request_2.cseq != cseq || !equals(p.dialog.pending_request_2.cseq_method, cseq_method))
        return;
    sip_message r;
    make_response(r, code, reason, p.dialog.pending_request_2);
    set_response_contact(port, r);
    add_user_agent(r);
    add_if_set(r, "P-Asserted-Identity", p.headers.hdr_p_asserted_identity);
    if (!string_is_empty(extra_name))
        add_header(r, extra_name, extra_value);
    send_packet(r);
    // A provisional answer keeps the request, so the final one still finds it.
    if (code >= 200)
        clear_sip_message(p.dialog.pending_request_2);
}

void set_response_contact(int port, sip_message& response)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    str user;
    if (!p.auth.credentials.empty())
        user = p.auth.credentials.back().first;
    str to_user = sip_uri_user(name_addr_uri_const(response.to));
    int at = find_char(user, '@');
    // An @ with text after it means user@host: for 101@pbx, at is 3 and 4 < 7, so the To user is
    // taken. A bare 101@ stays as it is.
    if ((at >= 0 && at + 1 < string_length(user)) || string_is_empty(user))
        user = to_user;
    // This changes the port's own contact_uri, not just the response, so the user stays for later
    // readers of it.
    sip_uri_set_user(p.headers.contact_uri, user);
    response.contact.clear();
    name_addr contact;
    name_addr_from_uri(contact, p.headers.contact_uri);
    response.contact.push_back(contact);
}
