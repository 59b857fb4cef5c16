// Keys and INFO bodies between the legs of a call: a key heard on one leg
// (RFC 4733 event, in-band tone or SIP INFO) is reported to the control
// side and passed on to the other legs, as INFO to legs that take keys
// that way, and as RFC 4733 packets (or generated tones when the leg has
// no telephone-event payload type) through the receiving leg's stream
// slots. Other INFO bodies are passed on as they came, HTML and the like
// as plain text.
//
// A relayed event waits at the head of an inbound stream slot of the
// sending port as one entry of the telephone-event codec: 4 bytes of the
// event's start timestamp on the source leg (the key that tells one event
// from the next) and one byte of event code; a key that came as INFO has
// two more bytes, its length in timestamp units, after which it ends. The source refreshes the
// entry with every event packet and empties the slot at the event's end;
// the media clock then calls relay_telephone_event once per packet time
// until the end went out.
//
// Ports by number; everything under srv_run_mutex (the media thread for
// the packets, the server timer thread for INFO).
#pragma once
#include "core/str.h"

// Posts the key to the control side as one character: 0-9, 10 "*",
// 11 "#", 16 "R", 31 "S", the characters "0"-"9", "*", "#" unchanged and
// "F" (fax tone). Anything else (12-15 included) posts nothing.
void handle_dtmf(int port, int event);
// INFO "application/dtmf-relay" to each connected port whose peer takes
// keys as INFO, while this port has no telephone-event payload type (with
// one the key already travels as RFC 4733 packets).
void relay_dtmf(int port, int event);
// A key that came as SIP INFO, to each connected port: as RFC 4733 events
// (100 ms) where the port has a telephone-event payload type, else as INFO
// where its peer takes keys that way, else as generated tones. Codes above
// 15 (flash) go only as INFO.
void relay_info_key(int port, int event);
// The body to each connected port as "application/vnd.etsi.aoc+xml".
void relay_aoc_info(int port, const str& body);
// The body to each connected port as "text/plain".
void relay_info_body(int port, const str& body);
// The next packet of the event waiting in a slot, or its end: one packet
// sent three times with one sequence number; both slots are emptied then
// (audio queued behind the event is stale).
void relay_telephone_event(int port);
// One RFC 4733 packet of the port's outgoing event: 16 bytes, marker on
// the first event packet after audio, volume 10, the duration's low 16
// bits. packet is protected when the port has SRTP send keys; plain is the
// unprotected copy for the capture. The sequence does not step here.
void build_event_packet(int port, int event, int duration, bool end, str& packet, str& plain);
// One packet time of the key's two tones in the port's codec (silence
// for a code without tones).
void send_inband_dtmf(int port, int event);
