// Tests of the whole-file operations in the test's scratch directory: reads
// of ordinary, /proc and oversized files, partial reads, the atomic
// replacement of write_file and what it leaves behind when it fails,
// appends, directory creation, listings with links, and the log lines.
#include "core/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace fs = std::filesystem;

namespace {

using std::string;

// Paths and contents are built as std::string and turned into str only at the call under test;
// to_std goes the other way for the comparisons.
str S(const string& s) { return from_std(s); }

// A fresh, empty folder of the scratch directory for one test.
string fresh_dir(const string& name)
{
    // Clearing first keeps what an earlier run left behind out of the listings. The name is
    // relative to the working directory, and it comes back unchanged, so tests can build both
    // paths and expected log lines from it.
    fs::remove_all(name);
    fs::create_directories(name);
    return name;
}

// Reads through the standard library rather than read_file, so that a check of a write does not
// rest on the reading code under test. A file that does not open gives an empty string, just as an
// empty file does.
string slurp(const string& path)
{
    std::ifstream in(path, std::ios::binary);
    return string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is closed when the function returns, so the next call sees all the bytes. It creates
// no directories: the parent must exist, and a failure is not reported here.
void put(const string& path, const string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The lines that f logged to the global store, in order.
template <class F>
std::vector<string> lines_logged_by(F f)
{
    // These settings are process-wide and stay in force after the call; they are not put back.
    logging_active = 1;
    set_log_level(LOG_GENERAL, S("9"));
    set_log_length(-1);
    // The counter outlives the call, so no two markers have the same text: the first call logs
    // markers 1 and 2, the next 3 and 4. Equal markers could themselves be folded as repeats.
    static int serial = 0;
    // A line of its own closes any fold of repeats still open.
    log_add_message_global(LOG_GENERAL, 1, 0, S("marker " + std::to_string(++serial)), empty_str);
    // Cleared after the first marker, so neither that marker nor anything logged earlier shows up
    // in the result.
    clear_log();
    f();
    // Closes a fold that the last lines of f may have left open. It is the newest entry at this
    // point and is taken off again below.
    log_add_message_global(LOG_GENERAL, 1, 0, S("marker " + std::to_string(++serial)), empty_str);
    std::vector<string> lines;
    // The list is walked under the log's own mutex, and each text is copied into a std::string, so
    // the result no longer depends on the nodes once the mutex is released.
    mutex_lock(log_mutex, "lines_logged_by", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        lines.push_back(to_std(n->entry.text));
    mutex_unlock(log_mutex, "lines_logged_by", 2);
    // Drops the closing marker. The check is needed because pop_back on an empty vector is
    // undefined.
    if (!lines.empty())
        lines.pop_back();
    return lines;
}

// Sorted because directory_iterator promises no order. It leaves out "." and ".." but does return
// other names with a leading dot, so a temporary file left behind makes a comparison fail. Names
// sort by byte, which puts ".hidden" before "plain".
std::vector<string> names_in(const string& dir)
{
    std::vector<string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ReadFile, ReadsWholeContentAndProcFiles)
{
    string dir = fresh_dir("read");
    // The fixed seed gives the same bytes on every run. The cast below keeps the low byte of each
    // number, so NUL bytes and line ends can occur anywhere and the read must not treat them
    // specially.
    std::mt19937 rng(7);
    string big(300000, '\0');
    for (char& c : big)
        c = static_cast<char>(rng());
    put(dir + "/big.bin", big);
    put(dir + "/one", "x");
    EXPECT_EQ(to_std(read_file(S(dir + "/big.bin"), false)), big);
    EXPECT_EQ(to_std(read_file(S(dir + "/one"), false)), "x");
    // Backslashes are read as slashes.
    EXPECT_EQ(to_std(read_file(S(dir + "\\one"), false)), "x");

    // /proc reports size 0: the text is read in pieces to its end.
    string status = to_std(read_file(S("/proc/self/status"), false));
    // "Name:" stands at the top of the text and "VmPeak:" further down, so finding both shows that
    // reading went on past the start.
    EXPECT_NE(status.find("Name:"), string::npos);
    EXPECT_NE(status.find("VmPeak:"), string::npos);
    string maps = to_std(read_file(S("/proc/self/maps"), false));
    // Every line of maps ends in a newline, so a long text that ends in one was not cut off in the
    // middle of a line.
    EXPECT_GT(maps.size(), 2048u);
    EXPECT_EQ(maps.back(), '\n');

    // A missing file is silent whatever quiet says.
    auto lines = lines_logged_by([&] {
        EXPECT_EQ(to_std(read_file(S(dir + "/missing"), false)), "");
        EXPECT_EQ(to_std(read_file(S(dir + "/missing"), true)), "");
        // An empty path cannot be opened and counts as a missing file: empty result, no line.
        EXPECT_EQ(to_std(read_file(empty_str, false)), "");
    });
    EXPECT_TRUE(lines.empty());
}

// Through an open directory every kind of entry reads as read_file reads
// its path.
TEST(ReadFile, ThroughADirectoryDescriptorAsByPath)
{
    string dir = fresh_dir("read_at");
    std::mt19937 rng(11);
    string big(70000, '\0');
    for (char& c : big)
        c = static_cast<char>(rng());
    put(dir + "/big.bin", big);
    put(dir + "/one", "x");
    put(dir + "/empty", "");
    fs::create_directories(dir + "/sub");
    fs::create_symlink("/proc/self/status", dir + "/status");
    fs::create_symlink("one", dir + "/link");
    // read_file_at only borrows this descriptor: it serves every call below and is closed by the
    // test at the end.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Compares the two functions with each other, so whatever read_file gives for a directory or
    // an empty file, read_file_at must give too. "status" is not in the list because its text can
    // change between two reads.
    for (const char* name : { "big.bin", "one", "empty", "sub", "link", "missing" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(to_std(read_file_at(fd, S(dir), name, false)), to_std(read_file(S(dir + "/" + name), false)));
    }
    // Agreement alone would also hold if both functions were wrong in the same way, so the large
    // file is checked against the known bytes as well.
    EXPECT_EQ(to_std(read_file_at(fd, S(dir), "big.bin", true)), big);
    EXPECT_NE(to_std(read_file_at(fd, S(dir), "status", false)).find("VmPeak:"), string::npos);
    // Four ways to fail before there is anything to read: a missing name, an empty name, an
    // invalid descriptor and a null name. Each gives an empty result without a line, although
    // quiet is false.
    auto lines = lines_logged_by([&] {
        EXPECT_EQ(to_std(read_file_at(fd, S(dir), "missing", false)), "");
        EXPECT_EQ(to_std(read_file_at(fd, S(dir), "", false)), "");
        EXPECT_EQ(to_std(read_file_at(-1, S(dir), "one", false)), "");
        EXPECT_EQ(to_std(read_file_at(fd, S(dir), nullptr, false)), "");
    });
    EXPECT_TRUE(lines.empty());
    close(fd);
}

TEST(ReadFile, OpenBeneathKeepsLinksInsideTheFolder)
{
    string dir = fresh_dir("beneath");
    fs::create_directories(dir + "/root/sub");
    put(dir + "/root/a.txt", "inside");
    put(dir + "/root/sub/b.txt", "deeper");
    put(dir + "/secret.txt", "outside");
    fs::create_symlink("a.txt", dir + "/root/link-in");
    // Contains ".." but only climbs from sub to root, so it stays beneath the folder and must
    // open. What is refused is leaving the folder, not the dots themselves.
    fs::create_symlink("../a.txt", dir + "/root/sub/link-up");
    fs::create_symlink("../secret.txt", dir + "/root/link-out");
    fs::create_symlink(fs::absolute(dir + "/root/a.txt"), dir + "/root/absolute-in");
    // Goes down into sub, back up to root and then one step further, out to the secret file. The
    // harmless start must not hide the last step.
    fs::create_symlink("sub/../../secret.txt", dir + "/root/link-around");
    // Used as a middle component in "etc/passwd": links on the way to the file are held to the
    // same rule as a link in the last place.
    fs::create_symlink("/etc", dir + "/root/etc");
    string root = dir + "/root";
    // O_PATH is enough here, since the descriptor only marks where the resolution of names starts
    // and is never read from.
    int folder = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The names are relative to root, not to dir. The empty name is expected to fail with EXDEV,
    // the answer for a name that leads out, and not with the ENOENT that a plain open gives.
    static const struct {
        const char* name;
        const char* content; // null: refused
        int error;           // errno of a refusal
    } rows[] = {
        { "a.txt", "inside", 0 },
        { "sub/b.txt", "deeper", 0 },
        { "link-in", "inside", 0 },
        { "sub/link-up", "inside", 0 },
        { "link-out", nullptr, EXDEV },
        { "link-around", nullptr, EXDEV },
        { "absolute-in", nullptr, EXDEV },   // an absolute target is never beneath
        { "etc/passwd", nullptr, EXDEV },
        { "../secret.txt", nullptr, EXDEV },
        { "/etc/passwd", nullptr, EXDEV },
        { "missing.txt", nullptr, ENOENT },
        { "", nullptr, EXDEV },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Reset for each row, so that an EXDEV left over from the row before cannot pass for this
        // row's error.
        errno = 0;
        int fd = open_beneath(folder, root.c_str(), r.name);
        if (r.content == nullptr) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, r.error);
            continue;
        }
        ASSERT_GE(fd, 0);
        // read_open_descriptor closes fd, so the loop must not close it again.
        EXPECT_EQ(to_std(read_open_descriptor(fd, S(root + "/" + r.name), true)), r.content);
    }
    // An invalid folder or file descriptor is an ordinary failure: -1 from the one function, an
    // empty text from the other.
    EXPECT_EQ(open_beneath(-1, root.c_str(), "a.txt"), -1);
    EXPECT_EQ(to_std(read_open_descriptor(-1, S("x"), true)), "");
    close(folder);
}

TEST(ReadFile, RefusesFilesTooLargeForAString)
{
    string dir = fresh_dir("huge");
    string path = dir + "/sparse";
    {
        // truncate needs an existing file. The braces end the stream's life, and so close the
        // file, before its size is changed.
        std::ofstream touch(path);
    }
    // Sparse: no disk space is used.
    ASSERT_EQ(truncate(path.c_str(), int64_t(1) << 31), 0);
    auto lines = lines_logged_by([&] {
        // Called with quiet set, yet the line is still expected: quiet does not cover a file that
        // is too large. This read and the partial one below log one line each, hence the two
        // lines.
        EXPECT_EQ(string_length(read_file(S(path), true)), 0);
        int32_t total = -1;
        int64_t mtime = -1;
        // Starts with text in it to show that a refused read empties content rather than leaving
        // the caller's old value.
        str part = S("stale");
        EXPECT_FALSE(read_file_part(S(path), 0, 10, total, mtime, part));
        EXPECT_EQ(to_std(part), "");
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Could not read " + path + ": file too large");
    // Sizes are int64_t, so the file that is too large to read still reports its true size.
    EXPECT_EQ(file_size(S(path)), int64_t(1) << 31);
}

TEST(ReadFile, PartsByOffsetAndLength)
{
    string dir = fresh_dir("part");
    put(dir + "/twelve", "0123456789ab");
    // The file has 12 bytes, so offset 10 with maximum 5 gives the 2 that are left, "ab". Offset
    // 12 is exactly the end and gives nothing. Offset -3 with maximum 2 starts at 0 and still
    // gives 2 bytes, "01"; the maximum is not shortened by the negative part. A maximum of 0 or
    // less reads nothing, but the call still succeeds.
    static const struct {
        int offset, maximum;
        const char* want;
    } rows[] = {
        { 10, 5, "ab" }, { 0, 5, "01234" }, { 0, 100, "0123456789ab" }, { 11, 1, "b" },
        { 12, 5, "" },   { 20, 5, "" },     { 3, 0, "" },               { 3, -4, "" },
        { -3, 2, "01" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.offset) + "/" + std::to_string(r.maximum));
        // None of the starting values can be a right answer, so the checks below show that each
        // output was really set, also in the rows that read nothing.
        int32_t total = -1;
        int64_t mtime = -1;
        str content = S("stale");
        EXPECT_TRUE(read_file_part(S(dir + "/twelve"), r.offset, r.maximum, total, mtime, content));
        EXPECT_EQ(to_std(content), r.want);
        EXPECT_EQ(total, 12);
        EXPECT_EQ(mtime, file_mtime(S(dir + "/twelve")));
    }
    int32_t total = 0;
    int64_t mtime = 0;
    str content;
    EXPECT_FALSE(read_file_part(S(dir + "/missing"), 0, 5, total, mtime, content));
    EXPECT_FALSE(read_file_part(empty_str, 0, 5, total, mtime, content));

    // A /proc file has no size in its status: the total is what was read.
    string whole = to_std(read_file(S("/proc/self/cmdline"), false));
    // The part read below covers bytes 2 to 4, so the text must have at least 5 for the comparison
    // to mean anything.
    ASSERT_GT(whole.size(), 4u);
    EXPECT_TRUE(read_file_part(S("/proc/self/cmdline"), 2, 3, total, mtime, content));
    EXPECT_EQ(to_std(content), whole.substr(2, 3));
    EXPECT_EQ(total, static_cast<int32_t>(whole.size()));
}

TEST(FileStatus, ExistsSizeTimeAndDirectory)
{
    string dir = fresh_dir("status");
    put(dir + "/empty", "");
    put(dir + "/one", "1");
    put(dir + "/five", "12345");
    // The first entry is the access time, the second the modification time. They differ so that a
    // mix-up of the two shows in the file_mtime check.
    struct timespec times[2] = { { 1000000000, 0 }, { 1234567890, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/five").c_str(), times, 0), 0);
    // The paths are literals, so their "status" must match the name given to fresh_dir. An empty
    // file exists on the disk but does not count for file_exists, while a directory does, with or
    // without a trailing slash.
    static const struct {
        const char* path;
        bool exists;
        int64_t size;
        bool directory;
    } rows[] = {
        { "status/empty", false, 0, false }, { "status/one", true, 1, false },
        { "status/five", true, 5, false },   { "status/missing", false, 0, false },
        { "status", true, 0, true },         { "status/", true, 0, true },
        { "", false, 0, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(file_exists(S(r.path)), r.exists);
        // The size of a directory depends on the file system, so it is not compared; the 0 in
        // those rows is unused.
        if (!r.directory) {
            EXPECT_EQ(file_size(S(r.path)), r.size);
        }
        EXPECT_EQ(is_directory(S(r.path)), r.directory);
    }
    EXPECT_EQ(file_mtime(S("status/five")), 1234567890);
    EXPECT_EQ(file_mtime(S("status/missing")), 0);
}

TEST(WriteFile, WritesCreatesDirectoriesAndTruncates)
{
    string dir = fresh_dir("write");
    std::mt19937 rng(11);
    // 256 KiB is 262144 bytes, so 700000 bytes take two full pieces and a last one of 175712.
    // Random bytes would show a piece that was lost, repeated or out of place.
    string big(700000, '\0'); // several 256 KiB pieces
    for (char& c : big)
        c = static_cast<char>(rng());
    EXPECT_TRUE(write_file(S(big), S(dir + "/a/b/big")));
    EXPECT_EQ(slurp(dir + "/a/b/big"), big);

    // A backslash separates directory and file name like a slash...
    EXPECT_TRUE(write_file(S("bs"), S(dir + "/sub\\f.txt")));
    EXPECT_EQ(slurp(dir + "/sub/f.txt"), "bs");
    // ...but removal takes the path as given, and finds nothing.
    auto lines = lines_logged_by([&] { remove_file(S(dir + "/sub\\f.txt"), false); });
    EXPECT_EQ(lines, std::vector<string>{ "Cannot remove file " + dir + "/sub\\f.txt" });
    EXPECT_TRUE(fs::exists(dir + "/sub/f.txt"));
    lines = lines_logged_by([&] { remove_file(S(dir + "/sub\\f.txt"), true); });
    EXPECT_TRUE(lines.empty());
    remove_file(S(dir + "/sub/f.txt"), false);
    EXPECT_FALSE(fs::exists(dir + "/sub/f.txt"));

    // Empty content: an empty file, created or truncated.
    EXPECT_TRUE(write_file(empty_str, S(dir + "/new-empty")));
    EXPECT_TRUE(fs::exists(dir + "/new-empty"));
    EXPECT_EQ(fs::file_size(dir + "/new-empty"), 0u);
    // The target held 700000 bytes until now, so a size of 0 shows that nothing of the old content
    // remains.
    EXPECT_TRUE(write_file(empty_str, S(dir + "/a/b/big")));
    EXPECT_EQ(fs::file_size(dir + "/a/b/big"), 0u);

    // Replacing leaves no temporary file beside the target.
    EXPECT_TRUE(write_file(S("v2"), S(dir + "/sub/g")));
    EXPECT_TRUE(write_file(S("v3"), S(dir + "/sub/g")));
    EXPECT_EQ(names_in(dir + "/sub"), std::vector<string>{ "g" });
}

TEST(WriteFile, ReplacedFileKeepsModeAndLinksAreWrittenThrough)
{
    string dir = fresh_dir("mode");
    put(dir + "/private", "old");
    // With the common umask of 022 a newly created file would get 0644 or 0755. Finding 0640
    // afterwards therefore means that the mode was carried over from the replaced file.
    ASSERT_EQ(chmod((dir + "/private").c_str(), 0640), 0);
    EXPECT_TRUE(write_file(S("new"), S(dir + "/private")));
    EXPECT_EQ(slurp(dir + "/private"), "new");
    struct stat st;
    ASSERT_EQ(stat((dir + "/private").c_str(), &st), 0);
    // The mask removes the file type, which st_mode holds in its higher bits, and keeps the
    // permissions with the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    put(dir + "/target", "old");
    fs::create_symlink("target", dir + "/link");
    EXPECT_TRUE(write_file(S("through"), S(dir + "/link")));
    // A rename onto the link's own path would have put a regular file in its place, so the link
    // has to be resolved before the temporary file is moved.
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    EXPECT_EQ(slurp(dir + "/target"), "through");

    // Something that is not a regular file is written in place, not
    // replaced by one.
    EXPECT_TRUE(write_file(S("discarded"), S("/dev/null")));
    // lstat looks at the path itself, so this also notices if the device had been replaced by
    // something else.
    ASSERT_EQ(lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(WriteFile, FailureKeepsTheOldContent)
{
    string dir = fresh_dir("fail");
    put(dir + "/keep", "old content");
    put(dir + "/plain", "a regular file");
    fs::create_directories(dir + "/busy/inner");

    // The process may not write files past 4 KiB: the write fails in the
    // middle, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    small.rlim_cur = 4096;
    std::vector<string> lines;
    bool written = true;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Of the 100000 bytes at most 4096 fit, so the failure comes after part of the content has
    // been written. The limit is lifted right after this call, before any check can fail and write
    // its report.
    lines = lines_logged_by([&] { written = write_file(S(string(100000, 'n')), S(dir + "/keep")); });
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    EXPECT_EQ(lines, std::vector<string>{ "Could not write " + dir + "/keep" });
    EXPECT_EQ(slurp(dir + "/keep"), "old content");

    static const struct {
        const char* path;
        const char* line;
    } rows[] = {
        // The parent is a regular file: nothing can be created below it.
        { "fail/plain/x", "Could not open fail/plain/x for writing" },
        { "fail/plain/deeper/x", "Could not open fail/plain/deeper/x for writing" },
        // A directory with entries cannot be replaced by a file.
        { "fail/busy", "Could not open fail/busy for writing" },
        { "fail/busy/", "Could not open fail/busy/ for writing" },
        { "", "Could not open  for writing" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        lines = lines_logged_by([&] { EXPECT_FALSE(write_file(S("new"), S(r.path))); });
        EXPECT_EQ(lines, std::vector<string>{ r.line });
    }
    EXPECT_EQ(slurp(dir + "/plain"), "a regular file");
    EXPECT_TRUE(fs::is_directory(dir + "/busy/inner"));
    // Also covers the temporary files: neither the write that broke off nor the refused ones may
    // leave one behind.
    EXPECT_EQ(names_in(dir), (std::vector<string>{ "busy", "keep", "plain" }));
}

// Each sync level replaces the file whole the same way; only how far the
// bytes reach the disk differs, which a test cannot see.
TEST(WriteFile, EverySyncLevelReplacesTheFile)
{
    string dir = fresh_dir("sync");
    for (file_sync sync : { FILE_SYNC_NONE, FILE_SYNC_DATA, FILE_SYNC_DIRECTORY }) {
        SCOPED_TRACE(static_cast<int>(sync));
        // Puts the old content back for each level, so that every pass replaces a file. The new
        // content carries the level's number, so a result left from an earlier pass would not
        // match.
        put(dir + "/f", "old");
        string content = "new " + std::to_string(static_cast<int>(sync));
        EXPECT_TRUE(write_file_synced(S(content), S(dir + "/f"), sync));
        EXPECT_EQ(slurp(dir + "/f"), content);
        // Here the file and both directories above it are missing. They are removed at the end of
        // the pass, so the next level has to create them again.
        EXPECT_TRUE(write_file_synced(S("deep"), S(dir + "/a/b/g"), sync));
        EXPECT_EQ(slurp(dir + "/a/b/g"), "deep");
        EXPECT_EQ(names_in(dir), (std::vector<string>{ "a", "f" })) << "no temporary file left";
        fs::remove_all(dir + "/a");
    }
    EXPECT_TRUE(sync_directory_of(S(dir + "/f")));
    EXPECT_TRUE(sync_directory_of(S("no-slash"))) << "the working directory";
    // The last slash is also the first character, so the part before it is empty and has to be
    // taken as the root directory.
    EXPECT_TRUE(sync_directory_of(S("/etc")));
    EXPECT_FALSE(sync_directory_of(S("missing-dir/f")));
    // remove_file says whether a file went.
    EXPECT_TRUE(remove_file(S(dir + "/f"), true));
    EXPECT_FALSE(remove_file(S(dir + "/f"), true));
}

// A new file appears whole under its one name; an existing one is replaced
// as write_file_synced does, and a missing directory is made.
TEST(WriteFile, CreatedFileHasNoOtherName)
{
    string dir = fresh_dir("created");
    for (file_sync sync : { FILE_SYNC_NONE, FILE_SYNC_DATA, FILE_SYNC_DIRECTORY }) {
        SCOPED_TRACE(static_cast<int>(sync));
        // The lengths are 5000, 5001 and 5002 for the three levels, so each pass expects a
        // different content.
        string content(5000 + static_cast<int>(sync), 'c');
        EXPECT_TRUE(write_created_file_synced(S(content), S(dir + "/new"), sync));
        EXPECT_EQ(slurp(dir + "/new"), content);
        EXPECT_EQ(names_in(dir), (std::vector<string>{ "new" }));
        // The path exists now, so this call has to take the replacing way, where the one above
        // created the file.
        EXPECT_TRUE(write_created_file_synced(S("again"), S(dir + "/new"), sync));
        EXPECT_EQ(slurp(dir + "/new"), "again");
        EXPECT_TRUE(write_created_file_synced(S(""), S(dir + "/a/b/empty"), sync));
        EXPECT_EQ(slurp(dir + "/a/b/empty"), "");
        EXPECT_EQ(names_in(dir), (std::vector<string>{ "a", "new" })) << "no temporary file left";
        // Both paths must be gone before the next level, or it would replace the files instead of
        // creating them.
        fs::remove_all(dir + "/a");
        fs::remove(dir + "/new");
    }
    fs::create_directories(dir + "/sub");
    // The directory is empty, so no entries inside protect it: a file must not take the place of
    // even an empty directory.
    EXPECT_FALSE(write_created_file_synced(S("x"), S(dir + "/sub"), FILE_SYNC_NONE))
        << "a directory is not replaced";
    EXPECT_TRUE(fs::is_directory(dir + "/sub"));
}

TEST(WriteFile, StagedFileTakesItsNameOnlyWhenFinished)
{
    string dir = fresh_dir("staged");
    put(dir + "/old", "old");
    ASSERT_EQ(chmod((dir + "/old").c_str(), 0640), 0);
    put(dir + "/target", "old");
    fs::create_symlink("target", dir + "/link");
    // One target of each kind: an existing file, a name not yet in use and a symbolic link. Each
    // keeps its staged_file, because the finish happens in a separate loop after all of them are
    // staged, as a bulk writer would do it.
    struct {
        string name;
        staged_file staged;
    } files[] = { { "old", {} }, { "new", {} }, { "link", {} } };
    for (auto& f : files)
        ASSERT_TRUE(stage_file(S("staged " + f.name), S(dir + "/" + f.name), f.staged));
    // Nothing is in place before the finish: a kill here leaves the old
    // files and a temporary each, nothing part-written under a real name.
    EXPECT_EQ(slurp(dir + "/old"), "old");
    EXPECT_FALSE(fs::exists(dir + "/new"));
    EXPECT_EQ(slurp(dir + "/target"), "old");
    int temporaries = 0;
    for (const auto& e : fs::directory_iterator(dir))
        temporaries += e.path().filename().string().find(".tmp") != string::npos ? 1 : 0;
    EXPECT_EQ(temporaries, 3);

    for (auto& f : files)
        EXPECT_TRUE(finish_staged_file(f.staged));
    EXPECT_EQ(slurp(dir + "/old"), "staged old");
    EXPECT_EQ(slurp(dir + "/new"), "staged new");
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    EXPECT_EQ(slurp(dir + "/target"), "staged link");
    struct stat st;
    ASSERT_EQ(stat((dir + "/old").c_str(), &st), 0);
    // The mode of the old file must survive the two-step way too, although stage and finish are
    // separate calls.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), string::npos) << e.path();

    // A temporary gone before its finish: a failure, the target untouched.
    staged_file lost;
    ASSERT_TRUE(stage_file(S("lost"), S(dir + "/old"), lost));
    // Takes away the source of the rename, so the finish has nothing to move onto the target.
    fs::remove(to_std(lost.temporary));
    EXPECT_FALSE(finish_staged_file(lost));
    EXPECT_EQ(slurp(dir + "/old"), "staged old");
}

TEST(AppendFile, AppendsAndCreates)
{
    string dir = fresh_dir("append");
    EXPECT_TRUE(append_file(S("one,"), S(dir + "/x/log.txt")));
    EXPECT_TRUE(append_file(S("two"), S(dir + "/x/log.txt")));
    // Appending nothing succeeds and leaves the earlier bytes alone, unlike write_file, where
    // empty content empties the file.
    EXPECT_TRUE(append_file(empty_str, S(dir + "/x/log.txt")));
    EXPECT_EQ(slurp(dir + "/x/log.txt"), "one,two");
    put(dir + "/plain", "");
    // plain is a regular file and cannot hold an entry, so the directory cannot be made. The
    // failure only shows at the open, with the same line as for write_file.
    auto lines = lines_logged_by([&] { EXPECT_FALSE(append_file(S("z"), S(dir + "/plain/y"))); });
    EXPECT_EQ(lines, std::vector<string>{ "Could not open " + dir + "/plain/y for writing" });
}

TEST(MakeDirs, CreatesEverythingAboveTheLastComponent)
{
    string dir = fresh_dir("mkdirs");
    // The doubled slash must count as one separator: a and b are made, and c.txt, as the last
    // component, is not.
    make_dirs(S(dir + "/a//b/c.txt"));
    EXPECT_TRUE(fs::is_directory(dir + "/a/b"));
    EXPECT_FALSE(fs::exists(dir + "/a/b/c.txt"));
    string absolute = fs::absolute(dir).string();
    make_dirs(S(absolute + "\\p\\q\\r"));
    EXPECT_TRUE(fs::is_directory(dir + "/p/q"));
    EXPECT_FALSE(fs::exists(dir + "/p/q/r"));
    // Neither path has a directory to create above its last component; the calls only have to
    // return.
    make_dirs(S("/"));
    make_dirs(empty_str);
}

TEST(ListDirectory, ListsEntriesAndFollowsShortLinks)
{
    string dir = fresh_dir("list");
    put(dir + "/file", "12345");
    fs::create_directories(dir + "/sub");
    fs::create_symlink("sub", dir + "/to-sub");
    fs::create_symlink(fs::absolute(dir + "/file"), dir + "/to-file");
    fs::create_symlink("nowhere", dir + "/dangling");
    // A target longer than 255 bytes is not followed.
    string long_dir = dir + "/" + string(200, 'd') + "/" + string(100, 'e');
    fs::create_directories(long_dir);
    fs::create_symlink(fs::absolute(long_dir), dir + "/long");

    std::vector<file_entry> entries;
    list_directory(entries, S(dir + "/"));
    // Keyed by name because the listing comes in the system's order, which a test cannot rely on.
    std::map<string, std::pair<bool, uint64_t>> seen;
    for (const file_entry& e : entries)
        seen[to_std(e.name)] = { e.is_directory, e.size };
    // The seven are file, sub, to-sub, to-file, dangling, long and the directory of 200 d's. The
    // directory of e's inside that one is not listed, since the listing does not go down into
    // sub-directories.
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen.count("."), 0u);
    EXPECT_EQ(seen.count(".."), 0u);
    EXPECT_EQ(seen["file"], std::make_pair(false, uint64_t(5)));
    EXPECT_TRUE(seen["sub"].first);
    EXPECT_TRUE(seen["to-sub"].first);
    EXPECT_EQ(seen["to-file"], std::make_pair(false, uint64_t(5)));
    EXPECT_EQ(seen["dangling"], std::make_pair(false, uint64_t(7))); // the link's own size
    EXPECT_FALSE(seen["long"].first);
    // As for the dangling link, the size is that of the link itself, which is the length of its
    // target.
    EXPECT_GT(seen["long"].second, 255u);

    // A missing directory adds nothing; the list is appended to.
    list_directory(entries, S(dir + "/missing"));
    EXPECT_EQ(entries.size(), 7u);
    // sub is empty, so the count must stay at 7: nothing is added, and the entries already there
    // are not cleared.
    list_directory(entries, S(dir + "/sub"));
    EXPECT_EQ(entries.size(), 7u);
}

TEST(RenameFile, ReplacesAndLogsFailures)
{
    string dir = fresh_dir("rename");
    put(dir + "/a", "A");
    put(dir + "/b", "B");
    auto lines = lines_logged_by([&] { rename_file(S(dir + "/a"), S(dir + "/b")); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(slurp(dir + "/b"), "A");
    EXPECT_FALSE(fs::exists(dir + "/a"));
    // The first rename took a away, so this one has no source, and the line must name both paths.
    lines = lines_logged_by([&] { rename_file(S(dir + "/a"), S(dir + "/c")); });
    EXPECT_EQ(lines, std::vector<string>{ "Cannot rename file " + dir + "/a to " + dir + "/c" });

    // A NUL byte would cut the path short: refused instead.
    lines = lines_logged_by([&] { remove_file(S(dir + string("/b\0x", 4)), false); });
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(fs::exists(dir + "/b"));
}

TEST(RemoveDirectoryTree, EmptiesTheTreeButNeverFollowsALink)
{
    string dir = fresh_dir("tree");
    // Lies beside the tree and not in it, so that only a link can lead there.
    string outside = fresh_dir("tree-outside");
    put(outside + "/keep", "k");
    fs::create_directories(outside + "/sub");
    put(outside + "/sub/keep", "k");
    put(dir + "/a", "a");
    put(dir + "/.hidden-file", "h");
    fs::create_directories(dir + "/plain/deeper");
    put(dir + "/plain/b", "b");
    put(dir + "/plain/deeper/c", "c");
    fs::create_directories(dir + "/.hidden");
    put(dir + "/.hidden/d", "d");
    // Links to a directory and to a file outside, absolute and relative.
    fs::create_directory_symlink(fs::absolute(outside), dir + "/to-outside");
    // Read from tree/plain, where the link lies: the first ".." gives tree, the second the scratch
    // directory, and from there the path leads to tree-outside/sub.
    fs::create_directory_symlink("../../tree-outside/sub", dir + "/plain/to-sub");
    fs::create_symlink(fs::absolute(outside + "/keep"), dir + "/to-file");
    fs::create_symlink("nowhere", dir + "/dangling");

    auto lines = lines_logged_by([&] { remove_directory_tree(S(dir)); });
    EXPECT_TRUE(lines.empty()) << "quietly";
    // The leading dot protects directories only: .hidden-file is gone like any other file, while
    // .hidden is still there. The links have gone as well, including the dangling one.
    EXPECT_EQ(names_in(dir), (std::vector<string>{ ".hidden", "plain" }));
    EXPECT_EQ(names_in(dir + "/plain"), std::vector<string>{ "deeper" });
    EXPECT_TRUE(names_in(dir + "/plain/deeper").empty());
    EXPECT_EQ(names_in(dir + "/.hidden"), std::vector<string>{ "d" }) << "a hidden directory stays whole";
    EXPECT_EQ(names_in(outside), (std::vector<string>{ "keep", "sub" }));
    EXPECT_EQ(names_in(outside + "/sub"), std::vector<string>{ "keep" });

    // The directory given may be a link itself: what lies below it goes.
    put(outside + "/sub/also", "x");
    fs::create_directory_symlink(fs::absolute(outside + "/sub"), dir + "/plain/link-top");
    // Only the path given is followed, so both keep and also are removed from the directory behind
    // the link.
    remove_directory_tree(S(dir + "/plain/link-top"));
    EXPECT_TRUE(names_in(outside + "/sub").empty());
    // Nothing there, nothing done.
    remove_directory_tree(S(dir + "/missing"));
    remove_directory_tree(S(dir + "/plain/deeper/nothing"));
    remove_directory_tree(empty_str);
    EXPECT_TRUE(fs::exists(dir + "/.hidden/d"));
}

TEST(WriteFile, ViaAnotherDirectoryLeavesNoTemporaryBesideTheTarget)
{
    string dir = fresh_dir("via");
    fs::create_directories(dir + "/tmp");
    // The data directory does not exist yet and is made by the call. The temporary directory is
    // given once without and once with a trailing slash, and both must work.
    EXPECT_TRUE(write_file_via(S("one"), S(dir + "/data/x.bin"), S(dir + "/tmp"), FILE_SYNC_NONE));
    EXPECT_EQ(slurp(dir + "/data/x.bin"), "one");
    EXPECT_TRUE(write_file_via(S("two"), S(dir + "/data/x.bin"), S(dir + "/tmp/"), FILE_SYNC_DATA));
    EXPECT_EQ(slurp(dir + "/data/x.bin"), "two");
    EXPECT_EQ(names_in(dir + "/data"), std::vector<string>{ "x.bin" });
    // The rename moves the temporary file away, so success leaves this directory empty.
    EXPECT_TRUE(names_in(dir + "/tmp").empty());
    // A temporary directory that does not exist: refused, the old file kept.
    auto lines = lines_logged_by([&] {
        // Directories missing above the target are created, but a missing temporary directory is
        // not. The line names the target that the caller asked for, not the temporary file that
        // could not be opened.
        EXPECT_FALSE(write_file_via(S("three"), S(dir + "/data/x.bin"), S(dir + "/none"), FILE_SYNC_NONE));
    });
    EXPECT_EQ(lines, std::vector<string>{ "Could not open " + dir + "/data/x.bin for writing" });
    EXPECT_EQ(slurp(dir + "/data/x.bin"), "two");
}
