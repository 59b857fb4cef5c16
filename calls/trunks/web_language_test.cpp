#include "calls/trunks/web_language.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"
#include "config/settings.h"
#include "core/setting_names.h"

using namespace control_test;

// Each row sets the levels' choices and asks for one account (or domain).
TEST(WebLanguage, FallsBackFromAccountToDomainToSystemToEnglish)
{
    harness h;
    clear_table(conferences);
    clear_table(ivrnodes);
    int extension = h.add_extension("100");
    int node = h.add_account("200", "ivrnodes");
    int room = h.add_account("300", "conferences");
    int room_row = to_int(get(users, room, users_id));
    static const struct {
        const char* name;
        const char* extension_lang;  // extension's lang_web
        const char* room_lang;       // conference room's language
        const char* domain_lang;     // domain's lang_web
        const char* system_lang;     // setting language_web
        int who;                     // 0 extension, 1 IVR node, 2 room, 3 domain 0
        const char* want;
    } rows[] = {
        { "extension's own", "fr", "", "de", "es", 0, "fr" },
        { "extension without one takes the domain's", "", "", "de", "es", 0, "de" },
        { "an IVR node takes the domain's", "", "", "de", "es", 1, "de" },
        { "a room's own", "", "it", "de", "es", 2, "it" },
        { "a room without one", "", "", "de", "es", 2, "de" },
        { "domain 0 skips the domain", "", "", "de", "es", 3, "es" },
        { "nothing anywhere", "", "", "", "", 0, "en" },
        { "system only", "", "", "", "nl", 1, "nl" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        set_account_setting(extension, S("lang_web"), S(r.extension_lang));
        // Another account type's own language column stays out of it.
        set(ivrnodes, to_int(get(users, node, users_id)), ivrnodes_language, S("sv"), false, false);
        set(conferences, room_row, conferences_language, S(r.room_lang), false, false);
        set(domains, h.domain, domains_lang_web, S(r.domain_lang), false, false);
        ctrl_write_registry(SETTING_LANGUAGE_WEB, S(r.system_lang), false);
        int accounts[] = { extension, node, room };
        str got = r.who == 3 ? domain_web_language(0) : account_web_language(accounts[r.who]);
        EXPECT_EQ(to_std(got), r.want);
    }
}
