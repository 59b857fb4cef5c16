// The sanity check over small working directories, one per repair: each
// case writes its row files, loads them, runs the check and compares the
// log lines and the row files it leaves.
#include "store/database_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "store/database_test_util.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

using namespace database_test;

namespace {

// A row file "<path>.xml" holding "<row>text</row>"; a path with a dot
// is a plain file holding text.
struct file {
    std::string path, text;
};

// An account of domain 1 named after its number: users, alias, extension.
std::vector<file> extension(int id, const std::string& fields = "")
{
    // The same number serves for the account, its alias and its extension, so the three rows refer
    // to each other correctly. The preset bob and first_name keep the busy and name upgrades from
    // acting, and the display text keeps the formatter out.
    std::string n = std::to_string(id);
    return { { "users/" + n, "<alias>" + n + "</alias><domain>1</domain><id>" + n + "</id><type>extensions</type>" },
             { "user_alias/" + n, "<display>x</display><domain>1</domain><name>" + n + "</name><type>acc</type><user>" + n + "</user>" },
             { "extensions/" + n, "<bob>false</bob><first_name>A</first_name>" + fields } };
}

// Order matters: write_case lets the later entry for a path win, so a case can append its own
// version of a row from extension().
std::vector<file> operator+(std::vector<file> a, const std::vector<file>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both credentials already carry the "m:" prefix, so the check generates no random values for this
// domain. Its name shows up in account addresses such as hunt@one.
const std::vector<file> one_domain = {
    { "domains/1", "<name>one</name><prov_pass>m:x</prov_pass><prov_pin>m:1</prov_pin>" },
};

// One directory to build and what must hold after the check. An empty version stands for a
// database that never stored one, and more may be nullptr when the lists say enough.
struct sanity_case {
    const char* name;
    std::vector<file> files;
    const char* version;
    std::vector<std::string> lines;   // logged, exactly
    std::vector<file> rows;           // row file holding the text
    std::vector<std::string> gone;    // row files that must be gone
    std::function<void()> more;
};

std::string row_text(const std::string& path) { return read_whole(path + ".xml"); }

// Puts both arguments into the result, so a case can tell from the stored display which domain and
// which form of the number the check passed in.
str national(int domain, const str& number)
{
    str out = str_from_cstr("national ");
    append(out, str_from_int(domain));
    append_cstr(out, " ");
    append(out, number);
    return out;
}

std::vector<sanity_case> cases()
{
    std::vector<sanity_case> c;
    // Rows 4 and 7 share an address and row 7 lacks the domain. Row 4 is found first and survives
    // with the users of both, sorted as text to "10 9", and domain 2 comes from account 10, whose
    // users row is replaced here. Row 8 has no user and goes.
    c.push_back({ "duplicate devices",
                  one_domain + std::vector<file>{ { "domains/2", "<name>two</name><prov_pass>m:x</prov_pass><prov_pin>m:1</prov_pin>" } } +
                      extension(9) + extension(10) +
                      std::vector<file>{
                          { "users/10", "<alias>10</alias><domain>2</domain><id>10</id><type>extensions</type>" },
                          { "macs/4", "<adr>0004f2aabbcc</adr><domain>2</domain><user>10</user>" },
                          { "macs/7", "<adr>0004f2aabbcc</adr><user>9 10</user>" },
                          { "macs/8", "<adr>0004f2000001</adr>" },
                      },
                  "5.1.0",
                  { "Fix domain for MAC 0004f2aabbcc", "Delete MAC 0004f2000001 because there is no user linked to it" },
                  { { "macs/4", "<domain>2</domain>" }, { "macs/4", "<user>10 9</user>" } },
                  { "macs/7", "macs/8" },
                  nullptr });
    // Row 3 has neither type nor display and gets both along with its new name. Rows 4 and 6
    // cannot be renamed because rows 5 and 7 already hold the + form.
    c.push_back({ "tel: aliases",
                  one_domain + extension(1) + extension(2) +
                      std::vector<file>{
                          { "user_alias/3", "<domain>1</domain><name>tel:4930</name><user>1</user>" },
                          { "user_alias/4", "<domain>1</domain><name>tel:4931</name><user>2</user><display>d</display>" },
                          { "user_alias/5", "<domain>1</domain><name>+4931</name><type>did</type><user>2</user><display>d</display>" },
                          { "user_alias/6", "<domain>1</domain><name>tel:4932</name><type>did</type><user>2</user>" },
                          { "user_alias/7", "<domain>1</domain><name>+4932</name><type>did</type><user>2</user><display>d</display>" },
                      },
                  "5.1.0", {},
                  { { "user_alias/3", "<name>+4930</name>" }, { "user_alias/3", "<type>did</type>" },
                    { "user_alias/3", "<display>national 1 +4930</display>" },
                    { "user_alias/4", "<name>tel:4931</name>" },
                    // The name stays, the display is still made from the + form.
                    { "user_alias/6", "<name>tel:4932</name>" },
                    { "user_alias/6", "<display>national 1 +4932</display>" } },
                  {}, nullptr });
    // Alias 2 has no account and is removed. Alias 3 names a missing domain and takes domain 1
    // from its account. Alias 4 also lacks its account but belongs to a trunk, so it stays.
    c.push_back({ "aliases without account or domain",
                  one_domain + extension(1) +
                      std::vector<file>{
                          { "user_alias/2", "<domain>1</domain><name>55</name><type>acc</type><user>9</user>" },
                          { "user_alias/3", "<domain>4</domain><name>56</name><type>acc</type><user>1</user>" },
                          { "user_alias/4", "<domain>1</domain><name>57</name><type>acc</type><user>9</user><trunk>2</trunk>" },
                      },
                  "5.1.0",
                  { "User alias 55 points to non-existing user 9: Removing alias.",
                    "User 1 had an alias without domain, fixing it" },
                  { { "user_alias/3", "<domain>1</domain>" }, { "user_alias/4", "<user>9</user>" } },
                  { "user_alias/2" }, nullptr });
    // Domain 1 has a password without a prefix and no PIN, domain 2 has both in stored form. This
    // covers the three outcomes: prefix added, value generated, value left alone.
    c.push_back({ "provisioning credentials",
                  { { "domains/1", "<name>one</name><prov_pass>abc</prov_pass>" },
                    { "domains/2", "<name>two</name><prov_pass>a:kept</prov_pass><prov_pin>m:77</prov_pin>" } },
                  "5.1.0", {},
                  { { "domains/1", "<prov_user>admin</prov_user>" }, { "domains/1", "<code_cm>*54</code_cm>" } },
                  {},
                  [] {
                      EXPECT_EQ(to_std(get(domains, 1, domains_prov_pass)), "m:abc");
                      EXPECT_EQ(to_std(get(domains, 2, domains_prov_pass)), "a:kept");
                      EXPECT_EQ(to_std(get(domains, 2, domains_prov_pin)), "m:77");
                      std::string pin = to_std(get(domains, 1, domains_prov_pin));
                      // Two characters of prefix and ten digits. ASSERT stops here on a wrong
                      // size, before substr and the search from position 2 rely on it.
                      ASSERT_EQ(pin.size(), 12u);
                      EXPECT_EQ(pin.substr(0, 2), "a:");
                      EXPECT_EQ(pin.find_first_not_of("0123456789", 2), std::string::npos);
                      // Written: a fresh load reads the same values.
                      std::string pass = to_std(get(domains, 2, domains_prov_pass));
                      // Loading again replaces what is in memory with what the files hold, so a
                      // value that was set but not written would show up as a difference.
                      build_tables();
                      EXPECT_EQ(to_std(get(domains, 1, domains_prov_pin)), pin);
                      EXPECT_EQ(to_std(get(domains, 2, domains_prov_pass)), pass);
                  } });
    // Only the PIN is given, so the password is the one value generated.
    c.push_back({ "empty provisioning password",
                  { { "domains/1", "<name>one</name><prov_pin>m:1</prov_pin>" } },
                  "5.1.0", {}, {}, {},
                  [] {
                      std::string pass = to_std(get(domains, 1, domains_prov_pass));
                      // Two characters of prefix and sixteen random ones.
                      ASSERT_EQ(pass.size(), 18u);
                      EXPECT_EQ(pass.substr(0, 2), "a:");
                      EXPECT_EQ(pass.find_first_not_of(
                                    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-", 2),
                                std::string::npos);
                  } });
    // The rows from extension() set bob to false, which would skip the step. The later entries
    // replace them with rows that have no bob, and the capital letter in Busy shows that case is
    // ignored.
    c.push_back({ "busy forwarding",
                  one_domain + extension(1, "<cfb>Busy</cfb>") + extension(2, "<cfb>123</cfb>") +
                      std::vector<file>{ { "extensions/1", "<first_name>A</first_name><cfb>Busy</cfb>" },
                                         { "extensions/2", "<first_name>A</first_name><cfb>123</cfb>" } },
                  "5.1.0", {},
                  { { "extensions/1", "<bob>true</bob>" }, { "extensions/2", "<bob>false</bob>" },
                    { "extensions/2", "<cfb>123</cfb>" } },
                  {},
                  [] { EXPECT_EQ(to_std(get(extensions, 1, extensions_cfb)), ""); } });
    // 2.0.3 counts as 203, just below the limit of 204 for the copy. It is also below 5.0.0, so
    // the stored version must move to 5.1.0.
    c.push_back({ "version 2.0.3 copies the web password",
                  one_domain + extension(1, "<password encrypted=\"false\">pw</password>"),
                  "2.0.3", {}, {}, {},
                  [] {
                      EXPECT_EQ(to_std(get(extensions, 1, extensions_web_pass)), "pw");
                      EXPECT_NE(read_whole("pbx.xml").find("<version>5.1.0</version>"), std::string::npos);
                  } });
    // The other side of the limit: 204 gets no copy but is still raised to 5.1.0. It lies above
    // 199, so the 1.x message must not appear.
    c.push_back({ "version 2.0.4 does not",
                  one_domain + extension(1, "<password>pw</password>"),
                  "2.0.4", {}, {}, {},
                  [] {
                      EXPECT_EQ(to_std(get(extensions, 1, extensions_web_pass)), "");
                      EXPECT_NE(read_whole("pbx.xml").find("<version>5.1.0</version>"), std::string::npos);
                      EXPECT_FALSE(was_logged("Upgrading from 1.x to 2.0"));
                  } });
    // An empty version takes the oldest path. The extension row is replaced by one without a first
    // name, since the split skips extensions that have one.
    c.push_back({ "no version at all",
                  one_domain + extension(1) +
                      std::vector<file>{ { "extensions/1", "<display_name>Ada King Lovelace</display_name>" } },
                  "", { "Upgrading from 1.x to 2.0" },
                  { { "extensions/1", "<first_name>Ada</first_name>" },
                    { "extensions/1", "<display_name>King Lovelace</display_name>" } },
                  {},
                  [] { EXPECT_NE(read_whole("pbx.xml").find("<version>5.1.0</version>"), std::string::npos); } });
    // Message 1 has no file and message 3 an empty one, and the check treats both as not present.
    // Two deletions are within the four that pass for a table of any size, although they are most
    // of this one.
    c.push_back({ "message without its file",
                  { { "messages/1", "<filename>recordings/m1.wav</filename><mp3>recordings/m1.mp3</mp3>" },
                    { "messages/2", "<filename>recordings/m2.wav</filename>" },
                    { "messages/3", "<filename>recordings/m3.wav</filename>" },
                    { "recordings/m1.mp3", "mp3" },
                    { "recordings/m2.wav", "RIFF" },
                    { "recordings/m3.wav", "" } },
                  "5.1.0",
                  { "Deleting message 1 because the associated file recordings/m1.wav is not present",
                    "Deleting message 3 because the associated file recordings/m3.wav is not present" },
                  { { "messages/2", "m2.wav" } }, { "messages/1", "messages/3" },
                  [] { EXPECT_FALSE(fs::exists("recordings/m1.mp3")); } });
    c.push_back({ "CO line whose trunk is gone",
                  one_domain +
                      std::vector<file>{
                          { "trunks/2", "<name>t</name><hf>{from}</hf>" },
                          { "colines/1", "<trunk>5</trunk><leg>4</leg>" },
                          { "colines/2", "<trunk>2</trunk><leg>4</leg><user>1</user>" },
                          { "users/3", "<alias>3</alias><domain>1</domain><id>1</id><type>colines</type>" },
                          { "user_alias/3", "<domain>1</domain><name>l1</name><type>acc</type><user>3</user>" },
                          { "users/4", "<alias>4</alias><domain>1</domain><id>2</id><type>colines</type>" },
                          { "user_alias/4", "<domain>1</domain><name>l2</name><type>acc</type><user>4</user>" },
                      },
                  "5.1.0", { "Database sanity check: Deleting coline 1", "Deleted user with id 3" },
                  { { "colines/2", "<trunk>2</trunk>" } }, { "colines/1", "users/3", "user_alias/3" },
                  [] {
                      // The columns must be absent from the file itself, so the cleared values
                      // were written and not just changed in memory.
                      EXPECT_EQ(row_text("colines/2").find("<leg>"), std::string::npos);
                      EXPECT_EQ(row_text("colines/2").find("<user>"), std::string::npos);
                  } });
    // Covers both directions of the comparison: extension 2 has no account, and account 5 points
    // to hunt 8, which does not exist. Extension 1 is complete and must survive.
    c.push_back({ "accounts without rows and rows without accounts",
                  one_domain + extension(1) +
                      std::vector<file>{
                          { "extensions/2", "<first_name>B</first_name>" },
                          { "users/5", "<alias>5</alias><domain>1</domain><id>8</id><type>hunts</type>" },
                          { "user_alias/5", "<domain>1</domain><name>hunt</name><type>acc</type><user>5</user>" },
                      },
                  "5.1.0",
                  { "Database sanity check: Deleting account 2 (type extensions)",
                    "Database sanity check: Deleting account 5 (hunt@one)" },
                  { { "extensions/1", "<first_name>A</first_name>" } }, { "extensions/2", "users/5", "user_alias/5" },
                  nullptr });
    // The trunk has no hf, so the full default set is applied. The hpai value it did have is
    // cleared by that.
    c.push_back({ "trunk headers",
                  { { "trunks/1", "<name>t</name><hpai>x</hpai>" } },
                  "5.1.0", {},
                  { { "trunks/1", "<hf>{from}</hf>" }, { "trunks/1", "<hru>{request-uri}</hru>" },
                    { "trunks/1", "<ht>{to}</ht>" } },
                  {}, [] { EXPECT_EQ(row_text("trunks/1").find("<hpai>"), std::string::npos); } });
    return c;
}

// GoogleTest finds this by argument type and prints the case name in failures in place of the raw
// bytes of the struct.
void PrintTo(const sanity_case& c, std::ostream* os) { *os << c.name; }

class SanityCheck : public ::testing::TestWithParam<sanity_case> {};

void write_case(const std::string& dir, const sanity_case& c)
{
    // Leftovers of an earlier run would be loaded as rows, so the directory starts empty each
    // time.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir + "/pbx.xml") << "<pbx-config>\n<version>" << c.version
                                    << "</version>\n<random>b25lLWRvbWFpbi1maXh0dQ==</random>\n</pbx-config>\n";
    // Collecting into a map first means each path is written once, with the text of its last
    // entry.
    std::map<std::string, std::string> merged;
    for (const file& f : c.files)
        merged[f.path] = f.text; // a later entry replaces an earlier one
    for (const auto& [path, text] : merged) {
        // Paths name a table directory and a row, as in users/9, and an output stream does not
        // create missing directories.
        fs::create_directories(fs::path(dir + "/" + path).parent_path());
        // The dot decides: recordings/m1.mp3 is written as it stands, while users/9 becomes
        // users/9.xml with the row element around its text.
        if (path.find('.') != std::string::npos)
            std::ofstream(dir + "/" + path, std::ios::binary) << text;
        else
            std::ofstream(dir + "/" + path + ".xml", std::ios::binary) << "<row>" << text << "</row>";
    }
}

TEST_P(SanityCheck, RepairsAsLogged)
{
    const sanity_case& c = GetParam();
    // Case names contain spaces and colons, so a number from their hash names the directory. The
    // path is absolute because the working directory changes below.
    std::string dir = fs::absolute(std::string("sanity_") + std::to_string(std::hash<std::string>()(c.name) % 100000)).string();
    write_case(dir, c);
    // The check works with relative paths such as recordings/index.txt, so it has to run inside
    // the case directory.
    in_directory here(dir);
    forget_record_tables();
    // The hooks are global. They are put back right after the check, before the expectations, so a
    // failing case cannot leave its formatter behind for the next one.
    store_load_services saved = store_load;
    store_load.format_number_national = national;
    init_setting_defaults();
    build_tables();
    // Capturing starts after the tables are loaded, just ahead of the check whose lines are
    // compared.
    log_capture_all();
    database_sanity_check();
    store_load = saved;
    for (const std::string& line : c.lines)
        EXPECT_TRUE(was_logged(line)) << line;
    // The text is looked for as a part of the row file, so a case names only the columns it cares
    // about.
    for (const file& r : c.rows)
        EXPECT_NE(row_text(r.path).find(r.text), std::string::npos) << r.path << ": " << r.text << "\n"
                                                                   << row_text(r.path);
    for (const std::string& g : c.gone)
        EXPECT_FALSE(fs::exists(g + ".xml")) << g;
    // Holds for each case, because the index file is written at the start of the check whatever
    // the data.
    EXPECT_EQ(read_whole("recordings/index.txt"), " ");
    // A nullptr makes an empty function, which tests as false, and calling it would throw. It runs
    // last and still inside the case directory, so it can read row files by relative path.
    if (c.more)
        c.more();
}

INSTANTIATE_TEST_SUITE_P(Cases, SanityCheck, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<sanity_case>& info) {
                             // GoogleTest accepts only letters, digits and underscores in test
                             // names, so "tel: aliases" becomes tel__aliases. The results must
                             // stay distinct from one case to the next.
                             std::string n;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char may have.
                             for (char ch : std::string(info.param.name))
                                 n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// Messages kept when the files look lost in bulk: a missing disk, not
// stale rows.
TEST(SanityCheckGuard, KeepsMessagesWhenMostFilesAreMissing)
{
    // Only the files matter here. The lists for lines and rows stay empty, as the expectations are
    // written out below.
    sanity_case c{ "guard", {}, "5.1.0", {}, {}, {}, nullptr };
    // Twenty messages are well past the four that may go in any case, and 20 of 20 is far above a
    // tenth.
    for (int i = 1; i <= 20; i++)
        c.files.push_back({ "messages/" + std::to_string(i), "<filename>recordings/gone" + std::to_string(i) + ".wav</filename>" });
    write_case(fs::absolute("sanity_guard").string(), c);
    in_directory here("sanity_guard");
    forget_record_tables();
    init_setting_defaults();
    build_tables();
    log_capture_all();
    database_sanity_check();
    EXPECT_TRUE(was_logged("Database sanity check: Keeping 20 of 20 messages that would be deleted"));
    // The rows must survive both in memory and, by the next line, on disk.
    EXPECT_EQ(row_count(messages), 20);
    EXPECT_TRUE(fs::exists("messages/1.xml"));
}

// The call-record index is rebuilt when more than half of at least 9 rows
// lack `f`.
TEST(SanityCheckCallRecords, IndexRebuiltByTheShareOfRowsWithoutFile)
{
    // The first case has too few rows although none has f, the second is just over half, and the
    // third is exactly half, which is not enough.
    const struct {
        int rows, without_f;
        bool rebuilt;
    } cases[] = { { 8, 8, false }, { 10, 6, true }, { 10, 5, false } };
    for (const auto& k : cases) {
        sanity_case c{ "cdre", {}, "5.1.0", {}, {}, {}, nullptr };
        // The first without_f rows lack the column and the rest have it, so the share is exact.
        for (int i = 1; i <= k.rows; i++)
            c.files.push_back({ "cdre/" + std::to_string(i),
                                std::string("<sd>20240101</sd>") + (i <= k.without_f ? "" : "<f>x</f>") });
        std::string dir = fs::absolute("sanity_cdre").string();
        // All passes use the same directory, and write_case empties it so that rows of the pass
        // before are not counted.
        write_case(dir, c);
        in_directory here(dir);
        forget_record_tables();
        init_setting_defaults();
        build_tables();
        log_capture_all();
        database_sanity_check();
        // The log line is the sign of a rebuild, and its absence matters as much as its presence
        // for two of the three cases.
        EXPECT_EQ(was_logged("Rebuilding index for table cdre"), k.rebuilt) << k.without_f << " of " << k.rows;
    }
}

TEST(RandomCredentials, LengthsAndAlphabets)
{
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    std::map<char, int> seen;
    // 2000 passwords of 16 characters give the 32000 draws the distribution test below relies on.
    // The length and alphabet are checked on each one.
    for (int i = 0; i < 2000; i++) {
        std::string p = to_std(random_password());
        ASSERT_EQ(p.size(), 16u);
        for (char ch : p) {
            ASSERT_NE(alphabet.find(ch), std::string::npos) << p;
            seen[ch]++;
        }
        std::string d = to_std(random_digits());
        ASSERT_EQ(d.size(), 10u);
        ASSERT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
    }
    // 32000 draws over 69 characters: about 464 each. A modulo of the
    // byte would give the first 49 characters 4/3 of the others' share.
    EXPECT_EQ(seen.size(), alphabet.size());
    int low = 0, high = 0;
    // The split at 49 follows from 256 = 3 * 69 + 49: with a plain modulo the first 49 characters
    // would each be hit by four byte values and the other 20 by three.
    for (size_t i = 0; i < alphabet.size(); i++)
        (i < 49 ? low : high) += seen[alphabet[i]];
    // Dividing by 49 and 20 gives the mean count per character in each group. An even draw yields
    // about 1 with a spread near one percent, and a plain modulo about 1.33, so the bounds
    // separate the two clearly.
    double ratio = (low / 49.0) / (high / 20.0);
    EXPECT_GT(ratio, 0.9);
    EXPECT_LT(ratio, 1.1);
}

} // namespace
