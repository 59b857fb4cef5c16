// The control side's TLS settings reach a connection through
// set_tls_parameters.
#include <gtest/gtest.h>
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/encoding.h"
#include "core/test_util.h"
#include "crypto/tls_connection.h"
#include "net/tls_settings.h"


TEST(TlsSettingsSource, ConnectionsTakeTheCurrentSettings)
{
    init_setting_defaults();
    install_tls_settings_source();
    ctrl_write_registry(SETTING_TLS_MIN_VERSION, str_from_cstr("tls12"), false);
    ctrl_write_registry(SETTING_TLSC_MAX_VERSION, str_from_cstr("tls11"), false);
    ctrl_write_registry(SETTING_DTLS_MIN_VERSION, str_from_cstr("tls11"), false);
    ctrl_write_registry(SETTING_TLS_RC4, str_from_cstr("true"), false);
    ctrl_write_registry(SETTING_KEY_LOG_FILE, str_from_cstr("keys.txt"), false);
    ctrl_write_registry(SETTING_TLS_SESSION_DURATION, str_from_cstr("120"), false);
    ctrl_write_registry(SETTING_TLS_CIPHER_SUITES,
                        str_from_cstr("ECDHE-RSA-AES128-GCM-SHA256:no-such-suite:AES128-SHA"), false);
    tls_connection t;
    tls_connection_init(t);
    set_tls_parameters(t);
    // TLS 1.2 to 1.3 unless the settings say otherwise.
    EXPECT_EQ(t.server_min_version, 0x0303);
    EXPECT_EQ(t.server_max_version, 0x0304);
    EXPECT_EQ(t.client_min_version, 0x0303);
    EXPECT_EQ(t.client_max_version, 0x0302);
    EXPECT_EQ(t.dtls_min_version, 0xFEFE);
    EXPECT_EQ(t.dtls_max_version, 0xFEFD);
    EXPECT_TRUE(t.allow_rc4);
    EXPECT_EQ(to_std(t.key_log), "keys.txt");
    EXPECT_EQ(tls_session_duration(), 120);
    // The names we know, in the list's order; the unknown one is skipped.
    EXPECT_EQ(to_std(hex_encode(t.enabled_suites, false)), "c02f002f");
    tls_connection_destroy(t);
    init_setting_defaults();
    tls_connection u;
    tls_connection_init(u);
    set_tls_parameters(u);
    EXPECT_EQ(u.server_min_version, 0x0303);
    EXPECT_FALSE(u.allow_rc4);
    // The default list: the TLS 1.3 suites, then ECDHE with AEAD first.
    EXPECT_EQ(to_std(hex_encode(str_left(u.enabled_suites, 8), false)), "130113031302c02b");
    EXPECT_EQ(tls_session_duration(), 86400);
    tls_connection_destroy(u);
    tls_settings_source = nullptr;
}
