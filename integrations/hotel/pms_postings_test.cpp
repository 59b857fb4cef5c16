#include "integrations/hotel/pms_postings.h"

#include "calls/feature_services.h"
#include "calls/web_services.h"
#include "integrations/hotel/pms_test_util.h"
#include "integrations/hotel/pms_uhll.h"

using namespace hotel_test;

namespace {

// 2021-01-05 09:05:07 as local wall-clock seconds.
constexpr int64_t START = 1609837507;

class HotelPostings : public hotel_link {
protected:
    void SetUp() override
    {
        hotel_link::SetUp();
        set(domains, domain, domains_country_code, str_from_cstr("1"), false, false);
        set(domains, domain, domains_area_code, str_from_cstr("212"), false, false);
        pms_install_hooks();
    }
    void TearDown() override
    {
        feature_hooks = feature_services();
        web_service_hooks = web_services();
        hotel_link::TearDown();
    }
    // The record link's link start, read off.
    void record_link_up()
    {
        link_up("gcpabx");
        frame();
    }
    // The next whole frame the peer receives, without STX/ETX/check.
    std::string frame()
    {
        std::string got;
        bool uhll = !pms_is_record_link(link());
        for (int i = 0; i < 2000; i++) {
            size_t etx = got.find('\x03');
            if (etx != std::string::npos && (!uhll || got.size() > etx + 1))
                break;
            std::string byte = peer_reads(1);
            if (byte.empty())
                break;
            got += byte;
        }
        if (got.size() < 2)
            return got;
        return got.substr(1, got.find('\x03') - 1);
    }
    str s(const char* text) { return str_from_cstr(text); }
};

TEST_F(HotelPostings, CallChargesOnTheRecordProtocol)
{
    static const struct {
        const char* called;
        const char* charge;
        int64_t seconds;
        const char* want;
    } rows[] = {
        { "5551234", "1.20", 3725, "PS|DA210105|DD5551234|DU010205|PCF|PTC|RN103|TA1.20|TI090507|" },
        { "5551234", "", 59, "PS|DA210105|DD5551234|DU000059|PCF|PTC|RN103|TA|TI090507|" },
    };
    record_link_up();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        pms_post_call_charge(link(), s(r.called), s(r.charge), s("103"), START, r.seconds);
        EXPECT_EQ(frame(), r.want);
    }
}

TEST_F(HotelPostings, TheCallTypeFollowsCountryAndAreaCode)
{
    static const struct {
        const char* called;
        const char* want;
    } rows[] = {
        { "+12125551234", "L" }, { "+13105551234", "LD" }, { "+442071234567", "F" }, { "5551234", "F" },
        { "1212555", "F" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.called);
        EXPECT_EQ(to_std(pms_call_type(domain, s(r.called))), r.want);
    }
}

TEST_F(HotelPostings, CallChargesOnUhllCarryConsecutiveTransactions)
{
    link_up("", "abc");
    pms_reset_transaction(41);
    pms_post_call_charge(link(), s("5551234"), s("1.20"), s("103"), START, 3725);
    EXPECT_EQ(frame(), "67abc0000429999" + field(25, "5551234") + field(149, "1.20") + field(174, "103") +
                           field(196, "1/5/2021") + field(197, "9:5:7") + field(198, "62:05"));
    pms_post_call_charge(link(), s("5551234"), str(), s("103"), START, 59);
    EXPECT_EQ(frame(), "67abc0000439999" + field(25, "5551234") + field(174, "103") + field(196, "1/5/2021") +
                           field(197, "9:5:7") + field(198, "00:59"));
}

TEST_F(HotelPostings, RoomStatusByCodeAndOccupancy)
{
    static const struct {
        const char* code;
        bool occupied;
        const char* want;
    } rows[] = {
        { "8", true, "RE|RN101|RS6|" }, { "7", false, "RE|RN101|RS3|" }, { "2", true, "RE|RN101|RS2|" },
        { "0", false, "RE|RN101|RS3|" }, { "42", true, "RE|RN101|RS4|" }, { "10", false, "RE|RN101|RS3|" },
    };
    record_link_up();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        set_account_setting(rooms[0], s("checked_in"), s(r.occupied ? "true" : "false"));
        pms_send_room_status(link(), s("101"), s(r.code));
        EXPECT_EQ(frame(), r.want);
    }
    // An unknown room counts as free.
    pms_send_room_status(link(), s("999"), s("8"));
    EXPECT_EQ(frame(), "RE|RN999|RS5|");
    EXPECT_STREQ(pms_room_status_name(s("3")), "cleaning_in_progress");
    EXPECT_STREQ(pms_room_status_name(s("x")), "Unknown");
}

TEST_F(HotelPostings, RoomStatusAndDndOnUhll)
{
    link_up("", "abc");
    pms_reset_transaction(0);
    pms_send_room_status(link(), s("101"), s("3"));
    EXPECT_EQ(frame(), "17abc0000019999" + field(174, "101") + field(144, "3"));
    pms_send_dnd(link(), s("102"), s("1"));
    EXPECT_EQ(frame(), "19abc0000029999" + field(174, "102") + field(175, "102") + field(144, "1"));
}

TEST_F(HotelPostings, DndOnTheRecordProtocol)
{
    record_link_up();
    pms_send_dnd(link(), s("101"), s("1"));
    EXPECT_EQ(frame(), "RE|DNY|RN101|");
    pms_send_dnd(link(), s("101"), s("0"));
    EXPECT_EQ(frame(), "RE|DNN|RN101|");
}

TEST_F(HotelPostings, EachKindCanBeSwitchedOff)
{
    record_link_up();
    set(domains, domain, domains_uhll_dnd, s("false"), false, false);
    pms_send_dnd(link(), s("101"), s("1"));
    pms_send_room_status(link(), s("101"), s("1"));
    EXPECT_EQ(frame(), "RE|RN101|RS3|");
    pms_post_call_charge(link(), s("5551234"), str(), s("101"), START, 1);
    EXPECT_EQ(frame().substr(0, 3), "PS|");
    set(domains, domain, domains_uhll_maid_code, s("false"), false, false);
    set(domains, domain, domains_uhll_call_charge, s("false"), false, false);
    pms_send_room_status(link(), s("101"), s("1"));
    pms_post_call_charge(link(), s("5551234"), str(), s("101"), START, 1);
    EXPECT_TRUE(peer_has_nothing());
}

// The entries the star codes, the call records and the REST settings reach.
TEST_F(HotelPostings, TheHookEntriesFindTheDomainsLink)
{
    EXPECT_EQ(feature_hooks.pms_link(domain), 0);
    feature_hooks.pms_send_dnd(domain, s("101"), s("1"));
    web_service_hooks.pms_connect(domain, from_std(address()), s("abc"), str());
    accept_peer();
    EXPECT_EQ(feature_hooks.pms_link(domain), domain);
    pms_reset_transaction(0);
    feature_hooks.pms_send_dnd(feature_hooks.pms_link(domain), s("101"), s("1"));
    EXPECT_EQ(frame().substr(0, 15), "19abc0000019999");
    feature_hooks.pms_post_call_charge(domain, s("5551234"), str(), s("103"), START, 59);
    EXPECT_EQ(frame().substr(0, 15), "67abc0000029999");
    web_service_hooks.pms_disconnect(domain);
    EXPECT_EQ(feature_hooks.pms_link(domain), 0);
}

} // namespace
