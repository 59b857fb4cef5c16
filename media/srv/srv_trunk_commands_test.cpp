// Tests of WIRE_SETUP_TRUNK, WIRE_DELETE_TRUNK and WIRE_REREGISTER_TRUNK and
// of the trunk addresses a discovery run publishes.
#include <gtest/gtest.h>

#include "core/ip_address.h"
#include "core/setting_names.h"
#include "crypto/hash.h"
#include "media/srv/srv_command.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/transport_test_util.h"
#include "sip/trunks/srv_trunk.h"

namespace {

using fields = std::vector<std::pair<int, std::string>>;

// Goes through the dispatcher, so the tests also cover the command numbers: 61 sets up, 13
// deletes, 48 registers again.
void run(int code, const fields& f) { dispatch_srv_command(srv_test::command(code, f)); }

// The trunk table is shared by the whole process, so it is emptied before and after each test.
class TrunkCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        clear_srv_trunks();
    }
    void TearDown() override { clear_srv_trunks(); }
};

// Returns the live record, so a later set-up of the same key shows through the reference and a
// delete ends it.
const srv_trunk& trunk(const char* key)
{
    static const srv_trunk none;
    const srv_trunk* t = srv_trunk_find(from_std(key));
    // EXPECT, since ASSERT cannot be used in a function that returns a value. The empty trunk
    // below lets the test go on without following a null pointer.
    EXPECT_NE(t, nullptr) << key;
    return t == nullptr ? none : *t;
}

} // namespace

// First a command with odd or missing fields, then two more for the same key, to show that each
// set-up starts from the defaults again.
TEST_F(TrunkCommands, SetupDefaultsAndFieldRules)
{
    sip_test::set_setting(SETTING_MAX_RING_DURATION, "90");
    sip_test::set_setting(SETTING_PORT_BEGIN, "20000");
    // Values chosen to miss their rule: 118 (request timeout) and 129 (SIP port) are no numbers,
    // 143 (prack) is "FALSE" in the wrong letter case, and 44 (domain aliases) has stray blanks.
    run(61, { { 85, "3" }, { 147, "Carrier" }, { 1, "acct" }, { 118, "abc" }, { 156, "true" },
              { 143, "FALSE" }, { 157, "true" }, { 44, " pbx.example.com  alias.example.com" },
              { 37, "+4930123 +4930124" }, { 129, "x" }, { 170, "early" } });
    const srv_trunk& t = trunk("3");
    EXPECT_EQ(to_std(t.expires), "3600");
    EXPECT_EQ(to_std(t.fraction), "128");
    EXPECT_EQ(to_std(t.minimum), "10");
    EXPECT_EQ(to_std(t.reg_user), "acct");
    // "abc" is no number, so the ring duration counts: 90 + 32.
    EXPECT_EQ(t.request_timeout, 122);
    EXPECT_EQ(t.use_history, 0);
    EXPECT_TRUE(t.prack);
    EXPECT_FALSE(t.sip_instance);
    EXPECT_EQ(t.rtp_begin, 20000);
    EXPECT_EQ(t.sip_port, 0);
    EXPECT_TRUE(t.early_media);
    // The leading and the doubled blank make no empty alias.
    EXPECT_EQ(t.domain_aliases.size(), 2u);
    EXPECT_EQ(t.user_aliases.count(from_std("+4930124")), 1u);

    // The second row leaves out 118, 143 and 157, which the first row had set. Their expected
    // values are the defaults, 122, true and true, not the 45, false and true before it.
    struct row {
        fields f;
        int request_timeout, use_history;
        bool prack, sip_instance;
    } rows[] = {
        { { { 85, "3" }, { 118, "45" }, { 156, "3" }, { 143, "false" }, { 157, "false" } },
          45, 3, false, true },
        { { { 85, "3" }, { 156, "yes" } }, 122, 1000, true, true },
    };
    for (const row& r : rows) {
        run(61, r.f);
        const srv_trunk& u = trunk("3");
        EXPECT_EQ(u.request_timeout, r.request_timeout);
        EXPECT_EQ(u.use_history, r.use_history);
        EXPECT_EQ(u.prack, r.prack);
        EXPECT_EQ(u.sip_instance, r.sip_instance);
    }
}

// Separates what a second set-up replaces from what it leaves alone.
TEST_F(TrunkCommands, SetupKeepsTheRegistrationState)
{
    run(61, { { 85, "3" }, { 1, "acct" }, { 91, "sip:proxy.example.com" } });
    // Written by hand to stand for a trunk that is registered; t is the record that the next
    // set-up changes in place.
    srv_trunk& t = *srv_trunk_find(from_std("3"));
    t.registration_state = 4;
    t.registration_call_id = from_std("abcdefgh@pbx");
    t.access_fail_count = 2;
    t.registered = true;
    run(61, { { 85, "3" }, { 1, "other" }, { 147, "Renamed" } });
    const srv_trunk& u = trunk("3");
    // The identity stays; the changed trunk registers again at once (it
    // has nothing to resolve now), over the same Call-ID.
    EXPECT_EQ(u.registration_state, 5);
    EXPECT_EQ(to_std(u.registration_call_id), "abcdefgh@pbx");
    // Kept, unlike failures_in_a_row, which the set-up puts back to 0.
    EXPECT_EQ(u.access_fail_count, 2u);
    EXPECT_FALSE(u.registered);
    EXPECT_EQ(to_std(u.reg_account), "other");
    EXPECT_EQ(to_std(u.name), "Renamed");
    // The second command has no field 91, so the proxy of the first is emptied.
    EXPECT_EQ(to_std(u.outbound_proxy), "");
}

// The trunk also has an account, which must not lead to a registration in place of the line tag.
TEST_F(TrunkCommands, WebRtcTrunkIsKnownByItsLineTagUntilDeleted)
{
    run(61, { { 85, "9" }, { 149, "wrtc" }, { 158, "uuid-1" }, { 1, "acct" } });
    // Worked out here from the uuid alone, the same way the handler derives it.
    std::string tag = to_std(md5_hex(from_std("uuid-1"))).substr(0, 8);
    EXPECT_EQ(to_std(trunk("9").line_tag), tag);
    sip_message m;
    // The line parameter of the request URI is what ties this message to the trunk: the trunk was
    // given no address, proxy or alias.
    sip_message_from_text(m, from_std("INVITE sip:100@pbx.example.com;line=" + tag +
                                      " SIP/2.0\r\nVia: SIP/2.0/UDP h\r\n\r\n"));
    EXPECT_EQ(to_std(find_trunk(m, 1)), "9");
    run(13, { { 85, "9" } });
    EXPECT_EQ(srv_trunk_find(from_std("9")), nullptr);
    // The same message finds nothing now, so the index entry went with the record.
    EXPECT_EQ(to_std(find_trunk(m, 1)), "");
    // Unknown keys: nothing, without a line.
    clear_log();
    run(13, { { 85, "9" } });
    run(48, { { 85, "9" } });
    EXPECT_TRUE(logged_lines().empty());
}

TEST_F(TrunkCommands, DeleteRemovesTheRegistrationCallId)
{
    // The discovery run of the set-up gives the trunk its registration Call-ID.
    run(61, { { 85, "4" } });
    // Kept as a value of its own, because the record is gone after the delete.
    str call_id = srv_trunk_find(from_std("4"))->registration_call_id;
    // With an empty id the look-ups below would prove nothing.
    ASSERT_FALSE(string_is_empty(call_id));
    EXPECT_NE(find_from_index(trunk_callid_index, call_id), srvtrunks.end());
    run(13, { { 85, "4" } });
    EXPECT_EQ(find_from_index(trunk_callid_index, call_id), srvtrunks.end());
    // The look-up above covers one id; an empty index also rules out an entry left under another.
    EXPECT_TRUE(trunk_callid_index.empty());
    EXPECT_TRUE(trunk_line_index.empty());
}

// Field 40 marks both trunks as disabled. Trunk 5 is set up and asked again, which makes two
// lines; trunk 6 is only set up, which makes one, so command 48 acts on the named trunk alone.
TEST_F(TrunkCommands, DisabledTrunkIsLoggedOnSetupAndReregister)
{
    run(61, { { 85, "5" }, { 147, "Five" }, { 1, "acct" }, { 40, "true" } });
    run(61, { { 85, "6" }, { 147, "Six" }, { 1, "acct" }, { 40, "true" } });
    run(48, { { 85, "5" } });
    EXPECT_EQ(count_logged("Trunk Five is disabled. Not sending registration"), 2);
    EXPECT_EQ(count_logged("Trunk Six is disabled. Not sending registration"), 1);
}

TEST_F(TrunkCommands, LabelsAndCounters)
{
    run(61, { { 85, "6" }, { 147, "Carrier" } });
    EXPECT_EQ(to_std(trunk_label(from_std("6"))), "Carrier (6)");
    // An unknown trunk is labelled by its bare key.
    EXPECT_EQ(to_std(trunk_label(from_std("7"))), "7");
    for (int i = 0; i < 3; i++)
        increase_service_access_fail_count(from_std("6"));
    EXPECT_EQ(get_service_access_fail_count(from_std("6")), 3u);
    reset_service_access_fail_count(from_std("6"));
    EXPECT_EQ(get_service_access_fail_count(from_std("6")), 0u);
    // Neither key has a record yet; counting must do nothing and must not create one that holds a
    // count.
    for (const char* key : { "lo", "7" }) {
        increase_service_access_fail_count(from_std(key));
        reset_service_access_fail_count(from_std(key));
        EXPECT_EQ(get_service_access_fail_count(from_std(key)), 0u);
    }
    // Now "lo" does have a record and still is not counted, so the key itself is the exception.
    srv_trunk_get_or_add(srvtrunks, from_std("lo"));
    increase_service_access_fail_count(from_std("lo"));
    // Reads the field directly, so a special case in the getter could not hide a count.
    EXPECT_EQ(srv_trunk_find(from_std("lo"))->access_fail_count, 0u);
}

namespace {

// The address is held as parsed raw bytes, not as text.
socket_address at(const char* address, int port)
{
    socket_address a;
    a.address = parse_ip_address(from_std(address));
    a.port = port;
    return a;
}

// What the tests compare of a type 3 message. The defaulted operator== is what lets whole vectors
// be compared.
struct trusted_post {
    std::string address;
    int port;
    int kind;
    std::string comment;
    bool operator==(const trusted_post&) const = default;
};

} // namespace

// Addresses gathered during a run become the trunk's live set only when the run is finished, and
// are then posted and logged.
TEST_F(TrunkCommands, FinishTrustedAddressPublishesBothSets)
{
    run(61, { { 85, "8" }, { 147, "Carrier" }, { 91, "sip:proxy.example.com" } });
    // Drops what the set-up posted, so that only the messages of the finish are examined.
    sip_test::take_messages();
    str key = from_std("8");
    // The transport codes become prefixes: 1 gives "udp:" and 3 gives "tls:".
    add_to_trusted(key, 1, at("192.0.2.1", 5060));
    add_to_trusted(key, 3, at("2001:db8::1", 5061));
    add_to_trusted(from_std("99"), 1, at("192.0.2.9", 5060)); // no such trunk
    // The live set is untouched while the run goes on.
    EXPECT_TRUE(trunk("8").trusted_addresses.empty());
    finish_trusted_address(key);
    // The set is ordered by text, so the tls entry comes first although it was added second. The
    // posts and the log line below follow that order.
    EXPECT_EQ(trunk("8").trusted_addresses,
              (std::set<str>{ from_std("tls:[2001:db8::1]:5061"), from_std("udp:192.0.2.1:5060") }));
    std::vector<trusted_post> trusted;
    std::vector<std::string> status_addresses;
    for (const auto& m : sip_test::take_messages()) {
        if (m.type == 3)
            trusted.push_back({ to_std(format_ip_address(from_std(m.fields.at(4)), false)),
                                m.has(101) ? std::stoi(m.fields.at(101)) : 0,
                                std::stoi(m.fields.at(107)), m.fields.at(117) });
        if (m.type == 80)
            status_addresses.push_back(m.fields.at(4)); // the last of the repeated field
    }
    // The posted kind is not the transport code given above: the tls address, added with 3, is
    // posted with 2.
    EXPECT_EQ(trusted, (std::vector<trusted_post>{ { "2001:db8::1", 5061, 2, "Trunk Carrier" },
                                                   { "192.0.2.1", 5060, 1, "Trunk Carrier" } }));
    EXPECT_EQ(status_addresses, std::vector<std::string>{ "udp:192.0.2.1:5060" });
    EXPECT_TRUE(was_logged("Trunk 8 (Carrier) is associated with the following addresses: "
                           "tls:[2001:db8::1]:5061 udp:192.0.2.1:5060"));
}

// An inbound entry is posted once per kind, 1 and 2, both times without its port.
TEST_F(TrunkCommands, InboundEntryWithPortPostsItsAddressTwice)
{
    run(61, { { 85, "8" }, { 147, "Carrier" }, { 3, "198.51.100.7:5080" } });
    sip_test::take_messages();
    add_to_inbound(from_std("8"), from_std("198.51.100.7:5080"));
    finish_trusted_address(from_std("8"));
    std::vector<trusted_post> trusted;
    int statuses = 0;
    for (const auto& m : sip_test::take_messages()) {
        // Only the presence of a port field matters here; 0 means there was none.
        if (m.type == 3)
            trusted.push_back({ to_std(format_ip_address(from_std(m.fields.at(4)), false)),
                                m.has(101) ? 1 : 0, std::stoi(m.fields.at(107)),
                                m.fields.at(117) });
        // The status keeps the entry as written, port included, and must come once, not once per
        // kind.
        if (m.type == 80) {
            statuses++;
            EXPECT_EQ(m.fields.at(4), "198.51.100.7:5080");
        }
    }
    EXPECT_EQ(trusted, (std::vector<trusted_post>{ { "198.51.100.7", 0, 1, "Trunk Carrier" },
                                                   { "198.51.100.7", 0, 2, "Trunk Carrier" } }));
    EXPECT_EQ(statuses, 1);
}

// A run that found nothing still reports: one status that names the trunk in field 146 and has no
// address field.
TEST_F(TrunkCommands, RunWithoutAddressesPostsAnEmptyStatus)
{
    run(61, { { 85, "8" } });
    sip_test::take_messages();
    finish_trusted_address(from_std("8"));
    auto all = sip_test::take_messages();
    // The checks below read all[0], which needs the message to exist. The count also shows that no
    // trusted address was posted.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, 80);
    EXPECT_FALSE(all[0].has(4));
    EXPECT_EQ(all[0].fields.at(146), "8");
}

// A trunk named only by its registrar is known by the registrar's address,
// and the addresses are looked up again later, since nothing re-registers it.
TEST_F(TrunkCommands, RegistrarAloneGivesTheTrunkItsAddresses)
{
    // Field 114 is the registrar. No account is given, so the set-up takes the discovery branch,
    // and the numeric address needs no name look-up.
    run(61, { { 85, "9" }, { 147, "Carrier" }, { 114, "127.0.0.1:5999" } });
    EXPECT_FALSE(was_logged("Trunk 9: no need to send discover message"));
    EXPECT_TRUE(was_logged("Trunk 9: sending discover message for 127.0.0.1:5999"));
    // Already filled when the command returns, without a call to finish_trusted_address here.
    EXPECT_EQ(trunk("9").trusted_addresses, (std::set<str>{ from_std("udp:127.0.0.1:5999") }));
    EXPECT_TRUE(timer_is_armed(trunk("9").refresh_timer));
    // The counterpart: with neither account nor registrar there is nothing to look up, so no timer
    // may be left running.
    run(61, { { 85, "10" }, { 147, "Bare" } });
    EXPECT_TRUE(was_logged("Trunk 10: no need to send discover message"));
    EXPECT_FALSE(timer_is_armed(trunk("10").refresh_timer));
}
