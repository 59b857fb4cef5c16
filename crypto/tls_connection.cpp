// Life of the TLS connection record, its setters and settings, the session
// cache, the suite table and the shared TLS primitives.
#include "crypto/tls_connection.h"

#include "core/encoding.h"
#include "core/format.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/tls_handshake.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"


// --- negotiated parameters ------------------------------------------------------

void tls_security_parameters_init(tls_security_parameters& s)
{
    // Zero means server, so a client has to be marked after each init or reset, as
    // tls_start_client does. A block size of 1 stands for no padding to a block.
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

// Copies field by field, so a new member of the structure has to be added here as well as in the
// init function.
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

static str zero_bytes(int n)
{
    return str_fill_byte(0, n);
}

// The fields that tls_reset and tls_connection_init both set.
static void reset_session_fields(tls_connection& tls)
{
    // Covers what belongs to one session, including the role, the names and the verify flag set by
    // callers. Those have to be set again after tls_reset.
    tls.dtls_started = 0;
    tls.srtp_keys_ready = 0;
    str_clear(tls.srtp_profile);
    str_clear(tls.srtp_mki);
    tls.flight_ready = 0;
    // The starting value of the doubling in dtls_next_retransmit_interval.
    tls.retransmit_interval = 1;
    str_clear(tls.receive_buffer);
    str_clear(tls.send_pending);
    str_clear(tls.send_buffer);
    str_clear(tls.received_data);
    tls.is_dtls = false;
    // The two epoch bytes and six sequence bytes together make the eight-byte record number of
    // DTLS. TLS counts in the eight-byte write_seq and read_seq instead.
    tls.write_epoch = zero_bytes(2);
    tls.write_sequence = zero_bytes(6);
    tls.saved_sequence = zero_bytes(6);
    tls.send_message_seq = 0;
    tls.flight_count = 0;
    // DTLS handshake messages are numbered from 0, so -1 lies just before the first one.
    tls.receive_message_seq = -1;
    tls.flight.clear();
    // Old contents are released before the member is set up afresh. tls_connection_init takes this
    // path too, so these destroy calls must also accept a record that was never filled.
    certificate_destroy(tls.certificate);
    certificate_init(tls.certificate);
    private_key_destroy(tls.rsa_key);
    rsa_key_init(tls.rsa_key);
    rc4_state_init(tls.rc4_read);
    rc4_state_init(tls.rc4_write);
    string_member_destroy(tls.aes_read);
    string_member_destroy(tls.aes_write);
    aes_context_init(tls.aes_read);
    aes_context_init(tls.aes_write);
    aead_clear(tls.aead.read);
    aead_clear(tls.aead.write);
    tls.aead = tls_aead_state();
    key_record_destroy(tls.security);
    tls_security_parameters_init(tls.security);
    tls.write_seq = zero_bytes(8);
    tls.read_seq = zero_bytes(8);
    tls.replay_map.clear();
    str_clear(tls.version);
    str_clear(tls.client_version);
    str_clear(tls.handshake_input);
    str_clear(tls.session_id);
    str_clear(tls.cookie);
    str_clear(tls.log_prefix);
    str_clear(tls.client_certificate_domain);
    str_clear(tls.peer_name);
    // Verification is on unless tls_set_verify_flag turns it off, and a reset turns it on again.
    tls.verify_peer = true;
    tls.sessions_enabled = false;
    tls.finished_pending = true;
    tls.handshake_done = false;
    tls.read_encrypted = false;
    tls.write_encrypted = false;
    tls.closed = false;
    str_clear(tls.certificate_request);
    str_clear(tls.local_domain);
    str_clear(tls.server_name);
    str_clear(tls.alternate_name);
    tls.log_domain = 0;
    tls.request_client_certificate = false;
    tls.alert_received = false;
    tls.close_notify_sent = false;
    str_clear(tls.cipher_suite);
    str_clear(tls.transcript);
    str_clear(tls.rejected_certificate);
    // Assigning fresh objects drops the whole handshake state, including the expected message set,
    // the peer's leaf and the proof of its key.
    tls.progress = tls_handshake_progress();
    tls.t13 = tls13_state();
}

// Sets the members that outlive a reset, such as the suite list, the version limits and the key
// log, and then leaves the rest to reset_session_fields.
void tls_connection_init(tls_connection& tls)
{
    clear(tls.retransmit_timer);
    str_clear(tls.srtp_keying_material);
    str_clear(tls.local_fingerprint);
    str_clear(tls.reassembly);
    key_pair_init(tls.ecdh);
    tls.peer_groups.clear();
    tls.allow_rc4 = false;
    str_clear(tls.enabled_suites);
    // Until apply_tls_settings runs, TLS is held to 1.2 on both sides.
    tls.client_min_version = 0x0303;
    tls.client_max_version = 0x0303;
    tls.server_min_version = 0x0303;
    tls.server_max_version = 0x0303;
    // DTLS version numbers count downwards, so the minimum 0xFEFF (1.0) is numerically larger than
    // the maximum 0xFEFD (1.2). Comparisons must be turned round for DTLS.
    tls.dtls_min_version = 0xFEFF;
    tls.dtls_max_version = 0xFEFD;
    str_clear(tls.key_log);
    reset_session_fields(tls);
}

// The settings applied by set_tls_parameters stay in force, since none of them is among the
// session fields.
void tls_reset(tls_connection& tls)
{
    reset_session_fields(tls);
}

// Each member is copied by hand, some through their own assign functions. A member added to
// tls_connection must be added here, or a copy silently keeps the old value of dst.
tls_connection& tls_connection_assign(tls_connection& dst, const tls_connection& src)
{
    // Assigning a record to itself returns early, so no assign helper is called with the same
    // object on both sides.
    if (&dst == &src)
        return dst;
    dst.dtls_started = src.dtls_started;
    dst.srtp_keys_ready = src.srtp_keys_ready;
    dst.srtp_keying_material = src.srtp_keying_material;
    dst.srtp_profile = src.srtp_profile;
    dst.srtp_mki = src.srtp_mki;
    dst.flight_ready = src.flight_ready;
    dst.retransmit_interval = src.retransmit_interval;
    timeout_assign(dst.retransmit_timer, src.retransmit_timer);
    dst.local_fingerprint = src.local_fingerprint;
    dst.receive_buffer = src.receive_buffer;
    dst.send_pending = src.send_pending;
    dst.send_buffer = src.send_buffer;
    dst.received_data = src.received_data;
    dst.is_dtls = src.is_dtls;
    dst.write_epoch = src.write_epoch;
    dst.write_sequence = src.write_sequence;
    dst.saved_sequence = src.saved_sequence;
    dst.reassembly = src.reassembly;
    dst.send_message_seq = src.send_message_seq;
    dst.flight_count = src.flight_count;
    dst.receive_message_seq = src.receive_message_seq;
    dst.flight = src.flight;
    certificate_entry_assign(dst.certificate, src.certificate);
    rsa_key_assign(dst.rsa_key, src.rsa_key);
    key_pair_assign(dst.ecdh, src.ecdh);
    dst.peer_groups = src.peer_groups;
    dst.rc4_read = src.rc4_read;
    dst.rc4_write = src.rc4_write;
    aes_context_assign(dst.aes_read, src.aes_read);
    aes_context_assign(dst.aes_write, src.aes_write);
    dst.aead = src.aead;
    tls_security_parameters_copy(dst.security, src.security);
    dst.write_seq = src.write_seq;
    dst.read_seq = src.read_seq;
    dst.replay_map = src.replay_map;
    dst.version = src.version;
    dst.allow_rc4 = src.allow_rc4;
    dst.enabled_suites = src.enabled_suites;
    dst.client_min_version = src.client_min_version;
    dst.client_max_version = src.client_max_version;
    dst.server_min_version = src.server_min_version;
    dst.server_max_version = src.server_max_version;
    dst.dtls_min_version = src.dtls_min_version;
    dst.dtls_max_version = src.dtls_max_version;
    dst.client_version = src.client_version;
    dst.handshake_input = src.handshake_input;
    dst.session_id = src.session_id;
    dst.cookie = src.cookie;
    dst.log_prefix = src.log_prefix;
    dst.client_certificate_domain = src.client_certificate_domain;
    dst.peer_name = src.peer_name;
    dst.verify_peer = src.verify_peer;
    dst.sessions_enabled = src.sessions_enabled;
    dst.finished_pending = src.finished_pending;
    dst.handshake_done = src.handshake_done;
    dst.read_encrypted = src.read_encrypted;
    dst.write_encrypted = src.write_encrypted;
    dst.closed = src.closed;
    dst.certificate_request = src.certificate_request;
    dst.local_domain = src.local_domain;
    dst.server_name = src.server_name;
    dst.alternate_name = src.alternate_name;
    dst.log_domain = src.log_domain;
    dst.request_client_certificate = src.request_client_certificate;
    dst.alert_received = src.alert_received;
    dst.close_notify_sent = src.close_notify_sent;
    dst.cipher_suite = src.cipher_suite;
    dst.transcript = src.transcript;
    dst.rejected_certificate = src.rejected_certificate;
    dst.key_log = src.key_log;
    dst.progress = src.progress;
    dst.t13 = src.t13;
    return dst;
}

void tls_connection_copy(tls_connection& dst, const tls_connection& src)
{
    tls_connection_assign(dst, src);
}

void tls_connection_destroy(tls_connection& tls)
{
    // Releases the members roughly in the reverse order of the assignment list. A new member that
    // owns something needs a line here as well.
    tls.progress = tls_handshake_progress();
    tls.t13 = tls13_state();
    cleanup(tls.key_log);
    cleanup(tls.enabled_suites);
    cleanup(tls.rejected_certificate);
    cleanup(tls.transcript);
    cleanup(tls.cipher_suite);
    cleanup(tls.alternate_name);
    cleanup(tls.server_name);
    cleanup(tls.local_domain);
    cleanup(tls.certificate_request);
    cleanup(tls.peer_name);
    cleanup(tls.client_certificate_domain);
    cleanup(tls.log_prefix);
    cleanup(tls.cookie);
    cleanup(tls.session_id);
    cleanup(tls.handshake_input);
    cleanup(tls.client_version);
    cleanup(tls.version);
    tls.replay_map.clear();
    cleanup(tls.read_seq);
    cleanup(tls.write_seq);
    key_record_destroy(tls.security);
    aead_clear(tls.aead.write);
    aead_clear(tls.aead.read);
    string_member_destroy(tls.aes_write);
    string_member_destroy(tls.aes_read);
    tls.peer_groups.clear();
    key_pair_destroy(tls.ecdh);
    private_key_destroy(tls.rsa_key);
    certificate_destroy(tls.certificate);
    tls.flight.clear();
    cleanup(tls.reassembly);
    cleanup(tls.saved_sequence);
    cleanup(tls.write_sequence);
    cleanup(tls.write_epoch);
    cleanup(tls.received_data);
    cleanup(tls.send_buffer);
    cleanup(tls.send_pending);
    cleanup(tls.receive_buffer);
    cleanup(tls.local_fingerprint);
    // A destroyed connection must not retransmit.
    clear(tls.retransmit_timer);
    cleanup(tls.srtp_mki);
    cleanup(tls.srtp_profile);
    cleanup(tls.srtp_keying_material);
}

void tls_start_client(tls_connection& tls)
{
    // The role comes first, because init and reset leave it at server and later code picks its
    // path by this field.
    tls.security.is_client = 1;
    tls_send_client_hello(tls);
}

// This name and the two below are cleared by tls_reset, so they are set after it. The local domain
// chooses our own certificate, while the server and alternate names are what matching_name accepts
// from the peer.
void tls_set_local_domain(tls_connection& tls, const str& domain) { tls.local_domain = domain; }
void tls_set_server_name(tls_connection& tls, const str& host) { tls.server_name = host; }
void tls_set_alternate_name(tls_connection& tls, const str& name) { tls.alternate_name = name; }

void tls_set_log_prefix(tls_connection& tls, const str& name)
{
    str prefix;
    // The separator is part of the prefix, "peer" becoming "peer: ", so tls_log can join prefix
    // and text directly and an empty prefix leaves no stray colon.
    str_format1(prefix, "%s: ", format_arg_string(name));
    tls.log_prefix = prefix;
}

// Only a domain above 0 gets its own log lines; 0, the value after a reset, leaves just the global
// log.
void tls_set_log_domain(tls_connection& tls, int domain_id) { tls.log_domain = domain_id; }
// With the flag off the client takes the first name in the certificate as peer_name instead of
// looking for a match.
void tls_set_verify_flag(tls_connection& tls, bool verify) { tls.verify_peer = verify; }
void tls_enable_sessions(tls_connection& tls, bool on) { tls.sessions_enabled = on; }

// --- settings -------------------------------------------------------------------

void (*tls_settings_source)(tls_settings& out) = nullptr;

tls_settings tls_settings_defaults()
{
    tls_settings s;
    s.rc4 = str_from_cstr("false");
    // TLS 1.0 and 1.1 only when asked for: their suites are CBC and SHA-1.
    s.min_version = str_from_cstr("tls12");
    // "max" is not in version_names. The lookup therefore falls back to the value given in
    // apply_tls_settings, which is the highest version: 0x0304 for TLS and 0xFEFD for DTLS.
    s.max_version = str_from_cstr("max");
    s.client_min_version = str_from_cstr("tls12");
    s.client_max_version = str_from_cstr("max");
    s.dtls_min_version = str_from_cstr("tls10");
    s.dtls_max_version = str_from_cstr("max");
    s.session_duration = str_from_cstr("86400");
    s.cipher_suites = str_from_cstr(TLS_DEFAULT_SUITES);
    return s;
}

tls_settings tls_current_settings()
{
    // The source is called on top of the defaults, so a field it leaves alone keeps its default.
    // Nothing is stored here, and a changed setting is seen at the next call.
    tls_settings s = tls_settings_defaults();
    if (tls_settings_source != nullptr)
        tls_settings_source(s);
    return s;
}

static const struct {
    const char* name;
    int32_t tls;
    // A zero marks a version that has no DTLS form in this table.
    int32_t dtls; // 0: none
} version_names[] = {
    { "tls10", 0x0301, 0xFEFF },
    { "tls11", 0x0302, 0xFEFE },
    { "tls12", 0x0303, 0xFEFD },
    { "tls13", 0x0304, 0 },
};

// Returns the fallback for an unknown name, including "max", so the caller decides what such a
// name means.
int32_t tls_version_code(const str& name, int32_t fallback)
{
    for (const auto& v : version_names)
        if (equals_cstr(name, v.name))
            return v.tls;
    return fallback;
}

int32_t dtls_version_code(const str& name, int32_t fallback)
{
    // A row without a DTLS code is passed over as if the name were unknown. "tls13" as the maximum
    // thus gives the fallback 0xFEFD.
    for (const auto& v : version_names)
        if (equals_cstr(name, v.name) && v.dtls != 0)
            return v.dtls;
    return fallback;
}

void apply_tls_settings(tls_connection& tls, const tls_settings& s)
{
    tls.key_log = s.key_log_file;
    // Only the text "true" turns RC4 on.
    tls.allow_rc4 = equals_cstr(s.rc4, "true");
    tls.enabled_suites = tls_suites_from_names(s.cipher_suites);
    tls.dtls_max_version = dtls_version_code(s.dtls_max_version, 0xFEFD);
    tls.dtls_min_version = dtls_version_code(s.dtls_min_version, 0xFEFF);
    // The server limits come from min_version and max_version; the client has its own pair, so the
    // two roles can be configured apart.
    tls.server_max_version = tls_version_code(s.max_version, 0x0304);
    tls.server_min_version = tls_version_code(s.min_version, 0x0303);
    tls.client_max_version = tls_version_code(s.client_max_version, 0x0304);
    tls.client_min_version = tls_version_code(s.client_min_version, 0x0303);
}

// The caller must hold ctrl_run_mutex. The call overwrites the suites, the version limits and the
// key log, so values meant for a single connection are set after it.
void set_tls_parameters(tls_connection& tls)
{
    mutex_must_own(ctrl_run_mutex, "set_tls_parameters", 1);
    apply_tls_settings(tls, tls_current_settings());
}

// --- DTLS retransmission timing ---------------------------------------------------

bool dtls_is_server(const tls_connection& tls) { return tls.security.is_client == 0; }
// Starting at 1, the intervals handed out are 1, 2, 4, 8, 16 and 32. The field then holds 64 and
// this returns false.
bool dtls_may_retransmit(const tls_connection& tls) { return tls.retransmit_interval < 60; }

int dtls_next_retransmit_interval(tls_connection& tls)
{
    // Past 60 the field is no longer doubled, so it cannot overflow however often this is called.
    if (tls.retransmit_interval > 60)
        return 60;
    // The current interval is returned and the doubled one is kept for the next call, so the very
    // first call yields 1.
    const int interval = tls.retransmit_interval;
    tls.retransmit_interval *= 2;
    return interval;
}

// --- session cache ------------------------------------------------------------------

namespace {
// The three maps describe the same sessions and must change together: an id in entries has one key
// in stored_at, and age maps that key back to the id. tls_session_store and forget_session keep
// them in step.
struct session_cache {
    std::map<str, tls_session> entries;
    std::map<uint64_t, str> age;        // store order -> id, oldest first
    std::map<str, uint64_t> stored_at;  // id -> its key in age
    // Grows with each store and is not reused, so the smallest key in age is the session stored
    // longest ago.
    uint64_t next = 0;
};
session_cache& cache()
{
    // Allocated once and never destroyed, so the cache can still be reached while the program
    // shuts down.
    static session_cache& c = *new session_cache();
    return c;
}
} // namespace

// Gives access to the entries themselves. Looking up and changing fields is fine, but erasing here
// would leave the id behind in age and stored_at; tls_session_expire removes it from all three
// maps.
std::map<str, tls_session>& tls_sessions() { return cache().entries; }
int tls_session_count() { return static_cast<int>(cache().entries.size()); }

// A text that is not a number, or a value of zero or less, gives 3600. The fallback is shorter
// than the default setting of 86400.
int tls_session_duration()
{
    const str text = tls_current_settings().session_duration;
    const int seconds = is_number(text) ? to_int(text) : 0;
    return seconds > 0 ? seconds : 3600;
}

// id by value: callers pass ids that live in the maps being erased.
static void forget_session(session_cache& c, const str id)
{
    // The key in age is known only through stored_at, so it is looked up before either is erased.
    // An unknown id changes nothing, which makes a second call for the same id harmless.
    auto at = c.stored_at.find(id);
    if (at != c.stored_at.end()) {
        c.age.erase(at->second);
        c.stored_at.erase(at);
    }
    c.entries.erase(id);
}

// Also the target of the timer set by tls_session_store, which passes the id rather than a pointer
// to the entry.
void tls_session_expire(const str& session_id)
{
    forget_session(cache(), session_id);
}

void tls_session_store(const str& session_id, const str& cipher_suite, const str& master_secret,
                       const str& client_certificate_domain)
{
    // An empty id cannot be used to find the session again, so nothing is stored for it.
    if (string_is_empty(session_id))
        return;
    session_cache& c = cache();
    // An id stored again first loses its old entry. It then counts as the newest session, and the
    // replacement does not push out another one when the cache is full.
    forget_session(c, session_id);
    // A flood of full handshakes must not grow the cache without bound.
    while (static_cast<int>(c.entries.size()) >= TLS_SESSION_CAPACITY && !c.age.empty())
        forget_session(c, c.age.begin()->second);
    // The loop above left fewer than TLS_SESSION_CAPACITY entries, so adding this one reaches the
    // limit at most.
    tls_session& s = c.entries[session_id];
    s.cipher_suite = cipher_suite;
    s.master_secret = master_secret;
    s.client_certificate_domain = client_certificate_domain;
    const uint64_t key = c.next++;
    c.age[key] = session_id;
    c.stored_at[session_id] = key;
    // The duration is turned from seconds into nanoseconds. A day is 86400000000000, far beyond 32
    // bits, so the cast has to come before the multiplication.
    callback(s.expiry, ctrl_timer_queue, int64_t(tls_session_duration()) * 1000000000,
             callback_argument_str(tls_session_expire, session_id));
}

// --- cipher suites ----------------------------------------------------------------

namespace {
// The exchange also tells which kind of certificate key the server signs with: suite_is_ecdsa
// picks out one ECDHE kind, while suite_is_ecdhe accepts both.
enum suite_exchange { EXCHANGE_NONE, EXCHANGE_RSA, EXCHANGE_ECDHE_RSA, EXCHANGE_ECDHE_ECDSA, EXCHANGE_TLS13 };
struct suite_row {
    uint16_t code;
    const char* name;
    const char* openssl_name;
    suite_exchange exchange;
    // Cipher kinds 1 to 3 are RC4 and the CBC suites, 4 to 6 the AEAD ones. suite_is_aead tests
    // for 4 and above, so a new kind must be numbered on the right side of that line. AEAD rows
    // have mac 0, since the cipher authenticates the record itself.
    uint32_t cipher, mac, block_size, block_cipher;
    // The output size of the PRF hash in bytes. Rows that leave it out use 32; the SHA-384 suites
    // give 48.
    int prf_hash_bytes = 32;
};
// The order of the rows matters: tls_enabled_suites keeps it within its two groups, so moving a
// row changes the preference. 0xC02F, for example, comes before 0xC030 and is preferred to it.
const suite_row suite_table[] = {
    { 0x0004, "TLS_RSA_WITH_RC4_128_MD5", "RC4-MD5", EXCHANGE_RSA, 1, 1, 1, 0 },
    { 0x0005, "TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA", EXCHANGE_RSA, 1, 2, 1, 0 },
    { 0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", EXCHANGE_RSA, 2, 2, 16, 1 },
    { 0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", EXCHANGE_RSA, 3, 2, 16, 1 },
    { 0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", EXCHANGE_ECDHE_RSA, 2, 2, 16, 1 },
    { 0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", EXCHANGE_ECDHE_RSA, 3, 2, 16, 1 },
    { 0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256", EXCHANGE_ECDHE_RSA, 2, 3, 16, 1 },
    { 0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", EXCHANGE_ECDHE_ECDSA, 2, 2, 16, 1 },
    { 0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", EXCHANGE_ECDHE_ECDSA, 3, 2, 16, 1 },
    { 0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", EXCHANGE_ECDHE_ECDSA, 4, 0, 1, 0 },
    { 0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", EXCHANGE_ECDHE_ECDSA, 5, 0, 1, 0, 48 },
    { 0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", EXCHANGE_ECDHE_RSA, 4, 0, 1, 0 },
    { 0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", EXCHANGE_ECDHE_RSA, 5, 0, 1, 0, 48 },
    { 0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", EXCHANGE_ECDHE_RSA, 6, 0, 1, 0 },
    { 0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", EXCHANGE_ECDHE_ECDSA, 6, 0, 1, 0 },
    // TLS 1.3: the key exchange and the signature are not part of the suite.
    { 0x1301, "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", EXCHANGE_TLS13, 4, 0, 1, 0 },
    { 0x1303, "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", EXCHANGE_TLS13, 6, 0, 1, 0 },
    { 0x1302, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", EXCHANGE_TLS13, 5, 0, 1, 0, 48 },
};
// Stands in for an unknown or unset suite. Its exchange and cipher make the suite_is_ tests false,
// and the block size of 1 matches the rows without block padding.
const suite_row no_suite = { 0x0000, "unknown", "", EXCHANGE_NONE, 0, 0, 1, 0 };

// Always returns a row, so the one-line accessors below need no check of their own. The row is
// static and the reference stays valid.
const suite_row& suite_lookup(const str& suite)
{
    // Before a suite is negotiated the string is empty and ends up here.
    if (string_length(suite) != 2)
        return no_suite;
    const uint16_t code = uint16_t(string_char_at(suite, 0) << 8 | string_char_at(suite, 1));
    for (const auto& row : suite_table)
        if (row.code == code)
            return row;
    return no_suite;
}
} // namespace

// Means RSA key exchange, not an RSA certificate: 0x002F gives true, while 0xC02F, an ECDHE suite
// signed with RSA, gives false.
bool suite_is_rsa(const str& suite) { return suite_lookup(suite).exchange == EXCHANGE_RSA; }
bool suite_is_ecdsa(const str& suite) { return suite_lookup(suite).exchange == EXCHANGE_ECDHE_ECDSA; }

bool suite_is_ecdhe(const str& suite)
{
    // TLS 1.3 suites give false here, since their rows do not name a key exchange.
    const suite_exchange e = suite_lookup(suite).exchange;
    return e == EXCHANGE_ECDHE_RSA || e == EXCHANGE_ECDHE_ECDSA;
}

uint32_t suite_cipher_kind(const str& suite) { return suite_lookup(suite).cipher; }
uint32_t suite_mac_kind(const str& suite) { return suite_lookup(suite).mac; }
uint32_t suite_block_size(const str& suite) { return suite_lookup(suite).block_size; }
uint32_t suite_is_block_cipher(const str& suite) { return suite_lookup(suite).block_cipher; }
const char* tls_suite_name(const str& suite) { return suite_lookup(suite).name; }
// Covers the TLS 1.3 rows too, as they use the same cipher kinds 4 to 6.
bool suite_is_aead(const str& suite) { return suite_lookup(suite).cipher >= 4; }
bool suite_is_tls13(const str& suite) { return suite_lookup(suite).exchange == EXCHANGE_TLS13; }

// An empty enabled_suites means that no choice was made and gives the whole table. The result
// refers either to the connection's own string or to a static one, so it should not be kept beyond
// the connection.
const str& tls_enabled_suites(const tls_connection& tls)
{
    if (!string_is_empty(tls.enabled_suites))
        return tls.enabled_suites;
    // Built once, on first use, in two passes over the table: the AEAD rows come first, then the
    // others. The list starts with C0 2B and C0 2C, and 00 04 follows only after the last AEAD
    // row. RC4 suites are included; allow_rc4 is not looked at here.
    static const str all = [] {
        str out;
        for (int aead = 1; aead >= 0; aead--)
            for (const auto& row : suite_table)
                if ((row.cipher >= 4) == (aead == 1)) {
                    append_char(out, uint8_t(row.code >> 8));
                    append_char(out, uint8_t(row.code));
                }
        return out;
    }();
    return all;
}

// Turns a list of names into two-byte codes, in the order given. Both the openssl name and the
// standard name are accepted, ignoring case, and a name listed twice is added twice.
str tls_suites_from_names(const str& names)
{
    static const str separators = str_from_cstr(":, \t");
    str out;
    int at = 0;
    const int n = string_length(names);
    while (at < n) {
        int end = at;
        while (end < n && !char_in_set(uint8_t(string_char_at(names, end)), separators))
            end++;
        // For "AES128-SHA, foo" the first name gives 00 2F, the gap between comma and space gives
        // an empty name that is skipped, and "foo" is not in the table and adds nothing.
        const str name = substr(names, at, end - at);
        // Steps over the separator, so the loop moves on even when the name was empty.
        at = end + 1;
        for (const auto& row : suite_table)
            if (!string_is_empty(name) && (equals_nocase_cstr(name, row.openssl_name) ||
                                           equals_nocase_cstr(name, row.name))) {
                append_char(out, uint8_t(row.code >> 8));
                append_char(out, uint8_t(row.code));
            }
    }
    return out;
}
int suite_prf_hash_bytes(const str& suite) { return suite_lookup(suite).prf_hash_bytes; }

bool version_is_tls11(const tls_connection& tls)
{
    // Compares the TLS wire bytes 03 02. An unset version has length 0 and gives false.
    return string_length(tls.version) == 2 && string_char_at(tls.version, 0) == 3 &&
           string_char_at(tls.version, 1) == 2;
}

bool version_is_tls12(const tls_connection& tls)
{
    if (string_length(tls.version) != 2)
        return false;
    const int major = string_char_at(tls.version, 0), minor = string_char_at(tls.version, 1);
    // DTLS 1.2 is written FE FD on the wire, so the test depends on is_dtls, which must be set
    // before this is asked.
    if (tls.is_dtls)
        return major == 0xFE && minor == 0xFD;
    return major == 3 && minor == 3;
}

// A peer that sent no groups leaves the list empty, and the answer is then false for whichever
// group is asked.
bool peer_offers_group(const tls_connection& tls, int32_t group)
{
    for (int32_t g : tls.peer_groups)
        if (g == group)
            return true;
    return false;
}

// --- PRFs and helpers -----------------------------------------------------------------

str tls_prf_md5_sha1(const tls_connection&, const str& secret, const char* label, const str& seed,
                     int length)
{
    // Covers a negative length too, before it can reach the buffer and the loop below.
    if (length <= 0)
        return str();
    // The secret is split into two halves, one for MD5 and one for SHA-1. With an odd length both
    // halves include the middle byte: 5 bytes give half 3, so bytes 1 to 3 and bytes 3 to 5. A
    // 48-byte secret is split cleanly into 24 and 24.
    const int n = string_length(secret);
    const int half = (n + 1) / 2;
    const str s1 = str_left(secret, half);
    const str s2 = str_right(secret, half);
    const str label_seed = str_from_cstr(label) + seed;
    const str a = p_hash_md5(s1, label_seed, length);
    const str b = p_hash_sha1(s2, label_seed, length);
    str out = str_fill_byte(0, length);
    char* o = str_writable_data(out);
    const uint8_t* pa = str_data(a);
    const uint8_t* pb = str_data(b);
    // Both expansions were asked for length bytes, and the loop relies on their being at least
    // that long. XOR means that the output depends on both hashes.
    for (int i = 0; i < length; i++)
        o[i] = char(pa[i] ^ pb[i]);
    return out;
}

str tls_prf_sha256(const tls_connection&, const str& secret, const char* label, const str& seed,
                   int length)
{
    if (length <= 0)
        return str();
    // The hash expansion works in blocks of 32 bytes, so the result is cut to the length asked
    // for.
    return str_left(p_hash_sha256(secret, str_from_cstr(label) + seed, length), length);
}

str counter_increment(const str& counter)
{
    // Works on a copy; the counter passed in keeps its value and the caller has to store the
    // result.
    str out = str_copy(counter);
    for (int i = string_length(out) - 1; i >= 0; i--) {
        const int byte = string_char_at(out, i);
        set_char_at(out, i, uint8_t(byte + 1));
        // The carry goes on only past a byte that was FF. 00 FF becomes 01 00: the last byte wraps
        // to 00 and the one before it is raised. A counter of nothing but FF wraps to zeros.
        if (byte != 0xFF)
            break;
    }
    return out;
}

// Puts a one-byte tag and a DER length in front of the value. DER demands the shortest form of the
// length, so the size chooses the branch: 5 is written 05, 200 is 81 C8, 300 is 82 01 2C and 70000
// is 83 01 11 70.
str der_wrap(int tag, const str& value)
{
    const int n = string_length(value);
    str out;
    append_char(out, uint8_t(tag));
    if (n < 128) {
        append_char(out, uint8_t(n));
    } else if (n < 256) {
        append_char(out, 0x81);
        append_char(out, uint8_t(n));
    } else if (n <= 0xFFFF) {
        append_char(out, 0x82);
        append_char(out, uint8_t(n >> 8));
        append_char(out, uint8_t(n));
    } else {
        // Three length bytes reach up to 16777215; the value must not be longer.
        append_char(out, 0x83);
        append_char(out, uint8_t(n >> 16));
        append_char(out, uint8_t(n >> 8));
        append_char(out, uint8_t(n));
    }
    append(out, value);
    return out;
}

// The chain list of a certificate record, its own certificate first.
std::vector<str> certificate_first_list_copy(const certificate& c)
{
    return c.chain;
}

void dtls_make_fingerprint(tls_connection& tls)
{
    // Making the fingerprint also switches the connection to DTLS. A later tls_reset clears that
    // flag but leaves local_fingerprint as it is. The local domain must be set before the call,
    // because it selects the certificate.
    tls.is_dtls = true;
    const certificate c = certificate_for_domain(str_from_cstr("domain"), tls.local_domain, true);
    str all;
    for (const str& der : certificate_first_list_copy(c))
        append(all, der);
    const str digest = sha256(all);
    const str hex = hex_encode(digest, true);
    str out;
    for (int i = 0; i + 1 < string_length(hex); i += 2) {
        // The colon goes before each pair but the first, so none is left at the end.
        if (i > 0)
            append_char(out, ':');
        append(out, substr(hex, i, 2));
    }
    tls.local_fingerprint = out;
}

// --- log calls ---------------------------------------------------------------------------

void tls_log(const tls_connection& tls, int level, const str& text)
{
    // The global log and the domain's log have separate levels. A message can go to one, both or
    // neither, and it is formatted only when at least one wants it.
    const bool global = log_enabled(LOG_TLS, level);
    const bool domain = tls.log_domain > 0 && log_enabled_domain(LOG_TLS, level, tls.log_domain);
    if (!global && !domain)
        return;
    str line;
    // The prefix already ends in its separator, so the two parts are joined without one. DTLS
    // lines get an extra word in front to tell them apart.
    str_format2(line, tls.is_dtls ? "DTLS %s%s" : "%s%s", format_arg_string(tls.log_prefix),
                format_arg_string(text));
    if (global)
        log_add_message_global(LOG_TLS, level, tls.log_domain, line, empty_str);
    if (domain)
        log_add_message_domain(LOG_TLS, level, tls.log_domain, line, empty_str);
}

void tls_log_cstr(const tls_connection& tls, int level, const char* text)
{
    tls_log(tls, level, str_from_cstr(text));
}

void tls_log_detail(const tls_connection& tls, const str& text)
{
    tls_log(tls, 9, text);
}

// Lets a caller avoid building a text that nobody will read. It repeats the test in tls_log, and
// the two have to stay the same.
bool tls_log_enabled(const tls_connection& tls, int level)
{
    return log_enabled(LOG_TLS, level) ||
           (tls.log_domain > 0 && log_enabled_domain(LOG_TLS, level, tls.log_domain));
}

static bool trace_wanted(const tls_connection& tls)
{
    return tls_log_enabled(tls, 9);
}

void tls_trace(const tls_connection& tls, const char* label, const str& data)
{
    // Checked first, because this runs for handshake messages and the hex text would otherwise be
    // built for nothing.
    if (!trace_wanted(tls))
        return;
    str summary;
    const int n = string_length(data);
    // Up to 8 bytes are shown whole. From 9 on only the first and last four appear, so the bytes
    // 01 to 09 are logged as 01020304..06070809 and a long certificate message stays on one short
    // line.
    if (n < 9)
        summary = hex_encode(data, false);
    else
        str_format2(summary, "%x..%x", format_arg_string(str_left(data, 4)),
                    format_arg_string(str_right(data, 4)));
    str text;
    str_format2(text, "%s(%s)", format_arg_cstr(label), format_arg_string(summary));
    tls_log(tls, 9, text);
}

// Logs the size alone, for data whose bytes are not to appear in the trace.
void tls_trace_length(const tls_connection& tls, const char* label, int length)
{
    if (!trace_wanted(tls))
        return;
    str text;
    str_format2(text, "%s(%d bytes)", format_arg_cstr(label), format_arg_int(length));
    tls_log(tls, 9, text);
}
