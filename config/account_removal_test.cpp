// A domain's log setting: the levels and the cap of its in-memory log.
#include "config/account_removal.h"

#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "runtime/log_test_util.h"

namespace {

// Runs set_log_levels over a table of setting texts and checks how many messages the domain's log
// keeps and whether REGISTER is wanted at level 9. The helper empties the log, adds the messages
// and counts the entries under the log mutex.
int kept_after(int domain, int messages)
{
    clear_log_domain(domain);
    // Messages are added without asking for the level first, so the last row keeps both of its
    // messages although REGISTER is off.
    for (int i = 0; i < messages; i++)
        log_add_message_domain(LOG_REGISTER, 9, domain, str_from_int(i), str());
    mutex_lock(log_mutex, "kept_after", 1);
    int n = domain_log(domain).entries.size;
    mutex_unlock(log_mutex, "kept_after", 2);
    return n;
}

TEST(DomainLogSetting, LevelsAndCapOfTheDomainsLog)
{
    log_capture_all();
    static const struct {
        const char* text;
        int messages;
        int kept;
        bool register_wanted;
    } rows[] = {
        { "register=9 webserver=9", 120, DOMAIN_LOG_DEFAULT_LENGTH, true },
        { "REGISTER=9 length=3", 5, 3, true },
        { "length=900 register=9", 600, DOMAIN_LOG_MAX_LENGTH, true },
        { "length=-4 register=9", 2, 0, true },
        { "length=0", 2, 0, false },
        { "sip=5 =3 register", 2, 2, false },
    };
    const int domain = 77;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // set_log_levels leaves unnamed categories alone; without this reset "length=0" would
        // still find REGISTER at 9 from the row before.
        for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
            set_domain_log_level(domain, c, S("0"));
        set_log_levels(domain, S(r.text));
        EXPECT_EQ(kept_after(domain, r.messages), r.kept);
        EXPECT_EQ(log_enabled_domain(LOG_REGISTER, 9, domain), r.register_wanted);
    }
    log_delete_domain(domain);
}

} // namespace
