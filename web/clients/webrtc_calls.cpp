// The WebRTC call actions of logged-in clients and call-button visitors.
#include "web/clients/webrtc_calls.h"

#include "calls/messaging/web_sip_text.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/clients/webclient_sip.h"
#include "web/server/router.h"
#include "web/webclient_call.h"

namespace {

// Turns the JSON messages of WebRTC clients into SIP requests and replies. Each connection holds
// its calls in c.webrtc_calls under their Call-ID, and the handlers look up or make the entry
// there, update it and pass it to a webclient_sip function. For logged-in clients an offer must
// find its entry "idle" and makes it "seized"; ringing then sets "ringback" and a 200 Ok
// "connected". Handlers that end a call send first and erase the entry last. Visitor handlers act
// only once the trunk key in the message holds.
str member(const json_value& v, const char* name) { return json_get_string(v, str_from_cstr(name)); }

// "sdp" and "candidate" are objects holding a string member of their name.
str inner_text(const json_value& v, const char* name)
{
    // One key serves both levels: {"sdp": {"sdp": "v=0"}} gives "v=0", while an "sdp" that is no
    // object gives an empty string.
    str key = str_from_cstr(name);
    if (!json_has_object(v, key))
        return str();
    return json_get_string(json_get_object(v, key), key);
}

// SIP 1 in the global log: a message named a Call-ID the table holds.
void log_repeat(const char* action, const str& call_id)
{
    if (!log_enabled(LOG_SIP, 1))
        return;
    str line;
    str_format2(line, "New WebRTC %s %s", format_arg_cstr(action), format_arg_string(call_id));
    log_add_message_global(LOG_SIP, 1, 0, line, empty_str);
}

// The entry for the Call-ID, made when missing; logs the repeat first.
webclient_call& entry_for(connection& c, const char* action, const str& call_id)
{
    // Must come before webclient_call_for, which makes the entry and would let every Call-ID look
    // repeated. A client that sends a candidate ahead of its offer therefore logs a repeat at the
    // "sdp-packet", yet the offer goes on.
    if (webclient_has_call(c.webrtc_calls, call_id))
        log_repeat(action, call_id);
    webclient_call& call = webclient_call_for(c.webrtc_calls, call_id);
    call.call_id = call_id;
    return call;
}

// The user part of the connection's account URI.
str own_user(const connection& c)
{
    return web_sip_read_party(account_name_addr(c.account_id, empty_str)).user;
}

str own_domain_name(const connection& c) { return get(domains, c.domain_id, domains_name); }

// Callers that format their line first test log_wanted with the same level 5 and domain, so no
// text is built for nothing.
void log_answer(const connection& c, const str& line)
{
    log_add_message_both(LOG_SIP, 5, c.domain_id, line);
}

// Accepts one to nine digits, so to_int cannot overflow: 999999999 still fits in 32 bits, while
// ten digits may not. Empty text, signs and blanks fail.
bool all_digits(const str& text)
{
    int n = string_length(text);
    if (n == 0 || n > 9)
        return false;
    for (int i = 0; i < n; i++) {
        int b = string_char_at(text, i);
        if (b < '0' || b > '9')
            return false;
    }
    return true;
}

} // namespace

// An unknown Call-ID is ignored without a log line. References and pointers to the entry must not
// be used after this. call_id is still read after the reset, so the handlers pass their own copy
// and not the entry's field.
void webrtc_erase_call(connection& c, const str& call_id, const char* action)
{
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr)
        return;
    webclient_call_reset(*call);
    if (log_enabled(LOG_SIP, 5)) {
        str line;
        str_format2(line, "Erase WebRTC %s %s", format_arg_cstr(action), format_arg_string(call_id));
        log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
    }
    c.webrtc_calls.erase(call_id);
}

// --- logged-in clients ------------------------------------------------------------------

void webrtc_sdp_packet(connection& c, const json_value& v)
{
    str call_id = member(v, "callid");
    webclient_call& call = entry_for(c, "sdp-packet", call_id);
    // A repeated offer for a call already seized, ringing or connected ends here, so it cannot
    // start a second INVITE or overwrite the parties of the running call.
    if (!equals_cstr(call.state, "idle"))
        return;
    str callee = webclient_sip_user(member(v, "to"));
    // Tested before the state changes: the entry stays idle, and a later offer with the same
    // Call-ID and a usable "to" is still accepted.
    if (string_is_empty(callee)) {
        if (log_enabled(LOG_SIP, 4)) {
            str line;
            str_format1(line, "WebRTC sdp-packet %s: no destination, dropped", format_arg_string(call_id));
            log_add_message_global(LOG_SIP, 4, 0, line, empty_str);
        }
        return;
    }
    call.state = S("seized");
    call.proxy_mode = equals_cstr(member(v, "proxymode"), "true");
    call.sdp = inner_text(v, "sdp");
    str dn = own_domain_name(c);
    str local_uri, remote_uri;
    str_format2(local_uri, "sip:%s@%s", format_arg_string(own_user(c)), format_arg_string(dn));
    str_format2(remote_uri, "sip:%s@%s", format_arg_string(callee),
                format_arg_string(dn));
    str_format2(call.local, "<%s>;tag=%s", format_arg_string(local_uri), format_arg_string(random_alnum(6)));
    str_format1(call.remote, "<%s>", format_arg_string(remote_uri));
    // Copies, so that the arguments do not refer to fields of the very call that is passed along
    // with them.
    str sdp = call.sdp, local = call.local, remote = call.remote;
    webclient_sip_invite(call, sdp, local, remote_uri, remote, call_id, c, empty_str, empty_str, empty_str,
                         empty_str);
}

void webrtc_sip_ringing(connection& c, const json_value& v)
{
    webclient_call* call = webclient_find_call(c.webrtc_calls, member(v, "callid"));
    if (call == nullptr)
        return;
    call->state = S("ringback");
    // A SIP response repeats the CSeq of the request it answers, so the number comes from the
    // client's message and is stored before the reply is sent.
    call->cseq = static_cast<uint32_t>(to_int(member(v, "cseq")));
    webclient_sip_ringing(*call, own_user(c), c);
}

void webrtc_sdp_200ok(connection& c, const json_value& v)
{
    // The reply is sent in the name of the account's user, so a connection without account or
    // domain is turned away before the call is looked up.
    if (c.account_id == 0 || c.domain_id == 0) {
        log_answer(c, S("WebRTC 200 Ok has no domain/user"));
        return;
    }
    str call_id = member(v, "callid");
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr) {
        if (log_wanted(LOG_SIP, 5, c.domain_id)) {
            str line;
            str_format1(line, "WebRTC 200 Ok call-ID %s not found", format_arg_string(call_id));
            log_answer(c, line);
        }
        return;
    }
    call->state = S("connected");
    // A missing number reads as 0 and leaves the stored one alone. If ringing stored 7, a 200 Ok
    // without "cseq" still answers with 7, while "cseq" 8 replaces it.
    int cseq = to_int(member(v, "cseq"));
    if (cseq != 0) {
        call->cseq = static_cast<uint32_t>(cseq);
    } else if (log_wanted(LOG_SIP, 5, c.domain_id)) {
        str line;
        str_format1(line, "WebRTC 200 Ok has no sequence number, keeping %d", format_arg_int(int(call->cseq)));
        log_answer(c, line);
    }
    call->proxy_mode = equals_cstr(member(v, "proxymode"), "true");
    call->sdp = inner_text(v, "sdp");
    str sdp = call->sdp;
    webclient_sip_ok(*call, own_user(c), sdp, c);
}

// Neither the state nor the stored CSeq is touched here; an ACK for an unknown call is dropped.
void webrtc_sip_ack(connection& c, const json_value& v)
{
    webclient_call* call = webclient_find_call(c.webrtc_calls, member(v, "callid"));
    if (call != nullptr)
        webclient_sip_ack(*call, c);
}

// Works in any call state. The BYE is sent from the entry, so erasing comes last, and call_id is
// kept in a local for it.
void webrtc_sip_bye(connection& c, const json_value& v)
{
    str call_id = member(v, "callid");
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr)
        return;
    str line = c.webclient_tag;
    webclient_sip_bye(*call, line, c);
    webrtc_erase_call(c, call_id, "sip-bye");
}

// Empty digits or an unknown call send nothing. Unlike the visitors' handler, this one makes no
// entry.
void webrtc_sip_info(connection& c, const json_value& v)
{
    str dtmf = member(v, "dtmf");
    if (string_is_empty(dtmf))
        return;
    webclient_call* call = webclient_find_call(c.webrtc_calls, member(v, "callid"));
    if (call == nullptr)
        return;
    str line = c.webclient_tag;
    webclient_sip_info(*call, line, dtmf, c);
}

// Trickled candidates are not forwarded: the SDP of the offer or answer
// carries the gathered ones. The entry only has to exist, so that a later
// "sdp-packet" still finds it idle.
void webrtc_ice_candidate(connection& c, const json_value& v)
{
    entry_for(c, "ice-candidate", member(v, "callid"));
}

// The client has accepted a BYE: the reply takes its CSeq from the message, and the call is
// forgotten once it is sent.
void webrtc_bye_response(connection& c, const json_value& v)
{
    str call_id = member(v, "callid");
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr)
        return;
    call->cseq = static_cast<uint32_t>(to_int(member(v, "cseq")));
    webclient_sip_bye_ok(*call, c);
    webrtc_erase_call(c, call_id, "bye-response");
}

void webrtc_cancel_response(connection& c, const json_value& v)
{
    str call_id = member(v, "callid");
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr)
        return;
    call->cseq = static_cast<uint32_t>(to_int(member(v, "cseq")));
    webclient_sip_cancel_reply(*call, c);
    webrtc_erase_call(c, call_id, "cancel-response");
}

// Declines a call. The busy reply ends it, so the entry goes as well, whatever state it had.
void webrtc_sip_busy(connection& c, const json_value& v)
{
    str call_id = member(v, "callid");
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr)
        return;
    call->cseq = static_cast<uint32_t>(to_int(member(v, "cseq")));
    webclient_sip_busy(*call, c);
    webrtc_erase_call(c, call_id, "sip-busy");
}

// Sends a new INVITE under the existing Call-ID with both stored parties, tags included, so that
// the other side takes it as a change to the running call. The state stays as it was, and an SDP
// from the message is not stored here.
void webrtc_hold(connection& c, const json_value& v)
{
    str call_id = member(v, "callid");
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr)
        return;
    str direction = member(v, "holdcmd");
    // Anything but a media direction would be written into the SDP as it
    // stands; the offer keeps its own directions then.
    if (!webclient_hold_direction_is_valid(direction))
        str_clear(direction);
    str sdp = inner_text(v, "sdp");
    // Without an SDP in the message, the one last stored for the call is offered again.
    if (string_is_empty(sdp))
        sdp = call->sdp;
    // No "to" is read from a hold message, so the request URI comes out of the stored remote
    // party.
    str request_uri = web_sip_uri_of(call->remote, nullptr);
    str local = call->local, remote = call->remote;
    webclient_sip_invite(*call, sdp, local, request_uri, remote, call_id, c, direction, empty_str, empty_str,
                         empty_str);
}

// --- call-button visitors ---------------------------------------------------------------

str webclient_trunk_line_key(int trunk)
{
    // An unknown trunk has an empty key, which is why webclient_trunk_key_valid refuses an empty
    // line.
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return str();
    // The first 8 of the 32 hex digits of the MD5 of the trunk's uuid, in lower case. It changes
    // when the uuid does.
    return str_left(to_lower(md5_hex(get(trunks, trunk, trunks_uuid))), 8);
}

// All three values must belong together. Trunk "12" with domain "3" holds only if row 12 exists,
// its domain column reads "3" and line is the key of row 12. The domain is compared as text, so
// "03" does not match "3". The digits are tested first, since to_int relies on them.
bool webclient_trunk_key_valid(const str& domain, const str& trunk, const str& line)
{
    if (!all_digits(trunk) || to_int(trunk) <= 0 || string_is_empty(line))
        return false;
    int row = to_int(trunk);
    if (!row_exists(trunks, row) || !equals(get(trunks, row, trunks_domain), domain))
        return false;
    return equals(line, webclient_trunk_line_key(row));
}

namespace {

// The trunk of a visitor's message, 0 when its key does not hold.
int visitor_trunk(const json_value& v)
{
    // 0 can stand for failure, because a valid key needs a trunk above 0.
    str trunk = member(v, "trunk");
    if (!webclient_trunk_key_valid(member(v, "domain"), trunk, member(v, "line")))
        return 0;
    return to_int(trunk);
}

// A second offer on one visitor socket: refused and scored like a failed
// login, since only a flood of INVITEs sends one.
bool visitor_offer_refused(connection& c, const str& call_id)
{
    // Only "seized" counts, the state a visitor's offer sets. An entry made by "web-info" does not
    // get it and so does not block the first offer, while a repeat of the same Call-ID is refused
    // like any other. Erasing the call makes room for a new one.
    bool live = false;
    for (const auto& [id, call] : c.webrtc_calls)
        live = live || equals_cstr(call->state, "seized");
    if (!live)
        return false;
    if (log_enabled(LOG_SIP, 4)) {
        str line;
        str_format1(line, "WebRTC web-sdp-packet %s: the connection has a call already, refused",
                    format_arg_string(call_id));
        log_add_message_global(LOG_SIP, 4, 0, line, empty_str);
    }
    // A connection with address_claimed set is not scored, but its offer is refused all the same.
    if (!c.address_claimed)
        acl_check_address(ctrl_timer_queue.clock(), tcp_peer_address(c.tcp), get_dos_score(c.request_host),
                          ACL_TRANSPORT_HTTP, S("HTTP"), empty_str);
    return true;
}

// The visitor's From (with a tag, RFC 3261 8.1.1.3) and the trunk's
// destination as To; returns the request URI.
str visitor_parties(webclient_call& call, int trunk, const str& from_name)
{
    int domain = to_int(get(trunks, trunk, trunks_domain));
    str dn = get(domains, domain, domains_name);
    str dest_name = get(trunks, trunk, trunks_wrtc_dest_name);
    if (string_is_empty(dest_name))
        dest_name = get(trunks, trunk, trunks_name);
    str dest_number = webclient_sip_user(get(trunks, trunk, trunks_wrtc_dest_number));
    if (string_is_empty(dest_number))
        dest_number = S("webrtc");
    str request_uri;
    str_format2(request_uri, "sip:%s@%s", format_arg_string(dest_number), format_arg_string(dn));
    str_format2(call.local, "%s <sip:webrtc@%s>",
                format_arg_string(webclient_display_name(string_is_empty(from_name) ? S("Internet Call") : from_name)),
                format_arg_string(dn));
    // Comes after call.local is written, since the tag belongs to that finished From.
    webclient_call_tag(call);
    str_format2(call.remote, "%s <%s>", format_arg_string(webclient_display_name(dest_name)),
                format_arg_string(request_uri));
    return request_uri;
}

// A message for a Call-ID never offered still addresses the trunk's
// destination, so that what goes out is a well-formed request.
void visitor_fill_parties(webclient_call& call, int trunk)
{
    // An empty remote party means that none were set yet. Parties of an offered call must stay,
    // because a BYE or INFO has to carry the From tag of its INVITE.
    if (string_is_empty(call.remote))
        visitor_parties(call, trunk, str());
}

} // namespace

void webrtc_visitor_sdp_packet(connection& c, const json_value& v)
{
    int trunk = visitor_trunk(v);
    if (trunk == 0)
        return;
    str call_id = member(v, "callid");
    // entry_for is not used here: it would make an entry even for an offer that is then refused.
    if (webclient_has_call(c.webrtc_calls, call_id))
        log_repeat("web-sdp-packet", call_id);
    if (visitor_offer_refused(c, call_id))
        return;
    webclient_call& call = webclient_call_for(c.webrtc_calls, call_id);
    call.call_id = call_id;
    call.sdp = inner_text(v, "sdp");
    call.state = S("seized");
    str request_uri = visitor_parties(call, trunk, member(v, "from"));
    str sdp = call.sdp, local = call.local, to = call.remote;
    webclient_sip_invite(call, sdp, local, request_uri, to, call_id, c, empty_str, member(v, "line"), empty_str,
                         empty_str);
}

// Unlike "sip-bye", an unknown Call-ID still sends a BYE, from an entry that is made, filled and
// erased within this call.
void webrtc_visitor_endcall(connection& c, const json_value& v)
{
    int trunk = visitor_trunk(v);
    if (trunk == 0)
        return;
    str call_id = member(v, "callid");
    webclient_call& call = entry_for(c, "web-endcall", call_id);
    visitor_fill_parties(call, trunk);
    webclient_sip_bye(call, member(v, "line"), c);
    webrtc_erase_call(c, call_id, "web-endcall");
}

// The trunk serves only as a check here. No "cseq" is read, so the reply goes out with what the
// entry holds.
void webrtc_visitor_bye_response(connection& c, const json_value& v)
{
    if (visitor_trunk(v) == 0)
        return;
    str call_id = member(v, "callid");
    webclient_call* call = webclient_find_call(c.webrtc_calls, call_id);
    if (call == nullptr)
        return;
    webclient_sip_bye_ok(*call, c);
    webrtc_erase_call(c, call_id, "web-bye-response");
}

void webrtc_visitor_info(connection& c, const json_value& v)
{
    int trunk = visitor_trunk(v);
    if (trunk == 0)
        return;
    str dtmf = member(v, "dtmf");
    if (string_is_empty(dtmf))
        return;
    // Reached only with digits present, so an empty message leaves no entry behind. One made here
    // stays in the table and is reused by the next message with its Call-ID.
    webclient_call& call = entry_for(c, "web-info", member(v, "callid"));
    visitor_fill_parties(call, trunk);
    webclient_sip_info(call, member(v, "line"), dtmf, c);
}
