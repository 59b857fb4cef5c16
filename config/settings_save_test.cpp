// Saving and reading "pbx.xml": the per-installation key of setting 120,
// secret settings enciphered as in row files, the obsolete elements, a save
// cut short by SIGKILL, and the side effects of writing a setting.
#include "config/settings.h"
#include "core/setting_names.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config_hooks.h"
#include "config/settings_hooks.h"
#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/startup_options.h"
#include "store/row_cipher.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {


// Binary mode keeps "\r\n" and other bytes as given, and truncation drops the old content. The
// temporary stream closes at the end of the statement, so the file is complete before the caller
// goes on.
void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Asks a second, independent XML parser. The True passed to Parse marks the end of the input, so
// an unclosed element is an error; the exception then ends python with a failing status. The path
// goes to the shell unquoted and must be a plain name such as pbx.xml.
bool python_parses(const std::string& path)
{
    return run_ok("python3 -c 'import sys, xml.parsers.expat as e; "
                  "p = e.ParserCreate(); p.Parse(open(sys.argv[1], \"rb\").read(), True)' " +
                  path + " 2>/dev/null");
}

class SettingsSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removing comes before creating, because files of the previous test, its key above all,
        // would otherwise be read by this one. The directory is left in place after the last test.
        fs::remove_all("save");
        fs::create_directories("save");
        fs::current_path("save");
        settings_file = S("pbx.xml");
        log_capture_all();
    }
    void TearDown() override
    {
        // The hook is global and would go on calling record_post in later tests.
        settings_hooks.post_setting = nullptr;
        // SetUp names "save" relative to the parent directory, so without this step the next test
        // would nest its directory inside this one.
        fs::current_path("..");
    }
};

TEST_F(SettingsSave, KeyMadeOnceSavedAtOnceKeptAfterwards)
{
    // The file has settings but no random element, so the start must add a key and still keep
    // sys_name when it writes the file again.
    put("pbx.xml", "<pbx-config><sys_name>x</sys_name></pbx-config>");
    init_setting_defaults();
    std::string key = to_std(ctrl_read_registry(SETTING_RANDOM));
    // The setting holds the key as base64 text, so its size is checked after decoding: 16 bytes,
    // not the 24 characters that stand in the file.
    EXPECT_EQ(string_length(base64_decode(from_std(key))), 16);
    std::string text = read_whole("pbx.xml");
    EXPECT_NE(text.find("<random>" + key + "</random>"), std::string::npos) << text;
    EXPECT_NE(text.find("<sys_name>x</sys_name>"), std::string::npos);
    // The check by python is skipped where python3 is not installed; "command -v" returns 0 only
    // when it finds the program.
    if (system("command -v python3 >/dev/null") == 0) {
        EXPECT_TRUE(python_parses("pbx.xml"));
    }
    // The second start finds the key in the file and must take it over instead of making another.
    init_setting_defaults();
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_RANDOM)), key);
    // An empty file is refused and stays empty; none at all (and no
    // tables) makes a key, a different one.
    put("pbx.xml", "");
    EXPECT_FALSE(init_setting_defaults());
    EXPECT_EQ(read_whole("pbx.xml"), "");
    fs::remove("pbx.xml");
    EXPECT_TRUE(init_setting_defaults());
    EXPECT_EQ(string_length(base64_decode(ctrl_read_registry(SETTING_RANDOM))), 16);
    EXPECT_NE(to_std(ctrl_read_registry(SETTING_RANDOM)), key);
    EXPECT_TRUE(fs::exists("pbx.xml"));
}

// A misspelt element is named once, with the nearest known name when one
// is within two edits, and the setting keeps its default.
TEST_F(SettingsSave, UnknownElementNamedOnceWithTheNearestName)
{
    // Writing "prot" for "port" or "nmae" for "name" changes two letters, which is two edits and
    // just within the limit. The first misspelling comes twice with different values but must be
    // reported once. The correct ip_http_port comes last, to show that the unknown names before it
    // do no harm.
    put("pbx.xml", "<pbx-config><ip_http_prot>8080</ip_http_prot><ip_http_prot>8081</ip_http_prot>"
                   "<sys_nmae>x</sys_nmae><completely_unheard_of>1</completely_unheard_of>"
                   "<ip_http_port>127.0.0.1:9</ip_http_port></pbx-config>");
    clear_log();
    EXPECT_TRUE(init_setting_defaults());
    static const struct {
        const char* line;
        int times;
    } rows[] = {
        { "Settings: unknown setting ip_http_prot, ignored (did you mean ip_http_port?)", 1 },
        { "Settings: unknown setting sys_nmae, ignored (did you mean sys_name?)", 1 },
        { "Settings: unknown setting completely_unheard_of, ignored", 1 },
        { "Settings: unknown setting ip_http_port", 0 },
    };
    std::vector<std::string> lines = logged_lines();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        int seen = 0;
        // A row expected once must match up to the end of the line, so "completely_unheard_of,
        // ignored" with a suggestion after it would not count. For the row expected zero times,
        // the text counts wherever it appears.
        for (const std::string& line : lines)
            if (line.find(r.line) != std::string::npos &&
                (r.times == 0 || line.size() == line.find(r.line) + strlen(r.line)))
                seen++;
        EXPECT_EQ(seen, r.times);
    }
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_HTTP_PORT)), "127.0.0.1:9");
}

TEST_F(SettingsSave, NewKeyOverOldRowFilesIsReported)
{
    fs::create_directories("users");
    // A row file that is there before the key is made may hold values enciphered under another
    // key, which the new key cannot open; hence the report.
    put("users/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><type>x</type></row>");
    put("pbx.xml", "<pbx-config></pbx-config>");
    init_setting_defaults();
    bool reported = false;
    for (const std::string& line : logged_lines())
        reported = reported || line.find("unreadable") != std::string::npos;
    EXPECT_TRUE(reported);
    // Without this, the line from the first start would still be found when the second start is
    // checked.
    clear_log();
    init_setting_defaults(); // the key is there now
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find("unreadable"), std::string::npos) << line;
}

TEST_F(SettingsSave, SecretsEncipheredAndReadBackInBothForms)
{
    put("pbx.xml", "<pbx-config></pbx-config>");
    init_setting_defaults();
    // The last argument true saves the file at once, so it can be read on the next line.
    ctrl_write_registry(SETTING_SOAP_CDR_PASSWORD, S("s3cret & more"), true);
    std::string text = read_whole("pbx.xml");
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    size_t at = text.find("<soap_cdr_password encrypted=\"true\">");
    ASSERT_NE(at, std::string::npos) << text;
    // The key itself has to stay in clear, since the next start needs it to decipher the other
    // settings.
    EXPECT_EQ(text.find("<random encrypted"), std::string::npos);
    // Emptying the value in memory first means that the password read below can only have come
    // from the file.
    ctrl_write_setting(SETTING_SOAP_CDR_PASSWORD, S(""));
    init_setting_defaults();
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_SOAP_CDR_PASSWORD)), "s3cret & more");

    // A secret written in clear reads as it is and is enciphered at once.
    std::string key = to_std(ctrl_read_registry(SETTING_RANDOM));
    // The current key goes into the new file as well, so the start has no reason to make one. The
    // token carries no encrypted attribute and is therefore taken as clear text.
    put("pbx.xml", "<pbx-config><random>" + key + "</random><token>tok</token></pbx-config>");
    init_setting_defaults();
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_TOKEN)), "tok");
    // No setting was written since the file was put there, so the enciphered form can only come
    // from the start itself.
    text = read_whole("pbx.xml");
    EXPECT_NE(text.find("<token encrypted=\"true\">"), std::string::npos) << text;
    EXPECT_EQ(text.find(">tok<"), std::string::npos);
}

TEST_F(SettingsSave, FileWithoutKeyKeepsItsEncipheredSettings)
{
    // Written under the empty key (a file that lost its `random`).
    ctrl_write_setting(SETTING_RANDOM, S(""));
    // The value is enciphered here with the key that the setting holds at this moment, so the key
    // has to be changed before this call.
    std::string stored = to_std(base64_encode(encrypt_value(S("old pass")), 0));
    put("pbx.xml", "<pbx-config><pw_pass encrypted=\"true\">" + stored + "</pw_pass></pbx-config>");
    // The order inside the start matters: the password must be deciphered with the old key before
    // a new one takes its place.
    init_setting_defaults();
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_PW_PASS)), "old pass");
    EXPECT_FALSE(string_is_empty(ctrl_read_registry(SETTING_RANDOM)));
    // If the first start had saved the new key but left the old enciphered text beside it, this
    // second read would lose the password.
    init_setting_defaults(); // saved under the new key
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_PW_PASS)), "old pass");
}

TEST_F(SettingsSave, ObsoleteElementsAndEveryNamedSetting)
{
    // These elements belong to no current setting; their text lands in the legacy_ variables, and
    // record_end, which is absent, gives "".
    put("pbx.xml", "<pbx-config><record_start>*1</record_start><mailbox_call>mb</mailbox_call>"
                   "</pbx-config>");
    init_setting_defaults();
    EXPECT_EQ(to_std(legacy_record_start), "*1");
    EXPECT_EQ(to_std(legacy_record_end), "");
    EXPECT_EQ(to_std(legacy_mailbox_call), "mb");
    EXPECT_TRUE(legacy_record_found);
    // The second file lacks record_start, so both the flag and the old "*1" must be cleared by the
    // start. mailbox_call alone does not set legacy_record_found.
    put("pbx.xml", "<pbx-config><mailbox_call>mb</mailbox_call></pbx-config>");
    init_setting_defaults();
    EXPECT_FALSE(legacy_record_found);
    EXPECT_EQ(to_std(legacy_record_start), "");

    std::string text = to_std(settings_file_text());
    int named = 0;
    for (int i = 0; i < SETTING_COUNT; i++) {
        std::string name = to_std(setting_name_by_index(i));
        // An index may have no name; such a setting has no element to look for.
        if (name.empty())
            continue;
        named++;
        // An enciphered setting may carry an attribute after its name, so the closing > is
        // searched for only with the others.
        EXPECT_NE(text.find("<" + name + (is_encrypted_setting(i) ? "" : ">")), std::string::npos)
            << name;
    }
    // Guards the loop: if the names came back empty, it would skip every index and pass without
    // checking anything.
    EXPECT_GE(named, 187);
    // An index just past the end or below zero gives an empty name.
    EXPECT_EQ(to_std(setting_name_by_index(SETTING_COUNT)), "");
    EXPECT_EQ(to_std(setting_name_by_index(-1)), "");
    EXPECT_FALSE(is_encrypted_setting(SETTING_RANDOM));
}

// A child saving in a loop, killed at random moments: the file is always
// whole, and the key never changes.
TEST_F(SettingsSave, SaveKilledMidwayLeavesAWholeFile)
{
    put("pbx.xml", "<pbx-config></pbx-config>");
    init_setting_defaults();
    std::string key = to_std(ctrl_read_registry(SETTING_RANDOM));
    for (int round = 0; round < 100; round++) {
        // The child inherits a copy of unwritten stdio buffers and could print them a second time,
        // so they are emptied before the fork.
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The number grows with each pass because writing an unchanged value does nothing. The
            // loop has no exit, so the child never returns into the test runner and ends only by
            // the signal.
            for (int i = 0;; i++)
                ctrl_write_registry(SETTING_SYS_NAME, str_from_int(i), true);
        }
        // Spreads the kill over 500 to 20499 microseconds: round 0 waits 500, round 1 waits 8419,
        // round 3 waits 500 + 23757 % 20000 = 4257. No two of the 100 rounds wait equally long.
        usleep(static_cast<useconds_t>(500 + (round * 7919) % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that it cannot write while the parent reads the
        // file.
        waitpid(pid, &status, 0);
        SCOPED_TRACE(round);
        // Reads what the killed child left behind. Had the key been lost, the start would refuse
        // the file or make a new key, and the comparison below covers the second case.
        init_setting_defaults();
        ASSERT_EQ(to_std(ctrl_read_registry(SETTING_RANDOM)), key);
        std::string text = read_whole("pbx.xml");
        ASSERT_NE(text.find("</pbx-config>"), std::string::npos);
        if (round % 10 == 0 && system("command -v python3 >/dev/null") == 0) {
            fs::copy_file("pbx.xml", "copy.xml", fs::copy_options::overwrite_existing);
            ASSERT_TRUE(python_parses("copy.xml"));
        }
    }
}

// Serves as both callbacks of store_failover, which together make this process a standby.
bool yes() { return true; }

TEST_F(SettingsSave, StandbyWritesNoSettingsFile)
{
    put("pbx.xml", "<pbx-config></pbx-config>");
    init_setting_defaults();
    std::string before = read_whole("pbx.xml");
    // store_failover is global, so the old callbacks are kept and put back before the test ends.
    store_failover_services saved = store_failover;
    store_failover = { yes, yes };
    ctrl_write_registry(SETTING_SYS_NAME, S("standby"), true);
    // Holding back the write on a standby is reported as success, not as a failed save.
    EXPECT_TRUE(save_settings_file());
    store_failover = saved;
    EXPECT_EQ(read_whole("pbx.xml"), before);
}

// The hook is a plain function pointer and cannot carry state, so the posts are collected in a
// variable outside the function.
std::vector<std::pair<std::string, std::string>> posted;
void record_post(const str& name, const str& value) { posted.push_back({ to_std(name), to_std(value) }); }

TEST_F(SettingsSave, WritingASettingAppliesItsEffects)
{
    put("pbx.xml", "<pbx-config></pbx-config>");
    init_setting_defaults();
    // The tables must exist before the writes below switch their persistence and rows are created
    // in them.
    build_tables();
    settings_hooks.post_setting = record_post;
    posted.clear();

    ctrl_write_registry(SETTING_LOG_EVENT_GENERAL, S("7"), false);
    EXPECT_EQ(log_level(LOG_GENERAL), 7);
    ctrl_write_registry(SETTING_LOG_EVENT_DNS, S("3"), false);
    EXPECT_EQ(log_level(LOG_DNS), 3);
    ctrl_write_registry(SETTING_LOG_EVENT_LDAP, S("2"), false);
    EXPECT_EQ(log_level(LOG_LDAP), 2);
    EXPECT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], (std::pair<std::string, std::string>{ "log_event_general", "7" }));
    // The same value again: nothing happens, nothing is posted.
    set_log_level(LOG_GENERAL, S("9"));
    // The level was moved to 9 directly while the setting still holds 7. If this equal write were
    // applied again, the level would fall back to 7.
    ctrl_write_registry(SETTING_LOG_EVENT_GENERAL, S("7"), false);
    EXPECT_EQ(log_level(LOG_GENERAL), 9);
    EXPECT_EQ(posted.size(), 3u);

    // Only the exact lower-case "true" turns persistence on; "TRUE" and "1" leave it off. The
    // "false" after "true" shows that it can be turned off again.
    static const struct {
        const char* value;
        bool persisted;
    } rows[] = { { "TRUE", false }, { "1", false }, { "true", true }, { "false", false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        ctrl_write_registry(SETTING_WRITE_COBJS_TO_FS, S(r.value), false);
        ctrl_write_registry(SETTING_WRITE_LEGS_TO_FS, S(r.value), false);
        EXPECT_EQ(cobjs.persist, r.persisted);
        EXPECT_EQ(legs.persist, r.persisted);
        int id = create_row(cobjs, true);
        set(cobjs, id, cobjs_state, S("x"), true, false);
        // The row's own file shows that the flag really decides whether a change reaches the disk.
        EXPECT_EQ(fs::exists("cobjs/" + std::to_string(id) + ".xml"), r.persisted);
        delete_row(cobjs, id);
    }
    // Saved only when asked.
    std::string before = read_whole("pbx.xml");
    // With false as the last argument the new value stays in memory and the file keeps its text.
    ctrl_write_registry(SETTING_SYS_NAME, S("unsaved"), false);
    EXPECT_EQ(read_whole("pbx.xml"), before);
    ctrl_write_registry(SETTING_SYS_NAME, S("saved"), true);
    EXPECT_NE(read_whole("pbx.xml").find("<sys_name>saved</sys_name>"), std::string::npos);
    set_log_level(LOG_GENERAL, S("9"));
    ctrl_write_setting(SETTING_LOG_EVENT_GENERAL, S("5"));
    // The flag belongs to the tables, which outlive this test.
    set_persist(cobjs, false);
    set_persist(legs, false);
}

} // namespace

namespace {
// One string per call, the verb followed by the names, so a single comparison checks both the
// content and the order of the calls.
std::vector<std::string> certificate_calls;
void record_create(const std::vector<str>& names)
{
    std::string line = "create";
    for (const str& n : names)
        line += " " + to_std(n);
    certificate_calls.push_back(line);
}
void record_delete(const std::vector<str>& names)
{
    std::string line = "delete";
    for (const str& n : names)
        line += " " + to_std(n);
    certificate_calls.push_back(line);
}
} // namespace

// The certificate script follows sys_adr only while an ACME directory is
// set; setting the directory asks for the system's and each domain's names.
TEST_F(SettingsSave, CertificateNamesFollowTheAddressAndTheDirectory)
{
    put("pbx.xml", "<pbx-config></pbx-config>");
    init_setting_defaults();
    build_tables();
    int a = create_row(domains, false);
    int b = create_row(domains, false);
    // Domain a gets two names and b one, so grouping by domain can be seen; the capital in
    // "A.example" must come out in lower case.
    for (auto [domain, name] : { std::pair<int, const char*>{ a, "A.example" }, { a, "www.a.example" }, { b, "b.example" } }) {
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, S(name), false, false);
    }
    config_hooks.acme_create = record_create;
    config_hooks.acme_delete = record_delete;
    certificate_calls.clear();
    // No directory is set yet, so the address is stored but no certificate is asked for.
    ctrl_write_registry(SETTING_SYS_ADR, S("pbx.example"), false);
    EXPECT_TRUE(certificate_calls.empty());
    // Setting the directory uses the address stored before: first one call for the system, then
    // one for each domain with all its names together.
    ctrl_write_registry(SETTING_ACME_URL, S("https://acme.example/directory"), false);
    EXPECT_EQ(certificate_calls,
              (std::vector<std::string>{ "create pbx.example", "create a.example www.a.example", "create b.example" }));
    certificate_calls.clear();
    // The blank separates two names that go into one call. The old name is deleted before the new
    // ones are created, and the domains are not asked for again.
    ctrl_write_registry(SETTING_SYS_ADR, S("new.example other.example"), false);
    EXPECT_EQ(certificate_calls, (std::vector<std::string>{ "delete pbx.example", "create new.example other.example" }));
    // The hooks go first, so that emptying the two settings below records no further calls.
    config_hooks.acme_create = nullptr;
    config_hooks.acme_delete = nullptr;
    ctrl_write_registry(SETTING_ACME_URL, str(), false);
    ctrl_write_registry(SETTING_SYS_ADR, str(), false);
}
