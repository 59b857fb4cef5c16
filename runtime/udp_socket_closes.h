// How many open UDP sockets udp_close has closed since start (any thread).
// A poller that keeps descriptors registered between rounds learns from it
// that a number it holds may now name another socket.
#pragma once
#include <cstdint>

uint64_t udp_close_count();
