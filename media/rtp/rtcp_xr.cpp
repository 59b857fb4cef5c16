// RTCP XR blocks and the quality record of a port.
//
// Burst/gap model (RFC 3611 4.7.2 with Gmin 16): every sequence position of
// the received stream is classified, in order, as received or lost when an
// extended report is built. A position is judged 16 places later, when the
// 16 newer ones are known: a loss with 16 received after it ends a burst
// (or stays an isolated gap loss); a loss followed by another loss within
// 16 starts a burst. Durations come from the arrival window.
#include "media/rtp/rtcp_xr.h"

#include <cstdlib>

#include "media/codec/payload_type_map.h"
#include "media/rtp/rtp_records.h"

namespace {

// Writes big-endian and keeps only the low 16 bits of v, so a caller may pass a wider value, as
// put_u32 does for its lower half.
void put_u16(str& out, uint32_t v)
{
    append_char(out, static_cast<char>(v >> 8));
    append_char(out, static_cast<char>(v));
}

void put_u32(str& out, uint32_t v)
{
    put_u16(out, v >> 16);
    put_u16(out, v);
}

// Does no length check of its own: the caller must know that four bytes exist at offset.
// process_xr_dlrr ensures it by testing that a whole 12-byte sub-block fits.
uint32_t u32_of(const str& s, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | static_cast<uint32_t>(string_char_at(s, offset + i));
    return v;
}

// The field takes four bytes whatever the SSRC string holds, because the length words and the
// offsets of the later fields count on it.
void put_ssrc(str& out, const str& ssrc)
{
    if (string_length(ssrc) == 4)
        append(out, ssrc);
    else
        put_u32(out, 0);
}

// Integer division to the nearest, halves up: rounded(7, 2) is 4. b must not be zero, so callers
// test their count first or add one to it.
uint32_t rounded(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b / 2) / b); }

uint32_t at_most(uint32_t v, uint32_t limit) { return v > limit ? limit : v; }

// Square root rounded down, found one binary digit at a time from the top power of four. For 10,
// bit 4 leaves v = 6 and r = 4, then bit 1 leaves v = 1 and r = 3, the result.
uint64_t isqrt(uint64_t v)
{
    uint64_t r = 0;
    for (uint64_t bit = uint64_t(1) << 62; bit != 0; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

// One sequence position into the model.
void classify(quality_record& q, bool received, int32_t arrival)
{
    // Mask and window shift together and must stay in step: mask bit 0 and slot 17 are the newest
    // position, bit 16 and slot 1 the one being judged, slot 0 the one before it. A lost position
    // stores 0 in its slot, which is no usable time.
    q.received_mask = q.received_mask << 1 | (received ? 1u : 0u);
    for (int i = 0; i < 17; i++)
        q.arrival_window[i] = q.arrival_window[i + 1];
    q.arrival_window[17] = received ? arrival : 0;
    q.expected++;
    // walk_packet_map fills in losses only once something has been classified, so the first
    // position is a received packet and its arrival is a real time.
    if (q.expected == 1)
        q.first_arrival = arrival;
    if (received)
        q.last_arrival = arrival;
    bool old_lost = (q.received_mask >> 16 & 1u) == 0;
    bool newer_received = (q.received_mask & 0xFFFFu) == 0xFFFFu;
    if (q.in_burst) {
        if (old_lost && newer_received) {
            // Slot 2 is the position right after the judged loss. It holds a real arrival, since
            // newer_received has just shown that all 16 newer positions were received. Dividing by
            // 8 turns 8 kHz units into ms: from 8000 to 8800 is 100 ms.
            q.burst_total += (q.arrival_window[2] - q.burst_start) / 8;
            q.burst_start = q.arrival_window[2];
            q.bursts++;
            q.in_burst = 0;
        }
    } else if (old_lost && !newer_received) {
        q.in_burst = 1;
        // The burst is timed from the position before its first loss, as the lost one has no
        // arrival of its own.
        q.burst_start = q.arrival_window[0];
    }
    if (old_lost) {
        q.lost++;
        if (q.in_burst)
            q.burst_lost++;
        else
            q.gap_lost++;
    }
    if (q.in_burst)
        q.burst_packets++;
    else
        q.gap_packets++;
}

// A jump this far (a sender that started again, a made-up number) is a new
// start, not thousands of losses.
constexpr int32_t MAX_CLASSIFIED_GAP = 3000;

// Feeds the interval's packets to classify in ascending sequence order, with the missing numbers
// between them as losses. With last_sequence 100 and a packet 103, it classifies 101 and 102 as
// lost, then 103 as received. The map is left untouched, so build_rtcp_xr can still report from
// it.
void walk_packet_map(quality_record& q)
{
    for (const auto& [sequence, packet] : q.packet_map) {
        if (q.expected > 0) {
            int32_t gap = sequence - q.last_sequence;
            // Numbers at or below last_sequence have been classified already. This lets the walk
            // run twice over one interval without counting twice; it also means that a late packet
            // does not undo a loss already entered.
            if (gap <= 0)
                continue;
            if (gap <= MAX_CLASSIFIED_GAP)
                for (int32_t s = q.last_sequence + 1; s < sequence; s++)
                    classify(q, false, 0);
        }
        classify(q, true, static_cast<int32_t>(packet.arrival));
        q.last_sequence = sequence;
    }
}

// --- run-length chunks (RFC 3611 4.1.1) --------------------------------------------

void rle_emit(rle_encoder& e, uint32_t chunk) { put_u16(e.chunks, chunk); }

// A run chunk has a clear top bit, the value in bit 14 and the length in the 14 bits below.
// Setting run_value to -1 marks that no run is open, which rle_add relies on to start the next
// one.
void rle_flush_run(rle_encoder& e)
{
    if (e.run_value >= 0 && e.run_length > 0)
        rle_emit(e, static_cast<uint32_t>(e.run_value) << 14 | static_cast<uint32_t>(e.run_length));
    e.run_value = -1;
    e.run_length = 0;
}

// Collects bits with the oldest highest. A full vector of 15 goes out with the top bit set, which
// tells it from a run chunk.
void rle_vector_bit(rle_encoder& e, int bit)
{
    e.vector = e.vector << 1 | static_cast<uint32_t>(bit);
    if (++e.vector_bits == 15) {
        rle_emit(e, 0x8000u | e.vector);
        e.vector = 0;
        e.vector_bits = 0;
    }
}

// At any time either a vector is being filled or a run is being counted, not both. An open vector
// takes every bit until it is full; after that the next bit opens a run again.
void rle_add(rle_encoder& e, int bit)
{
    if (e.vector_bits > 0) {
        rle_vector_bit(e, bit);
        return;
    }
    if (e.run_value < 0) {
        e.run_value = bit;
        e.run_length = 1;
        return;
    }
    if (bit == e.run_value) {
        // 16383 is the largest length that fits in 14 bits; one more would spill into the value
        // bit.
        if (++e.run_length == 16383)
            rle_flush_run(e);
        return;
    }
    // A run of 15 or more fills at least as much as a vector could, so it gets a chunk of its own.
    // A shorter one has at most 14 bits, which with the new bit make at most 15, so the move below
    // completes no more than one vector.
    if (e.run_length >= 15) {
        rle_flush_run(e);
        e.run_value = bit;
        e.run_length = 1;
        return;
    }
    // A short run and then the other value: both go into a bit vector.
    int value = e.run_value, length = e.run_length;
    e.run_value = -1;
    e.run_length = 0;
    for (int i = 0; i < length; i++)
        rle_vector_bit(e, value);
    rle_vector_bit(e, bit);
}

// Must be called once after the last rle_add, or the open vector or run is missing from the
// chunks.
void rle_finish(rle_encoder& e)
{
    if (e.vector_bits > 0) {
        // Unused low bits are filled with zeros. Four bits 1110 are shifted up by 11 and give
        // 0xF000. The block's end sequence tells the reader where the real bits stop.
        rle_emit(e, 0x8000u | e.vector << (15 - e.vector_bits));
        e.vector = 0;
        e.vector_bits = 0;
    }
    rle_flush_run(e);
    // Chunks are two bytes and blocks are counted in 32-bit words, so an odd number of chunks gets
    // a zero one. No run looks like it, as a run's length is at least 1.
    if (string_length(e.chunks) % 4 != 0)
        rle_emit(e, 0);
}

bool map_has(const quality_record& q, int32_t sequence, bool duplicate)
{
    auto it = q.packet_map.find(sequence);
    if (it == q.packet_map.end())
        return false;
    return duplicate ? it->second.arrivals > 1 : true;
}

// Smallest thinning whose block is shorter than the limit; empty when none.
str thinned_rle_block(quality_record& q, int type, int limit, const str& ssrc, int32_t begin, int32_t end)
{
    // Every step halves the numbers covered, and the block is built afresh each time. The fields
    // before the chunks take 12 bytes, so a limit of 12 or less yields no block at all.
    for (int t = 0; t <= 15; t++) {
        str block = build_rle_block(q, type, t, ssrc, begin, end);
        if (string_length(block) < limit)
            return block;
    }
    return str();
}

// RFC 3611 4.3 gives one sequence range per receipt-times block, so each
// run of received covered numbers gets a block of its own.
str receipt_time_blocks(const quality_record& q, int thinning, const str& ssrc, int32_t begin, int32_t end)
{
    str out;
    int32_t step = 1 << thinning;
    int32_t s = begin;
    while (s < end) {
        if (s % step != 0 || q.packet_map.find(s) == q.packet_map.end()) {
            s++;
            continue;
        }
        str times;
        int32_t first = s;
        int32_t last = s;
        // Extends the run in strides of step until a covered number is missing. With thinning 0
        // and packets 10, 11 and 13 the result is two blocks, [10, 12) and [13, 14).
        for (; s < end; s += step) {
            auto it = q.packet_map.find(s);
            if (it == q.packet_map.end())
                break;
            put_u32(times, it->second.arrival);
            last = s;
        }
        str block;
        append_char(block, 3);
        append_char(block, static_cast<char>(thinning));
        // Length in words less one: header, SSRC and range are three words, hence the 2, plus one
        // word per time.
        put_u16(block, static_cast<uint32_t>(string_length(times) / 4 + 2));
        put_ssrc(block, ssrc);
        put_u16(block, static_cast<uint32_t>(first) & 0xFFFF);
        put_u16(block, static_cast<uint32_t>(last + 1) & 0xFFFF);
        append(block, times);
        append(out, block);
        s = last + step;
    }
    return out;
}

str thinned_receipt_blocks(const quality_record& q, int limit, const str& ssrc, int32_t begin, int32_t end)
{
    // The limit applies to all blocks of one thinning together, not to each one. The result is
    // also empty if no covered number was received.
    for (int t = 0; t <= 15; t++) {
        str blocks = receipt_time_blocks(q, t, ssrc, begin, end);
        if (string_length(blocks) < limit)
            return blocks;
    }
    return str();
}

struct nominal_quality {
    // A pointer, so that the static table follows the codec variable: its value is read at each
    // lookup, not when the table is first built.
    int* codec;
    // In 1/2000 of a MOS point: 8400 is 4.2. codec_mos_lq divides by 200 to get MOS x 10.
    int mos_2000;
};

int nominal_of(int codec)
{
    static const nominal_quality rows[] = {
        { &codec_pcmu, 8400 }, { &codec_pcma, 8400 }, { &codec_gsm, 7200 }, { &codec_g726_32, 7800 },
        { &codec_g722, 8600 }, { &codec_l16, 8600 },  { &codec_l16l, 8600 }, { &codec_l16b, 8600 },
        { &codec_g729, 7000 }, { &codec_cn, 7000 },   { &codec_opus, 10000 },
    };
    if (codec == codec_internal)
        return 8600;
    // The test for codec > 0 keeps a number of zero or less from matching a codec variable with
    // that same value. Zero is returned for an unknown codec, which callers turn into 127.
    for (const nominal_quality& r : rows)
        if (*r.codec == codec && codec > 0)
            return r.mos_2000;
    return 0;
}

} // namespace

uint32_t ntp_middle(uint64_t wall_ms)
{
    // 2208988800 is the number of seconds from 1900, where NTP time starts, to 1970. The factor
    // 4294967 is 2^32 / 1000 rounded down, so even 999 ms stays within 32 bits. The result keeps
    // 16 bits of seconds and wraps after 65536 s, so only differences of two such values mean
    // anything.
    uint32_t seconds = static_cast<uint32_t>(wall_ms / 1000 + 2208988800ull);
    uint32_t fraction = static_cast<uint32_t>(wall_ms % 1000) * 4294967u;
    return seconds << 16 | fraction >> 16;
}

void parse_rtcp_xr_attribute(quality_record& q, const str& value)
{
    q.loss_rle_limit = q.dup_rle_limit = q.rcpt_times_limit = 0;
    q.stat_summary_wanted = q.voip_metrics_wanted = 0;
    int n = string_length(value);
    int i = 0;
    while (i < n) {
        while (i < n && (string_char_at(value, i) == ' ' || string_char_at(value, i) == '\t'))
            i++;
        int start = i;
        while (i < n && string_char_at(value, i) != ' ' && string_char_at(value, i) != '\t')
            i++;
        if (i == start)
            break;
        str token = substr(value, start, i - start);
        int eq = find_char(token, '=');
        str name = eq >= 0 ? str_left(token, eq) : token;
        bool has_value = eq >= 0;
        // The part after '=' is read for every name but used only for the three limits. A value of
        // zero or less leaves that block unwanted.
        int32_t limit = has_value ? to_int(substr_from(token, eq + 1)) : 65536;
        if (limit < 0)
            limit = 0;
        if (equals_nocase_cstr(name, "pkt-loss-rle"))
            q.loss_rle_limit = limit;
        else if (equals_nocase_cstr(name, "pkt-dup-rle"))
            q.dup_rle_limit = limit;
        else if (equals_nocase_cstr(name, "pkt-rcpt-times"))
            q.rcpt_times_limit = limit;
        else if (equals_nocase_cstr(name, "stat-summary"))
            q.stat_summary_wanted = 1;
        else if (equals_nocase_cstr(name, "voip-metrics"))
            q.voip_metrics_wanted = 1;
    }
    // rx_packet_record tests this flag, so an attribute that names no wanted block also stops
    // packets from being collected.
    q.xr_enabled = q.stat_summary_wanted || q.voip_metrics_wanted || q.loss_rle_limit > 0 ||
                           q.dup_rle_limit > 0 || q.rcpt_times_limit > 0
                       ? 1
                       : 0;
}

void rx_jitter_update(quality_record& q, uint32_t timestamp, uint32_t arrival)
{
    // The first packet only sets the reference. After that, d is how far the arrival spacing
    // differs from the timestamp spacing: timestamp +160 and arrival +200 give 40, which moves a
    // jitter of 0 to 40 / 16 = 2. The signed 32-bit differences stay right when either counter
    // wraps.
    if (q.jitter_started) {
        int64_t transit = static_cast<int32_t>(timestamp - q.last_timestamp);
        int64_t spacing = static_cast<int32_t>(arrival - q.last_arrival_units);
        int64_t d = std::llabs(transit - spacing);
        // Two 32-bit differences can be almost 2^32 apart, more than the int32_t statistics hold.
        if (d > 0x7FFFFFFF)
            d = 0x7FFFFFFF;
        int32_t di = static_cast<int32_t>(d);
        if (q.jitter_count == 0 || di < q.jitter_min)
            q.jitter_min = di;
        if (di > q.jitter_max)
            q.jitter_max = di;
        q.jitter_count++;
        q.jitter_sum += static_cast<uint64_t>(di);
        q.jitter_sum_squares += static_cast<uint64_t>(d * d);
        q.jitter += static_cast<int32_t>((d - q.jitter) / 16);
    }
    q.jitter_started = 1;
    q.last_timestamp = timestamp;
    q.last_arrival_units = arrival;
}

void rx_packet_record(quality_record& q, int32_t sequence, uint32_t timestamp, uint32_t arrival)
{
    if (!q.xr_enabled)
        return;
    // The lookup comes before the limit test, so repeats of a known number are still counted when
    // the map is full.
    auto it = q.packet_map.find(sequence);
    if (it == q.packet_map.end()) {
        if (static_cast<int>(q.packet_map.size()) >= QUALITY_MAP_LIMIT)
            return;
        it = q.packet_map.emplace(sequence, quality_packet()).first;
    }
    if (it->second.arrivals++ == 0) {
        it->second.timestamp = timestamp;
        it->second.arrival = arrival;
    }
}

void rx_sequence_update(quality_record& q, int32_t sequence, bool fresh_stream)
{
    // The prior counts are reset along with the base, or the next rx_report_loss would subtract
    // the old stream's totals from the new one's.
    if (!q.sequence_started || fresh_stream) {
        q.sequence_started = 1;
        q.base_sequence = sequence;
        q.highest_sequence = sequence;
        q.received = 0;
        q.expected_prior = 0;
        q.received_prior = 0;
    }
    if (sequence > q.highest_sequence)
        q.highest_sequence = sequence;
    q.received++;
}

// Each call closes an interval by storing the current totals, so it should run once per report
// sent. With base 1000, highest 1099 and 95 packets received, 100 were expected: cumulative is 5
// and the first fraction is 5 * 256 / 100 = 12.
void rx_report_loss(quality_record& q, int& fraction, int32_t& cumulative)
{
    fraction = 0;
    cumulative = 0;
    if (!q.sequence_started)
        return;
    int64_t expected = static_cast<int64_t>(q.highest_sequence) - q.base_sequence + 1;
    int64_t lost = expected - static_cast<int64_t>(q.received);
    // RFC 3550 6.4.1: 24-bit signed, duplicates may make it negative.
    cumulative = static_cast<int32_t>(lost > 0x7FFFFF ? 0x7FFFFF : lost < -0x800000 ? -0x800000 : lost);
    int64_t expected_interval = expected - q.expected_prior;
    int64_t received_interval = static_cast<int64_t>(q.received) - q.received_prior;
    int64_t lost_interval = expected_interval - received_interval;
    q.expected_prior = expected;
    q.received_prior = q.received;
    if (expected_interval > 0 && lost_interval > 0) {
        int64_t f = (lost_interval << 8) / expected_interval;
        // An interval with nothing received gives 256, one more than the 8-bit field can hold.
        fraction = static_cast<int>(f > 255 ? 255 : f);
    }
}

int32_t rx_jitter_ms(const quality_record& q) { return (q.jitter + 4) / 8; }

void update_round_trip(quality_record& q, int32_t round_trip)
{
    // A negative sample comes from process_xr_dlrr when the reported times add up to more than the
    // time passed.
    if (round_trip < 0 || round_trip > 655359)
        return;
    int64_t n = q.round_trip_samples;
    // A plain mean for the first samples, as n starts at the number already taken. Once n stays at
    // 16, a new sample weighs 1/17: an average of 1000 and a sample of 2700 give 18700 / 17 =
    // 1100.
    q.round_trip = static_cast<int32_t>((round_trip + static_cast<int64_t>(q.round_trip) * n) / (n + 1));
    if (q.round_trip_samples < 16)
        q.round_trip_samples++;
}

void process_xr_rrt(quality_record& q, const str& block, int64_t arrival_ns)
{
    if (string_length(block) < 12)
        return;
    // The 8-byte NTP time follows the 4-byte block header, so its middle half starts at byte 6. It
    // is kept as raw bytes, because build_rtcp_xr sends it back unchanged.
    q.lrr = substr(block, 6, 4);
    q.lrr_arrival_ns = arrival_ns;
}

void process_xr_dlrr(quality_record& q, const str& our_ssrc, const str& block, uint32_t now_ntp)
{
    int n = string_length(block);
    for (int offset = 4; offset + 12 <= n; offset += 12) {
        if (!equals(substr(block, offset, 4), our_ssrc))
            continue;
        uint32_t lrr = u32_of(block, offset + 4);
        uint32_t dlrr = u32_of(block, offset + 8);
        // RFC 3611 4.5: a zero LRR means no reference time was received.
        if (lrr == 0)
            continue;
        // Time now less the time we sent less the peer's delay, all in 1/65536 s: 0x50000 -
        // 0x20000 - 0x28000 = 0x8000, half a second. Unsigned arithmetic keeps this right across a
        // wrap.
        update_round_trip(q, static_cast<int32_t>(now_ntp - lrr - dlrr));
    }
}

// Call it before build_rtcp_xr, which empties the map walked here and sends the block kept here.
// It also reads mean_jitter, which build_stat_summary_block sets, so that one should run first for
// a current value.
str build_voip_metrics_block(quality_record& q, const str& ssrc, int codec, int ptime_ms)
{
    walk_packet_map(q);
    int64_t b = q.burst_total;
    int64_t n = q.bursts;
    // A burst still open is counted up to the last arrival, but only in the local copies, so a
    // later call can measure it again at its full length.
    if (q.in_burst) {
        b += (q.last_arrival - q.burst_start + 4) / 8;
        n++;
    }
    q.mean_burst_duration = n > 0 ? at_most(rounded(static_cast<uint64_t>(b < 0 ? 0 : b), n), 65535) : 0;
    q.gap_total = static_cast<int32_t>((q.last_arrival - q.first_arrival + 4) / 8 - b);
    int64_t gap = q.gap_total < 0 ? 0 : q.gap_total;
    // Closed bursts plus one is the number of gaps: one before each burst, and one after the last
    // closed burst. With 60000 ms in total and two closed bursts of 300 ms together, the mean
    // burst is 150 ms and the mean gap 59700 / 3 = 19900 ms.
    q.mean_gap_duration = at_most(rounded(static_cast<uint64_t>(gap), static_cast<uint64_t>(q.bursts) + 1), 65535);
    // A share in 1/256, capped to fit one byte: 5 of 100 gives 13.
    auto rate = [](int32_t part, int32_t whole) {
        return whole > 0 && part > 0 ? at_most(rounded(static_cast<uint64_t>(part) * 256, whole), 255) : 0u;
    };
    q.loss_rate = rate(q.lost, q.expected);
    q.discard_rate = rate(q.discarded, q.expected);
    q.burst_density = rate(q.burst_lost, q.burst_packets);
    q.gap_density = rate(q.gap_lost, q.gap_packets);
    // From 1/65536 s to ms: 32768 becomes 500. The range check in update_round_trip keeps this
    // below 10000, so it fits the 16-bit field.
    int round_trip_ms = static_cast<int>((static_cast<int64_t>(q.round_trip) * 1000) >> 16);
    int mos_lq = codec_mos_lq(codec);
    int mos_cq = estimate_mos_cq(codec, ptime_ms, round_trip_ms, q.mean_jitter, q.expected, q.lost);

    str block;
    append_char(block, 7);
    append_char(block, 0);
    put_u16(block, 8);
    put_ssrc(block, ssrc);
    append_char(block, static_cast<char>(q.loss_rate));
    append_char(block, static_cast<char>(q.discard_rate));
    append_char(block, static_cast<char>(q.burst_density));
    append_char(block, static_cast<char>(q.gap_density));
    put_u16(block, q.mean_burst_duration);
    put_u16(block, q.mean_gap_duration);
    put_u16(block, static_cast<uint32_t>(round_trip_ms) & 0xFFFF);
    put_u16(block, 0); // end system delay
    append_char(block, 127); // signal level
    append_char(block, 127); // noise level
    append_char(block, 127); // RERL
    append_char(block, 16);  // Gmin
    // R from the same estimate as MOS-CQ, so the two never disagree; the
    // external segment is not ours to rate.
    append_char(block, static_cast<char>(r_factor_of_mos(mos_cq))); // R factor
    append_char(block, 127); // external R factor: unavailable
    append_char(block, static_cast<char>(mos_lq));
    append_char(block, static_cast<char>(mos_cq));
    append_char(block, 0); // receiver configuration
    append_char(block, 0);
    put_u16(block, 0);
    put_u16(block, 0);
    put_u16(block, 0);
    q.voip_metrics_block = block;
    return block;
}

// Reads the interval without ending it, so it must run before build_rtcp_xr clears the map. Loss
// and duplicates cover this interval, the jitter figures the whole call.
str build_stat_summary_block(quality_record& q, const str& ssrc)
{
    int32_t begin = 0, end = 0;
    uint32_t lost = 0, duplicates = 0;
    if (!q.packet_map.empty()) {
        begin = q.packet_map.begin()->first;
        int32_t last = q.packet_map.rbegin()->first;
        end = last + 1;
        // Loss is counted from the last reported number, so packets missing at the start of the
        // interval are included. With 100 reported and 102, 103 and 105 in the map, the span is 5,
        // three are present and two are lost. Late packets at or below 100 do not hide a loss.
        int32_t from = q.interval_started ? q.last_reported_sequence : begin - 1;
        int64_t in_range = 0;
        for (const auto& [sequence, packet] : q.packet_map) {
            if (sequence > from)
                in_range++;
            // Counts the numbers that came more than once, not the extra copies.
            if (packet.arrivals > 1)
                duplicates++;
        }
        int64_t span = static_cast<int64_t>(last) - from;
        lost = span > in_range ? static_cast<uint32_t>(span - in_range) : 0;
    }
    uint32_t mean = 0, deviation = 0;
    if (q.jitter_count > 0) {
        uint64_t count = static_cast<uint64_t>(q.jitter_count);
        uint64_t m = rounded(q.jitter_sum, count);
        uint64_t square_mean = (q.jitter_sum_squares + count / 2) / count;
        mean = static_cast<uint32_t>(m);
        // Variance is the mean of the squares less the square of the mean. Samples 8 and 24 give
        // 320 - 256 = 64, so a deviation of 8 units or 1 ms. As m is rounded, the difference can
        // fall below zero, which unsigned arithmetic would turn into a huge number; hence the
        // test.
        deviation = static_cast<uint32_t>(square_mean > m * m ? isqrt(square_mean - m * m) : 0);
    }
    q.mean_jitter = static_cast<int32_t>((mean + 4) / 8);
    str block;
    append_char(block, 6);
    append_char(block, static_cast<char>(0xE0));
    put_u16(block, 9);
    put_ssrc(block, ssrc);
    put_u16(block, static_cast<uint32_t>(begin) & 0xFFFF);
    put_u16(block, static_cast<uint32_t>(end) & 0xFFFF);
    put_u32(block, lost);
    put_u32(block, duplicates);
    put_u32(block, (static_cast<uint32_t>(q.jitter_min) + 4) / 8);
    put_u32(block, (static_cast<uint32_t>(q.jitter_max) + 4) / 8);
    put_u32(block, static_cast<uint32_t>(q.mean_jitter));
    put_u32(block, (deviation + 4) / 8);
    put_u32(block, 0);
    q.stat_summary_block = block;
    return block;
}

str build_rle_block(quality_record& q, int type, int thinning, const str& ssrc, int32_t begin, int32_t end)
{
    // The encoder in the record is scratch space: it is reset here, and its chunks are dropped
    // once they are in the block.
    rle_encoder& e = type == 2 ? q.dup_rle : q.loss_rle;
    e = rle_encoder();
    int32_t step = 1 << thinning;
    for (int32_t s = begin; s < end; s++)
        if (s % step == 0)
            rle_add(e, map_has(q, s, type == 2) ? 1 : 0);
    rle_finish(e);
    str block;
    append_char(block, static_cast<char>(type));
    append_char(block, static_cast<char>(thinning & 15));
    put_u16(block, static_cast<uint32_t>(string_length(e.chunks) / 4 + 2));
    put_ssrc(block, ssrc);
    put_u16(block, static_cast<uint32_t>(begin) & 0xFFFF);
    put_u16(block, static_cast<uint32_t>(end) & 0xFFFF);
    append(block, e.chunks);
    e.chunks = str();
    return block;
}

// Ends the interval: the map and the stored reference time are cleared even if no block results.
// With an empty map nothing changes, so a reference time waits for the next report. The type 6 and
// 7 blocks are sent as last built, so the caller builds them beforehand.
str build_rtcp_xr(quality_record& q, const str& remote_ssrc, const str& our_ssrc, int64_t now_ns)
{
    if (q.packet_map.empty())
        return str();
    int32_t first = q.packet_map.begin()->first;
    int32_t last = q.packet_map.rbegin()->first;
    if (!q.interval_started) {
        q.interval_started = 1;
        q.last_reported_sequence = first - 1;
    }
    // A late packet of an earlier interval or a restarted stream: the range
    // starts at this interval's first packet.
    int32_t begin = q.last_reported_sequence + 1;
    if (begin > first)
        begin = first;
    // The blocks' 16-bit sequence fields describe at most 65535 numbers.
    if (last - begin >= 65535)
        begin = last - 65534;
    str blocks;
    if (q.loss_rle_limit > 0)
        append(blocks, thinned_rle_block(q, 1, q.loss_rle_limit, remote_ssrc, begin, last + 1));
    if (q.dup_rle_limit > 0)
        append(blocks, thinned_rle_block(q, 2, q.dup_rle_limit, remote_ssrc, begin, last + 1));
    if (q.rcpt_times_limit > 0)
        append(blocks, thinned_receipt_blocks(q, q.rcpt_times_limit, remote_ssrc, begin, last + 1));
    if (!string_is_empty(q.lrr)) {
        append_char(blocks, 5);
        append_char(blocks, 0);
        put_u16(blocks, 3);
        put_ssrc(blocks, remote_ssrc);
        append(blocks, q.lrr);
        int64_t since_ms = (now_ns - q.lrr_arrival_ns) / 1000000;
        // The delay since the peer's reference time arrived, in 1/65536 s: 1500 ms becomes 98304.
        put_u32(blocks, static_cast<uint32_t>(since_ms < 0 ? 0 : since_ms * 65536 / 1000));
    }
    if (q.stat_summary_wanted)
        append(blocks, q.stat_summary_block);
    if (q.voip_metrics_wanted)
        append(blocks, q.voip_metrics_block);
    q.last_reported_sequence = last;
    q.packet_map.clear();
    q.lrr = str();
    q.lrr_arrival_ns = 0;
    if (string_is_empty(blocks))
        return str();
    str packet;
    append_char(packet, static_cast<char>(0x80));
    append_char(packet, static_cast<char>(207));
    // Length in words less one. The packet has 8 bytes before the blocks, so 76 bytes of blocks
    // make 21 words and the field holds 20.
    put_u16(packet, static_cast<uint32_t>((string_length(blocks) + 4) / 4));
    put_ssrc(packet, our_ssrc);
    append(packet, blocks);
    return packet;
}

int codec_mos_lq(int codec)
{
    int nominal = nominal_of(codec);
    return nominal == 0 ? 127 : nominal / 200;
}

int r_factor_of_mos(int mos_tenths)
{
    if (mos_tenths == 127)
        return 127;
    // MOS(R) = 1 + 0.035 R + 7e-6 R (R - 60) (100 - R) rises over 0..100:
    // the least R that reaches the MOS, in millionths to stay integer.
    for (int64_t r = 0; r <= 100; r++) {
        int64_t mos_millionths = 1000000 + 35000 * r + 7 * r * (r - 60) * (100 - r);
        // A MOS x 10 of 42 gives 86, as 85 reaches only 4.198. The formula ends at 4.5 for R =
        // 100, so a higher MOS falls through to 100.
        if (mos_millionths * 10 >= static_cast<int64_t>(mos_tenths) * 1000000)
            return static_cast<int>(r);
    }
    return 100;
}

// Starts from the codec's nominal quality and scales it down for delay, jitter and loss in turn.
// For 8400, 20 ms packets, a 100 ms round trip, 10 ms jitter and 10 of 1000 lost: the delay is 70,
// giving 8199, then 7994, then 7674, and the result is 38.
int estimate_mos_cq(int codec, int ptime_ms, int round_trip_ms, int mean_jitter_ms, int expected, int lost)
{
    int64_t nominal = nominal_of(codec);
    if (nominal == 0)
        return 127;
    int64_t d = ptime_ms + round_trip_ms / 2;
    int64_t q = nominal * 200000 / (d * d + 200000);
    if (mean_jitter_ms >= 0 && mean_jitter_ms <= 399)
        q = q * (400 - mean_jitter_ms) / 400;
    else
        q = 0;
    if (expected > 0 && lost <= expected) {
        // Each loss weighs as much as four packets, so a quarter lost takes the quality to zero,
        // which the final clamp lifts to 10.
        int64_t kept = static_cast<int64_t>(expected) - 4 * static_cast<int64_t>(lost);
        q = kept < 0 ? 0 : q * kept / expected;
    }
    int64_t mos = (q + 100) / 200;
    return static_cast<int>(mos < 10 ? 10 : mos > 50 ? 50 : mos);
}
