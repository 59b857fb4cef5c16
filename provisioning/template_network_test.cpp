// The network and system keywords on fresh tables: ports by transport,
// provisioning URLs, the backup server's port maps, the outbound proxy's
// four steps, time and date formats, and global, which never hands out a
// credential.
#include <gtest/gtest.h>

#include <filesystem>

#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "provisioning/pnp_records.h"
#include "provisioning/pnp_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Each test starts with newly built tables, one domain and one extension, and goes through
// pnp_expand_template, so word splitting, handlers and escaping are tested together.
class TemplateNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // Removes what an interrupted run may have left. The path is relative, so it names the
        // same directory each time only because TearDown steps back out.
        fs::remove_all("network_scratch");
        fs::create_directories("network_scratch");
        fs::current_path("network_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        // The hooks are global to the process. They are saved here and restored in TearDown, so
        // that a hook set by one test does not reach the next.
        saved = provisioning_hooks;
        provisioning_hooks.domain_web_address = nullptr;
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        a = pnp_test_account(domain, "40", "extensions");
        // With "false", the provaddress setting and the domain's name are not used as hosts; cases
        // that want them change the mode themselves.
        ctrl_write_registry(SETTING_PROVISION_DOMAIN_NAME, S("false"), false);
        // The handlers expect raw address bytes here, so the text form has to be parsed first.
        parameters[S("ip")] = parse_ip_address(S("127.0.0.1"));
    }
    void TearDown() override
    {
        provisioning_hooks = saved;
        std::filesystem::current_path("..");
    }
    // An empty list expands without an account, which the account-bound keywords answer with
    // nothing. The default "ascii" is neither "xml" nor "json", so values come out unescaped.
    std::string expand(const std::string& text, const std::vector<int>& list, const char* encoding = "ascii")
    {
        // The map belongs to the fixture, and its offsets refer to a single output, so entries of
        // the previous call must go.
        secrets.clear();
        return to_std(pnp_expand_template(domain, from_std(text), S("cfg.txt"), str_from_cstr(encoding), list,
                                          parameters, 0, secrets));
    }
    int domain = 0, a = 0;
    pnp_request_parameters parameters;
    pnp_secret_ranges secrets;
    provisioning_services saved;
};

// Three different ports show which listener setting was read. "TLS" checks the case folding, and
// the missing word and "ws" both check the fallback to UDP. The RTP range comes from the setting
// defaults.
TEST_F(TemplateNetwork, PortsByTransport)
{
    ctrl_write_registry(SETTING_IP_SIP_UDP_PORT, S("5070"), false);
    ctrl_write_registry(SETTING_IP_SIP_TCP_PORT, S("5071"), false);
    ctrl_write_registry(SETTING_IP_SIP_TLS_PORT, S("5072"), false);
    EXPECT_EQ(expand("{sip-udp-port}/{sip-tcp-port}/{sip-tls-port}", {}), "5070/5071/5072");
    EXPECT_EQ(expand("{sip-port TLS}/{sip-port tcp}/{sip-port}/{sip-port ws}", {}), "5072/5071/5070/5070");
    EXPECT_EQ(expand("{rtp-port-begin}-{rtp-port-end}", {}), "49152-64512");
}

TEST_F(TemplateNetwork, BackupPortMaps)
{
    static const struct {
        const char* server;
        const char* text;
        const char* want;
    } rows[] = {
        { "10.0.0.9", "{backup-ip}|{backup-port tls}", "10.0.0.9|5061" },
        { "10.0.0.9", "{backup-port udp}", "5060" },
        { "10.0.0.9", "{backup-port TCP tcp=TLS}", "5061" },          // FROM=TO lower-cased
        { "10.0.0.9", "{backup-port tls tls=udp junk tls=tls}", "5061" }, // the last match wins
        { "10.0.0.9", "{backup-port udp tls=udp}", "5060" },
        { "10.0.0.9:5080", "{backup-ip}|{backup-port tls}|{backup-port udp}", "10.0.0.9|5080|5080" },
        { "", "[{backup-ip}{backup-port tls}]", "[]" },
    };
    // The rows share one account and differ in the setting and the template text. A port in the
    // setting must win over any transport, and an empty setting must leave nothing between the
    // brackets.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        ctrl_write_registry(SETTING_BACKUP_SERVER, str_from_cstr(r.server), false);
        EXPECT_EQ(expand(r.text, { a }), r.want);
    }
    // The last row left the setting empty, so it is set again. Otherwise the empty result would
    // not show that the missing account is the cause.
    ctrl_write_registry(SETTING_BACKUP_SERVER, S("10.0.0.9"), false);
    EXPECT_EQ(expand("[{backup-ip}{backup-port tls}]", {}), "[]");
}

// The step numbers in the rows follow the handler's order of choice, and the UDP and TLS ports
// differ, so the port alone shows which transport was chosen.
TEST_F(TemplateNetwork, OutboundProxySteps)
{
    ctrl_write_registry(SETTING_IP_SIP_UDP_PORT, S("5070"), false);
    ctrl_write_registry(SETTING_IP_SIP_TLS_PORT, S("5072"), false);
    static const struct {
        const char* rule;     // prov_proxy of the domain
        const char* mode;     // provision_domain_name
        const char* web_host; // nullptr: no web address
        const char* scheme;
        const char* text;
        const char* want;
    } rows[] = {
        // 1: a rule for the phone's network gives the proxy itself.
        { "127.0.0.0/8/proxy.example:5099/tcp", "false", nullptr, "", "{outbound-proxy udp}",
          "sip:proxy.example:5099;transport=tcp" },
        { "127.0.0.0/8/proxy.example:5099/tcp", "false", nullptr, "", "{outbound-ip}|{outbound-port}|{outbound-layer udp tcp=TCP}",
          "proxy.example|5099|TCP" },
        { "10.0.0.0/8/other.example:5099", "false", nullptr, "", "{outbound-ip}", "127.0.0.1" },
        // 3: the listener that faces the phone, or the domain's name with its port.
        { "", "false", nullptr, "", "{outbound-proxy tls:udp/tls}", "sip:127.0.0.1:5072;transport=tls" },
        { "", "true", nullptr, "", "{outbound-proxy udp}", "sip:pbx.example:5070;transport=udp" },
        // 2: automatic drops TLS when the domain's web address is not HTTPS.
        { "", "automatic", "web.example", "http", "{outbound-proxy tls}", "sip:web.example:5070;transport=udp" },
        { "", "automatic", "web.example", "https", "{outbound-proxy tls}", "sip:web.example:5072;transport=tls" },
        { "", "automatic", nullptr, "", "{outbound-proxy tls}", "sip:127.0.0.1:5070;transport=udp" },
        // outbound-secure is raw.
        { "", "false", nullptr, "", "{outbound-secure udp <a&b> <c&d>}", "<c&d>" },
        { "", "false", nullptr, "", "{outbound-secure tls <a&b> <c&d>}", "<a&b>" },
        { "", "false", nullptr, "", "{outbound-port tls}|{outbound-layer tls}", "5072|tls" },
    };
    // The hook lambda captures nothing, so the current row reaches it through these statics.
    static const char* web_host = nullptr;
    static const char* web_scheme = "";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        set(domains, domain, domains_prov_proxy, str_from_cstr(r.rule), true, false);
        ctrl_write_registry(SETTING_PROVISION_DOMAIN_NAME, str_from_cstr(r.mode), false);
        web_host = r.web_host;
        web_scheme = r.scheme;
        // For a row without a web host the lambda returns false and leaves its outputs untouched,
        // which the handler sees as an empty scheme and host.
        provisioning_hooks.domain_web_address = [](int, str& scheme, str& host, str& port) {
            if (web_host == nullptr)
                return false;
            scheme = str_from_cstr(web_scheme);
            host = str_from_cstr(web_host);
            port = str();
            return true;
        };
        // XML is used so that the outbound-secure rows prove something: an escaped value would
        // show "&lt;" and "&amp;" where "<c&d>" is expected.
        EXPECT_EQ(expand(r.text, { a }, "xml"), r.want);
    }
}

TEST_F(TemplateNetwork, FormatsUrlsAndSettings)
{
    parameters[S("http_scheme")] = S("http://");
    // The host carries its port, and the URL must repeat both as the request gave them, without
    // adding a listener's port.
    parameters[S("http_host")] = S("pbx.example:8080");
    EXPECT_EQ(expand("{http-url}|{http-url /}|{http-url a/b.cfg}", {}),
              "http://pbx.example:8080/prov|http://pbx.example:8080/|http://pbx.example:8080/a/b.cfg");
    static const struct {
        const char* setting;
        const char* country;
        const char* text;
        const char* want;
    } rows[] = {
        { "", "1", "{timeformat 24 12}", "12" },
        { "", "49", "{timeformat 24 12}", "24" },
        { "12", "49", "{timeformat 24 12}", "12" },
        { "24", "1", "{timeformat 24 12}", "24" },
        { "", "1", "{dateformat D.M.Y M/D/Y}", "M/D/Y" },
        { "MM/DD/YYYY", "49", "{dateformat D.M.Y M/D/Y}", "M/D/Y" },
        { "DD.MM.YYYY", "1", "{dateformat D.M.Y M/D/Y}", "D.M.Y" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + r.setting + " " + r.country);
        // Both settings get the row's value, but a row's template reads only one of them, so the
        // other does not affect the result.
        ctrl_write_registry(SETTING_TIMEFORMAT, str_from_cstr(r.setting), false);
        ctrl_write_registry(SETTING_DATEFORMAT, str_from_cstr(r.setting), false);
        set(domains, domain, domains_country_code, str_from_cstr(r.country), true, false);
        EXPECT_EQ(expand(r.text, { a }), r.want);
    }
    // The time of the run is not fixed, so only the length and the constant minutes are compared.
    std::string stamp = expand("{ddmmyyhhmm}", {});
    ASSERT_EQ(stamp.size(), 10u);
    EXPECT_EQ(stamp.substr(8), "00");

    // The stored name comes back unchanged without "int" and as 184 with it. The unknown name adds
    // nothing after the last bar.
    ctrl_write_registry(SETTING_TOS_RTP, S("ef"), false);
    EXPECT_EQ(expand("{global TOS_RTP}|{global tos_rtp INT}|{global no_such_setting}", {}), "ef|184|");
    // No credential through a setting name.
    ctrl_write_registry(SETTING_SOAP_CDR_PASSWORD, S("topsecret"), false);
    ctrl_write_registry(SETTING_UPDATE_KEY, S("k3y"), false);
    // The brackets make an empty result visible and would also show a keyword written out as an
    // unknown name.
    EXPECT_EQ(expand("[{global soap_cdr_password}{global update_key}]", {}), "[]");
}

} // namespace
