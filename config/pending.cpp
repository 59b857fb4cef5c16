// Stand-ins for the settings subsystem until it is built: the numbered
// system settings with their defaults, read and written in memory only, and
// the domain and account names the lower layers ask for.
#include <mutex>
#include "core/str.h"

constexpr int SETTING_COUNT = 410;

namespace {

// Every named setting with its default; a number without a row has no
// name and defaults to "".
const struct {
    int index;
    const char* name;
    const char* value;
} setting_defaults[] = {
    { 0, "log_filename", "" },
    { 1, "log_length", "" },
    { 2, "log_keep", "" },
    { 3, "log_sip_register", "false" },
    { 4, "log_sip_subnot", "false" },
    { 5, "log_sip_other", "false" },
    { 6, "log_sip_dialog", "false" },
    { 7, "log_sip_watchlist", "" },
    { 8, "log_sip_routing", "false" },
    { 32, "key_log_file", "" },
    { 33, "reboot_event", "" },
    { 34, "reboot_action", "" },
    { 35, "dtmf_gain", "512" },
    { 37, "time_before_dtmf", "330" },
    { 38, "tone_gain", "256" },
    { 39, "tone_thres", "50" },
    { 40, "tone_repeat", "5" },
    { 41, "affinity_mask", "" },
    { 42, "mos_threshold", "30" },
    { 43, "email_cpu_limit", "true" },
    { 44, "email_trunk_change", "" },
    { 46, "email_regstatus", "" },
    { 47, "email_restart_system", "" },
    { 49, "email_coline_allocation", "" },
    { 52, "email_rtp_timeout", "true" },
    { 53, "email_call_timeout", "" },
    { 54, "email_address_change", "true" },
    { 55, "email_bye_no_media", "true" },
    { 57, "email_blacklist_ip", "true" },
    { 59, "email_low_credit", "" },
    { 60, "email_trunk_calls", "" },
    { 61, "email_rec_del", "" },
    { 62, "blacklist_expires", "3600" },
    { 63, "blacklist_attempts", "10" },
    { 64, "blacklist_period", "1000" },
    { 65, "ignore_wrong_domain", "false" },
    { 66, "blacklist_user_agent", "sipcli sipvicious sip-scan sipsak sundayddr friendly-scanner iWar CSipSimple SIVuS Gulp sipv smap friendly-request VaxIPUserAgent VaxSIPUserAgent siparmyknife PortSIP pplsip" },
    { 67, "blacklist_conthres", "100" },
    { 68, "blacklist_contdur", "120" },
    { 69, "version", "" },
    { 70, "code_ipadr", "" },
    { 73, "code_version", "*#5120934#" },
    { 74, "sys_name", "" },
    { 75, "sys_adr", "" },
    { 78, "trunk_reinvite", "" },
    { 79, "ip_http_port", "80" },
    { 80, "ip_https_port", "443" },
    { 81, "ip_sip_udp_port", "5060" },
    { 82, "ip_sip_tcp_port", "5060" },
    { 83, "ip_sip_tls_port", "5061" },
    { 84, "ip_snmp_port", "161" },
    { 86, "ip_tftp_port", "" },
    { 87, "ip_ftp_port", "" },
    { 88, "ip_ldap_port", "2345" },
    { 89, "ip_ldaps_port", "2346" },
    { 90, "ip_replacement_list", "" },
    { 91, "ip_routing_list", "" },
    { 94, "ip_dhcp_monitor", "67" },
    { 95, "tls_rc4", "false" },
    { 96, "tls_min_version", "tls10" },
    { 97, "tls_max_version", "max" },
    { 98, "tlsc_min_version", "tls10" },
    { 99, "tlsc_max_version", "max" },
    { 100, "dtls_min_version", "tls10" },
    { 101, "dtls_max_version", "max" },
    { 103, "c2d_root", "" },
    { 104, "max_udp_invite", "10" },
    { 105, "tftp_write", "false" },
    { 107, "port_begin", "49152" },
    { 108, "port_end", "64512" },
    { 109, "port_bind4", "" },
    { 110, "port_bind6", "" },
    { 114, "http_content", "none" },
    { 116, "http_threads", "1000" },
    { 117, "pw_user", "admin" },
    { 118, "pw_pass", "" },
    { 119, "pw_adr", "" },
    { 121, "password_policy", "medium" },
    { 125, "allow_empty_passwords", "" },
    { 126, "rest_show_passwords", "false" },
    { 127, "session_timeout", "3600" },
    { 128, "timeout_connected", "120" },
    { 129, "timeout_hold", "3600" },
    { 130, "timeout_conference", "3600" },
    { 131, "allow_pass_through", "" },
    { 132, "cookie_duration", "2592000" },
    { 134, "location_provider", "" },
    { 139, "soap_trusted_ip", "localhost" },
    { 142, "cdr_keep", "4w" },
    { 143, "rec_keep", "4w" },
    { 146, "max_cdr_num", "25000" },
    { 147, "max_rec_num", "25000" },
    { 154, "min_expires", "" },
    { 155, "max_expires", "" },
    { 156, "sub_expires", "3600" },
    { 157, "save_registration", "" },
    { 159, "symmetrical_rtp", "true" },
    { 160, "keep_alive_threshold", "" },
    { 162, "packet_size", "20" },
    { 163, "rtcp_loss_rle", "" },
    { 169, "always_send_ptime", "" },
    { 170, "max_regs", "" },
    { 171, "max_web_requests", "500" },
    { 172, "short_header", "false" },
    { 173, "support_update", "false" },
    { 174, "search_audio", "false" },
    { 176, "codec_preference", "" },
    { 179, "mcast_ttl", "" },
    { 182, "nat_udp", "30" },
    { 183, "nat_tcp2", "60" },
    { 184, "web_timeout", "60" },
    { 185, "soap_cdr_adr", "" },
    { 186, "soap_cdr_username", "" },
    { 187, "soap_cdr_password", "" },
    { 192, "language_web", "en" },
    { 196, "pnp_duration", "" },
    { 197, "pnp_after", "" },
    { 199, "pnp_open_on_creation", "" },
    { 200, "list_new_macs", "true" },
    { 201, "ring_description", "ringtones.xml" },
    { 202, "dialplan_description", "dialplans.xml" },
    { 203, "loop_detection", "true" },
    { 206, "max_call_duration", "7200" },
    { 207, "max_rec_duration", "3600" },
    { 209, "trunk_dom_admin", "true" },
    { 210, "dp_dom_admin", "true" },
    { 211, "ac_dom_admin", "true" },
    { 212, "perm_sip_pass", "true" },
    { 214, "register_via_count", "true" },
    { 216, "cdr_file_name", "$c/$m/$d.csv" },
    { 217, "cdr_field_seperator", "," },
    { 219, "record_location", "$r/$o/$a/$d-$t-$i-$n.wav" },
    { 222, "cdr_format", "$w$5g$10c$5d" },
    { 225, "last_digits", "4" },
    { 226, "languages_web", "en" },
    { 230, "app_copyright", "Copyright (c) {0}" },
    { 232, "app_doc", "" },
    { 233, "app_ua", "" },
    { 234, "app_product", "Orvik PBX" },
    { 246, "timezone", "" },
    { 251, "ip_ntp_port", "" },
    { 252, "tos_rtp", "" },
    { 253, "tos_sip", "cs5" },
    { 256, "performance_limit", "50" },
    { 271, "presence_auth_token", "" },
    { 272, "email_from", "" },
    { 277, "email_global", "false" },
    { 280, "email_rate_limit", "" },
    { 281, "cdr_url_global", "true" },
    { 299, "max_tcp_length", "16777216" },
    { 300, "max_tcp_keep", "1000" },
    { 301, "sdp_savp", "" },
    { 303, "max_ring_duration", "60" },
    { 304, "extension_status_url", "" },
    { 310, "cdr_call_quality_report", "false" },
    { 313, "syslog_server_ip", "" },
    { 315, "write_cobjs_to_fs", "" },
    { 316, "write_legs_to_fs", "" },
    { 318, "out_of_dialog_options", "false" },
    { 319, "no_rport", "false" },
    { 358, "migrate_buttons", "" },
    { 362, "sms_provider", "" },
    { 365, "sms_recv_prefix", "" },
    { 370, "thread_level", "" },
    { 371, "google_voice2text_key", "" },
    { 372, "google_voice2text_default", "" },
    { 376, "mailbox_callback", "" },
    { 377, "allow_wrtc_trunk", "false" },
    { 385, "resubscribe", "60" },
    { 388, "upgrade_check_sync", "" },
    { 389, "transcode_url", "" },
    { 391, "ip_syslog_port", "514" },
    { 392, "t38_switch", "2" },
    { 393, "t38_newport", "" },
    { 394, "t38_enabled", "" },
    { 395, "login_storage_duration", "1209600" },
    { 396, "chat_history_length", "100" },
    { 397, "dns_server", "" },
    { 398, "tunnel_server", "" },
    { 401, "token", "" },
    { 402, "push_url", "" },
    { 404, "max_mb_duration", "300" },
    { 405, "reg_grace", "" },
    { 406, "update_exceptions", "message-summary:Grandstream; message-summary:Yealink" },
    { 407, "tls_session_duration", "86400" },
    { 408, "plain_client_duration", "60" },
    { 409, "two_step_auth", "" },
};

std::mutex settings_mutex;

str* setting_values()
{
    static str* values = [] {
        str* v = new str[SETTING_COUNT];
        for (const auto& d : setting_defaults)
            v[d.index] = str_from_cstr(d.value);
        return v;
    }();
    return values;
}

} // namespace

str ctrl_read_registry(int index)
{
    if (index < 0 || index >= SETTING_COUNT)
        return empty_str;
    std::lock_guard<std::mutex> hold(settings_mutex);
    return str_copy(setting_values()[index]);
}

// Stores the value; no side effects, nothing saved.
void ctrl_write_registry(int index, const str& value, bool save)
{
    (void)save;
    if (index < 0 || index >= SETTING_COUNT)
        return;
    std::lock_guard<std::mutex> hold(settings_mutex);
    setting_values()[index] = str_copy(value);
}

// --- names, from the table store's stand-in tables ---------------------------

#include "store/table.h"

extern table domains;
extern table users;
extern table user_alias;

str domain_name(int domain)
{
    static const str name_column = str_from_cstr("name");
    return get(domains, domain, name_column);
}

str account_name(int account)
{
    static const str alias_column = str_from_cstr("alias");
    static const str name_column = str_from_cstr("name");
    if (!row_exists(users, account))
        return empty_str;
    return get(user_alias, to_int(get(users, account, alias_column)), name_column);
}

// No domain tables yet: no name names a domain.
int find_domain(const str&) { return 0; }

// --- start-up ---
// A value given on the command line, stored without side effects.
void ctrl_write_setting(int index, const str& value) { ctrl_write_registry(index, value, false); }
// The server side keeps no settings copy yet; no trunks exist.
void post_all_settings() {}
void init_trunks() {}

// The number of a setting by name, case-insensitive; SETTING_COUNT when no
// setting has that name.
int setting_index_by_name(const str& name)
{
    for (const auto& d : setting_defaults)
        if (equals_nocase_cstr(name, d.name))
            return d.index;
    return SETTING_COUNT;
}

// --- the settings file ---
// Every setting back to its default, then the elements of "pbx.xml" (root
// "pbx-config", one element per setting, named by the setting) over them.
// Unknown elements are skipped; a missing or unreadable file leaves the
// defaults.
#include "core/files.h"
#include "formats/xml.h"
#include "runtime/startup.h"

void init_setting_defaults()
{
    str text = read_file(settings_file, true);
    std::lock_guard<std::mutex> hold(settings_mutex);
    str* values = setting_values();
    for (int i = 0; i < SETTING_COUNT; i++)
        values[i] = str();
    for (const auto& d : setting_defaults)
        values[d.index] = str_from_cstr(d.value);
    if (string_is_empty(text))
        return;
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    if (!equals_cstr(root.name, "pbx-config"))
        return;
    str rest = root.text;
    while (!string_is_empty(rest)) {
        str item = xml_next_token(rest);
        xml_node child;
        xml_parse(child, item, XML_DOCUMENT);
        int index = setting_index_by_name(child.name);
        if (index < SETTING_COUNT)
            values[index] = xml_text_unescaped(child);
    }
}
