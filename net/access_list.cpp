// IP access lists and automatic blacklisting.
//
// State, all guarded by acl_mutex:
//   manual lists     prefix key -> (row id, allowed), one map per prefix length
//   entry maps       key -> (allowed, expiry timer, comment), per transport
//   trust counts     raw address -> allowed full-key entries, per transport
//   connection counts raw address -> (count, expiry timer), tcp and http
//   failures         failure key -> (first failure, weight sum): for the web the
//                    raw address (an IPv6 one cut to its /64), else the raw
//                    address + 2 port bytes
//   timeline         (time, failure key) per reported failure, oldest first
//   admissions       raw address -> (first accept, weight sum) of the accept
//                    loop's connection-rate check, apart from the failures
// Timers carry keys (the 20-byte key form, a raw address), never pointers.
#include "net/access_list.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <unordered_map>
#include <vector>

#include "config/settings.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"

trace_mutex acl_mutex;
acl_services acl_hooks = {}; // services_install() fills it

namespace {

// Failure records are otherwise pruned only when someone is blacklisted,
// so a peer that varies its source port (or a large IPv6 range) could grow
// them without end; past this many timeline records every report prunes.
constexpr size_t FAILURE_TIMELINE_LIMIT = 65536;

struct key_order {
    bool operator()(const acl_key& a, const acl_key& b) const { return acl_key_less(a, b); }
};

struct acl_entry {
    bool allowed = false;
    timeout timer; // not armed for a permanent entry
    str comment;
};

struct manual_entry {
    int id = 0;
    bool allowed = false;
};

struct connection_count {
    int count = 0;
    timeout timer;
};

struct failure_record {
    int64_t first_ns = 0;
    int64_t sum = 0; // wide: weights add up without a cap
};

struct manual_list {
    int length;
    std::map<acl_key, manual_entry, key_order> entries;
};

using entry_map = std::map<acl_key, acl_entry, key_order>;

struct key_hash {
    size_t operator()(const acl_key& k) const
    {
        uint64_t h = 1469598103934665603ULL;
        for (uint8_t b : k.address)
            h = (h ^ b) * 1099511628211ULL;
        h = (h ^ k.port) * 1099511628211ULL;
        return static_cast<size_t>((h ^ k.bits) * 1099511628211ULL);
    }
};
struct key_equal {
    bool operator()(const acl_key& a, const acl_key& b) const
    {
        return a.port == b.port && a.bits == b.bits && memcmp(a.address, b.address, sizeof a.address) == 0;
    }
};

// Index 0 unused; 1 udp, 2 tcp, 3 http. Each map is also found by hash
// (every registering port adds an entry, and every packet looks its source
// up); the ordered map keeps the listing's order.
entry_map entry_maps[4];
std::unordered_map<acl_key, const acl_entry*, key_hash, key_equal> entry_lookup[4];
std::map<str, int> trust_counts[4];
// Index 2 tcp, 3 http.
std::map<str, connection_count> connection_counts[4];

manual_list ipv4_lists[] = {
    { 32, {} }, { 30, {} }, { 29, {} }, { 28, {} }, { 27, {} }, { 26, {} }, { 25, {} }, { 24, {} },
    { 23, {} }, { 22, {} }, { 21, {} }, { 20, {} }, { 16, {} }, { 8, {} }, { 0, {} },
};
manual_list ipv6_lists[] = { { 128, {} }, { 96, {} }, { 64, {} }, { 0, {} } };

std::map<str, failure_record> failures;
std::map<str, failure_record> admissions;
struct timeline_record {
    int64_t time_ns;
    str key;
};
std::deque<timeline_record> timeline;

struct acl_lock {
    acl_lock() { mutex_lock(acl_mutex, "acl", 1); }
    ~acl_lock() { mutex_unlock(acl_mutex, "acl", 2); }
    acl_lock(const acl_lock&) = delete;
    acl_lock& operator=(const acl_lock&) = delete;
};

int setting_int(int index, int fallback)
{
    str value = ctrl_read_registry(index);
    return string_is_empty(value) ? fallback : to_int(value);
}

bool is_transport(int transport)
{
    return transport >= ACL_TRANSPORT_UDP && transport <= ACL_TRANSPORT_HTTP;
}

// Connection counts exist for tcp and http only; every other code counts
// as http.
int count_transport(int transport)
{
    return transport == ACL_TRANSPORT_TCP ? ACL_TRANSPORT_TCP : ACL_TRANSPORT_HTTP;
}

bool key_is_full(const acl_key& key)
{
    return key.bits == 48 || key.bits == 144;
}

// The key of a mask as acl_add_address and its siblings read it.
acl_key key_for_mask(const socket_address& a, int mask)
{
    acl_key full = acl_key_from_address(a);
    if (mask == 48 || mask == 144)
        return full;
    return acl_key_truncate(full, mask);
}

// The raw address of a full key.
str key_raw_address(const acl_key& key)
{
    return str_from_bytes(key.address, key.bits >= 64 ? 16 : 4);
}

// Web logins count per address (an IPv6 client per /64, which one
// subscriber gets): a guesser that opens a new connection for each guess
// must not start afresh. SIP keeps address and port, since the phones of an
// office share one NAT address and one misconfigured phone must not lock
// out the rest.
str failure_key(const socket_address& a, int transport)
{
    if (transport == ACL_TRANSPORT_HTTP)
        return string_length(a.address) == 16 ? str_left(a.address, 8) : a.address;
    str key = a.address;
    append_char(key, static_cast<uint8_t>((a.port >> 8) & 0xff));
    append_char(key, static_cast<uint8_t>(a.port & 0xff));
    return key;
}

void forget_failures_nolock(const socket_address& a)
{
    failures.erase(failure_key(a, ACL_TRANSPORT_HTTP));
    failures.erase(failure_key(a, ACL_TRANSPORT_UDP));
    admissions.erase(a.address);
}

bool is_unusable_address(const str& raw)
{
    int length = string_length(raw);
    if (length == 0)
        return true;
    if (length != 4 && length != 16)
        return false;
    const char* p = str_peek(raw);
    for (int i = 0; i < length; i++)
        if (p[i] != 0)
            return false;
    return true;
}

int whole_address_mask(const str& raw)
{
    return string_length(raw) == 16 ? 128 : 32;
}

manual_list* find_manual_list(bool ipv6, int length)
{
    manual_list* lists = ipv6 ? ipv6_lists : ipv4_lists;
    int n = ipv6 ? static_cast<int>(std::size(ipv6_lists)) : static_cast<int>(std::size(ipv4_lists));
    for (int i = 0; i < n; i++)
        if (lists[i].length == length)
            return &lists[i];
    return nullptr;
}

void adjust_trust_count(int transport, const acl_key& key, int delta)
{
    std::map<str, int>& counts = trust_counts[transport];
    str raw = key_raw_address(key);
    int& n = counts[raw];
    n += delta;
    if (n <= 0)
        counts.erase(raw);
}

void remove_transport_entry_nolock(int transport, const acl_key& key)
{
    entry_map& map = entry_maps[transport];
    auto it = map.find(key);
    if (it == map.end())
        return;
    if (it->second.allowed && key_is_full(key))
        adjust_trust_count(transport, key, -1);
    entry_lookup[transport].erase(key);
    map.erase(it);
}

void entry_expired(const str& key_bytes, int transport)
{
    mutex_must_own(ctrl_run_mutex, "acl_entry_expired", 1);
    acl_key key;
    if (!acl_key_from_bytes(key_bytes, key) || !is_transport(transport))
        return;
    acl_lock hold;
    remove_transport_entry_nolock(transport, key);
}

void count_expired(const str& raw, int transport)
{
    mutex_must_own(ctrl_run_mutex, "acl_count_expired", 1);
    acl_lock hold;
    connection_counts[count_transport(transport)].erase(raw);
}

void update_entry_nolock(int transport, const acl_key& key, bool allowed, int duration_s,
                         const str& comment)
{
    entry_map& map = entry_maps[transport];
    auto [it, is_new] = map.try_emplace(key);
    acl_entry& e = it->second;
    if (is_new)
        entry_lookup[transport].emplace(key, &e);
    bool was_allowed = e.allowed;
    e.allowed = allowed;
    if (!string_is_empty(comment))
        e.comment = comment;
    if (duration_s != 0) {
        // A permanent entry stays permanent, and time left is never cut.
        if (is_new || (timer_is_armed(e.timer) && timer_remaining_seconds(e.timer) < duration_s))
            callback(e.timer, ctrl_timer_queue, seconds_to_ns(duration_s),
                     callback_argument_str_int(entry_expired, acl_key_bytes(key), transport));
    } else {
        clear(e.timer);
    }
    // The count follows the flag, so removal always takes back what was
    // added.
    if (key_is_full(key)) {
        if (allowed && (is_new || !was_allowed))
            adjust_trust_count(transport, key, 1);
        else if (!allowed && !is_new && was_allowed)
            adjust_trust_count(transport, key, -1);
    }
}

int match_nolock(const socket_address& peer, int transport)
{
    acl_key full = acl_key_from_address(peer);
    bool ipv6 = string_length(peer.address) == 16;
    manual_list* lists = ipv6 ? ipv6_lists : ipv4_lists;
    int n = ipv6 ? static_cast<int>(std::size(ipv6_lists)) : static_cast<int>(std::size(ipv4_lists));
    for (int i = 0; i < n; i++) {
        const auto& entries = lists[i].entries;
        if (entries.empty())
            continue;
        auto it = entries.find(acl_key_truncate(full, lists[i].length));
        if (it != entries.end())
            return it->second.allowed ? 1 : -1;
    }
    if (!is_transport(transport))
        return 0;
    const auto& lookup = entry_lookup[transport];
    if (lookup.empty())
        return 0;
    auto it = lookup.find(full);
    if (it == lookup.end())
        it = lookup.find(acl_key_address_only(full));
    if (it == lookup.end())
        return 0;
    return it->second->allowed ? 1 : -1;
}

// Drops the oldest failures once they are period_ms old; stops at the
// first one whose address and port failed again more recently.
void prune_nolock(int64_t now_ns, int period_ms)
{
    int64_t period_ns = ms_to_ns(period_ms);
    while (!timeline.empty() && now_ns - timeline.front().time_ns >= period_ns) {
        auto record = failures.find(timeline.front().key);
        if (record != failures.end()) {
            if (now_ns - record->second.first_ns < period_ns)
                return;
            failures.erase(record);
        }
        timeline.pop_front();
    }
}

// "%s %s@%s": the method (or a response's status code) and the user and
// lower-case host of the From URI.
str sip_failure_summary(const str& message)
{
    str rest = message;
    str first_line = pop_line(rest);
    str what = field(first_line, 0, ' ');
    if (string_length(what) >= 4 && equals_cstr(str_left(what, 4), "SIP/"))
        what = field(first_line, 1, ' ');

    str from = header_block_value_ex(message, str_from_cstr("From"), str_from_cstr("f"), ':',
                                     blank_chars);
    str uri;
    int open = find_char(from, '<');
    if (open >= 0) {
        uri = substr_from(from, open + 1);
        int close = find_char(uri, '>');
        if (close >= 0)
            uri = str_left(uri, close);
    } else {
        uri = from;
        int semicolon = find_char(uri, ';');
        if (semicolon >= 0)
            uri = str_left(uri, semicolon);
    }
    uri = trim(uri, blank_chars);
    int colon = find_char(uri, ':');
    if (colon >= 0)
        uri = substr_from(uri, colon + 1);
    str user;
    str host = uri;
    int at = find_char(uri, '@');
    if (at >= 0) {
        user = str_left(uri, at);
        int password = find_char(user, ':');
        if (password >= 0)
            user = str_left(user, password);
        host = substr_from(uri, at + 1);
    }
    if (string_char_at(host, 0) == '[') {
        int close = find_char(host, ']');
        if (close >= 0)
            host = str_left(host, close + 1);
    } else {
        for (uint8_t stop : { ';', '?', ':', '>' }) {
            int p = find_char(host, stop);
            if (p >= 0)
                host = str_left(host, p);
        }
    }
    str summary;
    str_format3(summary, "%s %s@%s", format_arg_string(what), format_arg_string(user),
                format_arg_string(to_lower(host)));
    return summary;
}

void report_blacklisting(const str& line, const str& subject_address, const str& attachment)
{
    if (log_enabled(LOG_APP, 4))
        log_add_message_global(LOG_APP, 4, 0, line, attachment);
    str subject;
    str_format1(subject, "Address %s has been blacklisted", format_arg_string(subject_address));
    if (acl_hooks.send_notification != nullptr)
        acl_hooks.send_notification(0, SETTING_EMAIL_BLACKLIST_IP, subject, line, attachment);
}

void check_failures(int64_t now_ns, const socket_address& a, int transport, const str& message,
                    const str& summary)
{
    if (is_unusable_address(a.address) || acl_match(a, transport) != 0)
        return;
    int expires_s = setting_int(SETTING_BLACKLIST_EXPIRES, 3600);
    {
        acl_lock hold;
        prune_nolock(now_ns, setting_int(SETTING_BLACKLIST_PERIOD, 1000));
    }
    // Other transports have no entry map: nothing would be blocked, so
    // nothing is reported either.
    if (!is_transport(transport))
        return;
    bool trusted_address;
    {
        acl_lock hold;
        const entry_map& map = entry_maps[transport];
        auto it = map.find(acl_key_address_only(acl_key_from_address(a)));
        trusted_address = it != map.end() && it->second.allowed;
    }
    // A trusted address keeps its other ports; only this one is blocked.
    int mask = trusted_address ? 8 * string_length(a.address) + 16 : whole_address_mask(a.address);
    acl_add_address(a, mask, false, transport, expires_s, summary);

    str line;
    str_format3(line,
                "The IP address %s has been blacklisted for %d minutes because there were %d "
                "unsuccessful authentication attempts.",
                format_arg_string(format_ip_port(a)), format_arg_int((expires_s + 30) / 60),
                format_arg_int(setting_int(SETTING_BLACKLIST_ATTEMPTS, 10)));
    report_blacklisting(line, format_ip_port(a), message);
}

} // namespace

// --- keys ---------------------------------------------------------------------

acl_key acl_key_from_address(const socket_address& a)
{
    acl_key key = {};
    int length = string_length(a.address);
    if (length > 16)
        length = 16;
    memcpy(key.address, str_peek(a.address), static_cast<size_t>(length));
    key.port = static_cast<uint16_t>(a.port & 0xffff);
    key.bits = static_cast<uint16_t>(8 * length + 16);
    return key;
}

acl_key acl_key_address_only(const acl_key& key)
{
    acl_key out = key;
    out.port = 0;
    out.bits = key.bits < 64 ? 32 : 128;
    return out;
}

acl_key acl_key_truncate(const acl_key& key, int bits)
{
    if (bits < 0)
        bits = 0;
    if (bits > 0xffff)
        bits = 0xffff;
    acl_key out = {};
    int whole = bits / 8;
    if (whole > 16)
        whole = 16;
    memcpy(out.address, key.address, static_cast<size_t>(whole));
    if (whole < 16 && bits % 8 != 0)
        out.address[whole] = static_cast<uint8_t>(key.address[whole] & (0xff00 >> (bits % 8)));
    out.port = 0;
    out.bits = static_cast<uint16_t>(bits);
    return out;
}

bool acl_key_less(const acl_key& a, const acl_key& b)
{
    int c = memcmp(a.address, b.address, sizeof a.address);
    if (c != 0)
        return c < 0;
    if (a.port != b.port)
        return a.port < b.port;
    return a.bits < b.bits;
}

str acl_key_bytes(const acl_key& key)
{
    str out = str_from_bytes(key.address, 16);
    append_bytes(out, &key.port, 2);
    append_bytes(out, &key.bits, 2);
    return out;
}

bool acl_key_from_bytes(const str& bytes, acl_key& out)
{
    if (string_length(bytes) != 20) {
        if (log_enabled(LOG_GENERAL, 0))
            log_add_message_global(LOG_GENERAL, 0, 0, str_from_cstr("Bitstring length does not match"),
                                   empty_str);
        return false;
    }
    const char* p = str_peek(bytes);
    memcpy(out.address, p, 16);
    memcpy(&out.port, p + 16, 2);
    memcpy(&out.bits, p + 18, 2);
    return true;
}

str acl_key_address_text(const acl_key& key)
{
    acl_key masked = acl_key_truncate(key, key.bits);
    bool ipv6 = key.bits >= 64;
    return format_ip_address(str_from_bytes(masked.address, ipv6 ? 16 : 4), true);
}

// --- look-ups -----------------------------------------------------------------

int acl_match(const socket_address& peer, int transport)
{
    acl_lock hold;
    return match_nolock(peer, transport);
}

int acl_lookup(const socket_address& peer, int transport)
{
    return acl_match(peer, transport);
}

int acl_lookup(const str& address, int transport)
{
    socket_address peer;
    peer.address = address;
    return acl_match(peer, transport);
}

bool acl_permits(const socket_address& peer, int transport)
{
    return acl_match(peer, transport) >= 0;
}

// --- entries ------------------------------------------------------------------

void acl_add_address(const socket_address& a, int mask, bool allowed, int transport,
                     int duration_s, const str& comment)
{
    mutex_must_own(ctrl_run_mutex, "acl_add_address", 1);
    acl_lock hold;
    forget_failures_nolock(a);
    if (!is_transport(transport))
        return;
    acl_key key = key_for_mask(a, mask);
    if (allowed && (transport == ACL_TRANSPORT_TCP || transport == ACL_TRANSPORT_HTTP))
        connection_counts[transport].erase(a.address);
    update_entry_nolock(transport, key, allowed, duration_s, comment);
}

void acl_set_manual_entry(const socket_address& a, int prefix_length, bool allowed, int row_id)
{
    mutex_must_own(ctrl_run_mutex, "acl_set_manual_entry", 1);
    acl_lock hold;
    forget_failures_nolock(a);
    acl_key key = key_for_mask(a, prefix_length);
    // Filed by the address's own family, so an IPv6 prefix shorter than 64
    // bits never lands among (and matches) IPv4 addresses.
    manual_list* list = find_manual_list(string_length(a.address) == 16, key.bits);
    if (list == nullptr)
        return;
    manual_entry& e = list->entries[key];
    e.id = row_id;
    e.allowed = allowed;
    if (allowed) {
        connection_counts[ACL_TRANSPORT_HTTP].erase(a.address);
        connection_counts[ACL_TRANSPORT_TCP].erase(a.address);
    }
}

void acl_remove_entry(const socket_address& a, int mask, int transport)
{
    mutex_must_own(ctrl_run_mutex, "acl_remove_entry", 1);
    acl_lock hold;
    acl_key key = key_for_mask(a, mask);
    if (transport == ACL_TRANSPORT_MANUAL) {
        manual_list* list = find_manual_list(string_length(a.address) == 16, key.bits);
        if (list != nullptr)
            list->entries.erase(key);
        return;
    }
    if (is_transport(transport))
        remove_transport_entry_nolock(transport, key);
}

// --- failed attempts ----------------------------------------------------------

// The accept loop's check of an unlisted peer: a peer that only opens
// connections is no guesser of passwords, so it has its own count, its own
// threshold (setting 67 connections of weight 2 within setting 68 seconds
// of the first) and its own reason, and a login from it clears the count.
constexpr size_t ADMISSION_RECORDS_PRUNED_ABOVE = 4096;

// Blocks the whole raw address on the transport for setting 62 seconds
// and says why: "The IP address %s has been blacklisted for %d minutes
// because <reason>."
static void block_whole_address(const str& raw, int transport, const char* comment, const str& reason)
{
    int expires_s = setting_int(SETTING_BLACKLIST_EXPIRES, 3600);
    socket_address whole;
    whole.address = raw;
    acl_add_address(whole, whole_address_mask(raw), false, transport, expires_s, str_from_cstr(comment));
    str address_text = format_ip_address(raw, true);
    str line;
    str_format3(line, "The IP address %s has been blacklisted for %d minutes because %s.",
                format_arg_string(address_text), format_arg_int((expires_s + 30) / 60), format_arg_string(reason));
    report_blacklisting(line, address_text, empty_str);
}

static void check_admission(int64_t now_ns, const socket_address& a, int weight, int transport)
{
    int connections = setting_int(SETTING_BLACKLIST_CONTHRES, 100);
    int window_s = setting_int(SETTING_BLACKLIST_CONTDUR, 120);
    if (connections <= 0 || is_unusable_address(a.address) || !is_transport(transport))
        return;
    {
        acl_lock hold;
        // A scan from many addresses leaves one record each: past a bound,
        // the records whose window ended go.
        if (admissions.size() >= ADMISSION_RECORDS_PRUNED_ABOVE)
            for (auto it = admissions.begin(); it != admissions.end();)
                it = now_ns - it->second.first_ns >= seconds_to_ns(window_s) ? admissions.erase(it) : std::next(it);
        failure_record& r = admissions[a.address];
        if (r.sum == 0 || now_ns - r.first_ns >= seconds_to_ns(window_s)) {
            r.first_ns = now_ns;
            r.sum = 0;
        }
        r.sum += weight;
        if (r.sum < 2 * static_cast<int64_t>(connections))
            return;
        admissions.erase(a.address);
    }
    if (acl_match(a, transport) != 0)
        return;
    str reason;
    str_format2(reason, "it opened %d connections within %d seconds", format_arg_int(connections),
                format_arg_int(window_s));
    block_whole_address(a.address, transport, "Connection rate", reason);
}

void acl_check_address(int64_t now_ns, const socket_address& a, int weight, int transport,
                       const str& label, const str& message)
{
    mutex_must_own(ctrl_run_mutex, "acl_check_address", 1);
    if (equals_cstr(label, "accept")) {
        check_admission(now_ns, a, weight, transport);
        return;
    }
    int64_t threshold = 16 * static_cast<int64_t>(setting_int(SETTING_BLACKLIST_ATTEMPTS, 10));
    str key = failure_key(a, transport);
    bool reached = false;
    {
        acl_lock hold;
        if (timeline.size() >= FAILURE_TIMELINE_LIMIT)
            prune_nolock(now_ns, setting_int(SETTING_BLACKLIST_PERIOD, 1000));
        auto it = failures.find(key);
        if (it != failures.end()) {
            it->second.sum += weight;
            reached = it->second.sum >= threshold;
        } else {
            // A first report never blacklists, whatever its weight.
            failure_record& r = failures[key];
            r.first_ns = now_ns;
            r.sum = weight;
        }
        timeline.push_back({ now_ns, key });
    }
    if (!reached)
        return;
    str summary = equals_cstr(label, "SIP") ? sip_failure_summary(message) : label;
    check_failures(now_ns, a, transport, message, summary);
}

void acl_check_address(int64_t now_ns, const str& address, int weight, int transport,
                       const str& label, const str& message)
{
    socket_address a;
    a.address = address;
    acl_check_address(now_ns, a, weight, transport, label, message);
}

// --- connection counting ------------------------------------------------------

void acl_blacklist_address(const socket_address& peer, int transport, int weight)
{
    mutex_must_own(ctrl_run_mutex, "acl_blacklist_address", 1);
    int threshold = setting_int(SETTING_BLACKLIST_CONTHRES, 100);
    // 0 turns counting off; a negative value would block every first
    // connection, so it does too.
    if (threshold <= 0 || is_unusable_address(peer.address))
        return;
    int t = count_transport(transport);
    {
        acl_lock hold;
        const str& raw = peer.address;
        auto trusted = trust_counts[t].find(raw);
        if (trusted != trust_counts[t].end() && trusted->second > 0) {
            connection_counts[t].erase(raw);
            return;
        }
        connection_count& c = connection_counts[t][raw];
        c.count += weight;
        int duration_s = setting_int(SETTING_BLACKLIST_CONTDUR, 120);
        callback(c.timer, ctrl_timer_queue, seconds_to_ns(duration_s),
                 callback_argument_str_int(count_expired, raw, t));
        if (c.count < threshold)
            return;
        acl_key full = acl_key_from_address(peer);
        if (entry_maps[t].count(acl_key_address_only(full)) != 0)
            return;
    }
    str reason;
    str_format1(reason, "there were %d unsuccessful connections", format_arg_int(threshold));
    block_whole_address(peer.address, t, "Connection", reason);
}

void acl_trust_address(const str& address, int transport)
{
    mutex_must_own(ctrl_run_mutex, "acl_trust_address", 1);
    acl_lock hold;
    connection_counts[count_transport(transport)].erase(address);
    // A client that proved who it is opens connections as it likes.
    admissions.erase(address);
}

// --- listings -----------------------------------------------------------------

static const char* const transport_names[] = { "manual", "udp", "tcp", "http" };

str acl_lists_json()
{
    acl_lock hold;
    std::vector<str> objects;
    for (int t = ACL_TRANSPORT_UDP; t <= ACL_TRANSPORT_HTTP; t++)
        for (const auto& [raw, n] : trust_counts[t]) {
            str o;
            str_format3(o, "{\"type\":\"white\",\"transport\":\"%s\",\"adr\":%j,\"count\":%d}",
                        format_arg_cstr(transport_names[t]),
                        format_arg_string(format_ip_address(raw, true)), format_arg_int(n));
            objects.push_back(o);
        }
    for (int t = ACL_TRANSPORT_TCP; t <= ACL_TRANSPORT_HTTP; t++)
        for (const auto& [raw, c] : connection_counts[t]) {
            str o;
            str_format3(o, "{\"type\":\"accept\",\"transport\":\"%s\",\"adr\":%j,\"count\":%d}",
                        format_arg_cstr(transport_names[t]),
                        format_arg_string(format_ip_address(raw, true)), format_arg_int(c.count));
            objects.push_back(o);
        }
    str out = str_from_cstr("[");
    for (size_t i = 0; i < objects.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        append(out, objects[i]);
    }
    append_char(out, ']');
    return out;
}

static void append_manual_lists(str& out, bool& first, const manual_list* lists, int n, bool ipv6)
{
    static const str comment_column = str_from_cstr("comment");
    for (int i = 0; i < n; i++)
        for (const auto& [key, e] : lists[i].entries) {
            acl_key masked = acl_key_truncate(key, key.bits);
            str address = format_ip_address(str_from_bytes(masked.address, ipv6 ? 16 : 4), true);
            str o;
            str_format5(o,
                        "{\"adr\":%j,\"mask\":%d,\"type\":\"manual\",\"comment\":%j,\"enabled\":%j,"
                        "\"id\":%d}",
                        format_arg_string(address), format_arg_int(key.bits),
                        format_arg_string(get(accesslist, e.id, comment_column)),
                        format_arg_bool(e.allowed), format_arg_int(e.id));
            if (!first)
                append_char(out, ',');
            first = false;
            append(out, o);
        }
}

str acl_entries_json()
{
    acl_lock hold;
    str out = str_from_cstr("[");
    bool first = true;
    for (int t = ACL_TRANSPORT_UDP; t <= ACL_TRANSPORT_HTTP; t++)
        for (const auto& [key, e] : entry_maps[t]) {
            str o;
            str_format7(o,
                        "{\"adr\":%j,\"port\":%d,\"mask\":%d,\"type\":\"%s\",\"duration\":%d,"
                        "\"enabled\":%j,\"comment\":%j}",
                        format_arg_string(acl_key_address_text(key)), format_arg_int(key.port),
                        format_arg_int(key.bits), format_arg_cstr(transport_names[t]),
                        format_arg_long_as_int(timer_remaining_seconds(e.timer)),
                        format_arg_bool(e.allowed), format_arg_string(e.comment));
            if (!first)
                append_char(out, ',');
            first = false;
            append(out, o);
        }
    append_manual_lists(out, first, ipv4_lists, static_cast<int>(std::size(ipv4_lists)), false);
    append_manual_lists(out, first, ipv6_lists, static_cast<int>(std::size(ipv6_lists)), true);
    append_char(out, ']');
    return out;
}

int acl_address_count()
{
    acl_lock hold;
    return static_cast<int>(failures.size());
}

int acl_failure_count()
{
    acl_lock hold;
    return static_cast<int>(timeline.size());
}

int64_t acl_failure_weight(const str& address)
{
    acl_lock hold;
    int n = string_length(address);
    int64_t sum = 0;
    socket_address a;
    a.address = address;
    auto web = failures.find(failure_key(a, ACL_TRANSPORT_HTTP));
    if (web != failures.end())
        sum += web->second.sum;
    for (const auto& [key, record] : failures)
        if (string_length(key) == n + 2 && equals(str_left(key, n), address))
            sum += record.sum;
    return sum;
}

void acl_clear()
{
    acl_lock hold;
    for (int t = 0; t < 4; t++) {
        entry_lookup[t].clear();
        entry_maps[t].clear();
        trust_counts[t].clear();
        connection_counts[t].clear();
    }
    for (manual_list& l : ipv4_lists)
        l.entries.clear();
    for (manual_list& l : ipv6_lists)
        l.entries.clear();
    failures.clear();
    admissions.clear();
    timeline.clear();
}
