#include "sip/transport/pending_packet.h"

#include "core/sdes_mask.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "core/format.h"
#include "media/port/port_services.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"

namespace {

// Housekeeping looks at the table on one link in this many.
constexpr uint32_t HOUSEKEEPING_EVERY = 16;
constexpr int64_t EXPIRED_AFTER_S = 600;

uint32_t next_serial = 0;
uint32_t link_count = 0;
uint64_t link_sequence = 0;

using age_key = std::pair<int64_t, uint64_t>; // (created, link sequence)

struct pending_entry {
    packet_ref ref;
    age_key age;
};

using pending_map = std::multimap<str, pending_entry>;

struct pending_table {
    pending_map by_call_id;
    // The same entries by the creation time of their packets, so that the
    // purge touches only the expired ones instead of walking every entry.
    std::map<age_key, pending_map::iterator> by_age;
};

pending_table& table()
{
    static pending_table* t = new pending_table();
    return *t;
}

void erase_entry(pending_table& t, pending_map::iterator it)
{
    t.by_age.erase(it->second.age);
    t.by_call_id.erase(it);
}

// Packets come from a free list of their own: the pool's class above
// their size would take 4 KB for each of about 2.4 KB, and the response to
// every REGISTER keeps one for its transaction's 32 s. The list only grows,
// as the pool's classes do; it is touched under srv_run_mutex, as the
// counts are. With AddressSanitizer every packet stays a block of its own.
#if defined(__SANITIZE_ADDRESS__)
void* take_packet_memory() { return ::operator new(sizeof(pending_packet)); }
void give_packet_memory(void* p) { ::operator delete(p); }
#else
union packet_slot {
    packet_slot* next;
    alignas(pending_packet) unsigned char bytes[sizeof(pending_packet)];
};
constexpr size_t SLOTS_PER_REFILL = 26; // about 64 KB
packet_slot* free_slots = nullptr;

void* take_packet_memory()
{
    if (free_slots == nullptr) {
        auto* chunk = static_cast<packet_slot*>(std::malloc(sizeof(packet_slot) * SLOTS_PER_REFILL));
        if (chunk == nullptr)
            throw std::bad_alloc();
        for (size_t i = 0; i < SLOTS_PER_REFILL; i++) {
            chunk[i].next = free_slots;
            free_slots = &chunk[i];
        }
    }
    packet_slot* slot = free_slots;
    free_slots = slot->next;
    return slot;
}

void give_packet_memory(void* p)
{
    auto* slot = static_cast<packet_slot*>(p);
    slot->next = free_slots;
    free_slots = slot;
}
#endif

void add_ref(pending_packet* p) { p->ref_count++; }

void release_ref(pending_packet* p)
{
    if (--p->ref_count <= 0) {
        p->~pending_packet();
        give_packet_memory(p);
    }
}

int64_t now_ns() { return srv_timer_queue.clock(); }

bool is_expired(const pending_packet& p, int64_t now)
{
    int64_t age_ms = (now - p.created) / 1000000;
    return (age_ms + 500) / 1000 > EXPIRED_AFTER_S;
}

void housekeeping(pending_table& t)
{
    if (log_enabled(LOG_SIP, 7)) {
        str line;
        str_format1(line, "%d callids pending",
                    format_arg_int(static_cast<int>(t.by_call_id.size())));
        log_add_message_global(LOG_SIP, 7, 0, line, empty_str);
    }
    int64_t now = now_ns();
    std::vector<std::pair<pending_map::iterator, uint64_t>> expired;
    for (auto& [age, it] : t.by_age) {
        if (!is_expired(*packet_ref_get(it->second.ref), now))
            break;
        expired.emplace_back(it, age.second);
    }
    if (expired.empty())
        return;
    // Logged in table order: Call-ID, then link order within one.
    std::sort(expired.begin(), expired.end(), [](const auto& a, const auto& b) {
        if (!equals(a.first->first, b.first->first))
            return less_than(a.first->first, b.first->first);
        return a.second < b.second;
    });
    for (auto& e : expired) {
        if (log_enabled(LOG_SIP, 1))
            log_add_message_global(LOG_SIP, 1, 0, str_from_cstr("Found expired pending packet"),
                                   mask_sdes_keys(packet_ref_get(e.first->second.ref)->sent_text));
    }
    for (auto& e : expired)
        erase_entry(t, e.first);
}

} // namespace

void work_queue::push_front(const str& line)
{
    if (head > 0)
        lines[--head] = line;
    else
        lines.insert(lines.begin(), line);
}

void work_queue::push_front(const std::vector<str>& entries)
{
    if (entries.size() <= head) {
        head -= entries.size();
        std::copy(entries.begin(), entries.end(), lines.begin() + static_cast<std::ptrdiff_t>(head));
        return;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(head), entries.begin(), entries.end());
}

void work_queue::pop_front()
{
    str_clear(lines[head]);
    if (++head == lines.size())
        clear();
}

void pending_packet_init(pending_packet& p)
{
    p.serial = ++next_serial;
    p.ref_count = 0;
    str_clear(p.sent_text);
    sip_message_init(p.message);
    p.route_steps = 0;
    p.route_step_limit = 50;
    p.answered = false;
    str_clear(p.connection);
    p.destination = socket_address();
    p.transport = TRANSPORT_NONE;
    p.awaits_answer = false;
    p.work_list.clear();
    clear(p.retransmit_timer);
    p.retransmit_multiplier = 0;
    p.created = now_ns();
    clear(p.lifetime_timer);
    p.error_code = 404;
    p.error_reason = str_from_cstr("Not Found");
    str_clear(p.target_host);
}

pending_packet* pending_packet_new()
{
    pending_packet* p = new (take_packet_memory()) pending_packet();
    pending_packet_init(*p);
    return p;
}

void pending_packet_set_error(pending_packet& p, uint32_t code, const str& reason)
{
    p.error_code = code;
    p.error_reason = reason;
}

void pending_packet_install()
{
    packet_ref_set_hooks({ add_ref, release_ref });
}

void link_pending_packet(const str& call_id, const packet_ref& ref)
{
    mutex_must_own(srv_run_mutex, "link_pending_packet", 1);
    pending_table& t = table();
    pending_packet* p = packet_ref_get(ref);
    if (p != nullptr) {
        age_key age(p->created, ++link_sequence);
        auto it = t.by_call_id.emplace(call_id, pending_entry{ ref, age });
        t.by_age.emplace(age, it);
    }
    if (link_count++ % HOUSEKEEPING_EVERY == 0)
        housekeeping(t);
}

void erase_pending_packet(const packet_ref& ref, const str& call_id)
{
    mutex_must_own(srv_run_mutex, "erase_pending_packet", 1);
    // The caller may pass the table's own handle, which the erase destroys.
    packet_ref keep(ref);
    pending_table& t = table();
    auto range = t.by_call_id.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        if (packet_ref_same(it->second.ref, keep)) {
            erase_entry(t, it);
            break;
        }
    }
    if (pending_packet* p = packet_ref_get(keep)) {
        clear(p->retransmit_timer);
        clear(p->lifetime_timer);
    }
}

std::vector<packet_ref> pending_packets_of(const str& call_id)
{
    std::vector<packet_ref> out;
    auto range = table().by_call_id.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second.ref);
    return out;
}

int pending_table_size()
{
    return static_cast<int>(table().by_call_id.size());
}

void clear_pending_packets()
{
    pending_table& t = table();
    std::vector<packet_ref> held;
    for (auto& [id, e] : t.by_call_id)
        held.push_back(e.ref);
    t.by_age.clear();
    t.by_call_id.clear();
    for (packet_ref& r : held) {
        clear(packet_ref_get(r)->retransmit_timer);
        clear(packet_ref_get(r)->lifetime_timer);
    }
}

void pending_table_reset()
{
    clear_pending_packets();
    link_count = 0;
    next_serial = 0;
}

// --- what the call-port table asks of the SIP layer ---

void drop_pending_packets(const str& call_id, int port)
{
    pending_table& t = table();
    std::vector<pending_map::iterator> mine;
    auto range = t.by_call_id.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (packet_ref_get(it->second.ref)->message.port_number == port)
            mine.push_back(it);
    std::vector<packet_ref> held;
    for (auto it : mine) {
        held.push_back(it->second.ref);
        erase_entry(t, it);
    }
    for (packet_ref& r : held) {
        clear(packet_ref_get(r)->retransmit_timer);
        clear(packet_ref_get(r)->lifetime_timer);
    }
}
