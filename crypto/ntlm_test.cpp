#include "crypto/ntlm.h"

#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/des.h"
#include "crypto/hash.h"
#include "crypto/rc4.h"

namespace {

str hex(const char* h)
{
    return from_std(from_hex(h));
}

std::string hex_of(const str& s)
{
    return to_hex(to_std(s));
}

TEST(Des, KnownAnswersBothWays)
{
    static const struct { const char* key; const char* plain; const char* cipher; } rows[] = {
        { "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405" },
        { "0e329232ea6d0d73", "8787878787878787", "0000000000000000" },
        // Parity bits do not count: the same key with every low bit flipped.
        { "0f339333eb6c0c72", "8787878787878787", "0000000000000000" },
        { "0101010101010101", "95f8a5e5dd31d900", "8000000000000000" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        des_context ctx;
        des_context_init(ctx);
        ASSERT_TRUE(des_set_key(ctx, hex(r.key)));
        str out;
        des_encrypt_block(ctx, hex(r.plain), out);
        EXPECT_EQ(hex_of(out), r.cipher);
        str back;
        des_decrypt_block(ctx, out, back);
        EXPECT_EQ(hex_of(back), r.plain);
        des_context_destroy(ctx);
    }
}

TEST(Des, SevenByteKeysSpreadOverEight)
{
    des_context a, b;
    des_context_init(a);
    des_context_init(b);
    EXPECT_FALSE(des_set_key7(a, hex("0102030405")));
    EXPECT_FALSE(des_set_key7(a, hex("0102030405060708")));
    // 56 bits 1010...: seven per byte in the upper bits.
    ASSERT_TRUE(des_set_key7(a, hex("aaaaaaaaaaaaaa")));
    ASSERT_TRUE(des_set_key(b, hex("aa54aa54aa54aa54")));
    str x, y;
    des_encrypt_block(a, hex("0123456789abcdef"), x);
    des_encrypt_block(b, hex("0123456789abcdef"), y);
    EXPECT_EQ(hex_of(x), hex_of(y));
}

// MS-NLMP 4.2.2 (NTLMv1): user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef; our own flag choice.
// The challenge: target name "Server" in UTF-16LE at 48, no target info.
const char* v1_challenge_hex = "4e544c4d5353500002000000"
                               "0c000c0030000000"
                               "338202e2"
                               "0123456789abcdef"
                               "0000000000000000"
                               "0000000000000000"
                               "530065007200760065007200";

str base64_of_hex(const char* h)
{
    return base64_encode(hex(h), 0);
}

TEST(Ntlm, Version1ResponsesMatchThePublishedExample)
{
    ntlm_state state;
    ntlm_parse_challenge(state, base64_of_hex(v1_challenge_hex), 0, 0);
    ASSERT_EQ(state.parsed, 1);
    EXPECT_EQ(to_std(state.target_name), "Server");
    EXPECT_EQ(hex_of(state.challenge), "0123456789abcdef");
    EXPECT_EQ(hex_of(md4(ntlm_to_unicode(state, str_from_cstr("Password"), true))),
              "a4f49c406510bdcab6824ee7c30fd852");

    str message = base64_decode(
        ntlm_authenticate_message(state, str_from_cstr("Domain\\User"), str_from_cstr("Password")));
    std::string m = to_std(message);
    ASSERT_EQ(m.size(), 64u + 12 + 8 + 24 + 24 + 16);
    EXPECT_EQ(to_hex(m.substr(0, 12)), "4e544c4d5353500003000000");
    // Buffers: LM, NT, domain, user, workstation, session key; the payload
    // follows the flags at 64 in the order domain, user, workstation, LM, NT, key.
    EXPECT_EQ(to_hex(m.substr(12, 48)), "1800180054000000"
                                        "180018006c000000"
                                        "0c000c0040000000"
                                        "080008004c000000"
                                        "0000000054000000"
                                        "1000100084000000");
    EXPECT_EQ(read_le32(message, 60), 0x60008255u);
    EXPECT_EQ(m.substr(64, 12), std::string("D\0o\0m\0a\0i\0n\0", 12));
    EXPECT_EQ(m.substr(76, 8), std::string("U\0s\0e\0r\0", 8));
    EXPECT_EQ(to_hex(m.substr(84, 24)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(to_hex(m.substr(108, 24)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(hex_of(state.session_key), "d87262b0cde4b1cb7499becccdf10784");
    // The exported key travels under the session base key.
    ASSERT_EQ(string_length(state.exported_session_key), 16);
    rc4_state rc4;
    rc4_state_init(rc4);
    rc4_set_key(rc4, hex("d87262b0cde4b1cb7499becccdf10784"));
    EXPECT_EQ(to_std(rc4_crypt(rc4, from_std(m.substr(132, 16)))),
              to_std(state.exported_session_key));
    EXPECT_EQ(state.flags, 0x60008255u);
    EXPECT_EQ(to_std(state.target_name), "Domain");
}

// MS-NLMP 4.2.4 (NTLMv2): the CHALLENGE message of the example, with the
// AV pairs NetBIOS domain "Domain" and NetBIOS computer "Server".
const char* v2_challenge_hex =
    "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef"
    "00000000000000002400240044000000060070170000000f5300650072007600"
    "6500720002000c0044006f006d00610069006e0001000c005300650072007600"
    "6500720000000000";

TEST(Ntlm, Version2ResponseMatchesThePublishedExample)
{
    ntlm_state state;
    ntlm_parse_challenge(state, base64_of_hex(v2_challenge_hex), 2, 0);
    ASSERT_EQ(state.parsed, 1);
    EXPECT_EQ(to_std(state.target_name), "Server");
    EXPECT_EQ(to_std(state.netbios_domain), "Domain");
    EXPECT_EQ(to_std(state.netbios_computer), "Server");
    EXPECT_EQ(string_length(state.target_info), 36);
    EXPECT_TRUE(string_is_empty(state.timestamp));

    str v2_hash =
        ntlm_v2_hash(state, str_from_cstr("Password"), str_from_cstr("User"), str_from_cstr("Domain"));
    EXPECT_EQ(hex_of(v2_hash), "0c868a403bfd7a93a3001ef22ef02e3f");
    // The example's client challenge and time 0.
    str blob = ntlm_v2_blob_for(str_fill_byte(0, 8), str_fill_byte(0xaa, 8), state.target_info);
    str response = ntlm_v2_response_with_blob(state, v2_hash, blob);
    EXPECT_EQ(hex_of(str_left(response, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(to_std(substr_from(response, 16)), to_std(blob));
}

TEST(Ntlm, Version2MessageCarriesTheBlobWithTimeAndRandomChallenge)
{
    static const struct {
        const char* name;
        const char* extra_pair; // AV pair inserted before the end pair
        const char* want_time;
    } rows[] = {
        // 1000 s after 1970 in 100 ns steps since 1601.
        { "time from now", "", "00644a29e1b19d01" },
        { "time stamp of the challenge", "07000800" "1122334455667788", "1122334455667788" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string info = from_hex(std::string("02000c0044006f006d00610069006e00") + r.extra_pair +
                                    "00000000");
        // An empty target name, UNICODE and TARGET_INFO without key
        // exchange; the target info buffer (at 40) points at 56.
        std::string c = from_hex("4e544c4d5353500002000000000000003800000035828aa2"
                                 "0123456789abcdef0000000000000000");
        c += from_hex("0000000038000000");
        c[40] = static_cast<char>(info.size());
        c[42] = static_cast<char>(info.size());
        c += std::string(56 - c.size(), '\0') + info;
        ntlm_state state;
        ntlm_parse_challenge(state, base64_encode(from_std(c), 0), 2, 1000);
        ASSERT_EQ(state.parsed, 1);
        EXPECT_EQ(to_std(state.netbios_domain), "Domain");
        EXPECT_EQ(to_std(state.target_name), "");
        std::string m = to_std(base64_decode(ntlm_authenticate_message(
            state, str_from_cstr("Alice"), str_from_cstr("secret"))));
        // No backslash and no target name: the NetBIOS domain is sent.
        EXPECT_EQ(to_std(state.target_name), "Domain");
        str message = from_std(m);
        EXPECT_EQ(read_le16(message, 12), 0u); // no LM response in NTLMv2
        uint32_t nt_length = read_le16(message, 20), nt_offset = read_le32(message, 24);
        ASSERT_EQ(nt_length, 16 + 28 + info.size() + 4);
        std::string blob = m.substr(nt_offset + 16);
        blob = blob.substr(0, nt_length - 16);
        EXPECT_EQ(to_hex(blob.substr(0, 8)), "0101000000000000");
        EXPECT_EQ(to_hex(blob.substr(8, 8)), r.want_time);
        EXPECT_EQ(blob.substr(16, 8), to_std(state.client_challenge));
        EXPECT_EQ(blob.substr(28, info.size()), info);
        EXPECT_EQ(m.substr(read_le32(message, 40), read_le16(message, 36)),
                  std::string("A\0l\0i\0c\0e\0", 10));
        // The proof over the challenge and this blob, and the key from it.
        str v2_hash = ntlm_v2_hash(state, str_from_cstr("secret"), str_from_cstr("Alice"),
                                   str_from_cstr("Domain"));
        ntlm_state check = state;
        str expected = ntlm_v2_response_with_blob(check, v2_hash, from_std(blob));
        EXPECT_EQ(to_hex(m.substr(nt_offset, nt_length)), hex_of(expected));
        EXPECT_EQ(hex_of(check.session_key), hex_of(state.session_key));
        // Without key exchange the key buffer is empty and points at the end.
        EXPECT_EQ(read_le16(message, 52), 0u);
        EXPECT_EQ(read_le32(message, 56), m.size());
    }
}

TEST(Ntlm, ChallengesThatAreNotOneLeaveTheStateEmpty)
{
    std::string good = from_hex(v2_challenge_hex);
    std::string wrong_type = good, wrong_signature = good;
    wrong_type[8] = 1;
    wrong_signature[0] = 'n';
    for (const std::string& bad : { wrong_type, wrong_signature, std::string("NTLMSSP"), std::string() }) {
        ntlm_state state;
        state.target_name = str_from_cstr("old");
        ntlm_parse_challenge(state, base64_encode(from_std(bad), 0), 1, 5);
        EXPECT_EQ(state.parsed, 0);
        EXPECT_EQ(state.version, 1);
        EXPECT_EQ(state.now, 5u);
        EXPECT_EQ(state.flags, 0u);
        EXPECT_TRUE(string_is_empty(state.target_name));
    }
}

// Every cut of the message, and buffers pointing far past it: whatever
// is read comes from the decoded bytes (the sanitizers see any other read).
TEST(Ntlm, TruncatedAndOverlongChallengesStayInsideTheBytes)
{
    std::string good = from_hex(v2_challenge_hex);
    for (size_t cut = 0; cut <= good.size(); cut++) {
        ntlm_state state;
        ntlm_parse_challenge(state, base64_encode(from_std(good.substr(0, cut)), 0), 2, 0);
        EXPECT_EQ(state.parsed, cut >= 9 ? 1 : 0) << cut;
        EXPECT_LE(string_length(state.target_info), static_cast<int>(cut));
    }
    std::string wild = good;
    wild[12] = wild[13] = '\xff';            // target name length 65535
    wild[44] = wild[45] = wild[46] = '\x7f'; // target info offset far out
    ntlm_state state;
    ntlm_parse_challenge(state, base64_encode(from_std(wild), 0), 2, 0);
    EXPECT_EQ(state.parsed, 1);
    EXPECT_TRUE(string_is_empty(state.target_info));
    std::string long_pair = good;
    long_pair[0x44 + 2] = '\xff'; // first AV pair claims 65535 bytes
    long_pair[0x44 + 3] = '\xff';
    ntlm_parse_challenge(state, base64_encode(from_std(long_pair), 0), 2, 0);
    EXPECT_EQ(state.parsed, 1);
    EXPECT_EQ(string_length(state.netbios_domain), (static_cast<int>(good.size()) - 0x48 + 1) / 2);
}

TEST(Ntlm, OemChallengeGetsSingleByteNames)
{
    std::string c = from_hex(v1_challenge_hex);
    c[20] = 0x02; // NEGOTIATE_OEM without UNICODE
    c[21] = 0x02;
    c[22] = 0;
    c[23] = 0;
    ntlm_state state;
    ntlm_parse_challenge(state, base64_encode(from_std(c), 0), 0, 0);
    ASSERT_EQ(state.parsed, 1);
    // Read with step 1, the UTF-16 name keeps its zero bytes.
    EXPECT_EQ(string_length(state.target_name), 12);
    std::string m = to_std(base64_decode(
        ntlm_authenticate_message(state, str_from_cstr("CORP\\\\bob\\x"), str_from_cstr("pw"))));
    str message = from_std(m);
    EXPECT_EQ(read_le32(message, 60) & 3u, 2u);
    EXPECT_EQ(m.substr(read_le32(message, 32), read_le16(message, 28)), "CORP");
    EXPECT_EQ(m.substr(read_le32(message, 40), read_le16(message, 36)), "bob");
    EXPECT_TRUE(string_is_empty(state.exported_session_key));
}

TEST(Ntlm, LmResponseCutsAndPadsThePassword)
{
    ntlm_state state;
    ntlm_parse_challenge(state, base64_of_hex(v1_challenge_hex), 0, 0);
    std::string padded("abc\0\0\0\0\0\0\0\0\0\0\0", 14);
    EXPECT_EQ(hex_of(ntlm_lm_response(state, str_from_cstr("abc"))),
              hex_of(ntlm_lm_response(state, from_std(padded))));
    EXPECT_EQ(hex_of(ntlm_lm_response(state, str_from_cstr("abc"))),
              hex_of(ntlm_lm_response(state, str_from_cstr("ABC"))));
    EXPECT_EQ(hex_of(ntlm_lm_response(state, str_from_cstr("0123456789abcdXYZ"))),
              hex_of(ntlm_lm_response(state, str_from_cstr("0123456789ABCD"))));
    EXPECT_NE(hex_of(ntlm_nt_response(state, str_from_cstr("0123456789abcdXYZ"))),
              hex_of(ntlm_nt_response(state, str_from_cstr("0123456789abcd"))));
}

TEST(Ntlm, NegotiateMessageAndFlagNames)
{
    EXPECT_EQ(hex_of(ntlm_negotiate_message()), "4e544c4d5353500001000000020200000000000020000000"
                                                "0000000020000000");
    static const struct { uint32_t flags; const char* want; } rows[] = {
        { 0, "" },
        { 0x201, "NEGOTIATE_UNICODE NEGOTIATE_NTLM" },
        { 0x1000008, "" },
        { 0xE0880000, "NEGOTIATE_NTLM2_KEY NEGOTIATE_TARGET_INFO NEGOTIATE_128 "
                      "NEGOTIATE_KEY_EXCHANGE NEGOTIATE_56" },
    };
    for (const auto& r : rows) {
        ntlm_state state;
        state.flags = r.flags;
        EXPECT_EQ(to_std(ntlm_flag_names(state)), r.want) << r.flags;
    }
    ntlm_state state;
    state.flags = NTLM_NEGOTIATE_128;
    EXPECT_FALSE(ntlm_has_ntlm2_128(state));
    state.flags |= NTLM_NEGOTIATE_NTLM2_KEY;
    EXPECT_TRUE(ntlm_has_ntlm2_128(state));
    EXPECT_TRUE(ntlm_has_flags(state, NTLM_NEGOTIATE_128));
    EXPECT_FALSE(ntlm_has_flags(state, NTLM_NEGOTIATE_128 | NTLM_NEGOTIATE_UNICODE));
}

TEST(Ntlm, ResponseFlagsEchoOnlyTheirSet)
{
    static const struct { uint32_t in; int version; uint32_t want; } rows[] = {
        { 0, 0, 0x44 },
        { 0xFFFFFFFF, 0, 0x60988255 },
        { 0xFFFFFFFF, 1, 0x60988055 },
        { 0x2, 2, 0x46 },
        { 0x200, 2, 0x244 },
    };
    for (const auto& r : rows) {
        ntlm_state state;
        state.flags = r.in;
        state.version = r.version;
        EXPECT_EQ(ntlm_response_flags(state), r.want) << std::hex << r.in;
    }
}

// python3 computes both signatures from their definitions (RC4 written out).
TEST(Ntlm, SignaturesAgreeWithPython)
{
    const std::string script =
        "import hashlib, hmac, struct, sys, zlib\n"
        "def rc4(key, data):\n"
        "    s = list(range(256)); j = 0\n"
        "    for i in range(256):\n"
        "        j = (j + s[i] + key[i % len(key)]) % 256; s[i], s[j] = s[j], s[i]\n"
        "    i = j = 0; out = bytearray()\n"
        "    for b in data:\n"
        "        i = (i + 1) % 256; j = (j + s[i]) % 256; s[i], s[j] = s[j], s[i]\n"
        "        out.append(b ^ s[(s[i] + s[j]) % 256])\n"
        "    return bytes(out)\n"
        "msg, k1, k2 = (bytes.fromhex(a) for a in sys.argv[1:4])\n"
        "seq = struct.pack('<I', 100)\n"
        "v1 = rc4(k1, b'\\0' * 4 + struct.pack('<I', zlib.crc32(msg)) + seq)[4:]\n"
        "cs = hmac.new(k1, seq + msg, hashlib.md5).digest()[:8]\n"
        "v2 = struct.pack('<I', 1) + rc4(hashlib.md5(k2 + seq).digest(), cs) + seq\n"
        "print(v1.hex(), v2.hex())\n";
    const std::string message = "6a6f696e206d65", k1 = "0102030405060708090a0b0c0d0e0f10",
                      k2 = "f0e0d0c0b0a090807060504030201000";
    std::string got = run("python3 -c \"" + script + "\" " + message + " " + k1 + " " + k2);
    if (got.empty())
        GTEST_SKIP() << "python3 is not installed";
    std::string v1_tail = got.substr(0, 16), v2 = got.substr(17, 32);
    std::string sig = to_std(ntlm_sign(hex(message.c_str()), hex(k1.c_str())));
    ASSERT_EQ(sig.size(), 32u);
    EXPECT_EQ(sig.substr(0, 8), "01000000");
    EXPECT_EQ(sig.substr(16), v1_tail);
    EXPECT_EQ(to_std(ntlm_sign_ntlm2(hex(message.c_str()), hex(k1.c_str()), hex(k2.c_str()))), v2);
}

} // namespace
