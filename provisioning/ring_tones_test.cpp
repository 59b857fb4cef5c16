/*
 * Checks the ring tone list through its public calls: loading, replacing, default tones, numbering
 * and the JSON output. The table belongs to the process and has no reset, so each case starts from
 * what the earlier ones loaded, and their order matters. The last case also installs a translation
 * hook and creates web page rows to check the lookups the JSON makes.
 */
#include "provisioning/ring_tones.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calls/provisioning_services.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// The list is the process's own and only grows, so the cases build on
// each other in this order.
class RingTones : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        namespace fs = std::filesystem;
        // The scratch directory is emptied first so files from an earlier run cannot influence
        // this one. The working directory then stays changed for the rest of the process.
        fs::remove_all("ring_tones_scratch");
        fs::create_directories("ring_tones_scratch");
        fs::current_path("ring_tones_scratch");
        build_tables();
        init_setting_defaults();
    }
    // Flattens the variants to "[pattern|kind|value]" in file order, so one comparison covers
    // content and order. An unknown tone gives "unknown", while a tone without variants gives an
    // empty string.
    static std::string variants_of(const char* name)
    {
        std::vector<ringtone_entry> entries;
        if (!ring_tone_variants(S(name), entries))
            return "unknown";
        std::string out;
        for (const ringtone_entry& e : entries)
            out += "[" + to_std(e.user_agent_pattern) + "|" + std::to_string(e.kind) + "|" +
                   to_std(e.value_template) + "]";
        return out;
    }
    static unsigned index_of(const char* name)
    {
        ring_tone t;
        // 9999 lies far above any index used here, so a missing tone cannot pass for one at
        // position 0.
        return find_ring_tone(S(name), t) ? t.index : 9999;
    }
};

TEST_F(RingTones, AnEmptyListIsAnEmptyArray)
{
    // Holds only while nothing has been loaded, so this case has to run before the others.
    EXPECT_EQ(to_std(ringtones_json(0, S("en"))), "[]");
    EXPECT_EQ(ringtone_count(), 0);
    EXPECT_EQ(to_std(intercom_ringtone()), "");
}

TEST_F(RingTones, LoadsTonesVariantsAndDefaults)
{
    load_ringtones(S("<?xml version=\"1.0\"?>\n<!-- tones -->\n<ringtones>\n"
                     " <tone name=\"icom\" type=\"intercom\" file=\"icom.htm\">\n"
                     "  <vendor ua=\"^Acme\" type=\"Call-Info\">&lt;sip:{domain}&gt;;answer-after=0</vendor>\n"
                     "  <vendor type=\"ANSWER-MODE\">Auto</vendor>\n"
                     "  <vendor ua=\"\">&lt;http://x/ring&gt;</vendor>\n"
                     " </tone>\n"
                     " <tone type=\"internal\"/>\n"
                     " <tone name=\"inside\" type=\"internal\"><vendor>info=in</vendor></tone>\n"
                     " <tone name=\"outside\" type=\"external\"/>\n"
                     " <tone name=\"loud\" type=\"Intercom\"/>\n"
                     " <other name=\"x\"/>\n"
                     "</ringtones>"));
    // icom, inside, outside and loud. The nameless tone and the "other" element are not stored.
    EXPECT_EQ(ringtone_count(), 4);
    // The kinds 1, 2 and 0 come from "Call-Info", "ANSWER-MODE" and a missing type. A missing ua
    // and an empty one both give an empty pattern, and the XML escapes are resolved in the values.
    EXPECT_EQ(variants_of("icom"), "[^Acme|1|<sip:{domain}>;answer-after=0][|2|Auto][|0|<http://x/ring>]");
    EXPECT_EQ(variants_of("inside"), "[|0|info=in]");
    EXPECT_EQ(variants_of("x"), "unknown");
    // The nameless tone keeps its place in the numbering.
    EXPECT_EQ(index_of("icom"), 0u);
    EXPECT_EQ(index_of("inside"), 2u);
    // icom 0, nameless 1, inside 2, outside 3, loud 4: the numbering includes the nameless tone.
    EXPECT_EQ(index_of("loud"), 4u);
    EXPECT_EQ(to_std(intercom_ringtone()), "icom");
    EXPECT_EQ(to_std(default_ringtone(true)), "inside");
    EXPECT_EQ(to_std(default_ringtone(false)), "outside");
    // "Intercom" is not exactly "intercom".
    ring_tone loud;
    ASSERT_TRUE(find_ring_tone(S("loud"), loud));
    EXPECT_FALSE(loud.intercom);
}

TEST_F(RingTones, ALaterListReplacesAndAddsButRemovesNothing)
{
    // Covers a new name taking over a default, and one name defined twice in a list with different
    // types.
    load_ringtones(S("<ringtones><tone name=\"inside2\" type=\"internal\"/>"
                     "<tone name=\"outside\" type=\"external\"><vendor>new</vendor></tone>"
                     "<tone name=\"outside\" type=\"other\"><vendor>newer</vendor></tone></ringtones>"));
    // The old internal tone stays; the default follows the new one.
    EXPECT_EQ(variants_of("inside"), "[|0|info=in]");
    EXPECT_EQ(to_std(default_ringtone(true)), "inside2");
    // Two of one name: the later wins, with its own place.
    EXPECT_EQ(variants_of("outside"), "[|0|newer]");
    // Numbering starts again with this list: inside2 is 0, the first outside 1 and the second 2.
    EXPECT_EQ(index_of("outside"), 2u);
    // Its type is no longer "external", but the default stays.
    EXPECT_EQ(to_std(default_ringtone(false)), "outside");
    EXPECT_EQ(to_std(intercom_ringtone()), "icom");
    // Another root changes nothing.
    load_ringtones(S("<tones><tone name=\"z\" type=\"intercom\"/></tones>"));
    // Text that does not parse to a "ringtones" root has to leave the table and the defaults
    // alone.
    load_ringtones(S("not xml at all"));
    EXPECT_EQ(variants_of("z"), "unknown");
    EXPECT_EQ(to_std(intercom_ringtone()), "icom");
    // The earlier four plus inside2; outside was replaced and adds nothing.
    EXPECT_EQ(ringtone_count(), 5);
}

// Answers for a single combination of file, entry and language, so every other tone shows the
// fallback to its name. Matching on "ringtones.xml" also checks the file name passed when the
// setting gives no other. The quotes in the result test the JSON escaping.
str translated(const str& file, const str& entry, const str& language)
{
    if (equals_cstr(file, "ringtones.xml") && equals_cstr(entry, "icom") && equals_cstr(language, "de"))
        return S("Sprechanlage \"1\"");
    return str();
}

TEST_F(RingTones, TheJsonTranslatesAndFindsThePageComment)
{
    provisioning_hooks.lookup_translation = translated;
    auto page = [](const char* name, const char* domain, const char* comment) {
        int row = create_row(webpages, false);
        set(webpages, row, webpages_name, S(name), false, false);
        set(webpages, row, webpages_domain, S(domain), false, false);
        set(webpages, row, webpages_comment, S(comment), false, false);
    };
    // Two rows with the same name differ in domain, so the comment in the output shows which row
    // was chosen.
    page("icom.htm", "", "system page");
    page("icom.htm", "7", "domain page");
    std::string system = to_std(ringtones_json(0, S("de")));
    std::string domain = to_std(ringtones_json(7, S("de")));
    // Domain 3 has no page row of its own and "en" has no translation, so this call takes both
    // fallbacks: the system page's comment and the tone's name.
    std::string english = to_std(ringtones_json(3, S("en")));
    // The hook is cleared before the checks, so it is gone whatever their outcome.
    provisioning_hooks.lookup_translation = nullptr;
    const std::string icom_de =
        "{\"index\":0,\"value\":\"icom\",\"text\":\"Sprechanlage \\\"1\\\"\",\"intercom\":true,"
        "\"comment\":\"system page\",\"file\":\"icom.htm\"}";
    // rfind with position 0 is a starts-with test. The array is in name order, so icom comes
    // before inside, and inside still has index 2 from the first list.
    EXPECT_EQ(system.rfind("[" + icom_de + ",{\"index\":2,\"value\":\"inside\",\"text\":\"inside\","
                           "\"intercom\":false,\"comment\":\"\",\"file\":\"\"},",
                           0),
              0u)
        << system;
    EXPECT_NE(domain.find("\"comment\":\"domain page\""), std::string::npos) << domain;
    EXPECT_NE(english.find("\"value\":\"icom\",\"text\":\"icom\""), std::string::npos) << english;
    EXPECT_NE(english.find("\"comment\":\"system page\""), std::string::npos) << english;
    EXPECT_EQ(english.back(), ']');
}

} // namespace
