// The TLS connection record: start values, the setters, copies that share
// every text block (key bytes included) and keep their own timer, and
// destruction of every member.
#include "crypto/tls_connection.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

namespace {

constexpr int64_t MS = 1000000;
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }
void on_retransmit() {}

// Every str the connection holds, by path, for the sharing checks.
std::vector<std::pair<std::string, str*>> texts(tls_connection& t)
{
    std::vector<std::pair<std::string, str*>> all = {
        { "certificate.subject", &t.certificate.subject },
        { "certificate.rsa_d", &t.certificate.rsa_d },
        { "rsa_key.d", &t.rsa_key.d.magnitude },
        { "rsa_key.cq", &t.rsa_key.cq.magnitude },
        { "ecdh.ephemeral", &t.ecdh.ephemeral_scalar.magnitude },
        { "ecdh.signing", &t.ecdh.signing_scalar.magnitude },
        { "aes_read.iv", &t.aes_read.iv },
        { "aes_write.iv", &t.aes_write.iv },
        { "security.master_secret", &t.security.master_secret },
        { "security.server_mac_secret", &t.security.server_mac_secret },
        { "log_prefix", &t.log_prefix },
    };
    return all;
}

void fill(tls_connection& t, const char* tag)
{
    tls_connection_init(t);
    for (auto& [name, s] : texts(t))
        *s = from_std(name + "=" + tag);
    t.certificate.chain = { from_std(std::string("der-") + tag) };
    t.rsa_key.n.sign = 1;
    t.aes_write.rounds = 14;
    t.aes_write.round_keys[119] = 0xdeadbeef;
    t.security.cipher = 2;
    t.security.block_size = 16;
    t.verify_peer = 0;
    t.sessions_enabled = 1;
    t.log_domain = 12;
}

} // namespace

TEST(TlsConnection, StartValues)
{
    tls_connection t;
    fill(t, "x");
    tls_connection_init(t);
    for (auto& [name, s] : texts(t)) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(string_is_empty(*s));
    }
    EXPECT_TRUE(t.certificate.chain.empty());
    EXPECT_EQ(t.verify_peer, 1);
    EXPECT_EQ(t.sessions_enabled, 0);
    EXPECT_EQ(t.log_domain, 0);
    EXPECT_EQ(t.rsa_key.n.sign, 0);
    EXPECT_EQ(t.aes_write.mode, 0u);
    EXPECT_EQ(t.aes_write.key_words, 4);
    EXPECT_EQ(t.aes_write.rounds, 10);
    EXPECT_EQ(t.aes_write.round_keys[119], 0u);
    EXPECT_EQ(t.security.block_size, 1u);
    EXPECT_EQ(t.security.cipher, 0u);
    EXPECT_FALSE(timer_is_armed(t.retransmit_timer));
    tls_connection_destroy(t);
}

TEST(TlsConnection, Setters)
{
    tls_connection t;
    tls_connection_init(t);
    static const struct { const char* name; const char* prefix; } rows[] = {
        { "SIP 10.0.0.1:5061", "SIP 10.0.0.1:5061: " },
        { "", ": " },
        { "100% %s", "100% %s: " }, // the name is data, never a format
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tls_set_log_prefix(t, str_from_cstr(r.name));
        EXPECT_EQ(to_std(t.log_prefix), r.prefix);
    }
    tls_set_log_domain(t, 42);
    EXPECT_EQ(t.log_domain, 42);
    tls_set_verify_flag(t, false);
    EXPECT_EQ(t.verify_peer, 0);
    tls_set_verify_flag(t, true);
    EXPECT_EQ(t.verify_peer, 1);
    tls_enable_sessions(t, true);
    EXPECT_EQ(t.sessions_enabled, 1);
    tls_enable_sessions(t, false);
    EXPECT_EQ(t.sessions_enabled, 0);
    tls_connection_destroy(t);
}

TEST(TlsConnection, CopySharesBlocksAndArmsItsOwnTimer)
{
    timer_queue q;
    q.clock = fake_clock;
    fake_now = 100 * MS;
    {
        tls_connection src;
        fill(src, "a");
        callback(src.retransmit_timer, q, 1000 * MS, callback_argument_void(on_retransmit));
        tls_connection dst;
        fill(dst, "old");
        tls_connection_copy(dst, src);

        EXPECT_EQ(dst.rsa_key.n.sign, 1);
        EXPECT_EQ(dst.aes_write.rounds, 14);
        EXPECT_EQ(dst.aes_write.round_keys[119], 0xdeadbeefu);
        EXPECT_EQ(dst.security.block_size, 16u);
        EXPECT_EQ(dst.verify_peer, 0);
        EXPECT_EQ(dst.sessions_enabled, 1);
        EXPECT_EQ(dst.log_domain, 12);
        EXPECT_EQ(dst.certificate.chain[0].block, src.certificate.chain[0].block);
        ASSERT_TRUE(timer_is_armed(dst.retransmit_timer));
        EXPECT_EQ(dst.retransmit_timer.position->first, fake_now + 1000 * MS);
        EXPECT_EQ(timer_queue_size(q), 2);

        auto from = texts(src);
        auto to = texts(dst);
        for (size_t i = 0; i < from.size(); i++) {
            SCOPED_TRACE(from[i].first);
            EXPECT_EQ(to[i].second->block, from[i].second->block);
            std::string before = to_std(*from[i].second);
            append_cstr(*to[i].second, "+");
            EXPECT_EQ(to_std(*from[i].second), before);
        }

        tls_connection other;
        tls_connection_init(other);
        EXPECT_EQ(&tls_connection_assign(other, src), &other);
        EXPECT_EQ(&tls_connection_assign(other, other), &other);
        EXPECT_EQ(timer_queue_size(q), 3);
        tls_connection_destroy(other);
        tls_connection_destroy(dst);
        EXPECT_FALSE(timer_is_armed(dst.retransmit_timer));
        for (auto& [name, s] : texts(dst)) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(string_is_empty(*s));
        }
        EXPECT_EQ(timer_queue_size(q), 1);
        EXPECT_EQ(to_std(src.rsa_key.d.magnitude), "rsa_key.d=a");
        EXPECT_EQ(to_std(src.certificate.rsa_d), "certificate.rsa_d=a");
        tls_connection_destroy(src);
        EXPECT_EQ(timer_queue_size(q), 0);
    }
}

TEST(TlsConnection, KeyRecordMembers)
{
    rsa_key key;
    rsa_key_init(key);
    bigint* parts[] = { &key.e, &key.d, &key.n, &key.p, &key.q, &key.dq, &key.dp, &key.cp, &key.cq };
    for (size_t i = 0; i < std::size(parts); i++) {
        parts[i]->magnitude = str_from_int(static_cast<int>(i) + 1000);
        parts[i]->sign = i % 2;
    }
    rsa_key copy;
    rsa_key_copy(copy, key);
    EXPECT_EQ(copy.cq.magnitude.block, key.cq.magnitude.block);
    EXPECT_EQ(copy.d.sign, 1);
    private_key_destroy(copy);
    bigint* copies[] = { &copy.e, &copy.d, &copy.n, &copy.p, &copy.q, &copy.dq, &copy.dp, &copy.cp, &copy.cq };
    for (size_t i = 0; i < std::size(parts); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(string_is_empty(copies[i]->magnitude));
        EXPECT_EQ(copies[i]->sign, 0);
        EXPECT_EQ(to_std(parts[i]->magnitude), std::to_string(i + 1000));
    }
    private_key_destroy(key);

    bigint v;
    bigint_init(v);
    v.magnitude = str_from_cstr("\x01\x00\x00\x00");
    bigint w;
    bigint_copy(w, v);
    EXPECT_EQ(w.magnitude.block, v.magnitude.block);
    bigint_destroy(w);
    EXPECT_EQ(string_length(v.magnitude), 1);
    bigint_destroy(v);

    tls_security_parameters s;
    s.master_secret = str_fill_byte(0xab, 48);
    s.client_random = str_fill_byte(1, 32);
    key_record_destroy(s);
    EXPECT_TRUE(string_is_empty(s.master_secret) && string_is_empty(s.client_random));
}
