// The table-store operations of the SOAP API on a scratch store: answers
// as documents, the rows they leave, and the writes and change hooks they
// cause.
#include "web/soap/soap_table_ops.h"

#include <gtest/gtest.h>

#include "calls/calls_install.h"
#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/soap_envelope.h"
#include "config/trunk_loader.h"
#include "core/str_literal.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

std::string envelope(const std::string& inner)
{
    return to_std(soap_envelope(from_std(inner)));
}

int hook_calls = 0;
int hook_last_id = 0;
void counting_hook(table&, int id)
{
    hook_calls++;
    hook_last_id = id;
}

class SoapTableOps : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        saved_hook = dial_plan.change_hook;
        set_change_hook(dial_plan, counting_hook);
        hook_calls = 0;
    }
    void TearDown() override
    {
        set_change_hook(dial_plan, saved_hook);
        WebTest::TearDown();
    }
    static std::string call(str (*op)(const str&), const std::string& content)
    {
        return to_std(op(from_std(content)));
    }
    table_change_hook saved_hook = nullptr;
};

TEST_F(SoapTableOps, DBSetCreatesWritesOnceAndDeletes)
{
    // No Index and two cells: a new row, both cells, one write.
    std::string got = call(DBSet, "<x:TABLE>dial_plan</x:TABLE><Column><Name>name</Name><Value>a&amp;b</Value></Column>"
                                  "<column><name>domain</name><value>7</value></column>");
    int id = first(dial_plan);
    ASSERT_GT(id, 0);
    EXPECT_EQ(got, envelope("<sns:DBSetResponse><Index>" + std::to_string(id) + "</Index></sns:DBSetResponse>"));
    EXPECT_EQ(to_std(get(dial_plan, id, S("name"))), "a&b");
    EXPECT_EQ(to_std(get(dial_plan, id, S("domain"))), "7");
    EXPECT_EQ(hook_calls, 1);
    EXPECT_TRUE(std::filesystem::exists("dial_plan/" + std::to_string(id) + ".xml"));

    // Index given: that row, cells of another case name no column.
    set(dial_plan, 7, S("name"), S("seven"), true, false);
    hook_calls = 0;
    got = call(DBSet, "<Table>dial_plan</Table><Index>7</Index><Column><Name>NAME</Name><Value>x</Value></Column>");
    EXPECT_EQ(got, envelope("<sns:DBSetResponse><Index>7</Index></sns:DBSetResponse>"));
    EXPECT_EQ(to_std(get(dial_plan, 7, S("name"))), "seven");

    static const struct {
        const char* what;
        const char* content;
        const char* index;
        bool row7_stays;
    } rows[] = {
        { "not a configuration table", "<Table>nope</Table><Index>7</Index>", "7", true },
        { "table name with its case", "<Table>Dial_Plan</Table><Index>7</Index>", "7", true },
        { "negative Index deletes nothing", "<Table>dial_plan</Table><Index>-7</Index>", "-7", true },
        { "negative Index writes nothing",
          "<Table>dial_plan</Table><Index>-7</Index><Column><Name>name</Name><Value>z</Value></Column>", "-7", true },
        { "neither Index nor Column", "<Table>dial_plan</Table>", "0", true },
        { "no Column deletes", "<Table>dial_plan</Table><Index>7</Index>", "7", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int before = row_count(dial_plan);
        EXPECT_EQ(call(DBSet, r.content),
                  envelope(std::string("<sns:DBSetResponse><Index>") + r.index + "</Index></sns:DBSetResponse>"));
        EXPECT_EQ(row_exists(dial_plan, 7), r.row7_stays);
        EXPECT_EQ(row_count(dial_plan), before - (r.row7_stays ? 0 : 1));
    }
    EXPECT_FALSE(std::filesystem::exists("dial_plan/7.xml"));
}

TEST_F(SoapTableOps, NamesWithoutATableUseOneFallbackThatStaysEmpty)
{
    for (int i = 0; i < 3; i++) {
        std::string got = call(DBSet, "<Table>login</Table><Column><Name>e</Name><Value>1</Value></Column>");
        EXPECT_EQ(got, envelope("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"));
        EXPECT_EQ(row_count(missing_table), 0);
    }
    EXPECT_TRUE(was_logged("Table login not found"));
    EXPECT_EQ(call(DBSearch, "<Table>weblogin</Table>"), envelope("<sns:DBSearchResponse></sns:DBSearchResponse>"));
    EXPECT_EQ(call(DBIndex, "<Table>outbounds</Table>"),
              envelope("<sns:DBIndexResponse><Index>1</Index></sns:DBIndexResponse>"));
}

TEST_F(SoapTableOps, DBGetAnswersRequestedCellsInNameOrderEscaped)
{
    int id = create_row(dial_plan, false);
    set(dial_plan, id, S("name"), S("x<&y"), false, false);
    set(dial_plan, id, S("domain"), S("3"), false, false);
    hook_calls = 0;
    std::string ask = "<Table>dial_plan</Table><Index>" + std::to_string(id) + "</Index>";
    std::string got = call(DBGet, ask + "<Column><Name>name</Name><Value>ignored</Value></Column>"
                                        "<Column><Name>domain</Name></Column><Column><Name>name</Name></Column>"
                                        "<Column><Name>nothing</Name></Column>");
    EXPECT_EQ(got, envelope("<sns:DBGetResponse><Column><Name>domain</Name><Value>3</Value></Column>"
                            "<Column><Name>name</Name><Value>x&lt;&amp;y</Value></Column></sns:DBGetResponse>"));
    // The read writes the unsaved row and runs the change hook once.
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(hook_last_id, id);
    EXPECT_TRUE(std::filesystem::exists("dial_plan/" + std::to_string(id) + ".xml"));

    const char* empty_answers[] = {
        "<Table>dial_plan</Table><Index>0</Index><Column><Name>name</Name></Column>",
        "<Table>dial_plan</Table><Index>-1</Index><Column><Name>name</Name></Column>",
        "<Table>dial_plan</Table><Index>999</Index><Column><Name>name</Name></Column>",
        "<Table>nope</Table><Index>1</Index><Column><Name>name</Name></Column>",
    };
    hook_calls = 0;
    for (const char* content : empty_answers) {
        SCOPED_TRACE(content);
        EXPECT_EQ(call(DBGet, content), envelope("<sns:DBGetResponse></sns:DBGetResponse>"));
    }
    EXPECT_EQ(hook_calls, 1); // the missing row 999 only
}

TEST_F(SoapTableOps, DBIndexIsTheNextRowId)
{
    create_row(dial_plan, true);
    create_row(dial_plan, true);
    EXPECT_EQ(call(DBIndex, "<Table>dial_plan</Table>"),
              envelope("<sns:DBIndexResponse><Index>3</Index></sns:DBIndexResponse>"));
    EXPECT_EQ(call(DBIndex, "<Table>x</Table>"), envelope("<sns:DBIndexResponse></sns:DBIndexResponse>"));
}

TEST_F(SoapTableOps, DBSearchWalksSkipsAndLimits)
{
    // Rows 1..12; 3, 5, 9 and 12 match name "m" and domain "d".
    for (int id = 1; id <= 12; id++) {
        bool match = id == 3 || id == 5 || id == 9 || id == 12;
        set(dial_plan, id, S("name"), S(match ? "m" : "o"), false, false);
        set(dial_plan, id, S("domain"), S(match ? "d" : "e"), false, false);
        set(dial_plan, id, S("global"), S("1"), false, false);
    }
    auto cond = [](const char* name, const char* value) {
        return std::string("<Column><Name>") + name + "</Name><Value>" + value + "</Value></Column>";
    };
    static const struct {
        const char* what;
        std::string extra;
        const char* ids;
    } rows[] = {
        { "back, skip 1, max 2", "<Back>true</Back><Skip>1</Skip><Max>2</Max>" + cond("name", "m"), "5,9" },
        { "up, skip 1, max 2", "<Skip>1</Skip><Max>2</Max>" + cond("name", "m"), "5,9" },
        { "back, max 3", "<Back>true</Back><Max>3</Max>" + cond("name", "m"), "5,9,12" },
        { "Back in capitals is up", "<Back>TRUE</Back><Max>1</Max>" + cond("name", "m"), "3" },
        { "negative skip skips nothing", "<Skip>-4</Skip>" + cond("name", "m"), "3,5,9,12" },
        { "two conditions in any order", cond("name", "m") + cond("domain", "d"), "3,5,9,12" },
        { "two conditions reversed", cond("domain", "d") + cond("name", "m"), "3,5,9,12" },
        { "three conditions", cond("global", "1") + cond("domain", "d") + cond("name", "m"), "3,5,9,12" },
        { "four conditions", cond("global", "1") + cond("domain", "d") + cond("name", "m") + cond("a", ""), "" },
        { "values exact", cond("name", "M"), "" },
        { "max 0", "<Max>0</Max>" + cond("name", "m"), "" },
        { "max not a number", "<Max>many</Max>", "" },
        { "no condition, from the top", "<Back>true</Back><Max>2</Max>", "11,12" },
        { "no condition", "<Skip>10</Skip>", "11,12" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::string inner;
        std::string ids = r.ids;
        size_t at = 0;
        while (!ids.empty() && at != std::string::npos) {
            size_t comma = ids.find(',', at);
            inner += "<Index>" + ids.substr(at, comma == std::string::npos ? std::string::npos : comma - at) +
                     "</Index>";
            at = comma == std::string::npos ? comma : comma + 1;
        }
        EXPECT_EQ(call(DBSearch, "<Table>dial_plan</Table>" + r.extra),
                  envelope("<sns:DBSearchResponse>" + inner + "</sns:DBSearchResponse>"));
    }
    EXPECT_EQ(call(DBSearch, "<Table>nope</Table>"), envelope("<sns:DBSearchResponse></sns:DBSearchResponse>"));
}

TEST_F(SoapTableOps, DBGetOfATrunkRowSendsItsSetupOnce)
{
    calls_install();
    messaging_test::inbox_recorder recorder{ false, false };
    init_trunks();
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_name, S("carrier"), false, false);
    recorder.drain();
    recorder.take_commands();
    std::string got = call(DBGet, "<Table>trunks</Table><Index>" + std::to_string(trunk) +
                                      "</Index><Column><Name>name</Name></Column>");
    EXPECT_EQ(got, envelope("<sns:DBGetResponse><Column><Name>name</Name><Value>carrier</Value></Column>"
                            "</sns:DBGetResponse>"));
    recorder.drain();
    std::vector<messaging_test::posted> sent = recorder.take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 61); // the trunk's setup
    set_change_hook(trunks, nullptr);
}

} // namespace
