// The send form of a SIP message: the start line, each header line and the
// body as records (runtime/record.h) in which the local address, port and
// transport are placeholders ("{x-pre-adr}", "{x-pre-port}", ...). The
// server side owns no socket; the control side picks one, fills the
// placeholders, adds the length header and writes the text.
//
// Record codes, in the order the printer writes them:
//   54 start line, once, first          (placeholders filled)
//   61 Via/Route/Record-Route/Path/Contact/extra header line (filled)
//   59 From/To/Call-ID/CSeq/Max-Forwards/History-Info/Expires/MIME-Version/
//      Content-Type line, or a raw keep-alive payload (copied unchanged)
//   60 name of the length header ("Content-Length" or "l"), once
//   15 body, once (possibly empty)
//   88 CSeq method, once, last (not written; handed back to the sender)
// Server side, under srv_run_mutex (reads the server's settings copy).
#pragma once
#include "core/str.h"

struct sip_message;

enum send_form_code {
    SEND_FORM_BODY = 15,
    SEND_FORM_START_LINE = 54,
    SEND_FORM_FIXED_LINE = 59,
    SEND_FORM_LENGTH_NAME = 60,
    SEND_FORM_LINE = 61,
    SEND_FORM_CSEQ_METHOD = 88,
};

// The send form of m for the transport it leaves on ("udp", "tcp", "tls" or
// a connection kind), which only decides the SDP: responses and "tls" get
// the secure form with its crypto lines. Printing turns m's SDP sessions
// into texts and fills an empty multipart boundary, so a reprint (a
// retransmission) gives the same body. Cannot fail.
str print_sip_message(sip_message& m, const str& transport);
// One record 59 with the bytes: completed it gives exactly them, with no
// start line and no length header (CR LF, STUN and zero keep-alives).
str keep_alive_tlv(const str& bytes);
// What setting 90 ("address/representation" items separated by blanks)
// says to write for an IPv4 address text; the address itself when nothing.
// The table is built on the first call and again after the setting changed.
str sip_address_representation(const str& address);
// The setting changed: the next lookup rebuilds the table.
void mark_ip_replacement_stale();
