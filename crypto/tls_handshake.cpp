// The handshake engine: framing and DTLS reassembly, the order of messages,
// and the flow of both roles (RFC 5246 7.3, RFC 6347 4.2).
//
// Each side keeps a mask of the message types it accepts next
// (progress.expected); anything else is an unexpected_message. A
// ClientHello on a finished connection is refused with no_renegotiation:
// this system never renegotiates.
#include "crypto/tls_handshake.h"

#include "core/format.h"
#include "crypto/tls13.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_record.h"

static constexpr uint32_t bit(int type) { return 1u << type; }

// Far above any chain we take; a longer claim only makes us hold memory.
static constexpr int MESSAGE_MAX = 131072;

static bool too_long(tls_connection& tls, int length)
{
    if (length <= MESSAGE_MAX)
        return false;
    tls_log_cstr(tls, 3, "Handshake message too long");
    send_alert(tls, 50, 2);
    return true;
}

static int read_u16(const str& s, int at)
{
    return string_char_at(s, at) << 8 | string_char_at(s, at + 1);
}

static int read_u24(const str& s, int at)
{
    return string_char_at(s, at) << 16 | string_char_at(s, at + 1) << 8 |
           string_char_at(s, at + 2);
}

static void log_type(const tls_connection& tls, int level, const char* format, int type)
{
    str text;
    str_format1(text, format, format_arg_int(type));
    tls_log(tls, level, text);
}

// Whether the message may come now; refuses it with the right alert if not.
static bool message_expected(tls_connection& tls, int type)
{
    const bool client = tls.security.is_client == 1;
    // A HelloRequest is harmless: the client traces it and goes on.
    if (type == 0 && client)
        return true;
    if (type == 1 && !client && !tls.finished_pending && tls.handshake_done) {
        tls_log_cstr(tls, 5, "Renegotiation refused");
        send_alert(tls, 100, 2);
        return false;
    }
    if (type > 31 || (tls.progress.expected & bit(type)) == 0 ||
        (type == 20 && !tls.read_encrypted)) {
        log_type(tls, 3, "Unexpected handshake message %d", type);
        send_alert(tls, 10, 2);
        return false;
    }
    return true;
}

static void call_handler(tls_connection& tls, int type, const str& body)
{
    switch (type) {
    case 0:
        tls_receive_hello_request(tls, body);
        break;
    case 1:
        tls_receive_client_hello(tls, body);
        break;
    case 2:
        tls_receive_server_hello(tls, body);
        break;
    case 3:
        tls_receive_hello_verify_request(tls, body);
        break;
    case 11:
        tls_receive_certificate(tls, body);
        break;
    case 12:
        tls_receive_server_key_exchange(tls, body);
        break;
    case 13:
        tls_receive_certificate_request(tls, body);
        break;
    case 14:
        tls_receive_server_hello_done(tls, body);
        break;
    case 15:
        tls_receive_certificate_verify(tls, body);
        break;
    case 16:
        tls_receive_client_key_exchange(tls, body);
        break;
    case 20:
        if (tls_receive_finished(tls, body))
            tls.progress.expected = 0;
        break;
    }
}

static bool handled_type(int type, bool dtls)
{
    switch (type) {
    case 0: case 1: case 2: case 11: case 12: case 13: case 14: case 15: case 16: case 20:
        return true;
    case 3:
        return dtls;
    default:
        return false;
    }
}

// One whole message: header and body in whole (the unfragmented form on
// DTLS), header_length 4 or 12.
static void dispatch(tls_connection& tls, const str& whole, int header_length)
{
    if (tls.t13.active && !tls.is_dtls) {
        tls13_handshake_message(tls, whole);
        return;
    }
    const int type = string_char_at(whole, 0);
    const str body = substr_from(whole, header_length);
    if (!handled_type(type, tls.is_dtls)) {
        log_type(tls, 6, "Ignoring handshake type %d", type);
        return;
    }
    if (!message_expected(tls, type))
        return;
    if (type == 15)
        tls.progress.transcript_before = tls.transcript;
    if (type == 3)
        str_clear(tls.transcript); // starts again with the second ClientHello
    else if (type != 0 && type != 20)
        append(tls.transcript, whole);
    call_handler(tls, type, body);
    if (type == 20 && !tls.closed) {
        append(tls.transcript, whole);
        if (tls.finished_pending)
            tls_send_finished(tls);
    }
}

void tls_handshake_input(tls_connection& tls, const str& bytes)
{
    append(tls.handshake_input, bytes);
    while (!tls.closed && string_length(tls.handshake_input) > 3) {
        const int length = read_u24(tls.handshake_input, 1);
        if (too_long(tls, length))
            break;
        if (string_length(tls.handshake_input) < 4 + length)
            break;
        const str whole = str_left(tls.handshake_input, 4 + length);
        tls.handshake_input = substr_from(tls.handshake_input, 4 + length);
        dispatch(tls, whole, 4);
    }
}

// DTLS: fragments are placed by their offset, so any order of arrival
// gives the message; reassembly keeps the message (12-byte header with
// offset 0 and the whole length, then the body) and a byte map of what
// has arrived.
void dtls_handshake_input(tls_connection& tls, const str& bytes)
{
    append(tls.handshake_input, bytes);
    while (!tls.closed && string_length(tls.handshake_input) > 11) {
        const str& in = tls.handshake_input;
        const int type = string_char_at(in, 0);
        const int length = read_u24(in, 1);
        const int seq = read_u16(in, 4);
        const int offset = read_u24(in, 6);
        const int fragment_length = read_u24(in, 9);
        const str fragment = substr(in, 12, fragment_length);
        tls.handshake_input = substr_from(tls.handshake_input, 12 + fragment_length);
        if (too_long(tls, length))
            break;
        if (string_length(fragment) < fragment_length || offset + fragment_length > length)
            continue; // cut short or outside its message
        const int current = tls.receive_message_seq;
        if (current >= 0 && seq != current && seq != current + 1)
            continue;
        const bool same = current >= 0 && seq == current;
        if (same) {
            if (string_length(tls.reassembly) < 12 || string_char_at(tls.reassembly, 0) != type ||
                read_u24(tls.reassembly, 1) != length)
                continue;
            const str& have = tls.progress.received_marks;
            bool all = true;
            for (int i = offset; i < offset + fragment_length && all; i++)
                all = i < string_length(have) && string_char_at(have, i) == 1;
            if (all)
                continue; // a copy of what we hold
        } else {
            str header;
            append_char(header, uint8_t(type));
            for (int shift = 16; shift >= 0; shift -= 8)
                append_char(header, uint8_t(length >> shift));
            append_char(header, uint8_t(seq >> 8));
            append_char(header, uint8_t(seq));
            append(header, str_fill_byte(0, 3));
            for (int shift = 16; shift >= 0; shift -= 8)
                append_char(header, uint8_t(length >> shift));
            tls.reassembly = header + str_fill_byte(0, length);
            tls.progress.received_marks = str_fill_byte(0, length);
            tls.receive_message_seq = seq;
        }
        bool complete = true;
        if (length > 0) {
            char* body = str_writable_data(tls.reassembly) + 12;
            char* marks = str_writable_data(tls.progress.received_marks);
            for (int i = 0; i < fragment_length; i++) {
                body[offset + i] = char(string_char_at(fragment, i));
                marks[offset + i] = 1;
            }
            for (int i = 0; i < length && complete; i++)
                complete = marks[i] == 1;
        }
        if (!complete)
            continue;
        // The finished message stays in reassembly with every byte marked,
        // so its copies are dropped.
        dispatch(tls, tls.reassembly, 12);
    }
}

void dtls_start(tls_connection& tls, bool as_client)
{
    tls.is_dtls = true;
    tls.dtls_started = 1;
    tls.srtp_keys_ready = 0;
    tls.write_epoch = str_fill_byte(0, 2);
    tls.write_sequence = str_fill_byte(0, 6);
    tls.write_seq = tls.write_epoch + tls.write_sequence;
    tls.send_message_seq = 0;
    tls.flight_count = 0;
    tls.receive_message_seq = -1;
    tls.flight.clear();
    tls.retransmit_interval = 1;
    tls.flight_ready = 1;
    tls.verify_peer = false;
    if (as_client) {
        tls.security.is_client = 1;
        tls_send_client_hello(tls);
    }
}

void tls_receive_hello_request(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Hello Request", body);
}

void tls_send_server_hello_done(tls_connection& tls)
{
    tls_trace(tls, "Send Hello Done", str());
    send_handshake(tls, 14, str());
}

void tls_receive_server_hello_done(tls_connection& tls, const str& body)
{
    tls_trace(tls, "Receive Server Hello Done", body);
    const certificate& c = tls.certificate;
    const bool rsa_key = !string_is_empty(c.modulus) && !string_is_empty(c.exponent);
    if (string_is_empty(c.ec_point) && !rsa_key) {
        tls_log_cstr(tls, 3, "No public key found");
        send_alert(tls, 48, 2);
        return;
    }
    // An RSA suite needs an RSA key, an ECDHE suite its signed point.
    if ((suite_is_rsa(tls.cipher_suite) && !rsa_key) ||
        (suite_is_ecdhe(tls.cipher_suite) && string_is_empty(tls.security.master_secret))) {
        tls_log_cstr(tls, 3, "No key exchange possible");
        send_alert(tls, 40, 2);
        return;
    }
    if (tls.is_dtls) {
        tls.flight.clear();
        tls.flight_ready = 1;
    }
    if (!string_is_empty(tls.certificate_request))
        tls_send_certificate(tls);
    tls_send_client_key_exchange(tls);
    if (!string_is_empty(tls.certificate_request))
        tls_send_certificate_verify(tls);
    str_clear(tls.certificate_request);
    send_change_cipher_spec(tls);
    tls_compute_key_block(tls);
    tls_send_finished(tls);
    tls.progress.expected = bit(20);
}
