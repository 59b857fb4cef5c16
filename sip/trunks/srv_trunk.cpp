/*
 * Keeps the table of trunks by key, with two side indexes that map a line tag or a Call-ID to a
 * key rather than to a record, so such a lookup goes through two maps. Discovery results gather in
 * the staging sets through add_to_trusted and add_to_inbound; finish_trusted_address then copies
 * them to the live sets, posts them and goes on to registration or to a timed new discovery. The
 * table and the indexes are shared state, and several functions insist that the caller holds
 * srv_run_mutex.
 */
#include "sip/trunks/srv_trunk.h"

#include <vector>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_messages.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"
#include "sip/transport/send_packet.h"
#include "sip/transport/transport_services.h"
#include "sip/trunks/trunk_services.h"

srv_trunk_table srvtrunks;
trunk_index trunk_line_index;
trunk_index trunk_callid_index;

// The reference stays good while other trunks are added, since a std::map does not move its
// elements.
srv_trunk& srv_trunk_get_or_add(srv_trunk_table& table, const str& key)
{
    auto it = table.find(key);
    if (it != table.end())
        return it->second;
    srv_trunk& t = table[key];
    t.key = key;
    return t;
}

srv_trunk* srv_trunk_find(const str& key)
{
    auto it = srvtrunks.find(key);
    return it == srvtrunks.end() ? nullptr : &it->second;
}

int srvtrunks_size() { return static_cast<int>(srvtrunks.size()); }

srv_trunk_table::iterator find_from_index(trunk_index& index, const str& name)
{
    mutex_must_own(srv_run_mutex, "find_from_index", 1);
    auto it = index.find(name);
    // An index entry may outlive its trunk; the second lookup then yields srvtrunks.end() too, so
    // callers need just one test.
    if (it == index.end())
        return srvtrunks.end();
    return srvtrunks.find(it->second);
}

void index_trunk(trunk_index& index, const str& name, const srv_trunk& trunk)
{
    index[name] = trunk.key;
}

void unindex_trunk(trunk_index& index, const str& name) { index.erase(name); }

void set_trunk_line_id(srv_trunk& trunk, const str& text)
{
    // Trunks of other types get their tag from ensure_registration_identity, so this call leaves
    // them alone.
    if (!equals_cstr(trunk.type, "wrtc"))
        return;
    trunk.line_tag = text;
    index_trunk(trunk_line_index, text, trunk);
}

str trunk_label(const str& key)
{
    const srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return key;
    str out;
    str_format2(out, "%s (%s)", format_arg_string(t->name), format_arg_string(key));
    return out;
}

void clear_srv_trunks()
{
    srvtrunks.clear();
    trunk_line_index.clear();
    trunk_callid_index.clear();
}

int srv_trunk_sip_port(const str& key)
{
    const srv_trunk* t = srv_trunk_find(key);
    return t == nullptr ? 0 : t->sip_port;
}

bool srv_trunk_has_ice(const str& key)
{
    const srv_trunk* t = srv_trunk_find(key);
    return t != nullptr && t->ice;
}

// --- access-fail counters ---

static srv_trunk* counted_trunk(const str& key, const char* site)
{
    mutex_must_own(srv_run_mutex, site, 1);
    if (equals_cstr(key, "lo"))
        return nullptr;
    return srv_trunk_find(key);
}

uint32_t get_service_access_fail_count(const str& key)
{
    srv_trunk* t = counted_trunk(key, "get_service_access_fail_count");
    return t == nullptr ? 0 : t->access_fail_count;
}

void increase_service_access_fail_count(const str& key)
{
    if (srv_trunk* t = counted_trunk(key, "increase_service_access_fail_count"))
        t->access_fail_count++;
}

void reset_service_access_fail_count(const str& key)
{
    if (srv_trunk* t = counted_trunk(key, "reset_service_access_fail_count"))
        t->access_fail_count = 0;
}

// --- trusted addresses ---

void add_to_trusted(const str& key, int transport, const socket_address& address)
{
    mutex_must_own(srv_run_mutex, "add_to_trusted", 1);
    if (srv_trunk* t = srv_trunk_find(key))
        t->trusted_staging.insert(format_transport_address(transport, address));
}

void add_to_inbound(const str& key, const str& text)
{
    mutex_must_own(srv_run_mutex, "add_to_inbound", 1);
    if (srv_trunk* t = srv_trunk_find(key))
        t->inbound_staging.insert(text);
}

static void trunk_log(int level, int domain, const str& line)
{
    if (log_enabled(LOG_TRUNK, level))
        log_add_message_global(LOG_TRUNK, level, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(LOG_TRUNK, level, domain))
        log_add_message_domain(LOG_TRUNK, level, domain, line, empty_str);
}

void finish_trusted_address(const str& key)
{
    mutex_must_own(srv_run_mutex, "finish_trusted_address", 1);
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return;
    // The staging sets are copied, not moved; send_trunk_discover empties them when the next run
    // starts. Until this point the previous run's addresses stay in the live sets.
    t->trusted_addresses = t->trusted_staging;
    t->inbound_addresses = t->inbound_staging;
    bool has_account = !string_is_empty(t->reg_account);
    str label;
    str_format1(label, "Trunk %s", format_arg_string(t->name));

    for (const str& entry : t->inbound_addresses) {
        // An inbound entry names no transport, so it is posted under both codes, 1 and 2, and with
        // port 0 even where its text has a port.
        str raw = parse_ip_address(host_part(entry));
        post_trusted_address(raw, 0, 1, 0, label);
        post_trusted_address(raw, 0, 2, 0, label);
    }
    for (const str& entry : t->trusted_addresses) {
        int colon = find_char(entry, ':');
        str transport = colon < 0 ? entry : str_left(entry, colon);
        str rest = colon < 0 ? str() : substr_from(entry, colon + 1);
        str raw = parse_ip_address(host_part(rest));
        int port = to_int(port_part(rest));
        post_trusted_address(raw, port, equals_cstr(transport, "udp") ? 1 : 2, 0, label);
    }
    // The flow must go before the registration below is sent: send_trunk_registration aims at a
    // flow that is still set and would pass over the addresses just found.
    if (transport_is_set(t->flow_transport)) {
        t->flow_transport = TRANSPORT_NONE;
        t->flow_address = socket_address();
        t->flow_connection = str();
    }
    // A trunk with its own address list shows that list, any other what its proxy or registrar
    // resolved to; trunk_addresses makes the same choice for later status posts.
    const std::set<str>& published =
        string_is_empty(t->aadr) ? t->trusted_addresses : t->inbound_addresses;
    std::vector<str> list(published.begin(), published.end());
    post_trunk_status(t->key, str(), str(), str(), list);
    if (!list.empty() && (log_enabled(LOG_TRUNK, 8) ||
                          (t->domain > 0 && log_enabled_domain(LOG_TRUNK, 8, t->domain)))) {
        str line;
        str_format3(line, "Trunk %s (%s) is associated with the following addresses: %s",
                    format_arg_string(t->key), format_arg_string(t->name),
                    format_arg_string(join(list, ' ')));
        trunk_log(8, t->domain, line);
    }
    // The end of discovery is what sends the registration, so send_trunk_discover must lead here
    // even when it has nothing to resolve.
    if (has_account) {
        send_trunk_registration(key);
    } else if (string_is_empty(t->aadr) &&
               (!string_is_empty(t->outbound_proxy) || !string_is_empty(t->reg_registrar))) {
        // Nothing re-registers such a trunk, so its carrier's addresses
        // are looked up again now and then: a moved carrier is still known.
        callback(t->refresh_timer, srv_timer_queue, trunk_rediscover_seconds * 1000000000LL,
                 callback_argument_str(send_trunk_discover, t->key));
    }
}
