// The document-database client: BSON bytes checked by python3-bson, reply
// framing fed by hand, and the client against tests/tools/mongodb_responder.py
// on the loopback with the main loop's slot pumped by the test.
#include "features/callrecords/mongodb_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "features/callrecords/bson.h"
#include "net/tunnel_test_util.h"
#include "runtime/control_loop.h"
#include "runtime/log_test_util.h"

namespace {

std::string hex(const str& bytes)
{
    return to_std(hex_encode(bytes, false));
}

bool have_bson()
{
    return run_ok("/usr/bin/python3 -c 'import bson'");
}

// python3-bson's reading of a document given in hex, as repr().
std::string python_decode(const str& document)
{
    return run("/usr/bin/python3 -c 'import bson,sys; print(repr(bson.decode(bytes.fromhex(sys.argv[1]))))' " +
               hex(document));
}

str reply_msg(int32_t response_to, const str& elements, int opcode = MONGODB_OP_MSG)
{
    str body;
    if (opcode == MONGODB_OP_MSG) {
        bson_append_int32(body, 0);
        append_char(body, 0);
    } else {
        bson_append_int32(body, 0);  // responseFlags
        bson_append_int64(body, 0);  // cursorID
        bson_append_int32(body, 0);  // startingFrom
        bson_append_int32(body, 1);  // numberReturned
    }
    append(body, bson_document(elements));
    str m = mongodb_message(77, opcode, body);
    // responseTo sits at offset 8.
    str out = str_left(m, 8);
    bson_append_int32(out, response_to);
    append(out, substr_from(m, 12));
    return out;
}

str ok_elements()
{
    str e = bson_int32(S("n"), 1);
    append(e, bson_double(S("ok"), 1.0));
    return e;
}

str insert_command(const char* name)
{
    str record = bson_string(S("name"), str_from_cstr(name));
    str command = bson_string(S("insert"), S("cdr"));
    append(command, bson_subdocument(S("documents"), bson_subdocument(S("0"), record, false), true));
    return command;
}

class MongodbClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        mongodb_connections_clear();
        mongodb_install_source();
    }
    void TearDown() override
    {
        mongodb_connections_clear();
        control_loop_set_source(CONTROL_MONGODB, control_source{ nullptr, nullptr });
    }
    void pump() { run_server_pass(loop, 10); }
    template <class F> bool pump_until(F want)
    {
        // The bound only keeps a broken setup from hanging.
        for (int i = 0; i < 3000 && !want(); i++)
            pump();
        return want();
    }
    bool start_responder()
    {
        if (!have_bson())
            return false;
        peer.interpreter = "/usr/bin/python3";
        peer.script = "tests/tools/mongodb_responder.py";
        peer.pump = [this] { pump(); };
        if (!peer.start({}))
            return false;
        std::string line = peer.wait_line("port ");
        if (line.empty())
            return false;
        port = std::stoi(line.substr(5));
        return true;
    }
    void command(const std::string& line)
    {
        peer.command(line);
        ASSERT_FALSE(peer.wait_line("ok " + line).empty());
    }
    mongodb_connection& connection()
    {
        mongodb_connection& c = mongodb_connection_for(S("127.0.0.1"), port);
        mongodb_connect(c, S("127.0.0.1"), port);
        return c;
    }

    control_loop_state loop;
    tunnel_test::peer_process peer;
    int port = 0;
};

} // namespace

TEST(Bson, WritesTheElementsPythonReads)
{
    static const struct {
        const char* name;
        str element;
        const char* hex;
        const char* python;
    } rows[] = {
        { "empty document", str(), "", "{}" },
        { "empty string", bson_string(S("a"), str()), "0261000100000000", "{'a': ''}" },
        { "string", bson_string(S("k"), S("hi")), "026b0003000000686900", "{'k': 'hi'}" },
        { "double", bson_double(S("d"), 1.5), "016400000000000000f83f", "{'d': 1.5}" },
        { "int32", bson_int32(S("i"), -2), "106900feffffff", "{'i': -2}" },
        { "bool", bson_bool(S("b"), true), "08620001", "{'b': True}" },
        { "datetime", bson_datetime(S("t"), 1611841507123LL), "097400338f3d4977010000",
          "{'t': datetime.datetime(2021, 1, 28, 13, 45, 7, 123000)}" },
        { "object id padded", bson_object_id(S("o"), S("ab")), "076f00616200000000000000000000",
          "{'o': ObjectId('616200000000000000000000')}" },
        { "array", bson_subdocument(S("a"), bson_int32(S("0"), 7), true), "0461000c0000001030000700000000",
          "{'a': [7]}" },
        { "document", bson_subdocument(S("s"), bson_string(S("x"), S("y")), false),
          "0373000e00000002780002000000790000", "{'s': {'x': 'y'}}" },
    };
    bool python = have_bson();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(hex(r.element), r.hex);
        str document = bson_document(r.element);
        EXPECT_EQ(read_int32_le(document, 0), string_length(r.element) + 5);
        if (python) {
            EXPECT_EQ(python_decode(document), std::string(r.python) + "\n");
        }
    }
    EXPECT_EQ(hex(bson_document(str())), "0500000000");
    EXPECT_EQ(hex(bson_document(bson_string(S("a"), str()))), "0d000000026100010000000000");
}

TEST(Bson, FindsElementsAndStopsAtDamage)
{
    str doc = bson_document(bson_int32(S("n"), 1) + bson_string(S("errmsg"), S("bad")) + bson_double(S("ok"), 0));
    bson_element e;
    ASSERT_TRUE(bson_find(doc, 0, "errmsg", e));
    EXPECT_EQ(to_std(bson_text(doc, e)), "bad");
    double ok = 1;
    ASSERT_TRUE(bson_find(doc, 0, "ok", e));
    EXPECT_TRUE(bson_number(doc, e, ok));
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(bson_find(doc, 0, "missing", e));
    // Cut anywhere, or a length word that lies, and nothing reads past the end.
    for (int n = 0; n < string_length(doc); n++) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(bson_find(str_left(doc, n), 0, "ok", e));
    }
    str lying = doc;
    set_char_at(lying, 19, 0x7f); // the errmsg string's length
    EXPECT_FALSE(bson_find(lying, 0, "ok", e));
}

TEST(MongodbMessage, IsAnOpMsgWithTheDatabaseInTheBody)
{
    mongodb_connection c;
    mongodb_query(c, S("pbx"), insert_command("x"));
    mongodb_query(c, S("pbx"), insert_command("y"));
    ASSERT_EQ(c.queue.size(), 2u);
    const str& m = c.queue.front();
    EXPECT_EQ(read_int32_le(m, 0), string_length(m));
    EXPECT_EQ(read_int32_le(m, 4), 1);
    EXPECT_EQ(read_int32_le(m, 8), 0);
    EXPECT_EQ(read_int32_le(m, 12), 2013);
    EXPECT_EQ(read_int32_le(m, 16), 0);  // flagBits
    EXPECT_EQ(string_char_at(m, 20), 0); // section kind 0
    EXPECT_EQ(read_int32_le(m, 21), string_length(m) - 21);
    EXPECT_EQ(read_int32_le(c.queue.back(), 4), 2);
    if (have_bson()) {
        EXPECT_EQ(python_decode(substr_from(m, 21)),
                  "{'insert': 'cdr', 'documents': [{'name': 'x'}], '$db': 'pbx'}\n");
    }
}

TEST_F(MongodbClient, MatchesRepliesByResponseTo)
{
    str e11000 = bson_int32(S("n"), 0);
    append(e11000, bson_subdocument(S("writeErrors"),
                                    bson_subdocument(S("0"), bson_string(S("errmsg"), S("E11000 dup")), false), true));
    append(e11000, bson_double(S("ok"), 1));
    str refused = bson_double(S("ok"), 0);
    append(refused, bson_string(S("errmsg"), S("Unsupported OP_QUERY command: insert")));
    str one = reply_msg(1, ok_elements());
    static const struct {
        const char* name;
        std::vector<str> feeds;
        std::vector<std::string> want;
        size_t left; // queued requests afterwards (of 3)
    } rows[] = {
        { "one reply", { one }, { "MongoDB: Inserted ID 1" }, 2 },
        { "split over two reads", { str_left(one, 5), substr_from(one, 5) }, { "MongoDB: Inserted ID 1" }, 2 },
        { "header split", { str_left(one, 15), substr_from(one, 15) }, { "MongoDB: Inserted ID 1" }, 2 },
        { "two in one read", { one + reply_msg(2, ok_elements()) },
          { "MongoDB: Inserted ID 1", "MongoDB: Inserted ID 2" }, 1 },
        { "unknown opcode skipped", { mongodb_message(5, 2012, S("abc")) + one }, { "MongoDB: Inserted ID 1" }, 2 },
        { "stray responseTo", { reply_msg(999, ok_elements()) },
          { "MongoDB: Reply to unknown request ID 999, ignored" }, 3 },
        { "write errors", { reply_msg(1, e11000) }, { "MongoDB: Insert of ID 1 failed: E11000 dup" }, 2 },
        { "ok 0 with errmsg", { reply_msg(1, refused) },
          { "MongoDB: Insert of ID 1 failed: Unsupported OP_QUERY command: insert" }, 2 },
        { "ok 0 alone", { reply_msg(1, bson_int32(S("ok"), 0)) }, { "MongoDB: Insert of ID 1 failed: \"ok\" is 0" }, 2 },
        { "legacy OP_REPLY", { reply_msg(1, ok_elements(), MONGODB_OP_REPLY) }, { "MongoDB: Inserted ID 1" }, 2 },
        { "answers the second: the first is dropped", { reply_msg(2, ok_elements()) },
          { "MongoDB: Request ID 1", "MongoDB: Inserted ID 2" }, 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        mongodb_connection c;
        for (const char* n : { "a", "b", "c" })
            mongodb_query(c, S("pbx"), insert_command(n));
        for (const str& f : r.feeds)
            mongodb_handle_reply(c, f);
        for (const std::string& line : r.want)
            EXPECT_TRUE(was_logged(line)) << line;
        if (r.want[0].find("failed") != std::string::npos) {
            EXPECT_FALSE(was_logged("MongoDB: Inserted ID 1"));
        }
        EXPECT_EQ(c.queue.size(), r.left);
        EXPECT_TRUE(string_is_empty(c.receive_buffer));
    }
}

TEST_F(MongodbClient, ImpossibleLengthIsALostConnection)
{
    for (int32_t length : { 0, 15, -1, MONGODB_MESSAGE_MAX + 1 }) {
        SCOPED_TRACE(length);
        clear_log();
        mongodb_connection c;
        c.connected = true;
        mongodb_query(c, S("pbx"), insert_command("a"));
        str bad;
        bson_append_int32(bad, length);
        append(bad, str_fill_byte(0, 12));
        mongodb_handle_reply(c, bad);
        EXPECT_TRUE(was_logged("MongoDB: Lost database connection"));
        EXPECT_FALSE(c.connected);
        EXPECT_TRUE(string_is_empty(c.receive_buffer));
        EXPECT_EQ(c.queue.size(), 1u);
    }
}

TEST_F(MongodbClient, DropsTheNewestPastAThousand)
{
    // Not connected: everything waits in the queue.
    mongodb_connection& c = mongodb_connection_for(S("127.0.0.1"), 9);
    for (int i = 0; i < MONGODB_QUEUE_MAX + 1; i++)
        mongodb_query(c, S("pbx"), insert_command("x"));
    EXPECT_EQ(c.queue.size(), static_cast<size_t>(MONGODB_QUEUE_MAX));
    EXPECT_EQ(count_logged("MongoDB: 1000 pending requests, dropping latest"), 1);
    EXPECT_EQ(read_int32_le(c.queue.front(), 4), 1);
    EXPECT_EQ(read_int32_le(c.queue.back(), 4), 1000);
}

TEST_F(MongodbClient, NamesAreNotConnected)
{
    mongodb_connection& c = mongodb_connection_for(S("db.example"), 27017);
    mongodb_connect(c, S("db.example"), 27017);
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(tcp_fd(c.socket), -1);
    EXPECT_EQ(to_std(mongodb_local_address(c)), "0.0.0.0");
    EXPECT_TRUE(was_logged("MongoDB: db.example is not an IP address, not connecting"));
    EXPECT_EQ(mongodb_connections().count(S("db.example:27017")), 1u);
}

TEST_F(MongodbClient, InsertsAtTheResponder)
{
    if (!start_responder())
        GTEST_SKIP() << "python3-bson missing";
    mongodb_connection& c = connection();
    EXPECT_EQ(to_std(mongodb_local_address(c)), "127.0.0.1");
    mongodb_query(c, S("pbx"), insert_command("first"));
    std::string got = peer.wait_line("msg ");
    EXPECT_EQ(got, "msg 1 2013 1 {\"insert\": \"cdr\", \"documents\": [{\"name\": \"first\"}], \"$db\": \"pbx\"}");
    ASSERT_TRUE(pump_until([] { return was_logged("MongoDB: Inserted ID 1"); }));

    // Split over two reads; then after a message of another opcode and a
    // stray reply in the same read.
    command("split");
    mongodb_query(c, S("pbx"), insert_command("second"));
    ASSERT_TRUE(pump_until([] { return was_logged("MongoDB: Inserted ID 2"); }));
    command("extra");
    mongodb_query(c, S("pbx"), insert_command("third"));
    ASSERT_TRUE(pump_until([] { return was_logged("MongoDB: Inserted ID 3"); }));
    EXPECT_TRUE(was_logged("MongoDB: Reply to unknown request ID 999999, ignored"));

    // The server's refusals are failures, never "Inserted".
    command("mode error");
    mongodb_query(c, S("pbx"), insert_command("fourth"));
    ASSERT_TRUE(pump_until([] { return was_logged("MongoDB: Insert of ID 4 failed: E11000 duplicate key error"); }));
    EXPECT_FALSE(was_logged("MongoDB: Inserted ID 4"));
    // The legacy OP_QUERY insert, as servers since 5.1 refuse it.
    command("mode modern");
    str query;
    bson_append_int32(query, 0);
    append_cstr(query, "pbx.$cmd");
    append_char(query, 0);
    bson_append_int32(query, 0);
    bson_append_int32(query, 1);
    append(query, bson_document(insert_command("legacy")));
    mongodb_send_request(c, mongodb_message(c.next_request_id++, 2004, query));
    ASSERT_TRUE(pump_until(
        [] { return was_logged("MongoDB: Insert of ID 5 failed: Unsupported OP_QUERY command: insert"); }));
    EXPECT_TRUE(c.queue.empty());
}

TEST_F(MongodbClient, ReconnectsWithTheOldestRequestFirst)
{
    if (!start_responder())
        GTEST_SKIP() << "python3-bson missing";
    mongodb_connection& c = connection();
    mongodb_query(c, S("pbx"), insert_command("one"));
    ASSERT_TRUE(pump_until([] { return was_logged("MongoDB: Inserted ID 1"); }));
    command("drop");
    mongodb_query(c, S("pbx"), insert_command("two"));
    ASSERT_FALSE(peer.wait_line("closed 1").empty());
    ASSERT_TRUE(pump_until([] { return was_logged("MongoDB: Lost database connection"); }));
    EXPECT_TRUE(was_logged("Connection closed on MongoDB"));
    EXPECT_FALSE(c.connected);
    ASSERT_EQ(c.queue.size(), 1u);

    // The next record connects again; "two" goes first, the IDs go on.
    mongodb_connection& again = connection();
    mongodb_query(again, S("pbx"), insert_command("three"));
    std::vector<std::string> seen;
    for (int i = 0; i < 2; i++)
        seen.push_back(peer.wait_line("msg 2 "));
    EXPECT_EQ(seen[0].substr(0, 13), "msg 2 2013 2 ");
    EXPECT_NE(seen[0].find("\"two\""), std::string::npos);
    EXPECT_EQ(seen[1].substr(0, 13), "msg 2 2013 3 ");
    EXPECT_NE(seen[1].find("\"three\""), std::string::npos);
    ASSERT_TRUE(pump_until([] { return was_logged("MongoDB: Inserted ID 3"); }));
    EXPECT_TRUE(was_logged("MongoDB: Send first request after connect"));
    EXPECT_TRUE(again.queue.empty());
}
