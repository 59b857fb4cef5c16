// STUN on media sockets: plain binding answers and the ICE checks.
#include "media/rtp/media_stun.h"

#include "core/format.h"
#include "crypto/stun_message.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/passthrough.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_fields.h"
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/profiler.h"
#include "runtime/udp_socket.h"

namespace {

const uint8_t magic_cookie[4] = { 0x21, 0x12, 0xA4, 0x42 };

// RFC 5389 15.2: the port XORed with the cookie's top half, the address
// with the cookie (and for IPv6 the transaction ID after it).
str xor_mapped_address(const socket_address& source, const str& transaction_id)
{
    // The key is the 4 cookie bytes plus the 12 of the transaction ID, 16 in all, just enough for
    // an IPv6 address; IPv4 uses the cookie part alone.
    bool v6 = string_length(source.address) == 16;
    str key = str_from_bytes(magic_cookie, 4);
    append(key, transaction_id);
    str address = source.address;
    if (!v6 && string_length(address) != 4)
        address = str_fill_byte(0, 4);
    str value;
    append_char(value, 0);
    append_char(value, v6 ? 2 : 1);
    // Port 4000 is 0x0FA0 and goes out as 0x2E 0xB2.
    append_char(value, static_cast<uint8_t>((source.port >> 8) ^ 0x21));
    append_char(value, static_cast<uint8_t>(source.port ^ 0x12));
    for (int i = 0; i < string_length(address); i++)
        append_char(value, static_cast<uint8_t>(string_char_at(address, i) ^ string_char_at(key, i)));
    return value;
}

void log_check_failure(int port, ice_check_result result)
{
    // Indexed by ice_check_result, so the order must follow the enum. The slot of ICE_CHECK_OK is
    // null, and the caller comes here on failures alone.
    static const char* const lines[] = {
        nullptr,
        "Port %d: STUN binding has wrong cookie",
        "Port %d: STUN binding fingerprint failed",
        "Port %d: STUN binding for another user fragment, dropped",
        "Port %d: STUN binding integrity check failed",
    };
    // Asked first so that no text is formatted when the level is off.
    if (!srv_port_log_enabled(LOG_MEDIA, 9, port))
        return;
    str line;
    str_format1(line, lines[result], format_arg_int(port));
    srv_port_log(LOG_MEDIA, 9, port, line);
}

// RFC 8445 7.3: a request names our fragment first, "<ours>:<theirs>".
bool names_our_fragment(const str& username, const str& local_ufrag)
{
    // The length test makes the read at n valid, and the colon there rules out a longer fragment:
    // for "ourfrag" n is 7, where "ourfragx:peerfrag" has an x.
    int n = string_length(local_ufrag);
    return string_length(username) > n && string_char_at(username, n) == ':' &&
           equals(str_left(username, n), local_ufrag);
}

void send_on_rtp_socket(int port, udp_socket& socket, const str& datagram, const socket_address& to)
{
    call_port& p = call_port_at(port);
    // This changes the socket's destination and leaves it changed; restoring it is up to the
    // caller. When the destination cannot be set, nothing is sent or captured.
    if (!udp_set_destination(socket, to))
        return;
    udp_send(socket, datagram);
    if (pcap_is_active(p))
        pcap_add_rtp(port, datagram, p.sockets.local_rtp_address, to, clock_now_ns());
}

// A checked request: our answer and our own check go back to where it came
// from; the socket's destination (the media peer) stays as it was, and
// becomes the source when none was set yet.
void answer_request(int port, const stun_message& request, const socket_address& source)
{
    call_port& p = call_port_at(port);
    bool v6 = string_length(source.address) == 16;
    udp_socket& socket = v6 ? p.sockets.rtp_socket_v6 : p.sockets.rtp_socket_v4;
    // Copied before the sends below re-aim the socket; port 0 stands for no destination yet.
    socket_address kept = socket.destination;
    bool was_set = kept.port != 0;
    if (!was_set)
        update_rtp_peer_address(port, source);
    send_on_rtp_socket(port, socket, ice_binding_response(request, source, p.sdp.ice_local_pwd), source);
    // Our check is signed with the peer's password, so without one the answer goes out alone.
    if (!string_is_empty(p.sdp.ice_remote_pwd)) {
        // RFC 8445 7.3.1.4: the triggered check. A peer that is controlled
        // waits for us to nominate the pair.
        bool nominate = !string_is_empty(request.attributes[STUN_ICE_CONTROLLED]);
        send_on_rtp_socket(port, socket,
                           ice_binding_request(p.sdp.ice_remote_ufrag, p.sdp.ice_local_ufrag, p.sdp.ice_remote_pwd,
                                               nominate),
                           source);
    }
    // Without this the next media would follow the check to its source instead of going to the
    // peer set before.
    if (was_set)
        udp_set_destination(socket, kept);
}

// False when a check failed.
bool ice_on_stun(int port, const str& datagram, const socket_address& source)
{
    call_port& p = call_port_at(port);
    stun_message m;
    // The message is parsed into m before any check is made, so m has to be destroyed on the
    // failing path as well as at the end.
    ice_check_result result =
        ice_check_message(m, datagram, p.sdp.ice_local_ufrag, p.sdp.ice_local_pwd, p.sdp.ice_remote_pwd);
    if (result != ICE_CHECK_OK) {
        log_check_failure(port, result);
        stun_message_destroy(m);
        return false;
    }
    // A message of another type that passed its checks causes no action and still returns true,
    // which keeps on_stun from giving it a plain answer.
    if (m.type == 0x0001) {
        answer_request(port, m, source);
    } else if (m.type == 0x0101 && !p.sdp.dtls_start_posted) {
        // The peer answered our check: the pair works, DTLS may start.
        p.sdp.dtls_start_posted = 1;
        // The flag is set before posting and tested above, so the peer's further success responses
        // do not post again.
        post_webrtc_dtls(str(), p.call_id, str_from_cstr("dtlsstart"));
    }
    stun_message_destroy(m);
    return true;
}

// ICE messages carry MESSAGE-INTEGRITY and FINGERPRINT (RFC 8445 7.1).
str signed_and_released(stun_message& m, const str& key)
{
    // The key and the fingerprint request must be in place before encoding. m is destroyed here,
    // so callers may not touch it after this returns.
    stun_message_set_key(m, key);
    stun_message_set_fingerprint(m);
    str out = stun_message_encode(m);
    stun_message_destroy(m);
    return out;
}

} // namespace

str stun_binding_response(const str& request, const socket_address& source)
{
    // 20 bytes is the STUN header, and the copy below reads up to its last byte.
    if (string_length(request) < 20)
        return str();
    int a = string_length(source.address) == 16 ? 16 : 4;
    str out;
    // The 20-byte header, 4 bytes of attribute header, 4 for family and port, then the address: 32
    // or 44 bytes.
    char* b = writable(out, 28 + a);
    b[0] = 0x01;
    b[1] = 0x01;
    b[2] = 0;
    // The message length leaves out the 20-byte header: 12 for IPv4, 24 for IPv6.
    b[3] = static_cast<char>(a + 8);
    b[4] = 0x21;
    b[5] = 0x12;
    b[6] = static_cast<char>(0xA4);
    b[7] = 0x42;
    for (int i = 8; i < 20; i++)
        b[i] = static_cast<char>(string_char_at(request, i));
    // MAPPED-ADDRESS, type 0x0001; its length of 8 or 20 leaves out these four bytes of type and
    // length.
    b[20] = 0;
    b[21] = 0x01;
    b[22] = 0;
    b[23] = static_cast<char>(a + 4);
    b[24] = 0;
    b[25] = a == 16 ? 2 : 1;
    // High byte first, so port 4000 becomes 0x0F 0xA0.
    b[26] = static_cast<char>(source.port >> 8);
    b[27] = static_cast<char>(source.port);
    for (int i = 0; i < a; i++)
        b[28 + i] = static_cast<char>(string_char_at(source.address, i));
    return out;
}

ice_check_result ice_check_message(stun_message& m, const str& datagram, const str& local_ufrag,
                                   const str& local_pwd, const str& remote_pwd)
{
    // Parsing comes before the first check, so m is filled whatever the result and the caller must
    // destroy it. The first check that fails decides the result.
    stun_message_from_bytes(m, datagram, true);
    if (!stun_has_cookie(datagram))
        return ICE_CHECK_COOKIE;
    if (!stun_check_fingerprint(m))
        return ICE_CHECK_FINGERPRINT;
    // RFC 5389 10.1.2: requests are signed with the password of the agent
    // they go to, responses with that of the agent answering.
    bool good;
    if (m.type == 0x0001) {
        // Without a local fragment any USERNAME passes, and the password alone decides.
        if (!string_is_empty(local_ufrag) && !names_our_fragment(m.attributes[STUN_USERNAME], local_ufrag))
            return ICE_CHECK_USERNAME;
        // An empty password counts as a failure, so a port lacking one accepts no request.
        good = !string_is_empty(local_pwd) && stun_check_integrity(m, local_pwd);
    } else if (m.type == 0x0101) {
        good = !string_is_empty(remote_pwd) && stun_check_integrity(m, remote_pwd);
    } else {
        // Other types do not tell whose password applies, so a signature under either one will do.
        good = (!string_is_empty(local_pwd) && stun_check_integrity(m, local_pwd)) ||
               (!string_is_empty(remote_pwd) && stun_check_integrity(m, remote_pwd));
    }
    return good ? ICE_CHECK_OK : ICE_CHECK_INTEGRITY;
}

str ice_binding_response(const stun_message& request, const socket_address& source, const str& local_pwd)
{
    stun_message r;
    // The request's transaction ID is repeated so that the peer can match the answer to its check.
    stun_message_init(r, 0x0101, request.transaction_id, true);
    r.attributes[STUN_USERNAME] = request.attributes[STUN_USERNAME];
    r.attributes[STUN_XOR_MAPPED_ADDRESS] = xor_mapped_address(source, request.transaction_id);
    r.attributes[STUN_ICE_CONTROLLED] = str_from_cstr("12345678");
    return signed_and_released(r, local_pwd);
}

str ice_binding_request(const str& remote_ufrag, const str& local_ufrag, const str& remote_pwd, bool use_candidate)
{
    stun_message r;
    // The empty transaction ID asks for a new one, which keeps this check apart from the peer's
    // request that triggered it.
    stun_message_init(r, 0x0001, str(), true);
    str username = remote_ufrag;
    append_char(username, ':');
    append(username, local_ufrag);
    r.attributes[STUN_USERNAME] = username;
    if (use_candidate)
        r.attributes[STUN_USE_CANDIDATE] = str_from_cstr("use-candidate");
    return signed_and_released(r, remote_pwd);
}

void on_stun(int port, const str& datagram, const socket_address& source, int64_t arrival)
{
    static int point = -1;
    if (point < 0)
        profile_register(point, "on_stun");
    // Tested before the port is looked up, and before the profile scope is entered, so this early
    // return has no scope to leave.
    if (port < 0 || port >= CALL_PORT_COUNT || string_length(datagram) < 20)
        return;
    profile_scope scope;
    profile_enter(scope, point);
    const call_port& p = call_port_at(port);
    // One password of either side is enough for the port to count as ICE. With neither, the
    // datagram skips the checks and goes straight to the plain answer.
    bool ice = !string_is_empty(p.sdp.ice_local_pwd) || !string_is_empty(p.sdp.ice_remote_pwd);
    // A peer without ICE still gets its plain answer from a port that
    // offered ICE but heard no password back.
    if ((!ice || !ice_on_stun(port, datagram, source)) && string_is_empty(p.sdp.ice_remote_pwd)) {
        // The type is read from the raw bytes because the plain path parses no message. Responses
        // and indications get no answer.
        int type = string_char_at(datagram, 0) << 8 | string_char_at(datagram, 1);
        if (type == 1)
            send_rtp_passthrough(port, stun_binding_response(datagram, source), arrival);
    }
    profile_leave(scope);
}
