// The audio file names REST clients may store.
#include <gtest/gtest.h>

#include <string>

#include "web/rest/media_path.h"

// Runs media_path_ok over a table of names, one rule broken per refused kind: folder, segment,
// separator, control byte and letter case.
TEST(MediaPath, OnlyTheSystemsAudioFolders)
{
    static const struct {
        std::string path;
        bool ok;
    } rows[] = {
        { "", true },
        { "recordings/att1.wav", true },
        { "audio_moh/jazz/track.wav", true },
        { "audio_upload/x.wav", true },
        { "recordings", false },
        { "recordings/", false },
        { "/etc/passwd", false },
        { "../x", false },
        { "recordings/../../x", false },
        { "recordings/./x", false },
        { "recordings//x", false },
        { "recordings\\..\\x", false },
        { "recordings/a\nb", false },
        { std::string("recordings/a\0b", 14), false },
        { "html/index.htm", false },
        { "Recordings/x.wav", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        // Passed with its length: as a C string, the row with the embedded NUL would end at
        // "recordings/a" and be accepted.
        EXPECT_EQ(media_path_ok(str_from_bytes(r.path.data(), static_cast<int64_t>(r.path.size()))), r.ok);
    }
}
