// UDPTL packets and the T.38 IFPs inside them.
#include "media/fax/udptl.h"

#include "core/format.h"
#include "media/fax/fax_records.h"
#include "media/fax/t30.h"
#include "media/srv/srv_fields.h"
#include "runtime/log.h"

namespace {

// Numbers run in 16 bits; "ahead" is a distance below half the circle.
int seq_distance(int from, int to) { return (to - from) & 0xFFFF; }

// Octets past the end read as 0, so a datagram cut short parses as if it were padded with zeros.
uint8_t octet_at(const str& s, int i) { return i < string_length(s) ? static_cast<uint8_t>(string_char_at(s, i)) : 0; }

// The length octet and the IFP after it, cut at the datagram's end.
str piece_at(const str& datagram, int at, int length)
{
    int n = string_length(datagram);
    if (at >= n)
        return str();
    return substr(datagram, at, length < n - at ? length : n - at);
}

void log_port_text(const fax_state& f, int level, const char* format, int a, int b)
{
    if (!srv_port_log_enabled(LOG_MEDIA, level, f.port))
        return;
    str line;
    str_format3(line, format, format_arg_int(f.port), format_arg_int(a), format_arg_int(b));
    srv_port_log(LOG_MEDIA, level, f.port, line);
}

// The IFP numbered number, handled when it is the next one expected.
void deliver(fax_state& f, int number, const str& ifp)
{
    // Callers pass sequence - i unmasked: in packet 0 the copy before it is number -1, which
    // becomes 65535 here.
    if ((number & 0xFFFF) != f.rx_seq)
        return;
    // An empty or cut IFP moves rx_seq on as well, so it does not block the ones after it.
    f.rx_seq = (f.rx_seq + 1) & 0xFFFF;
    t38_receive_ifp(f, ifp);
}

// The length goes out in one octet, so ifp must not exceed 255 octets.
void send_ifp(fax_state& f, const str& ifp)
{
    str packet;
    append_char(packet, static_cast<uint8_t>(string_length(ifp)));
    append(packet, ifp);
    udptl_send(f, packet);
}

} // namespace

void udptl_send(fax_state& f, const str& ifp_with_length)
{
    // Trimmed before the packet is built, not after the IFP is stored, so between calls the map
    // can hold one more than redundancy: with redundancy 3, four after the fifth send.
    while (f.sent_ifps.size() > f.redundancy)
        f.sent_ifps.erase(f.sent_ifps.begin());
    str packet;
    append_char(packet, static_cast<uint8_t>(f.tx_seq >> 8));
    append_char(packet, static_cast<uint8_t>(f.tx_seq));
    append(packet, ifp_with_length);
    append_char(packet, 0x00); // secondary IFPs follow, not FEC
    append_char(packet, static_cast<uint8_t>(f.sent_ifps.size()));
    // Walking the keys downwards puts the newest IFP first; the receiver derives each copy's
    // number from that position alone.
    for (auto it = f.sent_ifps.rbegin(); it != f.sent_ifps.rend(); ++it)
        append(packet, it->second);
    f.tx_seq++;
    f.sent_ifps[f.tx_seq] = ifp_with_length;
    f.out_packet = packet;
}

bool udptl_receive(fax_state& f, const str& datagram)
{
    int n = string_length(datagram);
    // RTP version 2 still arriving on the former RTP socket.
    if (f.rx_seq <= 32511 && n >= 13 && (octet_at(datagram, 0) & 0xC0) == 0x80)
        return false;
    int sequence = octet_at(datagram, 0) << 8 | octet_at(datagram, 1);
    // The distance wraps: from 65535 to 0 it is 1, while a duplicate numbered 3 when 4 is expected
    // gives 65535 and counts as behind.
    int ahead = seq_distance(f.rx_seq, sequence);
    if (ahead > 0 && ahead < 0x8000)
        log_port_text(f, 7, "Port %d: Received packet with wrong sequence number (%d != %d)", sequence, f.rx_seq);
    int length = octet_at(datagram, 2);
    str primary = piece_at(datagram, 3, length);
    uint8_t recovery = octet_at(datagram, 3 + length);
    int count = octet_at(datagram, 4 + length);
    if (count > 7)
        return true;
    // Forward error correction is not read: its octets are no IFPs.
    if (recovery & 0x80)
        count = 0;
    str secondaries[7];
    int at = 5 + length;
    for (int i = 0; i < count; i++) {
        int k = octet_at(datagram, at);
        secondaries[i] = piece_at(datagram, at + 1, k);
        at += 1 + k;
    }
    // None of the later packets can carry what is lost before this one's
    // oldest IFP: skip it rather than wait for ever.
    if (ahead > 3 && ahead < 0x8000 && ahead > count) {
        // With 8 expected and packet 12 carrying three copies, ahead is 4 and oldest is 9, so only
        // 8 is given up. A gap of up to 3 leaves rx_seq waiting, as a following packet may still
        // carry the lost IFP.
        int oldest = (sequence - count) & 0xFFFF;
        log_port_text(f, 5, "Port %d: UDPTL packets from %d to %d lost, continuing", f.rx_seq, (oldest - 1) & 0xFFFF);
        f.rx_seq = oldest;
    }
    // Oldest first: each delivery advances rx_seq, which lets the next one match, and copies
    // already handled fall out in deliver.
    for (int i = count; i >= 1; i--)
        deliver(f, sequence - i, secondaries[i - 1]);
    deliver(f, sequence, primary);
    return true;
}

void t38_receive_ifp(fax_state& f, const str& ifp)
{
    if (string_is_empty(ifp))
        return;
    int first = octet_at(ifp, 0);
    if (first < 0x40)
        return; // an indicator: nothing to do on receipt
    if (first < 0xC0) {
        if (srv_port_log_enabled(LOG_MEDIA, 6, f.port)) {
            str line;
            str_format2(line, "Port %d: Received ITP type %d", format_arg_int(f.port), format_arg_int(first));
            srv_port_log(LOG_MEDIA, 6, f.port, line);
        }
        return;
    }
    t38_receive_data_field(f, substr_from(ifp, 1));
}

void t38_receive_data_field(fax_state& f, const str& octets)
{
    int n = string_length(octets);
    int fields = octet_at(octets, 0);
    int at = 1;
    for (int i = 0; i < fields && at < n; i++) {
        int head = octet_at(octets, at++);
        int type = head >> 4 & 7;
        str data;
        if (head & 0x80) {
            // The coded length is one less than the real one: 00 02 means three octets. piece_at
            // cuts the data at the end, but at moves by the claimed length, which then ends the
            // loop.
            int length = (octet_at(octets, at) << 8 | octet_at(octets, at + 1)) + 1;
            data = piece_at(octets, at + 2, length);
            at += 2 + length;
        }
        // Type 0 adds to the open HDLC frame; types 1 to 5 close it, with 3 and 5 flagged as the
        // endings T.38 defines for a bad FCS.
        switch (type) {
        case 0: t38_receive_hdlc(f, data, false, false); break;
        case 6: t38_receive_t4_data(f, data); break;
        case 7: t38_receive_t4_end(f, data); break;
        default: t38_receive_hdlc(f, data, true, type == 3 || type == 5); break; // the frame ends
        }
    }
}

void t38_send_indicator(fax_state& f, int indicator)
{
    send_ifp(f, str_fill_byte(static_cast<uint8_t>(indicator << 1), 1));
}

void t38_send_no_signal(fax_state& f) { t38_send_indicator(f, T38_NO_SIGNAL); }

void t38_send_v21_preamble(fax_state& f) { t38_send_indicator(f, T38_V21_PREAMBLE); }

void t38_send_preamble_indicator(fax_state& f) { t38_send_indicator(f, T38_V29_9600_TRAINING); }

void t38_send_v21_data(fax_state& f, const str& field)
{
    str ifp = str_from_2chars(static_cast<char>(0xC0), 0x01);
    append(ifp, field);
    send_ifp(f, ifp);
}

void t38_send_v29_data(fax_state& f, const str& data, int field_type)
{
    str ifp = str_from_2chars(static_cast<char>(0xC8), 0x01);
    append_char(ifp, static_cast<uint8_t>(0x80 | field_type << 4));
    append_char(ifp, 0x00);
    // Empty data would give 0xFF here, which a reader takes as 256 octets, so data must hold at
    // least one.
    append_char(ifp, static_cast<uint8_t>(string_length(data) - 1));
    append(ifp, data);
    send_ifp(f, ifp);
}
