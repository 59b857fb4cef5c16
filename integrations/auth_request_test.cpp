// The pending authenticated request: copies share texts until written.
#include "integrations/auth_request.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

static int replies = 0;
static void count_reply(const str&, int, const str&) { ++replies; }

static auth_request sample()
{
    auth_request r;
    r.owner = 17;
    r.request = str_from_cstr("GET /v1.0/me HTTP/1.1\r\n");
    r.headers[str_from_cstr("Accept")] = str_from_cstr("application/json");
    r.reply = count_reply;
    r.argument = str_from_cstr("calendar:42");
    r.auth_kind = 2;
    r.user = str_from_cstr("alice");
    r.password = str_from_cstr("s3cret");
    return r;
}

TEST(AuthRequest, CopySharesAndWritesStayApart)
{
    auth_request src = sample();
    auth_request dst;
    // An old value in the target, which the copy has to replace.
    dst.user = str_from_cstr("stale");
    auth_request_copy(dst, src);
    EXPECT_EQ(dst.owner, 17);
    EXPECT_EQ(dst.auth_kind, 2);
    EXPECT_EQ(dst.reply, &count_reply);
    // Equal block pointers show that the text is shared and not duplicated. They have to be
    // compared before the writes below, which separate the two records.
    EXPECT_EQ(dst.request.block, src.request.block);
    EXPECT_EQ(dst.argument.block, src.argument.block);
    EXPECT_EQ(dst.user.block, src.user.block);
    EXPECT_EQ(dst.password.block, src.password.block);
    ASSERT_EQ(dst.headers.size(), 1u);
    EXPECT_EQ(to_std(dst.headers.begin()->second), "application/json");
    // The write must give dst a block of its own first: dst reads "Alice" while src keeps "alice".
    set_char_at(dst.user, 0, 'A');
    set_char_at(dst.request, 0, 'P');
    EXPECT_EQ(to_std(src.user), "alice");
    EXPECT_EQ(to_std(dst.user), "Alice");
    EXPECT_EQ(to_std(src.request), "GET /v1.0/me HTTP/1.1\r\n");
    dst.reply(dst.argument, 200, empty_str);
    EXPECT_EQ(replies, 1);
    auth_request_destroy(dst);
    // The argument and password blocks are still shared here, so the second destroy releases what
    // the first one left.
    auth_request_destroy(src);
}

TEST(AuthRequest, AssignAndDestroy)
{
    auth_request src = sample();
    auth_request dst;
    EXPECT_EQ(&auth_request_assign(dst, src), &dst);
    // Assigning a record to itself must not release its own texts; the password is read afterwards
    // to show it.
    EXPECT_EQ(&auth_request_assign(dst, dst), &dst);
    EXPECT_EQ(to_std(dst.password), "s3cret");
    // The source goes first while dst still shares its blocks, and dst's argument must remain
    // readable.
    auth_request_destroy(src);
    EXPECT_TRUE(string_is_empty(src.request));
    EXPECT_TRUE(src.headers.empty());
    EXPECT_EQ(src.reply, nullptr);
    EXPECT_EQ(to_std(dst.argument), "calendar:42");
    auth_request_destroy(dst);
    EXPECT_TRUE(string_is_empty(dst.password));
}
