// Members of the event records: copies share text blocks, destruction goes
// in reverse field order.
#include "calls/messaging/call_events.h"

void hangup_event_init(hangup_event& e)
{
    str_clear(e.leg);
    str_clear(e.reason);
    str_clear(e.quality_report);
}

hangup_event& hangup_event_assign(hangup_event& dst, const hangup_event& src)
{
    dst.leg = src.leg;
    dst.reason = src.reason;
    dst.quality_report = src.quality_report;
    return dst;
}

void hangup_event_copy(hangup_event& dst, const hangup_event& src) { hangup_event_assign(dst, src); }

void hangup_event_destroy(hangup_event& e)
{
    cleanup(e.quality_report);
    cleanup(e.reason);
    cleanup(e.leg);
}

void play_end_event_init(play_end_event& e)
{
    str_clear(e.leg);
    str_clear(e.files);
}

play_end_event& play_end_event_assign(play_end_event& dst, const play_end_event& src)
{
    dst.leg = src.leg;
    dst.files = src.files;
    return dst;
}

void play_end_event_copy(play_end_event& dst, const play_end_event& src)
{
    play_end_event_assign(dst, src);
}

void play_end_event_destroy(play_end_event& e)
{
    cleanup(e.files);
    cleanup(e.leg);
}

void dtmf_event_init(dtmf_event& e)
{
    str_clear(e.leg);
    str_clear(e.digits);
}

dtmf_event& dtmf_event_assign(dtmf_event& dst, const dtmf_event& src)
{
    dst.leg = src.leg;
    dst.digits = src.digits;
    return dst;
}

void dtmf_event_copy(dtmf_event& dst, const dtmf_event& src) { dtmf_event_assign(dst, src); }

void dtmf_event_destroy(dtmf_event& e)
{
    cleanup(e.digits);
    cleanup(e.leg);
}

void codec_event_init(codec_event& e)
{
    str_clear(e.leg);
    str_clear(e.codec);
}

codec_event& codec_event_assign(codec_event& dst, const codec_event& src)
{
    dst.leg = src.leg;
    dst.codec = src.codec;
    return dst;
}

void codec_event_copy(codec_event& dst, const codec_event& src) { codec_event_assign(dst, src); }

void codec_event_destroy(codec_event& e)
{
    cleanup(e.codec);
    cleanup(e.leg);
}
