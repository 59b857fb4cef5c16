#include "calls/trunks/area_codes.h"

#include <gtest/gtest.h>
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

str fixture(const char* name)
{
    return from_std(read_whole(source_path(std::string("calls/trunks/testdata/") + name)));
}

std::string codes_of(const char* group)
{
    auto it = area_code_groups_table().find(str_from_cstr(group));
    if (it == area_code_groups_table().end())
        return "-";
    std::string out;
    for (const str& code : it->second)
        out += (out.empty() ? "" : "|") + to_std(code);
    return out;
}

std::string description_of(const char* group)
{
    auto it = area_code_descriptions_table().find(str_from_cstr(group));
    return it == area_code_descriptions_table().end() ? "-" : to_std(it->second);
}

// An empty log whose next line is not folded into the previous one as a
// repeat (clear_log keeps the fold's memory).
void fresh_log(const std::string& tag)
{
    log_capture_all();
    log_add_message_global(LOG_APP, 1, 0, from_std("test row " + tag), empty_str);
    clear_log();
}

} // namespace

// The groups live for the process and only grow, so each test here names
// groups of its own.
TEST(AreaCodes, TwoFilesMergeAndBadElementsAreSkipped)
{
    log_capture_all();
    load_area_codes(fixture("areacodes_a.xml"));
    load_area_codes(fixture("areacodes_b.xml"));
    static const struct {
        const char* group;
        const char* codes;
        const char* description;
    } rows[] = {
        // "MOB" and "mob" are one group: the union, the second description.
        { "mob", "151|152|160|170|171|172", "Mobile networks, all" },
        { "ber", "30|33", "Berlin & around" },
        // Only spaces split: a code broken over a line stays one piece.
        { "wrap", "441\n442|443", "Codes broken over lines" },
        // A description alone makes no group that patterns can name.
        { "empty", "-", "A group without codes" },
        { "nodesc", "-", "-" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.group);
        EXPECT_EQ(codes_of(r.group), r.codes);
        EXPECT_EQ(description_of(r.group), r.description);
    }
    EXPECT_TRUE(area_code_group_exists(str_from_cstr("mob")));
    EXPECT_FALSE(area_code_group_exists(str_from_cstr("empty")));
    EXPECT_TRUE(area_code_in_group(str_from_cstr("mob"), str_from_cstr("171")));
    EXPECT_FALSE(area_code_in_group(str_from_cstr("wrap"), str_from_cstr("441")));
    // The element of another name is not read, not even for its group.
    EXPECT_FALSE(area_code_in_group(str_from_cstr("mob"), str_from_cstr("777")));
    EXPECT_TRUE(was_logged("Unrecognized area code nodesc"));
    EXPECT_TRUE(was_logged("Unrecognized area code "));
}

TEST(AreaCodes, AnotherRootIsIgnoredSilently)
{
    log_capture_all();
    load_area_codes(fixture("areacodes_other_root.xml"));
    EXPECT_EQ(codes_of("other"), "-");
    EXPECT_EQ(description_of("other"), "-");
    EXPECT_TRUE(logged_lines().empty());
}

// A file that is not UTF-8 XML, or that breaks off, logs once and changes
// nothing, also not the groups it would have extended.
TEST(AreaCodes, FilesThatDoNotParseLeaveTheGroupsAsTheyWere)
{
    load_area_codes(str_from_cstr("<codes><area name=\"keep\" description=\"kept\">11</area></codes>"));
    static const struct {
        const char* name;
        std::string text;
    } rows[] = {
        { "latin-1 byte", "<codes><area name=\"keep\" description=\"caf\xe9\">12</area></codes>" },
        { "overlong slash", "<codes><area name=\"keep\" description=\"\xc0\xaf\">13</area></codes>" },
        { "cut in a group", "<codes><area name=\"keep\" description=\"cut\">14</area><area name=\"keep\" description=\"x\">15" },
        { "cut in the root", "<codes><area name=\"keep\" description=\"cut\">16</area>" },
        { "no element", "just text" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_log(r.name);
        load_area_codes(from_std(r.text));
        EXPECT_EQ(codes_of("keep"), "11");
        EXPECT_EQ(description_of("keep"), "kept");
        EXPECT_EQ(logged_lines().size(), 1u);
        EXPECT_TRUE(was_logged("Area codes: areacodes.xml is not UTF-8 XML, nothing loaded"));
    }
}

// The fixtures are what a site would write: python's XML reader takes them.
TEST(AreaCodes, FixturesAreWellFormedXml)
{
    if (!run_ok("/usr/bin/python3 -c 'import xml.etree.ElementTree'"))
        GTEST_SKIP() << "python3 missing";
    for (const char* name : { "areacodes_a.xml", "areacodes_b.xml", "areacodes_other_root.xml" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(run_ok("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" +
                           source_path(std::string("calls/trunks/testdata/") + name) + "'"));
    }
}

// A site's file can be large, and a broken one deeply nested: the loader
// reads both without recursion, keeps every code of the large one and
// takes the nested markup of the other as text that names no code.
TEST(AreaCodes, LargeAndDeeplyNestedFilesLoad)
{
    std::string large = "<codes>";
    for (int i = 0; i < 20000; i++) {
        large += "<area name=\"big" + std::to_string(i % 10) + "\" description=\"d\">";
        for (int j = 0; j < 10; j++)
            large += std::to_string(100000 + i * 10 + j) + " ";
        large += "</area>\n";
    }
    large += "</codes>";
    load_area_codes(from_std(large));
    size_t codes = 0;
    for (int g = 0; g < 10; g++)
        codes += area_code_groups_table().at(from_std("big" + std::to_string(g))).size();
    EXPECT_EQ(codes, 200000u);

    std::string deep = "<codes><area name=\"deep\" description=\"d\">";
    for (int i = 0; i < 100000; i++)
        deep += "<a>";
    deep += "1";
    for (int i = 0; i < 100000; i++)
        deep += "</a>";
    deep += "</area></codes>";
    load_area_codes(from_std(deep));
    EXPECT_EQ(description_of("deep"), "d");
    EXPECT_FALSE(area_code_in_group(str_from_cstr("deep"), str_from_cstr("1")));
}
