// The record layer and the secrets against a real peer: openssl s_client
// talks to s_server through a recording relay (testdata/tls_relay.py) and
// logs its keys; with the logged master secret our connections must open
// every record of both directions, check both Finished messages and give
// back the typed text. DTLS-SRTP keying material and the master-secret
// derivation are compared with what openssl exports and logs.
#include "crypto/tls_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/tls_connection.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"

namespace {

// The relay command; the system's python3 starts in a fraction of the time
// a version manager's shim takes.
std::string relay_script()
{
    const char* source = getenv("TELSRVD_SOURCE");
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return python + " " + std::string(source == nullptr ? "." : source) +
           "/crypto/testdata/tls_relay.py";
}

// An openssl config that keeps the client from offering the extended
// master secret, so the logged pre-master secret gives the master secret
// by the RFC 5246 8.1 rule.
const char* no_ems_conf = "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\n"
                          "system_default = sys\n[sys]\nOptions = -ExtendedMasterSecret\n";

bool make_server_key()
{
    static int made = -1;
    if (made < 0) {
        made = run_ok("openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out "
                      "server.pem -subj /CN=localhost -days 30") &&
               run_ok("printf '" + std::string(no_ems_conf) + "' > no_ems.cnf");
    }
    return made == 1;
}

struct record {
    int type;
    str bytes; // header and fragment
    str fragment;
};

std::vector<record> tls_records(const str& stream)
{
    std::vector<record> out;
    int at = 0;
    while (at + 5 <= string_length(stream)) {
        const int length = string_char_at(stream, at + 3) << 8 | string_char_at(stream, at + 4);
        out.push_back({ string_char_at(stream, at), substr(stream, at, 5 + length),
                        substr(stream, at + 5, length) });
        at += 5 + length;
    }
    return out;
}

// Handshake messages (header and body) of a byte run.
std::vector<str> messages(const str& run)
{
    std::vector<str> out;
    int at = 0;
    while (at + 4 <= string_length(run)) {
        const int length = string_char_at(run, at + 1) << 16 | string_char_at(run, at + 2) << 8 |
                           string_char_at(run, at + 3);
        out.push_back(substr(run, at, 4 + length));
        at += 4 + length;
    }
    return out;
}

struct key_log {
    str client_random, master_secret, rsa_pre_master;
};

key_log read_key_log(const std::string& path)
{
    key_log k;
    std::istringstream in(read_whole(path));
    std::string kind, a, b;
    while (in >> kind) {
        if (kind[0] == '#') {
            std::getline(in, a);
            continue;
        }
        in >> a >> b;
        if (kind == "CLIENT_RANDOM") {
            k.client_random = hex_decode(from_std(a));
            k.master_secret = hex_decode(from_std(b));
        } else if (kind == "RSA") {
            k.rsa_pre_master = hex_decode(from_std(b));
        }
    }
    return k;
}

void setup(tls_connection& t, bool client, const str& version, const str& suite, const str& cr,
           const str& sr, const str& master)
{
    tls_connection_init(t);
    t.security.is_client = client ? 1 : 0;
    t.version = version;
    t.cipher_suite = suite;
    t.security.client_random = cr;
    t.security.server_random = sr;
    t.security.master_secret = master;
}

// Feeds the protected part of one direction record by record: the
// plaintext handshake before the ChangeCipherSpec is left out, and the
// connection then expects the peer's Finished over the transcript given.
// Returns the application data.
str replay_direction(tls_connection& t, const std::vector<record>& list, const str& transcript,
                     str& finished_message, int& first_data_record)
{
    str data;
    bool after_ccs = false;
    first_data_record = -1;
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i].type == 23 && first_data_record < 0)
            first_data_record = int(i);
        if (!after_ccs && list[i].type == 22)
            continue;
        if (list[i].type == 20) {
            after_ccs = true;
            t.transcript = transcript;
            t.progress.expected = 1u << 20;
            t.finished_pending = false;
        }
        append(data, tls_receive(t, list[i].bytes));
        EXPECT_FALSE(t.closed) << "record " << i;
        if (after_ccs && list[i].type == 22 && string_is_empty(finished_message)) {
            // The engine checked it and added it to the transcript.
            EXPECT_TRUE(t.handshake_done);
            finished_message = substr_from(t.transcript, string_length(transcript));
            EXPECT_EQ(string_length(finished_message), 16);
            EXPECT_EQ(string_char_at(finished_message, 0), 20);
        }
    }
    return data;
}

} // namespace

TEST(TlsAgainstOpenssl, RecordsAndFinishedOfARecordedSession)
{
    if (!have_openssl() || !run_ok("python3 -c 1") || !make_server_key())
        GTEST_SKIP() << "openssl or python3 missing";
    log_capture_all();
    static const struct {
        const char* flag;
        const char* cipher;
        int suite;
    } rows[] = {
        { "-tls1_2", "AES128-SHA", 0x002F },
        { "-tls1_2", "AES256-SHA", 0x0035 },
        { "-tls1_2", "ECDHE-RSA-AES128-SHA256", 0xC027 },
        { "-tls1_2", "ECDHE-RSA-AES256-SHA", 0xC014 },
        { "-tls1_1", "AES128-SHA:@SECLEVEL=0", 0x002F },
        { "-tls1", "AES128-SHA:@SECLEVEL=0", 0x002F },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.flag) + " " + r.cipher);
        const std::string dir = "session" + std::to_string(n++);
        const std::string sp = std::to_string(free_loopback_port(SOCK_STREAM));
        const std::string rp = std::to_string(free_loopback_port(SOCK_STREAM));
        const std::string command =
            "rm -rf " + dir + " && mkdir " + dir + " && cd " + dir +
            " && mkfifo in && exec 3<>in && (timeout 20 openssl s_server -accept 127.0.0.1:" + sp +
            " -cert ../server.pem -key ../server.key -no_etm -no_ticket -rev -naccept 1 " +
            r.flag + " -cipher '" + r.cipher + "' < in > server.out 2>&1 &" +
            " " + relay_script() + " tcp " + rp + " " + sp + " . &" +
            " i=0; while [ ! -e relay.ready ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done;" +
            " (printf 'hello typed\\n'; sleep 0.7) | OPENSSL_CONF=../no_ems.cnf timeout 10 openssl"
            " s_client -connect 127.0.0.1:" + rp + " -no_etm -keylogfile kl.txt -quiet -no_ign_eof " + r.flag +
            " -cipher '" + r.cipher + "' > client.out 2>&1; wait)";
        ASSERT_TRUE(run_ok(command)) << command;
        const key_log keys = read_key_log(dir + "/kl.txt");
        ASSERT_EQ(string_length(keys.master_secret), 48);
        const auto c2s = tls_records(from_std(read_whole(dir + "/c2s.bin")));
        const auto s2c = tls_records(from_std(read_whole(dir + "/s2c.bin")));
        ASSERT_GT(c2s.size(), 3u);
        ASSERT_GT(s2c.size(), 2u);

        // The plaintext handshake of each side, up to its ChangeCipherSpec.
        str client_plain, server_plain;
        for (const auto& rec : c2s) {
            if (rec.type == 20)
                break;
            append(client_plain, rec.fragment);
        }
        for (const auto& rec : s2c) {
            if (rec.type == 20)
                break;
            append(server_plain, rec.fragment);
        }
        const auto client_messages = messages(client_plain);
        const auto server_messages = messages(server_plain);
        ASSERT_GE(client_messages.size(), 2u);
        ASSERT_GE(server_messages.size(), 3u);
        const str& hello = server_messages[0];
        ASSERT_EQ(string_char_at(hello, 0), 2);
        const str version = substr(hello, 4, 2);
        const str server_random = substr(hello, 6, 32);
        const int sid = string_char_at(hello, 38);
        const str suite = substr(hello, 39 + sid, 2);
        EXPECT_EQ(string_char_at(suite, 0) << 8 | string_char_at(suite, 1), r.suite);
        EXPECT_TRUE(equals(keys.client_random, substr(client_messages[0], 6, 32)));

        // Without the extended master secret the logged pre-master secret
        // must give the logged master secret.
        if (!string_is_empty(keys.rsa_pre_master)) {
            tls_connection m;
            setup(m, false, version, suite, keys.client_random, server_random, str());
            tls_activate_cipher_suite(m, keys.rsa_pre_master);
            EXPECT_TRUE(equals(m.security.master_secret, keys.master_secret));
            tls_connection_destroy(m);
        }

        str transcript = client_messages[0];
        for (const str& m : server_messages)
            append(transcript, m);
        for (size_t i = 1; i < client_messages.size(); i++)
            append(transcript, client_messages[i]);

        tls_connection server, client;
        setup(server, false, version, suite, keys.client_random, server_random, keys.master_secret);
        setup(client, true, version, suite, keys.client_random, server_random, keys.master_secret);
        str client_finished, server_finished;
        int c2s_data = -1, s2c_data = -1;
        tls_connection before_data;
        tls_connection_init(before_data);
        const str typed = replay_direction(server, c2s, transcript, client_finished, c2s_data);
        EXPECT_EQ(to_std(typed), "hello typed\n");
        const str reversed = replay_direction(client, s2c, transcript + client_finished,
                                              server_finished, s2c_data);
        EXPECT_NE(to_std(reversed).find("depyt olleh"), std::string::npos) << to_std(reversed);
        // Our own side of each Finished over the same transcript.
        client.transcript = transcript;
        server.transcript = transcript + client_finished;
        EXPECT_TRUE(equals(tls_finished_verify_data(client, true), substr_from(client_finished, 4)));
        EXPECT_TRUE(equals(tls_finished_verify_data(server, true), substr_from(server_finished, 4)));

        // A flipped bit in the first data record: "Bad Record Mac", alert 20.
        ASSERT_GE(c2s_data, 0);
        tls_connection fresh;
        setup(fresh, false, version, suite, keys.client_random, server_random, keys.master_secret);
        str ignored;
        int unused = 0;
        std::vector<record> upto(c2s.begin(), c2s.begin() + c2s_data);
        replay_direction(fresh, upto, transcript, ignored, unused);
        str damaged = str_copy(c2s[c2s_data].bytes);
        set_char_at(damaged, 5, uint8_t(string_char_at(damaged, 5) ^ 0x01));
        clear_log();
        EXPECT_TRUE(string_is_empty(tls_receive(fresh, damaged)));
        EXPECT_TRUE(was_logged("Bad Record Mac"));
        EXPECT_TRUE(was_logged("Send Alert(0214)"));
        EXPECT_TRUE(fresh.closed);
        tls_connection_destroy(fresh);
        tls_connection_destroy(before_data);
        tls_connection_destroy(server);
        tls_connection_destroy(client);
    }
}

TEST(TlsAgainstOpenssl, DtlsSrtpKeyingMaterial)
{
    if (!have_openssl() || !run_ok("python3 -c 1") || !make_server_key())
        GTEST_SKIP() << "openssl or python3 missing";
    const std::string sp = std::to_string(free_loopback_port(SOCK_DGRAM));
    const std::string rp = std::to_string(free_loopback_port(SOCK_DGRAM));
    const std::string profile = "SRTP_AES128_CM_SHA1_80";
    // A suite we offer: a SHA-384 one would run the PRF on SHA-384.
    const std::string cipher = " -cipher ECDHE-RSA-AES128-SHA";
    // s_server ends at the end of its standard input: a fifo that the
    // shell holds open has none.
    const std::string command =
        "rm -rf dtls && mkdir dtls && cd dtls && mkfifo in && exec 3<>in && (timeout 15 openssl s_server -dtls1_2 -accept 127.0.0.1:" +
        sp + " -cert ../server.pem -key ../server.key -use_srtp " + profile +
        " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 -naccept 1" + cipher + " < in > server.out 2>&1 &" +
        " " + relay_script() + " udp " + rp + " " + sp + " . &" +
        " i=0; while [ ! -e relay.ready ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done;" +
        " (printf 'x\\n'; sleep 1) | timeout 10 openssl s_client -dtls1_2 -connect 127.0.0.1:" + rp +
        " -use_srtp " + profile + cipher + " -keylogfile kl.txt -quiet -no_ign_eof > client.out 2>&1; wait)";
    // Datagrams lost while the sockets start are not repeated by every
    // side, so a run that did not finish gets two more chances.
    std::string out;
    for (int attempt = 0; attempt < 3; attempt++) {
        ASSERT_TRUE(run_ok(command)) << command;
        out = read_whole("dtls/server.out");
        if (out.find("Keying material: ") != std::string::npos)
            break;
    }
    const size_t at = out.find("Keying material: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string exported = out.substr(at + 17, 120);
    const key_log keys = read_key_log("dtls/kl.txt");
    ASSERT_EQ(string_length(keys.master_secret), 48);

    // The server random from the recorded ServerHello: record header 13,
    // handshake header 12, then version and random.
    const str s2c = from_std(read_whole("dtls/s2c.bin"));
    str server_random;
    for (int i = 0; i + 2 <= string_length(s2c) && string_is_empty(server_random);) {
        const int length = string_char_at(s2c, i) << 8 | string_char_at(s2c, i + 1);
        const str datagram = substr(s2c, i + 2, length);
        if (string_length(datagram) >= 13 + 12 + 34 && string_char_at(datagram, 0) == 22 &&
            string_char_at(datagram, 13) == 2)
            server_random = substr(datagram, 13 + 12 + 2, 32);
        i += 2 + length;
    }
    ASSERT_EQ(string_length(server_random), 32);

    // Our side after a checked Finished: the same 60 bytes.
    tls_connection t;
    setup(t, true, str_from_2chars(char(0xFE), char(0xFD)), str_from_2chars(char(0xC0), 0x27),
          keys.client_random, server_random, keys.master_secret);
    t.is_dtls = true;
    t.transcript = str_from_cstr("any handshake");
    EXPECT_TRUE(tls_receive_finished(t, tls_finished_verify_data(t, false)));
    EXPECT_EQ(t.srtp_keys_ready, 1);
    EXPECT_EQ(t.flight_ready, 1);
    EXPECT_EQ(to_std(hex_encode(t.srtp_keying_material, true)), exported);
    tls_connection_destroy(t);
}

TEST(TlsAgainstOpenssl, PrfAgainstTheKdfTool)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl missing";
    tls_connection t;
    tls_connection_init(t);
    static const struct {
        const char* digest;
        const char* secret;
        int length;
    } rows[] = {
        { "SHA256", "9bbe436ba940f017b17652849a71db35", 100 },
        { "MD5-SHA1", "bded7fa5c1699c010be23dd06ada3a48349f21e5f86263d512c0c5cc379f0e78", 80 },
        { "MD5-SHA1", "0102030405", 20 },   // odd: the halves share byte 2
        { "MD5-SHA1", "010203040506", 20 },
    };
    const str seed = hex_decode(str_from_cstr("a0ba9f936cda311827a6f796ffd5198c"));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.digest) + " " + r.secret);
        const std::string command = std::string("openssl kdf -keylen ") + std::to_string(r.length) +
                                    " -kdfopt digest:" + r.digest + " -kdfopt hexsecret:" + r.secret +
                                    " -kdfopt hexseed:" + to_std(hex_encode(str_from_cstr("test label"), false)) +
                                    to_std(hex_encode(seed, false)) + " TLS1-PRF";
        std::string want = run_checked(command);
        ASSERT_FALSE(want.empty()) << command;
        std::string clean;
        for (char c : want)
            if (isxdigit(static_cast<unsigned char>(c)))
                clean += char(tolower(c));
        const str secret = hex_decode(str_from_cstr(r.secret));
        const str ours = std::string(r.digest) == "SHA256"
                             ? tls_prf_sha256(t, secret, "test label", seed, r.length)
                             : tls_prf_md5_sha1(t, secret, "test label", seed, r.length);
        EXPECT_EQ(to_std(hex_encode(ours, false)), clean);
    }
    tls_connection_destroy(t);
}
