/*
 * Runs the protocol through a link with a peer at its other end, and calls the encoding and table
 * helpers directly where no peer is needed. A test with a peer calls link_up first, sends framed
 * messages as the peer, then checks the log, the stored settings and the bytes that came back. Log
 * lines and unread bytes pile up from one message to the next, so loops clear the log for each
 * message and read the answer before the next one. The transaction counter is shared by all links,
 * so its test sets it before counting.
 */
#include "integrations/hotel/pms_uhll.h"

#include "integrations/hotel/pms_test_util.h"

using namespace hotel_test;

namespace {

class HotelUhll : public hotel_link {
protected:
    // The peer sends the message; the link answers and handles it.
    void peer_sends(const std::string& message) { peer_writes(uhll_frame(message)); }
    str s(const char* text) { return str_from_cstr(text); }
};

TEST_F(HotelUhll, EveryMessageIsAcknowledgedBeforeItIsHandled)
{
    // The second argument is the link's DMM, which comes back in the acknowledgement below.
    link_up("", "abc");
    peer_sends(header(14, 12, 34) + field(174, "101") + field(8, "John Paul Smith"));
    // Type 45, DMM abc, the fixed 00, then transaction 0012 and sequence 0034 echoed from the
    // message; no body follows.
    std::string ack = "45abc0000120034";
    // 18 bytes are the 15-character header and three bytes of framing.
    EXPECT_EQ(peer_reads(18), uhll_frame(ack));
    // John Paul Smith keeps both leading words as the first name, so the split falls at the last
    // space, not the first.
    EXPECT_EQ(setting(rooms[0], "first_name"), "John Paul");
    // The ack went out before the check-in's first line.
    std::vector<std::string> lines = logged_lines();
    auto sent = std::find(lines.begin(), lines.end(), "PMS: Send " + to_hex(ack));
    auto handled = std::find(lines.begin(), lines.end(),
                             "PMS: checking in station 101 with name John Paul Smith, voice mail enabled");
    ASSERT_NE(sent, lines.end());
    // Iterators into one vector compare by position, so the smaller one is the earlier log line.
    EXPECT_LT(sent, handled);
    EXPECT_TRUE(was_logged("PMS: Receive Type=14 Transaction=12 Sequence=34 StationNumber=101\r\n FullName=John Paul Smith\r\n"));
}

TEST_F(HotelUhll, AcknowledgementsAndKeepAlivesAreNotAnswered)
{
    link_up("", "abc");
    // If an acknowledgement were itself acknowledged, two ends would go on answering each other
    // without end.
    for (int type : { 45, 46 }) {
        clear_log();
        peer_sends(header(type, 1, 1));
        // These types leave no receive line either.
        EXPECT_TRUE(logged_lines().empty());
    }
    // Nothing was read inside the loop, so an answer to either type would still be waiting here.
    EXPECT_TRUE(peer_has_nothing());
}

TEST_F(HotelUhll, AWrongDmmBecomesOrvInEveryHeader)
{
    // No characters, one too few and one too many.
    for (const char* dmm : { "", "ab", "abcd" }) {
        SCOPED_TRACE(dmm);
        // A link that was never connected will do, as the header needs only the DMM from it.
        pms_connection link;
        link.dmm = s(dmm);
        std::string line = std::string("PMS: DMM should be three characters. DMM = ") + dmm + ". Assigning 'orv'.";
        // Each header logs it (the log folds a repeat of the line before,
        // so another line goes between).
        clear_log();
        // Type 17, orv, 00, transaction 5 padded to 0005, and a sequence that fills its four
        // digits.
        EXPECT_EQ(to_std(pms_uhll_header(link, 17, 5, 9999)), "17orv0000059999");
        EXPECT_TRUE(was_logged(line));
        pms_log(0, 8, str_from_cstr("between"));
        clear_log();
        EXPECT_EQ(to_std(pms_uhll_header(link, 45, 0, 0)), "45orv0000000000");
        EXPECT_TRUE(was_logged(line));
    }
}

TEST_F(HotelUhll, FieldsAreEncodedAndTakenApart)
{
    // Id 174, length 003, value 101.
    EXPECT_EQ(to_std(pms_uhll_field(174, s("101"))), "174003101");
    // An empty value is still sent as a field, with length 000.
    EXPECT_EQ(to_std(pms_uhll_field(8, str())), "008000");
    // A value longer than the length field can say is cut, with a line.
    str cut = pms_uhll_field(1, from_std(std::string(1200, 'a')));
    // 999 is the largest length three digits can hold, so the last 201 of the 1200 bytes are
    // dropped.
    EXPECT_EQ(to_std(cut), "001999" + std::string(999, 'a'));
    EXPECT_TRUE(was_logged("PMS: Field 1 is 1200 bytes long, cut to 999"));

    // The broken bodies show how numbers are read: 17 is an id with no length, which counts as 0,
    // and abc is no number, so its id is 0. 008010Ann claims ten bytes and gives the three it has.
    static const struct {
        const char* name;
        std::string body;
        std::vector<std::pair<int, std::string>> want;
    } rows[] = {
        { "two fields", field(174, "101") + field(8, "Ann"), { { 174, "101" }, { 8, "Ann" } } },
        { "an empty value", field(175, ""), { { 175, "" } } },
        { "a cut last field", field(174, "101") + "008010Ann", { { 174, "101" }, { 8, "Ann" } } },
        { "a head cut short", "17", { { 17, "" } } },
        { "text for numbers", "abc002xy", { { 0, "xy" } } },
        { "a negative length", "174-01x" + field(8, "Ann"), {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        str body = from_std(r.body);
        int id = 0;
        str value;
        std::vector<std::pair<int, std::string>> got;
        // Each take shortens body, which ends the loop. A negative length ends it with bytes left
        // over, so the Ann behind 174-01x is not returned.
        while (pms_uhll_take_field(body, id, value))
            got.push_back({ id, to_std(value) });
        EXPECT_EQ(got, r.want);
    }
}

TEST_F(HotelUhll, TheReceiveLineLabelsTheFieldsAndHidesThePassword)
{
    // Field 25 has no label and shows as its number. The cut 008010Ann is left out here, although
    // pms_uhll_take_field returns it.
    static const struct {
        std::string body;
        const char* want;
    } rows[] = {
        { field(182, "secret") + field(183, "2"), " Password=***\r\n AccessLevel=2\r\n" },
        { field(25, "5551234") + field(201, "v"), " 25=5551234\r\n VendorSpecificField=v\r\n" },
        { field(174, "101") + "008010Ann", " StationNumber=101\r\n" },
        { "17", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(to_std(parse_uhll_fields(from_std(r.body))), r.want);
    }
}

TEST_F(HotelUhll, TheTransactionRunsFrom1To9999)
{
    // After 0 the next transaction is 1, whatever earlier tests have counted.
    pms_reset_transaction(0);
    EXPECT_EQ(pms_next_transaction(), 1);
    EXPECT_EQ(pms_next_transaction(), 2);
    // 9998 gives 9999, the last four-digit number, and the count then goes on at 1, skipping 0.
    pms_reset_transaction(9998);
    EXPECT_EQ(pms_next_transaction(), 9999);
    EXPECT_EQ(pms_next_transaction(), 1);
}

TEST_F(HotelUhll, TheValueTablesCountOutOfRangeAsZero)
{
    EXPECT_STREQ(pms_language_name(4), "jp");
    EXPECT_STREQ(pms_language_name(6), "en");
    EXPECT_STREQ(pms_access_level_name(9), "All Allowed");
    EXPECT_STREQ(pms_access_level_name(4), "Internal Only");
    EXPECT_STREQ(pms_dnd_name(2), "false");
    EXPECT_STREQ(pms_inhibit_name(1), "disallowed");
    // A negative number must not index the table; it gives the entry of 0.
    EXPECT_STREQ(pms_vip_name(-1), "Not a VIP");
}

TEST_F(HotelUhll, HandlersChangeTheStations)
{
    // The rows share one link and its rooms, so their order counts: dnd status 2 is seen to switch
    // off because the row before switched it on, and language 9 to fall back to en because the row
    // before stored fr.
    static const struct {
        const char* name;
        std::string message;
        int room;             // index into rooms, -1 for none
        const char* column;
        const char* want;
        const char* line;
    } rows[] = {
        { "check-in with access level", header(14, 1, 1) + field(174, " 101 ") + field(8, "Ann Lee") + field(183, "2"),
          0, "access_level", "2", "PMS: checking in station 101 with name Ann Lee, voice mail enabled" },
        { "dnd on", header(19, 2, 1) + field(174, "102") + field(144, "1"), 1, "dnd", "true",
          "PMS: dnd true on station 102" },
        { "dnd status 2 is off", header(19, 3, 1) + field(174, "102") + field(144, "2"), 1, "dnd", "false",
          "PMS: dnd false on station 102" },
        { "dnd for no extension", header(19, 4, 1) + field(174, "777") + field(144, "1"), -1, "", "",
          "PMS: dnd true on station 777" },
        { "language 4 is English", header(63, 5, 1) + field(174, "103") + field(164, "4"), 2, "lang_audio", "en",
          "PMS: station 103 is set to use language jp" },
        { "language 2", header(63, 6, 1) + field(174, "103") + field(164, "2"), 2, "lang_audio", "fr",
          "PMS: station 103 is set to use language fr" },
        { "language out of range", header(63, 7, 1) + field(174, "103") + field(164, "9"), 2, "lang_audio", "en",
          "PMS: station 103 is set to use language en" },
        { "credit limit untrimmed", header(54, 8, 1) + field(174, "104") + field(89, " 150") + field(177, "1"), 3,
          "credit", " 150", "PMS: station 104 has  150 as credit limit, inhibit = disallowed" },
        { "access level", header(60, 9, 1) + field(174, "104") + field(183, "9"), 3, "access_level", "9",
          "PMS: Access level All Allowed has been set on extension 104" },
        { "check-out", header(15, 10, 1) + field(174, "101") + field(175, "101"), 0, "checked_in", "false",
          "PMS: checking out station 101 at room 101, voice mail disabled" },
        { "directed message", header(47, 11, 1) + field(1, "Hi ") + field(178, "PMS"), -1, "", "",
          "PMS: Directed Message Text=Hi, DMM=PMS" },
        { "guest check-in", header(48, 12, 1) + field(8, "Ann") + field(106, "A1") + field(174, "101") + field(175, "R1"),
          -1, "", "", "PMS: Checking in guest Ann account=A1 to room R1 station=101" },
        { "guest check-out", header(49, 13, 1) + field(8, "Ann") + field(174, "101") + field(175, "R1"), -1, "", "",
          "PMS: Checking out guest Ann from room R1 station=101" },
        { "guest swap", header(52, 14, 1) + field(165, "102") + field(169, "R2") + field(174, "101") + field(175, "R1"),
          -1, "", "", "PMS: swapped guest from room R1 station=101 to room R2 station 102" },
        { "station status", header(64, 15, 1) + field(144, "1") + field(174, "101"), -1, "", "",
          "PMS: station 101 is set to VIP status" },
        { "unknown type", header(99, 16, 1), -1, "", "", "PMS: Unknown message type 99" },
        { "type not a number", "xx" + header(99, 17, 1).substr(2), -1, "", "", "PMS: Unknown message type 0" },
    };
    link_up("", "abc");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        peer_sends(r.message);
        EXPECT_TRUE(was_logged(r.line));
        // A room of -1 leaves the log line and the acknowledgement as the checks.
        if (r.room >= 0) {
            // The credit limit is read from a column of the users table, the other values through
            // setting().
            std::string got = std::string(r.column) == "credit" ? to_std(get(users, rooms[r.room], users_credit))
                                                                : setting(rooms[r.room], r.column);
            // Station " 101 " still finds room 101, so it is trimmed, while the credit limit keeps
            // its leading space.
            EXPECT_EQ(got, r.want);
        }
        // Every one is acknowledged with its own transaction.
        std::string ack = peer_reads(18);
        // One framing byte comes before the header, so the type starts at 1.
        EXPECT_EQ(ack.substr(1, 2), "45");
        // The transaction is at 7 in the bare message and at 8 in the frame. The rows number
        // theirs differently, so an answer to another row would not pass.
        EXPECT_EQ(ack.substr(8, 4), r.message.substr(7, 4));
    }
}

TEST_F(HotelUhll, ARoomMoveNamesTheRooms)
{
    link_up("", "abc");
    peer_sends(header(14, 1, 1) + field(174, "101") + field(8, "Ann Lee"));
    // The stations S1 and S2 are not rooms of the link, so the changes below show that the room
    // fields 169 and 175 pick the accounts.
    peer_sends(header(18, 2, 1) + field(8, "Ann Lee") + field(106, "A7") + field(165, "S2") + field(169, "102") +
               field(174, "S1") + field(175, "101"));
    EXPECT_TRUE(was_logged("PMS: room_move. Name=Ann Lee, account=A7, new station=S2, new room=102, old station=S1, old room=101"));
    EXPECT_EQ(setting(rooms[0], "checked_in"), "false");
    EXPECT_EQ(setting(rooms[1], "checked_in"), "true");
    EXPECT_EQ(setting(rooms[1], "display_name"), "Lee");
}

} // namespace
