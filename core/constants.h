// Texts that many subsystems compare with or write out, built once before
// main so that every user shares one text block and one spelling.
//
// Naming: a prefix for the role, then the text in lower case with every run
// of other characters turned into '_' ("Call-Id" is hdr_call_id). Where that
// reads badly the name says what the text is: scheme_sip_colon "sip:",
// scheme_http_url "http://", scheme_https_url "https://", scheme_http_upper
// "HTTP", file_tftp_dir "tftp/", file_wav_suffix ".wav", file_bmp_suffix
// ".bmp", key_selected_attribute " selected=\"selected\"", char_star "*",
// char_hash "#", char_plus "+", char_minus "-", char_slash "/", char_colon
// ":", sdp_attribute_prefix "a=", ct_text_plain_us_ascii
// "text/plain;charset=\"us-ascii\"", ct_text_html_utf8
// "text/html;charset=\"utf-8\"", param_active_expires "active;expires=",
// param_terminated_noresource "terminated;reason=noresource",
// param_transport_prefix ";transport=". Prompt names drop the "$x/" folder
// and ".wav" (prompt_ringback is "$t/ringback.wav").
//
// A text with two roles ("orbit": key_orbit and service_orbit) has one
// constant per role; they compare equal. Nobody writes to a constant.
#pragma once
#include "core/str.h"

// Transport names
extern const str str_udp, str_tcp, str_tls, str_ws;

// Language codes
extern const str lang_en, lang_uk, lang_au;

// Request methods
extern const str method_register, method_post, method_get;

// URI schemes, URL prefixes and protocol names
extern const str scheme_sip, scheme_sips, scheme_sip_colon, scheme_http, scheme_https,
    scheme_http_url, scheme_https_url, scheme_http_upper, scheme_soap, scheme_soaps,
    scheme_tftp, scheme_rtp;

// Host name
extern const str host_localhost;

// Directory and file names
extern const str file_tftp_dir, file_recordings, file_images, file_moh_wav,
    file_wav_suffix, file_bmp_suffix, file_x_cgi, file_certificate_cert, file_message_wav,
    file_playback_wav, file_playpage_wav, file_playrec_wav, file_remote_call_htm,
    file_call_state_htm;

// Prompt files and prompt-list items
extern const str prompt_ringback, prompt_pb_hold_redirect, prompt_noise, prompt_dingdong,
    prompt_dongding, prompt_mb_beep, prompt_bi_charge1, prompt_bi_charge3, prompt_bi_from,
    prompt_bi_press_0, prompt_bi_press_1, prompt_bi_press_2, prompt_bi_press_3,
    prompt_bi_press_4, prompt_bi_press_5, prompt_bi_press_6, prompt_bi_press_7,
    prompt_bi_press_8, prompt_bi_press_9, prompt_bi_press_star, prompt_bi_minus,
    prompt_ex_your_credit, prompt_ex_hangup, prompt_mb_callback_number, prompt_space10,
    prompt_space20, prompt_space50, prompt_space5;

// Web form, page, login and template keys
extern const str key_trunk, key_dialplan, key_domain, key_search, key_maxlen, key_user,
    key_login_name, key_phone, key_lang, key_date, key_id, key_login_id, key_login_admin,
    key_login_domain, key_queue, key_orbit, key_filename, key_host, key_scheme, key_name,
    key_display, key_password, key_alias_hint, key_check_hint, key_wav_hint,
    key_image_hint, key_update_hint, key_max_accounts, key_max_extensions, key_max_calls,
    key_max_regs, key_tcp_socket, key_personal, key_ip, key_dest, key_src, key_auth,
    key_selected_attribute, key_specify, key_on, key_off;

// Service types of calls
extern const str service_mailbox, service_attendant, service_caller, service_extcall,
    service_hunt, service_acd, service_hoot, service_orbit, service_conference,
    service_starcode, service_srvflag, service_ivrnode, service_alert;

// Response reason phrases
extern const str reason_ok, reason_trying, reason_session_progress, reason_ringing,
    reason_accepted, reason_request_terminated, reason_call_completed_elsewhere,
    reason_busy_here, reason_permission_denied, reason_authentication_required,
    reason_not_found, reason_not_available, reason_too_many_registrations,
    reason_bad_event, reason_registration_not_possible, reason_line_unavailable,
    reason_service_unavailable, reason_forbidden, reason_temporarily_unavailable,
    reason_request_timeout, reason_not_implemented, reason_call_transaction_does_not_exist,
    reason_loop_detected, reason_unsupported_media_type, reason_already_exists;

// Single characters
extern const str char_star, char_hash, char_plus, char_minus, char_slash, char_colon;

// Call, leg and dialog states and listening modes
extern const str state_idle, state_ringback, state_alerting, state_connected,
    state_terminated, state_onhold, state_holding, state_seized, state_confirmed,
    state_barge, state_teach, state_mixin, state_listen, state_redirected, state_normal;

// Media description attributes, directions and crypto suites
extern const str sdp_attribute_prefix, sdp_sendrecv, sdp_recvonly, sdp_sendonly,
    sdp_inactive, sdp_multicast, sdp_rtpmap, sdp_ptime, sdp_rtcp, sdp_rtcp_xr,
    sdp_aes_cm_128_hmac_sha1_0, sdp_aes_cm_128_hmac_sha1_32, sdp_aes_cm_128_hmac_sha1_80;

// Content types and mail encodings
extern const str ct_application_sdp, ct_text_xml, ct_text_plain, ct_text_plain_us_ascii,
    ct_text_html_utf8, ct_application_x_www_form_urlencoded,
    ct_application_dialog_info_xml, ct_application_simple_message_summary, ct_image_bmp,
    ct_image_png, ct_multipart_mixed, ct_multipart, ct_message_sipfrag,
    ct_application_dtmf_relay, ct_base64, ct_8bit;

// Event packages
extern const str event_message_summary, event_dialog, event_as_feature_event, event_refer,
    event_eventlist, event_x_pbx_config;

// Header names
extern const str hdr_from, hdr_to, hdr_call_id, hdr_cseq, hdr_content_type,
    hdr_content_length, hdr_contact, hdr_expires, hdr_route, hdr_record_route,
    hdr_history_info, hdr_via, hdr_max_forwards, hdr_user_agent, hdr_alert_info,
    hdr_call_info, hdr_answer_mode, hdr_subscription_state, hdr_remote_party_id,
    hdr_privacy, hdr_reason, hdr_p_preferred_identity, hdr_p_asserted_identity,
    hdr_p_charging_vector, hdr_sip_etag, hdr_www_authenticate, hdr_authorization,
    hdr_proxy_authenticate, hdr_proxy_authorization, hdr_authentication_info, hdr_refer_to,
    hdr_proxy_require, hdr_warning, hdr_event, hdr_supported, hdr_require, hdr_rack,
    hdr_rseq, hdr_allow_events, hdr_retry_after, hdr_diversion, hdr_in_reply_to, hdr_allow,
    hdr_accept, hdr_replaces, hdr_subject, hdr_content_transfer_encoding;

// Compact header names
extern const str compact_f, compact_t, compact_i, compact_c, compact_l, compact_m,
    compact_v;

// Header values, URI parameters and option tags
extern const str param_active_expires, param_terminated_noresource, param_privacy,
    param_transport, param_transport_prefix, param_reg_id, param_received, param_maddr,
    param_rport, param_branch, param_expires, param_lr, param_path, param_100rel,
    param_com_nortelnetworks_firewall, param_outbound;

// Authentication parameters
extern const str auth_param_digest, auth_param_response, auth_param_nonce,
    auth_param_username, auth_param_realm, auth_param_uri, auth_param_qop,
    auth_param_opaque, auth_param_nextnonce;

// Message and mailbox keywords
extern const str mbox_msg, mbox_attach, mbox_none, mbox_read, mbox_delete, mbox_keep;

// Call directions
extern const str dir_in, dir_out, dir_i, dir_o;

// Feature, command and condition keywords
extern const str kw_wavein, kw_reject, kw_always, kw_unreg, kw_only_5xx, kw_except_busy,
    kw_tape, kw_file, kw_lo, kw_dnd, kw_login, kw_record, kw_page, kw_wakeup, kw_callback,
    kw_cell_callback, kw_conf_join, kw_cancel, kw_bye, kw_busy, kw_oneway, kw_nomedia,
    kw_duration, kw_timeout, kw_resource, kw_rg, kw_nr;

// RFC 3261 8.1.1.3: the From of a caller who withholds the identity.
extern const str anonymous_identity; // "\"Anonymous\" <sip:anonymous@anonymous.invalid>"

// Raw addresses (network order, no text form): print them with
// format_ip_address.
extern const str ipv4_any_address; // 4 zero bytes
extern const str ipv6_any_address; // 16 zero bytes
extern const str ipv4_loopback;    // 127.0.0.1
extern const str ipv6_loopback;    // ::1
// A public IPv4 address routed through the default outward interface. It
// is never contacted: connecting a UDP socket to it makes the kernel pick
// the source address the system shows as its own.
extern const str probe_address;
