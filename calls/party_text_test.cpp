// Call parties in report form, from the name-address texts of call records.
#include "calls/party_text.h"

#include <gtest/gtest.h>

#include "config/config_hooks.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

str translate_anonymous(const str& file, const str& entry, const str& language)
{
    if (to_std(file) == "usr_core_files" && to_std(entry) == "anonymous" && to_std(language) == "de")
        return str_from_cstr("Anonym");
    return str();
}

} // namespace

TEST(FormatCallParty, NumberNameHostAndAnonymous)
{
    build_tables();
    init_setting_defaults();
    config_install();
    clear_table(domains);
    int d = create_row(domains, false);
    set(domains, d, domains_name, str_from_cstr("pbx.example"), false, false);
    static const struct {
        const char* party;
        const char* extra;
        const char* want;
    } rows[] = {
        { "\"Jo Doe\" <sip:40@pbx.example>", "", "Jo Doe (40)" },
        { "<sip:40@PBX.example>", "", "40" },
        { "sip:40@pbx.example", "", "40" },
        { "\"40\" <sip:40@pbx.example>", "", "40" },
        { "<sip:40@pbx.example>", "cell", "40 (cell)" },
        { "<sip:jo@other.example>", "", "jo@other.example" },
        { "<sip:+4930123@carrier.example;user=phone>", "", "+4930123" },
        { "\"<b>Bold</b>\" <sip:41@pbx.example>", "", "<b>Bold</b> (41)" },
        { "<sip:pbx.example>", "", "Unknown" },
        { "", "", "Unknown" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(format_call_party(str_from_cstr(r.party), d, str_from_cstr(r.extra))), r.want)
            << r.party;

    config_hooks.translate = translate_anonymous;
    set(domains, d, domains_lang_web, str_from_cstr("de"), false, false);
    EXPECT_EQ(to_std(format_call_party(str_from_cstr("<sip:pbx.example>"), d, str())), "Anonym");
    config_hooks.translate = nullptr;

    call_party_parts p = read_call_party(str_from_cstr("\"A \\\"B\\\"\" <sip:7@Host.Example;user=phone>;tag=x"));
    EXPECT_EQ(to_std(p.display), "A \"B\"");
    EXPECT_EQ(to_std(p.user), "7");
    EXPECT_EQ(to_std(p.host), "host.example");
    EXPECT_TRUE(p.user_phone);
}
