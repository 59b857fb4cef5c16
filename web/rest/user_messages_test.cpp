// The mailbox message resources on the REST bench: the list by page and
// its count, mail-again, playing with a range or whole, mark read, fax as
// PDF, the signed link of the voicemail mail, deletes that stay inside the
// account, and the pages queued for a paging group.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/encoding.h"
#include "crypto/hash.h"
#include "net/connection.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Its address stands in for a wav_reader. The fake hooks below do not look into the object, so its
// real type does not matter.
int dummy_reader;

// A RIFF/WAVE image of 160 samples in that format.
std::string wav(int format, int channels, int rate);

// Journal of hook calls, kept in the shared test services. The fake hooks append to it; tests
// clear it before a step and then compare what was called and in which order.
std::vector<std::string>& calls()
{
    return rest_test::services().calls;
}

// Fixture that replaces the audio and mailbox hooks with fakes that write to calls(), and provides
// two mailboxes and a paging group. Tests create rows with message(), send requests as a user or
// through a link(), and check the reply, the table and the journal.
class UserMessages : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // Kept so that TearDown can put the connection hooks back after the lambdas below have
        // replaced them.
        saved_connection = connection_hooks;
        // A missing file gives no reader, which is how the tests reach the 404 of an unplayable
        // message. An existing file is accepted whatever its content.
        connection_hooks.open_wav_reader = [](const str& name) -> std::shared_ptr<wav_reader> {
            if (!std::filesystem::exists(to_std(name)))
                return nullptr;
            // The deleter does nothing, because the object is a global that the pointer must not
            // free.
            return std::shared_ptr<wav_reader>(reinterpret_cast<wav_reader*>(&dummy_reader), [](wav_reader*) {});
        };
        connection_hooks.wav_reader_output_size = [](const wav_reader&) { return 44; };
        web_service_hooks.update_mwi_state = [](int a) { calls().push_back("mwi " + std::to_string(a)); };
        // Really removes the row as well as noting the call, so tests can check the table after a
        // delete.
        web_service_hooks.delete_message = [](int row) {
            calls().push_back("delete " + std::to_string(row));
            delete_row(messages, row);
        };
        web_service_hooks.send_voicemail_email = [](int row) { calls().push_back("email " + std::to_string(row)); };
        // Acts as the message store for queued pages: the file name comes from the row id, so row
        // 7 gets recordings/msg7.wav. The row starts as "true" in the new field, which lets a test
        // see that the handler itself changes it to to_be_played.
        web_service_hooks.new_media_message = [](int account, const str& type, const str& file, const str& from,
                                                 const str& to, const str& callid) {
            int row = create_row(messages, false);
            set(messages, row, messages_user, str_from_int(account), false, false);
            set(messages, row, messages_from, from, false, false);
            set(messages, row, messages_to, to, false, false);
            set(messages, row, messages_callid, callid, false, false);
            set(messages, row, messages_new, S("true"), false, false);
            set(messages, row, messages_filename,
                from_std("recordings/msg" + std::to_string(row) + to_std(file)), false, false);
            set(messages, row, messages_type, type, true, false);
            return row;
        };
        web_service_hooks.hoot_request = [](int group, int d, const str& name, const str& file, bool) {
            calls().push_back("hoot " + std::to_string(group) + " " + std::to_string(d) + " " + to_std(name) + " " +
                              to_std(file));
        };
        // The output streams and the page upload create files but not the directory, so it has to
        // exist first.
        std::filesystem::create_directories("recordings");
        me = account("100");
        other = account("101");
        group = account("300", "hoots");
        // Links are signed with this password; without one, signed_link_valid refuses them.
        set_account_setting(me, S("web_pass"), S("Pass-1"));
    }
    void TearDown() override
    {
        connection_hooks = saved_connection;
        RestTest::TearDown();
    }
    connection& as_user(int account_id)
    {
        connection& c = client();
        session(c, SESSION_USER, account_domain(account_id), account_id);
        return c;
    }
    // Adds a new message with a fixed start time, so the JSON can be compared as exact text.
    // Duration, urgency and text stay unset and show up as empty strings.
    int message(int owner, const char* type, const char* file, const char* from = "\"Ann\" <sip:0301234@x>")
    {
        int row = create_row(messages, false);
        set(messages, row, messages_user, str_from_int(owner), false, false);
        set(messages, row, messages_type, str_from_cstr(type), false, false);
        set(messages, row, messages_from, str_from_cstr(from), false, false);
        set(messages, row, messages_new, S("true"), false, false);
        set(messages, row, messages_start, S("1600000000.000"), false, false);
        set(messages, row, messages_filename, str_from_cstr(file), true, false);
        return row;
    }
    // The link of the voicemail mail for the message, expiring at expiry.
    std::string link(int row, const std::string& expiry, const std::string& pass, const std::string& ext = ".wav")
    {
        // Repeats the text that signed_link_valid builds, in the same order. The extension is
        // added after hashing and is not part of the signature.
        std::string text = "100@pbx.example:" + pass + ":" + std::to_string(row) + ":" + expiry;
        return "/rest/user/100@pbx.example/message/" + std::to_string(row) + "/" + expiry + "/" +
               to_std(hex_encode(sha256(from_std(text)), false)) + ext;
    }
    connection_services saved_connection;
    int me = 0, other = 0, group = 0;
    const std::string base = "/rest/user/100@pbx.example/";
};

TEST_F(UserMessages, ListsNewestFirstByPageOrCounts)
{
    int m1 = message(me, "vmail", "recordings/a.wav");
    int m2 = message(me, "fax", "recordings/b.pdf");
    int m3 = message(me, "vmail", "recordings/c.wav");
    // Belongs to the other mailbox, so neither the count of 3 nor a page may include it.
    message(other, "vmail", "recordings/d.wav");
    connection& c = as_user(me);
    // Collects the member names of the list. In {"12":{ the search hits the quote at index 4,
    // rfind finds the opening one at index 1, and the two characters between them are the id.
    auto ids = [](const std::string& body) {
        std::string out;
        for (size_t at = body.find("\":{"); at != std::string::npos; at = body.find("\":{", at + 1)) {
            size_t open = body.rfind('"', at - 1);
            out += (out.empty() ? "" : " ") + body.substr(open + 1, at - open - 1);
        }
        return out;
    };
    std::string s1 = std::to_string(m1), s2 = std::to_string(m2), s3 = std::to_string(m3);
    // The ids are known only at run time, so the static table holds an index into want instead.
    // Index 3 is the empty page: page=0 ends before the first message, and page=1 without a size
    // has room for none.
    static const struct {
        const char* query;
        int which; // 0: the count
    } rows[] = { { "", 0 }, { "page=1&size=2", 1 }, { "page=2&size=2", 2 }, { "page=0&size=2", 3 }, { "page=1", 3 } };
    const std::string want[] = { "3", s3 + " " + s2, s1, "" };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        rest_reply got = request(c, "GET", base + "messages", "", r.query);
        EXPECT_EQ(got.status, 200);
        if (r.which == 0) {
            EXPECT_EQ(got.body, "3");
        } else {
            EXPECT_EQ(ids(got.body), want[r.which]);
        }
    }
    // The second page of two holds just the oldest message, which makes the body short enough to
    // compare in full.
    EXPECT_EQ(request(c, "GET", base + "messages", "", "page=2&size=2").body,
              "{\"" + s1 +
                  "\":{\"start\":\"1600000000.000\",\"from\":\"\\\"Ann\\\" <sip:0301234@x>\",\"cnam\":\"Ann\","
                  "\"ani\":\"0301234\",\"duration\":\"\",\"isnew\":\"true\",\"attribute\":\"\",\"type\":\"vmail\","
                  "\"text\":\"\"}}");
}

TEST_F(UserMessages, MailsAgainOnlyOwnMessagesWithEmailTrue)
{
    int mine = message(me, "vmail", "recordings/a.wav");
    int theirs = message(other, "vmail", "recordings/b.wav");
    connection& c = as_user(me);
    // Mail needs both an own message and a real JSON true. The string "true", a false and a
    // missing email are still answered with 200 but send nothing.
    static const struct {
        bool own;
        const char* body;
        int status;
        bool mailed;
    } rows[] = {
        { true, "{\"id\":\"%d\",\"email\":true}", 200, true },   { true, "{\"id\":\"%d\",\"email\":false}", 200, false },
        { true, "{\"id\":\"%d\",\"email\":\"true\"}", 200, false }, { true, "{\"id\":\"%d\"}", 200, false },
        { false, "{\"id\":\"%d\",\"email\":true}", 404, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        calls().clear();
        std::string body = r.body;
        // Puts the real row id in place of %d, since the table is written before the rows exist.
        body.replace(body.find("%d"), 2, std::to_string(r.own ? mine : theirs));
        rest_reply got = request(c, "POST", base + "messages", body);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(calls().size(), r.mailed ? 1u : 0u);
        if (r.status == 200) {
            EXPECT_EQ(got.body, "true");
        }
    }
    // The foreign message is the one refusal in the table.
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
    EXPECT_EQ(request(as_user(other), "GET", base + "messages").status, 403);
}

TEST_F(UserMessages, PlaysMarksReadAndServesFaxAsPdf)
{
    std::ofstream("recordings/a.wav", std::ios::binary) << wav(1, 1, 8000);
    std::ofstream("recordings/b.pdf", std::ios::binary) << "%PDF-1.4 fax";
    int voice = message(me, "vmail", "recordings/a.wav");
    int fax = message(me, "fax", "recordings/b.pdf");
    int gone = message(me, "vmail", "recordings/none.wav");
    int theirs = message(other, "vmail", "recordings/a.wav");
    connection& c = as_user(me);
    // With a Range header the file is sent in part with status 206; the header is cleared below so
    // that the next request takes the path through the wav reader.
    headers(c, "Range: bytes=0-\r\n");
    rest_reply ranged = request(c, "GET", base + "message/" + std::to_string(voice));
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(to_std(get(messages, voice, messages_new)), "true") << "no mark asked";
    headers(c, "");
    calls().clear();
    rest_reply whole = request(c, "GET", base + "message/" + std::to_string(voice), "", "mark=read");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "audio/wav");
    EXPECT_EQ(to_std(get(messages, voice, messages_new)), "false");
    // One lamp update, for the owner of the mailbox.
    EXPECT_EQ(calls(), std::vector<std::string>{ "mwi " + std::to_string(me) });
    calls().clear();
    request(c, "GET", base + "message/" + std::to_string(voice), "", "mark=read");
    EXPECT_TRUE(calls().empty()) << "read already: the lamp stays";
    // A fax is marked read like a voice message but sent as its raw file.
    rest_reply pdf = request(c, "GET", base + "message/" + std::to_string(fax), "", "mark=read");
    EXPECT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.body, "%PDF-1.4 fax");
    EXPECT_EQ(to_std(get(messages, fax, messages_new)), "false");
    EXPECT_EQ(request(c, "GET", base + "message/" + std::to_string(gone)).status, 404);
    // Ownership is tested before the mark, so the foreign message stays new even though mark=read
    // was asked.
    EXPECT_EQ(request(c, "GET", base + "message/" + std::to_string(theirs), "", "mark=read").status, 404);
    EXPECT_EQ(to_std(get(messages, theirs, messages_new)), "true");
    EXPECT_EQ(request(c, "PUT", base + "message/" + std::to_string(voice)).status, 404);
    // The three are the missing file, the foreign message and the PUT.
    EXPECT_EQ(logged("REST: Unsupported call for mailbox message retrieval").size(), 3u);
    // Six GETs reached the handler, the two failing ones included; the PUT does not log this line.
    EXPECT_EQ(logged("GET user message for 100").size(), 6u);
}

TEST_F(UserMessages, SignedLinkPlaysUntilItsExpiryWithTheCurrentPassword)
{
    std::ofstream("recordings/a.wav", std::ios::binary) << std::string(100, 'w');
    int voice = message(me, "vmail", "recordings/a.wav");
    uint64_t now = rest_test::wall_ms();
    // One link runs for another 30 minutes, the other ended a second ago.
    std::string future = to_std(format_sec_ms(now + 1800000));
    std::string past = to_std(format_sec_ms(now - 1000));
    std::string good = link(voice, future, "Pass-1");
    // Splits the last path part, <hex>.wav, into the bare digest, so that case 2 can put points in
    // front of it.
    std::string tail = good.substr(good.rfind('/') + 1);
    std::string hash = tail.substr(0, tail.find('.'));
    // The kind selects how the path is made in the switch below: 0 to 2 are forms of a valid link,
    // 3 to 6 are an expired one, one signed with another password, a wrong digest and a path
    // without a signature.
    static const struct {
        int kind;
        int status;
    } rows[] = { { 0, 200 }, { 1, 200 }, { 2, 200 }, { 3, 403 }, { 4, 403 }, { 5, 403 }, { 6, 403 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        std::string path;
        switch (r.kind) {
        case 0: path = good; break;
        case 1: path = link(voice, future, "Pass-1", ".mp3"); break;
        case 2: path = good.substr(0, good.rfind('/') + 1) + ".." + hash + ".wav"; break;
        case 3: path = link(voice, past, "Pass-1"); break;
        case 4: path = link(voice, future, "Old-Pass"); break;
        // As long as a real SHA-256 digest in hex, 64 digits, so it is the digits that fail and
        // not the length.
        case 5: path = good.substr(0, good.rfind('/') + 1) + std::string(64, '0') + ".wav"; break;
        case 6: path = base + "message/" + std::to_string(voice); break;
        }
        // A fresh client without a session, so nothing but the link can grant access.
        connection& c = client();
        rest_reply got = request(c, "GET", path);
        EXPECT_EQ(got.status, r.status);
        if (r.status == 403) {
            EXPECT_EQ(got.header("Cache-Control"), "(none)");
        }
    }
    // A new web password ends the old links; none at all ends every link.
    set_account_setting(me, S("web_pass"), S("Pass-2"));
    // The link has not expired; it fails because its digest was made with Pass-1.
    EXPECT_EQ(request(client(), "GET", good).status, 403);
    set_account_setting(me, S("web_pass"), S(""));
    // Signed with the empty password, so the digest would agree; the refusal comes from the rule
    // that an account without a password has no links.
    EXPECT_EQ(request(client(), "GET", link(voice, future, "")).status, 403);
    // With the first password back, the earlier link is valid again for the delete below.
    set_account_setting(me, S("web_pass"), S("Pass-1"));
    // The link also deletes its message.
    EXPECT_EQ(request(client(), "DELETE", good).status, 200);
    EXPECT_FALSE(row_exists(messages, voice));
}

TEST_F(UserMessages, DeletesOnlyTheAccountsOwnMessages)
{
    int mine = message(me, "vmail", "recordings/a.wav");
    int theirs = message(other, "vmail", "recordings/b.wav");
    connection& c = as_user(me);
    // A foreign message gives 404, and neither the row nor the journal may change.
    rest_reply refused = request(c, "DELETE", base + "message/" + std::to_string(theirs));
    EXPECT_EQ(refused.status, 404);
    EXPECT_TRUE(row_exists(messages, theirs));
    EXPECT_TRUE(calls().empty());
    rest_reply done = request(c, "DELETE", base + "message/" + std::to_string(mine));
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, "true");
    // The order is part of the check: the row goes first, then the lamp is updated.
    EXPECT_EQ(calls(), (std::vector<std::string>{ "delete " + std::to_string(mine), "mwi " + std::to_string(me) }));
    // Both requests are logged, as the line is written before ownership is tested.
    EXPECT_EQ(logged("DELETE user message for 100").size(), 2u);
}

// Builds the image by hand: the RIFF header, a 16-byte fmt chunk and a data chunk, with numbers
// stored low byte first. The format, channels and rate are taken as given, so a test can also ask
// for combinations the handler refuses.
std::string wav(int format, int channels, int rate)
{
    std::string fmt(16, '\0');
    auto put16 = [&](std::string& s, size_t at, int v) {
        s[at] = static_cast<char>(v & 255);
        s[at + 1] = static_cast<char>(v >> 8);
    };
    // Writes four bytes, lowest first: 8000 becomes 40 1F 00 00 in hex.
    auto put32 = [&](std::string& s, size_t at, int v) {
        for (int i = 0; i < 4; i++)
            s[at + i] = static_cast<char>((v >> (8 * i)) & 255);
    };
    put16(fmt, 0, format);
    put16(fmt, 2, channels);
    put32(fmt, 4, rate);
    // Byte rate, block size and sample width are those of 16-bit mono, whatever format and channel
    // count were passed.
    put32(fmt, 8, rate * 2);
    put16(fmt, 12, 2);
    put16(fmt, 14, 16);
    // 160 samples of two bytes each.
    std::string data(320, '\1');
    // The four blanks hold the place of the RIFF size, which is filled in at the end.
    std::string out = "RIFF    WAVEfmt ";
    std::string size(4, '\0');
    put32(size, 0, 16);
    out += size + fmt + "data";
    put32(size, 0, static_cast<int>(data.size()));
    out += size + data;
    // The RIFF size leaves out its own eight leading bytes: the image has 364 bytes, so 356 is
    // stored.
    put32(out, 4, static_cast<int>(out.size() - 8));
    return out;
}

TEST_F(UserMessages, QueuesOnlyPlayableWavesForThePagingGroup)
{
    connection& admin = client();
    session(admin, SESSION_DOMAIN, domain);
    const std::string path = "/rest/page/300@pbx.example/playback";
    // Mono at 8000 Hz passes in format 1 (PCM) and 7 (mu-law); another format at 16000 Hz and a
    // stereo wave are refused. Format 0 marks the row whose body is plain text.
    static const struct {
        int format, channels, rate;
        int status;
    } rows[] = { { 1, 1, 8000, 200 }, { 7, 1, 8000, 200 }, { 9, 1, 16000, 404 }, { 1, 2, 8000, 404 }, { 0, 0, 0, 404 } };
    int queued = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        calls().clear();
        std::string body = r.format == 0 ? "not a wave" : wav(r.format, r.channels, r.rate);
        rest_reply got = request(admin, "POST", path, body);
        EXPECT_EQ(got.status, r.status);
        if (r.status != 200) {
            // A refused body must not notify the group.
            EXPECT_TRUE(calls().empty());
            continue;
        }
        queued++;
        // The row created last is the one before the next free id, since the reply itself carries
        // no id.
        int row = static_cast<int>(next_row_id(messages)) - 1;
        EXPECT_EQ(to_std(get(messages, row, messages_new)), "to_be_played");
        EXPECT_EQ(to_std(get(messages, row, messages_type)), "page");
        std::string file = to_std(get(messages, row, messages_filename));
        std::ifstream in(file, std::ios::binary);
        // The upload must be stored byte for byte, header included.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
        std::string callid = to_std(get(messages, row, messages_callid));
        // Eight random characters followed by the four of "@pbx".
        EXPECT_EQ(callid.size(), 12u);
        EXPECT_EQ(callid.substr(8), "@pbx");
        // The group is notified once, with the file name taken from the stored row.
        EXPECT_EQ(calls(), std::vector<std::string>{ "hoot " + std::to_string(group) + " " + std::to_string(domain) +
                                                     " 300 " + file });
    }
    EXPECT_EQ(logged("REST: Unsupported call for page").size(), 3u);
    rest_reply list = request(admin, "GET", path);
    EXPECT_EQ(list.status, 200);
    // A page is a flat object, so the number of opening braces equals the number of pages, here
    // the two accepted uploads.
    EXPECT_EQ(std::count(list.body.begin(), list.body.end(), '{'), queued);
    EXPECT_NE(list.body.find("\"from\":\"\\\"300\\\" <sip:300@pbx.example>\",\"to\":\"\\\"300\\\" <sip:300@pbx.example>\","
                             "\"new\":\"to_be_played\""),
              std::string::npos)
        << list.body;
    // A user session of the same domain is not enough; the resource asks for a domain admin.
    EXPECT_EQ(request(as_user(me), "GET", path).status, 403);
}

} // namespace
