// Life of the AES context.
#include "crypto/aes.h"
#include <cstring>

// Resets, copies and releases an aes_context; copying goes through the assignment, so a field
// added to the struct has to be handled there and in the reset.
void aes_context_init(aes_context& ctx)
{
    aes_init_tables();
    ctx.mode = 0;
    ctx.block_words = 4;
    ctx.key_words = 4;
    ctx.rounds = 10;
    memset(ctx.round_keys, 0, sizeof ctx.round_keys);
    str_clear(ctx.iv);
}

aes_context& aes_context_assign(aes_context& dst, const aes_context& src)
{
    // Self-assignment would hand memcpy overlapping regions, which it does not allow.
    if (&dst == &src)
        return dst;
    dst.mode = src.mode;
    dst.block_words = src.block_words;
    dst.key_words = src.key_words;
    dst.rounds = src.rounds;
    // Copies the whole array whatever rounds is; 10 rounds use (10 + 1) x 4 = 44 of its 120 words.
    memcpy(dst.round_keys, src.round_keys, sizeof dst.round_keys);
    dst.iv = src.iv;
    return dst;
}

void aes_context_copy(aes_context& dst, const aes_context& src)
{
    aes_context_assign(dst, src);
}

void string_member_destroy(aes_context& ctx)
{
    cleanup(ctx.iv);
}
