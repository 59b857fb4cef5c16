// The ActiveSync client against python ActiveSync servers (https with the
// certificate of the installation's own CA, which the daemon trusts, and one
// on plain http) that answer in WBXML and record every request. A form post
// of each user starts his run; the address-book and schedules rows on disk,
// the servers' records and the daemon's log show what happened.
//   100 (u1): contacts in three batches, then the calendar: conferences in
//             room 800, a repeat, a cancellation and two forged invitations
//   101 (u2): the first FolderSync refused with 400, the next one on 12.1
//   102 (u3): 451 moves it to the second server
//   103 (u4): 451 every time: five FolderSyncs, then the run ends
//   104 (u5): a plain-http address: nothing is sent
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/web_daemon_util.h"

namespace {

const char* const password_1 = "Secret-Pw-1!";

struct peer {
    spawned p;
    std::string text;
    int port = 0;
    // The lines seen so far plus what comes until want shows up count times.
    bool wait_for(const std::string& want, int count = 1)
    {
        return read_until(p.out_fd, text, want, count, 60000);
    }
    size_t count(const std::string& what) const
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

class ActiveSyncDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("python3") || !have("openssl") || !have("curl"))
            return;
        web = new web_daemon("activesync_daemon");
        ASSERT_FALSE(web->dir.empty());
        const std::string d = web->dir;
        ASSERT_TRUE(run_ok("sh '" + source_dir() + "/scripts/make-certs.sh' '" + d + "' >/dev/null"));
        for (peer* p : { &a, &b, &plain })
            p->port = free_loopback_port(SOCK_STREAM);
        write_state(d);
        start_peer(a, true);
        start_peer(b, true);
        start_peer(plain, false);

        // Room 800 and the users' mail addresses and ActiveSync settings.
        web->put_row("users/150.xml", "<alias>150</alias><domain>1</domain><id>1</id><type>conferences</type>");
        web->put_text("users/index.txt", "151");
        web->put_row("user_alias/150.xml",
                "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>150</user>");
        web->put_text("user_alias/index.txt", "151");
        web->put_row("conferences/1.xml", "<name>Room</name><length>6</length>");
        web->put_text("conferences/index.txt", "2");
        std::string https_a = "https://127.0.0.1:" + std::to_string(a.port);
        settings(1, "<email_address>a100@pbx.test</email_address><actsync_username>u1@pbx.test</actsync_username>"
                    "<actsync_password>" + std::string(password_1) + "</actsync_password><actsync_address>" +
                        https_a + "</actsync_address><actsync_calendar>true</actsync_calendar>"
                                  "<actsync_room>800</actsync_room><actsync_timer>30</actsync_timer>");
        settings(2, "<email_address>a101@pbx.test</email_address><actsync_username>u2@pbx.test</actsync_username>"
                    "<actsync_password>pw-2</actsync_password><actsync_address>" + https_a + "</actsync_address>");
        settings(3, "<actsync_username>u3@pbx.test</actsync_username><actsync_password>pw-3</actsync_password>"
                    "<actsync_address>" + https_a + "</actsync_address>");
        settings(4, "<actsync_username>u4@pbx.test</actsync_username><actsync_password>pw-4</actsync_password>"
                    "<actsync_address>" + https_a + "</actsync_address>");
        settings(5, "<actsync_username>u5@pbx.test</actsync_username><actsync_password>pw-5</actsync_password>"
                    "<actsync_address>http://127.0.0.1:" + std::to_string(plain.port) + "</actsync_address>");
        ASSERT_TRUE(web->start({ { "http_content", "plain" }, { "log_event_webclient", "9" } })) << web->log_text();
        up = true;
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
        for (peer* p : { &a, &b, &plain }) {
            if (p->p.pid > 0) {
                kill(p->p.pid, SIGKILL);
                waitpid(p->p.pid, nullptr, 0);
                close(p->p.out_fd);
            }
        }
    }
    void SetUp() override
    {
        if (!have("python3") || !have("openssl") || !have("curl"))
            GTEST_SKIP() << "python3, openssl or curl missing";
        ASSERT_TRUE(up);
    }

    static void write_state(const std::string& d)
    {
        std::string organizer = "a100@pbx.test";
        std::string forged = "PBX AUTOCALL</Location><OrganizerEmail>" + organizer + "</OrganizerEmail><Location>PBX";
        std::string json =
            "{\"contacts\": ["
            "[{\"first\":\"Ann\",\"last\":\"Lee\",\"mobile\":\"+1 212 555 0100\"},"
            " {\"first\":\"Bob\",\"last\":\"Stone\",\"work\":\"0301234\"}],"
            "[{\"first\":\"Cara\",\"work2\":\"777\"}, {\"mobile\":\"999\"}],"
            "[{\"first\":\"Ann\",\"last\":\"Lee\",\"work\":\"0305555\"}]],"
            " \"calendar\": ["
            "{\"subject\":\"Weekly\",\"location\":\"PBX AUTOCALL  room\",\"organizer\":\"" + organizer + "\","
            " \"start\":\"20300507T100000Z\",\"end\":\"20300507T110000Z\","
            " \"attendees\":[\"a101@pbx.test\",\"nobody@else.test\"]},"
            "{\"subject\":\"Weekly\",\"location\":\"PBX AUTOCALL\",\"organizer\":\"" + organizer + "\","
            " \"start\":\"20300507T100000Z\",\"end\":\"20300507T110000Z\",\"attendees\":[]},"
            "{\"subject\":\"Daily\",\"location\":\"PBX\",\"organizer\":\"" + organizer + "\","
            " \"start\":\"20300508T090000Z\",\"end\":\"20300508T093000Z\",\"attendees\":[]},"
            "{\"subject\":\"Canceled: Daily\",\"location\":\"PBX\",\"organizer\":\"" + organizer + "\","
            " \"start\":\"20300508T090000Z\",\"end\":\"20300508T093000Z\",\"attendees\":[]},"
            "{\"subject\":\"Lunch\",\"location\":\"pbx AUTOCALL\",\"organizer\":\"" + organizer + "\","
            " \"start\":\"20300509T120000Z\",\"end\":\"20300509T130000Z\",\"attendees\":[]},"
            "{\"subject\":\"Theirs\",\"location\":\"PBX AUTOCALL\",\"organizer\":\"a101@pbx.test\","
            " \"start\":\"20300510T120000Z\",\"end\":\"20300510T130000Z\",\"attendees\":[\"" + organizer + "\"]},"
            "{\"subject\":\"Forged\",\"location\":\"" + json_text(forged) + "\",\"organizer\":\"evil@else.test\","
            " \"start\":\"20300511T120000Z\",\"end\":\"20300511T130000Z\",\"attendees\":[\"a101@pbx.test\"]},"
            "{\"subject\":\"Canceled: Weekly\",\"location\":\"" + json_text(forged) + "\","
            " \"organizer\":\"evil@else.test\", \"start\":\"20300507T100000Z\",\"end\":\"20300507T110000Z\","
            " \"attendees\":[]}],"
            " \"users\": {"
            "  \"u2\": {\"folder_sync\": [400, 200], \"contacts\": [[{\"first\":\"Dan\",\"last\":\"Two\"}]]},"
            "  \"u3\": {\"folder_sync\": [451], \"x_ms_location\": \"https://127.0.0.1:" + std::to_string(b.port) +
            "/Microsoft-Server-ActiveSync\", \"contacts\": [[{\"first\":\"Eve\",\"last\":\"Three\"}]]},"
            "  \"u4\": {\"folder_sync\": [451], \"x_ms_location\": \"https://127.0.0.1:" + std::to_string(a.port) +
            "\"}}}";
        std::ofstream(d + "/activesync-state.json") << json;
        // The second server answers u3 with its contacts at once.
        std::ofstream(d + "/activesync-state-b.json")
            << "{\"contacts\": [[{\"first\":\"Eve\",\"last\":\"Three\",\"work\":\"333\"}]]}";
    }
    static std::string json_text(const std::string& s)
    {
        std::string out;
        for (char c : s) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out;
    }
    static void start_peer(peer& p, bool tls)
    {
        const std::string d = web->dir;
        std::string state = d + (&p == &b ? "/activesync-state-b.json" : "/activesync-state.json");
        std::string cmd = "python3 '" + source_dir() + "/tests/tools/activesync_peer.py' " + std::to_string(p.port) +
                          " '" + state + "'";
        if (tls)
            cmd += " '" + d + "/tls/default.pem' '" + d + "/tls/default.key'";
        p.p = spawn_shell_capturing(cmd);
        ASSERT_GT(p.p.pid, 0);
        ASSERT_TRUE(p.wait_for("ready\n")) << p.text;
    }
    // Adds fields to the extension row of the account (whose id it is).
    static void settings(int account, const std::string& fields)
    {
        std::string path = web->dir + "/extensions/" + std::to_string(account) + ".xml";
        ASSERT_TRUE(add_columns(path, fields)) << path;
    }
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
    // The user's form post that starts his synchronisation.
    static void start_sync(int account)
    {
        std::string cookie = curl(web->url("/test/session?origin=&level=3&domain=1&id=" + std::to_string(account)));
        ASSERT_EQ(cookie.size(), 20u) << cookie;
        curl("-b 'session=" + cookie + "' -d activesync=1 " + web->url("/form.htm"));
    }
    // The row files of a table that hold text, as read from disk, waiting
    // until count of them are there (the store writes after the change).
    static std::vector<std::string> rows_with(const std::string& table, const std::string& text, size_t count)
    {
        std::vector<std::string> found;
        for (int round = 0; round < 1000; round++) {
            found.clear();
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(web->dir + "/" + table, ec)) {
                std::string name = entry.path().filename().string();
                if (name.size() < 5 || !isdigit(static_cast<unsigned char>(name[0])))
                    continue;
                std::string content = row_file_text(entry.path().string());
                if (content.find(text) != std::string::npos)
                    found.push_back(content);
            }
            if (found.size() >= count)
                break;
            poll(nullptr, 0, 20);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    static web_daemon* web;
    static peer a, b, plain;
    static bool up;
};

web_daemon* ActiveSyncDaemon::web = nullptr;
peer ActiveSyncDaemon::a, ActiveSyncDaemon::b, ActiveSyncDaemon::plain;
bool ActiveSyncDaemon::up = false;

std::string field_of(const std::string& row, const std::string& name)
{
    size_t at = row.find("<" + name + ">");
    if (at == std::string::npos)
        return "";
    at += name.size() + 2;
    return row.substr(at, row.find("</" + name + ">", at) - at);
}

TEST_F(ActiveSyncDaemon, ContactsAndCalendarOfTheMailboxComeIn)
{
    start_sync(1);
    ASSERT_TRUE(web->logged_within("Activesync: Syncing calendar complete.", 60000)) << web->log_text();
    // FolderSync, first Sync, three Syncs of contacts; FolderSync, first
    // Sync and one Sync of the calendar; each with the account's Basic
    // credentials and protocol 14.0.
    std::string user = "&User=u1&DeviceId=v140Device&DeviceType=SmartPhone auth=Basic ";
    EXPECT_TRUE(a.wait_for("Cmd=Sync" + user, 6)) << a.text;
    EXPECT_EQ(a.count("Cmd=FolderSync" + user), 2u) << a.text;
    EXPECT_EQ(a.count("Cmd=Sync" + user), 6u) << a.text;
    std::string credentials = run("printf '%s' 'u1@pbx.test:" + std::string(password_1) + "' | base64 -w0");
    EXPECT_EQ(a.count("auth=Basic " + credentials + " version=14.0"), 8u) << a.text;
    // The folder id whole, and the SyncKey of each answer in the next Sync.
    EXPECT_NE(a.text.find("body=03016a00455c4f4b033000015203310001010101"), std::string::npos) << a.text;
    EXPECT_NE(a.text.find("body=03016a00455c4f4b03312d3100015203310001010101"), std::string::npos) << a.text;

    // Ann Lee once (updated by the third batch), Bob Stone, Cara; the entry
    // without names is skipped.
    std::vector<std::string> book = rows_with("adrbook", "<user>1</user>", 4);
    std::vector<std::string> names;
    for (const std::string& row : book)
        if (field_of(row, "type") != "extension") // the extension's own entry
            names.push_back(field_of(row, "first") + "/" + field_of(row, "name") + "/" + field_of(row, "display_number"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ "Ann/Lee/0305555", "Bob/Stone/0301234", "Cara//" }));

    // One conference: Weekly, organised by 100, in room 800 (account 150),
    // calling 100 and 101; the repeat adds nothing, Daily was cancelled,
    // and neither the lower-case location, the other organizer nor the two
    // forged Locations changed anything.
    std::vector<std::string> conferences = rows_with("schedules", "<moderator>1</moderator>", 1);
    ASSERT_EQ(conferences.size(), 1u);
    const std::string& c = conferences[0];
    EXPECT_EQ(field_of(c, "name"), "Weekly (Synched)") << c;
    EXPECT_EQ(field_of(c, "id"), "150") << c;
    EXPECT_EQ(field_of(c, "emails"), "100; 101;") << c;
    EXPECT_EQ(field_of(c, "initiate_call"), "true") << c;
    EXPECT_EQ(field_of(c, "record"), "false") << c;
    EXPECT_EQ(field_of(c, "mod_enter"), "no_mod") << c;
    EXPECT_EQ(field_of(c, "mod_exit"), "no_change") << c;
    EXPECT_EQ(field_of(c, "start"), "1904378400") << c; // 2030-05-07 10:00 UTC
    EXPECT_EQ(field_of(c, "end"), "1904382000") << c;
    EXPECT_TRUE(rows_with("schedules", "Daily", 0).empty());
    EXPECT_TRUE(rows_with("schedules", "Forged", 0).empty());

    // No password in the log, in clear or in the Basic header.
    std::string log = web->log_text();
    EXPECT_EQ(log.find(password_1), std::string::npos);
    EXPECT_EQ(log.find(credentials), std::string::npos);
}

TEST_F(ActiveSyncDaemon, AVersionRefusedWith400IsTriedAgainOn121)
{
    start_sync(2);
    ASSERT_TRUE(a.wait_for("Cmd=Sync&User=u2&", 2)) << a.text;
    EXPECT_EQ(a.count("Cmd=FolderSync&User=u2&"), 2u) << a.text;
    size_t first = a.text.find("Cmd=FolderSync&User=u2&"), second = a.text.find("Cmd=FolderSync&User=u2&", first + 1);
    EXPECT_NE(a.text.substr(first, a.text.find('\n', first) - first).find("version=14.0"), std::string::npos);
    EXPECT_NE(a.text.substr(second, a.text.find('\n', second) - second).find("version=12.1"), std::string::npos);
    EXPECT_NE(a.text.find("Cmd=Sync&User=u2&DeviceId=v140Device&DeviceType=SmartPhone auth=Basic "
                          "dTJAcGJ4LnRlc3Q6cHctMg== version=12.1"),
              std::string::npos)
        << a.text;
    EXPECT_TRUE(web->logged_within("Activesync: Syncing failed 1. Error code = 400. Trying another version."));
    EXPECT_EQ(rows_with("adrbook", "<first>Dan</first>", 1).size(), 1u);
}

TEST_F(ActiveSyncDaemon, A451MovesTheAccountToTheSuggestedServer)
{
    start_sync(3);
    ASSERT_TRUE(b.wait_for("Cmd=Sync&User=u3&", 2)) << b.text;
    EXPECT_EQ(b.count("Cmd=FolderSync&User=u3&"), 1u) << b.text;
    EXPECT_EQ(rows_with("adrbook", "<first>Eve</first>", 1).size(), 1u);
    EXPECT_TRUE(web->logged_within("Activesync: Syncing failed 1. Error code = 451. Trying suggested location."));
}

TEST_F(ActiveSyncDaemon, FiveAnswers451EndTheRun)
{
    start_sync(4);
    ASSERT_TRUE(web->logged_within("Activesync: Syncing failed 1. Error code = 451. Suggested location failed.",
                                   60000))
        << web->log_text();
    a.wait_for("Cmd=FolderSync&User=u4&", 5);
    EXPECT_EQ(a.count("Cmd=FolderSync&User=u4&"), 5u) << a.text;
    EXPECT_EQ(a.count("Cmd=Sync&User=u4&"), 0u) << a.text;
}

TEST_F(ActiveSyncDaemon, CredentialsNeverGoToAPlainHttpServer)
{
    start_sync(5);
    ASSERT_TRUE(web->logged_within("Activesync: Credentials are sent over https only, not to http://127.0.0.1:" +
                                   std::to_string(plain.port) + "/Microsoft-Server-ActiveSync?Cmd=FolderSync"))
        << web->log_text();
    // The server records requests (the probe's is its first) and got none
    // of ours.
    std::string probe = curl("-X POST -d x 'http://127.0.0.1:" + std::to_string(plain.port) + "/probe'");
    ASSERT_TRUE(plain.wait_for("request POST /probe"));
    EXPECT_EQ(plain.count("request "), 1u) << plain.text;
    EXPECT_EQ(web->log_text().find("pw-5"), std::string::npos);
}

} // namespace
