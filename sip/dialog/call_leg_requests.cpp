// Every request a call leg sends passes through send_request: identity
// headers, the route set of the remote tag, Contact, outbound proxy, the
// answer to a stored challenge, then send_packet. The small senders, the
// route-set learning and the peer's capabilities live here too.
#include "sip/dialog/call_leg.h"

#include "core/ip_address.h"
#include "core/setting_names.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/call_leg_internal.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"
#include "sip/routing/sip_digest.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/send_packet.h"
#include "sip/trunks/srv_trunk.h"

// --- send_request ---------------------------------------------------------

static void add_if_set(sip_message& m, const char* name, const str& value)
{
    if (!string_is_empty(value))
        add_header(m, leg_text(name), value);
}

// "Name: value" or "Name:: value": the value starts after the run of colons.
static void add_custom_header(sip_message& m, const str& line)
{
    int colon = find_char(line, ':');
    if (colon <= 0)
        return;
    int start = colon;
    // For "X-A:: v" the colon is at 3 and start stops at 5, which leaves the value v after
    // trimming.
    while (start < string_length(line) && string_char_at(line, start) == ':')
        ++start;
    add_header(m, trim(str_left(line, colon), leg_text(" \t")),
               trim(substr_from(line, start), leg_text(" \t")));
}

// The user of our Contact: a credential user, unless it names a domain
// ("user@host"), in which case the From (or To) user stands.
static str contact_user(const call_port& p, const str& fallback)
{
    str user;
    if (!p.auth.credentials.empty())
        user = p.auth.credentials.back().first;
    int at = find_char(user, '@');
    // 101@pbx gives at 3 and 4 < 7, so the fallback is used; 101@ has nothing after the sign and
    // is kept.
    if (at >= 0 && at + 1 < string_length(user))
        return fallback;
    return string_is_empty(user) ? fallback : user;
}

// Completes msg in place and sends it. The order matters: the route set fixes the request URI,
// which the digest covers, and the stored copy is made last so that it holds all headers. The
// request is not sent when the call is ending, a re-INVITE has to wait, the limit is reached or no
// route is known; callers get no sign of this.
void send_request(int port, sip_message& msg)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    // A dialog that sent its BYE or CANCEL takes only what ends it: a
    // re-INVITE or INFO queued behind the hang-up would reach a phone that
    // has already ended the call (RFC 3261 15).
    if (p.dialog.hangup_sent && !equals(msg.method, sip_method_bye) && !equals(msg.method, sip_method_cancel) &&
        !equals(msg.method, sip_method_ack) && !equals(msg.method, sip_method_prack)) {
        leg_log_lazy(LOG_SIP, 5, p.log_domain, [&](str& l) {
            str_format2(l, "Port %d: Call is ending, %s not sent", format_arg_int(port), format_arg_string(msg.method));
        });
        return;
    }
    // One INVITE transaction at a time in a dialog (RFC 3261 14.1): a
    // re-INVITE made while ours has no final answer waits for it. A later
    // one replaces it, as each offers the whole session.
    if (equals(msg.method, sip_method_invite) && !string_is_empty(name_addr_tag(msg.to)) &&
        !sip_message_is_unset(p.dialog.invite)) {
        leg_log_lazy(LOG_SIP, 5, p.log_domain, [&](str& l) {
            str_format1(l, "Port %d: Last INVITE request not finished, the re-INVITE waits for its answer",
                        format_arg_int(port));
        });
        // Held before the headers and the route below are added, so that it can pass through
        // send_request later without getting them twice.
        sip_message_assign(p.dialog.held_reinvite, msg);
        return;
    }
    // Counts each request that gets this far, ACKs included, before it is sent. The old value
    // starts at 0, so CALL_LEG_UNANSWERED_LIMIT requests pass and the next is refused, unless the
    // counter is set back in between.
    int before = p.dialog.failed_requests++;
    if (before >= CALL_LEG_UNANSWERED_LIMIT) {
        leg_log_lazy(LOG_SIP, 5, p.log_domain, [&](str& l) {
            str_format2(l, "Port %d: Too many failed requests (%d)", format_arg_int(port),
                        format_arg_int(p.dialog.failed_requests));
        });
        return;
    }
    add_if_set(msg, "P-Asserted-Identity", p.headers.hdr_p_asserted_identity);
    add_if_set(msg, "P-Preferred-Identity", p.headers.hdr_p_preferred_identity);
    add_if_set(msg, "Remote-Party-ID", p.headers.hdr_remote_party_id);
    add_if_set(msg, "Privacy", p.headers.hdr_privacy);
    add_if_set(msg, "P-Charging-Vector", p.headers.hdr_p_charging_vector);
    bool is_invite = equals(msg.method, sip_method_invite);
    if (!string_is_empty(p.headers.hdr_referred_by) && is_invite) {
        bool short_form = equals_cstr(to_lower(srv_read_registry(SETTING_SHORT_HEADER)), "true");
        add_header(msg, leg_text(short_form ? "b" : "Referred-By"), p.headers.hdr_referred_by);
    }
    if (!string_is_empty(p.headers.hdr_custom))
        add_custom_header(msg, p.headers.hdr_custom);

    str tag = name_addr_tag(msg.to);
    bool initial = string_is_empty(tag);
    auto entry = p.route.route_set.find(tag);
    // learn_route_set stores nothing for the tag of a failed answer, so the ACK to a first INVITE
    // that was refused may find no set of its own. It then takes the initial one and, as initial,
    // the same outbound proxy.
    if (entry == p.route.route_set.end() && equals(msg.method, sip_method_ack)) {
        entry = p.route.route_set.find(str());
        initial = true;
    }
    if (entry == p.route.route_set.end() || entry->second.empty())
        return;
    msg.route = entry->second;
    const sip_uri& first = name_addr_uri_const(msg.route.front());
    if (sip_uri_has_parameter(first, leg_text("lr"))) {
        // Loose routing: a set of P1;lr, P2;lr, phone gives request URI phone and Route P1, P2.
        sip_uri_assign(msg.request_uri, name_addr_uri_const(msg.route.back()));
        msg.route.pop_back();
        msg.strict_route = false;
    } else {
        // Strict routing: P1, P2, phone gives request URI P1 and Route P2, phone. The reference
        // first points into msg.route, so it has to be copied before the erase.
        sip_uri_assign(msg.request_uri, first);
        msg.route.erase(msg.route.begin());
        msg.strict_route = true;
    }
    set_message_contact(port, msg, contact_user(p, sip_uri_user(name_addr_uri_const(msg.from))));
    // Later requests follow the learned route set; route_flag, set in set_initial_route, keeps
    // them on the next hop as well.
    if (initial || p.route.route_flag)
        msg.outbound_proxy = p.route.next_hop;
    msg.connection = p.route.connection_tag;
    msg.credentials = p.auth.credentials;
    if (!string_is_empty(p.auth.auth_header_name)) {
        // The digest covers the method and request URI, so this must follow the route step. An
        // empty answer adds no header and the request still goes.
        str answer = digest_authorize_request(port, msg.method, print_uri(msg.request_uri));
        if (!string_is_empty(answer))
            add_header(msg, p.auth.auth_header_name, answer);
    }
    msg.port_number = port;
    msg.domain = p.log_domain;
    msg.trunk = p.route.trunk;
    // The stored INVITE is what holds back a re-INVITE above. An ACK is stored nowhere, since SIP
    // gives it no response that could end it.
    if (is_invite) {
        if (!sip_message_is_unset(p.dialog.invite))
            leg_log_lazy(LOG_SIP, 5, p.log_domain, [&](str& l) {
                str_format1(l, "Port %d: Last INVITE request not finished", format_arg_int(port));
            });
        sip_message_assign(p.dialog.invite, msg);
    } else if (!equals(msg.method, sip_method_ack)) {
        if (!sip_message_is_unset(p.dialog.pending_request))
            leg_log_lazy(LOG_SIP, 5, p.log_domain, [&](str& l) {
                str_format3(l, "Port %d: Sending %s before the last request %s is finished",
                            format_arg_int(port), format_arg_string(msg.method),
                            format_arg_string(p.dialog.pending_request.method));
            });
        sip_message_assign(p.dialog.pending_request, msg);
    }
    send_packet(msg);
}

// --- the small senders --------------------------------------------------------

static void make_leg_request(call_port& p, sip_message& m, const char* method)
{
    str name = leg_text(method);
    make_request(m, name, p.headers.local_party, p.headers.remote_party, p.call_id, name);
}

void send_bye(int port, const str& remote_tag)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    sip_message m;
    make_leg_request(p, m, "BYE");
    name_addr_set_tag(p.headers.remote_party, remote_tag);
    add_if_set(m, "Reason", p.headers.hdr_reason);
    p.rtcp.vq_request_time = clock_now_ns();
    send_request(port, m);
}

static void send_info_with(int port, const char* content_type, const str& body)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    sip_message m;
    make_leg_request(p, m, "INFO");
    body_part part;
    body_part_from_text(part, body, leg_text(content_type));
    m.body_parts.push_back(part);
    send_request(port, m);
}

void send_info_dtmf(int port, int digit)
{
    // Takes a digit as character or number: '5' (53) and 5 both give 5. From 10 on the number
    // picks from letters: 10 is *, 11 is #, 12 is A.
    int n = (digit >= '0' && digit <= '9') ? digit - '0' : digit;
    static const char letters[] = "0123456789*#ABCD";
    char c = (n >= 0 && n <= 15) ? letters[n] : 'F';
    str body;
    str_format1(body, "Signal= %s\r\nDuration= 160", format_arg_string(str_fill_char(c, 1)));
    send_info_with(port, "application/dtmf-relay", body);
}

void send_aoc_info(int port, const str& body)
{
    send_info_with(port, "application/vnd.etsi.aoc+xml", body);
}

void send_info(int port, const str& content_type, const str& body)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    sip_message m;
    make_leg_request(p, m, "INFO");
    body_part part;
    body_part_from_text(part, body, content_type);
    m.body_parts.push_back(part);
    send_request(port, m);
}

void send_info_body(int port, const str& body) { send_info_with(port, "text/plain", body); }

void send_notify_talk(int port, const str& event)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    sip_message m;
    make_leg_request(p, m, "NOTIFY");
    add_header(m, leg_text("Event"), event);
    send_request(port, m);
}

void send_prack(int port, const str& remote_tag, const str& rack)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    // The key is tag, blank, RAck, for example "abc 1 1 INVITE". The tag belongs in it because a
    // forked INVITE gets answers from several phones, each with its own RSeq numbers.
    str key = remote_tag;
    append_char(key, ' ');
    append(key, rack);
    // insert reports false for a key already present: a retransmitted provisional answer gets no
    // second PRACK. send_invite empties the set.
    if (!p.dialog.acked_provisionals.insert(key).second)
        return;
    sip_message m;
    make_leg_request(p, m, "PRACK");
    // The PRACK must go to the phone that sent this answer, and send_request picks the route set
    // by this tag.
    name_addr_set_tag(m.to, remote_tag);
    set_header(m, leg_text("RAck"), rack);
    name_addr_set_tag(p.headers.remote_party, remote_tag);
    send_request(port, m);
}

void send_cancel(int port)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    if (!string_is_empty(p.route.trunk) && p.rtcp.vq_setup_delay < 0)
        increase_service_access_fail_count(p.route.trunk);
    if (!p.dialog.invite_pending)
        return;
    // Stops the resending of what is still pending under this Call-ID, or the INVITE could go out
    // again after its CANCEL.
    for (packet_ref& ref : pending_packets_of(p.call_id))
        if (ref.packet != nullptr)
            clear(ref.packet->retransmit_timer);
    sip_message m;
    make_leg_request(p, m, "CANCEL");
    if (p.dialog.state_flag)
        add_header(m, leg_text("Reason"),
                   leg_text("SIP;cause=200;text=\"Call completed elsewhere\""));
    // A CANCEL repeats the To of the INVITE, without a tag. The empty tag also makes send_request
    // use the initial route set and next hop, the way the INVITE went.
    name_addr_set_tag(m.to, str());
    // RFC 3261 9.1: the CANCEL carries the branch of the INVITE, by which the other side finds the
    // transaction to end.
    m.invite_branch = true;
    send_request(port, m);
}

void send_ack(int port, const str& remote_tag, uint32_t cseq)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    name_addr_set_tag(p.headers.remote_party, remote_tag);
    sip_message m;
    make_leg_request(p, m, "ACK");
    // The ACK of a 2xx carries the CSeq number of its INVITE, not a new one.
    m.cseq = cseq;
    m.connection = p.route.connection_tag;
    send_request(port, m);
}

void send_ack_non2xx(int port, const str& remote_tag)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    sip_message m;
    make_leg_request(p, m, "ACK");
    m.connection = p.route.connection_tag;
    m.invite_branch = true;
    // Only a To without a tag takes the one of the answer, so a refused re-INVITE keeps the
    // dialog's tag. remote_party is left as it was.
    if (!string_is_empty(remote_tag) && string_is_empty(name_addr_tag(m.to)))
        name_addr_set_tag(m.to, remote_tag);
    send_request(port, m);
}

// --- route sets -------------------------------------------------------------------

bool route_is_fixed(int port, const str& tag)
{
    return leg_port_valid(port) && call_port_at(port).route.route_fixed.count(tag) != 0;
}

// Keeps one list per remote tag, which is the From tag of a request and the To tag of a response:
// the proxies in sending order, then the remote target last, as send_request expects. A request
// with a Contact or a 2xx fixes the list.
void learn_route_set(int port, const sip_message& msg)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    if (msg.is_request) {
        if (msg.contact.empty())
            return;
        str key = name_addr_tag(msg.from);
        std::vector<name_addr>& routes = p.route.route_set[key];
        if (p.route.route_fixed.count(key) == 0) {
            routes = msg.record_route;
            routes.push_back(msg.contact.front());
        } else if (equals(msg.method, sip_method_invite)) {
            // A re-INVITE refreshes the remote target only (RFC 3261 12.2.2).
            if (!routes.empty())
                routes.pop_back();
            routes.push_back(msg.contact.front());
        }
        p.route.route_fixed.insert(key);
        log_route_set(port, key);
        return;
    }
    if (msg.status >= 300) {
        log_route_set(port, name_addr_tag(msg.to));
        return;
    }
    str key = name_addr_tag(msg.to);
    name_addr target;
    if (!msg.contact.empty()) {
        target = msg.contact.front();
    } else {
        // Without a Contact the target already known stands: the tag's own, or the initial one
        // while the tag has no set. find is used because [] would leave an empty set behind, and
        // send_request falls back for an ACK only when there is none.
        auto own = p.route.route_set.find(key);
        auto initial = p.route.route_set.find(str());
        if (own != p.route.route_set.end() && !own->second.empty())
            target = own->second.back();
        else if (own == p.route.route_set.end() && initial != p.route.route_set.end() &&
                 !initial->second.empty())
            target = initial->second.back();
        else
            return;
    }
    std::vector<name_addr>& routes = p.route.route_set[key];
    if (p.route.route_fixed.count(key) == 0) {
        // A UAC reads Record-Route of a response in reverse (RFC 3261 12.1.2).
        routes.assign(msg.record_route.rbegin(), msg.record_route.rend());
        // Record-Route P2, P1 and Contact phone give P1, P2, phone.
        routes.push_back(target);
        // A 1xx leaves the list open, so the 2xx with the same tag writes it anew.
        if (msg.status >= 200)
            p.route.route_fixed.insert(key);
    }
    log_route_set(port, key);
}

// Stores the way for requests without a remote tag, under the empty key. A known registration
// decides the next hop before the trunk; a reference that is not found falls through to the trunk.
// The caller must hold srv_run_mutex, as registrations and trunks are read here.
void set_initial_route(int port, const std::vector<name_addr>& routes, const str& outbound_proxy,
                       const str& registration_ref)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    p.route.route_set[str()] = routes;
    p.route.next_hop = outbound_proxy;
    mutex_must_own(srv_run_mutex, "set_initial_route", 1);
    registration_view reg;
    if (!string_is_empty(registration_ref) && registration_dialog_view(registration_ref, reg)) {
        if (string_is_empty(p.headers.peer_user_agent))
            p.headers.peer_user_agent = reg.user_agent;
        if (reg.behind_nat) {
            p.route.connection_tag = reg.connection;
            if (reg.transport == TRANSPORT_UDP) {
                str proxy;
                str_format2(proxy, "sip:%s;transport=%s", format_arg_string(format_ip_port(reg.source)),
                            format_arg_cstr("udp"));
                p.route.next_hop = proxy;
                // Makes send_request use the next hop within the dialog too, since the Contact of
                // a phone behind NAT may be an address that only its own network can reach.
                p.route.route_flag = 1;
                leg_log_lazy(LOG_SIP, 9, p.log_domain, [&](str& l) {
                    str_format1(l, "Using outbound proxy %s because of flow-label",
                                format_arg_string(proxy));
                });
            }
        } else {
            // The kind is the text before the first colon: ttc:7 gives ttc. Without NAT only these
            // three kinds tie the leg to the connection.
            str kind = field(reg.connection, 0, ':');
            if (equals_cstr(kind, "ttc") || equals_cstr(kind, "ttl") || equals_cstr(kind, "tud"))
                p.route.connection_tag = reg.connection;
        }
    } else if (!string_is_empty(p.route.trunk)) {
        const srv_trunk* t = srv_trunk_find(p.route.trunk);
        if (t != nullptr && transport_is_set(t->flow_transport)) {
            str proxy = leg_text("sip:");
            append(proxy, format_ip_port(t->flow_address));
            append_cstr(proxy, ";transport=");
            append(proxy, transport_name(t->flow_transport));
            // Replaces the outbound proxy passed in. route_flag is not touched here, so by itself
            // this steers only requests that send_request treats as initial.
            p.route.next_hop = proxy;
            leg_log_lazy(LOG_SIP, 9, p.log_domain, [&](str& l) {
                str_format1(l, "Using outbound proxy %s because of registration trunk",
                            format_arg_string(proxy));
            });
        }
    }
    log_route_set(port, str());
}

// --- options ------------------------------------------------------------------------

void supported_list(int port, sip_message& msg)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    bool prack = true;
    if (!string_is_empty(p.route.trunk)) {
        mutex_must_own(srv_run_mutex, "supported_list", 1);
        const srv_trunk* t = srv_trunk_find(p.route.trunk);
        if (t != nullptr && !t->prack)
            prack = false;
    }
    // 100rel and PRACK are offered or left out together: a peer that sees 100rel may send reliable
    // provisional answers, and each of those needs a PRACK.
    if (prack) {
        add_header(msg, leg_text("Supported"), leg_text("100rel, replaces, norefersub"));
        add_header(msg, leg_text("Allow"),
                   leg_text("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
    } else {
        add_header(msg, leg_text("Supported"), leg_text("replaces, norefersub"));
        add_header(msg, leg_text("Allow"), leg_text("INVITE, ACK, CANCEL, BYE, REFER, INFO, UPDATE"));
    }
}

static const str& blanks()
{
    static const str set = str_from_cstr(" \t\r\n");
    return set;
}

// Each comma item of every value of the header, up to its first ";",
// trimmed.
template <class Visit>
static void each_item(const sip_message& msg, const char* name, const char* compact, Visit visit)
{
    for (const str& value : get_headers(msg, leg_text(name), leg_text(compact), false, ',')) {
        str rest = value;
        for (;;) {
            // The comma is cut before the semicolon, so "100rel;a=1, replaces" visits 100rel and
            // then replaces. An empty item is visited too, so a visitor must cope with empty text.
            int comma = find_char(rest, ',');
            str item = comma < 0 ? rest : str_left(rest, comma);
            int semi = find_char(item, ';');
            if (semi >= 0)
                item = str_left(item, semi);
            visit(trim(item, blanks()));
            if (comma < 0)
                break;
            rest = substr_from(rest, comma + 1);
        }
    }
}

// The flags are only set here, not cleared, so a later message without one of the headers takes
// nothing back.
void learn_peer_capabilities(int port, const sip_message& msg)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    each_item(msg, "Supported", "k", [&](const str& item) {
        if (equals_cstr(to_lower(item), "100rel"))
            p.dialog.peer_supports_100rel = 1;
    });
    each_item(msg, "Allow-Events", "u", [&](const str& item) {
        if (equals_cstr(to_lower(item), "telephone-event"))
            p.dialog.peer_allows_telephone_event = 1;
    });
    if (!p.dialog.peer_allows_update)
        each_item(msg, "Allow", "", [&](const str& item) {
            if (equals_cstr(to_upper(item), "UPDATE"))
                p.dialog.peer_allows_update = 1;
        });
    str agent = get_header(msg, "User-Agent");
    if (!string_is_empty(agent))
        p.headers.peer_user_agent = agent;
}

// Writes to out only when the Call-ID is found. It takes no lock itself; set_initial_route checks
// that srv_run_mutex is held before it calls.
bool registration_dialog_view(const str& call_id, registration_view& out)
{
    auto it = srv_registrations.find(call_id);
    if (it == srv_registrations.end())
        return false;
    const srv_registration& reg = it->second;
    out.user_agent = reg.user_agent;
    out.behind_nat = reg.behind_nat;
    out.connection = reg.connection;
    out.transport = reg.transport;
    out.source = reg.address;
    return true;
}
