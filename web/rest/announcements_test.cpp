/*
 * Sends REST requests through the announcement handlers and checks replies, table columns, files
 * on disk, log lines and flush commands together. The fixture creates one account of each type and
 * replaces the hooks that open WAV files and name recordings, so no real audio reader is needed.
 * The replaced open hook notes each name it is given in a list shared by all tests, which shows
 * whether a request got as far as opening a file. Paths are relative, so files are created below
 * the working directory. Tests that count flushes must empty the recorder after their setup and
 * before the first request.
 */
#include "web/rest/announcements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "calls/messaging/messaging_test_util.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// A WAV image: a "fmt " chunk of the tag, channels and rate, then data.
std::string wav(int tag, int channels, int rate, size_t data_bytes = 1600)
{
    std::string out = "RIFF";
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto le16 = [&](uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    };
    // The RIFF size leaves out its own first 8 bytes: the header takes 44, so 36 plus the data.
    // With 1600 data bytes the field holds 1636 and the image is 1644 bytes long.
    le32(static_cast<uint32_t>(36 + data_bytes));
    out += "WAVEfmt ";
    le32(16);
    le16(tag);
    le16(channels);
    le32(rate);
    // Byte rate and block size assume 16-bit samples whatever the tag, so the images differ only
    // in tag, channels, rate and length. Mono at 8000 gives 16000 bytes a second and blocks of 2.
    le32(rate * channels * 2);
    le16(channels * 2);
    le16(16);
    out += "data";
    le32(static_cast<uint32_t>(data_bytes));
    // The step of 7 gives a pattern that repeats only after 256 bytes, so a shifted or cut copy
    // does not compare equal by chance.
    for (size_t i = 0; i < data_bytes; i++)
        out += static_cast<char>(i * 7);
    return out;
}

// Only its address is used, as a reader pointer that is not null. Nothing may read through it as a
// wav_reader.
int dummy_reader;
// The hook lambdas capture nothing, so they reach the list through this function. It lives as long
// as the process, which is why SetUp clears it.
std::vector<std::string>& opened()
{
    static std::vector<std::string> all;
    return all;
}

// A missing file reads as an empty string, so compare with known content or test for existence
// separately.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces an existing file completely.
void put_file(const std::string& path, const std::string& content)
{
    if (std::filesystem::path(path).has_parent_path())
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Saves the connection hooks before changing them and puts them back in TearDown, so that other
// tests in the same process do not get the dummy reader.
class Announcements : public RestTest {
protected:
    void SetUp() override
    {
        // The base setup comes first, since the domain and accounts below are added to the state
        // it prepares.
        RestTest::SetUp();
        other = add_domain("other.example");
        attendant = account("41", "attendants");
        ivrnode = account("42", "ivrnodes");
        hoot = account("43", "hoots");
        acd = account("45", "acds");
        saved_connection = connection_hooks;
        opened().clear();
        connection_hooks.open_wav_reader = [](const str& name) -> std::shared_ptr<wav_reader> {
            // The name is noted before the existence check, so the list also holds attempts to
            // open files that do not exist.
            opened().push_back(to_std(name));
            if (!std::filesystem::exists(to_std(name)))
                return nullptr;
            // The deleter does nothing because the pointer refers to a static int, not to a reader
            // on the heap.
            return std::shared_ptr<wav_reader>(reinterpret_cast<wav_reader*>(&dummy_reader), [](wav_reader*) {});
        };
        // Gives the size without looking into the reader, which is what makes the dummy pointer
        // usable for a whole-file reply.
        connection_hooks.wav_reader_output_size = [](const wav_reader&) { return 44; };
        web_service_hooks.attendant_recording_path = [](int a) {
            // The names carry the account id, and the two hooks below also put the index in front
            // of it, so each slot has its own file, for example "recordings/att2_17.wav" for
            // greeting 2 of account 17.
            return from_std("recordings/att" + std::to_string(a) + ".wav");
        };
        web_service_hooks.attendant_greeting_path = [](int a, const str& n) {
            return from_std("recordings/att" + to_std(n) + "_" + std::to_string(a) + ".wav");
        };
        web_service_hooks.acd_recording_path = [](int a, const str& n) {
            return from_std("recordings/acd" + to_std(n) + "_" + std::to_string(a) + ".wav");
        };
        std::filesystem::create_directories("recordings");
    }
    void TearDown() override
    {
        connection_hooks = saved_connection;
        RestTest::TearDown();
    }
    // 0 stands for the fixture's own domain; pass another domain to act as a foreign
    // administrator.
    connection& admin(int in_domain = 0)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, in_domain == 0 ? domain : in_domain);
        return c;
    }
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMIN);
        return c;
    }
    static int row_of(int account) { return to_int(get(users, account, users_id)); }
    // The files whose cached copies were dropped since the last call.
    static std::vector<std::string> flushed(messaging_test::inbox_recorder& r)
    {
        // Posted commands must be drained before they can be taken. Taking them empties the
        // recorder, so each call reports only what came since the one before.
        r.drain();
        std::vector<std::string> out;
        // Only commands with code 2 count, and of these only the values of field 53; everything
        // else that was posted is ignored.
        for (const auto& p : r.take_commands())
            if (p.code == 2)
                for (const auto& [field, value] : p.values)
                    if (field == 53)
                        out.push_back(value);
        return out;
    }
    std::string s(int n) { return std::to_string(n); }
    int other = 0, attendant = 0, ivrnode = 0, hoot = 0, acd = 0;
    connection_services saved_connection;
};

} // namespace

// Runs every body against every resource, 45 uploads in all, and checks the reply, column, file
// and flush of each.
TEST_F(Announcements, UploadsStoreOnlyPlayableFilesAndAlwaysFlush)
{
    messaging_test::inbox_recorder recorder{ false, false };
    // Discards what creating the accounts may have posted, so that the first flush check sees its
    // own request only.
    recorder.drain();
    recorder.take_commands();
    const std::string att = "recordings/att" + s(attendant) + ".wav";
    const std::string att2 = "recordings/att2_" + s(attendant) + ".wav";
    const std::string acd3 = "recordings/acd3_" + s(acd) + ".wav";
    const std::string ivr = "recordings/ivr" + s(ivrnode) + ".wav";
    const std::string page = "recordings/page" + s(hoot) + ".wav";
    const struct {
        std::string path;
        table* own;
        int row;
        const char* column;
        std::string file;
    } resources[] = {
        { "/rest/attendant/41@pbx.example/wave/0", &attendants, row_of(attendant), "wavfile", att },
        { "/rest/attendant/41@pbx.example/wave/2", &attendants, row_of(attendant), "wf2", att2 },
        { "/rest/acd/45@pbx.example/wave/3", &acds, row_of(acd), "wavfile3", acd3 },
        { "/rest/ivrnode/42@pbx.example/wave", &ivrnodes, row_of(ivrnode), "wavfile", ivr },
        { "/rest/page/43@pbx.example/wave", &hoots, row_of(hoot), "wavfile", page },
    };
    // The stored flag marks bodies that must end up on disk. The others differ from an accepted
    // one in rate, channels or tag, or are no WAV at all, and must remove the file.
    const struct {
        const char* name;
        std::string body;
        bool stored;
    } bodies[] = {
        { "PCM", wav(1, 1, 8000), true },
        { "mu-law", wav(7, 1, 8000), true },
        { "GSM", wav(49, 1, 8000), true },
        { "MS ADPCM", wav(2, 1, 8000), true },
        { "16 kHz", wav(1, 1, 16000), false },
        { "stereo", wav(1, 2, 8000), false },
        { "G.722", wav(0x028f, 1, 16000), false },
        { "text", "this is no audio file", false },
        { "empty", "", false },
    };
    for (const auto& r : resources) {
        for (const auto& b : bodies) {
            SCOPED_TRACE(r.path + " " + b.name);
            // An old file is put in place each time, so a body that does not play has something to
            // remove and a playable one has something to replace.
            put_file(r.file, "old");
            rest_reply got = request(admin(), "POST", r.path, b.body);
            EXPECT_EQ(got.status, 200);
            EXPECT_EQ(got.body, "true");
            // Text and unplayable WAV bodies still leave the path in the column; only the empty
            // body clears it.
            EXPECT_EQ(to_std(get(*r.own, r.row, S(r.column))), b.body.empty() ? "" : r.file);
            EXPECT_EQ(std::filesystem::exists(r.file), b.stored);
            if (b.stored) {
                EXPECT_EQ(slurp(r.file), b.body);
            }
            // Exactly one flush, naming the file, whether it was written or removed.
            EXPECT_EQ(flushed(recorder), std::vector<std::string>{ r.file });
        }
    }
}

// Tries the last valid index and its neighbours: attendants end at 5 and ACDs at 9, and negative
// numbers are refused for both.
TEST_F(Announcements, NumberedFilesStayWithinTheirSlots)
{
    const struct {
        std::string path;
        int status;
    } rows[] = {
        { "/rest/attendant/41@pbx.example/wave/5", 200 },
        { "/rest/attendant/41@pbx.example/wave/6", 404 },
        { "/rest/attendant/41@pbx.example/wave/-1", 404 },
        { "/rest/acd/45@pbx.example/wave/0", 200 },
        { "/rest/acd/45@pbx.example/wave/9", 200 },
        { "/rest/acd/45@pbx.example/wave/10", 404 },
        { "/rest/acd/45@pbx.example/wave/-5", 404 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        clear_log();
        EXPECT_EQ(request(admin(), "PUT", r.path, wav(1, 1, 8000)).status, r.status);
        if (r.status == 404) {
            bool acd_path = r.path.find("/acd/") != std::string::npos;
            // The general prefix must match once and the full text once, so there is one line in
            // total and it names the right resource.
            EXPECT_EQ(logged("REST: Unsupported call").size(), 1u);
            EXPECT_EQ(logged(acd_path ? "REST: Unsupported call for ACD wave"
                                      : "REST: Unsupported call for attendant wave").size(), 1u);
        }
    }
    // A refused index must not reach the path hook, which would have put "-5" into a file name.
    EXPECT_FALSE(std::filesystem::exists("recordings/acd-5_" + s(acd) + ".wav"));
    EXPECT_TRUE(std::filesystem::exists("recordings/acd9_" + s(acd) + ".wav"));
    EXPECT_TRUE(std::filesystem::exists("recordings/att5_" + s(attendant) + ".wav"));
}

// A range is answered straight from the file, a request without one goes through the reader, and a
// missing file ends as unsupported.
TEST_F(Announcements, DownloadsAnswerRangesThenWholeFiles)
{
    // 4000 data bytes and the 44-byte header make 4044, so the Content-Range below reads "bytes
    // 0-99/4044".
    std::string file = wav(1, 1, 8000, 4000);
    put_file("recordings/att2_" + s(attendant) + ".wav", file);
    set(attendants, row_of(attendant), S("wf2"), S("recordings/elsewhere.wav"), false, false);
    connection& c = admin();
    headers(c, "Range: bytes=0-99\r\n");
    rest_reply got = request(c, "GET", "/rest/attendant/41@pbx.example/wave/2");
    EXPECT_EQ(got.status, 206);
    EXPECT_EQ(got.body, file.substr(0, 100)) << "the standard file, whatever the column holds";
    EXPECT_EQ(got.header("Content-Range"), "bytes 0-99/" + s(static_cast<int>(file.size())));
    // Without a Range header the request falls through to the reader. The single entry in the
    // opened list shows that the range request before it did not use the reader.
    connection& whole = admin();
    EXPECT_EQ(request(whole, "GET", "/rest/attendant/41@pbx.example/wave/2").status, 200);
    EXPECT_EQ(opened(), std::vector<std::string>{ "recordings/att2_" + s(attendant) + ".wav" });
    // No file at all: unsupported, with the resource's line.
    clear_log();
    // The path is valid here but the file does not exist: the hook returns null and the handler
    // refuses.
    EXPECT_EQ(request(admin(), "GET", "/rest/acd/45@pbx.example/wave/1").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for ACD wave").size(), 1u);
    // The IVR node serves its column; empty, it has nothing to serve.
    clear_log();
    EXPECT_EQ(request(admin(), "GET", "/rest/ivrnode/42@pbx.example/wave").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for IVR node wave").size(), 1u);
    // The column names a file other than the standard one, and the list must show that the
    // column's file was opened.
    put_file("recordings/greeting.wav", file);
    set(ivrnodes, row_of(ivrnode), ivrnodes_wavfile, S("recordings/greeting.wav"), false, false);
    // Cleared so that the list holds only the next request's file.
    opened().clear();
    EXPECT_EQ(request(admin(), "GET", "/rest/ivrnode/42@pbx.example/wave").status, 200);
    EXPECT_EQ(opened(), std::vector<std::string>{ "recordings/greeting.wav" });
    // DELETE is not a supported method; an upload that does not play is what removes an
    // announcement.
    EXPECT_EQ(request(admin(), "DELETE", "/rest/page/43@pbx.example/wave").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for page node wave").size(), 1u);
    // Another domain's administrator and a caller without a session.
    EXPECT_EQ(request(admin(other), "GET", "/rest/ivrnode/42@pbx.example/wave").status, 403);
    EXPECT_EQ(request(client(), "POST", "/rest/acd/45@pbx.example/wave/1", file).status, 403);
    // The denied POST carried a playable body, so a file here would mean that it was stored before
    // the permission check.
    EXPECT_FALSE(std::filesystem::exists("recordings/acd1_" + s(acd) + ".wav"));
}

// Puts forbidden paths straight into the tables and checks that no read, write or removal gets
// through, then that the system administrator may still read another tenant's message.
TEST_F(Announcements, StoredPathsNeverLeaveTheMediaFolders)
{
    // Canaries outside the working directory's media and a message of the
    // other domain's extension.
    std::filesystem::create_directories("../wave_canaries");
    put_file("../wave_canaries/canary", "canary one");
    put_file("canary", "canary two");
    // The message belongs to an account of the other domain. Its file lies inside the recordings
    // folder, so only the message check can refuse it, not the folder check.
    int theirs = account("50", "extensions", other);
    int message = create_row(messages, false);
    set(messages, message, messages_user, str_from_int(theirs), false, false);
    set(messages, message, messages_filename, S("recordings/msg9.wav"), false, false);
    put_file("recordings/msg9.wav", wav(1, 1, 8000));
    std::string absolute = std::filesystem::absolute("../wave_canaries/canary").string();
    // Covers a relative and an absolute path outside, two that start in a media folder and climb
    // out again, and the foreign message.
    const std::string paths[] = { "../canary", absolute, "recordings/../../canary", "recordings/msg9.wav",
                                  "recordings/../canary" };
    // Both rows belong to the fixture's domain, so the owner check passes and the refusals below
    // come from the stored path.
    int moh = create_row(mohs, false);
    set(mohs, moh, mohs_domain, str_from_int(domain), false, false);
    set(mohs, moh, mohs_type, S("file"), false, false);
    int audio = create_row(audiofiles, false);
    set(audiofiles, audio, audiofiles_domain, str_from_int(domain), false, false);
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        set(ivrnodes, row_of(ivrnode), ivrnodes_wavfile, from_std(p), false, false);
        set(hoots, row_of(hoot), hoots_wavfile, from_std(p), false, false);
        set(mohs, moh, mohs_file, from_std(p), false, false);
        set(audiofiles, audio, audiofiles_name, from_std(p), false, false);
        // No header leads to the reader and the two open ranges to the range reply, so both ways
        // of serving a file are covered. With five paths, three headers and four resources this
        // makes 60 downloads.
        for (const char* range : { "", "Range: bytes=1-\r\n", "Range: bytes=0-\r\n" }) {
            for (const std::string& path :
                 { std::string("/rest/ivrnode/42@pbx.example/wave"), std::string("/rest/page/43@pbx.example/wave"),
                   "/rest/domain/pbx.example/wave/moh/" + s(moh), "/rest/domain/pbx.example/wave/audio/" + s(audio) }) {
                connection& c = admin();
                headers(c, range);
                EXPECT_EQ(request(c, "GET", path).status, 404) << path << " " << range;
            }
        }
        // Text would remove the named file and the WAV body would overwrite it, so the two uploads
        // try both kinds of damage. The contents are compared after the loop.
        EXPECT_EQ(request(admin(), "POST", "/rest/domain/pbx.example/wave/moh/" + s(moh), "text").status, 404);
        EXPECT_EQ(request(admin(), "PUT", "/rest/domain/pbx.example/wave/audio/" + s(audio), wav(1, 1, 8000)).status,
                  404);
    }
    EXPECT_TRUE(opened().empty()) << "a refused file is not even opened";
    EXPECT_EQ(slurp("../wave_canaries/canary"), "canary one");
    EXPECT_EQ(slurp("canary"), "canary two");
    EXPECT_EQ(slurp("recordings/msg9.wav"), wav(1, 1, 8000));
    std::filesystem::remove_all("../wave_canaries");
    // The system administrator reaches every tenant's message.
    set(mohs, moh, mohs_file, S("recordings/msg9.wav"), false, false);
    // The same message file that was refused above is served here, because domain 0 skips the
    // message check.
    connection& c = system_admin();
    headers(c, "Range: bytes=0-9\r\n");
    EXPECT_EQ(request(c, "GET", "/rest/system/wave/moh/" + s(moh)).status, 206);
}

// Follows rows with an empty column, a bare file name and different owners through both the system
// and the domain routes.
TEST_F(Announcements, AudioTablesTakeTheirStandardPathWhenEmpty)
{
    messaging_test::inbox_recorder recorder{ false, false };
    int audio = create_row(audiofiles, false);
    // This row gets no domain, so it counts as the system's and is out of reach for a domain's
    // administrator.
    int system_moh = create_row(mohs, false);
    set(mohs, system_moh, mohs_file, S("jazz.wav"), false, false);
    int own_moh = create_row(mohs, false);
    set(mohs, own_moh, mohs_domain, str_from_int(domain), false, false);
    recorder.drain();
    recorder.take_commands();
    // An empty column gets the standard path before the method is looked at.
    std::string path = "audio_upload/audio-" + s(audio) + ".wav";
    // The 404 comes from the missing file, not from the path: the opened list shows that the
    // standard path was already in use for this request.
    EXPECT_EQ(request(system_admin(), "GET", "/rest/system/wave/audio/" + s(audio)).status, 404);
    EXPECT_EQ(opened(), std::vector<std::string>{ path });
    EXPECT_EQ(to_std(get(audiofiles, audio, audiofiles_name)), "") << "a GET has an empty body";
    // The GET left the column empty, so the standard path is derived again; this time the body is
    // not empty and the path is stored.
    EXPECT_EQ(request(system_admin(), "POST", "/rest/system/wave/audio/" + s(audio), wav(1, 1, 8000)).body, "true");
    EXPECT_EQ(to_std(get(audiofiles, audio, audiofiles_name)), path);
    EXPECT_TRUE(std::filesystem::exists(path));
    // One entry only: the GET before it posted no flush.
    EXPECT_EQ(flushed(recorder), std::vector<std::string>{ path });
    // A domain's administrator: its own rows only, the system's not even
    // with a line.
    clear_log();
    // The row exists but has another owner, so the lookup fails before wave_flow and its log line.
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/wave/moh/" + s(system_moh)).status, 404);
    EXPECT_TRUE(logged("REST: Unsupported").empty());
    // An unknown kind is refused even though the row id is valid in the music table.
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/wave/other/" + s(own_moh)).status, 404);
    // Shows the same standard path rule for the music table, reached by a domain's administrator
    // on its own row.
    EXPECT_EQ(request(admin(), "PUT", "/rest/domain/pbx.example/wave/moh/" + s(own_moh), wav(7, 1, 8000)).body,
              "true");
    std::string moh_path = "audio_upload/moh-" + s(own_moh) + ".wav";
    EXPECT_EQ(to_std(get(mohs, own_moh, mohs_file)), moh_path);
    EXPECT_TRUE(std::filesystem::exists(moh_path));
    // A bare name plays from the music folder.
    put_file("audio_moh/jazz.wav", wav(1, 1, 8000));
    connection& c = system_admin();
    headers(c, "Range: bytes=0-3\r\n");
    // The column still holds "jazz.wav". The first four bytes of the file under "audio_moh/" prove
    // that the folder was put in front.
    rest_reply got = request(c, "GET", "/rest/system/wave/moh/" + s(system_moh));
    EXPECT_EQ(got.status, 206);
    EXPECT_EQ(got.body, "RIFF");
    // Here the caller is refused before any row is looked up, hence 403 and not the 404 of a
    // foreign row.
    EXPECT_EQ(request(admin(other), "GET", "/rest/domain/pbx.example/wave/moh/" + s(own_moh)).status, 403);
}
