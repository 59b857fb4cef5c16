// The web session record: levels and their names, domain rights, the reset
// that keeps the bound origin, and copies whose timers follow the source.
#include "core/http_session.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

namespace {

constexpr int64_t SEC = 1000000000;
// Time stands still unless a test moves it, and none here does, so no timer comes due while a test
// runs.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }
int expired = 0;
void on_expiry(const str&) { expired++; }

// Each test gets a fresh queue from its own fixture object, but the clock and the expiry count are
// globals, so SetUp has to reset them.
struct HttpSessionTimer : testing::Test {
    timer_queue q;
    void SetUp() override
    {
        q.clock = fake_clock;
        // Starting above zero makes a deadline differ from its bare delay: 600 s armed here falls
        // due at 1600 s.
        fake_now = 1000 * SEC;
        expired = 0;
    }
    // Reads the due time from the timer's queue entry, so call it only on an armed timer.
    int64_t deadline(const timeout& t) { return t.position->first; }
};

// The tag goes into page, origin, one variable and one parameter, so a copied value shows which
// record it came from. The expiry timer is left for the test to arm.
void fill(http_session& s, const char* tag)
{
    http_session_init(s);
    s.level = SESSION_DOMAIN;
    s.admin_id = 9;
    s.page = from_std(std::string("page-") + tag + ".htm");
    s.variables[str_from_cstr("domain")] = str_from_cstr("7");
    s.variables[str_from_cstr("lang")] = from_std(std::string("de-") + tag);
    s.parameters[str_from_cstr("page")] = from_std(std::string("p-") + tag);
    s.lifetime = 86400;
    s.origin = from_std(std::string("https://pbx.example/") + tag);
}

} // namespace

TEST(HttpSession, LevelNames)
{
    static const struct { int level; const char* name; } rows[] = {
        { 0, "administrator" }, { 1, "admin" }, { 2, "domain" }, { 3, "user" },
        { 4, "login" }, { 5, "unknown" }, { -1, "unknown" }, { 1000, "unknown" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        EXPECT_EQ(to_std(session_level_name(r.level)), r.name);
    }
}

TEST(HttpSession, DomainRightsFollowLevelAndDomainVariable)
{
    // Levels 0 and 1 need no domain variable; level 2 needs one whose number matches. The text is
    // read as a leading number, so 7x grants domain 7, but abc must not pass for domain 0.
    static const struct {
        int level;
        const char* domain_variable; // null: not set
        int domain;
        bool may;
    } rows[] = {
        { 0, nullptr, 7, true },  { 1, nullptr, 3, true },  { 2, "7", 7, true },
        { 2, "7", 8, false },     { 2, nullptr, 7, false }, { 2, "abc", 0, false },
        { 2, "7x", 7, true },     { 3, "7", 7, false },     { 4, "7", 7, false },
        { 5, "7", 7, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.level << " " << (r.domain_variable ? r.domain_variable : "-")
                                        << " " << r.domain);
        http_session s;
        http_session_init(s);
        s.level = r.level;
        if (r.domain_variable != nullptr)
            s.variables[str_from_cstr("domain")] = str_from_cstr(r.domain_variable);
        EXPECT_EQ(session_can_admin_domain(s, r.domain), r.may);
        EXPECT_EQ(session_is_system_admin(s), r.level == 0 || r.level == 1);
        http_session_destroy(s);
    }
}

TEST_F(HttpSessionTimer, InitAndClearKeepTheOrigin)
{
    http_session s;
    EXPECT_EQ(s.level, SESSION_LOGIN);
    fill(s, "a");
    callback(s.expiry, q, 600 * SEC, callback_argument_str(on_expiry, str_from_cstr("id1")));
    ASSERT_TRUE(timer_is_armed(s.expiry));

    // The clear has to take the timer out of the queue as well, or the entry for id1 would outlive
    // the session data it belongs to.
    http_session_clear(s);
    EXPECT_EQ(s.level, SESSION_LOGIN);
    EXPECT_EQ(s.admin_id, 0u);
    EXPECT_EQ(s.lifetime, 0u);
    EXPECT_TRUE(string_is_empty(s.page));
    EXPECT_TRUE(s.variables.empty());
    EXPECT_TRUE(s.parameters.empty());
    EXPECT_FALSE(timer_is_armed(s.expiry));
    EXPECT_EQ(timer_queue_size(q), 0);
    EXPECT_EQ(to_std(s.origin), "https://pbx.example/a");

    http_session_init(s);
    EXPECT_TRUE(string_is_empty(s.origin));
    EXPECT_EQ(s.level, SESSION_LOGIN);
    http_session_destroy(s);
}

TEST_F(HttpSessionTimer, CopySharesTextAndArmsItsOwnTimer)
{
    http_session src;
    fill(src, "a");
    callback(src.expiry, q, 600 * SEC, callback_argument_str(on_expiry, str_from_cstr("id1")));
    {
        http_session copy(src);
        EXPECT_EQ(copy.level, SESSION_DOMAIN);
        EXPECT_EQ(copy.admin_id, 9u);
        EXPECT_EQ(copy.lifetime, 86400u);
        EXPECT_EQ(to_std(copy.page), "page-a.htm");
        // Comparing the block pointers proves the text is shared rather than duplicated; equal
        // characters alone would not show that.
        EXPECT_EQ(copy.origin.block, src.origin.block);
        const str& lang = copy.variables[str_from_cstr("lang")];
        EXPECT_EQ(lang.block, src.variables[str_from_cstr("lang")].block);
        ASSERT_TRUE(timer_is_armed(copy.expiry));
        EXPECT_EQ(deadline(copy.expiry), deadline(src.expiry));
        // Two entries for the same deadline: copy and source can be disarmed independently.
        EXPECT_EQ(timer_queue_size(q), 2);

        // Writing to shared text must give the copy its own block first, or the source's origin
        // would change as well.
        append_cstr(copy.origin, "/x");
        copy.variables[str_from_cstr("lang")] = str_from_cstr("fr");
        EXPECT_EQ(to_std(src.origin), "https://pbx.example/a");
        EXPECT_EQ(to_std(src.variables[str_from_cstr("lang")]), "de-a");
        http_session_destroy(copy);
        EXPECT_FALSE(timer_is_armed(copy.expiry));
    }
    // The copy's entry is gone with it; the source's stays.
    EXPECT_EQ(timer_queue_size(q), 1);
    EXPECT_TRUE(timer_is_armed(src.expiry));
    http_session_destroy(src);
    EXPECT_EQ(timer_queue_size(q), 0);
}

TEST_F(HttpSessionTimer, AssignMovesTheTargetsExpiryToTheSourceDeadline)
{
    http_session a, b;
    fill(a, "a");
    fill(b, "b");
    callback(a.expiry, q, 86400 * SEC, callback_argument_str(on_expiry, str_from_cstr("a")));
    callback(b.expiry, q, 600 * SEC, callback_argument_str(on_expiry, str_from_cstr("b")));
    // The target is armed for 1600 s and the source for 87400 s; afterwards both must be due at
    // 87400 s.
    EXPECT_EQ(&http_session_assign(b, a), &b);
    ASSERT_TRUE(timer_is_armed(b.expiry));
    EXPECT_EQ(deadline(b.expiry), fake_now + 86400 * SEC);
    // Still two entries, so b's old one was removed and not left behind as a third.
    EXPECT_EQ(timer_queue_size(q), 2);
    EXPECT_EQ(to_std(b.origin), "https://pbx.example/a");
    EXPECT_EQ(to_std(b.parameters[str_from_cstr("page")]), "p-a");
    EXPECT_EQ(b.parameters.size(), 1u);

    // Assigning an idle record disarms the target.
    http_session idle;
    http_session_copy(b, idle);
    EXPECT_FALSE(timer_is_armed(b.expiry));
    EXPECT_EQ(b.level, SESSION_LOGIN);
    EXPECT_TRUE(b.variables.empty());

    // Self-assignment must leave the record whole; resetting the target before reading the source
    // would wipe both.
    EXPECT_EQ(&http_session_assign(a, a), &a);
    EXPECT_TRUE(timer_is_armed(a.expiry));
    EXPECT_EQ(to_std(a.origin), "https://pbx.example/a");
    http_session_destroy(idle);
    http_session_destroy(b);
    http_session_destroy(a);
    EXPECT_EQ(timer_queue_size(q), 0);
    // Disarming, moving and destroying timers must not run their handler.
    EXPECT_EQ(expired, 0);
}
