// Incoming calls: the shared decoder of WIRE_AUTHORIZE_CALL and
// WIRE_INCOMING_CALL, WIRE_ACCEPT_INVITE and 37 read back by the reference
// reader, WIRE_TRUSTED_ADDRESS's white-list entries, and no password in a
// level-9 log.
#include "calls/messaging/incoming_calls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "config/settings.h"
#include "core/shell_test_util.h"
#include "media/port/call_port_table.h"
#include "net/access_list.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "runtime/wire_schema.h"

using namespace messaging_test;

namespace {

// Both constants give their length explicitly because they contain zero bytes, at which
// construction from a plain C string would stop.
const std::string ipv6_b("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16); // 2001:db8::7
const std::string ipv4_a("\xc0\x00\x02\x07", 4);                        // 192.0.2.7

// Turns user and password literals into the str_pair list the senders take. The order is kept,
// since the expected commands list the pairs in that order.
std::vector<str_pair> pairs(std::vector<std::pair<const char*, const char*>> list)
{
    std::vector<str_pair> out;
    for (const auto& [user, password] : list) {
        str_pair p;
        p.first = str_from_cstr(user);
        p.second = str_from_cstr(password);
        out.push_back(p);
    }
    return out;
}

// Gives each test built tables, default settings, call ports, an empty access list and one domain
// with a 3600 second call limit. Commands posted by the code under test are caught by recorder,
// from which a test takes them either as structured records or, through read_back, as text lines
// from the Python reader.
class IncomingCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables come first because the domain row below is created in one of them.
        build_tables();
        init_setting_defaults();
        // WIRE_ACCEPT_INVITE and WIRE_SET_DIALOG_CREDENTIALS now reach their
        // handlers, which look the port up.
        init_call_ports();
        log_capture_all();
        // The access list and the log outlive a single test, so they are emptied on the way in or
        // out; a leftover entry would otherwise appear in the next test's listing.
        acl_clear();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
        set(domains, domain, domains_max_call_duration, str_from_cstr("3600"), false, false);
    }
    void TearDown() override
    {
        acl_clear();
        clear_log();
    }

    // The reference reader's lines for the commands posted since the last take.
    std::string read_back()
    {
        // Draining comes before taking, so that commands still queued are included. The bytes of
        // all commands are then joined in order, which lets one run of the reader decode several
        // of them.
        recorder.drain();
        std::string bytes;
        for (const std::string& b : recorder.take_command_bytes())
            bytes += b;
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete on disk before the reader opens it.
        std::ofstream(file, std::ios::binary) << bytes;
        return run_checked("python3 " + source_path("tests/tools/tlv.py") + " decode " + file);
    }

    // Row number of the domain made in SetUp. Tests must use this value rather than assume a
    // number.
    int domain = 0;
    inbox_recorder recorder{ true, false };
    std::string file = "commands.bin";
};

TEST_F(IncomingCalls, DecoderFillsTheRecordFromEitherMessage)
{
    // Each row gives a wire form, the coded fields to encode and the line describe() should make
    // of the decoded record. Members without a field show up as empty, so a value that lands in
    // the wrong member changes the line as well.
    static const struct {
        const char* what;
        const wire_form* form;
        fields values;
        const char* want;
    } rows[] = {
        { "new call with three History-Info entries", &wire_incoming_call,
          { { 19, "12" }, { 131, "abc@h" }, { 57, "\"Alice\" <sip:100@pbx.example>" },
            { 144, "<sip:200@pbx.example>" }, { 34, "<sip:100@192.0.2.7:5060>" },
            { 150, "sip:200@pbx.example" }, { 145, "udp:192.0.2.7:5060" }, { 132, "udp:0" },
            { 27, "9" }, { 146, "4" }, { 116, "x@h;to-tag=1;from-tag=2" }, { 65, "<sip:p@h>" },
            { 64, "reg@h" }, { 103, "true" }, { 5, "true" }, { 93, "<sip:a@h>" },
            { 122, "<sip:r@h>" }, { 42, "<sip:300@pbx.example>" }, { 62, "<sip:h1>;index=1" },
            { 62, "<sip:h2>;index=1.1" }, { 62, "<sip:h3>;index=1.1.1" } },
          "leg=12 call_id=abc@h uri=sip:200@pbx.example from=\"Alice\" <sip:100@pbx.example> "
          "to=<sip:200@pbx.example> contact=<sip:100@192.0.2.7:5060> "
          "diversion=<sip:300@pbx.example> trunk=4 replaces=x@h;to-tag=1;from-tag=2 codec=9 "
          "ppi=<sip:p@h> registration=reg@h pai=<sip:a@h> rpi=<sip:r@h> "
          "source=udp:192.0.2.7:5060 text= address=0B port=0 privacy=1 auto=true "
          "connection=udp:0 history=<sip:h1>;index=1|<sip:h2>;index=1.1|<sip:h3>;index=1.1.1" },
        { "query from an IPv6 source", &wire_authorize_call,
          { { 19, "5" }, { 57, "<sip:100@pbx.example>" }, { 144, "<sip:200@pbx.example>" },
            { 150, "sip:200@pbx.example" }, { 145, "udp:[2001:db8::7]:5062" },
            { 132, "udp:1" }, { 15, "INVITE sip:200@pbx.example SIP/2.0" }, { 4, ipv6_b },
            { 101, "5062" } },
          "leg=5 call_id= uri=sip:200@pbx.example from=<sip:100@pbx.example> "
          "to=<sip:200@pbx.example> contact= diversion= trunk= replaces= codec= ppi= "
          "registration= pai= rpi= source=udp:[2001:db8::7]:5062 "
          "text=INVITE sip:200@pbx.example SIP/2.0 address=16B port=5062 privacy=0 auto= "
          "connection=udp:1 history=" },
        { "privacy only for the exact word", &wire_incoming_call, { { 103, "TRUE" } },
          "leg= call_id= uri= from= to= contact= diversion= trunk= replaces= codec= ppi= "
          "registration= pai= rpi= source= text= address=0B port=0 privacy=0 auto= "
          "connection= history=" },
        { "privacy false, repeats overwrite, unknown codes skipped", &wire_incoming_call,
          { { 103, "true" }, { 103, "false" }, { 19, "1" }, { 200, "x" }, { 19, "2" } },
          "leg=2 call_id= uri= from= to= contact= diversion= trunk= replaces= codec= ppi= "
          "registration= pai= rpi= source= text= address=0B port=0 privacy=0 auto= "
          "connection= history=" },
        { "nothing", &wire_incoming_call, {},
          "leg= call_id= uri= from= to= contact= diversion= trunk= replaces= codec= ppi= "
          "registration= pai= rpi= source= text= address=0B port=0 privacy=0 auto= "
          "connection= history=" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        call_request request;
        // A fresh record per row, so that a value decoded for one row cannot hide a field missing
        // from the next.
        call_request_init(request);
        str value = value_of(r.values);
        decode_call_request(*r.form, value, request);
        EXPECT_EQ(describe(request), r.want);
        // Compared on its own because the line from describe() does not include message, the
        // untouched copy of the whole value.
        EXPECT_EQ(to_std(request.message), to_std(value));
        call_request_destroy(request);
    }
    // The parsed members are usable as such.
    call_request request;
    call_request_init(request);
    decode_call_request(wire_incoming_call, value_of(rows[0].values), request);
    // Matching text alone would not show that the parsing worked. From the first row's From value,
    // "Alice" must come out as the display name and 100 as the user.
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri(request.from))), "100");
    EXPECT_EQ(to_std(name_addr_display(request.from)), "Alice");
    EXPECT_EQ(to_std(sip_uri_host_lower(request.request_uri)), "pbx.example");
    call_request_destroy(request);
}

TEST_F(IncomingCalls, AuthorisationCommandReadsBackForEveryAnswer)
{
    // The expected lines come from a Python script, so without an interpreter the test is skipped
    // instead of failing.
    if (!run_ok("python3 -c pass"))
        GTEST_SKIP() << "python3 missing";
    // in_domain selects the fixture's domain or 0, and want is the reader's line for the command.
    // Empty arguments leave no trace there: the "trunk" row has neither 148 nor 106. Domain 0 is
    // expected with a limit of 7200, the fixture's domain with its own 3600.
    static const struct {
        const char* what;
        bool authorised, no_authentication;
        bool in_domain;
        const char* leg;
        const char* auth_address;
        const char* realm;
        std::vector<std::pair<const char*, const char*>> credentials;
        const char* want;
    } rows[] = {
        { "loopback trunk", true, true, false, "5", "", "", {},
          "64 19=\"5\" 55=\"true\" 146=\"true\" 43=\"0\" 48=\"7200\"\n" },
        { "trunk", true, true, true, "6", "", "", { { "trunkuser", "trunk-secret" } },
          "64 19=\"6\" 55=\"true\" 153=\"trunkuser\" 95=\"trunk-secret\" "
          "146=\"true\" 43=\"1\" 48=\"3600\"\n" },
        { "extension not allowed out", false, false, true, "7", "", "", {},
          "64 19=\"7\" 55=\"false\"\n" },
        { "extension", true, false, true, "8", "192.0.2.0/24", "pbx.example",
          { { "100", "pw-one" }, { "alice", "pw-two" } },
          "64 19=\"8\" 55=\"true\" 148=\"192.0.2.0/24\" 106=\"pbx.example\" 153=\"100\" "
          "95=\"pw-one\" 153=\"alice\" 95=\"pw-two\" 146=\"false\" 43=\"1\" 48=\"3600\"\n" },
        { "caller not found: the rest is not sent", false, false, false, "9", "x", "y",
          { { "u", "p" } }, "64 19=\"9\" 55=\"false\"\n" },
    };
    // One run of the reader for all rows: each row posts one command.
    std::string want;
    for (const auto& r : rows) {
        // The last row passes an address, a realm and a credential along with a refusal, and still
        // expects nothing but the leg and "false".
        post_call_authorization(r.authorised, r.no_authentication, r.in_domain ? domain : 0,
                                str_from_cstr(r.leg), str_from_cstr(r.auth_address),
                                str_from_cstr(r.realm), pairs(r.credentials));
        std::string line = r.want;
        // The rows are written with domain 1, but the real row number is known only at run time,
        // so the six characters 43="1" are replaced. With domain 3 the line would hold 43="3".
        // Rows with 43="0" and refusals have no match and stay as written.
        size_t at = line.find("43=\"1\"");
        if (at != std::string::npos)
            line.replace(at, 6, "43=\"" + std::to_string(domain) + "\"");
        want += line;
    }
    // The lines are compared as one text in posting order, so a missing, extra or swapped command
    // fails too.
    EXPECT_EQ(read_back(), want);
}

TEST_F(IncomingCalls, DialogCredentialsCommandWithAndWithoutPairs)
{
    if (!run_ok("python3 -c pass"))
        GTEST_SKIP() << "python3 missing";
    // With no credentials the command must still go out, carrying the leg alone. The second call
    // checks that each user is directly followed by its own password, which is how the pairs are
    // told apart on the wire.
    post_set_dialog_credentials(str_from_cstr("6"), {});
    post_set_dialog_credentials(str_from_cstr("7"), pairs({ { "u1", "p1" }, { "u2", "p2" } }));
    EXPECT_EQ(read_back(), "37 19=\"6\"\n"
                           "37 19=\"7\" 153=\"u1\" 95=\"p1\" 153=\"u2\" 95=\"p2\"\n");
}

TEST_F(IncomingCalls, StandInRefusesEveryQueryWithOneAnswer)
{
    // Two queries, the second with nothing but a leg. Each must get exactly one refusal under its
    // own leg and in the same order, because the INVITE stays queued until its answer comes.
    out_post(record(31, { { 19, "5" }, { 57, "<sip:100@pbx.example>" } }));
    out_post(record(31, { { 19, "6" } }));
    recorder.drain();
    EXPECT_EQ(recorder.take_commands(),
              (std::vector<posted>{ { 64, { { 19, "5" }, { 55, "false" } } },
                                    { 64, { { 19, "6" }, { 55, "false" } } } }));
}

TEST_F(IncomingCalls, TrustedAddressNeedsAnIpAddress)
{
    // want is the JSON listing of the access list after the message, where "[]" means that nothing
    // was added. The mask shows whether the port was counted into the prefix: 48 against 32 for
    // the same IPv4 address. A row without an address field must be dropped just like one with an
    // empty address.
    static const struct {
        const char* what;
        fields values;
        const char* want; // the access-list listing
        bool dropped;
    } rows[] = {
        { "IPv6 with a port", { { 4, ipv6_b }, { 101, "5060" }, { 107, "2" } },
          "[{\"adr\":\"[2001:db8::7]\",\"port\":5060,\"mask\":144,\"type\":\"tcp\","
          "\"duration\":0,\"enabled\":true,\"comment\":\"\"}]", false },
        { "IPv4 without a port, with lifetime and comment",
          { { 4, ipv4_a }, { 107, "1" }, { 48, "600" }, { 117, "Trunk carrier" } },
          "[{\"adr\":\"192.0.2.7\",\"port\":0,\"mask\":32,\"type\":\"udp\",\"duration\":600,"
          "\"enabled\":true,\"comment\":\"Trunk carrier\"}]", false },
        { "IPv4 with a port", { { 4, ipv4_a }, { 101, "5060" }, { 107, "1" } },
          "[{\"adr\":\"192.0.2.7\",\"port\":5060,\"mask\":48,\"type\":\"udp\",\"duration\":0,"
          "\"enabled\":true,\"comment\":\"\"}]", false },
        { "empty address", { { 4, "" }, { 107, "1" } }, "[]", true },
        { "no address at all", { { 101, "5060" }, { 107, "2" } }, "[]", true },
        { "five bytes", { { 4, "\x01\x02\x03\x04\x05" }, { 107, "1" } }, "[]", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Emptied for each row, so the listing can hold only the entry this row made.
        acl_clear();
        // Dropped rows leave the log alone because their lines are checked after the loop. This
        // works since the accepted rows come first in the table; an accepted row placed after a
        // dropped one would wipe the line that is looked for later.
        if (!r.dropped)
            clear_log();
        on_address_event_message(value_of(r.values));
        EXPECT_EQ(to_std(acl_entries_json()), r.want);
        if (!r.dropped) {
            // An accepted address must not log anything.
            EXPECT_EQ(logged_lines(), std::vector<std::string>{});
        }
    }
    // Repeats of a line fold into a count, so the dropped rows are checked here.
    EXPECT_TRUE(was_logged("Trusted address of 0 bytes is not an IP address, dropped"));
    // The empty and the absent address both log 0 bytes and can fold into one line, while five
    // bytes give a different text and therefore a line of their own.
    EXPECT_TRUE(was_logged("Trusted address of 5 bytes is not an IP address, dropped"));
}

// Call control's answer to a trunk call, WIRE_ACCEPT_INVITE with the trunk's
// password and then WIRE_SET_DIALOG_CREDENTIALS with it, through both sides
// at level 9.
TEST_F(IncomingCalls, LevelNineLogHoldsNoPassword)
{
    inbox_recorder full{ true, true };
    // Both passwords start with "pw-in-", so one search below covers the two commands, and the
    // ending tells which of them leaked.
    post_call_authorization(true, true, 1, str_from_cstr("5"), str(), str(),
                            pairs({ { "trunkuser", "pw-in-64" } }));
    post_set_dialog_credentials(str_from_cstr("5"), pairs({ { "trunkuser", "pw-in-37" } }));
    full.drain();
    // Proves that both commands really went through; without this check, a log that stayed empty
    // because nothing was sent would pass as well.
    ASSERT_EQ(full.take_commands().size(), 2u);
    int lines = 0;
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next) {
        // Text and attachment are searched together, since a message value could be logged in
        // either.
        std::string all = to_std(n->entry.text) + to_std(n->entry.attachment);
        EXPECT_EQ(all.find("pw-in-"), std::string::npos) << all;
        lines++;
    }
    // The count is only reported and no minimum is required.
    SUCCEED() << lines << " lines";
}

} // namespace
