// SRTP and SRTCP contexts, their counter blocks and tags, and the DTLS-SRTP
// keys of a port.
#include "media/rtp/srtp.h"

#include <cstring>

#include "core/format.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtp_records.h"
#include "media/srv/srv_services.h"
#include "runtime/log.h"
#include "runtime/profiler.h"

namespace {

// The 32-bit suite sets tag_length to 4 for SRTP only; through this floor its SRTCP packets still
// carry 10-byte tags.
constexpr int SRTCP_MIN_TAG = 10;

const uint8_t* bytes_of(const str& s) { return reinterpret_cast<const uint8_t*>(str_peek(s)); }

// The counter block of a packet: the session salt (bytes 14 and 15, the
// block counter, zero) with the SSRC in 4..7. A missing SSRC counts as zero.
void start_block(srtp_cipher& c, const str& ssrc)
{
    // A salt shorter than 14 bytes leaves the rest zero, and a longer one is cut, so that bytes 14
    // and 15 stay free for the block counter.
    int have = string_length(c.session_salt) < 14 ? string_length(c.session_salt) : 14;
    memset(c.counter_block, 0, sizeof c.counter_block);
    if (have > 0)
        memcpy(c.counter_block, str_peek(c.session_salt), static_cast<size_t>(have));
    // XOR, not assignment: the salt already occupies these bytes and both must contribute.
    for (int i = 0; i < 4 && i < string_length(ssrc); i++)
        c.counter_block[4 + i] ^= static_cast<uint8_t>(string_char_at(ssrc, i));
    // Drops what the previous packet left of its keystream, so that this packet starts on a fresh
    // block.
    c.keystream_left = 0;
}

// ROC and sequence form one 48-bit packet index in bytes 8 to 13. ROC 1 with sequence 5 flips byte
// 11 by 1 and byte 13 by 5.
void srtp_block(srtp_cipher& c, const str& ssrc, uint32_t roc, uint16_t sequence)
{
    start_block(c, ssrc);
    c.counter_block[8] ^= static_cast<uint8_t>(roc >> 24);
    c.counter_block[9] ^= static_cast<uint8_t>(roc >> 16);
    c.counter_block[10] ^= static_cast<uint8_t>(roc >> 8);
    c.counter_block[11] ^= static_cast<uint8_t>(roc);
    c.counter_block[12] ^= static_cast<uint8_t>(sequence >> 8);
    c.counter_block[13] ^= static_cast<uint8_t>(sequence);
}

void srtcp_block(srtp_cipher& c, const str& ssrc, uint32_t index)
{
    start_block(c, ssrc);
    // Bit 31 is the E flag on the wire and not part of the index, so it must not reach the counter
    // block.
    index &= 0x7FFFFFFF;
    c.counter_block[10] ^= static_cast<uint8_t>(index >> 24);
    c.counter_block[11] ^= static_cast<uint8_t>(index >> 16);
    c.counter_block[12] ^= static_cast<uint8_t>(index >> 8);
    c.counter_block[13] ^= static_cast<uint8_t>(index);
}

// HMAC-SHA1 of data followed, when with_roc, by the ROC big-endian.
void mac_of(const hmac_key& key, const str& data, bool with_roc, uint32_t roc, uint8_t out[32])
{
    hmac_context ctx;
    hmac_begin(ctx, key);
    hmac_update(ctx, str_peek(data), static_cast<uint32_t>(string_length(data)));
    // SRTP does not transmit the ROC, so both ends must mix in the same value for the tags to
    // agree. SRTCP passes false because its index already stands in the packet.
    if (with_roc) {
        uint8_t r[4] = { static_cast<uint8_t>(roc >> 24), static_cast<uint8_t>(roc >> 16),
                         static_cast<uint8_t>(roc >> 8), static_cast<uint8_t>(roc) };
        hmac_update(ctx, r, 4);
    }
    hmac_finish(ctx, out);
}

// Compares in a time that does not depend on where the bytes differ.
bool same_bytes(const uint8_t* a, const uint8_t* b, int n)
{
    // Collects the differences of all n bytes before deciding; an early return would make the time
    // depend on the data.
    uint8_t diff = 0;
    for (int i = 0; i < n; i++)
        diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

// At least SRTCP_MIN_TAG, at most the 20 bytes of an HMAC-SHA1.
int srtcp_tag_length(const srtp_context& c)
{
    // A tag_length of 4 gives 10, 10 stays 10, and 32 is cut to 20.
    int n = c.tag_length > SRTCP_MIN_TAG ? c.tag_length : SRTCP_MIN_TAG;
    return n > 20 ? 20 : n;
}

uint32_t u32_at(const str& s, int i)
{
    // Each byte is widened to unsigned before the shift, since a first byte of 0x80 or more would
    // not fit a signed int. The caller makes sure that four bytes exist at i.
    return static_cast<uint32_t>(string_char_at(s, i)) << 24 | static_cast<uint32_t>(string_char_at(s, i + 1)) << 16 |
           static_cast<uint32_t>(string_char_at(s, i + 2)) << 8 | static_cast<uint32_t>(string_char_at(s, i + 3));
}

void put_u32(str& out, uint32_t v)
{
    append_char(out, static_cast<uint8_t>(v >> 24));
    append_char(out, static_cast<uint8_t>(v >> 16));
    append_char(out, static_cast<uint8_t>(v >> 8));
    append_char(out, static_cast<uint8_t>(v));
}

void media_log(const call_port& p, int level, const str& line)
{
    // The global and the domain log are filtered separately, so one line may go to both, either or
    // neither. A port whose log_domain is 0 has no domain log.
    if (log_enabled(LOG_MEDIA, level))
        log_add_message_global(LOG_MEDIA, level, p.log_domain, line, empty_str);
    if (p.log_domain > 0 && log_enabled_domain(LOG_MEDIA, level, p.log_domain))
        log_add_message_domain(LOG_MEDIA, level, p.log_domain, line, empty_str);
}

} // namespace

void srtp_context_set_key(srtp_context& c, const str& master_key, const str& master_salt, const str& own_ssrc)
{
    c.own_ssrc = own_ssrc;
    c.active = 1;
    c.roc = 0;
    srtp_set_master_key(c.srtp, master_key, master_salt);
    srtp_derive_keys(c.srtp, master_salt);
    srtp_set_master_key(c.srtcp, master_key, master_salt);
    srtcp_derive_keys(c.srtcp, master_salt);
    // The HMAC keys are built from the session authentication keys, so this has to follow both
    // derivations above.
    hmac_key_set(c.srtp_auth, HMAC_SHA1, str_peek(c.srtp.session_auth_key),
                 static_cast<uint32_t>(string_length(c.srtp.session_auth_key)));
    hmac_key_set(c.srtcp_auth, HMAC_SHA1, str_peek(c.srtcp.session_auth_key),
                 static_cast<uint32_t>(string_length(c.srtcp.session_auth_key)));
    c.replay_ssrc = str();
    // -1 marks an empty window: srtp_replay_accept then takes the first packet whatever its index.
    c.replay_highest = -1;
    c.replay_seen = 0;
}

// --- SRTP ------------------------------------------------------------------------------

void srtp_update_packet_iv(srtp_context& c, uint16_t sequence)
{
    srtp_block(c.srtp, c.own_ssrc, static_cast<uint32_t>(c.roc), sequence);
}

str srtp_encrypt(srtp_context& c, const str& payload, uint32_t index)
{
    // The ROC comes from the index, not from c.roc, which stays untouched. Index 0x00010002 means
    // ROC 1, sequence 2. srtp_auth_tag needs the same index for the same packet.
    srtp_block(c.srtp, c.own_ssrc, index >> 16, static_cast<uint16_t>(index));
    return aes_ctr_crypt(c.srtp, payload);
}

str srtp_auth_tag(srtp_context& c, const str& packet, uint32_t index)
{
    int n = c.tag_length > 20 ? 20 : c.tag_length;
    if (n <= 0)
        return str();
    uint8_t mac[32];
    mac_of(c.srtp_auth, packet, true, index >> 16, mac);
    return str_from_bytes(mac, n);
}

bool srtp_check_auth_tag(srtp_context& c, const str& tag, const str& authenticated, int delta)
{
    int n = string_length(tag);
    if (n <= 0 || n > 20 || !c.active)
        return false;
    // Computed in 64 bits so that the range check sees the true sum: ROC 0 with delta -1 gives -1
    // and is refused instead of wrapping.
    int64_t guess = delta == 255 ? 0 : static_cast<int64_t>(c.roc) + delta;
    if (guess < 0 || guess > 0x7FFFFFFF)
        return false;
    uint8_t mac[32];
    mac_of(c.srtp_auth, authenticated, true, static_cast<uint32_t>(guess), mac);
    if (!same_bytes(mac, bytes_of(tag), n))
        return false;
    // Stored only on a match, so a failed guess leaves the ROC as the base for the next delta.
    // srtp_decrypt reads this value, so the check must come before it.
    c.roc = static_cast<int32_t>(guess);
    return true;
}

str srtp_decrypt(srtp_context& c, const str& payload, uint16_t sequence, const str& ssrc)
{
    // Keyed by the SSRC passed in, not own_ssrc. Counter mode uses the same operation in both
    // directions.
    srtp_block(c.srtp, ssrc, static_cast<uint32_t>(c.roc), sequence);
    return aes_ctr_crypt(c.srtp, payload);
}

// Bit k of replay_seen stands for the index replay_highest - k. A true return has already recorded
// the index, so a second call for the same packet is refused.
bool srtp_replay_accept(srtp_context& c, const str& ssrc, int64_t index, bool restart)
{
    // After ROC 1, sequence 10 (index 65546), a sender back at ROC 0, sequence 7 is 65539 behind:
    // refused normally, a new window with restart.
    bool far_behind = c.replay_highest - index >= 64;
    if (c.replay_highest < 0 || !equals(c.replay_ssrc, ssrc) || (restart && far_behind)) {
        c.replay_ssrc = ssrc;
        c.replay_highest = index;
        c.replay_seen = 1;
        return true;
    }
    if (index > c.replay_highest) {
        int64_t shift = index - c.replay_highest;
        // Shifting a 64-bit value by 64 or more is undefined, so a long jump keeps just the new
        // packet's bit. From highest 100 with only bit 0 set, index 103 shifts by 3 and gives
        // binary 1001.
        c.replay_seen = shift >= 64 ? 1 : (c.replay_seen << shift) | 1;
        c.replay_highest = index;
        return true;
    }
    int64_t behind = c.replay_highest - index;
    if (behind >= 64)
        return false;
    // Continuing that example, index 101 is 2 behind and bit 2 is clear, so it is accepted late; a
    // repeat finds the bit set.
    uint64_t bit = uint64_t(1) << behind;
    if (c.replay_seen & bit)
        return false;
    c.replay_seen |= bit;
    return true;
}

// --- SRTCP -----------------------------------------------------------------------------

str srtcp_encrypt(srtp_context& c, const str& data, uint32_t index)
{
    srtcp_block(c.srtcp, c.own_ssrc, index);
    return aes_ctr_crypt(c.srtcp, data);
}

str srtcp_decrypt(srtp_context& c, const str& data, uint32_t index, const str& ssrc)
{
    srtcp_block(c.srtcp, ssrc, index);
    return aes_ctr_crypt(c.srtcp, data);
}

void srtcp_append_auth_tag(srtp_context& c, str& packet)
{
    uint8_t mac[32];
    mac_of(c.srtcp_auth, packet, false, 0, mac);
    int n = srtcp_tag_length(c);
    append_bytes(packet, mac, n);
}

bool srtcp_check_auth_tag(srtp_context& c, const str& packet)
{
    int t = srtcp_tag_length(c);
    int m = c.mki_length > 0 ? c.mki_length : 0;
    int length = string_length(packet);
    // The fixed part is the 8-byte header with SSRC and the 4-byte index word. With a 10-byte tag
    // and no MKI the minimum is 22 bytes, which also keeps the offsets in srtcp_unprotect from
    // going below 8.
    if (!c.active || length < 8 + 4 + t + m)
        return false;
    uint8_t mac[32];
    // The MAC covers everything before the MKI, index word included. For 50 bytes with a 4-byte
    // MKI and a 10-byte tag that is the first 36.
    mac_of(c.srtcp_auth, str_left(packet, length - t - m), false, 0, mac);
    return same_bytes(mac, bytes_of(packet) + length - t, t);
}

str srtcp_protect(srtp_context& c, const str& packet, uint32_t index)
{
    if (string_length(packet) < 8)
        return str();
    index &= 0x7FFFFFFF;
    // The header and SSRC stay readable, because the receiver needs the SSRC to build its counter
    // block. own_ssrc must therefore equal the SSRC in bytes 4 to 7.
    str out = str_left(packet, 8);
    append(out, srtcp_encrypt(c, substr_from(packet, 8), index));
    put_u32(out, index | 0x80000000u);
    // Has to come last: the tag also authenticates the E flag and index just appended.
    srtcp_append_auth_tag(c, out);
    return out;
}

str srtcp_unprotect(srtp_context& c, const str& packet)
{
    if (!srtcp_check_auth_tag(c, packet))
        return str();
    int t = srtcp_tag_length(c);
    int m = c.mki_length > 0 ? c.mki_length : 0;
    // The index word sits right before the MKI. In a 50-byte packet with a 4-byte MKI and a
    // 10-byte tag it is at 32, leaving 24 bytes of body from offset 8.
    int at = string_length(packet) - t - m - 4;
    uint32_t word = u32_at(packet, at);
    str out = str_left(packet, 8);
    // With E clear the sender authenticated the body but did not encrypt it, so it is copied as it
    // is.
    if (word & 0x80000000u)
        append(out, srtcp_decrypt(c, substr(packet, 8, at - 8), word & 0x7FFFFFFF, substr(packet, 4, 4)));
    else
        append(out, substr(packet, 8, at - 8));
    return out;
}

// --- DTLS-SRTP keys --------------------------------------------------------------------

void set_srtp_keys(int port, const str& material, const str& profile, const str& mki, const str& role)
{
    static int point = -1;
    if (point < 0)
        profile_register(point, "set_srtp_keys");
    if (port < 0 || port >= CALL_PORT_COUNT)
        return;
    profile_scope scope;
    // Every return from here on needs profile_leave first; the port check stands before it for
    // that reason.
    profile_enter(scope, point);
    call_port& p = call_port_at(port);
    // Reads up to four profile bytes as a big-endian number: 00 02 gives 2. An empty profile gives
    // 0 and is refused below.
    uint32_t number = 0;
    for (int i = 0; i < string_length(profile) && i < 4; i++)
        number = number << 8 | static_cast<uint32_t>(string_char_at(profile, i));
    // Any role other than exactly "client" counts as server.
    bool client = equals_cstr(role, "client");
    str line;
    // Lengths and the role only: the keys never reach a log.
    str_format3(line, "Port %d: DTLS-SRTP keys, %d bytes, profile %d", format_arg_int(port),
                format_arg_int(string_length(material)), format_arg_int(static_cast<int>(number)));
    append_cstr(line, client ? ", role client" : ", role server");
    media_log(p, 7, line);
    // A GCM profile (7, 8) or anything else unknown would run with wrong
    // keys: no SRTP rather than garbage.
    if (string_length(material) != 60 || (number != 1 && number != 2)) {
        str warn;
        str_format1(warn, "Port %d: DTLS-SRTP keys not usable, SRTP stays off", format_arg_int(port));
        media_log(p, 3, warn);
        // Clearing both directions also removes keys from an earlier handshake, so the port does
        // not go on with them.
        p.srtp.srtp_tx_key = str();
        p.srtp.srtp_rx_key = str();
        profile_leave(scope);
        return;
    }
    // The material holds client key, server key, client salt, server salt at 0, 16, 32 and 46.
    // Each result is a 30-byte key followed by its salt.
    str client_key = substr(material, 0, 16) + substr(material, 32, 14);
    str server_key = substr(material, 16, 16) + substr(material, 46, 14);
    // The role is the port's own: it sends with its side's key and receives with the other's.
    p.srtp.srtp_tx_key = client ? client_key : server_key;
    p.srtp.srtp_rx_key = client ? server_key : client_key;
    p.srtp.crypto_suite = str_from_cstr(number == 1 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32");
    p.srtp.crypto_tag = number == 1 ? 2 : 1;
    int tag = number == 1 ? 10 : 4;
    p.srtp.srtp_tx.tag_length = tag;
    p.srtp.srtp_rx.tag_length = tag;
    if (!string_is_empty(mki)) {
        // The form is value:length, so "1:4" means MKI 1 in 4 bytes. A length outside 1 to 128 is
        // stored as 0, which the SRTCP code treats as no MKI.
        int length = to_int(field(mki, 1, ':'));
        p.srtp.srtp_rx.mki_value = to_int(field(mki, 0, ':'));
        p.srtp.srtp_rx.mki_length = length > 0 && length <= 128 ? length : 0;
    }
    // Called last, once the keys and tag lengths of both directions are in place.
    update_srtp_tx_keys(port);
    update_srtp_rx_keys(port);
    profile_leave(scope);
}
