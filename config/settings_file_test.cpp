// The settings file read over the defaults at start.
#include <gtest/gtest.h>

#include <unistd.h>

#include "config/settings.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "runtime/startup.h"


namespace {

TEST(SettingsFile, ValuesOfTheFileOverTheDefaults)
{
    settings_file = str_from_cstr("pbx-test.xml");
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

TEST(SettingsFile, MissingOrForeignFileLeavesTheDefaults)
{
    const char* cases[] = { nullptr, "<other><ip_http_port>1</ip_http_port></other>", "not xml" };
    for (const char* text : cases) {
        SCOPED_TRACE(text ? text : "(missing)");
        settings_file = str_from_cstr("pbx-test.xml");
        unlink("pbx-test.xml");
        if (text) {
            ASSERT_TRUE(write_file(str_from_cstr(text), settings_file));
        }
        ctrl_write_setting(SETTING_IP_HTTP_PORT, str_from_cstr("1"));
        init_setting_defaults();
        EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_HTTP_PORT)), "80");
        EXPECT_EQ(to_std(ctrl_read_registry(SETTING_IP_DHCP_MONITOR)), "67");
    }
    unlink("pbx-test.xml");
}

} // namespace
