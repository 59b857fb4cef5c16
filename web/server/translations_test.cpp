// The translation table: lookups with their fallbacks, argument places,
// the session's language, the language list, and "dict.json" read and
// written against python3's json (testdata/dict_layout.py).
#include "web/server/translations.h"

#include <gtest/gtest.h>

#include "core/file_layer.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;


// Fixture around the process-wide table: each test starts with an empty one and with the user
// directory "users", where saving writes "dict.json" and loading finds it. Tests fill the table
// through put or by loading a file, then compare what the lookups or the written text give.
class Translations : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        clear_translations();
        std::filesystem::create_directories("users");
        saved_user_dir = user_dir;
        set_user_dir(S("users"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("all"));
    }
    void TearDown() override
    {
        clear_translations();
        // Saved and restored as the plain variable, past set_user_dir, so exactly the earlier
        // value comes back.
        user_dir = saved_user_dir;
        WebTest::TearDown();
    }
    // Takes the language first, in the order of the table's levels, whereas set_translation takes
    // it third.
    void put(const char* language, const char* file, const char* entry, const char* text)
    {
        set_translation(S(file), S(entry), S(language), S(text));
    }
    str saved_user_dir;
};

TEST_F(Translations, LookupsFallBackToTheReferenceTheGeneralFileAndEnglish)
{
    // The gaps are what the rows rely on: French has only the general "save", and "other" has its
    // title in English alone and its caption in German alone.
    put("en", "index", "title", "Home");
    put("de", "index", "title", "Startseite");
    put("en", "other", "title", "Other title");
    put("de", "other", "caption", "Bildtext");
    put("en", "g", "save", "Save");
    put("fr", "g", "save", "Enregistrer");
    put("en", "index", "only_en", "English only");
    static const struct {
        const char* file;
        const char* entry;
        const char* language;
        const char* want;
    } rows[] = {
        { "index", "title", "de", "Startseite" },
        { "index", "title", "fr", "Home" },                  // English
        { "index", "only_en", "de", "English only" },
        { "index", "missing", "de", "" },
        { "index", "other.htm#title", "de", "Other title" }, // the reference, in English
        { "index", "other.htm#caption", "de", "Bildtext" },
        { "index", "other.htm#caption#x", "de", "Bildtext" }, // up to a second '#'
        { "index", "save", "fr", "Enregistrer" },             // the general file
        { "anything", "save", "de", "Save" },                 // general, English
        { "index", "title", "", "Home" },                     // empty is English
        { "", "save", "", "Save" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.entry + " " + r.language);
        // "title" in "fr" is neither in fr/index nor in fr/g and is found in en/index as "Home".
        // "other.htm#title" in "de" misses in index, other and "g" before the same three places
        // are tried in English.
        EXPECT_EQ(to_std(translate(S(r.file), S(r.entry), S(r.language))), r.want);
    }
    // The exact lookups have no fallback; they take a file name.
    EXPECT_EQ(to_std(lookup_translation(S("index.htm"), S("title"), S("de"))), "Startseite");
    EXPECT_EQ(to_std(lookup_translation(S("index.htm"), S("title"), S("fr"))), "");
    EXPECT_TRUE(translation_exists(S("index"), S("title"), S("de")));
    EXPECT_FALSE(translation_exists(S("index"), S("title"), S("fr")));
    // Lookups make no levels.
    EXPECT_EQ(to_std(translations_json()).find("\"fr\":{\n \"index\""), std::string::npos);
}

TEST_F(Translations, FileKeysOfNames)
{
    static const struct {
        const char* name;
        const char* key;
    } rows[] = {
        { "", "g" }, { "usr.core.htm", "usr.core" }, { "noext", "noext" },
        { "index.htm", "index" }, { ".htm", "" }, { "a.", "a" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(translation_file_key(S(r.name))), r.key);
    }
}

TEST_F(Translations, ArgumentsFillTheFirstOfEachPlaceInOrder)
{
    put("en", "calls", "call_from", "Call {0} from {1}");
    put("en", "calls", "no_place", "Nothing to fill");
    put("en", "calls", "gap", "{0} and {2} but {1}");
    put("en", "calls", "twice", "{0}{0} {1}");
    put("en", "calls", "late", "Only {1}");
    // Neither "missing" nor "x" is among these, so the rows naming them show an absent attribute
    // filled in as "".
    const std::map<str, str> attributes = { { S("caller"), S("A") }, { S("callee"), S("B") } };
    static const struct {
        const char* entry;
        const char* want;
    } rows[] = {
        { "call_from caller callee", "Call A from B" },
        { "call_from   caller  callee", "Call A from B" }, // runs of blanks
        { "call_from caller", "Call A from {1}" },
        { "call_from caller missing", "Call A from " },
        { "no_place caller callee", "Nothing to fill" },
        { "gap caller callee", "A and {2} but B" },          // no third word for {2}
        { "gap caller callee x", "A and  but B" },           // "x" is no attribute
        { "late caller callee", "Only {1}" },                // no {0}: filling stops
        { "twice caller callee", "A{0} B" },                 // only the first of each
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        // In the "gap" row two arguments turn {0} into A and {1} into B and leave {2} alone; a
        // third word, even one that names no attribute, makes the round for {2} run and empties
        // that place.
        EXPECT_EQ(to_std(translate_with_arguments(S("calls"), S(r.entry), S("en"), attributes)), r.want);
    }
}

TEST_F(Translations, SessionLanguage)
{
    put("en", "p", "hello", "Hello");
    put("de", "p", "hello", "Hallo");
    put("fr", "p", "hello", "Bonjour");
    put("de", "p", "call_from", "Anruf {0} von {1}");
    int client;
    connection& c = connect_pair(false, &client);
    // Without a session: setting 192.
    ctrl_write_setting(SETTING_LANGUAGE_WEB, S("fr"));
    EXPECT_EQ(to_std(translate_for_session(c, S("p"), S("hello"))), "Bonjour");
    // session_language_is leaves the setting aside: with no session it is true for "en" alone,
    // though the text above came out in French.
    EXPECT_FALSE(session_language_is(c, S("fr")));
    EXPECT_TRUE(session_language_is(c, S("en")));

    ctrl_write_setting(SETTING_LANGUAGES_WEB, S("en de"));
    http_session s;
    s.level = SESSION_USER;
    s.variables[S("lang")] = S("de");
    s.variables[S("caller")] = S("A");
    s.variables[S("callee")] = S("B");
    // From here on the connection has a session, and its "lang" wins over the setting, which is
    // still "fr".
    add_http_session(c, s, S("sid"));
    EXPECT_EQ(to_std(translate_for_session(c, S("p"), S("hello"))), "Hallo");
    // The words "caller" and "callee" name session variables, whose values A and B fill the
    // places.
    EXPECT_EQ(to_std(translate_for_session(c, S("p"), S("call_from caller callee"))), "Anruf A von B");
    EXPECT_TRUE(session_language_is(c, S("de")));
    EXPECT_FALSE(session_language_is(c, S("en")));
}

TEST_F(Translations, PickLanguage)
{
    static const struct {
        const char* list;
        const char* language;
        const char* want;
    } rows[] = {
        { "en de fr", "de", "de" }, { "en de", "it", "en" }, { "", "it", "it" },
        { "en de", "", "en" },      { "de", "DE", "de" },    { "  fr  en ", "en", "en" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.list) + "/" + r.language);
        str language = S(r.language);
        pick_language(S(r.list), language);
        // "en" is the second word of "  fr  en " and is kept; "DE" does not match "de" and gives
        // way to the list's first word.
        EXPECT_EQ(to_std(language), r.want);
    }
}

TEST_F(Translations, OfFileShowsTheCopyrightSetting)
{
    // The "{0}" shows that the setting is copied as it stands, with no filling of places.
    ctrl_write_setting(SETTING_APP_COPYRIGHT, S("(c) {0} Example"));
    put("en", "g", "copyright", "table text");
    put("en", "g", "save", "Save");
    put("en", "index", "copyright", "page text");
    std::map<str, str> out = { { S("save"), S("old") } };
    translations_of_file(S("g"), S("en"), out);
    EXPECT_EQ(to_std(out[S("copyright")]), "(c) {0} Example");
    EXPECT_EQ(to_std(out[S("save")]), "Save");
    std::map<str, str> page;
    translations_of_file(S("index"), S("en"), page);
    EXPECT_EQ(to_std(page[S("copyright")]), "page text");
    clear_translations();
    std::map<str, str> none;
    translations_of_file(S("g"), S("en"), none);
    // The setting still has its value, but it appears only in place of an entry the table holds.
    EXPECT_EQ(none.count(S("copyright")), 0u);
}

TEST_F(Translations, LoadRewritesTheLanguageListEnglishFirst)
{
    // The members stand out of order and include odd kinds: a number as a text, a string as a
    // file, a number as a language. The list must still be "en" and then the sorted names; "es"
    // belongs to it because only the name decides.
    write_file(S("{\"fr\":{\"g\":{\"save\":\"Enregistrer\"}},\"en\":{\"g\":{\"save\":\"Save\",\"n\":5}},"
                 "\"de\":{\"g\":{\"save\":\"Speichern\"},\"x\":\"not an object\"},\"\":{},\"null\":{},"
                 "\"es\":7}"),
               S("users/dict.json"));
    load_translations();
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_LANGUAGES_WEB)), "en de es fr");
    // The list reaches the settings file during the load itself, not at some later save.
    EXPECT_NE(read_whole("pbx.xml").find("en de es fr"), std::string::npos) << "saved";
    EXPECT_EQ(to_std(translate(S("g"), S("save"), S("fr"))), "Enregistrer");
    EXPECT_TRUE(translation_exists(S("g"), S("n"), S("en")));
    // "n" was the number 5: the entry exists, with an empty text.
    EXPECT_EQ(to_std(translate(S("g"), S("n"), S("en"))), "");
    // "x" has a string where an object belongs, so no file level is made for it.
    EXPECT_FALSE(translation_exists(S("x"), S("save"), S("de")));

    // A file that is gone empties the table and the list.
    std::filesystem::remove("users/dict.json");
    load_translations();
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_LANGUAGES_WEB)), "");
    EXPECT_EQ(to_std(translations_json()), "{}");
}

TEST_F(Translations, SavedFileIsPythonsLayoutAndReadsBack)
{
    if (!run_ok("python3 -c 'import json'"))
        GTEST_SKIP() << "python3 missing";
    save_translations();
    EXPECT_EQ(read_whole("users/dict.json"), "{}");

    const std::string script = "python3 " + source_path("web/server/testdata/dict_layout.py");
    // ASSERT rather than EXPECT, since each later step depends on source.json.
    ASSERT_TRUE(run_ok(script + " make source.json"));
    // A copy, because save_translations overwrites "users/dict.json" while source.json has to stay
    // for the comparison.
    ASSERT_TRUE(run_ok("cp source.json users/dict.json"));
    load_translations();
    save_translations();
    // The shell prints the script's exit code after the script's own output, so verdict is
    // "exit=0" alone only when the script succeeded and printed nothing before it.
    std::string verdict = run(script + " check source.json users/dict.json; echo exit=$?");
    EXPECT_EQ(verdict, "exit=0\n");
    // What was saved loads back to the same table.
    str saved = translations_json();
    // Reads the file just saved, not the script's source; the text in saved had to be taken first,
    // since the load replaces the table.
    load_translations();
    EXPECT_TRUE(equals(translations_json(), saved));
}

} // namespace
