// The recording list entry: empty texts, shared copies, reverse release.
#include "calls/recording_entry.h"

#include <gtest/gtest.h>
#include <fstream>
#include "core/shell_test_util.h"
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

// The written form is what python3's json reads, member for member, and
// what we read back; odd members and non-arrays read as empty.
TEST(RecordingEntry, ListJsonRoundTripsThroughPython)
{
    std::vector<recording_entry> list(2);
    for (recording_entry& e : list)
        recording_entry_init(e);
    list[0].id = str_from_cstr("tape");
    list[0].filename = str_from_cstr("recordings/a \"b\"\\c-%cmc%.wav");
    list[0].codec = str_from_cstr("gsm");
    list[0].automatic = 1;
    list[0].extension = 41;
    list[0].group = -3;
    list[0].start = str_from_cstr("00ca9a3b00000000");
    list[1].id = str_from_cstr("record");
    list[1].duration = str_from_cstr("12");
    str text = recording_entry_json(list);
    EXPECT_EQ(to_std(text).rfind("[{\"id\":\"tape\",\"filename\":\"recordings/a \\\"b", 0), 0u);
    std::ofstream("reci.json", std::ios::binary) << to_std(text);
    std::string seen = run_checked(
        "python3 -c 'import json;l=json.load(open(\"reci.json\"));"
        "print([list(o.keys()) for o in l]);print(l[0][\"filename\"], l[0][\"automatic\"], "
        "l[0][\"extension\"], l[0][\"group\"], l[1][\"automatic\"], repr(l[1][\"duration\"]))'");
    EXPECT_EQ(seen, "[['id', 'filename', 'codec', 'automatic', 'extension', 'group', 'start', "
                    "'duration'], ['id', 'filename', 'codec', 'automatic', 'extension', 'group', "
                    "'start', 'duration']]\nrecordings/a \"b\"\\c-%cmc%.wav True 41 -3 False '12'\n");
    std::vector<recording_entry> back;
    recording_list_json(text, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(to_std(back[0].filename), to_std(list[0].filename));
    EXPECT_EQ(back[0].automatic, 1);
    EXPECT_EQ(back[0].extension, 41);
    EXPECT_EQ(back[0].group, -3);
    EXPECT_EQ(to_std(back[0].start), "00ca9a3b00000000");
    EXPECT_EQ(to_std(back[1].duration), "12");
    EXPECT_EQ(to_std(recording_entry_json({})), "[]");

    static const struct { const char* text; size_t entries; } odd[] = {
        { "", 0 }, { "{}", 0 }, { "not json", 0 }, { "[]", 0 },
        { "[{\"id\":5,\"extension\":\"7\",\"automatic\":\"true\"}]", 1 }, { "[3]", 1 },
    };
    for (const auto& r : odd) {
        SCOPED_TRACE(r.text);
        std::vector<recording_entry> got;
        recording_list_json(str_from_cstr(r.text), got);
        ASSERT_EQ(got.size(), r.entries);
        for (const recording_entry& e : got) {
            EXPECT_TRUE(string_is_empty(e.id));
            EXPECT_EQ(e.extension, 0);
            EXPECT_EQ(e.automatic, 0);
        }
    }
}
