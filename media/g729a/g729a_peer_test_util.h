// The G.729A tests' peers: Debian's libbcg729 as a black box through its
// public entry points (loaded with dlopen, never linked, so the daemon
// cannot pick it up), and the test signals, made at run time by sox and
// espeak-ng as 8 kHz 16-bit mono.
//
// Peers that are missing make the tests skip: scripts/install-deps.sh
// installs libbcg729-0, sox and espeak-ng.
//
// libbcg729 is not bit-exact with our arithmetic (some 37 dB from ours on speech,
// and it does not rescale the decoder's excitation after an overflow as
// ffmpeg and we do), so the tests compare SNRs, not samples.
#pragma once
#include <dlfcn.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/shell_test_util.h"
#include "media/g729a/g729a.h"

namespace g729a_peer {

struct library {
    void* (*init_encoder)(uint8_t vad) = nullptr;
    void (*close_encoder)(void*) = nullptr;
    void (*encode)(void*, const int16_t*, uint8_t*, uint8_t*) = nullptr;
    void* (*init_decoder)() = nullptr;
    void (*close_decoder)(void*) = nullptr;
    void (*decode)(void*, const uint8_t*, uint8_t, uint8_t, uint8_t, uint8_t, int16_t*) = nullptr;
};

// Our decoder on one 10-byte frame of block (made current), as the codec
// layer runs it; lost marks the frame erased. The 80 samples stay in the
// block until its next frame.
inline const int16_t* decode_one(g729a_state& block, const uint8_t* frame, bool lost)
{
    g729a_current_state = &block;
    g729_unpack_frame(frame, block.dec_params + 1);
    block.dec_params[0] = lost ? 1 : 0;
    block.dec_params[4] = 0;
    int16_t* synthesis = block.dec_synth + G729A_SYNTH_FRAME;
    g729a_decode_frame(block.dec_params, synthesis, block.dec_lpc, block.dec_lags);
    g729a_postfilter(synthesis, block.dec_lpc, block.dec_lags);
    g729a_postprocess(synthesis, 80);
    return synthesis;
}

// Our encoder on one 80-sample frame into block (made current), as the
// codec layer runs it; the 10-byte frame goes to frame.
inline void encode_one(g729a_state& block, const int16_t* samples, uint8_t frame[10])
{
    g729a_current_state = &block;
    int16_t* input = block.enc_old_speech + G729A_SPEECH_NEW;
    for (int i = 0; i < G729A_FRAME_SAMPLES; i++)
        input[i] = samples[i];
    g729a_preprocess(input, G729A_FRAME_SAMPLES);
    g729a_encode(block.enc_params);
    g729_pack_frame(block.enc_params, frame);
}

// Our encoder and decoder over whole frames, each from a fresh block.
inline std::vector<uint8_t> our_encode(const std::vector<int16_t>& pcm)
{
    static g729a_state block;
    g729a_state_reset(block);
    std::vector<uint8_t> out;
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t frame[10];
        encode_one(block, pcm.data() + f, frame);
        out.insert(out.end(), frame, frame + 10);
    }
    return out;
}

inline std::vector<int16_t> our_decode(const std::vector<uint8_t>& frames)
{
    static g729a_state block;
    g729a_state_reset(block);
    std::vector<int16_t> out;
    for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
        const int16_t* synthesis = decode_one(block, frames.data() + f, false);
        out.insert(out.end(), synthesis, synthesis + 80);
    }
    return out;
}

inline const library* bcg729()
{
    static library lib;
    static bool tried = false;
    static bool ok = false;
    if (!tried) {
        tried = true;
        void* h = dlopen("libbcg729.so.0", RTLD_NOW | RTLD_LOCAL);
        if (h != nullptr) {
            lib.init_encoder = reinterpret_cast<void* (*)(uint8_t)>(dlsym(h, "initBcg729EncoderChannel"));
            lib.close_encoder = reinterpret_cast<void (*)(void*)>(dlsym(h, "closeBcg729EncoderChannel"));
            lib.encode = reinterpret_cast<void (*)(void*, const int16_t*, uint8_t*, uint8_t*)>(
                dlsym(h, "bcg729Encoder"));
            lib.init_decoder = reinterpret_cast<void* (*)()>(dlsym(h, "initBcg729DecoderChannel"));
            lib.close_decoder = reinterpret_cast<void (*)(void*)>(dlsym(h, "closeBcg729DecoderChannel"));
            lib.decode = reinterpret_cast<void (*)(void*, const uint8_t*, uint8_t, uint8_t, uint8_t, uint8_t,
                                                   int16_t*)>(dlsym(h, "bcg729Decoder"));
            ok = lib.init_encoder && lib.close_encoder && lib.encode && lib.init_decoder && lib.close_decoder &&
                 lib.decode;
        }
    }
    return ok ? &lib : nullptr;
}

// 10-byte frames of whole 80-sample frames, from a fresh encoder without VAD.
inline std::vector<uint8_t> peer_encode(const std::vector<int16_t>& pcm)
{
    const library* lib = bcg729();
    std::vector<uint8_t> out;
    void* enc = lib->init_encoder(0);
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t frame[10] = {};
        uint8_t length = 0;
        lib->encode(enc, pcm.data() + f, frame, &length);
        out.insert(out.end(), frame, frame + 10);
    }
    lib->close_encoder(enc);
    return out;
}

// A fresh decoder over whole 10-byte frames.
inline std::vector<int16_t> peer_decode(const std::vector<uint8_t>& frames)
{
    const library* lib = bcg729();
    std::vector<int16_t> out;
    void* dec = lib->init_decoder();
    for (size_t f = 0; f + 10 <= frames.size(); f += 10) {
        int16_t pcm[80];
        lib->decode(dec, frames.data() + f, 10, 0, 0, 0, pcm);
        out.insert(out.end(), pcm, pcm + 80);
    }
    lib->close_decoder(dec);
    return out;
}

inline std::vector<int16_t> read_pcm(const std::string& path)
{
    std::string bytes = read_whole(path);
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return v;
}

// The files the tools exchange go in a folder of this process's own,
// removed when it ends.
inline std::string work_file(const std::string& name)
{
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/g729a-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return std::string(".");
        static std::string made = pattern;
        std::atexit([] { run_ok("rm -rf '" + made + "'"); });
        return pattern;
    }();
    return dir + "/" + name;
}

// A test signal by name, made in a work folder; empty when its tool
// is missing. Names: "sweep" (harmonic 100-300 Hz sweep through two formant
// filters), "noise" (noise bursts with gaps), "silence", "clipped" (a
// sweep driven far past full scale), "speech-<voice>" (espeak-ng).
inline std::vector<int16_t> make_signal(const std::string& name)
{
    const std::string raw = work_file(name + ".raw"), wav = work_file(name + ".wav");
    const std::string out = "-r 8000 -c 1 -b 16 -e signed-integer -L " + raw;
    std::string cmd;
    if (name == "sweep")
        cmd = "sox -R -D -n " + out +
              " synth 3 sawtooth 100-300 synth 3 sawtooth amod 4 40 bandpass 700 300 bandpass 1200 500 gain -n -6";
    else if (name == "noise")
        cmd = "sox -R -D -n " + out + " synth 0.4 pinknoise synth 0.4 pinknoise amod 2.5 100 repeat 3 gain -n -10";
    else if (name == "silence")
        cmd = "sox -R -D -n " + out + " trim 0 1";
    else if (name == "clipped")
        cmd = "sox -R -D -n " + out + " synth 2 sawtooth 120-260 bandpass 900 600 gain -n gain 12";
    else if (name.rfind("speech-", 0) == 0)
        cmd = "espeak-ng -v " + name.substr(7) +
              " -s 150 -w " + wav + " 'The quick brown fox jumps over the lazy dog. Seven, eight, nine.' && sox -R -D " +
              wav + " " + out + " gain -n -3";
    if (cmd.empty() || !run_ok(cmd + " 2>/dev/null"))
        return {};
    return read_pcm(raw);
}

// Segmental SNR in dB of test against ref over 80-sample segments, the
// segments of near silence in the reference left out and each clamped to
// [-10, 80] dB; 80 when every segment is equal.
inline double segmental_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test)
{
    size_t n = std::min(ref.size(), test.size());
    double sum = 0;
    int count = 0;
    for (size_t f = 0; f + 80 <= n; f += 80) {
        double s = 0, e = 0;
        for (size_t i = f; i < f + 80; i++) {
            s += double(ref[i]) * ref[i];
            e += (double(ref[i]) - test[i]) * (double(ref[i]) - test[i]);
        }
        if (s < 80.0 * 100 * 100)
            continue;
        double snr = e == 0 ? 80 : 10 * std::log10(s / e);
        sum += std::max(-10.0, std::min(80.0, snr));
        count++;
    }
    return count == 0 ? 80 : sum / count;
}

// The same after shifting test against ref by the delay (0..max_lag
// samples) that gives the smallest error: the coder's own delay.
inline double aligned_segmental_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int max_lag)
{
    int best_lag = 0;
    double best = -1;
    for (int lag = 0; lag <= max_lag; lag++) {
        double s = 0, e = 0;
        for (size_t i = 0; i + lag < test.size() && i < ref.size(); i++) {
            double d = double(ref[i]) - test[i + lag];
            s += double(ref[i]) * ref[i];
            e += d * d;
        }
        double snr = e == 0 ? 1e9 : s / e;
        if (snr > best) {
            best = snr;
            best_lag = lag;
        }
    }
    std::vector<int16_t> shifted(test.begin() + std::min<size_t>(best_lag, test.size()), test.end());
    return segmental_snr(ref, shifted);
}

// ffmpeg's G.729 decoder over whole 10-byte frames; empty without ffmpeg.
inline std::vector<int16_t> ffmpeg_decode(const std::vector<uint8_t>& frames, const std::string& name)
{
    const std::string in = work_file(name + ".g729"), out = work_file(name + ".ffmpeg.raw");
    FILE* f = fopen(in.c_str(), "wb");
    if (f == nullptr)
        return {};
    fwrite(frames.data(), 1, frames.size(), f);
    fclose(f);
    if (!run_ok("ffmpeg -loglevel error -y -f g729 -i " + in + " -f s16le -ar 8000 -ac 1 " + out + " 2>/dev/null"))
        return {};
    return read_pcm(out);
}

} // namespace g729a_peer
