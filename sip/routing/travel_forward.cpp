// The server side's handler of a received SIP request. travel_forward runs
// its steps in order; a step that answers the request ends it:
//   1. a request without a Via has nowhere to be answered: dropped
//   2. trust_by_tls: over TLS, a confirmed registration on the same
//      connection vouches for the sender
//   3. tag_request: an untagged To gets our tag; an INVITE that comes back
//      to one of our own ports is a loop (482) or a loop through a trunk
//   4. register_or_subscribe: REGISTER and SUBSCRIBE go to the registrar
//   5. new_call: an INVITE for no port becomes a call under the load limits
//   6. port_request: a request of a call port goes to its dialog
//   7. out_of_dialog: the rest (MESSAGE, OPTIONS, NOTIFY, a stray BYE or
//      CANCEL) is answered here; a MESSAGE whose sender nothing vouches
//      for is answered once the control side's verdict comes
//      (authorize_held_message)
#include <algorithm>
#include <map>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "crypto/hash.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"
#include "sip/routing/load_limits.h"
#include "sip/routing/request_dispatch.h"
#include "sip/routing/routing_services.h"
#include "sip/transport/receive.h"
#include "sip/routing/sip_digest.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/send_packet.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Sent as the Allow header in the 200 to an OPTIONS outside a dialog.
const char* const allowed_methods = "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE";

bool is(const sip_message& m, const str& method) { return equals(m.method, method); }

// The range of the call port table; a negative number means that the request has no port yet.
bool valid_port(int port) { return port >= 0 && port <= 1023; }

// Builds the response from the request as it stands, so a tag or port number that should count
// must be set on the request before the call.
void answer(sip_message& request, int status, const char* reason, const char* header = nullptr,
            const str& value = str())
{
    sip_message r;
    make_response(r, status, str_from_cstr(reason), request);
    if (header != nullptr)
        add_header(r, str_from_cstr(header), value);
    send_packet(r);
}

// The line goes to the global log, and to the domain's when its levels ask.
void log_line(int category, int level, int domain, const str& line, const str& detail = str())
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, line, detail);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, detail);
}

// The same test as in log_line, for callers that want to skip formatting a text nobody will read.
bool wants_log(int category, int level, int domain)
{
    return log_enabled(category, level) ||
           (domain > 0 && log_enabled_domain(category, level, domain));
}

void log_refusal(call_refusal reason, const char* text)
{
    // refusal_log_due is asked per reason, and only when the level is on, so a flood of refused
    // calls need not write a line for each.
    if (log_enabled(LOG_SIP, 3) && refusal_log_due(reason))
        log_add_message_global(LOG_SIP, 3, 0, str_from_cstr(text), empty_str);
}

// Empty while the port's local party has no tag; tag_request checks for that before it uses the
// result.
str port_local_tag(int port) { return name_addr_tag(call_port_at(port).headers.local_party); }

const char* transport_name(int transport)
{
    switch (transport) {
    case 1: return "udp";
    case 2: return "tcp";
    case 3: return "tls";
    default: return "";
    }
}

// --- step 2: trust by TLS ---

void trust_by_tls(sip_message& r)
{
    // A copy, since P-Preferred-Identity may replace it and the request's own From must stay
    // unchanged.
    name_addr identity = r.from;
    str preferred = get_header(r, "P-Preferred-Identity");
    if (!string_is_empty(preferred))
        name_addr_from_text(identity, preferred);
    // Only the confirmed bindings of that user at that address can match.
    str key = transport_address_key(r);
    str user = sip_uri_user(name_addr_uri_const(identity));
    for (int kind : { SENDER_REGISTER_CONFIRMED, SENDER_SUBSCRIBE_CONFIRMED }) {
        auto range = srv_registration_addresses.sender_range(key, user, kind);
        for (auto it = range.first; it != range.second; ++it) {
            // The address index gives only Call-IDs, so the registration is looked up and checked
            // again; it may be gone or no longer confirmed.
            auto reg = srv_registrations.find(it->call_id);
            if (reg == srv_registrations.end() || !reg->second.confirmed)
                continue;
            // The index narrowed the search by user name only, so the full URIs are compared here.
            // A registration whose reauth_countdown has reached 0 vouches for nobody.
            if (sip_uri_compare(name_addr_uri_const(identity), name_addr_uri_const(reg->second.aor)) &&
                reg->second.reauth_countdown > 0) {
                log_line(LOG_SIP, 8, reg->second.domain,
                         str_from_cstr("Packet authenticated by transport layer"));
                // Read later by instant_message, which then relays without holding the message for
                // a verdict.
                r.authenticated = true;
                return;
            }
        }
    }
}

// --- step 3: the To tag ---

// False when the request was answered (a loop).
bool tag_request(sip_message& r, bool& untagged, str& loop_trunk)
{
    // Noted before a tag is added below: new_call and register_or_subscribe need to know how the
    // request arrived, which the To header no longer shows afterwards.
    untagged = string_is_empty(name_addr_tag(r.to));
    if (!untagged)
        return true;
    if (is(r, sip_method_cancel)) {
        if (valid_port(r.port_number)) {
            // A CANCEL has to carry the tag of the call it cancels, so it takes the port's and
            // gets no new one.
            str tag = port_local_tag(r.port_number);
            if (!string_is_empty(tag))
                name_addr_set_tag(r.to, tag);
        }
    } else if (is(r, sip_method_invite)) {
        str from_tag = name_addr_tag(r.from);
        // The sender's From tag is looked up as a local tag: a hit means that one of our own ports
        // sent this INVITE.
        int own = find_port(r.call_id, from_tag, str());
        if (own >= 0) {
            // Detection is on unless the setting is exactly "false", so an empty or unknown value
            // still refuses the loop.
            if (!equals_cstr(srv_read_registry(SETTING_LOOP_DETECTION), "false")) {
                // Tag and port are set first because the 482 is built from this request.
                name_addr_set_tag(r.to, make_local_tag(r));
                r.port_number = own;
                answer(r, 482, "Loop Detected");
                return false;
            }
            // With detection off the loop is allowed. new_call uses this name in place of its own
            // trunk lookup, and "lo" stands in when no trunk matches, so the name is not empty.
            loop_trunk = find_trunk(r, 0);
            if (string_is_empty(loop_trunk))
                loop_trunk = str_from_cstr("lo");
        }
        // Now the From tag is looked up as the remote tag: a hit is an INVITE of a call that
        // already has a port. It gets that port's tag and number, so travel_forward skips new_call
        // and no second port is taken.
        int leg = find_port(r.call_id, str(), from_tag);
        if (leg >= 0) {
            int domain = call_port_at(leg).log_domain;
            log_line(LOG_SIP, 8, domain, str_from_cstr("Tagging request with existing tag"));
            name_addr_set_tag(r.to, port_local_tag(leg));
            r.port_number = leg;
            log_sip_rx(r, domain, leg);
        } else {
            name_addr_set_tag(r.to, make_local_tag(r));
        }
    } else if (is(r, sip_method_register)) {
        // The CSeq is part of the hash, so a retransmitted REGISTER gets the same tag again while
        // a refresh with the next CSeq gets another.
        str text;
        str_format3(text, "%s %s %d", format_arg_string(print_uri(r.request_uri)),
                    format_arg_string(r.call_id), format_arg_unsigned(r.cseq));
        name_addr_set_tag(r.to, str_left(md5_hex(text), 10));
    } else if (is(r, sip_method_subscribe) || is(r, sip_method_publish) ||
               is(r, sip_method_options)) {
        name_addr_set_tag(r.to, make_local_tag(r));
    }
    return true;
}

// --- step 4: registrations and subscriptions ---

str event_package(const sip_message& r, str& value)
{
    // The caller gets the whole header through value for its parameters, and the bare lower-case
    // name as the result: "UA-Profile;model=x" returns "ua-profile".
    value = get_header(r, "Event", "o");
    int semicolon = find_char(value, ';');
    str head = semicolon < 0 ? value : str_left(value, semicolon);
    return to_lower(trim(head, str_from_cstr(" \t\r\n")));
}

// Reports the move and removes the old index entry, but leaves the new address to the caller. It
// must run while reg still holds the old one, as both the text and the key are made from it.
void address_changed(srv_registration& reg, const sip_message& r)
{
    if (reg.confirmed) {
        str aor = print_uri(name_addr_uri_const(r.from));
        str subject, text;
        str_format1(subject, "Address change for %s", format_arg_string(aor));
        str_format5(text, "Source address for %s has changed from %s:%s to %s:%s",
                    format_arg_string(aor), format_arg_cstr(transport_name(reg.transport)),
                    format_arg_string(format_ip_port(reg.address)),
                    format_arg_cstr(transport_name(r.transport)),
                    format_arg_string(format_ip_port(r.remote_address)));
        log_line(LOG_REGISTER, 3, reg.domain, text, r.text);
        // For a websocket client the change is only logged.
        if (!r.websocket)
            post_admin_email(reg.domain,
                             str_from_cstr(setting_names[SETTING_EMAIL_ADDRESS_CHANGE]), subject,
                             text, r.text);
    }
    // Left in the index, the old entry would keep linking this registration to an address it has
    // moved away from.
    str old_key = registration_address_key(reg.transport, reg.address);
    srv_registration_addresses.erase(old_key, reg.call_id);
}

void register_or_subscribe(sip_message& r, bool untagged)
{
    str event_value;
    str event = event_package(r, event_value);
    str user = sip_uri_user(r.request_uri);
    // At least 12 characters are needed, of which the last 12 are taken as the MAC:
    // "phone-00aabbccddee" gives "00AABBCCDDEE". Such a subscription ends here and never becomes a
    // registration.
    if (equals_cstr(event, "ua-profile") && string_length(user) > 11) {
        str mac = to_upper(str_right(user, 12));
        post_sip_device(mac, format_ip_address(r.remote_address.address, false),
                        header_parameter(event_value, str_from_cstr("vendor")),
                        header_parameter(event_value, str_from_cstr("model")),
                        header_parameter(event_value, str_from_cstr("version")));
        store_profile_subscription(mac, r, event_value);
        return;
    }
    bool star = false;
    int counted = 0;
    for (const name_addr& c : r.contact) {
        if (equals_cstr(trim(c.text, str_from_cstr(" \t")), "*")) {
            star = true;
            continue;
        }
        const sip_uri& uri = name_addr_uri_const(c);
        str scheme = to_lower(sip_uri_scheme(uri));
        // A contact whose URI has expires=0 is on its way out and is not counted, so a new contact
        // next to an old one marked like that still counts as 1.
        if ((equals_cstr(scheme, "sip") || equals_cstr(scheme, "sips")) &&
            !equals_cstr(sip_uri_get_parameter(uri, str_from_cstr("expires")), "0"))
            counted++;
    }
    // "*" with Expires 0 asks to clear every binding of the account: it is
    // checked like any registration and the registrar clears them.
    bool clearing = counted == 0 && star && is(r, sip_method_register) &&
                    equals_cstr(trim(r.expires, str_from_cstr(" \t")), "0");
    // A "*" that does not clear anything is just acknowledged; any other count than one is
    // refused.
    if (counted != 1 && !clearing) {
        if (star)
            answer(r, 200, "Ok");
        else
            answer(r, 500, "Expecting One Contact");
        return;
    }
    auto found = srv_registrations.find(r.call_id);
    if (found != srv_registrations.end()) {
        srv_registration& reg = found->second;
        // Checked before the stored address is overwritten further down.
        if (transport_differs(reg.transport, r.transport) ||
            address_differs(reg.address, r.remote_address))
            address_changed(reg, r);
    } else if (is(r, sip_method_subscribe) && !untagged) {
        str setting = srv_read_registry(SETTING_RESUBSCRIBE);
        if (!equals_cstr(setting, "false")) {
            int seconds = to_int(setting);
            // A setting of "30" gives 30 seconds, while "0" or a negative number gives 3600.
            answer(r, 410, "Gone", "Retry-After", str_from_int(seconds < 1 ? 3600 : seconds));
            return;
        }
    }
    if (found == srv_registrations.end()) {
        srv_registration* added = add_registration(r);
        // Without a new registration there is nothing to go on with, and no answer is sent from
        // here.
        if (added != nullptr)
            handle_register_request(*added, r);
        return;
    }
    srv_registration& reg = found->second;
    // Transport and address follow the latest request. The index key below is made from the same
    // two values, so address_changed can build it again when it has to remove the entry.
    reg.transport = r.transport;
    reg.address = r.remote_address;
    str key = transport_address_key(r);
    srv_registration_addresses.emplace(key, r.call_id);
    handle_register_request(reg, r);
}

// --- step 5: new calls ---

// False when the request was answered.
bool new_call(sip_message& r, bool untagged, const str& loop_trunk)
{
    // All refusals come before a port is allocated, so a refused call leaves nothing to release.
    if (r.contact.empty()) {
        answer(r, 400, "Bad Request");
        return false;
    }
    if (invite_rate_exceeded()) {
        log_refusal(REFUSAL_RATE, "DoS protection: Not accepting more calls");
        answer(r, 501, "Temporarily Unavailable");
        return false;
    }
    if (check_cpu_limit(print_name_addr(r.from), print_name_addr(r.to))) {
        log_refusal(REFUSAL_CPU, "CPU limit: Not accepting more calls");
        answer(r, 501, "Temporarily Unavailable");
        return false;
    }
    // A tag that came with the request names a dialog, and no port was found for it. The To header
    // cannot be asked here, since tag_request may have added a tag.
    if (!untagged) {
        answer(r, 481, "Call/Transaction Does Not Exist");
        return false;
    }
    // The port is filed under our own To tag, which tag_request has set by now.
    int port = allocate_call_port(r.call_id, name_addr_tag(r.to));
    if (port < 0) {
        log_refusal(REFUSAL_PORTS, "No call ports: Not accepting more calls");
        answer(r, 501, "Temporarily Unavailable");
        return false;
    }
    load_codec_settings();
    // Also cuts the ties the port still has to other ports.
    prepare_call_port(port, r.call_id);
    call_port& p = call_port_at(port);
    // Seen from the port the caller is the remote side. The local party keeps our tag, which
    // port_local_tag reads for later requests.
    p.headers.remote_party = r.from;
    p.headers.local_party = r.to;
    learn_route_set(port, r);
    p.dialog.inbound_invite = 1;
    str trunk = string_is_empty(loop_trunk) ? find_trunk(r, 0) : loop_trunk;
    set_trunk(port, trunk);
    p.route.connection_tag = r.connection;
    // The packet's source did not match the Via, so the port sends its requests to the address the
    // packet really came from, as "sip:address:port;transport=udp".
    if (r.transport == TRANSPORT_UDP && !string_is_empty(r.received)) {
        str proxy = str_from_cstr("sip:");
        append(proxy, format_ip_port(r.remote_address));
        append(proxy, str_from_cstr(";transport=udp"));
        p.route.next_hop = proxy;
        p.route.route_flag = 1;
        if (wants_log(LOG_SIP, 8, p.log_domain)) {
            str line;
            str_format1(line,
                        "Using outbound proxy %s because UDP packet source did not match the via "
                        "header",
                        format_arg_string(proxy));
            log_line(LOG_SIP, 8, p.log_domain, line);
        }
    }
    // Makes travel_forward go on to port_request, which handles the INVITE as the first request of
    // the new port.
    r.port_number = port;
    return true;
}

// --- step 6: requests of call ports ---

void take_ice(call_port& p, const sip_message& r)
{
    if (r.body_parts.empty() || r.body_parts.front().sdp.empty())
        return;
    const sdp_session& sdp = r.body_parts.front().sdp.front();
    str local_ufrag = get_header(r, "Local-Ice-Ufrag");
    str local_pwd = get_header(r, "Local-Ice-Pwd");
    static const str ufrag_name = str_from_cstr("ice-ufrag"), pwd_name = str_from_cstr("ice-pwd");
    auto apply = [&](const str& ufrag, const str& pwd) {
        // Half a pair is useless and is ignored.
        if (string_is_empty(ufrag) || string_is_empty(pwd))
            return;
        // A repeated offer with the known pair changes nothing, so a re-INVITE keeps its local
        // credentials and its media destination.
        if (equals(ufrag, p.sdp.ice_remote_ufrag) && equals(pwd, p.sdp.ice_remote_pwd))
            return;
        p.sdp.ice_remote_ufrag = ufrag;
        p.sdp.ice_remote_pwd = pwd;
        p.sdp.ice_local_ufrag = local_ufrag;
        p.sdp.ice_local_pwd = local_pwd;
        // New credentials mean that ICE starts over, so the destination found with the old ones no
        // longer holds.
        if (p.route.webrtc_client)
            clear_rtp_destination(p.port_index);
    };
    for (const sdp_media& m : sdp.media)
        apply(sdp_media_attribute(m, ufrag_name), sdp_media_attribute(m, pwd_name));
    // Media attributes take precedence: the session's are read only while the port has no local
    // password.
    if (string_is_empty(p.sdp.ice_local_pwd))
        apply(sdp_session_attribute(sdp, ufrag_name), sdp_session_attribute(sdp, pwd_name));
}

void port_request(sip_message& r)
{
    int port = r.port_number;
    call_port& p = call_port_at(port);
    p.dialog.trying_sent = 0;
    if (string_is_empty(name_addr_tag(r.to)))
        name_addr_set_tag(r.to, port_local_tag(port));
    // Set before take_ice, which decides by this flag whether to clear the media destination.
    if (r.websocket)
        p.route.webrtc_client = 1;
    if (equals_cstr(get_header(r, "Proxy-Mode"), "true"))
        p.route.forward_flag = 1;
    take_ice(p, r);
    // Called for every method of a port's request, not only for INVITE.
    process_invite(port, r, false);
    // A BYE ends the call at once. An ACK ends it only after a refusal, for example when it
    // confirms a 486; the ACK of a 200 leaves the port alone.
    if (is(r, sip_method_bye) || (is(r, sip_method_ack) && p.dialog.sip_state > 299)) {
        // The report is made from the port's data and so has to come before the erase.
        str report = make_vq_session_report(port);
        post_hangup(port, str_from_cstr("reject"), report);
        erase_call_port(port);
    }
}

// --- step 7: out of dialog ---

// A MESSAGE whose From names a local account is relayed to the account's
// peers as coming from it, so it must prove that as a call from the account
// would: a trunk, a trusted transport or the sender's own registration
// vouch for it; otherwise it waits here for the control side, which knows
// the accounts, and is let through, refused or challenged then.
struct held_message {
    // A full copy, because the answer is built from it long after the received request is gone.
    sip_message request;
    int64_t held_at_ns = 0;
};
std::map<str, held_message> held_messages; // by Call-ID
// Kept outside the held messages: a challenge removes its message, and the repeat with credentials
// must still find the nonce.
digest_nonces message_nonces;
constexpr size_t held_message_limit = 256;
// Longer than a transaction lives (64 T1): a verdict that never came.
constexpr int64_t held_message_lifetime_ns = 32LL * 1000000000LL;

// With unverified set, the post asks for the verdict that authorize_held_message receives; without
// it the message is passed on as vouched for. Only the first text of the first body part is taken.
void post_message(const sip_message& r, const str& registration, bool unverified)
{
    str subject = get_header(r, "Subject", "s");
    str body;
    if (!r.body_parts.empty() && !r.body_parts.front().texts.empty())
        body = r.body_parts.front().texts.front();
    post_instant_message(print_name_addr(r.from), print_name_addr(r.to), r.content_type, body,
                         subject, registration, r.call_id, unverified);
}

void forget_stale_messages(int64_t now)
{
    for (auto it = held_messages.begin(); it != held_messages.end();) {
        // The age is measured with the clock of srv_timer_queue, the one hold_message stamps with;
        // at exactly 32 seconds an entry goes.
        if (now - it->second.held_at_ns >= held_message_lifetime_ns)
            it = held_messages.erase(it);
        else
            ++it;
    }
}

void hold_message(sip_message& r, const str& registration)
{
    int64_t now = srv_timer_queue.clock();
    auto it = held_messages.find(r.call_id);
    if (it != held_messages.end() && it->second.request.cseq == r.cseq)
        return; // a retransmission: the verdict answers the request once
    // A higher CSeq under a known Call-ID reuses its entry, so the limit applies to new Call-IDs
    // only.
    if (it == held_messages.end()) {
        // Old entries are swept only when the table is full. If all 256 are younger than 32
        // seconds, the new message gets a 503.
        if (held_messages.size() >= held_message_limit)
            forget_stale_messages(now);
        if (held_messages.size() >= held_message_limit) {
            if (log_enabled(LOG_SIP, 3))
                log_add_message_global(LOG_SIP, 3, 0,
                                       str_from_cstr("Too many instant messages waiting for their sender check, refused"),
                                       empty_str);
            answer(r, 503, "Service Unavailable");
            return;
        }
        it = held_messages.emplace(r.call_id, held_message()).first;
    }
    it->second.request = r;
    it->second.held_at_ns = now;
    // Posted after the request is stored, so that the verdict finds it.
    post_message(r, registration, true);
}

void instant_message(sip_message& r)
{
    str trunk = find_trunk(r, 0);
    if (!string_is_empty(trunk)) {
        mutex_must_own(srv_run_mutex, "travel_forward", 1);
        srv_trunk* t = srv_trunk_find(trunk);
        // A trunk may still demand credentials; when it has challenged the request there is
        // nothing more to do.
        if (t != nullptr && challenge_request(*t, r))
            return;
    }
    // Only the first word of the content type counts. For this type neither a trunk nor a
    // registration is enough: the request itself must be authenticated.
    if (!r.authenticated && equals_cstr(field(r.content_type, 0, ' '), "x-pbx-config")) {
        answer(r, 403, "Authentication Required");
        return;
    }
    str registration = registration_of_sender(r);
    // Any one of the three is enough to relay at once; without them the 200 has to wait for the
    // verdict.
    if (!r.authenticated && string_is_empty(trunk) && string_is_empty(registration)) {
        hold_message(r, registration);
        return;
    }
    post_message(r, registration, false);
    answer(r, 200, "Ok");
}

void out_of_dialog(sip_message& r)
{
    // SIP never answers an ACK.
    if (is(r, sip_method_ack))
        return;
    // REGISTER and SUBSCRIBE were handled earlier, so this is some other method that uses a
    // registration's Call-ID.
    if (srv_registrations.count(r.call_id) != 0) {
        answer(r, 500, "Not Implemented");
        return;
    }
    if (is(r, sip_method_notify)) {
        answer(r, 404, "Not Available");
        return;
    }
    if (is(r, sip_method_message)) {
        instant_message(r);
        return;
    }
    if (is(r, sip_method_options)) {
        // Answered when the setting allows everybody, or when the sender's address has a
        // registration or belongs to a trunk. Any other sender gets no reply at all.
        if (equals_cstr(srv_read_registry(SETTING_OUT_OF_DIALOG_OPTIONS), "true") ||
            srv_registration_addresses.contains_key(transport_address_key(r)) ||
            !string_is_empty(find_trunk(r, 0)))
            answer(r, 200, "Ok", "Allow", str_from_cstr(allowed_methods));
        return;
    }
    if (is(r, sip_method_bye) || is(r, sip_method_cancel)) {
        answer(r, 481, "Call/Transaction Does Not Exist");
        return;
    }
    answer(r, 501, "Not Supported");
}

} // namespace

// Completes what hold_message began. False means only that no message waits under this Call-ID; a
// refused or challenged one also returns true, since its request has been dealt with.
bool authorize_held_message(const str& call_id, bool check, const str& auth_address,
                            const str& realm, const std::vector<str_pair>& credentials)
{
    auto it = held_messages.find(call_id);
    if (it == held_messages.end()) {
        if (log_enabled(LOG_SIP, 5)) {
            str line;
            str_format1(line, "No instant message waits for the sender check of call-ID %s, dropped",
                        format_arg_string(call_id));
            log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
        }
        return false;
    }
    // Copied because the erase destroys the held request. It is removed before the checks, so one
    // verdict is used once and a repeat with credentials can be held anew.
    sip_message r = it->second.request;
    held_messages.erase(it);
    if (!check) {
        // Not one of our accounts: nothing is relayed in its name.
        answer(r, 200, "Ok");
        return true;
    }
    // True means that the request ends here and is not relayed.
    if (check_source_address(r, auth_address))
        return true;
    // Only unauthenticated requests are held, so the flag can be set here only by the address
    // check, and then no digest is asked for. An empty realm falls back to the host of the request
    // URI.
    if (!r.authenticated) {
        str realm_host = string_is_empty(realm) ? sip_uri_host_lower(r.request_uri) : realm;
        if (digest_authorize_credentials(r, message_nonces, realm_host, credentials))
            return true;
    }
    post_message(r, str(), false);
    answer(r, 200, "Ok");
    return true;
}

void held_messages_reset()
{
    // The waiting requests are dropped without an answer, and the nonces of earlier challenges go
    // with them.
    held_messages.clear();
    message_nonces.set.clear();
}

int held_message_count() { return static_cast<int>(held_messages.size()); }

// Made from the request URI and Call-ID alone, so a retransmitted request gets the same tag
// without any stored state. The result is the first 10 hex digits of the hash.
str make_local_tag(const sip_message& request)
{
    str text = print_uri(request.request_uri);
    append_char(text, ' ');
    append(text, request.call_id);
    return str_left(md5_hex(text), 10);
}

// Must give the same form of key under which registrations are indexed, or trust_by_tls and the
// OPTIONS check would find nothing.
str transport_address_key(const sip_message& request)
{
    return registration_address_key(request.transport, request.remote_address);
}

void travel_forward(sip_message& r)
{
    if (r.via.empty())
        return;
    if (r.transport == TRANSPORT_TLS)
        trust_by_tls(r);
    // Both are filled in by tag_request and used by the later steps, so tagging has to come first.
    bool untagged = false;
    str loop_trunk;
    if (!tag_request(r, untagged, loop_trunk))
        return;
    if (is(r, sip_method_register) || is(r, sip_method_subscribe)) {
        register_or_subscribe(r, untagged);
        return;
    }
    // new_call sets port_number when it succeeds, so the next test sends the INVITE on to its
    // port. An INVITE that already has a port skips the load limits.
    if (is(r, sip_method_invite) && r.port_number < 0 && !new_call(r, untagged, loop_trunk))
        return;
    if (valid_port(r.port_number)) {
        port_request(r);
        return;
    }
    out_of_dialog(r);
}
