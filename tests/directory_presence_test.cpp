// The directory of an app and the states its web client hears, on the
// running daemon (a copy of the one-domain fixture): a python3-websockets
// client of 100 (tests/tools/webclient_peer.py, "watch") hears every
// extension's user state until its app fetches a page of the directory
// (curl, GET /rest/user/self/accounts?size=2); then only those of the two
// listed accounts. Clients of 101 and 103 opening and closing their
// sockets make the states change; the daemon sends them in order, so 101's
// state arriving without 103's before it shows that 103's was held back.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

TEST(DirectoryPresence, AClientHearsOnlyTheListedAccountsOnceItsAppFetchedThem)
{
    std::string python = python_with("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    web_daemon web("directory_presence");
    ASSERT_FALSE(web.dir.empty());
    ASSERT_TRUE(web.start()) << web.log_text();
    // Another extension's client opens its WebSocket and closes it: the
    // domain's web clients get its user state ("online", then not).
    auto touch = [&](int account) {
        std::string id = run("timeout 60 curl -s " + web.url("/test/session?origin=&level=3&domain=1&id=" +
                                                              std::to_string(account)));
        std::string script = "import asyncio, sys, websockets\n"
                             "async def go():\n"
                             "    async with websockets.connect('ws://127.0.0.1:" + std::to_string(web.http_port) +
                             "/ws', extra_headers={'Cookie': 'session=" + id + "'}) as ws:\n"
                             "        await ws.send('{\"action\":\"wskeepalive\"}')\n"
                             "        await asyncio.wait_for(ws.recv(), 30)\n"
                             "asyncio.run(go())\n";
        std::ofstream(web.dir + "/touch.py") << script;
        return run_ok("timeout 60 " + python + " '" + web.dir + "/touch.py' >'" + web.dir + "/touch.out' 2>&1");
    };

    std::string session = run("timeout 60 curl -s " + web.url("/test/session?origin=&level=3&domain=1&id=1"));
    ASSERT_EQ(session.size(), 20u) << session;
    std::string ready = web.dir + "/watch.ready", out = web.dir + "/watch.out";
    pid_t watcher = start_shell("timeout 120 " + python + " '" + source_path("tests/tools/webclient_peer.py") + "' " +
                                    std::to_string(web.http_port) + " " + session + " '" + ready + "' watch >'" + out +
                                    "' 2>&1",
                                web.guard);
    // 100's own state opens the watch.
    ASSERT_TRUE(wait_until_true([&] { return !read_file(ready).empty(); }, 60000)) << read_file(out) << web.log_text();
    // Before any directory fetch every extension's state arrives.
    ASSERT_TRUE(touch(4)) << read_file(web.dir + "/touch.out");
    ASSERT_TRUE(wait_until_true([&] { return read_file(out).find("\"account\":\"103\"") != std::string::npos; }, 30000))
        << read_file(out);

    // The app's directory page: names 100 and 101.
    std::string page = run("timeout 60 curl -s -b 'session=" + session + "' " +
                           web.url("/rest/user/self/accounts?size=2"));
    EXPECT_EQ(page.find("{\"type\":\"extensions\",\"name\":\"100\""), 1u) << page;
    EXPECT_NE(page.find("\"name\":\"101\""), std::string::npos) << page;
    EXPECT_EQ(page.find("\"name\":\"102\""), std::string::npos) << page;
    size_t before = read_file(out).size();

    ASSERT_TRUE(touch(4)) << read_file(web.dir + "/touch.out");
    ASSERT_TRUE(touch(2)) << read_file(web.dir + "/touch.out");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(watcher, status, 90000)) << read_file(out);
    web.guard.reaped(watcher);
    std::string after = read_file(out).substr(before);
    EXPECT_NE(after.find("\nunregistered"), std::string::npos) << after;
    EXPECT_EQ(after.find("\"account\":\"103\""), std::string::npos) << after;
    EXPECT_EQ(web.stop(), "");
}
