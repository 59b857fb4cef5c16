// Locale, time, page, audio and provisioning natives: dates against
// Python's zoneinfo, time zones of domains and accounts, the audio path
// rules, pages and translations, and what pnpFile hands the template
// engine.
#include <filesystem>
#include <fstream>

#include "calls/script_services.h"
#include "config/accounts.h"
#include "config/audio_languages.h"
#include "config/config_hooks.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "formats/timezone_file.h"
#include "script/script_test_util.h"
#include "store/schema.h"
#include "store/store_install.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {


class ScriptLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("locale");
        fs::create_directories("locale");
        fs::current_path("locale");
        // The readers of settings, names and zones, and the file layer's
        // table access, as start-up installs them.
        config_install();
        store_install();
        build_tables();
        load_timezones_text(from_std(read_whole(source_path("core/testdata/timezones.xml"))));
        local = create_row(domains, false);
        set(domains, local, domains_name, S("pbx.example"), false, false);
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(local), false, false);
        set(domain_alias, alias, domain_alias_name, S("pbx.example"), false, false);
        alice = to_int(create_user(local, 0, { S("40"), S("alice") }, S("extensions"), 1, 1));
        ext_row = create_row(extensions, false);
        set(users, alice, users_id, str_from_int(ext_row), false, false);
    }
    void TearDown() override
    {
        config_hooks.translate = nullptr;
        script_service_hooks.pnp_expand_template = nullptr;
        ctrl_write_setting(SETTING_TIMEZONE, str());
        fs::current_path("..");
    }
    int local = 0, alice = 0, ext_row = 0;
};

TEST_F(ScriptLocale, DatesMatchZoneinfo)
{
    script_harness h;
    static const struct {
        const char* zone;
        int64_t seconds;
    } rows[] = {
        { "Europe/Berlin", 1774745999 },  { "Europe/Berlin", 1774746000 },  // 2026-03-29 01:59:59 / 03:00 local
        { "Europe/Berlin", 1792889999 },  { "Europe/Berlin", 1792890000 },  // 2026-10-25 back to standard time
        { "Europe/Berlin", 1782772200 },  // 00:30 local on a summer day
        { "America/New_York", 1773557999 }, { "America/New_York", 1773558000 },
        { "America/New_York", 1793516399 }, { "America/New_York", 1793516400 },
        { "America/New_York", 1782793800 },
        { "Europe/Berlin", 2208988800 },  { "America/New_York", 2208988800 },  // 2040-01-01 00:00 UTC
    };
    for (const auto& r : rows) {
        std::string t = std::to_string(r.seconds);
        SCOPED_TRACE(std::string(r.zone) + " " + t);
        std::string want = run_checked(
            "python3 -c \"import datetime,zoneinfo\n"
            "d=datetime.datetime.fromtimestamp(" + t + ", zoneinfo.ZoneInfo('" + r.zone + "'))\n"
            "days=(" + t + " + int(d.utcoffset().total_seconds()))//86400\n"
            "print('%d %d %d %d %d %d %d %d 0' % (d.year, d.month, d.day, d.hour, d.minute, d.second,"
            " d.isoweekday() % 7, (days + 4)//7))\"");
        ASSERT_FALSE(want.empty());
        want.pop_back();
        EXPECT_EQ(h.run(std::string("var d = system.date('") + r.zone + "', " + t + "); var o = [];"
                        "for (var k in d) o.push(d[k]); console.log(o.join(' '));"),
                  std::vector<std::string>{ want });
    }
}

TEST_F(ScriptLocale, DateFieldsOrderAndFallbacks)
{
    script_harness h;
    expect_js_cases(h, {
        { "console.log(JSON.stringify(system.date('GMT', 0)));",
          { "{\"year\":1970,\"month\":1,\"day\":1,\"hours\":0,\"minutes\":0,\"seconds\":0,\"wday\":4,"
            "\"week\":0,\"milliseconds\":0}" } },
        { "var d = system.date('GMT', 259200); console.log(String(d.wday), String(d.week));", { "0 1" } },
        { "console.log(String(JSON.stringify(system.date('No/Such', 0)) === JSON.stringify(system.date('GMT', 0))));",
          { "true" } },
        { "var d = system.date('GMT'); console.log(String(d.year >= 2026), String(d.milliseconds < 1000));",
          { "true true" } },
    });
}

TEST_F(ScriptLocale, TimeZonesOfSystemDomainAndAccount)
{
    script_harness h;
    ctrl_write_setting(SETTING_TIMEZONE, S("Europe/Berlin"));
    set(domains, local, domains_tz, S("America/New_York"), false, false);
    set(extensions, ext_row, extensions_tz, S("Asia/Tokyo"), false, false);
    std::string d = std::to_string(local), a = std::to_string(alice);
    expect_js_cases(h, {
        { "console.log(system.timeZone(), system.timeZone('pbx.example'), system.timeZone(" + d + ", 'alice'),"
          " system.timeZone(" + d + ", " + a + "), system.timeZone(" + d + ", 'nobody'), system.timeZone(999));",
          { "Europe/Berlin America/New_York Asia/Tokyo Asia/Tokyo Europe/Berlin Europe/Berlin" } },
    });
}

TEST_F(ScriptLocale, AudioFilesOnlyInTopLevelAudioFolders)
{
    script_harness h;
    expect_js_cases(h, {
        { "system.addAudioFile('audio_xx/hello.wav', 'RIFF'); console.log(String(system.hasAudioFile('audio_xx/hello.wav')),"
          " String(system.hasAudioFile('audio_xx\\\\hello.wav')), String(system.hasAudioFile('audio_xx/none.wav')));",
          { "true true false" } },
        { "var bad = ['audio_xx/a/b.wav', 'music/x.wav', 'audio/x.wav', 'audio_xx/..', 'audio_xx/', '/audio_xx/x.wav',"
          " 'audio_xx\\\\..\\\\x'];"
          "for (var i = 0; i < bad.length; i++) { system.addAudioFile(bad[i], 'RIFF');"
          " console.log(bad[i] + ' ' + system.hasAudioFile(bad[i])); }",
          { "audio_xx/a/b.wav false", "music/x.wav false", "audio/x.wav false", "audio_xx/.. false",
            "audio_xx/ false", "/audio_xx/x.wav false", "audio_xx\\..\\x false" } },
    });
    // Prompts and tones added by a script are languages at once.
    EXPECT_EQ(h.run("system.addAudioFile('audio_zz/bi_1.wav', 'RIFF'); system.addAudioFile('audio_yy\\\\ringback.wav', 'RIFF');"
                    "system.addAudioFile('audio_moh/bi_1.wav', 'RIFF');"),
              std::vector<std::string>{});
    EXPECT_EQ(to_std(audio_prompt_languages()), "zz");
    EXPECT_EQ(to_std(audio_tone_languages()), "yy");
    EXPECT_FALSE(fs::exists("audio_xx/a"));
    EXPECT_FALSE(fs::exists("music"));
    EXPECT_FALSE(fs::exists("audio"));
}

TEST_F(ScriptLocale, PagesAndTranslations)
{
    script_harness h;
    fs::create_directories("pages");
    std::ofstream("pages/page.htm", std::ios::binary) << "\xEF\xBB\xBF" "stock page";
    set_admin_dir(S("pages"));
    ctrl_write_setting(SETTING_HTTP_CONTENT, S("all"));
    int row = create_row(webpages, false);
    set(webpages, row, S("name"), S("page.htm"), false, false);
    set(webpages, row, S("domain"), str_from_int(local), false, false);
    set(webpages, row, S("user"), str_from_int(alice), false, false);
    set(webpages, row, S("content"), S("alice's page"), false, false);
    config_hooks.translate = [](const str& key, const str& entry, const str& language) {
        return to_std(key) + "/" + to_std(entry) + "/" + to_std(language) == "page/hello/de" ? S("Hallo")
                                                                                             : str();
    };
    expect_js_cases(h, {
        { "console.log(system.getPage('page.htm', 'pbx.example', 'alice'), '|', system.getPage('page.htm', "
          + std::to_string(local) + ", 'nobody'));",
          { "alice's page | stock page" } },
        { "console.log(system.lang('de', 'page.htm', 'hello'), '[' + system.lang('de', 'page.htm', 'bye') + ']');",
          { "Hallo []" } },
    });
    ctrl_write_setting(SETTING_HTTP_CONTENT, str());
}

struct expand_call {
    int domain = -1;
    std::string text, file, encoding;
    std::vector<int> accounts;
    std::map<std::string, std::string> attributes;
    int depth = -1;
};
expand_call last_expand;

TEST_F(ScriptLocale, PnpFileHandsTheRequestToTheTemplateEngine)
{
    script_harness h;
    int mac_row = create_row(macs, false);
    set(macs, mac_row, macs_adr, S("001122AABBCC"), false, false);
    set(macs, mac_row, macs_rps, S("redirected"), false, false);
    int tmpl = create_row(webpages, false);
    set(webpages, tmpl, S("name"), S("phone.cfg"), false, false);
    set(webpages, tmpl, S("domain"), str_from_int(local), false, false);
    set(webpages, tmpl, S("content"), S("template {mac}"), false, false);
    script_service_hooks.pnp_expand_template = [](int domain, const str& text, const str& file, const str& encoding,
                                                  const std::vector<int>& accounts,
                                                  const std::map<str, str>& attributes, int depth,
                                                  std::map<str, int>&) {
        last_expand = expand_call();
        last_expand.domain = domain;
        last_expand.text = to_std(text);
        last_expand.file = to_std(file);
        last_expand.encoding = to_std(encoding);
        last_expand.accounts = accounts;
        for (const auto& a : attributes)
            last_expand.attributes[to_std(a.first)] = to_std(a.second);
        last_expand.depth = depth;
        return S("rendered");
    };
    expect_js_cases(h, {
        { "console.log('[' + system.pnpFile('phone.cfg') + ']', '[' + system.pnpFile({ filename: '' }) + ']');",
          { "[] []" } },
        { "console.log(system.pnpFile({ users: ['alice', 'ghost', 40], attributes: { mac: '001122AABBCC',"
          " ip: '10.1.2.3', n: 5 }, domain: 'pbx.example', filename: 'phone.cfg' }));",
          { "rendered" } },
    });
    EXPECT_EQ(last_expand.domain, local);
    EXPECT_EQ(last_expand.text, "template {mac}");
    EXPECT_EQ(last_expand.file, "phone.cfg");
    EXPECT_EQ(last_expand.encoding, "ascii");
    EXPECT_EQ(last_expand.accounts, std::vector<int>{ alice });
    EXPECT_EQ(last_expand.depth, 0);
    EXPECT_EQ(last_expand.attributes, (std::map<std::string, std::string>{
                                          { "ip", std::string("\x0a\x01\x02\x03", 4) },
                                          { "mac", "001122AABBCC" }, { "n", "" }, { "rps", "redirected" } }));
}

} // namespace
