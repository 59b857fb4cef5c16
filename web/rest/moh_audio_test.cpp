/*
 * Sends REST requests as system and domain administrators for music-on-hold rows and audio file
 * records, then checks the replies, the table rows and the files on disk. Each test fills the
 * "mohs" or "audiofiles" table directly, bypassing REST, so that it can start from rows a request
 * would refuse, and reads the table back because a reply alone does not show whether a write took
 * effect. Rows belong to the system, to the domain behind "pbx.example" or to a second domain that
 * the first one must not see. File paths are relative, so the test and the request code must share
 * a working directory.
 */
#include "web/rest/moh_audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// The parent folders are made first because an ofstream does not create them, and a failed open
// would pass unnoticed here.
void put_file(const std::string& path, const std::string& content)
{
    // A bare name such as "canary" has no parent path, and there is no folder to create for it.
    if (std::filesystem::path(path).has_parent_path())
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of the statement, so the content is written out
    // before the next request runs.
    std::ofstream(path, std::ios::binary) << content;
}

// Adds a second domain to the set-up of RestTest, so that a row can have three kinds of owner: the
// system, the caller's domain or a foreign domain.
class MohAudio : public RestTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, since add_domain() works on the state it prepares.
        RestTest::SetUp();
        other = add_domain("other.example");
    }
    // Zero picks the fixture's own domain, so admin() has rights on "pbx.example", while
    // admin(other) is an administrator who has none there.
    connection& admin(int in_domain = 0)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, in_domain == 0 ? domain : in_domain);
        return c;
    }
    // The session names no domain; its level alone opens the "/rest/system" paths, which answer
    // admin() with 403.
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMIN);
        return c;
    }
    // Owner 0 is stored as an empty domain text and not as "0", because the empty text is what
    // marks a row of the system. The returned row number is the "id" that requests use.
    int moh(int owner, const char* name, const char* type = "file", const char* file = "")
    {
        int row = create_row(mohs, false);
        set(mohs, row, mohs_domain, owner ? str_from_int(owner) : str(), false, false);
        set(mohs, row, mohs_name, S(name), false, false);
        set(mohs, row, mohs_type, S(type), false, false);
        set(mohs, row, mohs_file, S(file), false, false);
        return row;
    }
    // Follows the owner rule of moh(). The file's path goes into the name column, and the type
    // column is left unset.
    int audio(int owner, const char* file, const char* description = "")
    {
        int row = create_row(audiofiles, false);
        set(audiofiles, row, audiofiles_domain, owner ? str_from_int(owner) : str(), false, false);
        set(audiofiles, row, audiofiles_name, S(file), false, false);
        set(audiofiles, row, audiofiles_desc, S(description), false, false);
        return row;
    }
    // Builds the expected list entry from the table itself, keyed by the row number. Bodies are
    // compared as whole strings, so the order of the members counts too. Values are inserted
    // without escaping, so the rows used here must hold no quotes or backslashes.
    static std::string moh_member(int row)
    {
        std::string out = "\"" + std::to_string(row) + "\":{";
        bool first = true;
        // Each name serves both as the JSON key and as the column to read, so the two cannot drift
        // apart.
        for (const char* c : { "name", "file", "volume", "seek", "type", "domain", "act0", "act1", "act2", "act3",
                               "act4", "act5", "act6", "act7", "act8", "act9", "acts", "actp", "key0", "key1",
                               "key2", "key3", "key4", "key5", "key6", "key7", "key8", "key9", "keys", "keyp" }) {
            out += std::string(first ? "" : ",") + "\"" + c + "\":\"" + to_std(get(mohs, row, S(c))) + "\"";
            first = false;
        }
        return out + "}";
    }
    std::string s(int n) const { return std::to_string(n); }
    int other = 0;
};

} // namespace

TEST_F(MohAudio, MusicListsOwnAndSystemRowsWithMaxsize)
{
    // Without rows the reply is still an object that holds "maxsize", here the value before the
    // setting is written.
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/moh").body, "{\"maxsize\":16777216}");
    int system_row = moh(0, "system");
    int own = moh(domain, "own");
    int theirs = moh(other, "theirs");
    // The limit is looked up for each list: the same request gave 16777216 before this write and
    // gives 1000 after it.
    ctrl_write_setting(SETTING_MAX_TCP_LENGTH, S("1000"));
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/moh").body,
              "{\"maxsize\":1000," + moh_member(system_row) + "," + moh_member(own) + "}");
    // The system's list takes in the rows of both domains, in the order of their creation.
    EXPECT_EQ(request(system_admin(), "GET", "/rest/system/moh").body,
              "{\"maxsize\":1000," + moh_member(system_row) + "," + moh_member(own) + "," + moh_member(theirs) + "}");
    // Two ways to lack the right: a domain administrator on the system's path, and a client
    // without a session on the domain's path.
    EXPECT_EQ(request(admin(), "GET", "/rest/system/moh").status, 403);
    EXPECT_EQ(request(client(), "GET", "/rest/domain/pbx.example/moh").status, 403);
    // Cleared so that the single log line counted below can only come from the PUT.
    clear_log();
    EXPECT_EQ(request(admin(), "PUT", "/rest/domain/pbx.example/moh").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

// Checks the table after each write, because a POST to a row out of reach still answers with the
// id it was given, just as a successful one does.
TEST_F(MohAudio, MusicWritesOnlyRowsInScope)
{
    int system_row = moh(0, "system");
    int own = moh(domain, "own");
    // Create: the domain's own row; a "domain" member counts only for the system.
    std::string id = request(admin(), "POST", "/rest/domain/pbx.example/moh",
                             "{\"name\":\"new\",\"volume\":5,\"domain\":\"99\",\"act1\":\"transfer\",\"key1\":\"40\"}")
                         .body;
    // A POST without an id answers with the bare number of the new row; stoi throws if the body
    // does not begin with one.
    int created = std::stoi(id);
    // The "99" in the body is ignored, and the row gets the domain of the path.
    EXPECT_EQ(to_std(get(mohs, created, mohs_domain)), s(domain));
    EXPECT_EQ(to_std(get(mohs, created, mohs_name)), "new");
    EXPECT_EQ(to_std(get(mohs, created, mohs_volume)), "") << "a number is no string";
    EXPECT_EQ(to_std(get(mohs, created, mohs_act1)), "transfer");
    EXPECT_EQ(to_std(get(mohs, created, mohs_key1)), "40");
    // A system row is out of reach of the domain's administrator.
    EXPECT_EQ(request(admin(), "POST", "/rest/domain/pbx.example/moh", "{\"name\":\"taken\"}", "id=" + s(system_row)).body,
              s(system_row));
    EXPECT_EQ(to_std(get(mohs, system_row, mohs_name)), "system");
    // Unlike the POST, a delete that is out of reach shows in the reply: "0" in place of the row's
    // number.
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/moh", "", "id=" + s(system_row)).body, "0");
    EXPECT_TRUE(row_exists(mohs, system_row));
    // For the system the "domain" member does count, so this request hands the system's row to the
    // other domain.
    EXPECT_EQ(request(system_admin(), "POST", "/rest/system/moh", "{\"domain\":\"" + s(other) + "\"}",
                      "id=" + s(system_row)).body,
              s(system_row));
    EXPECT_EQ(to_std(get(mohs, system_row, mohs_domain)), s(other));
    // Files: inside the media folders only; a bare name is in "audio_moh/".
    const struct {
        const char* file;
        // What the row holds after the request. A refused path leaves the earlier value, so the
        // order of the cases matters: the last three expect "audio_upload/x.wav" because the
        // second case stored it.
        const char* stored;
    } files[] = {
        { "jazz.wav", "jazz.wav" },
        { "audio_upload/x.wav", "audio_upload/x.wav" },
        { "../canary", "audio_upload/x.wav" },
        { "/etc/passwd", "audio_upload/x.wav" },
        { "recordings/../../canary", "audio_upload/x.wav" },
    };
    // The last path starts in a folder but climbs out again: from "recordings/" the first ".."
    // leads to the working directory and the second to the folder above it.
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        request(admin(), "POST", "/rest/domain/pbx.example/moh", std::string("{\"file\":\"") + f.file + "\"}",
                "id=" + s(own));
        EXPECT_EQ(to_std(get(mohs, own, mohs_file)), f.stored);
    }
    // The number is created + 1 because the requests in between named existing rows and added
    // none.
    EXPECT_EQ(request(admin(), "POST", "/rest/domain/pbx.example/moh", "not json").body,
              s(created + 1)) << "an empty row of the domain";
    EXPECT_EQ(to_std(get(mohs, created + 1, mohs_domain)), s(domain));
}

// Deletes one row per case and looks at both the table and the disk: a "file" row takes its file
// along, an "rtp" row leaves a file of the same name alone, and a path outside the media folders
// stops the whole deletion.
TEST_F(MohAudio, MusicDeletionRemovesFilesOfFileRowsOnly)
{
    put_file("audio_moh/jazz.wav", "music");
    put_file("audio_upload/x.wav", "music");
    // Has to exist beforehand, or the "rtp" case could not show that it survives.
    put_file("audio_moh/stream.wav", "music");
    put_file("canary", "canary");
    const struct {
        const char* type;
        const char* file;
        const char* reply;   // "id": the row's id
        const char* gone;    // the file that is removed, or ""
        // The file that must still be there after the request, or "" when there is nothing to
        // check.
        const char* kept;
    } rows[] = {
        { "file", "jazz.wav", "id", "audio_moh/jazz.wav", "" },
        { "file", "audio_upload/x.wav", "id", "audio_upload/x.wav", "" },
        { "rtp", "stream.wav", "id", "", "audio_moh/stream.wav" },
        { "file", "", "id", "", "" },
        { "file", "../canary", "404", "", "canary" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        int row = moh(domain, "x", r.type, r.file);
        rest_reply got = request(admin(), "DELETE", "/rest/domain/pbx.example/moh", "", "id=" + s(row));
        // With a refused path the row stays as well, so the deletion happens either as a whole or
        // not at all.
        if (std::string(r.reply) == "404") {
            EXPECT_EQ(got.status, 404);
            EXPECT_TRUE(row_exists(mohs, row));
        } else {
            EXPECT_EQ(got.body, s(row));
            EXPECT_FALSE(row_exists(mohs, row));
        }
        if (*r.gone) {
            EXPECT_FALSE(std::filesystem::exists(r.gone));
        }
        if (*r.kept) {
            EXPECT_TRUE(std::filesystem::exists(r.kept));
        }
    }
    // An id without a row and a request without an id get the same answer, "0".
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/moh", "", "id=9999").body, "0");
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/moh").body, "0");
}

// The scope rules match those of the music rows, but here the row is named by the last part of the
// path, and PUT is the method that writes.
TEST_F(MohAudio, AudioRecordsListWriteAndDelete)
{
    int system_row = audio(0, "audio_upload/1.wav", "system");
    int own = audio(domain, "audio_upload/2.wav", "own \"x\"");
    int theirs = audio(other, "audio_upload/3.wav");
    // rest_pair_member() with the name "x" yields the pair "x":value. Cutting its first four
    // characters, the quoted name and the colon, leaves the value quoted and escaped, which the
    // description with quotes in it needs.
    auto member = [&](int row) {
        return "\"" + s(row) + "\":{\"file\":\"" + to_std(get(audiofiles, row, audiofiles_name)) + "\",\"type\":" +
               to_std(rest_pair_member(S("x"), get(audiofiles, row, audiofiles_atype))).substr(4) +
               ",\"description\":" + to_std(rest_pair_member(S("x"), get(audiofiles, row, audiofiles_desc))).substr(4) +
               ",\"domain\":\"" + to_std(get(audiofiles, row, audiofiles_domain)) + "\"}";
    };
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/audio").body,
              "{" + member(system_row) + "," + member(own) + "}");
    EXPECT_EQ(request(system_admin(), "GET", "/rest/system/audio").body,
              "{" + member(system_row) + "," + member(own) + "," + member(theirs) + "}");
    // "string" is the description; "description" is not read.
    EXPECT_EQ(request(admin(), "PUT", "/rest/domain/pbx.example/audio/" + s(own),
                      "{\"type\":\"moh\",\"string\":\"new\",\"description\":\"ignored\",\"domain\":\"0\"}").body,
              s(own));
    EXPECT_EQ(to_std(get(audiofiles, own, audiofiles_desc)), "new");
    EXPECT_EQ(to_std(get(audiofiles, own, audiofiles_atype)), "moh");
    // The "0" sent as the domain had no effect, so the row cannot be given away by its domain's
    // administrator.
    EXPECT_EQ(to_std(get(audiofiles, own, audiofiles_domain)), s(domain));
    // A PUT of a row the domain does not own makes one of its own.
    int made = std::stoi(request(admin(), "PUT", "/rest/domain/pbx.example/audio/" + s(system_row),
                                 "{\"string\":\"mine\"}").body);
    EXPECT_NE(made, system_row);
    EXPECT_EQ(to_std(get(audiofiles, made, audiofiles_desc)), "mine");
    EXPECT_EQ(to_std(get(audiofiles, made, audiofiles_domain)), s(domain));
    // The new row takes nothing over from the system's row named in the path: its file name is
    // empty.
    EXPECT_EQ(to_std(get(audiofiles, made, audiofiles_name)), "");
    EXPECT_EQ(to_std(get(audiofiles, system_row, audiofiles_desc)), "system");
    // The system's PUT: the named row, with its domain; none for a missing row.
    EXPECT_EQ(request(system_admin(), "PUT", "/rest/system/audio/" + s(theirs), "{\"domain\":\"\"}").body, s(theirs));
    // An empty domain text turns the other domain's record into one of the system.
    EXPECT_EQ(to_std(get(audiofiles, theirs, audiofiles_domain)), "");
    // The reply repeats the id although there is no such row, so only the table shows that none
    // was made.
    EXPECT_EQ(request(system_admin(), "PUT", "/rest/system/audio/9999", "{\"string\":\"x\"}").body, "9999");
    EXPECT_FALSE(row_exists(audiofiles, 9999));
    // Deletion: own rows with their files; other rows, none and junk give 0.
    put_file("audio_upload/2.wav", "x");
    put_file("canary", "canary");
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/audio/" + s(system_row)).body, "0");
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/audio").body, "0");
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/audio/" + s(own)).body, s(own));
    EXPECT_FALSE(std::filesystem::exists("audio_upload/2.wav"));
    // The row is the domain's own, so it is the path that causes the 404 and keeps the file.
    int bad = audio(domain, "../canary");
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/audio/" + s(bad)).status, 404);
    EXPECT_TRUE(std::filesystem::exists("canary"));
    clear_log();
    // The log text names the caller's level: "system admins" here, "domain admins" in the music
    // test.
    EXPECT_EQ(request(system_admin(), "PATCH", "/rest/system/audio").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for system admins").size(), 1u);
    EXPECT_EQ(request(admin(other), "GET", "/rest/domain/pbx.example/audio").status, 403);
}
