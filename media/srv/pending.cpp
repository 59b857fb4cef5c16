// Stand-ins for the command handlers of units not built yet: each command
// is dropped, which keeps the dispatcher and the records behind it running.
#include "media/srv/srv_command.h"

void soap_call_mute(const str&) {}
void soap_change_record_filename(const str&) {}
void soap_change_rtp_dest(const str&) {}
void soap_clear_rtp_dest(const str&) {}
void soap_play_conference_annoucement(const str&) {}
void soap_conf_mute(const str&) {}
void soap_connect_calls(const str&) {}
void soap_delete_callport(const str&) {}
void soap_delete_file(const str&) {}
void soap_wrtc_dtls_output(const str&) {}
void soap_move_ivr(const str&) {}
void soap_set_dialog_credentials(const str&) {}
void soap_refer_response(const str&) {}
void soap_refer_notify(const str&) {}
void soap_replicate_domains(const str&) {}
void soap_send_aoc(const str&) {}
void soap_send_notify_talk(const str&) {}
void soap_send_password(const str&) {}
void soap_send_reinvite(const str&) {}
void soap_send_info(const str&) {}
void soap_dialog_cid_set(const str&) {}
void soap_set_codecs(const str&) {}
void soap_fax_detection(const str&) {}
void soap_set_listener(const str&) {}
void soap_set_mohfile(const str&) {}
void soap_set_mute_recording(const str&) {}
void soap_set_password(const str&) {}
void soap_set_pcap(const str&) {}
void soap_set_playback_speed(const str&) {}
void soap_set_playfile(const str&) {}
void soap_set_recording(const str&) {}
void soap_sip_filter(const str&) {}
void ssoap_start_t38(const str&) {}
void soap_update_socket(const str&) {}
void soap_add_fax_page(const str&) {}

