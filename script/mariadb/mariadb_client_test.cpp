// The database client: its length encodings and scramble against
// python3-pymysql's, canned packets for the states a real server rarely
// shows, and scripts' MySQLQuery against a private mariadbd on the loopback
// (its own data folder under the test's), with pymysql as the oracle.
#include "script/mariadb/mariadb_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "runtime/control_loop.h"
#include "runtime/socket_test_util.h"
#include "script/callbacks.h"
#include "script/script_test_util.h"
#include "script/values.h"

namespace {

// Takes hex so that packets holding zero bytes can be written as C strings, which would otherwise
// end at the first zero.
str unhex(const char* text)
{
    return hex_decode(str_from_cstr(text));
}

TEST(MariadbWire, ReadsEveryLengthEncoding)
{
    // The integers are little-endian after the prefix: fc 2c 01 is 0x012c, so 300 with 3 bytes
    // consumed, and fd 00 00 01 is 65536 with 4. A rejected row expects 0 consumed, because a
    // failed read must leave the position where it was.
    static const struct {
        const char* hex;
        bool ok;
        uint64_t value;
        int consumed;
    } rows[] = {
        { "00", true, 0, 1 },
        { "fa", true, 250, 1 },
        { "fc2c01", true, 300, 3 },
        { "fcffff", true, 65535, 3 },
        { "fd000001", true, 65536, 4 },
        { "fe0000000001000000", true, 1ULL << 32, 9 },
        { "fb", false, 0, 0 },     // NULL is no length
        { "ff0102", false, 0, 0 }, // an error packet's marker
        { "fc2c", false, 0, 0 },   // cut short
        { "fe00000000", false, 0, 0 },
        { "", false, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hex);
        int pos = 0;
        uint64_t value = 0;
        EXPECT_EQ(mariadb_read_lenenc(unhex(r.hex), pos, value), r.ok);
        EXPECT_EQ(pos, r.consumed);
        if (r.ok) {
            EXPECT_EQ(value, r.value);
        }
    }
}

TEST(MariadbWire, ScrambleMatchesPymysql)
{
    str seed = S("0123456789abcdefghij");
    // Checked before the skip below, so the empty password is covered even where pymysql is not
    // installed.
    EXPECT_TRUE(string_is_empty(mariadb_scramble_password(str(), seed)));
    if (!run_ok("/usr/bin/python3 -c 'import pymysql'"))
        GTEST_SKIP() << "python3-pymysql missing";
    // The password is pasted between single quotes in a shell command, so an entry here must not
    // contain a single quote. The last one is longer than the 20 bytes of a SHA1 digest and holds
    // a two-byte UTF-8 character.
    for (const char* password : { "secret", "x", "p\xc3\xa4ss w0rd with more than twenty bytes" }) {
        SCOPED_TRACE(password);
        std::string want = run("/usr/bin/python3 -c 'import sys; from pymysql import _auth; "
                               "print(_auth.scramble_native_password(sys.argv[1].encode(), b\"0123456789abcdefghij\").hex())' '" +
                               std::string(password) + "'");
        // Python's print ends its line with a newline, so the same newline is added to our
        // lower-case hex before the comparison.
        EXPECT_EQ(to_std(hex_encode(mariadb_scramble_password(str_from_cstr(password), seed), false)) + "\n", want);
    }
}

// --- canned server packets ----------------------------------------------------

struct outcome {
    int32_t id;
    int error;
    size_t columns;
    std::vector<std::string> rows; // values joined by "|", NULL as "NULL"
};
// A completion is a plain function pointer and cannot capture a test's locals, so record() leaves
// its results in this global and the fixture's SetUp empties it.
std::vector<outcome> outcomes;

// Turns the result into text of its own, so the checks do not depend on how long the client keeps
// its columns and rows. The nulls vector runs parallel to values, which is how a NULL is told from
// an empty string.
void record(duk_context*, int32_t id, int error, const std::vector<mariadb_column>& columns,
            const std::list<mariadb_row>& rows)
{
    outcome o{ id, error, columns.size(), {} };
    for (const mariadb_row& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.values.size(); i++)
            line += (i ? "|" : "") + (r.nulls[i] ? std::string("NULL") : to_std(r.values[i]));
        o.rows.push_back(line);
    }
    outcomes.push_back(o);
}

// The sequence number is the caller's, so a test plays the server's side of the count. packet(1,
// unhex("02")) gives 01 00 00 01 02: length 1, sequence 1, one payload byte.
str packet(int sequence, const str& payload)
{
    return mariadb_frame(sequence, payload);
}

// The opposite of mariadb_read_lenenc for the two shortest forms. One byte serves up to 250, since
// 251 (0xFB) means NULL in a row; longer texts get 0xFC and two bytes, low first, so 300 becomes
// fc 2c 01. Texts over 65535 bytes do not fit this helper.
str lenenc(const std::string& text)
{
    str out;
    size_t n = text.size();
    if (n < 251) {
        append_char(out, static_cast<uint8_t>(n));
    } else {
        append_char(out, 0xFC);
        append_char(out, static_cast<uint8_t>(n));
        append_char(out, static_cast<uint8_t>(n >> 8));
    }
    append(out, from_std(text));
    return out;
}

// Builds a protocol 41 column definition: catalog, schema, table, original table, name and
// original name as length-encoded strings, then a block of 12 fixed bytes. Table and name are each
// written twice because the alias and the original are the same here.
str column_definition(const char* table, const char* name, int type)
{
    str out = lenenc("def") + lenenc("t") + lenenc(table) + lenenc(table) + lenenc(name) + lenenc(name);
    // Character set (2 bytes) and column length (4) come before the type byte; flags, decimals and
    // filler make up the 5 bytes after it. Passing the block through lenenc supplies its length
    // prefix of 12.
    str fixed = unhex("2100ff000000");
    append_char(fixed, static_cast<uint8_t>(type));
    append(fixed, unhex("0000000000"));
    append(out, lenenc(to_std(fixed)));
    return out;
}

// A greeting offering protocol 41, secure connection, plugin auth and,
// with deprecate_eof, the closing OK instead of EOF packets.
str greeting(bool deprecate_eof)
{
    str g = unhex("0a");
    append(g, S("10.11.0-canned"));
    // The server version is a zero-terminated string, and the fields after it are found from that
    // zero.
    append_char(g, 0);
    append(g, unhex("07000000"));          // connection id
    append(g, S("abcdefgh"));              // seed part 1
    append_char(g, 0);                     // filler
    // Little-endian 0xF7FF: every low flag except 0x0800, the one that offers SSL.
    append(g, unhex("fff7"));              // capabilities, low
    append_char(g, 33);                    // charset
    append(g, unhex("0200"));              // status
    // The two variants differ in 0x0100 of the upper half, which is bit 24 of the whole capability
    // word, the deprecate-EOF flag.
    append(g, deprecate_eof ? unhex("ff81") : unhex("ff80")); // capabilities, high
    // 8 bytes of seed part 1, 12 of part 2 and the zero that ends it make 21.
    append_char(g, 21);                    // auth data length
    // Ten reserved bytes lie between the length and the second seed part.
    append(g, unhex("00000000000000000000"));
    append(g, S("ijklmnopqrst"));          // seed part 2
    append_char(g, 0);
    append(g, S("mysql_native_password"));
    append_char(g, 0);
    return g;
}

// Drives the client without a server: the tests hand framed packets straight to
// mariadb_on_receive, and no call to mariadb_connect is made. The connection still has to live in
// the pool, because a failure finds its entry by key and erases it.
class MariadbCanned : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        outcomes.clear();
        mariadb_pool().clear();
        // Map entries do not move, so this pointer holds while other keys come and go, but it
        // dangles once a failure erases the entry. After an expected failure the tests look at the
        // pool and leave c alone.
        c = &mariadb_pool()[S("k")];
        // Must equal the map key, since the failure path uses this field to find the entry to
        // erase.
        c->key = S("k");
        c->user = S("u");
        c->password = S("pw");
    }
    void TearDown() override { mariadb_pool().clear(); }
    // The null context is fine here because record() ignores it.
    void queue(int32_t id) { mariadb_queue_query(*c, nullptr, S("SELECT 1"), id, record); }
    mariadb_connection* c = nullptr;
};

TEST_F(MariadbCanned, QueriesWaitForLoginAndCompleteInOrder)
{
    queue(1);
    queue(2);
    // The greeting opens the exchange with sequence 0, the client's response takes 1, and the
    // server's verdict below therefore carries 2.
    mariadb_on_receive(*c, packet(0, greeting(true)));
    EXPECT_EQ(c->state, 1);
    // Both seed parts joined to 20 bytes, without the filler after part 1 or the zero after part
    // 2.
    EXPECT_EQ(to_std(c->scramble), "abcdefghijklmnopqrst");
    // An OK packet: header 00, no affected rows, no insert id, status 2, no warnings.
    mariadb_on_receive(*c, packet(2, unhex("00000002000000")));
    EXPECT_EQ(c->state, 4); // the first query went out on login
    // Query 1: two columns (an expression has no table), a NULL, a
    // 300-byte value, then the closing OK packet (deprecate EOF).
    std::string long_value(300, 'v');
    // Each command starts a new count: COM_QUERY is packet 0, so the reply begins at 1. The first
    // packet holds the column count, and two definitions follow.
    str reply = packet(1, unhex("02")) + packet(2, column_definition("v", "s", 253)) +
                packet(3, column_definition("", "two", 8));
    str row1 = lenenc("a");
    // 0xFB in place of a length marks a NULL value.
    append_char(row1, 0xFB);
    str row2 = lenenc(long_value) + lenenc("2");
    reply = reply + packet(4, row1) + packet(5, row2) + packet(6, unhex("fe000002000000"));
    // Split inside a header and inside a payload.
    mariadb_on_receive(*c, str_left(reply, 2));
    // The first packet takes 5 bytes, so the cut at 2 falls in its length field. The second
    // packet's payload covers bytes 9 to 35, so the cut at 32 falls inside it. The client must
    // keep the partial packet in its buffer and go on with the next read.
    mariadb_on_receive(*c, substr(reply, 2, 30));
    mariadb_on_receive(*c, substr_from(reply, 32));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].id, 1);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(outcomes[0].columns, 2u);
    EXPECT_EQ(outcomes[0].rows, (std::vector<std::string>{ "a|NULL", long_value + "|2" }));
    // Query 2 is on the wire now; an error among its rows completes it.
    EXPECT_EQ(c->state, 4);
    // Finishing query 1 already sent query 2, so its reply can follow without another call from
    // the test.
    mariadb_on_receive(*c, packet(1, unhex("01")) + packet(2, column_definition("v", "s", 253)) +
                               packet(3, lenenc("x")));
    // The error code is little-endian: 03 05 is 0x0503, or 1283. After it come a '#' and the
    // five-character SQL state.
    str error = unhex("ff0305");
    append(error, S("#HY000Lost in rows"));
    mariadb_on_receive(*c, packet(4, error));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].error, 1283);
    // The row "x" had been read before the error, yet it must not reach the completion.
    EXPECT_TRUE(outcomes[1].rows.empty());
    // An error in a query's reply ends that query but not the login, so the connection stays in
    // the pool, ready for the next entry.
    EXPECT_EQ(c->state, 3);
    EXPECT_TRUE(timer_is_armed(c->idle_timer)); // idle again
}

TEST_F(MariadbCanned, AuthenticationOutcomes)
{
    // The replies start with the packet's kind: 00 OK, ff error, fe a switch to another method, 01
    // more data. In "refused", 15 04 is 0x0415, or 1045. A switch carries the method's name, a
    // zero and then the new seed.
    static const struct {
        const char* name;
        const char* reply; // hex payload after the handshake response
        int error;         // 0: logged in
        bool answered;     // a second response was sent
    } rows[] = {
        { "ok", "00000002000000", 0, false },
        { "refused", "ff1504233238303030416363657373", 1045, false },
        { "switch to native", "fe6d7973716c5f6e61746976655f70617373776f7264003132333435363738393031323334353637383930",
          0, true },
        { "switch to ed25519", "fe636c69656e745f65643235353139003132", MARIADB_AUTH_UNSUPPORTED, false },
        { "more data of another method", "0103", MARIADB_AUTH_UNSUPPORTED, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Run again for each row because a refused login erases the entry that c points to; this
        // makes a new entry and clears the outcomes.
        SetUp();
        queue(1);
        queue(2);
        mariadb_on_receive(*c, packet(0, greeting(false)));
        int sent_before = c->sequence;
        mariadb_on_receive(*c, packet(2, unhex(r.reply)));
        if (r.answered) {
            // The seed of the switch request replaces the greeting's, and the second scramble has
            // to be made from it.
            EXPECT_EQ(to_std(c->scramble), "12345678901234567890");
            // The switch request was packet 2, so the answer is 3 and the server's final OK below
            // is 4.
            EXPECT_EQ(c->sequence, 3);
            EXPECT_TRUE(outcomes.empty());
            mariadb_on_receive(*c, packet(4, unhex("00000002000000")));
        }
        (void)sent_before;
        if (r.error == 0) {
            EXPECT_TRUE(outcomes.empty());
            // The count comes first because operator[] on the next line would quietly create a
            // missing entry. State 4 then shows that login sent the first query without waiting
            // for another event.
            EXPECT_EQ(mariadb_pool().count(S("k")), 1u);
            EXPECT_EQ(mariadb_pool()[S("k")].state, 4);
        } else {
            // Every queued query fails and the entry goes: the next query
            // connects again.
            ASSERT_EQ(outcomes.size(), 2u);
            EXPECT_EQ(outcomes[0].error, r.error);
            EXPECT_EQ(outcomes[1].error, r.error);
            EXPECT_EQ(mariadb_pool().count(S("k")), 0u);
        }
    }
}

TEST_F(MariadbCanned, RefusedGreetingsAndClosedSocketsEndTheQueue)
{
    str old = greeting(false);
    // The first byte of the greeting is the protocol version; the rest stays a well-formed version
    // 10 greeting, so the version alone must cause the refusal.
    set_char_at(old, 0, 9);
    static const struct {
        const char* name;
        str bytes; // empty: the socket closed
        int error;
    } rows[] = {
        { "protocol 9", packet(0, old), MARIADB_BAD_GREETING },
        { "cut greeting", packet(0, unhex("0a3500010203")), MARIADB_BAD_GREETING },
        { "closed", str(), MARIADB_SERVER_LOST },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        queue(5);
        // An empty string stands for a closed socket and goes through mariadb_on_close, while the
        // other rows arrive as received bytes.
        if (string_is_empty(r.bytes))
            mariadb_on_close(*c);
        else
            mariadb_on_receive(*c, r.bytes);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].error, r.error);
        EXPECT_EQ(mariadb_pool().size(), 0u);
    }
}

TEST(MysqlEncode, EscapesForStringLiterals)
{
    script_harness h;
    static const struct {
        const char* in;
        const char* want;
    } rows[] = {
        { "plain", "plain" },
        { "it's", "it\\'s" },
        { "\"q\"", "\\\"q\\\"" },
        { "a\\b", "a\\\\b" },
        { "\\b\\n\\r\\t\\x1a", "\\\\b\\\\n\\\\r\\\\t\\\\x1a" },
        // Kept as they are: outside LIKE the server would keep the backslash.
        { "50% off_now", "50% off_now" },
        { "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        // The text is handed over as a global and not pasted into the script source, where
        // JavaScript would interpret its quotes and backslashes before MySQLEncode saw them.
        js_push_str(h.ctx, str_from_cstr(r.in));
        duk_put_global_string(h.ctx, "input");
        EXPECT_EQ(h.run("console.log(system.MySQLEncode(input));"), (std::vector<std::string>{ r.want }));
    }
    // Control bytes, NUL included, become their escapes.
    EXPECT_EQ(h.run("console.log(system.MySQLEncode('\\u0000\\b\\n\\r\\t\\u001a'));"),
              (std::vector<std::string>{ "\\0\\b\\n\\r\\t\\Z" }));
    // An argument that is not a string gives an empty string and no exception.
    EXPECT_EQ(h.run("console.log(String(system.MySQLEncode(5) === ''));"), (std::vector<std::string>{ "true" }));
}

TEST(MysqlQuery, AddressesWithoutAServerFailLater)
{
    script_harness h;
    mariadb_pool().clear();
    static const struct {
        const char* address;
    } rows[] = { { "db.example.com" }, { "db.example.com:3306" }, { "[::1" }, { "" }, { "10.1.2" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        std::vector<std::string> lines =
            h.run(std::string("system.MySQLQuery({ address: '") + r.address +
                  "', query: 'SELECT 1', callback: function (e, c, rows) { console.log('done ' + e + ' ' + rows.length); } });"
                  " console.log('asked');");
        // Never inside the call.
        EXPECT_EQ(lines.back(), "asked");
        // Drops "asked", so the check below sees just what the timers print.
        clear_script_log();
        // Runs the timers that are already due, earliest first, and stops at the first later one,
        // so nothing is waited for. The zero-delay timer of mariadb_fail_later is due at once.
        while (!ctrl_timer_queue.entries.empty() && ctrl_timer_queue.entries.begin()->first <= clock_now_ns())
            next(ctrl_timer_queue);
        EXPECT_EQ(script_lines(), (std::vector<std::string>{ "done 2003 0" }));
        EXPECT_TRUE(mariadb_pool().empty());
    }
}

// --- a private mariadbd ---------------------------------------------------------------

struct private_server {
    // Stays -1 until the fork, also when mariadbd is not installed and start() is never called.
    // The fixture skips its tests on that or on a non-empty error.
    pid_t pid = -1;
    int port = 0;
    std::string dir, sock;
    std::string error;

    // Runs as root over the Unix socket and returns bare rows without headings, so a count of one
    // row reads "1\n". Error text is merged into the output and simply fails such a comparison.
    // The statement stands in double quotes for the shell, so it must not contain any itself.
    std::string sql(const std::string& text)
    {
        return run_checked("mariadb --no-defaults -uroot -N -B --socket='" + sock + "' -e \"" + text + "\" 2>&1");
    }
    bool start()
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        dir = std::string(cwd) + "/mariadb-data";
        sock = std::string(cwd) + "/mariadb.sock";
        // Data left by an earlier run would carry its tables and users into this one.
        run_ok("rm -rf '" + dir + "'");
        if (!run_ok("mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db"
                    " --user=root --datadir='" + dir + "'")) {
            error = "mariadb-install-db failed";
            return false;
        }
        port = free_loopback_port(SOCK_STREAM);
        // Buffered output would otherwise be copied into the child and could be written twice.
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // no server outlives a killed test
            if (freopen("mariadbd.log", "w", stderr) == nullptr)
                _exit(126);
            std::string port_arg = "--port=" + std::to_string(port);
            execlp("mariadbd", "mariadbd", "--no-defaults", ("--datadir=" + dir).c_str(),
                   ("--socket=" + sock).c_str(), port_arg.c_str(), "--bind-address=127.0.0.1",
                   "--skip-name-resolve", "--user=root", "--innodb-buffer-pool-size=16M",
                   ("--pid-file=" + dir + "/pid").c_str(), static_cast<char*>(nullptr));
            // Reached when the exec failed. _exit ends the child without running the test
            // program's exit handlers.
            _exit(127);
        }
        // Up when the root login over the socket answers (60 s at most).
        for (int i = 0; i < 600; i++) {
            if (sql("SELECT 1") == "1\n")
                break;
            // Used as a 100 ms sleep between login attempts.
            poll(nullptr, 0, 100);
        }
        // The loop also ends when its attempts run out, so the login is tried once more to tell
        // the two cases apart.
        if (sql("SELECT 1") != "1\n") {
            error = "mariadbd did not come up";
            return false;
        }
        // Row 1 has a blob with a zero byte and a byte above 0x7f, plus NULLs. Row 2 has a
        // 300-byte text, which needs the two-byte length form, and an empty blob that must not
        // come out as NULL. The users cover the login kinds: two passwords, no password, and
        // ed25519, which the client does not speak.
        std::string setup =
            "CREATE DATABASE t; "
            "CREATE TABLE t.v (i INT PRIMARY KEY, s VARCHAR(400), b BLOB, n INT NULL, vb VARBINARY(64)); "
            "INSERT INTO t.v VALUES (1, 'one', 0x00ff41, NULL, NULL), (2, REPEAT('x', 300), '', 7, NULL); "
            "CREATE USER 'app'@'127.0.0.1' IDENTIFIED BY 'secret'; GRANT ALL ON t.* TO 'app'@'127.0.0.1'; "
            "CREATE USER 'app2'@'127.0.0.1' IDENTIFIED BY 'other'; GRANT ALL ON t.* TO 'app2'@'127.0.0.1'; "
            "CREATE USER 'nopw'@'127.0.0.1'; GRANT SELECT ON t.* TO 'nopw'@'127.0.0.1'; "
            "INSTALL SONAME 'auth_ed25519'; "
            "CREATE USER 'ed'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('edpw'); "
            "GRANT SELECT ON t.* TO 'ed'@'127.0.0.1';";
        std::string out = run_checked("mariadb --no-defaults -uroot --socket='" + sock + "' -e \"" + setup + "\"");
        if (sql("SELECT COUNT(*) FROM t.v") != "2\n") {
            error = "setup failed: " + out;
            return false;
        }
        return true;
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waits until the server has really gone, so it no longer uses its data folder and no
            // zombie process is left.
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// One server for the whole suite, since creating a data folder and starting up is slow. The tests
// therefore share its tables, and each one that inserts a row deletes it again.
private_server* server = nullptr;

class MariadbServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new private_server;
        if (!run_ok("command -v mariadbd") || !server->start())
            fprintf(stderr, "private mariadbd: %s\n", server->error.c_str());
    }
    static void TearDownTestSuite()
    {
        server->stop();
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (server->pid <= 0 || !server->error.empty())
            GTEST_SKIP() << "no private mariadbd: " << server->error;
        mariadb_pool().clear();
        // Registers the client with the control loop; completions reach the scripts through the
        // passes that wait_done runs.
        mariadb_install_source();
        address = "127.0.0.1:" + std::to_string(server->port);
        // show(tag) prints a header with the error and the columns, one line per row, and "done N"
        // last, each line starting with the tag. wait_done relies on "done" being last. Values
        // that are neither NULL nor strings are printed as hex.
        h.run("var ADDR = '" + address + "';"
              "var show = function (tag) { return function (err, cols, rows) {"
              "  console.log(tag + ' ' + err + ' cols ' + cols.map(function (c) { return c[0] + '.' + c[1]; }).join(','));"
              "  rows.forEach(function (r) { console.log(tag + ' row ' + r.map(function (v) {"
              "    return v === null ? 'NULL' : typeof v === 'string' ? v : 'hex:' + Duktape.enc('hex', v); }).join('|')); });"
              "  console.log(tag + ' done ' + rows.length); }; };"
              "var q = function (tag, user, pw, sql) { system.MySQLQuery({ address: ADDR, database: 't',"
              "  username: user, password: pw, query: sql, callback: show(tag) }); };");
    }
    void TearDown() override
    {
        // Queued entries hold the script context, so they must go before the harness member is
        // destroyed. The control source is then removed, so that it does not stay registered after
        // this test.
        mariadb_pool().clear();
        control_loop_set_source(CONTROL_MARIADB, control_source{ nullptr, nullptr });
    }
    // The lines of tag once "tag done" came (the tag itself cut off);
    // empty after 60 s.
    std::vector<std::string> wait_done(const std::string& tag)
    {
        int64_t end = clock_now_ns() + 60 * 1000000000LL;
        while (clock_now_ns() < end) {
            // Gathered anew on each pass from the whole script log. Lines of other tags stay
            // there, so several queries can be started together and waited for in any order.
            std::vector<std::string> mine;
            bool done = false;
            // The space after the tag is part of the match, so "a" does not pick up the lines of
            // "after" or "again".
            for (const std::string& l : script_lines())
                if (l.compare(0, tag.size() + 1, tag + " ") == 0) {
                    mine.push_back(l.substr(tag.size() + 1));
                    done = done || l.compare(0, tag.size() + 5, tag + " done") == 0;
                }
            if (done)
                return mine;
            run_server_pass(loop, 10);
        }
        // What the client saw, for the failure report.
        for (const logged_line& l : logged_in(LOG_WEBCLIENT))
            fprintf(stderr, "WEBCLIENT %d %s\n", l.level, l.text.c_str());
        for (const std::string& l : script_lines())
            fprintf(stderr, "SCRIPT %s\n", l.c_str());
        return {};
    }
    // The tests compare these lines directly with what show() prints, so the Python tool must
    // write NULLs and binary values in the same form.
    std::vector<std::string> oracle(const std::string& user, const std::string& password, const std::string& query)
    {
        std::vector<std::string> rows;
        for (const std::string& l : lines_of(run("/usr/bin/python3 '" + source_path("tests/tools/pymysql_rows.py") +
                                                 "' " + std::to_string(server->port) + " " + user + " '" +
                                                 password + "' t \"" + query + "\"")))
            rows.push_back(l);
        return rows;
    }
    // Takes a ready SQL list such as 'app','app2'. The count itself is asked as root, so it does
    // not add to the result.
    std::string connections_of(const char* users)
    {
        return server->sql(std::string("SELECT COUNT(*) FROM information_schema.processlist WHERE user IN (") +
                           users + ")");
    }

    script_harness h;
    control_loop_state loop;
    std::string address;
};

TEST_F(MariadbServer, SelectGivesPymysqlsRows)
{
    const char* query = "SELECT i, s, b, n FROM v ORDER BY i";
    h.run(std::string("q('sel', 'app', 'secret', '") + query + "');");
    std::vector<std::string> got = wait_done("sel");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "0 cols v.i,v.s,v.b,v.n");
    // Drops the header and the "done" line, leaving the rows alone for the comparison.
    std::vector<std::string> rows(got.begin() + 1, got.end() - 1);
    EXPECT_EQ(rows, oracle("app", "secret", query));
    // Without this, a client and an oracle that both returned nothing would count as equal.
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(got.back(), "done 2");
    // An expression column has no table.
    h.run("q('expr', 'app', 'secret', 'SELECT 1 + 1 AS two');");
    EXPECT_EQ(wait_done("expr"), (std::vector<std::string>{ "0 cols .two", "row 2", "done 1" }));
}

TEST_F(MariadbServer, StatementsAndErrorsComplete)
{
    // All three share one key and so one connection. The middle one fails with a syntax error, and
    // the third must still run and see the row that the first inserted.
    h.run("q('ins', 'app', 'secret', \"INSERT INTO v VALUES (10, 'ten', NULL, NULL, NULL)\");"
          "q('bad', 'app', 'secret', 'SELEKT nothing');"
          "q('after', 'app', 'secret', 'SELECT s FROM v WHERE i = 10');");
    EXPECT_EQ(wait_done("ins"), (std::vector<std::string>{ "0 cols ", "done 0" }));
    EXPECT_EQ(wait_done("bad"), (std::vector<std::string>{ "1064 cols ", "done 0" }));
    EXPECT_EQ(wait_done("after"), (std::vector<std::string>{ "0 cols v.s", "row ten", "done 1" }));
    // Other tests count on the two rows of the setup.
    server->sql("DELETE FROM t.v WHERE i = 10");
}

TEST_F(MariadbServer, LoginsByPasswordKind)
{
    // Both queued queries fail; then the right password works.
    h.run("q('w1', 'app', 'wrong', 'SELECT 1'); q('w2', 'app', 'wrong', 'SELECT 2');");
    EXPECT_EQ(wait_done("w1"), (std::vector<std::string>{ "1045 cols ", "done 0" }));
    EXPECT_EQ(wait_done("w2"), (std::vector<std::string>{ "1045 cols ", "done 0" }));
    EXPECT_EQ(mariadb_pool().size(), 0u);
    // The password is part of the pool key, so this query gets a connection of its own in any
    // case; the size check above is what shows that the refused entry has gone.
    h.run("q('right', 'app', 'secret', 'SELECT 3');");
    EXPECT_EQ(wait_done("right"), (std::vector<std::string>{ "0 cols .3", "row 3", "done 1" }));
    h.run("q('empty', 'nopw', '', 'SELECT COUNT(*) FROM v');");
    EXPECT_EQ(wait_done("empty"), (std::vector<std::string>{ "0 cols .COUNT(*)", "row 2", "done 1" }));
    // Another method: an error, never a result.
    h.run("q('ed', 'ed', 'edpw', 'SELECT 4');");
    std::vector<std::string> ed = wait_done("ed");
    ASSERT_EQ(ed.size(), 2u);
    // Checks that the error is not 0 but leaves the code open, since it depends on how the server
    // words its refusal.
    EXPECT_NE(ed[0].substr(0, 2), "0 ");
    EXPECT_EQ(ed[1], "done 0");
}

TEST_F(MariadbServer, OneConnectionPerKeyAndReconnectAfterKill)
{
    h.run("q('a', 'app', 'secret', 'SELECT CONNECTION_ID()');"
          "q('b', 'app', 'secret', 'SELECT CONNECTION_ID()');"
          "q('c', 'app2', 'other', 'SELECT CONNECTION_ID()');");
    std::vector<std::string> a = wait_done("a"), b = wait_done("b"), c = wait_done("c");
    // Header, row and "done" make three lines, so index 1 is "row " followed by the connection's
    // id.
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_NE(a[1], c[1]);
    EXPECT_EQ(connections_of("'app','app2'"), "2\n");
    EXPECT_EQ(mariadb_pool().size(), 2u);

    // The server ends the connection under a running query.
    h.run("q('slow', 'app', 'secret', 'SELECT SLEEP(30)'); q('queued', 'app', 'secret', 'SELECT 5');");
    // The KILL must hit a query that is really running, and the passes in the loop are what send
    // it. The counting statement starts with SELECT COUNT, so the LIKE pattern does not match the
    // statement itself.
    for (int i = 0; i < 600 && server->sql("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP%'") != "1\n"; i++)
        run_server_pass(loop, 10);
    // Cuts off "row " and leaves the id: "row 12" gives KILL 12.
    server->sql("KILL " + a[1].substr(4));
    std::vector<std::string> slow = wait_done("slow"), queued = wait_done("queued");
    ASSERT_EQ(slow.size(), 2u);
    // The code is left open because the server may send an error before it closes the socket, or
    // just close it.
    EXPECT_NE(slow[0].substr(0, 2), "0 ");
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_NE(queued[0].substr(0, 2), "0 ");
    // The next query connects again.
    h.run("q('again', 'app', 'secret', 'SELECT CONNECTION_ID()');");
    std::vector<std::string> again = wait_done("again");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_NE(again[1], a[1]);
}

TEST_F(MariadbServer, EncodedTextReadsBackEqual)
{
    // The value holds a quote, a backslash, a NUL byte and both LIKE wildcards. The SELECT is
    // queued without waiting for the INSERT, which works because both use the same connection and
    // its queue keeps their order.
    h.run("var value = \"it's a \\\\ back\\u0000slash 50%_\";"
          "system.MySQLQuery({ address: ADDR, database: 't', username: 'app', password: 'secret',"
          "  query: \"INSERT INTO v (i, vb) VALUES (20, '\" + system.MySQLEncode(value) + \"')\", callback: show('put') });"
          "system.MySQLQuery({ address: ADDR, database: 't', username: 'app', password: 'secret',"
          "  query: 'SELECT vb FROM v WHERE i = 20', callback: function (err, cols, rows) {"
          "    console.log('get ' + err + ' ' + rows.length + ' ' + (rows[0][0] === value)); console.log('get done'); } });");
    EXPECT_EQ(wait_done("put"), (std::vector<std::string>{ "0 cols ", "done 0" }));
    EXPECT_EQ(wait_done("get"), (std::vector<std::string>{ "0 1 true", "done" }));
    server->sql("DELETE FROM t.v WHERE i = 20");
}

} // namespace
