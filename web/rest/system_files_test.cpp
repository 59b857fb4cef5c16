// The file editor's rights, listings and file operations; the refusals and
// the reply of /rest/system/http (its requests go out in
// tests/rest_system_tools_test.cpp); the gateway trunk from its template
// and the web-client broadcast.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/rest/rest_test_util.h"
#include "web/rest/system_operations.h"

namespace {

using rest_test::rest_reply;

std::vector<std::string>& frames()
{
    static std::vector<std::string> f;
    return f;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SystemFiles : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        ctrl_write_setting(SETTING_PW_PASS, str_from_cstr("x"));
        run_ok("rm -rf textedit && mkdir -p textedit/sub && printf 'hello' > textedit/a.txt && "
               "printf '0123456789' > textedit/longer-name.bin");
        saved_hooks = connection_hooks;
        frames().clear();
        connection_hooks.send_websocket = [](connection& c, int opcode, const str& payload) {
            frames().push_back(std::to_string(c.id) + " " + std::to_string(opcode) + " " + to_std(payload));
        };
    }
    void TearDown() override
    {
        connection_hooks = saved_hooks;
        ctrl_write_setting(SETTING_PW_PASS, str());
        run_ok("rm -rf textedit");
        RestTest::TearDown();
    }
    connection& as(int level, int in_domain = 0, const char* origin = "")
    {
        connection& c = client();
        session(c, level, in_domain, 0, origin);
        return c;
    }
    rest_reply edit(const std::string& method, const std::string& query, const std::string& body = "")
    {
        return request(as(SESSION_ADMINISTRATOR), method, "/rest/system/textedit", body, query);
    }
    connection_services saved_hooks;
};

TEST_F(SystemFiles, EditorListsReadsWritesRenamesAndDeletes)
{
    rest_reply r = edit("GET", "path=textedit");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    // Sorted by name, names padded to the longest, sizes in seven columns.
    char expected[200];
    std::snprintf(expected, sizeof expected, "%s %-15s %7d\n%s %-15s %7d\n%s %-15s %7d", " ", "a.txt", 5, " ",
                  "longer-name.bin", 10, "D", "sub", 4096);
    std::string text = r.body;
    std::string got_without_dir_size = text.substr(0, text.rfind(' '));
    std::string want = expected;
    EXPECT_EQ(got_without_dir_size, want.substr(0, want.rfind(' '))) << text;
    r = edit("GET", "path=textedit&format=json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_NE(r.body.find("{\"dir\":false,\"name\":\"a.txt\",\"size\":5}"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("{\"dir\":true,\"name\":\"sub\","), std::string::npos) << r.body;
    EXPECT_EQ(edit("GET", "path=textedit/a.txt").body, "hello");
    EXPECT_EQ(edit("GET", "path=textedit/none.txt").body, "");
    // A write into folders that do not exist yet, byte for byte.
    std::string bytes("line\r\n\x01\xff", 8);
    EXPECT_EQ(edit("POST", "path=textedit/new/deep/f.bin", bytes).body, "true");
    EXPECT_EQ(slurp("textedit/new/deep/f.bin"), bytes);
    // move renames and neither lists nor reads.
    r = edit("GET", "path=textedit/a.txt&move=textedit/b.txt");
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(slurp("textedit/b.txt"), "hello");
    EXPECT_EQ(edit("POST", "path=textedit/b.txt").body, "true");
    EXPECT_FALSE(run_ok("test -e textedit/b.txt"));
    EXPECT_EQ(edit("POST", "path=textedit/sub").body, "true") << "a folder is not removed; only the log says so";
    EXPECT_EQ(edit("PUT", "path=textedit/x", "y").status, 404);
}

TEST_F(SystemFiles, EditorWantsTheSuperAdministratorWithAPassword)
{
    EXPECT_EQ(request(as(SESSION_ADMIN), "GET", "/rest/system/textedit", "", "path=textedit").status, 403);
    EXPECT_EQ(request(as(SESSION_DOMAIN, domain), "GET", "/rest/system/textedit", "", "path=textedit").status, 403);
    ctrl_write_setting(SETTING_PW_PASS, str());
    EXPECT_EQ(edit("GET", "path=textedit").status, 403);
    ctrl_write_setting(SETTING_PW_PASS, str_from_cstr("x"));
    // A rename by GET from another site's page is refused.
    connection& c = as(SESSION_ADMINISTRATOR, 0, "https://pbx.example");
    headers(c, "Origin: https://evil.example\r\n");
    EXPECT_EQ(request(c, "GET", "/rest/system/textedit", "", "path=textedit/a.txt&move=textedit/c.txt").status, 403);
    EXPECT_EQ(slurp("textedit/a.txt"), "hello");
}

TEST_F(SystemFiles, HttpRefusalsAndTheReplyToTheWaitingConnection)
{
    EXPECT_EQ(request(as(SESSION_DOMAIN, domain), "POST", "/rest/system/http", "{}").status, 403);
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "GET", "/rest/system/http").status, 404);
    EXPECT_FALSE(logged("REST: Unsupported request.").empty());
    // No usable URL: the client would never call back, so the answer is now.
    for (const char* body : { "{\"url\":\"ftp://x/y\"}", "{}", "junk" }) {
        SCOPED_TRACE(body);
        EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "POST", "/rest/system/http", body).status, 400);
    }
    connection& c = as(SESSION_ADMINISTRATOR);
    header_list h;
    header_list_add(h, str_from_cstr("Location"), str_from_cstr("/x?a=\"b\""), 0);
    header_list_add(h, str_from_cstr("Server"), str_from_cstr("t"), 0);
    rest_http_reply_callback(str_from_int(c.id), str_from_cstr("h:80"), str(), 302, str_from_cstr("moved\n"), h);
    std::vector<rest_reply> got = replies(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "{\"code\":302,\"data\":\"moved\\n\",\"headers\":[{\"name\":\"Location\",\"value\":\"/x?a="
                           "\\\"b\\\"\"},{\"name\":\"Server\",\"value\":\"t\"}]}");
    // The administrator went away: nothing is sent, nothing breaks.
    rest_http_reply_callback(str_from_cstr("987654"), str(), str(), 408, str(), header_list());
}

TEST_F(SystemFiles, GatewayTrunkFromTheTemplate)
{
    int e200 = account("200");
    http_session s;
    s.variables[str_from_cstr("domain")] = str_from_cstr("77");
    create_trunk_from_template(s, str_from_cstr("gw1"), str_from_int(e200), str_from_int(domain),
                               str_from_cstr("gw.example:5070"));
    EXPECT_EQ(to_std(s.variables[str_from_cstr("domain")]), "77") << "the session's own domain is back";
    int trunk = find_row2(trunks, trunks_name.name, str_from_cstr("gw1"), trunks_domain.name, str_from_int(domain));
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(to_std(get(trunks, trunk, trunks_type)), "gateway");
    EXPECT_EQ(to_std(get(trunks, trunk, str_from_cstr("outbound_proxy"))), "gw.example");
    EXPECT_EQ(to_std(get(trunks, trunk, str_from_cstr("dial_extension"))), "200");
    EXPECT_EQ(to_std(get(trunks, trunk, str_from_cstr("hpr"))), "{if clip true}id{fi clip true}");
    // The same name again makes no second trunk.
    http_session t;
    create_trunk_from_template(t, str_from_cstr("gw1"), str_from_int(e200), str_from_int(domain),
                               str_from_cstr("other"));
    int count = 0;
    for (int r = first(trunks); r != 0; r = next_row(trunks, r))
        count += to_std(get(trunks, r, trunks_name)) == "gw1";
    EXPECT_EQ(count, 1);
    EXPECT_EQ(t.variables.count(str_from_cstr("domain")), 0u);
}

TEST_F(SystemFiles, BroadcastReachesTheDomainsWebSocketsOnly)
{
    int other = add_domain("b.example");
    auto socket = [&](int protocol, int in_domain) {
        connection& c = client();
        c.protocol = protocol;
        c.domain_id = in_domain;
        return c.id;
    };
    int a = socket(CONNECTION_WEBSOCKET, domain);
    int b = socket(CONNECTION_WEBSOCKET, domain);
    int foreign = socket(CONNECTION_WEBSOCKET, other);
    socket(CONNECTION_HTTP, domain);
    socket(CONNECTION_CSTA, domain);
    broadcast_websocket_response(domain, str_from_cstr("r\"1"), str_from_cstr("d"));
    const std::string frame = " 1 {\"response\":\"r\\\"1\",\"data\":\"d\"}";
    EXPECT_EQ(frames(), (std::vector<std::string>{ std::to_string(a) + frame, std::to_string(b) + frame }));
    frames().clear();
    broadcast_websocket_response(0, str_from_cstr("r\"1"), str_from_cstr("d"));
    EXPECT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames().back(), std::to_string(foreign) + frame);
}

} // namespace
