// The model list loader on fresh tables with the lists of
// tests/fixtures/provisioning/ stored as web files: declarations in load
// order, MAC positions and protocols, parameters and their system rows,
// includes (also of itself and outside the folders), a domain's own copy,
// stale parameter rows, and the shared user-agent prefixes.
#include "provisioning/pnp_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "provisioning/pnp_records.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/store_install.h"
#include "store/table_search.h"

namespace {

std::string fixture(const std::string& name)
{
    std::ifstream in(source_path("tests/fixtures/provisioning/" + name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PnpModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("models_scratch");
        fs::create_directories("models_scratch");
        fs::current_path("models_scratch");
        build_tables();
        store_install();
        init_setting_defaults();
        log_capture_all();
        pnp_model_files.clear();
        pnp_parameter_decls.clear();
        pnp_user_agent_prefixes.clear();
        pnp_mwi_notify_patterns.clear();
        pnp_include_files.clear();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        store("pnp.xml", fixture("pnp.xml"), 0);
        store("models-extra.xml", fixture("models-extra.xml"), 0);
        system_list = from_std(fixture("pnp.xml"));
        ASSERT_FALSE(string_is_empty(system_list));
    }
    void TearDown() override
    {
        // A domain reload of another test must not see these lists.
        reload_pnp_models(domain, S("<plug-and-play/>"));
        reload_pnp_models(0, S("<plug-and-play/>"));
        pnp_model_files.clear();
        pnp_parameter_decls.clear();
        pnp_include_files.clear();
        pnp_mwi_notify_patterns.clear();
        std::filesystem::current_path("..");
    }
    static void store(const char* name, const std::string& text, int in_domain)
    {
        int row = create_row(webpages, false);
        set(webpages, row, webpages_name, S(name), false, false);
        if (in_domain != 0)
            set(webpages, row, webpages_domain, str_from_int(in_domain), false, false);
        set(webpages, row, webpages_content, from_std(text), true, false);
    }
    static int parameter_row(const char* name, const std::string& in_domain)
    {
        return find_row2(pnp_parms, pnp_parms_name.name, S(name), pnp_parms_domain.name, from_std(in_domain));
    }
    static int add_parameter_row(const char* name, const std::string& in_domain, const char* value)
    {
        int row = create_row(pnp_parms, false);
        set(pnp_parms, row, pnp_parms_name, S(name), false, false);
        set(pnp_parms, row, pnp_parms_domain, from_std(in_domain), false, false);
        set(pnp_parms, row, pnp_parms_value, S(value), true, false);
        return row;
    }
    static std::vector<std::string> prefixes()
    {
        std::vector<std::string> out;
        for (const str& p : pnp_user_agent_prefixes)
            out.push_back(to_std(p));
        return out;
    }
    int domain = 0;
    str system_list;
};

TEST_F(PnpModels, DeclaresFilesInLoadOrder)
{
    reload_pnp_models(0, system_list);
    const pnp_file_list& list = pnp_model_files[0];
    std::vector<std::string> names;
    for (const auto& item : list)
        names.push_back(to_std(item.first) + ":" + to_std(item.second.vendor));
    // Ordered by name; the two desk.xml declarations in file order; the
    // included list's file once although the list includes itself twice.
    EXPECT_EQ(names, (std::vector<std::string> { "desk.xml:Desk", "desk.xml:Other", "extra.cfg:Extra", "two.cfg:",
                                                 "wall.cfg:Wall" }));

    for (const char* name : { "desk.xml", "wall.cfg", "two.cfg", "extra.cfg" })
        ASSERT_EQ(list.count(S(name)), name[0] == 'd' ? 2u : 1u) << name;
    const pnp_file_entry& desk = list.find(S("desk.xml"))->second;
    EXPECT_EQ(to_std(desk.encoding), "xml");
    EXPECT_TRUE(desk.digest);
    EXPECT_EQ(to_std(desk.user_agent), "^DeskPhone");
    EXPECT_EQ(desk.patterns.at(S("desk############.xml")), 4);
    EXPECT_EQ(std::next(list.find(S("desk.xml")))->second.patterns.at(S("desk############.xml")), -1);

    const pnp_file_entry& wall = list.find(S("wall.cfg"))->second;
    // A macpos before any pattern changes nothing; the later one sets both.
    EXPECT_EQ(wall.patterns.at(S("############.cfg")), 0);
    EXPECT_EQ(wall.patterns.at(S("wall-############.cfg")), 0);
    EXPECT_TRUE(wall.allow_http);
    EXPECT_TRUE(wall.allow_https);
    EXPECT_FALSE(wall.allow_tftp);
    EXPECT_TRUE(wall.log);
    EXPECT_FALSE(wall.anonymous);

    const pnp_file_entry& two = list.find(S("two.cfg"))->second;
    EXPECT_TRUE(two.anonymous);
    EXPECT_EQ(two.uamac, 1);
    EXPECT_EQ(to_std(two.uri_username), "u");
    EXPECT_EQ(to_std(two.uri_password), "p");
    EXPECT_TRUE(two.allow_tftp && two.allow_http && two.allow_https);

    const pnp_file_entry& extra = list.find(S("extra.cfg"))->second;
    EXPECT_TRUE(extra.allow_tftp);
    EXPECT_FALSE(extra.allow_http || extra.allow_https);

    EXPECT_EQ(prefixes(), (std::vector<std::string> { "deskphone", "extraphone" }));
    EXPECT_EQ(pnp_mwi_notify_patterns[0].count(S("^DeskPhone/")), 1u);
}

TEST_F(PnpModels, IncludesAreGuardedAndRecorded)
{
    reload_pnp_models(0, system_list);
    EXPECT_TRUE(is_pnp_template_file(S("pnp.xml")));
    EXPECT_TRUE(is_pnp_template_file(S("models-extra.xml")));
    EXPECT_FALSE(is_pnp_template_file(S("../secret.xml")));
    EXPECT_FALSE(is_pnp_template_file(S("desk.xml")));
    // Twice (from the list and from its include); the log folds the repeat.
    EXPECT_TRUE(was_logged("Model list include pnp.xml was read already in this load, ignored"));
    EXPECT_EQ(count_logged("Model list include ../secret.xml is not a plain file name, ignored"), 1);
    // Another name for the list itself.
    ctrl_write_setting(SETTING_PNP_DESCRIPTION, S("models.xml"));
    EXPECT_TRUE(is_pnp_template_file(S("models.xml")));
    EXPECT_TRUE(is_pnp_template_file(S("models-extra.xml")));
}

TEST_F(PnpModels, ParametersAndTheirRows)
{
    int kept = add_parameter_row("desk_keys", "", "8");
    int stale = add_parameter_row("old_param", "", "1");
    reload_pnp_models(0, system_list);

    ASSERT_EQ(pnp_parameter_decls.count(S("wall_tone")), 1u);
    const pnp_parameter_decl& tone = pnp_parameter_decls[S("wall_tone")];
    EXPECT_EQ(to_std(tone.default_value), "ring & tone"); // the last value counts
    EXPECT_TRUE(tone.textarea);
    EXPECT_EQ(to_std(tone.display), "Ring tone");
    EXPECT_EQ(to_std(tone.vendor), "Wall");
    EXPECT_EQ(to_std(pnp_parameter_decls[S("desk_keys")].vendor), "Desk");
    EXPECT_EQ(pnp_parameter_decls.count(S("extra_level")), 1u);
    EXPECT_EQ(pnp_parameter_decls.count(S("no_vendor")), 1u);

    // An administrator's value stays; new parameters get a system row with
    // the default; one without a vendor is logged instead.
    EXPECT_EQ(parameter_row("desk_keys", ""), kept);
    EXPECT_EQ(to_std(get(pnp_parms, kept, pnp_parms_value)), "8");
    EXPECT_EQ(to_std(get(pnp_parms, parameter_row("wall_tone", ""), pnp_parms_value)), "ring & tone");
    EXPECT_NE(parameter_row("extra_level", ""), 0);
    EXPECT_EQ(parameter_row("no_vendor", ""), 0);
    EXPECT_TRUE(was_logged("No vendor specified for parameter no_vendor"));
    // A parameter the list no longer declares loses its row.
    EXPECT_FALSE(row_exists(pnp_parms, stale));

    // A second load creates nothing new and logs the missing vendor again.
    int rows = static_cast<int>(resultset_size(all_rows(pnp_parms)));
    reload_pnp_models(0, system_list);
    EXPECT_EQ(static_cast<int>(resultset_size(all_rows(pnp_parms))), rows);
}

TEST_F(PnpModels, ADomainCopyReplacesTheSystemListForItsDomain)
{
    std::string d = std::to_string(domain);
    int kept = add_parameter_row("dom_only", d, "2");
    int stale = add_parameter_row("gone", d, "3");
    int system_row = add_parameter_row("gone", "", "4");
    reload_pnp_models(0, system_list);
    store("pnp.xml", fixture("domain-pnp.xml"), domain);
    load_pnp_model_lists();

    std::vector<std::string> names;
    for (const auto& item : pnp_model_files[domain])
        names.push_back(to_std(item.first));
    EXPECT_EQ(names, (std::vector<std::string> { "dom.cfg" }));
    // Parameters are declared by the system list only.
    EXPECT_EQ(pnp_parameter_decls.count(S("dom_only")), 0u);
    EXPECT_TRUE(row_exists(pnp_parms, kept));
    EXPECT_FALSE(row_exists(pnp_parms, stale));
    // The system reload deleted the system row of "gone" already; the
    // domain's reload touched only its own rows.
    EXPECT_FALSE(row_exists(pnp_parms, system_row));
    EXPECT_EQ(pnp_mwi_notify_patterns[domain].count(S("^DomainPhone/")), 1u);

    // One list's reload keeps the other lists' prefixes.
    EXPECT_EQ(prefixes(), (std::vector<std::string> { "deskphone", "domainphone", "extraphone" }));
    reload_pnp_models(domain, from_std(fixture("domain-pnp.xml")));
    reload_pnp_models(0, system_list);
    EXPECT_EQ(prefixes(), (std::vector<std::string> { "deskphone", "domainphone", "extraphone" }));
    reload_pnp_models(domain, S("<plug-and-play/>"));
    EXPECT_EQ(prefixes(), (std::vector<std::string> { "deskphone", "extraphone" }));
}

TEST_F(PnpModels, AnotherRootChangesNothing)
{
    reload_pnp_models(0, system_list);
    size_t files = pnp_model_files[0].size();
    int row = add_parameter_row("old_param", "", "1");
    for (const char* text : { "", "not xml", "<plugandplay><file name=\"x\"/></plugandplay>", "<Plug-and-play/>" }) {
        SCOPED_TRACE(text);
        reload_pnp_models(0, S(text));
        EXPECT_EQ(pnp_model_files[0].size(), files);
        EXPECT_TRUE(row_exists(pnp_parms, row));
    }
}

TEST(PnpModelFixtures, AreWellFormedXml)
{
    if (!run_ok("command -v xmllint >/dev/null"))
        GTEST_SKIP() << "xmllint missing";
    for (const char* name : { "pnp.xml", "models-extra.xml", "domain-pnp.xml", "desk.xml" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(run_ok("xmllint --noout '" + source_path(std::string("tests/fixtures/provisioning/") + name) + "'"));
    }
}

} // namespace
