// The settings file and the table folders of a first start, from the
// outside: the daemon makes its own key, keeps it across a restart, and
// stores secrets enciphered so that openssl reads them with that key.
#include <gtest/gtest.h>

#include "tests/daemon_util.h"

#include <string>
#include <sys/prctl.h>
#include <vector>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/encoding.h"
#include "core/test_util.h"
#include "store/row_cipher.h"

namespace {

std::string element(const std::string& text, const std::string& open, const std::string& name)
{
    size_t at = text.find(open);
    if (at == std::string::npos)
        return "";
    at += open.size();
    size_t end = text.find("</" + name + ">", at);
    return end == std::string::npos ? "" : text.substr(at, end - at);
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void run_once(const std::string& dir)
    {
        spawned d = spawn_daemon({ "--no-daemon", "--dir", dir });
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        std::string err;
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
        ASSERT_TRUE(wait_for_tasks(d.pid, DAEMON_THREADS, 60000));
        ASSERT_EQ(kill(d.pid, SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(wait_for_exit(d.pid, status, 10000));
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 0)) << status << err;
    }
    // openssl's reading of a stored secret under the key of "random".
    std::string openssl_decrypt(const std::string& random, const std::string& stored)
    {
        ctrl_write_setting(SETTING_RANDOM, from_std(random));
        std::string key = to_std(hex_encode(column_cipher_key(), false));
        str bytes = base64_decode(from_std(stored));
        std::string iv = to_std(hex_encode(str_left(bytes, 16), false));
        std::string body = to_std(substr_from(bytes, 16));
        std::string path = absolute("cipher.bin");
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
        return shell("openssl enc -d -aes-128-cfb -K " + key + " -iv " + iv + " -in " + path);
    }
    folder_lock dir_lock; // let go after the daemon stops
    process_guard guard;
};

TEST_F(FirstStart, KeyMadeOnceSecretsEncipheredFoldersMade)
{
    if (system("command -v openssl >/dev/null && command -v python3 >/dev/null") != 0)
        GTEST_SKIP() << "needs openssl and python3";
    std::string dir = locked_fresh_dir(dir_lock, "first_start");
    std::string settings = quiet_settings();
    settings.insert(settings.find("</pbx-config>"),
                    "<soap_cdr_password>secret one</soap_cdr_password>\n");
    std::string path = dir + "/pbx.xml";
    {
        FILE* f = fopen(path.c_str(), "w");
        fputs(settings.c_str(), f);
        fclose(f);
    }
    run_once(dir);
    std::string text = read_file(path);
    std::string random = element(text, "<random>", "random");
    EXPECT_EQ(string_length(base64_decode(from_std(random))), 16) << text;
    EXPECT_EQ(system(("python3 -c 'import sys, xml.parsers.expat as e; "
                      "e.ParserCreate().Parse(open(sys.argv[1], \"rb\").read(), True)' " + path)
                         .c_str()),
              0);
    EXPECT_EQ(text.find("secret one"), std::string::npos);
    std::string open = "<soap_cdr_password encrypted=\"true\">";
    std::string first = element(text, open, "soap_cdr_password");
    ASSERT_FALSE(first.empty()) << text;
    EXPECT_EQ(openssl_decrypt(random, first), "secret one");
    for (const char* folder : { "domains", "users", "extensions", "cdr", "recs", "login" })
        EXPECT_TRUE(is_dir(dir + "/" + folder)) << folder;
    EXPECT_FALSE(is_dir(dir + "/cdr/index"));
    EXPECT_FALSE(is_dir(dir + "/cobjs"));

    // Run two: a clear secret added makes it save again; the key stays and
    // the old secret, read back, is stored afresh (a new IV).
    text.insert(text.find("</pbx-config>"), "<token>second</token>\n");
    {
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }
    run_once(dir);
    std::string again = read_file(path);
    EXPECT_EQ(element(again, "<random>", "random"), random);
    std::string second = element(again, open, "soap_cdr_password");
    EXPECT_NE(second, first);
    EXPECT_EQ(openssl_decrypt(random, second), "secret one");
    EXPECT_EQ(openssl_decrypt(random, element(again, "<token encrypted=\"true\">", "token")),
              "second");
}

} // namespace
