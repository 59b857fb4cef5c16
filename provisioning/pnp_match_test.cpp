// File matching and the filter before expansion, in process: hex-digit
// patterns, tails of several segments, first match wins, user agents, the
// missing domain list, the logged tries and the logged parameters.
#include "provisioning/pnp_match.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"

namespace {

// The attachment of the first global line with this text.
std::string attachment_of(const std::string& text)
{
    // Stays empty when no line has the text, which looks the same as a line without an attachment,
    // so the tests also check was_logged.
    std::string out;
    // The nodes belong to the shared log, so the walk holds its mutex; the attachment is copied
    // into out before the unlock.
    mutex_lock(log_mutex, "attachment_of", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (to_std(n->entry.text) == text) {
            out = to_std(n->entry.attachment);
            break;
        }
    mutex_unlock(log_mutex, "attachment_of", 2);
    return out;
}

// Gives each test fresh tables, a small system list and a domain pbx.example without a list of its
// own. A test that needs more declarations adds them itself.
class PnpMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // The path is relative, so this relies on TearDown stepping back to the parent directory;
        // otherwise each test would nest its scratch directory in the previous one.
        fs::remove_all("match_scratch");
        fs::create_directories("match_scratch");
        fs::current_path("match_scratch");
        build_tables();
        init_setting_defaults();
        // Needed for the match lines: pnp_match_file collects and logs its tries only when level 9
        // is wanted.
        log_capture_all();
        // The map is global, so entries left by another test in this process would take part in
        // the matching.
        pnp_model_files.clear();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        // Ties the host name that the HTTP tests request to the new domain.
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, S("pbx.example"), true, false);
        // The order of these calls does not matter for matching, which goes by file name: a.cfg,
        // b.cfg, cfg.xml, first.cfg, second.cfg, ua.cfg.
        add(0, "cfg.xml", { "############.cfg" }, "");
        add(0, "b.cfg", { "model?/##.cfg" }, "");
        add(0, "a.cfg", { "a##.cfg" }, "");
        add(0, "first.cfg", { "x##.cfg" }, "");
        add(0, "second.cfg", { "x#?.cfg" }, "");
        add(0, "ua.cfg", { "ua-##.cfg" }, "^Desk");
    }
    void TearDown() override
    {
        pnp_model_files.clear();
        std::filesystem::current_path("..");
    }
    static void add(int in_domain, const char* name, std::vector<const char*> patterns, const char* user_agent)
    {
        pnp_file_entry e;
        pnp_file_entry_init(e);
        e.name = S(name);
        e.user_agent = S(user_agent);
        // The loader stores the same -1 for a pattern without a mac attribute; pnp_match_file does
        // not read the number.
        for (const char* p : patterns)
            e.patterns[S(p)] = -1;
        pnp_model_files[in_domain].emplace(e.name, e);
    }
    int domain = 0;
};

TEST_F(PnpMatch, MatchesTheTailOfThePath)
{
    // The wanted text is the tail in the request's own spelling: ############.cfg accepts
    // 000413A1B2C3.CFG, and the result keeps the capitals.
    static const struct {
        const char* path;
        const char* user_agent;
        const char* want; // "" for no match
    } rows[] = {
        { "/000413a1b2c3.cfg", "", "000413a1b2c3.cfg" },
        { "/prov/000413A1B2C3.CFG", "", "000413A1B2C3.CFG" },
        { "/000413a1b2cg.cfg", "", "" },               // g is no hex digit
        { "/000413a1b2c.cfg", "", "" },                // one digit short
        { "/x/modelA/1f.cfg", "", "modelA/1f.cfg" },   // two segments for a pattern with one '/'
        { "/modelA1f.cfg", "", "" },
        { "modelA/1f.cfg", "", "modelA/1f.cfg" },      // fewer segments: the whole path
        { "/x12.cfg", "", "x12.cfg" },
        { "/ua-12.cfg", "DeskPhone 2", "ua-12.cfg" },
        { "/ua-12.cfg", "deskphone 2", "ua-12.cfg" },  // letters folded, as the HTTP entry does
        { "/ua-12.cfg", "WallPhone", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        // A preset value, so a match that forgot to write the tail would fail the comparison
        // below.
        str file = S("untouched");
        bool matched = pnp_match_file(0, S(r.path), S(r.user_agent), file);
        EXPECT_EQ(matched, *r.want != 0);
        if (matched) {
            EXPECT_EQ(to_std(file), r.want);
        }
    }
}

TEST_F(PnpMatch, TheFirstDeclarationInOrderWins)
{
    // Both match x12.cfg; "first.cfg" sorts before "second.cfg".
    str file;
    ASSERT_TRUE(pnp_match_file(0, S("/x12.cfg"), S(""), file));
    // The tail is x12.cfg whichever declaration wins, so only the pattern in the log line tells
    // them apart.
    EXPECT_TRUE(was_logged("Match x12.cfg x##.cfg"));
    EXPECT_FALSE(was_logged("Match x12.cfg x#?.cfg"));
}

TEST_F(PnpMatch, ListsTheTailsTriedWhenNothingMatches)
{
    str file;
    // The path gives two distinct tails and so two log lines: p/ua-12.cfg for the one pattern with
    // a slash, ua-12.cfg for the other five.
    EXPECT_FALSE(pnp_match_file(0, S("/p/ua-12.cfg"), S("WallPhone"), file));
    EXPECT_TRUE(was_logged("Tried to match ua-12.cfg"));
    EXPECT_TRUE(was_logged("Tried to match p/ua-12.cfg"));
    // The user agent's miss lists its pattern with the others of that tail.
    EXPECT_EQ(attachment_of("Tried to match ua-12.cfg"), "a##.cfg ############.cfg x##.cfg x#?.cfg ua-##.cfg");
    EXPECT_EQ(attachment_of("Tried to match p/ua-12.cfg"), "model?/##.cfg");
}

TEST_F(PnpMatch, ADomainWithoutItsOwnListUsesTheSystemListOnlyThroughTheHttpEntry)
{
    str file;
    // pnp_match_file does not fall back, so a domain without a list misses here although the
    // system list would match.
    EXPECT_FALSE(pnp_match_file(domain, S("/000413a1b2c3.cfg"), S(""), file));
    EXPECT_TRUE(pnp_http_request(S("pbx.example"), S("/000413a1b2c3.cfg"), S(""), file));
    EXPECT_EQ(to_std(file), "000413a1b2c3.cfg");
    EXPECT_TRUE(was_logged("Provisioning without domain context"));

    // With its own list the domain decides first.
    add(domain, "own.cfg", { "############.cfg" }, "");
    // The fall-back line logged above would otherwise still be found and fail the check below.
    clear_log();
    EXPECT_TRUE(pnp_http_request(S("pbx.example"), S("/000413a1b2c3.cfg"), S(""), file));
    EXPECT_FALSE(was_logged("Provisioning without domain context"));
    EXPECT_TRUE(pnp_match_file(domain, S("/000413a1b2c3.cfg"), S(""), file));
}

TEST_F(PnpMatch, FilterExpandsDeclaredFilesAndLogsTheRequest)
{
    // Sets the name of the password parameter; its value, uri-secret, arrives with the request
    // below.
    pnp_model_files[0].find(S("cfg.xml"))->second.uri_password = S("pw");
    pnp_request_parameters p;
    // The explicit length is needed because the address contains zero bytes.
    p[S("ip")] = str_from_bytes("\x7f\x00\x00\x01", 4);
    p[S("authorization")] = S("Digest username=\"x\"");
    p[S("pw")] = S("uri-secret");
    p[S("note")] = S("two\r\nlines");
    pnp_secret_ranges secrets;
    // The domain has no list, so the declaration comes from the system list. The note is not "x",
    // so the conditional text drops out and "mac " remains, which shows that the text went through
    // the template engine.
    str out = pnp_filter_file(domain, S("mac {if_parm note x}no{fi}"), S("cfg.xml"), S("ascii"), {}, p, 1, secrets);
    EXPECT_EQ(to_std(out), "mac ");
    ASSERT_TRUE(was_logged("Filter configuration file cfg.xml"));
    // The lines come in name order, not in the order set above. The note's own line break appears
    // as the characters \r\n, while real line breaks separate the parameters.
    EXPECT_EQ(attachment_of("Filter configuration file cfg.xml"),
              "authorization: ***\r\nip: 127.0.0.1\r\nnote: two\\r\\nlines\r\npw: ***");
    // A file the list does not declare gives nothing.
    EXPECT_EQ(to_std(pnp_filter_file(domain, S("text"), S("other.xml"), S("ascii"), {}, p, 1, secrets)), "");
}

// Repeats the texts as literals, so a change to the constants shows up here.
TEST(TftpTexts, AreTheProtocolsErrorTexts)
{
    EXPECT_EQ(to_std(tftp_file_not_found), "File Not Found");
    EXPECT_EQ(to_std(tftp_write_not_allowed), "Write Not Allowed");
    EXPECT_EQ(to_std(tftp_user_unknown), "User Does Not Exist");
}

} // namespace
