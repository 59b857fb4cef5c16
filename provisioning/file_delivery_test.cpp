// File delivery and the history in process on fresh tables: rendered
// templates with their secrets masked in the history and the disk copies,
// images and archives, uploads, the copy rules, and the history's list,
// records and content types.
#include "provisioning/file_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "formats/tar.h"
#include "provisioning/pnp_history.h"
#include "provisioning/pnp_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/store_install.h"

namespace {

// The name must resolve to an index below SETTING_COUNT. Otherwise the fatal assertion leaves this
// helper before the write, though the calling test itself runs on.
void set_named(const char* name, const char* value)
{
    int index = setting_index_by_name(S(name));
    ASSERT_LT(index, SETTING_COUNT) << name;
    ctrl_write_setting(index, S(value));
}

std::string read(const std::string& path) { return to_std(read_file(from_std(path), true)); }

// The model entries, the history and the record counter are process-wide, so each test starts by
// emptying them and building its own domain with accounts a ("40") and b ("41"). The template
// names used in the tests resolve to the entries added here.
class FileDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // Relative paths such as "generated/..." resolve inside this folder. It is emptied first
        // because a copy left by an earlier test would upset the checks that a file does not
        // exist.
        fs::remove_all("delivery_scratch");
        fs::create_directories("delivery_scratch");
        fs::current_path("delivery_scratch");
        build_tables();
        store_install();
        init_setting_defaults();
        log_capture_all();
        pnp_model_files.clear();
        pnp_history.clear();
        pnp_reset_record_counter();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        a = pnp_test_account(domain, "40", "extensions");
        b = pnp_test_account(domain, "41", "extensions");
        set_account_setting(a, S("password"), S("s3cr&t"));
        set_account_setting(a, S("display_name"), S("Desk 40"));
        set_named("tftp_log", "true");

        pnp_file_entry cfg;
        cfg.name = S("cfg.xml");
        cfg.encoding = S("xml");
        cfg.patterns[S("cfg############.xml")] = 3;
        // Names the query parameter that request() fills. Its value "hunter2" must not show up in
        // the history.
        cfg.uri_password = S("pw");
        add(cfg);
        pnp_file_entry logo;
        logo.name = S("logo.jpg");
        logo.encoding = S("image");
        logo.category = S("logo");
        logo.resolution = S("100");
        logo.anonymous = true;
        add(logo);
        // Copied from logo, so category, resolution and anonymous access stay equal and the same
        // image rows serve both; only the packaging differs.
        pnp_file_entry archive = logo;
        archive.name = S("logo.tar");
        archive.encoding = S("tar");
        add(archive);
        pnp_file_entry upload;
        upload.name = S("log.txt");
        // Marks the entry as an upload: the request's "body" goes into the history and the reply
        // is empty.
        upload.log = true;
        add(upload);
        pnp_file_entry bin;
        bin.name = S("fw.bin");
        bin.encoding = S("binary");
        add(bin);
        // Two definitions of one name: the user agent picks.
        pnp_file_entry first;
        first.name = S("two.cfg");
        first.patterns[S("two.cfg")] = -1;
        first.user_agent = S("^A/");
        add(first);
        // Copied to keep the name and the pattern, so only the anchored user agent expression and
        // the encoding tell the two apart. The container has to hold both under one key, since the
        // user agent test reaches each of them.
        pnp_file_entry second = first;
        second.user_agent = S("^B/");
        second.encoding = S("json");
        add(second);
        std::filesystem::create_directories("html");
    }
    void TearDown() override
    {
        pnp_model_files.clear();
        pnp_history.clear();
        // Back to the parent, so that the next SetUp removes and recreates the same folder instead
        // of nesting one inside it.
        std::filesystem::current_path("..");
    }
    void add(const pnp_file_entry& e) { pnp_model_files[0].emplace(e.name, e); }
    // The header carries three secrets for the masking checks: the pw value, the Authorization
    // value and the cookie. Its request line is fixed and does not follow file, which only sets
    // "filename".
    pnp_request_parameters request(const char* file, bool https = false)
    {
        return { { S("filename"), S(file) },
                 { S("ip"), parse_ip_address(S("10.0.0.9")) },
                 { S("http"), S("true") },
                 { S("https"), S(https ? "true" : "false") },
                 { S("header"), S("GET /cfg000413aabbcc.xml?pw=hunter2 HTTP/1.1\r\nAuthorization: Digest x=1\r\n"
                                  "Cookie: session=abc\r\nHost: h\r\n") },
                 { S("pw"), S("hunter2") },
                 { S("body"), S("uploaded log") },
                 { S("user-agent"), S("A/1") } };
    }
    // Owners are written as decimal row ids, and an empty string means no such owner: both empty
    // makes a system image, a domain id alone a domain image. Category and resolution equal those
    // of the logo entry so that it can select the row.
    int image(const char* owner_domain, const char* user, const char* content)
    {
        int row = create_row(images, false);
        set(images, row, images_domain, S(owner_domain), false, false);
        set(images, row, images_user, S(user), false, false);
        set(images, row, images_category, S("logo"), false, false);
        set(images, row, images_resolution, S("100"), false, false);
        set(images, row, images_content, S(content), true, false);
        return row;
    }
    void stored(const char* name, const char* text)
    {
        int row = create_row(webpages, false);
        set(webpages, row, webpages_name, S(name), false, false);
        set(webpages, row, webpages_content, S(text), true, false);
    }
    int domain = 0, a = 0, b = 0;
};

// The password is masked in the form it is sent, not as stored: "s3cr&t" leaves as "s3cr&amp;t",
// ten characters, so ten stars appear. The display name, read with get, stays readable. Both
// listed accounts receive the same copy, with the first one's values.
TEST_F(FileDelivery, RenderedFileKeepsItsSecretsOutOfCopiesAndHistory)
{
    stored("cfg.xml", "<u name=\"{get display_name}\" pass=\"{password}\"/>");
    pnp_request_parameters p = request("cfg000413aabbcc.xml", true);
    std::vector<int> accounts = { a, b };
    str body = pnp_load_file(domain, 0, accounts, S("cfg.xml"), p);
    EXPECT_EQ(to_std(body), "<u name=\"Desk 40\" pass=\"s3cr&amp;t\"/>");
    EXPECT_EQ(to_std(p[S("content-type")]), "text/xml");
    std::string masked = "<u name=\"Desk 40\" pass=\"**********\"/>";
    EXPECT_EQ(read("generated/pbx.example/40/cfg000413aabbcc.xml"), masked);
    EXPECT_EQ(read("generated/pbx.example/41/cfg000413aabbcc.xml"), masked);
    std::string history = read("generated/pbx.example/40/history.txt");
    EXPECT_NE(history.find(": 10.0.0.9 cfg.xml cfg000413aabbcc.xml\r\n"), std::string::npos) << history;
    // The first line break also ends the file, so one delivery wrote exactly one line.
    EXPECT_EQ(history.size(), history.find("\r\n") + 2);

    // Ids count across accounts from 1.
    EXPECT_EQ(to_std(pnp_history_entry(a, 1)), masked);
    EXPECT_EQ(to_std(pnp_history_entry(b, 2)), masked);
    // Id 2 went to the record of b, so asking for it through a finds nothing: an id is looked up
    // within its account.
    EXPECT_EQ(to_std(pnp_history_entry(a, 2)), "");
    std::string json = to_std(pnp_history_json(a));
    EXPECT_NE(json.find("\"transport\":\"https\""), std::string::npos);
    EXPECT_NE(json.find("Authorization: ********"), std::string::npos) << json;
    EXPECT_NE(json.find("Cookie: ***********"), std::string::npos) << json;
    EXPECT_NE(json.find("?pw=*******"), std::string::npos) << json;
    EXPECT_EQ(json.find("hunter2"), std::string::npos);
    // "abc" is the tail of the cookie. The "aabbcc" in the file name does not contain it, so the
    // name cannot trip this check.
    EXPECT_EQ(json.find("abc"), std::string::npos);
}

TEST_F(FileDelivery, CopiesNeedSafeNamesAndSmallFiles)
{
    stored("cfg.xml", "plain");
    // Joined to the account folder, this name would land at generated/pbx.example/escape.xml. Only
    // the copy is refused: the body is still returned and the history still lists the name as
    // requested.
    pnp_request_parameters p = request("../escape.xml");
    std::vector<int> accounts = { a };
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, accounts, S("cfg.xml"), p)), "plain");
    EXPECT_FALSE(std::filesystem::exists("generated/escape.xml"));
    EXPECT_FALSE(std::filesystem::exists("generated/pbx.example/escape.xml"));
    EXPECT_NE(read("generated/pbx.example/40/history.txt").find(" ../escape.xml\r\n"), std::string::npos);

    // A domain name that would leave the folder gets no copy at all.
    set(domains, domain, domains_name, S(".."), true, false);
    p = request("x.xml");
    pnp_load_file(domain, 0, accounts, S("cfg.xml"), p);
    // "generated/../40/x.xml" would be "40/x.xml" here; the next check covers a path built with
    // the domain part left out.
    EXPECT_FALSE(std::filesystem::exists("40/x.xml"));
    EXPECT_FALSE(std::filesystem::exists("generated/40"));
    set(domains, domain, domains_name, S("pbx.example"), true, false);

    // Without an account: no copy.
    std::vector<int> nobody;
    p = request("y.xml");
    pnp_load_file(domain, 0, nobody, S("cfg.xml"), p);
    EXPECT_FALSE(std::filesystem::exists("generated/pbx.example/40/y.xml"));

    // Account a is passed again below, so only the setting can stop this copy.
    set_named("tftp_log", "false");
    p = request("z.xml");
    pnp_load_file(domain, 0, accounts, S("cfg.xml"), p);
    EXPECT_FALSE(std::filesystem::exists("generated/pbx.example/40/z.xml"));
}

TEST_F(FileDelivery, ImagesArchivesBinariesAndUploads)
{
    std::vector<int> nobody;
    pnp_request_parameters p = request("logo.jpg");
    p[S("content-type")] = S("text/plain");
    // With no image row yet the result is empty and the content type set beforehand must survive;
    // it changes once there is an image to send.
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, nobody, S("logo.jpg"), p)), "");
    EXPECT_EQ(to_std(p[S("content-type")]), "text/plain");
    image("", "", "system picture");
    image(std::to_string(domain).c_str(), "", "domain picture");
    // Both a system and a domain image exist now, and the domain's wins when no account is given.
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, nobody, S("logo.jpg"), p)), "domain picture");
    EXPECT_EQ(to_std(p[S("content-type")]), "image/jpeg");
    // An anonymous image for a given account goes into its history.
    image("", std::to_string(a).c_str(), "own picture");
    std::vector<int> list;
    // Account a comes in as an argument while the list is empty. The call adds it to the list, and
    // the delivery shows up in its history.
    EXPECT_EQ(to_std(pnp_load_file(domain, a, list, S("logo.jpg"), p)), "own picture");
    EXPECT_EQ(list, std::vector<int>{ a });
    EXPECT_NE(to_std(pnp_history_json(a)).find("\"encoding\":\"image\""), std::string::npos);

    p = request("logo.tar");
    // The own picture of a exists by now, but without an account the archive still takes the
    // domain's.
    std::string tar = to_std(pnp_load_file(domain, 0, nobody, S("logo.tar"), p));
    EXPECT_EQ(to_std(p[S("content-type")]), "application/tar");
    std::map<str, str> members;
    tar_read_entries(from_std(tar), members);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(to_std(members.begin()->first), "logo.tar");
    EXPECT_EQ(to_std(members.begin()->second), "domain picture");
    // In a tar header the modification time follows the name (100 bytes), mode, uid and gid (8
    // each) and size (12), hence offset 136.
    EXPECT_EQ(tar.substr(136, 11), "11314006000"); // 1261440000 in octal

    // The account passed below has a password, so the unchanged placeholder shows that a binary
    // file is sent without being rendered.
    stored("fw.bin", "\x01{password}");
    p = request("fw.bin");
    std::vector<int> accounts = { a };
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, accounts, S("fw.bin"), p)), "\x01{password}");
    EXPECT_EQ(to_std(p[S("content-type")]), "application/octet-stream");

    p = request("log.txt");
    clear_log();
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, accounts, S("log.txt"), p)), "");
    std::string json = to_std(pnp_history_json(a));
    EXPECT_NE(json.find("\"filename\":\"log.txt\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"size\":12"), std::string::npos) << json;
    // Earlier deliveries to a have already used up ids, so the newest one is read from the last
    // record instead of being written as a number. The size 12 checked above is the length of
    // "uploaded log".
    int last = 0;
    for (const auto& r : pnp_history[domain][a].records)
        last = r.id;
    EXPECT_EQ(to_std(pnp_history_entry(a, last)), "uploaded log");
}

TEST_F(FileDelivery, TheUserAgentChoosesAmongDefinitionsOfOneName)
{
    stored("two.cfg", "{get display_name}");
    // The quote reveals which definition was used: the json one escapes it, the one without an
    // encoding leaves it as it is.
    set_account_setting(a, S("display_name"), S("x\"y"));
    std::vector<int> accounts = { a };
    pnp_request_parameters p = request("two.cfg");
    p[S("user-agent")] = S("B/7");
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, accounts, S("two.cfg"), p)), "x\\\"y");
    p[S("user-agent")] = S("A/7");
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, accounts, S("two.cfg"), p)), "x\"y");
    // Neither "^A/" nor "^B/" matches, so nothing is sent, just as for an unknown name; no
    // definition serves as a default.
    p[S("user-agent")] = S("C/7");
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, accounts, S("two.cfg"), p)), "");
    EXPECT_EQ(to_std(pnp_load_file(domain, 0, accounts, S("nothing.cfg"), p)), "");
}

TEST_F(FileDelivery, HistoryKeepsTwentyOldestFirst)
{
    // Of 25 records the last twenty stay, ids 6 to 25, while "count" still says 25. The time is
    // shown in thousandths with its zeros kept: 12005 becomes "12.005" and 12050 becomes "12.050".
    for (int i = 1; i <= 25; i++) {
        pnp_history_record r;
        pnp_history_entry_init(r);
        r.id = i;
        r.when = i == 25 ? 12050 : 12005;
        r.file_name = from_std("f" + std::to_string(i) + (i == 24 ? ".JPG" : ".jpg"));
        r.encoding = S(i >= 23 ? "image" : "xml");
        r.content = S("c");
        r.address = parse_ip_address(S("10.0.0.1"));
        pnp_history_add(domain, a, r);
    }
    std::string json = to_std(pnp_history_json(a));
    EXPECT_EQ(json.substr(0, 24), "{\"count\":25,\"history\":[{");
    EXPECT_NE(json.find("{\"id\":6,\"from\":\"10.0.0.1\",\"header\":\"\",\"when\":\"12.005\",\"filename\":\"f6.jpg\""),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("\"id\":5,"), std::string::npos);
    EXPECT_NE(json.find("\"when\":\"12.050\""), std::string::npos);
    EXPECT_LT(json.find("\"id\":6,"), json.find("\"id\":25,"));
    // For an image the type follows the file name's ending, letter case included: ".jpg" gives
    // image/jpeg, ".JPG" gives image/png. A record that is no image, or an id the account does not
    // own, gives text/plain.
    EXPECT_EQ(to_std(pnp_history_content_type(a, 23)), "image/jpeg");
    EXPECT_EQ(to_std(pnp_history_content_type(a, 24)), "image/png");
    EXPECT_EQ(to_std(pnp_history_content_type(a, 22)), "text/plain");
    EXPECT_EQ(to_std(pnp_history_content_type(b, 23)), "text/plain");
    EXPECT_EQ(to_std(pnp_history_entry(b, 23)), "");
    pnp_history_reset(a);
    EXPECT_EQ(to_std(pnp_history_json(a)), "{\"count\":0,\"history\":[]}");
}

TEST(PnpMasking, RangesAndHeaders)
{
    // Each pair is offset and length, so { 8, 2 } covers "45". A range running past the end is cut
    // there: { 1, 9 } on "abc" masks two characters.
    EXPECT_EQ(to_std(pnp_mask_secrets(S("a=123 b=45"), { { 2, 3 }, { 8, 2 } })), "a=*** b=**");
    EXPECT_EQ(to_std(pnp_mask_secrets(S("abc"), { { 1, 9 } })), "a**");
    // Header names match in either letter case, the spaces after the colon are kept, and a value
    // ends before CRLF or a lone LF.
    EXPECT_EQ(to_std(pnp_mask_header(S("X: 1\r\nauthorization:  Basic QQ==\r\nCOOKIE: a=b\n"), str())),
              "X: 1\r\nauthorization:  **********\r\nCOOKIE: ***\n");
}

} // namespace
