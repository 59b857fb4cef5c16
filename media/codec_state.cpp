// Construction of the per-port codec state.
#include "media/codec_state.h"

void g726_32_state_init(g726_state& s)
{
    g726_state_init(s);
    s.code_bits = 4;
}

void codec_state_init(codec_state& c)
{
    g726_32_state_init(c.g726_encoder);
    g726_32_state_init(c.g726_decoder);
}

// Adaptive coder state belongs to one RTP stream; carrying it into another
// would mistrack the first frames, so the copy starts afresh.
void codec_state_copy(codec_state& dst, const codec_state&)
{
    codec_state_init(dst);
}
