// Tests of the column cipher: the key from setting 120 and the mask, the
// stored form, and agreement with openssl's AES-128-CFB in both directions.
#include "store/row_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "core/encoding.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "store/table_test_util.h"


namespace {

using std::string;

// Bytes 00 01 .. 0f.
const char* const material = "AAECAwQFBgcICQoLDA0ODw==";

void set_material(const char* base64) { ctrl_write_registry(SETTING_RANDOM, S(base64), false); }

// The mask is part of every stored secret: these two checks fail when it
// changes, and with them every existing installation's files.
TEST(RowCipher, MaskIsPinned)
{
    set_material(material);
    EXPECT_EQ(to_hex(to_std(column_cipher_key())), "16ef6ace740b6f1ff3c75b952f02d99a");
    // Made once with: openssl enc -aes-128-cfb -K 16ef6ace...d99a
    //                 -iv 30313233343536373839616263646566
    const string stored = "0123456789abcdef" + from_hex("394b22eae3609898ca1ba346f90ee3");
    EXPECT_EQ(to_std(decrypt_value(S(stored))), "secret-pin 0042");
}

TEST(RowCipher, KeyFromTheSetting)
{
    static const struct {
        const char* setting;
        string key_hex;
    } rows[] = {
        { "", "00000000000000000000000000000000" },   // no material: all zero
        { "not base64!", "" },                        // decodes to a few bytes
        { "AAE=", "16ef0000000000000000000000000000" }, // short: zero tail
        { material, "16ef6ace740b6f1ff3c75b952f02d99a" },
        { "AAECAwQFBgcICQoLDA0ODxAR", "16ef6ace740b6f1ff3c75b952f02d99a0000" }, // longer: 18 bytes
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        set_material(r.setting);
        str key = column_cipher_key();
        string want = r.key_hex;
        if (want.empty()) {
            // xor of the decoded bytes with the mask, zero past the shorter.
            string bytes = to_std(base64_decode(S(r.setting)));
            string mask = from_hex("16ee68cd700e6918fbce519e230fd795");
            string k(std::max(bytes.size(), mask.size()), '\0');
            for (size_t i = 0; i < std::min(bytes.size(), mask.size()); i++)
                k[i] = static_cast<char>(bytes[i] ^ mask[i]);
            want = to_hex(k);
        }
        EXPECT_EQ(to_hex(to_std(key)), want);
        EXPECT_GE(string_length(key), 16);
        // Whatever the key, values come back.
        EXPECT_EQ(to_std(decrypt_value(encrypt_value(S("pin 1234")))), "pin 1234");
    }
}

TEST(RowCipher, StoredFormIsIvAndCiphertext)
{
    set_material(material);
    static const int lengths[] = { 0, 1, 15, 16, 17, 20, 1000 };
    for (int n : lengths) {
        SCOPED_TRACE(n);
        string value = pseudo_random(static_cast<size_t>(n), 7 + static_cast<uint64_t>(n));
        str a = encrypt_value(S(value));
        str b = encrypt_value(S(value));
        EXPECT_EQ(string_length(a), n + 16);
        EXPECT_NE(to_std(str_left(a, 16)), to_std(str_left(b, 16))) << "a fresh IV each time";
        EXPECT_EQ(to_std(decrypt_value(a)), value);
        EXPECT_EQ(to_std(decrypt_value(b)), value);
    }
    EXPECT_EQ(to_std(decrypt_value(S("0123456789"))), "") << "10 bytes: no ciphertext";
    EXPECT_EQ(to_std(decrypt_value(S("0123456789abcdef"))), "");
    // Another key material: the right length, the wrong bytes.
    str stored = encrypt_value(S("the secret value"));
    set_material("ZmZmZmZmZmZmZmZmZmZmZg==");
    str wrong = decrypt_value(stored);
    EXPECT_EQ(string_length(wrong), 16);
    EXPECT_NE(to_std(wrong), "the secret value");
}

// openssl deciphers what we stored, for short, block-sized and long values.
TEST(RowCipher, OpensslDecryptsStoredValues)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is not installed";
    set_material(material);
    const string key = to_hex(to_std(column_cipher_key()));
    static const int lengths[] = { 0, 1, 15, 16, 17, 1000 };
    for (int n : lengths) {
        SCOPED_TRACE(n);
        string value = pseudo_random(static_cast<size_t>(n), 99 + static_cast<uint64_t>(n));
        string stored = to_std(encrypt_value(S(value)));
        {
            std::ofstream out("cipher.bin", std::ios::binary | std::ios::trunc);
            out << stored.substr(16);
        }
        string clear = run_checked("openssl enc -d -aes-128-cfb -K " + key + " -iv " +
                                   to_hex(stored.substr(0, 16)) + " -in cipher.bin");
        EXPECT_EQ(to_hex(clear), to_hex(value));
    }
}

} // namespace
