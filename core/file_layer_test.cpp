// Tests of the file layer's own rules: the guard that keeps names inside the
// directories and the directory paths.
#include "core/file_layer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/test_util.h"

namespace {

using std::string;

str S(const string& s) { return from_std(s); }

} // namespace

// Trimming comes before the other checks: " a.txt\r\n" passes, while " /etc/x" and "\t.hidden"
// fail on what is left. A colon may only end the name, so "x:" passes and "a:b:" fails.
TEST(SafeFileName, KeepsNamesInsideTheDirectory)
{
    static const struct {
        // A std::string keeps embedded NUL bytes; as a C string "a\0b" would end at "a", a safe
        // name.
        string name;
        bool safe;
    } rows[] = {
        { "cfg/a.xml", true },
        { "index.htm", true },
        { "a/b/c.htm", true },
        { " a.txt\r\n", true },
        { "x:", true },
        { "a.b.c", true },
        { "../x", false },
        { "x/../y", false },
        { "a..b", false },
        { "...", false },
        { ".hidden", false },
        { "a/.git/config", false },
        { "/etc/x", false },
        { "\\x", false },
        { "dir\\file", false },
        { "c:x", false },
        { "a:b:", false },
        { "   ", false },
        { "", false },
        { string("a\0b", 3), false },
        { string("\0../x", 5), false },
        { "a//b", false },
        { "a/", false },
        { " /etc/x", false },
        { "\t.hidden", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(is_safe_file_name(S(r.name)), r.safe);
    }
}

// One backslash anywhere decides the separator, so "a\\b/c" gains a backslash despite its later
// slash.
TEST(SetDirPath, AddsTheMissingSeparator)
{
    static const struct {
        const char* path;
        const char* want;
    } rows[] = {
        { "web", "web/" },         { "web/", "web/" },         { "c:\\web", "c:\\web\\" },
        { "c:\\web\\", "c:\\web\\" }, { "a\\b/c", "a\\b/c\\" }, { "a/b\\", "a/b\\" },
        { "/srv/pbx", "/srv/pbx/" }, { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        // Starts non-empty so the "" row proves that an empty path replaces the old value.
        str dir = S("old");
        set_dir_path(dir, S(r.path));
        EXPECT_EQ(to_std(dir), r.want);
    }
    // The directory is process-wide and is not restored afterwards.
    set_user_dir(S("users-here"));
    EXPECT_EQ(to_std(get_user_dir()), "users-here/");
}
