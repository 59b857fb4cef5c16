/*
 * Exercises the polling set on real socket pairs, a pipe and duplicated descriptors rather than on
 * a fake poll. The tests arrange readiness first, then add descriptors, wait once and ask per
 * descriptor. The wait returns how many entries have events, so its exact value also shows that no
 * other entry fired. With readiness already in place, the 1000 ms timeouts only limit how long a
 * failing test hangs.
 */
#include "runtime/pollset.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

// Owns both ends and closes them at scope end. The -1 start values let the destructor skip
// descriptors never opened, because EXPECT_EQ in the constructor records a failure without
// stopping the test.
struct socket_pair {
    int fd[2] = { -1, -1 };
    socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~socket_pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

} // namespace

TEST(Pollset, UnknownDescriptorsAreNeitherReadableNorWritable)
{
    pollset set;
    EXPECT_TRUE(pollset_is_empty(set));
    EXPECT_FALSE(pollset_readable(set, 0));
    EXPECT_FALSE(pollset_readable(set, -1));
    EXPECT_FALSE(pollset_writable(set, 100000));
    pollset_add(set, -1, true, true);
    EXPECT_TRUE(pollset_is_empty(set));

    socket_pair p;
    pollset_add(set, p.fd[0], true, true);
    EXPECT_FALSE(pollset_is_empty(set));
    // An idle socket has room to send but nothing to read, so its single entry counts once
    // although both directions were asked for.
    ASSERT_EQ(pollset_wait(set, 0), 1);
    EXPECT_TRUE(pollset_writable(set, p.fd[0]));
    EXPECT_FALSE(pollset_readable(set, p.fd[1]));
    EXPECT_FALSE(pollset_writable(set, p.fd[0] + 1000));
}

TEST(Pollset, ReportsReadinessOnlyForTheRoundItWasPolled)
{
    pollset set;
    socket_pair p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    pollset_add(set, p.fd[0], true, false);
    ASSERT_EQ(pollset_wait(set, 1000), 1);
    EXPECT_TRUE(pollset_readable(set, p.fd[0]));
    EXPECT_FALSE(pollset_writable(set, p.fd[0])); // not asked for

    pollset_clear(set);
    EXPECT_TRUE(pollset_is_empty(set));
    // The byte is still unread; only the cleared slot makes this false.
    EXPECT_FALSE(pollset_readable(set, p.fd[0]));

    pollset_add(set, p.fd[1], false, true);
    ASSERT_EQ(pollset_wait(set, 1000), 1);
    EXPECT_FALSE(pollset_readable(set, p.fd[0])); // still readable, but not in this round
    EXPECT_TRUE(pollset_writable(set, p.fd[1]));
}

TEST(Pollset, ErrorsHangUpsAndClosedDescriptorsCountAsReadable)
{
    // Only a hang-up: the write end of a pipe has gone.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    // A descriptor number that is not open gives POLLNVAL.
    int closed = dup(fds[0]);
    ASSERT_GE(closed, 0);
    close(closed);

    pollset set;
    pollset_add(set, fds[0], true, false);
    pollset_add(set, closed, true, false);
    // poll reports a hang-up and an invalid descriptor whatever events were asked for, so both
    // entries count. Nothing may open a descriptor between the close and this wait, or the closed
    // number could be reused.
    ASSERT_EQ(pollset_wait(set, 1000), 2);
    EXPECT_TRUE(pollset_readable(set, fds[0]));
    EXPECT_FALSE(pollset_writable(set, fds[0]));
    EXPECT_TRUE(pollset_readable(set, closed));
    EXPECT_FALSE(pollset_writable(set, closed));
    close(fds[0]);
}

TEST(Pollset, EmptySetWaitsAndReturnsZero)
{
    pollset set;
    EXPECT_EQ(pollset_wait(set, 0), 0);
    EXPECT_EQ(pollset_wait(set, 1), 0);
}

TEST(Pollset, GrowsForManyAndHighDescriptorsAndKeepsStorageAcrossRounds)
{
    socket_pair p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    // A high descriptor number forces the slot index far past its start.
    int high = fcntl(p.fd[0], F_DUPFD, 700);
    ASSERT_GE(high, 700);

    pollset set;
    for (int i = 0; i < 40; i++)
        pollset_add(set, p.fd[1], false, true);
    pollset_add(set, high, true, false);
    EXPECT_EQ(set.count, 41);
    // Repeated adds of one descriptor keep separate entries, each counted by poll: 40 writable
    // ones plus the readable duplicate make 41.
    ASSERT_EQ(pollset_wait(set, 1000), 41);
    EXPECT_TRUE(pollset_readable(set, high));
    EXPECT_TRUE(pollset_writable(set, p.fd[1]));

    const pollfd* entries = set.entries;
    const int* slots = set.slots;
    for (int round = 0; round < 3; round++) {
        pollset_clear(set);
        for (int i = 0; i < 40; i++)
            pollset_add(set, p.fd[1], false, true);
        pollset_add(set, high, true, false);
        ASSERT_EQ(pollset_wait(set, 1000), 41);
    }
    EXPECT_EQ(set.entries, entries);
    EXPECT_EQ(set.slots, slots);

    // A copy keeps the results of the round.
    pollset copy = set;
    EXPECT_TRUE(pollset_readable(copy, high));
    EXPECT_EQ(copy.count, 41);
    pollset assigned;
    assigned = copy;
    EXPECT_TRUE(pollset_writable(assigned, p.fd[1]));
    close(high);
}

TEST(Pollset, TheLaterOfTwoEntriesForOneDescriptorAnswers)
{
    socket_pair p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    pollset set;
    pollset_add(set, p.fd[0], true, false);
    pollset_add(set, p.fd[0], false, true);
    ASSERT_EQ(pollset_wait(set, 1000), 2);
    // The byte is waiting, but the slot names the second entry, which asked only for writing.
    EXPECT_FALSE(pollset_readable(set, p.fd[0]));
    EXPECT_TRUE(pollset_writable(set, p.fd[0]));
}
