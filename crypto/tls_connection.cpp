// Life of the TLS connection record and its small setters.
#include "crypto/tls_connection.h"
#include "core/format.h"

// --- negotiated parameters ------------------------------------------------------

void tls_security_parameters_init(tls_security_parameters& s)
{
    s.is_client = 0;
    s.cipher = 0;
    s.block_size = 1;
    s.block_cipher = 0;
    s.mac = 0;
    str_clear(s.master_secret);
    str_clear(s.client_random);
    str_clear(s.server_random);
    str_clear(s.client_mac_secret);
    str_clear(s.server_mac_secret);
}

void tls_security_parameters_copy(tls_security_parameters& dst, const tls_security_parameters& src)
{
    dst.is_client = src.is_client;
    dst.cipher = src.cipher;
    dst.block_size = src.block_size;
    dst.block_cipher = src.block_cipher;
    dst.mac = src.mac;
    dst.master_secret = src.master_secret;
    dst.client_random = src.client_random;
    dst.server_random = src.server_random;
    dst.client_mac_secret = src.client_mac_secret;
    dst.server_mac_secret = src.server_mac_secret;
}

void key_record_destroy(tls_security_parameters& s)
{
    cleanup(s.server_mac_secret);
    cleanup(s.client_mac_secret);
    cleanup(s.server_random);
    cleanup(s.client_random);
    cleanup(s.master_secret);
}

// --- the connection -------------------------------------------------------------

void tls_connection_init(tls_connection& tls)
{
    clear(tls.retransmit_timer);
    certificate_init(tls.certificate);
    rsa_key_init(tls.rsa_key);
    key_pair_init(tls.ecdh);
    aes_context_init(tls.aes_read);
    aes_context_init(tls.aes_write);
    tls_security_parameters_init(tls.security);
    str_clear(tls.log_prefix);
    tls.verify_peer = 1;
    tls.sessions_enabled = 0;
    tls.log_domain = 0;
}

tls_connection& tls_connection_assign(tls_connection& dst, const tls_connection& src)
{
    if (&dst == &src)
        return dst;
    timeout_assign(dst.retransmit_timer, src.retransmit_timer);
    certificate_entry_assign(dst.certificate, src.certificate);
    rsa_key_assign(dst.rsa_key, src.rsa_key);
    key_pair_assign(dst.ecdh, src.ecdh);
    aes_context_assign(dst.aes_read, src.aes_read);
    aes_context_assign(dst.aes_write, src.aes_write);
    tls_security_parameters_copy(dst.security, src.security);
    dst.log_prefix = src.log_prefix;
    dst.verify_peer = src.verify_peer;
    dst.sessions_enabled = src.sessions_enabled;
    dst.log_domain = src.log_domain;
    return dst;
}

void tls_connection_copy(tls_connection& dst, const tls_connection& src)
{
    tls_connection_assign(dst, src);
}

void tls_connection_destroy(tls_connection& tls)
{
    cleanup(tls.log_prefix);
    key_record_destroy(tls.security);
    string_member_destroy(tls.aes_write);
    string_member_destroy(tls.aes_read);
    key_pair_destroy(tls.ecdh);
    private_key_destroy(tls.rsa_key);
    certificate_destroy(tls.certificate);
    // The timer's own destructor ends it; a destroyed connection must not
    // retransmit.
    clear(tls.retransmit_timer);
}

void tls_set_log_prefix(tls_connection& tls, const str& name)
{
    str prefix;
    str_format1(prefix, "%s: ", format_arg_string(name));
    tls.log_prefix = prefix;
}

void tls_set_log_domain(tls_connection& tls, int domain_id)
{
    tls.log_domain = domain_id;
}

void tls_set_verify_flag(tls_connection& tls, bool verify)
{
    tls.verify_peer = verify ? 1 : 0;
}

void tls_set_server_side(tls_connection& tls, bool server_side)
{
    tls.sessions_enabled = server_side ? 1 : 0;
}
