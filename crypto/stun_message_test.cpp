// The STUN message record: copies share every slot, destruction empties them.
#include "crypto/stun_message.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

TEST(StunMessage, CopyAndDestroy)
{
    stun_message src;
    src.bytes = str_from_cstr("datagram");
    src.key = str_from_cstr("ice-pwd");
    src.fingerprint = true;
    src.type = 0x0101;
    src.transaction_id = str_fill_byte(7, 12);
    src.cookie = true;
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++)
        src.attributes[i] = str_from_int(i);
    stun_message dst;
    dst.attributes[5] = str_from_cstr("old");
    stun_message_copy(dst, src);
    EXPECT_TRUE(dst.fingerprint && dst.cookie);
    EXPECT_EQ(dst.type, 0x0101u);
    EXPECT_EQ(dst.key.block, src.key.block);
    EXPECT_EQ(dst.transaction_id.block, src.transaction_id.block);
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dst.attributes[i].block, src.attributes[i].block);
    }
    append_cstr(dst.attributes[27], "x");
    EXPECT_EQ(to_std(src.attributes[27]), "27");
    stun_message_destroy(dst);
    EXPECT_TRUE(string_is_empty(dst.bytes) && string_is_empty(dst.key) &&
                string_is_empty(dst.transaction_id));
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++)
        EXPECT_TRUE(string_is_empty(dst.attributes[i]));
    EXPECT_EQ(to_std(src.attributes[5]), "5");
    stun_message_destroy(src);
}
