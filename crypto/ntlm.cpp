// NTLMSSP client messages. An exchange: ntlm_negotiate_message, the
// server's CHALLENGE through ntlm_parse_challenge (which also resets the
// state), then ntlm_authenticate_message, after which the signing and
// flag-name calls read the state.
//
// Our AUTHENTICATE layout: the fixed part ends at 64 with the flags (no
// version field), then the domain, user, workstation, LM response, NT
// response and encrypted session key, each where its buffer points.
#include "crypto/ntlm.h"
#include "formats/image.h"
#include "core/encoding.h"
#include "core/lists.h"
#include "crypto/des.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"

static const char ntlmssp_signature[8] = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', 0 };
static const uint32_t sequence_number = 100;

uint32_t read_le16(const str& data, int64_t position)
{
    if (position < 0 || position + 2 > string_length(data))
        return 0;
    int p = static_cast<int>(position);
    return static_cast<uint32_t>(string_char_at(data, p)) |
           (static_cast<uint32_t>(string_char_at(data, p + 1)) << 8);
}

uint32_t read_le32(const str& data, int64_t position)
{
    if (position < 0 || position + 4 > string_length(data))
        return 0;
    return read_le16(data, position) | (read_le16(data, position + 2) << 16);
}

str le16_bytes(uint32_t value)
{
    uint8_t b[2] = { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8) };
    return str_from_bytes(b, 2);
}

void ntlm_security_buffer_clear(security_buffer& buffer)
{
    buffer.length = 0;
    buffer.max_length = 0;
    buffer.offset = 0;
}

security_buffer ntlm_security_buffer_parse(const str& message, int64_t position)
{
    security_buffer b;
    b.length = static_cast<uint16_t>(read_le16(message, position));
    b.max_length = static_cast<uint16_t>(read_le16(message, position + 2));
    b.offset = read_le32(message, position + 4);
    return b;
}

str ntlm_security_buffer_write(const security_buffer& buffer)
{
    str out = le16_bytes(buffer.length);
    append(out, le16_bytes(buffer.max_length));
    append(out, le32_bytes(buffer.offset));
    return out;
}

str ntlm_add_payload(ntlm_state& state, const str& item, security_buffer& buffer)
{
    buffer.length = static_cast<uint16_t>(string_length(item));
    buffer.max_length = buffer.length;
    buffer.offset = static_cast<uint32_t>(state.offset);
    state.offset += string_length(item);
    return item;
}

// The bytes a buffer describes, cut at the end of the message.
static str buffer_bytes(const str& message, const security_buffer& b)
{
    int64_t end = string_length(message);
    if (b.offset >= end)
        return str();
    int64_t n = b.length;
    if (b.offset + n > end)
        n = end - b.offset;
    return substr(message, static_cast<int>(b.offset), static_cast<int>(n));
}

// Every step-th byte: UTF-16LE read back as single bytes.
static str every_nth(const str& bytes, int step)
{
    if (step == 1)
        return bytes;
    str out;
    for (int i = 0; i < string_length(bytes); i += step)
        append_char(out, static_cast<uint8_t>(string_char_at(bytes, i)));
    return out;
}

static str utf16(const str& text)
{
    str out;
    for (int i = 0; i < string_length(text); i++) {
        append_char(out, static_cast<uint8_t>(string_char_at(text, i)));
        append_char(out, 0);
    }
    return out;
}

static str upper_ascii(const str& text)
{
    str out = text;
    for (int i = 0; i < string_length(out); i++) {
        int c = string_char_at(out, i);
        if (c >= 'a' && c <= 'z')
            set_char_at(out, i, static_cast<uint8_t>(c - 'a' + 'A'));
    }
    return out;
}

str ntlm_negotiate_message()
{
    str m = str_from_bytes(ntlmssp_signature, 8);
    append(m, le32_bytes(1));
    append(m, le32_bytes(NTLM_NEGOTIATE_OEM | NTLM_NEGOTIATE_NTLM));
    security_buffer empty;
    empty.offset = 32;
    append(m, ntlm_security_buffer_write(empty)); // domain
    append(m, ntlm_security_buffer_write(empty)); // workstation
    return m;
}

static void state_reset(ntlm_state& state, int32_t version, uint64_t now)
{
    state = ntlm_state();
    state.version = version;
    state.now = now;
}

void ntlm_parse_challenge(ntlm_state& state, const str& base64_text, int32_t version, uint64_t now)
{
    state_reset(state, version, now);
    str m = base64_decode(base64_text);
    if (string_length(m) < 9 || !equals_bytes(str_left(m, 8), ntlmssp_signature, 8) ||
        string_char_at(m, 8) != 2)
        return;
    security_buffer name = ntlm_security_buffer_parse(m, 12);
    state.offset = static_cast<int32_t>(name.offset);
    state.flags = read_le32(m, 20);
    state.challenge = substr(m, 24, 8);
    int step = (state.flags & NTLM_NEGOTIATE_UNICODE) ? 2 : 1;
    if (state.flags & NTLM_NEGOTIATE_TARGET_INFO) {
        security_buffer info = ntlm_security_buffer_parse(m, name.offset <= 32 ? 32 : 40);
        state.target_info = buffer_bytes(m, info);
        // The pairs end at id 0, or at the end of the message: a position
        // past it reads as id 0.
        int64_t at = info.offset;
        while (at + 4 <= string_length(m)) {
            int id = string_char_at(m, static_cast<int>(at));
            if (id == 0)
                break;
            security_buffer value;
            value.length = static_cast<uint16_t>(read_le16(m, at + 2));
            value.offset = static_cast<uint32_t>(at + 4);
            str bytes = buffer_bytes(m, value);
            switch (id) {
            case 1: state.netbios_computer = every_nth(bytes, step); break;
            case 2: state.netbios_domain = every_nth(bytes, step); break;
            case 3: state.dns_computer = every_nth(bytes, step); break;
            case 4: state.dns_domain = every_nth(bytes, step); break;
            case 7: state.timestamp = bytes; break;
            default: break;
            }
            at += 4 + value.length;
        }
    }
    state.target_name = every_nth(buffer_bytes(m, name), step);
    state.parsed = 1;
}

uint32_t ntlm_response_flags(const ntlm_state& state)
{
    uint32_t in = state.flags, out = NTLM_REQUEST_TARGET | NTLM_NEGOTIATE_DATAGRAM_STYLE;
    if (in & NTLM_NEGOTIATE_UNICODE)
        out |= NTLM_NEGOTIATE_UNICODE;
    else if (in & NTLM_NEGOTIATE_OEM)
        out |= NTLM_NEGOTIATE_OEM;
    if (in & NTLM_NEGOTIATE_SIGN)
        out |= NTLM_NEGOTIATE_SIGN;
    if ((in & NTLM_NEGOTIATE_NTLM) && state.version != 1)
        out |= NTLM_NEGOTIATE_NTLM;
    out |= in & (NTLM_NEGOTIATE_ALWAYS_SIGN | NTLM_REQUEST_INIT_RESPONSE |
                 NTLM_NEGOTIATE_TARGET_INFO | NTLM_NEGOTIATE_KEY_EXCHANGE |
                 NTLM_NEGOTIATE_NTLM2_KEY | NTLM_NEGOTIATE_128);
    return out;
}

str ntlm_to_unicode(const ntlm_state& state, const str& text, bool force)
{
    if (!string_is_empty(text) && (force || (state.flags & NTLM_NEGOTIATE_UNICODE)))
        return utf16(text);
    return text;
}

// --- responses -------------------------------------------------------------------------

static str des_encrypt7(const str& key7, const str& block)
{
    des_context ctx;
    des_context_init(ctx);
    des_set_key7(ctx, key7);
    str out;
    des_encrypt_block(ctx, block, out);
    des_context_destroy(ctx);
    return out;
}

str ntlm_des_response(const ntlm_state& state, const str& hash16)
{
    str k3 = substr(hash16, 14, 2);
    append(k3, str_fill_byte(0, 5));
    str out = des_encrypt7(substr(hash16, 0, 7), state.challenge);
    append(out, des_encrypt7(substr(hash16, 7, 7), state.challenge));
    append(out, des_encrypt7(k3, state.challenge));
    return out;
}

str ntlm_lm_response(ntlm_state& state, const str& password)
{
    // MS-NLMP 3.3.1: LMOWFv1 encrypts this constant under both key halves.
    static const str magic = str_from_cstr("KGS!@#$%");
    str key = str_left(upper_ascii(password), 14);
    append(key, str_fill_byte(0, 14 - string_length(key)));
    str hash = des_encrypt7(substr(key, 0, 7), magic);
    append(hash, des_encrypt7(substr(key, 7, 7), magic));
    return ntlm_des_response(state, hash);
}

str ntlm_nt_response(ntlm_state& state, const str& password)
{
    str hash = md4(ntlm_to_unicode(state, password, true));
    state.session_key = md4(hash);
    return ntlm_des_response(state, hash);
}

str ntlm_lmv2_response(ntlm_state&)
{
    return str();
}

str ntlm_v2_hash(ntlm_state& state, const str& password, const str& user, const str& domain)
{
    str identity = upper_ascii(user);
    append(identity, domain);
    return hmac_md5(md4(ntlm_to_unicode(state, password, true)),
                    ntlm_to_unicode(state, identity, true));
}

str ntlm_timestamp(const ntlm_state& state)
{
    if (!string_is_empty(state.timestamp))
        return state.timestamp;
    // 100 ns intervals since 1601-01-01.
    uint64_t ticks = state.now * 10000000ULL + 116444736000000000ULL;
    str out = le32_bytes(static_cast<uint32_t>(ticks));
    append(out, le32_bytes(static_cast<uint32_t>(ticks >> 32)));
    return out;
}

str ntlm_v2_blob_for(const str& timestamp, const str& client_challenge, const str& target_info)
{
    str blob = str_from_bytes("\x01\x01\x00\x00\x00\x00\x00\x00", 8);
    append(blob, timestamp);
    append(blob, client_challenge);
    append(blob, str_fill_byte(0, 4));
    append(blob, target_info);
    append(blob, str_fill_byte(0, 4));
    return blob;
}

str ntlm_v2_response_with_blob(ntlm_state& state, const str& v2_hash, const str& blob)
{
    str proof = state.challenge;
    append(proof, blob);
    proof = hmac_md5(v2_hash, proof);
    state.session_key = hmac_md5(v2_hash, proof);
    str out = proof;
    append(out, blob);
    return out;
}

str ntlm_v2_response(ntlm_state& state, const str& v2_hash)
{
    // Any bytes go on the wire; a full 64 bits of chance.
    state.client_challenge = random_bytes(8);
    return ntlm_v2_response_with_blob(
        state, v2_hash,
        ntlm_v2_blob_for(ntlm_timestamp(state), state.client_challenge, state.target_info));
}

str ntlm_encrypted_session_key(const ntlm_state& state)
{
    if (!(state.flags & NTLM_NEGOTIATE_KEY_EXCHANGE))
        return str();
    rc4_state rc4;
    rc4_state_init(rc4);
    rc4_set_key(rc4, state.session_key);
    return rc4_crypt(rc4, state.exported_session_key);
}

// --- AUTHENTICATE ----------------------------------------------------------------------

str ntlm_authenticate_message(ntlm_state& state, const str& user, const str& password)
{
    if (state.flags & NTLM_NEGOTIATE_KEY_EXCHANGE)
        state.exported_session_key = random_bytes(16);
    str name = user;
    int backslash = find_char(user, '\\');
    if (backslash > 0) {
        state.target_name = str_left(user, backslash);
        // The second field when split at runs of backslashes.
        int start = backslash;
        while (string_char_at(user, start) == '\\')
            start++;
        int end = start;
        while (end < string_length(user) && string_char_at(user, end) != '\\')
            end++;
        name = substr(user, start, end - start);
    } else if (string_is_empty(state.target_name)) {
        state.target_name = state.netbios_domain;
    }
    state.flags = ntlm_response_flags(state);
    state.offset = 64;

    security_buffer domain_buffer, user_buffer, workstation_buffer, lm_buffer, nt_buffer,
        key_buffer;
    str payload = ntlm_add_payload(state, ntlm_to_unicode(state, state.target_name, false),
                                   domain_buffer);
    append(payload, ntlm_add_payload(state, ntlm_to_unicode(state, name, false), user_buffer));
    append(payload, ntlm_add_payload(state, str(), workstation_buffer));
    str lm, nt;
    if (state.version == 0) {
        lm = ntlm_lm_response(state, password);
        nt = ntlm_nt_response(state, password);
    } else {
        lm = ntlm_lmv2_response(state);
        nt = ntlm_v2_response(state, ntlm_v2_hash(state, password, name, state.target_name));
    }
    append(payload, ntlm_add_payload(state, lm, lm_buffer));
    append(payload, ntlm_add_payload(state, nt, nt_buffer));
    append(payload, ntlm_add_payload(state, ntlm_encrypted_session_key(state), key_buffer));

    str m = str_from_bytes(ntlmssp_signature, 8);
    append(m, le32_bytes(3));
    append(m, ntlm_security_buffer_write(lm_buffer));
    append(m, ntlm_security_buffer_write(nt_buffer));
    append(m, ntlm_security_buffer_write(domain_buffer));
    append(m, ntlm_security_buffer_write(user_buffer));
    append(m, ntlm_security_buffer_write(workstation_buffer));
    append(m, ntlm_security_buffer_write(key_buffer));
    append(m, le32_bytes(state.flags));
    append(m, payload);
    return base64_encode(m, 0);
}

// --- signatures and flags ------------------------------------------------------------------

str ntlm_sign(const str& message, const str& key)
{
    str plain = str_fill_byte(0, 4);
    append(plain, le32_bytes(crc32(message)));
    append(plain, le32_bytes(sequence_number));
    rc4_state rc4;
    rc4_state_init(rc4);
    rc4_set_key(rc4, key);
    str sealed = rc4_crypt(rc4, plain);
    str signature = le32_bytes(1);
    append(signature, random_bytes(4));
    append(signature, substr(sealed, 4, 8));
    return hex_encode(signature, false);
}

str ntlm_sign_ntlm2(const str& message, const str& signing_key, const str& sealing_key)
{
    str data = le32_bytes(sequence_number);
    append(data, message);
    str checksum = str_left(hmac_md5(signing_key, data), 8);
    str rc4_key = sealing_key;
    append(rc4_key, le32_bytes(sequence_number));
    rc4_state rc4;
    rc4_state_init(rc4);
    rc4_set_key(rc4, md5(rc4_key));
    str signature = le32_bytes(1);
    append(signature, rc4_crypt(rc4, checksum));
    append(signature, le32_bytes(sequence_number));
    return hex_encode(signature, false);
}

static const struct { uint32_t bit; const char* name; } flag_names[] = {
    { 0x1, " NEGOTIATE_UNICODE" },
    { 0x2, " NEGOTIATE_OEM" },
    { 0x4, " REQUEST_TARGET" },
    { 0x10, " NEGOTIATE_SIGN" },
    { 0x20, " NEGOTIATE_SEAL" },
    { 0x40, " NEGOTIATE_DATAGRAM_STYLE" },
    { 0x80, " NEGOTIATE_LAN_MANAGER_KEY" },
    { 0x100, " NEGOTIATE_NETWARE" },
    { 0x200, " NEGOTIATE_NTLM" },
    { 0x800, " NEGOTIATE_ANONYMOUS" },
    { 0x1000, " NEGOTIATE_DOMAIN_SUPPLIED" },
    { 0x2000, " NEGOTIATE_WORKSTATION_SUPPLIED" },
    { 0x4000, " NEGOTIATE_LOCAL_CALL" },
    { 0x8000, " NEGOTIATE_ALWAYS_SIGN" },
    { 0x10000, " TARGET_TYPE_DOMAIN" },
    { 0x20000, " TARGET_TYPE_SERVER" },
    { 0x40000, " TARGET_TYPE_SHARE" },
    { 0x80000, " NEGOTIATE_NTLM2_KEY" },
    { 0x100000, " REQUEST_INIT_RESPONSE" },
    { 0x200000, " REQUEST_ACCEPT_RESPONSE" },
    { 0x400000, " REQUEST_NON_NT_SESSION_KEY" },
    { 0x800000, " NEGOTIATE_TARGET_INFO" },
    { 0x20000000, " NEGOTIATE_128" },
    { 0x40000000, " NEGOTIATE_KEY_EXCHANGE" },
    { 0x80000000, " NEGOTIATE_56" },
};

str ntlm_flag_names(const ntlm_state& state)
{
    str out;
    for (const auto& f : flag_names)
        if (state.flags & f.bit)
            append_cstr(out, f.name);
    return trim(out, blank_chars);
}

bool ntlm_has_flags(const ntlm_state& state, uint32_t mask)
{
    return (state.flags & mask) == mask;
}

bool ntlm_has_ntlm2_128(const ntlm_state& state)
{
    return ntlm_has_flags(state, NTLM_NEGOTIATE_128 | NTLM_NEGOTIATE_NTLM2_KEY);
}
