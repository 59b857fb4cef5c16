// The database document of a call record: the insert command of a fixture
// call read back by python3-bson (types, time order, element names), the
// target addresses, and the insert at tests/tools/mongodb_responder.py.
#include "features/callrecords/mongodb_cdr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "features/callrecords/bson.h"
#include "features/callrecords/call_record_fixture.h"
#include "features/callrecords/mongodb_client.h"
#include "net/tunnel_test_util.h"
#include "runtime/control_loop.h"
#include "store/table.h"

using cdr_test::S;

namespace {

// Checks the generated BSON in two ways: a Python helper turns a whole document into typed JSON
// for comparison as text, and where bytes or order matter the elements are examined directly.
// Tests that need the Python module skip themselves when it is missing, while the checks on raw
// bytes, ordering and target addresses run without it. The fixture fills the tables with one call
// and clears the connections, which are shared by the process, before and after each test. The
// last test sends a record through the control loop to a responder in a separate process.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement containing the searched word
    // is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Asks the same interpreter that typed() and the responder use, so a module installed for another
// Python does not count.
bool have_bson()
{
    return run_ok("/usr/bin/python3 -c 'import bson'");
}

// Gives the document as JSON text in which types stay visible, such as $date for a datetime. Both
// the script and doc.hex must be reachable from the directory the test runs in.
std::string typed(const str& document)
{
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the script reads it. Hex keeps zero bytes of the document out of the way.
    std::ofstream("doc.hex") << to_std(hex_encode(document, false));
    std::string out = run("/usr/bin/python3 " + source_path("features/callrecords/testdata/bson_typed.py") +
                          " < doc.hex");
    // Drops the newline at the end of the output. Without the check for empty output, a script
    // that printed nothing would make the length wrap around.
    return out.empty() ? out : out.substr(0, out.size() - 1);
}

// Times: ".5" is 5 ms, ".25" 25 ms; legs in start order, equal starts in
// row order; "connect" of a leg that never connected is the epoch.
const char FIXTURE_TYPED[] =
    "{\"insert\":\"cdr\",\"documents\":[{\"domain\":\"pbx.example\",\"callid\":\"rec-1\","
    "\"from\":\"<sip:5551234@pbx.example>\",\"to\":\"<sip:40@pbx.example>\",\"wuc\":\"wake\",\"rating\":\"A\","
    "\"start\":{\"$date\":1611841400005},\"connect\":{\"$date\":1611841412000},"
    "\"end\":{\"$date\":1611841507000},\"ip\":\"0.0.0.0\","
    "\"recordings\":[{\"id\":REC,\"time\":{\"$date\":1611841412000},\"file\":\"recordings/rec-1.wav\","
    "\"log\":\"\",\"account\":\"40\",\"account-name\":\"40\",\"extension\":\"40\",\"extension-name\":\"40\"}],"
    "\"trunklegs\":["
    "{\"direction\":\"O\",\"from\":\"\",\"to\":\"\",\"remoteparty\":\"\",\"localparty\":\"\",\"trunk\":\"99\","
    "\"trunk-name\":\"\",\"cost\":\"\",\"start\":{\"$date\":1611841410000},\"connect\":{\"$date\":0},"
    "\"end\":{\"$date\":0},\"code\":486,\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"dtmf\":[],"
    "\"extension\":\"\",\"extension-name\":\"\",\"codec\":\"\",\"mos\":\"\"},"
    "{\"direction\":\"I\",\"from\":\"5551234\",\"to\":\"40\",\"remoteparty\":\"\",\"localparty\":\"\","
    "\"trunk\":\"TRUNK\",\"trunk-name\":\"carrier \\\"one\\\"\",\"cost\":\"0.25\","
    "\"start\":{\"$date\":1611841450000},\"connect\":{\"$date\":0},\"end\":{\"$date\":0},\"code\":0,"
    "\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"dtmf\":[{\"date\":{\"$date\":1611841460025},\"dtmf\":\"12\"},"
    "{\"date\":{\"$date\":1611841461000},\"dtmf\":\"#\"}],\"extension\":\"40\",\"extension-name\":\"40\","
    "\"codec\":\"\",\"mos\":\"\"},"
    "{\"direction\":\"O\",\"from\":\"\",\"to\":\"\",\"remoteparty\":\"\",\"localparty\":\"\",\"trunk\":\"\","
    "\"trunk-name\":\"\",\"cost\":\"\",\"start\":{\"$date\":1611841450000},\"connect\":{\"$date\":0},"
    "\"end\":{\"$date\":0},\"code\":200,\"ipadr\":\"\",\"quality\":\"\",\"cmc\":\"\",\"dtmf\":[],"
    "\"extension\":\"\",\"extension-name\":\"\",\"codec\":\"\",\"mos\":\"4.1\"}],"
    "\"extensionlegs\":[{\"callid\":\"call-1\",\"from\":\"\",\"to\":\"\",\"direction\":\"I\",\"extension\":\"40\","
    "\"extension-name\":\"40\",\"redirect\":\"\",\"idle\":0,\"start\":{\"$date\":1611841400000},"
    "\"connect\":{\"$date\":0},\"end\":{\"$date\":1611841420005},\"ipadr\":\"127.0.0.1\",\"quality\":\"\","
    "\"type\":\"m\",\"read\":\"\",\"deleted\":\"\",\"cmc\":\"\",\"dtmf\":[],\"codec\":\"\"}],"
    "\"states\":[{\"type\":\"ext\",\"from\":\"\",\"to\":\"\",\"language\":\"\",\"start\":{\"$date\":1611841401000},"
    "\"durationivr\":0,\"durationring\":12,\"durationtalk\":0,\"durationhold\":0,\"durationidle\":0,"
    "\"reason\":\"bye\",\"account\":\"40\",\"account-name\":\"40\",\"extension\":\"\",\"extension-name\":\"\"}]}]}";

// The harness must exist before the call fixture, whose build step writes its rows through it; f
// then knows the row numbers that the tests compare with.
class MongodbCdr : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.build(h);
        // Connections live outside the fixture, so an entry left by another test could otherwise
        // be found again.
        mongodb_connections_clear();
    }
    void TearDown() override
    {
        mongodb_connections_clear();
        // Takes the database client out of the control loop again. InsertReachesTheResponder
        // registers it, and the other tests are to run without it.
        control_loop_set_source(CONTROL_MONGODB, control_source{ nullptr, nullptr });
    }
    cdr_test::harness h;
    cdr_test::call_fixture f;
};

} // namespace

TEST_F(MongodbCdr, InsertCommandOfTheFixtureCall)
{
    if (!have_bson())
        GTEST_SKIP() << "python3-bson missing";
    // The local address is a plain argument here, so the command can be built and compared without
    // any connection.
    str command = mongodb_cdr_command(h.box.domain, f.cdr_row, S("cdr"), S("0.0.0.0"));
    // The numbers of the recording and the trunk are known only after the fixture was built, so
    // the expected text carries the words REC and TRUNK in their place. The match is
    // case-sensitive and leaves "rec-1" alone.
    std::string want = replaced(replaced(FIXTURE_TYPED, "REC", std::to_string(f.recording)), "TRUNK",
                                std::to_string(f.trunk));
    EXPECT_EQ(typed(bson_document(command)), want);
}

// Arrays without rows must be present and empty, not left out. The row has an id that no other
// table refers to.
TEST_F(MongodbCdr, CallWithoutRowsHasFourEmptyArrays)
{
    int row = cdr_test::paged_row(cdr, { { &cdr_i, "lonely" } });
    str command = mongodb_cdr_command(h.box.domain, row, S("cdr"), S("0.0.0.0"));
    for (const char* key : { "recordings", "trunklegs", "extensionlegs", "states" }) {
        SCOPED_TRACE(key);
        // An empty array in bytes: type 4, the name with its closing zero, the length 5 as a
        // little-endian int32, and the closing zero of the document. The length 5 counts itself
        // and that last zero. The size 6 is given because the literal holds zero bytes that would
        // end it early.
        std::string element = "\x04" + std::string(key) + std::string("\0\x05\0\0\0\0", 6);
        EXPECT_NE(to_std(command).find(element), std::string::npos);
    }
    if (have_bson()) {
        std::string got = typed(bson_document(command));
        // Times that were never set appear as the epoch, just as in the fixture call, and do not
        // drop out of the document.
        EXPECT_NE(got.find("\"start\":{\"$date\":0},\"connect\":{\"$date\":0},\"end\":{\"$date\":0},\"ip\":\"0.0.0.0\","
                           "\"recordings\":[],\"trunklegs\":[],\"extensionlegs\":[],\"states\":[]}]}"),
                  std::string::npos)
            << got;
    }
}

TEST(MongodbCdrDtmf, ElementsNamedInOrder)
{
    if (!have_bson())
        GTEST_SKIP() << "python3-bson missing";
    // "#:6.1" shows the millisecond rule, as 6.1 becomes 6001. In the last row the doubled blank
    // yields an element of its own with empty digits, which moves "2" to the third place.
    static const struct {
        const char* log;
        const char* want;
    } rows[] = {
        { "", "{\"a\":[]}" },
        { "1:5.0 #:6.1", "{\"a\":[{\"date\":{\"$date\":5000},\"dtmf\":\"1\"},{\"date\":{\"$date\":6001},\"dtmf\":\"#\"}]}" },
        { "1:5.0  2", "{\"a\":[{\"date\":{\"$date\":5000},\"dtmf\":\"1\"},{\"date\":{\"$date\":0},\"dtmf\":\"\"},"
                      "{\"date\":{\"$date\":0},\"dtmf\":\"2\"}]}" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.log);
        str list = dtmf_log_bson(S(r.log));
        EXPECT_EQ(typed(bson_document(bson_subdocument(S("a"), list, true))), r.want);
    }
    // The element names themselves.
    str two = dtmf_log_bson(S("1:5.0 2:6.0"));
    EXPECT_EQ(string_char_at(two, 0), BSON_DOCUMENT);
    // The name of the first element is "0" with its closing zero right after the type byte. The
    // expected string is given its length so that the zero takes part in the comparison.
    EXPECT_EQ(to_std(substr(two, 1, 2)), std::string("0\0", 2));
}

TEST(MongodbCdrOrder, EqualTimesKeepTheirOrder)
{
    // The row with time 10 is added second but must come first; the two with time 20 follow in the
    // order they were added, which gives 2, 1, 3.
    std::multimap<uint64_t, str> m;
    m.emplace(20, bson_int32(S("row"), 1));
    m.emplace(10, bson_int32(S("row"), 2));
    m.emplace(20, bson_int32(S("row"), 3));
    str list = concat_elements(m);
    bson_element e0, e1, e2, row;
    // The bare list has to be framed as a document before bson_find can walk it from offset 0.
    str doc = bson_document(list);
    ASSERT_TRUE(bson_find(doc, 0, "0", e0));
    ASSERT_TRUE(bson_find(doc, 0, "1", e1));
    ASSERT_TRUE(bson_find(doc, 0, "2", e2));
    int want[] = { 2, 1, 3 };
    const bson_element* got[] = { &e0, &e1, &e2 };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // The value of an embedded document is a document itself, so the search for "row" can
        // start at its offset.
        ASSERT_TRUE(bson_find(doc, got[i]->value_offset, "row", row));
        EXPECT_EQ(read_int32_le(doc, row.value_offset), want[i]);
    }
}

TEST_F(MongodbCdr, TargetAddresses)
{
    set(domains, h.box.domain, domains_name, S("pbx.example"), false, false);
    // Covers missing and empty parts, port 0, an IPv6 address in brackets, and a path with a third
    // slash. {domain} turns into pbx_example in the database part but stays pbx.example in the
    // collection.
    static const struct {
        const char* address;
        const char* host;
        int port;
        const char* database;
        const char* collection;
    } rows[] = {
        { "", "127.0.0.1", 27017, "pbx", "cdr" },
        { "10.1.2.3/{domain}", "10.1.2.3", 27017, "pbx_example", "cdr" },
        { "127.0.0.1:27018/calls/records", "127.0.0.1", 27018, "calls", "records" },
        { "localhost:0//", "127.0.0.1", 27017, "pbx", "cdr" },
        { "[::1]:27019/db/{domain}", "::1", 27019, "db", "pbx.example" },
        { "10.0.0.1/a.b$c d\\e\"f/x/y", "10.0.0.1", 27017, "a_b_c_d_e_f", "x/y" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        str host, database, collection;
        int port = 0;
        mongodb_cdr_target(h.box.domain, S(r.address), host, port, database, collection);
        EXPECT_EQ(to_std(host), r.host);
        EXPECT_EQ(port, r.port);
        EXPECT_EQ(to_std(database), r.database);
        EXPECT_EQ(to_std(collection), r.collection);
    }
}

TEST_F(MongodbCdr, InsertReachesTheResponder)
{
    if (!have_bson())
        GTEST_SKIP() << "python3-bson missing";
    // The client has to be part of the loop before the first pass, since sending and reading the
    // reply happen in run_server_pass.
    mongodb_install_source();
    control_loop_state loop;
    tunnel_test::peer_process peer;
    peer.interpreter = "/usr/bin/python3";
    peer.script = "tests/tools/mongodb_responder.py";
    // While the test waits for a line of the responder, this keeps the loop turning; without it
    // the queued insert would not be sent and the wait would be in vain.
    peer.pump = [&loop] { run_server_pass(loop, 10); };
    ASSERT_TRUE(peer.start({}));
    std::string line = peer.wait_line("port ");
    ASSERT_FALSE(line.empty());
    // Cuts off the five characters of "port ". The responder picks its port itself and reports it,
    // so the target address can be formed only now.
    std::string port = line.substr(5);
    send_mongodb_cdr(h.box.domain, f.cdr_row, S("localhost:" + port + "/{domain}/calls"));
    std::string msg = peer.wait_line("msg ");
    EXPECT_EQ(msg.rfind("msg 1 2013 1 {\"insert\": \"calls\", \"documents\": [{\"domain\": \"pbx.example\"", 0), 0u)
        << msg;
    // Unlike in the other tests, the address comes from the live connection, which shows that it
    // was opened before the command was built.
    EXPECT_NE(msg.find("\"ip\": \"127.0.0.1\""), std::string::npos);
    EXPECT_NE(msg.find("\"$db\": \"pbx_example\""), std::string::npos);
    // The target said localhost, but the connection is filed under 127.0.0.1.
    EXPECT_EQ(mongodb_connections().count(S("127.0.0.1:" + port)), 1u);
    // The reply arrives some passes after the message was seen. The count bounds the wait, so a
    // missing reply ends in a failed check below and not in an endless loop.
    for (int i = 0; i < 3000 && !was_logged("MongoDB: Inserted ID 1"); i++)
        run_server_pass(loop, 10);
    EXPECT_TRUE(was_logged("MongoDB: Inserted ID 1"));
}
