#include "runtime/pollset.h"

#include <poll.h>
#include <cstring>

pollset::pollset() : count(0), entries(nullptr), entries_size(0), slots(nullptr), slots_size(0) {}

pollset::pollset(const pollset& other) : pollset()
{
    *this = other;
}

pollset& pollset::operator=(const pollset& other)
{
    if (this == &other)
        return *this;
    pollfd* new_entries = other.entries_size > 0 ? new pollfd[other.entries_size] : nullptr;
    int* new_slots = other.slots_size > 0 ? new int[other.slots_size] : nullptr;
    if (other.entries_size > 0)
        memcpy(new_entries, other.entries, sizeof(pollfd) * other.entries_size);
    if (other.slots_size > 0)
        memcpy(new_slots, other.slots, sizeof(int) * other.slots_size);
    delete[] entries;
    delete[] slots;
    entries = new_entries;
    entries_size = other.entries_size;
    slots = new_slots;
    slots_size = other.slots_size;
    count = other.count;
    return *this;
}

pollset::~pollset()
{
    delete[] entries;
    delete[] slots;
}

void pollset_init(pollset& set)
{
    set.count = 0;
    for (int i = 0; i < set.slots_size; i++)
        set.slots[i] = -1;
}

void pollset_clear(pollset& set)
{
    set.count = 0;
    for (int i = 0; i < set.slots_size; i++)
        set.slots[i] = -1;
}

void pollset_add(pollset& set, int fd, bool want_read, bool want_write)
{
    if (fd < 0)
        return;
    if (set.count >= set.entries_size) {
        int size = set.entries_size == 0 ? 2 : set.entries_size * 2;
        pollfd* grown = new pollfd[size];
        if (set.count > 0)
            memcpy(grown, set.entries, sizeof(pollfd) * set.count);
        delete[] set.entries;
        set.entries = grown;
        set.entries_size = size;
    }
    pollfd& e = set.entries[set.count];
    e.fd = fd;
    e.events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
    e.revents = 0;
    if (fd >= set.slots_size) {
        int size = set.slots_size == 0 ? 2 : set.slots_size;
        while (fd >= size)
            size *= 2;
        int* grown = new int[size];
        if (set.slots_size > 0)
            memcpy(grown, set.slots, sizeof(int) * set.slots_size);
        for (int i = set.slots_size; i < size; i++)
            grown[i] = -1;
        delete[] set.slots;
        set.slots = grown;
        set.slots_size = size;
    }
    set.slots[fd] = set.count;
    set.count++;
}

bool pollset_is_empty(const pollset& set)
{
    return set.count == 0;
}

int pollset_wait(pollset& set, int timeout_ms)
{
    if (set.count == 0)
        return poll(nullptr, 0, timeout_ms);
    return poll(set.entries, static_cast<nfds_t>(set.count), timeout_ms);
}

static int returned_events(const pollset& set, int fd)
{
    if (fd < 0 || fd >= set.slots_size)
        return 0;
    int e = set.slots[fd];
    if (e < 0 || e >= set.entries_size || e >= set.count)
        return 0;
    return set.entries[e].revents;
}

bool pollset_readable(const pollset& set, int fd)
{
    return (returned_events(set, fd) & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

bool pollset_writable(const pollset& set, int fd)
{
    return (returned_events(set, fd) & POLLOUT) != 0;
}
