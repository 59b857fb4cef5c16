// The shared constants: exact texts, raw addresses, sharing.
#include "core/constants.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include "core/test_util.h"

TEST(SharedConstants, HoldExactlyTheirTexts)
{
    static const struct {
        const str* constant;
        const char* text;
    } rows[] = {
        // Transport names
        { &str_udp, "udp" },
        { &str_tcp, "tcp" },
        { &str_tls, "tls" },
        { &str_ws, "ws" },
        // Language codes
        { &lang_en, "en" },
        { &lang_uk, "uk" },
        { &lang_au, "au" },
        // Request methods
        { &method_register, "REGISTER" },
        { &method_post, "POST" },
        { &method_get, "GET" },
        // URI schemes, URL prefixes and protocol names
        { &scheme_sip, "sip" },
        { &scheme_sips, "sips" },
        { &scheme_sip_colon, "sip:" },
        { &scheme_http, "http" },
        { &scheme_https, "https" },
        { &scheme_http_url, "http://" },
        { &scheme_https_url, "https://" },
        { &scheme_http_upper, "HTTP" },
        { &scheme_soap, "soap" },
        { &scheme_soaps, "soaps" },
        { &scheme_tftp, "tftp" },
        { &scheme_rtp, "rtp" },
        // Host name
        { &host_localhost, "localhost" },
        // Directory and file names
        { &file_tftp_dir, "tftp/" },
        { &file_recordings, "recordings" },
        { &file_images, "images" },
        { &file_moh_wav, "moh.wav" },
        { &file_wav_suffix, ".wav" },
        { &file_bmp_suffix, ".bmp" },
        { &file_x_cgi, "x.cgi" },
        { &file_certificate_cert, "certificate.cert" },
        { &file_message_wav, "message.wav" },
        { &file_playback_wav, "playback.wav" },
        { &file_playpage_wav, "playpage.wav" },
        { &file_playrec_wav, "playrec.wav" },
        { &file_remote_call_htm, "remote_call.htm" },
        { &file_call_state_htm, "call_state.htm" },
        // Prompt files and prompt-list items
        { &prompt_ringback, "$t/ringback.wav" },
        { &prompt_pb_hold_redirect, "$a/pb_hold_redirect.wav" },
        { &prompt_noise, "$m/noise.wav" },
        { &prompt_dingdong, "$m/dingdong.wav" },
        { &prompt_dongding, "$m/dongding.wav" },
        { &prompt_mb_beep, "$m/mb_beep.wav" },
        { &prompt_bi_charge1, "$m/bi_charge1.wav" },
        { &prompt_bi_charge3, "$m/bi_charge3.wav" },
        { &prompt_bi_from, "$a/bi_from.wav" },
        { &prompt_bi_press_0, "$a/bi_press_0.wav" },
        { &prompt_bi_press_1, "$a/bi_press_1.wav" },
        { &prompt_bi_press_2, "$a/bi_press_2.wav" },
        { &prompt_bi_press_3, "$a/bi_press_3.wav" },
        { &prompt_bi_press_4, "$a/bi_press_4.wav" },
        { &prompt_bi_press_5, "$a/bi_press_5.wav" },
        { &prompt_bi_press_6, "$a/bi_press_6.wav" },
        { &prompt_bi_press_7, "$a/bi_press_7.wav" },
        { &prompt_bi_press_8, "$a/bi_press_8.wav" },
        { &prompt_bi_press_9, "$a/bi_press_9.wav" },
        { &prompt_bi_press_star, "$a/bi_press_star.wav" },
        { &prompt_bi_minus, "$a/bi_minus.wav" },
        { &prompt_ex_your_credit, "$a/ex_your_credit.wav" },
        { &prompt_ex_hangup, "$a/ex_hangup.wav" },
        { &prompt_mb_callback_number, "$a/mb_callback_number.wav" },
        { &prompt_space10, "space10" },
        { &prompt_space20, "space20" },
        { &prompt_space50, "space50" },
        { &prompt_space5, "space5" },
        // Web form, page, login and template keys
        { &key_trunk, "trunk" },
        { &key_dialplan, "dialplan" },
        { &key_domain, "domain" },
        { &key_search, "search" },
        { &key_maxlen, "maxlen" },
        { &key_user, "user" },
        { &key_login_name, "login_name" },
        { &key_phone, "phone" },
        { &key_lang, "lang" },
        { &key_date, "date" },
        { &key_id, "id" },
        { &key_login_id, "login_id" },
        { &key_login_admin, "login_admin" },
        { &key_login_domain, "login_domain" },
        { &key_queue, "queue" },
        { &key_orbit, "orbit" },
        { &key_filename, "filename" },
        { &key_host, "host" },
        { &key_scheme, "scheme" },
        { &key_name, "name" },
        { &key_display, "display" },
        { &key_password, "password" },
        { &key_alias_hint, "alias_hint" },
        { &key_check_hint, "check_hint" },
        { &key_wav_hint, "wav_hint" },
        { &key_image_hint, "image_hint" },
        { &key_update_hint, "update_hint" },
        { &key_max_accounts, "max_accounts" },
        { &key_max_extensions, "max_extensions" },
        { &key_max_calls, "max_calls" },
        { &key_max_regs, "max_regs" },
        { &key_tcp_socket, "tcp_socket" },
        { &key_personal, "personal" },
        { &key_ip, "ip" },
        { &key_dest, "dest" },
        { &key_src, "src" },
        { &key_auth, "auth" },
        { &key_selected_attribute, " selected=\"selected\"" },
        { &key_specify, "specify" },
        { &key_on, "on" },
        { &key_off, "off" },
        // Service types of calls
        { &service_mailbox, "mailbox" },
        { &service_attendant, "attendant" },
        { &service_caller, "caller" },
        { &service_extcall, "extcall" },
        { &service_hunt, "hunt" },
        { &service_acd, "acd" },
        { &service_hoot, "hoot" },
        { &service_orbit, "orbit" },
        { &service_conference, "conference" },
        { &service_starcode, "starcode" },
        { &service_srvflag, "srvflag" },
        { &service_ivrnode, "ivrnode" },
        { &service_alert, "alert" },
        // Response reason phrases
        { &reason_ok, "Ok" },
        { &reason_trying, "Trying" },
        { &reason_session_progress, "Session Progress" },
        { &reason_ringing, "Ringing" },
        { &reason_accepted, "Accepted" },
        { &reason_request_terminated, "Request Terminated" },
        { &reason_call_completed_elsewhere, "Call Completed Elsewhere" },
        { &reason_busy_here, "Busy Here" },
        { &reason_permission_denied, "Permission Denied" },
        { &reason_authentication_required, "Authentication Required" },
        { &reason_not_found, "Not Found" },
        { &reason_not_available, "Not Available" },
        { &reason_too_many_registrations, "Too Many Registrations" },
        { &reason_bad_event, "Bad Event" },
        { &reason_registration_not_possible, "Registration Not Possible" },
        { &reason_line_unavailable, "Line Unavailable" },
        { &reason_service_unavailable, "Service Unavailable" },
        { &reason_forbidden, "Forbidden" },
        { &reason_temporarily_unavailable, "Temporarily Unavailable" },
        { &reason_request_timeout, "Request Timeout" },
        { &reason_not_implemented, "Not Implemented" },
        { &reason_call_transaction_does_not_exist, "Call/Transaction Does Not Exist" },
        { &reason_loop_detected, "Loop Detected" },
        { &reason_unsupported_media_type, "Unsupported Media Type" },
        { &reason_already_exists, "Already Exists" },
        // Single characters
        { &char_star, "*" },
        { &char_hash, "#" },
        { &char_plus, "+" },
        { &char_minus, "-" },
        { &char_slash, "/" },
        { &char_colon, ":" },
        // Call, leg and dialog states and listening modes
        { &state_idle, "idle" },
        { &state_ringback, "ringback" },
        { &state_alerting, "alerting" },
        { &state_connected, "connected" },
        { &state_terminated, "terminated" },
        { &state_onhold, "onhold" },
        { &state_holding, "holding" },
        { &state_seized, "seized" },
        { &state_confirmed, "confirmed" },
        { &state_barge, "barge" },
        { &state_teach, "teach" },
        { &state_mixin, "mixin" },
        { &state_listen, "listen" },
        { &state_redirected, "redirected" },
        { &state_normal, "normal" },
        // Media description attributes, directions and crypto suites
        { &sdp_attribute_prefix, "a=" },
        { &sdp_sendrecv, "sendrecv" },
        { &sdp_recvonly, "recvonly" },
        { &sdp_sendonly, "sendonly" },
        { &sdp_inactive, "inactive" },
        { &sdp_multicast, "multicast" },
        { &sdp_rtpmap, "rtpmap" },
        { &sdp_ptime, "ptime" },
        { &sdp_rtcp, "rtcp" },
        { &sdp_rtcp_xr, "rtcp-xr" },
        { &sdp_aes_cm_128_hmac_sha1_0, "AES_CM_128_HMAC_SHA1_0" },
        { &sdp_aes_cm_128_hmac_sha1_32, "AES_CM_128_HMAC_SHA1_32" },
        { &sdp_aes_cm_128_hmac_sha1_80, "AES_CM_128_HMAC_SHA1_80" },
        // Content types and mail encodings
        { &ct_application_sdp, "application/sdp" },
        { &ct_text_xml, "text/xml" },
        { &ct_text_plain, "text/plain" },
        { &ct_text_plain_us_ascii, "text/plain;charset=\"us-ascii\"" },
        { &ct_text_html_utf8, "text/html;charset=\"utf-8\"" },
        { &ct_application_x_www_form_urlencoded, "application/x-www-form-urlencoded" },
        { &ct_application_dialog_info_xml, "application/dialog-info+xml" },
        { &ct_application_simple_message_summary, "application/simple-message-summary" },
        { &ct_image_bmp, "image/bmp" },
        { &ct_image_png, "image/png" },
        { &ct_multipart_mixed, "multipart/mixed" },
        { &ct_multipart, "multipart" },
        { &ct_message_sipfrag, "message/sipfrag" },
        { &ct_application_dtmf_relay, "application/dtmf-relay" },
        { &ct_base64, "base64" },
        { &ct_8bit, "8bit" },
        // Event packages
        { &event_message_summary, "message-summary" },
        { &event_dialog, "dialog" },
        { &event_as_feature_event, "as-feature-event" },
        { &event_refer, "refer" },
        { &event_eventlist, "eventlist" },
        { &event_x_pbx_config, "x-pbx-config" },
        // Header names
        { &hdr_from, "From" },
        { &hdr_to, "To" },
        { &hdr_call_id, "Call-Id" },
        { &hdr_cseq, "CSeq" },
        { &hdr_content_type, "Content-Type" },
        { &hdr_content_length, "Content-Length" },
        { &hdr_contact, "Contact" },
        { &hdr_expires, "Expires" },
        { &hdr_route, "Route" },
        { &hdr_record_route, "Record-Route" },
        { &hdr_history_info, "History-Info" },
        { &hdr_via, "Via" },
        { &hdr_max_forwards, "Max-Forwards" },
        { &hdr_user_agent, "User-Agent" },
        { &hdr_alert_info, "Alert-Info" },
        { &hdr_call_info, "Call-Info" },
        { &hdr_answer_mode, "Answer-Mode" },
        { &hdr_subscription_state, "Subscription-State" },
        { &hdr_remote_party_id, "Remote-Party-ID" },
        { &hdr_privacy, "Privacy" },
        { &hdr_reason, "Reason" },
        { &hdr_p_preferred_identity, "P-Preferred-Identity" },
        { &hdr_p_asserted_identity, "P-Asserted-Identity" },
        { &hdr_p_charging_vector, "P-Charging-Vector" },
        { &hdr_sip_etag, "SIP-ETag" },
        { &hdr_www_authenticate, "WWW-Authenticate" },
        { &hdr_authorization, "Authorization" },
        { &hdr_proxy_authenticate, "Proxy-Authenticate" },
        { &hdr_proxy_authorization, "Proxy-Authorization" },
        { &hdr_authentication_info, "Authentication-Info" },
        { &hdr_refer_to, "Refer-To" },
        { &hdr_proxy_require, "Proxy-Require" },
        { &hdr_warning, "Warning" },
        { &hdr_event, "Event" },
        { &hdr_supported, "Supported" },
        { &hdr_require, "Require" },
        { &hdr_rack, "RAck" },
        { &hdr_rseq, "RSeq" },
        { &hdr_allow_events, "Allow-Events" },
        { &hdr_retry_after, "Retry-After" },
        { &hdr_diversion, "Diversion" },
        { &hdr_in_reply_to, "In-Reply-To" },
        { &hdr_allow, "Allow" },
        { &hdr_accept, "Accept" },
        { &hdr_replaces, "Replaces" },
        { &hdr_subject, "Subject" },
        { &hdr_content_transfer_encoding, "Content-Transfer-Encoding" },
        // Compact header names
        { &compact_f, "f" },
        { &compact_t, "t" },
        { &compact_i, "i" },
        { &compact_c, "c" },
        { &compact_l, "l" },
        { &compact_m, "m" },
        { &compact_v, "v" },
        // Header values, URI parameters and option tags
        { &param_active_expires, "active;expires=" },
        { &param_terminated_noresource, "terminated;reason=noresource" },
        { &param_privacy, "privacy" },
        { &param_transport, "transport" },
        { &param_transport_prefix, ";transport=" },
        { &param_reg_id, "reg-id" },
        { &param_received, "received" },
        { &param_maddr, "maddr" },
        { &param_rport, "rport" },
        { &param_branch, "branch" },
        { &param_expires, "expires" },
        { &param_lr, "lr" },
        { &param_path, "path" },
        { &param_100rel, "100rel" },
        { &param_com_nortelnetworks_firewall, "com.nortelnetworks.firewall" },
        { &param_outbound, "outbound" },
        // Authentication parameters
        { &auth_param_digest, "Digest" },
        { &auth_param_response, "response" },
        { &auth_param_nonce, "nonce" },
        { &auth_param_username, "username" },
        { &auth_param_realm, "realm" },
        { &auth_param_uri, "uri" },
        { &auth_param_qop, "qop" },
        { &auth_param_opaque, "opaque" },
        { &auth_param_nextnonce, "nextnonce" },
        // Identity
        { &anonymous_identity, "\"Anonymous\" <sip:anonymous@anonymous.invalid>" },
        // Message and mailbox keywords
        { &mbox_msg, "msg" },
        { &mbox_attach, "attach" },
        { &mbox_none, "none" },
        { &mbox_read, "read" },
        { &mbox_delete, "delete" },
        { &mbox_keep, "keep" },
        // Call directions
        { &dir_in, "in" },
        { &dir_out, "out" },
        { &dir_i, "i" },
        { &dir_o, "o" },
        // Feature, command and condition keywords
        { &kw_wavein, "wavein" },
        { &kw_reject, "reject" },
        { &kw_always, "always" },
        { &kw_unreg, "unreg" },
        { &kw_only_5xx, "only_5xx" },
        { &kw_except_busy, "except_busy" },
        { &kw_tape, "tape" },
        { &kw_file, "file" },
        { &kw_lo, "lo" },
        { &kw_dnd, "dnd" },
        { &kw_login, "login" },
        { &kw_record, "record" },
        { &kw_page, "page" },
        { &kw_wakeup, "wakeup" },
        { &kw_callback, "callback" },
        { &kw_cell_callback, "cell_callback" },
        { &kw_conf_join, "conf_join" },
        { &kw_cancel, "cancel" },
        { &kw_bye, "bye" },
        { &kw_busy, "busy" },
        { &kw_oneway, "oneway" },
        { &kw_nomedia, "nomedia" },
        { &kw_duration, "duration" },
        { &kw_timeout, "timeout" },
        { &kw_resource, "resource" },
        { &kw_rg, "RG" },
        { &kw_nr, "NR" },
        { &anonymous_identity, "\"Anonymous\" <sip:anonymous@anonymous.invalid>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(*r.constant), r.text);
    }
}

// Letter case is part of the text: these pairs must stay distinct.
TEST(SharedConstants, KeepLetterCase)
{
    EXPECT_EQ(to_std(reason_ok), "Ok");
    EXPECT_EQ(to_std(hdr_call_id), "Call-Id");
    EXPECT_FALSE(equals(scheme_http, scheme_http_upper));
    EXPECT_FALSE(equals(hdr_privacy, param_privacy));
    EXPECT_FALSE(equals(hdr_expires, param_expires));
    EXPECT_TRUE(equals(key_orbit, service_orbit));
}

TEST(SharedConstants, RawAddressesAreBytes)
{
    static const struct {
        const str* constant;
        std::string bytes;
    } rows[] = {
        { &ipv4_any_address, std::string(4, '\0') },
        { &ipv6_any_address, std::string(16, '\0') },
        { &ipv4_loopback, std::string("\x7f\0\0\x01", 4) },
        { &ipv6_loopback, std::string(15, '\0') + '\x01' },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes.size());
        EXPECT_EQ(to_std(*r.constant), r.bytes);
    }
    // Any public address will do; it must not be private, loopback or unset.
    ASSERT_EQ(string_length(probe_address), 4);
    int a = string_char_at(probe_address, 0);
    int b = string_char_at(probe_address, 1);
    EXPECT_NE(a, 0);
    EXPECT_NE(a, 10);
    EXPECT_NE(a, 127);
    EXPECT_LT(a, 224);
    EXPECT_FALSE(a == 192 && b == 168);
    EXPECT_FALSE(a == 172 && b >= 16 && b <= 31);
    EXPECT_FALSE(a == 169 && b == 254);
}

// A copy of a constant shares its block instead of copying the text.
TEST(SharedConstants, CopiesShareTheBlock)
{
    int before = count_references(hdr_via);
    {
        str copy = hdr_via;
        EXPECT_EQ(count_references(hdr_via), before + 1);
        EXPECT_EQ(str_peek(copy), str_peek(hdr_via));
    }
    EXPECT_EQ(count_references(hdr_via), before);
}

// Another static object, built at ordinary priority in another file, already
// sees the constants filled.
static const std::string seen_before_main = to_std(hdr_content_length);

TEST(SharedConstants, AreReadyForOtherStaticObjects)
{
    EXPECT_EQ(seen_before_main, "Content-Length");
}
