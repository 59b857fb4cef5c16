// The translation editor's JSON actions through the real router (curl),
// and what the translation service's answers do to the table and to
// "dict.json".
#include "web/server/translation_editor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_layer.h"
#include "runtime/version.h"
#include "web/server/translations.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::RoutedTest;

str S(const std::string& text) { return from_std(text); }

// Fixture whose tests share one process-wide table with the server. SetUp fills it with a small
// known set and points the user directory at "users", so that a saved "dict.json" can be read back
// there; TearDown undoes both. A test makes a session, posts an action as that session, then
// checks the returned body, the status line and the table itself.
class TranslationEditor : public RoutedTest {
protected:
    void SetUp() override
    {
        RoutedTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        saved_user_dir = get_user_dir();
        std::filesystem::create_directories("users");
        set_user_dir(S("users"));
        clear_translations();
        set_translation(S("index"), S("title"), S("en"), S("Title"));
        set_translation(S("index"), S("title"), S("de"), S("Titel"));
        // "other" gets no German text, which makes the English fallback visible in LoadAndSave.
        set_translation(S("other"), S("title"), S("en"), S("Other title"));
        set_translation(S("g"), S("ok"), S("en"), S("OK"));
    }
    void TearDown() override
    {
        // After a skip saved_user_dir was never filled, so writing it back would set an empty
        // directory.
        if (!IsSkipped()) {
            clear_translations();
            set_user_dir(saved_user_dir);
        }
        RoutedTest::TearDown();
    }
    // Puts a session straight into http_session_map, without a login, and returns its id for the
    // cookie. The language is "de", so dict-load pairs the English text with the German one.
    std::string session(int level)
    {
        http_session s;
        s.level = level;
        s.variables[S("domain")] = str_from_int(domain);
        s.variables[S("lang")] = S("de");
        std::string id = "dict" + std::to_string(++sessions) + "abcdefghijklmnop";
        http_session_map[S(id)] = s;
        return id;
    }
    // Returns the body and leaves the status line in status. The body goes to the shell between
    // single quotes, so a request must not contain one.
    std::string post(const std::string& id, const std::string& body)
    {
        peer_output("curl -s --max-time 30 -D head.out -o body.out -H 'Cookie: session=" + id +
                    "' -H 'Content-Type: application/json' --data-binary '" + body + "' 'http://127.0.0.1:" +
                    std::to_string(listen_port()) + "/json'");
        std::string head = read_whole("head.out");
        status = head.substr(0, head.find("\r\n"));
        return read_whole("body.out");
    }
    // Reads the table through the exact lookup, so a missing text shows as "" instead of being
    // hidden by the English one.
    static std::string text(const char* file, const char* entry, const char* language)
    {
        return to_std(lookup_translation(S(file), S(entry), S(language)));
    }
    str saved_user_dir;
    int sessions = 0;
    std::string status;
};

TEST_F(TranslationEditor, LoadAndSave)
{
    std::string admin = session(SESSION_ADMINISTRATOR);
    EXPECT_EQ(post(admin, "{\"action\":\"dict-load\",\"id\":\"title\",\"page\":\"index\"}"),
              "{\"original\":\"Title\",\"translation\":\"Titel\"}");
    // The part before '#' names the file and takes precedence over page; its ".htm" is cut, giving
    // the key "other".
    EXPECT_EQ(post(admin, "{\"action\":\"dict-load\",\"id\":\"other.htm#title\",\"page\":\"index\"}"),
              "{\"original\":\"Other title\",\"translation\":\"Other title\"}")
        << "a missing translation shows the English text";
    // Saved under the key the page renders with, whether the page comes
    // with its extension or without.
    EXPECT_EQ(post(admin, "{\"action\":\"dict-save\",\"id\":\"title\",\"page\":\"index.htm\",\"text\":\"Neu\"}"), "");
    EXPECT_EQ(status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(text("index", "title", "de"), "Neu");
    EXPECT_EQ(post(admin, "{\"action\":\"dict-load\",\"id\":\"title\",\"page\":\"index.htm\"}"),
              "{\"original\":\"Title\",\"translation\":\"Neu\"}");
    // The leading '#' adds no empty file part: the id still splits into "other" and "title", and
    // the page "x" plays no role.
    EXPECT_EQ(post(admin, "{\"action\":\"dict-save\",\"id\":\"#other#title\",\"page\":\"x\",\"text\":\"Anderer\"}"), "");
    EXPECT_EQ(text("other", "title", "de"), "Anderer");
    EXPECT_NE(read_whole("users/dict.json").find("\"Anderer\""), std::string::npos) << "saved";
    // Below the system administrators: refused, nothing stored.
    for (int level : { SESSION_DOMAIN, SESSION_USER }) {
        std::string id = session(level);
        EXPECT_EQ(post(id, "{\"action\":\"dict-save\",\"id\":\"title\",\"page\":\"index\",\"text\":\"X\"}"), "");
        EXPECT_EQ(status, "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(post(id, "{\"action\":\"dict-load\",\"id\":\"title\",\"page\":\"index\"}"), "");
        EXPECT_EQ(status, "HTTP/1.1 403 Forbidden");
    }
    // Would catch a refusal that answers 403 but stores the "X" all the same.
    EXPECT_EQ(text("index", "title", "de"), "Neu");
}

TEST_F(TranslationEditor, ServiceAnswers)
{
    // Writes a "dict.json" first, so that the reply has an old file to keep as the backup.
    save_translations();
    std::string before = read_whole("users/dict.json");
    // An array merges: what the service lacks stays.
    fetch_translations_reply(200, S("[{\"file\":\"index.htm\",\"entry\":\"title\",\"lang\":\"fr\",\"content\":\"Titre\"},"
                                    "{\"entry\":\"yes\",\"lang\":\"de\",\"content\":\"Ja\"},"
                                    "{\"file\":\"index\",\"entry\":\"lost\",\"content\":\"x\"},"
                                    "{\"file\":\"index\",\"entry\":\"bad\",\"lang\":\"de\",\"content\":\"<SCRIPT>x</script>\"},"
                                    "{\"file\":\"index\",\"entry\":\"bad2\",\"lang\":\"de\",\"content\":\"<img src=a onerror =x>\"},"
                                    "{\"file\":\"index\",\"entry\":\"fine\",\"lang\":\"de\",\"content\":\"<b>Stay</b> online = good\"},"
                                    "7]"));
    // "index.htm" was stored under "index", and the French level, not in the table before, was
    // made by the merge.
    EXPECT_EQ(text("index", "title", "fr"), "Titre");
    EXPECT_EQ(text("g", "yes", "de"), "Ja") << "no file: the general file";
    EXPECT_EQ(text("index", "title", "de"), "Titel") << "kept";
    // Plain markup passes, and so does "online = good" in running text, while bad2 has its
    // "onerror =x" inside a tag.
    EXPECT_EQ(text("index", "fine", "de"), "<b>Stay</b> online = good");
    EXPECT_EQ(text("index", "bad", "de"), "");
    EXPECT_EQ(text("index", "bad2", "de"), "");
    EXPECT_TRUE(was_logged("Language entry index lost has no language"));
    EXPECT_TRUE(was_logged("Translation de index bad carries script, refused"));
    EXPECT_EQ(read_whole("users/dict.json.bak"), before);
    std::string merged = read_whole("users/dict.json");
    EXPECT_NE(merged.find("\"Titre\""), std::string::npos);
    // An empty list is refused; a failure keeps the table; both rewrite the file.
    std::filesystem::remove("users/dict.json");
    // The file was just removed, so finding it afterwards proves that this call wrote it.
    fetch_translations_reply(200, S("[]"));
    EXPECT_EQ(text("index", "title", "de"), "Titel");
    EXPECT_EQ(read_whole("users/dict.json"), merged);
    std::filesystem::remove("users/dict.json");
    // The array is well-formed and would merge under a 2xx code; the 500 alone keeps it out.
    fetch_translations_reply(500, S("[{\"file\":\"g\",\"entry\":\"e\",\"lang\":\"de\",\"content\":\"no\"}]"));
    EXPECT_EQ(text("g", "e", "de"), "");
    EXPECT_EQ(read_whole("users/dict.json"), merged);
}

TEST(TranslationService, RequestBodies)
{
    std::string version = telsrvd_version;
    EXPECT_EQ(to_std(translation_fetch_body()), "{\"action\":\"get-latest\",\"code\":\"" + version + "\"}");
    EXPECT_EQ(to_std(translation_update_body(S("index"), S("title"), S("de"), S("Ti\"tel"))),
              "{\"action\":\"add-translation\",\r\n\"file\":\"index\",\r\n\"entry\":\"title\",\r\n\"lang\":\"de\",\r\n"
              "\"user\":\"" + version + "\",\r\n\"content\":\"Ti\\\"tel\"}");
}

TEST(TranslationService, SplitsTheId)
{
    // Runs of '#' count as one separator: "##a##b" gives "a" and "b". A single part is the entry
    // and takes its file from page, so "a#" gives "p" and "a"; an empty id keeps the page and has
    // an empty entry.
    const struct {
        const char* id;
        const char* page;
        const char* file;
        const char* entry;
    } rows[] = {
        { "title", "index", "index", "title" },
        { "other.htm#title", "index", "other.htm", "title" },
        { "##a##b", "p", "a", "b" },
        { "a#", "p", "p", "a" },
        { "", "p", "p", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        str file, entry;
        split_translation_id(str_from_cstr(r.id), str_from_cstr(r.page), file, entry);
        EXPECT_EQ(to_std(file), r.file);
        EXPECT_EQ(to_std(entry), r.entry);
    }
}

} // namespace
