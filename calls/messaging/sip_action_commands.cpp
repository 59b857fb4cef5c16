/*
 * Turns the control side's actions on calls, messages and files into wire messages for the server
 * side. Many functions only put their arguments in the order of the message's schema and post
 * them, and none returns a result. Some decide first: a file delete is checked by name, a REFER
 * answer needs a cseq, and a caller identity goes straight to a WebSocket client as JSON when the
 * leg's registration uses one. An instant message is collected in a record that is initialised,
 * filled, posted and then cleared.
 */
#include "calls/messaging/sip_action_commands.h"

#include "core/uuid.h"

#include <algorithm>
#include "calls/messaging/audio_commands.h"
#include "core/format.h"
#include "core/uuid.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void post_pcap_add_sip(int port, const str& text, const socket_address& local,
                       const socket_address& remote)
{
    wire_post(wire_pcap_sip, { wire_decimal(port), text, wire_address(local), wire_address(remote) });
}

void post_delete_callport(int port) { wire_post(wire_delete_callport, { wire_decimal(port) }); }

// The name is checked before anything is queued, so a refused path never reaches the server side
// from here; the refusal shows only in the log.
void post_delete_file(const str& path, bool cache_only)
{
    if (!is_server_file_name(path)) {
        if (log_enabled(LOG_APP, 2)) {
            str line;
            str_format1(line, "Delete of %s refused: not a recording or audio file", format_arg_string(path));
            log_add_message_global(LOG_APP, 2, 0, line, empty_str);
        }
        return;
    }
    wire_post(wire_delete_file, { path, wire_bool(cache_only) });
}

void post_move_ivr(const str& from_port, const str& to_port)
{
    wire_post(wire_move_ivr, { from_port, to_port });
}

void post_refer_response(const str& leg, uint32_t cseq, int status, const str& reason)
{
    // No REFER to answer.
    if (cseq == 0)
        return;
    // cseq is written unsigned, so a value above 2147483647 does not turn negative.
    wire_post(wire_refer_response, { leg, str_from_unsigned(cseq), wire_decimal(status), reason });
}

void post_refer_notify(const str& leg, const str& body) { wire_post(wire_refer_notify, { leg, body }); }

void post_send_aoc(const str& leg, const str& body) { wire_post(wire_send_aoc, { leg, body }); }


// Sets the numbers to 0 and empties the texts and containers, so a record used before carries none
// of them into the next message.
void instant_message_init(instant_message& m)
{
    m.from_account = 0;
    m.to_account = 0;
    m.registration = 0;
    m.replace_key = 0;
    m.destinations.clear();
    str_clear(m.from);
    str_clear(m.to);
    str_clear(m.call_id);
    str_clear(m.content_type);
    str_clear(m.body);
    m.headers.clear();
    m.queue_time_ns = 0;
}

// Empties the texts and containers but leaves the account numbers, registration and replace_key as
// they were. Call instant_message_init before using the record again.
void instant_message_destroy(instant_message& m)
{
    m.queue_time_ns = 0;
    m.headers.clear();
    str_clear(m.body);
    str_clear(m.content_type);
    str_clear(m.call_id);
    str_clear(m.to);
    str_clear(m.from);
    m.destinations.clear();
}

// Each destination becomes one SEND_MESSAGE_REGISTRATION record, so a single post can address
// several registrations.
void post_send_message(const instant_message& m)
{
    // Both containers keep their keys in ascending order, the order sent.
    std::vector<str> destinations(m.destinations.begin(), m.destinations.end());
    // Each header is encoded as a small message of its own, which keeps its name and value
    // together when the field repeats.
    std::vector<str> header_records;
    for (const auto& [name, value] : m.headers)
        header_records.push_back(wire_encode(wire_header, { name, value }));
    wire_post(wire_send_message, { wire_each(SEND_MESSAGE_REGISTRATION, destinations), m.call_id, m.from, m.to,
                                   str_from_cstr("MESSAGE"), m.content_type, m.body,
                                   wire_each(SEND_MESSAGE_HEADER, header_records) });
}

void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body)
{
    wire_post(wire_send_notify, { call_id, event, content_type, body });
}

void post_send_notify_talk(const str& leg, const str& event)
{
    wire_post(wire_send_notify_talk, { leg, event });
}

void post_send_info(const str& leg, const str& content_type, const str& body)
{
    wire_post(wire_send_info, { leg, content_type, body });
}


// The WebSocket connection a registration's connection tag names, or null.
static connection* websocket_of(const str& socket)
{
    // The connection number is the second part of a "tcp" or "tls" tag and the third of a "ttc" or
    // "ttl" tag: "tls:12" and "ttl:x:12" both give 12. Any other tag gives no number.
    str scheme = field(socket, 0, ':');
    str number;
    if ((equals_cstr(scheme, "tcp") || equals_cstr(scheme, "tls")) && !string_is_empty(field(socket, 1, ':')))
        number = field(socket, 1, ':');
    else if ((equals_cstr(scheme, "ttc") || equals_cstr(scheme, "ttl")) && find_char(socket, ':') >= 0 &&
             !string_is_empty(field(socket, 2, ':')))
        number = field(socket, 2, ':');
    if (string_is_empty(number))
        return nullptr;
    // The tag may outlive its connection or name one that speaks another protocol; both give null,
    // and the caller takes the wire message instead.
    connection* c = find_connection(to_int(number));
    return c != nullptr && c->protocol == CONNECTION_WEBSOCKET ? c : nullptr;
}

// Follows the port to its leg, the leg's legs_reg to a registration, and that row's socket tag to
// a connection. A gap anywhere along the way leaves c null, and the identity is posted to the
// server side instead.
void post_caller_id(const str& port, const str& identity)
{
    int leg = string_is_empty(port) ? 0 : find_row(legs, legs_id.name, port);
    int registration = 0;
    if (leg != 0) {
        str reg = get(legs, leg, legs_reg);
        registration = string_is_empty(reg) ? 0 : find_row(registrations, registrations_callid.name, reg);
    }
    connection* c = registration == 0 ? nullptr : websocket_of(get(registrations, registration, registrations_socket));
    if (c == nullptr) {
        wire_post(wire_dialog_cid_set, { port, identity });
        return;
    }
    name_addr na;
    name_addr_default_init(na);
    name_addr_from_text(na, identity);
    const sip_uri& uri = name_addr_uri_const(na);
    // uri.user is read directly below, so the URI must be parsed by then.
    sip_uri_parse_if_needed(uri);
    str frame;
    // %j stands without quotes in the format because it writes the quoted JSON string itself; a
    // display name with a quote in it would otherwise break the frame.
    str_format4(frame, "{\"action\":\"callerid\",\"callid\":%j,\"assertedid\":%j,\"name\":%j,\"number\":%j}",
                format_arg_string(get(legs, leg, legs_cid)), format_arg_string(identity),
                format_arg_string(name_addr_display(na)), format_arg_string(uri.user));
    send_websocket(*c, 1, frame);
}

void post_set_listener(const str& leg, const str& add, const str& remove)
{
    wire_post(wire_set_listener, { leg, add, remove });
}

void post_set_password(const str& call_id, const std::vector<str_pair>& credentials)
{
    // The credentials become repeated user and password records, one pair after the other, so
    // several can be offered for one Call-ID.
    wire_post(wire_set_password, { call_id, wire_pairs(SET_PASSWORD_USER, SET_PASSWORD_PASSWORD, credentials), str() });
}

void random_uuid(str& out, const str& random) { out = uuid4_text(random); }
