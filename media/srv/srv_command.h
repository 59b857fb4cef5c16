// The server side's command dispatcher and the handlers it calls. An inbox
// entry holds command records back to back (code byte, three-byte length,
// value); each value is a run of field records. Handlers run on the server
// timer thread under srv_run_mutex, one at a time, in order; they answer,
// where at all, with messages (media/srv/srv_messages.h).
#pragma once
#include "core/str.h"

// Runs every command record of one entry through the handler of its table
// (runtime/wire_schema.h); codes with no table are skipped without a line.
void dispatch_srv_command(const str& entry);
// Number of codes in the command table.
int srv_command_count();
// Port index of a reference (decimal index or SIP Call-ID; a Call-ID in
// the map wins over its numeric reading); -1 with "lookup_index error:
// Call port index is %d" (SIP, 7) when it names no port in use.
int lookup_index(const str& reference);

// Handlers of this unit.
void pcap_sip_command(const str& value);        // 0
void soap_audio_flush(const str& value);        // 2
void dns_request_command(const str& value);     // 23
void on_received_sip_packet(const str& value);  // 38
void soap_reset(const str& value);              // 49
// The continuation of a DNS request: key "type name", the requester's tag.
void dns_request_continue(const str& key, const str& tag);

// The other command handlers, by name.
void soap_call_mute(const str& value);
void soap_change_record_filename(const str& value);
void soap_change_rtp_dest(const str& value);
void soap_clear_rtp_dest(const str& value);
void soap_play_conference_annoucement(const str& value);
void soap_conf_mute(const str& value);
void soap_connect_calls(const str& value);
void soap_delete_callport(const str& value);
void soap_delete_file(const str& value);
void soap_delete_trunk(const str& value);
void soap_wrtc_dtls_output(const str& value);
void soap_move_ivr(const str& value);
void soap_set_dialog_credentials(const str& value);
void soap_refer_response(const str& value);
void soap_refer_notify(const str& value);
void soap_register_response(const str& value);
void soap_replicate_domains(const str& value);
void soap_reregister_trunk(const str& value);
void soap_send_aoc(const str& value);
void soap_send_message(const str& value);
void authorize_message_command(const str& value);
void soap_send_notify(const str& value);
void soap_send_notify_talk(const str& value);
void soap_send_password(const str& value);
void soap_send_refer(const str& value);
void soap_send_reinvite(const str& value);
void soap_send_info(const str& value);
void soap_setup_trunk(const str& value);
void soap_dialog_cid_set(const str& value);
void soap_set_codecs(const str& value);
void accept_invite_command(const str& value);
void soap_dialog_state_set(const str& value);
void soap_fax_detection(const str& value);
void soap_set_listener(const str& value);
void soap_set_mohfile(const str& value);
void soap_set_mute_recording(const str& value);
void soap_set_password(const str& value);
void soap_set_pcap(const str& value);
void soap_set_playback_speed(const str& value);
void soap_set_playfile(const str& value);
void soap_set_recording(const str& value);
void soap_register_policy_set(const str& value);
void soap_sip_filter(const str& value);
void soap_start_dialog_set(const str& value);
void ssoap_start_t38(const str& value);
void subscription_timeout_command(const str& value);
void soap_update_socket(const str& value);
void soap_add_fax_page(const str& value);

// What this unit and the settings copy ask of other units (stand-ins until
// their owners are built).
struct socket_address;
void pcap_add_sip(int port, const str& text, const socket_address& first,
                  const socket_address& second);
void audio_flush(const str& file_name);
void receive_sip_packet(const str& tag, const str& text, const socket_address& remote,
                        const socket_address& local, const str& transport);
// Where WIRE_RECEIVED_SIP_PACKET hands its packet: receive_sip_packet, or a
// recorder a test puts here (null restores receive_sip_packet).
using receive_sip_packet_function = void (*)(const str& tag, const str& text, const socket_address& remote,
                                             const socket_address& local, const str& transport);
void set_receive_sip_packet_seam(receive_sip_packet_function seam);
void refresh_trunk_registration();
void load_codec_settings();
// The ICE option of the named trunk of the trunk table.
bool srv_trunk_has_ice(const str& trunk);
void setup_multicast_ports();
void mark_ip_replacement_stale();
