// The domain import and the account import: the round trip of the fixture
// domain into a fresh system, a table of the import rules on small
// archives, and archives whose entry names try to leave the working folder.
#include "store/domain_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/resultset.h"
#include "store/domain_archive_test_util.h"
#include "store/domain_export.h"
#include "store/paged_search.h"
#include "store/table_row_map.h"

using namespace archive_test;
namespace fs = std::filesystem;

namespace {

std::string document_of(const std::string& archive) { return archive_entries(S(archive))["domain.xml"]; }

// Without what a domain's name and aliases add, which the import keeps
// from the target.
std::string comparable(std::string doc, const std::string& name)
{
    // Relies on name being the last child of domains in the export. Only the element with exactly
    // this name is cut, so a document that carries another domain's name stays different and the
    // comparison fails.
    std::string own = "<name>" + name + "</name></domains>";
    size_t at = doc.find(own);
    if (at != std::string::npos)
        doc.replace(at, own.size(), "</domains>");
    // 8 is the length of the closing tag, so the whole element goes. For an alias x at offset 0
    // the closing tag starts at 8, and 8 + 8 - 0 = 16 characters are erased.
    while ((at = doc.find("<alias>")) != std::string::npos)
        doc.erase(at, doc.find("</alias>", at) + 8 - at);
    return doc;
}

// Opens the root that domain_import_xml insists on; archive_of_doc adds the closing tag, so the
// inner text is just a run of the root's children.
std::string version_open() { return "<?xml version=\"1.0\"?>\r\n<domain version=\"0\">"; }

// Builds the small archives of the rules: domain.xml first, then files as pairs of entry name and
// content. A rule that leaves a pair out tests a missing file.
std::string archive_of_doc(const std::string& inner,
                           const std::vector<std::pair<std::string, std::string>>& files = {})
{
    std::vector<std::pair<std::string, std::string>> entries = { { "domain.xml", version_open() + inner + "</domain>" } };
    for (const auto& f : files)
        entries.push_back(f);
    return archive_text(entries);
}

void import(int domain, const std::string& archive) { domain_import_xml(domain, S(archive)); }

std::string value(const table& t, int row, const table_column& c) { return to_std(get(t, row, c)); }

// The account's row in the table of its type, such as extensions, acds, colines or hoots; not to
// be confused with the account id that file names carry.
int type_row(int account) { return to_int(get(users, account, users_id)); }

int account_named(int domain, const std::string& name) { return find_account(domain, S(name)); }

int rows_of(const table& t, const table_column& c, const std::string& v)
{
    return static_cast<int>(resultset_size(find_rows(t, c.name, S(v))));
}

// Each test starts from a fresh system with the log captured for was_logged and hooks that record
// their calls. The hooks sit in a global, so TearDown puts back a default set and no recording
// hook outlives its test.
class DomainImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_system("a");
        log_capture_all();
        install_recording_hooks();
    }
    void TearDown() override { domain_archive_hooks = domain_archive_services{}; }
};

} // namespace

// Exports the fixture from one system, imports it into a domain of a second and exports that
// again. Row ids may differ between the systems, so equal documents show that references went out
// as names and came back as this system's ids.
TEST_F(DomainImport, RoundTripGivesTheSameDocumentAndEveryFileAtItsPath)
{
    fixture_ids a = build_fixture();
    std::string first = export_of(a.domain);

    // The second system replaces the first, so the ids in a no longer apply; what is compared
    // later is already held in first. The hooks are installed again for it.
    fresh_system("b");
    install_recording_hooks();
    int b = add_domain("other.example", { "other.example" });
    fixture_ids target;
    add_target_rows(b, target);
    import(b, first);
    std::string second = export_of(b);

    // Name and aliases differ by design, since the import leaves the target its own; the rest of
    // the document has to match character for character.
    EXPECT_EQ(comparable(document_of(second), "other.example"), comparable(document_of(first), "localhost"));
    auto entries_a = archive_entries(S(first));
    auto entries_b = archive_entries(S(second));
    // domain.xml was compared above without its name and aliases, so it is taken out here. What
    // remains is the file entries, names and bytes.
    entries_a.erase("domain.xml");
    entries_b.erase("domain.xml");
    EXPECT_EQ(entries_b, entries_a);

    // Ids are looked up by name in the new system, as those of the fixture do not apply here. The
    // assertions stop the test before paths are built from an id of 0.
    int e100 = account_named(b, "100");
    int e101 = account_named(b, "101");
    int acd = account_named(b, "200");
    ASSERT_GT(e100, 0);
    ASSERT_GT(acd, 0);
    int alice = find_row2(user_alias, user_alias_user.name, S(id(e100)), user_alias_name.name, S("alice"));
    int did = find_row2(user_alias, user_alias_domain.name, S(id(b)), user_alias_name.name, S("+4930999"));
    int message = find_row(messages, messages_user.name, S(id(e100)));
    int audio = find_row(audiofiles, audiofiles_domain.name, S(id(b)));
    // Path on disk and the bytes expected there. The number in each path is that of the new row:
    // alias, message and audio files carry their own row's id, the others the account's id, not
    // that of its type row.
    const std::vector<std::pair<std::string, std::string>> files = {
        { "recordings/alias" + id(alice) + ".wav", "ALICE" },
        { "recordings/alias" + id(did) + ".wav", "DID-RECORDING" },
        { "recordings/name" + id(e100) + ".wav", "NAME-100" },
        { "recordings/personal" + id(e100) + "-1.wav", "GREETING-1" },
        { "recordings/personal" + id(e100) + "-2.wav", "GREETING-2" },
        { "recordings/extensions" + id(e100) + ".bmp", "BMP-100" },
        { "recordings/msg" + id(message) + ".wav", "VOICEMAIL" },
        { "recordings/msg" + id(message) + ".mp3", "MP3" },
        { "recordings/acd0_" + id(acd) + ".wav", "QUEUE-0" },
        { "recordings/att" + id(account_named(b, "201")) + ".wav", "ATT" },
        { "recordings/att2_" + id(account_named(b, "201")) + ".wav", "ATT-2" },
        { "recordings/ivr" + id(account_named(b, "202")) + ".wav", "IVR" },
        { "audio_upload/audio-" + id(audio) + ".wav", "AUDIO" },
    };
    for (const auto& f : files)
        EXPECT_EQ(file_text(f.first), f.second) << f.first;
    EXPECT_EQ(value(messages, message, messages_filename), "recordings/msg" + id(message) + ".wav");
    EXPECT_EQ(value(hoots, type_row(account_named(b, "400")), hoots_start_page_audio), id(audio));
    EXPECT_EQ(value(user_alias, did, user_alias_trunk), id(find_row(trunks, trunks_domain.name, S(id(b)))));

    // The chat history came along, with its parties as this system's ids.
    resultset history = paged_find_rows(chist, chist_u.name, S(id(e100)));
    ASSERT_EQ(resultset_size(history), 1u);
    int h = resultset_first(history);
    // The two columns hold the same party in two forms, one with an at sign before the id and one
    // with the bare id.
    EXPECT_EQ(to_std(paged_get(chist, h, chist_n.name)), "@" + id(e101));
    EXPECT_EQ(to_std(paged_get(chist, h, chist_l.name)), id(e101));
    int c = resultset_first(paged_find_rows(chat, chat_r.name, S(id(h))));
    EXPECT_EQ(to_std(paged_get(chat, c, chat_t.name)), chat_body());

    EXPECT_EQ(to_std(get_account_setting(e100, S("vm_indicator"))), "1/2 (3/4)");
    const std::vector<std::string> calls = hook_calls();
    int templ = find_row(btmpl, btmpl_domain.name, S(id(b)));
    int device = find_row(macs, macs_adr.name, S("0004f2000001"));
    // Each call is looked for anywhere in the record, so their order among themselves is left
    // open. The texts spell out the arguments: the two spaces in load_account_buttons enclose an
    // empty buttons column, and update_device_index shows an empty list followed by the ids of
    // both accounts.
    for (const std::string& want :
         { "load_domain_buttons " + id(templ) + " []",
           "set_model_button_defaults " + id(b) + " " + id(templ) + " [{\"vendor\":\"x\"}]",
           "rps_update_macs " + id(b) + " 0004f2000001 1",
           "load_account_buttons " + id(device) + "  " + id(templ),
           "update_device_index " + id(device) + " [] [" + id(e100) + " " + id(e101) + "]",
           "list_mailbox_messages " + id(e100), "refresh_pickup_group " + id(b) + " " + id(e100),
           "refresh_pickup_group " + id(b) + " " + id(e101) }) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << want;
    }
    ASSERT_FALSE(calls.empty());
    // The index has to be rebuilt after the names are resolved, hence the check on the last call
    // rather than on presence.
    EXPECT_EQ(calls.back(), "rebuild_sani_index");
}

TEST_F(DomainImport, SecondImportDoublesDomainRowsAndRefusesTheAccounts)
{
    fixture_ids a = build_fixture();
    std::string archive = export_of(a.domain);
    fresh_system("b");
    install_recording_hooks();
    int b = add_domain("other.example", {});
    import(b, archive);
    int accounts = rows_of(users, users_domain, id(b));
    import(b, archive);
    EXPECT_TRUE(was_logged("Create user: The name 100 is already in use"));
    EXPECT_TRUE(was_logged("Create user: The name 300 is already in use"));
    EXPECT_EQ(rows_of(users, users_domain, id(b)), accounts);
    // One row from each import: these tables have no check for duplicates, in contrast to accounts
    // and devices.
    EXPECT_EQ(rows_of(admins, admins_domain, id(b)), 2);
    EXPECT_EQ(rows_of(trunks, trunks_domain, id(b)), 2);
    EXPECT_EQ(rows_of(dial_plan, dial_plan_domain, id(b)), 2);
    EXPECT_EQ(rows_of(macs, macs_adr, "0004f2000001"), 1) << "a known device is skipped";
    // Accounts hand their histories over in chats, so a refused one must not have added any;
    // otherwise account 100 would show two here.
    EXPECT_EQ(resultset_size(paged_find_rows(chist, chist_u.name, S(id(account_named(b, "100"))))), 1u)
        << "a refused account brings no chat history";
}

TEST_F(DomainImport, Rules)
{
    // One case: an archive, rows to put in beforehand and checks afterwards. domain is the
    // import's target, other a second domain in the same system. setup may be null, check may not.
    struct rule {
        const char* what;
        std::string archive;
        std::function<void(int domain, int other)> setup;
        std::function<void(int domain, int other)> check;
    };
    // Two parts of 12 and 10 characters. The rules that use it expect a device for the first and
    // none for the second.
    const std::string mac_body = "<body><mac>0004f2000002 0004f20000</mac></body>";
    const std::vector<rule> rules = {
        { "a CO line whose trunk is only global goes, with its line",
          archive_of_doc("<users><type>colines</type><primary-name><name>300</name></primary-name>"
                         "<body><trunk>shared</trunk></body></users>"),
          [](int, int) { add_row(trunks, { { &trunks_name, "shared" }, { &trunks_global, "true" } }); },
          [](int d, int) {
              EXPECT_TRUE(was_logged("Trunk shared not found, removing CO-line 300"));
              int line = account_named(d, "300");
              EXPECT_GT(line, 0) << "the account stays";
              // The account keeps the number of its former type row, so type_row still gives the
              // id to look for after the row is gone.
              EXPECT_FALSE(row_exists(colines, type_row(line)));
          } },
        { "a CO line finds its trunk among the domain's",
          archive_of_doc("<trunks><name>carrier</name></trunks><users><type>colines</type>"
                         "<primary-name><name>300</name></primary-name><body><trunk>carrier</trunk></body></users>"),
          nullptr,
          [](int d, int) {
              int line = type_row(account_named(d, "300"));
              EXPECT_EQ(value(colines, line, colines_trunk), id(find_row(trunks, trunks_domain.name, S(id(d)))));
          } },
        { "a device known in another domain is skipped and stays there",
          archive_of_doc("<macs><adr>0004f2000001</adr><user>100</user></macs>"),
          [](int, int other) { add_row(macs, { { &macs_adr, "0004f2000001" }, { &macs_domain, id(other) } }); },
          [](int, int other) {
              EXPECT_EQ(rows_of(macs, macs_adr, "0004f2000001"), 1);
              EXPECT_EQ(value(macs, find_row(macs, macs_adr.name, S("0004f2000001")), macs_domain), id(other));
              EXPECT_TRUE(hook_calls().empty() || hook_calls().back() == "rebuild_sani_index");
          } },
        { "a DID without its recording gets its path and no file",
          archive_of_doc("<did><name>+4930999</name><type>did</type><wav>7</wav></did>"),
          nullptr,
          [](int d, int) {
              int did = find_row2(user_alias, user_alias_domain.name, S(id(d)), user_alias_name.name, S("+4930999"));
              ASSERT_GT(did, 0);
              // Built from the new row's id; the 7 in the document is just the entry name, and
              // this archive has no such entry.
              std::string path = "recordings/alias" + id(did) + ".wav";
              EXPECT_EQ(value(user_alias, did, user_alias_wav), path);
              EXPECT_FALSE(file_there(path));
          } },
        { "a DID that names another domain and account lands in the target without an account",
          archive_of_doc("<did><name>+4930888</name><type>did</type><domain>99</domain><user>5</user></did>"),
          nullptr,
          [](int d, int) {
              int did = find_row(user_alias, user_alias_name.name, S("+4930888"));
              ASSERT_GT(did, 0);
              EXPECT_EQ(value(user_alias, did, user_alias_domain), id(d));
              EXPECT_EQ(value(user_alias, did, user_alias_user), "");
          } },
        { "an archive without the second greeting gives greetings 1 and 3",
          archive_of_doc("<users><type>extensions</type><primary-name><name>100</name></primary-name>"
                         "<body><personal_greetings>4 5 6</personal_greetings></body></users>",
                         { { "4", "G-A" }, { "6", "G-C" } }),
          nullptr,
          [](int d, int) {
              int e = account_named(d, "100");
              // Greetings are numbered by position in the list, 4 5 6 being 1 2 3. With entry 5
              // missing, the others keep their numbers and are not moved up.
              EXPECT_EQ(value(extensions, type_row(e), extensions_personal_greetings), "1 3");
              EXPECT_EQ(file_text("recordings/personal" + id(e) + "-1.wav"), "G-A");
              EXPECT_EQ(file_text("recordings/personal" + id(e) + "-3.wav"), "G-C");
              EXPECT_FALSE(file_there("recordings/personal" + id(e) + "-2.wav"));
          } },
        { "a 10-character part of mac is ignored",
          archive_of_doc("<users><type>extensions</type><primary-name><name>100</name></primary-name>" + mac_body +
                         "</users>"),
          nullptr,
          [](int d, int) {
              int e = account_named(d, "100");
              EXPECT_EQ(row_count(macs), 1);
              int device = find_row(macs, macs_adr.name, S("0004f2000002"));
              ASSERT_GT(device, 0);
              EXPECT_EQ(value(macs, device, macs_user), id(e));
              EXPECT_EQ(value(macs, device, macs_domain), id(d));
              // The document gives no password, so the test can check the form alone: 16
              // characters, digits and lower-case letters.
              std::string pass = value(macs, device, macs_pass);
              EXPECT_EQ(pass.size(), 16u);
              EXPECT_EQ(pass.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
          } },
        { "a mac address already in the domain gains the account",
          archive_of_doc("<users><type>extensions</type><primary-name><name>100</name></primary-name>" + mac_body +
                         "</users>"),
          [](int d, int) {
              add_row(macs, { { &macs_adr, "0004f2000002" }, { &macs_domain, id(d) }, { &macs_user, "900" } });
          },
          [](int d, int) {
              int e = account_named(d, "100");
              int device = find_row(macs, macs_adr.name, S("0004f2000002"));
              // The account joins the existing list in front of 900, and no second row appears.
              // With account id 5 the column reads 5 900.
              EXPECT_EQ(value(macs, device, macs_user), id(e) + " 900");
              EXPECT_EQ(row_count(macs), 1);
          } },
        { "a dial plan entry prefers the domain's trunk to a global one of the name",
          archive_of_doc("<trunks><name>carrier</name></trunks><dial_plan><name>p</name><dial_plan_entry>"
                         "<pattern>0*</pattern><trunk>carrier</trunk></dial_plan_entry></dial_plan>"),
          [](int, int) { add_row(trunks, { { &trunks_name, "carrier" }, { &trunks_global, "true" } }); },
          [](int d, int) {
              int plan = find_row(dial_plan, dial_plan_domain.name, S(id(d)));
              int entry = find_row(dial_plan_entry, dial_plan_entry_id.name, S(id(plan)));
              EXPECT_EQ(value(dial_plan_entry, entry, dial_plan_entry_trunk),
                        id(find_row(trunks, trunks_domain.name, S(id(d)))));
          } },
        { "another root imports nothing, yet the domain's accounts get their names resolved",
          archive_text({ { "domain.xml", "<?xml version=\"1.0\"?>\r\n<domains><domains><display>X</display>"
                                         "</domains><admins><name>a</name></admins></domains>" } }),
          [](int d, int) {
              // The plan is named 3, so the value 3 in the account is a name and not yet a row id.
              // resolve_names treats it like any other name.
              add_row(dial_plan, { { &dial_plan_name, "3" }, { &dial_plan_domain, id(d) } });
              int e = add_account(d, { "100" }, "extensions");
              set(users, e, users_dial_plan, S("3"), true, false);
          },
          [](int d, int) {
              // The root is domains instead of domain, so import_element is never called and
              // neither the admin nor the display name arrives.
              EXPECT_EQ(row_count(admins), 0);
              EXPECT_EQ(value(domains, d, domains_display), "");
              EXPECT_EQ(value(users, account_named(d, "100"), users_dial_plan),
                        id(find_row(dial_plan, dial_plan_name.name, S("3"))));
              EXPECT_NE(std::find(hook_calls().begin(), hook_calls().end(),
                                  "refresh_pickup_group " + id(d) + " " + id(account_named(d, "100"))),
                        hook_calls().end());
          } },
        { "the domain keeps its name",
          archive_of_doc("<domains><name>taken.example</name><display>D</display></domains>"), nullptr,
          [](int d, int) {
              EXPECT_EQ(value(domains, d, domains_name), "target.example");
              EXPECT_EQ(value(domains, d, domains_display), "D");
          } },
        { "the alternative alias form",
          archive_of_doc("<users><type>hunts</type><primary>100</primary><pd>Front desk</pd>"
                         "<secondary>101 102</secondary></users>"),
          nullptr,
          [](int d, int) {
              int h = account_named(d, "100");
              ASSERT_GT(h, 0);
              EXPECT_EQ(account_named(d, "101"), h);
              EXPECT_EQ(account_named(d, "102"), h);
              auto display = [](int dd, const char* n) {
                  return value(user_alias, find_row2(user_alias, user_alias_domain.name, S(id(dd)),
                                                     user_alias_name.name, S(n)), user_alias_display);
              };
              // The pd text goes to the primary alias; the others show their own name in
              // parentheses.
              EXPECT_EQ(display(d, "100"), "Front desk");
              EXPECT_EQ(display(d, "101"), "(101)");
              EXPECT_EQ(display(d, "102"), "(102)");
              EXPECT_EQ(to_std(account_name(h)), "100");
          } },
        { "a later primary-name becomes the primary alias",
          archive_of_doc("<users><type>hunts</type><primary-name><name>100</name></primary-name>"
                         "<primary-name><name>105</name></primary-name></users>"),
          nullptr, [](int d, int) { EXPECT_EQ(to_std(account_name(account_named(d, "100"))), "105"); } },
        { "a file column whose entry is missing is left empty",
          archive_of_doc("<users><type>acds</type><primary-name><name>200</name></primary-name>"
                         "<body><wavfile0>5</wavfile0><wavfile1>6</wavfile1><moh>nomusic</moh></body></users>"
                         "<users><type>extensions</type><primary-name><name>100</name></primary-name><body>"
                         "<name_use>7</name_use><picture>8</picture><messages><filename>9</filename></messages>"
                         "</body></users>",
                         { { "6", "Q1" } }),
          nullptr,
          [](int d, int) {
              int acd = account_named(d, "200");
              int row = type_row(acd);
              // Entry 5 is not in the archive, so the column ends up empty instead of holding a
              // number that means nothing here; entry 6 is, and its column holds the new path.
              EXPECT_EQ(value(acds, row, acds_wavfile0), "");
              EXPECT_EQ(value(acds, row, acds_wavfile1), "recordings/acd1_" + id(acd) + ".wav");
              EXPECT_EQ(value(acds, row, acds_moh), "nomusic");
              int e = type_row(account_named(d, "100"));
              EXPECT_EQ(value(extensions, e, extensions_name_use), "");
              EXPECT_EQ(value(extensions, e, extensions_picture), "");
              EXPECT_EQ(value(messages, find_row(messages, messages_user.name, S(id(account_named(d, "100")))),
                              messages_filename),
                        "");
          } },
        { "chat history inside body is read as well",
          archive_of_doc("<users><type>extensions</type><primary-name><name>100</name></primary-name><body>"
                         "<chat><remote>x</remote><local>@100</local><user>100</user><last>nobody</last>"
                         "<new>false</new><stamp>5</stamp><c><i>2</i><c>c</c><t>aGk=</t><p>p</p><m>m</m></c></chat>"
                         "</body></users>"),
          nullptr,
          [](int d, int) {
              int e = account_named(d, "100");
              resultset history = paged_find_rows(chist, chist_u.name, S(id(e)));
              ASSERT_EQ(resultset_size(history), 1u);
              int h = resultset_first(history);
              // An account name behind an at sign is translated too: @100 becomes the at sign and
              // the account's id. The name nobody has no account, and its column is left empty.
              EXPECT_EQ(to_std(paged_get(chist, h, chist_e.name)), "@" + id(e));
              EXPECT_EQ(to_std(paged_get(chist, h, chist_l.name)), "");
              int c = resultset_first(paged_find_rows(chat, chat_r.name, S(id(h))));
              // The document's aGk= is stored as hi, so this text is decoded on the way in, while
              // the one checked next is taken as written.
              EXPECT_EQ(to_std(paged_get(chat, c, chat_t.name)), "hi");
              EXPECT_EQ(to_std(paged_get(chat, c, chat_c.name)), "c");
          } },
        { "an archive that is no tar file imports nothing and is logged",
          std::string(700, 'G'), nullptr,
          [](int, int) {
              // 700 bytes of one letter: no entries can be read, so domain.xml is missing and the
              // import falls through to resolve_names.
              EXPECT_TRUE(was_logged("Configuration: This is not a tar file"));
              EXPECT_EQ(row_count(users), 0);
          } },
    };
    for (const rule& r : rules) {
        SCOPED_TRACE(r.what);
        // Each rule gets its own system, domains and hook record, so that rows of one cannot
        // satisfy the checks of the next. The trace names the rule when a check fails.
        fresh_system("rule");
        log_capture_all();
        install_recording_hooks();
        int d = add_domain("target.example", {});
        int other = add_domain("other.example", {});
        if (r.setup)
            r.setup(d, other);
        // Cleared after setup, so that checks on the hooks see calls made by the import and none
        // from preparing the rows.
        hook_calls().clear();
        import(d, r.archive);
        r.check(d, other);
    }
}

namespace {

// Every file under the folder and its bytes, but the table directories,
// "recordings" and "audio_upload" of the working folder work.
std::map<std::string, std::string> tree_outside(const fs::path& top, const fs::path& work)
{
    // These folders are where the import is expected to write, so they are left out; files lying
    // directly in work are still compared.
    std::set<std::string> skipped = { "recordings", "audio_upload" };
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++)
        skipped.insert(schema_catalogue[i].name);
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        fs::path rel = fs::relative(it->path(), top);
        if (it->is_directory()) {
            // Skipped only directly under work: a folder called recordings elsewhere in the tree
            // is still walked.
            if (it->path().parent_path() == work && skipped.count(it->path().filename().string()))
                it.disable_recursion_pending();
            continue;
        }
        // Keyed by the path relative to top, with the content as value, so a new, removed or
        // changed file makes two maps unequal.
        out[rel.string()] = file_text(it->path().string());
    }
    return out;
}

} // namespace

TEST_F(DomainImport, EntryNamesNeverBecomePaths)
{
    const std::string long_name(98, 'n');
    // Checked beforehand, since a file already there would make the same check after the import
    // fail for another reason.
    ASSERT_FALSE(file_there("/etc/x"));
    fresh_system("names");
    fs::path work = fs::current_path();
    // The snapshot starts one level above the working folder, because that is where ../x leads.
    fs::path top = work.parent_path();
    // A file with known content at the place the entry ../x points to; it would read UP if the
    // entry name were used as a path.
    put_file("../x", "keep");
    put_file("pbx.xml", "<settings/>");
    int d = add_domain("target.example", {});
    // The columns name entries with paths outside the folder and a long name, and the archive
    // really holds them, so each lookup succeeds. One entry serves several columns: ../x is used
    // by the DID, name_use and mp3.
    std::string archive = archive_of_doc(
        "<did><name>+4930999</name><wav>../x</wav></did>"
        "<audiofiles><name>/etc/x</name></audiofiles>"
        "<users><type>acds</type><primary-name><name>200</name></primary-name><body><wavfile0>" + long_name +
            "</wavfile0></body></users>"
            "<users><type>extensions</type><primary-name><name>100</name></primary-name><body>"
            "<name_use>../x</name_use><picture>/etc/x</picture><messages><filename>" + long_name +
            "</filename><mp3>../x</mp3></messages></body></users>",
        { { "../x", "UP" }, { "/etc/x", "ABSOLUTE" }, { long_name, "LONG" } });
    // domain.xml and three files; a lost entry would turn the checks below into tests of a missing
    // file.
    ASSERT_EQ(archive_entries(S(archive)).size(), 4u);
    // Taken after the preparations and right before the import, so that any difference is the
    // import's doing.
    std::map<std::string, std::string> before = tree_outside(top, work);
    import(d, archive);
    EXPECT_EQ(tree_outside(top, work), before);
    // Lies outside top, so the comparison of the trees does not cover it.
    EXPECT_FALSE(file_there("/etc/x"));
    EXPECT_EQ(file_text("../x"), "keep");

    int did = find_row(user_alias, user_alias_name.name, S("+4930999"));
    // The contents did arrive: the entry names worked as keys in files, while the paths come from
    // the new ids.
    EXPECT_EQ(file_text("recordings/alias" + id(did) + ".wav"), "UP");
    int audio = find_row(audiofiles, audiofiles_domain.name, S(id(d)));
    EXPECT_EQ(file_text("audio_upload/audio-" + id(audio) + ".wav"), "ABSOLUTE");
    int acd = account_named(d, "200");
    EXPECT_EQ(file_text("recordings/acd0_" + id(acd) + ".wav"), "LONG");
    int e = account_named(d, "100");
    EXPECT_EQ(file_text("recordings/name" + id(e) + ".wav"), "UP");
    EXPECT_EQ(file_text("recordings/extensions" + id(e) + ".bmp"), "ABSOLUTE");
    // Both files of the message carry the message's id, although they come from entries with
    // unrelated names.
    int message = find_row(messages, messages_user.name, S(id(e)));
    EXPECT_EQ(file_text("recordings/msg" + id(message) + ".wav"), "LONG");
    EXPECT_EQ(file_text("recordings/msg" + id(message) + ".mp3"), "UP");
}
