// The shared constants: defined empty, filled in one pass before main in
// the order of the table, destroyed at exit in the reverse order.
#include "core/constants.h"

// After the string unit's own constants (priority 101) and before every
// ordinary static object, so that any other static constructor or
// destructor may use them. Objects of one priority in one file are built
// in the order of definition and destroyed in the reverse order.
#define SHARED_CONSTANT __attribute__((init_priority(102)))

// Transport names
const str str_udp SHARED_CONSTANT;
// Each definition only builds an empty string; its text comes from the row in shared_texts. A new
// constant therefore needs a definition above the builder object at the end and a row in the
// table. As a const at namespace scope it also needs an earlier extern declaration to be visible
// to other files.
const str str_tcp SHARED_CONSTANT;
const str str_tls SHARED_CONSTANT;
// The transport names are lower case, as is usual in a URI's transport parameter. A Via header
// customarily writes them in upper case, as in "SIP/2.0/UDP".
const str str_ws SHARED_CONSTANT;
// Language codes
const str lang_en SHARED_CONSTANT;
const str lang_uk SHARED_CONSTANT;
const str lang_au SHARED_CONSTANT;
// Request methods
const str method_register SHARED_CONSTANT;
// Method names are case-sensitive in both SIP and HTTP, so the upper case of these three texts
// matters.
const str method_post SHARED_CONSTANT;
const str method_get SHARED_CONSTANT;
// URI schemes, URL prefixes and protocol names
const str scheme_sip SHARED_CONSTANT;
// "sip" is also the beginning of "sips", so a prefix test with the bare scheme accepts both. With
// the colon it does not: "sip:" differs from "sips:" at the fourth character.
const str scheme_sips SHARED_CONSTANT;
const str scheme_sip_colon SHARED_CONSTANT;
const str scheme_http SHARED_CONSTANT;
const str scheme_https SHARED_CONSTANT;
const str scheme_http_url SHARED_CONSTANT;
const str scheme_https_url SHARED_CONSTANT;
// Differs from scheme_http only in case. This is the protocol name as it stands in a version such
// as "HTTP/1.1", where case counts, while a URL scheme is case-insensitive.
const str scheme_http_upper SHARED_CONSTANT;
const str scheme_soap SHARED_CONSTANT;
const str scheme_soaps SHARED_CONSTANT;
const str scheme_tftp SHARED_CONSTANT;
const str scheme_rtp SHARED_CONSTANT;
// Host name
const str host_localhost SHARED_CONSTANT;
// Directory and file names
const str file_tftp_dir SHARED_CONSTANT;
// Holds no trailing slash, and neither does file_images, whereas file_tftp_dir ends in one. A path
// built from these two needs its separator added: "recordings" + "/" + name.
const str file_recordings SHARED_CONSTANT;
const str file_images SHARED_CONSTANT;
const str file_moh_wav SHARED_CONSTANT;
// The dot belongs to the suffix, so "moh" + ".wav" gives "moh.wav" and no further dot is to be
// added. The same holds for the ".bmp" suffix.
const str file_wav_suffix SHARED_CONSTANT;
const str file_bmp_suffix SHARED_CONSTANT;
const str file_x_cgi SHARED_CONSTANT;
const str file_certificate_cert SHARED_CONSTANT;
const str file_message_wav SHARED_CONSTANT;
const str file_playback_wav SHARED_CONSTANT;
const str file_playpage_wav SHARED_CONSTANT;
const str file_playrec_wav SHARED_CONSTANT;
const str file_remote_call_htm SHARED_CONSTANT;
const str file_call_state_htm SHARED_CONSTANT;
// Prompt files and prompt-list items
const str prompt_ringback SHARED_CONSTANT;
// The leading "$t", "$a" or "$m" is part of the stored text and nothing in this unit replaces it.
// Taken as a plain path, the text would name a directory that really begins with a dollar sign.
const str prompt_pb_hold_redirect SHARED_CONSTANT;
const str prompt_noise SHARED_CONSTANT;
const str prompt_dingdong SHARED_CONSTANT;
const str prompt_dongding SHARED_CONSTANT;
const str prompt_mb_beep SHARED_CONSTANT;
// The prefix cannot be told from the name: the two bi_charge prompts are under "$m", while the
// other bi_ prompts are under "$a". The mb_ prompts are split too, with mb_beep under "$m" and
// mb_callback_number under "$a".
const str prompt_bi_charge1 SHARED_CONSTANT;
const str prompt_bi_charge3 SHARED_CONSTANT;
const str prompt_bi_from SHARED_CONSTANT;
// The ten digits are ten separate objects, not an array, so digit 7 must be picked by naming
// prompt_bi_press_7 and not by counting on from this one. The star key has its own constant; there
// is none for the hash key.
const str prompt_bi_press_0 SHARED_CONSTANT;
const str prompt_bi_press_1 SHARED_CONSTANT;
const str prompt_bi_press_2 SHARED_CONSTANT;
const str prompt_bi_press_3 SHARED_CONSTANT;
const str prompt_bi_press_4 SHARED_CONSTANT;
const str prompt_bi_press_5 SHARED_CONSTANT;
const str prompt_bi_press_6 SHARED_CONSTANT;
const str prompt_bi_press_7 SHARED_CONSTANT;
const str prompt_bi_press_8 SHARED_CONSTANT;
const str prompt_bi_press_9 SHARED_CONSTANT;
const str prompt_bi_press_star SHARED_CONSTANT;
const str prompt_bi_minus SHARED_CONSTANT;
const str prompt_ex_your_credit SHARED_CONSTANT;
const str prompt_ex_hangup SHARED_CONSTANT;
const str prompt_mb_callback_number SHARED_CONSTANT;
// The space items have neither a "$" prefix nor a ".wav" suffix, so they are not file names like
// the prompts above and must be told apart from them before a file is opened.
const str prompt_space10 SHARED_CONSTANT;
const str prompt_space20 SHARED_CONSTANT;
const str prompt_space50 SHARED_CONSTANT;
// "space5" is also the beginning of "space50", so these items have to be compared as whole texts;
// a prefix test would take the one for the other.
const str prompt_space5 SHARED_CONSTANT;
// Web form, page, login and template keys
const str key_trunk SHARED_CONSTANT;
// The text of a key is its constant's name without "key_", for example key_login_name holds
// "login_name". The single exception is key_selected_attribute.
const str key_dialplan SHARED_CONSTANT;
const str key_domain SHARED_CONSTANT;
const str key_search SHARED_CONSTANT;
const str key_maxlen SHARED_CONSTANT;
const str key_user SHARED_CONSTANT;
const str key_login_name SHARED_CONSTANT;
const str key_phone SHARED_CONSTANT;
const str key_lang SHARED_CONSTANT;
const str key_date SHARED_CONSTANT;
const str key_id SHARED_CONSTANT;
// The login_ keys are distinct from the bare "id", "name" and "domain". Both kinds can stand side
// by side in one set of values, as long as keys are compared whole.
const str key_login_id SHARED_CONSTANT;
const str key_login_admin SHARED_CONSTANT;
const str key_login_domain SHARED_CONSTANT;
const str key_queue SHARED_CONSTANT;
// Has the same text as service_orbit, so the two compare equal by content. Which one is meant
// depends on where the text is found; changing one row of the table does not change the other.
const str key_orbit SHARED_CONSTANT;
const str key_filename SHARED_CONSTANT;
const str key_host SHARED_CONSTANT;
const str key_scheme SHARED_CONSTANT;
const str key_name SHARED_CONSTANT;
const str key_display SHARED_CONSTANT;
const str key_password SHARED_CONSTANT;
const str key_alias_hint SHARED_CONSTANT;
const str key_check_hint SHARED_CONSTANT;
const str key_wav_hint SHARED_CONSTANT;
const str key_image_hint SHARED_CONSTANT;
const str key_update_hint SHARED_CONSTANT;
const str key_max_accounts SHARED_CONSTANT;
const str key_max_extensions SHARED_CONSTANT;
const str key_max_calls SHARED_CONSTANT;
const str key_max_regs SHARED_CONSTANT;
const str key_tcp_socket SHARED_CONSTANT;
const str key_personal SHARED_CONSTANT;
const str key_ip SHARED_CONSTANT;
const str key_dest SHARED_CONSTANT;
const str key_src SHARED_CONSTANT;
const str key_auth SHARED_CONSTANT;
// A piece of markup, not a key. The space in front separates it from what it follows, so it can be
// put directly behind a tag name: "<option" + this + ">" gives <option selected="selected">.
const str key_selected_attribute SHARED_CONSTANT;
const str key_specify SHARED_CONSTANT;
// A browser sends "on" for a ticked checkbox without a value of its own and sends nothing for an
// unticked one, so "off" does not arrive from such a box by itself.
const str key_on SHARED_CONSTANT;
const str key_off SHARED_CONSTANT;
// Service types of calls
const str service_mailbox SHARED_CONSTANT;
const str service_attendant SHARED_CONSTANT;
const str service_caller SHARED_CONSTANT;
const str service_extcall SHARED_CONSTANT;
const str service_hunt SHARED_CONSTANT;
const str service_acd SHARED_CONSTANT;
const str service_hoot SHARED_CONSTANT;
// Equal in text to key_orbit; see there.
const str service_orbit SHARED_CONSTANT;
const str service_conference SHARED_CONSTANT;
const str service_starcode SHARED_CONSTANT;
const str service_srvflag SHARED_CONSTANT;
const str service_ivrnode SHARED_CONSTANT;
const str service_alert SHARED_CONSTANT;
// Response reason phrases
const str reason_ok SHARED_CONSTANT;
// The phrases hold no status number, so code that builds a response has to supply the matching
// one. In SIP the number decides how a response is treated, and the phrase is for people to read.
const str reason_trying SHARED_CONSTANT;
const str reason_session_progress SHARED_CONSTANT;
const str reason_ringing SHARED_CONSTANT;
const str reason_accepted SHARED_CONSTANT;
const str reason_request_terminated SHARED_CONSTANT;
const str reason_call_completed_elsewhere SHARED_CONSTANT;
const str reason_busy_here SHARED_CONSTANT;
const str reason_permission_denied SHARED_CONSTANT;
const str reason_authentication_required SHARED_CONSTANT;
const str reason_not_found SHARED_CONSTANT;
// "Not Available", "Line Unavailable", "Service Unavailable" and "Temporarily Unavailable" are
// four different phrases. Take care to pick the one that goes with the status number being sent.
const str reason_not_available SHARED_CONSTANT;
const str reason_too_many_registrations SHARED_CONSTANT;
const str reason_bad_event SHARED_CONSTANT;
const str reason_registration_not_possible SHARED_CONSTANT;
const str reason_line_unavailable SHARED_CONSTANT;
const str reason_service_unavailable SHARED_CONSTANT;
const str reason_forbidden SHARED_CONSTANT;
const str reason_temporarily_unavailable SHARED_CONSTANT;
const str reason_request_timeout SHARED_CONSTANT;
const str reason_not_implemented SHARED_CONSTANT;
// The slash is part of the phrase. SIP uses this wording with status 481, when a request matches
// no dialog or transaction.
const str reason_call_transaction_does_not_exist SHARED_CONSTANT;
const str reason_loop_detected SHARED_CONSTANT;
const str reason_unsupported_media_type SHARED_CONSTANT;
const str reason_already_exists SHARED_CONSTANT;
// Single characters
const str char_star SHARED_CONSTANT;
// These are strings of length one, not char values, so they can be joined to or compared with
// other strings directly. A "#" may not stand as it is in the user part of a SIP URI, where it has
// to be written "%23"; "*" and "+" may.
const str char_hash SHARED_CONSTANT;
const str char_plus SHARED_CONSTANT;
const str char_minus SHARED_CONSTANT;
const str char_slash SHARED_CONSTANT;
const str char_colon SHARED_CONSTANT;
// Call, leg and dialog states and listening modes
const str state_idle SHARED_CONSTANT;
const str state_ringback SHARED_CONSTANT;
const str state_alerting SHARED_CONSTANT;
const str state_connected SHARED_CONSTANT;
const str state_terminated SHARED_CONSTANT;
// "onhold" and "holding" are two separate states with similar texts. Code that tests for hold must
// name the one it means, or both.
const str state_onhold SHARED_CONSTANT;
const str state_holding SHARED_CONSTANT;
const str state_seized SHARED_CONSTANT;
// "confirmed" and "terminated" are also state words of the SIP dialog event package, so their
// spelling matters to other devices wherever they are sent in such a document.
const str state_confirmed SHARED_CONSTANT;
const str state_barge SHARED_CONSTANT;
const str state_teach SHARED_CONSTANT;
const str state_mixin SHARED_CONSTANT;
const str state_listen SHARED_CONSTANT;
const str state_redirected SHARED_CONSTANT;
const str state_normal SHARED_CONSTANT;
// Media description attributes, directions and crypto suites
const str sdp_attribute_prefix SHARED_CONSTANT;
// The directions do not include the "a=" of their line: sdp_attribute_prefix + sdp_sendrecv gives
// "a=sendrecv". Attributes that take a value need a colon as well, which is not stored either:
// "a=" + "ptime" + ":" + "20" gives "a=ptime:20".
const str sdp_sendrecv SHARED_CONSTANT;
const str sdp_recvonly SHARED_CONSTANT;
// Directions are seen from the side that writes them, so "sendonly" in an offer is met by
// "recvonly" in the answer. Copying the offered word back unchanged is right only for "sendrecv"
// and "inactive".
const str sdp_sendonly SHARED_CONSTANT;
const str sdp_inactive SHARED_CONSTANT;
const str sdp_multicast SHARED_CONSTANT;
const str sdp_rtpmap SHARED_CONSTANT;
const str sdp_ptime SHARED_CONSTANT;
const str sdp_rtcp SHARED_CONSTANT;
// Begins with the text of sdp_rtcp. A parser that tests prefixes has to try this longer name
// first, or check that a colon follows, or it would read "rtcp-xr" as "rtcp".
const str sdp_rtcp_xr SHARED_CONSTANT;
const str sdp_aes_cm_128_hmac_sha1_0 SHARED_CONSTANT;
const str sdp_aes_cm_128_hmac_sha1_32 SHARED_CONSTANT;
// In the suites ending in 80 and 32 the number is the length of the SRTP authentication tag in
// bits, that is 10 or 4 bytes per packet. Both ends must use the same suite, as a tag of the wrong
// length does not verify.
const str sdp_aes_cm_128_hmac_sha1_80 SHARED_CONSTANT;
// Content types and mail encodings
const str ct_application_sdp SHARED_CONSTANT;
const str ct_text_xml SHARED_CONSTANT;
const str ct_text_plain SHARED_CONSTANT;
// Includes the charset parameter with its quotes, so it is a complete header value. It is not
// equal to ct_text_plain but begins with it; a check of a received type must leave the parameters
// aside.
const str ct_text_plain_us_ascii SHARED_CONSTANT;
const str ct_text_html_utf8 SHARED_CONSTANT;
const str ct_application_x_www_form_urlencoded SHARED_CONSTANT;
const str ct_application_dialog_info_xml SHARED_CONSTANT;
const str ct_application_simple_message_summary SHARED_CONSTANT;
const str ct_image_bmp SHARED_CONSTANT;
const str ct_image_png SHARED_CONSTANT;
// As a header value this still needs a boundary parameter behind it, since a multipart body cannot
// be split without one.
const str ct_multipart_mixed SHARED_CONSTANT;
// Only the major type. It is a prefix of "multipart/mixed" and of the other multipart types, so it
// suits a test for the whole family and is not a valid Content-Type alone.
const str ct_multipart SHARED_CONSTANT;
const str ct_message_sipfrag SHARED_CONSTANT;
const str ct_application_dtmf_relay SHARED_CONSTANT;
// Despite the ct_ prefix, this and the next one are not content types but values of the
// Content-Transfer-Encoding header.
const str ct_base64 SHARED_CONSTANT;
const str ct_8bit SHARED_CONSTANT;
// Event packages
const str event_message_summary SHARED_CONSTANT;
// An event package and its body type are different texts: "dialog" goes in the Event header, and
// its notifications carry "application/dialog-info+xml". Likewise "message-summary" goes with
// "application/simple-message-summary" and "refer" with "message/sipfrag".
const str event_dialog SHARED_CONSTANT;
const str event_as_feature_event SHARED_CONSTANT;
const str event_refer SHARED_CONSTANT;
const str event_eventlist SHARED_CONSTANT;
const str event_x_pbx_config SHARED_CONSTANT;
// Header names
const str hdr_from SHARED_CONSTANT;
const str hdr_to SHARED_CONSTANT;
// SIP usually writes this "Call-ID". Header names are case-insensitive, so both spellings mean the
// same header, but a byte-by-byte comparison would miss the other one. The names are stored
// without the colon that follows them in a message.
const str hdr_call_id SHARED_CONSTANT;
const str hdr_cseq SHARED_CONSTANT;
const str hdr_content_type SHARED_CONSTANT;
const str hdr_content_length SHARED_CONSTANT;
const str hdr_contact SHARED_CONSTANT;
// Differs from param_expires only in case. A comparison that ignores case cannot tell them apart,
// so the place where the text was found has to decide between header and parameter. hdr_privacy
// and param_privacy form the same kind of pair.
const str hdr_expires SHARED_CONSTANT;
const str hdr_route SHARED_CONSTANT;
// Contains the text of hdr_route. Searching a message for "Route" as a mere substring would also
// hit "Record-Route".
const str hdr_record_route SHARED_CONSTANT;
const str hdr_history_info SHARED_CONSTANT;
const str hdr_via SHARED_CONSTANT;
const str hdr_max_forwards SHARED_CONSTANT;
const str hdr_user_agent SHARED_CONSTANT;
const str hdr_alert_info SHARED_CONSTANT;
const str hdr_call_info SHARED_CONSTANT;
const str hdr_answer_mode SHARED_CONSTANT;
const str hdr_subscription_state SHARED_CONSTANT;
const str hdr_remote_party_id SHARED_CONSTANT;
const str hdr_privacy SHARED_CONSTANT;
const str hdr_reason SHARED_CONSTANT;
const str hdr_p_preferred_identity SHARED_CONSTANT;
const str hdr_p_asserted_identity SHARED_CONSTANT;
const str hdr_p_charging_vector SHARED_CONSTANT;
const str hdr_sip_etag SHARED_CONSTANT;
const str hdr_www_authenticate SHARED_CONSTANT;
const str hdr_authorization SHARED_CONSTANT;
const str hdr_proxy_authenticate SHARED_CONSTANT;
// Challenges and answers go in pairs: WWW-Authenticate, sent with a 401, is answered in
// Authorization, and Proxy-Authenticate, sent with a 407, in Proxy-Authorization. An answer in the
// header of the other pair is not found by the server that asked.
const str hdr_proxy_authorization SHARED_CONSTANT;
const str hdr_authentication_info SHARED_CONSTANT;
const str hdr_refer_to SHARED_CONSTANT;
const str hdr_proxy_require SHARED_CONSTANT;
const str hdr_warning SHARED_CONSTANT;
const str hdr_event SHARED_CONSTANT;
const str hdr_supported SHARED_CONSTANT;
const str hdr_require SHARED_CONSTANT;
const str hdr_rack SHARED_CONSTANT;
// RSeq numbers a reliable provisional response, and the RAck header of the PRACK repeats that
// number together with the CSeq: RSeq 5 on a response to "CSeq: 2 INVITE" is acknowledged by
// "RAck: 5 2 INVITE". The option tag for this is param_100rel.
const str hdr_rseq SHARED_CONSTANT;
const str hdr_allow_events SHARED_CONSTANT;
const str hdr_retry_after SHARED_CONSTANT;
const str hdr_diversion SHARED_CONSTANT;
const str hdr_in_reply_to SHARED_CONSTANT;
const str hdr_allow SHARED_CONSTANT;
const str hdr_accept SHARED_CONSTANT;
const str hdr_replaces SHARED_CONSTANT;
const str hdr_subject SHARED_CONSTANT;
const str hdr_content_transfer_encoding SHARED_CONSTANT;
// Compact header names
const str compact_f SHARED_CONSTANT;
const str compact_t SHARED_CONSTANT;
const str compact_i SHARED_CONSTANT;
// In SIP the short form "c" stands for Content-Type, not for Contact, whose short form is "m". The
// other letters here are From, To, Call-ID, Content-Length and Via. A parser has to treat the
// short and the long form as the same header.
const str compact_c SHARED_CONSTANT;
const str compact_l SHARED_CONSTANT;
const str compact_m SHARED_CONSTANT;
const str compact_v SHARED_CONSTANT;
// Header values, URI parameters and option tags
const str param_active_expires SHARED_CONSTANT;
// A complete value with nothing to add. The "active;expires=" above is only the beginning of one
// and needs the seconds appended: "active;expires=" + "3600".
const str param_terminated_noresource SHARED_CONSTANT;
const str param_privacy SHARED_CONSTANT;
const str param_transport SHARED_CONSTANT;
// Carries the semicolon and the equals sign, so appending it and a transport name to a URI is
// enough: "sip:host" + ";transport=" + "tcp". For looking a parameter up by name, the bare
// param_transport is the right one.
const str param_transport_prefix SHARED_CONSTANT;
const str param_reg_id SHARED_CONSTANT;
const str param_received SHARED_CONSTANT;
const str param_maddr SHARED_CONSTANT;
// A client puts rport without a value into its Via to ask for the source port; the server fills it
// in and adds received with the source address. A parser must therefore accept rport both with and
// without a value.
const str param_rport SHARED_CONSTANT;
const str param_branch SHARED_CONSTANT;
const str param_expires SHARED_CONSTANT;
// A flag without a value. Its presence in a Route URI marks a loose router; where it is missing,
// the request has to be built in the older strict-routing way, so it must not be lost when a route
// is copied.
const str param_lr SHARED_CONSTANT;
const str param_path SHARED_CONSTANT;
const str param_100rel SHARED_CONSTANT;
const str param_com_nortelnetworks_firewall SHARED_CONSTANT;
// This option tag belongs with the reg-id parameter above, which numbers the separate connections
// of one registered device.
const str param_outbound SHARED_CONSTANT;
// Authentication parameters
const str auth_param_digest SHARED_CONSTANT;
// "Digest" above is the scheme word at the start of the header value; this and the following texts
// are names of parameters, stored without the equals sign or any quotes.
const str auth_param_response SHARED_CONSTANT;
const str auth_param_nonce SHARED_CONSTANT;
const str auth_param_username SHARED_CONSTANT;
const str auth_param_realm SHARED_CONSTANT;
const str auth_param_uri SHARED_CONSTANT;
const str auth_param_qop SHARED_CONSTANT;
const str auth_param_opaque SHARED_CONSTANT;
// Ends in the text of auth_param_nonce, so a substring search for "nonce" also finds this one. It
// arrives in Authentication-Info and gives the nonce to use for the next request.
const str auth_param_nextnonce SHARED_CONSTANT;
// Identity
const str anonymous_identity SHARED_CONSTANT;
// Message and mailbox keywords
const str mbox_msg SHARED_CONSTANT;
const str mbox_attach SHARED_CONSTANT;
const str mbox_none SHARED_CONSTANT;
const str mbox_read SHARED_CONSTANT;
const str mbox_delete SHARED_CONSTANT;
const str mbox_keep SHARED_CONSTANT;
// Call directions
const str dir_in SHARED_CONSTANT;
const str dir_out SHARED_CONSTANT;
// The short forms are separate texts, so "i" does not equal "in"; code reading a direction has to
// know which form its source uses. "i" is also the text of compact_i.
const str dir_i SHARED_CONSTANT;
const str dir_o SHARED_CONSTANT;
// Feature, command and condition keywords
const str kw_wavein SHARED_CONSTANT;
const str kw_reject SHARED_CONSTANT;
const str kw_always SHARED_CONSTANT;
const str kw_unreg SHARED_CONSTANT;
const str kw_only_5xx SHARED_CONSTANT;
const str kw_except_busy SHARED_CONSTANT;
const str kw_tape SHARED_CONSTANT;
const str kw_file SHARED_CONSTANT;
const str kw_lo SHARED_CONSTANT;
const str kw_dnd SHARED_CONSTANT;
const str kw_login SHARED_CONSTANT;
const str kw_record SHARED_CONSTANT;
const str kw_page SHARED_CONSTANT;
const str kw_wakeup SHARED_CONSTANT;
const str kw_callback SHARED_CONSTANT;
const str kw_cell_callback SHARED_CONSTANT;
const str kw_conf_join SHARED_CONSTANT;
const str kw_cancel SHARED_CONSTANT;
const str kw_bye SHARED_CONSTANT;
const str kw_busy SHARED_CONSTANT;
const str kw_oneway SHARED_CONSTANT;
const str kw_nomedia SHARED_CONSTANT;
const str kw_duration SHARED_CONSTANT;
const str kw_timeout SHARED_CONSTANT;
const str kw_resource SHARED_CONSTANT;
const str kw_rg SHARED_CONSTANT;
// "RG" and "NR" are the only upper-case texts among these keywords, which matters wherever the
// comparison is exact.
const str kw_nr SHARED_CONSTANT;
const str ipv4_any_address SHARED_CONSTANT;
// The address constants hold raw bytes in network order, 4 for IPv4 and 16 for IPv6, not printable
// text. They have to be converted before they are shown or logged, and their length tells the two
// families apart.
const str ipv6_any_address SHARED_CONSTANT;
const str ipv4_loopback SHARED_CONSTANT;
const str ipv6_loopback SHARED_CONSTANT;
const str probe_address SHARED_CONSTANT;

// Pairs each constant with its text. The rows consist of addresses and literals, which need no
// code to run at start-up, so the table is ready before the builder reads it. A constant left out
// here compiles without complaint and stays empty. The order of rows has no effect on the result;
// with two rows for one constant, the later one would win.
static const struct {
    const str* constant;
    const char* text;
} shared_texts[] = {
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
};

// Separate from the texts because these values contain NUL bytes. A C string ends at its first
// NUL, so the IPv4 loopback address would shrink from 4 bytes to 1 in the table above.
static const struct {
    const str* constant;
    // Inside such a literal a hex escape takes in every hex digit that follows it, so a byte is
    // best followed by another escape, as in these rows.
    const char* bytes;
    // Counts the address bytes only, without the NUL that the compiler adds to every literal: the
    // 4-byte rows occupy 5 bytes. It must match the literal, since it alone decides how many bytes
    // are read.
    int length;
} shared_addresses[] = {
    { &ipv4_any_address, "\0\0\0\0", 4 },
    { &ipv6_any_address, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16 },
    { &ipv4_loopback, "\x7f\0\0\x01", 4 },
    { &ipv6_loopback, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16 },
    // 1.1.1.1: public and anycast, so every outward route reaches it.
    { &probe_address, "\x01\x01\x01\x01", 4 },
};

// The constants are const for their readers only: this is the one write,
// made before main and before any reader can run. They are built from
// literals, not from the string unit's constants, so nothing here depends
// on the order of other files.
static void init_shared_constants()
{
    // Replaces each empty string by one made from its literal. The constants must already have
    // been constructed, which holds because they are defined above the builder object.
    for (const auto& t : shared_texts)
        const_cast<str&>(*t.constant) = str_from_cstr(t.text);
    for (const auto& a : shared_addresses)
        const_cast<str&>(*a.constant) = str_from_bytes(a.bytes, a.length);
}

namespace {
// Exists only for its constructor, which makes the filling part of static initialisation, with no
// call needed from main. It has no destructor of its own, so at exit the constants are released by
// their own destructors.
struct shared_constants_builder {
    shared_constants_builder() { init_shared_constants(); }
};
} // namespace

// Must stay the last definition of this priority in the file. A constant defined below it would be
// built after the filling had run, and its constructor would then work on an object that already
// held a text. With a later priority or none, other static constructors could see the constants
// while they were still empty.
static shared_constants_builder shared_constants_built SHARED_CONSTANT;
