// The small value records: millisecond arithmetic, listener handles and
// their reference counts, the tuples.
#include "core/records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include "core/test_util.h"
#include "runtime/tcp_listen.h"

TEST(MsTime, SplitsAndScales)
{
    static const struct {
        uint64_t value;
        uint64_t seconds;
        uint32_t millis;
    } rows[] = {
        { 0, 0, 0 },
        { 999, 0, 999 },
        { 1000, 1, 0 },
        { 1999, 1, 999 },
        { 1600000000005ULL, 1600000000, 5 },
        { UINT64_MAX, UINT64_MAX / 1000, static_cast<uint32_t>(UINT64_MAX % 1000) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        ms_time t;
        t.value = r.value;
        EXPECT_EQ(ms_time_seconds(t), r.seconds);
        EXPECT_EQ(ms_time_millis_part(t), r.millis);
        EXPECT_EQ(ms_time_is_zero(t), r.value == 0);
    }
    // The multiplication is done in 64 bits.
    EXPECT_EQ(ms_time_from_seconds(UINT32_MAX).value, 4294967295000ULL);
    EXPECT_EQ(ms_time_from_seconds(7).value, 7000u);
}

TEST(MsTime, ComparesUnsigned)
{
    static const struct {
        uint64_t a, b;
        bool less, greater;
    } rows[] = {
        { 0, 0, false, false },
        { 1, 2, true, false },
        { 2, 1, false, true },
        { 1ULL << 63, 0, false, true }, // the top bit set is large, not negative
        { 0, UINT64_MAX, true, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " vs " << r.b);
        ms_time a, b;
        a.value = r.a;
        b.value = r.b;
        EXPECT_EQ(ms_time_less(a, b), r.less);
        EXPECT_EQ(ms_time_greater(a, b), r.greater);
        EXPECT_EQ(ms_time_not_less(a, b), !r.less);
    }
}

TEST(MsTime, InitClearAndCopy)
{
    ms_time t;
    t.value = 42;
    ms_time u;
    ms_time_copy(u, t);
    EXPECT_EQ(u.value, 42u);
    ms_time_clear(t);
    EXPECT_TRUE(ms_time_is_zero(t));
    u.value = 5;
    ms_time_init(u);
    EXPECT_TRUE(ms_time_is_zero(u));
}

TEST(SocketAddress, CopySharesBytesAndDestroyEmpties)
{
    socket_address a;
    a.address = str_from_bytes("\xc0\x00\x02\x07", 4);
    a.port = 5060;
    socket_address b;
    socket_address_copy(b, a);
    EXPECT_EQ(to_std(b.address), to_std(a.address));
    EXPECT_EQ(b.port, 5060);
    EXPECT_EQ(count_references(a.address), 2); // shared, not copied
    socket_address c;
    EXPECT_EQ(&socket_address_assign(c, a), &c);
    EXPECT_EQ(c.port, 5060);
    socket_address_destroy(b);
    EXPECT_TRUE(string_is_empty(b.address));
    EXPECT_EQ(to_std(a.address), std::string("\xc0\x00\x02\x07", 4));
    socket_address_init(c);
    EXPECT_TRUE(string_is_empty(c.address));
    EXPECT_EQ(c.port, 0);
}

TEST(Listener, NullHandleGivesNoPortNoAddress)
{
    EXPECT_EQ(listener_port(nullptr), 0);
    EXPECT_TRUE(string_is_empty(listener_address(nullptr)));
}

TEST(Listener, InitGivesAFreshClosedBody)
{
    listener_entry e;
    e.secure = 1;
    e.kind = 7;
    e.text = str_from_cstr("old");
    listener_init(e);
    ASSERT_NE(e.socket, nullptr);
    EXPECT_EQ(e.socket->ref_count, 1);
    EXPECT_EQ(listener_socket(e.socket), -1);
    EXPECT_EQ(listener_port(e.socket), 0);
    EXPECT_TRUE(string_is_empty(listener_address(e.socket)));
    EXPECT_EQ(e.secure, 0);
    EXPECT_EQ(e.kind, 0u);
    EXPECT_TRUE(string_is_empty(e.text));

    e.socket->port = 5061;
    e.socket->address = str_from_bytes("\x7f\x00\x00\x01", 4);
    EXPECT_EQ(listener_port(e.socket), 5061);
    EXPECT_EQ(to_std(listener_address(e.socket)), std::string("\x7f\x00\x00\x01", 4));
    listener_destroy(e);
    EXPECT_EQ(e.socket, nullptr);
}

static bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The entry's reference goes, the other holder keeps an open socket; the
// last reference closes it.
TEST(Listener, DestroyLeavesASharedSocketOpen)
{
    listener_entry e;
    listener_init(e);
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    e.socket->fd = fd;
    tcp_listen_socket* other = tcp_listen_socket_copy(e.socket);
    EXPECT_EQ(other->ref_count, 2);

    listener_destroy(e);
    EXPECT_EQ(other->ref_count, 1);
    EXPECT_EQ(listener_socket(other), fd);
    EXPECT_TRUE(fd_is_open(fd));

    tcp_listen_socket_destroy(other);
    EXPECT_FALSE(fd_is_open(fd));
}

TEST(Tuples, InitEmptiesAndAssignShares)
{
    int_pair ip;
    ip.first = 3;
    ip.second = -4;
    int_pair_init(ip);
    EXPECT_EQ(ip.first, 0);
    EXPECT_EQ(ip.second, 0);

    str_pair hold;
    hold.first = str_from_cstr("leg-1");
    hold.second = str_from_cstr("recvonly");
    str_pair copy;
    EXPECT_EQ(&str_pair_assign(copy, hold), &copy);
    EXPECT_EQ(to_std(copy.first), "leg-1");
    EXPECT_EQ(to_std(copy.second), "recvonly");
    EXPECT_EQ(count_references(hold.second), 2);
    str_pair_destroy(copy);
    EXPECT_TRUE(string_is_empty(copy.first));
    EXPECT_TRUE(string_is_empty(copy.second));
    EXPECT_EQ(count_references(hold.second), 1);
    str_pair_init(hold);
    EXPECT_TRUE(string_is_empty(hold.first));

    str_seven row;
    str* fields[] = { &row.field1, &row.field2, &row.field3, &row.field4,
                      &row.field5, &row.field6, &row.field7 };
    for (int i = 0; i < 7; i++)
        *fields[i] = str_from_int(i + 1);
    str_seven other;
    str_seven_assign(other, row);
    EXPECT_EQ(to_std(other.field1), "1");
    EXPECT_EQ(to_std(other.field4), "4");
    EXPECT_EQ(to_std(other.field7), "7");
    str_seven_destroy(other);
    EXPECT_TRUE(string_is_empty(other.field7));
    EXPECT_TRUE(string_is_empty(other.field1));
    EXPECT_EQ(to_std(row.field7), "7");
    str_seven_init(row);
    for (str* f : fields)
        EXPECT_TRUE(string_is_empty(*f));
}

TEST(Clocks, MonotonicDoesNotGoBackAndWallIsAfter2020)
{
    int64_t a = clock_now_ns_inline();
    int64_t b = clock_now_ns();
    EXPECT_GE(b, a);
    EXPECT_GT(time_now(), 1577836800000ULL); // 2020-01-01 in ms
}
