// The CardDAV link record: a fresh record's defaults, timers that go with
// the record, copies that keep their own, and the OAuth registration that
// the settings decide together.
#include "core/carddav_account.h"

#include <gtest/gtest.h>
#include <map>

#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"

namespace {

// Checks the CardDAV link record through its init, copy, destroy and registration functions. The
// timer tests share a fixture that owns the queue and a clock standing still at 1000 s, arm the
// three timers of a record, and then judge the result by the armed flags and by the number of
// queue entries. The registration test needs no queue: it loads a settings map that a plain reader
// function looks up, and compares the four registration fields.
constexpr int64_t SEC = 1000000000;
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }
// Does nothing, because the tests look only at whether entries are armed and never at a timer
// going off.
void on_timer(const str&) {}

// The queue is a fixture member, so it outlives every record declared in a test body.
struct CarddavAccountTimers : testing::Test {
    timer_queue q;
    void SetUp() override
    {
        q.clock = fake_clock;
        fake_now = 1000 * SEC;
    }
    void arm_all(carddav_account& a)
    {
        callback(a.start_timer, q, 5 * SEC, callback_argument_str(on_timer, a.account));
        callback(a.sync_timer, q, 900 * SEC, callback_argument_str(on_timer, a.account));
        // 3590 s is what the refresh rule gives for a token valid for 3600 s: 3600 - 10.
        callback(a.refresh_timer, q, 3590 * SEC, callback_argument_str(on_timer, a.account));
    }
};

std::map<int, std::string> settings;
// A plain function, since the registration takes a function pointer; that is why the map sits at
// namespace scope. A number not in the map reads as empty.
str read_setting(int n)
{
    auto it = settings.find(n);
    return it == settings.end() ? str() : from_std(it->second);
}

} // namespace

// A foreign principals URL is set first, so the test shows that init overwrites it and does not
// merely leave a default in place.
TEST_F(CarddavAccountTimers, InitEmptiesEverythingButThePrincipalsUrl)
{
    carddav_account a;
    a.domain = S("1");
    a.account = S("40");
    a.access_token = S("tok");
    a.sync_token = S("sync");
    a.principals_url = S("https://other.example/x");
    a.contacts[S("/c/1.vcf")].etag = S("e1");
    arm_all(a);
    carddav_account_init(a);
    EXPECT_EQ(to_std(a.principals_url), "https://www.googleapis.com/carddav/v1/principals");
    for (const str* s : { &a.domain, &a.account, &a.access_token, &a.refresh_token, &a.expires_in, &a.token_type,
                          &a.email, &a.sync_token, &a.ctag, &a.display_name, &a.scope, &a.client_id,
                          &a.client_secret, &a.redirect_uri })
        EXPECT_EQ(to_std(*s), "");
    EXPECT_TRUE(a.contacts.empty());
    EXPECT_FALSE(timer_is_armed(a.start_timer));
    EXPECT_FALSE(timer_is_armed(a.sync_timer));
    EXPECT_FALSE(timer_is_armed(a.refresh_timer));
    EXPECT_EQ(timer_queue_size(q), 0);
}

TEST_F(CarddavAccountTimers, DestroyingARecordDisarmsItsTimersAndACopyKeepsItsOwn)
{
    {
        carddav_account a;
        carddav_account_init(a);
        a.account = S("40");
        a.contacts[S("/c/1.vcf")].first = S("Ann");
        arm_all(a);
        ASSERT_EQ(timer_queue_size(q), 3);
        {
            carddav_account copy;
            carddav_account_copy(copy, a);
            EXPECT_EQ(to_std(copy.account), "40");
            EXPECT_EQ(to_std(copy.contacts[S("/c/1.vcf")].first), "Ann");
            ASSERT_TRUE(timer_is_armed(copy.sync_timer));
            // Equal keys mean equal deadlines; the count of 6 that follows shows that the copy has
            // entries of its own.
            EXPECT_EQ(copy.sync_timer.position->first, a.sync_timer.position->first);
            EXPECT_EQ(timer_queue_size(q), 6);
            carddav_account_destroy(copy);
            EXPECT_FALSE(timer_is_armed(copy.sync_timer));
        }
        EXPECT_EQ(timer_queue_size(q), 3);
        EXPECT_TRUE(timer_is_armed(a.refresh_timer));
    }
    // No destroy call was made for this record: leaving the scope alone has to take its three
    // entries out.
    EXPECT_EQ(timer_queue_size(q), 0);
}

TEST(CarddavAccount, RegistrationComesFromTheSettingsOrTheServiceDefaultsTogether)
{
    static const struct {
        const char* scope;
        const char* id;
        const char* secret;
        const char* redirect;
        const char* want_scope;
        const char* want_redirect;
    } rows[] = {
        { "https://idp.example/contacts", "cid", "csecret", "https://pbx.example/cb", "https://idp.example/contacts",
          "https://pbx.example/cb" },
        // Without a scope the redirect setting is not used, but the client
        // id and secret still are: no credential is built in.
        { "", "cid", "csecret", "https://pbx.example/cb", "https://www.googleapis.com/auth/carddav",
          "urn:ietf:wg:oauth:2.0:oob" },
        { "", "", "", "", "https://www.googleapis.com/auth/carddav", "urn:ietf:wg:oauth:2.0:oob" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scope);
        settings = { { SETTING_CDAV_SCOPE, r.scope },
                     { SETTING_CDAV_CLIENTID, r.id },
                     { SETTING_CDAV_CLIENTSECRET, r.secret },
                     { SETTING_CDAV_REDIRECT, r.redirect } };
        carddav_account a;
        carddav_account_init(a);
        carddav_account_set_registration(a, read_setting);
        EXPECT_EQ(to_std(a.scope), r.want_scope);
        EXPECT_EQ(to_std(a.client_id), r.id);
        EXPECT_EQ(to_std(a.client_secret), r.secret);
        EXPECT_EQ(to_std(a.redirect_uri), r.want_redirect);
    }
}
