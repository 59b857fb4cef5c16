#include "calls/messaging/sip_action_commands.h"

#include <algorithm>
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/command_form.h"
#include "core/format.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static const command_field pcap_add_sip_fields[] = {
    { 64, FIELD_ALWAYS, "call port" },
    { 73, FIELD_ALWAYS, "message as sent" },
    { 134, FIELD_ALWAYS, "local address: 4 raw bytes, 101 port" },
    { 45, FIELD_ALWAYS, "remote address: 4 raw bytes, 101 port" },
};
const command_form pcap_add_sip_form = command_form_of(0, "post_pcap_add_sip", pcap_add_sip_fields);
void post_pcap_add_sip(int port, const str& text, const socket_address& local,
                       const socket_address& remote)
{
    command_post(pcap_add_sip_form,
                 { command_int(port), text, command_address(local), command_address(remote) });
}

static const command_field delete_callport_fields[] = { { 66, FIELD_ALWAYS, "call port index" } };
const command_form delete_callport_form =
    command_form_of(11, "post_delete_callport", delete_callport_fields);
void post_delete_callport(int port) { command_post(delete_callport_form, { command_int(port) }); }

static const command_field delete_file_fields[] = {
    { 85, FIELD_ALWAYS, "file path" }, { 16, FIELD_ALWAYS, "only the cached copy" },
};
const command_form delete_file_form = command_form_of(12, "post_delete_file", delete_file_fields);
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
    command_post(delete_file_form, { path, command_flag(cache_only) });
}

static const command_field move_ivr_fields[] = {
    { 57, FIELD_ALWAYS, "call port whose state is taken" }, { 144, FIELD_ALWAYS, "call port that takes it" },
};
const command_form move_ivr_form = command_form_of(36, "post_move_ivr", move_ivr_fields);
void post_move_ivr(const str& from_port, const str& to_port)
{
    command_post(move_ivr_form, { from_port, to_port });
}

static const command_field refer_response_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" },
    { 36, FIELD_ALWAYS, "CSeq number" },
    { 26, FIELD_ALWAYS, "status code" },
    { 51, FIELD_ALWAYS, "reason phrase" },
};
const command_form refer_response_form = command_form_of(39, "post_refer_response", refer_response_fields);
void post_refer_response(const str& leg, uint32_t cseq, int status, const str& reason)
{
    // No REFER to answer.
    if (cseq == 0)
        return;
    command_post(refer_response_form, { leg, str_from_unsigned(cseq), command_int(status), reason });
}

static const command_field refer_notify_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" }, { 15, FIELD_ALWAYS, "message/sipfrag body" },
};
const command_form refer_notify_form = command_form_of(40, "post_refer_notify", refer_notify_fields);
void post_refer_notify(const str& leg, const str& body) { command_post(refer_notify_form, { leg, body }); }

static const command_field send_aoc_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" }, { 8, FIELD_ALWAYS, "advice-of-charge body" },
};
const command_form send_aoc_form = command_form_of(51, "post_send_aoc", send_aoc_fields);
void post_send_aoc(const str& leg, const str& body) { command_post(send_aoc_form, { leg, body }); }

static const command_field send_message_fields[] = {
    { 64, FIELD_RECORDS, "one per destination registration, ascending" },
    { 19, FIELD_ALWAYS, "message Call-ID" },
    { 57, FIELD_ALWAYS, "From" },
    { 144, FIELD_ALWAYS, "To" },
    { 75, FIELD_ALWAYS, "\"MESSAGE\"" },
    { 149, FIELD_ALWAYS, "content type" },
    { 15, FIELD_ALWAYS, "body" },
    { 89, FIELD_RECORDS, "per header, ascending by name: 85 name, 159 value" },
};
const command_form send_message_form = command_form_of(52, "post_send_message", send_message_fields);

void post_send_message(const instant_message& m)
{
    std::vector<str> destinations = m.destinations;
    std::sort(destinations.begin(), destinations.end());
    std::vector<str_pair> headers = m.headers;
    std::stable_sort(headers.begin(), headers.end(),
                     [](const str_pair& a, const str_pair& b) { return less_than(a.first, b.first); });
    str header_records;
    for (const str_pair& h : headers) {
        str nested = tlv_append(85, h.first);
        append(nested, tlv_append(159, h.second));
        append(header_records, tlv_append(89, nested));
    }
    command_post(send_message_form, { command_each(64, destinations), m.call_id, m.from, m.to,
                                         str_from_cstr("MESSAGE"), m.content_type, m.body, header_records });
}

static const command_field send_notify_fields[] = {
    { 19, FIELD_ALWAYS, "subscription Call-ID" },
    { 49, FIELD_ALWAYS, "event package" },
    { 149, FIELD_ALWAYS, "content type" },
    { 15, FIELD_ALWAYS, "body" },
};
const command_form send_notify_form = command_form_of(53, "post_send_notify", send_notify_fields);
void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body)
{
    command_post(send_notify_form, { call_id, event, content_type, body });
}

static const command_field send_notify_talk_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" }, { 49, FIELD_ALWAYS, "\"talk\" or \"hold\"" },
};
const command_form send_notify_talk_form =
    command_form_of(54, "post_send_notify_talk", send_notify_talk_fields);
void post_send_notify_talk(const str& leg, const str& event)
{
    command_post(send_notify_talk_form, { leg, event });
}

static const command_field send_info_fields[] = {
    { 19, FIELD_ALWAYS, "leg reference" }, { 149, FIELD_ALWAYS, "content type" }, { 15, FIELD_ALWAYS, "body" },
};
const command_form send_info_form = command_form_of(59, "post_send_info", send_info_fields);
void post_send_info(const str& leg, const str& content_type, const str& body)
{
    command_post(send_info_form, { leg, content_type, body });
}

static const command_field caller_id_fields[] = {
    { 19, FIELD_ALWAYS, "call port number" }, { 17, FIELD_ALWAYS, "new identity" },
};
const command_form caller_id_form = command_form_of(62, "post_caller_id", caller_id_fields);

// The WebSocket connection a registration's connection tag names, or null.
static connection* websocket_of(const str& socket)
{
    str scheme = field(socket, 0, ':');
    str number;
    if ((equals_cstr(scheme, "tcp") || equals_cstr(scheme, "tls")) && !string_is_empty(field(socket, 1, ':')))
        number = field(socket, 1, ':');
    else if ((equals_cstr(scheme, "ttc") || equals_cstr(scheme, "ttl")) && find_char(socket, ':') >= 0 &&
             !string_is_empty(field(socket, 2, ':')))
        number = field(socket, 2, ':');
    if (string_is_empty(number))
        return nullptr;
    connection* c = find_connection(to_int(number));
    return c != nullptr && c->protocol == CONNECTION_WEBSOCKET ? c : nullptr;
}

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
        command_post(caller_id_form, { port, identity });
        return;
    }
    name_addr na;
    name_addr_default_init(na);
    name_addr_from_text(na, identity);
    const sip_uri& uri = name_addr_uri_const(na);
    sip_uri_parse_if_needed(uri);
    str frame;
    str_format4(frame, "{\"action\":\"callerid\",\"callid\":%j,\"assertedid\":%j,\"name\":%j,\"number\":%j}",
                format_arg_string(get(legs, leg, legs_cid)), format_arg_string(identity),
                format_arg_string(name_addr_display(na)), format_arg_string(uri.user));
    send_websocket(*c, 1, frame);
}

static const command_field set_listener_fields[] = {
    { 19, FIELD_ALWAYS, "leg listened to" },
    { 2, FIELD_NOT_EMPTY, "listener's call port, added" },
    { 139, FIELD_NOT_EMPTY, "listener's call port, removed" },
};
const command_form set_listener_form = command_form_of(68, "post_set_listener", set_listener_fields);
void post_set_listener(const str& leg, const str& add, const str& remove)
{
    command_post(set_listener_form, { leg, add, remove });
}

static const command_field set_password_fields[] = {
    { 64, FIELD_ALWAYS, "Call-ID of a live registration" },
    { 153, FIELD_RECORDS, "153 user, 95 password per credential" },
};
const command_form set_password_form = command_form_of(71, "post_set_password", set_password_fields);
void post_set_password(const str& call_id, const std::vector<str_pair>& credentials)
{
    command_post(set_password_form, { call_id, command_pairs(153, 95, credentials) });
}

void random_uuid(str& out, const str& random)
{
    out = str();
    if (string_length(random) < 16)
        return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(random));
    static const char hex[] = "0123456789abcdef";
    for (int group = 0; group < 8; group++) {
        unsigned v = (static_cast<unsigned>(p[2 * group]) << 8) | p[2 * group + 1];
        if (group == 3)
            v = (v & 0x0fff) | 0x4000; // version 4
        else if (group == 4)
            v = (v & 0x3fff) | 0x8000; // RFC 4122 variant
        if (group >= 2 && group <= 5)
            append_char(out, '-');
        for (int shift = 12; shift >= 0; shift -= 4)
            append_char(out, static_cast<uint8_t>(hex[(v >> shift) & 15]));
    }
}
