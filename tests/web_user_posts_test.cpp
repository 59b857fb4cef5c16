// The user and domain verbs of the classic pages against the daemon, on a
// copy of the one-domain fixture (domain 1 "localhost", accounts 1 and 2
// its extensions 100 and 101) with a second domain, its account 101 and
// rows of both domains written into the copy before the start. curl posts
// with the cookies of a user (account 1) and of the domain's
// administrator; the rows on disk show what each post changed. Python's
// csv module writes the address books, sox the conference recording, and
// python3-icalendar parses the invitation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

// One daemon and one folder serve all the tests here, so what a test changes stays for the next.
// The address book test empties the shared book and account 1's entries, which the two tests
// before it still need (adrbook/3 and adrbook/1001). The tests therefore rely on running in the
// order they are written; a new test should bring rows of its own.
class WebUserPosts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        web = new web_daemon("web_user_posts");
        ASSERT_FALSE(web->dir.empty());
        const std::string d = web->dir;
        // The second domain and its account.
        web->put_row("domains/2.xml", "<name>other.example</name>");
        // The index.txt files written here hold one more than the highest row id of their table: 3
        // after domains/2, 1003 after adrbook/1002. A row added to this set-up needs its index
        // raised with it.
        web->put_text("domains/index.txt", "3");
        web->put_row("domain_alias/3.xml", "<domain>2</domain><name>other.example</name>");
        web->put_text("domain_alias/index.txt", "4");
        // Account 101 belongs to domain 2 and goes by the name 500. It is not the extension 101 of
        // "localhost", which is account 2; the outbound test posts user=101 to name this foreign
        // account.
        web->put_row("users/101.xml", "<alias>101</alias><domain>2</domain><type>extensions</type>");
        web->put_text("users/index.txt", "102");
        web->put_row("user_alias/101.xml", "<domain>2</domain><name>500</name>");
        web->put_text("user_alias/index.txt", "102");
        // Entries of both users and of the shared book.
        web->put_row("adrbook/1.xml", "<domain>1</domain><user>1</user><number>111</number><first>Own</first>");
        // The user column decides whose entry it is: 1 and 2 are the accounts, and a row without
        // the column, like the next one, belongs to the domain's shared book.
        web->put_row("adrbook/2.xml", "<domain>1</domain><user>2</user><number>222</number><first>Other</first>");
        web->put_row("adrbook/3.xml", "<domain>1</domain><number>333</number><first>Shared</first>");
        web->put_row("adrbook/1001.xml", "<domain>1</domain><user>1</user><number>1001</number><first>Mine</first>");
        web->put_row("adrbook/1002.xml", "<domain>1</domain><user>2</user><number>1002</number><first>Theirs</first>");
        web->put_text("adrbook/index.txt", "1003");
        web->put_row("messages/1.xml", "<user>1</user><type>voicemail</type>");
        web->put_row("messages/2.xml", "<user>2</user><type>voicemail</type>");
        web->put_row("messages/3.xml", "<user>1</user><type>voicemail</type>");
        web->put_row("messages/4.xml", "<user>2</user><type>voicemail</type>");
        web->put_text("messages/index.txt", "5");
        web->put_row("dial_plan/1.xml", "<name>Own</name><domain>1</domain>");
        web->put_row("dial_plan/2.xml", "<name>Foreign</name><domain>2</domain>");
        web->put_text("dial_plan/index.txt", "3");
        // The id column names the plan, so this entry hangs on dial plan 2 of the other domain.
        // That makes it the entry the administrator of domain 1 must fail to delete.
        web->put_row("dial_plan_entry/1.xml", "<id>2</id><preference>100</preference><pattern>*</pattern>");
        web->put_text("dial_plan_entry/index.txt", "2");
        web->put_row("locations/1.xml", "<domain>1</domain><name>Lobby</name>");
        web->put_row("locations/2.xml", "<domain>2</domain><name>Elsewhere</name>");
        web->put_text("locations/index.txt", "3");
        // A conference of account 1 with its moderator PIN enciphered as the
        // store keeps it.
        std::string mpin = run("python3 " + source_path("tests/tools/encrypted_value.py") + " 4711");
        // An empty value would mean the script failed, and the conference would have no PIN. The
        // last test needs 4711 again, as part of the recording's file name.
        ASSERT_FALSE(mpin.empty());
        // Moderator 1 is the account of the user session, which is why that session may download
        // and a session of account 2 may not.
        web->put_row("schedules/1.xml", "<name>Weekly</name><mpin encrypted=\"true\">" + mpin +
                                       "</mpin><start>1924990000</start><end>1924993600</end>"
                                       "<moderator>1</moderator><status>pending</status>");
        web->put_text("schedules/index.txt", "2");
        // The last test lets sox write into this folder, and sox does not create it.
        ASSERT_TRUE(run_ok("mkdir -p '" + d + "/recordings'"));
        ASSERT_TRUE(web->start({ { "http_content", "plain" } })) << web->log_text();
        // Sessions can be fetched only once the daemon runs. Level 3 with id=1 is the user of
        // account 1; the administrator's level 2 session names no account, which the personal
        // import at the end of the address book test makes use of.
        user = session(3, "&id=1");
        admin = session(2);
        // The answer is used as the cookie just as it comes, so the length check keeps an error
        // text from passing for a session.
        ASSERT_EQ(user.size(), 20u) << user;
    }
    static void TearDownTestSuite()
    {
        // googletest calls this even after a failed assertion in the set-up, so the pointer is
        // checked before the daemon is stopped.
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    // The limit of 60 seconds keeps one unanswered request from holding up the whole suite.
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
    static std::string session(int level, const std::string& more = "")
    {
        return curl(web->url("/test/session?origin=&level=" + std::to_string(level) + "&domain=1" + more));
    }
    // A form post (curl arguments) with the cookie, answered by a page.
    static std::string post(const std::string& cookie, const std::string& args)
    {
        // The arguments choose the kind of post: several -d are joined with "&" into one
        // urlencoded body (white_list=1&adrbook=2), while -F sends multipart form data, as a file
        // upload needs.
        return curl("-b 'session=" + cookie + "' " + args + " " + web->url("/form.htm"));
    }
    // The tests count on an empty string for a row whose file is gone.
    static std::string row(const std::string& path) { return row_file_text(web->dir + "/" + path); }
    // The rows of a table folder that hold text, in id order.
    static std::vector<std::string> rows_with(const std::string& table, const std::string& text)
    {
        // Sorting by the number rather than the file name puts row 2 before row 1001; as text
        // "1001.xml" would come first.
        std::vector<std::pair<int, std::string>> found;
        std::error_code ec;
        // With the error code a folder that does not exist yields no entries instead of an
        // exception. The set-up writes nothing to outbounds, so that table may still be absent
        // when it is searched.
        for (const auto& entry : std::filesystem::directory_iterator(web->dir + "/" + table, ec)) {
            std::string name = entry.path().filename().string();
            // At least five characters means one before ".xml", so the subtraction cannot wrap
            // around. The leading digit makes sure that std::stoi below finds a number; index.txt
            // falls out by its ending.
            if (name.size() < 5 || name.substr(name.size() - 4) != ".xml" || !isdigit(static_cast<unsigned char>(name[0])))
                continue;
            std::string content = row(table + "/" + name);
            if (content.find(text) != std::string::npos)
                found.emplace_back(std::stoi(name), content);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& [id, content] : found)
            out.push_back(content);
        return out;
    }

    // Static because googletest builds a new fixture object for each test, while the daemon and
    // the two sessions have to outlive them all.
    static web_daemon* web;
    static std::string user, admin;
};

web_daemon* WebUserPosts::web = nullptr;
std::string WebUserPosts::user;
std::string WebUserPosts::admin;

// The cases run from top to bottom on the same rows, and some depend on it: the two refused
// locations expect no <location> in users/1.xml, so they must stand before the case that sets
// location 1.
TEST_F(WebUserPosts, EachVerbChangesOnlyWhatTheSessionMayChange)
{
    static const struct {
        const char* what;
        bool as_admin;
        const char* form;      // curl arguments
        const char* file;      // the row file looked at
        const char* text;      // the text looked for in it
        // With false the case also holds when the whole row is gone, as after a deletion, because
        // a missing file reads as empty.
        bool present;          // whether it is there afterwards
    } rows[] = {
        { "a user lists nobody's entry", false, "-d white_list=1 -d adrbook=2", "adrbook/2.xml", "<type>", false },
        { "the administrator lists white only", true, "-d white_list=1 -d black_list=1 -d 'adrbook=1 2'",
          "adrbook/2.xml", "<type>white</type>", true },
        { "a user's foreign message stays", false, "-d msgdel=2", "messages/2.xml", "<user>2</user>", true },
        { "nor through the voicemail list", false, "-d delete_voicemail=1 -d delete=2", "messages/2.xml",
          "<user>2</user>", true },
        { "a user deletes its own message", false, "-d msgdel=1", "messages/1.xml", "<user>1</user>", false },
        { "another domain's location", false, "-d setloc=1 -d location=2", "users/1.xml", "<location>", false },
        { "location 0", false, "-d setloc=1 -d location=0", "users/1.xml", "<location>", false },
        { "a location of the domain", false, "-d setloc=1 -d location=1", "users/1.xml", "<location>1</location>",
          true },
        { "another domain's dial plan", true, "-d dialplandel=2", "dial_plan/2.xml", "Foreign", true },
        { "another domain's plan entry", true, "-d dialentrydel=1", "dial_plan_entry/1.xml", "<pattern>", true },
        { "the domain's dial plan", true, "-d dialplandel=1", "dial_plan/1.xml", "Own", false },
        { "a user adds no outbound number", false, "-d addob=1 -d number=5550 -d user=1", "outbounds", "5550", false },
        { "nor for another domain's owner", true, "-d addob=1 -d number=5551 -d user=101", "outbounds", "5551", false },
        { "the administrator for an owner here", true, "-d addob=1 -d 'number=5552 5552' -d user=1", "outbounds",
          "5552", true },
        { "a user loads no shared book", false, "-d loadadrbook=1 -d mode=domain -d clear=true -d csv=Eve;Doe;999",
          "adrbook/3.xml", "Shared", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The page that comes back is ignored; the case is decided by the rows on disk alone.
        post(r.as_admin ? admin : user, r.form);
        std::string file = r.file;
        bool found;
        // The id of a new outbound row is not known beforehand, so the whole table is searched
        // instead of one file.
        if (file == "outbounds")
            found = !rows_with("outbounds", r.text).empty();
        else
            found = row(file).find(r.text) != std::string::npos;
        EXPECT_EQ(found, r.present) << row(file);
    }
    // One row for the number given twice, and the line for the second.
    EXPECT_EQ(rows_with("outbounds", "5552").size(), 1u);
    // The case above posts "5552 5552", so the second one meets the row the first has just made.
    EXPECT_TRUE(web->logged_within("The number 5552 already exists under outbound table for"));
    EXPECT_TRUE(web->logged_within("Wrong domain: Trying to delete the dialplan entry"));
    // White and black were posted together for entries 1 and 2, and the table looks only at entry
    // 2; this covers entry 1.
    EXPECT_EQ(row("adrbook/1.xml").find("black"), std::string::npos);
    // The refused import must not land in the user's personal book either, so the number is looked
    // for in all entries.
    EXPECT_TRUE(rows_with("adrbook", "999").empty());
}

TEST_F(WebUserPosts, ListFormsThroughTheAccountsListResource)
{
    // Posts name and value pairs as the JSON list of a form and returns the answer's body; "{}" is
    // the answer to an accepted form. A name may occur more than once, as adrbook does below.
    auto save = [](const std::string& cookie, const std::string& pairs) {
        std::string body = "{\"list\":[" + pairs + "]}";
        // The body goes through a file, so its quotes need no escaping in the shell. The unnamed
        // stream is closed at the end of this statement, before curl opens the file.
        std::ofstream(web->dir + "/form.json") << body;
        return curl("-b 'session=" + cookie + "' -X POST --data-binary '@" + web->dir + "/form.json' " +
                    web->url("/rest/domain/localhost/account/100/list/saveform"));
    };
    // White and black posted together: the white list only, own entries only.
    EXPECT_EQ(save(user, "{\"name\":\"black_list\",\"value\":\"1\"},{\"name\":\"white_list\",\"value\":\"1\"},"
                         "{\"name\":\"adrbook\",\"value\":\"1001\"},{\"name\":\"adrbook\",\"value\":\" 1002 \"}"),
              "{}");
    EXPECT_NE(row("adrbook/1001.xml").find("<type>white</type>"), std::string::npos) << row("adrbook/1001.xml");
    // Entry 1002 belongs to account 2 and was sent with blanks around its number; it must stay
    // unlisted although the same form succeeds for 1001.
    EXPECT_EQ(row("adrbook/1002.xml").find("<type>"), std::string::npos) << row("adrbook/1002.xml");
    // Another user's entry is not saved over, and nothing is created.
    size_t entries = rows_with("adrbook", "<domain>").size();
    save(user, "{\"name\":\"addadrbook\",\"value\":\"1\"},{\"name\":\"adrbook\",\"value\":\"1002\"},"
               "{\"name\":\"first\",\"value\":\"Hijacked\"}");
    EXPECT_EQ(row("adrbook/1002.xml").find("Hijacked"), std::string::npos);
    // The count is taken before and after, since a refused overwrite could otherwise show up as a
    // new entry with another id.
    EXPECT_EQ(rows_with("adrbook", "<domain>").size(), entries);
    // Only the user's own message goes.
    save(user, "{\"name\":\"delete_voicemail\",\"value\":\"1\"},{\"name\":\"delete\",\"value\":\"3 4\"}");
    // Both ids came in one value, "3 4": message 3 belongs to account 1 and goes, message 4
    // belongs to account 2 and stays.
    EXPECT_EQ(row("messages/3.xml"), "");
    EXPECT_NE(row("messages/4.xml").find("<user>2</user>"), std::string::npos);
    // Location 0 leaves the location as it was.
    std::string before = row("users/1.xml");
    save(user, "{\"name\":\"setloc\",\"value\":\"1\"},{\"name\":\"location\",\"value\":\"0\"}");
    // The whole row is compared because the test before may already have set location 1; looking
    // for a missing <location> would then fail.
    EXPECT_EQ(row("users/1.xml"), before);
    // Another user's session reaches nothing of account 100.
    std::string bob = session(3, "&id=2");
    // The path still names account 100 while the cookie belongs to account 2. Entry 1001 was made
    // white by the first form, so a post that got through would show as black.
    EXPECT_NE(save(bob, "{\"name\":\"black_list\",\"value\":\"1\"},{\"name\":\"adrbook\",\"value\":\"1001\"}"), "{}");
    EXPECT_NE(row("adrbook/1001.xml").find("<type>white</type>"), std::string::npos);
}


// The books as Python's csv module writes them with a separator.
std::string csv_file(const std::string& dir, const std::string& name, const std::string& delimiter,
                     const std::string& rows_python)
{
    std::string path = dir + "/" + name;
    // The writer quotes a field only where needed: "Quoted; name" gets quotes with the semicolon
    // but not with the comma or the tab. The Python code stands in a single-quoted shell word, so
    // the rows must not contain single quotes. newline="" keeps the writer's own line ends
    // unchanged.
    run("python3 -c 'import csv,sys; w=csv.writer(open(sys.argv[1],\"w\",newline=\"\"),delimiter=sys.argv[2]); "
        "w.writerows(" + rows_python + ")' '" + path + "' '" + delimiter + "'");
    return path;
}

TEST_F(WebUserPosts, AddressBooksImportFromCsvFiles)
{
    // The number of rows holding each text, and the first such row.
    auto count = [](const std::string& text) { return static_cast<int>(rows_with("adrbook", text).size()); };
    auto first = [](const std::string& text) {
        std::vector<std::string> found = rows_with("adrbook", text);
        // An empty string stands for no match, so a check for expected text in it fails instead of
        // reading past the end of the list.
        return found.empty() ? std::string() : found[0];
    };
    // The columns used here are first name, last name, number, speed code and, in sixth place, the
    // mobile number. The entry with number 300 has no name and is expected to be left out.
    const std::string shared_rows =
        "[[\"Ada\",\"Lovelace\",\"(030) 123-45\",\"*12\",\"c1\",\"0171 55\",\"030/9\"],"
        "[\"Bob\",\"\",\"200\",\"12\",\"\",\"\",\"\"],[\"\",\"\",\"300\"],[\"Quoted; name\",\"x\",\"400\",\"*14\"]]";
    // The last entry repeats the number of the shared Ada, to show that the two books do not
    // update each other's entries.
    const std::string personal_rows =
        "[[\"Ann\",\"Own\",\"500\",\"*12\",\"p\"],[\"Ben\",\"Own\",\"501\",\"*13\"],"
        "[\"Ada\",\"Again\",\"(030) 123-45\"]]";
    // Each pass ends with both books cleared. Otherwise rows left by one separator could hide that
    // the import with the next one failed.
    for (const char* delimiter : { ";", ",", "\t" }) {
        SCOPED_TRACE(delimiter == std::string("\t") ? "tab" : delimiter);
        std::string shared = csv_file(web->dir, "shared.csv", delimiter, shared_rows);
        std::string personal = csv_file(web->dir, "personal.csv", delimiter, personal_rows);
        for (int round = 0; round < 2; round++) {
            // The shared book goes first, so *12 is already taken when Ann's entry asks for it.
            // The other way round she would hold the code for a while.
            post(admin, "-F loadadrbook=1 -F mode=domain -F 'csv=@" + shared + "'");
            post(user, "-F loadadrbook=1 -F mode=personal -F 'csv=@" + personal + "'");
        }
        // The second run updated: one entry per number and book.
        EXPECT_EQ(count("<number>03012345</number>"), 2);
        EXPECT_EQ(count("<number>500</number>"), 1);
        // Searched by the last name, because the personal book has an Ada as well.
        std::string ada = first("Lovelace");
        EXPECT_NE(ada.find("<number>03012345</number>"), std::string::npos) << ada;
        EXPECT_NE(ada.find("<display_number>(030) 123-45</display_number>"), std::string::npos) << ada;
        EXPECT_NE(ada.find("<speed>*12</speed>"), std::string::npos) << ada;
        EXPECT_NE(ada.find("<mobile>017155</mobile>"), std::string::npos) << ada;
        // No user column means that the entry went to the shared book.
        EXPECT_EQ(ada.find("<user>"), std::string::npos) << ada;
        // The code is found only if the semicolon inside the name did not split the field and
        // shift the columns after it.
        EXPECT_NE(first("Quoted; name").find("<speed>*14</speed>"), std::string::npos);
        // "12" without its star is no code; the personal *12 loses to the
        // shared one, *13 is the user's.
        EXPECT_EQ(first("<first>Bob</first>").find("<speed>"), std::string::npos) << first("<first>Bob</first>");
        std::string ann = first("<first>Ann</first>");
        EXPECT_NE(ann.find("<user>1</user>"), std::string::npos) << ann;
        EXPECT_EQ(ann.find("<speed>"), std::string::npos) << ann;
        EXPECT_NE(first("<speed>*13</speed>").find("<user>1</user>"), std::string::npos);
        EXPECT_EQ(count("<number>300</number>"), 0);
        // An empty "clear" import empties that book alone.
        post(user, "-d loadadrbook=1 -d mode=personal -d clear=true -d csv=");
        // This takes the user's entries from the set-up too, not just the imported ones.
        EXPECT_EQ(count("<user>1</user>"), 0);
        EXPECT_EQ(count("Lovelace"), 1);
        post(admin, "-d loadadrbook=1 -d mode=domain -d clear=true -d csv=");
        EXPECT_EQ(count("Lovelace"), 0);
        // Account 2's own entry has to survive both clears, the user's and the administrator's.
        EXPECT_EQ(count("<first>Other</first>"), 1);
    }
    // The shared book's *12 takes the code from a personal entry.
    std::string own = csv_file(web->dir, "own.csv", ";", "[[\"Cy\",\"Own\",\"600\",\"*12\"]]");
    // Both books are empty of *12 at this point, so Cy gets the code first and the shared import
    // below has something to take away.
    post(user, "-F loadadrbook=1 -F mode=personal -F 'csv=@" + own + "'");
    EXPECT_NE(first("<speed>*12</speed>").find("Cy"), std::string::npos);
    std::string shared = csv_file(web->dir, "shared12.csv", ";", "[[\"Dee\",\"Shared\",\"700\",\"*12\"]]");
    post(admin, "-F loadadrbook=1 -F mode=domain -F 'csv=@" + shared + "'");
    EXPECT_EQ(count("<speed>*12</speed>"), 1);
    EXPECT_NE(first("<speed>*12</speed>").find("Dee"), std::string::npos);
    EXPECT_TRUE(web->logged_within("Setting speed dial number: *12 is ambiguous, erasing old entry"));
    // Personal mode from a session without an account imports nothing.
    post(admin, "-F loadadrbook=1 -F mode=personal -F 'csv=@" + own + "'");
    // Cy's entry from the user's import is the one that counts; a second row would mean that the
    // administrator's post was stored somewhere.
    EXPECT_EQ(count("<number>600</number>"), 1);
}

TEST_F(WebUserPosts, TheModeratorDownloadsInvitationAndRecording)
{
    // Another user gets the page and the line.
    std::string bob = session(3, "&id=2");
    std::string page = curl("-i -b 'session=" + bob + "' -d sched_conf=1 " + web->url("/conference.htm"));
    EXPECT_EQ(page.find("text/calendar"), std::string::npos) << page;
    // With -i the headers are part of the text, so the check above covers the content type, and
    // this one makes sure that a page came at all.
    EXPECT_NE(page.find("conference.htm"), std::string::npos) << page;
    EXPECT_TRUE(web->logged_within("Cannot delete conference because ID does not match moderator ID"));

    // Headers and body go to separate files, so that the parser gets the calendar without the
    // headers.
    std::string headers = web->dir + "/ics.head", body = web->dir + "/invite.ics";
    curl("-D '" + headers + "' -o '" + body + "' -b 'session=" + user + "' -d sched_conf=1 " +
         web->url("/conference.htm"));
    std::string head = read_file(headers);
    EXPECT_NE(head.find("HTTP/1.1 200 Ok\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/calendar;charset=\"utf-8\"\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos) << head;
    if (run_ok("/usr/bin/python3 -c 'import icalendar' 2>/dev/null")) {
        // The script prints the calendar's method and its number of events. end="" drops the line
        // end, so the output can be compared as a whole.
        EXPECT_EQ(run("/usr/bin/python3 -c 'import icalendar,sys; c=icalendar.Calendar.from_ical(open(sys.argv[1],\"rb\").read()); "
                      "print(c[\"METHOD\"], len(c.walk(\"VEVENT\")), end=\"\")' '" + body + "' 2>&1"),
                  "PUBLISH 1");
    } else {
        // A missing parser fails the test instead of skipping it, so the invitation's content
        // cannot go unchecked unnoticed.
        ADD_FAILURE() << "python3-icalendar missing: scripts/install-deps.sh installs it";
    }

    // Without a recording the moderator gets the page; with one, its bytes.
    page = curl("-i -b 'session=" + user + "' -d load_conf=1 " + web->url("/conference.htm"));
    EXPECT_EQ(page.find("audio/wav"), std::string::npos) << page;
    // The name carries the PIN in plain digits while the schedule row holds it enciphered, so the
    // download depends on the daemon reading the PIN back as 4711. The file is made only now
    // because the request before needed it absent.
    std::string wav = web->dir + "/recordings/conference4711.wav";
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 1.5 sine 440 2>/dev/null"));
    std::string got = web->dir + "/got.wav";
    curl("-D '" + headers + "' -o '" + got + "' -b 'session=" + user + "' -d load_conf=1 " +
         web->url("/conference.htm"));
    EXPECT_NE(read_file(headers).find("Content-Type: audio/wav\r\n"), std::string::npos) << read_file(headers);
    // cmp succeeds only if both files are the same byte for byte, which also catches a recording
    // cut short.
    EXPECT_TRUE(run_ok("cmp '" + wav + "' '" + got + "'"));
}

} // namespace
