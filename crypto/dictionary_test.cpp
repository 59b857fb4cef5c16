// Tests of the dictionary reader: both versions of "telsrvd.dat" built here
// (the second also compressed by python3's zlib, with its Adler-32 trailer),
// the version tag against python3's hashlib, --show-dict, and damaged files:
// cut anywhere, the reader keeps the entries before the cut.
#include "core/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/test_util.h"
#include "crypto/hash.h"
#include "formats/deflate.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"


namespace {

using std::string;
using entry = std::pair<string, string>;

str S(const string& s) { return from_std(s); }

string entries_bytes(const std::vector<entry>& entries)
{
    string out;
    for (const auto& [name, content] : entries) {
        out += static_cast<char>(name.size());
        out += name;
        out += static_cast<char>(content.size() >> 16);
        out += static_cast<char>(content.size() >> 8);
        out += static_cast<char>(content.size());
        out += content;
    }
    return out;
}

// magic + data scrambled by file offset.
string dictionary_file(const string& magic, const string& data)
{
    string out = magic;
    for (size_t i = 0; i < data.size(); i++)
        out += static_cast<char>(static_cast<uint8_t>(data[i]) ^
                                 dictionary_scramble_table[(i + 4) % 100]);
    return out;
}

void put(const string& path, const string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

string slurp(const string& path)
{
    std::ifstream in(path, std::ios::binary);
    return string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

string run_python(const string& script)
{
    put("script.py", script);
    FILE* p = popen("python3 script.py", "r");
    if (p == nullptr)
        return "";
    string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// zlib.compress at a level: header, deflate data and the Adler-32 trailer.
string python_zlib(const string& data, int level)
{
    put("plain.bin", data);
    run_python("import zlib\n"
               "d = open('plain.bin', 'rb').read()\n"
               "open('packed.bin', 'wb').write(zlib.compress(d, " +
               std::to_string(level) + "))\n");
    return slurp("packed.bin");
}

std::vector<entry> loaded()
{
    std::vector<entry> out;
    for (const auto& [name, content] : builtin_files)
        out.emplace_back(to_std(name), to_std(content));
    return out;
}

// What read_dictionary makes of file, with its standard output and log.
struct reading {
    std::vector<entry> entries;
    string tag;
    string shown;
    std::vector<string> log;
};

reading read_as_dictionary(const string& file, bool show, bool present = true)
{
    dictionary_codec_hooks = { md5, inflate_all };
    builtin_files.clear();
    str_clear(web_version_tag);
    if (present)
        put("telsrvd.dat", file);
    else
        unlink("telsrvd.dat");
    logging_active = 1;
    set_log_level(LOG_WEBSERVER, S("9"));
    set_log_length(-1);
    static int serial = 0;
    log_add_message_global(LOG_WEBSERVER, 1, 0, S("marker " + std::to_string(++serial)), empty_str);
    clear_log();

    fflush(stdout);
    int saved = dup(1);
    int fd = open("shown.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    read_dictionary(show);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    reading r;
    r.entries = loaded();
    r.tag = to_std(web_version_tag);
    r.shown = slurp("shown.txt");
    mutex_lock(log_mutex, "read_as_dictionary", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        r.log.push_back(to_std(n->entry.text));
    mutex_unlock(log_mutex, "read_as_dictionary", 2);
    return r;
}

std::vector<entry> sample_entries()
{
    std::mt19937 rng(5);
    std::vector<entry> entries = {
        { "index.htm", "<html>home</html>" },
        { "empty", "" },
        { string(255, 'n'), "longest name" },
        { "helplinks.txt", "Manual: manual.htm\n" },
    };
    // Contents that span many 300-byte input pieces once compressed.
    for (int i = 0; i < 6; i++) {
        string content(1000 + 7000 * i, '\0');
        for (char& c : content)
            c = "abcdefgh<>/ \n"[rng() % 13];
        entries.emplace_back("page" + std::to_string(i) + ".htm", content);
    }
    string noise(70000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    entries.emplace_back("noise.bin", noise);
    return entries;
}

std::vector<entry> sorted(std::vector<entry> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(Md5, MatchesRfc1321Vectors)
{
    static const struct {
        string in;
        const char* want;
    } rows[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { string(55, 'a'), "ef1772b6dff9a122358552954ad0df65" },
        { string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218" },
        { string(64, 'a'), "014842d480b571495a4a0363793f7367" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        string digest = to_std(md5(S(r.in)));
        char hex[33];
        for (int i = 0; i < 16; i++)
            snprintf(hex + 2 * i, 3, "%02x", static_cast<uint8_t>(digest[i]));
        EXPECT_EQ(string(hex), r.want);
    }
}

TEST(Dictionary, ReadsFirstVersionEntries)
{
    static const struct {
        const char* what;
        std::vector<entry> entries;
        std::vector<entry> want;
    } rows[] = {
        { "5-byte name, empty content", { { "a.htm", "" } }, { { "a.htm", "" } } },
        { "65536-byte content", { { "big", string(65536, 'b') } }, { { "big", string(65536, 'b') } } },
        { "second of two with one name", { { "x", "first" }, { "x", "second" } }, { { "x", "second" } } },
        { "empty name", { { "", "nameless" }, { "y", "z" } }, { { "", "nameless" }, { "y", "z" } } },
        { "no entries", {}, {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        string data = entries_bytes(r.entries);
        reading got = read_as_dictionary(dictionary_file("QXDT", data), false);
        EXPECT_EQ(got.entries, r.want);
        EXPECT_EQ(got.tag.size(), 8u);
        EXPECT_TRUE(got.log.empty());
    }
    // The length field of 65536 is 01 00 00.
    EXPECT_EQ(entries_bytes({ { "b", string(65536, 'b') } }).substr(2, 3), string("\x01\x00\x00", 3));
}

TEST(Dictionary, VersionTagIsTheStartOfTheFilesMd5)
{
    string file = dictionary_file("QXDT", entries_bytes(sample_entries()));
    reading got = read_as_dictionary(file, false);
    string want = run_python("import hashlib\n"
                             "print(hashlib.md5(open('telsrvd.dat', 'rb').read()).hexdigest()[:8], end='')\n");
    EXPECT_EQ(got.tag, want);
}

TEST(Dictionary, ReadsSecondVersionInEveryCompression)
{
    std::vector<entry> entries = sample_entries();
    string data = entries_bytes(entries);
    std::vector<std::pair<string, string>> streams;
    // Our own deflate output: no Adler-32 trailer.
    streams.emplace_back("deflate_buffer", to_std(deflate_buffer(S(data))));
    // Ours with a trailer appended, which the inflater must not take for
    // another block.
    str ours = deflate_buffer(S(data));
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = (b << 16) | a;
    string trailed = to_std(ours);
    for (int shift = 24; shift >= 0; shift -= 8)
        trailed += static_cast<char>(adler >> shift);
    streams.emplace_back("deflate_buffer + trailer", trailed);
    for (int level : { 0, 1, 6, 9 })
        streams.emplace_back("zlib level " + std::to_string(level), python_zlib(data, level));

    for (const auto& [what, stream] : streams) {
        SCOPED_TRACE(what);
        ASSERT_GT(stream.size(), 2u);
        reading got = read_as_dictionary(dictionary_file("QXD2", stream), false);
        EXPECT_EQ(got.entries, sorted(entries));
        EXPECT_EQ(got.tag.size(), 8u);
        EXPECT_TRUE(got.log.empty());
    }
}

TEST(Dictionary, ShowDictPrintsOffsetNameAndLength)
{
    std::vector<entry> entries = { { "a.txt", "abc" }, { "b", "" }, { "c.htm", string(300, 'c') } };
    string data = entries_bytes(entries);
    const string want_first = "4: a.txt (3)\n16: b (0)\n21: c.htm (300)\n";
    const string want_second = "0: a.txt (3)\n12: b (0)\n17: c.htm (300)\n";
    EXPECT_EQ(read_as_dictionary(dictionary_file("QXDT", data), true).shown, want_first);
    EXPECT_EQ(read_as_dictionary(dictionary_file("QXD2", python_zlib(data, 6)), true).shown,
              want_second);
    EXPECT_EQ(read_as_dictionary(dictionary_file("QXDT", data), false).shown, "");
}

TEST(Dictionary, UnknownOrMissingFileLeavesNoBuiltInFiles)
{
    static const struct {
        const char* what;
        string file;
        bool present;
    } rows[] = {
        { "missing", "", false },
        { "empty", "", true },
        { "short magic", "QXD", true },
        { "other magic", "QXD3" + entries_bytes({ { "a", "b" } }), true },
        { "lower case", "qxdt" + entries_bytes({ { "a", "b" } }), true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        reading got = read_as_dictionary(r.file, false, r.present);
        EXPECT_TRUE(got.entries.empty());
        EXPECT_EQ(got.tag, "");
        EXPECT_EQ(got.log, std::vector<string>{ "Could not read dictionary" });
    }
}

TEST(Dictionary, TruncatedFileKeepsTheEntriesBeforeTheCut)
{
    std::vector<entry> entries = { { "one", "1111" }, { "two", string(70, '2') }, { "three", "333" } };
    string data = entries_bytes(entries);
    string file = dictionary_file("QXDT", data);
    // Where each entry ends in the file.
    std::vector<size_t> ends;
    size_t end = 4;
    for (const auto& [name, content] : entries) {
        end += 1 + name.size() + 3 + content.size();
        ends.push_back(end);
    }
    for (size_t cut = 4; cut <= file.size(); cut++) {
        SCOPED_TRACE(cut);
        reading got = read_as_dictionary(file.substr(0, cut), false);
        std::vector<entry> want;
        bool at_boundary = cut == 4;
        for (size_t i = 0; i < entries.size(); i++) {
            if (ends[i] <= cut)
                want.push_back(entries[i]);
            at_boundary = at_boundary || ends[i] == cut;
        }
        EXPECT_EQ(got.entries, sorted(want));
        EXPECT_EQ(got.log.size(), at_boundary ? 0u : 1u);
        if (!at_boundary && !got.log.empty()) {
            EXPECT_EQ(got.log[0].rfind("Dictionary entry at ", 0), 0u) << got.log[0];
        }
    }

    // A compressed file cut short: whatever comes out is a correct prefix.
    std::vector<entry> big = sample_entries();
    string stream = python_zlib(entries_bytes(big), 6);
    for (size_t cut : { size_t(2), size_t(10), stream.size() / 3, stream.size() / 2,
                        stream.size() - 5 }) {
        SCOPED_TRACE("compressed cut " + std::to_string(cut));
        reading got = read_as_dictionary(dictionary_file("QXD2", stream.substr(0, cut)), true);
        size_t lines = std::count(got.shown.begin(), got.shown.end(), '\n');
        ASSERT_LE(lines, big.size());
        std::vector<entry> prefix(big.begin(), big.begin() + static_cast<long>(lines));
        EXPECT_EQ(got.entries, sorted(prefix));
    }
}

// The build's writer against the daemon's reader, and against python3's
// zlib for the stream it makes.
TEST(Dictionary, WrittenFileReadsBackByteForByte)
{
    std::vector<entry> entries = sample_entries();
    std::vector<dictionary_entry> written;
    for (const auto& [name, content] : entries)
        written.push_back({ S(name), S(content) });
    str file, error;
    ASSERT_TRUE(dictionary_write(written, zlib_compress, file, error)) << to_std(error);
    ASSERT_EQ(to_std(str_left(file, 4)), "QXD2");
    reading got = read_as_dictionary(to_std(file), false);
    EXPECT_EQ(got.entries, sorted(entries));
    EXPECT_TRUE(got.log.empty());
    string want = run_python("import hashlib\n"
                             "print(hashlib.md5(open('telsrvd.dat', 'rb').read()).hexdigest()[:8], end='')\n");
    EXPECT_EQ(got.tag, want);
    // Unscrambled, the data is a zlib stream python inflates to the entries.
    string data = to_std(file).substr(4);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(static_cast<uint8_t>(data[i]) ^ dictionary_scramble_table[(i + 4) % 100]);
    put("packed.bin", data);
    run_python("import zlib\n"
               "open('plain.bin', 'wb').write(zlib.decompress(open('packed.bin', 'rb').read()))\n");
    EXPECT_EQ(slurp("plain.bin"), entries_bytes(entries));
}

TEST(Dictionary, WriterRefusesWhatTheFormatCannotHold)
{
    static const struct {
        const char* what;
        string name;
        size_t content_size;
    } rows[] = {
        { "empty name", "", 1 },
        { "256-byte name", string(256, 'n'), 1 },
        { "16 MiB content", "big", size_t(1) << 24 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        str file = S("untouched"), error;
        std::vector<dictionary_entry> written = { { S(r.name), S(string(r.content_size, 'c')) } };
        EXPECT_FALSE(dictionary_write(written, zlib_compress, file, error));
        EXPECT_EQ(to_std(file), "untouched");
        EXPECT_FALSE(to_std(error).empty());
    }
}
