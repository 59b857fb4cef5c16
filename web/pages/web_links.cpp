// Links to the web interface.
#include "web/pages/web_links.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "crypto/cert_store.h"
#include "net/listen_ports.h"
#include "runtime/accept.h"
#include "runtime/tcp_listen.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Builds web links from settings, open listeners and certificates. action_url puts a query behind
// the base from web_base_url, which returns a configured root as it stands or asks
// domain_web_address for a host. That one picks a name by mode and passes it through use_host to
// use_https_scheme, which settles scheme and port. Results travel in reference arguments that
// web_base_url starts empty, and it reads an empty host as "no address" and an empty port as "the
// default".
bool is_dotted_name(const str& name)
{
    return contains_char(name, '.');
}

void use_https_scheme(const str& kind, const str& host, str& scheme, str& port)
{
    str tls_web = ctrl_read_registry(SETTING_HTTP_TLS_WEB);
    // The certificate store is consulted only when the setting is neither "true" nor "false".
    bool https = equals_cstr(tls_web, "true") ||
                 (!equals_cstr(tls_web, "false") && certificate_exists(kind, host));
    scheme = str_from_cstr(https ? "https" : "http");
    int default_port = https ? 443 : 80;
    mutex_must_own(ctrl_run_mutex, "use_https_scheme", 1);
    for (const listener& l : listeners) {
        if (l.type != ACCEPT_KIND_HTTP || l.tls != https || l.socket == nullptr)
            continue;
        // The default port wins wherever it stands in the list: with 8080 before 80, port is first
        // set to "8080" and then cleared again. Without a matching listener it stays as passed in.
        if (l.socket->port == default_port) {
            str_clear(port);
            return;
        }
        if (string_is_empty(port))
            port = str_from_int(l.socket->port);
    }
}

static bool use_host(const char* kind, const str& name, str& scheme, str& host, str& port)
{
    host = name;
    use_https_scheme(str_from_cstr(kind), host, scheme, port);
    return true;
}

bool domain_web_address(int domain, str& scheme, str& host, str& port)
{
    str mode = ctrl_read_registry(SETTING_PROVISION_DOMAIN_NAME);
    bool exists = domain > 0 && row_exists(domains, domain);
    str name = exists ? domain_name(domain) : str();
    str system = ctrl_read_registry(SETTING_SYS_ADR);
    if (equals_cstr(mode, "true")) {
        // An existing domain is used here even if its name has no dot, unlike in "automatic" mode.
        if (exists)
            return use_host("domain", name, scheme, host, port);
        if (equals_cstr(ctrl_read_registry(SETTING_HTTP_TLS_WEB), "true") && is_dotted_name(system))
            return use_host("default", system, scheme, host, port);
        return false;
    }
    if (equals_cstr(mode, "automatic")) {
        if (exists && is_dotted_name(name))
            return use_host("domain", name, scheme, host, port);
        if (is_dotted_name(system))
            return use_host("default", system, scheme, host, port);
    }
    return false;
}

str web_base_url(int domain)
{
    str root = ctrl_read_registry(SETTING_C2D_ROOT);
    if (!string_is_empty(root))
        return root;
    str scheme, host, port;
    // The result can be ignored: on false the host is still empty, which is tested next.
    domain_web_address(domain, scheme, host, port);
    str out;
    if (string_is_empty(host)) {
        // The address this system shows the public network; a documentation
        // address serves, the route lookup sends nothing.
        static const str outside = parse_ip_address(str_from_cstr("203.0.113.1"));
        str_format1(out, "http://%s", format_arg_string(http_identity(outside, false)));
    } else if (string_is_empty(port)) {
        str_format2(out, "%s://%s", format_arg_string(scheme), format_arg_string(host));
    } else {
        str_format3(out, "%s://%s:%s", format_arg_string(scheme), format_arg_string(host), format_arg_string(port));
    }
    return out;
}

str action_url(int account, const str& destination)
{
    str base = web_base_url(account_domain(account));
    str uri = account_uri(account, 0);
    int colon = find_char(uri, ':');
    str user = url_encode(colon < 0 ? uri : substr_from(uri, colon + 1));
    str out;
    // "-" comes from the configured root, which web_base_url hands through unchanged. Encoding
    // both values keeps a '&' in the destination from starting another parameter.
    if (equals_cstr(base, "-"))
        str_format2(out, "remote_call.htm?user=%s&dest=%s", format_arg_string(user),
                    format_arg_string(url_encode(destination)));
    else
        str_format3(out, "%s/remote_call.htm?user=%s&dest=%s", format_arg_string(base), format_arg_string(user),
                    format_arg_string(url_encode(destination)));
    return out;
}
