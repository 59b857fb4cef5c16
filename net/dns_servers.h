// The DNS servers the resolver asks: setting 397's addresses or, while it is
// empty, the resolver file's "nameserver" lines, and its "search" domain.
#pragma once
#include <vector>
#include "core/str.h"

struct trace_mutex;

extern trace_mutex ip_mutex; // keyed "ip" in setting 370; the interface list's too
extern str resolv_conf_path; // "/etc/resolv.conf"

// --- DNS servers -------------------------------------------------------------

// Appends a server unless it is listed. Caller holds ip_mutex.
void add_dns_server(const str& address);
// Re-reads the resolver file while setting 397 configures no servers, and
// rebuilds the list and the default domain when its text changed. Caller
// holds ip_mutex.
void update_resolv_conf();
// A copy of the DNS server list (raw addresses, insertion order).
std::vector<str> get_dns_servers();
// The domain of the last "search" line of the resolver file.
str get_default_domain();
// Applies setting 397: a non-empty text replaces the resolver file; its
// words that are IP literals become the servers, host names are ignored.
// Emptying it makes the resolver file count again.
void set_dns_servers(const str& text);

// For the interface list, which holds ip_mutex: the list back to empty, and
// its length.
void dns_servers_reset_nolock();
int dns_server_count_nolock();
