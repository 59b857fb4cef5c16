#include "integrations/hotel/pms_records.h"

#include <regex>

#include "integrations/hotel/pms_test_util.h"

using namespace hotel_test;

namespace {

class HotelRecords : public hotel_link {
protected:
    void SetUp() override
    {
        hotel_link::SetUp();
        link_up("gcpabx");
        // The link start the connect sent.
        std::string ls;
        while (ls.find('\x03') == std::string::npos && ls.size() < 200)
            ls += peer_reads(1);
    }
    void peer_sends(const std::string& record) { peer_writes(record_frame(record)); }
    str s(const char* text) { return str_from_cstr(text); }
};

TEST_F(HotelRecords, FieldsAreFoundByTheirFirstOccurrence)
{
    static const struct {
        const char* record;
        const char* id;
        const char* want;
    } rows[] = {
        { "GI|RN101|GFJohn|GNSmith|", "GN", "Smith" }, { "GI|RN101|RN102|", "RN", "101" },
        { "GI|RN101|", "GF", "" },                     { "RE|RN101|DN|", "DN", "" },
        { "WR|RN101|TI0730", "TI", "0730" },           { "", "RN", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.record);
        EXPECT_EQ(to_std(pms_record_field(s(r.record), s(r.id))), r.want);
    }
}

TEST_F(HotelRecords, RecordsAreBuiltInTheByteOrderOfTheIds)
{
    std::map<str, str> fields = { { s("TI"), s("1") }, { s("DA"), s("2") }, { s("RN"), s("101") }, { s("TA"), str() } };
    EXPECT_EQ(to_std(pms_build_record(link(), s("PS"), fields)), "PS|DA2|RN101|TA|TI1|");
    std::regex with_time("LA\\|DA\\d{6}\\|TI\\d{6}\\|");
    EXPECT_TRUE(std::regex_match(to_std(pms_record_with_time(link(), s("LA"))), with_time));
}

TEST_F(HotelRecords, ALinkStartIsAnsweredWithLinkAlive)
{
    peer_sends("LS|DA210128|TI101500|");
    std::string got = peer_reads(1);
    while (got.find('\x03') == std::string::npos && got.size() < 100)
        got += peer_reads(1);
    EXPECT_TRUE(std::regex_match(got, std::regex("\x02LA\\|DA\\d{6}\\|TI\\d{6}\\|\x03"))) << got;
    peer_sends("LA|");
    EXPECT_TRUE(peer_has_nothing());
}

TEST_F(HotelRecords, GuestRecordsCheckInMoveAndCheckOut)
{
    int r101 = rooms[0], r102 = rooms[1];
    set_account_setting(r101, s("access_level"), s("old"));
    peer_sends("GI|RN101|GFJohn|GNSmith|");
    EXPECT_EQ(setting(r101, "first_name"), "John");
    EXPECT_EQ(setting(r101, "display_name"), "Smith");
    EXPECT_EQ(setting(r101, "checked_in"), "true");
    EXPECT_EQ(setting(r101, "access_level"), "");

    peer_sends("GI|RN103|GNSmith|");
    EXPECT_EQ(setting(rooms[2], "first_name"), "");
    EXPECT_EQ(setting(rooms[2], "display_name"), "Smith");

    set_account_setting(r101, s("access_level"), s("7"));
    peer_sends("GC|RN102|RO101|GNSmith|");
    EXPECT_EQ(setting(r101, "checked_in"), "false");
    EXPECT_EQ(setting(r102, "checked_in"), "true");
    EXPECT_EQ(setting(r102, "access_level"), "7");

    peer_sends("GO|RN102|");
    EXPECT_TRUE(was_logged("PMS: checking out station 102 at room 102, voice mail disabled"));
    EXPECT_EQ(setting(r102, "checked_in"), "false");
}

TEST_F(HotelRecords, RoomEquipmentSwitchesDoNotDisturb)
{
    static const struct {
        const char* record;
        const char* want;
        const char* line;
    } rows[] = {
        { "RE|RN101|DNY|", "true", "PMS: DND Y on station 101" },
        { "RE|RN101|DNy|", "false", "PMS: DND y on station 101" },
        { "RE|RN101|DNY|", "true", "PMS: DND Y on station 101" },
        { "RE|RN101|DNN|", "false", "PMS: DND N on station 101" },
        { "RE|RN101|DNY|", "true", "PMS: DND Y on station 101" },
        { "RE|RN101|", "false", "PMS: DND  on station 101" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.record);
        clear_log();
        peer_sends(r.record);
        EXPECT_EQ(setting(rooms[0], "dnd"), r.want);
        EXPECT_TRUE(was_logged(r.line));
    }
}

TEST_F(HotelRecords, WakeUpRequestsTakeHoursAndMinutes)
{
    static const struct {
        const char* record;
        const char* want;
    } rows[] = {
        { "WR|RN101|DA210128|TI0730|", "07:30" },
        { "WR|RN101|DA210128|TI073015|", "07:30" },
        { "WR|RN101|", ":" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.record);
        peer_sends(r.record);
        EXPECT_EQ(setting(rooms[0], "wakeup"), r.want);
    }
    EXPECT_TRUE(was_logged("Set wakeup time to 073015"));
    peer_sends("WR|RN999|TI0800|");
    EXPECT_EQ(setting(rooms[0], "wakeup"), ":");
}

TEST_F(HotelRecords, OtherRecordTypesAreLoggedAndChangeNothing)
{
    for (const char* record : { "LE|", "LD|DA210101|", "X" }) {
        SCOPED_TRACE(record);
        clear_log();
        peer_sends(record);
        EXPECT_TRUE(was_logged("PMS: Unknown message type: " + std::string(record).substr(0, 2)));
    }
    EXPECT_TRUE(peer_has_nothing());
}

} // namespace
