// What the web client reads before and after login, through the
// dispatcher: the page texts of a language with the English fallback, the
// language and time-zone lists, the edit mode of a session, the
// visibility document per caller and the style sheet's rules.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/version.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"
#include "web/server/translations.h"

namespace {

using rest_test::rest_reply;

// Translations are cleared both before and after a test. The tests compare whole response bodies,
// so a text left in the table by another test would show up as an extra member and fail them.
class WebInterface : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        clear_translations();
        ext = account("40");
    }
    void TearDown() override
    {
        clear_translations();
        RestTest::TearDown();
    }
    // Gives back a client at the wanted level. SESSION_LOGIN sorts above SESSION_USER and gets no
    // session() call, so it stands for a caller before login. A domain id goes in for the domain
    // and user levels, an account id for the user level alone. Two calls give two separate
    // sessions, which the edit mode test relies on.
    connection& as(int level)
    {
        connection& c = client();
        if (level <= SESSION_USER)
            session(c, level, level == SESSION_DOMAIN || level == SESSION_USER ? domain : 0,
                    level == SESSION_USER ? ext : 0);
        return c;
    }
    int ext = 0;
};

TEST_F(WebInterface, TranslationsFallBackToEnglishPerText)
{
    // The arguments are file, text name, language and text. The file is given without ".htm",
    // while the request paths and the expected members carry that ending.
    set_translation(S("index"), S("title"), S("en"), S("Home"));
    set_translation(S("index"), S("title"), S("de"), S("Start"));
    set_translation(S("index"), S("only_en"), S("en"), S("English only"));
    // This text has no English entry. The first case asks for German and still expects no only_de
    // member: the English entries decide which members appear, and the other language replaces
    // their values.
    set_translation(S("index"), S("only_de"), S("de"), S("Nur deutsch"));
    set_translation(S("users"), S("name"), S("en"), S("Name"));
    set_translation(S("users"), S("name"), S("de"), S("Benutzer"));
    set_translation(S("g"), S("copyright"), S("en"), S("(c) nobody"));
    set_translation(S("g"), S("yes"), S("en"), S("Yes"));
    set_translation(S("x"), S("t"), S("en"), S("X"));
    ctrl_write_setting(SETTING_APP_COPYRIGHT, S("(c) Operator"));
    // Bodies are compared as text, so the member order counts too: only_en comes before title
    // although title was set first. Empty entries between commas and a page with no texts add
    // nothing, as the case with ",x.htm,,nothing.htm," shows, and the unknown language xx gives
    // the English text.
    static const struct {
        const char* path;
        const char* want;
    } cases[] = {
        { "/rest/system/translation/de/index.htm,users.htm",
          "{\"index.htm#only_en\":\"English only\",\"index.htm#title\":\"Start\",\"users.htm#name\":\"Benutzer\"}" },
        { "/rest/system/translation/en/index.htm", "{\"index.htm#only_en\":\"English only\",\"index.htm#title\":\"Home\"}" },
        { "/rest/system/translation/xx/users.htm", "{\"users.htm#name\":\"Name\"}" },
        { "/rest/system/translation/en/g,x.htm", "{\"g#copyright\":\"(c) Operator\",\"g#yes\":\"Yes\",\"x.htm#t\":\"X\"}" },
        { "/rest/system/translation/de/,x.htm,,nothing.htm,", "{\"x.htm#t\":\"X\"}" },
        // The whole entry names the member, only its first word the file.
        { "/rest/system/translation/en/x.htm%20extra", "{\"x.htm extra#t\":\"X\"}" },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.path);
        rest_reply a = request(as(SESSION_LOGIN), "GET", r.path);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, r.want);
    }
    // Emptied so that the one entry counted below comes from the POST. The caller is an
    // administrator, so the 404 is about the method and not about rights.
    clear_log();
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "POST", "/rest/system/translation/de/x.htm").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

TEST_F(WebInterface, LocalizationListsLanguagesAndZones)
{
    // Two of the three lists get a value here. No setting is written for the tones, and the reply
    // is expected to show them as an empty array rather than leave the member out.
    ctrl_write_setting(SETTING_LANGUAGES_WEB, S("en de"));
    ctrl_write_setting(SETTING_LANGUAGES_AUDIO, S("en"));
    // The language's own code serves as the text name: the second argument is the language being
    // named, the third the language it is named in. So "en" has the German name "Englisch".
    set_translation(S("g"), S("en"), S("de"), S("Englisch"));
    set_translation(S("g"), S("de"), S("de"), S("Deutsch"));
    rest_reply plain = request(as(SESSION_LOGIN), "GET", "/rest/system/localization");
    ASSERT_EQ(plain.status, 200);
    // Everything before the zones is compared exactly, while the zones need only be an array. If
    // the member were absent, find() would give npos, substr() would return the whole body and the
    // comparison would fail.
    EXPECT_EQ(plain.body.substr(0, plain.body.find(",\"zones\":")), "{\"ivr\":[\"en\"],\"tone\":[],\"web\":[\"en\",\"de\"]");
    json_value v;
    json_parse(v, from_std(plain.body));
    ASSERT_TRUE(json_has_array(v, S("zones"))) << plain.body;

    // With a language in the path the entries change shape: a plain "en" becomes an object that
    // maps the code to its name, {"en":"Englisch"}.
    rest_reply german = request(as(SESSION_LOGIN), "GET", "/rest/system/localization/de");
    ASSERT_EQ(german.status, 200);
    EXPECT_EQ(german.body.substr(0, german.body.find(",\"zones\":")),
              "{\"ivr\":[{\"en\":\"Englisch\"}],\"tone\":[],\"web\":[{\"en\":\"Englisch\"},{\"de\":\"Deutsch\"}]");
    json_parse(v, from_std(german.body));
    EXPECT_TRUE(json_has_array(v, S("zones")));
    EXPECT_EQ(request(as(SESSION_LOGIN), "PUT", "/rest/system/localization").status, 404);
}

TEST_F(WebInterface, EditModeBelongsToTheSession)
{
    // The reference is kept for the whole test because the mode sits in this session. The first
    // GET fixes the starting state as "false".
    connection& admin = as(SESSION_ADMINISTRATOR);
    EXPECT_EQ(request(admin, "GET", "/rest/system/langedit").body, "false");
    // The cases run in order on the same session and build on each other. "true" is sent again
    // before "yes", so that the "false" after it shows the mode being switched off and not just
    // left off.
    static const struct {
        const char* body;
        const char* after;
    } cases[] = {
        { "{\"editmode\":\"true\"}", "true" },
        { "{\"editmode\":true}", "false" },   // only the string switches it on
        { "{\"editmode\":\"true\"}", "true" },
        { "{\"editmode\":\"yes\"}", "false" },
        { "not json", "false" },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.body);
        rest_reply a = request(admin, "POST", "/rest/system/langedit", r.body);
        EXPECT_EQ(a.status, 200);
        // The answer to a write is "true" even when the mode ends up off. It confirms the request;
        // the state has to be read with the GET that follows.
        EXPECT_EQ(a.body, "true");
        EXPECT_EQ(request(admin, "GET", "/rest/system/langedit").body, r.after);
    }
    // PUT works like POST and leaves the mode on for this session. Without that, the "false" read
    // by the second administrator on the next line would prove nothing.
    ASSERT_EQ(request(admin, "PUT", "/rest/system/langedit", "{\"editmode\":\"true\"}").status, 200);
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "GET", "/rest/system/langedit").body, "false") << "another session";
    EXPECT_EQ(request(as(SESSION_DOMAIN), "GET", "/rest/system/langedit").status, 403);
    EXPECT_EQ(request(as(SESSION_USER), "POST", "/rest/system/langedit", "{\"editmode\":\"true\"}").status, 403);
    clear_log();
    EXPECT_EQ(request(admin, "DELETE", "/rest/system/langedit").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call").size(), 1u);
}

TEST_F(WebInterface, VisibilityShowsWhatTheCallerMay)
{
    // The values come from different places, namely a setting, the registry, the domain row and
    // the account row, so that a case shows which of them a caller gets to see. The web language
    // differs between domain (fr) and account (de) to tell the two apart.
    ctrl_write_setting(SETTING_PASSWORD_POLICY, S("strong"));
    ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, S("false"), false);
    set(domains, domain, domains_mb_pinsize, S("6"), false, false);
    set(domains, domain, domains_country_code, S("49"), false, false);
    set(domains, domain, domains_area_code, S("30"), false, false);
    set(domains, domain, domains_spamreject, S("true"), false, false);
    set(domains, domain, domains_lang_web, S("fr"), false, false);
    set(extensions, ext, extensions_lang_web, S("de"), false, false);
    // The level and the query both matter. Before login, naming a domain adds the PIN length and
    // no more. A user gets the country and the rest when the query names the account too. The
    // registry's "false" for trunks reaches the domain administrator as a string, while the
    // administrator gets the boolean true regardless.
    static const struct {
        int level;
        const char* query;
        const char* want;
    } cases[] = {
        { SESSION_LOGIN, "", "{\"version\":V,\"password_policy\":\"strong\"}" },
        { SESSION_LOGIN, "domain=pbx.example&user=40", "{\"version\":V,\"password_policy\":\"strong\",\"pinlength\":6}" },
        { SESSION_USER, "domain=pbx.example&user=40",
          "{\"version\":V,\"password_policy\":\"strong\",\"pinlength\":6,\"country\":\"49\",\"area\":\"30\","
          "\"spamreject\":true,\"lastdigits\":false,\"lang\":\"de\"}" },
        { SESSION_USER, "domain=pbx.example",
          "{\"version\":V,\"password_policy\":\"strong\",\"pinlength\":6}" },
        { SESSION_DOMAIN, "domain=pbx.example",
          "{\"version\":V,\"password_policy\":\"strong\",\"pinlength\":6,\"country\":\"49\",\"area\":\"30\","
          "\"spamreject\":true,\"lastdigits\":false,\"ani_dom_admin\":\"true\",\"trunk_dom_admin\":\"false\","
          "\"dp_dom_admin\":\"true\",\"ac_dom_admin\":\"true\",\"lang\":\"fr\"}" },
        { SESSION_ADMINISTRATOR, "",
          "{\"version\":V,\"password_policy\":\"strong\",\"lang\":\"en\",\"ani_dom_admin\":true,"
          "\"trunk_dom_admin\":true,\"dp_dom_admin\":true,\"ac_dom_admin\":true}" },
        { SESSION_USER, "", "{\"version\":V,\"password_policy\":\"strong\"}" },
    };
    // The version is put in at run time. The first capital V in an expected text is the
    // placeholder, so a new case must not have another capital V before it.
    std::string version = "\"" + std::string(telsrvd_version) + "\"";
    for (const auto& r : cases) {
        SCOPED_TRACE(std::to_string(r.level) + " " + r.query);
        rest_reply a = request(as(r.level), "GET", "/rest/system/visibility", "", r.query);
        EXPECT_EQ(a.status, 200);
        std::string want = r.want;
        want.replace(want.find('V'), 1, version);
        EXPECT_EQ(a.body, want);
    }
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "POST", "/rest/system/visibility").status, 404);
    // Sets the registry entry back to empty, so that the "false" written above is not left behind
    // by this test.
    ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, str(), false);
}

TEST_F(WebInterface, TheStyleSheetHidesWhatTheCallerMayNotUse)
{
    // Returns the sheet for a fresh caller. domain_id is assigned after as(), so the default of 0
    // also applies to a domain administrator's connection. EXPECT is used because a gtest ASSERT
    // cannot return from a function that yields a value.
    auto sheet = [&](int level, int connection_domain = 0) {
        connection& c = as(level);
        c.domain_id = connection_domain;
        rest_reply a = request(c, "GET", "/rest/system/css");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "text/css");
        return a.body;
    };
    std::string anonymous = sheet(SESSION_LOGIN);
    // rfind() with position 0 can match only at the very start, so this demands that the sheet
    // opens with these two rules in this order.
    EXPECT_EQ(anonymous.rfind(".pbx-router{display:none}\n.pbx-iop{display:none}\n", 0), 0u) << anonymous;
    // The names are searched with their opening brace. Without it ".pbx-sms" would also be found
    // inside ".pbx-sms-local".
    for (const char* rule : { ".pbx-sys-admin{", ".pbx-super-admin{", ".pbx-billing{", ".pbx-counterpath{",
                              ".pbx-zoiper{" })
        EXPECT_NE(anonymous.find(rule), std::string::npos) << rule;
    EXPECT_EQ(anonymous.find(".pbx-cpe{"), std::string::npos) << "one domain, aliased localhost";
    EXPECT_EQ(anonymous.find(".pbx-trunk-dom-admin{"), std::string::npos);
    std::string super = sheet(SESSION_ADMINISTRATOR);
    EXPECT_EQ(super.find(".pbx-sys-admin{"), std::string::npos);
    EXPECT_EQ(super.find(".pbx-super-admin{"), std::string::npos);
    std::string system_admin = sheet(SESSION_ADMIN);
    EXPECT_EQ(system_admin.find(".pbx-sys-admin{"), std::string::npos);
    EXPECT_NE(system_admin.find(".pbx-super-admin{"), std::string::npos) << "only level 0 is the super administrator";

    // Switches that hide their parts, for callers without system rights.
    ctrl_write_setting(SETTING_USR_CHANGE_WATCH, S("false"));
    ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, S("false"), false);
    ctrl_write_setting(SETTING_EMAIL_GLOBAL, S("true"));
    std::string domain_admin = sheet(SESSION_DOMAIN);
    for (const char* rule : { ".pbx-change-watch{", ".pbx-trunk-dom-admin{", ".pbx-email-local{" })
        EXPECT_NE(domain_admin.find(rule), std::string::npos) << rule;
    // The trunk switch is still "false" here, yet the rule is absent: the switch does not touch an
    // administrator's sheet.
    EXPECT_EQ(sheet(SESSION_ADMINISTRATOR).find(".pbx-trunk-dom-admin{"), std::string::npos);
    ctrl_write_registry(SETTING_TRUNK_DOM_ADMIN, str(), false);

    // The SMS switch: the connection's domain, else the setting.
    static const struct {
        const char* column;
        const char* setting;
        // Both flags say whether the rule is in the sheet, so true means hidden. "false" hides
        // both parts, "true" hides the local one and "domain" hides neither. With an empty column
        // the setting is read in the same way.
        bool sms, sms_local;
    } sms[] = {
        { "domain", "false", false, false }, { "true", "false", false, true }, { "false", "domain", true, true },
        { "", "domain", false, false },      { "", "false", true, true },
    };
    for (const auto& r : sms) {
        SCOPED_TRACE(std::string(r.column) + "/" + r.setting);
        set(domains, domain, domains_sms_enabled, str_from_cstr(r.column), false, false);
        ctrl_write_setting(SETTING_SMS_DEFAULT_ENABLED, str_from_cstr(r.setting));
        // The domain comes from the connection and not from a login, so the switch already works
        // for a caller at login level.
        std::string s = sheet(SESSION_LOGIN, domain);
        EXPECT_EQ(s.find(".pbx-sms{") != std::string::npos, r.sms);
        EXPECT_EQ(s.find(".pbx-sms-local{") != std::string::npos, r.sms_local);
    }
    // A second domain brings in the rule that was absent from the anonymous sheet at the start of
    // the test.
    add_domain("second.example");
    EXPECT_NE(sheet(SESSION_LOGIN).find(".pbx-cpe{"), std::string::npos);
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "POST", "/rest/system/css").status, 404);
}

} // namespace
