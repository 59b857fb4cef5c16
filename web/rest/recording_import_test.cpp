/*
 * Exercises the two-step import of a call recording over REST. A POST with a JSON body creates a
 * row of recs and answers its number; a second POST of another content type with id=<row> delivers
 * the WAV bytes for the file that row names. The fixture empties the table, adds a second domain
 * and two accounts and sets the pattern for file paths, and its post helper sends under a system
 * administrator session. The tests read the columns and the stored file back, so they check what
 * was kept as well as what was answered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// Builds a 16-bit PCM WAV: a 44-byte header, then data_bytes of filler. The two lambdas append to
// out in little-endian order, so the sequence of calls is the layout of the file and must not be
// rearranged.
std::string pcm_wav(int channels, int rate, size_t data_bytes)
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
    // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 header bytes plus the data, so 48000
    // bytes of data give 48036.
    le32(static_cast<uint32_t>(36 + data_bytes));
    out += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(channels);
    le32(rate);
    // Bytes per second, at two bytes a sample: mono at 8000 Hz is 16000, so 48000 bytes of data
    // last 3 seconds.
    le32(rate * channels * 2);
    le16(channels * 2);
    le16(16);
    out += "data";
    le32(static_cast<uint32_t>(data_bytes));
    out += std::string(data_bytes, '\x01');
    return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with real content fails
// instead of throwing.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RecordingImport : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The count of 0 after the refusals and the unknown id 77 in the first test both rely on
        // an empty table.
        paged_delete_all_rows(recs);
        other = add_domain("other.example");
        alice = account("40");
        group = account("45", "acds");
        // Imported rows get paths under recordings/ from this pattern; the second test looks for
        // the direction letter between two dashes of the result.
        ctrl_write_setting(SETTING_RECORD_LOCATION, S("recordings/$d-$i-$n-$l.wav"));
    }
    // An empty type sends no Content-Type header at all, which is a case of its own for the
    // import.
    connection& system_admin(const std::string& type)
    {
        connection& c = client();
        session(c, SESSION_ADMIN);
        if (!type.empty())
            headers(c, "Content-Type: " + type + "\r\n");
        return c;
    }
    rest_reply post(const std::string& type, const std::string& body, const std::string& query = "",
                    const std::string& domain_name = "pbx.example")
    {
        return request(system_admin(type), "POST", "/rest/domain/" + domain_name + "/import", body, query);
    }
    int other = 0, alice = 0, group = 0;
};

} // namespace

TEST_F(RecordingImport, MetadataRefusalsInOrder)
{
    // The checks run in the order type, date, from, to, then forbidden characters, and the first
    // failure is the one answered. A numeric date is refused, but the string "x" passes, so the
    // later rows can use it to reach the later checks.
    const struct {
        const char* body;
        const char* refusal;
    } rows[] = {
        { "{}", "Expected valid type" },
        { "{\"type\":\"call\",\"date\":\"20240105120000\"}", "Expected valid type" },
        { "not json", "Expected valid type" },
        { "{\"type\":\"recording\",\"from\":\"1\",\"to\":\"2\"}", "Expected date" },
        { "{\"type\":\"recording\",\"date\":20240105120000,\"from\":\"1\",\"to\":\"2\"}", "Expected date" },
        { "{\"type\":\"recording\",\"date\":\"x\",\"to\":\"2\"}", "Expected from" },
        { "{\"type\":\"recording\",\"date\":\"x\",\"from\":\"1\"}", "Expected to" },
        { "{\"type\":\"recording\",\"date\":\"x\",\"from\":\"1/2\",\"to\":\"2\"}", "Invalid characters" },
        { "{\"type\":\"recording\",\"date\":\"x\",\"from\":\"1\",\"to\":\"..\"}", "Invalid characters" },
        { "{\"type\":\"recording\",\"date\":\"x\",\"from\":\"1\",\"to\":\"2\",\"cmc\":\"a\\\\b\"}", "Invalid characters" },
        { "{\"type\":\"recording\",\"date\":\"x\",\"from\":\"1\",\"to\":\"2\",\"callid\":\"../../x\"}",
          "Invalid characters" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        rest_reply got = post("application/json", r.body);
        EXPECT_EQ(got.status, 406);
        EXPECT_EQ(got.reason, "Not Acceptable");
        EXPECT_EQ(got.header("Content-Type"), "plain/text");
        EXPECT_EQ(got.body, r.refusal);
    }
    // A refusal must not leave a half-filled row behind.
    EXPECT_EQ(paged_row_count(recs), 0);
    // Data requests: any other type, a type with parameters too.
    EXPECT_EQ(post("application/json; charset=utf-8", "{\"type\":\"recording\"}").body, "Expected id");
    EXPECT_EQ(post("", "RIFF").body, "Expected id");
    // The table is empty, so row 77 does not exist; it gets the same text as a row of another
    // domain.
    EXPECT_EQ(post("audio/wav", "RIFF", "id=77").body, "Row does not match");
    // Who may import, and how.
    connection& domain_admin = client();
    session(domain_admin, SESSION_DOMAIN, domain);
    rest_reply refused = request(domain_admin, "POST", "/rest/domain/pbx.example/import", "{}");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("Cache-Control"), "(none)");
    // Emptied so that the single line counted below can only come from the GET.
    clear_log();
    EXPECT_EQ(request(system_admin(""), "GET", "/rest/domain/pbx.example/import").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for importing recording").size(), 1u);
}

TEST_F(RecordingImport, MetadataThenDataMakesAPlayableRecording)
{
    // The side that is a local account decides the direction: 40 as "from" gives "o", 40 as "to"
    // gives "i". When neither side is local the direction is "i" and the extension column stays
    // empty.
    const struct {
        const char* from;
        const char* to;
        const char* direction;
        int extension; // 1: alice
    } rows[] = {
        { "40", "+4930123", "o", 1 },
        { "+4930123", "40", "i", 1 },
        { "+4930123", "+4930999", "i", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.from);
        std::string body = std::string("{\"type\":\"recording\",\"date\":\"20240105123456\",\"from\":\"") + r.from +
                           "\",\"to\":\"" + r.to + "\",\"account\":\"45\",\"notes\":\"imported\"}";
        rest_reply meta = post("application/json", body);
        ASSERT_EQ(meta.status, 200);
        int row = std::stoi(meta.body);
        // stoi stops at the first non-digit, so the round trip is what proves the body to be the
        // bare number.
        EXPECT_EQ(meta.body, std::to_string(row));
        EXPECT_EQ(to_std(paged_get(recs, row, recs_e.name)), r.extension ? std::to_string(alice) : "");
        EXPECT_EQ(to_std(paged_get(recs, row, recs_a.name)), std::to_string(group));
        EXPECT_EQ(to_std(paged_get(recs, row, recs_d.name)), std::to_string(domain));
        EXPECT_EQ(to_std(paged_get(recs, row, recs_r.name)), "20240105");
        // The digits after the day, 123456, are 12:34:56 on the clock of the domain's time zone,
        // stored as seconds.
        EXPECT_EQ(paged_get(recs, row, recs_t.name),
                  str_from_long(get_time(get_domain_timezone(domain), 2024, 1, 5, 12, 34, 56)));
        EXPECT_EQ(to_std(paged_get(recs, row, recs_n.name)), "imported");
        std::string callid = to_std(paged_get(recs, row, recs_c.name));
        // The body names no callid, so one is generated.
        EXPECT_EQ(callid.size(), 8u);
        EXPECT_EQ(callid.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
        EXPECT_EQ(callid.find('@'), std::string::npos);
        std::string file = to_std(paged_get(recs, row, recs_f.name));
        EXPECT_EQ(file.rfind("recordings/", 0), 0u) << file;
        EXPECT_NE(file.find(std::string("-") + r.direction + "-"), std::string::npos) << file;
        EXPECT_NE(to_std(paged_get(recs, row, recs_F.name)).find("@pbx.example"), std::string::npos);
        EXPECT_EQ(to_std(paged_get(recs, row, recs_D.name)), "");
        // The data: refusals first, then the file.
        std::string id = "id=" + std::to_string(row);
        // Each body breaks one condition: two channels, 16000 Hz, and no WAV header.
        EXPECT_EQ(post("audio/wav", pcm_wav(2, 8000, 32000), id).body, "Unsupported WAV file");
        EXPECT_EQ(post("audio/wav", pcm_wav(1, 16000, 32000), id).body, "Unsupported WAV file");
        EXPECT_EQ(post("audio/wav", "text", id).body, "Unsupported WAV file");
        // The file and the row are good here; only the domain in the path differs from the row's.
        EXPECT_EQ(post("audio/wav", pcm_wav(1, 8000, 32000), id, "other.example").body, "Row does not match");
        EXPECT_FALSE(std::filesystem::exists(file));
        std::string wav = pcm_wav(1, 8000, 48000);
        rest_reply data = post("audio/wav", wav, id);
        EXPECT_EQ(data.status, 200);
        EXPECT_EQ(data.body, "true");
        // 48000 bytes at 16000 a second; the column was empty until the data came.
        EXPECT_EQ(to_std(paged_get(recs, row, recs_D.name)), "3");
        EXPECT_EQ(to_std(paged_get(recs, row, recs_C.name)), "linear");
        EXPECT_EQ(slurp(file), wav);
    }
}

TEST_F(RecordingImport, ShortDatesAndLostFiles)
{
    // Anything short of the eight digits of a day is accepted: the time becomes 0 and the text
    // itself, even when empty, is kept as the day key.
    for (const char* date : { "2024", "", "20241", "2024010" }) {
        SCOPED_TRACE(date);
        rest_reply meta = post("application/json", std::string("{\"type\":\"recording\",\"date\":\"") + date +
                                                       "\",\"from\":\"1\",\"to\":\"2\",\"callid\":\"abc\"}");
        ASSERT_EQ(meta.status, 200);
        int row = std::stoi(meta.body);
        EXPECT_EQ(to_std(paged_get(recs, row, recs_t.name)), "0");
        EXPECT_EQ(to_std(paged_get(recs, row, recs_r.name)), date);
        EXPECT_EQ(to_std(paged_get(recs, row, recs_c.name)), "abc");
    }
    // A file that cannot be written is still "true", with a line naming it.
    int row = paged_create_row(recs, false);
    // The row needs the domain of the path, or the request would end in "Row does not match"
    // before any write.
    paged_set(recs, row, recs_d.name, str_from_int(domain), false);
    std::filesystem::create_directories("blocked");
    // The path names an existing directory, so it cannot be opened as a file for writing.
    paged_set(recs, row, recs_f.name, S("blocked"), true);
    clear_log();
    rest_reply data = post("audio/wav", pcm_wav(1, 8000, 1600), "id=" + std::to_string(row));
    EXPECT_EQ(data.body, "true");
    EXPECT_EQ(logged("REST: Imported recording " + std::to_string(row) + " could not be stored as blocked").size(), 1u);
}
