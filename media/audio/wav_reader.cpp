// The streaming WAV reader.
#include "media/audio/wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/audio/wav_file.h"
#include "media/codec/g711.h"

// Upper bound on the audio bytes in one piece. The input read for it differs by format: 4096 µ-law
// codes double to 8192 bytes, while 16384 stereo bytes halve to 8192.
constexpr int WAV_PIECE_BYTES = 8192;

wav_reader::~wav_reader() { wav_reader_close(*this); }

void wav_reader_init(wav_reader& r) { wav_reader_close(r); }
void wav_reader_destroy(wav_reader& r) { wav_reader_close(r); }

// Works on a reader in any state, so init, destroy, the destructor and open all go through it.
// With format_code back at 0, a later read_wav_as_pcm takes its default branch and returns an
// empty string.
void wav_reader_close(wav_reader& r)
{
    if (r.descriptor >= 0)
        close(r.descriptor);
    r.descriptor = -1;
    r.path = str();
    r.pending_header = str();
    r.remaining = 0;
    r.output_size = 0;
    r.format_code = 0;
    wav49_reset(r.decoder);
}

bool wav_reader_is_open(const wav_reader& r) { return r.descriptor >= 0; }

int wav_reader_output_size(const wav_reader& r) { return r.output_size + 44; }

// Exactly n bytes at the file position, or empty.
static str read_bytes(wav_reader& r, int n)
{
    if (n <= 0 || r.descriptor < 0)
        return str();
    str out;
    char* w = writable(out, n);
    int got = 0;
    // read() may deliver less than asked, so the loop goes on until n bytes are there. End of file
    // or an error drops the partial bytes: callers see all or nothing.
    while (got < n) {
        ssize_t k = read(r.descriptor, w + got, static_cast<size_t>(n - got));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return str();
        got += static_cast<int>(k);
    }
    return out;
}

static bool seek_to(wav_reader& r, int64_t offset)
{
    return lseek(r.descriptor, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

static uint32_t le32_value(const str& text) { return string_length(text) < 4 ? 0 : wav_le32(text, 0); }

static void le32_text(str& out, uint32_t v)
{
    // Lowest byte first, as RIFF stores numbers: 300 (0x12C) becomes 2C 01 00 00.
    for (int i = 0; i < 4; i++)
        append_char(out, static_cast<uint8_t>(v >> (8 * i)));
}

void wav_reader_open(wav_reader& r, const str& name)
{
    // Reopening a reader that still holds a file must not leak its descriptor or mix in old
    // counters.
    wav_reader_close(r);
    r.path = normalize_path(name);
    // The check comes before open(), so a refused name does not touch the file system. The log
    // gets the name as the caller wrote it.
    if (!audio_path_is_safe(r.path)) {
        log_refused_path(name, "streaming");
        r.path = str();
        return;
    }
    // open() needs a terminated string; the NUL goes on a copy so that r.path stays the plain
    // name.
    str path = r.path;
    append(path, nul_byte_str);
    r.descriptor = open(c_str(path), O_RDONLY | O_CLOEXEC);
    if (r.descriptor < 0)
        return;
    struct stat st;
    // If fstat fails the size counts as 0, which makes the "fmt " test below fail and clamps the
    // data length to 0.
    int64_t file_size = fstat(r.descriptor, &st) == 0 ? st.st_size : 0;
    str head = read_bytes(r, 12);
    if (string_length(head) < 12 || !equals(str_left(head, 4), str_from_cstr("RIFF")) ||
        !equals(substr(head, 8, 4), str_from_cstr("WAVE"))) {
        wav_reader_close(r);
        return;
    }
    // 64-bit offsets: a RIFF size near 2^32 must not wrap the end to 0,
    // and every chunk moves the walk by at least its 8 header bytes.
    int64_t end = static_cast<int64_t>(le32_value(substr(head, 4, 4))) + 8;
    int64_t data_offset = 0;
    int64_t remaining = 0;
    int tag = 0, channels = 0;
    // The walk starts behind "RIFF", the size and "WAVE". Each round seeks by itself, so it does
    // not matter how much of a chunk body was read. A 16-byte "fmt " at 12 leads to 36, and a
    // "data" chunk there puts the samples at 44.
    for (int64_t o = 12; o < end;) {
        if (!seek_to(r, o))
            break;
        str chunk = read_bytes(r, 8);
        if (string_is_empty(chunk))
            break;
        // Sizes from 2^31 up turn negative and end the walk. Without this, 0xFFFFFFF8 would be -8,
        // the step below 0, and the loop endless.
        int32_t size = static_cast<int32_t>(le32_value(substr(chunk, 4, 4)));
        if (size < 0)
            break;
        int64_t l = static_cast<int64_t>(size) + 8;
        str id = str_left(chunk, 4);
        if (equals(id, str_from_cstr("fmt ")) && o + l <= file_size) {
            // Only the tag and the channel count matter; a huge "fmt "
            // size must not become a huge allocation.
            str body = read_bytes(r, size < 16 ? size : 16);
            if (string_length(body) >= 2) {
                tag = static_cast<int>(wav_le16(body, 0));
                channels = static_cast<int>(wav_le16(body, 2));
            }
        } else if (equals(id, str_from_cstr("data"))) {
            // Only the place is noted, and the walk goes on, so a "fmt " chunk behind the data is
            // still found.
            data_offset = o + 8;
            remaining = size;
        }
        o += l;
    }
    // The announced length must match what is sent: a data chunk that
    // claims more than the file holds counts only what is there.
    if (data_offset > 0 && remaining > file_size - data_offset)
        remaining = file_size - data_offset > 0 ? file_size - data_offset : 0;
    r.remaining = static_cast<int32_t>(remaining);
    r.format_code = static_cast<uint32_t>(tag == 1 && channels == 2 ? wav_format_stereo : tag);
    // The walk left the file position elsewhere. Without a data chunk this seeks to 0, but
    // remaining is 0 too, so no header bytes are sent as audio.
    seek_to(r, data_offset);
    // These sizes must agree with what read_wav_as_pcm sends, since the header and the announced
    // length are fixed before any audio is converted. For GSM, 650 bytes are 10 blocks and 6400
    // linear bytes.
    switch (r.format_code) {
    case wav_format_gsm:
        r.output_size = r.remaining / WAV_GSM_BLOCK * 640;
        break;
    case wav_format_ulaw:
        // Doubling is done in 64 bits because remaining can be close to INT32_MAX. The cap leaves
        // room for the 44 header bytes that wav_reader_output_size adds.
        r.output_size = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(r.remaining) * 2, INT32_MAX - 64));
        break;
    case wav_format_pcm:
        r.output_size = r.remaining / 2 * 2;
        break;
    case wav_format_stereo:
        r.output_size = r.remaining / 4 * 2;
        break;
    default:
        r.output_size = 0;
    }
    str h;
    append_cstr(h, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the audio. Only this field
    // and the data size at offset 40 are new; the 32 bytes between them come from the template.
    le32_text(h, static_cast<uint32_t>(r.output_size) + 36);
    str pcm = wav_header_template(wav_format_pcm);
    append(h, substr(pcm, 8, 32));
    le32_text(h, static_cast<uint32_t>(r.output_size));
    r.pending_header = h;
}

// Each L/R pair becomes its mean: the header announces mono.
static void append_downmix(str& out, const str& frames)
{
    int n = string_length(frames) / 4;
    if (n == 0)
        return;
    const uint8_t* p = str_data(frames);
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, 2 * n));
    for (int i = 0; i < n; i++) {
        // The cast to 16 bits restores the sign: bytes 18 FC are 0xFC18, which is -1000.
        int left = static_cast<int16_t>(p[4 * i] | p[4 * i + 1] << 8);
        int right = static_cast<int16_t>(p[4 * i + 2] | p[4 * i + 3] << 8);
        // The sum is taken in int, so two samples of 32767 do not overflow. 1000 and -500 give
        // 250; halves are cut toward zero.
        uint16_t mean = static_cast<uint16_t>(static_cast<int16_t>((left + right) / 2));
        w[2 * i] = static_cast<uint8_t>(mean);
        w[2 * i + 1] = static_cast<uint8_t>(mean >> 8);
    }
}

// The call that returns the last bytes also closes the reader, so a caller must use the result
// before asking whether it is still open. Bytes are deducted from remaining even when the read
// fails, so a caller's loop ends on a file that shrank meanwhile.
str read_wav_as_pcm(wav_reader& r)
{
    str out = r.pending_header;
    r.pending_header = str();
    switch (r.format_code) {
    case wav_format_gsm:
        // The header counts toward the limit here, yet the first piece and later ones both hold up
        // to 12 blocks: 44 + 7680 bytes, then 7680.
        while (string_length(out) + 640 <= WAV_PIECE_BYTES && r.remaining > 64) {
            str block = read_bytes(r, WAV_GSM_BLOCK);
            r.remaining -= WAV_GSM_BLOCK;
            if (string_is_empty(block))
                break;
            // GSM decoding depends on the frames before, so one decoder serves the whole file and
            // blocks must go in file order.
            append(out, wav49_decode(r.decoder, block));
        }
        if (r.remaining <= 64)
            wav_reader_close(r);
        return out;
    case wav_format_ulaw: {
        int n = r.remaining < 4096 ? r.remaining : 4096;
        str bytes = read_bytes(r, n);
        r.remaining -= n;
        int k = string_length(bytes);
        if (k > 0) {
            int16_t* w = reinterpret_cast<int16_t*>(writable(out, 2 * k));
            const uint8_t* p = str_data(bytes);
            for (int i = 0; i < k; i++)
                w[i] = ulaw_expand[p[i]];
        }
        if (r.remaining <= 0)
            wav_reader_close(r);
        return out;
    }
    case wav_format_pcm: {
        // Whole samples only: an odd last byte is not announced, so it is
        // not sent either.
        int n = (r.remaining < WAV_PIECE_BYTES ? r.remaining : WAV_PIECE_BYTES) & ~1;
        append(out, read_bytes(r, n));
        r.remaining -= n;
        // A single leftover byte is no sample. Closing now avoids one more call that would return
        // an empty piece.
        if (r.remaining <= 1)
            wav_reader_close(r);
        return out;
    }
    case wav_format_stereo: {
        int n = r.remaining < 2 * WAV_PIECE_BYTES ? r.remaining / 4 * 4 : 2 * WAV_PIECE_BYTES;
        append_downmix(out, read_bytes(r, n));
        r.remaining -= n;
        if (r.remaining < 4)
            wav_reader_close(r);
        return out;
    }
    default:
        wav_reader_close(r);
        return str();
    }
}
