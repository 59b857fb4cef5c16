// The client side of NTLM authentication (NTLMSSP, MS-NLMP): NEGOTIATE,
// reading the server's CHALLENGE, AUTHENTICATE with NTLMv1 or NTLMv2
// responses, message signatures and the flag names. Texts become UTF-16LE
// by a zero byte after each byte, and are read back by every second byte.
// A state belongs to one caller.
#pragma once
#include <cstdint>
#include "core/str.h"

enum ntlm_flag : uint32_t {
    NTLM_NEGOTIATE_UNICODE = 0x1,
    NTLM_NEGOTIATE_OEM = 0x2,
    NTLM_REQUEST_TARGET = 0x4,
    NTLM_NEGOTIATE_SIGN = 0x10,
    NTLM_NEGOTIATE_SEAL = 0x20,
    NTLM_NEGOTIATE_DATAGRAM_STYLE = 0x40,
    NTLM_NEGOTIATE_LAN_MANAGER_KEY = 0x80,
    NTLM_NEGOTIATE_NTLM = 0x200,
    NTLM_NEGOTIATE_ALWAYS_SIGN = 0x8000,
    NTLM_NEGOTIATE_NTLM2_KEY = 0x80000,
    NTLM_REQUEST_INIT_RESPONSE = 0x100000,
    NTLM_NEGOTIATE_TARGET_INFO = 0x800000,
    NTLM_NEGOTIATE_128 = 0x20000000,
    NTLM_NEGOTIATE_KEY_EXCHANGE = 0x40000000,
    NTLM_NEGOTIATE_56 = 0x80000000,
};

struct ntlm_state {
    int32_t parsed = 0;         // 1 once a CHALLENGE was accepted
    uint64_t now = 0;           // seconds since 1970, for the NTLMv2 time stamp
    int32_t version = 0;        // 0 NTLMv1; else NTLMv2 (1: NEGOTIATE_NTLM not echoed)
    uint32_t flags = 0;         // the challenge's, then the ones sent
    str challenge;              // the server's 8 bytes
    str client_challenge;       // NTLMv2, 8 random bytes
    int32_t offset = 0;         // parse: target name offset; build: next payload offset
    str session_key;            // session base key
    str exported_session_key;   // 16 random bytes with key exchange, else empty
    str target_name;            // single bytes; building sets the domain sent
    str target_info;            // the AV pairs as received
    str netbios_domain;
    str netbios_computer;
    str dns_domain;
    str dns_computer;
    str timestamp;              // AV pair 7, 8 raw bytes
};

// One payload item's descriptor: 8 bytes, little-endian.
struct security_buffer {
    uint16_t length = 0;
    uint16_t max_length = 0;
    uint32_t offset = 0;
};

// 0 for bytes past the end.
uint32_t read_le16(const str& data, int64_t position);
uint32_t read_le32(const str& data, int64_t position);
str le16_bytes(uint32_t value);
void ntlm_security_buffer_clear(security_buffer& buffer);
security_buffer ntlm_security_buffer_parse(const str& message, int64_t position);
str ntlm_security_buffer_write(const security_buffer& buffer);
// Sets buffer to the item at the state's offset and moves the offset on.
str ntlm_add_payload(ntlm_state& state, const str& item, security_buffer& buffer);

// The 32-byte NEGOTIATE message (raw), flags OEM and NTLM.
str ntlm_negotiate_message();
// Resets state, then reads the base64 CHALLENGE; parsed tells whether it
// was one. Never reads past the decoded bytes.
void ntlm_parse_challenge(ntlm_state& state, const str& base64_text, int32_t version, uint64_t now);
// user is "name" or "domain\name". The AUTHENTICATE message in base64;
// replaces flags and target_name, sets the session keys.
str ntlm_authenticate_message(ntlm_state& state, const str& user, const str& password);
// The AUTHENTICATE flags for the challenge's.
uint32_t ntlm_response_flags(const ntlm_state& state);

// 32 lower-case hex characters; sequence number 100.
str ntlm_sign(const str& message, const str& key);
str ntlm_sign_ntlm2(const str& message, const str& signing_key, const str& sealing_key);
// Names of the set bits, one blank between them.
str ntlm_flag_names(const ntlm_state& state);
bool ntlm_has_ntlm2_128(const ntlm_state& state);
bool ntlm_has_flags(const ntlm_state& state, uint32_t mask);

// The responses; ntlm_nt_response also sets session_key.
str ntlm_lm_response(ntlm_state& state, const str& password);
str ntlm_nt_response(ntlm_state& state, const str& password);
str ntlm_lmv2_response(ntlm_state& state);
str ntlm_v2_hash(ntlm_state& state, const str& password, const str& user, const str& domain);
// Draws client_challenge, then the proof and the blob; sets session_key.
str ntlm_v2_response(ntlm_state& state, const str& v2_hash);
// The same over a given blob (ntlm_v2_blob_for), for fixed test data.
str ntlm_v2_response_with_blob(ntlm_state& state, const str& v2_hash, const str& blob);
str ntlm_v2_blob_for(const str& timestamp, const str& client_challenge, const str& target_info);
// AV pair 7 when the challenge had one, else now in 100 ns steps since 1601.
str ntlm_timestamp(const ntlm_state& state);
str ntlm_des_response(const ntlm_state& state, const str& hash16);
str ntlm_encrypted_session_key(const ntlm_state& state);
str ntlm_to_unicode(const ntlm_state& state, const str& text, bool force);
