// The SOAP parameter reader and the masking of the "Invalid SOAP message"
// attachment.
#include "web/soap/soap_params.h"

#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

// What one soap_read call left behind, turned into standard strings so that a table row can state
// the expected result as a literal.
struct read_result {
    std::string a, b;
    bool a_seen = false, b_seen = false;
    std::string others;     // name=value;...
    std::string containers; // raw|raw
};

// Runs soap_read with two fixed parameters, Alpha and Beta, both starting empty and unseen. The
// flags, the map and the container name are the caller's choice. The containers list is passed
// each time but stays empty while container is null, as nothing then matches it.
read_result read(const char* content, int flags, bool with_others, const char* container = nullptr)
{
    soap_param p[2];
    p[0].name = "Alpha";
    p[1].name = "Beta";
    std::map<str, str> others;
    std::vector<str> raws;
    soap_reader r;
    r.params = p;
    r.count = 2;
    r.flags = flags;
    r.others = with_others ? &others : nullptr;
    r.container = container;
    r.containers = &raws;
    soap_read(r, S(content));
    read_result out;
    out.a = to_std(p[0].value);
    out.b = to_std(p[1].value);
    out.a_seen = p[0].seen;
    out.b_seen = p[1].seen;
    // The map is walked in key order, so the joined text does not depend on the order of the
    // elements: Zed before ab still gives "ab=y;zed=z;".
    for (const auto& [k, v] : others)
        out.others += to_std(k) + "=" + to_std(v) + ";";
    for (const str& raw : raws)
        out.containers += (out.containers.empty() ? "" : "|") + to_std(raw);
    return out;
}

// Each row is one rule of the walk. Under the exact flag alpha is no parameter and lands in
// others. In the stop row unseen goes from 2 to 0 at Beta, so the second Alpha and Gamma are not
// reached and others stays empty. An unclosed Beta is marked seen though its text is empty, so
// seen alone does not prove that a value arrived.
TEST(SoapParams, ReadsLocalNamesLastValueWinsOthersByLowerName)
{
    static const struct {
        const char* what;
        const char* content;
        int flags;
        bool others;
        const char* a;
        const char* b;
        bool b_seen;
        const char* want_others;
    } rows[] = {
        { "plain", "<Alpha>1</Alpha><Beta>2</Beta>", 0, false, "1", "2", true, "" },
        { "any case, any prefix", "<x:ALPHA>1</x:ALPHA><beta>2</beta>", 0, false, "1", "2", true, "" },
        { "last wins", "<Alpha>1</Alpha><Alpha>3</Alpha>", 0, false, "3", "", false, "" },
        { "entities decoded", "<Alpha>x&lt;&amp;y</Alpha>", 0, false, "x<&y", "", false, "" },
        { "unknown entity as written", "<Alpha>&lol9;</Alpha>", 0, false, "&lol9;", "", false, "" },
        { "empty element is seen", "<Beta/>", 0, false, "", "", true, "" },
        { "text and comments between", " t <!-- c --><Alpha>1</Alpha>\n<?pi?> <Beta>2</Beta>", 0, false, "1", "2",
          true, "" },
        { "exact: case matters", "<alpha>1</alpha><Beta>2</Beta>", SOAP_READ_EXACT, true, "", "2", true, "alpha=1;" },
        { "others ordered, lower-cased", "<Zed>z</Zed><Alpha>1</Alpha><ab>x</ab><AB>y</AB>", 0, true, "1", "", false,
          "ab=y;zed=z;" },
        { "stop when both seen", "<Alpha>1</Alpha><Beta>2</Beta><Alpha>9</Alpha><Gamma>g</Gamma>",
          SOAP_READ_STOP_WHEN_SEEN, true, "1", "2", true, "" },
        { "named in others too", "<Alpha>1</Alpha><q:Gamma>g</q:Gamma>", SOAP_READ_NAMED_IN_OTHERS, true, "1", "",
          false, "alpha=1;gamma=g;" },
        { "markup inside a value stays", "<Alpha><i>1</i></Alpha>", 0, false, "<i>1</i>", "", false,
          "" },
        { "nothing", "", 0, true, "", "", false, "" },
        { "unclosed tail: seen, empty", "<Alpha>1</Alpha><Beta>2", 0, false, "1", "", true, "" },
    };
    // The expectations are the same for each row, so the trace is what tells which one failed.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        read_result got = read(r.content, r.flags, r.others);
        EXPECT_EQ(got.a, r.a);
        EXPECT_EQ(got.b, r.b);
        EXPECT_EQ(got.b_seen, r.b_seen);
        EXPECT_EQ(got.others, r.want_others);
    }
}

// The second element matches in spite of its prefix and lower case, because the exact flag is off.
TEST(SoapParams, ContainersKeepTheirRawContentInOrder)
{
    read_result got = read("<Column><Name>a</Name></Column><x:column><Name>b&amp;</Name></x:column><Alpha>1</Alpha>",
                           0, true, "Column");
    // The entity is still encoded: raw content is read once more by the container's own reader,
    // and decoding at both levels would turn "&amp;lt;" into "<".
    EXPECT_EQ(got.containers, "<Name>a</Name>|<Name>b&amp;</Name>");
    EXPECT_EQ(got.a, "1");
    // A map was passed, so the empty text shows that containers are kept out of it.
    EXPECT_EQ(got.others, "");
}

TEST(SoapParams, ColumnAndEntryReaders)
{
    // ok follows the name alone, and a value is still handed out when the name is empty or
    // missing. In the last row the second Value replaces the first, so the decoded "&" gives way
    // to "2".
    static const struct {
        const char* content;
        bool ok;
        const char* name;
        const char* value;
    } rows[] = {
        { "<Name>a</Name><Value>1</Value>", true, "a", "1" },
        { "<value>1</value><NAME>a</NAME>", true, "a", "1" },
        { "<Name>a</Name>", true, "a", "" },
        { "<Name></Name><Value>1</Value>", false, "", "1" },
        { "<Value>1</Value>", false, "", "1" },
        { "<Name>a&lt;</Name><Value>&amp;</Value><Value>2</Value>", true, "a<", "2" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        str name, value;
        EXPECT_EQ(soap_read_column(S(r.content), name, value), r.ok);
        EXPECT_EQ(to_std(name), r.name);
        EXPECT_EQ(to_std(value), r.value);
    }
    // One map over two calls: pattern is stored as "1" and then replaced by "2", while trunk from
    // the first call stays, which makes two cells.
    std::map<str, str> cells;
    soap_read_cells(S("<Pattern>1</Pattern><TRUNK>t</TRUNK>"), cells);
    soap_read_cells(S("<pattern>2</pattern>"), cells);
    // Has to stop the test on a wrong size, because operator[] below would add a missing key.
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(to_std(cells[S("pattern")]), "2");
    EXPECT_EQ(to_std(cells[S("trunk")]), "t");
}

// The whole output is compared, so each row also checks that prefixes, attributes and the text
// between elements come through unchanged.
TEST(SoapParams, InvalidMessageShowsNoSecrets)
{
    // A Column is judged by the text of its Name and an Entry by the names of its cells. The empty
    // Pass element has nothing to replace and stays as it is.
    static const struct {
        const char* content;
        const char* want;
    } rows[] = {
        { "<Domain>d</Domain><Password>s3cret</Password>", "<Domain>d</Domain><Password>********</Password>" },
        { "<x:WebPass a=\"1\">p</x:WebPass><Pin>12</Pin><pinCode>9</pinCode>",
          "<x:WebPass a=\"1\">********</x:WebPass><Pin>********</Pin><pinCode>********</pinCode>" },
        { "<client_secret>k</client_secret>", "<client_secret>********</client_secret>" },
        { "<Column><Name>password</Name><Value>v</Value></Column><Column><Name>name</Name><Value>n</Value></Column>",
          "<Column><Name>password</Name><Value>********</Value></Column><Column><Name>name</Name><Value>n</Value></Column>" },
        { "<Entry><pattern>1</pattern><pass>x</pass></Entry>", "<Entry><pattern>1</pattern><pass>********</pass></Entry>" },
        { "<Pass/><Name>n</Name>", "<Pass/><Name>n</Name>" },
        { "text <!-- c --> <Name>n</Name>", "text <!-- c --> <Name>n</Name>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        EXPECT_EQ(to_std(soap_masked_text(S(r.content))), r.want);
    }
    // Comes before the call, since soap_log_invalid_message writes nothing unless level 5 of the
    // SOAP log is enabled.
    log_capture_all();
    soap_log_invalid_message(S("<Password>x</Password>"));
    // Counts the message line; the text of the attachment is what soap_masked_text returns, which
    // the rows above check.
    EXPECT_EQ(count_logged("Invalid SOAP message"), 1);
}

} // namespace
