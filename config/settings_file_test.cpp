// The settings file read over the defaults at start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/settings.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/startup_options.h"


namespace {

// Being present is what counts, not having text: both the empty pair of tags and
// <ip_sip_udp_port/> set "", while a setting that the file leaves out goes back to its default.
TEST(SettingsFile, ValuesOfTheFileOverTheDefaults)
{
    settings_file = str_from_cstr("pbx-test.xml");
    // The unknown element stands before sys_name, so the value of sys_name shows that reading goes
    // on past a name it does not know.
    ASSERT_TRUE(write_file(str_from_cstr("<?xml version=\"1.0\"?>\n"
                                         "<pbx-config>\n"
                                         "  <ip_http_port>8080</ip_http_port>\n"
                                         "  <!-- a comment -->\n"
                                         "  <IP_HTTPS_PORT></IP_HTTPS_PORT>\n"
                                         "  <no_such_setting>1</no_such_setting>\n"
                                         "  <ip_sip_udp_port/>\n"
                                         "  <sys_name>A &amp; B</sys_name>\n"
                                         "</pbx-config>\n"),
                           settings_file));
    ctrl_write_setting(SETTING_IP_SNMP_PORT, str_from_cstr("999")); // not in the file: back to its default
    init_setting_defaults();
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_HTTP_PORT)), "8080");
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_HTTPS_PORT)), ""); // names compare without case
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_SIP_UDP_PORT)), "");
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_SYS_NAME)), "A & B");
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_SNMP_PORT)), "161");
    unlink("pbx-test.xml");
}

TEST(SettingsFile, MissingFileWithoutTablesIsAFirstStart)
{
    settings_file = str_from_cstr("pbx-test.xml");
    // A file left by an earlier run would be read as settings, and this would no longer be a first
    // start.
    unlink("pbx-test.xml");
    // With 1 stored beforehand, the 80 below can come only from a reset to the default.
    ctrl_write_setting(SETTING_IP_HTTP_PORT, str_from_cstr("1"));
    EXPECT_TRUE(init_setting_defaults());
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_HTTP_PORT)), "80");
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_DHCP_MONITOR)), "67");
    // The new key is saved at once.
    EXPECT_NE(to_std(read_file(settings_file, true)).find("<random>"), std::string::npos);
    unlink("pbx-test.xml");
}

// A file the reader would take only in part is refused whole and left as
// it is: the start must not go on with a fresh key.
TEST(SettingsFile, FileThatDoesNotParseIsRefusedAndKept)
{
    // In order: wrong root, no markup, root never closed, bare ampersand, end tag cut short, empty
    // file. The third holds two complete elements, so it catches a reader that keeps what it got
    // before the error.
    const char* cases[] = {
        "<other><ip_http_port>1</ip_http_port></other>",
        "not xml",
        "<pbx-config>\n<ip_http_port>1</ip_http_port>\n<ip_dhcp_monitor>0</ip_dhcp_monitor>\n",
        "<pbx-config><sys_name>A & B</sys_name></pbx-config>",
        "<pbx-config><ip_http_port>1</ip_http</pbx-config>",
        "",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        settings_file = str_from_cstr("pbx-test.xml");
        FILE* f = fopen("pbx-test.xml", "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
        log_capture_all();
        EXPECT_FALSE(init_setting_defaults());
        // The text must be the same to the byte; saving a new key would have changed it.
        EXPECT_EQ(to_std(read_file(settings_file, true)), text);
        bool named = false;
        // rfind from position 0 can match only at the start of a line, so the loop asks for a line
        // that begins with the file's name and a place in it, whatever reason follows.
        for (const std::string& line : logged_lines())
            named = named || line.rfind("Settings: pbx-test.xml line ", 0) == 0;
        EXPECT_TRUE(named);
        clear_log();
    }
    unlink("pbx-test.xml");
}

// A number that does not parse gives way to the default, a port list is kept as written with its
// bad item reported, and sys_name takes its text without a complaint.
TEST(SettingsFile, ValueThatDoesNotParseIsLoggedAndKeepsTheDefault)
{
    // " 25 " counts as a number and keeps its blanks, an empty min_expires stays empty instead of
    // becoming 30, and 99999 is no port because ports end at 65535.
    static const struct {
        int setting;
        const char* name;
        const char* value;
        const char* kept;
        const char* line; // "" when the value is taken
    } rows[] = {
        { SETTING_MAX_UDP_INVITE, "max_udp_invite", "-5", "10",
          "Settings: max_udp_invite \"-5\" is no number; keeping the default 10" },
        { SETTING_MAX_UDP_INVITE, "max_udp_invite", " 25 ", " 25 ", "" },
        { SETTING_MIN_EXPIRES, "min_expires", "thirty", "30",
          "Settings: min_expires \"thirty\" is no number; keeping the default 30" },
        { SETTING_MIN_EXPIRES, "min_expires", "", "", "" },
        { SETTING_IP_SIP_UDP_PORT, "ip_sip_udp_port", "fivethousand", "fivethousand",
          "Settings: ip_sip_udp_port \"fivethousand\" holds an item that is no port; that item is not opened" },
        { SETTING_IP_SIP_UDP_PORT, "ip_sip_udp_port", "5060 99999", "5060 99999",
          "Settings: ip_sip_udp_port \"5060 99999\" holds an item that is no port; that item is not opened" },
        { SETTING_IP_SIP_UDP_PORT, "ip_sip_udp_port", "5060 127.0.0.1:5062 [::1]:5064", "5060 127.0.0.1:5062 [::1]:5064", "" },
        { SETTING_SYS_NAME, "sys_name", "anything", "anything", "" },
    };
    settings_file = str_from_cstr("pbx-test.xml");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + "=" + r.value);
        // The value goes in unescaped, so a row must not hold < or &.
        std::string text = std::string("<pbx-config><") + r.name + ">" + r.value + "</" + r.name + "></pbx-config>";
        // The start saves a key into a file that has none, so the whole file is written again for
        // each row.
        ASSERT_TRUE(write_file(str_from_cstr(text.c_str()), settings_file));
        log_capture_all();
        EXPECT_TRUE(init_setting_defaults());
        EXPECT_EQ(to_std(ctrl_read_registry(r.setting)), r.kept);
        if (*r.line != 0) {
            EXPECT_EQ(count_logged(r.line), 1);
        } else {
            // A value that is taken must leave no line that mentions the setting at all, whatever
            // the wording.
            for (const std::string& line : logged_lines())
                EXPECT_EQ(line.find(r.name), std::string::npos) << line;
        }
        clear_log();
    }
    unlink("pbx-test.xml");
}

} // namespace
