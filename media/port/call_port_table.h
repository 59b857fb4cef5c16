// The table of the 1024 call ports, the Call-ID map and the life of a port:
// free -> allocated (allocate_call_port) -> prepared (prepare_call_port) ->
// media sockets open (allocate_ports) -> cleared and free again
// (erase_call_port). Everything here runs under srv_run_mutex; the
// operations with a lock-site name assert it.
#pragma once
#include <map>
#include "core/str.h"

struct call_port;

// The 1024 records, built once; never moved or freed.
extern call_port* call_ports;
// Element n without a bounds check: callers check 0..1023 first.
call_port& call_port_at(int n);
// Builds the table from one constructed prototype; once, at start-up.
void init_call_ports();

// Call-ID -> port number, byte order of the Call-ID, equal keys in
// insertion order. Changed only through the three functions below, which
// keep the per-slot entry counts that allocation reads.
using call_id_map = std::multimap<str, int>;
const call_id_map& call_port_map();
void call_port_map_insert(const str& call_id, int port);
void call_port_map_clear();
int call_port_map_size();
// The allocation cursor, 0..1023.
extern int next_port_slot;
// Bind addresses of media sockets (4 and 16 raw bytes), recomputed by every
// allocate_ports.
extern str media_bind_v4;
extern str media_bind_v6;

// -1 when the map is full or no slot is free after 1024 tries.
int allocate_call_port(const str& call_id, const str& tag);
// The first port of the Call-ID whose local tag (non-empty) or remote tag
// (non-empty) matches; -1 when none.
int find_port(const str& call_id, const str& local_tag, const str& remote_tag);
// The port's ties to other ports (connected, listening into it, sending
// into its streams) cut, each kind logged once ("Dangling connection for
// call %s, cleaning up", "Still other ports listening into call call %s,
// ...", "Still other ports sending into call call %s, ...").
void cleanup_dangling_connections(int port, const str& call_id);
// The port set up for a new call: its old ties cut
// (cleanup_dangling_connections), its records and codecs reset.
void prepare_call_port(int port, const str& call_id);
// The port's even local RTP port; opens the sockets on the first call of a
// call, 0 when no port of the range could be opened ("Could not allocate
// sockets!").
int allocate_ports(int port);
// The addresses a call's media sockets bind to (raw, 4 and 16 bytes):
// port_bind4 and port_bind6 when set, else the one address the SIP
// listeners of the family name, else any.
void media_bind_addresses(str& v4, str& v6);
// An even port in low-1 .. high-1; 0 bounds come from settings 107/108,
// then 49152..57344.
int random_rtp_port(int low, int high);
// A port of that range for which open(context, port) succeeds: ten random
// picks, then every even port of the range from a random one on; 0 when
// none opened.
int open_rtp_port(int low, int high, bool (*open)(void* context, int port), void* context);
// Frees the port; posts WIRE_CALL_TERMINATED in any case (for a free port too).
void erase_call_port(int n);
void clear_call_port(int port);
void set_port_codec(int port, int codec);
int count_legs(int codec);

// For the media-load monitor: ports in use, and the lowest that sends.
int active_port_count();
int first_sending_port();
