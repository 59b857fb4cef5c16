// libFuzzer target for the SRTP receive side: any datagram through on_rtp
// of a port with SDES keys (both suites, with and without an MKI) that
// feeds a second port in pass-through, and through srtcp_unprotect and
// srtcp_check_auth_tag. Nothing may read outside a datagram.
#include <cstddef>
#include <cstdint>

#include "core/ip_address.h"
#include "core/str.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/rtp_send.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_settings.h"
#include "runtime/trace_mutex.h"

namespace {

int a = -1;
int b = -1;
socket_address peer;

void setup()
{
    mutex_lock(srv_run_mutex, "fuzz", 1);
    init_codec_names();
    srv_settings_reset();
    init_call_ports();
    a = allocate_call_port(str_from_cstr("fuzz-a"), empty_str);
    prepare_call_port(a, str_from_cstr("fuzz-a"));
    b = allocate_call_port(str_from_cstr("fuzz-b"), empty_str);
    prepare_call_port(b, str_from_cstr("fuzz-b"));
    peer.address = parse_ip_address(str_from_cstr("127.0.0.1"));
    peer.port = 40000;
    for (int n : {a, b}) {
        call_port& p = call_port_at(n);
        p.codecs.pt_map = default_payload_map;
        p.rtp_tx.ptime = 20;
        p.codecs.codec = codec_pcmu;
    }
    call_port_at(a).sockets.sdp_rtp_address = peer;
    set_rtp_dest(a, {b});
    set_rtp_dest(b, {a});
}

} // namespace

// Byte 0: bits 0-1 the tag length (10, 4, 0, 10), bit 2 an MKI of 4 bytes,
// bit 3 the SRTCP functions instead of on_rtp. The rest is the datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setup();
        ready = true;
    }
    if (size < 1 || size > 4096)
        return 0;
    static const int tags[] = {10, 4, 0, 10};
    static int64_t now = 1000000000;
    now += 20000000;
    call_port& p = call_port_at(a);
    p.srtp.srtp_rx_key = str_fill_byte(0x5A, 30);
    p.srtp.srtp_rx.tag_length = tags[data[0] & 3];
    p.srtp.srtp_rx.mki_length = (data[0] & 4) ? 4 : 0;
    call_port_at(b).srtp.srtp_tx_key = str_fill_byte(0x33, 30);
    call_port_at(b).rtp_rx.passthrough = 1;
    str datagram = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));
    if (data[0] & 8) {
        if (!p.srtp.srtp_rx.active)
            update_srtp_rx_keys(a);
        srtcp_check_auth_tag(p.srtp.srtp_rx, datagram);
        srtcp_unprotect(p.srtp.srtp_rx, datagram);
    } else {
        on_rtp(a, datagram, peer, now);
    }
    return 0;
}
