// The SOAP entry's trust on loopback connections through the router: curl
// from 127.0.0.1 and, with --interface, from 127.0.0.2; the trust rule's
// table with Basic entries, prefixes and an IPv6 client.
#include "web/server/soap_entry.h"

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/ip_address.h"
#include "web/server/router.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::RoutedTest;
using web_test::WebTest;

str S(const std::string& text) { return from_std(text); }

class SoapEntry : public RoutedTest {
protected:
    void SetUp() override
    {
        RoutedTest::SetUp();
        if (IsSkipped())
            return;
    }
    void TearDown() override
    {
        ctrl_write_setting(SETTING_SOAP_TRUSTED_IP, S("localhost"));
        RoutedTest::TearDown();
    }
    // The status line of a SOAP post from the address.
    std::string post(const std::string& from, const std::string& args, const std::string& body = "<x/>")
    {
        peer_output("curl -s --max-time 30 --interface " + from + " -D head.out -o /dev/null -H 'Content-Type: text/xml' " +
                    args + " --data-binary '" + body + "' http://127.0.0.1:" + std::to_string(listen_port()) + "/soap.htm");
        std::string head = read_whole("head.out");
        return head.substr(0, head.find("\r\n"));
    }
};

TEST_F(SoapEntry, TrustedClientsReachTheApiOthersThePages)
{
    static const struct {
        const char* setting;
        const char* from;
        const char* args;
        const char* want;
    } rows[] = {
        { "localhost", "127.0.0.1", "", "HTTP/1.1 500 Not Implemented" },
        { "localhost", "127.0.0.2", "", "HTTP/1.1 302 Moved Temporarily" },   // on to the welcome redirect
        { "127.0.0.0/8", "127.0.0.2", "", "HTTP/1.1 500 Not Implemented" },
        { "127.0.0.0/8", "127.0.0.1", "", "HTTP/1.1 500 Not Implemented" },
        { "10.0.0.1 u:p", "127.0.0.2", "-u u:p", "HTTP/1.1 500 Not Implemented" },
        { "10.0.0.1 u:p", "127.0.0.2", "-H 'Authorization: bAsIc dTpw'", "HTTP/1.1 500 Not Implemented" },
        { "10.0.0.1 u:p", "127.0.0.2", "-u u:q", "HTTP/1.1 302 Moved Temporarily" },
        { "10.0.0.1 u:p", "127.0.0.1", "", "HTTP/1.1 302 Moved Temporarily" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.setting) + " from " + r.from + " " + r.args);
        ctrl_write_setting(SETTING_SOAP_TRUSTED_IP, S(r.setting));
        EXPECT_EQ(post(r.from, r.args), r.want);
    }
    EXPECT_TRUE(was_logged("SOAP: Request from untrusted IP address 127.0.0.2"));
    EXPECT_TRUE(was_logged("SOAP: Request from IP address 127.0.0.1 without a session"));
    // A trusted client with an empty body: 200 with an empty reason.
    ctrl_write_setting(SETTING_SOAP_TRUSTED_IP, S("localhost"));
    EXPECT_EQ(post("127.0.0.1", "", ""), "HTTP/1.1 200 ");
}

class SoapTrust : public WebTest {};

TEST_F(SoapTrust, EntriesMatchCredentialsOrAddressesOfTheirFamily)
{
    str v4 = str_from_bytes("\x7f\x00\x00\x02", 4);
    str v6 = parse_ip_address(str_from_cstr("::1"));
    ASSERT_EQ(string_length(v6), 16);
    str basic_up = S("Basic " + to_std(base64_encode(str_from_cstr("u:p"), 1 << 30)));
    static const struct {
        const char* setting;
        int family;        // 4 or 6
        int credentials;   // 0 none, 1 "Basic u:p", 2 "Digest u:p"
        int want;
    } rows[] = {
        { "localhost", 4, 0, 0 },          // 127.0.0.2 is not 127.0.0.1
        { "localhost", 6, 0, 0 },          // nor is ::1
        { "127.0.0.0/8", 6, 0, 0 },        // an IPv4 item never matches IPv6
        { "::1", 6, 0, 1 },
        { "  127.0.0.2  ", 4, 0, 1 },
        { "u:p", 6, 1, 1 },
        { "u:p", 4, 2, 0 },                // only the Basic scheme
        { "u:pp", 4, 1, 0 },               // whole entries only
        { "", 4, 1, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.setting) + " " + std::to_string(r.family) + " " + std::to_string(r.credentials));
        ctrl_write_setting(SETTING_SOAP_TRUSTED_IP, str_from_cstr(r.setting));
        str authorization = r.credentials == 0 ? str() : r.credentials == 1 ? basic_up : S("Digest dTpw");
        EXPECT_EQ(soap_client_trusted(r.family == 4 ? v4 : v6, authorization), r.want);
    }
    ctrl_write_setting(SETTING_SOAP_TRUSTED_IP, str_from_cstr("localhost"));
}

} // namespace
