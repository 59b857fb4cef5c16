// The system services on the running daemon, on a copy of the one-domain
// fixture with the test routes (sessions from /test/session):
// - the configuration backup "pbx.tar", listed by GNU tar and read by
//   Python's tarfile, restored through the "savetar" form post (curl's
//   multipart upload), and its size limit;
// - restores of damaged and hostile archives (made by Python's tarfile and
//   by hand), which must leave the tree as it was;
// - the software update from Python's http.server over TLS (an openssl
//   certificate the daemon trusts as a "server" row), its lists signed by
//   `openssl dgst -sha256 -sign`; and last the restart it asks for, which
//   ends the daemon with status 0 and {"reason":"update"}.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "net/tunnel_test_util.h"
#include "tests/web_daemon_util.h"

namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

class SystemServices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("openssl") || !have("tar"))
            return;
        web = new web_daemon("system_services");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        keys = dir + "/../system_services_keys";
        // The update server's certificate, trusted as a "server" row, and
        // the key pair that signs the update lists.
        ASSERT_TRUE(run_ok("rm -rf '" + keys + "' && mkdir -p '" + keys + "' && cd '" + keys +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj '/CN=127.0.0.1' "
                           "-addext 'subjectAltName=IP:127.0.0.1' -keyout tls.key -out tls.pem"
                           " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out sign.pem"
                           " && openssl pkey -in sign.pem -pubout -out sign.pub"
                           " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.pem"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/certificates'"));
        std::ofstream(dir + "/certificates/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><public>" << read_file(keys + "/tls.pem")
            << "</public><subject>127.0.0.1</subject><type>server</type></row>";
        std::ofstream(dir + "/certificates/index.txt") << "2";
        ASSERT_TRUE(web->start({ { "http_content", "plain" } })) << web->log_text();
        sysop = curl(web->url("/test/session?origin=&level=0"));
        dadmin = curl(web->url("/test/session?origin=&level=2&domain=1"));
        ASSERT_EQ(sysop.size(), 20u) << sysop;
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3, openssl or tar missing";
        if (web->d.pid <= 0)
            GTEST_SKIP() << "the daemon has ended";
    }
    static std::string curl(const std::string& args) { return run("timeout 120 curl -s " + args + " 2>&1"); }
    static std::string cookie(const std::string& id) { return "-b 'session=" + id + "' "; }
    static std::string rest(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return curl(cookie(sysop) + "-X " + method + " -H 'Content-Type: application/json' --data-binary '" + body +
                    "' " + web->url(path));
    }
    static std::string download(const std::string& session, const std::string& file)
    {
        return curl(cookie(session) + "-o '" + file + "' -w '%{http_code} %{content_type}' " + web->url("/pbx.tar"));
    }
    // The restore upload; the answer comes once the restore has run.
    static void restore(const std::string& archive)
    {
        curl(cookie(sysop) + "-o /dev/null -F savetar=1 -F 'tar=@" + archive + ";type=application/x-tar' " +
             web->url("/index.htm"));
    }
    static bool logged(const std::string& text, int from = 0, int passes = 1200)
    {
        for (int i = 0; i < passes; i++) {
            if (web->log_text().find(text, static_cast<size_t>(from)) != std::string::npos)
                return true;
            poll(nullptr, 0, 50);
        }
        return false;
    }
    static int log_size() { return static_cast<int>(web->log_text().size()); }
    // Runs a Python script (written to a file beside the daemon's folder)
    // in the folder; its output.
    static std::string python(const std::string& folder, const std::string& script)
    {
        const std::string path = dir + "/../script.py";
        std::ofstream(path) << script;
        return run("cd '" + folder + "' && python3 '" + path + "'");
    }
    // The table directories and the settings file as "path sha256" lines,
    // links shown with their targets: equal texts, an untouched tree.
    static std::string tree_hash()
    {
        return python(dir, "import hashlib, os\n"
                   "for top in sorted(os.listdir('.')):\n"
                   "    if top.endswith('.log') or top.startswith('log') or top in ('tls',):\n"
                   "        continue\n"
                   "    for root, dirs, files in os.walk(top):\n"
                   "        dirs.sort()\n"
                   "        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(root, d))]):\n"
                   "            p = os.path.join(root, name)\n"
                   "            if os.path.islink(p):\n"
                   "                print(p, 'link', os.readlink(p))\n"
                   "            elif os.path.isfile(p):\n"
                   "                print(p, hashlib.sha256(open(p, 'rb').read()).hexdigest())\n"
                   "    if os.path.isfile(top):\n"
                   "        print(top, hashlib.sha256(open(top, 'rb').read()).hexdigest())\n");
    }
    // Polls the update's REST progress until it has finished.
    static std::string update_result()
    {
        std::string body;
        for (int i = 0; i < 1200; i++) {
            body = rest("GET", "/rest/system/swupdate");
            if (body.find("\"finished\":true") != std::string::npos)
                return body;
            poll(nullptr, 0, 50);
        }
        return body;
    }

    static web_daemon* web;
    static std::string dir, keys, sysop, dadmin;
};
web_daemon* SystemServices::web = nullptr;
std::string SystemServices::dir, SystemServices::keys, SystemServices::sysop, SystemServices::dadmin;

TEST_F(SystemServices, BackupListsTheTablesAndRestoresThem)
{
    const std::string tar = dir + "/../backup1.tar";
    EXPECT_EQ(download(sysop, tar), "200 application/x-tar");
    // GNU tar lists the settings file first, then the table trees.
    const std::string listing = run("tar tvf '" + tar + "'");
    const std::vector<std::string> names = lines_of(run("tar tf '" + tar + "'"));
    ASSERT_GT(names.size(), 300u) << listing;
    EXPECT_EQ(names[0], "pbx.xml");
    EXPECT_EQ(names[1], "accesslist/");
    EXPECT_NE(listing.find(" users/1.xml"), std::string::npos);
    EXPECT_NE(listing.find(" extensions/100.xml"), std::string::npos);
    // Python's tarfile reads every member with the content on the disk.
    EXPECT_EQ(run("cd '" + dir + "' && python3 -c 'import tarfile,sys\n"
                  "t = tarfile.open(sys.argv[1])\n"
                  "for m in t.getmembers():\n"
                  "    if m.isfile() and t.extractfile(m).read() != open(m.name, \"rb\").read(): print(\"differs\", m.name)\n"
                  "    if not (m.isfile() or m.isdir()): print(\"odd\", m.name)\n"
                  "' '" + tar + "'"),
              "");
    // A domain administrator is not given the archive.
    const std::string other = dir + "/../backup_domain.tar";
    download(dadmin, other);
    EXPECT_FALSE(run_ok("tar tf '" + other + "'"));

    // Files no backup holds: table rows go, other files stay.
    std::ofstream(dir + "/users/999.xml") << "<row/>";
    std::ofstream(dir + "/keep.xml") << "<keep/>";
    const int mark = log_size();
    restore(tar);
    EXPECT_TRUE(logged("Configuration: Successfully loaded configuration", mark));
    EXPECT_TRUE(logged("Restart", mark));
    EXPECT_FALSE(run_ok("test -e '" + dir + "/users/999.xml'"));
    EXPECT_EQ(read_file(dir + "/keep.xml"), "<keep/>");
    EXPECT_FALSE(run_ok("test -e '" + dir + "/.restore-staging'"));
    // After the restart the daemon holds the same tables: a new backup has
    // the same members with the same contents.
    const std::string again = dir + "/../backup2.tar";
    EXPECT_EQ(download(sysop, again), "200 application/x-tar");
    EXPECT_EQ(run("python3 -c 'import tarfile,sys\n"
                  "def members(p):\n"
                  "    t = tarfile.open(p)\n"
                  "    return {m.name: (t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()}\n"
                  "a, b = members(sys.argv[1]), members(sys.argv[2])\n"
                  "print(sorted(set(a) ^ set(b)), [n for n in a if n in b and a[n] != b[n] and n != \"pbx.xml\"])\n"
                  "' '" + tar + "' '" + again + "'"),
              "[] []\n");
}

TEST_F(SystemServices, ABackupOverTheLimitIsRefused)
{
    const std::string tar = dir + "/../limit.tar";
    download(sysop, tar);
    struct stat st;
    ASSERT_EQ(stat(tar.c_str(), &st), 0);
    const long size = static_cast<long>(st.st_size);
    ASSERT_GT(size, 1024);
    EXPECT_EQ(rest("POST", "/rest/system/config", "{\"max_tar\":\"" + std::to_string(size) + "\"}"), "{}");
    download(sysop, tar);
    ASSERT_EQ(stat(tar.c_str(), &st), 0);
    EXPECT_EQ(static_cast<long>(st.st_size), size) << "exactly at the limit";
    const int mark = log_size();
    EXPECT_EQ(rest("POST", "/rest/system/config", "{\"max_tar\":\"" + std::to_string(size - 1) + "\"}"), "{}");
    download(sysop, tar);
    ASSERT_EQ(stat(tar.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "one byte over: nothing that looks whole";
    EXPECT_TRUE(logged("Configuration: The backup needs more than " + std::to_string(size - 1) +
                           " bytes (max_tar), not sent",
                       mark));
    EXPECT_EQ(rest("POST", "/rest/system/config", "{\"max_tar\":\"2097152\"}"), "{}");
}

TEST_F(SystemServices, DamagedRestoresChangeNothing)
{
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/../outside' && ln -sfn ../../outside '" + dir + "/users/linked'"));
    // Each archive holds a good row first, then the fault.
    const std::string made = python(dir + "/..", "import io, tarfile\n"
                                 "def add(t, name, data=b'<row/>', kind=tarfile.REGTYPE, link=''):\n"
                                 "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link\n"
                                 "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
                                 "    t.addfile(i, io.BytesIO(data) if i.size else None)\n"
                                 "def make(path, *entries):\n"
                                 "    with tarfile.open(path, 'w', format=tarfile.GNU_FORMAT) as t:\n"
                                 "        add(t, 'users/1.xml', b'<row>changed</row>')\n"
                                 "        for e in entries: add(t, *e)\n"
                                 "make('good.tar', ('users/3.xml',))\n"
                                 "make('dotdot.tar', ('../x.xml',))\n"
                                 "make('absolute.tar', ('/etc/x.xml',))\n"
                                 "make('otherdir.tar', ('js/x.xml',))\n"
                                 "make('symlink.tar', ('users/evil.xml', b'', tarfile.SYMTYPE, '/etc/passwd'))\n"
                                 "make('throughlink.tar', ('users/linked/x.xml',))\n"
                                 "make('emptyfile.tar', ('users/2.xml', b''))\n"
                                 "good = open('good.tar', 'rb').read()\n"
                                 "open('truncated.tar', 'wb').write(good[:1024] + good[1024:1124])\n"
                                 "b = bytearray(good); b[124 + 5] = ord('x'); open('letter.tar', 'wb').write(bytes(b))\n"
                                 "open('text.tar', 'wb').write(b'this is not an archive\\n' * 40)\n"
                                 "print('made')\n");
    ASSERT_EQ(trimmed(made), "made");
    static const struct {
        const char* file;
        const char* line;
    } rows[] = {
        { "truncated.tar", "Configuration: Invalid length " },
        { "dotdot.tar", "Configuration: This is not a tar file" },
        { "letter.tar", "Configuration: Invalid length 00000x" },
        { "absolute.tar", "Configuration: This is not a tar file" },
        { "otherdir.tar", "Configuration: Entry js/x.xml is outside the configuration, nothing restored" },
        { "symlink.tar", "Configuration: This is not a tar file users/evil.xml" },
        { "throughlink.tar", "Configuration: Entry users/linked/x.xml would pass a symbolic link, nothing restored" },
        { "emptyfile.tar", "Configuration: This is not a tar file users/2.xml" },
        { "text.tar", "Configuration: This is not a tar file" },
    };
    const std::string before = tree_hash();
    ASSERT_NE(before.find("users/1.xml"), std::string::npos);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        const int mark = log_size();
        restore(dir + "/../" + r.file);
        // The restore ran inside the request; the line needs only the
        // logging thread.
        EXPECT_TRUE(logged(r.line, mark, 200)) << r.line << "\n" << web->log_text().substr(static_cast<size_t>(mark));
        EXPECT_EQ(tree_hash(), before);
        EXPECT_FALSE(run_ok("test -e '" + dir + "/../x.xml' -o -e '" + dir + "/../outside/x.xml'"));
    }
    EXPECT_EQ(web->log_text().find("Configuration: Successfully loaded configuration", 0) ==
                  web->log_text().rfind("Configuration: Successfully loaded configuration"),
              true)
        << "no damaged archive was loaded";
    run_ok("rm -f '" + dir + "/users/linked'");
}

// A folder of update files served over TLS, and the list signed.
struct update_server {
    tunnel_test::peer_process peer;
    std::string folder;
    int port = 0;
    bool start(const std::string& dir, const std::string& keys)
    {
        folder = dir + "/../update_files";
        port = free_loopback_port(SOCK_STREAM);
        if (!run_ok("rm -rf '" + folder + "' && mkdir -p '" + folder + "'"))
            return false;
        peer.interpreter = "/usr/bin/python3";
        peer.script = "tests/tools/update_file_server.py";
        return peer.start({ std::to_string(port), folder, keys + "/tls.pem", keys + "/tls.key" }) &&
               peer.wait_line("ready") != "";
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + "/" + path; }
    void put(const std::string& name, const std::string& content) const
    {
        run_ok("mkdir -p \"$(dirname '" + folder + "/" + name + "')\"");
        std::ofstream(folder + "/" + name, std::ios::binary) << content;
    }
    // A file element for content served under name.
    std::string file(const std::string& name, const std::string& content, const std::string& extra = "") const
    {
        put("f/" + name, content);
        const std::string md5 = run("md5sum '" + folder + "/f/" + name + "'").substr(0, 32);
        const std::string sha = run("sha256sum '" + folder + "/f/" + name + "'").substr(0, 64);
        return "<file link=\"" + url("f/" + name) + "\" name=\"" + name + "\" hash=\"" + md5 + "\" sha256=\"" + sha +
               "\"" + extra + "/>\n";
    }
    // The list and its detached signature by the key file.
    void list(const std::string& name, const std::string& elements, const std::string& key_file) const
    {
        put(name, "<?xml version=\"1.0\"?>\n<update-list>\n" + elements + "</update-list>\n");
        run_ok("openssl dgst -sha256 -sign '" + key_file + "' -out '" + folder + "/" + name + ".sig' '" + folder +
               "/" + name + "'");
    }
};

TEST_F(SystemServices, SoftwareUpdateFromASignedList)
{
    update_server server;
    ASSERT_TRUE(server.start(dir, keys));
    const std::string key = read_file(keys + "/sign.pub");
    std::string key_json = run("python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1]).read()))' '" + keys +
                               "/sign.pub'");
    EXPECT_EQ(rest("POST", "/rest/system/config", "{\"update_key\":" + trimmed(key_json) + "}"), "{}");
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/bin'"));
    auto reset_files = [&] {
        std::ofstream(dir + "/bin/tool", std::ios::binary) << "tool 1";
        std::ofstream(dir + "/old.txt") << "old";
        run_ok("rm -f '" + dir + "/bin/tool.old' '" + dir + "/lib.txt' '" + dir + "/../escaped.txt'");
    };
    const std::string good = server.file("bin/tool", "tool 2", " rename=\"bin/tool.old\" type=\"executable\"") +
                             server.file("lib.txt", "library") + "<delete name=\"old.txt\"/>\n";
    static const struct {
        const char* what;
        const char* list;
        const char* line;
    } refused[] = {
        { "signed by another key", "other.xml", "does not verify, the list is refused" },
        { "wrong sha-256", "wrongsha.xml", "software update error: SHA-256 fingerprint did not match for file" },
        { "an http link", "http.xml", "is not an https link, the list is refused" },
        { "a ../ name", "dotdot.xml", "Software update error: file name ../escaped.txt is not allowed" },
    };
    server.list("other.xml", good, keys + "/other.pem");
    std::string wrong_sha = server.file("lib.txt", "library");
    wrong_sha.replace(wrong_sha.find("sha256=\"") + 8, 4, "0000");
    server.list("wrongsha.xml", server.file("bin/tool", "tool 2") + wrong_sha + "<delete name=\"old.txt\"/>\n",
                keys + "/sign.pem");
    std::string http = server.file("lib.txt", "library");
    http.replace(http.find("https://"), 8, "http://");
    server.list("http.xml", good + http, keys + "/sign.pem");
    server.list("dotdot.xml", good + server.file("../escaped.txt", "out"), keys + "/sign.pem");
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        reset_files();
        const int mark = log_size();
        EXPECT_EQ(rest("POST", "/rest/system/swupdate", "{\"url\":\"" + server.url(r.list) + "\"}"), "true");
        const std::string result = update_result();
        EXPECT_NE(result.find("\"finished\":true,\"success\":false"), std::string::npos) << result;
        EXPECT_TRUE(logged(r.line, mark)) << r.line << "\n" << web->log_text().substr(static_cast<size_t>(mark));
        EXPECT_EQ(read_file(dir + "/bin/tool"), "tool 1");
        EXPECT_EQ(read_file(dir + "/old.txt"), "old");
        EXPECT_FALSE(run_ok("test -e '" + dir + "/lib.txt' -o -e '" + dir + "/bin/tool.old' -o -e '" + dir +
                            "/../escaped.txt'"));
    }

    reset_files();
    server.list("list.xml", good, keys + "/sign.pem");
    EXPECT_EQ(rest("POST", "/rest/system/swupdate", "{\"url\":\"" + server.url("list.xml") + "\"}"), "true");
    const std::string result = update_result();
    EXPECT_NE(result.find("\"total\":3,\"done\":3,\"initiated\":true,\"finished\":true,\"success\":true"),
              std::string::npos)
        << result;
    EXPECT_EQ(read_file(dir + "/bin/tool"), "tool 2");
    EXPECT_EQ(read_file(dir + "/bin/tool.old"), "tool 1");
    EXPECT_EQ(read_file(dir + "/lib.txt"), "library");
    EXPECT_FALSE(run_ok("test -e '" + dir + "/old.txt'"));
    EXPECT_TRUE(run_ok("test -x '" + dir + "/bin/tool'"));
    EXPECT_FALSE(run_ok("test -x '" + dir + "/lib.txt'"));
    // The list, its signature, then one download at a time.
    EXPECT_NE(server.peer.wait_line("request /list.xml.sig"), "");
    EXPECT_NE(server.peer.wait_line("request /f/bin/tool"), "");
    EXPECT_NE(server.peer.wait_line("request /f/lib.txt"), "");
    server.peer.stop();
}

// Last: the restart the update asked for ends the daemon.
TEST_F(SystemServices, RebootAfterTheUpdateEndsTheDaemon)
{
    EXPECT_NE(rest("GET", "/rest/system/swupdate").find("\"finished\":true,\"success\":true"), std::string::npos);
    EXPECT_EQ(rest("POST", "/rest/system/config", "{\"reboot_event\":\"update\"}"), "{}");
    int status = -1;
    // The next keep-alive run (within 15 s) takes it.
    ASSERT_TRUE(wait_for_exit(web->d.pid, status, 120000)) << web->log_text();
    web->guard.reaped(web->d.pid);
    web->d.pid = -1;
    EXPECT_TRUE(exited_with(status, 0)) << status;
    EXPECT_TRUE(logged("Reboot after software update"));
    EXPECT_EQ(read_file(dir + "/reboot.txt"), "{\"reason\":\"update\"}");
}

} // namespace
