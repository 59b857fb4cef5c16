// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour.
#include <vector>

#include "core/str.h"
#include "media/audio/audio_records.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "runtime/timer.h"

struct socket_address;

// --- the media loop ---
void resource_hangup(int, int, int, int) {}

// --- media clock, timers, pass-through, conferences, capture, recording ---
void setup_multicast_ports() {}
// No media time-out timer yet: only the seconds are kept.
void set_rtp_timeout(int port, int seconds) { call_port_at(port).rtp_timeout = seconds; }
void set_abs_timeout(int, int, const str&) {}
void determine_pt_mode(int) {}
void set_port_conference(int, uint32_t) {}
void clear_conferences() {}
void pcap_close(int) {}
void pcap_add_sip(int, const str&, const socket_address&, const socket_address&) {}
void recording_writer_close(int, const str&) {}

// --- what the call leg and the dialog commands ask of media units ---
#include "media/srv/srv_messages.h"
void apply_rtp_destination(int) {}
void start_sending(int port) { call_port_at(port).sending = 1; }
void set_play_spec(int port, const str& list, bool) { call_port_at(port).play_spec = list; }
void start_pcap(int, int, const str&) {}
// The caller never came back: the control side ends the leg, the port goes.
void cleanup_hangup(int port)
{
    post_hangup(port, str_from_cstr("timeout"), str());
    erase_call_port(port);
}


// --- G.729 Annex A coder (not built yet): the block only becomes current ---
#include "media/codec/g729a.h"

g729a_state* g729a_current_state = nullptr;
void g729a_state_reset(g729a_state& block) { g729a_current_state = &block; }


// --- SRTP contexts (session-key derivation not built yet): the master key,
// salt and SSRC are only stored, so a change of keys is visible ---
#include "media/rtp/rtp_records.h"
#include "media/rtp/srtp_keys.h"

void srtp_context_set_key(srtp_context_pair& c, const str& key, const str& salt, const str& ssrc)
{
    for (srtp_context* half : {&c.rtp, &c.rtcp}) {
        half->master_key = key;
        half->master_salt = salt;
        half->own_ssrc = ssrc;
        half->rollover = 0;
    }
}

// --- RTCP and the media time-out (not built yet): no RTCP BYE goes out; the
// time-out callback only ends a port whose forced clean-up is due ---
#include "media/srv/srv_messages.h"

void send_rtcp_bye(int, const str&) {}
void rtp_hangup(int n)
{
    if (n < 0 || n >= CALL_PORT_COUNT)
        return;
    call_port& p = call_port_at(n);
    if (p.port_index != n || !equals_cstr(p.hangup_reason, "forced_cleanup"))
        return;
    post_hangup(n, str_from_cstr("timeout"), str());
    erase_call_port(n);
}

// --- DTMF and INFO relays (not built yet): nothing reaches the other legs ---
void handle_dtmf(int, int) {}
void relay_dtmf(int, int) {}
void relay_aoc_info(int, const str&) {}
void relay_info_body(int, const str&) {}
