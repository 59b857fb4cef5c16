// The event records the message handlers hand to call control: a leg that
// ended, a play list that ended, a DTMF key, a leg's codec. Each lives on
// the handler's stack for one call; call control reads it and keeps
// nothing of it. The numbers in comments are the message field codes.
#pragma once
#include "core/str.h"

// WIRE_HANGUP.
struct hangup_event {
    str leg;            // 19: leg reference
    str reason;         // 107: "cancel", "bye", "reject", "timeout", "nomedia", ...
    str quality_report; // 117: the call port's voice-quality report; empty for none
};

void hangup_event_init(hangup_event& e);
void hangup_event_copy(hangup_event& dst, const hangup_event& src);
hangup_event& hangup_event_assign(hangup_event& dst, const hangup_event& src);
void hangup_event_destroy(hangup_event& e);

// WIRE_PLAY_END.
struct play_end_event {
    str leg;   // 19
    str files; // 53: the play list that ended
};

void play_end_event_init(play_end_event& e);
void play_end_event_copy(play_end_event& dst, const play_end_event& src);
play_end_event& play_end_event_assign(play_end_event& dst, const play_end_event& src);
void play_end_event_destroy(play_end_event& e);

// WIRE_DTMF: one key per message.
struct dtmf_event {
    str leg;    // 19
    str digits; // 46: "0".."9", "*", "#", "R" (flash) or a letter ("F" fax tone)
};

void dtmf_event_init(dtmf_event& e);
void dtmf_event_copy(dtmf_event& dst, const dtmf_event& src);
dtmf_event& dtmf_event_assign(dtmf_event& dst, const dtmf_event& src);
void dtmf_event_destroy(dtmf_event& e);

// WIRE_LEG_CODEC.
struct codec_event {
    str leg;   // 19
    str codec; // 27: the codec's name
};

void codec_event_init(codec_event& e);
void codec_event_copy(codec_event& dst, const codec_event& src);
codec_event& codec_event_assign(codec_event& dst, const codec_event& src);
void codec_event_destroy(codec_event& e);
