// T.38 version 0 over UDPTL (ITU-T T.38 9.1, PER aligned): the IFPs that
// the fax procedure sends, the UDPTL packet around them with the three
// IFPs sent before as redundancy, and the reading of received packets back
// into the procedure's events in packet order.
//
// Packet: sequence number (2 octets), the primary IFP as a length octet and
// its octets, 00 (redundancy, not FEC), the count N of secondary IFPs and
// each as a length octet and its octets, the newest first.
// IFP: an indicator n is the octet n << 1; data is C0 | type << 1, a count
// of fields and the fields (an octet with bit 7 for "data follows" and the
// field type in bits 6..4, then the data length minus 1 in two octets and
// the data). Data types used: 0 V.21, 4 V.29 at 9600 bit/s.
//
// Receiving: a datagram that looks like RTP while fewer than 32512 IFPs
// came is not UDPTL. IFPs are handled only in number order (16 bits,
// wrapping); duplicates and late ones are dropped. A datagram more than 3
// numbers ahead whose secondaries do not reach back to the next one
// expected skips the lost ones (logged) and continues with its oldest. Of
// a packet with forward error correction (or with more than 7 secondaries)
// only the primary counts (none for the latter).
//
// Media thread, under srv_run_mutex.
#pragma once
#include "core/str.h"

struct fax_state;

// The T.30 indicators sent.
enum t38_indicator {
    T38_NO_SIGNAL = 0,
    T38_V21_PREAMBLE = 3,
    T38_V29_9600_TRAINING = 7,
};

// The packet of one IFP (with its length octet) and the history: it
// becomes out_packet; tx_seq counts on.
void udptl_send(fax_state& f, const str& ifp_with_length);
// False when the datagram is not taken as UDPTL.
bool udptl_receive(fax_state& f, const str& datagram);
// One IFP of the number expected next.
void t38_receive_ifp(fax_state& f, const str& ifp);
// The fields of a data IFP (its octets after the first).
void t38_receive_data_field(fax_state& f, const str& octets);

void t38_send_indicator(fax_state& f, int indicator);
void t38_send_no_signal(fax_state& f);
void t38_send_v21_preamble(fax_state& f);
// Indicator 7, the V.29 9600 bit/s training that goes before image data.
void t38_send_preamble_indicator(fax_state& f);
// V.21 data IFP with one field (its octets as given).
void t38_send_v21_data(fax_state& f, const str& field);
// V.29 9600 data IFP with one field of type 6 (more follows) or 7 (the
// last piece) carrying data (1 to 24 octets).
void t38_send_v29_data(fax_state& f, const str& data, int field_type);
