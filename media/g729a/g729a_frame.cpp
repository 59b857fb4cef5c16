// The 10-byte frame and the block reset.
#include "media/g729a/g729a.h"
#include <cstring>
#include "media/g729a/g729a_tables.h"

thread_local constinit g729a_state* g729a_current_state = nullptr;

// The 80 bits are the 11 parameters in order, each most significant bit
// first (RFC 3551 4.5.6); the widths are the parameter-bits table.
void g729_pack_frame(const int16_t parameters[11], uint8_t frame[10])
{
    uint64_t bits = 0; // the first 64 bits
    int used = 0;
    int byte = 0;
    for (int i = 0; i < G729A_PARAMETERS; i++) {
        int width = g729a_parameter_bits[i];
        uint32_t value = static_cast<uint16_t>(parameters[i]);
        for (int b = width - 1; b >= 0; b--) {
            bits = (bits << 1) | ((value >> b) & 1);
            if (++used == 8) {
                frame[byte++] = static_cast<uint8_t>(bits);
                bits = 0;
                used = 0;
            }
        }
    }
}

void g729_unpack_frame(const uint8_t frame[10], int16_t parameters[11])
{
    int bit = 0;
    for (int i = 0; i < G729A_PARAMETERS; i++) {
        int value = 0;
        for (int b = 0; b < g729a_parameter_bits[i]; b++, bit++)
            value = (value << 1) | ((frame[bit >> 3] >> (7 - (bit & 7))) & 1);
        parameters[i] = static_cast<int16_t>(value);
    }
}

static const int16_t initial_lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

void g729a_state_reset(g729a_state& block)
{
    g729a_current_state = &block;
    g729a_state& s = block;
    // The fields no reset names (the last frame's outputs, the current
    // frame of each buffer) start at zero too, so a fresh block is one value.
    memset(&s, 0, sizeof s);
    memcpy(s.enc_prev_lsp, initial_lsp, sizeof initial_lsp);
    memcpy(s.dec_prev_lsp, initial_lsp, sizeof initial_lsp);
    memset(s.lpc_prev_a, 0, sizeof s.lpc_prev_a);
    s.lpc_prev_a[0] = 4096;
    memset(s.lpc_prev_rc, 0, sizeof s.lpc_prev_rc);
    s.pst_tilt_memory = 0;
    s.pst_past_gain = 4096;
    for (int i = 0; i < 4; i++) {
        s.dec_energy_history[i] = -14336;
        s.enc_energy_history[i] = -14336;
    }
    memset(s.enc_params, 0, sizeof s.enc_params);
    memset(s.dec_synth, 0, G729A_SYNTH_FRAME * sizeof s.dec_synth[0]);
    g729a_decoder_reset();
    g729a_postfilter_reset();
    g729a_postprocess_reset();
    g729a_preprocess_reset();
    g729a_encoder_reset();
}
