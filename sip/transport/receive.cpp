// The receive path of the server side's SIP stack.
#include "sip/transport/receive.h"

#include <map>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/sdes_mask.h"
#include "core/setting_names.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "net/sip_log_filter.h"
#include "runtime/log.h"
#include "runtime/process_counters.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/send_form.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_quoting.h"
#include "sip/message/sip_uri.h"
#include "sip/transport/retransmit.h"
#include "sip/transport/transport_services.h"

// Null until start-up fills it in; receive_sip_packet tests the pointer before calling, and treats
// the sender as not listed when it is null.
sip_receive_services sip_receive_hooks = { nullptr };

namespace {


// --- caches ---

sip_watch_list watch_list;

// The setting text from which the set was built. blacklisted_user_agent compares it with the
// current setting and rebuilds on a difference, so a changed setting takes effect with the next
// request that names a user agent.
str blacklist_text;
std::set<str> blacklist;
// Forces a rebuild even when the text is unchanged: receive_reset_caches empties the set but
// leaves blacklist_text as it was.
bool blacklist_built = false;

// Keyed by domain number. A missing entry means that log_sip_rx writes nothing for the domain.
std::map<int, sip_log_filter> domain_filters;

// Guards indexing by port number. CALL_PORT_COUNT itself is out of range, and answer_keep_alive
// passes it as a port that no call owns.
bool valid_port(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

str address_text(const socket_address& a)
{
    return format_ip_address(a.address, true);
}

void log_sip9(const str& line)
{
    log_add_message_global(LOG_SIP, 9, 0, line, empty_str);
}

// Setting 66 split into tokens: a backslash takes the next character, a
// double quote switches blanks into the token.
void rebuild_blacklist(const str& text)
{
    blacklist.clear();
    str token;
    bool quoted = false;
    int n = string_length(text);
    for (int i = 0; i < n; i++) {
        int c = string_char_at(text, i);
        // A backslash that ends the text has nothing to escape and is kept as an ordinary
        // character by the last branch.
        if (c == '\\' && i + 1 < n) {
            append_char(token, static_cast<uint8_t>(string_char_at(text, ++i)));
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            // Runs of blanks leave an empty token, which is not inserted.
            if (!string_is_empty(token))
                blacklist.insert(token);
            str_clear(token);
        } else {
            append_char(token, static_cast<uint8_t>(c));
        }
    }
    // The last token has no blank after it to store it.
    if (!string_is_empty(token))
        blacklist.insert(token);
    blacklist_text = text;
    blacklist_built = true;
    if (log_enabled(LOG_SIP, 5)) {
        str list;
        for (const str& t : blacklist) {
            if (!string_is_empty(list))
                append_char(list, ' ');
            append_char(list, '"');
            append(list, t);
            append_char(list, '"');
        }
        str line;
        str_format1(line, "Ignore traffic from user-agents %s", format_arg_string(list));
        log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
    }
}

bool blacklisted_user_agent(const sip_message& m, str& product)
{
    // Only the product name counts: "Phone/2.1 (x)" is cut to the first word "Phone/2.1" and then
    // to "Phone". The name is handed back through product for the caller's log line.
    str ua = get_header(m, "User-Agent");
    product = word_by_set(ua, 0, blank_chars);
    int slash = find_char(product, '/');
    if (slash >= 0)
        product = str_left(product, slash);
    // A request without a User-Agent can't match, so it passes without the setting being read.
    if (string_is_empty(product))
        return false;
    str text = srv_read_registry(SETTING_BLACKLIST_USER_AGENT);
    if (!blacklist_built || !equals(text, blacklist_text))
        rebuild_blacklist(text);
    return blacklist.count(product) > 0;
}

// Setting 65: requests to hosts the system does not serve, from senders
// the lists do not know, are dropped unless a trunk or a known Call-ID
// claims them.
bool for_unserved_domain(const sip_message& m, str& host)
{
    // Off unless the setting is exactly "true"; host is then left untouched, and the caller uses
    // it only after a true result.
    if (!equals_cstr(srv_read_registry(SETTING_IGNORE_WRONG_DOMAIN), "true"))
        return false;
    host = to_lower(sip_uri_host_lower(m.request_uri));
    // Serving "localhost" switches the check off for all hosts, not just for requests addressed to
    // localhost.
    if (srv_serves_domain(str_from_cstr("localhost")) || srv_serves_domain(host))
        return false;
    // Reached only for an unserved host. The Call-ID test lets requests of existing calls and
    // registrations through, whatever host their request URI names.
    return string_is_empty(find_trunk(m, 1)) && !is_known_call_id(m);
}

bool is_keep_alive(const sip_message& m, const str& transport)
{
    if (!m.is_request || m.via.empty())
        return false;
    // PING counts on any transport, while a NOTIFY counts only over UDP and with the event
    // "keep-alive"; "o" is the compact form of the Event header. Other NOTIFY requests go on to
    // normal dispatch.
    if (equals_cstr(m.method, "PING"))
        return true;
    return equals_cstr(m.method, "NOTIFY") && equals_cstr(transport, "udp") &&
           equals_nocase_cstr(trim(get_header(m, "Event", "o"), blank_chars), "keep-alive");
}

void answer_keep_alive(sip_message& m, const str& transport, const socket_address& remote)
{
    sip_message ok;
    make_response(ok, 200, str_from_cstr("Keep Alive"), m);
    str form = print_sip_message(ok, transport);
    // The answer goes straight back over the connection and to the address the request came from,
    // so it doesn't depend on fix_via_received, which has not run at this point.
    post_sip_send(CALL_PORT_COUNT, 0, 0, m.connection, remote, form, ok.cseq_method, false);
}

// The setting that governs the global log of a message.
int log_setting(const sip_message& m)
{
    // The CSeq method is used because responses carry it too, so a response falls under the same
    // setting as its request. REGISTER is tested first and wins even if a call port was found.
    if (equals_cstr(m.cseq_method, "REGISTER"))
        return SETTING_LOG_SIP_REGISTER;
    // A message that belongs to a call port counts as dialog traffic whatever its method, so a
    // NOTIFY inside a call is governed by the dialog setting and one outside by the subscription
    // setting.
    if (equals_cstr(m.cseq_method, "INVITE") || equals_cstr(m.cseq_method, "CANCEL") ||
        valid_port(m.port_number))
        return SETTING_LOG_SIP_DIALOG;
    if (equals_cstr(m.cseq_method, "SUBSCRIBE") || equals_cstr(m.cseq_method, "NOTIFY"))
        return SETTING_LOG_SIP_SUBNOT;
    return SETTING_LOG_SIP_OTHER;
}

str rx_line(const sip_message& m)
{
    str line;
    str_format1(line, "SIP Rx %s:", format_arg_string(format_ip_port(m.remote_address)));
    return line;
}

} // namespace

// --- logs and tests of addresses ---

void log_sip_rx_global(const sip_message& m)
{
    if (!log_enabled(LOG_PACKETS, 5))
        return;
    // Only the text "false" silences the kind; another value leaves it logged. A watched sender is
    // logged even then.
    if (equals_cstr(srv_read_registry(log_setting(m)), "false") &&
        !srv_is_watched_address(m.remote_address.address))
        return;
    log_add_message_global(LOG_PACKETS, 5, 0, rx_line(m), mask_sdes_keys(m.text));
}

void log_sip_rx(sip_message& m, int domain, int call_port)
{
    // Domain 0 stands for no domain and has no log of its own.
    if (domain == 0 || m.locally_made)
        return;
    m.domain = domain;
    if (m.logged)
        return;
    // Set before the filter is looked at, so a message that the filter refuses also counts as done
    // and a later call doesn't try again.
    m.logged = true;
    auto it = domain_filters.find(domain);
    if (it == domain_filters.end())
        return;
    if (!sip_log_filter_matches(it->second, m.cseq_method, m.remote_address.address, call_port))
        return;
    if (log_enabled_domain(LOG_PACKETS, 5, domain))
        log_add_message_domain(LOG_PACKETS, 5, domain, rx_line(m), mask_sdes_keys(m.text));
}

bool srv_is_watched_address(const str& address)
{
    // The current setting text is passed along on each call, together with the cached list.
    return sip_watch_list_contains(watch_list, srv_read_registry(SETTING_LOG_SIP_WATCHLIST),
                                   address);
}

bool is_known_call_id(const sip_message& m)
{
    // A registration lookup gives a negative number when nothing is found; 0 is a valid result and
    // counts as known.
    return srv_registration_domain(m.call_id) >= 0 || call_port_map().count(m.call_id) > 0;
}

void sip_uri_set_local_placeholders(sip_uri& uri, const str& connection)
{
    // The caller's URI may hold earlier parts, which would otherwise survive next to the
    // placeholders.
    sip_uri_clear(uri);
    sip_uri_set_scheme(uri, str_from_cstr("sip"));
    sip_uri_set_host(uri, str_from_cstr("{x-pre-adr}"));
    sip_uri_set_port(uri, str_from_cstr("{x-pre-port}"));
    int colon = find_char(connection, ':');
    // The tag's kind is the part before the first colon, or the whole tag if it has none: "tcp:7"
    // gives "tcp", "udp" stays "udp".
    str kind = colon < 0 ? connection : str_left(connection, colon);
    if (!equals_cstr(kind, "udp"))
        sip_uri_set_parameter(uri, str_from_cstr("transport"), str_from_cstr("{x-pre-trans}"));
}

void srv_set_domain_sip_log_filter(int domain, const str& text)
{
    // Indexing creates the domain's entry on first use; a later call parses into the existing one.
    sip_log_filter_parse(domain_filters[domain], text);
}

void srv_remove_domain_sip_log_filter(int domain)
{
    domain_filters.erase(domain);
}

// Counts messages that reached parsing. Packets from blocked senders, packets under 5 characters
// and closed-connection notices are not included, but requests dropped by the later filters are.
uint64_t received_sip_count() { return static_cast<uint64_t>(counter_value(sip_receive)); }

void receive_reset_caches()
{
    sip_watch_list_clear(watch_list);
    blacklist_built = false;
    blacklist.clear();
    domain_filters.clear();
}

// --- Via ---

void fix_via_received(sip_message& m, const socket_address& remote)
{
    if (m.via.empty())
        return;
    const str& via = m.via[0];
    str address = format_ip_address(remote.address, false);
    int slash = find_char(via, '/');
    int second = slash < 0 ? -1 : find_char(substr_from(via, slash + 1), '/');
    if (second < 0)
        return;
    str rest = trim(substr_from(via, slash + 1 + second + 1), blank_chars);
    // rest: "UDP 10.0.0.5:5060;branch=..."
    str after_protocol = trim(words_from_set(rest, 1, blank_chars), blank_chars);
    int semi = find_char(after_protocol, ';');
    str sent_by = trim(semi < 0 ? after_protocol : str_left(after_protocol, semi), blank_chars);
    str params = semi < 0 ? str() : substr_from(after_protocol, semi + 1);
    // An IPv6 literal contains colons itself, so its end is found by the closing bracket:
    // "[2001:db8::1]:5060" gives "2001:db8::1". Without brackets the first colon starts the port.
    bool bracketed = string_length(sent_by) > 0 && string_char_at(sent_by, 0) == '[';
    str host;
    if (bracketed) {
        int close = find_char(sent_by, ']');
        host = close < 0 ? substr_from(sent_by, 1) : substr(sent_by, 1, close - 1);
    } else {
        int colon = find_char(sent_by, ':');
        host = colon < 0 ? sent_by : str_left(sent_by, colon);
    }
    // This compares text, not parsed addresses: a host name in the Via differs from the numeric
    // sender address and so leads to a received parameter. Case is ignored for IPv6 because its
    // hex digits may be written either way.
    bool differs = bracketed ? !equals_nocase(host, address) : !equals(host, address);

    bool rport = false;
    str walked;
    // Rebuilds the parameters in their order, giving rport the sender's real port and copying the
    // others as they are. The list is split with regard to quotes, so a semicolon inside a quoted
    // value doesn't cut it.
    for (int i = 0;; i++) {
        str item = quoted_list_item(params, i, ';');
        if (string_is_empty(item))
            break;
        int eq = find_char(item, '=');
        str name = trim(eq < 0 ? item : str_left(item, eq), blank_chars);
        append_char(walked, ';');
        if (equals_nocase_cstr(name, "rport")) {
            rport = true;
            append_cstr(walked, "rport=");
            append(walked, str_from_int(remote.port));
        } else {
            append(walked, item);
        }
    }
    // via refers to m.via[0] itself, so the new text is built in a copy and stored at the end.
    str out = via;
    bool changed = false;
    if (rport) {
        int blank = -1;
        for (int i = 0; i < string_length(via); i++)
            if (char_in_set(static_cast<uint8_t>(string_char_at(via, i)), blank_chars)) {
                blank = i;
                break;
            }
        out = blank < 0 ? via : str_left(via, blank);
        append_char(out, ' ');
        append(out, sent_by);
        append(out, walked);
        changed = true;
    } else if (differs && string_length(remote.address) == 4) {
        // The sender did not ask for rport, but its address is not the one it wrote, so the port
        // is recorded anyway. This applies to 4-byte IPv4 addresses; an IPv6 sender gets received
        // alone.
        append_cstr(out, ";rport=");
        append(out, str_from_int(remote.port));
        changed = true;
    }
    if (differs) {
        append_cstr(out, ";received=");
        append(out, address);
        m.received = address;
        changed = true;
    }
    if (changed)
        m.via[0] = out;
}

// --- closed connections ---

void on_connection_closed(const str& connection, const socket_address& remote)
{
    int colon = find_char(connection, ':');
    str kind = colon < 0 ? connection : str_left(connection, colon);
    // Client connections and tunnelled streams carry registrations too.
    if (equals_cstr(kind, "ctcp") || equals_cstr(kind, "ttc"))
        kind = str_from_cstr("tcp");
    else if (equals_cstr(kind, "ctls") || equals_cstr(kind, "ttl"))
        kind = str_from_cstr("tls");
    // UDP has no connection whose end could mean anything for a registration.
    if (!equals_cstr(kind, "tcp") && !equals_cstr(kind, "tls"))
        return;
    str peer = format_ip_port(remote);
    if (log_enabled(LOG_SIP, 7)) {
        str line;
        str_format1(line, "Connection from %s closed", format_arg_string(peer));
        log_add_message_global(LOG_SIP, 7, 0, line, empty_str);
    }
    str key;
    // The key uses the mapped kind, so a closed "ttl" connection looks for registrations under
    // "tls:" and the peer's address.
    str_format2(key, "%s:%s", format_arg_string(kind), format_arg_string(peer));
    // Collected before the loop, because removing a registration changes the data that the lookup
    // reads.
    std::vector<str> keys = registrations_at_address(key);
    for (const str& k : keys) {
        // Read before the removal, while the registration can still be found. Domain 0 gets the
        // global line only; a negative result skips the logs but not the removal.
        int domain = srv_registration_domain(k);
        if (domain >= 0 && log_enabled(LOG_REGISTER, 5)) {
            str line;
            str_format1(line, "Registration %s closed connection, removing it",
                        format_arg_string(k));
            log_add_message_global(LOG_REGISTER, 5, domain, line, empty_str);
            if (domain > 0 && log_enabled_domain(LOG_REGISTER, 5, domain))
                log_add_message_domain(LOG_REGISTER, 5, domain, line, empty_str);
        }
        remove_registration(k);
    }
}

// --- the entry ---

void receive_sip_packet(const str& connection, const str& text, const socket_address& remote,
                        const socket_address& local, const str& transport)
{
    int length = string_length(text);
    if (length == 0) {
        on_connection_closed(connection, remote);
        return;
    }
    // Too short to be a SIP message; the four characters of a double CRLF keep-alive end here
    // without an answer.
    if (length < 5)
        return;
    bool ws = equals_cstr(transport, "ws");
    // From here on a WebSocket packet is handled as TLS, in its transport code and in the
    // keep-alive test alike; m.websocket keeps the difference.
    str checked = ws ? str_from_cstr("tls") : transport;
    int listed = 0;
    if (sip_receive_hooks.acl_match != nullptr)
        listed = sip_receive_hooks.acl_match(remote, equals_cstr(checked, "udp") ? 1 : 2);
    // Blocked senders are dropped before parsing, so they cost little and appear neither in the
    // receive count nor in the packet log.
    if (listed < 0) {
        if (log_enabled(LOG_SIP, 9)) {
            str line;
            str_format1(line, "Traffic from %s ignored", format_arg_string(address_text(remote)));
            log_sip9(line);
        }
        return;
    }

    sip_message m;
    sip_message_from_text(m, text);
    m.remote_address = remote;
    m.local_address = local;
    m.transport = transport_code(checked);
    m.connection = connection;
    m.authenticated = ws;
    m.websocket = ws;
    count_event(sip_receive);

    // The local side is the To of a received request but the From of a received response, since a
    // response repeats the headers of the request sent from here.
    str local_tag = name_addr_tag(m.is_request ? m.to : m.from);
    str remote_tag = name_addr_tag(m.is_request ? m.from : m.to);
    // Must precede the global log, because log_setting reads the port number to recognise dialog
    // traffic.
    m.port_number = find_port(m.call_id, local_tag, remote_tag);

    log_sip_rx_global(m);

    // The filters below apply to requests; a response goes straight on to the logs and the
    // repetition check.
    if (m.is_request) {
        str product;
        if (blacklisted_user_agent(m, product)) {
            if (log_enabled(LOG_SIP, 9)) {
                str line;
                str_format2(line, "Traffic from %s ignored because of user-agent %s",
                            format_arg_string(address_text(remote)), format_arg_string(product));
                log_sip9(line);
            }
            return;
        }
        str host;
        // A sender on the allow list (1) skips the domain check, though not the user-agent check
        // above.
        if (listed == 0 && for_unserved_domain(m, host)) {
            if (log_enabled(LOG_SIP, 9)) {
                str line;
                str_format2(line, "Traffic from %s ignored because domain %s was not found",
                            format_arg_string(address_text(remote)), format_arg_string(host));
                log_sip9(line);
            }
            return;
        }
        // Answered and finished here, so a keep-alive reaches neither the repetition check nor
        // dispatch.
        if (is_keep_alive(m, checked)) {
            answer_keep_alive(m, checked, remote);
            return;
        }
    }

    // Comes before the repetition check, so repeated packets still show up in the call's log and
    // capture.
    if (valid_port(m.port_number)) {
        log_sip_rx(m, call_port_at(m.port_number).log_domain, m.port_number);
        pcap_add_sip(m.port_number, mask_sdes_keys(text), remote, local);
    }
    // Must come before dispatch, or a retransmitted message would be processed a second time.
    if (message_repetition(m)) {
        if (log_enabled(LOG_SIP, 9))
            log_sip9(str_from_cstr("Message repetition, packet dropped"));
        return;
    }
    if (m.is_request) {
        // Has to run before dispatch, so that the request is handled with the sender's real
        // address in its top Via. Responses are left alone, as their Via was written by the side
        // that sent the request.
        fix_via_received(m, remote);
        travel_forward(m);
    } else {
        travel_backward(m);
    }
}
