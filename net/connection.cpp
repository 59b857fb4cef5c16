// The shared members of a stream connection.
#include "net/connection.h"
#include "core/str.h"

void delete_connection_after(connection& c, int seconds)
{
    delete_connection_later(c, static_cast<int64_t>(seconds) * 1000, false);
}

void delete_connection_soon(connection& c)
{
    delete_connection_after(c, 0);
}

bool connection_flag(const connection& c)
{
    return c.output_held != 0;
}

void send_websocket_ping(connection& c)
{
    send_websocket(c, 9, empty_str);
}
