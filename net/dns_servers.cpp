// The DNS servers and the default domain: setting 397 or the resolver file.
// The resolver of both sides reads them, so this unit needs nothing of the
// interface list or the settings.
#include "net/dns_servers.h"

#include <sys/stat.h>

#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

trace_mutex ip_mutex;

static bool register_ip_mutex()
{
    mutex_set_name(ip_mutex, "ip_mutex");
    return lock_timing_register("ip", ip_mutex);
}
[[maybe_unused]] static const bool ip_mutex_registered = register_ip_mutex();

str resolv_conf_path = str_from_cstr("/etc/resolv.conf");

namespace {

struct dns_server_state {
    std::vector<str> dns_servers;           // insertion order, no duplicates
    str default_domain;
    str configured_servers;                 // setting 397 as last applied
    str resolv_conf_text;                   // the resolver file as last parsed
    bool resolv_conf_parsed = false;
    // What stat said of the resolver file when it was last read: an
    // unchanged file is not read again on every lookup.
    bool resolv_conf_stat_valid = false;
    struct stat resolv_conf_stat {};
};

dns_server_state& servers()
{
    static dns_server_state s;
    return s;
}

bool is_ip_literal(const str& word) { return !string_is_empty(word) && !is_host_name(word); }

void log_general(int level, const str& line)
{
    log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

} // namespace

void dns_servers_reset_nolock() { servers() = dns_server_state(); }

int dns_server_count_nolock() { return static_cast<int>(servers().dns_servers.size()); }

// --- DNS servers -------------------------------------------------------------

void add_dns_server(const str& address)
{
    mutex_must_own(ip_mutex, "add_dns_server", 1);
    dns_server_state& s = servers();
    for (const str& known : s.dns_servers)
        if (equals(known, address))
            return;
    s.dns_servers.push_back(address);
    if (log_enabled(LOG_GENERAL, 1)) {
        str line;
        str_format1(line, "Adding DNS server %s to the dns server list",
                    format_arg_string(format_ip_address(address, true)));
        log_general(1, line);
    }
}

// Servers go to the DNS client as socket addresses; a malformed IPv6 text
// parses to a length no socket takes, so it is left out.
static void add_dns_literal_nolock(const str& word)
{
    if (!is_ip_literal(word))
        return;
    str address = parse_ip_address(word);
    int n = string_length(address);
    if (n == 4 || n == 16)
        add_dns_server(address);
}

void update_resolv_conf()
{
    mutex_must_own(ip_mutex, "update_resolv_conf", 1);
    dns_server_state& s = servers();
    if (!string_is_empty(s.configured_servers))
        return;
    struct stat now {};
    str path = resolv_conf_path + nul_byte_str;
    bool have_stat = stat(c_str(path), &now) == 0;
    if (s.resolv_conf_parsed && have_stat && s.resolv_conf_stat_valid &&
        now.st_ino == s.resolv_conf_stat.st_ino && now.st_size == s.resolv_conf_stat.st_size &&
        now.st_mtim.tv_sec == s.resolv_conf_stat.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == s.resolv_conf_stat.st_mtim.tv_nsec)
        return;
    s.resolv_conf_stat_valid = have_stat;
    if (have_stat)
        s.resolv_conf_stat = now;
    str text = read_file(resolv_conf_path, true);
    if (s.resolv_conf_parsed && equals(text, s.resolv_conf_text))
        return;
    s.resolv_conf_text = text;
    s.resolv_conf_parsed = true;
    s.dns_servers.clear();
    str_clear(s.default_domain);
    while (!string_is_empty(text)) {
        str line = pop_line(text);
        str keyword = word_by_set(line, 0, blank_chars);
        if (equals_cstr(keyword, "nameserver"))
            add_dns_literal_nolock(word_by_set(line, 1, blank_chars));
        else if (equals_cstr(keyword, "search"))
            s.default_domain = word_by_set(line, 1, blank_chars);
    }
}

std::vector<str> get_dns_servers()
{
    trace_lock hold(ip_mutex, "get_dns_servers", 1);
    update_resolv_conf();
    return servers().dns_servers;
}

str get_default_domain()
{
    trace_lock hold(ip_mutex, "get_default_domain", 1);
    update_resolv_conf();
    return servers().default_domain;
}

void set_dns_servers(const str& text)
{
    trace_lock hold(ip_mutex, "set_dns_servers", 1);
    dns_server_state& s = servers();
    if (!equals(text, s.configured_servers)) {
        s.configured_servers = text;
        if (string_is_empty(text)) {
            // The list still holds the setting's servers; the resolver file
            // must count again even when its text has not changed.
            s.resolv_conf_parsed = false;
        } else {
            s.dns_servers.clear();
            str_clear(s.default_domain);
            for (const str& word : split(text, ' '))
                add_dns_literal_nolock(word);
        }
    }
    update_resolv_conf();
}
