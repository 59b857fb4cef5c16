// The CardDAV client without the daemon: the multistatus reader on
// captured replies (tests/fixtures/carddav), on replies of other servers'
// layouts and on radicale's own (two books, our PROPFIND and multiget
// bodies sent to it by curl), the request bodies,
// and the token and cycle replies with the control timer queue on a
// clock of the test's own. The requests against radicale are
// tests/carddav_test.cpp's.
#include "integrations/carddav/carddav_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/carddav_account.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/timer.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace fs = std::filesystem;

namespace {

// The clock stands still during the tests, so a timer just armed for 900 s has exactly 900 s left
// and no tolerance is needed.
int64_t fake_now_ns = 1000000000000LL;
int64_t fake_clock() { return fake_now_ns; }

// Plain std::string lists can be compared with literals and are printed readably when a check
// fails.
std::vector<std::string> hrefs_text(const std::vector<str>& hrefs)
{
    std::vector<std::string> out;
    for (const str& h : hrefs)
        out.push_back(to_std(h));
    return out;
}

// The collection href of an account whose owner is "alice", as linked() sets it. It ends in a
// slash, so a member's href is this text plus the file name.
const std::string book = "/carddav/v1/principals/alice/lists/default/";

// Gives each test an empty scratch folder, fresh tables, a captured log and the control timer
// queue on the fake clock. The queue, the settings and the account registry belong to the process,
// so TearDown has to put them back for the next test.
class Carddav : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What an earlier run left behind goes first; the folder is entered before the tables are
        // built, so relative paths used from there on stay inside it.
        fs::remove_all("carddav_unit");
        fs::create_directories("carddav_unit");
        fs::current_path("carddav_unit");
        build_tables();
        log_capture_all();
        saved_clock = ctrl_timer_queue.clock;
        ctrl_timer_queue.clock = fake_clock;
        // Requests go to a closed loopback port and are never answered.
        ctrl_write_registry(SETTING_CDAV_OAUTH_HOST, S("127.0.0.1:9"), false);
        ctrl_write_registry(SETTING_CDAV_API_HOST, S("127.0.0.1:9"), false);
    }
    void TearDown() override
    {
        // Goes through carddav_erase instead of clearing the map, because that also disarms the
        // timers, which would otherwise stay in the shared queue. The first entry is looked up
        // anew each time, as the erased one is gone.
        while (!carddav_accounts.empty())
            carddav_erase(carddav_accounts.begin()->first);
        ctrl_timer_queue.clock = saved_clock;
        ctrl_write_registry(SETTING_CDAV_OAUTH_HOST, str(), false);
        ctrl_write_registry(SETTING_CDAV_API_HOST, str(), false);
        config_hooks = config_services{};
        clear_log();
        // Back to the parent folder, since the next SetUp removes and creates "carddav_unit" by
        // its relative name; staying inside would nest the folders.
        fs::current_path("..");
    }
    // An account as it stands once linked, without the code exchange that carddav_start would
    // send. For an account that already has a record, that record comes back with its tokens,
    // contacts and timers untouched, so a test wanting a new one erases first.
    carddav_account& linked(int account)
    {
        carddav_account& a = carddav_find_or_create(account);
        a.domain = S("1");
        a.account = str_from_int(account);
        a.email = S("alice");
        return a;
    }
    // Found through source_path, because the working folder is the scratch one by now.
    static str fixture(const char* name)
    {
        return from_std(read_whole(source_path(std::string("tests/fixtures/carddav/") + name)));
    }
    // Counts the address book rows whose user column holds this account id.
    static int rows_of(int account) { return static_cast<int>(resultset_size(find_rows(adrbook, adrbook_user.name, str_from_int(account)))); }
    // Finds a row by domain, account and both names, so the tests do not depend on the order in
    // which contacts were stored. A result above 0 is taken as found.
    static int row_named(int account, const char* first, const char* last)
    {
        return find_row4(adrbook, adrbook_domain.name, S("1"), adrbook_user.name, str_from_int(account),
                         adrbook_first.name, S(first), adrbook_name.name, S(last));
    }
    int64_t (*saved_clock)() = nullptr;
};

TEST_F(Carddav, ReadsACycleOfCapturedReplies)
{
    carddav_account& a = linked(17);
    EXPECT_EQ(to_std(carddav_collection_href(a)), book);
    a.sync_token = S("old");

    // The collection's own response names no sync token: the stored one
    // goes, and every member after it is fetched.
    std::vector<str> hrefs;
    carddav_read_multistatus(a, fixture("members.xml"), hrefs);
    EXPECT_EQ(to_std(a.sync_token), "");
    EXPECT_EQ(to_std(a.display_name), "Address Book");
    EXPECT_EQ(hrefs_text(hrefs), (std::vector<std::string>{ book + "john.vcf", book + "mary.vcf", book + "a&b.vcf" }));
    // The contacts exist from the listing alone, before any vCard has been read; the multiget
    // fills them in.
    EXPECT_EQ(a.contacts.size(), 3u);
    // Hrefs are held decoded, as "a&b.vcf", and escaped only on the way into a body, where a bare
    // ampersand would break the XML.
    EXPECT_EQ(to_std(carddav_multiget_body(hrefs)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:addressbook-multiget xmlns:d=\"DAV:\" "
              "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/><c:address-data/></d:prop>"
              "<d:href>" + book + "john.vcf</d:href>\r\n<d:href>" + book + "mary.vcf</d:href>\r\n<d:href>" + book +
                  "a&amp;b.vcf</d:href>\r\n</c:addressbook-multiget>");

    hrefs.clear();
    carddav_read_multistatus(a, fixture("multiget.xml"), hrefs);
    int john = row_named(17, "John", "Doe");
    ASSERT_GT(john, 0);
    // The display number keeps the vCard's spelling, while the number and mobile columns keep only
    // the plus sign and the digits: "+1 (212) 555-0100" is stored as "+12125550100".
    EXPECT_EQ(to_std(get(adrbook, john, adrbook_display_number)), "+1 (212) 555-0100");
    EXPECT_EQ(to_std(get(adrbook, john, adrbook_number)), "+12125550100");
    EXPECT_EQ(to_std(get(adrbook, john, adrbook_mobile)), "+19175550101");
    // The home number is checked on the contact record, where it keeps the spelling of the vCard.
    EXPECT_EQ(to_std(a.contacts[S((book + "john.vcf").c_str())].home), "+1 718 555 0102");
    // "N:;Mary;;;": the leading ";" skipped, Mary is the last name; a
    // lower-case TEL line matches, and without a work number the cell
    // number is shown.
    int mary = row_named(17, "", "Mary");
    ASSERT_GT(mary, 0);
    EXPECT_EQ(to_std(get(adrbook, mary, adrbook_display_number)), "+49 30 1234");
    EXPECT_EQ(to_std(get(adrbook, mary, adrbook_number)), "+49301234");
    EXPECT_EQ(to_std(get(adrbook, mary, adrbook_mobile)), "+49301234");
    // A vCard 4.0 changes nothing.
    EXPECT_EQ(rows_of(17), 2);
    EXPECT_EQ(to_std(a.contacts[S((book + "a&b.vcf").c_str())].last), "");

    // The changes: one new etag fetched, one member gone (its row stays),
    // an unchanged etag left alone, the token after the responses kept.
    a.sync_token = S("t1");
    // The reader appends to the list, so without this the hrefs of an earlier reply would be
    // compared along with the one expected here.
    hrefs.clear();
    carddav_read_multistatus(a, fixture("changes.xml"), hrefs);
    EXPECT_EQ(hrefs_text(hrefs), std::vector<std::string>{ book + "john.vcf" });
    // Asked with count because operator[] would put mary back into the map and spoil the size
    // check that follows, three members less one.
    EXPECT_EQ(a.contacts.count(S((book + "mary.vcf").c_str())), 0u);
    EXPECT_EQ(a.contacts.size(), 2u);
    EXPECT_EQ(to_std(a.sync_token), "http://example.com/sync/42");
    EXPECT_EQ(rows_of(17), 2);
}

// Replies as standard servers write them: any prefixes (or the default
// namespace), any line layout, statuses per property and per member.
TEST_F(Carddav, ReaderKnowsElementsByNamespace)
{
    const std::string x = book + "x.vcf";
    // The carriage returns are character references because an XML parser turns a literal CR LF
    // into a single LF; written this way the vCard keeps its own line ends. The line starting with
    // a space continues the TEL line before it.
    const std::string vcard = "BEGIN:VCARD&#13;\nVERSION:3.0&#13;\nN:Doe;Jane;;;&#13;\nTEL;TYPE=work,voice:+1 555&#13;\n 0100&#13;\n"
                              "item1.TEL;TYPE=CELL:+1 555 0199&#13;\nEND:VCARD&#13;\n";
    // The etag decides what is fetched: a stored "1" answered by "2" or "3" puts the member into
    // hrefs, "1" answered by "1" does not, and a member with no stored etag counts as new.
    static const struct {
        const char* name;
        std::string body;
        const char* stored_etag; // etag of the member before the reply; null: none
        std::vector<std::string> hrefs;
        const char* etag_after;  // null: the member is not in the map
        // Address book rows after the reply. Only the first case carries a vCard, so the others
        // expect 0 even where the etag changes.
        int rows;
    } rows[] = {
        { "the default namespace, all on one line",
          "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><response><href>" +
              x + "</href><propstat><prop><getetag>\"2\"</getetag><CR:address-data>" + vcard +
              "</CR:address-data></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>",
          "\"1\"", { x }, "\"2\"", 1 },
        { "prefixes of the server's choice",
          "<D:multistatus xmlns:D=\"DAV:\">\n  <D:response>\n    <D:href>" + x +
              "</D:href>\n    <D:propstat>\n      <D:prop>\n        <D:getetag>\"1\"</D:getetag>\n      </D:prop>\n"
              "      <D:status>HTTP/1.1 200 OK</D:status>\n    </D:propstat>\n  </D:response>\n</D:multistatus>\n",
          "\"1\"", {}, "\"1\"", 0 },
        { "a missing property's 404 keeps the member",
          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + x +
              "</d:href><d:propstat><d:prop><d:getetag>\"3\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
              "</d:propstat><d:propstat><d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
              "</d:propstat></d:response></d:multistatus>",
          "\"1\"", { x }, "\"3\"", 0 },
        { "a member's own 404 drops it",
          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + x +
              "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response></d:multistatus>",
          "\"1\"", {}, nullptr, 0 },
        { "a folder of the server is no contact",
          "<multistatus xmlns=\"DAV:\"><response><href>/alice/other-book/</href><propstat><prop><getetag>\"7\"</getetag>"
          "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>",
          nullptr, {}, nullptr, 0 },
        { "an href of another namespace is not DAV's",
          "<d:multistatus xmlns:d=\"DAV:\" xmlns:o=\"urn:other\"><d:response><o:href>/no.vcf</o:href><d:href>" + x +
              "</d:href><d:propstat><d:prop><d:getetag>\"4\"</d:getetag></d:prop></d:propstat></d:response></d:multistatus>",
          nullptr, { x }, "\"4\"", 0 },
        { "no multistatus: nothing", "<html><body>Error</body></html>", "\"1\"", {}, "\"1\"", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The record is dropped so that no contact or etag of the previous case is left, since
        // linked() would hand the old one back. The address book is a separate table and is
        // cleared by itself.
        carddav_erase(17);
        carddav_account& a = linked(17);
        clear_table(adrbook);
        a.sync_token = S("t");
        if (r.stored_etag != nullptr) {
            // Creates the member under its href, the same text that the reader will look for.
            carddav_contact& c = a.contacts[from_std(x)];
            c.href = from_std(x);
            c.etag = S(r.stored_etag);
        }
        std::vector<str> hrefs;
        carddav_read_multistatus(a, from_std(r.body), hrefs);
        // In the case with the foreign href the propstat has no status at all; it is still read,
        // so the etag "4" is kept and the member is fetched.
        EXPECT_EQ(hrefs_text(hrefs), r.hrefs);
        // Looked up with find, because operator[] would create the member whose absence some cases
        // expect.
        auto it = a.contacts.find(from_std(x));
        if (r.etag_after == nullptr)
            EXPECT_TRUE(it == a.contacts.end());
        else if (it != a.contacts.end())
            EXPECT_EQ(to_std(it->second.etag), r.etag_after);
        else
            ADD_FAILURE() << "member missing";
        EXPECT_EQ(rows_of(17), r.rows);
        if (r.rows == 1) {
            // Folded lines joined, a TYPE list and a grouped TEL read.
            int jane = row_named(17, "Jane", "Doe");
            ASSERT_GT(jane, 0);
            // The fold, a line end and one space, is dropped when the lines are joined: "+1 555"
            // and "0100" give "+1 5550100".
            EXPECT_EQ(to_std(get(adrbook, jane, adrbook_display_number)), "+1 5550100");
            // The TEL line behind the group name "item1." supplies the mobile number.
            EXPECT_EQ(to_std(get(adrbook, jane, adrbook_mobile)), "+15550199");
        }
    }
}

// Radicale (the Debian package) with two address books of alice, five
// vCards: the members each PROPFIND of ours lists and the vCards our
// multiget fetches, read as radicale writes them, fill the address book.
TEST_F(Carddav, RadicalesTwoBooksImport)
{
    // The system interpreter is named by its full path, since the Debian package installs its
    // module for that one; another python3 found first in PATH may lack it.
    if (!run_ok("/usr/bin/python3 -c 'import radicale' 2>/dev/null") || !run_ok("command -v curl >/dev/null"))
        GTEST_SKIP() << "radicale or curl missing";
    int port = free_loopback_port(SOCK_STREAM);
    std::string folder = fs::absolute("radicale-books").string();
    // The script prints the process id of the server, which goes on running after the script has
    // returned and is stopped by that id below.
    std::string pid = run_checked("/usr/bin/python3 '" + source_path("integrations/carddav/testdata/radicale_books.py") +
                                  "' " + std::to_string(port) + " '" + folder + "'");
    ASSERT_FALSE(pid.empty()) << "radicale did not start";
    carddav_account& a = linked(17);
    // Sends one request as alice and returns the body of the answer. The request body goes through
    // a file, which keeps its quotes away from the shell; Depth 1 asks for the collection and its
    // direct members.
    auto dav = [&](const char* method, const std::string& path, const str& body, const char* depth) {
        write_text("request.xml", to_std(body));
        return from_std(run("curl -s -u alice:secret -X " + std::string(method) + " -H 'Depth: " + depth +
                            "' -H 'Content-Type: application/xml; charset=utf-8' --data-binary @request.xml "
                            "'http://127.0.0.1:" + std::to_string(port) + path + "'"));
    };
    size_t fetched = 0;
    // Hides the constant of the same name: these are radicale's paths. Both books are read into
    // one account record, which works because their members' hrefs differ by folder.
    for (const char* book : { "/alice/work/", "/alice/home/" }) {
        SCOPED_TRACE(book);
        std::vector<str> hrefs;
        carddav_read_multistatus(a, dav("PROPFIND", book, carddav_propfind_body(), "1"), hrefs);
        fetched += hrefs.size();
        ASSERT_FALSE(hrefs.empty());
        // Takes whatever the multiget reply would add, apart from the list its body was built
        // from; it is not checked.
        std::vector<str> none;
        carddav_read_multistatus(a, dav("REPORT", book, carddav_multiget_body(hrefs), "1"), none);
    }
    // Stopped before the checks, so that a failed ASSERT among them cannot leave the server
    // running.
    kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    // Five members over both books together, each listed as new exactly once.
    EXPECT_EQ(fetched, 5u);
    EXPECT_EQ(rows_of(17), 5);
    static const struct {
        const char* first;
        const char* last;
        const char* number;
        const char* mobile;
    } want[] = {
        { "Ann", "Smith", "+49301111", "+491701111" }, { "Bob", "Jones", "+49302222", "" },
        { "Cid", "Brown", "+49303333", "" },           { "Eve", "Davis", "", "+491715555" },
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.first);
        int row = row_named(17, w.first, w.last);
        ASSERT_GT(row, 0);
        // Eve's card has no number of this kind, so that column is left unchecked for her. The
        // mobile is compared for each row, empty ones included, which shows that Bob and Cid get
        // none.
        if (*w.number != 0) {
            EXPECT_EQ(to_std(get(adrbook, row, adrbook_number)), w.number);
        }
        EXPECT_EQ(to_std(get(adrbook, row, adrbook_mobile)), w.mobile);
    }
    EXPECT_GT(row_named(17, "Dora", "Miller"), 0);
}

TEST_F(Carddav, TokenLifeArmsTheTimers)
{
    static const struct {
        const char* reply;
        // The lifetime less 10 s, so 3600 gives 3590. A lifetime of 10 leaves 0 and one of 0
        // leaves -10, neither above 0, so both fall back to 60, as do a missing value and a number
        // sent as text.
        int64_t refresh_s;
    } rows[] = {
        { "{\"access_token\":\"A\",\"refresh_token\":\"R\",\"expires_in\":3600,\"token_type\":\"Bearer\"}", 3590 },
        { "{\"access_token\":\"A\",\"refresh_token\":\"R\",\"expires_in\":10}", 60 },
        { "{\"access_token\":\"A\",\"refresh_token\":\"R\",\"expires_in\":0}", 60 },
        { "{\"access_token\":\"A\",\"refresh_token\":\"R\"}", 60 },
        { "{\"access_token\":\"A\",\"refresh_token\":\"R\",\"expires_in\":\"3600\"}", 60 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        carddav_account& a = linked(17);
        // A new code starts over with a full listing, so the token of the earlier cycle has to be
        // gone after the reply.
        a.sync_token = S("kept");
        carddav_on_token(S("17"), 200, S(r.reply));
        EXPECT_EQ(to_std(a.access_token), "A");
        EXPECT_EQ(to_std(a.refresh_token), "R");
        EXPECT_EQ(to_std(a.sync_token), "");
        EXPECT_EQ(timer_remaining_seconds_at(a.refresh_timer, fake_now_ns), r.refresh_s);
        EXPECT_EQ(timer_remaining_seconds_at(a.start_timer, fake_now_ns), 5);
        // The sync timer waits for the reply to the first listing; the token reply arms just the
        // other two.
        EXPECT_FALSE(timer_is_armed(a.sync_timer));
        carddav_erase(17);
    }

    // A refused exchange changes nothing; a refresh keeps the refresh token.
    carddav_account& a = linked(17);
    a.access_token = S("A0");
    a.refresh_token = S("R0");
    // The refused reply carries an access token on purpose: the status alone must keep "B" out of
    // the record.
    carddav_on_token(S("17"), 400, S("{\"access_token\":\"B\"}"));
    EXPECT_EQ(to_std(a.access_token), "A0");
    EXPECT_FALSE(timer_is_armed(a.refresh_timer));
    EXPECT_FALSE(timer_is_armed(a.start_timer));
    EXPECT_TRUE(was_logged("Carddav: Failed to get token. Error code = 400"));
    // This reply names no refresh token, so R0 has to survive for the next refresh. The timer is
    // armed again for 100 - 10 = 90 s, and the start timer stays off, as a refresh does not begin
    // a new cycle.
    carddav_on_refresh(S("17"), 200, S("{\"access_token\":\"B\",\"expires_in\":100}"));
    EXPECT_EQ(to_std(a.access_token), "B");
    EXPECT_EQ(to_std(a.refresh_token), "R0");
    EXPECT_EQ(timer_remaining_seconds_at(a.refresh_timer, fake_now_ns), 90);
    EXPECT_FALSE(timer_is_armed(a.start_timer));

    // Logout: the timers go with the record, and a late reply finds none.
    carddav_erase(17);
    // The refresh timer was armed a moment ago, so an empty queue shows that the erase disarmed
    // it.
    EXPECT_TRUE(ctrl_timer_queue.entries.empty());
    // The rows above have already logged the same "code=200" line; without clearing, the next
    // check could match an old entry.
    clear_log();
    carddav_on_token(S("17"), 200, S(rows[0].reply));
    EXPECT_TRUE(was_logged("Carddav: token response: code=200"));
    EXPECT_TRUE(was_logged("Carddav: token response: No carddav object found."));
    carddav_sync_timer(S("17"));
    EXPECT_TRUE(was_logged("Carddav: No carddav object found."));
    // Late replies and timers must only look the account up; creating a record here would bring a
    // logged-out account back.
    EXPECT_TRUE(carddav_accounts.empty());
}

TEST_F(Carddav, CycleRepliesArmTheSyncTimer)
{
    carddav_account& a = linked(17);
    // An empty body lists no member, yet the 207 still arms the next sync.
    carddav_on_initial_sync(S("17"), 207, S(""));
    EXPECT_EQ(timer_remaining_seconds_at(a.sync_timer, fake_now_ns), 900);
    // Disarmed by hand, so that the check after the 403 shows whether that reply armed it.
    clear(a.sync_timer);

    carddav_on_sync_collection(S("17"), 403, S(""));
    EXPECT_TRUE(was_logged("Carddav: Failed to get new sync token. Error code = 403"));
    EXPECT_FALSE(timer_is_armed(a.sync_timer));

    // No member changed: nothing to fetch, the new token kept, the timer again.
    a.sync_token = S("t1");
    // The "d:" prefix is not declared in this body and is still read as DAV's; the token t1 gives
    // way to t2.
    carddav_on_sync_collection(S("17"), 207, S("<d:multistatus>\n<d:sync-token>t2</d:sync-token>\n</d:multistatus>\n"));
    EXPECT_EQ(to_std(a.sync_token), "t2");
    EXPECT_EQ(timer_remaining_seconds_at(a.sync_timer, fake_now_ns), 900);

    // Two ctags without a common root element: both are read and the later one stays.
    carddav_on_ctag(S("17"), 207, S("<cs:getctag>c1</cs:getctag>\n<cs:getctag>c2</cs:getctag>\n"));
    EXPECT_EQ(to_std(a.ctag), "c2");
}

// The bodies are compared as whole texts, so a change in spacing or in the order of properties
// shows up here too.
TEST_F(Carddav, BodiesOfTheCycle)
{
    // Without a kept token the element is still sent, only empty, which in WebDAV sync asks for
    // the full set of members.
    EXPECT_EQ(to_std(carddav_sync_collection_body(str())),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:sync-collection xmlns:d=\"DAV:\"><d:sync-token></d:sync-token>"
              "<d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>");
    EXPECT_EQ(to_std(carddav_propfind_body()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\">"
              "<d:prop><d:displayname /><d:getetag /></d:prop></d:propfind>");
    // This body goes without an XML declaration, unlike the two above; XML allows that for UTF-8
    // text.
    EXPECT_EQ(to_std(carddav_ctag_body()),
              "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><d:displayname/>"
              "<cs:getctag/><d:getetag/></d:prop></d:propfind>");
}

} // namespace
