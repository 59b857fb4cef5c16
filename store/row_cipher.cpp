// Encrypted column values: AES-128-CFB128 under the key of setting 120 and
// the installation-wide mask.
#include "store/row_cipher.h"

#include "config/settings.h"
#include "core/encoding.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/aes.h"

namespace {

constexpr int IV_LENGTH = 16;

// Part of every stored secret's key since the first installation: a new
// value here makes every row file and settings file unreadable.
const unsigned char key_mask[16] = {
    0x16, 0xee, 0x68, 0xcd, 0x70, 0x0e, 0x69, 0x18,
    0xfb, 0xce, 0x51, 0x9e, 0x23, 0x0f, 0xd7, 0x95,
};

// The process's one context; every call configures it from scratch.
aes_context& cipher_context()
{
    static aes_context* context = [] {
        aes_context* c = new aes_context;
        aes_context_init(*c);
        return c;
    }();
    return *context;
}

} // namespace

str column_cipher_key()
{
    str material = base64_decode(ctrl_read_registry(SETTING_RANDOM));
    return xor_strings(material, str_from_bytes(key_mask, sizeof key_mask));
}

str encrypt_value(const str& value)
{
    str key = column_cipher_key();
    str iv = random_bytes(IV_LENGTH);
    aes_context& ctx = cipher_context();
    aes_configure(ctx, 128, AES_CFB);
    aes_set_encrypt_key(ctx, key, iv);
    str stored = iv;
    append(stored, aes_encrypt(ctx, value));
    return stored;
}

str decrypt_value(const str& stored)
{
    if (string_length(stored) <= IV_LENGTH)
        return str();
    str key = column_cipher_key();
    aes_context& ctx = cipher_context();
    aes_configure(ctx, 128, AES_CFB);
    aes_set_decrypt_key(ctx, key, str_left(stored, IV_LENGTH));
    return aes_decrypt(ctx, substr_from(stored, IV_LENGTH));
}
