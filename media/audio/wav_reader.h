// Streams a stored WAV file (GSM, µ-law, 16-bit mono or stereo) as a
// 16-bit linear mono WAV at 8000 Hz, piece by piece, without reading the
// whole file: the web server's output pump calls read_wav_as_pcm until the
// reader closes itself. Memory use does not depend on the file's size.
// One reader belongs to one connection; no lock.
#pragma once
#include <cstdint>
#include "core/str.h"

struct gsm_state;

struct wav_reader {
    int descriptor = -1;
    str path;                 // the name with backslashes as slashes
    int32_t remaining = 0;    // bytes of the "data" chunk not yet read
    int32_t output_size = 0;  // linear bytes the whole file yields
    uint32_t format_code = 0; // the "fmt " tag; 2 also for tag 1 with two channels
    str pending_header;       // the output's 44-byte header, sent first
    gsm_state* decoder = nullptr; // WAV49, format 49 only

    wav_reader() = default;
    wav_reader(const wav_reader&) = delete;
    wav_reader& operator=(const wav_reader&) = delete;
    ~wav_reader();
};

void wav_reader_init(wav_reader& reader);
void wav_reader_destroy(wav_reader& reader);
void wav_reader_close(wav_reader& reader);
bool wav_reader_is_open(const wav_reader& reader);
// Afterwards the reader is open exactly when name is a RIFF/WAVE file that
// could be opened; an absolute name or one with a ".." component is
// refused (logged) and leaves it closed.
void wav_reader_open(wav_reader& reader, const str& name);
// The length of the whole converted file: header included.
int wav_reader_output_size(const wav_reader& reader);
// The next piece (at most 8192 bytes of audio, the header before the
// first); empty when nothing is left. Closes the reader after the last.
str read_wav_as_pcm(wav_reader& reader);
