// TLS/DTLS records in and out of a tls_connection.
//
// In: tls_receive (or dtls_check_sequence) cuts whole records off
// receive_buffer and runs tls_process_record on each: decrypt when the
// peer's ChangeCipherSpec came (read_encrypted), check padding and MAC in
// one constant-time pass, then hand on by type: 20 ChangeCipherSpec, 21
// alert, 22 the handshake, 23 received_data (only once the handshake is done
// and protected, so nobody can talk in the server's place).
// Out: tls_build_records protects pieces of at most 16384 bytes (MAC,
// CBC padding, explicit IV from TLS 1.1 on); TLS appends them to send_buffer,
// DTLS keeps handshake messages, ChangeCipherSpec and alerts in flight until
// dtls_retransmit builds them, switching write epoch 0 and 1 as it goes.
#include "crypto/tls_record.h"

#include <cstring>

#include "core/format.h"
#include "core/lists.h"
#include "crypto/tls13.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_handshake.h"


// The cap applies to plaintext before protection, so a record on the wire can be longer by its IV,
// MAC and padding, or by its nonce and tag.
static constexpr int MAX_PLAINTEXT = 16384;
// This counts body bytes only; the handshake and record headers come on top. With the limit of 20
// fragments one DTLS message can carry 20 * 1400 = 28000 body bytes.
static constexpr int DTLS_FRAGMENT_MAX = 1400;
static constexpr int DTLS_FRAGMENTS_MAX = 20;

// Network byte order, high byte first: 1400 is 0x0578 and goes out as 05 78. The casts drop
// anything above 16 bits, so callers must pass values below 65536.
static void append_u16(str& out, int v)
{
    append_char(out, uint8_t(v >> 8));
    append_char(out, uint8_t(v));
}

static void append_u24(str& out, int v)
{
    append_char(out, uint8_t(v >> 16));
    append_char(out, uint8_t(v >> 8));
    append_char(out, uint8_t(v));
}

static int read_u16(const uint8_t* p) { return p[0] << 8 | p[1]; }

// CBC records carry their own IV in DTLS and from version bytes 3,2 (TLS 1.1) on. With 3,1 the
// answer is false and the record starts directly with data. Reading and writing both ask here, so
// the two directions stay in step.
static bool uses_explicit_iv(const tls_connection& tls)
{
    if (tls.is_dtls)
        return true;
    return string_length(tls.version) == 2 && string_char_at(tls.version, 0) == 3 &&
           string_char_at(tls.version, 1) >= 2;
}

// Length in bytes of the MAC at the end of a record. Zero makes strip_padding_and_mac skip the MAC
// altogether, and every value other than 0, 1 and 3 counts as a 20-byte MAC.
static int mac_length(uint32_t mac)
{
    return mac == 1 ? 16 : mac == 3 ? 32 : mac == 0 ? 0 : 20;
}

// --- alerts ------------------------------------------------------------------------

static const struct {
    int code;
    const char* text;
} alert_descriptions[] = {
    { 0, "Close notify (0)" },           { 10, "Unexpected message (10)" },
    { 20, "Bad record MAC (20)" },       { 21, "Decryption failed (21)" },
    { 22, "Record overflow (22)" },      { 30, "Decompression failure (30)" },
    { 40, "Handshake failure (40)" },    { 41, "No certificate (41)" },
    { 42, "Bad certificate (42)" },      { 43, "Unsupported certificate (43)" },
    { 44, "Certificate revoked (44)" },  { 45, "Certificate expired (45)" },
    { 46, "Certificate unknown (46)" },  { 47, "Illegal parameter (47)" },
    { 48, "Unknown CA (48)" },           { 49, "Access denied (49)" },
    { 50, "Decode error (50)" },         { 51, "Decrypt error (51)" },
    { 60, "Export restriction (60)" },   { 70, "Protocol version (70)" },
    { 71, "Insufficient security (71)" }, { 80, "Internal error (80)" },
    { 90, "User canceled (90)" },        { 100, "No renegotiation (100)" },
    { 110, "Unsupported extension (110)" },
};

str tls_alert_level_text(int level)
{
    if (level == 1)
        return str_from_cstr("Warning (1)");
    if (level == 2)
        return str_from_cstr("Fatal (2)");
    str out;
    str_format1(out, "Unknown level (%d)", format_arg_int(level));
    return out;
}

// A code that is not in the table still gives a usable text: 1 becomes "Unknown (1)".
str tls_alert_description_text(int description)
{
    for (const auto& a : alert_descriptions)
        if (a.code == description)
            return str_from_cstr(a.text);
    str out;
    str_format1(out, "Unknown (%d)", format_arg_int(description));
    return out;
}

// The growing flight_count is the map key, so walking the flight gives the records in the order
// they were stored. The data is kept unprotected, which lets each sending get a fresh sequence
// number and fresh protection.
static void store_in_flight(tls_connection& tls, uint32_t content_type, uint32_t handshake_type,
                            const str& data)
{
    dtls_flight_record& r = tls.flight[tls.flight_count++];
    r.data = data;
    r.content_type = content_type;
    r.handshake_type = handshake_type;
}

// Only a warning-level close_notify leaves the connection open for more input. Any other alert,
// even a warning, sets closed, which stops the receive loops and makes them drop what is still
// buffered.
void send_alert(tls_connection& tls, int description, int level)
{
    // An alert can be due before a version is agreed, and the record header needs two version
    // bytes, so 3,3 (TLS 1.2) stands in.
    if (string_is_empty(tls.version))
        tls.version = str_from_2chars(3, 3);
    const str body = str_from_2chars(char(level), char(description));
    tls_trace(tls, "Send Alert", body);
    if (tls.is_dtls)
        store_in_flight(tls, 21, 0, body);
    else
        tls_build_records(tls, 21, body);
    if (level == 1 && description == 0)
        tls.close_notify_sent = true;
    else
        tls.closed = true;
}

static void receive_alert(tls_connection& tls, const str& body)
{
    if (string_length(body) < 2)
        return;
    const int level = string_char_at(body, 0), description = string_char_at(body, 1);
    if (level == 1 && description == 0) {
        tls_log_cstr(tls, 8, "Received closure alert");
        // The flag is set by send_alert, so a close_notify is answered once and not at all when
        // ours went out first; otherwise two peers could answer each other without end.
        if (!tls.close_notify_sent)
            send_alert(tls, 0, 1);
        return;
    }
    str text;
    str_format2(text, "Alert %s: %s", format_arg_string(tls_alert_level_text(level)),
                format_arg_string(tls_alert_description_text(description)));
    tls_log(tls, description == 0 ? 8 : 5, text);
    tls.alert_received = true;
}

// --- ChangeCipherSpec ------------------------------------------------------------------

void send_change_cipher_spec(tls_connection& tls)
{
    const str body = str_fill_byte(1, 1);
    tls_trace(tls, "Send Change Cipher Spec", body);
    if (tls.is_dtls) {
        // A server's CCS opens a new flight; a client's continues the flight
        // of its key exchange.
        if (tls.security.is_client == 0)
            tls.flight.clear();
        // write_encrypted stays as it is for DTLS: nothing is sent yet, and dtls_retransmit
        // changes the epoch when it builds the Finished message that follows.
        store_in_flight(tls, 20, 0, body);
        return;
    }
    // The order matters: the ChangeCipherSpec is built under the old write state, and only records
    // after it use the new protection. Setting the flag first would encrypt the very message that
    // announces the change.
    tls_build_records(tls, 20, body);
    tls.write_encrypted = true;
}

static void receive_change_cipher_spec(tls_connection& tls)
{
    tls_log_detail(tls, str_from_cstr("Receive Change Cipher Spec"));
    // Without this check an early ChangeCipherSpec would lead to a key block derived from an empty
    // secret.
    if (string_is_empty(tls.security.master_secret)) {
        tls_log_cstr(tls, 3, "Cannot change chipher spec without master secret");
        send_alert(tls, 10, 2);
        return;
    }
    tls.read_encrypted = true;
    // If our side has not switched yet, our own ChangeCipherSpec goes out first and the keys are
    // computed after it. All this finishes before the caller cuts off the next record, so the keys
    // exist by the time read_encrypted is acted on.
    if (!tls.write_encrypted) {
        send_change_cipher_spec(tls);
        tls_compute_key_block(tls);
    }
}

// --- record input ---------------------------------------------------------------------

// All-ones when a < b, else zero; no branch on the values.
static uint32_t ct_less(uint32_t a, uint32_t b)
{
    // Both stay far below 2^31 here, so the difference's sign bit is the answer.
    return uint32_t(0) - ((a - b) >> 31);
}

// All-ones when v is zero, else zero. For any non-zero v either v or its negation has the top bit
// set, so the shift gives 1 and the XOR turns it into 0; for v = 0 the shift gives 0, the XOR 1,
// and the subtraction wraps to 0xFFFFFFFF.
static uint32_t ct_is_zero(uint32_t v)
{
    return uint32_t(0) - (((v | (uint32_t(0) - v)) >> 31) ^ 1);
}

// Removes padding and MAC from a decrypted fragment. The padding check and
// the MAC comparison run over the same bytes whatever the padding says, and
// the three failures give one alert; only our own log line tells them apart.
static bool strip_padding_and_mac(tls_connection& tls, int type, const str& version, str& data)
{
    const int n = string_length(data);
    const int m = mac_length(tls.security.mac);
    const bool block = tls.security.block_cipher == 1 && n > 0;
    const uint8_t* p = str_data(data);
    uint32_t pad_bad = 0;
    uint32_t pad_total = 0; // p + 1 when the padding is good, else 0
    if (block) {
        // The last byte gives the number of padding bytes before it, so pad + 1 bytes are removed
        // in total. They must fit beside the MAC: with n = 64 and m = 20, pad = 43 just fits and
        // leaves empty content, while pad = 44 is bad.
        const uint32_t pad = p[n - 1];
        // Whether the record can hold the padding and the MAC depends on the
        // padding byte, so it is part of the masked check.
        pad_bad |= ~ct_less(pad + uint32_t(m), uint32_t(n));
        // A padding byte of 255 plus the length byte itself makes 256 bytes, the most that padding
        // can cover. The loop always looks at that many, or at the whole record if it is shorter,
        // and masks out those beyond pad.
        const int scan = n < 256 ? n : 256;
        for (int i = 0; i < scan; i++) {
            const uint32_t in_pad = ~ct_less(pad, uint32_t(i)); // i <= pad
            pad_bad |= in_pad & (uint32_t(p[n - 1 - i]) ^ pad);
        }
        // With bad padding the mask makes pad_total zero, so the MAC is still computed as if the
        // record had no padding, and the failure is reported only at the end.
        const uint32_t good = ct_is_zero(pad_bad);
        pad_total = good & (pad + 1);
    }
    if (m == 0) {
        if (block && pad_bad != 0) {
            tls_log_cstr(tls, 3, "Bad Record Mac Padding");
            send_alert(tls, 20, 2);
            return false;
        }
        data = str_left(data, n - int(pad_total));
        return true;
    }
    // The sequence number is part of the MAC input. In TLS it is implicit and counts protected
    // records; in DTLS dtls_check_sequence has just loaded it from the record header, so the
    // increment is overwritten by the next record.
    const str sequence = tls.read_seq;
    tls.read_seq = counter_increment(tls.read_seq);
    const bool too_short = n - int(pad_total) < m;
    // The MAC is computed and compared even when the record is too short or
    // its padding is bad, over what is there.
    const int content = too_short ? 0 : n - int(pad_total) - m;
    const str expected = tls_record_mac(tls, false, type, version, sequence, str_left(data, content));
    const uint8_t* e = str_data(expected);
    uint32_t diff = 0;
    // When the record is shorter than the MAC, the missing bytes are compared as 0x100. No byte of
    // the expected MAC can equal that, so diff becomes non-zero without reading past the end of
    // the data.
    const int available = n - content;
    for (int i = 0; i < m; i++)
        diff |= uint32_t(e[i]) ^ (i < available ? uint32_t(p[content + i]) : 0x100u);
    if (block && pad_bad != 0) {
        tls_log_cstr(tls, 3, "Bad Record Mac Padding");
    } else if (too_short) {
        tls_log_cstr(tls, 3, "Bad Record Mac Size");
    } else if (diff != 0) {
        tls_log_cstr(tls, 3, "Bad Record Mac");
    } else {
        data = str_left(data, content);
        return true;
    }
    send_alert(tls, 20, 2);
    return false;
}

// --- AEAD records ----------------------------------------------------------------------

// The per-record nonce: GCM in TLS 1.2 is the 4 fixed bytes and the 8 sent
// with the record; the 12-byte form is the fixed IV XOR the sequence.
static void record_nonce(const uint8_t* iv, int iv_length, const uint8_t* explicit_part,
                         const str& sequence, uint8_t nonce[12])
{
    // In the 4-byte form the explicit part fills bytes 4 to 11. In the 12-byte form explicit_part
    // is not read; the 8 sequence bytes are XORed into the last 8 bytes of the IV and its first 4
    // stay unchanged.
    if (iv_length == 4) {
        memcpy(nonce, iv, 4);
        memcpy(nonce + 4, explicit_part, 8);
        return;
    }
    memcpy(nonce, iv, 12);
    for (int i = 0; i < 8; i++)
        nonce[4 + i] ^= uint8_t(string_char_at(sequence, i));
}

// The 13 authenticated bytes are sequence (8), type (1), version (2) and length (2). The length is
// that of the plaintext, without explicit nonce and tag, so sealing and opening must both pass the
// same n.
static void record_aad(uint8_t aad[13], const str& sequence, int type, const str& version, int length)
{
    for (int i = 0; i < 8; i++)
        aad[i] = uint8_t(string_char_at(sequence, i));
    aad[8] = uint8_t(type);
    aad[9] = uint8_t(string_char_at(version, 0));
    aad[10] = uint8_t(string_char_at(version, 1));
    aad[11] = uint8_t(length >> 8);
    aad[12] = uint8_t(length);
}

static bool open_aead_record(tls_connection& tls, int type, const str& version, str& data)
{
    const str sequence = tls.read_seq;
    tls.read_seq = counter_increment(tls.read_seq);
    const int explicit_length = tls.aead.iv_length == 4 ? 8 : 0;
    // What remains after the explicit nonce and the tag is the ciphertext, which is as long as the
    // plaintext. Zero is allowed and means an empty record; a negative value means the nonce and
    // tag cannot both be there, and the pointers below would run past the end.
    const int n = string_length(data) - explicit_length - AEAD_TAG_LENGTH;
    if (n < 0) {
        tls_log_cstr(tls, 3, "Bad Record Mac Size");
        send_alert(tls, 20, 2);
        return false;
    }
    const uint8_t* p = str_data(data);
    uint8_t nonce[12], aad[13];
    record_nonce(tls.aead.read_iv, tls.aead.iv_length, p, sequence, nonce);
    record_aad(aad, sequence, type, version, n);
    // The output goes to a separate string and replaces data only after the tag has been verified,
    // so a refused record never hands on its plaintext.
    str plain;
    uint8_t* out = reinterpret_cast<uint8_t*>(writable(plain, n));
    if (!aead_open_bytes(tls.aead.read, nonce, 12, aad, 13, p + explicit_length, size_t(n),
                         p + explicit_length + n, AEAD_TAG_LENGTH, out)) {
        tls_log_cstr(tls, 3, "Bad Record Mac");
        send_alert(tls, 20, 2);
        return false;
    }
    data = plain;
    return true;
}

static str seal_aead_record(tls_connection& tls, int type, const str& piece, const str& sequence)
{
    const int n = string_length(piece);
    const bool explicit_nonce = tls.aead.iv_length == 4;
    uint8_t explicit_part[8];
    for (int i = 0; i < 8; i++)
        explicit_part[i] = uint8_t(string_char_at(sequence, i));
    uint8_t nonce[12], aad[13];
    // The explicit part is the sequence number: unique per key by
    // construction, where a random one could repeat.
    record_nonce(tls.aead.write_iv, tls.aead.iv_length, explicit_part, sequence, nonce);
    record_aad(aad, sequence, type, tls.version, n);
    str out;
    // The layout is the explicit nonce if there is one, then the ciphertext, then the tag, as
    // open_aead_record reads it. Moving w past the nonce leaves room for exactly n bytes and the
    // tag.
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, (explicit_nonce ? 8 : 0) + n + AEAD_TAG_LENGTH));
    if (explicit_nonce) {
        memcpy(w, explicit_part, 8);
        w += 8;
    }
    aead_seal_bytes(tls.aead.write, nonce, 12, aad, 13, str_data(piece), size_t(n), w);
    return out;
}

// False means the record was refused, and dtls_check_sequence then leaves its replay window alone.
// True does not mean that the record had an effect: unknown types are only logged, and a
// ChangeCipherSpec refused for want of a master secret returns true as well.
bool tls_process_record(tls_connection& tls, int type, const str& version, const str& fragment)
{
    str data = fragment;
    // This comes before the decryption because in TLS 1.3 such a record is unencrypted even when
    // read_encrypted is already set; opening it would fail.
    if (tls.t13.active && type == 20) {
        // TLS 1.3 peers may send one for middleboxes; it changes nothing.
        if (tls.handshake_done) {
            tls_log_cstr(tls, 3, "Change cipher spec after the handshake");
            send_alert(tls, 10, 2);
            return false;
        }
        return true;
    }
    // TLS 1.3 hides the real content type inside the encrypted record, behind an outer type of 23,
    // so type is passed a second time and the switch below must see the inner one.
    if (tls.t13.active && tls.read_encrypted) {
        if (!tls13_open_record(tls, type, fragment, type, data))
            return false;
    } else if (tls.read_encrypted && tls.security.cipher >= 4) {
        if (!open_aead_record(tls, type, version, data))
            return false;
    } else if (tls.read_encrypted) {
        // For these older ciphers the record is decrypted first and then checked, the reverse of
        // protect_piece, which adds MAC and padding before it encrypts. A cipher of 0 leaves the
        // data as it is but still goes through the MAC check.
        if (tls.security.cipher == 1) {
            data = rc4_crypt(tls.rc4_read, data);
        } else if (tls.security.cipher == 2 || tls.security.cipher == 3) {
            // A fragment that is not whole blocks cannot be CBC output.
            if (string_length(data) % 16 != 0) {
                tls_log_cstr(tls, 3, "Bad Record Mac Size");
                send_alert(tls, 20, 2);
                return false;
            }
            data = aes_decrypt(tls.aes_read, data);
            // The first block only served as the IV for the next one, so its decrypted value is
            // meaningless and is dropped. That makes each such record independent of the one
            // before, which DTLS needs when datagrams are lost.
            if (uses_explicit_iv(tls))
                data = substr_from(data, 16);
        }
        if (!strip_padding_and_mac(tls, type, version, data))
            return false;
    }
    switch (type) {
    case 20:
        receive_change_cipher_spec(tls);
        return true;
    case 21:
        receive_alert(tls, data);
        return true;
    case 22:
        if (tls.is_dtls)
            dtls_handshake_input(tls, data);
        else
            tls_handshake_input(tls, data);
        return true;
    case 23:
        // Application data only inside a finished, protected session:
        // anything earlier could come from whoever sits on the path.
        if (!tls.handshake_done || !tls.read_encrypted) {
            tls_log_cstr(tls, 3, "Application data before the handshake, closing");
            send_alert(tls, 10, 2);
            return false;
        }
        append(tls.received_data, data);
        return true;
    default: {
        str text;
        str_format1(text, "Received unknown type %d on record layer", format_arg_int(type));
        tls_log(tls, 5, text);
        return true;
    }
    }
}

static str take_received(tls_connection& tls)
{
    str out = tls.received_data;
    str_clear(tls.received_data);
    return out;
}

// Takes any slice of the byte stream: half a record waits in receive_buffer for the next call, and
// several records are handled in one. Application data accepted before a failure in the same call
// is still returned.
str tls_receive(tls_connection& tls, const str& bytes)
{
    append(tls.receive_buffer, bytes);
    while (!tls.closed && string_length(tls.receive_buffer) >= 5) {
        const uint8_t* p = str_data(tls.receive_buffer);
        const int type = p[0];
        // The 5 header bytes are type, version (2) and length (2), and length does not include
        // them. A fragment of 100 bytes therefore needs 105 in the buffer.
        const int length = read_u16(p + 3);
        if (string_length(tls.receive_buffer) < length + 5)
            break;
        const str version = substr(tls.receive_buffer, 1, 2);
        const str fragment = substr(tls.receive_buffer, 5, length);
        // The record is cut off before it is processed, and p points into the old buffer, so type,
        // length and the copies must all be taken before this line.
        tls.receive_buffer = substr_from(tls.receive_buffer, length + 5);
        tls_process_record(tls, type, version, fragment);
    }
    // Nothing after a fatal alert is ever parsed.
    if (tls.closed)
        str_clear(tls.receive_buffer);
    return take_received(tls);
}

// Whether the 64-record window of the epoch lets the number in.
static bool replay_window_allows(const tls_connection& tls, int epoch, int64_t sequence)
{
    // Sequence numbers start again in each epoch, hence one window per epoch. An epoch without an
    // entry has accepted nothing yet, so everything is let in.
    auto it = tls.replay_map.find(epoch);
    if (it == tls.replay_map.end() || sequence > it->second.highest)
        return true;
    // Bit 0 of seen stands for the highest number, bit k for the one k below it. With highest =
    // 100, number 37 is 63 behind and is looked up in bit 63; 36 is too old to tell and is
    // refused.
    const int64_t behind = it->second.highest - sequence;
    if (behind >= 64)
        return false;
    return ((it->second.seen >> behind) & 1) == 0;
}

// Must follow a positive replay_window_allows for the same number: the else branch shifts by the
// distance to the highest, which is only defined below 64.
static void replay_window_mark(tls_connection& tls, int epoch, int64_t sequence)
{
    dtls_replay_window& w = tls.replay_map[epoch];
    if (sequence > w.highest) {
        // A negative highest marks a window with nothing in it, which starts from an empty mask.
        // The mask is also emptied for jumps of 64 or more, as shifting a 64-bit value that far is
        // undefined. Example: going from 10 to 13 shifts by 3, so binary 1 becomes 1001, with bit
        // 3 for 10 and bit 0 for 13.
        const int64_t shift = w.highest < 0 ? 64 : sequence - w.highest;
        w.seen = shift >= 64 ? 0 : w.seen << shift;
        w.seen |= 1;
        w.highest = sequence;
    } else {
        w.seen |= uint64_t(1) << (w.highest - sequence);
    }
}

str dtls_check_sequence(tls_connection& tls, const str& datagram)
{
    append(tls.receive_buffer, datagram);
    tls.is_dtls = true;
    while (!tls.closed && string_length(tls.receive_buffer) >= 13) {
        const uint8_t* p = str_data(tls.receive_buffer);
        const int type = p[0];
        // The DTLS header has 13 bytes: type, version (2), epoch (2), sequence (6) and length (2).
        const int length = read_u16(p + 11);
        if (string_length(tls.receive_buffer) < length + 13)
            break;
        const int epoch = read_u16(p + 3);
        int64_t sequence = 0;
        for (int i = 5; i < 11; i++)
            sequence = sequence << 8 | p[i];
        const str version = substr(tls.receive_buffer, 1, 2);
        // Epoch and sequence together form the 8 bytes that MAC and AEAD use in place of the
        // implicit TLS counter. They are taken from the header because datagrams can be lost or
        // arrive out of order.
        const str header_sequence = substr(tls.receive_buffer, 3, 8);
        const str fragment = substr(tls.receive_buffer, 13, length);
        tls.receive_buffer = substr_from(tls.receive_buffer, length + 13);
        if (!replay_window_allows(tls, epoch, sequence)) {
            if (tls_log_enabled(tls, 7)) {
                str text;
                str_format2(text, "Ignored packet with sequence number %d.%d",
                            format_arg_int(epoch), format_arg_long_as_int(sequence));
                tls_log(tls, 7, text);
            }
            continue;
        }
        tls.read_seq = header_sequence;
        if (tls_log_enabled(tls, 9)) {
            str text;
            str_format2(text, "Received packet with sequence number %d.%d",
                        format_arg_int(epoch), format_arg_long_as_int(sequence));
            tls_log(tls, 9, text);
        }
        // Retransmitted handshake records after the end change nothing, but
        // a server that sees the client's final flight again has lost its
        // own last flight: it goes out once more, or the client never ends.
        if (tls.handshake_done && (type == 20 || type == 21 || type == 22)) {
            // last_flight_resent limits this to one repeat per connection, however many late
            // records arrive. Alerts do not trigger it. The record itself is neither decrypted nor
            // entered in the window.
            if (type != 21 && tls.security.is_client == 0 && !tls.progress.last_flight_resent) {
                tls.progress.last_flight_resent = true;
                tls.flight_ready = 1;
            }
            continue;
        }
        // The window moves only for records whose protection held, so a
        // forged record cannot shut out the real one.
        if (tls_process_record(tls, type, version, fragment))
            replay_window_mark(tls, epoch, sequence);
    }
    if (tls.closed)
        str_clear(tls.receive_buffer);
    return take_received(tls);
}

// --- record output -------------------------------------------------------------------

static str protect_piece(tls_connection& tls, int type, const str& piece, const str& sequence)
{
    if (tls.t13.active)
        return tls13_seal_record(tls, type, piece, sequence);
    if (tls.security.cipher >= 4)
        return seal_aead_record(tls, type, piece, sequence);
    str data = piece;
    // The order is MAC over the plaintext, then padding over both, then encryption, and
    // strip_padding_and_mac undoes it in reverse. Sequence and version go into the MAC although
    // they are not part of the encrypted data.
    if (tls.security.mac != 0)
        append(data, tls_record_mac(tls, true, type, tls.version, sequence, piece));
    if (tls.security.block_cipher == 1) {
        const int b = int(tls.security.block_size);
        const int l = string_length(data);
        // The smallest padding that fills the last block, counting the length byte. With b = 16
        // and l = 25, (25 + 1) % 16 is 10, so pad is 6 and seven bytes of value 6 make 32. With l
        // = 31 only a single zero byte is added.
        const int pad = (l + 1) % b == 0 ? 0 : b - (l + 1) % b;
        append(data, str_fill_byte(uint8_t(pad), pad + 1));
    }
    if (tls.security.cipher == 1)
        return rc4_crypt(tls.rc4_write, data);
    if (tls.security.cipher == 2 || tls.security.cipher == 3) {
        // The random block is encrypted together with the data, and its ciphertext acts as the IV
        // for the first real block. The receiver throws the block away after decryption.
        if (uses_explicit_iv(tls))
            data = random_bytes(int(tls.security.block_size)) + data;
        return aes_encrypt(tls.aes_write, data);
    }
    return data;
}

// TLS output collects in send_buffer and the result is empty; DTLS returns one finished datagram.
// For TLS, 40000 bytes become records of 16384, 16384 and 7232. Empty data builds no record at
// all.
str tls_build_records(tls_connection& tls, int type, const str& data)
{
    const int total = string_length(data);
    for (int offset = 0; offset < total; offset += MAX_PLAINTEXT) {
        str piece = substr(data, offset, MAX_PLAINTEXT);
        if (tls.write_encrypted) {
            const str sequence = tls.write_seq;
            // TLS counts only protected records. DTLS also numbers unprotected ones, so its
            // counter moves further down, after write_seq has gone into the header; the number
            // used for protection and the one in the header must be the same.
            if (!tls.is_dtls)
                tls.write_seq = counter_increment(tls.write_seq);
            piece = protect_piece(tls, type, piece, sequence);
        }
        if (!tls.is_dtls) {
            // An encrypted TLS 1.3 record always shows application data as its outer type; the
            // real one has been passed to tls13_seal_record.
            append_char(tls.send_buffer, uint8_t(tls.t13.active && tls.write_encrypted ? 23 : type));
            append(tls.send_buffer, tls.version);
            append_u16(tls.send_buffer, string_length(piece));
            append(tls.send_buffer, piece);
            continue;
        }
        str datagram;
        append_char(datagram, uint8_t(type));
        append(datagram, tls.version);
        append(datagram, tls.write_seq);
        append_u16(datagram, string_length(piece));
        append(datagram, piece);
        tls.write_sequence = counter_increment(tls.write_sequence);
        tls.write_seq = tls.write_epoch + tls.write_sequence;
        return datagram;
    }
    return str();
}

// Plaintext given before the handshake is done waits in send_pending and goes out on a later call,
// so it is never sent unprotected. A call with an empty string just collects the handshake records
// and alerts waiting in send_buffer.
str tls_send(tls_connection& tls, const str& plaintext)
{
    append(tls.send_pending, plaintext);
    if (tls.handshake_done && tls.security.cipher != 0 && !string_is_empty(tls.send_pending)) {
        tls_build_records(tls, 23, tls.send_pending);
        str_clear(tls.send_pending);
    }
    str out = tls.send_buffer;
    str_clear(tls.send_buffer);
    return out;
}

void send_handshake(tls_connection& tls, int type, const str& body)
{
    const int length = string_length(body);
    if (!tls.is_dtls) {
        str message;
        append_char(message, uint8_t(type));
        append_u24(message, length);
        append(message, body);
        // HelloRequest (type 0) is not part of the handshake hash, so it must stay out of the
        // transcript on both paths.
        if (type != 0)
            append(tls.transcript, message);
        tls_build_records(tls, 22, message);
        return;
    }
    if (type != 0) {
        // The transcript holds the message as if it were sent in one piece, with offset 0 and the
        // full length. Both sides then hash the same bytes however the message is split on the
        // way.
        str whole;
        append_char(whole, uint8_t(type));
        append_u24(whole, length);
        append_u16(whole, tls.send_message_seq);
        append_u24(whole, 0);
        append_u24(whole, length);
        append(whole, body);
        append(tls.transcript, whole);
    }
    int offset = 0;
    for (int i = 0; i < DTLS_FRAGMENTS_MAX; i++) {
        // A body of 3000 bytes gives fragments of 1400, 1400 and 200. An empty body still gives
        // one fragment of size 0, since the end is tested only after storing.
        const int size = length - offset < DTLS_FRAGMENT_MAX ? length - offset : DTLS_FRAGMENT_MAX;
        str fragment;
        append_char(fragment, uint8_t(type));
        append_u24(fragment, length);
        append_u16(fragment, tls.send_message_seq);
        append_u24(fragment, offset);
        append_u24(fragment, size);
        append(fragment, substr(body, offset, size));
        store_in_flight(tls, 22, uint32_t(type), fragment);
        offset += size;
        if (offset >= length)
            break;
    }
    // The number counts messages, not fragments: all pieces of one message share it so that the
    // receiver can put them together.
    tls.send_message_seq++;
}

// Each epoch has its own counter: one is live in write_sequence, the other waits in
// saved_sequence. Swapping them lets a repeated flight go on counting where its epoch stopped. If
// epoch 0 had used 0 to 4, the repeat starts at 5; reused numbers would be dropped by the peer's
// replay window and would repeat AEAD nonces.
static void switch_write_epoch(tls_connection& tls, bool to_one)
{
    if (to_one) {
        tls.write_encrypted = true;
        // Swaps only when really leaving epoch 0; a second swap within epoch 1 would bring back
        // the wrong counter.
        if (string_char_at(tls.write_epoch, 0) == 0 && string_char_at(tls.write_epoch, 1) == 0) {
            tls.write_epoch = str_from_2chars(0, 1);
            std::swap(tls.write_sequence, tls.saved_sequence);
        }
    } else {
        tls.write_encrypted = false;
        tls.write_epoch = str_from_2chars(0, 0);
        std::swap(tls.write_sequence, tls.saved_sequence);
    }
    tls.write_seq = tls.write_epoch + tls.write_sequence;
}

std::map<int, str> dtls_retransmit(tls_connection& tls)
{
    std::map<int, str> out;
    int index = 0;
    for (auto it = tls.flight.begin(); it != tls.flight.end();) {
        const dtls_flight_record& r = it->second;
        // Two different codes of 20 meet here: handshake type 20 is Finished and belongs in epoch
        // 1, while content type 20 is ChangeCipherSpec and belongs in epoch 0 with the other
        // handshake messages. Alerts match neither test and go out in whatever epoch is current.
        const bool finished = r.content_type == 22 && r.handshake_type == 20;
        if (finished && !tls.write_encrypted)
            switch_write_epoch(tls, true);
        else if ((r.content_type == 20 || (r.content_type == 22 && !finished)) && tls.write_encrypted)
            switch_write_epoch(tls, false);
        out[index++] = tls_build_records(tls, int(r.content_type), r.data);
        // Alerts and application data are sent once and leave the flight; handshake messages and
        // ChangeCipherSpec stay for the next repeat. The iterator must come from erase, as the old
        // one is no longer valid.
        if (r.content_type == 21 || r.content_type == 23)
            it = tls.flight.erase(it);
        else
            ++it;
    }
    return out;
}
