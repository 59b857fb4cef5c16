// Cell-phone and supervisor delivery on call control's harness and its
// virtual clock: which attempts come when, whom each calls, and when a
// delivery ends. An attempt's calls show as its log lines and as the
// service calls they start.
#include "features/mailbox/cell_delivery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/control/control_test_util.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "features/mailbox/mailbox_leg.h"
#include "features/servicecalls/service_calls.h"

namespace {

using namespace control_test;

class CellDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<harness>();
        clear_table(cells);
        clear_table(messages);
        cell_deliveries.clear();
        supervisor_deliveries.clear();
        caller_install();
        owner = h->add_extension("100");
        message = create_row(messages, false);
        set(messages, message, messages_user, str_from_int(owner), false, false);
        set(messages, message, messages_new, S("true"), false, false);
        clear_log();
    }
    void TearDown() override
    {
        cell_deliveries.clear();
        supervisor_deliveries.clear();
        clear_table(cells);
        clear_table(messages);
        clear_table(legs);
        clear_call_services();
        h.reset();
    }
    int add_cell(const char* number, const char* out = "")
    {
        int r = create_row(cells, false);
        set(cells, r, cells_user, str_from_int(owner), false, false);
        set(cells, r, cells_number, S(number), false, false);
        set(cells, r, cells_out, S(out), false, false);
        return r;
    }
    void settings(const std::vector<std::pair<const char*, const char*>>& values)
    {
        for (const auto& [name, value] : values)
            set_account_setting(owner, S(name), S(value));
    }
    // The numbers called since the last look, in order, for the prefix.
    std::vector<std::string> calls(const char* prefix = "Calling cell phone ")
    {
        std::vector<std::string> out;
        std::vector<std::string> lines = logged_lines();
        for (size_t i = seen; i < lines.size(); i++) {
            const std::string& l = lines[i];
            size_t at = l.find(prefix);
            if (at == std::string::npos || (at > 0 && std::string(prefix) == "Calling cell phone " &&
                                            l.find("Supervisor callback: ") != std::string::npos))
                continue;
            at += strlen(prefix);
            out.push_back(l.substr(at, l.find(' ', at) - at));
        }
        seen = lines.size();
        return out;
    }
    // Service calls started (the harness has no dial plan: each ends at
    // its dial).
    int mwi_calls()
    {
        int n = 0;
        for (const std::string& l : logged_lines())
            n += l.rfind("Call state for call object", 0) == 0 ? 1 : 0;
        return n;
    }

    std::unique_ptr<harness> h;
    int owner = 0, message = 0;
    size_t seen = 0;
};

// "true": an attempt at once and one retry 60 s later, then the end.
TEST_F(CellDelivery, AtOnceThenOneRetryAMinuteLater)
{
    add_cell("0170111");
    settings({ { "cell_mwi", "true" } });
    schedule_voicemail_callbacks(owner);
    EXPECT_EQ(calls(), std::vector<std::string>{ "0170111" });
    EXPECT_EQ(mwi_calls(), 1);
    EXPECT_TRUE(was_logged("Calling cell phone 0170111 for voicemail. Hangup after 20 seconds."));
    h->advance_ms(59000);
    EXPECT_TRUE(calls().empty());
    h->advance_ms(1000);
    EXPECT_EQ(calls(), std::vector<std::string>{ "0170111" });
    EXPECT_EQ(cell_deliveries.count(owner), 0u);
    h->advance_ms(3600000);
    EXPECT_TRUE(calls().empty());
}

// A delay, retries and a pause: attempts at 30 s, 630 s and 1230 s; a
// second message meanwhile starts nothing; listening ends the delivery.
TEST_F(CellDelivery, ScheduledAttemptsUntilTheMessageIsHeard)
{
    add_cell("sip:cell@127.0.0.1:5070");
    add_cell("0170222", "false");
    settings({ { "cell_mwi", "30" }, { "cell_retries", "2" }, { "cell_pause", "600" } });
    schedule_voicemail_callbacks(owner);
    EXPECT_TRUE(calls().empty());
    h->advance_ms(29000);
    schedule_voicemail_callbacks(owner);
    h->advance_ms(1000);
    EXPECT_EQ(calls(), std::vector<std::string>{ "sip:cell@127.0.0.1:5070" });
    h->advance_ms(600000);
    EXPECT_EQ(calls(), std::vector<std::string>{ "sip:cell@127.0.0.1:5070" });
    set(messages, message, messages_new, S("false"), false, false);
    h->advance_ms(600000);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(cell_deliveries.count(owner), 0u);
    EXPECT_EQ(mwi_calls(), 2);
}

// Busy: the line, no call, the retries back to cell_retries, and the
// next attempt after the pause calls.
TEST_F(CellDelivery, BusyAccountWaitsForTheEndOfItsCall)
{
    add_cell("0170333");
    settings({ { "cell_mwi", "10" }, { "cell_retries", "1" }, { "cell_pause", "120" } });
    int leg = create_row(legs, false);
    set(legs, leg, legs_ext, str_from_int(owner), false, false);
    schedule_voicemail_callbacks(owner);
    h->advance_ms(10000);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(was_logged("User 100 is busy at the moment, re-try delivering message to cell phone after 60 seconds"));
    h->advance_ms(120000);
    EXPECT_TRUE(calls().empty());
    delete_row(legs, leg);
    h->advance_ms(120000);
    EXPECT_EQ(calls(), std::vector<std::string>{ "0170333" });
    // The busy attempts kept the retries at one: it was used now.
    EXPECT_EQ(cell_deliveries.count(owner), 0u);
}

// Retries and pauses as the settings read them.
TEST_F(CellDelivery, RetriesAndPausesFromTheSettings)
{
    static const struct {
        const char* retries;
        const char* pause;
        int want_retries; // after the first attempt
        int want_pause;
    } rows[] = {
        { "", "", 0, 3600 },      // 0 → 1, used by the first
        { "x", "0", 0, 3600 },    // no number: as 0
        { "500", "5", 100, 5 },   // one used, then capped at 100
        { "-1", "60", -1, 60 },   // negative: none follow
    };
    add_cell("0170444");
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.retries) + "/" + r.pause);
        cell_deliveries.clear();
        settings({ { "cell_mwi", "1" }, { "cell_retries", r.retries }, { "cell_pause", r.pause } });
        schedule_voicemail_callbacks(owner);
        h->advance_ms(1000);
        EXPECT_EQ(calls(), std::vector<std::string>{ "0170444" });
        if (r.want_retries < 0) {
            EXPECT_EQ(cell_deliveries.count(owner), 0u);
            continue;
        }
        ASSERT_EQ(cell_deliveries.count(owner), 1u);
        EXPECT_EQ(cell_deliveries[owner].retries, r.want_retries);
        EXPECT_EQ(cell_deliveries[owner].pause, r.want_pause);
        EXPECT_EQ(timer_remaining_seconds(cell_deliveries[owner].timer), r.want_pause);
    }
}

// Supervisors: each distinct number once per attempt in byte order,
// whether or not the account is busy, 3 retries 60 s apart by default.
TEST_F(CellDelivery, SupervisorsAreCalledInOrderEvenWhenBusy)
{
    settings({ { "super_mwi", "5" }, { "super_number", "300 200  300" } });
    int leg = create_row(legs, false);
    set(legs, leg, legs_ext, str_from_int(owner), false, false);
    schedule_voicemail_callbacks(owner);
    h->advance_ms(5000);
    EXPECT_EQ(calls("Supervisor callback: Calling cell phone "), (std::vector<std::string>{ "200", "300" }));
    for (int i = 0; i < 3; i++) {
        h->advance_ms(60000);
        EXPECT_EQ(calls("Supervisor callback: Calling cell phone ").size(), 2u) << i;
    }
    h->advance_ms(60000);
    EXPECT_TRUE(calls("Supervisor callback: Calling cell phone ").empty());
    EXPECT_EQ(supervisor_deliveries.count(owner), 0u);
    // No cell phone: the cell delivery never starts.
    EXPECT_TRUE(was_logged("Check supervisor callback"));
    EXPECT_FALSE(was_logged("Call cell phone to deliver voicemail"));
}

} // namespace
