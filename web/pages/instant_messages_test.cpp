/*
 * Drives the message queue through its public functions and reads the result from the commands an
 * inbox recorder collects: their bodies, Call-IDs, destinations and headers tell which messages
 * left the queue and in what order. Time is a fake clock in nanoseconds. Adding to it directly
 * moves the time without running the drain timer, while advance_s lets that timer fire as well.
 * The window and the queue outlive a single test, so the fixture empties both before and after
 * each one.
 */
#include "web/pages/instant_messages.h"

#include <gtest/gtest.h>

#include <regex>

#include "calls/messaging/messaging_test_util.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;
using web_test::fake_now;

using messaging_test::inbox_recorder;
using messaging_test::posted;

// What was posted, once the commands have reached the recorder. Only the
// server side's queue runs: the control timers (the drain) wait for the
// test to move the clock.
std::vector<posted> taken(inbox_recorder& r)
{
    // delay gives 0 while an entry of the server queue is due, and next runs it. The flush is
    // repeated after each entry because running it can post further commands.
    int64_t now;
    uint32_t sequence;
    pbxsrv_flush();
    while (delay(srv_timer_queue, now, sequence) == 0) {
        next(srv_timer_queue);
        pbxsrv_flush();
    }
    // Taking also empties the recorder, so a second call returns only what was posted in between.
    return r.take_commands();
}

// Fixture with two accounts, "40" as the sender and "41" as the recipient, whose names show up in
// the expected SIP addresses and log lines.
class InstantMessages : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        instant_messages_reset();
        sender = account("40");
        recipient = account("41");
    }
    void TearDown() override
    {
        // Without this, a queued message or an armed drain timer would reach into the next test.
        instant_messages_reset();
        WebTest::TearDown();
    }
    // Sets only the account and the Call-ID, which is all the queue needs to address a
    // registration. The row is returned for tests that address just this one.
    int registration(int account, const char* call_id)
    {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_tuser, str_from_int(account), false, false);
        set(registrations, row, registrations_callid, str_from_cstr(call_id), false, false);
        return row;
    }
    // The defaults give the plain case: the fixture's recipient, no replacement key, no subject
    // and every registration. The result is the number of registration rows addressed, or 0 when
    // the message was dropped.
    int send(const char* body, int to = 0, int key = 0, const char* subject = "", int reg = 0)
    {
        return send_instant_message(sender, to == 0 ? recipient : to, reg, str_from_cstr(body), S("text/plain"),
                                    str_from_cstr(subject), key);
    }
    // The bodies of the MESSAGE commands posted since the last call.
    std::vector<std::string> sent_bodies(inbox_recorder& r)
    {
        // Commands with a code other than 52 are discarded here for good, as taken has already
        // removed them from the recorder.
        std::vector<std::string> out;
        for (const posted& p : taken(r))
            if (p.code == 52)
                out.push_back(field(p, 15));
        return out;
    }
    // Gives the first value with that code. "(none)" keeps an absent field apart from one that is
    // present but empty.
    static std::string field(const posted& p, int code)
    {
        for (const auto& [c, v] : p.values)
            if (c == code)
                return v;
        return "(none)";
    }
    // Gives every value with that code in posted order, for fields that may repeat, such as the
    // destinations (64) and the extra headers (89).
    static std::vector<std::string> fields(const posted& p, int code)
    {
        std::vector<std::string> out;
        for (const auto& [c, v] : p.values)
            if (c == code)
                out.push_back(v);
        return out;
    }
    int sender = 0;
    int recipient = 0;
};

TEST_F(InstantMessages, BuildsTheMessageForEveryRegistration)
{
    inbox_recorder r(false);
    registration(recipient, "reg-b@phone");
    registration(recipient, "reg-a@phone");
    // Two rows of one Call-ID: counted twice, sent once.
    registration(recipient, "reg-a@phone");
    // A registration of the sender must not turn up among the destinations.
    registration(sender, "own@phone");
    EXPECT_EQ(send("hello", 0, 0, "IMabcdefgh"), 3);
    std::vector<posted> commands = taken(r);
    ASSERT_EQ(commands.size(), 1u);
    const posted& p = commands[0];
    EXPECT_EQ(p.code, 52);
    // "reg-b" was registered first, yet "reg-a" leads: the destinations follow the Call-ID, not
    // the order of the rows.
    EXPECT_EQ(fields(p, 64), (std::vector<std::string>{ "reg-a@phone", "reg-b@phone" }));
    // The message's own Call-ID differs from send to send, so only its shape is checked. It is the
    // value a response report has to name to free the window place.
    EXPECT_TRUE(std::regex_match(field(p, 19), std::regex("[0-9a-z]{8}@pbx"))) << field(p, 19);
    EXPECT_EQ(field(p, 57), "\"40\" <sip:40@pbx.example>");
    EXPECT_EQ(field(p, 144), "\"41\" <sip:41@pbx.example>");
    EXPECT_EQ(field(p, 75), "MESSAGE");
    EXPECT_EQ(field(p, 149), "text/plain");
    EXPECT_EQ(field(p, 15), "hello");
    std::vector<std::string> headers = fields(p, 89);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_NE(headers[0].find("Subject"), std::string::npos);
    EXPECT_NE(headers[0].find("IMabcdefgh"), std::string::npos);
    // The line counts the 2 distinct destinations, whereas the return value above counted 3 rows.
    EXPECT_EQ(count_logged("Sending IM from \"40\" <sip:40@pbx.example> to \"41\" <sip:41@pbx.example> (2 destinations)"), 1);
}

TEST_F(InstantMessages, AddressesOneRegistrationOrNone)
{
    inbox_recorder r(false);
    int one = registration(recipient, "reg-1@phone");
    registration(recipient, "reg-2@phone");
    // The table is static, so ids known only at run time are written as -1 and resolved in the
    // loop.
    static const struct {
        const char* what;
        int registration; // -1: the row "one"
        int want;
        std::vector<std::string> destinations;
        int to;           // 0: the recipient, -1: an account without rows
    } rows[] = {
        { "one row", -1, 1, { "reg-1@phone" }, 0 },
        { "a row that is gone", 999, 0, {}, 0 },
        { "no registrations", 0, 0, {}, -1 },
    };
    int lonely = account("42");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int reg = row.registration == -1 ? one : row.registration;
        // 0 is also the result for a message dropped by a full queue; the one command expected
        // below tells the two cases apart.
        EXPECT_EQ(send("x", row.to == -1 ? lonely : 0, 0, "", reg), row.want);
        std::vector<posted> commands = taken(r);
        // Even without destinations the message is handed over.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(fields(commands[0], 64), row.destinations);
        // An empty subject adds no header at all, not an empty "Subject".
        EXPECT_TRUE(fields(commands[0], 89).empty());
    }
}

// The clock stands still in this test, so places become free through responses alone: of 7
// messages 5 go out and 2 wait.
TEST_F(InstantMessages, FiveInFlightTheRestWaitForAResponse)
{
    inbox_recorder r(false);
    registration(recipient, "reg@phone");
    std::vector<std::string> call_ids;
    for (const char* body : { "1", "2", "3", "4", "5", "6", "7" })
        send(body);
    std::vector<posted> first = taken(r);
    ASSERT_EQ(first.size(), 5u);
    for (const posted& p : first)
        call_ids.push_back(field(p, 19));
    EXPECT_EQ(instant_queue_size(), 2);

    // Each response report frees one place and sends one queued message.
    send_queued_messages(from_std(call_ids[2]));
    // The third message is answered before the first. Any place in the window will do, and the
    // oldest queued body takes it.
    EXPECT_EQ(sent_bodies(r), (std::vector<std::string>{ "6" }));
    // A Call-ID not in the window frees nothing: the window is full.
    send_queued_messages(S("unknown@pbx"));
    EXPECT_TRUE(sent_bodies(r).empty());
    send_queued_messages(from_std(call_ids[0]));
    EXPECT_EQ(sent_bodies(r), (std::vector<std::string>{ "7" }));
    EXPECT_EQ(instant_queue_size(), 0);
}

TEST_F(InstantMessages, TheWindowAgesAfterASecond)
{
    inbox_recorder r(false);
    registration(recipient, "reg@phone");
    for (const char* body : { "1", "2", "3", "4", "5", "6" })
        send(body);
    EXPECT_EQ(sent_bodies(r).size(), 5u);
    // Exactly 1000 ms is still inside the window.
    fake_now() += 1000LL * 1000000;
    EXPECT_EQ(instant_window_size(), 5);
    // The unknown Call-ID frees no place by itself, so whatever this call sends is due to aging
    // alone.
    send_queued_messages(S("unknown@pbx"));
    EXPECT_TRUE(sent_bodies(r).empty());
    // Now 1001 ms have passed since the first five sends. The next call drops all five from the
    // window and finds room.
    fake_now() += 1000000;
    // A new message goes out at once; the older queued one stays queued.
    send("7");
    EXPECT_EQ(sent_bodies(r), (std::vector<std::string>{ "7" }));
    EXPECT_EQ(instant_queue_size(), 1);
    // An unknown Call-ID still sends a queued message once the aged window
    // has room.
    send_queued_messages(S("unknown@pbx"));
    EXPECT_EQ(sent_bodies(r), (std::vector<std::string>{ "6" }));
}

// Of 12 messages 5 leave at once and 7 wait. No response is ever reported, so only the timer can
// move them.
TEST_F(InstantMessages, TheDrainTimerSendsWhatWaitsWithoutResponses)
{
    inbox_recorder r(false);
    registration(recipient, "reg@phone");
    for (int i = 1; i <= 12; i++)
        send(std::to_string(i).c_str());
    EXPECT_EQ(sent_bodies(r).size(), 5u);
    // Not before the window's span: 1000 ms exactly sends nothing.
    advance_s(1.0);
    EXPECT_TRUE(sent_bodies(r).empty());
    advance_s(0.002);
    EXPECT_EQ(sent_bodies(r), (std::vector<std::string>{ "6", "7", "8", "9", "10" }));
    // Messages 6 to 10 filled the window again, so 11 and 12 wait until those have aged out in
    // their turn.
    advance_s(1.0);
    EXPECT_EQ(sent_bodies(r), (std::vector<std::string>{ "11", "12" }));
    EXPECT_EQ(instant_queue_size(), 0);
    // Nothing waits: the timer is not armed again.
    int64_t now;
    uint32_t sequence;
    // -1 means that no entry is left in the timer queue.
    EXPECT_EQ(delay(ctrl_timer_queue, now, sequence), -1);
}

TEST_F(InstantMessages, AKeyReplacesTheQueuedMessageOfTheSameParties)
{
    inbox_recorder r(false);
    registration(recipient, "reg@phone");
    int other = account("43");
    for (const char* body : { "1", "2", "3", "4", "5" })
        send(body);
    // Discards the five messages that fill the window, so that everything sent from here on is
    // queued.
    taken(r);
    send("old", 0, 7);
    send("other recipient", other, 7);
    send("other key", 0, 8);
    send("no key", 0, 0);
    send("no key either", 0, 0);
    send("new", 0, 7);
    // Six messages were queued, but "new" took the place of "old", which leaves 5.
    EXPECT_EQ(instant_queue_size(), 5);
    std::vector<std::string> order;
    for (int i = 0; i < 5; i++) {
        // 2000 ms empties the window in each round. A report still sends one queued message at
        // most, hence five rounds for five messages.
        fake_now() += 2000LL * 1000000;
        send_queued_messages(S("unknown@pbx"));
        for (const std::string& b : sent_bodies(r))
            order.push_back(b);
    }
    // The replacing message goes to the end of the queue instead of inheriting the place of "old".
    // The same key for another recipient replaces nothing, and neither does key 0.
    EXPECT_EQ(order, (std::vector<std::string>{ "other recipient", "other key", "no key", "no key either", "new" }));
}

TEST_F(InstantMessages, AFullQueueDropsTheNewMessageWithALine)
{
    inbox_recorder r(false);
    registration(recipient, "reg@phone");
    // 5 + 1000 sends fill the window and then the queue. Each returns 1, for the single
    // registration, whether it was sent or queued.
    for (int i = 0; i < IM_WINDOW_LIMIT + IM_QUEUE_LIMIT; i++)
        ASSERT_EQ(send("x"), 1);
    EXPECT_EQ(instant_queue_size(), IM_QUEUE_LIMIT);
    EXPECT_EQ(send("one too many"), 0);
    EXPECT_EQ(instant_queue_size(), IM_QUEUE_LIMIT);
    EXPECT_EQ(count_logged("IM from \"40\" <sip:40@pbx.example> to \"41\" <sip:41@pbx.example> dropped: 1000 messages are "
                           "queued already"),
              1);
}

} // namespace
