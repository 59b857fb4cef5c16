// The built-in mail templates (content/email) against what mail programs
// and the code need: one for every name the code renders, a title (the
// subject), tables and inline styles only (no script, no style block, no
// image fetched from the web, nothing wider than 600 px), and every text
// they ask for in the English table (content/translations/email.json),
// which the other languages do not go beyond.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"

namespace {

namespace fs = std::filesystem;

// Every template name the code loads.
const char* const rendered_names[] = {
    "email_missed.htm",   "email_mb_full.htm",     "email_black_call.htm", "email_dom_black_call.htm",
    "email_pwreset.htm",  "email_welcome.htm",     "email_twofactor.htm",  "email_extstatus.htm",
    "email_cdr.htm",      "email_usr_cdr.htm",     "email_ivr_cdr.htm",    "email_queue.htm",
    "email_voicemail.htm", "email_fax.htm",        "email_acd_connect.htm", "email_confstat.htm",
    "email_conference.txt", "email_page.htm",
};

// The "{lng KEY}" keys of a template.
std::set<std::string> lng_keys(const std::string& text)
{
    std::set<std::string> out;
    std::regex tag("\\{[ \\t]*[lL][nN][gG][ \\t]+([^ \\t}]+)[ \\t]*\\}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

// The keys of one language and file of email.json, through python.
std::set<std::string> table_keys(const std::string& language, const std::string& file)
{
    std::string out = run("/usr/bin/python3 -c 'import json,sys; t=json.load(open(sys.argv[1])); "
                          "print(\"\\n\".join(t.get(sys.argv[2],{}).get(sys.argv[3],{})))' '" +
                          source_path("content/translations/email.json") + "' " + language + " " + file);
    std::set<std::string> keys;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        if (end > start)
            keys.insert(out.substr(start, end - start));
        start = end + 1;
    }
    return keys;
}

TEST(MailTemplatesContent, EveryRenderedNameShipsAndIsMailSafe)
{
    for (const char* name : rendered_names) {
        SCOPED_TRACE(name);
        std::string text = read_file(source_path(std::string("content/email/") + name));
        ASSERT_FALSE(text.empty());
        std::string file = std::string(name).substr(0, std::string(name).rfind('.'));
        std::set<std::string> english = table_keys("en", file);
        for (const std::string& key : lng_keys(text))
            EXPECT_TRUE(english.count(key) == 1) << "no English text for " << key;
        if (std::string(name).find(".txt") != std::string::npos) {
            for (const char* field : { "SUBJECT:", "SUMMARY:", "DESCRIPTION:", "LOCATION:" })
                EXPECT_NE(text.find(field), std::string::npos) << field;
            continue;
        }
        EXPECT_TRUE(std::regex_search(text, std::regex("<title>[^<]+</title>"))) << "no subject";
        std::string lower = text;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("<script"), std::string::npos);
        EXPECT_EQ(lower.find("<style"), std::string::npos) << "mail programs drop style blocks";
        EXPECT_EQ(lower.find("javascript:"), std::string::npos);
        EXPECT_FALSE(std::regex_search(lower, std::regex("src=[\"']?(https?:)?//"))) << "an image from the web";
        std::regex width("(width=\"|width:|max-width:)([0-9]+)(px)?");
        for (auto it = std::sregex_iterator(lower.begin(), lower.end(), width); it != std::sregex_iterator(); ++it)
            EXPECT_LE(std::stoi((*it)[2]), 600) << (*it)[0];
        // A value from outside goes in escaped: "variable" only for the
        // rows the code builds as HTML.
        std::regex raw("\\{ssi variable ([a-z_]+)\\}");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), raw); it != std::sregex_iterator(); ++it) {
            static const std::set<std::string> html_rows = { "history", "regtable", "participants", "agents",
                                                             "calls" };
            EXPECT_EQ(html_rows.count((*it)[1]), 1u) << (*it)[0];
        }
    }
    // Nothing ships that the code never renders.
    std::set<std::string> wanted(std::begin(rendered_names), std::end(rendered_names));
    for (const auto& e : fs::directory_iterator(source_path("content/email")))
        EXPECT_EQ(wanted.count(e.path().filename().string()), 1u) << e.path();
}

TEST(MailTemplatesContent, OtherLanguagesHoldOnlyEnglishKeys)
{
    std::string languages = run("/usr/bin/python3 -c 'import json,sys; print(\" \".join(json.load(open(sys.argv[1]))))' '" +
                                source_path("content/translations/email.json") + "'");
    ASSERT_NE(languages.find("en"), std::string::npos) << languages;
    std::istringstream words(languages);
    for (std::string language; words >> language;) {
        if (language == "en")
            continue;
        for (const char* name : rendered_names) {
            std::string file = std::string(name).substr(0, std::string(name).rfind('.'));
            std::set<std::string> english = table_keys("en", file);
            for (const std::string& key : table_keys(language, file))
                EXPECT_EQ(english.count(key), 1u) << language << " " << file << " " << key;
        }
    }
}

} // namespace
