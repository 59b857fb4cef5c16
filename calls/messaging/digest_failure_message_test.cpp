// Tests of WIRE_DIGEST_FAILURE: which weight a failed digest answer counts
// with.
#include "calls/messaging/digest_failure_message.h"

#include <gtest/gtest.h>

#include "core/records.h"
#include "core/test_util.h"
#include "runtime/record.h"

namespace {

struct check_call {
    std::string address;
    int port;
    int weight;
    int transport;
    std::string label;
    std::string message;
};
std::vector<check_call> calls;

// Copies the arguments into calls for the test to inspect. The time is dropped because it differs
// on each run.
void record_check(int64_t, const socket_address& a, int weight, int transport, const str& label,
                  const str& message)
{
    calls.push_back({ to_std(a.address), a.port, weight, transport, to_std(label),
                      to_std(message) });
}

// Concatenates one TLV per field. The address goes in as raw bytes, while port and transport are
// decimal text that the handler turns back into numbers.
str message(const std::string& address, const char* method, const char* transport)
{
    str v = tlv_append(4, from_std(address));
    append(v, tlv_append(101, from_std("5060")));
    append(v, tlv_append(107, from_std(transport)));
    append(v, tlv_append(149, from_std(method)));
    append(v, tlv_append(12, from_std(std::string(method) + " sip:x SIP/2.0")));
    return v;
}

} // namespace

TEST(DigestFailureMessage, WeightsByMethod)
{
    auto saved = digest_failure_check;
    // The pointer is global, so it must be swapped before the first message; otherwise the real
    // check would run and calls would stay empty.
    digest_failure_check = record_check;
    const std::string v4("\xc0\x00\x02\x0a", 4);
    struct row {
        const char* method;
        const char* transport;
        int weight;
        int transport_code;
    } rows[] = { { "REGISTER", "1", 16, 1 }, { "SUBSCRIBE", "2", 16, 2 },
                 { "INVITE", "1", 32, 1 },   { "MESSAGE", "1", 1, 1 } };
    for (const row& r : rows) {
        SCOPED_TRACE(r.method);
        calls.clear();
        on_digest_failure_message(message(v4, r.method, r.transport));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].address, v4);
        EXPECT_EQ(calls[0].port, 5060);
        EXPECT_EQ(calls[0].weight, r.weight);
        EXPECT_EQ(calls[0].transport, r.transport_code);
        EXPECT_EQ(calls[0].label, "SIP");
        EXPECT_EQ(calls[0].message, std::string(r.method) + " sip:x SIP/2.0");
    }
    // An address that is not 4 or 16 bytes is not counted.
    calls.clear();
    // Three bytes make the handler return before the check, although INVITE would have counted 32.
    on_digest_failure_message(message("bad", "INVITE", "1"));
    EXPECT_TRUE(calls.empty());
    digest_failure_check = saved;
}
