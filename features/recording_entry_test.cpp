// The recording list entry: empty texts, shared copies, reverse release.
#include "features/recording_entry.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

TEST(RecordingEntry, InitCopyDestroy)
{
    static str recording_entry::* const texts[] = {
        &recording_entry::id, &recording_entry::filename, &recording_entry::codec,
        &recording_entry::start, &recording_entry::duration,
    };
    recording_entry src;
    recording_entry_init(src);
    for (size_t i = 0; i < std::size(texts); i++) {
        EXPECT_TRUE(string_is_empty(src.*texts[i]));
        src.*texts[i] = str_from_int(static_cast<int>(i) + 100);
    }
    src.automatic = 1;
    src.extension = 12;
    src.group = 30;
    recording_entry dst;
    recording_entry_init(dst);
    recording_entry_copy(dst, src);
    EXPECT_EQ(dst.automatic, 1);
    EXPECT_EQ(dst.extension, 12);
    EXPECT_EQ(dst.group, 30);
    for (auto f : texts) {
        EXPECT_EQ((dst.*f).block, (src.*f).block);
        append_cstr(dst.*f, "x");
        EXPECT_NE(to_std(dst.*f), to_std(src.*f));
    }
    recording_entry_destroy(dst);
    for (auto f : texts)
        EXPECT_TRUE(string_is_empty(dst.*f));
    EXPECT_EQ(to_std(src.filename), "101");
    recording_entry_destroy(src);
}
