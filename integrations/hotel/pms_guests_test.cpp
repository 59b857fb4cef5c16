/*
 * Runs the guest functions against real tables and checks what they leave behind: settings,
 * change-log texts, log lines, message owners and files. The fixture replaces the message lamp
 * hook with a recorder, so a test can see which accounts were signalled. Counts of change-log
 * entries and resyncs show that repeated or unresolved events write nothing.
 */
#include "integrations/hotel/pms_guests.h"

#include <fstream>

#include "calls/integration_services.h"
#include "integrations/hotel/pms_test_util.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"

using namespace hotel_test;

namespace {

// The recorder lives outside the fixture because the hook's lambda captures nothing and so cannot
// reach a fixture member.
std::vector<int>& lamps()
{
    static std::vector<int> accounts;
    return accounts;
}

class HotelGuests : public hotel_link {
protected:
    void SetUp() override
    {
        hotel_link::SetUp();
        // The list is static and outlives a test, so entries of the previous one are dropped here.
        lamps().clear();
        integration_hooks.update_mwi_state = [](int account) { lamps().push_back(account); };
    }
    void TearDown() override
    {
        // Unhooked before the base class tears down, so nothing done there is recorded.
        integration_hooks.update_mwi_state = nullptr;
        hotel_link::TearDown();
    }

    // The change-log texts of the account, oldest first.
    std::vector<std::string> changes(int account)
    {
        std::vector<std::string> out;
        for (int row : paged_find_rows(extlog, extlog_u.name, str_from_int(account)))
            out.push_back(to_std(paged_get(extlog, row, extlog_m.name)));
        return out;
    }
    int resyncs(int account)
    {
        return count_logged("Resync accounts initiated from the web interface on user id " + std::to_string(account));
    }
    // Gives the account a message with a sound file on disk, so that a test can tell whether the
    // file survives the room move.
    int add_message(int account)
    {
        int row = create_row(messages, false);
        set(messages, row, messages_user, str_from_int(account), false, false);
        std::string file = "recordings/msg" + std::to_string(row) + ".wav";
        std::filesystem::create_directories("recordings");
        std::ofstream(file) << "RIFF";
        set(messages, row, messages_filename, from_std(file), true, false);
        return row;
    }
    str s(const char* text) { return str_from_cstr(text); }
};

// Covers several first names, a single word, runs of spaces at both ends and between words, and
// texts without a word.
TEST_F(HotelGuests, GuestNamesSplitAtTheLastWord)
{
    static const struct {
        const char* full;
        const char* first;
        const char* last;
    } rows[] = {
        { "John Paul Smith", "John Paul", "Smith" },
        { "Smith", "", "Smith" },
        { "   John    Paul  Smith  ", "John Paul", "Smith" },
        { "", "", "" },
        { "    ", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.full);
        str first, last;
        split_guest_name(s(r.full), first, last);
        EXPECT_EQ(to_std(first), r.first);
        EXPECT_EQ(to_std(last), r.last);
    }
}

TEST_F(HotelGuests, CheckInWritesOnlyWhatChanged)
{
    int room = rooms[0];
    pms_check_in_station(domain, s("John Paul Smith"), s("101"));
    EXPECT_EQ(setting(room, "first_name"), "John Paul");
    EXPECT_EQ(setting(room, "display_name"), "Smith");
    EXPECT_EQ(setting(room, "mb_enable"), "true");
    EXPECT_EQ(setting(room, "checked_in"), "true");
    EXPECT_EQ(changes(room), (std::vector<std::string>{ "Setting name from UHLL", "Enable mailbox from UHLL",
                                                         "Room check in from UHLL" }));
    EXPECT_EQ(resyncs(room), 1);

    // The same guest again: the line, nothing else.
    pms_check_in_station(domain, s("John Paul Smith"), s("101"));
    // Still the three entries of the first check-in: the repeat returned before the first
    // change-log call.
    EXPECT_EQ(changes(room).size(), 3u);
    EXPECT_EQ(resyncs(room), 1);
    // Two, although the second check-in changed nothing, because the line is logged before the
    // comparison.
    EXPECT_EQ(count_logged("PMS: checking in station 101 with name John Paul Smith, voice mail enabled"), 2);

    // Another guest rewrites all four.
    pms_check_in_station(domain, s("Ann Lee"), s("101"));
    EXPECT_EQ(setting(room, "first_name"), "Ann");
    // Three more entries for a total of 6: mailbox and occupancy are logged again although both
    // were already "true".
    EXPECT_EQ(changes(room).size(), 6u);
    EXPECT_EQ(resyncs(room), 2);

    // An unknown or disabled room: the line only.
    set_account_setting(rooms[1], s("disabled"), s("true"));
    // "999" belongs to no room and "102" is the room just disabled; both must fail the lookup.
    for (const char* station : { "999", "102" }) {
        pms_check_in_station(domain, s("X Y"), s(station));
        EXPECT_TRUE(was_logged(std::string("PMS: checking in station ") + station + " with name X Y, voice mail enabled"));
    }
    // Disabling the room above went straight to the setting, so even that left no entry here.
    EXPECT_TRUE(changes(rooms[1]).empty());
}

TEST_F(HotelGuests, CheckOutFreesTheRoom)
{
    int room = rooms[2];
    pms_check_in_station(domain, s("Ann Lee"), s("103"));
    pms_check_out_station(domain, s("103"), s("R103"));
    EXPECT_TRUE(was_logged("PMS: checking out station 103 at room R103, voice mail disabled"));
    EXPECT_EQ(setting(room, "mb_enable"), "false");
    EXPECT_EQ(setting(room, "checked_in"), "false");
    std::vector<std::string> log = changes(room);
    // Three entries from the check-in and at least three from the check-out. The reset may add its
    // own, so the reset text is checked by index and the last two from the end.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[3], "Reset extension settings from UHLL");
    EXPECT_EQ(log.back(), "Room check out from UHLL");
    EXPECT_EQ(log[log.size() - 2], "Disable mailbox from UHLL");
    // One resync from the check-in and one from the check-out.
    EXPECT_EQ(resyncs(room), 2);
}

// Shows the difference between the two functions on empty input: an empty level overwrites "Toll",
// while an empty credit leaves "0" in place.
TEST_F(HotelGuests, AccessLevelAndCreditAreWrittenAsGiven)
{
    int room = rooms[0];
    pms_set_access_level(domain, s("101"), s("Toll"));
    EXPECT_EQ(setting(room, "access_level"), "Toll");
    pms_set_access_level(domain, s("101"), str());
    EXPECT_EQ(setting(room, "access_level"), "");
    EXPECT_EQ(changes(room), (std::vector<std::string>{ "Set access level", "Set access level" }));

    pms_set_credit(domain, s("101"), s("0"));
    EXPECT_EQ(to_std(get(users, room, users_credit)), "0");
    pms_set_credit(domain, s("101"), str());
    EXPECT_EQ(to_std(get(users, room, users_credit)), "0");
    // The leading blank must survive: the credit is stored as text, not parsed as a number.
    pms_set_credit(domain, s("101"), s(" 25.50"));
    EXPECT_EQ(to_std(get(users, room, users_credit)), " 25.50");
    // Two entries for the levels and two for the credits "0" and " 25.50"; the empty credit added
    // none.
    EXPECT_EQ(changes(room).size(), 4u);
    pms_set_credit(domain, s("999"), s("7"));
}

TEST_F(HotelGuests, ARoomMoveCarriesTheMessages)
{
    int from = rooms[0], to = rooms[1];
    pms_check_in_station(domain, s("John Smith"), s("101"));
    pms_set_access_level(domain, s("101"), s("3"));
    // The third message belongs to a room outside the move and must keep its owner.
    int m1 = add_message(from), m2 = add_message(from), other = add_message(rooms[3]);

    pms_move_guest(domain, s("John Smith"), s("101"), s("102"));
    EXPECT_EQ(setting(from, "checked_in"), "false");
    EXPECT_EQ(setting(to, "checked_in"), "true");
    EXPECT_EQ(setting(to, "first_name"), "John");
    // Holds only if the level was read before the old room was reset.
    EXPECT_EQ(setting(to, "access_level"), "3");
    for (int row : { m1, m2 }) {
        EXPECT_EQ(to_std(get(messages, row, messages_user)), std::to_string(to));
        // The reset of the old room must not take the recordings with it, which is what the
        // temporary owner is for.
        EXPECT_TRUE(std::filesystem::exists("recordings/msg" + std::to_string(row) + ".wav"));
    }
    EXPECT_TRUE(resultset_empty(find_rows(messages, messages_user.name, str_from_int(from))));
    EXPECT_EQ(to_std(get(messages, other, messages_user)), std::to_string(rooms[3]));
    // Exactly one signal, for the new room; the old room gets none from the move.
    EXPECT_EQ(lamps(), std::vector<int>{ to });
    // On disk too, with the new owner (the row files are read back).
    std::string stored;
    // Reads the row file itself, since the table could show the new owner from memory without its
    // having been written.
    std::ifstream in("messages/" + std::to_string(m1) + ".xml");
    stored.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(stored.find("<user>" + std::to_string(to) + "</user>"), std::string::npos) << stored;
}

// Tries a bad target and then a bad source; the guest, the messages and the lamps must stay as
// they were.
TEST_F(HotelGuests, AMoveToAnUnknownRoomChangesNothing)
{
    int from = rooms[0];
    pms_check_in_station(domain, s("John Smith"), s("101"));
    int m = add_message(from);
    for (const char* target : { "555", "" }) {
        pms_move_guest(domain, s("John Smith"), s("101"), s(target));
        EXPECT_EQ(setting(from, "checked_in"), "true");
        EXPECT_EQ(to_std(get(messages, m, messages_user)), std::to_string(from));
    }
    // The source is unknown here, so the valid target must not be checked in either.
    pms_move_guest(domain, s("John Smith"), s("555"), s("102"));
    EXPECT_EQ(setting(rooms[1], "checked_in"), "");
    EXPECT_TRUE(lamps().empty());
}

} // namespace
