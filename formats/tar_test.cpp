// The tar writer and reader: header bytes, the size limit, the field
// parsers, and archives read by GNU tar and python3's tarfile
// (tar_test.py) in both directions.
#include "formats/tar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace fs = std::filesystem;

namespace {

// Tests the writer by its raw bytes, the field parsers with tables, and the reader on the writer's
// archives, on damaged ones and on those of other tools. Most cases go through archive_of and
// entries_of, which turn a list of names and contents into archive bytes and back. Cases that
// count log lines call fresh_log first, because the log is shared by the whole process. The cases
// on disk work in directories below the working directory and delete old ones before they start.
str S(const std::string& s) { return from_std(s); }

std::string joined(const std::vector<str>& chunks)
{
    std::string out;
    for (const str& c : chunks)
        out += to_std(c);
    return out;
}

// No limit is set, so every file has to go in; a refused one is reported under its name and the
// rest are still added.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& files)
{
    tar_writer w;
    tar_writer_init(w);
    for (const auto& f : files)
        EXPECT_TRUE(tar_add_file(w, S(f.first), S(f.second))) << f.first;
    std::vector<str> out;
    tar_finish(w, out);
    return joined(out);
}

std::map<std::string, std::string> entries_of(const std::string& archive)
{
    std::map<str, str> entries;
    tar_read_entries(S(archive), entries);
    std::map<std::string, std::string> out;
    for (const auto& e : entries)
        out[to_std(e.first)] = to_std(e.second);
    return out;
}

void write_whole(const std::string& path, const std::string& content)
{
    std::ofstream f(path, std::ios::binary);
    f << content;
}

// An empty log whose next line is not taken for a repeat of an earlier one.
void fresh_log()
{
    log_capture_all();
    static int cases = 0;
    log_add_message_global(LOG_GENERAL, 0, 0, S("test: case " + std::to_string(++cases)), empty_str);
    clear_log();
}

std::string script() { return "python3 '" + source_path("formats/tar_test.py") + "'"; }

// Looks at exit codes only. The peer tests are skipped without these programs, so the byte tests
// have to stand on their own.
bool have_tools() { return run_ok("tar --version") && run_ok("python3 -c 'import tarfile'"); }

// Contents whose lengths meet every padding case.
const std::vector<std::pair<std::string, std::string>> odd_files = {
    { "domain.xml", "<?xml version=\"1.0\"?>\r\n<domain/>" },
    { "1", std::string(512, 'a') },
    { "10", "" },
    { "2", pseudo_random(513, 7) },
    { "recordings/x.wav", pseudo_random(1, 3) },
    { std::string(98, 'n'), pseudo_random(4095, 11) },
};

} // namespace

TEST(Tar, ThreeByteFileMakesTheTwoKilobyteArchive)
{
    tar_writer w;
    tar_writer_init(w);
    ASSERT_TRUE(tar_add_file(w, S("abc.txt"), S("xyz")));
    std::vector<str> out;
    tar_finish(w, out);
    std::string a = joined(out);
    // A header block, one block for the three bytes and two end blocks: 4 * 512 = 2048.
    ASSERT_EQ(a.size(), 2048u);
    EXPECT_EQ(a.substr(0, 8), std::string("abc.txt\0", 8));
    EXPECT_EQ(a.substr(100, 8), std::string("0100644\0", 8));
    // 500 is 7 * 64 + 6 * 8 + 4, octal 764; the group below, 100, is 64 + 4 * 8 + 4, octal 144.
    EXPECT_EQ(a.substr(108, 8), std::string("0000764\0", 8));
    EXPECT_EQ(a.substr(116, 8), std::string("0000144\0", 8));
    EXPECT_EQ(a.substr(124, 12), std::string("00000000003\0", 12));
    EXPECT_EQ(a[147], 0);
    EXPECT_EQ(a[156], '0');
    EXPECT_EQ(a.substr(257, 8), std::string(8, '\0')) << "no magic";
    EXPECT_EQ(a.substr(512, 3), "xyz");
    // 509 bytes fill the content block after "xyz" and 1024 are the two end blocks.
    EXPECT_EQ(a.substr(515), std::string(509 + 1024, '\0'));
    EXPECT_EQ(tar_parse_octal(S(a.substr(136, 11))), static_cast<int32_t>(w.mtime));
}

TEST(Tar, ChecksumFieldIsSixDigitsNulBlankOverTheBlankedSum)
{
    tar_writer w;
    tar_writer_init(w);
    tar_add_file(w, S("a"), S("1"));
    tar_add_directory(w, S("recordings"));
    // A long name of high characters gives a large sum. The 0xff content must not count, as the
    // checksum covers the header alone.
    tar_add_file(w, S(std::string(98, '~')), S(std::string(777, '\xff')));
    for (const str& chunk : w.chunks) {
        // The chunks hold contents and paddings as well. None of those here is 512 bytes long (1,
        // 511, 777 and 247), so length and the first mode digit pick out the headers.
        if (string_length(chunk) != 512 || string_char_at(chunk, 100) != '0')
            continue;
        std::string h = to_std(chunk);
        SCOPED_TRACE(h.substr(0, 20));
        EXPECT_EQ(h[154], 0);
        EXPECT_EQ(h[155], ' ');
        // The sum is worked out again here, so that a mistake in tar_checksum cannot confirm
        // itself.
        unsigned sum = 0;
        for (int i = 0; i < 512; i++)
            sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(h[i]);
        EXPECT_EQ(tar_parse_octal(S(h.substr(148, 6))), static_cast<int32_t>(sum));
        EXPECT_EQ(tar_checksum(chunk), sum);
    }
}

TEST(Tar, DirectoryHeader)
{
    tar_writer w;
    tar_writer_init(w);
    ASSERT_TRUE(tar_add_directory(w, S("recordings")));
    // A directory is a header alone, with no content or padding chunk after it.
    ASSERT_EQ(w.chunks.size(), 1u);
    std::string h = to_std(w.chunks[0]);
    EXPECT_EQ(h.substr(0, 12), std::string("recordings/\0", 12));
    EXPECT_EQ(h.substr(100, 8), std::string("0040755\0", 8));
    EXPECT_EQ(h.substr(124, 12), std::string("00000000000\0", 12));
    EXPECT_EQ(h[156], '5');
    EXPECT_EQ(w.written, 512u);
}

TEST(Tar, PaddingAndWrittenCount)
{
    // The lengths lie on both sides of a block edge: 511 needs one byte of padding, 512 none, and
    // 513 starts a new block and needs 511.
    static const struct {
        int length;
        int padding;
    } rows[] = { { 0, 0 }, { 1, 511 }, { 511, 1 }, { 512, 0 }, { 513, 511 }, { 1024, 0 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        tar_writer w;
        tar_writer_init(w);
        ASSERT_TRUE(tar_add_file(w, S("f"), S(std::string(r.length, 'x'))));
        EXPECT_EQ(w.written, static_cast<uint32_t>(512 + r.length + r.padding));
        std::vector<str> out;
        tar_finish(w, out);
        EXPECT_EQ(joined(out).size(), static_cast<size_t>(512 + r.length + r.padding + 1024));
    }
}

TEST(Tar, LimitRefusesEntriesOneByOneAndEmptiesAnArchiveWithoutRoomToEnd)
{
    const std::string line = "tar: Cannot add file because it would exceed the total size";
    fresh_log();
    tar_writer w;
    tar_writer_init(w);
    tar_writer_set_limit(w, 2048);
    // Takes 512 + 1000 + 24 bytes of padding = 1536.
    EXPECT_TRUE(tar_add_file(w, S("one"), S(std::string(1000, 'a'))));
    EXPECT_EQ(w.written, 1536u);
    // Another 1512 bytes would pass 2048. The count below has to stay at 1536, which shows that
    // not even the header was added.
    EXPECT_FALSE(tar_add_file(w, S("two"), S(std::string(1000, 'b'))));
    EXPECT_EQ(logged_lines(), std::vector<std::string>{ line });
    EXPECT_EQ(w.written, 1536u);
    // 1536 + 512 is exactly the limit: the header still fits.
    EXPECT_TRUE(tar_add_directory(w, S("d")));
    // The same line is expected again, and without a new log it could be taken for a repeat.
    fresh_log();
    // The writer now holds exactly 2048 bytes, so even an entry that is only a header is refused,
    // and so is the empty file below.
    EXPECT_FALSE(tar_add_directory(w, S("e")));
    EXPECT_EQ(logged_lines(), std::vector<std::string>{ line });
    fresh_log();
    EXPECT_FALSE(tar_add_file(w, S("empty"), str()));
    EXPECT_EQ(logged_lines(), std::vector<std::string>{ line });
    fresh_log();
    // The old element shows that tar_finish clears out even when it hands out nothing.
    std::vector<str> out = { S("old") };
    tar_finish(w, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(logged_lines().empty()) << "the empty archive is not logged";

    tar_writer small;
    tar_writer_init(small);
    // 1024 bytes are just the two end blocks, so an archive without entries can still be finished.
    tar_writer_set_limit(small, 1024);
    tar_finish(small, out);
    EXPECT_EQ(joined(out), std::string(1024, '\0'));
}

TEST(Tar, NamesOfOneTo98BytesOnly)
{
    fresh_log();
    tar_writer w;
    tar_writer_init(w);
    EXPECT_TRUE(tar_add_file(w, S(std::string(98, 'a')), S("x")));
    EXPECT_FALSE(tar_add_file(w, S(std::string(99, 'b')), S("x")));
    EXPECT_FALSE(tar_add_file(w, str(), S("x")));
    // The slash makes 99 bytes.
    EXPECT_FALSE(tar_add_directory(w, S(std::string(98, 'c'))));
    EXPECT_TRUE(tar_add_directory(w, S(std::string(97, 'c'))));
    // The 98-byte name takes a header and one padded content block, the directory one header; the
    // refused entries add nothing.
    EXPECT_EQ(w.written, 512u + 512 + 512);
    EXPECT_TRUE(was_logged("tar: Cannot add " + std::string(99, 'b') +
                           ": an entry name has 1 to 98 bytes"));
    // One line for each refusal: the 99-byte name, the empty name and the directory that grows to
    // 99 bytes.
    EXPECT_EQ(logged_lines().size(), 3u) << testing::PrintToString(logged_lines());
}

TEST(Tar, ParseOctal)
{
    // "00000000012 " shows that a trailing blank multiplies by 8, giving 80. "17777777777" is 2^31
    // - 1, the largest value taken, and "20000000000" is one more. The row with a NUL fails
    // because the parser does not treat it as the end of the field.
    static const struct {
        std::string text;
        int32_t want;
    } rows[] = {
        { "00000000012", 10 },
        { " 0000000012", 10 },
        { std::string("0000000012\0", 11), -1 },
        { "00000000012 ", 80 },
        { "", 0 },
        { "8", -1 },
        { "-1", -1 },
        { "17777777777", 2147483647 },
        { "20000000000", -1 },
        { "77777777777", -1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(tar_parse_octal(S(r.text)), r.want);
    }
    EXPECT_EQ(to_std(tar_octal(8, 3)), "010");
    // 0777 has three digits and the width is two, so the highest is dropped without notice.
    EXPECT_EQ(to_std(tar_octal(0777, 2)), "77");
    // 2^32 - 1 needs all eleven digits: ten sevens for 30 bits and a 3 for the top two.
    EXPECT_EQ(to_std(tar_octal(0xffffffffu, 11)), "37777777777");
}

TEST(Tar, HeaderName)
{
    // The rows try both ends of the allowed range: 0x1f and the blank are too low, 0x7f is the
    // highest taken and 0x80 too high. With 98 letters the NUL is the 99th byte, the last one
    // looked at; with 99 it comes too late. "short" has no NUL at all and so gives no name.
    static const struct {
        std::string data;
        std::string want;
    } rows[] = {
        { std::string("domain.xml\0rest", 15), "domain.xml" },
        { std::string("\0x", 2), "" },
        { std::string("a b\0", 4), "" },
        { std::string("a\x80\0", 3), "" },
        { std::string("a\x1f\0", 3), "" },
        { std::string("~!\x7f\0", 4), "~!\x7f" },
        { std::string(98, 'n') + std::string(1, '\0'), std::string(98, 'n') },
        { std::string(99, 'n') + std::string(1, '\0'), "" },
        { "short", "" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.data.substr(0, 8)));
        EXPECT_EQ(to_std(tar_header_name(S(r.data))), r.want);
    }
}

TEST(Tar, ReadsWhatItWritesAndKeepsTheLastOfANameTwice)
{
    std::string a = archive_of(odd_files);
    auto got = entries_of(a);
    // The names in odd_files all differ, so no entry can have replaced another.
    ASSERT_EQ(got.size(), odd_files.size());
    for (const auto& f : odd_files)
        EXPECT_EQ(got[f.first], f.second) << f.first;

    got = entries_of(archive_of({ { "x", "first" }, { "x", "second" } }));
    EXPECT_EQ(got["x"], "second");
}

TEST(Tar, ReaderStopsAtBadHeadersKeepingWhatCameBefore)
{
    std::string good = archive_of({ { "a", "1" }, { "b", "22" } });
    // The header and content block of "a"; the next 512 bytes are the header of "b".
    std::string first = good.substr(0, 1024);
    std::string bad_length = good.substr(1024, 512);
    // Byte 130 lies inside the length digits, 124 to 134, while the name stays valid, so the
    // length is what fails.
    bad_length[130] = 'x';
    // Starts with a NUL like a zero block but has other bytes after it, so the reader must refuse
    // it and not skip it.
    std::string no_name = std::string(1, '\0') + std::string(511, 'z');
    tar_writer d;
    tar_writer_init(d);
    tar_add_directory(d, S("dir"));
    std::string directory = to_std(d.chunks[0]);

    static const struct {
        const char* what;
        std::string tail;
        const char* line;
    } rows[] = {
        { "garbage", std::string(600, 'G'), "Configuration: This is not a tar file" },
        { "empty name on a used block", no_name, "Configuration: This is not a tar file" },
        { "length not octal", bad_length, "Configuration: This is not a tar file" },
        { "directory", directory, "Configuration: Cannot read tar file dir/" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_log();
        // The intact entry "b" follows the bad block, which shows that the reader does not pick up
        // again after stopping.
        auto got = entries_of(first + r.tail + good.substr(1024));
        EXPECT_EQ(got.size(), 1u);
        EXPECT_EQ(got["a"], "1");
        EXPECT_TRUE(was_logged(r.line));
        EXPECT_EQ(logged_lines().size(), 1u);
    }

    fresh_log();
    // Three zero blocks, one more than an archive's own end, stand in front of the first header.
    auto got = entries_of(std::string(1536, '\0') + good);
    EXPECT_EQ(got.size(), 2u) << "zero blocks are skipped";
    EXPECT_TRUE(logged_lines().empty());
    // 900 bytes less the 512 of the header leave 388 of the 1000 content bytes.
    got = entries_of(archive_of({ { "big", std::string(1000, 'q') } }).substr(0, 900));
    EXPECT_EQ(got["big"], std::string(388, 'q')) << "a cut tail keeps what is there";
}

TEST(Tar, TreeTakesDirectoriesAndFilesWithContent)
{
    fs::remove_all("tree");
    fs::create_directories("tree/sub");
    write_whole("tree/a", "A");
    write_whole("tree/empty", "");
    write_whole("tree/sub/b", "BB");
    tar_writer w;
    tar_writer_init(w);
    tar_add_tree(w, S("tree"));
    // A file that does not exist adds no entry, which the count of four names below confirms.
    tar_add_disk_file(w, S("tree/missing"));
    std::vector<str> out;
    tar_finish(w, out);
    std::string a = joined(out);
    std::vector<std::string> names;
    // Walks the raw headers, because tar_read_entries would stop at the first directory.
    for (size_t at = 0; at + 512 <= a.size();) {
        std::string name = to_std(tar_header_name(S(a.substr(at, 512))));
        // The first end block has no name and ends the walk.
        if (name.empty())
            break;
        names.push_back(name + (a[at + 156] == '5' ? " dir" : " " + std::to_string(tar_parse_octal(S(a.substr(at + 124, 11))))));
        // Rounds the length up to whole blocks: 1 gives (1 + 511) / 512 * 512 = 512, and 0 gives
        // 0.
        at += 512 + (tar_parse_octal(S(a.substr(at + 124, 11))) + 511) / 512 * 512;
    }
    ASSERT_EQ(names.size(), 4u) << testing::PrintToString(names);
    EXPECT_EQ(names[0], "tree/ dir");
    std::vector<std::string> rest(names.begin() + 1, names.end());
    // The order within a directory is up to the file system, so all but the first name are sorted
    // before comparing.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{ "tree/a 1", "tree/sub/ dir", "tree/sub/b 2" }));
    // The unsorted list is used here: a directory has to come before its own files in any listing
    // order.
    EXPECT_LT(std::find(names.begin(), names.end(), "tree/sub/ dir"),
              std::find(names.begin(), names.end(), "tree/sub/b 2"));
}

TEST(Tar, GnuTarAndTarfileListOurArchive)
{
    if (!have_tools())
        GTEST_SKIP() << "tar or python3 missing";
    fs::remove_all("tar_peer");
    fs::create_directories("tar_peer/out");
    std::string a = archive_of(odd_files);
    write_whole("tar_peer/ours.tar", a);

    // Numeric owners print as 500/100 on every machine, whatever accounts it has.
    std::vector<std::string> listing = lines_of(run_checked("tar --numeric-owner -tvf tar_peer/ours.tar"));
    ASSERT_EQ(listing.size(), odd_files.size());
    for (size_t i = 0; i < odd_files.size(); i++) {
        SCOPED_TRACE(listing[i]);
        std::string want_start = "-rw-r--r-- 500/100 ";
        EXPECT_EQ(listing[i].substr(0, want_start.size()), want_start);
        std::string size = " " + std::to_string(odd_files[i].second.size()) + " ";
        EXPECT_NE(listing[i].find(size), std::string::npos);
        // The name ends the listing line, so it is compared from the back, past the date, which
        // changes with each run.
        EXPECT_EQ(listing[i].substr(listing[i].size() - odd_files[i].first.size()), odd_files[i].first);
    }
    // The archive has no entry for "recordings", so tar makes that directory itself when it
    // unpacks the file in it.
    ASSERT_TRUE(run_ok("mkdir -p tar_peer/x && tar -xf tar_peer/ours.tar -C tar_peer/x"));
    for (const auto& f : odd_files)
        EXPECT_EQ(read_whole("tar_peer/x/" + f.first), f.second) << f.first;

    // The script prints one line for each member, its fields parted by tabs, and writes each
    // content to a file named by its position, which avoids directories in the names.
    std::vector<std::string> members = lines_of(run_checked(script() + " list tar_peer/ours.tar tar_peer/out"));
    ASSERT_EQ(members.size(), odd_files.size());
    for (size_t i = 0; i < odd_files.size(); i++) {
        SCOPED_TRACE(members[i]);
        // Only the start of the line is compared; the fields are name, mode, owner, group, type,
        // size and "ok".
        std::string want = odd_files[i].first + "\t0100644\t500\t100\t0\t" +
                           std::to_string(odd_files[i].second.size()) + "\tok\t";
        EXPECT_EQ(members[i].substr(0, want.size()), want);
        EXPECT_EQ(read_whole("tar_peer/out/" + std::to_string(i)), odd_files[i].second);
    }

    // A damaged checksum is refused by the peer, so the test above means something.
    std::string bad = a;
    // Byte 150 is a digit of the checksum. Choosing between two digits makes sure that it really
    // changes.
    bad[150] = bad[150] == '1' ? '2' : '1';
    write_whole("tar_peer/bad.tar", bad);
    EXPECT_FALSE(run_ok(script() + " list tar_peer/bad.tar tar_peer/out"));
    EXPECT_FALSE(run_ok("tar -tf tar_peer/bad.tar"));
}

TEST(Tar, ReadsArchivesOfGnuTarAndTarfile)
{
    if (!have_tools())
        GTEST_SKIP() << "tar or python3 missing";
    fs::remove_all("tar_in");
    fs::create_directories("tar_in/files");
    std::vector<std::string> names;
    for (const auto& f : odd_files) {
        // Names with a slash are left out, since write_whole makes no directories and the archives
        // are made from one flat directory.
        if (f.first.find('/') != std::string::npos)
            continue;
        write_whole("tar_in/files/" + f.first, f.second);
        names.push_back(f.first);
    }
    std::string list;
    for (const std::string& n : names)
        list += " '" + n + "'";
    static const char* const makers[] = {
        "tar --format=v7 -cf tar_in/a.tar -C tar_in/files",
        "tar --format=ustar -cf tar_in/a.tar -C tar_in/files",
        "tar --format=gnu -cf tar_in/a.tar -C tar_in/files",
    };
    // Not pax: its extended headers are entries of another type, which stop the reader.
    static const char* const python_formats[] = { "ustar", "gnu" };
    std::vector<std::string> commands;
    for (const char* m : makers)
        commands.push_back(std::string(m) + list);
    for (const char* f : python_formats)
        commands.push_back(script() + " make " + f + " tar_in/a.tar tar_in/files");
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        // Without this, a command that wrote nothing could pass with the archive of the one before
        // it.
        fs::remove("tar_in/a.tar");
        ASSERT_TRUE(run_ok(c));
        auto got = entries_of(read_whole("tar_in/a.tar"));
        // Any directory entry in the archive would stop the reader and show up here as missing
        // names.
        EXPECT_EQ(got.size(), names.size());
        for (const auto& f : odd_files) {
            if (f.first.find('/') == std::string::npos) {
                EXPECT_EQ(got[f.first].size(), f.second.size()) << f.first;
                // Compared inside EXPECT_TRUE so that a failure does not print kilobytes of binary
                // content; the size check above gives the first hint.
                EXPECT_TRUE(got[f.first] == f.second) << f.first;
            }
        }
    }
}

TEST(Tar, GnuLongNameStopsTheReader)
{
    if (!have_tools())
        GTEST_SKIP() << "tar or python3 missing";
    fresh_log();
    fs::remove_all("tar_long");
    fs::create_directories("tar_long");
    // 120 bytes do not fit the 100-byte name field, so GNU tar puts an entry of its own type,
    // named "././@LongLink", in front of the file to carry the name.
    std::string name(120, 'L');
    write_whole("tar_long/a", "first");
    write_whole("tar_long/" + name, "long");
    // "a" is named first and so stands before the long name; it is the one entry the reader can
    // keep.
    ASSERT_TRUE(run_ok("tar --format=gnu -cf tar_long/l.tar -C tar_long a " + name));
    auto got = entries_of(read_whole("tar_long/l.tar"));
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got["a"], "first");
    EXPECT_TRUE(was_logged("Configuration: Cannot read tar file ././@LongLink"));
}
