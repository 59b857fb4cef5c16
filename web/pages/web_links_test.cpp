// Links to the web interface: the scheme, host and port by settings,
// listeners and certificates, as one table; the click-to-dial link read
// back by python3's urllib.parse.
#include "web/pages/web_links.h"

#include <gtest/gtest.h>

#include "core/shell_test_util.h"
#include "net/listen_ports.h"
#include "web/rest/rest_test_util.h"

namespace {

// Checks the links against settings and a made-up listener list. open_listeners replaces the
// global list with records that have a port, a TLS flag and a type but no bound socket, and the
// link code reads them as if they were open. One test walks a table of settings and listeners to
// the expected base URL; the other has an independent parser take a finished link apart. TearDown
// empties the global list so that no record stays behind for other tests.
class WebLinks : public rest_test::RestTest {
protected:
    void TearDown() override
    {
        listeners.clear();
        RestTest::TearDown();
    }
    // Web listeners as they would be open: (port, tls) in list order. None
    // is bound: only their records are read.
    static void open_listeners(std::initializer_list<std::pair<int, bool>> ports)
    {
        // Starts from an empty list, so a table row never sees the ports of the row before it.
        listeners.clear();
        for (const auto& [port, tls] : ports) {
            ::listener l;
            l.socket->port = port;
            l.tls = tls;
            l.type = 0;
            listeners.push_back(std::move(l));
        }
        // An LDAP listener on 80 is no web listener.
        ::listener ldap;
        ldap.socket->port = 80;
        ldap.type = 5;
        listeners.push_back(std::move(ldap));
    }
};

TEST_F(WebLinks, BaseUrlsByTheTable)
{
    // A name without a dot, which "automatic" passes over and "true" accepts.
    int bare = add_domain("intranet");
    struct row {
        const char* what;
        int which;                // 0 the dotted domain, 1 the bare one, 2 none
        const char* tls_web;      // http_tls_web
        const char* mode;         // provision_domain_name
        const char* sys_adr;
        const char* c2d_root;
        std::initializer_list<std::pair<int, bool>> ports;
        const char* want;         // "" for the system's own address
    };
    // Each row changes one thing that decides the result. In "no plain listener" only a TLS port
    // is open, so no port is found and none is printed. In "no certificate: http" the empty
    // setting leaves the choice to the certificate store, which has none for the host.
    const row rows[] = {
        { "plain on 80", 0, "false", "automatic", "", "", { { 80, false } }, "http://pbx.example" },
        { "8080 then 80: no port", 0, "false", "automatic", "", "", { { 8080, false }, { 80, false } }, "http://pbx.example" },
        { "8080 only", 0, "false", "automatic", "", "", { { 8080, false } }, "http://pbx.example:8080" },
        { "no plain listener", 0, "false", "automatic", "", "", { { 443, true } }, "http://pbx.example" },
        { "https forced, 8443", 0, "true", "automatic", "", "", { { 80, false }, { 8443, true } }, "https://pbx.example:8443" },
        { "https forced, 443", 0, "true", "automatic", "", "", { { 8443, true }, { 443, true } }, "https://pbx.example" },
        { "no certificate: http", 0, "", "automatic", "", "", { { 80, false } }, "http://pbx.example" },
        { "bare name, no sys_adr", 1, "false", "automatic", "", "", { { 80, false } }, "" },
        { "bare name, sys_adr", 1, "false", "automatic", "pbx.sys.example", "", { { 80, false } }, "http://pbx.sys.example" },
        { "true uses even a bare name", 1, "false", "true", "", "", { { 80, false } }, "http://intranet" },
        { "true without domain, tls not forced", 2, "", "true", "pbx.sys.example", "", { { 80, false } }, "" },
        { "true without domain, tls forced", 2, "true", "true", "pbx.sys.example", "", { { 443, true } }, "https://pbx.sys.example" },
        { "other mode: none", 0, "false", "false", "pbx.sys.example", "", { { 80, false } }, "" },
        { "c2d_root as it stands", 0, "true", "automatic", "", "https://x.example:9/pbx", { { 80, false } }, "https://x.example:9/pbx" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // All four settings are written for every row, empty ones included, so nothing carries
        // over from the row before.
        ctrl_write_setting(SETTING_HTTP_TLS_WEB, str_from_cstr(r.tls_web));
        ctrl_write_setting(SETTING_PROVISION_DOMAIN_NAME, str_from_cstr(r.mode));
        ctrl_write_setting(SETTING_SYS_ADR, str_from_cstr(r.sys_adr));
        ctrl_write_setting(SETTING_C2D_ROOT, str_from_cstr(r.c2d_root));
        open_listeners(r.ports);
        // Domain 0 stands for "no domain", which leaves sys_adr as the only possible host.
        int d = r.which == 0 ? domain : r.which == 1 ? bare : 0;
        std::string url = to_std(web_base_url(d));
        if (*r.want == '\0') {
            // The system's own address towards the public network, on the
            // plain listener's port (this test's network may have no route).
            EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
            EXPECT_EQ(url.find("pbx.example"), std::string::npos) << url;
        } else {
            EXPECT_EQ(url, r.want);
        }
        // With a root configured, web_base_url returns before it looks for a host, so want says
        // nothing about domain_web_address. In the other rows an empty want means that it must
        // return false.
        if (*r.c2d_root == '\0') {
            str scheme, host, port;
            EXPECT_EQ(domain_web_address(d, scheme, host, port), *r.want != '\0');
        }
    }
}

TEST_F(WebLinks, ClickToDialLinksReadBack)
{
    if (!run_ok("python3 -c 'import urllib.parse' 2>/dev/null"))
        GTEST_SKIP() << "python3 missing";
    int ext = account("40");
    ctrl_write_setting(SETTING_HTTP_TLS_WEB, str_from_cstr("false"));
    open_listeners({ { 80, false } });
    // Chosen for the characters a query would misread: a bare '+' would come back as a blank, and
    // "&x=1" as a parameter of its own.
    std::string link = to_std(action_url(ext, str_from_cstr("+49 (30) 123&x=1")));
    // Only the part up to "dest=" is compared literally; how the destination is escaped is left to
    // the parser's reading below.
    EXPECT_EQ(link.rfind("http://pbx.example/remote_call.htm?user=40%40pbx.example&dest=", 0), 0u) << link;
    // The single quotes keep the shell from taking the link's '&' as its own operator.
    std::string out = run("python3 -c 'import sys, urllib.parse as u; p = u.urlsplit(sys.argv[1]); "
                          "q = u.parse_qs(p.query); print(p.path, q[\"user\"][0], q[\"dest\"][0], sep=\"|\")' '" +
                          link + "'");
    EXPECT_EQ(out, "/remote_call.htm|40@pbx.example|+49 (30) 123&x=1\n");
    ctrl_write_setting(SETTING_C2D_ROOT, str_from_cstr("-"));
    // The link is now relative, with no scheme, host or leading '/', although the listener and the
    // domain are unchanged.
    EXPECT_EQ(to_std(action_url(ext, str_from_cstr("5"))), "remote_call.htm?user=40%40pbx.example&dest=5");
    EXPECT_TRUE(is_dotted_name(str_from_cstr("a.b")));
    EXPECT_FALSE(is_dotted_name(str_from_cstr("ab")));
}

} // namespace
