// The T.30 procedure over T.38.
//
// Receiving (no pages stored):
//   idle --30 steps--> send_dis --sent--> receive_dcs --DCS--> receive_training
//     receive_dcs --5 s--> send_dis (4 times at most, then failed)
//   receive_training --TCF end--> send_cfr --sent--> receive_fax
//   receive_fax --page end--> receive_next --MPS/EOP--> send_mcf --sent--> receive_fax
//   any --DCN--> done
// Sending (pages stored):
//   idle --11 steps--> receive_dis --DIS--> send_dcs --sent--> send_training
//   send_training --TCF sent--> receive_cfr --CFR--> send_page
//     receive_cfr --FTT--> send_dcs (3 trainings at most, then send_dcn)
//   send_page --sent--> send_mps or send_eop --sent--> recv_mcf
//   recv_mcf --MCF after MPS--> send_page (the next page)
//   recv_mcf --RTP after MPS, RTN--> send_dcs (retrain; RTN sends the page again)
//   recv_mcf --MCF or RTP after EOP--> send_dcn --sent--> done
// failed and done end the call: the port hangs up once nothing is left to send.
//
// Each step sends at most one IFP. Frames leave octet by octet at the V.21
// pace behind a preamble; image data in pieces of 24 octets, 9600 bit/s
// at one piece per 20 ms.
#include "media/fax/t30.h"

#include <algorithm>
#include <initializer_list>
#include "core/format.h"
#include "media/audio/audio_worker.h"
#include "media/fax/fax_bits.h"
#include "media/fax/fax_pdf.h"
#include "media/fax/fax_records.h"
#include "media/fax/udptl.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_fields.h"
#include "runtime/clock.h"
#include "runtime/log.h"

int64_t (*fax_clock)() = clock_now_ns;

namespace {

constexpr int STEP_US = 20000;
constexpr int OCTET_US = 26666;        // one octet at 300 bit/s
constexpr int FRAME_GAP_US = 250000;
constexpr int64_t DCS_WAIT_NS = 5000000000LL;
constexpr uint32_t DIS_RETRIES_MAX = 3;
constexpr int TRAININGS_MAX = 3;
constexpr int IMAGE_PIECE = 24;        // octets per step: 9600 bit/s
constexpr int DOCUMENT_PIECE = 131072; // octets per append to the file
constexpr int PAGE_WIDTH = 1728;

// Facsimile control fields, X bit clear (T.30 5.3.6, first bit highest).
enum {
    FCF_DIS = 0x01,
    FCF_CSI = 0x02,
    FCF_CFR = 0x21,
    FCF_FTT = 0x22,
    FCF_MCF = 0x31,
    FCF_RTN = 0x32,
    FCF_RTP = 0x33,
    FCF_DCS = 0x41,
    FCF_TSI = 0x42,
    FCF_DCN = 0x5F,
    FCF_MPS = 0x72,
    FCF_EOP = 0x74,
};

const char* const state_names[] = {
    "idle", "send_dis", "receive_dcs", "receive_training", "send_cfr", "receive_fax",
    "receive_next", "send_mcf", "receive_dcn", "receive_dis", "send_dcs", "send_training",
    "send_page", "send_mps", "send_eop", "receive_cfr", "recv_mcf",
};

str bytes_of(std::initializer_list<uint8_t> octets)
{
    str s;
    for (uint8_t o : octets)
        append_char(s, o);
    return s;
}

// DIS: receive operation, V.27 ter, V.29 and V.17, fine resolution, 1-D
// only, 1728 pixels on A4, unlimited length, 0 ms scan line time.
const str dis_frame = bytes_of({ 0xFF, 0xC8, FCF_DIS, 0x00, 0x76, 0x1E });
// DCS: V.29 at 9600 bit/s, standard resolution, 1-D, 1728 pixels,
// unlimited length, 0 ms; octets 3 to 9 only extend the field.
const str dcs_frame = bytes_of({ 0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00 });
const str cfr_frame = bytes_of({ 0xFF, 0xC8, FCF_CFR });
const str mcf_frame = bytes_of({ 0xFF, 0xC8, FCF_MCF });
const str mps_frame = bytes_of({ 0xFF, 0xC8, 0xF2 });
const str eop_frame = bytes_of({ 0xFF, 0xC8, 0xF4 });
const str dcn_frame = bytes_of({ 0xFF, 0xC8, 0xDF });

bool wanted(const fax_state& f, int level) { return srv_port_log_enabled(LOG_MEDIA, level, f.port); }

void log_line(const fax_state& f, int level, const str& line) { srv_port_log(LOG_MEDIA, level, f.port, line); }

void log_port(const fax_state& f, int level, const char* format)
{
    if (!wanted(f, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(f.port));
    log_line(f, level, line);
}

void log_port_int(const fax_state& f, int level, const char* format, int value)
{
    if (!wanted(f, level))
        return;
    str line;
    str_format2(line, format, format_arg_int(f.port), format_arg_int(value));
    log_line(f, level, line);
}

void log_port_hex(const fax_state& f, int level, const char* format, const str& octets, const str& detail)
{
    if (!wanted(f, level))
        return;
    str line;
    str_format2(line, format, format_arg_int(f.port), format_arg_string(octets));
    int domain = fax_log_domain(f);
    if (log_enabled(LOG_MEDIA, level))
        log_add_message_global(LOG_MEDIA, level, 0, line, detail);
    if (domain > 0 && log_enabled_domain(LOG_MEDIA, level, domain))
        log_add_message_domain(LOG_MEDIA, level, domain, line, detail);
}

// Bit n (from 1) of a T.30 information field: bit 1 is the top bit of the
// first octet.
int field_bit(const str& field, int n)
{
    int octet = (n - 1) / 8;
    if (octet >= string_length(field))
        return 0;
    return (string_char_at(field, octet) >> (7 - (n - 1) % 8)) & 1;
}

// Bits first..last as a number, the first one highest.
int field_bits(const str& field, int first, int last)
{
    int value = 0;
    for (int n = first; n <= last; n++)
        value = value << 1 | field_bit(field, n);
    return value;
}

// One line per capability of a received DIS.
str dis_text(const str& field)
{
    static const struct {
        const char* format;
        int first, last;
        bool flag;
    } lines[] = {
        { "storeAndForward = %s\n", 1, 1, true },
        { "realTimeInternetFax = %s\n", 3, 3, true },
        { "thirdGenerationMobileNetwork = %s\n", 4, 4, true },
        { "v8Capabilities = %s\n", 6, 6, true },
        { "octetsPreferred = %s\n", 7, 7, true },
        { "polling = %s\n", 9, 9, true },
        { "receiverFaxOperation = %s\n", 10, 10, true },
        { "dataSignallingRate = %s\n", 11, 14, false },
        { "highResolution = %s\n", 15, 15, true },
        { "twoDimensionalCodingCapability = %s\n", 16, 16, true },
        { "recordingWidth = %s\n", 17, 18, false },
        { "recordingLengthCapability = %s\n", 19, 20, false },
        { "minimumScanLineTime = %s\n", 21, 23, false },
    };
    str text;
    for (const auto& l : lines) {
        int value = field_bits(field, l.first, l.last);
        str line;
        if (l.flag)
            str_format1(line, l.format, format_arg_cstr(value ? "true" : "false"));
        else
            str_format1(line, l.format, format_arg_string(str_from_int(value)));
        append(text, line);
    }
    return text;
}

// The training check: 1.5 s of zeros at 9600 bit/s behind a few ones.
str training_check()
{
    str s = str_fill_byte(0xFF, 12);
    append(s, str_fill_byte(0x00, 1932));
    return s;
}

// A page as it is sent: ones, zeros, the coded page, zeros.
str page_image(const str& page)
{
    str s = str_fill_byte(0xFF, 256);
    append(s, str_fill_byte(0x00, 16));
    append(s, page);
    append(s, str_fill_byte(0x00, 16));
    return s;
}

// The next page after a confirmed one, or DCN after the last.
void next_page_or_end(fax_state& f, bool retrain)
{
    f.trainings = 0;
    if (f.last_post_page == FCF_EOP || f.page_index >= static_cast<int32_t>(f.pages.size())) {
        t30_send_frame(f, dcn_frame);
        t30_set_state(f, T30_SEND_DCN);
        return;
    }
    if (retrain) {
        t30_send_frame(f, dcs_frame);
        t30_set_state(f, T30_SEND_DCS);
        return;
    }
    if (wanted(f, 8)) {
        str line;
        str_format2(line, "Port %d: Sending page %d", format_arg_int(f.port), format_arg_int(f.page_index + 1));
        log_line(f, 8, line);
    }
    append(f.tx_data, page_image(f.pages[static_cast<size_t>(f.page_index)]));
    t30_set_state(f, T30_SEND_PAGE);
}

// Training again after FTT or RTN, or DCN when it failed too often.
void train_again(fax_state& f)
{
    if (++f.trainings > TRAININGS_MAX) {
        log_port(f, 4, "Port %d: Sending FAX failed");
        t30_send_frame(f, dcn_frame);
        t30_set_state(f, T30_SEND_DCN);
        return;
    }
    t30_send_frame(f, dcs_frame);
    t30_set_state(f, T30_SEND_DCS);
}

// Training check and page (states 11 and 12), by step.
void send_image_step(fax_state& f)
{
    int step = f.step++;
    if (step == 0) {
        t38_send_no_signal(f);
    } else if (step == 1 || step == 6) {
        str_clear(f.out_packet);
    } else if (step == 5) {
        t38_send_preamble_indicator(f);
    } else if (step > 14) {
        int left = string_length(f.tx_data);
        if (left > 0) {
            int n = std::min(left, IMAGE_PIECE);
            t38_send_v29_data(f, str_left(f.tx_data, n), left <= IMAGE_PIECE ? 7 : 6);
            f.tx_data = substr_from(f.tx_data, n);
            return;
        }
        t38_send_no_signal(f);
        if (f.state == T30_SEND_TRAINING) {
            t30_set_state(f, T30_RECEIVE_CFR);
            return;
        }
        f.page_index++;
        if (f.page_index < static_cast<int32_t>(f.pages.size())) {
            f.last_post_page = FCF_MPS;
            t30_send_frame(f, mps_frame);
            t30_set_state(f, T30_SEND_MPS);
        } else {
            f.last_post_page = FCF_EOP;
            t30_send_frame(f, eop_frame);
            t30_set_state(f, T30_SEND_EOP);
        }
    }
}

// The document to its file through the audio file worker, in pieces; the
// worker reports the last one (WIRE_RECORDING_FILE, tagged with the page
// count).
void write_document(fax_state& f)
{
    str text = pdf_text(f.receiver);
    str tag = str_from_int(f.receiver.pdf_page_count);
    int length = string_length(text);
    for (int at = 0; at < length; at += DOCUMENT_PIECE) {
        int n = std::min(DOCUMENT_PIECE, length - at);
        append_something(tag, f.file_name, substr(text, at, n), 0, at == 0, at + n >= length, 0);
    }
}

} // namespace

// --- the record --------------------------------------------------------------------

void fax_state_init(fax_state& f)
{
    fax_receiver_init(f.receiver);
    f.hdlc_rx = str();
    f.remote_id = str();
    f.local_id = str();
    f.file_name = str();
    f.sent_ifps.clear();
    f.out_packet = str();
    f.hdlc_schedule.clear();
    f.pages.clear();
    f.tx_data = str();
    f.port = 1024;
    fax_state_reset(f);
}

void fax_state_copy(fax_state& dst, const fax_state& src)
{
    fax_receiver_copy(dst.receiver, src.receiver);
    dst.state = src.state;
    dst.step = src.step;
    dst.port = src.port;
    dst.tx_seq = src.tx_seq;
    dst.rx_seq = src.rx_seq;
    dst.hdlc_rx = src.hdlc_rx;
    dst.remote_id = src.remote_id;
    dst.local_id = src.local_id;
    dst.file_name = src.file_name;
    dst.sent_ifps = src.sent_ifps;
    dst.out_packet = src.out_packet;
    dst.redundancy = src.redundancy;
    dst.hdlc_schedule = src.hdlc_schedule;
    dst.hdlc_elapsed_us = src.hdlc_elapsed_us;
    dst.preamble_step = src.preamble_step;
    dst.in_preamble = src.in_preamble;
    dst.deadline = src.deadline;
    dst.dis_retries = src.dis_retries;
    dst.pages = src.pages;
    dst.tx_data = src.tx_data;
    dst.page_index = src.page_index;
    dst.document_written = src.document_written;
    dst.last_post_page = src.last_post_page;
    dst.trainings = src.trainings;
    dst.frame_capped = src.frame_capped;
}

fax_state& fax_state_assign(fax_state& dst, const fax_state& src)
{
    if (&dst != &src)
        fax_state_copy(dst, src);
    return dst;
}

void fax_state_reset(fax_state& f)
{
    f.state = T30_IDLE;
    f.step = 0;
    f.tx_seq = 0;
    f.rx_seq = 0;
    f.remote_id = str();
    f.local_id = str();
    f.hdlc_rx = str();
    f.redundancy = 3;
    fax_receiver_clear(f.receiver);
    f.hdlc_schedule.clear();
    f.sent_ifps.clear();
    f.in_preamble = false;
    f.preamble_step = 0;
    f.hdlc_elapsed_us = 0;
    f.dis_retries = 0;
    f.deadline = 0;
    f.pages.clear();
    f.page_index = 0;
    f.tx_data = str();
    f.out_packet = str();
    f.document_written = false;
    f.last_post_page = 0;
    f.trainings = 0;
    f.frame_capped = false;
}

void fax_state_stop(fax_state& f)
{
    if (f.state != T30_IDLE)
        t30_set_state(f, T30_IDLE);
}

const char* t30_state_name(uint32_t state)
{
    if (state < sizeof state_names / sizeof state_names[0])
        return state_names[state];
    if (state == T30_SEND_DCN)
        return "send_dcn";
    if (state == T30_DONE)
        return "done";
    return "failed";
}

int fax_log_domain(const fax_state& f)
{
    return f.port >= 0 && f.port < CALL_PORT_COUNT ? call_port_at(f.port).log_domain : 0;
}

void fax_add_page(fax_state& f, const str& page, int total_pages)
{
    if (f.pages.empty() && total_pages > 0) {
        log_port_int(f, 7, "Port %d: Preparing to send %d pages", total_pages);
        f.pages.reserve(static_cast<size_t>(total_pages));
    }
    if (wanted(f, 9)) {
        str line;
        str_format3(line, "Port %d: Page %d with %d bytes", format_arg_int(f.port),
                    format_arg_int(static_cast<int>(f.pages.size())), format_arg_int(string_length(page)));
        log_line(f, 9, line);
    }
    f.pages.push_back(page);
}

// --- stepping ----------------------------------------------------------------------

str t38_next_packet(fax_state& f)
{
    switch (f.state) {
    case T30_IDLE:
        if (f.pages.empty()) {
            if (f.step == 20)
                t38_send_no_signal(f);
            else if (f.step == 21)
                str_clear(f.out_packet);
            if (++f.step >= 30)
                t30_set_state(f, T30_SEND_DIS);
        } else if (f.step == 10) {
            t38_send_no_signal(f);
            f.step++;
        } else if (f.step >= 11) {
            // Pages stored late (after step 11) still make a sender.
            str_clear(f.out_packet);
            t30_set_state(f, T30_RECEIVE_DIS);
        } else {
            f.step++;
        }
        break;
    case T30_SEND_DIS:
    case T30_SEND_CFR:
    case T30_SEND_MCF:
    case T30_SEND_DCS:
    case T30_SEND_MPS:
    case T30_SEND_EOP:
    case T30_SEND_DCN:
        if (t30_send_next_hdlc(f))
            break;
        switch (f.state) {
        case T30_SEND_DIS: t30_set_state(f, T30_RECEIVE_DCS); break;
        case T30_SEND_CFR:
        case T30_SEND_MCF: t30_set_state(f, T30_RECEIVE_FAX); break;
        case T30_SEND_DCS:
            f.tx_data = training_check();
            t30_set_state(f, T30_SEND_TRAINING);
            break;
        case T30_SEND_DCN: t30_set_state(f, T30_DONE); break;
        default: t30_set_state(f, T30_RECV_MCF); break;
        }
        break;
    case T30_RECEIVE_DCS:
        if (f.deadline != 0 && fax_clock() > f.deadline) {
            if (++f.dis_retries > DIS_RETRIES_MAX) {
                log_port(f, 4, "Port %d: Receiving FAX failed");
                t30_set_state(f, T30_FAILED);
                str_clear(f.out_packet);
                return str();
            }
            t30_set_state(f, T30_SEND_DIS);
        }
        break;
    case T30_SEND_TRAINING:
    case T30_SEND_PAGE:
        send_image_step(f);
        break;
    case T30_RECEIVE_CFR:
        str_clear(f.out_packet);
        break;
    case T30_RECV_MCF:
        if (f.step <= 1)
            t38_send_no_signal(f);
        else
            str_clear(f.out_packet);
        f.step++;
        break;
    default:
        break; // waiting for the far end, or over
    }
    return f.out_packet;
}

void t30_set_state(fax_state& f, uint32_t state)
{
    if (wanted(f, 7)) {
        str line;
        str_format3(line, "Port %d: Going from %s to %s", format_arg_int(f.port),
                    format_arg_cstr(t30_state_name(f.state)), format_arg_cstr(t30_state_name(state)));
        log_line(f, 7, line);
    }
    f.state = state;
    f.step = 0;
    switch (state) {
    case T30_SEND_DIS: t30_queue_frames(f, { t30_csi_frame(f.local_id), dis_frame }); break;
    case T30_RECEIVE_DCS: f.deadline = fax_clock() + DCS_WAIT_NS; break;
    case T30_SEND_CFR: t30_send_frame(f, cfr_frame); break;
    case T30_SEND_MCF: t30_send_frame(f, mcf_frame); break;
    default: break;
    }
}

// --- HDLC out ----------------------------------------------------------------------

str t30_csi_frame(const str& local_id)
{
    str frame = bytes_of({ 0xFF, 0xC0, FCF_CSI });
    int n = string_length(local_id);
    for (int i = 19; i >= 0; i--)
        append_char(frame, static_cast<uint8_t>(bit_reverse8(i < n ? string_char_at(local_id, i) : ' ')));
    return frame;
}

void t30_queue_frames(fax_state& f, const std::vector<str>& frames)
{
    f.hdlc_elapsed_us = 0;
    f.preamble_step = 0;
    f.in_preamble = true;
    int32_t at = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        const str& frame = frames[i];
        for (int k = 0; k < string_length(frame); k++, at += OCTET_US)
            f.hdlc_schedule.emplace(at, str_fill_byte(static_cast<uint8_t>(string_char_at(frame, k)), 1));
        f.hdlc_schedule.emplace(at, str_from_2chars(0x00, i + 1 < frames.size() ? 0x20 : 0x40));
        at += FRAME_GAP_US;
    }
}

void t30_send_frame(fax_state& f, const str& frame) { t30_queue_frames(f, { frame }); }

bool t30_send_next_hdlc(fax_state& f)
{
    if (f.in_preamble) {
        if (f.preamble_step == 10)
            t38_send_v21_preamble(f);
        else if (f.preamble_step == 11)
            str_clear(f.out_packet);
        if (f.preamble_step == 61) {
            f.in_preamble = false;
            f.preamble_step = 0;
        } else {
            f.preamble_step++;
        }
        return true;
    }
    if (f.hdlc_schedule.empty()) {
        str_clear(f.out_packet);
        return false;
    }
    f.hdlc_elapsed_us += STEP_US;
    auto first = f.hdlc_schedule.begin();
    if (first->first > f.hdlc_elapsed_us)
        return true;
    str entry = first->second;
    f.hdlc_schedule.erase(first);
    if (string_length(entry) == 1) {
        // hdlc-data with one octet: 80 (data follows), length - 1 = 0.
        str field = bytes_of({ 0x80, 0x00, 0x00 });
        append(field, entry);
        t38_send_v21_data(f, field);
    } else {
        t38_send_v21_data(f, substr(entry, 1, 1)); // hdlc-fcs-OK(-sig-end), no data
    }
    return true;
}

// --- HDLC in -----------------------------------------------------------------------

void t38_receive_hdlc(fax_state& f, const str& octets, bool frame_end, bool bad_fcs)
{
    int room = FAX_HDLC_FRAME_MAX - string_length(f.hdlc_rx);
    if (string_length(octets) > room) {
        if (!f.frame_capped)
            log_port_int(f, 4, "Port %d: HDLC frame longer than %d octets, the rest dropped", FAX_HDLC_FRAME_MAX);
        f.frame_capped = true;
        append(f.hdlc_rx, str_left(octets, room > 0 ? room : 0));
    } else {
        append(f.hdlc_rx, octets);
    }
    if (!frame_end)
        return;
    log_port_hex(f, 6, "Port %d: HDLC %x", f.hdlc_rx, empty_str);
    if (bad_fcs)
        log_port(f, 5, "Port %d: HDLC frame with a bad FCS, handled");
    if (!string_is_empty(f.hdlc_rx) && string_char_at(f.hdlc_rx, 0) != 0xFF) {
        log_port_hex(f, 4, "Port %d: Dropping first HDLC bytes %x", f.hdlc_rx, empty_str);
        int skip = 0;
        while (skip < string_length(f.hdlc_rx) && string_char_at(f.hdlc_rx, skip) != 0xFF)
            skip++;
        f.hdlc_rx = substr_from(f.hdlc_rx, skip);
    }
    // One frame per frame end: whatever its FCF, the frame is used up, so
    // octets of its information field are never read as another frame.
    str frame = f.hdlc_rx;
    str_clear(f.hdlc_rx);
    f.frame_capped = false;
    if (string_length(frame) < 3)
        return;
    str field = substr_from(frame, 3);
    // Both forms of the X bit where T.30 has one; DTC (81) is not a DIS.
    switch (string_char_at(frame, 2)) {
    case FCF_DIS: t30_on_dis(f, str_left(field, 3)); break;
    case FCF_CFR: case FCF_CFR | 0x80: t30_on_cfr(f); break;
    case FCF_FTT: case FCF_FTT | 0x80: t30_on_ftt(f); break;
    case FCF_DCS: case FCF_DCS | 0x80: t30_on_dcs(f, str_left(field, 3)); break;
    case FCF_TSI: case FCF_TSI | 0x80: t30_on_tsi(f, str_left(field, 20)); break;
    case FCF_MPS: case FCF_MPS | 0x80: t30_on_mps(f, field); break;
    case FCF_EOP: case FCF_EOP | 0x80: t30_on_eop(f, field); break;
    case FCF_MCF: case FCF_MCF | 0x80: t30_on_mcf(f, false); break;
    case FCF_RTP: case FCF_RTP | 0x80: t30_on_mcf(f, true); break;
    case FCF_RTN: case FCF_RTN | 0x80: t30_on_rtn(f); break;
    case FCF_DCN: case FCF_DCN | 0x80: t30_on_dcn(f); break;
    default: break; // CSI, NSF and the rest inform only
    }
}

void t30_on_dis(fax_state& f, const str& field)
{
    str text;
    if (string_length(field) >= 2)
        text = dis_text(field);
    log_port_hex(f, 4, "Port %d: Receive DIS %x", field, text);
    t30_send_frame(f, dcs_frame);
    if (f.state != T30_SEND_DCS)
        t30_set_state(f, T30_SEND_DCS);
}

void t30_on_dcs(fax_state& f, const str& field)
{
    log_port_hex(f, 4, "Port %d: Receive DCS %x", field, empty_str);
    if (string_length(field) > 2) {
        int k = field_bit(field, 16) ? 4 : 0;
        fax_page_setup(f.receiver, f.port, fax_log_domain(f), k, PAGE_WIDTH);
        f.deadline = 0;
    }
    t30_set_state(f, T30_RECEIVE_TRAINING);
}

void t30_on_tsi(fax_state& f, const str& field)
{
    log_port_hex(f, 4, "Port %d: Receive TSI %x", field, empty_str);
    str id;
    for (int i = std::min(string_length(field), 20) - 1; i >= 0; i--)
        append_char(id, static_cast<uint8_t>(bit_reverse8(string_char_at(field, i))));
    f.remote_id = trim(id, blank_chars);
    if (wanted(f, 5)) {
        str line;
        str_format2(line, "Port %d: Receive FAX from %s", format_arg_int(f.port), format_arg_string(f.remote_id));
        log_line(f, 5, line);
    }
}

void t30_on_cfr(fax_state& f)
{
    if (f.pages.empty()) {
        log_port(f, 1, "Port %d: Receive CFR without page");
        return;
    }
    // The page to send is the current one: the first, or after a new
    // training the one that comes next.
    if (f.page_index < 0 || f.page_index >= static_cast<int32_t>(f.pages.size()))
        f.page_index = 0;
    const str& page = f.pages[static_cast<size_t>(f.page_index)];
    log_port_int(f, 8, "Port %d: Receive CFR, sending page with %d bytes", string_length(page));
    append(f.tx_data, page_image(page));
    t30_set_state(f, T30_SEND_PAGE);
}

void t30_on_mps(fax_state& f, const str& field)
{
    log_port_hex(f, 4, "Port %d: Receive MPS %x", field, empty_str);
    t30_set_state(f, T30_SEND_MCF);
}

void t30_on_eop(fax_state& f, const str& field)
{
    log_port_hex(f, 4, "Port %d: Receive EOP %x", field, empty_str);
    if (f.state == T30_SEND_MCF)
        return;
    t30_set_state(f, T30_SEND_MCF);
    // An EOP again after a lost MCF is confirmed, but the document went to
    // its file once.
    if (f.document_written) {
        log_port(f, 6, "Port %d: EOP again, the document is written already");
        return;
    }
    if (!pdf_write_document(f.receiver)) {
        log_port(f, 4, "Port %d: Receiving FAX failed: no page came in whole");
        return;
    }
    f.document_written = true;
    if (wanted(f, 4)) {
        str line;
        str_format4(line, "Port %d: Successfully received %d FAX pages from %s (write to %s)",
                    format_arg_int(f.port), format_arg_int(f.receiver.pdf_page_count),
                    format_arg_string(f.remote_id), format_arg_string(f.file_name));
        log_line(f, 4, line);
    }
    write_document(f);
}

void t30_on_mcf(fax_state& f, bool retrain)
{
    if (f.state != T30_RECV_MCF) {
        log_port(f, 6, retrain ? "Port %d: RTP without a page sent, ignored" : "Port %d: MCF without a page sent, ignored");
        return;
    }
    log_port(f, 6, retrain ? "Port %d: Receive RTP" : "Port %d: Receive MCF");
    next_page_or_end(f, retrain);
}

void t30_on_rtn(fax_state& f)
{
    if (f.state != T30_RECV_MCF) {
        log_port(f, 6, "Port %d: RTN without a page sent, ignored");
        return;
    }
    // The page was not good: train again and send it again.
    f.page_index = std::max(0, f.page_index - 1);
    log_port_int(f, 6, "Port %d: Receive RTN, sending page %d again", f.page_index + 1);
    train_again(f);
}

void t30_on_ftt(fax_state& f)
{
    if (f.state != T30_RECEIVE_CFR) {
        log_port(f, 6, "Port %d: FTT without a training sent, ignored");
        return;
    }
    log_port(f, 6, "Port %d: Receive FTT, training again");
    train_again(f);
}

void t30_on_dcn(fax_state& f)
{
    log_port(f, 6, "Port %d: Receive DCN");
    t30_set_state(f, T30_DONE);
}

// --- image data in -----------------------------------------------------------------

void t38_receive_t4_data(fax_state& f, const str& octets)
{
    if (f.state != T30_RECEIVE_FAX)
        return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(octets));
    int n = string_length(octets);
    for (int i = 0; i < n; i++)
        for (int b = 7; b >= 0; b--)
            t4_receive_bit(f.receiver, p[i] >> b & 1);
}

void t38_receive_t4_end(fax_state& f, const str& octets)
{
    t38_receive_t4_data(f, octets);
    if (f.state == T30_RECEIVE_TRAINING) {
        // The training check is taken whatever it holds.
        t30_set_state(f, T30_SEND_CFR);
    } else if (f.state == T30_RECEIVE_FAX) {
        pdf_write_page(f.receiver);
        log_port_int(f, 6, "Port %d: Received page %d", f.receiver.pdf_page_count);
        t30_set_state(f, T30_RECEIVE_NEXT);
    }
}
