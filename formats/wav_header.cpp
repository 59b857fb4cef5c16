// The stateless header checks of WAV images: little-endian fields, the
// chunk walk and the format rules every stored audio file must pass.
#include "formats/wav_header.h"

#include <cstring>
#include <string>

// --- little-endian fields ---------------------------------------------------

static uint32_t byte_at(const str& image, int64_t offset)
{
    if (offset < 0 || offset >= string_length(image))
        return 0;
    return static_cast<uint8_t>(str_peek(image)[offset]);
}

uint32_t wav_le16(const str& image, int64_t offset)
{
    return byte_at(image, offset) | byte_at(image, offset + 1) << 8;
}

uint32_t wav_le32(const str& image, int64_t offset)
{
    return wav_le16(image, offset) | wav_le16(image, offset + 2) << 16;
}

void wav_put_le32(str& image, int offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        set_char_at(image, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

// --- the chunk walk -------------------------------------------------------------

static bool has_riff_wave(const str& image)
{
    const char* p = str_peek(image);
    return string_length(image) >= 12 && std::memcmp(p, "RIFF", 4) == 0 &&
           std::memcmp(p + 8, "WAVE", 4) == 0;
}

bool wav_walk_start(wav_chunk_walk& w, const str& image, bool riff_size_ends)
{
    w = wav_chunk_walk();
    w.image = &image;
    w.end = string_length(image);
    if (!has_riff_wave(image))
        return false;
    if (riff_size_ends) {
        int64_t riff_end = static_cast<int64_t>(wav_le32(image, 4)) + 8;
        if (riff_end < w.end)
            w.end = riff_end;
    }
    return true;
}

bool wav_walk_next(wav_chunk_walk& w)
{
    int64_t length = string_length(*w.image);
    if (w.offset >= w.end || w.offset + 8 > length)
        return false;
    int32_t size = static_cast<int32_t>(wav_le32(*w.image, w.offset + 4));
    if (size < 0)
        return false;
    std::memcpy(w.id, str_peek(*w.image) + w.offset, 4);
    w.body = w.offset + 8;
    w.size = size;
    w.offset = w.body + size;
    return true;
}

bool wav_chunk_is(const wav_chunk_walk& w, const char* id) { return std::memcmp(w.id, id, 4) == 0; }

static uint32_t body_byte(const wav_chunk_walk& w, int i)
{
    return i < w.size ? byte_at(*w.image, w.body + i) : 0;
}

uint32_t wav_body_le16(const wav_chunk_walk& w, int i)
{
    return body_byte(w, i) | body_byte(w, i + 1) << 8;
}

uint32_t wav_body_le32(const wav_chunk_walk& w, int i)
{
    return wav_body_le16(w, i) | wav_body_le16(w, i + 2) << 16;
}

str wav_body(const wav_chunk_walk& w)
{
    int64_t length = string_length(*w.image);
    if (w.body >= length)
        return str();
    int64_t n = w.size < length - w.body ? w.size : length - w.body;
    return substr(*w.image, static_cast<int>(w.body), static_cast<int>(n));
}

// --- checks ----------------------------------------------------------------------

namespace {

struct fmt_rule {
    int tags[4];
    int channels;
};

const fmt_rule playable_rule = { { 1, 2, 7, 49 }, 1 };
const fmt_rule pcm_mono_rule = { { 1, -1, -1, -1 }, 1 };
const fmt_rule ulaw_mono_rule = { { 7, -1, -1, -1 }, 1 };
const fmt_rule pcm_stereo_rule = { { 1, -1, -1, -1 }, 2 };

bool fmt_passes(const wav_chunk_walk& w, const fmt_rule& rule)
{
    int tag = static_cast<int>(wav_body_le16(w, 0));
    bool tag_ok = false;
    for (int t : rule.tags)
        tag_ok = tag_ok || t == tag;
    return tag_ok && static_cast<int>(wav_body_le16(w, 2)) == rule.channels &&
           wav_body_le32(w, 4) == 8000;
}

bool check_all_fmt(const str& image, const fmt_rule& rule)
{
    wav_chunk_walk w;
    if (!wav_walk_start(w, image, true))
        return false;
    while (wav_walk_next(w))
        if (wav_chunk_is(w, "fmt ") && !fmt_passes(w, rule))
            return false;
    return true;
}

} // namespace

bool is_playable_wav(const str& image) { return check_all_fmt(image, playable_rule); }
bool is_pcm_mono_wav(const str& image) { return check_all_fmt(image, pcm_mono_rule); }
bool is_ulaw_mono_wav(const str& image) { return check_all_fmt(image, ulaw_mono_rule); }
bool is_pcm_stereo_wav(const str& image) { return check_all_fmt(image, pcm_stereo_rule); }

str convert_to_playable_wav(const str& image)
{
    wav_chunk_walk w;
    if (!wav_walk_start(w, image, false))
        return str();
    int64_t rate = 0;
    bool format_seen = false;
    str data;
    bool data_seen = false;
    while (wav_walk_next(w)) {
        if (wav_chunk_is(w, "fmt ") && !format_seen) {
            if (wav_body_le16(w, 0) != 1 || wav_body_le16(w, 2) != 1 || wav_body_le16(w, 14) != 16)
                return str();
            rate = wav_body_le32(w, 4);
            format_seen = true;
        } else if (wav_chunk_is(w, "data") && !data_seen) {
            data = wav_body(w);
            data_seen = true;
        }
    }
    int64_t factor = rate / 8000;
    if (!format_seen || !data_seen || factor < 1)
        return str();
    int64_t samples = string_length(data) / 2;
    int64_t groups = samples / factor;
    std::string out(44 + groups * 2, '\0');
    auto put32 = [&out](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto put16 = [&out](int at, uint32_t v) {
        out[at] = static_cast<char>(v & 0xff);
        out[at + 1] = static_cast<char>((v >> 8) & 0xff);
    };
    memcpy(&out[0], "RIFF", 4);
    put32(4, static_cast<uint32_t>(36 + groups * 2));
    memcpy(&out[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 8000);
    put32(28, 16000);
    put16(32, 2);
    put16(34, 16);
    memcpy(&out[36], "data", 4);
    put32(40, static_cast<uint32_t>(groups * 2));
    const unsigned char* in = reinterpret_cast<const unsigned char*>(str_peek(data));
    for (int64_t g = 0; g < groups; g++) {
        int64_t sum = 0;
        for (int64_t k = 0; k < factor; k++) {
            int64_t at = (g * factor + k) * 2;
            sum += static_cast<int16_t>(in[at] | (in[at + 1] << 8));
        }
        int64_t average = sum / factor;
        if (average > 32767)
            average = 32767;
        if (average < -32767)
            average = -32767;
        put16(44 + static_cast<int>(g * 2), static_cast<uint32_t>(static_cast<uint16_t>(average)));
    }
    return str_from_bytes(out.data(), static_cast<int64_t>(out.size()));
}

int wav_duration_seconds(const str& image)
{
    wav_chunk_walk w;
    if (!wav_walk_start(w, image, true))
        return 0;
    int tag = 0;
    int64_t data_size = 0;
    while (wav_walk_next(w)) {
        if (wav_chunk_is(w, "fmt ")) {
            if (!fmt_passes(w, playable_rule))
                return 0;
            tag = static_cast<int>(wav_body_le16(w, 0));
        } else if (wav_chunk_is(w, "data")) {
            data_size = w.size;
        }
    }
    // 1650 for GSM although its rate is 1625 bytes a second: durations
    // shown and stored elsewhere were always computed this way.
    static const struct { int tag, bytes_per_second; } divisors[] = {
        { 49, 1650 }, { 7, 8000 }, { 1, 16000 }, { 2, 32000 },
    };
    for (const auto& d : divisors)
        if (d.tag == tag)
            return static_cast<int>(data_size / d.bytes_per_second);
    return 0;
}

