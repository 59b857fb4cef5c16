// Tests of the SRTP key hand-over: a context is keyed only on a change, and
// no log line carries key material in any encoding.
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/srtp.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"

namespace {

class CallLegSrtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        leg_test::reset();
        port = leg_test::dialog_port();
        clear_log();
    }
    int port = -1;
    call_port& p() { return call_port_at(port); }
};

// The session keys a context derived: equal keys give equal ones.
std::string session_keys(const srtp_context& c)
{
    return to_std(c.srtp.session_key) + to_std(c.srtp.session_auth_key) + to_std(c.srtcp.session_key);
}

std::string session_keys_of(const std::string& key30)
{
    srtp_context c;
    srtp_context_set_key(c, from_std(key30.substr(0, 16)), from_std(key30.substr(16)), str_fill_byte(0, 4));
    return session_keys(c);
}

std::string bytes(char first, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += static_cast<char>(first + i);
    return s;
}

// Every line of the log, checked for the key, the salt and their hex and
// base64 forms (upper and lower case hex).
void expect_no_key_material(const std::string& key30)
{
    std::vector<std::string> needles = { key30, key30.substr(0, 16), key30.substr(16) };
    for (const std::string& raw : std::vector<std::string>(needles)) {
        needles.push_back(to_std(hex_encode(from_std(raw), false)));
        needles.push_back(to_std(hex_encode(from_std(raw), true)));
        needles.push_back(to_std(base64_encode(from_std(raw), 0)));
    }
    for (const std::string& line : logged_lines())
        for (const std::string& n : needles)
            EXPECT_EQ(line.find(n), std::string::npos) << line;
}

} // namespace

TEST_F(CallLegSrtp, ReceiveKeyOnlyOnChange)
{
    std::string key = bytes('A', 30);
    std::string line = "Port " + std::to_string(port) + ": SRTP rx keys:";
    p().srtp.srtp_rx_key = from_std(key);
    update_srtp_rx_keys(port);
    EXPECT_EQ(sip_test::count_logged_prefix(line), 1);
    EXPECT_EQ(session_keys(p().srtp.srtp_rx), session_keys_of(key));
    // Four zero bytes: any SSRC of the peer is taken.
    EXPECT_EQ(to_std(p().srtp.srtp_rx.own_ssrc), std::string(4, '\0'));
    // The same key again leaves the context alone.
    p().srtp.srtp_rx = srtp_context();
    update_srtp_rx_keys(port);
    EXPECT_TRUE(!p().srtp.srtp_rx.active);
    std::string next = bytes('a', 30);
    p().srtp.srtp_rx_key = from_std(next);
    update_srtp_rx_keys(port);
    EXPECT_EQ(session_keys(p().srtp.srtp_rx), session_keys_of(next));
    expect_no_key_material(key);
    expect_no_key_material(next);
}

TEST_F(CallLegSrtp, SendKeyOnKeyOrSsrcChange)
{
    std::string key = bytes('0', 30);
    std::string prefix = "Port " + std::to_string(port) + ": SRTP tx keys:";
    struct step {
        const char* name;
        std::string key, ssrc;
        bool keyed;
    };
    const step steps[] = {
        { "first key", key, "\x01\x02\x03\x04", true },
        { "same again", key, "\x01\x02\x03\x04", false },
        { "new SSRC only", key, "\x05\x06\x07\x08", true },
        { "new key only", bytes('K', 30), "\x05\x06\x07\x08", true },
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        p().srtp.srtp_tx_key = from_std(s.key);
        p().rtp_tx.tx_ssrc = from_std(s.ssrc);
        p().srtp.srtp_tx = srtp_context();
        update_srtp_tx_keys(port);
        expect_no_key_material(s.key);
        if (!s.keyed) {
            EXPECT_TRUE(!p().srtp.srtp_tx.active);
            continue;
        }
        EXPECT_GE(sip_test::count_logged_prefix(prefix), 1);
        EXPECT_EQ(session_keys(p().srtp.srtp_tx), session_keys_of(s.key));
        EXPECT_EQ(to_std(p().srtp.srtp_tx.own_ssrc), s.ssrc);
    }
}

TEST_F(CallLegSrtp, ClearForgetsEveryKey)
{
    std::string key = bytes('A', 30);
    p().srtp.srtp_tx_key = from_std(key);
    p().srtp.srtp_rx_key = from_std(key);
    p().rtp_tx.tx_ssrc = from_std("SSRC");
    p().srtp.crypto_suite = from_std("AES_CM_128_HMAC_SHA1_80");
    update_srtp_tx_keys(port);
    update_srtp_rx_keys(port);
    clear_srtp_keys(port);
    EXPECT_EQ(sip_test::count_logged_prefix(std::to_string(port) + ": Clear SRTP"), 1);
    EXPECT_TRUE(string_is_empty(p().srtp.srtp_tx_key));
    EXPECT_TRUE(string_is_empty(p().srtp.srtp_rx_key));
    EXPECT_TRUE(string_is_empty(p().srtp.crypto_suite));
    EXPECT_TRUE(!p().srtp.srtp_tx.active);
    EXPECT_TRUE(!p().srtp.srtp_rx.active);
    // The same key text keys the contexts again: the applied copies are gone.
    p().srtp.srtp_tx_key = from_std(key);
    p().srtp.srtp_rx_key = from_std(key);
    update_srtp_tx_keys(port);
    update_srtp_rx_keys(port);
    EXPECT_EQ(session_keys(p().srtp.srtp_tx), session_keys_of(key));
    EXPECT_EQ(session_keys(p().srtp.srtp_rx), session_keys_of(key));
    expect_no_key_material(key);
    // Out-of-range numbers are ignored.
    update_srtp_rx_keys(-1);
    update_srtp_tx_keys(1024);
    clear_srtp_keys(4096);
}
