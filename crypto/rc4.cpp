// RC4 (ARC4): the key-scheduling algorithm and the keystream generator.
#include "crypto/rc4.h"

void rc4_state_init(rc4_state& state)
{
    state.i = 0;
    state.j = 0;
}

void rc4_set_key(rc4_state& state, const str& key)
{
    int key_length = string_length(key);
    const uint8_t* k = reinterpret_cast<const uint8_t*>(str_peek(key));
    for (uint32_t n = 0; n < 256; n++)
        state.entries[n] = n;
    uint32_t j = 0;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t key_byte = key_length == 0 ? 0 : k[n % static_cast<uint32_t>(key_length)];
        j = (j + state.entries[n] + key_byte) & 255;
        uint32_t t = state.entries[n];
        state.entries[n] = state.entries[j];
        state.entries[j] = t;
    }
    state.i = 0;
    state.j = 0;
}

str rc4_crypt(rc4_state& state, const str& data)
{
    int n = string_length(data);
    str out;
    if (n == 0)
        return out;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_peek(data));
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, n));
    uint32_t i = state.i & 255;
    uint32_t j = state.j & 255;
    uint32_t* e = state.entries;
    for (int p = 0; p < n; p++) {
        i = (i + 1) & 255;
        j = (j + e[i]) & 255;
        uint32_t t = e[i];
        e[i] = e[j];
        e[j] = t;
        w[p] = static_cast<uint8_t>(in[p] ^ e[(e[i] + e[j]) & 255]);
    }
    state.i = i;
    state.j = j;
    return out;
}
