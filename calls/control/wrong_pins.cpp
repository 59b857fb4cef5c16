/*
 * Charges a wrong PIN to the transport, address and port taken from the leg's "source" text. The
 * limit is looked up on its own, and neither function compares a count with it.
 */
#include "calls/control/wrong_pins.h"

#include "core/ip_address.h"
#include "core/records.h"
#include "net/access_list.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"

int tolerated_wrong_pins(int domain)
{
    int n = to_int(get(domains, domain, domains_mb_fail_count));
    // A negative count falls back to 3 as well, so the limit is at least 1.
    return n <= 0 ? 3 : n;
}

str count_wrong_pin_of_leg(int leg)
{
    str source = get(legs, leg, legs_source);
    int colon = find_char(source, ':');
    // Only the exact prefix "udp" counts as UDP; "tls" falls to TCP.
    int transport = colon > 0 && equals_cstr(str_left(source, colon), "udp") ? ACL_TRANSPORT_UDP
                                                                            : ACL_TRANSPORT_TCP;
    str rest = colon < 0 ? source : substr_from(source, colon + 1);
    str host = rest;
    str port;
    if (string_length(rest) > 0 && string_char_at(rest, 0) == '[') {
        int close = find_char(rest, ']');
        // In "[::1]:5061" close is 4: three characters from index 1 give "::1", and the port
        // starts at index 6.
        host = close < 0 ? substr_from(rest, 1) : substr(rest, 1, close - 1);
        if (close >= 0 && close + 1 < string_length(rest) && string_char_at(rest, close + 1) == ':')
            port = substr_from(rest, close + 2);
    } else {
        int last = find_char(rest, ':');
        // More than one colon without brackets: a bare IPv6 address.
        if (last >= 0 && find_char(substr_from(rest, last + 1), ':') < 0) {
            host = str_left(rest, last);
            port = substr_from(rest, last + 1);
        }
    }
    if (string_is_empty(host))
        return str();
    // The access list keys addresses in their raw form.
    socket_address a;
    a.address = parse_ip_address(host);
    a.port = to_int(port);
    acl_check_address(clock_now_ns(), a, 32, transport, str_from_cstr("PIN"), str());
    return host;
}
