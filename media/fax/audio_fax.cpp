/*
 * Answers a fax call whose signals arrive as plain audio samples. The transmit call advances a
 * sample clock and plays what the V.21 modulator has queued; the receive call passes incoming
 * samples to the V.21 or V.29 demodulator, as the state decides, and finished V.21 frames move the
 * state on. Both sides share one audio_fax_state, and the clock moves in the transmit call, so a
 * deadline passes only while outgoing audio is being fetched. Page bits go straight to the T.4
 * decoder, and the document is handed on in pieces once the sender has ended its last page.
 */
#include "media/fax/audio_fax.h"

#include <algorithm>
#include <cstring>
#include "core/format.h"
#include "core/str_literal.h"
#include "media/audio/audio_worker.h"
#include "media/fax/fax_pdf.h"
#include "media/fax/fax_records.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_seams.h"
#include "media/srv/srv_services.h"
#include "runtime/log.h"

namespace {

// Measured on f.clock: at 80 samples a call this is 300 transmit calls. The wait for DCS and the
// training check both use it.
constexpr uint32_t WAIT_SAMPLES = 24000;
// Carrier loss ends the training only above this count: 256 bits are still too few, 257 are
// enough.
constexpr int TRAINING_BITS_MIN = 256;
constexpr int PAGE_BITS_MIN = 1024;
constexpr int DOCUMENT_PIECE = 131072;
constexpr int PAGE_WIDTH = 1728;
// V.29 is fed in pieces so that its 512-bit buffer never overflows with
// long packets.
constexpr int V29_PIECE = 160;

str octets(std::initializer_list<uint8_t> list)
{
    str s;
    for (uint8_t o : list)
        append_char(s, o);
    return s;
}

// Frames in line order; the FCS is added when sent.
const str dis_frame = octets({ 0xFF, 0x13, 0x80, 0x00, 0x46, 0x78 });
const str ftt_frame = octets({ 0xFF, 0x13, 0x45 });
const str cfr_frame = octets({ 0xFF, 0x13, 0x84 });
const str mcf_frame = octets({ 0xFF, 0x13, 0x8D });

void log_global(int level, const char* text)
{
    if (log_enabled(LOG_MEDIA, level))
        log_add_message_global(LOG_MEDIA, level, 0, str_from_cstr(text), empty_str);
}

// The level is checked before the line is built, so that an unwanted message costs no formatting.
void log_global_int(int level, const char* format, int value)
{
    if (!log_enabled(LOG_MEDIA, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(value));
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
}

void log_global_str(int level, const char* format, const str& value)
{
    if (!log_enabled(LOG_MEDIA, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
}

// "Port %d:" lines and "Received message": global and the port's domain.
bool port_wanted(const audio_fax_state& f, int level) { return log_wanted(LOG_MEDIA, level, f.domain); }

// format must hold exactly one %d, which takes the port number.
void log_port(const audio_fax_state& f, int level, const char* format)
{
    if (!port_wanted(f, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(f.port));
    log_add_message_both(LOG_MEDIA, level, f.domain, line);
}

// Queues the frame; it is heard as later transmit calls draw samples. The state must not be 4 or 7
// then, because those send zeros without drawing from the modulator.
void send_frame(audio_fax_state& f, const char* log_format, const str& frame)
{
    log_global_str(7, log_format, frame);
    v21_queue_frame(f.v21, frame);
}

// An id longer than 20 characters loses its end. "12345" goes out as 15 blanks followed by 54321.
str csi_frame(const str& local_id)
{
    // Control 0x03 tells the other side that another frame follows, here DIS; the closing frames
    // above carry 0x13.
    str frame = octets({ 0xFF, 0x03, 0x40 });
    // The identifier goes last character first, padded to 20.
    char id[20];
    std::memset(id, ' ', sizeof id);
    int n = std::min(20, string_length(local_id));
    for (int i = 0; i < n; i++)
        id[i] = static_cast<char>(string_char_at(local_id, i));
    for (int i = 19; i >= 0; i--)
        append_char(frame, static_cast<uint8_t>(id[i]));
    return frame;
}

// T.30 bit n of an information field: bit (n - 1) mod 8 of octet
// (n - 1) / 8; 0 beyond its end.
int dcs_bit(const str& info, int n)
{
    // Bit 11 is bit 2 of octet 1, so the information field 00 06 00 has bits 10 and 11 set.
    return (string_char_at(info, (n - 1) / 8) >> ((n - 1) % 8)) & 1;
}

void write_document(audio_fax_state& f)
{
    str text = pdf_text(f.receiver);
    str tag = str_from_int(f.receiver.pdf_page_count);
    int length = string_length(text);
    // Pieces go out in file order, the first and the last marked by flags; a short document is one
    // piece with both. 300000 bytes become 131072, 131072 and 37856.
    for (int at = 0; at < length; at += DOCUMENT_PIECE) {
        int n = std::min(DOCUMENT_PIECE, length - at);
        append_something(tag, f.file_name, substr(text, at, n), 0, at == 0, at + n >= length, 0);
    }
}

// The old id is dropped before the new one is read, so a field with a character outside 0x20 to
// 0x7F leaves the id empty rather than stale.
void on_tsi(audio_fax_state& f, const str& info)
{
    // T.30 5.3.6.2.4: 20 characters, the last first, padded with blanks;
    // blanks inside the ID are the sender's ("E2E SENDER") and stay.
    f.remote_id = str();
    str id;
    int n = std::min(string_length(info), 20);
    for (int i = n - 1; i >= 0; i--) {
        int c = string_char_at(info, i);
        if (c < 0x20 || c >= 0x80)
            return;
        append_char(id, static_cast<uint8_t>(c));
    }
    // Reading backwards has put the sender's padding in front: 321 and 17 blanks has become 17
    // blanks and 123, which is trimmed to 123.
    f.remote_id = trim(id, blank_chars);
    log_global_str(6, "Sender %s", f.remote_id);
}

// Does not look at the state, so a DCS heard while waiting for a post-page frame starts a new
// training as well.
void on_dcs(audio_fax_state& f, const str& info)
{
    log_global_str(9, "Receive DCS %x", info);
    static const struct {
        int bit;
        const char* text;
    } flags[] = {
        { 1, "DCS: Store and forward Internet fax" },
        { 3, "DCS: Real-time Internet fax" },
        { 4, "DCS: 3rd Generation Mobile 71 Network" },
        { 10, "DCS: Receiver fax operation" },
    };
    for (const auto& flag : flags)
        if (dcs_bit(info, flag.bit))
            log_global(9, flag.text);
    // Bit 11 is the lowest of the four. Octet 1 of 0x06 gives 1, so 9600; 0x0E gives 1 + 2 = 3, so
    // 7200; 0x22 gives 8 and takes the fallback.
    int modem = dcs_bit(info, 11) + 2 * dcs_bit(info, 12) + 4 * dcs_bit(info, 13) + 8 * dcs_bit(info, 14);
    if (modem == 1) {
        f.rate = 9600;
    } else if (modem == 3) {
        f.rate = 7200;
    } else {
        // V.17 and V.27 ter among them: V.29 at 9600 is all the port has.
        log_global_int(5, "Unknown FAX modem %d", modem);
        f.rate = 9600;
    }
    bool two_dimensional = dcs_bit(info, 16) != 0;
    if (two_dimensional)
        log_global(9, "DCS: Two-dimensional coding");
    if (dcs_bit(info, 28))
        log_global(9, "DCS: Frame size 64 octets");
    if (dcs_bit(info, 31))
        log_global(9, "DCS: T.6 coding enabled");
    log_global_int(6, "FAX rate %d", f.rate);
    // The rate stays in f.rate because on_mps restarts the demodulator with it for the next page.
    v29_demod_start(f.v29, f.rate);
    // A fresh deadline for the training check; the one set for the DCS wait has partly run out by
    // now.
    f.deadline = f.clock + WAIT_SAMPLES;
    f.rx_bits = 0;
    f.state = 4;
    // The decoder must be set up before state 7 feeds it page bits. The 4 or 0 ends up as its
    // t4_k, which selects two-dimensional or one-dimensional lines.
    fax_page_setup(f.receiver, f.port, f.domain, two_dimensional ? 4 : 0, PAGE_WIDTH);
}

void on_mps(audio_fax_state& f)
{
    log_global(7, "Recv MPS");
    f.state = 9;
    pdf_write_page(f.receiver);
    v29_demod_start(f.v29, f.rate);
    // The count is still above PAGE_BITS_MIN from the page just ended; if kept, the first carrier
    // loss would end the next page at once.
    f.rx_bits = 0;
    send_frame(f, "Send MCF %x", mcf_frame);
}

void on_eop(audio_fax_state& f)
{
    log_global(7, "Recv EOF");
    // Set before the document is tried, so that a later DCN ends the call on both paths below.
    f.state = 10;
    pdf_write_page(f.receiver);
    send_frame(f, "Send MCF %x", mcf_frame);
    if (!pdf_write_document(f.receiver)) {
        // Nothing whole came in: no empty document, and no success line.
        log_port(f, 4, "Port %d: Receiving FAX failed: no page came in whole");
        return;
    }
    // Guards the log line alone; the document is written whether or not anyone wants the message.
    if (port_wanted(f, 4)) {
        str line;
        str_format4(line, "Port %d: Successfully received %d FAX pages from %s (write to %s)",
                    format_arg_int(f.port), format_arg_int(f.receiver.pdf_page_count),
                    format_arg_string(f.remote_id), format_arg_string(f.file_name));
        log_add_message_both(LOG_MEDIA, 4, f.domain, line);
    }
    write_document(f);
}

// Feeds V.29 in pieces and returns the bits it reported; page bits go to
// the T.4 decoder.
int feed_v29(audio_fax_state& f, const int16_t* samples, int count, bool page)
{
    int bits = 0;
    // 160 samples are 20 ms, at 9600 bit/s about 192 bits, well within the demodulator's buffer.
    for (int at = 0; at < count; at += V29_PIECE) {
        v29_demod_feed(f.v29, samples + at, std::min(V29_PIECE, count - at));
        // Bits are packed lowest first: bit 10 is bit 2 of byte 1. During training they are
        // counted but not decoded.
        if (page)
            for (int b = 0; b < f.v29.bit_count; b++)
                t4_receive_bit(f.receiver, (f.v29.bits[b / 8] >> (b % 8)) & 1);
        bits += f.v29.bit_count;
        f.v29.bit_count = 0;
    }
    return bits;
}

} // namespace

// Must run before audio_fax_start, which resets the V.21 modem but constructs neither modem.
void audio_fax_state_init(audio_fax_state& f)
{
    fax_receiver_init(f.receiver);
    v21_modem_construct(f.v21);
    v29_demod_construct(f.v29);
    f.remote_id = str();
    f.local_id = str();
    f.file_name = str();
    f.state = 0;
    f.clock = 0;
    f.deadline = 0;
    f.rate = 0;
    f.rx_bits = 0;
}

// f.clock runs on from an earlier fax; that does no harm, since deadlines are set relative to it.
void audio_fax_start(audio_fax_state& f, const str& local_id, const str& file_name, int domain, int port)
{
    f.local_id = local_id;
    f.file_name = file_name;
    f.domain = domain;
    f.port = port;
    // A second fax on the port holds only its own pages.
    fax_receiver_clear(f.receiver);
    f.remote_id = str();
    audio_fax_goto_ced(f);
}

void audio_fax_goto_ced(audio_fax_state& f)
{
    log_global(7, "Goto CED");
    v21_modem_reset(f.v21);
    // These three play one after the other. State 1 lasts until the modulator has run dry, and
    // then CSI and DIS follow.
    v21_queue_silence(f.v21);
    v21_queue_answer_tone(f.v21);
    v21_queue_silence(f.v21);
    f.state = 1;
}

void audio_fax_send_csi_dis(audio_fax_state& f)
{
    f.state = 2;
    str csi = csi_frame(f.local_id);
    log_global_str(7, "Send CSI %x", csi);
    log_global_str(7, "Send DIS %x", dis_frame);
    v21_queue_frame_pair(f.v21, csi, dis_frame);
}

// Draws the samples first and checks for an idle modulator afterwards, so a state change or a
// frame queued at the end is heard from the next call on. With n of 0 the result is empty, but the
// idle check still runs.
str fax_tx_audio_frame(audio_fax_state& f, int n)
{
    f.clock += static_cast<uint32_t>(n);
    // The comparison is strict: with 80-sample calls, the 300th only reaches the deadline and the
    // 301st repeats CSI and DIS.
    if (f.state == 3 && f.deadline < f.clock)
        audio_fax_send_csi_dis(f);
    str out;
    if (n > 0) {
        char* bytes = writable(out, 2 * n);
        // The sender is transmitting V.29 in these states, so the port keeps silent.
        bool quiet = f.state == 4 || f.state == 7;
        for (int i = 0; i < n; i++) {
            int16_t s = quiet ? 0 : v21_next_sample(f.v21);
            std::memcpy(bytes + 2 * i, &s, 2);
        }
    }
    if (v21_tx_idle(f.v21)) {
        switch (f.state) {
        case 1: audio_fax_send_csi_dis(f); break;
        case 2:
        case 5:
            // After FTT the sender is expected to try again with a new DCS, so state 5 waits just
            // as state 2 does, with a full new deadline.
            log_global(9, "Wait for DCS");
            f.state = 3;
            f.deadline = f.clock + WAIT_SAMPLES;
            break;
        case 6:
        case 9:
            log_global(9, "Wait for page");
            f.state = 7;
            break;
        // The remaining states are left by the receive side or, for state 3, by the deadline
        // above.
        default: break;
        }
    }
    return out;
}

// States without a case here drop the audio, so nothing is demodulated while the port plays its
// tone, CSI and DIS, FTT, CFR or the MCF between pages. An odd last byte is ignored.
void fax_receive_audio(audio_fax_state& f, const str& audio)
{
    int count = string_length(audio) / 2;
    if (count == 0)
        return;
    // A copy: the packet's bytes need not be aligned for int16_t.
    int16_t local[V29_PIECE * 4];
    // The state is read again for each block of 640 samples, so a change made by one block already
    // governs the rest of the packet.
    for (int at = 0; at < count; at += V29_PIECE * 4) {
        int n = std::min(V29_PIECE * 4, count - at);
        std::memcpy(local, str_peek(audio) + 2 * at, static_cast<size_t>(2 * n));
        switch (f.state) {
        case 3:
        case 8:
        case 10:
            for (int i = 0; i < n; i++)
                v21_demod_sample(f.v21, local[i]);
            // One check per block is enough: 640 samples carry 24 bits at 300 bit/s, less than the
            // 40 of the shortest accepted frame.
            if (v21_frame_waiting(f.v21))
                audio_fax_on_frame(f, v21_take_frame(f.v21));
            break;
        case 4:
            // Tested before the samples are used, so training that completes too late still gets
            // FTT. The rest of the packet is dropped.
            if (f.clock >= f.deadline) {
                log_port(f, 7, "Port %d: Training failed");
                f.state = 5;
                send_frame(f, "Send FTT %x", ftt_frame);
                return;
            }
            f.rx_bits += feed_v29(f, local, n, false);
            // The count adds up over packets. A burst that ends too short leaves state 4
            // unchanged, and the deadline then decides.
            if (f.v29.last_status == V29_CARRIER_DOWN && f.rx_bits > TRAINING_BITS_MIN) {
                if (port_wanted(f, 7)) {
                    str line;
                    str_format2(line, "Port %d: Received %d training bits", format_arg_int(f.port),
                                format_arg_int(f.rx_bits));
                    log_add_message_both(LOG_MEDIA, 7, f.domain, line);
                }
                f.rx_bits = 0;
                f.state = 6;
                send_frame(f, "Send CFR %x", cfr_frame);
            }
            break;
        case 7:
            f.rx_bits += feed_v29(f, local, n, true);
            if (f.v29.last_status == V29_CARRIER_DOWN && f.rx_bits > PAGE_BITS_MIN) {
                log_global(9, "Wait for EOP or MPS");
                // MPS and EOP come over V.21, so state 8 turns the receiver back to that
                // demodulator. The page itself is written when one of them arrives.
                f.state = 8;
            }
            break;
        default: return;
        }
    }
}

void audio_fax_on_frame(audio_fax_state& f, const str& frame)
{
    // Five octets are the least: address, control, function code and two of FCS.
    int length = string_length(frame);
    if (length < 5 || string_char_at(frame, 0) != 0xFF)
        return;
    int control = string_char_at(frame, 1);
    if (control != 0x03 && control != 0x13)
        return;
    // Cuts off the three leading octets and the FCS: FF 13 83 00 06 00 plus two FCS octets leaves
    // 00 06 00.
    str info = substr(frame, 3, length - 5);
    int fcf = string_char_at(frame, 2);
    switch (fcf) {
    // The two values of a pair differ in bit 0, which T.30 lets depend on the sending station, so
    // both mean the same command.
    case 0x2E:
    case 0x2F: on_eop(f); break;
    case 0x42:
    case 0x43: on_tsi(f, info); break;
    case 0x4E:
    case 0x4F: on_mps(f); break;
    case 0x82:
    case 0x83: on_dcs(f, info); break;
    case 0xFA:
    case 0xFB:
        // The sender is done; after the document the port ends the call,
        // as a receiving fax machine hangs up.
        log_port(f, 6, "Port %d: Receive DCN");
        // A DCN in an earlier state is logged but does not raise the flag.
        if (f.state == 10)
            f.call_over = 1;
        break;
    default:
        if (port_wanted(f, 9)) {
            str line;
            str_format1(line, "Received message %02x", format_arg_int(fcf));
            log_add_message_both(LOG_MEDIA, 9, f.domain, line);
        }
        break;
    }
}

// Reading the flag clears it, so one DCN makes the caller hang up once.
bool audio_fax_take_call_over(audio_fax_state& f)
{
    if (!f.call_over)
        return false;
    f.call_over = 0;
    return true;
}

// --- the call port's entry points (media_seams.h, srv_services.h) ---

void audio_fax_start(int port, const str& local_id, const str& file_name, int log_domain)
{
    // The number is passed on as well, because the state needs it for its log lines and the page
    // setup.
    audio_fax_start(call_port_at(port).t38.audio_fax, local_id, file_name, log_domain, port);
}

bool audio_fax_active(int port) { return !audio_fax_is_idle(call_port_at(port).t38.audio_fax); }

// 80 samples are 10 ms at 8000 Hz, 160 bytes.
str audio_fax_next_samples(int port) { return fax_tx_audio_frame(call_port_at(port).t38.audio_fax, 80); }

bool audio_fax_call_over(int port) { return audio_fax_take_call_over(call_port_at(port).t38.audio_fax); }

void fax_receive_audio(int port, const str& audio) { fax_receive_audio(call_port_at(port).t38.audio_fax, audio); }
