// Stand-ins for the crypto library until it is built.
#include <cstring>
#include "core/str.h"

// --- start-up (certificates not built yet) ---
// No certificate store to fill.
void load_certificates() {}
void load_default_certificates() {}

// --- certificates: no certificate store yet, so nothing is stored ---
#include <vector>
#include "core/certificate.h"
certificate add_certificate(const str&, const str&, const str&, const str&) { return certificate(); }
void set_client_ca_names(const std::vector<str>&) {}

// --- TLS record layer and settings (not built yet) ---
#include "crypto/tls_connection.h"
// No TLS engine yet: nothing is decrypted, so a TLS stream yields no
// plaintext (never the raw bytes, which would serve a TLS port in clear).
str tls_receive(tls_connection&, const str&) { return str(); }
// Nothing is encrypted, so nothing goes out.
str tls_send(tls_connection&, const str&) { return str(); }
// The TLS settings are applied once the engine exists.
void set_tls_parameters(tls_connection&) {}

// --- certificate chain verification (not built yet) ---
struct ms_time;
// No chain check yet: nothing is trusted, so verified sections get no key.
int verify_certificate(const str&, const ms_time&, std::vector<str>&, int, int) { return -1; }
