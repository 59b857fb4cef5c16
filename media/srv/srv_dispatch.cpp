// The command dispatcher, the port lookup and the handlers of the packet
// capture's SIP, the audio cache flush, DNS requests, received SIP packets
// and the reset.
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
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {

void refresh_trunks(const str&) { refresh_trunk_registration(); }

// Every command the control side sends, in code order.
const struct {
    const wire_form* form;
    void (*handler)(const str& value);
} commands[] = {
    { &wire_pcap_sip, pcap_sip_command },
    { &wire_audio_flush, soap_audio_flush },
    { &wire_call_mute, soap_call_mute },
    { &wire_change_record_filename, soap_change_record_filename },
    { &wire_change_rtp_dest, soap_change_rtp_dest },
    { &wire_clear_rtp_dest, soap_clear_rtp_dest },
    { &wire_conference_announcement, soap_play_conference_annoucement },
    { &wire_conf_mute, soap_conf_mute },
    { &wire_connect_calls, soap_connect_calls },
    { &wire_delete_callport, soap_delete_callport },
    { &wire_delete_file, soap_delete_file },
    { &wire_delete_trunk, soap_delete_trunk },
    { &wire_dns_request, dns_request_command },
    { &wire_wrtc_dtls_output, soap_wrtc_dtls_output },
    { &wire_move_ivr, soap_move_ivr },
    { &wire_set_dialog_credentials, soap_set_dialog_credentials },
    { &wire_received_sip_packet, on_received_sip_packet },
    { &wire_refer_response, soap_refer_response },
    { &wire_refer_notify, soap_refer_notify },
    { &wire_refresh_trunks, refresh_trunks },
    { &wire_register_response, soap_register_response },
    { &wire_replicate_domains, soap_replicate_domains },
    { &wire_reregister_trunk, soap_reregister_trunk },
    { &wire_reset, soap_reset },
    { &wire_send_aoc, soap_send_aoc },
    { &wire_send_message, soap_send_message },
    { &wire_authorize_message, authorize_message_command },
    { &wire_send_notify, soap_send_notify },
    { &wire_send_notify_talk, soap_send_notify_talk },
    { &wire_send_password, soap_send_password },
    { &wire_send_refer, soap_send_refer },
    { &wire_send_reinvite, soap_send_reinvite },
    { &wire_send_info, soap_send_info },
    { &wire_setting, soap_setting },
    { &wire_setup_trunk, soap_setup_trunk },
    { &wire_dialog_cid_set, soap_dialog_cid_set },
    { &wire_set_codecs, soap_set_codecs },
    { &wire_accept_invite, accept_invite_command },
    { &wire_dialog_state_set, soap_dialog_state_set },
    { &wire_fax_detection, soap_fax_detection },
    { &wire_set_listener, soap_set_listener },
    { &wire_set_mohfile, soap_set_mohfile },
    { &wire_set_mute_recording, soap_set_mute_recording },
    { &wire_set_password, soap_set_password },
    { &wire_set_pcap, soap_set_pcap },
    { &wire_set_playback_speed, soap_set_playback_speed },
    { &wire_set_playfile, soap_set_playfile },
    { &wire_set_recording, soap_set_recording },
    { &wire_register_policy_set, soap_register_policy_set },
    { &wire_sip_filter, soap_sip_filter },
    { &wire_start_dialog_set, soap_start_dialog_set },
    { &wire_start_t38, ssoap_start_t38 },
    { &wire_subscription_timeout, subscription_timeout_command },
    { &wire_update_socket, soap_update_socket },
    { &wire_add_fax_page, soap_add_fax_page },
};

// Code -> handler, built once from the table.
struct command_index {
    void (*by_code[256])(const str&) = {};
    command_index()
    {
        for (const auto& c : commands)
            by_code[c.form->type] = c.handler;
    }
};

const command_index& index_of_commands()
{
    static const command_index index;
    return index;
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
    wire_fields f;
    wire_decode(wire_received_sip_packet, value, f);
    socket_address remote, local;
    wire_read_address(f, RECEIVED_PACKET_REMOTE, remote);
    wire_read_address(f, RECEIVED_PACKET_LOCAL, local);
    (receive_seam != nullptr ? receive_seam : receive_sip_packet)(wire_text(f, RECEIVED_PACKET_TAG),
                                                                  wire_text(f, RECEIVED_PACKET_TEXT), remote,
                                                                  local, wire_text(f, RECEIVED_PACKET_TRANSPORT));
}

void pcap_sip_command(const str& value)
{
    wire_fields f;
    wire_decode(wire_pcap_sip, value, f);
    int port = wire_number(f, PCAP_SIP_PORT, 1024);
    if (port < 0 || port >= CALL_PORT_COUNT)
        return;
    socket_address first, second;
    wire_read_address(f, PCAP_SIP_LOCAL, first);
    wire_read_address(f, PCAP_SIP_REMOTE, second);
    pcap_add_sip(port, wire_text(f, PCAP_SIP_TEXT), first, second);
}

void soap_audio_flush(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_audio_flush", 1);
    wire_fields f;
    wire_decode(wire_audio_flush, value, f);
    audio_flush(wire_text(f, AUDIO_FLUSH_FILE));
}

void dns_request_command(const str& value)
{
    wire_fields f;
    wire_decode(wire_dns_request, value, f);
    str type_word = wire_has(f, DNS_REQUEST_TYPE) ? wire_text(f, DNS_REQUEST_TYPE) : str_from_cstr("a");
    dns_lookup(wire_text(f, DNS_REQUEST_NAME), type_word, wire_text(f, DNS_REQUEST_TAG));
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
