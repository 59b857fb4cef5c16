// STUN binding responses on media sockets.
#include "media/rtp/media_stun.h"

#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/passthrough.h"
#include "runtime/profiler.h"
#include "runtime/udp_socket.h"

str stun_binding_response(const str& request, const socket_address& source)
{
    if (string_length(request) < 20)
        return str();
    int a = string_length(source.address) == 16 ? 16 : 4;
    str out;
    char* b = writable(out, 28 + a);
    b[0] = 0x01;
    b[1] = 0x01;
    b[2] = 0;
    b[3] = static_cast<char>(a + 8);
    b[4] = 0x21;
    b[5] = 0x12;
    b[6] = static_cast<char>(0xA4);
    b[7] = 0x42;
    for (int i = 8; i < 20; i++)
        b[i] = static_cast<char>(string_char_at(request, i));
    b[20] = 0;
    b[21] = 0x01;
    b[22] = 0;
    b[23] = static_cast<char>(a + 4);
    b[24] = 0;
    b[25] = a == 16 ? 2 : 1;
    b[26] = static_cast<char>(source.port >> 8);
    b[27] = static_cast<char>(source.port);
    for (int i = 0; i < a; i++)
        b[28 + i] = static_cast<char>(string_char_at(source.address, i));
    return out;
}

void on_stun(int port, const str& datagram, const socket_address& source, int64_t arrival)
{
    static int point = -1;
    if (point < 0)
        profile_register(point, "on_stun");
    if (port < 0 || port >= CALL_PORT_COUNT || string_length(datagram) < 20)
        return;
    profile_scope scope;
    profile_enter(scope, point);
    const call_port& p = call_port_at(port);
    int type = string_char_at(datagram, 0) << 8 | string_char_at(datagram, 1);
    if (type == 1 && string_is_empty(p.sdp.ice_remote_pwd))
        send_rtp_passthrough(port, stun_binding_response(datagram, source), arrival);
    profile_leave(scope);
}
