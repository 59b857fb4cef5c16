// The mail templates with the web server's translation table as start-up
// installs it: a "{lng}" text of the template's own file in the reader's
// language, else of the general file "g", else the same in English.
#include <gtest/gtest.h>

#include "config/config_hooks.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "features/email/mail_template.h"
#include "web/server/translations.h"
#include "web/web_install.h"

namespace {


TEST(MailTemplateTranslation, OwnFileThenGeneralThenEnglish)
{
    web_install();
    clear_translations();
    set_translation(S("email_missed"), S("title"), S("de"), S("Verpasst von {from}"));
    set_translation(S("g"), S("title"), S("de"), S("Allgemein"));
    set_translation(S("g"), S("hello"), S("de"), S("Hallo {name/Gast}"));
    set_translation(S("email_missed"), S("footer"), S("en"), S("Sent by {name}"));
    set_translation(S("g"), S("only_en"), S("en"), S("general english"));
    static const struct {
        const char* text;
        const char* lang; // "" for no variable
        const char* want;
    } rows[] = {
        { "{lng title}", "de", "Verpasst von 40" },
        { "{lng hello}", "de", "Hallo Gast" },
        { "{lng footer}", "de", "Sent by" },
        { "{lng only_en}", "de", "general english" },
        { "{lng title}", "", "" },
        { "{ssi li title}", "de", "Verpasst von {from}" },
        { "[{lng nowhere}]", "fr", "[]" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + r.lang);
        template_vars v;
        v[S("from")] = S("40");
        v[S("name")] = str();
        if (*r.lang != '\0')
            v[S("lang")] = S(r.lang);
        mail_header_list headers;
        EXPECT_EQ(to_std(render_mail_template(S(r.text), 0, v, S("email_missed.htm"), headers)),
                  r.want);
    }
    clear_translations();
    config_hooks.translate = nullptr;
}

} // namespace
