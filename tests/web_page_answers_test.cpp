// The classic pages' XML answers, dial-plan and trunk forms, system posts
// and uploads against the daemon, on a copy of the one-domain fixture with
// rows added before start: extension 100 named with markup and a control
// character, address-book entries with speed codes, two dial plans (one of
// a domain 2), a trunk, and a page whose script asks for suggestions.
// Peers: curl posts the forms, Python's xml.etree reads every answer
// (tests/tools/ajax_answers.py), tarfile builds the backup, sox and ffmpeg
// make the audio, headless chromium (python3-selenium) runs the page.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

// The parent folders are made first because an ofstream does not create them and would fail
// without a message. The stream is a temporary, closed at the end of its statement, so the file is
// complete when put returns. Binary mode leaves the bytes as given, control characters included.
// The path stands in single quotes for the shell and so must hold none itself.
void put(const std::string& path, const std::string& content)
{
    run_ok("mkdir -p \"$(dirname '" + path + "')\"");
    std::ofstream(path, std::ios::binary) << content;
}
// The fields go in unescaped, so a caller writes the entities itself, as address-book row 7 does;
// a bare ampersand or angle bracket would break the row.
std::string row(const std::string& fields) { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row>" + fields + "</row>"; }

// The page: its script reads the extension suggestions with DOMParser and
// lists "N F" of each; its form uploads music on hold.
const char* const suggest_page = R"(<!DOCTYPE html><html><head><title>wait</title></head><body>
<ul id="names"></ul>
<form method="post" enctype="multipart/form-data" action="/moh_done.htm">
<input type="hidden" name="name" value="BrowserHold"><input type="hidden" name="type" value="file">
<input type="hidden" name="file" value="browser.wav"><input type="file" name="upload">
<input type="submit" name="savemoh" value="Save"></form>
<script src="/js/suggest.js"></script></body></html>
)";

// Its script, in a file of its own: the pages allow no inline script.
const char* const suggest_script = R"(fetch('/ajax.htm?action=search_suggest&extension=100', {credentials: 'include'})
  .then(r => r.text()).then(t => {
    const d = new DOMParser().parseFromString(t, 'text/xml');
    if (d.getElementsByTagName('parsererror').length) { document.title = 'failed'; return; }
    for (const item of d.getElementsByTagName('L')) {
      const li = document.createElement('li');
      li.textContent = item.getElementsByTagName('N')[0].textContent + ' ' + item.getElementsByTagName('F')[0].textContent;
      document.getElementById('names').appendChild(li);
    }
    document.title = 'done';
  }).catch(() => { document.title = 'failed'; });
)";

// One daemon and one folder serve the whole suite, so what a test saves is still there for the
// tests after it. The exact row counts hold because a single test alone posts dial plans and
// trunks; a new test that saves either kind would shift them.
class WebPageAnswers : public ::testing::Test {
protected:
    // The rows, pages and certificates are all written before start(), so the daemon begins with
    // the complete set.
    static void SetUpTestSuite()
    {
        // Returning here leaves web null, which SetUp turns into a skip of each test instead of a
        // failure.
        if (!have("curl") || !run_ok("/usr/bin/python3 -c 'import xml.etree.ElementTree' 2>/dev/null"))
            return;
        web = new web_daemon("web_page_answers");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        https_port = free_loopback_port(SOCK_STREAM);
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        // Extension 100: markup in both names, a control character in one.
        std::string ext = read_file(dir + "/extensions/1.xml");
        // An ampersand is plain text in the default replacement format, where only the dollar sign
        // is special, so the entities arrive as written. The escape \x01 ends at the exclamation
        // mark, which is no hex digit. XML 1.0 does not allow that character, so the answers are
        // expected to show the name as <b>'x'</b>! without it.
        ext = std::regex_replace(ext, std::regex("<display_name>[^<]*</display_name>"),
                                 "<display_name>&lt;b&gt;&apos;x&apos;&lt;/b&gt;\x01!</display_name>");
        // This name is searched by its start in another case, TOM, and must come back as Tom &
        // "Jerry" with the entities decoded once.
        ext = std::regex_replace(ext, std::regex("<first_name>[^<]*</first_name>"),
                                 "<first_name>Tom &amp; &quot;Jerry&quot;</first_name>");
        put(dir + "/extensions/1.xml", ext);
        // The shared book's speed codes, and one personal entry of 100.
        const char* codes[] = { "*11", "*12", "12", "123", "81", "5" };
        // Index 0 to 5 becomes row 1 to 6. The codes are picked to tell matches from near matches:
        // speed=8 must list *11 and *12 but not 81, and speed=12 must list 12 and 123 but not *12.
        for (int i = 0; i < 6; i++)
            put(dir + "/adrbook/" + std::to_string(i + 1) + ".xml",
                row("<domain>1</domain><first>S" + std::to_string(i) + "</first><speed>" + codes[i] + "</speed>"));
        // The entry has two distinct numbers, 555 (given twice) and 666, and the search for it
        // expects one result for each, both with the same names. The \x02 must be gone from the
        // answer.
        put(dir + "/adrbook/7.xml", row("<domain>1</domain><user>1</user><first>Ann &amp; &lt;Co&gt;</first>"
                                        "<name>O&apos;Neil &quot;x&quot;\x02</name><display_number>555</display_number><number>555</number>"
                                        "<mobile>666</mobile>"));
        // In each table filled here index.txt is one above the highest row number: 8 after row 7,
        // 3 after dial plan 2. A row added to a table needs its index raised too.
        put(dir + "/adrbook/index.txt", "8");
        put(dir + "/dial_plan/1.xml", row("<domain>1</domain><name>Main</name>"));
        put(dir + "/dial_plan/2.xml", row("<domain>2</domain><name>Theirs</name>"));
        put(dir + "/dial_plan/index.txt", "3");
        // The id of an entry is the number of its dial plan: entries 1 and 2 belong to plan 1,
        // entry 3 to plan 2 of the other domain.
        put(dir + "/dial_plan_entry/1.xml", row("<id>1</id><pattern>911</pattern><preference>10</preference><trunk>-</trunk>"));
        put(dir + "/dial_plan_entry/2.xml", row("<id>1</id><pattern>0*</pattern><preference>20</preference><trunk>-</trunk>"));
        put(dir + "/dial_plan_entry/3.xml", row("<id>2</id><pattern>1*</pattern><preference>30</preference><trunk>-</trunk>"));
        put(dir + "/dial_plan_entry/index.txt", "4");
        put(dir + "/trunks/1.xml", row("<domain>1</domain><name>carrier</name>"));
        put(dir + "/trunks/index.txt", "2");
        put(dir + "/pbxwebai/suggest.htm", suggest_page);
        put(dir + "/pbxwebai/js/suggest.js", suggest_script);
        ASSERT_TRUE(web->start({ { "http_content", "plain" },
                                 { "ip_https_port", "127.0.0.1:" + std::to_string(https_port) } }))
            << web->log_text();
        // The HTTPS port is waited for on its own, since the browser test opens its page there.
        ASSERT_GE(connect_when_listening(https_port, DAEMON_START_MS), 0);
    }
    static void TearDownTestSuite()
    {
        // web is null when the tools were missing. Otherwise stop() comes before the delete so
        // that its text, empty for a good end, can be checked.
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    // A skip raised in SetUp keeps the test body from running, so the bodies may use web without a
    // check of their own.
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or python3 missing";
    }
    // The arguments are shell text: a value with spaces, a star or a semicolon needs its own
    // quotes. Errors are merged into the result, and the deadline keeps a hanging reply from
    // blocking the suite.
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
    // The test route answers with the bare session id, which cookie() then sends. The query sets
    // the fields of the session, such as its level, domain and dial plan.
    static std::string session(const std::string& query) { return curl(web->url("/test/session?origin=&" + query)); }
    // With an equals sign in it, curl takes the -b value as the cookie itself and not as a file
    // name. The trailing space lets a caller append the next argument directly.
    static std::string cookie(const std::string& id) { return "-b 'session=" + id + "' "; }
    // Every query's answer as ajax_answers.py reads it, one line each.
    static std::vector<std::string> answers(const std::string& id, const std::vector<std::string>& queries)
    {
        // One python process asks all queries in turn. They stand in single quotes on the command
        // line, so a quote inside a query has to be written as %27.
        std::string command = "/usr/bin/python3 " + source_path("tests/tools/ajax_answers.py") + " 'http://127.0.0.1:" +
                              std::to_string(web->http_port) + "' '" + id + "'";
        for (const std::string& q : queries)
            command += " '" + q + "'";
        std::string out = run("timeout 120 " + command + " 2>&1");
        std::vector<std::string> lines;
        size_t at = 0;
        // Empty lines are kept, so line i still belongs to query i. Without a final newline end is
        // npos: substr then takes the rest, and at moves to the end. For "a\nb" the lines are "a"
        // and "b".
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            lines.push_back(out.substr(at, end - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return lines;
    }
    // The row files of a table whose text holds every one of the pieces
    // (rows holding only plain text are written as XML; a refusal is
    // checked by the bare value, which any row format would show).
    static int rows_with(const std::string& table, const std::vector<std::string>& pieces)
    {
        int n = 0;
        DIR* d = opendir((dir + "/" + table).c_str());
        // A missing table counts as no rows, so an expected 0 also holds where the folder was
        // never made.
        if (d == nullptr)
            return 0;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Only row files count; index.txt is passed over. The length check comes first because
            // substr would throw on a name shorter than four characters.
            if (name.size() < 5 || name.substr(name.size() - 4) != ".xml")
                continue;
            std::string text = read_file(dir + "/" + table + "/" + name);
            bool all = true;
            // Each piece is searched anywhere in the text, so a piece with both its tags matches
            // the exact value: <id>1</id> does not match an id of 11.
            for (const std::string& p : pieces)
                all = all && text.find(p) != std::string::npos;
            n += all ? 1 : 0;
        }
        closedir(d);
        return n;
    }
    // test -e follows links, so a link whose target is gone counts as absent.
    static bool exists(const std::string& path) { return run_ok("test -e '" + path + "'"); }

    // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, and null when the
    // tools are missing.
    static web_daemon* web;
    static std::string dir;
    static int https_port;
};

web_daemon* WebPageAnswers::web = nullptr;
std::string WebPageAnswers::dir;
int WebPageAnswers::https_port = 0;

TEST_F(WebPageAnswers, EveryAnswerParsesAndNamesRoundTrip)
{
    std::string admin = session("level=2&domain=1&id=1&queue=5");
    // a&<\x01>'" as the pages' scripts encode it.
    const std::string odd = "a%26%3C%01%3E%27%22";
    // The script prints the query, a tab and the JSON list, so query serves both as the request
    // and as the start of the expected line.
    struct ask {
        std::string query;
        std::string want; // the JSON list ajax_answers.py prints
    };
    // The list gives the kind of answer, then for XML the root element and the texts in it. A
    // search without a hit still has to be a readable document, hence the lists that end at
    // ResultSet. In the agents check 100 and 101 are accepted and only the odd label comes back,
    // as a&<>'" without its control character.
    const ask asks[] = {
        { "action=verify_extension&extension=100", R"(["xml", "params", "200", "Already Exists"])" },
        { "action=verify_extension&extension=" + odd, R"(["xml", "params", "404", "Not Found"])" },
        { "action=verify_agents&accounts=100%20" + odd + "%20101",
          R"(["xml", "params", "404", "Not Found", "a&<>'\""])" },
        { "action=verify_service_flag&service_flag=100", R"(["xml", "params", "404", "Not Found"])" },
        { "action=search_suggest&extension=100", R"(["xml", "ResultSet", "100", "Tom & \"Jerry\"", "<b>'x'</b>!"])" },
        { "action=search_suggest&accounts=TOM",
          R"(["xml", "ResultSet", "100", "Tom & \"Jerry\"", "<b>'x'</b>!", "extensions"])" },
        { "action=search_suggest&autoattendant=" + odd, R"(["xml", "ResultSet"])" },
        { "action=search_suggest&conference=" + odd, R"(["xml", "ResultSet"])" },
        { "action=search_suggest&serviceflag=" + odd, R"(["xml", "ResultSet"])" },
        { "action=search_suggest&ivr=" + odd, R"(["xml", "ResultSet"])" },
        { "action=search_suggest&speed=8", R"(["xml", "ResultSet", "Codes in Use", "*11", "*12"])" },
        { "action=search_suggest&speed=12", R"(["xml", "ResultSet", "Codes in Use", "12", "123"])" },
        { "action=search_suggest&adrbook=ann%20%26",
          R"(["xml", "ResultSet", "555", "Ann & <Co>", "O'Neil \"x\"", "666", "Ann & <Co>", "O'Neil \"x\""])" },
        { "action=acd_calls&c=" + odd + "&r=r&w=w", R"(["xml", "ResultSet"])" },
        { "action=get_user_id&user=100", R"(["text", "1"])" },
        { "action=get_user_type&user=100", R"(["text", "extensions"])" },
        // A domain administrator reads no system template and no translation.
        { "action=load_template&page=dom_settings.htm&domain=0", R"(["empty"])" },
        { "action=load_translation&page=p&lang=en", R"(["empty"])" },
    };
    std::vector<std::string> queries;
    for (const ask& a : asks)
        queries.push_back(a.query);
    std::vector<std::string> got = answers(admin, queries);
    // An error text of the script adds or removes lines. The count is asserted before the loop, as
    // that uses the same index for both lists.
    ASSERT_EQ(got.size(), std::size(asks)) << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(asks[i].query);
        EXPECT_EQ(got[i], asks[i].query + "\t" + asks[i].want);
    }
    // The agent group's answer is one text for everyone asking within its
    // life, whatever their labels.
    std::string first = curl(cookie(admin) + web->url("/ajax.htm?action=acd_calls&c=1&r=2&w=3"));
    std::string second = curl(cookie(admin) + web->url("/ajax.htm?action=acd_calls&c=x&r=y&w=z"));
    EXPECT_EQ(first, second);
    // Two equal error pages would pass the comparison above; the Calls element shows that a real
    // answer came.
    EXPECT_NE(first.find("<Calls>"), std::string::npos) << first;
}

TEST_F(WebPageAnswers, DialPlanAndTrunkFormsStayInTheirDomain)
{
    // The session itself is bound to plan 1, which is why the later posts can leave out the
    // dialplan field.
    std::string own = session("level=2&domain=1&dialplan=1");
    std::string post = "-o /dev/null " + cookie(own);
    // A post naming another domain's plan changes nothing.
    curl(post + "-d savedial=1 -d dialplan=2 -d name=Taken " + web->url("/dialplan.htm"));
    // Plan 2 must keep its name and its domain, and the new name must not turn up in another row
    // either.
    EXPECT_EQ(rows_with("dial_plan", { "<name>Theirs</name>", "<domain>2</domain>" }), 1);
    EXPECT_EQ(rows_with("dial_plan", { "Taken" }), 0);
    EXPECT_TRUE(web->logged_within("Could not save dial plan because it affects another domain"));

    // Row 1 without a trunk deletes entry 2; row 0 keeps entry 1 changed.
    curl(post + "-d savedial=1 -d name=Renamed -d dpz0=1 -d dpa0=15 -d dpb0=- -d dpc0=911 -d dpz1=2 -d dpa1=20 "
                "-d dpb1= -d 'dpc1=0*' " + web->url("/dialplan.htm"));
    // In the form dpz names the entry, dpa its preference, dpb its trunk and dpc its pattern, each
    // followed by the row's number. Row 0 thus moves entry 1 from preference 10 to 15.
    EXPECT_EQ(rows_with("dial_plan", { "<name>Renamed</name>", "<domain>1</domain>" }), 1);
    EXPECT_FALSE(exists(dir + "/dial_plan_entry/2.xml"));
    EXPECT_EQ(rows_with("dial_plan_entry", { "<id>1</id>", "<preference>15</preference>" }), 1);

    // CSV: the markers and the known trunk stay, the unknown trunk's row goes.
    put(dir + "/plan.csv", "100;carrier;;1*;;;\n110;-;;2*;;;\n120;+;;3*;;;\n130;*;;4*;;;\n140;nosuch;;5*;;;\n");
    // --data-urlencode sends the file with its line ends and plus signs encoded. With a plain -d
    // curl would strip the line ends, and the + marker would be decoded as a space.
    curl(post + "-d savedial=1 --data-urlencode 'csv@" + dir + "/plan.csv' " + web->url("/dialplan.htm"));
    // Five lines less the one with the unknown trunk make 4. The upload replaces the plan's
    // entries: the old entry for 911 would make it 5.
    EXPECT_EQ(rows_with("dial_plan_entry", { "<id>1</id>" }), 4);
    // The trunk is given by name in the CSV and stored by its number, carrier becoming 1.
    EXPECT_EQ(rows_with("dial_plan_entry", { "<id>1</id>", "<trunk>1</trunk>", "<pattern>1*</pattern>" }), 1);
    for (const char* marker : { "-", "+", "*" }) {
        EXPECT_EQ(rows_with("dial_plan_entry", { "<id>1</id>", std::string("<trunk>") + marker + "</trunk>" }), 1)
            << marker;
    }
    // The bare pattern is looked for in the entries of every plan, so a row stored under a wrong
    // id would be found too.
    EXPECT_EQ(rows_with("dial_plan_entry", { "5*" }), 0);

    // A session whose plan is another domain's cannot rewrite it through
    // a form that names its own plan.
    std::string foreign = session("level=2&domain=1&dialplan=2");
    put(dir + "/other.csv", "1;-;;9*;;;\n");
    curl("-o /dev/null " + cookie(foreign) + "-d savedial=1 -d dialplan=1 --data-urlencode 'csv@" + dir +
         "/other.csv' " + web->url("/dialplan.htm"));
    // Both plans are checked: plan 2, which the session names, keeps its entry, and plan 1, which
    // the form names, keeps its four rows without the new pattern.
    EXPECT_EQ(rows_with("dial_plan_entry", { "<id>2</id>", "<pattern>1*</pattern>" }), 1);
    EXPECT_EQ(rows_with("dial_plan_entry", { "9*" }), 0);
    EXPECT_EQ(rows_with("dial_plan_entry", { "<id>1</id>" }), 4);

    // A trunk of no domain of this session.
    curl(post + "-d savetrunk=1 -d trunk=7 --data-urlencode 'text={\"name\":\"x\"}' " + web->url("/trunk.htm"));
    // The table holds trunk 1 only, so number 7 belongs to no domain and is refused like a foreign
    // one.
    EXPECT_TRUE(web->logged_within("Could not save trunk because it affects another domain"));
    curl(post + "-d savetrunk=1 -d trunk=1 --data-urlencode 'text={\"outbound_proxy\":\"192.0.2.7\"}' " +
         web->url("/trunk.htm"));
    // The JSON key becomes an element of the row, while the domain, which the post does not
    // mention, stays 1.
    EXPECT_EQ(rows_with("trunks", { "<outbound_proxy>192.0.2.7</outbound_proxy>", "<domain>1</domain>" }), 1);
}

TEST_F(WebPageAnswers, UploadsWriteOnlyWhereTheyMay)
{
    std::string admin = session("level=1&domain=1");
    std::string post = "-o /dev/null " + cookie(admin);
    // The backup: a directory, two files and two names leading out.
    ASSERT_TRUE(run_ok("cd '" + dir + "' && /usr/bin/python3 -c \"import io, tarfile\n"
                       "t = tarfile.open('backup.tar', 'w', format=tarfile.USTAR_FORMAT)\n"
                       "d = tarfile.TarInfo('restored/'); d.type = tarfile.DIRTYPE; t.addfile(d)\n"
                       "for n in ('restored/a.txt', 'b.txt', '/abs_restored.txt', '../x_restored.txt'):\n"
                       "    i = tarfile.TarInfo(n); i.size = 2; t.addfile(i, io.BytesIO(b'ok'))\n"
                       "t.close()\""));
    curl(post + "-F savetar=1 -F 'tar=@" + dir + "/backup.tar' " + web->url("/backup.htm"));
    EXPECT_FALSE(exists("/abs_restored.txt"));
    EXPECT_FALSE(exists(dir + "/../x_restored.txt"));
    // An archive holding anything but the configuration restores nothing.
    EXPECT_TRUE(web->logged_within("is outside the configuration, nothing restored")) << web->log_text();
    // The session id must not appear in the log. An empty id would be found at position 0 and fail
    // here as well.
    EXPECT_EQ(web->log_text().find(admin), std::string::npos);
    // These two names lie inside the folder, yet they are not restored either: the refusal covers
    // the whole archive.
    EXPECT_FALSE(exists(dir + "/b.txt"));
    EXPECT_FALSE(exists(dir + "/restored/a.txt"));

    curl(post + "-F upload=1 -F name=a/b.txt -F 'file=content' " + web->url("/upload.htm"));
    // The test makes no folder a, so the upload has to create it for the file.
    EXPECT_EQ(read_file(dir + "/a/b.txt"), "content");
    curl(post + "-F upload=1 -F name=../x_upload.txt -F 'file=content' " + web->url("/upload.htm"));
    EXPECT_FALSE(exists(dir + "/../x_upload.txt"));
    EXPECT_EQ(web->log_text().find("Uploaded file ../x_upload.txt"), std::string::npos);

    // The checks above need neither tool and have run by now; the skip drops only the audio part.
    if (!have("sox") || !have("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -e u-law '" + dir + "/hold_src.wav' synth 1 sine 440"));
    ASSERT_TRUE(run_ok("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ar 8000 -ac 1 '" + dir +
                       "/song.mp3'"));
    curl(post + "-F savemoh=1 -F name=Hold -F type=file -F file=hold.wav -F 'upload=@" + dir + "/hold_src.wav' " +
         web->url("/moh.htm"));
    // The stored file must equal the upload byte for byte, so it is taken over without conversion.
    // Its name comes from the file field, not from the uploaded file.
    EXPECT_TRUE(run_ok("cmp '" + dir + "/hold_src.wav' '" + dir + "/audio_moh/hold.wav'"));
    EXPECT_EQ(rows_with("mohs", { "<name>Hold</name>", "<file>hold.wav</file>" }), 1);
    // The line is matched literally, so a change to the daemon's wording has to be made here too.
    EXPECT_TRUE(web->logged_within("MoH: audio_moh/hold.wav is has been created on the PBX"));
    curl(post + "-F savemoh=1 -F name=Song -F type=file -F file=song.mp3 -F 'upload=@" + dir + "/song.mp3' " +
         web->url("/moh.htm"));
    EXPECT_TRUE(web->logged_within("MoH: song.mp3 is not a wav file"));
    EXPECT_FALSE(exists(dir + "/audio_moh/song.mp3"));

    curl(post + "-F saveaudio=1 -F desc=Greeting -F domain=1 -F 'upload=@" + dir + "/hold_src.wav' " +
         web->url("/audio.htm"));
    // The row number is not known beforehand, so grep finds the row by its description and the
    // expression below takes the number from the file name. The sound is stored under that same
    // number, with .wav added.
    std::string rows = run("grep -l '<desc>Greeting</desc>' '" + dir + "'/audiofiles/*.xml");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rows, m, std::regex("audiofiles/([0-9]+)\\.xml"))) << rows;
    EXPECT_TRUE(run_ok("cmp '" + dir + "/hold_src.wav' '" + dir + "/audio_upload/" + m[1].str() + ".wav'"));
}

TEST_F(WebPageAnswers, ABrowserPageReadsTheAnswerAndUploads)
{
    if (!have("chromium") || !have("chromedriver") || !have("sox") ||
        !run_ok("/usr/bin/python3 -c 'import selenium' 2>/dev/null"))
        GTEST_SKIP() << "chromium, chromium-driver, sox or python3-selenium missing";
    std::string admin = session("level=1&domain=1&id=1");
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -e u-law '" + dir + "/browser_src.wav' synth 0.5 sine 300"));
    std::string result = dir + "/browser.json";
    // The script's exit code is not looked at. Its output, errors included, goes to the result
    // file, and the checks below judge that.
    run("timeout 240 /usr/bin/python3 " + source_path("tests/tools/suggest_browser.py") + " 'https://localhost:" +
        std::to_string(https_port) + "' suggest.htm '" + admin + "' '" + dir + "/chromium' '" + dir +
        "/browser_src.wav' > '" + result + "' 2>&1");
    std::string out = read_file(result);
    // The page sets this title after its list is filled, so with "done" the names are complete; a
    // parse error gives "failed".
    EXPECT_NE(out.find("\"title\": \"done\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"names\": [\"100 Tom & \\\"Jerry\\\"\"]"), std::string::npos) << out;
    // The hidden file field of the form says browser.wav, so the sound is stored under that name
    // and not as browser_src.wav.
    EXPECT_TRUE(run_ok("cmp '" + dir + "/browser_src.wav' '" + dir + "/audio_moh/browser.wav'")) << out;
}

} // namespace
