// The account pages end to end, on a copy of the one-domain fixture
// (domain 1 "localhost", extensions 100-199 as accounts 1-100, with a dial
// plan "Intl" added): CSV imports written by python3's csv module in three
// dialects, the permission matrix of the list and edit verbs for user,
// domain-administrator and system-administrator cookies (sessions from the
// test routes), and the edit form's recordings and pictures made by sox
// and ffmpeg. Results are read from the row files the daemon writes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

class AccountPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        web = new web_daemon("account_pages");
        ASSERT_FALSE(web->dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + web->dir + "/dial_plan'"));
        std::ofstream(web->dir + "/dial_plan/7.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain><name>Intl</name></row>";
        std::ofstream(web->dir + "/dial_plan/index.txt") << "8";
        ASSERT_TRUE(web->start({ { "http_content", "plain" }, { "max_regs", "5" } })) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
    // A session of that level in domain 1 working on account id (0: none),
    // logged in as that account.
    static std::string session(int level, int id = 0, const std::string& more = "")
    {
        std::string q = "/test/session?origin=&level=" + std::to_string(level) + "&domain=1&ipadr=127.0.0.9" +
                        "&login_name=tester" + more;
        if (id != 0)
            q += "&id=" + std::to_string(id) + "&login_id=" + std::to_string(id);
        return curl(web->url(q));
    }
    static void post(const std::string& cookie_id, const std::string& fields)
    {
        curl("-b 'session=" + cookie_id + "' " + fields + " -o /dev/null " + web->url("/accounts.htm"));
    }
    static std::string file(const std::string& path) { return read_file(web->dir + "/" + path); }
    // The first row file of the table holding the text; "" for none.
    static std::string row_with(const std::string& table, const std::string& needle)
    {
        return run("grep -l -a -F -- '" + needle + "' '" + web->dir + "/" + table + "'/*.xml 2>/dev/null | head -1");
    }
    // The account id of an alias name, from its user_alias row; 0 for none.
    static int account_of(const std::string& name)
    {
        std::string path = row_with("user_alias", "<name>" + name + "</name>");
        if (path.empty())
            return 0;
        std::string row = read_file(path.substr(0, path.find('\n')));
        size_t at = row.find("<user>");
        return at == std::string::npos ? 0 : std::stoi(row.substr(at + 6));
    }
    static std::string tag(const std::string& row, const std::string& name)
    {
        size_t at = row.find("<" + name + ">");
        if (at == std::string::npos)
            at = row.find("<" + name + " ");
        if (at == std::string::npos)
            return "";
        size_t start = row.find('>', at) + 1;
        return row.substr(start, row.find("</" + name + ">", start) - start);
    }
    // Account n of the fixture: its users row and its extensions row.
    static std::string users_row(int account) { return file("users/" + std::to_string(account) + ".xml"); }
    static std::string ext_row(int account)
    {
        return file("extensions/" + tag(users_row(account), "id") + ".xml");
    }

    static web_daemon* web;
};

web_daemon* AccountPages::web = nullptr;

TEST_F(AccountPages, CsvImportsOfEveryDialectCreateAndUpdateAccounts)
{
    // 50 lines over three dialects: quotes, doubled quotes, embedded
    // newlines; "domain" and "id" columns that must not be written, an
    // unknown column that is ignored.
    std::string script = R"PY(
import csv, sys
out = sys.argv[1]
dialects = [(',', 'a'), (';', 'b'), ('\t', 'c')]
n = 0
for delim, name in dialects:
    with open(out + '/' + name + '.csv', 'w', newline='') as f:
        w = csv.writer(f, delimiter=delim, quoting=csv.QUOTE_MINIMAL)
        w.writerow(['type', 'alias', 'first_name', 'department', 'dial_plan', 'colour', 'domain', 'id'])
        for i in range(17 if name != 'c' else 16):
            n += 1
            number = 300 + n
            if n % 5 == 0:
                w.writerow(['hunts', 'h%d' % number, '', 'Hunts', '', 'red', '2', '99'])
            else:
                first = 'Ann "The" %d\nSmith' % number if n % 3 == 0 else 'Bob, %d' % number
                w.writerow(['extensions', '%d x%d' % (number, number), first, 'D;%d' % number, 'Intl', 'blue',
                            '2', '99'])
print(n)
)PY";
    std::ofstream(web->dir + "/make_csv.py") << script;
    ASSERT_EQ(run("python3 '" + web->dir + "/make_csv.py' '" + web->dir + "'"), "50\n");
    std::string admin = session(2);
    for (const char* name : { "a", "b", "c" })
        post(admin, "--data-urlencode addacc=1 --data-urlencode type= --data-urlencode 'csv@" + web->dir + "/" +
                        name + ".csv'");
    int plan = 7;
    for (int n = 1; n <= 50; n++) {
        SCOPED_TRACE(n);
        int number = 300 + n;
        std::string name = n % 5 == 0 ? "h" + std::to_string(number) : std::to_string(number);
        int account = account_of(name);
        ASSERT_GT(account, 0);
        std::string users = users_row(account);
        EXPECT_EQ(tag(users, "domain"), "1") << users;
        EXPECT_NE(tag(users, "id"), "99") << users;
        EXPECT_EQ(users.find("colour"), std::string::npos) << users;
        if (n % 5 == 0) {
            EXPECT_EQ(tag(users, "type"), "hunts");
            continue;
        }
        EXPECT_EQ(account_of("x" + std::to_string(number)), account);
        EXPECT_EQ(tag(users, "dial_plan"), std::to_string(plan)) << users;
        EXPECT_EQ(tag(users, "department"), "D;" + std::to_string(number)) << users;
        std::string first = tag(ext_row(account), "first_name");
        if (n % 3 == 0)
            EXPECT_EQ(first, "Ann &quot;The&quot; " + std::to_string(number) + "\nSmith");
        else
            EXPECT_EQ(first, "Bob, " + std::to_string(number));
    }

    // An update: one unknown alias is logged, the rest are updated; the
    // "domain" column moves nothing.
    std::ofstream(web->dir + "/update.csv") << "type;alias;department;domain\n"
                                               "extensions;301 nobody 302;Support;2\n";
    post(admin, "--data-urlencode addacc=1 --data-urlencode type=modify --data-urlencode 'csv1@" + web->dir +
                    "/update.csv'");
    EXPECT_EQ(tag(users_row(account_of("301")), "department"), "Support");
    EXPECT_EQ(tag(users_row(account_of("302")), "department"), "Support");
    EXPECT_EQ(tag(users_row(account_of("302")), "domain"), "1");
    EXPECT_TRUE(web->logged_within("Account nobody not found in domain localhost for the update"));
}

TEST_F(AccountPages, OnlyTheAllowedLevelsChangeRows)
{
    std::string user = session(3, 2, "&location=1");
    std::string admin = session(2, 3, "&location=1");
    std::string system = session(1, 4, "&location=1");
    // Account 51 (extension 150) is deleted only by an administrator.
    post(user, "-d delete_selected=1 -d accounts=150");
    EXPECT_GT(account_of("150"), 0);
    post(admin, "-d delete_selected=1 -d accounts=150");
    EXPECT_EQ(account_of("150"), 0);

    std::string before = ext_row(52);
    post(user, "-d acc_action=reset_web_pass -d accounts=151");
    EXPECT_EQ(ext_row(52), before);
    post(admin, "-d acc_action=reset_web_pass -d accounts=151");
    EXPECT_NE(tag(ext_row(52), "web_pass"), "");

    // Another tenant's columns through the table:column:attribute fields.
    std::string domain_before = file("domains/1.xml");
    for (const std::string& who : { user, admin }) {
        post(who, "-d editaccount=1 -d domains:google_client_id:location=stolen -d users:domain:location=2");
        EXPECT_EQ(file("domains/1.xml"), domain_before);
        EXPECT_EQ(tag(users_row(1), "domain"), "1");
    }
    post(system, "-d editaccount=1 -d domains:google_client_id:location=ours");
    EXPECT_EQ(tag(file("domains/1.xml"), "google_client_id"), "ours");

    // A user may not give himself privileges; his administrator may.
    post(user, "-d editaccount=1 -d barge=true -d display_name=Mine");
    EXPECT_EQ(tag(ext_row(2), "barge"), "");
    EXPECT_EQ(tag(ext_row(2), "display_name"), "Mine");
    std::string admin_on_2 = session(2, 2);
    post(admin_on_2, "-d editaccount=1 -d barge=true");
    EXPECT_EQ(tag(ext_row(2), "barge"), "true");

    // Registrations: a domain administrator stays within the system's 5.
    post(admin, "-d editaccount=1 -d max_regs=6");
    EXPECT_NE(tag(ext_row(3), "max_regs"), "6");
    post(system, "-d editaccount=1 -d max_regs=6");
    EXPECT_EQ(tag(ext_row(4), "max_regs"), "6");

    // The change log names the column, never the secret.
    post(admin, "-d editaccount=1 -d password=Fresh-Secret-77");
    std::string log = run("grep -r -a -h -o 'Change parameter password to [^<]*' '" + web->dir + "/extlog' 2>/dev/null");
    EXPECT_NE(log.find("**********"), std::string::npos) << log;
    EXPECT_EQ(run("grep -r -a -l 'Fresh-Secret-77' '" + web->dir + "/extlog' 2>/dev/null"), "");
}

TEST_F(AccountPages, TheEditFormStoresOnlyPlayableRecordings)
{
    if (!have("sox"))
        GTEST_SKIP() << "sox missing";
    std::string d = web->dir + "/audio";
    ASSERT_TRUE(run_ok("mkdir -p '" + d + "'"));
    static const struct {
        const char* name;
        const char* sox_output;  // options before the output file
        bool stored;
    } rows[] = {
        { "pcm", "-r 8000 -c 1 -e signed -b 16", true },
        { "adpcm", "-r 8000 -c 1 -e ms-adpcm", true },
        { "ulaw", "-r 8000 -c 1 -e u-law", true },
        { "gsm", "-r 8000 -c 1 -e gsm-full-rate", true },
        { "alaw", "-r 8000 -c 1 -e a-law", false },
        { "stereo", "-r 8000 -c 2 -e signed -b 16", false },
        { "wide", "-r 16000 -c 1 -e signed -b 16", false },
    };
    std::string user = session(3, 5);
    std::string target = web->dir + "/recordings/vm5.wav";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string wav = d + "/" + r.name + ".wav";
        ASSERT_TRUE(run_ok("sox -n " + std::string(r.sox_output) + " '" + wav + "' synth 0.5 sine 440"));
        run("rm -f '" + target + "'");
        post(user, "-F editaccount=1 -F 'wav_hint=greet:moh:vm' -F 'greet=@" + wav + "'");
        if (r.stored) {
            EXPECT_EQ(read_file(target), read_file(wav));
            EXPECT_EQ(tag(ext_row(5), "moh"), "recordings/vm5.wav");
        } else {
            EXPECT_FALSE(run_ok("test -e '" + target + "'"));
        }
    }
    if (have("ffmpeg")) {
        std::string mp3 = d + "/tone.mp3";
        ASSERT_TRUE(run_ok("ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=1' -ar 8000 -ac 1 '" +
                           mp3 + "'"));
        post(user, "-F editaccount=1 -F 'wav_hint=greet:moh:vm' -F 'greet=@" + mp3 + "'");
        EXPECT_FALSE(run_ok("test -e '" + target + "'"));
    }
    // A tag that climbs out is skipped; a page is no picture.
    post(user, "-F editaccount=1 -F 'wav_hint=greet:moh:../x' -F 'greet=@" + d + "/pcm.wav'");
    EXPECT_FALSE(run_ok("test -e '" + web->dir + "/x5.wav'"));
    std::ofstream(d + "/page.html") << "<script>alert(1)</script>";
    post(user, "-F editaccount=1 -F 'image_hint=img:picture:pic' -F file_ext=.html -F 'img=@" + d + "/page.html'");
    EXPECT_FALSE(run_ok("test -e '" + web->dir + "/recordings/pic5.html'"));
    EXPECT_EQ(tag(ext_row(5), "picture").find(".html"), std::string::npos);
    post(user, "-F editaccount=1 -F 'image_hint=img:picture:pic' -F 'img=@" + d + "/page.html'");
    EXPECT_TRUE(run_ok("test -e '" + web->dir + "/recordings/pic5.bmp'"));
    EXPECT_EQ(tag(ext_row(5), "picture"), "http://{x-pre-http}/images/pic5.bmp");
}

} // namespace
