// The audio media description of a call port's own SDP: formats and
// attribute lines from the port's codecs, send key, packet time, RTCP XR
// options, the peer's direction and its trunk's ICE option. Addresses and
// ports stay placeholders that the SIP transport fills. srv_run_mutex held.
#pragma once

struct str;

// Rebuilds every "audio" description of local_sdp: crypto, rtpmap and fmtp
// lines codec by codec, ptime, rtcp-xr, the direction and, on an ICE
// trunk, the ICE lines. The ICE credentials are drawn once per call into
// ice_local_ufrag/ice_local_pwd, so later offers repeat them.
void write_sdp_media(int port);
// Replaces the first "a=crypto:" line of every audio description by one for
// the current send key; nothing when there is no send key.
void write_sdp_crypto(int port);

// Whether the named trunk has its ICE option set. Points at the trunk
// table's answer; tests replace it.
extern bool (*sdp_trunk_has_ice)(const str& trunk);
