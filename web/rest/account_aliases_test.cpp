// Login credentials, aliases and greetings over REST: the unsalted digest
// apps compare, the alias object with its primary flag, deletion that never
// takes the last alias and hands the primary on, renames checked against
// the account's own and the domain's other names, the recordings of an
// alias and of the greetings with the personal-greeting list, and who may
// do what.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/accounts.h"
#include "config/trunk_loader.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

int trunk_loads = 0;
void count_trunk_load(const str*, int) { trunk_loads++; }

// A WAV image: RIFF/WAVE, one "fmt " chunk of the tag, channels and rate,
// and a data chunk of bytes.
std::string wav(int tag, int channels, int rate, int bytes = 160)
{
    auto le16 = [](std::string& s, int v) { s += char(v & 0xff); s += char((v >> 8) & 0xff); };
    auto le32 = [&](std::string& s, int v) { le16(s, v & 0xffff); le16(s, (v >> 16) & 0xffff); };
    std::string fmt;
    le16(fmt, tag);
    le16(fmt, channels);
    le32(fmt, rate);
    le32(fmt, rate * channels);
    le16(fmt, channels);
    le16(fmt, 8);
    std::string out = "RIFF";
    le32(out, 4 + 8 + 16 + 8 + bytes);
    out += "WAVEfmt ";
    le32(out, 16);
    out += fmt;
    out += "data";
    le32(out, bytes);
    out += std::string(bytes, '\x7f');
    return out;
}

class AccountResources : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        std::filesystem::create_directories("recordings");
        saved_trunks = trunk_loader_hooks;
        trunk_loader_hooks.post_setup_trunk = count_trunk_load;
        trunk_loads = 0;
        ext = account("100");
        other = account("101");
        int trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_name, S("carrier"), false, false);
        set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    }
    void TearDown() override
    {
        trunk_loader_hooks = saved_trunks;
        RestTest::TearDown();
    }
    connection& as(int level, int account = 0)
    {
        connection& c = client();
        session(c, level, domain, account);
        return c;
    }
    rest_reply alias(const std::string& method, const std::string& item = "", const std::string& body = "",
                     const std::string& type = "application/json", int level = SESSION_DOMAIN)
    {
        return request(as(level, level == SESSION_USER ? ext : 0), method,
                       "/rest/account/100@pbx.example/alias" + (item.empty() ? "" : "/" + item), body, "", type);
    }
    std::vector<int> rows_of(int account)
    {
        std::vector<int> out;
        for (int r : find_rows(user_alias, user_alias_user.name, str_from_int(account)))
            out.push_back(r);
        return out;
    }
    int primary() { return to_int(get(users, ext, users_alias)); }
    int ext = 0, other = 0;
    trunk_loader_hook_record saved_trunks;
};

TEST_F(AccountResources, LoginCredIsThePlainDigestOfTheWebPassword)
{
    rest_reply none = request(as(SESSION_USER, ext), "GET", "/rest/domain/self/account/self/login_cred");
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(none.body.substr(0, 47), "{\"loginhash\":\"d41d8cd98f00b204e9800998ecf8427e\"");
    set_account_setting(ext, S("web_pass"), S("Secret-1"));
    rest_reply r = request(as(SESSION_USER, ext), "GET", "/rest/domain/self/account/self/login_cred");
    EXPECT_NE(r.body.find("\"loginhash\":\"" + to_std(md5_hex(S("Secret-1"))) + "\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"url\":\""), std::string::npos);
    rest_reply put = request(as(SESSION_USER, ext), "PUT", "/rest/domain/self/account/self/login_cred");
    EXPECT_EQ(put.status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for user").size(), 1u);
}

TEST_F(AccountResources, AliasListDeleteAndPrimaryHandOver)
{
    int first = rows_of(ext).at(0);
    rest_reply only = alias("DELETE", std::to_string(first));
    EXPECT_EQ(only.status, 404) << "the last alias stays";
    EXPECT_TRUE(row_exists(user_alias, first));

    rest_reply made = alias("POST", "", "{\"display\":\"alice\",\"comment\":\"desk\"}");
    ASSERT_EQ(made.status, 200);
    int second = std::stoi(made.body);
    rest_reply list = alias("GET");
    EXPECT_EQ(list.body, "{\"" + std::to_string(first) + "\":{\"user\":" + std::to_string(ext) +
                             ",\"primary\":true,\"name\":\"100\",\"display\":\"100\",\"text\":\"\",\"wav\":\"\","
                             "\"comment\":\"\"},\"" + std::to_string(second) + "\":{\"user\":" + std::to_string(ext) +
                             ",\"primary\":false,\"name\":\"alice\",\"display\":\"alice\",\"text\":\"\",\"wav\":\"\","
                             "\"comment\":\"desk\"}}");
    EXPECT_EQ(get(user_alias, second, user_alias_type), S("acc"));
    EXPECT_EQ(trunk_loads, 0) << "a user name routes no trunk number";

    EXPECT_EQ(alias("DELETE", std::to_string(first)).body, "true");
    EXPECT_FALSE(row_exists(user_alias, first));
    EXPECT_EQ(primary(), second) << "the remaining alias becomes primary";
}

TEST_F(AccountResources, AliasNamesAreCheckedAcrossTheDomain)
{
    int own = rows_of(ext).at(0);
    static const struct {
        const char* body;
        int status;
    } rows[] = {
        { "{\"display\":\"101\"}", 404 },      // another account's name
        { "{\"display\":\"bo b\"}", 404 },     // a blank
        { "{\"display\":\"bob@x\"}", 404 },    // an address
        { "{\"display\":\"sip:bob\"}", 404 },  // a URI
        { "{\"display\":\"100\"}", 404 },      // its own name again
        { "{\"display\":\"\"}", 404 },
        { "not json", 404 },
        { "{\"display\":\"bob\"}", 200 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(alias("POST", "", r.body).status, r.status);
    }
    // A rename to another account's name changes nothing.
    EXPECT_EQ(alias("PUT", std::to_string(own), "{\"display\":\"101\",\"text\":\"x\"}").status, 404);
    EXPECT_EQ(get(user_alias, own, user_alias_name), S("100"));
    EXPECT_EQ(get(user_alias, own, user_alias_text), S(""));
    // Its own name again renames nothing but still writes the other members.
    EXPECT_EQ(alias("PUT", std::to_string(own), "{\"display\":\"100\",\"text\":\"front\"}").body,
              std::to_string(own));
    EXPECT_EQ(get(user_alias, own, user_alias_text), S("front"));
    // Another account's row is not this one's to change.
    int foreign = rows_of(other).at(0);
    EXPECT_EQ(alias("PUT", std::to_string(foreign), "{\"text\":\"x\"}").status, 404);
    EXPECT_EQ(alias("DELETE", std::to_string(foreign)).status, 404);
}

TEST_F(AccountResources, DidAliasReloadsTheTrunksOnce)
{
    rest_reply r = alias("POST", "", "{\"display\":\"+1 (555) 123-4567\",\"primary\":true}");
    ASSERT_EQ(r.status, 200);
    int row = std::stoi(r.body);
    EXPECT_EQ(get(user_alias, row, user_alias_name), S("+15551234567"));
    EXPECT_EQ(get(user_alias, row, user_alias_type), S("did"));
    EXPECT_EQ(primary(), row);
    EXPECT_EQ(trunk_loads, 1);
    alias("PUT", std::to_string(row), "{\"comment\":\"main\"}");
    EXPECT_EQ(trunk_loads, 1) << "no number changed";
    alias("PUT", std::to_string(row), "{\"display\":\"carol\"}");
    EXPECT_EQ(trunk_loads, 2);
}

TEST_F(AccountResources, AliasRecordingFollowsThePlayableCheck)
{
    int own = rows_of(ext).at(0);
    std::string file = "recordings/alias" + std::to_string(own) + ".wav";
    EXPECT_EQ(alias("PUT", std::to_string(own), wav(7, 1, 8000), "AUDIO/WAV").body, std::to_string(own));
    EXPECT_EQ(get(user_alias, own, user_alias_wav), from_std(file));
    EXPECT_TRUE(std::filesystem::exists(file));
    alias("PUT", std::to_string(own), wav(1, 1, 16000), "audio/wav; charset=x");
    EXPECT_EQ(get(user_alias, own, user_alias_wav), S(""));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AccountResources, AliasNeedsTheDomainAdministrator)
{
    rest_reply r = alias("GET", "", "", "", SESSION_USER);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.reason, "Permission Denied");
    EXPECT_EQ(r.header("Cache-Control"), "(none)");
}

TEST_F(AccountResources, GreetingsUploadFlagsAndPersonalList)
{
    auto post = [&](const std::string& item, const std::string& body) {
        return request(as(SESSION_USER, ext), "POST", "/rest/user/self/greetings/" + item, body);
    };
    auto flags = [&] { return request(as(SESSION_USER, ext), "GET", "/rest/user/self/greetings").body; };
    EXPECT_EQ(flags(), "{\"name\":false,\"personal1\":false,\"personal2\":false,\"personal3\":false,"
                       "\"personal4\":false,\"personal5\":false,\"ringback\":false}");
    EXPECT_EQ(post("personal2", wav(7, 1, 8000)).body, "true");
    EXPECT_EQ(post("name", wav(49, 1, 8000)).body, "true");
    // Not playable: the file goes, yet the list follows the non-empty body.
    EXPECT_EQ(post("personal3", wav(1, 1, 16000)).body, "true");
    EXPECT_EQ(flags(), "{\"name\":true,\"personal1\":false,\"personal2\":true,\"personal3\":false,"
                       "\"personal4\":false,\"personal5\":false,\"ringback\":false}");
    EXPECT_EQ(get_account_setting(ext, S("personal_greetings")), S("2 3"));
    post("personal2", "");
    EXPECT_EQ(get_account_setting(ext, S("personal_greetings")), S("3"));
    EXPECT_FALSE(std::filesystem::exists("recordings/personal" + std::to_string(ext) + "-2.wav"));
    EXPECT_EQ(post("other", "x").body, "true");

    // An empty file counts as absent.
    std::ofstream("recordings/ringback" + std::to_string(ext) + ".wav");
    EXPECT_NE(flags().find("\"ringback\":false"), std::string::npos);
}

TEST_F(AccountResources, GreetingFetchByRangeOrNotFound)
{
    std::string image = wav(7, 1, 8000, 2000);
    request(as(SESSION_USER, ext), "POST", "/rest/user/self/greetings/personal1", image);
    connection& c = as(SESSION_USER, ext);
    headers(c, "Range: bytes=0-99\r\n");
    rest_reply r = request(c, "GET", "/rest/user/self/greetings/personal1");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("Content-Range"), "bytes 0-99/" + std::to_string(image.size()));
    EXPECT_EQ(r.body, image.substr(0, 100));
    rest_reply missing = request(as(SESSION_USER, ext), "GET", "/rest/user/self/greetings/personal4");
    EXPECT_EQ(missing.status, 404) << "a missing greeting still gets an answer";
    EXPECT_EQ(request(as(SESSION_USER, ext), "DELETE", "/rest/user/self/greetings/personal1").status, 404);
    EXPECT_EQ(request(as(SESSION_USER, other), "GET", "/rest/user/100@pbx.example/greetings").status, 403);
}

} // namespace
