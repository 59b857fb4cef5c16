// Helpers of the audio-file tests: WAV images built field by field, files
// in the scratch folder, and the sox reference runs. The tests run the
// worker's jobs in place of its thread (run_file_job after each
// fd_audio_prepare) on their own audio_clock; what we write is read back
// by soxi, sox and python3's wave, and files written by sox, python3 and
// ffmpeg go through our checks and conversions.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace audio_test {

inline void put_le(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s += static_cast<char>(v >> (8 * i));
}

inline std::string chunk(const std::string& id, const std::string& body)
{
    std::string c = id;
    put_le(c, static_cast<uint32_t>(body.size()), 4);
    return c + body;
}

inline std::string fmt_body(int tag, int channels, int rate, int bits = 16)
{
    std::string b;
    put_le(b, static_cast<uint32_t>(tag), 2);
    put_le(b, static_cast<uint32_t>(channels), 2);
    put_le(b, static_cast<uint32_t>(rate), 4);
    put_le(b, static_cast<uint32_t>(rate * channels * bits / 8), 4);
    put_le(b, static_cast<uint32_t>(channels * bits / 8), 2);
    put_le(b, static_cast<uint32_t>(bits), 2);
    return b;
}

// RIFF/WAVE around the chunks, the RIFF size from their length.
inline std::string riff(const std::string& chunks)
{
    std::string s = "RIFF";
    put_le(s, static_cast<uint32_t>(chunks.size() + 4), 4);
    return s + "WAVE" + chunks;
}

inline std::string wav(int tag, int channels, int rate, const std::string& data, int bits = 16)
{
    return riff(chunk("fmt ", fmt_body(tag, channels, rate, bits)) + chunk("data", data));
}

inline void write_whole(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline bool have_sox() { return run_ok("sox --version && soxi -V0 2>/dev/null; true"); }

// 16-bit samples of a tone mix, as raw little-endian bytes.
inline std::string test_signal(int samples, int rate = 8000)
{
    std::string s;
    for (int i = 0; i < samples; i++) {
        double t = static_cast<double>(i) / rate;
        double v = 9000 * __builtin_sin(2 * 3.14159265358979 * 440 * t) +
                   5000 * __builtin_sin(2 * 3.14159265358979 * 1210 * t + 0.3);
        put_le(s, static_cast<uint32_t>(static_cast<int16_t>(v)), 2);
    }
    return s;
}

// sox's decode of a file to 16-bit signed mono-or-not raw samples.
inline std::string sox_raw(const std::string& path, const std::string& extra = "")
{
    run("sox " + path + " -t raw -e signed -b 16 " + extra + " sox_out.raw");
    std::string out = read_whole("sox_out.raw");
    remove("sox_out.raw");
    return out;
}

} // namespace audio_test

namespace audio_test {

// Our µ-law expansion gives the lower edge of each code's interval, sox
// the G.711 value: the magnitudes differ by exactly 4 x 2^e - 4 (e the
// code's segment). True when every sample keeps that relation.
inline bool matches_sox_ulaw(const std::string& ours, const std::string& sox, const std::string& codes)
{
    if (ours.size() != sox.size() || ours.size() != 2 * codes.size())
        return false;
    for (size_t i = 0; i < codes.size(); i++) {
        int a = static_cast<int16_t>(static_cast<uint8_t>(ours[2 * i]) | static_cast<uint8_t>(ours[2 * i + 1]) << 8);
        int b = static_cast<int16_t>(static_cast<uint8_t>(sox[2 * i]) | static_cast<uint8_t>(sox[2 * i + 1]) << 8);
        int e = ((static_cast<uint8_t>(codes[i]) ^ 0xFF) >> 4) & 7;
        int gap = (4 << e) - 4;
        if ((a < 0) != (b < 0) && a != 0 && b != 0)
            return false;
        if (std::abs(b) - std::abs(a) != gap)
            return false;
    }
    return true;
}

} // namespace audio_test
