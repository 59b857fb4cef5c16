// The system settings a system administrator changes, grouped by what an
// operator looks for; each setting is a field on exactly one page. An
// entry is "name" or "name:kind": b yes/no, n number, p ports, s secret
// (never read back), h host, l list of words, t free text.
import { field, field_kind } from "../../forms";

export interface setting_group { id: string; names: string[]; }

export const SETTING_GROUPS: setting_group[] = [
    { id: "network", names: [
        "code_ipadr", "sys_name", "sys_adr", "ip_http_port:p", "ip_https_port:p", "ip_sip_udp_port:p",
        "ip_sip_tcp_port:p", "ip_sip_tls_port:p", "ip_replacement_list", "ip_routing_list", "c2d_root",
        "port_begin:n", "port_end:n", "port_bind4", "port_bind6", "http_content", "http_threads:n", "http_head_timeout:n", "http_head_limit:n", "sip_tcp_limit:n",
        "mcast_addresses", "mcast_ttl", "nat_udp", "nat_tcp2", "tos_rtp", "tos_sip", "http_tls_web",
        "max_tcp_length:n", "max_tcp_keep:n", "no_rport:b", "dns_server", "tunnel_server",
        "ip_public_ip_service_url", "ip_public_ip_interval",
    ] },
    { id: "sip", names: [
        "max_loop", "trunk_reinvite", "max_udp_invite:n", "timeout_connected", "timeout_hold",
        "timeout_conference", "allow_pass_through", "seize_timeout", "min_expires:n", "max_expires:n",
        "sub_expires:n", "save_registration:b", "keep_alive_threshold", "ring180:b", "max_regs:n",
        "short_header:b", "support_update:b", "max_calls", "loop_detection:b", "mwi_notify:b",
        "max_call_duration:n", "register_via_count:b", "cellphone_timeout", "max_ring_duration:n",
        "out_of_dialog_options:b", "allow_wrtc_trunk:b", "resubscribe", "rewrite_anonymous", "reg_grace",
        "siptrans",
    ] },
    { id: "media", names: [
        "dtmf_gain", "terminate_dtmf:b", "time_before_dtmf", "tone_gain", "tone_thres", "tone_repeat",
        "mos_threshold", "conf_terminate", "conf_list", "conf_mute", "conf_unmute", "conf_muteall",
        "conf_unmuteall", "symmetrical_rtp:b", "packet_size", "rtcp_loss_rle", "rtcp_dup_rle",
        "rtcp_rcpt_times", "rtcp_rcvr_rtt", "rtcp_stat_summary", "rtcp_voip_metrics", "always_send_ptime",
        "search_audio:b", "codec_preference", "codec_lock:b", "language_audio", "languages_audio",
        "app_banner_def", "app_banner_fax", "app_banner_vm", "conf_expiry", "mb_pinsize", "sdp_savp",
        "fill_chars", "mailbox_callback", "t38_switch", "t38_newport", "t38_enabled", "max_mb_duration",
    ] },
    { id: "security", names: [
        "blacklist_expires:n", "blacklist_attempts:n", "blacklist_period:n", "ignore_wrong_domain:b",
        "blacklist_user_agent", "blacklist_conthres:n", "blacklist_contdur:n", "tls_rc4:b", "tls_min_version",
        "tls_max_version", "tls_cipher_suites", "tlsc_min_version", "tlsc_max_version", "dtls_min_version", "dtls_max_version",
        "pw_adr", "password_policy", "web_pass_min_length:n", "recovery_duration", "allow_empty_passwords", "rest_show_passwords:b",
        "session_timeout:n", "cookie_duration", "soap_trusted_ip", "csta_trusted_ip", "max_web_requests",
        "perm_sip_pass:b", "tls_session_duration", "plain_client_duration", "two_step_auth",
        "web_contact_allow_list", "snmp_trusted_ip", "acme_url",
    ] },
    { id: "mail", names: [
        "email_cpu_limit:b", "email_trunk_change:b", "email_regstatus:b", "email_restart_system:b",
        "email_new_recording:b", "email_coline_allocation:b", "email_trunk_failover:b",
        "email_emergency_call:b", "email_rtp_timeout:b", "email_call_timeout:b", "email_address_change:b",
        "email_bye_no_media:b", "email_blacklist_ip:b", "email_page_failure:b", "email_low_credit:b",
        "email_trunk_calls:b", "email_rec_del:b", "email_list_performance", "email_from", "email_user",
        "email_pass:s", "email_smtp:h", "smtp_starttls:b", "email_global:b", "email_domain", "email_certs:b",
        "email_rate_limit", "hosted_email_address", "email_qrcode", "email_password:s",
    ] },
    { id: "records", names: [
        "cdr_keep", "rec_keep", "login_keep", "max_cdr_num", "max_rec_num", "cdr_email_size", "soap_cdr_adr",
        "soap_cdr_username", "soap_cdr_password:s", "soap_mailbox_file", "max_rec_duration",
        "send_recording:b", "cdr_file_name", "cdr_field_seperator", "record_location", "record_compress:b",
        "cdr_format", "last_digits", "cdr_url_global:b", "login_cdr_record:b", "usr_del_recs:b", "aoc_policy",
        "cdr_call_quality_report:b", "write_cobjs_to_fs:b", "write_legs_to_fs:b", "login_storage_duration",
        "chat_history_length",
    ] },
    { id: "logging", names: [
        "log_filename", "log_length:n", "log_keep:n", "log_sip_register:b", "log_sip_subnot:b",
        "log_sip_other:b", "log_sip_dialog:b", "log_sip_watchlist", "log_sip_routing:b", "log_event_general:n",
        "log_event_sip:n", "log_event_media:n", "log_event_app:n", "log_event_email:n",
        "log_event_webserver:n", "log_event_register:n", "log_event_snmp:n", "log_event_ldap:n",
        "log_event_config:n", "log_event_trunk:n", "log_event_soap:n", "log_event_tftp:n",
        "log_event_webclient:n", "log_event_pstn:n", "log_event_tls:n", "log_event_acme:n", "log_event_rps:n",
        "log_event_dns:n", "log_event_billing:n", "log_event_script:n", "log_event_csta:n", "log_event_crm:n",
        "key_log_file", "syslog_server_ip", "ip_syslog_port:p", "email_cpu_report:b", "syslog_max_size",
    ] },
    { id: "provisioning", names: [
        "ip_tftp_port:p", "ip_ftp_port:p", "ip_dhcp_monitor", "tftp_write:b", "tftp_log", "pnp_description",
        "pnp_duration", "pnp_after", "pnp_open_on_creation", "list_new_macs:b", "ring_description",
        "dialplan_description", "provision_domain_name", "migrate_buttons", "tftp_upload_max",
        "blf_private_format", "line_private_format", "pnp_machash",
        "provaddress", "provision_https", "provredirect", "provuser", "provuser2", "provuser3", "provuser4",
        "provuser5", "provuser6", "provuser9",
    ] },
    { id: "services", names: [
        "ip_snmp_port:p", "ip_ldap_port:p", "ip_ldaps_port:p", "google_client_id", "google_token_host:h",
        "location_provider", "cdav_scope", "cdav_clientid", "cdav_redirect", "ntp_host:h", "ip_ntp_port:p",
        "presence_auth_token:s", "extension_status_url", "cdav_clientsecret:s", "sms_admin", "sms_provider",
        "sms_recv_prefix", "sms_recv_address", "sms_default_ani", "sms_default_enabled:b",
        "google_voice2text_key:s", "google_voice2text_default", "google_voice2text_max", "spam_provider",
        "spam_threshold", "anonymous_spam_score", "transcode_url", "token:s", "push_url", "ldap_size_limit",
        "rackspace_identity_host:h", "translation_service", "ip_snmp_community", "relic_license_key",
        "relic_metrics_url", "lookup_timeout", "cdav_oauth_host:h", "cdav_api_host:h",
    ] },
    { id: "web", names: [
        "appexts", "appcalls", "ext_field", "web_timeout:n", "language_web", "ccdef", "ani_dom_admin:b",
        "trunk_dom_admin:b", "dp_dom_admin:b", "ac_dom_admin:b", "multiple_hot_destking:b", "languages_web",
        "app_login_text", "app_copyright", "app_link", "app_doc", "app_ua", "app_product", "app_store_link",
        "app_store_link2", "app_icon", "native911", "timezone", "timeformat", "dateformat", "nameformat",
        "camp_enabled:b", "usr_change_watch:b", "usr_change_sippass:b", "usr_change_webpass:b",
        "usr_change_iac:b", "usr_change_cfnat:b", "usr_change_mbe:b", "usr_change_tumpu:b",
        "usr_change_mnom:b", "usr_change_mea:b", "usr_change_sammbe:b", "usr_change_asam:b",
        "usr_change_adrbook:b",
        "app_bgimages",
    ] },
    { id: "system", names: [
        "reboot_event", "reboot_action", "affinity_mask", "performance_limit", "thread_level",
        "upgrade_check_sync:b", "update_exceptions", "max_tar", "update_key",
        "backup_server",
    ] },
];

const KINDS: Record<string, field_kind> = {
    b: "bool", n: "number", p: "port", s: "password", h: "host", l: "list", t: "text",
};

// The field records of one group, in its order.
export function group_fields(group: setting_group): field[] {
    return group.names.map((entry) => {
        const [name, code] = entry.split(":");
        const kind = KINDS[code || "t"];
        return { name, kind, secret: code === "s", setting: true, min: kind === "number" ? 0 : undefined };
    });
}

// The settings no page shows: the system writes them itself, and the
// administrator's own name and password have their own form.
export const NOT_ON_SETTINGS_PAGES = ["version", "random", "code_version", "pw_user", "pw_pass"];
