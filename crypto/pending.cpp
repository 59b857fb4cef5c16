// Stand-ins for the crypto library until it is built.
#include <cstring>
#include "core/str.h"

// --- TLS client CA names (the TLS layer keeps them; not built yet) ---
#include <vector>
// Nothing to remember until a TLS server asks for client certificates.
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
