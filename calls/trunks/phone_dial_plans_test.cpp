// Tests of the phone dial plan catalogue on fixture files.
#include "calls/trunks/phone_dial_plans.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"
#include "calls/presence/presence_hooks.h"
#include "core/shell_test_util.h"

using namespace control_test;

namespace {

// Reads a catalogue file from the testdata directory and hands it over as the text load_dialplans
// expects.
str fixture(const char* name)
{
    return from_std(read_whole(source_path(std::string("calls/trunks/testdata/") + name)));
}

std::string plan(int domain, const char* name, const char* vendor)
{
    return to_std(get_dialplan(domain, S(name), S(vendor)));
}

// Joins the entries with commas inside brackets, so a test can compare content and order of the
// whole listing as one string; an empty catalogue gives "[]".
std::string listing(const char* language)
{
    std::vector<str> out;
    dialplan_list_json(out, S(language));
    std::string all;
    for (const str& s : out)
        all += (all.empty() ? "" : ",") + to_std(s);
    return "[" + all + "]";
}

// The catalogue and the translation hook are global, so a test here starts with an empty catalogue
// and leaves neither its plans nor its lambda to the next one.
struct PhoneDialPlans : ::testing::Test {
    harness h;
    void SetUp() override { dialplans_clear(); }
    void TearDown() override
    {
        dialplans_clear();
        presence_hooks.lookup_translation = nullptr;
    }
};

} // namespace

TEST_F(PhoneDialPlans, NamesLowerCasedAndDefaultLookedUpAsWritten)
{
    load_dialplans(fixture("dialplans_a.xml"));
    EXPECT_EQ(to_std(dialplan_style(S("us"))), "nanpa");
    EXPECT_EQ(to_std(dialplan_style(S("de"))), "row");
    EXPECT_EQ(plan(h.domain, "us", "snom"), "[2-9]xxxxxx|x.T");
    // "US" is not a key, and the default "US" is looked up exactly too
    EXPECT_EQ(plan(h.domain, "US", "snom"), "");
    // An unknown name goes on to the default "US", which misses the stored key "us", so this is
    // empty as well.
    EXPECT_EQ(plan(h.domain, "missing", "snom"), "");
    EXPECT_EQ(listing(""), "[{\"id\":\"de\",\"name\":\"de\"},{\"id\":\"us\",\"name\":\"us\"}]");
}

TEST_F(PhoneDialPlans, FirstVendorWinsAndPrefixFilled)
{
    load_dialplans(fixture("dialplans_a.xml"));
    set(domains, h.domain, domains_mb_prefix, S("8"), false, false);
    // The vendor matches regardless of case, and the prefix 8 lands in front of the pattern.
    EXPECT_EQ(plan(h.domain, "us", "SNOM"), "8[2-9]xxxxxx|x.T");
    // Only the prefix marker is replaced; the {3} in the pattern has to survive.
    EXPECT_EQ(plan(h.domain, "us", "yealink"), "81xxx{3} & more");
    set(domains, h.domain, domains_mb_prefix, S(""), false, false);
    EXPECT_EQ(plan(h.domain, "us", "snom"), "[2-9]xxxxxx|x.T");
    // With `mb_prefix` empty the marker's own text stands in, here 9, while the snom pattern above
    // simply starts without a prefix.
    EXPECT_EQ(plan(h.domain, "us", "yealink"), "91xxx{3} & more");
}

TEST_F(PhoneDialPlans, UnknownVendorLogsAndGivesNothing)
{
    load_dialplans(fixture("dialplans_a.xml"));
    // The plan is found but names no such vendor; the log line shows the vendor in lower case.
    EXPECT_EQ(plan(h.domain, "de", "Grandstream"), "");
    EXPECT_TRUE(was_logged("Could not find a dial plan for vendor grandstream"));
    EXPECT_EQ(plan(h.domain, "de", "snom"), "0[1-9]x.");
    // A successful lookup is logged too, with the finished text.
    EXPECT_TRUE(was_logged("get_dialplan: Vendor snom, plan name de, string 0[1-9]x."));
}

TEST_F(PhoneDialPlans, ReloadReplacesVendorsAndKeepsMissingPlans)
{
    load_dialplans(fixture("dialplans_a.xml"));
    load_dialplans(fixture("dialplans_b.xml"));
    EXPECT_EQ(plan(h.domain, "us", "snom"), "new snom");
    // A plan that is found but lacks the vendor gives "", without a second try on the default
    // plan.
    EXPECT_EQ(plan(h.domain, "us", "polycom"), "");
    EXPECT_EQ(to_std(dialplan_style(S("us"))), "nanpa"); // "bogus" is not recorded
    EXPECT_EQ(plan(h.domain, "de", "snom"), "0[1-9]x.");
    // the new default "de" now catches unknown plan names
    EXPECT_EQ(plan(h.domain, "US", "snom"), "0[1-9]x.");
}

TEST_F(PhoneDialPlans, OtherDocumentsChangeNothing)
{
    load_dialplans(fixture("dialplans_a.xml"));
    // The second text holds a plan under the wrong root, so a loader that ignored the root would
    // add "x" to the listing below.
    for (const char* text : { "", "<codes><plan name=\"x\"/></codes>", "not xml at all", "<" })
        load_dialplans(S(text));
    EXPECT_EQ(listing(""), "[{\"id\":\"de\",\"name\":\"de\"},{\"id\":\"us\",\"name\":\"us\"}]");
    EXPECT_EQ(plan(h.domain, "us", "snom"), "[2-9]xxxxxx|x.T");
}

TEST_F(PhoneDialPlans, ListingTranslatesNames)
{
    load_dialplans(fixture("dialplans_a.xml"));
    presence_hooks.lookup_translation = [](const str& file, const str& entry, const str& lang) {
        if (equals_cstr(file, "dialplans.xml") && equals_cstr(entry, "de") &&
            equals_cstr(lang, "de"))
            return str_from_cstr("Deutsch \"DE\"");
        // An empty answer means no translation, so "us" is listed under its plan name.
        return str();
    };
    // The quotes in the translation must arrive escaped or the JSON would break; the id stays the
    // untranslated plan name.
    EXPECT_EQ(listing("de"),
              "[{\"id\":\"de\",\"name\":\"Deutsch \\\"DE\\\"\"},{\"id\":\"us\",\"name\":\"us\"}]");
}
