// The control side's TLS settings, read from the numbered system settings
// whenever a connection applies them.
#pragma once

// Points the TLS layer's settings source at the system settings.
void install_tls_settings_source();
