// The hello messages of both roles, the cipher-suite choice, the server's
// session cache and the cursor readers of every received message.
#include "core/format.h"
#include "core/lists.h"
#include "crypto/cert_store.h"
#include "crypto/tls13.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "runtime/clock.h"
#include "runtime/log.h"

// Builds and parses the hello messages and leaves its results in the shared tls_connection. A
// client starts at tls_send_client_hello, which keeps the version and suite list that
// tls_receive_server_hello checks the answer against; a hello verify request stores a cookie and
// sends the hello again. A server enters at tls_receive_client_hello, which settles a version and
// then hands over to the 1.3 code, resumes a cached session, or picks a certificate and a suite
// and sends its flight. The order counts: the suite choice reads the version and the certificate,
// and the server hello writes the version and the suite. The 1.2 paths that succeed end by setting
// progress.expected, a mask with one bit per handshake message type accepted next.
static constexpr uint32_t bit(int type) { return 1u << type; }

// The newest TLS version this engine speaks: a "tls13" bound acts as 1.2.
static constexpr int TLS_NEWEST = 0x0303;
// DTLS 1.0 is not served: the DTLS certificate is the EC one, and DTLS 1.0
// has neither RSA key exchange with it nor a signed ECDHE form here.
static constexpr int DTLS_SERVER_OLDEST = 0xFEFD;

// High byte first, as the protocol writes its numbers: 0xC02B goes out as C0 then 2B. Bits above
// the low 16 are dropped by the casts.
static void append_u16(str& out, int v)
{
    append_char(out, uint8_t(v >> 8));
    append_char(out, uint8_t(v));
}

// Has no bounds check of its own, so the caller must know that both bytes exist. The loops here
// test i + 1 < length for that, which also makes them ignore an odd byte at the end of a list.
static int u16_at(const str& s, int at)
{
    return string_char_at(s, at) << 8 | string_char_at(s, at + 1);
}

static str u16_str(int v)
{
    return str_from_2chars(char(v >> 8), char(v));
}

// --- cursor readers -----------------------------------------------------------------

str tls_read_bytes(const str& body, int& cursor, int n)
{
    // The test subtracts instead of adding cursor + n, so a large n cannot overflow. A failed read
    // moves the cursor to the end, so later reads of one byte or more fail too and a parse cannot
    // go on in the middle of a field. The empty result looks the same as a read of zero bytes;
    // callers that care compare the length.
    if (n < 0 || cursor < 0 || string_length(body) - cursor < n) {
        cursor = string_length(body);
        return str();
    }
    const str out = substr(body, cursor, n);
    cursor += n;
    return out;
}

// Reads a length of n bytes, high byte first, and then that many bytes. With n = 2 and the input
// 00 03 61 62 63 it returns the three bytes 61 62 63 and leaves the cursor at 5. A truncated
// vector and an empty one both come back as an empty string.
str tls_read_vector_n(const str& body, int& cursor, int n)
{
    const str length_bytes = tls_read_bytes(body, cursor, n);
    // An n of 0 would pass the length comparison, since nothing was asked for and nothing came
    // back, so the range of n is tested separately.
    if (string_length(length_bytes) != n || n < 1 || n > 4)
        return str();
    // Held in 64 bits because a four-byte length such as FF FF FF FF would turn negative in an int
    // and slip under the comparison below. Once it is known to fit in the rest of the body, the
    // cast to int loses nothing.
    int64_t length = 0;
    for (int i = 0; i < n; i++)
        length = length << 8 | string_char_at(length_bytes, i);
    if (length > string_length(body) - cursor) {
        cursor = string_length(body);
        return str();
    }
    return tls_read_bytes(body, cursor, int(length));
}

str tls_read_vector8(const str& body, int& cursor) { return tls_read_vector_n(body, cursor, 1); }
str tls_read_vector16(const str& body, int& cursor) { return tls_read_vector_n(body, cursor, 2); }
str tls_read_vector24(const str& body, int& cursor) { return tls_read_vector_n(body, cursor, 3); }

// --- shared helpers -----------------------------------------------------------------------

static str hello_random()
{
    // Four bytes of time, high byte first, and 28 random bytes make up the 32 bytes that the
    // random field of a hello has.
    const uint32_t seconds = uint32_t(time_now() / 1000);
    str out;
    for (int shift = 24; shift >= 0; shift -= 8)
        append_char(out, uint8_t(seconds >> shift));
    append(out, random_bytes(28));
    return out;
}

// For log lines only: shows the first and last four bytes of a session id, not the whole of it.
static str short_id(const str& id)
{
    str text;
    str_format2(text, "%x..%x", format_arg_string(str_left(id, 4)),
                format_arg_string(str_right(id, 4)));
    return text;
}

// Alert 70 is protocol_version and level 2 is fatal. The caller must return after this, as nothing
// here stops the handshake.
static void refuse_version(tls_connection& tls, int level, const char* text)
{
    tls_log_cstr(tls, level, text);
    send_alert(tls, 70, 2);
}

// DTLS version numbers run downwards, 0xFEFF for 1.0 and 0xFEFD for 1.2, so "at least 1.2" is <=
// there and > 0x0302 for TLS.
static bool ecdhe_offered(const tls_connection& tls)
{
    return tls.is_dtls ? tls.dtls_max_version <= 0xFEFD : tls.client_max_version > 0x0302;
}

static bool suite_in(const str& list, int code)
{
    for (int i = 0; i + 1 < string_length(list); i += 2)
        if (u16_at(list, i) == code)
            return true;
    return false;
}

// --- ClientHello out ----------------------------------------------------------------------

void tls_send_client_hello(tls_connection& tls)
{
    // A TLS bound of 0x0304 still puts 0x0303 in this field, because 1.3 is offered through the
    // extensions. A bound below 1.2 offers 0x0301, so 0x0302 itself is never written here.
    int version;
    if (tls.is_dtls)
        version = tls.dtls_max_version > 0xFEFD ? 0xFEFF : 0xFEFD;
    else
        version = tls.client_max_version >= 0x0303 ? 0x0303 : 0x0301;
    // Kept because tls_receive_server_hello takes it as the newest version the server may answer
    // with.
    tls.client_version = u16_str(version);
    tls.version = tls.client_version;
    const bool offer13 = tls13_client_offers(tls);
    // The second hello after a retry request keeps the first one's random.
    if (!tls.t13.retry_sent)
        tls.security.client_random = hello_random();
    // A 1.3 hello carries a session id for middleboxes (RFC 8446 D.4).
    if (offer13 && string_is_empty(tls.session_id))
        tls.session_id = random_bytes(32);

    // The order of the appends is the client's order of preference: 1.3 suites, ECDHE, plain RSA,
    // then RC4 if allowed.
    str suites;
    if (offer13)
        for (int code : { 0x1301, 0x1303, 0x1302 })
            append_u16(suites, code);
    if (ecdhe_offered(tls)) {
        // AEAD first; DTLS (WebRTC) certificates are EC ones.
        if (tls.is_dtls) {
            for (int code : { 0xC02B, 0xCCA9, 0xC02C })
                append_u16(suites, code);
        } else {
            for (int code : { 0xC02B, 0xC02F, 0xCCA9, 0xCCA8, 0xC02C, 0xC030 })
                append_u16(suites, code);
        }
        if (tls.is_dtls) {
            append_u16(suites, 0xC009);
            append_u16(suites, 0xC00A);
        }
        append_u16(suites, 0xC013);
        append_u16(suites, 0xC027);
        append_u16(suites, 0xC014);
    }
    append_u16(suites, 0x002F);
    append_u16(suites, 0x0035);
    if (tls.allow_rc4) {
        append_u16(suites, 0x0004);
        append_u16(suites, 0x0005);
    }
    // Only what the settings enable, in the order above.
    str enabled;
    // The settings can only remove suites here. One that is enabled but not in the list built
    // above is never offered, and the order of the settings has no effect on the hello.
    for (int i = 0; i + 1 < string_length(suites); i += 2)
        if (suite_in(tls_enabled_suites(tls), u16_at(suites, i)))
            append(enabled, substr(suites, i, 2));
    suites = enabled;
    // Saved after the filter, so suite_was_offered compares the server's choice with exactly what
    // was sent.
    tls.progress.offered_suites = suites;

    str extensions;
    const int name_length = string_length(tls.server_name);
    // Three lengths are nested here. For an 11-byte name the extension holds 16 bytes, the list in
    // it 14 (a type byte, a two-byte length and the name), and the name 11. Without a name the
    // extension is left out altogether.
    if (name_length > 0) {
        append_u16(extensions, 0);
        append_u16(extensions, name_length + 5);
        append_u16(extensions, name_length + 3);
        append_char(extensions, 0);
        append_u16(extensions, name_length);
        append(extensions, tls.server_name);
    }
    // Each table is a whole extension: type, extension length, list length, then two-byte entries.
    // Both lengths are written by hand, so one more entry raises each of them by 2; four entries
    // give 8 for the list and 10 for the extension.
    static const uint8_t sigalgs_dtls[] = { 0, 13, 0, 8, 0, 6, 4, 1, 4, 3, 2, 3 };
    static const uint8_t sigalgs_tls[] = { 0, 13, 0, 10, 0, 8, 4, 3, 4, 1, 5, 1, 2, 1 };
    // 1.3 signs RSA certificates with PSS only.
    static const uint8_t sigalgs_tls13[] = { 0, 13, 0, 12, 0, 10, 4, 3, 8, 4, 4, 1, 5, 1, 2, 1 };
    if (tls.is_dtls)
        append_bytes(extensions, sigalgs_dtls, sizeof sigalgs_dtls);
    else if (offer13)
        append_bytes(extensions, sigalgs_tls13, sizeof sigalgs_tls13);
    else
        append_bytes(extensions, sigalgs_tls, sizeof sigalgs_tls);
    static const uint8_t point_formats[] = { 0, 11, 0, 2, 1, 0 };
    append_bytes(extensions, point_formats, sizeof point_formats);
    // Group 0x17 (23) is in both tables, and it is the one tls_choose_cipher_suite requires of a
    // client before it takes ECDHE. The 1.3 table puts 0x1D ahead of it.
    static const uint8_t groups[] = { 0, 10, 0, 4, 0, 2, 0, 0x17 };
    static const uint8_t groups13[] = { 0, 10, 0, 6, 0, 4, 0, 0x1D, 0, 0x17 };
    if (offer13)
        append_bytes(extensions, groups13, sizeof groups13);
    else
        append_bytes(extensions, groups, sizeof groups);
    append(extensions, tls13_client_extensions(tls));
    if (tls.is_dtls) {
        // Offers profiles 1 and 2, the same two that read_use_srtp accepts, and ends with a
        // zero-length MKI.
        static const uint8_t srtp[] = { 0, 14, 0, 7, 0, 4, 0, 1, 0, 2, 0 };
        append_bytes(extensions, srtp, sizeof srtp);
    }
    // RFC 5746: an empty renegotiation_info says we never renegotiate
    // insecurely; servers that require it refuse a hello without it.
    static const uint8_t renegotiation[] = { 0xFF, 0x01, 0, 1, 0 };
    append_bytes(extensions, renegotiation, sizeof renegotiation);

    // The order of the fields is fixed by the protocol, and the server finds each one only by
    // reading past those before it. Suites and extensions are built beforehand because their
    // lengths go in front of them.
    str body = tls.client_version + tls.security.client_random;
    append_char(body, uint8_t(string_length(tls.session_id)));
    append(body, tls.session_id);
    // Only DTLS has this field. It is sent even when the cookie is empty, as a single zero byte;
    // tls_receive_hello_verify_request fills the cookie for the second hello.
    if (tls.is_dtls) {
        append_char(body, uint8_t(string_length(tls.cookie)));
        append(body, tls.cookie);
    }
    append_u16(body, string_length(suites));
    append(body, suites);
    // One compression method follows, and it is 0, no compression.
    append_char(body, 1);
    append_char(body, 0);
    append_u16(body, string_length(extensions));
    append(body, extensions);
    tls_trace(tls, "Send Client Hello", body);
    send_handshake(tls, 1, body);
    // ServerHello (2) may come next, and for DTLS also HelloVerifyRequest (3), which makes the
    // mask 4 | 8 = 12.
    tls.progress.expected = bit(2) | (tls.is_dtls ? bit(3) : 0);
}

// --- ClientHello in -------------------------------------------------------------------------

// The version from the hello's field, or 0 after a refusal.
static int settle_version(tls_connection& tls, int v)
{
    if (tls.is_dtls) {
        // Smaller numbers are newer in DTLS, so the lesser of the two bounds is the stricter one.
        // With a configured minimum of 0xFEFF the bound becomes 0xFEFD, and a client that sends
        // 0xFEFF is refused.
        const int oldest = tls.dtls_min_version < DTLS_SERVER_OLDEST ? tls.dtls_min_version
                                                                      : DTLS_SERVER_OLDEST;
        if (v > oldest)
            return 0;
        // A client newer than our newest gets our newest, as the protocol lets the server answer
        // lower: 0xFEFC with a bound of 0xFEFD gives 0xFEFD.
        return v < tls.dtls_max_version ? tls.dtls_max_version : v;
    }
    const int newest = tls.server_max_version < TLS_NEWEST ? tls.server_max_version : TLS_NEWEST;
    if (v < tls.server_min_version || tls.server_min_version > newest)
        return 0;
    // A client may name a version above ours and still be served: 0x0304 against a cap of 0x0303
    // settles on 0x0303.
    return v > newest ? newest : v;
}

// Uses the bounds of settle_version but never adjusts the value. It judges entries of the client's
// version list, where a version counts only if the client named it exactly.
static bool version_in_range(const tls_connection& tls, int v)
{
    if (tls.is_dtls) {
        const int oldest = tls.dtls_min_version < DTLS_SERVER_OLDEST ? tls.dtls_min_version
                                                                      : DTLS_SERVER_OLDEST;
        return v <= oldest && v >= tls.dtls_max_version && (v & 0xFF00) == 0xFE00;
    }
    const int newest = tls.server_max_version < TLS_NEWEST ? tls.server_max_version : TLS_NEWEST;
    return v >= tls.server_min_version && v <= newest;
}

// Prints the two bytes as decimal numbers, so 0x0301 is logged as 3.1 and DTLS 0xFEFF as 254.255.
static void refuse_client_version(tls_connection& tls, int v)
{
    if (tls_log_enabled(tls, 7)) {
        str text;
        str_format2(text, "TLS version %d.%d is not supported", format_arg_int(v >> 8),
                    format_arg_int(v & 0xFF));
        tls_log(tls, 7, text);
    }
    send_alert(tls, 70, 2);
}

// Takes the first host name in the list that has a certificate here. If none has, local_domain
// keeps its value and the handshake goes on; chosen_certificate and resume_session both work from
// that field.
static void read_server_name(tls_connection& tls, const str& data)
{
    int c = 0;
    const str list = tls_read_vector16(data, c);
    int at = 0;
    // An entry needs a type byte and a two-byte length, hence more than 2 bytes left. The walk
    // ends at the first entry whose type is not 0, a host name.
    while (string_length(list) - at > 2 && string_char_at(list, at) == 0) {
        at++;
        const str name = tls_read_vector16(list, at);
        if (string_is_empty(name))
            break;
        str text;
        if (certificate_exists(str_from_cstr("domain"), name)) {
            tls.local_domain = name;
            str_format1(text, "TLS in domain %s", format_arg_string(name));
            tls_log(tls, 7, text);
            return;
        }
        str_format1(text, "No specific certificate found for domain %s", format_arg_string(name));
        tls_log(tls, 7, text);
    }
}

// The client's first profile that we can protect (1 and 2 are the
// AES-CM profiles of RFC 5764).
static void read_use_srtp(tls_connection& tls, const str& data)
{
    int c = 0;
    const str profiles = tls_read_vector16(data, c);
    const str mki = tls_read_vector8(data, c);
    // Set even when no profile suits us. tls_send_server_hello answers only if srtp_profile is
    // filled as well, so a client with unknown profiles gets no extension back.
    tls.progress.peer_offers_srtp = true;
    // Cleared first so that a profile from an earlier hello on this connection cannot survive a
    // list with no match.
    str_clear(tls.srtp_profile);
    for (int i = 0; i + 1 < string_length(profiles); i += 2) {
        const int p = u16_at(profiles, i);
        if (p == 1 || p == 2) {
            tls.srtp_profile = substr(profiles, i, 2);
            break;
        }
    }
    tls.srtp_mki = mki;
}

static certificate chosen_certificate(const tls_connection& tls)
{
    return certificate_for_domain(str_from_cstr("domain"), tls.local_domain, tls.is_dtls);
}

void tls_session_init(tls_session& session)
{
    clear(session.expiry);
    str_clear(session.cipher_suite);
    str_clear(session.master_secret);
    str_clear(session.client_certificate_domain);
    str_clear(session.local_domain);
}

// The four-argument overload has no parameter for the domain, so the entry is looked up again to
// add it. Without it resume_session would compare against the wrong domain and miss the session.
// Nothing is stored when sessions are off or the connection has no id.
void tls_session_store(tls_connection& tls)
{
    if (!tls.sessions_enabled || string_is_empty(tls.session_id))
        return;
    tls_session_store(tls.session_id, tls.cipher_suite, tls.security.master_secret,
                      tls.client_certificate_domain);
    auto it = tls_sessions().find(tls.session_id);
    if (it != tls_sessions().end())
        it->second.local_domain = tls.local_domain;
}

// True when the session was resumed (the abbreviated handshake is sent).
static bool resume_session(tls_connection& tls)
{
    if (!tls.sessions_enabled) {
        tls_log_detail(tls, str_from_cstr("Session not enabled for client hello"));
        return false;
    }
    if (string_is_empty(tls.session_id)) {
        tls_log_detail(tls, str_from_cstr("No session ID in client hello"));
        return false;
    }
    auto it = tls_sessions().find(tls.session_id);
    // A session made for another domain's certificate is not this one.
    if (it == tls_sessions().end() || !equals_nocase(it->second.local_domain, tls.local_domain)) {
        str text;
        str_format1(text, "Session %s not found", format_arg_string(short_id(tls.session_id)));
        tls_log(tls, 6, text);
        // With the id emptied, tls_send_server_hello makes a new one, so the full handshake does
        // not run under the id that was not found.
        str_clear(tls.session_id);
        return false;
    }
    // The stored suite and master secret replace the certificate and key exchange steps, so
    // tls_receive_client_hello returns right after a successful resumption.
    tls_session& s = it->second;
    tls.cipher_suite = s.cipher_suite;
    tls.security.master_secret = s.master_secret;
    tls.client_certificate_domain = s.client_certificate_domain;
    // Each resumption sets the expiry again with the full duration, so a session in use lives on.
    // The cast to int64_t comes first because the product passes the 32-bit range from a duration
    // of 3. The callback gets the id, not a pointer to the map entry.
    callback(s.expiry, ctrl_timer_queue, int64_t(tls_session_duration()) * 1000000000,
             callback_argument_str(tls_session_expire, tls.session_id));
    str text;
    str_format1(text, "Resuming session %s", format_arg_string(short_id(tls.session_id)));
    tls_log(tls, 7, text);
    tls.progress.resumed = true;
    // The hello goes first because it makes the server random, which the key block is derived
    // from. Finished follows the change of cipher spec, since it is the first message under the
    // new keys.
    tls_send_server_hello(tls);
    send_change_cipher_spec(tls);
    tls_compute_key_block(tls);
    tls_send_finished(tls);
    // In the abbreviated handshake the server sends its Finished first, so only the client's
    // Finished (20) is still to come.
    tls.progress.expected = bit(20);
    return true;
}

void tls_receive_client_hello(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Client Hello", body);
    int c = 0;
    const str offered = tls_read_bytes(body, c, 2);
    const int client_v = string_length(offered) == 2 ? u16_at(offered, 0) : 0;
    int v = settle_version(tls, client_v);
    if (v == 0) {
        if (string_is_empty(tls.version))
            tls.version = tls.is_dtls ? u16_str(0xFEFF) : u16_str(0x0301);
        refuse_client_version(tls, client_v);
        return;
    }
    tls.security.client_random = tls_read_bytes(body, c, 32);
    tls.session_id = tls_read_vector8(body, c);
    if (tls.is_dtls)
        tls_read_vector8(body, c); // the cookie: this server sends no HelloVerifyRequest
    const str suites = tls_read_vector16(body, c);
    tls_read_vector8(body, c);
    str versions;
    bool has_versions = false;
    // Extensions are optional, so a hello that ends after the compression methods is accepted and
    // uses the version settled above.
    if (c < string_length(body)) {
        const str extensions = tls_read_vector16(body, c);
        int e = 0;
        while (string_length(extensions) - e >= 4) {
            const int type = u16_at(extensions, e);
            const int length = u16_at(extensions, e + 2);
            e += 4;
            // A length that runs past the block ends the walk without an alert. The extensions
            // read before it stay in effect.
            if (length > string_length(extensions) - e)
                break;
            const str data = substr(extensions, e, length);
            e += length;
            if (type == 0) {
                read_server_name(tls, data);
            } else if (type == 10) {
                // Starts at 2 to step over the list's own length. The groups are added to
                // peer_groups, which peer_offers_group is asked about during the suite choice.
                for (int i = 2; i + 1 < string_length(data); i += 2)
                    tls.peer_groups.push_back(u16_at(data, i));
            } else if (type == 43) {
                if (log_enabled(LOG_TLS, 9)) {
                    str text;
                    str_format1(text, "Supported Versions %x", format_arg_string(data));
                    log_add_message_global(LOG_TLS, 9, 0, text, str());
                }
                int d = 0;
                versions = tls_read_vector8(data, d);
                has_versions = true;
            } else if (type == 14 && tls.is_dtls) {
                read_use_srtp(tls, data);
            } else if (type == 0xFF01) {
                // An initial handshake must carry an empty one (RFC 5746 3.6).
                if (length != 1 || string_char_at(data, 0) != 0) {
                    tls_log_cstr(tls, 3, "Bad renegotiation info");
                    send_alert(tls, 40, 2);
                    return;
                }
                tls.progress.secure_renegotiation = true;
            }
        }
    }
    // Suite value 0x00FF is a signal, not a cipher (RFC 5746): it says the same as an empty
    // renegotiation_info, for clients that would rather not send the extension.
    for (int i = 0; i + 1 < string_length(suites); i += 2)
        if (u16_at(suites, i) == 0x00FF)
            tls.progress.secure_renegotiation = true;
    // The 1.3 code gets the whole body and reads it again from the start. Control does not come
    // back to the 1.2 steps below.
    if (has_versions && tls13_server_accepts(tls, versions)) {
        tls13_receive_client_hello(tls, body);
        return;
    }
    if (has_versions) {
        // The version list overrides the hello's version field, and the client's order decides.
        // For 0304 0303, when 1.3 was not accepted, the first entry is over the cap of 0x0303 and
        // the second is chosen.
        int chosen = 0;
        for (int i = 0; i + 1 < string_length(versions) && chosen == 0; i += 2)
            if (version_in_range(tls, u16_at(versions, i)))
                chosen = u16_at(versions, i);
        if (chosen == 0) {
            // Only versions we do not speak, such as TLS 1.3 alone.
            tls.version = u16_str(v);
            refuse_client_version(tls, string_length(versions) >= 2 ? u16_at(versions, 0) : 0);
            return;
        }
        v = chosen;
    }
    tls.version = u16_str(v);
    // Must come before resume_session, which already sends the first messages of the new flight.
    if (tls.is_dtls)
        tls.flight.clear();
    // Runs after the extensions are read, because the lookup also compares the domain that
    // read_server_name may have set.
    if (resume_session(tls))
        return;

    // The connection may still hold a certificate from before, which is released before the new
    // one takes its place.
    certificate_destroy(tls.certificate);
    tls.certificate = chosen_certificate(tls);
    if (tls.certificate.chain.empty()) {
        tls_log_cstr(tls, 3, "No certificate to present");
        send_alert(tls, 40, 2);
        return;
    }
    // Needs tls.version and tls.certificate, both set above: the choice depends on the version and
    // on whether the key is an EC one.
    tls.cipher_suite = tls_choose_cipher_suite(tls, suites);
    if (string_is_empty(tls.cipher_suite)) {
        tls_log_cstr(tls, 5, "No common cipher suite in client hello");
        send_alert(tls, 40, 2);
        return;
    }
    if (suite_is_rsa(tls.cipher_suite)) {
        const certificate& k = tls.certificate;
        rsa_key_load(tls.rsa_key, k.rsa_d, k.rsa_e, k.rsa_n, k.rsa_p, k.rsa_q);
    }
    if (!string_is_empty(tls.local_domain)) {
        str text;
        str_format1(text, "Received client hello for domain %s", format_arg_string(tls.local_domain));
        tls_log(tls, 7, text);
    }
    tls_send_server_hello(tls);
    tls_send_certificate(tls);
    // Only ECDHE sends a key of its own. With plain RSA the client encrypts to the key in the
    // certificate, so this message has no place.
    if (suite_is_ecdhe(tls.cipher_suite))
        tls_send_server_key_exchange(tls);
    // DTLS asks for the client's certificate whatever the setting says. The flag is kept because
    // the mask below depends on it.
    tls.progress.certificate_requested = tls.is_dtls || tls.request_client_certificate;
    if (tls.progress.certificate_requested)
        tls_send_certificate_request(tls);
    tls_send_server_hello_done(tls);
    // The server's first flight is whole: out at once, not at the first
    // retransmission.
    if (tls.is_dtls)
        tls.flight_ready = 1;
    // ClientKeyExchange (16) is awaited, and Certificate (11) too if one was requested.
    tls.progress.expected = bit(16) | (tls.progress.certificate_requested ? bit(11) : 0);
}

// --- suite choice ---------------------------------------------------------------------------

str tls_choose_cipher_suite(tls_connection& tls, const str& client_suites)
{
    // The suite must fit the key of the certificate we present: the EC one
    // signs, an RSA one signs or decrypts.
    const bool ec = !string_is_empty(tls.certificate.ec_point);
    // Without TLS 1.2 and group 23 ECDHE is ruled out. An EC certificate then has no usable suite
    // at all, as neither loop takes one, and the caller gets an empty string; an RSA certificate
    // can still fall back to the plain RSA suites.
    const bool ecdhe = version_is_tls12(tls) && peer_offers_group(tls, 23);
    const str& enabled = tls_enabled_suites(tls);
    // The AEAD suites in our order, whatever the client's: a client that
    // lists CBC first still gets an AEAD suite when it offers one.
    if (ecdhe) {
        for (int i = 0; i + 1 < string_length(enabled); i += 2) {
            const str suite = substr(enabled, i, 2);
            // The comparison with ec ties the signature type to the key: an EC certificate takes
            // only ECDSA suites, an RSA one only the others.
            if (!suite_is_aead(suite) || !suite_is_ecdhe(suite) || suite_is_ecdsa(suite) != ec ||
                !suite_in(client_suites, u16_at(suite, 0)))
                continue;
            if (tls_log_enabled(tls, 9)) {
                str text = str_from_cstr("Matched cipher suite ");
                append(text, substr_from(str_from_cstr(tls_suite_name(suite)), 4));
                tls_log(tls, 9, text);
            }
            return suite;
        }
    }
    // Here the client's order decides. With an RSA certificate and ECDHE possible, a client that
    // lists 002F before C013 gets 002F, provided both are enabled.
    for (int i = 0; i + 1 < string_length(client_suites); i += 2) {
        const int code = u16_at(client_suites, i);
        if (!suite_in(enabled, code))
            continue;
        bool take = false;
        if (ec)
            take = ecdhe && (code == 0xC009 || code == 0xC00A);
        else if (ecdhe && (code == 0xC013 || code == 0xC027 || code == 0xC014))
            take = true;
        else
            take = code == 0x002F || code == 0x0035 ||
                   (tls.allow_rc4 && (code == 0x0004 || code == 0x0005));
        if (!take)
            continue;
        const str suite = substr(client_suites, i, 2);
        if (tls_log_enabled(tls, 9)) {
            // The log name is the table name less its "TLS_".
            str text = str_from_cstr("Matched cipher suite ");
            append(text, substr_from(str_from_cstr(tls_suite_name(suite)), 4));
            tls_log(tls, 9, text);
        }
        return suite;
    }
    // Empty means no common suite; tls_receive_client_hello answers that with a fatal alert 40,
    // handshake_failure.
    return str();
}

// --- ServerHello out ----------------------------------------------------------------------

void tls_send_server_hello(tls_connection& tls)
{
    tls.security.server_random = hello_random();
    // A server that speaks 1.3 marks an older version in its random, so a
    // 1.3 client sees a downgrade forced on the path (RFC 8446 4.1.3).
    if (!tls.is_dtls && tls.server_max_version >= 0x0304 && !tls.request_client_certificate) {
        static const uint8_t sentinel[8] = { 0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44, 0x01 };
        // The mark takes the place of the last 8 of the 32 random bytes: 24 are kept, 7 come from
        // the table, and the final byte is 1 for TLS 1.2 and 0 for anything older. The new value
        // is stored back because both sides must derive keys from the random that was sent.
        str random = str_left(tls.security.server_random, 24);
        append_bytes(random, sentinel, 7);
        append_char(random, version_is_tls12(tls) ? 1 : 0);
        tls.security.server_random = random;
    }
    str extensions;
    if (tls.is_dtls && tls.progress.peer_offers_srtp && !string_is_empty(tls.srtp_profile)) {
        append_u16(extensions, 14);
        // With a two-byte profile the length is 5: two bytes of list length, the profile, and one
        // zero byte for an empty MKI. The client's MKI is not echoed.
        append_u16(extensions, 2 + string_length(tls.srtp_profile) + 1);
        append_u16(extensions, string_length(tls.srtp_profile));
        append(extensions, tls.srtp_profile);
        append_char(extensions, 0);
    }
    // A server may answer only extensions the client sent, so this waits for the flag set by the
    // client's renegotiation_info or its 0x00FF suite.
    if (tls.progress.secure_renegotiation) {
        static const uint8_t renegotiation[] = { 0xFF, 0x01, 0, 1, 0 };
        append_bytes(extensions, renegotiation, sizeof renegotiation);
    }
    str body = tls.version + tls.security.server_random;
    // On a resumption the id is still the client's, and getting it back tells the client that the
    // session was accepted. After a failed lookup it is empty, so a new one is made. With sessions
    // off the hello carries a zero length instead.
    if (string_is_empty(tls.session_id))
        tls.session_id = random_bytes(32);
    if (tls.sessions_enabled) {
        append_char(body, uint8_t(string_length(tls.session_id)));
        append(body, tls.session_id);
    } else {
        append_char(body, 0);
    }
    append(body, tls.cipher_suite);
    append_char(body, 0);
    // With nothing to send, even the two length bytes are left out, which is how a hello without
    // extensions looks.
    if (!string_is_empty(extensions)) {
        append_u16(body, string_length(extensions));
        append(body, extensions);
    }
    tls_trace(tls, "Send Server Hello", body);
    send_handshake(tls, 2, body);
}

// --- ServerHello in --------------------------------------------------------------------------

static bool suite_was_offered(const tls_connection& tls, const str& suite)
{
    // A hello cut short before the suite leaves an empty string, which equals none of the two-byte
    // entries, so it is refused like an unknown suite.
    const str& list = tls.progress.offered_suites;
    for (int i = 0; i + 1 < string_length(list); i += 2)
        if (equals(substr(list, i, 2), suite))
            return true;
    return false;
}

void tls_receive_server_hello(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Server Hello", body);
    // The 1.3 code looks first. Only when it returns false is the body read from the start as an
    // older hello.
    if (tls13_receive_server_hello(tls, body, str()))
        return;
    int c = 0;
    const str version = tls_read_bytes(body, c, 2);
    const int v = string_length(version) == 2 ? u16_at(version, 0) : 0;
    const int offered = string_length(tls.client_version) == 2 ? u16_at(tls.client_version, 0) : 0;
    // Nothing newer than we offered: its forms would be ones we cannot read.
    const bool refused = tls.is_dtls ? (v > tls.dtls_min_version || v < offered || (v >> 8) != 0xFE)
                                     : (v < tls.client_min_version || v > offered);
    // DTLS compares the other way round. Having offered 0xFEFD with a minimum of 0xFEFF, we accept
    // 0xFEFF and refuse 0xFEFC; having offered 0x0303 with a minimum of 0x0301, TLS accepts 0x0302
    // and refuses 0x0304.
    if (refused) {
        refuse_version(tls, 3, "Version not supported or enabled");
        return;
    }
    tls.version = version;
    tls.security.server_random = tls_read_bytes(body, c, 32);
    tls.session_id = tls_read_vector8(body, c);
    tls.cipher_suite = tls_read_bytes(body, c, 2);
    tls_read_bytes(body, c, 1);
    // Alert 47 is illegal_parameter. The check comes before any later step can act on the suite.
    if (!suite_was_offered(tls, tls.cipher_suite)) {
        tls_log_cstr(tls, 3, "Cipher suite not offered");
        send_alert(tls, 47, 2);
        return;
    }
    if (c < string_length(body)) {
        const str extensions = tls_read_vector16(body, c);
        int e = 0;
        while (string_length(extensions) - e >= 4) {
            const int type = u16_at(extensions, e);
            const int length = u16_at(extensions, e + 2);
            e += 4;
            if (length > string_length(extensions) - e)
                break;
            const str data = substr(extensions, e, length);
            e += length;
            if (type == 14 && tls.is_dtls) {
                int d = 0;
                const str profiles = tls_read_vector16(data, d);
                // The server answers with the one profile it chose, so the first two bytes are the
                // whole choice.
                tls.srtp_profile = str_left(profiles, 2);
                tls.srtp_mki = tls_read_vector8(data, d);
            } else if (type == 0xFF01) {
                // Our hello was an initial one: the answer must be empty.
                if (length != 1 || string_char_at(data, 0) != 0) {
                    tls_log_cstr(tls, 3, "Bad renegotiation info");
                    send_alert(tls, 40, 2);
                    return;
                }
                tls.progress.secure_renegotiation = true;
            }
        }
    }
    // The server's Certificate (11) is the only message accepted next.
    tls.progress.expected = bit(11);
}

void tls_receive_hello_verify_request(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Hello Verify Request", body);
    int c = 0;
    const str version = tls_read_bytes(body, c, 2);
    // A body too short for a version is refused here as well. DTLS numbers such as 0xFEFF lie far
    // above the 0x0300 limit.
    if (string_length(version) != 2 || u16_at(version, 0) <= 0x0300) {
        refuse_version(tls, 3, "Version not supported");
        return;
    }
    tls.cookie = tls_read_vector8(body, c);
    // The hello goes out again with the cookie, as a flight of its own.
    tls.flight.clear();
    tls.flight_ready = 1;
    tls_send_client_hello(tls);
    // Set after the call because tls_send_client_hello also lets in message 3 for DTLS. Narrowing
    // the mask to ServerHello means a second verify request is not expected, so the exchange
    // cannot go round in circles.
    tls.progress.expected = bit(2);
}
