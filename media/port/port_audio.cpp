// The 10 ms audio of a call port and the signal operations behind it.
#include "media/port/port_audio.h"

#include <algorithm>
#include <cstring>

#include "core/lists.h"
#include "media/audio/audio_source.h"
#include "media/audio/recording_writer.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/rtp/media_seams.h"
#include "media/srv/srv_messages.h"
#include "runtime/profiler.h"

namespace {

// 80 samples of 2 bytes. It is also the test for a complete read: anything shorter from a file
// counts as having no full frame.
constexpr int FRAME_BYTES = 160;

// The range is symmetric, so -32768 is never produced: 40000 gives 32767 and -32768 gives -32767.
int16_t clamp_sample(int32_t v)
{
    if (v > 32767)
        return 32767;
    if (v < -32767)
        return -32767;
    return static_cast<int16_t>(v);
}

int16_t sample_at(const char* p, int i)
{
    // memcpy rather than a cast pointer, because the bytes of a str need not be aligned for
    // int16_t.
    int16_t s;
    std::memcpy(&s, p + 2 * i, 2);
    return s;
}

void put_sample(char* p, int i, int16_t s) { std::memcpy(p + 2 * i, &s, 2); }

// dst[i] = clamp(dst[i] + sign * src[i]).
void combine_signal(str& dst, const str& src, int sign)
{
    // Counts samples, so an odd last byte is left alone, and samples of dst beyond the end of src
    // keep their value.
    int n = std::min(string_length(dst), string_length(src)) / 2;
    if (n == 0)
        return;
    const char* s = str_peek_nonempty(src);
    char* d = str_writable_data(dst);
    // The sum is formed in int, so 20000 + 20000 reaches clamp_sample as 40000 instead of wrapping
    // in 16 bits.
    for (int i = 0; i < n; i++)
        put_sample(d, i, clamp_sample(sample_at(d, i) + sign * sample_at(s, i)));
}

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// Both source and kind must match: one port may feed another as kind 0 and as kind 1, and these
// are different slots. Null means that nobody opened such a slot, and the callers then drop the
// frame.
stream_slot* find_slot(call_port& p, int source, int kind)
{
    for (stream_slot& s : p.links.stream_slots)
        if (s.source_port == source && s.source_kind == kind)
            return &s;
    return nullptr;
}

// The recording queue steps its indices with ring_next too, so it relies on having as many entries
// as a stream slot.
int ring_previous(int index) { return index == 0 ? STREAM_SLOT_ENTRIES - 1 : index - 1; }
int ring_next(int index) { return index == STREAM_SLOT_ENTRIES - 1 ? 0 : index + 1; }

struct get_10ms_points {
    int whole, buffer, play, play_loop, read_file, moh, rec;
};

const get_10ms_points& points()
{
    // Registered once, on the first call; later calls return the same points, so get_10ms can ask
    // for them every frame.
    static const get_10ms_points p = [] {
        get_10ms_points q;
        profile_register(q.whole, "get_10ms");
        profile_point_name(q.buffer, "get_10ms", "buffer");
        profile_point_name(q.play, "get_10ms", "play");
        profile_point_name(q.play_loop, "get_10ms", "play loop");
        profile_point_name(q.read_file, "get_10ms", "read file");
        profile_point_name(q.moh, "get_10ms", "moh");
        profile_point_name(q.rec, "get_10ms", "rec");
        return q;
    }();
    return p;
}

bool source_file_open(const audio_source& s) { return source_has_name(s); }

// Opens the first queued file, takes it off the queue and adds its first
// 10 ms when it has them.
void play_next_queued(call_port& p, str& mix)
{
    // The queue must not be empty here; both calls in playback_step make sure of that. The name is
    // taken before pop_front, which destroys the element.
    str name = p.play.play_queue.front();
    p.play.play_queue.pop_front();
    open_audio_source_file(p.play.audio_source, name, p.play.play_open_option != 0);
    str samples = read_audio_samples(p.play.audio_source, FRAME_BYTES);
    if (string_length(samples) == FRAME_BYTES)
        add_signal(mix, samples);
}

// The message carries play_spec, so this has to run before playback_step clears it.
void post_end_of_play(call_port& p)
{
    if (p.play.report_play_end)
        post_play_end(p.port_index, p.play.play_spec);
}

// Rebuilds the queue from play_spec, which a looping play therefore keeps. Empty words are
// skipped, so two spaces in a row do not queue a nameless file.
void refill_play_queue(call_port& p)
{
    p.play.play_queue.clear();
    for (const str& word : split(p.play.play_spec, ' '))
        if (!string_is_empty(word))
            p.play.play_queue.push_back(word);
}

// Does one of three things per frame: waits for the peer, mixes in a full frame of the open file,
// or, when the file has run out, moves on to the next file, the next round or the end of the play.
void playback_step(call_port& p, str& mix)
{
    const get_10ms_points& pt = points();
    profile_scope scope;
    profile_enter(scope, pt.play);
    if (!p.rtp_rx.first_rtp_seen) {
        // An announcement waits for the peer's first packet, except in
        // early media, and at most 51 packets.
        if (p.dialog.sip_state < 200 || p.rtp_tx.tx_packets > 50)
            p.rtp_rx.first_rtp_seen = 1;
        // Leaves even when the flag has just been set, so the file starts one frame later: with
        // sip_state 180 the first frame has no playback and the second has it.
        profile_leave(scope);
        return;
    }
    str samples = read_audio_samples(p.play.audio_source, FRAME_BYTES);
    // A short read is taken as the end of the file, and its samples are dropped rather than padded
    // to a frame.
    if (string_length(samples) == FRAME_BYTES) {
        add_signal(mix, samples);
        profile_leave(scope);
        return;
    }
    close_audio_file(p.play.audio_source);
    if (p.play.play_queue.empty()) {
        // Reported at the end of each round, not only the last one: a looping play posts every
        // time its queue runs out.
        post_end_of_play(p);
        if (p.play.play_loop) {
            profile_scope loop_scope;
            profile_enter(loop_scope, pt.play_loop);
            refill_play_queue(p);
            // A spec of nothing but spaces gives an empty queue, on which play_next_queued must
            // not be called.
            if (!p.play.play_queue.empty())
                play_next_queued(p, mix);
            profile_leave(loop_scope);
        } else {
            p.play.play_spec = str();
            p.play.play_queue.clear();
        }
    } else {
        // The next file's first 10 ms goes into the same frame that found the previous file
        // finished, so there is no gap between files.
        profile_scope file_scope;
        profile_enter(file_scope, pt.read_file);
        play_next_queued(p, mix);
        profile_leave(file_scope);
    }
    profile_leave(scope);
}

// Builds the mono frame (mix plus received audio) and the stereo frame (mix left, received right)
// only when a recorder or listener needs them. It must see the linear mix, so get_10ms calls it
// before encoding.
void recording_step(call_port& p, const str& mix)
{
    // Listeners are sent the mono frame, so it is needed even when every recorder is stereo.
    bool want_mono = !p.links.listener_ports.empty();
    bool want_stereo = false;
    for (const auto& [key, entry] : p.rec.recorders) {
        if (entry.format == 2)
            want_stereo = true;
        else
            want_mono = true;
    }
    // Taken on every call, also while recording is muted, so the queue keeps draining and does not
    // hand out old audio after unmuting.
    str received = get_recording(p.port_index);
    str mono;
    str stereo;
    if (want_mono) {
        // add_signal changes its target in place, and the mix itself still has to go out to the
        // peer without the received audio.
        mono = str_copy(mix);
        if (!string_is_empty(received))
            add_signal(mono, received);
    }
    if (want_stereo)
        stereo = stereo_signal(mix, received);
    // Muting stops only the writers; the listeners below still get their frame.
    if (!p.rec.recording_muted) {
        for (auto& [key, entry] : p.rec.recorders) {
            if (string_is_empty(entry.file_name))
                continue;
            recording_add_samples(entry.writer, entry.format == 2 ? stereo : mono);
        }
    }
    if (!p.links.listener_ports.empty())
        send_to_listeners(p.port_index, mono);
}

codec_state& slot_decoder(call_port& p, int slot)
{
    return slot == 0 ? p.coders.slot_decoder_0 : p.coders.slot_decoder_1;
}

} // namespace

// --- signal operations ---------------------------------------------------------------

void set_signal(str& dst, const str& src)
{
    int n = std::min(string_length(dst), string_length(src));
    if (n == 0)
        return;
    std::memcpy(str_writable_data(dst), str_peek_nonempty(src), static_cast<size_t>(n));
}

void add_signal(str& dst, const str& src) { combine_signal(dst, src, 1); }

void sub_signal(str& dst, const str& src) { combine_signal(dst, src, -1); }

str stereo_signal(const str& left, const str& right)
{
    // The left side sets the length. A shorter or empty right side is filled with zeros, so a
    // frame without received audio still makes a full stereo frame.
    int n = string_length(left) / 2;
    int rn = string_length(right) / 2;
    str out;
    if (string_is_empty(left))
        return out;
    // Four bytes per pair: 160 bytes of left give 320 bytes.
    char* o = writable(out, 4 * n);
    const char* l = str_peek_nonempty(left);
    const char* r = str_peek(right);
    for (int i = 0; i < n; i++) {
        put_sample(o, 2 * i, sample_at(l, i));
        put_sample(o, 2 * i + 1, i < rn ? sample_at(r, i) : 0);
    }
    return out;
}

// Stops at the first sample outside the range; an empty buffer counts as silent.
bool silent_signal(const str& buf, int threshold)
{
    int n = string_length(buf) / 2;
    const char* p = str_peek(buf);
    for (int i = 0; i < n; i++) {
        int s = sample_at(p, i);
        if (s < -threshold || s > threshold)
            return false;
    }
    return true;
}

uint32_t energy(const str& buf)
{
    int n = string_length(buf) / 2;
    const char* p = str_peek(buf);
    uint32_t sum = 0;
    for (int i = 0; i < n; i++) {
        int32_t s = sample_at(p, i);
        // The largest square, of -32768, is 2^30 and fits in int32_t. Shifting first makes samples
        // below 16 in size count as 0, and the sum wraps only from 1024 full-scale samples on.
        sum += static_cast<uint32_t>(s * s) >> 8;
    }
    return sum;
}

void mix_moh(call_port& p, str& dst, const str& music)
{
    int n = std::min(string_length(dst), string_length(music)) / 2;
    if (n == 0)
        return;
    // A gain of 0 with a step pending must go on, or a fade from silence would never start.
    if (p.play.moh_gain <= 0 && p.play.moh_gain_step == 0)
        return;
    const char* m = str_peek_nonempty(music);
    char* d = str_writable_data(dst);
    for (int i = 0; i < n; i++) {
        // The gain from before the step applies to this sample. From 0 with step 40000, music of
        // 1000 adds 0 to the first sample and 610 to the second.
        int32_t gain = p.play.moh_gain;
        int64_t value;
        if (gain >= 65536 && p.play.moh_gain_step == 0) {
            value = sample_at(d, i) + sample_at(m, i);
        } else {
            if (p.play.moh_gain_step != 0) {
                // Computed in 64 bits so that a large step cannot overflow before it is compared
                // with the target.
                int64_t next = static_cast<int64_t>(p.play.moh_gain) + p.play.moh_gain_step;
                // Strictly past the target: a step landing exactly on it leaves the step set, and
                // the next sample then pins the gain and clears the step.
                bool passed = p.play.moh_gain_step < 0 ? next < p.play.moh_gain_target : next > p.play.moh_gain_target;
                if (passed) {
                    p.play.moh_gain = p.play.moh_gain_target;
                    p.play.moh_gain_step = 0;
                } else {
                    p.play.moh_gain = static_cast<int32_t>(next);
                }
            }
            // Division truncating towards zero, as C++ does.
            value = static_cast<int64_t>(sample_at(m, i)) * gain / 65536 + sample_at(d, i);
        }
        put_sample(d, i, clamp_sample(static_cast<int32_t>(value)));
    }
}

// --- stream slots ------------------------------------------------------------------

void add_audio(int port, int source, int kind, int codec, const str& frame)
{
    if (!in_range(port))
        return;
    stream_slot* s = find_slot(call_port_at(port), source, kind);
    // Holding at most 15 frames in 16 entries keeps write_index from catching up with read_index,
    // which would look like an empty slot. The new frame is dropped, not the oldest.
    if (s == nullptr || stream_slot_size(*s) >= STREAM_SLOT_MAX_QUEUED)
        return;
    stream_slot_entry& e = s->entries[s->write_index];
    e.audio = frame;
    e.codec = codec;
    // Continues from the entry before, even one already read, since reading clears only its audio.
    // The unsigned sum lets the timestamp wrap without signed overflow.
    e.timestamp = static_cast<int32_t>(static_cast<uint32_t>(s->entries[ring_previous(s->write_index)].timestamp) + 80u);
    s->write_index = ring_next(s->write_index);
}

void add_audio_received(int port, int source, int kind, int codec, int32_t timestamp, const str& frame)
{
    if (!in_range(port))
        return;
    stream_slot* s = find_slot(call_port_at(port), source, kind);
    if (s == nullptr || stream_slot_size(*s) >= STREAM_SLOT_MAX_QUEUED)
        return;
    // Walks back from the free entry, moving newer frames up by one until the place is found. With
    // 80 and 240 queued, 160 moves 240 up and takes its entry; a frame in order stops at once.
    int gap = s->write_index;
    int remaining = stream_slot_size(*s);
    while (remaining > 0) {
        int before = ring_previous(gap);
        // The unsigned subtraction read as signed keeps the order when timestamps wrap. A
        // difference of 0 also moves the queued frame, so the new one goes before it.
        int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(s->entries[before].timestamp) -
                                            static_cast<uint32_t>(timestamp));
        if (diff < 0)
            break;
        s->entries[gap] = s->entries[before];
        gap = before;
        remaining--;
    }
    stream_slot_entry& e = s->entries[gap];
    e.audio = frame;
    e.codec = codec;
    e.timestamp = timestamp;
    // The queue grew by one entry wherever the frame was put, so the write index moves one step in
    // either case.
    s->write_index = ring_next(s->write_index);
}

void send_to_listeners(int port, const str& frame)
{
    if (!in_range(port))
        return;
    // A copy: a listener may stop listening while we walk.
    std::set<int32_t> listeners = call_port_at(port).links.listener_ports;
    // Source and kind have to match the slot that add_listener_port claimed, (port, 1), or
    // add_audio drops the frame.
    for (int l : listeners)
        add_audio(l, port, 1, codec_internal, frame);
}

void add_listener_port(int monitored, int listener)
{
    if (!in_range(monitored) || !in_range(listener))
        return;
    call_port& p = call_port_at(monitored);
    // Checked before claiming, so a repeated request does not claim a second slot.
    if (p.links.listener_ports.count(listener) != 0)
        return;
    claim_stream_slot(call_port_at(listener), monitored, 1);
    p.links.listener_ports.insert(listener);
    // A port with listeners cannot stay in pass-through.
    determine_pt_mode(monitored);
}

void remove_listener_port(int monitored, int listener)
{
    if (!in_range(monitored) || !in_range(listener))
        return;
    call_port& p = call_port_at(monitored);
    release_stream_slot(call_port_at(listener), monitored, 1);
    p.links.listener_ports.erase(listener);
    determine_pt_mode(monitored);
}

// --- recording queue ------------------------------------------------------------------

void add_recording(int port, const str& frame)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    // When full, the new frame is dropped and the queued ones stay in order.
    if (recording_queue_size(p) >= STREAM_SLOT_MAX_QUEUED)
        return;
    p.rec.recording_queue[p.rec.recording_queue_write] = frame;
    p.rec.recording_queue_write = ring_next(p.rec.recording_queue_write);
}

str get_recording(int port)
{
    if (!in_range(port))
        return str();
    call_port& p = call_port_at(port);
    if (recording_queue_size(p) == 0)
        return str();
    str frame = p.rec.recording_queue[p.rec.recording_queue_read];
    // Clears the entry so that the queue does not hold on to audio already handed out.
    p.rec.recording_queue[p.rec.recording_queue_read] = str();
    p.rec.recording_queue_read = ring_next(p.rec.recording_queue_read);
    return frame;
}

// --- get_10ms --------------------------------------------------------------------------

str get_10ms(int port, int codec)
{
    // Tries the direct path first. Otherwise it builds a linear mix in a fixed order: slots, fax,
    // playback, music, then recorders and listeners, and encodes last. The port is not
    // range-checked here.
    const get_10ms_points& pt = points();
    profile_scope whole;
    profile_enter(whole, pt.whole);
    call_port& p = call_port_at(port);

    // The index in only means something when exactly one slot is in use.
    int in_use = 0;
    int only = -1;
    for (int i = 0; i < 2; i++)
        if (p.links.stream_slots[i].source_port >= 0) {
            in_use++;
            only = i;
        }
    if (in_use == 1 && !source_file_open(p.play.audio_source) && !play_item_has_file(p.play.moh_item) &&
        p.rec.recorders.empty() && p.links.listener_ports.empty()) {
        stream_slot& s = p.links.stream_slots[only];
        if (stream_slot_size(s) == 0) {
            p.rtp_tx.missing_audio_count++;
            str out = encode_audio(p.coders.codec_state_tx, codec, str_fill_byte(0, FRAME_BYTES));
            profile_leave(whole);
            return out;
        }
        stream_slot_entry& e = s.entries[s.read_index];
        // With another codec nothing has been taken off the slot yet, so the mixing below finds
        // the same frame and transcodes it.
        if (e.codec == codec) {
            str out = e.audio;
            e.audio = str();
            s.read_index = ring_next(s.read_index);
            profile_leave(whole);
            return out;
        }
    }

    // Starts as a full frame of silence because add_signal never lengthens its target; this fixes
    // the output at 10 ms even when no source has audio.
    str mix = str_fill_byte(0, FRAME_BYTES);
    {
        profile_scope scope;
        profile_enter(scope, pt.buffer);
        // Takes at most one frame from each slot per call. The sum is clamped after each slot.
        for (int i = 0; i < 2; i++) {
            stream_slot& s = p.links.stream_slots[i];
            if (stream_slot_size(s) == 0)
                continue;
            stream_slot_entry& e = s.entries[s.read_index];
            str audio = e.codec == codec_internal ? e.audio
                                                  : decode_audio(slot_decoder(p, i), e.codec, e.audio, false);
            e.audio = str();
            s.read_index = ring_next(s.read_index);
            add_signal(mix, audio);
        }
        profile_leave(scope);
    }
    // Fax samples replace what the slots gave, while playback and music below are still added. The
    // slots were read before, so they do not fill up meanwhile.
    if (audio_fax_active(port)) {
        str fax = audio_fax_next_samples(port);
        if (string_length(fax) == FRAME_BYTES)
            mix = fax;
        if (audio_fax_call_over(port))
            send_hangup(port, str_from_cstr("bye"));
    }
    if (source_file_open(p.play.audio_source)) {
        playback_step(p, mix);
    } else if (p.play.play_open_failed) {
        // Only reached when no file is open. Clearing the flag makes the failed play report its
        // end once rather than on every frame.
        post_end_of_play(p);
        p.play.play_open_failed = 0;
    }
    if (play_item_has_file(p.play.moh_item)) {
        profile_scope scope;
        profile_enter(scope, pt.moh);
        // A short read skips mix_moh, so the gain does not step in that frame either.
        str music = play_item_samples(p.play.moh_item, FRAME_BYTES);
        if (string_length(music) == FRAME_BYTES)
            mix_moh(p, mix, music);
        profile_leave(scope);
    }
    if (!p.rec.recorders.empty() || !p.links.listener_ports.empty()) {
        profile_scope scope;
        profile_enter(scope, pt.rec);
        recording_step(p, mix);
        profile_leave(scope);
    }
    str out = codec == codec_internal ? mix : encode_audio(p.coders.codec_state_tx, codec, mix);
    profile_leave(whole);
    return out;
}
