// WAV forms, templates, the chunk walk, the checks and the conversions.
#include "media/audio/wav_file.h"

#include <fcntl.h>
#include <gsm.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/format.h"
#include "media/codec/g711.h"
#include "runtime/log.h"

// Appends the low bytes of value, least significant first. bytes must be at most 4, since a shift
// by 32 on a 32-bit value is undefined.
static void put_le(str& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        append_char(out, static_cast<uint8_t>(value >> (8 * i)));
}

// --- templates ----------------------------------------------------------------

// The fmt fields of the 44-byte templates, by format code.
static const struct {
    // In each row bytes_per_second is 8000 times block_align, and block_align is channels times
    // bits / 8, so a changed row must keep both products. GSM has no row because its header has a
    // longer "fmt " body and a "fact" chunk.
    int code, tag, channels, bytes_per_second, block_align, bits;
} pcm_templates[] = {
    { wav_format_pcm, 1, 1, 16000, 2, 16 },
    { wav_format_stereo, 1, 2, 32000, 4, 16 },
    { wav_format_ulaw, 7, 1, 8000, 1, 8 },
};

// Returns the position after the bytes written, so the calls in wav_header_bytes chain and the
// final pointer gives the header length.
static uint8_t* put_bytes(uint8_t* p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        *p++ = static_cast<uint8_t>(value >> (8 * i));
    return p;
}

static uint8_t* put_id(uint8_t* p, const char* id)
{
    // Exactly four characters are copied, so the terminating zero of the literal never reaches the
    // header.
    std::memcpy(p, id, 4);
    return p + 4;
}

// Writes the header field by field from out onwards and returns how far it got. The caller must
// provide room for 60 bytes when the code is GSM.
int wav_header_bytes(int format_code, uint32_t data_size, bool final, uint8_t* out)
{
    bool gsm = format_code == wav_format_gsm;
    // The RIFF size leaves out its own 8 bytes of id and size: 44 - 8 = 36, or 60 - 8 = 52 for
    // GSM. The last term counts the pad byte of an odd body, so 6565 bytes of GSM give 6565 + 52 +
    // 1 = 6618.
    uint32_t riff = final ? data_size + (gsm ? 52 : 36) + (data_size & 1) : 0;
    uint32_t data = final ? data_size : 0;
    uint8_t* p = out;
    if (gsm) {
        p = put_id(p, "RIFF");
        p = put_bytes(p, riff, 4);
        p = put_id(p, "WAVE");
        p = put_id(p, "fmt ");
        // The GSM "fmt " body is the usual 16 bytes, then a two-byte extension length of 2 and the
        // two-byte sample count of a block, 320.
        p = put_bytes(p, 20, 4);
        p = put_bytes(p, 49, 2);
        p = put_bytes(p, 1, 2);
        p = put_bytes(p, 8000, 4);
        // 8000 samples a second are 25 blocks of 320, and 25 x 65 bytes is 1625.
        p = put_bytes(p, 1625, 4);
        p = put_bytes(p, 65, 2);
        p = put_bytes(p, 0, 2);
        p = put_bytes(p, 2, 2);
        p = put_bytes(p, 320, 2);
        p = put_id(p, "fact");
        p = put_bytes(p, 4, 4);
        // Dividing first counts whole blocks only: 6565 bytes are 101 blocks, so 32320 samples. A
        // template has data 0 and so a count of 0.
        p = put_bytes(p, data / WAV_GSM_BLOCK * WAV_GSM_BLOCK_SAMPLES, 4);
        p = put_id(p, "data");
        p = put_bytes(p, data, 4);
        return static_cast<int>(p - out);
    }
    for (const auto& t : pcm_templates) {
        if (t.code != format_code)
            continue;
        p = put_id(p, "RIFF");
        p = put_bytes(p, riff, 4);
        p = put_id(p, "WAVE");
        p = put_id(p, "fmt ");
        p = put_bytes(p, 16, 4);
        p = put_bytes(p, static_cast<uint32_t>(t.tag), 2);
        p = put_bytes(p, static_cast<uint32_t>(t.channels), 2);
        p = put_bytes(p, 8000, 4);
        p = put_bytes(p, static_cast<uint32_t>(t.bytes_per_second), 4);
        p = put_bytes(p, static_cast<uint32_t>(t.block_align), 2);
        p = put_bytes(p, static_cast<uint32_t>(t.bits), 2);
        p = put_id(p, "data");
        p = put_bytes(p, data, 4);
        return static_cast<int>(p - out);
    }
    // No template matched: out is untouched, and the two string forms of the header come out
    // empty.
    return 0;
}

str wav_header_template(int format_code)
{
    // Sized for the GSM header, the longest form; only as many bytes as wav_header_bytes reports
    // are copied out.
    uint8_t bytes[WAV_GSM_HEADER_SIZE];
    return str_from_bytes(bytes, wav_header_bytes(format_code, 0, false, bytes));
}

str wav_final_header(int format_code, uint32_t data_size)
{
    uint8_t bytes[WAV_GSM_HEADER_SIZE];
    return str_from_bytes(bytes, wav_header_bytes(format_code, data_size, true, bytes));
}

void wav_parse(const str& image, int& format, int& channels, str& data)
{
    // These are cleared before the header is looked at, so a refused image leaves no old values
    // behind. channels keeps the caller's value unless a "fmt " chunk is met.
    format = 0;
    data = str();
    wav_chunk_walk w;
    if (!wav_walk_start(w, image, false))
        return;
    bool have_fmt = false, have_data = false;
    // The two chunks may come in either order, with others between them. The walk stops once both
    // were seen, so later chunks are not read.
    while (!(have_fmt && have_data) && wav_walk_next(w)) {
        if (wav_chunk_is(w, "fmt ")) {
            format = static_cast<int>(wav_body_le16(w, 0));
            channels = static_cast<int>(wav_body_le16(w, 2));
            have_fmt = true;
        } else if (wav_chunk_is(w, "data")) {
            data = wav_body(w);
            have_data = true;
        }
    }
}

// --- WAV49 GSM --------------------------------------------------------------------

static gsm_state* wav49_state(gsm_state*& state)
{
    // The WAV49 option has to be on before the first frame passes through the codec. If gsm_create
    // fails the state stays null, and the next block tries again.
    if (state == nullptr) {
        state = gsm_create();
        int on = 1;
        if (state != nullptr)
            gsm_option(state, GSM_OPT_WAV49, &on);
    }
    return state;
}

void wav49_reset(gsm_state*& state)
{
    if (state != nullptr)
        gsm_destroy(state);
    // Clearing the caller's pointer makes a second reset harmless and lets the next block create a
    // new state.
    state = nullptr;
}

// libgsm alternates between the two frame forms of a block by itself: the
// first call reads bytes 0-32, the second from byte 33 on.
void wav49_decode_block(gsm_state*& state, const uint8_t* block, int16_t* samples)
{
    gsm_state* g = wav49_state(state);
    gsm_byte frame[33];
    if (g == nullptr) {
        // Without a codec the block becomes 40 ms of silence, so callers still get 320 defined
        // samples.
        std::memset(samples, 0, WAV_GSM_BLOCK_SAMPLES * 2);
        return;
    }
    std::memcpy(frame, block, 33);
    gsm_decode(g, frame, samples);
    // The second form is only 32 bytes long, so the buffer is cleared to leave no byte of the
    // first frame behind it. The two decodes must keep this order, because the state remembers
    // which half comes next.
    std::memset(frame, 0, sizeof frame);
    std::memcpy(frame, block + 33, 32);
    gsm_decode(g, frame, samples + 160);
}

void wav49_encode_block(gsm_state*& state, const int16_t* samples, uint8_t* block)
{
    gsm_state* g = wav49_state(state);
    if (g == nullptr) {
        std::memset(block, 0, WAV_GSM_BLOCK);
        return;
    }
    gsm_signal in[160];
    gsm_byte frame[33];
    // gsm_encode takes a pointer to non-const samples, hence the copy of each half.
    std::memcpy(in, samples, sizeof in);
    gsm_encode(g, in, frame);
    std::memcpy(block, frame, 32);
    std::memcpy(in, samples + 160, sizeof in);
    // The second frame begins in the high half of byte 32, which the first
    // call wrote; the second call writes from byte 32 on.
    gsm_byte second[33];
    second[0] = frame[32];
    gsm_encode(g, in, second);
    std::memcpy(block + 32, second, 33);
}

str wav49_decode(gsm_state*& state, const str& blocks)
{
    // The state is the caller's and is not reset here, so consecutive calls continue one stream.
    // Joining their results gives the same audio as a single call only if each piece ends on a
    // block boundary.
    int n = string_length(blocks) / WAV_GSM_BLOCK;
    str out;
    if (n == 0)
        return out;
    char* w = writable(out, n * 640);
    const uint8_t* r = str_data(blocks);
    for (int i = 0; i < n; i++) {
        // Decoding into a local array and copying spares any assumption about the alignment of the
        // string's buffer.
        int16_t samples[WAV_GSM_BLOCK_SAMPLES];
        wav49_decode_block(state, r + i * WAV_GSM_BLOCK, samples);
        std::memcpy(w + i * 640, samples, 640);
    }
    return out;
}

str wav49_encode(gsm_state*& state, const str& samples)
{
    int n = string_length(samples) / 640;
    str out;
    if (n == 0)
        return out;
    char* w = writable(out, n * WAV_GSM_BLOCK);
    const uint8_t* r = str_data(samples);
    for (int i = 0; i < n; i++) {
        int16_t in[WAV_GSM_BLOCK_SAMPLES];
        std::memcpy(in, r + i * 640, 640);
        wav49_encode_block(state, in, reinterpret_cast<uint8_t*>(w) + i * WAV_GSM_BLOCK);
    }
    return out;
}

// --- conversions --------------------------------------------------------------------

str gsm_wav_to_pcm(const str& image, int limit, bool& truncated)
{
    int format = 0, channels = 0;
    str data;
    wav_parse(image, format, channels, data);
    truncated = false;
    if (limit < 0)
        limit = 0;
    int length = string_length(data);
    if (format == wav_format_gsm && channels == 1) {
        // 64-bit, because n * 640 can pass the int range for a large body. Once n is cut to the
        // limit the product fits an int again.
        int64_t n = length / WAV_GSM_BLOCK;
        if (limit < n * 640) {
            truncated = true;
            // Only whole blocks are decoded: a limit of 1000 bytes gives one block, 640 bytes.
            n = limit / 640;
        }
        gsm_state* state = nullptr;
        str out = wav49_decode(state, str_left(data, static_cast<int>(n * WAV_GSM_BLOCK)));
        // The state belongs to this call alone and must be freed before returning; a body without
        // a whole block never created one.
        wav49_reset(state);
        return out;
    }
    if (format == wav_format_ulaw && channels == 1) {
        int64_t n = length;
        // Each code becomes two bytes, so a limit of 50 on 100 codes keeps 25 of them.
        if (limit < 2 * n) {
            truncated = true;
            n = limit / 2;
        }
        str out;
        if (n == 0)
            return out;
        int16_t* w = reinterpret_cast<int16_t*>(writable(out, static_cast<int>(2 * n)));
        const uint8_t* r = str_data(data);
        for (int64_t i = 0; i < n; i++)
            w[i] = ulaw_expand[r[i]];
        return out;
    }
    truncated = limit < length;
    return str_left(data, limit);
}

str wav_to_8khz_mono(const str& image)
{
    wav_chunk_walk w;
    if (!wav_walk_start(w, image, true))
        return str();
    int factor = 1;
    str input;
    // Unlike wav_parse this walks to the end: every "fmt " chunk must be mono with tag 1, and the
    // last "data" body is the one used.
    while (wav_walk_next(w)) {
        if (wav_chunk_is(w, "fmt ")) {
            if (wav_body_le16(w, 0) != 1 || wav_body_le16(w, 2) != 1)
                return str();
            // Integer division: 16000 gives 2, 44100 gives 5, and 6000 gives 0, which is refused
            // below.
            factor = static_cast<int>(wav_body_le32(w, 4) / 8000);
        } else if (wav_chunk_is(w, "data")) {
            input = wav_body(w);
        }
    }
    if (factor < 1)
        return str();
    int samples = string_length(input) / 2;
    // An odd last byte and an incomplete last group are dropped.
    int groups = samples / factor;
    str out = wav_header_template(wav_format_pcm);
    if (groups > 0) {
        const uint8_t* r = str_data(input);
        int16_t* o = reinterpret_cast<int16_t*>(writable(out, groups * 2));
        for (int g = 0; g < groups; g++) {
            // The factor comes from the file and can reach 536870, so a 32-bit sum could overflow.
            int64_t sum = 0;
            for (int i = 0; i < factor; i++) {
                const uint8_t* s = r + 2 * (static_cast<int64_t>(g) * factor + i);
                sum += static_cast<int16_t>(s[0] | s[1] << 8);
            }
            // Division truncates towards zero: 3 and -4 average to 0.
            int64_t mean = sum / factor;
            if (mean > 32767)
                mean = 32767;
            if (mean < -32767)
                mean = -32767;
            uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(mean));
            // Written byte by byte, low byte first, so the result is little-endian on any host.
            reinterpret_cast<uint8_t*>(o)[2 * g] = static_cast<uint8_t>(v);
            reinterpret_cast<uint8_t*>(o)[2 * g + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    // The template has both sizes 0, so they are filled in here. The body is always even and needs
    // no pad byte.
    wav_put_le32(out, 4, static_cast<uint32_t>(groups * 2 + 36));
    wav_put_le32(out, 40, static_cast<uint32_t>(groups * 2));
    return out;
}

// --- paths ----------------------------------------------------------------------------

bool audio_path_is_safe(const str& path)
{
    int n = string_length(path);
    const char* p = str_peek(path);
    if (n == 0 || p[0] == '/')
        return false;
    int start = 0;
    // Running to n inclusive treats the end of the name as a separator, so the ".." in "a/.." is
    // found too.
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] != '/')
            continue;
        if (i - start == 2 && p[start] == '.' && p[start + 1] == '.')
            return false;
        start = i + 1;
    }
    return true;
}

void log_refused_path(const str& name, const char* action)
{
    if (!log_enabled(LOG_MEDIA, 3))
        return;
    str line;
    str_format2(line, "Media: Refusing file name %s for %s", format_arg_string(name),
                format_arg_cstr(action));
    log_add_message_global(LOG_MEDIA, 3, 0, line, empty_str);
}

// Recordings are the exchange's own: as the worker makes them, missing
// directories get 0750 and a new file 0640 before write_file, which keeps
// an existing file's mode. True when it created the (empty) file.
static bool make_private_file(const str& path)
{
    str np = normalize_path(path);
    std::string p(str_peek(np), static_cast<size_t>(string_length(np)));
    // Creates each parent in turn: "box/inbox/new.wav" makes "box", then "box/inbox". Starting at
    // 1 skips a leading slash, which would give an empty name.
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0750); // an existing one is fine
    }
    // O_EXCL makes the open fail on an existing file, which keeps its mode and yields false.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

void append_wav_file(const str& target, const str& first, const str& second)
{
    // All three names are checked before any file is read or created.
    const str* names[] = { &target, &first, &second };
    for (const str* name : names) {
        if (!audio_path_is_safe(normalize_path(*name))) {
            log_refused_path(*name, "append");
            return;
        }
    }
    int format1 = 0, channels1 = 0, format2 = 0, channels2 = 0;
    str data1, data2;
    wav_parse(read_file(first, true), format1, channels1, data1);
    wav_parse(read_file(second, true), format2, channels2, data2);
    if (format1 != format2 || channels1 != channels2) {
        if (log_enabled(LOG_MEDIA, 3)) {
            str line;
            str_format2(line, "Media: Cannot append %s to %s: Different codec",
                        format_arg_string(first), format_arg_string(second));
            log_add_message_global(LOG_MEDIA, 3, 0, line, empty_str);
        }
        return;
    }
    // Both bodies are in memory before the target is touched, so the target may also be one of the
    // sources.
    uint32_t d = static_cast<uint32_t>(string_length(data1)) + static_cast<uint32_t>(string_length(data2));
    str out;
    if (format1 == wav_format_gsm || format1 == wav_format_ulaw) {
        out = wav_header_template(format1);
        bool gsm = format1 == wav_format_gsm;
        wav_put_le32(out, 4, d + (gsm ? 52 : 36));
        wav_put_le32(out, gsm ? 56 : 40, d);
        if (gsm)
            wav_put_le32(out, 48, d / WAV_GSM_BLOCK * WAV_GSM_BLOCK_SAMPLES);
    } else {
        // A stereo file carries tag 1, so the channel count, not the format code, selects the
        // stereo fields.
        bool stereo = channels1 > 1;
        append_cstr(out, "RIFF");
        put_le(out, d + 36, 4);
        append_cstr(out, "WAVEfmt ");
        put_le(out, 16, 4);
        put_le(out, 1, 2);
        put_le(out, stereo ? 2 : 1, 2);
        put_le(out, 8000, 4);
        put_le(out, stereo ? 32000 : 16000, 4);
        put_le(out, stereo ? 4 : 2, 2);
        put_le(out, 16, 2);
        append_cstr(out, "data");
        put_le(out, d, 4);
    }
    append(out, data1);
    append(out, data2);
    // The file gets its mode before any audio is in it. On a failed write only a file created here
    // is removed; an older target is left in place.
    bool created = make_private_file(target);
    if (!write_file(out, target) && created)
        remove_file(normalize_path(target), true);
}
