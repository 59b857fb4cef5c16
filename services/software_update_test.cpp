// The software update: signatures made by openssl, the names it may write,
// and whole updates driven by hand-fed completions (the list, signature and
// file URLs have no host, so the HTTP client refuses them with a line and
// never answers; the test answers in its place).
#include "services/software_update.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "calls/web_services.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "crypto/hash.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or can't be opened reads as an empty string, so comparing the result with
// non-empty text also proves that the file exists.
std::string content_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the next reader finds the whole content. The parent directory must exist already.
void put(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string md5_of(const std::string& s) { return to_std(md5_hex(from_std(s))); }
// The list carries digests as text: the raw SHA-256 bytes are turned into hex here, while md5_hex
// returns hex already.
std::string sha256_of(const std::string& s) { return to_hex(to_std(sha256(from_std(s)))); }

// Runs each test in an emptied update_scratch, next to a key directory that the whole suite shares
// because making RSA keys is slow. The update status and the settings outlive a test, so SetUp
// sets them again. Test paths are relative to update_scratch, hence the ../ in front of
// update_keys.
class SoftwareUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fs::remove_all("update_keys");
        fs::create_directories("update_keys");
        // The commands are chained with &&: one failing step leaves keys_made false, and the
        // fixture's tests are skipped instead of failing. The pair other.pem makes well-formed RSA
        // signatures that don't belong to the configured key.
        keys_made = have_openssl() &&
                    run_ok("cd update_keys && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem"
                           " && openssl pkey -in rsa.pem -pubout -out rsa.pub"
                           " && openssl ecparam -name prime256v1 -genkey -noout -out ec.pem"
                           " && openssl pkey -in ec.pem -pubout -out ec.pub"
                           " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.pem"
                           " && openssl pkey -in other.pem -pubout -out other.pub");
    }
    void SetUp() override
    {
        // The skip has to come before the change of directory, because TearDown takes keys_made as
        // the sign that the directory was entered.
        if (!keys_made)
            GTEST_SKIP() << "openssl could not make the keys";
        // The tests check which files exist, so leftovers of an earlier test, such as a backup or
        // the symbolic link, would spoil them.
        fs::remove_all("update_scratch");
        fs::create_directories("update_scratch");
        fs::current_path("update_scratch");
        log_capture_all();
        build_tables();
        init_setting_defaults();
        // Written after the defaults, so that the RSA public key is the last value set. The
        // relative path works only once update_scratch is the current directory.
        ctrl_write_registry(SETTING_UPDATE_KEY, from_std(content_of("../update_keys/rsa.pub")), false);
        software_update_status() = software_update_progress();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp skipped. Going up then would leave the starting directory,
        // as no test directory was entered.
        if (keys_made)
            fs::current_path("..");
    }
    // The bytes openssl's signature of text has under the key file.
    static std::string sign(const std::string& text, const char* key)
    {
        // The text is signed from a file in the key directory, which keeps the scratch directory
        // free of anything but the files under test.
        put("../update_keys/data", text);
        return run(std::string("openssl dgst -sha256 -sign ../update_keys/") + key + " ../update_keys/data");
    }
    // One whole update: the list and its signature, then each download the
    // update asks for, answered from files (link -> content; a missing link
    // answers 404).
    void update(const std::string& list, const std::string& signature,
                const std::map<std::string, std::string>& files)
    {
        // Each reply carries as its tag the URL it answers: this one for the list, the same with
        // .sig for the signature, and the entry's link for a file.
        const str url = S("https:///list.xml");
        start_software_update(url);
        on_update_list(url, str(), str(), 200, from_std(list), header_list());
        on_update_signature(url + S(".sig"), str(), str(), 200, from_std(signature), header_list());
        // The front is read anew in each round because a completion changes the queue. The bound
        // of 20 ends the loop if an entry never leaves, so a stuck queue shows up as a failed
        // check and not as a hanging test.
        for (int guard = 0; guard < 20 && !update_queue.empty(); guard++) {
            const update_entry& front = update_queue.front();
            auto it = files.find(to_std(front.link));
            on_update_file(front.link, str(), str(), it == files.end() ? 404 : 200,
                           it == files.end() ? str() : from_std(it->second), header_list());
        }
    }
    static std::string file_element(const std::string& name, const std::string& content, const std::string& extra = "")
    {
        return "<file link=\"https:///" + name + "\" name=\"" + name + "\" hash=\"" + md5_of(content) +
               "\" sha256=\"" + sha256_of(content) + "\"" + extra + "/>\n";
    }
    static bool keys_made;
};
bool SoftwareUpdate::keys_made = false;

// Needs no keys and so uses no fixture. Names are judged by whole components: "..." is an ordinary
// name, while "js/" fails because nothing follows its slash, which makes an empty component.
TEST(UpdateNames, OnlyPlainRelativePaths)
{
    static const struct {
        const char* name;
        bool ok;
    } rows[] = {
        { "telsrvd", true },   { "js/app.js", true }, { "a/b/c.txt", true }, { "", false },
        { "/etc/passwd", false }, { "../x", false }, { "js/../../x", false }, { "js/./x", false },
        { "js//x", false },    { "js/", false },      { "a\\b", false },     { "..", false },
        { "...", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(update_name_acceptable(S(r.name)), r.ok);
    }
}

// Combines keys, signatures and texts: only the two rows in which all three belong together may
// verify.
TEST_F(SoftwareUpdate, SignaturesOfOpensslVerify)
{
    const std::string rsa_pub = content_of("../update_keys/rsa.pub");
    const std::string ec_pub = content_of("../update_keys/ec.pub");
    const std::string text = "<update-list/>\n";
    const std::string rsa_sig = sign(text, "rsa.pem");
    const std::string ec_sig = sign(text, "ec.pem");
    std::string flipped = rsa_sig;
    // Changes one bit and keeps the length, so a mere size check wouldn't be enough to refuse it.
    flipped[10] ^= 1;
    static const struct {
        const char* what;
        int key; // 0 rsa, 1 ec, 2 other, 3 garbage
        int signature; // 0 rsa, 1 ec, 2 flipped, 3 empty
        bool changed_text;
        bool want;
    } rows[] = {
        { "rsa", 0, 0, false, true },      { "ec", 1, 1, false, true },        { "rsa, text changed", 0, 0, true, false },
        { "ec, text changed", 1, 1, true, false }, { "flipped bit", 0, 2, false, false }, { "other key", 2, 0, false, false },
        { "ec signature, rsa key", 0, 1, false, false }, { "empty signature", 0, 3, false, false },
        { "no key", 3, 0, false, false },
    };
    // The key and signature columns are indexes into these two arrays, so their order matters: the
    // row "other key" has 2 and 0, which picks other.pub and the RSA signature.
    const std::string keys[] = { rsa_pub, ec_pub, content_of("../update_keys/other.pub"), "not a key" };
    const std::string signatures[] = { rsa_sig, ec_sig, flipped, "" };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The changed text has just one space more at its end, which is enough to give another
        // SHA-256.
        EXPECT_EQ(update_signature_valid(from_std(keys[r.key]), from_std(r.changed_text ? text + " " : text),
                                         from_std(signatures[r.signature])),
                  r.want);
    }
}

// The successful path from end to end: a replaced executable with a backup, a new file in a
// subdirectory, a deletion, and an element for another system.
TEST_F(SoftwareUpdate, ASignedListInstallsItsFiles)
{
    fs::create_directories("lib");
    put("old.txt", "old");
    put("telsrvd", "version 1");
    put("lib/keep.txt", "keep");
    const std::string binary = "version 2";
    // The Windows element has an impossible MD5 and no SHA-256. An update that took it up could
    // not succeed, so the success below also shows that it was passed over.
    const std::string list = "<?xml version=\"1.0\"?>\n<update-list>\n" +
                             file_element("telsrvd", binary, " rename=\"telsrvd.old\" type=\"executable\"") +
                             file_element("lib/new.txt", "new") +
                             "<delete name=\"old.txt\"/>\n"
                             "<file os=\"Windows\" link=\"https:///x\" name=\"x\" hash=\"0\"/>\n"
                             "</update-list>\n";
    update(list, sign(list, "rsa.pem"), { { "https:///telsrvd", binary }, { "https:///lib/new.txt", "new" } });
    const software_update_progress& p = software_update_status();
    EXPECT_TRUE(p.finished);
    EXPECT_TRUE(p.success);
    // Two files and one deletion make 3. The deletion counts as work done, and the Windows element
    // isn't counted at all.
    EXPECT_EQ(p.total, 3);
    EXPECT_EQ(p.done, 3);
    EXPECT_FALSE(fs::exists("old.txt"));
    EXPECT_EQ(content_of("telsrvd"), binary);
    // The old content survives only if the backup is renamed before the new file takes the name.
    EXPECT_EQ(content_of("telsrvd.old"), "version 1");
    EXPECT_EQ(content_of("lib/new.txt"), "new");
    EXPECT_EQ(content_of("lib/keep.txt"), "keep");
    struct stat st;
    ASSERT_EQ(stat("telsrvd", &st), 0);
    // The mask 0111 picks the execute bits of owner, group and others. All three are wanted for
    // the executable and none for the plain file below.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    ASSERT_EQ(stat("lib/new.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_TRUE(was_logged("Performing software upgrade based on https:///list.xml"));
    EXPECT_TRUE(was_logged("Software update: Removing file old.txt"));
    EXPECT_TRUE(was_logged("Succesfully changed the permission for file telsrvd"));
    EXPECT_TRUE(was_logged("Software update finished. If there were no errors, changes will be completed after the PBX restart"));
}

// Breaks one thing per row and expects the disk to stay as it was. Rows built on good also hold a
// valid replacement of a.txt and a valid deletion, so an update that applied entries one by one
// would be caught.
TEST_F(SoftwareUpdate, ARefusedOrFailedUpdateChangesNothing)
{
    fs::create_directories("../outside");
    // The text of linked/b.txt is an acceptable name. Only a look at the disk tells that it would
    // end up in ../outside.
    fs::create_symlink("../outside", "linked");
    const std::string a = "new a";
    const std::string good = file_element("a.txt", a) + "<delete name=\"old.txt\"/>\n";
    // The MD5 is right and the SHA-256 belongs to another text, so a matching MD5 alone must not
    // let the file through.
    const std::string wrong_sha = "<file link=\"https:///a.txt\" name=\"a.txt\" hash=\"" + md5_of(a) + "\" sha256=\"" +
                                  sha256_of("other") + "\"/>\n";
    const std::string no_sha = "<file link=\"https:///a.txt\" name=\"a.txt\" hash=\"" + md5_of(a) + "\"/>\n";
    // The reverse case: the SHA-256 is right and only the MD5 is wrong.
    const std::string wrong_md5 = "<file link=\"https:///a.txt\" name=\"a.txt\" hash=\"" + md5_of("x") +
                                  "\" sha256=\"" + sha256_of(a) + "\"/>\n";
    // The line column holds the start of an expected log line; nullptr there means that just the
    // outcome and the files are checked.
    static const struct {
        const char* what;
        std::string elements;
        const char* signer; // nullptr: a corrupted signature
        const char* line;
    } rows[] = {
        { "bad signature", good, nullptr,
          "Software update error: the signature of https:///list.xml does not verify, the list is refused" },
        { "other signer", good, "other.pem",
          "Software update error: the signature of https:///list.xml does not verify, the list is refused" },
        { "wrong sha-256 of a second file", good + "<file link=\"https:///b.txt\" name=\"b.txt\" hash=\"" +
                                                md5_of("b") + "\" sha256=\"" + sha256_of("c") + "\"/>\n",
          "rsa.pem", "software update error: SHA-256 fingerprint did not match for file https:///b.txt. Calculated " },
        { "wrong sha-256", "<delete name=\"old.txt\"/>\n" + wrong_sha, "rsa.pem", nullptr },
        { "no sha-256", "<delete name=\"old.txt\"/>\n" + no_sha, "rsa.pem", nullptr },
        { "wrong md5", "<delete name=\"old.txt\"/>\n" + wrong_md5, "rsa.pem", nullptr },
        { "http link", good + "<file link=\"http:///b.txt\" name=\"b.txt\" hash=\"0\" sha256=\"0\"/>\n", "rsa.pem",
          "Software update error: http:///b.txt is not an https link, the list is refused" },
        { "dot-dot name", good + file_element("../b.txt", "b"), "rsa.pem",
          "Software update error: file name ../b.txt is not allowed, the list is refused" },
        { "absolute name", good + file_element("/tmp/b.txt", "b"), "rsa.pem",
          "Software update error: file name /tmp/b.txt is not allowed, the list is refused" },
        { "through a link", good + file_element("linked/b.txt", "b"), "rsa.pem",
          "Software update error: file name linked/b.txt is not allowed, the list is refused" },
        { "dot-dot deletion", good + "<delete name=\"../outside/x\"/>\n", "rsa.pem",
          "Software update error: file name ../outside/x is not allowed, the list is refused" },
        { "missing file", good + file_element("gone.txt", "g"), "rsa.pem",
          "software update error: Received error code 404 for file https:///gone.txt" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Log, files and status are put back for each row, so that neither a change nor a message
        // of one row can decide the next.
        log_capture_all();
        put("a.txt", "old a");
        put("old.txt", "old");
        put("../outside/x", "outside");
        software_update_status() = software_update_progress();
        const std::string list = "<update-list>\n" + r.elements + "</update-list>\n";
        std::string signature = sign(list, r.signer != nullptr ? r.signer : "rsa.pem");
        // The corrupted signature starts as a valid one made with rsa.pem; a single bit of its
        // sixth byte is then flipped.
        if (r.signer == nullptr)
            signature[5] ^= 0x40;
        // The same two files are served for each row, so gone.txt gets a 404. In the row with the
        // wrong second file, b.txt arrives as "b": its MD5 fits, but the listed SHA-256 is that of
        // "c".
        update(list, signature, { { "https:///a.txt", a }, { "https:///b.txt", "b" } });
        EXPECT_TRUE(software_update_status().finished);
        EXPECT_FALSE(software_update_status().success);
        EXPECT_EQ(content_of("a.txt"), "old a");
        EXPECT_EQ(content_of("old.txt"), "old");
        // A wrongly accepted b.txt could land in the scratch directory, in its parent through
        // ../b.txt, or behind the symbolic link.
        EXPECT_FALSE(fs::exists("b.txt"));
        EXPECT_FALSE(fs::exists("../b.txt"));
        EXPECT_FALSE(fs::exists("../outside/b.txt"));
        EXPECT_EQ(content_of("../outside/x"), "outside");
        if (r.line != nullptr) {
            // Searching backwards from position 0 tests for a prefix. The SHA-256 message needs
            // this, as it goes on with the calculated digest.
            bool seen = false;
            for (const std::string& line : logged_lines())
                seen = seen || line.rfind(r.line, 0) == 0;
            EXPECT_TRUE(seen) << r.line;
        }
    }
}

// Starts a second list while a download of the first is still open, then lets that download answer
// late.
TEST_F(SoftwareUpdate, ANewListReplacesPendingDownloads)
{
    const str first_url = S("https:///first.xml");
    const std::string first = "<update-list>\n" + file_element("a.txt", "first a") + file_element("b.txt", "first b") +
                              "</update-list>\n";
    start_software_update(first_url);
    on_update_list(first_url, str(), str(), 200, from_std(first), header_list());
    on_update_signature(first_url + S(".sig"), str(), str(), 200, from_std(sign(first, "rsa.pem")), header_list());
    // An entry stays in the queue while its file is being fetched, hence 2 and not 1. The log line
    // checked below names the same number.
    ASSERT_EQ(update_queue.size(), 2u) << "a.txt is being fetched";

    const std::string second = "<update-list>\n" + file_element("c.txt", "second c") + "</update-list>\n";
    // The helper starts a new update, which drops both old entries, so only c.txt is left to
    // serve.
    update(second, sign(second, "rsa.pem"), { { "https:///c.txt", "second c" } });
    EXPECT_TRUE(was_logged("There are still 2 download links pending, removing them."));
    EXPECT_TRUE(software_update_status().finished);
    EXPECT_TRUE(software_update_status().success);
    EXPECT_EQ(content_of("c.txt"), "second c");
    // The first list's download answers late: nothing of it is written.
    on_update_file(S("https:///a.txt"), str(), str(), 200, S("first a"), header_list());
    EXPECT_FALSE(fs::exists("a.txt"));
    // The late reply must not end the update again either: one finishing line is expected in all.
    EXPECT_EQ(count_logged("Software update finished. If there were no errors, changes will be completed after the PBX restart"), 1);
}

TEST_F(SoftwareUpdate, RefusedBeforeAnyRequest)
{
    // Each row leaves one reason to refuse: the first has a key but the wrong scheme, the second
    // an https URL but an empty key.
    static const struct {
        const char* url;
        const char* key;
        const char* line;
    } rows[] = {
        { "http://127.0.0.1/list.xml", "k", "Software update error: http://127.0.0.1/list.xml is not an https URL" },
        { "https:///list.xml", "", "Software update error: no update key configured" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        log_capture_all();
        // Without the reset, finished could still be true from the row before.
        software_update_status() = software_update_progress();
        ctrl_write_registry(SETTING_UPDATE_KEY, S(r.key), false);
        start_software_update(S(r.url));
        EXPECT_TRUE(software_update_status().finished);
        EXPECT_FALSE(software_update_status().success);
        EXPECT_TRUE(was_logged(r.line));
        // A late list reply for it does nothing.
        on_update_list(S(r.url), str(), str(), 200, S("<update-list/>"), header_list());
        EXPECT_FALSE(software_update_status().success);
    }
}

// Covers two updates that end without a download: a list with nothing for this system counts as a
// success, a list that can't be fetched doesn't.
TEST_F(SoftwareUpdate, ListsOfOtherSystemsAndFailedFetches)
{
    const std::string other = "<update-list><file os=\"Windows\" link=\"https:///x\" name=\"x\"/></update-list>";
    update(other, sign(other, "rsa.pem"), {});
    EXPECT_TRUE(software_update_status().success);
    EXPECT_TRUE(was_logged("Software update error: your OS CentOS64 is not part of swupdate process"));

    // The first half leaves finished and success set, so the second needs a fresh status to prove
    // anything.
    software_update_status() = software_update_progress();
    start_software_update(S("https:///list.xml"));
    // No signature reply follows, so the failed list alone has to finish the update.
    on_update_list(S("https:///list.xml"), str(), str(), 503, str(), header_list());
    EXPECT_TRUE(software_update_status().finished);
    EXPECT_FALSE(software_update_status().success);
    EXPECT_TRUE(was_logged("Software update error: received code 503."));
}

} // namespace
