// Sources, their header parse and the music-on-hold item.
//
// A source: closed (no name) -> loading (a file not yet in the cache:
// silence) -> playing -> ended (a read gives the empty str); the owner then
// closes it or opens the next item. Speed 0 holds it silent in place; a
// reverse speed that runs past the start parks it at 0 with speed 0.
#include "media/audio/audio_source.h"

#include <cstring>

#include "core/format.h"
#include "media/audio/audio_worker.h"
#include "media/audio/moh_stream.h"
#include "media/audio/wav_file.h"
#include "media/codec/g711.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "sip/dialog/dtmf_tone.h"

// Feeds call ports with 16-bit samples, pulled n bytes at a time from cached WAV files, generated
// silence or generated tones. Opening only names a file source and asks for the file; a later read
// that finds the image in wav_cache parses the header, and from then on format_code picks the
// reader and position counts the stored bytes used. The music-on-hold item sits on top: it chooses
// a start place once, loops its file and notes the place per port in this map, or takes its
// samples from a shared RTP stream instead.
std::map<int, int> moh_positions;
// Initialised at program start; play_item_samples measures from it to place items whose mode is
// empty.
int64_t audio_epoch_ns = clock_now_ns();

// --- records ------------------------------------------------------------------------

audio_source::audio_source(const audio_source& other)
    : name(other.name), image(other.image), loaded(other.loaded), data_size(other.data_size),
      data_offset(other.data_offset), position(other.position), speed(other.speed),
      format_code(other.format_code), decoded(other.decoded), gsm_decoder(nullptr),
      tone(other.tone), key(other.key)
{
}

audio_source& audio_source::operator=(const audio_source& other)
{
    // Without this test, s = s would drop the decoder below and lose its history in the middle of
    // a file.
    if (this == &other)
        return *this;
    name = other.name;
    image = other.image;
    loaded = other.loaded;
    data_size = other.data_size;
    data_offset = other.data_offset;
    position = other.position;
    speed = other.speed;
    format_code = other.format_code;
    decoded = other.decoded;
    // The target gives up its own decoder and takes none from other: two sources holding one
    // pointer would both release it in their destructors.
    wav49_reset(gsm_decoder);
    tone = other.tone;
    key = other.key;
    return *this;
}

// Gives up the decoder only. The use of a cached file is returned by close_audio_file, so a source
// with an open file has to be closed before it goes away.
audio_source::~audio_source() { wav49_reset(gsm_decoder); }

// Clears the fields without telling the cache, so an open file must have gone through read_close
// first, as in close_audio_file. Decoder and tone state are left alone; check_wav_format restarts
// the decoder when it parses a GSM file.
void audio_source_reset(audio_source& s)
{
    s.name = str();
    s.image = str();
    s.decoded = str();
    s.loaded = 0;
    s.data_size = 0;
    s.data_offset = 0;
    s.position = 0;
    s.format_code = 0;
    s.key = 0;
    s.speed = 1;
}

// For a source that holds no open file, since the name is dropped without read_close. gsm_decoder
// must already be null or valid, because it is handed to wav49_reset.
void audio_source_init(audio_source& s)
{
    audio_source_reset(s);
    wav49_reset(s.gsm_decoder);
    tone_state_init(s.tone);
}

void audio_source_init_file(audio_source& s, const str& name)
{
    audio_source_init(s);
    open_audio_source_file(s, name, false);
}

void audio_source_destroy(audio_source& s)
{
    close_audio_file(s);
    wav49_reset(s.gsm_decoder);
}

// start_pseudo stores these bare words rather than the text asked for, so "space15" is known here
// as "space". Such sources never went through read_open and so have no read_close to make.
static bool is_pseudo_name(const str& name)
{
    return equals(name, str_from_cstr("space")) || equals(name, str_from_cstr("dtmf"));
}

void close_audio_file(audio_source& s)
{
    if (!string_is_empty(s.name) && !is_pseudo_name(s.name))
        read_close(s.name);
    audio_source_reset(s);
}

// --- opening ------------------------------------------------------------------------

static void start_pseudo(audio_source& s, const char* name, uint32_t format, int32_t size)
{
    s.name = str_from_cstr(name);
    s.format_code = format;
    s.data_size = size;
    s.loaded = 1;
    s.position = 0;
    s.data_offset = 0;
    s.speed = 1;
}

// Replaces whatever s was playing, even when name is empty. Silence and tones are ready at once; a
// file only gets its name here and stays unloaded until its image is found in the cache.
void open_audio_source_file(audio_source& s, const str& name, bool keep_long)
{
    close_audio_file(s);
    if (string_is_empty(name)) {
        if (log_enabled(LOG_MEDIA, 1))
            log_add_message_global(LOG_MEDIA, 1, 0, str_from_cstr("Media: Trying to open file without filename"),
                                   empty_str);
        return;
    }
    if (equals(str_left(name, 5), str_from_cstr("space"))) {
        // The number counts tenths of a second, 1600 bytes each: "space15" gives 24000 bytes, 1.5
        // s. Without a positive number, as in "space0", the name falls through and is opened as a
        // file.
        int64_t tenths = to_int(substr_from(name, 5));
        if (tenths > 0) {
            // Clamped so that the byte count fits the source's 32 bits.
            if (tenths > 1000000)
                tenths = 1000000;
            start_pseudo(s, "space", SOURCE_FORMAT_SILENCE, static_cast<int32_t>(tenths * 1600));
            return;
        }
    }
    if (equals(str_left(name, 5), str_from_cstr("dtmf:"))) {
        str key = field(name, 1, ':');
        str ms = field(name, 2, ':');
        // One second, kept when the name has no second colon: "dtmf:5" plays 16000 bytes, while
        // "dtmf:5:200" plays 200 * 16 = 3200. The cap of 100000000 ms gives 1600000000 bytes,
        // which still fits 32 bits.
        int32_t size = 16000;
        if (find_char(substr_from(name, 5), ':') >= 0) {
            int64_t n = to_int(ms);
            size = static_cast<int32_t>(n < 0 ? 0 : n > 100000000 ? 1600000000 : n * 16);
        }
        start_pseudo(s, "dtmf", SOURCE_FORMAT_TONE, size);
        if (equals(key, str_from_cstr("*")))
            s.key = 10;
        else if (equals(key, str_from_cstr("#")))
            s.key = 11;
        else
            s.key = static_cast<uint32_t>(to_int(key));
        return;
    }
    s.name = name;
    read_open(name, keep_long);
}

// --- parsing ------------------------------------------------------------------------

static void log_file_value(const char* format, const str& name, int value)
{
    if (!log_enabled(LOG_MEDIA, 2))
        return;
    str line;
    str_format2(line, format, format_arg_string(name), format_arg_int(value));
    log_add_message_global(LOG_MEDIA, 2, 0, line, empty_str);
}

// Takes the image from the cache and finds its format and audio body. loaded is set before the
// parse, so an unreadable header is not tried again: format_code and data_size stay 0 and the next
// read ends the source.
void check_wav_format(audio_source& s)
{
    if (!s.loaded) {
        auto it = wav_cache.find(s.name);
        if (it == wav_cache.end())
            return; // still being read: silence meanwhile
        s.image = it->second.image;
        s.loaded = 1;
    }
    wav_chunk_walk w;
    if (!wav_walk_start(w, s.image, false))
        return;
    bool have_fmt = false, have_data = false;
    // The two chunks may come in either order; the walk stops once both are seen.
    while (!(have_fmt && have_data) && wav_walk_next(w)) {
        if (wav_chunk_is(w, "fmt ")) {
            have_fmt = true;
            if (w.size <= 5)
                continue;
            s.format_code = wav_body_le16(w, 0);
            if (s.format_code == wav_format_gsm)
                wav49_reset(s.gsm_decoder);
            int channels = static_cast<int>(wav_body_le16(w, 2));
            int rate = static_cast<int>(wav_body_le32(w, 4));
            // A mismatch is only logged and the samples are passed on unconverted, so a 16000 Hz
            // file plays at half speed.
            if (channels != 1)
                log_file_value("Media: File %s has %d channels (should be 1)", s.name, channels);
            if (rate != 8000)
                log_file_value("Media: File %s has a sampling rate of %d (should be 8000)", s.name, rate);
        } else if (wav_chunk_is(w, "data")) {
            have_data = true;
            s.data_offset = static_cast<int32_t>(w.body);
            s.data_size = static_cast<int32_t>(w.size);
        }
    }
}

// --- reading ------------------------------------------------------------------------

// step bytes of stored audio, times the speed.
static void advance(audio_source& s, int step)
{
    // A read takes one chunk, then moves by speed chunks: at speed 2 and step 160 the position
    // grows by 320, leaving out every second chunk. At speed -1 from position 80 the sum is -80,
    // so the source parks at 0 and pauses.
    int64_t p = s.position + static_cast<int64_t>(s.speed) * step;
    if (p < 0) {
        s.position = 0;
        s.speed = 0;
        return;
    }
    s.position = p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

// Up to n bytes of the image at the read position.
static str chunk_at(const audio_source& s, int n)
{
    // Gives fewer bytes than asked, or none, when the image ends before the size its header
    // announced; the readers check the length for that reason.
    int64_t from = static_cast<int64_t>(s.data_offset) + s.position;
    int64_t length = string_length(s.image);
    if (n <= 0 || from >= length)
        return str();
    int64_t k = n < length - from ? n : length - from;
    return substr(s.image, static_cast<int>(from), static_cast<int>(k));
}

static str silence(int n) { return n > 0 ? str_fill_byte(0, n) : str(); }

static str read_gsm(audio_source& s, int n)
{
    if (string_is_empty(s.name))
        return str();
    // A block holds 40 ms, 640 bytes of samples, so at n = 160 one block serves four reads and the
    // rest waits in decoded. position therefore runs ahead of what was delivered. An incomplete
    // last block ends the source.
    while (string_length(s.decoded) < n) {
        str block = chunk_at(s, WAV_GSM_BLOCK);
        if (string_length(block) < WAV_GSM_BLOCK)
            return str();
        advance(s, WAV_GSM_BLOCK);
        append(s.decoded, wav49_decode(s.gsm_decoder, block));
    }
    str out = str_left(s.decoded, n);
    s.decoded = substr_from(s.decoded, n);
    return out;
}

static str read_ulaw(audio_source& s, int n)
{
    // Each stored byte becomes one 16-bit sample: n = 160 takes 80 bytes. When less than a full
    // chunk is left the source ends, so a shorter tail is not played.
    int k = n / 2;
    if (string_is_empty(s.name) || static_cast<int64_t>(s.data_size) < static_cast<int64_t>(s.position) + k)
        return str();
    str bytes = chunk_at(s, k);
    if (k == 0 || string_length(bytes) < k)
        return str();
    str out;
    int16_t* w = reinterpret_cast<int16_t*>(writable(out, 2 * k));
    const uint8_t* r = str_data(bytes);
    for (int i = 0; i < k; i++)
        w[i] = ulaw_expand[r[i]];
    advance(s, k);
    return out;
}

static str read_tone(audio_source& s, int n)
{
    if (static_cast<int64_t>(s.data_size) < static_cast<int64_t>(s.position) + n)
        return str();
    // Moves by n whatever the speed, as there is no stored audio to skip or reverse; only speed 0,
    // handled by the caller, holds a tone.
    s.position += n;
    str out;
    while (string_length(out) < n)
        append(out, dtmf_tone_frame(s.tone, static_cast<int>(s.key)));
    return str_left(out, n);
}

static str read_linear(audio_source& s, int n)
{
    if (string_is_empty(s.name) || static_cast<int64_t>(s.data_size) < static_cast<int64_t>(s.position) + n)
        return str();
    str bytes = chunk_at(s, n);
    if (n == 0 || string_length(bytes) < n)
        return str();
    advance(s, n);
    return bytes;
}

// n counts bytes. The empty str means the end; silence from a paused or loading source leaves
// position where it was, so no audio is lost by waiting.
str read_audio_samples(audio_source& s, int n)
{
    // A closed source has ended (an empty name was opened, say); without
    // this it would wait for a cache entry that never comes.
    if (!source_has_name(s))
        return str();
    if (s.speed == 0)
        return silence(n);
    if (!s.loaded) {
        check_wav_format(s);
        if (!s.loaded)
            return silence(n);
    }
    switch (s.format_code) {
    case wav_format_gsm:
        return read_gsm(s, n);
    case wav_format_ulaw:
        return read_ulaw(s, n);
    case SOURCE_FORMAT_SILENCE:
        if (static_cast<int64_t>(s.data_size) < static_cast<int64_t>(s.position) + n)
            return str();
        s.position += n;
        return silence(n);
    case SOURCE_FORMAT_TONE:
        return read_tone(s, n);
    // Linear files, and files whose format has no case above, are passed on as 16-bit samples.
    default:
        return read_linear(s, n);
    }
}

void set_source_speed(audio_source& s, int speed) { s.speed = speed; }
bool source_has_name(const audio_source& s) { return !string_is_empty(s.name); }
bool source_is_ready(const audio_source& s) { return source_has_name(s) && s.loaded; }

// --- positions ----------------------------------------------------------------------

// Bytes per unit and the unit in ms: GSM 65 per 40, µ-law 80 per 10, else 160 per 10.
static void position_unit(const audio_source& s, int& bytes, int& ms)
{
    if (s.format_code == wav_format_gsm) {
        bytes = 65;
        ms = 40;
    } else if (s.format_code == wav_format_ulaw) {
        bytes = 80;
        ms = 10;
    } else {
        bytes = 160;
        ms = 10;
    }
}

// Divides first, so an incomplete unit does not count: 1650 bytes of GSM are 25 units, 1000 ms. A
// file gives 0 until its header is parsed.
int source_duration_ms(const audio_source& s)
{
    if (!source_has_name(s))
        return 0;
    int bytes, ms;
    position_unit(s, bytes, ms);
    return static_cast<int>(static_cast<int64_t>(s.data_size) / bytes * ms);
}

// Multiplies first, so places inside a unit show: 100 bytes of µ-law give 12 ms.
int source_position_ms(const audio_source& s)
{
    if (!source_has_name(s))
        return 0;
    int bytes, ms;
    position_unit(s, bytes, ms);
    return static_cast<int>(static_cast<int64_t>(s.position) * ms / bytes);
}

void source_skip_ms(audio_source& s, int skip)
{
    if (!source_has_name(s))
        return;
    int bytes, ms;
    position_unit(s, bytes, ms);
    // Rounds down to whole units, so that GSM reading still starts on a block: a skip of 100 ms is
    // 2 units, 130 bytes or 80 ms. Negative skips and skips below one unit do nothing.
    int64_t b = static_cast<int64_t>(skip / ms) * bytes;
    if (b <= 0)
        return;
    int64_t p = s.position + b;
    if (p > s.data_size)
        p = s.data_size;
    if (p < 0)
        p = 0;
    s.position = static_cast<int32_t>(p);
}

void source_rewind(audio_source& s)
{
    if (!source_has_name(s))
        return;
    // The decoder's history belongs to the place being left, so it starts afresh. speed is kept: a
    // paused source stays paused.
    if (s.format_code == wav_format_gsm)
        wav49_reset(s.gsm_decoder);
    s.position = 0;
}

// --- the music-on-hold item ---------------------------------------------------------

void play_item_init(play_item& item)
{
    item.kind = PLAY_ITEM_FILE;
    item.spec = str();
    item.mode = str();
    item.read_counter = 0;
    item.rtp_port = 0;
    item.port = 0;
    audio_source_init(item.source);
}

// The port's entry in moh_positions stays, so an item set later with mode "last" can resume there;
// forget_play_position removes it.
void play_item_close(play_item& item)
{
    item.spec = str();
    close_audio_file(item.source);
}

void forget_play_position(int port) { moh_positions.erase(port); }

void set_play_item(play_item& item, int port, const str& spec, const str& mode)
{
    item.port = static_cast<uint32_t>(port);
    item.spec = spec;
    item.mode = mode;
    if (!equals(field(spec, 0, ':'), str_from_cstr("rtp"))) {
        item.kind = PLAY_ITEM_FILE;
        open_audio_source_file(item.source, spec, true);
        return;
    }
    item.kind = PLAY_ITEM_RTP;
    item.rtp_port = to_int(field(spec, 1, ':'));
    if (item.rtp_port < 1 || item.rtp_port > 65535)
        return;
    moh_rtp_stream& stream = moh_rtp_streams[item.rtp_port];
    // Items naming the same RTP port share one stream; the item that opens it starts reading at
    // the current write counter.
    if (!moh_rtp_stream_is_open(stream)) {
        open_moh_rtp_stream(stream, item.rtp_port);
        item.read_counter = stream.write_counter;
    }
    set_moh_rtp_codec(stream, field(spec, 2, ':'));
    str sender = words_from(spec, 3, ':');
    if (!string_is_empty(sender))
        set_moh_rtp_sender(stream, sender);
}

static bool mode_is(const play_item& item, const char* text) { return equals(item.mode, str_from_cstr(text)); }

str play_item_samples(play_item& item, int n)
{
    if (item.kind == PLAY_ITEM_RTP) {
        auto it = moh_rtp_streams.find(item.rtp_port);
        if (it == moh_rtp_streams.end())
            return silence(n);
        // The stream is asked for samples, not bytes, hence n / 2. The flag can be true on the
        // first read only, as mode becomes "false" right after.
        str out = get_samples(it->second, item.read_counter, string_is_empty(item.mode), n / 2);
        item.mode = str_from_cstr("false");
        return out;
    }
    audio_source& s = item.source;
    // Loaded here rather than by the read, so that the start mode applies
    // to the very first chunk instead of after 10 ms from the beginning.
    if (source_has_name(s) && !s.loaded)
        check_wav_format(s);
    // Leaves before the mode is looked at, so the start mode is still pending when the file
    // arrives.
    if (!source_is_ready(s))
        return read_audio_samples(s, n);
    if (!mode_is(item, "false")) {
        if (string_is_empty(item.mode)) {
            // Every port that starts this file at the same moment hears the
            // same place.
            int d = source_duration_ms(s) / 10;
            // With less than 10 ms of audio the modulo below would divide by zero.
            if (d == 0)
                return silence(n);
            int64_t since_ms = (audio_clock() - audio_epoch_ns) / 1000000;
            if (since_ms < 0)
                since_ms = 0;
            // For a 30 s file d is 3000; 95 s after the epoch, 9500 % 3000 = 500 units, so play
            // starts 5000 ms in.
            source_skip_ms(s, static_cast<int>(since_ms / 10 % d) * 10);
        } else if (mode_is(item, "begin")) {
            source_rewind(s);
        } else if (mode_is(item, "last")) {
            auto it = moh_positions.find(static_cast<int>(item.port));
            if (it != moh_positions.end())
                source_skip_ms(s, it->second);
        }
        item.mode = str_from_cstr("false");
    }
    str q = read_audio_samples(s, n);
    if (string_length(q) == n) {
        // Noted after each full chunk, so "last" resumes behind what was already played.
        moh_positions[static_cast<int>(item.port)] = source_position_ms(s);
        return q;
    }
    // The file ran out: start again and read once more. If even the beginning cannot fill n bytes,
    // silence is returned instead of looping on.
    source_rewind(s);
    moh_positions[static_cast<int>(item.port)] = 0;
    q = read_audio_samples(s, n);
    return string_length(q) == n ? q : silence(n);
}
