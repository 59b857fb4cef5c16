// The numbered settings: each constant names its own slot, and names are
// unique, without case, as the settings file and the web pages look them up.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "core/setting_names.h"

namespace {

// Compares the table with a second, hand-written list that pairs constants with their names, which
// shows when an entry has slipped. Taking out the null at 36, for example, would move
// "time_before_dtmf" to 36 and leave "tone_gain" at 37, so a constant of 37 would read the wrong
// name. The compiler would accept such a shift, because the array bound stays the same and the
// last slot just becomes null.
TEST(SettingNames, EveryConstantNamesItsOwnSlot)
{
    // The names are spelled out here and not taken from setting_names, as otherwise the table
    // would be compared with itself. The order of the rows does not matter, since each one carries
    // its own number. A renamed setting needs its text changed both here and in the table.
    const struct {
        // Used directly as the index into setting_names, so its range is tested before the first
        // access.
        int number;
        // The expected text, which also identifies the row in the message when its slot turns out
        // to be null.
        const char* name;
    } constants[] = {
        { SETTING_LOG_FILENAME, "log_filename" },
        { SETTING_LOG_LENGTH, "log_length" },
        { SETTING_LOG_KEEP, "log_keep" },
        { SETTING_LOG_SIP_REGISTER, "log_sip_register" },
        { SETTING_LOG_SIP_SUBNOT, "log_sip_subnot" },
        { SETTING_LOG_SIP_OTHER, "log_sip_other" },
        { SETTING_LOG_SIP_DIALOG, "log_sip_dialog" },
        { SETTING_LOG_SIP_WATCHLIST, "log_sip_watchlist" },
        { SETTING_LOG_SIP_ROUTING, "log_sip_routing" },
        { SETTING_KEY_LOG_FILE, "key_log_file" },
        { SETTING_REBOOT_EVENT, "reboot_event" },
        { SETTING_REBOOT_ACTION, "reboot_action" },
        { SETTING_DTMF_GAIN, "dtmf_gain" },
        { SETTING_TIME_BEFORE_DTMF, "time_before_dtmf" },
        { SETTING_TONE_GAIN, "tone_gain" },
        { SETTING_TONE_THRES, "tone_thres" },
        { SETTING_TONE_REPEAT, "tone_repeat" },
        { SETTING_AFFINITY_MASK, "affinity_mask" },
        { SETTING_MOS_THRESHOLD, "mos_threshold" },
        { SETTING_EMAIL_CPU_LIMIT, "email_cpu_limit" },
        { SETTING_EMAIL_TRUNK_CHANGE, "email_trunk_change" },
        { SETTING_EMAIL_REGSTATUS, "email_regstatus" },
        { SETTING_EMAIL_RESTART_SYSTEM, "email_restart_system" },
        { SETTING_EMAIL_COLINE_ALLOCATION, "email_coline_allocation" },
        { SETTING_EMAIL_RTP_TIMEOUT, "email_rtp_timeout" },
        { SETTING_EMAIL_CALL_TIMEOUT, "email_call_timeout" },
        { SETTING_EMAIL_ADDRESS_CHANGE, "email_address_change" },
        { SETTING_EMAIL_BYE_NO_MEDIA, "email_bye_no_media" },
        { SETTING_EMAIL_BLACKLIST_IP, "email_blacklist_ip" },
        { SETTING_EMAIL_LOW_CREDIT, "email_low_credit" },
        { SETTING_EMAIL_TRUNK_CALLS, "email_trunk_calls" },
        { SETTING_EMAIL_REC_DEL, "email_rec_del" },
        { SETTING_BLACKLIST_EXPIRES, "blacklist_expires" },
        { SETTING_BLACKLIST_ATTEMPTS, "blacklist_attempts" },
        { SETTING_BLACKLIST_PERIOD, "blacklist_period" },
        { SETTING_IGNORE_WRONG_DOMAIN, "ignore_wrong_domain" },
        { SETTING_BLACKLIST_USER_AGENT, "blacklist_user_agent" },
        { SETTING_BLACKLIST_CONTHRES, "blacklist_conthres" },
        { SETTING_BLACKLIST_CONTDUR, "blacklist_contdur" },
        { SETTING_VERSION, "version" },
        { SETTING_CODE_IPADR, "code_ipadr" },
        { SETTING_CODE_VERSION, "code_version" },
        { SETTING_SYS_NAME, "sys_name" },
        { SETTING_SYS_ADR, "sys_adr" },
        { SETTING_TRUNK_REINVITE, "trunk_reinvite" },
        { SETTING_IP_HTTP_PORT, "ip_http_port" },
        { SETTING_IP_HTTPS_PORT, "ip_https_port" },
        { SETTING_IP_SIP_UDP_PORT, "ip_sip_udp_port" },
        { SETTING_IP_SIP_TCP_PORT, "ip_sip_tcp_port" },
        { SETTING_IP_SIP_TLS_PORT, "ip_sip_tls_port" },
        { SETTING_IP_SNMP_PORT, "ip_snmp_port" },
        { SETTING_IP_TFTP_PORT, "ip_tftp_port" },
        { SETTING_IP_FTP_PORT, "ip_ftp_port" },
        { SETTING_IP_LDAP_PORT, "ip_ldap_port" },
        { SETTING_IP_LDAPS_PORT, "ip_ldaps_port" },
        { SETTING_IP_REPLACEMENT_LIST, "ip_replacement_list" },
        { SETTING_IP_ROUTING_LIST, "ip_routing_list" },
        { SETTING_IP_DHCP_MONITOR, "ip_dhcp_monitor" },
        { SETTING_TLS_RC4, "tls_rc4" },
        { SETTING_TLS_MIN_VERSION, "tls_min_version" },
        { SETTING_TLS_MAX_VERSION, "tls_max_version" },
        { SETTING_TLSC_MIN_VERSION, "tlsc_min_version" },
        { SETTING_TLSC_MAX_VERSION, "tlsc_max_version" },
        { SETTING_DTLS_MIN_VERSION, "dtls_min_version" },
        { SETTING_DTLS_MAX_VERSION, "dtls_max_version" },
        { SETTING_C2D_ROOT, "c2d_root" },
        { SETTING_MAX_UDP_INVITE, "max_udp_invite" },
        { SETTING_TFTP_WRITE, "tftp_write" },
        { SETTING_PORT_BEGIN, "port_begin" },
        { SETTING_PORT_END, "port_end" },
        { SETTING_PORT_BIND4, "port_bind4" },
        { SETTING_PORT_BIND6, "port_bind6" },
        { SETTING_HTTP_CONTENT, "http_content" },
        { SETTING_HTTP_THREADS, "http_threads" },
        { SETTING_PW_USER, "pw_user" },
        { SETTING_PW_PASS, "pw_pass" },
        { SETTING_PW_ADR, "pw_adr" },
        { SETTING_RANDOM, "random" },
        { SETTING_PASSWORD_POLICY, "password_policy" },
        { SETTING_ALLOW_EMPTY_PASSWORDS, "allow_empty_passwords" },
        { SETTING_REST_SHOW_PASSWORDS, "rest_show_passwords" },
        { SETTING_SESSION_TIMEOUT, "session_timeout" },
        { SETTING_TIMEOUT_CONNECTED, "timeout_connected" },
        { SETTING_TIMEOUT_HOLD, "timeout_hold" },
        { SETTING_TIMEOUT_CONFERENCE, "timeout_conference" },
        { SETTING_ALLOW_PASS_THROUGH, "allow_pass_through" },
        { SETTING_COOKIE_DURATION, "cookie_duration" },
        { SETTING_LOCATION_PROVIDER, "location_provider" },
        { SETTING_SOAP_TRUSTED_IP, "soap_trusted_ip" },
        { SETTING_CDR_KEEP, "cdr_keep" },
        { SETTING_REC_KEEP, "rec_keep" },
        { SETTING_MAX_CDR_NUM, "max_cdr_num" },
        { SETTING_MAX_REC_NUM, "max_rec_num" },
        { SETTING_MIN_EXPIRES, "min_expires" },
        { SETTING_MAX_EXPIRES, "max_expires" },
        { SETTING_SUB_EXPIRES, "sub_expires" },
        { SETTING_SAVE_REGISTRATION, "save_registration" },
        { SETTING_SYMMETRICAL_RTP, "symmetrical_rtp" },
        { SETTING_KEEP_ALIVE_THRESHOLD, "keep_alive_threshold" },
        { SETTING_PACKET_SIZE, "packet_size" },
        { SETTING_RTCP_LOSS_RLE, "rtcp_loss_rle" },
        { SETTING_RTCP_DUP_RLE, "rtcp_dup_rle" },
        { SETTING_RTCP_RCPT_TIMES, "rtcp_rcpt_times" },
        { SETTING_RTCP_RCVR_RTT, "rtcp_rcvr_rtt" },
        { SETTING_RTCP_STAT_SUMMARY, "rtcp_stat_summary" },
        { SETTING_RTCP_VOIP_METRICS, "rtcp_voip_metrics" },
        { SETTING_ALWAYS_SEND_PTIME, "always_send_ptime" },
        { SETTING_MAX_REGS, "max_regs" },
        { SETTING_MAX_WEB_REQUESTS, "max_web_requests" },
        { SETTING_SHORT_HEADER, "short_header" },
        { SETTING_SUPPORT_UPDATE, "support_update" },
        { SETTING_SEARCH_AUDIO, "search_audio" },
        { SETTING_CODEC_PREFERENCE, "codec_preference" },
        { SETTING_MCAST_ADDRESSES, "mcast_addresses" },
        { SETTING_MCAST_TTL, "mcast_ttl" },
        { SETTING_NAT_UDP, "nat_udp" },
        { SETTING_NAT_TCP2, "nat_tcp2" },
        { SETTING_WEB_TIMEOUT, "web_timeout" },
        { SETTING_SOAP_CDR_ADR, "soap_cdr_adr" },
        { SETTING_SOAP_CDR_USERNAME, "soap_cdr_username" },
        { SETTING_SOAP_CDR_PASSWORD, "soap_cdr_password" },
        { SETTING_LANGUAGE_WEB, "language_web" },
        { SETTING_PNP_DURATION, "pnp_duration" },
        { SETTING_PNP_AFTER, "pnp_after" },
        { SETTING_PNP_OPEN_ON_CREATION, "pnp_open_on_creation" },
        { SETTING_LIST_NEW_MACS, "list_new_macs" },
        { SETTING_RING_DESCRIPTION, "ring_description" },
        { SETTING_DIALPLAN_DESCRIPTION, "dialplan_description" },
        { SETTING_LOOP_DETECTION, "loop_detection" },
        { SETTING_MAX_CALL_DURATION, "max_call_duration" },
        { SETTING_MAX_REC_DURATION, "max_rec_duration" },
        { SETTING_TRUNK_DOM_ADMIN, "trunk_dom_admin" },
        { SETTING_DP_DOM_ADMIN, "dp_dom_admin" },
        { SETTING_AC_DOM_ADMIN, "ac_dom_admin" },
        { SETTING_PERM_SIP_PASS, "perm_sip_pass" },
        { SETTING_REGISTER_VIA_COUNT, "register_via_count" },
        { SETTING_CDR_FILE_NAME, "cdr_file_name" },
        { SETTING_CDR_FIELD_SEPERATOR, "cdr_field_seperator" },
        { SETTING_RECORD_LOCATION, "record_location" },
        { SETTING_CDR_FORMAT, "cdr_format" },
        { SETTING_LAST_DIGITS, "last_digits" },
        { SETTING_LANGUAGES_WEB, "languages_web" },
        { SETTING_APP_COPYRIGHT, "app_copyright" },
        { SETTING_APP_DOC, "app_doc" },
        { SETTING_APP_UA, "app_ua" },
        { SETTING_APP_PRODUCT, "app_product" },
        { SETTING_TIMEZONE, "timezone" },
        { SETTING_NTP_HOST, "ntp_host" },
        { SETTING_IP_NTP_PORT, "ip_ntp_port" },
        { SETTING_TOS_RTP, "tos_rtp" },
        { SETTING_TOS_SIP, "tos_sip" },
        { SETTING_PERFORMANCE_LIMIT, "performance_limit" },
        { SETTING_PRESENCE_AUTH_TOKEN, "presence_auth_token" },
        { SETTING_EMAIL_FROM, "email_from" },
        { SETTING_EMAIL_GLOBAL, "email_global" },
        { SETTING_EMAIL_RATE_LIMIT, "email_rate_limit" },
        { SETTING_CDR_URL_GLOBAL, "cdr_url_global" },
        { SETTING_MAX_TCP_LENGTH, "max_tcp_length" },
        { SETTING_MAX_TCP_KEEP, "max_tcp_keep" },
        { SETTING_SDP_SAVP, "sdp_savp" },
        { SETTING_MAX_RING_DURATION, "max_ring_duration" },
        { SETTING_EXTENSION_STATUS_URL, "extension_status_url" },
        { SETTING_CDR_CALL_QUALITY_REPORT, "cdr_call_quality_report" },
        { SETTING_SYSLOG_SERVER_IP, "syslog_server_ip" },
        { SETTING_WRITE_COBJS_TO_FS, "write_cobjs_to_fs" },
        { SETTING_WRITE_LEGS_TO_FS, "write_legs_to_fs" },
        { SETTING_OUT_OF_DIALOG_OPTIONS, "out_of_dialog_options" },
        { SETTING_NO_RPORT, "no_rport" },
        { SETTING_MIGRATE_BUTTONS, "migrate_buttons" },
        { SETTING_SMS_PROVIDER, "sms_provider" },
        { SETTING_SMS_RECV_PREFIX, "sms_recv_prefix" },
        { SETTING_THREAD_LEVEL, "thread_level" },
        { SETTING_GOOGLE_VOICE2TEXT_KEY, "google_voice2text_key" },
        { SETTING_GOOGLE_VOICE2TEXT_DEFAULT, "google_voice2text_default" },
        { SETTING_MAILBOX_CALLBACK, "mailbox_callback" },
        { SETTING_ALLOW_WRTC_TRUNK, "allow_wrtc_trunk" },
        { SETTING_RESUBSCRIBE, "resubscribe" },
        { SETTING_UPGRADE_CHECK_SYNC, "upgrade_check_sync" },
        { SETTING_TRANSCODE_URL, "transcode_url" },
        { SETTING_IP_SYSLOG_PORT, "ip_syslog_port" },
        { SETTING_T38_SWITCH, "t38_switch" },
        { SETTING_T38_NEWPORT, "t38_newport" },
        { SETTING_T38_ENABLED, "t38_enabled" },
        { SETTING_LOGIN_STORAGE_DURATION, "login_storage_duration" },
        { SETTING_CHAT_HISTORY_LENGTH, "chat_history_length" },
        { SETTING_DNS_SERVER, "dns_server" },
        { SETTING_TUNNEL_SERVER, "tunnel_server" },
        { SETTING_TOKEN, "token" },
        { SETTING_PUSH_URL, "push_url" },
        { SETTING_MAX_MB_DURATION, "max_mb_duration" },
        { SETTING_REG_GRACE, "reg_grace" },
        { SETTING_UPDATE_EXCEPTIONS, "update_exceptions" },
        { SETTING_TLS_SESSION_DURATION, "tls_session_duration" },
        { SETTING_PLAIN_CLIENT_DURATION, "plain_client_duration" },
        { SETTING_TWO_STEP_AUTH, "two_step_auth" },
    };
    int named = 0;
    for (const char* name : setting_names)
        named += name != nullptr;
    EXPECT_EQ(named, int(sizeof constants / sizeof constants[0]));
    // The checks of a row build on each other: first the range, then null, then the text. A
    // failing ASSERT leaves the whole test, so the rows behind it are not looked at, while a
    // failing EXPECT lets the loop go on.
    for (const auto& c : constants) {
        // Has to stop the test and not just report, because a negative number would read in front
        // of the array two lines further down.
        ASSERT_GE(c.number, 0);
        // The bound is exclusive: SETTING_COUNT itself is already one past the last slot.
        ASSERT_LT(c.number, SETTING_COUNT);
        // A constant may not point at a slot without a name. The expected name is added to the
        // message because the slot has no text of its own to show.
        ASSERT_NE(setting_names[c.number], nullptr) << c.name;
        // Compares the characters, case included; EXPECT_EQ on two char pointers would compare
        // addresses, which may differ for equal texts. As an EXPECT it carries on after a
        // mismatch, so one run lists all the names behind a shifted entry and the first of them
        // points to the place of the slip.
        EXPECT_STREQ(setting_names[c.number], c.name);
    }
}

// Goes through the table itself and not through the constants, so a name is checked here whether
// or not a constant exists for it. Each name is folded to lower case and put into a set, where a
// second copy stands out. A lookup by name without case could reach only one of two such slots,
// and the value of the other could not be addressed by name.
TEST(SettingNames, NamesAreUniqueWithoutCaseAndLowerCase)
{
    // Holds std::string and not const char*, because a set of pointers would order and compare
    // addresses and could miss two equal names stored in different places.
    std::set<std::string> seen;
    // Counts with an index because the messages need the slot number; an empty name could not be
    // found in the table without it.
    for (int i = 0; i < SETTING_COUNT; i++) {
        const char* name = setting_names[i];
        // Numbers without a name are allowed and there are many of them. They must be passed over
        // before the character loop, which would read through the null pointer.
        if (name == nullptr)
            continue;
        // Starts empty for each name, so nothing of the previous one gets into the key.
        std::string lower;
        // Runs to the terminating zero. For an empty name the body is not entered, so the
        // character check says nothing about it and the check behind the loop has to catch it.
        for (const char* p = name; *p; p++) {
            // The ranges are written out and do not depend on the locale, as the functions of
            // cctype do. Digits are needed for names such as "c2d_root" or "port_bind4". Each bad
            // character reports on its own, with the slot and the name, and the loop goes on.
            EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_') << i << " " << name;
            // std::tolower is defined only for EOF and the values of an unsigned char. Where char
            // is signed, a byte such as 0xE4 would arrive as -28 without the cast. Folding is
            // still done although capitals already fail above, so that "Token" next to "token" is
            // reported as a duplicate as well.
            lower += char(std::tolower(static_cast<unsigned char>(*p)));
        }
        // A slot without a name has to be nullptr and not "", because the test for null lets an
        // empty string through as if it were a name. Only the slot number can be shown here.
        EXPECT_FALSE(lower.empty()) << i;
        // insert gives back a pair whose second part is false when the set already held the text.
        // The first of two equal names therefore passes and the later one is reported, in the
        // spelling of the table; a third one would be reported again.
        EXPECT_TRUE(seen.insert(lower).second) << "twice: " << name;
    }
}

} // namespace
