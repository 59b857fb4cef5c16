// The loops of the three server-side threads: the SIP thread (the
// resolver's sockets), the SIP timer thread (the server timer queue) and the
// media thread (media sockets, the media timer queue with the call ports'
// 10 ms clocks, and its own load measure). Each holds srv_run_mutex except
// while it waits.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "runtime/pollset.h"

struct udp_socket;
struct socket_address;

// What the loops ask of the server side above the runtime (the resolver's
// answers, the media engine's ports and audio files), filled by
// media_install() at start; an empty entry is skipped (counts are 0).
struct server_loop_services {
    void (*resolver_answer)(const str& packet, const socket_address& source) = nullptr;
    void (*fd_audio_prepare)() = nullptr; // srv_run_mutex held
    int (*active_port_count)() = nullptr;
    // The lowest active port whose media clock sends, -1 when none.
    int (*first_sending_port)() = nullptr;
    void (*resource_hangup)(int port, int load_percent, int limit, int active_ports) = nullptr;
};
extern server_loop_services server_loop_hooks;

// The resolver's sockets: IPv4 and IPv6, each on an ephemeral port of its
// family's wildcard address, closed when the family is off. Opened by the
// SIP thread before its loop.
extern udp_socket& resolver_socket_v4;
extern udp_socket& resolver_socket_v6;
void open_resolver_sockets();

// Sends data to port 53 of a raw address: 16 bytes on the IPv6 socket, any
// other length on the IPv4 one. srv_run_mutex held.
void udp_send_to_address(const str& address, const str& data);

// --- SIP thread ------------------------------------------------------------------

struct sip_loop_state {
    pollset set;
    int idle_count = 0; // consecutive rounds without traffic
};

// One round; srv_run_mutex held on entry and on return, released while it
// waits at most wait_ms.
void run_pbxsrv_sip_round(sip_loop_state& state, int wait_ms);
// "SIP client waited for %d sec!" after 61, 121, ... empty rounds.
void sip_loop_count_idle(sip_loop_state& state);
[[noreturn]] void run_pbxsrv_sip();

// --- SIP timer thread ------------------------------------------------------------

[[noreturn]] void run_pbxsrv_sip_timer();

// --- media thread ------------------------------------------------------------------

// Most timers one media round runs when several are due at once, and the
// time it may spend on them, before it polls the sockets again.
constexpr int MEDIA_DUE_TIMERS_MAX = 64;
constexpr int64_t MEDIA_DUE_TIMERS_NS = 2000000;

struct media_loop_state {
    pollset set;
    int event_id = 0;       // the media thread's wake-up event
    int64_t t_prev = 0;     // end of the previous wait
    int64_t t_wait_start = 0;
    int64_t t_now = 0;
    int timers_run = 0;     // timers run by the last round (for tests)
};

// The media thread's socket sources, in the order a round adds them to the
// poll set and serves them. The media engine installs each at start-up
// (the form of control_loop_set_source); an empty slot is skipped. Both
// members run with srv_run_mutex held; serve gets the round's time.
enum media_source_slot {
    MEDIA_CALL_PORTS,
    MEDIA_AUDIO_STREAMS,
    MEDIA_MULTICAST,
    MEDIA_SOURCE_COUNT,
};

struct media_source {
    void (*add)(pollset& set);
    void (*serve)(const pollset& set, int64_t now_ns);
};
// Installs (or, with both members null, removes) a slot's source.
void media_loop_set_source(int slot, const media_source& source);

// One round; srv_run_mutex held on entry and on return.
void run_pbxsrv_rtp_round(media_loop_state& state);
[[noreturn]] void run_pbxsrv_rtp();

// --- media load ----------------------------------------------------------------------

// Load bookkeeping of one round and the overload action. srv_run_mutex held.
void performance_statistics(int64_t t_prev, int64_t t_wait_start, int64_t t_now);
// The media thread's load in whole percent; any thread.
int media_load_percent();
// Back to the start values (tests).
void media_load_reset();
// Load in hundredths of a percent, 0 to 10000.
int media_load_hundredths();
