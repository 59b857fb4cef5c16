// libFuzzer target for STUN on media sockets: any datagram through on_stun
// of a port, from an IPv4 or IPv6 source, and the response it builds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/ip_address.h"
#include "core/str.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_stun.h"
#include "media/srv/srv_settings.h"
#include "runtime/trace_mutex.h"

// Byte 0: bit 0 an IPv6 source, bit 1 the peer's ICE password, bit 2 our
// own ICE fragment and password (the checks' path); the rest is the
// datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int port = -1;
    if (port < 0) {
        mutex_lock(srv_run_mutex, "fuzz", 1);
        srv_settings_reset();
        init_call_ports();
        port = allocate_call_port(str_from_cstr("fuzz"), empty_str);
        prepare_call_port(port, str_from_cstr("fuzz"));
    }
    if (size < 1 || size > 2048)
        return 0;
    socket_address source;
    source.address = parse_ip_address(str_from_cstr((data[0] & 1) ? "::1" : "192.0.2.5"));
    source.port = 4000;
    call_port_at(port).sdp.ice_remote_pwd = (data[0] & 2) ? str_from_cstr("pwd") : str();
    call_port_at(port).sdp.ice_remote_ufrag = (data[0] & 2) ? str_from_cstr("peer") : str();
    call_port_at(port).sdp.ice_local_ufrag = (data[0] & 4) ? str_from_cstr("ours") : str();
    call_port_at(port).sdp.ice_local_pwd = (data[0] & 4) ? str_from_cstr("ourpassword") : str();
    str datagram = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));
    str response = stun_binding_response(datagram, source);
    if (!string_is_empty(response) && string_length(response) != 32 && string_length(response) != 44)
        abort();
    on_stun(port, datagram, source, 1);
    return 0;
}
