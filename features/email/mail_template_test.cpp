/*
 * Renders small templates through the public functions and compares the body, the header pairs and
 * the log with what is wanted. Most cases are rows of template text, variables and results, which
 * check() runs with fresh variables and headers. The fixture sets up tables, settings and log
 * capture before each test and puts fakes in place of the translator and the link maker, then
 * resets the hooks afterwards. Includes are read from real files in a "templates" folder under the
 * working directory, so the tests must be able to write there.
 */
#include "features/email/mail_template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "calls/feature_services.h"
#include "config/config_hooks.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/version.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


// Translations as (file key, entry, language); a miss is empty.
std::map<std::string, std::string>& dictionary()
{
    // Filled anew by each SetUp; the keys join the three parts with "|", as in "inc|part|en".
    static std::map<std::string, std::string> d;
    return d;
}

// A miss gives an empty text, not the key, so an unknown entry leaves nothing between the brackets
// in "[{lng missing}]".
str fake_translate(const str& file_key, const str& entry, const str& language)
{
    auto it = dictionary().find(to_std(file_key) + "|" + to_std(entry) + "|" + to_std(language));
    return it == dictionary().end() ? str() : from_std(it->second);
}

// Puts account and destination into the link unchanged, so a test can see exactly what the engine
// handed over.
str fake_action_url(int account, const str& destination)
{
    return from_std("https://pbx.example:8443/remote_call.htm?user=" + std::to_string(account) +
                    "&dest=" + to_std(destination));
}

// "a=1;b=" as variables (no ';' or '=' in values).
template_vars vars(const std::string& list)
{
    template_vars v;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        size_t eq = item.find('=');
        // "s=" makes a variable with an empty value and "" makes none; the section tests need
        // both. A name without "=" gets an empty value too, since substr then takes the whole item
        // as the name.
        if (!item.empty())
            v[from_std(item.substr(0, eq))] = from_std(eq == std::string::npos ? "" : item.substr(eq + 1));
        start = end + 1;
    }
    return v;
}

// Pairs appear in list order, as in "Subject:One|Subject:Two", so order and repeated names are
// compared too.
std::string headers_text(const mail_header_list& headers)
{
    std::string out;
    for (const str_pair& h : headers)
        out += (out.empty() ? "" : "|") + to_std(h.first) + ":" + to_std(h.second);
    return out;
}

std::string whole_log()
{
    std::string out;
    for (const std::string& line : logged_lines())
        out += line + "\n";
    return out;
}

class MailTemplate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tables and settings are global, so they are built and cleared afresh here; rows left by
        // an earlier test would otherwise still be there.
        build_tables();
        init_setting_defaults();
        config_install();
        log_capture_all();
        clear_table(users);
        clear_table(user_alias);
        clear_table(extensions);
        clear_table(domains);
        // Saved before it is replaced; TearDown puts it back, since the hooks are shared by the
        // whole process.
        saved_translate = config_hooks.translate;
        config_hooks.translate = fake_translate;
        feature_hooks.action_url = fake_action_url;
        dictionary() = {
            { "email_welcome|greeting|de", "Hallo {name}" },
            { "email_welcome|greeting|en", "Hello {name}" },
            { "inc|part|en", "from the include" },
        };
        // The folder and its files stay after the test; write_file overwrites them by name.
        // set_email_dir makes the include lookup find them.
        std::filesystem::create_directories("templates");
        set_email_dir(from_std("templates"));
        ctrl_write_registry(SETTING_HTTP_CONTENT, S("plain"), false);
    }
    void TearDown() override
    {
        config_hooks.translate = saved_translate;
        feature_hooks = feature_services();
        set_email_dir(str());
        init_setting_defaults();
        clear_log();
    }
    static void write_file(const std::string& name, const std::string& text)
    {
        // Binary mode keeps line ends as given, and the temporary stream closes at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream("templates/" + name, std::ios::binary) << text;
    }
    str (*saved_translate)(const str&, const str&, const str&) = nullptr;
};

struct template_case {
    const char* text;
    const char* variables;
    const char* want;
    const char* want_headers;
};

// The name picks the translations: "email_welcome.htm" looks under "email_welcome", where SetUp
// put "greeting".
void check(const template_case& c, const char* name = "email_welcome.htm")
{
    SCOPED_TRACE(std::string(c.text) + " with " + c.variables);
    template_vars v = vars(c.variables);
    mail_header_list headers;
    EXPECT_EQ(to_std(render_mail_template(from_std(c.text), 0, v, str_from_cstr(name), headers)),
              c.want);
    EXPECT_EQ(headers_text(headers), c.want_headers);
}

TEST_F(MailTemplate, DirectivesSectionsAndHeaders)
{
    // In the nested row with a=1;b=3 the count goes from 0 to 1 at "start b 2" and back to 0 at
    // its stop, so only B is lost. With a=2;b=2 it is 1 from the first start to the last stop, and
    // only D remains.
    static const template_case rows[] = {
        // The tag word without case, the command words exactly.
        { "{SSI variable x}", "x=1", "1", "" },
        { "{ssi VARIABLE x}", "x=1", "", "" },
        { "{  ssi \t variable\nx }", "x=1", "1", "" },
        { "[{ssi variable y}]", "x=1", "[]", "" },
        { "{ssi htmvar x}", "x=<b>&", "&#60;b&#62;&#38;", "" },
        { "{ssi bogus x}{ssi}", "x=1", "", "" },
        // Sections: written when the variable holds the value.
        { "a{ssi start s busy}B{ssi stop s busy}c", "s=busy", "aBc", "" },
        { "a{ssi start s busy}B{ssi stop s busy}c", "s=idle", "ac", "" },
        { "a{ssi start s busy}B{ssi stop s busy}c", "", "ac", "" },
        { "{ssi start s}X{ssi stop s}", "s=", "X", "" },
        { "{ssi start s}X{ssi stop s}", "", "", "" },
        // Nesting, and what a suppressed section's directives do.
        { "{ssi start a 1}A{ssi start b 2}B{ssi stop b 2}C{ssi stop a 1}D", "a=1;b=2", "ABCD", "" },
        { "{ssi start a 1}A{ssi start b 2}B{ssi stop b 2}C{ssi stop a 1}D", "a=1;b=3", "ACD", "" },
        { "{ssi start a 1}A{ssi start b 2}B{ssi stop b 2}C{ssi stop a 1}D", "a=2;b=2", "D", "" },
        { "{ssi start a 1}{ssi header Subject}S{ssi header}{ssi stop a 1}", "a=0", "", "" },
        // A stray stop silences until a start brings the count back.
        { "x{ssi stop y}z{lng greeting}{ssi variable q}{ssi start y}w", "q=1", "xw", "" },
        // Headers: all that is written until the next "header".
        { "Hi{ssi header sms}text {ssi variable x}\n", "x=1", "Hi", "sms:text 1\n" },
        { "{ssi header Subject}One{ssi header}{ssi header Subject}Two{ssi header}Body", "",
          "Body", "Subject:One|Subject:Two" },
        { "{ssi header Subject}A{ssi header Subject}B{ssi header}", "", "", "Subject:AB" },
        { "{ssi header X-A}v{ssi header}[{ssi varh x-a}]", "", "[v]", "X-A:v" },
        { "  \r\n\t{ssi header Subject}S{ssi header}\n ", "", "", "Subject:S" },
        // Other braces stay; an unclosed one ends tag processing.
        { "p {color: red} q", "", "p {color: red} q", "" },
        { "a {ssi variable x", "x=1", "a {ssi variable x", "" },
        { "{ssi variable x} {", "x=1", "1 {", "" },
        // Enumerations: first matching key without case, form-decoded text.
        { "{ssi enum st busy=Busy+now idle=%41vail =Empty}", "st=BUSY", "Busy now", "" },
        { "{ssi enum st busy=Busy+now idle=%41vail =Empty}", "st=idle", "Avail", "" },
        { "{ssi enum st busy=Busy+now idle=%41vail =Empty}", "st=", "Empty", "" },
        { "{ssi enum st busy=Busy+now idle=%41vail}", "st=away", "", "" },
        { "{ssi enum st busy=Busy}", "", "", "" },
        // "&" is a line feed, "=" a colon, as in a form.
        { "{ssi enum st a==x=y&z}", "st=a", "x:y\nz", "" },
        // Translations of the template's file in the reader's language.
        { "{lng greeting}", "lang=de;name=Jo", "Hallo Jo", "" },
        { "{LNG greeting}", "name=Jo", "Hello Jo", "" },
        { "{ssi li greeting}", "lang=de;name=Jo", "Hallo {name}", "" },
        { "[{lng missing}]", "", "[]", "" },
        // Codes for a click-to-dial page only with an account.
        { "{ssi c2dcode n}", "n=<1>;user=3", "&#60;1&#62;", "" },
        { "{ssi c2dcode n}", "n=<1>", "", "" },
    };
    for (const auto& r : rows)
        check(r);
}

TEST_F(MailTemplate, ClickToDialLinksAndImages)
{
    int d = create_row(domains, false);
    set(domains, d, domains_name, S("pbx.example"), false, false);
    // The account gets its names through the extensions row given in users_id, and its number
    // through the alias row. The blank and the "&" in the names show that the address-book link
    // encodes them, as %20 and %26.
    int account = create_row(users, false);
    int ext = create_row(extensions, false);
    set(users, account, users_type, S("extensions"), false, false);
    set(users, account, users_id, str_from_int(ext), false, false);
    set(users, account, users_domain, str_from_int(d), false, false);
    int alias = create_row(user_alias, false);
    set(user_alias, alias, user_alias_name, S("40"), false, false);
    set(users, account, users_alias, str_from_int(alias), false, false);
    set(extensions, ext, extensions_first_name, S("Ada B"), false, false);
    set(extensions, ext, extensions_display_name, S("Love&lace"), false, false);
    std::string user = "user=" + std::to_string(account);
    std::string link = "https://pbx.example:8443/remote_call.htm?user=" + std::to_string(account) +
                       "&dest=";
    template_vars v = vars(user + ";n=<9>");
    mail_header_list headers;
    EXPECT_EQ(to_std(render_mail_template(S("{ssi c2d n}"), d, v, S("t.htm"), headers)),
              "<a href=\"" + link + "<9>\">&#60;9&#62;</a>");
    // Indexing adds an empty "images" when there is none, so this holds for an absent variable as
    // well as an empty one.
    EXPECT_EQ(to_std(v[S("images")]), "");

    // The variable images starts with logo.png to show that new names are appended after it, link
    // image first.
    v = vars(user + ";n=12;images=logo.png");
    EXPECT_EQ(to_std(render_mail_template(S("{ssi c2d n call.png book.png}"), d, v, S("t.htm"),
                                          headers)),
              "<a href=\"" + link + "12\"><img src=\"cid:call.png\"></a>"
              "<a href=\"https://pbx.example:8443/usr_adrbook.htm?first=Ada%20B&last=Love%26lace&"
              "number=40&speed=&cmc=&addadrbook=Create\"><img src=\"cid:book.png\"></a>");
    EXPECT_EQ(to_std(v[S("images")]), "logo.png call.png book.png");

    // No account, account 0, an image name that would be a path.
    static const char* const none[][2] = {
        { "{ssi c2d n}", "n=12" },
        { "{ssi c2d n}", "n=12;user=0" },
        { "{ssi c2d n}", "user=5" },
        { "{ssi c2d n ../../etc/passwd}", "n=12;user=5" },
        { "{ssi c2d n /abs.png}", "n=12;user=5" },
    };
    // Account 5 needs no row: the fake link maker takes any number, and none of these rows gets as
    // far as reading the account's names.
    for (const auto& r : none) {
        SCOPED_TRACE(r[0]);
        v = vars(r[1]);
        EXPECT_EQ(to_std(render_mail_template(S(r[0]), d, v, S("t.htm"), headers)), "");
        EXPECT_EQ(to_std(v[S("images")]), "");
    }
    EXPECT_NE(whole_log().find("refusing the image name ../../etc/passwd"), std::string::npos);

    // Without the web interface's link maker there is no link.
    feature_hooks.action_url = nullptr;
    v = vars(user + ";n=12");
    EXPECT_EQ(to_std(render_mail_template(S("{ssi c2d n}"), d, v, S("t.htm"), headers)), "");
}

TEST_F(MailTemplate, IncludedFilesAndTheirLimits)
{
    // The include has its own translation file, "inc", but shares the variables and the header
    // list, so its Subject comes out in the mail's headers.
    write_file("inc.htm", "[{ssi variable x}|{lng part}|{ssi header Subject}S{ssi header}]");
    // Each level writes one L before asking for the next; the eighth L is written at depth 8,
    // where the include is refused.
    write_file("loop.htm", "L{ssi file loop.htm}");
    static const template_case rows[] = {
        { "a{ssi file inc.htm}b", "x=1", "a[1|from the include|]b", "Subject:S" },
        { "a{ssi file missing.htm}b", "", "ab", "" },
        { "a{ssi file ../inc.htm}b", "x=1", "ab", "" },
        { "a{ssi file /etc/passwd}b", "", "ab", "" },
        { "a{ssi file sub/../../inc.htm}b", "", "ab", "" },
        // Eight levels, then the include is refused.
        { "{ssi file loop.htm}", "", "LLLLLLLL", "" },
    };
    for (const auto& r : rows)
        check(r);
    // In the body a refused include looks just like a missing file, so the log is what tells them
    // apart.
    std::string log = whole_log();
    EXPECT_NE(log.find("refusing the file name ../inc.htm"), std::string::npos);
    EXPECT_NE(log.find("refusing the file name /etc/passwd"), std::string::npos);
    EXPECT_NE(log.find("refusing the nested file name loop.htm"), std::string::npos);
}

TEST_F(MailTemplate, MakerTexts)
{
    // {0} stands for the build year and {x} for a mail variable; both are replaced in one text.
    ctrl_write_registry(SETTING_APP_COPYRIGHT, S("(c) {0} Maker {x}"), false);
    ctrl_write_registry(SETTING_APP_BANNER_VM, S("https://img.example/vm.png"), false);
    // Taken from the build date itself, so the test holds in whatever year it is built.
    std::string year = std::string(telsrvd_build_date).substr(0, 4);
    static const template_case rows[] = {
        { "{ssi oem banner}{ssi oem nothing}", "", "", "" },
        { "{ssi oem vmbanner}", "", "https://img.example/vm.png", "" },
    };
    for (const auto& r : rows)
        check(r);
    // Rendered here and not through check(), because the variables are looked at afterwards: the
    // year must not remain in them under "0".
    template_vars v = vars("x=X");
    mail_header_list headers;
    EXPECT_EQ(to_std(render_mail_template(S("{ssi oem copyright}"), 0, v, S("t.htm"), headers)),
              "(c) " + year + " Maker X");
    EXPECT_EQ(v.count(S("0")), 0u);
}

TEST_F(MailTemplate, TitleAndOrigin)
{
    // The last row has its closing tag at 0, so nothing lies before it and the later opening tag
    // is not used.
    static const struct {
        const char* html;
        const char* want;
    } titles[] = {
        { "<html><TITLE>Voicemail from 40</Title></html>", "Voicemail from 40" },
        { "<title>a</title><title>b</title>", "a" },
        { "<title>x<title>y</title>", "y" },
        { "<title></title>", "" },
        { "no title here", "" },
        { "</title><title>late", "" },
    };
    int serial = 0;
    for (const auto& t : titles) {
        SCOPED_TRACE(t.html);
        // A marker between the cases: the log folds a repeated line.
        std::string marker = "marker " + std::to_string(++serial);
        log_add_message_global(LOG_EMAIL, 0, 0, from_std(marker), empty_str);
        EXPECT_EQ(to_std(html_title(S(t.html))), t.want);
        std::string log = whole_log();
        // Lines of earlier cases are still in the log, so only what follows this case's marker
        // counts.
        std::string after = log.substr(log.find(marker));
        // The line is wanted exactly when the title is empty, whether no tag was found or an empty
        // one.
        EXPECT_EQ(after.find("Could not find title tag in html document") != std::string::npos,
                  *t.want == '\0');
    }
    static const char* const origins[][2] = {
        { "https://pbx.example/remote_call.htm?x=1", "https://pbx.example:443" },
        { "HTTP://h.example:8080/p", "http://h.example:8080" },
        { "http://h.example", "http://h.example:80" },
        { "ftp://h.example/x", "://" },
        { "", "://" },
    };
    for (const auto& o : origins)
        EXPECT_EQ(to_std(url_origin(S(o[0]))), o[1]) << o[0];
}

} // namespace
