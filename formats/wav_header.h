// Header checks of WAV images, for everyone who stores or accepts audio
// files (uploads, the media engine). All numbers in a WAV file are
// little-endian. A malformed image is an image of no known form (false, 0
// or an empty result) and nothing is read outside it. No state: any thread.
#pragma once
#include <cstdint>
#include "core/str.h"

// True when the image plays into calls: every "fmt " chunk has tag 1, 2, 7
// or 49, one channel and 8000 Hz (a file without one passes).
bool is_playable_wav(const str& image);
bool is_pcm_mono_wav(const str& image);
// A 16-bit mono PCM image (format 1, one channel) at 8000 Hz or more, as a
// playable 8000 Hz file: each group of rate / 8000 samples (truncated)
// becomes their average, clamped to -32767..32767, under a 44-byte header.
// Any other image (stereo, another format, a rate below 8000, no data
// chunk) gives the empty text.
str convert_to_playable_wav(const str& image);
bool is_ulaw_mono_wav(const str& image);
bool is_pcm_stereo_wav(const str& image);
// Whole seconds of a playable file (GSM bytes / 1650, as the stored files
// were always dated); 0 for any other file.
int wav_duration_seconds(const str& image);
// Little-endian fields of an image; bytes past its end read as 0.
uint32_t wav_le16(const str& image, int64_t offset);
uint32_t wav_le32(const str& image, int64_t offset);
void wav_put_le32(str& image, int offset, uint32_t value);

// The chunk walk. Chunks start at offset 12: a 4-byte id, a signed 32-bit
// size S, the body; the next starts at body + S (no pad byte skipped). The
// walk ends at the RIFF size + 8 (when asked) or the image's end, at an
// offset with fewer than 8 bytes left, or at a negative S. Offsets are 64
// bits and every step moves forward, so no size can make it loop.
struct wav_chunk_walk {
    const str* image = nullptr;
    int64_t end = 0;
    int64_t offset = 12; // of the next chunk header
    char id[4] = {0, 0, 0, 0};
    int64_t body = 0;    // offset of the current body
    int64_t size = 0;    // its declared size S, >= 0
};

// False unless the image begins with "RIFF" and holds "WAVE" at 8.
bool wav_walk_start(wav_chunk_walk& w, const str& image, bool riff_size_ends);
// The next chunk into id, body and size; false when the walk has ended.
bool wav_walk_next(wav_chunk_walk& w);
bool wav_chunk_is(const wav_chunk_walk& w, const char* id);
// Byte i of the current body: 0 past its declared size or the image.
uint32_t wav_body_le16(const wav_chunk_walk& w, int i);
uint32_t wav_body_le32(const wav_chunk_walk& w, int i);
// The body clipped to the image.
str wav_body(const wav_chunk_walk& w);
