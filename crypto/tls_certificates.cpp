// Certificates in the handshake: what each side presents, how the client
// checks the server's chain and name (RFC 6125), the server's request for a
// client certificate and the CertificateVerify of both directions.
#include <arpa/inet.h>

#include <string>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/format.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "crypto/tls_signature.h"
#include "crypto/x509.h"

// progress.expected is a set of handshake message types, one bit for each, so several types can be
// allowed at once. The shift holds for types 0 to 31; the ones used here go up to 20.
static constexpr uint32_t bit(int type) { return 1u << type; }

// Handshake lengths are three bytes, high byte first: 300 goes out as 00 01 2C. Bits above the
// lowest 24 are dropped, so v must stay below 16777216.
static void append_u24(str& out, int v)
{
    append_char(out, uint8_t(v >> 16));
    append_char(out, uint8_t(v >> 8));
    append_char(out, uint8_t(v));
}

// The list is created on first use and never freed, so it stays usable while other static objects
// are being destroyed at exit.
static std::vector<str>& ca_names()
{
    static std::vector<str>& names = *new std::vector<str>();
    return names;
}

// Replaces the whole list. References handed out by client_ca_names refer to the same vector and
// see the new content.
void set_client_ca_names(const std::vector<str>& names) { ca_names() = names; }
const std::vector<str>& client_ca_names() { return ca_names(); }

// --- Certificate out --------------------------------------------------------------------

// The TLS client's answer to a request: its certificate for local_domain
// when the request takes its key type and, if it lists authorities, one of
// them issued it (names compared ignoring case on both sides).
static certificate client_answer(tls_connection& tls)
{
    certificate none;
    // The request body was stored raw by tls_receive_certificate_request and is parsed only here.
    // The reads advance c, so they must follow the wire order: key types, then in TLS 1.2 the
    // signature algorithms, then the authorities. Without the version test, the algorithms of a
    // TLS 1.2 request would be read as authorities.
    const str& request = tls.certificate_request;
    int c = 0;
    const str types = tls_read_vector8(request, c);
    if (version_is_tls12(tls))
        tls_read_vector16(request, c);
    const str authorities = tls_read_vector16(request, c);
    certificate own = certificate_for_domain(str_from_cstr("domain"), tls.local_domain, false);
    if (own.chain.empty())
        return none;
    // These are the certificate type codes of the request: 1 for a certificate with an RSA key, 64
    // for one with an ECDSA key.
    const int wanted = string_is_empty(own.ec_point) ? 1 : 64;
    bool type_ok = false;
    for (int i = 0; i < string_length(types); i++)
        type_ok = type_ok || string_char_at(types, i) == wanted;
    if (!type_ok)
        return none;
    // A request without authorities says nothing about whom the server accepts, so a certificate
    // is offered only when a local domain was set explicitly.
    if (string_is_empty(authorities)) {
        if (string_is_empty(tls.local_domain))
            return none;
        str text;
        str_format1(text, "Sending certificate for %s", format_arg_string(tls.local_domain));
        tls_log_detail(tls, text);
        return own;
    }
    // own.issuer is compared with the content of the outer SEQUENCE, so der_read takes that header
    // off the listed name first.
    const str issuer = to_lower(own.issuer);
    int a = 0;
    while (a < string_length(authorities)) {
        str entry = tls_read_vector16(authorities, a);
        const str name = der_read(0x30, entry);
        if (!string_is_empty(name) && equals(to_lower(name), issuer))
            return own;
    }
    return none;
}

// The server sends the certificate already chosen in tls.certificate. The client picks one now and
// keeps it in progress.client_certificate, because tls_send_certificate_verify signs with that
// same record. Over DTLS the client skips the checks of client_answer and takes the certificate
// for its domain directly.
void tls_send_certificate(tls_connection& tls)
{
    std::vector<str> chain;
    if (tls.security.is_client == 0) {
        chain = tls.certificate.chain;
    } else {
        certificate own = tls.is_dtls ? certificate_for_domain(str_from_cstr("domain"),
                                                               tls.local_domain, true)
                                      : client_answer(tls);
        chain = own.chain;
        tls.progress.client_certificate = own;
    }
    if (chain.empty())
        str_clear(tls.certificate_request); // so no CertificateVerify follows
    // Lengths are nested: one for each certificate and one for the whole list. Certificates of
    // 1000 and 800 bytes give a list of 1806 bytes and a body of 1809. An empty chain still sends
    // a body, 00 00 00, which is how a client declines.
    str list;
    for (const str& der : chain) {
        append_u24(list, string_length(der));
        append(list, der);
    }
    str body;
    append_u24(body, string_length(list));
    append(body, list);
    tls_trace(tls, "Send Certificate", body);
    send_handshake(tls, 11, body);
}

// --- names ------------------------------------------------------------------------------

bool tls_name_matches(const str& pattern, const str& host)
{
    if (string_is_empty(host) || string_is_empty(pattern))
        return false;
    if (equals_nocase(pattern, host))
        return true;
    // The shortest usable wildcard is "*." and one more character. A star elsewhere, as in
    // "a*.example.com", is no wildcard and could match only as literal text above.
    if (string_length(pattern) < 3 || string_char_at(pattern, 0) != '*' ||
        string_char_at(pattern, 1) != '.')
        return false;
    const str domain = substr_from(pattern, 2);
    if (contains_char(domain, '*'))
        return false;
    // Exactly one label in place of the "*", never none.
    const int dot = find_char(host, '.');
    // Rejects a host without a dot and one that starts with a dot, where the star would stand for
    // an empty label.
    if (dot <= 0)
        return false;
    // For "*.example.com" the host "a.example.com" leaves "example.com" and matches, while
    // "a.b.example.com" leaves "b.example.com" and does not.
    return equals_nocase(substr_from(host, dot + 1), domain);
}

// The raw form of an IP literal host, "" for a name.
static str ip_literal(const str& host)
{
    // inet_pton needs a terminated C string, hence the copy. Square brackets are removed so that
    // an IPv6 host written as "[::1]" is recognised too.
    std::string text(reinterpret_cast<const char*>(str_data(host)), size_t(string_length(host)));
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    unsigned char raw[16];
    if (inet_pton(AF_INET, text.c_str(), raw) == 1)
        return str_from_bytes(raw, 4);
    if (inet_pton(AF_INET6, text.c_str(), raw) == 1)
        return str_from_bytes(raw, 16);
    return str();
}

static str ip_text(const str& raw)
{
    // Starts out empty, so an entry that is neither 4 nor 16 bytes long gives an empty text.
    char out[64] = "";
    if (string_length(raw) == 4)
        inet_ntop(AF_INET, str_data(raw), out, sizeof out);
    else if (string_length(raw) == 16)
        inet_ntop(AF_INET6, str_data(raw), out, sizeof out);
    return str_from_cstr(out);
}

// The subjectAltName entries of the leaf: dNSName texts and iPAddress bytes.
static void alt_names(const str& extensions, std::vector<str>& dns, std::vector<str>& ips)
{
    static const uint8_t san_oid[] = { 0x55, 0x1D, 0x11 };
    str outer = extensions;
    // The extensions may come with or without their [3] wrapper; without it the input itself is
    // taken as the SEQUENCE.
    str inner = der_read(0xA3, outer);
    if (string_is_empty(inner))
        inner = extensions;
    str list = der_read(0x30, inner);
    int tag;
    str extension;
    while (der_read_any(list, tag, extension)) {
        if (tag != 0x30)
            continue;
        const str oid = der_read(0x06, extension);
        if (!equals_bytes(oid, san_oid, sizeof san_oid))
            continue;
        // The flag is optional in DER. The result is ignored, and the next read counts on der_read
        // leaving the input in place when the tag is a different one.
        der_read(0x01, extension); // critical flag
        str value = der_read(0x04, extension);
        str names = der_read(0x30, value);
        str name;
        // The outer loop's tag variable is reused here. That does no harm, since the outer
        // der_read_any sets it again before it is tested.
        while (der_read_any(names, tag, name)) {
            // The tags are context-specific numbers 2 and 7 of GeneralName. Other kinds of entry,
            // such as mail addresses, are passed over.
            if (tag == 0x82)
                dns.push_back(name);
            else if (tag == 0x87)
                ips.push_back(name);
        }
    }
}

// TLS client: the name of the chain's leaf that matches server_name (or
// the alternate name); "" when none does. tried lists what was compared.
static str matching_name(const tls_connection& tls, const certificate& record, str& tried)
{
    // Without names in the record there is nothing to accept, so the leaf is not even parsed.
    // tried stays empty then, which selects the shorter log message in receive_server_chain.
    if (record.chain.empty() || record.names.empty())
        return str();
    const x509_certificate leaf = x509_parse(record.chain[0]);
    std::vector<str> dns, ips;
    alt_names(leaf.extensions, dns, ips);
    // Either name is enough. The server name is tried first, and empty ones are skipped so that
    // they cannot match anything.
    const str hosts[2] = { tls.server_name, tls.alternate_name };
    for (const str& host : hosts) {
        if (string_is_empty(host))
            continue;
        const str ip = ip_literal(host);
        if (!string_is_empty(ip)) {
            // An address is named only by an iPAddress entry.
            for (const str& entry : ips) {
                const str text = ip_text(entry);
                if (!string_is_empty(tried))
                    append_char(tried, ' ');
                append(tried, text);
                // The comparison uses the raw bytes, so different spellings of one IPv6 address
                // are equal; the text form is only for the log and the result.
                if (equals(entry, ip))
                    return text;
            }
            // Goes on to the next host without trying dNSName entries or the common name for an
            // address.
            continue;
        }
        // The common name counts only where no dNSName is given.
        const std::vector<str> names = dns.empty() ? x509_names(leaf.subject, str()) : dns;
        for (const str& name : names) {
            if (!string_is_empty(tried))
                append_char(tried, ' ');
            append(tried, name);
            if (tls_name_matches(name, host))
                return name;
        }
    }
    return str();
}

// Gives the digest as hex pairs joined by colons: 32 bytes become 64 digits and 31 colons, 95
// characters.
static str fingerprint_text(const str& der)
{
    const str hex = hex_encode(sha256(der), true);
    str out;
    for (int i = 0; i + 1 < string_length(hex); i += 2) {
        if (i > 0)
            append_char(out, ':');
        append(out, substr(hex, i, 2));
    }
    return out;
}

// An empty result means that the peer's key is not proven yet, so callers must not read it as a
// fingerprint that merely differs.
str dtls_peer_fingerprint(const tls_connection& tls)
{
    // The client's Finished check proves the server's key; a server needs
    // the client's CertificateVerify.
    if (!tls.handshake_done || string_is_empty(tls.progress.peer_leaf) ||
        (tls.security.is_client == 0 && !tls.progress.peer_key_proven))
        return str();
    return fingerprint_text(tls.progress.peer_leaf);
}

// --- Certificate in -------------------------------------------------------------------------

static void receive_server_chain(tls_connection& tls, const std::vector<str>& chain)
{
    if (chain.empty()) {
        tls_log_cstr(tls, 8, "No certificates available");
        send_alert(tls, 48, 2);
        return;
    }
    certificate record;
    // The record is built under "server" when the peer is to be verified and under "default" when
    // it is not. Verification shows up later as an empty or filled list of names, not as a return
    // value here.
    certificate_from_chain(record, str_from_cstr(tls.verify_peer ? "server" : "default"), chain,
                           str());
    // DTLS takes no part in the name check, since its peer is identified by the fingerprint of the
    // leaf.
    if (!tls.is_dtls) {
        // An empty peer_name is the sign of failure below, so a name left from before must be
        // cleared first.
        str_clear(tls.peer_name);
        str tried;
        if (tls.verify_peer) {
            const str name = matching_name(tls, record, tried);
            if (!string_is_empty(name)) {
                str text;
                str_format1(text, "Certificate name %s matches", format_arg_string(name));
                tls_log(tls, 8, text);
                tls.peer_name = name;
            }
        } else if (!record.names.empty()) {
            tls.peer_name = record.names[0];
        }
        if (string_is_empty(tls.peer_name)) {
            str text;
            // Nothing in tried means that no name was compared, for example because the record had
            // none. Otherwise the log shows which names were compared without a match.
            if (string_is_empty(tried))
                str_format1(text, "Certificate for %s could not be verified",
                            format_arg_string(tls.server_name));
            else
                str_format2(text, "Certificate for %s could not be verified with %s",
                            format_arg_string(tls.server_name), format_arg_string(tried));
            tls_log(tls, 5, text);
            send_alert(tls, 46, 2);
            return;
        }
    }
    // An RSA key counts only with a modulus and an exponent of one to four bytes. Without such a
    // key the certificate needs an EC point.
    const bool rsa = !string_is_empty(record.modulus) && !string_is_empty(record.exponent) &&
                     string_length(record.exponent) <= 4;
    if (!rsa && string_is_empty(record.ec_point)) {
        tls.rejected_certificate = chain.back();
        tls_log_cstr(tls, 6, "Cannot process certificate");
        send_alert(tls, 43, 2);
        return;
    }
    // Reached only after the checks above, so a refused chain leaves tls.certificate and peer_leaf
    // as they were. From here on the client's tls.certificate holds the server's certificate, not
    // its own.
    certificate_destroy(tls.certificate);
    tls.certificate = record;
    tls.progress.peer_leaf = chain[0];
    // An ECDHE suite must continue with ServerKeyExchange, type 12. With plain RSA exchange there
    // is no such message, so CertificateRequest (13) or ServerHelloDone (14) comes next.
    tls.progress.expected = suite_is_ecdhe(tls.cipher_suite) ? bit(12) : bit(13) | bit(14);
}

static void receive_client_chain(tls_connection& tls, const std::vector<str>& chain)
{
    // Set before the empty-chain test, because a client that sends no certificate still goes on
    // with ClientKeyExchange, type 16.
    tls.progress.expected = bit(16);
    if (chain.empty())
        return;
    tls.progress.peer_sent_certificate = true;
    tls.progress.peer_leaf = chain[0];
    // The leaf's own key checks the CertificateVerify whether or not the
    // chain leads to an authority we trust: the DTLS peer is known by its
    // fingerprint instead.
    certificate leaf;
    certificate_from_chain(leaf, str_from_cstr("default"), chain, str());
    tls.progress.client_certificate = leaf;
    certificate record;
    certificate_from_chain(record, str_from_cstr("client"), chain, str());
    // The name is only a candidate until the client proves that it holds the key;
    // tls_receive_certificate_verify then promotes it. A chain without a usable name is logged but
    // does not end the handshake.
    str_clear(tls.progress.client_candidate);
    if (!record.names.empty()) {
        str text;
        str_format1(text, "Client cert domain %s", format_arg_string(record.names[0]));
        tls_log_detail(tls, text);
        tls.progress.client_candidate = record.names[0];
    } else {
        tls_log_cstr(tls, 4,
                     "Client certificate was present, but could not be verified and therefore "
                     "was ignored");
    }
}

void tls_receive_certificate(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Certificate", body);
    int c = 0;
    // The order on the wire is kept, so chain[0] is the sender's own certificate, as both
    // receivers below assume. Empty entries are dropped and never become the leaf.
    const str list = tls_read_vector24(body, c);
    std::vector<str> chain;
    int at = 0;
    while (at < string_length(list)) {
        const str der = tls_read_vector24(list, at);
        if (!string_is_empty(der))
            chain.push_back(der);
    }
    if (tls_log_enabled(tls, 9)) {
        str text;
        str_format1(text, "Received chain with %d certificates", format_arg_int(int(chain.size())));
        tls_log(tls, 9, text);
    }
    if (tls.security.is_client == 1)
        receive_server_chain(tls, chain);
    else
        receive_client_chain(tls, chain);
}

// --- CertificateRequest ------------------------------------------------------------------------

void tls_send_certificate_request(tls_connection& tls)
{
    // Two certificate types follow the count: 1 for RSA and 0x40 for ECDSA, the same codes
    // client_answer looks for.
    str body = str_from_3chars(2, 1, 0x40);
    if (version_is_tls12(tls)) {
        // Only TLS 1.2 has this list. It begins with its own two-byte length, 0 and 6, so a change
        // to the pairs must change that length as well.
        static const uint8_t algorithms[] = { 0, 6, 4, 1, 4, 3, 2, 3 };
        append_bytes(body, algorithms, sizeof algorithms);
    }
    // A two-byte length of zero: no authorities are named, and the choice of certificate is left
    // to the client.
    append_char(body, 0);
    append_char(body, 0);
    tls_trace(tls, "Send Certificate Request", body);
    send_handshake(tls, 13, body);
}

void tls_receive_certificate_request(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Certificate Request", body);
    // A filled certificate_request also records that the client was asked. tls_send_certificate
    // empties it again when there is nothing to send.
    tls.certificate_request = body;
    tls.progress.expected = bit(14);
}

// --- CertificateVerify ----------------------------------------------------------------------------

void tls_send_certificate_verify(tls_connection& tls)
{
    // Signed before the message is sent, so the signature covers the handshake up to but not
    // including this message.
    const str body = tls_sign(tls, tls.progress.client_certificate, tls.transcript);
    tls_trace(tls, "Send Certificate Verify", body);
    send_handshake(tls, 15, body);
}

void tls_receive_certificate_verify(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Certificate Verify", body);
    tls.progress.expected = bit(20);
    int c = 0;
    // The signature cannot cover its own message, so the check takes the transcript from before
    // it, matching what tls_send_certificate_verify signs. The key is that of the leaf stored by
    // receive_client_chain.
    const signature_check check = tls_verify_signature(
        tls, tls.progress.client_certificate, body, c, tls.progress.transcript_before);
    if (check != SIGNATURE_OK) {
        str_clear(tls.client_certificate_domain);
        tls_log_cstr(tls, 3, "Hash mismatch");
        send_alert(tls, 51, 2);
        return;
    }
    // From here on dtls_peer_fingerprint can answer on the server side once the handshake is done.
    // This holds even for a certificate without a candidate name, for which the function returns
    // just below.
    tls.progress.peer_key_proven = true;
    if (string_is_empty(tls.progress.client_candidate))
        return;
    tls.client_certificate_domain = tls.progress.client_candidate;
    // If the session is already in the cache, its copy gets the domain too, so the cached entry
    // carries the identity that was proven here.
    auto it = tls_sessions().find(tls.session_id);
    if (tls.sessions_enabled && it != tls_sessions().end())
        it->second.client_certificate_domain = tls.client_certificate_domain;
}
