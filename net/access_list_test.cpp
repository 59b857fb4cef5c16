/*
 * Checks an access list that answers 1 for an allowed peer, -1 for a blocked one and 0 for one it
 * has no entry for. The fixture empties the shared lists before a test, swaps in a fake clock and
 * records mails in memory. The tests then feed in entries, failed attempts or connection counts
 * and read the effect back through lookups, JSON listings, log lines and recorded mails. Entries
 * expire through control timers, so a test that waits for an expiry must move the clock with
 * advance_seconds. The last test replays random changes against a small model and compares the
 * lookups after every step.
 */
#include "net/access_list.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "config/settings.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "store/table.h"

// The listing of manual prefixes takes its comment text from this table: the number stored with a
// manual entry is the index of its row.
extern table accesslist;

namespace {

// Nanoseconds. The timer queue reads this value as its clock and the tests also pass it to
// acl_check_address, so timers and failure records share one time line.
int64_t fake_now = 0;
int64_t read_fake_now() { return fake_now; }

// One recorded mail, held in std::string so that the expectations can compare it with plain
// literals.
struct notification {
    int domain;
    int setting;
    std::string subject, body, attachment;
};
// Grows with each mail. SetUp empties it for a new test, but a test that counts mails per table
// row has to clear it inside its own loop.
std::vector<notification> mails;

void record_mail(int domain, int setting, const str& subject, const str& body, const str& attachment)
{
    mails.push_back({ domain, setting, to_std(subject), to_std(body), to_std(attachment) });
}

// The port stays 0 unless given. It matters only where the full key of address and port is used; a
// mask of 32 or 128 ignores it.
socket_address addr(const char* text, int port = 0)
{
    socket_address a;
    a.address = parse_ip_address(str_from_cstr(text));
    a.port = port;
    return a;
}

// Settings are written as text, numbers included. Several tests change one midway and rely on the
// next call using the new value.
void setting(int index, const char* value)
{
    ctrl_write_setting(index, str_from_cstr(value));
}

// The lists, the timer queue, the hook and the settings are global, so the fixture sets up the
// ones the tests depend on afresh instead of trusting what an earlier test left.
class AccessList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Held until TearDown, so the test body and the timers it runs are all inside the lock.
        mutex_lock(ctrl_run_mutex, "AccessList", 1);
        // The column the listings read; the schema declares it in the daemon.
        add_column(accesslist, str_from_cstr("comment"), false, false);
        // Capturing has to be on before the test body runs, as was_logged looks for lines written
        // during it.
        log_capture_all();
        acl_clear();
        mails.clear();
        acl_hooks.send_notification = record_mail;
        // Must be in place before an entry with a duration is added, because its due time is later
        // compared with fake_now.
        ctrl_timer_queue.clock = read_fake_now;
        // The model test starts its own now_s at the same 1000; change both together.
        fake_now = seconds_to_ns(1000);
        setting(SETTING_BLACKLIST_EXPIRES, "3600");
        // Ten attempts amount to a weight of 160, as an ordinary failed attempt is reported with
        // weight 16.
        setting(SETTING_BLACKLIST_ATTEMPTS, "10");
        // The pruning test depends on this acting as milliseconds: a failure 1700 ms old counts as
        // old there, one of 200 ms does not.
        setting(SETTING_BLACKLIST_PERIOD, "1000");
        setting(SETTING_BLACKLIST_CONTHRES, "100");
        setting(SETTING_BLACKLIST_CONTDUR, "120");
    }
    void TearDown() override
    {
        // The due times belong to the fake clock, so the lists are emptied before the real clock
        // returns.
        acl_clear();
        clear_table(accesslist);
        ctrl_timer_queue.clock = clock_now_ns;
        // Code that runs after the fixture must not append to mails.
        acl_hooks.send_notification = nullptr;
        // Some expectations say that a line was not logged, so lines must not carry over into the
        // next test.
        clear_log();
        mutex_unlock(ctrl_run_mutex, "AccessList", 2);
    }
    // Runs every control timer that is due on the fake clock.
    static void run_due_timers()
    {
        // The queue is ordered by due time, so looking at the first entry is enough. The
        // comparison includes equality: an entry added for 60 seconds is gone at second 60, not at
        // 61. The loop ends because running a timer takes it off the front.
        while (!ctrl_timer_queue.entries.empty() &&
               ctrl_timer_queue.entries.begin()->first <= fake_now)
            next(ctrl_timer_queue);
    }
    // The clock jumps the whole distance first and the timers run afterwards, so a timer due
    // halfway already sees the final time. Changing fake_now directly moves the time without
    // running any timer.
    static void advance_seconds(int s)
    {
        fake_now += seconds_to_ns(s);
        run_due_timers();
    }
};

// --- keys ---------------------------------------------------------------------------

TEST_F(AccessList, KeyFormsAndTheirByteForm)
{
    // A full key counts the 16 port bits after the address: 32 + 16 = 48 for IPv4 and 128 + 16 =
    // 144 for IPv6.
    acl_key v4 = acl_key_from_address(addr("192.0.2.7", 5060));
    EXPECT_EQ(v4.bits, 48);
    EXPECT_EQ(v4.port, 5060);
    acl_key v6 = acl_key_from_address(addr("2001:db8::1", 5061));
    EXPECT_EQ(v6.bits, 144);
    EXPECT_EQ(acl_key_address_only(v4).bits, 32);
    EXPECT_EQ(acl_key_address_only(v4).port, 0);
    EXPECT_EQ(acl_key_address_only(v6).bits, 128);

    // A partial byte keeps its top bits.
    acl_key cut = acl_key_truncate(acl_key_from_address(addr("192.0.2.255")), 28);
    // 28 bits are three whole bytes and the top four bits of the last one, so 255 becomes 240.
    EXPECT_EQ(to_std(acl_key_address_text(cut)), "192.0.2.240");
    EXPECT_EQ(cut.bits, 28);
    // A key cut to 32 bits is printed as IPv4 whatever it came from: 2001:0db8 is the bytes 0x20,
    // 0x01, 0x0d, 0xb8, which read 32, 1, 13, 184.
    EXPECT_EQ(to_std(acl_key_address_text(acl_key_truncate(v6, 32))), "32.1.13.184");
    EXPECT_EQ(to_std(acl_key_address_text(acl_key_truncate(v6, 64))), "[2001:db8::]");
    // A negative length is clamped to 0 rather than wrapping to a large one.
    EXPECT_EQ(acl_key_truncate(v4, -3).bits, 0);

    str bytes = acl_key_bytes(v6);
    ASSERT_EQ(string_length(bytes), 20);
    acl_key back = {};
    ASSERT_TRUE(acl_key_from_bytes(bytes, back));
    // Neither key being less than the other means they are equal in the list's own order, so the
    // round trip lost nothing that the order looks at.
    EXPECT_FALSE(acl_key_less(back, v6));
    EXPECT_FALSE(acl_key_less(v6, back));

    // Address bytes first, then port, then bits.
    EXPECT_TRUE(acl_key_less(acl_key_from_address(addr("10.0.0.1", 9)),
                             acl_key_from_address(addr("10.0.0.2", 1))));
    // The pair before this has its ports in the opposite order to its addresses, so comparing
    // ports first would fail it. Here the addresses are equal and the port decides.
    EXPECT_TRUE(acl_key_less(acl_key_from_address(addr("10.0.0.1", 1)),
                             acl_key_from_address(addr("10.0.0.1", 2))));
    EXPECT_TRUE(acl_key_less(acl_key_address_only(v4), acl_key_truncate(v4, 40)));

    // Starts as a valid key so that a failed decode can be seen to leave its output alone; 19
    // bytes are one short of the 20 needed.
    acl_key untouched = v4;
    EXPECT_FALSE(acl_key_from_bytes(str_left(bytes, 19), untouched));
    EXPECT_EQ(untouched.port, 5060);
    EXPECT_TRUE(was_logged("Bitstring length does not match"));
}

// --- matching ---------------------------------------------------------------------------

TEST_F(AccessList, ManualPrefixesDecideBeforeTransportEntries)
{
    // The last argument is the row number that the listing shows as id. Overlapping entries are
    // given opposite verdicts, so that asking them in the wrong order changes an answer: a
    // blocking /24 covers a trusted port entry, and an allowing /24 contains a blocked /32.
    acl_set_manual_entry(addr("192.0.2.0"), 24, false, 1);
    acl_add_address(addr("192.0.2.7", 5060), 48, true, ACL_TRANSPORT_UDP, 0, str());
    acl_set_manual_entry(addr("198.51.100.0"), 24, true, 2);
    acl_set_manual_entry(addr("198.51.100.7"), 32, false, 3);
    acl_set_manual_entry(addr("10.0.0.0"), 8, false, 4);
    acl_set_manual_entry(addr("2001:db8:1::"), 64, false, 5);
    acl_set_manual_entry(addr("2001:db8:1::9"), 128, true, 6);
    // Not list lengths: not stored.
    acl_set_manual_entry(addr("203.0.113.0"), 31, false, 7);
    acl_set_manual_entry(addr("203.0.113.0"), 48, false, 8);
    // An IPv6 prefix shorter than 64 bits is filed with IPv6 only (here: not
    // at all, as 32 is no IPv6 list length), so it cannot block the IPv4
    // address that shares its first four bytes.
    acl_set_manual_entry(addr("2001:db8::"), 32, false, 9);

    static const struct {
        const char* address;
        int port;
        int transport;
        int want;
    } rows[] = {
        { "192.0.2.7", 5060, 1, -1 },     // the manual block beats the trusted entry
        { "198.51.100.7", 1, 3, -1 },     // longest prefix first
        { "198.51.100.8", 1, 3, 1 },
        { "198.51.100.8", 1, 0, 1 },      // manual lists apply to transport 0 too
        { "10.200.1.1", 0, 2, -1 },
        { "2001:db8:1::5", 5060, 1, -1 },
        { "2001:db8:1::9", 5060, 1, 1 },
        { "2001:db8:2::5", 5060, 1, 0 },
        { "203.0.113.0", 0, 1, 0 },
        { "32.1.13.184", 0, 1, 0 },
        { "203.0.113.9", 7, 0, 0 },
        { "203.0.113.9", 7, 1, 0 },
        { "203.0.113.9", 7, 2, 0 },
        { "203.0.113.9", 7, 3, 0 },
        { "203.0.113.9", 7, 9, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.address) + " transport " + std::to_string(r.transport));
        socket_address peer = addr(r.address, r.port);
        EXPECT_EQ(acl_match(peer, r.transport), r.want);
        EXPECT_EQ(acl_lookup(peer, r.transport), r.want);
        // An address without an entry is let through: acl_permits refuses only on -1.
        EXPECT_EQ(acl_permits(peer, r.transport), r.want >= 0);
    }

    // Removing the manual block lets the trusted entry decide.
    acl_remove_entry(addr("192.0.2.0"), 24, ACL_TRANSPORT_MANUAL);
    EXPECT_EQ(acl_match(addr("192.0.2.7", 5060), 1), 1);
    // The trusted entry is a full key for port 5060, so another port of the same address has no
    // entry at all.
    EXPECT_EQ(acl_match(addr("192.0.2.7", 5061), 1), 0);
}

// One address can have an entry for itself and others for single ports. A lookup tries the full
// key first and falls back to the address, so a trusted port can be opened in a blocked address.
TEST_F(AccessList, AddressAndPortEntryOverridesAddressEntry)
{
    // The mask of 32 drops port 9999 from the key, which is why port 5061 below is blocked as
    // well.
    acl_add_address(addr("192.0.2.7", 9999), 32, false, ACL_TRANSPORT_TCP, 0, str());
    acl_add_address(addr("192.0.2.7", 5060), 48, true, ACL_TRANSPORT_TCP, 0, str());
    acl_add_address(addr("2001:db8::7", 1), 128, false, ACL_TRANSPORT_HTTP, 0, str());
    acl_add_address(addr("2001:db8::7", 443), 144, true, ACL_TRANSPORT_HTTP, 0, str());
    EXPECT_EQ(acl_match(addr("192.0.2.7", 5060), 2), 1);
    EXPECT_EQ(acl_match(addr("192.0.2.7", 5061), 2), -1);
    EXPECT_EQ(acl_match(addr("192.0.2.7", 5061), 1), 0); // other transport
    EXPECT_EQ(acl_match(addr("2001:db8::7", 443), 3), 1);
    EXPECT_EQ(acl_match(addr("2001:db8::7", 80), 3), -1);
    // The raw-address form looks up port 0: the address entry decides.
    EXPECT_EQ(acl_lookup(parse_ip_address(str_from_cstr("192.0.2.7")), 2), -1);
    // Transport 0 changes nothing.
    acl_add_address(addr("203.0.113.1", 1), 32, false, ACL_TRANSPORT_MANUAL, 0, str());
    EXPECT_EQ(acl_match(addr("203.0.113.1", 1), 0), 0);

    acl_remove_entry(addr("192.0.2.7", 5060), 48, ACL_TRANSPORT_TCP);
    // The block on the whole address was stored beside the port entry all along and decides again
    // once that is removed.
    EXPECT_EQ(acl_match(addr("192.0.2.7", 5060), 2), -1);
}

// --- expiry -----------------------------------------------------------------------------

TEST_F(AccessList, TimeLeftIsNeverShortenedAndPermanentStaysPermanent)
{
    // Both calls happen at the same fake time, so the time left is simply the longer duration,
    // with 0 counting as longest. A second call of 30 finds 60 seconds left and keeps them; a
    // second call of 60 finds 30 and starts over at 60.
    static const struct {
        const char* what;
        int first_s, second_s;
        int want_left_s; // right after the second call; 0 permanent
    } rows[] = {
        { "60 then 30 keeps 60", 60, 30, 60 },
        { "30 then 60 re-arms for 60", 30, 60, 60 },
        { "permanent then 30 stays permanent", 0, 30, 0 },
        { "60 then permanent", 60, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one peer, so its entry must go before the next row. The clock is not
        // reset, which does no harm because durations count from the current time.
        acl_clear();
        socket_address peer = addr("192.0.2.9", 5060);
        acl_add_address(peer, 48, true, ACL_TRANSPORT_HTTP, r.first_s, str_from_cstr("first"));
        // The empty comment must not replace the stored one: the listing below still shows
        // "first".
        acl_add_address(peer, 48, true, ACL_TRANSPORT_HTTP, r.second_s, str());
        std::string want = "[{\"adr\":\"192.0.2.9\",\"port\":5060,\"mask\":48,\"type\":\"http\","
                           "\"duration\":" + std::to_string(r.want_left_s) +
                           ",\"enabled\":true,\"comment\":\"first\"}]";
        EXPECT_EQ(to_std(acl_entries_json()), want);
        if (r.want_left_s == 0) {
            advance_seconds(100000);
            EXPECT_EQ(acl_match(peer, 3), 1);
            continue;
        }
        // Stops one second before the end and then steps onto it, to pin the exact second of
        // expiry.
        advance_seconds(r.want_left_s - 1);
        EXPECT_EQ(acl_match(peer, 3), 1);
        advance_seconds(1);
        EXPECT_EQ(acl_match(peer, 3), 0);
        EXPECT_EQ(to_std(acl_lists_json()), "[]"); // the trust count went with it
    }
}

TEST_F(AccessList, TrustCountsFollowAllowedFullKeyEntries)
{
    // Trust is counted per transport and address, not per port, so these two ports add up to a
    // count of 2 under one address.
    socket_address a = addr("192.0.2.1", 5060);
    socket_address b = addr("192.0.2.1", 5062);
    acl_add_address(a, 48, true, ACL_TRANSPORT_UDP, 0, str());
    acl_add_address(b, 48, true, ACL_TRANSPORT_UDP, 30, str());
    acl_add_address(a, 48, true, ACL_TRANSPORT_UDP, 0, str()); // not new: not counted again
    acl_add_address(addr("192.0.2.1"), 32, true, ACL_TRANSPORT_UDP, 0, str()); // not full
    EXPECT_EQ(to_std(acl_lists_json()),
              "[{\"type\":\"white\",\"transport\":\"udp\",\"adr\":\"192.0.2.1\",\"count\":2}]");
    // Turning an entry into a block takes its count back, so a later
    // removal cannot take it twice.
    acl_add_address(b, 48, false, ACL_TRANSPORT_UDP, 0, str());
    acl_remove_entry(b, 48, ACL_TRANSPORT_UDP);
    EXPECT_EQ(to_std(acl_lists_json()),
              "[{\"type\":\"white\",\"transport\":\"udp\",\"adr\":\"192.0.2.1\",\"count\":1}]");
    acl_remove_entry(a, 48, ACL_TRANSPORT_UDP);
    EXPECT_EQ(to_std(acl_lists_json()), "[]");

    // A block that becomes trusted counts from then on.
    acl_add_address(b, 48, false, ACL_TRANSPORT_TCP, 0, str());
    acl_add_address(b, 48, true, ACL_TRANSPORT_TCP, 0, str());
    EXPECT_EQ(to_std(acl_lists_json()),
              "[{\"type\":\"white\",\"transport\":\"tcp\",\"adr\":\"192.0.2.1\",\"count\":1}]");
    acl_remove_entry(b, 48, ACL_TRANSPORT_TCP);
    EXPECT_EQ(to_std(acl_lists_json()), "[]");
}

// --- failed attempts ---------------------------------------------------------------------

TEST_F(AccessList, TenthFailedAttemptBlacklistsTheAddress)
{
    socket_address peer = addr("192.0.2.50", 5060);
    socket_address other_port = addr("192.0.2.50", 5070);
    // Nine reports of weight 16 make 144, below the 160 that ten attempts need. SIP failures are
    // kept per port, so the two ports make two records with nine reports each, 18 in all, and
    // neither is full.
    for (int i = 1; i <= 9; i++) {
        acl_check_address(fake_now, peer, 16, ACL_TRANSPORT_UDP, str_from_cstr("REST"), str());
        acl_check_address(fake_now, other_port, 16, ACL_TRANSPORT_UDP, str_from_cstr("REST"),
                          str());
    }
    EXPECT_EQ(acl_match(peer, 1), 0);
    EXPECT_EQ(acl_address_count(), 2);
    EXPECT_EQ(acl_failure_count(), 18);
    EXPECT_TRUE(mails.empty());

    // The text passed with the report that triggers the block becomes the attachment of the mail.
    acl_check_address(fake_now, peer, 16, ACL_TRANSPORT_UDP, str_from_cstr("REST"),
                      str_from_cstr("the request"));
    // The whole address is blocked, on every port of that transport.
    EXPECT_EQ(acl_match(peer, 1), -1);
    EXPECT_EQ(acl_match(addr("192.0.2.50", 1), 1), -1);
    EXPECT_EQ(acl_match(peer, 2), 0);
    // The message names the port of the last report and turns the 3600 seconds of the setting into
    // 60 minutes. The log line and the mail body are the same text.
    std::string line = "The IP address 192.0.2.50:5060 has been blacklisted for 60 minutes "
                       "because there were 10 unsuccessful authentication attempts.";
    EXPECT_TRUE(was_logged(line));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].domain, 0);
    EXPECT_EQ(mails[0].setting, SETTING_EMAIL_BLACKLIST_IP);
    EXPECT_EQ(mails[0].subject, "Address 192.0.2.50:5060 has been blacklisted");
    EXPECT_EQ(mails[0].body, line);
    EXPECT_EQ(mails[0].attachment, "the request");
    // The report came from port 5060, but the stored entry has mask 32 and port 0, which is what
    // blocks the other ports too.
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"192.0.2.50\",\"port\":0,\"mask\":32,\"type\":\"udp\",\"duration\":3600,"
              "\"enabled\":false,\"comment\":\"REST\"}]");

    // Already blocked: more reports neither block nor mail again, and the
    // block ends after setting 62 seconds.
    acl_check_address(fake_now, other_port, 16, ACL_TRANSPORT_UDP, str_from_cstr("REST"), str());
    acl_check_address(fake_now, other_port, 16, ACL_TRANSPORT_UDP, str_from_cstr("REST"), str());
    EXPECT_EQ(mails.size(), 1u);
    advance_seconds(3600);
    EXPECT_EQ(acl_match(peer, 1), 0);
}

// A web guesser that opens a new connection (a new port) for each guess
// is counted as one client; an IPv6 one across its /64. SIP stays per
// port: the phones of an office share one NAT address.
TEST_F(AccessList, WebFailuresCountPerAddressWhateverThePort)
{
    // The rows use different addresses and so need no acl_clear between them.
    static const struct {
        const char* what;
        int transport;
        const char* first;
        const char* second;   // the other half of the guesses comes from here
        bool blocked;
    } rows[] = {
        { "web, new port each time", ACL_TRANSPORT_HTTP, "192.0.2.70", "192.0.2.70", true },
        { "web, IPv6 within a /64", ACL_TRANSPORT_HTTP, "2001:db8:1:2::5", "2001:db8:1:2:ffff::9", true },
        { "web, IPv6 across /64s", ACL_TRANSPORT_HTTP, "2001:db8:1:3::5", "2001:db8:1:4::5", false },
        { "web, two addresses", ACL_TRANSPORT_HTTP, "192.0.2.71", "192.0.2.72", false },
        { "SIP, new port each time", ACL_TRANSPORT_UDP, "192.0.2.73", "192.0.2.73", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The ten guesses alternate between the two addresses and each has its own port. Counted
        // together they weigh 160 and block; counted apart each address has five, 80, and stays
        // free. The last one, i = 9, comes from the second address.
        for (int i = 0; i < 10; i++)
            acl_check_address(fake_now, addr(i % 2 ? r.second : r.first, 40000 + i), 16, r.transport,
                              str_from_cstr("HTTP"), str());
        // The address of the guess that reached the count is blocked.
        EXPECT_EQ(acl_match(addr(r.second, 50000), r.transport), r.blocked ? -1 : 0);
    }
    // 40009 is the port of the tenth guess, 40000 + 9.
    EXPECT_TRUE(was_logged("The IP address 192.0.2.70:40009 has been blacklisted for 60 minutes because there "
                           "were 10 unsuccessful authentication attempts."));
}

// The accept loop's check counts connections, not failed logins: 80
// connections no longer read as "10 unsuccessful authentication
// attempts"; it blocks at setting 67 connections within setting 68
// seconds, with its own reason, and a login clears it.
TEST_F(AccessList, AcceptedConnectionsAreCountedApartFromFailures)
{
    setting(SETTING_BLACKLIST_CONTHRES, "50");
    socket_address peer = addr("192.0.2.90", 0);
    // These calls pass the bare address instead of an address with a port, and are counted as
    // connections. They carry weight 2 each, 98 together, none of which may appear in the failure
    // weight checked below.
    for (int i = 0; i < 49; i++)
        acl_check_address(fake_now, peer.address, 2, ACL_TRANSPORT_HTTP, str_from_cstr("accept"), str());
    // A failed login beside them is one failure, not the fiftieth.
    acl_check_address(fake_now, addr("192.0.2.90", 1234), 16, ACL_TRANSPORT_HTTP, str_from_cstr("HTTP"), str());
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), 0);
    EXPECT_EQ(acl_failure_weight(peer.address), 16);
    // A window later the count starts again.
    advance_seconds(121);
    for (int i = 0; i < 49; i++)
        acl_check_address(fake_now, peer.address, 2, ACL_TRANSPORT_HTTP, str_from_cstr("accept"), str());
    // 49 connections before the pause and 49 after it would be well over 50 if the window had not
    // started again.
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), 0);
    // A login from the address forgets it.
    acl_add_address(addr("192.0.2.90", 999), 48, true, ACL_TRANSPORT_HTTP, 10, str_from_cstr("HTTP x"));
    // Had the login not cleared the count, the first of these would be the fiftieth. The login's
    // entry holds port 999 only, so the lookup with port 0 still answers 0 and not 1.
    for (int i = 0; i < 49; i++)
        acl_check_address(fake_now, peer.address, 2, ACL_TRANSPORT_HTTP, str_from_cstr("accept"), str());
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), 0);
    // The fiftieth connection since the login reaches the threshold.
    acl_check_address(fake_now, peer.address, 2, ACL_TRANSPORT_HTTP, str_from_cstr("accept"), str());
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), -1);
    EXPECT_TRUE(was_logged("The IP address 192.0.2.90 has been blacklisted for 60 minutes because it opened 50 "
                           "connections within 120 seconds."));
    EXPECT_FALSE(was_logged("unsuccessful authentication attempts"));
    // The entry gets a fixed comment here, not the "accept" passed in.
    EXPECT_NE(to_std(acl_entries_json()).find("\"comment\":\"Connection rate\""), std::string::npos);
}

TEST_F(AccessList, FirstReportNeverBlacklistsAndListedAddressesAreSpared)
{
    socket_address peer = addr("192.0.2.60", 1);
    // The weight is far above the 160 needed, yet a first report only creates the record. A block
    // needs at least a second one.
    acl_check_address(fake_now, peer, 100000, ACL_TRANSPORT_HTTP, str_from_cstr("HTTP"), str());
    EXPECT_EQ(acl_match(peer, 3), 0);
    acl_add_address(peer, 48, true, ACL_TRANSPORT_HTTP, 0, str());
    // A trusted entry also forgot the failures.
    EXPECT_EQ(acl_address_count(), 0);
    // The second of these would block an unlisted peer. The peer has an entry now, so the reports
    // change nothing.
    for (int i = 0; i < 3; i++)
        acl_check_address(fake_now, peer, 100000, ACL_TRANSPORT_HTTP, str_from_cstr("HTTP"), str());
    EXPECT_EQ(acl_match(peer, 3), 1);
    // Unusable addresses are never blocked.
    for (const char* text : { "0.0.0.0", "::" }) {
        SCOPED_TRACE(text);
        for (int i = 0; i < 3; i++)
            acl_check_address(fake_now, addr(text, 5), 1000, ACL_TRANSPORT_UDP,
                              str_from_cstr("SIP"), str());
        EXPECT_EQ(acl_match(addr(text, 5), 1), 0);
    }
    EXPECT_TRUE(mails.empty());
}

TEST_F(AccessList, BlacklistMinutesAreRounded)
{
    // Rounds half a minute up: 89 seconds are 1 minute, 90 are 2, and 29 are 0.
    static const struct {
        const char* expires;
        int minutes;
    } rows[] = { { "3600", 60 }, { "89", 1 }, { "29", 0 }, { "90", 2 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expires);
        // The peer is the same in each row and would still be blocked from the row before, which
        // would suppress the mail.
        acl_clear();
        mails.clear();
        setting(SETTING_BLACKLIST_EXPIRES, r.expires);
        setting(SETTING_BLACKLIST_ATTEMPTS, "1");
        socket_address peer = addr("2001:db8::77", 5060);
        // With one attempt allowed the limit is 16, and the two reports of weight 8 reach it
        // exactly. The text gives the setting, 1, not the number of reports.
        acl_check_address(fake_now, peer, 8, ACL_TRANSPORT_TCP, str_from_cstr("x"), str());
        acl_check_address(fake_now, peer, 8, ACL_TRANSPORT_TCP, str_from_cstr("x"), str());
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].body, "The IP address [2001:db8::77]:5060 has been blacklisted for " +
                                     std::to_string(r.minutes) +
                                     " minutes because there were 1 unsuccessful authentication "
                                     "attempts.");
        EXPECT_EQ(acl_match(addr("2001:db8::77", 1), 2), -1);
    }
}

TEST_F(AccessList, SipFailureCommentNamesMethodAndFromAccount)
{
    // The comment is the first word of a request, or the status code of a reply, then a space and
    // user@host from the From header. The short header name f works as well. Display name,
    // password, port and parameters are left out and the host is put in lower case. A missing
    // header leaves both sides of the @ empty, brackets protect the colons of an IPv6 host from
    // being taken for a port, and an address that is never closed ends with its line.
    static const struct {
        const char* message;
        const char* want;
    } rows[] = {
        { "REGISTER sip:example.org SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.70\r\n"
          "From: \"Alice\" <sip:alice:secret@EXAMPLE.Org:5060;transport=udp>;tag=1\r\n\r\n",
          "REGISTER alice@example.org" },
        { "SIP/2.0 401 Unauthorized\r\nf: sip:100@PBX.example.com;tag=9\r\n\r\n",
          "401 100@pbx.example.com" },
        { "INVITE sip:x SIP/2.0\r\nFrom: <sips:bob@[2001:DB8::1]:5061>\r\n\r\n",
          "INVITE bob@[2001:db8::1]" },
        { "INVITE sip:x SIP/2.0\r\n\r\n", "INVITE @" },
        { "", " @" },
        { "garbage", "garbage @" },
        { "OPTIONS sip:x SIP/2.0\r\nFrom: <sip:carol@Host\r\n\r\n", "OPTIONS carol@host" },
    };
    setting(SETTING_BLACKLIST_ATTEMPTS, "1");
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        acl_clear();
        socket_address peer = addr("192.0.2.70", 1000 + n++);
        str message = str_from_cstr(r.message);
        // The origin "SIP" makes the comment come from the message; with "REST" in an earlier test
        // the origin itself was the comment. The first call only records the peer, the second
        // blocks it.
        acl_check_address(fake_now, peer, 16, ACL_TRANSPORT_UDP, str_from_cstr("SIP"), message);
        acl_check_address(fake_now, peer, 16, ACL_TRANSPORT_UDP, str_from_cstr("SIP"), message);
        std::string json = to_std(acl_entries_json());
        EXPECT_NE(json.find("\"comment\":\"" + std::string(r.want) + "\""), std::string::npos)
            << json;
    }
}

TEST_F(AccessList, BlacklistingPrunesOldFailures)
{
    // Two stale peers and one recent one; a fourth reaches the threshold.
    acl_check_address(fake_now, addr("192.0.2.1", 1), 16, 1, str_from_cstr("x"), str());
    acl_check_address(fake_now, addr("192.0.2.2", 1), 16, 1, str_from_cstr("x"), str());
    // Moved directly, as no timer is needed here: age is judged from the time passed to
    // acl_check_address. The first two reports end up 1700 ms old and the third 200 ms.
    fake_now += ms_to_ns(1500);
    acl_check_address(fake_now, addr("192.0.2.3", 1), 16, 1, str_from_cstr("x"), str());
    EXPECT_EQ(acl_address_count(), 3);
    // No blacklisting yet, so nothing is pruned however old.
    fake_now += ms_to_ns(200);
    // From here on the second report of a peer blocks it; the earlier peers have sent one each.
    setting(SETTING_BLACKLIST_ATTEMPTS, "2");
    socket_address attacker = addr("192.0.2.4", 1);
    acl_check_address(fake_now, attacker, 16, 1, str_from_cstr("x"), str());
    EXPECT_EQ(acl_address_count(), 4);
    EXPECT_EQ(acl_failure_count(), 4);
    acl_check_address(fake_now, attacker, 16, 1, str_from_cstr("x"), str());
    EXPECT_EQ(acl_match(attacker, 1), -1);
    // The two old ones went; the recent one stays, and the attacker's own
    // record went with its block.
    EXPECT_EQ(acl_address_count(), 1);
    // The two counters do not fall together: of the five reports made, three are still counted
    // although one address record is left.
    EXPECT_EQ(acl_failure_count(), 3);
}

TEST_F(AccessList, FailuresFromEverChangingPortsStayBounded)
{
    // Each port is its own record and never reaches the threshold, so
    // nobody is ever blacklisted to prune them.
    for (int i = 0; i < 70000; i++) {
        // An address has 65536 ports, so the remaining 4464 reports come from a second address. No
        // pair of address and port repeats.
        socket_address peer = addr(i < 65536 ? "2001:db8::99" : "2001:db8::98", i % 65536);
        acl_check_address(fake_now, peer, 1, ACL_TRANSPORT_UDP, str_from_cstr("SIP"), str());
        // No timer runs in this loop, so acl_check_address has to keep the records bounded by
        // itself.
        fake_now += ms_to_ns(1);
    }
    // 70000 reports were made, so staying below 66000 proves that old ones were dropped along the
    // way.
    EXPECT_LT(acl_failure_count(), 66000);
    EXPECT_LT(acl_address_count(), 66000);
}

// --- connection counting -------------------------------------------------------------------

TEST_F(AccessList, HundredthConnectionBlocksTheAddress)
{
    socket_address peer = addr("192.0.2.80", 40000);
    // Makes 99 connections, each from a new port. Unlike SIP failures they all count for the
    // address.
    for (int i = 1; i < 100; i++) {
        peer.port = 40000 + i;
        acl_blacklist_address(peer, ACL_TRANSPORT_TCP, 1);
        advance_seconds(1); // each within 120 s of the last
    }
    EXPECT_EQ(acl_match(peer, 2), 0);
    EXPECT_EQ(to_std(acl_lists_json()),
              "[{\"type\":\"accept\",\"transport\":\"tcp\",\"adr\":\"192.0.2.80\",\"count\":99}]");
    acl_blacklist_address(peer, ACL_TRANSPORT_TCP, 1);
    EXPECT_EQ(acl_match(peer, 2), -1);
    EXPECT_EQ(acl_match(peer, 3), 0);
    // Connections are counted for the address alone, so this message and its mail subject carry no
    // port.
    std::string line = "The IP address 192.0.2.80 has been blacklisted for 60 minutes because "
                       "there were 100 unsuccessful connections.";
    EXPECT_TRUE(was_logged(line));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Address 192.0.2.80 has been blacklisted");
    EXPECT_EQ(mails[0].body, line);
    EXPECT_EQ(mails[0].attachment, "");
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"192.0.2.80\",\"port\":0,\"mask\":32,\"type\":\"tcp\",\"duration\":3600,"
              "\"enabled\":false,\"comment\":\"Connection\"}]");
    // Already blocked: no second block or mail.
    acl_blacklist_address(peer, ACL_TRANSPORT_TCP, 1);
    EXPECT_EQ(mails.size(), 1u);
}

TEST_F(AccessList, ConnectionCountsExpireAndTrustedAddressesAreNotCounted)
{
    socket_address peer = addr("2001:db8::80", 1);
    // The last argument is how many connections to add: 3 here and 1 in the next call give the 4
    // listed.
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 3);
    acl_blacklist_address(peer, 7, 1); // any other code counts as http
    EXPECT_EQ(to_std(acl_lists_json()),
              "[{\"type\":\"accept\",\"transport\":\"http\",\"adr\":\"[2001:db8::80]\",\"count\":4}]");
    // Each connection restarts the 120 seconds for the whole count. After 119 + 119 seconds the
    // first four are long past their time and still counted; one second more is 120 after the
    // latest and drops them all.
    advance_seconds(119);
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1); // re-arms for 120 s
    advance_seconds(119);
    EXPECT_NE(to_std(acl_lists_json()), "[]");
    advance_seconds(1);
    EXPECT_EQ(to_std(acl_lists_json()), "[]");

    // acl_trust_address forgets the count.
    acl_blacklist_address(peer, ACL_TRANSPORT_TCP, 5);
    // Trust is given per transport, so clearing http must leave the tcp count alone.
    acl_trust_address(peer.address, ACL_TRANSPORT_HTTP);
    EXPECT_NE(to_std(acl_lists_json()), "[]");
    acl_trust_address(peer.address, ACL_TRANSPORT_TCP);
    EXPECT_EQ(to_std(acl_lists_json()), "[]");

    // A trusted full-key tcp entry: never counted on tcp, whatever the port.
    setting(SETTING_BLACKLIST_CONTHRES, "2");
    acl_add_address(addr("192.0.2.81", 5060), 48, true, ACL_TRANSPORT_TCP, 0, str());
    // With the threshold at 2 the second call would block the address if it were counted.
    for (int i = 0; i < 5; i++)
        acl_blacklist_address(addr("192.0.2.81", 6000 + i), ACL_TRANSPORT_TCP, 1);
    EXPECT_EQ(acl_match(addr("192.0.2.81", 6000), 2), 0);
    EXPECT_TRUE(mails.empty());

    // An allowed manual prefix and an allowed transport entry clear counts.
    acl_blacklist_address(addr("192.0.2.82", 1), ACL_TRANSPORT_TCP, 1);
    acl_blacklist_address(addr("192.0.2.82", 1), ACL_TRANSPORT_HTTP, 1);
    // A manual allow is valid for every transport and so clears both the tcp and the http count,
    // while the transport entry below clears only its own.
    acl_set_manual_entry(addr("192.0.2.82"), 32, true, 3);
    acl_blacklist_address(addr("192.0.2.83", 1), ACL_TRANSPORT_HTTP, 1);
    acl_add_address(addr("192.0.2.83", 1), 32, true, ACL_TRANSPORT_HTTP, 10, str());
    EXPECT_EQ(to_std(acl_lists_json()),
              "[{\"type\":\"white\",\"transport\":\"tcp\",\"adr\":\"192.0.2.81\",\"count\":1}]");

    // Setting 67 at 0 turns counting off.
    setting(SETTING_BLACKLIST_CONTHRES, "0");
    // With the threshold at 0 a plain comparison would block on the first connection, so 0 has to
    // be handled as off.
    for (int i = 0; i < 5; i++)
        acl_blacklist_address(addr("192.0.2.84", 1), ACL_TRANSPORT_TCP, 1);
    EXPECT_EQ(acl_match(addr("192.0.2.84", 1), 2), 0);
    EXPECT_TRUE(mails.empty());
}

// --- listings -----------------------------------------------------------------------------

TEST_F(AccessList, EntriesListTransportsThenManualPrefixesInOrder)
{
    // Only this row exists as far as the test is concerned; the entries with the ids 11 to 13 list
    // an empty comment. The quotes in the text check the JSON escaping.
    int row = create_row(accesslist, false);
    set(accesslist, row, str_from_cstr("comment"), str_from_cstr("office \"A\""), false, false);
    acl_set_manual_entry(addr("2001:db8:5::"), 64, false, 11);
    acl_set_manual_entry(addr("::"), 0, false, 12);
    acl_set_manual_entry(addr("10.1.0.0"), 16, true, row);
    acl_set_manual_entry(addr("10.1.2.3"), 32, false, 13);
    acl_add_address(addr("192.0.2.9", 443), 48, true, ACL_TRANSPORT_HTTP, 30, str_from_cstr("REST x"));
    acl_add_address(addr("2001:db8::9", 5060), 128, false, ACL_TRANSPORT_UDP, 0, str());
    // The entries were added in another order than listed. Transport entries come first, udp
    // before http, then the manual ones: IPv4 before IPv6 and, within a family, the longest prefix
    // first. Manual entries have an id but no port or duration.
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"[2001:db8::9]\",\"port\":0,\"mask\":128,\"type\":\"udp\",\"duration\":0,"
              "\"enabled\":false,\"comment\":\"\"},"
              "{\"adr\":\"192.0.2.9\",\"port\":443,\"mask\":48,\"type\":\"http\",\"duration\":30,"
              "\"enabled\":true,\"comment\":\"REST x\"},"
              "{\"adr\":\"10.1.2.3\",\"mask\":32,\"type\":\"manual\",\"comment\":\"\",\"enabled\":false,"
              "\"id\":13},"
              "{\"adr\":\"10.1.0.0\",\"mask\":16,\"type\":\"manual\",\"comment\":\"office \\\"A\\\"\","
              "\"enabled\":true,\"id\":" + std::to_string(row) + "},"
              "{\"adr\":\"[2001:db8:5::]\",\"mask\":64,\"type\":\"manual\",\"comment\":\"\","
              "\"enabled\":false,\"id\":11},"
              "{\"adr\":\"[::]\",\"mask\":0,\"type\":\"manual\",\"comment\":\"\",\"enabled\":false,"
              "\"id\":12}]");
    // ::/0 blocks IPv6 only; IPv4 is untouched.
    EXPECT_EQ(acl_match(addr("2001:db8:77::1", 1), 1), -1);
    EXPECT_EQ(acl_match(addr("192.0.2.200", 1), 1), 0);

    acl_clear();
    EXPECT_EQ(to_std(acl_entries_json()), "[]");
    EXPECT_EQ(to_std(acl_lists_json()), "[]");
}

TEST_F(AccessList, ListsShowTrustThenConnectionCountsInOrder)
{
    // Added out of order on purpose. The listing goes by udp, tcp, http and then by address bytes,
    // which puts the IPv6 address first because it starts with 32 and the other with 192.
    acl_add_address(addr("192.0.2.2", 1), 48, true, ACL_TRANSPORT_HTTP, 0, str());
    acl_add_address(addr("192.0.2.1", 1), 48, true, ACL_TRANSPORT_TCP, 0, str());
    acl_add_address(addr("2001:db8::1", 1), 144, true, ACL_TRANSPORT_UDP, 0, str());
    acl_add_address(addr("192.0.2.1", 1), 48, true, ACL_TRANSPORT_UDP, 0, str());
    acl_blacklist_address(addr("192.0.2.5", 1), ACL_TRANSPORT_HTTP, 2);
    acl_blacklist_address(addr("192.0.2.4", 1), ACL_TRANSPORT_TCP, 1);
    EXPECT_EQ(to_std(acl_lists_json()),
              "[{\"type\":\"white\",\"transport\":\"udp\",\"adr\":\"[2001:db8::1]\",\"count\":1},"
              "{\"type\":\"white\",\"transport\":\"udp\",\"adr\":\"192.0.2.1\",\"count\":1},"
              "{\"type\":\"white\",\"transport\":\"tcp\",\"adr\":\"192.0.2.1\",\"count\":1},"
              "{\"type\":\"white\",\"transport\":\"http\",\"adr\":\"192.0.2.2\",\"count\":1},"
              "{\"type\":\"accept\",\"transport\":\"tcp\",\"adr\":\"192.0.2.4\",\"count\":1},"
              "{\"type\":\"accept\",\"transport\":\"http\",\"adr\":\"192.0.2.5\",\"count\":2}]");
}

} // namespace

// --- lookups against a model ------------------------------------------------------------

namespace {

// The transport entries as the lists are meant to hold them: by transport,
// address and port (-1: the whole address), with their expiry (0: none).
struct model_entry {
    bool allowed;
    // Seconds on the same scale as now_s, as a point in time and not a duration.
    int64_t expires_s;
};
using model_key = std::tuple<int, std::string, int>;

// The reference answer: the exact port first, then the whole address. Manual prefixes do not
// appear because the random test sets none.
int model_match(const std::map<model_key, model_entry>& model, int transport,
                const std::string& address, int port)
{
    if (transport < ACL_TRANSPORT_UDP || transport > ACL_TRANSPORT_HTTP)
        return 0;
    for (int p : { port, -1 }) {
        auto it = model.find({ transport, address, p });
        if (it != model.end())
            return it->second.allowed ? 1 : -1;
    }
    return 0;
}

} // namespace

// Random adds (address and port, whole address, a prefix that no source
// matches), removals, expiries and a clear of both families and three
// transports: after every step each probe's answer equals the model's.
TEST_F(AccessList, LookupsAgreeWithTheEntriesOverRandomChanges)
{
    static const char* addresses[] = { "192.0.2.1", "192.0.2.2", "198.51.100.9", "2001:db8::1",
                                       "2001:db8::2" };
    static const int ports[] = { 5060, 5061, 40000 };
    std::map<model_key, model_entry> model;
    // Must equal the start of the fake clock in SetUp, or the model would drop its entries at
    // other moments than the list.
    int64_t now_s = 1000;
    // A fixed seed gives the same steps in each run, so the step number in a failure message leads
    // back to the same state.
    uint32_t seed = 61;
    auto next_random = [&seed](uint32_t n) {
        // The unsigned multiplication wraps by definition. The low bits of such a generator repeat
        // quickly, so the lowest eight are shifted out before the remainder is taken.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 3000; step++) {
        std::string address = addresses[next_random(std::size(addresses))];
        bool v6 = address.find(':') != std::string::npos;
        int port = ports[next_random(std::size(ports))];
        int transport = static_cast<int>(next_random(4)); // 0 changes nothing
        uint32_t what = next_random(100);
        // Out of 100 steps about 55 add, 25 remove, 19 let time pass and one clears everything, so
        // the lists have time to fill up between clears.
        if (what < 55) {
            int form = static_cast<int>(next_random(3));
            // Form 0 is the full key with port, form 1 the whole address and form 2 a shorter
            // prefix, which lookups on a transport list do not try.
            int mask = form == 0 ? (v6 ? 144 : 48) : form == 1 ? (v6 ? 128 : 32) : (v6 ? 64 : 24);
            bool allowed = next_random(2) == 0;
            // A third of the entries are permanent; the others last 10 to 49 seconds.
            int duration = next_random(3) == 0 ? 0 : static_cast<int>(10 + next_random(40));
            acl_add_address(addr(address.c_str(), port), mask, allowed, transport, duration, str());
            // Transport 0 and the prefix form must have no effect on lookups, so the model does
            // not store them.
            if (transport != 0 && form != 2) {
                model_key key{ transport, address, form == 0 ? port : -1 };
                auto it = model.find(key);
                if (it == model.end()) {
                    model[key] = { allowed, duration == 0 ? 0 : now_s + duration };
                } else {
                    // The new verdict applies at once, even when the expiry stays as it was. With
                    // 40 seconds left a duration of 20 changes no time, with 15 left it sets 20,
                    // and a permanent entry stays permanent.
                    it->second.allowed = allowed;
                    if (duration == 0)
                        it->second.expires_s = 0;
                    else if (it->second.expires_s != 0 && it->second.expires_s - now_s < duration)
                        it->second.expires_s = now_s + duration;
                }
            }
        } else if (what < 80) {
            bool whole = next_random(2) == 0;
            int mask = whole ? (v6 ? 128 : 32) : (v6 ? 144 : 48);
            // The mask selects which of the two entries goes: removing the whole address leaves
            // its port entries in place, and the other way round.
            acl_remove_entry(addr(address.c_str(), port), mask, transport);
            if (transport != 0)
                model.erase({ transport, address, whole ? -1 : port });
        } else if (what < 99) {
            int seconds = static_cast<int>(1 + next_random(20));
            advance_seconds(seconds);
            now_s += seconds;
            // Uses the same inclusive comparison as run_due_timers, so an entry due exactly now is
            // gone in both. erase returns the next element, which keeps the iterator valid.
            for (auto it = model.begin(); it != model.end();)
                it = it->second.expires_s != 0 && it->second.expires_s <= now_s ? model.erase(it)
                                                                                 : std::next(it);
        } else {
            acl_clear();
            model.clear();
        }
        // Port 1 is never used for adding, so its lookups always depend on the whole-address
        // entry. Transport 0 is asked too and must give 0.
        for (const char* probe : addresses)
            for (int p : { 5060, 5061, 40000, 1 })
                for (int t = 0; t < 4; t++)
                    ASSERT_EQ(acl_match(addr(probe, p), t), model_match(model, t, probe, p))
                        << "step " << step << ": " << probe << " port " << p << " transport " << t;
    }
}
