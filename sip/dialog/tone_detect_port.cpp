// The tone detectors of one call port, fed with the port's decoded audio
// (16-bit linear samples at 8000 Hz, host order) by the media receive path.
#include <cstring>

#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_seams.h"
#include "sip/dialog/dtmf_records.h"
#include "sip/dialog/tone_detect.h"

namespace {

// Hands the audio on in pieces copied out of the string: its bytes carry
// no alignment promise for 16-bit reads.
template <typename Feed>
void for_each_piece(const str& audio, Feed feed)
{
    int16_t piece[160];
    const uint8_t* bytes = str_data(audio);
    int total = string_length(audio) / 2;
    for (int at = 0; at < total;) {
        int n = total - at < 160 ? total - at : 160;
        memcpy(piece, bytes + static_cast<size_t>(at) * 2, static_cast<size_t>(n) * 2);
        feed(piece, n);
        at += n;
    }
}

} // namespace

void detect_inband_tones(int port, const str& audio)
{
    dtmf_detector& d = call_port_at(port).tones.dtmf_detector;
    for_each_piece(audio, [&](const int16_t* s, int n) { detect_inband_tones(d, s, n); });
}

int dtmf_detected_digit(int port)
{
    char c = dtmf_detected_digit(call_port_at(port).tones.dtmf_detector);
    bool key = (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
    return key ? c : -1;
}

bool detect_constant_tone(int port, const str& audio)
{
    constant_tone_detector& d = call_port_at(port).tones.constant_tone_detector;
    if (tone_detector_detected(d))
        return false;
    for_each_piece(audio, [&](const int16_t* s, int n) { detect_constant_tone(d, s, n); });
    return tone_detector_detected(d);
}
