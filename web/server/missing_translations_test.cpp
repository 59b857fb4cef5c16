// The missing-translation reports: which texts a template yields, the SQL
// imported into a private mariadb-server (its own data folder, a UNIX
// socket, no network), the tab-separated text read by Python's csv.
#include "web/server/missing_translations.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "core/encoding.h"
#include "core/file_layer.h"
#include "web/server/translations.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

str S(const std::string& text) { return from_std(text); }

// Works on a translation table of its own. The ten English texts include the awkward cases for
// both formats: a quote, a final backslash, a tab and a four-byte character. German has two of the
// ten, so eight are missing, and the counts in the report test rest on that.
class MissingTranslations : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        saved_admin_dir = admin_dir;
        set_admin_dir(S("pbxwebai"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("plain"));
        // The table is shared by the process; texts left from elsewhere would change the counts,
        // so it is emptied before and after each test.
        clear_translations();
        const char* english[][3] = {
            { "index", "title", "Title" },     { "index", "quote", "it's" },   { "index", "slash", "ends in \\" },
            { "index", "tab", "a\tb" },        { "index", "emoji", "smile \xF0\x9F\x98\x80" },
            { "other", "title", "Other" },     { "g", "ok", "OK" },            { "coded-texts", "a", "A" },
            { "coded-texts", "b", "B" },       { "coded-texts", "*star", "Star" },
        };
        for (const auto& e : english)
            set_translation(S(e[0]), S(e[1]), S("en"), S(e[2]));
        set_translation(S("index"), S("title"), S("de"), S("Titel"));
        set_translation(S("coded-texts"), S("a"), S("de"), S("Ah"));
    }
    void TearDown() override
    {
        clear_translations();
        admin_dir = saved_admin_dir;
        WebTest::TearDown();
    }
    str saved_admin_dir;
};

// Flattens the collector into one string. Map and set iterate in key order, so the result does not
// depend on the order in which the template names the texts.
std::string collected(const std::map<str, std::set<str>>& c)
{
    std::string out;
    for (const auto& [file, entries] : c)
        for (const str& e : entries)
            out += to_std(file) + "#" + to_std(e) + " ";
    return out;
}

// One template covers each way an item can resolve: plain keys in its own texts, a "file#entry"
// with blanks around it, "ok" through the shared key "g", and two unknown items. part.htm includes
// itself, so the test only ends because the inclusion depth is limited.
TEST_F(MissingTranslations, TemplateItemsAndKeys)
{
    web_test::put_file("pbxwebai/coded-texts.htm",
                       "{lng a}{lng b}[[ other#title ]][[index#nothing]][[ok]][[#version]][[#domain x]]"
                       "{lng *star}{lng *missing}[[#file part.htm]]");
    web_test::put_file("pbxwebai/part.htm", "[[index#quote]][[#file part.htm]]");
    std::map<str, std::set<str>> c;
    extract_template_texts(c, S("coded-texts.htm"));
    EXPECT_EQ(collected(c), "coded-texts#*star coded-texts#a coded-texts#b g#ok index#quote other#title ");
    EXPECT_TRUE(was_logged("Item index#nothing not found"));
    EXPECT_TRUE(was_logged("Item *missing not found"));
    // The directive is passed over without a log line, unlike the unknown items above.
    EXPECT_FALSE(was_logged("Item #version not found"));
}

// The third row is quote, backslash, quote, and each of the three must be doubled. The bytes of
// the four-byte character and the empty text must come back unchanged.
TEST_F(MissingTranslations, SqlQuoteDoublesQuotesAndBackslashes)
{
    const struct {
        const char* text;
        const char* want;
    } rows[] = {
        { "it's", "it''s" }, { "ends in \\", "ends in \\\\" }, { "'\\'", "''\\\\''" },
        { "smile \xF0\x9F\x98\x80", "smile \xF0\x9F\x98\x80" }, { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(sql_quote(S(r.text))), r.want);
    }
}

// Runs from the files alone to a real import. The checks on the written text and on Python's
// reading come first, so they count even where no server is installed and the rest is skipped.
TEST_F(MissingTranslations, ReportsReadByCsvAndMariadb)
{
    web_test::put_file("pbxwebai/coded-texts.htm", "{lng a}{lng b}[[index#tab]]");
    write_missing_translations(S("de"));
    // Every English text but the two German ones; the template's three.
    std::string all_sql = read_whole("missing-all-de.sql");
    // There is one statement to a line and none of the eight texts contains a line break, so
    // newlines count statements: 10 English texts less 2 German ones.
    EXPECT_EQ(std::count(all_sql.begin(), all_sql.end(), '\n'), 8);
    EXPECT_NE(all_sql.find("'index', 'quote', 'de', '5TRANSLATEDE', 'it''s', '1.2.3.4', NOW());\n"), std::string::npos)
        << all_sql;
    std::string user_sql = read_whole("missing-user-de.sql");
    // The commented statement has to open the file, because "coded-texts" sorts before "index" and
    // "a" before "b".
    EXPECT_EQ(user_sql.rfind("# INSERT INTO element (file,entry,lang,user,content,adr,stamp) VALUES ('coded-texts', "
                             "'a', 'de', '5TRANSLATEDE', 'Ah', '1.2.3.4', NOW());\n", 0),
              0u)
        << user_sql;
    // The empty newline argument leaves the CR LF endings to the csv module. The tab text must
    // return as one field, and the row marked '*' has the fourth column.
    EXPECT_EQ(run("python3 -c \"import csv; rows=list(csv.reader(open('missing-user-de.csv', newline=''),"
                  " delimiter='\\t')); print(rows)\""),
              "[['*coded-texts', 'a', 'Ah', 'A'], ['coded-texts', 'b', 'B'], ['index', 'tab', 'a\\tb']]\n");
    EXPECT_EQ(run("python3 -c \"import csv; rows=list(csv.reader(open('missing-all-de.csv', newline='',"
                  " encoding='utf-8'), delimiter='\\t')); print(len(rows), [r[2] for r in rows if r[1]=='slash'])\""),
              "8 ['ends in \\\\']\n");
    // A language with every text: empty files.
    for (const char* entry : { "title", "quote", "slash", "tab", "emoji" })
        set_translation(S("index"), S(entry), S("fr"), S("x"));
    for (const auto& [file, entry] : std::vector<std::pair<const char*, const char*>>{
             { "other", "title" }, { "g", "ok" }, { "coded-texts", "a" }, { "coded-texts", "b" }, { "coded-texts", "*star" } })
        set_translation(S(file), S(entry), S("fr"), S("x"));
    // French now has all ten texts, so the report over every English text must be empty.
    write_missing_translations(S("fr"));
    EXPECT_EQ(read_whole("missing-all-fr.sql"), "");
    EXPECT_EQ(read_whole("missing-all-fr.csv"), "");

    if (!run_ok("command -v mariadbd >/dev/null && command -v mariadb-install-db >/dev/null"))
        GTEST_SKIP() << "mariadb-server missing";
    // Made absolute because the server works from inside its data folder, where a relative path
    // would lead elsewhere.
    std::string data = std::filesystem::absolute("mariadb").string();
    // The normal authentication method lets the client calls below log in as root without a
    // password.
    ASSERT_TRUE(run_ok("mariadb-install-db --no-defaults --datadir='" + data + "' --user=root "
                       "--auth-root-authentication-method=normal >/dev/null 2>&1"));
    pid_t server = fork();
    if (server == 0) {
        execlp("mariadbd", "mariadbd", "--no-defaults", ("--datadir=" + data).c_str(),
               ("--socket=" + data + "/sock").c_str(), "--skip-networking", "--user=root",
               ("--pid-file=" + data + "/pid").c_str(), ("--log-error=" + data + "/err.log").c_str(),
               static_cast<char*>(nullptr));
        // Reached only when the program cannot be started. _exit ends the child at once, without
        // running the test framework's exit code a second time.
        _exit(127);
    }
    // Stopped however the test ends.
    struct stop_server {
        pid_t pid;
        // A failed ASSERT returns from the test early, and the destructor still runs. The wait
        // after SIGTERM reaps the child and lets the server finish with its data folder.
        ~stop_server()
        {
            int status = 0;
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
    } guard{ server };
    std::string client = "mariadb --no-defaults --socket='" + data + "/sock' -uroot ";
    // Ready once it answers a ping; it may take a while on a loaded machine.
    bool up = false;
    // Up to 600 tries with pauses of 100 ms, so about a minute of waiting on top of the pings
    // themselves.
    for (int i = 0; i < 600 && !up; i++) {
        up = run_ok("mariadb-admin --no-defaults --socket='" + data + "/sock' -uroot --connect-timeout=1 ping "
                    ">/dev/null 2>&1");
        if (!up)
            usleep(100000);
    }
    ASSERT_TRUE(up) << read_whole(data + "/err.log");
    // utf8mb4 is needed for the four-byte character. The column names are those of the generated
    // INSERTs.
    ASSERT_TRUE(run_ok(client + "-e \"CREATE DATABASE t CHARACTER SET utf8mb4; USE t; CREATE TABLE element (file "
                                "TEXT, entry TEXT, lang TEXT, user TEXT, content TEXT, adr TEXT, stamp DATETIME) "
                                "CHARACTER SET utf8mb4;\""));
    // The import itself tests the quoting, since a literal that ended early would be a syntax
    // error and fail the client.
    EXPECT_TRUE(run_ok(client + "--default-character-set=utf8mb4 t < missing-all-de.sql"));
    EXPECT_TRUE(run_ok(client + "--default-character-set=utf8mb4 t < missing-user-de.sql"));
    // HEX gives the stored bytes as they are; batch output would escape the backslash in the text.
    std::string rows = run(client + "--default-character-set=utf8mb4 -N -B t -e \"SELECT entry, HEX(content) FROM "
                                    "element WHERE entry IN ('quote','slash','emoji') ORDER BY entry; SELECT COUNT(*) "
                                    "FROM element;\"");
    // The total of 10 is the 8 of the first file plus "b" and the tab text of the second, whose
    // statement for "a" is commented out. The three selected entries occur only in the first file,
    // so each appears once.
    EXPECT_EQ(rows, "emoji\t" + to_std(hex_encode(S("smile \xF0\x9F\x98\x80"), true)) + "\nquote\t" +
                        to_std(hex_encode(S("it's"), true)) + "\nslash\t" + to_std(hex_encode(S("ends in \\"), true)) +
                        "\n10\n")
        << "8 missing texts and the template's two";
}

} // namespace
