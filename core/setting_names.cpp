// The names by number, one line per named setting.
#include "core/setting_names.h"

// The position in the list is the setting's number: "log_keep" is the third entry and so
// setting_names[2]. A nullptr holds a number that has no name, so a reader must test for null
// before using the text. The numbers at the line ends are plain comments that the compiler does
// not check; a line such as 71-72 fills two slots, which puts "code_version" at 73. Adding or
// removing an entry in the middle shifts all names behind it. An entry beyond SETTING_COUNT does
// not compile, but one too few silently leaves a null at the end.
const char* const setting_names[SETTING_COUNT] = {
    "log_filename", // 0
    "log_length", // 1
    "log_keep", // 2
    "log_sip_register", // 3
    "log_sip_subnot", // 4
    "log_sip_other", // 5
    "log_sip_dialog", // 6
    "log_sip_watchlist", // 7
    "log_sip_routing", // 8
    "log_event_general", // 9
    "log_event_sip", // 10
    "log_event_media", // 11
    "log_event_app", // 12
    "log_event_email", // 13
    "log_event_webserver", // 14
    "log_event_register", // 15
    "log_event_snmp", // 16
    "log_event_ldap", // 17
    "log_event_config", // 18
    "log_event_trunk", // 19
    "log_event_soap", // 20
    "log_event_tftp", // 21
    "log_event_webclient", // 22
    "log_event_pstn", // 23
    "log_event_tls", // 24
    "log_event_acme", // 25
    "log_event_rps", // 26
    "log_event_dns", // 27
    "log_event_billing", // 28
    "log_event_script", // 29
    "log_event_csta", // 30
    "log_event_crm", // 31
    "key_log_file", // 32
    "reboot_event", // 33
    "reboot_action", // 34
    "dtmf_gain", // 35
    nullptr, // 36
    "time_before_dtmf", // 37
    "tone_gain", // 38
    "tone_thres", // 39
    "tone_repeat", // 40
    "affinity_mask", // 41
    "mos_threshold", // 42
    "email_cpu_limit", // 43
    "email_trunk_change", // 44
    nullptr, // 45
    "email_regstatus", // 46
    "email_restart_system", // 47
    "email_new_recording", // 48
    "email_coline_allocation", // 49
    "email_trunk_failover", // 50
    "email_emergency_call", // 51
    "email_rtp_timeout", // 52
    "email_call_timeout", // 53
    "email_address_change", // 54
    "email_bye_no_media", // 55
    nullptr, // 56
    "email_blacklist_ip", // 57
    "email_page_failure", // 58
    "email_low_credit", // 59
    "email_trunk_calls", // 60
    "email_rec_del", // 61
    "blacklist_expires", // 62
    "blacklist_attempts", // 63
    "blacklist_period", // 64
    "ignore_wrong_domain", // 65
    "blacklist_user_agent", // 66
    "blacklist_conthres", // 67
    "blacklist_contdur", // 68
    "version", // 69
    "code_ipadr", // 70
    nullptr, nullptr, // 71-72
    "code_version", // 73
    "sys_name", // 74
    "sys_adr", // 75
    "max_loop", // 76
    nullptr, // 77
    "trunk_reinvite", // 78
    "ip_http_port", // 79
    "ip_https_port", // 80
    "ip_sip_udp_port", // 81
    "ip_sip_tcp_port", // 82
    "ip_sip_tls_port", // 83
    "ip_snmp_port", // 84
    nullptr, // 85
    "ip_tftp_port", // 86
    "ip_ftp_port", // 87
    "ip_ldap_port", // 88
    "ip_ldaps_port", // 89
    "ip_replacement_list", // 90
    "ip_routing_list", // 91
    nullptr, nullptr, // 92-93
    "ip_dhcp_monitor", // 94
    "tls_rc4", // 95
    "tls_min_version", // 96
    "tls_max_version", // 97
    "tlsc_min_version", // 98
    "tlsc_max_version", // 99
    "dtls_min_version", // 100
    "dtls_max_version", // 101
    nullptr, // 102
    "c2d_root", // 103
    "max_udp_invite", // 104
    "tftp_write", // 105
    nullptr, // 106
    "port_begin", // 107
    "port_end", // 108
    "port_bind4", // 109
    "port_bind6", // 110
    nullptr, nullptr, nullptr, // 111-113
    "http_content", // 114
    nullptr, // 115
    "http_threads", // 116
    "pw_user", // 117
    "pw_pass", // 118
    "pw_adr", // 119
    "random", // 120
    "password_policy", // 121
    nullptr, nullptr, nullptr, // 122-124
    "allow_empty_passwords", // 125
    "rest_show_passwords", // 126
    "session_timeout", // 127
    "timeout_connected", // 128
    "timeout_hold", // 129
    "timeout_conference", // 130
    "allow_pass_through", // 131
    "cookie_duration", // 132
    "seize_timeout", // 133
    "location_provider", // 134
    nullptr, nullptr, nullptr, nullptr, // 135-138
    "soap_trusted_ip", // 139
    nullptr, nullptr, // 140-141
    "cdr_keep", // 142
    "rec_keep", // 143
    nullptr, nullptr, // 144-145
    "max_cdr_num", // 146
    "max_rec_num", // 147
    "app_store_link", // 148
    "app_store_link2", // 149
    "recovery_duration", // 150
    "http_tls_web", // 151
    "provision_domain_name", // 152
    "mb_pinsize", // 153
    "min_expires", // 154
    "max_expires", // 155
    "sub_expires", // 156
    "save_registration", // 157
    nullptr, // 158
    "symmetrical_rtp", // 159
    "keep_alive_threshold", // 160
    "ring180", // 161
    "packet_size", // 162
    "rtcp_loss_rle", // 163
    "rtcp_dup_rle", // 164
    "rtcp_rcpt_times", // 165
    "rtcp_rcvr_rtt", // 166
    "rtcp_stat_summary", // 167
    "rtcp_voip_metrics", // 168
    "always_send_ptime", // 169
    "max_regs", // 170
    "max_web_requests", // 171
    "short_header", // 172
    "support_update", // 173
    "search_audio", // 174
    "ext_field", // 175
    "codec_preference", // 176
    "codec_lock", // 177
    "mcast_addresses", // 178
    "mcast_ttl", // 179
    "max_calls", // 180
    nullptr, // 181
    "nat_udp", // 182
    "nat_tcp2", // 183
    "web_timeout", // 184
    "soap_cdr_adr", // 185
    "soap_cdr_username", // 186
    "soap_cdr_password", // 187
    nullptr, nullptr, // 188-189
    "language_audio", // 190
    nullptr, // 191
    "language_web", // 192
    "ccdef", // 193
    nullptr, // 194
    "pnp_description", // 195
    "pnp_duration", // 196
    "pnp_after", // 197
    nullptr, // 198
    "pnp_open_on_creation", // 199
    "list_new_macs", // 200
    "ring_description", // 201
    "dialplan_description", // 202
    "loop_detection", // 203
    nullptr, nullptr, // 204-205
    "max_call_duration", // 206
    "max_rec_duration", // 207
    nullptr, // 208
    "trunk_dom_admin", // 209
    "dp_dom_admin", // 210
    "ac_dom_admin", // 211
    "perm_sip_pass", // 212
    nullptr, // 213
    "register_via_count", // 214
    nullptr, // 215
    "cdr_file_name", // 216
    "cdr_field_seperator", // 217
    nullptr, // 218
    "record_location", // 219
    "record_compress", // 220
    nullptr, // 221
    "cdr_format", // 222
    nullptr, nullptr, // 223-224
    "last_digits", // 225
    "languages_web", // 226
    nullptr, nullptr, // 227-228
    "app_login_text", // 229
    "app_copyright", // 230
    "app_link", // 231
    "app_doc", // 232
    "app_ua", // 233
    "app_product", // 234
    nullptr, // 235
    "app_banner_def", // 236
    "app_banner_fax", // 237
    "app_banner_vm", // 238
    "cdav_scope", // 239
    "cdav_clientid", // 240
    "cdav_redirect", // 241
    "app_icon", // 242
    "native911", // 243
    nullptr, nullptr, // 244-245
    "timezone", // 246
    nullptr, nullptr, // 247-248
    "nameformat", // 249
    "ntp_host", // 250
    "ip_ntp_port", // 251
    "tos_rtp", // 252
    "tos_sip", // 253
    nullptr, nullptr, // 254-255
    "performance_limit", // 256
    "email_list_performance", // 257
    nullptr, nullptr, // 258-259
    "camp_enabled", // 260
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, // 261-270
    "presence_auth_token", // 271
    "email_from", // 272
    "email_user", // 273
    "email_pass", // 274
    "email_smtp", // 275
    "smtp_starttls", // 276
    "email_global", // 277
    "email_domain", // 278
    "email_certs", // 279
    "email_rate_limit", // 280
    "cdr_url_global", // 281
    "login_cdr_record", // 282
    nullptr, nullptr, nullptr, // 283-285
    "usr_change_watch", // 286
    "usr_change_sippass", // 287
    "usr_change_webpass", // 288
    "usr_change_iac", // 289
    "usr_change_cfnat", // 290
    "usr_change_mbe", // 291
    "usr_change_tumpu", // 292
    "usr_change_mnom", // 293
    "usr_change_mea", // 294
    "usr_change_sammbe", // 295
    "usr_change_asam", // 296
    "usr_change_adrbook", // 297
    "usr_del_recs", // 298
    "max_tcp_length", // 299
    "max_tcp_keep", // 300
    "sdp_savp", // 301
    nullptr, // 302
    "max_ring_duration", // 303
    "extension_status_url", // 304
    "aoc_policy", // 305
    nullptr, nullptr, nullptr, nullptr, // 306-309
    "cdr_call_quality_report", // 310
    nullptr, nullptr, // 311-312
    "syslog_server_ip", // 313
    nullptr, // 314
    "write_cobjs_to_fs", // 315
    "write_legs_to_fs", // 316
    nullptr, // 317
    "out_of_dialog_options", // 318
    "no_rport", // 319
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 320-357
    "migrate_buttons", // 358
    nullptr, nullptr, // 359-360
    "sms_admin", // 361
    "sms_provider", // 362
    nullptr, nullptr, // 363-364
    "sms_recv_prefix", // 365
    nullptr, // 366
    "sms_default_ani", // 367
    "sms_default_enabled", // 368
    nullptr, // 369
    "thread_level", // 370
    "google_voice2text_key", // 371
    "google_voice2text_default", // 372
    nullptr, nullptr, // 373-374
    "fill_chars", // 375
    "mailbox_callback", // 376
    "allow_wrtc_trunk", // 377
    "spam_provider", // 378
    nullptr, nullptr, nullptr, nullptr, // 379-382
    "spam_threshold", // 383
    "anonymous_spam_score", // 384
    "resubscribe", // 385
    nullptr, // 386
    "rewrite_anonymous", // 387
    "upgrade_check_sync", // 388
    "transcode_url", // 389
    nullptr, // 390
    "ip_syslog_port", // 391
    "t38_switch", // 392
    "t38_newport", // 393
    "t38_enabled", // 394
    "login_storage_duration", // 395
    "chat_history_length", // 396
    "dns_server", // 397
    "tunnel_server", // 398
    nullptr, nullptr, // 399-400
    "token", // 401
    "push_url", // 402
    "ldap_size_limit", // 403
    "max_mb_duration", // 404
    "reg_grace", // 405
    "update_exceptions", // 406
    "tls_session_duration", // 407
    "plain_client_duration", // 408
    "two_step_auth", // 409
};
