// The control side's TLS settings: read from the numbered system settings
// whenever a connection applies them, so a change takes effect on the next
// connection.
#include "net/tls_settings.h"

#include "config/settings.h"
#include "core/setting_names.h"
#include "crypto/tls_connection.h"

namespace {

void tls_settings_from_registry(tls_settings& out)
{
    out.key_log_file = ctrl_read_registry(SETTING_KEY_LOG_FILE);
    out.rc4 = ctrl_read_registry(SETTING_TLS_RC4);
    out.dtls_max_version = ctrl_read_registry(SETTING_DTLS_MAX_VERSION);
    out.dtls_min_version = ctrl_read_registry(SETTING_DTLS_MIN_VERSION);
    out.max_version = ctrl_read_registry(SETTING_TLS_MAX_VERSION);
    out.min_version = ctrl_read_registry(SETTING_TLS_MIN_VERSION);
    out.client_max_version = ctrl_read_registry(SETTING_TLSC_MAX_VERSION);
    out.client_min_version = ctrl_read_registry(SETTING_TLSC_MIN_VERSION);
    out.session_duration = ctrl_read_registry(SETTING_TLS_SESSION_DURATION);
    out.cipher_suites = ctrl_read_registry(SETTING_TLS_CIPHER_SUITES);
}
} // namespace

void install_tls_settings_source()
{
    tls_settings_source = tls_settings_from_registry;
}
