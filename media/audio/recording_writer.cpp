/*
 * Turns a port's 10 ms chunks into encoded pieces for the audio file worker. A chunk passes the
 * start skip, then a delay queue, is encoded into pending by format, and goes out through
 * hand_over once pending is large enough. Closing sends what is pending as the final piece, asks
 * for the rename and clears the state. Until then name marks the writer as open, so it has to be
 * cleared last.
 */
#include "media/audio/recording_writer.h"

#include <cstring>

#include "core/files.h"
#include "media/audio/audio_worker.h"
#include "media/audio/wav_file.h"
#include "media/codec/g711.h"
#include "runtime/trace_mutex.h"

// The encoder is owned by one writer and released in its destructor, so a copy starts with none;
// sharing the pointer would release it twice.
recording_writer::recording_writer(const recording_writer& other)
    : received(other.received), total(other.total), max_frames(other.max_frames), frames(other.frames),
      name(other.name), new_name(other.new_name), pending(other.pending), delay_queue(other.delay_queue),
      format_code(other.format_code), create(other.create), gsm_pcm(other.gsm_pcm), gsm_encoder(nullptr)
{
}

recording_writer& recording_writer::operator=(const recording_writer& other)
{
    // Without this check a self-assignment would throw away the writer's own encoder.
    if (this == &other)
        return *this;
    received = other.received;
    total = other.total;
    max_frames = other.max_frames;
    frames = other.frames;
    name = other.name;
    new_name = other.new_name;
    pending = other.pending;
    delay_queue = other.delay_queue;
    format_code = other.format_code;
    create = other.create;
    gsm_pcm = other.gsm_pcm;
    wav49_reset(gsm_encoder);
    return *this;
}

recording_writer::~recording_writer() { wav49_reset(gsm_encoder); }

void recording_writer_init(recording_writer& w) { recording_writer_reset(w); }

void recording_writer_reset(recording_writer& w)
{
    w.received = 0;
    w.total = 0;
    w.max_frames = 0;
    w.frames = 0;
    w.name = str();
    w.new_name = str();
    w.pending = str();
    w.delay_queue.clear();
    w.format_code = 0;
    w.create = 1;
    w.gsm_pcm = str();
}

void recording_writer_destroy(recording_writer& w)
{
    recording_close(w);
    wav49_reset(w.gsm_encoder);
}

bool recording_has_name(const recording_writer& w) { return !string_is_empty(w.name); }

void recording_open(recording_writer& w, const str& name, int format, int max_seconds, bool append)
{
    // Has to come first: closing resets every field that is set below.
    recording_close(w);
    w.name = name;
    w.format_code = static_cast<uint32_t>(format);
    // Counted in 10 ms units, so 5 s become 500. Zero or a negative value means no limit.
    w.max_frames = max_seconds > 0 ? max_seconds * 100 : 0;
    // file_exists counts an empty file as missing: it gets its header.
    w.create = append ? (file_exists(name) ? 0 : 1) : 1;
    if (format == wav_format_gsm)
        wav49_reset(w.gsm_encoder); // the next block starts with a fresh state and parity
}

static void hand_over(recording_writer& w, bool final)
{
    append_something(str(), w.name, w.pending, static_cast<int>(w.format_code), w.create != 0, final,
                     static_cast<int>(w.total));
    // Only the first piece may create the file; later ones must append to it.
    w.create = 0;
    w.pending = str();
}

void recording_write_chunk(recording_writer& w, const str& samples)
{
    // Tested before the chunk is encoded. GSM counts in fours, so a 5 s limit is met exactly at
    // 125 blocks.
    if (w.max_frames > 0 && w.frames >= static_cast<uint32_t>(w.max_frames))
        return;
    int n = string_length(samples);
    switch (w.format_code) {
    case wav_format_gsm: {
        append(w.gsm_pcm, samples);
        // Chunks do not line up with blocks, so the remainder waits in gsm_pcm: 986 chunks of 160
        // bytes make 246 blocks of 640 and leave 320 bytes.
        while (string_length(w.gsm_pcm) >= WAV_GSM_BLOCK_SAMPLES * 2) {
            int16_t in[WAV_GSM_BLOCK_SAMPLES];
            std::memcpy(in, str_peek(w.gsm_pcm), sizeof in);
            w.gsm_pcm = substr_from(w.gsm_pcm, static_cast<int>(sizeof in));
            uint8_t block[WAV_GSM_BLOCK] = {};
            wav49_encode_block(w.gsm_encoder, in, block);
            append_bytes(w.pending, block, WAV_GSM_BLOCK);
            w.total += WAV_GSM_BLOCK;
            // One block holds 320 samples, which is four units of 10 ms.
            w.frames += 4;
        }
        break;
    }
    case 7:
        append(w.pending, linear_to_ulaw(samples));
        // One byte per sample: a 160-byte chunk adds 80 bytes and one unit.
        w.total += static_cast<uint32_t>(n / 2);
        w.frames += static_cast<uint32_t>(n / 160);
        break;
    case 2:
        // One unit per 10 ms of call time, as for the mono forms, so a
        // limit in seconds means the same length in every format.
        w.frames += static_cast<uint32_t>(n / 320);
        append(w.pending, samples);
        w.total += static_cast<uint32_t>(n);
        break;
    default:
        w.frames += static_cast<uint32_t>(n / 160);
        append(w.pending, samples);
        w.total += static_cast<uint32_t>(n);
        break;
    }
    // In linear mono, 793 chunks make 126880 bytes and stay; the 794th brings 127040 and sends the
    // piece.
    if (string_length(w.pending) > RECORDING_PIECE_BYTES)
        hand_over(w, false);
}

void recording_add_samples(recording_writer& w, const str& samples)
{
    if (!recording_has_name(w))
        return;
    int n = string_length(samples);
    w.received += static_cast<uint32_t>(n);
    // With 160-byte chunks the counts 160 and 320 are dropped and 480 passes. Stereo chunks of 320
    // lose only the first.
    if (w.received <= RECORDING_SKIP_BYTES)
        return;
    w.delay_queue.push_back(samples);
    // Uses the current chunk's size for the whole queue, so chunks should be equal. At 160 bytes
    // the 13th gives 2080 and releases the oldest, leaving 12, or 120 ms, waiting.
    if (static_cast<int64_t>(w.delay_queue.size()) * n > RECORDING_DELAY_BYTES) {
        str oldest = w.delay_queue.front();
        w.delay_queue.pop_front();
        recording_write_chunk(w, oldest);
    }
}

void set_recording_new_name(recording_writer& w, const str& name) { w.new_name = name; }

void recording_close(recording_writer& w)
{
    if (!recording_has_name(w)) {
        recording_writer_reset(w);
        return;
    }
    mutex_must_own(srv_run_mutex, "close", 1);
    // Sent even when pending is empty, because the final flag is what ends the file.
    hand_over(w, true);
    // Requested after the final append, so the worker still finds the file under its old name for
    // that piece.
    if (!string_is_empty(w.new_name) && !equals(w.new_name, w.name))
        rename_something(w.name, w.new_name, "recording_close");
    recording_writer_reset(w);
}
