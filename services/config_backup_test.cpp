// The backup archive and the restore: a round trip, the size limit, what
// the cleaning keeps, and damaged or hostile archives that must change
// nothing on the disk.
#include "services/config_backup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "calls/maintenance_services.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "formats/tar.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"

namespace fs = std::filesystem;

namespace {

int restarts = 0;
void count_restart() { restarts++; }

void put(const std::string& path, const std::string& content)
{
    // A bare name such as "pbx.xml" has an empty parent path, which cannot be created, so "."
    // stands in for it.
    fs::create_directories(fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string content_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path of the tree with its kind and content (a link's target), in
// name order: equal texts mean an untouched tree.
std::string tree_text(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    // The iterator does not descend into linked directories, so what lies behind a link shows up
    // only if its real place is inside the root too.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        std::string key = p.lexically_relative(root).string();
        // symlink_status looks at the link itself. Without this branch first, a link would fall
        // through to the file case and be read through its target.
        if (fs::is_symlink(it->symlink_status()))
            entries[key] = "link " + fs::read_symlink(p).string();
        else if (fs::is_directory(it->symlink_status()))
            entries[key] = "dir";
        else
            entries[key] = "file " + content_of(p.string());
    }
    std::string out;
    for (const auto& e : entries)
        out += e.first + ": " + e.second + "\n";
    return out;
}

std::string archive_of(const std::vector<str>& chunks)
{
    std::string out;
    for (const str& c : chunks)
        out += to_std(c);
    return out;
}

// A header block as GNU tar writes it, fields given as text.
std::string header(const std::string& name, const std::string& size_field, char type)
{
    tar_writer w;
    tar_writer_init(w);
    // Fields not set below stay zero bytes. Each replace swaps equal lengths, so the block keeps
    // its 512 bytes; a name must stay within the 100 bytes before the mode field.
    std::string block(512, '\0');
    block.replace(0, name.size(), name);
    block.replace(100, 7, "0000644");
    block.replace(124, size_field.size(), size_field);
    block[156] = type;
    // Taken once name, mode, size and type are in place: a later change to one of them would make
    // the stored sum wrong.
    str h = from_std(block);
    std::string sum = to_std(tar_octal(tar_checksum(h), 6));
    // The sum field is six octal digits, a zero byte and a space, bytes 148 to 155.
    block.replace(148, 6, sum);
    block[154] = '\0';
    block[155] = ' ';
    return block;
}

std::string file_entry(const std::string& name, const std::string& content)
{
    char size[12];
    // Eleven octal digits and the closing zero byte fill the 12 bytes: 4 bytes of content give
    // "00000000004".
    snprintf(size, sizeof size, "%011o", static_cast<unsigned>(content.size()));
    std::string e = header(name, size, '0') + content;
    // The outer modulo keeps full blocks from gaining a block of padding: 4 bytes get 508 zeros,
    // 512 bytes get none.
    e.append((512 - content.size() % 512) % 512, '\0');
    return e;
}

const std::string end_blocks(1024, '\0');

// Each test works in a fresh directory one level below the scratch root, so a file that escapes by
// one ".." lands where the test can see it. The current directory is process-wide, and the
// relative paths here depend on it.
class ConfigBackup : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("backup_scratch");
        fs::create_directories("backup_scratch/work");
        fs::current_path("backup_scratch/work");
        log_capture_all();
        build_tables();
        init_setting_defaults();
        saved = maintenance_hooks;
        maintenance_hooks.system_restart = count_restart;
        restarts = 0;
        save_settings_file();
        put("users/1.xml", "<r><name>100</name></r>");
        put("users/index.txt", "2");
        put("domains/1.xml", "<r><name>example.com</name></r>");
        put("recordings/audio_x/keep.wav", "RIFF");
        put("recordings/notes.txt", "kept");
        put("timezones.xml", "<zones/>");
        put("dialplans.xml", "<plans/>");
        put("../outside.xml", "outside");
    }
    void TearDown() override
    {
        maintenance_hooks = saved;
        fs::current_path("../..");
    }
    // Joins what tar_backup hands out; no chunks, or only empty ones, give the empty string that
    // the size limit test looks for.
    static std::string backup()
    {
        std::vector<str> out;
        tar_backup(out);
        return archive_of(out);
    }
    maintenance_services saved;
};

TEST_F(ConfigBackup, RoundTripRestoresTheFilesAndRestarts)
{
    const std::string archive = backup();
    ASSERT_FALSE(archive.empty());
    // Python's tarfile reads it: the settings first, then the table trees.
    std::ofstream("../pbx.tar", std::ios::binary) << archive;
    // timezones.xml is asked for but missing from the expected text, which proves it is not in the
    // archive. Type 0 is a file and 5 a directory; the directory line ends in a space because its
    // content is empty.
    const std::string listing = run(
        "python3 -c 'import tarfile,sys; t=tarfile.open(\"../pbx.tar\"); "
        "[print(m.name, m.type.decode(), (t.extractfile(m).read().decode() if m.isfile() else \"\")) "
        "for m in t.getmembers() if m.name in (\"pbx.xml\", \"users\", \"users/1.xml\", \"timezones.xml\") or m is t.getmembers()[0]]'");
    EXPECT_EQ(listing, "pbx.xml 0 " + content_of("pbx.xml") + "\nusers 5 \nusers/1.xml 0 <r><name>100</name></r>\n");

    const std::string before = tree_text(".");
    // One changed file, one extra file beside it and one in another directory: the restore has to
    // undo all three.
    put("users/1.xml", "<r><name>999</name></r>");
    put("users/7.xml", "<r/>");
    put("extensions/3.xml", "<r/>");
    restore_configuration(from_std(archive));
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(was_logged("Configuration: Successfully loaded configuration"));
    EXPECT_EQ(content_of("users/1.xml"), "<r><name>100</name></r>");
    EXPECT_FALSE(fs::exists("users/7.xml")) << "a directory entry empties its directory";
    EXPECT_FALSE(fs::exists("extensions/3.xml"));
    EXPECT_EQ(content_of("timezones.xml"), "<zones/>");
    EXPECT_EQ(content_of("dialplans.xml"), "<plans/>");
    EXPECT_EQ(content_of("../outside.xml"), "outside");
    EXPECT_FALSE(fs::exists(".restore-staging"));
    EXPECT_EQ(tree_text("."), before);
}

TEST_F(ConfigBackup, CleaningKeepsAudioFoldersAndOtherFiles)
{
    // Without directory entries only the cleaning removes anything.
    std::string archive = file_entry("users/1.xml", "<r>new</r>") + end_blocks;
    put("users/9.xml", "<r/>");
    // A .wav directly in recordings goes, while the same kind of file one level down in audio_x
    // stays.
    put("recordings/old.wav", "RIFF");
    restore_configuration(from_std(archive));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(content_of("users/1.xml"), "<r>new</r>");
    EXPECT_FALSE(fs::exists("users/9.xml"));
    EXPECT_FALSE(fs::exists("users/index.txt"));
    EXPECT_FALSE(fs::exists("recordings/old.wav"));
    EXPECT_TRUE(fs::exists("recordings/audio_x/keep.wav"));
    EXPECT_TRUE(fs::exists("recordings/notes.txt"));
    EXPECT_TRUE(fs::exists("pbx.xml")) << "an archive without settings keeps the file";
    EXPECT_TRUE(fs::exists("timezones.xml"));
}

TEST_F(ConfigBackup, DamagedArchivesChangeNothing)
{
    fs::create_directories("../elsewhere");
    put("../elsewhere/victim.xml", "victim");
    // The target is resolved from inside users, so it leads to backup_scratch/elsewhere, outside
    // the working directory.
    fs::create_symlink("../../elsewhere", "users/linked");
    // This entry could be restored by itself. Placed first in most rows, it would leave
    // users/2.xml behind if anything were written before the whole archive is checked.
    const std::string good = file_entry("users/2.xml", "<r/>");
    std::string letter_size = header("users/2.xml", "0000000000x", '0') + std::string(512, 'a');
    std::string empty_file = header("users/2.xml", "00000000000", '0');
    std::string link_entry = header("users/3.xml", "00000000000", '2');
    // In the truncated header row the end blocks added by the loop follow the 100 bytes, so the
    // second header has its name but only zero bytes as its size.
    static const struct {
        const char* what;
        std::string archive;
        const char* line;
    } rows[] = {
        { "empty upload", "", "Configuration: No tar file specified" },
        { "plain text", std::string("hello world, this is no archive\n") + std::string(600, 'x'),
          "Configuration: This is not a tar file" },
        { "truncated header", good + good.substr(0, 100), "Configuration: Invalid length " },
        { "letter in the size", good + letter_size, "Configuration: Invalid length 0000000000x" },
        { "empty file", good + empty_file, "Configuration: This is not a tar file users/2.xml" },
        { "symbolic link entry", good + link_entry, "Configuration: This is not a tar file users/3.xml" },
        { "dot-dot", good + file_entry("../x.xml", "<r/>"), "Configuration: This is not a tar file" },
        { "other directory", good + file_entry("js/x.xml", "<r/>"),
          "Configuration: Entry js/x.xml is outside the configuration, nothing restored" },
        { "dot-dot inside", good + file_entry("users/../../x.xml", "<r/>"), "Configuration: This is not a tar file" },
        { "other file", good + file_entry("timezones.xml", "<r/>"),
          "Configuration: Entry timezones.xml is outside the configuration, nothing restored" },
        { "absolute", good + file_entry("/etc/x.xml", "<r/>"), "Configuration: This is not a tar file" },
        { "through a link on the disk", good + file_entry("users/linked/victim.xml", "<r/>"),
          "Configuration: Entry users/linked/victim.xml would pass a symbolic link, nothing restored" },
    };
    // Taken from the scratch root, so that victim.xml and outside.xml are compared as well.
    const std::string before = tree_text("..");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        log_capture_all();
        // The empty upload must stay empty, so it alone gets no end blocks.
        restore_configuration(from_std(r.archive + end_blocks.substr(0, r.archive.empty() ? 0 : 1024)));
        EXPECT_EQ(restarts, 0);
        bool seen = false;
        // rfind with position 0 is a prefix test: a row may leave out the end of the line.
        for (const std::string& line : logged_lines())
            seen = seen || line.rfind(r.line, 0) == 0;
        EXPECT_TRUE(seen) << r.line;
        EXPECT_EQ(tree_text(".."), before);
    }
}

TEST_F(ConfigBackup, ACutBackupIsNotHandedOut)
{
    const std::string whole = backup();
    ASSERT_FALSE(whole.empty());
    // The archive exactly fits its own size; one byte less cuts it.
    ctrl_write_registry(SETTING_MAX_TAR, from_std(std::to_string(whole.size())), false);
    // The limit is inclusive. The test relies on the archive keeping its size when the setting
    // changes.
    EXPECT_EQ(backup().size(), whole.size());
    log_capture_all();
    ctrl_write_registry(SETTING_MAX_TAR, from_std(std::to_string(whole.size() - 1)), false);
    EXPECT_EQ(backup(), "");
    EXPECT_TRUE(was_logged("Configuration: The backup needs more than " + std::to_string(whole.size() - 1) +
                           " bytes (max_tar), not sent"));
    ctrl_write_registry(SETTING_MAX_TAR, S("0"), false);
    // 3 << 20 is 3,145,728 bytes; headers and padding come on top, so the archive is larger than
    // the content alone.
    put("users/big.xml", std::string(3 << 20, 'x'));
    EXPECT_GT(backup().size(), size_t(3 << 20)) << "0 means no limit";
}

} // namespace
