// libFuzzer target for received RTCP: any datagram through on_rtcp of a
// port, plain or under SRTCP keys (a protected copy of the input, so the
// walk behind the tag check is reached too), with the XR wishes set so
// that the next report builds every block from what was taken.
#include <cstddef>
#include <cstdint>

#include "core/ip_address.h"
#include "core/str.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtcp.h"
#include "media/rtp/rtcp_xr.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_settings.h"
#include "runtime/trace_mutex.h"

namespace {

int a = -1;
socket_address peer;
srtp_context sender;

void setup()
{
    mutex_lock(srv_run_mutex, "fuzz", 1);
    init_codec_names();
    srv_settings_reset();
    init_call_ports();
    a = allocate_call_port(str_from_cstr("fuzz-rtcp"), empty_str);
    prepare_call_port(a, str_from_cstr("fuzz-rtcp"));
    peer.address = parse_ip_address(str_from_cstr("127.0.0.1"));
    peer.port = 40001;
    call_port& p = call_port_at(a);
    p.codecs.codec = codec_pcmu;
    p.rtp_tx.ptime = 20;
    p.rtp_tx.tx_ssrc = str_from_cstr("OURS");
    srtp_context_set_key(sender, str_fill_byte(0x5A, 16), str_fill_byte(0x5A, 14), str_from_cstr("PEER"));
}

} // namespace

// Byte 0: bit 0 SRTCP, bit 1 the input is protected first (else taken as
// it is, so bad tags are tried too), bits 2-3 the receive tag length (10,
// 4, 0, 10), bit 4 an MKI of 4 bytes. The rest is the datagram.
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
    p.rtp_rx.rx_ssrc = str_from_cstr("PEER");
    p.sockets.rtcp_source = socket_address();
    parse_rtcp_xr_attribute(p.rtcp.quality, str_from_cstr("pkt-loss-rle pkt-dup-rle=300 pkt-rcpt-times=200 "
                                                     "stat-summary voip-metrics"));
    str datagram = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));
    if (data[0] & 1) {
        p.srtp.srtp_rx_key = str_fill_byte(0x5A, 30);
        p.srtp.srtp_rx.tag_length = tags[(data[0] >> 2) & 3];
        p.srtp.srtp_rx.mki_length = (data[0] & 16) ? 4 : 0;
        if (!p.srtp.srtp_rx.active)
            update_srtp_rx_keys(a);
        if (data[0] & 2) {
            sender.tag_length = p.srtp.srtp_rx.tag_length;
            datagram = srtcp_protect(sender, datagram, static_cast<uint32_t>(now / 20000000));
            if (p.srtp.srtp_rx.mki_length > 0 && string_length(datagram) >= 10) {
                // The MKI sits before the tag and is not authenticated.
                int cut = string_length(datagram) - (p.srtp.srtp_rx.tag_length < 10 ? 10 : p.srtp.srtp_rx.tag_length);
                str with_mki = str_left(datagram, cut);
                append(with_mki, str_fill_byte(1, 4));
                append(with_mki, substr_from(datagram, cut));
                datagram = with_mki;
            }
        }
    } else {
        p.srtp.srtp_rx_key = str();
    }
    on_rtcp(a, datagram, peer, now);
    // What was taken feeds the next report's blocks.
    for (int i = 0; i < 3; i++)
        rx_packet_record(p.rtcp.quality, static_cast<int32_t>(data[0]) * 7 + i * static_cast<int32_t>(size), 160u * i,
                         static_cast<uint32_t>(now / 125000) + i);
    build_rtcp_report(a, 1700000000000ull + static_cast<uint64_t>(now / 1000000), now);
    return 0;
}
