// Stored images on the REST bench: who may read and store them, the
// fallbacks from an account to its domain and the system and to the
// built-in pictures, the conditional answer, the safe type of what an
// uploader declared, the size and row limits, and the web version tag.
#include <gtest/gtest.h>

#include "core/dictionary.h"
#include "core/file_layer.h"
#include "core/encoding.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "store/schema_tables.h"
#include "store/store_install.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"
#include "web/rest/stored_images.h"

namespace {

using rest_test::rest_reply;

// Fixture with two extensions and a hunt group in the test domain, and built-in pictures whose
// contents name their file. A test can thus tell from the body alone which fallback answered.
class StoredImages : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        me = account("100");
        other = account("101");
        hunt = account("500", "hunts");
        // A known starting tag, so that a tag left by an earlier test does not matter.
        web_version_tag = S("00000000");
        store_install(); // the built-in pictures are read through the store's file layer
        // admin_dir is a global that outlives the test; TearDown puts this value back.
        saved_admin_dir = admin_dir;
        set_admin_dir(S("pages"));
        ctrl_write_setting(SETTING_HTTP_CONTENT, S("plain"));
        web_test::put_file("pages/img/logo.svg", "<svg>built-in logo</svg>");
        web_test::put_file("pages/img/nophoto.png", "nophoto");
        web_test::put_file("pages/img/hunt.png", "hunt");
    }
    void TearDown() override
    {
        admin_dir = saved_admin_dir;
        RestTest::TearDown();
    }
    // The session belongs to the account's own domain, so me and other differ in nothing but the
    // account id.
    connection& as_user(int account_id)
    {
        connection& c = client();
        session(c, SESSION_USER, account_domain(account_id), account_id);
        return c;
    }
    connection& as_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMINISTRATOR);
        return c;
    }
    connection& as_domain_admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    // The path carries the account's name, not its row id; the dispatcher has to resolve it.
    std::string account_path(int id) const
    {
        return "/rest/domain/pbx.example/account/" + to_std(account_name(id)) + "/image";
    }
    int me = 0, other = 0, hunt = 0;
    str saved_admin_dir;
};

// The rows run in order on the same tables. The domain administrator's GET answers 200 only
// because the first row stored that picture: resolution 1 has no built-in one and would give 404.
TEST_F(StoredImages, PermissionsOfReadingAndStoring)
{
    static const struct {
        int who; // 0 nobody, 1 me, 2 other user, 3 domain admin, 4 system admin
        const char* method;
        int where; // 0 my picture, 1 the domain's, 2 the system's
        const char* query;
        int status;
    } rows[] = {
        { 1, "POST", 0, "category=picture&resolution=1", 200 },
        { 2, "POST", 0, "category=picture&resolution=1", 403 },
        { 0, "GET", 0, "category=picture&resolution=1", 403 },
        { 2, "GET", 0, "category=picture&resolution=1", 403 },
        { 3, "GET", 0, "category=picture&resolution=1", 200 },
        { 1, "POST", 1, "category=logo", 403 },
        { 3, "POST", 1, "category=logo", 200 },
        { 3, "POST", 2, "category=logo", 403 },
        { 4, "POST", 2, "category=logo", 200 },
        { 0, "GET", 2, "category=logo", 200 },
        { 0, "GET", 1, "category=logo", 200 },
        { 1, "PATCH", 0, "category=picture&resolution=1", 404 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.who) + " " + r.method + " " + std::to_string(r.where));
        connection& c = r.who == 0   ? client()
                        : r.who == 1 ? as_user(me)
                        : r.who == 2 ? as_user(other)
                        : r.who == 3 ? as_domain_admin()
                                     : as_admin();
        std::string path = r.where == 0 ? account_path(me) : r.where == 1 ? "/rest/domain/pbx.example/image" : "/rest/system/image";
        // The type goes along with each method, though only storing uses it.
        rest_reply got = request(c, r.method, path, "PNGDATA", r.query + std::string("&type=image/png"));
        EXPECT_EQ(got.status, r.status);
    }
    // Just the PATCH row gets past the permission check with a method nobody serves. The 403 rows
    // must not write this line.
    EXPECT_EQ(logged("REST: Unsupported call for image").size(), 1u);
}

// Each step stores an image one level nearer to the account and expects it to hide the one behind
// it; the delete at the end uncovers the domain's picture again.
TEST_F(StoredImages, FallsBackFromAccountToDomainToSystemToBuiltIn)
{
    connection& admin = as_admin();
    const std::string q = "category=picture&resolution=150x150";
    EXPECT_EQ(request(admin, "GET", account_path(me), "", q).body, "nophoto");
    // Account 500 is the hunt group, so its type picks hunt.png although the path names an
    // extension.
    EXPECT_EQ(request(admin, "GET", account_path(me), "", q + "&ext=500").body, "hunt");
    // Neither a logo nor a 150x150 picture, so no built-in file stands in.
    EXPECT_EQ(request(admin, "GET", account_path(me), "", "category=other").status, 404);
    EXPECT_EQ(request(admin, "GET", "/rest/system/image", "", "category=logo").body, "<svg>built-in logo</svg>");
    request(admin, "POST", "/rest/system/image", "system-logo", "category=logo&type=image/png");
    EXPECT_EQ(request(admin, "GET", "/rest/system/image", "", "category=logo").body, "system-logo");
    request(admin, "POST", "/rest/domain/pbx.example/image", "domain-logo", "category=logo&type=image/png");
    // Anyone reads the logo of the domain the request's host names.
    EXPECT_EQ(request(client(), "GET", "/rest/system/image", "", "category=logo").body, "domain-logo");
    // Without a session the path's ids are dropped to 0, and the host of the request leads back to
    // the same domain.
    EXPECT_EQ(request(client(), "GET", account_path(me), "", "category=logo").body, "domain-logo");
    request(admin, "POST", "/rest/domain/pbx.example/image", "domain-pic", "category=picture&resolution=150x150&type=image/png");
    EXPECT_EQ(request(admin, "GET", account_path(me), "", q).body, "domain-pic");
    request(admin, "POST", account_path(me), "my-pic", "category=picture&resolution=150x150&type=image/png");
    EXPECT_EQ(request(admin, "GET", account_path(me), "", q).body, "my-pic");
    // The picture stored for me must not show up for another account of the domain.
    EXPECT_EQ(request(admin, "GET", account_path(other), "", q).body, "domain-pic");
    EXPECT_EQ(request(admin, "DELETE", account_path(me), "", q).body, "true");
    EXPECT_EQ(request(admin, "GET", account_path(me), "", q).body, "domain-pic");
}

TEST_F(StoredImages, ConditionalAnswerAndSafeTypes)
{
    connection& c = as_user(me);
    const std::string q = "category=picture&resolution=1";
    EXPECT_EQ(request(c, "POST", account_path(me), "PNG", q + "&type=image/png").status, 200);
    // The length 10 is spelled out because a plain literal would end at the zero byte. The body
    // has to come back whole further down.
    EXPECT_EQ(request(c, "PUT", account_path(me), std::string("PNG\0\1bytes", 10), q + "&type=image/png").status, 200);
    int row = find_row4(images, images_domain.name, str_from_int(domain), images_user.name, str_from_int(me),
                        images_category.name, S("picture"), images_resolution.name, S("1"));
    ASSERT_GT(row, 0);
    // The PUT replaced the row that the POST had made, so the version is 2 and no second row
    // exists for the key.
    EXPECT_EQ(to_std(get(images, row, images_version)), "2");
    std::string modified = to_std(get(images, row, images_modified));
    rest_reply got = request(c, "GET", account_path(me), "", q);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, std::string("PNG\0\1bytes", 10));
    EXPECT_EQ(got.header("Last-Modified"), modified);
    EXPECT_EQ(got.header("Content-Type"), "image/png");
    EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.header("Content-Disposition"), "(none)");
    EXPECT_EQ(got.header("Date"), "(none)");
    EXPECT_EQ(got.header("Cache-Control"), "(none)");
    headers(c, "If-Modified-Since: " + modified + "\r\n");
    // Dispatched directly, so that the answer can be compared as raw bytes, including the order of
    // its lines.
    rest_dispatch(c, S("GET"), from_std(account_path(me)), empty_str, empty_str, S("pbx.example"), from_std(q));
    std::string text = raw(c);
    // Compared up to the Server line, whose text is not fixed here; the check below covers the
    // blank line that ends the head.
    EXPECT_EQ(text.substr(0, text.find("Server: ")),
              "HTTP/1.1 304 Not Modified\r\nDate: " + modified + "\r\nContent-Length: 0\r\n");
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    // Without this the next reads could get a 304: an image stored within the same second has the
    // same date.
    headers(c, "");
    static const struct {
        const char* type;
        const char* served;
        bool attachment;
    } rows[] = {
        { "text/html", "application/octet-stream", true },
        { "image/svg+xml", "application/octet-stream", true },
        { "IMAGE/JPEG; x=1", "image/jpeg", false },
        { "image/png%0d%0aSet-Cookie:%20a=b", "application/octet-stream", true },
    };
    // Category and resolution stay the same, so each POST rewrites the row found above. After the
    // loop it holds the type with the encoded line break, which the last check reads.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        request(c, "POST", account_path(me), "<script>x</script>", q + "&type=" + r.type);
        rest_reply shown = request(c, "GET", account_path(me), "", q);
        EXPECT_EQ(shown.header("Content-Type"), r.served);
        EXPECT_EQ(shown.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(shown.header("Content-Disposition"), r.attachment ? "attachment" : "(none)");
        EXPECT_EQ(shown.header("Set-Cookie"), "(none)");
    }
    std::string mime = to_std(get(images, row, images_mime));
    EXPECT_EQ(mime.find_first_of("\r\n"), std::string::npos) << mime;
}

TEST_F(StoredImages, SizeAndRowLimits)
{
    connection& c = as_user(me);
    // One byte over the limit. No row is made for it, so it takes none of the 16 places filled
    // below.
    EXPECT_EQ(request(c, "POST", account_path(me), std::string(REST_IMAGE_MAX_BYTES + 1, 'x'),
                      "category=picture&resolution=big&type=image/png")
                  .status,
              413);
    for (int i = 0; i < REST_IMAGE_MAX_ROWS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(request(c, "POST", account_path(me), "x", "category=c&type=image/png&resolution=" + std::to_string(i)).status,
                  200);
    }
    // The 17th resolution is a new key and is refused, while resolution 3 below has a row already
    // and may change.
    EXPECT_EQ(request(c, "POST", account_path(me), "x", "category=c&type=image/png&resolution=more").status, 413);
    EXPECT_EQ(request(c, "POST", account_path(me), "y", "category=c&type=image/png&resolution=3").status, 200)
        << "a stored row may change";
    EXPECT_EQ(request(as_user(other), "POST", account_path(other), "x", "category=c&resolution=0").status, 200)
        << "the limit is per owner";
}

TEST_F(StoredImages, VersionTagFollowsEveryChange)
{
    // Computes the expected tag from the old one independently of update_web_version_tag. The
    // local tag is carried from step to step, so a missed or doubled update shows at the next
    // comparison.
    auto model = [](const std::string& tag, const std::string& text) {
        return to_std(hex_encode(str_left(md5(from_std(tag + text)), 4), false));
    };
    connection& admin = as_admin();
    std::string tag = to_std(web_version_tag);
    request(admin, "POST", "/rest/system/image", "LOGO", "category=logo&resolution=64");
    tag = model(tag, "LOGO");
    EXPECT_EQ(to_std(web_version_tag), tag);
    request(admin, "DELETE", "/rest/system/image", "", "category=logo&resolution=64");
    // A delete has no body; the text hashed is the category followed by the resolution.
    tag = model(tag, "logo64");
    EXPECT_EQ(to_std(web_version_tag), tag);
    EXPECT_EQ(tag.size(), 8u);
    update_web_version_tag(S("index.htm"));
    EXPECT_EQ(to_std(web_version_tag), model(tag, "index.htm"));
}

} // namespace
