// The system's own addresses: interface scan, public address, the route
// list of setting 91 with its answer cache, and the DNS server list of
// setting 397 or the resolver file.
#include "net/interfaces.h"

#include <sys/stat.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "config/settings.h"
#include "core/constants.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/trace_mutex.h"
#include "net/dns_servers.h"


str net_dev_path = str_from_cstr("/proc/net/dev");
str arp_table_path = str_from_cstr("/proc/net/arp");
str public_ip_path = str_from_cstr("publicip.txt");

bool (*interface_reader)(const str&, str&, str&, str&) = read_interface_ioctl;
str (*source_address_probe)(const str&) = kernel_source_address;

void ip_route_init(ip_route& r)
{
    str_clear(r.network);
    str_clear(r.mask);
    str_clear(r.local_address);
}

void ip_route_copy(ip_route& dst, const ip_route& src)
{
    dst.network = src.network;
    dst.mask = src.mask;
    dst.local_address = src.local_address;
}

ip_route& ip_route_assign(ip_route& dst, const ip_route& src)
{
    if (&dst != &src)
        ip_route_copy(dst, src);
    return dst;
}

void ip_route_destroy(ip_route& r)
{
    cleanup(r.local_address);
    cleanup(r.mask);
    cleanup(r.network);
}

namespace {

struct ip_state {
    std::vector<ip_route> routes;
    str public_address;                     // empty until set or read
    std::map<str, str> interface_addresses; // name -> dotted IPv4
    std::map<str, str> interface_netmasks;  // name -> dotted IPv4
    std::set<str> hardware_addresses;       // 6 bytes each
    std::map<str, str> local_address_cache; // destination -> local address
};

ip_state& state()
{
    static ip_state s;
    return s;
}

} // namespace

void ip_state_reset()
{
    trace_lock hold(ip_mutex, "ip_state_reset", 1);
    state() = ip_state();
    dns_servers_reset_nolock();
}

// --- helpers ---------------------------------------------------------------------

static bool is_any_address(const str& raw)
{
    return equals(raw, ipv4_any_address) || equals(raw, ipv6_any_address);
}

// A local address worth a route: a real 4- or 16-byte address that is set.
// Malformed IPv6 text parses to other lengths, which no socket can use.
static bool is_usable_local(const str& raw)
{
    int n = string_length(raw);
    return (n == 4 || n == 16) && !is_any_address(raw);
}

// Placeholder hardware addresses of virtual adapters begin 00 00, 00 1A 1B
// or 00 2A 2B; they repeat across hosts, so they do not identify this one.
static bool is_usable_mac(const uint8_t* mac)
{
    if (mac[0] != 0)
        return true;
    if (mac[1] == 0x00 && mac[2] == 0x00)
        return false;
    if (mac[1] == 0x1A && mac[2] == 0x1B)
        return false;
    if (mac[1] == 0x2A && mac[2] == 0x2B)
        return false;
    return true;
}

static void log_general(int level, const str& line)
{
    log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

// An interface request naming the interface; false for a name the kernel
// could not hold, which therefore names no interface.
static bool fill_request(ifreq& request, const str& name)
{
    int n = string_length(name);
    if (n <= 0 || n >= IFNAMSIZ || memchr(str_peek(name), 0, static_cast<size_t>(n)) != nullptr)
        return false;
    memset(&request, 0, sizeof request);
    memcpy(request.ifr_name, str_peek(name), static_cast<size_t>(n));
    request.ifr_addr.sa_family = AF_INET;
    return true;
}

static str dotted_from_sockaddr(const sockaddr& sa)
{
    if (sa.sa_family != AF_INET)
        return str();
    sockaddr_in in;
    memcpy(&in, &sa, sizeof in);
    return format_ip_address(str_from_bytes(&in.sin_addr, 4), false);
}

// ioctl result for one address request, the address dotted into out.
static int read_address_ioctl(int fd, const str& name, unsigned long request_code, str& out)
{
    ifreq request;
    if (!fill_request(request, name))
        return -1;
    int result = ioctl(fd, request_code, &request);
    if (result == 0)
        out = dotted_from_sockaddr(request.ifr_addr);
    return result;
}

// --- interfaces ---------------------------------------------------------------

bool read_interface_ioctl(const str& name, str& hardware, str& address, str& netmask)
{
    str_clear(hardware);
    str_clear(address);
    str_clear(netmask);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request;
    if (fill_request(request, name) && ioctl(fd, SIOCGIFHWADDR, &request) == 0)
        hardware = str_from_bytes(request.ifr_hwaddr.sa_data, 6);
    if (read_address_ioctl(fd, name, SIOCGIFADDR, address) == 0 &&
        read_address_ioctl(fd, name, SIOCGIFNETMASK, netmask) != 0) {
        str_clear(address);
        str_clear(netmask);
    }
    close(fd);
    return true;
}

static void scan_interface_nolock(ip_state& s, const str& name)
{
    str hardware, address, netmask;
    if (!interface_reader(name, hardware, address, netmask)) {
        if (log_enabled(LOG_GENERAL, 1)) {
            str line;
            str_format1(line, "Unable to open device %s:", format_arg_string(name));
            log_general(1, line);
        }
        return;
    }
    if (string_length(hardware) >= 6) {
        str mac = str_left(hardware, 6);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(mac));
        bool all_zero = true;
        for (int i = 0; i < 6; i++)
            all_zero = all_zero && p[i] == 0;
        if (!all_zero && is_usable_mac(p))
            s.hardware_addresses.insert(str_copy(mac));
    }
    if (string_is_empty(address) || string_is_empty(netmask))
        return;
    s.interface_addresses[str_copy(name)] = address;
    s.interface_netmasks[str_copy(name)] = netmask;
    if (log_enabled(LOG_GENERAL, 7)) {
        str line;
        str_format3(line, "Found Interface %s with IP %s/%s", format_arg_string(name),
                    format_arg_string(address), format_arg_string(netmask));
        log_general(7, line);
    }
}

void init_ip()
{
    trace_lock hold(ip_mutex, "init_ip", 1);
    ip_state& s = state();
    // Entries of interfaces that went away are kept: callers may still
    // show an address the system had at start.
    s.hardware_addresses.clear();
    str text = read_file(net_dev_path, true);
    while (!string_is_empty(text)) {
        str line = pop_line(text);
        if (string_is_empty(field(line, 1, ':')))
            continue;
        str name = trim(field(line, 0, ':'), blank_chars);
        if (!string_is_empty(name))
            scan_interface_nolock(s, name);
    }
    init_explicit_routing();
    update_resolv_conf();
    if (dns_server_count_nolock() == 0) {
        // Link-local multicast name resolution (RFC 4795) groups: with no
        // server known, names on the local link can still be found.
        if (ipv6_enabled)
            add_dns_server(parse_ip_address(str_from_cstr("FF02::1:3")));
        if (ipv4_enabled)
            add_dns_server(parse_ip_address(str_from_cstr("224.0.0.252")));
    }
}

std::vector<str> get_system_ip_addresses()
{
    init_ip();
    trace_lock hold(ip_mutex, "get_system_ip_addresses", 1);
    std::vector<str> out;
    for (const auto& entry : state().interface_addresses)
        out.push_back(entry.second);
    return out;
}

std::map<str, str> get_interface_addresses()
{
    trace_lock hold(ip_mutex, "get_interface_addresses", 1);
    return state().interface_addresses;
}

static void append_hex_upper(str& out, const str& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < string_length(bytes); i++) {
        int b = string_char_at(bytes, i);
        append_char(out, static_cast<uint8_t>(digits[b >> 4]));
        append_char(out, static_cast<uint8_t>(digits[b & 15]));
    }
}

str get_mac_info()
{
    trace_lock hold(ip_mutex, "get_mac_info", 1);
    str out;
    for (const str& mac : state().hardware_addresses) {
        if (!string_is_empty(out))
            append_char(out, ' ');
        append_hex_upper(out, mac);
    }
    return out;
}

str arp_hardware_address(const str& address)
{
    static const str blank_tab = str_from_cstr(" \t");
    str wanted = format_ip_address(address, false);
    str text = read_file(arp_table_path, true);
    while (!string_is_empty(text)) {
        str line = pop_line(text);
        if (!equals(word_by_set(line, 0, blank_tab), wanted))
            continue;
        str hardware = word_by_set(line, 3, blank_tab);
        if (string_length(hardware) != 17)
            continue;
        str out;
        for (int offset = 0; offset < 17; offset += 3)
            append(out, substr(hardware, offset, 2));
        return to_upper(out);
    }
    return str();
}

bool interface_ipv4_address(const str& name, str& address, str& netmask, bool warn)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        if (warn && log_enabled(LOG_GENERAL, 3)) {
            str line;
            str_format2(line,
                        "Warning: socket() returned %d while trying to get IP address for "
                        "interface %s",
                        format_arg_int(fd), format_arg_string(name));
            log_general(3, line);
        }
        return false;
    }
    str read_address, read_netmask;
    int result = read_address_ioctl(fd, name, SIOCGIFADDR, read_address);
    if (result == 0 && read_address_ioctl(fd, name, SIOCGIFNETMASK, read_netmask) == 0)
        netmask = read_netmask;
    close(fd);
    if (result != 0 || string_is_empty(read_address)) {
        if (warn && log_enabled(LOG_GENERAL, 3)) {
            str line;
            str_format2(line,
                        "Warning: ioctl() returned %d while trying to get IP address for "
                        "interface %s",
                        format_arg_int(result), format_arg_string(name));
            log_general(3, line);
        }
        return false;
    }
    address = read_address;
    return true;
}

int interface_index(const str& name)
{
    ifreq request;
    if (!fill_request(request, name))
        return 0;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    int index = ioctl(fd, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : 0;
    close(fd);
    return index;
}

// --- public address and routes ------------------------------------------------

static str public_address_nolock(ip_state& s)
{
    // Read quietly: a missing file parses to the all-zero address, which
    // is kept, so the file is not read again until the address is set.
    if (string_is_empty(s.public_address))
        s.public_address = parse_ip_address(trim(read_file(public_ip_path, true), blank_chars));
    return s.public_address;
}

str address_or_public(const str& word)
{
    if (!equals_nocase_cstr(word, "public"))
        return parse_ip_address(word);
    trace_lock hold(ip_mutex, "address_or_public", 1);
    return public_address_nolock(state());
}

bool set_public_ip(const str& address)
{
    mutex_must_own(ctrl_run_mutex, "set_public_ip", 1);
    bool changed = false;
    {
        trace_lock hold(ip_mutex, "set_public_ip", 1);
        ip_state& s = state();
        if (!equals(s.public_address, address)) {
            s.public_address = address;
            write_file(format_ip_address(address, true), public_ip_path);
            changed = true;
        }
    }
    // Routes through the public address must follow it, and answers
    // cached under the old one are stale.
    if (changed)
        update_ip_routing_list(ctrl_read_registry(SETTING_IP_ROUTING_LIST));
    return changed;
}

static void add_route_nolock(ip_state& s, const str& network, const str& mask, const str& local)
{
    ip_route r;
    r.network = network;
    r.mask = mask;
    r.local_address = local;
    s.routes.push_back(r);
}

static void add_private_routes_nolock(ip_state& s)
{
    for (const auto& entry : s.interface_addresses) {
        auto mask_entry = s.interface_netmasks.find(entry.first);
        if (mask_entry == s.interface_netmasks.end() || string_is_empty(mask_entry->second))
            continue;
        str local = parse_ip_address(entry.second);
        if (!address_is_private(local) || !is_usable_local(local))
            continue;
        str mask = parse_ip_address(mask_entry->second);
        add_route_nolock(s, and_strings(local, mask), mask, local);
    }
}

static void parse_routes_nolock(ip_state& s, const str& list)
{
    for (const str& item : split(list, ' ')) {
        if (string_is_empty(item))
            continue;
        str word = to_lower(item);
        if (equals_cstr(word, "private")) {
            add_private_routes_nolock(s);
            continue;
        }
        if (equals_cstr(word, "public")) {
            str local = public_address_nolock(s);
            if (is_usable_local(local))
                add_route_nolock(s, ipv4_any_address, ipv4_any_address, local);
            continue;
        }
        std::vector<str> parts = split(word, '/');
        if (parts.size() >= 3) {
            str mask = parse_ip_address(parts[1]);
            str network = and_strings(parse_ip_address(parts[0]), mask);
            str local = equals_cstr(parts[2], "public") ? public_address_nolock(s)
                                                         : parse_ip_address(parts[2]);
            if (is_usable_local(local))
                add_route_nolock(s, network, mask, local);
            continue;
        }
        str local = parse_ip_address(parts[0]);
        if (is_usable_local(local))
            add_route_nolock(s, ipv4_any_address, ipv4_any_address, local);
    }
}

void init_explicit_routing()
{
    mutex_must_own(ctrl_run_mutex, "init_explicit_routing", 1);
    str list = ctrl_read_registry(SETTING_IP_ROUTING_LIST);
    trace_lock hold(ip_mutex, "init_explicit_routing", 1);
    ip_state& s = state();
    s.routes.clear();
    parse_routes_nolock(s, list);
}

bool update_ip_routing_list(const str& list)
{
    trace_lock hold(ip_mutex, "update_ip_routing_list", 1);
    ip_state& s = state();
    s.routes.clear();
    s.local_address_cache.clear();
    parse_routes_nolock(s, list);
    return true;
}

std::vector<ip_route> get_ip_routes()
{
    trace_lock hold(ip_mutex, "get_ip_routes", 1);
    return state().routes;
}

// --- choosing the local address -----------------------------------------------

static void cache_answer_nolock(ip_state& s, const str& destination, const str& local)
{
    if (string_is_empty(local))
        return;
    if (static_cast<int>(s.local_address_cache.size()) >= IP_ADR_CACHE_MAX &&
        s.local_address_cache.find(destination) == s.local_address_cache.end())
        s.local_address_cache.clear();
    s.local_address_cache[str_copy(destination)] = local;
}

// The first route for the destination's family whose network equals the
// destination under its mask.
static const ip_route* find_route_nolock(const ip_state& s, const str& destination)
{
    int n = string_length(destination);
    for (const ip_route& r : s.routes)
        if (string_length(r.network) == n && equals(and_strings(destination, r.mask), r.network))
            return &r;
    return nullptr;
}

str kernel_source_address(const str& destination)
{
    int length = string_length(destination);
    if (length != 4 && length != 16)
        return str();
    sockaddr_in6 target6 = {};
    sockaddr_in target4 = {};
    sockaddr* target;
    socklen_t size;
    if (length == 16) {
        target6.sin6_family = AF_INET6;
        target6.sin6_port = htons(5060);
        memcpy(&target6.sin6_addr, str_peek(destination), 16);
        target = reinterpret_cast<sockaddr*>(&target6);
        size = sizeof target6;
    } else {
        target4.sin_family = AF_INET;
        target4.sin_port = htons(5060);
        memcpy(&target4.sin_addr, str_peek(destination), 4);
        target = reinterpret_cast<sockaddr*>(&target4);
        size = sizeof target4;
    }
    int fd = socket(length == 16 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return str();
    str local;
    sockaddr_storage bound = {};
    socklen_t bound_size = sizeof bound;
    // Connecting a datagram socket sends nothing; it only makes the kernel
    // pick the route and with it the source address.
    if (connect(fd, target, size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0) {
        if (bound.ss_family == AF_INET6)
            local = str_from_bytes(&reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr, 16);
        else if (bound.ss_family == AF_INET)
            local = str_from_bytes(&reinterpret_cast<sockaddr_in*>(&bound)->sin_addr, 4);
    }
    close(fd);
    return local;
}

str get_ip_adr(const str& destination)
{
    {
        trace_lock hold(ip_mutex, "get_ip_adr", 1);
        ip_state& s = state();
        auto cached = s.local_address_cache.find(destination);
        if (cached != s.local_address_cache.end())
            return cached->second;
        if (const ip_route* r = find_route_nolock(s, destination)) {
            str local = r->local_address;
            cache_answer_nolock(s, destination, local);
            return local;
        }
    }
    // The kernel is asked without the lock: the other side may be waiting.
    str local = source_address_probe(destination);
    if (!string_is_empty(local)) {
        trace_lock hold(ip_mutex, "get_ip_adr", 2);
        cache_answer_nolock(state(), destination, local);
    }
    return local;
}

str get_ip_replacement(const str& destination, const socket_address& socket)
{
    if (string_is_empty(destination) || is_any_address(destination))
        return socket.address;
    trace_lock hold(ip_mutex, "get_ip_replacement", 1);
    ip_state& s = state();
    auto cached = s.local_address_cache.find(destination);
    if (cached != s.local_address_cache.end())
        return cached->second;
    const ip_route* r = find_route_nolock(s, destination);
    if (r == nullptr)
        return socket.address;
    str local = r->local_address;
    cache_answer_nolock(s, destination, local);
    return local;
}

void reset_ip_adr_cache()
{
    trace_lock hold(ip_mutex, "reset_ip_adr_cache", 1);
    state().local_address_cache.clear();
}

int ip_adr_cache_size()
{
    trace_lock hold(ip_mutex, "ip_adr_cache_size", 1);
    return static_cast<int>(state().local_address_cache.size());
}

