// The entry of every request of a call port, and the state codes through
// which the control side drives a leg.
//
// An incoming leg goes through these stages:
//   unauthorised --command 64--> authorised --digest ok, SDP ok--> reported
//   --first state code (command 65)--> ready
// Unauthorised requests wait in auth_list (the first sends message 31 and
// one 100 Trying); reported ones wait in queued_invites (the INVITE sends
// message 32); set_port_state replays them once dialog_state_given is set,
// and from then on requests go to the handlers of the running dialog. The
// flags are set before a replay starts, so a replayed request never lands
// in the queue being replayed.
#include "sip/dialog/call_leg.h"

#include "core/ip_address.h"
#include "core/lists.h"
#include "media/codec/codec_preferences.h"
#include "media/codec/payload_type_map.h"
#include "media/port/port_sdp.h"
#include "media/port/port_services.h"
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "sip/dialog/call_leg_internal.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"
#include "sip/routing/sip_digest.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/dialog_ids.h"
#include "sip/transport/receive.h"
#include "sip/transport/send_packet.h"

// Carries each request of a leg from arrival to its handler, and turns state codes from the
// control side into SIP. process_invite records a fresh request, drops repeats, answers loops, and
// then holds, challenges, reports or dispatches it as the flags in call_port allow. set_port_state
// stores the new code first, feeds the held requests back through process_invite with again set,
// and then sends the INVITE, answers or hangs up. refuse_offer and reject_without_codecs put a
// final code in sip_state and leave sending it to send_hangup.
void leg_queue_push(std::vector<sip_message>& queue, const sip_message& msg, int domain)
{
    queue.push_back(msg);
    if (static_cast<int>(queue.size()) <= CALL_LEG_QUEUE_LIMIT)
        return;
    int count = static_cast<int>(queue.size());
    leg_log_lazy(LOG_SIP, 4, domain, [&](str& l) {
        str_format1(l, "Security has %d pending packets", format_arg_int(count));
    });
    // Each push adds one entry, so dropping one, the oldest, is enough to stay within the limit.
    // The count in the log is the one before the drop.
    queue.erase(queue.begin());
}

// The CSeq number alone would not do: a CANCEL has the same number as the INVITE it cancels, so
// the method and the From tag must match too.
bool matches_request(const sip_message& msg, const sip_message& request)
{
    return msg.cseq == request.cseq && equals(msg.method, request.method) &&
           equals(name_addr_tag(msg.from), name_addr_tag(request.from));
}

// Compares with invite and pending_request, not with the _2 slots. record_request has just stored
// the message in one of those, so a check against them would find a loop in each new request.
bool is_looped_request(int port, const sip_message& msg)
{
    if (!leg_port_valid(port))
        return false;
    const call_port& p = call_port_at(port);
    return (!sip_message_is_unset(p.dialog.invite) && matches_request(msg, p.dialog.invite)) ||
           (!sip_message_is_unset(p.dialog.pending_request) && matches_request(msg, p.dialog.pending_request));
}

// Builds the answer straight from the request and touches no slot of the leg, so a 100 or 482 can
// go out while invite_2 still waits for its final answer.
static void answer_now(const sip_message& request, int status, const char* reason)
{
    sip_message r;
    make_response(r, status, leg_text(reason), request);
    send_packet(r);
}

static void send_trying(call_port& p, const sip_message& msg)
{
    if (p.dialog.trying_sent)
        return;
    answer_now(msg, 100, "Trying");
    p.dialog.trying_sent = 1;
}

// --- identity of the caller ---------------------------------------------------

static const str& blanks()
{
    static const str set = str_from_cstr(" \t\r\n");
    return set;
}

// URI and display name only: the tag and other parameters stay behind.
static str bare_name_addr(const name_addr& na)
{
    name_addr out;
    name_addr_from_uri(out, name_addr_uri_const(na));
    str display = name_addr_display(na);
    if (!string_is_empty(display))
        name_addr_set_display(out, display);
    return print_name_addr(out);
}

// P-Called-Party-ID goes first because the request URI may have been rewritten by a proxy on the
// way, while this header keeps the address first called. Only the URI is returned, without display
// name or parameters.
static str called_party(const sip_message& msg)
{
    str header = get_header(msg, "P-Called-Party-ID");
    if (!string_is_empty(header)) {
        name_addr na;
        name_addr_from_text(na, header);
        return print_uri(name_addr_uri_const(na));
    }
    return print_uri(msg.request_uri);
}

// Identity headers are a trunk's to assert (RFC 3325 9.1): a phone or an
// unknown sender could claim any number, so theirs stay on the server side.
struct asserted_identity {
    str p_asserted_identity;
    str remote_party_id;
};

static asserted_identity trusted_identity(int port, const call_port& p, const sip_message& msg)
{
    asserted_identity out;
    str pai = get_header(msg, "P-Asserted-Identity");
    str rpid = get_header(msg, "Remote-Party-ID");
    if (!string_is_empty(p.route.trunk)) {
        out.p_asserted_identity = pai;
        out.remote_party_id = rpid;
    } else if (!string_is_empty(pai) || !string_is_empty(rpid)) {
        leg_log_lazy(LOG_SIP, 5, p.log_domain, [&](str& l) {
            str_format1(l, "Port %d: Identity headers of a sender without trunk left out",
                        format_arg_int(port));
        });
    }
    return out;
}

// Goes through the value piece by piece between blanks, so "user id" matches on its second piece.
// An empty value ends with false after one empty piece.
bool privacy_requests_id(const str& privacy)
{
    str rest = privacy;
    for (;;) {
        int blank = find_char(rest, ' ');
        str piece = blank < 0 ? rest : str_left(rest, blank);
        int semi = find_char(piece, ';');
        if (semi >= 0)
            piece = str_left(piece, semi);
        if (equals_cstr(trim(piece, blanks()), "id"))
            return true;
        if (blank < 0)
            return false;
        rest = substr_from(rest, blank + 1);
    }
}

// An empty or non-numeric value is not a zero. entries_ask relies on this, as it reads zero as a
// request to answer at once.
static bool is_zero(const str& value)
{
    str v = trim(value, blanks());
    return !string_is_empty(v) && is_decimal_number(v) && to_int(v) == 0;
}

// One matching entry is enough. With alert set, info=alert-autoanswer counts only together with
// delay=0, so delay=5 does not ask; auto-answer=0 and answer-after=0 count in either header.
static bool entries_ask(const str& value, bool alert)
{
    std::vector<name_addr> entries;
    parse_name_addr_list(entries, value);
    for (const name_addr& na : entries) {
        if (alert &&
            equals_cstr(to_lower(name_addr_get_parameter(na, leg_text("info"))), "alert-autoanswer") &&
            is_zero(name_addr_get_parameter(na, leg_text("delay"))))
            return true;
        if (is_zero(name_addr_get_parameter(na, leg_text("auto-answer"))) ||
            is_zero(name_addr_get_parameter(na, leg_text("answer-after"))))
            return true;
    }
    return false;
}

bool auto_answer_requested(const sip_message& msg)
{
    str alert = get_header(msg, "Alert-Info");
    if (!string_is_empty(alert) && entries_ask(alert, true))
        return true;
    str info = get_header(msg, "Call-Info");
    if (!string_is_empty(info) && entries_ask(info, false))
        return true;
    // Only the mode before the first semicolon counts, in any case: "Auto;require" is cut to
    // "Auto" and compared as "auto".
    str mode = get_header(msg, "Answer-Mode");
    int semi = find_char(mode, ';');
    if (semi >= 0)
        mode = str_left(mode, semi);
    return equals_cstr(to_lower(trim(mode, blanks())), "auto");
}

static void ask_authorization(int port, call_port& p, const sip_message& msg)
{
    inbound_call_query q;
    q.port = port;
    q.from = bare_name_addr(msg.from);
    q.to = bare_name_addr(msg.to);
    q.called_uri = called_party(msg);
    q.trunk = p.route.trunk;
    q.p_preferred_identity = get_header(msg, "P-Preferred-Identity");
    q.registration_key = registration_of_sender(msg);
    q.source_key = format_transport_address(msg.transport, msg.remote_address);
    asserted_identity id = trusted_identity(port, p, msg);
    q.p_asserted_identity = id.p_asserted_identity;
    q.remote_party_id = id.remote_party_id;
    q.invite_text = msg.text;
    q.source = msg.remote_address;
    q.connection_key = p.route.connection_tag;
    post_authorize_inbound_call(q);
    // Requests that arrive before the verdict see this flag and only join auth_list, so the
    // question is posted once.
    p.auth.authorization_asked = 1;
}

static void report_call(int port, call_port& p, const sip_message& msg)
{
    incoming_call_report r;
    r.port = port;
    r.call_id = p.call_id;
    r.from = bare_name_addr(msg.from);
    r.to = bare_name_addr(msg.to);
    r.called_uri = called_party(msg);
    r.trunk = p.route.trunk;
    r.replaces = get_header(msg, "Replaces");
    r.codec = p.codecs.codec;
    r.p_preferred_identity = get_header(msg, "P-Preferred-Identity");
    r.registration_key = registration_of_sender(msg);
    r.privacy_id = privacy_requests_id(get_header(msg, "Privacy"));
    r.source_key = format_transport_address(msg.transport, msg.remote_address);
    r.auto_answer = auto_answer_requested(msg);
    asserted_identity id = trusted_identity(port, p, msg);
    r.p_asserted_identity = id.p_asserted_identity;
    r.remote_party_id = id.remote_party_id;
    if (!msg.contact.empty())
        r.contact = print_name_addr(msg.contact.front());
    for (const name_addr& h : msg.history_info)
        r.history_info.push_back(print_name_addr(h));
    r.diversion = get_header(msg, "Diversion");
    r.connection_key = p.route.connection_tag;
    // Without remote media there is no offer to list, so offered_codecs stays empty.
    if (!p.sdp.remote_sdp.media.empty())
        for (int codec : p.codecs.pt_map.offered_codecs) {
            // Keeps the encoding name without clock rate: "PCMU/8000" becomes "pcmu". Codecs
            // without a name are skipped, so the list gets no stray blanks.
            str name = to_lower(field(codec_rtpmap_name(codec), 0, '/'));
            if (string_is_empty(name))
                continue;
            r.offered_codecs = string_is_empty(r.offered_codecs) ? name : r.offered_codecs + leg_text(" ") + name;
        }
    post_incoming_call(r);
    // From here on a further INVITE is neither refused by refuse_offer nor reported again, and a
    // challenge no longer starts the clean-up timer.
    p.dialog.call_reported = 1;
}

// --- the authorisation timer ---------------------------------------------------

// The Call-ID tells a late timer of a port that serves another call now.
static void authorization_expired(const str& call_id, int port)
{
    if (!leg_port_valid(port) || !equals(call_port_at(port).call_id, call_id))
        return;
    cleanup_hangup(port);
}

static void challenge_sent(int port, call_port& p)
{
    callback(p.dialog.invite_timer_2, srv_timer_queue,
             int64_t(CALL_LEG_AUTHORIZATION_SECONDS) * 1000000000LL,
             callback_argument_str_int(authorization_expired, p.call_id, port));
    // The old tag has to be read before name_addr_set_tag overwrites it, because
    // update_call_id_entry needs both tags.
    str old_tag = name_addr_tag(p.headers.local_party);
    str new_tag = random_alnum(10);
    update_call_id_entry(p.call_id, old_tag, new_tag);
    name_addr_set_tag(p.headers.local_party, new_tag);
}

// --- process_invite --------------------------------------------------------------

static uint32_t slot_cseq(const sip_message& m) { return m.cseq; }

// False when the request is a repeat or stale and goes no further.
static bool record_request(int port, call_port& p, sip_message& msg, bool& done)
{
    done = false;
    if (equals(msg.method, sip_method_ack)) {
        // An ACK has the CSeq number of the INVITE it confirms, so any other number belongs to no
        // open INVITE. A match frees the slot and ends here: an ACK gets no answer and is never
        // queued or dispatched. Its SDP is still read, since it holds the answer when the INVITE
        // came without an offer.
        if (msg.cseq != slot_cseq(p.dialog.invite_2))
            return false;
        clear_sip_message(p.dialog.invite_2);
        process_message_sdp(port, msg);
        done = true;
        return false;
    }
    if (equals(msg.method, sip_method_invite)) {
        // A repeated INVITE is recognised as long as the first one is in the slot: with CSeq 3
        // stored, another 3 is dropped, while 4 replaces it.
        if (!sip_message_is_unset(p.dialog.invite_2) && p.dialog.invite_2.cseq == msg.cseq)
            return false;
        sip_message_assign(p.dialog.invite_2, msg);
    } else if (equals(msg.method, sip_method_cancel)) {
        // A CANCEL is only of use against the INVITE in the slot, which must have the same CSeq
        // number. It goes to the other slot, so the INVITE stays there to be answered.
        if (sip_message_is_unset(p.dialog.invite_2) || p.dialog.invite_2.cseq != msg.cseq)
            return false;
        sip_message_assign(p.dialog.pending_request_2, msg);
    } else {
        // The number has to grow: with 5 stored, 4 and 5 are dropped and 6 is taken. An empty slot
        // takes any number.
        if (!sip_message_is_unset(p.dialog.pending_request_2) && p.dialog.pending_request_2.cseq >= msg.cseq)
            return false;
        sip_message_assign(p.dialog.pending_request_2, msg);
    }
    return true;
}

// Why the offer's audio cannot be answered on its own transport, with the
// Warning code (RFC 3261 20.43) that says so; empty when it can. RFC 3264
// 6: the answer keeps the offer's profile or refuses the stream, and an
// RTP/AVP answer to an SRTP phone connects a call that carries no audio.
static str media_refusal(const call_port& p, const sip_message& msg, int& warn_code)
{
    if (p.sdp.passthrough_mode != 0 || p.route.webrtc_client || msg.body_parts.empty() ||
        msg.body_parts.front().sdp.empty())
        return str();
    for (const sdp_media& m : msg.body_parts.front().sdp.front().media) {
        // Port 0 marks a stream that is not in use. The first active audio stream decides alone;
        // those after it are not looked at.
        if (!equals_cstr(m.media_type, "audio") || to_int(m.port) == 0)
            continue;
        // Set before the outcome is known, so it has a meaning only when the returned text is not
        // empty; refuse_offer checks the text first.
        warn_code = 302;
        str profile = to_upper(m.protocol);
        // Has to come before the SAVP test, because a DTLS profile such as UDP/TLS/RTP/SAVPF
        // contains both strings.
        if (find(profile, leg_text("UDP/TLS/")) >= 0)
            return leg_text("DTLS-SRTP is not offered to SIP phones on this server");
        if (find(profile, leg_text("SAVP")) < 0)
            return str();
        // SDES keys travel in the SDP in the clear: only a TLS hop keeps them.
        if (msg.transport != TRANSPORT_TLS)
            return leg_text("SRTP keys (SDES) are taken over TLS only");
        // Relies on process_message_sdp having run for this offer, which process_invite does
        // before it calls refuse_offer.
        if (string_is_empty(p.srtp.srtp_rx_key))
            return leg_text("No supported SRTP crypto suite offered");
        return str();
    }
    return str();
}

// An offer the port cannot answer as offered gets 488 before the call is
// reported, so no callee rings for a call that cannot carry audio.
static bool refuse_offer(int port, call_port& p, const sip_message& msg)
{
    int warn_code = 0;
    str why = media_refusal(p, msg, warn_code);
    if (string_is_empty(why))
        return false;
    leg_log_lazy(LOG_MEDIA, 5, p.log_domain, [&](str& l) {
        str_format2(l, "Port %d: Offer refused with 488: %s", format_arg_int(port), format_arg_string(why));
    });
    str host = sip_uri_host_lower(msg.request_uri);
    if (string_is_empty(host))
        host = leg_text("-");
    // Gives a Warning value of code, host and quoted text, such as 302 pbx.example "No supported
    // SRTP crypto suite offered". The host falls back to "-" so that the middle part is never
    // missing.
    p.headers.refusal_warning = str_from_int(warn_code) + leg_text(" ") + host + leg_text(" \"") + why + leg_text("\"");
    // Code and reason must be in place before send_hangup: for an unanswered inbound INVITE it
    // sends sip_state only from 300 up, and would otherwise send 480.
    p.dialog.sip_state = 488;
    p.headers.sip_state_reason = leg_text("Not Acceptable Here");
    send_hangup(port, leg_text("bye"));
    return true;
}

static void dispatch_method(int port, sip_message& msg)
{
    // ACK needs no row, as record_request consumes it. A method without a row ends in the 501
    // below.
    static const struct {
        const str* method;
        void (*handler)(int, sip_message&);
    } handlers[] = {
        { &sip_method_invite, handle_reinvite }, { &sip_method_cancel, handle_cancel },
        { &sip_method_bye, handle_bye },         { &sip_method_info, handle_info },
        { &sip_method_refer, handle_refer },     { &sip_method_prack, handle_prack },
        { &sip_method_update, handle_update },   { &sip_method_options, handle_options },
        { &sip_method_notify, handle_notify },
    };
    for (const auto& h : handlers)
        if (equals(msg.method, *h.method)) {
            h.handler(port, msg);
            return;
        }
    send_response(port, 501, leg_text("Not Implemented"), msg.cseq, msg.cseq_method, str(), str());
}

// The order of the steps matters: nothing reads the SDP of a request that still has to be
// authorised or challenged, and the handlers run after its SDP has been applied. A replayed
// request passes the authorisation check and the SDP step a second time.
void process_invite(int port, sip_message& msg, bool again)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    log_sip_rx(msg, p.log_domain, port);
    // A replay must skip this block: its INVITE is still in invite_2, so record_request would take
    // it for a repeat and drop it.
    if (!again) {
        learn_peer_capabilities(port, msg);
        // Address and transport are taken before the repeat check, so even a repeated request
        // updates them.
        p.route.sip_peer_address = msg.remote_address;
        p.route.signalling_transport = msg.transport;
        bool done = false;
        if (!record_request(port, p, msg, done))
            return;
        if (is_looped_request(port, msg)) {
            answer_now(msg, 482, "Loop Detected");
            return;
        }
    }
    if (p.dialog.inbound_invite && !p.dialog.invite_accepted) {
        if (!p.auth.authorization_asked)
            ask_authorization(port, p, msg);
        leg_queue_push(p.auth.auth_list, msg, p.log_domain);
        send_trying(p, msg);
        return;
    }
    if (check_invite_authorization(port, msg)) {
        // Only a call still being set up is given up on or re-tagged: a
        // challenged request of an answered or ringing call must neither
        // end it 10 s later nor change the tag its dialog is known by.
        if (!p.dialog.call_reported)
            challenge_sent(port, p);
        return;
    }
    // The request has passed the check, so the timer from an earlier challenge must not end the
    // call any more.
    clear(p.dialog.invite_timer_2);
    // Set before leg_queue_push copies the message, so the queued copy keeps the mark for its
    // replay.
    msg.authenticated = true;
    if (equals(msg.method, sip_method_invite))
        p.dialog.invite_processed = 1;
    if (!process_message_sdp(port, msg)) {
        leg_log_lazy(LOG_MEDIA, 5, p.log_domain, [&](str& l) {
            str_format1(l, "Port %d: Process sdp returned failed", format_arg_int(port));
        });
        // An INVITE is answered from its own slot: send_response only
        // answers the other request the leg holds.
        if (equals(msg.method, sip_method_invite))
            send_invite_response(port, 415, leg_text("Unsupported Media Type"));
        else
            send_response(port, 415, leg_text("Unsupported Media Type"), msg.cseq,
                          msg.cseq_method, str(), str());
        return;
    }
    if (p.dialog.dialog_state_given) {
        dispatch_method(port, msg);
        return;
    }
    if (!p.dialog.call_reported && equals(msg.method, sip_method_invite) && refuse_offer(port, p, msg))
        return;
    if (!p.dialog.call_reported && equals(msg.method, sip_method_invite))
        report_call(port, p, msg);
    leg_queue_push(p.dialog.queued_invites, msg, p.log_domain);
    send_trying(p, msg);
}

// --- state codes -------------------------------------------------------------------

static void reject_without_codecs(int port, call_port& p)
{
    // As in refuse_offer, the final code is set first so that send_hangup sends 415 and not its
    // fallback 480.
    p.dialog.sip_state = 415;
    p.headers.sip_state_reason = leg_text("Unsupported Media Type");
    send_hangup(port, leg_text("bye"));
}

static void log_no_codecs(int port, const call_port& p)
{
    leg_log_lazy(LOG_MEDIA, 5, p.log_domain, [&](str& l) {
        str_format1(l, "Port %d: Available codec list is empty", format_arg_int(port));
    });
}

void set_port_state(int port, int code, const str& reason)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    int old = p.dialog.sip_state;
    // Codes do not go back: after 200 a 180 is ignored, and after a code from 300 up nothing
    // changes the state. A 486 after 200 is still taken and leads to the hang-up.
    if (old > 199 && code < 200)
        return;
    if (old > 299)
        return;
    leg_log_lazy(LOG_MEDIA, 8, p.log_domain, [&](str& l) {
        str_format3(l, "Port %d: state code from %d to %d", format_arg_int(port),
                    format_arg_int(old), format_arg_int(code));
    });
    // Codes above 1000 carry a flag: 1183 is stored as 183 with state_flag set.
    if (code > 1000) {
        code -= 1000;
        p.dialog.state_flag = 1;
    }
    p.dialog.sip_state = code;
    p.headers.sip_state_reason = reason;
    if (!p.dialog.queued_invites.empty()) {
        // Taken out first: a handler may queue nothing here (dialog_state_given
        // is set by the caller), but it may end the call and clear the port.
        std::vector<sip_message> queued;
        queued.swap(p.dialog.queued_invites);
        for (sip_message& m : queued)
            process_invite(port, m, true);
    }
    // Reads the stored state, not code, because a replayed request can have changed it. Giving the
    // same code twice, such as 180 after 180, replays the queue and does nothing more.
    if (p.dialog.sip_state == old)
        return;
    if (p.dialog.sip_state >= 300) {
        send_hangup(port, leg_text("bye"));
        return;
    }
    if (p.dialog.sip_state >= 200) {
        // On an outgoing leg the 2xx came from the far side, so there is no INVITE here to answer.
        if (!p.dialog.inbound_invite)
            return;
        if (!p.codecs.available_codecs.empty()) {
            answer_call(port);
            return;
        }
        log_no_codecs(port, p);
        reject_without_codecs(port, p);
        return;
    }
    if (!p.dialog.inbound_invite) {
        // Codecs and SDP are brought up to date before send_invite, so that the offer is ready
        // when the INVITE goes out.
        update_codecs(port);
        write_sdp_media(port);
        p.rtcp.vq_setup_time = clock_now_ns();
        p.rtcp.vq_setup_text = leg_text("NR");
        send_invite(port);
        return;
    }
    update_local_media(port);
    // An empty codec list counts as a failure only if there was an offer. An INVITE without SDP
    // leaves remote_sdp empty, and the far side can still name its codecs later.
    if (p.codecs.available_codecs.empty() && !p.sdp.remote_sdp.media.empty()) {
        log_no_codecs(port, p);
        reject_without_codecs(port, p);
    }
}

// --- SDP of a message ----------------------------------------------------------------

bool process_message_sdp(int port, sip_message& msg)
{
    // True means that there is nothing to refuse: process_invite answers false with a 415.
    if (!leg_port_valid(port))
        return true;
    call_port& p = call_port_at(port);
    if (!msg.body_parts.empty() && !msg.body_parts.front().sdp.empty()) {
        bool secure = msg.transport == TRANSPORT_TLS;
        bool result = process_sdp(port, msg.body_parts.front().sdp.front(), secure);
        // The raw text is kept even when process_sdp has failed.
        p.sdp.raw_remote_sdp = msg.body;
        // Goes through answer_now and leaves trying_sent alone, so each such request gets its own
        // 100, not just the first of the leg.
        if (msg.is_request && p.sdp.passthrough_mode != 0)
            answer_now(msg, 100, "Trying");
        return result;
    }
    if (msg.is_request && equals(msg.method, sip_method_invite)) {
        // An INVITE without an offer asks this side to make one, so the media of an earlier
        // exchange must not be taken for the new offer.
        sdp_session_clear(p.sdp.remote_sdp);
        return true;
    }
    if (!msg.is_request && msg.status >= 300 && p.sdp.passthrough_mode == 2) {
        leg_log(LOG_SIP, 5, p.log_domain, leg_text("Re-INVITE was rejected"));
        // The rejection ends the passthrough on this leg and on each valid connected one. A peer
        // with an INVITE still open gets the same status and reason, as it would otherwise wait
        // for an answer.
        p.sdp.passthrough_mode = 0;
        for (int peer : p.links.connected_ports) {
            if (!leg_port_valid(peer))
                continue;
            call_port& q = call_port_at(peer);
            q.sdp.passthrough_mode = 0;
            if (!sip_message_is_unset(q.dialog.invite_2))
                send_invite_response(peer, msg.status, msg.reason);
        }
    }
    return true;
}
