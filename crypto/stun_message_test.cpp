// STUN messages: the record, encoding and decoding, the integrity and
// fingerprint checks, and messages exchanged with a python3 reference built
// from RFC 5389 alone (stun_message_test.py).
#include "crypto/stun_message.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

// The password of the published RFC 5769 samples, passed as plain bytes. Both sides of the python
// exchange use it as the HMAC key, so it must match the one in the script.
const char rfc5769_key[] = "VOkJxbRl1RmTxUk/WvJxBt";
// Twelve bytes, none of them zero, so building the string from a plain literal keeps the full
// length. A zero byte would need the two-argument constructor used for the headers below.
const std::string tid12 = "\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae";

std::string bytes_of(const stun_message& m) { return to_std(m.bytes); }

// Reads bytes 2 and 3 as a big-endian number. The casts matter: where char is signed, a byte of
// 0x80 or more would otherwise be sign-extended and spoil the result. The message must have at
// least 4 bytes.
int length_field(const std::string& b)
{
    return (static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]);
}

// Attribute types in order of appearance.
std::vector<int> attribute_types(const std::string& b, int from)
{
    std::vector<int> out;
    size_t i = static_cast<size_t>(from);
    // Stops when fewer than 4 bytes remain, since no attribute header fits there.
    while (i + 4 <= b.size()) {
        int type = (static_cast<uint8_t>(b[i]) << 8) | static_cast<uint8_t>(b[i + 1]);
        int n = (static_cast<uint8_t>(b[i + 2]) << 8) | static_cast<uint8_t>(b[i + 3]);
        out.push_back(type);
        // Steps over the header, the value and the padding to a multiple of four. A length of 5
        // gives (4 - 1) % 4 = 3, so 12 bytes in all; a length of 8 gives 4 % 4 = 0, so 12 again.
        i += 4 + static_cast<size_t>(n) + (4 - n % 4) % 4;
    }
    return out;
}

// Shorthand for decoding a std::string in the given mode. The mode has to be that of the sender,
// because it decides how the bytes after the length field are split into cookie and ID.
stun_message parsed(const std::string& bytes, bool cookie)
{
    stun_message m;
    stun_message_from_bytes(m, from_std(bytes), cookie);
    return m;
}

std::string script_path()
{
    return source_path("crypto/stun_message_test.py");
}

} // namespace

// A copy shares the string blocks of its source, yet writing to or destroying one record must
// leave the other intact.
TEST(StunMessage, CopyAndDestroy)
{
    stun_message src;
    src.bytes = str_from_cstr("datagram");
    src.key = str_from_cstr("ice-pwd");
    src.fingerprint = true;
    src.type = 0x0101;
    src.transaction_id = str_fill_byte(7, 12);
    src.cookie = true;
    // Each slot gets its own number as text, so a slot copied to the wrong place or left out shows
    // up in the comparison.
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++)
        src.attributes[i] = str_from_int(i);
    stun_message dst;
    // The destination already holds a value here, which the copy has to replace and not merely
    // fill in around.
    dst.attributes[5] = str_from_cstr("old");
    stun_message_copy(dst, src);
    EXPECT_TRUE(dst.fingerprint && dst.cookie);
    EXPECT_EQ(dst.type, 0x0101u);
    // Comparing block pointers, not text, shows that the copy shares storage instead of
    // duplicating it.
    EXPECT_EQ(dst.key.block, src.key.block);
    EXPECT_EQ(dst.transaction_id.block, src.transaction_id.block);
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dst.attributes[i].block, src.attributes[i].block);
    }
    // Writing to a shared string must detach it first: the source still reads "27" afterwards.
    append_cstr(dst.attributes[27], "x");
    EXPECT_EQ(to_std(src.attributes[27]), "27");
    stun_message_destroy(dst);
    EXPECT_TRUE(string_is_empty(dst.bytes) && string_is_empty(dst.key) &&
                string_is_empty(dst.transaction_id));
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++)
        EXPECT_TRUE(string_is_empty(dst.attributes[i]));
    // The source outlives the destroyed copy, so destroying dst may give up only its own hold on
    // the shared blocks.
    EXPECT_EQ(to_std(src.attributes[5]), "5");
    stun_message_destroy(src);
}

TEST(StunMessage, EncodesHeaderLengthAndChecks)
{
    stun_message m;
    stun_message_init(m, 0x0001, from_std(tid12), true);
    std::string plain = to_std(stun_message_encode(m));
    // With no attributes the message is the bare 20-byte header: type 0x0001, length 0, the cookie
    // and the 12-byte ID.
    EXPECT_EQ(plain, std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8) + tid12);

    // The lengths follow from the two check attributes: 4 + 20 bytes for the HMAC-SHA1 makes 24, 4
    // + 4 for the CRC-32 makes 8, and both together 32.
    static const struct {
        const char* name;
        bool key;
        bool fingerprint;
        int length;
    } rows[] = {
        { "key", true, false, 24 },
        { "fingerprint", false, true, 8 },
        { "key and fingerprint", true, true, 32 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        stun_message e;
        stun_message_init(e, 0x0001, from_std(tid12), true);
        if (r.key)
            stun_message_set_key(e, str_from_cstr(rfc5769_key));
        if (r.fingerprint)
            stun_message_set_fingerprint(e);
        std::string b = to_std(stun_message_encode(e));
        EXPECT_EQ(bytes_of(e), b);
        EXPECT_EQ(length_field(b), r.length);
        // The length field leaves out the 20-byte header, hence the sum.
        EXPECT_EQ(static_cast<int>(b.size()), 20 + r.length);
        stun_message p = parsed(b, true);
        // The flag doubles as the expected result: without a key no MESSAGE-INTEGRITY is written,
        // and a missing attribute must fail the check even under the right key.
        EXPECT_EQ(stun_check_integrity(p, str_from_cstr(rfc5769_key)), r.key);
        EXPECT_FALSE(stun_check_integrity(p, str_from_cstr("other")));
        EXPECT_EQ(stun_check_fingerprint(p), r.fingerprint);
        if (r.fingerprint) {
            std::string flipped = b;
            // FINGERPRINT is the last attribute, so the last byte of the message belongs to its
            // CRC and flipping one bit there must break the match.
            flipped[b.size() - 1] ^= 0x01;
            EXPECT_FALSE(stun_check_fingerprint(parsed(flipped, true)));
        }
    }
}

// Encodes one value of each kind the encoder treats differently: plain, padded, presence only, and
// read but not written. The result is then decoded again to see what survives.
TEST(StunMessage, AttributesRoundTrip)
{
    stun_message m;
    stun_message_init(m, 0x0101, from_std(tid12), true);
    m.attributes[STUN_USERNAME] = str_from_cstr("alice");
    m.attributes[STUN_MAPPED_ADDRESS] = stun_address_value(1, from_std(std::string("\xc0\x00\x02\x01", 4)), 5060);
    // Slots 12 to 21 have no names of their own; slot 15 goes out as type 0x000F.
    m.attributes[15] = str_from_cstr("opaque");
    m.attributes[STUN_ICE_CONTROLLED] = str_from_cstr("12345678");
    // The text itself is not sent. Any non-empty value marks the attribute as present, and it is
    // encoded with length 0.
    m.attributes[STUN_USE_CANDIDATE] = str_from_cstr("x");
    m.attributes[STUN_PRIORITY] = str_from_cstr("prio");
    m.attributes[STUN_ICE_CONTROLLING] = str_from_cstr("ctrl");
    m.attributes[STUN_ERROR_CODE] = str_from_cstr("err");
    std::string b = to_std(stun_message_encode(m));
    // Fixed order; PRIORITY and ICE-CONTROLLING are never written.
    EXPECT_EQ(attribute_types(b, 20), (std::vector<int>{ 0x000F, 0x0001, 0x0006, 0x0009, 0x8029, 0x0025 }));
    // USERNAME: length 5, then three zero bytes of padding.
    size_t at = b.find("alice");
    // Must be an ASSERT: with npos the substr below would throw instead of giving a readable
    // failure.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(b.substr(at - 4, 4), std::string("\x00\x06\x00\x05", 4));
    EXPECT_EQ(b.substr(at + 5, 3), std::string(3, '\0'));
    EXPECT_EQ(b.substr(b.size() - 4), std::string("\x00\x25\x00\x00", 4));
    EXPECT_EQ(to_std(stun_address_value(2, from_std(std::string(16, '\x01')), 0x1234)),
              std::string("\x00\x02\x12\x34", 4) + std::string(16, '\x01'));
    // Port 5060 is 0x13C4, so the value reads 00, family 01, 13 C4 and then the four address
    // bytes.
    EXPECT_EQ(to_std(m.attributes[STUN_MAPPED_ADDRESS]), std::string("\x00\x01\x13\xc4\xc0\x00\x02\x01", 8));

    stun_message p = parsed(b, true);
    EXPECT_EQ(p.type, 0x0101u);
    EXPECT_EQ(to_std(p.transaction_id), tid12);
    EXPECT_EQ(to_std(p.attributes[STUN_USERNAME]), "alice");
    EXPECT_EQ(to_std(p.attributes[15]), "opaque");
    EXPECT_EQ(to_std(p.attributes[STUN_ICE_CONTROLLED]), "12345678");
    // A flag without a value would look the same as an absent slot, so the decoder stores a fixed
    // text in place of the empty value.
    EXPECT_EQ(to_std(p.attributes[STUN_USE_CANDIDATE]), "use-candidate");
    EXPECT_TRUE(string_is_empty(p.attributes[STUN_PRIORITY]));
    EXPECT_EQ(stun_message_type(p.bytes), 0x0101);
}

// Each row gives the raw bytes, the mode and what must come out, including rows whose length field
// disagrees with the data. Parsing has no error result, so the fields and the log are all there is
// to compare.
TEST(StunMessage, ParsesOddAndHostileInput)
{
    log_capture_all();
    // Worked example for "value past the end": the message has 27 bytes and its length field says
    // 16, which leaves 11 for the header. Less the first 8, that makes a 3-byte ID. The username
    // claims 64 bytes but only "abc" is there. In the logged texts 48 is 0x0030 and 32802 is
    // 0x8022; the latter lies above 0x7FFF and so is not collected in slot 27.
    static const struct {
        const char* name;
        std::string bytes;
        bool cookie;
        size_t tid_length;
        std::string username; // slot 6
        std::string unknown;  // slot 27
        const char* logged;
    } rows[] = {
        { "empty", "", true, 0, "", "", nullptr },
        { "seven bytes", std::string("\x00\x01\x00\x00\x21\x12\xa4", 7), true, 0, "", "", nullptr },
        { "header only", std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + tid12, true, 12, "",
          "", nullptr },
        { "comprehension-required unknown",
          std::string("\x00\x01\x00\x08\x21\x12\xa4\x42", 8) + tid12 + std::string("\x00\x30\x00\x01z\x00\x00\x00", 8),
          true, 12, "", std::string("\x00\x30", 2), "STUN: Unknown message attribute type 48" },
        { "comprehension-optional unknown",
          std::string("\x00\x01\x00\x08\x21\x12\xa4\x42", 8) + tid12 + std::string("\x80\x22\x00\x01z\x00\x00\x00", 8),
          true, 12, "", "", "STUN: Unknown message attribute type 32802" },
        // The ID takes what the length field leaves; attributes start at 20.
        { "value past the end",
          std::string("\x00\x01\x00\x10\x21\x12\xa4\x42", 8) + tid12 + std::string("\x00\x06\x00\x40" "abc", 7),
          true, 3, "abc", "", nullptr },
        { "repeated attribute, last wins",
          std::string("\x00\x01\x00\x10\x21\x12\xa4\x42", 8) + tid12 +
              std::string("\x00\x06\x00\x01" "a\x00\x00\x00" "\x00\x06\x00\x02" "bc\x00\x00", 16),
          true, 12, "bc", "", nullptr },
        { "trailing bytes that hold no attribute header",
          std::string("\x00\x01\x00\x02\x21\x12\xa4\x42", 8) + tid12 + std::string("\x00\x06", 2), true, 12, "",
          "", nullptr },
        // Classic mode: the cookie and the 12 bytes form the 16-byte ID.
        { "classic reading of a cookie request",
          std::string("\x00\x01\x00\x08\x21\x12\xa4\x42", 8) + tid12 + std::string("\x00\x06\x00\x03" "bob\x00", 8),
          false, 16, "bob", "", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared for each row, or a line logged by an earlier row would satisfy or spoil this
        // one.
        clear_log();
        stun_message m = parsed(r.bytes, r.cookie);
        EXPECT_EQ(static_cast<size_t>(string_length(m.transaction_id)), r.tid_length);
        EXPECT_EQ(to_std(m.attributes[STUN_USERNAME]), r.username);
        EXPECT_EQ(to_std(m.attributes[STUN_UNKNOWN_TYPES]), r.unknown);
        // A null text means that nothing at all may be logged, not just that no particular line is
        // expected.
        if (r.logged != nullptr)
            EXPECT_TRUE(was_logged(r.logged));
        else
            EXPECT_TRUE(logged_lines().empty());
        // No row carries MESSAGE-INTEGRITY or FINGERPRINT, so both checks must turn every one of
        // them down, the empty message included.
        EXPECT_FALSE(stun_check_integrity(m, str_from_cstr(rfc5769_key)));
        EXPECT_FALSE(stun_check_fingerprint(m));
    }
    // Picks rows by position: 8 is the classic reading and 2 the bare header. Insert new rows at
    // the end, or adjust these indexes.
    stun_message classic = parsed(rows[8].bytes, false);
    EXPECT_EQ(to_std(classic.transaction_id).substr(0, 4), "\x21\x12\xa4\x42");
    // Seven bytes hold only three of the four cookie bytes.
    EXPECT_FALSE(stun_has_cookie(from_std(std::string("\x00\x01\x00\x00\x21\x12\xa4", 7))));
    EXPECT_TRUE(stun_has_cookie(from_std(rows[2].bytes)));
    // One byte cannot hold a type, so the answer is 0.
    EXPECT_EQ(stun_message_type(from_std("\x01")), 0);
}

TEST(StunMessage, IntegrityMustBeLastOrBeforeTheFingerprint)
{
    stun_message m;
    stun_message_init(m, 0x0001, from_std(tid12), true);
    m.attributes[STUN_USERNAME] = str_from_cstr("u");
    stun_message_set_key(m, str_from_cstr("k"));
    std::string b = to_std(stun_message_encode(m));
    ASSERT_TRUE(stun_check_integrity(parsed(b, true), str_from_cstr("k")));
    // Something after MESSAGE-INTEGRITY that is not a FINGERPRINT.
    std::string extra = b + std::string("\x00\x06\x00\x00", 4);
    // Raises the length field by the 4 added bytes. The message is then consistent, and the check
    // has to fail because of the position of the attribute, not because of a wrong length.
    extra[3] = static_cast<char>(extra[3] + 4);
    EXPECT_FALSE(stun_check_integrity(parsed(extra, true), str_from_cstr("k")));
    // One flipped bit anywhere before it.
    for (size_t i : { size_t(0), size_t(5), size_t(20), size_t(24), b.size() - 1 }) {
        // The positions cover the type (0), the cookie (5), the type of the username attribute
        // (20), its value (24) and the last byte of the HMAC itself.
        std::string flipped = b;
        flipped[i] ^= 0x10;
        EXPECT_FALSE(stun_check_integrity(parsed(flipped, true), str_from_cstr("k"))) << i;
    }
    // The classic form signs with its 4 + 16 byte header.
    stun_message c;
    // An empty ID asks for a random one, which has 16 characters in classic mode.
    stun_message_init(c, 0x0001, empty_str, false);
    EXPECT_EQ(string_length(c.transaction_id), 16);
    c.attributes[STUN_CHANGE_REQUEST] = str_fill_byte(0, 4);
    std::string cb = to_std(stun_message_encode(c));
    // CHANGE-REQUEST is 4 header and 4 value bytes; with the 20-byte header in front that makes
    // 28.
    EXPECT_EQ(length_field(cb), 8);
    EXPECT_EQ(cb.size(), 28u);
    // The same record is encoded a second time: its slots are kept, and the key and the
    // fingerprint request only add to the output.
    stun_message_set_key(c, str_from_cstr("k"));
    stun_message_set_fingerprint(c);
    stun_message pc = parsed(to_std(stun_message_encode(c)), false);
    EXPECT_TRUE(stun_check_integrity(pc, str_from_cstr("k")));
    EXPECT_TRUE(stun_check_fingerprint(pc));

    stun_message r;
    stun_message_init(r, 0x0001, empty_str, true);
    std::string id = to_std(r.transaction_id);
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(StunMessage, AgreesWithPythonReference)
{
    if (!run_ok("python3 -c 'import hmac, zlib, struct'"))
        GTEST_SKIP() << "python3 is not installed";
    const std::string script = script_path();
    ASSERT_TRUE(run_ok("python3 '" + script + "' build stun_reference.txt"));
    std::vector<std::string> reference = lines_of(read_whole("stun_reference.txt"));
    // One hex line each, the request first and the response second; the indexes further down rely
    // on that order.
    ASSERT_EQ(reference.size(), 2u);
    const str key = str_from_cstr(rfc5769_key);

    // Ours accepts python's messages, and a flipped bit fails both checks.
    for (const std::string& hex : reference) {
        std::string b = from_hex(hex);
        stun_message m = parsed(b, true);
        EXPECT_TRUE(stun_has_cookie(m.bytes));
        EXPECT_EQ(to_std(m.transaction_id), tid12);
        EXPECT_TRUE(stun_check_integrity(m, key));
        EXPECT_TRUE(stun_check_fingerprint(m));
        std::string flipped = b;
        // Byte 26 lies past the 20-byte header and ahead of both check attributes, so it is
        // covered by the HMAC as well as the CRC.
        flipped[26] ^= 0x04;
        stun_message f = parsed(flipped, true);
        EXPECT_FALSE(stun_check_integrity(f, key));
        EXPECT_FALSE(stun_check_fingerprint(f));
    }
    stun_message request = parsed(from_hex(reference[0]), true);
    EXPECT_EQ(request.type, 0x0001u);
    EXPECT_EQ(to_std(request.attributes[STUN_USERNAME]), "evtj:h6vY");
    // PRIORITY comes from python's message because our encoder does not write it; only the reading
    // side can be tested.
    EXPECT_EQ(to_std(request.attributes[STUN_PRIORITY]), std::string("\x6e\x00\x01\xff", 4));
    EXPECT_EQ(string_length(request.attributes[STUN_ICE_CONTROLLED]), 8);
    stun_message response = parsed(from_hex(reference[1]), true);
    // The slot keeps the value as received, still in XOR form. Undoing it with the cookie gives
    // port A147 ^ 2112 = 8055 and address E112A643 ^ 2112A442 = C0000201.
    EXPECT_EQ(to_std(response.attributes[STUN_XOR_MAPPED_ADDRESS]),
              std::string("\x00\x01\xa1\x47\xe1\x12\xa6\x43", 8));

    // Python accepts ours: a request and a response, as the media engine
    // sends them; flipped copies must fail.
    std::vector<std::string> ours;
    stun_message q;
    stun_message_init(q, 0x0001, from_std(tid12), true);
    q.attributes[STUN_USERNAME] = str_from_cstr("evtj:h6vY");
    q.attributes[STUN_ICE_CONTROLLED] = from_std("\x93\x2f\xf9\xb1\x51\x26\x3b\x36");
    q.attributes[STUN_USE_CANDIDATE] = str_from_cstr("1");
    stun_message_set_key(q, key);
    stun_message_set_fingerprint(q);
    ours.push_back(to_std(stun_message_encode(q)));
    stun_message a;
    // A random ID this time, so that python's verdict does not hang on the fixed one.
    stun_message_init(a, 0x0101, empty_str, true);
    a.attributes[STUN_XOR_MAPPED_ADDRESS] = from_std(std::string("\x00\x01\xa1\x47\xe1\x12\xa6\x43", 8));
    stun_message_set_key(a, key);
    stun_message_set_fingerprint(a);
    ours.push_back(to_std(stun_message_encode(a)));
    // Taken before the loop appends to the same vector; a loop up to ours.size() would never end.
    // Entries below good are intact, the rest are damaged copies.
    size_t good = ours.size();
    for (size_t i = 0; i < good; i++) {
        std::string flipped = ours[i];
        // Byte 20 is the first byte of the first attribute's type, so the damage falls in the part
        // that both checks cover.
        flipped[20] ^= 0x01;
        ours.push_back(flipped);
    }
    {
        // The inner scope closes the file, which flushes it before python opens it.
        std::ofstream out("stun_ours.txt");
        for (const std::string& b : ours)
            out << to_hex(b) << "\n";
    }
    ASSERT_TRUE(run_ok("python3 '" + script + "' check stun_ours.txt stun_verdicts.txt"));
    std::vector<std::string> verdicts = lines_of(read_whole("stun_verdicts.txt"));
    // Must hold before the loop, which indexes both vectors. Verdicts 0 and 1 are to be "ok", 2
    // and 3 "bad".
    ASSERT_EQ(verdicts.size(), ours.size());
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(verdicts[i], i < good ? "ok" : "bad") << i;
}
