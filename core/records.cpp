// Small value records: endpoints, milliseconds, listener handles, tuples.
#include "core/records.h"
#include "runtime/tcp_listen.h"

// --- socket_address ------------------------------------------------------------

void socket_address_init(socket_address& a)
{
    str_clear(a.address);
    a.port = 0;
}

bool socket_address_equals(const socket_address& a, const socket_address& b)
{
    // Ports are compared first, so the strings are looked at only when the ports match.
    return a.port == b.port && equals(a.address, b.address);
}

void socket_address_copy(socket_address& dst, const socket_address& src)
{
    // This assigns to an existing string, so dst must be initialised beforehand.
    dst.address = src.address;
    dst.port = src.port;
}

// Same effect as socket_address_copy, but returns dst so that calls can be chained.
socket_address& socket_address_assign(socket_address& dst, const socket_address& src)
{
    dst.address = src.address;
    dst.port = src.port;
    return dst;
}

void socket_address_destroy(socket_address& a)
{
    // Only the string holds a resource; the port needs no release.
    cleanup(a.address);
}

// --- ms_time ---------------------------------------------------------------------

void ms_time_init(ms_time& t) { t.value = 0; }
void ms_time_clear(ms_time& t) { t.value = 0; }
// Init and clear both store 0, so a time of exactly 0 cannot be told from an unset one.
bool ms_time_is_zero(const ms_time& t) { return t.value == 0; }

ms_time ms_time_from_seconds(uint32_t seconds)
{
    ms_time t;
    // Widening comes before the multiplication: in 32 bits, 4294968 seconds would wrap to 704
    // milliseconds.
    t.value = static_cast<uint64_t>(seconds) * 1000;
    return t;
}

// Rounds down: 1999 gives 1, and ms_time_millis_part returns the remaining 999.
uint64_t ms_time_seconds(const ms_time& t) { return t.value / 1000; }
uint32_t ms_time_millis_part(const ms_time& t) { return static_cast<uint32_t>(t.value % 1000); }
bool ms_time_less(const ms_time& a, const ms_time& b) { return a.value < b.value; }
bool ms_time_greater(const ms_time& a, const ms_time& b) { return a.value > b.value; }
// True for equal times as well, since it negates less.
bool ms_time_not_less(const ms_time& a, const ms_time& b) { return !ms_time_less(a, b); }
void ms_time_copy(ms_time& dst, const ms_time& src) { dst.value = src.value; }

// --- listening-socket handles ---------------------------------------------------

int listener_port(const tcp_listen_socket* handle)
{
    // Port 0 stands for no listener.
    return handle == nullptr ? 0 : handle->port;
}

str listener_address(const tcp_listen_socket* handle)
{
    // A null handle gives an empty string, matching the port 0 of listener_port.
    if (handle == nullptr)
        return str();
    return handle->address;
}

int listener_socket(const tcp_listen_socket* handle)
{
    // Reads the handle directly, so callers must pass a non-null one.
    return handle->fd;
}

void listener_init(listener_entry& e)
{
    // The entry owns this handle until listener_destroy. A second init without a destroy would
    // overwrite the pointer and lose the first handle.
    e.socket = tcp_listen_socket_create();
    e.secure = 0;
    str_clear(e.text);
    e.kind = 0;
}

void listener_destroy(listener_entry& e)
{
    cleanup(e.text);
    tcp_listen_socket_destroy(e.socket);
    // With the pointer cleared, listener_port and listener_address treat the entry's handle as
    // absent.
    e.socket = nullptr;
}

// --- tuples ----------------------------------------------------------------------

void int_pair_init(int_pair& p)
{
    p.first = 0;
    p.second = 0;
}

void str_pair_init(str_pair& p)
{
    str_clear(p.first);
    str_clear(p.second);
}

void str_pair_copy(str_pair& dst, const str_pair& src)
{
    dst.first = src.first;
    dst.second = src.second;
}

str_pair& str_pair_assign(str_pair& dst, const str_pair& src)
{
    dst.first = src.first;
    dst.second = src.second;
    return dst;
}

void str_pair_destroy(str_pair& p)
{
    // Released in the reverse of the order used by str_pair_init.
    cleanup(p.second);
    cleanup(p.first);
}

void str_seven_init(str_seven& row)
{
    str_clear(row.field1);
    str_clear(row.field2);
    str_clear(row.field3);
    str_clear(row.field4);
    str_clear(row.field5);
    str_clear(row.field6);
    str_clear(row.field7);
}

void str_seven_copy(str_seven& dst, const str_seven& src)
{
    // Forwards to the assignment, so the field list is kept in one place for both.
    str_seven_assign(dst, src);
}

str_seven& str_seven_assign(str_seven& dst, const str_seven& src)
{
    // A field added to the record needs a line here, in str_seven_init and in str_seven_destroy.
    dst.field1 = src.field1;
    dst.field2 = src.field2;
    dst.field3 = src.field3;
    dst.field4 = src.field4;
    dst.field5 = src.field5;
    dst.field6 = src.field6;
    dst.field7 = src.field7;
    return dst;
}

void str_seven_destroy(str_seven& row)
{
    // Runs from the last field back to the first, mirroring str_seven_init.
    cleanup(row.field7);
    cleanup(row.field6);
    cleanup(row.field5);
    cleanup(row.field4);
    cleanup(row.field3);
    cleanup(row.field2);
    cleanup(row.field1);
}
