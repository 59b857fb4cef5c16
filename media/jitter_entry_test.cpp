// The jitter-buffer entry: numbers then a shared payload.
#include "media/jitter_entry.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

TEST(JitterEntry, CopyAssignDestroy)
{
    jitter_entry src;
    jitter_entry_init(src);
    src.sequence = 70000; // past the 16-bit wrap
    src.codec = 8;
    src.payload = str_fill_byte(0xd5, 160);
    jitter_entry dst;
    // An older payload, so that the copy has to replace one.
    dst.payload = str_from_cstr("old");
    jitter_entry_copy(dst, src);
    EXPECT_EQ(dst.sequence, 70000);
    EXPECT_EQ(dst.codec, 8);
    // The same block address shows that the bytes are shared, not duplicated.
    EXPECT_EQ(dst.payload.block, src.payload.block);
    jitter_entry other;
    EXPECT_EQ(&jitter_entry_assign(other, src), &other);
    EXPECT_EQ(&jitter_entry_assign(other, other), &other);
    EXPECT_EQ(string_length(other.payload), 160);
    // Writing through one holder must not show in the other: src keeps its first byte.
    set_char_at(dst.payload, 0, 0);
    EXPECT_EQ(string_char_at(src.payload, 0), 0xd5);
    // Two holders let go, and the block must outlive them for src.
    jitter_entry_destroy(dst);
    jitter_entry_destroy(other);
    EXPECT_TRUE(string_is_empty(dst.payload));
    EXPECT_EQ(string_length(src.payload), 160);
    jitter_entry_init(src);
    EXPECT_EQ(src.sequence, 0);
    EXPECT_TRUE(string_is_empty(src.payload));
}
