// SIP input of the control side and its message log.
#include "net/sip_input.h"

#include <map>
#include <vector>

#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/sdes_mask.h"
#include "core/setting_names.h"
#include "crypto/stun_message.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "net/sip_log_filter.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "runtime/tcp.h"
#include "runtime/udp_socket.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Takes SIP from UDP datagrams and byte streams on the control side and posts it to the server
// side. Both paths ask the access list first: a negative result refuses the input, and only zero
// leads on to request counting. sip_take_stream_messages cuts streams into messages and hands them
// to a callback, so accepted connections and outgoing clients can share it. The message log masks
// the text before applying settings, watch list and domain filters. Filters and address
// representations are parsed on first use and kept until a reset function drops them.
sip_input_services sip_input_hooks = { nullptr };

void post_received_sip_packet(const str& tag, const str& text, const socket_address& source,
                              const socket_address& destination, const str& transport)
{
    // The values are positional: their order has to match the schema by which the receiver decodes
    // them.
    wire_post(wire_received_sip_packet,
              { tag, text, wire_address(source), wire_address(destination), transport });
}

namespace {

bool starts_with(const str& text, const char* prefix)
{
    int n = 0;
    while (prefix[n] != 0)
        n++;
    return string_length(text) >= n && equals_bytes(str_left(text, n), prefix, n);
}

void post_packet(const str& tag, const str& text, const socket_address& source,
                 const socket_address& destination, const char* transport)
{
    post_received_sip_packet(tag, text, source, destination, str_from_cstr(transport));
}

// A Binding request gets its success answer with the sender's address;
// every other STUN message is ignored.
void answer_stun(int socket_number, const str& datagram, const socket_address& source)
{
    stun_message request;
    stun_message_from_bytes(request, datagram, stun_has_cookie(datagram));
    if (request.type == 0x0001) {
        udp_socket* s = sip_udp_socket(socket_number);
        if (s != nullptr) {
            stun_message answer;
            stun_message_init(answer, 0x0101, request.transaction_id, request.cookie);
            // A 16-byte address is IPv6, family 2 in STUN; any other length is treated as IPv4,
            // family 1.
            int family = string_length(source.address) == 16 ? 2 : 1;
            answer.attributes[STUN_MAPPED_ADDRESS] =
                stun_address_value(family, source.address, source.port);
            str bytes = stun_message_encode(answer);
            if (udp_set_destination(*s, source))
                udp_send(*s, bytes);
            stun_message_destroy(answer);
        }
    }
    stun_message_destroy(request);
}

// --- watch list and address representations ---

sip_watch_list watch_list;

std::map<str, str> representations;
bool representations_built = false;

void build_representations()
{
    // Set before parsing, so an empty or unusable setting is not read again for every address.
    representations_built = true;
    str text = trim(ctrl_read_registry(SETTING_IP_REPLACEMENT_LIST), str_from_cstr(" \t\r\n"));
    for (const str& item : split(text, ' ')) {
        std::vector<str> parts = split(item, '/');
        // Skips items without a slash, with an empty second part or with a first part that is not
        // a dotted quad. Further parts are ignored, and a later item for the same address replaces
        // the earlier one.
        if (parts.size() < 2 || !is_dotted_quad(parts[0]) || string_is_empty(parts[1]))
            continue;
        representations[parts[0]] = parts[1];
        if (log_enabled(LOG_SIP, 5)) {
            str line;
            str_format2(line, "SIP IP address representation: %s -> %s",
                        format_arg_string(parts[0]), format_arg_string(parts[1]));
            log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
        }
    }
}

// --- per-domain filters ---

std::map<int, sip_log_filter> domain_filters;

// Parses a domain's filter once and stores the result even when the row is missing, so a changed
// level takes effect only after the entry is dropped. The reference stays valid until then,
// because a std::map does not move its nodes.
const sip_log_filter& domain_filter(int domain)
{
    auto it = domain_filters.find(domain);
    if (it != domain_filters.end())
        return it->second;
    sip_log_filter& f = domain_filters[domain];
    str text;
    if (domains_log_level.index >= 0 && row_exists(domains, domain))
        text = get(domains, domain, domains_log_level);
    sip_log_filter_parse(f, text);
    return f;
}

// 65536, the default port of a queued client message, is out of this range and so counts as no
// call.
bool is_call_port(int port) { return port >= 0 && port <= 1023; }

// With an empty direction the format needs one %s, for the peer; otherwise two, direction first.
// The level is tested before the filter, which spares parsing a filter for domains that log
// nothing.
void log_domain_line(int domain, const char* format, const str& direction,
                     const socket_address& peer, const str& text,
                     const str& method, int port)
{
    if (domain == 0 || !log_enabled_domain(LOG_PACKETS, 5, domain))
        return;
    if (!sip_log_filter_matches(domain_filter(domain), method, peer.address, port))
        return;
    str line;
    if (string_is_empty(direction))
        str_format1(line, format, format_arg_string(format_ip_port(peer)));
    else
        str_format2(line, format, format_arg_string(direction),
                    format_arg_string(format_ip_port(peer)));
    log_add_message_domain(LOG_PACKETS, 5, domain, line, text);
}

} // namespace

void log_illegal_pdu(const str& datagram, const socket_address& source)
{
    if (!log_enabled(LOG_SIP, 8))
        return;
    str line;
    // Gives the full length but dumps at most the first 100 bytes, which makes 200 hex digits.
    str_format3(line, "Illegal pdu(%s=%d): %s", format_arg_string(format_ip_port(source)),
                format_arg_int(string_length(datagram)),
                format_arg_string(hex_encode(str_left(datagram, 100), false)));
    log_add_message_global(LOG_SIP, 8, 0, line, empty_str);
}


// --- request counting ---

bool has_digest_response(const str& text)
{
    return find(text, str_from_cstr("response=")) >= 0;
}

// The weight is what one message adds to the sender's account in the access list; 0 means it is
// not counted. One INVITE weighs as much as 32 OPTIONS. A SUBSCRIBE weighs 1 until it carries a
// digest response, then 0. Answers such as "SIP/2.0 200" match no prefix and weigh 1.
int sip_request_weight(const str& message)
{
    // A REGISTER without credentials is only asking for the challenge, and
    // a phone on a lossy link repeats it before the 401 arrives; the
    // registrar counts the credentials that fail (a digest failure).
    if (starts_with(message, "REGISTER "))
        return 0;
    if (starts_with(message, "INVITE "))
        return 32;
    if (starts_with(message, "SUBSCRIBE ") && has_digest_response(message))
        return 0;
    return 1;
}

void sip_count_request(const socket_address& source, const str& message, int transport)
{
    int weight = sip_request_weight(message);
    if (weight > 0)
        acl_check_address(clock_now_ns(), source, weight, transport, str_from_cstr("SIP"),
                          message);
}

// --- UDP ---

void sip_udp_receive(int socket_number, const str& datagram, const socket_address& source,
                     const socket_address& destination)
{
    resource_usage scope;
    resource_usage_begin2(scope, str_from_cstr("SIP UDP"), datagram);
    int r = acl_lookup(source, ACL_TRANSPORT_UDP);
    int length = string_length(datagram);
    if (r < 0) {
        // refused: the access list logs its own decisions
    } else if (length >= 8 && string_char_at(datagram, 0) <= 1) {
        // SIP text cannot begin with a byte of 0 or 1, so the first byte is enough to tell STUN
        // apart.
        answer_stun(socket_number, datagram, source);
    } else if (length > 4) {
        // The framer serves only as a test here; the datagram is posted whole. Datagrams of up to
        // four bytes, such as a keep-alive of two line ends, are dropped without a log line.
        if (!string_is_empty(sip_stream_next_message(datagram))) {
            str tag;
            str_format1(tag, "udp:%d", format_arg_int(socket_number));
            post_packet(tag, datagram, source, destination, "udp");
            // Counted after the post and before anything upstream can drop
            // it: a scanner that changes its User-Agent is still counted.
            if (r == 0)
                sip_count_request(source, datagram, ACL_TRANSPORT_UDP);
        } else {
            log_illegal_pdu(datagram, source);
        }
    }
    resource_usage_end(scope);
}

// --- streams ---

bool sip_take_stream_messages(str& input, const socket_address& peer,
                              void (*post)(void* context, const str& message), void* context)
{
    // Each pass takes one item off the front: blanks, a binary frame or a SIP message. True means
    // that the rest, if there is any, waits for more bytes; false means that the input was cleared
    // and the caller has to end the connection.
    while (!string_is_empty(input)) {
        int c0 = string_char_at(input, 0);
        if (c0 == ' ' || c0 == '\r' || c0 == '\n') {
            int n = string_length(input);
            int k = 0;
            while (k < n) {
                int c = string_char_at(input, k);
                if (c != ' ' && c != '\r' && c != '\n')
                    break;
                k++;
            }
            if (log_enabled(LOG_GENERAL, 9)) {
                str line;
                str_format2(line, "SIP: %d bytes from %s", format_arg_int(k),
                            format_arg_string(format_ip_port(peer)));
                log_add_message_global(LOG_GENERAL, 9, 0, line,
                                       hex_encode(str_left(input, k), false));
            }
            input = substr_from(input, k);
            if (string_is_empty(input))
                return true;
        }
        int n = string_length(input);
        if (n >= 20 && c0 <= 1 && string_char_at(input, 1) != 0) {
            // The length field leaves out the 20-byte header: length bytes 0 and 8 give a frame of
            // 28. A complete frame is dropped unanswered.
            int frame = 20 + (string_char_at(input, 2) << 8) + string_char_at(input, 3);
            if (n >= frame) {
                input = substr_from(input, frame);
                continue;
            }
        }
        // Tested before framing and against everything still buffered, so an unfinished message
        // cannot grow past the limit by more than one read.
        if (n > SIP_STREAM_INPUT_LIMIT) {
            str_clear(input);
            return false;
        }
        str message;
        frame_result fr = sip_stream_frame(input, message);
        if (fr == FRAME_BAD) {
            // A Content-Length that can never be met would hold the
            // stream until the limit: it ends now instead.
            str_clear(input);
            return false;
        }
        // The partial message stays in input, and the next call frames it again from its start.
        if (fr != FRAME_DONE)
            return true;
        // The message comes without the newlines before it, so their count is added to remove the
        // right number of bytes.
        int consumed = skip_leading_newlines(input) + string_length(message);
        post(context, message);
        input = substr_from(input, consumed);
    }
    return true;
}

namespace {

struct stream_post {
    connection* c;
    // Looked up once per sip_stream_input call and applied to every message taken in that call.
    int acl;
};

void post_stream_message(void* context, const str& message)
{
    stream_post& p = *static_cast<stream_post*>(context);
    connection& c = *p.c;
    const char* kind = c.tls ? "tls" : "tcp";
    str tag;
    str_format2(tag, "%s:%d", format_arg_cstr(kind), format_arg_int(c.id));
    socket_address peer = tcp_peer_address(c.tcp);
    post_packet(tag, message, peer, tcp_local_address(c.tcp), kind);
    // TLS connections are counted under the TCP transport too, matching the lookup in
    // sip_stream_input.
    if (p.acl == 0)
        sip_count_request(peer, message, ACL_TRANSPORT_TCP);
}

} // namespace

void sip_stream_input(connection& c)
{
    socket_address peer = tcp_peer_address(c.tcp);
    stream_post p = { &c, acl_lookup(peer, ACL_TRANSPORT_TCP) };
    if (p.acl < 0)
        return; // the bytes stay until the connection ends
    // False means the stream cannot be continued, so the socket is released now, while the
    // connection record itself is only marked for deletion.
    if (!sip_take_stream_messages(c.input, peer, post_stream_message, &p)) {
        tcp_connection_ref_release(c.tcp);
        c.idle_timeout_ms = 0;
        delete_connection_soon(c);
    }
}

// --- addresses ---

str ip_representation(const str& address)
{
    if (!representations_built)
        build_representations();
    auto it = representations.find(address);
    // An address without an entry is returned unchanged.
    return it == representations.end() ? address : it->second;
}

bool ctrl_is_watched_address(const str& address)
{
    return sip_watch_list_contains(watch_list, ctrl_read_registry(SETTING_LOG_SIP_WATCHLIST),
                                   address);
}

// --- the log ---

void log_sip_message(int domain, int call_port, const str& text, const str& method,
                     const char* direction, const socket_address& local,
                     const socket_address& peer)
{
    // Blank text, such as a keep-alive, leaves neither a capture entry nor a log line.
    if (string_is_empty(trim(text, str_from_cstr(" \t\r\n"))))
        return;
    // Masked before any use, so the capture and both logs get the text without its SDES keys.
    str shown = mask_sdes_keys(text);
    // The capture depends only on the call port and the hook, not on log levels or settings.
    if (is_call_port(call_port) && sip_input_hooks.post_pcap_add_sip != nullptr)
        sip_input_hooks.post_pcap_add_sip(call_port, shown, local, peer);
    int setting;
    // The order decides: REGISTER wins over a call port, and a call port wins over the method. A
    // NOTIFY on port 5 falls under the dialog setting, one on port 65536 under the subscription
    // setting.
    if (equals_cstr(method, "REGISTER"))
        setting = SETTING_LOG_SIP_REGISTER;
    else if (is_call_port(call_port))
        setting = SETTING_LOG_SIP_DIALOG;
    else if (equals_cstr(method, "SUBSCRIBE") || equals_cstr(method, "NOTIFY"))
        setting = SETTING_LOG_SIP_SUBNOT;
    else
        setting = SETTING_LOG_SIP_OTHER;
    str dir = str_from_cstr(direction);
    // Any value other than "false" turns the kind on, and a watched peer is logged even when its
    // kind is off.
    if (log_enabled(LOG_PACKETS, 5) &&
        (!equals_cstr(ctrl_read_registry(setting), "false") ||
         ctrl_is_watched_address(peer.address))) {
        str line;
        str_format2(line, "SIP %s %s:", format_arg_string(dir),
                    format_arg_string(format_ip_port(peer)));
        log_add_message_global(LOG_PACKETS, 5, 0, line, shown);
    }
    // Runs whatever the global settings said, since a domain has its own level and filter.
    log_domain_line(domain, "SIP %s %s:", dir, peer, shown, method, call_port);
}

void log_sip_rx_invite(int domain, int call_port, const socket_address& address, const str& text)
{
    // The direction is already part of the format, hence the empty argument. This writes only the
    // domain's line, with no global line and no capture.
    log_domain_line(domain, "SIP Rx %s:", empty_str, address, mask_sdes_keys(text),
                    str_from_cstr("INVITE"), call_port);
}

void forget_domain_sip_log_filter(int domain)
{
    domain_filters.erase(domain);
}

void sip_input_reset_caches()
{
    domain_filters.clear();
    representations.clear();
    // Has to be cleared together with the map; otherwise ip_representation would find it empty and
    // never rebuild it.
    representations_built = false;
    sip_watch_list_clear(watch_list);
}
