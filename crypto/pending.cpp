// Stand-ins for the crypto library until it is built.
#include <vector>
#include "core/str.h"
#include "crypto/tls_connection.h"

// --- TLS client CA names (the TLS layer keeps them; not built yet) ---
// Nothing to remember until a TLS server asks for client certificates.
void set_client_ca_names(const std::vector<str>&) {}

// --- TLS handshake (not built yet) ---
// The handshake bytes wait where the handshake engine will parse them.
void tls_handshake_input(tls_connection& tls, const str& fragment)
{
    append(tls.handshake_input, fragment);
}
void dtls_handshake_input(tls_connection& tls, const str& fragment)
{
    append(tls.handshake_input, fragment);
}
// No ClientHello yet: a client sends nothing.
void tls_send_client_hello(tls_connection&) {}
