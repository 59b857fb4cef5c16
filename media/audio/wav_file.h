// The WAV files of the system: the forms it reads and writes, the header
// templates the audio file worker writes, the chunk walk every reader
// shares, the format checks and the whole-file conversions. All numbers in
// a WAV file are little-endian. Every reader treats a malformed file as a
// file of no known form (0, false or an empty or shortened result) and
// never reads outside the image; nothing is logged here but by
// append_wav_file and the path check. No state between calls: any thread.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "formats/wav_header.h"

struct gsm_state;

// Format codes: the "fmt " tag, except 2, our own code for 16-bit stereo
// (written with tag 1 and two channels). 0: a file without a WAV header.
constexpr int WAV_FORMAT_NONE = 0;
constexpr int wav_format_pcm = 1;
constexpr int wav_format_stereo = 2;
constexpr int wav_format_ulaw = 7;
constexpr int wav_format_gsm = 49;

constexpr int WAV_HEADER_SIZE = 44;
constexpr int WAV_GSM_HEADER_SIZE = 60;
constexpr int WAV_GSM_BLOCK = 65;          // two frames, 320 samples, 40 ms
constexpr int WAV_GSM_BLOCK_SAMPLES = 320;

// The header template of a format code with its sizes 0 (44 bytes, 60 for
// GSM); empty for any other code.
str wav_header_template(int format_code);
// The header of a finished file holding data_size bytes of audio: RIFF size
// data_size + 36 (+ 52 for GSM), plus 1 when data_size is odd (the pad byte
// follows the data); for GSM the "fact" count (data_size / 65) x 320.
str wav_final_header(int format_code, uint32_t data_size);
// The same into out (60 bytes at most) without allocating, for the worker
// thread; final false gives the template. The byte count, 0 for a code
// without a header.
int wav_header_bytes(int format_code, uint32_t data_size, bool final, uint8_t* out);
// The header length of a code: 60, 44, or 0 for none.
inline int wav_header_size(int format_code)
{
    return format_code == 49 ? 60 : (format_code == 1 || format_code == 2 || format_code == 7) ? 44 : 0;
}

// The tag of the "fmt " chunk, its channel count and the "data" body
// (clipped to the image). format and data are reset first; channels is the
// caller's to reset.
void wav_parse(const str& image, int& format, int& channels, str& data);
// The audio as 16-bit samples (host order), at most limit bytes; truncated
// tells whether limit cut it. GSM and µ-law mono are decoded, other data
// comes back as stored.
str gsm_wav_to_pcm(const str& image, int limit, bool& truncated);
// A 16-bit mono WAV at a multiple of 8000 Hz as a 16-bit mono 8000 Hz WAV
// (means of groups of samples); empty when it is not such a file.
str wav_to_8khz_mono(const str& image);
// Writes to target a WAV holding first's audio followed by second's. Logs
// "Media: Cannot append %s to %s: Different codec" and writes nothing when
// they differ; refuses (logged) a name the path check refuses. A new target
// gets mode 0640 and new directories 0750 (less the umask); an existing
// target keeps its mode.
void append_wav_file(const str& target, const str& first, const str& second);

// File names reach us from commands, scripts and uploads: a name that is
// absolute or holds a ".." component could reach any file. True when the
// name (backslashes already slashes) is neither.
bool audio_path_is_safe(const str& path);
// "Media: Refusing file name %s for %s" (MEDIA, level 3).
void log_refused_path(const str& name, const char* action);

// GSM 06.10 in the WAV49 packing. A null state is created on first use with
// the WAV49 option on; reset frees it, so the next block starts afresh.
void wav49_decode_block(gsm_state*& state, const uint8_t* block, int16_t* samples);
void wav49_encode_block(gsm_state*& state, const int16_t* samples, uint8_t* block);
void wav49_reset(gsm_state*& state);
// 65-byte blocks to 640 bytes each of 16-bit samples; a short tail is dropped.
str wav49_decode(gsm_state*& state, const str& blocks);
// 16-bit samples (640 bytes a block) to WAV49 blocks; a short tail is dropped.
str wav49_encode(gsm_state*& state, const str& samples);
