// STUN messages: encoding, decoding and the integrity and fingerprint checks.
//
// Wire format (big-endian): type (2), length of what follows the header
// (2), then with the cookie 0x2112A442 (4) and a 12-byte transaction ID, or
// in the classic form a 16-byte transaction ID; then attributes: type (2),
// value length (2), value, zero padding to a multiple of 4.
#include "crypto/stun_message.h"

#include "core/lists.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "runtime/log.h"

namespace {

const uint8_t magic_cookie[4] = { 0x21, 0x12, 0xA4, 0x42 };
// Combined by XOR with the CRC-32 both in stun_message_encode and in stun_check_fingerprint, so
// the two must keep using the same value.
const uint32_t fingerprint_xor = 0x5354554E;

// Indexed by attribute slot, so the order is tied to the STUN_ slot constants: a type put in the
// wrong place would be stored under another attribute.
const uint16_t slot_types[STUN_ATTRIBUTE_SLOTS] = {
    0x0001, 0x0020, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009,
    0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013,
    0x0014, 0x0015, 0x0024, 0x0025, 0x8029, 0x802A, 0x8028, 0,
};

// The slots written by encode, in this order; USE-CANDIDATE follows them.
const uint8_t encode_order[] = {
    15, 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21,
    STUN_ICE_CONTROLLED,
};

// Stops before STUN_UNKNOWN_TYPES, the slot that collects unlisted types and has no wire type
// itself. Type 0 therefore gives -1 too.
int slot_of(uint32_t type)
{
    for (int i = 0; i < STUN_UNKNOWN_TYPES; i++)
        if (slot_types[i] == type)
            return i;
    return -1;
}

inline const uint8_t* bytes_of(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

// Zero for bytes past the end.
uint32_t stun_read_u16(const str& s, int offset)
{
    return (static_cast<uint32_t>(string_char_at(s, offset)) << 8) |
           static_cast<uint32_t>(string_char_at(s, offset + 1));
}

str stun_u32_bytes(uint32_t v)
{
    return str_from_4chars(static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v));
}

void append_u16(str& out, uint32_t v)
{
    append_char(out, static_cast<uint8_t>(v >> 8));
    append_char(out, static_cast<uint8_t>(v));
}

// The length field counts the value without its padding: 5 bytes are written with length 5 and
// three zeros, 12 bytes in all.
void stun_append_attribute(str& out, uint32_t type, const str& value)
{
    int n = string_length(value);
    append_u16(out, type);
    append_u16(out, static_cast<uint32_t>(n));
    append(out, value);
    // The outer % 4 turns a pad of 4 into 0 when the value already ends on a boundary.
    for (int pad = (4 - n % 4) % 4; pad > 0; pad--)
        append_char(out, 0);
}

// Overwrites bytes 2 and 3 in place, so the type and a placeholder length must have been written
// before.
void set_length_field(str& s, int length)
{
    set_char_at(s, 2, static_cast<uint8_t>(length >> 8));
    set_char_at(s, 3, static_cast<uint8_t>(length));
}

void log_unknown_attribute(uint32_t type)
{
    if (!log_enabled(LOG_SIP, 8))
        return;
    str line = str_from_cstr("STUN: Unknown message attribute type ");
    append(line, str_from_int(static_cast<int32_t>(type)));
    log_add_message_global(LOG_SIP, 8, 0, line, empty_str);
}

} // namespace

static void empty_message(stun_message& m, uint32_t type, const str& transaction_id, bool cookie)
{
    // Copied before the clears below, since transaction_id may refer to a string of m itself.
    str id(transaction_id);
    str_clear(m.bytes);
    str_clear(m.key);
    m.fingerprint = false;
    m.type = type & 0xFFFF;
    m.transaction_id = id;
    m.cookie = cookie;
    for (str& a : m.attributes)
        str_clear(a);
}

// An empty ID is replaced by a random one that fills the header to 20 bytes: 8 + 12 with the
// cookie, 4 + 16 without. An ID that is passed in is used as it is, without a length check.
void stun_message_init(stun_message& m, uint32_t type, const str& transaction_id, bool cookie)
{
    empty_message(m, type,
                  string_is_empty(transaction_id) ? random_alnum(cookie ? 12 : 16) : transaction_id,
                  cookie);
}

void stun_message_from_bytes(stun_message& m, const str& bytes, bool cookie)
{
    // Holds the data while empty_message clears m.bytes, which the argument may refer to.
    str b(bytes);
    empty_message(m, 0, empty_str, cookie);
    stun_parse_message(m, b);
}

// m.cookie must be set beforehand, as it decides the layout. Slots are not emptied here, which is
// why stun_message_from_bytes clears m first. No error is reported for malformed input.
void stun_parse_message(stun_message& m, const str& bytes_in)
{
    str bytes = bytes_in;
    m.bytes = bytes;
    int total = string_length(bytes);
    m.type = stun_read_u16(bytes, 0);
    int length = static_cast<int>(stun_read_u16(bytes, 2));
    int id_at = m.cookie ? 8 : 4;
    // The ID is what remains beside the declared length: 28 bytes with length 8 leave 16 in the
    // classic form. A length larger than the data would make this negative, hence the clamp to 0.
    int id_length = total - length - id_at;
    if (id_length < 0)
        id_length = 0;
    m.transaction_id = substr(bytes, id_at, id_length);
    int offset = m.cookie ? 20 : 4 + string_length(m.transaction_id);
    // Fewer than four bytes cannot hold another attribute header.
    while (offset + 4 <= total) {
        uint32_t type = stun_read_u16(bytes, offset);
        int value_length = static_cast<int>(stun_read_u16(bytes, offset + 2));
        str value = substr(bytes, offset + 4, value_length);
        // Advances by at least 4 even for an empty value, so the loop ends on any input.
        offset += 4 + value_length + (4 - value_length % 4) % 4;
        int slot = slot_of(type);
        if (slot == STUN_USE_CANDIDATE) {
            // This attribute is recorded by presence, and an empty slot means absent, so a fixed
            // text stands in for its value.
            m.attributes[slot] = str_from_cstr("use-candidate");
        } else if (slot >= 0) {
            // If a type occurs twice, the later value wins.
            m.attributes[slot] = value;
        } else {
            log_unknown_attribute(type);
            // Comprehension-required types, for an UNKNOWN-ATTRIBUTES answer.
            if (type <= 0x7FFF)
                append_u16(m.attributes[STUN_UNKNOWN_TYPES], type);
        }
    }
}

// Takes effect in stun_message_encode, where an empty key means no MESSAGE-INTEGRITY.
// stun_check_integrity uses its own argument instead.
void stun_message_set_key(stun_message& m, const str& key) { m.key = key; }

void stun_message_set_fingerprint(stun_message& m) { m.fingerprint = true; }

// The order is fixed: plain attributes, then the HMAC over them, then the CRC over everything
// including the HMAC. The length field starts as 0 and is set anew before each of these two is
// computed.
str stun_message_encode(stun_message& m)
{
    str out;
    reserve(out, 128);
    append_u16(out, m.type);
    append_u16(out, 0);
    if (m.cookie)
        append_bytes(out, magic_cookie, 4);
    append(out, m.transaction_id);
    int header = m.cookie ? 20 : 4 + string_length(m.transaction_id);
    // Type 0x0008 is not in this list, so a value parsed into its slot is not written out again;
    // the key branch below computes a fresh one.
    for (uint8_t slot : encode_order)
        if (!string_is_empty(m.attributes[slot]))
            stun_append_attribute(out, slot_types[slot], m.attributes[slot]);
    if (!string_is_empty(m.attributes[STUN_USE_CANDIDATE]))
        stun_append_attribute(out, 0x0025, empty_str);
    if (!string_is_empty(m.key)) {
        // RFC 5389 15.4: the length already counts the MESSAGE-INTEGRITY
        // attribute when the HMAC is taken.
        set_length_field(out, string_length(out) - header + 24);
        // The HMAC is taken as an argument, before the attribute is appended, and so covers just
        // the bytes ahead of it.
        stun_append_attribute(out, 0x0008, hmac_sha1(m.key, out));
    } else {
        set_length_field(out, string_length(out) - header);
    }
    if (m.fingerprint) {
        // The 8 bytes are the 4-byte attribute header and the CRC, counted before the CRC is taken
        // because it covers the length field.
        set_length_field(out, string_length(out) - 20 + 8);
        stun_append_attribute(out, 0x8028, stun_u32_bytes(crc32(out) ^ fingerprint_xor));
    }
    m.bytes = out;
    return out;
}

// Expects MESSAGE-INTEGRITY at the very end, 24 bytes, or right before an 8-byte FINGERPRINT. m
// must be parsed or encoded already; the fingerprint slot selects between the two positions.
bool stun_check_integrity(const stun_message& m, const str& key)
{
    int total = string_length(m.bytes);
    int offset = total - (string_is_empty(m.attributes[STUN_FINGERPRINT]) ? 24 : 32);
    if (offset < 20)
        return false;
    if (stun_read_u16(m.bytes, offset) != 0x0008 || stun_read_u16(m.bytes, offset + 2) != 20)
        return false;
    str signed_part = str_copy(str_left(m.bytes, offset));
    // Restores the length that was signed, which leaves out a later fingerprint: with 68 bytes in
    // all, offset is 36 and the length becomes 40.
    set_length_field(signed_part, offset - 20 + 24);
    return equals(hmac_sha1(key, signed_part), substr(m.bytes, offset + 4, 20));
}

bool stun_check_fingerprint(const stun_message& m)
{
    int total = string_length(m.bytes);
    int offset = total - 8;
    if (offset < 20)
        return false;
    // Unlike the integrity check, this needs no adjusted length, since the field already counts
    // the fingerprint.
    if (stun_read_u16(m.bytes, offset) != 0x8028 || stun_read_u16(m.bytes, offset + 2) != 4)
        return false;
    str want = stun_u32_bytes(crc32(str_left(m.bytes, offset)) ^ fingerprint_xor);
    return equals(want, substr(m.bytes, offset + 4, 4));
}

// Input too short for a type gives 0, the same as a message whose type is 0.
int stun_message_type(const str& bytes)
{
    if (string_length(bytes) < 2)
        return 0;
    return static_cast<int>(stun_read_u16(bytes, 0));
}

bool stun_has_cookie(const str& bytes)
{
    // The length test comes first, so that memcmp stays within the data.
    return string_length(bytes) >= 8 && memcmp(bytes_of(bytes) + 4, magic_cookie, 4) == 0;
}

// Port 5060 becomes the bytes 0x13 0xC4. Nothing is XORed here, and address is appended in the
// form given.
str stun_address_value(int family, const str& address, int port)
{
    str out;
    reserve(out, 4 + string_length(address));
    append_char(out, 0);
    append_char(out, static_cast<uint8_t>(family));
    append_u16(out, static_cast<uint32_t>(port));
    append(out, address);
    return out;
}

// A field added to stun_message also needs a line here, in empty_message and, if it is a string,
// in stun_message_destroy.
void stun_message_copy(stun_message& dst, const stun_message& src)
{
    if (&dst == &src)
        return;
    dst.bytes = src.bytes;
    dst.key = src.key;
    dst.fingerprint = src.fingerprint;
    dst.type = src.type;
    dst.transaction_id = src.transaction_id;
    dst.cookie = src.cookie;
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++)
        dst.attributes[i] = src.attributes[i];
}

void stun_message_destroy(stun_message& m)
{
    for (int i = STUN_ATTRIBUTE_SLOTS - 1; i >= 0; i--)
        cleanup(m.attributes[i]);
    cleanup(m.transaction_id);
    cleanup(m.key);
    cleanup(m.bytes);
}
