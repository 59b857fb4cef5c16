// The server side's stub resolver and its cache of answer texts.
//
// A request lives from request_dns until its answer is processed or its
// seventh retry timer expires:
//   request_dns --send to current server, arm 500 ms--> PENDING
//   PENDING --timer (count 1..6): send to every server, arm 1-4 s--> PENDING
//   PENDING --answer with the request's id and question--> cached, callbacks
//   PENDING --timer (count 7)--> negative entry for 10 s, callbacks
// Cache entries live until their TTL runs out (unregister_entry) or a later
// answer replaces value and TTL.
#include "net/dns.h"

#include <cstdint>
#include <map>
#include <vector>

#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "net/dns_servers.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/server_loops.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

struct dns_pending_request {
    int id = 0;
    std::vector<callback_argument> callbacks;
    str name;            // as requested, completed with the default domain
    dns_type type = DNS_A;
    str query;           // the encoded query message
    int retry_count = 0;
    timeout retry_timer;
};

struct dns_cache_entry {
    str value;
    timeout expiry;      // unregister_entry with the key
};

struct dns_resolver {
    std::map<int, dns_pending_request> pending; // id -> request
    std::map<str, int> pending_ids;             // key -> id
    str current_server;                         // raw address; empty until chosen
    std::vector<str> resend_servers;            // where retries go
    std::map<str, dns_cache_entry> cache;       // key -> entry
    int next_id = 1;
    bool sequential_ids = false; // tests set the next id; else ids are random
};

// Never destroyed: timers and other threads may still reach it while
// static destructors run at exit.
dns_resolver& global_resolver = *new dns_resolver();
trace_mutex dns_mutex;

void (*dns_send_query)(const str& address, const str& query) = udp_send_to_address;
str etc_hosts_path = str_from_cstr("/etc/hosts");
int dns_server_port = 53;

namespace {

// A CNAME chain longer than this is treated as a loop.
constexpr int DNS_CNAME_CHAIN_MAX = 16;
// Pointer jumps one name may take; a pointer chain back to itself ends there.
constexpr int DNS_NAME_JUMPS_MAX = 64;
constexpr int DNS_NAME_CHARS_MAX = 256;
constexpr int DNS_RETRIES_MAX = 7;
constexpr int DNS_GIVE_UP_TTL = 10;
constexpr int DNS_NEGATIVE_TTL = 60;
constexpr int DNS_TTL_MAX = 86400; // one day

// Wire record types.
constexpr int RR_A = 1;
constexpr int RR_CNAME = 5;
constexpr int RR_SOA = 6;
constexpr int RR_AAAA = 28;
constexpr int RR_SRV = 33;
constexpr int RR_NAPTR = 35;

// Delay before retry n + 1, by the retry count when the timer is armed.
const int retry_delay_ms[DNS_RETRIES_MAX] = { 500, 1000, 2000, 4000, 4000, 4000, 4000 };

int byte_at(const str& m, int i) { return string_char_at(m, i); }
int u16_at(const str& m, int i) { return byte_at(m, i) << 8 | byte_at(m, i + 1); }
int32_t i32_at(const str& m, int i)
{
    uint32_t v = static_cast<uint32_t>(u16_at(m, i)) << 16 | static_cast<uint32_t>(u16_at(m, i + 2));
    return static_cast<int32_t>(v);
}

int query_type_code(dns_type type)
{
    switch (type) {
    case DNS_SRV: return RR_SRV;
    case DNS_NAPTR: return RR_NAPTR;
    case DNS_AAAA: return RR_AAAA;
    default: return RR_A; // A, and CNAME, which an A query brings along
    }
}

str dns_key(dns_type type, const str& name)
{
    return dns_type_name(type) + space_str + name;
}

void log_dns(int level, const str& line, const str& attachment = empty_str)
{
    log_add_message_global(LOG_DNS, level, 0, line, attachment);
}

void log_invalid_name(const str& name)
{
    if (!log_enabled(LOG_DNS, 1))
        return;
    str line;
    str_format1(line, "DNS: Received invalid address specification %s",
                format_arg_string(hex_encode(name, false)));
    log_dns(1, line);
}

// An IPv4 or IPv6 literal ("127.0.0.1", "::1", "[::1]") is its own
// answer: no server is asked, so a dead or unset resolver never delays a
// call to an address. A literal of the other family, and any SRV, NAPTR
// or CNAME of a literal, resolves to nothing.
bool literal_answer(const str& name, dns_type type, str& out)
{
    str text = name;
    int n = string_length(text);
    if (n >= 2 && string_char_at(text, 0) == '[' && string_char_at(text, n - 1) == ']')
        text = substr(text, 1, n - 2);
    bool v4 = is_dotted_quad(text);
    bool v6 = false;
    if (!v4 && find_char(text, ':') >= 0) {
        v6 = true;
        for (int i = 0; v6 && i < string_length(text); i++) {
            int c = string_char_at(text, i);
            v6 = hex_digit_value(c) >= 0 || c == ':' || c == '.';
        }
        v6 = v6 && string_length(parse_ip_address(text)) == 16;
    }
    if (!v4 && !v6)
        return false;
    str_clear(out);
    if (type == DNS_A && v4)
        out = format_ip_address(parse_ip_address(text), false);
    else if (type == DNS_AAAA && v6)
        out = format_ip_address(parse_ip_address(text), true);
    return true;
}

// A name without a dot gets the resolver file's search domain. The whole
// name is lower-cased afterwards, so cache keys never depend on the case
// of the domain or of the requester's text.
str complete_name(const str& name)
{
    str domain = get_default_domain();
    str completed = name;
    if (!string_is_empty(domain) && string_is_empty(field(name, 1, '.')))
        completed = name + dot_str + domain;
    return to_lower(completed);
}

// The last question's name and wire type; the offset after the questions.
// type is -1 when the message has none.
int read_questions(const str& m, str& name, int& type)
{
    int count = u16_at(m, 4);
    int pos = 12;
    type = -1;
    str_clear(name);
    for (int i = 0; i < count && pos < string_length(m); i++) {
        pos = read_dns_name(m, pos, name);
        type = u16_at(m, pos);
        pos += 4;
    }
    return pos;
}

// Folding a record's TTL into a list's: the smallest wins (0 is unset).
void fold_ttl(int& list_ttl, int ttl)
{
    if (list_ttl == 0 || ttl < list_ttl)
        list_ttl = ttl;
}

void unregister_entry(const str& key);
void resend_request(int id);
void answer_literal(int id);
void call_and_delete(dns_resolver& r, int id);

// One record of the answer section between data and data_end, which lie
// inside the message. True when it answers the question.
bool take_answer_record(dns_resolver& r, const str& m, const str& owner, int type, int ttl,
                        int data, int data_end, const str& qname, int qtype, str& srv_list,
                        int& srv_ttl, str& naptr_list, int& naptr_ttl)
{
    int length = data_end - data;
    bool for_question = equals(owner, qname);
    switch (type) {
    case RR_A:
        if (length < 4)
            return false;
        add_cache(r, owner, format_ip_address(substr(m, data, 4), false), ttl, DNS_A);
        return for_question && type == qtype;
    case RR_AAAA:
        if (length < 16)
            return false;
        add_cache(r, owner, format_ip_address(substr(m, data, 16), true), ttl, DNS_AAAA);
        return for_question && type == qtype;
    case RR_CNAME: {
        str target;
        read_dns_name(m, data, target);
        if (!is_plain_dns_name(target)) {
            log_invalid_name(target);
            return false;
        }
        add_cache(r, owner, target, ttl, DNS_CNAME);
        return for_question;
    }
    case RR_SRV: {
        if (length < 7)
            return false;
        int priority = u16_at(m, data);
        int weight = u16_at(m, data + 2);
        int port = u16_at(m, data + 4);
        str target;
        read_dns_name(m, data + 6, target);
        if (port == 0) {
            if (log_enabled(LOG_DNS, 3)) {
                str line;
                str_format1(line, "Received DNS SRV answer with port set to zero for domain %s",
                            format_arg_string(owner));
                log_dns(3, line);
            }
            return false;
        }
        if (!is_plain_dns_name(target) || !for_question) {
            log_invalid_name(target);
            return false;
        }
        str line;
        str_format4(line, "%d %d %s %d\r\n", format_arg_int(priority), format_arg_int(weight),
                    format_arg_string(target), format_arg_int(port));
        append(srv_list, line);
        fold_ttl(srv_ttl, ttl);
        return type == qtype;
    }
    case RR_NAPTR: {
        if (length < 7)
            return false;
        int order = u16_at(m, data);
        int preference = u16_at(m, data + 2);
        int pos = data + 4;
        str strings[3];
        for (str& s : strings) {
            int n = byte_at(m, pos);
            if (pos + 1 + n > data_end)
                return false; // a string runs past the record
            s = substr(m, pos + 1, n);
            if (string_is_empty(s))
                s = str_from_cstr("-");
            pos += 1 + n;
        }
        if (pos >= data_end)
            return false;
        str replacement;
        read_dns_name(m, pos, replacement);
        fold_ttl(naptr_ttl, ttl);
        if (!for_question)
            return false;
        str line;
        str_format6(line, "%d %d %s %s %s %s\r\n", format_arg_int(order),
                    format_arg_int(preference), format_arg_string(strings[0]),
                    format_arg_string(strings[1]), format_arg_string(strings[2]),
                    format_arg_string(replacement));
        append(naptr_list, line);
        return type == qtype;
    }
    default:
        return false;
    }
}

// False when the message is refused: no response, another opcode, or a
// response code other than 0, 2, 3 and 5 (the request stays pending and
// is retried).
bool process_answer(dns_resolver& r, const str& m, int id)
{
    if ((byte_at(m, 2) & 0xF8) != 0x80)
        return false;
    int rcode = byte_at(m, 3) & 0x0F;
    if (rcode != 0 && rcode != 2 && rcode != 3 && rcode != 5)
        return false;
    int answer_count = u16_at(m, 6);
    int authority_count = u16_at(m, 8);
    int length = string_length(m);

    str qname;
    int qtype = 0;
    int pos = read_questions(m, qname, qtype);

    bool answered = false;
    str srv_list, naptr_list;
    int srv_ttl = 0, naptr_ttl = 0;
    struct answer_record {
        str owner;
        int type, ttl, data, end;
    };
    std::vector<answer_record> records;
    for (int i = 0; i < answer_count && pos < length; i++) {
        str owner;
        pos = read_dns_name(m, pos, owner);
        if (pos + 10 > length)
            break;
        int type = u16_at(m, pos);
        int rr_class = u16_at(m, pos + 2);
        int ttl = i32_at(m, pos + 4);
        int data = pos + 10;
        pos = data + u16_at(m, pos + 8);
        if (pos > length)
            break; // cut short: the record's data is not all there
        if (rcode != 0 || rr_class != 1)
            continue;
        records.push_back({ owner, type, ttl, data, pos });
    }
    // Only the question's name and the names its CNAME records lead to may
    // enter the cache: anything else in an answer is a server's (or a
    // spoofer's) claim about names nobody asked for.
    std::vector<str> chain{ qname };
    for (bool grew = true; grew && static_cast<int>(chain.size()) <= DNS_CNAME_CHAIN_MAX;) {
        grew = false;
        for (const answer_record& a : records) {
            if (a.type != RR_CNAME)
                continue;
            bool owner_in = false, target_in = false;
            str target;
            read_dns_name(m, a.data, target);
            for (const str& c : chain) {
                owner_in = owner_in || equals(c, a.owner);
                target_in = target_in || equals(c, target);
            }
            if (owner_in && !target_in && is_plain_dns_name(target)) {
                chain.push_back(target);
                grew = true;
            }
        }
    }
    for (const answer_record& a : records) {
        bool owned = false;
        for (const str& c : chain)
            owned = owned || equals(c, a.owner);
        if (!owned) {
            if (log_enabled(LOG_DNS, 5)) {
                str line;
                str_format2(line, "DNS: Record for %s is no answer to %s, ignored",
                            format_arg_string(a.owner), format_arg_string(qname));
                log_dns(5, line);
            }
            continue;
        }
        if (take_answer_record(r, m, a.owner, a.type, a.ttl, a.data, a.end, qname, qtype,
                               srv_list, srv_ttl, naptr_list, naptr_ttl))
            answered = true;
    }
    if (!string_is_empty(srv_list))
        add_cache(r, qname, srv_list, srv_ttl, DNS_SRV);
    if (!string_is_empty(naptr_list))
        add_cache(r, qname, naptr_list, naptr_ttl, DNS_NAPTR);

    // The negative TTL is the refresh interval of the last start-of-authority
    // record; other authority records (a referral's NS) carry no such field.
    int negative_ttl = DNS_NEGATIVE_TTL;
    for (int i = 0; i < authority_count && pos < length; i++) {
        str owner;
        pos = read_dns_name(m, pos, owner);
        if (pos + 10 > length)
            break;
        int type = u16_at(m, pos);
        int data = pos + 10;
        pos = data + u16_at(m, pos + 8);
        if (pos > length)
            break;
        if (type != RR_SOA)
            continue;
        str primary, mailbox;
        int p = read_dns_name(m, data, primary);
        p = read_dns_name(m, p, mailbox);
        if (p + 8 <= pos)
            negative_ttl = i32_at(m, p + 4);
    }

    if (!answered) {
        str name;
        dns_type type = DNS_A;
        bool found = false;
        {
            trace_lock hold(dns_mutex, "process_answer", 1);
            auto it = r.pending.find(id);
            if (it != r.pending.end()) {
                name = it->second.name;
                type = it->second.type;
                found = true;
            }
        }
        str value;
        if (found && !cache_lookup(r, name, type, value))
            add_cache(r, name, empty_str, negative_ttl, type);
    }
    return true;
}

void unregister_entry(const str& key)
{
    bool erased;
    {
        trace_lock hold(dns_mutex, "unregister_entry", 1);
        erased = global_resolver.cache.erase(key) > 0;
    }
    if (erased && log_enabled(LOG_DNS, 8)) {
        str line;
        str_format1(line, "DNS: %s expired", format_arg_string(key));
        log_dns(8, line);
    }
}

void answer_literal(int id) { call_and_delete(global_resolver, id); }

void resend_request(int id)
{
    dns_resolver& r = global_resolver;
    str name;
    dns_type type = DNS_A;
    {
        trace_lock hold(dns_mutex, "resend_request", 1);
        auto it = r.pending.find(id);
        if (it == r.pending.end()) {
            if (log_enabled(LOG_DNS, 0)) {
                str line;
                str_format1(line, "DNS: Resending packet %d not found", format_arg_int(id));
                log_dns(0, line);
            }
            return;
        }
        dns_pending_request& p = it->second;
        p.retry_count++;
        if (p.retry_count < DNS_RETRIES_MAX) {
            if (p.retry_count == 1)
                r.resend_servers = get_dns_servers();
            if (!string_is_empty(p.query))
                for (const str& server : r.resend_servers)
                    dns_send_query(server, p.query);
            callback(p.retry_timer, srv_timer_queue, ms_to_ns(retry_delay_ms[p.retry_count]),
                     callback_argument_int(resend_request, id));
            return;
        }
        if (log_enabled(LOG_DNS, 6)) {
            str line;
            str_format2(line, "DNS: %d retry attempts failed for Id %d. Giving up...",
                        format_arg_int(DNS_RETRIES_MAX), format_arg_int(id));
            log_dns(6, line);
        }
        name = p.name;
        type = p.type;
    }
    add_cache(r, name, empty_str, DNS_GIVE_UP_TTL, type);
    call_and_delete(r, id);
}

void call_and_delete(dns_resolver& r, int id)
{
    mutex_must_own(srv_run_mutex, "call_and_delete", 1);
    std::vector<callback_argument> calls;
    {
        trace_lock hold(dns_mutex, "call_and_delete", 2);
        auto it = r.pending.find(id);
        if (it == r.pending.end())
            return;
        dns_pending_request& p = it->second;
        calls.swap(p.callbacks);
        str key = dns_key(p.type, p.name);
        if (log_enabled(LOG_DNS, 9)) {
            str line;
            str_format3(line, "DNS: erasing %s, id %d retry count %d,", format_arg_string(key),
                        format_arg_int(id), format_arg_int(p.retry_count));
            log_dns(9, line);
        }
        auto pid = r.pending_ids.find(key);
        if (pid != r.pending_ids.end() && pid->second == id)
            r.pending_ids.erase(pid);
        r.pending.erase(it);
    }
    for (const callback_argument& cb : calls)
        callback_argument_call(cb);
}

bool cache_lookup_chain(dns_resolver& r, const str& name, dns_type type, str& out,
                        std::vector<str>& seen)
{
    if (literal_answer(name, type, out))
        return true;
    str n = complete_name(name);
    str_clear(out);
    if (type == DNS_A || type == DNS_AAAA) {
        str text = read_etc_hosts(n);
        if (!string_is_empty(text) &&
            string_length(parse_ip_address(text)) == (type == DNS_A ? 4 : 16)) {
            out = text;
            return true;
        }
    }
    {
        trace_lock hold(dns_mutex, "cache_lookup", 1);
        auto it = r.cache.find(dns_key(type, n));
        if (it != r.cache.end()) {
            out = it->second.value;
            return true;
        }
    }
    if (type == DNS_CNAME)
        return false;
    str canonical;
    if (!cache_lookup_chain(r, n, DNS_CNAME, canonical, seen) || string_is_empty(canonical))
        return false;
    bool loop = static_cast<int>(seen.size()) >= DNS_CNAME_CHAIN_MAX;
    for (const str& s : seen)
        loop = loop || equals(s, n);
    if (loop)
        return true; // a chain that returns to itself resolves to nothing
    seen.push_back(n);
    return cache_lookup_chain(r, canonical, type, out, seen);
}

struct hosts_state {
    bool was_read = false;
    int64_t read_at = 0;      // monotonic ns of the last read
    str text;                 // the file as last read
    std::map<str, str> names; // lower-case name -> address text
};

hosts_state& hosts()
{
    static hosts_state& s = *new hosts_state();
    return s;
}

void parse_hosts(hosts_state& h)
{
    static const str word_chars = str_from_cstr(" \t");
    h.names.clear();
    str rest = h.text;
    while (!string_is_empty(rest)) {
        str line = trim(pop_line(rest), blank_chars);
        if (string_is_empty(line) || string_char_at(line, 0) == '#')
            continue;
        // Split at tabs too: the usual hosts file separates its columns
        // with them.
        str address = word_by_set(line, 0, word_chars);
        static const str zero4 = str_fill_byte(0, 4);
        if (equals(parse_ip_address(address), zero4))
            continue;
        for (int i = 1;; i++) {
            str name = word_by_set(line, i, word_chars);
            if (string_is_empty(name))
                break;
            h.names[to_lower(name)] = address;
        }
    }
}

} // namespace

str dns_type_name(int type)
{
    static const char* const names[] = { "A", "SRV", "CNAME", "NAPTR", "AAAA" };
    if (type < 0 || type > 4)
        return str();
    return str_from_cstr(names[type]);
}

bool is_plain_dns_name(const str& name)
{
    int n = string_length(name);
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++)
        if (string_char_at(name, i) >= 0xC0)
            return false;
    return true;
}

int read_dns_name(const str& m, int offset, str& name)
{
    str_clear(name);
    int length = string_length(m);
    int pos = offset;
    int after = -1; // offset after the name where it began, once a pointer is taken
    int jumps = 0;
    for (;;) {
        if (pos < 0 || pos >= length) {
            // A read past the end gives 0, which ends the name.
            if (after < 0)
                after = pos + 1;
            break;
        }
        int n = byte_at(m, pos);
        if (n == 0) {
            if (after < 0)
                after = pos + 1;
            break;
        }
        if (n >= 0xC0) {
            if (after < 0)
                after = pos + 2;
            if (++jumps > DNS_NAME_JUMPS_MAX)
                break;
            pos = (n & 0x3F) << 8 | byte_at(m, pos + 1);
            continue;
        }
        if (pos + 1 + n > length) {
            if (after < 0)
                after = length;
            break; // the label runs past the end
        }
        if (string_length(name) < DNS_NAME_CHARS_MAX) {
            if (!string_is_empty(name))
                append_char(name, '.');
            append(name, to_lower(substr(m, pos + 1, n)));
        } else if (after >= 0) {
            break; // full, and where the name ends is known
        }
        pos += 1 + n;
    }
    return after;
}

str build_dns_query(const str& name, int id, dns_type type)
{
    str q;
    const uint8_t header[12] = { static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0,
                                 0, 1, 0, 0, 0, 0, 0, 0 };
    append_bytes(q, header, 12);
    int name_bytes = 1;
    for (int i = 0;; i++) {
        str label = to_lower(trim(field(name, i, '.'), blank_chars));
        if (string_is_empty(label))
            break;
        // RFC 1035 2.3.4: labels of at most 63 bytes, names of at most 255.
        name_bytes += 1 + string_length(label);
        if (string_length(label) > 63 || name_bytes > 255)
            return str();
        append_char(q, static_cast<uint8_t>(string_length(label)));
        append(q, label);
    }
    int code = query_type_code(type);
    const uint8_t tail[5] = { 0, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 1 };
    append_bytes(q, tail, 5);
    return q;
}

bool cache_lookup(dns_resolver& r, const str& name, dns_type type, str& out)
{
    std::vector<str> seen;
    return cache_lookup_chain(r, name, type, out, seen);
}

str resolve_cname_chain(dns_resolver& r, const str& name)
{
    str current = name;
    std::vector<str> seen;
    seen.push_back(to_lower(name));
    for (int i = 0; i < DNS_CNAME_CHAIN_MAX; i++) {
        str value;
        if (!cache_lookup(r, current, DNS_CNAME, value))
            break;
        str next = word_by_set(value, 0, space_str);
        if (string_is_empty(next) || equals(next, current))
            break;
        bool repeated = false;
        for (const str& s : seen)
            repeated = repeated || equals(s, next);
        if (repeated)
            break;
        seen.push_back(next);
        current = next;
    }
    return current;
}

void request_dns(dns_resolver& r, const str& name, dns_type type, const callback_argument& cb)
{
    if (string_is_empty(name)) {
        if (log_enabled(LOG_DNS, 6))
            log_dns(6, str_from_cstr("DNS: Cannot resolve empty DNS address"));
        return;
    }
    str literal;
    bool is_literal = literal_answer(name, type, literal);
    // Lower-cased like the cache keys, so that a negative entry written for
    // this request is found by the requester's next lookup.
    str n = is_literal ? name : complete_name(name);
    trace_lock hold(dns_mutex, "request_dns", 1);
    str key = dns_key(type, n);
    auto pid = r.pending_ids.find(key);
    auto joined = pid == r.pending_ids.end() ? r.pending.end() : r.pending.find(pid->second);
    if (joined != r.pending.end()) {
        joined->second.callbacks.push_back(cb);
        if (log_enabled(LOG_DNS, 8)) {
            str line;
            str_format1(line, "DNS: we have already a request pending for this address %s",
                        format_arg_string(key));
            log_dns(8, line);
        }
        return;
    }
    // Random ids, so an off-path sender cannot guess which answer would be
    // taken; an id still in use is skipped.
    if (!r.sequential_ids) {
        for (int tries = 0; tries < 16; tries++) {
            int candidate = static_cast<int>(random_between(1, 65535));
            if (r.pending.count(candidate) == 0) {
                r.next_id = candidate;
                break;
            }
        }
    }
    for (int tries = 0; tries < 65535 && r.pending.count(r.next_id) > 0; tries++)
        r.next_id = r.next_id >= 65535 ? 1 : r.next_id + 1;
    int id = r.next_id;
    r.next_id = id >= 65535 ? 1 : id + 1;

    dns_pending_request& p = r.pending[id];
    p.id = id;
    p.name = n;
    p.type = type;
    p.query = build_dns_query(n, id, type);
    p.retry_count = 0;
    p.callbacks.push_back(cb);
    r.pending_ids[key] = id;
    if (is_literal) {
        // cache_lookup answers it; the requester still hears back once,
        // from the timer queue as after a query, never from inside this call.
        callback(p.retry_timer, srv_timer_queue, 0, callback_argument_int(answer_literal, id));
        return;
    }
    callback(p.retry_timer, srv_timer_queue, ms_to_ns(retry_delay_ms[0]),
             callback_argument_int(resend_request, id));

    if (string_is_empty(r.current_server)) {
        std::vector<str> servers = get_dns_servers();
        if (servers.empty()) {
            if (log_enabled(LOG_DNS, 4))
                log_dns(4, str_from_cstr("DNS: No server found"));
        } else {
            r.current_server = servers[0];
            if (log_enabled(LOG_DNS, 8)) {
                str line;
                str_format1(line, "DNS: Use DNS server %s",
                            format_arg_string(format_ip_address(r.current_server, false)));
                log_dns(8, line);
            }
        }
    }
    if (string_is_empty(r.current_server))
        return;
    if (string_is_empty(p.query)) {
        // Nothing a server could parse; the retries give up as for a silent server.
        if (log_enabled(LOG_DNS, 3)) {
            str line;
            str_format1(line, "DNS: Cannot encode DNS name %s, not sent", format_arg_string(n));
            log_dns(3, line);
        }
        return;
    }
    dns_send_query(r.current_server, p.query);
    if (log_enabled(LOG_DNS, 8)) {
        str line;
        str_format2(line, "DNS: Request %s from server %s", format_arg_string(n),
                    format_arg_string(format_ip_address(r.current_server, false)));
        log_dns(8, line);
    }
}

static bool is_multicast(const str& raw)
{
    int n = string_length(raw);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(str_peek(raw));
    return (n == 4 && (b[0] & 0xF0) == 0xE0) || (n == 16 && b[0] == 0xFF);
}

// Answers are taken only from a server the query went to; a multicast
// server is answered by whichever host holds the name, from its own
// address. dns_mutex held.
static bool known_sender(const dns_resolver& r, const socket_address& sender)
{
    std::vector<str> servers = get_dns_servers();
    servers.push_back(r.current_server);
    servers.insert(servers.end(), r.resend_servers.begin(), r.resend_servers.end());
    for (const str& server : servers) {
        if (is_multicast(server))
            return true;
        if (equals(server, sender.address) && sender.port == dns_server_port)
            return true;
    }
    return false;
}

void on_pdu_available(dns_resolver& r, const str& packet, const socket_address& sender)
{
    mutex_must_own(srv_run_mutex, "on_pdu_available", 1);
    int id = u16_at(packet, 0);
    str qname;
    int qtype = -1;
    read_questions(packet, qname, qtype);
    {
        trace_lock hold(dns_mutex, "on_pdu_available", 2);
        auto it = r.pending.find(id);
        if (it == r.pending.end())
            return;
        const dns_pending_request& p = it->second;
        if (!known_sender(r, sender)) {
            if (log_enabled(LOG_DNS, 4)) {
                str line;
                str_format1(line, "DNS: Answer from unknown server %s ignored",
                            format_arg_string(format_ip_port(sender)));
                log_dns(4, line);
            }
            return;
        }
        // The question as the query carried it: trimmed, lower-case labels.
        str asked;
        read_dns_name(p.query, 12, asked);
        if (string_is_empty(p.query) || qtype != query_type_code(p.type) ||
            !equals_nocase(qname, asked))
            return;
    }
    if (!process_answer(r, packet, id))
        return;
    {
        trace_lock hold(dns_mutex, "on_pdu_available", 3);
        for (const str& server : r.resend_servers)
            if (equals(server, sender.address)) {
                r.current_server = server;
                break;
            }
    }
    call_and_delete(r, id);
}

void on_pdu_available(const str& packet, const socket_address& sender)
{
    on_pdu_available(global_resolver, packet, sender);
}

void add_cache(dns_resolver& r, const str& name, const str& value, int ttl_seconds, dns_type type)
{
    if (ttl_seconds < 1) {
        if (log_enabled(LOG_DNS, 6)) {
            str line;
            str_format1(line, "DNS: TTL %d is less that 1 sec, default it to 1",
                        format_arg_int(ttl_seconds));
            log_dns(6, line);
        }
        ttl_seconds = 1;
    }
    // A long-lived entry would pin a poisoned or stale answer for good.
    if (ttl_seconds > DNS_TTL_MAX)
        ttl_seconds = DNS_TTL_MAX;
    str key = dns_key(type, name);
    bool added = false;
    {
        trace_lock hold(dns_mutex, "add_cache", 1);
        auto it = r.cache.find(key);
        if (it == r.cache.end()) {
            it = r.cache.emplace(key, dns_cache_entry()).first;
            added = true;
        }
        it->second.value = value;
        callback(it->second.expiry, srv_timer_queue, seconds_to_ns(ttl_seconds),
                 callback_argument_str(unregister_entry, key));
    }
    if (added && log_enabled(LOG_DNS, 8)) {
        str line;
        str_format2(line, "DNS: Add %s (ttl=%d)", format_arg_string(key),
                    format_arg_int(ttl_seconds));
        log_dns(8, line, value);
    }
}

str json_stringify(dns_resolver& r)
{
    trace_lock hold(dns_mutex, "json_stringify", 1);
    str out = str_from_cstr("[");
    bool first = true;
    for (const auto& [key, entry] : r.cache) {
        int blank = find_char(key, ' ');
        str item;
        str_format4(item, "{\"type\":%j,\"name\":%j,\"value\":%j,\"duration\":%j}",
                    format_arg_string(str_left(key, blank < 0 ? string_length(key) : blank)),
                    format_arg_string(blank < 0 ? str() : substr_from(key, blank + 1)),
                    format_arg_string(entry.value),
                    format_arg_long_as_int(timer_remaining_seconds(entry.expiry)));
        if (!first)
            append_char(out, ',');
        append(out, item);
        first = false;
    }
    append_char(out, ']');
    return out;
}

str read_etc_hosts(const str& name)
{
    hosts_state& h = hosts();
    int64_t now = srv_timer_queue.clock();
    if (!h.was_read || ns_diff_ms(now, h.read_at) > 2000) {
        str text = read_file(etc_hosts_path, true);
        bool changed = !h.was_read || !equals(text, h.text);
        h.was_read = true;
        h.read_at = now;
        if (changed) {
            h.text = text;
            parse_hosts(h);
        }
    }
    auto it = h.names.find(name);
    return it == h.names.end() ? str() : it->second;
}

int dns_pending_count(dns_resolver& r)
{
    trace_lock hold(dns_mutex, "dns_pending_count", 1);
    return static_cast<int>(r.pending.size());
}

int dns_cache_size(dns_resolver& r)
{
    trace_lock hold(dns_mutex, "dns_cache_size", 1);
    return static_cast<int>(r.cache.size());
}

int dns_next_id(dns_resolver& r)
{
    trace_lock hold(dns_mutex, "dns_next_id", 1);
    return r.next_id;
}

void dns_set_next_id(dns_resolver& r, int id)
{
    trace_lock hold(dns_mutex, "dns_set_next_id", 1);
    r.next_id = id > 0 ? id : 1;
    r.sequential_ids = id > 0;
}

str dns_current_server(dns_resolver& r)
{
    trace_lock hold(dns_mutex, "dns_current_server", 1);
    return r.current_server;
}

void dns_resolver_reset(dns_resolver& r)
{
    trace_lock hold(dns_mutex, "dns_resolver_reset", 1);
    r.pending.clear();
    r.pending_ids.clear();
    str_clear(r.current_server);
    r.resend_servers.clear();
    r.cache.clear();
    r.next_id = 1;
}

void dns_hosts_reset()
{
    hosts_state& h = hosts();
    h.was_read = false;
    h.read_at = 0;
    str_clear(h.text);
    h.names.clear();
}
