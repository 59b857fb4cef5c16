// One SDP body (RFC 4566) as the call leg reads and rewrites it: the origin,
// name, connection, bandwidth and timing of the session, its attribute lines
// and its media descriptions. Most lines stay whole text; attribute lines
// keep their "a=" and their order. The media direction is held apart and is
// never written by write_sdp: the call leg compares and sets it itself.
// Plain values without a lock.
#pragma once
#include <vector>
#include "core/str.h"

struct sdp_media {
    str media_type;              // "audio", "video", "image", ...
    str port;                    // as text; may be a placeholder
    str protocol;                // "RTP/AVP", "RTP/SAVP", "udptl", ...
    std::vector<str> formats;    // payload types or format names
    std::vector<str> attributes; // later lines with "=" second, whole, except the direction
    str direction;               // last "a=sendrecv"/"a=sendonly"/"a=recvonly"/"a=inactive"
};

struct sdp_session {
    str origin_user;             // "o=" word 1 ("-")
    str session_id;              // "o=" word 2
    str session_version;         // "o=" word 3
    str origin_address;          // "o=" word 6
    str timing;                  // "t=" value ("0 0")
    str session_name;            // "s=" value ("-")
    str bandwidth;               // "b=" value; empty when absent
    str connection_address;      // "c=" word 3
    std::vector<str> attributes; // session "a=" lines other than directions, whole
    std::vector<sdp_media> media;
};

// The offer/answer roles of the call leg.
extern const str sdp_role_offer;
extern const str sdp_role_answer;

// All texts and both lists empty.
void sdp_media_init(sdp_media& m);
void sdp_media_copy(sdp_media& dst, const sdp_media& src);
void sdp_media_destroy(sdp_media& m);

// Origin user and session name "-", timing "0 0", a fresh random session id
// (0..2147483647 in decimal) with the version equal to it; the rest empty.
void sdp_session_default_init(sdp_session& s);
// Empty fields, then parse_sdp of the text.
void sdp_session_init(sdp_session& s, const str& text);
// The defaults again with a new id; address, bandwidth, connection,
// attributes and media emptied.
void sdp_session_clear(sdp_session& s);
void sdp_session_copy(sdp_session& dst, const sdp_session& src);
sdp_session& sdp_session_assign(sdp_session& dst, const sdp_session& src);
void sdp_session_destroy(sdp_session& s);

// Reads the text (lines end at CR, LF or CR LF). Never fails: malformed
// lines are skipped and missing values stay empty. Session values come from
// the first line of their type anywhere in the text, so a media-level "c="
// supplies the connection when the session has none.
void parse_sdp(sdp_session& s, const str& text);
// "v=", "o=", "s=", "c=", ["b="], "t=", the session attributes, then each
// description, every line ended by CR LF. Network and address types are
// written "IN {x-pre-ipv}" for the sender to fill in. Without include_crypto
// the "a=crypto" lines are left out and RTP/SAVP is written RTP/AVP; with it
// RTP/SAVP stays only where a crypto line is present. A description without
// formats gets the format 0. Directions are not written.
str write_sdp(const sdp_session& s, bool include_crypto);
// write_sdp without crypto gives equal bytes: directions never count, a
// changed session version does.
bool sdp_same(const sdp_session& a, const sdp_session& b);
bool sdp_differs(const sdp_session& a, const sdp_session& b);

// No media, or the first description has no formats.
bool sdp_has_no_media(const sdp_session& s);
// The direction of the first audio description without "a=" ("" when it
// has none); "sendrecv" when there is no audio description.
str sdp_audio_media_value(const sdp_session& s);
// Every audio description gets the direction "a=" value.
void sdp_set_audio_media_value(sdp_session& s, const str& value);
// The value after "name:" of the first "a=name[:value]" line (name exact);
// empty for a flag attribute and when none matches.
str sdp_session_attribute(const sdp_session& s, const str& name);
str sdp_media_attribute(const sdp_media& m, const str& name);
// The values of every matching line, in order.
std::vector<str> sdp_media_attributes(const sdp_media& m, const str& name);
