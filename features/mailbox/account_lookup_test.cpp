#include "features/mailbox/account_lookup.h"

#include <gtest/gtest.h>

#include "features/mailbox/mailbox_test_util.h"

using namespace mailbox_test;

namespace {

TEST(SaniIndex, NormalisedNumberHighestAccountWins)
{
    harness h;
    int a = h.account("40");
    int b = h.account("41");
    int c = h.account("42");
    set(users, a, users_sani, S("+49 (30) 123-45"), false, false);
    set(users, b, users_sani, S("+493012345"), false, false);
    set(users, c, users_sani, S("+1 555 0199"), false, false);
    EXPECT_EQ(find_account_by_sms_number(S("+493012345")), 0);
    rebuild_sani_index();
    EXPECT_EQ(find_account_by_sms_number(S("+493012345")), b);
    EXPECT_EQ(find_account_by_sms_number(S("+15550199")), c);
    // The written form is not looked up.
    EXPECT_EQ(find_account_by_sms_number(S("+49 (30) 123-45")), 0);
    // A rebuild replaces the whole index.
    set(users, c, users_sani, str(), false, false);
    rebuild_sani_index();
    EXPECT_EQ(find_account_by_sms_number(S("+15550199")), 0);
}

TEST(EmailIndex, ListsChangesAndSharedAddresses)
{
    harness h;
    EXPECT_FALSE(email_index_in_use());
    int a = h.account("40");
    int b = h.account("41");
    // Through the account setting, as the forms and REST write it.
    set_account_setting(a, S("email_address"), S("Jo Doe <jo@x.org>; bare@x.org;no-at-sign;"));
    EXPECT_TRUE(email_index_in_use());
    EXPECT_EQ(find_account_by_email(S("jo@x.org")), a);
    EXPECT_EQ(find_account_by_email(S("bare@x.org")), a);
    EXPECT_EQ(find_account_by_email(S("no-at-sign")), 0);
    EXPECT_EQ(find_account_by_email(S("Jo@x.org")), 0); // bytes compare exactly
    set_account_setting(a, S("email_address"), S("bare@x.org"));
    EXPECT_EQ(find_account_by_email(S("jo@x.org")), 0);
    EXPECT_EQ(find_account_by_email(S("bare@x.org")), a);

    // An address two accounts list names neither of them.
    email_index_add(b, S("bare@x.org"));
    EXPECT_EQ(find_account_by_email(S("bare@x.org")), 0);
    EXPECT_EQ(find_account_by_email_in_domain(h.domain, S("bare@x.org")), 0);
    email_index_remove(b, S("bare@x.org"));
    EXPECT_EQ(find_account_by_email(S("bare@x.org")), a);

    // Another tenant writing the same address: each domain finds its own,
    // the global lookup nobody.
    int other = h.add_domain("other.example");
    int c = h.account("40", "extensions", other);
    email_index_add(c, S("bare@x.org"));
    EXPECT_EQ(find_account_by_email(S("bare@x.org")), 0);
    EXPECT_EQ(find_account_by_email_in_domain(h.domain, S("bare@x.org")), a);
    EXPECT_EQ(find_account_by_email_in_domain(other, S("bare@x.org")), c);

    email_index_remove(a, S("bare@x.org"));
    email_index_remove(c, S("bare@x.org"));
    email_index_remove(c, S("never@x.org"));
    EXPECT_FALSE(email_index_in_use());
}

} // namespace
