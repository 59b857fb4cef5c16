// The conference mixer and its announcement queue.
#include "media/port/conference.h"

#include <cstring>

#include "core/lists.h"
#include "core/setting_names.h"
#include "media/audio/audio_source.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_audio.h"
#include "media/port/port_services.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/trace_mutex.h"

// Pointers and references to an entry stay valid while other conferences come and go, because
// std::map never moves its nodes. Only removing that same conference invalidates them.
std::map<uint32_t, media_conference> conference_map;

namespace {

// 80 samples of two bytes, 10 ms at 8000 samples a second. Frames of another length are left out
// of the sum.
constexpr int FRAME_BYTES = 160;
constexpr int FRAME_SAMPLES = 80;
constexpr int SLOT_KIND_CONFERENCE = 2;
constexpr int64_t FIRST_TICK_NS = 10000000;

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

media_conference* find_conference(uint32_t number)
{
    auto it = conference_map.find(number);
    return it == conference_map.end() ? nullptr : &it->second;
}

// Null when either the conference or the member is absent, so callers need one check for both.
conference_member* find_member(uint32_t conference, int port)
{
    media_conference* c = find_conference(conference);
    if (c == nullptr)
        return nullptr;
    auto it = c->members.find(port);
    return it == c->members.end() ? nullptr : &it->second;
}

// Frames are host-order samples; memcpy keeps unaligned str bytes legal.
void read_samples(const str& frame, int16_t out[FRAME_SAMPLES])
{
    std::memcpy(out, str_peek(frame), FRAME_BYTES);
}

// The largest sample, counting from 0 so that a frame of negative
// samples has peak 0.
int32_t frame_peak(const str& frame)
{
    int16_t s[FRAME_SAMPLES];
    read_samples(frame, s);
    int32_t peak = 0;
    for (int16_t v : s)
        if (v > peak)
            peak = v;
    return peak;
}

// Blanks around the first word and the rest are dropped: " a  b c" gives "a" and "b c". With no
// blank left after trimming, rest is empty, and blank input gives two empty strings.
void split_first_word(const str& names, str& first, str& rest)
{
    static const str blanks = str_from_cstr(" ");
    str text = trim(names, blanks);
    int blank = find_char(text, ' ');
    if (blank < 0) {
        first = text;
        rest = str();
        return;
    }
    first = str_left(text, blank);
    rest = trim(substr_from(text, blank + 1), blanks);
}

// Replaces the queue with what follows the first name. mix_announcement passes c.queue itself as
// names, so the split must finish into locals before the queue is overwritten.
void open_announcement(media_conference& c, const str& names)
{
    str first, rest;
    split_first_word(names, first, rest);
    c.queue = rest;
    if (!string_is_empty(first))
        open_audio_source_file(c.player, first, false);
}

// The callback carries the number, not a pointer, so conference_tick looks the conference up again
// and does nothing if it is gone.
void arm_tick(media_conference& c, int64_t deadline)
{
    callback_at(c.timer, media_timer_queue, deadline,
                callback_argument_int(conference_tick, static_cast<int>(c.number)));
}

void schedule(media_conference& c)
{
    int64_t now = media_timer_queue.clock();
    if (c.next_deadline == 0) {
        c.next_deadline = now + FIRST_TICK_NS;
        arm_tick(c, c.next_deadline);
        return;
    }
    // Counting from the previous deadline rather than from now keeps small delays from adding up:
    // a tick due at 20 ms that runs at 23 ms is still followed by one at 40 ms.
    c.next_deadline += CONFERENCE_PERIOD_NS;
    // A stalled media thread is not caught up with a burst of mixes: the
    // clock starts again from now.
    if (c.next_deadline < now)
        c.next_deadline = now;
    arm_tick(c, c.next_deadline);
}

bool has_slot(const call_port& p, int source, int kind)
{
    for (const stream_slot& s : p.links.stream_slots)
        if (s.source_port == source && s.source_kind == kind)
            return true;
    return false;
}

// The timer is stopped and the file closed while the entry still exists; the erase then destroys
// both along with the queue.
void remove_conference(uint32_t number)
{
    auto it = conference_map.find(number);
    if (it == conference_map.end())
        return;
    clear(it->second.timer);
    close_audio_file(it->second.player);
    conference_map.erase(it);
}

// The announcement's next 10 ms into the sum; at a file's end the next
// queued file opens, to be read from the next mix on.
void mix_announcement(media_conference& c, int32_t sum[FRAME_SAMPLES])
{
    if (!source_has_name(c.player))
        return;
    str chunk = read_audio_samples(c.player, FRAME_BYTES);
    if (string_length(chunk) == FRAME_BYTES) {
        int16_t s[FRAME_SAMPLES];
        read_samples(chunk, s);
        for (int i = 0; i < FRAME_SAMPLES; i++)
            sum[i] += s[i];
        return;
    }
    // A chunk shorter than a full frame is discarded, not mixed, so this mix gets nothing from the
    // announcement.
    close_audio_file(c.player);
    if (!string_is_empty(c.queue))
        open_announcement(c, c.queue);
}

} // namespace

// The indexes wrap at 8, so a negative difference is corrected by one turn: write 1 and read 6
// give -5 + 8 = 3. Equal indexes can only mean empty because input stops at 6 queued frames.
int conference_member_queued(const conference_member& m)
{
    int n = m.write_index - m.read_index;
    return n < 0 ? n + CONFERENCE_RING : n;
}

void set_port_conference(int port, uint32_t conference)
{
    mutex_must_own(srv_run_mutex, "set_port_conference", 1);
    if (!in_range(port) || call_ports == nullptr)
        return;
    call_port& p = call_port_at(port);
    if (conference == p.conf.conference_id)
        return;
    // The old conference is left before the new number is stored, since both the lookup and the
    // removal take the old number from the port. Removing the last member does not delete the
    // conference, so that is done here.
    if (p.conf.conference_id != 0) {
        media_conference* old = find_conference(p.conf.conference_id);
        if (old != nullptr) {
            conference_remove_member(*old, port);
            if (old->members.empty())
                remove_conference(p.conf.conference_id);
        }
    }
    p.conf.conference_id = conference;
    if (conference != 0) {
        // An existing conference is joined as it is. A new one needs its number before the member
        // is added, because adding the first member arms the timer with that number.
        auto [it, created] = conference_map.try_emplace(conference);
        if (created)
            it->second.number = conference;
        conference_add_member(it->second, port);
    }
    int seconds = to_int(srv_read_registry(SETTING_TIMEOUT_CONFERENCE));
    set_rtp_timeout(port, seconds < 10 ? 10 : seconds);
}

void conference_add_member(media_conference& c, int port)
{
    if (!in_range(port))
        return;
    // Read before the insertion, since only the change from empty to one member may start the
    // clock. Later joins leave the running deadline alone.
    bool was_empty = c.members.empty();
    c.members.try_emplace(port);
    call_port& p = call_port_at(port);
    // Adding a present member again must not take a second stream slot for the same source and
    // kind.
    if (!has_slot(p, port, SLOT_KIND_CONFERENCE))
        claim_stream_slot(p, port, SLOT_KIND_CONFERENCE);
    if (was_empty) {
        // Stamping the current time makes schedule add one full period, so the first tick comes 20
        // ms after the join.
        c.next_deadline = media_timer_queue.clock();
        schedule(c);
    }
}

// Gives back the stream slot and stops the clock with the last member. The conference stays in the
// map; set_port_conference removes it afterwards.
void conference_remove_member(media_conference& c, int port)
{
    if (!in_range(port))
        return;
    release_stream_slot(call_port_at(port), port, SLOT_KIND_CONFERENCE);
    c.members.erase(port);
    if (c.members.empty())
        clear(c.timer);
}

void conference_tick(int number)
{
    media_conference* c = find_conference(static_cast<uint32_t>(number));
    if (c == nullptr)
        return;
    conference_mix(*c);
    conference_mix(*c);
    schedule(*c);
}

// Works in two passes: the first takes one frame from each member's queue and builds the full sum,
// the second subtracts the member's own part. The sum is 32 bits wide and clamped only after the
// subtraction. With 20000, 20000 and -5000 the sum is 35000, so the first member gets 15000 and
// the third gets 40000, clamped to 32767.
void conference_mix(media_conference& c)
{
    int32_t sum[FRAME_SAMPLES] = {};
    int16_t s[FRAME_SAMPLES];
    for (auto& [n, m] : c.members) {
        if (conference_member_queued(m) == 0) {
            // Without this the second pass would subtract the frame of an earlier mix from a sum
            // that does not contain it.
            m.current = str();
            continue;
        }
        m.current = m.frames[m.read_index];
        m.read_index = (m.read_index + 1) % CONFERENCE_RING;
        if (string_length(m.current) != FRAME_BYTES)
            continue;
        read_samples(m.current, s);
        for (int i = 0; i < FRAME_SAMPLES; i++)
            sum[i] += s[i];
    }
    mix_announcement(c, sum);
    for (auto& [n, m] : c.members) {
        if (!in_range(n))
            continue;
        // Uses the same length test as the first pass, so exactly what was added is taken out
        // again. A member that added nothing receives the whole sum.
        bool own = string_length(m.current) == FRAME_BYTES;
        if (own)
            read_samples(m.current, s);
        str out;
        char* bytes = writable(out, FRAME_BYTES);
        int16_t o[FRAME_SAMPLES];
        for (int i = 0; i < FRAME_SAMPLES; i++) {
            int32_t v = own ? sum[i] - s[i] : sum[i];
            o[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        }
        std::memcpy(bytes, o, FRAME_BYTES);
        conference_update_output_level(m, out);
        add_audio(n, n, SLOT_KIND_CONFERENCE, 0, out);
    }
}

// Tracks the input peak with a fast rise and a slow fall, then compares it with the member's
// threshold. A peak of 8000 lifts an envelope of 1000 to (7000 + 8000) / 8 = 1875, while a peak of
// 100 lowers 500 only to 63600 / 128 = 496.
bool conference_gate_passes(conference_member& m, const str& frame)
{
    if (string_length(frame) != FRAME_BYTES)
        return true;
    int32_t b = frame_peak(frame);
    if (m.envelope < b)
        m.envelope = (7 * m.envelope + b) / 8;
    else
        m.envelope = (127 * m.envelope + b) / 128;
    if (m.envelope >= m.threshold) {
        // Sustained loud input raises the threshold by about 1/255 a frame: with an envelope of
        // 4409 above 4 * 1024, it goes from 1024 to 1028.
        if (m.envelope > 4 * m.threshold)
            m.threshold = 256 * m.threshold / 255;
        return true;
    }
    // Quiet against its own threshold: still heard unless the member is
    // being played loud audio and its input is small against it (echo).
    int32_t half = m.output_level / 2;
    if (half < b || m.envelope > half || m.output_level <= 1023)
        return true;
    // Each rejected frame lowers the threshold a little, 2000 to 1999, so continued input finds it
    // easier to pass. Starting from 1024, it never falls below that.
    if (m.threshold > 1024)
        m.threshold = 2047 * m.threshold / 2048;
    return false;
}

// Moves a quarter of the way up but only 1/64 of the way down, so the echo test still counts loud
// audio shortly after it was played. From 0, a peak of 4000 gives 1000; from 1750, silence gives
// 1722.
void conference_update_output_level(conference_member& m, const str& output)
{
    if (string_length(output) != FRAME_BYTES)
        return;
    int32_t b = frame_peak(output);
    if (m.output_level < b)
        m.output_level = (b + 3 * m.output_level) / 4;
    else
        m.output_level = (b + 63 * m.output_level) / 64;
}

void conference_member_input(uint32_t conference, int port, const str& frame)
{
    conference_member* m = find_member(conference, port);
    if (m == nullptr || string_is_empty(frame))
        return;
    // The gate runs before the queue check, so envelope and threshold follow the input even when
    // the frame is then dropped for lack of room.
    if (!conference_gate_passes(*m, frame))
        return;
    if (conference_member_queued(*m) >= CONFERENCE_MAX_QUEUED)
        return;
    m->frames[m->write_index] = frame;
    m->write_index = (m->write_index + 1) % CONFERENCE_RING;
}

void conference_member_flush(uint32_t conference, int port)
{
    conference_member* m = find_member(conference, port);
    if (m == nullptr)
        return;
    // Moving the read index up to the write index empties the ring without touching the stored
    // frames. The adaptive threshold is kept.
    m->read_index = m->write_index;
    m->envelope = 0;
    m->output_level = 0;
}

void queue_conference_announcement(uint32_t conference, const str& files)
{
    media_conference* c = find_conference(conference);
    if (c == nullptr)
        return;
    if (source_has_name(c->player)) {
        // The separating blank is added only between two non-empty parts: "y" followed by "a b"
        // becomes "y a b".
        if (!string_is_empty(c->queue) && !string_is_empty(files))
            append_char(c->queue, ' ');
        append(c->queue, files);
        return;
    }
    open_announcement(*c, files);
}

bool conference_exists(uint32_t conference) { return find_conference(conference) != nullptr; }

void set_conference_talk_restricted(uint32_t conference, bool on)
{
    media_conference* c = find_conference(conference);
    if (c != nullptr)
        c->talk_restricted = on ? 1 : 0;
}

// False for a port in no conference too, since number 0 is never created. conference_member_input
// does not look at the restriction itself, so the receiving side has to ask here first.
bool conference_takes_input(int port)
{
    if (!in_range(port))
        return false;
    const call_port& p = call_port_at(port);
    const media_conference* c = find_conference(p.conf.conference_id);
    return c != nullptr && (!c->talk_restricted || p.conf.conference_may_talk);
}

void clear_conferences()
{
    for (auto& [number, c] : conference_map) {
        clear(c.timer);
        close_audio_file(c.player);
        for (auto& [n, m] : c.members)
            if (in_range(n) && call_ports != nullptr) {
                release_stream_slot(call_port_at(n), n, SLOT_KIND_CONFERENCE);
                // A number left behind would make a later join to the same conference look like no
                // change, and set_port_conference would return early.
                call_port_at(n).conf.conference_id = 0;
            }
    }
    conference_map.clear();
}
