// The command dispatcher, the port lookup and the handlers of codes 0, 2,
// 23, 38 and 49.
#include "media/srv/srv_command.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/records.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "net/dns.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

namespace {

void refresh_trunks(const str&) { refresh_trunk_registration(); }

// Every command code the control side sends, in code order.
const struct {
    int code;
    void (*handler)(const str& value);
} commands[] = {
    { 0, pcap_sip_command },
    { 2, soap_audio_flush },
    { 4, soap_call_mute },
    { 5, soap_change_record_filename },
    { 6, soap_change_rtp_dest },
    { 7, soap_clear_rtp_dest },
    { 8, soap_play_conference_annoucement },
    { 9, soap_conf_mute },
    { 10, soap_connect_calls },
    { 11, soap_delete_callport },
    { 12, soap_delete_file },
    { 13, soap_delete_trunk },
    { 23, dns_request_command },
    { 26, soap_wrtc_dtls_output },
    { 36, soap_move_ivr },
    { 37, soap_set_dialog_credentials },
    { 38, on_received_sip_packet },
    { 39, soap_refer_response },
    { 40, soap_refer_notify },
    { 41, refresh_trunks },
    { 45, soap_register_response },
    { 46, soap_replicate_domains },
    { 48, soap_reregister_trunk },
    { 49, soap_reset },
    { 51, soap_send_aoc },
    { 52, soap_send_message },
    { 53, soap_send_notify },
    { 54, soap_send_notify_talk },
    { 55, soap_send_password },
    { 56, soap_send_refer },
    { 57, soap_send_reinvite },
    { 59, soap_send_info },
    { 60, soap_setting },
    { 61, soap_setup_trunk },
    { 62, soap_dialog_cid_set },
    { 63, soap_set_codecs },
    { 64, accept_invite_command },
    { 65, soap_dialog_state_set },
    { 66, soap_fax_detection },
    { 68, soap_set_listener },
    { 69, soap_set_mohfile },
    { 70, soap_set_mute_recording },
    { 71, soap_set_password },
    { 72, soap_set_pcap },
    { 73, soap_set_playback_speed },
    { 74, soap_set_playfile },
    { 75, soap_set_recording },
    { 76, soap_register_policy_set },
    { 77, soap_sip_filter },
    { 78, soap_start_dialog_set },
    { 79, ssoap_start_t38 },
    { 81, subscription_timeout_command },
    { 84, soap_update_socket },
    { 85, soap_add_fax_page },
};

// Code -> handler, built once from the table.
struct command_index {
    void (*by_code[256])(const str&) = {};
    command_index()
    {
        for (const auto& c : commands)
            by_code[c.code] = c.handler;
    }
};

const command_index& index_of_commands()
{
    static const command_index index;
    return index;
}

// Nested address: 4 host text, 101 port.
socket_address read_address(const str& value)
{
    socket_address a;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        if (code == 4)
            a.address = field;
        else if (code == 101)
            a.port = to_int(field);
    }
    return a;
}

dns_type dns_type_of(const str& word)
{
    if (equals_cstr(word, "srv"))
        return DNS_SRV;
    if (equals_cstr(word, "aaaa"))
        return DNS_AAAA;
    if (equals_cstr(word, "naptr"))
        return DNS_NAPTR;
    return DNS_A;
}

void dns_lookup(const str& name, const str& type_word, const str& tag)
{
    dns_type type = dns_type_of(type_word);
    str end_name = resolve_cname_chain(global_resolver, name);
    str answer;
    if (cache_lookup(global_resolver, end_name, type, answer)) {
        post_dns_answer(name, type_word, answer, tag);
        return;
    }
    str key = type_word;
    append_char(key, ' ');
    append(key, name);
    request_dns(global_resolver, end_name, type,
                callback_argument_str2(dns_request_continue, key, tag));
}

} // namespace

int srv_command_count() { return static_cast<int>(sizeof commands / sizeof commands[0]); }

void dispatch_srv_command(const str& entry)
{
    if (string_is_empty(entry))
        return;
    const command_index& index = index_of_commands();
    str cursor = entry;
    int code = 0;
    str value;
    while (tlv_next(cursor, code, value)) {
        void (*handler)(const str&) = index.by_code[code & 0xff];
        if (handler != nullptr)
            handler(value);
    }
}

int lookup_index(const str& reference)
{
    mutex_must_own(srv_run_mutex, "lookup_index", 1);
    int n = -1;
    if (is_number(reference))
        n = to_int(reference);
    const call_id_map& map = call_port_map();
    auto it = map.find(reference);
    if (it != map.end())
        n = it->second;
    // Before the table is built (programs that run only the control side's
    // senders into the dispatcher) no number names a port.
    if (n < 0 || n >= CALL_PORT_COUNT || call_ports == nullptr || call_port_is_free(call_port_at(n))) {
        if (log_enabled(1, 7)) {
            str line;
            str_format1(line, "lookup_index error: Call port index is %d", format_arg_int(n));
            log_add_message_global(1, 7, 0, line, empty_str);
        }
        return -1;
    }
    return n;
}

static receive_sip_packet_function receive_seam = nullptr;

void set_receive_sip_packet_seam(receive_sip_packet_function seam) { receive_seam = seam; }

void on_received_sip_packet(const str& value)
{
    str tag, text, transport;
    socket_address remote, local;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        switch (code) {
        case 66: tag = field; break;
        case 73: text = field; break;
        case 134: remote = read_address(field); break;
        case 45: local = read_address(field); break;
        case 145: transport = field; break;
        default: break;
        }
    }
    (receive_seam != nullptr ? receive_seam : receive_sip_packet)(tag, text, remote, local, transport);
}

void pcap_sip_command(const str& value)
{
    int port = 1024;
    str text;
    socket_address first, second;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        switch (code) {
        case 64: port = to_int(field); break;
        case 73: text = field; break;
        case 134: first = read_address(field); break;
        case 45: second = read_address(field); break;
        default: break;
        }
    }
    if (port >= 0 && port < CALL_PORT_COUNT)
        pcap_add_sip(port, text, first, second);
}

void soap_audio_flush(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_audio_flush", 1);
    str name;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field))
        if (code == 53)
            name = field;
    audio_flush(name);
}

void dns_request_command(const str& value)
{
    str name;
    str type_word = str_from_cstr("a");
    str tag;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        switch (code) {
        case 4: name = field; break;
        case 149: type_word = field; break;
        case 11: tag = field; break;
        default: break;
        }
    }
    dns_lookup(name, type_word, tag);
}

void dns_request_continue(const str& key, const str& tag)
{
    dns_lookup(field(key, 1, ' '), field(key, 0, ' '), tag);
}

void soap_reset(const str&)
{
    mutex_must_own(srv_run_mutex, "soap_reset", 1);
    clear_srv_registrations();
    std::set<int> numbers;
    for (const auto& entry : call_port_map())
        numbers.insert(entry.second);
    for (int n : numbers) {
        if (n < 0 || n >= CALL_PORT_COUNT)
            continue;
        send_hangup(n, str_from_cstr("bye"));
        erase_call_port(n);
    }
    call_port_map_clear();
    clear_srv_registrations();
    clear_conferences();
    clear_pending_packets();
    clear_srv_trunks();
}
