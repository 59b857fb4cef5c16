// The descriptor set a polling loop rebuilds every round: clear, add what
// to watch, wait once, then ask per descriptor. Storage is kept from round
// to round, so a steady loop allocates nothing.
#pragma once

struct pollfd;

struct pollset {
    int count;             // entries in use this round
    pollfd* entries;       // entries_size system poll entries
    int entries_size;
    int* slots;            // by descriptor: its entry, or -1
    int slots_size;

    pollset();
    pollset(const pollset& other);
    pollset& operator=(const pollset& other);
    ~pollset();
};

void pollset_init(pollset& set);
// count 0, every slot -1; the arrays keep their size.
void pollset_clear(pollset& set);
// A negative descriptor (a closed socket) is ignored. Adding one twice makes
// two entries; the later one answers.
void pollset_add(pollset& set, int fd, bool want_read, bool want_write);
bool pollset_is_empty(const pollset& set);
// The system poll over the entries in use (its result as is: -1 with errno
// on error); with no entries it sleeps timeout_ms and returns 0.
int pollset_wait(pollset& set, int timeout_ms);
// Readable also when poll reports an error, a hang-up or a closed
// descriptor, so the owner reads and meets the failure instead of the loop
// waking again and again.
bool pollset_readable(const pollset& set, int fd);
bool pollset_writable(const pollset& set, int fd);
