// Music-on-hold and audio uploads: only playable WAV files are stored,
// where they belong, their rows reach the disk, and deleting an audio file
// clears whoever still points at it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/table_search.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

// A RIFF/WAVE image with one fmt chunk and some data.
std::string wav(int tag, int channels, int rate)
{
    // Low byte first, as RIFF wants it: 8000 is 0x1F40 and gives the bytes 40 1F. The 32-bit
    // helper writes the low half and then the high half the same way.
    auto le16 = [](int v) { return std::string{ static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff) }; };
    auto le32 = [&](int v) { return le16(v & 0xffff) + le16((v >> 16) & 0xffff); };
    std::string data(800, '\x7f');
    // The fields add up to the 16 bytes announced below (2+2+4+4+2+2). Byte rate and block size
    // assume one byte per sample, whatever the format tag says.
    std::string fmt = le16(tag) + le16(channels) + le32(rate) + le32(rate * channels) + le16(channels) + le16(8);
    std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(800) + data;
    // The RIFF size counts what follows the size field: 4 for "WAVE", 24 for the fmt chunk and 808
    // for the data chunk make 836, in an image of 844 bytes.
    return "RIFF" + le32(static_cast<int>(body.size())) + body;
}

class MohUploads : public pages_test::PagesTest {
protected:
    // Posts the form as an administrator and returns the number run_form_verb gives for it, which
    // the tests compare: 6 and 9 for the two saves, 73 and 74 for the two deletes. The answered
    // flag is not looked at.
    int post(const fields& form)
    {
        connection& c = poster(SESSION_ADMIN, form);
        bool answered = false;
        return run_form_verb(c, answered);
    }
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string, so a comparison with real content fails instead of crashing.
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Clears the log so that was_logged sees only the coming case. The line written before that
    // never repeats, as the static counter runs on across tests.
    static void fresh_log()
    {
        static int round = 0;
        log_add_message_global(LOG_GENERAL, 0, 0, from_std("test round " + std::to_string(++round)), empty_str);
        clear_log();
    }
    static int moh_row(const char* name) { return find_row(mohs, mohs_name.name, S(name)); }
};

TEST_F(MohUploads, OnlyPlayableWavFilesWithPlainNamesAreStored)
{
    const std::string ulaw = wav(7, 1, 8000);
    static const struct {
        const char* what;
        const char* file;
        std::string upload;
        const char* stored;   // the path written, or null
        // In the last three rows the name itself is refused and emptied, which is why two blanks
        // stand where it would be. Their content is a playable WAV, so only the name can be the
        // cause.
        const char* line;
    } rows[] = {
        { "mu-law 8 kHz", "hold.wav", ulaw, "audio_moh/hold.wav", "MoH: audio_moh/hold.wav is has been created on the PBX" },
        { "an MP3", "song.mp3", "ID3\x03\x00\x00\x00\x00\x00\x00 not audio", nullptr, "MoH: song.mp3 is not a wav file" },
        { "stereo", "stereo.wav", wav(1, 2, 8000), nullptr, "MoH: stereo.wav is not a wav file" },
        { "16 kHz", "wide.wav", wav(1, 1, 16000), nullptr, "MoH: wide.wav is not a wav file" },
        { "leading out", "../out.wav", ulaw, nullptr, "MoH: Please verify you have  under audio_moh folder" },
        { "absolute", "/tmp/pages_moh_abs.wav", ulaw, nullptr, "MoH: Please verify you have  under audio_moh folder" },
        { "into a folder", "sub/x.wav", ulaw, nullptr, "MoH: Please verify you have  under audio_moh folder" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_log();
        // The case's description doubles as the entry's name, so each pass creates a row of its
        // own that can be found again by that name.
        EXPECT_EQ(post({ { "savemoh", "1" }, { "name", r.what }, { "type", "file" }, { "file", r.file },
                         { "upload", r.upload }, { "domain", "" } }),
                  6);
        int row = moh_row(r.what);
        ASSERT_GT(row, 0);
        EXPECT_EQ(to_std(get(mohs, row, mohs_type)), "file");
        // A refused upload still creates its row, only with an empty file column.
        EXPECT_EQ(to_std(get(mohs, row, mohs_file)), r.stored != nullptr ? r.file : "");
        EXPECT_TRUE(was_logged(r.line));
        if (r.stored != nullptr) {
            EXPECT_EQ(slurp(r.stored), r.upload);
        }
        // The row reaches the disk.
        EXPECT_TRUE(std::filesystem::exists("mohs/" + std::to_string(row) + ".xml")) << row;
    }
    // The refused names are looked for where a plain write would have put them, including outside
    // the audio folder.
    EXPECT_FALSE(std::filesystem::exists("audio_moh/song.mp3"));
    EXPECT_FALSE(std::filesystem::exists("out.wav"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pages_moh_abs.wav"));
    EXPECT_FALSE(std::filesystem::exists("audio_moh/sub/x.wav"));
}

TEST_F(MohUploads, RowsWithoutUploadAndTheirDeletion)
{
    // No name: nothing at all.
    post({ { "savemoh", "1" }, { "type", "file" }, { "file", "a.wav" } });
    // None of the types used here is "~", so the not-equal search would find any row, and 0 means
    // that the table is empty.
    EXPECT_EQ(resultset_size(find_rows_not_equal(mohs, mohs_type.name, S("~"))), 0u);
    post({ { "savemoh", "1" }, { "name", "listed" }, { "type", "file" }, { "file", "there.wav" }, { "domain", "" } });
    EXPECT_TRUE(was_logged("MoH: Please verify you have there.wav under audio_moh folder"));
    int listed = moh_row("listed");
    // An entry of another type keeps its file name too; the deletion below depends on that, to
    // show that the type alone protects the file.
    post({ { "savemoh", "1" }, { "name", "stream" }, { "type", "url" }, { "file", "kept.wav" } });
    int stream = moh_row("stream");
    // An existing row is changed in place.
    post({ { "savemoh", "1" }, { "moh", std::to_string(listed) }, { "name", "listed2" }, { "type", "file" },
           { "file", "there.wav" } });
    EXPECT_EQ(moh_row("listed2"), listed);
    // No upload was sent for these entries, so the files have to be made by hand before their
    // removal can be tested.
    std::filesystem::create_directories("audio_moh");
    std::ofstream("audio_moh/there.wav") << "x";
    std::ofstream("audio_moh/kept.wav") << "x";
    // One id is listed twice and 999 has no row; neither may disturb the deletion of the others.
    std::string list = std::to_string(listed) + " " + std::to_string(stream) + " " + std::to_string(listed) + " 999";
    EXPECT_EQ(post({ { "deletemoh", "Delete" }, { "moh", list } }), 73);
    EXPECT_FALSE(row_exists(mohs, listed));
    EXPECT_FALSE(row_exists(mohs, stream));
    EXPECT_FALSE(std::filesystem::exists("audio_moh/there.wav"));
    // Not a file type: its files stay.
    EXPECT_TRUE(std::filesystem::exists("audio_moh/kept.wav"));
}

TEST_F(MohUploads, AudioFilesAreNamedAfterTheirRow)
{
    // A third format tag, 49, with the same mono 8 kHz layout, to show that more than mu-law is
    // accepted.
    const std::string gsm = wav(49, 1, 8000);
    EXPECT_EQ(post({ { "saveaudio", "1" }, { "upload", gsm }, { "desc", "Welcome" }, { "atype", "ring" },
                     { "domain", std::to_string(domain) } }),
              9);
    int row = find_row(audiofiles, audiofiles_desc.name, S("Welcome"));
    ASSERT_GT(row, 0);
    // The expected path is built from the row id, as neither the description nor a file name from
    // the form has a part in it.
    std::string name = "audio_upload/" + std::to_string(row) + ".wav";
    EXPECT_EQ(to_std(get(audiofiles, row, audiofiles_name)), name);
    EXPECT_EQ(slurp(name), gsm);
    EXPECT_TRUE(was_logged("Audio file Welcome is has been uploaded on the PBX"));
    // Not a WAV: no row.
    post({ { "saveaudio", "1" }, { "upload", "not audio" }, { "desc", "Bad" } });
    // The content is checked before a row is made, so the search by description must find nothing.
    EXPECT_EQ(find_row(audiofiles, audiofiles_desc.name, S("Bad")), 0);
    EXPECT_TRUE(was_logged("Uploading audio failed because Bad is not a wav file"));

    // Deleting clears every reference to it.
    std::string id = std::to_string(row);
    // Two columns get the id of the file and domains_rb gets another one, 77, which has to
    // survive: clearing goes by value and does not empty the column everywhere.
    int user = account("50");
    set(domains, domain, domains_rbb, from_std(id), false, false);
    set(domains, domain, domains_rb, S("77"), false, false);
    set(users, user, users_rf, from_std(id), false, false);
    // The id is sent twice, and the second mention must have no effect.
    EXPECT_EQ(post({ { "deleteaudio", "Delete" }, { "audio", id + " " + id } }), 74);
    EXPECT_FALSE(row_exists(audiofiles, row));
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(to_std(get(domains, domain, domains_rbb)), "");
    EXPECT_EQ(to_std(get(domains, domain, domains_rb)), "77");
    EXPECT_EQ(to_std(get(users, user, users_rf)), "");
}

} // namespace
